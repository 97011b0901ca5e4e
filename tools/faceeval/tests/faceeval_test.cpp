// Evaluator logic without the data bundle: box overlap, the one-to-one assignment of hits to
// faces, per-megapixel counting, and where a rotated, scaled paste puts the face and its box.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "faceeval_core.h"

using namespace faceeval;

namespace {

TEST(Overlap, KnownValues) {
    struct Case {
        Box a, b;
        double expected;
    };
    const Case cases[] = {
        {{0, 0, 10, 10}, {0, 0, 10, 10}, 1.0},         // same box
        {{0, 0, 10, 10}, {5, 0, 10, 10}, 50.0 / 150},  // half shifted
        {{0, 0, 10, 10}, {0, 0, 5, 5}, 0.25},          // contained
        {{0, 0, 10, 10}, {10, 0, 10, 10}, 0.0},        // touching edges share no area
        {{0, 0, 10, 10}, {30, 30, 4, 4}, 0.0},         // apart
        {{0, 0, 0, 10}, {0, 0, 10, 10}, 0.0},          // empty box
        {{2.5, 2.5, 5, 5}, {0, 0, 10, 10}, 0.25},      // fractional edges
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(iou(c.a, c.b), c.expected, 1e-12);
        EXPECT_NEAR(iou(c.b, c.a), c.expected, 1e-12);
    }
}

TEST(Assignment, OneToOneGreedy) {
    // One hit between two faces goes to the face it overlaps more; the other face is missed.
    {
        const std::vector<Box> truths{{0, 0, 10, 10}, {6, 0, 10, 10}};
        const std::vector<Box> hits{{1, 0, 10, 10}};
        const Assignment a = assignGreedy(truths, hits, 0.3);
        EXPECT_EQ(a.hitOfTruth, (std::vector<int>{0, -1}));
        EXPECT_EQ(a.matched, 1u);
        EXPECT_EQ(a.unmatchedHits(), 0u);
    }
    // Two hits on one face: one matches, the other counts as a false hit.
    {
        const std::vector<Box> truths{{0, 0, 10, 10}};
        const std::vector<Box> hits{{1, 0, 10, 10}, {0, 0, 10, 10}};
        const Assignment a = assignGreedy(truths, hits, 0.3);
        EXPECT_EQ(a.hitOfTruth[0], 1);  // the better overlap
        EXPECT_EQ(a.truthOfHit, (std::vector<int>{-1, 0}));
        EXPECT_EQ(a.unmatchedHits(), 1u);
    }
    // The best pair is taken first even when it is not the first face's best: hit 0 overlaps
    // face 1 best, so face 0 falls back to hit 1.
    {
        const std::vector<Box> truths{{0, 0, 10, 10}, {4, 0, 10, 10}};
        const std::vector<Box> hits{{4, 0, 10, 10}, {0, 0, 10, 8}};
        const Assignment a = assignGreedy(truths, hits, 0.3);
        EXPECT_EQ(a.hitOfTruth, (std::vector<int>{1, 0}));
        EXPECT_EQ(a.matched, 2u);
    }
    // Overlap below the bar matches nothing; equal overlaps go to the lower hit index.
    {
        const std::vector<Box> truths{{0, 0, 10, 10}};
        EXPECT_EQ(assignGreedy(truths, {{7, 0, 10, 10}}, 0.3).matched, 0u);  // 30 / 170
        const Assignment tie = assignGreedy(truths, {{2, 0, 10, 10}, {-2, 0, 10, 10}}, 0.3);
        EXPECT_EQ(tie.hitOfTruth[0], 0);
    }
    // No faces: every hit is false.
    EXPECT_EQ(assignGreedy({}, {{0, 0, 5, 5}, {9, 9, 5, 5}}, 0.3).unmatchedHits(), 2u);
}

// Unmatched hits on whole photos: beside or below the head counts as on the person, above
// the head or far to the side as elsewhere.
TEST(WholePhoto, OnPersonIsBesideOrBelowTheFace) {
    const Box face{100, 100, 50, 50};
    struct Case {
        const char* what;
        Box hit;
        bool onPerson;
    };
    const Case cases[] = {
        {"neck below the chin", {110, 150, 25, 25}, true},
        {"chest far below", {100, 400, 50, 50}, true},
        {"ear beside the head", {150, 110, 20, 20}, true},
        {"hair at the forehead", {100, 70, 50, 50}, true},
        {"above the head", {100, 10, 30, 30}, false},
        {"far left of the person", {0, 150, 30, 30}, false},
        {"far right of the person", {220, 150, 30, 30}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(onPerson(face, c.hit), c.onPerson) << c.what;
}

TEST(AreaCount, PerMegapixel) {
    AreaCount c;
    EXPECT_EQ(c.perMegapixel(), 0.0);  // nothing counted yet: no division by zero
    c.add(3, 1000, 500);
    c.add(1, 1000, 500);
    c.add(0, 0, 480);  // an empty image adds no area
    EXPECT_EQ(c.hits, 4u);
    EXPECT_EQ(c.images, 3u);
    EXPECT_DOUBLE_EQ(c.megapixels(), 1.0);
    EXPECT_DOUBLE_EQ(c.perMegapixel(), 4.0);
    // Large images do not overflow the pixel count.
    AreaCount big;
    for (int i = 0; i < 300; ++i) big.add(1, 65535, 65535);
    EXPECT_NEAR(big.megapixels(), 300 * 65535.0 * 65535.0 / 1e6, 1e-3);
}

// A flat crop with one dark 3 x 3 marker centred on crop pixel (mx, my), whose centre is
// (mx + 0.5, my + 0.5) in pixel-edge units.
std::vector<uint8_t> markedCrop(const CropGeometry& g, int mx, int my) {
    std::vector<uint8_t> crop(size_t(g.side) * size_t(g.side), 200);
    for (int y = my - 1; y <= my + 1; ++y)
        for (int x = mx - 1; x <= mx + 1; ++x) crop[size_t(y) * size_t(g.side) + size_t(x)] = 0;
    return crop;
}

// Centre of mass of the darkness in a scene (background 100, paste 200, marker 0).
void darkCentre(const std::vector<uint8_t>& scene, int w, double& x, double& y) {
    double sx = 0, sy = 0, n = 0;
    for (int j = 0; j < int(scene.size()) / w; ++j)
        for (int i = 0; i < w; ++i) {
            const double d = std::max(0, 100 - int(scene[size_t(j) * size_t(w) + size_t(i)]));
            sx += d * (i + 0.5);
            sy += d * (j + 0.5);
            n += d;
        }
    x = sx / n;
    y = sy / n;
}

TEST(ScenePaste, RotatedPasteLandsWhereItsBoxSays) {
    const CropGeometry g;
    // Marker 15.5 px left of and 20.5 px above the face square's centre (48, 48), about where
    // the image-left eye sits.
    const std::vector<uint8_t> crop = markedCrop(g, 32, 27);
    struct Case {
        double side, roll;
        double ex, ey;  // the marker's expected scene position, worked out by hand
    };
    const double c = 100;
    const Case cases[] = {
        {60, 0, c - 15.5, c - 20.5},
        {60, 90, c + 20.5, c - 15.5},   // clockwise: upper left goes to upper right
        {60, -90, c - 20.5, c + 15.5},  // counter-clockwise: upper left goes to lower left
        {60, 180, c + 15.5, c + 20.5},
        {120, 0, c - 31, c - 41},  // twice the size, twice the offset
        {60, 30, c - 15.5 * std::cos(M_PI / 6) + 20.5 * std::sin(M_PI / 6),
         c - 15.5 * std::sin(M_PI / 6) - 20.5 * std::cos(M_PI / 6)},
        {60, -45, c - 15.5 * std::cos(M_PI / 4) - 20.5 * std::sin(M_PI / 4),
         c + 15.5 * std::sin(M_PI / 4) - 20.5 * std::cos(M_PI / 4)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "side " << k.side << " roll " << k.roll);
        constexpr int w = 200, h = 200;
        std::vector<uint8_t> scene(size_t(w) * h, 100);
        const FacePaste p{c, c, k.side, k.roll};
        ASSERT_TRUE(fitsInside(g, p, w, h));
        pasteFace(scene.data(), w, h, crop.data(), g, p);
        double mx, my;
        darkCentre(scene, w, mx, my);
        EXPECT_NEAR(mx, k.ex, 0.6);
        EXPECT_NEAR(my, k.ey, 0.6);
        // The mapping that names the truth agrees with the pixels.
        double px, py;
        cropToScene(g, p, 32.5, 27.5, px, py);
        EXPECT_NEAR(px, k.ex, 0.6);
        EXPECT_NEAR(py, k.ey, 0.6);
        // The truth box is the upright square of the face's side about the face square's centre,
        // which stays put whatever the roll.
        const Box b = truthBox(p);
        double fx, fy;
        cropToScene(g, p, g.centreX(), g.centreY(), fx, fy);
        EXPECT_DOUBLE_EQ(b.w, k.side);
        EXPECT_DOUBLE_EQ(b.h, k.side);
        EXPECT_NEAR(b.x + b.w / 2, fx, 1e-9);
        EXPECT_NEAR(b.y + b.h / 2, fy, 1e-9);
    }
}

TEST(ScenePaste, SoftDiscEdge) {
    const CropGeometry g;
    const std::vector<uint8_t> crop(size_t(g.side) * size_t(g.side), 200);
    constexpr int w = 160, h = 160;
    std::vector<uint8_t> scene(size_t(w) * h, 100);
    const FacePaste p{80, 80, 60, 45};
    pasteFace(scene.data(), w, h, crop.data(), g, p);
    auto at = [&](double dx, double dy) { return int(scene[size_t(80 + dy) * w + size_t(80 + dx)]); };
    EXPECT_EQ(at(0, 0), 200);  // opaque inside the inner radius
    EXPECT_EQ(at(29, 0), 200);
    EXPECT_EQ(at(0, -43), 100);  // untouched beyond the outer radius
    EXPECT_EQ(at(-30, -30), 100);
    const int edge = at(35, 0);  // part way through the fade
    EXPECT_GT(edge, 100);
    EXPECT_LT(edge, 200);
    // A paste reaching past the image is clipped, not written outside.
    std::vector<uint8_t> small(size_t(40) * 40 + 16, 7);
    pasteFace(small.data(), 40, 40, crop.data(), g, FacePaste{0, 0, 60, 0});
    for (size_t i = size_t(40) * 40; i < small.size(); ++i) EXPECT_EQ(small[i], 7);
}

TEST(ScenePaste, PlacementKeepsDiscsApartAndInside) {
    const CropGeometry g;
    facetrain::Rng rng(3);
    std::vector<FacePaste> placed;
    for (int i = 0; i < 40; ++i) {
        FacePaste p;
        if (placeFace(g, 400, 300, 24 + 3 * i % 60, 30, placed, rng, p)) placed.push_back(p);
    }
    ASSERT_GE(placed.size(), 4u);
    for (size_t i = 0; i < placed.size(); ++i) {
        EXPECT_TRUE(fitsInside(g, placed[i], 400, 300));
        for (size_t j = 0; j < i; ++j)
            EXPECT_GT(std::hypot(placed[i].cx - placed[j].cx, placed[i].cy - placed[j].cy),
                      pasteRadius(g, placed[i]) + pasteRadius(g, placed[j]));
    }
    FacePaste p;
    EXPECT_FALSE(placeFace(g, 100, 100, 120, 0, {}, rng, p));  // larger than the image
}

}  // namespace
