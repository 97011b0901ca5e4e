/*
 * Checks the eyes panel in both directions: blocks loaded with setParams must come back unchanged
 * through fillFrom, and user actions must reach both the block and the changed(bool) signal.
 * Reports of a slider drag are delivered through the event loop, so a test has to process events
 * before it counts them. A row that is switched off leaves its level and preset in the target
 * block alone. The remaining tests cover the defaults, switching a row on by a click on its
 * disabled control, and the frame with its shortcut, stored visibility and help page.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest/QTest>
#include <memory>

#include "GuiTestSupport.h"
#include "controls/SliderWrapper.h"
#include "controls/SpinBoxWrappers.h"
#include "controls/WheelEventFilter.h"
#include "environment/environment.h"
#include "panel_test_support.h"
#include "panels/EyesWidget.h"

using paneltest::blockWith;

namespace {

// Red-eye has a single field, while the other rows pair a switch with a level; catchlight adds a
// mode. A field left out of this list would not be compared.
const std::vector<paneltest::Field> kEyesFields = {
    VM_FIELD(bGroupEyes),     VM_FIELD(redeye),       VM_FIELD(fbEyeEnhanceOn), VM_FIELD(fbEyeEnhance),
    VM_FIELD(fbEyeEnlargeOn), VM_FIELD(fbEyeEnlarge), VM_FIELD(fbEyeCirclesOn), VM_FIELD(fbEyeCircles),
    VM_FIELD(fbCatchlightOn), VM_FIELD(fbCatchlight), VM_FIELD(fbCatchlightMode),
};

using EyesWidgetTest = paneltest::PanelTest<EyesWidget>;

using paneltest::Case;

TEST_F(EyesWidgetTest, RoundTripReproducesEveryEyesFieldAndEmitsNothing) {
    std::vector<Case> cases = {
        {"defaults", [](VMRParams&) {}},
        {"red-eye off, group off", [](VMRParams& p) { p.redeye = 0; p.bGroupEyes = false; }},
        {"all on at 0", [](VMRParams& p) {
             p.fbEyeEnhanceOn = p.fbEyeEnlargeOn = p.fbEyeCirclesOn = p.fbCatchlightOn = true;
             // A level of 0 with the switch on is not the same as off, so both have to survive
             // separately.
             p.fbEyeEnhance = p.fbEyeEnlarge = p.fbEyeCircles = p.fbCatchlight = 0;
         }},
        {"all on at 100", [](VMRParams& p) {
             p.fbEyeEnhanceOn = p.fbEyeEnlargeOn = p.fbEyeCirclesOn = p.fbCatchlightOn = true;
             p.fbEyeEnhance = p.fbEyeEnlarge = p.fbEyeCircles = p.fbCatchlight = 100;
         }},
        {"all off keep their levels", [](VMRParams& p) {
             // The four switches are off by default. Each level has its own number, so two rows
             // that were mixed up would not pass unnoticed.
             p.fbEyeEnhance = 11; p.fbEyeEnlarge = 22; p.fbEyeCircles = 33; p.fbCatchlight = 44; p.fbCatchlightMode = 4;
         }},
    };
    // Catchlight modes count from 1 while list indexes count from 0, so mode 1 is the first item
    // and mode 5 the last.
    for (int mode = 1; mode <= 5; ++mode)
        cases.push_back({"catchlight mode " + std::to_string(mode), [mode](VMRParams& p) {
                             p.fbCatchlightOn = true;
                             p.fbCatchlightMode = mode;
                         }});
    for (const Case& c : cases) paneltest::expectRoundTrip(panel.get(), blockWith(c.edit), kEyesFields, c.label);
}

TEST_F(EyesWidgetTest, RedEyeAndCatchlightPresets) {
    // Any of these non-zero values shows as checked and is written back as plain 1. The number
    // itself is therefore not kept, unlike the levels in the round trip.
    for (int stored : {1, 2, -1, 7}) {
        QVMRParams p = blockWith([stored](VMRParams& b) { b.redeye = stored; });
        panel->setParams(&p);
        EXPECT_TRUE(get<QCheckBox>("autoRedeyeCheckBox")->isChecked()) << stored;
        EXPECT_EQ(fillFrom(p).block(0).redeye, 1) << stored;
    }
    // Red-eye is written whatever the group switch says.
    QVMRParams groupOff = blockWith([](VMRParams& b) { b.bGroupEyes = false; b.redeye = 5; });
    panel->setParams(&groupOff);
    get<QCheckBox>("autoRedeyeCheckBox")->setChecked(false);
    // The stored 5 becomes 0 although the group is off, so this field does not depend on the group
    // switch.
    EXPECT_EQ(fillFrom(groupOff).block(0).redeye, 0);

    QVMRParams softbox = blockWith([](VMRParams& b) { b.fbCatchlightOn = true; b.fbCatchlightMode = 3; });
    panel->setParams(&softbox);
    auto* combo = get<QComboBox>("catchlightsComboBox");
    EXPECT_EQ(combo->currentText(), QStringLiteral("Softbox"));
    QSignalSpy spy(panel.get(), SIGNAL(changed(bool)));
    // Outdoors is the fifth item, at index 4, and so is stored as mode 5. Picking it is a finished
    // choice, reported once with false.
    combo->setCurrentIndex(combo->findText(QStringLiteral("Outdoors")));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_FALSE(spy.at(0).at(0).toBool());
    EXPECT_EQ(fillFrom(softbox).block(0).fbCatchlightMode, 5);

    // Off, the row keeps its level and preset.
    get<QCheckBox>("catchlightsCheckBox")->setChecked(false);
    // A different block from the one loaded, with its own level and mode. The panel's list now
    // stands at Outdoors, yet 12 and 2 must come back, which shows that a row switched off does
    // not write over them.
    QVMRParams kept = blockWith([](VMRParams& b) { b.fbCatchlight = 12; b.fbCatchlightMode = 2; });
    const VMRParams filled = fillFrom(kept).block(0);
    EXPECT_FALSE(filled.fbCatchlightOn);
    EXPECT_EQ(filled.fbCatchlight, 12);
    EXPECT_EQ(filled.fbCatchlightMode, 2);
}

TEST_F(EyesWidgetTest, DefaultsShowGroupAndRedEyeOnOnly) {
    QVMRParams d = QVMRParams::fromBlock(defaultParams());
    panel->setParams(&d);
    EXPECT_TRUE(get<QRadioButton>("eyesRadioButton")->isChecked());
    EXPECT_TRUE(get<QCheckBox>("autoRedeyeCheckBox")->isChecked());
    for (const char* off : {"enhanceCheckBox", "enlargeCheckBox", "darkCirclesCheckBox", "catchlightsCheckBox"})
        EXPECT_FALSE(get<QCheckBox>(off)->isChecked()) << off;
    EXPECT_EQ(get<QComboBox>("catchlightsComboBox")->currentText(), QStringLiteral("Umbrella"));
    // The list can be used only while its row is on, and the catchlight row is off by default.
    EXPECT_FALSE(get<QComboBox>("catchlightsComboBox")->isEnabled());
}

TEST_F(EyesWidgetTest, ReportsAndNoReportsFromSetParams) {
    QVMRParams p = blockWith([](VMRParams& b) { b.fbEyeEnlargeOn = true; });
    QSignalSpy spy(panel.get(), SIGNAL(changed(bool)));
    // Differs from the first block in nearly every switch, so loading one after the other toggles
    // many controls. None of that may be reported, not even later from the event queue.
    QVMRParams flipped = blockWith([](VMRParams& b) {
        b.bGroupEyes = false;
        b.redeye = 0;
        b.fbEyeEnhanceOn = b.fbEyeEnlargeOn = b.fbEyeCirclesOn = b.fbCatchlightOn = true;
        b.fbCatchlightMode = 4;
    });
    panel->setParams(&flipped);
    panel->setParams(&p);
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 0);

    auto* slider = get<SliderWrapper>("enlargeSlider");
    // The drag has to start on the handle itself, so its position is asked for instead of being
    // assumed.
    const QPoint handle = guitest::sliderHandleCentre(slider);
    guitest::mousePress(slider, handle);
    guitest::mouseDrag(slider, handle + QPoint(20, 0));
    guitest::mouseRelease(slider, handle + QPoint(20, 0));
    // Nothing is reported during the mouse events themselves. The report waits for the event loop,
    // and its first argument is true because it comes from a drag.
    EXPECT_EQ(spy.count(), 0);
    QCoreApplication::processEvents();
    ASSERT_GE(spy.count(), 1);
    EXPECT_TRUE(spy.at(0).at(0).toBool());
    EXPECT_EQ(fillFrom(p).block(0).fbEyeEnlarge, slider->value());
    EXPECT_EQ(get<SpinBoxWrapper>("enlargeSpinBox")->value(), slider->value());

    spy.clear();
    // The handle has moved with the drag, so its position is worked out again. The second click on
    // it returns the slider to its default of 50.
    guitest::mouseSecondClick(slider, guitest::sliderHandleCentre(slider));
    QCoreApplication::processEvents();
    EXPECT_EQ(slider->value(), 50);
    ASSERT_GE(spy.count(), 1);
    // Returning to the default counts as a finished change. The last report is checked because
    // others may come before it.
    EXPECT_FALSE(spy.last().at(0).toBool());
}

TEST_F(EyesWidgetTest, AutoEnableOverTheDisabledPresetList) {
    QVMRParams p = blockWith([](VMRParams& b) { b.bGroupEyes = false; });
    panel->setParams(&p);
    auto* combo = get<QComboBox>("catchlightsComboBox");
    ASSERT_FALSE(combo->isEnabled());
    // The list is disabled, but a release over it still has to switch on both the group and the
    // catchlight row. The mode stays at 1, so the click does not also pick another preset.
    guitest::mouseRelease(combo, QPoint(5, 5));
    EXPECT_TRUE(get<QRadioButton>("eyesRadioButton")->isChecked());
    EXPECT_TRUE(get<QCheckBox>("catchlightsCheckBox")->isChecked());
    const VMRParams filled = fillFrom(p).block(0);
    EXPECT_TRUE(filled.fbCatchlightOn);
    EXPECT_EQ(filled.fbCatchlightMode, 1);
}

TEST_F(EyesWidgetTest, FrameShortcutHelpAndItems) {
    EXPECT_EQ(panel->width(), 305);
    QAction* action = panel->showAction();
    EXPECT_EQ(action->shortcut(), QKeySequence(Qt::Key_E));
    EXPECT_EQ(action->shortcutContext(), Qt::WindowShortcut);
    auto* show = get<QToolButton>("showButton");
    EXPECT_EQ(show->arrowType(), Qt::DownArrow);
    // The key goes to the panel and not to the button, so this tests the shortcut as well as the
    // folding.
    QTest::keyClick(panel.get(), Qt::Key_E);
    EXPECT_FALSE(show->isChecked());
    EXPECT_EQ(show->arrowType(), Qt::LeftArrow);
    EXPECT_FALSE(get<QFrame>("groupBox")->isVisible());
    QSettings settings(Environment::organisationName(), QCoreApplication::applicationName());
    // The fallback is true, so the check passes only if false was really stored when the panel was
    // folded.
    EXPECT_FALSE(settings.value(QStringLiteral("ShowEyesTool"), true).toBool());
    get<QPushButton>("pushButton")->click();
    EXPECT_TRUE(show->isChecked());

    guitest::urlCatcher().urls.clear();
    get<QPushButton>("helpButton")->click();
    ASSERT_EQ(guitest::urlCatcher().urls.size(), 1);
    EXPECT_TRUE(guitest::urlCatcher().urls.at(0).path().endsWith(QStringLiteral("/assets/redirect/v3-help-eyesgroup.html")));
    for (const char* s : {"enhanceSlider", "enlargeSlider", "darkCirclesSlider", "catchlightsSlider"})
        EXPECT_EQ(get<SliderWrapper>(s)->defaultValue().toInt(), 50) << s;
    QStringList items;
    auto* combo = get<QComboBox>("catchlightsComboBox");
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    // The stored mode is the position in this list plus one, so changing the order would change
    // what saved values mean.
    EXPECT_EQ(items, QStringList({"Umbrella", "Ringlight", "Softbox", "Beauty Dish", "Outdoors"}));
    // Every widget inside the panel needs a wheel filter of its own. Only direct children are
    // searched, so that a filter on a nested widget does not count for the widget around it.
    for (QWidget* w : panel->findChildren<QWidget*>())
        EXPECT_FALSE(w->findChildren<WheelEventFilter*>(QString(), Qt::FindDirectChildrenOnly).isEmpty())
            << w->objectName().toStdString();
    // Loads the defaults again, so that the picture does not depend on the steps before it.
    QVMRParams d = QVMRParams::fromBlock(defaultParams());
    panel->setParams(&d);
    EXPECT_FALSE(guitest::grabToBuildTree(panel.get(), QStringLiteral("eyes_panel.png")).isEmpty());
}

}  // namespace
