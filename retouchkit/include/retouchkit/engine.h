// The retouch engine (the client's object) and its inner retouch core: records, operation
// tables, creation and release.
//
// Every kit object is a record whose first field points at a constant table of operations
// and whose second field is its allocator; slot 0 of every table releases the object.
#pragma once

#include "retouchkit/face_records.h"
#include "retouchkit/kit_base.h"

namespace vmrk {

struct RetouchEngine;
struct RetouchCore;
struct RetouchParams;        // parameter block (200-byte form and its shorter versions)
struct FaceRetouchSettings;  // one face's settings as the client steers them
struct FaceGuidedConfig;
struct SkinSmoothingMemory;  // what skin smoothing keeps from one apply call to the next

using ProgressCallback = int32_t (*)(void* context, int32_t kind, int32_t value);

// Engine call-history bits.
enum EngineHistoryBit : uint32_t {
    kEngineCalledFreeFaces = 0x1,
    kEngineCalledDetectFaces = 0x2,
    kEngineCalledAutoCorrect = 0x4,
    kEngineCalledAnalyseFaces = 0x8,
    kEngineCalledRecommend = 0x10,
    kEngineCalledApply = 0x20,
    kEngineCalledSetRoll = 0x40,
    kEngineCalledRate = 0x80,
    kEngineCalledProcessImage = 0x100,
};

// Core call-history bits.
enum CoreHistoryBit : uint32_t {
    kCoreCalledAutoCorrect = 0x4,
    kCoreCalledAnalyse = 0x8,
    kCoreCalledRecommend = 0x10,
    kCoreCalledApply = 0x20,
    kCoreCalledRate = 0x80,
    kCoreCalledSetFeatureParams = 0x100,
    kCoreCalledFaceValue = 0x200,
    kCoreCalledProcessImage = 0x400,
};

constexpr int32_t kRetouchFeatureCount = 17;

struct RetouchEngineOps {
    void (*release)(RetouchEngine* engine);                                       // 0
    int32_t (*freeFaces)(RetouchEngine* engine, VMR_FACE* faces, int32_t count);  // 1
    int32_t (*detectFaces)(RetouchEngine* engine, const ImageDescriptor* image, VMR_FACE** facesOut,
                           int32_t* countOut);  // 2
    int32_t (*autoCorrectByFace)(RetouchEngine* engine, ImageDescriptor* image, const VMR_FACE* faces,
                                 int32_t count, const int32_t* levels);  // 3
    int32_t (*analyseFaces)(RetouchEngine* engine, const ImageDescriptor* image, VMR_FACE* faces,
                            int32_t count);  // 4
    int32_t (*recommendSettings)(RetouchEngine* engine, const ImageDescriptor* image, VMR_FACE* faces,
                                 uint32_t count, FaceRetouchSettings* settings);  // 5
    int32_t (*applyRetouch)(RetouchEngine* engine, ImageDescriptor* image, const VMR_FACE* faces,
                            uint32_t count,
                            const FaceRetouchSettings* settings);   // 6
    int32_t (*setRollAngle)(RetouchEngine* engine, int32_t angle);  // 7
    int32_t (*rateImage)(RetouchEngine* engine, const ImageDescriptor* image, const VMR_FACE* faces,
                         int32_t count, int32_t* toneRating, int32_t* colourRating);       // 8
    int32_t (*processImage)(RetouchEngine* engine, ImageDescriptor* image, int32_t mode);  // 9
    int32_t (*faceExtraValue)(RetouchEngine* engine, const VMR_FACE* face);                // 10
    int32_t (*exportState)(RetouchEngine* engine, int32_t referenceSize, const VMR_FACE* faces,
                           int32_t faceCount, uint8_t* buffer, int32_t* size);  // 11
    int32_t (*importState)(RetouchEngine* engine, const uint8_t* block, uint32_t length,
                           uint32_t referenceSize, VMR_FACE** facesOut, int32_t* countOut);              // 12
    int32_t (*replaceFace)(RetouchEngine* engine, const VMR_FACE* face, VMR_FACE* list, int32_t count);  // 13
    int32_t (*addFaces)(RetouchEngine* engine, const VMR_FACE* faces, int32_t count, VMR_FACE** list,
                        int32_t* listCount);  // 14
};
static_assert(sizeof(RetouchEngineOps) == 15 * sizeof(void*));

struct RetouchCoreOps {
    int32_t (*release)(RetouchCore* core);  // 0
    // Only -3, 98 and 97 (as 99) of the stages reach the result; -1, -4 and -6 of a stage stay
    // in the report (see coreApply).
    int32_t (*apply)(RetouchCore* core, int32_t keepThirdImage, const ImageDescriptor* secondImage,
                     ImageDescriptor* image, const RetouchFaceEntry* entries, uint32_t count, void** report,
                     ProgressCallback progress, void* context);  // 1
    int32_t (*analyse)(RetouchCore* core, const ImageDescriptor* image, const RetouchFaceEntry* entries,
                       uint32_t count, int32_t* idsOut);                         // 2
    int32_t (*setFeatureParams)(RetouchCore* core, const RetouchParams* block);  // 3
    int32_t (*faceValue)(RetouchCore* core, int32_t faceId, int32_t* out);       // 4
    int32_t (*recommend)(RetouchCore* core, const ImageDescriptor* image, const RetouchFaceEntry* entries,
                         int32_t count, RetouchParams* blocks);  // 5
    int32_t (*autoCorrectByFace)(RetouchCore* core, ImageDescriptor* image, const RetouchFaceEntry* entries,
                                 int32_t count, FaceGuidedConfig* config);  // 6
    int32_t (*rateImage)(RetouchCore* core, const ImageDescriptor* image, const RetouchFaceEntry* entries,
                         int32_t count, uint8_t* toneRating, uint8_t* colourRating);   // 7
    int32_t (*processImage)(RetouchCore* core, ImageDescriptor* image, int32_t mode);  // 8
};
static_assert(sizeof(RetouchCoreOps) == 9 * sizeof(void*));

// Per-format pixel reader and operations chosen by setupApplyFormat.
using ReadPixelFn = void (*)(const ImageDescriptor* image, int32_t x, int32_t y, uint8_t* out);
using EyePatchScoreFn = int32_t (*)(RetouchCore* core, const ImageDescriptor* image, const KitRect* a,
                                    const KitRect* b);
using EyeChoiceFn = int32_t (*)(RetouchCore* core, const ImageDescriptor* image, const KitRect* a,
                                const KitRect* b);
using BlendLumaPatchFn = int32_t (*)(RetouchCore* core, ImageDescriptor* image, const ImageDescriptor* patch,
                                     const ImageDescriptor* mask, const KitRect* box, int32_t strength);

// An image slot the core may own (owned != 0: the core frees its planes) or borrow.
struct CoreImageSlot {
    ImageDescriptor image;
    int32_t owned;
    int32_t reserved;
};

// The apply-format state written by setupApplyFormat.
struct ApplyFormatState {
    ImageDescriptor applyImage;  // the client's image (Cr-first input relabelled)
    uint32_t applyWidth, applyHeight;
    int32_t imageSwapped;   // chroma pairs of the image were swapped in place
    int32_t secondSwapped;  // chroma pairs of the second image were swapped in place
    uint32_t analysisWidth, analysisHeight;
    uint32_t smallWidth, smallHeight;
    uint32_t imageWidth, imageHeight;
    uint32_t imageToAnalysisX, imageToAnalysisY;  // 1/1024 units
    uint32_t imageToSmallX, imageToSmallY;
    uint32_t analysisToImageX, analysisToImageY;
    uint32_t smallArea;
    int32_t formatReady;
    ProgressCallback progress;
    void* progressContext;
    ReadPixelFn readPixel;
};

// The engine's all-off parameter block: size tag 200, word 1 = 3, every other byte 0.
constexpr int32_t kDefaultParamsSize = 200;
constexpr int32_t kDefaultOptions = 3;

// The per-feature values the parameter hand-over keeps beside the levels (colours as Y, Cb, Cr).
struct RetouchFeatureSettings {
    int32_t smoothingStage;  // 1-3
    int32_t smoothingMode;   // 1-2
    int32_t toningType;      // 1-5
    int32_t toningMode;      // 1-2
    int32_t catchlightMode;  // 1-5
    uint8_t toningCb, toningCr;
    uint8_t blush[3];
    uint8_t mascaraOptions[2];  // 1-6 each
    uint8_t eyeshadowCount;     // 1-4
    uint8_t eyeshadow[3][3];
    uint8_t lipstickOption;
    uint8_t lipstick[3];
    uint8_t eyelinerOption;     // 1-6
    uint8_t liplinerOption;
    uint8_t lipliner[3];
    uint8_t lipSharpeningType;  // 1-3
    uint8_t reserved[3];
};

struct RetouchCore {
    const RetouchCoreOps* ops;
    RetouchAllocator* allocator;
    int32_t ownsAllocator;  // 0 for a core made by the engine
    int32_t reserved20;
    ImageDescriptor workImages[2];  // always freed by release
    FaceWorkRecord* stageRecords;
    int32_t stageRecordCount;
    int32_t options;                 // word 1 of the last parameter block
    CoreImageSlot furtherImages[2];  // [0] second image slot, [1] third image slot
    ApplyFormatState format;
    // Feature settings (filled by the parameter hand-over).
    int32_t smoothingType;
    int32_t featureLevels[kRetouchFeatureCount];
    uint32_t featureMask;   // bit n: feature n is on with a non-zero level
    int32_t smoothingWork;  // 15 at creation
    int32_t stageCount;
    void* applyHelper;
    int64_t extraParam;
    FaceParamRecord* faceParams;
    int32_t faceParamCount;
    EyePatchScoreFn eyePatchScore;
    EyeChoiceFn eyeChoice;
    BlendLumaPatchFn blendLumaPatch;
    uint32_t callHistory;
    RetouchFeatureSettings features;  // kept values of the features (parameter hand-over)
    int32_t allIdsZero;               // the last face-guided call's entries all had id 0
    SkinSmoothingMemory* skinMemory;  // kept between apply calls, freed by release

    // Frees the work images and stage records (and the image slots the core owns).
    static void freeTables(RetouchCore* core);
};

struct RetouchEngine {
    const RetouchEngineOps* ops;
    RetouchAllocator* allocator;
    RetouchCore* core;
    int32_t defaultParams[kDefaultParamsSize / 4];
    int32_t rollAngle;
    uint32_t callHistory;
    int32_t ownsAllocator;  // 1 when the engine runs on the default allocator
};

// Creates an engine on the default allocator. -4 for a null out, -3 without memory.
int32_t createRetouchEngine(RetouchEngine** out);
// Creates an engine on the caller's allocator (null selects the default one).
int32_t createRetouchEngineWithAllocator(RetouchAllocator* allocator, RetouchEngine** out);
const char* retouchEngineVersion();

// Frees count records' mouth arrays and the table; *table becomes null.
void freeFaceParamRecords(RetouchAllocator* allocator, FaceParamRecord** table, int32_t count);

}  // namespace vmrk
