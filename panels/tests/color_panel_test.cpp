/*
 * Tests the colour panel through its public calls and through simulated mouse and key input. Most
 * tests show a parameter block with setParams, act on a control found by its object name, and
 * check what fillParams writes into a copy. Others cover the detection label, the look lists, the
 * cover over locked adjustments, and the show action and help page. The fixture gives each test a
 * fresh panel without look lists; a test that needs them calls withLooks before showing
 * parameters. WindowCalls adds the loop in which every reported change is filled and shown again.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QtTest/QTest>
#include <memory>

#include "GuiTestSupport.h"
#include "controls/SliderWrapper.h"
#include "controls/SpinBoxWrappers.h"
#include "looks/Look.h"
#include "panel_test_support.h"
#include "panels/ColorWidget.h"
#include "vmplat/core/PlatformImage.h"

using paneltest::blockWith;

namespace {

const char kSkyA[] = "0123456789abcdef0123456789abcdef";
const char kSkyB[] = "fedcba9876543210fedcba9876543210";
const char kGreen[] = "11112222333344445555666677778888";
const char kBrown[] = "99990000aaaabbbbccccddddeeeeffff";
// Put into no look group below, so it plays a stored look that the lists do not hold.
const char kUnknown[] = "abababababababababababababababab";

// The plain values the round trip compares. The three look ids are not among them; the round-trip
// test compares those separately as hex text.
const std::vector<paneltest::Field> kColorFields = {
    VM_FIELD(bGroupColor),          VM_FIELD(TCCOn),
    VM_FIELD(TCC),                  VM_FIELD(DCFOn),
    VM_FIELD(DCF),                  VM_FIELD(iFidelity),
    VM_FIELD(tintOn),               VM_FIELD(tintScale),
    VM_FIELD(tintMethod),           VM_FIELD(bBuiltinOutLutVibrancy),
    VM_FIELD(iBuiltinOutLutVibrancy), VM_FIELD(bBuiltinInLutSky),
    VM_FIELD(iBuiltinInLutSky),     VM_FIELD(bBuiltinInLutFoliage),
    VM_FIELD(iBuiltinInLutFoliageGreen), VM_FIELD(iBuiltinInLutFoliageBrown),
};

// Gives a std::string, so that a comparison with the constants above goes by content and a failure
// prints a readable id.
std::string hex(const LutGuid& id) {
    return guidToHex(id);
}

// Holds the look groups and the panel under test. The looks are registered in SetUp but not yet
// given to the panel, since one test starts from a panel without lists.
class ColorWidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        guitest::clearSettings();
        sky.addLook(QString::fromLatin1(kSkyA), {{QStringLiteral("en"), QStringLiteral("Blue Sky")}});
        sky.addLook(QString::fromLatin1(kSkyB), {{QStringLiteral("en"), QStringLiteral("Dramatic Sky")}});
        green.addLook(QString::fromLatin1(kGreen), {{QStringLiteral("en"), QStringLiteral("Spring")}});
        brown.addLook(QString::fromLatin1(kBrown), {{QStringLiteral("en"), QStringLiteral("Autumn")}});
        panel = std::make_unique<ColorWidget>();
        panel->show();
    }
    void withLooks() {
        panel->setSkyLookGroups({&sky});
        panel->setFoliageLookGroups({&green}, {&brown});
    }
    template <class T>
    T* get(const char* name) {
        return paneltest::child<T>(panel.get(), name);
    }
    // Fills a copy, so the caller's parameters stay as they were and can be compared or filled
    // again. Fields the panel does not write keep the values of `p`, which is how the tests see
    // that a stored value was left alone.
    QVMRParams fillFrom(const QVMRParams& p) {
        QVMRParams copy(p);
        panel->fillParams(&copy);
        return copy;
    }
    // Declared before the panel and therefore destroyed after it, so the group pointers given to
    // the panel stay valid for its whole life.
    LookGroup sky, green, brown;
    std::unique_ptr<ColorWidget> panel;
};

struct ColorCase {
    std::string label;
    std::function<void(VMRParams&)> edit;
};

TEST_F(ColorWidgetTest, RoundTripReproducesEveryColourFieldAndEmitsNothing) {
    // The lists must be loaded so that known ids have an entry to show, while the unknown ones
    // prove that an id without an entry survives too.
    withLooks();
    std::vector<ColorCase> cases = {
        {"defaults", [](VMRParams&) {}},
        {"group off", [](VMRParams& p) { p.bGroupColor = false; }},
        {"restore off at -1",
         [](VMRParams& p) {
             p.TCCOn = true;
             // The panel shows this value plus one, so -1 and 199 are the ends of a display that
             // runs from 0 to 200.
             p.TCC = -1;
         }},
        {"restore 0",
         [](VMRParams& p) {
             p.TCCOn = true;
             p.TCC = 0;
         }},
        {"restore 199",
         [](VMRParams& p) {
             p.TCCOn = true;
             p.TCC = 199;
         }},
        {"restore switched off keeps 57",
         [](VMRParams& p) {
             // An amount behind an unticked box must come back as stored and not be replaced or
             // reset.
             p.TCCOn = false;
             p.TCC = 57;
         }},
        {"fidelity standard 0",
         [](VMRParams& p) {
             p.DCFOn = true;
             p.DCF = 0;
             p.iFidelity = 0;
         }},
        {"fidelity vivid 100",
         [](VMRParams& p) {
             p.DCFOn = true;
             p.DCF = 1;
             p.iFidelity = 100;
         }},
        {"fidelity off keeps 2",
         [](VMRParams& p) {
             p.DCFOn = false;
             // Neither fidelity button stands for 2, so the value can only survive by being left
             // alone.
             p.DCF = 2;
             p.iFidelity = 3;
         }},
        {"tint off keeps a foreign method",
         [](VMRParams& p) {
             p.tintOn = false;
             // The combo has four entries, for methods 0 to 3, so 7 cannot be shown and has to be
             // kept as stored while tint correction is off.
             p.tintMethod = 7;
             p.tintScale = 0.7f;
         }},
        {"vibrancy 0",
         [](VMRParams& p) {
             p.bBuiltinOutLutVibrancy = true;
             p.iBuiltinOutLutVibrancy = 0;
         }},
        {"vibrancy 100",
         [](VMRParams& p) {
             p.bBuiltinOutLutVibrancy = true;
             p.iBuiltinOutLutVibrancy = 100;
         }},
        {"sky B",
         [](VMRParams& p) {
             p.bBuiltinInLutSky = true;
             p.guidBuiltinInlutSky = guidFromHex(kSkyB);
             p.iBuiltinInLutSky = 0;
         }},
        {"sky off keeps strength 100",
         [](VMRParams& p) {
             p.bBuiltinInLutSky = false;
             p.iBuiltinInLutSky = 100;
         }},
        {"sky on with an unknown id",
         [](VMRParams& p) {
             p.bBuiltinInLutSky = true;
             // With the box on and no matching entry, the fill must keep the stored id instead of
             // writing an empty choice.
             p.guidBuiltinInlutSky = guidFromHex(kUnknown);
         }},
        {"foliage both",
         [](VMRParams& p) {
             p.bBuiltinInLutFoliage = true;
             p.guidBuiltinInlutFoliageGreen = guidFromHex(kGreen);
             p.guidBuiltinInlutFoliageBrown = guidFromHex(kBrown);
             p.iBuiltinInLutFoliageGreen = 0;
             p.iBuiltinInLutFoliageBrown = 100;
         }},
        {"foliage brown only",
         [](VMRParams& p) {
             p.bBuiltinInLutFoliage = true;
             // Only the brown id is set here, so the check on the green one shows that a fill does
             // not pick a look for the other list.
             p.guidBuiltinInlutFoliageBrown = guidFromHex(kBrown);
         }},
        {"foliage unknown green",
         [](VMRParams& p) {
             p.bBuiltinInLutFoliage = true;
             p.guidBuiltinInlutFoliageGreen = guidFromHex(kUnknown);
         }},
    };
    for (int method = 0; method < 4; ++method)
        cases.push_back({"tint method " + std::to_string(method), [method](VMRParams& p) { p.tintOn = true; p.tintMethod = method; }});
    // Every tint step survives, among them 35, 39, 70, 78 and 79, which truncation
    // returned one lower.
    for (int step = 0; step <= 100; ++step)
        cases.push_back({"tint step " + std::to_string(step), [step](VMRParams& p) {
                             p.tintOn = true;
                             // One step is 0.015, so step 70 stores 1.05 and the full range
                             // reaches 1.5 at step 100.
                             p.tintScale = static_cast<float>(step * 0.015);
                         }});
    // Each case is checked twice: expectRoundTrip covers the listed fields, and a separate fill
    // covers the look ids. The label goes into the messages, as over a hundred cases share these
    // lines.
    for (const ColorCase& c : cases) {
        const QVMRParams p = blockWith(c.edit);
        paneltest::expectRoundTrip(panel.get(), p, kColorFields, c.label);
        const QVMRParams back = fillFrom(p);
        EXPECT_EQ(hex(back.block(0).guidBuiltinInlutSky), hex(p.block(0).guidBuiltinInlutSky)) << c.label;
        EXPECT_EQ(hex(back.block(0).guidBuiltinInlutFoliageGreen), hex(p.block(0).guidBuiltinInlutFoliageGreen)) << c.label;
        EXPECT_EQ(hex(back.block(0).guidBuiltinInlutFoliageBrown), hex(p.block(0).guidBuiltinInlutFoliageBrown)) << c.label;
    }
}

TEST_F(ColorWidgetTest, ColorRestoreIsShownPlusOne) {
    auto* spin = get<SpinBoxWrapper>("vibrancySpinBox");
    QVMRParams p = blockWith([](VMRParams& b) { b.TCCOn = true; b.TCC = 0; });
    panel->setParams(&p);
    EXPECT_EQ(spin->value(), 1);
    EXPECT_EQ(get<SliderWrapper>("vibrancySlider")->value(), 1);
    const struct {
        int shown;
        int filled;
    } cases[] = {{0, -1}, {1, 0}, {200, 199}};
    for (const auto& c : cases) {
        // The cast calls QSpinBox's own setValue, which is not virtual, whatever the wrapper
        // declares under that name.
        static_cast<QSpinBox*>(spin)->setValue(c.shown);
        EXPECT_EQ(fillFrom(p).block(0).TCC, c.filled) << c.shown;
    }
    // The double-click default is the stored default, so the display shows 0.
    p = blockWith([](VMRParams& b) { b.bGroupColor = true; b.TCCOn = true; b.TCC = 40; });
    panel->setParams(&p);
    auto* slider = get<SliderWrapper>("vibrancySlider");
    // The stored 40 is on display as 41, so a reset to 0 is a real change.
    guitest::mouseSecondClick(slider, guitest::sliderHandleCentre(slider));
    EXPECT_EQ(slider->value(), 0);
    EXPECT_EQ(fillFrom(p).block(0).TCC, -1);
}

TEST_F(ColorWidgetTest, TintMethodComboMapping) {
    auto* combo = get<QComboBox>("comboBoxTint");
    ASSERT_EQ(combo->count(), 4);
    // The entries are not in the order of the method numbers: the first entry stands for method 2
    // and the third for method 0. An index written directly as the method would fail here.
    const int methodOfIndex[] = {2, 1, 0, 3};
    QVMRParams p = blockWith([](VMRParams& b) { b.tintOn = true; });
    panel->setParams(&p);
    for (int index = 0; index < 4; ++index) {
        combo->setCurrentIndex(index);
        EXPECT_EQ(fillFrom(p).block(0).tintMethod, methodOfIndex[index]) << index;
    }
    for (int method : {-1, 4, 99}) {
        QVMRParams q = blockWith([method](VMRParams& b) { b.tintOn = true; b.tintMethod = method; });
        // Each round starts from the same picked entry, not from the one the round before ended
        // on.
        combo->setCurrentIndex(3);
        panel->setParams(&q);
        EXPECT_EQ(combo->currentText(), QStringLiteral("Default")) << method;
    }
    // A half strength shows 33 and comes back as 0.495.
    QVMRParams half = blockWith([](VMRParams& b) { b.tintOn = true; b.tintScale = 0.5f; });
    // One step is 0.015: 0.5 / 0.015 is 33.3, shown as 33, and 33 * 0.015 gives 0.495. A fill
    // therefore moves a stored scale that lies between two steps onto the step shown.
    panel->setParams(&half);
    EXPECT_EQ(get<SpinBoxWrapper>("tintCorrectionSpinBox")->value(), 33);
    EXPECT_FLOAT_EQ(fillFrom(half).block(0).tintScale, 0.495f);
}

TEST_F(ColorWidgetTest, FidelityModeOutsideTheButtonsLeavesThemAsTheyWere) {
    QVMRParams vivid = blockWith([](VMRParams& b) { b.DCFOn = true; b.DCF = 1; });
    panel->setParams(&vivid);
    QVMRParams odd = blockWith([](VMRParams& b) { b.DCFOn = true; b.DCF = 2; });
    // The first block checked Vivid, and mode 2 matches neither button, so Vivid has to stay
    // checked.
    panel->setParams(&odd);
    EXPECT_TRUE(get<QRadioButton>("vividButton")->isChecked());
    EXPECT_FALSE(get<QRadioButton>("standardButton")->isChecked());
}

TEST_F(ColorWidgetTest, DetectionNeverSwitchesStoredTintCorrectionOff) {
    QVMRParams p = blockWith([](VMRParams& b) { b.tintOn = true; b.tintScale = 0.3f; });
    panel->setParams(&p);
    panel->showAction()->setChecked(false);  // collapsed: the tint combo is not on screen
    vmplat::ApplyResult noTint;
    noTint.valid = 1;
    // The box is ticked from the stored parameters. A result without tint may change the label,
    // but neither the box nor what a fill writes.
    panel->showDetection(&p, &noTint);
    auto* box = get<QCheckBox>("tintCorrectionCheckBox");
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(fillFrom(p).block(0).tintOn);
    EXPECT_EQ(get<QLabel>("tintDetectionLabel")->text(), QStringLiteral("No tint detected."));

    // With tint correction off, a collapsed panel without detected tint locks the box.
    QVMRParams off = blockWith([](VMRParams& b) { b.tintOn = false; });
    panel->setParams(&off);
    panel->showDetection(&off, &noTint);
    EXPECT_FALSE(box->isCheckable());
    vmplat::ApplyResult tint = noTint;
    tint.abnormalTint = 1;
    // The same parameters with a result that reports tint must make the box available again while
    // the panel is still collapsed.
    panel->showDetection(&off, &tint);
    EXPECT_TRUE(box->isCheckable());
    EXPECT_EQ(get<QLabel>("tintDetectionLabel")->text(), QStringLiteral("Tint has been detected"));
    panel->showAction()->setChecked(true);
}

TEST_F(ColorWidgetTest, LookListsDecideCheckability) {
    auto* skyBox = get<QCheckBox>("skyEnhancementCheckBox");
    auto* foliageBox = get<QCheckBox>("foliageEnhancementCheckBox");
    // No list has been given yet, so there is nothing to choose and neither box can be ticked.
    EXPECT_FALSE(skyBox->isCheckable());
    EXPECT_FALSE(foliageBox->isCheckable());
    // A group without looks must count the same as no group at all.
    LookGroup empty;
    panel->setSkyLookGroups({&empty});
    EXPECT_FALSE(skyBox->isCheckable());
    panel->setSkyLookGroups({});
    EXPECT_FALSE(skyBox->isCheckable());
    // One filled list is enough for foliage. The green combo then holds just "None", while the
    // brown one holds "None" and its single look, hence the counts of 1 and 2.
    panel->setFoliageLookGroups({}, {&brown});
    EXPECT_TRUE(foliageBox->isCheckable());
    auto* greenCombo = get<QComboBox>("comboBoxFoliage");
    ASSERT_EQ(greenCombo->count(), 1);
    EXPECT_EQ(greenCombo->itemText(0), QStringLiteral("None"));
    EXPECT_EQ(get<QComboBox>("comboBoxFoliageBrown")->count(), 2);
}

TEST_F(ColorWidgetTest, ALookOfThePreviousPhotoIsNeverWrittenIntoTheNext) {
    withLooks();
    QVMRParams first = blockWith([](VMRParams& b) {
        b.bBuiltinInLutSky = true;
        b.guidBuiltinInlutSky = guidFromHex(kSkyB);
        b.bBuiltinInLutFoliage = true;
        b.guidBuiltinInlutFoliageGreen = guidFromHex(kGreen);
        b.guidBuiltinInlutFoliageBrown = guidFromHex(kBrown);
    });
    // Puts a look on display in all three combos, so anything left over from this photo would show
    // up in the fill for the next.
    panel->setParams(&first);
    QVMRParams second = blockWith([](VMRParams& b) {
        b.bGroupColor = true;
        b.bBuiltinInLutSky = true;
        b.guidBuiltinInlutSky = LutGuid{};
        b.bBuiltinInLutFoliage = true;
        b.guidBuiltinInlutFoliageGreen = LutGuid{};
        b.guidBuiltinInlutFoliageBrown = guidFromHex(kUnknown);
    });
    panel->setParams(&second);
    // The null id is "None" in a foliage list; a look no list holds shows no item.
    EXPECT_EQ(get<QComboBox>("comboBoxFoliage")->currentText(), QStringLiteral("None"));
    auto* skyCombo = get<QComboBox>("comboBoxSky");
    // The sky list has no "None" entry, so a null id leaves it without a current item, unlike the
    // green foliage combo.
    EXPECT_EQ(skyCombo->currentIndex(), -1);
    EXPECT_EQ(get<QComboBox>("comboBoxFoliageBrown")->currentIndex(), -1);
    // Copied by value, because fillFrom returns a temporary and a reference into its block would
    // not outlive this statement.
    const VMRParams filled = fillFrom(second).block(0);
    EXPECT_TRUE(guidIsNull(filled.guidBuiltinInlutSky));
    EXPECT_TRUE(guidIsNull(filled.guidBuiltinInlutFoliageGreen));
    EXPECT_EQ(hex(filled.guidBuiltinInlutFoliageBrown), kUnknown);

    // The user's own pick is written.
    QSignalSpy spy(panel.get(), SIGNAL(changed(bool)));
    skyCombo->setFocus();
    // With no current item, the Down key selects the first entry, which is the first sky look
    // added in SetUp.
    QTest::keyClick(skyCombo, Qt::Key_Down);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(hex(fillFrom(second).block(0).guidBuiltinInlutSky), kSkyA);
}

// The panel as the window drives it: each change is filled into the photo's parameters
// inside the panel's own report, and the panel is then shown the new parameters.
struct WindowCalls {
    WindowCalls(ColorWidget* panel, const QVMRParams& start) : photo(start) {
        // The lambda uses this object, but the connection lasts as long as the panel. A
        // WindowCalls must therefore stay in place, neither moved nor destroyed, while the panel
        // can still report changes.
        QObject::connect(panel, &ColorWidget::changed, panel, [this, panel] {
            QVMRParams copy(photo);
            panel->fillParams(&copy);
            photo = copy;
            // Counts reports, so a test can tell whether one user action caused exactly one
            // change.
            ++steps;
            // Called from within the panel's own signal, so it would loop if setParams itself
            // reported a change.
            panel->setParams(&photo);
        });
        panel->setParams(&photo);
    }
    QVMRParams photo;
    int steps = 0;
};

TEST_F(ColorWidgetTest, LookChoicesReachTheParametersInTheChangeTheyCause) {
    withLooks();
    auto* skyBox = get<QCheckBox>("skyEnhancementCheckBox");
    auto* skyCombo = get<QComboBox>("comboBoxSky");
    auto* brownCombo = get<QComboBox>("comboBoxFoliageBrown");
    QVMRParams start = blockWith([](VMRParams& b) {
        b.bGroupColor = true;
        b.bBuiltinInLutFoliage = true;
        b.guidBuiltinInlutFoliageGreen = guidFromHex(kGreen);
        b.guidBuiltinInlutFoliageBrown = guidFromHex(kUnknown);
    });
    WindowCalls window(panel.get(), start);
    // Confirms the starting point: the stored sky id matches no entry, so the tick below has to
    // find a look by itself.
    ASSERT_EQ(skyCombo->currentIndex(), -1);

    // Ticked while its list shows no look, the sky takes the first look in that one step.
    QTest::mouseClick(skyBox, Qt::LeftButton, Qt::NoModifier, QPoint(8, skyBox->height() / 2));
    EXPECT_EQ(window.steps, 1);
    EXPECT_TRUE(window.photo.block(0).bBuiltinInLutSky);
    EXPECT_EQ(hex(window.photo.block(0).guidBuiltinInlutSky), kSkyA);
    EXPECT_EQ(skyCombo->currentText(), QStringLiteral("Blue Sky"));

    // Each pick by key is in the parameters once its own report has been handled.
    skyCombo->setFocus();
    // The tick selected the first entry, so one Down moves to the second.
    QTest::keyClick(skyCombo, Qt::Key_Down);
    EXPECT_EQ(window.steps, 2);
    EXPECT_EQ(hex(window.photo.block(0).guidBuiltinInlutSky), kSkyB);
    EXPECT_EQ(skyCombo->currentText(), QStringLiteral("Dramatic Sky"));

    // A foliage look the list does not hold stays until the user picks, even across
    // other edits of the panel.
    auto* restore = get<QCheckBox>("vibrancyCheckBox");
    // The click goes 8 pixels in from the left edge because a check box reacts only over its
    // indicator and text, and the middle of a wide one may miss both.
    QTest::mouseClick(restore, Qt::LeftButton, Qt::NoModifier, QPoint(8, restore->height() / 2));
    EXPECT_EQ(window.steps, 3);
    EXPECT_EQ(hex(window.photo.block(0).guidBuiltinInlutFoliageBrown), kUnknown);
    EXPECT_EQ(brownCombo->currentIndex(), -1);
    brownCombo->setFocus();
    // End jumps to the last entry. The brown list is "None" followed by one look, so this picks
    // that look.
    QTest::keyClick(brownCombo, Qt::Key_End);
    EXPECT_EQ(window.steps, 4);
    EXPECT_EQ(hex(window.photo.block(0).guidBuiltinInlutFoliageBrown), kBrown);
    EXPECT_EQ(hex(window.photo.block(0).guidBuiltinInlutFoliageGreen), kGreen);

    // Showing parameters picks nothing: a sky switched on over a null id keeps it.
    QVMRParams nullSky = blockWith([](VMRParams& b) { b.bBuiltinInLutSky = true; });
    // The constructor already shows the parameters, with no user action in between, so a look
    // selected now could only come from setParams.
    WindowCalls other(panel.get(), nullSky);
    EXPECT_EQ(skyCombo->currentIndex(), -1);
    EXPECT_TRUE(guidIsNull(fillFrom(nullSky).block(0).guidBuiltinInlutSky));
}

TEST_F(ColorWidgetTest, LockedNewerAdjustmentsSwallowPresses) {
    withLooks();
    // Group off: the greyed body must not let the press through either.
    QVMRParams p = blockWith([](VMRParams& b) {
        b.bGroupColor = false;
        b.bBuiltinOutLutVibrancy = true;
        b.iBuiltinOutLutVibrancy = 10;
    });
    panel->setParams(&p);
    panel->setV3AdjustmentsDisabled(true);
    QSignalSpy limits(panel.get(), SIGNAL(displayV3Limits()));
    QSignalSpy changes(panel.get(), SIGNAL(changed(bool)));
    auto* slider = get<SliderWrapper>("colorVibrancySlider");
    // Finds the topmost child at a point nine tenths along the slider's groove, which is the
    // widget a real press there would reach.
    QWidget* hit = panel->childAt(slider->mapTo(panel.get(), guitest::sliderGroovePoint(slider, 0.9)));
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->objectName(), QStringLiteral("v3Cover"));
    // The press goes to the widget that was found, with the point converted to its coordinates;
    // sending it to the slider directly would bypass the cover.
    guitest::mouseClick(hit, hit->mapFrom(panel.get(), slider->mapTo(panel.get(), guitest::sliderGroovePoint(slider, 0.9))));
    // Delivers queued signals before the counts are read, so a change reported late would still be
    // noticed.
    QCoreApplication::processEvents();
    EXPECT_EQ(limits.count(), 1);
    EXPECT_EQ(changes.count(), 0);
    // 10 is the stored amount; a press at nine tenths of the groove would have moved the slider
    // had it arrived.
    EXPECT_EQ(slider->value(), 10);
    EXPECT_FALSE(get<QRadioButton>("colorRadioButton")->isChecked()) << "the press did not switch the group on";
    auto* skyCombo = get<QComboBox>("comboBoxSky");
    EXPECT_EQ(panel->childAt(skyCombo->mapTo(panel.get(), skyCombo->rect().center()))->objectName(), QStringLiteral("v3Cover"));
    // Color Restore stays free.
    auto* restore = get<SliderWrapper>("vibrancySlider");
    // The hit test returns the slider itself, so the cover does not reach over this row.
    EXPECT_EQ(panel->childAt(restore->mapTo(panel.get(), restore->rect().center())), restore);

    panel->setV3AdjustmentsDisabled(false);
    // Once the lock is lifted, the same kind of hit test must find the slider again and not the
    // cover.
    EXPECT_EQ(panel->childAt(slider->mapTo(panel.get(), slider->rect().center())), slider);
}

TEST_F(ColorWidgetTest, ShowActionAndHelp) {
    EXPECT_EQ(panel->width(), 305);
    EXPECT_EQ(panel->showAction()->shortcut(), QKeySequence(Qt::Key_K));
    panel->showAction()->setChecked(false);
    EXPECT_FALSE(panel->isExpanded());
    panel->showAction()->setChecked(true);
    EXPECT_TRUE(panel->isExpanded());
    // Empties the list of caught addresses first, so the count below belongs to this one click.
    guitest::urlCatcher().urls.clear();
    get<QPushButton>("helpButton")->click();
    ASSERT_EQ(guitest::urlCatcher().urls.size(), 1);
    EXPECT_TRUE(guitest::urlCatcher().urls.at(0).path().endsWith(QStringLiteral("/assets/redirect/v3-help-colorgroup.html")));
}

}  // namespace
