/*
 * Builds the panel for the eye corrections, from red-eye to catchlights, and exchanges its values
 * with block 0 of a QVMRParams. Most corrections are feature rows that bundle a switch with its
 * value controls; buildForm creates them, and the constructor can only then hand out their
 * controls and set their defaults. Edits leave through the changed signal, fillParams stores the
 * panel, and setParams shows a block without reporting that as an edit.
 */
#include "panels/EyesWidget.h"

#include <QAction>
#include <QComboBox>
#include <QGridLayout>
#include <QSignalBlocker>

#include "FeatureRows.h"
#include "controls/WheelEventFilter.h"
#include "model/QVMRParams.h"
#include "model/VMRParams.h"

EyesWidget::EyesWidget(QWidget* parent) : GroupToolWidget(parent) {
    vmInitPanelResources();
    buildForm();
    setFixedWidth(305);
    WheelEventFilter::protectChildren(this);
    // The entries go in before forwardChanges connects the combo box, so filling it emits no
    // changed signal.
    for (const char* item : {QT_TR_NOOP("Umbrella"), QT_TR_NOOP("Ringlight"), QT_TR_NOOP("Softbox"),
                             QT_TR_NOOP("Beauty Dish"), QT_TR_NOOP("Outdoors")})
        catchlightsComboBox->addItem(tr(item));
    setGroupButton(eyesRadioButton);
    installAutoEnableFilter({autoRedeyeCheckBox});
    installAutoEnableFilter(enhanceRow.controls());
    installAutoEnableFilter(enlargeRow.controls());
    installAutoEnableFilter(darkCirclesRow.controls());
    installAutoEnableFilter(catchlightsRow.controls() << catchlightsComboBox);

    showAction_ = new QAction(this);
    showAction_->setObjectName(QStringLiteral("showEyesAction"));
    showAction_->setShortcut(QKeySequence(Qt::Key_E));
    showAction_->setShortcutContext(Qt::WindowShortcut);
    bindShowAction(QStringLiteral("ShowEyesTool"), showAction_, showButton, false);
    connect(eyesRadioButton, &QAbstractButton::toggled, this, &EyesWidget::groupRadioButtonToggled);

    // The rows are passed by address, so they have to be the members that buildForm has already
    // assigned, not temporary copies.
    panelform::forwardChanges(
        this, [this](bool moving) { emit changed(moving); },
        {eyesRadioButton, autoRedeyeCheckBox}, {catchlightsComboBox},
        {&enhanceRow, &enlargeRow, &darkCirclesRow, &catchlightsRow});

    const VMRParams& d = defaultParams();
    enhanceRow.slider->setDefaultValue(d.fbEyeEnhance);
    enlargeRow.slider->setDefaultValue(d.fbEyeEnlarge);
    darkCirclesRow.slider->setDefaultValue(d.fbEyeCircles);
    catchlightsRow.slider->setDefaultValue(d.fbCatchlight);
    connect(helpButton, &QAbstractButton::clicked, this, &EyesWidget::helpButtonClicked);
}

EyesWidget::~EyesWidget() = default;

void EyesWidget::buildForm() {
    setObjectName(QStringLiteral("EyesWidget"));
    setWindowTitle(QStringLiteral("Form"));
    panelform::Header h = panelform::retouchHeader(this, QStringLiteral("gridLayout_2"),
                                                   QStringLiteral("eyesRadioButton"), tr("EYES"));
    eyesRadioButton = h.groupButton;
    helpButton = h.helpButton;
    showButton = h.showButton;
    groupBox = h.body;

    auto* grid = new QGridLayout(groupBox);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(0);
    grid->setContentsMargins(8, 12, 8, 14);
    autoRedeyeCheckBox = new QCheckBox(tr("Auto Red-Eye"), groupBox);
    autoRedeyeCheckBox->setObjectName(QStringLiteral("autoRedeyeCheckBox"));
    autoRedeyeCheckBox->setFocusPolicy(Qt::NoFocus);
    grid->addWidget(autoRedeyeCheckBox, 1, 0, 1, 2);
    enhanceRow = panelform::featureRow(groupBox, grid, 2, QStringLiteral("enhance"), tr("Eye Enhance"));
    enhanceRow.box->setFocusPolicy(Qt::NoFocus);
    enlargeRow = panelform::featureRow(groupBox, grid, 3, QStringLiteral("enlarge"), tr("Eye Enlarge"));
    darkCirclesRow = panelform::featureRow(groupBox, grid, 4, QStringLiteral("darkCircles"), tr("Dark Circles"));
    darkCirclesRow.box->setFocusPolicy(Qt::NoFocus);
    catchlightsRow = panelform::featureRow(groupBox, grid, 5, QStringLiteral("catchlights"), tr("Catchlights"));
    catchlightsComboBox = new QComboBox(groupBox);
    catchlightsComboBox->setObjectName(QStringLiteral("catchlightsComboBox"));
    catchlightsComboBox->setMaximumWidth(164);
    // Matches the unchecked catchlights switch. The connection below reacts to changes only and
    // would not set this first state.
    catchlightsComboBox->setEnabled(false);
    grid->addWidget(catchlightsComboBox, 6, 1, 1, 2);
    connect(catchlightsRow.box, &QAbstractButton::toggled, catchlightsComboBox, &QWidget::setEnabled);
    // Here the sliders may give way to the switch names.
    for (SliderWrapper* s : {enhanceRow.slider, enlargeRow.slider, darkCirclesRow.slider, catchlightsRow.slider}) {
        s->setMinimumWidth(0);
        s->setMaximumWidth(134);
    }
}

void EyesWidget::helpButtonClicked() {
    openHelpPage(QStringLiteral("/assets/redirect/v3-help-eyesgroup.html"));
}

void EyesWidget::groupRadioButtonToggled(bool b) {
    helpButton->setIcon(panelform::helpIcon(b));
}

void EyesWidget::fillParams(QVMRParams* params) {
    if (!params || params->layerCount() < 1) return;
    VMRParams& p = params->block(0);
    p.bGroupEyes = eyesRadioButton->isChecked();
    // Stored as a number, not a bool: setParams takes any value other than 0 as on, and saving
    // brings it back to 0 or 1.
    p.redeye = autoRedeyeCheckBox->isChecked() ? 1 : 0;
    enhanceRow.fill(p.fbEyeEnhanceOn, p.fbEyeEnhance);
    enlargeRow.fill(p.fbEyeEnlargeOn, p.fbEyeEnlarge);
    darkCirclesRow.fill(p.fbEyeCirclesOn, p.fbEyeCircles);
    catchlightsRow.fill(p.fbCatchlightOn, p.fbCatchlight);
    // Tests the flag that catchlightsRow.fill has just written, so it must come after that call.
    // With catchlights off the stored mode is kept. The last argument has to match the one
    // setParams gives to showChoice, or the mode saved and the entry shown would no longer agree.
    if (p.fbCatchlightOn) panelform::writeChoice(catchlightsComboBox, p.fbCatchlightMode, 1);
}

// Null parameters or an empty layer list leave the panel as it is.
void EyesWidget::setParams(const QVMRParams* params) {
    if (!params || params->layerCount() < 1) return;
    const VMRParams& p = params->block(0);
    // Holds back changed while the widgets are filled. The children still emit, so checking the
    // catchlights switch enables its combo box as it would for the user.
    const QSignalBlocker blocker(this);
    eyesRadioButton->setChecked(p.bGroupEyes);
    autoRedeyeCheckBox->setChecked(p.redeye != 0);
    enhanceRow.show(p.fbEyeEnhanceOn, p.fbEyeEnhance);
    enlargeRow.show(p.fbEyeEnlargeOn, p.fbEyeEnlarge);
    darkCirclesRow.show(p.fbEyeCirclesOn, p.fbEyeCircles);
    catchlightsRow.show(p.fbCatchlightOn, p.fbCatchlight);
    // Shown even when catchlights are off, so the disabled box still displays the mode that
    // fillParams left in the block.
    panelform::showChoice(catchlightsComboBox, p.fbCatchlightMode, 1);
}
