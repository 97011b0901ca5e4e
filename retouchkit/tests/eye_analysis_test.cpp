// The eye locator on drawn eyes: white band, iris circle and lids, per quadrant and format,
// and the iris circle fit on its own.
#include <gtest/gtest.h>

#include <cstring>

#include "analysis_fixtures.h"
#include "kit_test_support.h"
#include "retouchkit/eye_analysis.h"

using namespace vmrk;
using namespace vmrk_test;

namespace {

struct EyeRun {
    int32_t status;
    EyeResult result;
};

EyeRun runEye(const ImageDescriptor& img, KitRect box, int32_t roll, RetouchAllocator* alloc) {
    ImageWindow win{};
    win.image = img;
    win.fullWidth = int32_t(img.width);
    win.fullHeight = int32_t(img.height);
    EyeRun run{};
    EyeWork work{};
    EyeTask task{kTaskNotRun, 0, alloc, &win, rollQuadrant(roll), roll, &box.x, &run.result, &work};
    locateEyeTask(&task);
    kitFree(alloc, work.rowsLeft);
    kitFree(alloc, work.rowsRight);
    run.status = task.status;
    return run;
}

}  // namespace

TEST(EyeLocator, DrawnEyeGivesIrisCentreRadiusAndLids) {
    struct Case {
        int32_t r, side;
    } cases[] = {{10, 46}, {14, 64}, {20, 90}, {8, 36}};
    for (const Case& c : cases) {
        YccCanvas canvas(300, 240, 150, 110, 150);
        paintEye(canvas, 150, 120, c.r);
        const KitPhoto photo = canvas.image(kFmtPlanar420);
        CountingAllocator alloc;
        const EyeRun run = runEye(photo.image, {150 - c.side / 2, 120 - c.side / 2, c.side, c.side}, 0, alloc.get());
        SCOPED_TRACE(testing::Message() << "radius " << c.r);
        EXPECT_EQ(run.status, kKitOk);
        EXPECT_EQ(run.result.found, 1);
        EXPECT_NEAR(run.result.irisCentre.x, 150, 2);
        EXPECT_NEAR(run.result.irisCentre.y, 120, 2);
        EXPECT_NEAR(run.result.irisRadius, c.r, 2);
        EXPECT_LT(run.result.upperLid, 120);
        EXPECT_GT(run.result.lowerLid, 120);
        EXPECT_EQ(alloc.outstanding(), 0);
    }
}

// The eye turned by a quarter or half turn: the band runs along the face's horizontal axis, and
// the lids are reported along its vertical axis (x for the quarter turns).
TEST(EyeLocator, TurnedFacesAndEveryLumaLayout) {
    struct Case {
        int32_t roll;
        uint32_t format;
    } cases[] = {{0, kFmtPlanar444},        {0, kFmtPacked422YCbYCr}, {0, kFmtPacked422CbYCrY},
                 {0, kFmtSemiPlanar420},    {0, kFmtPlanar422},       {90, kFmtPlanar420},
                 {-90, kFmtPlanar420},      {180, kFmtPlanar420},     {90, kFmtPacked422YCbYCr},
                 {-90, kFmtSemiPlanar420},  {180, kFmtPacked422CbYCrY}};
    const int32_t r = 14, side = 64, cx = 150, cy = 120;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "roll " << c.roll << " format " << std::hex << c.format);
        YccCanvas canvas(300, 240, 150, 110, 150);
        const bool sideways = c.roll == 90 || c.roll == -90;
        canvas.ellipse(cx, cy, sideways ? r + r / 4 : 3 * r, sideways ? 3 * r : r + r / 4, 225, 128, 128);
        canvas.disc(cx, cy, r, 45, 128, 128);
        canvas.rect(cx - 2, cy - 2, 4, 4, 255, 128, 128);
        const KitPhoto photo = canvas.image(c.format);
        CountingAllocator alloc;
        const EyeRun run = runEye(photo.image, {cx - side / 2, cy - side / 2, side, side}, c.roll, alloc.get());
        EXPECT_EQ(run.status, kKitOk);
        EXPECT_NEAR(run.result.irisCentre.x, cx, 2);
        EXPECT_NEAR(run.result.irisCentre.y, cy, 2);
        EXPECT_NEAR(run.result.irisRadius, r, 2);
        // Upper lid on the face's upward side of the centre.
        const int32_t centreAlong = sideways ? cx : cy;
        const bool upIsSmaller = c.roll == 0 || c.roll == -90;
        if (upIsSmaller) {
            EXPECT_LT(run.result.upperLid, centreAlong);
            EXPECT_GT(run.result.lowerLid, centreAlong);
        } else {
            EXPECT_GT(run.result.upperLid, centreAlong);
            EXPECT_LT(run.result.lowerLid, centreAlong);
        }
        EXPECT_EQ(alloc.outstanding(), 0);
    }
}

TEST(EyeLocator, RollQuadrants) {
    const int32_t table[][2] = {{45, 0}, {46, 90}, {-46, -90}, {134, 90}, {135, 180}, {-135, 180},
                                {-45, 0}, {0, 0},  {-134, -90}, {180, 180}, {-180, 180}};
    for (const auto& t : table) EXPECT_EQ(rollQuadrant(t[0]), t[1]) << "roll " << t[0];
}

// A box at the image's right and bottom edge: the quarter turns read the column or row just
// outside the box, which is clamped to the image instead of read past it.
TEST(EyeLocator, BoxAtTheImageEdgeIsSampledInside) {
    for (int32_t roll : {90, 180, -90, 0}) {
        YccCanvas canvas(128, 96, 150, 110, 150);
        paintEye(canvas, 96, 64, 14);
        const KitPhoto photo = canvas.image(kFmtPlanar420);
        CountingAllocator alloc;
        const EyeRun run = runEye(photo.image, {64, 32, 64, 64}, roll, alloc.get());
        EXPECT_NE(run.status, kKitUnsupported) << roll;
        EXPECT_EQ(alloc.outstanding(), 0);
    }
}

TEST(EyeLocator, FailuresLeaveTheResultClearedAndNothingAllocated) {
    YccCanvas canvas(300, 240, 0, 128, 128);
    const KitPhoto flat = canvas.image(kFmtPlanar420);
    CountingAllocator alloc;
    struct Case {
        const char* what;
        KitRect box;
        uint32_t format;
        int32_t status;
    } cases[] = {
        {"empty box", {100, 100, 0, 40}, kFmtPlanar420, kKitBadArgument},
        {"unsupported layout", {100, 100, 40, 40}, kFmtRgb24, kKitUnsupported},
        {"black eye: no highlight level", {100, 100, 40, 40}, kFmtPlanar420, kKitNothingDone},
    };
    for (const Case& c : cases) {
        ImageDescriptor img = flat.image;
        img.format = c.format;
        const EyeRun run = runEye(img, c.box, 0, alloc.get());
        EXPECT_EQ(run.status, c.status) << c.what;
        EyeResult zero{};
        EXPECT_EQ(std::memcmp(&run.result, &zero, sizeof zero), 0) << c.what;
        EXPECT_EQ(alloc.outstanding(), 0) << c.what;
    }
}

TEST(EyeLocator, EveryAllocationFailureIsReportedAndBalanced) {
    YccCanvas canvas(300, 240, 150, 110, 150);
    paintEye(canvas, 150, 120, 14);
    const KitPhoto photo = canvas.image(kFmtPlanar420);
    CountingAllocator alloc;
    const int points = driveAllocationFailures(
        alloc, [&] { return runEye(photo.image, {118, 88, 64, 64}, 0, alloc.get()).status; }, [] {});
    EXPECT_GE(points, 6);
}

TEST(EyeLocator, TransposedSamplingReadsColumnsAlongOutputRows) {
    // 4 x 3 source; output 3 wide, 4 high: output (row j, column i) = source(row i, column 3 - j).
    const uint8_t src[12] = {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23};
    uint8_t dst[12] = {};
    sampleTransposed(3, 4, 4, 3, 3 * 65536, 0, -65536, 65536, src, dst);
    const uint8_t want[12] = {3, 13, 23, 2, 12, 22, 1, 11, 21, 0, 10, 20};
    EXPECT_EQ(std::memcmp(dst, want, 12), 0);
    // Half-unit positions round up.
    uint8_t one = 0;
    sampleTransposed(1, 1, 4, 1, 32768, 32768, 0, 0, src, &one);
    EXPECT_EQ(one, 11);
}

TEST(IrisFit, ArgumentsAndRowsBelowTheCrop) {
    CountingAllocator alloc;
    EyeWork work{};
    EXPECT_EQ(scanIrisRows(alloc.get(), nullptr, nullptr), kKitBadArgument);
    ImageDescriptor crop{};
    EXPECT_EQ(scanIrisRows(alloc.get(), &work, &crop), kKitBadArgument);
    std::vector<uint8_t> px(100 * 40, 200);
    crop.format = kFmtGrey;
    crop.width = 100;
    crop.height = 40;
    crop.planes[0] = {100, 0, px.data()};
    std::vector<int32_t> rowsL(40), rowsR(40);
    work.rowsLeft = rowsL.data();
    work.rowsRight = rowsR.data();
    work.leftBand = 20;
    work.rightBand = 70;
    work.darkRowOffset = 40;  // first scan row 37 lies below nine tenths of 40 rows
    EXPECT_EQ(scanIrisRows(alloc.get(), &work, &crop), kKitNothingDone);
    EXPECT_EQ(alloc.outstanding(), 0);
}

// Edge points around a disc give its circle; a dark run on the first row alone gives two edge
// points, too few for a circle: no radius, and the call still succeeds with a centre in the crop.
TEST(IrisFit, TooFewPointsOrCollinearPointsGiveNoRadius) {
    CountingAllocator alloc;
    struct Case {
        const char* what;
        bool disc;  // a dark disc, or a dark run on row 0 only
    } cases[] = {{"disc", true}, {"two edge points", false}};
    for (const Case& c : cases) {
        const int32_t w = 100, h = 60;
        std::vector<uint8_t> px(size_t(w) * h, 220);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const int32_t dx = x - 50, dy = y - 30;
                const bool dark = c.disc ? dx * dx + dy * dy <= 20 * 20 : (y == 0 && x >= 35 && x <= 65);
                if (dark) px[size_t(y) * w + x] = 40;
            }
        ImageDescriptor crop{};
        crop.format = kFmtGrey;
        crop.width = w;
        crop.height = h;
        crop.planes[0] = {w, 0, px.data()};
        std::vector<int32_t> rowsL(h), rowsR(h);
        EyeWork work{};
        work.rowsLeft = rowsL.data();
        work.rowsRight = rowsR.data();
        work.leftBand = 25;
        work.rightBand = 75;
        work.darkRowOffset = c.disc ? 30 : 3;
        EXPECT_EQ(scanIrisRows(alloc.get(), &work, &crop), kKitOk) << c.what;
        if (c.disc) {
            EXPECT_NEAR(work.irisRadius, 20, 2) << c.what;
            EXPECT_NEAR(work.irisCol, 50, 2) << c.what;
            EXPECT_NEAR(work.irisRow, 30, 2) << c.what;
        } else {
            EXPECT_EQ(work.irisRadius, 0) << c.what;
        }
        EXPECT_GE(work.irisCol, 0);
        EXPECT_LE(work.irisCol, w);
        EXPECT_EQ(alloc.outstanding(), 0);
    }
}
