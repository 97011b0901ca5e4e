// Face analysis through the landmark locator, the face slot unit and the core, and the
// recommended settings derived from it.
#include "retouchkit/face_recommend.h"

#include <atomic>
#include <initializer_list>
#include <cstring>
#include <vector>

#include "locator/face_input.h"
#include "locator/face_slot_unit.h"
#include "locator/landmark_locator.h"
#include "retouchkit/face_analysis.h"
#include "retouchkit/face_list.h"
#include "retouchkit/feature_params.h"
#include "retouchkit/filters.h"
#include "retouchkit/images.h"
#include "retouchkit/primitives.h"

namespace vmrk {
namespace {

// Format value blankImageRegion insists on, so the eye blanking in skinTextureLevel works on
// single-channel working images and leaves the client's own image formats alone.
constexpr uint32_t kGrey8 = 0x40000001u;
// The locator's "not initialised" answer.
constexpr int32_t kLocatorFailed = -101;
// One pair more than the 250 points. The last slot, index 250, takes the face class that slotPass
// writes and analysisFaceEntry reads back, so code that writes points must stop at kCopyPairs.
constexpr int32_t kLandmarkPairs = 251;
constexpr int32_t kCopyPairs = 250;
// The key points the client may move and analysis restores: eyes, outer lip, inner lip.
constexpr int32_t kKeyRanges[3][2] = {{12, 23}, {32, 43}, {62, 67}};

// Two eyes at the same position count as no eyes, which also covers a face whose eyes were left at
// 0,0. Otherwise both must lie on a pixel: x from 0 to W - 1 and y from 0 to H - 1.
bool eyesUsable(const VMR_FACE& f, int32_t W, int32_t H) {
    if (f.leftEye.x == f.rightEye.x && f.leftEye.y == f.rightEye.y) return false;
    for (const KitPoint& p : {f.leftEye, f.rightEye})
        if (p.x < 0 || p.x >= W || p.y < 0 || p.y >= H) return false;
    return true;
}

// The pointers are cleared as well as freed because the rest of the code reads a null array as
// "this face has no points", and makeArrays then allocates again on the next analysis.
void freeArrays(RetouchAllocator* a, VMR_FACE& f) {
    kitFree(a, f.landmarks);
    kitFree(a, f.landmarkCopy);
    f.landmarks = nullptr;
    f.landmarkCopy = nullptr;
    f.landmarkCount = 0;
}

void freeAllArrays(RetouchAllocator* a, VMR_FACE* faces, int32_t count) {
    for (int32_t i = 0; i < count; ++i) freeArrays(a, faces[i]);
}

// Makes the missing point arrays of a face. false when one cannot be had.
bool makeArrays(RetouchAllocator* a, VMR_FACE& f, bool attemptCopyAfterFailure) {
    // An array the face already has is kept with its contents and its count, so points from an
    // earlier analysis survive when the new fit of that face fails.
    if (!f.landmarks) {
        f.landmarks = static_cast<KitPoint*>(kitAlloc(a, kLandmarkPairs * sizeof(KitPoint)));
        if (!f.landmarks) {
            // With the flag set the copy array is still made after this failure, but the function
            // returns false all the same, because the last line tests landmarks.
            if (!attemptCopyAfterFailure) return false;
        } else {
            std::memset(f.landmarks, 0, kLandmarkPairs * sizeof(KitPoint));
            // The count is 250 although 251 pairs were allocated, which puts the class pair at
            // index landmarkCount, behind the last point and still inside the array.
            f.landmarkCount = kCopyPairs;
        }
    }
    if (!f.landmarkCopy) {
        f.landmarkCopy = static_cast<KitPoint*>(kitAlloc(a, kCopyPairs * sizeof(KitPoint)));
        if (!f.landmarkCopy) return false;
        std::memset(f.landmarkCopy, 0, kCopyPairs * sizeof(KitPoint));
    }
    return f.landmarks != nullptr;
}

// Works in both directions: analysis saves key points from landmarks into landmarkCopy, and
// engineRecommendSettings brings them back. Ranges include both ends, so {12, 23} copies 12
// points.
void copyKeyPoints(const KitPoint* from, KitPoint* to, bool innerLipOnly) {
    for (const auto& r : kKeyRanges) {
        // 62 is the start of the third range in kKeyRanges. A change to that range's first index
        // has to be made here too, or nothing would be copied in this mode.
        if (innerLipOnly && r[0] != 62) continue;
        for (int32_t p = r[0]; p <= r[1]; ++p) to[p] = from[p];
    }
}

// One plane with data and a non-zero stride is enough. The test does not check that every plane
// the format needs is present.
bool imageUsable(const ImageDescriptor* image) {
    if (!image->format || !image->width || !image->height) return false;
    for (const ImagePlane& p : image->planes)
        if (p.data && p.stride != 0) return true;
    return false;
}

// A grey copy of the image's luminance whose longer side is at most limit.
int32_t greyWorkingCopy(RetouchAllocator* a, const ImageDescriptor* image, uint32_t limit, ImageDescriptor* grey) {
    // The caller owns grey only after kKitOk. On a failed sampling step it is freed here, so
    // callers can return at once without freeing it themselves.
    std::memset(grey, 0, sizeof *grey);
    ImageDescriptor copy{};
    int32_t status = RetouchAllocator::workingCopy(a, image, limit, &copy);
    if (status != kKitOk) return status;
    status = RetouchAllocator::allocGreyImage(a, grey, copy.width, copy.height);
    if (status == kKitOk) status = sampleChannel(&copy, 0, nullptr, grey);
    // The scaled copy is needed just for its size and channel 0, so it goes back to the allocator
    // whether or not the sampling worked.
    RetouchAllocator::freeImage(a, &copy);
    if (status != kKitOk) RetouchAllocator::freeImage(a, grey);
    return status;
}

inline int32_t longer(uint32_t w, uint32_t h) {
    return int32_t(w > h ? w : h);
}

// Fixed-point scaling in which f counts 1024ths: 1024 leaves v as it is, and 256 turns 1000 into
// 250. The product is formed by wrapMul in 32 bits, so f and v must stay small enough for it.
inline int32_t scaleBy(int32_t v, int32_t f) {
    return roundShift10(wrapMul(v, f));
}

// Square eye boxes: side min(d / 2, distances of the eyes to the borders x 2), zero boxes for
// coinciding eyes or eyes that are not usable.
void eyeBoxesOf(const VMR_FACE& f, int32_t W, int32_t H, RetouchFaceEntry* e) {
    // The zero boxes are written before the eye test so that the early return leaves defined
    // values. coreRecommend reads a box width of 0 as "no eyes" and skips the shape score.
    e->eyeBox0 = {0, 0, 0, 0};
    e->eyeBox1 = {0, 0, 0, 0};
    if (!eyesUsable(f, W, H)) return;
    // buildFaceEntry fills a whole entry, so it works on a temporary one. Writing straight into e
    // could replace fields the caller has already set.
    RetouchFaceEntry tmp;
    buildFaceEntry(&f, W, H, &tmp);
    e->eyeBox0 = tmp.eyeBox0;
    e->eyeBox1 = tmp.eyeBox1;
}

// The sums are made in 64 bits because x + width can pass INT32_MAX. A box may touch the right and
// bottom edges: x 90 with width 10 is accepted in an image 100 wide.
bool boxInside(const KitRect& r, int32_t W, int32_t H) {
    return r.x >= 0 && r.y >= 0 && r.width >= 1 && r.height >= 1 && int64_t(r.x) + r.width <= W &&
           int64_t(r.y) + r.height <= H;
}

// ---- landmark pass ---------------------------------------------------------------------------
}  // namespace

// Index i is used both for faces and for the locator's results, so the faces must have been added
// to the locator in array order, as landmarkPass does. t carries locator coordinates back to the
// source image in 1024ths.
int32_t readFittedPoints(LandmarkLocator* locator, VMR_FACE* faces, int32_t count, int32_t width, int32_t height,
                         int32_t t) {
    for (int32_t i = 0; i < count; ++i) {
        VMR_FACE& f = faces[i];
        if (!eyesUsable(f, width, height)) continue;
        const int32_t* pts = nullptr;
        int32_t n = 0;
        const int32_t s = locator->ops->facePoints(locator, i, &pts, &n);
        if (s == kKitOk && n > 0 && pts && f.landmarks) {
            // The cap of 250 protects the pair behind the points. A longer result would run over
            // the class slot and then past the end of the array.
            const int32_t m = n < kCopyPairs ? n : kCopyPairs;
            for (int32_t p = 0; p < m; ++p) f.landmarks[p] = {scaleBy(pts[2 * p], t), scaleBy(pts[2 * p + 1], t)};
        } else if (s == kLocatorFitStatus2 || s == kLocatorFaceLost) {
            // A face whose fit failed keeps its previous points; the faces after it are
            // still read.
            continue;
        } else if (s != kKitOk && s != kKitNothingDone) {
            // Any other status stops the reading. Faces before this one already hold their new
            // points, and the caller decides what to do with the arrays.
            return s;
        }
    }
    return kKitOk;
}

namespace {
// Runs the locator on a reduced grey copy and writes the fitted points into the faces in source
// coordinates. The locator and the grey image live just for this call and are released on each
// path after their creation.
int32_t landmarkPass(RetouchEngine* engine, const ImageDescriptor* image, VMR_FACE* faces, int32_t count) {
    RetouchAllocator* a = engine->allocator;
    const int32_t W = int32_t(image->width), H = int32_t(image->height);
    ImageDescriptor grey{};
    int32_t status = greyWorkingCopy(a, image, kLocatorWorkingSide, &grey);
    if (status != kKitOk) return status;

    LandmarkLocator* locator = nullptr;
    const LocatorConfig config = {12, 0, 0};
    status = getLandmarkLocatorApi()->create(a, &config, &locator);
    if (status == kKitOk) {
        const int32_t workLongest = longer(grey.width, grey.height), sourceLongest = longer(W, H);
        // Each face is added, even one with unusable eyes, because readFittedPoints asks for
        // results by the same index. Skipping one here would shift the points of the faces after
        // it.
        for (int32_t i = 0; i < count && status == kKitOk; ++i) {
            LocatorFaceInput input;
            status = locatorInputFromFace(&faces[i], sourceLongest, workLongest, &input);
            if (status == kKitOk) status = locator->ops->addFace(locator, &input);
        }
        if (status == kKitOk) status = locator->ops->process(locator, &grey);
        // A "nothing done" from the locator does not stop the reading; each face's own status then
        // decides whether its points are taken. If reading fails, its status replaces the one from
        // processing.
        if (status == kKitOk || status == kKitNothingDone) {
            // Factor from working size back to source size. For a source side of 2000 and a
            // working side of 500, t is 4096 and a fitted coordinate of 100 becomes 400.
            const int32_t t = int32_t((int64_t(sourceLongest) * 1024) / workLongest);
            const int32_t read = readFittedPoints(locator, faces, count, W, H, t);
            if (read != kKitOk) status = read;
        }
        locator->ops->release(locator);
    }
    RetouchAllocator::freeImage(a, &grey);
    if (status == kLocatorFailed) return kKitFailed;
    if (status == kLocatorNoSuchFace) return kKitNothingDone;
    // A fit that failed counts as success for the pass, since the faces keep the points they had.
    // Returning it as an error would make engineAnalyseFaces free the arrays of every face.
    if (status == kLocatorFitStatus2 || status == kLocatorFaceLost) return kKitOk;
    return status;
}

// ---- slot pass --------------------------------------------------------------------------------
// The face class of every face, stored as the pair behind its landmarks. 0, 97 or a failure.
int32_t slotPass(RetouchEngine* engine, const ImageDescriptor* image, VMR_FACE* faces, int32_t count) {
    RetouchAllocator* a = engine->allocator;
    if (!imageUsable(image)) return kKitBadArgument;
    ImageDescriptor grey{};
    int32_t status = greyWorkingCopy(a, image, 640, &grey);
    if (status != kKitOk) return status;
    // The size is computed in 64 bits and refused when it does not fit the 32-bit size passed to
    // kitAlloc. A truncated size would give a buffer too small for the loop below.
    const uint64_t bytes = uint64_t(count) * sizeof(FaceSlotEntry);
    auto* entries = bytes <= UINT32_MAX ? static_cast<FaceSlotEntry*>(kitAlloc(a, uint32_t(bytes))) : nullptr;
    if (!entries) {
        RetouchAllocator::freeImage(a, &grey);
        return kKitNoMemory;
    }
    // Opposite direction to the factor in landmarkPass: source to working size. With a source side
    // of 2560 reduced to 640 it is 256, so a face at x 1000 is handed over at x 250.
    const int32_t s2 = int32_t((int64_t(longer(grey.width, grey.height)) * 1024) / longer(image->width, image->height));
    for (int32_t i = 0; i < count; ++i) {
        const VMR_FACE& f = faces[i];
        FaceSlotEntry& e = entries[i];
        std::memset(&e, 0, sizeof e);
        e.size = int32_t(sizeof(FaceSlotEntry));
        e.boxX = scaleBy(f.faceRect.x, s2);
        e.boxY = scaleBy(f.faceRect.y, s2);
        e.boxWidth = scaleBy(f.faceRect.width, s2);
        e.boxHeight = scaleBy(f.faceRect.height, s2);
        e.eye1X = scaleBy(f.leftEye.x, s2);
        e.eye1Y = scaleBy(f.leftEye.y, s2);
        e.eye2X = scaleBy(f.rightEye.x, s2);
        e.eye2Y = scaleBy(f.rightEye.y, s2);
        e.faceId = f.id;
    }
    const FaceSlotUnitApi* api = getFaceSlotUnitApi();
    FaceSlotUnit* unit = nullptr;
    status = api->table->create(api, a, &unit);
    if (status == kKitOk) {
        const FaceSlotConfig config = {12, 100, 1};
        status = unit->ops->configure(unit, &config);
        if (status == kKitOk) status = unit->ops->process(unit, 1, entries, count, &grey);
        if (status == kKitOk) {
            for (int32_t i = 0; i < count; ++i) {
                int32_t cls = 0, score = 0;
                // A face for which the unit has no class is passed over. Its pair stays as it was,
                // and the faces after it are still read.
                if (unit->ops->faceClass(unit, i, &cls, &score) != kKitOk) continue;
                VMR_FACE& f = faces[i];
                // The bound keeps the write inside the 251 pairs. A face without an array gets no
                // class here, and analysisFaceEntry then reports class 0 for it.
                if (f.landmarks && f.landmarkCount >= 0 && f.landmarkCount < kLandmarkPairs)
                    f.landmarks[f.landmarkCount] = {0, cls};
            }
        }
        unit->ops->release(unit);
    }
    kitFree(a, entries);
    RetouchAllocator::freeImage(a, &grey);
    return status;
}

// ---- recommendation helpers -----------------------------------------------------------------
struct ForestInUse {
    // While trees is null, faceShapeSum uses the built-in forest and its fixed tree count, and
    // does not look at count.
    std::atomic<const ForestTree*> trees{nullptr};
    std::atomic<int32_t> count{0};
};
ForestInUse g_forest;

// RetouchParams is filled through byte offsets. memcpy avoids reading or writing an int32_t
// through a pointer of another type, and it puts no alignment demand on the offset.
inline void putWord(uint8_t* b, int32_t offset, int32_t v) {
    std::memcpy(b + offset, &v, 4);
}
inline int32_t getWord(const uint8_t* b, int32_t offset) {
    int32_t v;
    std::memcpy(&v, b + offset, 4);
    return v;
}

void putColour(uint8_t* b, int32_t offset, uint8_t r, uint8_t g, uint8_t bl) {
    b[offset] = r, b[offset + 1] = g, b[offset + 2] = bl;
}

// Level byte offsets of the features, in feature order.
constexpr int32_t kLevelOffset[kRetouchFeatureCount] = {16, 60, 52, 32, 68, 76, 84, 92, 104,
                                                        112, 120, 136, 148, 156, 168, 176, 184};

// A level is one byte, so values above 255 would wrap. The levels set in coreRecommend are at most
// 190, and the measured ones are 50 to 150 for texture and at most 127 for eyes.
inline void setLevel(uint8_t* b, int32_t feature, int32_t level) {
    b[kLevelOffset[feature]] = uint8_t(level);
}
inline int32_t levelOf(const uint8_t* b, int32_t feature) {
    return b[kLevelOffset[feature]];
}

// The shape forest's score of the face, or -1 when it cannot be measured.
int64_t faceShapeSum(RetouchCore* core, const RetouchFaceEntry& e) {
    RetouchAllocator* a = core->allocator;
    const FaceParamRecord* rec = findFaceParamRecord(core, e.faceId);
    // The upright turn uses the eye reference width of the core's record when the face has one.
    // Without a record the width of the face box takes its place.
    const int32_t r = rec ? rec->eyeRefWidth : e.faceRect.width;
    FaceWorkRecord stage;
    std::memset(&stage, 0, sizeof stage);
    stage.entry = e;
    KitPoint* pts = nullptr;
    if (uprightLandmarks(a, r, &stage, &pts) != kKitOk) return -1;
    const int64_t dx = (int64_t(e.eyeBox0.x) + (e.eyeBox0.width >> 1)) - (int64_t(e.eyeBox1.x) + (e.eyeBox1.width >> 1));
    const int64_t dy = (int64_t(e.eyeBox0.y) + (e.eyeBox0.height >> 1)) - (int64_t(e.eyeBox1.y) + (e.eyeBox1.height >> 1));
    // Both squares are summed in 64 bits and then held to the 32-bit range that tableIntegerSqrt
    // takes. Very distant eye boxes therefore give a capped distance, not a wrapped one.
    const uint64_t d2 = uint64_t(dx * dx + dy * dy);
    const int32_t d = int32_t(tableIntegerSqrt(d2 > UINT32_MAX ? UINT32_MAX : uint32_t(d2)));
    int64_t sum = -1;
    if (d > 0) {
        // Makes the distance between the eye boxes equal to 2^20, so that the features do not
        // depend on the size of the face. With d = 100, t is 10485 and an offset of 50 pixels
        // becomes 524250, about half of 2^20.
        const int32_t t = (1 << 20) / d;
        int32_t minX = pts[0].x, minY = pts[0].y;
        for (int32_t i = 1; i < 62; ++i) {
            minX = pts[i].x < minX ? pts[i].x : minX;
            minY = pts[i].y < minY ? pts[i].y : minY;
        }
        int32_t coords[124];
        // Offsets are taken from the smallest x and y of points 0 to 61, so the position of the
        // face drops out. Each point fills two places: x at 2 * i and y at 2 * i + 1.
        for (int32_t i = 0; i < 62; ++i) {
            coords[2 * i] = wrapMul(wrapSub(pts[i].x, minX), t);
            coords[2 * i + 1] = wrapMul(wrapSub(pts[i].y, minY), t);
        }
        int32_t features[kFaceShapeFeatures];
        for (int32_t k = 0; k < kFaceShapeFeatures; ++k) features[k] = coords[faceShapeFeatureIndex[k]];
        const ForestTree* trees = g_forest.trees.load();
        const int32_t n = trees ? g_forest.count.load() : kFaceShapeTrees;
        sum = faceShapeScore(trees ? trees : faceShapeForest(), n, features);
    }
    kitFree(a, pts);
    return sum;
}

// Eye openness level of the face (class 1 or 2 curve, halved); -1 when the step ends without a
// level, -2 when the upright points cannot be made.
int32_t eyeOpennessLevel(RetouchCore* core, const RetouchFaceEntry& e, int32_t W, int32_t H, int32_t cls,
                         int32_t current) {
    RetouchAllocator* a = core->allocator;
    FaceWorkRecord stage;
    std::memset(&stage, 0, sizeof stage);
    stage.entry = e;
    KitPoint* p = nullptr;
    // Returns before p has to be freed. The separate value -2 lets coreRecommend choose the fixed
    // level 30, whereas -1 leaves the level as it was.
    if (uprightLandmarks(a, e.faceRect.width, &stage, &p) != kKitOk) return -2;
    int32_t level = -1;
    bool ok = landmarksInsideImage(e.landmarks, W, H) != 0;
    if (ok) {
        // Plausibility tests on the upright points. Both eye contours must be in order, the points
        // of the first eye must lie left of point 18, and those of the second right of point 12;
        // otherwise the widths and heights below would mean nothing.
        ok = eyeContourOrdered(p, eyeContour0) && eyeContourOrdered(p, eyeContour1) && p[12].x < p[18].x;
        for (int32_t i = 13; ok && i <= 17; ++i) ok = p[i].x < p[18].x;
        for (int32_t i = 19; ok && i <= 23; ++i) ok = p[i].x > p[12].x;
        if (ok) {
            // y grows downwards, so the greatest y is the lowest eye point. Each outer lip point
            // must lie below it, which rejects faces whose points are upside down or collapsed.
            int32_t lowestEye = p[12].y;
            for (int32_t i = 13; i <= 23; ++i) lowestEye = p[i].y > lowestEye ? p[i].y : lowestEye;
            for (int32_t i = 32; ok && i <= 43; ++i) ok = lowestEye < p[i].y;
        }
    }
    if (ok) {
        auto dist = [p](int32_t i, int32_t j) {
            const int64_t dx = int64_t(p[i].x) - p[j].x, dy = int64_t(p[i].y) - p[j].y;
            const uint64_t d2 = uint64_t(dx * dx + dy * dy);
            return int64_t(tableIntegerSqrt(d2 > UINT32_MAX ? UINT32_MAX : uint32_t(d2)));
        };
        const int64_t w0 = dist(15, 12), w1 = dist(18, 21);
        if (w0 > 0 && w1 > 0) {
            // Openness is the sum of two lid distances over the eye width, in 1024ths, averaged
            // over both eyes. With width 100 and two distances of 20 each eye gives 40 * 1024 /
            // 100 = 409, so J is 409.
            int64_t J = (((dist(16, 14) + dist(17, 13)) * 1024) / w0 + ((dist(19, 23) + dist(20, 22)) * 1024) / w1) / 2;
            // J indexes a curve of 1025 values, and the second curve ends at the end of the array.
            // Without the limit, a very round or badly fitted eye would read beyond it.
            J = J < 0 ? 0 : (J > 1024 ? 1024 : J);
            if (cls == 2)
                level = eyeEnlargementCurves[kEyeCurveSecondOffset + J] >> 1;
            else if (cls == 1)
                level = eyeEnlargementCurves[J] >> 1;
            else
                level = current >> 1;
        }
    }
    kitFree(a, p);
    return level;
}

// Builds the forest the kit ships: 20 full binary trees in the node format, every leaf 0.
struct ShippedForest {
    // The trees point into this one vector. It gets its full size before the first pointer is
    // taken, because later growth would move the nodes and leave the pointers dangling.
    std::vector<ForestNode> nodes;
    ForestTree trees[kFaceShapeTrees];
    ShippedForest() {
        int32_t counts[kFaceShapeTrees];
        for (int32_t t = 0; t < kFaceShapeTrees; ++t) counts[t] = t % 5 == 4 ? 273 : 271;  // 5428 nodes
        int32_t total = 0;
        for (int32_t c : counts) total += c;
        nodes.resize(size_t(total));
        int32_t at = 0;
        for (int32_t t = 0; t < kFaceShapeTrees; ++t) {
            const int32_t n = counts[t];
            for (int32_t i = 0; i < n; ++i) {
                ForestNode& node = nodes[size_t(at + i)];
                node.index = i;
                // Children sit at 2 * i + 1 and 2 * i + 2, as in a heap. The counts 271 and 273
                // are odd, so no node has a single child: in a tree of 271, node 134 has children
                // 269 and 270 and node 135 is a leaf.
                const bool inner = 2 * i + 2 < n;
                node.left = inner ? 2 * i + 1 : -1;
                node.right = inner ? 2 * i + 2 : -1;
                node.feature = (i * 7 + t) % kFaceShapeFeatures;
                // Thresholds are multiples of 16384 from 0 to 63 * 16384 = 1032192. They stay
                // below 2^20, the value faceShapeSum gives to one eye distance.
                node.threshold = inner ? ((i * 37 + t * 11) % 64) * 16384 : 0;
                node.value = 0;
            }
            trees[t] = {n, &nodes[size_t(at)]};
            at += n;
        }
    }
};

}  // namespace

// ---- compiled-in data ------------------------------------------------------------------------
const uint8_t eyeEnlargementCurves[kEyeCurveSecondOffset + 1025] = {
#include "eye_curves.inc"
};

// Positions in the coords array of faceShapeSum: an even number is the x of point n / 2, an odd
// one its y. 96 is the x of point 48 and 95 the y of point 47. Values must stay below 124, the
// length of that array.
const int32_t faceShapeFeatureIndex[kFaceShapeFeatures] = {96, 98, 100, 94, 102, 104, 18, 38, 48, 12, 36, 14,
                                                           116, 54, 118, 40, 22, 95, 46, 16, 4, 20, 50, 8};

const ForestTree* faceShapeForest() {
    // Built on the first call; C++ makes that initialisation happen once even with several
    // threads. The forest then lives until the program ends, so callers may keep the pointer.
    static const ShippedForest forest;
    return forest.trees;
}

// Only the pointer is kept, so the trees and their nodes must outlive each recommendation that
// uses them. Passing null returns to the built-in forest, whatever treeCount says.
void useFaceShapeForest(const ForestTree* trees, int32_t treeCount) {
    g_forest.count.store(trees ? treeCount : 0);
    g_forest.trees.store(trees);
}

// Each tree is walked from node 0 to a leaf, and the leaf values are added up. The features must
// be in the order of faceShapeFeatureIndex, since a node names its feature by position in that
// list.
int32_t faceShapeScore(const ForestTree* trees, int32_t treeCount, const int32_t* features) {
    int64_t sum = 0;
    for (int32_t t = 0; t < treeCount; ++t) {
        const ForestTree& tree = trees[t];
        int32_t at = 0;
        // A malformed tree (a child outside it, or a cycle) ends its walk without a value.
        for (int32_t steps = 0; at >= 0 && at < tree.nodeCount && steps <= tree.nodeCount; ++steps) {
            const ForestNode& node = tree.nodes[at];
            // A leaf has -1 for both children. A node with just one child missing is not a leaf:
            // if the walk takes the missing side, at becomes -1 and the tree adds nothing.
            if (node.left == -1 && node.right == -1) {
                sum += node.value;
                break;
            }
            const int32_t f = node.feature;
            if (f < 0 || f >= kFaceShapeFeatures) break;
            // A feature equal to the threshold goes right. With a threshold of 16384, the value
            // 16384 takes the right child and 16383 the left.
            at = features[f] >= node.threshold ? node.right : node.left;
        }
    }
    return int32_t(sum > INT32_MAX ? INT32_MAX : sum);
}

// ---- region routines -------------------------------------------------------------------------
void fillLumaRegion(ImageDescriptor* image, const KitRect* r, uint8_t value) {
    if (!image || !r) return;
    switch (image->format) {
        case 0x10200001u:
        case 0x20200001u:
        case 0x30100001u:
        case 0x30200001u:
        case kGrey8:
            break;
        default:
            return;
    }
    const int64_t W = image->width, H = image->height;
    // A region that sticks out of the image is ignored completely, not cut to fit. Callers that
    // want the visible part filled must clip first, as skinTextureLevel does with the eye boxes.
    if (r->x < 0 || r->y < 0 || r->width <= 0 || r->height <= 0 || r->x + int64_t(r->width) > W ||
        r->y + int64_t(r->height) > H)
        return;
    // Plane 0 alone is written, one byte per pixel; any further planes keep their contents.
    uint8_t* base = image->planes[0].data;
    const int64_t stride = image->planes[0].stride;
    for (int32_t y = 0; y < r->height; ++y) std::memset(base + (r->y + y) * stride + r->x, value, size_t(r->width));
}

void blankImageRegion(ImageDescriptor* image, const KitRect* region) {
    if (image && image->format == kGrey8) fillLumaRegion(image, region, 0);
}

// ---- blocks and settings ---------------------------------------------------------------------
void defaultRecommendedBlock(RetouchParams* block) {
    // Zeroing first leaves all 17 level bytes at 0. A feature that coreRecommend does not set,
    // such as blush or lipstick, therefore stays off even though its colour is filled in below.
    std::memset(block, 0, sizeof *block);
    auto* b = reinterpret_cast<uint8_t*>(block);
    putWord(b, 0, 200);
    putWord(b, 4, 3);
    putWord(b, 8, 3);
    // Pairs of offset and value, one for each feature. The value is the distance to the next
    // pair's offset (12 + 16 = 28, 28 + 20 = 48), and the level byte of the feature lies 4 bytes
    // after the offset, as kLevelOffset has it.
    const int32_t tags[][2] = {{12, 16}, {28, 20}, {48, 8},   {56, 8},   {64, 8},   {72, 8},
                               {80, 8},  {88, 12}, {100, 8},  {108, 8},  {116, 16}, {132, 12},
                               {144, 8}, {152, 12}, {164, 8}, {172, 8},  {180, 8}};
    for (const auto& t : tags) putWord(b, t[0], t[1]);
    putWord(b, 20, 1);  // smoothing type
    putWord(b, 24, 1);  // smoothing mode
    putWord(b, 36, 1);  // toning type
    putWord(b, 40, 1);  // toning mode
    putColour(b, 44, 254, 140, 107);
    putWord(b, 96, 1);  // catchlight mode
    putColour(b, 105, 254, 140, 107);
    // Three colours of three bytes each at 122, 125 and 128. Together they are the 9 bytes that
    // settingsFromParams copies as the eyeshadow colours.
    for (int32_t k = 0; k < 3; ++k) putColour(b, 122 + 3 * k, 254, 107, 140);
    putColour(b, 138, 254, 107, 140);
    putColour(b, 158, 254, 140, 107);
}

void settingsFromParams(const RetouchParams* block, FaceRetouchSettings* s) {
    // The offsets read here must match those written by defaultRecommendedBlock and setLevel.
    // Moving a field in one place without the other would silently give the client a wrong
    // setting.
    std::memset(s, 0, sizeof *s);
    const auto* b = reinterpret_cast<const uint8_t*>(block);
    s->smoothingLevel = b[16];
    s->smoothingType = getWord(b, 20);
    s->smoothingMode = getWord(b, 24);
    s->toningLevel = b[32];
    s->toningType = getWord(b, 36);
    s->toningMode = getWord(b, 40);
    std::memcpy(s->toningColour, b + 44, 3);
    s->teethWhiteningLevel = b[52];
    s->eyeEnhancementLevel = b[60];
    s->eyeEnlargementLevel = b[68];
    s->deflashLevel = b[76];
    s->faceSlimmingLevel = b[84];
    s->catchlightLevel = b[92];
    s->catchlightMode = getWord(b, 96);
    s->blushLevel = b[104];
    std::memcpy(s->blushColour, b + 105, 3);
    s->mascaraLevel = b[112];
    s->mascaraOptions[0] = b[113];
    s->mascaraOptions[1] = b[114];
    s->eyeshadowLevel = b[120];
    s->eyeshadowCount = b[121];
    std::memcpy(s->eyeshadowColours, b + 122, 9);
    s->lipstickLevel = b[136];
    std::memcpy(s->lipstickColour, b + 138, 3);
    s->eyelinerLevel = b[148];
    s->eyelinerOption = b[149];
    s->liplinerLevel = b[156];
    std::memcpy(s->liplinerColour, b + 158, 3);
    s->lipSharpeningLevel = b[168];
    s->lipSharpeningType = b[169];
    s->eyeCirclesLevel = b[176];
    s->blemishLevel = b[184];
}

// ---- skin texture ----------------------------------------------------------------------------
int32_t skinTextureLevel(RetouchCore* core, const ImageDescriptor* image, const RetouchFaceEntry* entry,
                         int32_t* level) {
    if (!core || !image || !entry || !level || !imageHasPlanes(image)) return kKitBadArgument;
    const int32_t W = int32_t(image->width), H = int32_t(image->height);
    const KitRect& r = entry->faceRect;
    if (r.x < 0 || r.y < 0 || r.width < 1 || r.height < 1 || int64_t(r.x) + r.width > W ||
        int64_t(r.y) + r.height > H)
        return kKitBadArgument;
    RetouchAllocator* a = core->allocator;
    // The top four bits of the format set the alignment rules below: families 2 and 3 need even x
    // positions and widths, and family 3 needs even y positions and heights as well.
    const int32_t family = int32_t(image->format >> 28);

    // Cuts a margin of a quarter of the longer side from each edge. A face of 400 x 400 keeps its
    // central 200 x 200. A face of 200 x 400 is left with width 0 and is refused below, as is any
    // box half as wide as it is high or narrower.
    const int32_t j = (r.width > r.height ? r.width : r.height) / 2;
    int32_t x1 = r.x + j / 2, y1 = r.y + j / 2, w1 = r.width - j, h1 = r.height - j;
    if (family == 2 || family == 3) {
        x1 &= ~1;
        w1 += w1 & 1;
    }
    if (family == 3) {
        y1 &= ~1;
        h1 += h1 & 1;
    }
    // Rounding the size up to even may have pushed the region one pixel over the edge, so position
    // and size are held inside the image before the resampling.
    x1 = x1 < 0 ? 0 : (x1 > W - 1 ? W - 1 : x1);
    y1 = y1 < 0 ? 0 : (y1 > H - 1 ? H - 1 : y1);
    w1 = w1 < 0 ? 0 : (w1 > W - x1 ? W - x1 : w1);
    h1 = h1 < 0 ? 0 : (h1 > H - y1 ? H - y1 : h1);
    if (w1 < 1 || h1 < 1) return kKitBadArgument;

    // The longer side of the sample becomes 200 and the other follows in proportion, so the
    // texture is judged at the same scale for each face. A region of 150 x 300 gives a sample of
    // 100 x 200.
    int32_t sw, sh;
    if (w1 < h1) {
        sw = w1 * 200 / h1;
        if ((sw & 1) && (family == 2 || family == 3)) ++sw;
        sh = 200;
    } else {
        sh = h1 * 200 / w1;
        if ((sh & 1) && family == 3) ++sh;
        sw = 200;
    }
    if (sw < 1 || sh < 1) return kKitBadArgument;

    // Zeroed at the start because the freeImage calls below also run when an earlier step failed
    // and the image was not allocated.
    ImageDescriptor sample{}, g{}, b{}, v{};
    int32_t status = RetouchAllocator::allocImage(a, &sample, sw, sh, image->format);
    if (status != kKitOk) return status;
    ImageWindow window{};
    window.image = *image;
    const KitRect region = {x1, y1, w1, h1};
    status = resampleRegion(&window, &region, &sample);
    if (status == kKitOk) status = RetouchAllocator::allocGreyImage(a, &g, uint32_t(sw), uint32_t(sh));
    if (status == kKitOk) status = sampleChannel(&sample, 0, nullptr, &g);
    RetouchAllocator::freeImage(a, &sample);
    // The copies and loops below treat a grey image as N bytes in a row, so they depend on
    // allocGreyImage giving rows without padding.
    const size_t N = size_t(sw) * size_t(sh);
    if (status == kKitOk) status = RetouchAllocator::allocGreyImage(a, &b, uint32_t(sw), uint32_t(sh));
    if (status == kKitOk) {
        std::memcpy(b.planes[0].data, g.planes[0].data, N);
        status = boxMeanFilter(core, &b, nullptr, 21);
    }
    if (status == kKitOk) {
        uint8_t* pb = b.planes[0].data;
        const uint8_t* pg = g.planes[0].data;
        // Absolute difference between each pixel and the mean around it. Smooth skin and slow
        // shading give values near 0, while pores, spots and lines stand out whether they are
        // darker or lighter than their surroundings.
        for (size_t i = 0; i < N; ++i) pb[i] = uint8_t(pb[i] > pg[i] ? pb[i] - pg[i] : pg[i] - pb[i]);
    }
    RetouchAllocator::freeImage(a, &g);
    if (status == kKitOk) status = RetouchAllocator::allocGreyImage(a, &v, uint32_t(sw), uint32_t(sh));
    if (status == kKitOk) std::memcpy(v.planes[0].data, b.planes[0].data, N);
    RetouchAllocator::freeImage(a, &b);
    // The differences are averaged again over a smaller window, so that v holds the amount of
    // texture around each pixel and not single noisy peaks.
    if (status == kKitOk) status = boxMeanFilter(core, &v, nullptr, 7);
    if (status == kKitOk) {
        // The eyes are textured in every face; they would read as rough skin.
        const int64_t kx = int64_t(sw) * 1024 / w1, ky = int64_t(sh) * 1024 / h1;
        // Each eye box is moved to sample coordinates and grown by 11 pixels on each side. With kx
        // = 512, an eye 60 pixels right of x1 and 80 wide becomes 30 and 40, then starts at 19
        // with width 62, before any rounding to even.
        for (const KitRect* eye : {&entry->eyeBox0, &entry->eyeBox1}) {
            int32_t bx = roundShift10(int32_t(kx * (int64_t(eye->x) - x1))) - 11;
            int32_t by = roundShift10(int32_t(ky * (int64_t(eye->y) - y1))) - 11;
            int32_t bw = roundShift10(int32_t(kx * eye->width)) + 22;
            int32_t bh = roundShift10(int32_t(ky * eye->height)) + 22;
            if (family == 2 || family == 3) {
                bx &= ~1;
                bw &= ~1;
            }
            if (family == 3) {
                by &= ~1;
                bh &= ~1;
            }
            // The limits are required and not just tidy: fillLumaRegion ignores a box that leaves
            // the image, and the eye would then count as skin.
            bx = bx < 0 ? 0 : (bx > sw - 1 ? sw - 1 : bx);
            by = by < 0 ? 0 : (by > sh - 1 ? sh - 1 : by);
            bw = bw < 0 ? 0 : (bw > sw - bx ? sw - bx : bw);
            bh = bh < 0 ? 0 : (bh > sh - by ? sh - by : bh);
            const KitRect box = {bx, by, bw, bh};
            blankImageRegion(&v, &box);
        }
        uint8_t* pv = v.planes[0].data;
        int64_t S = 0;
        for (size_t i = 0; i < N; ++i) {
            // Keeps averages from 3 to 17, lowered by 3. An average of 10 adds 7 to the sum, while
            // 2 counts as smooth and 18 as something other than skin texture, and both add 0.
            const int32_t q = int32_t(pv[i]) - 3;
            if (q >= 0 && q <= 14) {
                pv[i] = uint8_t(q);
                S += q;
            } else {
                pv[i] = 0;
            }
        }
        const int64_t n = int64_t(N);
        // Takes 0.73 per pixel off the sum, which is then turned into a level from 50 to 150. With
        // n = 40000 and S = 69200, S drops to 40000, Z is 150 * n, and the level is 50 + 10000 /
        // 150 = 116. Blanked eye pixels still count in n.
        S += (n * -73) / 100;
        if (S < 0) S = 0;
        int64_t Z = S * 150;
        Z -= Z % n;
        if (Z > 255 * n) Z = 255 * n;
        if (Z <= 50 * n)
            *level = 50;
        else if (Z > 200 * n)
            *level = 150;
        else
            *level = int32_t(50 + ((Z - 50 * n) * 100) / (150 * n));
    }
    RetouchAllocator::freeImage(a, &v);
    return status;
}

// ---- core slot 5 -----------------------------------------------------------------------------
int32_t coreRecommend(RetouchCore* core, const ImageDescriptor* image, const RetouchFaceEntry* entries,
                      int32_t count, RetouchParams* blocks) {
    if (!core) return kKitBadArgument;
    core->callHistory |= kCoreCalledRecommend;
    if (!entries || count <= 0 || !blocks || !image) return kKitBadArgument;
    // Each block gets complete defaults before the first face is examined, so a face that later
    // fails still hands back a filled block.
    for (int32_t i = 0; i < count; ++i) defaultRecommendedBlock(&blocks[i]);

    const int32_t W = int32_t(image->width), H = int32_t(image->height);
    // No image is resampled here. The working size just gives a common scale for the size tests:
    // 4000 x 3000 becomes 1024 x 768 with fx = 262 and minFace = 64, so a face of 200 pixels
    // measures 51 and is too small.
    uint32_t workW, workH;
    if (W > H) {
        workW = uint32_t(W < 1024 ? W : 1024);
        workH = uint32_t(uint64_t(H) * workW / uint32_t(W));
    } else {
        workH = uint32_t(H < 1024 ? H : 1024);
        workW = H ? uint32_t(uint64_t(W) * workH / uint32_t(H)) : 0;
    }
    workW &= ~1u;
    workH &= ~1u;
    const int32_t fx = W ? int32_t(uint64_t(workW) * 1024 / uint32_t(W)) : 0;
    const int32_t fy = H ? int32_t(uint64_t(workH) * 1024 / uint32_t(H)) : 0;
    const int32_t longest = int32_t(workW > workH ? workW : workH);
    const int32_t minFace = longest / 16;

    int32_t lastStatus = kKitOk;
    bool anyRecommended = false;
    for (int32_t n = 0; n < count; ++n) {
        const RetouchFaceEntry& E = entries[n];
        auto* P = reinterpret_cast<uint8_t*>(&blocks[n]);

        // Without a record the mask stays 0. Once the core's history has the analyse bit, that
        // switches off all nine features masked at the end of the loop.
        int32_t M = 0;
        if (const FaceParamRecord* rec = findFaceParamRecord(core, E.faceId)) M = rec->featureMask;

        // Usability on the work scale.
        auto scaled = [fx, fy](const KitRect& r) {
            return KitRect{roundShift10(wrapMul(r.x, fx)), roundShift10(wrapMul(r.y, fy)),
                           roundShift10(wrapMul(r.width, fx)), roundShift10(wrapMul(r.height, fy))};
        };
        const KitRect sf = scaled(E.faceRect), s0 = scaled(E.eyeBox0), s1 = scaled(E.eyeBox1);
        const int32_t faceMax = sf.width > sf.height ? sf.width : sf.height;
        const bool tooSmall = faceMax < minFace && (core->options & 2) == 0;
        const bool usable = !tooSmall && checkRegionsInImage(&sf, &s0, &s1, int32_t(workW), int32_t(workH)) == 1;
        const bool eyesBigEnough = s0.width >= 16 && s0.height >= 16 && s1.width >= 16 && s1.height >= 16;
        if (!(eyesBigEnough && usable)) {
            // Bit f of M belongs to the feature whose level is at kLevelOffset[f]. This clears
            // bits 1, 4, 6 to 9, 15 and 16, among them eye enlargement and face slimming, while
            // the next line also drops bits 0 and 3, smoothing and toning.
            M &= ~0x183D2;
            if (!usable) M &= ~0x9;
        }

        // The class travels as the y of the extra pair, the way slotPass stored it. It is 0 when
        // the face had no such pair, and the general levels below then apply.
        const int32_t cls = E.extraPoint.y;
        // Starting levels for every class. The branches below replace some of them, and the
        // measurements of shape, eyes and texture can change slimming, enlargement and smoothing
        // once more.
        setLevel(P, kEyeEnhancement, 100);
        setLevel(P, kDeflash, 0);
        setLevel(P, kEyeCircles, 120);
        setLevel(P, kBlemishRemoval, 96);
        setLevel(P, kSkinSmoothing, 56);
        putWord(P, 20, 1);
        putWord(P, 40, 2);
        if (cls == 2) {
            setLevel(P, kBlemishRemoval, 190);
            setLevel(P, kSkinSmoothing, 90);
            putWord(P, 20, 3);
            setLevel(P, kSkinToning, 36);
            putWord(P, 36, 1);
            setLevel(P, kFaceSlimming, 25);
        } else if (cls == 1) {
            setLevel(P, kEyeEnhancement, 150);
            setLevel(P, kSkinToning, 36);
            putWord(P, 36, 1);
            setLevel(P, kFaceSlimming, 35);
        } else if (cls == 4) {
            setLevel(P, kTeethWhitening, 50);
            setLevel(P, kSkinSmoothing, 56);
            putWord(P, 20, 1);
        }

        if ((cls == 1 || cls == 2) && E.landmarkCount != 0 && E.landmarks && E.eyeBox0.width != 0 &&
            E.eyeBox1.width != 0) {
            // An unmeasurable face scores -1, which fails this test too, so slimming stays at the
            // 25 or 35 its class gave it.
            if (faceShapeSum(core, E) > 58979) setLevel(P, kFaceSlimming, 68);
        }

        // Unlike the earlier test, this one uses source coordinates and has no size limit. A face
        // too small on the working scale can still have its eyes measured; the mask decides later
        // whether the result is kept.
        const bool regionOk = checkRegionsInImage(&E.faceRect, &E.eyeBox0, &E.eyeBox1, W, H) != 0;
        if (regionOk) {
            const int32_t eye = eyeOpennessLevel(core, E, W, H, cls, levelOf(P, kEyeEnlargement));
            if (eye == -2)
                setLevel(P, kEyeEnlargement, 30);
            else if (eye >= 0)
                setLevel(P, kEyeEnlargement, eye);
        }

        int32_t L = 0;
        int32_t status = skinTextureLevel(core, image, &E, &L);
        if (status == kKitOk) {
            // Class 2 takes the full texture level, classes 1 and 4 half of it: 116 gives 116 or
            // 58. Other classes keep the 56 set above, as does a face of class 1 or 4 whose
            // texture could not be measured.
            if (cls == 2)
                setLevel(P, kSkinSmoothing, L);
            else if (cls == 1 || cls == 4)
                setLevel(P, kSkinSmoothing, L >> 1);
        }
        if (status == kKitNothingDone && regionOk) status = kKitOk;

        // Before any analysis on this core there are no masks to go by, so the levels stay as
        // recommended. Afterwards a feature whose bit is missing from M is set to 0, last of all,
        // so that no earlier step can switch it on again.
        if (core->callHistory & kCoreCalledAnalyse) {
            const int32_t masked[] = {kSkinSmoothing, kEyeEnhancement, kTeethWhitening, kSkinToning, kEyeEnlargement,
                                      kDeflash,       kFaceSlimming,   kEyeCircles,     kBlemishRemoval};
            for (int32_t f : masked)
                if ((M & (1 << f)) == 0) setLevel(P, f, 0);
        }
        lastStatus = status;
        anyRecommended = anyRecommended || status == kKitOk;
    }
    // One face that cannot be measured must not discard the settings of the others.
    return anyRecommended ? kKitOk : lastStatus;
}

// ---- engine slot 4 ---------------------------------------------------------------------------
void analysisFaceEntry(const VMR_FACE* face, int32_t width, int32_t height, RetouchFaceEntry* entry) {
    const VMR_FACE& f = *face;
    RetouchFaceEntry& e = *entry;
    // Zeroing covers extraPoint as well, which stays at class 0 when the face has no pair behind
    // its landmarks.
    std::memset(&e, 0, sizeof e);
    e.size = kRetouchFaceEntrySize;
    e.faceId = f.id;
    e.faceRect = f.faceRect;
    e.rollAngle = f.rollAngle;
    // The entry borrows the face's own array. It must not be used after freeArrays, and whatever
    // the core writes through it changes the face itself.
    e.landmarks = f.landmarks;
    e.landmarkCount = f.landmarkCount;
    if (f.landmarks && f.landmarkCount >= 0 && f.landmarkCount < kLandmarkPairs) e.extraPoint = f.landmarks[f.landmarkCount];
    eyeBoxesOf(f, width, height, &e);
}

int32_t engineAnalyseFaces(RetouchEngine* engine, const ImageDescriptor* image, VMR_FACE* faces, int32_t count) {
    if (!engine || !image) return kKitBadArgument;
    if (!faces || count <= 0) return kKitBadArgument;
    if (image->width < 64 || image->height < 64) return kKitBadArgument;
    if (!engine->core) return kKitBadArgument;
    engine->callHistory |= kEngineCalledAnalyseFaces;
    RetouchAllocator* a = engine->allocator;
    RetouchCore* core = engine->core;
    const int32_t W = int32_t(image->width), H = int32_t(image->height);

    // Faces without usable eyes get no new arrays, so later steps that test for both pointers pass
    // over them. If memory runs out, the arrays of all faces are released, including those from
    // earlier calls.
    for (int32_t i = 0; i < count; ++i) {
        if (!eyesUsable(faces[i], W, H)) continue;
        if (!makeArrays(a, faces[i], false)) {
            freeAllArrays(a, faces, count);
            return kKitNoMemory;
        }
    }
    if (!imageUsable(image)) {
        freeAllArrays(a, faces, count);
        return kKitBadArgument;
    }

    int32_t status = landmarkPass(engine, image, faces, count);
    if (status != kKitOk) {
        freeAllArrays(a, faces, count);
        // "Nothing done" ends the use of landmarks but not the analysis. With the arrays gone,
        // slotPass has nowhere to store a class, and the entries for the core carry no points.
        if (status != kKitNothingDone) return status;
    } else {
        // The fitted key points are saved now, before the core or the client can move them.
        // engineRecommendSettings restores from this copy.
        for (int32_t i = 0; i < count; ++i)
            if (faces[i].landmarks && faces[i].landmarkCopy) copyKeyPoints(faces[i].landmarks, faces[i].landmarkCopy, false);
    }

    const int32_t slotStatus = slotPass(engine, image, faces, count);
    // A hard failure ends the call here, with the new points left in the faces and the feature
    // masks untouched.
    if (slotStatus != kKitOk && slotStatus != kKitNothingDone) return slotStatus;
    if (status == kKitNothingDone) status = slotStatus;

    // Faces whose box leaves the image cannot be analysed; the others still are.
    std::vector<uint8_t> left(size_t(count), 0);
    const uint64_t bytes = uint64_t(count) * sizeof(RetouchFaceEntry);
    auto* entries = bytes <= UINT32_MAX ? static_cast<RetouchFaceEntry*>(kitAlloc(a, uint32_t(bytes))) : nullptr;
    if (!entries) {
        status = kKitNoMemory;
    } else {
        int32_t n = 0;
        for (int32_t i = 0; i < count; ++i) {
            const VMR_FACE& f = faces[i];
            // Skipped faces make entries shorter than faces, so the same index no longer means the
            // same face. The faceId in each entry ties the core's results back to the face, which
            // is why faceValue is asked by id.
            if (!boxInside(f.faceRect, W, H)) {
                left[size_t(i)] = 1;
                continue;
            }
            analysisFaceEntry(&f, W, H, &entries[n++]);
        }
        if (n > 0) {
            const int32_t before = status;
            int32_t coreStatus = core->ops->analyse(core, image, entries, uint32_t(n), nullptr);
            if (coreStatus == kKitOk || coreStatus == kKitNothingDone) {
                // If the landmark pass succeeded, the call as a whole did something useful, so a
                // core with nothing to do does not lower the result.
                if (coreStatus == kKitNothingDone && before == kKitOk) coreStatus = kKitOk;
                // The core worked on the faces' own arrays, so the inner lip points as they now
                // stand go into the copy. Otherwise the restore in engineRecommendSettings would
                // bring back the older ones. Eyes and outer lip keep the values saved before.
                for (int32_t i = 0; i < count; ++i)
                    if (faces[i].landmarks && faces[i].landmarkCopy)
                        copyKeyPoints(faces[i].landmarks, faces[i].landmarkCopy, true);
            }
            status = coreStatus;
        }
        kitFree(a, entries);
    }

    // Runs after a failed allocation or core call as well, so each face still has its mask
    // refreshed. Faces left out because of their box get 0, which means no feature.
    for (int32_t i = 0; i < count; ++i) {
        if (left[size_t(i)]) {
            faces[i].featureMask = 0;
            continue;
        }
        core->ops->faceValue(core, faces[i].id, &faces[i].featureMask);
    }
    return status;
}

// ---- engine slot 5 ---------------------------------------------------------------------------
int32_t engineRecommendSettings(RetouchEngine* engine, const ImageDescriptor* image, VMR_FACE* faces,
                                uint32_t count, FaceRetouchSettings* settings) {
    if (!engine || !image || !faces || !settings) return kKitBadArgument;
    if (image->width < 64 || image->height < 64) return kKitBadArgument;
    engine->callHistory |= kEngineCalledRecommend;
    if (count == 0) return kKitOk;
    if (count > 0x7FFFFFFF) return kKitBadArgument;
    RetouchAllocator* a = engine->allocator;
    const int32_t W = int32_t(image->width), H = int32_t(image->height);

    // Undoes any moves the client made to the key points, so that the recommendation rests on the
    // analysed face. Faces lacking either array are left as they are.
    for (uint32_t i = 0; i < count; ++i)
        if (faces[i].landmarks && faces[i].landmarkCopy) copyKeyPoints(faces[i].landmarkCopy, faces[i].landmarks, false);

    const uint64_t eb = uint64_t(count) * sizeof(RetouchFaceEntry), bb = uint64_t(count) * sizeof(RetouchParams);
    auto* entries = eb <= UINT32_MAX ? static_cast<RetouchFaceEntry*>(kitAlloc(a, uint32_t(eb))) : nullptr;
    auto* blocks = bb <= UINT32_MAX ? static_cast<RetouchParams*>(kitAlloc(a, uint32_t(bb))) : nullptr;
    if (!entries || !blocks) {
        kitFree(a, entries);
        kitFree(a, blocks);
        return kKitNoMemory;
    }

    for (uint32_t i = 0; i < count; ++i) {
        VMR_FACE& f = faces[i];
        if (f.landmarkCount == 0) {
            // Never analysed: arrays as analysis makes them, the class as the pair at index 0.
            makeArrays(a, f, false);
            // makeArrays sets the count to 250 for a new array, although no points were fitted.
            // Back at 0, slotPass stores the class at index 0, and coreRecommend skips the shape
            // score instead of measuring zeros.
            f.landmarkCount = 0;
            // The slot pass on this face alone; a failure leaves it without a class.
            if (imageHasPlanes(image)) slotPass(engine, image, &f, 1);
        }
        // The analysis entry, with the eye boxes of the apply hand-over (eyes outside the
        // image give boxes the region test then refuses, as for apply).
        RetouchFaceEntry& e = entries[i];
        analysisFaceEntry(&f, W, H, &e);
        RetouchFaceEntry boxes;
        buildFaceEntry(&f, W, H, &boxes);
        e.eyeBox0 = boxes.eyeBox0;
        e.eyeBox1 = boxes.eyeBox1;
    }

    // The client's settings are written only on success. One measurable face is enough for that,
    // and a face that failed then receives the levels its block held at that point.
    const int32_t status = engine->core->ops->recommend(engine->core, image, entries, int32_t(count), blocks);
    if (status == kKitOk)
        for (uint32_t i = 0; i < count; ++i) settingsFromParams(&blocks[i], &settings[i]);
    kitFree(a, entries);
    kitFree(a, blocks);
    return status;
}

}  // namespace vmrk
