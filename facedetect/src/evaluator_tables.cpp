// The 17 feature kinds measured under the eight symmetries of the square.
//
// Every (symmetry, kind) pair is its own function, instantiated from one template: the
// symmetry turns the feature's cell layout at compile time into the identity layout of
// another kind with permuted weights, and the cell sums collapse into a fixed set of
// weighted corner reads of the integral image. Nothing about the transform is left for
// run time except the anchor arithmetic.
#include <array>

#include "cascade_model.h"
#include "walk_plans.h"

VM_FD_NAMESPACE_BEGIN

namespace {

struct Cell {
    int gx, gy, gw, gh;  // in feature units, from the feature's upper-left corner
    int weight;
};

struct Layout {
    int gw, gh;  // grid size in units; the anchor sits one unit right and down of the corner
    int count;
    Cell cells[9];
};

constexpr Layout rectLayout(int kind) {
    switch (kind) {
        case kHorizontalPair:
            return {2, 1, 2, {{0, 0, 1, 1, 1}, {1, 0, 1, 1, -1}}};
        case kVerticalPair:
            return {1, 2, 2, {{0, 0, 1, 1, 1}, {0, 1, 1, 1, -1}}};
        case kHorizontalTriple:
            return {3, 1, 3, {{0, 0, 1, 1, 1}, {1, 0, 1, 1, -2}, {2, 0, 1, 1, 1}}};
        case kVerticalTriple:
            return {1, 3, 3, {{0, 0, 1, 1, 1}, {0, 1, 1, 1, -2}, {0, 2, 1, 1, 1}}};
        case kCheckerboard:
            return {2, 2, 4, {{0, 0, 1, 1, 1}, {1, 0, 1, 1, -1}, {0, 1, 1, 1, -1}, {1, 1, 1, 1, 1}}};
        case kCentreSurround:
            return {3,
                    3,
                    9,
                    {{0, 0, 1, 1, 1},
                     {1, 0, 1, 1, 1},
                     {2, 0, 1, 1, 1},
                     {0, 1, 1, 1, 1},
                     {1, 1, 1, 1, -8},
                     {2, 1, 1, 1, 1},
                     {0, 2, 1, 1, 1},
                     {1, 2, 1, 1, 1},
                     {2, 2, 1, 1, 1}}};
        case kHorizontalWideTriple:
            return {4, 1, 3, {{0, 0, 1, 1, 1}, {1, 0, 2, 1, -1}, {3, 0, 1, 1, 1}}};
        default:  // kVerticalWideTriple
            return {1, 4, 3, {{0, 0, 1, 1, 1}, {0, 1, 1, 2, -1}, {0, 3, 1, 1, 1}}};
    }
}

constexpr bool swapsAxes(int t) {
    return t == kQuarterTurnClockwise || t == kQuarterTurnCounterClockwise || t == kTranspose ||
           t == kAntiTranspose;
}
constexpr bool flipsX(int t) {  // the window's x axis runs against the mapped model axis
    return t == kMirrorLeftRight || t == kHalfTurn || t == kQuarterTurnClockwise || t == kAntiTranspose;
}
constexpr bool flipsY(int t) {
    return t == kMirrorTopBottom || t == kHalfTurn || t == kQuarterTurnCounterClockwise ||
           t == kAntiTranspose;
}

constexpr int swappedKind(int kind) {
    switch (kind) {
        case kHorizontalPair:
            return kVerticalPair;
        case kVerticalPair:
            return kHorizontalPair;
        case kHorizontalTriple:
            return kVerticalTriple;
        case kVerticalTriple:
            return kHorizontalTriple;
        case kHorizontalWideTriple:
            return kVerticalWideTriple;
        case kVerticalWideTriple:
            return kHorizontalWideTriple;
        default:
            return kind;
    }
}

constexpr int mappedKind(int t, int kind) {
    return swapsAxes(t) ? swappedKind(kind) : kind;
}

// A cell of the source layout as it lands in window grid units.
constexpr Cell mapCell(int t, const Layout& l, const Cell& c) {
    int a = c.gx, b = c.gx + c.gw, lo = c.gy, hi = c.gy + c.gh;
    int gw = l.gw, gh = l.gh;
    if (swapsAxes(t)) {  // model x becomes window y
        int nx0 = lo, nx1 = hi, ny0 = a, ny1 = b;
        int ngw = gh, ngh = gw;
        if (flipsX(t)) nx0 = ngw - hi, nx1 = ngw - lo;
        if (flipsY(t)) ny0 = ngh - b, ny1 = ngh - a;
        return {nx0, ny0, nx1 - nx0, ny1 - ny0, c.weight};
    }
    int nx0 = a, nx1 = b, ny0 = lo, ny1 = hi;
    if (flipsX(t)) nx0 = gw - b, nx1 = gw - a;
    if (flipsY(t)) ny0 = gh - hi, ny1 = gh - lo;
    return {nx0, ny0, nx1 - nx0, ny1 - ny0, c.weight};
}

// Weighted corners of the mapped feature, in window grid units.
struct CornerPlan {
    int count;
    int gx[16];
    int gy[16];
    int weight[16];
    bool consistent;
};

constexpr CornerPlan rectCorners(int t, int kind) {
    Layout src = rectLayout(kind);
    Layout dst = rectLayout(mappedKind(t, kind));
    int coef[5][5] = {};
    bool consistent = true;
    int matched = 0;
    for (int i = 0; i < src.count; ++i) {
        Cell m = mapCell(t, src, src.cells[i]);
        bool found = false;
        for (int j = 0; j < dst.count; ++j) {
            const Cell& d = dst.cells[j];
            if (d.gx == m.gx && d.gy == m.gy && d.gw == m.gw && d.gh == m.gh) found = true;
        }
        if (!found) consistent = false;
        matched += found ? 1 : 0;
        int x0 = m.gx, x1 = m.gx + m.gw, y0 = m.gy, y1 = m.gy + m.gh;
        coef[x1][y1] += m.weight;
        coef[x0][y1] -= m.weight;
        coef[x1][y0] -= m.weight;
        coef[x0][y0] += m.weight;
    }
    if (matched != dst.count) consistent = false;
    CornerPlan plan{};
    plan.consistent = consistent;
    for (int gy = 0; gy <= dst.gh; ++gy)
        for (int gx = 0; gx <= dst.gw; ++gx)
            if (coef[gx][gy] != 0) {
                plan.gx[plan.count] = gx;
                plan.gy[plan.count] = gy;
                plan.weight[plan.count] = coef[gx][gy];
                ++plan.count;
            }
    return plan;
}

template <int T, int K>
struct RectPlanHolder {
    static constexpr CornerPlan plan = rectCorners(T, K);
    static_assert(plan.consistent, "mapped cells must form the identity layout of a kind");
    static_assert(plan.count >= 4 && plan.count <= 16, "6 to 16 reads per feature");
};

inline uint32_t readAt(const WindowContext& c, int dx, int dy) {
    return c.origin[static_cast<ptrdiff_t>(dy) * c.rowLength + dx];
}

inline int32_t wrapMul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

inline int rectBin(const WindowContext& c, int32_t weighted, int shift) {
    int32_t v = wrapMul(wrapMul(weighted, c.contrastFactor) >> (shift & 31), c.areaFactor);
    if (v < -1048576) v = -1048576;
    if (v > 1048575) v = 1048575;
    return (v + 1048576) >> 15;
}

// Anchor and units of a rectangle feature in window pixels: the upper-left corner of the
// mapped feature in model pixels, then the anchor one unit in, scaled.
template <int T, int K>
inline void rectGeometry(int P, int s, const RectClassifier& rc, int& ax, int& ay, int& rw, int& rh) {
    constexpr Layout src = rectLayout(K);
    const int x = rc.head.x, y = rc.head.y, w = rc.head.w, h = rc.h;
    const int left = x - w, top = y - h;
    const int right = left + src.gw * w, bottom = top + src.gh * h;
    int mx, my, uw, uh;
    if constexpr (swapsAxes(T)) {
        mx = flipsX(T) ? P - bottom : top;
        my = flipsY(T) ? P - right : left;
        uw = h;
        uh = w;
    } else {
        mx = flipsX(T) ? P - right : left;
        my = flipsY(T) ? P - bottom : top;
        uw = w;
        uh = h;
    }
    mx += uw;
    my += uh;
    ax = (s * mx) >> 10, ay = (s * my) >> 10;
    rw = (s * uw) >> 10, rh = (s * uh) >> 10;
}

template <int T, int K>
int evaluateRect(const WindowContext& c, const WeakClassifier& head) {
    constexpr const CornerPlan& plan = RectPlanHolder<T, K>::plan;
    const RectClassifier& rc = reinterpret_cast<const RectClassifier&>(head);
    int ax, ay, rw, rh;
    rectGeometry<T, K>(c.modelSize, c.scale, rc, ax, ay, rw, rh);
    uint32_t sum = 0;
    for (int i = 0; i < plan.count; ++i) {
        uint32_t value = readAt(c, ax + (plan.gx[i] - 1) * rw, ay + (plan.gy[i] - 1) * rh);
        sum += static_cast<uint32_t>(plan.weight[i]) * value;
    }
    return rc.outputs[rectBin(c, static_cast<int32_t>(sum), rc.shift)];
}

// The same reads as evaluateRect, as offsets from the window origin.
template <int T, int K>
void planRect(const WeakClassifier& head, int32_t P, int32_t s, int32_t rowLength, PlannedFeature& out) {
    constexpr const CornerPlan& plan = RectPlanHolder<T, K>::plan;
    const RectClassifier& rc = reinterpret_cast<const RectClassifier&>(head);
    int ax, ay, rw, rh;
    rectGeometry<T, K>(P, s, rc, ax, ay, rw, rh);
    static_assert(K == kCentreSurround || plan.count <= kMaxPlannedCorners, "planned corners");
    out = PlannedFeature{};
    out.threshold = head.threshold;
    out.block = 0;
    out.count = static_cast<uint8_t>(plan.count);
    out.shift = static_cast<uint8_t>(rc.shift & 31);
    out.outputs = rc.outputs;
    if constexpr (plan.count > kMaxPlannedCorners) return;  // never planned: see findWalkPlan
    for (int i = 0; i < plan.count; ++i) {
        const int dx = ax + (plan.gx[i] - 1) * rw, dy = ay + (plan.gy[i] - 1) * rh;
        out.offset[i] = static_cast<int32_t>(static_cast<ptrdiff_t>(dy) * rowLength + dx);
        out.weight[i] = static_cast<int8_t>(plan.weight[i]);
    }
}

// Block patterns: which model block sits at each window grid position, and its code bit.
struct BlockPlan {
    int bit[9];  // window block (row-major from (-1,-1)) -> code bit, -1 for the left-out block
};

constexpr void blockSteps(int t, int& xdx, int& xdy, int& ydx, int& ydy) {
    switch (t) {
        case kIdentity:
            xdx = 1, xdy = 0, ydx = 0, ydy = 1;
            break;
        case kQuarterTurnClockwise:
            xdx = 0, xdy = 1, ydx = -1, ydy = 0;
            break;
        case kQuarterTurnCounterClockwise:
            xdx = 0, xdy = -1, ydx = 1, ydy = 0;
            break;
        case kHalfTurn:
            xdx = -1, xdy = 0, ydx = 0, ydy = -1;
            break;
        case kMirrorLeftRight:
            xdx = -1, xdy = 0, ydx = 0, ydy = 1;
            break;
        case kTranspose:
            xdx = 0, xdy = 1, ydx = 1, ydy = 0;
            break;
        case kMirrorTopBottom:
            xdx = 1, xdy = 0, ydx = 0, ydy = -1;
            break;
        default:
            xdx = 0, xdy = -1, ydx = -1, ydy = 0;
            break;  // anti-transpose
    }
}

constexpr BlockPlan blockPlan(int t, int kind) {
    BlockPlan plan{};
    int xdx = 0, xdy = 0, ydx = 0, ydy = 0;
    blockSteps(t, xdx, xdy, ydx, ydy);
    int bit = 7;
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) {
            int index = (j + 1) * 3 + (i + 1);
            int wi = i * xdx + j * ydx, wj = i * xdy + j * ydy;
            int windowIndex = (wj + 1) * 3 + (wi + 1);
            plan.bit[windowIndex] = index == kind ? -1 : bit--;
        }
    return plan;
}

template <int T, int K>
struct BlockPlanHolder {
    static constexpr BlockPlan plan = blockPlan(T, K);
};

// Window anchor of a block pattern: the image of the model's centre block.
template <int T>
inline void blockAnchor(int P, int s, const BlockClassifier& bc, int& ax, int& ay) {
    const int x = bc.head.x, y = bc.head.y;
    int mx, my;
    if constexpr (swapsAxes(T)) {
        mx = flipsX(T) ? P - 1 - y : y;
        my = flipsY(T) ? P - 1 - x : x;
    } else {
        mx = flipsX(T) ? P - 1 - x : x;
        my = flipsY(T) ? P - 1 - y : y;
    }
    ax = (s * mx) >> 10, ay = (s * my) >> 10;
}

template <int T, int K>
int evaluateBlock(const WindowContext& c, const WeakClassifier& head) {
    constexpr const BlockPlan& plan = BlockPlanHolder<T, K>::plan;
    const BlockClassifier& bc = reinterpret_cast<const BlockClassifier&>(head);
    const int b = c.blockSize;
    int ax, ay;
    blockAnchor<T>(c.modelSize, c.scale, bc, ax, ay);
    // The 4 x 4 corners of the 3 x 3 grid of b x b blocks around the anchor block.
    const uint32_t* row = c.origin + static_cast<ptrdiff_t>(ay - b) * c.rowLength + (ax - b);
    uint32_t corner[4][4];
    for (int gy = 0; gy < 4; ++gy) {
        const uint32_t* r = row + static_cast<ptrdiff_t>(gy) * c.blockRowStep;
        for (int gx = 0; gx < 4; ++gx) corner[gy][gx] = r[gx * b];
    }
    uint32_t blockSum[9];
    uint32_t total = 0;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            uint32_t v = corner[j + 1][i + 1] - corner[j][i + 1] - corner[j + 1][i] + corner[j][i];
            blockSum[j * 3 + i] = v;
            if (plan.bit[j * 3 + i] >= 0) total += v;
        }
    unsigned code = 0;
    for (int k = 0; k < 9; ++k) {
        if (plan.bit[k] < 0) continue;
        if (static_cast<int32_t>(total - 8u * blockSum[k]) < 0) code |= 1u << plan.bit[k];
    }
    return bc.outputs[code];
}

// The same corners as evaluateBlock, as offsets from the window origin (block size s >> 10,
// as the window record carries it).
template <int T, int K>
void planBlock(const WeakClassifier& head, int32_t P, int32_t s, int32_t rowLength, PlannedFeature& out) {
    constexpr const BlockPlan& plan = BlockPlanHolder<T, K>::plan;
    const BlockClassifier& bc = reinterpret_cast<const BlockClassifier&>(head);
    const int32_t b = s >> 10, blockRowStep = b * rowLength;
    int ax, ay;
    blockAnchor<T>(P, s, bc, ax, ay);
    out = PlannedFeature{};
    out.threshold = head.threshold;
    out.block = 1;
    out.outputs = bc.outputs;
    for (int k = 0; k < 9; ++k) out.weight[k] = static_cast<int8_t>(plan.bit[k]);
    out.offset[0] = static_cast<int32_t>(static_cast<ptrdiff_t>(ay - b) * rowLength + (ax - b));
    out.offset[1] = b;
    out.offset[2] = blockRowStep;
}

template <int T, int K>
constexpr FeatureEvaluator evaluatorFor() {
    if constexpr (K <= kBlockKindLast)
        return &evaluateBlock<T, K>;
    else
        return &evaluateRect<T, K>;
}

template <int T, int... K>
constexpr EvaluatorTable makeTable(std::integer_sequence<int, K...>) {
    return EvaluatorTable{{evaluatorFor<T, K>()...}};
}

template <int... T>
constexpr std::array<EvaluatorTable, kSymmetryCount> makeTables(std::integer_sequence<int, T...>) {
    return {{makeTable<T>(std::make_integer_sequence<int, kFeatureKindCount>())...}};
}

constexpr std::array<EvaluatorTable, kSymmetryCount> kTables =
    makeTables(std::make_integer_sequence<int, kSymmetryCount>());


template <int T, int K>
constexpr FeaturePlanner plannerFor() {
    if constexpr (K <= kBlockKindLast)
        return &planBlock<T, K>;
    else
        return &planRect<T, K>;
}

template <int T, int... K>
constexpr std::array<FeaturePlanner, kFeatureKindCount> makePlannerRow(std::integer_sequence<int, K...>) {
    return {{plannerFor<T, K>()...}};
}

}  // namespace

#define VM_FD_PLANNER_ROW(t) makePlannerRow<t>(std::make_integer_sequence<int, kFeatureKindCount>())
const std::array<FeaturePlanner, kFeatureKindCount> kFeaturePlanners[kSymmetryCount] = {
    VM_FD_PLANNER_ROW(0), VM_FD_PLANNER_ROW(1), VM_FD_PLANNER_ROW(2), VM_FD_PLANNER_ROW(3),
    VM_FD_PLANNER_ROW(4), VM_FD_PLANNER_ROW(5), VM_FD_PLANNER_ROW(6), VM_FD_PLANNER_ROW(7)};
#undef VM_FD_PLANNER_ROW

const EvaluatorTable kEvaluatorTables[kSymmetryCount] = {kTables[0], kTables[1], kTables[2], kTables[3],
                                                         kTables[4], kTables[5], kTables[6], kTables[7]};

namespace {
constexpr const EvaluatorTable* E(int t) {
    return &kEvaluatorTables[t];
}
}  // namespace

const EvaluatorTable* const kEvaluatorDirectory[kEvaluatorDirectorySize] = {
    // profile part: 2 x bucket + (view < 0)
    E(kIdentity), E(kMirrorLeftRight),                     // bucket 0
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // 1-3
    nullptr, nullptr, nullptr, nullptr,                    // 4-5
    E(kQuarterTurnClockwise), E(kAntiTranspose),           // bucket 6
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // 7-9
    nullptr, nullptr, nullptr, nullptr,                    // 10-11
    E(kHalfTurn), E(kMirrorTopBottom),                     // bucket 12
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // 13-15
    nullptr, nullptr, nullptr, nullptr,                    // 16-17
    E(kQuarterTurnCounterClockwise), E(kTranspose),        // bucket 18
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // 19-21
    nullptr, nullptr,                                      // 22 (index 44, 45)
    nullptr, nullptr,                                      // 46, 47 unused
    // frontal part: 48 + bucket
    E(kIdentity), nullptr, E(kMirrorLeftRight), E(kMirrorLeftRight),                     // 0-3
    E(kQuarterTurnClockwise), nullptr, E(kQuarterTurnClockwise), nullptr,                // 4-7
    E(kAntiTranspose), E(kHalfTurn), E(kHalfTurn), nullptr,                              // 8-11
    E(kHalfTurn), nullptr, E(kMirrorTopBottom), E(kQuarterTurnCounterClockwise),         // 12-15
    E(kQuarterTurnCounterClockwise), nullptr, E(kQuarterTurnCounterClockwise), nullptr,  // 16-19
    E(kTranspose), E(kIdentity), E(kIdentity),                                           // 20-22
    nullptr,                                                                             // 71 unused
};

VM_FD_NAMESPACE_END
