// The window scan: grid positions of one scale, every scan entry, confirmation of hits in
// the neighbourhood and at a second scale, and the dense search of near misses.
#include <algorithm>
#include <climits>

#include "cascade_model.h"
#include "row_helpers.h"
#include "tracking.h"
#include "walk_plans.h"

VM_FD_NAMESPACE_BEGIN

namespace {

uint32_t areaFactorFor(int32_t s) {
    const uint64_t sq = static_cast<uint64_t>(static_cast<int64_t>(s) * s);
    const uint64_t f = sq ? (uint64_t(1) << 30) / sq : 0;
    return f ? static_cast<uint32_t>(f) : 1u;
}

struct Shifts {
    int32_t first, second, base;
};

// Supported angle nearest to a, a in -179..180; ties go to the earlier angle of this list.
int32_t nearestSupportedAngle(int32_t a) {
    static constexpr int32_t kOrder[16] = {0,  90, 180, -90, 45,   -45,  135, -135,
                                           30, 60, 120, 150, -150, -120, -60, -30};
    int32_t best = 0, bestDistance = INT32_MAX;
    for (int32_t c : kOrder) {
        int32_t d = a - c;
        while (d > 180) d -= 360;
        while (d <= -180) d += 360;
        d = d < 0 ? -d : d;
        if (d < bestDistance) best = c, bestDistance = d;
    }
    return best;
}

int32_t wrapAngle(int32_t a) {
    while (a > 180) a -= 360;
    while (a <= -180) a += 360;
    return a;
}

// Window sizes of the search inside a turned head's hit: steps of 1/1.1 (Q10).
constexpr int32_t kShrink[6] = {1024, 931, 846, 769, 699, 635};

bool axisRoll(int32_t roll) {
    return roll == 0 || roll == 90 || roll == 180 || roll == -90;
}

// The small window (P = 14) tests only frontal views on the square's axes.
bool untriedAtSize(int32_t P, int32_t roll, int32_t view) {
    return P == 14 && (!axisRoll(roll) || view != 0);
}

// The alternative and pass step floors of a pass, with negative effort levels widening them.
struct StepFloors {
    int32_t alt, pass;
};
StepFloors stepFloors(const FaceScanner& sc, bool gated) {
    const int32_t b0 = sc.baseStep;
    int32_t e0 = sc.altStepFloor, f0 = sc.passStepFloor;
    const int32_t b1 = (b0 * 1536 + 512) >> 10;
    const int32_t v = sc.effortLevel;
    if (v < 0) {
        if (gated) {
            if (v >= -39)
                e0 = e0 + (b0 - e0) * (-v) / 40;
            else if (v == -40)
                e0 = b0;
            else if (v >= -79)
                e0 = f0 = b0 + (b1 - b0) * (-v - 40) / 40;
            else
                e0 = f0 = b1;
        } else {
            if (v <= -80)
                f0 = b1;
            else
                f0 = b0 + (b1 - b0) * (-v) / 80;
        }
    }
    return {e0, f0};
}

// Margin around a window of the given side: a twentieth of it (a tenth in the engine's build).
int32_t windowMargin(int32_t side) {
    return std::max(2, (side * (kEngineBuild ? 97 : 49) + 512) >> 10);
}

}  // namespace

int32_t FaceScanner::scanStep(int32_t side) const {
    const bool gated = frameState->colourFlag != 0 && frameState->thresholdSelector != 0;
    return std::max(stepFloors(*this, gated).pass, windowMargin(side));
}

int64_t FaceScanner::candidateCeiling() const {
    return (flags & kFlagTracking) ? trackCandidateCeiling : candidateLimit;
}

namespace {

// Everything one scanScale call keeps while it walks its grid.
struct ScanPass {
    FaceScanner& sc;
    int32_t s = 0, s2 = 0, P = 22, side = 0, side2 = 0, g = 2, step = 1, colStep = 1, rowStep = 1, d2 = 1;
    uint32_t a1 = 1, a2 = 1;
    Shifts sh1{}, sh2{};
    bool still = true;
    uint32_t secondFlags = 9;

    explicit ScanPass(FaceScanner& scanner) : sc(scanner) {}

    void useFirstScale() {
        sc.scale = s;
        sc.areaFactor = a1;
        sc.varShift1 = sh1.first, sc.varShift2 = sh1.second, sc.varShiftBase = sh1.base;
    }
    void useSecondScale() {
        sc.scale = s2;
        sc.areaFactor = a2;
        sc.varShift1 = sh2.first, sc.varShift2 = sh2.second, sc.varShiftBase = sh2.base;
    }

    // Hit threshold for a window of this pass at the given roll.
    int32_t threshold(int32_t roll) const {
        int32_t T = 350;
        if (side <= 21) {
            const int32_t l = ((66 - std::max(side, 12)) * 512) / 27;
            const int32_t k = still ? 205 : 512;
            T = ((1024 - ((l * k + 512) >> 10)) * 350 + 512) >> 10;
        }
        if (still && roll != 0 && roll != 30 && roll != -30 && roll != 45 && roll != -45) {
            const int32_t r = roll < 0 ? -roll : roll;
            auto raise = [&T](int32_t f) { T = (T * f) >> 10; };
            if (side > 41) {
                if (r == 60)
                    raise(1331);
                else if (r == 120)
                    raise(1434), raise(1229);
                else if (r == 135)
                    raise(1434);
                else
                    raise(1229);
            } else {
                if (r == 120)
                    raise(1536), raise(1536);
                else
                    raise(1536);
            }
        }
        return T;
    }
};

}  // namespace

namespace {

// Largest column step for which rows of windows walk side by side.
constexpr int32_t kMaxLaneStep = 8;

constexpr int kRowLayouts = 32;

// What a row's first tests read of the scanner and the pass, taken at the pass's start: the
// scan changes the scanner's scale state as it confirms hits, and helper threads make rows
// while it does.
struct RowInputs {
    WindowReads reads;  // at the pass's first scale
    FdRect region;      // of the integrals
    const FaceModel* model;
    const int16_t* entryViews;
    int32_t tolerance;
    uint32_t areaFactor;
};

// What a thread that makes rows keeps for itself: its plans (grown as walks get deeper) and the
// plans' reads laid out on the planes.
struct RowWorker {
    WalkPlanCache* plans;
    LaneLayout* layouts;  // [kRowLayouts]
    int layoutCount;

    // The layout of a cascade and table's reads on the planes; null without planes or room.
    LaneLayout* layoutFor(const LanePlanes& planes, const CascadeModel* cascade,
                          const EvaluatorTable* table) {
        if (!planes.data || !layouts) return nullptr;
        for (int i = 0; i < layoutCount; ++i)
            if (layouts[i].cascade == cascade && layouts[i].table == table) return &layouts[i];
        if (layoutCount == kRowLayouts) return nullptr;
        LaneLayout& l = layouts[layoutCount++];
        l.cascade = cascade;
        l.table = table;
        l.ready = 0;
        return &l;
    }
};

// The first test (flags 10) of every scan entry at every grid position of one row, made
// before the row is scanned: a pure function of the window, the entry and the pass's scale,
// so the scan can take a rejection from here and leave the scanner exactly as testing the
// window would have (roll, view, bucket, contrast factor).
struct RowTests {
    static constexpr int kUnknown = INT32_MIN;
    void* block;
    int32_t positions, entries;
    int32_t xStart, colStep, side, P;
    int32_t y;  // the row prepared, or INT32_MIN
    int32_t* entryRoll;  // [entries]
    int32_t* contrast;   // [positions]: the window's contrast factor; kUnknown when not tested
    int32_t* result;     // [positions x entries]: first-test result; kUnknown when not made here
    int16_t* roll;       // [positions x entries]: roll and view after the test's refinement
    int16_t* view;
    int8_t* bucket;      // [positions x entries]: bucket set by the test; -1 when left alone
    uint8_t* reach;         // [positions]: the scan reaches the position
    uint16_t* groupMembers;  // [8 x blocks of lane-width positions]: the positions of each walk group
    // Walk inputs by position, padded to whole blocks so a block's lanes read them in place:
    // the integral offset of the window's origin, and its contrast factor (0 where untested).
    int32_t* laneBase;
    int32_t* laneContrast;
    int32_t* tested;          // [positions]: the positions with a contrast factor to walk, in order
    uint16_t* testedMembers;  // [blocks]: the same as bits
    // The integral split by column for side-by-side walks (data null when not made).
    LanePlanes planes;

    static size_t align(size_t n) { return (n + 31) & ~size_t(31); }
    // Walks may start at any position, so a walk's inputs run up to sixteen past the last one.
    static uint64_t paddedPositions(int32_t positions) {
        return (static_cast<uint64_t>(positions) + kMaxLanes - 1) / kMaxLanes * kMaxLanes + kMaxLanes;
    }
    static uint64_t bytesFor(int32_t positions, int32_t entries) {
        const uint64_t p = static_cast<uint64_t>(positions), pe = p * static_cast<uint64_t>(entries);
        const uint64_t padded = paddedPositions(positions);
        return align(sizeof(RowTests)) + align(4 * uint64_t(entries)) + align(4 * p) + align(4 * pe) +
               2 * align(2 * pe) + align(pe) + align(p) + align(16 * ((p + 7) / 8)) + 2 * align(4 * padded) +
               align(4 * p) + align(2 * ((p + 7) / 8)) + 32;
    }
    static RowTests* place(void* block, int32_t positions, int32_t entries) {
        uint8_t* at = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(block) + 31) & ~uintptr_t(31));
        auto take = [&at](size_t n) {
            uint8_t* p = at;
            at += align(n);
            return p;
        };
        RowTests* t = reinterpret_cast<RowTests*>(take(sizeof(RowTests)));
        const size_t p = static_cast<size_t>(positions), pe = p * static_cast<size_t>(entries);
        t->block = block;
        t->positions = positions;
        t->entries = entries;
        t->y = INT32_MIN;
        t->entryRoll = reinterpret_cast<int32_t*>(take(4 * size_t(entries)));
        t->contrast = reinterpret_cast<int32_t*>(take(4 * p));
        t->result = reinterpret_cast<int32_t*>(take(4 * pe));
        t->roll = reinterpret_cast<int16_t*>(take(2 * pe));
        t->view = reinterpret_cast<int16_t*>(take(2 * pe));
        t->bucket = reinterpret_cast<int8_t*>(take(pe));
        t->reach = take(p);
        t->groupMembers = reinterpret_cast<uint16_t*>(take(16 * ((p + 7) / 8)));
        const size_t padded = static_cast<size_t>(paddedPositions(positions));
        t->laneBase = reinterpret_cast<int32_t*>(take(4 * padded));
        t->laneContrast = reinterpret_cast<int32_t*>(take(4 * padded));
        t->tested = reinterpret_cast<int32_t*>(take(4 * p));
        t->testedMembers = reinterpret_cast<uint16_t*>(take(2 * ((p + 7) / 8)));
        t->planes = LanePlanes{};
        return t;
    }

    // Tests the row at y, at the positions `reach` marks; touches nothing but this row's
    // arrays and the worker's plans and layouts.
    void prepare(const RowInputs& in, RowWorker& worker, int32_t rowY) {
        y = rowY;
        const int width = plannedLaneWidth();
        const FdRect& region = in.region;
        const IntegralImage* sum = in.reads.sum;
        const int32_t rowLength = static_cast<int32_t>(sum->width);
        const FaceModel& model = *in.model;
        const size_t cells = static_cast<size_t>(positions) * static_cast<size_t>(entries);
        for (size_t i = 0; i < cells; ++i) result[i] = kUnknown;
        const int32_t blocks = (positions + width - 1) / width;
        std::fill_n(testedMembers, blocks, uint16_t(0));
        const int32_t padded = static_cast<int32_t>(paddedPositions(positions));
        const int32_t rowBase = (y - 1) * rowLength + (xStart - 1);
        int32_t testedCount = 0;
        for (int32_t k = 0; k < padded; ++k) {
            laneBase[k] = rowBase + k * colStep;
            laneContrast[k] = 0;
            if (k >= positions) continue;
            const int32_t x = xStart + k * colStep;
            contrast[k] = kUnknown;
            if (!reach[k]) continue;
            if (!(x - 1 >= region.x && y - 1 >= region.y && x - 1 < region.x + region.w - side &&
                  y - 1 < region.y + region.h - side))
                continue;
            const int32_t c = contrastOfWindow(in.reads, x, y);
            contrast[k] = c;
            if (c < 0) continue;
            laneContrast[k] = c;
            tested[testedCount++] = k;
            testedMembers[k / width] |= static_cast<uint16_t>(1u << (k % width));
        }
        // Where the split integral holds the rows this row's windows read, refinement reads it
        // in lanes; elsewhere window by window.
        const bool refinedSideBySide = planes.data && lanePlanesHoldRows(planes, y - 1, y - 1 + side);
        for (int e = 0; e < entries; ++e) {
            const int32_t entryR = entryRoll[e], entryV = in.entryViews[e];
            if (untriedAtSize(P, entryR, entryV)) continue;
            // Sort the windows by the cascade their test walks, after refining each where the
            // entry's roll and view can be refined.
            constexpr int kGroups = 8;
            std::fill_n(groupMembers, static_cast<size_t>(kGroups) * blocks, uint16_t(0));
            const CascadeModel* groupCascade[kGroups];
            const EvaluatorTable* groupTable[kGroups];
            int32_t groupRoll[kGroups];
            int groups = 0;
            // A refined roll and view's group: -1 without a cascade (the test fails), -2 when
            // the groups are full (left to the scan). An entry refines to a few pairs only.
            constexpr int kKeys = 8;
            int32_t keyRoll[kKeys], keyView[kKeys], keyGroup[kKeys];
            int keys = 0;
            auto groupFor = [&](int32_t r, int32_t v) {
                for (int i = 0; i < keys; ++i)
                    if (keyRoll[i] == r && keyView[i] == v) return keyGroup[i];
                const int b = rollBucket(r);
                const CascadeModel* cascade = selectCascade(model, v, b, P, 0);
                const EvaluatorTable* table = cascade ? selectEvaluators(v, b) : nullptr;
                int g = -1;
                if (cascade && table) {
                    g = 0;
                    while (g < groups &&
                           !(groupCascade[g] == cascade && groupTable[g] == table && groupRoll[g] == r))
                        ++g;
                    if (g == groups) {
                        if (groups == kGroups) {
                            g = -2;
                        } else {
                            groupCascade[g] = cascade, groupTable[g] = table, groupRoll[g] = r;
                            ++groups;
                        }
                    }
                }
                if (keys < kKeys) keyRoll[keys] = r, keyView[keys] = v, keyGroup[keys] = g, ++keys;
                return g;
            };
            if (P == 22 && (entryV != 0 || axisRoll(entryR))) {
                for (int32_t first = 0; first < positions; first += width) {
                    const unsigned members = testedMembers[first / width];
                    if (!members) continue;
                    alignas(64) int32_t laneRoll[kMaxLanes], laneView[kMaxLanes];
                    const bool sideBySide =
                        refinedSideBySide &&
                        refinePlannedLanes(planes, y - 1, first, in.reads.scale, side,
                                           in.reads.rollRefine != 0, entryR, entryV, laneRoll, laneView);
                    for (unsigned m = members; m; m &= m - 1) {
                        const int l = __builtin_ctz(m);
                        const size_t cell = static_cast<size_t>(first + l) * entries + e;
                        if (!sideBySide || rowTestChecks()) {
                            int32_t r = entryR, v = entryV;
                            refineRollView(in.reads, xStart + (first + l) * colStep, y, side, r, v);
                            if (sideBySide) countRowTestCheck(r == laneRoll[l] && v == laneView[l]);
                            laneRoll[l] = r;
                            laneView[l] = v;
                        }
                        roll[cell] = static_cast<int16_t>(laneRoll[l]);
                        view[cell] = static_cast<int16_t>(laneView[l]);
                        bucket[cell] = static_cast<int8_t>(rollBucket(laneRoll[l]));
                        const int g = groupFor(laneRoll[l], laneView[l]);
                        if (g >= 0)
                            groupMembers[g * blocks + first / width] |= static_cast<uint16_t>(1u << l);
                        else if (g == -1)
                            result[cell] = -101;
                    }
                }
            } else {
                // No refinement moves this entry's roll or view: one group for every window.
                const int8_t b = static_cast<int8_t>(rollBucket(entryR));
                const int g = groupFor(entryR, entryV);
                for (int32_t i = 0; i < testedCount; ++i) {
                    const size_t cell = static_cast<size_t>(tested[i]) * entries + e;
                    roll[cell] = static_cast<int16_t>(entryR);
                    view[cell] = static_cast<int16_t>(entryV);
                    bucket[cell] = b;
                    if (g == -1) result[cell] = -101;
                }
                if (g >= 0) std::copy_n(testedMembers, blocks, groupMembers + g * blocks);
            }
            for (int g = 0; g < groups; ++g) {
                WalkPlan* plan = findWalkPlan(*worker.plans, *groupCascade[g], groupTable[g], in.reads.scale,
                                              P, rowLength);
                if (!plan) continue;  // left to the scan
                LaneLayout* layout = worker.layoutFor(planes, groupCascade[g], groupTable[g]);
                static const LanePlanes kNoPlanes{};
                const LanePlanes& walkPlanes = layout ? planes : kNoPlanes;
                const int32_t tolerance = in.tolerance, walkRoll = groupRoll[g];
                const uint32_t areaFactor = in.areaFactor;
                auto walkBlock = [&](int32_t first, unsigned members) {
                    alignas(64) int32_t out[kMaxLanes];
                    runPlannedLanes(*plan, layout, walkPlanes, y - 1, first, width, members, sum->data,
                                    laneBase + first, laneContrast + first, static_cast<int32_t>(areaFactor),
                                    tolerance, walkRoll, out);
                    for (unsigned m = members; m; m &= m - 1) {
                        const int l = __builtin_ctz(m);
                        result[static_cast<size_t>(first + l) * entries + e] = out[l];
                    }
                };
                // Two blocks whose windows fit in one walk's lanes walk together (sixteen-lane
                // walks on the split integral only): a block's walk costs about as much for
                // one window as for sixteen.
                auto walkPair = [&](int32_t first, unsigned a, int32_t second, unsigned b) {
                    alignas(64) int32_t index[kMaxLanes], bases[kMaxLanes], contrasts[kMaxLanes],
                        out[kMaxLanes];
                    int32_t at[kMaxLanes];
                    int n = 0;
                    auto put = [&](unsigned members, int32_t block, int32_t indexBase) {
                        for (unsigned m = members; m; m &= m - 1, ++n) {
                            index[n] = indexBase + __builtin_ctz(m);
                            at[n] = block + __builtin_ctz(m);
                        }
                    };
                    put(a, first, 0);
                    put(b, second, kMaxLanes);
                    for (int j = 0; j < kMaxLanes; ++j) {
                        if (j >= n) index[j] = 0, at[j] = first;
                        bases[j] = laneBase[at[j]];
                        contrasts[j] = j < n ? laneContrast[at[j]] : 0;
                    }
                    runPlannedLanePair(*plan, layout, walkPlanes, y - 1, first, second, index, (1u << n) - 1u,
                                       sum->data, bases, contrasts, static_cast<int32_t>(areaFactor),
                                       tolerance, walkRoll, out);
                    for (int j = 0; j < n; ++j) result[static_cast<size_t>(at[j]) * entries + e] = out[j];
                };
                const bool pairs = width == kMaxLanes && layout && planes.data && plannedBatchPath() == 2;
                const uint16_t* blockMembers = groupMembers + g * blocks;
                if (width == kMaxLanes && !walkPlanes.data && plannedBatchPath() == 2) {
                    // Without a split integral the corners are gathered, so any windows of the
                    // row walk together: sixteen at a time, whichever blocks they lie in.
                    alignas(64) int32_t bases[kMaxLanes], contrasts[kMaxLanes], out[kMaxLanes];
                    int32_t at[kMaxLanes];
                    int n = 0;
                    auto flush = [&] {
                        runPlannedLanes(*plan, nullptr, walkPlanes, y - 1, 0, width, (1u << n) - 1u,
                                        sum->data, bases, contrasts, static_cast<int32_t>(areaFactor),
                                        tolerance, walkRoll, out);
                        for (int j = 0; j < n; ++j) result[static_cast<size_t>(at[j]) * entries + e] = out[j];
                        n = 0;
                    };
                    for (int32_t first = 0; first < positions; first += width)
                        for (unsigned m = blockMembers[first / width]; m; m &= m - 1) {
                            const int32_t k = first + __builtin_ctz(m);
                            at[n] = k;
                            bases[n] = laneBase[k];
                            contrasts[n] = laneContrast[k];
                            if (++n == kMaxLanes) flush();
                        }
                    if (n > 0) flush();
                    continue;
                }
                if (!pairs) {
                    for (int32_t first = 0; first < positions; first += width)
                        if (blockMembers[first / width]) walkBlock(first, blockMembers[first / width]);
                    continue;
                }
                // Walks start at a member and take the sixteen positions from there, wherever
                // the blocks of the bit sets begin: a run of tested windows fills whole walks
                // instead of leaving the part of it in each block to a pair walk.
                auto membersFrom = [&](int32_t at) {
                    const int32_t b = at / width, shift = at % width;
                    const uint32_t next = b + 1 < blocks ? blockMembers[b + 1] : 0u;
                    return ((blockMembers[b] | next << 16) >> shift) & 0xFFFFu;
                };
                auto nextMember = [&](int32_t at) {
                    for (int32_t b = at / width; b < blocks; ++b) {
                        const unsigned m = b == at / width ? blockMembers[b] >> (at % width) << (at % width)
                                                           : blockMembers[b];
                        if (m) return b * width + __builtin_ctz(m);
                    }
                    return positions;
                };
                int32_t held = -1;  // a walk waiting for a partner
                unsigned heldMembers = 0;
                for (int32_t first = nextMember(0); first < positions; first = nextMember(first + width)) {
                    const unsigned members = membersFrom(first);
                    const int count = __builtin_popcount(members);
                    if (count == kMaxLanes) {
                        walkBlock(first, members);
                        continue;
                    }
                    if (held < 0) {
                        held = first, heldMembers = members;
                        continue;
                    }
                    const int heldCount = __builtin_popcount(heldMembers);
                    if (heldCount + count <= kMaxLanes) {
                        walkPair(held, heldMembers, first, members);
                        held = -1;
                    } else if (heldCount >= count) {
                        // The fuller walk goes alone; the other waits for a partner.
                        walkBlock(held, heldMembers);
                        held = first, heldMembers = members;
                    } else {
                        walkBlock(first, members);
                    }
                }
                if (held >= 0) walkBlock(held, heldMembers);
            }
        }
    }

    // Where the scan's tries of the entries at (x, ty) start: before the last of the leading
    // entries whose first test the row made and which rejected the window. Taking those again
    // one by one changes nothing the last of them does not set again, so the scan starts there;
    // 0 when the row knows nothing of the position or the window is too flat to test. `skips`
    // says which entries the scan does not try at this scale.
    template <class Skips>
    int resumeEntry(int32_t x, int32_t ty, Skips skips) const {
        if (ty != y || x < xStart) return 0;
        const int32_t d = x - xStart;
        if (d % colStep != 0) return 0;
        const int32_t k = d / colStep;
        if (k >= positions) return 0;
        const int32_t c = contrast[k];
        if (c == kUnknown || c < 0) return 0;
        const int32_t* cells = result + static_cast<size_t>(k) * entries;
        int last = 0;
        for (int e = 0; e < entries; ++e) {
            if (skips(e)) continue;
            const int32_t r = cells[e];
            if (r == kUnknown || r > 0) break;
            last = e;
        }
        return last;
    }

    // The first test of entry e at (x, y) when the row made it and it rejected the window:
    // the scanner is left as that test leaves it. kUnknown when the scan must test.
    int take(FaceScanner& sc, int32_t x, int32_t ty, int e) const {
        if (ty != y || x < xStart) return kUnknown;
        const int32_t d = x - xStart;
        if (d % colStep != 0) return kUnknown;
        const int32_t k = d / colStep;
        if (k >= positions) return kUnknown;
        const int32_t c = contrast[k];
        if (c == kUnknown) return kUnknown;
        if (c < 0) {
            sc.contrastFactor = c;
            return -103;
        }
        const size_t cell = static_cast<size_t>(k) * entries + e;
        const int32_t r = result[cell];
        if (r == kUnknown || r > 0) return kUnknown;
        sc.contrastFactor = c;
        sc.curRoll = roll[cell];
        sc.curView = view[cell];
        sc.bucket = bucket[cell];
        return r;
    }
};

// Whether the skin mask lets the grid position at (x, y) through (every position without one).
bool maskLets(const uint8_t* mask, int32_t maskCols, int32_t maskRows, int32_t xStart, int32_t yStart,
              int32_t step, int32_t x, int32_t y) {
    if (!mask) return true;
    int32_t c = (((x - xStart) * 1024 / step) + 512) >> 10;
    int32_t r = (((y - yStart) * 1024 / step) + 512) >> 10;
    c = std::clamp(c, 0, maskCols - 1);
    r = std::clamp(r, 0, maskRows - 1);
    return mask[static_cast<size_t>(r) * maskCols + c] != 0;
}

// Whether a result's box covers the window of this side at (x, y) by more than `limit` pixels:
// the scan then skips the window.
bool coversWindow(const FdRect& b, int32_t x, int32_t y, int32_t side, int32_t limit) {
    const int32_t iw = std::min(x + side, b.x + b.w) - std::max(x, b.x);
    const int32_t ih = std::min(y + side, b.y + b.h) - std::max(y, b.y);
    return iw > 0 && ih > 0 && iw * ih > limit;
}

// One pass's rows as the threads that make them see it.
struct PassRows {
    RowInputs in;
    RowWorker workers[RowHelpers::kMaxHelpers + 1];  // 0: the scan's own thread
    RowTests* slots[RowHelpers::kMaxSlots + 1];      // the ring, then the spare
    const uint8_t* mask;
    int32_t maskCols, maskRows, xStart, yStart, step, firstY, rowStep;
    // The results the scan skips windows over, as they stood when the pass began (the scan
    // skips at least the windows these cover by more than overlapLimit pixels).
    static constexpr int kMaxSkipBoxes = 32;
    FdRect skipBoxes[kMaxSkipBoxes];
    int skipCount;
    int32_t side, overlapLimit;

    bool skipped(int32_t x, int32_t y) const {
        for (int i = 0; i < skipCount; ++i)
            if (coversWindow(skipBoxes[i], x, y, side, overlapLimit)) return true;
        return false;
    }
};

// A row made ahead of the scan: every position the mask lets through, but for windows over the
// results found before the pass. The scan may skip more for a result found meanwhile, which
// leaves their tests unread; a position it reaches that the row did not test, it tests itself.
void makePassRow(void* context, int worker, int32_t row, int slot) {
    PassRows& p = *static_cast<PassRows*>(context);
    RowTests& t = *p.slots[slot];
    const int32_t y = p.firstY + row * p.rowStep;
    for (int32_t k = 0; k < t.positions; ++k) {
        const int32_t x = t.xStart + k * t.colStep;
        t.reach[k] =
            maskLets(p.mask, p.maskCols, p.maskRows, p.xStart, p.yStart, p.step, x, y) && !p.skipped(x, y)
                ? 1
                : 0;
    }
    t.prepare(p.in, p.workers[worker], y);
}

// A helper's plan cache and lane layouts, in one block from the allocator.
size_t helperScratchBytes() {
    return sizeof(WalkPlanCache) + alignof(WalkPlanCache) + sizeof(LaneLayout) * kRowLayouts + 64;
}
RowWorker helperWorker(void* scratch) {
    const uintptr_t at = (reinterpret_cast<uintptr_t>(scratch) + alignof(WalkPlanCache) - 1) &
                         ~uintptr_t(alignof(WalkPlanCache) - 1);
    WalkPlanCache* plans = reinterpret_cast<WalkPlanCache*>(at);
    const uintptr_t layouts = (at + sizeof(WalkPlanCache) + 63) & ~uintptr_t(63);
    return RowWorker{plans, reinterpret_cast<LaneLayout*>(layouts), 0};
}

}  // namespace

static_assert(sizeof(FaceScanner::helperScratch) / sizeof(void*) == RowHelpers::kMaxHelpers,
              "one scratch block per helper");

void FaceScanner::startRowHelpers() {
    stopRowHelpers();
    const int wanted = scanHelperCount();
    if (wanted <= 0 || (flags & kFlagTracking) != 0 || !walkPlanCache()) return;
    rowHelpers = RowHelpers::start(allocator, wanted);
    if (!rowHelpers) return;
    for (int i = 0; i < rowHelpers->helperCount(); ++i) {
        helperScratch[i] = allocator->ops->allocate(allocator, static_cast<uint32_t>(helperScratchBytes()));
        if (!helperScratch[i]) {
            stopRowHelpers();  // the scan makes its rows itself
            return;
        }
        clearWalkPlans(*helperWorker(helperScratch[i]).plans);
    }
}

void FaceScanner::stopRowHelpers() {
    if (rowHelpers) RowHelpers::stop(rowHelpers, allocator);
    rowHelpers = nullptr;
    for (void*& scratch : helperScratch) {
        if (scratch) allocator->ops->free(allocator, scratch);
        scratch = nullptr;
    }
}

int FaceScanner::scanScale(int32_t s, int32_t s2, const FdRect& region, int32_t count, int32_t start) {
    if (region.w == 0 || region.h == 0) return 0;
    const bool still = (flags & kFlagTracking) == 0;
    ScanPass pass(*this);
    pass.s = s;
    pass.s2 = s2;
    pass.P = modelSize;
    pass.still = still;
    pass.secondFlags = still ? 9u : 11u;
    pass.a1 = areaFactorFor(s);
    pass.a2 = areaFactorFor(s2);
    rollRefine = (still || frameState->toneMode == 0) ? 1 : 0;
    const int32_t savedRoll = curRoll, savedView = curView;
    const int32_t P = modelSize;
    pass.side = (s * P) >> 10;
    pass.side2 = (s2 * P) >> 10;
    setVarianceShifts(pass.side2);
    pass.sh2 = {varShift1, varShift2, varShiftBase};
    setVarianceShifts(pass.side);
    pass.sh1 = {varShift1, varShift2, varShiftBase};
    pass.useFirstScale();
    const int32_t factor = kEngineBuild ? 97 : 49;
    const int32_t side = pass.side;
    pass.g = windowMargin(side);
    pass.d2 = std::max(1, (pass.side2 * factor + 512) >> 11);
    const int32_t g = pass.g;
    hitThreshold = pass.threshold(curRoll);

    const FrameState* fs = frameState;
    const bool gated = fs->colourFlag != 0 && fs->thresholdSelector != 0;
    const StepFloors floors = stepFloors(*this, gated);
    const int32_t e0 = floors.alt;
    const int32_t step = std::max(floors.pass, g);
    pass.step = step;

    const int32_t xStart = region.x + g + 1, xEnd = region.x + region.w - 1 - side - g;
    const int32_t yStart = region.y + g + 1, yEnd = region.y + region.h - 1 - side - g;
    if (xEnd - xStart - 1 <= 0 || yEnd - yStart - 1 <= 0) {
        curRoll = savedRoll, curView = savedView;
        return 0;
    }
    const int32_t cols = (xEnd - xStart - 1) / step, rows = (yEnd - yStart - 1) / step;
    if (cols == 0 || rows == 0) {
        curRoll = savedRoll, curView = savedView;
        return 0;
    }
    const int64_t sliceEnd = static_cast<int64_t>(start) + count;
    const int32_t firstRow = start / cols, firstCol = start % cols;
    // The still scan walks up to xEnd and yEnd, one column and one row past the numbered grid;
    // tracking mode's slices tile exactly the cols x rows positions they number.
    const int32_t xLimit = still ? xEnd : xStart + cols * step;
    const int32_t yLimit = still ? yEnd : yStart + rows * step;

    // Skin gating: wider steps on little skin, and a mask of positions with enough skin.
    pass.colStep = pass.rowStep = step;
    uint8_t* mask = nullptr;
    int32_t maskCols = 0, maskRows = 0;
    if (gated) {
        const int32_t t = (s + 512) >> 10;
        const int32_t u = static_cast<int32_t>(fs->skinCoverage[0]);
        pass.colStep = std::max({e0, t, t + ((u * (step - t) + 512) >> 10)});
        pass.rowStep = std::max({e0, t, t + ((((u * 768 + 512) >> 10) * (step - t) + 512) >> 10)});
        maskCols = cols + 1;
        maskRows = rows + 1;
        mask = static_cast<uint8_t*>(allocator->ops->allocate(
            allocator, static_cast<uint32_t>(maskCols) * static_cast<uint32_t>(maskRows)));
        if (!mask) {
            curRoll = savedRoll, curView = savedView;
            return kFsNoMemory;
        }
        const IntegralImage* skin = skinIntegral[0];
        const int32_t H = (s * P) >> 11;
        const uint32_t need =
            static_cast<uint32_t>((static_cast<int64_t>(H) * H * fs->skinThresholdInUse) >> 16);
        for (int32_t r = 0; r < maskRows; ++r)
            for (int32_t c = 0; c < maskCols; ++c) {
                const int32_t X = xStart + c * step, Y = yStart + r * step;
                const int32_t hx = (X - 1) / 2, hy = (Y - 1) / 2;
                uint8_t bit = 0;
                if (skin && skin->data && H > 0 && hx >= 0 && hy >= 0 &&
                    hx + H <= static_cast<int32_t>(skin->width) &&
                    hy + H <= static_cast<int32_t>(skin->height)) {
                    auto I = [&](int32_t px, int32_t py) -> uint32_t {
                        if (px < 0 || py < 0) return 0;
                        return skin->data[static_cast<size_t>(py) * skin->width + px];
                    };
                    const uint32_t total = I(hx + H - 1, hy + H - 1) - I(hx - 1, hy + H - 1) -
                                           I(hx + H - 1, hy - 1) + I(hx - 1, hy - 1);
                    bit = total >= need ? 1 : 0;
                }
                mask[static_cast<size_t>(r) * maskCols + c] = bit;
            }
    }
    auto maskAllows = [&](int32_t x, int32_t y) {
        return maskLets(mask, maskCols, maskRows, xStart, yStart, step, x, y);
    };
    const bool skipOverlaps = (scanOptions & 1) == 0;
    const int32_t overlapLimit = (side * side * 205 + 512) >> 10;
    RowTests* rowTests = nullptr;  // the row being scanned
    // Rows are made in slots: one, or a ring when helper threads make them ahead of the scan.
    PassRows passRows{};
    int slotCount = 0;
    bool piped = false;
    auto finish = [&](int result) {
        if (piped) rowHelpers->end();  // no helper touches the slots after this
        if (mask) allocator->ops->free(allocator, mask);
        for (int i = 0; i < slotCount; ++i) allocator->ops->free(allocator, passRows.slots[i]->block);
        curRoll = savedRoll;
        curView = savedView;
        pass.useFirstScale();
        return result;
    };

    // Each scan entry's roll for this pass (the roll hint turns every entry alike), worked out
    // once rather than at every position.
    constexpr int kCachedEntries = 64;
    int32_t cachedRolls[kCachedEntries];
    const bool hinted = still && (flags & kFlagRollHint);
    for (int e = 0; e < entryCount && e < kCachedEntries; ++e)
        cachedRolls[e] = hinted ? nearestSupportedAngle(wrapAngle(rollHint + entryRolls[e])) : entryRolls[e];
    auto entryRoll = [&](int e) -> int32_t {
        if (e < kCachedEntries) return cachedRolls[e];
        return hinted ? nearestSupportedAngle(wrapAngle(rollHint + entryRolls[e])) : entryRolls[e];
    };

    // Still mode walks the first test of every grid position of a row, entry by entry, before
    // the row is scanned (many windows of one cascade at once); the scan then takes each
    // rejection from there and tests anything else as before.
    if (still && entryCount > 0 && walkPlanCache()) {
        int32_t positions = 0;
        for (int32_t x = xStart; x < xEnd; x += pass.colStep) ++positions;
        const int entries = entryCount;
        const uint64_t bytes = RowTests::bytesFor(positions, entries);
        void* block = bytes <= 0xFFFFFFFFull ? allocator->ops->allocate(allocator, static_cast<uint32_t>(bytes))
                                            : nullptr;
        if (block) {
            rowTests = RowTests::place(block, positions, entries);
            passRows.slots[0] = rowTests;
            slotCount = 1;
            passRows.in = RowInputs{windowReads(), integralRect[0], model(), entryViews, tolerance, pass.a1};
            passRows.workers[0] = RowWorker{walkPlans, nullptr, 0};
            rowTests->xStart = xStart;
            rowTests->colStep = pass.colStep;
            rowTests->side = side;
            rowTests->P = P;
            for (int e = 0; e < entries; ++e) rowTests->entryRoll[e] = entryRoll(e);
            // Side-by-side walks read the integral split by column; worth its copy only where
            // the windows lie close, and only within a bounded size.
            const FdRect& built = integralRect[0];
            const IntegralImage* sumIntegral = sumImage[0];
            const int32_t rowLength = static_cast<int32_t>(sumIntegral->width);
            uint64_t planeEntries = lanePlaneEntries(built.h, rowLength, pass.colStep);
            // Over the size limit the planes hold a band of rows, split again as the scan moves
            // down; only where a band holds two windows' height, so a row is split about once.
            int32_t bandRows = built.h;
            const uint64_t limit = lanePlaneLimit();
            if (planeEntries > limit && built.h > 0) {
                const uint64_t perRow = planeEntries / static_cast<uint64_t>(built.h);
                bandRows = static_cast<int32_t>(std::min<uint64_t>(limit / perRow, static_cast<uint64_t>(built.h)));
                planeEntries = bandRows >= 2 * (side + 1) ? lanePlaneEntries(bandRows, rowLength, pass.colStep) : 0;
            }
            if (plannedBatchPath() != 0 && positions >= 8 && pass.colStep <= kMaxLaneStep &&
                planeEntries > 0 && built.y >= 0 &&
                static_cast<uint64_t>(built.y) + static_cast<uint64_t>(built.h) <= sumIntegral->height) {
                const uint64_t layoutBytes = sizeof(LaneLayout) * kRowLayouts;
                const uint64_t planeBytes = (planeEntries * 4 + 63) & ~uint64_t(63);
                const uint64_t need = planeBytes + layoutBytes + 64;
                if (laneBlockBytes < need) {
                    // Kept for the next passes, whose planes differ a little in size.
                    lanePlanesHeld = LanePlanesHeld{};
                    if (laneBlock) allocator->ops->free(allocator, laneBlock);
                    const uint64_t bytes = need + need / 8;
                    laneBlock = allocator->ops->allocate(allocator, static_cast<uint32_t>(bytes));
                    laneBlockBytes = laneBlock ? static_cast<uint32_t>(bytes) : 0;
                }
                if (void* pb = laneBlock) {
                    uint8_t* at = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(pb) + 63) & ~uintptr_t(63));
                    LanePlanes& lp = rowTests->planes;
                    lp.data = reinterpret_cast<uint32_t*>(at);
                    lp.step = pass.colStep;
                    lp.firstRow = built.y;
                    lp.rows = bandRows;
                    lp.rowLength = rowLength;
                    lp.columnBase = xStart - 1;
                    const LanePlanesHeld wanted{sumIntegral->data, pass.colStep, built.y, bandRows,
                                                rowLength};
                    if (bandRows == built.h && lanePlanesHeld.same(wanted)) {
                        // The previous pass split the same integral at the same step.
                        lp.stride = lanePlaneStride(rowLength, pass.colStep);
                        lp.planeSize = bandRows * lp.stride;
                    } else if (bandRows == built.h) {
                        fillLanePlanes(lp, sumIntegral->data);
                        lanePlanesHeld = sweepingScales ? wanted : LanePlanesHeld{};
                    } else {
                        lanePlanesHeld = LanePlanesHeld{};  // bands are split again row by row
                        lp.firstRow = INT32_MIN;            // split at the first row walked
                        lp.stride = lanePlaneStride(rowLength, pass.colStep);
                        lp.planeSize = bandRows * lp.stride;
                    }
                    passRows.workers[0].layouts = reinterpret_cast<LaneLayout*>(at + planeBytes);
                }
            }
            // Helper threads make the rows ahead of the scan when the planes (if any) hold the
            // whole integral: banded planes are split again as the scan moves down.
            const LanePlanes& lp = rowTests->planes;
            const int32_t rowCount = (yEnd - yStart + pass.rowStep - 1) / pass.rowStep;
            if (rowHelpers && firstRow == 0 && firstCol == 0 && rowCount >= 2 &&
                (!lp.data || lp.rows == integralRect[0].h)) {
                const int helpers = rowHelpers->helperCount();
                const int wanted = std::min(RowHelpers::kMaxSlots, 2 * (helpers + 1)) + 1;
                while (slotCount < wanted) {
                    void* more = allocator->ops->allocate(allocator, static_cast<uint32_t>(bytes));
                    if (!more) break;
                    RowTests* t = RowTests::place(more, positions, entries);
                    t->xStart = xStart;
                    t->colStep = pass.colStep;
                    t->side = side;
                    t->P = P;
                    std::copy_n(rowTests->entryRoll, entries, t->entryRoll);
                    t->planes = rowTests->planes;
                    passRows.slots[slotCount++] = t;
                }
                if (slotCount >= 3) {
                    for (int i = 1; i <= helpers; ++i)
                        passRows.workers[i] = helperWorker(helperScratch[i - 1]);
                    passRows.mask = mask;
                    passRows.maskCols = maskCols;
                    passRows.maskRows = maskRows;
                    passRows.xStart = xStart;
                    passRows.yStart = yStart;
                    passRows.step = step;
                    passRows.firstY = yStart;
                    passRows.rowStep = pass.rowStep;
                    passRows.side = side;
                    passRows.overlapLimit = overlapLimit;
                    passRows.skipCount = 0;
                    if (skipOverlaps) {
                        for (FdLink* l = resultList.next; l != &resultList; l = l->next) {
                            const ResultNode* n = nodeFromLink(l);
                            if (n->missCount > 1 || passRows.skipCount == PassRows::kMaxSkipBoxes) continue;
                            passRows.skipBoxes[passRows.skipCount++] = n->reportedBox;
                        }
                    }
                    rowHelpers->begin(makePassRow, &passRows, rowCount, slotCount - 1);
                    piped = true;
                }
            }
        }
    }

    // A window overlapping an active result by more than a fifth of its area is skipped, and x
    // moves on to the last grid column before the result's right edge (the loop then steps).
    auto skipOverlap = [&](int32_t& x, int32_t y) {
        for (FdLink* l = resultList.next; l != &resultList; l = l->next) {
            const ResultNode* n = nodeFromLink(l);
            if (!n->active) continue;
            const FdRect& b = n->reportedBox;
            if (!coversWindow(b, x, y, side, overlapLimit)) continue;
            const int32_t target = std::min(b.x + b.w - pass.colStep, xEnd - 1);
            int32_t next = x + pass.colStep;
            while (next < target) next += pass.colStep;
            x = next - pass.colStep;  // the loop adds the column step again
            return true;
        }
        return false;
    };
    const int32_t jumpShrink = (scanOptions & 1) ? 1 : 0;

    // Tests one window with one roll and view, confirms a hit; returns the candidate status
    // (0 added, -5 rejected), 1 for a hit below the threshold, 2 for no hit, 3 for a window
    // too flat to test further, and sets the found box.
    int32_t hitRoll = 0, hitView = 0;
    FdRect found{};
    // sameWindow: the previous call tested this window at this scale and found no hit, so the
    // contrast factor it measured still stands (a call without a hit leaves it alone).
    // entry: the scan entry tried at a grid position of the row, whose first test the row's
    // walk may already have made; -1 elsewhere.
    auto tryWindow = [&](int32_t x, int32_t y, int32_t roll, int32_t view, bool sameWindow = false,
                         int entry = -1) -> int {
        curRoll = roll;
        curView = view;
        pass.useFirstScale();
        const int32_t T = pass.threshold(roll);
        hitThreshold = T;
        if (entry >= 0 && rowTests) {
            const int known = rowTests->take(*this, x, y, entry);
            if (known != RowTests::kUnknown) {
                if (rowTestChecks()) {
                    const int32_t keptRoll = curRoll, keptView = curView, keptBucket = bucket,
                                  keptContrast = contrastFactor;
                    curRoll = roll;
                    curView = view;
                    const int own = testWindow(x, y, 10);
                    countRowTestCheck(own == known && curRoll == keptRoll && curView == keptView &&
                                      bucket == keptBucket && contrastFactor == keptContrast);
                    curRoll = keptRoll, curView = keptView, bucket = keptBucket, contrastFactor = keptContrast;
                }
                return known == -103 ? 3 : 2;
            }
        }
        const int r0 = testWindow(x, y, sameWindow ? 8 : 10);
        if (r0 <= 0) return r0 == -103 ? 3 : 2;
        hitRoll = curRoll;
        hitView = curView;
        const int k = testWindow(x, y, pass.secondFlags);
        if (k <= 0) return 2;
        uint32_t M = static_cast<uint32_t>(k);
        int32_t hits = 1, best = k, bx = x, by = y, bsize = side;
        auto probe = [&](int32_t px, int32_t py, uint32_t f, int32_t size) {
            const int r = testWindow(px, py, f);
            if (r <= 0) return;
            M += static_cast<uint32_t>(r);
            ++hits;
            if (r > best) best = r, bx = px, by = py, bsize = size;
        };
        const int32_t half = g >> 1;
        probe(x - half, y - half, pass.secondFlags, side);
        probe(x + half, y - half, pass.secondFlags, side);
        probe(x - half, y + half, pass.secondFlags, side);
        probe(x + half, y + half, pass.secondFlags, side);
        if (scanOptions & 2) {
            probe(x, y - half, pass.secondFlags, side);
            probe(x - half, y, pass.secondFlags, side);
            probe(x, y + half, pass.secondFlags, side);
            probe(x + half, y, pass.secondFlags, side);
        }
        pass.useSecondScale();
        const int32_t cx = bx, cy = by, d = pass.d2, side2 = pass.side2;
        probe(cx, cy, 11, side2);
        probe(cx, cy - d, pass.secondFlags, side2);
        probe(cx - d, cy, pass.secondFlags, side2);
        probe(cx + d, cy, pass.secondFlags, side2);
        probe(cx, cy + d, pass.secondFlags, side2);
        if (scanOptions & 2) {
            probe(cx - d, cy - d, pass.secondFlags, side2);
            probe(cx + d, cy - d, pass.secondFlags, side2);
            probe(cx - d, cy + d, pass.secondFlags, side2);
            probe(cx + d, cy + d, pass.secondFlags, side2);
        }
        pass.useFirstScale();
        const FdRect confirmed{bx, by, bsize, bsize};
        if (hitView != 0) {
            const int32_t keptRoll = curRoll, keptView = curView;
            int32_t nbx = 0, nby = 0, nsize = 0, inner = 0;
            // A turned head also passes windows well beyond its face (the back of the head,
            // hair and ear fill them), and the scan meets the largest of them first: look
            // for the face at smaller sizes inside the hit and keep the best window.
            for (int k = 1; k <= 5; ++k) {
                const int32_t u = static_cast<int32_t>((int64_t(bsize) * kShrink[k]) >> 10);
                if (u < P) break;
                scale = static_cast<int32_t>(int64_t(u) * 1024 / P + 1);
                areaFactor = areaFactorFor(scale);
                setVarianceShifts(u);
                // Positions a twentieth of the window apart, as the scan's own grid.
                const int32_t room = bsize - u, q = std::max(1, (u * 49 + 512) >> 10);
                for (int32_t Y = by; Y <= by + room; Y += q)
                    for (int32_t X = bx; X <= bx + room; X += q) {
                        curRoll = hitRoll;
                        curView = hitView;
                        const int r = testWindow(X, Y, pass.secondFlags);
                        if (r > inner) inner = r, nbx = X, nby = Y, nsize = u;
                    }
            }
            curRoll = keptRoll;
            curView = keptView;
            pass.useFirstScale();
            // Only a clearly better window inside moves the box: a face cut close (no head
            // around it) scores about alike at neighbouring sizes and keeps its box.
            if (nsize && int64_t(inner) * 4 > int64_t(best) * 5) bx = nbx, by = nby, bsize = nsize;
        }
        const int32_t longer = std::max(frameWidth, frameHeight);
        if (longer <= 119) M = (M * static_cast<uint32_t>((longer * 1024) / 120 + 1024) + 512) >> 10;
        if (static_cast<int64_t>(M) < T) return 1;
        found = FdRect{bx, by, bsize, bsize};
        const int status = addCandidate(found, M, 0, 0, hits);
        // The rest of the scan keeps out of the whole confirmed window, so the back of the head
        // around a smaller face box is not taken for a second face; grouping reports the face's box.
        if (status == 0 && found.w != confirmed.w) nodeFromLink(resultList.prev)->reportedBox = confirmed;
        // addCandidate may run a patch test that changes scale state; the pass owns it again.
        pass.useFirstScale();
        return status;
    };

    int32_t rowIndex = -1;
    for (int32_t y = yStart + firstRow * step; y < yLimit; y += pass.rowStep) {
        ++rowIndex;
        const bool firstSliceRow = y == yStart + firstRow * step;
        int32_t x = firstSliceRow ? xStart + firstCol * step : xStart;
        if (skipOverlaps) {
            for (FdLink* l = resultList.next; l != &resultList; l = l->next) {
                ResultNode* n = nodeFromLink(l);
                n->active = 0;
                if (n->missCount > 1) continue;
                const FdRect& b = n->reportedBox;
                if (!still && ((b.w * 614 + 512) >> 10) < side) continue;
                if (b.y < y + side && y < b.y + b.h) n->active = 1;
            }
        }
        if (piped) {
            if (rowIndex > 0) rowHelpers->letGo(rowIndex - 1);
            rowTests = passRows.slots[rowHelpers->take(rowIndex)];
        } else if (still && rowTests) {
            // The positions this row's scan reaches when nothing is found on it (a find only
            // skips more of them).
            uint8_t* reach = rowTests->reach;
            for (int32_t k = 0; k < rowTests->positions; ++k) reach[k] = 0;
            for (int32_t rx = xStart; rx < xEnd; rx += pass.colStep) {
                if (!maskAllows(rx, y)) continue;
                if (skipOverlaps && skipOverlap(rx, y)) continue;
                reach[(rx - xStart) / pass.colStep] = 1;
            }
            LanePlanes& lp = rowTests->planes;
            if (lp.data && lp.rows < integralRect[0].h) {
                // The row's windows read integral rows y - 1 to y - 1 + side: split a band
                // from y - 1 when the one held does not cover them.
                const FdRect& built = integralRect[0];
                const int32_t first = laneBandStart(lp, y - 1, y - 1 + side, built.y, built.y + built.h);
                if (first != INT32_MIN) {
                    lp.firstRow = first;
                    fillLanePlanes(lp, sumImage[0]->data);
                }
            }
            rowTests->prepare(passRows.in, passRows.workers[0], y);
        }
        for (; x < xLimit; x += pass.colStep) {
            const int64_t index = static_cast<int64_t>((y - yStart) / step) * cols + (x - xStart) / step;
            if (index >= sliceEnd) return finish(0);
            if (positionProbe) positionProbe(positionProbeData, side, x, y);
            if (!maskAllows(x, y)) continue;
            if (skipOverlaps && skipOverlap(x, y)) continue;

            // Every scan entry in turn (tracking mode: the caller's roll and view).
            int outcome = 2;
            if (entryCount > 0) {
                const int entries = still ? entryCount : 1;
                bool tested = false;
                auto skips = [&](int e) { return untriedAtSize(P, entryRoll(e), entryViews[e]); };
                const int resume = still && rowTests ? rowTests->resumeEntry(x, y, skips) : 0;
                for (int e = resume; e < entries; ++e) {
                    const int32_t roll = still ? entryRoll(e) : savedRoll;
                    const int32_t view = still ? entryViews[e] : savedView;
                    if (untriedAtSize(P, roll, view)) continue;
                    outcome = tryWindow(x, y, roll, view, tested, e);
                    tested = true;
                    if (outcome != 2) break;  // a hit, or a window too flat for any entry
                }
            }
            if (outcome == 0 || outcome == -5) {
                if (outcome == 0) {
                    ++resultChangeCounter;
                    if (static_cast<int64_t>(resultChangeCounter) >= candidateCeiling()) return finish(0);
                }
                int32_t target = found.x + found.w - step - 1;
                if (jumpShrink) target -= (found.w * 205 + 512) >> 10;
                while (x < target) x += step;
                x = std::min(x, xEnd - 1);
                continue;
            }
            if (outcome < 0) return finish(outcome);
            if (outcome == 1) {
                // Near miss: search the grid cell densely with the hit's roll and view.
                const int32_t t = std::max(1, (s + 512) >> 10);
                const int32_t roll = hitRoll, view = hitView;
                // Still mode searches only with the scan entry the hit ended with.
                bool done = false;
                if (still) {
                    bool listed = false;
                    for (int e = 0; e < entryCount; ++e) {
                        listed = listed || (entryRoll(e) == roll && entryViews[e] == view);
                    }
                    if (!listed || untriedAtSize(P, roll, view)) done = true;
                }
                for (int32_t dy = 0; dy < step && !done; dy += t) {
                    for (int32_t dx = dy == 0 ? t : 0; dx < step && !done; dx += t) {
                        const int r = tryWindow(x + dx, y + dy, roll, view);
                        if (r == 1) continue;
                        done = true;
                        if (r == 0) {
                            ++resultChangeCounter;
                            if (static_cast<int64_t>(resultChangeCounter) >= candidateCeiling())
                                return finish(0);
                        } else if (r < 0 && r != -5) {
                            return finish(r);
                        }
                    }
                }
            }
        }
    }
    return finish(0);
}

int FaceScanner::scanFrameSlice(int32_t roll, int32_t view) {
    const int32_t pairs = scaleCount / 2;
    auto* counts = static_cast<int64_t*>(
        allocator->ops->allocate(allocator, static_cast<uint32_t>(sizeof(int64_t) * std::max(pairs, 1))));
    if (!counts) return callback(userData, 1, 1) != 0 ? kFsStopped : kFsNoMemory;

    // The cycle's step floor and base step hold for every frame of it, so its frames number
    // each pair's grid alike.
    const int32_t savedFloor = passStepFloor, savedBase = baseStep;
    passStepFloor = cycleStepFloor;
    baseStep = cycleBaseStep;
    const int32_t f = cycleStepFloor;
    const bool bandValid = (flags & kFlagTrackOption40) && trackSizeLow <= trackSizeHigh;
    FdRect regions[kMaxScales / 2];
    int64_t total = 0;
    for (int32_t j = 0; j < pairs; ++j) {
        const int32_t P = 2 * j < mainScaleCount ? 22 : 14;
        // The face size decides which pairs are searched; the window side as scanScale cuts it
        // lays out the grid, so that the counts here number exactly the positions it walks.
        const int32_t faceSize = (P * scaleTable[2 * j] + 512) >> 10;
        const int32_t side = (scaleTable[2 * j] * P) >> 10;
        counts[j] = 0;
        regions[j] = FdRect{0, 0, 0, 0};
        if (bandValid && (faceSize < trackSizeLow || faceSize > trackSizeHigh)) continue;
        if (toneSkipsPair(frameState, faceSize)) continue;
        FdRect region = searchRect;
        const int32_t h2 = windowMargin(side);
        if (h2 < f) {
            // Where the floor spaces the grid wider than the windows' margin, each cycle shifts
            // it by a share of the floor, so that the cycles together reach the positions between.
            const int32_t J = (cycleBaseStep * 1024 / h2 + 1023) / 1024;
            const uint32_t n = static_cast<uint32_t>(gridPhase) % static_cast<uint32_t>(J * J);
            const int32_t dx = f * static_cast<int32_t>(n % J) / J, dy = f * static_cast<int32_t>(n / J) / J;
            region.x += dx;
            region.w -= dx;
            region.y += dy;
            region.h -= dy;
        }
        regions[j] = region;
        const int32_t step = scanStep(side);
        const int32_t nx = region.w - side - 2 * h2 - 3, ny = region.h - side - 2 * h2 - 3;
        if (nx > 0 && ny > 0) counts[j] = int64_t(nx / step) * (ny / step);
        total += counts[j];
    }

    // This frame's share of the cycle's positions: the frames that build the integrals scan
    // nothing; the first scanning frame takes what the equal shares leave over.
    const int64_t L = cycleFrames, S = int64_t(cycleBuildSlices) * 100, n = sliceIndex;
    int64_t start = 0, budget = 0;
    if (L <= 1) {
        budget = total;
    } else {
        const int64_t q = (L * 100 - S) / 100;
        const int64_t h = q ? (q * 100 * total / (L * 100 - S)) / q : 0;
        if (n == S / 100) {
            budget = total - q * h + h;
        } else if (n > S / 100) {
            start = (n - 1 - S / 100) * h + total - q * h + h;
            budget = h;
        }
        if (start < 0) start = 0;
    }

    int status = kFsOk;
    const int32_t savedRoll = curRoll, savedView = curView;
    for (int32_t j = 0; j < pairs && budget > 0; ++j) {
        if (start >= counts[j]) {
            start -= counts[j];
            continue;
        }
        if (static_cast<int64_t>(resultChangeCounter) >= candidateCeiling()) break;
        const int32_t P = 2 * j < mainScaleCount ? 22 : 14;
        modelSize = P;
        const bool axis = roll == 0 || roll == 90 || roll == 180 || roll == -90;
        curRoll = (P == 14 && !axis) ? 0 : roll;
        curView = view;
        hitThreshold = 350;
        const int64_t take = std::min(budget, counts[j] - start);
        status = scanScale(scaleTable[2 * j], scaleTable[2 * j + 1], regions[j], static_cast<int32_t>(take),
                           static_cast<int32_t>(start));
        budget -= take;
        start = 0;
        if (status != kFsOk) break;
    }
    curRoll = savedRoll;
    curView = savedView;
    passStepFloor = savedFloor;
    baseStep = savedBase;
    allocator->ops->free(allocator, counts);
    if (callback(userData, 1, 1) != 0) return kFsStopped;
    return status;
}

VM_FD_NAMESPACE_END
