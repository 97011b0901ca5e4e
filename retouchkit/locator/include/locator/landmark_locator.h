// Landmark locator: finds 62 facial landmarks per face of a grey image, starting from the
// face box, eye points and mouth point a detector gave. This header holds the entry table,
// the locator object with its two face lists, the per-face records, the records a caller
// hands in and the pool allocator that lets a caller run the locator inside one buffer.
//
// Landmark order (left/right are the image's for an upright face): 0-5 left brow, 6-11 right
// brow, 12-17 left eye, 18-23 right eye, 24-31 nose, 32-43 outer lip contour, 44-46 inner lip
// line, 47-61 face contour from the right temple over the chin (54) to the left temple.
#pragma once

#include <cstddef>
#include <cstdint>

#include "retouchkit/kit_base.h"

namespace vmrk {

// Locator statuses on top of the kit's own.
enum LocatorStatus : int32_t {
    kLocatorBadFormat = -7,       // process: image format not in the accepted list
    kLocatorNoSuchFace = -102,    // face index beyond the active list
    kLocatorFaceTooLarge = -103,  // eye points or face box beyond what the locator handles
    kLocatorFitStatus2 = 101,     // a face whose fit state code is 2 (nothing sets it)
    kLocatorFaceLost = 102,       // a face whose fit was lost, or a placement from the box
};

constexpr int32_t kLocatorPoints = 62;
constexpr int32_t kLocatorTrackedPoints = 47;
constexpr int32_t kLocatorBoxScale = 220;

struct LevelModel96;
struct LevelModel128;
struct LevelModel192;
struct LevelModel320;
struct FaceFitState;

// Constant description of the locator.
struct LocatorInfo {
    int32_t size;  // 64
    int32_t version[4];
    int32_t zero;
    uint16_t numbers[2];
    uint8_t reserved[4];
    const char* buildDate;
    const char* versionText;
    const void* unused;       // always null
    const uint32_t* formats;  // zero-terminated list of accepted image format codes
};
static_assert(offsetof(LocatorInfo, numbers) == 24);
static_assert(offsetof(LocatorInfo, buildDate) == 32);
static_assert(offsetof(LocatorInfo, formats) == 56);
static_assert(sizeof(LocatorInfo) == 64);

enum LocatorConfigFlags : int32_t {
    kLocatorAltPlacement = 1,  // the second set of placement scale factors
    kLocatorTracking = 2,      // keep face records by id and track from the previous result
};

struct LocatorConfig {
    int32_t size;        // 12
    int32_t flags;       // LocatorConfigFlags
    int32_t levelCount;  // 1..4; 0 means 4, larger values act as 4
};
static_assert(sizeof(LocatorConfig) == 12);

// One face as the caller hands it in; pixels of the image given to process. A coordinate of 0
// counts as missing. The first eye is the one on the image's left for an upright face.
struct LocatorFaceInput {
    int32_t size;  // 60
    int32_t boxX, boxY, boxWidth, boxHeight;
    int32_t roll;  // whole degrees
    int32_t eye1X, eye1Y, eye2X, eye2Y;
    int32_t faceId;
    int32_t mouthX, mouthY;
    int32_t yawHint, pitchHint;
};
static_assert(offsetof(LocatorFaceInput, roll) == 20);
static_assert(offsetof(LocatorFaceInput, faceId) == 40);
static_assert(offsetof(LocatorFaceInput, yawHint) == 52);
static_assert(sizeof(LocatorFaceInput) == 60);

enum LocatorFitStatus : int32_t {
    kFitNone = 0,
    kFitDone = 1,
    kFitReported101 = 2,
    kFitLost = 3,
};

struct LocatorFace {
    int32_t age;        // recycle calls spent in the spare list
    int32_t fitStatus;  // LocatorFitStatus
    LocatorFaceInput input;
    int32_t reserved;
    FaceFitState* fitState;             // created by the first placement, reused afterwards
    RetouchAllocator* allocator;        // frees this record and its fit state
    int32_t points[kLocatorPoints][2];  // whole pixels
    int32_t roll, yaw, pitch;           // estimates; roll -179..180
    int32_t yawHint, pitchHint;
    int32_t callsSinceInit;
    LocatorFace* next;
};
static_assert(offsetof(LocatorFace, input) == 8);
static_assert(offsetof(LocatorFace, fitState) == 72);
static_assert(offsetof(LocatorFace, points) == 88);
static_assert(offsetof(LocatorFace, roll) == 584);
static_assert(offsetof(LocatorFace, next) == 608);
static_assert(sizeof(LocatorFace) == 616);

struct LocatorFaceList {
    uint32_t count;
    uint32_t reserved;
    LocatorFace* head;
    LocatorFace* tail;
};
static_assert(sizeof(LocatorFaceList) == 24);

struct LandmarkLocator;

struct LandmarkLocatorOps {
    void (*release)(LandmarkLocator* locator);                                    // 0
    int32_t (*addFace)(LandmarkLocator* locator, const LocatorFaceInput* input);  // 1
    int32_t (*faceCount)(const LandmarkLocator* locator);                         // 2
    LocatorFaceInput* (*faceInput)(LandmarkLocator* locator, int32_t j);          // 3
    int32_t (*findFace)(const LandmarkLocator* locator, int32_t id);              // 4
    int32_t (*process)(LandmarkLocator* locator, const ImageDescriptor* image);   // 5
    int32_t (*facePoints)(LandmarkLocator* locator, int32_t j, const int32_t** outPoints,
                          int32_t* outCount);  // 6
    int32_t (*facePose)(LandmarkLocator* locator, int32_t j, int32_t* outRoll, int32_t* outYaw,
                        int32_t* outPitch);           // 7
    void (*recycleFaces)(LandmarkLocator* locator);   // 8
    void (*resetTracking)(LandmarkLocator* locator);  // 9
};

struct LandmarkLocator {
    const LandmarkLocatorOps* ops;
    RetouchAllocator* allocator;
    int32_t ownsAllocator;  // create leaves it 0: release never releases the allocator
    int32_t boxScale;       // 220
    LevelModel96* model96;
    LevelModel128* model128;
    LevelModel192* model192;
    LevelModel320* model320;
    LocatorFaceList* faces;
    LocatorFaceList* spareFaces;
    int32_t altPlacement;
    int32_t tracking;
    int32_t levelCount;
    int32_t recyclePending;
};
static_assert(offsetof(LandmarkLocator, boxScale) == 20);
static_assert(offsetof(LandmarkLocator, model96) == 24);
static_assert(offsetof(LandmarkLocator, faces) == 56);
static_assert(offsetof(LandmarkLocator, altPlacement) == 72);
static_assert(sizeof(LandmarkLocator) == 88);

struct LandmarkLocatorApi {
    const LocatorInfo* (*info)();
    int32_t (*createPoolAllocator)(void* buffer, uint32_t size, RetouchAllocator** out);
    int32_t (*create)(RetouchAllocator* allocator, const LocatorConfig* config, LandmarkLocator** out);
    void* empty;
};

const LandmarkLocatorApi* getLandmarkLocatorApi();

// The entries of the table, callable directly as well.
const LocatorInfo* locatorInfo();
// A RetouchAllocator that lives inside buffer: 0, or -4 for a null buffer or a size below
// 131072. Blocks are 8-aligned and at least 16 bytes.
int32_t createPoolAllocator(void* buffer, uint32_t size, RetouchAllocator** out);
int32_t createLandmarkLocator(RetouchAllocator* allocator, const LocatorConfig* config,
                              LandmarkLocator** out);

constexpr uint32_t kPoolMinimumSize = 131072;

}  // namespace vmrk
