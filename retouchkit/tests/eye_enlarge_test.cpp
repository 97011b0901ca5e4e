// Eye enlargement: the radius and curve tables, the radial map, the samplers and the three
// variants on a dark disc "iris" in every layout they serve; on the bundle's half-profiles, the
// background beside a turned head's far eye.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bundle_photo_run.h"
#include "kit_test_support.h"
#include "retouch_metrics.h"
#include "retouchkit/eye_enlarge.h"
#include "skin_test_support.h"
#include "vm_sanitized.h"
#include "vm_test_data.h"

using namespace vmrk;
using skintest::OwnedImage;
using skintest::Yuv;

namespace {

EyeResult eyeAt(int32_t x, int32_t y, int32_t size) {
    EyeResult e{};
    e.found = 1;
    e.irisCentre = {x, y};
    e.irisRadius = size;
    return e;
}

TEST(EyeEnlargeTables, RadiusTableChecksumAndRange) {
    int64_t sum = 0;
    for (int i = 0; i < 256; ++i) {
        sum += kEyeRadiusTable[i];
        if (i > 0) {
            EXPECT_GT(kEyeRadiusTable[i], kEyeRadiusTable[i - 1]) << i;
        }
    }
    EXPECT_EQ(sum, 22146742);  // checksum taken once when the table was written down
    EXPECT_EQ(kEyeRadiusTable[0], 40960);
    EXPECT_EQ(kEyeRadiusTable[255], 122880);
}

TEST(EyeEnlargeTables, CurveRowsPassThroughCentreAndRim) {
    for (int i = 0; i < 52; ++i) {
        const double v = double(kEyeCurveTable[i][0]), a = double(kEyeCurveTable[i][1]);
        const double d = double(kEyeCurveTable[i][2]);
        EXPECT_NEAR(a, 4096.0 - v, 1.0) << "row " << i;
        // d is kept to about 1/200 of a radius.
        EXPECT_NEAR(d, std::hypot(v, a), 24.0) << "row " << i;
        EXPECT_NEAR(d, std::hypot(v - 4096.0, a - 4096.0), 24.0) << "row " << i;
    }
    EXPECT_EQ(kEyeCurveTable[51][0], -9568);
    EXPECT_EQ(kEyeCurveTable[51][1], 13664);
    EXPECT_EQ(kEyeCurveTable[51][2], 16671);
}

TEST(EyeEnlargeCircle, RadiusAndAlignedCentre) {
    struct Case {
        int32_t size, level, radius;
    } cases[] = {{10, 1, 10}, {10, 256, 30}, {10, 0, 10}, {10, 999, 30}, {0, 128, 0}, {-5, 128, 0}, {1, 1, 2}};
    for (const Case& c : cases) {
        EyeResult e = eyeAt(101, 51, c.size);
        EyeCircle circle;
        eyeCircleFor(&e, c.level, &circle);
        EXPECT_EQ(circle.radius, c.radius) << c.size << " " << c.level;
        EXPECT_EQ(circle.cx, 100);
        EXPECT_EQ(circle.cy, 50);
    }
}

TEST(EyeEnlargeCircle, MapKeepsRimAndPullsInside) {
    EyeResult e = eyeAt(200, 200, 40);  // R = 120 at level 256
    for (int level : {1, 128, 256}) {
        EyeCircle c;
        eyeCircleFor(&e, level, &c);
        const int32_t r = c.radius;
        EXPECT_NEAR(eyeMapScale(&c, r, 0), 4096, 40) << level;  // the rim stays
        for (int32_t dx = 1; dx <= r; ++dx) {
            EXPECT_LE(eyeMapScale(&c, dx, 0), 4096);
            EXPECT_GT(eyeMapScale(&c, dx, 0), 0);
        }
    }
    EyeCircle strong;
    eyeCircleFor(&e, 256, &strong);
    // At half the radius the strongest level samples about 0.42 of the radius out.
    const double at = 0.5 * eyeMapScale(&strong, strong.radius / 2, 0) / 4096.0;
    EXPECT_NEAR(at, 0.42, 0.02);
    EyeCircle weak;
    eyeCircleFor(&e, 1, &weak);
    EXPECT_GE(eyeMapScale(&weak, weak.radius / 2, 0), 4096 * 98 / 100);
}

TEST(EyeEnlargeSamplers, BilinearInEighths) {
    // 3 x 3 patch plus its guard row and column.
    const uint8_t patch[16] = {0, 80, 160, 160, 40, 120, 200, 200, 80, 160, 240, 240, 80, 160, 240, 240};
    struct Case {
        int32_t px, py;
        int expected;
    } cases[] = {
        {0, 0, 0},                 // on a sample
        {4096 + 2048, 0, 120},     // half way along x
        {0, 2048, 20},             // half way along y
        {2048, 2048, 60},          // centre of a cell
        {512, 0, 10},              // one eighth
        {511, 0, 0},               // below an eighth counts as 0
        {2 * 4096, 2 * 4096, 240}, // far corner: weight 0, the guard sample is read
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sampleBilinear8(patch, 4, c.px, c.py), c.expected) << c.px << "," << c.py;
    }
}

TEST(EyeEnlargeSamplers, UvPairAndPackedPixels) {
    // Two pair rows of two pairs plus guards: U 0/80, V 200/40 on row 0; +40 on row 1.
    const uint8_t uv[12] = {0, 200, 80, 40, 80, 40, 40, 240, 120, 80, 120, 80};
    uint8_t out[2];
    sampleUvPairBilinear(uv, 6, 4096, 0, out);  // luma x 1: pair 0 at luma weight 0
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 200);
    sampleUvPairBilinear(uv, 6, 2048, 0, out);  // luma x 0.5: weight 4 of 8
    EXPECT_EQ(out[0], 40);
    EXPECT_EQ(out[1], 120);
    sampleUvPairBilinear(uv, 6, 10240, 2048, out);  // pair 1 and its guard, y weight 4
    EXPECT_EQ(out[0], 100);
    EXPECT_EQ(out[1], 60);

    // YUYV row of two pairs: Y 10 U 100 Y 30 V 200 | Y 50 U 140 Y 70 V 240, two equal rows.
    const uint8_t yuyv[16] = {10, 100, 30, 200, 50, 140, 70, 240, 10, 100, 30, 200, 50, 140, 70, 240};
    uint8_t px[2];
    sampleYuyvPixel(yuyv, 8, 2048, 0, 0, px);  // between Y0 and Y1; even column takes U
    EXPECT_EQ(px[0], 20);
    EXPECT_EQ(px[1], 120);
    sampleYuyvPixel(yuyv, 8, 0, 0, 1, px);  // odd column takes V
    EXPECT_EQ(px[0], 10);
    EXPECT_EQ(px[1], 200);
    const uint8_t uyvy[16] = {100, 10, 200, 30, 140, 50, 240, 70, 100, 10, 200, 30, 140, 50, 240, 70};
    sampleUyvyPixel(uyvy, 8, 2048, 0, 1, px);
    EXPECT_EQ(px[1], 20);
    EXPECT_EQ(px[0], 220);
}

// 96 x 80 image, grey-blue background, a dark disc of radius 7 round (48, 40).
Yuv irisPainter(int x, int y) {
    const int dx = x - 48, dy = y - 40;
    if (dx * dx + dy * dy <= 49) return {30, 140, 110};
    return {190, 120, 136};
}

const uint32_t kEyeLayouts[] = {kFmtPlanar444, kFmtPlanar422, kFmtPlanar420, kFmtSemiPlanar420,
                                kFmtPacked422YCbYCr, kFmtPacked422CbYCrY};

int32_t enlarge(RetouchAllocator* a, OwnedImage& img, const EyeResult& e, int32_t level) {
    switch (img.d.format) {
        case kFmtSemiPlanar420: return enlargeEyeSemiPlanar(a, &img.d, &e, level);
        case kFmtPacked422YCbYCr:
        case kFmtPacked422CbYCrY: return enlargeEyePacked(a, &img.d, &e, level);
        default: return enlargeEyePlanar(a, &img.d, &e, level);
    }
}

int darkCount(OwnedImage& img) {
    int n = 0;
    for (int y = 0; y < int(img.d.height); ++y)
        for (int x = 0; x < int(img.d.width); ++x) n += img.luma(x, y) < 110;
    return n;
}

TEST(EyeEnlargeVariants, DarkDiscGrowsAndNothingOutsideTheCircleChanges) {
    const EyeResult e = eyeAt(47, 41, 10);  // aligned centre (48, 40), R = 30 at level 255
    for (uint32_t fmt : kEyeLayouts) {
        SCOPED_TRACE(testing::Message() << std::hex << fmt);
        vmrk_test::CountingAllocator alloc;
        OwnedImage before(fmt, 96, 80), img(fmt, 96, 80);
        before.paint(irisPainter);
        img.paint(irisPainter);
        ASSERT_EQ(enlarge(alloc.get(), img, e, 255), 0);
        EXPECT_EQ(alloc.outstanding(), 0);
        EXPECT_GT(darkCount(img), darkCount(before) + 40);
        int changedOutside = 0;
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 96; ++x) {
                const int dx = x - 48, dy = y - 40;
                if (dx * dx + dy * dy > 30 * 30) changedOutside += img.luma(x, y) != before.luma(x, y);
            }
        EXPECT_EQ(changedOutside, 0);
        // The disc's chroma spreads with it.
        auto discChroma = [](OwnedImage& im) {
            const std::vector<uint8_t> c = im.chromaBytes();
            int n = 0;
            for (uint8_t v : c) n += v == 140;
            return n;
        };
        EXPECT_GT(discChroma(img), discChroma(before));

        OwnedImage weak(fmt, 96, 80);
        weak.paint(irisPainter);
        ASSERT_EQ(enlarge(alloc.get(), weak, e, 1), 0);
        const int dark = darkCount(weak) - darkCount(before);
        EXPECT_LE(dark < 0 ? -dark : dark, 2);
    }
}

TEST(EyeEnlargeVariants, CircleAtTheImageEdgeReadsNothingOutside) {
    // cx + R = W - 1 and cy + R = H - 1: the guard column and row lie outside the image and
    // are repeated from its edge (run under the address sanitizer).
    for (uint32_t fmt : kEyeLayouts) {
        SCOPED_TRACE(testing::Message() << std::hex << fmt);
        vmrk_test::CountingAllocator alloc;
        OwnedImage img(fmt, 63, 61);
        img.paint([](int x, int y) { return Yuv{(x * 4 + y) & 255, 128, 128}; });
        const EyeResult e = eyeAt(31, 30, 10);  // centre (32, 30), R 30
        EyeCircle c;
        eyeCircleFor(&e, 250, &c);
        ASSERT_EQ(c.cx + c.radius, 62);
        ASSERT_EQ(c.cy + c.radius, 60);
        EXPECT_EQ(enlarge(alloc.get(), img, e, 250), 0);
        EXPECT_EQ(alloc.outstanding(), 0);
    }
}

TEST(EyeEnlargeVariants, RefusedCallsLeaveTheImageAlone) {
    vmrk_test::CountingAllocator alloc;
    RetouchAllocator* a = alloc.get();
    struct Case {
        uint32_t fmt;
        int32_t cx, cy;
        int32_t (*fn)(RetouchAllocator*, ImageDescriptor*, const EyeResult*, int32_t);
        int32_t expected;
        int32_t radius = 10;
    } cases[] = {
        {kFmtPacked422Alt, 48, 40, enlargeEyePacked, -4},        // third packed order
        {kFmtPlanar420, 48, 40, enlargeEyePacked, -4},
        {kFmtPacked422YCbYCr, 48, 40, enlargeEyePlanar, -6},
        {kFmtPacked422YCbYCr, 48, 40, enlargeEyeSemiPlanar, -6},
        {kFmtPlanar420, 80, 40, enlargeEyePlanar, -4},           // circle past the right edge
        {kFmtPlanar420, 48, 10, enlargeEyePlanar, -4},           // above the top
        {kFmtSemiPlanar420, 48, 70, enlargeEyeSemiPlanar, -4},   // below the bottom
        {kFmtPacked422CbYCrY, 10, 40, enlargeEyePacked, -4},     // left of the image
        // Radii no analysis gives, whose circle wraps to a negative radius.
        {kFmtPlanar420, 48, 40, enlargeEyePlanar, -4, 0x4253bca3},
        {kFmtSemiPlanar420, 48, 40, enlargeEyeSemiPlanar, -4, 0x4253bca3},
        {kFmtPacked422YCbYCr, 48, 40, enlargeEyePacked, -4, 0x4253bca3},
        {kFmtPlanar444, 48, 40, enlargeEyePlanar, -4, 0x7FFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.fmt << std::dec << " " << c.cx << "," << c.cy);
        OwnedImage img(c.fmt, 96, 80), before(c.fmt, 96, 80);
        img.paint(irisPainter);
        before.paint(irisPainter);
        const EyeResult e = eyeAt(c.cx, c.cy, c.radius);
        EXPECT_EQ(c.fn(a, &img.d, &e, 255), c.expected);
        EXPECT_EQ(img.planes[0], before.planes[0]);
        EXPECT_EQ(alloc.outstanding(), 0);
    }
    OwnedImage img(kFmtPlanar420, 96, 80);
    const EyeResult e = eyeAt(48, 40, 10);
    int32_t table[31 * 31] = {};
    EXPECT_EQ(enlargeEyeChromaPlane(0, a, &img.d, &e, 255, table, table), -6);
    EXPECT_EQ(enlargeEyeChromaPlane(3, a, &img.d, &e, 255, table, table), -6);
    img.d.format = kFmtSemiPlanar420;
    EXPECT_EQ(enlargeEyeChromaPlane(1, a, &img.d, &e, 255, table, table), -6);
    EXPECT_EQ(enlargeEyePlanar(nullptr, &img.d, &e, 255), -4);
    EXPECT_EQ(enlargeEyePacked(a, nullptr, &e, 255), -4);
}

TEST(EyeEnlargeVariants, ReachStillsWhatLiesPastItAndKeepsTheMapWellInside) {
    const EyeResult e = eyeAt(47, 41, 10);  // centre (48, 40), R = 30 at level 255
    // Rightwards: still from 10 pixels right of the centre, fading over the 8 before.
    const EyeReach reach{4096, 0, 10, 8};
    for (uint32_t fmt : kEyeLayouts) {
        SCOPED_TRACE(testing::Message() << std::hex << fmt);
        vmrk_test::CountingAllocator alloc;
        OwnedImage before(fmt, 96, 80), whole(fmt, 96, 80), within(fmt, 96, 80);
        for (OwnedImage* im : {&before, &whole, &within}) im->paint(irisPainter);
        ASSERT_EQ(enlarge(alloc.get(), whole, e, 255), 0);
        int32_t status = 0;
        switch (fmt) {
            case kFmtSemiPlanar420: status = enlargeEyeSemiPlanarWithin(alloc.get(), &within.d, &e, 255, &reach); break;
            case kFmtPacked422YCbYCr:
            case kFmtPacked422CbYCrY: status = enlargeEyePackedWithin(alloc.get(), &within.d, &e, 255, &reach); break;
            default: status = enlargeEyePlanarWithin(alloc.get(), &within.d, &e, 255, &reach);
        }
        ASSERT_EQ(status, 0);
        EXPECT_EQ(alloc.outstanding(), 0);
        int past = 0, inside = 0, fading = 0;
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 96; ++x) {
                const int dx = x - 48;
                if (dx > 10) past += within.luma(x, y) != before.luma(x, y);
                if (dx < 2) inside += within.luma(x, y) != whole.luma(x, y);
                if (dx > 2 && dx <= 10) fading += within.luma(x, y) != whole.luma(x, y);
            }
        EXPECT_EQ(past, 0);
        EXPECT_EQ(inside, 0);
        EXPECT_GT(fading, 0);  // the disc's right rim is magnified less
        EXPECT_GT(darkCount(within), darkCount(before) + 20);
    }
}

// The fitted points of a face (eyes round (100, 100) and (200, 100), 30 wide; nose below their
// middle; mouth; the outline from the top of the second eye's side (47) round the chin (54) to
// the top of the first eye's (61), 10 pixels above the eyes), its sides `left` and `right`
// pixels out from x = 150.
std::vector<KitPoint> facePoints(double left, double right) {
    std::vector<KitPoint> P(62, KitPoint{300, 300});
    const double pi = 3.14159265358979;
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < 6; ++i) {
            const double a = 2 * pi * i / 6;
            P[12 + 6 * k + i] = {int32_t(std::lround(100 + 100 * k + 15 * std::cos(a))),
                                 int32_t(std::lround(100 + 6 * std::sin(a)))};
        }
    for (int i = 0; i < 8; ++i) P[24 + i] = {150 + (i % 3) - 1, 110 + 6 * i};
    for (int i = 0; i < 12; ++i) P[32 + i] = {int32_t(std::lround(150 + 25 * std::cos(2 * pi * i / 12))),
                                               int32_t(std::lround(190 + 8 * std::sin(2 * pi * i / 12)))};
    for (int i = 0; i < 15; ++i) {
        const double t = pi * i / 14, side = i < 7 ? right : left;
        P[47 + i] = {int32_t(std::lround(150 + side * std::cos(t))), int32_t(std::lround(90 + 170 * std::sin(t)))};
    }
    return P;
}

TEST(EyeEnlargeReach, FromTheFittedOutlineBesideTheEye) {
    struct Case {
        const char* what;
        double left, right;
        int32_t eye;
        bool within;
        int32_t limit;  // pixels out from the circle's centre (200, 100) or (100, 100)
    } cases[] = {
        {"frontal face, second eye", 120, 120, 1, false, 0},
        {"frontal face, first eye", 120, 120, 0, false, 0},
        {"head turned right: its far eye stops at the outline", 120, 70, 1, true, 20},
        {"head turned right: its near eye keeps the whole circle", 120, 70, 0, false, 0},
        {"head turned left: its far eye", 72, 120, 0, true, 22},
        {"far side's outline drawn onto the nose: the eye's outer corner", 120, 5, 1, true, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<KitPoint> P = facePoints(c.left, c.right);
        EyeCircle circle{};
        circle.cx = c.eye ? 200 : 100, circle.cy = 100, circle.radius = 40;
        EyeReach reach{};
        ASSERT_EQ(eyeReachFromPoints(P.data(), 62, 400, 400, c.eye, circle, &reach), c.within);
        if (!c.within) continue;
        EXPECT_EQ(reach.ux, c.eye ? 4096 : -4096);
        EXPECT_EQ(reach.uy, 0);
        EXPECT_NEAR(reach.limit, c.limit, 1);
        EXPECT_EQ(reach.fade, 20);  // half the radius
    }
    // Points that cannot place it: too few, or one outside the image.
    std::vector<KitPoint> P = facePoints(120, 70);
    EyeCircle circle{200, 100, 40, 0, 0, 0, 0};
    EyeReach reach{};
    EXPECT_FALSE(eyeReachFromPoints(P.data(), 61, 400, 400, 1, circle, &reach));
    P[50].x = 400;
    EXPECT_FALSE(eyeReachFromPoints(P.data(), 62, 400, 400, 1, circle, &reach));
}

TEST(EyeEnlargeVariants, EveryAllocationFailingInTurn) {
    const EyeResult e = eyeAt(47, 41, 10);
    for (uint32_t fmt : kEyeLayouts) {
        SCOPED_TRACE(testing::Message() << std::hex << fmt);
        vmrk_test::CountingAllocator alloc;
        OwnedImage img(fmt, 96, 80);
        img.paint(irisPainter);
        alloc.failAt(0);
        const int before = alloc.allocations();
        ASSERT_EQ(enlarge(alloc.get(), img, e, 200), 0);
        const int total = alloc.allocations() - before;
        ASSERT_GT(total, 0);
        for (int k = 1; k <= total; ++k) {
            img.paint(irisPainter);
            alloc.failAt(k);
            EXPECT_EQ(enlarge(alloc.get(), img, e, 200), -3) << k;
            EXPECT_EQ(alloc.outstanding(), 0) << k;
        }
        alloc.failAt(0);
        EXPECT_EQ(alloc.badFrees(), 0);
    }
}

}  // namespace

// Eye Enlarge alone at full strength on the bundle's half-profiles (every one in the Release
// build, a sample under a sanitizer), each face handed on with its labelled eyes: nothing past the
// face's labelled outline grown by a fifth (the lashes and the background beyond a turned head's
// far eye) changes by more than 10 levels.
TEST(EyeEnlargePhotos, NothingBesideATurnedHeadChanges) {
    namespace rm = retouchmetrics;
    std::vector<bundlerun::Row> rows = bundlerun::bundleRows();
    if (rows.empty()) VM_SKIP_WITHOUT_DATA("face bundle not beside the project");
    std::map<long, std::vector<rm::Point>> crops;
    ASSERT_NO_THROW(crops = rm::readCropLandmarks(bundlerun::kBundle + "/landmarks.tsv"));
    FaceRetouchSettings only{};
    only.eyeEnlargementLevel = 255;
    // Half-profiles the fault was seen on are always among them.
    const char* const seen[] = {"lon_neutral_right_3quarter_039_04", "lon_smiling_left_3quarter_001_07"};
    const size_t step = kVmSanitizedBuild ? 8 : 1;
    int judged = 0, clean = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const bundlerun::Row& row = rows[i];
        const bool always = std::find(std::begin(seen), std::end(seen), row.photo) != std::end(seen);
        if (row.view != "half" || (i % step != 0 && !always)) continue;
        SCOPED_TRACE(row.photo);
        rm::FaceTruth t;
        bundlerun::FeatureRun r;
        if (!bundlerun::runOnLabelledFace(row, crops, only, &t, &r)) continue;
        // An eye the analysis does not find is left as it is (the feature idle).
        ASSERT_TRUE(r.status == kKitOk || r.status == kKitFeatureIdle) << r.status;
        const rm::FaceZones z = rm::zonesOf(t, r.before.width, r.before.height);
        int most = 0;
        const int outside = bundlerun::changedPastGrownFace(r, z, &most);
        EXPECT_EQ(outside, 0) << "pixels changed past the face grown by a fifth, up to " << most;
        ++judged;
        clean += outside == 0;
    }
    std::printf("Eye Enlarge beside turned heads: %d of %d faces change nothing past the grown face\n", clean, judged);
    EXPECT_GE(judged, kVmSanitizedBuild ? 8 : 80);
}
