// Walks of eight or sixteen neighbouring windows of a row at once.
//
// Most windows pass the first dozen classifiers or more before a cascade rejects them, so the
// windows of a row walk well side by side. Neighbouring windows lie a column step apart, so
// their corners are never next to each other in the integral; the row scan therefore splits
// the integral by column into one plane per step phase (LanePlanes), where the same corner of
// neighbouring windows is consecutive entries: one vector load. Sums, the contrast scaling, the
// clamp and the bins are computed for the windows together and the outputs looked up with one
// gather (or, with AVX-512, one register permute); windows that fail drop out. When the walk
// reaches a block pattern (whose kind is not laid out here) the windows still live finish one
// by one from where they stand. Every sum, shift and clamp is the window-by-window arithmetic,
// so the results are those of runPlannedCascade. The row's roll and view refinement reads the
// same planes, lanes side by side. Windows too far apart for a split to pay (wide column steps)
// walk sixteen at a time with AVX-512 too, their corners gathered from the integral itself. The
// path is chosen at run time; without AVX2 every window walks on its own.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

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

void extendLaneLayout(const WalkPlan& plan, LaneLayout& layout, const LanePlanes& planes) {
    for (uint32_t i = layout.ready; i < plan.ready; ++i) {
        const PlannedFeature& f = plan.features[i];
        if (f.block) continue;
        for (int j = 0; j < f.count; ++j) {
            const int32_t o = f.offset[j];
            layout.offset[i][j] = lanePlaneOffset(planes, o % planes.rowLength, o / planes.rowLength);
        }
    }
    layout.ready = plan.ready;
}

// Windows walk side by side while any of them is still live.
constexpr int kMinLiveLanes = 1;
// Windows without a split integral walk side by side only this many at a time or more, and
// finish one by one once fewer are live.
constexpr int kMinGatheredLanes = 4;

#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2_lanes {
#define VM_FD_LANES 8
#define VM_FD_LANE_PERMUTE_LOOKUP 0
#include "walk_lanes.inc"  // undefines both
}  // namespace avx2_lanes
#pragma GCC pop_options

// A gather is the slowest step of an AVX2 walk; AVX-512 looks the 64 outputs up in two
// registers instead, and walks sixteen windows at a time.
#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512bw,avx512dq,avx512vl")
namespace avx512_lanes {
#define VM_FD_LANES 16
#define VM_FD_LANE_PERMUTE_LOOKUP 1
#include "walk_lanes.inc"  // undefines both
}  // namespace avx512_lanes
#pragma GCC pop_options

bool processorHasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

bool processorHasAvx512() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
}

// The fastest path the processor has.
int bestPath() {
    return processorHasAvx512() ? 2 : processorHasAvx2() ? 1 : 0;
}

#endif

std::atomic<int>& batchPath() {
#if VM_FD_HAVE_AVX2_PATH
    static std::atomic<int> path{bestPath()};
#else
    static std::atomic<int> path{0};
#endif
    return path;
}

}  // namespace

int32_t lanePlaneStride(int32_t rowLength, int32_t step) {
    return (rowLength + step - 1) / step + kMaxLanes;
}

uint64_t lanePlaneEntries(int32_t rows, int32_t rowLength, int32_t step) {
    if (rows <= 0 || rowLength <= 0 || step <= 0) return 0;
    const uint64_t stride = static_cast<uint64_t>(lanePlaneStride(rowLength, step));
    return static_cast<uint64_t>(step) * static_cast<uint64_t>(rows) * stride;
}

void fillLanePlanes(LanePlanes& planes, const uint32_t* integral) {
    const int32_t step = planes.step;
    planes.stride = lanePlaneStride(planes.rowLength, step);
    planes.planeSize = planes.rows * planes.stride;
    // The layout in locals: the stores are 32-bit, like the record's fields, so the compiler
    // would otherwise read the record again after every store.
    const int32_t rows = planes.rows, rowLength = planes.rowLength, stride = planes.stride;
    const size_t planeSize = static_cast<size_t>(planes.planeSize);
    const uint32_t* const first = integral + static_cast<size_t>(planes.firstRow) * rowLength;
    uint32_t* const data = planes.data;
    // Row by row, so each integral row is read from memory once and split while it is cached.
    for (int32_t y = 0; y < rows; ++y) {
        const uint32_t* src = first + static_cast<size_t>(y) * rowLength;
        for (int32_t r = 0; r < step; ++r) {
            uint32_t* dst = data + static_cast<size_t>(r) * planeSize + static_cast<size_t>(y) * stride;
            int32_t m = 0;
            for (int32_t x = r; x < rowLength; x += step) dst[m++] = src[x];
            for (; m < stride; ++m) dst[m] = 0;
        }
    }
}

int32_t laneBandStart(const LanePlanes& planes, int32_t top, int32_t bottom, int32_t builtFirst, int32_t builtEnd) {
    if (top < builtFirst || bottom >= builtEnd) return INT32_MIN;
    if (lanePlanesHoldRows(planes, top, bottom)) return INT32_MIN;
    // From the top row down, as the scan moves down; the last band ends with the built rows.
    return std::min(top, builtEnd - planes.rows);
}

// The members of a lane group, each walked on its own (no side-by-side path for them).
static void walkOneByOne(WalkPlan& plan, int lanes, unsigned members, const uint32_t* integral,
                         const int32_t* bases, const int32_t* contrasts, int32_t areaFactor,
                         int32_t tolerance, int32_t roll, int32_t* out) {
    for (int l = 0; l < lanes; ++l)
        if (members >> l & 1u)
            out[l] = runPlannedCascade(plan, integral + bases[l], contrasts[l], areaFactor, tolerance, roll);
}

void runPlannedLanes(WalkPlan& plan, LaneLayout* layout, const LanePlanes& planes, int32_t originRow,
                     int32_t first, int lanes, unsigned members, const uint32_t* integral,
                     const int32_t* bases, const int32_t* contrasts, int32_t areaFactor, int32_t tolerance,
                     int32_t roll, int32_t* out) {
    lanes = lanes == 16 ? 16 : 8;
    members &= (1u << lanes) - 1u;
#if VM_FD_HAVE_AVX2_PATH
    // Wide windows bin their sums in 64 bits, which the side-by-side steps do not.
    const int path = plan.scale > kWideWindowScale ? 0 : plannedBatchPath();
    if (path == 2 && lanes == 16 && !planes.data && __builtin_popcount(members) >= kMinGatheredLanes) {
        avx512_lanes::walkGathered(plan, members, integral, bases, contrasts, areaFactor, tolerance, roll,
                                   out);
        return;
    }
    if (path != 0 && layout && planes.data && __builtin_popcount(members) >= kMinLiveLanes) {
        if (lanes == 16 && path == 2) {
            avx512_lanes::walkLanes(plan, *layout, planes, originRow, first, members, integral, bases,
                                    contrasts, areaFactor, tolerance, roll, out);
            return;
        }
        if (lanes == 8) {  // every processor with a path has AVX2
            avx2_lanes::walkLanes(plan, *layout, planes, originRow, first, members, integral, bases,
                                  contrasts, areaFactor, tolerance, roll, out);
            return;
        }
    }
#else
    static_cast<void>(layout), static_cast<void>(planes), static_cast<void>(originRow), static_cast<void>(first);
#endif
    walkOneByOne(plan, lanes, members, integral, bases, contrasts, areaFactor, tolerance, roll, out);
}

void runPlannedLanePair(WalkPlan& plan, LaneLayout* layout, const LanePlanes& planes, int32_t originRow,
                        int32_t first, int32_t second, const int32_t* index, unsigned members,
                        const uint32_t* integral, const int32_t* bases, const int32_t* contrasts,
                        int32_t areaFactor, int32_t tolerance, int32_t roll, int32_t* out) {
    members &= 0xFFFFu;
#if VM_FD_HAVE_AVX2_PATH
    if (plannedBatchPath() == 2 && layout && planes.data && plan.scale <= kWideWindowScale) {
        avx512_lanes::walkLanePair(plan, *layout, planes, originRow, first, second, index, members, integral,
                                   bases, contrasts, areaFactor, tolerance, roll, out);
        return;
    }
#else
    static_cast<void>(layout), static_cast<void>(planes), static_cast<void>(originRow);
    static_cast<void>(first), static_cast<void>(second), static_cast<void>(index);
#endif
    walkOneByOne(plan, 16, members, integral, bases, contrasts, areaFactor, tolerance, roll, out);
}

bool refinePlannedLanes(const LanePlanes& planes, int32_t originRow, int32_t first, int32_t scale,
                        int32_t side, bool refineRolls, int32_t entryRoll, int32_t entryView, int32_t* rolls,
                        int32_t* views) {
#if VM_FD_HAVE_AVX2_PATH
    if (!planes.data) return false;
    switch (plannedBatchPath()) {
        case 2:
            avx512_lanes::refineLanes(planes, originRow, first, scale, side, refineRolls, entryRoll,
                                      entryView, rolls, views);
            return true;
        case 1:
            avx2_lanes::refineLanes(planes, originRow, first, scale, side, refineRolls, entryRoll, entryView,
                                    rolls, views);
            return true;
        default:
            return false;
    }
#else
    static_cast<void>(planes), static_cast<void>(originRow), static_cast<void>(first),
        static_cast<void>(scale);
    static_cast<void>(side), static_cast<void>(refineRolls), static_cast<void>(entryRoll);
    static_cast<void>(entryView), static_cast<void>(rolls), static_cast<void>(views);
    return false;
#endif
}

namespace {
// 256 MB: photos up to about 60 MP split whole, so every pass at one column step shares one
// split; split in bands, each pass splits its rows again.
constexpr uint64_t kDefaultPlaneLimit = uint64_t(1) << 26;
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

int plannedLaneWidth() {
    return plannedBatchPath() == 2 ? 16 : 8;
}

void setPlannedBatchPath(int path) {
#if VM_FD_HAVE_AVX2_PATH
    if ((path == 1 && !processorHasAvx2()) || (path == 2 && !processorHasAvx512())) path = 0;
#else
    path = 0;
#endif
    batchPath().store(path == 1 || path == 2 ? path : 0, std::memory_order_relaxed);
}

VM_FD_NAMESPACE_END
