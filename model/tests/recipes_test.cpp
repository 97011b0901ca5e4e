/*
 * Applies named recipes to a layered parameter set and checks what lands in each layer, then
 * matches the set back to the recipe it came from. Most tests pass a fresh or deliberately altered
 * target through applyLayerRecipe and read its blocks, masks and geometry; two also hand it to
 * findLayerRecipe. That search answers with a pointer into the built-in list, so recipes are
 * compared by address and the list must stay in place between calls. The mask arithmetic is tested
 * separately with plain numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "model/LayerRecipes.h"

namespace {

// The result points into the built-in list rather than at a copy, so it can be compared directly
// with what findLayerRecipe returns. An unknown name gives null.
const LayerRecipe* byName(const char* name) {
    for (const LayerRecipe& r : builtInLayerRecipes()) {
        if (r.name == QLatin1String(name)) return &r;
    }
    return nullptr;
}

bool sameBytes(const VMRParams& a, const VMRParams& b) {
    // Bytewise equality is stricter than comparing fields: padding counts too, and 0.0f differs
    // from -0.0f. Both blocks therefore have to be filled in the same way, for example through
    // clearParams or defaultParams.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The block expected in a layer for which a recipe has no settings of its own: all cleared, but
// with the finishing group still switched on.
VMRParams clearedWithFinishing() {
    VMRParams p;
    clearParams(p);
    p.bGroupFinishing = 1;
    return p;
}

// A target whose every layer differs from the defaults.
QVMRParams busyTarget() {
    // Each call builds an independent but equal set, so a test can change one and use a second
    // call as the untouched reference.
    QVMRParams s;
    s.block(0).strength = 123;
    s.block(0).fbTeethOn = 1;
    s.mask(0).feather = 0.9f;
    s.block(3).iFinishTemp = 44;
    s.block(3).bGroupFinishing = 1;
    s.mask(3).type = MaskAll;
    s.geometry().angle = 12.0f;
    return s;
}

}  // namespace

TEST(LayerRecipes, MaskGeometryOfEveryRecipe) {
    // The expected sizes are rounded to seven decimals, so width and height need a tolerance,
    // while values such as the 0.5 centre are compared exactly.
    constexpr float kTol = 1e-6f;
    const struct {
        const char* name;
        bool radial;
        float width;
        float height;
        float feather;
    } cases[] = {
        {"Heavy Portrait Vignette", true, 1.1791005f, 1.1791005f, 0.80f},
        {"Light Portrait Vignette", true, 1.1791005f, 1.1791005f, 0.80f},
        {"Brighten Edges Vignette", true, 0.9923661f, 1.2804724f, 0.75f},
        {"Edge Depth Vignette", true, 1.1232098f, 1.5386436f, 0.70f},
        {"Center Boost Vignette", true, 1.0111628f, 1.0111628f, 0.60f},
        {"Reset Vignette", true, 1.0783378f, 1.0783378f, 0.30f},
        {"Blue Sky Field Gradient", false, 0.f, 0.25f, 0.75f},
        {"Desert Landscape Gradient", false, 0.f, 0.25f, 1.00f},
        {"Amber Field Gradient", false, 0.f, 0.5f, 0.50f},
        {"Waterfront Gradient", false, 0.f, 0.25f, 0.80f},
        {"Shadow Floor Gradient", false, 0.f, 0.075f, 1.00f},
        {"Reset Linear Gradient", false, 0.f, 0.5f, 0.40f},
    };
    // Stops the test on a count mismatch, because the loop below uses one index for both the table
    // and the recipe list.
    ASSERT_EQ(builtInLayerRecipes().size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(builtInLayerRecipes()[i].name, QString::fromLatin1(c.name));  // list order
        // A new target for each recipe, so no mask value can be left over from the previous one.
        QVMRParams s;
        ASSERT_TRUE(applyLayerRecipe(builtInLayerRecipes(), s, QString::fromLatin1(c.name)));
        // Layers 1 and 2 share one geometry and split the image between them. A radial recipe uses
        // the same ellipse twice and inverts it in layer 2; a linear one picks MaskTop and
        // MaskBottom instead and leaves invert at 0.
        for (int layer = 1; layer <= 2; ++layer) {
            const LayerMask& m = s.mask(layer);
            EXPECT_NEAR(m.width, c.width, kTol) << layer;
            EXPECT_NEAR(m.height, c.height, kTol) << layer;
            EXPECT_FLOAT_EQ(m.feather, c.feather);
            EXPECT_EQ(m.centerX, 0.5f);
            EXPECT_EQ(m.centerY, 0.5f);
            EXPECT_EQ(m.angle, 0.f);
            EXPECT_EQ(m.radius, 0.f);
            EXPECT_EQ(m.transparency, 0.f);
            if (c.radial) {
                EXPECT_EQ(m.type, MaskRadial);
                EXPECT_EQ(m.invert, layer == 2 ? 1 : 0);
            } else {
                EXPECT_EQ(m.type, layer == 1 ? MaskTop : MaskBottom);
                EXPECT_EQ(m.invert, 0);
            }
            EXPECT_EQ(s.block(layer).bGroupFinishing, 1);
        }
    }
}

TEST(LayerRecipes, ApplyKeepsLayerZeroAndResetsLayerThreeAndCrop) {
    for (const LayerRecipe& recipe : builtInLayerRecipes()) {
        SCOPED_TRACE(recipe.name.toStdString());
        QVMRParams s = busyTarget();
        const QVMRParams before = busyTarget();
        ASSERT_TRUE(applyLayerRecipe(builtInLayerRecipes(), s, recipe.name));
        EXPECT_TRUE(sameBytes(s.block(0), before.block(0)));
        EXPECT_EQ(std::memcmp(&s.mask(0), &before.mask(0), sizeof(LayerMask)), 0);
        EXPECT_TRUE(s.extraLayersUsed());
        EXPECT_TRUE(sameBytes(s.block(3), defaultParams()));
        EXPECT_EQ(s.mask(3).type, MaskNone);
        EXPECT_TRUE(CropGeometry::equals(s.geometry(), CropGeometry::defaults()));
        // Right after applying, the recipe is the one found.
        EXPECT_EQ(findLayerRecipe(builtInLayerRecipes(), s), &recipe);
    }
}

// Names match exactly: a different case, a trailing space, an empty name and a mere part of a name
// are all refused, and a refusal must come before anything is written.
TEST(LayerRecipes, UnknownNamesChangeNothing) {
    for (const char* name : {"heavy portrait vignette", "Heavy Portrait Vignette ", "", "Vignette"}) {
        QVMRParams s = busyTarget();
        EXPECT_FALSE(applyLayerRecipe(builtInLayerRecipes(), s, QString::fromLatin1(name))) << name;
        EXPECT_TRUE(s.equals(busyTarget())) << name;
        // The angle is read on its own, so the test does not depend on whether equals also covers
        // the crop.
        EXPECT_FLOAT_EQ(s.geometry().angle, 12.0f);
    }
    // The name is a known one here, so the refusal comes from the target, which is built with 2
    // and not with the default layers.
    QVMRParams two(2);
    EXPECT_FALSE(applyLayerRecipe(builtInLayerRecipes(), two, QStringLiteral("Reset Vignette")));
}

TEST(LayerRecipes, LayerSettings) {
    // One target is reused for the whole test without a reset, so each recipe has to overwrite
    // what the previous one left behind.
    QVMRParams s;
    ASSERT_TRUE(applyLayerRecipe(builtInLayerRecipes(), s, QStringLiteral("Center Boost Vignette")));
    EXPECT_TRUE(sameBytes(s.block(2), clearedWithFinishing()));
    EXPECT_EQ(s.block(1).bFinishWhites, 1);
    EXPECT_EQ(s.block(1).iFinishWhites, 70);
    EXPECT_EQ(s.block(1).iFinishHighlights, -15);

    ASSERT_TRUE(applyLayerRecipe(builtInLayerRecipes(), s, QStringLiteral("Reset Vignette")));
    // Layer 1 still held the whites value of 70 from the recipe before; equality with the cleared
    // block shows that it is gone.
    EXPECT_TRUE(sameBytes(s.block(1), clearedWithFinishing()));
    EXPECT_TRUE(sameBytes(s.block(2), clearedWithFinishing()));

    ASSERT_TRUE(applyLayerRecipe(builtInLayerRecipes(), s, QStringLiteral("Edge Depth Vignette")));
    EXPECT_EQ(s.block(2).bFinishHighlights, 0);  // stored switched off
    EXPECT_EQ(s.block(2).iFinishHighlights, -75);
    EXPECT_EQ(s.block(2).iFinishExposure, -100);

    ASSERT_TRUE(applyLayerRecipe(builtInLayerRecipes(), s, QStringLiteral("Amber Field Gradient")));
    const VMRParams& l1 = s.block(1);
    const VMRParams& l2 = s.block(2);
    EXPECT_EQ(l1.bGroupColor, 1);
    EXPECT_EQ(l1.bBuiltinInLutSky, 1);
    EXPECT_EQ(l1.iBuiltinInLutSky, 60);
    EXPECT_EQ(guidToHex(l1.guidBuiltinInlutSky), "9b898c586addc5d7f27a03b2790523f4");
    // A switch and its value are stored separately: shadows are off here, yet the -100 is kept.
    EXPECT_EQ(l1.bFinishShadows, 0);
    EXPECT_EQ(l1.iFinishShadows, -100);
    EXPECT_EQ(l1.iFinishBlacks, 100);
    EXPECT_EQ(l2.bBuiltinInLutSky, 0);
    EXPECT_TRUE(guidIsNull(l2.guidBuiltinInlutSky));
    EXPECT_EQ(l2.bBuiltinInLutFoliage, 1);
    EXPECT_EQ(l2.iBuiltinInLutFoliageGreen, 30);
    EXPECT_EQ(l2.iBuiltinInLutFoliageBrown, 60);
    EXPECT_EQ(guidToHex(l2.guidBuiltinInlutFoliageGreen), "a150dd7b4dd12da3fa540df95dde938f");
    EXPECT_EQ(guidToHex(l2.guidBuiltinInlutFoliageBrown), "a5dc5b180d3e730407cdf780dd7e3a8c");

    ASSERT_TRUE(applyLayerRecipe(builtInLayerRecipes(), s, QStringLiteral("Blue Sky Field Gradient")));
    // The previous recipe put a brown foliage table into layer 2. This one has none, so the
    // identifier must be null again and not carried over.
    EXPECT_TRUE(guidIsNull(s.block(2).guidBuiltinInlutFoliageBrown));
    EXPECT_EQ(guidToHex(s.block(2).guidBuiltinInlutFoliageGreen), "acbcb87325e4eeab427daab1ddb6bda3");
    EXPECT_EQ(s.block(1).iBuiltinInLutSky, 51);
    EXPECT_EQ(s.block(2).vmOpacity, 100);

    ASSERT_TRUE(applyLayerRecipe(builtInLayerRecipes(), s, QStringLiteral("Waterfront Gradient")));
    EXPECT_EQ(s.block(1).iFinishTemp, -20);
    EXPECT_EQ(s.block(1).bFinishTemp, 1);
    EXPECT_EQ(s.block(2).iBuiltinInLutSky, 75);
}

TEST(LayerRecipes, FindAfterStrengthAndFeatherChanges) {
    const struct {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(QVMRParams&);
        // Matching looks at layers 1 and 2 but ignores the mask strength, which is stored as
        // transparency. Feather, centre and finishing values do count, so a change as small as 0.5
        // to 0.4 in one centre loses the match.
        bool found;
    } cases[] = {
        {"unchanged", [](QVMRParams&) {}, true},
        {"strength of mask 1", [](QVMRParams& s) { s.mask(1).transparency = 0.6f; }, true},
        {"feather of mask 1", [](QVMRParams& s) { s.mask(1).feather = 0.5f; }, false},
        {"a finishing value", [](QVMRParams& s) { s.block(2).iFinishExposure = -49; }, false},
        {"centre of mask 2", [](QVMRParams& s) { s.mask(2).centerY = 0.4f; }, false},
        {"layer 0", [](QVMRParams& s) { s.block(0).strength = 1, s.block(0).ASSOn = 0; }, true},
        {"layer 3 and the crop", [](QVMRParams& s) { s.block(3).iFinishTint = 5, s.geometry().angle = 3; },
         true},
    };
    const LayerRecipe* heavy = byName("Heavy Portrait Vignette");
    // Must stop the test on null, since the loop reads heavy->name.
    ASSERT_NE(heavy, nullptr);
    for (const auto& c : cases) {
        QVMRParams s;
        ASSERT_TRUE(applyLayerRecipe(builtInLayerRecipes(), s, heavy->name));
        c.change(s);
        const LayerRecipe* found = findLayerRecipe(builtInLayerRecipes(), s);
        EXPECT_EQ(found, c.found ? heavy : nullptr) << c.what;
    }
    // An untouched default set matches no recipe, not even the two reset ones, which still place
    // masks in layers 1 and 2.
    EXPECT_EQ(findLayerRecipe(builtInLayerRecipes(), QVMRParams()), nullptr);
}

// For a radial mask, size 0 to 200 gives a diagonal of 0.1 to 2, and shape sets width to height
// from 1:10 at -100 to 10:1 at 100. At shape 0 and size 0 both sides are 0.1 / sqrt(2). A linear
// mask at size 200 reaches from the centre line to its edge: with centerY 0.25 that is 0.75 for
// layer 1 and 0.25 for layer 2.
TEST(LayerMaskGeometry, Cases) {
    const struct {
        const char* what;
        int layer;
        bool radial;
        int shape;
        int size;
        float centerY;
        int strength;
        int32_t type;
        float width;
        float height;
        float transparency;
    } cases[] = {
        {"radial size 0", 1, true, 0, 0, 0.5f, 100, MaskRadial, 0.1f / std::sqrt(2.f), 0.1f / std::sqrt(2.f),
         0.f},
        {"radial shape 100", 1, true, 100, 200, 0.5f, 100, MaskRadial, 2.f / std::sqrt(101.f) * 10.f,
         2.f / std::sqrt(101.f), 0.f},
        {"radial shape -100", 2, true, -100, 200, 0.5f, 40, MaskRadial, 2.f / std::sqrt(1.01f) * 0.1f,
         2.f / std::sqrt(1.01f), 0.6f},
        {"linear top", 1, false, 0, 200, 0.25f, 100, MaskTop, 0.f, 0.75f, 0.f},
        {"linear bottom", 2, false, 0, 200, 0.25f, 100, MaskBottom, 0.f, 0.25f, 0.f},
        {"linear top size 0", 1, false, 0, 0, 0.25f, 100, MaskTop, 0.f, 0.f, 0.f},
        {"linear bottom size 0", 2, false, 0, 0, 0.25f, 100, MaskBottom, 0.f, 0.f, 0.f},
    };
    for (const auto& c : cases) {
        LayerMask m;
        // Fills the mask with a pattern that matches no expected value, so a field that
        // setLayerMaskGeometry fails to write shows up.
        std::memset(&m, 0x7F, sizeof m);
        // Feather and strength are percentages: 35 becomes 0.35, and a strength of 40 becomes a
        // transparency of 1 - 0.4 = 0.6.
        setLayerMaskGeometry(m, c.layer, c.radial, c.shape, c.size, 35, 15, 0.3f, c.centerY, c.strength);
        EXPECT_EQ(m.type, c.type) << c.what;
        EXPECT_NEAR(m.width, c.width, 1e-6f) << c.what;
        EXPECT_NEAR(m.height, c.height, 1e-6f) << c.what;
        EXPECT_NEAR(m.transparency, c.transparency, 1e-6f) << c.what;
        EXPECT_EQ(m.invert, c.radial && c.layer == 2 ? 1 : 0) << c.what;
        EXPECT_EQ(m.radius, 0.f) << c.what;
        EXPECT_FLOAT_EQ(m.feather, 0.35f) << c.what;
        EXPECT_EQ(m.angle, 15.f) << c.what;
        EXPECT_EQ(m.centerX, 0.3f) << c.what;
        EXPECT_EQ(m.centerY, c.centerY) << c.what;
    }
}

TEST(LayerMaskGeometry, MapRange) {
    // The arguments are input start, output start, input end, output end and the value. Here 2.0
    // is the end of 0.1 to 2, so the result is 200.
    EXPECT_FLOAT_EQ(mapRange(0.1f, 0.f, 2.f, 200.f, 2.0f), 200.f);
    // The input range may run backwards: from 1 down to 0, the value 0.25 lies three quarters of
    // the way along, which gives 75.
    EXPECT_FLOAT_EQ(mapRange(1.f, 0.f, 0.f, 100.f, 0.25f), 75.f);
    EXPECT_TRUE(std::isinf(mapRange(1.f, 0.f, 1.f, 100.f, 2.f)));  // no guard against an empty range
}

TEST(LayerRecipes, DefaultRecipeNameIsTheUntranslatedLightVignette) {
    // Runs before the name is read. The name must then be found in the built-in list, where only
    // an exact match counts, so a translated one would fail.
    fixDefaultLayerRecipeName();
    EXPECT_EQ(defaultLayerRecipeName(), QStringLiteral("Light Portrait Vignette"));
    QVMRParams s;
    EXPECT_TRUE(applyLayerRecipe(builtInLayerRecipes(), s, defaultLayerRecipeName()));
}
