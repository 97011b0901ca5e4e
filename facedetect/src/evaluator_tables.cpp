// The 17 feature kinds measured under the eight symmetries of the square.
//
// Every (symmetry, kind) pair is its own function, instantiated from one template: the
// symmetry turns the feature's cell layout at compile time into the identity layout of
// another kind with permuted weights, and the cell sums collapse into a fixed set of
// weighted corner reads of the integral image. Nothing about the transform is left for
// run time except the anchor arithmetic.
#include <array>

#include "cascade_model.h"
#include "feature_layouts.h"
#include "walk_plans.h"

VM_FD_NAMESPACE_BEGIN

namespace {

using namespace feature_layouts;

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
    if (__builtin_expect(c.scale > kWideWindowScale, 0))
        return wideWindowBin(weighted, c.contrastFactor, shift, c.scale);
    int32_t v = wrapMul(wrapMul(weighted, c.contrastFactor) >> (shift & 31), c.areaFactor);
    if (v < -1048576) v = -1048576;
    if (v > 1048575) v = 1048575;
    return (v + 1048576) >> 15;
}

// +1 or -1 when the two plans read the same corners with weights equal up to that sign, else 0.
constexpr int sameCornersUpToSign(const CornerPlan& a, const CornerPlan& b) {
    if (a.count != b.count || a.count == 0) return 0;
    const int sign = a.weight[0] == b.weight[0] ? 1 : a.weight[0] == -b.weight[0] ? -1 : 0;
    for (int i = 0; i < a.count; ++i)
        if (a.gx[i] != b.gx[i] || a.gy[i] != b.gy[i] || a.weight[i] != sign * b.weight[i]) return 0;
    return sign;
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
    constexpr int mapped = mappedKind(T, K);
    constexpr int sign = sameCornersUpToSign(plan, rectCorners(kIdentity, mapped));
    static_assert(sign != 0, "a mapped feature reads the identity layout of its kind, up to sign");
    out = PlannedFeature{};
    out.threshold = head.threshold;
    out.block = 0;
    out.kind = static_cast<uint8_t>(mapped);
    out.sign = static_cast<int8_t>(sign);
    out.count = static_cast<uint8_t>(plan.count <= kMaxPlannedCorners ? plan.count : 0);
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

int wideWindowBin(int32_t weighted, int32_t contrast, int shift, int32_t scale) {
    // The area factor as a 16-bit fraction; the cap lies far past saturation and keeps the
    // product inside 64 bits.
    constexpr int64_t kCap = int64_t(1) << 40;
    int64_t v = (int64_t(weighted) * contrast) >> (shift & 31);
    v = v < -kCap ? -kCap : v > kCap ? kCap : v;
    const uint64_t s = static_cast<uint32_t>(scale);
    v = (v * static_cast<int64_t>((uint64_t(1) << 46) / (s * s))) >> 16;
    if (v < -1048576) v = -1048576;
    if (v > 1048575) v = 1048575;
    return static_cast<int>((v + 1048576) >> 15);
}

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
