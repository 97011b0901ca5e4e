/*
 * Holds the settings of an image as one record per layer, with masks, geometry and face data
 * beside them. fillFrom folds the caller's group switches into the single switches, so later code
 * need not look at the groups again. The comparison functions tell whether a kept copy still
 * stands for the same result, with forceApply as the flag that overrules them: setDefaults raises
 * it and copyFrom clears it. toEngineParam is the last step, turning a record into the parameter
 * block that the engine reads. PlatformParamSet applies the same fill, copy and compare steps
 * layer by layer.
 */
#include "vmplat/passes/apply_record.h"

#include <algorithm>
#include <cstring>

namespace vmplat {

namespace {

// Source for copyGuid when a table is switched off, and equal to what setDefaults writes into the
// identifiers.
const std::uint8_t kZeroGuid[16] = {};

// Writes all 16 bytes either way, so no identifier from an earlier fill survives when keep is
// false.
void copyGuid(std::uint8_t (&dst)[16], const LutGuid& src, bool keep) {
    std::memcpy(dst, keep ? src.bytes : kZeroGuid, 16);
}

}  // namespace

// Many amounts start at a usable value such as 50 while their switch is off, so turning on the
// switch alone already has an effect. A member added to the record needs a line here, in fillFrom
// and in equals, or it keeps stale values or changes unnoticed.
void ApplyRecord::setDefaults() {
    ASSOn = 0, tintOn = 0, tintMethod = 1, tintScale = 1.0f;
    TCCOn = 1, TCC = 5, exposureOn = 1, aggressive = 1, governor = 100, strength = 0;
    contrastOn = 1, contrast = 0.0f, sharpenOn = 1, shrp_scal_1 = 1.0f;
    skinToneCorrectionOn = 1, skinToneMode = 0, skinToneScale = 1.0f;
    DCFOn = 0, DCF = 0, lightDiffusionOn = 0, noiseRemovalOn = 1, presetNumber = 0;
    // The pointer is dropped without freeing, so the record does not own the camera model string.
    // Whoever sets it must keep the string alive as long as the record may be compared.
    noiseStrength = 0, noiseDetail = 0, iNoiseSensitivity = -1, iISO = -1, pCameraModel = nullptr;
    redeye = 1, vmOpacity = 100, contrastMode = 0;
    skinDepthOn = false, skinDepth = 50, skinDepthBias = 2;
    fbSmoothOn = false, fbSmooth = 50, fbSmoothMode = 0, fbSmoothType = 2;
    fbTeethOn = false, fbTeeth = 50, fbFaceSlimOn = false, fbFaceSlim = 50;
    fbEyeEnhanceOn = false, fbEyeEnhance = 50, fbEyeEnlargeOn = false, fbEyeEnlarge = 50;
    fbEyeCirclesOn = false, fbEyeCircles = 50, fbCatchlightOn = false, fbCatchlight = 50;
    bComplexionAdjustment = false;
    fbBlemishOn = false, fbBlemish = 50, fbDeflashOn = false, fbDeflash = 50;
    fbCatchlightMode = 1, iDynamicRangeMode = 0;
    fbSkinToningOn = false, fbSkinToning = 20, fbSkinToningMode = 0, fbSkinToningType = 2;
    fbBlushOn = false, fbBlush = 20;
    fbLipSharpOn = false, fbLipSharp = 20, fbLipSharpType = 1;
    bMascara = false, iMascara = 50, bEyeshadow = false, iEyeshadow = 50, bEyeliner = false, iEyeliner = 50;
    bLipstick = false, iLipstick = 50, bLipliner = false, iLipliner = 50;
    iMascaraSetting1 = 1, iMascaraSetting2 = 1, iEyeshadowSetting = 1, iEyelinerSetting = 1;
    colorEyeshadow1 = 0xFFFACBAC, colorEyeshadow2 = 0xFFFF8284, colorEyeshadow3 = 0xFF401F1A;
    colorLipstick = 0xFFFF5655, colorLipliner = 0xFF960000;
    std::memset(inLUT, 0, 16);
    std::memset(outLUT, 0, 16);
    iOutLUTstrength = 100, iInLUTstrength = 100;
    colorSkinToning = 0xFFF5BCA9, colorBlush = 0xFFFD7171;
    iBlackEnhance = 12;
    bFAE = false;
    bPreprocessEV = false, iPreprocessEV = 0;
    bBuiltinOutLutVibrancy = false, iBuiltinOutLutVibrancy = 0;
    bBuiltinInLutSky = false, iBuiltinInLutSky = 0;
    std::memset(guidBuiltinInlutSky, 0, 16);
    bBuiltinInLutFoliage = false, iBuiltinInLutFoliageGreen = 0, iBuiltinInLutFoliageBrown = 0;
    std::memset(guidBuiltinInlutFoliageGreen, 0, 16);
    std::memset(guidBuiltinInlutFoliageBrown, 0, 16);
    iLightDiffusion = 0, iFidelity = 0;
    bNeutralDensity = false, iNeutralDensity = 0;
    iDeltaR = iDeltaG = iDeltaB = 0;
    iFinishTemp = iFinishTint = iFinishExposure = iFinishBlacks = iFinishShadows = iFinishHighlights = 0;
    iFinishWhites = iFinishSaturation = iFinishVibrancy = iFinishContrast = 0;
    bFinishTemp = bFinishTint = bFinishExposure = bFinishBlacks = bFinishShadows = bFinishHighlights = false;
    bFinishWhites = bFinishSaturation = bFinishVibrancy = bFinishContrast = false;
    // Makes the next equals on this record answer false even against identical settings, until
    // copyFrom clears the flag.
    forceApply = true;
}

// Amounts are mostly copied even when their switch ends up off, and equals still compares them, so
// moving a disabled amount counts as a change. iISO, pCameraModel and forceApply are not touched
// here and keep their earlier values.
void ApplyRecord::fillFrom(const VMRParams& p) {
    const bool tone = p.bGroupTone, color = p.bGroupColor, details = p.bGroupDetails, face = p.bGroupFace;
    const bool eyes = p.bGroupEyes, skin = p.bGroupSkin, makeup = p.bGroupMakeup, looks = p.bGroupLooks;
    const bool pre = p.bGroupPreprocess, quick = p.bGroupQuickCorrect, finishing = p.bGroupFinishing;
    // A switch holds only together with its group. Any non-zero byte counts as on and is reduced
    // to true, so 1 and 255 compare as equal later.
    auto on = [](std::uint8_t sw, bool group) { return sw != 0 && group; };

    // No group is applied here. toEngineParam combines this switch with exposureOn, which already
    // carries the tone group.
    ASSOn = p.ASSOn != 0;
    tintOn = on(p.tintOn, color);
    tintMethod = p.tintMethod;
    tintScale = p.tintScale;
    // A negative TCC turns the correction off even when its switch and group are on. The number
    // itself is still copied on the next line.
    TCCOn = on(p.TCCOn, color) && p.TCC >= 0;
    TCC = p.TCC;
    exposureOn = on(p.exposureOn, tone);
    aggressive = p.aggressive;
    governor = p.governor;
    strength = p.strength;
    contrastOn = on(p.contrastOn, tone);
    contrast = p.contrast;
    sharpenOn = on(p.sharpenOn, details);
    shrp_scal_1 = p.shrp_scal_1;
    skinToneCorrectionOn = on(p.skinToneCorrectionOn, skin);
    skinToneMode = p.skinToneMode;
    skinToneScale = p.skinToneScale;
    DCFOn = on(p.DCFOn, color);
    DCF = p.DCF;
    lightDiffusionOn = on(p.lightDiffusionOn, tone);
    noiseRemovalOn = on(p.noiseRemovalOn, details);
    presetNumber = p.presetNumber;
    noiseStrength = p.noiseStrength;
    noiseDetail = p.noiseDetail;
    iNoiseSensitivity = p.iNoiseSensitivity;
    // Stricter than the other switches: only the value 1 counts, so 2 gives 0 here although it
    // would pass as on elsewhere.
    redeye = (p.redeye == 1 && eyes) ? 1 : 0;
    vmOpacity = p.vmOpacity;
    contrastMode = p.contrastMode;
    skinDepthOn = on(p.skinDepthOn, tone);
    skinDepth = p.skinDepth;
    skinDepthBias = p.skinDepthBias;
    fbSmoothOn = on(p.fbSmoothOn, skin);
    fbSmooth = p.fbSmooth;
    fbSmoothMode = p.fbSmoothMode;
    fbSmoothType = p.fbSmoothType;
    fbTeethOn = on(p.fbTeethOn, face), fbTeeth = p.fbTeeth;
    fbFaceSlimOn = on(p.fbFaceSlimOn, face), fbFaceSlim = p.fbFaceSlim;
    fbEyeEnhanceOn = on(p.fbEyeEnhanceOn, eyes), fbEyeEnhance = p.fbEyeEnhance;
    fbEyeEnlargeOn = on(p.fbEyeEnlargeOn, eyes), fbEyeEnlarge = p.fbEyeEnlarge;
    fbEyeCirclesOn = on(p.fbEyeCirclesOn, eyes), fbEyeCircles = p.fbEyeCircles;
    fbCatchlightOn = on(p.fbCatchlightOn, eyes), fbCatchlight = p.fbCatchlight;
    bComplexionAdjustment = p.bComplexionAdjustment != 0;
    fbBlemishOn = on(p.fbBlemishOn, skin), fbBlemish = p.fbBlemish;
    fbDeflashOn = on(p.fbDeflashOn, skin), fbDeflash = p.fbDeflash;
    fbCatchlightMode = p.fbCatchlightMode;
    iDynamicRangeMode = p.iDynamicRangeMode;
    fbSkinToningOn = on(p.fbSkinToningOn, makeup), fbSkinToning = p.fbSkinToning;
    fbSkinToningMode = p.fbSkinToningMode, fbSkinToningType = p.fbSkinToningType;
    fbBlushOn = on(p.fbBlushOn, makeup), fbBlush = p.fbBlush;
    fbLipSharpOn = on(p.fbLipSharpOn, face), fbLipSharp = p.fbLipSharp, fbLipSharpType = p.fbLipSharpType;
    bMascara = p.bMascara != 0, iMascara = p.iMascara;
    bEyeshadow = p.bEyeshadow != 0, iEyeshadow = p.iEyeshadow;
    bEyeliner = p.bEyeliner != 0, iEyeliner = p.iEyeliner;
    bLipstick = p.bLipstick != 0, iLipstick = p.iLipstick;
    bLipliner = p.bLipliner != 0, iLipliner = p.iLipliner;
    iMascaraSetting1 = p.iMascaraSetting1, iMascaraSetting2 = p.iMascaraSetting2;
    iEyeshadowSetting = p.iEyeshadowSetting, iEyelinerSetting = p.iEyelinerSetting;
    colorEyeshadow1 = p.colorEyeshadow1, colorEyeshadow2 = p.colorEyeshadow2,
    colorEyeshadow3 = p.colorEyeshadow3;
    colorLipstick = p.colorLipstick, colorLipliner = p.colorLipliner;
    // A table whose switch or group is off is stored as sixteen zero bytes. Two blocks that name
    // different but disabled tables therefore compare as equal.
    copyGuid(inLUT, p.inLUT, on(p.binLUT, pre));
    copyGuid(outLUT, p.outLUT, on(p.boutLUT, looks));
    iOutLUTstrength = p.iOutLUTstrength, iInLUTstrength = p.iInLUTstrength;
    colorSkinToning = p.colorSkinToning, colorBlush = p.colorBlush;
    iBlackEnhance = p.iBlackEnhance;
    bFAE = p.bFAE != 0;
    bPreprocessEV = on(p.bPreprocessEV, pre), iPreprocessEV = p.iPreprocessEV;
    bBuiltinOutLutVibrancy = on(p.bBuiltinOutLutVibrancy, color),
    iBuiltinOutLutVibrancy = p.iBuiltinOutLutVibrancy;
    bBuiltinInLutSky = on(p.bBuiltinInLutSky, color), iBuiltinInLutSky = p.iBuiltinInLutSky;
    // Kept whatever the switch says, unlike inLUT and outLUT, so a changed identifier makes two
    // records differ even while the adjustment is off. Code that uses it must check
    // bBuiltinInLutSky first.
    copyGuid(guidBuiltinInlutSky, p.guidBuiltinInlutSky, true);
    bBuiltinInLutFoliage = on(p.bBuiltinInLutFoliage, color);
    copyGuid(guidBuiltinInlutFoliageGreen, p.guidBuiltinInlutFoliageGreen, true);
    iBuiltinInLutFoliageGreen = p.iBuiltinInLutFoliageGreen;
    copyGuid(guidBuiltinInlutFoliageBrown, p.guidBuiltinInlutFoliageBrown, true);
    iBuiltinInLutFoliageBrown = p.iBuiltinInLutFoliageBrown;
    iLightDiffusion = p.iLightDiffusion, iFidelity = p.iFidelity;
    bNeutralDensity = on(p.bNeutralDensity, pre), iNeutralDensity = p.iNeutralDensity;
    // The three offsets have no switch of their own, so a group that is off is expressed by zeros:
    // a red offset of 12 becomes 0.
    iDeltaR = quick ? p.iDeltaR : 0, iDeltaG = quick ? p.iDeltaG : 0, iDeltaB = quick ? p.iDeltaB : 0;
    // Finishing amounts are zeroed along with their switches when the group is off. Changes inside
    // a disabled finishing group thus never make two records differ, in contrast to the other
    // amounts above.
    const auto fin = [finishing](std::int32_t v) { return finishing ? v : 0; };
    const auto finOn = [finishing](std::uint8_t v) { return finishing && v != 0; };
    iFinishTemp = fin(p.iFinishTemp), iFinishTint = fin(p.iFinishTint),
    iFinishExposure = fin(p.iFinishExposure);
    iFinishBlacks = fin(p.iFinishBlacks), iFinishShadows = fin(p.iFinishShadows);
    iFinishHighlights = fin(p.iFinishHighlights), iFinishWhites = fin(p.iFinishWhites);
    iFinishSaturation = fin(p.iFinishSaturation), iFinishVibrancy = fin(p.iFinishVibrancy);
    iFinishContrast = fin(p.iFinishContrast);
    bFinishTemp = finOn(p.bFinishTemp), bFinishTint = finOn(p.bFinishTint),
    bFinishExposure = finOn(p.bFinishExposure);
    bFinishBlacks = finOn(p.bFinishBlacks), bFinishShadows = finOn(p.bFinishShadows);
    bFinishHighlights = finOn(p.bFinishHighlights), bFinishWhites = finOn(p.bFinishWhites);
    bFinishSaturation = finOn(p.bFinishSaturation), bFinishVibrancy = finOn(p.bFinishVibrancy);
    bFinishContrast = finOn(p.bFinishContrast);
}

// Must be used instead of plain assignment when a record is kept for later comparison, because
// assignment would carry a raised forceApply along and the copy would then never compare as equal.
void ApplyRecord::copyFrom(const ApplyRecord& other) {
    *this = other;
    // Has to follow the assignment, which overwrites the flag with the source's value.
    forceApply = false;
}

// Not symmetric: only this record's forceApply is consulted, not the other's. Call it on the kept
// copy, whose flag copyFrom has cleared. Otherwise a source still fresh from setDefaults would
// answer false against its own copy.
bool ApplyRecord::equals(const ApplyRecord& o) const {
    if (forceApply) return false;
    // One null and one non-null model differ, and two nulls match. This settles the null cases
    // before strcmp, which must not be given a null pointer.
    if ((pCameraModel == nullptr) != (o.pCameraModel == nullptr)) return false;
    if (pCameraModel != nullptr && std::strcmp(pCameraModel, o.pCameraModel) != 0) return false;
    if (ASSOn != o.ASSOn) return false;
    // Only the values that matter for the chosen mode are compared. With ASSOn set, a manual
    // strength of 20 against 60 makes no difference, since toEngineParam then sends 0 in both
    // cases. Without it, aggressive is left out instead.
    if (ASSOn) {
        // The governor is the automatic strength's ceiling: a new ceiling is a new result.
        if (aggressive != o.aggressive || governor != o.governor) return false;
    } else if (strength != o.strength || governor != o.governor) {
        return false;
    }
    const auto same16 = [](const std::uint8_t* a, const std::uint8_t* b) {
        return std::memcmp(a, b, 16) == 0;
    };
    // Floating-point members are compared exactly, without a tolerance, so the smallest change
    // counts. A NaN in one of them makes the record differ even from an identical copy.
    return tintOn == o.tintOn && tintMethod == o.tintMethod && tintScale == o.tintScale && TCCOn == o.TCCOn &&
           TCC == o.TCC && exposureOn == o.exposureOn && contrastOn == o.contrastOn &&
           contrast == o.contrast && sharpenOn == o.sharpenOn && shrp_scal_1 == o.shrp_scal_1 &&
           skinToneCorrectionOn == o.skinToneCorrectionOn && skinToneMode == o.skinToneMode &&
           skinToneScale == o.skinToneScale && DCFOn == o.DCFOn && DCF == o.DCF &&
           lightDiffusionOn == o.lightDiffusionOn && noiseRemovalOn == o.noiseRemovalOn &&
           presetNumber == o.presetNumber && noiseStrength == o.noiseStrength &&
           noiseDetail == o.noiseDetail && iNoiseSensitivity == o.iNoiseSensitivity && iISO == o.iISO &&
           redeye == o.redeye && vmOpacity == o.vmOpacity && contrastMode == o.contrastMode &&
           skinDepthOn == o.skinDepthOn && skinDepth == o.skinDepth && skinDepthBias == o.skinDepthBias &&
           fbSmoothOn == o.fbSmoothOn && fbSmooth == o.fbSmooth && fbSmoothMode == o.fbSmoothMode &&
           fbSmoothType == o.fbSmoothType && fbTeethOn == o.fbTeethOn && fbTeeth == o.fbTeeth &&
           fbFaceSlimOn == o.fbFaceSlimOn && fbFaceSlim == o.fbFaceSlim &&
           fbEyeEnhanceOn == o.fbEyeEnhanceOn && fbEyeEnhance == o.fbEyeEnhance &&
           fbEyeEnlargeOn == o.fbEyeEnlargeOn && fbEyeEnlarge == o.fbEyeEnlarge &&
           fbEyeCirclesOn == o.fbEyeCirclesOn && fbEyeCircles == o.fbEyeCircles &&
           fbCatchlightOn == o.fbCatchlightOn && fbCatchlight == o.fbCatchlight &&
           bComplexionAdjustment == o.bComplexionAdjustment && fbBlemishOn == o.fbBlemishOn &&
           fbBlemish == o.fbBlemish && fbDeflashOn == o.fbDeflashOn && fbDeflash == o.fbDeflash &&
           fbCatchlightMode == o.fbCatchlightMode && iDynamicRangeMode == o.iDynamicRangeMode &&
           fbSkinToningOn == o.fbSkinToningOn && fbSkinToning == o.fbSkinToning &&
           fbSkinToningMode == o.fbSkinToningMode && fbSkinToningType == o.fbSkinToningType &&
           fbBlushOn == o.fbBlushOn && fbBlush == o.fbBlush && fbLipSharpOn == o.fbLipSharpOn &&
           fbLipSharp == o.fbLipSharp && fbLipSharpType == o.fbLipSharpType && bMascara == o.bMascara &&
           iMascara == o.iMascara && bEyeshadow == o.bEyeshadow && iEyeshadow == o.iEyeshadow &&
           bEyeliner == o.bEyeliner && iEyeliner == o.iEyeliner && bLipstick == o.bLipstick &&
           iLipstick == o.iLipstick && bLipliner == o.bLipliner && iLipliner == o.iLipliner &&
           iMascaraSetting1 == o.iMascaraSetting1 && iMascaraSetting2 == o.iMascaraSetting2 &&
           iEyeshadowSetting == o.iEyeshadowSetting && iEyelinerSetting == o.iEyelinerSetting &&
           colorEyeshadow1 == o.colorEyeshadow1 && colorEyeshadow2 == o.colorEyeshadow2 &&
           colorEyeshadow3 == o.colorEyeshadow3 && colorLipstick == o.colorLipstick &&
           colorLipliner == o.colorLipliner && same16(inLUT, o.inLUT) && same16(outLUT, o.outLUT) &&
           iOutLUTstrength == o.iOutLUTstrength && iInLUTstrength == o.iInLUTstrength &&
           colorSkinToning == o.colorSkinToning && colorBlush == o.colorBlush &&
           iBlackEnhance == o.iBlackEnhance && bFAE == o.bFAE && bPreprocessEV == o.bPreprocessEV &&
           iPreprocessEV == o.iPreprocessEV && bBuiltinOutLutVibrancy == o.bBuiltinOutLutVibrancy &&
           iBuiltinOutLutVibrancy == o.iBuiltinOutLutVibrancy && bBuiltinInLutSky == o.bBuiltinInLutSky &&
           same16(guidBuiltinInlutSky, o.guidBuiltinInlutSky) && iBuiltinInLutSky == o.iBuiltinInLutSky &&
           bBuiltinInLutFoliage == o.bBuiltinInLutFoliage &&
           same16(guidBuiltinInlutFoliageGreen, o.guidBuiltinInlutFoliageGreen) &&
           iBuiltinInLutFoliageGreen == o.iBuiltinInLutFoliageGreen &&
           same16(guidBuiltinInlutFoliageBrown, o.guidBuiltinInlutFoliageBrown) &&
           iBuiltinInLutFoliageBrown == o.iBuiltinInLutFoliageBrown && iLightDiffusion == o.iLightDiffusion &&
           iFidelity == o.iFidelity && bNeutralDensity == o.bNeutralDensity &&
           iNeutralDensity == o.iNeutralDensity && iDeltaR == o.iDeltaR && iDeltaG == o.iDeltaG &&
           iDeltaB == o.iDeltaB && iFinishTemp == o.iFinishTemp && iFinishTint == o.iFinishTint &&
           iFinishExposure == o.iFinishExposure && iFinishBlacks == o.iFinishBlacks &&
           iFinishShadows == o.iFinishShadows && iFinishHighlights == o.iFinishHighlights &&
           iFinishWhites == o.iFinishWhites && iFinishSaturation == o.iFinishSaturation &&
           iFinishVibrancy == o.iFinishVibrancy && iFinishContrast == o.iFinishContrast &&
           bFinishTemp == o.bFinishTemp && bFinishTint == o.bFinishTint &&
           bFinishExposure == o.bFinishExposure && bFinishBlacks == o.bFinishBlacks &&
           bFinishShadows == o.bFinishShadows && bFinishHighlights == o.bFinishHighlights &&
           bFinishWhites == o.bFinishWhites && bFinishSaturation == o.bFinishSaturation &&
           bFinishVibrancy == o.bFinishVibrancy && bFinishContrast == o.bFinishContrast;
}

// Each switch is paired with its amount, and one pair that is on with an amount of at least 1 is
// enough. fbSmoothOn with fbSmooth 0 does not count, while the same switch with 1 does. A new
// feature of this kind must be added to the list to be noticed.
bool ApplyRecord::anyFaceFeature() const {
    const std::pair<bool, std::int32_t> pairs[] = {
        {fbSmoothOn, fbSmooth},         {fbSkinToningOn, fbSkinToning}, {fbBlushOn, fbBlush},
        {fbLipSharpOn, fbLipSharp},     {fbTeethOn, fbTeeth},           {fbFaceSlimOn, fbFaceSlim},
        {fbEyeEnhanceOn, fbEyeEnhance}, {fbEyeEnlargeOn, fbEyeEnlarge}, {fbEyeCirclesOn, fbEyeCircles},
        {fbCatchlightOn, fbCatchlight}, {fbBlemishOn, fbBlemish},       {fbDeflashOn, fbDeflash},
        {bMascara, iMascara},           {bEyeshadow, iEyeshadow},       {bEyeliner, iEyeliner},
        {bLipstick, iLipstick},         {bLipliner, iLipliner},
    };
    for (const auto& p : pairs)
        if (p.first && p.second >= 1) return true;
    return false;
}

// Looks at switches only, so a correction that is on with amount 0 still counts. wantsEnginePass
// relies on this answer and adds the opacity test, which means that a switch missing here could
// leave the engine pass out.
bool ApplyRecord::anyCoreCorrection() const {
    return tintOn || exposureOn || contrastOn || TCCOn || DCFOn || sharpenOn || lightDiffusionOn ||
           skinToneCorrectionOn || skinDepthOn;
}

// Switches alone decide here too, and neither the amounts nor the inLUT identifier are looked at.
bool ApplyRecord::anyInputAdjustment() const {
    return bPreprocessEV || bBuiltinInLutSky || bBuiltinInLutFoliage;
}

// Expects a record whose group switches are already folded in, since no group is checked here.
// enginePass calls it right before handing the block to the engine.
void ApplyRecord::toEngineParam(VMRPARAM& out) const {
    // The block starts from zero, so every field not assigned below reaches the engine as 0 rather
    // than as leftover stack content.
    std::memset(&out, 0, sizeof out);
    VMRCOREPARAM& c = out.core;
    c.bEnabled = 1;
    c.bAbnormalTintRemoval = tintOn;
    c.eTintMode = tintMethod;
    c.fTintScale = tintScale;
    c.iBlackEnhancement = iBlackEnhance;
    c.bVibrancy = TCCOn;
    c.iVibrancy = TCC;
    // The manual strength is sent only with exposure on and automatic selection off, and is 0
    // otherwise. In automatic mode enginePass reads the engine's choice back from this same field
    // after the call.
    c.iStrength = (exposureOn && !ASSOn) ? strength : 0;
    c.bContrast = contrastOn;
    c.eContrastMode = contrastMode;
    // contrast x 100 truncated; held inside int32 so that a stray value cannot overflow.
    const double scaled = static_cast<double>(contrast) * 100.0;
    // The self-comparison is true only for NaN, which clamp would let through and whose conversion
    // to an integer is undefined. Ordinary values lose their fraction toward zero: 0.125 gives
    // 12.5 and then 12, and -0.125 gives -12.
    c.iContrast =
        scaled != scaled ? 0 : static_cast<std::int32_t>(std::clamp(scaled, -2147483648.0, 2147483647.0));
    // With skinDepthOn unset, mode and scale both go out as 0, whatever the record holds. With it
    // set, a skinDepth of 50 becomes a scale of 0.5.
    c.eBiasMode = skinDepthOn ? skinDepthBias : 0;
    c.fBiasScale = skinDepthOn ? static_cast<float>(skinDepth) / 100.0f : 0.0f;
    c.bSharpen = sharpenOn;
    c.fSharpenScale = shrp_scal_1;
    // Excludes the manual strength above: at most one of the two is in effect, and with exposure
    // off neither is.
    c.bUseAutomaticStrengthSelection = (exposureOn && ASSOn) ? 1 : 0;
    c.bUseFAE = bFAE ? 1 : 0;
    c.eAggressiveness = aggressive;
    c.iMaxStrength = governor;
    c.bInfrared = skinToneCorrectionOn;
    c.fInfrared = skinToneScale;
    c.bLightDiffusion = lightDiffusionOn;
    c.fLightDiffusion = static_cast<float>(iLightDiffusion) / 100.0f;
    // Mode 1 follows the exposure and contrast switches, mode 2 is off, and any other value,
    // including the default 0, is on.
    c.bDynamicRange =
        iDynamicRangeMode == 1 ? ((exposureOn || contrastOn) ? 1 : 0) : (iDynamicRangeMode == 2 ? 0 : 1);
    c.bDCF = DCFOn;
    c.eDCFMode = DCF;
    // Sent even when DCFOn is unset, as a fraction of 100: an iFidelity of 25 becomes 0.25.
    c.fDCF = static_cast<float>(iFidelity) / 100.0f;
}

// The layer count is fixed here; fromView and copyFrom fill the existing layers and never resize.
// A count of zero or less still yields one layer, because masks[0] is written below and
// activeLayerCount takes the first layer for granted.
PlatformParamSet::PlatformParamSet(int layerCount) {
    const int n = std::max(1, layerCount);
    records.resize(static_cast<std::size_t>(n));
    LayerMask none{};
    none.type = MaskNone;
    none.centerX = 0.5f, none.centerY = 0.5f;
    masks.assign(static_cast<std::size_t>(n), none);
    // The first layer covers the whole image, while further layers stay inactive until they are
    // given a mask type other than MaskNone.
    masks[0].type = MaskAll;
    geometry = CropGeometry{};
    // Centre 0.5 and size 1.0 describe the full, uncropped frame in relative units.
    geometry.centerX = 0.5f, geometry.centerY = 0.5f, geometry.width = 1.0f, geometry.height = 1.0f;
}

// Null parts of the view leave the matching part of this set as it was, so a set can be updated
// piece by piece. Faces are the exception: they are cleared and replaced on each call.
void PlatformParamSet::fromView(const ParamsView& view) {
    // Bounded by both sides: a view of five layers fills only the first three of a three-layer
    // set, and a view of one leaves the second and third unchanged.
    const int n = std::min(view.layerCount, layerCount());
    for (int i = 0; i < n; ++i) {
        if (view.blocks != nullptr) records[static_cast<std::size_t>(i)].fillFrom(view.blocks[i]);
        if (view.masks != nullptr) masks[static_cast<std::size_t>(i)] = view.masks[i];
    }
    if (view.geometry != nullptr) geometry = *view.geometry;
    // Cleared before the test below, so a view without faces leaves none behind from an earlier
    // image.
    faces.clear();
    faceCount = 0;
    if (view.faces != nullptr && view.faceCount > 0) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(view.faces);
        // The bytes are copied, so the view's face array may go away afterwards. The count is
        // widened before the multiplication so that the size is not computed in int, and the test
        // above has already ruled out negative counts.
        faces.assign(bytes, bytes + static_cast<std::size_t>(view.faceCount) * kFaceRecordBytes);
        faceCount = view.faceCount;
    }
}

// Copies as many layers as both sets have. Layers beyond that keep their content, and sets of
// different size still compare as unequal afterwards.
void PlatformParamSet::copyFrom(const PlatformParamSet& other) {
    const int n = std::min(layerCount(), other.layerCount());
    for (int i = 0; i < n; ++i) {
        // Goes through the record's own copyFrom so that forceApply is cleared in each copied
        // layer. Assigning the vector as a whole would keep the flags.
        records[static_cast<std::size_t>(i)].copyFrom(other.records[static_cast<std::size_t>(i)]);
        masks[static_cast<std::size_t>(i)] = other.masks[static_cast<std::size_t>(i)];
    }
    geometry = other.geometry;
    faces = other.faces;
    faceCount = other.faceCount;
}

// The first layer counts whatever its mask type, so the answer is at least 1. Active layers need
// not be adjacent: with the second mask at MaskNone and the third set, the result is 2.
int PlatformParamSet::activeLayerCount() const {
    int n = 1;
    for (std::size_t i = 1; i < masks.size(); ++i)
        if (masks[i].type != MaskNone) ++n;
    return n;
}

// As with the records, call this on the kept set, because a forceApply raised in any of its layers
// makes the answer false.
bool PlatformParamSet::equals(const PlatformParamSet& other) const {
    if (layerCount() != other.layerCount()) return false;
    const int active = activeLayerCount();
    if (active != other.activeLayerCount()) return false;
    // Runs over all layers, not just the active ones, so a changed record behind a MaskNone mask
    // also makes the sets differ.
    for (int i = 0; i < layerCount(); ++i) {
        const auto k = static_cast<std::size_t>(i);
        if (!records[k].equals(other.records[k]) || !LayerMask::equals(masks[k], other.masks[k]))
            return false;
    }
    // The crop geometry matters only once a second layer is active. With the first layer alone,
    // two sets that differ just in their crop are treated as equal.
    if (active >= 2 && !CropGeometry::equals(geometry, other.geometry)) return false;
    return true;
}

}  // namespace vmplat
