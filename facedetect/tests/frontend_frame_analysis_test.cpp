// Frame statistics and the frame-state choices made from them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "facedetect/face_scanner.h"
#include "support_counting_allocator.h"

using namespace vmfd;
using fdtest::CountingAllocator;

namespace {

// Samples lie 16 pixels apart in both directions, so a frame gives 12. The expected counts and
// medians below depend on this size.
constexpr int kW = 64, kH = 48;  // 4 x 3 samples

// Couples a scanner with its allocator for one test. The constructor creates the scanner and its
// buffers, fill writes the scan image directly without a converter, and the destructor releases
// everything and checks that no block is left.
struct Frame {
    CountingAllocator alloc;
    FaceScanner* s = nullptr;
    explicit Frame(uint32_t flags, int32_t thresholdOffset = 0) {
        FaceScannerConfig c;
        std::memset(&c, 0, sizeof c);
        c.size = 80;
        c.flags = flags;
        c.thresholdOffset = thresholdOffset;
        // EXPECT and not ASSERT, because the fatal checks of gtest return from the function and
        // cannot be used in a constructor.
        EXPECT_EQ(createFaceScanner(alloc.get(), &c, &s), kFsOk);
        EXPECT_EQ(s->allocFrameBuffers(kW, kH, 0), kFsOk);
    }
    ~Frame() {
        // The release has to come before the count. It also covers result nodes that a test has
        // appended to the scanner's list.
        s->ops->release(s);
        EXPECT_EQ(alloc.liveBlocks(), 0u);
    }
    // luma(x, y) and the chroma pair of block (k, m).
    void fill(const std::function<uint8_t(int, int)>& luma,
              const std::function<std::pair<uint8_t, uint8_t>(int, int)>& chroma) {
        ScanImage* g = s->greyImage[0];
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) g->data[y * kW + x] = luma(x, y);
        uint8_t* c = g->data + kW * kH;
        for (int m = 0; m < kH / 2; ++m)
            for (int k = 0; k < kW / 2; ++k) {
                const auto p = chroma(k, m);
                // Chroma starts right after the luma plane with rows of kW bytes, so block (k, m)
                // is the byte pair at 2 * k in row m.
                c[m * kW + 2 * k] = p.first;
                c[m * kW + 2 * k + 1] = p.second;
            }
    }
};

auto flatLuma(uint8_t v) {
    // Captures the value by copy, so the returned function stays usable after this call has ended.
    return [v](int, int) { return v; };
}
auto neutral() {
    return [](int, int) { return std::make_pair(uint8_t(128), uint8_t(128)); };
}
// Two chroma values in alternate sample columns: ranges of 60 and 80, spread 50.
auto varied() {
    // Eight chroma blocks are 16 luma pixels, one sample column. Both colours lie 30 and 40 away
    // from 128, a distance of 50, although their average is neutral; the spread therefore has to
    // come from the individual samples and not from the mean colour.
    return [](int k, int) {
        return (k / 8) % 2 ? std::make_pair(uint8_t(158), uint8_t(88))
                           : std::make_pair(uint8_t(98), uint8_t(168));
    };
}

}  // namespace

TEST(FrameAnalysis, UniformGreyFrameTurnsSkinGatingOff) {
    Frame f(0x802, 20);
    f.fill(flatLuma(128), neutral());
    ASSERT_TRUE(f.s->analyseFrame());
    const FrameState& st = *f.s->frameState;
    EXPECT_EQ(st.chromaSpread, 0);
    EXPECT_EQ(f.s->skinAdjustment, 0);
    EXPECT_EQ(st.crHigh - st.crLow, 0);
    EXPECT_EQ(st.cbHigh - st.cbLow, 0);
    EXPECT_EQ(st.colourFlag, 0);
    EXPECT_EQ(st.thresholdSelector, 0);
    EXPECT_EQ(st.skinThresholdInUse, 0);
    EXPECT_EQ(st.toneMode, 0);
    EXPECT_EQ(st.lumaMedian, 127);  // the level below the first sample reaching the target
    EXPECT_EQ(st.skinThreshold1, 63 * 65536 / 100);
    // Doubled after the division, so the truncation doubles too: 63 * 65536 / 100 is 41287 and the
    // result 82574, whereas 126 * 65536 / 100 would be 82575.
    EXPECT_EQ(st.skinThreshold2, 2 * (63 * 65536 / 100));
    // Worked out: 20 * 1311 + 512 = 26732, and shifting right by 10 gives 26.
    EXPECT_EQ(f.s->tolerance, 26);  // the active offset: (20 * 1311 + 512) >> 10
}

// The medians 19 and 20, then 39 and 40, sit on either side of the limits. A dark frame gets
// tolerance 70 whatever offset is configured and loses its colour flag despite varied chroma; from
// median 40 on, the configured -5 appears unchanged.
TEST(FrameAnalysis, ToneModeAndToleranceFromTheMedian) {
    struct Case {
        uint8_t luma;
        int32_t tone, tolerance, colourFlag, selector;
    } cases[] = {
        {16, 1, 70, 0, 0},  // median 15
        {20, 1, 70, 0, 0},  // median 19
        {21, 2, 70, 0, 0},  // median 20
        {40, 2, 70, 0, 0},  // median 39
        {41, 0, -5, 1, 1},  // median 40
        {200, 0, -5, 1, 1},
    };
    for (const Case& c : cases) {
        Frame f(0x802, -5);
        f.fill(flatLuma(c.luma), varied());
        ASSERT_TRUE(f.s->analyseFrame());
        const FrameState& st = *f.s->frameState;
        EXPECT_EQ(st.toneMode, c.tone) << int(c.luma);
        EXPECT_EQ(f.s->tolerance, c.tolerance) << int(c.luma);
        EXPECT_EQ(st.colourFlag, c.colourFlag) << int(c.luma);
        EXPECT_EQ(st.thresholdSelector, c.selector) << int(c.luma);
        // The threshold in use follows the selector: 0 switches skin gating off, 1 takes the first
        // threshold.
        EXPECT_EQ(st.skinThresholdInUse, c.selector ? st.skinThreshold1 : 0) << int(c.luma);
    }
}

// The shift grows by one as luma high falls to 70, 60, 50, 40 and 30, and each limit is tested
// from both sides. The threshold percentage is half of luma high, at least 50. It does not rise
// past 70: luma high 142 would give 71, but 45875 is expected, which is 70 * 65536 / 100.
TEST(FrameAnalysis, ContrastShiftAndSkinThresholdsFromLumaHigh) {
    struct Case {
        uint8_t luma;  // uniform frames: luma high is luma - 1
        int32_t contrastShift, threshold1;
    } cases[] = {
        {255, 14, 45875},
        {143, 14, 45875},
        {142, 14, 70 * 65536 / 100},
        {141, 14, 70 * 65536 / 100},
        {72, 14, 50 * 65536 / 100},
        {71, 15, 50 * 65536 / 100},
        {62, 15, 50 * 65536 / 100},
        {61, 16, 50 * 65536 / 100},
        {52, 16, 50 * 65536 / 100},
        {51, 17, 50 * 65536 / 100},
        {42, 17, 50 * 65536 / 100},
        {41, 18, 50 * 65536 / 100},
        {32, 18, 50 * 65536 / 100},
        {31, 19, 50 * 65536 / 100},
        {1, 19, 50 * 65536 / 100},
    };
    for (const Case& c : cases) {
        Frame f(0x802);
        f.fill(flatLuma(c.luma), varied());
        ASSERT_TRUE(f.s->analyseFrame());
        EXPECT_EQ(f.s->frameState->lumaHigh, c.luma - 1);
        EXPECT_EQ(f.s->frameState->contrastShift, c.contrastShift) << int(c.luma);
        EXPECT_EQ(f.s->frameState->skinThreshold1, c.threshold1) << int(c.luma);
        EXPECT_EQ(f.s->frameState->skinThreshold2, 2 * c.threshold1) << int(c.luma);
    }
    // Luma high 140 gives 70 through max(50, 140 / 2).
    Frame f(0x802);
    f.fill(flatLuma(141), varied());
    ASSERT_TRUE(f.s->analyseFrame());
    EXPECT_EQ(f.s->frameState->skinThreshold1, 70 * 65536 / 100);
}

// The spread is the distance of the colour from (128, 128): (134, 136) is 6 and 8 away, which
// gives 10. The adjustment stops at 25, as spreads of 50 and 180 show.
TEST(FrameAnalysis, SkinAdjustmentFollowsChromaSpread) {
    struct Case {
        uint8_t cb, cr;
        int32_t spread, adjustment;
    } cases[] = {{128, 128, 0, 0}, {134, 136, 10, 8}, {131, 132, 5, 6}, {158, 88, 50, 25}, {255, 0, 180, 25}};
    for (const Case& c : cases) {
        Frame f(0x802);
        // The whole frame has one colour, so the chroma ranges are zero here and the spread
        // depends on the distance from neutral alone.
        f.fill(flatLuma(128), [&](int, int) { return std::make_pair(c.cb, c.cr); });
        ASSERT_TRUE(f.s->analyseFrame());
        EXPECT_EQ(f.s->frameState->chromaSpread, c.spread) << int(c.cb) << "," << int(c.cr);
        EXPECT_EQ(f.s->skinAdjustment, c.adjustment) << int(c.cb) << "," << int(c.cr);
    }
}

TEST(FrameAnalysis, ChromaRangeRulesForTheSelector) {
    // Ranges between 10 and 19 drop the selector only while no face is known; 9 or less always.
    struct Case {
        // With samples at 128 and at 128 plus this value, it is also the resulting range. The pair
        // 9 and 30 keeps the selector at 1, so one wide range is enough to avoid the drop.
        uint8_t spreadCb, spreadCr;  // second chroma value: 128 + spread
        bool faceKnown;
        int32_t selector;
    } cases[] = {
        {15, 15, false, 0}, {15, 15, true, 1}, {10, 10, true, 1},
        {9, 9, true, 0},    {9, 30, true, 1},  {30, 30, false, 1},
    };
    for (const Case& c : cases) {
        Frame f(0x802);
        f.fill(flatLuma(128), [&](int k, int) {
            return (k / 8) % 2 ? std::make_pair(uint8_t(128 + c.spreadCb), uint8_t(128 + c.spreadCr))
                               : std::make_pair(uint8_t(128), uint8_t(128));
        });
        if (c.faceKnown) {
            // The node comes from the scanner's own allocator because the scanner frees its list
            // on release, and the live-block count would expose a node that stayed behind.
            auto* n =
                static_cast<ResultNode*>(f.alloc.get()->ops->allocate(f.alloc.get(), sizeof(ResultNode)));
            // The zeroed content is enough for this test: the node counts as a known face just by
            // being in the list.
            std::memset(static_cast<void*>(n), 0, sizeof(ResultNode));
            listAppend(&f.s->resultList, &n->link);
        }
        ASSERT_TRUE(f.s->analyseFrame());
        EXPECT_EQ(f.s->frameState->thresholdSelector, c.selector)
            << int(c.spreadCb) << "," << int(c.spreadCr) << " face " << c.faceKnown;
    }
}

// The flags lack the bit 0x2 that the other frames have. The chroma plane is still filled with
// strong colours, so statistics that read it anyway would not be zero.
TEST(FrameAnalysis, LumaOnlyFramesLeaveChromaStatisticsAtZero) {
    Frame f(0x800);
    f.fill(flatLuma(128), varied());
    // A leftover from an earlier frame; the analysis has to overwrite it with 0 and not merely
    // leave it alone.
    f.s->frameState->thresholdSelector = 2;
    ASSERT_TRUE(f.s->analyseFrame());
    const FrameState& st = *f.s->frameState;
    EXPECT_EQ(st.chromaSpread, 0);
    EXPECT_EQ(st.cbLow + st.cbHigh + st.crLow + st.crHigh, 0);
    EXPECT_EQ(st.colourFlag, 0);
    EXPECT_EQ(st.thresholdSelector, 0);
    EXPECT_EQ(st.skinThresholdInUse, 0);
}

TEST(FrameAnalysis, DarkFractionAndLevels) {
    Frame f(0x802);
    // Sample columns 0..3: luma 0, 3, 100, 200 → a dark fraction of one half.
    const uint8_t column[4] = {0, 3, 100, 200};
    f.fill([&](int x, int) { return column[x / 16]; }, varied());
    ASSERT_TRUE(f.s->analyseFrame());
    const FrameState& st = *f.s->frameState;
    // In units of 1/1024. The columns with luma 0 and 3 hold 6 of the 12 samples, and 6 * 1024 /
    // 12 = 512.
    EXPECT_EQ(st.darkFraction, 512);
    EXPECT_EQ(st.lumaLow, 0);      // nothing lies below the first sample level
    EXPECT_EQ(st.lumaHigh, 199);   // 11 of 12 samples lie at or below 100
    // Counting upwards, level 3 brings 3 samples and level 100 brings 6, the first count to reach
    // 4. The median is the level below it, 99.
    EXPECT_EQ(st.lumaMedian, 99);  // from level 1: 9 samples, target 4
}

// The two flag values differ in bit 0x1. With it set, the preset mode 3 survives and brings
// tolerance 70; without it, the mode is chosen afresh from median 127 and becomes 0.
TEST(FrameAnalysis, TrackingKeepsThePreviousToneMode) {
    struct Case {
        uint32_t flags;
        int32_t tone;
    } cases[] = {{0x803, 3}, {0x802, 0}};
    for (const Case& c : cases) {
        Frame f(c.flags);
        f.s->frameState->toneMode = 3;
        f.fill(flatLuma(128), varied());
        ASSERT_TRUE(f.s->analyseFrame());
        EXPECT_EQ(f.s->frameState->toneMode, c.tone) << std::hex << c.flags;
        EXPECT_EQ(f.s->tolerance, c.tone == 3 ? 70 : 0);
    }
}

TEST(FrameAnalysis, HistogramAllocationFailureReturnsFalseWithoutLeaks) {
    // Each round makes a different allocation fail. When the frame is destroyed at the end of the
    // round, its live-block check covers whatever was allocated before the failure.
    for (size_t failing = 1; failing <= 3; ++failing) {
        Frame f(0x802);
        f.fill(flatLuma(128), varied());
        // Nonzero presets, so that the zeros checked after the failed call prove a reset and are
        // not just initial values.
        f.s->frameState->lumaHigh = 99;
        f.s->frameState->toneMode = 2;
        f.alloc.failAllocation(failing);
        EXPECT_FALSE(f.s->analyseFrame()) << failing;
        // Step one ran: cleared statistics and a reset tone mode.
        EXPECT_EQ(f.s->frameState->lumaHigh, 0);
        EXPECT_EQ(f.s->frameState->toneMode, 0);
        f.alloc.failAllocation(0);
    }
}
