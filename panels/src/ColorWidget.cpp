/*
 * Builds the colour tool panel and carries its values to and from layer 0 of a photo's parameters.
 * buildForm creates the controls, and the constructor wires them so that a user's edit emits
 * changed. setParams loads stored values with the panel's own signals blocked and fillParams reads
 * the controls back, so the two must mirror each other, offsets and scales included. The look
 * lists have to be filled before setParams, because a look is found by its id among the items
 * present and a box that is not checkable ignores a tick.
 */
#include "panels/ColorWidget.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <cmath>

#include "PanelForm.h"
#include "controls/WheelEventFilter.h"
#include "model/QVMRParams.h"
#include "model/VMRParams.h"
#include "vmplat/core/PlatformImage.h"

namespace {

// comboBoxTint's items from mildest to strongest, and the engine's tint methods.
constexpr int kTintMethodOfIndex[] = {2, 1, 0, 3};
constexpr int kDefaultTintIndex = 1;

// Inverse of kTintMethodOfIndex: method 0 gives index 2, "Stronger". A method outside the table,
// such as 7, shows as "Default" instead of leaving the list without a choice. The bound 4 has to
// follow the table's length, here and in fillParams.
int tintIndexOfMethod(int method) {
    for (int i = 0; i < 4; ++i)
        if (kTintMethodOfIndex[i] == method) return i;
    return kDefaultTintIndex;
}

QCheckBox* rowCheckBox(QWidget* parent, const QString& name, const QString& text, int maxWidth) {
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(name);
    box->setMinimumWidth(116);
    box->setMaximumWidth(maxWidth);
    box->setFocusPolicy(Qt::NoFocus);
    return box;
}

QComboBox* lookCombo(QWidget* parent, const QString& name) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(name);
    combo->setFixedWidth(164);
    combo->setEnabled(false);
    return combo;
}

// The left margin indents the caption so that it reads as part of the group above. It starts
// disabled because enableWith sets no first state.
QLabel* strengthLabel(QWidget* parent, const QString& name, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setMinimumWidth(85);
    label->setMaximumWidth(134);
    label->setStyleSheet(QStringLiteral("margin-left:16px;"));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setEnabled(false);
    return label;
}

// toggled fires on a change of state, whether made by the user or by setChecked, so loading a
// photo also updates the rows. Nothing is set at connection time: the widgets passed in must
// already be disabled while the box is unticked.
void enableWith(QAbstractButton* box, std::initializer_list<QWidget*> widgets) {
    for (QWidget* w : widgets) QObject::connect(box, &QAbstractButton::toggled, w, &QWidget::setEnabled);
}

}  // namespace

ColorWidget::ColorWidget(QWidget* parent) : GroupToolWidget(parent) {
    vmInitPanelResources();
    // Has to precede the wiring below, which uses the control pointers that buildForm assigns.
    buildForm();
    setFixedWidth(305);
    // QT_TR_NOOP marks the literals for translation, since tr(item) sees just a variable. Their
    // order must match kTintMethodOfIndex, because an item's index is what fillParams turns into a
    // method.
    for (const char* item :
         {QT_TR_NOOP("Minimum"), QT_TR_NOOP("Default"), QT_TR_NOOP("Stronger"), QT_TR_NOOP("Maximum")})
        comboBoxTint->addItem(tr(item));
    WheelEventFilter::protectChildren(this);
    setGroupButton(colorRadioButton);
    installAutoEnableFilter({vibrancyCheckBox, vibrancySlider, vibrancySpinBox});
    // fidelityFrame is a local of buildForm and not a member, so it is looked up by object name.
    // Renaming it there would make this lookup return null.
    installAutoEnableFilter({fidelityCheckBox, findChild<QWidget*>(QStringLiteral("fidelityFrame")), standardButton,
                             vividButton, fidelitySlider, fidelitySpinBox});
    installAutoEnableFilter({tintCorrectionCheckBox, tintCorrectionSlider, tintCorrectionSpinBox, comboBoxTint});
    installAutoEnableFilter({colorVibrancyCheckBox, colorVibrancySlider, colorVibrancySpinBox});
    installAutoEnableFilter({skyEnhancementCheckBox, skyEnhancementSpinBox, skyEnhancementSlider, sky_});
    installAutoEnableFilter({foliageEnhancementCheckBox, foliageEnhancementSpinBox, foliageEnhancementSlider,
                             foliageGreen_, foliageEnhancementSpinBoxBrown, foliageEnhancementSliderBrown,
                             foliageBrown_});

    showAction_ = new QAction(tr("Show Color"), this);
    showAction_->setObjectName(QStringLiteral("showColorAction"));
    showAction_->setShortcut(QKeySequence(Qt::Key_K));
    showAction_->setCheckable(true);
    // With Qt::WindowShortcut the K key works while the panel's window is active, without focus on
    // the panel itself.
    showAction_->setShortcutContext(Qt::WindowShortcut);
    bindShowAction(QStringLiteral("ShowColorTool"), showAction_, showButton, true);

    // Ticked over a list that shows no look, the sky takes the list's first look.
    panelform::pickFirstWhenTicked(this, skyEnhancementCheckBox, sky_);
    // Sliders and spin boxes are both listed because an edit can start at either. The fidelity
    // radio buttons are not in these lists and get their own connection below.
    panelform::forwardChanges(
        this, [this](bool moving) { emit changed(moving); },
        {colorRadioButton, vibrancyCheckBox, colorVibrancyCheckBox, fidelityCheckBox, tintCorrectionCheckBox,
         skyEnhancementCheckBox, foliageEnhancementCheckBox},
        {comboBoxTint, sky_, foliageGreen_, foliageBrown_},
        {vibrancySlider, colorVibrancySlider, fidelitySlider, tintCorrectionSlider, skyEnhancementSlider,
         foliageEnhancementSlider, foliageEnhancementSliderBrown},
        {vibrancySpinBox, colorVibrancySpinBox, fidelitySpinBox, tintCorrectionSpinBox, skyEnhancementSpinBox,
         foliageEnhancementSpinBox, foliageEnhancementSpinBoxBrown});
    // idClicked comes from a click and not from setChecked, so setParams can choose Standard or
    // Vivid without raising an edit.
    connect(fidelityButtonGroup, &QButtonGroup::idClicked, this, [this] { emit changed(false); });

    const VMRParams& d = defaultParams();
    vibrancySlider->setDefaultValue(d.TCC);
    // A tintScale of 1.5 stands for 100 on the slider, so 0.75 * 100 / 1.5 gives 50. setParams
    // converts the same way and fillParams applies the inverse.
    tintCorrectionSlider->setDefaultValue(static_cast<double>(d.tintScale) * 100.0 / 1.5);
    fidelitySlider->setDefaultValue(d.iFidelity);
    colorVibrancySlider->setDefaultValue(d.iBuiltinOutLutVibrancy);
    skyEnhancementSlider->setDefaultValue(d.iBuiltinInLutSky);
    foliageEnhancementSlider->setDefaultValue(d.iBuiltinInLutFoliageGreen);
    foliageEnhancementSliderBrown->setDefaultValue(d.iBuiltinInLutFoliageBrown);

    connect(colorRadioButton, &QAbstractButton::toggled, this, &ColorWidget::groupRadioButtonToggled);
    connect(helpButton, &QAbstractButton::clicked, this, &ColorWidget::helpButtonClicked);
}

ColorWidget::~ColorWidget() = default;

// Lays the rows out in three columns: check box or caption, slider, spin box. The lists and the
// fidelity buttons span the last two. Row controls start disabled under unticked boxes, and
// enableWith then ties them to their box.
void ColorWidget::buildForm() {
    setObjectName(QStringLiteral("ColorWidget"));
    setWindowTitle(QStringLiteral("Form"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    panelform::Header h = panelform::buildHeader(this, QStringLiteral("verticalLayout_3"),
                                                 QStringLiteral("colorRadioButton"), tr("COLOR"));
    colorRadioButton = h.groupButton;
    helpButton = h.helpButton;
    helpButton->setStyleSheet(QStringLiteral("outline: none;\nborder: none;"));
    h.label->setObjectName(QStringLiteral("label"));
    showButton = h.showButton;
    showButton->setMaximumHeight(20);
    showButton->setStyleSheet(QStringLiteral("text-align: left; border: none;"));
    QFrame* body = h.body;

    auto* grid = new QGridLayout(body);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(6);
    grid->setContentsMargins(8, 12, 8, 14);

    // Assigns the member pointers through references, so one call creates and places a whole row.
    // With a null boxName no check box is made, box is left untouched and column 0 stays free for
    // a caption the caller adds. maximum goes to both slider and spin box, so the pair covers one
    // range.
    auto row = [&](int r, QCheckBox*& box, const char* boxName, const QString& text, int maxWidth,
                   SliderWrapper*& slider, const char* sliderName, SpinBoxWrapper*& spin, const char* spinName,
                   int maximum) {
        if (boxName) {
            box = rowCheckBox(body, QString::fromLatin1(boxName), text, maxWidth);
            grid->addWidget(box, r, 0);
        }
        slider = panelform::slider(body, QString::fromLatin1(sliderName), maximum);
        spin = panelform::spinBox(body, QString::fromLatin1(spinName), maximum);
        spin->setMaximumHeight(20);
        slider->setEnabled(false);
        spin->setEnabled(false);
        panelform::pair(slider, spin);
        grid->addWidget(slider, r, 1);
        grid->addWidget(spin, r, 2);
    };
    // Binds to the QCheckBox*& parameter for rows without a box, and stays null.
    QCheckBox* none = nullptr;
    row(0, vibrancyCheckBox, "vibrancyCheckBox", tr("Color Restore"), 140, vibrancySlider, "vibrancySlider",
        vibrancySpinBox, "vibrancySpinBox", 200);
    vibrancySpinBox->setFixedSize(30, 20);
    row(1, colorVibrancyCheckBox, "colorVibrancyCheckBox", tr("Color Vibrancy"), 140, colorVibrancySlider,
        "colorVibrancySlider", colorVibrancySpinBox, "colorVibrancySpinBox", 100);
    row(2, fidelityCheckBox, "fidelityCheckBox", tr("Fidelity"), 170, fidelitySlider, "fidelitySlider",
        fidelitySpinBox, "fidelitySpinBox", 100);

    auto* fidelityFrame = new QFrame(body);
    fidelityFrame->setObjectName(QStringLiteral("fidelityFrame"));
    fidelityFrame->setFixedWidth(134);
    fidelityFrame->setMinimumHeight(20);
    fidelityFrame->setFrameShape(QFrame::NoFrame);
    auto* fidelityLayout = new QHBoxLayout(fidelityFrame);
    fidelityLayout->setObjectName(QStringLiteral("horizontalLayout_3"));
    fidelityLayout->setSpacing(0);
    fidelityLayout->setContentsMargins(0, 0, 0, 0);
    standardButton = new QRadioButton(tr("Standard"), fidelityFrame);
    standardButton->setObjectName(QStringLiteral("standardButton"));
    vividButton = new QRadioButton(tr("Vivid"), fidelityFrame);
    vividButton->setObjectName(QStringLiteral("vividButton"));
    // An explicit setEnabled(false) outlasts the enabling of the parent frame, which is why
    // enableWith later lists both buttons next to fidelityFrame.
    standardButton->setEnabled(false);
    vividButton->setEnabled(false);
    fidelityLayout->addWidget(standardButton);
    fidelityLayout->addWidget(vividButton);
    fidelityButtonGroup = new QButtonGroup(this);
    fidelityButtonGroup->setObjectName(QStringLiteral("fidelityButtonGroup"));
    fidelityButtonGroup->addButton(standardButton, 0);
    fidelityButtonGroup->addButton(vividButton, 1);
    auto* fidelityRow = new QHBoxLayout();
    fidelityRow->setObjectName(QStringLiteral("horizontalLayout_5"));
    fidelityRow->addWidget(fidelityFrame);
    grid->addLayout(fidelityRow, 3, 1, 1, 2);

    row(4, tintCorrectionCheckBox, "tintCorrectionCheckBox", tr("Tint Correction"), 140, tintCorrectionSlider,
        "tintCorrectionSlider", tintCorrectionSpinBox, "tintCorrectionSpinBox", 100);
    comboBoxTint = lookCombo(body, QStringLiteral("comboBoxTint"));
    grid->addWidget(comboBoxTint, 5, 1, 1, 2);
    tintDetectionLabel = new QLabel(tr("No tint detected."), body);
    tintDetectionLabel->setObjectName(QStringLiteral("tintDetectionLabel"));
    tintDetectionLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    tintDetectionLabel->setEnabled(false);
    grid->addWidget(tintDetectionLabel, 6, 0, 1, 3);

    skyEnhancementCheckBox = rowCheckBox(body, QStringLiteral("skyEnhancementCheckBox"), tr("Sky Enhance"), 150);
    sky_ = lookCombo(body, QStringLiteral("comboBoxSky"));
    grid->addWidget(skyEnhancementCheckBox, 7, 0);
    grid->addWidget(sky_, 7, 1, 1, 2);
    QLabel* skyLabel = strengthLabel(body, QStringLiteral("skyStrengthLabel"), tr("Strength"));
    grid->addWidget(skyLabel, 8, 0);
    // Shares row 8 with the caption placed just above: that takes column 0, this call columns 1
    // and 2. Rows 10 and 12 are built the same way.
    row(8, none, nullptr, QString(), 0, skyEnhancementSlider, "skyEnhancementSlider", skyEnhancementSpinBox,
        "skyEnhancementSpinBox", 100);

    foliageEnhancementCheckBox =
        rowCheckBox(body, QStringLiteral("foliageEnhancementCheckBox"), tr("Foliage Enhance"), 150);
    foliageGreen_ = lookCombo(body, QStringLiteral("comboBoxFoliage"));
    grid->addWidget(foliageEnhancementCheckBox, 9, 0);
    grid->addWidget(foliageGreen_, 9, 1, 1, 2);
    QLabel* greenLabel = strengthLabel(body, QStringLiteral("foliageStrengthLabel"), tr("Strength"));
    grid->addWidget(greenLabel, 10, 0);
    row(10, none, nullptr, QString(), 0, foliageEnhancementSlider, "foliageEnhancementSlider",
        foliageEnhancementSpinBox, "foliageEnhancementSpinBox", 100);
    foliageBrown_ = lookCombo(body, QStringLiteral("comboBoxFoliageBrown"));
    grid->addWidget(foliageBrown_, 11, 1, 1, 2);
    QLabel* brownLabel = strengthLabel(body, QStringLiteral("foliageStrengthLabelBrown"), tr("Strength"));
    grid->addWidget(brownLabel, 12, 0);
    row(12, none, nullptr, QString(), 0, foliageEnhancementSliderBrown, "foliageEnhancementSliderBrown",
        foliageEnhancementSpinBoxBrown, "foliageEnhancementSpinBoxBrown", 100);

    // Looks cannot be chosen before their libraries supply any.
    skyEnhancementCheckBox->setCheckable(false);
    foliageEnhancementCheckBox->setCheckable(false);

    enableWith(vibrancyCheckBox, {vibrancySlider, vibrancySpinBox});
    enableWith(colorVibrancyCheckBox, {colorVibrancySlider, colorVibrancySpinBox});
    enableWith(fidelityCheckBox, {fidelityFrame, fidelitySlider, fidelitySpinBox, standardButton, vividButton});
    enableWith(tintCorrectionCheckBox, {tintCorrectionSlider, tintCorrectionSpinBox, comboBoxTint, tintDetectionLabel});
    enableWith(skyEnhancementCheckBox, {sky_, skyEnhancementSlider, skyEnhancementSpinBox, skyLabel});
    // One box governs both foliage colours, so the green and brown lists, strengths and captions
    // switch together.
    enableWith(foliageEnhancementCheckBox,
               {foliageGreen_, foliageBrown_, foliageEnhancementSlider, foliageEnhancementSpinBox,
                foliageEnhancementSliderBrown, foliageEnhancementSpinBoxBrown, greenLabel, brownLabel});

    // Two covers are needed because the fidelity and tint rows, which are not covered, lie between
    // the vibrancy row and the look rows. A press on either cover leads to displayV3Limits.
    vibrancyCover_ = new panelform::Cover(this, body, {colorVibrancyCheckBox, colorVibrancySlider, colorVibrancySpinBox});
    looksCover_ =
        new panelform::Cover(this, body,
                             {skyEnhancementCheckBox, sky_, skyEnhancementSlider, foliageEnhancementCheckBox,
                              foliageEnhancementSliderBrown, foliageEnhancementSpinBoxBrown, brownLabel});
    connect(vibrancyCover_, &panelform::Cover::pressed, this, &GenericToolWidget::displayV3Limits);
    connect(looksCover_, &panelform::Cover::pressed, this, &GenericToolWidget::displayV3Limits);
}

// Switches both covers with the flag given to the base class. Ticks and values are not touched
// here, so fillParams still reports them.
void ColorWidget::setV3AdjustmentsDisabled(bool disabled) {
    GroupToolWidget::setV3AdjustmentsDisabled(disabled);
    vibrancyCover_->setActive(disabled);
    looksCover_->setActive(disabled);
}

void ColorWidget::helpButtonClicked() {
    openHelpPage(QStringLiteral("/assets/redirect/v3-help-colorgroup.html"));
}

// Connected to toggled, so a tick set by setParams refreshes the icon too: the blocker there
// silences the panel, not its buttons.
void ColorWidget::groupRadioButtonToggled(bool b) {
    helpButton->setIcon(panelform::helpIcon(b));
}

// Selects the item whose Qt::UserRole data equals the id as hex text. findData gives -1 on a miss,
// and setCurrentIndex(-1) clears the choice. The match is exact, so item data must have the form
// that guidToHex produces.
void ColorWidget::showLook(QComboBox* combo, const LutGuid& id) {
    // A look the list does not hold (or the null id in the sky list) shows no item, never
    // the look the list showed for the previous photo.
    const QString text = QString::fromStdString(guidToHex(id));
    combo->setCurrentIndex(combo->findData(text, Qt::UserRole, Qt::MatchExactly | Qt::MatchRecursive));
}

// Writes the shown look's id. An item without data gives the null id, and so does the "None" added
// by setFoliageLookGroups, whose data is 32 zeros.
void ColorWidget::fillLook(const QComboBox* combo, LutGuid& id) {
    // No item shown: the stored id stays until the user picks a look.
    if (combo->currentIndex() < 0) return;
    id = guidFromHex(std::string(32, '0'));
    const QVariant data = combo->currentData(Qt::UserRole);
    if (data.isValid() && !data.isNull()) id = guidFromHex(data.toString().toStdString());
}

// Copies the controls into layer 0. Switching vibrancy, fidelity or tint off keeps its stored
// numbers for the next time, because they are written while the box is ticked. The sky and foliage
// strengths are stored in either case. Null params or a missing layer end the call with nothing
// written.
void ColorWidget::fillParams(QVMRParams* params) {
    if (!params || params->layerCount() < 1) return;
    VMRParams& p = params->block(0);
    p.bGroupColor = colorRadioButton->isChecked();
    p.TCCOn = vibrancyCheckBox->isChecked();
    // The spin box shows TCC plus one, as setParams loads it: 26 on screen is stored as 25.
    if (p.TCCOn) p.TCC = vibrancySpinBox->value() - 1;
    p.DCFOn = fidelityCheckBox->isChecked();
    if (p.DCFOn) {
        if (standardButton->isChecked())
            p.DCF = 0;
        else if (vividButton->isChecked())
            p.DCF = 1;
        p.iFidelity = fidelitySpinBox->value();
    }
    p.tintOn = tintCorrectionCheckBox->isChecked();
    if (p.tintOn) {
        // 0.015 is 1.5 / 100, so 100 on screen gives a scale of 1.5 and 40 gives 0.6.
        p.tintScale = static_cast<float>(tintCorrectionSpinBox->value() * 0.015);
        const int index = comboBoxTint->currentIndex();
        // currentIndex is -1 when no item is shown. The range test keeps that out of the table and
        // stores method 1, "Default".
        p.tintMethod = (index >= 0 && index < 4) ? kTintMethodOfIndex[index] : 1;
    }
    p.bBuiltinOutLutVibrancy = colorVibrancyCheckBox->isChecked();
    if (p.bBuiltinOutLutVibrancy) p.iBuiltinOutLutVibrancy = colorVibrancySpinBox->value();
    p.bBuiltinInLutSky = skyEnhancementCheckBox->isChecked();
    if (p.bBuiltinInLutSky) fillLook(sky_, p.guidBuiltinInlutSky);
    p.iBuiltinInLutSky = skyEnhancementSlider->value();
    p.bBuiltinInLutFoliage = foliageEnhancementCheckBox->isChecked();
    if (p.bBuiltinInLutFoliage) {
        fillLook(foliageGreen_, p.guidBuiltinInlutFoliageGreen);
        fillLook(foliageBrown_, p.guidBuiltinInlutFoliageBrown);
    }
    p.iBuiltinInLutFoliageGreen = foliageEnhancementSlider->value();
    p.iBuiltinInLutFoliageBrown = foliageEnhancementSliderBrown->value();
}

// Loads layer 0 into the controls. The blocker stops the panel's changed signal, so showing a
// photo does not count as an edit, while the child controls still emit toggled and thereby enable
// or disable their rows. Null params or a missing layer leave the display as it is.
void ColorWidget::setParams(const QVMRParams* params) {
    if (!params || params->layerCount() < 1) return;
    const VMRParams& p = params->block(0);
    const QSignalBlocker blocker(this);
    colorRadioButton->setChecked(p.bGroupColor);
    vibrancyCheckBox->setChecked(p.TCCOn);
    vibrancySpinBox->setValue(p.TCC + 1);
    vibrancySlider->setValue(p.TCC + 1);
    fidelityCheckBox->setChecked(p.DCFOn);
    // A DCF other than 0 or 1 leaves the two buttons as they were.
    if (p.DCF == 0)
        standardButton->setChecked(true);
    else if (p.DCF == 1)
        vividButton->setChecked(true);
    fidelitySpinBox->setValue(p.iFidelity);
    fidelitySlider->setValue(p.iFidelity);
    // showDetection may have left the box non-checkable, and setChecked does nothing on such a
    // box, so a stored tint correction would not show as on.
    tintCorrectionCheckBox->setCheckable(true);
    tintCorrectionCheckBox->setChecked(p.tintOn);
    // Nearest, not truncated: 0.525 is 34.99... in single precision and must show 35.
    const int tint = static_cast<int>(std::lround(static_cast<double>(p.tintScale * 100.0f) / 1.5));
    tintCorrectionSpinBox->setValue(tint);
    tintCorrectionSlider->setValue(tint);
    comboBoxTint->setCurrentIndex(tintIndexOfMethod(p.tintMethod));
    colorVibrancyCheckBox->setChecked(p.bBuiltinOutLutVibrancy);
    colorVibrancySpinBox->setValue(p.iBuiltinOutLutVibrancy);
    colorVibrancySlider->setValue(p.iBuiltinOutLutVibrancy);
    skyEnhancementCheckBox->setChecked(p.bBuiltinInLutSky);
    skyEnhancementSpinBox->setValue(p.iBuiltinInLutSky);
    skyEnhancementSlider->setValue(p.iBuiltinInLutSky);
    // Follows the tick, so the stored id has the last word on the item shown, even if ticking the
    // box picked one.
    showLook(sky_, p.guidBuiltinInlutSky);
    foliageEnhancementCheckBox->setChecked(p.bBuiltinInLutFoliage);
    foliageEnhancementSpinBox->setValue(p.iBuiltinInLutFoliageGreen);
    foliageEnhancementSlider->setValue(p.iBuiltinInLutFoliageGreen);
    showLook(foliageGreen_, p.guidBuiltinInlutFoliageGreen);
    foliageEnhancementSpinBoxBrown->setValue(p.iBuiltinInLutFoliageBrown);
    foliageEnhancementSliderBrown->setValue(p.iBuiltinInLutFoliageBrown);
    showLook(foliageBrown_, p.guidBuiltinInlutFoliageBrown);
}

// Updates the tint message and decides whether tint correction can be ticked. It belongs after
// setParams, whose tick the decision reads. A null detector keeps the previous message and state.
void ColorWidget::showDetection(const QVMRParams*, const VMRDetector* detector) {
    if (!detector) return;
    const QSignalBlocker blocker(this);
    tintDetectionLabel->setText(detector->abnormalTint ? tr("Tint has been detected") : tr("No tint detected."));
    // Making a checked box non-checkable would clear it without a toggled signal, and
    // the next colour edit would switch the stored tint correction off behind the
    // user's back: a box that is on stays checkable.
    const bool checkable =
        comboBoxTint->isVisible() || detector->abnormalTint || tintCorrectionCheckBox->isChecked();
    tintCorrectionCheckBox->setCheckable(checkable);
}

// The result of filling the list decides whether the sky box can be ticked, so a refill can also
// take that away again.
void ColorWidget::setSkyLookGroups(const QList<LookGroup*>& groups) {
    skyEnhancementCheckBox->setCheckable(fillLookComboBox(groups, sky_, false));
}

// Fills both colours, then decides once for the box they share: success with either list is
// enough. The "None" items added here do not count towards the two flags, so on their own they
// leave the box non-checkable.
void ColorWidget::setFoliageLookGroups(const QList<LookGroup*>& green, const QList<LookGroup*>& brown) {
    const bool brownAdded = fillLookComboBox(brown, foliageBrown_, true);
    const bool greenAdded = fillLookComboBox(green, foliageGreen_, true);
    // An absent library still offers its "None", so the other colour can be used alone.
    for (QComboBox* combo : {foliageBrown_, foliageGreen_})
        if (combo->count() == 0) combo->addItem(tr("None"), QString(32, QLatin1Char('0')));
    foliageEnhancementCheckBox->setCheckable(brownAdded || greenAdded);
}
