// Face detector: the records that cross the scanner's interface, the scanner object and the
// low-level services (conversion, integral images, patch sampling) its routines share.
//
// Two builds of the detector live in one process: the editors' build (target vm_facedetect)
// and the engine library's own build (target vm_facedetect_engine, compiled with
// VM_FACEDETECT_ENGINE_BUILD=1 and hidden visibility). So that the two never clash, every
// declaration below sits in the namespace VM_FD_NS, which is `vm_facedetect` for the editors'
// build and `vm_facedetect_engine` for the engine build; the engine copy additionally keeps all
// of its symbols hidden. Code including this header refers to the detector as `vmfd::`.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(VM_FACEDETECT_ENGINE_BUILD) && VM_FACEDETECT_ENGINE_BUILD
#define VM_FD_NS vm_facedetect_engine
#define VM_FD_ENGINE_BUILD 1
#else
#define VM_FD_NS vm_facedetect
#define VM_FD_ENGINE_BUILD 0
#endif

namespace VM_FD_NS {

// Differences of the engine library's build are keyed on this constant.
constexpr bool kEngineBuild = VM_FD_ENGINE_BUILD != 0;

// ---------------------------------------------------------------------------------------------
// Status codes
// ---------------------------------------------------------------------------------------------
enum FaceScannerStatus : int {
    kFsOkFlagged = 1,  // createFaceScanner succeeded and flag 0x100 is set
    kFsOk = 0,
    kFsNoAllocator = -1,
    kFsStopped = -2,  // the progress callback asked to stop
    kFsNoMemory = -3,
    kFsBadArgument = -4,
    kFsNoFace = -5,
    kFsUnsupported = -6,
};

// Configuration flags.
enum FaceScannerFlag : uint32_t {
    kFlagTracking = 0x1,
    kFlagColour = 0x2,
    kFlagTrackOption4 = 0x4,
    kFlagReportAtOnce = 0x8,
    kFlagTrackOption10 = 0x10,
    kFlagRollHint = 0x20,
    kFlagTrackOption40 = 0x40,
    kFlagTrackOption80 = 0x80,
    kFlagCreateReturnsOne = 0x100,
    kFlagEngineOption200 = 0x200,
    kFlagEyeAttributes = 0x400,
    kFlagLocateEyes = 0x800,
    kFlagUnsupported1000 = 0x1000,
    kFlagTrackOption2000 = 0x2000,
    kFlagUnsupported4000 = 0x4000,
    kFlagNoHalfProfile = 0x8000,
    kFlagSecondPass = 0x10000,
    kFlagNoProfile = 0x20000,
};
// Flags that must agree before a configured scanner takes new flags.
constexpr uint32_t kFlagsFixedAfterFirstFrame = 0x28021;

constexpr int kFaceScannerVersion = 0x1001E;
constexpr int16_t kAngleListEnd = 8191;

// ---------------------------------------------------------------------------------------------
// Interface records (fixed layout, versioned by the leading size field)
// ---------------------------------------------------------------------------------------------
struct FaceScannerAllocator;

struct FaceScannerAllocatorOps {
    void (*release)(FaceScannerAllocator* allocator);
    void* (*allocate)(FaceScannerAllocator* allocator, uint32_t size);
    void (*free)(FaceScannerAllocator* allocator, void* block);
};

struct FaceScannerAllocator {
    const FaceScannerAllocatorOps* ops;
};

struct FaceScannerConfig {
    uint32_t size;
    uint32_t flags;
    uint32_t minFaceSize;
    uint32_t maxFaceSize;
    uint32_t searchWidthPercent;
    uint32_t searchHeightPercent;
    int32_t maxTracks;
    uint32_t reserved28;
    const int16_t* angles;
    uint32_t cycleLength;
    uint32_t trackingLevel;
    int32_t thresholdOffset;
    int32_t candidateLimit;
    int32_t effortLevel;
    int32_t eyeMinFaceSize;
    int32_t eyeMaxFaceSize;
    int32_t trackKeep;
    int32_t trackKeepExtra;
    uint32_t cycleSlices;
};
static_assert(sizeof(void*) == 8, "the interface records are laid out for 64-bit pointers");
static_assert(offsetof(FaceScannerConfig, flags) == 4);
static_assert(offsetof(FaceScannerConfig, maxTracks) == 24);
static_assert(offsetof(FaceScannerConfig, angles) == 32);
static_assert(offsetof(FaceScannerConfig, cycleLength) == 40);
static_assert(offsetof(FaceScannerConfig, thresholdOffset) == 48);
static_assert(offsetof(FaceScannerConfig, eyeMaxFaceSize) == 64);
static_assert(offsetof(FaceScannerConfig, cycleSlices) == 76);
static_assert(sizeof(FaceScannerConfig) == 80);

struct FaceScannerImage {
    uint32_t size;
    int32_t width;
    int32_t height;
    int32_t stride;
    uint32_t format;
    uint32_t reserved20;
    const void* pixels;  // packed pixels, or for planar formats an array of plane pointers
    int32_t rollHint;
    uint32_t reserved36;
    const void* extension;
    int32_t stride0;
    uint32_t reserved52;
    const uint8_t* plane0;
    int32_t stride1;
    uint32_t reserved68;
    const uint8_t* plane1;
    int32_t stride2;
    uint32_t reserved84;
    const uint8_t* plane2;
};
static_assert(offsetof(FaceScannerImage, format) == 16);
static_assert(offsetof(FaceScannerImage, pixels) == 24);
static_assert(offsetof(FaceScannerImage, rollHint) == 32);
static_assert(offsetof(FaceScannerImage, extension) == 40);
static_assert(offsetof(FaceScannerImage, stride0) == 48);
static_assert(offsetof(FaceScannerImage, plane0) == 56);
static_assert(offsetof(FaceScannerImage, stride1) == 64);
static_assert(offsetof(FaceScannerImage, plane1) == 72);
static_assert(offsetof(FaceScannerImage, stride2) == 80);
static_assert(offsetof(FaceScannerImage, plane2) == 88);
static_assert(sizeof(FaceScannerImage) == 96);

struct FaceScannerFrameInfo {
    uint32_t size;
    int32_t frameValue;
    uint32_t frameLevel;
    uint32_t reserved12[3];
    const void* reserved;
};
static_assert(offsetof(FaceScannerFrameInfo, frameValue) == 4);
static_assert(offsetof(FaceScannerFrameInfo, frameLevel) == 8);
static_assert(offsetof(FaceScannerFrameInfo, reserved) == 24);
static_assert(sizeof(FaceScannerFrameInfo) == 32);

struct FaceScannerResult {
    int32_t x, y, w, h;
    int32_t roll;
    int32_t strength;
    int32_t own24;
    int32_t id;
    int32_t own32;
    int32_t confidence;
    int32_t attributes[3];
    int32_t eye1[4];
    int32_t eye2[4];
    int32_t third[4];
    int32_t own100;
    int32_t trackValue;
    int32_t view;
    int32_t eyeCentres[4];
};
static_assert(offsetof(FaceScannerResult, roll) == 16);
static_assert(offsetof(FaceScannerResult, id) == 28);
static_assert(offsetof(FaceScannerResult, confidence) == 36);
static_assert(offsetof(FaceScannerResult, attributes) == 40);
static_assert(offsetof(FaceScannerResult, eye1) == 52);
static_assert(offsetof(FaceScannerResult, eye2) == 68);
static_assert(offsetof(FaceScannerResult, third) == 84);
static_assert(offsetof(FaceScannerResult, trackValue) == 104);
static_assert(offsetof(FaceScannerResult, view) == 108);
static_assert(offsetof(FaceScannerResult, eyeCentres) == 112);
static_assert(sizeof(FaceScannerResult) == 128);

struct FaceScannerInfo {
    uint32_t size;
    uint32_t versionMajor, versionMinor, versionRevision, versionBuild;
    uint32_t zero;
    uint32_t interfaceVersion;
    uint32_t two;
    const char* buildDate;
    const char* empty;
};

// Phase 0: total work announced; 1: amount done; 2: end. Non-zero asks the scanner to stop.
using ProgressCallback = int (*)(void* userData, int phase, int amount);
// Stands in for a null callback; returns 0. (Defined by the front end.)
int noProgress(void* userData, int phase, int amount);

class FaceScanner;

// The scanner's table of ten operations; the scanner is the first argument of each.
struct FaceScannerOps {
    int (*release)(FaceScanner* scanner);
    int (*process)(FaceScanner* scanner, const FaceScannerImage* image, ProgressCallback callback,
                   void* userData);
    const FaceScannerResult* (*nextResult)(FaceScanner* scanner, const FaceScannerResult* previous);
    int (*version)(FaceScanner* scanner);
    int (*queryValue)(FaceScanner* scanner, int value, int* out);
    int (*clearResults)(FaceScanner* scanner);
    int (*processFrame)(FaceScanner* scanner, const FaceScannerImage* image, ProgressCallback callback,
                        void* userData, const FaceScannerFrameInfo* frameInfo);
    int (*setSelectionMode)(FaceScanner* scanner, uint32_t mode);
    const FaceScannerResult* (*selectedResult)(FaceScanner* scanner);
    int (*configure)(FaceScanner* scanner, const FaceScannerConfig* config);
};

const FaceScannerInfo* getFaceScannerInfo();
// Returns 0 (1 with flag 0x100) and the scanner in *out, or a negative status with *out null
// (untouched when out is null or the config size is out of range).
int createFaceScanner(FaceScannerAllocator* allocator, const FaceScannerConfig* config, FaceScanner** out);

// ---------------------------------------------------------------------------------------------
// Internal records shared by the detector's routines
// ---------------------------------------------------------------------------------------------
struct FdRect {
    int32_t x, y, w, h;
};

// Luma plane of width x height bytes, followed by height/2 rows of width bytes of interleaved
// (Cb, Cr) pairs. The skin map uses the same record with width/2 x height/2 class bytes.
struct ScanImage {
    uint32_t width;
    uint32_t height;
    uint8_t attached;
    uint8_t attached2;
    uint32_t greyOnly;
    uint8_t* data;
    uint8_t* buffer;
};

// Inclusive u32 integral with the geometry of the image it sums (row length = width).
struct IntegralImage {
    uint32_t width;
    uint32_t height;
    uint8_t attached;
    uint8_t attached2;
    uint32_t* data;
    uint32_t* buffer;
};

struct FrameState {
    int32_t skinThresholdInUse;  // 16.16 fraction of the highest skin class
    int32_t skinThreshold1;
    int32_t skinThreshold2;
    int32_t toneMode;  // 0 none, 1..3 brightening tables, 4 S-curve of the second pass
    uint8_t thresholdSelector;
    // Frame statistics.
    int32_t contrastShift;
    int32_t lumaLow;
    int32_t lumaMedian;
    int32_t lumaHigh;
    int32_t crLow, crHigh;
    int32_t cbLow, cbHigh;
    int32_t chromaSpread;
    int32_t colourFlag;
    uint32_t skinCoverage[3];  // 1024 = full coverage
    int32_t darkFraction;      // share of samples with luma 0..4, in 1/1024
    int32_t altThresholdOffset[2];
};

// Intrusive links of the scanner's circular lists; each list head is a sentinel link.
struct FdLink {
    FdLink* next;
    FdLink* prev;
};
inline void listInit(FdLink* head) {
    head->next = head->prev = head;
}
inline bool listEmpty(const FdLink* head) {
    return head->next == head;
}
inline void listAppend(FdLink* head, FdLink* node) {
    node->prev = head->prev;
    node->next = head;
    head->prev->next = node;
    head->prev = node;
}
inline void listUnlink(FdLink* node) {
    if (node->next && node->prev) {
        node->prev->next = node->next;
        node->next->prev = node->prev;
    }
    node->next = node->prev = nullptr;
}

// One result node: the caller-visible result followed by the scanner's bookkeeping.
struct ResultNode {
    FdLink link;               // first: a link pointer is the node pointer
    FaceScannerResult result;  // x, y, w, h are refilled from reportedBox by nextResult
    FdRect reportedBox;        // the node's own box: what the caller receives
    int32_t storedConfidence;  // nextResult derives result.confidence from it
    int32_t detectionRoll;
    int32_t detectionView;
    FdRect detectionBox;
    FdRect boxCopy;
    uint32_t score;  // 0 marks a node for removal
    int32_t hits;
    int32_t initialValue;
    int32_t refined;
    int32_t trackState;  // 1 tracked, 2 reportable
    int32_t missCount;
    int32_t trackWord;
    int32_t confirmation;
    uint32_t storedArea;
    int32_t lumaLow, lumaHigh, lumaMean, lumaDeviation;
    int32_t skinCounts[3];
    int32_t cbLow, cbHigh, crLow, crHigh;
    int32_t colourStats;
    int32_t active;  // overlaps the current scan row band
    uint32_t eyeDistance;
    int32_t eyeCounters[2];
    int32_t eyeWords[2];
    int32_t trackWords[2];
    // Four buffers of 160, 40, 80 and 80 bytes allocated with the node, then two profile
    // buffers of tracking mode; each may be null.
    void* owned[6];
    // ---- fields appended by the cascade side (window scan, candidates, grouping, eyes) ----
};
static_assert(offsetof(ResultNode, link) == 0);

inline ResultNode* nodeFromLink(FdLink* link) {
    return reinterpret_cast<ResultNode*>(link);
}
inline ResultNode* nodeFromResult(const FaceScannerResult* result) {
    return reinterpret_cast<ResultNode*>(const_cast<char*>(reinterpret_cast<const char*>(result)) -
                                         offsetof(ResultNode, result));
}

// One accepted eye window of the eye search.
struct EyeHit {
    FdLink link;
    int32_t x, y, w, h;
    int32_t score, score2;
};

// Tracking-mode per-angle node (one per allowed angle).
struct AngleNode {
    FdLink link;
    int32_t angle;
    int32_t value[3];
};

// Frees the node's owned buffers and the node; unlinks it first when both links are set.
// Null does nothing. (Defined by the cascade side, with grouping.)
void freeResultNode(FaceScannerAllocator* allocator, ResultNode* node);

struct ScannerSettings {
    uint32_t minFaceSize;
    uint32_t maxFaceSize;
    uint32_t cycleLength;
    uint32_t sliceDivisor;  // 1, or 100 in tracking mode with a cycle longer than 1
    uint32_t searchWidthPercent;
    uint32_t searchHeightPercent;
    uint32_t trackingLevel;
    int32_t thresholdOffset;
};

constexpr int kMaxScales = 256;
constexpr int kAllowedAngleCount = 16;
extern const int16_t kAllowedAngles[kAllowedAngleCount];  // 0, 30, 45, ... -30

// The scanner object. It is allocated from the caller's allocator and zeroed, never
// constructed: keep it a plain record (no constructors, virtuals or owning members).
class FaceScanner {
public:
    // ---- object header ----
    const FaceScannerOps* ops;
    FaceScannerAllocator* allocator;
    uint32_t ownsAllocator;
    uint32_t flags;
    int32_t frameWidth;
    int32_t frameHeight;

    // ---- frame state ----
    FrameState* frameState;     // the current one of frameStates
    FrameState frameStates[2];  // the second belongs to tracking mode's second buffer set

    // ---- frame buffers: set 0, and set 1 (tracking mode only); each record and buffer from
    // the allocator ----
    ScanImage* greyImage[2];
    IntegralImage* sumImage[2];
    IntegralImage* sqsumImage[2];
    ScanImage* skinMap[2];
    IntegralImage* skinIntegral[2];
    FdRect integralRect[2];  // region the integrals were built over
    FdRect skinRect[2];      // skin rectangle, full-resolution pixels
    FdRect searchRect;
    FdRect trackSearchRect;
    FdRect regionRect;  // pending region conversion (tracking mode)

    // ---- scan bookkeeping ----
    uint32_t sqShift;   // squared-sum shift, 0..11
    int32_t curRoll;    // roll angle of the window tests
    int32_t curView;    // view of the window tests
    int32_t modelSize;  // window size in use, 14 or 22
    int32_t scaleTable[kMaxScales];
    int32_t smallScaleCount;
    int32_t mainScaleCount;
    int32_t scaleCount;
    int32_t workEstimate[kMaxScales / 2];
    int32_t scale;  // current window scale, 1024 = model size
    uint32_t areaFactor;
    int32_t varShift1;
    int32_t varShift2;
    int32_t varShiftBase;
    int32_t bucket;
    int32_t contrastFactor;
    int32_t rollRefine;
    int32_t tolerance;  // threshold offset in use (cascade walk's tolerance)
    int32_t hitThreshold;
    int32_t skinAdjustment;  // 0..25, set by analyseFrame
    int32_t sliceIndex;
    int32_t gridPhase;
    int32_t cycleFrame;
    int32_t candidateAdded;
    int32_t trackSizeLow;   // 2147483647 at creation
    int32_t trackSizeHigh;  // 0 at creation
    int32_t confirmedNote;
    int32_t rebuildFrame;

    // ---- progress ----
    ProgressCallback callback;
    void* userData;

    // ---- lists ----
    FdLink resultList;
    FdLink eyeHitList;
    FdLink angleList;
    uint32_t resultChangeCounter;

    int32_t windowWidth;   // 22
    int32_t windowHeight;  // 22
    int32_t windowZero;

    // ---- scan entries ----
    int16_t* entryRolls;
    int16_t* entryViews;
    int32_t entryCount;
    int32_t distinctRolls;

    // ---- configuration: requested and active values ----
    uint32_t framesProcessed;
    ScannerSettings requested;
    ScannerSettings active;
    int32_t candidateLimit;
    int32_t maxTracks;
    int32_t effortLevel;
    int32_t eyeMinFaceSize;
    int32_t eyeMaxFaceSize;
    int32_t trackKeep;
    int32_t trackKeepExtra;
    uint32_t cycleSlices;

    // ---- effort results ----
    int32_t baseStep;
    int32_t altStepFloor;
    int32_t passStepFloor;
    int32_t secondStep;
    uint32_t scanOptions;  // 64 at each call
    int32_t rollHint;
    const void* extension;

    // ---- frame information ----
    int32_t frameInfoSeen;
    int32_t frameInfoMissing;
    int32_t frameInfoMean;
    uint32_t frameInfoLevel;
    int32_t frameInfoHistory[9];
    int32_t frameInfoHistoryLength;  // starts at 1

    // ---- main-face selection ----
    uint32_t selectionMode;
    int32_t selectionModeChanged;
    int32_t selectedId;
    int32_t switchCountdown;
    int32_t longCountdown;
    uint32_t listCounterSeen;

    // ---- tracking-mode work areas ----
    void* candidateBuffer;
    int32_t candidateCapacity;
    int32_t candidateCount;
    void* profileBuffer;

    // ==== front end (src/face_scanner.cpp, convert.cpp, frame_analysis.cpp, region_integrals.cpp) ====
    // Reads a configuration record (or, with null, revalidates the requested values) and sets
    // the active values. 0 or a negative status.
    int configure(const FaceScannerConfig* config);
    // Expands the angle list (null: the default for the flags) into the scan entries.
    int expandScanEntries(const int16_t* angles);
    // Checks an image record as processFrame step 1 requires: 0 or -4.
    int validateImage(const FaceScannerImage* image) const;
    // Finds the next reportable node after `previous` (null: the first), fills its result.
    const FaceScannerResult* nextResult(const FaceScannerResult* previous);
    // Frees every result node; the change counter stays.
    void clearResultList();
    // Frees all ten frame-buffer records and their buffers and clears the pointers.
    void freeFrameBuffers();
    // Allocates the frame buffers of buffer set `set` for a width x height frame: 0 or -3
    // (on failure every frame buffer is freed).
    int allocFrameBuffers(int32_t width, int32_t height, int set);
    // Squared-sum shift for a frame of width x height pixels.
    static uint32_t chooseSqShift(int32_t width, int32_t height);
    // Converts the rectangle of the image into the current grey image through the converter of
    // its format. -4 when there is no grey buffer or no converter.
    int convertFrame(const FaceScannerImage* image, const FdRect& rect, int regionMode);
    // Frame statistics; false when a histogram cannot be allocated.
    bool analyseFrame();
    // Classifies every 2 x 2 block of the region of the grey image into the skin map.
    void buildSkinMap(int32_t x, int32_t y, int32_t width, int32_t height);
    // Sum, squared-sum and skin integrals over the rectangle; 1 built, 0 rejected.
    int buildRegionIntegrals(FdRect* rect, int sliceMode);

    // ============ cascade side (defined in src/detect*, src/scan*, src/window*, ...) ============
    int processFrame(const FaceScannerImage* image, ProgressCallback callback, void* userData,
                     const FaceScannerFrameInfo* frameInfo);
    void selectMainFace();
    void setScanPass(int pass);
    int testWindow(int32_t x, int32_t y, uint32_t flags);
#if VM_FD_ENGINE_BUILD
    // The engine library's eye tests: the first walks eye cascade 0 (the model's eye cascade)
    // or 1, the second its own cascade; a selector other than 0 or 1 returns -105.
    int verifyWindow(int32_t x, int32_t y, int32_t cascadeIndex);
    int verifyWindow2(int32_t x, int32_t y, int32_t cascadeIndex);
#else
    int verifyWindow(int32_t x, int32_t y);
#endif
    int addCandidate(const FdRect& box, uint32_t score, int32_t initialValue, int32_t refined, int32_t hits);
    int scanScale(int32_t s, int32_t s2, const FdRect& region, int32_t count, int32_t start);
    int scanAllScales();
    int sweepScales();  // the body of scanAllScales
    int scanFrameSlice(int32_t roll, int32_t view);
    void groupDetections();
    int locateEyes();
    int detect();

    // ---- members appended by the cascade side ----
    // The cascades the window tests select from; null means the compiled-in model.
    const struct FaceModel* faceModel;
    // Contrast factor of a window at the current scale, or -1 when it is too flat.
    int32_t windowContrast(int32_t x, int32_t y) const;
    // What that factor and refineWindow read, taken at the current scale.
    struct WindowReads windowReads() const;
    // Fills the window record and walks the selected cascade (testWindow's last steps).
    int walkWindow(int32_t x, int32_t y, const struct CascadeModel* cascade, int32_t contrast,
                   int32_t tolerance);
    // Frontal roll refinement and half-profile/profile view choice by box-sum tests.
    void refineWindow(int32_t x, int32_t y, int32_t n);
    // Patch re-test of a doubtful candidate: 0 confirmed (node updated), -5 rejected.
    int checkCandidatePatch(ResultNode* node);
    // Sets the variance shifts for a window side of n pixels.
    void setVarianceShifts(int32_t n);
    // Builds the scale table and work estimates for the current frame size.
    void buildScaleTable(int32_t minSize, int32_t maxSize);
    int32_t computeWorkEstimate();
    const FaceModel* model() const;
    // Still mode's brightened second scan when the first found no face.
    int secondPass();
    // Still mode's scan of the frame with the light evened across it, when one side of it is
    // much darker than the other: faces lit from one side are found there.
    int evenedLightLook();
    // Cascades laid out per window geometry (integral offsets of every classifier), taken from
    // the allocator at the first window walk; null when not made yet or when that failed
    // (walks then evaluate the model directly; the next frame tries again).
    struct WalkPlanCache* walkPlans;  // inside walkPlanBlock, on a cache-line boundary
    void* walkPlanBlock;
    int32_t walkPlansRefused;
    // Frees the plans (at release); forgets them (at the start of every frame).
    void freeWalkPlans();
    void forgetWalkPlans();
    // The plan cache, taken from the allocator at its first use; null when that failed.
    struct WalkPlanCache* walkPlanCache();
    // Scratch of the row scans that walk windows side by side (the integral split by column),
    // kept from pass to pass and freed with the plans at release.
    void* laneBlock;
    uint32_t laneBlockBytes;
    // What the lane block's planes hold (source null: nothing), so that the next pass of the
    // same sweep over all scales at the same column step takes them as they are; the frame's
    // integral does not change within a sweep, and every sweep starts and ends with none.
    struct LanePlanesHeld {
        const uint32_t* source;
        int32_t step, firstRow, rows, rowLength;
        bool same(const LanePlanesHeld& o) const {
            return source == o.source && step == o.step && firstRow == o.firstRow && rows == o.rows &&
                   rowLength == o.rowLength;
        }
    } lanePlanesHeld;
    int32_t sweepingScales;
    // Threads that make the still-image scan's row tests ahead of it, started for one sweep
    // over all scales; null outside it or when none started.
    class RowHelpers* rowHelpers;
    // Their plan caches and lane layouts, one block per helper, freed with the helpers.
    void* helperScratch[7];
    // Starts the helpers the build asks for (none when they cannot start or have no memory);
    // stops and frees them.
    void startRowHelpers();
    void stopRowHelpers();

    // ---- members appended by the eye localisation, the box search and the tracking routines
    // (src/eye*.cpp, src/boxsearch*.cpp, src/tracking*.cpp) ----
    // Eye search of one result over the scanner's grey image (borrows the scan state).
    void searchEyes(ResultNode* node, const FdRect& searchBox);
    // Resizes, smooths and orders the eye boxes of a result and sets its roll from the eye line.
    void finishEyes(ResultNode* node);
    // Looks for a face around a square box at one roll and view; 1 when a candidate was added.
    int searchAroundBox(const FdRect& box, int32_t roll, int32_t view, int32_t minStep, int32_t lowThreshold);
    // Tracking mode: box history smoothing, overlap removal and merging of tracks.
    void smoothTracks();
    void removeOverlappingTracks();
    // Moves `node` onto the track it overlaps most, or drops one of the two; returns the
    // surviving node (null when `node` itself was freed).
    ResultNode* mergeWithOverlappingTrack(ResultNode* node);
    // Tracking mode: accepts a tracked box by size and skin coverage.
    bool checkSkinCoverage(const ResultNode* node, const FdRect& box, bool firstFound) const;
    bool isPlausibleTrack(const ResultNode* node, const FdRect& box) const;
    // Tracking mode: reference projection profiles of a track's detection box, and the search
    // that follows them into the current frame (moves the detection box); false when the
    // profiles cannot be built or matched.
    bool buildTrackProfiles(ResultNode* node);
    bool trackByProfiles(ResultNode* node);

    // ---- tracking mode's frame flow (detect in src/detect_tracks.cpp, scanFrameSlice in
    // src/scan_scales.cpp) ----
    //
    // How a frame runs, where the routines above leave the choice open:
    // - Every call converts the whole frame into buffer set 0. A frame of format 14 (one buffer,
    //   luma then interleaved chroma) of even width and height is read in place instead: set 0's
    //   grey image points at the caller's buffer until the call returns. No region conversion.
    // - A cycle of L frames (cycleLengthNow, adapted between cycleSlices and cycleLength; a
    //   cycle keeps the length it starts with) scans one scan entry; the entries take turns, one
    //   a cycle (cycleFrame counts the turns), from the first again after a cut. With L > 1 the
    //   cycle's first frame is copied into buffer set 1 (grey image, frame state, skin map),
    //   whose integrals are built there in slices over its first cycleBuildSlices frames (the
    //   slice divisor is 100 a slice); the cycle's later frames scan their shares of every
    //   pair's grid positions on that set (scanFrameSlice), so new faces are found where they
    //   were in the cycle's first frame. cycleBuildSlices is cycleSlices, at most L - 1, so that
    //   every cycle scans. With L = 1 each frame builds its integrals whole and scans them all.
    // - The brightening (tone mode) a dark frame's statistics choose holds for the rest of its
    //   cycle; each cycle starts without it, so a scene that turns bright loses it within a cycle.
    // - A cycle keeps the step floor (2 when the result list is empty as it starts, else the
    //   base step), the base step, the size band and the grid phase it starts with, so that its
    //   frames tile each pair's grid. A cycle on the dense floor ends once a track is taken up:
    //   the next frame starts one on the base step. The grid phase (gridPhase) advances once a
    //   cycle and repeats after J x J cycles. The positions are counted on the window side as
    //   scanScale cuts it ((scale x P) >> 10); the size band and the tone rule read the rounded
    //   face size. scanScale numbers exactly cols x rows positions in tracking mode (the still
    //   scan walks one column and one row past them, as it always has).
    // - New faces of a cycle are grouped among themselves; one that overlaps a track as it was in
    //   the cycle's first frame by more than 40 % of the smaller box is that track's face and is
    //   dropped; any other becomes a track with the next id (ids start at 1 and are never used
    //   twice while the scanner lives). Its reference profiles are taken where it was found and
    //   followed into the current frame. During the scan the tracks count as skipped areas where
    //   they were in the cycle's first frame.
    // - Each frame every track is searched for in the current frame around its box moved by its
    //   motion (searchAroundBox with its roll and view, then for frontal tracks with the rolls
    //   30 degrees either side, minimum step secondStep, the low threshold); a box within a
    //   quarter of the track's size (isPlausibleTrack) is a detection. A track not detected is
    //   followed by its projection profiles where the followed box passes checkSkinCoverage,
    //   and counts a miss. The current frame's integrals are built only over the tracks' search
    //   area (half a side around each box, a side for a track still to be followed).
    // - A track is confirmed (reportable) once the cascades found it in two frames, or at once
    //   with flag 0x8; an unconfirmed track ends after two misses, a confirmed one after more
    //   than trackKeep misses (twice as many in tone modes 1, 2 and 4).
    // - Two tracks whose boxes overlap by more than 40 % of both are one face: the older one's
    //   id and history move onto the younger one's place (mergeWithOverlappingTrack); then
    //   removeOverlappingTracks settles overlaps above a quarter of either box, and the boxes
    //   are smoothed.
    // - maxTracks above 0 keeps the tracks whose reported centres lie nearest the frame centre
    //   (0 or less: no limit). Once the tracks reach candidateLimit no new faces are searched
    //   for, and a scan ends when the tracks and its new candidates reach it.
    // - Flag 0x40 searches new faces only in the pairs whose face size lies within 0.7 to 1.4
    //   times the tracked faces' sides (trackSizeLow, trackSizeHigh); after the last track has
    //   ended the band holds for about trackKeepExtra more frames, then every pair is searched.
    //   Flags 0x4, 0x10, 0x80 and 0x2000 are accepted and change nothing in this build.
    // - A cut (the frame's luma and chroma histograms, from about 16,000 samples, move by more
    //   than 150/1024 of their mass and by more than four times as much as between the last
    //   frames before; a sudden change of the whole frame's brightness is one too) ends every
    //   track and starts a new cycle on the cut frame.
    // - Frame information (a record of at least 12 bytes with frameValue and frameLevel both
    //   non-zero): adaptScanEffort compares the mean of frameValue with the active
    //   trackingLevel once a frame. Below 80 % of it, one step a frame: the cycle shortens by a
    //   frame down to cycleSlices, then the effort level rises by 20 up to 80 above the
    //   configured one (the steps take at most 90), then scan option bit 1 (dense confirmation)
    //   is set. At or above the target the steps are undone one a frame in reverse. Frames
    //   without information change nothing.
    // One step of the effort adaptation (see above).
    void adaptScanEffort();
    // Keeps the mean of the frame values and switches the active trackingLevel by the frame
    // level; notes a frame without information.
    void takeFrameInfo(const FaceScannerFrameInfo* frameInfo);
    // Scales every track's boxes to a new frame size; their histories start again.
    void rescaleTracks(int32_t width, int32_t height);
    // The first test's scan step for a window side at the current effort values.
    int32_t scanStep(int32_t side) const;
    // Tests may watch the positions the window scan visits (null: nobody watches).
    void (*positionProbe)(void* data, int32_t side, int32_t x, int32_t y);
    void* positionProbeData;
    // Where the scan's candidates stop: candidateLimit in still mode, the tracks' room under it
    // in tracking mode.
    int64_t candidateCeiling() const;
    int64_t trackCandidateCeiling;
    int32_t nextTrackId;
    int32_t cycleLengthNow;    // the adapted cycle length
    int32_t cycleFrames;       // the length of the cycle in progress
    int32_t cycleBuildSlices;  // its frames that build the scan set's integrals
    int32_t cycleEntry;        // the scan entry of the cycle in progress
    int32_t cycleStepFloor;    // the step floor and base step of the cycle
    int32_t cycleBaseStep;
    int32_t adaptLevel;     // added to effortLevel by the adaptation
    uint32_t adaptOptions;  // scan option bits the adaptation sets
    int32_t bandCountdown;  // frames the size band outlives the last track
    // The frame signature of the cut test: the last frame's histogram, the distances of the
    // frames before it.
    uint32_t cutHistogram[128];
    uint32_t cutSamples;
    int32_t cutDistances[4];
    int32_t cutDistanceCount;
    // Swaps buffer sets 0 and 1 (grey image, integrals, skin map, their rectangles and the
    // frame state), so that the routines reading set 0 work on the other set.
    void swapBufferSets();
};

// ---------------------------------------------------------------------------------------------
// Shared services
// ---------------------------------------------------------------------------------------------
// Largest r with r * r <= v.
uint32_t intSqrt(uint32_t v);

// round(sin(i degrees) * 65536), i = 0..90.
extern const int32_t SineTable[91];
// sin and cos of any whole angle in 16.16, reduced through SineTable.
int32_t sineDegrees(int32_t angle);
int32_t cosineDegrees(int32_t angle);
// Whole degrees 0..90 whose SineTable entry is nearest to s (16.16); ties give the larger.
int32_t asinDegrees(int32_t s);

// Fills the destination with the source turned by `angle` about (cx, cy) and scaled by
// step / 1024; outside samples are 128.
void sampleRotatedPatch(int32_t srcWidth, int32_t srcHeight, const uint8_t* src, int32_t dstWidth,
                        int32_t dstHeight, uint8_t* dst, int32_t angle, int32_t x0, int32_t y0, int32_t cx,
                        int32_t cy, int32_t step);

// Inclusive sum and squared-sum integrals of the rectangle, written at its own coordinates.
void buildIntegralImages(int32_t srcRowLength, const uint8_t* src, int32_t integralRowLength, uint32_t* sum,
                         uint32_t* sqsum, uint32_t shift, const uint8_t* tone, const FdRect& rect);

// Brightening tables: index 0 strong lift (tone mode 1), 1 power 0.4 (mode 2), 2 power 0.5
// (mode 3), 3 S-curve (any other mode).
extern const uint8_t ToneTables[4][256];
// The table of a tone mode, or null for mode 0.
const uint8_t* toneTableFor(int32_t toneMode);

// Converts a rectangle {x, y, width, height} of the image into the scan image.
using InputConverter = void (*)(const FaceScannerImage* image, const uint32_t rect[4], ScanImage* scanImage,
                                int regionMode);
extern const InputConverter InputConverters[18];

}  // namespace VM_FD_NS

namespace vmfd = VM_FD_NS;
