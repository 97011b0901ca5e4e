/*
 * Builds the panel for sharpening and noise removal and carries its values to and from the first
 * parameter block of a QVMRParams. The constructor runs buildForm early, because the filters,
 * defaults and connections after it use the widgets made there. A user's edit leaves the panel as
 * the changed signal; fillParams reads the widgets into a block, and setParams shows a block while
 * the panel's own signals are held back. showDetection opens or closes the noise controls by the
 * detector's result, which in turn limits what the other two can read or show.
 */
#include "panels/DetailsWidget.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QSignalBlocker>
#include <QSpacerItem>
#include <cmath>

#include "PanelForm.h"
#include "controls/WheelEventFilter.h"
#include "model/QVMRParams.h"
#include "model/VMRParams.h"
#include "vmplat/core/PlatformImage.h"

DetailsWidget::DetailsWidget(QWidget* parent) : GroupToolWidget(parent) {
    vmInitPanelResources();
    buildForm();
    setFixedWidth(305);
    WheelEventFilter::protectChildren(this);
    // Filled before forwardChanges connects the combo box, so the first entry becoming current is
    // not reported as an edit. QT_TR_NOOP only marks the texts for translation; tr looks them up
    // when the panel is built.
    for (const char* item : {QT_TR_NOOP("Default"), QT_TR_NOOP("Portrait"), QT_TR_NOOP("Night"),
                             QT_TR_NOOP("Camera Phone"), QT_TR_NOOP("Strongest")})
        noiseComboBox->addItem(tr(item));
    setGroupButton(detailsRadioButton);
    installAutoEnableFilter({sharpeningCheckBox, sharpeningSlider, sharpeningSpinBox});
    installAutoEnableFilter({noiseCheckBox, noiseComboBox, strengthSlider2, strengthSpinBox, detailsSlider, detailsSpinBox});

    showAction_ = new QAction(tr("Show Details"), this);
    showAction_->setObjectName(QStringLiteral("showDetailsAction"));
    showAction_->setShortcut(QKeySequence(Qt::Key_D));
    showAction_->setCheckable(true);
    // With the window context the key works while another widget of the same window has the focus,
    // not just inside this panel.
    showAction_->setShortcutContext(Qt::WindowShortcut);
    bindShowAction(QStringLiteral("ShowDetailsTool"), showAction_, showButton, false);
    connect(detailsRadioButton, &QAbstractButton::toggled, this, &DetailsWidget::groupRadioButtonToggled);

    // The edits meet in one signal that the panel itself emits. That is why a QSignalBlocker on
    // the panel is enough to keep setParams from reporting its own updates as edits.
    panelform::forwardChanges(this, [this](bool moving) { emit changed(moving); },
                              {detailsRadioButton, sharpeningCheckBox, noiseCheckBox}, {noiseComboBox},
                              {sharpeningSlider, strengthSlider2, detailsSlider},
                              {sharpeningSpinBox, strengthSpinBox, detailsSpinBox});

    const VMRParams& d = defaultParams();
    // The block keeps sharpening as a factor while the slider works in percent: a default of 0.5
    // becomes 50. Strength and detail are stored in slider units and need no conversion.
    sharpeningSlider->setDefaultValue(static_cast<double>(d.shrp_scal_1) * 100.0);
    strengthSlider2->setDefaultValue(d.noiseStrength);
    detailsSlider->setDefaultValue(d.noiseDetail);
    connect(helpButton, &QAbstractButton::clicked, this, &DetailsWidget::helpButtonClicked);
}

DetailsWidget::~DetailsWidget() = default;

void DetailsWidget::buildForm() {
    setObjectName(QStringLiteral("DetailsWidget"));
    setWindowTitle(QStringLiteral("Form"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    panelform::Header h = panelform::buildHeader(this, QStringLiteral("gridLayout_2"),
                                                 QStringLiteral("detailsRadioButton"), tr("DETAILS"));
    detailsRadioButton = h.groupButton;
    helpButton = h.helpButton;
    helpButton->setStyleSheet(QStringLiteral("outline:none;border:none;"));
    h.label->setObjectName(QStringLiteral("label"));
    showButton = h.showButton;
    showButton->setMaximumHeight(20);
    showButton->setStyleSheet(QStringLiteral("text-align: left; border: none;"));
    groupBoxMiddle = h.body;
    groupBoxMiddle->setObjectName(QStringLiteral("groupBoxMiddle"));

    auto* grid = new QGridLayout(groupBoxMiddle);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(0);
    grid->setContentsMargins(8, 12, 8, 0);
    sharpeningCheckBox = new QCheckBox(tr("Sharpening"), groupBoxMiddle);
    sharpeningCheckBox->setObjectName(QStringLiteral("sharpeningCheckBox"));
    sharpeningCheckBox->setFocusPolicy(Qt::NoFocus);
    sharpeningSlider = panelform::slider(groupBoxMiddle, QStringLiteral("sharpeningSlider"), 200);
    sharpeningSpinBox = panelform::spinBox(groupBoxMiddle, QStringLiteral("sharpeningSpinBox"), 200);
    sharpeningSpinBox->setFixedWidth(30);
    noiseCheckBox = new QCheckBox(tr("Noise"), groupBoxMiddle);
    noiseCheckBox->setObjectName(QStringLiteral("noiseCheckBox"));
    noiseCheckBox->setFocusPolicy(Qt::NoFocus);
    noiseComboBox = new QComboBox(groupBoxMiddle);
    noiseComboBox->setObjectName(QStringLiteral("noiseComboBox"));
    noiseComboBox->setFixedWidth(164);
    grid->addWidget(sharpeningCheckBox, 0, 0);
    grid->addWidget(sharpeningSlider, 0, 1);
    grid->addWidget(sharpeningSpinBox, 0, 2);
    grid->addWidget(noiseCheckBox, 1, 0);
    // Spans columns 1 and 2, so the box lines up with the sharpening slider and spin box together.
    grid->addWidget(noiseComboBox, 1, 1, 1, 2);

    // Strength and detail get a frame of their own, apart from groupBoxMiddle, so they can be
    // hidden or disabled without touching the sharpening and noise switches.
    groupBox = new QFrame(h.content);
    groupBox->setObjectName(QStringLiteral("groupBox"));
    groupBox->setFrameShape(QFrame::NoFrame);
    groupBox->setEnabled(false);
    h.contentLayout->addWidget(groupBox);
    auto* grid3 = new QGridLayout(groupBox);
    grid3->setObjectName(QStringLiteral("gridLayout_3"));
    grid3->setSpacing(0);
    grid3->setContentsMargins(8, 0, 8, 14);
    // Holds column 0 open at 20 pixels, which indents the labels that start in column 1.
    grid3->addItem(new QSpacerItem(20, 5, QSizePolicy::Fixed, QSizePolicy::Fixed), 0, 0);
    auto* strengthLabel = new QLabel(tr("Strength"), groupBox);
    strengthLabel->setObjectName(QStringLiteral("strengthLabel"));
    strengthSlider2 = panelform::slider(groupBox, QStringLiteral("strengthSlider2"), 30, -30);
    strengthSpinBox = panelform::spinBox(groupBox, QStringLiteral("strengthSpinBox"), 30, -30);
    auto* detailsLabel = new QLabel(tr("Details"), groupBox);
    detailsLabel->setObjectName(QStringLiteral("detailsLabel"));
    detailsSlider = panelform::slider(groupBox, QStringLiteral("detailsSlider"), 5, -5);
    detailsSpinBox = panelform::spinBox(groupBox, QStringLiteral("detailsSpinBox"), 5, -5);
    for (SpinBoxWrapper* s : {strengthSpinBox, detailsSpinBox}) s->setFixedWidth(30);
    noiseDetectedLabel = new QLabel(tr("No noise has been detected."), groupBox);
    noiseDetectedLabel->setObjectName(QStringLiteral("noiseDetectedLabel"));
    noiseDetectedLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid3->addWidget(strengthLabel, 0, 1);
    grid3->addWidget(strengthSlider2, 0, 2);
    grid3->addWidget(strengthSpinBox, 0, 3);
    grid3->addWidget(detailsLabel, 1, 1);
    grid3->addWidget(detailsSlider, 1, 2);
    grid3->addWidget(detailsSpinBox, 1, 3);
    grid3->addWidget(noiseDetectedLabel, 2, 1, 1, 3);

    // The check boxes start unchecked, and toggled fires only on a change, so the matching
    // disabled state has to be set by hand here.
    for (QWidget* w : std::initializer_list<QWidget*>{sharpeningSlider, sharpeningSpinBox, noiseComboBox, strengthLabel,
                                                      strengthSlider2, strengthSpinBox, detailsLabel, detailsSlider,
                                                      detailsSpinBox})
        w->setEnabled(false);

    connect(showButton, &QAbstractButton::toggled, groupBox, &QWidget::setVisible);
    // The noise check box drives this frame too, so the later of the two toggles decides its
    // state. Enabling the frame does not wake the controls inside it while noise is off: Qt keeps
    // a child disabled if it was disabled explicitly.
    connect(detailsRadioButton, &QAbstractButton::toggled, groupBox, &QWidget::setEnabled);
    for (QWidget* w : std::initializer_list<QWidget*>{sharpeningSlider, sharpeningSpinBox})
        connect(sharpeningCheckBox, &QAbstractButton::toggled, w, &QWidget::setEnabled);
    for (QWidget* w : std::initializer_list<QWidget*>{noiseComboBox, groupBox, strengthLabel, strengthSlider2,
                                                      strengthSpinBox, detailsLabel, detailsSlider, detailsSpinBox})
        connect(noiseCheckBox, &QAbstractButton::toggled, w, &QWidget::setEnabled);
    panelform::pair(strengthSlider2, strengthSpinBox);
    panelform::pair(detailsSlider, detailsSpinBox);
    // One way only: a typed sharpening value moves the slider at the next refresh.
    connect(sharpeningSlider, QOverload<int>::of(&QSlider::valueChanged), sharpeningSpinBox, &SpinBoxWrapper::setValue);
}

void DetailsWidget::helpButtonClicked() {
    openHelpPage(QStringLiteral("/assets/redirect/v3-help-detailsgroup.html"));
}

// Also runs while setParams holds the panel's signals back, since the blocker stops what the panel
// emits, not what it receives. The icon therefore follows a loaded group state as well.
void DetailsWidget::groupRadioButtonToggled(bool b) {
    helpButton->setIcon(panelform::helpIcon(b));
}

// Writes block 0 and leaves other layers alone; a null pointer or an empty layer list is ignored.
void DetailsWidget::fillParams(QVMRParams* params) {
    if (!params || params->layerCount() < 1) return;
    VMRParams& p = params->block(0);
    p.bGroupDetails = detailsRadioButton->isChecked();
    p.sharpenOn = false;
    // The factor is written only while the box is checked, so switching sharpening off keeps the
    // stored value for later. A spin box value of 29 is stored as 0.29, and 200 as 2.0.
    if (sharpeningCheckBox->isChecked()) {
        p.sharpenOn = true;
        p.shrp_scal_1 = static_cast<float>(sharpeningSpinBox->value() / 100.0);
    }
    p.noiseRemovalOn = false;
    if (noiseCheckBox->isChecked()) {
        p.noiseRemovalOn = true;
        panelform::writeChoice(noiseComboBox, p.presetNumber);
    }
    // Unlike the preset, these two are written even with noise removal off, so the block keeps
    // following the spin boxes.
    p.noiseStrength = strengthSpinBox->value();
    p.noiseDetail = detailsSpinBox->value();
}

void DetailsWidget::setParams(const QVMRParams* params) {
    if (!params || params->layerCount() < 1) return;
    const VMRParams& p = params->block(0);
    // Blocks the panel, not its children: their toggled and valueChanged signals still run the
    // connections that enable and pair controls, while changed stays silent.
    const QSignalBlocker blocker(this);
    detailsRadioButton->setChecked(p.bGroupDetails);
    sharpeningCheckBox->setChecked(p.sharpenOn);
    // Nearest, not truncated: 0.29 in single precision is 28.99... and must show 29,
    // or every refresh after an edit would take a step back.
    const int sharpening = static_cast<int>(std::lround(static_cast<double>(p.shrp_scal_1) * 100.0));
    // Both widgets are set directly. The slider passes its value on only when it moves, so a
    // slider already at the right place would leave an old number in the spin box.
    sharpeningSpinBox->setValue(sharpening);
    sharpeningSlider->setValue(sharpening);
    noiseCheckBox->setChecked(p.noiseRemovalOn);
    panelform::showChoice(noiseComboBox, p.presetNumber);
    strengthSpinBox->setValue(p.noiseStrength);
    strengthSlider2->setValue(p.noiseStrength);
    detailsSpinBox->setValue(p.noiseDetail);
    detailsSlider->setValue(p.noiseDetail);
}

// Without a detector the last shown result stays as it is.
void DetailsWidget::showDetection(const QVMRParams*, const VMRDetector* detector) {
    if (!detector) return;
    const QSignalBlocker blocker(this);
    if (detector->noiseFlag) {
        noiseDetectedLabel->setText(tr("Noise has been detected."));
        noiseCheckBox->setEnabled(true);
        groupBox->setEnabled(true);
    } else {
        noiseDetectedLabel->setText(tr("No noise has been detected."));
        noiseComboBox->setEnabled(true);
        noiseCheckBox->setEnabled(false);
        groupBox->setEnabled(false);
    }
    // A button that is not checkable ignores setChecked and reports isChecked as false. While no
    // noise is flagged, setParams therefore cannot tick the box and fillParams writes
    // noiseRemovalOn as false.
    noiseCheckBox->setCheckable(detector->noiseFlag != 0);
}
