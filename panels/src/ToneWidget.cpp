/*
 * Shows and edits the tone settings: exposure with its level, Face Aware and Black Point, then
 * depth, skin and depth bias, and light diffusion. setParams puts block 0 of the parameters on the
 * controls, fillParams reads them back, and showDetection lays a reported strength over the
 * exposure amount. Pressing the exposure slider or finishing a real edit in its box clears the
 * level. Three pieces of state connect these paths: levelClicked marks a level click until a fill
 * with exposure on, exposureShown separates edits from mere focus loss, and detectedStrength
 * carries a reported amount into later setParams calls.
 */
#include "panels/ToneWidget.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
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

QCheckBox* featureCheckBox(QWidget* parent, const QString& name, const QString& text) {
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(name);
    // A click on the box leaves the keyboard focus where it is, for example in a spin box.
    box->setFocusPolicy(Qt::NoFocus);
    return box;
}

// Puts the buttons side by side in a frame that takes ownership of them. The frame starts
// disabled, and since a disabled parent disables its children, buildForm only has to enable the
// frame to free all its buttons.
QFrame* choiceFrame(QWidget* parent, const QString& name, const QList<QRadioButton*>& buttons) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setMinimumWidth(134);
    frame->setMaximumWidth(164);
    auto* layout = new QHBoxLayout(frame);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QRadioButton* b : buttons) {
        b->setParent(frame);
        layout->addWidget(b);
    }
    frame->setEnabled(false);
    return frame;
}

// The button has no parent yet; choiceFrame gives it one, so each button made here has to be
// handed to a frame to be owned.
QRadioButton* radio(const QString& name, const QString& text) {
    auto* b = new QRadioButton(text);
    b->setObjectName(name);
    return b;
}

// Ids follow the order of the list, so Low, Med and High get 0, 1 and 2. The panel does not read
// these ids: fillParams asks the buttons themselves. The group belongs to `owner` and does not own
// its buttons.
QButtonGroup* exclusiveGroup(QObject* owner, const QString& name, const QList<QRadioButton*>& buttons) {
    auto* group = new QButtonGroup(owner);
    group->setObjectName(name);
    int id = 0;
    for (QRadioButton* b : buttons) group->addButton(b, id++);
    group->setExclusive(true);
    return group;
}

// Checks `button` in its exclusive group, or clears the group when there is none, so
// a value no button stands for is not replaced by the previous photo's choice.
void checkOnly(QButtonGroup* group, QAbstractButton* button) {
    if (button) {
        button->setChecked(true);
        return;
    }
    // Qt refuses to uncheck the checked button of an exclusive group, so the rule is lifted for
    // the loop and restored afterwards.
    group->setExclusive(false);
    for (QAbstractButton* b : group->buttons()) b->setChecked(false);
    group->setExclusive(true);
}

}  // namespace

ToneWidget::ToneWidget(QWidget* parent) : GroupToolWidget(parent) {
    vmInitPanelResources();
    buildForm();
    setFixedWidth(305);
    WheelEventFilter::protectChildren(this);
    setGroupButton(toneRadioButton);

    // Black Point and Face Aware are listed with the exposure controls because they belong to that
    // feature and follow its check box.
    installAutoEnableFilter({exposureCheckBox, exposureToneSlider, exposureSpinBox, lowButton, medButton, highButton,
                             blackPointSlider, blackPointSpin, FAEOff, FAEOn});
    installAutoEnableFilter({depthCheckBox, depthSlider, depthSpinBox, highContrastButton, highDefButton});
    installAutoEnableFilter({skinDepthBiasCheckBox, skinDepthBiasSlider, skinDepthSpinBox, normalButton, brightButton});
    installAutoEnableFilter({lightDiffusionCheckBox, lightDiffusionSpin, lightDiffusionSlider});

    showAction_ = new QAction(tr("Show Tone"), this);
    showAction_->setObjectName(QStringLiteral("showToneAction"));
    showAction_->setShortcut(QKeySequence(Qt::Key_T));
    showAction_->setCheckable(true);
    showAction_->setShortcutContext(Qt::WindowShortcut);
    bindShowAction(QStringLiteral("ShowToneTool"), showAction_, showButton, false);

    // `clicked` comes from a user's click and not from setChecked, so showing parameters never
    // sets the flag. Qt sends a button's own `clicked` before its group's idClicked, so the flag
    // is already up when the changed signal below leads to a fill.
    for (QRadioButton* level : {lowButton, medButton, highButton})
        connect(level, &QAbstractButton::clicked, this, [this](bool checked) { levelClicked = checked; });
    // Taking hold of the slider means choosing an amount by hand, which replaces the level.
    connect(exposureToneSlider, &QAbstractSlider::sliderPressed, this, &ToneWidget::doDisableBASS);
    connect(exposureSpinBox, &QAbstractSpinBox::editingFinished, this, &ToneWidget::exposureEditFinished);
    // A change while the box has no focus is the slider's (whose press cleared the level
    // already), not an edit in the box.
    connect(exposureSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), this, [this](int value) {
        // While the box has the focus, exposureShown keeps the old amount on purpose, so that
        // exposureEditFinished can still see the difference.
        if (!exposureSpinBox->hasFocus()) exposureShown = value;
    });
    connect(toneRadioButton, &QAbstractButton::toggled, this, &ToneWidget::groupRadioButtonToggled);

    // Slider steps are queued, so a press that also clears the level has been handled
    // before the window fills the parameters.
    panelform::forwardChanges(
        this, [this](bool moving) { emit changed(moving); },
        {toneRadioButton, exposureCheckBox, depthCheckBox, skinDepthBiasCheckBox, lightDiffusionCheckBox}, {},
        {exposureToneSlider, blackPointSlider, depthSlider, skinDepthBiasSlider, lightDiffusionSlider},
        {exposureSpinBox, blackPointSpin, depthSpinBox, skinDepthSpinBox, lightDiffusionSpin});
    // idClicked, like clicked, is not sent by setChecked, so moving the buttons from code reports
    // no change here.
    for (QButtonGroup* group : {exposureButtonGroup, FAEButtonGroup, depthButtonGroup, skinDepthButtonGroup})
        connect(group, &QButtonGroup::idClicked, this, [this] { emit changed(false); });

    const VMRParams& d = defaultParams();
    exposureToneSlider->setDefaultValue(d.strength);
    // The contrast is stored as a fraction while the slider runs in hundredths, so a contrast of
    // 0.35 would give a default of 35.
    depthSlider->setDefaultValue(static_cast<double>(d.contrast) * 100.0);
    skinDepthBiasSlider->setDefaultValue(d.skinDepth);
    blackPointSlider->setDefaultValue(d.iBlackEnhance);
    lightDiffusionSlider->setDefaultValue(d.iLightDiffusion);

    connect(helpButton, &QAbstractButton::clicked, this, &ToneWidget::helpButtonClicked);
}

ToneWidget::~ToneWidget() {
    // A focused spin box finishes its edit when the base class deletes it, by then no longer
    // inside a ToneWidget.
    disconnect(exposureSpinBox, &QAbstractSpinBox::editingFinished, this, &ToneWidget::exposureEditFinished);
}

void ToneWidget::exposureEditFinished() {
    // Also sent on a plain loss of focus, and the focus outlives a change of photo: only
    // an amount other than the one the panel showed is the user's.
    if (exposureSpinBox->value() == exposureShown) return;
    // Remembering the new amount makes a repeated signal harmless. If the panel showed 60 and the
    // user types 75, the first call stores 75 and clears the level; leaving the box later finds 75
    // equal to 75 and returns above, so a level picked in between survives.
    exposureShown = exposureSpinBox->value();
    doDisableBASS();
}

void ToneWidget::buildForm() {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("ToneWidget"));
    resize(320, 288);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setFocusPolicy(Qt::StrongFocus);

    panelform::Header h = panelform::buildHeader(this, QStringLiteral("verticalLayout_2"),
                                                 QStringLiteral("toneRadioButton"), tr("TONE"));
    toneRadioButton = h.groupButton;
    helpButton = h.helpButton;
    showButton = h.showButton;
    QFrame* body = h.body;

    auto* grid = new QGridLayout(body);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(0);
    grid->setContentsMargins(8, 12, 8, 14);

    exposureCheckBox = featureCheckBox(body, QStringLiteral("exposureCheckBox"), tr("Exposure"));
    exposureToneSlider = panelform::slider(body, QStringLiteral("exposureToneSlider"), 150);
    exposureSpinBox = panelform::spinBox(body, QStringLiteral("exposureSpinBox"), 150);
    exposureSpinBox->setFixedWidth(30);
    exposureSpinBox->setGroupSeparatorShown(false);
    exposureToneSlider->setEnabled(false);
    exposureSpinBox->setEnabled(false);
    grid->addWidget(exposureCheckBox, 0, 0);
    grid->addWidget(exposureToneSlider, 0, 1);
    grid->addWidget(exposureSpinBox, 0, 2);

    lowButton = radio(QStringLiteral("lowButton"), tr("Low"));
    medButton = radio(QStringLiteral("medButton"), tr("Med"));
    highButton = radio(QStringLiteral("highButton"), tr("High"));
    for (QRadioButton* b : {lowButton, medButton, highButton}) b->setAutoExclusive(false);
    QFrame* exposureGroup = choiceFrame(body, QStringLiteral("exposureGroup"), {lowButton, medButton, highButton});
    grid->addWidget(exposureGroup, 1, 1, 1, 2);

    auto* faeLabel = new QLabel(tr("Face Aware"), body);
    faeLabel->setObjectName(QStringLiteral("FAELabel"));
    faeLabel->setStyleSheet(QStringLiteral("margin-left:16px"));
    FAEOn = radio(QStringLiteral("FAEOn"), tr("On"));
    FAEOff = radio(QStringLiteral("FAEOff"), tr("Off"));
    QFrame* faeGroup = choiceFrame(body, QStringLiteral("faeGroup"), {FAEOn, FAEOff});
    // Lifts the 134 to 164 pixel limits that choiceFrame set, so this frame can take the full
    // width of its two columns.
    faeGroup->setMinimumWidth(0);
    faeGroup->setMaximumWidth(QWIDGETSIZE_MAX);
    grid->addWidget(faeLabel, 2, 0);
    grid->addWidget(faeGroup, 2, 1, 1, 2);

    auto* blackPointLabel = new QLabel(tr("Black Point"), body);
    blackPointLabel->setObjectName(QStringLiteral("blackPointLabel"));
    blackPointLabel->setStyleSheet(QStringLiteral("margin-left:16px"));
    blackPointSlider = panelform::slider(body, QStringLiteral("blackPointSlider"), 25);
    blackPointSlider->setValue(12);
    blackPointSpin = panelform::spinBox(body, QStringLiteral("blackPointSpin"), 25);
    blackPointSpin->setAccelerated(false);
    grid->addWidget(blackPointLabel, 3, 0);
    grid->addWidget(blackPointSlider, 3, 1);
    grid->addWidget(blackPointSpin, 3, 2);

    depthCheckBox = featureCheckBox(body, QStringLiteral("depthCheckBox"), tr("Depth"));
    depthSlider = panelform::slider(body, QStringLiteral("depthSlider"), 100);
    depthSpinBox = panelform::spinBox(body, QStringLiteral("depthSpinBox"), 100);
    depthSlider->setEnabled(false);
    depthSpinBox->setEnabled(false);
    grid->addWidget(depthCheckBox, 4, 0);
    grid->addWidget(depthSlider, 4, 1);
    grid->addWidget(depthSpinBox, 4, 2);
    highContrastButton = radio(QStringLiteral("highContrastButton"), tr("High Contr"));
    highDefButton = radio(QStringLiteral("highDefButton"), tr("High Def"));
    QFrame* depthGroup = choiceFrame(body, QStringLiteral("depthGroup"), {highContrastButton, highDefButton});
    grid->addWidget(depthGroup, 5, 1, 1, 2);

    // The doubled ampersand shows as a single one; a lone ampersand would mark a keyboard shortcut
    // in the label.
    skinDepthBiasCheckBox = featureCheckBox(body, QStringLiteral("skinDepthBiasCheckBox"), tr("Skin && Depth Bias"));
    skinDepthBiasSlider = panelform::slider(body, QStringLiteral("skinDepthBiasSlider"), 100);
    skinDepthSpinBox = panelform::spinBox(body, QStringLiteral("skinDepthSpinBox"), 100);
    skinDepthBiasSlider->setEnabled(false);
    skinDepthSpinBox->setEnabled(false);
    grid->addWidget(skinDepthBiasCheckBox, 6, 0);
    grid->addWidget(skinDepthBiasSlider, 6, 1);
    grid->addWidget(skinDepthSpinBox, 6, 2);
    normalButton = radio(QStringLiteral("normalButton"), tr("Normal"));
    brightButton = radio(QStringLiteral("brightButton"), tr("Bright"));
    QFrame* skinDepthGroup = choiceFrame(body, QStringLiteral("skinDepthGroup"), {normalButton, brightButton});
    grid->addWidget(skinDepthGroup, 7, 1, 1, 2);

    lightDiffusionCheckBox = new QCheckBox(tr("Light Diffusion"), body);
    lightDiffusionCheckBox->setObjectName(QStringLiteral("lightDiffusionCheckBox"));
    lightDiffusionSlider = panelform::slider(body, QStringLiteral("lightDiffusionSlider"), 100);
    lightDiffusionSpin = panelform::spinBox(body, QStringLiteral("lightDiffusionSpin"), 100);
    lightDiffusionSpin->setAccelerated(false);
    lightDiffusionSlider->setEnabled(false);
    lightDiffusionSpin->setEnabled(false);
    grid->addWidget(lightDiffusionCheckBox, 8, 0);
    grid->addWidget(lightDiffusionSlider, 8, 1);
    grid->addWidget(lightDiffusionSpin, 8, 2);

    // The groups come after the frames because the buttons must exist first. They hold the panel
    // as parent, apart from the frames that own the buttons.
    exposureButtonGroup = exclusiveGroup(this, QStringLiteral("exposureButtonGroup"), {lowButton, medButton, highButton});
    FAEButtonGroup = exclusiveGroup(this, QStringLiteral("FAEButtonGroup"), {FAEOn, FAEOff});
    depthButtonGroup = exclusiveGroup(this, QStringLiteral("depthButtonGroup"), {highContrastButton, highDefButton});
    skinDepthButtonGroup = exclusiveGroup(this, QStringLiteral("skinDepthButtonGroup"), {normalButton, brightButton});

    // One check box governs three grid rows: the exposure amount with its levels, Face Aware and
    // Black Point. For the buttons it is enough to enable their frames.
    for (QWidget* w : std::initializer_list<QWidget*>{exposureToneSlider, exposureSpinBox, exposureGroup, faeLabel,
                                                      faeGroup, blackPointLabel, blackPointSlider, blackPointSpin})
        connect(exposureCheckBox, &QAbstractButton::toggled, w, &QWidget::setEnabled);
    for (QWidget* w : std::initializer_list<QWidget*>{depthSlider, depthSpinBox, depthGroup})
        connect(depthCheckBox, &QAbstractButton::toggled, w, &QWidget::setEnabled);
    for (QWidget* w : std::initializer_list<QWidget*>{skinDepthBiasSlider, skinDepthSpinBox, skinDepthGroup})
        connect(skinDepthBiasCheckBox, &QAbstractButton::toggled, w, &QWidget::setEnabled);
    for (QWidget* w : std::initializer_list<QWidget*>{lightDiffusionSlider, lightDiffusionSpin})
        connect(lightDiffusionCheckBox, &QAbstractButton::toggled, w, &QWidget::setEnabled);

    panelform::pair(exposureToneSlider, exposureSpinBox);
    panelform::pair(blackPointSlider, blackPointSpin);
    panelform::pair(depthSlider, depthSpinBox);
    panelform::pair(skinDepthBiasSlider, skinDepthSpinBox);
    panelform::pair(lightDiffusionSlider, lightDiffusionSpin);
}

// Clears the exposure level and both Face Aware buttons. With none of them checked, the next
// fillParams stores bFAE as false and, if exposure is on, ASSOn as false too. Exclusivity is off
// during the loop because the checked button could not be unchecked otherwise, and setChecked
// sends no click, so this does not report a change by itself.
void ToneWidget::doDisableBASS() {
    exposureButtonGroup->setExclusive(false);
    FAEButtonGroup->setExclusive(false);
    for (QRadioButton* b : {lowButton, medButton, highButton, FAEOff, FAEOn})
        if (b->isChecked()) b->setChecked(false);
    exposureButtonGroup->setExclusive(true);
    FAEButtonGroup->setExclusive(true);
}

void ToneWidget::helpButtonClicked() {
    openHelpPage(QStringLiteral("/assets/redirect/v3-help-tonegroup.html"));
}

void ToneWidget::groupRadioButtonToggled(bool b) {
    helpButton->setIcon(panelform::helpIcon(b));
}

// Writes block 0 from the controls, doing nothing for a null pointer or zero layers. Values of a
// feature that is off mostly stay as stored, so switching it on again finds them; the exceptions
// are the last lines and bFAE, which are written in either case.
void ToneWidget::fillParams(QVMRParams* params) {
    if (!params || params->layerCount() < 1) return;
    VMRParams& p = params->block(0);
    p.bGroupTone = toneRadioButton->isChecked();
    p.exposureOn = exposureCheckBox->isChecked();
    if (p.exposureOn) {
        p.strength = exposureSpinBox->value();
        // The checked level sets `aggressive` to 0, 1 or 2, but `governor` changes only after a
        // real click. Clicking Med stores 1 and 100; a later edit of the depth fills 1 again and
        // leaves whatever governor the parameters hold by then.
        if (highButton->isChecked()) {
            p.aggressive = 2;
            p.ASSOn = true;
            if (levelClicked) p.governor = 150;
        } else if (medButton->isChecked()) {
            p.aggressive = 1;
            p.ASSOn = true;
            if (levelClicked) p.governor = 100;
        } else if (lowButton->isChecked()) {
            p.aggressive = 0;
            p.ASSOn = true;
            if (levelClicked) p.governor = 50;
        } else {
            // `aggressive` and `governor` keep their stored values here; only the switch goes off.
            p.ASSOn = false;
        }
        // Uses up the click, so that the next fill, caused by some other control, does not reset
        // the governor.
        levelClicked = false;
    }
    p.bFAE = FAEOn->isChecked();
    p.contrastOn = depthCheckBox->isChecked();
    if (p.contrastOn) {
        // The box counts in hundredths, so 35 is stored as 0.35.
        p.contrast = static_cast<float>(depthSpinBox->value() / 100.0);
        // With neither button checked, the stored mode stays. That matters when setParams has
        // shown a mode no button stands for: checkOnly clears the pair, and a fill must not invent
        // a choice.
        if (highContrastButton->isChecked())
            p.contrastMode = 0;
        else if (highDefButton->isChecked())
            p.contrastMode = 1;
    }
    p.skinDepthOn = skinDepthBiasCheckBox->isChecked();
    if (p.skinDepthOn) {
        p.skinDepth = skinDepthSpinBox->value();
        // The two buttons stand for the values 2 and 3. As with the contrast mode, a stored value
        // outside them is kept until the user picks one.
        if (normalButton->isChecked())
            p.skinDepthBias = 2;
        else if (brightButton->isChecked())
            p.skinDepthBias = 3;
    }
    p.lightDiffusionOn = lightDiffusionCheckBox->isChecked();
    // Written even with light diffusion off, unlike the depth amount, so the box's number always
    // goes into the parameters. The same holds for Black Point below when exposure is off.
    p.iLightDiffusion = lightDiffusionSpin->value();
    p.iBlackEnhance = blackPointSpin->value();
}

// Puts block 0 on the controls; a null pointer or zero layers leaves the display as it is.
void ToneWidget::setParams(const QVMRParams* params) {
    if (!params || params->layerCount() < 1) return;
    const VMRParams& p = params->block(0);
    // Only the panel's own signals are blocked. The child widgets still send theirs, and the
    // toggled connections need them to enable the right controls.
    const QSignalBlocker blocker(this);

    toneRadioButton->setChecked(p.bGroupTone);
    exposureCheckBox->setChecked(p.exposureOn);
    // With a level active, a reported strength takes precedence over the stored one. If the stored
    // strength is 80 and the last report was 62, the panel shows 62 while ASSOn is set and 80 once
    // it is not.
    const int shown = (p.ASSOn && detectedStrengthValid) ? detectedStrength : p.strength;
    exposureSpinBox->setValue(shown);
    exposureToneSlider->setValue(shown);
    // Set here because the valueChanged handler skips a box that has the focus; without this,
    // leaving the box after a change of photo would count as an edit and clear the level. Reading
    // it back from the box gives the value it accepted, since a spin box limits what it is given
    // to its range.
    exposureShown = exposureSpinBox->value();
    FAEOn->setChecked(p.bFAE);
    FAEOff->setChecked(!p.bFAE);
    if (p.ASSOn) {
        if (p.aggressive == 0)
            lowButton->setChecked(true);
        else if (p.aggressive == 1)
            medButton->setChecked(true);
        else if (p.aggressive == 2)
            highButton->setChecked(true);
    } else {
        doDisableBASS();
    }
    depthCheckBox->setChecked(p.contrastOn);
    // Rounding matters: 0.35 in single precision is slightly below 0.35, so the product is just
    // under 35 and a plain cast would show 34.
    const int depth = static_cast<int>(std::lround(static_cast<double>(p.contrast) * 100.0));
    depthSpinBox->setValue(depth);
    depthSlider->setValue(depth);
    // Modes 0 and 1 check a button and any other value clears both, which fillParams then leaves
    // as stored.
    checkOnly(depthButtonGroup, p.contrastMode == 0   ? highContrastButton
                                : p.contrastMode == 1 ? highDefButton
                                                      : nullptr);
    skinDepthBiasCheckBox->setChecked(p.skinDepthOn);
    skinDepthSpinBox->setValue(p.skinDepth);
    skinDepthBiasSlider->setValue(p.skinDepth);
    // A bias of 0, for instance, shows no button, and since fillParams writes only for a checked
    // one, it comes back as 0.
    checkOnly(skinDepthButtonGroup, p.skinDepthBias == 2   ? normalButton
                                    : p.skinDepthBias == 3 ? brightButton
                                                           : nullptr);
    blackPointSpin->setValue(p.iBlackEnhance);
    blackPointSlider->setValue(p.iBlackEnhance);
    lightDiffusionCheckBox->setChecked(p.lightDiffusionOn);
    lightDiffusionSpin->setValue(p.iLightDiffusion);
    lightDiffusionSlider->setValue(p.iLightDiffusion);
}

// Shows the strength a detector reported and keeps it for later setParams calls, but only if the
// parameters have ASSOn set and the detector has a strength to report.
void ToneWidget::showDetection(const QVMRParams* params, const VMRDetector* detector) {
    const QSignalBlocker blocker(this);
    if (params && params->layerCount() >= 1 && params->block(0).ASSOn && detector && detector->strengthReported) {
        exposureToneSlider->setValue(detector->reportedStrength);
        exposureSpinBox->setValue(detector->reportedStrength);
        // Marks the reported amount as the panel's own, so a box that has the focus does not take
        // it for the user's edit when the focus leaves.
        exposureShown = exposureSpinBox->value();
        detectedStrength = detector->reportedStrength;
        detectedStrengthValid = true;
    } else {
        // The controls are left as they are; the next setParams goes back to the stored strength.
        detectedStrengthValid = false;
    }
}
