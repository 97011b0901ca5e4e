#include "panels/SkinWidget.h"

#include <QAction>
#include <QComboBox>
#include <QGridLayout>
#include <QSignalBlocker>
#include <cmath>

#include "FeatureRows.h"
#include "model/QVMRParams.h"
#include "model/VMRParams.h"
#include "panels/WheelEventFilter.h"

namespace {

// The infrared level is the scale in hundredths; rounding (not truncating) the single
// precision product keeps every level through a store and a refresh.
int infraredLevel(float scale) {
    return static_cast<int>(std::lround(scale * 100.0f));
}

}  // namespace

SkinWidget::SkinWidget(QWidget* parent) : GroupToolWidget(parent) {
    vmInitPanelResources();
    buildForm();
    setFixedWidth(305);
    WheelEventFilter::protectChildren(this);
    areaComboBox->addItem(tr("Face Only"));
    areaComboBox->addItem(tr("Full Body"));
    typeComboBox->addItem(tr("Subtle"));
    typeComboBox->addItem(tr("Default"));
    typeComboBox->addItem(tr("Super Smooth"));
    setGroupButton(skinRadioButton);
    installAutoEnableFilter({smoothCheckBox, smoothSlider, smoothSpinBox, areaComboBox, typeComboBox});
    installAutoEnableFilter({blemishCheckBox, blemishSlider, blemishSpinBox});
    installAutoEnableFilter({infraredCheckBox, infraredSlider, infraredSpinBox});
    installAutoEnableFilter({shineCheckBox, shineSlider, shineSpinBox});

    showAction_ = new QAction(this);
    showAction_->setObjectName(QStringLiteral("showSkinAction"));
    showAction_->setShortcut(QKeySequence(Qt::Key_S));
    showAction_->setShortcutContext(Qt::WindowShortcut);
    bindShowAction(QStringLiteral("ShowSkinTool"), showAction_, showButton, false);
    connect(skinRadioButton, &QAbstractButton::toggled, this, &SkinWidget::groupRadioButtonToggled);

    panelform::forwardChanges(this, [this](bool moving) { emit changed(moving); },
                              {skinRadioButton, smoothCheckBox, blemishCheckBox, infraredCheckBox, shineCheckBox},
                              {areaComboBox, typeComboBox}, {smoothSlider, blemishSlider, infraredSlider, shineSlider},
                              {smoothSpinBox, blemishSpinBox, infraredSpinBox, shineSpinBox});

    const VMRParams& d = defaultParams();
    smoothSlider->setDefaultValue(d.fbSmooth);
    blemishSlider->setDefaultValue(d.fbBlemish);
    infraredSlider->setDefaultValue(infraredLevel(d.skinToneScale));
    shineSlider->setDefaultValue(d.fbDeflash);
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
    const panelform::FeatureRow smooth =
        panelform::featureRow(groupBox, grid, 0, QStringLiteral("smooth"), tr("Lumiva Smooth"));
    smoothCheckBox = smooth.box;
    smoothSlider = smooth.slider;
    smoothSpinBox = smooth.spin;
    smoothCheckBox->setFocusPolicy(Qt::NoFocus);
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
            connect(smoothCheckBox, &QAbstractButton::toggled, w, &QWidget::setEnabled);
    };
    makeChoice(1, QStringLiteral("area"), tr("Smooth Area"), &areaLabel, &areaComboBox);
    makeChoice(2, QStringLiteral("type"), tr("Smoothing Type"), &typeLabel, &typeComboBox);
    const panelform::FeatureRow blemish =
        panelform::featureRow(groupBox, grid, 3, QStringLiteral("blemish"), tr("Blemish Removal"));
    blemishCheckBox = blemish.box;
    blemishSlider = blemish.slider;
    blemishSpinBox = blemish.spin;
    const panelform::FeatureRow infrared =
        panelform::featureRow(groupBox, grid, 4, QStringLiteral("infrared"), tr("Infrared Removal"));
    infraredCheckBox = infrared.box;
    infraredSlider = infrared.slider;
    infraredSpinBox = infrared.spin;
    infraredCheckBox->setFocusPolicy(Qt::NoFocus);
    const panelform::FeatureRow shine =
        panelform::featureRow(groupBox, grid, 5, QStringLiteral("shine"), tr("Shine Removal"));
    shineCheckBox = shine.box;
    shineSlider = shine.slider;
    shineSpinBox = shine.spin;
}

void SkinWidget::helpButtonClicked() {
    openHelpPage(QStringLiteral("/assets/redirect/v3-help-skingroup.html"));
}

void SkinWidget::groupRadioButtonToggled(bool b) {
    helpButton->setIcon(panelform::helpIcon(b));
}

void SkinWidget::fillParams(QVMRParams* params) {
    if (!params || params->layerCount() < 1) return;
    VMRParams& p = params->block(0);
    p.bGroupSkin = skinRadioButton->isChecked();
    p.fbSmoothOn = smoothCheckBox->isChecked();
    if (p.fbSmoothOn) {
        p.fbSmooth = smoothSpinBox->value();
        panelform::writeChoice(areaComboBox, p.fbSmoothMode);
        panelform::writeChoice(typeComboBox, p.fbSmoothType);
    }
    p.fbBlemishOn = blemishCheckBox->isChecked();
    if (p.fbBlemishOn) p.fbBlemish = blemishSpinBox->value();
    p.skinToneCorrectionOn = infraredCheckBox->isChecked();
    if (p.skinToneCorrectionOn) p.skinToneScale = static_cast<float>(infraredSpinBox->value() / 100.0);
    p.fbDeflashOn = shineCheckBox->isChecked();
    if (p.fbDeflashOn) p.fbDeflash = shineSpinBox->value();
}

void SkinWidget::setParams(const QVMRParams* params) {
    if (!params || params->layerCount() < 1) return;
    const VMRParams& p = params->block(0);
    const QSignalBlocker blocker(this);
    skinRadioButton->setChecked(p.bGroupSkin);
    smoothCheckBox->setChecked(p.fbSmoothOn);
    smoothSpinBox->setValue(p.fbSmooth);
    smoothSlider->setValue(p.fbSmooth);
    panelform::showChoice(areaComboBox, p.fbSmoothMode);
    panelform::showChoice(typeComboBox, p.fbSmoothType);
    blemishCheckBox->setChecked(p.fbBlemishOn);
    blemishSpinBox->setValue(p.fbBlemish);
    blemishSlider->setValue(p.fbBlemish);
    infraredCheckBox->setChecked(p.skinToneCorrectionOn);
    const int infrared = infraredLevel(p.skinToneScale);
    infraredSpinBox->setValue(infrared);
    infraredSlider->setValue(infrared);
    shineCheckBox->setChecked(p.fbDeflashOn);
    shineSpinBox->setValue(p.fbDeflash);
    shineSlider->setValue(p.fbDeflash);
}
