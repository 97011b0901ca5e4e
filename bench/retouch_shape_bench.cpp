// Shine mask, eye enlargement and face slimming on a 24-megapixel planar 4:2:0 image holding
// one real face 600 px wide, against two floors measured in the same run: a memcpy of the
// whole image and one of the 1200 x 1200 square round the face (all three planes).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "retouchkit/apply_format.h"
#include "retouchkit/eye_enlarge.h"
#include "retouchkit/feature_params.h"
#include "retouchkit/shine_mask.h"
#include "retouchkit/slim_warper.h"
#include "retouch_big_image.h"
#include "vmsys/codecs.h"

namespace {

using namespace vmrk;

using retouchbench::kH;
using retouchbench::kW;

// The shared photo with a semi-planar copy of its chroma.
struct BigImage {
    // Must stay the first member: the initialisers below read from it, and members are initialised
    // in the order of their declaration.
    retouchbench::BigImage& base = retouchbench::bigImage();
    std::vector<uint8_t>& y = base.y;
    std::vector<uint8_t>& u = base.u;
    std::vector<uint8_t>& v = base.v;
    std::vector<uint8_t> uv;
    ImageDescriptor d{}, nv12{};
    double scale = base.scale;
    int ox = base.ox, oy = base.oy;
    bool ok = base.ok;
    BigImage() : uv(size_t(kW) * (kH / 2)) {
        // Interleaves the chroma with the u sample first: sample i goes to bytes 2i and 2i + 1.
        for (size_t i = 0; i < base.u.size(); ++i) uv[2 * i] = base.u[i], uv[2 * i + 1] = base.v[i];
        d = base.d;
        // Both descriptors share one luma plane and only the chroma is separate. A stage run on
        // nv12 therefore also changes the luma that d shows.
        nv12 = d;
        nv12.format = kFmtSemiPlanar420;
        // A chroma row holds kW / 2 pairs of two bytes, so its row step is kW again. The third
        // plane is emptied because the pairs already carry both components.
        nv12.planes[1] = {kW, 0, uv.data()};
        nv12.planes[2] = {};
    }
    // Scales only; callers add ox or oy themselves when they need a position rather than a length.
    double px(double v) const { return v * scale; }
};

BigImage& bigImage() {
    static BigImage img;
    return img;
}

// A core set up for the image with the one face (and its contour quad for slimming).
struct FaceCore {
    // core keeps pointers to face and params in this same object, so a FaceCore must not be copied
    // or moved while core is in use.
    RetouchCore core{};
    FaceWorkRecord face{};
    FaceParamRecord params{};
    bool ok = false;
    explicit FaceCore(ImageDescriptor* img) {
        BigImage& b = bigImage();
        core.allocator = defaultRetouchAllocator();
        // Has to come first, since the code below reads the analysis and small sizes from the
        // format. On failure ok stays false, and the benchmarks check it before they use the core.
        if (setupApplyFormat(&core, 1, nullptr, img, nullptr, nullptr) != 0) return;
        const double fa = double(core.format.analysisWidth) / kW;
        // Converts big-image pixels to analysis pixels and drops the fraction. The face and eye
        // boxes are given in analysis pixels.
        auto A = [&](double v) { return int32_t(v * fa); };
        face.entry.size = 104;
        face.entry.faceId = 1;
        face.entry.faceRect = {A(b.ox + b.px(71.2)), A(b.oy + b.px(172.1)), A(600), A(600)};
        const int32_t e = A(130);
        face.entry.eyeBox0 = {A(b.ox + b.px(174.8)) - e / 2, A(b.oy + b.px(295.5)) - e / 2, e, e};
        face.entry.eyeBox1 = {A(b.ox + b.px(304.0)) - e / 2, A(b.oy + b.px(295.2)) - e / 2, e, e};
        face.stageFlag = 1;
        // The ratio of small to analysis width in 1/1024 steps, used for both directions. If the
        // small image were a quarter as wide, sx would be 256 and an x of 400 would become 400 *
        // 256 >> 10 = 100. The product is unsigned, so the rectangle must not have negative
        // coordinates.
        const uint32_t sx = core.format.smallWidth * 1024 / core.format.analysisWidth;
        const KitRect& f = face.entry.faceRect;
        face.smallRect = {int32_t(f.x * sx >> 10), int32_t(f.y * sx >> 10), int32_t(f.width * sx >> 10),
                          int32_t(f.height * sx >> 10)};
        core.stageRecords = &face;
        core.stageRecordCount = 1;
        // The same id as in face.entry, so that both records speak of one face.
        params.faceId = 1;
        AnchoredQuad& q = params.contourQuad;
        q.refWidth = f.width;
        q.refHeight = f.height;
        // The quad is anchored at the centre of the face rectangle. For a rectangle 300 px wide
        // the two sizes are -150 and 150. Taking both from the width works because the face is
        // square.
        q.anchorX = f.x + f.width / 2;
        q.anchorY = f.y + f.height / 2;
        q.sizeX = -f.width / 2;
        q.sizeY = f.width / 2;
        // Corners in order from the top left: top right, bottom right, bottom left.
        q.corners[0] = {f.x, f.y};
        q.corners[1] = {f.x + f.width, f.y};
        q.corners[2] = {f.x + f.width, f.y + f.height};
        q.corners[3] = {f.x, f.y + f.height};
        q.valid = 1;
        core.faceParams = &params;
        core.faceParamCount = 1;
        core.featureLevels[kFaceSlimming] = 255;
        ok = true;
    }
};

void BM_MemcpyWholeImage(benchmark::State& state) {
    const size_t bytes = size_t(kW) * kH * 3 / 2;
    std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyWholeImage)->Unit(benchmark::kMillisecond)->UseRealTime();

// The 1200 x 1200 square round the face, row by row from the big image, all three planes.
void BM_MemcpyFaceRegion(benchmark::State& state) {
    BigImage& img = bigImage();
    std::vector<uint8_t> out(1200 * 1200 * 3 / 2);
    // Both offsets are even, so the chroma rows start exactly at (1200, 550). The three loops fill
    // out one after the other, 2,160,000 bytes in total.
    const int x0 = 2400, y0 = 1100;
    for (auto _ : state) {
        uint8_t* o = out.data();
        for (int r = 0; r < 1200; ++r, o += 1200) std::memcpy(o, &img.y[size_t(y0 + r) * kW + x0], 1200);
        for (int r = 0; r < 600; ++r, o += 600) std::memcpy(o, &img.u[size_t(y0 / 2 + r) * (kW / 2) + x0 / 2], 600);
        for (int r = 0; r < 600; ++r, o += 600) std::memcpy(o, &img.v[size_t(y0 / 2 + r) * (kW / 2) + x0 / 2], 600);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyFaceRegion)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ShineMask(benchmark::State& state) {
    BigImage& img = bigImage();
    FaceCore fc(&img.d);
    if (!img.ok || !fc.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    SkinPass pass;
    // The reduction below takes its target size from the pass, so the pass must be initialised
    // first. The reduced image is made once and stays outside the timing.
    initSkinPass(&fc.core, &pass);
    if (RetouchAllocator::downscaleImage(fc.core.allocator, &fc.core.format.applyImage, pass.reducedWidth,
                                         pass.reducedHeight, &pass.reducedImage) != 0) {
        state.SkipWithError("reduction failed");
        return;
    }
    for (auto _ : state) {
        const int32_t s = applyDeflash(&fc.core, &pass);
        // Each run leaves a mask in the pass. Freeing it here, before the status is looked at,
        // keeps repeated runs from piling up memory; the release is part of the measured time.
        RetouchAllocator::freeImage(fc.core.allocator, &pass.skinMask);
        if (s != 0) state.SkipWithError("stage failed");
    }
    RetouchAllocator::freeImage(fc.core.allocator, &pass.reducedImage);
}
BENCHMARK(BM_ShineMask)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both eyes at level 255; the iris about a fifth of the eye's width (130 px).
void BM_EnlargeBothEyes(benchmark::State& state) {
    BigImage& img = bigImage();
    EyeResult eyes[2] = {};
    eyes[0].irisCentre = {int32_t(img.ox + img.px(174.8)), int32_t(img.oy + img.px(295.5))};
    eyes[1].irisCentre = {int32_t(img.ox + img.px(304.0)), int32_t(img.oy + img.px(295.2))};
    eyes[0].irisRadius = eyes[1].irisRadius = 26;
    for (auto _ : state) {
        for (const EyeResult& e : eyes)
            if (enlargeEyePlanar(defaultRetouchAllocator(), &img.d, &e, 255) != 0) state.SkipWithError("failed");
    }
}
BENCHMARK(BM_EnlargeBothEyes)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Arg 0: 0 planar, 1 semi-planar; arg 1: 1 calling thread only, 4 worker threads.
void BM_FaceSlimming(benchmark::State& state) {
    BigImage& img = bigImage();
    ImageDescriptor* target = state.range(0) ? &img.nv12 : &img.d;
    FaceCore fc(target);
    if (!img.ok || !fc.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    // The argument only selects the mode: 1 stays 1 and the value 4 becomes mode 0. The number 4
    // itself is not passed on.
    const int32_t mode = state.range(1) == 1 ? 1 : 0;
    for (auto _ : state) {
        if (createSlimWarperWithMode(&fc.core, mode) != 0) state.SkipWithError("stage failed");
    }
}
// Wall-clock time matters here: the processor time of the calling thread would leave out the work
// done by the other threads.
BENCHMARK(BM_FaceSlimming)
    ->Args({0, 1})
    ->Args({0, 4})
    ->Args({1, 1})
    ->Args({1, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
