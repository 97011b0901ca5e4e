// Rectangle-feature refinement of eye, brow and mouth landmarks: small boosted classifiers of
// rectangle features scored over a window of anchors on an integral image; the landmark moves
// to the score-weighted centroid around the best anchor.
#include <cstring>

#include "locator/level_fits.h"

namespace vmrk {

// Landmarks move to where trained rectangle features respond best. The entry point sums the square
// image into an integral table, then refines the eye and brow list, the mouth list or both in
// place. Around a landmark, a window of anchors is scored, and the score-weighted centroid near
// the best anchor gives the displacement. Coordinates are in 1/1024 pixel. A position in a
// landmark list also selects that landmark's extents, bias and classifier block, so reordering a
// list means reordering its tables.
const int32_t kEyeBrowList[kEyeBrowListSize] = {12, 15, 18, 21, 0, 3, 6, 9, 13, 14, 16, 17, 19, 20, 22, 23};
const int32_t kMouthList[kMouthListSize] = {32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43};

namespace {

// Sum of the rectangle with exclusive top-left (x0, y0) and inclusive bottom-right (x1, y1).
inline int32_t rectSum(const int32_t* S, int32_t d, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    // The row offsets are formed in 64 bits. With x0 = 2 and x1 = 5 the sum covers columns 3, 4
    // and 5.
    const int64_t r0 = int64_t(y0) * d, r1 = int64_t(y1) * d;
    return wrapAdd(wrapSub(wrapSub(S[r1 + x1], S[r0 + x1]), S[r1 + x0]), S[r0 + x0]);
}

// Decides whether one weak classifier votes at anchor (ax, ay). The feature response F is judged
// relative to the rectangle's total T, so a brighter copy of the same pattern gives the same
// answer apart from rounding.
bool fires(const int32_t* S, int32_t d, int32_t ax, int32_t ay, const WeakClassifier& wc) {
    const int32_t x0 = ax + wc.ox, y0 = ay + wc.oy;
    const int32_t x1 = x0 + wc.w, y1 = y0 + wc.h;
    // The last row and column are left out (the rectangle must end before them).
    if (x1 + 1 >= d || y1 + 1 >= d) return false;
    const int32_t T = rectSum(S, d, x0, y0, x1, y1);
    // On an all-black rectangle both sides of the final comparison would be 0 and the classifier
    // would fire, so it is turned down here.
    if (T == 0) return false;
    // Halves round up: w = 5 gives hw = 3, which leaves two columns on either side of the middle
    // one.
    const int32_t hw = (wc.w + 1) >> 1, hh = (wc.h + 1) >> 1;
    int32_t F;
    switch (wc.type) {
        case 1:  // right half minus left half; an odd middle column is in neither
            F = wrapSub(rectSum(S, d, x0 + hw, y0, x1, y1), rectSum(S, d, x0, y0, x1 - hw, y1));
            break;
        case 2:  // bottom half minus top half
            F = wrapSub(rectSum(S, d, x0, y0 + hh, x1, y1), rectSum(S, d, x0, y0, x1, y1 - hh));
            break;
        // Diagonal pair against diagonal pair. Even sizes split into four equal quadrants; with
        // odd sizes br takes the middle row and column and shares part of them with tr and bl. The
        // thresholds are compared with this exact sum, so the rounding has to stay.
        case 3: {
            const int32_t tr = rectSum(S, d, x0 + hw, y0, x1, y0 + hh);
            const int32_t bl = rectSum(S, d, x0, y0 + hh, x0 + hw, y1);
            const int32_t tl = rectSum(S, d, x0, y0, x1 - hw, y1 - hh);
            const int32_t br = rectSum(S, d, x1 - hw, y1 - hh, x1, y1);
            F = wrapSub(wrapSub(wrapAdd(tr, bl), tl), br);
            break;
        }
        // Outer parts minus the middle third, since T - 2 * mid equals (T - mid) - mid. For w = 9
        // the middle is columns x0 + 4 to x0 + 6.
        case 4: {
            const int32_t mid = rectSum(S, d, x0 + wc.w / 3, y0, x0 + (2 * wc.w) / 3, y1);
            F = wrapSub(T, wrapMul(2, mid));
            break;
        }
        default:
            return false;
    }
    // Thresholds are in 1/32768 of T, and multiplying out avoids a division. With T = 1000 and F =
    // 250, threshold 8191 fires (8192000 >= 8192000) while 8192 does not.
    const int32_t lhs = wrapMul(F, 32768);
    const int32_t rhs = wc.threshold >= 0 ? wrapMul(wrapAdd(wc.threshold, 1), T) : wrapMul(wc.threshold, T);
    return lhs >= rhs;
}

// Not a clamp: with cap 6, an extent of 8 stays 8 while 12 becomes 6.
inline int32_t capExtent(int32_t e, int32_t cap) {
    // Values of 10 or more, and negative ones, take the cap.
    return uint32_t(e) > 9u ? cap : e;
}

}  // namespace

// Fills S as d x d packed values without a zero border; S at (x, y) includes its own row and
// column.
void buildIntegralImage(const uint8_t* image, int32_t d, int32_t stride, int32_t* S) {
    for (int32_t y = 0; y < d; ++y) {
        const uint8_t* row = image + int64_t(y) * stride;
        int32_t* out = S + int64_t(y) * d;
        const int32_t* above = y > 0 ? out - d : nullptr;
        int32_t run = 0;
        for (int32_t x = 0; x < d; ++x) {
            run += row[x];
            out[x] = above ? above[x] + run : run;
        }
    }
}

void scoreHaarClassifier(const int32_t* S, int32_t ax, int32_t ay, const uint8_t* classifier, int32_t bias,
                         int32_t* outScore, int32_t d) {
    int32_t score = bias;
    for (int32_t k = 0; k < kWeakPerClassifier; ++k) {
        WeakClassifier wc;
        // The table arrives as plain bytes, so a record is copied out instead of being read
        // through a cast pointer.
        std::memcpy(&wc, classifier + k * int32_t(sizeof(WeakClassifier)), sizeof wc);
        if (fires(S, d, ax, ay, wc)) score = wrapAdd(score, wc.vote);
    }
    *outScore = score;
}

// Works in two passes: the first finds the lowest and best scores of the window, the second
// rescores the neighbours of the best anchor as centroid weights. e[2] and e[3] give the window
// size; e[0] and e[1] must be the values x0 and y0 were derived from.
void refinePointByClassifier(const int32_t* S, int32_t* point, int32_t x0, int32_t y0, const uint8_t* classifier,
                             int32_t bias, const int32_t* e, int32_t d) {
    const int32_t cols = e[2], rows = e[3];
    int32_t lowest = INT32_MAX, best = -1000000, bestCol = -1, bestRow = -1;
    for (int32_t j = 0; j < rows; ++j) {
        const int32_t y = y0 + j;
        if (y < 0 || y >= d) continue;
        for (int32_t i = 0; i < cols; ++i) {
            const int32_t x = x0 + i;
            if (x < 0 || x >= d) continue;
            int32_t score;
            scoreHaarClassifier(S, x, y, classifier, bias, &score, d);
            if (score < lowest) lowest = score;
            if (score >= best) {  // the last of equal maxima wins
                best = score;
                bestCol = i;
                bestRow = j;
            }
        }
    }
    if (bestCol < 0) return;  // no anchor inside the image, or none reached the starting best

    // Windows at least six columns wide average 5 x 3 anchors, narrower ones 3 x 3.
    const int32_t c = cols >= 6 ? 2 : 1;
    int64_t wsum = 0, wcol = 0, wrow = 0;
    for (int32_t j = bestRow - 1; j <= bestRow + 1; ++j) {
        if (j < 0 || j >= rows || y0 + j < 0 || y0 + j >= d) continue;
        for (int32_t i = bestCol - c; i <= bestCol + c; ++i) {
            if (i < 0 || i >= cols || x0 + i < 0 || x0 + i >= d) continue;
            int32_t score;
            scoreHaarClassifier(S, x0 + i, y0 + j, classifier, bias, &score, d);
            // Measuring from the lowest score keeps weights non-negative, because this pass visits
            // no anchor the first one skipped.
            const int64_t w = int64_t(score) - lowest;
            wsum += w;
            // Anchor indices count from 4 for the first scanned anchor.
            wcol += w * (i + 4);
            wrow += w * (j + 4);
        }
    }
    // Equal scores give no direction, so the landmark stays.
    if (wsum == 0) return;
    // The centroid is cut to steps of 1/32 pixel. With e[0] = 3, a centroid at column 2 gives (2 +
    // 4) * 1024 - 6 * 1024 = 0, and column 3 moves the landmark one pixel right.
    const int64_t cx = ((wcol * 32) / wsum) * 32, cy = ((wrow * 32) / wsum) * 32;
    const int64_t dx = cx - int64_t(e[0] + 3) * 1024, dy = cy - int64_t(e[1] + 3) * 1024;
    // A moved axis starts from the rounded pixel: 10300 with dx = 512 becomes 10 * 1024 + 512 =
    // 10752. An axis without displacement keeps its fraction.
    if (dx != 0) point[0] = int32_t(nearestShift(point[0], 10) * 1024 + dx);
    if (dy != 0) point[1] = int32_t(nearestShift(point[1], 10) * 1024 + dy);
}

void refineListByClassifiers(const int32_t* S, int32_t d, int32_t* shape, const RectClassifierTables* tables,
                             int32_t mouth) {
    const int32_t cap = d == 128 ? 6 : 9;
    const int32_t count = mouth ? kMouthListSize : kEyeBrowListSize;
    const int32_t* list = mouth ? kMouthList : kEyeBrowList;
    const int32_t* extents = mouth ? tables->mouthExtents : tables->eyeExtents;
    const int32_t* bias = mouth ? tables->mouthBias : tables->eyeBias;
    const uint8_t* classifiers = mouth ? tables->mouthClassifiers : tables->eyeClassifiers;
    for (int32_t k = 0; k < count; ++k) {
        int32_t e[4];
        for (int32_t m = 0; m < 4; ++m) e[m] = capExtent(extents[4 * k + m], cap);
        int32_t* p = shape + 2 * list[k];
        // The 4 taken off here is the 4 added to the anchor indices in the centroid; change both
        // together.
        const int32_t x0 = int32_t(nearestShift(p[0], 10)) - e[0] - 4;
        const int32_t y0 = int32_t(nearestShift(p[1], 10)) - e[1] - 4;
        refinePointByClassifier(S, p, x0, y0, classifiers + int64_t(k) * kClassifierBytes, bias[k], e, d);
    }
}

int32_t refinePointsByClassifiers(RetouchAllocator* allocator, const uint8_t* image, int32_t W, int32_t H,
                                  int32_t* shape, int32_t refineEyes, int32_t refineMouth) {
    return refinePointsByClassifiersWith(allocator, nullptr, image, W, H, shape, refineEyes, refineMouth);
}

int32_t refinePointsByClassifiersWith(RetouchAllocator* allocator, const RectClassifierTables* tables,
                                      const uint8_t* image, int32_t W, int32_t H, int32_t* shape,
                                      int32_t refineEyes, int32_t refineMouth) {
    (void)H;  // the level images are square
    // The side must have built-in tables even when the caller passes its own.
    if (!rectClassifierTables(W)) return kKitBadArgument;
    if (!tables) tables = rectClassifierTables(W);
    if (!image || !shape || !allocator) return kKitBadArgument;
    int32_t* S = static_cast<int32_t*>(kitAlloc(allocator, uint32_t(W) * uint32_t(W) * 4u));
    // A refused allocation skips the refinement and still reports success, with the shape
    // unchanged.
    if (!S) return kKitOk;
    buildIntegralImage(image, W, W, S);
    if (refineEyes) refineListByClassifiers(S, W, shape, tables, 0);
    if (refineMouth) refineListByClassifiers(S, W, shape, tables, 1);
    kitFree(allocator, S);
    return kKitOk;
}

}  // namespace vmrk
