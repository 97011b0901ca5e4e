/*
 * Holds the rules for a VMRParams block: its defaults, which switches count under their tool
 * group, when two blocks are equal, and how LUT identifiers convert to and from hex text. A gated
 * switch takes effect only when it and its group flag are both nonzero. setDefaultParams writes
 * the switches first and then derives the group flags from them through groupEnabledFromSwitches.
 * effectiveParams folds the group flags into the switches, and equals applies the same gating
 * while comparing.
 */
#include "model/VMRParams.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "model/UberParams.h"

namespace {

// Indexed by the numeric value of ToolGroup. The test table in groupEnabledFromSwitches follows
// the same order, so a new group needs its entry at the same position in both.
constexpr const char* kToolGroupNames[kToolGroupCount] = {
    "Tone", "Color", "Details", "Face", "Eyes", "Skin", "Makeup", "Looks", "Preprocess", "QuickCorrect",
};

constexpr const char* kDefaultFoliageGreen = "7215dd55be396c262099798f7d37f084";
constexpr const char* kDefaultFoliageBrown = "a5dc5b180d3e730407cdf780dd7e3a8c";

inline bool on(uint8_t v) {
    return v != 0;
}
inline uint8_t flag(bool v) {
    return v ? 1 : 0;
}
// A switch in effect: its group flag and itself.
inline bool gated(uint8_t group, uint8_t sw) {
    return group != 0 && sw != 0;
}
// A switch that is on with a level of 0 or below counts as off, so fbSmoothOn 1 with fbSmooth 0
// asks for nothing.
inline bool feature(uint8_t sw, int32_t level) {
    return sw != 0 && level > 0;
}
// Only the value 1 counts; unlike the other switches, a redeye of 2 is off.
inline bool redeyeInEffect(const VMRParams& p) {
    return p.bGroupEyes != 0 && p.redeye == 1;
}

// The group tests from here on read raw values only. Levels behind a switch and the current group
// flag play no part, so contrastOn with contrast 0 still turns Tone on.
bool toneFromSwitches(const VMRParams& p) {
    return on(p.exposureOn) || on(p.contrastOn) || on(p.skinDepthOn) || on(p.lightDiffusionOn);
}
bool colorFromSwitches(const VMRParams& p) {
    return on(p.tintOn) || on(p.TCCOn) || on(p.DCFOn) || on(p.bBuiltinOutLutVibrancy) ||
           on(p.bBuiltinInLutSky) || on(p.bBuiltinInLutFoliage);
}
bool detailsFromSwitches(const VMRParams& p) {
    return on(p.sharpenOn) || on(p.noiseRemovalOn);
}
bool faceFromSwitches(const VMRParams& p) {
    return on(p.fbTeethOn) || on(p.fbFaceSlimOn) || on(p.fbLipSharpOn);
}
bool eyesFromSwitches(const VMRParams& p) {
    return p.redeye == 1 || on(p.fbEyeEnhanceOn) || on(p.fbEyeEnlargeOn) || on(p.fbEyeCirclesOn) ||
           on(p.fbCatchlightOn);
}
bool skinFromSwitches(const VMRParams& p) {
    return on(p.skinToneCorrectionOn) || on(p.fbSmoothOn) || on(p.fbBlemishOn) || on(p.fbDeflashOn);
}
bool makeupFromSwitches(const VMRParams& p) {
    return on(p.fbSkinToningOn) || on(p.fbBlushOn);
}
bool looksFromSwitches(const VMRParams& p) {
    return on(p.boutLUT);
}
bool preprocessFromSwitches(const VMRParams& p) {
    return on(p.bPreprocessEV) || on(p.binLUT) || on(p.bNeutralDensity);
}
// This group is tested without a switch: a nonzero delta in either direction turns it on.
bool quickCorrectFromSwitches(const VMRParams& p) {
    return p.iDeltaR != 0 || p.iDeltaG != 0 || p.iDeltaB != 0;
}

// These five answer to no group flag: usesFaceRetouch counts them whatever bGroupMakeup holds, and
// makeupFromSwitches doesn't look at them.
bool makeupFeaturesOn(const VMRParams& p) {
    return feature(p.bMascara, p.iMascara) || feature(p.bEyeshadow, p.iEyeshadow) ||
           feature(p.bEyeliner, p.iEyeliner) || feature(p.bLipstick, p.iLipstick) ||
           feature(p.bLipliner, p.iLipliner);
}

// As a result, equals reports a block with a NaN in one of its compared floats as different even
// from itself.
bool sameFloat(float a, float b) {
    return a == b;
}  // a NaN never compares equal

}  // namespace

// An index outside the table gives an empty string, so the result is never null.
const char* toolGroupName(ToolGroup group) {
    const int i = static_cast<int>(group);
    return (i >= 0 && i < kToolGroupCount) ? kToolGroupNames[i] : "";
}

// Returns a writable reference, so loops can set flags by index. bGroupFinishing has no ToolGroup
// case and must be handled separately, as clearGroups does. A value outside the enumerators lands
// on bGroupTone, so keep indexes below kToolGroupCount.
uint8_t& VMRParams::groupFlag(ToolGroup group) {
    switch (group) {
        case ToolGroup::Tone:
            return bGroupTone;
        case ToolGroup::Color:
            return bGroupColor;
        case ToolGroup::Details:
            return bGroupDetails;
        case ToolGroup::Face:
            return bGroupFace;
        case ToolGroup::Eyes:
            return bGroupEyes;
        case ToolGroup::Skin:
            return bGroupSkin;
        case ToolGroup::Makeup:
            return bGroupMakeup;
        case ToolGroup::Looks:
            return bGroupLooks;
        case ToolGroup::Preprocess:
            return bGroupPreprocess;
        case ToolGroup::QuickCorrect:
            return bGroupQuickCorrect;
    }
    return bGroupTone;
}

uint8_t VMRParams::groupFlag(ToolGroup group) const {
    // Keeps the switch statement in one place. The other overload writes nothing and the flag is
    // returned by value, so the const block stays unchanged.
    return const_cast<VMRParams*>(this)->groupFlag(group);
}

// Answers from the individual switches, not from the stored group flag, so the two can disagree
// after clearGroups or an edit. The name must match exactly, case included; null or an unknown
// name gives false.
bool groupEnabledFromSwitches(const char* groupName, const VMRParams& p) {
    if (!groupName) return false;
    using Test = bool (*)(const VMRParams&);
    // The index found for the name picks the test, so a swapped pair would silently give one group
    // the answer of another.
    static constexpr Test kTests[kToolGroupCount] = {
        toneFromSwitches,       colorFromSwitches,        detailsFromSwitches, faceFromSwitches,
        eyesFromSwitches,       skinFromSwitches,         makeupFromSwitches,  looksFromSwitches,
        preprocessFromSwitches, quickCorrectFromSwitches,
    };
    for (int i = 0; i < kToolGroupCount; ++i) {
        if (std::strcmp(groupName, kToolGroupNames[i]) == 0) return kTests[i](p);
    }
    return false;
}

// Unlike setDefaultParams, this leaves every switch, group flag and level at 0, apart from
// vmOpacity.
void clearParams(VMRParams& p) {
    std::memset(&p, 0, sizeof p);
    p.vmOpacity = 100;
}

// Fills one of four floats, picked by its byte offset in VMRParams, and limits it to 0 up to its
// full scale: a tintScale of 2.0 becomes 1.5. A false return means the offset is not one of the
// four and out was left untouched.
bool readParamsFloat(std::size_t offset, double value, float& out) {
    struct Range {
        std::size_t offset;
        const char* shortName;  // of its full-scale value
    };
    static const Range kRanges[] = {
        {offsetof(VMRParams, tintScale), "fTintScale"},
        {offsetof(VMRParams, contrast), "fContrast"},
        {offsetof(VMRParams, shrp_scal_1), "shrp_scal_1"},
        {offsetof(VMRParams, skinToneScale), "fSkinToneScale"},
    };
    for (const Range& r : kRanges) {
        if (r.offset != offset) continue;
        // std::clamp would let a NaN through and turn infinity into an end of the range. Both take
        // the field's default instead, so an infinite contrast becomes 0.5.
        if (!std::isfinite(value)) {
            VMRParams defaults;
            setDefaultParams(defaults);
            std::memcpy(&out, reinterpret_cast<const char*>(&defaults) + offset, sizeof out);
        } else {
            // Clamping in double comes before the narrowing, so a value such as 1e300 never
            // reaches the float conversion.
            out =
                static_cast<float>(std::clamp(value, 0.0, static_cast<double>(fullScaleValue(r.shortName))));
        }
        return true;
    }
    return false;
}

// Overwrites all earlier content of p. A field that gets no assignment below starts at 0 from the
// memset.
void setDefaultParams(VMRParams& p) {
    // Padding included, so that blocks compared or hashed as raw memory agree.
    std::memset(&p, 0, sizeof p);
    // While this is 1, equals compares aggressive and governor and ignores the strength set below.
    p.ASSOn = 1;
    p.tintOn = 0;
    p.tintMethod = 1;
    p.tintScale = 0.0f;
    p.TCCOn = 0;
    p.TCC = 0;
    p.exposureOn = 1;
    p.aggressive = 0;
    p.governor = 50;
    p.strength = 100;
    p.contrastOn = 1;
    p.contrast = 0.5f;
    p.sharpenOn = 1;
    p.shrp_scal_1 = 0.5f;
    p.skinToneCorrectionOn = 0;
    p.skinToneMode = 0;
    p.skinToneScale = 1.0f;
    p.DCFOn = 0;
    p.DCF = 0;
    p.lightDiffusionOn = 0;
    p.noiseRemovalOn = 1;
    p.presetNumber = 0;
    // Zero is the middle of both noise ranges that applyUberStrength works in: -30 to 30 for
    // noiseStrength and -5 to 5 for noiseDetail.
    p.noiseStrength = 0;
    p.noiseDetail = 0;
    p.iNoiseSensitivity = -1;
    p.redeye = 1;
    p.vmOpacity = 100;
    p.contrastMode = 0;
    p.skinDepthOn = 0;
    p.skinDepth = 100;
    p.skinDepthBias = 2;
    p.fbSmoothOn = 1;
    p.fbSmooth = 50;
    p.fbSmoothMode = 1;
    p.fbTeethOn = 0;
    // The level is above 0 although the switch is 0, as with the other face features below, so
    // turning the switch on is enough for feature() to count it.
    p.fbTeeth = 50;
    p.fbFaceSlimOn = 0;
    p.fbFaceSlim = 50;
    p.fbEyeEnhanceOn = 0;
    p.fbEyeEnhance = 50;
    p.fbEyeEnlargeOn = 0;
    p.fbEyeEnlarge = 50;
    p.fbEyeCirclesOn = 0;
    p.fbEyeCircles = 50;
    p.fbCatchlightOn = 0;
    p.fbCatchlight = 50;
    p.fbBlemishOn = 0;
    p.fbBlemish = 50;
    p.fbDeflashOn = 0;
    p.fbDeflash = 50;
    p.fbCatchlightMode = 1;
    p.fbSmoothType = 1;
    p.fbSkinToningOn = 0;
    p.fbSkinToning = 50;
    p.fbSkinToningMode = 1;
    p.fbSkinToningType = 2;
    p.fbBlushOn = 0;
    p.fbBlush = 50;
    p.fbLipSharpOn = 0;
    p.fbLipSharp = 50;
    p.fbLipSharpType = 1;
    p.bComplexionAdjustment = 0;
    p.iDynamicRangeMode = 1;
    p.inLUT = LutGuid{};
    p.binLUT = 0;
    p.outLUT = LutGuid{};
    p.boutLUT = 0;
    p.iOutLUTstrength = 100;
    p.iInLUTstrength = 100;
    p.colorSkinToning = 0xFFF5BCA9u;
    p.colorBlush = 0xFFFD7171u;
    p.iBlackEnhance = 12;
    p.bMascara = 0;
    p.iMascara = 50;
    p.bEyeshadow = 0;
    p.iEyeshadow = 50;
    p.bEyeliner = 0;
    p.iEyeliner = 50;
    p.bLipstick = 0;
    p.iLipstick = 50;
    p.bLipliner = 0;
    p.iLipliner = 50;
    p.iMascaraSetting1 = 1;
    p.iMascaraSetting2 = 1;
    p.iEyeshadowSetting = 1;
    p.iEyelinerSetting = 1;
    p.colorEyeshadow1 = 0xFFFACBACu;
    p.colorEyeshadow2 = 0xFFFF8284u;
    p.colorEyeshadow3 = 0xFF401F1Au;
    p.colorLipstick = 0xFFFF5655u;
    p.colorLipliner = 0xFF960000u;
    // Set by hand because the loop at the end walks ToolGroup, which has no finishing entry.
    p.bGroupFinishing = 0;
    p.bFAE = 1;
    p.bPreprocessEV = 0;
    p.iPreprocessEV = 0;
    p.bBuiltinOutLutVibrancy = 0;
    p.iBuiltinOutLutVibrancy = 10;
    p.bBuiltinInLutSky = 0;
    p.guidBuiltinInlutSky = LutGuid{};
    p.iBuiltinInLutSky = 50;
    p.bNeutralDensity = 0;
    p.iNeutralDensity = 70;
    p.bBuiltinInLutFoliage = 0;
    p.guidBuiltinInlutFoliageGreen = guidFromHex(kDefaultFoliageGreen);
    p.iBuiltinInLutFoliageGreen = 10;
    p.guidBuiltinInlutFoliageBrown = guidFromHex(kDefaultFoliageBrown);
    p.iBuiltinInLutFoliageBrown = 10;
    p.iLightDiffusion = 50;
    p.iFidelity = 50;
    p.iDeltaR = 0;
    p.iDeltaG = 0;
    p.iDeltaB = 0;
    p.iFinishTemp = 0;
    p.iFinishTint = 0;
    p.iFinishExposure = 0;
    p.iFinishBlacks = 0;
    p.iFinishShadows = 0;
    p.iFinishHighlights = 0;
    p.iFinishWhites = 0;
    p.iFinishSaturation = 0;
    p.iFinishVibrancy = 0;
    p.iFinishContrast = 0;
    p.bFinishTemp = 0;
    p.bFinishTint = 0;
    p.bFinishExposure = 0;
    p.bFinishBlacks = 0;
    p.bFinishShadows = 0;
    p.bFinishHighlights = 0;
    p.bFinishWhites = 0;
    p.bFinishSaturation = 0;
    p.bFinishVibrancy = 0;
    p.bFinishContrast = 0;
    // Must follow the switch assignments, since the tests read p. These defaults turn on Tone
    // (exposureOn, contrastOn), Details (sharpenOn, noiseRemovalOn), Eyes (redeye) and Skin
    // (fbSmoothOn), and leave the other six groups off.
    for (int i = 0; i < kToolGroupCount; ++i) {
        const auto g = static_cast<ToolGroup>(i);
        p.groupFlag(g) = flag(groupEnabledFromSwitches(kToolGroupNames[i], p));
    }
}

// Built on the first call; C++ makes concurrent first calls wait for a single initialisation.
// Callers share one const block, so copy it before changing values.
const VMRParams& defaultParams() {
    static const VMRParams defaults = [] {
        VMRParams p;
        std::memset(&p, 0, sizeof p);
        setDefaultParams(p);
        return p;
    }();
    return defaults;
}

// A grouped feature counts when its group flag and switch are on and its level is above 0. The
// default block gives true through bGroupSkin, fbSmoothOn and fbSmooth 50; clearing bGroupSkin
// makes it false. redeye and skinToneCorrectionOn have no say.
bool VMRParams::usesFaceRetouch(const VMRParams& p) {
    const bool skin =
        on(p.bGroupSkin) && (feature(p.fbSmoothOn, p.fbSmooth) || feature(p.fbBlemishOn, p.fbBlemish) ||
                             feature(p.fbDeflashOn, p.fbDeflash));
    const bool makeup =
        on(p.bGroupMakeup) && (feature(p.fbSkinToningOn, p.fbSkinToning) || feature(p.fbBlushOn, p.fbBlush));
    const bool face =
        on(p.bGroupFace) && (feature(p.fbLipSharpOn, p.fbLipSharp) || feature(p.fbTeethOn, p.fbTeeth) ||
                             feature(p.fbFaceSlimOn, p.fbFaceSlim));
    const bool eyes =
        on(p.bGroupEyes) &&
        (feature(p.fbEyeEnhanceOn, p.fbEyeEnhance) || feature(p.fbEyeEnlargeOn, p.fbEyeEnlarge) ||
         feature(p.fbEyeCirclesOn, p.fbEyeCircles) || feature(p.fbCatchlightOn, p.fbCatchlight));
    return skin || makeup || face || eyes || makeupFeaturesOn(p);
}

// Tests the same features as usesFaceRetouch without the group flags, so true there implies true
// here, but not the reverse: a default block after clearGroups gives true here and false there.
// Add a new feature to both lists to keep that relation.
bool VMRParams::anyFaceFeatureOn(const VMRParams& p) {
    return feature(p.fbSmoothOn, p.fbSmooth) || feature(p.fbBlemishOn, p.fbBlemish) ||
           feature(p.fbDeflashOn, p.fbDeflash) || feature(p.fbSkinToningOn, p.fbSkinToning) ||
           feature(p.fbBlushOn, p.fbBlush) || feature(p.fbLipSharpOn, p.fbLipSharp) ||
           feature(p.fbTeethOn, p.fbTeeth) || feature(p.fbFaceSlimOn, p.fbFaceSlim) ||
           feature(p.fbEyeEnhanceOn, p.fbEyeEnhance) || feature(p.fbEyeEnlargeOn, p.fbEyeEnlarge) ||
           feature(p.fbEyeCirclesOn, p.fbEyeCircles) || feature(p.fbCatchlightOn, p.fbCatchlight) ||
           makeupFeaturesOn(p);
}

// Switches and levels survive, so the ToolGroup flags can be worked out again with
// groupEnabledFromSwitches. bGroupFinishing has no such test, and its old value is lost.
void VMRParams::clearGroups(VMRParams& p) {
    for (int i = 0; i < kToolGroupCount; ++i) p.groupFlag(static_cast<ToolGroup>(i)) = 0;
    p.bGroupFinishing = 0;
}

// Starts from a full copy, then rewrites the gated switches as 0 or 1: tintOn 1 under bGroupColor
// 0 comes out as 0. The group flags themselves are copied unchanged, so applying this to its own
// result changes nothing more.
bool VMRParams::effectiveParams(VMRParams& out, const VMRParams& in) {
    out = in;
    out.exposureOn = flag(gated(in.bGroupTone, in.exposureOn));
    out.contrastOn = flag(gated(in.bGroupTone, in.contrastOn));
    out.skinDepthOn = flag(gated(in.bGroupTone, in.skinDepthOn));
    out.lightDiffusionOn = flag(gated(in.bGroupTone, in.lightDiffusionOn));

    out.tintOn = flag(gated(in.bGroupColor, in.tintOn));
    out.TCCOn = flag(gated(in.bGroupColor, in.TCCOn));
    out.DCFOn = flag(gated(in.bGroupColor, in.DCFOn));
    out.bBuiltinOutLutVibrancy = flag(gated(in.bGroupColor, in.bBuiltinOutLutVibrancy));
    out.bBuiltinInLutSky = flag(gated(in.bGroupColor, in.bBuiltinInLutSky));
    out.bBuiltinInLutFoliage = flag(gated(in.bGroupColor, in.bBuiltinInLutFoliage));

    out.sharpenOn = flag(gated(in.bGroupDetails, in.sharpenOn));
    out.noiseRemovalOn = flag(gated(in.bGroupDetails, in.noiseRemovalOn));

    out.fbTeethOn = flag(gated(in.bGroupFace, in.fbTeethOn));
    out.fbFaceSlimOn = flag(gated(in.bGroupFace, in.fbFaceSlimOn));
    out.fbLipSharpOn = flag(gated(in.bGroupFace, in.fbLipSharpOn));

    // A stored redeye other than 1 also becomes 0 here.
    out.redeye = redeyeInEffect(in) ? 1 : 0;
    out.fbEyeEnhanceOn = flag(gated(in.bGroupEyes, in.fbEyeEnhanceOn));
    out.fbEyeEnlargeOn = flag(gated(in.bGroupEyes, in.fbEyeEnlargeOn));
    out.fbEyeCirclesOn = flag(gated(in.bGroupEyes, in.fbEyeCirclesOn));
    out.fbCatchlightOn = flag(gated(in.bGroupEyes, in.fbCatchlightOn));

    out.skinToneCorrectionOn = flag(gated(in.bGroupSkin, in.skinToneCorrectionOn));
    out.fbSmoothOn = flag(gated(in.bGroupSkin, in.fbSmoothOn));
    out.fbBlemishOn = flag(gated(in.bGroupSkin, in.fbBlemishOn));
    out.fbDeflashOn = flag(gated(in.bGroupSkin, in.fbDeflashOn));

    out.fbSkinToningOn = flag(gated(in.bGroupMakeup, in.fbSkinToningOn));
    out.fbBlushOn = flag(gated(in.bGroupMakeup, in.fbBlushOn));

    out.boutLUT = flag(gated(in.bGroupLooks, in.boutLUT));

    // bNeutralDensity stays as stored here; equality and the platform gate it.
    out.bPreprocessEV = flag(gated(in.bGroupPreprocess, in.bPreprocessEV));
    out.binLUT = flag(gated(in.bGroupPreprocess, in.binLUT));

    // Each finishing level depends on its own switch alone; bGroupFinishing is not consulted. The
    // switch stays as stored and only the level drops to 0.
    out.iFinishTemp = on(in.bFinishTemp) ? in.iFinishTemp : 0;
    out.iFinishTint = on(in.bFinishTint) ? in.iFinishTint : 0;
    out.iFinishExposure = on(in.bFinishExposure) ? in.iFinishExposure : 0;
    out.iFinishBlacks = on(in.bFinishBlacks) ? in.iFinishBlacks : 0;
    out.iFinishShadows = on(in.bFinishShadows) ? in.iFinishShadows : 0;
    out.iFinishHighlights = on(in.bFinishHighlights) ? in.iFinishHighlights : 0;
    out.iFinishWhites = on(in.bFinishWhites) ? in.iFinishWhites : 0;
    out.iFinishSaturation = on(in.bFinishSaturation) ? in.iFinishSaturation : 0;
    out.iFinishVibrancy = on(in.bFinishVibrancy) ? in.iFinishVibrancy : 0;
    out.iFinishContrast = on(in.bFinishContrast) ? in.iFinishContrast : 0;

    // True when none of these six switches is in effect. It reads out, not in, so a binLUT set
    // under a cleared bGroupPreprocess does not make it false.
    return !(on(out.bPreprocessEV) || on(out.binLUT) || on(out.boutLUT) || on(out.bBuiltinOutLutVibrancy) ||
             on(out.bBuiltinInLutSky) || on(out.bBuiltinInLutFoliage));
}

// Compares member by member in stages and returns at the first stage that differs, so padding
// bytes cannot matter. A field added to VMRParams is ignored here until it joins one of the lists.
bool VMRParams::equals(const VMRParams& a, const VMRParams& b) {
    // Stored switches and flags.
    const bool stored =
        a.ASSOn == b.ASSOn && a.bGroupTone == b.bGroupTone && a.bGroupColor == b.bGroupColor &&
        a.bGroupDetails == b.bGroupDetails && a.bGroupFace == b.bGroupFace && a.bGroupEyes == b.bGroupEyes &&
        a.bGroupSkin == b.bGroupSkin && a.bGroupMakeup == b.bGroupMakeup && a.bGroupLooks == b.bGroupLooks &&
        a.bGroupPreprocess == b.bGroupPreprocess && a.bGroupQuickCorrect == b.bGroupQuickCorrect &&
        a.bGroupFinishing == b.bGroupFinishing && a.bFAE == b.bFAE &&
        a.bComplexionAdjustment == b.bComplexionAdjustment && a.bMascara == b.bMascara &&
        a.bEyeshadow == b.bEyeshadow && a.bEyeliner == b.bEyeliner && a.bLipstick == b.bLipstick &&
        a.bLipliner == b.bLipliner && a.bFinishTemp == b.bFinishTemp && a.bFinishTint == b.bFinishTint &&
        a.bFinishExposure == b.bFinishExposure && a.bFinishBlacks == b.bFinishBlacks &&
        a.bFinishShadows == b.bFinishShadows && a.bFinishHighlights == b.bFinishHighlights &&
        a.bFinishWhites == b.bFinishWhites && a.bFinishSaturation == b.bFinishSaturation &&
        a.bFinishVibrancy == b.bFinishVibrancy && a.bFinishContrast == b.bFinishContrast;
    // Past this point each group flag is the same in both blocks, so a gated comparison can differ
    // only through the switch itself.
    if (!stored) return false;

        // Gated switches compared as they take effect.
#define VM_SAME_GATED(group, sw) (gated(a.group, a.sw) == gated(b.group, b.sw))
    // With bGroupColor 0 in both blocks, tintOn 1 and tintOn 0 match because neither takes effect.
    // With the group on, tintOn 1 and 2 match too, since gated yields a bool.
    const bool effective =
        VM_SAME_GATED(bGroupTone, exposureOn) && VM_SAME_GATED(bGroupTone, contrastOn) &&
        VM_SAME_GATED(bGroupTone, skinDepthOn) && VM_SAME_GATED(bGroupTone, lightDiffusionOn) &&
        VM_SAME_GATED(bGroupColor, tintOn) && VM_SAME_GATED(bGroupColor, TCCOn) &&
        VM_SAME_GATED(bGroupColor, DCFOn) && VM_SAME_GATED(bGroupColor, bBuiltinOutLutVibrancy) &&
        VM_SAME_GATED(bGroupColor, bBuiltinInLutSky) && VM_SAME_GATED(bGroupColor, bBuiltinInLutFoliage) &&
        VM_SAME_GATED(bGroupDetails, sharpenOn) && VM_SAME_GATED(bGroupDetails, noiseRemovalOn) &&
        VM_SAME_GATED(bGroupFace, fbTeethOn) && VM_SAME_GATED(bGroupFace, fbFaceSlimOn) &&
        VM_SAME_GATED(bGroupFace, fbLipSharpOn) && VM_SAME_GATED(bGroupEyes, fbEyeEnhanceOn) &&
        VM_SAME_GATED(bGroupEyes, fbEyeEnlargeOn) && VM_SAME_GATED(bGroupEyes, fbEyeCirclesOn) &&
        VM_SAME_GATED(bGroupEyes, fbCatchlightOn) && VM_SAME_GATED(bGroupSkin, skinToneCorrectionOn) &&
        VM_SAME_GATED(bGroupSkin, fbSmoothOn) && VM_SAME_GATED(bGroupSkin, fbBlemishOn) &&
        VM_SAME_GATED(bGroupSkin, fbDeflashOn) && VM_SAME_GATED(bGroupMakeup, fbSkinToningOn) &&
        VM_SAME_GATED(bGroupMakeup, fbBlushOn) && VM_SAME_GATED(bGroupLooks, boutLUT) &&
        VM_SAME_GATED(bGroupPreprocess, bPreprocessEV) && VM_SAME_GATED(bGroupPreprocess, binLUT) &&
        VM_SAME_GATED(bGroupPreprocess, bNeutralDensity) && redeyeInEffect(a) == redeyeInEffect(b);
#undef VM_SAME_GATED
    if (!effective) return false;

    // The exposure strength that steers the engine (ASSOn is equal on both sides here).
    if (on(a.ASSOn)) {
        if (a.aggressive != b.aggressive || a.governor != b.governor) return false;
    } else if (a.strength != b.strength) {
        return false;
    }

    // Levels, modes and colours as stored; iNoiseSensitivity takes no part.
    const bool levels =
        a.tintMethod == b.tintMethod && a.TCC == b.TCC && a.skinToneMode == b.skinToneMode &&
        a.DCF == b.DCF && a.presetNumber == b.presetNumber && a.noiseStrength == b.noiseStrength &&
        a.noiseDetail == b.noiseDetail && a.vmOpacity == b.vmOpacity && a.contrastMode == b.contrastMode &&
        a.skinDepth == b.skinDepth && a.skinDepthBias == b.skinDepthBias && a.fbSmooth == b.fbSmooth &&
        a.fbSmoothMode == b.fbSmoothMode && a.fbTeeth == b.fbTeeth && a.fbFaceSlim == b.fbFaceSlim &&
        a.fbEyeEnhance == b.fbEyeEnhance && a.fbEyeEnlarge == b.fbEyeEnlarge &&
        a.fbEyeCircles == b.fbEyeCircles && a.fbCatchlight == b.fbCatchlight && a.fbBlemish == b.fbBlemish &&
        a.fbDeflash == b.fbDeflash && a.fbCatchlightMode == b.fbCatchlightMode &&
        a.fbSmoothType == b.fbSmoothType && a.fbSkinToning == b.fbSkinToning &&
        a.fbSkinToningMode == b.fbSkinToningMode && a.fbSkinToningType == b.fbSkinToningType &&
        a.fbBlush == b.fbBlush && a.fbLipSharp == b.fbLipSharp && a.fbLipSharpType == b.fbLipSharpType &&
        a.iDynamicRangeMode == b.iDynamicRangeMode && a.iOutLUTstrength == b.iOutLUTstrength &&
        a.iInLUTstrength == b.iInLUTstrength && a.colorSkinToning == b.colorSkinToning &&
        a.colorBlush == b.colorBlush && a.iBlackEnhance == b.iBlackEnhance && a.iMascara == b.iMascara &&
        a.iEyeshadow == b.iEyeshadow && a.iEyeliner == b.iEyeliner && a.iLipstick == b.iLipstick &&
        a.iLipliner == b.iLipliner && a.iMascaraSetting1 == b.iMascaraSetting1 &&
        a.iMascaraSetting2 == b.iMascaraSetting2 && a.iEyeshadowSetting == b.iEyeshadowSetting &&
        a.iEyelinerSetting == b.iEyelinerSetting && a.colorEyeshadow1 == b.colorEyeshadow1 &&
        a.colorEyeshadow2 == b.colorEyeshadow2 && a.colorEyeshadow3 == b.colorEyeshadow3 &&
        a.colorLipstick == b.colorLipstick && a.colorLipliner == b.colorLipliner &&
        a.iPreprocessEV == b.iPreprocessEV && a.iBuiltinOutLutVibrancy == b.iBuiltinOutLutVibrancy &&
        a.iBuiltinInLutSky == b.iBuiltinInLutSky && a.iNeutralDensity == b.iNeutralDensity &&
        a.iBuiltinInLutFoliageGreen == b.iBuiltinInLutFoliageGreen &&
        a.iBuiltinInLutFoliageBrown == b.iBuiltinInLutFoliageBrown &&
        a.iLightDiffusion == b.iLightDiffusion && a.iFidelity == b.iFidelity && a.iDeltaR == b.iDeltaR &&
        a.iDeltaG == b.iDeltaG && a.iDeltaB == b.iDeltaB && a.iFinishTemp == b.iFinishTemp &&
        a.iFinishTint == b.iFinishTint && a.iFinishExposure == b.iFinishExposure &&
        a.iFinishBlacks == b.iFinishBlacks && a.iFinishShadows == b.iFinishShadows &&
        a.iFinishHighlights == b.iFinishHighlights && a.iFinishWhites == b.iFinishWhites &&
        a.iFinishSaturation == b.iFinishSaturation && a.iFinishVibrancy == b.iFinishVibrancy &&
        a.iFinishContrast == b.iFinishContrast && sameFloat(a.tintScale, b.tintScale) &&
        sameFloat(a.contrast, b.contrast) && sameFloat(a.shrp_scal_1, b.shrp_scal_1) &&
        sameFloat(a.skinToneScale, b.skinToneScale) && guidEquals(a.inLUT, b.inLUT) &&
        guidEquals(a.outLUT, b.outLUT) && guidEquals(a.guidBuiltinInlutSky, b.guidBuiltinInlutSky);
    // Levels count even while their switch is off: fbTeeth 50 against 60 makes the blocks differ
    // with fbTeethOn 0 in both.
    if (!levels) return false;

    // The foliage tables count only while the first block has them switched on.
    if (on(a.bBuiltinInLutFoliage)) {
        return guidEquals(a.guidBuiltinInlutFoliageGreen, b.guidBuiltinInlutFoliageGreen) &&
               guidEquals(a.guidBuiltinInlutFoliageBrown, b.guidBuiltinInlutFoliageBrown);
    }
    return true;
}

// Reads sixteen hex pairs in either case, the first into bytes[0], so a leading "0a" gives 10
// there. Null or text that yields fewer than sixteen values gives the all-zero identifier, never a
// partly filled one, and a caller cannot tell that from a text of zeros. Anything after the
// sixteenth pair is ignored.
LutGuid guidFromHex(const char* text) {
    LutGuid guid{};
    if (!text) return guid;
    // The x conversion writes an unsigned int, so the values cannot be scanned straight into the
    // byte array.
    unsigned int v[16] = {};
    const int n = std::sscanf(text, "%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x", &v[0],
                              &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11],
                              &v[12], &v[13], &v[14], &v[15]);
    if (n != 16) return guid;
    for (int i = 0; i < 16; ++i) guid.bytes[i] = static_cast<uint8_t>(v[i] & 0xFFu);
    return guid;
}

LutGuid guidFromHex(const std::string& text) {
    return guidFromHex(text.c_str());
}

// Lowercase, high half of each byte first: 0x0A becomes "0a". guidFromHex turns the result back
// into the same identifier.
std::string guidToHex(const LutGuid& guid) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out(32, '0');
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = kDigits[guid.bytes[i] >> 4];
        out[2 * i + 1] = kDigits[guid.bytes[i] & 0x0F];
    }
    return out;
}

bool guidEquals(const LutGuid& a, const LutGuid& b) {
    return std::memcmp(a.bytes, b.bytes, 16) == 0;
}

// Also true for what guidFromHex returns when it cannot parse its text.
bool guidIsNull(const LutGuid& guid) {
    return guidEquals(guid, LutGuid{});
}

// Reduces a level to a coarse label by its share of fullScale, which must be above 0. The limits
// are 0.33, 0.67 and 1: a value of 100 on a scale of 150 is 0.667 and still lands in "33-66". Only
// an exact 0 or a disabled feature gives "off"; a negative value falls into "1-32" and one beyond
// full scale into "100".
QByteArray intensityBucket(float value, bool enabled, float fullScale) {
    if (!enabled || value == 0.0f) return QByteArrayLiteral("off");
    const float ratio = value / fullScale;
    if (ratio < 0.33f) return QByteArrayLiteral("1-32");
    if (ratio < 0.67f) return QByteArrayLiteral("33-66");
    if (ratio < 1.0f) return QByteArrayLiteral("67-99");
    return QByteArrayLiteral("100");
}
