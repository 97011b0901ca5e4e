// Rectangle-feature refinement: feature values against hand-summed rectangles, the fire test,
// the anchor scan and the neighbourhood centroid, with small hand-built classifiers.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "../../tests/kit_test_support.h"
#include "locator/level_fits.h"

using namespace vmrk;
using vmrk_test::CountingAllocator;

namespace {

struct Classifier {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kClassifierBytes, 0);  // type 0: ignored
    void set(int k, uint16_t ox, uint16_t oy, uint16_t w, uint16_t h, uint8_t type, int32_t t, int32_t vote) {
        WeakClassifier wc{};
        wc.ox = ox, wc.oy = oy, wc.w = w, wc.h = h, wc.type = type, wc.threshold = t, wc.vote = vote;
        std::memcpy(&bytes[size_t(k) * sizeof wc], &wc, sizeof wc);
    }
};

struct Image {
    explicit Image(int32_t d, uint8_t fill = 0) : d(d), pixels(size_t(d) * size_t(d), fill), S(pixels.size()) {}
    void integrate() { buildIntegralImage(pixels.data(), d, d, S.data()); }
    uint8_t& at(int32_t x, int32_t y) { return pixels[size_t(y) * size_t(d) + size_t(x)]; }
    // Sum of pixel columns xa..xb and rows ya..yb, inclusive.
    int32_t box(int32_t xa, int32_t ya, int32_t xb, int32_t yb) {
        int32_t s = 0;
        for (int32_t y = ya; y <= yb; ++y)
            for (int32_t x = xa; x <= xb; ++x) s += at(x, y);
        return s;
    }
    int32_t d;
    std::vector<uint8_t> pixels;
    std::vector<int32_t> S;
};

int32_t score(Image& img, int32_t ax, int32_t ay, const Classifier& c, int32_t bias = 0) {
    int32_t s = 0;
    scoreHaarClassifier(img.S.data(), ax, ay, c.bytes.data(), bias, &s, img.d);
    return s;
}

// Feature value by direct pixel sums: halves and quadrants in pixel columns/rows of the rectangle whose
// exclusive corner is (x0, y0).
int32_t handFeature(Image& img, int32_t type, int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t* total) {
    const int32_t x1 = x0 + w, y1 = y0 + h, hw = (w + 1) / 2, hh = (h + 1) / 2;
    auto sum = [&](int32_t xa, int32_t xb, int32_t ya, int32_t yb) {  // columns (xa, xb], rows (ya, yb]
        return xb <= xa || yb <= ya ? 0 : img.box(xa + 1, ya + 1, xb, yb);
    };
    *total = sum(x0, x1, y0, y1);
    switch (type) {
        case 1:
            return sum(x0 + hw, x1, y0, y1) - sum(x0, x1 - hw, y0, y1);
        case 2:
            return sum(x0, x1, y0 + hh, y1) - sum(x0, x1, y0, y1 - hh);
        case 3:
            return sum(x0 + hw, x1, y0, y0 + hh) + sum(x0, x0 + hw, y0 + hh, y1) - sum(x0, x1 - hw, y0, y1 - hh) -
                   sum(x1 - hw, x1, y1 - hh, y1);
        default:
            return *total - 2 * sum(x0 + w / 3, x0 + 2 * w / 3, y0, y1);
    }
}

int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace

TEST(KitLocatorRectFeatures, EachTypeAgainstHandSummedRectanglesAtTheFireBoundary) {
    Image img(24);
    std::mt19937 rng(7);
    for (auto& p : img.pixels) p = uint8_t(rng() % 256);
    img.integrate();
    struct Case {
        int type, w, h;
    } cases[] = {{1, 4, 4}, {1, 5, 3}, {2, 4, 6}, {2, 3, 5}, {3, 4, 4}, {3, 5, 7}, {3, 6, 3}, {4, 6, 4}, {4, 7, 5}, {4, 3, 3}};
    int checked = 0;
    for (const Case& c : cases) {
        for (int32_t ax = 0; ax < 10; ax += 3) {
            const int32_t ay = 11 - ax;
            SCOPED_TRACE(testing::Message() << "type " << c.type << " " << c.w << "x" << c.h << " at " << ax);
            int32_t T = 0;
            const int32_t F = handFeature(img, c.type, ax + 1, ay + 2, c.w, c.h, &T);
            ASSERT_GT(T, 0);
            // Largest threshold that still fires: t >= 0 compares with (t + 1) T, t < 0 with t T.
            const int64_t q = floorDiv(int64_t(F) * 32768, T);
            const int32_t tFire = int32_t(q >= 1 ? q - 1 : (q == 0 ? -1 : q));
            Classifier cl;
            cl.set(0, 1, 2, uint16_t(c.w), uint16_t(c.h), uint8_t(c.type), tFire, 7);
            EXPECT_EQ(score(img, ax, ay, cl), 7) << "F " << F << " T " << T << " t " << tFire;
            cl.set(0, 1, 2, uint16_t(c.w), uint16_t(c.h), uint8_t(c.type), tFire + 1, 7);
            EXPECT_EQ(score(img, ax, ay, cl), 0) << "F " << F << " t " << tFire + 1;
            ++checked;
        }
    }
    EXPECT_EQ(checked, 40);
}

TEST(KitLocatorRectFeatures, OddWidthLeavesTheMiddleColumnOutAndSignOfThresholdDecides) {
    // Only the middle column of a 5-wide rectangle is lit: type 1 sees F = 0.
    Image img(16);
    for (int32_t y = 0; y < 16; ++y) img.at(5, y) = 200;
    img.integrate();
    struct Case {
        int32_t t;
        int32_t expected;
    } cases[] = {{-1, 3}, {0, 0}, {-1000, 3}, {5, 0}};
    for (const Case& c : cases) {
        Classifier cl;
        cl.set(0, 0, 0, 5, 4, 1, c.t, 3);  // columns 3..7 of pixels, middle 5
        EXPECT_EQ(score(img, 2, 2, cl), c.expected) << "t " << c.t;
    }
    // Type values other than 1..4 are ignored; the bias always counts.
    Classifier other;
    other.set(0, 0, 0, 5, 4, 9, -1, 3);
    EXPECT_EQ(score(img, 2, 2, other, -11), -11);
}

TEST(KitLocatorRectFeatures, RectangleTouchingTheLastRowOrColumnIsSkipped) {
    Image img(16, 50);
    img.integrate();
    struct Case {
        int32_t ax, ay, w, h, expected;
    } cases[] = {
        {1, 1, 13, 4, 4},   // x1 = 14: inside
        {1, 1, 14, 4, 0},   // x1 = 15 = d - 1: skipped
        {1, 1, 4, 13, 4},   // y1 = 14
        {1, 1, 4, 14, 0},   // y1 = 15
        {0, 0, 1, 1, 4},    // T of one pixel
    };
    for (const Case& c : cases) {
        Classifier cl;
        cl.set(0, 0, 0, uint16_t(c.w), uint16_t(c.h), 2, -1, 4);  // uniform: F = 0 fires for t < 0
        EXPECT_EQ(score(img, c.ax, c.ay, cl), c.expected) << c.w << "x" << c.h;
    }
    // A black rectangle (T = 0) never fires.
    Image black(16, 0);
    black.integrate();
    Classifier cl;
    cl.set(0, 0, 0, 4, 4, 2, -1, 4);
    EXPECT_EQ(score(black, 2, 2, cl), 0);
}

namespace {

// A classifier that fires (vote 10) at anchor (ax, ay) exactly when pixel (ax + 1, ay + 1) is lit.
Classifier pixelProbe() {
    Classifier c;
    c.set(0, 0, 0, 1, 1, 2, -1, 10);
    return c;
}

}  // namespace

TEST(KitLocatorRectFeatures, UniformImageMovesNothing) {
    Image img(192, 120);
    img.integrate();
    Classifier c;
    c.set(0, 0, 0, 4, 4, 1, -1, 10);
    c.set(1, 2, 1, 5, 3, 2, 0, 20);
    c.set(2, 1, 1, 6, 6, 3, -2, 30);
    c.set(3, 0, 0, 6, 3, 4, 100, 40);
    const int32_t e[4] = {4, 4, 9, 9};
    int32_t p[2] = {96 * 1024 + 300, 80 * 1024 - 200};
    const int32_t before[2] = {p[0], p[1]};
    refinePointByClassifier(img.S.data(), p, 96 - 8, 80 - 8, c.bytes.data(), 5, e, 192);
    EXPECT_EQ(p[0], before[0]);
    EXPECT_EQ(p[1], before[1]);
}

TEST(KitLocatorRectFeatures, EqualBestScoresGoToTheLaterAnchor) {
    // Scan from (88, 88), 9 x 9 anchors; the landmark stands 5 pixels right of and below the
    // chosen anchor.
    struct Case {
        int32_t i1, j1, i2, j2;  // two anchors with equal scores; the second is later
    } cases[] = {{1, 1, 7, 6}, {1, 4, 7, 4}, {6, 1, 2, 7}};
    for (const Case& c : cases) {
        Image img(192);
        img.at(88 + c.i1 + 1, 88 + c.j1 + 1) = 255;
        img.at(88 + c.i2 + 1, 88 + c.j2 + 1) = 255;
        img.integrate();
        const Classifier cl = pixelProbe();
        const int32_t e[4] = {4, 4, 9, 9};
        int32_t p[2] = {96 * 1024, 96 * 1024};
        refinePointByClassifier(img.S.data(), p, 88, 88, cl.bytes.data(), 0, e, 192);
        EXPECT_EQ(p[0], (88 + c.i2 + 5) * 1024) << c.i2;
        EXPECT_EQ(p[1], (88 + c.j2 + 5) * 1024) << c.j2;
    }
}

TEST(KitLocatorRectFeatures, NeighbourhoodIsThreeColumnsBelowSixAnchorColumnsAndFiveFrom) {
    // Equal scores at anchor columns 2 and 4 of row 2: column 4 wins; with e2 = 5 the
    // neighbourhood (columns 3..5) misses column 2, with e2 = 6 (columns 2..6) it takes it in.
    struct Case {
        int32_t e2;
        int32_t expectedColumnIndex1024;  // centroid in anchor steps x 1024, first anchor = 4
    } cases[] = {{5, 8 * 1024}, {6, 7 * 1024}};
    for (const Case& c : cases) {
        Image img(128);
        const int32_t x0 = 50, y0 = 50;
        img.at(x0 + 2 + 1, y0 + 2 + 1) = 255;
        img.at(x0 + 4 + 1, y0 + 2 + 1) = 255;
        img.integrate();
        const Classifier cl = pixelProbe();
        const int32_t e[4] = {3, 3, c.e2, 5};
        int32_t p[2] = {(x0 + 3 + 4) * 1024, (y0 + 3 + 4) * 1024};
        refinePointByClassifier(img.S.data(), p, x0, y0, cl.bytes.data(), 0, e, 128);
        EXPECT_EQ(p[0], (x0 + 3 + 4) * 1024 + c.expectedColumnIndex1024 - 6 * 1024) << "e2 " << c.e2;
        EXPECT_EQ(p[1], (y0 + 3 + 4) * 1024 + (2 + 4) * 1024 - 6 * 1024);
    }
}

TEST(KitLocatorRectFeatures, AnchorsOutsideTheImageAreSkipped) {
    // A window hanging over the top-left corner scans only its inside anchors; no read leaves
    // the integral image.
    Image img(128);
    img.at(1, 1) = 255;  // anchor (0, 0)
    img.integrate();
    const Classifier cl = pixelProbe();
    const int32_t e[4] = {3, 3, 9, 9};
    int32_t p[2] = {1024, 1024};
    refinePointByClassifier(img.S.data(), p, 1 - 3 - 4, 1 - 3 - 4, cl.bytes.data(), 0, e, 128);
    EXPECT_EQ(p[0], 5 * 1024);
    EXPECT_EQ(p[1], 5 * 1024);
}

TEST(KitLocatorRectFeatures, ExtentsOfTenOrMoreOrNegativeBecomeTheCap) {
    std::mt19937 rng(3);
    struct Case {
        int32_t d, given, cap;
    } cases[] = {{192, 10, 9}, {192, 25, 9}, {192, -1, 9}, {320, 1000, 9}, {128, 10, 6}, {128, -7, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "d " << c.d << " extent " << c.given);
        std::vector<uint8_t> pixels(size_t(c.d) * size_t(c.d), 0);
        for (int k = 0; k < c.d * c.d / 40; ++k) pixels[size_t(rng() % uint32_t(c.d * c.d))] = 255;
        Classifier cl = pixelProbe();
        std::vector<uint8_t> eyeClassifiers(size_t(kEyeBrowListSize) * kClassifierBytes);
        for (int k = 0; k < kEyeBrowListSize; ++k)
            std::memcpy(&eyeClassifiers[size_t(k) * kClassifierBytes], cl.bytes.data(), kClassifierBytes);
        std::vector<int32_t> bias(16, 0), givenExtents(64, c.given), cappedExtents(64, c.cap);
        RectClassifierTables given{givenExtents.data(), bias.data(), eyeClassifiers.data(), nullptr, nullptr, nullptr};
        RectClassifierTables capped{cappedExtents.data(), bias.data(), eyeClassifiers.data(), nullptr, nullptr, nullptr};
        std::vector<int32_t> S(pixels.size());
        buildIntegralImage(pixels.data(), c.d, c.d, S.data());
        int32_t a[124], b[124];
        for (int i = 0; i < 124; ++i) a[i] = b[i] = int32_t(c.d / 4 + rng() % uint32_t(c.d / 2)) * 1024;
        const std::vector<int32_t> start(a, a + 124);
        refineListByClassifiers(S.data(), c.d, a, &given, 0);
        refineListByClassifiers(S.data(), c.d, b, &capped, 0);
        EXPECT_EQ(std::vector<int32_t>(a, a + 124), std::vector<int32_t>(b, b + 124));
        EXPECT_NE(std::vector<int32_t>(a, a + 124), start);
    }
}

TEST(KitLocatorRectFeatures, ShapeRefinementChecksItsArgumentsAndSurvivesNoMemory) {
    CountingAllocator alloc;
    std::vector<uint8_t> image(320 * 320, 90);
    int32_t shape[124];
    for (int i = 0; i < 124; ++i) shape[i] = (30 + i % 50) * 1024;
    const std::vector<int32_t> before(shape, shape + 124);
    struct Case {
        int32_t W;
        bool nullImage;
        int32_t expected;
    } cases[] = {{100, false, -4}, {96, false, -4}, {0, false, -4}, {192, true, -4}, {128, false, 0}, {192, false, 0}, {320, false, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(refinePointsByClassifiers(alloc.get(), c.nullImage ? nullptr : image.data(), c.W, c.W, shape, 1, 1),
                  c.expected)
            << c.W;
        EXPECT_EQ(std::vector<int32_t>(shape, shape + 124), before);  // a uniform image moves nothing
    }
    alloc.failAt(1);  // the integral image
    EXPECT_EQ(refinePointsByClassifiers(alloc.get(), image.data(), 192, 192, shape, 1, 1), 0);
    EXPECT_EQ(std::vector<int32_t>(shape, shape + 124), before);
    EXPECT_EQ(alloc.outstanding(), 0);
}
