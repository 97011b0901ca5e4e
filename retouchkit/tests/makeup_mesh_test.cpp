// Eye mesh geometry and mesh template drawing: frames, sevenths, the spline resampling, the
// direction of a line, boxes, mixing tables, the triangle mapping and the drawing rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "kit_test_support.h"
#include "retouchkit/eye_makeup.h"
#include "retouchkit/eye_mesh.h"
#include "retouchkit/images.h"

using namespace vmrk;
using vmrk_test::CountingAllocator;

namespace {

// A grey image owning its bytes.
struct Grey {
    // d.planes[0].data points into this vector, so a copied Grey would still describe the first
    // one's pixels. Pass it by reference, and never resize px.
    std::vector<uint8_t> px;
    ImageDescriptor d{};
    Grey(int w, int h, uint8_t v = 0) : px(size_t(w) * h, v) {
        d.format = kFmtGrey, d.width = uint32_t(w), d.height = uint32_t(h);
        d.planes[0].stride = w;
        d.planes[0].data = px.data();
    }
    // Rows are packed with no padding, so the width serves as the stride here. Nothing checks x or
    // y.
    uint8_t& at(int x, int y) { return px[size_t(y) * d.width + x]; }
};

}  // namespace

TEST(MakeupMesh, LevelLeftFrameSitsAboveAndBeyondTheOuterCorner) {
    // The frame is written into the same table as the eye points, at numbers up to 178, so the
    // table must reach well past the four corners set here.
    std::vector<KitPoint> p(250, KitPoint{0, 0});
    p[12] = {400, 300}, p[15] = {300, 300};  // D = 100
    p[18] = {500, 300}, p[21] = {600, 300};
    // The return value is a bit mask, one bit per eye framed, and both must be set.
    EXPECT_EQ(buildEyeFrames(p.data()), kLeftEyeFramed | kRightEyeFramed);
    // Top edge at y12 - 0.58 D, from 0.23 D beyond the outer corner to the inner corner.
    EXPECT_EQ(p[112].x, 300 - 23);
    EXPECT_EQ(p[112].y, 300 - 58);
    EXPECT_EQ(p[119].x, 400);
    EXPECT_EQ(p[119].y, 242);
    EXPECT_EQ(p[120].x, 277);
    EXPECT_EQ(p[120].y, 300);
    // The bottom edge lies 0.35 D below the corners: 300 + 35 = 335.
    EXPECT_EQ(p[121].y, 335);
    EXPECT_EQ(p[128].x, 400);
    EXPECT_EQ(p[128].y, 335);
    // The points between the two ends must keep the height of the edge and run strictly left to
    // right, otherwise mesh triangles would fold over.
    for (int k = 113; k <= 118; ++k) {
        EXPECT_EQ(p[k].y, 242);
        EXPECT_GT(p[k].x, p[k - 1].x);
    }
    // The right frame mirrors it about x = 450.
    EXPECT_EQ(p[169].x, 623);
    EXPECT_EQ(p[169].y, 242);
    EXPECT_EQ(p[162].x, 500);
    EXPECT_EQ(p[170].x, 623);
    EXPECT_EQ(p[178].y, 335);
    // Mirroring reverses the numbering, so 112 pairs with 169 and 119 with 162. Two x values
    // mirrored about 450 add up to 900, as 277 + 623 do.
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(p[112 + k].x + p[169 - k].x, 900) << k;
    }
}

TEST(MakeupMesh, SeventhsWeights) {
    // The weights are sevenths in Q16, built as k times the truncated 65536 / 7 = 9362. Rounding
    // 4/7 by itself would give 37449, so the table must not be recomputed that way.
    EXPECT_EQ(kSeventhWeights[3], 37448);  // k = 4
    for (int k = 1; k <= 6; ++k) {
        EXPECT_EQ(kSeventhWeights[k - 1], 9362 * k);
    }
}

TEST(MakeupMesh, TemplateFramesSpanTheTemplate) {
    CountingAllocator alloc;
    MeshTemplate m{};
    std::vector<KitPoint> pts(250);
    // The record holds its points as a bare int32_t array, read as x, y pairs. Here the vector
    // owns them, so this record must not go to releaseMeshTemplate.
    m.points = reinterpret_cast<int32_t*>(pts.data());
    // Only the size is set and there are no pixels: the frames are worked out from width and
    // height alone.
    m.image.width = 415, m.image.height = 310;
    leftTemplateFrame(&m);
    rightTemplateFrame(&m);
    // Frame points are pixel positions, so the far edge is width - 1 = 414 and the lowest row is
    // 309, never 415 or 310.
    EXPECT_EQ(pts[119].x, 414);
    EXPECT_EQ(pts[120].y, 155);
    EXPECT_EQ(pts[120].x, 0);
    EXPECT_EQ(pts[170].x, 414);
    EXPECT_EQ(pts[128].y, 309);
    // Point 116 is four sevenths along the top row 112 to 119: 414 * 4 / 7 = 236.57, which must
    // round to 237 and not be cut to 236.
    EXPECT_EQ(pts[116].x, int32_t(std::lround(414.0 * 4 / 7)));
}

TEST(MakeupMesh, SplineOfCollinearEvenPointsStaysOnTheSegmentInsideItsEnds) {
    CountingAllocator alloc;
    const KitPoint control[4] = {{100, 50}, {200, 50}, {300, 50}, {400, 50}};
    for (int n : {3, 6}) {
        std::vector<KitPoint> out{size_t(n), KitPoint{0, 0}};
        ASSERT_EQ(splineResample(alloc.get(), control, out.data(), n), kKitOk);
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(out[i].y, 50);
            // The output holds only inner points: n points split the curve into n + 1 parts, and
            // the two end controls are not repeated.
            EXPECT_GT(out[i].x, 100);
            EXPECT_LT(out[i].x, 400);
            if (i > 0) {
                EXPECT_GT(out[i].x, out[i - 1].x);
            }
            // On the middle chord the curve is the straight line itself: arc position = x.
            const double pos = 100 + 300.0 * (i + 1) / (n + 1);
            // For n = 3 the positions are 175, 250 and 325, so only 250 is checked. For n = 6 they
            // include 228.6 and 271.4. The outer chords are left out, as even spacing in x is not
            // promised there.
            if (pos >= 200 && pos < 300) {
                EXPECT_NEAR(out[i].x, pos, 1.0) << n << " " << i;
            }
        }
        // Symmetric about the middle.
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(out[i].x - 100, 400 - out[n - 1 - i].x, 1) << n << " " << i;
        }
    }
    EXPECT_EQ(alloc.outstanding(), 0);
    // A refused allocation has to come back as a status, not as a crash or a half-filled result.
    alloc.failAt(1);
    KitPoint out[6];
    EXPECT_EQ(splineResample(alloc.get(), control, out, 6), kKitNoMemory);
}

TEST(MakeupMesh, SplineOfCoincidentPointsGivesThatPoint) {
    CountingAllocator alloc;
    // Every chord has length zero, so there is no arc length to divide by. The result must still
    // be the point itself.
    const KitPoint control[4] = {{7, 9}, {7, 9}, {7, 9}, {7, 9}};
    KitPoint out[6];
    ASSERT_EQ(splineResample(alloc.get(), control, out, 6), kKitOk);
    for (const KitPoint& q : out) {
        EXPECT_EQ(q.x, 7);
        EXPECT_EQ(q.y, 9);
    }
}

TEST(MakeupMesh, PointDirection) {
    // Angles are whole degrees from a to b, positive where y grows, with straight left given as
    // 180 and not -180. The last case is atan(9 / 100) = 5.14, which gives 5.
    const struct {
        KitPoint a, b;
        int32_t degrees;
    } cases[] = {
        {{0, 0}, {10, 0}, 0},       {{0, 0}, {10, 10}, 45},    {{0, 0}, {0, 10}, 90},
        {{10, 0}, {0, 0}, 180},     {{0, 0}, {-10, -10}, -135}, {{0, 0}, {0, -10}, -90},
        {{0, 0}, {10, -10}, -45},   {{0, 0}, {100, 9}, 5},
    };
    for (const auto& c : cases) {
        int32_t d = 999;
        EXPECT_EQ(pointDirectionDegrees(&c.a, &c.b, &d), kKitOk);
        EXPECT_EQ(d, c.degrees) << c.b.x << "," << c.b.y;
    }
    const KitPoint p{5, 5};
    int32_t d = 999;
    // Two equal points have no direction. The call reports that and leaves the output alone, which
    // the 999 put there beforehand shows.
    EXPECT_EQ(pointDirectionDegrees(&p, &p, &d), kKitBadArgument);
    EXPECT_EQ(d, 999);
}

TEST(MakeupMesh, BoundingBoxIsClippedToTheImage) {
    std::vector<KitPoint> p(250);
    // The list holds point numbers, so the box covers only the points named in it and the rest of
    // the table is ignored.
    const uint8_t list[3] = {1, 2, 3};
    p[1] = {-20, 10}, p[2] = {130, 50}, p[3] = {40, -5};
    KitRect r;
    // Unclipped, the points span x -20 to 130 and y -5 to 50. Clipped to 0..99 and 0..39 with both
    // ends counted, that makes 100 by 40.
    pointsBoundingBox(100, 40, list, 3, p.data(), &r);
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.y, 0);
    EXPECT_EQ(r.width, 100);  // ends at width - 1
    EXPECT_EQ(r.height, 40);
}

TEST(MakeupMesh, ColourMixTableEnds) {
    uint8_t t[256];
    // The first argument is a Q12 share of the colour: 0 leaves each grey as it is and 4096
    // replaces it. The table is indexed by the old grey.
    colourMixTable(0, t, 200);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], i);
    colourMixTable(4096, t, 200);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], 200);
    colourMixTable(2048, t, 100);
    EXPECT_EQ(t[0], 50);
    // Half of 255 plus half of 100 is 177.5, so the fraction is dropped.
    EXPECT_EQ(t[255], 177);
}

TEST(MakeupMesh, MappingThroughTriangles) {
    // The mapping takes the place of p within A, B, C to the same place within a, b, c. For (30,
    // 50) that is 20 / 40 of 100 and 40 / 80 of 200, giving (50, 100).
    const KitPoint A{10, 10}, B{50, 10}, C{10, 90};
    const KitPoint a{0, 0}, b{100, 0}, c{0, 200};
    const struct {
        KitPoint p;
        int32_t x, y;  // Q16
    } cases[] = {{{10, 10}, 0, 0}, {{50, 10}, 100 << 16, 0}, {{10, 90}, 0, 200 << 16}, {{30, 50}, 50 << 16, 100 << 16}};
    for (const auto& k : cases) {
        int32_t x, y;
        mapThroughTriangle(&A, &B, &C, &a, &b, &c, &k.p, &x, &y);
        EXPECT_EQ(x, k.x);
        EXPECT_EQ(y, k.y);
    }
    // Degenerate triangles: all corners equal; two equal (C takes B's place); a vertical and a
    // horizontal edge, whose other coordinate takes the fraction of the one that changes.
    int32_t x, y;
    const KitPoint P{3, 3};
    mapThroughTriangle(&P, &P, &P, &a, &b, &c, &P, &x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    const KitPoint V0{10, 10}, V1{10, 30}, mid{10, 20};
    // With A and B equal only the edge from a to c counts: mid is half way down it, so y is 100,
    // and the x of 100 in b must not leak in.
    mapThroughTriangle(&V0, &V0, &V1, &a, &b, &c, &mid, &x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 100 << 16);
    const KitPoint a2{0, 0}, b2{40, 80};
    mapThroughTriangle(&V0, &V1, &V1, &a2, &b2, &b2, &mid, &x, &y);
    EXPECT_EQ(x, 20 << 16);
    EXPECT_EQ(y, 40 << 16);
    const KitPoint H0{10, 10}, H1{30, 10}, hmid{15, 10};
    // 15 is a quarter of the way from 10 to 30, so both coordinates go a quarter of the way to
    // (40, 80).
    mapThroughTriangle(&H0, &H1, &H1, &a2, &b2, &b2, &hmid, &x, &y);
    EXPECT_EQ(x, 10 << 16);
    EXPECT_EQ(y, 20 << 16);
}

namespace {

// A mesh of two triangles sharing the diagonal of a square, mapped onto a template of the same
// size (so the template is drawn one to one).
struct SquareMesh {
    std::vector<KitPoint> tpts = std::vector<KitPoint>(250), ipts = std::vector<KitPoint>(250);
    uint8_t list[4] = {1, 2, 3, 4};
    // Triangles hold positions in the index list, not point numbers: position 0 means point 1
    // here.
    int32_t tris[6] = {0, 1, 2, 0, 2, 3};
    // The side is one pixel longer than the square so that a corner at coordinate side still falls
    // on a template pixel.
    Grey tmpl;
    MeshTemplate m{};
    // The record m points into this object's own vectors and arrays, so a SquareMesh must stay
    // where it was built: a copy would keep using the first one's data.
    SquareMesh(int side, uint8_t value) : tmpl(side + 1, side + 1, value) {
        const KitPoint corners[4] = {{0, 0}, {side, 0}, {side, side}, {0, side}};
        for (int i = 0; i < 4; ++i) tpts[1 + i] = corners[i], ipts[1 + i] = {corners[i].x + 5, corners[i].y + 5};
        m.image = tmpl.d;
        m.points = reinterpret_cast<int32_t*>(tpts.data());
        m.indexList = list;
        m.indexCount = 4;
        m.triangles = tris;
        m.triangleCount = 2;
    }
};

}  // namespace

TEST(MakeupMesh, APixelOnASharedEdgeIsDrawnOnce) {
    CountingAllocator alloc;
    SquareMesh mesh(20, 255);
    Grey canvas(40, 40, 0);
    // Level 128 pulls half way: a second pass over a pixel would go three quarters of the way.
    ASSERT_EQ(renderMeshTemplate(alloc.get(), &canvas.d, &mesh.m, mesh.ipts.data(), 200, 128), kKitOk);
    int drawn = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            const int v = canvas.at(x, y);
            if (v == 0) continue;
            ++drawn;
            // The 127 is 255 * 128 >> 8, the template value scaled by the level. A pixel drawn
            // twice would read 99 + (101 * 127 >> 8) = 149.
            EXPECT_EQ(v, 99) << x << "," << y;  // 0 + (200 * 127) >> 8
        }
    // Undrawn pixels are skipped above, so without this count an empty canvas would pass.
    EXPECT_GT(drawn, 19 * 19);
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(MakeupMesh, FullLevelOnAZeroedCanvasWritesTheTemplate) {
    CountingAllocator alloc;
    SquareMesh mesh(30, 0);
    for (int y = 0; y <= 30; ++y)
        for (int x = 0; x <= 30; ++x) mesh.tmpl.at(x, y) = uint8_t((x * 7 + y * 3) % 256);
    // The canvas must start at zero, since drawing pulls the old value towards the colour. The
    // template changes by 7 per column and 3 per row, so a shift of one pixel shows.
    Grey canvas(50, 50, 0);
    ASSERT_EQ(renderMeshTemplate(alloc.get(), &canvas.d, &mesh.m, mesh.ipts.data(), 255, 256), kKitOk);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) {
            const int g = mesh.tmpl.at(x, y);
            EXPECT_EQ(canvas.at(x + 5, y + 5), (255 * g) >> 8) << x << "," << y;
        }
    EXPECT_EQ(canvas.at(2, 2), 0);
}

TEST(MakeupMesh, DrawingStatuses) {
    CountingAllocator alloc;
    SquareMesh mesh(10, 255);
    Grey canvas(20, 20, 0);
    // The copy shares the canvas bytes and differs only in format, so the format alone causes the
    // refusal.
    ImageDescriptor rgb = canvas.d;
    rgb.format = kFmtRgb24;
    EXPECT_EQ(renderMeshTemplate(alloc.get(), &rgb, &mesh.m, mesh.ipts.data(), 0, 256), kKitUnsupported);
    alloc.failAt(1);
    EXPECT_EQ(renderMeshTemplate(alloc.get(), &canvas.d, &mesh.m, mesh.ipts.data(), 255, 256), kKitNoMemory);
    alloc.failAt(0);
    // A failed call must not have drawn anything, and the clipping check below also relies on a
    // canvas still at zero.
    for (uint8_t v : canvas.px) ASSERT_EQ(v, 0);
    MeshTemplate empty{};
    EXPECT_EQ(renderMeshTemplate(alloc.get(), &canvas.d, &empty, mesh.ipts.data(), 255, 256), kKitNothingDone);
    // The checked form also takes a null template or an empty image and reports that nothing was
    // done.
    EXPECT_EQ(renderMeshTemplateChecked(alloc.get(), &canvas.d, nullptr, mesh.ipts.data(), 255, 256), kKitNothingDone);
    ImageDescriptor none{};
    EXPECT_EQ(renderMeshTemplateChecked(alloc.get(), &none, &mesh.m, mesh.ipts.data(), 255, 256), kKitNothingDone);
    // A mesh reaching past the image is clipped to it.
    for (KitPoint& q : mesh.ipts) q.x -= 8, q.y -= 8;
    EXPECT_EQ(renderMeshTemplate(alloc.get(), &canvas.d, &mesh.m, mesh.ipts.data(), 255, 256), kKitOk);
    EXPECT_EQ(canvas.at(0, 0), 254);
    EXPECT_EQ(canvas.at(8, 8), 0);
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(MakeupMesh, DarkLevel) {
    CountingAllocator alloc;
    Grey g(10, 10, 100);
    g.at(3, 3) = 20;  // exactly 1 percent
    const KitRect r{0, 0, 10, 10};
    int32_t level = -1;
    EXPECT_EQ(darkLevel(alloc.get(), &g.d, &r, 1, &level), kKitOk);
    // The level is one past the darkest grey needed to reach the share: one pixel of 100 at 20
    // gives 21, and all of them give 101.
    EXPECT_EQ(level, 21);
    EXPECT_EQ(darkLevel(alloc.get(), &g.d, &r, 0, &level), kKitOk);
    EXPECT_EQ(level, 0);
    EXPECT_EQ(darkLevel(alloc.get(), &g.d, &r, 100, &level), kKitOk);
    EXPECT_EQ(level, 101);
    // 5 + 6 = 11 passes the width of 10. The rectangle is refused, not clipped as the bounding box
    // is.
    const KitRect outside{5, 5, 6, 5};
    EXPECT_EQ(darkLevel(alloc.get(), &g.d, &outside, 1, &level), kKitBadArgument);
    alloc.failAt(1);
    EXPECT_EQ(darkLevel(alloc.get(), &g.d, &r, 1, &level), kKitNoMemory);
    alloc.failAt(0);
    ImageDescriptor rgb = g.d;
    rgb.format = kFmtRgb24;
    EXPECT_EQ(darkLevel(alloc.get(), &rgb, &r, 1, &level), kKitUnsupported);
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(MakeupMesh, MirrorGreyImage) {
    Grey g(5, 2);
    for (int i = 0; i < 10; ++i) g.px[size_t(i)] = uint8_t(i);
    EXPECT_EQ(mirrorGreyImage(&g.d), kKitOk);
    // Each row is reversed in place and, the width being odd, the middle values 2 and 7 stay put.
    const uint8_t want[10] = {4, 3, 2, 1, 0, 9, 8, 7, 6, 5};
    EXPECT_EQ(std::memcmp(g.px.data(), want, 10), 0);
    ImageDescriptor other = g.d;
    other.format = kFmtPlanar420;
    EXPECT_EQ(mirrorGreyImage(&other), kKitUnsupported);
}

TEST(MakeupMesh, MeshListsAndRecords) {
    CountingAllocator alloc;
    uint8_t* list = nullptr;
    uint8_t length = 0;
    ASSERT_EQ(leftMeshIndexList(alloc.get(), &list, &length), kKitOk);
    EXPECT_EQ(length, 31);
    // The block is one byte larger than the 31 entries reported. The caller owns it and gives it
    // back through kitFree.
    EXPECT_EQ(alloc.sizes().back(), 32u);
    EXPECT_EQ(list[9], 15);
    EXPECT_EQ(list[16], 12);
    kitFree(alloc.get(), list);
    int32_t* tris = nullptr;
    uint8_t count = 0;
    ASSERT_EQ(rightMeshTriangles(alloc.get(), &tris, &count), kKitOk);
    EXPECT_EQ(count, 42);
    // (162, 18, 150) as positions 0, 9, 10; the last (21, 170, 178) as 16, 8, 30.
    EXPECT_EQ(std::vector<int32_t>(tris, tris + 3), (std::vector<int32_t>{0, 9, 10}));
    // 42 triangles of three positions make 126 numbers, so the last triangle starts at 123.
    EXPECT_EQ(std::vector<int32_t>(tris + 123, tris + 126), (std::vector<int32_t>{16, 8, 30}));
    kitFree(alloc.get(), tris);
    ASSERT_EQ(leftShadowTriangles(alloc.get(), &tris, &count), kKitOk);
    EXPECT_EQ(count, 25);
    kitFree(alloc.get(), tris);
    alloc.failAt(1);
    EXPECT_EQ(rightMeshIndexList(alloc.get(), &list, &length), kKitNoMemory);
    // The variable still held the address freed above, so a failing call has to clear it or the
    // caller could free it twice.
    EXPECT_EQ(list, nullptr);
    alloc.failAt(0);

    // Records: the mirrored right template and its points; every allocation refused in turn.
    RetouchCore core{};
    // The allocator is the only part of the core filled in, so these prepare calls must manage
    // without the rest.
    core.allocator = alloc.get();
    MeshTemplate left{}, right{};
    ASSERT_EQ(prepareMascaraLeft(&core, &left, 0), kKitOk);
    ASSERT_EQ(prepareMascaraRight(&core, &right, 0), kKitOk);
    EXPECT_EQ(left.image.width, 415u);
    EXPECT_EQ(right.indexCount, 31);
    // Every seventh row is compared across its full width: column x on the left matches 414 - x on
    // the right. The index assumes rows packed at 415 bytes.
    for (uint32_t y = 0; y < left.image.height; y += 7)
        for (uint32_t x = 0; x < left.image.width; ++x)
            ASSERT_EQ(left.image.planes[0].data[y * 415 + x], right.image.planes[0].data[y * 415 + 414 - x]);
    EXPECT_EQ(meshPoints(&right)[21].x, 343);
    releaseMeshTemplate(alloc.get(), &left);
    releaseMeshTemplate(alloc.get(), &right);
    EXPECT_EQ(alloc.outstanding(), 0);
    vmrk_test::driveAllocationFailures(
        alloc, [&] { return prepareEyeshadowRight(&core, &right, 4); },
        [&] { releaseMeshTemplate(alloc.get(), &right); });
    // Once released, the record must not keep the address of its freed points.
    EXPECT_EQ(right.points, nullptr);
    vmrk_test::driveAllocationFailures(
        alloc, [&] { return prepareEyelinerLeft(&core, &left, 9); }, [&] { releaseMeshTemplate(alloc.get(), &left); });
}
