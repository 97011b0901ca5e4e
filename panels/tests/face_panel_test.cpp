/*
 * Drives FaceWidget through its own controls and through its parameter calls: setParams loads a
 * block into the panel, fillFrom reads the panel back over a base block, and the changed(bool)
 * signal reports edits. Each signal test loads its parameters first and attaches its spy
 * afterwards, so that only what follows is counted. The bool carried by the signal differs by
 * control: the tests expect true for a slider drag and false for a grain choice. Slider reports
 * arrive through the event loop, so a count taken before events are processed proves nothing about
 * them.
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
#include "panels/FaceWidget.h"

using paneltest::blockWith;

namespace {

// The fields handed to the round trip for comparison. A face field added to the panel has to be
// added here too, or no case below names it to the check.
const std::vector<paneltest::Field> kFaceFields = {
    VM_FIELD(bGroupFace), VM_FIELD(fbFaceSlimOn), VM_FIELD(fbFaceSlim),     VM_FIELD(fbTeethOn),
    VM_FIELD(fbTeeth),    VM_FIELD(fbLipSharpOn), VM_FIELD(fbLipSharp),     VM_FIELD(fbLipSharpType),
};

using FaceWidgetTest = paneltest::PanelTest<FaceWidget>;

using paneltest::Case;

TEST_F(FaceWidgetTest, RoundTripReproducesEveryFaceFieldAndEmitsNothing) {
    std::vector<Case> cases = {
        {"defaults", [](VMRParams&) {}},
        {"group on", [](VMRParams& p) { p.bGroupFace = true; }},
        {"all on at 0", [](VMRParams& p) {
             p.fbFaceSlimOn = p.fbTeethOn = p.fbLipSharpOn = true;
             // A level of 0 with its switch on has to survive as exactly that, not come back as a
             // row that is off.
             p.fbFaceSlim = p.fbTeeth = p.fbLipSharp = 0;
         }},
        {"all on at 100", [](VMRParams& p) {
             p.fbFaceSlimOn = p.fbTeethOn = p.fbLipSharpOn = true;
             p.fbFaceSlim = p.fbTeeth = p.fbLipSharp = 100;
         }},
        {"all off keep their levels", [](VMRParams& p) {
             // The three levels differ, so two sliders wired to each other's field would show up
             // as a mismatch.
             p.fbFaceSlim = 9; p.fbTeeth = 19; p.fbLipSharp = 29; p.fbLipSharpType = 2;
         }},
    };
    for (int grain = 0; grain < 3; ++grain)
        cases.push_back({"grain " + std::to_string(grain), [grain](VMRParams& p) {
                             // The lambda captures grain by value because it runs after this loop
                             // has ended, when a reference would dangle.
                             p.fbLipSharpOn = true;
                             p.fbLipSharpType = grain;
                         }});
    for (const Case& c : cases) paneltest::expectRoundTrip(panel.get(), blockWith(c.edit), kFaceFields, c.label);
}

TEST_F(FaceWidgetTest, DefaultsAndLipSharpeningThroughAutoEnable) {
    QVMRParams d = QVMRParams::fromBlock(defaultParams());
    panel->setParams(&d);
    EXPECT_FALSE(get<QRadioButton>("faceRadioButton")->isChecked());
    for (const char* off : {"contouringCheckBox", "whiteningCheckBox", "sharpeningCheckBox"})
        EXPECT_FALSE(get<QCheckBox>(off)->isChecked()) << off;

    QSignalSpy spy(panel.get(), SIGNAL(changed(bool)));
    auto* box = get<QCheckBox>("sharpeningCheckBox");
    // The group is still off here. The release on the box has to turn on both the group and the
    // row.
    guitest::mouseRelease(box, box->rect().center());
    EXPECT_TRUE(get<QRadioButton>("faceRadioButton")->isChecked());
    EXPECT_TRUE(box->isChecked());
    // One gesture changes two controls, so more than one report is acceptable.
    EXPECT_GE(spy.count(), 1);
    const VMRParams filled = fillFrom(d).block(0);
    EXPECT_TRUE(filled.bGroupFace);
    EXPECT_TRUE(filled.fbLipSharpOn);
    // Neither the slider nor the grain list was touched, so these are the levels a freshly enabled
    // row starts with: 50, and grain 1, which is Medium.
    EXPECT_EQ(filled.fbLipSharp, 50);
    EXPECT_EQ(filled.fbLipSharpType, 1);
}

TEST_F(FaceWidgetTest, GrainChoicesAndOffRowKeepsThem) {
    QVMRParams fine = blockWith([](VMRParams& b) { b.bGroupFace = true; b.fbLipSharpOn = true; b.fbLipSharpType = 0; });
    panel->setParams(&fine);
    auto* combo = get<QComboBox>("sharpeningTypeComboBox");
    EXPECT_EQ(combo->currentText(), QStringLiteral("Fine"));
    QSignalSpy spy(panel.get(), SIGNAL(changed(bool)));
    // The item is looked up by its text, and its position becomes the stored type: Coarse is
    // third, so 2 is expected below.
    combo->setCurrentIndex(combo->findText(QStringLiteral("Coarse")));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_FALSE(spy.at(0).at(0).toBool());
    EXPECT_EQ(fillFrom(fine).block(0).fbLipSharpType, 2);

    get<QCheckBox>("sharpeningCheckBox")->setChecked(false);
    // The panel still shows Coarse (2) while this base block holds 0 and 71. Getting 0 and 71 back
    // shows that a switched-off row leaves the base block's values alone.
    QVMRParams kept = blockWith([](VMRParams& b) { b.fbLipSharp = 71; b.fbLipSharpType = 0; });
    const VMRParams filled = fillFrom(kept).block(0);
    EXPECT_FALSE(filled.fbLipSharpOn);
    EXPECT_EQ(filled.fbLipSharp, 71);
    EXPECT_EQ(filled.fbLipSharpType, 0);

    spy.clear();
    QVMRParams flipped = blockWith([](VMRParams& b) {
        b.bGroupFace = b.fbFaceSlimOn = b.fbTeethOn = b.fbLipSharpOn = true;
        b.fbLipSharpType = 2;
    });
    panel->setParams(&flipped);
    panel->setParams(&fine);
    // Reports may be queued, so the loop has to run before a count of zero means that loading is
    // silent.
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(FaceWidgetTest, SliderReportsAreQueued) {
    QVMRParams p = blockWith([](VMRParams& b) { b.bGroupFace = true; b.fbTeethOn = true; });
    panel->setParams(&p);
    QSignalSpy spy(panel.get(), SIGNAL(changed(bool)));
    auto* slider = get<SliderWrapper>("whiteningSlider");
    const QPoint handle = guitest::sliderHandleCentre(slider);
    guitest::mousePress(slider, handle);
    guitest::mouseDrag(slider, handle - QPoint(20, 0));
    guitest::mouseRelease(slider, handle - QPoint(20, 0));
    // The whole drag is over, but no events have been processed since, so a report emitted
    // directly would already be counted here.
    EXPECT_EQ(spy.count(), 0);
    QCoreApplication::processEvents();
    ASSERT_GE(spy.count(), 1);
    EXPECT_TRUE(spy.at(0).at(0).toBool());
    EXPECT_EQ(fillFrom(p).block(0).fbTeeth, slider->value());
    EXPECT_LT(slider->value(), 50);
}

TEST_F(FaceWidgetTest, FrameShortcutHelpAndItems) {
    EXPECT_EQ(panel->width(), 305);
    QAction* action = panel->showAction();
    EXPECT_EQ(action->shortcut(), QKeySequence(Qt::Key_F));
    EXPECT_EQ(action->shortcutContext(), Qt::WindowShortcut);
    auto* show = get<QToolButton>("showButton");
    EXPECT_EQ(show->arrowType(), Qt::DownArrow);
    QTest::keyClick(panel.get(), Qt::Key_F);
    EXPECT_FALSE(show->isChecked());
    EXPECT_EQ(show->arrowType(), Qt::LeftArrow);
    EXPECT_FALSE(get<QFrame>("groupBox")->isVisible());
    // The fallback is true, so a key that was never written fails the check instead of passing as
    // folded.
    QSettings settings(Environment::organisationName(), QCoreApplication::applicationName());
    EXPECT_FALSE(settings.value(QStringLiteral("ShowFaceTool"), true).toBool());
    get<QPushButton>("pushButton")->click();
    EXPECT_TRUE(show->isChecked());

    guitest::urlCatcher().urls.clear();
    get<QPushButton>("helpButton")->click();
    ASSERT_EQ(guitest::urlCatcher().urls.size(), 1);
    EXPECT_TRUE(guitest::urlCatcher().urls.at(0).path().endsWith(QStringLiteral("/assets/redirect/v3-help-facegroup.html")));
    for (const char* s : {"contouringSlider", "whiteningSlider", "sharpeningSlider"})
        EXPECT_EQ(get<SliderWrapper>(s)->defaultValue().toInt(), 50) << s;
    QStringList items;
    auto* combo = get<QComboBox>("sharpeningTypeComboBox");
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    EXPECT_EQ(items, QStringList({"Fine", "Medium", "Coarse"}));
    // Looking at direct children only makes each widget own a filter. A recursive search would let
    // a filter on a nested child satisfy its parent.
    for (QWidget* w : panel->findChildren<QWidget*>())
        EXPECT_FALSE(w->findChildren<WheelEventFilter*>(QString(), Qt::FindDirectChildrenOnly).isEmpty())
            << w->objectName().toStdString();
    QVMRParams p = blockWith([](VMRParams& b) { b.bGroupFace = true; b.fbLipSharpOn = true; });
    panel->setParams(&p);
    EXPECT_FALSE(guitest::grabToBuildTree(panel.get(), QStringLiteral("face_panel.png")).isEmpty());
}

}  // namespace
