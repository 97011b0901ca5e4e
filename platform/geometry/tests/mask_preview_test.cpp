// Layer mask squares, their placement on the frame, image-size masks and overlays.
#include "vmplat/geometry/mask_preview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vmplat;

namespace {

// Follows a layer mask from its settings to the picture shown to the user. renderLayerMask draws
// the shape on a square and reports the scale it used; placeLayerMask needs that same scale to put
// the square on a frame with the image's aspect, turned and mirrored with the crop.
// maskToImageSize then fits a frame into the crop rectangle of a full image, and renderLayerMasks
// produces coloured overlays for two chosen layers. Radial and round rectangle masks are 0 inside
// and 255 outside, while top and bottom masks are 255 on the side they are named after.
LayerMask maskOf(int type, float w = 0.4f, float h = 0.4f, float feather = 0.5f) {
    LayerMask m{};
    m.type = type, m.centerX = 0.5f, m.centerY = 0.5f, m.width = w, m.height = h;
    m.radius = 0.0f, m.feather = feather, m.angle = 0.0f, m.transparency = 0.0f, m.invert = 0;
    return m;
}

// Covers the whole image; the empty braces leave the angle and both flips at zero.
CropGeometry plainCrop() {
    CropGeometry g{};
    g.centerX = 0.5f, g.centerY = 0.5f, g.width = 1.0f, g.height = 1.0f;
    return g;
}

TEST(RenderLayerMask, TopWithoutFeatherHasAHardEdge) {
    // Height 0.375 over the scale 1.5 of a square aspect is 0.25: the edge row is 25.
    float scale = 0;
    // The scale is an output: it goes in as 0 and must come back set, since placing the square
    // depends on it.
    const Image8 sq = renderLayerMask(maskOf(MaskTop, 0, 0.375f, 0.0f), 1.0f, scale, 100);
    EXPECT_FLOAT_EQ(scale, 1.5f);
    for (int y = 0; y < 100; ++y) EXPECT_EQ(sq.at(50, y), y < 25 ? 255 : 0) << y;
}

TEST(RenderLayerMask, RampsRunTheRightWay) {
    float scale = 0;
    const Image8 top = renderLayerMask(maskOf(MaskTop, 0, 0.0f, 0.6f), 1.0f, scale, 100);
    const Image8 bottom = renderLayerMask(maskOf(MaskBottom, 0, 0.0f, 0.6f), 1.0f, scale, 100);
    for (int y = 1; y < 100; ++y) {
        // Neighbouring rows may be equal, as the ramp has flat parts, but a step in the wrong
        // direction fails. The end rows must also reach the full 0 and 255.
        EXPECT_LE(top.at(0, y), top.at(0, y - 1)) << y;
        EXPECT_GE(bottom.at(0, y), bottom.at(0, y - 1)) << y;
    }
    EXPECT_EQ(top.at(0, 0), 255);
    EXPECT_EQ(top.at(0, 99), 0);
    EXPECT_EQ(bottom.at(0, 0), 0);
    EXPECT_EQ(bottom.at(0, 99), 255);
}

TEST(RenderLayerMask, RadialIsAnEllipseInsideOut) {
    float scale = 0;
    const Image8 sq = renderLayerMask(maskOf(MaskRadial, 0.6f, 0.3f, 0.2f), 1.0f, scale, 128);
    // The scale does not drop below 1, so the expected value here is exactly 1.
    EXPECT_FLOAT_EQ(scale, 0.9f > 1.0f ? 0.9f : 1.0f);  // 1.5 x 0.6 = 0.9: no scaling
    EXPECT_LE(sq.at(64, 64), 2);
    EXPECT_EQ(sq.at(0, 0), 255);
    // Wider than tall: 0.3 of the side right of the centre is inside, 0.3 below is not.
    EXPECT_LT(sq.at(64 + 30, 64), 128);
    EXPECT_GT(sq.at(64, 64 + 30), 200);
}

TEST(RenderLayerMask, RoundRectangleCentreAndCorners) {
    // The rectangle takes about half of the side, so points two pixels in from opposite corners
    // are well outside it and read 255.
    LayerMask m = maskOf(MaskRoundRect, 0.5f, 0.5f, 0.05f);
    m.radius = 0.1f;
    float scale = 0;
    const Image8 sq = renderLayerMask(m, 1.0f, scale, 128);
    EXPECT_LE(sq.at(64, 64), 2);
    EXPECT_EQ(sq.at(2, 2), 255);
    EXPECT_EQ(sq.at(125, 125), 255);
}

TEST(RenderLayerMask, TransparencyLightensTowardsNoEffect) {
    struct Case {
        int type;
        std::uint8_t invert;
        float transparency;
        int centre;  // expected centre value
    };
    // Full transparency leads to the value that means no effect: 255 for a radial mask, 0 for an
    // inverted radial or a top mask. Halfway, a radial centre goes from 0 to about 127. A
    // transparency of 2.0 must act like 1.0 and not run past the end of the range.
    const Case cases[] = {
        {MaskRadial, 0, 1.0f, 255},  // a radial mask fully transparent is all 255
        {MaskRadial, 0, 0.5f, 127}, {MaskRadial, 1, 1.0f, 0}, {MaskTop, 0, 1.0f, 0}, {MaskTop, 0, 2.0f, 0},
    };
    for (const Case& c : cases) {
        LayerMask m = maskOf(c.type, 0.5f, 0.2f, 0.0f);
        m.invert = c.invert, m.transparency = c.transparency;
        float scale = 0;
        const Image8 sq = renderLayerMask(m, 1.0f, scale, 64);
        EXPECT_NEAR(sq.at(32, 32), c.centre, 2) << c.type << " " << c.transparency;
        // A fully transparent radial mask must leave no trace of its ellipse, so the whole square
        // is checked and not just the centre.
        if (c.type == MaskRadial && !c.invert && c.transparency >= 1.0f) {
            for (auto v : sq.pixels) ASSERT_EQ(v, 255);
        }
    }
}

TEST(RenderLayerMask, NoneAllAndDegenerateMasks) {
    float scale = 0;
    for (auto v : renderLayerMask(maskOf(MaskNone), 1.0f, scale, 16).pixels) EXPECT_EQ(v, 0);
    for (auto v : renderLayerMask(maskOf(MaskAll), 1.0f, scale, 16).pixels) EXPECT_EQ(v, 255);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Zero, negative, vanishing, huge and non-finite settings can lead to divisions by zero or
    // conversions out of range.
    const float odd[] = {0.0f, -1.0f, 1e-30f, 1e30f, nan, inf};
    for (int type : {2, 3, 4, 5, 77})
        for (float v : odd) {
            LayerMask m = maskOf(type, v, v, v);
            m.radius = v, m.transparency = v;
            // The odd value is tried as the aspect too, then again with a normal aspect, so that
            // the mask fields are also tested on their own. The pixels are free to be anything;
            // the size must hold and the scale must stay finite.
            for (float aspect : {v, 1.0f}) {
                const Image8 sq = renderLayerMask(m, aspect, scale, 32);
                EXPECT_EQ(sq.width, 32);
                EXPECT_EQ(sq.height, 32);
                EXPECT_TRUE(std::isfinite(scale));
            }
        }
}

TEST(PlaceLayerMask, FrameFollowsAspectAndCropQuadrant) {
    const Image8 sq(64, 64, 1, 0);
    const LayerMask m = maskOf(MaskRadial);
    struct Case {
        float aspect, angle;
        int w, h;
    };
    // The square's side becomes the shorter side of the frame, so an aspect of 2.0 gives 128 x 64
    // and 0.5 gives 64 x 128. A quarter turn of the crop exchanges the two.
    const Case cases[] = {{2.0f, 0, 128, 64}, {0.5f, 0, 64, 128}, {1.0f, 0, 64, 64}, {2.0f, 90, 64, 128}};
    for (const Case& c : cases) {
        CropGeometry g = plainCrop();
        g.angle = c.angle;
        const Image8 f = placeLayerMask(sq, m, c.aspect, 1.0f, &g, 2);
        EXPECT_EQ(f.width, c.w) << c.aspect << " " << c.angle;
        EXPECT_EQ(f.height, c.h) << c.aspect << " " << c.angle;
    }
}

TEST(PlaceLayerMask, CentreMovesAndFlipMirrors) {
    LayerMask m = maskOf(MaskRadial, 0.3f, 0.3f, 0.1f);
    // A centre at 0.75 of 128 columns puts the clear middle of the ellipse at column 96, and
    // column 32 is then outside it.
    m.centerX = 0.75f;
    float scale = 0;
    const Image8 sq = renderLayerMask(m, 1.0f, scale, 128);
    const Image8 placed = placeLayerMask(sq, m, 1.0f, scale, nullptr, 2);
    EXPECT_LT(placed.at(96, 64), 20);
    EXPECT_EQ(placed.at(32, 64), 255);
    CropGeometry flipped = plainCrop();
    flipped.flipHorizontal = 1;
    const Image8 mirrored = placeLayerMask(sq, m, 1.0f, scale, &flipped, 2);
    // The mirror is exact, column x against column 127 - x; the steps of 5 and 7 just keep the
    // number of comparisons low.
    for (int y = 0; y < 128; y += 7)
        for (int x = 0; x < 128; x += 5) EXPECT_EQ(mirrored.at(x, y), placed.at(127 - x, y)) << x << "," << y;
}

TEST(PlaceLayerMask, BottomMaskFrameStartsBlack) {
    LayerMask m = maskOf(MaskBottom, 0, 0.1f, 0.0f);
    // Even when the mask is tilted by 30 degrees, the middle of the top row must stay 0 and the
    // middle of the bottom row 255.
    m.angle = 30.0f;
    float scale = 0;
    const Image8 sq = renderLayerMask(m, 1.0f, scale, 64);
    const Image8 placed = placeLayerMask(sq, m, 1.0f, scale, nullptr, 1);
    EXPECT_EQ(placed.at(32, 0), 0);
    EXPECT_EQ(placed.at(32, 63), 255);
}

TEST(MaskToImageSize, CropRectangleGetsTheFrame) {
    const Image8 frame(32, 32, 1, 200);
    // Without a crop the frame is stretched over the whole 50 x 40 image.
    const std::vector<std::uint8_t> whole = maskToImageSize(50, 40, nullptr, frame);
    ASSERT_EQ(whole.size(), 50u * 40u);
    for (auto v : whole) ASSERT_EQ(v, 200);
    CropGeometry g = plainCrop();
    // Centre 0.25 and width 0.5 cover columns 0 to 24, so in row 10 column 10 gets the frame and
    // column 40 stays 0. With the flip the centre becomes 0.75 and the two change places.
    g.centerX = 0.25f, g.width = 0.5f;
    std::vector<std::uint8_t> left = maskToImageSize(50, 40, &g, frame);
    EXPECT_EQ(left[10 * 50 + 10], 200);
    EXPECT_EQ(left[10 * 50 + 40], 0);
    g.flipHorizontal = 1;  // the crop centre mirrors with the image
    std::vector<std::uint8_t> right = maskToImageSize(50, 40, &g, frame);
    EXPECT_EQ(right[10 * 50 + 10], 0);
    EXPECT_EQ(right[10 * 50 + 40], 200);
}

TEST(RenderLayerMasks, LayersColoursAndSizes) {
    LayerMask masks[4] = {maskOf(MaskAll), maskOf(MaskRadial, 0.5f, 0.5f, 0.1f), maskOf(MaskNone),
                          maskOf(MaskTop, 0, 0.0f, 0.0f)};
    const CropGeometry g = plainCrop();
    MaskOverlay a, b;
    // The overlays follow the order of the two layer numbers: a shows layer 1 and b shows layer 3.
    ASSERT_EQ(renderLayerMasks(a, b, masks, 4, g, 1, 3, 1.0f, 128, 2), 0);
    ASSERT_EQ(a.width, 128);
    ASSERT_EQ(a.stride, 4 * 128);
    // Layer 1 red where its ellipse applies (centre), layer 3 blue above its edge.
    const std::uint8_t* centre = &a.pixels[64 * a.stride + 64 * 4];
    EXPECT_EQ(centre[0], 0);
    EXPECT_NEAR(centre[2], 127, 2);
    // Pixels are blue, green, red, alpha, with colour already multiplied by alpha: full red at
    // alpha 127 is stored as 127, so both bytes are equal.
    EXPECT_EQ(centre[3], centre[2]);
    const std::uint8_t* topB = &b.pixels[5 * b.stride + 64 * 4];
    EXPECT_EQ(topB[2], 0);
    EXPECT_EQ(topB[0], 127);
    EXPECT_EQ(b.pixels[120 * b.stride + 64 * 4], 0);

    struct Bad {
        int a, b;
    };
    // Refused are a negative number in either place, 4 as one past the last of four layers, and
    // the pair that names the MaskNone layer. A refusal returns -1 and leaves the overlay empty.
    for (Bad bad : {Bad{-1, 1}, Bad{1, 4}, Bad{2, 2}, Bad{0, -3}}) {
        MaskOverlay x, y;
        EXPECT_EQ(renderLayerMasks(x, y, masks, 4, g, bad.a, bad.b, 1.0f, 128, 2), -1);
        EXPECT_TRUE(x.pixels.empty());
    }
    // The requested size is held between 64 and 1024, so 20 is raised, 5000 is lowered and 300
    // passes through.
    for (std::pair<int, int> s :
         {std::make_pair(20, 64), std::make_pair(5000, 1024), std::make_pair(300, 300)}) {
        MaskOverlay x, y;
        ASSERT_EQ(renderLayerMasks(x, y, masks, 4, g, 0, 1, 1.0f, s.first, 0), 0);
        EXPECT_EQ(x.width, s.second);
        EXPECT_EQ(y.height, s.second);
    }
}

TEST(RenderLayerMasks, CropAspectShapesTheFrame) {
    LayerMask masks[2] = {maskOf(MaskAll), maskOf(MaskRadial)};
    CropGeometry g = plainCrop();
    g.width = 1.0f, g.height = 0.5f;  // crop twice as wide as tall
    MaskOverlay a, b;
    // The image aspect of 1.5 times the crop's 1.0 / 0.5 gives 3, so a short side of 100 makes a
    // frame of 300 x 100.
    ASSERT_EQ(renderLayerMasks(a, b, masks, 2, g, 0, 1, 1.5f, 100, 1), 0);
    EXPECT_EQ(a.width, 300);
    EXPECT_EQ(a.height, 100);
    // A quarter-turned crop builds the frame the other way round and then turns it.
    g.angle = 90.0f;
    ASSERT_EQ(renderLayerMasks(a, b, masks, 2, g, 0, 1, 1.5f, 100, 1), 0);
    EXPECT_EQ(b.width, 300);
    EXPECT_EQ(b.height, 100);
    g.height = 0.0f;  // a collapsed crop does not ask for an unbounded frame
    ASSERT_EQ(renderLayerMasks(a, b, masks, 2, g, 0, 1, 1.5f, 100, 1), 0);
    // Zero height would make the aspect infinite; the frame must stay within sixteen squares of
    // the requested side. The product is taken in long long so that an oversized frame cannot
    // overflow int and slip under the limit.
    EXPECT_LE(static_cast<long long>(a.width) * a.height, 100LL * 100 * 16);
}

}  // namespace
