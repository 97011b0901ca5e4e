#include "retouchkit/state_block.h"

#include <cstring>
#include <initializer_list>

namespace vmrk {
namespace {

constexpr uint32_t kHeaderBytes = 24;  // five header words and faceCount
constexpr uint32_t kDigestBytes = 16;
constexpr uint32_t kFaceArrayBytes = kLandmarkArrayBytes + kLandmarkCopyBytes;  // 4008

void putWord(uint8_t* b, uint64_t offset, uint32_t v) {
    b[offset] = uint8_t(v);
    b[offset + 1] = uint8_t(v >> 8);
    b[offset + 2] = uint8_t(v >> 16);
    b[offset + 3] = uint8_t(v >> 24);
}
uint32_t getWord(const uint8_t* b, uint64_t offset) {
    return uint32_t(b[offset]) | uint32_t(b[offset + 1]) << 8 | uint32_t(b[offset + 2]) << 16 |
           uint32_t(b[offset + 3]) << 24;
}

bool faceCarriesArrays(const VMR_FACE& f) {
    return f.landmarks && f.landmarkCopy;
}

// The three arrays of a record, in the order the block stores them (bytes 8, 16, 24).
int32_t** recordArray(FaceParamRecord* r, int32_t k) {
    MouthBlock& m = r->mouthBlock;
    return k == 0 ? &m.upperRidge : (k == 1 ? &m.lowerRidge : &m.midLine);
}
bool recordHasArrays(const FaceParamRecord& r) {
    return r.mouthBlock.mouthDone != 0;
}
uint32_t recordElements(const FaceParamRecord& r) {
    return r.mouthBlock.curveLength > 0 ? uint32_t(r.mouthBlock.curveLength) : 0;
}

// Where the pieces of a block lie, worked out and checked against its length before anything
// is read or changed.
struct BlockLayout {
    int32_t faceCount;  // records to restore (0 when the stored count is below 1)
    uint32_t markedFaces;
    uint64_t faceArraysAt;
    uint64_t paramAt;  // paramSectionLength word
    uint32_t recordCount;
    uint64_t recordArraysAt;
};

// Stored pointer fields of face i: both non-null marks a face that carries arrays.
bool storedFaceMarked(const uint8_t* block, uint32_t i) {
    uint64_t a, b;
    std::memcpy(&a, block + kHeaderBytes + uint64_t(i) * sizeof(VMR_FACE) + offsetof(VMR_FACE, landmarkCopy),
                8);
    std::memcpy(&b, block + kHeaderBytes + uint64_t(i) * sizeof(VMR_FACE) + offsetof(VMR_FACE, landmarks), 8);
    return a != 0 && b != 0;
}

// False when a count or length in the block runs past its end or disagrees with the counts.
bool layoutBlock(const uint8_t* block, uint32_t length, BlockLayout* out) {
    if (length < kHeaderBytes + kDigestBytes) return false;
    const uint64_t end = uint64_t(length) - kDigestBytes;
    const int32_t storedCount = int32_t(getWord(block, 20));
    const uint32_t faces = storedCount > 0 ? uint32_t(storedCount) : 0;
    if (kHeaderBytes + uint64_t(faces) * sizeof(VMR_FACE) > end) return false;
    uint32_t marked = 0;
    for (uint32_t i = 0; i < faces; ++i) marked += storedFaceMarked(block, i) ? 1 : 0;
    const uint64_t faceArraysAt = kHeaderBytes + uint64_t(faces) * sizeof(VMR_FACE);
    const uint64_t faceSection = 8 + uint64_t(faces) * sizeof(VMR_FACE) + uint64_t(marked) * kFaceArrayBytes;
    if (getWord(block, 16) != faceSection) return false;
    const uint64_t paramAt = 16 + faceSection;
    if (paramAt + 8 > end) return false;
    const uint32_t records = getWord(block, paramAt + 4);
    const uint64_t recordsAt = paramAt + 8;
    if (recordsAt + uint64_t(records) * sizeof(FaceParamRecord) > end) return false;
    uint64_t arrays = recordsAt + uint64_t(records) * sizeof(FaceParamRecord);
    for (uint32_t i = 0; i < records; ++i) {
        FaceParamRecord r;
        std::memcpy(&r, block + recordsAt + uint64_t(i) * sizeof(FaceParamRecord), sizeof r);
        if (!recordHasArrays(r)) continue;
        if (r.mouthBlock.curveLength < 0) return false;
        arrays += 12 * uint64_t(r.mouthBlock.curveLength);
        if (arrays > end) return false;
    }
    out->faceCount = int32_t(faces);
    out->markedFaces = marked;
    out->faceArraysAt = faceArraysAt;
    out->paramAt = paramAt;
    out->recordCount = records;
    out->recordArraysAt = recordsAt + uint64_t(records) * sizeof(FaceParamRecord);
    return true;
}

// Bounds of what detection and analysis write. A block is the kit's persistence format and
// its digest authenticates nothing, so values that later size buffers or index images are
// checked here rather than trusted.
constexpr int64_t kCoordinateLimit = int64_t(1) << 24;  // image sides are far below this
constexpr int32_t kFaceWidthLimit = 1 << 16;             // a face box, an eye's reference width
constexpr int32_t kLandmarkLimit = 250;

bool within(int64_t v, int64_t low, int64_t high) {
    return v >= low && v <= high;
}

bool faceValuesPlausible(const VMR_FACE& f) {
    const KitRect& r = f.faceRect;
    if (!within(r.x, 0, kCoordinateLimit) || !within(r.y, 0, kCoordinateLimit) ||
        !within(r.width, 0, kFaceWidthLimit) || !within(r.height, 0, kFaceWidthLimit))
        return false;
    for (const KitPoint& p : {f.leftEye, f.rightEye, f.mouthPoint})
        if (!within(p.x, -kCoordinateLimit, kCoordinateLimit) || !within(p.y, -kCoordinateLimit, kCoordinateLimit))
            return false;
    return within(f.landmarkCount, 0, kLandmarkLimit);
}

// An eye is stored relative to its face box, measured at the face width `refWidth`: its
// radius is at most that width and its centre lies within the box grown by it on every side.
bool eyePlausible(const EyeResult& e, int32_t refWidth) {
    const int64_t w = refWidth > 0 ? refWidth : 0;
    return within(e.irisRadius, 0, w) && within(e.irisCentre.x, -w, 2 * w) && within(e.irisCentre.y, -w, 2 * w);
}

bool recordValuesPlausible(const FaceParamRecord& r) {
    if (!within(r.mouthBlock.curveLength, 0, kFaceWidthLimit)) return false;
    if (!within(r.eyeRefWidth, 0, kFaceWidthLimit) || !within(r.refinedEyeRefWidth, 0, kFaceWidthLimit))
        return false;
    if (!within(r.eyesFound, 0, 1)) return false;
    for (int32_t k = 0; k < 2; ++k)
        if (!eyePlausible(r.eyes[k], r.eyeRefWidth) || !eyePlausible(r.refinedEyes[k], r.refinedEyeRefWidth))
            return false;
    return true;
}

// Every stored landmark of a face's two arrays lies within the coordinate limits: the
// features take differences and sums of them as int32 (a lip's extents, a mesh's box).
// Slots past the landmark count are zero as analysis leaves them, so all are checked.
bool landmarksPlausible(const uint8_t* arrays) {
    constexpr uint32_t kPoints = kFaceArrayBytes / sizeof(KitPoint);
    for (uint32_t k = 0; k < kPoints; ++k) {
        KitPoint p;
        std::memcpy(&p, arrays + uint64_t(k) * sizeof(KitPoint), sizeof p);
        if (!within(p.x, -kCoordinateLimit, kCoordinateLimit) || !within(p.y, -kCoordinateLimit, kCoordinateLimit))
            return false;
    }
    return true;
}

// False when a face or record of a well-formed block holds values analysis cannot produce.
bool valuesPlausible(const uint8_t* block, const BlockLayout& l) {
    uint64_t arraysAt = l.faceArraysAt;
    for (int32_t i = 0; i < l.faceCount; ++i) {
        VMR_FACE f;
        std::memcpy(&f, block + kHeaderBytes + uint64_t(i) * sizeof(VMR_FACE), sizeof f);
        if (!faceValuesPlausible(f)) return false;
        if (!storedFaceMarked(block, uint32_t(i))) continue;
        if (!landmarksPlausible(block + arraysAt)) return false;
        arraysAt += kFaceArrayBytes;
    }
    for (uint32_t i = 0; i < l.recordCount; ++i) {
        FaceParamRecord r;
        std::memcpy(&r, block + l.paramAt + 8 + uint64_t(i) * sizeof(FaceParamRecord), sizeof r);
        if (!recordValuesPlausible(r)) return false;
    }
    return true;
}

void freeFaceList(RetouchAllocator* a, VMR_FACE* list, int32_t count) {
    if (!list) return;
    for (int32_t i = 0; i < count; ++i) {
        kitFree(a, list[i].landmarks);
        kitFree(a, list[i].landmarkCopy);
    }
    kitFree(a, list);
}

// Restores the faces; null (and -3) when memory runs out, with everything released.
int32_t restoreFaces(RetouchAllocator* a, const uint8_t* block, const BlockLayout& l, VMR_FACE** out) {
    *out = nullptr;
    if (l.faceCount < 1) return kKitOk;
    auto* list = static_cast<VMR_FACE*>(kitAlloc(a, uint32_t(l.faceCount) * uint32_t(sizeof(VMR_FACE))));
    if (!list) return kKitNoMemory;
    std::memcpy(list, block + kHeaderBytes, size_t(l.faceCount) * sizeof(VMR_FACE));
    // The stored pointers are only marks, read again from the block below.
    for (int32_t i = 0; i < l.faceCount; ++i) {
        list[i].landmarks = nullptr;
        list[i].landmarkCopy = nullptr;
    }
    uint64_t at = l.faceArraysAt;
    for (int32_t i = 0; i < l.faceCount; ++i) {
        if (!storedFaceMarked(block, uint32_t(i))) continue;
        auto* points = static_cast<KitPoint*>(kitAlloc(a, kLandmarkArrayBytes));
        auto* copy = static_cast<KitPoint*>(kitAlloc(a, kLandmarkCopyBytes));
        if (!points || !copy) {
            kitFree(a, points);
            kitFree(a, copy);
            freeFaceList(a, list, l.faceCount);
            return kKitNoMemory;
        }
        std::memcpy(points, block + at, kLandmarkArrayBytes);
        std::memcpy(copy, block + at + kLandmarkArrayBytes, kLandmarkCopyBytes);
        list[i].landmarks = points;
        list[i].landmarkCopy = copy;
        at += kFaceArrayBytes;
    }
    *out = list;
    return kKitOk;
}

// Builds the new record table; on failure everything it allocated is released.
int32_t restoreRecords(RetouchAllocator* a, const uint8_t* block, const BlockLayout& l,
                       FaceParamRecord** out) {
    *out = nullptr;
    const uint32_t n = l.recordCount;
    auto* table = static_cast<FaceParamRecord*>(kitAlloc(a, n * uint32_t(sizeof(FaceParamRecord))));
    if (!table) return kKitNoMemory;
    std::memcpy(table, block + l.paramAt + 8, size_t(n) * sizeof(FaceParamRecord));
    for (uint32_t i = 0; i < n; ++i)
        for (int32_t k = 0; k < 3; ++k) *recordArray(&table[i], k) = nullptr;
    uint64_t at = l.recordArraysAt;
    for (uint32_t i = 0; i < n; ++i) {
        if (!recordHasArrays(table[i])) continue;
        const uint32_t bytes = recordElements(table[i]) * 4;
        for (int32_t k = 0; k < 3; ++k) {
            // An empty array needs no block (an allocation of 0 bytes would read as no memory).
            if (bytes == 0) continue;
            auto* array = static_cast<int32_t*>(kitAlloc(a, bytes));
            if (!array) {
                freeFaceParamRecords(a, &table, int32_t(n));
                return kKitNoMemory;
            }
            std::memcpy(array, block + at, bytes);
            *recordArray(&table[i], k) = array;
            at += bytes;
        }
    }
    *out = table;
    return kKitOk;
}

int32_t scaleCoordinate(int32_t v, double f) {
    const double s = double(v) * f + 0.5;
    // Truncation toward zero, held inside the int32 range.
    if (s >= 2147483647.0) return INT32_MAX;
    if (s <= -2147483648.0) return INT32_MIN;
    return int32_t(s);
}

void rescaleFaces(VMR_FACE* list, int32_t count, double f) {
    for (int32_t i = 0; i < count; ++i) {
        VMR_FACE& face = list[i];
        int32_t* values[] = {&face.faceRect.x,      &face.faceRect.y, &face.faceRect.width,
                             &face.faceRect.height, &face.leftEye.x,  &face.leftEye.y,
                             &face.rightEye.x,      &face.rightEye.y, &face.mouthPoint.x,
                             &face.mouthPoint.y};
        for (int32_t* v : values) *v = scaleCoordinate(*v, f);
        if (face.landmarkCount <= 0) continue;
        // Both arrays hold 250 landmark pairs at most; a larger stored count must not run past them.
        const int32_t n = face.landmarkCount < 250 ? face.landmarkCount : 250;
        KitPoint* arrays[] = {face.landmarks, face.landmarkCopy};
        for (KitPoint* p : arrays) {
            if (!p) continue;
            for (int32_t k = 0; k < n; ++k) {
                p[k].x = scaleCoordinate(p[k].x, f);
                p[k].y = scaleCoordinate(p[k].y, f);
            }
        }
    }
}

}  // namespace

int32_t engineExportState(RetouchEngine* engine, int32_t referenceSize, const VMR_FACE* faces,
                          int32_t faceCount, uint8_t* buffer, int32_t* size) {
    if (!engine || !size) return kKitOk;
    const RetouchCore* core = engine->core;
    const int32_t storedCount = faces ? faceCount : 0;
    const int32_t n = storedCount > 0 ? storedCount : 0;
    uint64_t faceSection = 8 + uint64_t(n) * sizeof(VMR_FACE);
    for (int32_t i = 0; i < n; ++i)
        if (faceCarriesArrays(faces[i])) faceSection += kFaceArrayBytes;
    const int32_t records = core->faceParams ? core->faceParamCount : 0;
    uint64_t paramSection = 8;
    for (int32_t i = 0; i < records; ++i) {
        paramSection += sizeof(FaceParamRecord);
        if (recordHasArrays(core->faceParams[i]))
            paramSection += 12 * uint64_t(recordElements(core->faceParams[i]));
    }
    const uint64_t total = 32 + faceSection + paramSection;
    if (*size < 0 || uint64_t(*size) != total || !buffer) {
        *size = total <= uint64_t(INT32_MAX) ? int32_t(total) : INT32_MAX;
        return kKitOk;
    }

    std::memset(buffer, 0, size_t(total));
    putWord(buffer, 0, uint32_t(total));
    putWord(buffer, 4, engine->callHistory);
    putWord(buffer, 8, core->callHistory);
    putWord(buffer, 12, uint32_t(referenceSize));
    putWord(buffer, 16, uint32_t(faceSection));
    putWord(buffer, 20, uint32_t(storedCount));
    uint64_t at = kHeaderBytes;
    if (n > 0) std::memcpy(buffer + at, faces, size_t(n) * sizeof(VMR_FACE));
    at += uint64_t(n) * sizeof(VMR_FACE);
    for (int32_t i = 0; i < n; ++i) {
        if (!faceCarriesArrays(faces[i])) continue;
        std::memcpy(buffer + at, faces[i].landmarks, kLandmarkArrayBytes);
        std::memcpy(buffer + at + kLandmarkArrayBytes, faces[i].landmarkCopy, kLandmarkCopyBytes);
        at += kFaceArrayBytes;
    }
    putWord(buffer, at, uint32_t(paramSection));
    putWord(buffer, at + 4, uint32_t(records));
    at += 8;
    if (records > 0) std::memcpy(buffer + at, core->faceParams, size_t(records) * sizeof(FaceParamRecord));
    at += uint64_t(records) * sizeof(FaceParamRecord);
    for (int32_t i = 0; i < records; ++i) {
        FaceParamRecord& r = core->faceParams[i];
        if (!recordHasArrays(r)) continue;
        const uint32_t bytes = recordElements(r) * 4;
        for (int32_t k = 0; k < 3; ++k) {
            const int32_t* array = *recordArray(&r, k);
            if (array && bytes) std::memcpy(buffer + at, array, bytes);
            at += bytes;
        }
    }
    md5Digest(buffer, uint32_t(total - kDigestBytes), buffer + total - kDigestBytes);
    return kKitOk;
}

int32_t engineImportState(RetouchEngine* engine, const uint8_t* block, uint32_t length,
                          uint32_t referenceSize, VMR_FACE** facesOut, int32_t* countOut) {
    if (!engine) return kKitOk;
    // Without both outputs a restored list could not be handed out.
    if (!facesOut || !countOut) return kKitBadArgument;
    *facesOut = nullptr;
    *countOut = 0;
    if (!block || length <= 20) return kKitBadState;
    RetouchAllocator* a = engine->allocator;
    auto* digest = static_cast<uint8_t*>(kitAlloc(a, kDigestBytes));
    if (!digest) return kKitBadState;
    md5Digest(block, length - kDigestBytes, digest);
    const bool match = std::memcmp(digest, block + length - kDigestBytes, kDigestBytes) == 0;
    kitFree(a, digest);
    if (!match) return kKitBadState;

    // The digest guards against damage, not against a consistent block whose counts run past
    // its end: every count is checked before anything is read or changed.
    BlockLayout layout;
    if (!layoutBlock(block, length, &layout)) return kKitBadState;
    const uint32_t storedReference = getWord(block, 12);
    if (storedReference == 0 && referenceSize != 0) return kKitBadState;
    if (!valuesPlausible(block, layout)) return kKitBadArgument;

    RetouchCore* core = engine->core;
    engine->callHistory |= getWord(block, 4);
    core->callHistory |= getWord(block, 8);

    VMR_FACE* list = nullptr;
    int32_t status = restoreFaces(a, block, layout, &list);
    if (list) {
        *facesOut = list;
        *countOut = layout.faceCount;
    }
    if (layout.recordCount != 0) {
        FaceParamRecord* table = nullptr;
        const int32_t tableStatus = restoreRecords(a, block, layout, &table);
        if (tableStatus == kKitOk) {
            freeFaceParamRecords(a, &core->faceParams, core->faceParamCount);
            core->faceParams = table;
            core->faceParamCount = int32_t(layout.recordCount);
        } else {
            status = tableStatus;
        }
    }
    if (status == kKitOk && list && storedReference != referenceSize)
        rescaleFaces(list, layout.faceCount, double(referenceSize) / double(storedReference));
    return status;
}

}  // namespace vmrk
