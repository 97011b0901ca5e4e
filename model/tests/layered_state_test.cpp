/*
 * Exercises QVMRParams, which holds parameter blocks, masks and a crop geometry, and the separate
 * record VMRRAWParams. A QVMRParams either owns its storage or, when made by fromView, works on
 * arrays held by the caller, which must then outlive it. Several tests follow writes to see
 * whether they reach the caller's arrays, before and after an assignment gives the state storage
 * of its own. The equality tests are tables whose setters alter one or both of two matching
 * objects before they are compared.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <memory>

#include <QSharedPointer>

#include "model/QVMRParams.h"

namespace {

// Compares raw memory, any padding included. This is stricter than equals(), which leaves some
// differences out.
bool sameBytes(const VMRParams& a, const VMRParams& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Type and size are fixed here, so two masks made with the same feather are equal and otherwise
// differ in the feather alone.
LayerMask radialMask(float feather) {
    LayerMask m = LayerMask::defaults();
    m.type = MaskRadial;
    m.width = 0.8f;
    m.height = 0.6f;
    m.feather = feather;
    return m;
}

}  // namespace

TEST(QVMRParamsState, NewFourLayerState) {
    // Layer 0 covers everything and counts as active, while the other three start with MaskNone,
    // which gives one active layer out of four.
    const QVMRParams s;
    ASSERT_EQ(s.layerCount(), 4);
    EXPECT_TRUE(s.ownsStorage());
    EXPECT_EQ(s.mask(0).type, MaskAll);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(s.mask(i).type, MaskNone) << i;
    EXPECT_EQ(s.activeLayerCount(), 1);
    EXPECT_FALSE(s.extraLayersUsed());
    EXPECT_FALSE(s.finishingEnabled());
    EXPECT_TRUE(CropGeometry::equals(s.geometry(), CropGeometry::defaults()));
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(sameBytes(s.block(i), defaultParams())) << i;
    // A mask of type none still carries usable defaults, so switching its type on later starts
    // from a centred mask.
    EXPECT_FLOAT_EQ(s.mask(2).feather, 0.5f);
    EXPECT_FLOAT_EQ(s.mask(2).centerX, 0.5f);
}

TEST(QVMRParamsState, FinishingFollowsLayerThreeFlag) {
    QVMRParams s;
    s.block(3).bGroupFinishing = 1;
    EXPECT_TRUE(s.finishingEnabled());
    // With two layers there is no block 3, so the answer must be false without reading past the
    // blocks.
    const QVMRParams two(2);
    EXPECT_FALSE(two.finishingEnabled());  // needs the finishing layer
}

// An angle of 90 against 0 is ignored while the further masks are none, and counts as soon as
// layer 1 has a mask in both states. The two masks are identical, so the geometry is the sole
// difference left.
TEST(QVMRParamsEquality, CropGeometryCountsOnlyWithFurtherLayers) {
    QVMRParams a;
    QVMRParams b;
    b.geometry().angle = 90.0f;
    EXPECT_TRUE(a.equals(b));
    a.mask(1) = radialMask(0.5f);
    b.mask(1) = radialMask(0.5f);
    EXPECT_FALSE(a.equals(b));
    b.geometry().angle = 0.0f;
    EXPECT_TRUE(a.equals(b));
}

TEST(QVMRParamsEquality, Cases) {
    const struct {
        const char* what;
        // The setter gets both states because some rows need the same change on each side, leaving
        // only the field under test different.
        std::function<void(QVMRParams&, QVMRParams&)> change;
        bool equal;
    } cases[] = {
        {"defaults", [](QVMRParams&, QVMRParams&) {}, true},
        {"none masks with different centres",
         [](QVMRParams&, QVMRParams& b) { b.mask(3).centerX = 0.1f, b.mask(3).feather = 0.9f; }, true},
        {"radial masks with different feathers",
         [](QVMRParams& a, QVMRParams& b) { a.mask(1) = radialMask(0.5f), b.mask(1) = radialMask(0.6f); },
         false},
        {"active layer count", [](QVMRParams&, QVMRParams& b) { b.mask(1) = radialMask(0.5f); }, false},
        {"extra layers flag", [](QVMRParams&, QVMRParams& b) { b.setExtraLayersUsed(true); }, false},
        {"a block of a further layer", [](QVMRParams&, QVMRParams& b) { b.block(3).bFinishTemp = 1; }, false},
        {"a switch whose group is off", [](QVMRParams&, QVMRParams& b) { b.block(0).tintOn = 1; }, true},
        {"NaN transparency",
         [](QVMRParams& a, QVMRParams& b) {
             // Both masks end up with the same bits, yet the states must be unequal, because NaN
             // doesn't equal itself. A comparison by memcmp would fail this row.
             a.mask(1) = radialMask(0.5f);
             a.mask(1).transparency = std::numeric_limits<float>::quiet_NaN();
             b.mask(1) = a.mask(1);
         },
         false},
        {"invert",
         [](QVMRParams& a, QVMRParams& b) { a.mask(1) = b.mask(1) = radialMask(0.5f), b.mask(1).invert = 1; },
         false},
    };
    for (const auto& c : cases) {
        QVMRParams a;
        QVMRParams b;
        c.change(a, b);
        EXPECT_EQ(a.equals(b), c.equal) << c.what;
        // operator== is checked with the same rows, so the two ways of comparing can't drift
        // apart.
        EXPECT_EQ(a == b, c.equal) << c.what;
    }
    // A different layer count makes states unequal even though the layers they share hold the same
    // defaults.
    EXPECT_FALSE(QVMRParams(4).equals(QVMRParams(3)));
}

// toView changes the state, not just the view. Without the extra-layers flag the masks of layers 1
// and 2 become none in s itself, and v.masks points at that same array. Anyone who needs these
// masks afterwards must set the flag first.
TEST(QVMRParamsView, UnusedGraduatedLayersAreSwitchedOffInTheState) {
    for (const bool extra : {false, true}) {
        QVMRParams s;
        s.mask(1) = radialMask(0.5f);
        s.mask(2) = radialMask(0.5f);
        s.setExtraLayersUsed(extra);
        ParamsView v;
        // A stale count, so the check for 0 below proves that toView resets it.
        v.faceCount = 7;
        s.toView(v);
        EXPECT_EQ(v.layerCount, 4);
        EXPECT_EQ(v.blocks, s.blocks());
        EXPECT_EQ(v.masks, s.masks());
        EXPECT_EQ(v.geometry, &s.geometry());
        EXPECT_EQ(v.faces, nullptr);
        EXPECT_EQ(v.faceCount, 0);
        const int32_t expected = extra ? MaskRadial : MaskNone;
        EXPECT_EQ(v.masks[1].type, expected) << extra;
        EXPECT_EQ(s.mask(2).type, expected) << extra;
    }
}

TEST(QVMRParamsLayers, SwapExchangesBlocksNotMasks) {
    QVMRParams s;
    s.block(1).iFinishTemp = 11;
    s.block(2).iFinishTemp = 22;
    s.mask(1) = radialMask(0.1f);
    s.mask(2) = radialMask(0.2f);
    // Masks belong to positions and don't travel with the blocks: block 1 now holds 22, but mask 1
    // keeps its feather of 0.1.
    s.swapLayers(1, 2);
    EXPECT_EQ(s.block(1).iFinishTemp, 22);
    EXPECT_EQ(s.block(2).iFinishTemp, 11);
    EXPECT_FLOAT_EQ(s.mask(1).feather, 0.1f);
    EXPECT_FLOAT_EQ(s.mask(2).feather, 0.2f);
    // Swapping a layer with itself must change nothing, so block 2 keeps the 11 it got from the
    // first swap.
    s.swapLayers(2, 2);
    EXPECT_EQ(s.block(2).iFinishTemp, 11);
    s.swapLayers(1, 9);  // out of range: nothing happens
    EXPECT_EQ(s.block(1).iFinishTemp, 22);
}

// Masks 0, 2 and 3 are set and mask 1 is left at its default, which gives three active layers: a
// gap doesn't end the count. No flag is handed in with the view, so extraLayersUsed() has to
// follow from the masks.
TEST(QVMRParamsLayers, ActiveLayerCountAndExtraLayersFromView) {
    VMRParams blocks[4];
    LayerMask masks[4];
    for (int i = 0; i < 4; ++i) {
        setDefaultParams(blocks[i]);
        masks[i] = LayerMask::defaults();
    }
    masks[0].type = MaskAll;
    masks[2].type = MaskBottom;
    masks[3].type = MaskAll;
    CropGeometry geometry = CropGeometry::defaults();
    const ParamsView view{4, blocks, masks, &geometry, nullptr, 0};
    const QVMRParams s = QVMRParams::fromView(view);
    EXPECT_FALSE(s.ownsStorage());
    EXPECT_TRUE(s.extraLayersUsed());
    EXPECT_EQ(s.activeLayerCount(), 3);
}

// Assignment takes blocks, masks and the extra-layers flag but not the crop geometry, whereas the
// copy constructor takes that too. To bring the geometry into an existing state, use copyFrom().
TEST(QVMRParamsCopy, AssignmentKeepsTheTargetsCropGeometry) {
    QVMRParams source;
    source.geometry().angle = 45.0f;
    source.geometry().flipVertical = 1;
    source.block(0).strength = 140;
    source.mask(1) = radialMask(0.3f);
    source.setExtraLayersUsed(true);
    // Declaration and assignment must stay separate. Written as one statement, this would call the
    // copy constructor and take the 45 degree angle along.
    QVMRParams target;
    target = source;
    EXPECT_TRUE(CropGeometry::equals(target.geometry(), CropGeometry::defaults()));
    EXPECT_EQ(target.block(0).strength, 140);
    EXPECT_FLOAT_EQ(target.mask(1).feather, 0.3f);
    EXPECT_TRUE(target.extraLayersUsed());
    // Deep: later changes of the source do not show in the target.
    source.block(0).strength = 10;
    EXPECT_EQ(target.block(0).strength, 140);

    // The copy constructor takes everything, the geometry included.
    const QVMRParams copy(source);
    EXPECT_FLOAT_EQ(copy.geometry().angle, 45.0f);
    EXPECT_EQ(copy.block(0).strength, 10);
    EXPECT_TRUE(copy.ownsStorage());
}

TEST(QVMRParamsCopy, AssigningToAViewLeavesTheForeignMemoryAlone) {
    VMRParams blocks[4];
    LayerMask masks[4];
    for (int i = 0; i < 4; ++i) {
        setDefaultParams(blocks[i]);
        masks[i] = LayerMask::defaults();
    }
    CropGeometry geometry = CropGeometry::defaults();
    geometry.angle = 30.0f;
    {
        // The inner scope ends the state's life before the last two checks, which then look for
        // damage in the caller's arrays.
        QVMRParams view = QVMRParams::fromView(ParamsView{4, blocks, masks, &geometry, nullptr, 0});
        view.block(0).strength = 77;  // writes through into the holder's memory
        EXPECT_EQ(blocks[0].strength, 77);
        QVMRParams source;
        source.block(0).strength = 5;
        // From here on the state has its own storage, so neither the assigned 5 nor the later 6
        // may reach blocks[0], which keeps the 77 written earlier.
        view = source;
        EXPECT_TRUE(view.ownsStorage());
        EXPECT_FLOAT_EQ(view.geometry().angle, 30.0f);  // kept its geometry's value
        EXPECT_NE(&view.geometry(), &geometry);         // but in storage of its own
        view.block(0).strength = 6;
    }  // the destructor must free only what the state owns
    EXPECT_EQ(blocks[0].strength, 77);
    EXPECT_FLOAT_EQ(geometry.angle, 30.0f);
}

TEST(QVMRParamsCopy, CopyFromAndFromBlock) {
    VMRParams block = defaultParams();
    block.strength = 33;
    QVMRParams s = QVMRParams::fromBlock(block);
    EXPECT_EQ(s.layerCount(), 4);
    EXPECT_EQ(s.block(0).strength, 33);
    // fromBlock fills layer 0 only; the other layers hold defaults.
    EXPECT_TRUE(sameBytes(s.block(1), defaultParams()));
    EXPECT_EQ(s.mask(0).type, MaskAll);

    QVMRParams target;
    s.geometry().centerX = 0.25f;
    s.setExtraLayersUsed(true);
    target.copyFrom(s);
    EXPECT_EQ(target.block(0).strength, 33);
    EXPECT_FLOAT_EQ(target.geometry().centerX, 0.25f);
    EXPECT_TRUE(target.extraLayersUsed());

    // A smaller source fills only the layers it has.
    QVMRParams small(2);
    small.block(1).iFinishTint = 9;
    QVMRParams big;
    big.block(3).iFinishTint = 4;
    // Two layers go into four: block 1 takes the 9, while block 3 keeps its 4 instead of being
    // reset to a default.
    big.copyFrom(small);
    EXPECT_EQ(big.block(1).iFinishTint, 9);
    EXPECT_EQ(big.block(3).iFinishTint, 4);
}

// The non-owning status has to move along with the pointers. If the new state took itself for the
// owner, its destructor would try to free arrays that live on the stack.
TEST(QVMRParamsCopy, MoveKeepsAViewNonOwning) {
    VMRParams blocks[1];
    setDefaultParams(blocks[0]);
    LayerMask masks[1] = {LayerMask::defaults()};
    CropGeometry geometry = CropGeometry::defaults();
    QVMRParams a = QVMRParams::fromView(ParamsView{1, blocks, masks, &geometry, nullptr, 0});
    QVMRParams b(std::move(a));
    EXPECT_FALSE(b.ownsStorage());
    EXPECT_EQ(b.blocks(), blocks);
    EXPECT_FALSE(b.extraLayersUsed());
}

TEST(QVMRParamsV3, DisableKeepsValuesAndMaskZero) {
    QVMRParams s;
    for (int i = 0; i < 4; ++i) {
        VMRParams& p = s.block(i);
        p.binLUT = p.bPreprocessEV = p.bNeutralDensity = p.bBuiltinOutLutVibrancy = p.bBuiltinInLutSky =
            p.bBuiltinInLutFoliage = p.bGroupLooks = 1;
        p.inLUT = guidFromHex("0102030405060708090a0b0c0d0e0f10");
        p.iInLUTstrength = 40;
        p.boutLUT = 1;
    }
    // Layers 1 and 3 get a mask so that their reset to none is visible, and layer 0 must keep its
    // MaskAll.
    s.mask(1) = radialMask(0.5f);
    s.mask(3).type = MaskAll;
    s.disableV3Adjustments();
    for (int i = 0; i < 4; ++i) {
        const VMRParams& p = s.block(i);
        // ORing the seven flags checks them together. A failure names the layer but not the flag.
        EXPECT_EQ(p.binLUT | p.bPreprocessEV | p.bNeutralDensity | p.bBuiltinOutLutVibrancy |
                      p.bBuiltinInLutSky | p.bBuiltinInLutFoliage | p.bGroupLooks,
                  0)
            << i;
        // Levels and identifiers survive, so an adjustment comes back with its old values once its
        // switch is set again.
        EXPECT_EQ(p.iInLUTstrength, 40);
        EXPECT_EQ(p.inLUT.bytes[0], 1);
        EXPECT_EQ(p.boutLUT, 1);  // the look's own switch stays; only its group goes off
    }
    EXPECT_EQ(s.mask(0).type, MaskAll);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(s.mask(i).type, MaskNone);
}

TEST(VMRRAWParamsTest, DefaultsAndEquality) {
    VMRRAWParams d;
    VMRRAWParams::setDefaults(d);
    EXPECT_EQ(d.temperature, 6500);
    EXPECT_EQ(d.lensCorrectionEnabled, 1);
    EXPECT_EQ(d.sharpenAmount, 3);
    EXPECT_DOUBLE_EQ(d.fillRange, 0.25);
    EXPECT_EQ(d.highlightRange, 25);
    EXPECT_EQ(d.profile, 1);

    const struct {
        const char* what;
        // The mode decides which white balance fields count. A different temperature matters with
        // 129 but not with 0 or 128, and a custom value matters with 128 but not with 129.
        int32_t mode;
        std::function<void(VMRRAWParams&)> change;
        bool equal;
    } cases[] = {
        {"temperature, mode 0", 0, [](VMRRAWParams& r) { r.temperature = 5000; }, true},
        {"temperature, custom mode", 128, [](VMRRAWParams& r) { r.temperature = 5000; }, true},
        {"temperature, tint mode", 129, [](VMRRAWParams& r) { r.temperature = 5000; }, false},
        {"tint, tint mode", 129, [](VMRRAWParams& r) { r.tint = 3; }, false},
        {"custom value, custom mode", 128, [](VMRRAWParams& r) { r.customWb2 = 3; }, false},
        {"custom value, tint mode", 129, [](VMRRAWParams& r) { r.customWb1 = 3; }, true},
        {"output depth", 0, [](VMRRAWParams& r) { r.outputDepth = 1; }, true},
        {"blacks", 0, [](VMRRAWParams& r) { r.blacks = 0.5; }, false},
        {"preview for final", 0, [](VMRRAWParams& r) { r.previewForFinal = 1; }, false},
        {"NaN exposure", 0, [](VMRRAWParams& r) { r.exposure = std::numeric_limits<float>::quiet_NaN(); },
         false},
    };
    for (const auto& c : cases) {
        VMRRAWParams a = d;
        a.whiteBalanceMode = c.mode;
        // Copied after the mode is set, so the row's change is the only difference between the two
        // records.
        VMRRAWParams b = a;
        c.change(b);
        EXPECT_EQ(VMRRAWParams::equals(a, b), c.equal) << c.what;
        EXPECT_EQ(VMRRAWParams::differs(a, b), !c.equal) << c.what;
    }
}

TEST(VMRRAWParamsTest, DefaultsThroughEveryForm) {
    VMRRAWParams expected;
    VMRRAWParams::setDefaults(expected);
    auto std_ptr = std::make_shared<VMRRAWParams>();
    // The defaults are temperature 6500 and profile 1, so the 1 here and the 7 below are values
    // that setDefaults has to overwrite.
    std_ptr->temperature = 1;
    VMRRAWParams::setDefaults(std_ptr);
    QSharedPointer<VMRRAWParams> q_ptr(new VMRRAWParams());
    q_ptr->profile = 7;
    VMRRAWParams::setDefaults(q_ptr);
    VMRRAWParams member{};
    member.setDefaults();
    for (const VMRRAWParams* r : {std_ptr.get(), q_ptr.data(), &member}) {
        EXPECT_TRUE(r->equals(expected));
        // Asks for more than equals(), which passes over fields such as outputDepth.
        EXPECT_EQ(std::memcmp(r, &expected, sizeof expected), 0);  // padding too
    }
    // The typed null selects the raw pointer form. The test passes if the call returns without
    // using the pointer.
    VMRRAWParams::setDefaults(static_cast<VMRRAWParams*>(nullptr));  // ignored
}
