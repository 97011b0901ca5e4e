// The two level fits on a real face crop with neutral tables (the compiled-in records with every
// trained weight zero): normalise, fit the 96-pixel level, map back, normalise at 192 pixels,
// fit that level, map back. Zero tables are inert, so every point must end where the placed
// mean face put it, upright or turned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../tests/kit_test_support.h"
#include "fixture_crop.h"
#include "locator/level_fits.h"
#include "neutral_models.h"

using namespace vmrk;
using vmrk_test::CountingAllocator;
using vmrk_test::Grey;
using vmrk_test::readFixture;
using vmrk_test::transform;

namespace {

struct Result {
    std::vector<int32_t> placed, level1, level3, final, meanThroughFrame;
    int32_t roll = 0;
};

// Placement from the eyes, one level-1 pass and the level-3 fit with the neutral tables.
Result fitBothLevels(const Grey& g, CountingAllocator& alloc) {
    Result r;
    LocatorConfig config{12, 0, 4};
    LandmarkLocator* loc = nullptr;
    EXPECT_EQ(createLandmarkLocator(alloc.get(), &config, &loc), 0);
    if (!loc) return r;
    static const vmrk_test::NeutralModels neutral;
    neutral.install(loc);
    LocatorFaceInput input{};
    input.size = 60;
    input.eye1X = int32_t(std::lround(g.eyes[0]));
    input.eye1Y = int32_t(std::lround(g.eyes[1]));
    input.eye2X = int32_t(std::lround(g.eyes[2]));
    input.eye2Y = int32_t(std::lround(g.eyes[3]));
    EXPECT_EQ(loc->ops->addFace(loc, &input), 0);
    LocatorFace* face = loc->faces->head;
    EXPECT_EQ(placeInitialPose(face, loc->model96, loc->boxScale, loc->altPlacement), 0);
    placeShapeByPose(face->fitState);
    r.placed.assign(face->fitState->fittedPoints, face->fitState->fittedPoints + 124);
    r.roll = face->input.roll;

    ImageDescriptor image{};
    image.format = kFmtGrey;
    image.width = uint32_t(g.width);
    image.height = uint32_t(g.height);
    image.planes[0].stride = g.width;
    image.planes[0].data = const_cast<uint8_t*>(g.pixels.data());

    std::vector<uint8_t> patch96(96 * 96, 0);
    int32_t pts[124];
    PatchFrame frame{};
    EXPECT_EQ(normaliseFacePatch(face, &image, 96, patch96.data(), pts, &frame, loc->model96->patchMeanShape, 1), 0);
    EXPECT_EQ(fitLevel96(face, loc->model96, patch96.data(), pts, 0), 0);
    EXPECT_EQ(face->fitState->fitScore, 0);  // eyes without a mouth: the sparse path
    r.level1.assign(pts, pts + 124);
    mapShapeToImage(face->input.roll, pts, face->fitState->fittedPoints, &frame, 96);

    std::vector<uint8_t> patch192(192 * 192, 0);
    EXPECT_EQ(normaliseFacePatch(face, &image, 192, patch192.data(), pts, &frame, loc->model192->patchMeanShape, 3), 0);
    EXPECT_EQ(fitLevel192(face, loc->model192, patch192.data(), pts), 0);
    r.level3.assign(pts, pts + 124);
    mapShapeToImage(face->input.roll, pts, face->fitState->fittedPoints, &frame, 192);
    r.final.assign(face->fitState->fittedPoints, face->fitState->fittedPoints + 124);

    int32_t mean[124], through[124];
    for (int i = 0; i < 124; ++i) mean[i] = int32_t(nearestShift(loc->model192->patchMeanShape[i], 6));
    mapShapeToImage(face->input.roll, mean, through, &frame, 192);
    r.meanThroughFrame.assign(through, through + 124);
    loc->ops->release(loc);
    return r;
}

// The level's mean face in 1/1024 pixel of its patch.
std::vector<int32_t> levelMean(int32_t level) {
    static LevelModel96 m96;
    static LevelModel192 m192;
    fillLevelModel96(&m96);
    fillLevelModel192(&m192);
    const int32_t* mean = level == 1 ? m96.patchMeanShape : m192.patchMeanShape;
    std::vector<int32_t> out(124);
    for (int i = 0; i < 124; ++i) out[size_t(i)] = int32_t(nearestShift(mean[i], 6));
    return out;
}

int32_t worstDifference(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
    int32_t worst = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

}  // namespace

TEST(KitLocatorLevelFitsOnAFace, NeutralTablesSettleOnTheMeanFaceAtBothLevels) {
    // With zero tables every point settles on the level's mean face, whatever the patch holds
    // and however the face was turned; the pack's mean is a fixed point of the level-1 redrawing.
    Grey crop;
    ASSERT_TRUE(readFixture(&crop)) << "retouchkit/locator/tests/data/lisa_zoom30.pgm";
    const std::vector<int32_t> mean1 = levelMean(1), mean3 = levelMean(3);
    struct Case {
        double degrees;
        int32_t side;
    } cases[] = {{0, 512}, {100, 640}, {-30, 640}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "turned by " << c.degrees);
        CountingAllocator alloc;
        const Result r = fitBothLevels(transform(crop, 4, c.degrees, c.side), alloc);
        ASSERT_EQ(r.final.size(), 124u);
        EXPECT_LE(worstDifference(r.level1, mean1), 1);
        EXPECT_LE(worstDifference(r.level3, mean3), 1);
        // Mapped back, the points are that mean face placed through the level-3 frame.
        EXPECT_LE(worstDifference(r.final, r.meanThroughFrame), 1024);
        EXPECT_EQ(alloc.outstanding(), 0);
    }
}

// Largest distance in 1/1024 pixel between the corresponding points of two shapes.
double worstDistance(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
    double worst = 0;
    for (size_t k = 0; 2 * k + 1 < a.size() && 2 * k + 1 < b.size(); ++k)
        worst = std::max(worst, std::hypot(double(a[2 * k] - b[2 * k]), double(a[2 * k + 1] - b[2 * k + 1])));
    return worst;
}

// A shape of the canvas of side `from` turned by degrees (clockwise on screen) about its
// centre and moved onto the centre of the canvas of side `to`, as transform() turns the image.
std::vector<int32_t> turnedShape(const std::vector<int32_t>& p, double degrees, int32_t from, int32_t to) {
    const double r = degrees * M_PI / 180, c = std::cos(r), s = std::sin(r);
    const double cin = (from - 1) / 2.0 * 1024, cout = (to - 1) / 2.0 * 1024;
    std::vector<int32_t> out(p.size());
    for (size_t k = 0; 2 * k + 1 < p.size(); ++k) {
        const double dx = p[2 * k] - cin, dy = p[2 * k + 1] - cin;
        out[2 * k] = int32_t(std::lround(cout + c * dx - s * dy));
        out[2 * k + 1] = int32_t(std::lround(cout + s * dx + c * dy));
    }
    return out;
}

TEST(KitLocatorLevelFitsOnAFace, UprightFaceEndsOnThePlacedMeanFace) {
    // The crop is enlarged four times so that the 192 level reduces. The patch means are centred
    // where the normalisation turns the patch, so the points end on the placed face up to what
    // the integer frame leaves: the placed face is not exactly a similarity of the mean (the eye
    // placement scales x and y apart), and each level's scale is fitted from whole-pixel
    // offsets (about half a percent at the 96-pixel level, some 0.7 px at this face's size).
    Grey crop;
    ASSERT_TRUE(readFixture(&crop));
    CountingAllocator alloc;
    const Result r = fitBothLevels(transform(crop, 4, 0, 512), alloc);
    ASSERT_EQ(r.final.size(), 124u);
    const double worst = worstDistance(r.final, r.placed);
    EXPECT_LE(worst, 2 * 1024);
    RecordProperty("worstDeviationUnits", int(std::lround(worst)));
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(KitLocatorLevelFitsOnAFace, ATurnedFaceGivesTheUprightPointsTurned) {
    // Turned by a quarter turn and a leftover, by a small turn each way, and by a half turn:
    // the points are the upright face's points turned with the image. A mean centred off the
    // patch centre would carry the face off by 8 to 22 px here. What remains is the placement's
    // own: it lowers the face by 10 / 1024 of the eye-to-mouth distance along the image's y
    // whatever the roll (2.5 px apart after a half turn), scales along the image's axes, starts
    // from whole-pixel eyes, and each level's scale is fitted from whole-pixel offsets.
    Grey crop;
    ASSERT_TRUE(readFixture(&crop));
    CountingAllocator uprightAlloc;
    const Result upright = fitBothLevels(transform(crop, 4, 0, 512), uprightAlloc);
    ASSERT_EQ(upright.final.size(), 124u);
    for (double degrees : {100.0, 30.0, -30.0, -100.0, 180.0}) {
        SCOPED_TRACE(testing::Message() << "turned by " << degrees);
        CountingAllocator alloc;
        const Result r = fitBothLevels(transform(crop, 4, degrees, 640), alloc);
        ASSERT_EQ(r.final.size(), 124u);
        const double worst = worstDistance(r.final, turnedShape(upright.final, degrees, 512, 640));
        EXPECT_LE(worst, 3.5 * 1024);
        RecordProperty("worstDeviationUnits", int(std::lround(worst)));
        EXPECT_EQ(alloc.outstanding(), 0);
    }
}
