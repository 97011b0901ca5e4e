/*
 * Exercises the preprocessing panel without the rest of the window: blocks go in through
 * setParams, come back through fillParams, and are compared field by field. Between the two, the
 * tests move the real controls with keys and mouse and watch the panel's signals, because loading
 * a block must stay silent while a user's edit must be reported. The fixture gives the panel two
 * filter groups before showing it, and the filter tests rely on their order and ids. Shared
 * round-trip logic comes from paneltest.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDoubleSpinBox>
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
#include "panels/PreprocessWidget.h"
#include "views/TreeComboBox.h"

using paneltest::blockWith;

namespace {

// Filter ids are 32 hex digits, lower case and without separators, because a later check compares
// the output of guidToHex with kFilterB as plain text.
const char kFilterA[] = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1";
const char kFilterB[] = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb2";
// Put into neither look group, so a block that carries it names a filter the panel has no entry
// for.
const char kUnknown[] = "cccccccccccccccccccccccccccccccc";

// VM_FIELD casts to double, which a LutGuid cannot do, so inLUT is absent here and the round-trip
// test compares it separately as hex text.
const std::vector<paneltest::Field> kPreprocessFields = {
    VM_FIELD(bGroupPreprocess), VM_FIELD(bPreprocessEV), VM_FIELD(iPreprocessEV), VM_FIELD(bNeutralDensity),
    VM_FIELD(iNeutralDensity),  VM_FIELD(binLUT),        VM_FIELD(iInLUTstrength),
};

class PreprocessWidgetTest : public ::testing::Test {
protected:
    // Settings are cleared before the panel is constructed, so nothing saved by an earlier test
    // can affect how it starts. The groups are filled before they are handed over.
    void SetUp() override {
        guitest::clearSettings();
        first.addLook(QString::fromLatin1(kFilterA), {{QStringLiteral("en"), QStringLiteral("Haze")}});
        second.addLook(QString::fromLatin1(kFilterB), {{QStringLiteral("en"), QStringLiteral("Underwater")}});
        panel = std::make_unique<PreprocessWidget>();
        panel->setCorrectiveFilterGroups({&first, &second});
        panel->show();
    }
    template <class T>
    T* get(const char* name) {
        return paneltest::child<T>(panel.get(), name);
    }
    // The copy starts as p, so a field the panel does not write comes back with p's value. A
    // difference therefore means that the panel wrote something else.
    QVMRParams fillFrom(const QVMRParams& p) {
        QVMRParams copy(p);
        panel->fillParams(&copy);
        return copy;
    }
    // Both groups are declared before the panel because members are destroyed in reverse order:
    // the panel goes first, while the groups whose addresses it was given still exist.
    LookGroup first{{{QStringLiteral("en"), QStringLiteral("Water")}}};
    LookGroup second{{{QStringLiteral("en"), QStringLiteral("Air")}}};
    std::unique_ptr<PreprocessWidget> panel;
};

struct PreprocessCase {
    std::string label;
    std::function<void(VMRParams&)> edit;
};

// Covers switches that are off as well as on. With Image Rescue off, 7 and -130 must come back
// untouched, though with it on the same numbers would be rewritten as -20 and -120. Likewise a
// filter id survives when its switch is off, when it is unknown to the groups and when it is null.
TEST_F(PreprocessWidgetTest, RoundTripReproducesEveryPreprocessingFieldAndEmitsNothing) {
    std::vector<PreprocessCase> cases = {
        {"defaults", [](VMRParams&) {}},
        {"group on", [](VMRParams& p) { p.bGroupPreprocess = true; }},
        {"rescue off keeps 7", [](VMRParams& p) { p.bPreprocessEV = false; p.iPreprocessEV = 7; }},
        {"rescue off keeps -130", [](VMRParams& p) { p.bPreprocessEV = false; p.iPreprocessEV = -130; }},
        {"density 0", [](VMRParams& p) { p.bNeutralDensity = true; p.iNeutralDensity = 0; }},
        {"density 200 off", [](VMRParams& p) { p.bNeutralDensity = false; p.iNeutralDensity = 200; }},
        {"filter A", [](VMRParams& p) { p.binLUT = true; p.inLUT = guidFromHex(kFilterA); p.iInLUTstrength = 0; }},
        {"filter B", [](VMRParams& p) { p.binLUT = true; p.inLUT = guidFromHex(kFilterB); p.iInLUTstrength = 200; }},
        {"filter unknown", [](VMRParams& p) { p.binLUT = true; p.inLUT = guidFromHex(kUnknown); }},
        {"filter null", [](VMRParams& p) { p.binLUT = true; p.inLUT = LutGuid{}; }},
        {"filter off keeps its id", [](VMRParams& p) { p.binLUT = false; p.inLUT = guidFromHex(kFilterB); }},
    };
    // Every step of Image Rescue, -5.00 to -0.05 and 0.00 to +5.00 EV (20 also reads
    // as 0 EV, which is written as -20).
    for (int stored = -120; stored <= 120; ++stored) {
        // The codes from -19 to 20 are left out because they all read as 0 EV and come back as
        // -20, so they cannot round trip. ExposureValueCoding checks them instead.
        if (stored > -20 && stored <= 20) continue;
        cases.push_back({"stored EV " + std::to_string(stored), [stored](VMRParams& p) {
                             p.bPreprocessEV = true;
                             p.iPreprocessEV = stored;
                         }});
    }
    for (const PreprocessCase& c : cases) {
        const QVMRParams p = blockWith(c.edit);
        // Each case starts from a different current filter, as after another photo.
        panel->setParams(&p);
        paneltest::expectRoundTrip(panel.get(), p, kPreprocessFields, c.label);
        // The filter id is compared here because the field list cannot hold it; hex text also
        // makes a mismatch readable.
        EXPECT_EQ(guidToHex(fillFrom(p).block(0).inLUT), guidToHex(p.block(0).inLUT)) << c.label;
    }
}

TEST_F(PreprocessWidgetTest, ExposureValueCoding) {
    // One step is 0.05 EV and the sign is reversed, with an offset of 20 on both sides. For 1.5 EV
    // that is 30 steps, so -20 - 30 = -50; for -0.05 EV it is one step, so 20 + 1 = 21.
    const struct {
        double ev;
        int stored;
    } codes[] = {{0.0, -20}, {0.05, -21}, {5.0, -120}, {-0.05, 21}, {-5.0, 120}, {0.15, -23}, {1.5, -50}};
    for (const auto& c : codes) {
        EXPECT_EQ(PreprocessWidget::evToStored(c.ev), c.stored) << c.ev;
        EXPECT_NEAR(PreprocessWidget::storedToEv(c.stored), c.ev, 1e-9) << c.stored;
    }
    // The whole gap between the two halves of the scale shows 0.00, and filling normalises it to
    // -20, the one code written for zero.
    for (int stored = -19; stored <= 20; ++stored) {
        QVMRParams p = blockWith([stored](VMRParams& b) { b.bPreprocessEV = true; b.iPreprocessEV = stored; });
        panel->setParams(&p);
        EXPECT_EQ(get<QDoubleSpinBox>("evDoubleSpinBox")->text(), QStringLiteral("0.00")) << stored;
        EXPECT_EQ(fillFrom(p).block(0).iPreprocessEV, -20) << stored;
    }
    // Beyond the range the controls clamp and the next fill writes +5 EV.
    QVMRParams far = blockWith([](VMRParams& b) { b.bPreprocessEV = true; b.iPreprocessEV = -130; });
    // -130 would be 110 steps, or 5.50 EV. The slider stops at 100 steps, so the fill gives -20 -
    // 100 = -120.
    panel->setParams(&far);
    EXPECT_EQ(get<SliderWrapper>("evSlider")->value(), 100);
    EXPECT_EQ(fillFrom(far).block(0).iPreprocessEV, -120);
}

TEST_F(PreprocessWidgetTest, TypedAndDraggedExposureValues) {
    QVMRParams p = blockWith([](VMRParams& b) { b.bGroupPreprocess = true; b.bPreprocessEV = true; b.iPreprocessEV = -20; });
    panel->setParams(&p);
    auto* spin = get<QDoubleSpinBox>("evDoubleSpinBox");
    auto* slider = get<SliderWrapper>("evSlider");
    spin->setFocus();
    QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(spin, QStringLiteral("0.12"));
    QTest::keyClick(spin, Qt::Key_Return);
    QVMRParams typed = fillFrom(p);
    // 0.12 EV is 2.4 steps of 0.05 and is stored as 2, giving -22. Loading that code again shows
    // 0.10, so the typed hundredths do not survive the stored form.
    EXPECT_EQ(typed.block(0).iPreprocessEV, -22);
    panel->setParams(&typed);
    EXPECT_EQ(spin->text(), QStringLiteral("0.10"));

    // Back to 0 EV before the spy is attached, so that the count below covers the drag alone.
    panel->setParams(&p);
    QSignalSpy spy(panel.get(), SIGNAL(changed(bool)));
    const QPoint handle = guitest::sliderHandleCentre(slider);
    guitest::mousePress(slider, handle);
    // Drag right pixel by pixel until the handle reaches 30 (1.50 EV).
    QPoint target = handle;
    // The width bound ends the loop if the handle never gets as far as 30; the assertion after the
    // release then fails instead of the test hanging.
    while (slider->value() < 30 && target.x() < slider->width()) {
        target.rx() += 1;
        guitest::mouseDrag(slider, target);
    }
    guitest::mouseRelease(slider, target);
    ASSERT_EQ(slider->value(), 30);
    QCoreApplication::processEvents();
    EXPECT_EQ(spin->text(), QStringLiteral("1.50"));
    EXPECT_EQ(fillFrom(p).block(0).iPreprocessEV, -50);
    // How many reports a drag gives depends on how many pixels it takes, so just a lower bound is
    // checked.
    EXPECT_GE(spy.count(), 2);

    // A typed value moves the slider.
    spin->setFocus();
    QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(spin, QStringLiteral("-2.25"));
    // No Return is pressed: the slider has to follow the text as it is typed. -2.25 / 0.05 = -45.
    EXPECT_EQ(slider->value(), -45);
}

TEST_F(PreprocessWidgetTest, AForeignOrAbsentFilterIsKeptUntilTheUserChooses) {
    QVMRParams withA = blockWith([](VMRParams& b) { b.bGroupPreprocess = true; b.binLUT = true; b.inLUT = guidFromHex(kFilterA); });
    // Loading filter A first gives the panel a current filter that could leak into the next block,
    // whose id is null.
    panel->setParams(&withA);
    QVMRParams withNull = blockWith([](VMRParams& b) { b.bGroupPreprocess = true; b.binLUT = true; b.inLUT = LutGuid{}; });
    panel->setParams(&withNull);
    EXPECT_TRUE(guidIsNull(fillFrom(withNull).block(0).inLUT)) << "the previous photo's filter stays out";

    auto* combo = get<TreeComboBox>("lutComboBox");
    // Looks sit one level below their group rows, so the search must be recursive; it matches on
    // the id held in Qt::UserRole, not on the displayed name.
    combo->setCurrentModelIndex(combo->findIndex(QString::fromLatin1(kFilterB), Qt::UserRole, Qt::MatchExactly | Qt::MatchRecursive));
    EXPECT_EQ(guidToHex(fillFrom(withNull).block(0).inLUT), kFilterB);
}

TEST_F(PreprocessWidgetTest, FilterCheckabilityAndTree) {
    PreprocessWidget bare;
    auto* box = paneltest::child<QCheckBox>(&bare, "lutCheckBox");
    EXPECT_FALSE(box->isCheckable());
    // A single group is enough to make the box checkable, even one without looks. The closing call
    // with an empty list also detaches this group before it goes out of scope, which happens ahead
    // of bare.
    LookGroup empty;
    bare.setCorrectiveFilterGroups({&empty});
    EXPECT_TRUE(box->isCheckable());
    bare.setCorrectiveFilterGroups({});
    EXPECT_FALSE(box->isCheckable());

    auto* combo = get<TreeComboBox>("lutComboBox");
    QAbstractItemModel* model = combo->model();
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->index(0, 0).data().toString(), QStringLiteral("Water"));
    // Group rows are headings: they can be seen in the tree but not picked as a filter.
    EXPECT_FALSE(model->flags(model->index(0, 0)) & Qt::ItemIsSelectable);
    EXPECT_EQ(model->index(0, 0, model->index(1, 0)).data(Qt::UserRole).toString(), kFilterB);
}

TEST_F(PreprocessWidgetTest, LockedNewerAdjustmentsCoverTheBody) {
    QVMRParams p = blockWith([](VMRParams& b) { b.bGroupPreprocess = true; b.bNeutralDensity = true; b.iNeutralDensity = 70; });
    panel->setParams(&p);
    panel->setV3AdjustmentsDisabled(true);
    QSignalSpy limits(panel.get(), SIGNAL(displayV3Limits()));
    QSignalSpy changes(panel.get(), SIGNAL(changed(bool)));
    auto* slider = get<SliderWrapper>("ndStrengthSlider");
    // A point near the right end of the groove, where a click that got through to the slider would
    // move it away from 70.
    const QPoint at = slider->mapTo(panel.get(), guitest::sliderGroovePoint(slider, 0.95));
    // childAt returns the topmost visible child at the point, which must be the cover and not the
    // slider beneath it.
    QWidget* hit = panel->childAt(at);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->objectName(), QStringLiteral("v3Cover"));
    guitest::mouseClick(hit, hit->mapFrom(panel.get(), at));
    QCoreApplication::processEvents();
    EXPECT_EQ(limits.count(), 1);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(slider->value(), 70);
    // Collapsed, nothing is covered; expanded again, the cover returns.
    panel->showAction()->setChecked(false);
    EXPECT_FALSE(hit->isVisible());
    panel->showAction()->setChecked(true);
    EXPECT_TRUE(hit->isVisible());
}

TEST_F(PreprocessWidgetTest, ShowActionHelpAndNoWheelFilters) {
    EXPECT_EQ(panel->width(), 305);
    EXPECT_EQ(panel->showAction()->shortcut(), QKeySequence(Qt::Key_P));
    panel->showAction()->setChecked(false);
    EXPECT_FALSE(panel->isExpanded());
    panel->showAction()->setChecked(true);
    // The catcher is shared between tests, so older entries are dropped before the click is
    // counted.
    guitest::urlCatcher().urls.clear();
    get<QPushButton>("helpButton")->click();
    ASSERT_EQ(guitest::urlCatcher().urls.size(), 1);
    EXPECT_TRUE(guitest::urlCatcher().urls.at(0).path().endsWith(QStringLiteral("/assets/redirect/v3-help-preprocessgroup.html")));
    // Auto-collapse leaves this panel alone.
    panel->setAutoCollapse(true);
    panel->syncExpandedWithGroup();
    EXPECT_TRUE(panel->isExpanded());
    EXPECT_EQ(get<SliderWrapper>("ndStrengthSlider")->defaultValue().toInt(), 70);
    EXPECT_EQ(get<SliderWrapper>("lutStrengthSlider")->defaultValue().toInt(), 100);
}

}  // namespace
