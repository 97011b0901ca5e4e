// The two layers of skin smoothing: the tone layer (blurred with the image's pixels round its
// rectangle), the tone change with its blocks' steps blurred out, the edge stop of a change, and
// the change put back on the original luma with its grain, once per pixel however many regions
// cover it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "kit_test_support.h"
#include "retouchkit/images.h"
#include "retouchkit/skin_layers.h"

using namespace vmrk;
using namespace vmrk_test;

namespace {

// A grey image owned by the test allocator, filled by f(x, y).
template <typename F>
ImageDescriptor greyImage(CountingAllocator& a, int32_t w, int32_t h, F f) {
    ImageDescriptor g{};
    EXPECT_EQ(RetouchAllocator::allocGreyImage(a.get(), &g, uint32_t(w), uint32_t(h)), kKitOk);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) g.planes[0].data[int64_t(y) * g.planes[0].stride + x] = uint8_t(f(x, y));
    return g;
}
uint8_t at(const ImageDescriptor& g, int32_t x, int32_t y) {
    return g.planes[0].data[int64_t(y) * g.planes[0].stride + x];
}

// Left half 100, right half 200, with a checker grain of +-10.
int32_t edgeAndGrain(int32_t x, int32_t y) {
    return (x < 20 ? 100 : 200) + (((x + y) & 1) ? 10 : -10);
}

}  // namespace

TEST(SkinLayers, ToneChangeThroughTheEdgeStop) {
    const struct {
        int32_t change, limit, out;
    } cases[] = {
        {0, 16, 0},   {3, 16, 3},    {-3, 16, -3},  {8, 16, 6},  // small changes pass nearly whole
        {16, 16, 8},  {-16, 16, -8},                            // the most any pixel moves
        {40, 16, 6},  {200, 16, 1},  {-200, 16, -1},            // an edge blurred across fades
        {5, 0, 5},    {-7, -1, -7},                             // no stop
    };
    for (const auto& c : cases) EXPECT_EQ(limitedToneChange(c.change, c.limit), c.out) << c.change << " " << c.limit;
    for (int32_t limit : {1, 10, 16, 31})
        for (int32_t c = -255; c <= 255; ++c) {
            const int32_t out = limitedToneChange(c, limit);
            ASSERT_LE(std::abs(out), (limit + 1) / 2) << c << " " << limit;
            ASSERT_GE(out * c, 0) << c << " " << limit;
        }
}

TEST(SkinLayers, ToneLayerBlursWithTheImageRoundItsRectangle) {
    CountingAllocator a;
    ImageDescriptor image = greyImage(a, 40, 30, edgeAndGrain);
    const KitRect all{0, 0, 40, 30}, part{10, 5, 20, 20};
    ImageDescriptor whole{}, tone{};
    ASSERT_EQ(lumaToneLayer(a.get(), &image, &all, 2, &whole), kKitOk);
    ASSERT_EQ(lumaToneLayer(a.get(), &image, &part, 2, &tone), kKitOk);
    ASSERT_EQ(tone.width, 20u);
    ASSERT_EQ(tone.height, 20u);
    // The rectangle's border pixels see the pixels beyond it, as in the whole image's layer.
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 20; ++x) ASSERT_EQ(at(tone, x, y), at(whole, x + 10, y + 5)) << x << " " << y;
    // The grain is gone from the tone; the edge is still there, softened.
    EXPECT_NEAR(at(tone, 2, 10), 100, 1);
    EXPECT_NEAR(at(tone, 18, 10), 200, 1);
    EXPECT_GT(at(tone, 10, 10), 120);
    EXPECT_LT(at(tone, 9, 10), 180);
    RetouchAllocator::freeImage(a.get(), &whole);
    RetouchAllocator::freeImage(a.get(), &tone);

    const struct {
        KitRect rect;
        int32_t radius, status;
    } refused[] = {
        {{10, 5, 20, 20}, 0, kKitFailed},  {{-1, 0, 5, 5}, 2, kKitFailed}, {{36, 0, 5, 5}, 2, kKitFailed},
        {{0, 26, 5, 5}, 2, kKitFailed},    {{0, 0, 0, 5}, 2, kKitFailed},
    };
    for (const auto& c : refused) {
        ImageDescriptor t{};
        EXPECT_EQ(lumaToneLayer(a.get(), &image, &c.rect, c.radius, &t), c.status) << c.rect.x << " " << c.radius;
        EXPECT_EQ(t.planes[0].data, nullptr);
    }
    ImageDescriptor noLayout = image;
    noLayout.format = 0;
    ImageDescriptor t{};
    EXPECT_EQ(lumaToneLayer(a.get(), &noLayout, &part, 2, &t), kKitBadArgument);
    // Each of its three blocks refused in turn: no memory, nothing left behind.
    for (int refused = 1; refused <= 3; ++refused) {
        a.failAt(refused);
        EXPECT_EQ(lumaToneLayer(a.get(), &image, &part, 2, &t), kKitNoMemory) << refused;
        a.failAt(0);
        EXPECT_EQ(a.outstanding(), 1) << refused;
    }
    RetouchAllocator::freeImage(a.get(), &image);
    EXPECT_EQ(a.outstanding(), 0);
    EXPECT_EQ(a.badFrees(), 0);
}

// A band kernel's flat blocks change the tone by one amount each: the change comes out as a
// ramp between them, and a change that is the same everywhere stays exact.
TEST(SkinLayers, ToneChangeLosesTheBlocksSteps) {
    CountingAllocator a;
    ImageDescriptor tone = greyImage(a, 24, 6, [](int32_t x, int32_t) { return 90 + x; });
    ImageDescriptor blocks = greyImage(a, 24, 6, [](int32_t x, int32_t) { return 90 + x + (x < 12 ? -6 : 6); });
    ImageDescriptor even = greyImage(a, 24, 6, [](int32_t x, int32_t) { return 90 + x - 3; });
    ImageDescriptor change{};
    ASSERT_EQ(blurredToneChange(a.get(), &tone, &blocks, 2, &change), kKitOk);
    for (int32_t x = 1; x < 24; ++x) EXPECT_LE(at(change, x, 3) - at(change, x - 1, 3), 3) << x;
    EXPECT_EQ(at(change, 0, 3), 128 - 6);
    EXPECT_EQ(at(change, 23, 3), 128 + 6);
    RetouchAllocator::freeImage(a.get(), &change);
    ASSERT_EQ(blurredToneChange(a.get(), &tone, &even, 2, &change), kKitOk);
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 24; ++x) ASSERT_EQ(at(change, x, y), 128 - 3) << x << " " << y;
    RetouchAllocator::freeImage(a.get(), &change);
    ImageDescriptor narrow = greyImage(a, 20, 6, [](int32_t, int32_t) { return 0; });
    EXPECT_EQ(blurredToneChange(a.get(), &tone, &narrow, 2, &change), kKitFailed);
    for (int refused = 1; refused <= 4; ++refused) {
        a.failAt(refused);
        EXPECT_EQ(blurredToneChange(a.get(), &tone, &blocks, 2, &change), kKitNoMemory) << refused;
        a.failAt(0);
        EXPECT_EQ(a.outstanding(), 4) << refused;
    }
    for (ImageDescriptor* g : {&tone, &blocks, &even, &narrow}) RetouchAllocator::freeImage(a.get(), g);
    EXPECT_EQ(a.outstanding(), 0);
}

// The change goes onto the original luma, grain and all; a second region over the same pixels
// changes them only where its change is the larger; packed luma keeps its chroma bytes.
TEST(SkinLayers, ToneChangeGoesOnTheOriginalOncePerPixel) {
    CountingAllocator a;
    const int32_t W = 8, H = 4;
    auto grain = [](int32_t x, int32_t y) { return 120 + ((x * 5 + y * 3) % 7) * 4; };
    ImageDescriptor original = greyImage(a, W, H, grain);
    auto changeOf = [&](int32_t change) { return greyImage(a, W, H, [&](int32_t, int32_t) { return 128 + change; }); };
    // CbYCrY: luma at odd bytes, the chroma bytes 77 stay.
    std::vector<uint8_t> packed(size_t(W) * 2 * H, 77);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) packed[size_t(y) * W * 2 + size_t(x) * 2 + 1] = uint8_t(grain(x, y));
    ImageDescriptor image{};
    image.format = kFmtPacked422CbYCrY;
    image.width = uint32_t(W), image.height = uint32_t(H);
    image.planes[0] = {W * 2, 0, packed.data()};
    const KitRect rect{0, 0, W, H};
    auto lumaChange = [&](int32_t x, int32_t y) { return int32_t(packed[size_t(y) * W * 2 + size_t(x) * 2 + 1]) - grain(x, y); };

    const struct {
        int32_t change, expected;  // a region's tone change, then every pixel's change after it
    } steps[] = {{4, 4}, {2, 4}, {-6, -5}, {5, -5}, {0, -5}};
    for (const auto& s : steps) {
        ImageDescriptor change = changeOf(s.change);
        addToneChange(&change, 16, &original, &image, &rect);
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) ASSERT_EQ(lumaChange(x, y), s.expected) << s.change << " at " << x << " " << y;
        RetouchAllocator::freeImage(a.get(), &change);
    }
    for (size_t i = 0; i < packed.size(); i += 2) ASSERT_EQ(packed[i], 77) << i;

    // A change past white stops there.
    ImageDescriptor bright = greyImage(a, W, H, [](int32_t, int32_t) { return 253; });
    ImageDescriptor up = changeOf(16);
    ImageDescriptor target = greyImage(a, W, H, [](int32_t, int32_t) { return 253; });
    addToneChange(&up, 16, &bright, &target, &rect);
    EXPECT_EQ(at(target, 3, 2), 255);
    for (ImageDescriptor* g : {&original, &bright, &up, &target}) RetouchAllocator::freeImage(a.get(), g);
    EXPECT_EQ(a.outstanding(), 0);
}
