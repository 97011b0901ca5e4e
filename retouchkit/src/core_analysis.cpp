// The core's analyse operation and the per-face step driver: each step stores its findings in
// the face's FaceParamRecord and sets the feature bits that the face can then be served with.
#include <cmath>
#include <cstring>
#include <utility>

#include "retouchkit/apply_format.h"
#include "retouchkit/blush.h"
#include "retouchkit/eye_analysis.h"
#include "retouchkit/face_analysis.h"
#include "retouchkit/face_list.h"
#include "retouchkit/feature_params.h"
#include "retouchkit/primitives.h"
#include "retouchkit/regions.h"
#include "retouchkit/workers.h"
#include "vmsys/threads.h"

namespace vmrk {
namespace {

// Only a zero side counts as no box, so a negative width or height still passes here; regionsOk is
// the check of boxes against the image.
inline bool hasBox(const KitRect& r) { return r.width != 0 && r.height != 0; }
inline int32_t maxI(int32_t a, int32_t b) { return a > b ? a : b; }
inline int32_t minI(int32_t a, int32_t b) { return a < b ? a : b; }

// The entry is copied whole and its size then overwritten, so the stage record states this build's
// entry size whatever the caller's entry held. All other fields start at zero.
void freshStage(const RetouchFaceEntry& e, FaceStageRecord* st) {
    std::memset(st, 0, sizeof *st);
    st->entry = e;
    st->entry.size = kRetouchFaceEntrySize;
    st->stageFlag = 1;
}

// One plane with data and a non-zero stride is enough. The stride may be negative, and the other
// planes may be empty.
bool imageUsable(const ImageDescriptor* img) {
    if (!img || img->format == 0 || img->width == 0 || img->height == 0) return false;
    for (const ImagePlane& p : img->planes)
        if (p.data && p.stride != 0) return true;
    return false;
}

bool regionsOk(const RetouchFaceEntry& e, const ImageDescriptor* img) {
    return checkRegionsInImage(&e.faceRect, &e.eyeBox0, &e.eyeBox1, int32_t(img->width), int32_t(img->height)) != 0;
}

// Rounds down, never up: for {7, 5, 21, 20} family 2 gives {6, 5, 20, 20} and family 3 gives {6,
// 4, 20, 20}. Other families are left alone. Clearing the low bit also takes negative positions
// downward, -3 to -4.
void makeEven(KitRect* r, uint32_t family) {
    if (family == 2) {
        r->x &= ~1;
        r->width &= ~1;
    } else if (family == 3) {
        r->x &= ~1;
        r->y &= ~1;
        r->width &= ~1;
        r->height &= ~1;
    }
}

// Both eyes of a face, measured side by side on two single workers. The step's status.
int32_t runEyeStep(RetouchCore* core, const ImageDescriptor* image, const RetouchFaceEntry& e, FaceParamRecord* rec) {
    if (!regionsOk(e, image)) return kKitBadArgument;
    // Stored before the box check, so the reference width is current even when the face has no eye
    // boxes and the step ends with nothing done.
    rec->eyeRefWidth = e.faceRect.width;
    if (!hasBox(e.eyeBox0) || !hasBox(e.eyeBox1)) return kKitNothingDone;
    if (!imageUsable(image)) return kKitBadArgument;
    KitRect boxes[2] = {e.eyeBox0, e.eyeBox1};
    const uint32_t family = formatFamily(image->format);
    makeEven(&boxes[0], family);
    makeEven(&boxes[1], family);
    const int32_t quadrant = rollQuadrant(e.rollAngle);

    rec->eyeWord14 = 0;
    // Findings of an earlier attempt are wiped first, so a radius of 0 after the search can only
    // come from this run and marks an eye that was not found.
    std::memset(rec->eyes, 0, sizeof rec->eyes);
    ImageWindow window;
    std::memset(&window, 0, sizeof window);
    window.image = *image;
    window.fullWidth = int32_t(image->width);
    window.fullHeight = int32_t(image->height);
    EyeWork work[2];
    EyeTask tasks[2];
    std::memset(work, 0, sizeof work);
    // Each task writes to its own EyeResult and EyeWork, which lets the two run at once without a
    // lock; the window is shared between them. The tasks point into this stack frame, so the
    // function must not return while one is running.
    for (int32_t i = 0; i < 2; ++i)
        tasks[i] = {kTaskNotRun, i, core->allocator, &window, quadrant, e.rollAngle, &boxes[i].x, &rec->eyes[i], &work[i]};

    SingleWorker* workers[2] = {nullptr, nullptr};
    // With one processor to use (a save beside as many others as there are cores) the two
    // eyes are searched in turn on this thread: side by side they would only take turns.
    const bool sideBySide = vmsys::processorCount() > 1;
    for (int32_t i = 0; i < 2 && !sideBySide; ++i) locateEyeTask(&tasks[i]);
    // Both workers are created before either gets a task. If the second creation fails, the first
    // is still idle and can be killed without anything using the locals.
    for (int32_t i = 0; i < 2 && sideBySide; ++i) {
        const int32_t st = SingleWorker::create(&workers[i]);
        if (st != kKitOk) {
            if (i == 1) SingleWorker::kill(workers[0]);
            return st;
        }
    }
    // A task that cannot be posted is run here instead, so both eyes have been searched by the
    // time the results are read.
    for (int32_t i = 0; i < 2 && sideBySide; ++i)
        if (SingleWorker::post(workers[i], locateEyeTask, &tasks[i]) != kKitOk) locateEyeTask(&tasks[i]);
    // The wait has to come before the shutdown and before the row buffers are freed, because the
    // tasks use work, window and boxes until they end.
    for (int32_t i = 0; i < 2 && sideBySide; ++i) {
        SingleWorker::wait(workers[i]);
        SingleWorker::shutdown(workers[i]);
    }
    // Released before the results are judged, so both the passing and the failing exit below are
    // covered by this one loop.
    for (EyeWork& w : work) {
        kitFree(core->allocator, w.rowsLeft);
        kitFree(core->allocator, w.rowsRight);
    }

    const EyeResult &a = rec->eyes[0], &b = rec->eyes[1];
    const int32_t r0 = a.irisRadius, r1 = b.irisRadius;
    const int64_t dx = int64_t(a.irisCentre.x) - b.irisCentre.x, dy = int64_t(a.irisCentre.y) - b.irisCentre.y;
    const uint64_t sq = uint64_t(dx * dx + dy * dy);
    // The root takes 32 bits, so larger squares are capped at UINT32_MAX; a distance that large is
    // then treated as about 65535.
    const uint32_t d = tableIntegerSqrt(sq > UINT32_MAX ? UINT32_MAX : uint32_t(sq));
    // Five times the sum of the radii is the yardstick for both tests below. It is checked for
    // zero before it is used as a divisor.
    const uint32_t s = uint32_t(5 * (int64_t(r0) + r1));
    bool pass = r0 != 0 && r1 != 0 && s != 0;
    if (pass) {
        const uint32_t diff = uint32_t(r0 > r1 ? r0 - r1 : r1 - r0);
        // Radii 10 and 11 give s = 105 and a spread of 1000 / 105 = 9, which passes; 10 and 19
        // give 9000 / 145 = 62, which fails. With s = 105 the centres must lie 74 to 146 pixels
        // apart: 740 / 105 is 7 and 1460 / 105 is 13, while 147 gives 14.
        const uint32_t spread = uint32_t(uint64_t(diff) * 1000 / s), apart = uint32_t(uint64_t(d) * 10 / s);
        pass = spread <= 59 && apart >= 7 && apart <= 13;
    }
    if (!pass) {
        rec->eyesFound = 0;
        return kKitNothingDone;
    }
    rec->eyesFound = 1;
    // From here on the findings are relative to the face box, and readers must add its origin back
    // as runCatchlightStep does. The lids and word5 are shifted by y alone. This happens only for
    // a passing pair; a rejected one keeps image coordinates.
    for (EyeResult& r : rec->eyes) {
        r.refinedBox.x -= e.faceRect.x;
        r.irisCentre.x -= e.faceRect.x;
        r.refinedBox.y -= e.faceRect.y;
        r.word5 -= e.faceRect.y;
        r.irisCentre.y -= e.faceRect.y;
        r.upperLid -= e.faceRect.y;
        r.lowerLid -= e.faceRect.y;
    }
    rec->featureMask |= 0x10;
    return kKitOk;
}

// Refines the eye centres by matching the two eyes' patches, then finds the highlights.
int32_t runCatchlightStep(RetouchCore* core, const ImageDescriptor* image, const RetouchFaceEntry& e,
                          FaceParamRecord* rec) {
    // The refined set starts as a copy of the measured one. Fields the refinement does not write,
    // such as the lids, keep their measured values, and the refined set is filled even if the
    // region check below ends the step.
    rec->refinedEyeWord = rec->eyeWord14;
    std::memcpy(rec->refinedEyes, rec->eyes, sizeof rec->eyes);
    rec->refinedEyeRefWidth = rec->eyeRefWidth;
    // Cleared before the region check, so a step refused there stays untried and can run in a
    // later analysis.
    rec->catchlightTried = 0;
    rec->catchlightRefined = 0;
    if (!regionsOk(e, image)) return kKitBadArgument;

    const int32_t fx = e.faceRect.x, fy = e.faceRect.y;
    const uint32_t family = formatFamily(image->format);
    KitPoint c[2];
    int32_t r[2];
    for (int32_t k = 0; k < 2; ++k) {
        // The patches are compared in image coordinates, so the face origin goes back on. The
        // centres are then made even on the same axes as in makeEven.
        c[k] = {rec->eyes[k].irisCentre.x + fx, rec->eyes[k].irisCentre.y + fy};
        r[k] = rec->eyes[k].irisRadius;
        if (family == 2) c[k].x &= ~1;
        if (family == 3) {
            c[k].x &= ~1;
            c[k].y &= ~1;
        }
    }
    const int32_t W = int32_t(image->width), H = int32_t(image->height);
    auto insideImage = [&](const KitRect& b) {
        return b.x >= 0 && b.y >= 0 && b.width > 0 && b.height > 0 && int64_t(b.x) + b.width <= W &&
               int64_t(b.y) + b.height <= H;
    };
    int32_t status = kKitNothingDone;
    if (core->eyePatchScore && core->eyeChoice) {
        // The side is always odd and centred on the iris: radii 10 and 11 give n = 21, side 21 and
        // half 10, so the box runs from centre - 10 to centre + 10. Radii 10 and 10 give the same
        // box.
        const int32_t n = r[0] + r[1], side = n | 1, half = n / 2;
        const KitRect box0 = {c[0].x - half, c[0].y - half, side, side};
        const KitRect box1 = {c[1].x - half, c[1].y - half, side, side};
        if (insideImage(box0) && insideImage(box1)) {
            const int32_t s0 = core->eyePatchScore(core, image, &box0, &box1);
            const int32_t choice = core->eyeChoice(core, image, &box0, &box1);
            int32_t best = -1024, bestX = 0, bestY = 0;
            bool searched = false;
            if (choice == 1 || choice == 2) {
                // ea is the eye that may be moved and eb the one whose patch serves as the
                // reference. Choice 1 moves eye 1, choice 2 moves eye 0, and any other value skips
                // the search.
                const int32_t ea = choice == 1 ? 1 : 0, eb = 1 - ea;
                const int32_t sd = n + 1;
                const KitRect ref = {c[eb].x - half, c[eb].y - half, sd, sd};
                // Candidate corners start n pixels before the moving eye's centre and are clamped
                // so that a whole patch still fits in the image. A tiny image can leave nx or ny
                // at zero or below, which the next test catches.
                const int32_t x0 = maxI(0, minI(c[ea].x - n, W - sd - 1));
                const int32_t y0 = maxI(0, minI(c[ea].y - n, H - sd - 1));
                const int32_t nx = minI(W - sd - x0, sd), ny = minI(H - sd - y0, sd);
                // The grid coarsens with the patch. For n = 21, sd is 22 and the step 2, so an
                // unclamped search tries 11 corners on each axis, 121 scores in all.
                const int32_t step = maxI(1, sd / 10);
                // The reference box is one pixel larger than the checked one; it must stay inside.
                if (imageUsable(image) && nx > 0 && ny > 0 && insideImage(ref)) {
                    searched = true;
                    for (int32_t y = y0; y < y0 + ny; y += step)
                        for (int32_t x = x0; x < x0 + nx; x += step) {
                            const KitRect cand = {x, y, sd, sd};
                            const int32_t sc = core->eyePatchScore(core, image, &ref, &cand);
                            // The comparison is strict, so of equal scores the first one met wins,
                            // the topmost and then the leftmost.
                            if (sc > best) {
                                best = sc;
                                bestX = x;
                                bestY = y;
                            }
                        }
                }
                // The search counts only if it beats the score at the measured centres; otherwise
                // searched is cleared and s0 alone decides below.
                if (searched && best > s0) {
                    if (s0 <= 204 || best <= 409) {
                        status = kKitNothingDone;
                    } else {
                        status = kKitOk;
                        // Passing and moving are separate decisions. With s0 = 500, a best of 700
                        // passes but gains only 200, so the centre stays; a best of 720 gains 220
                        // and the centre moves. The winning corner plus half is the new centre.
                        if (best > 676 && best - s0 > 205) c[ea] = {bestX + half, bestY + half};
                    }
                } else {
                    searched = false;
                }
            }
            // With no usable search the original patches must be alike enough by themselves, with
            // a score of at least 205.
            if (!searched) status = s0 > 204 ? kKitOk : kKitNothingDone;
        }
    }

    // Stored relative to the face box, whatever the refinement found.
    for (int32_t k = 0; k < 2; ++k) {
        EyeResult& o = rec->refinedEyes[k];
        const int32_t cx = c[k].x - fx, cy = c[k].y - fy, rr = r[k];
        o.irisRadius = rr;
        o.irisCentre = {cx, cy};
        // The box is kept within the face box. With radius 10, a centre at 95 and a face 100 wide,
        // x is 85 and the width is cut from 21 to 15.
        o.refinedBox.x = maxI(0, cx - rr);
        o.refinedBox.y = maxI(0, cy - rr);
        o.refinedBox.width = minI(2 * rr + 1, e.faceRect.width - o.refinedBox.x);
        o.refinedBox.height = minI(2 * rr + 1, e.faceRect.height - o.refinedBox.y);
    }
    // Set even when the scores fail, so analyseFaceEntries does not repeat this step for the same
    // record.
    rec->catchlightTried = 1;
    if (status == kKitOk) {
        rec->catchlightRefined = 1;
        int32_t pts[2][2];
        const int32_t stride = image->planes[0].stride;
        uint8_t* const plane = image->planes[0].data;
        int32_t found = 0;
        for (int32_t k = 0; k < 2; ++k) {
            // The highlight is sought in the box runEyeStep measured, not in the refined one.
            // findCatchlight works in image coordinates, so the face origin is added first and
            // taken off again when the points are stored.
            const KitRect& b = rec->eyes[k].refinedBox;
            const int32_t box[4] = {b.x + fx, b.y + fy, b.width, b.height};
            const int32_t st = findCatchlight(core, &stride, &plane, box, pts[k]);
            if (st == kKitNoMemory) return st;
            if (st == kKitOk) ++found;
            else break;
        }
        // The points are stored only as a pair. If either eye has no highlight the record's points
        // stay as they were, while the feature bit is still set because it rests on the patch
        // scores.
        if (found == 2)
            for (int32_t k = 0; k < 2; ++k) rec->catchlightPoints[k] = {pts[k][0] - fx, pts[k][1] - fy};
        rec->featureMask |= 0x80;
    }
    return status;
}

// The cheek boxes: where the face has its points, the box of each cheek's blush as the points
// place it (empty for a cheek the view hides); else each eye box moved down and outward.
void cheekBoxes(const RetouchFaceEntry& e, FaceParamRecord* rec) {
    // Landmarks are preferred, but this path needs at least 62 of them and a successful fit.
    // Otherwise the eye boxes are used, so the caller must pass an entry that has both.
    CheekShape shapes[2];
    if (e.landmarks && e.landmarkCount >= 62 && cheeksFromLandmarks(e.landmarks, 62, shapes)) {
        KitRect* boxes[2] = {&rec->leftCheekBox, &rec->rightCheekBox};
        for (int32_t c = 0; c < 2; ++c) {
            const CheekShape& k = shapes[c];
            *boxes[c] = KitRect{0, 0, 0, 0};
            if (!k.visible) continue;
            // Half extents of the upright box around a tilted ellipse with radii ru and rv and
            // unit axis (ux, uy). Radii 30 and 20 on the axis (0.6, 0.8) give hypot(18, 16) = 24.1
            // and hypot(24, 12) = 26.8, hence a box 49 wide and 55 high.
            const double ex = std::hypot(k.ru * k.ux, k.rv * k.uy), ey = std::hypot(k.ru * k.uy, k.rv * k.ux);
            *boxes[c] = KitRect{int32_t(std::lround(k.cx - ex)), int32_t(std::lround(k.cy - ey)),
                                int32_t(std::lround(2 * ex)) + 1, int32_t(std::lround(2 * ey)) + 1};
        }
        return;
    }
    int32_t angle = 0, d = 0;
    eyeBoxAngleDistance(&e.eyeBox0, &e.eyeBox1, e.rollAngle, &angle, &d);
    // Turns the angle round and adds 2, so that the division by 5 picks the nearest 5-degree
    // entry: 12 gives 350 and index 70, 13 gives 349 and index 69. The correction for negative
    // remainders keeps the index within 0 to 71.
    int64_t k = (362 - int64_t(angle)) % 360;
    if (k < 0) k += 360;
    const int32_t S = sinStepTable[k / 5], C = cosStepTable[k / 5];
    // In 1024ths of the eye distance, a is a quarter and b about 0.6: a distance of 100 gives 25
    // and 60. For an upright face, with S at 0 and C at 65536, the left box moves 25 left and 60
    // down and the right one 25 right and 60 down.
    const int32_t a = roundShift10(wrapMul(d, 256)), b = roundShift10(wrapMul(d, 614));
    auto R = [](int32_t v) { return roundShift16(v); };
    rec->leftCheekBox = e.eyeBox0;
    rec->leftCheekBox.x += R(wrapMul(b, S)) - R(wrapMul(a, C));
    rec->leftCheekBox.y += R(wrapMul(b, C)) + R(wrapMul(a, S));
    rec->rightCheekBox = e.eyeBox1;
    rec->rightCheekBox.x += R(wrapMul(b, S)) + R(wrapMul(a, C));
    rec->rightCheekBox.y += R(wrapMul(b, C)) - R(wrapMul(a, S));
}

// 1 when face a ranks before face b in the id ordering.
bool ranksBefore(const RetouchFaceEntry& a, const RetouchFaceEntry& b) {
    // Having both eye boxes outweighs any size; area decides only between faces that are alike in
    // this. The areas are multiplied in 64 bits so large boxes do not wrap. Equal areas rank
    // neither way.
    auto eyes = [](const RetouchFaceEntry& e) {
        return e.eyeBox0.width != 0 && e.eyeBox0.height != 0 && e.eyeBox1.width != 0 && e.eyeBox1.height != 0;
    };
    const bool ea = eyes(a), eb = eyes(b);
    if (ea != eb) return ea;
    return uint64_t(uint32_t(a.faceRect.width)) * uint32_t(a.faceRect.height) >
           uint64_t(uint32_t(b.faceRect.width)) * uint32_t(b.faceRect.height);
}

}  // namespace

// Fills in missing eye boxes from the landmarks. The entry is copied to out first, so out is
// usable even when the result is false. toX and toY are in 1024ths and scale only squares made
// here; boxes already present are returned unscaled.
bool withEyeSquares(const RetouchFaceEntry& e, int32_t toX, int32_t toY, RetouchFaceEntry* out) {
    *out = e;
    if (hasBox(e.eyeBox0) && hasBox(e.eyeBox1)) return true;
    if (!e.landmarks || e.landmarkCount < 24) return false;
    int64_t sx[2] = {0, 0}, sy[2] = {0, 0};
    // Points 12 to 17 belong to the first eye and 18 to 23 to the second, which k / 6 selects. A
    // point at exactly (0, 0) is taken as missing, and one such point rejects the face.
    for (int32_t k = 0; k < 12; ++k) {
        const KitPoint p = e.landmarks[12 + k];
        if (p.x == 0 && p.y == 0) return false;
        sx[k / 6] += p.x, sy[k / 6] += p.y;
    }
    KitPoint c[2];
    for (int32_t k = 0; k < 2; ++k)
        c[k] = {roundShift10(wrapMul(int32_t(sx[k] / 6), toX)), roundShift10(wrapMul(int32_t(sy[k] / 6), toY))};
    const int64_t dx = int64_t(c[1].x) - c[0].x, dy = int64_t(c[1].y) - c[0].y;
    const uint64_t d2 = uint64_t(dx * dx + dy * dy);
    // The square's side is half the distance between the eye centres. Centres (100, 200) and (160,
    // 200) give side 30 and squares starting at (85, 185) and (145, 185). Eyes less than 2 pixels
    // apart leave no square.
    const int32_t side = int32_t(tableIntegerSqrt(d2 > UINT32_MAX ? UINT32_MAX : uint32_t(d2))) / 2;
    if (side < 1) return false;
    out->eyeBox0 = {c[0].x - side / 2, c[0].y - side / 2, side, side};
    out->eyeBox1 = {c[1].x - side / 2, c[1].y - side / 2, side, side};
    return true;
}

// Asks only whether the face can be placed; the filled-in entry is thrown away.
bool eyeSquaresOrPoints(const RetouchFaceEntry& e) {
    RetouchFaceEntry s;
    return withEyeSquares(e, 1024, 1024, &s);
}

// Id 0 never matches, so a face without an id always looks new. The result points into the core's
// array, which coreAnalyse replaces when it grows, so it must not be kept across that call.
FaceParamRecord* findFaceParamRecord(RetouchCore* core, int32_t faceId) {
    if (!core || !core->faceParams || faceId == 0) return nullptr;
    for (int32_t i = 0; i < core->faceParamCount; ++i)
        if (core->faceParams[i].faceId == faceId) return &core->faceParams[i];
    return nullptr;
}

// The box is in plane coordinates and must lie within the plane, since pixels are read directly
// through it. pointOut is written only on kKitOk.
int32_t findCatchlight(RetouchCore* core, const int32_t* stride, uint8_t* const* plane, const int32_t* box,
                       int32_t* pointOut) {
    if (!core || !stride || !plane || !*plane || !box || !pointOut || box[2] < 1 || box[3] < 1) return kKitFailed;
    const int32_t bx = box[0], by = box[1], w = box[2], h = box[3];
    const uint8_t* base = *plane;
    // 32-bit counters: a highlight of 256 (or any multiple) saturated pixels must not vanish.
    uint32_t hist[256] = {};
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) ++hist[base[int64_t(by + y) * *stride + bx + x]];
    int32_t top = 255;
    while (top > 0 && hist[top] == 0) --top;
    // The mask below takes pixels above t, which are just those at the brightest level found. That
    // level must be at least 241: a box whose maximum is 240 gives t = 239 and has no highlight.
    const int32_t t = top - 1;
    if (t <= 239) return kKitFailed;

    RetouchAllocator* A = core->allocator;
    ImageDescriptor mask;
    std::memset(&mask, 0, sizeof mask);
    int32_t status = RetouchAllocator::allocGreyImage(A, &mask, uint32_t(w), uint32_t(h));
    if (status != kKitOk) return status == kKitNoMemory ? kKitNoMemory : kKitFailed;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            mask.planes[0].data[int64_t(y) * mask.planes[0].stride + x] =
                base[int64_t(by + y) * *stride + bx + x] > t ? 255 : 0;
    RegionLink list;
    initRegionList(&list);
    status = labelRegions(core, &mask, &list, nullptr, 255);
    // The mask is needed only for the labelling, so it is freed before the status is looked at and
    // no later exit has to do it.
    RetouchAllocator::freeImage(A, &mask);
    if (status == kKitNoMemory) {
        freeRegionList(A, &list);
        return kKitNoMemory;
    }
    uint32_t largest = 0;
    MaskRegion* pick = nullptr;
    for (RegionLink* l = list.next; l != &list; l = l->next) {
        MaskRegion* r = regionOf(l);
        // Regions nested inside another are passed over, so only outermost ones compete for the
        // largest bounding box.
        if (r->parent) continue;
        const uint32_t area = uint32_t(r->x1 - r->x0 + 1) * uint32_t(r->y1 - r->y0 + 1);
        if (area > largest) {
            largest = area;
            pick = r;
        }
    }
    int32_t result = kKitFailed;
    // The highlight must be small beside the eye box, which has to be at least ten times its area.
    // In a 40 by 30 box, 10 by 12 gives 1200 / 120 = 10 and passes, while 11 by 11 gives 9 and
    // fails.
    if (pick && largest != 0 && uint32_t(w) * uint32_t(h) / largest > 9) {
        pointOut[0] = (pick->x1 - pick->x0 + 2) / 2 + pick->x0 + bx;
        pointOut[1] = (pick->y1 - pick->y0 + 2) / 2 + pick->y0 + by;
        result = kKitOk;
    }
    freeRegionList(A, &list);
    return result;
}

// Runs the steps for each face and merges their statuses through combineStatus. With analyseAll
// set every step is tried; otherwise the feature levels choose. A step whose done flag is already
// set in the record is not measured again and only contributes its bit.
int32_t analyseFaceEntries(RetouchCore* core, const ImageDescriptor* image, const RetouchFaceEntry* entries,
                           int32_t count, int32_t analyseAll) {
    if (!core || !image || (count > 0 && !entries)) return kKitBadArgument;
    auto on = [&](RetouchFeature f) { return core->featureLevels[f] != 0; };
    int32_t running = kKitNothingDone;
    auto step = [&](int32_t r) { running = combineStatus(running, r); };
    int32_t nextId = 1;
    for (int32_t i = 0; i < count; ++i) {
        const RetouchFaceEntry& e = entries[i];
        FaceParamRecord* rec = findFaceParamRecord(core, e.faceId);
        if (!rec) {
            // A face without a record takes the first free one, and with none left it is skipped
            // without an error. coreAnalyse enlarges the array beforehand for this reason. When
            // all ids are zero, new records are numbered from 1 in entry order.
            for (int32_t k = 0; k < core->faceParamCount && !rec; ++k)
                if (faceParamRecordIsFree(&core->faceParams[k])) rec = &core->faceParams[k];
            if (!rec) continue;
            rec->faceId = core->allIdsZero ? nextId++ : e.faceId;
        }
        const bool eyes = hasBox(e.eyeBox0) && hasBox(e.eyeBox1);
        // The mouth, cheeks and lips of a face too small for the eye features are placed from the
        // points that stand in for its eye squares.
        RetouchFaceEntry placed;
        const bool placedEyes = withEyeSquares(e, 1024, 1024, &placed);
        // The mask is rebuilt on every call, while the done flags and findings persist in the
        // record.
        rec->featureMask = 0;
        bool mouth, eyeStep, blush, mascara, eyeshadow, lipstick;
        if (analyseAll) {
            // The same three bits the branches below set one by one: 1, 8 and 0x10000. They need
            // no measurement.
            rec->featureMask = 0x10009;
            mouth = eyeStep = blush = mascara = eyeshadow = lipstick = true;
        } else {
            if (on(kSkinSmoothing)) {
                rec->featureMask = 1;
                running = 0;
            }
            if (on(kSkinToning)) {
                // This assigns rather than adds, so the value 9 carries the smoothing bit along.
                rec->featureMask = on(kSkinSmoothing) ? 9 : 8;
                running = 0;
            }
            if (on(kBlemishRemoval)) {
                rec->featureMask |= 0x10000;
                running = 0;
            }
            // Lipstick needs the mouth analysis as well as its own step further down.
            mouth = on(kTeethWhitening) || on(kLipstick);
            eyeStep = on(kEyeEnlargement) || on(kCatchlight);
            blush = on(kBlush);
            mascara = on(kMascara);
            eyeshadow = on(kEyeshadow);
            lipstick = on(kLipstick);
        }
        FaceStageRecord st;
        if (mouth) {
            if (rec->mouthBlock.mouthDone == 0) {
                freshStage(placed, &st);
                const int32_t r = analyseMouth(core, image, &st, &rec->mouthBlock);
                step(r);
                if (r == kKitOk) rec->featureMask |= 0x4;
            } else {
                rec->featureMask |= 0x4;
            }
        }
        if (eyeStep) {
            bool catchlight = true;
            if (rec->eyesFound) {
                rec->featureMask |= 0x10;
            } else {
                const int32_t r = runEyeStep(core, image, e, rec);
                step(r);
                // With regions outside the image the catchlight step would only fail in the same
                // way, so it is left out and the error is counted once.
                if (r == kKitBadArgument && !regionsOk(e, image)) catchlight = false;
            }
            if (rec->catchlightTried) {
                rec->featureMask |= 0x80;
            } else if (catchlight && rec->eyesFound == 1) {
                step(runCatchlightStep(core, image, e, rec));
            }
        }
        if (blush) {
            if (rec->blushDone == 0) {
                if (!regionsOk(e, image)) {
                    step(kKitBadArgument);
                } else if (!placedEyes) {
                    step(kKitNothingDone);
                } else {
                    rec->blushDone = 1;
                    cheekBoxes(placed, rec);
                    rec->blushRefWidth = e.faceRect.width;
                    rec->featureMask |= 0x100;
                    step(kKitOk);
                }
            } else {
                rec->featureMask |= 0x100;
            }
        }
        // The make-up steps only note that the face can take them.
        auto makeupStep = [&](int32_t& done, int32_t& refWidth, uint32_t bit, bool needLandmarks, bool needImage,
                              bool widthFirst, bool eyes) {
            if (done) {
                rec->featureMask |= int32_t(bit);
                return;
            }
            if (!regionsOk(e, image)) return step(kKitBadArgument);
            if (needImage && !imageUsable(image)) return step(kKitBadArgument);
            // Lipstick alone asks for this: its reference width is stored even when the face then
            // turns out not to qualify.
            if (widthFirst) refWidth = e.faceRect.width;
            if (!eyes || (needLandmarks && e.landmarkCount == 0)) return step(kKitNothingDone);
            done = 1;
            refWidth = e.faceRect.width;
            rec->featureMask |= int32_t(bit);
            step(kKitOk);
        };
        if (mascara) makeupStep(rec->mascaraDone, rec->mascaraRefWidth, 0x200, true, false, false, eyes);
        if (eyeshadow) makeupStep(rec->eyeshadowDone, rec->eyeshadowRefWidth, 0x400, false, true, false, eyes);
        if (lipstick) makeupStep(rec->lipstickDone, rec->lipstickRefWidth, 0x800, false, true, true, placedEyes);
        if (eyes) {
            if (analyseAll) {
                // 0xF022 is the sum of all the bits in the table below, so a new table entry has
                // to be added here too.
                rec->featureMask |= 0xF022;
                step(kKitOk);
            } else {
                static const struct {
                    RetouchFeature f;
                    int32_t bit;
                } kEyeBits[] = {{kDeflash, 0x20},    {kEyeEnhancement, 0x2}, {kEyeliner, 0x1000},
                                {kLipliner, 0x2000}, {kLipSharpening, 0x4000}, {kEyeCircles, 0x8000}};
                for (const auto& b : kEyeBits)
                    if (on(b.f)) {
                        rec->featureMask |= b.bit;
                        step(kKitOk);
                    }
            }
        } else if (placedEyes) {
            // The lip features of a face too small for the eye features.
            if (analyseAll) {
                rec->featureMask |= 0x6000;
                step(kKitOk);
            } else {
                for (const auto& b : {std::pair<RetouchFeature, int32_t>{kLipliner, 0x2000}, {kLipSharpening, 0x4000}})
                    if (on(b.first)) {
                        rec->featureMask |= b.second;
                        step(kKitOk);
                    }
            }
        }
    }
    const bool slimming = on(kFaceSlimming);
    if (analyseAll || slimming) {
        // Faces too small for the eye features are outlined from the points standing in for their
        // eye squares; the others' entries go as they are.
        RetouchFaceEntry* placed = nullptr;
        for (int32_t i = 0; i < count && !placed; ++i) {
            RetouchFaceEntry s;
            const RetouchFaceEntry& e = entries[i];
            if ((hasBox(e.eyeBox0) && hasBox(e.eyeBox1)) || !withEyeSquares(e, 1024, 1024, &s)) continue;
            const uint64_t bytes = uint64_t(count) * sizeof(RetouchFaceEntry);
            placed = bytes <= UINT32_MAX ? static_cast<RetouchFaceEntry*>(kitAlloc(core->allocator, uint32_t(bytes))) : nullptr;
            if (!placed) return kKitNoMemory;
            for (int32_t k = 0; k < count; ++k) withEyeSquares(entries[k], 1024, 1024, &placed[k]);
        }
        const int32_t r = analyseFaceContour(core, image, placed ? placed : entries, count, core->faceParams);
        kitFree(core->allocator, placed);
        // Without faces no step has run, so the contour result stands alone instead of being
        // merged into running.
        if (count < 1) return analyseAll ? r : combineStatus(kKitNothingDone, r);
        step(r);
    } else if (count < 1) {
        return kKitNothingDone;
    }
    return running;
}

// Analyses all faces for every feature and keeps the findings in the core. Bad ids or a single
// face outside the image refuse the whole call before any image set-up or allocation. idsOut may
// be null; otherwise it needs room for count ids.
int32_t coreAnalyse(RetouchCore* core, const ImageDescriptor* image, const RetouchFaceEntry* entries, uint32_t count,
                    int32_t* idsOut) {
    if (!core || !image || !entries || count == 0 || count > 0x7FFFFFFF) return kKitBadArgument;
    core->callHistory |= kCoreCalledAnalyse;
    if (checkEntryIds(entries, count, &core->allIdsZero) != kKitOk) return kKitBadArgument;
    for (uint32_t i = 0; i < count; ++i)
        if (!regionsOk(entries[i], image)) return kKitBadArgument;

    // The set-up brings Cr-first chroma into Cb-first order in place; it is swapped back below.
    auto* caller = const_cast<ImageDescriptor*>(image);
    // This may alter the caller's pixels, so from here every exit, including the failure just
    // below, has to go through restoreApplyFormat.
    int32_t status = setupApplyFormat(core, 0, nullptr, caller, nullptr, nullptr);
    if (status != kKitOk) {
        restoreApplyFormat(core, caller, nullptr);
        return status;
    }
    const ImageDescriptor* work = &core->format.applyImage;

    uint32_t fresh = 0;
    // With 2 records kept and 3 faces of which 1 is known, fresh is 2 and the array grows to 4.
    // Faces with id 0 are counted as new each time.
    for (uint32_t i = 0; i < count; ++i)
        if (!findFaceParamRecord(core, entries[i].faceId)) ++fresh;
    if (fresh) {
        const uint64_t n = uint64_t(core->faceParamCount) + fresh;
        const uint64_t bytes = n * sizeof(FaceParamRecord);
        auto* grown = bytes > UINT32_MAX ? nullptr
                                         : static_cast<FaceParamRecord*>(kitAlloc(core->allocator, uint32_t(bytes)));
        if (!grown) {
            restoreApplyFormat(core, caller, nullptr);
            return kKitNoMemory;
        }
        // The added records must start at zero so that their done flags are clear and each step
        // runs. The old records are copied in front with their findings, and only then is the old
        // array freed.
        std::memset(grown, 0, size_t(bytes));
        if (core->faceParams)
            std::memcpy(grown, core->faceParams, size_t(core->faceParamCount) * sizeof(FaceParamRecord));
        kitFree(core->allocator, core->faceParams);
        core->faceParams = grown;
        core->faceParamCount = int32_t(n);
    }

    status = analyseFaceEntries(core, work, entries, int32_t(count), 1);

    const int32_t w = int32_t(core->format.imageWidth), h = int32_t(core->format.imageHeight);
    for (uint32_t i = 0; i < count; ++i) {
        FaceStageRecord st;
        freshStage(entries[i], &st);
        // The region analysis runs only for landmarks that pass the shape check. A failed check
        // leaves the returned status unchanged.
        st.shapeOk = checkLandmarkShape(core, &w, &h, &st);
        if (st.shapeOk) analyseFaceRegions(core, &st, 1, 1024, 1024);
    }

    if (idsOut) {
        for (uint32_t i = 0; i < count; ++i) idsOut[i] = entries[i].faceId;
        auto entryOf = [&](int32_t id) -> const RetouchFaceEntry* {
            for (uint32_t k = 0; k < count; ++k)
                if (entries[k].faceId == id) return &entries[k];
            return &entries[0];
        };
        // Each id is inserted into the ordered part before it by swaps. Faces 1, 2 and 3 with both
        // eyes and areas 100, 400 and 900 go from 1, 2, 3 to 2, 1, 3, then 3, 1, 2 and finally 3,
        // 2, 1. The records themselves stay where they are.
        for (uint32_t i = 1; i < count; ++i)
            for (uint32_t j = 0; j < i; ++j)
                if (ranksBefore(*entryOf(idsOut[i]), *entryOf(idsOut[j]))) {
                    const int32_t t = idsOut[i];
                    idsOut[i] = idsOut[j];
                    idsOut[j] = t;
                }
    }
    // Comes after the last use of the working image, since the analyses above must see the
    // converted chroma order.
    restoreApplyFormat(core, caller, nullptr);
    return status;
}

}  // namespace vmrk
