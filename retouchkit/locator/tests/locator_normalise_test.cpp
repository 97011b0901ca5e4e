// Face normalisation into the level patches and the way back into the image.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "../../tests/kit_test_support.h"
#include "locator/locator_math.h"

using namespace vmrk;
using vmrk_test::CountingAllocator;

namespace {

struct GreyImage {
    GreyImage(int32_t w, int32_t h, uint8_t fill) : pixels(size_t(w) * size_t(h), fill) {
        desc.format = kFmtGrey;
        desc.width = uint32_t(w);
        desc.height = uint32_t(h);
        desc.planes[0].stride = w;
        desc.planes[0].data = pixels.data();
    }
    std::vector<uint8_t> pixels;
    ImageDescriptor desc{};
};

struct Face {
    explicit Face(RetouchAllocator* a) {
        face.allocator = a;
        face.fitState = &state;
        face.input.size = 60;
    }
    // All 62 landmarks inside the box (x0, y0)-(x0 + w - 1, y0 + h - 1) in whole pixels, with
    // its corners taken.
    void box(int32_t x0, int32_t y0, int32_t w, int32_t h) {
        for (int i = 0; i < 62; ++i) {
            state.fittedPoints[2 * i] = (x0 + (i * 7) % w) * 1024;
            state.fittedPoints[2 * i + 1] = (y0 + (i * 5) % h) * 1024;
        }
        state.fittedPoints[0] = x0 * 1024, state.fittedPoints[1] = y0 * 1024;
        state.fittedPoints[2] = (x0 + w - 1) * 1024, state.fittedPoints[3] = (y0 + h - 1) * 1024;
    }
    FaceFitState state{};
    LocatorFace face{};
};

// The neutral mean face placed from two eyes eyeDistance apart around (cx, cy), turned by roll.
struct PlacedFace {
    PlacedFace(RetouchAllocator* a, double cx, double cy, double eyeDistance, int32_t roll) {
        static LevelModel96 model;
        fillLevelModel96(&model);
        face.allocator = a;
        face.input.size = 60;
        const double r = roll * M_PI / 180, h = eyeDistance / 2;
        face.input.eye1X = int32_t(std::lround(cx - h * std::cos(r)));
        face.input.eye1Y = int32_t(std::lround(cy - h * std::sin(r)));
        face.input.eye2X = int32_t(std::lround(cx + h * std::cos(r)));
        face.input.eye2Y = int32_t(std::lround(cy + h * std::sin(r)));
        status = placeInitialPose(&face, &model, 220, 0);
        if (face.fitState) placeShapeByPose(face.fitState);
        face.input.roll = roll;
    }
    ~PlacedFace() { kitFree(face.allocator, face.fitState); }
    LocatorFace face{};
    int32_t status = 0;
};

const int32_t* neutralMean(int32_t level) {
    static LevelModel96 m96;
    static LevelModel128 m128;
    static LevelModel192 m192;
    static LevelModel320 m320;
    fillLevelModel96(&m96);
    fillLevelModel128(&m128);
    fillLevelModel192(&m192);
    fillLevelModel320(&m320);
    switch (level) {
        case 1:
            return m96.patchMeanShape;
        case 2:
            return m128.patchMeanShape;
        case 3:
            return m192.patchMeanShape;
        default:
            return m320.patchMeanShape;
    }
}

}  // namespace

TEST(KitLocatorNormalise, CropOfAWideBoxAtLevelThree) {
    CountingAllocator alloc;
    GreyImage image(800, 800, 90);
    Face f(alloc.get());
    f.box(200, 300, 160, 120);
    std::vector<uint8_t> patch(192 * 192, 0);
    int32_t points[124];
    PatchFrame frame{};
    ASSERT_EQ(normaliseFacePatch(&f.face, &image.desc, 192, patch.data(), points, &frame, neutralMean(3), 3),
              0);
    // Side 160, the square grows downward by 40, then 40 pixels of margin all round: S = 240.
    EXPECT_EQ(frame.originX, (200 - 40) * 1024);
    EXPECT_EQ(frame.originY, (300 - 40) * 1024);
    EXPECT_EQ(frame.scale, 1280);
    EXPECT_EQ(alloc.outstanding(), 0);
    // Turned by more than 136 degrees the square grows upward instead.
    f.state.angle = 150 * 128;
    ASSERT_EQ(normaliseFacePatch(&f.face, &image.desc, 192, patch.data(), points, &frame, neutralMean(3), 3),
              0);
    EXPECT_EQ(frame.originY, (300 - 40 - 40) * 1024);
}

TEST(KitLocatorNormalise, SmallBoxesEnlargeOnlyAtLevelTwo) {
    CountingAllocator alloc;
    GreyImage image(400, 400, 140);
    Face f(alloc.get());
    f.box(100, 120, 60, 50);
    std::vector<uint8_t> patch(192 * 192, 0);
    int32_t points[124];
    PatchFrame frame{};
    frame.scale = 77;
    EXPECT_EQ(normaliseFacePatch(&f.face, &image.desc, 192, patch.data(), points, &frame, neutralMean(3), 3),
              -6);
    EXPECT_EQ(frame.scale, 77) << "nothing written to the frame";
    EXPECT_EQ(alloc.outstanding(), 0);
    ASSERT_EQ(normaliseFacePatch(&f.face, &image.desc, 128, patch.data(), points, &frame, neutralMean(2), 2),
              0);
    EXPECT_EQ(frame.scale, 960);  // S = 120 over 128 pixels
    // A small face placed in the image is sampled bilinearly and fills the patch.
    PlacedFace small(alloc.get(), 200, 200, 24, 0);
    ASSERT_EQ(small.status, 0);
    ASSERT_EQ(
        normaliseFacePatch(&small.face, &image.desc, 128, patch.data(), points, &frame, neutralMean(2), 2),
        0);
    EXPECT_LT(frame.scale, 1024);
    int lit = 0;
    for (int i = 0; i < 128 * 128; ++i) lit += patch[size_t(i)] == 140;
    EXPECT_GT(lit, 128 * 110) << "the enlarged face fills the patch";
}

TEST(KitLocatorNormalise, UnsupportedLevelsAndFailedBlocks) {
    CountingAllocator alloc;
    GreyImage image(400, 400, 140);
    Face f(alloc.get());
    f.box(100, 120, 100, 100);
    std::vector<uint8_t> patch(320 * 320, 0);
    int32_t points[124];
    PatchFrame frame{};
    for (int32_t level : {0, 5, -1})
        EXPECT_EQ(
            normaliseFacePatch(&f.face, &image.desc, 96, patch.data(), points, &frame, neutralMean(1), level),
            -6);
    EXPECT_EQ(levelPatchSide(0), 0);
    EXPECT_EQ(levelPatchSide(4), 320);
    vmrk_test::driveAllocationFailures(
        alloc,
        [&] {
            return normaliseFacePatch(&f.face, &image.desc, 96, patch.data(), points, &frame, neutralMean(1),
                                      1);
        },
        [] {});
}

TEST(KitLocatorNormalise, OutsideTheImageStaysZero) {
    CountingAllocator alloc;
    GreyImage image(300, 300, 200);
    PlacedFace f(alloc.get(), 40, 150, 50, 0);  // the crop reaches well past the left edge
    ASSERT_EQ(f.status, 0);
    std::vector<uint8_t> patch(96 * 96, 0);
    int32_t points[124];
    PatchFrame frame{};
    ASSERT_EQ(normaliseFacePatch(&f.face, &image.desc, 96, patch.data(), points, &frame, neutralMean(1), 1),
              0);
    EXPECT_LT(frame.originX, 0);
    // Back-map patch pixels: those from left of the image are 0, those from inside are 200. The
    // patch's top rows can lie above the crop square (it grows downward from the landmarks' top,
    // with a margin of half its side), where the patch is 0 whatever the image holds; how many
    // depends on the mean face, so the grid starts below them.
    int outside = 0, inside = 0;
    for (int r = 8; r < 92; r += 4) {
        for (int c = 4; c < 92; c += 4) {
            int32_t p[124] = {}, img[124];
            p[0] = c * 1024, p[1] = r * 1024;
            mapShapeToImage(0, p, img, &frame, 96);
            if (img[0] < -2048 && img[1] > 2048 && img[1] < 298 * 1024) {
                EXPECT_EQ(patch[size_t(r * 96 + c)], 0) << c << "," << r;
                ++outside;
            } else if (img[0] > 2048 && img[1] > 2048 && img[0] < 298 * 1024 && img[1] < 298 * 1024) {
                EXPECT_GE(patch[size_t(r * 96 + c)], 198) << c << "," << r;
                ++inside;
            }
        }
    }
    EXPECT_GT(outside, 10);
    EXPECT_GT(inside, 10);
}

TEST(KitLocatorNormalise, IdentityFrameMapsByScaleAndOrigin) {
    const PatchFrame frame{1024, 0, 0, 0, 5 * 1024, 7 * 1024, 2048};
    struct Case {
        int32_t roll, x, y;  // where patch point (10, 20) goes before scaling
    };
    const int32_t d = 95 * 1024;
    const Case cases[] = {{0, 10240, 20480},           {45, 10240, 20480},       {46, d - 20480, 10240},
                          {180, d - 10240, d - 20480}, {-100, 20480, d - 10240}, {181, 20480, d - 10240}};
    for (const Case& c : cases) {
        int32_t p[124] = {}, out[124];
        p[0] = 10240, p[1] = 20480;
        mapShapeToImage(c.roll, p, out, &frame, 96);
        EXPECT_EQ(out[0], c.x * 2 + 5 * 1024) << c.roll;
        EXPECT_EQ(out[1], c.y * 2 + 7 * 1024) << c.roll;
    }
}

TEST(KitLocatorNormalise, RoundTripReturnsEveryPointWithinAPixel) {
    CountingAllocator alloc;
    GreyImage image(1400, 1400, 120);
    for (int32_t roll : {0, 45, 46, 100, 180, -100}) {
        for (int32_t level = 1; level <= 4; ++level) {
            // The neutral face placed from eyes 180 pixels apart on a line turned by roll.
            PlacedFace placed(alloc.get(), 700, 650, 180, roll);
            ASSERT_EQ(placed.status, 0);
            LocatorFace& face = placed.face;
            const int32_t N = levelPatchSide(level);
            std::vector<uint8_t> patch(size_t(N) * size_t(N), 0);
            int32_t points[124], back[124];
            PatchFrame frame{};
            ASSERT_EQ(normaliseFacePatch(&face, &image.desc, N, patch.data(), points, &frame,
                                         neutralMean(level), level),
                      0)
                << "roll " << roll << " level " << level;
            mapShapeToImage(roll, points, back, &frame, N);
            for (int i = 0; i < 124; ++i)
                ASSERT_LE(std::abs(back[i] - face.fitState->fittedPoints[i]), 1024)
                    << "roll " << roll << " level " << level << " value " << i;
            // The patch points lie on the level's mean face: upright and inside the patch.
            EXPECT_LT(points[2 * 4 + 1], points[2 * 41 + 1]) << "brow above mouth, roll " << roll;
            for (int i = 0; i < 124; ++i) {
                EXPECT_GT(points[i], 0);
                EXPECT_LT(points[i], N * 1024);
            }
        }
    }
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(KitLocatorNormalise, PatchShowsTheImageWhereItsLandmarksMapBack) {
    CountingAllocator alloc;
    // A smooth pattern, so that a sample a pixel off still differs little.
    GreyImage image(1000, 1000, 0);
    for (int y = 0; y < 1000; ++y)
        for (int x = 0; x < 1000; ++x)
            image.pixels[size_t(y * 1000 + x)] = uint8_t(128 + 100 * std::sin(x / 40.0) * std::cos(y / 55.0));
    for (int32_t roll : {0, 100, -170}) {
        for (int32_t level = 1; level <= 4; ++level) {
            PlacedFace placed(alloc.get(), 500, 480, 130, roll);
            ASSERT_EQ(placed.status, 0);
            const int32_t N = levelPatchSide(level);
            std::vector<uint8_t> patch(size_t(N) * size_t(N), 0);
            int32_t points[124], back[124];
            PatchFrame frame{};
            ASSERT_EQ(normaliseFacePatch(&placed.face, &image.desc, N, patch.data(), points, &frame,
                                         neutralMean(level), level),
                      0);
            mapShapeToImage(roll, points, back, &frame, N);
            for (int i = 0; i < 62; ++i) {
                const int32_t px = (points[2 * i] + 512) >> 10, py = (points[2 * i + 1] + 512) >> 10;
                const int32_t ix = (back[2 * i] + 512) >> 10, iy = (back[2 * i + 1] + 512) >> 10;
                // One patch pixel covers up to scale / 1024 image pixels: allow the pattern's
                // change over that distance.
                const int tolerance = 4 + int(3 * frame.scale / 1024);
                EXPECT_NEAR(patch[size_t(py * N + px)], image.pixels[size_t(iy * 1000 + ix)], tolerance)
                    << "roll " << roll << " level " << level << " landmark " << i;
            }
        }
    }
    EXPECT_EQ(alloc.outstanding(), 0);
}
