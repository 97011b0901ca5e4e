// Skin smoothing: the whole stage on a 24-megapixel planar 4:2:0 image holding one real face
// 600 px wide, against a memcpy of the same image; and the band kernels over one megapixel,
// scalar against the vector path, with short and long block columns.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "retouchkit/apply_format.h"
#include "retouchkit/skin_kernels.h"
#include "retouchkit/skin_smoothing.h"
#include "retouch_big_image.h"
#include "vmsys/codecs.h"

namespace {

using namespace vmrk;

using retouchbench::BigImage;
using retouchbench::bigImage;
using retouchbench::kW;
using retouchbench::kH;

// The argument is the smoothing mode, 1 or 3. The stage writes to the shared photo, which is not
// restored, so later runs smooth an already smoothed image.
void BM_SkinSmoothingStage(benchmark::State& state) {
    BigImage& img = bigImage();
    if (!img.ok) {
        state.SkipWithError("portrait not found");
        return;
    }
    const int mode = int(state.range(0));
    RetouchCore core{};
    core.allocator = defaultRetouchAllocator();
    if (setupApplyFormat(&core, 1, nullptr, &img.d, nullptr, nullptr) != 0) {
        state.SkipWithError("format");
        return;
    }
    // Only known once setupApplyFormat has chosen the analysis size; the face and eye boxes below
    // are converted with it.
    const double fa = double(core.format.analysisWidth) / kW;
    auto A = [&](double v) { return int32_t(v * fa); };
    FaceWorkRecord face{};
    face.entry.faceRect = {A(img.ox + 71.2 * img.scale), A(img.oy + 172.1 * img.scale), A(600), A(600)};
    // Side of the square eye boxes, 130 big-image pixels in analysis pixels. Subtracting half of
    // it centres each box on its eye.
    const int32_t e = A(130);
    face.entry.eyeBox0 = {A(img.ox + 174.8 * img.scale) - e / 2, A(img.oy + 295.5 * img.scale) - e / 2, e, e};
    face.entry.eyeBox1 = {A(img.ox + 304.0 * img.scale) - e / 2, A(img.oy + 295.2 * img.scale) - e / 2, e, e};
    face.stageFlag = 1;
    // Fixed-point ratio with 10 fraction bits; shifting the products right by 10 gives small-image
    // pixels.
    const uint32_t sx = core.format.smallWidth * 1024 / core.format.analysisWidth;
    const KitRect& f = face.entry.faceRect;
    face.smallRect = {int32_t(f.x * sx >> 10), int32_t(f.y * sx >> 10), int32_t(f.width * sx >> 10), int32_t(f.height * sx >> 10)};
    // Both buffers are allocated before the loop so that their allocation is not timed. With kW
    // entries, the width list has room even for blocks one pixel wide.
    std::vector<FaceWorkRecord> recs(100);
    std::vector<int32_t> widths(kW);
    for (auto _ : state) {
        SkinPass pass;
        // Goes before the assignments below, so that they replace the initial values and not the
        // other way round.
        initSkinPass(&core, &pass);
        pass.faceCount = 1;
        pass.skinSmoothLevel = 128;
        pass.skinSmoothQuality = 3;
        pass.skinSmoothMode = mode;
        pass.blockWidths = widths.data();
        // The record is put back in each run, because the stage can reach it through the core and
        // may change it.
        recs[0] = face;
        core.stageRecords = recs.data();
        core.stageRecordCount = 1;
        const int32_t s = applySkinSmoothing(&core, &pass);
        if (s != 0) state.SkipWithError("stage failed");
    }
}
BENCHMARK(BM_SkinSmoothingStage)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyWholeImage(benchmark::State& state) {
    const size_t bytes = size_t(kW) * kH * 3 / 2;
    std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_MemcpyWholeImage)->Unit(benchmark::kMillisecond)->UseRealTime();

// One megapixel of bands: block width 6 or 64, bands of 6 rows, weights above the threshold
// so the blocks interpolate. Arg 1: 0 scalar, 1 vector path (the Q2 kernel).
void BM_BandKernels(benchmark::State& state) {
    const int block = int(state.range(0));
    const bool vector = state.range(1) != 0;
    const int W = 1024, H = 1024, rows = 6;
    // Rounded down: 170 blocks of 6 cover 1020 of the 1024 columns, while 16 blocks of 64 cover
    // them all.
    const int blocks = W / block;
    std::vector<uint8_t> pixels(size_t(W) * H);
    // The fixed seed gives the scalar and the vector path the same starting pixels, weights and
    // tones, so their times can be compared.
    std::mt19937 rng(1);
    for (auto& p : pixels) p = uint8_t(rng());
    // Grid nodes sit on the block edges, so a row of blocks needs one node more than it has
    // blocks. The extra rows in the size below leave space for the nodes under the last band.
    const int pitch = blocks + 1;
    std::vector<uint8_t> w(size_t(pitch) * (H / rows + 2)), t(w.size());
    // The weights fall between 50 and 119, all above the 45 passed to the scalar kernel.
    for (size_t i = 0; i < w.size(); ++i) w[i] = uint8_t(50 + rng() % 70), t[i] = uint8_t(rng());
    std::vector<int32_t> widths(size_t(blocks), block);
    for (auto _ : state) {
        // Stops at the last full band: it starts at row 1014 and ends before row 1020, which
        // leaves the last four rows untouched.
        for (int b = 0; b + rows <= H; b += rows) {
            const size_t g = size_t(b / rows) * pitch;
            if (vector)
                blendBandPlanarQ2(&w[g], &t[g], &pixels[size_t(b) * W], blocks, rows, widths.data(), W, pitch, nullptr);
            else
                blendBandPlanarScalar(&w[g], &t[g], &pixels[size_t(b) * W], blocks, rows, widths.data(), W, pitch, 45);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * W * H);
}
BENCHMARK(BM_BandKernels)->Args({6, 0})->Args({6, 1})->Args({64, 0})->Args({64, 1})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
