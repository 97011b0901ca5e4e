// What the undo history of an open image costs: every slider move pushes a state, and
// up to 99 of them stay on each image's stack. Reports the heap one step keeps (counted
// by this program's own operator new and delete) and the time of one mergeable push,
// next to the copy of a 1200 x 900 RGB preview buffer as a floor.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QCoreApplication>
#include <QUndoStack>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "documents/VmrImage.h"
#include "presets/PresetFile.h"
#include "presets/PresetGroup.h"
#include "resources/resources.h"

// --- Heap accounting --------------------------------------------------------------
// operator new and delete are replaced and count the blocks they hand out. Qt's
// containers and strings call malloc directly, so malloc and its siblings are counted
// as well (apart, so that each block counts once): the second figure is the whole heap.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {
std::atomic<long long> g_newBytes{0};     // live blocks of operator new
std::atomic<long long> g_mallocBytes{0};  // live blocks of malloc and its siblings

long long usable(void* p) {
    return static_cast<long long>(malloc_usable_size(p));
}
void* counted(std::size_t size) {
    void* p = __libc_malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    g_newBytes.fetch_add(usable(p), std::memory_order_relaxed);
    return p;
}
void uncounted(void* p) noexcept {
    if (!p) return;
    g_newBytes.fetch_sub(usable(p), std::memory_order_relaxed);
    __libc_free(p);
}
void* mallocCounted(void* p) {
    if (p) g_mallocBytes.fetch_add(usable(p), std::memory_order_relaxed);
    return p;
}
}  // namespace

extern "C" {
void* malloc(std::size_t n) {
    return mallocCounted(__libc_malloc(n));
}
void* calloc(std::size_t count, std::size_t n) {
    return mallocCounted(__libc_calloc(count, n));
}
void* realloc(void* p, std::size_t n) {
    const long long before = p ? usable(p) : 0;
    void* q = __libc_realloc(p, n);
    if (q) {
        g_mallocBytes.fetch_add(usable(q) - before, std::memory_order_relaxed);
    } else if (p && n == 0) {
        g_mallocBytes.fetch_sub(before, std::memory_order_relaxed);
    }
    return q;
}
void* memalign(std::size_t alignment, std::size_t n) {
    return mallocCounted(__libc_memalign(alignment, n));
}
void* aligned_alloc(std::size_t alignment, std::size_t n) {
    return mallocCounted(__libc_memalign(alignment, n));
}
int posix_memalign(void** out, std::size_t alignment, std::size_t n) {
    void* p = mallocCounted(__libc_memalign(alignment, n));
    if (!p) return 12;  // ENOMEM
    *out = p;
    return 0;
}
void free(void* p) {
    if (!p) return;
    g_mallocBytes.fetch_sub(usable(p), std::memory_order_relaxed);
    __libc_free(p);
}
}

void* operator new(std::size_t size) {
    return counted(size);
}
void* operator new[](std::size_t size) {
    return counted(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return counted(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return counted(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    uncounted(p);
}
void operator delete[](void* p) noexcept {
    uncounted(p);
}
void operator delete(void* p, std::size_t) noexcept {
    uncounted(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    uncounted(p);
}

namespace {

qint64 g_frozenNow = 0;
qint64 frozenClock() {
    return g_frozenNow;
}

QSharedPointer<Preset> builtInPreset() {
    static PresetCollection collection;
    if (collection.groups.empty()) readPresetFile(":/presets/trovane.preset", true, true, collection);
    if (collection.groups.empty() || collection.groups[0]->count() == 0) return {};
    return collection.groups[0]->presets().first();
}

VMRParams withContrast(const VmrImage& doc, float contrast) {
    VMRParams p = *doc.preset()->layerParams(0);
    p.bGroupTone = 1;
    p.contrastOn = 1;
    p.contrast = contrast;
    return p;
}

// Heap kept by 99 separate "settings" steps on a document showing a built-in preset.
void BM_UndoStepHeap(benchmark::State& state) {
    const QSharedPointer<Preset> preset = builtInPreset();
    if (!preset) {
        state.SkipWithError("no built-in preset");
        return;
    }
    constexpr int kSteps = StackManager::kUndoLimit;
    double newPerStep = 0, heapPerStep = 0;
    for (auto _ : state) {
        VmrImage doc("/photos/bench.jpg");
        doc.setPreset(preset, "carousel", NO_UNDO);
        const long long newBefore = g_newBytes.load(), mallocBefore = g_mallocBytes.load();
        for (int i = 1; i <= kSteps; ++i) doc.setCorrectionParams(withContrast(doc, 0.001f * i), "settings");
        const long long newKept = g_newBytes.load() - newBefore;
        const long long heapKept = newKept + g_mallocBytes.load() - mallocBefore;
        if (doc.undoStack()->count() != kSteps) state.SkipWithError("steps merged or dropped");
        newPerStep = double(newKept) / kSteps;
        heapPerStep = double(heapKept) / kSteps;
    }
    state.counters["new B/step"] = newPerStep;
    state.counters["heap B/step"] = heapPerStep;
    state.counters["stack KB"] = heapPerStep * kSteps / 1024.0;
}
BENCHMARK(BM_UndoStepHeap)->Unit(benchmark::kMillisecond);

// One slider move while the slider is still moving: copy the four layers, change one,
// push, and merge into the step before.
void BM_MergeablePush(benchmark::State& state) {
    const UndoClock::Source previous = UndoClock::setSource(&frozenClock);
    VmrImage doc("/photos/bench.jpg");
    doc.setPreset(builtInPreset(), "carousel", NO_UNDO);
    doc.setCorrectionParams(withContrast(doc, 0.5f), "settings", MERGEABLE);
    VMRParams a = withContrast(doc, 0.25f), b = withContrast(doc, 0.75f);
    bool flip = false;
    for (auto _ : state) {
        doc.setCorrectionParams(flip ? a : b, "settings", MERGEABLE);
        flip = !flip;
    }
    if (doc.undoStack()->count() != 1) state.SkipWithError("pushes did not merge");
    UndoClock::setSource(previous);
}
BENCHMARK(BM_MergeablePush)->Unit(benchmark::kMicrosecond);

// The floor: one copy of a preview-sized RGB buffer.
void BM_PreviewBufferCopy(benchmark::State& state) {
    const std::size_t bytes = 1200 * 900 * 3;
    std::vector<unsigned char> from(bytes, 7), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PreviewBufferCopy)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    vmInitPresetResources();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
