/*
 * Moves a whole block of correction levels with one slider. applyUberStrength turns the slider
 * value and the base position into a signed strength from -100 to 100, copies the base block, then
 * shifts the levels it handles toward their full-scale values or their low ends. Full scales are
 * looked up by short name in a fixed table, with 100 for a name it lacks. Switches are copied as
 * they stand, except ASSOn.
 */
#include "model/UberParams.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

struct FullScale {
    const char* name;
    float value;
};

// Lookup order matters only for speed; every name is distinct.
constexpr FullScale kFullScales[] = {
    {"iStrength", 150.0f},    {"iTCC", 200.0f},    {"fTintScale", 1.5f},  {"iNoiseSensitivity", 6.0f},
    {"fSkinToneScale", 1.0f}, {"fContrast", 1.0f}, {"shrp_scal_1", 2.0f}, {"iBlackEnhance", 25.0f},
};

// Truncation toward zero that stays defined for values beyond the int32 range.
int32_t truncToInt(float x) {
    // NaN fails both range tests below, so it has to leave before the cast.
    if (std::isnan(x)) return 0;
    if (x >= 2147483648.0f) return INT32_MAX;
    if (x <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(x);
}

// t runs from -100 (result 0) through 0 (x unchanged) to 100 (result full). With x 100 and full
// 150, t 50 gives 125 and t -50 gives 50.
float towardFullScale(float x, float full, float t) {
    if (t > 0.0f) return (full - x) * t / 100.0f + x;
    return 0.0f - ((t + 100.0f) * x) / -100.0f;
}

void moveFloat(float& field, const char* name, float t) {
    field = towardFullScale(field, fullScaleValue(name), t);
}

void moveInt(int32_t& field, const char* name, float t) {
    field = truncToInt(towardFullScale(static_cast<float>(field), fullScaleValue(name), t));
}

}  // namespace

float fullScaleValue(const char* shortName) {
    if (!shortName) return 100.0f;
    for (const FullScale& f : kFullScales) {
        if (std::strcmp(shortName, f.name) == 0) return f.value;
    }
    return 100.0f;
}

void applyUberStrength(VMRParams& out, const UberParams& uber) {
    // Slider values beyond 0..200 act like the ends, and a base position at the ends is
    // moved one step inside, so neither division below can reach zero or overflow.
    const int32_t p = std::clamp(uber.basePosition, -99, 99);
    const int32_t v = std::clamp(uber.value, 0, 200);

    int32_t s;
    // The base stays unmoved at v = p + 100; s is the percentage of the way from there to either
    // end. With p 20, v 160 gives 4000 / 80 = 50 and v 60 gives 6000 / 120 - 100 = -50.
    if (v - 100 > p) {
        s = ((v - 100 - p) * 100) / (100 - p);
    } else {
        s = (v * 100) / (p + 100) - 100;
    }

    out = uber.base;
    // VMRParams::equals compares strength only while ASSOn is 0, so a moved strength counts there
    // only once this is cleared.
    if (out.bGroupTone && out.exposureOn && s != 0) out.ASSOn = 0;

    const float t = static_cast<float>(std::clamp(s, -100, 100));

    moveFloat(out.tintScale, "fTintScale", t);
    moveInt(out.TCC, "iTCC", t);
    moveInt(out.strength, "iStrength", t);
    moveFloat(out.contrast, "fContrast", t);
    moveFloat(out.shrp_scal_1, "shrp_scal_1", t);
    moveFloat(out.skinToneScale, "fSkinToneScale", t);

    {
        // The low end is -30, not 0: from x 0, t -50 gives -15.
        const float x = static_cast<float>(out.noiseStrength);
        const float y =
            t > 0.0f ? (30.0f - x) * t / 100.0f + x : -30.0f - ((t + 100.0f) * (x + 30.0f)) / -100.0f;
        out.noiseStrength = truncToInt(y);
    }
    {
        // A stronger overall correction lowers the detail offset, a weaker one raises it.
        const float u = static_cast<float>(std::clamp(-s, -100, 100));
        // Here the range is -5 to 5: from x 0, s 50 gives -2.5, stored as -2.
        const float x = static_cast<float>(out.noiseDetail);
        const float y =
            u > 0.0f ? (5.0f - x) * u / 100.0f + x : -5.0f - ((u + 100.0f) * (x + 5.0f)) / -100.0f;
        out.noiseDetail = truncToInt(y);
    }

    moveInt(out.skinDepth, "iSkinDepth", t);
    moveInt(out.fbSmooth, "iLumivasmooth", t);
    moveInt(out.fbTeeth, "iTeeth", t);
    moveInt(out.fbFaceSlim, "iFaceslim", t);
    moveInt(out.fbEyeEnhance, "iEyeenh", t);
    moveInt(out.fbEyeEnlarge, "iEyeenl", t);
    moveInt(out.fbEyeCircles, "iEyecirc", t);
    moveInt(out.fbCatchlight, "iCatchlight", t);
    moveInt(out.fbBlemish, "iBlemish", t);
    moveInt(out.fbDeflash, "iDeflash", t);
    moveInt(out.fbSkinToning, "iSkinToning", t);
    moveInt(out.fbBlush, "iBlush", t);
    moveInt(out.fbLipSharp, "iLipSharpen", t);
    moveInt(out.iBlackEnhance, "iBlackEnhance", t);
    moveInt(out.iMascara, "iMascara", t);
    moveInt(out.iEyeshadow, "iEyeshadow", t);
    moveInt(out.iEyeliner, "iEyeliner", t);
    moveInt(out.iLipstick, "iLipstick", t);
    moveInt(out.iLipliner, "iLipliner", t);
    moveInt(out.iFidelity, "iFidelity", t);
    moveInt(out.iLightDiffusion, "iLightDiffusion", t);
    moveInt(out.iBuiltinOutLutVibrancy, "iBuiltinOutLutVibrancy", t);
}

VMRParams applyUberStrength(const UberParams& uber) {
    VMRParams out;
    applyUberStrength(out, uber);
    return out;
}
