#include "panels/FaceWidget.h"

#include <QAction>
#include <QComboBox>
#include <QGridLayout>
#include <QSignalBlocker>

#include "FeatureRows.h"
#include "model/QVMRParams.h"
#include "model/VMRParams.h"
#include "panels/WheelEventFilter.h"

FaceWidget::FaceWidget(QWidget* parent) : GroupToolWidget(parent) {
    vmInitPanelResources();
    buildForm();
    setFixedWidth(305);
    WheelEventFilter::protectChildren(this);
    for (const char* item : {QT_TR_NOOP("Fine"), QT_TR_NOOP("Medium"), QT_TR_NOOP("Coarse")})
        sharpeningTypeComboBox->addItem(tr(item));
    setGroupButton(faceRadioButton);
    installAutoEnableFilter({contouringCheckBox, contouringSlider, contouringSpinBox});
    installAutoEnableFilter({whiteningCheckBox, whiteningSlider, whiteningSpinBox});
    installAutoEnableFilter({sharpeningCheckBox, sharpeningSlider, sharpeningSpinBox, sharpeningTypeComboBox});

    showAction_ = new QAction(this);
    showAction_->setObjectName(QStringLiteral("showFaceAction"));
    showAction_->setShortcut(QKeySequence(Qt::Key_F));
    showAction_->setShortcutContext(Qt::WindowShortcut);
    bindShowAction(QStringLiteral("ShowFaceTool"), showAction_, showButton, false);
    connect(faceRadioButton, &QAbstractButton::toggled, this, &FaceWidget::groupRadioButtonToggled);

    panelform::forwardChanges(this, [this](bool moving) { emit changed(moving); },
                              {faceRadioButton, contouringCheckBox, whiteningCheckBox, sharpeningCheckBox},
                              {sharpeningTypeComboBox}, {contouringSlider, whiteningSlider, sharpeningSlider},
                              {contouringSpinBox, whiteningSpinBox, sharpeningSpinBox});

    const VMRParams& d = defaultParams();
    contouringSlider->setDefaultValue(d.fbFaceSlim);
    whiteningSlider->setDefaultValue(d.fbTeeth);
    sharpeningSlider->setDefaultValue(d.fbLipSharp);
    connect(helpButton, &QAbstractButton::clicked, this, &FaceWidget::helpButtonClicked);
}

FaceWidget::~FaceWidget() = default;

void FaceWidget::buildForm() {
    setObjectName(QStringLiteral("FaceWidget"));
    setWindowTitle(QStringLiteral("Form"));
    panelform::Header h = panelform::retouchHeader(this, QStringLiteral("gridLayout_2"),
                                                   QStringLiteral("faceRadioButton"), tr("FACE"));
    faceRadioButton = h.groupButton;
    helpButton = h.helpButton;
    showButton = h.showButton;
    groupBox = h.body;

    auto* grid = new QGridLayout(groupBox);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(0);
    grid->setContentsMargins(8, 12, 8, 12);
    const panelform::FeatureRow contouring =
        panelform::featureRow(groupBox, grid, 1, QStringLiteral("contouring"), tr("Face Contouring"));
    contouringCheckBox = contouring.box;
    contouringSlider = contouring.slider;
    contouringSpinBox = contouring.spin;
    contouringCheckBox->setFocusPolicy(Qt::NoFocus);
    const panelform::FeatureRow whitening =
        panelform::featureRow(groupBox, grid, 2, QStringLiteral("whitening"), tr("Teeth Whitening"));
    whiteningCheckBox = whitening.box;
    whiteningSlider = whitening.slider;
    whiteningSpinBox = whitening.spin;
    const panelform::FeatureRow sharpening =
        panelform::featureRow(groupBox, grid, 3, QStringLiteral("sharpening"), tr("Lip Sharpening"));
    sharpeningCheckBox = sharpening.box;
    sharpeningSlider = sharpening.slider;
    sharpeningSpinBox = sharpening.spin;
    sharpeningTypeComboBox = new QComboBox(groupBox);
    sharpeningTypeComboBox->setObjectName(QStringLiteral("sharpeningTypeComboBox"));
    sharpeningTypeComboBox->setEnabled(false);
    grid->addWidget(sharpeningTypeComboBox, 4, 1, 1, 2);
    connect(sharpeningCheckBox, &QAbstractButton::toggled, sharpeningTypeComboBox, &QWidget::setEnabled);
}

void FaceWidget::helpButtonClicked() {
    openHelpPage(QStringLiteral("/assets/redirect/v3-help-facegroup.html"));
}

void FaceWidget::groupRadioButtonToggled(bool b) {
    helpButton->setIcon(panelform::helpIcon(b));
}

void FaceWidget::fillParams(QVMRParams* params) {
    if (!params || params->layerCount() < 1) return;
    VMRParams& p = params->block(0);
    p.bGroupFace = faceRadioButton->isChecked();
    p.fbFaceSlimOn = contouringCheckBox->isChecked();
    if (p.fbFaceSlimOn) p.fbFaceSlim = contouringSpinBox->value();
    p.fbTeethOn = whiteningCheckBox->isChecked();
    if (p.fbTeethOn) p.fbTeeth = whiteningSpinBox->value();
    p.fbLipSharpOn = sharpeningCheckBox->isChecked();
    if (p.fbLipSharpOn) {
        p.fbLipSharp = sharpeningSpinBox->value();
        panelform::writeChoice(sharpeningTypeComboBox, p.fbLipSharpType);
    }
}

void FaceWidget::setParams(const QVMRParams* params) {
    if (!params || params->layerCount() < 1) return;
    const VMRParams& p = params->block(0);
    const QSignalBlocker blocker(this);
    faceRadioButton->setChecked(p.bGroupFace);
    contouringCheckBox->setChecked(p.fbFaceSlimOn);
    contouringSpinBox->setValue(p.fbFaceSlim);
    contouringSlider->setValue(p.fbFaceSlim);
    whiteningCheckBox->setChecked(p.fbTeethOn);
    whiteningSpinBox->setValue(p.fbTeeth);
    whiteningSlider->setValue(p.fbTeeth);
    sharpeningCheckBox->setChecked(p.fbLipSharpOn);
    sharpeningSpinBox->setValue(p.fbLipSharp);
    sharpeningSlider->setValue(p.fbLipSharp);
    panelform::showChoice(sharpeningTypeComboBox, p.fbLipSharpType);
}
