// The parameter block of one correction layer. Every deliverable exchanges it as raw
// memory, so its field order, widths and natural-alignment layout must never change.
#pragma once

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

// A 16-byte lookup-table identifier; its text form is 32 lower-case hex digits.
struct LutGuid {
    uint8_t bytes[16];
};
static_assert(sizeof(LutGuid) == 16 && alignof(LutGuid) == 1, "LutGuid is 16 unaligned bytes");

// The ten tool groups, in the order of their flags in VMRParams.
enum class ToolGroup : int32_t {
    Tone = 0,
    Color,
    Details,
    Face,
    Eyes,
    Skin,
    Makeup,
    Looks,
    Preprocess,
    QuickCorrect,
};
constexpr int kToolGroupCount = 10;

// Name of a tool group as the preset files and groupEnabledFromSwitches spell it.
const char* toolGroupName(ToolGroup group);

struct VMRParams {
    uint8_t ASSOn;
    uint8_t tintOn;
    int32_t tintMethod;
    float tintScale;
    uint8_t TCCOn;
    int32_t TCC;
    uint8_t exposureOn;
    int32_t aggressive;
    int32_t governor;
    int32_t strength;
    uint8_t contrastOn;
    float contrast;
    uint8_t sharpenOn;
    float shrp_scal_1;
    uint8_t skinToneCorrectionOn;
    int32_t skinToneMode;
    float skinToneScale;
    uint8_t DCFOn;
    int32_t DCF;
    uint8_t lightDiffusionOn;
    uint8_t noiseRemovalOn;
    int32_t presetNumber;
    int32_t noiseStrength;
    int32_t noiseDetail;
    int32_t iNoiseSensitivity;
    int32_t redeye;
    int32_t vmOpacity;
    int32_t contrastMode;
    uint8_t skinDepthOn;
    int32_t skinDepth;
    int32_t skinDepthBias;
    uint8_t fbSmoothOn;
    int32_t fbSmooth;
    int32_t fbSmoothMode;
    uint8_t fbTeethOn;
    int32_t fbTeeth;
    uint8_t fbFaceSlimOn;
    int32_t fbFaceSlim;
    uint8_t fbEyeEnhanceOn;
    int32_t fbEyeEnhance;
    uint8_t fbEyeEnlargeOn;
    int32_t fbEyeEnlarge;
    uint8_t fbEyeCirclesOn;
    int32_t fbEyeCircles;
    uint8_t fbCatchlightOn;
    int32_t fbCatchlight;
    uint8_t fbBlemishOn;
    int32_t fbBlemish;
    uint8_t fbDeflashOn;
    int32_t fbDeflash;
    int32_t fbCatchlightMode;
    int32_t fbSmoothType;
    uint8_t fbSkinToningOn;
    int32_t fbSkinToning;
    int32_t fbSkinToningMode;
    int32_t fbSkinToningType;
    uint8_t fbBlushOn;
    int32_t fbBlush;
    uint8_t fbLipSharpOn;
    int32_t fbLipSharp;
    int32_t fbLipSharpType;
    uint8_t bComplexionAdjustment;
    int32_t iDynamicRangeMode;
    LutGuid inLUT;
    uint8_t binLUT;
    LutGuid outLUT;
    uint8_t boutLUT;
    int32_t iOutLUTstrength;
    int32_t iInLUTstrength;
    uint32_t colorSkinToning;
    uint32_t colorBlush;
    int32_t iBlackEnhance;
    uint8_t bMascara;
    int32_t iMascara;
    uint8_t bEyeshadow;
    int32_t iEyeshadow;
    uint8_t bEyeliner;
    int32_t iEyeliner;
    uint8_t bLipstick;
    int32_t iLipstick;
    uint8_t bLipliner;
    int32_t iLipliner;
    int32_t iMascaraSetting1;
    int32_t iMascaraSetting2;
    int32_t iEyeshadowSetting;
    int32_t iEyelinerSetting;
    uint32_t colorEyeshadow1;
    uint32_t colorEyeshadow2;
    uint32_t colorEyeshadow3;
    uint32_t colorLipstick;
    uint32_t colorLipliner;
    uint8_t bGroupTone;
    uint8_t bGroupColor;
    uint8_t bGroupDetails;
    uint8_t bGroupFace;
    uint8_t bGroupEyes;
    uint8_t bGroupSkin;
    uint8_t bGroupMakeup;
    uint8_t bGroupLooks;
    uint8_t bGroupPreprocess;
    uint8_t bGroupQuickCorrect;
    uint8_t bGroupFinishing;
    uint8_t bFAE;
    uint8_t bPreprocessEV;
    int32_t iPreprocessEV;
    uint8_t bBuiltinOutLutVibrancy;
    int32_t iBuiltinOutLutVibrancy;
    uint8_t bBuiltinInLutSky;
    LutGuid guidBuiltinInlutSky;
    int32_t iBuiltinInLutSky;
    uint8_t bNeutralDensity;
    int32_t iNeutralDensity;
    uint8_t bBuiltinInLutFoliage;
    LutGuid guidBuiltinInlutFoliageGreen;
    int32_t iBuiltinInLutFoliageGreen;
    LutGuid guidBuiltinInlutFoliageBrown;
    int32_t iBuiltinInLutFoliageBrown;
    int32_t iLightDiffusion;
    int32_t iFidelity;
    int32_t iDeltaR;
    int32_t iDeltaG;
    int32_t iDeltaB;
    int32_t iFinishTemp;
    int32_t iFinishTint;
    int32_t iFinishExposure;
    int32_t iFinishBlacks;
    int32_t iFinishShadows;
    int32_t iFinishHighlights;
    int32_t iFinishWhites;
    int32_t iFinishSaturation;
    int32_t iFinishVibrancy;
    int32_t iFinishContrast;
    uint8_t bFinishTemp;
    uint8_t bFinishTint;
    uint8_t bFinishExposure;
    uint8_t bFinishBlacks;
    uint8_t bFinishShadows;
    uint8_t bFinishHighlights;
    uint8_t bFinishWhites;
    uint8_t bFinishSaturation;
    uint8_t bFinishVibrancy;
    uint8_t bFinishContrast;

    // Group-masked copy of `in` into `out`. Returns true when the copy needs nothing
    // beyond the basic engine interface (no V3 adjustment is in effect).
    static bool effectiveParams(VMRParams& out, const VMRParams& in);
    // Equality with the group rules: a switch whose group is off counts as off.
    static bool equals(const VMRParams& a, const VMRParams& b);
    static bool differs(const VMRParams& a, const VMRParams& b) { return !equals(a, b); }
    // A face feature in effect (group on, switch on, level above 0), or a make-up feature.
    static bool usesFaceRetouch(const VMRParams& p);
    // The same seventeen switch/level pairs with the groups ignored.
    static bool anyFaceFeatureOn(const VMRParams& p);
    // Switches the ten group flags and the finishing flag off.
    static void clearGroups(VMRParams& p);

    bool equals(const VMRParams& other) const { return equals(*this, other); }
    bool differs(const VMRParams& other) const { return !equals(*this, other); }
    bool usesFaceRetouch() const { return usesFaceRetouch(*this); }
    bool anyFaceFeatureOn() const { return anyFaceFeatureOn(*this); }
    void clearGroups() { clearGroups(*this); }

    // The flag of a tool group inside this block.
    uint8_t& groupFlag(ToolGroup group);
    uint8_t groupFlag(ToolGroup group) const;
};

inline bool operator==(const VMRParams& a, const VMRParams& b) {
    return VMRParams::equals(a, b);
}
inline bool operator!=(const VMRParams& a, const VMRParams& b) {
    return !VMRParams::equals(a, b);
}

static_assert(std::is_trivially_copyable<VMRParams>::value, "VMRParams crosses deliverables as raw memory");
static_assert(std::is_standard_layout<VMRParams>::value, "VMRParams crosses deliverables as raw memory");

// The UI library entry writes layer 0's opacity as the 25th 32-bit word of the block.
static_assert(offsetof(VMRParams, vmOpacity) == 96, "vmOpacity is located by position");
static_assert(sizeof(VMRParams) == 552, "VMRParams is 552 bytes in every deliverable");
// Guards against accidental reordering: a few landmarks of the natural-alignment layout.
static_assert(offsetof(VMRParams, redeye) == 92, "VMRParams layout");
static_assert(offsetof(VMRParams, inLUT) == 244, "VMRParams layout");
static_assert(offsetof(VMRParams, bGroupTone) == 376, "VMRParams layout");
static_assert(offsetof(VMRParams, guidBuiltinInlutFoliageGreen) == 437, "VMRParams layout");
static_assert(offsetof(VMRParams, iFinishTemp) == 500, "VMRParams layout");
static_assert(offsetof(VMRParams, bFinishTemp) == 540, "VMRParams layout");

// Stores every default; the group flags follow from the default switches.
void setDefaultParams(VMRParams& p);
// A float field's value as read from outside (a preset file, a host's descriptor): a value
// that is not a finite number becomes the field's default, any other is held within the
// field's range, 0 to its full-scale value. offset names the field in VMRParams; false
// (and nothing stored) for an offset that is no float field.
bool readParamsFloat(std::size_t offset, double value, float& out);
// All bytes zero, then vmOpacity 100.
void clearParams(VMRParams& p);
// True when the named group (exact, case-sensitive) has a switch in effect in `p`.
bool groupEnabledFromSwitches(const char* groupName, const VMRParams& p);

// The process-wide defaults block, built once on first use and never written.
const VMRParams& defaultParams();

// Reads sixteen two-digit hex numbers from the start of `text`; all zero when fewer convert.
LutGuid guidFromHex(const char* text);
LutGuid guidFromHex(const std::string& text);
// 32 lower-case hex digits, bytes in stored order.
std::string guidToHex(const LutGuid& guid);
bool guidEquals(const LutGuid& a, const LutGuid& b);
bool guidIsNull(const LutGuid& guid);

// Usage-summary bucket of a level against its full-scale value: "off", "1-32",
// "33-66", "67-99" or "100".
QByteArray intensityBucket(float value, bool enabled, float fullScale);
