// The face slot unit: slots, matching and the class decision.
#include <cstring>

#include "locator/face_slot_unit.h"

#include <vector>

#include "locator/level_models.h"

namespace vmrk {
namespace {

// Slots a new unit starts with; unitConfigure can replace them with another number.
constexpr uint32_t kCreatedSlots = 20;
constexpr uint32_t kFormatGrey8 = 0x40000001u;

// The shipped scorers, copied once out of the compiled-in tables into the feature records.
struct ShippedScorers {
    // Entry 2 * k + s belongs to class k, with s = 0 for the 32 table and s = 1 for the 16 table,
    // so class 1's 16 table is entry 3. The pointers in scorers refer to these vectors, so a
    // vector must not be resized after the constructor, and a copied ShippedScorers would still
    // point into the original.
    std::vector<OrientationFeature> tables[6];
    FaceClassScorers scorers{};
    ShippedScorers() {
        for (int32_t k = 0; k < 3; ++k) {
            const FaceClassTables* t = faceClassTables(k);
            const uint8_t* bytes[2] = {t->entries32, t->entries16};
            const int32_t counts[2] = {t->count32, t->count16};
            for (int32_t s = 0; s < 2; ++s) {
                std::vector<OrientationFeature>& v = tables[2 * k + s];
                v.resize(size_t(counts[s]));
                // The source is a plain byte pointer with no alignment promise, so the records are
                // copied instead of cast. An empty table skips the copy because data() of an empty
                // vector may be null.
                if (counts[s] > 0) std::memcpy(v.data(), bytes[s], size_t(counts[s]) * sizeof(OrientationFeature));
                scorers.tables[2 * k + s] = v.data();
                scorers.counts[2 * k + s] = counts[s];
            }
            scorers.offsets[k] = t->offset;
        }
    }
};

const FaceSlotUnitInfo kInfo = {32, {1, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0}, __DATE__, "1.0.0"};

// Clearing the pointers and the count lets this run again on the same unit, as happens when
// makeSlots fails inside createFaceSlotUnit and unitRelease follows. A slotCount of 0 is what
// unitProcess and unitFaceClass test before they touch the arrays.
void freeSlots(FaceSlotUnit* u) {
    kitFree(u->allocator, u->storage);
    kitFree(u->allocator, u->order);
    kitFree(u->allocator, u->matchFlags);
    u->storage = nullptr;
    u->order = nullptr;
    u->matchFlags = nullptr;
    u->slotCount = 0;
}

// Storage, slot order and flags for n slots; false (nothing kept) without memory.
bool makeSlots(FaceSlotUnit* u, uint32_t n) {
    const uint64_t bytes = uint64_t(n) * sizeof(FaceSlot);
    // The sizes are computed in 64 bits and refused here because kitAlloc gets a 32-bit size; a
    // wrapped product would give a block too small for n slots.
    if (bytes > UINT32_MAX || uint64_t(n) * sizeof(FaceSlot*) > UINT32_MAX) return false;
    u->storage = static_cast<FaceSlot*>(kitAlloc(u->allocator, uint32_t(bytes)));
    u->order = static_cast<FaceSlot**>(kitAlloc(u->allocator, uint32_t(n * sizeof(FaceSlot*))));
    // Two flags per slot: n for slots, then n for entries, as unitProcess divides them.
    u->matchFlags = static_cast<uint8_t*>(kitAlloc(u->allocator, 2 * n));
    if (!u->storage || !u->order || !u->matchFlags) {
        freeSlots(u);
        return false;
    }
    // The order array is what matching permutes; the slots themselves stay where they are in
    // storage.
    for (uint32_t k = 0; k < n; ++k) u->order[k] = &u->storage[k];
    std::memset(u->storage, 0, size_t(bytes));
    std::memset(u->reserved, 0, sizeof u->reserved);
    u->slotCount = n;
    return true;
}

// The allocator and the ownership flag are read before the unit is freed, since both live inside
// it. The allocator goes last because the frees before it still need it.
int32_t unitRelease(FaceSlotUnit* u) {
    if (!u) return kKitBadArgument;
    RetouchAllocator* allocator = u->allocator;
    const int32_t owns = u->ownsAllocator;
    freeSlots(u);
    kitFree(allocator, u);
    if (owns) allocator->ops->release(allocator);
    return kKitOk;
}

// Replaces the slots, so all per-face history is lost on each call. A refused config also frees
// the slots, after which unitProcess reports kKitFailed until a later configure succeeds. A
// slotCount of 0 or less is accepted and leaves the unit without slots.
int32_t unitConfigure(FaceSlotUnit* u, const FaceSlotConfig* config) {
    if (!u) return kKitBadArgument;
    auto refuse = [u]() {
        freeSlots(u);
        return int32_t(kKitBadArgument);
    };
    if (!config || config->size < 8) return refuse();
    u->keepHistory = 1;
    // The mode field is read only when the caller's size covers it. A config of size 8 keeps
    // history on; at size 12, mode 0 keeps it, mode 1 turns it off and any other value is refused.
    if (config->size >= 12) {
        if (config->mode == 1)
            u->keepHistory = 0;
        else if (config->mode != 0)
            return refuse();
    }
    freeSlots(u);
    if (config->slotCount <= 0) return kKitOk;
    return makeSlots(u, uint32_t(config->slotCount)) ? kKitOk : kKitNoMemory;
}

int32_t unitUnsupported(FaceSlotUnit*) {
    return kKitUnsupported;
}

// The index is the entry's position in the last unitProcess call, because that call moves entry
// i's slot to order position i. The outputs are written only on success.
int32_t unitFaceClass(FaceSlotUnit* u, int32_t index, int32_t* outClass, int32_t* outScore) {
    if (!u) return kKitBadArgument;
    if (u->slotCount == 0) {
        u->lastFaceCount = 0;
        return kKitFailed;
    }
    if (!outClass || !outScore || u->lastFaceCount == 0 || index < 0 || index >= u->lastFaceCount)
        return kKitBadArgument;
    *outClass = u->order[index]->classCode;
    *outScore = u->order[index]->score;
    return kKitOk;
}

void zeroSlot(FaceSlot* s) {
    std::memset(s, 0, sizeof *s);
}

// Works in stages: match entries to the slots of earlier calls, reorder the slots to follow the
// entries, cut a patch for each face with eyes, then score the patches and update each slot's
// class. The entries are passed on writable to refineEyePupils, so they are not input only.
int32_t unitProcess(FaceSlotUnit* u, int32_t, FaceSlotEntry* entries, int32_t count, const ImageDescriptor* grey) {
    if (!u || !grey || !grey->planes[0].data || grey->planes[0].stride == 0) return kKitBadArgument;
    if (grey->format != kFormatGrey8) return kKitUnsupported;
    if (u->slotCount == 0) {
        u->lastFaceCount = 0;
        return kKitFailed;
    }
    // Each entry needs a slot of its own. The sign is tested first because the cast would turn a
    // negative count into a huge one.
    if (count < 0 || uint32_t(count) > u->slotCount) {
        u->lastFaceCount = 0;
        return kKitBadArgument;
    }
    const uint32_t n = u->slotCount;
    // A frame without faces forgets all slots. It is handled before the null test on entries, so
    // entries may be null here.
    if (count == 0) {
        std::memset(u->storage, 0, size_t(n) * sizeof(FaceSlot));
        std::memset(u->reserved, 0, sizeof u->reserved);
        return kKitOk;
    }
    if (!entries) return kKitBadArgument;

    // Without history the slots are emptied before matching, so no id, box or class state of the
    // previous call reaches decideFaceClass.
    if (!u->keepHistory)
        for (uint32_t k = 0; k < n; ++k) zeroSlot(&u->storage[k]);
    // With 20 slots, the slot flags are bytes 0 to 19 and the entry flags start at byte 20. The
    // entry part is long enough because count was checked against slotCount.
    uint8_t* slotMarked = u->matchFlags;
    uint8_t* entryMarked = u->matchFlags + n;
    std::memset(u->matchFlags, 0, 2 * size_t(n));

    // By id: each slot takes the first entry with its id.
    for (uint32_t p = 0; p < n; ++p) {
        for (int32_t i = 0; i < count; ++i) {
            if (entries[i].faceId == u->order[p]->faceId) {
                slotMarked[p] = 1;
                entryMarked[i] = 1;
                break;
            }
        }
    }
    // By overlap: each unmarked entry takes the first slot that covers it well enough.
    for (int32_t i = 0; i < count; ++i) {
        if (entryMarked[i]) continue;
        const FaceSlotEntry& e = entries[i];
        for (uint32_t p = 0; p < n; ++p) {
            FaceSlot* s = u->order[p];
            // The limit is exclusive: a score of exactly 80 is no match.
            if (boxOverlapScore(e.boxX, e.boxY, e.boxWidth, e.boxHeight, s->x, s->y, s->width, s->height) > 80) {
                slotMarked[p] = 1;
                entryMarked[i] = 1;
                // The slot adopts the new id, so a face that was renumbered but hardly moved keeps
                // its history, and the id search below finds this slot for it.
                s->faceId = e.faceId;
                break;
            }
        }
    }
    // Zeroing also sets faceId to 0, which the placement loop below takes as the mark of a free
    // slot.
    for (uint32_t p = 0; p < n; ++p)
        if (!slotMarked[p]) zeroSlot(u->order[p]);

    // Entry i's slot moves to position i of the order.
    for (int32_t i = 0; i < count; ++i) {
        const FaceSlotEntry& e = entries[i];
        uint32_t found = n;
        // A slot that already carries the id wins over a free one; taking a free slot first would
        // lose the face's history.
        for (uint32_t p = 0; p < n && found == n; ++p)
            if (u->order[p]->faceId == e.faceId) found = p;
        for (uint32_t p = 0; p < n && found == n; ++p)
            if (u->order[p]->faceId == 0) found = p;
        if (found == n) {
            u->lastFaceCount = count;
            return kKitFailed;
        }
        FaceSlot* s = u->order[found];
        // A swap keeps the order a permutation of all slots, so none is lost or listed twice. With
        // order A, B, C and entry 0 matched to C, the result is C, B, A.
        u->order[found] = u->order[i];
        u->order[i] = s;
        s->faceId = e.faceId;
        // The box is stored for the overlap test of the next call.
        s->x = e.boxX, s->y = e.boxY, s->width = e.boxWidth, s->height = e.boxHeight;
    }
    for (uint32_t p = uint32_t(count); p < n; ++p) {
        FaceSlot* s = u->order[p];
        // Only patchValid outlives the wipe of the positions past the last entry.
        const int32_t keep = s->patchValid;
        zeroSlot(s);
        s->patchValid = keep;
    }
    u->lastFaceCount = count;

    RetouchAllocator* a = u->allocator;
    const uint64_t workBytes = uint64_t(count) * sizeof(FacePatchWork);
    // A size too large for 32 bits gives a null pointer and so ends in the same kKitNoMemory
    // return as a failed allocation.
    auto* work = workBytes <= UINT32_MAX ? static_cast<FacePatchWork*>(kitAlloc(a, uint32_t(workBytes))) : nullptr;
    FaceScoreBuffers b{};
    // Sizes are in bytes; each of the five buffers holds 1024 elements, which takes 2048 bytes for
    // the int16_t ones. They are shared by all faces of the call.
    b.smooth = static_cast<uint8_t*>(kitAlloc(a, 1024));
    b.gx = static_cast<int16_t*>(kitAlloc(a, 2048));
    b.gy = static_cast<int16_t*>(kitAlloc(a, 2048));
    b.magnitude = static_cast<int16_t*>(kitAlloc(a, 2048));
    b.bins = static_cast<uint8_t*>(kitAlloc(a, 1024));
    // Each return below this point has to run this first, or the buffers leak.
    auto freeWork = [&]() {
        kitFree(a, work);
        kitFree(a, b.smooth);
        kitFree(a, b.gx);
        kitFree(a, b.gy);
        kitFree(a, b.magnitude);
        kitFree(a, b.bins);
    };
    if (!work || !b.smooth || !b.gx || !b.gy || !b.magnitude || !b.bins) {
        freeWork();
        return kKitNoMemory;
    }
    std::memset(work, 0, size_t(workBytes));

    int32_t last = kKitOk;
    for (int32_t i = 0; i < count; ++i) {
        FaceSlotEntry& e = entries[i];
        // A zero coordinate counts as a missing eye. The entry's work record then stays zeroed, so
        // the face gets no patch and is not scored.
        if (e.eye1X == 0 || e.eye1Y == 0 || e.eye2X == 0 || e.eye2Y == 0) continue;
        last = refineEyePupils(a, grey, &e);
        if (last == kKitOk) {
            work[i].eyesRefined = 1;
            last = cutFacePatch(a, grey, &e, &work[i]);
        }
    }
    if (last == kKitNoMemory) {
        freeWork();
        return kKitNoMemory;
    }

    // A unit whose classTables is null falls back to the shipped scorers.
    const FaceClassScorers* tables = u->classTables ? u->classTables : shippedFaceClassScorers();
    for (int32_t i = 0; i < count; ++i) {
        FaceSlot* s = u->order[i];
        s->patchValid = work[i].eyesRefined && work[i].patchValid ? 1 : 0;
        s->faceWidth = entries[i].boxWidth;
        // Without a usable patch the running decision starts over, but classCode and score stay as
        // they are, so unitFaceClass still answers with the slot's earlier values.
        if (!s->patchValid) {
            s->pendingCount = 0;
            s->ringPosition = 0;
            continue;
        }
        // Six table scores, two for each class, are reduced to three class values, from which
        // decideFaceClass updates the slot.
        int32_t scores[6], c[3];
        scoreFacePatch(work[i].patch, tables, &b, scores);
        classScores(scores, tables, c);
        decideFaceClass(s, c, u->keepHistory);
    }
    freeWork();
    return kKitOk;
}

// The initialisers are positional, so their order must follow the members of FaceSlotUnitOps.
constexpr FaceSlotUnitOps kUnitOps = {unitRelease, unitConfigure, unitProcess, unitUnsupported, unitFaceClass};

const FaceSlotUnitInfo* apiInfo(const FaceSlotUnitApi*) {
    return &kInfo;
}
int32_t apiCreate(const FaceSlotUnitApi*, RetouchAllocator* allocator, FaceSlotUnit** out) {
    return createFaceSlotUnit(allocator, out);
}
int32_t apiCreateVariant(const FaceSlotUnitApi*, void*, void*, FaceSlotUnit** out) {
    if (out) *out = nullptr;
    return kKitUnsupported;
}

constexpr FaceSlotUnitApiTable kApiTable = {apiInfo, apiCreate, apiCreateVariant};
const FaceSlotUnitApi kApi = {&kApiTable};

}  // namespace

// The static is built on the first call, once even if threads race for it, and lives until the
// program exits, so units can hold the pointer without owning it.
const FaceClassScorers* shippedFaceClassScorers() {
    static const ShippedScorers shipped;
    return &shipped.scorers;
}

const FaceSlotUnitApi* getFaceSlotUnitApi() {
    return &kApi;
}

// On failure *out is null whenever out itself was given. The new unit has 20 slots and history on,
// so it can process without a configure call.
int32_t createFaceSlotUnit(RetouchAllocator* allocator, FaceSlotUnit** out) {
    if (!out) return kKitBadArgument;
    *out = nullptr;
    if (!allocator) return kKitFailed;
    auto* u = static_cast<FaceSlotUnit*>(kitAlloc(allocator, sizeof(FaceSlotUnit)));
    if (!u) return kKitNoMemory;
    // Zeroing leaves ownsAllocator at 0, so the unitRelease on the failure path below frees the
    // unit but not the caller's allocator.
    std::memset(u, 0, sizeof *u);
    u->ops = &kUnitOps;
    u->allocator = allocator;
    u->keepHistory = 1;
    u->classTables = shippedFaceClassScorers();
    if (!makeSlots(u, kCreatedSlots)) {
        unitRelease(u);
        return kKitNoMemory;
    }
    *out = u;
    return kKitOk;
}

}  // namespace vmrk
