// Eye localisation: for every grouped face, an upright patch of the upper face is searched
// with the eye cascade on rings of positions, the accepted windows vote into a coarse map,
// and the two strongest separated peaks become the eye boxes. A tail then sizes the boxes
// from the eye distance, smooths them over the frames a result survives and takes the
// face's roll from the eye line.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "eye_routines.h"

// Walks the scanner's result list and, for each face that passes the filter, runs the search and
// then the tail. The two halves meet only in the node: searchEyes leaves raw boxes in eye1 and
// eye2, with width 0 for an eye not found, and finishEyes rewrites them and derives roll and
// distance. The search reuses the scanner's own window test by pointing its image, integrals and
// scale members at a small temporary patch, so those members must be put back before the patch is
// freed. Smoothing history lives in the node's owned buffers and counters and carries over between
// frames.
VM_FD_NAMESPACE_BEGIN

namespace {

constexpr int32_t kEyeHitThreshold = 100;
constexpr int32_t kVoteMapCap = 42;
constexpr int32_t kNormalisedFace = 52224;  // 51 pixels in 1/1024
// With the 14-pixel window these factors give window sides of 19, 17, 15 and 14 pixels, largest
// first.
constexpr int32_t kNormalisedFactors[4] = {1390, 1243, 1097, 1024};
constexpr int kEyeRingSlots = 5;
constexpr int kRollSlots = 10;

// Drops ten fraction bits, rounding to the nearest whole number with halves going up: 1536 gives 2
// and -512 gives 0.
int32_t q10(int64_t v) {
    return static_cast<int32_t>((v + 512) >> 10);
}

void setBox(int32_t out[4], const FdRect& r) {
    out[0] = r.x;
    out[1] = r.y;
    out[2] = r.w;
    out[3] = r.h;
}
FdRect boxOf(const int32_t b[4]) {
    return FdRect{b[0], b[1], b[2], b[3]};
}

// Positive overlap in x and in y.
bool overlaps(const FdRect& a, const FdRect& b) {
    return std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x) > 0 &&
           std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y) > 0;
}

// The allocator takes a 32-bit size, so larger requests are refused here instead of being cut down
// to a small block. Callers must handle null, which also answers a request for 0 bytes.
void* allocate(FaceScannerAllocator* a, uint64_t bytes) {
    if (bytes == 0 || bytes > 0xFFFFFFFFu) return nullptr;
    return a->ops->allocate(a, static_cast<uint32_t>(bytes));
}
void release(FaceScannerAllocator* a, void* block) {
    if (block) a->ops->free(a, block);
}

// The patch image and its two integrals, each a record with its own buffer.
struct EyePatch {
    ScanImage* image = nullptr;
    IntegralImage* sum = nullptr;
    IntegralImage* sqsum = nullptr;

    // Stops at the first failure and leaves the pieces obtained so far in place, so the caller has
    // to call free() after false as well. Zeroing each record before asking for its buffer is what
    // lets free() see a null buffer pointer there.
    bool allocate(FaceScannerAllocator* a, uint32_t w, uint32_t h) {
        image = static_cast<ScanImage*>(::VM_FD_NS::allocate(a, sizeof(ScanImage)));
        if (!image) return false;
        std::memset(static_cast<void*>(image), 0, sizeof(ScanImage));
        image->buffer = static_cast<uint8_t*>(::VM_FD_NS::allocate(a, uint64_t(w) * h));
        if (!image->buffer) return false;
        image->data = image->buffer;
        image->width = w;
        image->height = h;
        image->greyOnly = 1;
        for (IntegralImage** ii : {&sum, &sqsum}) {
            *ii = static_cast<IntegralImage*>(::VM_FD_NS::allocate(a, sizeof(IntegralImage)));
            if (!*ii) return false;
            std::memset(static_cast<void*>(*ii), 0, sizeof(IntegralImage));
            (*ii)->buffer = static_cast<uint32_t*>(::VM_FD_NS::allocate(a, 4 * uint64_t(w) * h));
            if (!(*ii)->buffer) return false;
            (*ii)->data = (*ii)->buffer;
            (*ii)->width = w;
            (*ii)->height = h;
        }
        return true;
    }
    // Each buffer goes before the record that holds its pointer. It accepts a half-built patch,
    // and clearing the pointers makes a second call harmless.
    void free(FaceScannerAllocator* a) {
        if (image) release(a, image->buffer);
        release(a, image);
        for (IntegralImage* ii : {sum, sqsum}) {
            if (ii) release(a, ii->buffer);
            release(a, ii);
        }
        image = nullptr;
        sum = sqsum = nullptr;
    }
};

// The scan state the eye search borrows and gives back.
struct SavedScanState {
    ScanImage* grey;
    FdRect integralRect;
    IntegralImage* sum;
    IntegralImage* sqsum;
    uint32_t sqShift;
    int32_t roll, view, modelSize, scale;
    uint32_t areaFactor;
    int32_t varShift1, varShift2, varShiftBase;
    int32_t hitThreshold, colourFlag;
    uint32_t scanOptions;
    int32_t bucket, contrastFactor;
};

}  // namespace

// Square root rounded down, found one binary digit at a time from the highest power of four not
// above v. For 10 it starts at bit 4, leaves 6 with result 4, then takes bit 1 and ends with 3.
// Zero skips the second loop and returns 0.
uint64_t intSqrt64(uint64_t v) {
    uint64_t result = 0;
    uint64_t bit = uint64_t(1) << 62;
    while (bit > v) bit >>= 2;
    while (bit != 0) {
        if (v >= result + bit) {
            v -= result + bit;
            result = (result >> 1) + bit;
        } else {
            result >>= 1;
        }
        bit >>= 2;
    }
    return result;
}

// Measures the line from the first eye's centre to the second's. The outputs start as the given
// roll and distance 0 and change only if the pair is plausible, so distance 0 tells callers that
// there is no usable pair.
void eyePairAngle(const int32_t first[4], const int32_t second[4], const int32_t& faceSize, int32_t roll,
                  int32_t* angle, uint32_t* distance) {
    *angle = roll;
    *distance = 0;
    if (first[2] == 0 || second[2] == 0) return;
    // Unsigned halves of the sides; the centres may lie anywhere in 32 bits.
    const int64_t c1x = int64_t(first[0]) + (uint32_t(first[2]) >> 1);
    const int64_t c1y = int64_t(first[1]) + (uint32_t(first[3]) >> 1);
    const int64_t c2x = int64_t(second[0]) + (uint32_t(second[2]) >> 1);
    const int64_t c2y = int64_t(second[1]) + (uint32_t(second[3]) >> 1);
    const int64_t dx = c1x - c2x, dy = c1y - c2y;
    const uint64_t g = uint64_t(dx * dx) + uint64_t(dy * dy);
    if (g == 0) return;
    const uint64_t d = intSqrt64(g);
    // asin of |t| / sqrt(g) in whole degrees: r = t^2 / g in 16.16 (at most 65536).
    auto A = [g](int64_t t) {
        // The shifted square can pass 64 bits, hence the 128-bit step. The root of a 16.16 ratio
        // has eight fraction bits, and the shift by 8 makes it 16.16 again: 65536 gives 256, then
        // 65536, which is 1.0.
        const uint64_t r = static_cast<uint64_t>((static_cast<unsigned __int128>(uint64_t(t * t)) << 16) / g);
        return asinDegrees(static_cast<int32_t>(intSqrt(static_cast<uint32_t>(r)) << 8));
    };
    // asin only covers 0 to 90 degrees, so the signs of dx and dy choose the quadrant. A first eye
    // to the left at equal height gives 0, and a lower second eye gives a positive angle.
    int32_t a;
    if (dx <= 0 && dy <= 0)
        a = A(dy);
    else if (dy <= 0 && dx >= 0)
        a = A(dx) + 90;
    else if (dx >= 0 && dy >= 0)
        a = A(dy) - 180;
    else
        a = A(dx) - 90;
    // The eyes must be more than a quarter of the face size apart, and their line within 20
    // degrees of the expected roll. A face of 100 gives (102 * 256) >> 10 = 25, so a distance of
    // 25 fails and 26 passes.
    const int64_t minimum = ((int64_t(faceSize) + 2) << 8) >> 10;
    if (std::llabs(int64_t(a) - roll) <= 20 && int64_t(d) > minimum) {
        *angle = a;
        *distance = static_cast<uint32_t>(std::min<uint64_t>(d, 0xFFFFFFFFu));
    }
}

// Chooses the patch size and the four window scales. Faces up to 50 wide, and larger ones with
// enough area outside tone modes 1 and 2, are resampled to about 51 pixels across; the rest keep
// their own resolution.
EyePatchGeometry eyePatchGeometry(int32_t size, int32_t h, int32_t toneMode) {
    EyePatchGeometry g{};
    const uint32_t usize = static_cast<uint32_t>(size);
    g.normalised = !((int64_t(size) * h < 5203 || toneMode == 1 || toneMode == 2) && size > 50);
    if (g.normalised && size > 0) {
        // k scales face to patch and step patch to face, both in 1/1024. A 200 by 200 face gets k
        // = 261 and step = 4015, and so a patch of 51 by 36 in a buffer of 52 by 36.
        g.k = static_cast<int32_t>(uint32_t(kNormalisedFace) / usize);
        g.step = static_cast<int32_t>((usize << 10) / 51u);
    } else {
        g.k = 1024;
        g.step = 1024;
    }
    g.pw = q10(int64_t(size) * g.k);
    g.ph = q10(int64_t(q10(int64_t(h) * 717)) * g.k);
    g.bufferW = (g.pw + 1) & ~1;
    g.bufferH = (g.ph + 1) & ~1;
    if (g.normalised) {
        std::copy(std::begin(kNormalisedFactors), std::end(kNormalisedFactors), g.factors);
    } else {
        // Eye sizes around a third of the face, in the 14-pixel window (74898 = 2^20 / 14).
        const int64_t e = q10(int64_t(size) * 341);
        const int64_t smaller = q10(e * 931);
        g.factors[0] = q10(int64_t(q10(e * 1126)) * 74898);
        g.factors[1] = q10(e * 74898);
        g.factors[2] = q10(smaller * 74898);
        g.factors[3] = q10(int64_t(q10(smaller * 931)) * 74898);
    }
    for (int i = 0; i < 4; ++i) g.windows[i] = q10(int64_t(g.factors[i]) * 14);
    return g;
}

// Visits every result once. A non-zero answer from the progress callback ends the walk with
// kFsStopped after the current face is complete, so earlier faces keep their new boxes and later
// ones are untouched.
int FaceScanner::locateEyes() {
    if ((flags & (kFlagEyeAttributes | kFlagLocateEyes)) == 0) return kFsUnsupported;
    // The engine's build searches in the attribute mode too.
    const bool search = kEngineBuild ? true : ((flags & kFlagLocateEyes) && !(flags & kFlagEyeAttributes));
    const bool tracking = (flags & kFlagTracking) != 0;
    const ProgressCallback report = callback ? callback : noProgress;
    for (FdLink* l = resultList.next; l != &resultList; l = l->next) {
        ResultNode* node = nodeFromLink(l);
        // Result filter: profiles, faces outside the eye-search sizes, stale or unsteady
        // tracks, and tracks whose value says the face is not usable.
        if (node->result.view == 90 || node->result.view == -90) continue;
        const int32_t width = node->detectionBox.w;
        if (eyeMaxFaceSize > 0 && width > eyeMaxFaceSize) continue;
        if (width < eyeMinFaceSize) continue;
        if (node->missCount != 0) {
            // A face missed for one or two frames is still used if its area is close to the stored
            // one. Against a stored 10000, an area of 12000 gives exactly 20 and passes, while
            // 12100 gives 21 and is skipped. The zero test protects the division.
            const int64_t stored = node->storedArea;
            const int64_t area = int64_t(node->detectionBox.w) * node->detectionBox.h;
            if (node->missCount > 2 || stored == 0 || std::llabs(stored - area) * 100 / stored > 20) continue;
        }
        if (node->result.trackValue > 205) continue;

        // Search box: the detection box, or in tracking mode the reported box when it still
        // sits on the detection box.
        FdRect box = node->detectionBox;
        if (tracking) {
            const FdRect& d = node->detectionBox;
            const FdRect& r = node->reportedBox;
            // Each of the four edges may differ by about 15 percent of the side, which is 30
            // pixels for a 200-pixel face. One edge further off keeps the detection box.
            const int32_t tx = (d.w * 154) >> 10, ty = (d.h * 154) >> 10;
            if (std::abs(r.x - d.x) <= tx && std::abs((r.x + r.w) - (d.x + d.w)) <= tx &&
                std::abs(r.y - d.y) <= ty && std::abs((r.y + r.h) - (d.y + d.h)) <= ty)
                box = r;
        }
        if (search) searchEyes(node, box);

        for (int32_t& c : node->trackWords) c = std::max(-2, std::min(2, c));
        // Runs even when no search was made, and then works on the boxes the result already holds.
        finishEyes(node);
        if (report(userData, 1, 1) != 0) return kFsStopped;
    }
    return kFsOk;
}

// Searches one face and leaves its raw eye boxes in the result, in image coordinates. A missing
// grey image or an empty box returns before anything is changed; the later exits leave both boxes
// zeroed.
void FaceScanner::searchEyes(ResultNode* node, const FdRect& box) {
    const bool tracking = (flags & kFlagTracking) != 0;
    // The scales run from large to small, so tracking gives up the smallest window.
    const int32_t scales = tracking ? 3 : 4;
    const int32_t earlyStop = (scanOptions & 0x40) ? (tracking ? 800 : 1600) : (tracking ? 400 : 800);
    const int32_t size = box.w, h = box.h;

    int32_t theta = node->detectionRoll;
    const int32_t drift = std::abs(node->result.roll - node->detectionRoll);
    // The result's own roll replaces the detection roll only when they are 16 to 19 degrees apart.
    if (drift >= 16 && drift <= 19) theta = node->result.roll;
    theta %= 360;
    // The remainder keeps the sign of the dividend, so -30 has to be lifted to 330 to bring theta
    // into 0..359.
    if (theta < 0) theta += 360;
    const int64_t cosT = cosineDegrees(theta), sinT = sineDegrees(theta);

    ScanImage* const grey = greyImage[0];
    if (!grey || !grey->data || size <= 0 || h <= 0) return;
    // The early returns below come before the first change to this state, so only the path to the
    // end of the method restores it. A member newly changed by the search needs an entry here and
    // a matching line there.
    const SavedScanState saved{
        greyImage[0], integralRect[0], sumImage[0],   sqsumImage[0], sqShift,
        curRoll,      curView,         modelSize,     scale,         areaFactor,
        varShift1,    varShift2,       varShiftBase,  hitThreshold,  frameState->colourFlag,
        scanOptions,  bucket,          contrastFactor};
    const int32_t savedRoll = node->result.roll;
    auto freeHits = [this]() {
        // Unlinking comes first because the link lies inside the block being released.
        while (!listEmpty(&eyeHitList)) {
            FdLink* hit = eyeHitList.next;
            listUnlink(hit);
            release(allocator, hit);
        }
    };
    // Hits left in the list would vote for this face too, so the list has to start empty.
    freeHits();
    std::memset(node->result.eye1, 0, sizeof node->result.eye1);
    std::memset(node->result.eye2, 0, sizeof node->result.eye2);

    // Faces too small for eye windows.
    const int32_t minimum = std::max<int32_t>(static_cast<int32_t>(active.minFaceSize), 14);
    if ((size <= 50 || q10(int64_t(size) * 341) < 14) && size < minimum) {
        for (int32_t& a : node->result.attributes) a = -100;
        return;
    }

    const EyePatchGeometry g = eyePatchGeometry(size, h, frameState->toneMode);
    const int32_t pw = g.pw, ph = g.ph;
    EyePatch patch;
    if (pw <= 1 || ph <= 1 || !patch.allocate(allocator, uint32_t(g.bufferW), uint32_t(g.bufferH))) {
        patch.free(allocator);
        return;
    }
    // The patch is about 0.7 of the face height and centred about 0.27 below the top of the box,
    // so it can begin above it. For h = 200 that is 55 - 70, or 15 pixels above. The way back to
    // image coordinates repeats this sum and the rotation about the box centre, so they must
    // change together.
    const int32_t top = box.y + q10(int64_t(h) * 280) - static_cast<int32_t>((int64_t(h) * 717 + 512) >> 11);
    sampleRotatedPatch(static_cast<int32_t>(grey->width), static_cast<int32_t>(grey->height), grey->data,
                       g.bufferW, g.bufferH, patch.image->data, theta, box.x, top, box.x + size / 2,
                       box.y + h / 2, g.step);

    // Point the window tests at the patch.
    greyImage[0] = patch.image;
    integralRect[0] = FdRect{0, 0, g.bufferW, g.bufferH};
    sumImage[0] = patch.sum;
    sqsumImage[0] = patch.sqsum;
    // The patch has already been turned upright, so its windows are tested at roll 0 and view 0.
    curRoll = 0;
    curView = 0;
    buildIntegralImages(g.bufferW, patch.image->data, g.bufferW, patch.sum->data, patch.sqsum->data, sqShift,
                        toneTableFor(frameState->toneMode), integralRect[0]);
    hitThreshold = kEyeHitThreshold;
    // The eye test; the engine library's build selects the eye cascade by a third argument.
    auto eyeTest = [this](int32_t x, int32_t y) {
#if VM_FD_ENGINE_BUILD
        return verifyWindow(x, y, 0);
#else
        return verifyWindow(x, y);
#endif
    };

    // Nose exclusion disc.
    const int64_t rn = q10(int64_t(pw) * 189);
    const int64_t discX = pw >> 1, discY = q10(int64_t(pw) * 614);
    const bool still = !tracking;
    for (int32_t fi = 0; fi < scales; ++fi) {
        const int32_t f = g.factors[fi];
        const int32_t Y = g.windows[fi];
        if (Y < 14) continue;
        // The grid step is about an eighth of the window, or a sixteenth for still images with
        // option bit 0x40. A 19-pixel window steps by 2, or by 1 with the bit set.
        int32_t s = std::max<int32_t>(1, q10(int64_t(Y) * 123));
        if (still && (scanOptions & 0x40)) s = std::max<int32_t>(1, q10(int64_t(Y) * 61));
        const int32_t d = std::max(1, s >> 1);
        scale = f;
        modelSize = 14;
        // The inverse square of the scale in 1/1024, at least 1: factor 1024 gives 1024 and factor
        // 1390 gives 555.
        areaFactor = static_cast<uint32_t>(std::max<int64_t>(1, (int64_t(1) << 30) / (int64_t(f) * f)));
        setVarianceShifts(Y);

        // Each pass grows square rings from the centre of one half of the patch, split across its
        // longer side, so that both eyes get a search of their own with its own stop budget.
        for (int pass = 0; pass < 2; ++pass) {
            int32_t minX, maxX, minY, maxY, xc, yc;
            if (ph - 1 < pw - 1) {
                minX = pass == 0 ? 1 : pw / 2;
                maxX = pass == 0 ? pw / 2 : pw - 1;
                minY = 1;
                maxY = ph - 1;
                xc = (minX + maxX) >> 1;
                yc = ph / 2;
            } else {
                minY = pass == 0 ? 1 : ph / 2;
                maxY = pass == 0 ? ph / 2 : ph - 1;
                minX = 1;
                maxX = pw - 1;
                xc = pw / 2;
                yc = (minY + maxY) / 2;
            }
            int64_t accumulated = 0;
            bool stop = false;
            for (int32_t r = 0; r <= 98 && !stop; ++r) {
                const int32_t left = xc - r * s, right = xc + r * s, upper = yc - r * s, lower = yc + r * s;
                // A ring ends the pass only when it is outside on all four sides, since until then
                // some of its positions can still lie inside.
                if (left < minX && upper < minY && right > maxX && lower > maxY) break;
                for (int32_t y = upper; y <= lower && !stop; y += s) {
                    const bool edgeRow = y == upper || y == lower;
                    // The top and bottom rows of a ring visit every grid point, the rows between
                    // only the two ends. Ring 2 thus has 5 + 5 + 3 * 2 = 16 positions. At ring 0
                    // both ends coincide and right - left would be a step of 0, so s is used.
                    for (int32_t x = left; x <= right && !stop; x += (edgeRow || r == 0) ? s : right - left) {
                        if (x < 1 || y < 1 || x > pw - 1 || y > ph - 1) continue;
                        // The upper bounds apply to the window's middle. The lower ones are not
                        // tested here, so the second pass can reach back into the first half and
                        // add hits there as well.
                        if (x + Y / 2 > maxX || y + Y / 2 > maxY) continue;
                        const int64_t ex = x + Y / 2 - discX, ey = y + Y / 2 - discY;
                        if (rn * rn > ex * ex + ey * ey) continue;
                        const int s0 = eyeTest(x, y);
                        if (s0 <= 0) continue;
                        accumulated += s0;
                        int64_t sum = s0;
                        int32_t bestX = x, bestY = y, bestScore = s0;
                        // A positive window is probed again half a step away on its four
                        // diagonals. The scores are added up, and the best-scoring position
                        // becomes the hit. Scores of 60 and 45 make 105 and pass the threshold
                        // together, though neither would alone.
                        const int32_t offsets[4][2] = {{-d, -d}, {d, -d}, {-d, d}, {d, d}};
                        for (const auto& o : offsets) {
                            const int sn = eyeTest(x + o[0], y + o[1]);
                            if (sn <= 0) continue;
                            sum += sn;
                            accumulated += sn;
                            if (sn > bestScore) {
                                bestScore = sn;
                                bestX = x + o[0];
                                bestY = y + o[1];
                            }
                        }
                        if (sum >= kEyeHitThreshold) {
                            auto* hit = static_cast<EyeHit*>(allocate(allocator, sizeof(EyeHit)));
                            // If memory runs out this hit is dropped and the search goes on with
                            // the others.
                            if (hit) {
                                const int32_t total = static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
                                *hit = EyeHit{{nullptr, nullptr}, bestX, bestY, Y, Y, total, total};
                                listAppend(&eyeHitList, &hit->link);
                            }
                        }
                        // Only refined nodes can stop early. The total counts every positive score
                        // of this pass, including those of groups too weak to be stored.
                        if (node->refined && accumulated > earlyStop) stop = true;
                    }
                }
            }
        }
    }

    // Vote map: every hit votes with its score into a small square; the two strongest blocks
    // that lie far enough apart are the eyes.
    const int32_t m = std::max(pw, ph), cap = std::min(m, kVoteMapCap);
    // Larger patches are shrunk to 42 cells on the longer side: 51 by 36 gets ratio 843 and a map
    // of 42 by 30. Smaller ones keep their size.
    const int32_t ratio = (cap << 10) / m;
    const int32_t mw = q10(int64_t(pw) * ratio), mh = q10(int64_t(ph) * ratio);
    int32_t* map =
        static_cast<int32_t*>(allocate(allocator, 4 * uint64_t(std::max(mw, 1)) * std::max(mh, 1)));
    int32_t* integral =
        static_cast<int32_t*>(allocate(allocator, 4 * uint64_t(std::max(mw, 1)) * std::max(mh, 1)));
    FdRect eyes[2] = {};
    if (map && integral && mw > 0 && mh > 0) {
        // The side of the block that is searched for, about an eighth of the map and at least 3
        // cells; 42 cells give 5.
        const int32_t kb = std::max(3, (std::max(mw, mh) + 4) >> 3);
        std::fill_n(map, size_t(mw) * mh, 0);
        for (FdLink* hl = eyeHitList.next; hl != &eyeHitList; hl = hl->next) {
            // The cast relies on the link being the first member of EyeHit.
            const EyeHit* hit = reinterpret_cast<const EyeHit*>(hl);
            const int32_t q = std::min(hit->w, kb);
            // Centres the voting square in the scaled window. A 19-pixel hit at ratio 843 covers
            // 16 cells, so a square of 5 starts (16 - 5) >> 1 = 5 cells in. The clamps below keep
            // it inside the map.
            const int32_t o = (q10(int64_t(hit->w) * ratio) - q) >> 1;
            const int32_t c0 = std::max(0, std::min(mw - 1, q10(int64_t(hit->x) * ratio) + o));
            const int32_t r0 = std::max(0, std::min(mh - 1, q10(int64_t(hit->y) * ratio) + o));
            const int32_t side = std::min(std::min(q, mw - c0), mh - r0);
            for (int32_t r = r0; r < r0 + side; ++r)
                for (int32_t c = c0; c < c0 + side; ++c) map[size_t(r) * mw + c] += hit->score;
        }
        for (int32_t r = 0; r < mh; ++r) {
            int64_t row = 0;
            for (int32_t c = 0; c < mw; ++c) {
                row += map[size_t(r) * mw + c];
                const int64_t above = r > 0 ? integral[size_t(r - 1) * mw + c] : 0;
                // Sums are held at the 32-bit maximum instead of wrapping.
                integral[size_t(r) * mw + c] =
                    static_cast<int32_t>(std::min<int64_t>(row + above, INT32_MAX));
            }
        }
        auto I = [&](int32_t c, int32_t r) -> int64_t { return integral[size_t(r) * mw + c]; };
        const int64_t minDistance = q10(int64_t(cap) * 410);
        // A peak that is never found stays far outside the patch, where no hit contains it, and
        // its eye box stays empty.
        int32_t peak[2][2] = {{-cap, -cap}, {-cap, -cap}};
        for (int p = 0; p < 2; ++p) {
            int64_t best = 0;
            for (int32_t r = 0; r <= mh - kb - 1; ++r)
                for (int32_t c = 0; c <= mw - kb - 1; ++c) {
                    // Each integral cell includes itself, so this block covers columns c + 1 to c
                    // + kb and the rows likewise. With kb = 5 its middle is c + 3, which is what u
                    // and v hold. The loop limits keep c + kb and r + kb inside the map.
                    const int64_t sum = I(c + kb, r + kb) - I(c, r + kb) - I(c + kb, r) + I(c, r);
                    const int32_t u = c + (kb + 1) / 2, v = r + (kb + 1) / 2;
                    if (p == 1) {
                        const int64_t du = u - peak[0][0], dv = v - peak[0][1];
                        // The second peak must lie further than about 0.4 of the map's longer side
                        // from the first, 17 cells for 42; otherwise the neighbours of the first
                        // peak would win again.
                        if (du * du + dv * dv <= minDistance * minDistance) continue;
                    }
                    if (sum > best) {
                        best = sum;
                        peak[p][0] = u;
                        peak[p][1] = v;
                    }
                }
        }
        const int32_t inv = (m << 10) / cap;
        for (int p = 0; p < 2; ++p) {
            const int64_t px = (int64_t(peak[p][0]) * inv + 512) >> 10,
                          py = (int64_t(peak[p][1]) * inv + 512) >> 10;
            int64_t count = 0, sumX = 0, sumY = 0;
            int32_t side = 0, bestScore = INT32_MIN;
            for (FdLink* hl = eyeHitList.next; hl != &eyeHitList; hl = hl->next) {
                const EyeHit* hit = reinterpret_cast<const EyeHit*>(hl);
                if (hit->x <= px && px <= hit->x + hit->w && hit->y <= py && py <= hit->y + hit->h) {
                    ++count;
                    // Doubled centres keep the half pixel of odd sides. One hit at x = 10 with
                    // width 19 adds 39, and (39 - 19) / 2 returns 10. The position is the mean of
                    // all hits around the peak, the size that of the highest-scoring one.
                    sumX += 2 * int64_t(hit->x) + hit->w;
                    sumY += 2 * int64_t(hit->y) + hit->h;
                    if (hit->score > bestScore) {
                        bestScore = hit->score;
                        side = hit->w;
                    }
                }
            }
            if (count > 0) {
                // Peak 1 is the second eye box, peak 2 the first.
                FdRect& e = eyes[p == 0 ? 1 : 0];
                e.w = e.h = side;
                e.x = static_cast<int32_t>(std::max<int64_t>(0, (sumX / count - side) / 2));
                e.y = static_cast<int32_t>(std::max<int64_t>(0, (sumY / count - side) / 2));
            }
        }

        // The first eye box is the one on the patch's left; a single eye goes to the side of
        // the patch centre it lies on.
        const int32_t c1 = eyes[0].x + eyes[0].w / 2, c2 = eyes[1].x + eyes[1].w / 2, pc = pw >> 1;
        const bool have1 = eyes[0].w != 0, have2 = eyes[1].w != 0;
        if ((!have1 && have2 && c2 < pc) || (have1 && !have2 && pc < c1) || (have1 && have2 && c2 < c1))
            std::swap(eyes[0], eyes[1]);

        // Back to image coordinates through the patch's rotation.
        const int32_t frameW = static_cast<int32_t>(grey->width), frameH = static_cast<int32_t>(grey->height);
        for (int i = 0; i < 2; ++i) {
            int64_t ex = eyes[i].x, ey = eyes[i].y, ew = eyes[i].w, eh = eyes[i].h;
            if (g.normalised) {
                // Undoes the resampling: with k = 261 a 19-pixel window becomes 74 image pixels.
                ex = (ex << 10) / g.k;
                ey = (ey << 10) / g.k;
                ew = static_cast<int64_t>((uint64_t(ew) << 10) / uint64_t(g.k));
                eh = static_cast<int64_t>((uint64_t(eh) << 10) / uint64_t(g.k));
            }
            const int64_t dx = ex + ew / 2 - size / 2;
            const int64_t dy = ey + q10(int64_t(h) * 280) - ((int64_t(h) * 717 + 512) >> 11) + eh / 2 - h / 2;
            // Turns the eye's centre about the face centre by theta in 16.16 with rounding, then
            // steps back half a side to the corner. The box itself stays upright.
            const int64_t nx = ((cosT * dx - sinT * dy + 32768) >> 16) + size / 2 + box.x - ew / 2;
            const int64_t ny = ((sinT * dx + cosT * dy + 32768) >> 16) + h / 2 + box.y - eh / 2;
            FdRect out{static_cast<int32_t>(nx), static_cast<int32_t>(ny), static_cast<int32_t>(ew),
                       static_cast<int32_t>(eh)};
            // A box that leaves the frame is dropped whole, not clipped, so width 0 again means no
            // eye.
            if (nx < 0 || ny < 0 || nx + ew > frameW || ny + eh > frameH || ew == 0 || eh == 0)
                out = FdRect{0, 0, 0, 0};
            eyes[i] = out;
        }
    }
    release(allocator, map);
    release(allocator, integral);
    setBox(node->result.eye1, eyes[0]);
    setBox(node->result.eye2, eyes[1]);

    // Give the scan state back.
    greyImage[0] = saved.grey;
    integralRect[0] = saved.integralRect;
    sumImage[0] = saved.sum;
    sqsumImage[0] = saved.sqsum;
    sqShift = saved.sqShift;
    curRoll = saved.roll;
    curView = saved.view;
    modelSize = saved.modelSize;
    scale = saved.scale;
    areaFactor = saved.areaFactor;
    varShift1 = saved.varShift1;
    varShift2 = saved.varShift2;
    varShiftBase = saved.varShiftBase;
    hitThreshold = saved.hitThreshold;
    frameState->colourFlag = saved.colourFlag;
    scanOptions = saved.scanOptions;
    bucket = saved.bucket;
    contrastFactor = saved.contrastFactor;
    node->result.roll = savedRoll;
    freeHits();
    // Comes after the state is given back, since until then the scanner's image and integral
    // pointers refer to this patch.
    patch.free(allocator);
}

// The order matters: the raw pair gives the distance that sizes the boxes, the sized boxes are
// smoothed, and the final boxes give the angle and distance that are kept.
void FaceScanner::finishEyes(ResultNode* node) {
    FaceScannerResult& r = node->result;
    const int32_t faceWidth = node->detectionBox.w;
    int32_t angle = 0;
    uint32_t distance = 0;
    eyePairAngle(r.eye1, r.eye2, faceWidth, node->detectionRoll, &angle, &distance);
    r.roll = angle;
    node->eyeDistance = distance;

    // Eye boxes sized from the eye distance (about 0.23 of the face without a pair).
    const int64_t side = distance != 0 ? int64_t(distance) * 512 : int64_t(faceWidth) * 232;
    const int64_t greyW = greyImage[0] ? greyImage[0]->width : 0,
                  greyH = greyImage[0] ? greyImage[0]->height : 0;
    FdRect sized[2] = {boxOf(r.eye1), boxOf(r.eye2)};
    for (FdRect& e : sized) {
        if (e.w == 0) continue;
        // Keeps the centre while changing the size: x = 100 and w = 40 with a new side of 30 gives
        // 105. The result is not allowed below 0.
        const int64_t x =
            std::max<int64_t>(0, (int64_t(e.x) * 1024 + int64_t(e.w) * 512 + 512 - side / 2) >> 10);
        const int64_t y =
            std::max<int64_t>(0, (int64_t(e.y) * 1024 + int64_t(e.h) * 512 + 512 - side / 2) >> 10);
        const int64_t s = (side + 512) >> 10;
        // The room left to the image edge counts as unsigned: none left means no limit.
        const int64_t roomW = greyW - x - 1, roomH = greyH - y - 1;
        e.x = static_cast<int32_t>(x);
        e.y = static_cast<int32_t>(y);
        e.w = static_cast<int32_t>(roomW < 0 ? s : std::min(s, roomW));
        e.h = static_cast<int32_t>(roomH < 0 ? s : std::min(s, roomH));
    }

    // Smoothing over the frames the result survives (a single entry in still images).
    FdRect smoothed[2] = {sized[0], sized[1]};
    if (sized[0].w != 0 && sized[0].h != 0) {
        for (int i = 0; i < 2; ++i) {
            auto* ring = static_cast<FdRect*>(node->owned[2 + i]);
            if (!ring) continue;
            // Counts the boxes taken since the last restart, not the slots. At 7 the latest box is
            // in slot 1 and the next goes to slot 2.
            int32_t& c = node->eyeCounters[i];
            FdRect& b = smoothed[i];
            if (c <= 0) {
                ring[0] = b;
                c = 1;
            } else {
                if (overlaps(b, ring[(c - 1) % kEyeRingSlots])) {
                    ring[c % kEyeRingSlots] = b;
                } else {
                    // A box that does not meet the previous one starts the history again, so a
                    // jump is not averaged with old positions. An empty box overlaps nothing and
                    // restarts it as well.
                    c = 0;
                    ring[0] = b;
                }
                c += 1;
            }
            if (c > 1) {
                const int64_t n = std::min(c, kEyeRingSlots);
                int64_t sum[4] = {};
                for (int k = 0; k < n; ++k) {
                    sum[0] += ring[k].x;
                    sum[1] += ring[k].y;
                    sum[2] += ring[k].w;
                    sum[3] += ring[k].h;
                }
                int32_t mean[4];
                for (int k = 0; k < 4; ++k) mean[k] = static_cast<int32_t>((sum[k] * (1024 / n) + 512) >> 10);
                const FdRect mr = boxOf(mean);
                // A box covering less than about 0.6 of the mean's area is off the average, so the
                // result leans a quarter of the way towards it: mean 100 and new 120 give 105.
                // Otherwise the mean replaces the box.
                if (overlapArea(b, mr) < ((int64_t(mr.w) * mr.h * 614 + 512) >> 10)) {
                    b = FdRect{(3 * mr.x + b.x) >> 2, (3 * mr.y + b.y) >> 2, (3 * mr.w + b.w) >> 2,
                               (3 * mr.h + b.h) >> 2};
                } else {
                    b = mr;
                }
            }
        }
    } else {
        node->eyeCounters[0] = node->eyeCounters[1] = 0;
    }

    // Two eyes that run into each other, or an eye that leaves the face, keep their
    // unsmoothed boxes.
    if (overlaps(smoothed[0], smoothed[1])) {
        smoothed[0] = sized[0];
        smoothed[1] = sized[1];
    } else {
        for (int i = 0; i < 2; ++i)
            if (overlapArea(smoothed[i], node->reportedBox) < int64_t(smoothed[i].w) * smoothed[i].h)
                smoothed[i] = sized[i];
    }
    setBox(r.eye1, smoothed[0]);
    setBox(r.eye2, smoothed[1]);
    for (int i = 0; i < 2; ++i) {
        const int32_t* e = i == 0 ? r.eye1 : r.eye2;
        // Box centres in 1/1024 pixel: x = 105 and w = 30 give 240 * 512 = 122880, which is 120.
        r.eyeCentres[2 * i] = static_cast<int32_t>((2 * int64_t(e[0]) + e[2]) * 512);
        r.eyeCentres[2 * i + 1] = static_cast<int32_t>((2 * int64_t(e[1]) + e[3]) * 512);
    }
    // Measured again because sizing and smoothing may have moved the centres.
    eyePairAngle(r.eye1, r.eye2, faceWidth, node->detectionRoll, &angle, &distance);
    r.roll = angle;
    node->eyeDistance = distance;

    // Roll history: the mean eye-line roll over the last frames of a track.
    if (flags & 0x4e00) {
        auto* rolls = static_cast<int32_t*>(node->owned[1]);
        int32_t& counter = node->eyeWords[0];
        if (rolls) {
            int slot;
            if (r.eye1[2] == 0 || r.eye2[2] == 0) {
                // Without both eyes the roll is just the detection roll, so the history restarts
                // with it as its only entry.
                counter = 0;
                slot = 0;
            } else {
                slot = std::max(counter, 0) % kRollSlots;
            }
            rolls[slot] = r.roll;
            counter = std::max(counter, 0) + 1;
            if (counter > 3) {
                // Averaging starts with the fourth entry. Slots fill from 0, so the first n are
                // valid both before and after the ring wraps at ten.
                const int64_t n = std::min(counter, kRollSlots);
                int64_t sum = 0;
                for (int k = 0; k < n; ++k) sum += rolls[k];
                r.roll = static_cast<int32_t>(((sum * 1024) / n + 512) >> 10);
            }
        }
    }
}

// The edges are added in 64 bits so that they cannot overflow. Both extents must be positive,
// since for boxes apart in x and y two negative ones would multiply to a false area; boxes that
// only touch give 0.
int64_t overlapArea(const FdRect& a, const FdRect& b) {
    const int64_t w = std::min(int64_t(a.x) + a.w, int64_t(b.x) + b.w) - std::max<int64_t>(a.x, b.x);
    const int64_t h = std::min(int64_t(a.y) + a.h, int64_t(b.y) + b.h) - std::max<int64_t>(a.y, b.y);
    return (w > 0 && h > 0) ? w * h : 0;
}

VM_FD_NAMESPACE_END
