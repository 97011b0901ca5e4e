// The whole process on real and drawn faces: with neutral tables every face fitted through all
// levels its size allows, the eye centres on the given eyes, the roll of a turned face; with the
// shipped tables a face given only by its box.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../tests/kit_test_support.h"
#include "fixture_crop.h"
#include "locator/locator_process.h"
#include "neutral_models.h"

using namespace vmrk;
using vmrk_test::CountingAllocator;
using vmrk_test::Grey;
using vmrk_test::readFixture;
using vmrk_test::transform;

namespace {

// A drawn face: a light oval on a dark ground, dark eyes, brows and mouth; eyes 135 px apart,
// large enough for every level.
Grey drawnFace() {
    Grey g;
    const double k = 1.5;
    auto inEllipse = [](double x, double y, double cx, double cy, double rx, double ry) {
        const double u = (x - cx) / rx, v = (y - cy) / ry;
        return u * u + v * v <= 1;
    };
    g.width = g.height = 720;
    g.pixels.assign(size_t(720 * 720), 40);
    for (int32_t y = 0; y < 720; ++y)
        for (int32_t x = 0; x < 720; ++x) {
            const double X = x / k, Y = y / k;
            uint8_t v = 40;
            if (inEllipse(X, Y, 240, 250, 130, 170)) v = 190;
            if (inEllipse(X, Y, 195, 215, 22, 10) || inEllipse(X, Y, 285, 215, 22, 10)) v = 50;
            if (inEllipse(X, Y, 195, 185, 28, 5) || inEllipse(X, Y, 285, 185, 28, 5)) v = 90;
            if (inEllipse(X, Y, 240, 330, 38, 11)) v = 110;
            g.pixels[size_t(y * 720 + x)] = v;
        }
    g.eyes[0] = 195 * k, g.eyes[1] = 215 * k, g.eyes[2] = 285 * k, g.eyes[3] = 215 * k;
    return g;
}

ImageDescriptor viewOf(Grey& g) {
    ImageDescriptor image{};
    image.format = kFmtGrey;
    image.width = uint32_t(g.width);
    image.height = uint32_t(g.height);
    image.planes[0].stride = g.width;
    image.planes[0].data = g.pixels.data();
    return image;
}

struct Counted {
    int32_t coarse = 0, refine = 0;
};
int32_t countCoarse(const ImageDescriptor* image, LocatorFace* face, const LevelModel96* model, int32_t pass,
                    void* ctx) {
    ++static_cast<Counted*>(ctx)->coarse;
    return coarsePass(image, face, model, pass);
}
int32_t countRefine(const ImageDescriptor* image, LocatorFace* face, const LandmarkLocator* loc, int32_t level,
                    void* ctx) {
    ++static_cast<Counted*>(ctx)->refine;
    return refineOnPatch(image, face, loc->model96, loc->model128, loc->model192, loc->model320, level, 0);
}

struct Fit {
    int32_t status = -100, pointsStatus = -100, count = 0, fitStatus = -1, roll = 0;
    std::vector<int32_t> points;
    Counted calls;
};

Fit fitOne(Grey& g, CountingAllocator& alloc, bool eyes, int32_t boxX = 0, int32_t boxY = 0,
           int32_t boxSide = 0, const vmrk_test::NeutralModels* neutral = nullptr) {
    Fit fit;
    LocatorConfig config{12, 0, 0};
    LandmarkLocator* loc = nullptr;
    EXPECT_EQ(createLandmarkLocator(alloc.get(), &config, &loc), 0);
    if (!loc) return fit;
    if (neutral) neutral->install(loc);
    LocatorFaceInput in{};
    in.size = 60;
    if (eyes) {
        in.eye1X = int32_t(std::lround(g.eyes[0]));
        in.eye1Y = int32_t(std::lround(g.eyes[1]));
        in.eye2X = int32_t(std::lround(g.eyes[2]));
        in.eye2Y = int32_t(std::lround(g.eyes[3]));
    } else {
        in.boxX = boxX, in.boxY = boxY, in.boxWidth = in.boxHeight = boxSide;
    }
    EXPECT_EQ(loc->ops->addFace(loc, &in), 0);
    const ImageDescriptor image = viewOf(g);
    LocatorLevelRunners runners{countCoarse, countRefine, &fit.calls};
    fit.status = processLandmarksWith(loc, &image, &runners);
    const int32_t* pts = nullptr;
    fit.pointsStatus = loc->ops->facePoints(loc, 0, &pts, &fit.count);
    if (pts) fit.points.assign(pts, pts + 124);
    fit.fitStatus = loc->faces->head->fitStatus;
    int32_t yaw = 0, pitch = 0;
    loc->ops->facePose(loc, 0, &fit.roll, &yaw, &pitch);
    // Frontal upright faces: the pose estimate reads them as facing the camera, to within the
    // few degrees the trained coefficients are off on the training faces.
    EXPECT_LE(std::abs(yaw), 5);
    EXPECT_LE(std::abs(pitch), 5);
    loc->ops->release(loc);
    return fit;
}

double eyeCentre(const std::vector<int32_t>& p, int32_t first, int32_t axis) {
    double s = 0;
    for (int32_t k = first; k < first + 6; ++k) s += p[size_t(2 * k + axis)];
    return s / 6;
}

}  // namespace

TEST(LocatorProcessOnFaces, NeutralTablesPutTheMeanFaceOnTheGivenEyes) {
    Grey crop;
    ASSERT_TRUE(readFixture(&crop)) << "retouchkit/locator/tests/data/lisa_zoom30.pgm";
    struct Case {
        const char* name;
        Grey image;
        int32_t roll;
    } cases[] = {
        {"drawn face", drawnFace(), 0},
        {"crop enlarged four times", transform(crop, 4, 0, 512), 0},
        {"crop turned by 30 degrees", transform(crop, 4, 30, 640), 30},
        {"crop turned by -30 degrees", transform(crop, 4, -30, 640), -30},
    };
    const vmrk_test::NeutralModels neutral;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        CountingAllocator alloc;
        const Fit fit = fitOne(c.image, alloc, true, 0, 0, 0, &neutral);
        EXPECT_EQ(fit.status, 0);
        EXPECT_EQ(fit.fitStatus, kFitDone);
        EXPECT_EQ(fit.pointsStatus, 0);
        EXPECT_EQ(fit.count, 62);
        EXPECT_EQ(fit.calls.coarse, 2);
        ASSERT_EQ(fit.points.size(), 124u);
        EXPECT_NEAR(fit.roll, c.roll, 1);
        EXPECT_EQ(alloc.outstanding(), 0);
        // Turned faces too: the patch means are centred where each level turns its patch, so
        // the leftover turn does not carry the face off the eyes level by level.
        const double d = std::hypot(c.image.eyes[2] - c.image.eyes[0], c.image.eyes[3] - c.image.eyes[1]);
        const double off1 =
            std::hypot(eyeCentre(fit.points, 12, 0) - c.image.eyes[0], eyeCentre(fit.points, 12, 1) - c.image.eyes[1]);
        const double off2 =
            std::hypot(eyeCentre(fit.points, 18, 0) - c.image.eyes[2], eyeCentre(fit.points, 18, 1) - c.image.eyes[3]);
        EXPECT_LE(off1, 0.1 * d);
        EXPECT_LE(off2, 0.1 * d);
        RecordProperty("worstEyeOffsetPermille", int(std::lround(1000 * std::max(off1, off2) / d)));
    }
}

TEST(LocatorProcessOnFaces, AFaceWithABoxOnlyGetsThreePassesAndPoints) {
    Grey crop;
    ASSERT_TRUE(readFixture(&crop));
    Grey big = transform(crop, 4, 0, 512);
    CountingAllocator alloc;
    const double d = big.eyes[2] - big.eyes[0];
    const int32_t side = int32_t(2.2 * d);
    const int32_t bx = int32_t((big.eyes[0] + big.eyes[2]) / 2 - side / 2), by = int32_t(big.eyes[1] - 0.35 * side);
    const Fit fit = fitOne(big, alloc, false, bx, by, side);
    EXPECT_EQ(fit.status, 0);
    EXPECT_GE(fit.calls.coarse, 3);
    EXPECT_LE(fit.calls.coarse, 4);  // a fourth pass only after a re-placement from the fitted eyes
    EXPECT_EQ(fit.count, 62);
    ASSERT_EQ(fit.points.size(), 124u);
    int32_t inside = 0;
    for (int32_t k = 0; k < 62; ++k)
        inside += fit.points[size_t(2 * k)] >= bx - side / 4 && fit.points[size_t(2 * k)] <= bx + side + side / 4 &&
                  fit.points[size_t(2 * k + 1)] >= by - side / 4 && fit.points[size_t(2 * k + 1)] <= by + side + side / 2;
    EXPECT_EQ(inside, 62);
    RecordProperty("coarsePasses", fit.calls.coarse);
    EXPECT_EQ(alloc.outstanding(), 0);
}
