/*
 * Drives a makeup panel through setParams, its child controls and fillParams, and checks what ends
 * up in block 0. A test usually shows a prepared set first and attaches its signal spy afterwards,
 * then acts on a control and fills a set to compare. The foundation is stored as a type and a
 * colour that must agree: types 0 to 3 stand for swatches that bring their own colour, and type 4
 * keeps whatever colour is stored. Blush has a colour but no type. Showing a set must stay silent,
 * while edits are reported through changed(bool), with true during a drag.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QListView>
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
#include "panels/ColorSamplerWidget.h"
#include "panels/HsbColorWidget.h"
#include "panels/MakeupWidget.h"

using paneltest::blockWith;

namespace {

// The fields that the round-trip test compares. A new makeup setting has to be listed here, or
// that test will not notice when the panel drops it.
const std::vector<paneltest::Field> kMakeupFields = {
    VM_FIELD(bGroupMakeup),    VM_FIELD(fbSkinToningOn), VM_FIELD(fbSkinToning), VM_FIELD(fbSkinToningMode),
    VM_FIELD(fbSkinToningType), VM_FIELD(colorSkinToning), VM_FIELD(fbBlushOn),  VM_FIELD(fbBlush),
    VM_FIELD(colorBlush),
};

// The foundation swatches by stored type, as opaque stored colours.
const uint32_t kFoundation[] = {0xFFF6D5D3, 0xFFD69B92, 0xFFFC886E, 0xFFB05449, 0xFFE49070};

// The style sheet is compared as text, so spaces and order must match what the sampler builds. For
// 245, 188, 169 the result is "background-color: rgb(245, 188, 169); border-radius:4px".
QString buttonSheet(int r, int g, int b) {
    return QStringLiteral("background-color: rgb(%1, %2, %3); border-radius:4px").arg(r).arg(g).arg(b);
}

class MakeupWidgetTest : public paneltest::PanelTest<MakeupWidget> {
protected:
    // Typed shortcuts for the pickers. Sliders inside a picker, such as hSlider, are mostly looked
    // up below that picker, which keeps the skin and the blush controls apart.
    FoundationWidget* skinSampler() { return get<FoundationWidget>("skinSampler"); }
    BlushWidget* blushSampler() { return get<BlushWidget>("blushSampler"); }
    HsbColorWidget* skinHsv() { return get<HsbColorWidget>("skinHsv"); }
};

using paneltest::Case;

// Each case is stored, shown and filled back, and the listed fields must come out unchanged. One
// panel serves all the cases, so whatever one case leaves in the samplers could leak into the
// next.
TEST_F(MakeupWidgetTest, RoundTripReproducesEveryMakeupFieldAndEmitsNothing) {
    std::vector<Case> cases = {
        {"defaults", [](VMRParams&) {}},
        {"all on", [](VMRParams& p) { p.bGroupMakeup = p.fbSkinToningOn = p.fbBlushOn = true; }},
        {"levels low, face only", [](VMRParams& p) { p.fbSkinToning = 0; p.fbBlush = 0; p.fbSkinToningMode = 0; }},
        {"levels high", [](VMRParams& p) { p.fbSkinToning = 100; p.fbBlush = 100; }},
        {"own foundation black", [](VMRParams& p) { p.fbSkinToningType = 4; p.colorSkinToning = 0xFF000000; }},
        {"own foundation white", [](VMRParams& p) { p.fbSkinToningType = 4; p.colorSkinToning = 0xFFFFFFFF; }},
        {"own foundation default", [](VMRParams& p) { p.fbSkinToningType = 4; p.colorSkinToning = 0xFFF5BCA9; }},
        {"own foundation blue", [](VMRParams& p) { p.fbSkinToningType = 4; p.colorSkinToning = 0xFF0000FF; }},
        {"blush swatch colour", [](VMRParams& p) { p.colorBlush = 0xFFAC3869; }},
        {"blush black", [](VMRParams& p) { p.colorBlush = 0xFF000000; }},
        {"blush white", [](VMRParams& p) { p.colorBlush = 0xFFFFFFFF; }},
    };
    // Adds one case per entry of kFoundation. The lambda captures type by value because it runs
    // after the loop has ended. Type 4 with its table colour is an own colour, so it must come
    // back as stored as well.
    for (int type = 0; type < 5; ++type)
        cases.push_back({"swatch " + std::to_string(type), [type](VMRParams& p) {
                             p.fbSkinToningOn = true;
                             p.fbSkinToningType = type;
                             p.colorSkinToning = kFoundation[type];
                         }});
    // The same sets again in another order, so each is shown over another sampler state.
    const std::vector<Case> forward = cases;
    // Walks a copy, because push_back on cases can move its storage and invalidate iterators into
    // it. The 11 written cases and the 5 swatch cases become 32, the second half in reverse order.
    for (auto it = forward.rbegin(); it != forward.rend(); ++it) cases.push_back({it->label + " again", it->edit});
    // A swatch type shows and writes the swatch's colour, so the tables store that colour
    // with the default Warm type (the default block's own colour is checked elsewhere).
    for (const Case& c : cases)
        paneltest::expectRoundTrip(panel.get(), blockWith([&c](VMRParams& p) {
                                       // This runs before the case's own edit, so a case with an
                                       // own colour can still replace it.
                                       p.colorSkinToning = kFoundation[2];
                                       c.edit(p);
                                   }),
                                   kMakeupFields, c.label);
}

TEST_F(MakeupWidgetTest, TanSwatchWritesItsTypeAndColour) {
    QVMRParams p = blockWith([](VMRParams& b) { b.bGroupMakeup = b.fbSkinToningOn = true; });
    panel->setParams(&p);
    // The list has to be unfolded before the click, since the click position comes from where the
    // row is laid out.
    skinSampler()->foldButton()->click();
    QSignalSpy spy(panel.get(), SIGNAL(changed(bool)));
    QListView* list = skinSampler()->colorListView();
    // An item view receives its mouse events on the viewport, and visualRect is given in the
    // viewport's coordinates, so both refer to the same widget. Row 3 is the swatch of type 3.
    guitest::mouseClick(list->viewport(), list->visualRect(list->model()->index(3, 0)).center());
    ASSERT_EQ(spy.count(), 1);
    EXPECT_FALSE(spy.at(0).at(0).toBool());
    const VMRParams filled = fillFrom(p).block(0);
    EXPECT_EQ(filled.fbSkinToningType, 3);
    // 252, 136, 110 is 0xFC886E, the colour of type 2 that the panel showed before the click. The
    // filled colour is already the new one, so the fill does not take its value from these
    // sliders.
    EXPECT_EQ(filled.colorSkinToning, 0xFFB05449u);
    // Kept as designed: the swatch does not move the sliders until the next refresh.
    EXPECT_EQ(get<SliderWrapper>("hSlider")->value(), QColor(252, 136, 110).hsvHue());
}

// The stored colour 0x102030 contradicts type 2 on purpose. The type wins: the sampler, the
// sliders and the filled block all take the swatch's colour, and the stored one is lost on the
// next fill.
TEST_F(MakeupWidgetTest, StoredSwatchTypeShowsTheSwatchColour) {
    QVMRParams warm = blockWith([](VMRParams& b) { b.fbSkinToningType = 2; b.colorSkinToning = 0xFF102030; });
    panel->setParams(&warm);
    EXPECT_EQ(skinSampler()->currentRow(), 2);
    EXPECT_EQ(skinHsv()->currentColor().rgb(), QColor(252, 136, 110).rgb());
    auto* h = skinHsv()->findChild<SliderWrapper*>(QStringLiteral("hSlider"));
    EXPECT_EQ(h->value(), QColor(252, 136, 110).hsvHue());
    const VMRParams filled = fillFrom(warm).block(0);
    EXPECT_EQ(filled.fbSkinToningType, 2);
    EXPECT_EQ(filled.colorSkinToning, 0xFFFC886Eu);
}

TEST_F(MakeupWidgetTest, OwnFoundationColourShowsNoSwatch) {
    // Shows a swatch first, so row 2 is selected and the own colour that follows has to clear it.
    // On a panel without a selection, -1 would prove little.
    QVMRParams warm = blockWith([](VMRParams& b) { b.fbSkinToningType = 2; });
    panel->setParams(&warm);
    QVMRParams own = blockWith([](VMRParams& b) { b.fbSkinToningType = 4; b.colorSkinToning = 0xFFF5BCA9; });
    panel->setParams(&own);
    EXPECT_EQ(skinSampler()->currentRow(), -1);
    EXPECT_EQ(skinSampler()->swatchButton()->styleSheet(), buttonSheet(245, 188, 169));
    EXPECT_EQ(skinHsv()->currentColor().rgb(), QColor(245, 188, 169).rgb());
    const VMRParams filled = fillFrom(own).block(0);
    EXPECT_EQ(filled.fbSkinToningType, 4);
    EXPECT_EQ(filled.colorSkinToning, 0xFFF5BCA9u);

    // Stored colours are read without their alpha and written opaque.
    QVMRParams faint = blockWith([](VMRParams& b) {
        b.fbSkinToningType = 4;
        b.colorSkinToning = 0x10F5BCA9;
        b.colorBlush = 0x00FD7171;
    });
    panel->setParams(&faint);
    const VMRParams opaque = fillFrom(faint).block(0);
    EXPECT_EQ(opaque.colorSkinToning, 0xFFF5BCA9u);
    EXPECT_EQ(opaque.colorBlush, 0xFFFD7171u);
}

// The type decides whether a colour is own, not a match against the swatches. Looking up 0xFC886E
// in the table would select row 2 again and turn the stored type 4 into 2.
TEST_F(MakeupWidgetTest, OwnColourEqualToTheShownSwatchStaysOwn) {
    QVMRParams warm = blockWith([](VMRParams& b) { b.fbSkinToningType = 2; });
    panel->setParams(&warm);
    QVMRParams own = blockWith([](VMRParams& b) { b.fbSkinToningType = 4; b.colorSkinToning = 0xFFFC886E; });
    panel->setParams(&own);
    EXPECT_EQ(skinSampler()->currentRow(), -1);
    EXPECT_EQ(skinSampler()->swatchButton()->styleSheet(), buttonSheet(252, 136, 110));
    const VMRParams filled = fillFrom(own).block(0);
    EXPECT_EQ(filled.fbSkinToningType, 4);
    EXPECT_EQ(filled.colorSkinToning, 0xFFFC886Eu);
}

TEST_F(MakeupWidgetTest, UnknownToningTypeKeepsTheStoredColour) {
    // 5 and 9 lie above the known types and -1 below them. All three are treated as an own colour
    // and written back as type 4, so the colour survives but the unknown number does not.
    for (int stored : {5, 9, -1}) {
        QVMRParams p = blockWith([stored](VMRParams& b) { b.fbSkinToningType = stored; b.colorSkinToning = 0xFF112233; });
        panel->setParams(&p);
        EXPECT_EQ(skinSampler()->currentRow(), -1) << stored;
        EXPECT_EQ(skinSampler()->swatchButton()->styleSheet(), buttonSheet(0x11, 0x22, 0x33)) << stored;
        const VMRParams filled = fillFrom(p).block(0);
        EXPECT_EQ(filled.fbSkinToningType, 4) << stored;
        EXPECT_EQ(filled.colorSkinToning, 0xFF112233u) << stored;
    }
}

// Moving a slider leaves the swatch's fixed colour, so the type has to change from 1 to 4 with it.
// If it stayed 1, the next setParams would put the swatch's colour back and the drag would be
// lost.
TEST_F(MakeupWidgetTest, DraggingTheSkinHueMakesTheColourOwn) {
    QVMRParams p = blockWith([](VMRParams& b) { b.bGroupMakeup = b.fbSkinToningOn = true; b.fbSkinToningType = 1; });
    panel->setParams(&p);
    ASSERT_EQ(skinSampler()->currentRow(), 1);
    QSignalSpy spy(panel.get(), SIGNAL(changed(bool)));
    auto* h = skinHsv()->findChild<SliderWrapper*>(QStringLiteral("hSlider"));
    const QPoint handle = guitest::sliderHandleCentre(h);
    guitest::mousePress(h, handle);
    guitest::mouseDrag(h, handle + QPoint(40, 0));
    ASSERT_GE(spy.count(), 1);
    EXPECT_TRUE(spy.last().at(0).toBool());
    // After a drag the sampler is on row 4, whereas a stored own colour shows row -1. Both are
    // written as type 4, so code that reads the row has to accept either.
    EXPECT_EQ(skinSampler()->currentRow(), 4);
    guitest::mouseRelease(h, handle + QPoint(40, 0));
    const QColor dragged = skinHsv()->currentColor();
    const VMRParams filled = fillFrom(p).block(0);
    EXPECT_EQ(filled.fbSkinToningType, 4);
    // QColor::rgb() returns an opaque value, so it can be compared directly with the stored 0xFF
    // colour. The check after it makes sure that the drag really moved the colour away from swatch
    // 1.
    EXPECT_EQ(filled.colorSkinToning, dragged.rgb());
    EXPECT_NE(filled.colorSkinToning, kFoundation[1]);
}

TEST_F(MakeupWidgetTest, BlushPickersReportTheirColour) {
    QVMRParams p = blockWith([](VMRParams& b) { b.bGroupMakeup = b.fbBlushOn = true; });
    panel->setParams(&p);
    blushSampler()->foldButton()->click();
    QSignalSpy spy(panel.get(), SIGNAL(changed(bool)));
    QListView* list = blushSampler()->colorListView();
    // Row 9 holds 172, 56, 105, which is the 0xAC3869 used in the round-trip cases.
    guitest::mouseClick(list->viewport(), list->visualRect(list->model()->index(9, 0)).center());
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(fillFrom(p).block(0).colorBlush, QColor(172, 56, 105).rgb());

    spy.clear();
    auto* b = get<HsbColorWidget>("blushHsv")->findChild<SliderWrapper*>(QStringLiteral("bSlider"));
    const QPoint handle = guitest::sliderHandleCentre(b);
    guitest::mousePress(b, handle);
    guitest::mouseDrag(b, handle - QPoint(30, 0));
    guitest::mouseRelease(b, handle - QPoint(30, 0));
    ASSERT_GE(spy.count(), 1);
    // The first signal is checked because it belongs to the drag. The release may add further
    // ones, so the last signal is no sure sign of a drag step.
    EXPECT_TRUE(spy.at(0).at(0).toBool());
    EXPECT_EQ(fillFrom(p).block(0).colorBlush, get<HsbColorWidget>("blushHsv")->currentColor().rgb());
    // Unlike the foundation, blush stores no type that would have to follow the colour, so the
    // selected row may differ from the colour written.
    EXPECT_EQ(blushSampler()->currentRow(), 9) << "sliders do not touch the blush swatch";
}

TEST_F(MakeupWidgetTest, DoubleClickReturnsToningToItsDefault) {
    // Starts at 20, away from the default of 50, so the double click has something to change.
    QVMRParams p = blockWith([](VMRParams& b) { b.bGroupMakeup = b.fbSkinToningOn = true; b.fbSkinToning = 20; });
    panel->setParams(&p);
    QSignalSpy spy(panel.get(), SIGNAL(changed(bool)));
    auto* slider = get<SliderWrapper>("toningSlider");
    guitest::mouseSecondClick(slider, guitest::sliderHandleCentre(slider));
    // Lets queued handlers run before the spin box and the signals are checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(slider->value(), 50);
    EXPECT_EQ(get<SpinBoxWrapper>("toningSpinBox")->value(), 50);
    ASSERT_GE(spy.count(), 1);
    EXPECT_FALSE(spy.last().at(0).toBool());
    EXPECT_EQ(get<SliderWrapper>("blushSlider")->defaultValue().toInt(), 50);
}

TEST_F(MakeupWidgetTest, FoldButtonOfTheBlushSamplerAutoEnables) {
    QVMRParams p = QVMRParams::fromBlock(defaultParams());
    panel->setParams(&p);
    ASSERT_FALSE(get<QRadioButton>("makeupRadioButton")->isChecked());
    QToolButton* fold = blushSampler()->foldButton();
    // A release without a press. A Qt button counts a click only after a press, so the switching
    // on does not depend on clicked. It turns on the group and the blush box but leaves toning
    // alone, because the button belongs to the blush sampler.
    guitest::mouseRelease(fold, fold->rect().center());
    EXPECT_TRUE(get<QRadioButton>("makeupRadioButton")->isChecked());
    EXPECT_TRUE(get<QCheckBox>("blushCheckBox")->isChecked());
    EXPECT_FALSE(get<QCheckBox>("toningCheckBox")->isChecked());
}

TEST_F(MakeupWidgetTest, FreshDefaultsWriteEveryFieldWithTheGroupOff) {
    QVMRParams d = QVMRParams::fromBlock(defaultParams());
    // The spy is attached before setParams, unlike in the tests that follow an edit, because here
    // it is the showing itself that must send nothing.
    QSignalSpy spy(panel.get(), SIGNAL(changed(bool)));
    panel->setParams(&d);
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 0);
    VMRParams zero = defaultParams();
    // Clears the levels, mode, type and colours in the target, so the defaults checked below have
    // to be written by the panel and cannot be left over. They are written even though the group
    // is off.
    zero.fbSkinToning = zero.fbBlush = zero.fbSkinToningMode = zero.fbSkinToningType = 0;
    zero.colorSkinToning = zero.colorBlush = 0;
    QVMRParams target = QVMRParams::fromBlock(zero);
    panel->fillParams(&target);
    const VMRParams& f = target.block(0);
    EXPECT_FALSE(f.bGroupMakeup);
    EXPECT_EQ(f.fbSkinToning, 50);
    EXPECT_EQ(f.fbBlush, 50);
    EXPECT_EQ(f.fbSkinToningMode, 1);
    EXPECT_EQ(f.fbSkinToningType, 2);
    EXPECT_EQ(f.colorSkinToning, 0xFFFC886Eu) << "the Warm swatch's colour";
    EXPECT_EQ(f.colorBlush, 0xFFFD7171u);

    // setParams flipping everything still reports nothing.
    QVMRParams on = blockWith([](VMRParams& b) {
        b.bGroupMakeup = b.fbSkinToningOn = b.fbBlushOn = true;
        b.fbSkinToningMode = 0;
        b.fbSkinToningType = 4;
    });
    // Goes from the defaults to everything on and back again, so controls change in both
    // directions. Events are processed before the count so that a queued signal would still be
    // caught.
    panel->setParams(&on);
    panel->setParams(&d);
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(MakeupWidgetTest, FrameShortcutHelpAndLook) {
    EXPECT_EQ(panel->width(), 305);
    QAction* action = panel->showAction();
    EXPECT_EQ(action->shortcut(), QKeySequence(Qt::Key_M));
    EXPECT_EQ(action->shortcutContext(), Qt::WindowShortcut);
    auto* show = get<QToolButton>("showButton");
    EXPECT_TRUE(show->shortcut().isEmpty()) << "no chord that Save would shadow";
    EXPECT_EQ(show->arrowType(), Qt::DownArrow);
    // The key goes to the panel and not to the button, so it is the shortcut that folds the panel.
    // The arrow, the frame and the stored setting must all follow.
    QTest::keyClick(panel.get(), Qt::Key_M);
    EXPECT_FALSE(show->isChecked());
    EXPECT_EQ(show->arrowType(), Qt::LeftArrow);
    EXPECT_FALSE(get<QFrame>("groupBox")->isVisible());
    QSettings settings(Environment::organisationName(), QCoreApplication::applicationName());
    // The fallback is true, so false can be read only if folding the panel really stored it.
    EXPECT_FALSE(settings.value(QStringLiteral("ShowMakeupTool"), true).toBool());
    // Unfolds the panel again, so the rest of the test works with a visible frame.
    get<QPushButton>("pushButton")->click();
    EXPECT_TRUE(show->isChecked());

    // The catcher may still hold addresses from earlier clicks, so it is emptied to make the count
    // of one meaningful.
    guitest::urlCatcher().urls.clear();
    get<QPushButton>("helpButton")->click();
    ASSERT_EQ(guitest::urlCatcher().urls.size(), 1);
    EXPECT_TRUE(guitest::urlCatcher().urls.at(0).path().endsWith(QStringLiteral("/assets/redirect/v3-help-makeupgroup.html")));
    QStringList items;
    auto* combo = get<QComboBox>("areaComboBox");
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    // The order matters as well as the wording: mode 0 is the face-only setting and the default
    // mode 1 is the full body, matching the item indexes. Swapping the items would change what
    // stored sets mean.
    EXPECT_EQ(items, QStringList({"Face Only", "Full Body"}));
    // The wheel guard reaches the pickers' inner controls too.
    for (QWidget* w : panel->findChildren<QWidget*>())
        EXPECT_FALSE(w->findChildren<WheelEventFilter*>(QString(), Qt::FindDirectChildrenOnly).isEmpty())
            << w->objectName().toStdString();

    // Turns on the group and both parts before the samplers are unfolded, so the picture shows
    // them enabled. adjustSize then makes room for the unfolded lists before the grab.
    QVMRParams p = blockWith([](VMRParams& b) { b.bGroupMakeup = b.fbSkinToningOn = b.fbBlushOn = true; });
    panel->setParams(&p);
    skinSampler()->foldButton()->click();
    blushSampler()->foldButton()->click();
    panel->adjustSize();
    QCoreApplication::processEvents();
    EXPECT_FALSE(guitest::grabToBuildTree(panel.get(), QStringLiteral("makeup_panel.png")).isEmpty());
}

}  // namespace
