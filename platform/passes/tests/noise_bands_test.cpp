// The noise pass's band split, the parallel run over copies and the faded seams.
#include "vmplat/passes/noise_bands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "vmsys/threads.h"

using namespace vmplat;

namespace {

// 255 rows give 255 / 128 = 1, too few to split, so 256 is the lowest height with a plan.
TEST(NoiseBandPlan, KnownHeights) {
    EXPECT_TRUE(noiseBandPlan(0).empty());
    EXPECT_TRUE(noiseBandPlan(255).empty());
    // Step is (256 - 1) / 32 * 32 = 224. The first band reads 16 rows more and the second owns the
    // remaining 32.
    const auto p256 = noiseBandPlan(256);
    ASSERT_EQ(p256.size(), 2u);
    EXPECT_EQ(p256[0].firstRow, 0);
    EXPECT_EQ(p256[0].ownRows, 224);
    EXPECT_EQ(p256[0].rows, 240);
    EXPECT_EQ(p256[1].firstRow, 224);
    EXPECT_EQ(p256[1].rows, 32);
    // Few rows after the first band: they join it.
    const auto p300 = noiseBandPlan(300);
    // Step is 288 here, and the 12 rows left are within the overlap.
    ASSERT_EQ(p300.size(), 1u);
    EXPECT_EQ(p300[0].rows, 300);
}

// Checks the rules the runner depends on: bands follow each other without gaps, stay inside the
// image, and together own every row once.
TEST(NoiseBandPlan, BandsTileEveryHeight) {
    // Steps of 7 bring the heights through all remainders of 32.
    for (int h = 256; h <= 6000; h += 7) {
        const auto plan = noiseBandPlan(h);
        ASSERT_FALSE(plan.empty()) << h;
        // Nine and not eight, because rounding the step down can leave one more band.
        ASSERT_LE(plan.size(), 9u) << h;
        int next = 0;
        for (std::size_t k = 0; k < plan.size(); ++k) {
            const NoiseBand& b = plan[k];
            ASSERT_EQ(b.firstRow, next) << h;
            ASSERT_GT(b.ownRows, kNoiseBandOverlap) << h;
            const bool last = k + 1 == plan.size();
            ASSERT_EQ(b.rows, b.ownRows + (last ? 0 : kNoiseBandOverlap)) << h;
            ASSERT_LE(b.firstRow + b.rows, h) << h;
            if (!last) {
                ASSERT_EQ(b.ownRows % 32, 0) << h;
            }
            next += b.ownRows;
        }
        ASSERT_EQ(next, h);
    }
}

// A test image that owns its bytes. The view v points into them, so resizing the vector would
// leave v dangling, and a copied Img would still view the original's pixels.
struct Img {
    std::vector<std::uint8_t> bytes;
    WorkImage v;
    Img(int w, int h, int samples, bool sixteen) {
        const int bpp = samples * (sixteen ? 2 : 1);
        v.sampleType = sixteen ? 1 : 0, v.width = w, v.height = h, v.bytesPerPixel = bpp;
        // Rows are padded to a multiple of 4 bytes: five pixels of three bytes take 16, not 15.
        v.stride = (w * bpp + 3) / 4 * 4;
        bytes.assign(static_cast<std::size_t>(v.stride) * h, 0);
        v.data = bytes.data();
    }
    int get(int x, int y, int c) const {
        const std::uint8_t* p = bytes.data() + y * v.stride + x * v.bytesPerPixel;
        return v.sixteenBit() ? reinterpret_cast<const std::uint16_t*>(p)[c] : p[c];
    }
};

// A filter that writes, into every colour sample of its rows, the number of rows it got.
NoiseFilterBand rowCountFilter(const Img& img, std::atomic<int>& calls) {
    // The view is copied into the filter, but calls is held by reference and must outlive it. The
    // counter is atomic since bands may run on different threads.
    const WorkImage v = img.v;
    return [v, &calls](std::uint8_t* pixels, int rows) {
        ++calls;
        const int step = v.samplesPerPixel();
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < v.width; ++x)
                for (int c = 0; c < 3; ++c) {
                    std::uint8_t* p = pixels + y * v.stride + (x * step + c) * (v.sixteenBit() ? 2 : 1);
                    if (v.sixteenBit())
                        *reinterpret_cast<std::uint16_t*>(p) = static_cast<std::uint16_t>(rows * 100);
                    else
                        *p = static_cast<std::uint8_t>(rows);
                }
        return 0;
    };
}

// The bands of a 256-row image get 240 and 32 rows, so the filter's output tells which band a
// pixel came from.
TEST(RunNoiseFilterInBands, SeamsFadeFromEarlierIntoLater) {
    for (bool sixteen : {false, true}) {
        for (int failNth : {0, 1}) {
            Img img(3, 256, 4, sixteen);
            std::atomic<int> calls{0};
            // The second round makes a thread start fail; both bands must still be filtered with
            // the same result. The setting is put back to 0 afterwards so later tests are not
            // affected.
            vmsys::failNthThreadStart(failNth);
            ASSERT_TRUE(runNoiseFilterInBands(img.v, rowCountFilter(img, calls)));
            vmsys::failNthThreadStart(0);
            EXPECT_EQ(calls.load(), 2);
            const int scale = sixteen ? 100 : 1;
            const int earlier = 240 * scale, later = 32 * scale;
            for (int y = 0; y < 256; ++y) {
                int want = y < 224 ? earlier : later;
                if (y >= 224 && y < 240) {
                    // Row 232 lies half-way: w = 127, and 240 fading to 32 gives 136 in 8-bit
                    // samples.
                    const int w = 255 * (y - 224) / 16;
                    want = (w * later + (255 - w) * earlier) / 255;
                }
                ASSERT_EQ(img.get(1, y, 0), want) << sixteen << " row " << y;
                ASSERT_EQ(img.get(2, y, 2), want) << sixteen << " row " << y;
                ASSERT_EQ(img.get(2, y, 3), 0);  // the fourth sample is not filtered or faded
            }
        }
    }
}

// One row below the splitting limit, the filter must get the image's own memory, and its status
// decides the result: 5 makes the run return false.
TEST(RunNoiseFilterInBands, SmallImagesTakeOneCall) {
    Img img(2, 255, 3, false);
    std::atomic<int> calls{0};
    int rowsSeen = 0;
    EXPECT_TRUE(runNoiseFilterInBands(img.v, [&](std::uint8_t* p, int rows) {
        ++calls;
        rowsSeen = rows;
        EXPECT_EQ(p, img.bytes.data());  // in place, no copy
        return 0;
    }));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(rowsSeen, 255);
    EXPECT_FALSE(runNoiseFilterInBands(img.v, [](std::uint8_t*, int) { return 5; }));
}

// Adding 10 shows how often a row was filtered: 60 means once, 70 would mean twice. Fading between
// two equal values keeps them, so the seams must read 60 as well.
TEST(RunNoiseFilterInBands, UniformFilterIsAppliedOnceEverywhere) {
    for (int h : {256, 300, 1100, 2500}) {
        Img img(5, h, 3, false);
        for (auto& b : img.bytes) b = 50;
        const int stride = img.v.stride;
        ASSERT_TRUE(runNoiseFilterInBands(img.v, [stride](std::uint8_t* p, int rows) {
            for (int i = 0; i < rows * stride; ++i) p[i] = static_cast<std::uint8_t>(p[i] + 10);
            return 0;
        }));
        for (int y = 0; y < h; ++y) ASSERT_EQ(img.get(4, y, 1), 60) << h << " row " << y;
    }
}

}  // namespace
