// Orientation, crop turns, aspect fitting, crop rectangles and RAW names.
#include "vmplat/geometry/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using namespace vmplat;

namespace {

// Checks crop, turn and aspect arithmetic against small tables of exact results. Many cases start
// from a crop that covers the whole image, centred at 0.5, 0.5, and change just the angle, the
// flips or the rectangle. The buffer tests fill a small image with pixels that hold their own
// coordinates, turn it in place through its OrientTarget, then read it back through the width,
// height and stride that the call has updated. A pixel that lands in the wrong place therefore
// shows where it came from.
CropGeometry geometry(float angle = 0, bool flipH = false, bool flipV = false) {
    CropGeometry g{};
    g.flipHorizontal = flipH, g.flipVertical = flipV, g.angle = angle;
    g.centerX = 0.5f, g.centerY = 0.5f, g.width = 1.0f, g.height = 1.0f;
    return g;
}

// A path counts as RAW unless its extension is one of the listed ordinary image types, so a name
// without an extension and even an empty path give true. The last extension decides: a.png.dng is
// RAW.
TEST(IsRawPath, ExtensionIgnoringCase) {
    const std::pair<const char*, bool> cases[] = {
        {"shot.CR2", true},    {"shot.nef", true},  {"IMG.JPG", false},
        {"a.Tiff", false},     {"a.jpeg", false},   {"a.tif", false},
        {"a.bmp", false},      {"a.PNG", false},    {"a.gif", false},
        {"noextension", true}, {"a.png.dng", true}, {"dir.jpg/raw", true},
        {".jpg", false},       {"", true},
    };
    for (const auto& c : cases) EXPECT_EQ(isRawPath(c.first), c.second) << c.first;
}

// Negative angles are brought up by whole turns: -1 becomes 359, which holds three full quarters.
// The result can also be 4, since exactly 360 is kept as a full turn while 450 folds to 1 and -360
// to 0. NaN gives 0.
TEST(QuarterTurns, AnglesBroughtIntoOneTurn) {
    const std::pair<float, int> cases[] = {{0, 0},   {89.9f, 0}, {90, 1},   {-90, 3}, {-1, 3},
                                           {360, 4}, {450, 1},   {-360, 0}, {270, 3}, {std::nanf(""), 0}};
    for (const auto& c : cases) EXPECT_EQ(quarterTurns(geometry(c.first)), c.second) << c.first;
    // These values lie far outside the range of int, where a direct conversion from float is
    // undefined. Which quarter comes out does not matter here, just that it stays within 0 to 4.
    for (float huge : {1e20f, -1e20f, 3.0e38f}) {
        const int q = quarterTurns(geometry(huge));
        EXPECT_TRUE(q >= 0 && q <= 4) << huge;
    }
}

// Whole turns drop out in both directions: -450 plus 720 is 270, quadrant 3, and 720.5 is back in
// quadrant 0. Quadrants 1 and 3 are the ones where width and height change places.
TEST(QuadrantOf, OddQuadrantsSwapSides) {
    const std::pair<float, int> cases[] = {{0, 0},      {90, 1},   {-90, 3}, {450, 1},
                                           {720.5f, 0}, {-450, 3}, {-180, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(quadrantOf(c.first), c.second) << c.first;
        EXPECT_EQ(isOddQuadrant(c.first), (c.second & 1) != 0) << c.first;
    }
    // Infinity has no remainder after division by a turn, so it must fall back to quadrant 0.
    EXPECT_EQ(quadrantOf(std::numeric_limits<float>::infinity()), 0);
}

TEST(FitAspect, CentredFit) {
    struct Case {
        PixelRect src;
        int a, b;
        PixelRect want;
    };
    // The largest rectangle of the wanted aspect is centred in the source. For 16 to 9 the height
    // is 400 x 9 / 16 = 225, and the spare 75 rows put the top at 37, rounded down from 37.5. An
    // aspect with a zero side returns the source as it is, offset included.
    const Case cases[] = {
        {{0, 0, 400, 300}, 1, 1, {50, 0, 300, 300}},
        {{0, 0, 400, 300}, 16, 9, {0, 37, 400, 225}},
        {{0, 0, 400, 300}, 4, 3, {0, 0, 400, 300}},
        {{7, 9, 400, 300}, 0, 3, {7, 9, 400, 300}},
    };
    for (const Case& c : cases) {
        PixelRect out;
        fitAspect(out, c.src, c.a, c.b);
        EXPECT_EQ(out, c.want) << c.a << "x" << c.b;
    }
}

TEST(CropToPixels, TurnsWithTheImage) {
    struct Case {
        float angle, cx, cy, w, h;
        double scale;
        PixelRect want;
    };
    // The crop is given in fractions of the unturned 400 x 300 image: centre 0.75 and width 0.5
    // start at (0.75 - 0.25) x 400 = 200. The expected rectangle is in the turned image, so at 90
    // degrees columns 200 to 399 become rows 200 to 399. At 270 the column order is reversed and
    // they become rows 0 to 199.
    const Case cases[] = {
        {0, 0.5f, 0.5f, 1, 1, 1.0, {0, 0, 400, 300}},
        {0, 0.5f, 0.5f, 1, 1, 0.5, {0, 0, 200, 150}},
        {0, 0.75f, 0.5f, 0.5f, 1, 1.0, {200, 0, 200, 300}},
        // The right half, turned a quarter clockwise, is the lower part of a 300 x 400 image.
        {90, 0.75f, 0.5f, 0.5f, 1, 1.0, {0, 200, 300, 200}},
        {180, 0.75f, 0.5f, 0.5f, 1, 1.0, {0, 0, 200, 300}},
        {270, 0.75f, 0.5f, 0.5f, 1, 1.0, {0, 0, 300, 200}},
    };
    for (const Case& c : cases) {
        CropGeometry g = geometry(c.angle);
        g.centerX = c.cx, g.centerY = c.cy, g.width = c.w, g.height = c.h;
        PixelRect out;
        cropToPixels(out, g, 400, 300, c.scale);
        EXPECT_EQ(out, c.want) << c.angle;
    }
}

// A buffer whose pixel (x, y) holds x in sample 0 and y in sample 1.
struct Buf {
    std::vector<std::uint8_t> bytes;
    // Its pixels pointer leads into bytes, so bytes must not be reallocated while t is in use, and
    // a copied Buf would still point at the first one's storage.
    OrientTarget t;
    // The extra bytes follow the last row and count in byteCount, which gives a turn more room
    // than the starting layout needs.
    Buf(int w, int h, int channels = 3, int bits = 8, std::int64_t extra = 0) {
        const int bpp = channels * bits / 8;
        t.width = w, t.height = h, t.channels = channels, t.bitsPerSample = bits;
        // Rows are padded to a multiple of four bytes: three pixels of 3 bytes take 9 and get a
        // stride of 12.
        t.stride = (w * bpp + 3) / 4 * 4;
        t.byteCount = static_cast<std::int64_t>(t.stride) * h + extra;
        bytes.assign(static_cast<std::size_t>(t.byteCount), 0);
        t.pixels = bytes.data();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::uint8_t* p = bytes.data() + y * t.stride + x * bpp;
                p[0] = static_cast<std::uint8_t>(x);
                p[bits / 8] = static_cast<std::uint8_t>(y);
                // The last byte of the pixel mixes both coordinates, so a move that drops the
                // trailing samples can be noticed.
                p[bpp - 1] = static_cast<std::uint8_t>(x * 16 + y);
            }
    }
    // Uses the current layout in t, so after a turn x and y refer to the turned image.
    std::pair<int, int> at(int x, int y) const {
        const int bpp = t.channels * t.bitsPerSample / 8;
        const std::uint8_t* p = bytes.data() + y * t.stride + x * bpp;
        return {p[0], p[t.bitsPerSample / 8]};
    }
};

TEST(OrientBuffer, EveryExifOrientation) {
    const int W = 3, H = 2;
    using Map = std::function<std::pair<int, int>(int, int)>;  // dest (x, y) -> source (x, y)
    // The lambdas can read W and H without a capture because both are constants known at compile
    // time.
    const std::pair<int, Map> cases[] = {
        {1, [](int x, int y) { return std::make_pair(x, y); }},
        {2, [](int x, int y) { return std::make_pair(W - 1 - x, y); }},
        {3, [](int x, int y) { return std::make_pair(W - 1 - x, H - 1 - y); }},
        {4, [](int x, int y) { return std::make_pair(x, H - 1 - y); }},
        {5, [](int x, int y) { return std::make_pair(y, x); }},
        {6, [](int x, int y) { return std::make_pair(y, H - 1 - x); }},
        {7, [](int x, int y) { return std::make_pair(W - 1 - y, H - 1 - x); }},
        {8, [](int x, int y) { return std::make_pair(W - 1 - y, x); }},
    };
    for (const auto& c : cases) {
        Buf b(W, H);
        ASSERT_TRUE(orientBuffer(c.first, nullptr, b.t, nullptr)) << c.first;
        // Orientations 5 to 8 exchange rows and columns, so 3 x 2 becomes 2 x 3; 1 to 4 keep the
        // size.
        const bool swapped = c.first >= 5;
        EXPECT_EQ(b.t.width, swapped ? H : W);
        EXPECT_EQ(b.t.height, swapped ? W : H);
        for (int y = 0; y < b.t.height; ++y)
            for (int x = 0; x < b.t.width; ++x)
                EXPECT_EQ(b.at(x, y), c.second(x, y)) << c.first << " " << x << "," << y;
        // The negative orientation undoes it.
        ASSERT_TRUE(orientBuffer(-c.first, nullptr, b.t, nullptr));
        Buf fresh(W, H);
        EXPECT_EQ(b.t.width, W);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) EXPECT_EQ(b.at(x, y), fresh.at(x, y)) << -c.first;
    }
}

// A clockwise quarter turn puts the bottom left pixel (0, 1) first and the top left pixel (0, 0)
// beside it. Two pixels of 3 bytes take 6, so the new stride is 8.
TEST(OrientBuffer, SixOnThreeByTwoReadsFirstColumnUpwards) {
    Buf b(3, 2);
    ASSERT_TRUE(orientBuffer(6, nullptr, b.t, nullptr));
    ASSERT_EQ(b.t.width, 2);
    ASSERT_EQ(b.t.height, 3);
    EXPECT_EQ(b.at(0, 0), std::make_pair(0, 1));
    EXPECT_EQ(b.at(1, 0), std::make_pair(0, 0));
    EXPECT_EQ(b.t.stride, 8);
}

// The order shows in the first pixel: mirroring first brings (2, 1) to the top left, while turning
// first would bring (0, 0) there.
TEST(OrientBuffer, CropFlipsThenQuarterTurns) {
    Buf b(3, 2);
    CropGeometry g = geometry(90, true, false);
    ASSERT_TRUE(orientBuffer(1, &g, b.t, nullptr));
    // Mirrored left to right, then turned clockwise.
    ASSERT_EQ(b.t.width, 2);
    EXPECT_EQ(b.at(0, 0), std::make_pair(2, 1));
    EXPECT_EQ(b.at(1, 2), std::make_pair(0, 0));
    Buf v(3, 2);
    CropGeometry flipV = geometry(0, false, true);
    // Orientation 0 adds no turn of its own, so just the vertical flip of the crop remains.
    ASSERT_TRUE(orientBuffer(0, &flipV, v.t, nullptr));
    EXPECT_EQ(v.at(0, 0), std::make_pair(0, 1));
}

TEST(OrientBuffer, RectangleFollowsThePixels) {
    struct Case {
        int t;
        PixelRect in, want;
    };
    // The two pixels (0, 0) and (1, 0) under orientation 6 move to (1, 0) and (1, 1), so a 2 x 1
    // rectangle becomes 1 x 2 with its corner at (1, 0).
    const Case cases[] = {
        {6, {0, 0, 1, 1}, {1, 0, 1, 1}}, {6, {0, 0, 2, 1}, {1, 0, 1, 2}}, {8, {0, 0, 2, 1}, {0, 1, 1, 2}},
        {3, {0, 0, 2, 1}, {1, 1, 2, 1}}, {1, {0, 0, 2, 1}, {0, 0, 2, 1}},
    };
    for (const Case& c : cases) {
        Buf b(3, 2);
        PixelRect r = c.in;
        ASSERT_TRUE(orientBuffer(c.t, nullptr, b.t, &r));
        EXPECT_EQ(r, c.want) << c.t;
    }
}

TEST(OrientBuffer, SixteenBitFourChannels) {
    Buf b(3, 2, 4, 16);
    ASSERT_TRUE(orientBuffer(8, nullptr, b.t, nullptr));
    EXPECT_EQ(b.t.width, 2);
    EXPECT_EQ(b.t.stride, 16);
    EXPECT_EQ(b.at(0, 0), std::make_pair(2, 0));
    // The last sample moved with its pixel.
    EXPECT_EQ(b.bytes[7], 2 * 16 + 0);
}

TEST(OrientBuffer, TooSmallBlockChangesNothing) {
    // Five pixels in one row fit 16 bytes; five rows of one pixel need 5 x 4.
    Buf b(5, 1);
    ASSERT_EQ(b.t.byteCount, 16);
    const std::vector<std::uint8_t> before = b.bytes;
    EXPECT_FALSE(orientBuffer(6, nullptr, b.t, nullptr));
    EXPECT_EQ(b.t.width, 5);
    EXPECT_EQ(b.bytes, before);
    // Four spare bytes make 20, exactly the five padded rows that the turned image needs.
    Buf roomy(5, 1, 3, 8, 4);
    EXPECT_TRUE(orientBuffer(6, nullptr, roomy.t, nullptr));
    // A layout that does not describe its block is refused too.
    Buf lying(3, 2);
    // The layout needs two rows of 12 bytes, so a count of 4 is refused even for a half turn,
    // which would not change the size.
    lying.t.byteCount = 4;
    EXPECT_FALSE(orientBuffer(3, nullptr, lying.t, nullptr));
}

struct FakePixelBuffer {  // a record with the field names of the platform's pixel buffer
    std::uint8_t* pixels;
    std::int32_t byteCount;
    std::uint8_t bitsPerSample;
    std::uint8_t channels;
    std::int32_t width, height, stride;
};

// The new width, height and stride go back into the caller's own record, whose integer fields may
// be narrower than those of OrientTarget.
TEST(OrientBuffer, AnyBufferRecordWithTheFields) {
    Buf b(3, 2);
    FakePixelBuffer pb{b.bytes.data(), static_cast<std::int32_t>(b.t.byteCount), 8, 3, 3, 2, 12};
    ASSERT_TRUE(orientBufferOf(6, nullptr, pb, nullptr));
    EXPECT_EQ(pb.width, 2);
    EXPECT_EQ(pb.height, 3);
    EXPECT_EQ(pb.stride, 8);
}

}  // namespace
