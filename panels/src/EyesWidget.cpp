#include "panels/EyesWidget.h"

#include <QAction>
#include <QComboBox>
#include <QGridLayout>
#include <QSignalBlocker>

#include "FeatureRows.h"
#include "model/QVMRParams.h"
#include "model/VMRParams.h"
#include "panels/WheelEventFilter.h"

EyesWidget::EyesWidget(QWidget* parent) : GroupToolWidget(parent) {
    vmInitPanelResources();
    buildForm();
    setFixedWidth(305);
    WheelEventFilter::protectChildren(this);
    for (const char* item : {QT_TR_NOOP("Umbrella"), QT_TR_NOOP("Ringlight"), QT_TR_NOOP("Softbox"),
                             QT_TR_NOOP("Beauty Dish"), QT_TR_NOOP("Outdoors")})
        catchlightsComboBox->addItem(tr(item));
    setGroupButton(eyesRadioButton);
    installAutoEnableFilter({autoRedeyeCheckBox});
    installAutoEnableFilter({enhanceCheckBox, enhanceSlider, enhanceSpinBox});
    installAutoEnableFilter({enlargeCheckBox, enlargeSlider, enlargeSpinBox});
    installAutoEnableFilter({darkCirclesCheckBox, darkCirclesSlider, darkCirclesSpinBox});
    installAutoEnableFilter({catchlightsCheckBox, catchlightsSlider, catchlightsSpinBox, catchlightsComboBox});

    showAction_ = new QAction(this);
    showAction_->setObjectName(QStringLiteral("showEyesAction"));
    showAction_->setShortcut(QKeySequence(Qt::Key_E));
    showAction_->setShortcutContext(Qt::WindowShortcut);
    bindShowAction(QStringLiteral("ShowEyesTool"), showAction_, showButton, false);
    connect(eyesRadioButton, &QAbstractButton::toggled, this, &EyesWidget::groupRadioButtonToggled);

    panelform::forwardChanges(
        this, [this](bool moving) { emit changed(moving); },
        {eyesRadioButton, autoRedeyeCheckBox, enhanceCheckBox, enlargeCheckBox, darkCirclesCheckBox, catchlightsCheckBox},
        {catchlightsComboBox}, {enhanceSlider, enlargeSlider, darkCirclesSlider, catchlightsSlider},
        {enhanceSpinBox, enlargeSpinBox, darkCirclesSpinBox, catchlightsSpinBox});

    const VMRParams& d = defaultParams();
    enhanceSlider->setDefaultValue(d.fbEyeEnhance);
    enlargeSlider->setDefaultValue(d.fbEyeEnlarge);
    darkCirclesSlider->setDefaultValue(d.fbEyeCircles);
    catchlightsSlider->setDefaultValue(d.fbCatchlight);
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
    const panelform::FeatureRow enhance =
        panelform::featureRow(groupBox, grid, 2, QStringLiteral("enhance"), tr("Eye Enhance"));
    enhanceCheckBox = enhance.box;
    enhanceSlider = enhance.slider;
    enhanceSpinBox = enhance.spin;
    enhanceCheckBox->setFocusPolicy(Qt::NoFocus);
    const panelform::FeatureRow enlarge =
        panelform::featureRow(groupBox, grid, 3, QStringLiteral("enlarge"), tr("Eye Enlarge"));
    enlargeCheckBox = enlarge.box;
    enlargeSlider = enlarge.slider;
    enlargeSpinBox = enlarge.spin;
    const panelform::FeatureRow circles =
        panelform::featureRow(groupBox, grid, 4, QStringLiteral("darkCircles"), tr("Dark Circles"));
    darkCirclesCheckBox = circles.box;
    darkCirclesSlider = circles.slider;
    darkCirclesSpinBox = circles.spin;
    darkCirclesCheckBox->setFocusPolicy(Qt::NoFocus);
    const panelform::FeatureRow catchlights =
        panelform::featureRow(groupBox, grid, 5, QStringLiteral("catchlights"), tr("Catchlights"));
    catchlightsCheckBox = catchlights.box;
    catchlightsSlider = catchlights.slider;
    catchlightsSpinBox = catchlights.spin;
    catchlightsComboBox = new QComboBox(groupBox);
    catchlightsComboBox->setObjectName(QStringLiteral("catchlightsComboBox"));
    catchlightsComboBox->setMaximumWidth(164);
    catchlightsComboBox->setEnabled(false);
    grid->addWidget(catchlightsComboBox, 6, 1, 1, 2);
    connect(catchlightsCheckBox, &QAbstractButton::toggled, catchlightsComboBox, &QWidget::setEnabled);
    // Here the sliders may give way to the switch names.
    for (SliderWrapper* s : {enhanceSlider, enlargeSlider, darkCirclesSlider, catchlightsSlider}) {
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
    p.redeye = autoRedeyeCheckBox->isChecked() ? 1 : 0;
    p.fbEyeEnhanceOn = enhanceCheckBox->isChecked();
    if (p.fbEyeEnhanceOn) p.fbEyeEnhance = enhanceSpinBox->value();
    p.fbEyeEnlargeOn = enlargeCheckBox->isChecked();
    if (p.fbEyeEnlargeOn) p.fbEyeEnlarge = enlargeSpinBox->value();
    p.fbEyeCirclesOn = darkCirclesCheckBox->isChecked();
    if (p.fbEyeCirclesOn) p.fbEyeCircles = darkCirclesSpinBox->value();
    p.fbCatchlightOn = catchlightsCheckBox->isChecked();
    if (p.fbCatchlightOn) {
        p.fbCatchlight = catchlightsSpinBox->value();
        panelform::writeChoice(catchlightsComboBox, p.fbCatchlightMode, 1);
    }
}

void EyesWidget::setParams(const QVMRParams* params) {
    if (!params || params->layerCount() < 1) return;
    const VMRParams& p = params->block(0);
    const QSignalBlocker blocker(this);
    eyesRadioButton->setChecked(p.bGroupEyes);
    autoRedeyeCheckBox->setChecked(p.redeye != 0);
    enhanceCheckBox->setChecked(p.fbEyeEnhanceOn);
    enhanceSpinBox->setValue(p.fbEyeEnhance);
    enhanceSlider->setValue(p.fbEyeEnhance);
    enlargeCheckBox->setChecked(p.fbEyeEnlargeOn);
    enlargeSpinBox->setValue(p.fbEyeEnlarge);
    enlargeSlider->setValue(p.fbEyeEnlarge);
    darkCirclesCheckBox->setChecked(p.fbEyeCirclesOn);
    darkCirclesSpinBox->setValue(p.fbEyeCircles);
    darkCirclesSlider->setValue(p.fbEyeCircles);
    catchlightsCheckBox->setChecked(p.fbCatchlightOn);
    catchlightsSpinBox->setValue(p.fbCatchlight);
    catchlightsSlider->setValue(p.fbCatchlight);
    panelform::showChoice(catchlightsComboBox, p.fbCatchlightMode, 1);
}
