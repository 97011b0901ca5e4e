/*
 * Checks the quick-correction panel in both directions. Blocks, detection results and direct
 * setter calls must update the button texts without a change report, whereas presses on the
 * buttons must report what was pressed and then a change. The exposure is display only: the panel
 * derives its text from several fields, yet filling a block writes just the group switch and the
 * three colour deltas. The event tests switch the group on first, because a press while it is off
 * first produces a change of its own.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStringList>
#include <QToolButton>
#include <QtTest/QTest>
#include <memory>

#include "GuiTestSupport.h"
#include "environment/environment.h"
#include "panel_test_support.h"
#include "panels/QuickCorrectWidget.h"
#include "views/ModifierButton.h"
#include "vmplat/core/PlatformImage.h"

using paneltest::blockWith;

namespace {

// The last three fields feed the exposure text but belong to other controls; they are listed to
// prove that a fill leaves them alone.
const std::vector<paneltest::Field> kQuickFields = {
    VM_FIELD(bGroupQuickCorrect), VM_FIELD(iDeltaR), VM_FIELD(iDeltaG), VM_FIELD(iDeltaB),
    VM_FIELD(strength),           VM_FIELD(ASSOn),   VM_FIELD(iFinishExposure),
};

// Fixes the order in which texts() collects the captions, so that two snapshots can be compared as
// whole lists.
const char* const kValueButtons[] = {"strengthBigButton", "exposureBigButton", "redChannelButton",
                                     "greenChannelButton", "blueChannelButton"};

class QuickCorrectWidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        guitest::clearSettings();
        panel = std::make_unique<QuickCorrectWidget>();
        panel->show();
    }
    ModifierButton* button(const char* name) { return paneltest::child<ModifierButton>(panel.get(), name); }
    QStringList texts() {
        QStringList out;
        for (const char* name : kValueButtons) out << button(name)->text();
        return out;
    }
    std::unique_ptr<QuickCorrectWidget> panel;
};

// One panel runs through all the cases in turn, so what an earlier case left behind must be fully
// replaced by the next block.
TEST_F(QuickCorrectWidgetTest, RoundTripReproducesGroupAndDeltasAndLeavesExposure) {
    const struct {
        const char* label;
        std::function<void(VMRParams&)> edit;
    } cases[] = {
        {"defaults", [](VMRParams&) {}},
        {"group on", [](VMRParams& p) { p.bGroupQuickCorrect = true; }},
        {"deltas negative, unclamped", [](VMRParams& p) { p.iDeltaR = -300; p.iDeltaG = -1; p.iDeltaB = -100; }},
        {"deltas positive, unclamped", [](VMRParams& p) { p.iDeltaR = 1; p.iDeltaG = 300; p.iDeltaB = 2147483647; }},
        {"exposure is read only", [](VMRParams& p) { p.strength = 150; p.ASSOn = false; p.iFinishExposure = -40; }},
    };
    for (const auto& c : cases) paneltest::expectRoundTrip(panel.get(), blockWith(c.edit), kQuickFields, c.label);
}

// Without a setParams call first the panel holds zeros, and a fill writes them over 5, 6 and 7.
// Callers must load a block before filling it if its deltas are to survive.
TEST_F(QuickCorrectWidgetTest, FreshPanelFillsZeroDeltas) {
    QVMRParams p = blockWith([](VMRParams& b) { b.iDeltaR = 5; b.iDeltaG = 6; b.iDeltaB = 7; });
    panel->fillParams(&p);
    EXPECT_EQ(p.block(0).iDeltaR, 0);
    EXPECT_EQ(p.block(0).iDeltaG, 0);
    EXPECT_EQ(p.block(0).iDeltaB, 0);
}

// Exposure is held between -100 and 150, so 151 shows 150 and -250 shows -100, while 101 proves
// that the upper end is not 100. The colour values have no such limit here: -300 and 300 are shown
// as given.
TEST_F(QuickCorrectWidgetTest, ValueSettersShowTheFullExposureRange) {
    const struct {
        QuickCorrectAction kind;
        int value;
        const char* button;
        const char* text;
    } cases[] = {
        {QuickCorrectExposure, 150, "exposureBigButton", "Exposure: 150"},
        {QuickCorrectExposure, 101, "exposureBigButton", "Exposure: 101"},
        {QuickCorrectExposure, 151, "exposureBigButton", "Exposure: 150"},
        {QuickCorrectExposure, -250, "exposureBigButton", "Exposure: -100"},
        {QuickCorrectExposure, -100, "exposureBigButton", "Exposure: -100"},
        {QuickCorrectStrength, 120, "strengthBigButton", "Strength: 120"},
        {QuickCorrectRed, -300, "redChannelButton", "R: -300"},
        {QuickCorrectGreen, 300, "greenChannelButton", "G: 300"},
        {QuickCorrectBlue, 0, "blueChannelButton", "B: 0"},
    };
    QSignalSpy spy(panel.get(), SIGNAL(changed(bool)));
    for (const auto& c : cases) {
        panel->setQuickCorrectValue(c.kind, c.value);
        EXPECT_EQ(button(c.button)->text(), QString::fromLatin1(c.text)) << c.kind << " " << c.value;
    }
    // Setting a value from code is a display update, not a user's edit, so it must not report a
    // change.
    EXPECT_EQ(spy.count(), 0);
    const QStringList before = texts();
    // Kinds outside the enumeration, one past the top and one below zero, must be ignored without
    // altering any caption.
    panel->setQuickCorrectValue(static_cast<QuickCorrectAction>(5), 33);
    panel->setQuickCorrectValue(static_cast<QuickCorrectAction>(-1), 33);
    EXPECT_EQ(texts(), before);
}

// Follows the exposure text through its sources: a detected strength in automatic mode, the
// block's own strength in manual mode, and the finishing exposure.
TEST_F(QuickCorrectWidgetTest, ExposureShownFromParametersAndDetection) {
    vmplat::ApplyResult detected;
    detected.valid = 1;
    // The reported 120 differs from the block's strength of 30, so the caption reveals which of
    // the two was used.
    detected.strengthReported = 1;
    detected.reportedStrength = 120;
    QVMRParams automatic = blockWith([](VMRParams& b) { b.ASSOn = true; b.strength = 30; });
    panel->showDetection(&automatic, &detected);
    EXPECT_EQ(button("exposureBigButton")->text(), QStringLiteral("Exposure: 120"));
    // Loading the automatic block again must keep the detected 120 and not fall back to its stored
    // 30.
    panel->setParams(&automatic);
    EXPECT_EQ(button("exposureBigButton")->text(), QStringLiteral("Exposure: 120"));
    QVMRParams manual = blockWith([](VMRParams& b) { b.ASSOn = false; b.strength = 30; });
    panel->setParams(&manual);
    EXPECT_EQ(button("exposureBigButton")->text(), QStringLiteral("Exposure: 30"));

    // The finishing exposure counts when both its own switch and its group's switch are on; with
    // either one off the text is 0.
    const struct {
        bool finishExposure, finishGroup;
        const char* text;
    } finishing[] = {{true, true, "Exposure: -40"}, {true, false, "Exposure: 0"}, {false, true, "Exposure: 0"}};
    for (const auto& f : finishing) {
        QVMRParams p = blockWith([&f](VMRParams& b) {
            b.ASSOn = false;
            // Strength is zero in all three rows, so a value other than 0 in the text can come
            // from the finishing exposure alone.
            b.strength = 0;
            b.bFinishExposure = f.finishExposure;
            b.bGroupFinishing = f.finishGroup;
            b.iFinishExposure = -40;
        });
        panel->setParams(&p);
        EXPECT_EQ(button("exposureBigButton")->text(), QString::fromLatin1(f.text));
    }
}

TEST_F(QuickCorrectWidgetTest, ValuePressReportsKindButtonAndModifiersThenAChange) {
    // With the group already on, a press has no switch to flip first, so the list holds nothing
    // but the two events of the press itself.
    QVMRParams on = blockWith([](VMRParams& b) { b.bGroupQuickCorrect = true; });
    panel->setParams(&on);
    // Both signals append to one list, which is what lets the test check their order as well as
    // their content.
    QStringList events;
    QObject::connect(panel.get(), &QuickCorrectWidget::quickCorrectChanged, panel.get(),
            [&events](QuickCorrectAction kind, Qt::MouseButton b, Qt::KeyboardModifiers m) {
                events << QStringLiteral("quick %1 %2 %3").arg(kind).arg(int(b)).arg(int(m));
            });
    QObject::connect(panel.get(), &QuickCorrectWidget::changed, panel.get(),
            [&events](bool moving) { events << QStringLiteral("changed %1").arg(moving); });
    const struct {
        const char* button;
        Qt::MouseButton mouse;
        Qt::KeyboardModifiers modifiers;
        QuickCorrectAction kind;
    } cases[] = {
        {"greenChannelButton", Qt::RightButton, Qt::ShiftModifier, QuickCorrectGreen},
        {"strengthBigButton", Qt::LeftButton, Qt::NoModifier, QuickCorrectStrength},
        {"exposureBigButton", Qt::LeftButton, Qt::AltModifier, QuickCorrectExposure},
        {"redChannelButton", Qt::RightButton, Qt::ControlModifier, QuickCorrectRed},
        {"blueChannelButton", Qt::LeftButton, Qt::ShiftModifier, QuickCorrectBlue},
    };
    for (const auto& c : cases) {
        events.clear();
        ModifierButton* b = button(c.button);
        QTest::mouseClick(b, c.mouse, c.modifiers, b->rect().center());
        // The kind, mouse button and modifiers must arrive before the change report, so a listener
        // has already handled the correction when the change is announced. The trailing 0 is the
        // moving flag: a press is a finished step.
        EXPECT_EQ(events, QStringList({QStringLiteral("quick %1 %2 %3").arg(c.kind).arg(int(c.mouse)).arg(int(c.modifiers)),
                                       QStringLiteral("changed 0")}))
            << c.button;
    }
}

// Switching on and switching off each give one report with the flag false, so neither is treated
// as part of a continuing movement.
TEST_F(QuickCorrectWidgetTest, GroupSwitchIsAStepOfItsOwnEitherWay) {
    auto* group = paneltest::child<QRadioButton>(panel.get(), "quickCorrectionsRadioButton");
    QSignalSpy spy(panel.get(), SIGNAL(changed(bool)));
    group->setChecked(true);
    group->setChecked(false);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_FALSE(spy.at(0).at(0).toBool()) << "switching on must not merge into the previous step";
    EXPECT_FALSE(spy.at(1).at(0).toBool());
    QVMRParams on = blockWith([](VMRParams& b) { b.bGroupQuickCorrect = true; });
    // The group is off at this point, so loading this block really flips the button, and the count
    // staying at 2 proves that the flip was silent.
    panel->setParams(&on);
    EXPECT_TRUE(group->isChecked());
    EXPECT_EQ(spy.count(), 2);
}

TEST_F(QuickCorrectWidgetTest, ActionButtonsTriggerTheWindowsActionsOnceSet) {
    QVMRParams on = blockWith([](VMRParams& b) { b.bGroupQuickCorrect = true; });
    panel->setParams(&on);
    const char* const names[] = {"syncButton", "copyButton", "pasteButton", "skipButton"};
    // Before setActions there is nothing to trigger, and clicking must simply do nothing.
    for (const char* name : names) paneltest::child<QPushButton>(panel.get(), name)->click();  // nothing set: no effect

    QAction sync(nullptr), copy(nullptr), paste(nullptr), skip(nullptr);
    // The arguments have the same order as names, which is what makes index i valid for the button
    // and its action in the loop below.
    panel->setActions(&sync, &copy, &paste, &skip);
    for (int i = 0; i < 4; ++i) {
        // New spies in each pass start from zero, so the inner loop can demand one trigger for the
        // matching action and none for the other three.
        QSignalSpy s0(&sync, SIGNAL(triggered(bool))), s1(&copy, SIGNAL(triggered(bool))),
            s2(&paste, SIGNAL(triggered(bool))), s3(&skip, SIGNAL(triggered(bool)));
        QPushButton* b = paneltest::child<QPushButton>(panel.get(), names[i]);
        QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
        QSignalSpy* spies[] = {&s0, &s1, &s2, &s3};
        for (int j = 0; j < 4; ++j) EXPECT_EQ(spies[j]->count(), i == j ? 1 : 0) << names[i] << " " << j;
    }
}

// Here the press does two things, and their order matters: the change comes before the action, so
// whatever the copy action reads from the panel already has the group on.
TEST_F(QuickCorrectWidgetTest, CopyWithTheGroupOffSwitchesItOnFirst) {
    QVMRParams off = blockWith([](VMRParams& b) { b.bGroupQuickCorrect = false; });
    panel->setParams(&off);
    QAction sync(nullptr), copy(nullptr), paste(nullptr), skip(nullptr);
    panel->setActions(&sync, &copy, &paste, &skip);
    QStringList events;
    QObject::connect(panel.get(), &QuickCorrectWidget::changed, panel.get(),
            [&events](bool moving) { events << QStringLiteral("changed %1").arg(moving); });
    QObject::connect(&copy, &QAction::triggered, panel.get(), [&events] { events << QStringLiteral("copy"); });
    QPushButton* b = paneltest::child<QPushButton>(panel.get(), "copyButton");
    guitest::mouseClick(b, b->rect().center());
    EXPECT_EQ(events, QStringList({QStringLiteral("changed 0"), QStringLiteral("copy")}));
    EXPECT_TRUE(paneltest::child<QRadioButton>(panel.get(), "quickCorrectionsRadioButton")->isChecked());
}

TEST_F(QuickCorrectWidgetTest, StyleShowStateAndHelp) {
    EXPECT_TRUE(panel->styleSheet().contains(QStringLiteral("rgb(70, 210, 242)")));
    EXPECT_TRUE(panel->styleSheet().contains(QStringLiteral("#strengthButton")));
    EXPECT_TRUE(panel->showAction()->shortcut().isEmpty());
    paneltest::child<QPushButton>(panel.get(), "pushButton")->click();
    QSettings settings(Environment::organisationName(), QCoreApplication::applicationName());
    // The fallback is true, so reading false proves that the click really wrote the key; a missing
    // entry would read as true.
    EXPECT_FALSE(settings.value(QStringLiteral("ShowQuickCorrectionsTool"), true).toBool());
    // A second panel built after the collapse must pick up the saved state and start with its
    // arrow unchecked and pointing left.
    QuickCorrectWidget second;
    auto* arrow = paneltest::child<QToolButton>(&second, "showButton");
    EXPECT_FALSE(arrow->isChecked());
    EXPECT_EQ(arrow->arrowType(), Qt::LeftArrow);

    guitest::urlCatcher().urls.clear();
    paneltest::child<QPushButton>(panel.get(), "helpButton")->click();
    ASSERT_EQ(guitest::urlCatcher().urls.size(), 1);
    EXPECT_TRUE(guitest::urlCatcher().urls.at(0).path().endsWith(QStringLiteral("/assets/redirect/v3-help-quickcorrectiongroup.html")));
}

}  // namespace
