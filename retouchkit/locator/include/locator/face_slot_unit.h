// The face slot unit: one slot per face of an image, kept from call to call (matched by id,
// else by box overlap), with the face's class decided from a 32 x 32 grey patch of the face
// that is turned level and scaled to the eye distance. The patch work (pupil refinement,
// patch cut, scores) is exposed for tests and the drawing tools.
#pragma once

#include <cstddef>
#include <cstdint>

#include "locator/slot_routines.h"
#include "retouchkit/kit_base.h"

namespace vmrk {

// One face as the caller hands it in; pixels of the grey image given to process. The first
// eye is the one on the image's left for an upright face. Process writes the refined pupils
// back when both eyes could be refined.
struct FaceSlotEntry {
    int32_t size;  // 44
    int32_t boxX, boxY, boxWidth, boxHeight;
    int32_t eye1X, eye1Y, eye2X, eye2Y;
    int32_t faceId;
    int32_t reserved;
};
static_assert(offsetof(FaceSlotEntry, eye1X) == 20);
static_assert(offsetof(FaceSlotEntry, faceId) == 36);
static_assert(sizeof(FaceSlotEntry) == 44);

struct FaceSlotConfig {
    int32_t size;       // at least 8; 12 carries the mode
    int32_t slotCount;  // slots to make
    int32_t mode;       // 0 keeps the class history, 1 starts every call with empty slots
};
static_assert(sizeof(FaceSlotConfig) == 12);

constexpr int32_t kClassRingLength = 10;

struct FaceSlot {
    int32_t faceId;  // 0 = free
    int32_t x, y, width, height;
    int32_t score;      // 0..100
    int32_t classCode;  // 0, 1, 2 or 4
    int32_t faceWidth;  // box width at the last measurement
    int32_t pendingCount;
    int32_t rings[3][kClassRingLength];  // class scores of classes 1, 2 and 4
    int32_t ringPosition;
    int32_t patchValid;
};
static_assert(offsetof(FaceSlot, rings) == 36);
static_assert(sizeof(FaceSlot) == 164);

// The six scorer tables (class 1, 2 and 4, each at patch sizes 32 and 16) and the offsets the
// decision subtracts from each class's two summed scores.
struct FaceClassScorers {
    const OrientationFeature* tables[6];  // class 1 @32, @16, class 2 @32, @16, class 4 @32, @16
    int32_t counts[6];
    int32_t offsets[3];
};
// The tables the kit ships. Until faces labelled with the real classes exist they keep every
// face at class 0 (each class's summed score stays below its offset).
const FaceClassScorers* shippedFaceClassScorers();

struct FaceSlotUnit;

struct FaceSlotUnitOps {
    int32_t (*release)(FaceSlotUnit* unit);                                // 0
    int32_t (*configure)(FaceSlotUnit* unit, const FaceSlotConfig* config);  // 1
    int32_t (*process)(FaceSlotUnit* unit, int32_t mode, FaceSlotEntry* entries, int32_t count,
                       const ImageDescriptor* grey);                        // 2
    int32_t (*unsupported)(FaceSlotUnit* unit);                            // 3
    int32_t (*faceClass)(FaceSlotUnit* unit, int32_t index, int32_t* outClass, int32_t* outScore);  // 4
};

struct FaceSlotUnit {
    const FaceSlotUnitOps* ops;
    FaceSlot* storage;
    FaceSlot** order;  // position i serves entry i of the last process call
    int32_t lastFaceCount;
    int32_t reserved28;
    RetouchAllocator* allocator;
    int32_t ownsAllocator;  // create leaves it 0
    uint32_t slotCount;
    int32_t keepHistory;
    uint8_t reserved[24];
    uint8_t* matchFlags;  // slotCount slot flags, then slotCount entry flags
    const FaceClassScorers* classTables;  // the shipped tables unless a test sets others
};
static_assert(offsetof(FaceSlotUnit, allocator) == 32);
static_assert(offsetof(FaceSlotUnit, matchFlags) == 80);
static_assert(sizeof(FaceSlotUnit) == 96);

struct FaceSlotUnitInfo {
    int32_t size;  // 32
    uint8_t version[8];
    uint8_t zero[4];
    const char* buildDate;
    const char* versionText;
};
static_assert(sizeof(FaceSlotUnitInfo) == 32);

struct FaceSlotUnitApi;
struct FaceSlotUnitApiTable {
    const FaceSlotUnitInfo* (*info)(const FaceSlotUnitApi* handle);
    int32_t (*create)(const FaceSlotUnitApi* handle, RetouchAllocator* allocator, FaceSlotUnit** out);
    int32_t (*createVariant)(const FaceSlotUnitApi* handle, void* a, void* b, FaceSlotUnit** out);
};
struct FaceSlotUnitApi {
    const FaceSlotUnitApiTable* table;
};

const FaceSlotUnitApi* getFaceSlotUnitApi();
int32_t createFaceSlotUnit(RetouchAllocator* allocator, FaceSlotUnit** out);

// ---- patch measurement ----------------------------------------------------------------------

// Per-entry work of one process call: the face patch and its two flags.
struct FacePatchWork {
    uint8_t patch[32 * 32];
    int32_t eyesRefined;
    int32_t patchValid;
    int32_t reserved;
};
static_assert(sizeof(FacePatchWork) == 1036);

// Face size step c (1..5) of a box width and the eye patch side P = 3c + 2.
int32_t faceSizeStep(int32_t boxWidth);
// Top-left corners of the two eye patches: the first from the first eye towards the second,
// the second from the (refined) first eye towards the second. 0; 97 for coinciding points.
int32_t eyePatchCorner(int32_t fromX, int32_t fromY, int32_t toX, int32_t toY, int32_t c, int32_t second,
                       int32_t* cornerX, int32_t* cornerY);
// Moves both eyes of the entry onto their pupils. 0 refined; 97 when it cannot be done (an eye
// value 0, coinciding eyes, a patch beyond the image, a patch without a dark pixel, a refined
// value of 0); -3 without memory. The entry's eyes change only on 0.
int32_t refineEyePupils(RetouchAllocator* allocator, const ImageDescriptor* grey, FaceSlotEntry* entry);

// Where the face patch of two eye points is cut from and how it is sampled.
struct FacePatchGeometry {
    int32_t t;       // eye-line angle, 46080ths of a turn
    int32_t S, C;    // its sine and cosine, 10 fractional bits
    int32_t E;       // patch pixel size in image pixels, 1/1024
    int32_t k, sh;   // E's scale and the fractional bits of e
    int32_t e;       // patch pixel size with sh fractional bits
    int32_t H;       // half the eye distance, 1/1024 pixel
    int64_t Mx, My;  // eye midpoint, 1/1024 pixel
    int64_t Cx, Cy;  // patch centre, 1/1024 pixel
    int32_t L, T, f, U;
    int32_t left, top;  // top-left of the f x U source square
};
// 0; 97 when the eye points give no patch size (E = 0).
int32_t facePatchGeometry(int32_t x1, int32_t y1, int32_t x2, int32_t y2, FacePatchGeometry* g);
// Cuts the 32 x 32 patch of the refined eyes of entry into work->patch. 0 with patchValid 1;
// 97 when the source square leaves the image; -3 without memory.
int32_t cutFacePatch(RetouchAllocator* allocator, const ImageDescriptor* grey, const FaceSlotEntry* entry,
                     FacePatchWork* work);
// The work buffers of the scores: a 1024-byte smoothing buffer, the two 32 x 32 difference
// maps, the magnitude map and the orientation map (reused at 16 x 16).
struct FaceScoreBuffers {
    uint8_t* smooth;
    int16_t* gx;
    int16_t* gy;
    int16_t* magnitude;
    uint8_t* bins;
};
// The six scores of a valid patch, in table order (class 1 at 32 and 16, class 2, class 4).
void scoreFacePatch(const uint8_t* patch, const FaceClassScorers* tables, const FaceScoreBuffers* buffers,
                    int32_t* scores);
// The class scores of the six patch scores: (A32 + A16 - offset) >> 1 per class.
void classScores(const int32_t* scores, const FaceClassScorers* tables, int32_t* c);
// Stores one measurement's class scores in the slot and decides its class and score.
void decideFaceClass(FaceSlot* slot, const int32_t* c, int32_t keepHistory);
// Overlap score of two boxes (0..100); 0 when they do not overlap.
int32_t boxOverlapScore(int32_t ax, int32_t ay, int32_t aw, int32_t ah, int32_t bx, int32_t by, int32_t bw,
                        int32_t bh);

}  // namespace vmrk
