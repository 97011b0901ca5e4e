// Window tests: bounds, contrast normalisation, view and roll refinement, cascade choice.
#include <algorithm>

#include "cascade_model.h"
#include "eye_routines.h"
#include "walk_plans.h"

// Tests one square window of the image against a cascade and returns the walk's result or a
// negative code. testWindow runs bounds, contrast, pose refinement, cascade choice and walk in
// that order; the verify methods skip refinement and walk an eye cascade. The stages share scanner
// state: scale and modelSize give the window side, curRoll and curView choose the evaluators, and
// the variance shifts must already fit the current side when contrast is measured.
VM_FD_NAMESPACE_BEGIN

namespace {

// Sum-integral reads relative to a window whose top-left pixel is (x, y).
struct BoxReader {
    const uint32_t* origin;  // integral at (x - 1, y - 1)
    int32_t rowLength;

    uint32_t at(int dx, int dy) const { return origin[static_cast<ptrdiff_t>(dy) * rowLength + dx]; }
    // Pixel sum over x0 < dx <= x1, y0 < dy <= y1.
    int32_t box(int x0, int y0, int x1, int y1) const {
        // The subtraction is modulo 2^32, so the result is right even where the integral has
        // wrapped, provided the box's own sum fits in 32 bits. A sum of 2^31 or more comes back
        // negative, hence the casts to uint32_t in the callers.
        return static_cast<int32_t>(at(x1, y1) - at(x0, y1) - at(x1, y0) + at(x0, y0));
    }
    // Diagonal contrast around the corner (cx, cy): top-left plus bottom-right, minus top-right
    // and bottom-left. It is 0 on a flat patch and changes sign when the patch is mirrored in one
    // axis.
    int32_t checker(int cx, int cy, int w, int h) const {
        uint32_t tl = static_cast<uint32_t>(box(cx - w, cy - h, cx, cy));
        uint32_t tr = static_cast<uint32_t>(box(cx, cy - h, cx + w, cy));
        uint32_t bl = static_cast<uint32_t>(box(cx - w, cy, cx, cy + h));
        uint32_t br = static_cast<uint32_t>(box(cx, cy, cx + w, cy + h));
        return static_cast<int32_t>(tl + br - tr - bl);
    }
    // Left box minus right box. Both lie above cy, so cy is the bottom edge of the probe, not its
    // centre.
    int32_t edgeX(int cx, int cy, int w, int h) const {
        return static_cast<int32_t>(static_cast<uint32_t>(box(cx - w, cy - h, cx, cy)) -
                                    static_cast<uint32_t>(box(cx, cy - h, cx + w, cy)));
    }
    // Top box minus bottom box. Both lie left of cx, so cx is the right edge of the probe.
    int32_t edgeY(int cx, int cy, int w, int h) const {
        return static_cast<int32_t>(static_cast<uint32_t>(box(cx - w, cy - h, cx, cy)) -
                                    static_cast<uint32_t>(box(cx - w, cy, cx, cy + h)));
    }
    // Outer boxes minus twice the middle one: positive when the middle is darker than the mean of
    // its neighbours, 0 on a flat patch.
    int32_t triple(uint32_t a, uint32_t b, uint32_t c) const { return static_cast<int32_t>(a + c - 2u * b); }
    int32_t rowTriple(int cx, int cy, int k4) const {
        return triple(static_cast<uint32_t>(box(cx - k4, cy - k4, cx, cy)),
                      static_cast<uint32_t>(box(cx, cy - k4, cx + k4, cy)),
                      static_cast<uint32_t>(box(cx + k4, cy - k4, cx + 2 * k4, cy)));
    }
    int32_t columnTriple(int cx, int cy, int k4) const {
        return triple(static_cast<uint32_t>(box(cx - k4, cy - k4, cx, cy)),
                      static_cast<uint32_t>(box(cx - k4, cy, cx, cy + k4)),
                      static_cast<uint32_t>(box(cx - k4, cy + k4, cx, cy + 2 * k4)));
    }
};

// x and y must be at least 1, because the origin lies one row and one column before the window;
// box(0, 0, n, n) then covers exactly the n by n window.
BoxReader readerAt(const IntegralImage* image, int32_t x, int32_t y) {
    const int32_t rowLength = static_cast<int32_t>(image->width);
    return {image->data + static_cast<ptrdiff_t>(y - 1) * rowLength + (x - 1), rowLength};
}

// contrastOfWindow for a window over kWideWindowScale: the same measure in 64 bits, where in 32
// the squares and products wrap. Out of line, so the usual measure stays as compact as before.
__attribute__((noinline)) int32_t wideContrastOfWindow(const WindowReads& w, const BoxReader& sum,
                                                       const BoxReader& sq, int32_t n) {
    const uint64_t area = uint64_t(n) * uint64_t(n);
    // The pixel sum by quarters: each stays below 2^32 up to windows of 8,208 pixels.
    const int32_t h = n / 2;
    const uint64_t whole =
        uint64_t(static_cast<uint32_t>(sum.box(0, 0, h, h))) + static_cast<uint32_t>(sum.box(h, 0, n, h)) +
        static_cast<uint32_t>(sum.box(0, h, h, n)) + static_cast<uint32_t>(sum.box(h, h, n, n));
    const uint64_t s = whole >> 10;
    const uint64_t sq0 = static_cast<uint32_t>(sq.box(0, 0, n, n));
    const uint64_t q = ((sq0 >> (w.varShift1 & 31)) * (area >> 2)) >> (w.varShift2 & 31);
    // Tested before subtracting: rounding in the shifts can leave q below s * s, and v must be at
    // least 1 for the division by its root.
    if (q <= s * s) return -1;
    const uint64_t v = q - s * s;
    if (v <= (area * area) >> (w.contrastShift & 31)) return -1;
    const uint64_t factor = area / intSqrt64(v);
    return factor < 14 ? -1 : static_cast<int32_t>(std::min<uint64_t>(factor, INT32_MAX));
}

}  // namespace

const FaceModel* FaceScanner::model() const {
    return faceModel ? faceModel : &kBuiltinFaceModel;
}

// Splits a total right shift of 18 - sqShift into a part taken before the multiplication in
// contrastOfWindow and a part taken after it. Must run for side n before contrast is measured at
// that side.
void FaceScanner::setVarianceShifts(int32_t n) {
    uint32_t area = static_cast<uint32_t>(n) * static_cast<uint32_t>(n);
    int log2 = 0;
    while (log2 < 31 && (area >> (log2 + 1)) != 0) ++log2;
    // The early shift grows with the square of the area to hold the product in 32 bits. Side 22
    // has area 484, log2 8 and no early shift; side 64 has area 4096, log2 12 and an early shift
    // of 8, capped at b.
    int32_t a = 2 * (log2 - 8);
    if (a < 0) a = 0;
    int32_t b = 18 - static_cast<int32_t>(sqShift);
    varShiftBase = b;
    varShift1 = a < b ? a : b;
    varShift2 = b - varShift1;
}

// Returns about 1024 divided by the standard deviation of the pixels, or -1 to reject the window.
// Both terms of v are in units of 2^20, so v is roughly (area * deviation / 1024)^2 and area over
// its root gives the factor.
int32_t contrastOfWindow(const WindowReads& w, int32_t x, int32_t y) {
    const int32_t n = (w.scale * w.modelSize) >> 10;
    const uint32_t area = static_cast<uint32_t>(n) * static_cast<uint32_t>(n);
    const BoxReader sum = readerAt(w.sum, x, y);
    const BoxReader sq = readerAt(w.sqsum, x, y);
    if (__builtin_expect(w.scale > kWideWindowScale, 0)) return wideContrastOfWindow(w, sum, sq, n);
    const uint32_t s = static_cast<uint32_t>(sum.box(0, 0, n, n)) >> 10;
    const uint32_t sq0 = static_cast<uint32_t>(sq.box(0, 0, n, n));
    const uint32_t q = ((sq0 >> (w.varShift1 & 31)) * (area >> 2)) >> (w.varShift2 & 31);
    const uint32_t v = q - s * s;
    const uint32_t floor = (area * area) >> (w.contrastShift & 31);
    // Rejects windows that are too flat. As floor is never negative, v is at least 1 below and the
    // root cannot be 0.
    if (v <= floor) return -1;
    const uint32_t factor = area / intSqrt(v);
    // A factor under 14 means a deviation above about 73 grey levels, so windows with extreme
    // contrast are rejected too.
    return factor < 14 ? -1 : static_cast<int32_t>(factor);
}

WindowReads FaceScanner::windowReads() const {
    return WindowReads{
        sumImage[0], sqsumImage[0], scale, modelSize, varShift1, varShift2, frameState->contrastShift,
        rollRefine};
}

int32_t FaceScanner::windowContrast(int32_t x, int32_t y) const {
    return contrastOfWindow(windowReads(), x, y);
}

// Settles the sign of a 45 or 90 degree view, or turns a quarter-turn roll by 30 degrees, from a
// few box differences. The k() positions are in model pixels of a 22-pixel window, so other model
// sizes do not fit them.
void refineRollView(const WindowReads& w, int32_t x, int32_t y, int32_t n, int32_t& curRoll,
                    int32_t& curView) {
    const BoxReader r = readerAt(w.sum, x, y);
    const int32_t scale = w.scale;
    auto k = [scale](int m) { return (scale * m) >> 10; };
    const int roll = curRoll;
    // Only the sign is decided here and roll stays as it is. A difference of 0, or a roll that is
    // not a quarter turn, gives 45.
    if (curView == 45 || curView == -45) {
        if (roll == 0 || roll == 180)
            curView = r.checker(k(11), k(11), k(4), k(8)) < 0 ? -45 : 45;
        else if (roll == 90 || roll == -90)
            curView = -r.checker(k(11), k(11), k(8), k(4)) < 0 ? -45 : 45;
        else
            curView = 45;
        return;
    }
    if (curView == 90 || curView == -90) {
        int32_t u;
        // Compares the two halves of a strip one model pixel thick along one border: top for roll
        // 0, right for 90, bottom for 180, left for -90. The negations keep one meaning of the
        // sign across rolls; 0 ends as -90.
        switch (roll) {
            case 0:
                u = r.edgeX(k(11), k(1), k(8), k(1));
                break;
            case 90:
                u = r.edgeY(n, k(11), k(1), k(8));
                break;
            case 180:
                u = -r.edgeX(k(11), n, k(8), k(1));
                break;
            case -90:
                u = -r.edgeY(k(1), k(11), k(1), k(8));
                break;
            default:
                curView = -90;
                return;
        }
        curView = u > 0 ? 90 : -90;
        return;
    }
    // Without rollRefine small windows keep their roll. With a 22-pixel model, n exceeds 30 from
    // scale 1443 upward.
    if (!(w.rollRefine || n > 30)) return;
    const int k4 = k(4);
    int32_t gate, f1, f2, f3;
    switch (roll) {
        case 0:
            gate = r.rowTriple(k(9), k(6), k4);
            // A negative gate means the outer squares are darker on average than the middle one,
            // and the quarter-turn roll is kept.
            if (gate < 0) return;
            f1 = r.checker(k(11), k(4), k(8), k(4));
            f2 = r.edgeY(k(17), k(11), k(1), k(4));
            f3 = r.edgeY(k(6), k(11), k(1), k(4));
            // The roll moves only when all three probes agree; a 0 or a mixed pattern leaves it
            // alone. The same scheme with turned probes serves the other three rolls.
            if (f2 > 0 && f3 < 0 && f1 > 0)
                curRoll = -30;
            else if (f3 > 0 && f2 < 0 && f1 < 0)
                curRoll = 30;
            break;
        case 90:
            gate = r.columnTriple(k(20), k(9), k4);
            if (gate < 0) return;
            f1 = r.checker(k(18), k(11), k(4), k(8));
            f2 = r.edgeX(k(11), k(17), k(4), k(1));
            f3 = r.edgeX(k(11), k(6), k(4), k(1));
            if (f3 > 0 && f2 < 0 && f1 < 0)
                curRoll = 60;
            else if (f2 > 0 && f3 < 0 && f1 > 0)
                curRoll = 120;
            break;
        case 180:
            gate = r.rowTriple(k(9), k(20), k4);
            if (gate < 0) return;
            f1 = r.checker(k(11), k(18), k(8), k(4));
            f2 = r.edgeY(k(17), k(11), k(1), k(4));
            f3 = r.edgeY(k(6), k(11), k(1), k(4));
            if (f2 > 0 && f3 < 0 && f1 > 0)
                curRoll = 150;
            else if (f3 > 0 && f2 < 0 && f1 < 0)
                curRoll = -150;
            break;
        case -90:
            gate = r.columnTriple(k(6), k(9), k4);
            if (gate < 0) return;
            f1 = r.checker(k(4), k(11), k(4), k(8));
            f2 = r.edgeX(k(11), k(17), k(4), k(1));
            f3 = r.edgeX(k(11), k(6), k(4), k(1));
            if (f3 > 0 && f2 < 0 && f1 < 0)
                curRoll = -120;
            else if (f2 > 0 && f3 < 0 && f1 > 0)
                curRoll = -60;
            break;
        default:
            break;
    }
}

void FaceScanner::refineWindow(int32_t x, int32_t y, int32_t n) {
    refineRollView(windowReads(), x, y, n, curRoll, curView);
}

// Walks the cascade at the current scale, roll and view. It also sets bucket, so that member
// changes even when the call ends in -101 for a missing cascade or evaluator table.
int FaceScanner::walkWindow(int32_t x, int32_t y, const CascadeModel* cascade, int32_t contrast,
                            int32_t walkTolerance) {
    bucket = rollBucket(curRoll);
    const EvaluatorTable* table = selectEvaluators(curView, bucket);
    if (!cascade || !table) return -101;
    const IntegralImage* sum = sumImage[0];
    WindowContext c;
    c.rowLength = static_cast<int32_t>(sum->width);
    c.origin = sum->data + static_cast<ptrdiff_t>(y - 1) * c.rowLength + (x - 1);
    c.scale = scale;
    c.roll = curRoll;
    // Whole image pixels per model pixel, rounded down: scale 2500 gives 2.
    c.blockSize = scale >> 10;
    c.blockRowStep = c.blockSize * c.rowLength;
    c.modelSize = modelSize;
    c.contrastFactor = contrast;
    c.areaFactor = static_cast<int32_t>(areaFactor);
    c.tolerance = walkTolerance;
    c.evaluators = table;
    if (walkPlanCache()) {
        WalkPlan* plan = findWalkPlan(*walkPlans, *cascade, table, scale, modelSize, c.rowLength);
        // A prepared plan is used when there is one; otherwise the general walk below does the job
        // from the same values.
        if (plan) return runPlannedCascade(*plan, c.origin, contrast, c.areaFactor, walkTolerance, curRoll);
    }
    return runCascade(c, *cascade);
}

// Creates the cache on first use. A refused allocation is remembered, so later windows go on
// without plans and do not ask the allocator again.
WalkPlanCache* FaceScanner::walkPlanCache() {
    if (!walkPlans && !walkPlansRefused) {
        constexpr uint32_t kLine = alignof(WalkPlanCache);
        walkPlanBlock =
            allocator->ops->allocate(allocator, static_cast<uint32_t>(sizeof(WalkPlanCache) + kLine));
        if (walkPlanBlock) {
            // Rounds the block's address up to the cache's alignment; the extra kLine bytes leave
            // room for that. With an alignment of 64, 0x1010 becomes 0x1040. Only walkPlanBlock
            // may be handed back to the allocator.
            const uintptr_t at =
                (reinterpret_cast<uintptr_t>(walkPlanBlock) + kLine - 1) & ~uintptr_t(kLine - 1);
            walkPlans = reinterpret_cast<WalkPlanCache*>(at);
            clearWalkPlans(*walkPlans);
        } else {
            walkPlansRefused = 1;
        }
    }
    return walkPlans;
}

// Frees the lane block and the plan block and clears every pointer, so a second call does nothing
// and a later walk can allocate again.
void FaceScanner::freeWalkPlans() {
    if (laneBlock) allocator->ops->free(allocator, laneBlock);
    laneBlock = nullptr;
    laneBlockBytes = 0;
    if (walkPlanBlock) allocator->ops->free(allocator, walkPlanBlock);
    walkPlanBlock = nullptr;
    walkPlans = nullptr;
    walkPlansRefused = 0;
}

// Empties the cache but keeps its block, and permits a new attempt after a refused allocation.
void FaceScanner::forgetWalkPlans() {
    if (walkPlans) clearWalkPlans(*walkPlans);
    walkPlansRefused = 0;
}

namespace {
// The window must leave one row and one column of the region before it for the integral reads. In
// a region 60 wide at x 0, a 22-pixel window may start at 1 to 38.
bool insideRegion(const FdRect& region, int32_t x, int32_t y, int32_t n) {
    return x - 1 >= region.x && y - 1 >= region.y && x - 1 < region.x + region.w - n &&
           y - 1 < region.y + region.h - n;
}
}  // namespace

// Returns -101 for a window outside the region or without a cascade, -103 for rejected contrast,
// else the walk's result.
int FaceScanner::testWindow(int32_t x, int32_t y, uint32_t testFlags) {
    const int32_t n = (scale * modelSize) >> 10;
    if (!insideRegion(integralRect[0], x, y, n)) return -101;
    // Without bit 2 the contrastFactor of an earlier call is reused, so the caller must have
    // measured this same window before.
    if (testFlags & 2) contrastFactor = windowContrast(x, y);
    if (contrastFactor < 0) return -103;
    // Has to come before the bucket and cascade are chosen, since both depend on the pose it may
    // change.
    if ((testFlags & 0x11) == 0 && modelSize == 22) refineWindow(x, y, n);
    const int b = rollBucket(curRoll);
    const CascadeModel* cascade =
        selectCascade(*model(), curView, b, modelSize, static_cast<int>(testFlags & 1));
    if (!cascade) {
        bucket = b;
        return -101;
    }
    return walkWindow(x, y, cascade, contrastFactor, tolerance);
}

namespace {
// Eye tests walk strictly: no tolerated failures.
constexpr int32_t kStrict = 0;
constexpr int kBadEyeCascade = -105;
}  // namespace

#if VM_FD_ENGINE_BUILD
// Measures contrast into a local, leaving contrastFactor alone, and uses curRoll and curView as
// the caller left them. walkWindow still overwrites bucket.
int FaceScanner::verifyWindow(int32_t x, int32_t y, int32_t cascadeIndex) {
    if (cascadeIndex != 0 && cascadeIndex != 1) return kBadEyeCascade;
    const int32_t n = (scale * modelSize) >> 10;
    if (!insideRegion(integralRect[0], x, y, n)) return -101;
    const int32_t contrast = windowContrast(x, y);
    if (contrast < 0) return -103;
    return walkWindow(x, y, cascadeIndex == 0 ? model()->eyeCascade : kEngineEyeCascades[0], contrast,
                      kStrict);
}

// The same form as the eye test; both selectors walk the engine's third eye cascade.
int FaceScanner::verifyWindow2(int32_t x, int32_t y, int32_t cascadeIndex) {
    if (cascadeIndex != 0 && cascadeIndex != 1) return kBadEyeCascade;
    const int32_t n = (scale * modelSize) >> 10;
    if (!insideRegion(integralRect[0], x, y, n)) return -101;
    const int32_t contrast = windowContrast(x, y);
    if (contrast < 0) return -103;
    return walkWindow(x, y, kEngineEyeCascades[1], contrast, kStrict);
}
#else
int FaceScanner::verifyWindow(int32_t x, int32_t y) {
    const int32_t n = (scale * modelSize) >> 10;
    if (!insideRegion(integralRect[0], x, y, n)) return -101;
    const int32_t contrast = windowContrast(x, y);
    if (contrast < 0) return -103;
    return walkWindow(x, y, model()->eyeCascade, contrast, kStrict);
}
#endif

VM_FD_NAMESPACE_END
