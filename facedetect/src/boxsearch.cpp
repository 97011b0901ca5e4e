// Box search: looks for a known face again near its last box, for one roll and view. At three
// window sizes it walks outward from the box's centre in square rings, switches to a fine ring
// around every hit, and adds the best window once enough score has gathered.
#include <algorithm>

#include "eye_routines.h"

// Retests the surroundings of one square box and passes at most one window to addCandidate,
// returning 1 when that succeeds. The setSize lambda writes model size, scale, roll and view into
// scanner members; the bounds check, the window test and addCandidate work from them, so it has to
// run first for each size. Scores feed two sums: fineSum covers one coarse hit with its fine ring
// and can end the search early, while total runs across the sizes and decides at the end. The
// changed members are not restored on return.
VM_FD_NAMESPACE_BEGIN

namespace {

int32_t q10(int64_t v) {
    return static_cast<int32_t>((v + 512) >> 10);
}

bool axisRoll(int32_t r) {
    return r == 0 || r == 90 || r == 180 || r == -90;
}

}  // namespace

int FaceScanner::searchAroundBox(const FdRect& box, int32_t roll, int32_t view, int32_t minStep,
                                 int32_t lowThreshold) {
    if (box.w != box.h || box.w <= 0) return 0;
    const int32_t w = box.w;
    // The box's own size, then about 1.2 and 0.83 of it: w = 100 gives 100, 120 and 83.
    const int32_t sizes[3] = {w, q10(int64_t(w) * 1229), q10(int64_t(w) * 853)};
    const int32_t cx = box.x + w / 2, cy = box.y + w / 2;
    const bool still = (flags & kFlagTracking) == 0;
    rollRefine = (still || frameState->toneMode == 0) ? 1 : 0;
    const FdRect region = integralRect[0];

    int32_t bestScore = -1;
    FdRect best{0, 0, 0, 0};
    int64_t total = 0;
    int32_t hits = 0;
    int64_t fineSum = 0;

    // Window size, roll, scale and contrast normalisation for a face of u pixels.
    auto setSize = [&](int32_t u) {
        if (u < 22) {
            modelSize = 14;
            curRoll = axisRoll(roll) ? roll : 0;
        } else {
            modelSize = 22;
            curRoll = roll;
        }
        curView = view;
        // The + 1 makes up for the truncating division, so that scale * modelSize >> 10 gives u
        // back: for u = 100, 4655 * 22 >> 10 is 100, while 4654 would give 99.
        scale = static_cast<int32_t>(int64_t(u) * 1024 / modelSize + 1);
        areaFactor =
            static_cast<uint32_t>(std::max<int64_t>(1, (int64_t(1) << 30) / (int64_t(scale) * scale)));
        setVarianceShifts(u);
    };
    auto inside = [&](int32_t X, int32_t Y) {
        const int32_t n = (scale * modelSize) >> 10;
        // The - 1 reserves the column and row before the window, because the integral lookups
        // start one pixel up and left of it.
        return X - 1 >= region.x && Y - 1 >= region.y && X - 1 < region.x + region.w - n &&
               Y - 1 < region.y + region.h - n;
    };
    // The window test without refinement; the cascade variant follows the search phase.
    auto test = [&](int32_t X, int32_t Y, bool fine) {
        if (kEngineBuild) return testWindow(X, Y, fine ? 19u : 18u);
        contrastFactor = windowContrast(X, Y);
        if (contrastFactor < 0) return -103;
        const CascadeModel* cascade =
            selectCascade(*model(), curView, rollBucket(curRoll), modelSize, fine ? 1 : 0);
        if (!cascade) return -101;
        return walkWindow(X, Y, cascade, contrastFactor, tolerance);
    };

    bool accepted = false;
    int status = -1;
    for (int si = 0; si < 3 && !accepted; ++si) {
        const int32_t u = sizes[si];
        // Smaller than the 14-pixel model. A 13-pixel box is still searched at its 1.2 size, 16.
        if (u <= 13) continue;
        setSize(u);
        hitThreshold = 350;
        // X and Y are window corners, so the range is a quarter window either side of the centred
        // position: box.x = 200 with u = w = 100 gives 175 to 225, starting at 200.
        const int32_t xmin = std::max(cx - u / 2 - u / 4, region.x + 1);
        const int32_t xmax = std::min(xmin + 2 * (u >> 2), region.x + region.w - u - 1);
        const int32_t ymin = std::max(cy - u / 2 - u / 4, region.y + 1);
        const int32_t ymax = std::min(ymin + 2 * (u >> 2), region.y + region.h - u - 1);
        const int32_t coarse = std::max(q10(int64_t(u) * (kEngineBuild ? 97 : 49)), minStep);
        const int32_t fineStep = std::max(1, q10(scale));
        int32_t sx = (xmin + xmax) / 2, sy = (ymin + ymax) / 2;
        int32_t step = coarse;
        bool fine = false;
        fineSum = 0;
        // Coarse position to come back to after a fine ring.
        int32_t savedRing = 0, savedSx = sx, savedSy = sy, resumeX = 0, resumeY = 0;
        bool resuming = false;
        bool stopSize = false;
        int32_t ring = 0;
        for (int32_t rings = 0; rings < 99 && !stopSize && !accepted; ++rings) {
            const int32_t radius = ring * step;
            const int32_t left = sx - radius, right = sx + radius, top = sy - radius, bottom = sy + radius;
            // Once a ring lies outside the range on all four sides, every larger one does too.
            if (left < xmin && right > xmax && top < ymin && bottom > ymax) break;
            bool switched = false;
            for (int32_t Y = top; Y <= bottom && !switched && !accepted; Y += step) {
                const bool edgeRow = Y == top || Y == bottom;
                // Inner rows visit just their two ends, so only the outline of the ring is tested.
                // Ring 0 is an edge row; stepping it by right - left, which is 0, would never
                // finish.
                for (int32_t X = left; X <= right && !switched && !accepted;
                     X += (edgeRow || radius == 0) ? step : right - left) {
                    if (resuming) {
                        // Continue the coarse ring after the position of the hit.
                        if (Y < resumeY || (Y == resumeY && X < resumeX)) continue;
                        resuming = false;
                    }
                    if (X < xmin || X > xmax || Y < ymin || Y > ymax || !inside(X, Y)) continue;
                    const int score = test(X, Y, fine);
                    if (score <= 0) continue;
                    ++hits;
                    fineSum += score;
                    total += score;
                    if (score > bestScore) {
                        bestScore = score;
                        best = FdRect{X, Y, u, u};
                    }
                    if (!fine) {
                        fine = true;
                        // fineSum keeps the score of this coarse hit, but hits restarts and so
                        // counts fine windows only.
                        hits = 0;
                        savedRing = ring;
                        savedSx = sx;
                        savedSy = sy;
                        // One coarse step further on, so the window that hit is not tested and
                        // summed a second time.
                        resumeX = X + coarse;
                        resumeY = Y;
                        step = fineStep;
                        sx = X;
                        sy = Y;
                        ring = 0;  // the fine rings start with ring 1
                        switched = true;
                    } else if (!(scanOptions & 2) && fineSum >= hitThreshold) {
                        // Takes at least one fine hit on top of the coarse one: 200 and then 160
                        // pass 350, a lone coarse 400 does not.
                        accepted = true;
                    }
                }
            }
            if (accepted) break;
            if (fine && !switched && ring >= 1) {
                // Back to the coarse ring after the first fine ring.
                fine = false;
                fineSum = 0;
                sx = savedSx;
                sy = savedSy;
                step = coarse;
                ring = savedRing;
                resuming = true;
                continue;
            }
            // The hit was the last position of its ring, as in ring 0, so no position reached the
            // resume point. Left set, the flag would suppress positions of the next ring.
            if (resuming && !switched) resuming = false;
            ++ring;
        }
        if (!accepted) continue;

        FdRect chosen = best;
        int64_t chosenSum = fineSum;
        int32_t chosenHits = hits;
        if (si == 0) {
            // Early acceptance at the first size: try the 1.2 size with the best box's centre.
            const int32_t u1 = sizes[1];
            setSize(u1);
            // Moves the corner by half the size difference to keep the centre: from 100 to 120 it
            // shifts by -10.
            const int32_t X = best.x + (w - u1) / 2, Y = best.y + (w - u1) / 2;
            const int first = inside(X, Y) ? testWindow(X, Y, 7) : -101;
            if (first >= 0) {
                const int32_t d = std::max(1, q10(scale));
                int64_t sum = first;
                int32_t count = 1;
                int32_t top = first;
                FdRect topBox{X, Y, u1, u1};
                const int32_t around[4][2] = {{X, Y - d}, {X - d, Y}, {X + d, Y}, {X, Y + d}};
                for (const auto& p : around) {
                    if (!inside(p[0], p[1])) continue;
                    const int s = testWindow(p[0], p[1], 19);
                    if (s < 0) continue;
                    sum += s;
                    ++count;
                    if (s > top) {
                        top = s;
                        topBox = FdRect{p[0], p[1], u1, u1};
                    }
                }
                // The larger window takes over only if its best single score at least equals that
                // of the first size.
                if (top >= bestScore) {
                    chosen = topBox;
                    chosenSum = sum;
                    chosenHits = count;
                }
            }
        }
        const uint32_t score = static_cast<uint32_t>(std::min<int64_t>(chosenSum, INT32_MAX));
        // Passing refined = 1 makes addCandidate leave out its patch check while tracking; in
        // still mode a doubtful window is checked all the same.
        status = addCandidate(chosen, score, static_cast<int32_t>(score / 4), 1, chosenHits);
        return status == 0 ? 1 : 0;
    }

    if (bestScore > 1) {
        const int64_t u = std::max(fineSum, total);
        // lowThreshold eases only this closing test, to two thirds: 350 becomes 233. Hits from all
        // sizes count here, so several weak ones can add up to a candidate.
        const int32_t threshold = lowThreshold ? q10(int64_t(hitThreshold) * 683) : hitThreshold;
        if (u >= threshold) {
            const uint32_t score = static_cast<uint32_t>(std::min<int64_t>(u, INT32_MAX));
            status = addCandidate(best, score, static_cast<int32_t>(score / 4), 1, hits);
        }
    }
    return status == 0 ? 1 : 0;
}

VM_FD_NAMESPACE_END
