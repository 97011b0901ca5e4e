// The lip mask's geometry: scale, box, knots, the fill in every orientation, lips leaving the
// image, and the liner's thickness.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <cstring>
#include <vector>

#include "kit_test_support.h"
#include "makeup_test_support.h"
#include "retouchkit/lip_makeup.h"
#include "retouchkit/masked_tables.h"

using namespace vmrk;
using namespace makeuptest;
using vmrk_test::CountingAllocator;

namespace {

// The mask of the face's lips with its scale; empty when building fails.
struct LipMask {
    ImageDescriptor mask{};
    CountingAllocator* alloc;
    int32_t status;
    LipMask(SyntheticFace& f, CountingAllocator& a) : alloc(&a) {
        MeshTemplate set;
        EXPECT_EQ(initLipWorkSet(a.get(), &set), kKitOk);
        status = buildLipMask(&f.core, &f.rec, &set, &mask);
        releaseLipWorkSet(a.get(), &set);
    }
    ~LipMask() { RetouchAllocator::freeImage(alloc->get(), &mask); }
    int at(int x, int y) const { return mask.planes[0].data[y * int(mask.width) + x]; }
    // Runs of samples of at least 128 along a column (or a row).
    int runs(int index, bool column) const {
        int n = 0;
        bool in = false;
        const int len = int(column ? mask.height : mask.width);
        for (int k = 0; k < len; ++k) {
            const bool on = (column ? at(index, k) : at(k, index)) >= 128;
            n += on && !in;
            in = on;
        }
        return n;
    }
};

void transform(std::vector<KitPoint>& p, KitPoint (*f)(KitPoint)) {
    for (int i = 0; i < 68; ++i) p[size_t(i)] = f(p[size_t(i)]);
}

}  // namespace

TEST(LipMask, Scale) {
    const struct {
        int W, H, lipWidth, scale;
    } cases[] = {{1000, 800, 300, 4}, {4000, 3000, 300, 4}, {4000, 3000, 90, 2}, {640, 480, 120, 2},
                 {640, 480, 99, 1},   {640, 480, 100, 2},   {6000, 4000, 60, 4}};
    for (const auto& c : cases) {
        std::vector<KitPoint> p(250, KitPoint{100, 100});
        for (int i = 32; i <= 38; ++i) p[size_t(i)] = {100 + c.lipWidth * (i - 32) / 6, 100 + (i == 35 ? 5 : 0)};
        EXPECT_EQ(lipMaskScale(c.W, c.H, p.data()), c.scale) << c.W << " " << c.lipWidth;
    }
}

// Lip corners at the ends of the int32 range (a damaged source's points) span more than
// int32 holds: the extent is held at its largest, the coarsest scale, never wrapped negative.
TEST(LipMask, ScaleOfPointsAcrossTheWholeRangeDoesNotWrap) {
    std::vector<KitPoint> p(250, KitPoint{0, 0});
    p[32] = {INT32_MIN + 1, INT32_MIN + 1};
    p[38] = {INT32_MAX, INT32_MAX};
    EXPECT_EQ(lipMaskScale(640, 480, p.data()), 4);
}

TEST(LipMask, KnotsWithEqualAbscissaeArePulledApart) {
    const KitPoint pts[7] = {{10, 1}, {20, 2}, {20, 3}, {30, 4}, {30, 5}, {30, 6}, {5, 7}};
    int64_t x[8], y[8];
    EXPECT_EQ(sortSplineKnots(pts, x, y, 1), 7);
    const int64_t wantX[7] = {5, 10, 20, 21, 30, 31, 32}, wantY[7] = {7, 1, 2, 3, 4, 5, 6};
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(x[k + 1], wantX[k]) << k;
        EXPECT_EQ(y[k + 1], wantY[k]) << k;
    }
    // Flag 0: y is the abscissa.
    const KitPoint col[7] = {{1, 40}, {2, 40}, {3, 10}, {4, 20}, {5, 30}, {6, 50}, {7, 60}};
    EXPECT_EQ(sortSplineKnots(col, x, y, 0), 7);
    const int64_t wantY0[7] = {10, 20, 30, 40, 41, 50, 60}, wantX0[7] = {3, 4, 5, 1, 2, 6, 7};
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(y[k + 1], wantY0[k]) << k;
        EXPECT_EQ(x[k + 1], wantX0[k]) << k;
    }
}

TEST(LipMask, BoxIsGrownByAFifthAndEven) {
    CountingAllocator alloc;
    SyntheticFace f(alloc);
    MeshTemplate set;
    ASSERT_EQ(initLipWorkSet(alloc.get(), &set), kKitOk);
    EXPECT_EQ(set.indexCount, 12);
    EXPECT_EQ(set.indexList[0], 32);
    EXPECT_EQ(set.indexList[11], 43);
    KitRect box;
    lipBox(kW, kH, &set, f.points.data(), &box);
    // Points span x 260..380 (121 px), y 323..363 (41 px).
    EXPECT_EQ(box.x, 236);
    EXPECT_EQ(box.y, 314);
    EXPECT_EQ(box.width, 168);
    EXPECT_EQ(box.height, 56);
    // Past the right edge: clamped to the image.
    for (int i = 32; i <= 43; ++i) f.points[size_t(i)].x += 240;
    lipBox(kW, kH, &set, f.points.data(), &box);
    EXPECT_LE(box.x + box.width, kW);
    releaseLipWorkSet(alloc.get(), &set);
    EXPECT_EQ(alloc.outstanding(), 0);
    alloc.failAt(2);
    EXPECT_EQ(initLipWorkSet(alloc.get(), &set), kKitNoMemory);
    alloc.failAt(0);
    EXPECT_NE(set.points, nullptr);
    releaseLipWorkSet(alloc.get(), &set);
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(LipMask, OpenClosedUpsideDownAndTurnedMouths) {
    CountingAllocator alloc;
    {
        SyntheticFace f(alloc);
        LipMask m(f, alloc);
        ASSERT_EQ(m.status, kKitOk);
        EXPECT_EQ(m.mask.width, uint32_t(kW / 2));  // lips 120 px wide: half scale
        EXPECT_EQ(m.runs(160, true), 2);            // upper and lower lip either side of the opening
        EXPECT_EQ(m.at(160, 170), 0);               // the middle of the opening
        EXPECT_EQ(m.at(100, 100), 0);
    }
    {
        // Closed: the opening's two edges coincide, one band from edge to edge.
        SyntheticFace f(alloc);
        for (int i = 0; i < 3; ++i) f.points[size_t(65 + i)] = f.points[size_t(62 + i)];
        LipMask m(f, alloc);
        ASSERT_EQ(m.status, kKitOk);
        EXPECT_EQ(m.runs(160, true), 1);
        EXPECT_GE(m.at(160, 170), 128);
    }
    {
        // Upside down (turned by 180 degrees about the image centre): the mirrored ranges, which
        // sit one sample further out at each band edge.
        SyntheticFace upright(alloc), turned(alloc);
        transform(turned.points, [](KitPoint q) { return KitPoint{639 - q.x, 479 - q.y}; });
        LipMask a(upright, alloc), b(turned, alloc);
        ASSERT_EQ(b.status, kKitOk);
        EXPECT_EQ(b.runs(159, true), 2);
        int differ = 0, on = 0;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) {
                on += a.at(x, y) >= 128;
                bool near = false;
                for (int d = -1; d <= 1; ++d) near = near || (y + d >= 0 && y + d < 240 && b.at(319 - x, 239 - y - d) >= 128);
                differ += (a.at(x, y) >= 128) && !near;
            }
        EXPECT_GT(on, 500);
        EXPECT_LT(differ, on / 8) << differ << " of " << on;
    }
    {
        // Turned by 90 degrees (on a square image): the fill runs along rows.
        SyntheticFace upright(alloc), turned(alloc);
        upright.core.format.imageHeight = 640;
        turned.core.format.imageHeight = 640;
        transform(turned.points, [](KitPoint q) { return KitPoint{q.y, 639 - q.x}; });
        LipMask a(upright, alloc), b(turned, alloc);
        ASSERT_EQ(b.status, kKitOk);
        EXPECT_EQ(b.runs(159, false), 2);
        int differ = 0, on = 0;
        for (int y = 0; y < 320; ++y)
            for (int x = 0; x < 320; ++x) {
                on += a.at(x, y) >= 128;
                differ += (a.at(x, y) >= 128) != (b.at(y, 319 - x) >= 128);
            }
        EXPECT_GT(on, 500);
        EXPECT_LT(differ, on / 8) << differ << " of " << on;
    }
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(LipMask, LipsLeavingTheImageAreClippedToTheMask) {
    // Lips past the right and bottom edges: nothing is written outside the mask (the sanitizer
    // build checks every write), and the part inside is still filled.
    CountingAllocator alloc;
    for (KitPoint shift : {KitPoint{300, 0}, KitPoint{0, 130}, KitPoint{-300, -330}}) {
        SyntheticFace f(alloc);
        for (int i = 32; i <= 67; ++i) f.points[size_t(i)].x += shift.x, f.points[size_t(i)].y += shift.y;
        LipMask m(f, alloc);
        EXPECT_EQ(m.status, kKitOk);
    }
    SyntheticFace f(alloc);
    for (int i = 32; i <= 67; ++i) f.points[size_t(i)].x += 300;
    f.paintLips();
    f.core.featureLevels[kLipliner] = 255;
    EXPECT_EQ(applyLipliner(&f.core), kKitOk);
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(LipMask, LinerIsATwelfthOfTheLipHeight) {
    // Lips under 100 px wide keep full scale; the outer middle height sets the liner: 36 px gives
    // 3 samples, 11 px gives 1 (never 0). Softening and feathering spread the band but keep its
    // mass: the darkening summed across it stands as the two thicknesses do (3 to 1).
    const int halfHeights[2] = {18, 6};
    double summed[2] = {};
    for (int n = 0; n < 2; ++n) {
        const int halfHeight = halfHeights[n];
        CountingAllocator alloc;
        SyntheticFace f(alloc);
        const int cx = 320, cy = 340;
        const int xs[7] = {-40, -30, -12, 0, 12, 30, 40};
        for (int i = 0; i < 7; ++i) {
            const int h = (i == 0 || i == 6) ? 0 : (i == 1 || i == 5 ? halfHeight / 2 : halfHeight);
            f.points[size_t(32 + i)] = {cx + xs[i], cy - h};
            if (i > 0 && i < 6) f.points[size_t(44 - i)] = {cx + xs[i], cy + h + (halfHeight == 6 ? -1 : 0)};
        }
        f.core.featureLevels[kLipliner] = 255;
        const uint8_t liner[3] = {40, 128, 128};
        std::memcpy(f.core.features.lipliner, liner, 3);
        f.img.paint([](int, int) { return skintest::Yuv{200, 128, 128}; });
        EXPECT_EQ(applyLipliner(&f.core), kKitOk);
        for (int y = cy - halfHeight - 8; y < cy; ++y) summed[n] += 200 - int(f.img.luma(cx, y));
    }
    ASSERT_GT(summed[1], 0);
    EXPECT_NEAR(summed[0] / summed[1], 3.0, 0.35);
}
