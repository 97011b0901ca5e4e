/*
 * Shows and edits the skin retouching settings: four feature rows for smoothing, blemish, infrared
 * and shine removal, two choices that belong to smoothing, and a group switch. The constructor
 * builds the form, then fills the combos, connects the signals and sets the slider defaults. After
 * that, setParams puts block 0 of the parameters on the controls and fillParams reads the controls
 * back into block 0. Edits leave the panel as changed(bool), which stays silent while setParams
 * runs.
 */
#include "panels/SkinWidget.h"

#include <QAction>
#include <QComboBox>
#include <QGridLayout>
#include <QSignalBlocker>
#include <cmath>

#include "FeatureRows.h"
#include "controls/WheelEventFilter.h"
#include "model/QVMRParams.h"
#include "model/VMRParams.h"

namespace {

// The infrared level is the scale in hundredths; rounding (not truncating) the single
// precision product keeps every level through a store and a refresh.
int infraredLevel(float scale) {
    return static_cast<int>(std::lround(scale * 100.0f));
}

}  // namespace

SkinWidget::SkinWidget(QWidget* parent) : GroupToolWidget(parent) {
    vmInitPanelResources();
    // Creates the controls, so each use of them below has to come after this call.
    buildForm();
    setFixedWidth(305);
    WheelEventFilter::protectChildren(this);
    // The entries go in before forwardChanges is called, because the first entry added to an empty
    // combo changes its current index.
    areaComboBox->addItem(tr("Face Only"));
    areaComboBox->addItem(tr("Full Body"));
    typeComboBox->addItem(tr("Subtle"));
    typeComboBox->addItem(tr("Default"));
    typeComboBox->addItem(tr("Super Smooth"));
    setGroupButton(skinRadioButton);
    installAutoEnableFilter(smoothRow.controls() << areaComboBox << typeComboBox);
    installAutoEnableFilter(blemishRow.controls());
    installAutoEnableFilter(infraredRow.controls());
    installAutoEnableFilter(shineRow.controls());

    showAction_ = new QAction(this);
    showAction_->setObjectName(QStringLiteral("showSkinAction"));
    showAction_->setShortcut(QKeySequence(Qt::Key_S));
    showAction_->setShortcutContext(Qt::WindowShortcut);
    bindShowAction(QStringLiteral("ShowSkinTool"), showAction_, showButton, false);
    connect(skinRadioButton, &QAbstractButton::toggled, this, &SkinWidget::groupRadioButtonToggled);

    panelform::forwardChanges(this, [this](bool moving) { emit changed(moving); },
                              {skinRadioButton}, {areaComboBox, typeComboBox},
                              {&smoothRow, &blemishRow, &infraredRow, &shineRow});

    const VMRParams& d = defaultParams();
    smoothRow.slider->setDefaultValue(d.fbSmooth);
    blemishRow.slider->setDefaultValue(d.fbBlemish);
    // The slider counts in hundredths while the default is a scale, so it takes the same
    // conversion that setParams uses.
    infraredRow.slider->setDefaultValue(infraredLevel(d.skinToneScale));
    shineRow.slider->setDefaultValue(d.fbDeflash);
    connect(helpButton, &QAbstractButton::clicked, this, &SkinWidget::helpButtonClicked);
}

SkinWidget::~SkinWidget() = default;

void SkinWidget::buildForm() {
    setObjectName(QStringLiteral("SkinWidget"));
    setWindowTitle(QStringLiteral("Form"));
    panelform::Header h = panelform::retouchHeader(this, QStringLiteral("gridLayout_4"),
                                                   QStringLiteral("skinRadioButton"), tr("SKIN"));
    skinRadioButton = h.groupButton;
    helpButton = h.helpButton;
    showButton = h.showButton;
    groupBox = h.body;

    auto* grid = new QGridLayout(groupBox);
    grid->setObjectName(QStringLiteral("gridLayout_2"));
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(6);
    grid->setContentsMargins(8, 12, 8, 14);
    smoothRow = panelform::featureRow(groupBox, grid, 0, QStringLiteral("smooth"), tr("Lumiva Smooth"));
    smoothRow.box->setFocusPolicy(Qt::NoFocus);
    // Adds one indented label and combo below the smoothing row. The members are passed by address
    // because the lambda creates the widgets and stores them there. A toggled signal comes only
    // when the state changes, so both widgets are first disabled by hand.
    auto makeChoice = [this, grid](int row, const QString& name, const QString& text, QLabel** label, QComboBox** combo) {
        *label = new QLabel(text, groupBox);
        (*label)->setObjectName(name + QStringLiteral("Label"));
        (*label)->setStyleSheet(QStringLiteral("margin-left:16px"));
        (*label)->setEnabled(false);
        *combo = new QComboBox(groupBox);
        (*combo)->setObjectName(name + QStringLiteral("ComboBox"));
        (*combo)->setFixedWidth(164);
        (*combo)->setEnabled(false);
        grid->addWidget(*label, row, 0);
        grid->addWidget(*combo, row, 1, 1, 2);
        for (QWidget* w : std::initializer_list<QWidget*>{*label, *combo})
            connect(smoothRow.box, &QAbstractButton::toggled, w, &QWidget::setEnabled);
    };
    makeChoice(1, QStringLiteral("area"), tr("Smooth Area"), &areaLabel, &areaComboBox);
    makeChoice(2, QStringLiteral("type"), tr("Smoothing Type"), &typeLabel, &typeComboBox);
    blemishRow = panelform::featureRow(groupBox, grid, 3, QStringLiteral("blemish"), tr("Blemish Removal"));
    infraredRow = panelform::featureRow(groupBox, grid, 4, QStringLiteral("infrared"), tr("Infrared Removal"));
    infraredRow.box->setFocusPolicy(Qt::NoFocus);
    shineRow = panelform::featureRow(groupBox, grid, 5, QStringLiteral("shine"), tr("Shine Removal"));
}

void SkinWidget::helpButtonClicked() {
    openHelpPage(QStringLiteral("/assets/redirect/v3-help-skingroup.html"));
}

void SkinWidget::groupRadioButtonToggled(bool b) {
    helpButton->setIcon(panelform::helpIcon(b));
}

// Needs at least one layer, because block 0 is the one written; a null pointer or zero layers
// leaves everything as it was.
void SkinWidget::fillParams(QVMRParams* params) {
    if (!params || params->layerCount() < 1) return;
    VMRParams& p = params->block(0);
    p.bGroupSkin = skinRadioButton->isChecked();
    smoothRow.fill(p.fbSmoothOn, p.fbSmooth);
    // With smoothing off, both choices stay as stored, so switching it off does not lose them.
    if (p.fbSmoothOn) {
        panelform::writeChoice(areaComboBox, p.fbSmoothMode);
        panelform::writeChoice(typeComboBox, p.fbSmoothType);
    }
    blemishRow.fill(p.fbBlemishOn, p.fbBlemish);
    // The infrared level is a scale, not a level field of its own.
    p.skinToneCorrectionOn = infraredRow.box->isChecked();
    // A level of 35 becomes 0.35, which infraredLevel turns back into 35. While the row is off,
    // the stored scale is left alone.
    if (p.skinToneCorrectionOn) p.skinToneScale = static_cast<float>(infraredRow.spin->value() / 100.0);
    shineRow.fill(p.fbDeflashOn, p.fbDeflash);
}

void SkinWidget::setParams(const QVMRParams* params) {
    if (!params || params->layerCount() < 1) return;
    const VMRParams& p = params->block(0);
    // Blocks the panel's own changed signal but not the signals of its child widgets, so the
    // toggled connections still enable and disable the smoothing choices as the box changes.
    const QSignalBlocker blocker(this);
    skinRadioButton->setChecked(p.bGroupSkin);
    smoothRow.show(p.fbSmoothOn, p.fbSmooth);
    panelform::showChoice(areaComboBox, p.fbSmoothMode);
    panelform::showChoice(typeComboBox, p.fbSmoothType);
    blemishRow.show(p.fbBlemishOn, p.fbBlemish);
    infraredRow.show(p.skinToneCorrectionOn, infraredLevel(p.skinToneScale));
    shineRow.show(p.fbDeflashOn, p.fbDeflash);
}
