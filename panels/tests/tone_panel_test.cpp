/*
 * Drives a ToneWidget the way its window does, by loading a parameter block, clicking, dragging or
 * typing on its controls, and then filling a block back from it to see what the panel wrote. The
 * fixture's tests find controls by object name and fill through fillFrom, while the exposure box
 * test builds its own window with a second focusable widget, because it depends on where the focus
 * goes. Parameters go in through setParams, user changes are announced by changed(bool), and the
 * flag says whether a drag is still moving. Some reports wait for the event loop, so events are
 * processed before such results are read.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QButtonGroup>
#include <QFrame>
#include <QPushButton>
#include <QCheckBox>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QSignalSpy>
#include <QtTest/QTest>
#include <memory>

#include "GuiTestSupport.h"
#include "controls/SliderWrapper.h"
#include "controls/SpinBoxWrappers.h"
#include "panel_test_support.h"
#include "panels/ToneWidget.h"
#include "vmplat/core/PlatformImage.h"

using paneltest::blockWith;
using paneltest::child;

namespace {

// The fields the round trip compares. A tone field missing from this list could be lost by the
// panel without the round-trip test noticing.
const std::vector<paneltest::Field> kToneFields = {
    VM_FIELD(bGroupTone),   VM_FIELD(exposureOn),    VM_FIELD(strength),         VM_FIELD(ASSOn),
    VM_FIELD(aggressive),   VM_FIELD(governor),      VM_FIELD(bFAE),             VM_FIELD(iBlackEnhance),
    VM_FIELD(contrastOn),   VM_FIELD(contrast),      VM_FIELD(contrastMode),     VM_FIELD(skinDepthOn),
    VM_FIELD(skinDepth),    VM_FIELD(skinDepthBias), VM_FIELD(lightDiffusionOn), VM_FIELD(iLightDiffusion),
};

// The tone panel starts from the default block, as the window shows it.
class ToneWidgetTest : public paneltest::PanelTest<ToneWidget> {
protected:
    // The base SetUp comes first because the panel is used right after it. The block d lives only
    // until SetUp returns, so every test that fills or reloads the panel brings parameters of its
    // own.
    void SetUp() override {
        PanelTest::SetUp();
        QVMRParams d = QVMRParams::fromBlock(defaultParams());
        panel->setParams(&d);
    }
};

struct ToneCase {
    const char* label;
    std::function<void(VMRParams&)> edit;
};

TEST_F(ToneWidgetTest, RoundTripReproducesEveryToneFieldAndEmitsNothing) {
    // Several cases hold values the controls have no exact place for, such as governor 77, skin
    // depth bias 0 and 1, or contrast mode 5. They must come back unchanged, so the panel may not
    // normalise a stored value just because it was shown. The cases with a switch off check that
    // the values behind the switch survive as well.
    const ToneCase cases[] = {
        {"defaults", [](VMRParams&) {}},
        {"group off", [](VMRParams& p) { p.bGroupTone = false; }},
        {"strength 0", [](VMRParams& p) { p.strength = 0; }},
        {"strength 150", [](VMRParams& p) { p.strength = 150; }},
        {"manual strength, no face awareness",
         [](VMRParams& p) { p.ASSOn = false; p.bFAE = false; p.strength = 37; }},
        {"Med", [](VMRParams& p) { p.aggressive = 1; p.governor = 100; }},
        {"High with a foreign governor", [](VMRParams& p) { p.aggressive = 2; p.governor = 77; }},
        {"face aware off", [](VMRParams& p) { p.bFAE = false; }},
        {"exposure off keeps its values",
         [](VMRParams& p) { p.exposureOn = false; p.strength = 3; p.aggressive = 2; p.governor = 150; }},
        {"black point 0", [](VMRParams& p) { p.iBlackEnhance = 0; }},
        {"black point 25", [](VMRParams& p) { p.iBlackEnhance = 25; }},
        {"depth 0", [](VMRParams& p) { p.contrast = 0.0f; }},
        {"depth 1", [](VMRParams& p) { p.contrast = 1.0f; }},
        {"depth 0.29", [](VMRParams& p) { p.contrast = 0.29f; }},
        {"depth 0.57", [](VMRParams& p) { p.contrast = 0.57f; }},
        {"High Def", [](VMRParams& p) { p.contrastMode = 1; }},
        {"depth off keeps mode and amount",
         [](VMRParams& p) { p.contrastOn = false; p.contrast = 0.83f; p.contrastMode = 1; }},
        {"skin depth on, bright, 0",
         [](VMRParams& p) { p.skinDepthOn = true; p.skinDepthBias = 3; p.skinDepth = 0; }},
        {"skin depth on, normal, 100",
         [](VMRParams& p) { p.skinDepthOn = true; p.skinDepthBias = 2; p.skinDepth = 100; }},
        {"bias 0 from a preset", [](VMRParams& p) { p.skinDepthOn = true; p.skinDepthBias = 0; }},
        {"bias 1 from a preset", [](VMRParams& p) { p.skinDepthOn = true; p.skinDepthBias = 1; }},
        {"depth mode 5 from a preset", [](VMRParams& p) { p.contrastMode = 5; }},
        {"light diffusion on 0", [](VMRParams& p) { p.lightDiffusionOn = true; p.iLightDiffusion = 0; }},
        {"light diffusion off 100", [](VMRParams& p) { p.lightDiffusionOn = false; p.iLightDiffusion = 100; }},
    };
    // One panel takes all the cases in turn, so anything it remembers from one block and lets into
    // the next shows up as a mismatch under the later label.
    for (const ToneCase& c : cases) paneltest::expectRoundTrip(panel.get(), blockWith(c.edit), kToneFields, c.label);
}

// No test step comes between SetUp and these checks, so they describe the panel exactly as the
// default block leaves it. Depth is stored as a fraction and shown in hundredths, which makes a
// shown 50 a stored 0.5.
TEST_F(ToneWidgetTest, DefaultsShowTheDocumentedControls) {
    EXPECT_EQ(panel->width(), 305);
    EXPECT_TRUE(get<QRadioButton>("toneRadioButton")->isChecked());
    EXPECT_TRUE(get<QCheckBox>("exposureCheckBox")->isChecked());
    EXPECT_EQ(get<SpinBoxWrapper>("exposureSpinBox")->value(), 100);
    EXPECT_EQ(get<SliderWrapper>("exposureToneSlider")->value(), 100);
    EXPECT_TRUE(get<QRadioButton>("lowButton")->isChecked());
    EXPECT_TRUE(get<QRadioButton>("FAEOn")->isChecked());
    EXPECT_EQ(get<SpinBoxWrapper>("blackPointSpin")->value(), 12);
    EXPECT_TRUE(get<QCheckBox>("depthCheckBox")->isChecked());
    EXPECT_EQ(get<SpinBoxWrapper>("depthSpinBox")->value(), 50);
    EXPECT_TRUE(get<QRadioButton>("highContrastButton")->isChecked());
    EXPECT_FALSE(get<QCheckBox>("skinDepthBiasCheckBox")->isChecked());
    EXPECT_EQ(get<SpinBoxWrapper>("skinDepthSpinBox")->value(), 100);
    EXPECT_TRUE(get<QRadioButton>("normalButton")->isChecked());
    EXPECT_FALSE(get<QCheckBox>("lightDiffusionCheckBox")->isChecked());
    EXPECT_EQ(get<SpinBoxWrapper>("lightDiffusionSpin")->value(), 50);
    // The slider is greyed because its check box is off, although the spin box beside it still
    // shows the stored 100.
    EXPECT_FALSE(get<SliderWrapper>("skinDepthBiasSlider")->isEnabled());
}

TEST_F(ToneWidgetTest, ContrastShowsRoundedHundredthsAndFillsThemBack) {
    // The float nearest 0.29 lies slightly below it, so its exact product with 100 is just under
    // 29. Cutting off the fraction would show 28, and only rounding gives 29.
    QVMRParams p = blockWith([](VMRParams& b) { b.contrast = 0.29f; });
    panel->setParams(&p);
    EXPECT_EQ(get<SpinBoxWrapper>("depthSpinBox")->value(), 29);
    EXPECT_EQ(get<SliderWrapper>("depthSlider")->value(), 29);
    // The comparison allows a few units in the last place, since dividing 29 back into a fraction
    // need not give the identical float.
    EXPECT_FLOAT_EQ(fillFrom(p).block(0).contrast, 0.29f);
}

TEST_F(ToneWidgetTest, LevelClickWritesGovernorOnceAndReportsAtOnce) {
    // The stored governor differs from the 100 a click on Med writes, so the two fills below can
    // be told apart.
    QVMRParams p = blockWith([](VMRParams& b) { b.governor = 77; });
    panel->setParams(&p);
    QSignalSpy spy(panel.get(), SIGNAL(changed(bool)));
    auto* med = get<QRadioButton>("medButton");
    // A radio button reacts only over its indicator and text, and the widget may be wider than
    // both. A point near the left edge, at half height, lands on the indicator.
    QTest::mouseClick(med, Qt::LeftButton, {}, QPoint(5, med->height() / 2));
    // No events are processed before this check, so the report has to be sent from within the
    // click itself. The count is asserted because the next line reads the first entry.
    ASSERT_EQ(spy.count(), 1);
    EXPECT_FALSE(spy.at(0).at(0).toBool());
    // The first fill after the click carries the level's governor and uses it up. The block p
    // itself keeps 77, which is what the second fill returns.
    QVMRParams first = fillFrom(p);
    EXPECT_EQ(first.block(0).aggressive, 1);
    EXPECT_TRUE(first.block(0).ASSOn);
    EXPECT_EQ(first.block(0).governor, 100);

    // A later fill without a level click leaves the governor to the stored value.
    EXPECT_EQ(fillFrom(p).block(0).governor, 77);
}

TEST_F(ToneWidgetTest, HandlePressClearsLevelAndFaceAwareButAGroovePageStepDoesNot) {
    auto* slider = get<SliderWrapper>("exposureToneSlider");
    QVMRParams p = QVMRParams::fromBlock(defaultParams());

    // A page step on the groove keeps the level.
    guitest::mouseClick(slider, guitest::sliderGroovePoint(slider, 0.05));
    // Reports from the slider are delivered by the event loop, so it runs once before the level is
    // read and before the second half starts.
    QCoreApplication::processEvents();
    EXPECT_TRUE(get<QRadioButton>("lowButton")->isChecked());
    EXPECT_TRUE(fillFrom(p).block(0).ASSOn);

    // Loading the defaults again undoes the page step, and the spy is created only afterwards, so
    // it counts nothing but the handle drag.
    panel->setParams(&p);
    QSignalSpy spy(panel.get(), SIGNAL(changed(bool)));
    const QPoint handle = guitest::sliderHandleCentre(slider);
    guitest::mousePress(slider, handle);
    // Checked straight after the press and before any movement: taking hold of the handle is
    // enough to leave both the level and the Face Aware choice without a checked button.
    for (const char* name : {"lowButton", "medButton", "highButton", "FAEOn", "FAEOff"})
        EXPECT_FALSE(get<QRadioButton>(name)->isChecked()) << name;
    guitest::mouseDrag(slider, handle + QPoint(20, 0));
    guitest::mouseRelease(slider, handle + QPoint(20, 0));
    EXPECT_EQ(spy.count(), 0) << "reports wait for the event loop";
    QCoreApplication::processEvents();
    // How many reports a drag produces is left open; only the first one is examined.
    ASSERT_GE(spy.count(), 1);
    EXPECT_TRUE(spy.at(0).at(0).toBool()) << "a drag reports moving";
    const VMRParams filled = fillFrom(p).block(0);
    EXPECT_FALSE(filled.ASSOn);
    EXPECT_FALSE(filled.bFAE);
    // The strength reached by a 20 pixel drag depends on the slider's width, so the expectation
    // comes from the slider and not from a fixed number.
    EXPECT_EQ(filled.strength, slider->value());
    EXPECT_EQ(get<SpinBoxWrapper>("exposureSpinBox")->value(), slider->value());
}

TEST_F(ToneWidgetTest, FinishedSpinBoxEditClearsTheLevel) {
    auto* spin = get<SpinBoxWrapper>("exposureSpinBox");
    spin->setFocus();
    // Selecting everything first makes the typed digits replace the shown 100; otherwise they
    // would be inserted into it.
    QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(spin, QStringLiteral("120"));
    QTest::keyClick(spin, Qt::Key_Return);
    // The block being filled still has strength 100 and automatic selection on, so the 120 and the
    // cleared level can only come from the panel.
    QVMRParams p = QVMRParams::fromBlock(defaultParams());
    const VMRParams filled = fillFrom(p).block(0);
    EXPECT_EQ(filled.strength, 120);
    EXPECT_FALSE(filled.ASSOn);
    EXPECT_EQ(get<SliderWrapper>("exposureToneSlider")->value(), 120);
}

// The exposure box loses the focus also when the user only clicked into it, and the
// focus stays in it when the film strip changes the photo. Driven as the window does:
// real clicks and keys, the photo's parameters set with the panel's signals held, and
// each change filled into the photo shown. Only a value the user typed in clears the
// automatic level and Face Aware.
TEST(ToneExposureBox, OnlyATypedValueClearsTheAutomaticLevel) {
    struct Case {
        const char* name;
        QString typed;       // typed into the box on the first photo; empty: nothing
        bool changePhoto;    // the second photo is shown before the box is left
        bool leaveByReturn;  // Return instead of a click on the photo
        bool cleared;        // the shown photo's level and Face Aware are off afterwards
    };
    // The first photo starts at strength 40 and the second at 65. Typing 40 therefore changes
    // nothing and keeps the automatic level, while 120 clears it. When the photo changes before
    // the box is left, the typed 120 is dropped and must reach neither photo.
    const Case cases[] = {
        {"clicked into, another photo, click on the photo", "", true, false, false},
        {"clicked into and left", "", false, false, false},
        {"the same value typed", "40", false, true, false},
        {"a new value, Return", "120", false, true, true},
        {"a new value, click on the photo", "120", false, false, true},
        {"typed, then another photo before leaving", "120", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets cleared settings and a new window, so no focus, typed text or remembered
        // state carries over from the case before.
        guitest::clearSettings();
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* panel = new ToneWidget(&window);
        auto* photo = new QWidget(&window);  // the image view: takes the focus on a click
        // A plain QWidget takes no focus on a click, so without this policy clicking the photo
        // would leave the focus in the box and the edit would never be finished.
        photo->setFocusPolicy(Qt::ClickFocus);
        photo->setMinimumSize(200, 100);
        layout->addWidget(panel);
        layout->addWidget(photo);
        window.show();
        QApplication::setActiveWindow(&window);
        // Keyboard focus works only in an active window; the focus check after the click on the
        // box relies on this.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

        const auto automatic = [](int strength) {
            return QVMRParams::fromBlock([strength] {
                VMRParams p = defaultParams();
                p.bGroupTone = 1;
                p.exposureOn = 1;
                p.strength = strength;
                p.ASSOn = 1;
                p.aggressive = 1;
                p.bFAE = 1;
                return p;
            }());
        };
        QVMRParams first = automatic(40), second = automatic(65);
        // Both lambdas below capture this pointer by reference, so a report is filled into
        // whichever photo is shown when it arrives, not the one shown when the typing began.
        QVMRParams* shown = &first;
        const auto show = [&](QVMRParams* params) {
            shown = params;
            // The blocker lasts until show returns and keeps the loading of a photo from being
            // reported as a user's change, which would fill the panel straight back into it.
            const QSignalBlocker blocker(panel);
            panel->setParams(params);
        };
        QObject::connect(panel, &ToneWidget::changed, &window, [&] { panel->fillParams(shown); });
        show(&first);

        auto* box = child<SpinBoxWrapper>(panel, "exposureSpinBox");
        QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, box->rect().center());
        ASSERT_TRUE(box->hasFocus());
        if (!c.typed.isEmpty()) {
            QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(box, c.typed);
        }
        // The box still has the focus here, so the click or Return that follows ends an edit begun
        // on the first photo while the second is already shown.
        if (c.changePhoto) show(&second);
        if (c.leaveByReturn)
            QTest::keyClick(box, Qt::Key_Return);
        else
            QTest::mouseClick(photo, Qt::LeftButton, Qt::NoModifier, photo->rect().center());
        QCoreApplication::processEvents();

        // The window fills every panel into the photo on its next change, of any panel.
        panel->fillParams(shown);
        const VMRParams& result = shown->block(0);
        EXPECT_EQ(bool(result.ASSOn), !c.cleared);
        EXPECT_EQ(bool(result.bFAE), !c.cleared);
        if (c.changePhoto) {
            // The second photo keeps its own 65, neither the typed 120 nor the first photo's 40.
            EXPECT_EQ(result.strength, 65);
            EXPECT_TRUE(first.block(0).ASSOn) << "the first photo keeps its level too";
        }
        if (c.cleared) {
            EXPECT_EQ(result.strength, c.typed.toInt());
        }
    }
}

TEST_F(ToneWidgetTest, DetectedStrengthIsShownWhileAutomaticSelectionIsOn) {
    QVMRParams p = QVMRParams::fromBlock(defaultParams());
    vmplat::ApplyResult detector;
    detector.valid = 1;
    detector.strengthReported = 1;
    detector.reportedStrength = 80;
    QSignalSpy spy(panel.get(), SIGNAL(changed(bool)));
    // The detection is handed over before the parameters are loaded, and loading them then shows
    // the detected 80 in place of the stored 100. Neither step may count as a user's change, yet a
    // later fill does write the 80.
    panel->showDetection(&p, &detector);
    panel->setParams(&p);
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(get<SpinBoxWrapper>("exposureSpinBox")->value(), 80);
    EXPECT_EQ(get<SliderWrapper>("exposureToneSlider")->value(), 80);
    EXPECT_EQ(fillFrom(p).block(0).strength, 80);

    // Without automatic selection the stored strength is shown again.
    QVMRParams manual = blockWith([](VMRParams& b) { b.ASSOn = false; });
    panel->setParams(&manual);
    EXPECT_EQ(get<SpinBoxWrapper>("exposureSpinBox")->value(), 100);

    // A detection without a reported strength forgets the remembered one.
    detector.strengthReported = 0;
    // The record still contains 80, so it is the cleared flag, not the number, that makes the
    // panel fall back to the stored 100.
    panel->showDetection(&p, &detector);
    panel->setParams(&p);
    EXPECT_EQ(get<SpinBoxWrapper>("exposureSpinBox")->value(), 100);
}

TEST_F(ToneWidgetTest, ClickOnGreyedDepthSliderSwitchesDepthOnWithoutMovingIt) {
    // Both the depth switch and the whole tone group are off, and the one click has to turn on
    // both.
    QVMRParams p = blockWith([](VMRParams& b) { b.contrastOn = false; b.bGroupTone = false; b.contrast = 0.3f; });
    panel->setParams(&p);
    auto* slider = get<SliderWrapper>("depthSlider");
    ASSERT_FALSE(slider->isEnabled());
    QSignalSpy spy(panel.get(), SIGNAL(changed(bool)));
    guitest::mouseClick(slider, guitest::sliderGroovePoint(slider, 0.9));
    QCoreApplication::processEvents();
    EXPECT_TRUE(get<QCheckBox>("depthCheckBox")->isChecked());
    EXPECT_TRUE(get<QRadioButton>("toneRadioButton")->isChecked());
    // The click lands at nine tenths of the groove, far from the stored 0.3, so an unchanged 30
    // proves that the click only switched depth on.
    EXPECT_EQ(slider->value(), 30);
    EXPECT_GE(spy.count(), 1);
}

TEST_F(ToneWidgetTest, ShowActionHelpAndDoubleClickDefaults) {
    QAction* action = panel->showAction();
    EXPECT_EQ(action->shortcut(), QKeySequence(Qt::Key_T));
    EXPECT_EQ(action->shortcutContext(), Qt::WindowShortcut);
    EXPECT_TRUE(panel->actions().contains(action));
    action->setChecked(false);
    EXPECT_FALSE(get<QFrame>("groupBox")->isVisible());
    action->setChecked(true);

    // The catcher outlives single clicks, so it is emptied first and the count below belongs to
    // this click alone.
    guitest::urlCatcher().urls.clear();
    get<QPushButton>("helpButton")->click();
    ASSERT_EQ(guitest::urlCatcher().urls.size(), 1);
    EXPECT_TRUE(guitest::urlCatcher().urls.at(0).path().endsWith(QStringLiteral("/assets/redirect/v3-help-tonegroup.html")));

    // These are the values each slider holds as its default, read from the property without a
    // double click being sent. They agree with what the panel shows for the default block.
    const struct {
        const char* slider;
        int value;
    } defaults[] = {{"exposureToneSlider", 100}, {"depthSlider", 50}, {"skinDepthBiasSlider", 100},
                    {"blackPointSlider", 12},    {"lightDiffusionSlider", 50}};
    for (const auto& d : defaults) EXPECT_EQ(get<SliderWrapper>(d.slider)->defaultValue().toDouble(), d.value) << d.slider;
}

}  // namespace
