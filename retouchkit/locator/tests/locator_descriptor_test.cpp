// Orientation descriptors of landmark windows, the clamping window cutter, and the linear shape
// and appearance models.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "../../tests/kit_test_support.h"
#include "locator/locator_math.h"

using namespace vmrk;
using vmrk_test::CountingAllocator;

namespace {

struct Window {
    uint8_t p[144];
};

Window flat(uint8_t v) {
    Window w;
    std::memset(w.p, v, sizeof(w.p));
    return w;
}

// Every inner pixel sees the gradient (dx, dy) (dy positive when the row above is brighter).
Window ramp(int32_t dx, int32_t dy) {
    Window w;
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 12; ++c) w.p[r * 12 + c] = uint8_t(128 + dx / 2 * c - dy / 2 * r);
    return w;
}

struct Descriptors {
    uint16_t even[72], mixed[72], masked[72];
    explicit Descriptors(const Window& w) {
        computeDescriptorEvenBins(w.p, even);
        computeDescriptorMixedBins(w.p, mixed);
        computeDescriptorWithMasks(evenBinMasks, w.p, masked);
    }
};

int binOfSector(const uint32_t* masks, int sector) {
    for (int k = 0; k < 8; ++k)
        if (masks[k] & (1u << sector)) return k;
    return -1;
}

}  // namespace

TEST(KitLocatorDescriptors, FlatWindowGivesZerosInEveryVariant) {
    for (uint8_t v : {0, 77, 255}) {
        const Descriptors d(flat(v));
        for (int i = 0; i < 72; ++i) {
            EXPECT_EQ(d.even[i], 0);
            EXPECT_EQ(d.mixed[i], 0);
            EXPECT_EQ(d.masked[i], 0);
        }
    }
}

TEST(KitLocatorDescriptors, GradientDirectionsLandInTheirSectors) {
    struct Case {
        int32_t dx, dy, sector;
    };
    const Case cases[] = {
        {10, 0, 23},   // along +x, dy = 0 counts as not positive
        {10, 10, 3},   // 45 degrees counts with the steeper side
        {0, 10, 6},    // straight up; dx = 0 counts as not positive
        {-10, 0, 12},  // along -x
        {10, -10, 20}, {20, 4, 0}, {4, 20, 5}, {-4, -20, 17},
    };
    for (const Case& c : cases) {
        const Descriptors d(ramp(c.dx, c.dy));
        const int even = binOfSector(evenBinMasks, c.sector), mixed = binOfSector(mixedBinMasks, c.sector);
        ASSERT_EQ(even, c.sector / 3);
        for (int cell = 0; cell < 9; ++cell) {
            for (int k = 0; k < 8; ++k) {
                // Nine cells share the mass equally: 65536 / 9 each.
                EXPECT_EQ(d.even[cell * 8 + k], k == even ? 7281 : 0)
                    << c.dx << "," << c.dy << " cell " << cell;
                EXPECT_EQ(d.mixed[cell * 8 + k], k == mixed ? 7281 : 0) << c.dx << "," << c.dy;
                EXPECT_EQ(d.masked[cell * 8 + 7 - k], k == even ? 256 : 0) << c.dx << "," << c.dy;
            }
        }
    }
    EXPECT_EQ(binOfSector(mixedBinMasks, 23), 0);
    EXPECT_EQ(binOfSector(evenBinMasks, 23), 7);
}

TEST(KitLocatorDescriptors, AllMassInOneBinOverflowsTheFixedVariants) {
    Window w = flat(0);
    w.p[1 * 12 + 0] = 50;  // only pixel (1, 1) has a gradient: dx = -50
    const Descriptors d(w);
    for (int i = 0; i < 72; ++i) {
        EXPECT_EQ(d.even[i], 0) << i;  // 65536 does not fit 16 bits
        EXPECT_EQ(d.mixed[i], 0) << i;
        EXPECT_EQ(d.masked[i], i == 7 - 4 ? 256 : 0) << i;  // sector 12, even bin 4, reversed
    }
    // A second, equal gradient in cell (2, 2) splits the mass.
    w.p[10 * 12 + 11] = 50;  // pixel (10, 10): dx = +50, sector 23
    const Descriptors two(w);
    EXPECT_EQ(two.even[4], 32768);
    EXPECT_EQ(two.even[8 * 8 + 7], 32768);
    EXPECT_EQ(two.masked[3], 256);
    EXPECT_EQ(two.masked[8 * 8 + 0], 256);
}

TEST(KitLocatorDescriptors, MaskVariantHoldsTheEvenBinsReversed) {
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        Window w;
        for (uint8_t& v : w.p) v = uint8_t(rng() % 256);
        const Descriptors d(w);
        uint32_t total = 0, maxEven = 0;
        for (int i = 0; i < 72; ++i) total += d.even[i], maxEven = std::max<uint32_t>(maxEven, d.even[i]);
        for (int cell = 0; cell < 9; ++cell)
            for (int k = 0; k < 8; ++k) {
                const uint32_t e = d.even[cell * 8 + k], m = d.masked[cell * 8 + 7 - k];
                EXPECT_EQ(e == 0, m == 0);
                // Both are the same raw bins, normalised to the sum and to the maximum.
                EXPECT_NEAR(double(m), double(e) * 256 / maxEven, 2.01);
            }
    }
}

TEST(KitLocatorDescriptors, ResponseShiftsEachProductOnItsOwn) {
    uint16_t desc[72];
    int32_t w[72];
    struct Case {
        uint16_t d;
        int32_t w, sum;
    };
    const Case cases[] = {{1, 1023, 0}, {1, -1, -72}, {1024, 3, 216}, {65535, -32768, -72 * 2097120}};
    for (const Case& c : cases) {
        for (int i = 0; i < 72; ++i) desc[i] = c.d, w[i] = c.w;
        EXPECT_EQ(descriptorResponse(desc, w), c.sum) << c.d << " x " << c.w;
    }
}

TEST(KitLocatorDescriptors, WindowCutterClampsIntoTheImage) {
    // A 96 x 96 patch in a block of its own size, so that any read outside it is caught.
    std::vector<uint8_t> image(96 * 96);
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 96; ++x) image[size_t(y * 96 + x)] = uint8_t((x * 2 + y * 3) & 255);
    struct Case {
        int32_t px, py;
    };
    for (const Case c : {Case{1, 1}, Case{94, 94}, Case{1, 94}, Case{94, 1}, Case{48, 48}, Case{-20, 200}}) {
        uint8_t window[144];
        cutLandmarkWindow(image.data(), 96, 96, 96, c.px, c.py, window);
        for (int r = 0; r < 12; ++r)
            for (int col = 0; col < 12; ++col) {
                const int x = std::min(95, std::max(0, c.px - 5 + col)),
                          y = std::min(95, std::max(0, c.py - 5 + r));
                ASSERT_EQ(window[r * 12 + col], image[size_t(y * 96 + x)]) << c.px << "," << c.py;
            }
        uint16_t d[72];
        computeDescriptorEvenBins(window, d);
    }
    // Points at pixels 1 and 94 of a 96-pixel patch, cut and described in both variants.
    uint8_t window[144];
    uint16_t desc[72];
    for (int32_t p : {1, 94}) {
        cutLandmarkWindow(image.data(), 96, 96, 96, p, p, window);
        computeDescriptorMixedBins(window, desc);
    }
}

// ---------------------------------------------------------------------------------------------
// Shape and appearance models
// ---------------------------------------------------------------------------------------------
namespace {

// A 12-point model with K component rows; means in 1/65536 pixel, components of unit length
// at 65536.
std::vector<int32_t> model12(int32_t K, int32_t halfStep = 32) {
    std::vector<int32_t> m(size_t((1 + K) * 24), 0);
    for (int j = 0; j < 12; ++j) {
        m[size_t(j)] = (100 + 10 * j) * 65536 + halfStep;  // x: half a 1/1024 step above a whole value
        m[size_t(12 + j)] = (200 - 3 * j) * 65536;
    }
    if (K > 0) m[24 + 0] = 65536;       // component 1 moves point 0 in x
    if (K > 1) m[48 + 12 + 5] = 65536;  // component 2 moves point 5 in y
    return m;
}

std::vector<int32_t> shape62() {
    std::vector<int32_t> s(124);
    for (int i = 0; i < 124; ++i) s[size_t(i)] = 1000 * i + 17;
    return s;
}

}  // namespace

TEST(KitLocatorShapeModels, NearestShift) {
    EXPECT_EQ(nearestShift(-512, 10), -1);
    EXPECT_EQ(nearestShift(512, 10), 1);
    EXPECT_EQ(nearestShift(-511, 10), 0);
}

TEST(KitLocatorShapeModels, NoComponentsGiveTheMean) {
    CountingAllocator alloc;
    const std::vector<int32_t> m = model12(0);
    for (auto constrain : {constrainPoints12To23, constrainPoints32To43}) {
        std::vector<int32_t> s = shape62();
        const std::vector<int32_t> before = s;
        constrain(alloc.get(), m.data(), s.data(), 0);
        const int first = constrain == constrainPoints12To23 ? 12 : 32;
        for (int j = 0; j < 12; ++j) {
            EXPECT_EQ(s[size_t(2 * (first + j))], (100 + 10 * j) * 1024 + 1) << "half a step rounds up";
            EXPECT_EQ(s[size_t(2 * (first + j) + 1)], (200 - 3 * j) * 1024);
        }
        for (int i = 0; i < 124; ++i)
            if (i < 2 * first || i >= 2 * (first + 12)) {
                EXPECT_EQ(s[size_t(i)], before[size_t(i)]) << i;
            }
    }
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(KitLocatorShapeModels, ProjectionKeepsWhatTheComponentsExplain) {
    CountingAllocator alloc;
    const std::vector<int32_t> m = model12(2, 0);
    std::vector<int32_t> s = shape62();
    for (int j = 0; j < 12; ++j) {
        s[size_t(2 * (12 + j))] = m[size_t(j)] >> 6;
        s[size_t(2 * (12 + j) + 1)] = m[size_t(12 + j)] >> 6;
    }
    // The mean itself: all coefficients 0, rebuilt as the mean.
    int32_t c[2] = {9, 9};
    projectShape(s.data() + 24, m.data(), 12, 2, c);
    EXPECT_EQ(c[0], 0);
    EXPECT_EQ(c[1], 0);
    // Point 0 moved 5 pixels in x and point 5 three pixels in y: both explained.
    s[24] += 5120;
    s[24 + 11] -= 3072;
    s[24 + 2] += 700;  // point 1 in x: not explained, so it goes back to the mean
    const std::vector<int32_t> moved = s;
    constrainPoints12To23(alloc.get(), m.data(), s.data(), 2);
    EXPECT_EQ(s[24], moved[24]);
    EXPECT_EQ(s[24 + 11], moved[24 + 11]);
    EXPECT_EQ(s[24 + 2], moved[24 + 2] - 700);
    // With one component only the x move survives.
    s = moved;
    constrainPoints12To23(alloc.get(), m.data(), s.data(), 1);
    EXPECT_EQ(s[24], moved[24]);
    EXPECT_EQ(s[24 + 11], moved[24 + 11] + 3072);
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(KitLocatorShapeModels, ReconstructionOfEachSize) {
    for (int32_t N : {12, 37, 62}) {
        std::vector<int32_t> m(size_t(3 * 2 * N), 0);
        for (int j = 0; j < 2 * N; ++j) m[size_t(j)] = (j + 1) * 65536;
        m[size_t(2 * N + 1)] = 65536;  // component 1: x of point 1
        const int32_t c[2] = {2048, 5};
        std::vector<int32_t> out(size_t(2 * N));
        if (N == 12) reconstructShape12(out.data(), c, m.data(), 1);
        if (N == 37) reconstructShape37(out.data(), c, m.data(), 1);
        if (N == 62) reconstructShape62(out.data(), c, m.data(), 1);
        EXPECT_EQ(out[0], 1 * 1024);
        EXPECT_EQ(out[1], (N + 1) * 1024);
        // A coefficient is 64 times the move it stands for in 1/1024 pixel.
        EXPECT_EQ(out[2], 2 * 1024 + 2048 / 64) << N;
    }
}

TEST(KitLocatorShapeModels, FailedWorkBlockLeavesTheShape) {
    CountingAllocator alloc;
    const std::vector<int32_t> m = model12(0);
    std::vector<int32_t> s = shape62();
    const std::vector<int32_t> before = s;
    alloc.failAt(1);
    constrainPoints32To43(alloc.get(), m.data(), s.data(), 0);
    EXPECT_EQ(s, before);
    std::vector<uint16_t> vector(2 * 2664, 5);
    std::vector<int32_t> appearance(7 * 2664, 0);
    alloc.failAt(1);
    projectAppearanceVector(alloc.get(), vector.data(), appearance.data());
    EXPECT_EQ(vector[2664], 5);
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(KitLocatorShapeModels, AppearanceProjection) {
    CountingAllocator alloc;
    std::vector<int32_t> model(7 * 2664, 0);
    std::vector<uint16_t> vector(2 * 2664, 0);
    for (int i = 0; i < 2664; ++i) {
        model[size_t(i)] = (i % 300) << 16;
        vector[size_t(i)] = uint16_t(i % 300);
    }
    projectAppearanceVector(alloc.get(), vector.data(), model.data());
    for (int i = 0; i < 2664; ++i) ASSERT_EQ(vector[size_t(2664 + i)], i % 300) << "the means come back";
    // One component along element 10: a change there is explained, elsewhere not.
    model[size_t(2664 + 10)] = 65536;
    vector[10] = uint16_t(10 + 40);
    vector[11] = uint16_t(11 + 40);
    projectAppearanceVector(alloc.get(), vector.data(), model.data());
    EXPECT_EQ(vector[2664 + 10], 50);
    EXPECT_EQ(vector[2664 + 11], 11);
    EXPECT_EQ(alloc.outstanding(), 0);
}
