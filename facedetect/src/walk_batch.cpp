// Walks of eight neighbouring windows of a row at once.
//
// Most windows pass the first dozen classifiers or more before a cascade rejects them, so the
// windows of a row walk well side by side. Neighbouring windows lie a column step apart, so
// their corners are never next to each other in the integral; the row scan therefore splits
// the integral by column into one plane per step phase (LanePlanes), where the same corner of
// eight neighbouring windows is eight consecutive entries: one vector load. Sums, the contrast
// scaling, the clamp and the bins are computed for the eight windows together and the outputs
// looked up with one gather; windows that fail drop out. When the walk reaches a block
// pattern (whose kind is not laid out here) the windows still live finish one by one from where
// they stand. Every sum, shift and clamp is the window-by-window arithmetic, so the results
// are those of runPlannedCascade. The AVX2 path is chosen at run time; without it every window
// walks on its own.
#include <algorithm>
#include <atomic>
#include <climits>

#include "walk_plans.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VM_FD_HAVE_AVX2_PATH 1
#else
#define VM_FD_HAVE_AVX2_PATH 0
#endif

VM_FD_NAMESPACE_BEGIN

namespace {

#if VM_FD_HAVE_AVX2_PATH

#define VM_FD_AVX2 __attribute__((target("avx2")))

typedef int32_t V8i __attribute__((vector_size(32)));
typedef uint32_t V8u __attribute__((vector_size(32)));

// Windows walk side by side while any of them is still live.
constexpr int kMinLiveLanes = 1;

VM_FD_AVX2 inline V8u laneLoad(const uint32_t* at) {
    return (V8u)_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

template <int K>
VM_FD_AVX2 inline V8u laneLayoutSum(const int32_t* o, const uint32_t* origin) {
    constexpr const feature_layouts::CornerPlan& p = IdentityLayout<K>::plan;
    V8u sum = {};
#pragma GCC unroll 16
    for (int i = 0; i < p.count; ++i) sum += laneLoad(origin + o[i]) * static_cast<uint32_t>(p.weight[i]);
    return sum;
}

// The outputs of a rectangle classifier for eight windows; false for a kind not laid out here.
VM_FD_AVX2 bool laneOutputs(const PlannedFeature& f, const int32_t* o, const uint32_t* origin, V8u contrast,
                            uint32_t area, V8i& out) {
    V8u sum;
    switch (f.kind) {
        case kHorizontalPair:
            sum = laneLayoutSum<kHorizontalPair>(o, origin);
            break;
        case kVerticalPair:
            sum = laneLayoutSum<kVerticalPair>(o, origin);
            break;
        case kHorizontalTriple:
            sum = laneLayoutSum<kHorizontalTriple>(o, origin);
            break;
        case kVerticalTriple:
            sum = laneLayoutSum<kVerticalTriple>(o, origin);
            break;
        case kCheckerboard:
            sum = laneLayoutSum<kCheckerboard>(o, origin);
            break;
        case kHorizontalWideTriple:
            sum = laneLayoutSum<kHorizontalWideTriple>(o, origin);
            break;
        case kVerticalWideTriple:
            sum = laneLayoutSum<kVerticalWideTriple>(o, origin);
            break;
        default:
            return false;
    }
    if (f.sign < 0) sum = 0u - sum;
    // Products wrap as 32-bit unsigned; the shift is arithmetic, as in the single walk.
    const V8i scaled = (V8i)(sum * contrast) >> static_cast<int32_t>(f.shift);
    __m256i v = (__m256i)((V8u)scaled * area);
    v = _mm256_max_epi32(v, _mm256_set1_epi32(-1048576));
    v = _mm256_min_epi32(v, _mm256_set1_epi32(1048575));
    const __m256i bins = _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(1048576)), 15);
    // 16-bit entries through 32-bit gathers that stay inside the table: entry b is the upper
    // half of the word at entry b - 1, entry 0 the lower half of the first word.
    const __m256i first = _mm256_cmpeq_epi32(bins, _mm256_setzero_si256());
    const __m256i at = _mm256_max_epi32(_mm256_sub_epi32(_mm256_add_epi32(bins, bins), _mm256_set1_epi32(2)),
                                        _mm256_setzero_si256());
    const __m256i words = _mm256_i32gather_epi32(reinterpret_cast<const int*>(f.outputs), at, 1);
    const __m256i upper = _mm256_srai_epi32(words, 16);
    const __m256i lower = _mm256_srai_epi32(_mm256_slli_epi32(words, 16), 16);
    out = (V8i)_mm256_blendv_epi8(upper, lower, first);
    return true;
}

VM_FD_AVX2 int laneMask(V8i m) {
    return _mm256_movemask_ps(_mm256_castsi256_ps((__m256i)m));
}

void extendLaneLayout(const WalkPlan& plan, LaneLayout& layout, const LanePlanes& planes) {
    for (uint32_t i = layout.ready; i < plan.ready; ++i) {
        const PlannedFeature& f = plan.features[i];
        if (f.block) continue;
        for (int j = 0; j < f.count; ++j) {
            const int32_t o = f.offset[j];
            const int32_t dy = o / planes.rowLength, dx = o % planes.rowLength;
            const int32_t column = planes.columnBase + dx;
            layout.offset[i][j] = (column % planes.step) * planes.planeSize + dy * planes.stride + column / planes.step;
        }
    }
    layout.ready = plan.ready;
}

VM_FD_AVX2 void walkLanesAvx2(WalkPlan& plan, LaneLayout& layout, const LanePlanes& planes, int32_t originRow,
                              int32_t first, unsigned members, const uint32_t* integral, const int32_t* bases,
                              const int32_t* contrasts, int32_t areaFactor, int32_t tolerance, int32_t roll,
                              int32_t* out) {
    const uint32_t* origin = planes.data + static_cast<ptrdiff_t>(originRow - planes.firstRow) * planes.stride + first;
    const V8u vcontrast = laneLoad(reinterpret_cast<const uint32_t*>(contrasts));
    const uint32_t area = static_cast<uint32_t>(areaFactor);
    const bool strict = tolerance <= 0;
    const uint32_t mandatory = strict ? 0 : walkMandatory(plan);
    const uint32_t startAllowance = strict ? 0 : walkAllowance(plan, tolerance, roll);
    const uint32_t total = plan.total;

    int live = static_cast<int>(members & 0xFFu);
    V8i sum = {};
    V8i allowance = {};
    allowance += static_cast<int32_t>(startAllowance);
    int32_t previousThreshold = 0;
    uint32_t i = 0;
    for (; i < total && live; ++i) {
        if (__builtin_popcount(static_cast<unsigned>(live)) < kMinLiveLanes) break;
        if (i >= plan.ready) planWalkUpTo(plan, i + 1);
        if (i >= layout.ready) extendLaneLayout(plan, layout, planes);
        const PlannedFeature& f = plan.features[i];
        if (f.block) break;
        V8i output;
        if (!laneOutputs(f, layout.offset[i], origin, vcontrast, area, output)) break;
        const V8i taken = sum + output;
        V8i threshold = {};
        threshold += f.threshold;
        const V8i failed = taken < threshold;  // -1 in the lanes whose window fails here
        const int failMask = laneMask(failed) & live;
        if (strict || i < mandatory) {
            live &= ~failMask;
            sum = taken;
        } else {
            const V8i none = {};
            const V8i spent = allowance == none;
            live &= ~(failMask & laneMask(spent));
            // A tolerated failure spends one allowance and steps the sum by the threshold rise.
            allowance += failed & ~spent;
            V8i rise = {};
            rise += f.threshold - previousThreshold;
            sum = failed ? sum + rise : taken;
        }
        previousThreshold = f.threshold;
    }

    alignas(32) int32_t laneSum[8];
    alignas(32) int32_t laneAllowance[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(laneSum), (__m256i)sum);
    _mm256_store_si256(reinterpret_cast<__m256i*>(laneAllowance), (__m256i)allowance);
    for (int l = 0; l < 8; ++l) {
        if (!(members >> l & 1u)) continue;
        if (!(live >> l & 1)) {
            out[l] = -1;
            continue;
        }
        const WalkState state{i, laneSum[l], static_cast<uint32_t>(laneAllowance[l]), previousThreshold};
        out[l] = finishPlannedCascade(plan, integral + bases[l], contrasts[l], areaFactor, tolerance, state);
    }
}

bool processorHasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

#endif

std::atomic<int>& batchPath() {
#if VM_FD_HAVE_AVX2_PATH
    static std::atomic<int> path{processorHasAvx2() ? 1 : 0};
#else
    static std::atomic<int> path{0};
#endif
    return path;
}

}  // namespace

uint64_t lanePlaneEntries(int32_t rows, int32_t rowLength, int32_t step) {
    if (rows <= 0 || rowLength <= 0 || step <= 0) return 0;
    // Eight entries of slack after every plane row: the last windows of a row read past it.
    const uint64_t stride = static_cast<uint64_t>((rowLength + step - 1) / step) + 8;
    return static_cast<uint64_t>(step) * static_cast<uint64_t>(rows) * stride;
}

void fillLanePlanes(LanePlanes& planes, const uint32_t* integral) {
    const int32_t step = planes.step;
    planes.stride = (planes.rowLength + step - 1) / step + 8;
    planes.planeSize = planes.rows * planes.stride;
    // Row by row, so each integral row is read from memory once and split while it is cached.
    for (int32_t y = 0; y < planes.rows; ++y) {
        const uint32_t* src = integral + static_cast<size_t>(planes.firstRow + y) * planes.rowLength;
        for (int32_t r = 0; r < step; ++r) {
            uint32_t* dst = planes.data + static_cast<size_t>(r) * static_cast<size_t>(planes.planeSize) +
                            static_cast<size_t>(y) * planes.stride;
            int32_t m = 0;
            for (int32_t x = r; x < planes.rowLength; x += step) dst[m++] = src[x];
            for (; m < planes.stride; ++m) dst[m] = 0;
        }
    }
}

int32_t laneBandStart(const LanePlanes& planes, int32_t top, int32_t bottom, int32_t builtFirst, int32_t builtEnd) {
    if (top < builtFirst || bottom >= builtEnd) return INT32_MIN;
    const bool held = planes.firstRow != INT32_MIN && top >= planes.firstRow && bottom < planes.firstRow + planes.rows;
    if (held) return INT32_MIN;
    // From the top row down, as the scan moves down; the last band ends with the built rows.
    return std::min(top, builtEnd - planes.rows);
}

void runPlannedLanes(WalkPlan& plan, LaneLayout* layout, const LanePlanes& planes, int32_t originRow,
                     int32_t first, unsigned members, const uint32_t* integral, const int32_t* bases,
                     const int32_t* contrasts, int32_t areaFactor, int32_t tolerance, int32_t roll, int32_t* out) {
#if VM_FD_HAVE_AVX2_PATH
    if (plannedBatchPath() == 1 && layout && planes.data && __builtin_popcount(members & 0xFFu) >= kMinLiveLanes) {
        walkLanesAvx2(plan, *layout, planes, originRow, first, members, integral, bases, contrasts, areaFactor,
                      tolerance, roll, out);
        return;
    }
#else
    static_cast<void>(layout), static_cast<void>(planes), static_cast<void>(originRow), static_cast<void>(first);
#endif
    for (int l = 0; l < 8; ++l)
        if (members >> l & 1u)
            out[l] = runPlannedCascade(plan, integral + bases[l], contrasts[l], areaFactor, tolerance, roll);
}

namespace {
constexpr uint64_t kDefaultPlaneLimit = uint64_t(1) << 24;
std::atomic<uint64_t> planeLimit{kDefaultPlaneLimit};
}  // namespace

uint64_t lanePlaneLimit() {
    return planeLimit.load(std::memory_order_relaxed);
}

void setLanePlaneLimit(uint64_t entries) {
    planeLimit.store(entries ? entries : kDefaultPlaneLimit, std::memory_order_relaxed);
}

namespace {
std::atomic<bool> rowChecks{false};
std::atomic<uint64_t> rowChecked{0}, rowMismatched{0};
}  // namespace

void setRowTestChecks(bool on) {
    rowChecked.store(0, std::memory_order_relaxed);
    rowMismatched.store(0, std::memory_order_relaxed);
    rowChecks.store(on, std::memory_order_relaxed);
}

bool rowTestChecks() {
    return rowChecks.load(std::memory_order_relaxed);
}

void countRowTestCheck(bool same) {
    rowChecked.fetch_add(1, std::memory_order_relaxed);
    if (!same) rowMismatched.fetch_add(1, std::memory_order_relaxed);
}

uint64_t rowTestsChecked() {
    return rowChecked.load(std::memory_order_relaxed);
}

uint64_t rowTestMismatches() {
    return rowMismatched.load(std::memory_order_relaxed);
}

int plannedBatchPath() {
    return batchPath().load(std::memory_order_relaxed);
}

void setPlannedBatchPath(int path) {
#if VM_FD_HAVE_AVX2_PATH
    if (path == 1 && !processorHasAvx2()) path = 0;
#else
    path = 0;
#endif
    batchPath().store(path == 1 ? 1 : 0, std::memory_order_relaxed);
}

VM_FD_NAMESPACE_END
