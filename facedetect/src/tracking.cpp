// Tracking-mode routines: box smoothing over a track's history, removal and merging of
// overlapping tracks, the plausibility tests of a tracked box, and the projection-profile
// matcher that follows a face from frame to frame.
#include "tracking.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "eye_routines.h"

// Keeps tracked faces stable between frames by working on the result nodes linked in resultList.
// Each node carries buffers in its owned slots: slot 0 is the ring of past boxes, slot 4 the
// TrackState, slot 5 the reference profiles. buildTrackProfiles must have filled slot 5 before
// trackByProfiles can slide those profiles over a new image and move detectionBox. smoothTracks
// turns detectionBox into reportedBox and a predicted box. removeOverlappingTracks compares
// reported boxes, while mergeWithOverlappingTrack compares detection boxes; both drop nodes
// through freeResultNode and raise resultChangeCounter.
VM_FD_NAMESPACE_BEGIN

TrackState* trackStateOf(FaceScannerAllocator* allocator, ResultNode* node) {
    // The state is made on first use. Zeroing it gives ringCount 0, which smoothTracks takes as a
    // track without history. A failed allocation returns null, so callers have to test the result.
    if (!node->owned[4]) {
        node->owned[4] = allocator->ops->allocate(allocator, sizeof(TrackState));
        if (!node->owned[4]) return nullptr;
        std::memset(node->owned[4], 0, sizeof(TrackState));
    }
    return static_cast<TrackState*>(node->owned[4]);
}

// Splices the nodes behind `after`, up to the end of head's ring, in front of `to` and keeps their
// order; if `to` is a list head, they are appended to its list. With head, A, B, C and after = A,
// B and C move and A stays. Only links change.
void moveNodesAfter(FdLink* head, FdLink* after, FdLink* to) {
    if (after->next == head) return;
    // Both ends of the moved chain have to be read before the old ring is closed, because closing
    // it overwrites after->next and head->prev.
    FdLink* first = after->next;
    FdLink* last = head->prev;
    after->next = head;
    head->prev = after;
    first->prev = to->prev;
    to->prev->next = first;
    last->next = to;
    to->prev = last;
}

namespace {

// The buffer in owned[0] must have room for this many FdRect, since smoothTracks writes slots 0 to
// 9.
constexpr int kBoxRingSlots = 10;

int64_t areaOf(const FdRect& r) {
    // Widened before the multiplication, so large boxes do not overflow 32 bits.
    return int64_t(r.w) * r.h;
}

}  // namespace

// The side is the mean of width and height, cut down until the square fits around the box's centre
// without leaving the image. A 40x60 box at (0, 0) has its centre at (20, 30) and a half side of
// 25, cut to 20 by the left edge, giving a 40x40 square at (0, 10).
FdRect squareAroundBox(const FdRect& box, int32_t imageWidth, int32_t imageHeight) {
    const int32_t cx = box.x + box.w / 2, cy = box.y + box.h / 2;
    int32_t half = (box.w + box.h) / 4;
    half = std::min({half, cx, cy, imageWidth - cx, imageHeight - cy});
    // A centre outside the image makes an edge distance negative; the result is then an empty
    // square.
    if (half < 0) half = 0;
    return FdRect{cx - half, cy - half, 2 * half, 2 * half};
}

// Slides the shorter reference along the candidate, first in whole samples, then in quarter
// samples around the best one, and returns the lowest sum of absolute differences. UINT32_MAX
// means the profiles cannot be compared, and `out` is then left untouched.
uint32_t matchProjectionProfiles(const ProjectionProfile& reference, const ProjectionProfile& candidate,
                                 FdRect* out) {
    const int32_t f = reference.length, g = candidate.length;
    if (f <= 0 || g < f || (reference.horizontal != 0) != (candidate.horizontal != 0)) return UINT32_MAX;
    // Cost of the reference against the candidate read at q / 4 positions.
    auto costAt = [&](int32_t q) {
        const int32_t k = q >> 2, c = q & 3;
        uint64_t cost = 0;
        for (int row = 0; row < 3; ++row) {
            const int32_t* ref = reference.rows[row];
            const int32_t* cand = candidate.rows[row];
            for (int32_t i = 0; i < f; ++i) {
                int64_t v = cand[k + i];
                // Linear interpolation between neighbours: 100 and 108 at a quarter give 102. It
                // reads one sample further than a whole shift does, which is why the search below
                // limits its quarter positions.
                if (c != 0) v += ((int64_t(cand[k + i + 1]) - cand[k + i]) * c) >> 2;
                cost += static_cast<uint64_t>(std::llabs(int64_t(ref[i]) - v));
            }
        }
        // Capped one below UINT32_MAX, so a very poor match is not mistaken for the refusal value.
        return std::min<uint64_t>(cost, UINT32_MAX - 1);
    };
    int32_t bestShift = 0;
    uint64_t best = UINT64_MAX;
    for (int32_t j = 0; j <= g - f; ++j) {
        const uint64_t cost = costAt(4 * j);
        // The strict comparison keeps the earliest shift on a tie, and below it keeps the whole
        // shift over an equally good quarter.
        if (cost < best) {
            best = cost;
            bestShift = j;
        }
    }
    int32_t bestQ = 4 * bestShift;
    // With equal lengths only shift 0 exists, and no quarter step has a sample to interpolate
    // with.
    if (g != f) {
        int32_t from = 4 * bestShift - 3, to = 4 * bestShift + 3;
        // At either end the search goes inwards only: below 0 it would read before the candidate,
        // and above 4 * (g - f) past its last sample.
        if (bestShift == 0) {
            from = 1;
            to = 3;
        } else if (bestShift == g - f) {
            to = 4 * bestShift - 1;
        }
        for (int32_t q = from; q <= to; ++q) {
            if (q == 4 * bestShift) continue;
            const uint64_t cost = costAt(q);
            if (cost < best) {
                best = cost;
                bestQ = q;
            }
        }
    }
    // Quarter samples become pixels through the reference's step; the candidate's step is not
    // used. bestQ = 46 with step 5 gives 230 >> 2 = 57 pixels.
    const int32_t move = static_cast<int32_t>((int64_t(bestQ) * reference.step) >> 2);
    const int32_t side = candidate.horizontal ? candidate.box.w : candidate.box.h;
    if (out) {
        *out = candidate.box;
        if (candidate.horizontal)
            out->x += move;
        else
            out->y += move;
        out->w = out->h = side;
    }
    return static_cast<uint32_t>(best);
}

void FaceScanner::smoothTracks() {
    const int32_t longSide = std::max(frameWidth, frameHeight);
    // Tolerances in 1/1024 of the face size, proportionally less for small frames.
    const int64_t scaleNum = longSide >= 320 ? 320 : std::max(longSide, 1);
    // For a frame whose longer side is 160, the first tolerance falls from 307 to 153.
    const int64_t tolerances[4] = {307 * scaleNum / 320, 154 * scaleNum / 320, 102 * scaleNum / 320,
                                   31 * scaleNum / 320};
    // Blend weight of the detection against the previous box (1/10), by smoothing level.
    const int32_t level = std::min<int32_t>(4, static_cast<int32_t>(active.trackingLevel) / 25);
    const int32_t weights[5] = {10, 8, 7, 6, 5};
    for (FdLink* l = resultList.next; l != &resultList; l = l->next) {
        ResultNode* node = nodeFromLink(l);
        auto* ring = static_cast<FdRect*>(node->owned[0]);
        TrackState* state = trackStateOf(allocator, node);
        if (!ring || !state) continue;
        const FdRect d = node->detectionBox;
        const FdRect previous = node->reportedBox;
        // Motion estimate from the shift of the detection's centre.
        if (state->ringCount > 0) {
            const FdRect& p = state->previousDetection;
            // Motion is held in 1/16 pixel and averaged with its old value. A centre that moves 10
            // pixels from rest gives mx = 160 and motionX = 80, a forecast of 5 pixels.
            const int32_t mx = ((d.x + d.w / 2) - (p.x + p.w / 2)) * 16,
                          my = ((d.y + d.h / 2) - (p.y + p.h / 2)) * 16;
            state->motionX = (state->motionX + mx) / 2;
            state->motionY = (state->motionY + my) / 2;
        }
        state->previousDetection = d;

        int32_t& c = state->ringCount;
        // The count keeps rising while the slot wraps, so the valid entries are the first min(c,
        // 10) slots, which the averaging relies on.
        ring[c % kBoxRingSlots] = d;
        ++c;
        FdRect reported = d;
        // With fewer than three boxes the detection is reported as it is.
        if (c >= 3) {
            const int n = std::min(c, kBoxRingSlots);
            int64_t sum[4] = {};
            for (int k = 0; k < n; ++k) {
                sum[0] += ring[k].x;
                sum[1] += ring[k].y;
                sum[2] += ring[k].w;
                sum[3] += ring[k].h;
            }
            const FdRect mean{static_cast<int32_t>(sum[0] / n), static_cast<int32_t>(sum[1] / n),
                              static_cast<int32_t>(sum[2] / n), static_cast<int32_t>(sum[3] / n)};
            const int64_t size = std::max(1, d.w);
            // Distance between the centres of detection and average, in 1/1024 of the face width.
            // In a large frame and with a width of 100, 8 pixels give 81 (steady), 20 give 204
            // (moving) and 31 give 317 (a jump).
            const int64_t moved = std::max(std::llabs(int64_t(d.x + d.w / 2) - (mean.x + mean.w / 2)),
                                           std::llabs(int64_t(d.y + d.h / 2) - (mean.y + mean.h / 2))) *
                                  1024 / size;
            if (moved > tolerances[0]) {
                // A jump: the history restarts and the box follows the detection.
                ring[0] = d;
                // Counting from 1 makes slot 1 the next one written, so boxes from before the jump
                // drop out of the average. It also keeps the motion estimate running, as that
                // needs a count above 0.
                c = 1;
                FdRect shifted{d.x + state->motionX / 16, d.y + state->motionY / 16, d.w, d.h};
                // The motion is added only if the shifted box stays wholly inside the frame.
                if (shifted.x >= 0 && shifted.y >= 0 && shifted.x + shifted.w <= frameWidth &&
                    shifted.y + shifted.h <= frameHeight)
                    reported = shifted;
                const int32_t wgt = weights[level];
                if (wgt < 10 && previous.w > 0) {
                    reported = FdRect{(reported.x * wgt + previous.x * (10 - wgt)) / 10,
                                      (reported.y * wgt + previous.y * (10 - wgt)) / 10,
                                      (reported.w * wgt + previous.w * (10 - wgt)) / 10,
                                      (reported.h * wgt + previous.h * (10 - wgt)) / 10};
                }
            } else if (moved <= tolerances[2]) {
                reported = mean;  // steady: the average of the history
            } else {
                // Moving: half-way towards the average.
                reported =
                    FdRect{(d.x + mean.x) / 2, (d.y + mean.y) / 2, (d.w + mean.w) / 2, (d.h + mean.h) / 2};
            }
        }
        // Taken before the box is squared, so the prediction keeps its proportions.
        state->predicted = FdRect{reported.x + state->motionX / 16, reported.y + state->motionY / 16,
                                  reported.w, reported.h};
        if (node->missCount == 0) {
            // A track found in this frame reports a square.
            const int32_t side = (reported.w + reported.h) / 2;
            // The square shares the box's centre: 40x60 becomes 50x50, moved by -5 in x and +5 in
            // y.
            reported = FdRect{reported.x + (reported.w - side) / 2, reported.y + (reported.h - side) / 2,
                              side, side};
        }
        node->reportedBox = reported;
    }
}

// Compares each pair once and drops one of them when the overlap exceeds a quarter of either area.
// A small box inside a large one therefore counts as overlapping.
void FaceScanner::removeOverlappingTracks() {
    for (FdLink* a = resultList.next; a != &resultList; a = a->next) {
        ResultNode* na = nodeFromLink(a);
        for (FdLink* b = a->next; b != &resultList;) {
            ResultNode* nb = nodeFromLink(b);
            // Advanced before the comparison, because nb may be freed below.
            b = b->next;
            const int64_t inter = overlapArea(na->reportedBox, nb->reportedBox);
            const int64_t aa = areaOf(na->reportedBox), ab = areaOf(nb->reportedBox);
            if (inter * 4 <= aa && inter * 4 <= ab) continue;
            // The weaker of the two goes: smaller area x score.
            const uint64_t wa = uint64_t(std::max<int64_t>(aa, 0)) * na->score;
            const uint64_t wb = uint64_t(std::max<int64_t>(ab, 0)) * nb->score;
            // On a tie the later node in the list goes.
            if (wb <= wa) {
                freeResultNode(allocator, nb);
                ++resultChangeCounter;
            } else {
                // `a` goes: continue from the node before it.
                FdLink* before = a->prev;
                freeResultNode(allocator, na);
                ++resultChangeCounter;
                // The outer loop's step then leads from here to the node that followed the freed
                // one; `before` may be the list head itself.
                a = before;
                break;
            }
        }
    }
}

// Settles the given node against the track it overlaps most. The result is the surviving node, or
// null if the given one was dropped, so callers must go on with the returned pointer and not the
// one they passed.
ResultNode* FaceScanner::mergeWithOverlappingTrack(ResultNode* node) {
    ResultNode* target = nullptr;
    int64_t most = 0;
    for (FdLink* l = resultList.next; l != &resultList; l = l->next) {
        ResultNode* other = nodeFromLink(l);
        if (other == node) continue;
        const int64_t inter = overlapArea(node->detectionBox, other->detectionBox);
        if (inter > most) {
            most = inter;
            target = other;
        }
    }
    if (!target) return node;
    const int64_t an = areaOf(node->detectionBox), at = areaOf(target->detectionBox);
    // The overlap must exceed 40% of both areas. Two 100x100 boxes shifted sideways by 50 share
    // 5000 and merge; shifted by 60 they share 4000, which is not enough.
    if (most * 10 > an * 4 && most * 10 > at * 4) {
        // The same face: the given node's boxes, id, counters and buffers (its histories) move
        // onto the track's place in the list; the track's own buffers go with the given node.
        const FdLink keptLink = target->link;
        const int32_t keptId = target->result.id;
        // Needs at least as many slots as owned has.
        void* keptBuffers[6];
        std::copy(std::begin(target->owned), std::end(target->owned), keptBuffers);
        *target = *node;
        // The struct copy also overwrote the link, so the track's own neighbours are put back to
        // keep the list intact.
        target->link = keptLink;
        if (target->result.id == 0) target->result.id = keptId;
        // Exchanging the buffers leaves each with one owner; otherwise freeing the node would
        // release those the target now uses.
        std::copy(std::begin(keptBuffers), std::end(keptBuffers), node->owned);
        freeResultNode(allocator, node);
        ++resultChangeCounter;
        return target;
    }
    // Two different boxes fighting over one face: the new one survives only when it has
    // been seen often and its size stays closer to what it was.
    const int64_t newChange = std::llabs(int64_t(node->detectionBox.w) - node->boxCopy.w);
    const int64_t oldChange = std::llabs(int64_t(target->detectionBox.w) - target->boxCopy.w);
    // With widths going from 98 to 100 for the node and from 90 to 100 for the track, the changes
    // are 2 and 10, and the track goes if the node has more than 4 hits.
    if (node->hits > 4 && newChange < oldChange) {
        freeResultNode(allocator, target);
        ++resultChangeCounter;
        return node;
    }
    freeResultNode(allocator, node);
    ++resultChangeCounter;
    return nullptr;
}

bool FaceScanner::isPlausibleTrack(const ResultNode* node, const FdRect& box) const {
    const int32_t side = std::max(box.w, box.h);
    if (box.w <= 0 || box.h <= 0) return false;
    // A limit of 0 switches that check off.
    if (active.minFaceSize != 0 && side < static_cast<int32_t>(active.minFaceSize)) return false;
    if (active.maxFaceSize != 0 && side > static_cast<int32_t>(active.maxFaceSize)) return false;
    // The size may change by a quarter between frames.
    const int32_t before = node->reportedBox.w;
    // The longer side must stay between 3/4 and 4/3 of the last reported width: after 80, sides
    // from 60 to 106 pass. A node not yet reported, with width 0, skips the test.
    if (before > 0 && (side * 4 < before * 3 || side * 3 > before * 4)) return false;
    return true;
}

// Counts the box's pixels that look like skin and asks for a minimum share. Without colour data
// every pixel passes, so only the plausibility and image checks decide.
bool FaceScanner::checkSkinCoverage(const ResultNode* node, const FdRect& box, bool firstFound) const {
    if (!isPlausibleTrack(node, box)) return false;
    const ScanImage* grey = greyImage[0];
    const ScanImage* skin = skinMap[0];
    if (!grey || !grey->data) return false;
    // Only the part inside the image is counted, so an overhanging box is not penalised.
    const int32_t x0 = std::max(0, box.x), y0 = std::max(0, box.y);
    const int32_t x1 = std::min<int32_t>(box.x + box.w, static_cast<int32_t>(grey->width));
    const int32_t y1 = std::min<int32_t>(box.y + box.h, static_cast<int32_t>(grey->height));
    if (x1 <= x0 || y1 <= y0) return false;
    const bool colour = frameState->colourFlag && skin && skin->data;
    const uint8_t* chroma = grey->data + size_t(grey->width) * grey->height;
    int64_t pass = 0, count = 0;
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) {
            ++count;
            if (!colour) {
                ++pass;
                continue;
            }
            const uint32_t cls = skin->data[size_t(y / 2) * skin->width + x / 2];
            // Chroma pairs follow the luma plane at half height, and clearing the lowest bit of x
            // finds the start of a pair: pixel (5, 3) reads bytes 4 and 5 of chroma row 1.
            const uint8_t* cbcr = chroma + size_t(y / 2) * grey->width + (x & ~1);
            // The engine's build keeps the chroma as two planes; it tests the skin class only.
            const bool inRange = kEngineBuild || node->cbHigh < node->cbLow ||
                                 (cbcr[0] >= node->cbLow && cbcr[0] <= node->cbHigh &&
                                  cbcr[1] >= node->crLow && cbcr[1] <= node->crHigh);
            if (cls >= 1 && inRange) ++pass;
        }
    // About 35% for a first find larger than 22 pixels, otherwise about 17.5%. A 40x40 box needs
    // 560 or 280 passing pixels.
    const int64_t need = (firstFound && box.w > 22 && box.h > 22) ? 358 : 179;
    return pass * 1024 >= need * count;
}

namespace {

constexpr int kProfileSamples = 22;
// Twice the reference length, which leaves shifts from 0 to 22 samples.
constexpr int kSearchSamples = 44;

// A track's reference profiles, kept in the second of its tracking buffers.
struct TrackProfiles {
    int32_t step;  // pixels between samples
    int32_t x[3][kProfileSamples];
    int32_t y[3][kProfileSamples];
};

// Luma and chroma samples of the scan image, clamped to its edges. The engine's build keeps
// its chroma in another layout and profiles luma only.
struct Sampler {
    const ScanImage* grey;
    int32_t width, height;
    void at(int32_t x, int32_t y, int32_t out[3]) const {
        x = std::max(0, std::min(width - 1, x));
        y = std::max(0, std::min(height - 1, y));
        const uint8_t* luma = grey->data;
        out[0] = luma[size_t(y) * width + x];
        if (kEngineBuild || height < 2) {
            // Three equal rows merely triple the matching cost, so below the cap the best shift is
            // the same as with luma alone.
            out[1] = out[2] = out[0];
            return;
        }
        const uint8_t* pair = luma + size_t(width) * height + size_t(y / 2) * width + (x & ~1);
        out[1] = pair[0];
        out[2] = pair[1];
    }
};

// Column sums (along x) or row sums (along y) of a count-long strip of sample positions.
void profileOf(const Sampler& s, int32_t x0, int32_t y0, int32_t step, int32_t count, bool alongX,
               int32_t rows[3][kSearchSamples]) {
    // Each entry sums 22 samples taken across the strip. count must not exceed kSearchSamples, the
    // length of the rows.
    for (int32_t j = 0; j < count; ++j) {
        int32_t sum[3] = {0, 0, 0};
        for (int32_t i = 0; i < kProfileSamples; ++i) {
            int32_t v[3];
            if (alongX)
                s.at(x0 + j * step, y0 + i * step, v);
            else
                s.at(x0 + i * step, y0 + j * step, v);
            for (int c = 0; c < 3; ++c) sum[c] += v[c];
        }
        for (int c = 0; c < 3; ++c) rows[c][j] = sum[c];
    }
}

}  // namespace

// Stores how the face looks at detectionBox for later matching. The buffer is reused on later
// calls, and all its fields are rewritten.
bool FaceScanner::buildTrackProfiles(ResultNode* node) {
    const ScanImage* grey = greyImage[0];
    const FdRect& b = node->detectionBox;
    if (!grey || !grey->data || b.w <= 0 || b.h <= 0) return false;
    if (!node->owned[5]) {
        node->owned[5] = allocator->ops->allocate(allocator, sizeof(TrackProfiles));
        if (!node->owned[5]) return false;
    }
    auto* p = static_cast<TrackProfiles*>(node->owned[5]);
    const Sampler s{grey, static_cast<int32_t>(grey->width), static_cast<int32_t>(grey->height)};
    // The shorter side divided by 22, rounded, and at least 1: a side of 100 gives step 5, so the
    // samples are spread over about 110 pixels.
    p->step = std::max(1, (std::min(b.w, b.h) + kProfileSamples / 2) / kProfileSamples);
    const int32_t cx = b.x + b.w / 2, cy = b.y + b.h / 2;
    const int32_t x0 = cx - (kProfileSamples / 2) * p->step, y0 = cy - (kProfileSamples / 2) * p->step;
    int32_t rows[3][kSearchSamples];
    profileOf(s, x0, y0, p->step, kProfileSamples, true, rows);
    for (int c = 0; c < 3; ++c) std::copy(rows[c], rows[c] + kProfileSamples, p->x[c]);
    profileOf(s, x0, y0, p->step, kProfileSamples, false, rows);
    for (int c = 0; c < 3; ++c) std::copy(rows[c], rows[c] + kProfileSamples, p->y[c]);
    return true;
}

// Moves detectionBox to the best match in the current image and keeps its size. True means that a
// position was found; the cost of the match is not reported.
bool FaceScanner::trackByProfiles(ResultNode* node) {
    const ScanImage* grey = greyImage[0];
    const auto* p = static_cast<const TrackProfiles*>(node->owned[5]);
    if (!grey || !grey->data || !p) return false;
    const Sampler s{grey, static_cast<int32_t>(grey->width), static_cast<int32_t>(grey->height)};
    // The stored step is used, not one derived from the current box, so that samples of both
    // profiles lie equally far apart.
    const int32_t step = p->step, half = (kProfileSamples / 2) * step;
    FdRect box = node->detectionBox;
    // x, then y, then x again: each match is made on the strip through the latest box.
    for (int pass = 0; pass < 3; ++pass) {
        const bool alongX = pass != 1;
        const int32_t cx = box.x + box.w / 2, cy = box.y + box.h / 2;
        int32_t rows[3][kSearchSamples];
        // The search strip starts twice as far before the centre as the reference does, allowing a
        // move of up to `half` pixels either way.
        const int32_t x0 = alongX ? cx - 2 * half : cx - half;
        const int32_t y0 = alongX ? cy - half : cy - 2 * half;
        profileOf(s, x0, y0, step, kSearchSamples, alongX, rows);
        ProjectionProfile reference{
            {alongX ? p->x[0] : p->y[0], alongX ? p->x[1] : p->y[1], alongX ? p->x[2] : p->y[2]},
            kProfileSamples,
            alongX ? 1 : 0,
            step,
            {}};
        // A shift of j samples puts the reference's first sample at x0 + j * step.
        const FdRect start =
            alongX ? FdRect{box.x - half, box.y, box.w, box.h} : FdRect{box.x, box.y - half, box.w, box.h};
        ProjectionProfile candidate{{rows[0], rows[1], rows[2]}, kSearchSamples, alongX ? 1 : 0, 0, start};
        FdRect moved{};
        if (matchProjectionProfiles(reference, candidate, &moved) == UINT32_MAX) return false;
        if (alongX)
            box.x = moved.x;
        else
            box.y = moved.y;
    }
    // Written only after all three passes, so a refused match leaves the node's box unchanged.
    node->detectionBox = box;
    return true;
}

VM_FD_NAMESPACE_END
