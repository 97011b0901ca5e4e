// Speed of the outside-library stand-ins as the platform calls them, and of the host
// display conversion.
#include <benchmark/benchmark.h>

#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include "vmnoise/noise_library.h"
#include "vmplat/core/HostImage.h"
#include "vmplat/core/LibraryBinding.h"
#include "vmredeye/redeye_library.h"
#include "vmsys/dynlib.h"

namespace {

// Synthetic BGR-sized images are pushed through the noise and red-eye libraries and through the
// host display conversion, with throughput counted in pixels. The images made here ramp from 40 to
// about 210 across each row, with grain of deviation 8 clamped to 0..255; the fixed seed repeats
// them from run to run. The stride must be at least w * 3, and any bytes beyond that stay zero.
// Each library case loads its own library before its timed loop and returns early if that fails.
// The display case needs no library: it supplies its own host callback.
std::vector<uint8_t> noisyImage(int w, int h, int stride) {
    std::vector<uint8_t> px(static_cast<size_t>(stride) * h);
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 8.0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 3; ++x) {
            const double v = 40.0 + 170.0 * x / (w * 3) + noise(rng);
            px[static_cast<size_t>(y) * stride + x] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
    return px;
}

// Loads one of the stand-in libraries from the plugin folder; where it is missing the case is
// skipped with the message.
bool loadLibrary(benchmark::State& state, vmsys::DynamicLibrary& lib, vmplat::BoundLibrary which,
                 const char* missing) {
    // On false the state is already marked as skipped, and the caller has to return before it
    // looks up any function.
    if (lib.load(vmplat::libraryPath(VM_BENCH_PLUGIN_DIR, which))) return true;
    state.SkipWithError(missing);
    return false;
}

// The red-eye library's record of a BGR image of rows three bytes a pixel wide.
VmReImage redEyeImage(int w, int h, std::vector<uint8_t>& px) {
    // The record only points into px, so the vector must outlive it and must not be resized while
    // it is in use. Its rows must be exactly w * 3 bytes apart, as the callers make them.
    VmReImage im{};
    im.size = sizeof im;
    im.width = w, im.height = h, im.stride = w * 3;
    im.format = VM_RE_BGR24;
    im.pixels = px.data();
    return im;
}

void NoiseDetectAndFilter(benchmark::State& state) {
    vmsys::DynamicLibrary lib;
    if (!loadLibrary(state, lib, vmplat::BoundLibrary::Noise, "noise library missing")) return;
    auto prefill = lib.function<VmNoisePrefillParamsFn>("PrefillParams");
    auto detect = lib.function<VmNoiseDetectFn>("NoiseDetect");
    auto filter = lib.function<VmNoiseFilterFn>("NoiseFilter");
    // An argument of 320 gives a 320 x 240 image with 960-byte rows.
    const int w = static_cast<int>(state.range(0)), h = w * 3 / 4, stride = w * 3;
    const std::vector<uint8_t> source = noisyImage(w, h, stride);
    std::vector<uint8_t> work;
    VmNoiseParams p{};
    prefill(&p, 2);
    VmNoiseProfile profile{};
    for (auto _ : state) {
        // Detection and filtering are timed together, and so is this copy, which gives each
        // iteration the unfiltered image again. After the first iteration the assignment reuses
        // the buffer's memory.
        work = source;
        detect(&p, work.data(), 0, w, h, stride, 0, nullptr, &profile);
        filter(&p, 2, work.data(), 0, w, h, stride, 0.0, nullptr, nullptr, &profile);
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(state.iterations() * w * h);
}
BENCHMARK(NoiseDetectAndFilter)->Arg(320)->Arg(1024)->Unit(benchmark::kMillisecond);

void RedEyeDetect(benchmark::State& state) {
    vmsys::DynamicLibrary lib;
    if (!loadLibrary(state, lib, vmplat::BoundLibrary::RedEye, "red-eye library missing")) return;
    auto detect = lib.function<VmReDetectAutoExFn>("ReDetectAutoEx");
    auto empty = lib.function<VmReListEmptyFn>("ReListEmpty");
    const int w = static_cast<int>(state.range(0)), h = w * 2 / 3, stride = w * 3;
    std::vector<uint8_t> px = noisyImage(w, h, stride);
    VmReImage im = redEyeImage(w, h, px);
    for (auto _ : state) {
        // A fresh zeroed list for each search, emptied in the same iteration, keeps results from
        // carrying over; the emptying counts in the time.
        VmReList list{};
        detect(&im, nullptr, 0, 0, 0, 0x7000000, &list);
        empty(&list);
    }
    state.SetItemsProcessed(state.iterations() * w * h);
}
BENCHMARK(RedEyeDetect)->Arg(1200)->Unit(benchmark::kMillisecond);

// The program's pass: a 1200-pixel preview searched with the photo itself as its reference
// (the argument is the photo's width), which the library reads through for small pupils.
void RedEyeDetectThroughReference(benchmark::State& state) {
    vmsys::DynamicLibrary lib;
    if (!loadLibrary(state, lib, vmplat::BoundLibrary::RedEye, "red-eye library missing")) return;
    auto detect = lib.function<VmReDetectAutoExFn>("ReDetectAutoEx");
    auto empty = lib.function<VmReListEmptyFn>("ReListEmpty");
    // Widths 1200, 4000 and 6000 give reference heights 800, 2666 and 4000. At 1200 the reference
    // holds the same bytes as the preview; at the larger sizes its grain is a separate pattern,
    // not an enlargement of the preview's.
    const int fw = static_cast<int>(state.range(0)), fh = fw * 2 / 3, pw = 1200, ph = 800;
    std::vector<uint8_t> full = noisyImage(fw, fh, fw * 3), preview = noisyImage(pw, ph, pw * 3);
    VmReImage ref = redEyeImage(fw, fh, full);
    VmReImage im = redEyeImage(pw, ph, preview);
    VmReDetectOptions options{};
    options.size = static_cast<std::int32_t>(sizeof options);
    // The options keep a pointer to ref, which points into full, so both must stay alive through
    // the loop.
    options.reference = &ref;
    for (auto _ : state) {
        VmReList list{};
        detect(&im, &options, 0, 0, 0, 0x7000000, &list);
        empty(&list);
    }
    // Only preview pixels are counted, so the cost of a larger reference shows as a lower rate.
    state.SetItemsProcessed(state.iterations() * pw * ph);
}
BENCHMARK(RedEyeDetectThroughReference)->Arg(1200)->Arg(4000)->Arg(6000)->Unit(benchmark::kMillisecond);

// Stands in for the host's display callback: it turns separate colour planes into interleaved
// pixels, bottom row first and with the channel order reversed. With h = 1500, source row 0 lands
// in row 1499, and plane 0 goes to byte 2 of each pixel. The rectangle and position arguments are
// ignored, so the map's bounds must start at 0, 0 for right and bottom to be its size.
VmHostErr copyDisplay(void*, const VmPixelMap* src, const VmRect32*, int32_t, int32_t, VmDisplaySurface* dst) {
    const int w = src->bounds.right, h = src->bounds.bottom;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                dst->bits[static_cast<size_t>(h - 1 - y) * dst->stride + x * 3 + 2 - c] =
                    src->baseAddr[c * src->planeBytes + y * src->rowBytes + x];
    return VM_HOST_NO_ERR;
}

void HostDisplayTiles(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = w * 3 / 4;
    VmFilterRecord rec{};
    rec.structSize = sizeof rec;
    rec.displayPixelsProc = &copyDisplay;
    vmplat::PixelBuffer src;
    // The buffer is sized from the padded row length, and the same stride is stored in src so that
    // rows are found where they were allocated.
    const int64_t stride = vmplat::paddedRowBytes(w, 24);
    src.allocate(nullptr, stride * h);
    src.width = w;
    src.height = h;
    src.stride = static_cast<int32_t>(stride);
    std::mutex m;
    vmplat::Image8 out;
    for (auto _ : state) {
        vmplat::renderHostDisplay(&rec, src, m, out);
        benchmark::DoNotOptimize(out.pixels.data());
    }
    // Pairs with the allocate call above and passes the same null argument; it comes after the
    // loop because every iteration reads src.
    src.release(nullptr);
    state.SetItemsProcessed(state.iterations() * w * h);
}
BENCHMARK(HostDisplayTiles)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
