/*
 * Builds the panel for the face group and moves its values to and from layer 0 of a QVMRParams.
 * The constructor creates the controls first and then hooks up filters, actions and change
 * forwarding, which need those pointers. A user's edit goes out as changed(moving); the widgets
 * themselves hold the state, which fillParams writes to a block and setParams reads back.
 */
#include "panels/FaceWidget.h"

#include <QAction>
#include <QComboBox>
#include <QGridLayout>
#include <QSignalBlocker>

#include "FeatureRows.h"
#include "controls/WheelEventFilter.h"
#include "model/QVMRParams.h"
#include "model/VMRParams.h"

FaceWidget::FaceWidget(QWidget* parent) : GroupToolWidget(parent) {
    vmInitPanelResources();
    buildForm();
    setFixedWidth(305);
    WheelEventFilter::protectChildren(this);
    // The strings are marked with QT_TR_NOOP and translated by tr() at run time. They go in before
    // forwardChanges is given the combo box, so the index change caused by the first item is not
    // reported as an edit.
    for (const char* item : {QT_TR_NOOP("Fine"), QT_TR_NOOP("Medium"), QT_TR_NOOP("Coarse")})
        sharpeningTypeComboBox->addItem(tr(item));
    setGroupButton(faceRadioButton);
    installAutoEnableFilter(contouringRow.controls());
    installAutoEnableFilter(whiteningRow.controls());
    // controls() returns a fresh vector, so the combo box joins this filter's list without
    // changing the row.
    installAutoEnableFilter(sharpeningRow.controls() << sharpeningTypeComboBox);

    showAction_ = new QAction(this);
    showAction_->setObjectName(QStringLiteral("showFaceAction"));
    showAction_->setShortcut(QKeySequence(Qt::Key_F));
    showAction_->setShortcutContext(Qt::WindowShortcut);
    bindShowAction(QStringLiteral("ShowFaceTool"), showAction_, showButton, false);
    connect(faceRadioButton, &QAbstractButton::toggled, this, &FaceWidget::groupRadioButtonToggled);

    panelform::forwardChanges(this, [this](bool moving) { emit changed(moving); },
                              {faceRadioButton}, {sharpeningTypeComboBox},
                              {&contouringRow, &whiteningRow, &sharpeningRow});

    const VMRParams& d = defaultParams();
    contouringRow.slider->setDefaultValue(d.fbFaceSlim);
    whiteningRow.slider->setDefaultValue(d.fbTeeth);
    sharpeningRow.slider->setDefaultValue(d.fbLipSharp);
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
    contouringRow = panelform::featureRow(groupBox, grid, 1, QStringLiteral("contouring"), tr("Face Contouring"));
    contouringRow.box->setFocusPolicy(Qt::NoFocus);
    whiteningRow = panelform::featureRow(groupBox, grid, 2, QStringLiteral("whitening"), tr("Teeth Whitening"));
    sharpeningRow = panelform::featureRow(groupBox, grid, 3, QStringLiteral("sharpening"), tr("Lip Sharpening"));
    sharpeningTypeComboBox = new QComboBox(groupBox);
    sharpeningTypeComboBox->setObjectName(QStringLiteral("sharpeningTypeComboBox"));
    sharpeningTypeComboBox->setEnabled(false);
    grid->addWidget(sharpeningTypeComboBox, 4, 1, 1, 2);
    connect(sharpeningRow.box, &QAbstractButton::toggled, sharpeningTypeComboBox, &QWidget::setEnabled);
}

void FaceWidget::helpButtonClicked() {
    openHelpPage(QStringLiteral("/assets/redirect/v3-help-facegroup.html"));
}

void FaceWidget::groupRadioButtonToggled(bool b) {
    helpButton->setIcon(panelform::helpIcon(b));
}

void FaceWidget::fillParams(QVMRParams* params) {
    // Layer 0 must exist; params without layers is left alone.
    if (!params || params->layerCount() < 1) return;
    VMRParams& p = params->block(0);
    p.bGroupFace = faceRadioButton->isChecked();
    contouringRow.fill(p.fbFaceSlimOn, p.fbFaceSlim);
    whiteningRow.fill(p.fbTeethOn, p.fbTeeth);
    sharpeningRow.fill(p.fbLipSharpOn, p.fbLipSharp);
    // As with the level in FeatureRow::fill, an unticked feature leaves the type already in the
    // block as it was.
    if (p.fbLipSharpOn) panelform::writeChoice(sharpeningTypeComboBox, p.fbLipSharpType);
}

void FaceWidget::setParams(const QVMRParams* params) {
    if (!params || params->layerCount() < 1) return;
    const VMRParams& p = params->block(0);
    // Blocks the signals of this panel, not of its children: changed() stays silent while the rows
    // are loaded, yet the toggled signals of the boxes still enable their sliders and the help
    // icon still follows the switch.
    const QSignalBlocker blocker(this);
    faceRadioButton->setChecked(p.bGroupFace);
    contouringRow.show(p.fbFaceSlimOn, p.fbFaceSlim);
    whiteningRow.show(p.fbTeethOn, p.fbTeeth);
    sharpeningRow.show(p.fbLipSharpOn, p.fbLipSharp);
    panelform::showChoice(sharpeningTypeComboBox, p.fbLipSharpType);
}
