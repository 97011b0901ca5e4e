// The scanner object: creation, configuration, the operation table, result walking, frame
// buffers and release.
#include "facedetect/face_scanner.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace VM_FD_NS {

// One table serves two purposes: it decides which angles a caller's list may contain, and
// createFaceScanner appends one tracking node per entry in this order.
const int16_t kAllowedAngles[kAllowedAngleCount] = {0,   30,   45,   60,   90,  120, 135, 150,
                                                    180, -150, -135, -120, -90, -60, -45, -30};

namespace {

// Longest angle list we walk looking for its end marker; a list without one is refused rather
// than read without bound.
constexpr int kMaxAngleListLength = 4096;

const FaceScannerInfo kInfo = {
    sizeof(FaceScannerInfo), 1, 0, 0, 1, 0, static_cast<uint32_t>(kFaceScannerVersion), 2,
    __DATE__ " " __TIME__,   ""};

// Sizes arrive as 64-bit products so that a large one is refused here instead of being cut to the
// 32 bits the allocator takes.
void* allocBlock(FaceScannerAllocator* a, uint64_t size) {
    if (size > UINT32_MAX) return nullptr;
    return a->ops->allocate(a, static_cast<uint32_t>(size));
}

// Ignoring null lets the release paths run over objects whose later allocations did not happen.
void freeBlock(FaceScannerAllocator* a, void* p) {
    if (p) a->ops->free(a, p);
}

// The engine library's build falls back to the process heap when no allocator is given.
void heapRelease(FaceScannerAllocator*) {}
// malloc(0) may return null, which callers would take for a failed allocation, so an empty request
// asks for one byte.
void* heapAllocate(FaceScannerAllocator*, uint32_t size) {
    return std::malloc(size ? size : 1);
}
void heapFree(FaceScannerAllocator*, void* p) {
    std::free(p);
}
// The release entry does nothing because gHeapAllocator is a static object, yet destroyScanner in
// the engine build calls release on whatever allocator it finds.
const FaceScannerAllocatorOps kHeapOps = {heapRelease, heapAllocate, heapFree};
FaceScannerAllocator gHeapAllocator = {&kHeapOps};

bool isAllowedAngle(int32_t a) {
    for (int16_t v : kAllowedAngles)
        if (v == a) return true;
    return false;
}

const int16_t kDefaultStill[] = {0, 90, -90, 45, -45, kAngleListEnd};
// The tracking lists put 0 before each tilted angle, so the upright roll fills four of these eight
// entries. The entry table keeps such repeats; only distinctRolls counts a roll once.
const int16_t kDefaultTracking[] = {0, 90, 0, -90, 0, 45, 0, -45, kAngleListEnd};
const int16_t kDefaultStillNo90[] = {0, 45, -45, kAngleListEnd};
const int16_t kDefaultTrackingNo90[] = {0, 45, 0, -45, kAngleListEnd};

// Destroys a scanner that may be only partly built.
int destroyScanner(FaceScanner* s) {
    // The pointer is copied out because the scanner holding it is freed before the allocator
    // itself is released.
    FaceScannerAllocator* a = s->allocator;
    s->freeFrameBuffers();
    s->freeWalkPlans();
    freeBlock(a, s->entryRolls);
    freeBlock(a, s->entryViews);
    s->entryRolls = s->entryViews = nullptr;
    freeBlock(a, s->candidateBuffer);
    s->candidateBuffer = nullptr;
    s->clearResultList();
    // A null next means the list head is still zero-filled and was not initialised, so there is no
    // ring to walk.
    if (s->eyeHitList.next) {
        while (!listEmpty(&s->eyeHitList)) {
            FdLink* l = s->eyeHitList.next;
            // The node is unlinked before it is freed, so the head's next moves on to a live node.
            // The link's address is passed as the block's address, which requires the link to be
            // the node's first member.
            listUnlink(l);
            freeBlock(a, l);
        }
    }
    if (s->angleList.next) {
        while (!listEmpty(&s->angleList)) {
            FdLink* l = s->angleList.next;
            listUnlink(l);
            freeBlock(a, l);
        }
    }
    freeBlock(a, s->profileBuffer);
    s->profileBuffer = nullptr;
    // This must be read before the scanner is freed, since ownsAllocator lives inside it. The
    // engine build releases the allocator whatever that field says.
    const bool releaseAllocator = kEngineBuild || s->ownsAllocator != 0;
    a->ops->free(a, s);
    if (releaseAllocator) a->ops->release(a);
    return kFsOk;
}

int opRelease(FaceScanner* s) {
    return s ? destroyScanner(s) : kFsBadArgument;
}

int opProcess(FaceScanner* s, const FaceScannerImage* image, ProgressCallback cb, void* ud) {
    return s->processFrame(image, cb, ud, nullptr);
}

const FaceScannerResult* opNextResult(FaceScanner* s, const FaceScannerResult* previous) {
    return s->nextResult(previous);
}

int opVersion(FaceScanner*) {
    return kFaceScannerVersion;
}

// The output is set to 0 even though the query is refused, so a caller that ignores the status
// still reads a defined value.
int opQueryValue(FaceScanner*, int, int* out) {
    if (out) *out = 0;
    return kFsUnsupported;
}

int opClearResults(FaceScanner* s) {
    s->clearResultList();
    return kFsOk;
}

int opProcessFrame(FaceScanner* s, const FaceScannerImage* image, ProgressCallback cb, void* ud,
                   const FaceScannerFrameInfo* info) {
    return s->processFrame(image, cb, ud, info);
}

int opSetSelectionMode(FaceScanner* s, uint32_t mode) {
    // Modes 1 and 2 are known but refused as unsupported, anything else above 0 is a bad argument,
    // and a refused mode leaves the stored one as it was.
    if (mode == 1 || mode == 2) return kFsUnsupported;
    if (mode != 0) return kFsBadArgument;
    if (mode != s->selectionMode) s->selectionModeChanged = 1;
    s->selectionMode = mode;
    return kFsOk;
}

// The id is looked up on each call instead of keeping a node pointer, so a selected result that
// has left the list gives null, not a stale address. Id 0 stands for no selection.
const FaceScannerResult* opSelectedResult(FaceScanner* s) {
    if (s->selectedId == 0) return nullptr;
    for (FdLink* l = s->resultList.next; l != &s->resultList; l = l->next) {
        ResultNode* n = nodeFromLink(l);
        if (n->result.id == s->selectedId) return &n->result;
    }
    return nullptr;
}

int opConfigure(FaceScanner* s, const FaceScannerConfig* config) {
    return s->configure(config);
}

// The entries are matched to FaceScannerOps by position, so their order must follow the
// declaration of that struct.
const FaceScannerOps kOps = {opRelease,        opProcess,      opNextResult,   opVersion,
                             opQueryValue,     opClearResults, opProcessFrame, opSetSelectionMode,
                             opSelectedResult, opConfigure};

// Reads the u32 / i32 at `offset` of the caller's record when its size reaches past it.
bool present(const FaceScannerConfig* c, size_t offset) {
    return c->size > offset;
}

}  // namespace

int noProgress(void*, int, int) {
    return 0;
}

uint32_t intSqrt(uint32_t v) {
    // Every window's contrast takes a root, so this sits on the scan's hot path. A double holds
    // v exactly and its correctly rounded root stays more than 1/131072 below the next whole
    // number when v is not a square, far above the rounding step: the cut is exact.
    return static_cast<uint32_t>(std::sqrt(static_cast<double>(v)));
}

// The record is static and shared by all callers, who must not free it.
const FaceScannerInfo* getFaceScannerInfo() {
    return &kInfo;
}

// Builds the scanner in an order that lets destroyScanner undo it at any failure: zeroed memory,
// then list heads, then configuration and entry table. A null out or a record size outside 1 to
// 8191 returns before *out is touched; later failures leave it null, as it is set only at the end.
int createFaceScanner(FaceScannerAllocator* allocator, const FaceScannerConfig* config, FaceScanner** out) {
    if (!out) return kFsBadArgument;
    if (config && (config->size < 1 || config->size > 8191)) return kFsBadArgument;
    *out = nullptr;
    if (!allocator) {
        if (!kEngineBuild) return kFsNoAllocator;
        allocator = &gHeapAllocator;
    }
    auto* s = static_cast<FaceScanner*>(allocator->ops->allocate(allocator, sizeof(FaceScanner)));
    if (!s) {
        // From here on the engine build owns the allocator, so a failed creation releases it too;
        // destroyScanner does the same for the failures below.
        if (kEngineBuild) allocator->ops->release(allocator);
        return kFsNoMemory;
    }
    // No constructor runs, so zero has to be a valid starting value for the fields not set below.
    // Null buffer pointers are what make an early destroyScanner work.
    std::memset(static_cast<void*>(s), 0, sizeof(FaceScanner));
    s->allocator = allocator;
    s->ops = &kOps;
    // The heads are initialised before configure, whose failure already leads to a walk over these
    // lists.
    listInit(&s->resultList);
    listInit(&s->eyeHitList);
    listInit(&s->angleList);
    // -1 is not an allowed angle, so it cannot equal a roll from the entry table.
    s->curRoll = -1;
    s->frameState = &s->frameStates[0];

    int status = s->configure(config);
    if (status != kFsOk) {
        destroyScanner(s);
        return status;
    }
    // The angle list is taken only from a record longer than 32 bytes; otherwise null selects a
    // default list. configure does not read it, so reconfiguring does not change the rolls by
    // itself.
    const int16_t* angles = (config && config->size > 32) ? config->angles : nullptr;
    status = s->expandScanEntries(angles);
    if (status != kFsOk) {
        destroyScanner(s);
        return status;
    }

    FrameState* fs = s->frameState;
    fs->thresholdSelector = (s->flags & kFlagColour) ? 1 : 0;
    fs->skinThresholdInUse = fs->thresholdSelector == 0   ? 0
                             : fs->thresholdSelector == 1 ? fs->skinThreshold1
                                                          : fs->skinThreshold2;
    fs->toneMode = 0;
    s->windowWidth = 22;
    s->windowHeight = 22;
    s->windowZero = 0;
    s->frameInfoHistoryLength = 1;
    // A low bound above the high bound describes an empty range.
    s->trackSizeLow = INT32_MAX;
    s->trackSizeHigh = 0;
    s->switchCountdown = 20;
    s->longCountdown = 300;

    for (int16_t angle : kAllowedAngles) {
        auto* node = static_cast<AngleNode*>(allocator->ops->allocate(allocator, sizeof(AngleNode)));
        if (!node) continue;  // a missing angle node only limits tracking mode
        std::memset(static_cast<void*>(node), 0, sizeof(AngleNode));
        node->angle = angle;
        listAppend(&s->angleList, &node->link);
    }

    *out = s;
    // There are two success codes, so a caller that sets this flag must not treat a status other
    // than kFsOk as failure.
    return (s->flags & kFlagCreateReturnsOne) ? kFsOkFlagged : kFsOk;
}

// Works in three stages: copy the fields the record reaches, check and normalise them on a copy,
// then publish that copy as active. A null record skips the first stage and checks the stored
// values again. A refused call leaves active unchanged, though the fields already copied keep
// their new values.
int FaceScanner::configure(const FaceScannerConfig* c) {
    if (c) {
        if (c->size < 1 || c->size > 8191) return kFsBadArgument;
        if (present(c, offsetof(FaceScannerConfig, flags))) {
            const uint32_t nf = c->flags;
            // The XOR leaves the bits that differ. Once a frame has been processed, one differing
            // fixed bit makes the whole new flag word be dropped without an error, including its
            // changeable bits.
            if (framesProcessed == 0 || ((nf ^ flags) & kFlagsFixedAfterFirstFrame) == 0) flags = nf;
        }
        if (present(c, offsetof(FaceScannerConfig, minFaceSize))) requested.minFaceSize = c->minFaceSize;
        if (present(c, offsetof(FaceScannerConfig, maxFaceSize))) requested.maxFaceSize = c->maxFaceSize;
        if (present(c, offsetof(FaceScannerConfig, searchWidthPercent)))
            requested.searchWidthPercent = c->searchWidthPercent;
        if (present(c, offsetof(FaceScannerConfig, searchHeightPercent)))
            requested.searchHeightPercent = c->searchHeightPercent;
        if (present(c, offsetof(FaceScannerConfig, maxTracks))) maxTracks = c->maxTracks;
        if (present(c, offsetof(FaceScannerConfig, cycleLength))) requested.cycleLength = c->cycleLength;
        if (present(c, offsetof(FaceScannerConfig, trackingLevel)))
            requested.trackingLevel = c->trackingLevel;
        if (present(c, offsetof(FaceScannerConfig, thresholdOffset)))
            requested.thresholdOffset = c->thresholdOffset;
        // Zero means no limit and is stored as the largest value, so later comparisons need no
        // special case.
        if (present(c, offsetof(FaceScannerConfig, candidateLimit)))
            candidateLimit = c->candidateLimit == 0 ? INT32_MAX : c->candidateLimit;
        if (present(c, offsetof(FaceScannerConfig, effortLevel))) effortLevel = c->effortLevel;
        if (present(c, offsetof(FaceScannerConfig, eyeMinFaceSize))) eyeMinFaceSize = c->eyeMinFaceSize;
        if (present(c, offsetof(FaceScannerConfig, eyeMaxFaceSize))) eyeMaxFaceSize = c->eyeMaxFaceSize;

        const int32_t keepDefault = kEngineBuild ? 0 : 7;
        // Unlike the fields above, a missing trackKeep goes back to the default instead of keeping
        // its earlier value. Outside the engine build -3 gives 0, 0 gives 7, 12 stays 12 and 45
        // gives 30.
        if (present(c, offsetof(FaceScannerConfig, trackKeep))) {
            const int32_t v = c->trackKeep;
            trackKeep = v < 0 ? (kEngineBuild ? 0 : 0) : v == 0 ? keepDefault : v > 30 ? 30 : v;
        } else {
            trackKeep = keepDefault;
        }
        if (present(c, offsetof(FaceScannerConfig, trackKeepExtra))) {
            const int32_t v = c->trackKeepExtra;
            trackKeepExtra = v <= 0 ? 0 : v > 30 ? 30 : v;
        } else {
            trackKeepExtra = 0;
        }
        // Zero and a missing field both mean one slice; the upper limit waits until the cycle
        // length is settled below.
        if (present(c, offsetof(FaceScannerConfig, cycleSlices)))
            cycleSlices = c->cycleSlices == 0 ? 1 : c->cycleSlices;
        else
            cycleSlices = 1;
    }

    // Validation works on copies: the requested values stay as given so that a later call
    // without a record checks them again unchanged.
    if (kEngineBuild) {
        if (flags & (kFlagUnsupported1000 | kFlagUnsupported4000)) return kFsUnsupported;
        // In the engine build eye attributes are accepted only together with tracking.
        if ((flags & kFlagEyeAttributes) && !(flags & kFlagTracking)) return kFsUnsupported;
    } else if (flags & 0x5600u) {
        return kFsUnsupported;
    }
    ScannerSettings v = requested;
    // A maximum below the minimum discards both: 80 and 40 become 0 and 0. A maximum of 0 skips
    // the test, so a minimum given alone is kept.
    if (v.maxFaceSize != 0 && v.maxFaceSize < v.minFaceSize) v.maxFaceSize = v.minFaceSize = 0;
    if (v.searchWidthPercent > 100 || v.searchHeightPercent > 100) return kFsBadArgument;
    if (v.searchWidthPercent == 0) v.searchWidthPercent = 100;
    if (v.searchHeightPercent == 0) v.searchHeightPercent = 100;
    // Zero selects 5 and larger values stop at 10, but without tracking the length is forced to 1
    // whatever was asked. The slice divisor and cycleSlices depend on the result, so they come
    // after it.
    if (v.cycleLength == 0) v.cycleLength = 5;
    if (v.cycleLength > 10) v.cycleLength = 10;
    const bool tracking = (flags & kFlagTracking) != 0;
    if (!tracking) v.cycleLength = 1;
    v.sliceDivisor = (tracking && v.cycleLength != 1) ? 100 : 1;
    if (v.trackingLevel > 100) return kFsBadArgument;
    if (v.thresholdOffset < -100 || v.thresholdOffset > 100) return kFsBadArgument;
    if (effortLevel < -100 || effortLevel > 100) return kFsBadArgument;
    // Positive offsets are stretched by 1311/1024, about 1.28, with rounding: 50 becomes 64 and
    // 100 becomes 128. Negative ones stay as given. Doing this on the copy keeps a second
    // configure call from scaling the value again.
    if (v.thresholdOffset > 0) v.thresholdOffset = (v.thresholdOffset * 1311 + 512) >> 10;
    if (cycleSlices > v.cycleLength) cycleSlices = v.cycleLength;
    // Published only after the last check, so active does not hold a half-validated mixture.
    active = v;
    return kFsOk;
}

// Builds the scan table as two parallel arrays in which entry i pairs a roll with a view. Frontal
// entries take the rolls of the list; the 45 and 90 views are added at roll 0 only. With the
// default tracking list and both views this gives 8 + 2 + 1 = 11 entries and 5 distinct rolls.
int FaceScanner::expandScanEntries(const int16_t* angles) {
    const bool tracking = (flags & kFlagTracking) != 0;
    if (!angles) {
        if (flags & kFlagRollHint)
            angles = tracking ? kDefaultTrackingNo90 : kDefaultStillNo90;
        else
            angles = tracking ? kDefaultTracking : kDefaultStill;
    }
    // A list that starts with the end marker would leave nothing frontal to scan, so it is
    // refused.
    if (angles[0] == kAngleListEnd) return kFsBadArgument;
    int n = 0;
    // Counting and checking share one pass, before the old table is touched, so a refused list
    // leaves the existing entries in place. Up to 4096 angles before the marker pass.
    for (; angles[n] != kAngleListEnd; ++n) {
        if (n >= kMaxAngleListLength) return kFsBadArgument;
        if (!isAllowedAngle(angles[n])) return kFsUnsupported;
    }
    const bool half = !(flags & kFlagNoHalfProfile);
    const bool profile = !(flags & kFlagNoProfile);
    const int views = (half ? 1 : 0) + (profile ? 1 : 0);
    // In tracking mode the side views come first, so an extra upright frontal entry is placed
    // ahead of them. Without side views the list itself already leads.
    const int lead = (tracking && views > 0) ? 1 : 0;
    const int count = n + views + lead;

    freeBlock(allocator, entryRolls);
    freeBlock(allocator, entryViews);
    entryRolls = static_cast<int16_t*>(allocBlock(allocator, sizeof(int16_t) * uint64_t(count)));
    entryViews = static_cast<int16_t*>(allocBlock(allocator, sizeof(int16_t) * uint64_t(count)));
    // One of the two arrays may have been allocated, so both go through freeBlock. Clearing the
    // pointers keeps destroyScanner from freeing them again, and the zero count matches the
    // missing table.
    if (!entryRolls || !entryViews) {
        freeBlock(allocator, entryRolls);
        freeBlock(allocator, entryViews);
        entryRolls = entryViews = nullptr;
        entryCount = 0;
        return kFsNoMemory;
    }
    int k = 0;
    auto put = [&](int16_t roll, int16_t view) {
        entryRolls[k] = roll;
        entryViews[k] = view;
        ++k;
    };
    // Both branches must write exactly count entries, since the arrays were sized from the same
    // half, profile and lead values.
    if (tracking) {
        if (lead) put(0, 0);
        if (half) put(0, 45);
        if (profile) put(0, 90);
        for (int i = 0; i < n; ++i) put(angles[i], 0);
    } else {
        for (int i = 0; i < n; ++i) put(angles[i], 0);
        if (half) put(0, 45);
        if (profile) put(0, 90);
    }
    entryCount = k;
    int distinct = 0;
    // A roll counts only at its first appearance, found by comparing it with the entries before
    // it. The cost is quadratic in the list length.
    for (int i = 0; i < k; ++i) {
        bool seen = false;
        for (int j = 0; j < i && !seen; ++j) seen = entryRolls[j] == entryRolls[i];
        if (!seen) ++distinct;
    }
    distinctRolls = distinct;
    return kFsOk;
}

// Checks the record before its fields are used. The 32-byte minimum comes first because the fields
// read without a size test of their own rely on it.
int FaceScanner::validateImage(const FaceScannerImage* im) const {
    if (!im || im->size < 32) return kFsBadArgument;
    // Negative sizes are refused too: every routine below sizes buffers from them.
    if (im->width <= 0 || im->height <= 0) return kFsBadArgument;
    const uint32_t f = im->format;
    if (f < 1 || f > 17) return kFsBadArgument;
    int bpp = 8;
    switch (f) {
        case 2:
        case 4:
        case 13:
            bpp = 16;
            break;
        case 3:
        case 6:
        case 10:
        case 12:
            bpp = 24;
            break;
        case 5:
            bpp = 32;
            break;
        default:
            bpp = 8;
            break;
    }
    const int64_t width = im->width;
    // The stride is widened before it is negated, as the negative of INT32_MIN does not fit 32
    // bits.
    const int64_t absStride = im->stride < 0 ? -int64_t(im->stride) : int64_t(im->stride);
    // The row size is rounded up to whole bytes: 10 pixels at 24 bits need 30. The test also
    // applies when inline planes are given, so stride must be filled in there too.
    if (absStride < (width * bpp + 7) / 8) return kFsBadArgument;

    // Fields past the record's size are not the caller's: treat them as absent.
    const int32_t stride0 = im->size >= 52 ? im->stride0 : 0;
    // The limits are literal byte counts, so they have to change together with the record's
    // layout.
    const uint8_t* plane0 = im->size >= 64 ? im->plane0 : nullptr;
    const int32_t stride1 = im->size >= 68 ? im->stride1 : 0;
    const uint8_t* plane1 = im->size >= 80 ? im->plane1 : nullptr;
    const int32_t stride2 = im->size >= 84 ? im->stride2 : 0;
    const uint8_t* plane2 = im->size >= 96 ? im->plane2 : nullptr;
    const bool inlinePlanes = im->size >= 48 && plane0 && stride0 != 0;
    const bool planar = f == 7 || f == 8 || f == 9 || f == 15 || f == 17;

    if (inlinePlanes) {
        if (f == 8 || f == 9) {
            // Comparing signed strides with the width also refuses negative ones. The two chroma
            // strides need only half the width, rounded down: 320 for a width of 641.
            if (!plane1 || !plane2 || stride0 < width || stride1 < width / 2 || stride2 < width / 2)
                return kFsBadArgument;
        } else if (f == 15 || f == 17) {
            // The swapped two-plane layout reads its inline chroma plane just as 15 does.
            if (!plane1 || stride0 < width || stride1 < width) return kFsBadArgument;
        }
    }
    // Only formats 8, 9, 15 and 17 can be read from inline planes; every other format (the
    // two-plane 4:2:2 layout 7 included) is read through the pixel pointer.
    const bool inlineReadable = f == 8 || f == 9 || f == 15 || f == 17;
    if (!im->pixels && !(inlinePlanes && inlineReadable)) return kFsBadArgument;
    // The one-buffer 4:2:0 layout finds its chroma planes below the luma rows.
    if (f == 11 && im->stride < 0) return kFsBadArgument;
    // A plane-pointer array must hold the planes its format reads.
    if (planar && im->pixels) {
        // For these formats pixels is an array of plane pointers, not pixel data. Two entries are
        // required, and a third for formats 8 and 9; it is checked even when inline planes are
        // present.
        const uint8_t* const* arr = static_cast<const uint8_t* const*>(im->pixels);
        if (!arr[0] || !arr[1]) return kFsBadArgument;
        if ((f == 8 || f == 9) && !arr[2]) return kFsBadArgument;
    }
    return kFsOk;
}

// Continues after previous, or starts at the head when it is null, and refreshes the node's public
// record just before returning it. The pointer refers to the node itself, so previous must still
// be in the list and the record ends with clearResultList.
const FaceScannerResult* FaceScanner::nextResult(const FaceScannerResult* previous) {
    FdLink* l = previous ? nodeFromResult(previous)->link.next : resultList.next;
    const bool tracking = (flags & kFlagTracking) != 0;
    for (; l && l != &resultList; l = l->next) {
        ResultNode* n = nodeFromLink(l);
        // Without tracking each node is reported. With it a node needs a trackState above 1, or
        // confirmation 1 while confirmedNote is set; others are skipped, not removed.
        if (tracking && !(n->trackState > 1 || (confirmedNote && n->confirmation == 1))) continue;

        n->result.attributes[0] = n->result.attributes[1] = n->result.attributes[2] = 0;
        n->trackWords[0] = n->trackWords[1] = 0;
        // From the third miss on the eye data is erased in the node itself, so it does not come
        // back on a later walk.
        if (n->missCount > 2) {
            std::memset(n->result.eye1, 0, sizeof n->result.eye1);
            std::memset(n->result.eye2, 0, sizeof n->result.eye2);
            n->eyeWords[0] = n->eyeWords[1] = 0;
        }
        n->result.x = n->reportedBox.x;
        n->result.y = n->reportedBox.y;
        n->result.w = n->reportedBox.w;
        n->result.h = n->reportedBox.h;

        // The value starts from storedConfidence each time, so walking the list twice does not
        // double it twice.
        int32_t conf = n->storedConfidence;
        if (kEngineBuild && (flags & kFlagEngineOption200) && !tracking && conf < 0)
            conf = (conf == -100) ? 0 : -1;
        // Still-image confidences are doubled and then capped at 100: 35 gives 70 and 60 gives
        // 100. The half-range test keeps the doubling from overflowing, and negative values pass
        // unchanged.
        if (!tracking && conf > 0) conf = conf > INT32_MAX / 2 ? INT32_MAX : conf * 2;
        n->result.confidence = conf > 100 ? 100 : conf;
        for (int32_t& a : n->result.attributes)
            if (a > 100) a = 100;
        return &n->result;
    }
    return nullptr;
}

void FaceScanner::clearResultList() {
    // A zero-filled head has no ring, and listEmpty would not see it as an empty list pointing to
    // itself.
    if (!resultList.next) return;
    while (!listEmpty(&resultList)) freeResultNode(allocator, nodeFromLink(resultList.next));
}

// Picks the smallest shift for which the pixel count is below 66052 << shift. 66051 squares of 255
// add up to 4294966275, which just fits 32 bits, and each step allows twice the pixels. 640 x 480
// is 307200, above 66052 << 2 = 264208, so it gives 3. Larger images than the last step covers
// also get 11.
uint32_t FaceScanner::chooseSqShift(int32_t width, int32_t height) {
    const uint64_t n = uint64_t(width > 0 ? width : 0) * uint64_t(height > 0 ? height : 0);
    for (uint32_t s = 0; s <= 11; ++s)
        if (n < (uint64_t(66052) << s)) return s;
    return 11;
}

// Releases both buffer sets. Each pixel buffer goes before the header that holds its pointer, and
// the header pointers are cleared so a repeated call finds nothing to free.
void FaceScanner::freeFrameBuffers() {
    for (int set = 0; set < 2; ++set) {
        ScanImage** images[2] = {&greyImage[set], &skinMap[set]};
        for (ScanImage** img : images) {
            if (*img) {
                freeBlock(allocator, (*img)->buffer);
                freeBlock(allocator, *img);
                *img = nullptr;
            }
        }
        IntegralImage** integrals[3] = {&sumImage[set], &sqsumImage[set], &skinIntegral[set]};
        for (IntegralImage** ii : integrals) {
            if (*ii) {
                freeBlock(allocator, (*ii)->buffer);
                freeBlock(allocator, *ii);
                *ii = nullptr;
            }
        }
    }
}

// Allocates the grey, sum, squared-sum, skin and skin-integral planes of one set. The set must be
// empty on entry, because its pointers are overwritten without being freed.
int FaceScanner::allocFrameBuffers(int32_t width, int32_t height, int set) {
    if (set < 0 || set > 1 || width <= 0 || height <= 0) return kFsBadArgument;
    // Full-size planes are rounded down to even sides and the skin planes take half: 641 x 481
    // gives 640 x 480 and 320 x 240. A side of 1 gives 0, which the minimum block size below
    // covers.
    const uint32_t w2 = uint32_t(width) & ~1u;
    const uint32_t h2 = uint32_t(height) & ~1u;
    const uint32_t hw = uint32_t(width) / 2;
    const uint32_t hh = uint32_t(height) / 2;
    // Zero-sized planes still get a small block so that "no buffer" keeps meaning failure.
    auto bytes = [](uint64_t n) { return n < 16 ? uint64_t(16) : n; };

    // The pointer is taken by reference, so a header whose pixel buffer fails is already stored in
    // the member and freeFrameBuffers can release it.
    auto makeImage = [&](ScanImage*& img, uint32_t w, uint32_t h, uint64_t size) {
        img = static_cast<ScanImage*>(allocBlock(allocator, sizeof(ScanImage)));
        if (!img) return false;
        std::memset(static_cast<void*>(img), 0, sizeof(ScanImage));
        img->buffer = static_cast<uint8_t*>(allocBlock(allocator, bytes(size)));
        if (!img->buffer) return false;
        img->data = img->buffer;
        img->width = w;
        img->height = h;
        img->attached = img->attached2 = 1;
        return true;
    };
    auto makeIntegral = [&](IntegralImage*& ii, uint32_t w, uint32_t h) {
        ii = static_cast<IntegralImage*>(allocBlock(allocator, sizeof(IntegralImage)));
        if (!ii) return false;
        std::memset(static_cast<void*>(ii), 0, sizeof(IntegralImage));
        // Each entry takes four bytes, multiplied in 64 bits so that allocBlock sees the true size
        // and can refuse it.
        ii->buffer = static_cast<uint32_t*>(allocBlock(allocator, bytes(4 * uint64_t(w) * h)));
        if (!ii->buffer) return false;
        ii->data = ii->buffer;
        ii->width = w;
        ii->height = h;
        ii->attached = ii->attached2 = 1;
        return true;
    };
    // The grey buffer has room for w2 * hh bytes below its rows, which the recorded height leaves
    // out: 640 x 480 takes 307200 + 153600 = 460800 bytes. The chain stops at the first failure.
    const bool ok = makeImage(greyImage[set], w2, h2, uint64_t(w2) * h2 + uint64_t(w2) * hh) &&
                    makeIntegral(sumImage[set], w2, h2) && makeIntegral(sqsumImage[set], w2, h2) &&
                    makeImage(skinMap[set], hw, hh, uint64_t(hw) * hh) &&
                    makeIntegral(skinIntegral[set], hw, hh);
    if (!ok) {
        // This drops both sets, not just the one being built, so after a failure the caller has no
        // frame buffers left.
        freeFrameBuffers();
        return kFsNoMemory;
    }
    return kFsOk;
}

}  // namespace VM_FD_NS
