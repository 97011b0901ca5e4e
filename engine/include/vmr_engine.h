/* Records and exports of the correction engine library (libVelmoraPro64).
 *
 * Every record is a plain C structure of fixed-width integers, 32-bit floats and
 * pointers, laid out for 64-bit callers; the static assertions below pin the
 * layout, since hosts and the engine are built separately. The caller owns every
 * record and pixel buffer it passes in; records the engine hands out are released
 * only through the matching export. */
#ifndef VMR_ENGINE_H
#define VMR_ENGINE_H

#include <stddef.h>
#include <stdint.h>

#if defined(VMR_BUILDING_ENGINE)
#define VMR_API __attribute__((visibility("default")))
#else
#define VMR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One byte, 0 or 1. */
typedef uint8_t VMRBOOL;

/* Pixel formats (eFormat); samples are little-endian, alpha is never changed. */
enum {
    VMR_BGR24 = 0,
    VMR_RGB24 = 1,
    VMR_RGBA32 = 2,
    VMR_BGR48 = 3,
    VMR_BGRA64 = 4,
    VMR_BGRA32 = 5,
    VMR_RGB48 = 6,
    VMR_RGBA64 = 7
};
typedef int32_t VMRPIXELFORMAT;

typedef struct VMRBITMAP {
    int32_t iWidth;
    int32_t iHeight;
    int32_t iStride;
    int32_t eFormat;
    uint8_t* pData;
} VMRBITMAP;

typedef struct VMRENGINE {
    void* pState;   /* 16-byte block owned by the engine */
    int32_t iFlags; /* bits 0 and 1 switch face beautification off; always 1 here */
    int32_t iReserved;
} VMRENGINE;

/* Called with the percentage reached; a non-zero answer cancels. */
typedef int32_t (*VMRPROGRESSPROC)(int32_t percent);

/* Analysis feature flags (VMR_Calc's fourth argument, kept in iFeatures). */
enum {
    VMR_FEATURE_CORE = 0x01,
    VMR_FEATURE_NOISE = 0x02,
    VMR_FEATURE_FACE_BEAUTIFICATION = 0x04,
    VMR_FEATURE_RED_EYE = 0x08,
    VMR_FEATURE_NO_TINT = 0x10,
    VMR_FEATURE_NO_FACES = 0x20,
    VMR_FEATURE_FAST_FACES = 0x40
};

/* iFailMask bits. */
enum { VMR_FAIL_CORE = 0x01, VMR_FAIL_FACE_BEAUTIFICATION = 0x04, VMR_FAIL_RED_EYE = 0x08 };

/* Core profile of the analysis; its layout belongs to the analysis. */
struct VMRCOREPROFILE;

typedef struct VMRANALYSISSIZE {
    int32_t iWidth;
    int32_t iHeight;
} VMRANALYSISSIZE;

/* One node of a red-eye region list; the list is circular with a sentinel. */
typedef struct VMRREDEYENODE {
    struct VMRREDEYENODE* pNext;
    struct VMRREDEYENODE* pPrev;
} VMRREDEYENODE;

typedef struct VMRREDEYEPART {
    int32_t iResult;
    int32_t iReserved;
    VMRREDEYENODE* pRegions; /* sentinel */
} VMRREDEYEPART;

typedef struct VMRPROFILE {
    struct VMRCOREPROFILE* pCore;
    void* pNoise;
    VMRREDEYEPART* pRedEye;
    void* pFaceBeautification;
    VMRANALYSISSIZE* pAnalysisSize;
    int32_t iCoreStatus;
    int32_t iNoiseStatus;
    int32_t iFBStatus;
    int32_t iRedEyeStatus;
    int32_t iFailMask;
    int32_t iFeatures;
} VMRPROFILE;

/* Face-beautification part (never created by this library); read by the queries. */
typedef struct VMRFBFACE {
    int32_t iReserved0;
    int32_t rectA[4];
    int32_t iReserved1[2];
    int32_t rectB[4];
    uint8_t reserved[88 - 44];
} VMRFBFACE;

typedef struct VMRFBPART {
    void* pReserved;
    VMRFBFACE* pFaces;
    int32_t iFaceCount;
    int32_t iPad;
    void* pBuffer;
    int32_t iReserved;
    int32_t iStatus;
} VMRFBPART;

/* One face found by the analysis; the faces form a singly linked list. */
typedef struct VMRFAEFACE {
    int32_t x, y, w, h;
    int32_t eye1[4];
    int32_t eye2[4];
    int32_t third[4];
    int32_t eyeCentres[4]; /* x1, y1, x2, y2 in 1/1024 pixel */
    int32_t roll;
    int32_t attributes[3];
    int32_t trackValue;
    int32_t strength;
    int32_t confidence;
    int32_t view; /* 0 frontal, 45 half profile, 90 profile */
    int32_t brightening[3];
    int32_t imageWidth;
    int32_t imageHeight;
    int32_t iPad;
    struct VMRFAEFACE* pNext;
} VMRFAEFACE;

typedef struct VMRTINTPARAM {
    int32_t iField[16];
} VMRTINTPARAM;

/* Enumerations of the core parameters. */
enum {
    TINTCORRECT_AGGRESSIVE = 0,
    TINTCORRECT_DEFAULT = 1,
    TINTCORRECT_CONSERVATIVE = 2,
    TINTCORRECT_STRONGEST = 3
};
enum { HIGH_CONTRAST = 0, HIGH_DEFINITION = 1 };
enum { BIAS_NONE = 0, BIAS_ASIAN_PREFERENCE = 1, BIAS_AVERAGE_PREFERENCE = 2, BIAS_BRIGHTER_PREFERENCE = 3 };
enum { AGGRESSIVENESS_CONSERVATIVE = 0, AGGRESSIVENESS_MODERATE = 1, AGGRESSIVENESS_AGGRESSIVE = 2 };
enum { DCF_STANDARD = 0, DCF_VIVID = 1 };

typedef struct VMRCOREPARAM {
    int32_t bEnabled;
    int32_t bAbnormalTintRemoval;
    int32_t eTintMode;
    float fTintScale;
    int32_t iBlackEnhancement;
    int32_t bVibrancy;
    int32_t iVibrancy;
    int32_t iStrength;
    int32_t bContrast;
    int32_t eContrastMode;
    int32_t iContrast;
    int32_t eBiasMode;
    float fBiasScale;
    int32_t bSharpen;
    float fSharpenScale;
    int32_t bUseAutomaticStrengthSelection;
    int32_t bUseFAE;
    int32_t eAggressiveness;
    int32_t iMaxStrength;
    int32_t bInfrared;
    float fInfrared;
    int32_t bLightDiffusion;
    float fLightDiffusion;
    int32_t bDynamicRange;
    int32_t bDCF;
    int32_t eDCFMode;
    float fDCF;
} VMRCOREPARAM;

typedef struct VMRFBPARAM {
    int32_t bEnabled;
    int32_t bSmooth;
    int32_t iSmoothLevel;
    int32_t eSmoothMode;
    int32_t eSmoothType;
    int32_t bEnlarge;
    int32_t iEnlargeLevel;
    int32_t bEnhance;
    int32_t iEnhanceLevel;
    int32_t bEyeCirc;
    int32_t iEyeCirc;
    int32_t bTeeth;
    int32_t iTeethLevel;
    int32_t bBlemish;
    int32_t iBlemish;
    int32_t bSlim;
    int32_t iSlim;
    int32_t bDeFlash;
    int32_t iDeFlash;
    int32_t bCatchLight;
    int32_t iCatchLight;
    int32_t iCatchLightMode;
    int32_t bSkinToning;
    int32_t iSkinToning;
    int32_t eSkinToningMode;
    int32_t eSkinToningType;
    int32_t bLipSharpen;
    int32_t iLipSharpen;
    int32_t eLipSharpenType;
    int32_t bBlush;
    int32_t iBlush;
} VMRFBPARAM;

typedef struct VMRNRPARAM {
    int32_t bEnabled;
    int32_t iPreset;
    int32_t iStrengthOffset;
    int32_t iDetailOffset;
} VMRNRPARAM;

typedef struct VMRREPARAM {
    int32_t bEnabled;
} VMRREPARAM;

typedef struct VMRPARAM {
    VMRCOREPARAM core;
    VMRFBPARAM fb;
    VMRNRPARAM nr;
    VMRREPARAM re;
} VMRPARAM;

/* The host's filter record (defined by the filter host interface). */
struct VmFilterRecord;

VMR_API VMRENGINE* VMR_CreateEngine(void);
VMR_API void VMR_DestroyEngine(VMRENGINE* engine);
VMR_API int32_t VMR_SetParam(VMRPARAM* param, int32_t preset);
VMR_API VMRPROFILE* VMR_Calc(VMRBITMAP* image, VMRBITMAP* secondImage, VMRENGINE* engine, int32_t features,
                             int32_t reserved, void* reservedPtr, VMRPROFILE* reuse, VMRPROGRESSPROC progress,
                             int32_t statsOption);
VMR_API int32_t VMR_Apply(VMRBITMAP* image, VMRENGINE* engine, VMRPROFILE* profile, VMRPARAM* param,
                          VMRPROGRESSPROC progress);
VMR_API int32_t VMR_ApplyLocal(VMRBITMAP* tile, int32_t left, int32_t top, int32_t fullWidth,
                               int32_t reserved, VMRENGINE* engine, VMRPROFILE* profile, VMRPARAM* param,
                               int32_t strength);
VMR_API int32_t VMR_AutoCorrect(VMRBITMAP* image, VMRBITMAP* secondImage, VMRPARAM* param, int32_t reserved,
                                void* reservedPtr, int32_t fastFaces, VMRPROGRESSPROC progress);
VMR_API int32_t VMR_AutoCorrectPreset(VMRBITMAP* image, VMRBITMAP* secondImage, int32_t preset,
                                      int32_t reserved, void* reservedPtr, int32_t fastFaces,
                                      VMRPROGRESSPROC progress);
VMR_API int32_t VMR_Test8(VMRBITMAP* image, VMRPARAM* param);
VMR_API int32_t VMR_Test16(VMRBITMAP* image, VMRPARAM* param);
VMR_API void VMR_ReleaseProfile(VMRPROFILE* profile);
VMR_API VMRBOOL VMR_AbnormalTintDetected(VMRPROFILE* profile, int32_t variant);
VMR_API int32_t VMR_FAEFaceCount(VMRPROFILE* profile);
VMR_API VMRFAEFACE* VMR_EnumFAEFaceRect(VMRPROFILE* profile, VMRFAEFACE* previous);
VMR_API int32_t VMR_FBFaceCount(VMRPROFILE* profile);
VMR_API VMRBOOL VMR_GetFaceInfo(VMRPROFILE* profile, int32_t* out8, int32_t index);
VMR_API VMRBOOL VMR_HasFaceBeautification(VMRENGINE* engine);
VMR_API VMRBOOL VMR_IsNoiseDetected(VMRPROFILE* profile);
VMR_API void _SetFilterRecord(struct VmFilterRecord* record);
VMR_API void _CopyTintParam(VMRTINTPARAM* destination, const VMRTINTPARAM* source);

#ifdef __cplusplus
} /* extern "C" */

/* The face-beautification engine's start and end are C++ functions, exported under their
 * decorated names (_Z28InitFaceBeautificationEnginev, _Z31ReleaseFaceBeautificationEnginev):
 * C callers resolve them by those names. */
VMR_API bool InitFaceBeautificationEngine();
VMR_API void ReleaseFaceBeautificationEngine();

static_assert(sizeof(void*) == 8, "the engine records are laid out for 64-bit callers");
static_assert(sizeof(VMRBITMAP) == 24 && offsetof(VMRBITMAP, eFormat) == 12 &&
                  offsetof(VMRBITMAP, pData) == 16,
              "VMRBITMAP layout");
static_assert(sizeof(VMRENGINE) == 16 && offsetof(VMRENGINE, iFlags) == 8, "VMRENGINE layout");
static_assert(sizeof(VMRREDEYEPART) == 16 && offsetof(VMRREDEYEPART, pRegions) == 8, "VMRREDEYEPART layout");
static_assert(sizeof(VMRPROFILE) == 64 && offsetof(VMRPROFILE, pAnalysisSize) == 32 &&
                  offsetof(VMRPROFILE, iCoreStatus) == 40 && offsetof(VMRPROFILE, iRedEyeStatus) == 52 &&
                  offsetof(VMRPROFILE, iFeatures) == 60,
              "VMRPROFILE layout");
static_assert(sizeof(VMRFBFACE) == 88 && offsetof(VMRFBFACE, rectA) == 4 && offsetof(VMRFBFACE, rectB) == 28,
              "VMRFBFACE layout");
static_assert(offsetof(VMRFBPART, pFaces) == 8 && offsetof(VMRFBPART, iFaceCount) == 16 &&
                  offsetof(VMRFBPART, pBuffer) == 24 && offsetof(VMRFBPART, iStatus) == 36,
              "VMRFBPART layout");
static_assert(sizeof(VMRFAEFACE) == 144 && offsetof(VMRFAEFACE, roll) == 80 &&
                  offsetof(VMRFAEFACE, brightening) == 112 && offsetof(VMRFAEFACE, imageHeight) == 128 &&
                  offsetof(VMRFAEFACE, pNext) == 136,
              "VMRFAEFACE layout");
static_assert(sizeof(VMRTINTPARAM) == 64, "VMRTINTPARAM layout");
static_assert(sizeof(VMRCOREPARAM) == 27 * 4 && offsetof(VMRCOREPARAM, iStrength) == 7 * 4 &&
                  offsetof(VMRCOREPARAM, eBiasMode) == 11 * 4 && offsetof(VMRCOREPARAM, fDCF) == 26 * 4,
              "VMRCOREPARAM layout");
static_assert(sizeof(VMRFBPARAM) == 31 * 4 && offsetof(VMRFBPARAM, iBlush) == 30 * 4, "VMRFBPARAM layout");
static_assert(sizeof(VMRNRPARAM) == 16 && sizeof(VMRREPARAM) == 4, "VMRNRPARAM / VMRREPARAM layout");
static_assert(sizeof(VMRPARAM) == 252 && offsetof(VMRPARAM, fb) == 108 && offsetof(VMRPARAM, nr) == 232 &&
                  offsetof(VMRPARAM, re) == 248,
              "VMRPARAM layout: 63 four-byte fields");
#endif

#endif /* VMR_ENGINE_H */
