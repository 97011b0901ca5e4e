// The graduated filter panel: its start state, the masks its controls write and read
// back, what a fill leaves in layers 1 and 2, recipes, the layer swap, the mask
// signals of a dragged slider, and the sky and foliage choices.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStyleOptionViewItem>
#include <QtTest/QTest>
#include <cmath>
#include <cstring>

#include "controls/SliderWrapper.h"
#include "controls/SpinBoxWrappers.h"
#include "looks/Look.h"
#include "model/LayerRecipes.h"
#include "panel_test_support.h"
#include "panels/GraduatedFilterWidget.h"
#include "views/ImagePointSelectionWidget.h"

namespace {

using Panel = paneltest::PanelTest<GraduatedFilterWidget>;

// Helpers reach the panel through its named child controls, so a test goes through the same
// signals as a user's input. Layer 1 belongs to insideButton and layer 2 to outsideButton; a
// control edit lands in the layer whose button is checked, while mask settings go to both.
class GraduatedFilterPanel : public Panel {
protected:
    // A value typed into a control the way the user's step arrives: the control's own
    // signal, then the queued change handler.
    void setSpin(const char* name, int value) {
        // The cast picks QSpinBox::setValue, whatever the wrapper declares under that name. Qt
        // clamps the value to the spin box's range and emits valueChanged only when the value
        // differs from the current one, so setting the value already shown announces nothing.
        static_cast<QSpinBox*>(get<SpinBoxWrapper>(name))->setValue(value);
        QCoreApplication::processEvents();
    }
    void switchOn() { get<QRadioButton>("graduatedFilterRadioButton")->setChecked(true); }
    // Each call fills a new set, so nothing from an earlier fill carries over and a check sees
    // just what the panel holds now.
    QVMRParams filled() { return fillFrom(QVMRParams(4)); }
};

// No set is given to the panel here, so these are the values it has from construction. They differ
// from what a default set shows: the gradient is radial here and linear in the next test.
TEST_F(GraduatedFilterPanel, ANewPanelShowsTheOutsideLayerOfARadialGradient) {
    EXPECT_FALSE(get<QRadioButton>("graduatedFilterRadioButton")->isChecked());
    EXPECT_TRUE(get<QPushButton>("outsideButton")->isChecked());
    EXPECT_EQ(panel->currentLayer(), 2);
    EXPECT_TRUE(get<QPushButton>("radialGradientButton")->isChecked());
    EXPECT_EQ(get<SliderWrapper>("strengthSlider")->value(), 100);
    EXPECT_EQ(get<SliderWrapper>("sizeSlider")->value(), 100);
    EXPECT_EQ(get<SliderWrapper>("featherSlider")->value(), 50);
    EXPECT_EQ(get<SliderWrapper>("shapeSlider")->value(), 0);
    EXPECT_EQ(get<SliderWrapper>("rotationSlider")->value(), 0);
    EXPECT_EQ(get<QComboBox>("presetComboBox")->currentIndex(), -1);
    // Qt reports a widget as disabled when an ancestor is disabled too, so this holds whether the
    // group itself or something around it is switched off.
    EXPECT_FALSE(get<QWidget>("groupGradTop")->isEnabled());
}

// The type comes from the set, so the radial button that is checked on a new panel gives way to
// the linear one. The two layer buttons keep their roles but change their labels, TOP for layer 1
// and BOTTOM for layer 2.
TEST_F(GraduatedFilterPanel, ADefaultSetShowsALinearGradientOfSizeOneHundred) {
    const QVMRParams defaults(4);
    panel->setParams(&defaults);
    EXPECT_TRUE(get<QPushButton>("linearGradientButton")->isChecked());
    EXPECT_EQ(get<QPushButton>("insideButton")->text(), QStringLiteral("TOP"));
    EXPECT_EQ(get<QPushButton>("outsideButton")->text(), QStringLiteral("BOTTOM"));
    // isHidden tells whether the widget itself was hidden. isVisible would also be false merely
    // because the panel is not on screen, and would then prove nothing about the gradient type.
    EXPECT_TRUE(get<SliderWrapper>("shapeSlider")->isHidden());
    EXPECT_TRUE(get<QLabel>("labelShape")->isHidden());
    EXPECT_EQ(get<SliderWrapper>("sizeSlider")->value(), 100);
}

// Shape sets the width to height ratio and size sets the diagonal of the ellipse's box, each
// without touching the other. Both masks carry the same ellipse and differ in invert, so layer 2
// covers what layer 1 leaves out.
TEST_F(GraduatedFilterPanel, RadialShapeAndSizeGiveTheEllipseAndReadBack) {
    struct Case {
        int shape;
        int size;
        double ratio;     // width / height
        double diagonal;  // of the ellipse's box
    };
    // The expected numbers fit two straight lines. For a shape of 0 or more the ratio is 1 + 9 *
    // shape / 100, so 40 gives 4.6; -100 gives the inverse of 100, 0.1 instead of 10. The diagonal
    // is 0.1 + 1.9 * size / 200, so 160 gives 0.1 + 1.52 = 1.62. Size 0 still leaves a diagonal of
    // 0.1, which keeps the division by the height below defined.
    const Case cases[] = {{0, 100, 1.0, 1.05}, {100, 100, 10.0, 1.05}, {-100, 100, 0.1, 1.05},
                          {0, 0, 1.0, 0.1},    {0, 200, 1.0, 2.0},     {40, 160, 4.6, 1.62}};
    switchOn();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "shape " << c.shape << " size " << c.size);
        setSpin("shapeSpinBox", c.shape);
        setSpin("sizeSpinBox", c.size);
        const QVMRParams p = filled();
        for (int layer : {1, 2}) {
            const LayerMask& m = p.mask(layer);
            EXPECT_EQ(m.type, MaskRadial);
            EXPECT_EQ(m.invert != 0, layer == 2);
            EXPECT_NEAR(m.width / m.height, c.ratio, 1e-5);
            EXPECT_NEAR(std::hypot(m.width, m.height), c.diagonal, 1e-6);
        }
        // With ratio 1 both sides are equal, so each is the diagonal divided by the square root of
        // 2, about 0.742. This pins the sides themselves, not just their ratio and diagonal.
        if (c.shape == 0 && c.size == 100) {
            EXPECT_NEAR(p.mask(1).width, 1.05 / std::sqrt(2.0), 1e-6);
            EXPECT_NEAR(p.mask(1).height, 1.05 / std::sqrt(2.0), 1e-6);
        }
        // Read back from a fresh panel state.
        setSpin("shapeSpinBox", 7);
        // 7 and 33 occur in no case, so a setParams that left the sliders alone would fail the
        // checks below.
        setSpin("sizeSpinBox", 33);
        panel->setParams(&p);
        // The sliders hold whole numbers, so reading back has to undo the mapping and land on the
        // exact step: ratio 4.6 gives (4.6 - 1) / 9 * 100 = 40, and diagonal 1.62 gives (1.62 -
        // 0.1) / 1.9 * 200 = 160.
        EXPECT_EQ(get<SliderWrapper>("shapeSlider")->value(), c.shape);
        EXPECT_EQ(get<SliderWrapper>("sizeSlider")->value(), c.size);
    }
}

// In a linear gradient the two layers are bands on either side of a shared centre, with heights
// that depend on where the centre lies. The same size therefore gives two different heights, and
// reading either one has to take the centre into account.
TEST_F(GraduatedFilterPanel, LinearBandsAroundTheCentreReadBackAsTheSameSize) {
    switchOn();
    get<QPushButton>("linearGradientButton")->click();
    panel->centerButton()->setPoint(QPointF(0.5, 0.25));
    setSpin("sizeSpinBox", 100);
    const QVMRParams p = filled();
    EXPECT_EQ(p.mask(1).type, MaskTop);
    // Vertical positions grow towards the top edge, which is at 1. At size 100 a band's height is
    // half the distance from the centre to its own edge: (1 - 0.25) * 0.5 = 0.375 for the top band
    // and 0.25 * 0.5 = 0.125 for the bottom band.
    EXPECT_NEAR(p.mask(1).height, 0.375, 1e-6);
    EXPECT_EQ(p.mask(2).type, MaskBottom);
    EXPECT_NEAR(p.mask(2).height, 0.125, 1e-6);
    // Neither band is inverted, unlike the radial pair: the types MaskTop and MaskBottom already
    // tell the two sides apart.
    EXPECT_EQ(p.mask(1).invert, 0);
    EXPECT_EQ(p.mask(2).invert, 0);

    // Either band, read as layer 1, shows size 100 again.
    for (int layer : {1, 2}) {
        QVMRParams shown(p);
        // The other band is copied into mask 1 of a copy, so p keeps both original masks for the
        // next pass. Read back, 0.375 / 0.75 and 0.125 / 0.25 are both 0.5, which is size 100.
        shown.mask(1) = p.mask(layer);
        // Moves the slider off 100 first, so the value checked below has to come from setParams.
        setSpin("sizeSpinBox", 10);
        panel->setParams(&shown);
        EXPECT_EQ(get<SliderWrapper>("sizeSlider")->value(), 100) << "layer " << layer;
    }
}

// A top band centred on the top edge, or a bottom band on the bottom edge, has no
// height whatever the size: the control gets a value in range instead of a division
// by zero.
TEST_F(GraduatedFilterPanel, ABandOnItsOwnEdgeShowsASizeInRange) {
    struct Case {
        MaskType type;
        float y;
        float height;
    };
    // The first two cases would divide zero by zero and the last two a positive height by zero. In
    // floating point that gives NaN or infinity, and converting either to int is undefined in C++,
    // so the panel must catch the zero distance before it converts.
    for (const Case& c : {Case{MaskTop, 1.0f, 0.0f}, Case{MaskBottom, 0.0f, 0.0f}, Case{MaskTop, 1.0f, 0.3f},
                          Case{MaskBottom, 0.0f, 0.2f}}) {
        QVMRParams p(4);
        p.mask(1).type = c.type;
        p.mask(1).centerY = c.y;
        p.mask(1).height = c.height;
        panel->setParams(&p);
        // No particular size is required, just one from 0 to 200 that the slider and the spin box
        // agree on.
        const int size = get<SliderWrapper>("sizeSlider")->value();
        EXPECT_GE(size, 0);
        EXPECT_LE(size, 200);
        EXPECT_EQ(get<SpinBoxWrapper>("sizeSpinBox")->value(), size);
    }
}

// Strength is stored the other way round, as transparency = 1 - strength / 100, so 30 becomes 0.7.
// One control serves both layers, hence the same value in both masks.
TEST_F(GraduatedFilterPanel, BlendWritesTheTransparencyOfBothMasksAndReadsBack) {
    switchOn();
    setSpin("strengthSpinBox", 30);
    const QVMRParams p = filled();
    EXPECT_NEAR(p.mask(1).transparency, 0.7f, 1e-6);
    EXPECT_NEAR(p.mask(2).transparency, 0.7f, 1e-6);
    // Moves the control away from 30, so the read-back cannot pass on a value left over from the
    // typing above.
    setSpin("strengthSpinBox", 90);
    panel->setParams(&p);
    EXPECT_EQ(get<SliderWrapper>("strengthSlider")->value(), 30);
    EXPECT_EQ(get<SpinBoxWrapper>("strengthSpinBox")->value(), 30);
}

TEST_F(GraduatedFilterPanel, AFillLeavesNothingButTheFilterInLayersOneAndTwo) {
    switchOn();
    // Selects layer 1 before the edits. Exposure -35 and contrast 12 then belong to that layer
    // alone, and layer 2 has to come out neutral.
    get<QPushButton>("insideButton")->click();
    get<QCheckBox>("exposureCheckbox")->setChecked(true);
    setSpin("exposureSpinBox", -35);
    get<QCheckBox>("contrastCheckbox")->setChecked(true);
    setSpin("contrastSpinBox", 12);
    // A target whose layers 1 and 2 are full of other settings.
    QVMRParams target(4);
    for (int layer : {1, 2}) {
        // The byte 0x5a makes every byte of the block nonzero, so a field that the fill forgets to
        // write still holds the pattern and shows up in the comparison at the end.
        std::memset(&target.block(layer), 0x5a, sizeof(VMRParams));
    }
    panel->fillParams(&target);
    for (int layer : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "layer " << layer);
        // A copy, because the panel's own fields are zeroed below before the comparison and the
        // target should stay as the fill left it.
        VMRParams rest = target.block(layer);
        // Opacity and the finishing group are on in both layers, even in layer 2 where no
        // adjustment is ticked. Opacity is not set aside below, so a cleared block must have 100
        // there as well.
        EXPECT_EQ(rest.vmOpacity, 100);
        EXPECT_EQ(rest.bGroupFinishing, 1);
        EXPECT_EQ(rest.bFinishExposure, layer == 1 ? 1 : 0);
        EXPECT_EQ(rest.iFinishExposure, layer == 1 ? -35 : 0);
        EXPECT_EQ(rest.iFinishContrast, layer == 1 ? 12 : 0);
        // Every field the panel owns set aside, the block is the cleared block.
        for (const auto& f : {&VMRParams::iFinishTemp, &VMRParams::iFinishTint, &VMRParams::iFinishExposure,
                              &VMRParams::iFinishBlacks, &VMRParams::iFinishShadows, &VMRParams::iFinishHighlights,
                              &VMRParams::iFinishWhites, &VMRParams::iFinishSaturation, &VMRParams::iFinishVibrancy,
                              &VMRParams::iFinishContrast, &VMRParams::iBuiltinInLutSky,
                              &VMRParams::iBuiltinInLutFoliageGreen, &VMRParams::iBuiltinInLutFoliageBrown})
            rest.*f = 0;
        // A braced list in a range-for needs one common type, so fields of different types cannot
        // share a list. A new field that the panel writes has to be added to the list of its type,
        // or the comparison fails once the field is not zero.
        for (const auto& f : {&VMRParams::bFinishTemp, &VMRParams::bFinishTint, &VMRParams::bFinishExposure,
                              &VMRParams::bFinishBlacks, &VMRParams::bFinishShadows, &VMRParams::bFinishHighlights,
                              &VMRParams::bFinishWhites, &VMRParams::bFinishSaturation, &VMRParams::bFinishVibrancy,
                              &VMRParams::bFinishContrast, &VMRParams::bGroupFinishing, &VMRParams::bGroupColor,
                              &VMRParams::bBuiltinInLutSky, &VMRParams::bBuiltinInLutFoliage})
            rest.*f = 0;
        rest.guidBuiltinInlutSky = LutGuid{};
        rest.guidBuiltinInlutFoliageGreen = LutGuid{};
        rest.guidBuiltinInlutFoliageBrown = LutGuid{};
        VMRParams cleared;
        clearParams(cleared);
        // A byte comparison covers every field without naming it, so a setting added to VMRParams
        // later is checked too. It relies on the block being plain data, as the memset above does.
        EXPECT_EQ(std::memcmp(&rest, &cleared, sizeof(VMRParams)), 0);
    }
    EXPECT_TRUE(target.extraLayersUsed());
}

// Two signals bracket a drag: maskChanging while the handle moves and maskChangeFinished once on
// release. The changed signal comes for other edits too, and its argument is true for a step of a
// drag and false for a single finished change.
TEST_F(GraduatedFilterPanel, OnlyADraggedMaskSliderAnnouncesTheMaskChange) {
    switchOn();
    QSignalSpy changing(panel.get(), &GraduatedFilterWidget::maskChanging);
    QSignalSpy finished(panel.get(), &GraduatedFilterWidget::maskChangeFinished);
    QSignalSpy changed(panel.get(), &GraduatedFilterWidget::changed);

    auto* size = get<SliderWrapper>("sizeSlider");
    const QPoint handle = guitest::sliderHandleCentre(size);
    guitest::mousePress(size, handle);
    guitest::mouseDrag(size, handle + QPoint(10, 0));
    guitest::mouseDrag(size, handle + QPoint(25, 0));
    QCoreApplication::processEvents();
    // A lower bound, since the number of announced steps depends on how the pixels map to slider
    // values and on how events are handled. The end of the drag is exact: none while the button is
    // held and one after the release.
    EXPECT_GE(changing.count(), 1);
    EXPECT_EQ(finished.count(), 0);
    guitest::mouseRelease(size, handle + QPoint(25, 0));
    EXPECT_EQ(finished.count(), 1);
    ASSERT_GE(changed.count(), 1);
    EXPECT_TRUE(changed.first().at(0).toBool());

    // Empties the spies so the counts below cover just the typed size and the moved centre: one
    // changed signal each, two in all, and no maskChanging.
    changing.clear();
    changed.clear();
    setSpin("sizeSpinBox", 150);
    panel->centerButton()->model()->setPoint(QPointF(0.3, 0.6), true);
    QCoreApplication::processEvents();
    EXPECT_EQ(changing.count(), 0);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_NEAR(filled().mask(1).centerX, 0.3f, 1e-6);
}

// Choosing a recipe switches the panel on, picks the gradient type and writes the adjustments, yet
// it must reach the outside as a single finished change. Otherwise a listener would see
// half-applied states.
TEST_F(GraduatedFilterPanel, ARecipeChosenWhileOffSwitchesThePanelOn) {
    QSignalSpy changed(panel.get(), &GraduatedFilterWidget::changed);
    auto* combo = get<QComboBox>("presetComboBox");
    struct Case {
        const char* name;
        bool radial;
        int layer;
        int exposure;
    };
    for (const Case& c : {Case{"Heavy Portrait Vignette", true, 2, -50}, Case{"Blue Sky Field Gradient", false, 1, -15}}) {
        SCOPED_TRACE(c.name);
        // A new set is shown on each pass to turn the panel off again, since the previous recipe
        // left it on. The spy is cleared after that, so it counts what the recipe alone causes.
        QVMRParams off(4);
        panel->setParams(&off);
        changed.clear();
        // Qt sends textActivated for a user's choice and not for setCurrentIndex, so the test
        // emits it by hand. The emit does not move the selection; the combo text checked below
        // shows that the panel does so itself.
        emit combo->textActivated(QString::fromLatin1(c.name));
        EXPECT_TRUE(get<QRadioButton>("graduatedFilterRadioButton")->isChecked());
        ASSERT_EQ(changed.count(), 1);
        EXPECT_FALSE(changed.first().at(0).toBool());
        EXPECT_EQ(combo->currentText(), QString::fromLatin1(c.name));
        EXPECT_EQ(get<QPushButton>("radialGradientButton")->isChecked(), c.radial);
        const QVMRParams p = filled();
        EXPECT_TRUE(p.extraLayersUsed());
        EXPECT_EQ(p.block(c.layer).iFinishExposure, c.exposure);
        EXPECT_EQ(p.block(c.layer).bFinishExposure, 1);
    }
}

TEST_F(GraduatedFilterPanel, TheRecipeListHasBothKindsAroundOneSeparator) {
    auto* combo = get<QComboBox>("presetComboBox");
    // Six vignettes at rows 0 to 5, the separator at row 6 and six linear gradients at rows 7 to
    // 12 make 13 rows. The separator counts as a row, so the linear recipes start at 7.
    ASSERT_EQ(combo->count(), 13);
    EXPECT_EQ(combo->itemText(0), QStringLiteral("Heavy Portrait Vignette"));
    EXPECT_EQ(combo->itemText(5), QStringLiteral("Reset Vignette"));
    EXPECT_TRUE(SeparatorFixComboBoxDelegate::isSeparator(combo->model()->index(6, 0)));
    EXPECT_EQ(combo->itemText(7), QStringLiteral("Blue Sky Field Gradient"));
    EXPECT_EQ(combo->itemText(12), QStringLiteral("Reset Linear Gradient"));
    QStyleOptionViewItem option;
    EXPECT_EQ(combo->itemDelegate()->sizeHint(option, combo->model()->index(6, 0)), QSize(2, 2));
}

// The recipe name is shown only while the rest of the set fits it. A mask on layer 3 lies outside
// the two filter layers, yet it is enough to bring the combo back to -1, no selection.
TEST_F(GraduatedFilterPanel, AFinishingLayerMaskHidesTheRecipe) {
    QVMRParams p(4);
    ASSERT_TRUE(applyLayerRecipe(builtInLayerRecipes(), p, QStringLiteral("Center Boost Vignette")));
    panel->setParams(&p);
    EXPECT_EQ(get<QComboBox>("presetComboBox")->currentText(), QStringLiteral("Center Boost Vignette"));
    p.mask(3).type = MaskAll;
    panel->setParams(&p);
    EXPECT_EQ(get<QComboBox>("presetComboBox")->currentIndex(), -1);
}

// The button exchanges the settings of the two layers and moves the selection along with them, so
// the user keeps seeing the same values while they now act on the other side.
TEST_F(GraduatedFilterPanel, SwappingTheLayersKeepsTheShownSettingsOnTheOtherSide) {
    QVMRParams p(4);
    ASSERT_TRUE(applyLayerRecipe(builtInLayerRecipes(), p, QStringLiteral("Center Boost Vignette")));
    panel->setParams(&p);
    get<QPushButton>("insideButton")->click();
    EXPECT_EQ(get<SliderWrapper>("whitesSlider")->value(), 70);
    // Remembered before the swap, because the gradient's size is shared by both layers and must
    // not change with them.
    const int size = get<SliderWrapper>("sizeSlider")->value();
    QSignalSpy changed(panel.get(), &GraduatedFilterWidget::changed);
    get<QPushButton>("invertButton")->click();
    EXPECT_TRUE(get<QPushButton>("outsideButton")->isChecked());
    EXPECT_EQ(panel->currentLayer(), 2);
    EXPECT_EQ(get<SliderWrapper>("whitesSlider")->value(), 70);
    EXPECT_EQ(get<SliderWrapper>("sizeSlider")->value(), size);
    // One click gives two changed signals, both with false. A listener must cope with the pair and
    // not take each signal for a separate user action.
    ASSERT_EQ(changed.count(), 2);
    EXPECT_FALSE(changed.at(0).at(0).toBool());
    EXPECT_FALSE(changed.at(1).at(0).toBool());
    const QVMRParams after = filled();
    EXPECT_EQ(after.block(2).iFinishWhites, 70);
    EXPECT_EQ(after.block(1).iFinishWhites, 0);
    // The block settings trade places but the mask sides do not: layer 1 stays the plain ellipse
    // and layer 2 the inverted one. If invert moved along with the settings, the picture would
    // look the same as before the swap.
    EXPECT_EQ(after.mask(1).invert, 0);
    EXPECT_EQ(after.mask(2).invert, 1);

    changed.clear();
    // Choosing which layer to show is not an edit, so no signal follows. The 0 shown now is what
    // layer 2 held before the swap.
    get<QPushButton>("insideButton")->click();
    EXPECT_EQ(get<SliderWrapper>("whitesSlider")->value(), 0);
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(GraduatedFilterPanel, SkyAndFoliageChoicesFollowTheirSwitches) {
    const QString sky = QStringLiteral("9b898c586addc5d7f27a03b2790523f4");
    const QString other = QStringLiteral("1e4b9d7a94e52ea08ee4114e99cd5b2f");
    LookGroup skyGroup;
    // The order of adding sets the rows: Dusk is row 0 and Blue Sky row 1. Picking row 1 below
    // therefore shows that the chosen look is stored, not just the first one.
    skyGroup.addLook(other, {{QStringLiteral("en"), QStringLiteral("Dusk")}});
    skyGroup.addLook(sky, {{QStringLiteral("en"), QStringLiteral("Blue Sky")}});
    LookGroup green;
    green.addLook(QStringLiteral("acbcb87325e4eeab427daab1ddb6bda3"), {{QStringLiteral("en"), QStringLiteral("Lush")}});
    panel->setSkyLookGroups({&skyGroup});
    // One of the two foliage lists is empty, and a single filled list is enough for the foliage
    // switch to be checkable.
    panel->setFoliageLookGroups({&green}, {});
    EXPECT_TRUE(get<QCheckBox>("foliageEnhancementCheckBox")->isCheckable());

    switchOn();
    auto* box = get<QCheckBox>("skyEnhancementCheckbox");
    auto* combo = get<QComboBox>("skyEnhancementComboBox");
    box->setChecked(true);
    combo->setCurrentIndex(1);
    QVMRParams p = filled();
    EXPECT_EQ(p.block(2).bBuiltinInLutSky, 1);
    EXPECT_EQ(QString::fromStdString(guidToHex(p.block(2).guidBuiltinInlutSky)), sky);
    EXPECT_EQ(p.block(2).bGroupColor, 1);
    box->setChecked(false);
    p = filled();
    // Unticking clears the flag but keeps the look's id, so ticking again can bring back the same
    // choice. The colour group goes off as well, since no other colour setting is on in this
    // layer.
    EXPECT_EQ(p.block(2).bBuiltinInLutSky, 0);
    EXPECT_EQ(QString::fromStdString(guidToHex(p.block(2).guidBuiltinInlutSky)), sky);
    EXPECT_EQ(p.block(2).bGroupColor, 0);

    // A recipe's sky look is selected when the panel reads it.
    combo->setCurrentIndex(0);
    QVMRParams waterfront(4);
    ASSERT_TRUE(applyLayerRecipe(builtInLayerRecipes(), waterfront, QStringLiteral("Waterfront Gradient")));
    panel->setParams(&waterfront);
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(combo->currentData().toString(), sky);
    EXPECT_EQ(get<SliderWrapper>("skyEnhancementStrengthSlider")->value(), 75);
}

TEST_F(GraduatedFilterPanel, ALayersLookThatNoListHoldsStaysUntilTheUserPicks) {
    const QString first = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QString unknown = QStringLiteral("abababababababababababababababab");
    LookGroup skyGroup;
    skyGroup.addLook(first, {{QStringLiteral("en"), QStringLiteral("Blue Sky")}});
    panel->setSkyLookGroups({&skyGroup});
    auto* box = get<QCheckBox>("skyEnhancementCheckbox");
    auto* combo = get<QComboBox>("skyEnhancementComboBox");

    // A sky id of the layer that the list does not hold shows no look, and an edit of
    // another control writes the layer's id back unchanged.
    QVMRParams stored(4);
    // The panel is not switched on by hand in this test; the stored set says that its extra layers
    // are in use. Both layers get the unknown id, so the result does not depend on which one is
    // shown.
    stored.setExtraLayersUsed(true);
    for (int layer : {1, 2}) {
        stored.block(layer).bBuiltinInLutSky = 1;
        stored.block(layer).guidBuiltinInlutSky = guidFromHex(unknown.toStdString());
    }
    panel->setParams(&stored);
    ASSERT_TRUE(box->isChecked());
    EXPECT_EQ(combo->currentIndex(), -1);
    setSpin("skyEnhancementStrengthSpinBox", 30);
    // filled() starts from a new set, so the unknown id can come only from what the panel has
    // kept. Taking the id from the combo would lose it, as no row is selected.
    for (int layer : {1, 2})
        EXPECT_EQ(QString::fromStdString(guidToHex(filled().block(layer).guidBuiltinInlutSky)), unknown)
            << layer;

    // Ticked over a list that shows no look, the sky takes the first look at once.
    QVMRParams none(4);
    none.setExtraLayersUsed(true);
    panel->setParams(&none);
    EXPECT_EQ(combo->currentIndex(), -1);
    QSignalSpy changed(panel.get(), SIGNAL(changed(bool)));
    box->setChecked(true);
    // Ticking the box also selects the first look, and the two together must count as one change.
    EXPECT_EQ(changed.count(), 1);
    ASSERT_TRUE(get<QPushButton>("outsideButton")->isChecked());  // the layer shown is layer 2
    EXPECT_EQ(QString::fromStdString(guidToHex(filled().block(2).guidBuiltinInlutSky)), first);
}

// With no looks to offer, a ticked switch would enable a sky setting that names no look, so the
// box has to stay unticked and the flag has to stay 0.
TEST_F(GraduatedFilterPanel, WithoutSkyLooksTheSkySwitchCannotBeChecked) {
    panel->setSkyLookGroups({});
    switchOn();
    get<QCheckBox>("skyEnhancementCheckbox")->setChecked(true);
    EXPECT_FALSE(get<QCheckBox>("skyEnhancementCheckbox")->isChecked());
    EXPECT_EQ(filled().block(2).bBuiltinInLutSky, 0);
}

// The value that a double click restores is stored apart from the value first shown. The sky
// strength has both: it starts at 100 on a new panel but goes back to 50.
TEST_F(GraduatedFilterPanel, DoubleClickValuesComeFromTheDefaults) {
    struct Case {
        const char* slider;
        int value;
    };
    for (const Case& c : {Case{"strengthSlider", 100}, Case{"featherSlider", 50}, Case{"sizeSlider", 100},
                          Case{"shapeSlider", 0}, Case{"rotationSlider", 0}, Case{"skyEnhancementStrengthSlider", 50},
                          Case{"foliageEnhancement1StrengthSlider", 10}, Case{"foliageEnhancement2StrengthSlider", 10},
                          Case{"exposureSlider", 0}}) {
        EXPECT_EQ(get<SliderWrapper>(c.slider)->defaultValue().toInt(), c.value) << c.slider;
    }
    EXPECT_EQ(get<SliderWrapper>("skyEnhancementStrengthSlider")->value(), 100);
}

TEST_F(GraduatedFilterPanel, PanelPicture) {
    QVMRParams p(4);
    ASSERT_TRUE(applyLayerRecipe(builtInLayerRecipes(), p, QStringLiteral("Heavy Portrait Vignette")));
    panel->setParams(&p);
    panel->resize(panel->sizeHint());
    // This asks just for a non-empty result and compares no pixels, so a change of look does not
    // fail the test.
    EXPECT_FALSE(guitest::grabToBuildTree(panel.get(), QStringLiteral("graduated-filter-panel.png")).isEmpty());
}

}  // namespace
