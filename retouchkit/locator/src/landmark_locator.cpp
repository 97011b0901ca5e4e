// The locator object: creation with its level models, the active and spare face lists, and the
// read-out operations. Face records wait in the spare list after a process call so that their
// fit states are reused instead of allocated per frame; in tracking mode a record comes back to
// the face with the same id, so the face's tracking history carries over.
#include "locator/landmark_locator.h"

#include <cstring>

#include "locator/level_models.h"
#include "locator/locator_math.h"
#include "locator/locator_process.h"

namespace vmrk {
namespace {

// A record that has sat in the spare list for this many recycles is freed.
constexpr int32_t kSpareAgeLimit = 29;
// Largest distance between the eyes, tested separately in x and y: 2048 is accepted, 2049 is not.
constexpr int32_t kEyeSpanLimit = 2048;
// Largest box side, tested only for faces that come without eyes.
constexpr int32_t kBoxLimit = 4096;

// Zero means "not given", so one zero coordinate is enough to make the face count as one without
// eyes.
bool allEyesGiven(const LocatorFaceInput* in) {
    return in->eye1X != 0 && in->eye1Y != 0 && in->eye2X != 0 && in->eye2Y != 0;
}

// Subtracts in 64 bits and saturates, so extreme coordinates cannot overflow and slip under the
// limit: 2000000000 and -2000000000 differ by 4000000000, which comes back as INT32_MAX.
int32_t absDiff(int32_t a, int32_t b) {
    const int64_t d = int64_t(a) - int64_t(b);
    return d < 0 ? (-d > INT32_MAX ? INT32_MAX : int32_t(-d)) : (d > INT32_MAX ? INT32_MAX : int32_t(d));
}

// The allocator is taken out of the record first, because the record is freed here too.
void freeFaceRecord(LocatorFace* face) {
    RetouchAllocator* a = face->allocator;
    kitFree(a, face->fitState);
    kitFree(a, face);
}

void freeList(RetouchAllocator* allocator, LocatorFaceList* list) {
    if (!list) return;
    LocatorFace* f = list->head;
    while (f) {
        // The next pointer has to be read before the record holding it is freed.
        LocatorFace* next = f->next;
        freeFaceRecord(f);
        f = next;
    }
    kitFree(allocator, list);
}

// Walks the list from the head, so the cost grows with j. A negative index or one past the end
// gives null.
LocatorFace* faceAt(const LandmarkLocator* locator, int32_t j) {
    if (!locator || j < 0 || !locator->faces) return nullptr;
    LocatorFace* f = locator->faces->head;
    for (int32_t i = 0; f && i < j; ++i) f = f->next;
    return f;
}

// Adding at the tail makes a face's index equal to the order in which it was added. The record
// must not be in another list, since its next pointer is overwritten.
void appendFace(LocatorFaceList* list, LocatorFace* face) {
    face->next = nullptr;
    if (list->tail)
        list->tail->next = face;
    else
        list->head = face;
    list->tail = face;
    ++list->count;
}

// Unlinks face (whose predecessor is prev, or null for the head) from list.
void unlinkFace(LocatorFaceList* list, LocatorFace* prev, LocatorFace* face) {
    if (prev)
        prev->next = face->next;
    else
        list->head = face->next;
    // If the last record goes, its predecessor becomes the tail; for a single record that is null,
    // which leaves the list properly empty.
    if (list->tail == face) list->tail = prev;
    face->next = nullptr;
    --list->count;
}

// Also cleans up a partly built locator for createLandmarkLocator, whose missing members are still
// null. The allocator and ownership flag are read before the locator is freed, and an owned
// allocator is released last.
void locatorRelease(LandmarkLocator* locator) {
    if (!locator) return;
    RetouchAllocator* a = locator->allocator;
    freeList(a, locator->faces);
    freeList(a, locator->spareFaces);
    kitFree(a, locator->model96);
    kitFree(a, locator->model128);
    kitFree(a, locator->model192);
    kitFree(a, locator->model320);
    const int32_t owns = locator->ownsAllocator;
    kitFree(a, locator);
    if (owns) a->ops->release(a);
}

// Empties the active list into the spare list and ages the spares. When there are no active faces
// it returns early, so spare records do not age in that case.
void locatorRecycle(LandmarkLocator* locator) {
    if (!locator) return;
    locator->recyclePending = 0;
    LocatorFaceList* active = locator->faces;
    LocatorFaceList* spare = locator->spareFaces;
    if (!active || !spare || !active->head) return;
    // The whole active list goes to the front of the spare list.
    active->tail->next = spare->head;
    // An empty spare list has no tail yet, so it takes over the active one. This has to happen
    // before the active list is cleared.
    if (!spare->tail) spare->tail = active->tail;
    spare->head = active->head;
    spare->count += active->count;
    active->head = active->tail = nullptr;
    active->count = 0;
    LocatorFace* prev = nullptr;
    LocatorFace* f = spare->head;
    while (f) {
        LocatorFace* next = f->next;
        // Records arrive with age 0 and are counted in this same pass, so the first recycle makes
        // them 1. The 29th leaves a record at 29 and keeps it; the 30th makes it 30 and frees it.
        if (++f->age > kSpareAgeLimit) {
            unlinkFace(spare, prev, f);
            freeFaceRecord(f);
        } else {
            // The predecessor advances only past records that stay, because unlinkFace needs the
            // one still in the list.
            prev = f;
        }
        f = next;
    }
}

// Checks the input, takes a record from the spare list or allocates one, and appends it to the
// active list with its own copy of the input. The input need not outlive the call.
int32_t locatorAddFace(LandmarkLocator* locator, const LocatorFaceInput* input) {
    if (!locator || !input) return kKitBadArgument;
    // The first face added after recyclePending was set moves the old faces out, so old and new
    // faces never share the active list. It comes before the input checks, so even a refused face
    // has this effect.
    if (locator->recyclePending) locatorRecycle(locator);
    if (input->size != int32_t(sizeof(LocatorFaceInput))) return kKitBadState;
    const bool eyes = allEyesGiven(input);
    // The size limit uses the eye distance when all eye coordinates are given; the box is then not
    // tested at all.
    if (eyes) {
        if (absDiff(input->eye1X, input->eye2X) > kEyeSpanLimit ||
            absDiff(input->eye1Y, input->eye2Y) > kEyeSpanLimit)
            return kLocatorFaceTooLarge;
    } else if (input->boxWidth > kBoxLimit || input->boxHeight > kBoxLimit) {
        return kLocatorFaceTooLarge;
    }
    LocatorFaceList* spare = locator->spareFaces;
    LocatorFace* face = nullptr;
    // In tracking mode only a record with the same id is reused. If there is none, a new one is
    // allocated even when spares exist, so a face cannot inherit another face's history.
    if (locator->tracking) {
        LocatorFace* prev = nullptr;
        for (LocatorFace* f = spare->head; f; prev = f, f = f->next) {
            if (f->input.faceId == input->faceId) {
                unlinkFace(spare, prev, f);
                face = f;
                break;
            }
        }
    } else if (spare->head) {
        face = spare->head;
        unlinkFace(spare, nullptr, face);
        // Another face's record: its fit must not show through when process stops before
        // reaching this face.
        face->fitStatus = kFitNone;
        if (face->fitState) std::memset(face->fitState, 0, sizeof(FaceFitState));
    }
    if (!face) {
        face = static_cast<LocatorFace*>(kitAlloc(locator->allocator, sizeof(LocatorFace)));
        if (!face) return kKitNoMemory;
        // Zeroing leaves fitState null, which the other functions here take to mean that no fit
        // state exists yet.
        std::memset(face, 0, sizeof(LocatorFace));
        face->allocator = locator->allocator;
    }
    appendFace(locator->faces, face);
    face->age = 0;
    LocatorFaceInput& copy = face->input;
    copy.size = int32_t(sizeof(LocatorFaceInput));
    copy.boxX = input->boxX;
    copy.boxY = input->boxY;
    copy.boxWidth = input->boxWidth;
    copy.boxHeight = input->boxHeight;
    copy.faceId = input->faceId;
    copy.eye1X = input->eye1X;
    copy.eye1Y = input->eye1Y;
    copy.eye2X = input->eye2X;
    copy.eye2Y = input->eye2Y;
    copy.mouthX = input->mouthX;
    copy.mouthY = input->mouthY;
    // An angle outside -179 to 180 is dropped rather than wrapped: 180 stays, while -180 and 190
    // both become 0.
    copy.roll = (input->roll >= -179 && input->roll <= 180) ? input->roll : 0;
    if (eyes) {
        // The yaw hint is clamped to the range -20 to 20, so 35 becomes 20; the pitch hint is
        // taken as given.
        face->yawHint = input->yawHint < -20 ? -20 : (input->yawHint > 20 ? 20 : input->yawHint);
        face->pitchHint = input->pitchHint;
    }
    return kKitOk;
}

int32_t locatorFaceCount(const LandmarkLocator* locator) {
    if (!locator || !locator->faces) return 0;
    return int32_t(locator->faces->count);
}

// Returns the record's own copy, not a duplicate, so what the caller writes there changes the
// stored input. The pointer must not be used once the record has been recycled, as it may then be
// reused or freed.
LocatorFaceInput* locatorFaceInput(LandmarkLocator* locator, int32_t j) {
    LocatorFace* f = faceAt(locator, j);
    return f ? &f->input : nullptr;
}

// Returns the index that the other read-out operations take, or -1 when no active face has the id.
// If several faces share it, the first one added is found.
int32_t locatorFindFace(const LandmarkLocator* locator, int32_t id) {
    if (!locator) return kKitBadArgument;
    int32_t j = 0;
    for (LocatorFace* f = locator->faces ? locator->faces->head : nullptr; f; f = f->next, ++j)
        if (f->input.faceId == id) return j;
    return -1;
}

// Turns the fit status into a return code. The points and pose operations call it after filling
// their outputs, so a code other than kKitOk can still come with data.
int32_t statusOfFace(const LocatorFace* f) {
    if (f->fitStatus == kFitReported101) return kLocatorFitStatus2;
    if (f->fitStatus == kFitLost) return kLocatorFaceLost;
    return kKitOk;
}

// Hands out a pointer into the face record, valid only as long as that record keeps this face. The
// outputs are cleared first, so an error exit after the outPoints test leaves a null pointer and a
// count of 0.
int32_t locatorFacePoints(LandmarkLocator* locator, int32_t j, const int32_t** outPoints, int32_t* outCount) {
    if (!outPoints) return kKitBadArgument;
    *outPoints = nullptr;
    if (outCount) *outCount = 0;
    if (!locator || j < 0) return kKitBadArgument;
    LocatorFace* f = faceAt(locator, j);
    if (!f) return kLocatorNoSuchFace;
    *outPoints = &f->points[0][0];
    // The count depends on the mode: a tracking locator reports kLocatorTrackedPoints, any other
    // kLocatorPoints.
    if (outCount) *outCount = locator->tracking ? kLocatorTrackedPoints : kLocatorPoints;
    return statusOfFace(f);
}

// Each output is optional and is set to 0 before the checks, so a caller that ignores the return
// code reads zeros and not leftovers.
int32_t locatorFacePose(LandmarkLocator* locator, int32_t j, int32_t* outRoll, int32_t* outYaw,
                        int32_t* outPitch) {
    if (outRoll) *outRoll = 0;
    if (outYaw) *outYaw = 0;
    if (outPitch) *outPitch = 0;
    if (!locator || j < 0) return kKitBadArgument;
    LocatorFace* f = faceAt(locator, j);
    if (!f) return kLocatorNoSuchFace;
    if (outRoll) *outRoll = f->roll;
    if (outYaw) *outYaw = f->yaw;
    if (outPitch) *outPitch = f->pitch;
    return statusOfFace(f);
}

// Wipes the states but keeps their memory for reuse.
void clearFitStates(LocatorFaceList* list) {
    if (!list) return;
    for (LocatorFace* f = list->head; f; f = f->next)
        if (f->fitState) std::memset(f->fitState, 0, sizeof(FaceFitState));
}

// The spare list has to be cleared too: its records are matched by id in locatorAddFace and would
// bring the old history back. Without tracking there is nothing to reset.
void locatorResetTracking(LandmarkLocator* locator) {
    if (!locator || !locator->tracking) return;
    clearFitStates(locator->faces);
    clearFitStates(locator->spareFaces);
}

// The initialisers are positional and must follow the member order of LandmarkLocatorOps.
constexpr LandmarkLocatorOps kLocatorOps = {
    locatorRelease, locatorAddFace,    locatorFaceCount, locatorFaceInput, locatorFindFace,
    processLandmarks, locatorFacePoints, locatorFacePose,  locatorRecycle,   locatorResetTracking,
};

// No constructor runs, so this suits only types for which all-zero bytes are a valid start.
// Returns null when the allocation fails.
template <typename T>
T* allocZeroed(RetouchAllocator* a) {
    T* p = static_cast<T*>(kitAlloc(a, sizeof(T)));
    if (p) std::memset(p, 0, sizeof(T));
    return p;
}

const LandmarkLocatorApi kApi = {locatorInfo, createPoolAllocator, createLandmarkLocator, nullptr};

}  // namespace

// Builds the locator step by step; after the first failed allocation the remaining steps are
// skipped and locatorRelease frees what exists. A null config or out, or a wrong config size,
// returns before *out is written.
int32_t createLandmarkLocator(RetouchAllocator* allocator, const LocatorConfig* config,
                              LandmarkLocator** out) {
    if (!config || !out) return kKitBadArgument;
    if (config->size != int32_t(sizeof(LocatorConfig))) return kKitBadState;
    *out = nullptr;
    if (!allocator) return kKitFailed;
    LandmarkLocator* locator = allocZeroed<LandmarkLocator>(allocator);
    if (!locator) return kKitNoMemory;
    locator->ops = &kLocatorOps;
    locator->allocator = allocator;
    locator->boxScale = kLocatorBoxScale;
    locator->altPlacement = config->flags & kLocatorAltPlacement ? 1 : 0;
    locator->tracking = config->flags & kLocatorTracking ? 1 : 0;
    // A levelCount of 0 selects all four levels. The 96 model is built in any case and each higher
    // count adds the next one, so 2 gives the 96 and 128 models only.
    locator->levelCount = config->levelCount == 0 ? 4 : config->levelCount;
    const int32_t levels = locator->levelCount;
    bool failed = false;
    if ((locator->model96 = allocZeroed<LevelModel96>(allocator)))
        fillLevelModel96(locator->model96);
    else
        failed = true;
    if (levels > 1 && !failed) {
        if ((locator->model128 = allocZeroed<LevelModel128>(allocator)))
            fillLevelModel128(locator->model128);
        else
            failed = true;
    }
    if (levels > 2 && !failed) {
        if ((locator->model192 = allocZeroed<LevelModel192>(allocator)))
            fillLevelModel192(locator->model192);
        else
            failed = true;
    }
    if (levels > 3 && !failed) {
        if ((locator->model320 = allocZeroed<LevelModel320>(allocator)))
            fillLevelModel320(locator->model320);
        else
            failed = true;
    }
    if (!failed) {
        locator->faces = allocZeroed<LocatorFaceList>(allocator);
        // The spare list is tried only if the active one was allocated, so a null spareFaces
        // covers the failure of either.
        locator->spareFaces = locator->faces ? allocZeroed<LocatorFaceList>(allocator) : nullptr;
        failed = !locator->spareFaces;
    }
    if (failed) {
        // The locator was zeroed, so ownsAllocator is 0 and the caller's allocator survives this
        // release.
        locatorRelease(locator);
        return kKitNoMemory;
    }
    *out = locator;
    return kKitOk;
}

const LandmarkLocatorApi* getLandmarkLocatorApi() {
    return &kApi;
}

}  // namespace vmrk
