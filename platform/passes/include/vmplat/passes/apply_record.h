// The platform's own copy of a parameter set: every layer's block converted into an
// ApplyRecord whose switches are already masked by their tool groups, plus the masks,
// the crop geometry and the user's faces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/CropGeometry.h"
#include "model/LayerMask.h"
#include "model/QVMRParams.h"
#include "model/VMRParams.h"
#include "vmr_engine.h"

namespace vmplat {

// Holds the settings of one layer as plain values, and PlatformParamSet gathers one list of these
// records with the masks, crop geometry and face data. Data enters through fromView for a whole
// set or fillFrom for one block, is compared or duplicated with equals and copyFrom, and leaves
// for the engine through toEngineParam. iISO and pCameraModel depend on the image and not on the
// block, so they have to be set after filling and before the noise pass reads them.
struct ApplyRecord {
    std::int32_t ASSOn;
    std::int32_t tintOn;
    std::int32_t tintMethod;
    float tintScale;
    std::int32_t TCCOn;
    std::int32_t TCC;
    std::int32_t exposureOn;
    std::int32_t aggressive;
    std::int32_t governor;
    std::int32_t strength;
    std::int32_t contrastOn;
    float contrast;
    std::int32_t sharpenOn;
    float shrp_scal_1;
    std::int32_t skinToneCorrectionOn;
    std::int32_t skinToneMode;
    float skinToneScale;
    std::int32_t DCFOn;
    std::int32_t DCF;
    std::int32_t lightDiffusionOn;
    std::int32_t noiseRemovalOn;
    std::int32_t presetNumber;
    std::int32_t noiseStrength;
    std::int32_t noiseDetail;
    std::int32_t iNoiseSensitivity;
    std::int32_t iISO;         // set from the image just before the noise pass
    // A plain pointer, and the record has no destructor, so it never frees the text. The owner
    // must keep the text alive for as long as this record or a copy of it may read it.
    const char* pCameraModel;  // likewise; text owned by the apply sequence
    std::int32_t redeye;
    std::int32_t vmOpacity;
    std::int32_t contrastMode;
    bool skinDepthOn;
    std::int32_t skinDepth;
    std::int32_t skinDepthBias;
    bool fbSmoothOn;
    std::int32_t fbSmooth;
    std::int32_t fbSmoothMode;
    std::int32_t fbSmoothType;
    bool fbTeethOn;
    std::int32_t fbTeeth;
    bool fbFaceSlimOn;
    std::int32_t fbFaceSlim;
    bool fbEyeEnhanceOn;
    std::int32_t fbEyeEnhance;
    bool fbEyeEnlargeOn;
    std::int32_t fbEyeEnlarge;
    bool fbEyeCirclesOn;
    std::int32_t fbEyeCircles;
    bool fbCatchlightOn;
    std::int32_t fbCatchlight;
    bool bComplexionAdjustment;
    bool fbBlemishOn;
    std::int32_t fbBlemish;
    bool fbDeflashOn;
    std::int32_t fbDeflash;
    std::int32_t fbCatchlightMode;
    std::int32_t iDynamicRangeMode;
    bool fbSkinToningOn;
    std::int32_t fbSkinToning;
    std::int32_t fbSkinToningMode;
    std::int32_t fbSkinToningType;
    bool fbBlushOn;
    std::int32_t fbBlush;
    bool fbLipSharpOn;
    std::int32_t fbLipSharp;
    std::int32_t fbLipSharpType;
    bool bMascara;
    std::int32_t iMascara;
    bool bEyeshadow;
    std::int32_t iEyeshadow;
    bool bEyeliner;
    std::int32_t iEyeliner;
    bool bLipstick;
    std::int32_t iLipstick;
    bool bLipliner;
    std::int32_t iLipliner;
    std::int32_t iMascaraSetting1;
    std::int32_t iMascaraSetting2;
    std::int32_t iEyeshadowSetting;
    std::int32_t iEyelinerSetting;
    std::uint32_t colorEyeshadow1;
    std::uint32_t colorEyeshadow2;
    std::uint32_t colorEyeshadow3;
    std::uint32_t colorLipstick;
    std::uint32_t colorLipliner;
    // Sixteen raw bytes, the shape that lutIdFromGuid takes to make a 32-digit table identifier.
    // Being arrays, they are copied by value with the record.
    std::uint8_t inLUT[16];
    std::uint8_t outLUT[16];
    std::int32_t iOutLUTstrength;
    std::int32_t iInLUTstrength;
    std::uint32_t colorSkinToning;
    std::uint32_t colorBlush;
    std::int32_t iBlackEnhance;
    bool bFAE;
    bool bPreprocessEV;
    std::int32_t iPreprocessEV;
    bool bBuiltinOutLutVibrancy;
    std::int32_t iBuiltinOutLutVibrancy;
    bool bBuiltinInLutSky;
    std::uint8_t guidBuiltinInlutSky[16];
    std::int32_t iBuiltinInLutSky;
    bool bBuiltinInLutFoliage;
    std::uint8_t guidBuiltinInlutFoliageGreen[16];
    std::int32_t iBuiltinInLutFoliageGreen;
    std::uint8_t guidBuiltinInlutFoliageBrown[16];
    std::int32_t iBuiltinInLutFoliageBrown;
    std::int32_t iLightDiffusion;
    std::int32_t iFidelity;
    bool bNeutralDensity;
    std::int32_t iNeutralDensity;
    std::int32_t iDeltaR, iDeltaG, iDeltaB;
    std::int32_t iFinishTemp, iFinishTint, iFinishExposure, iFinishBlacks, iFinishShadows, iFinishHighlights,
        iFinishWhites, iFinishSaturation, iFinishVibrancy, iFinishContrast;
    bool bFinishTemp, bFinishTint, bFinishExposure, bFinishBlacks, bFinishShadows, bFinishHighlights,
        bFinishWhites, bFinishSaturation, bFinishVibrancy, bFinishContrast;
    // Stays set when the record is refilled from a block but does not pass to a record made with
    // copyFrom. The implicit copy and assignment, which the vector of records uses when it is
    // copied or grows, do carry it over.
    bool forceApply;

    // The fields have no initialisers of their own, so a field added to the struct starts with an
    // indeterminate value unless setDefaults assigns it.
    ApplyRecord() { setDefaults(); }
    void setDefaults();
    // Writes every converted field from the block; iISO, pCameraModel and forceApply keep
    // their values.
    void fillFrom(const VMRParams& p);
    // Every field, then forceApply cleared; the camera-model pointer is shared.
    void copyFrom(const ApplyRecord& other);
    // Padding follows bool fields such as skinDepthOn and its content is not fixed, so two records
    // with equal fields need not match byte for byte.
    bool equals(const ApplyRecord& other) const;

    bool anyFaceFeature() const;
    bool anyCoreCorrection() const;
    bool anyInputAdjustment() const;
    void toEngineParam(VMRPARAM& out) const;
};

// Face k starts at byte k * 80 of the faces vector: three faces take 240 bytes and the third
// begins at 160.
constexpr int kFaceRecordBytes = 80;

class PlatformParamSet {
public:
    explicit PlatformParamSet(int layerCount);

    void fromView(const ParamsView& view);
    void copyFrom(const PlatformParamSet& other);
    bool equals(const PlatformParamSet& other) const;
    int activeLayerCount() const;

    // Derived from the vector, so there is no separate counter to keep in step when records are
    // added or removed.
    int layerCount() const { return static_cast<int>(records.size()); }

    std::vector<ApplyRecord> records;
    std::vector<LayerMask> masks;
    CropGeometry geometry;
    std::vector<std::uint8_t> faces;  // faceCount records of kFaceRecordBytes
    // Kept apart from the byte vector, so both must change together. Zero matches the empty vector
    // of a new set.
    int faceCount = 0;
};

}  // namespace vmplat
