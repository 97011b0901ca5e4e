// Whole-image operations guided by the most prominent face: the tone and colour estimate, the
// automatic correction, the rating, and the fixed colour looks.
#pragma once

#include "retouchkit/engine.h"

namespace vmrk {

struct FaceGuidedConfig {
    int32_t size;         // 12
    int32_t toneLevel;    // 0..255
    int32_t colourLevel;  // 0..255; the core halves it in the record it is given
};
static_assert(sizeof(FaceGuidedConfig) == 12);

// ---------------------------------------------------------------------------------------------
// Estimate
// ---------------------------------------------------------------------------------------------
extern const uint8_t brightenCurve[256];          // round(255 (i / 255)^0.75)
extern const int32_t faceMedianWeightTable[256];  // by the face's median level
extern const int32_t skinTargetRed[6];
extern const int32_t skinTargetGreen[6];
extern const int32_t skinTargetBlue[6];

// Copy task handed to a single worker: one of the two RGB working copies.
struct FaceCopyTask {
    int32_t status;  // written by the task
    int32_t mode;    // 0 face copy, 1 whole copy
    RetouchAllocator* allocator;
    const ImageDescriptor* source;
    const KitRect* region;  // face region; null for the whole copy
    ImageDescriptor* destination;
};
void makeFaceRegionCopy(void* task);
void makeWholeImageCopy(void* task);
// Makes both copies side by side on two single workers. The copies' validity is checked by the
// steps that read them; the caller frees both.
void makeFaceGuidedCopies(RetouchAllocator* allocator, const ImageDescriptor* image, const KitRect* region,
                          ImageDescriptor* faceCopy, ImageDescriptor* wholeCopy);

int32_t convertToRgb(const ImageDescriptor* source, ImageDescriptor* destination);
int32_t histogramPercentiles(RetouchAllocator* allocator, const uint8_t* bytes, uint32_t count, uint8_t* low,
                             uint8_t* high, uint8_t* middle);
int32_t buildLevelsTable(RetouchAllocator* allocator, const uint8_t* curve, int32_t black, int32_t white,
                         uint8_t** table);

struct FaceToneEstimate {
    uint8_t* wholeCurve;  // 256 bytes each, from the allocator
    uint8_t* faceCurve;
    uint8_t wholeBlack, wholeWhite, faceBlack, faceWhite;
};
int32_t estimateFaceTone(RetouchAllocator* allocator, const ImageDescriptor* wholeCopy,
                         const ImageDescriptor* faceCopy, FaceToneEstimate* out);

int32_t measureSkinBands(RetouchAllocator* allocator, const ImageDescriptor* rgb, int32_t* red,
                         int32_t* green, int32_t* blue);
int32_t buildSkinGainCurves(RetouchAllocator* allocator, int32_t* red, int32_t* green, int32_t* blue,
                            int32_t** redOut, int32_t** greenOut, int32_t** blueOut);
// Gain curves (256 int32 each, unity 1024) that pull the face copy's skin towards the model;
// the face copy's pixels change.
int32_t estimateFaceColour(RetouchCore* core, ImageDescriptor* faceCopy, int32_t** red, int32_t** green,
                           int32_t** blue);

// ---------------------------------------------------------------------------------------------
// Shared steps of the correction and the rating
// ---------------------------------------------------------------------------------------------
// Ids (all zero, or distinct) and every box inside the image, eye boxes touching their face.
// 0 or -4; sets allIdsZero.
int32_t checkFaceGuidedEntries(RetouchCore* core, const ImageDescriptor* image,
                               const RetouchFaceEntry* entries, int32_t count);
// Index of the first entry of the largest box area, -1 when every area is 0.
int32_t largestFaceEntry(const RetouchFaceEntry* entries, int32_t count);
// The central part of a face box, aligned to the format family's chroma grid.
KitRect faceCentreRegion(const KitRect& box, uint32_t family);

// ---------------------------------------------------------------------------------------------
// Correction
// ---------------------------------------------------------------------------------------------
// The mask's reduction u (1 or a power of two) for an image, and its size for the format family.
int32_t correctionMaskReduction(uint32_t width, uint32_t height);
void correctionMaskSize(uint32_t width, uint32_t height, uint32_t family, uint32_t* maskWidth,
                        uint32_t* maskHeight);
// Rows of the strips the correction posts: fills up to capacity (first, end) pairs, returns the count.
int32_t correctionStrips(uint32_t height, uint32_t scale, uint32_t family, int32_t* rows, int32_t capacity);

struct CorrectionStripTask {
    int32_t status;
    int32_t firstRow, endRow;
    int32_t reserved;
    const ImageDescriptor* image;  // Cb-first format
    const int32_t* toneDelta;
    const int32_t* toneBase;
    const ImageDescriptor* mask;
    const int32_t* redGain;  // 768 entries, by R + G + B
    const int32_t* greenGain;
    const int32_t* blueGain;
    int32_t scaleShift;  // k: the mask is reduced by 2^k
    uint8_t toneStrength, colourStrength;
    uint8_t reserved2[2];
    const uint8_t* toned;  // 65,536 entries: the toned channel value by mask value x 256 + channel
};
// The toned channel values of every mask value and channel level, built once per call from the
// tone tables and strength: (256 c + strength (((a delta[c] + base[c]) >> 8) - c)) >> 8.
// The rows of a strip in the order they are processed: in a 4:2:0 image of odd height the lone
// last row shares the chroma row of the pair above it, so a strip holding both takes it first,
// while that chroma row still holds its incoming values.
struct StripRowOrder {
    int32_t first, end;
    bool lastFirst;
    StripRowOrder(int32_t firstRow, int32_t endRow, uint32_t family, uint32_t height);
    int32_t count() const { return end - first; }
    int32_t row(int32_t i) const { return !lastFirst ? first + i : (i == 0 ? end - 1 : first + i - 1); }
};

// The chroma sample index of pixel v along an extent of n pixels holding n / 2 whole samples.
int32_t lastWholeSample(int32_t v, int32_t n);
void buildTonedTable(const int32_t* toneDelta, const int32_t* toneBase, int32_t toneStrength, uint8_t* toned);
void correctStripPlanar(void* task);
void correctStripPacked(void* task);

int32_t coreAutoCorrectByFace(RetouchCore* core, ImageDescriptor* image, const RetouchFaceEntry* entries,
                              int32_t count, FaceGuidedConfig* config);
int32_t engineAutoCorrectByFace(RetouchEngine* engine, ImageDescriptor* image, const VMR_FACE* faces,
                                int32_t count, const int32_t* levels);

// ---------------------------------------------------------------------------------------------
// Rating
// ---------------------------------------------------------------------------------------------
// The two marks from the estimate's results.
uint8_t toneRatingFrom(const FaceToneEstimate& tone);
uint8_t colourRatingFrom(const int32_t* red, const int32_t* green, const int32_t* blue);
int32_t coreRateImage(RetouchCore* core, const ImageDescriptor* image, const RetouchFaceEntry* entries,
                      int32_t count, uint8_t* toneRating, uint8_t* colourRating);
int32_t engineRateImage(RetouchEngine* engine, const ImageDescriptor* image, const VMR_FACE* faces,
                        int32_t count, int32_t* toneRating, int32_t* colourRating);

// ---------------------------------------------------------------------------------------------
// Colour looks
// ---------------------------------------------------------------------------------------------
constexpr int32_t kLookCount = 12;
constexpr int32_t kLookStripRows = 100;

struct EffectLuts {
    uint8_t inY[256], inCb[256], inCr[256];
    uint8_t outR[256], outG[256], outB[256];
    const uint8_t* remapCb;  // mode 11: 65,536 entries by Cb x 256 + Cr
    const uint8_t* remapCr;
};

struct EffectStripTask {
    int32_t status;
    int32_t firstRow, endRow;
    int32_t mode;
    const ImageDescriptor* image;  // Cb-first format
    const EffectLuts* luts;
};

// Fills the tables of a mode (any other mode gets identity tables); the mode-11 remaps are
// built separately because of their size.
void selectEffectLuts(EffectLuts* luts, int32_t mode);
void buildChromaRemap(uint8_t* remapCb, uint8_t* remapCr);
void effectStripPlanar(void* task);
void effectStripPacked(void* task);

int32_t coreProcessImage(RetouchCore* core, ImageDescriptor* image, int32_t mode);
int32_t engineProcessImage(RetouchEngine* engine, ImageDescriptor* image, int32_t mode);

// Posts a copy of a strip task, or runs it on the calling thread when the copy cannot be queued,
// so that no rows are left out.
void postStripOrRun(struct WorkerPool* pool, void (*task)(void*), void* bytes, uint32_t length);

}  // namespace vmrk
