/*
 * Drives applyUberStrength, which turns one overall slider value into changes of many single
 * levels, and compares the resulting block with hand-computed numbers. The slider value and the
 * base position first give a relative strength s from -100 to 100; s then moves each level from
 * its base value toward its full scale or toward its weakest end. The helper uber builds the
 * input, and one table of integer levels serves the neutral, strongest and weakest tests. Further
 * tests cover the full-scale lookup, rounding, limits and the automatic selection flag.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "model/UberParams.h"

namespace {

// Builds the input in a fixed order: zero bytes, then default parameters, then the changes made by
// set. The position and value are written last, and set receives just the base block, so it cannot
// disturb them. An empty set is allowed and leaves the defaults.
UberParams uber(int32_t basePosition, int32_t value, const std::function<void(VMRParams&)>& set = {}) {
    UberParams u;
    std::memset(&u, 0, sizeof u);
    setDefaultParams(u.base);
    if (set) set(u.base);
    u.basePosition = basePosition;
    u.value = value;
    return u;
}

// Every integer level the overall strength moves, with its full-scale value.
struct IntLevel {
    const char* name;
    // A pointer to member lets one loop read the same level from the base and from the result, as
    // in out.*l.field.
    int32_t VMRParams::*field;
    int32_t full;
};
// These levels run from 0 at the weakest to full at the strongest. The noise levels are left out
// because their ranges are different: noiseStrength goes from -30 to 30, and noiseDetail runs the
// other way, from 5 to -5.
const IntLevel kIntLevels[] = {
    {"TCC", &VMRParams::TCC, 200},
    {"strength", &VMRParams::strength, 150},
    {"skinDepth", &VMRParams::skinDepth, 100},
    {"fbSmooth", &VMRParams::fbSmooth, 100},
    {"fbTeeth", &VMRParams::fbTeeth, 100},
    {"fbFaceSlim", &VMRParams::fbFaceSlim, 100},
    {"fbEyeEnhance", &VMRParams::fbEyeEnhance, 100},
    {"fbEyeEnlarge", &VMRParams::fbEyeEnlarge, 100},
    {"fbEyeCircles", &VMRParams::fbEyeCircles, 100},
    {"fbCatchlight", &VMRParams::fbCatchlight, 100},
    {"fbBlemish", &VMRParams::fbBlemish, 100},
    {"fbDeflash", &VMRParams::fbDeflash, 100},
    {"fbSkinToning", &VMRParams::fbSkinToning, 100},
    {"fbBlush", &VMRParams::fbBlush, 100},
    {"fbLipSharp", &VMRParams::fbLipSharp, 100},
    {"iBlackEnhance", &VMRParams::iBlackEnhance, 25},
    {"iMascara", &VMRParams::iMascara, 100},
    {"iEyeshadow", &VMRParams::iEyeshadow, 100},
    {"iEyeliner", &VMRParams::iEyeliner, 100},
    {"iLipstick", &VMRParams::iLipstick, 100},
    {"iLipliner", &VMRParams::iLipliner, 100},
    {"iFidelity", &VMRParams::iFidelity, 100},
    {"iLightDiffusion", &VMRParams::iLightDiffusion, 100},
    {"iBuiltinOutLutVibrancy", &VMRParams::iBuiltinOutLutVibrancy, 100},
};

}  // namespace

// The lookup is case-sensitive and falls back to 100 for a name it does not know: "iStrength"
// gives 150, but "istrength" gives 100. An empty or null name also gets the fallback.
TEST(FullScaleValue, ByShortName) {
    const struct {
        const char* name;
        float expected;
    } cases[] = {
        {"iStrength", 150.f},    {"iTCC", 200.f},       {"fTintScale", 1.5f}, {"iNoiseSensitivity", 6.f},
        {"fSkinToneScale", 1.f}, {"fContrast", 1.f},    {"shrp_scal_1", 2.f}, {"iBlackEnhance", 25.f},
        {"iSkinDepth", 100.f},   {"iskindepth", 100.f}, {"", 100.f},          {"istrength", 100.f},
        {"unknown", 100.f},
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(fullScaleValue(c.name), c.expected) << c.name;
    EXPECT_FLOAT_EQ(fullScaleValue(nullptr), 100.f);
}

TEST(ApplyUberStrength, NeutralLeavesTheBaseAlone) {
    // With base position 0, value 100 is the neutral point and s is 0. The chosen levels lie
    // inside their ranges, so a pull toward either end would show.
    const UberParams u = uber(0, 100, [](VMRParams& p) {
        p.strength = 37;
        p.noiseStrength = -7;
        p.noiseDetail = 3;
        p.fbBlush = 61;
    });
    const VMRParams out = applyUberStrength(u);
    // The automatic selection flag stays set because nothing moved.
    EXPECT_EQ(out.ASSOn, 1);
    for (const IntLevel& l : kIntLevels) EXPECT_EQ(out.*l.field, u.base.*l.field) << l.name;
    EXPECT_EQ(out.noiseStrength, -7);
    EXPECT_EQ(out.noiseDetail, 3);
    EXPECT_FLOAT_EQ(out.contrast, u.base.contrast);
}

TEST(ApplyUberStrength, StrongestMovesEveryLevelToFullScale) {
    // 250 must act like 200, the top of the slider. Then s = 100 and a level becomes (full -
    // level) * s / 100 + level, so TCC goes from 17 to 183 + 17 = 200.
    for (const int32_t value : {200, 250}) {
        const UberParams u = uber(0, value, [](VMRParams& p) {
            p.tintScale = 1.0f;
            p.noiseStrength = -12;
            p.noiseDetail = 4;
            p.TCC = 17;
        });
        const VMRParams out = applyUberStrength(u);
        for (const IntLevel& l : kIntLevels) EXPECT_EQ(out.*l.field, l.full) << l.name << " value " << value;
        EXPECT_EQ(out.noiseStrength, 30);
        // A stronger setting lowers noiseDetail, so its strongest end is the negative one.
        EXPECT_EQ(out.noiseDetail, -5);
        EXPECT_FLOAT_EQ(out.tintScale, 1.5f);
        EXPECT_FLOAT_EQ(out.contrast, 1.0f);
        EXPECT_FLOAT_EQ(out.shrp_scal_1, 2.0f);
        EXPECT_FLOAT_EQ(out.skinToneScale, 1.0f);
    }
}

TEST(ApplyUberStrength, WeakestMovesEveryLevelToZero) {
    // -50 must act like 0, the bottom of the slider. With s = -100 a level loses all of its own
    // value, whatever its full scale is.
    for (const int32_t value : {0, -50}) {
        const UberParams u = uber(0, value, [](VMRParams& p) {
            p.tintScale = 0.7f;
            p.noiseStrength = 12;
            p.noiseDetail = -2;
        });
        const VMRParams out = applyUberStrength(u);
        for (const IntLevel& l : kIntLevels) EXPECT_EQ(out.*l.field, 0) << l.name << " value " << value;
        // The weakest noise strength is -30 and not 0, so it is checked apart from the table.
        EXPECT_EQ(out.noiseStrength, -30);
        EXPECT_EQ(out.noiseDetail, 5);
        EXPECT_FLOAT_EQ(out.tintScale, 0.f);
        EXPECT_FLOAT_EQ(out.contrast, 0.f);
        EXPECT_FLOAT_EQ(out.shrp_scal_1, 0.f);
        EXPECT_FLOAT_EQ(out.skinToneScale, 0.f);
    }
}

// The neutral value is 100 plus the base position. Above it, s = (value - 100 - base) * 100 / (100
// - base); below it, s = value * 100 / (100 + base) - 100. Keeping the base within -99 to 99 stops
// both divisors from reaching zero. Going up covers the distance to full scale, so s = 50 takes a
// strength of 50 to (150 - 50) * 50 / 100 + 50 = 100. Going down shrinks the level itself.
TEST(ApplyUberStrength, RelativeStrengthCases) {
    const struct {
        const char* what;
        int32_t basePosition;
        int32_t value;
        // Changes the base block before the strength is applied; check then looks at the one
        // result the case is about.
        std::function<void(VMRParams&)> set;
        std::function<void(const VMRParams&)> check;
    } cases[] = {
        {"half way up", 0, 150, [](VMRParams& p) { p.strength = 50; },
         [](const VMRParams& o) { EXPECT_EQ(o.strength, 100); }},
        // s = (150 - 100 - 20) * 100 / 80 = 37 (truncated from 37.5): 50 -> (150-50)*37/100+50 = 87
        {"up from a raised base", 20, 150, [](VMRParams& p) { p.strength = 50; },
         [](const VMRParams& o) { EXPECT_EQ(o.strength, 87); }},
        // s = 60 * 100 / 120 - 100 = -50: 45 -> 22.5 -> 22
        {"down from a raised base", 20, 60, [](VMRParams& p) { p.fbTeeth = 45; },
         [](const VMRParams& o) { EXPECT_EQ(o.fbTeeth, 22); }},
        // base position 100 counts as 99: value 200 gives s = 100
        {"base at the top, strongest", 100, 200, [](VMRParams& p) { p.TCC = 10; },
         [](const VMRParams& o) { EXPECT_EQ(o.TCC, 200); }},
        // s = 150 * 100 / 199 - 100 = -25: 80 -> 60
        {"base at the top, lower value", 100, 150, [](VMRParams& p) { p.fbBlush = 80; },
         [](const VMRParams& o) { EXPECT_EQ(o.fbBlush, 60); }},
        // base position -100 counts as -99: value 0 gives s = -100
        {"base at the bottom, weakest", -100, 0, [](VMRParams& p) { p.fbBlush = 80; },
         [](const VMRParams& o) { EXPECT_EQ(o.fbBlush, 0); }},
        // s = 50, u = -50: -5 + 50 * 5 / 100 = -2.5, truncated toward zero
        {"noise detail truncates toward zero", 0, 150, [](VMRParams& p) { p.noiseDetail = 0; },
         [](const VMRParams& o) { EXPECT_EQ(o.noiseDetail, -2); }},
        // s = -50: -30 + 50 * 20 / 100 = -20
        {"noise strength weaker", 0, 50, [](VMRParams& p) { p.noiseStrength = -10; },
         [](const VMRParams& o) { EXPECT_EQ(o.noiseStrength, -20); }},
        {"noise detail weaker rises", 0, 50, [](VMRParams& p) { p.noiseDetail = 1; },
         [](const VMRParams& o) { EXPECT_EQ(o.noiseDetail, 3); }},
        {"float scale half way", 0, 150, [](VMRParams& p) { p.shrp_scal_1 = 1.0f; },
         [](const VMRParams& o) { EXPECT_FLOAT_EQ(o.shrp_scal_1, 1.5f); }},
        {"switches, colours and finishing pass through", 0, 180,
         [](VMRParams& p) { p.colorBlush = 0x12345678u, p.iFinishTemp = 33, p.fbTeethOn = 1; },
         [](const VMRParams& o) {
             // Value 180 gives s = 80, a large move, yet these fields must come through as they
             // were. Opacity and governor were not set by the case, so they show the default
             // values.
             EXPECT_EQ(o.colorBlush, 0x12345678u);
             EXPECT_EQ(o.iFinishTemp, 33);
             EXPECT_EQ(o.fbTeethOn, 1);
             EXPECT_EQ(o.vmOpacity, 100);
             EXPECT_EQ(o.governor, 50);
         }},
        // 2147483647 becomes 2^31 as a float, beyond int32: stored as the largest int32
        {"huge level stays defined", 0, 100, [](VMRParams& p) { p.strength = 2147483647; },
         [](const VMRParams& o) { EXPECT_EQ(o.strength, 2147483647); }},
        {"extreme slider and base values", 2147483647, -2147483647 - 1, [](VMRParams&) {},
         [](const VMRParams& o) { EXPECT_EQ(o.strength, 0); }},
    };
    for (const auto& c : cases) {
        // The checks are lambdas that do not know their case, so the trace supplies its name when
        // one fails.
        SCOPED_TRACE(c.what);
        const UberParams u = uber(c.basePosition, c.value, c.set);
        c.check(applyUberStrength(u));
    }
}

// The flag is cleared when tone and exposure are both on and s is not zero, in either direction.
// If one of the three conditions is missing, the flag keeps its base value of 1.
TEST(ApplyUberStrength, AutomaticStrengthSelectionIsClearedOnlyWhenItMatters) {
    const struct {
        const char* what;
        uint8_t tone;
        uint8_t exposure;
        int32_t value;
        uint8_t expectedASS;
    } cases[] = {
        {"tone and exposure on, moved", 1, 1, 150, 0},
        {"tone off", 0, 1, 150, 1},
        {"exposure off", 1, 0, 150, 1},
        {"not moved", 1, 1, 100, 1},
        {"moved down", 1, 1, 20, 0},
    };
    for (const auto& c : cases) {
        // Capturing c by reference is fine because uber calls the lambda before it returns.
        const UberParams u = uber(0, c.value, [&c](VMRParams& p) {
            p.bGroupTone = c.tone;
            p.exposureOn = c.exposure;
            p.ASSOn = 1;
        });
        VMRParams out;
        // This form writes into a block owned by the caller, which allows the input to be checked
        // for changes afterwards.
        applyUberStrength(out, u);
        EXPECT_EQ(out.ASSOn, c.expectedASS) << c.what;
        EXPECT_EQ(u.base.ASSOn, 1) << c.what;  // the block is not changed
    }
}
