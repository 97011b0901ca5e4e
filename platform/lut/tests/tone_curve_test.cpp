// Tone curves: exposure powers, the drawn curves and their blending, folding of the
// finishing controls, and the 16-bit expansion.
#include "vmplat/lut/tone_curve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace vmplat;

namespace {

// Checks the tone curves, which are tables of 256 output levels indexed by input level.
// makeToneCurve builds one from a type, a signed amount and a parameter; finishingToneCurve chains
// those that are switched on into a single curve; finishingCurves repeats that curve in four
// slots. expandToneCurve stretches a curve to 65536 entries for 16-bit samples, and applyToneCurve
// and the two passes put curves onto image memory. Most tests rebuild the expected table from
// makeToneCurve, so its own tests are the base for the rest.
TEST(MakeToneCurve, ExposurePowers) {
    EXPECT_EQ(makeToneCurve(kCurveExposure, 0, 0), identityCurve());
    const ToneCurve bright = makeToneCurve(kCurveExposure, 20, 0);
    const ToneCurve dark = makeToneCurve(kCurveExposure, -20, 0);
    for (int i = 0; i < 256; ++i) {
        const double x = i / 255.0;
        // Amount 20 means an exponent of 2, and the cast drops the fraction. For i = 128, x is
        // about 0.502: bright is 255 - 63.25 = 191.75, stored as 191, and dark is 64.25, stored as
        // 64.
        EXPECT_EQ(bright[i], static_cast<int>(255.0 - 255.0 * (1 - x) * (1 - x))) << i;
        EXPECT_EQ(dark[i], static_cast<int>(255.0 * x * x)) << i;
    }
    EXPECT_EQ(bright[0], 0);
    EXPECT_EQ(bright[255], 255);
}

// Direction of every drawn curve at full amount: which way the probe input moves.
TEST(MakeToneCurve, DrawnCurvesBendTheRightWay) {
    struct Case {
        int type, amount, parameter, probe;
        int direction;  // +1 above the identity, -1 below
    };
    const Case cases[] = {
        {kCurveContrast, 100, 0, 64, -1},      {kCurveContrast, 100, 0, 192, +1},
        {kCurveContrast, -100, 0, 64, +1},     {kCurveContrast, -100, 0, 192, -1},
        {kCurveBlacks, -100, 10, 40, -1},      {kCurveBlacks, 100, 10, 40, +1},
        {kCurveShadows, -100, 1, 64, -1},      {kCurveShadows, 100, 1, 64, +1},
        {kCurveHighlights, -100, 70, 200, -1}, {kCurveHighlights, 100, 70, 200, +1},
        {kCurveWhites, -100, 100, 220, -1},    {kCurveWhites, 100, 100, 220, +1},
    };
    for (const Case& c : cases) {
        const ToneCurve k = makeToneCurve(c.type, c.amount, c.parameter);
        const int delta = k[c.probe] - c.probe;
        // Reduces the shift to its sign. An unchanged probe gives 0, which matches neither
        // direction, so a curve that does nothing fails too.
        EXPECT_EQ(delta > 0 ? 1 : delta < 0 ? -1 : 0, c.direction) << c.type << " " << c.amount;
        EXPECT_EQ(k[255], 255) << c.type << " " << c.amount;
        // Curves may dip by one level between neighbours, but no more: 100 followed by 99 passes,
        // 100 followed by 98 does not.
        for (int i = 1; i < 256; ++i)
            EXPECT_GE(k[i] + 1, k[i - 1]) << c.type << " " << c.amount << " at " << i;
    }
}

// The expected value moves from x towards the full curve by amount percent and drops the fraction.
// With x = 64 and a full value of 50, amount 50 gives 64 - 7 = 57, while amount 1 gives 63.86 and
// so 63: even the smallest darkening costs a whole level.
TEST(MakeToneCurve, PartialAmountsBlendWithTheIdentity) {
    for (int type : {kCurveContrast, kCurveBlacks, kCurveShadows, kCurveHighlights, kCurveWhites}) {
        for (int sign : {-1, 1}) {
            const ToneCurve full = makeToneCurve(type, 100 * sign, 50);
            const ToneCurve beyond = makeToneCurve(type, 180 * sign, 50);
            // Amounts past 100 in either direction are held at 100, so 180 yields the same table.
            EXPECT_EQ(full, beyond);
            for (int amount : {1, 50, 99}) {
                const ToneCurve part = makeToneCurve(type, amount * sign, 50);
                for (int x = 0; x < 256; ++x)
                    EXPECT_EQ(part[x], static_cast<int>(x + (full[x] - x) * amount / 100.0))
                        << type << " " << amount;
            }
        }
    }
}

// The amount is 50 and not zero, so the identity here can only result from the type.
TEST(MakeToneCurve, UnknownTypeIsIdentity) {
    EXPECT_EQ(makeToneCurve(0, 50, 0), identityCurve());
    EXPECT_EQ(makeToneCurve(7, 50, 0), identityCurve());
}

TEST(FinishingToneCurve, FoldsInOrderOnlyWhenSwitchedOn) {
    FinishingTone tone;
    tone.exposure = 30, tone.contrast = 40, tone.bExposure = true, tone.bContrast = true;
    EXPECT_EQ(finishingToneCurve(tone, 70), identityCurve());  // group off
    tone.groupFinishing = true;
    const ToneCurve e = makeToneCurve(kCurveExposure, 30, 0);
    const ToneCurve c = makeToneCurve(kCurveContrast, 40, 0);
    const ToneCurve got = finishingToneCurve(tone, 70);
    // Exposure is looked up first and its result indexes the contrast curve. The order matters,
    // because c[e[v]] and e[c[v]] generally differ.
    for (int v = 0; v < 256; ++v) EXPECT_EQ(got[v], c[e[v]]) << v;
    // The contrast amount stays at 40; the cleared switch alone takes the curve out of the chain.
    tone.bContrast = false;
    EXPECT_EQ(finishingToneCurve(tone, 70), e);
    // The highlights parameter reaches the highlights curve only.
    FinishingTone h;
    h.groupFinishing = true, h.bHighlights = true, h.highlights = -60;
    EXPECT_EQ(finishingToneCurve(h, 20), makeToneCurve(kCurveHighlights, -60, 20));
}

// finishingToneOf and finishingCurvesOf reach these members by name, so a plain struct with
// matching names can stand in for a full parameter block.
struct Block {  // the finishing fields of a parameter block, by name
    std::uint8_t bGroupFinishing = 1, bFinishExposure = 1, bFinishContrast = 0, bFinishShadows = 1,
                 bFinishBlacks = 0, bFinishWhites = 0, bFinishHighlights = 0;
    std::int32_t iFinishExposure = -25, iFinishContrast = 10, iFinishShadows = 35, iFinishBlacks = 0,
                 iFinishWhites = 0, iFinishHighlights = 0;
};

TEST(FinishingCurves, FourEqualSlots) {
    std::uint8_t out[1024];
    const FinishingTone tone = finishingToneOf(Block{});
    EXPECT_TRUE(tone.bShadows);
    EXPECT_FALSE(tone.bContrast);
    finishingCurves(out, tone, 70);
    const ToneCurve k = finishingToneCurve(tone, 70);
    for (int slot = 0; slot < 4; ++slot)
        for (int i = 0; i < 256; ++i) EXPECT_EQ(out[slot * 256 + i], k[i]);
    // Over a block, only the third value reaches the highlights curve.
    Block withHighlights;
    withHighlights.bFinishHighlights = 1, withHighlights.iFinishHighlights = -40;
    std::uint8_t viaBlock[1024];
    // Four different values go in, and only 20, the third, is used for the expected curve below. A
    // mix-up of the arguments would therefore show.
    EXPECT_EQ(finishingCurvesOf(viaBlock, withHighlights, 5, 6, 20, 8), 0);
    const ToneCurve h = finishingToneCurve(finishingToneOf(withHighlights), 20);
    // Offset 768 = 3 * 256 is the start of the fourth slot.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(viaBlock[768 + i], h[i]);
}

TEST(ExpandToneCurve, SixteenBitLevelsFollowTheEightBitCurve) {
    ToneCurve falling, bright;
    for (int i = 0; i < 256; ++i) {
        falling[i] = static_cast<std::uint8_t>(255 - i);
        // Inputs from 215 up all clip to 255, which gives the expansion a flat stretch to handle.
        bright[i] = static_cast<std::uint8_t>(std::min(255, i + 40));
    }
    struct Case {
        const char* name;
        ToneCurve curve;
    };
    const Case cases[] = {{"identity", identityCurve()},
                          {"falling", falling},
                          {"clipped brightening", bright},
                          {"exposure +1", makeToneCurve(kCurveExposure, 20, 0)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 256 levels sit 257 entries apart, and 255 * 257 = 65535 reaches the last index
        // exactly. Each step between two levels adds the difference of their curve values, so 257
        // steps add 257 times that difference. For the falling curve each step is -1; the
        // subtraction is done in int, so it can be negative. The step loop stops at 65534, where x
        // / 257 is 254 and the next level is still within the curve.
        const std::vector<std::uint16_t> wide = expandToneCurve(c.curve);
        // 8-bit level v is 16-bit level v x 257: both depths map it alike, the ends included.
        for (int v = 0; v < 256; ++v) ASSERT_EQ(wide[v * 257], c.curve[v] * 257) << v;
        // Between two levels the entries run evenly from one curve value to the next.
        for (int x = 0; x < 65535; ++x)
            ASSERT_EQ(wide[x + 1] - wide[x], c.curve[x / 257 + 1] - c.curve[x / 257]) << x;
    }
    // The identity is exact everywhere: an EV 0 pass leaves 16-bit whites white.
    const std::vector<std::uint16_t> id = expandToneCurve(identityCurve());
    for (int x = 0; x < 65536; ++x) ASSERT_EQ(id[x], x) << x;
}

TEST(ApplyToneCurve, EightAndSixteenBit) {
    const ToneCurve k = makeToneCurve(kCurveExposure, -20, 0);
    // Two pixels of four bytes. The fourth byte of each, 77, must come out unchanged while the
    // other three go through the curve.
    std::vector<std::uint8_t> p8 = {200, 100, 50, 77, 255, 0, 128, 77};
    WorkImage a;
    a.width = 2, a.height = 1, a.stride = 8, a.bytesPerPixel = 4, a.data = p8.data();
    applyToneCurve(a, k);
    EXPECT_EQ(p8, (std::vector<std::uint8_t>{k[200], k[100], k[50], 77, k[255], k[0], k[128], 77}));

    std::vector<std::uint16_t> p16 = {51200, 1000, 65535};
    WorkImage b;
    b.sampleType = 1, b.width = 1, b.height = 1, b.stride = 8, b.bytesPerPixel = 6;
    b.data = reinterpret_cast<std::uint8_t*>(p16.data());
    // 51200 and 1000 are not multiples of 257, so these samples land between two 8-bit levels and
    // test the interpolated entries as well as the end point.
    const std::vector<std::uint16_t> wide = expandToneCurve(k);
    applyToneCurve(b, k);
    EXPECT_EQ(p16[0], wide[51200]);
    EXPECT_EQ(p16[1], wide[1000]);
    EXPECT_EQ(p16[2], wide[65535]);
}

TEST(Passes, PreprocessExposureUsesTwentyTimesEv) {
    struct Case {
        int stored;  // as the panel stores it
        int amount;
    };
    // The stored number has the opposite sign and its size is offset by 20: -40 becomes 40 - 20 =
    // +20, 60 becomes -(60 - 20) = -40, and -20 is neutral.
    const Case cases[] = {{-20, 0}, {-40, 20}, {-60, 40}, {40, -20}, {60, -40}};
    for (const Case& c : cases) {
        std::vector<std::uint8_t> px(12);
        for (int i = 0; i < 12; ++i) px[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 20);
        WorkImage img;
        img.width = 4, img.height = 1, img.stride = 12, img.bytesPerPixel = 3, img.data = px.data();
        preprocessExposurePass(img, c.stored);
        const ToneCurve k = makeToneCurve(kCurveExposure, c.amount, 0);
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(px[static_cast<std::size_t>(i)], k[static_cast<std::size_t>(i * 20)]) << c.stored;
    }
}

TEST(Passes, FinishingTonePass) {
    std::vector<std::uint8_t> px(12, 90);
    WorkImage img;
    img.width = 4, img.height = 1, img.stride = 12, img.bytesPerPixel = 3, img.data = px.data();
    // With every amount at zero the samples must stay exactly as they were.
    finishingTonePass(img, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(px, std::vector<std::uint8_t>(12, 90));
    finishingTonePass(img, 0, 0, 0, 0, 0, -50);
    FinishingTone t;
    t.groupFinishing = true, t.bHighlights = true, t.highlights = -50;
    // The pass takes amounts without switches, so a non-zero amount is enough to turn its curve
    // on. It has no argument for the highlights parameter either; the result has to match the
    // curve built with 70.
    EXPECT_EQ(px[0], finishingToneCurve(t, 70)[90]);
}

}  // namespace
