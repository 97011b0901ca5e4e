/*
 * Drives the details panel through parameter blocks: setParams loads one, fillFrom reads the
 * controls back over it, and the two must agree. A spy on changed(bool) checks when the panel
 * reports and with which argument, true for typed sharpening and false for a picked noise preset.
 * The result of noise detection is a second input that outlasts setParams, so the order of
 * showDetection and setParams matters in the test that uses both. The fixture supplies the panel,
 * the lookup by object name and fillFrom.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest/QTest>
#include <memory>

#include "GuiTestSupport.h"
#include "controls/SliderWrapper.h"
#include "controls/SpinBoxWrappers.h"
#include "panel_test_support.h"
#include "panels/DetailsWidget.h"
#include "vmplat/core/PlatformImage.h"

using paneltest::blockWith;

namespace {

// The fields handed to the round-trip check. A new field of this panel has to be added here to be
// covered.
const std::vector<paneltest::Field> kDetailsFields = {
    VM_FIELD(bGroupDetails),  VM_FIELD(sharpenOn),     VM_FIELD(shrp_scal_1), VM_FIELD(noiseRemovalOn),
    VM_FIELD(presetNumber),   VM_FIELD(noiseStrength), VM_FIELD(noiseDetail),
};

using DetailsWidgetTest = paneltest::PanelTest<DetailsWidget>;

using DetailsCase = paneltest::Case;

TEST_F(DetailsWidgetTest, RoundTripReproducesEveryDetailsFieldAndEmitsNothing) {
    // The cases include values that the controls cannot show, such as presets 9 and -1 in a list
    // of five, and values behind a switch that is off. Loading and reading back must keep these
    // too.
    std::vector<DetailsCase> cases = {
        {"defaults", [](VMRParams&) {}},
        {"group on", [](VMRParams& p) { p.bGroupDetails = true; }},
        {"sharpening off keeps 1.37", [](VMRParams& p) { p.sharpenOn = false; p.shrp_scal_1 = 1.37f; }},
        {"noise off keeps preset 3", [](VMRParams& p) { p.noiseRemovalOn = false; p.presetNumber = 3; }},
        {"noise on with preset 9 from a preset", [](VMRParams& p) { p.noiseRemovalOn = true; p.presetNumber = 9; }},
        {"noise on with preset -1", [](VMRParams& p) { p.noiseRemovalOn = true; p.presetNumber = -1; }},
        {"noise edges low", [](VMRParams& p) { p.noiseRemovalOn = true; p.noiseStrength = -30; p.noiseDetail = -5; }},
        {"noise edges high", [](VMRParams& p) { p.noiseRemovalOn = false; p.noiseStrength = 30; p.noiseDetail = 5; }},
    };
    for (int preset = 0; preset < 5; ++preset)
        cases.push_back({"preset " + std::to_string(preset), [preset](VMRParams& p) {
                             p.noiseRemovalOn = true;
                             p.presetNumber = preset;
                         }});
    // Every sharpening step survives a refresh; truncation returned 98 of them one lower.
    for (int step = 0; step <= 200; ++step)
        cases.push_back({"sharpening " + std::to_string(step), [step](VMRParams& p) {
                             p.sharpenOn = true;
                             // A float cannot hold most hundredths exactly: 0.29 is stored
                             // slightly low, so a hundred times it is just under 29. The panel
                             // must round to the nearest step to get 29 and not 28.
                             p.shrp_scal_1 = static_cast<float>(step / 100.0);
                         }});
    // The edits run only here, after the loops have ended, which is why the lambdas above capture
    // their loop variables by copy.
    for (const DetailsCase& c : cases) paneltest::expectRoundTrip(panel.get(), blockWith(c.edit), kDetailsFields, c.label);
}

TEST_F(DetailsWidgetTest, SharpeningDisplay) {
    const struct {
        float stored;
        int shown;
        float filled;
    } cases[] = {{0.5f, 50, 0.5f}, {0.29f, 29, 0.29f}, {2.0f, 200, 2.0f}, {2.7f, 200, 2.0f}};
    for (const auto& c : cases) {
        QVMRParams p = blockWith([&c](VMRParams& b) { b.sharpenOn = true; b.shrp_scal_1 = c.stored; });
        panel->setParams(&p);
        EXPECT_EQ(get<SpinBoxWrapper>("sharpeningSpinBox")->value(), c.shown) << c.stored;
        EXPECT_EQ(get<SliderWrapper>("sharpeningSlider")->value(), c.shown) << c.stored;
        EXPECT_FLOAT_EQ(fillFrom(p).block(0).shrp_scal_1, c.filled) << c.stored;
    }
}

TEST_F(DetailsWidgetTest, TypedSharpeningFillsButLeavesTheSlider) {
    QVMRParams p = blockWith([](VMRParams& b) { b.bGroupDetails = true; b.sharpenOn = true; b.shrp_scal_1 = 0.5f; });
    panel->setParams(&p);
    auto* spin = get<SpinBoxWrapper>("sharpeningSpinBox");
    QSignalSpy spy(panel.get(), SIGNAL(changed(bool)));
    spin->setFocus();
    // Selects the old text, so that the typed digits replace 50 instead of being added to it.
    QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(spin, QStringLiteral("120"));
    // Gives reports that wait in the event queue a chance to arrive before they are counted.
    QCoreApplication::processEvents();
    EXPECT_GE(spy.count(), 1);
    EXPECT_TRUE(spy.last().at(0).toBool());
    EXPECT_FLOAT_EQ(fillFrom(p).block(0).shrp_scal_1, 1.2f);
    // The slider still stands at 50 while 1.2 is filled in, so the value is taken from the spin
    // box and not from the slider.
    EXPECT_EQ(get<SliderWrapper>("sharpeningSlider")->value(), 50);
}

TEST_F(DetailsWidgetTest, NoDetectedNoiseLocksTheSwitchButNotThePresets) {
    QVMRParams p = blockWith([](VMRParams& b) { b.bGroupDetails = true; b.noiseRemovalOn = true; b.presetNumber = 2; });
    panel->setParams(&p);
    vmplat::ApplyResult none;
    // Marks the result as usable while noiseFlag keeps its default, which the panel takes as no
    // noise found.
    none.valid = 1;
    QSignalSpy spy(panel.get(), SIGNAL(changed(bool)));
    panel->showDetection(&p, &none);
    EXPECT_EQ(get<QLabel>("noiseDetectedLabel")->text(), QStringLiteral("No noise has been detected."));
    EXPECT_FALSE(get<QCheckBox>("noiseCheckBox")->isEnabled());
    EXPECT_FALSE(get<QCheckBox>("noiseCheckBox")->isCheckable());
    EXPECT_FALSE(get<QFrame>("groupBox")->isEnabled());
    EXPECT_TRUE(get<QComboBox>("noiseComboBox")->isEnabled());
    // Locking the switch is the panel's own doing and not an edit, so it must not be reported.
    EXPECT_EQ(spy.count(), 0);
    // The lock is kept: a refresh cannot switch noise removal on again.
    panel->setParams(&p);
    // The block still says that noise removal is on; the lock overrides it on the way out.
    EXPECT_FALSE(fillFrom(p).block(0).noiseRemovalOn);

    vmplat::ApplyResult noisy = none;
    noisy.noiseFlag = 1;
    panel->showDetection(&p, &noisy);
    EXPECT_EQ(get<QLabel>("noiseDetectedLabel")->text(), QStringLiteral("Noise has been detected."));
    EXPECT_TRUE(get<QCheckBox>("noiseCheckBox")->isEnabled());
    // The lock took the check mark away. Loading the block again after the unlock brings its
    // stored value back into the switch.
    panel->setParams(&p);
    EXPECT_TRUE(fillFrom(p).block(0).noiseRemovalOn);
}

TEST_F(DetailsWidgetTest, PickingAPresetReplacesAForeignOne) {
    QVMRParams p = blockWith([](VMRParams& b) { b.bGroupDetails = true; b.noiseRemovalOn = true; b.presetNumber = 12; });
    panel->setParams(&p);
    auto* combo = get<QComboBox>("noiseComboBox");
    QSignalSpy spy(panel.get(), SIGNAL(changed(bool)));
    combo->setFocus();
    // With the list closed, the arrow key changes the choice as a user would. From then on the
    // list index is written, and the 12 that was carried along is dropped.
    QTest::keyClick(combo, Qt::Key_Down);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_FALSE(spy.at(0).at(0).toBool());
    EXPECT_EQ(fillFrom(p).block(0).presetNumber, combo->currentIndex());
    EXPECT_GE(combo->currentIndex(), 0);
}

TEST_F(DetailsWidgetTest, ShowActionHelpAndDefaults) {
    EXPECT_EQ(panel->width(), 305);
    EXPECT_EQ(panel->showAction()->shortcut(), QKeySequence(Qt::Key_D));
    panel->showAction()->setChecked(false);
    EXPECT_FALSE(get<QFrame>("groupBox")->isVisible());
    EXPECT_FALSE(get<QFrame>("groupBoxMiddle")->isVisible());
    panel->showAction()->setChecked(true);
    // The catcher is shared between tests, so addresses caught earlier have to go before the count
    // is checked.
    guitest::urlCatcher().urls.clear();
    get<QPushButton>("helpButton")->click();
    ASSERT_EQ(guitest::urlCatcher().urls.size(), 1);
    EXPECT_TRUE(guitest::urlCatcher().urls.at(0).path().endsWith(QStringLiteral("/assets/redirect/v3-help-detailsgroup.html")));
    // The default is in slider steps, so 50 stands for a stored sharpening of 0.5.
    EXPECT_EQ(get<SliderWrapper>("sharpeningSlider")->defaultValue().toDouble(), 50.0);
    EXPECT_EQ(get<SliderWrapper>("strengthSlider2")->defaultValue().toInt(), 0);
    EXPECT_EQ(get<SliderWrapper>("detailsSlider")->defaultValue().toInt(), 0);
    QStringList items;
    auto* combo = get<QComboBox>("noiseComboBox");
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    // The order matters, not just the names, because the index is what gets stored: Night, for
    // example, is preset 2.
    EXPECT_EQ(items, QStringList({"Default", "Portrait", "Night", "Camera Phone", "Strongest"}));
}

}  // namespace
