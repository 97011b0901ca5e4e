/*
 * Checks that the skin panel and a parameter block stay in step. setParams shows a block in the
 * controls without reporting, user input changes the controls and emits changed(bool), and
 * fillParams writes the controls back into a block. A row that is off hands over only its switch,
 * so its stored values survive. Combo boxes and check boxes report directly, while slider reports
 * are queued, so tests that use sliders must run the event loop before they count. The last test
 * covers the frame around the controls: shortcut, fold state, help page, item lists and wheel
 * filters.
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
#include "panels/SkinWidget.h"

using paneltest::blockWith;

namespace {

// The fields that expectRoundTrip is given to compare. A field added to the panel has to be listed
// here as well to be covered.
const std::vector<paneltest::Field> kSkinFields = {
    VM_FIELD(bGroupSkin),  VM_FIELD(fbSmoothOn),           VM_FIELD(fbSmooth),      VM_FIELD(fbSmoothMode),
    VM_FIELD(fbSmoothType), VM_FIELD(fbBlemishOn),         VM_FIELD(fbBlemish),     VM_FIELD(skinToneCorrectionOn),
    VM_FIELD(skinToneScale), VM_FIELD(fbDeflashOn),        VM_FIELD(fbDeflash),
};

using SkinWidgetTest = paneltest::PanelTest<SkinWidget>;

using paneltest::Case;

// Shows each block in the panel and fills it back. Each case edits only what matters to it,
// including both ends of the ranges and rows that are off but hold a value.
TEST_F(SkinWidgetTest, RoundTripReproducesEverySkinFieldAndEmitsNothing) {
    std::vector<Case> cases = {
        {"defaults", [](VMRParams&) {}},
        {"group off", [](VMRParams& p) { p.bGroupSkin = false; }},
        {"smooth off keeps 7, face only, subtle",
         [](VMRParams& p) { p.fbSmoothOn = false; p.fbSmooth = 7; p.fbSmoothMode = 0; p.fbSmoothType = 0; }},
        {"smooth edges low", [](VMRParams& p) { p.fbSmooth = 0; p.fbSmoothMode = 0; p.fbSmoothType = 0; }},
        {"smooth edges high", [](VMRParams& p) { p.fbSmooth = 100; p.fbSmoothMode = 1; p.fbSmoothType = 2; }},
        {"blemish on 0", [](VMRParams& p) { p.fbBlemishOn = true; p.fbBlemish = 0; }},
        {"blemish on 100", [](VMRParams& p) { p.fbBlemishOn = true; p.fbBlemish = 100; }},
        {"blemish off keeps 13", [](VMRParams& p) { p.fbBlemishOn = false; p.fbBlemish = 13; }},
        {"shine on 0", [](VMRParams& p) { p.fbDeflashOn = true; p.fbDeflash = 0; }},
        {"shine on 100", [](VMRParams& p) { p.fbDeflashOn = true; p.fbDeflash = 100; }},
        {"shine off keeps 77", [](VMRParams& p) { p.fbDeflashOn = false; p.fbDeflash = 77; }},
        {"infrared off keeps 0.25", [](VMRParams& p) { p.skinToneCorrectionOn = false; p.skinToneScale = 0.25f; }},
        {"all on", [](VMRParams& p) {
             // The four levels 61, 62, 0.63 and 64 all differ, so a value that lands in a
             // neighbouring row's field is noticed.
             p.fbBlemishOn = p.skinToneCorrectionOn = p.fbDeflashOn = true;
             p.fbSmooth = 61; p.fbBlemish = 62; p.skinToneScale = 0.63f; p.fbDeflash = 64;
         }},
    };
    // The types 0 to 2 match the three items of typeComboBox.
    for (int type = 0; type < 3; ++type)
        cases.push_back({"type " + std::to_string(type), [type](VMRParams& p) { p.fbSmoothType = type; }});
    // Every infrared level survives a store and a refresh.
    for (int level = 0; level <= 100; ++level)
        cases.push_back({"infrared " + std::to_string(level), [level](VMRParams& p) {
                             p.skinToneCorrectionOn = true;
                             // The level is stored as a fraction in a float, which is not exact:
                             // 0.29f lies slightly below 0.29, so a conversion that cut off the
                             // decimals instead of rounding could show 28. Only some levels are
                             // affected in this way, hence the run over all 101.
                             p.skinToneScale = static_cast<float>(level / 100.0);
                         }});
    for (const Case& c : cases) paneltest::expectRoundTrip(panel.get(), blockWith(c.edit), kSkinFields, c.label);
}

// Covers the conversion between the stored fraction and the shown percentage, 0.53 to 53 and back,
// and then what the controls show for a default block.
TEST_F(SkinWidgetTest, InfraredLevelsAndDefaults) {
    QVMRParams p = blockWith([](VMRParams& b) { b.skinToneCorrectionOn = true; b.skinToneScale = 0.53f; });
    panel->setParams(&p);
    EXPECT_EQ(get<SpinBoxWrapper>("infraredSpinBox")->value(), 53);
    EXPECT_EQ(get<SliderWrapper>("infraredSlider")->value(), 53);
    EXPECT_FLOAT_EQ(fillFrom(p).block(0).skinToneScale, 0.53f);

    QVMRParams d = QVMRParams::fromBlock(defaultParams());
    panel->setParams(&d);
    EXPECT_EQ(get<SpinBoxWrapper>("infraredSpinBox")->value(), 100) << "a stored 1.0 shows 100";
    EXPECT_TRUE(get<QRadioButton>("skinRadioButton")->isChecked());
    EXPECT_TRUE(get<QCheckBox>("smoothCheckBox")->isChecked());
    EXPECT_EQ(get<SpinBoxWrapper>("smoothSpinBox")->value(), 50);
    EXPECT_EQ(get<QComboBox>("areaComboBox")->currentText(), QStringLiteral("Full Body"));
    EXPECT_EQ(get<QComboBox>("typeComboBox")->currentText(), QStringLiteral("Default"));
    for (const char* off : {"blemishCheckBox", "infraredCheckBox", "shineCheckBox"})
        EXPECT_FALSE(get<QCheckBox>(off)->isChecked()) << off;
    // A control is enabled only if its group and its row are both on. By default that is true for
    // the smoothing row but not for the shine row, whose slider stays disabled.
    EXPECT_TRUE(get<QFrame>("groupBox")->isEnabled());
    EXPECT_TRUE(get<QComboBox>("typeComboBox")->isEnabled());
    EXPECT_FALSE(get<SliderWrapper>("shineSlider")->isEnabled());
}

// Turns the smoothing row off, changes its spin box, and checks what fillParams writes while the
// row is off and after it is on again.
TEST_F(SkinWidgetTest, SwitchingARowOffKeepsItsValues) {
    QVMRParams p = blockWith([](VMRParams& b) { b.fbSmooth = 70; b.fbSmoothMode = 0; b.fbSmoothType = 2; });
    panel->setParams(&p);
    QSignalSpy spy(panel.get(), SIGNAL(changed(bool)));
    get<QCheckBox>("smoothCheckBox")->click();
    ASSERT_EQ(spy.count(), 1);
    // The argument false marks a finished change, as opposed to one made during a drag.
    EXPECT_FALSE(spy.at(0).at(0).toBool());
    // Whatever the controls show, the off row leaves the block as it was.
    get<SpinBoxWrapper>("smoothSpinBox")->setValue(10);
    // The block holds 33, 1 and 1 while the controls hold 10, 0 and 2. Since all three pairs
    // differ, a single value written by the off row would show.
    VMRParams stored = defaultParams();
    stored.fbSmooth = 33;
    stored.fbSmoothMode = 1;
    stored.fbSmoothType = 1;
    QVMRParams other = QVMRParams::fromBlock(stored);
    panel->fillParams(&other);
    // The switch itself is written even when the row is off; otherwise the row could never be
    // turned off in a block.
    EXPECT_FALSE(other.block(0).fbSmoothOn);
    EXPECT_EQ(other.block(0).fbSmooth, 33);
    EXPECT_EQ(other.block(0).fbSmoothMode, 1);
    EXPECT_EQ(other.block(0).fbSmoothType, 1);
    get<QCheckBox>("smoothCheckBox")->click();
    const VMRParams back = fillFrom(p).block(0);
    EXPECT_TRUE(back.fbSmoothOn);
    // With the row on again the controls count: the 10 set while it was off replaces the 70 of the
    // first block.
    EXPECT_EQ(back.fbSmooth, 10);
    EXPECT_EQ(back.fbSmoothMode, 0);
    EXPECT_EQ(back.fbSmoothType, 2);
}

// Compares the timing of the reports: a combo box emits inside the call, a slider only once the
// event loop runs. It also checks the bool that tells an ongoing drag from a finished change.
TEST_F(SkinWidgetTest, ChangeReports) {
    // The shine row is switched on so that its slider is enabled and can be dragged.
    QVMRParams p = blockWith([](VMRParams& b) { b.fbDeflashOn = true; });
    panel->setParams(&p);
    QSignalSpy spy(panel.get(), SIGNAL(changed(bool)));
    get<QComboBox>("typeComboBox")->setCurrentIndex(2);
    ASSERT_EQ(spy.count(), 1) << "combos report at once";
    EXPECT_FALSE(spy.at(0).at(0).toBool());
    spy.clear();
    auto* slider = get<SliderWrapper>("shineSlider");
    // The press has to hit the handle, otherwise the moves that follow would not drag it.
    const QPoint handle = guitest::sliderHandleCentre(slider);
    guitest::mousePress(slider, handle);
    guitest::mouseDrag(slider, handle + QPoint(25, 0));
    guitest::mouseRelease(slider, handle + QPoint(25, 0));
    EXPECT_EQ(spy.count(), 0) << "slider reports wait for the event loop";
    QCoreApplication::processEvents();
    ASSERT_GE(spy.count(), 1);
    // The first report comes from the drag and carries true.
    EXPECT_TRUE(spy.at(0).at(0).toBool());
    // The result is compared with the slider's own value, as the level reached by 25 pixels
    // depends on the style and the slider's length.
    EXPECT_EQ(get<SpinBoxWrapper>("shineSpinBox")->value(), slider->value());
    EXPECT_EQ(fillFrom(p).block(0).fbDeflash, slider->value());

    // A double-click brings the infrared level back to 100 with a final report.
    QVMRParams ir = blockWith([](VMRParams& b) { b.skinToneCorrectionOn = true; b.skinToneScale = 0.3f; });
    panel->setParams(&ir);
    // Drops the reports of the drag, so that the count below belongs to the double-click.
    spy.clear();
    auto* infrared = get<SliderWrapper>("infraredSlider");
    guitest::mouseSecondClick(infrared, guitest::sliderHandleCentre(infrared));
    QCoreApplication::processEvents();
    EXPECT_EQ(infrared->value(), 100);
    EXPECT_EQ(get<SpinBoxWrapper>("infraredSpinBox")->value(), 100);
    ASSERT_GE(spy.count(), 1);
    // Earlier reports may carry either value; the last one has to be final.
    EXPECT_FALSE(spy.last().at(0).toBool());
}

// Refreshing the panel must stay silent, or a window that answers each report with setParams would
// never come to rest.
TEST_F(SkinWidgetTest, SetParamsNeverReportsEvenWhenItFlipsEverything) {
    QSignalSpy spy(panel.get(), SIGNAL(changed(bool)));
    QVMRParams on = blockWith([](VMRParams& b) {
        b.bGroupSkin = b.fbSmoothOn = b.fbBlemishOn = b.skinToneCorrectionOn = b.fbDeflashOn = true;
        b.fbSmoothMode = 0;
        b.fbSmoothType = 2;
    });
    QVMRParams off = blockWith([](VMRParams& b) { b.bGroupSkin = b.fbSmoothOn = false; });
    // On, off and on again flips the group and all four rows in both directions.
    panel->setParams(&on);
    panel->setParams(&off);
    panel->setParams(&on);
    // Slider reports are queued, so without this call a report caused by setParams would arrive
    // too late to be counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 0);
    // Had setParams blocked the signals and not released them, the count above would be zero too,
    // but later user edits would be lost.
    EXPECT_FALSE(panel->signalsBlocked());
}

// A click on a disabled slider switches on whatever keeps it disabled: the group, and the row if
// that is off too.
TEST_F(SkinWidgetTest, AutoEnableTurnsGroupAndRowOn) {
    QVMRParams p = blockWith([](VMRParams& b) { b.bGroupSkin = false; });
    panel->setParams(&p);
    auto* shine = get<SliderWrapper>("shineSlider");
    ASSERT_FALSE(shine->isEnabled());
    guitest::mouseRelease(shine, QPoint(5, 5));
    EXPECT_TRUE(get<QRadioButton>("skinRadioButton")->isChecked());
    EXPECT_TRUE(get<QCheckBox>("shineCheckBox")->isChecked());
    const VMRParams filled = fillFrom(p).block(0);
    EXPECT_TRUE(filled.bGroupSkin);
    EXPECT_TRUE(filled.fbDeflashOn);
    // 50 is the slider's default value: the release switches the row on but does not set a level
    // from the point that was clicked.
    EXPECT_EQ(filled.fbDeflash, 50);

    // Over a row already on, only the group comes on.
    panel->setParams(&p);
    // Smoothing is on by default. If the release toggled the row instead of switching it on, the
    // check box would end up off here.
    guitest::mouseRelease(get<SliderWrapper>("smoothSlider"), QPoint(5, 5));
    EXPECT_TRUE(get<QRadioButton>("skinRadioButton")->isChecked());
    EXPECT_TRUE(get<QCheckBox>("smoothCheckBox")->isChecked());
}

TEST_F(SkinWidgetTest, FrameShortcutHelpAndItems) {
    EXPECT_EQ(panel->width(), 305);
    QAction* action = panel->showAction();
    EXPECT_EQ(action->shortcut(), QKeySequence(Qt::Key_S));
    EXPECT_EQ(action->shortcutContext(), Qt::WindowShortcut);
    // Qt delivers a window shortcut only for an action that has been added to a widget, so owning
    // the action is not enough.
    EXPECT_TRUE(panel->actions().contains(action));
    // The cast through the meta-object system must give the same address as the static one, which
    // proves that the interface is declared to Qt and not merely inherited.
    EXPECT_EQ(qobject_cast<VMRParamsFill*>(panel.get()), static_cast<VMRParamsFill*>(panel.get()));
    auto* show = get<QToolButton>("showButton");
    EXPECT_EQ(show->arrowType(), Qt::DownArrow);
    QTest::keyClick(panel.get(), Qt::Key_S);
    EXPECT_FALSE(show->isChecked());
    EXPECT_EQ(show->arrowType(), Qt::LeftArrow);
    EXPECT_FALSE(get<QFrame>("groupBox")->isVisible());
    // Created after the key press, so it loads the state already written and needs no sync()
    // first.
    QSettings settings(Environment::organisationName(), QCoreApplication::applicationName());
    EXPECT_FALSE(settings.value(QStringLiteral("ShowSkinTool"), true).toBool());
    // A click on pushButton opens the folded panel again, which the picture at the end depends on.
    get<QPushButton>("pushButton")->click();
    EXPECT_TRUE(show->isChecked());

    guitest::urlCatcher().urls.clear();
    get<QPushButton>("helpButton")->click();
    ASSERT_EQ(guitest::urlCatcher().urls.size(), 1);
    EXPECT_TRUE(guitest::urlCatcher().urls.at(0).path().endsWith(QStringLiteral("/assets/redirect/v3-help-skingroup.html")));

    const struct {
        const char* slider;
        int value;
    } defaults[] = {{"smoothSlider", 50}, {"blemishSlider", 50}, {"infraredSlider", 100}, {"shineSlider", 50}};
    // The default value is what a double-click on the slider restores, which is why the infrared
    // row has 100 and the others 50.
    for (const auto& d : defaults) EXPECT_EQ(get<SliderWrapper>(d.slider)->defaultValue().toInt(), d.value) << d.slider;
    QStringList area, type;
    for (int i = 0; i < get<QComboBox>("areaComboBox")->count(); ++i) area << get<QComboBox>("areaComboBox")->itemText(i);
    for (int i = 0; i < get<QComboBox>("typeComboBox")->count(); ++i) type << get<QComboBox>("typeComboBox")->itemText(i);
    // The order of the items carries meaning: mode 0 is "Face Only" and 1 is "Full Body", and the
    // types 0 to 2 follow the list below in the same way.
    EXPECT_EQ(area, QStringList({"Face Only", "Full Body"}));
    EXPECT_EQ(type, QStringList({"Subtle", "Default", "Super Smooth"}));
    EXPECT_EQ(get<QCheckBox>("smoothCheckBox")->text(), QStringLiteral("Lumiva Smooth"));
    EXPECT_EQ(get<QRadioButton>("skinRadioButton")->text(), QStringLiteral("SKIN"));
    // Looks at direct children only, so each widget must have a filter of its own; a filter that
    // belongs to a nested widget does not count for its parent.
    for (QWidget* w : panel->findChildren<QWidget*>())
        EXPECT_FALSE(w->findChildren<WheelEventFilter*>(QString(), Qt::FindDirectChildrenOnly).isEmpty())
            << w->objectName().toStdString();

    const QString shot = guitest::grabToBuildTree(panel.get(), QStringLiteral("skin_panel.png"));
    EXPECT_FALSE(shot.isEmpty());
}

}  // namespace
