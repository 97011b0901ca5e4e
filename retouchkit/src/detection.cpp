#include <atomic>
#include <cstring>

#include "retouchkit/face_list.h"
#include "retouchkit/images.h"
#include "retouchkit/primitives.h"

namespace vmrk {
namespace {

std::atomic<FaceScannerFactory> g_scannerFactory{nullptr};

// The detector's allocator record over the engine's allocator. The detector sees only its own
// record type; the adapter carries the kit allocator beside it.
struct ScannerAllocatorAdapter {
    vmfd::FaceScannerAllocator base;  // first: the detector's pointer is the adapter's
    RetouchAllocator* kit;
};
static_assert(offsetof(ScannerAllocatorAdapter, base) == 0);

RetouchAllocator* kitOf(vmfd::FaceScannerAllocator* a) {
    return reinterpret_cast<ScannerAllocatorAdapter*>(a)->kit;
}
// The engine owns its allocator; the detector only borrows it.
void adapterRelease(vmfd::FaceScannerAllocator*) {}
void* adapterAllocate(vmfd::FaceScannerAllocator* a, uint32_t size) {
    return kitAlloc(kitOf(a), size);
}
void adapterFree(vmfd::FaceScannerAllocator* a, void* block) {
    kitFree(kitOf(a), block);
}
constexpr vmfd::FaceScannerAllocatorOps kAdapterOps = {adapterRelease, adapterAllocate, adapterFree};

// The twelve in-plane angles the detection searches, in the detector's list form.
constexpr int16_t kDetectionAngles[] = {
    0, 90, -90, 30, -30, 60, -60, 45, -45, 135, -135, 180, vmfd::kAngleListEnd};

// Detector statuses -6..-1 pass through; anything else that is not 0 is a plain failure.
int32_t mapDetectorStatus(int32_t status) {
    if (status == 0) return kKitOk;
    if (status >= -6 && status <= -1) return status;
    return kKitFailed;
}

int32_t boxCentre(int32_t origin, int32_t extent) {
    return origin + extent / 2;
}

// How a format's planes are laid out for the border: bytes of one unit (the smallest run that
// holds whole pixels of the plane) and the pixels a unit spans across and down.
struct BorderPlane {
    int32_t unit, across, down;
};

// The planes of a format the border handles; 0 for any other (it is then scanned as it is).
int32_t borderPlanes(uint32_t code, BorderPlane* planes) {
    switch (code) {
        case kFmtGrey:
            planes[0] = {1, 1, 1};
            return 1;
        case kFmtRgb24:
            planes[0] = {3, 1, 1};
            return 1;
        case kFmtRgb32:
            planes[0] = {4, 1, 1};
            return 1;
        case kFmtPacked422YCbYCr:
        case kFmtPacked422CbYCrY:
            planes[0] = {4, 2, 1};
            return 1;
        case kFmtPlanar422:
            planes[0] = {1, 1, 1}, planes[1] = planes[2] = {1, 2, 1};
            return 3;
        case kFmtSemiPlanar420:
        case kFmtSemiPlanar420CrFirst:
            planes[0] = {1, 1, 1}, planes[1] = {2, 2, 2};
            return 2;
        case kFmtPlanar420:
            planes[0] = {1, 1, 1}, planes[1] = planes[2] = {1, 2, 2};
            return 3;
        default:
            return 0;
    }
}

// Index i of a row or column of n, the edge row or column repeated outside either end.
int32_t repeated(int32_t i, int32_t n) {
    return i < 0 ? 0 : (i >= n ? n - 1 : i);
}

// Border of the detection copy on every side, in pixels: windows of the largest face the scan
// looks for reach that far past the photo when a fifth of the face lies outside it (the face
// and the window margin), so a face cut by the photo's edge is scanned as it would be in the
// middle. Even, so that every subsampled plane takes whole units.
int32_t detectionBorder(int32_t width, int32_t height) {
    const int32_t shorter = width < height ? width : height;
    return ((shorter / 4) + 1) & ~1;
}

// `padded` (unallocated) becomes `copy` with its edge pixels repeated `border` pixels outward.
// Repeated edges rather than mirrored ones: on the bundle's photos cut at the edge the mirror
// lost more of the turned heads (a mirrored half-head is no face).
int32_t repeatBorder(RetouchAllocator* allocator, const ImageDescriptor& copy, int32_t border,
                     ImageDescriptor* padded) {
    BorderPlane planes[3];
    const int32_t count = borderPlanes(copy.format, planes);
    if (count == 0) return kKitBadArgument;
    const int32_t w = int32_t(copy.width), h = int32_t(copy.height);
    const int32_t status = RetouchAllocator::allocImage(allocator, padded, w + 2 * border, h + 2 * border, copy.format);
    if (status != kKitOk) return status;
    for (int32_t p = 0; p < count; ++p) {
        const BorderPlane& g = planes[p];
        const int32_t units = w / g.across, rows = h / g.down;
        const int32_t padUnits = int32_t(padded->width) / g.across, padRows = int32_t(padded->height) / g.down;
        const int32_t shiftX = border / g.across, shiftY = border / g.down;
        const ImagePlane& from = copy.planes[p];
        const ImagePlane& to = padded->planes[p];
        for (int32_t y = 0; y < padRows; ++y) {
            const uint8_t* src = from.data + int64_t(repeated(y - shiftY, rows)) * from.stride;
            uint8_t* dst = to.data + int64_t(y) * to.stride;
            for (int32_t x = 0; x < padUnits; ++x)
                std::memcpy(dst + int64_t(x) * g.unit, src + int64_t(repeated(x - shiftX, units)) * g.unit,
                            size_t(g.unit));
        }
    }
    return kKitOk;
}

}  // namespace

void setFaceScannerFactoryForTest(FaceScannerFactory factory) {
    g_scannerFactory.store(factory);
}

int32_t detectorFormatNumber(uint32_t code) {
    switch (code) {
        case kFmtGrey:
            return 1;
        case kFmtPacked422YCbYCr:
            return 2;
        case kFmtPacked422CbYCrY:
            return 4;
        case kFmtRgb32:
            return 5;
        case kFmtRgb24:
            return 6;
        case kFmtPlanar422:
            return 8;
        case kFmtPlanar420:
            return 9;
        case kFmtSemiPlanar420:
            return 15;
        case kFmtSemiPlanar420CrFirst:
            return 17;
        default:
            return 0;
    }
}

void estimateLowerFacePoint(const vmfd::FaceScannerResult* result, const int32_t* eyeBox0,
                            const int32_t* eyeBox1, int32_t roll, int32_t* point, int32_t* size) {
    if (!result || !eyeBox0 || !eyeBox1 || result->w == 0 || result->h == 0) return;
    if (eyeBox0[2] == 0 || eyeBox0[3] == 0 || eyeBox1[2] == 0 || eyeBox1[3] == 0) return;
    const int32_t cx0 = eyeBox0[0] + (eyeBox0[2] - 1) / 2, cy0 = eyeBox0[1] + (eyeBox0[3] - 1) / 2;
    const int32_t cx1 = eyeBox1[0] + (eyeBox1[2] - 1) / 2, cy1 = eyeBox1[1] + (eyeBox1[3] - 1) / 2;
    const int32_t dx = cx1 - cx0, dy = cy1 - cy0;
    const int32_t d = int32_t(tableIntegerSqrt(uint32_t(int64_t(dx) * dx + int64_t(dy) * dy)));
    const int32_t ox = roundShift10((dy < 0 ? -dy : dy) * 1142);
    const int32_t oy = roundShift10((dx < 0 ? -dx : dx) * 1142);
    const int32_t sx = cx0 + cx1, sy = cy0 + cy1;
    int32_t x = 0, y = 0;
    if (roll >= 0 && roll <= 89) {
        x = (sx + 1) / 2 - ox;
        y = sy / 2 + oy;
    } else if (roll >= 90 && roll <= 180) {
        x = (sx + 1) / 2 - ox;
        y = (sy + 1) / 2 - oy;
    } else if (roll >= -90 && roll <= -1) {
        x = sx / 2 + ox;
        y = sy / 2 + oy;
    } else if (roll >= -180 && roll <= -91) {
        x = sx / 2 + ox;
        y = (sy + 1) / 2 - oy;
    }
    if (point) {
        point[0] = x;
        point[1] = y;
    }
    if (size) {
        size[0] = d * 11 / 10;
        size[1] = d * 70 / 100;
    }
}

namespace {

// One scan of `scan` by a detector made with `config`; every result goes to `take`.
template <class Take>
int32_t runScan(RetouchEngine* engine, RetouchAllocator* allocator, const ImageDescriptor& scan,
                const vmfd::FaceScannerConfig& config, Take take) {
    ScannerAllocatorAdapter adapter = {{&kAdapterOps}, allocator};
    FaceScannerFactory factory = g_scannerFactory.load();
    if (!factory) factory = vmfd::createFaceScanner;
    vmfd::FaceScanner* scanner = nullptr;
    int32_t status = mapDetectorStatus(factory(&adapter.base, &config, &scanner));
    if (status == kKitOk && !scanner) status = kKitFailed;
    if (status != kKitOk) return status;

    const uint8_t* planeTable[3] = {scan.planes[0].data, scan.planes[1].data, scan.planes[2].data};
    vmfd::FaceScannerImage input;
    std::memset(&input, 0, sizeof input);
    input.size = sizeof input;
    input.width = int32_t(scan.width);
    input.height = int32_t(scan.height);
    input.stride = scan.planes[0].stride;
    input.format = uint32_t(detectorFormatNumber(scan.format));
    input.pixels =
        formatPlaneCount(scan.format) > 1 ? static_cast<const void*>(planeTable) : scan.planes[0].data;
    input.rollHint = engine->rollAngle;
    input.stride0 = scan.planes[0].stride;
    input.plane0 = scan.planes[0].data;
    input.stride1 = scan.planes[1].stride;
    input.plane1 = scan.planes[1].data;
    input.stride2 = scan.planes[2].stride;
    input.plane2 = scan.planes[2].data;

    status = mapDetectorStatus(scanner->ops->process(scanner, &input, nullptr, nullptr));
    if (status == kKitOk)
        for (const vmfd::FaceScannerResult* r = scanner->ops->nextResult(scanner, nullptr); r;
             r = scanner->ops->nextResult(scanner, r))
            if (!take(r)) {
                status = kKitNoMemory;
                break;
            }
    scanner->ops->release(scanner);
    return status;
}

bool holds(const vmfd::FaceScannerResult& box, int32_t x, int32_t y) {
    return x >= box.x && y >= box.y && x < box.x + box.w && y < box.y + box.h;
}

// The faces a scan of the copy with a border found at or past the copy's edge (their centre
// on it), moved onto the copy's coordinates; `faces` is the kit's to free, null for none.
int32_t scanPastTheEdges(RetouchEngine* engine, RetouchAllocator* allocator, const ImageDescriptor& copy,
                         const vmfd::FaceScannerConfig& plainConfig, vmfd::FaceScannerResult** faces,
                         int32_t* count) {
    *faces = nullptr;
    *count = 0;
    ImageDescriptor padded;
    std::memset(&padded, 0, sizeof padded);
    const int32_t border = detectionBorder(int32_t(copy.width), int32_t(copy.height));
    int32_t status = repeatBorder(allocator, copy, border, &padded);
    if (status == kKitBadArgument) return kKitOk;  // a format the border does not handle
    if (status != kKitOk) return status;
    vmfd::FaceScannerConfig config = plainConfig;
    // The largest face is the copy's own (nine tenths of its shorter side), not the border's.
    const uint32_t shorter = copy.width < copy.height ? copy.width : copy.height;
    config.maxFaceSize = uint32_t((uint64_t(shorter) * 922 + 512) >> 10);
    const int32_t w = int32_t(copy.width), h = int32_t(copy.height);
    int32_t room = 0;
    auto shift = [border](int32_t* box) {
        if (box[2] == 0 && box[3] == 0) return;  // no box
        box[0] -= border;
        box[1] -= border;
    };
    status = runScan(engine, allocator, padded, config, [&](const vmfd::FaceScannerResult* r) {
        vmfd::FaceScannerResult f = *r;
        f.x -= border;
        f.y -= border;
        const int32_t cx = boxCentre(f.x, f.w), cy = boxCentre(f.y, f.h);
        // Within a tenth of its side of an edge: where the plain scan's windows, which keep a
        // margin inside the image, do not reach.
        const int32_t near = f.w / 10 + 1;
        const bool past = f.x < near || f.y < near || f.x + f.w > w - near || f.y + f.h > h - near;
        if (!past || cx < 0 || cy < 0 || cx >= w || cy >= h) return true;
        shift(f.eye1);
        shift(f.eye2);
        shift(f.third);
        if (*count == room) {
            const int32_t more = room ? room * 2 : 4;
            auto* grown = static_cast<vmfd::FaceScannerResult*>(
                kitAlloc(allocator, uint32_t(sizeof(vmfd::FaceScannerResult)) * uint32_t(more)));
            if (!grown) return false;
            if (*count) std::memcpy(grown, *faces, sizeof(vmfd::FaceScannerResult) * size_t(*count));
            kitFree(allocator, *faces);
            *faces = grown;
            room = more;
        }
        (*faces)[(*count)++] = f;
        return true;
    });
    RetouchAllocator::freeImage(allocator, &padded);
    if (status != kKitOk) {
        kitFree(allocator, *faces);
        *faces = nullptr;
        *count = 0;
    }
    return status;
}

}  // namespace

int32_t engineDetectFaces(RetouchEngine* engine, const ImageDescriptor* image, VMR_FACE** facesOut,
                          int32_t* countOut) {
    if (!engine || !imageHasPlanes(image) || !facesOut || !countOut) return kKitBadArgument;
    if (image->width < 64 || image->height < 64) return kKitBadArgument;
    engine->callHistory |= kEngineCalledDetectFaces;
    // A caller that reuses its variables must never be left holding an earlier list.
    *facesOut = nullptr;
    *countOut = 0;

    RetouchAllocator* allocator = engine->allocator;
    ImageDescriptor copy;
    std::memset(&copy, 0, sizeof copy);
    int32_t status = RetouchAllocator::workingCopy(allocator, image, kDetectionCopyLimit, &copy);
    if (status != kKitOk) return status;

    vmfd::FaceScannerConfig config;
    std::memset(&config, 0, sizeof config);
    config.size = sizeof config;
    config.flags = 0x822;
    config.searchWidthPercent = 100;
    config.searchHeightPercent = 100;
    config.angles = kDetectionAngles;

    // The scan's windows lie wholly on the image, so a face cut by the photo's edge is looked
    // for again on the copy with a border of its edge pixels; faces the plain scan found keep
    // its results, so the faces in the middle of a photo stay as they are.
    vmfd::FaceScannerResult* edgeFaces = nullptr;
    int32_t edgeCount = 0;
    status = scanPastTheEdges(engine, allocator, copy, config, &edgeFaces, &edgeCount);
    // Only memory the edge scan could not have is the call's failure; the plain scan reports the rest.
    if (status != kKitNoMemory) status = kKitOk;

    vmfd::FaceScannerResult* plain = nullptr;
    int32_t plainCount = 0, plainRoom = 0;
    if (status == kKitOk)
        status = runScan(engine, allocator, copy, config, [&](const vmfd::FaceScannerResult* r) {
            if (plainCount == plainRoom) {
                const int32_t more = plainRoom ? plainRoom * 2 : 8;
                auto* grown = static_cast<vmfd::FaceScannerResult*>(
                    kitAlloc(allocator, uint32_t(sizeof(vmfd::FaceScannerResult)) * uint32_t(more)));
                if (!grown) return false;
                if (plainCount) std::memcpy(grown, plain, sizeof(vmfd::FaceScannerResult) * size_t(plainCount));
                kitFree(allocator, plain);
                plain = grown;
                plainRoom = more;
            }
            plain[plainCount++] = *r;
            return true;
        });
    // The plain scan's "no face" is the call's only when the edge scan found none either.
    const bool merge = status == kKitOk || (status == vmfd::kFsNoFace && plainCount == 0);
    // An edge face that a plain result holds, or that holds one, is that face.
    int32_t found = plainCount;
    for (int32_t e = 0; merge && e < edgeCount; ++e) {
        const vmfd::FaceScannerResult& f = edgeFaces[e];
        bool same = false;
        for (int32_t i = 0; i < plainCount && !same; ++i)
            same = holds(plain[i], boxCentre(f.x, f.w), boxCentre(f.y, f.h)) ||
                   holds(f, boxCentre(plain[i].x, plain[i].w), boxCentre(plain[i].y, plain[i].h));
        if (same) edgeFaces[e].w = 0;  // dropped
        else ++found;
    }

    if (merge && found > 0) status = kKitOk;
    VMR_FACE* list = nullptr;
    if (status == kKitOk && found > 0) {
        const uint64_t bytes = uint64_t(found) * sizeof(VMR_FACE);
        list = bytes <= UINT32_MAX ? static_cast<VMR_FACE*>(kitAlloc(allocator, uint32_t(bytes))) : nullptr;
        if (!list) status = kKitNoMemory;
    }
    if (list) {
        std::memset(list, 0, size_t(found) * sizeof(VMR_FACE));
        const uint32_t longImage = image->width > image->height ? image->width : image->height;
        const uint32_t longCopy = copy.width > copy.height ? copy.width : copy.height;
        const int32_t k = int32_t(uint64_t(longImage) * 1024 / longCopy);
        auto scale = [k](int32_t c) { return roundShift10(wrapMul(c, k)); };
        auto clampTo = [](int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); };
        const int32_t copyW = int32_t(copy.width), copyH = int32_t(copy.height);
        const int32_t imageW = int32_t(image->width), imageH = int32_t(image->height);
        // Points of a face past the edge are kept on the copy.
        auto onCopyX = [&](int32_t x) { return clampTo(x, 0, copyW - 1); };
        auto onCopyY = [&](int32_t y) { return clampTo(y, 0, copyH - 1); };
        int32_t n = 0;
        for (int32_t i = 0; i < plainCount + edgeCount && n < found; ++i) {
            const bool edge = i >= plainCount;
            const vmfd::FaceScannerResult* r = edge ? &edgeFaces[i - plainCount] : &plain[i];
            if (edge && r->w == 0) continue;
            VMR_FACE face;
            std::memset(&face, 0, sizeof face);
            face.id = n + 1;
            if (edge) {
                // The box is cut back to the photo where it reaches past it; edges are scaled,
                // not the extent, so that a box ending at the copy's edge ends at the photo's.
                const int32_t left = scale(clampTo(r->x, 0, copyW)), top = scale(clampTo(r->y, 0, copyH));
                const int32_t right = clampTo(scale(clampTo(r->x + r->w, 0, copyW)), left, imageW);
                const int32_t bottom = clampTo(scale(clampTo(r->y + r->h, 0, copyH)), top, imageH);
                face.faceRect = {left, top, right - left, bottom - top};
            } else {
                face.faceRect = {scale(r->x), scale(r->y), scale(r->w), scale(r->h)};
            }
            face.rollAngle = r->roll;
            face.yawValue = r->view;
            int32_t eyes[4] = {boxCentre(r->eye1[0], r->eye1[2]), boxCentre(r->eye1[1], r->eye1[3]),
                               boxCentre(r->eye2[0], r->eye2[2]), boxCentre(r->eye2[1], r->eye2[3])};
            int32_t mouth[2] = {boxCentre(r->third[0], r->third[2]), boxCentre(r->third[1], r->third[3])};
            if (r->third[2] == 0 && r->third[3] == 0)
                estimateLowerFacePoint(r, r->eye1, r->eye2, r->roll, mouth, nullptr);
            if (edge) {
                eyes[0] = onCopyX(eyes[0]), eyes[1] = onCopyY(eyes[1]);
                eyes[2] = onCopyX(eyes[2]), eyes[3] = onCopyY(eyes[3]);
                mouth[0] = onCopyX(mouth[0]), mouth[1] = onCopyY(mouth[1]);
            }
            face.leftEye = {scale(eyes[0]), scale(eyes[1])};
            face.rightEye = {scale(eyes[2]), scale(eyes[3])};
            face.mouthPoint = {scale(mouth[0]), scale(mouth[1])};

            // Largest first; equal areas keep detection order.
            const int32_t area = wrapMul(face.faceRect.width, face.faceRect.height);
            int32_t at = n;
            for (int32_t i = 0; i < n; ++i)
                if (wrapMul(list[i].faceRect.width, list[i].faceRect.height) < area) {
                    at = i;
                    break;
                }
            std::memmove(list + at + 1, list + at, size_t(n - at) * sizeof(VMR_FACE));
            list[at] = face;
            ++n;
        }
        *facesOut = list;
        *countOut = n;
    }
    kitFree(allocator, plain);
    kitFree(allocator, edgeFaces);
    RetouchAllocator::freeImage(allocator, &copy);
    return status;
}

int32_t engineFreeFaces(RetouchEngine* engine, VMR_FACE* faces, int32_t count) {
    if (!engine || !faces) return kKitOk;
    RetouchAllocator* allocator = engine->allocator;
    for (int32_t i = 0; i < count; ++i) {
        kitFree(allocator, faces[i].landmarks);
        faces[i].landmarks = nullptr;
        kitFree(allocator, faces[i].landmarkCopy);
        faces[i].landmarkCopy = nullptr;
        faces[i].landmarkCount = 0;
    }
    kitFree(allocator, faces);
    engine->callHistory |= kEngineCalledFreeFaces;
    return kKitOk;
}

int32_t engineAddFaces(RetouchEngine* engine, const VMR_FACE* faces, int32_t count, VMR_FACE** list,
                       int32_t* listCount) {
    if (!engine || !faces || !list || !listCount || count < 1 || *listCount < 0) return kKitBadArgument;
    const int32_t current = *list ? *listCount : 0;
    int32_t maxId = 0;
    for (int32_t i = 0; i < current; ++i)
        if ((*list)[i].id > maxId) maxId = (*list)[i].id;
    const uint64_t total = uint64_t(current) + uint64_t(count);
    if (total * sizeof(VMR_FACE) > UINT32_MAX || total > uint64_t(INT32_MAX)) return kKitNoMemory;
    auto* merged = static_cast<VMR_FACE*>(kitAlloc(engine->allocator, uint32_t(total * sizeof(VMR_FACE))));
    if (!merged) return kKitNoMemory;
    if (current > 0) std::memcpy(merged, *list, size_t(current) * sizeof(VMR_FACE));
    std::memcpy(merged + current, faces, size_t(count) * sizeof(VMR_FACE));
    for (int32_t i = 0; i < count; ++i) merged[current + i].id = wrapAdd(maxId, i + 1);
    kitFree(engine->allocator, *list);  // the point arrays moved with the records
    *list = merged;
    *listCount = int32_t(total);
    return kKitOk;
}

int32_t engineReplaceFace(RetouchEngine*, const VMR_FACE* face, VMR_FACE* list, int32_t count) {
    if (!face || !list || count == 0) return kKitBadArgument;
    if (count < 0) return kKitNotFound;
    for (int32_t i = 0; i < count; ++i)
        if (list[i].id == face->id) {
            std::memcpy(&list[i], face, sizeof(VMR_FACE));
            return kKitOk;
        }
    return kKitNotFound;
}

int32_t engineSetRollAngle(RetouchEngine* engine, int32_t angle) {
    if (!engine) return kKitBadArgument;
    engine->callHistory |= kEngineCalledSetRoll;
    if (angle < -179 || angle > 180) return kKitBadArgument;
    engine->rollAngle = angle;
    return kKitOk;
}

int32_t engineFaceExtraValue(RetouchEngine*, const VMR_FACE* face) {
    // The extra point sits behind the landmarks of a 251-pair array.
    if (!face || !face->landmarks || face->landmarkCount < 0 || face->landmarkCount > 250) return 0;
    return face->landmarks[face->landmarkCount].y;
}

void buildFaceEntry(const VMR_FACE* face, int32_t width, int32_t height, RetouchFaceEntry* entry) {
    std::memset(entry, 0, sizeof *entry);
    entry->size = kRetouchFaceEntrySize;
    entry->faceId = face->id;
    entry->faceRect = face->faceRect;
    entry->rollAngle = face->rollAngle;
    entry->landmarks = face->landmarks;
    entry->landmarkCount = face->landmarkCount;
    // A head turned past 60 degrees shows one eye; the other point lies on the ear or the hair.
    entry->eyesShown = face->yawValue >= 60 ? 1 : face->yawValue <= -60 ? 2 : 0;
    if (face->landmarks && face->landmarkCount >= 0 && face->landmarkCount <= 250)
        entry->extraPoint = face->landmarks[face->landmarkCount];
    const int64_t lx = face->leftEye.x, ly = face->leftEye.y, rx = face->rightEye.x, ry = face->rightEye.y;
    const int64_t ddx = lx - rx, ddy = ly - ry;
    const uint64_t d2 = uint64_t(ddx * ddx + ddy * ddy);
    const int64_t d = tableIntegerSqrt(d2 > UINT32_MAX ? UINT32_MAX : uint32_t(d2));
    if (d == 0) return;
    int64_t side = d / 2;
    const int64_t limits[] = {2 * lx,           2 * ly,           2 * rx,
                              2 * ry,           2 * (width - lx), 2 * (height - ly),
                              2 * (width - rx), 2 * (height - ry)};
    for (int64_t v : limits) side = v < side ? v : side;
    // A negative side (an eye outside the image) is kept: the core's checks reject it.
    if (side < INT32_MIN / 2) side = INT32_MIN / 2;
    const int32_t s = int32_t(side), m = s / 2;
    entry->eyeBox0 = {wrapSub(int32_t(lx), m), wrapSub(int32_t(ly), m), s, s};
    entry->eyeBox1 = {wrapSub(int32_t(rx), m), wrapSub(int32_t(ry), m), s, s};
}

int32_t checkEntryIds(const RetouchFaceEntry* entries, uint32_t count, int32_t* allZero) {
    bool zero = true;
    for (uint32_t i = 0; i < count; ++i) zero = zero && entries[i].faceId == 0;
    *allZero = zero ? 1 : 0;
    if (zero) return kKitOk;
    for (uint32_t i = 0; i < count; ++i)
        for (uint32_t j = i + 1; j < count; ++j)
            if (entries[i].faceId == entries[j].faceId) return kKitBadArgument;
    return kKitOk;
}

int32_t buildFaceEntries(RetouchAllocator* allocator, const VMR_FACE* faces, int32_t count, int32_t width,
                         int32_t height, RetouchFaceEntry** out) {
    *out = nullptr;
    if (count <= 0 || !faces) return kKitOk;
    const uint64_t bytes = uint64_t(count) * sizeof(RetouchFaceEntry);
    if (bytes > UINT32_MAX) return kKitNoMemory;
    auto* entries = static_cast<RetouchFaceEntry*>(kitAlloc(allocator, uint32_t(bytes)));
    if (!entries) return kKitNoMemory;
    for (int32_t i = 0; i < count; ++i) buildFaceEntry(&faces[i], width, height, &entries[i]);
    *out = entries;
    return kKitOk;
}

}  // namespace vmrk
