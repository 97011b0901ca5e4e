// Make-up and skin colour on the 24-megapixel photo with its 600-px face: eyeshadow, lipliner,
// the lip mask with the lipstick blend and mascara (four templates decoded per run) against a
// memcpy of the 1200 x 1200 face square (three planes); the skin-tone transfer and the masked
// colour tables over the whole image with a 1/8-size map against a memcpy of the whole image.
// Everything runs on the calling thread.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "retouch_big_image.h"
#include "retouchkit/eye_makeup.h"
#include "retouchkit/feature_params.h"
#include "retouchkit/lip_makeup.h"
#include "retouchkit/masked_tables.h"
#include "retouchkit/filters.h"
#include "retouchkit/skin_colour_map.h"

namespace {

using namespace vmrk;
using retouchbench::BigImage;
using retouchbench::bigImage;
using retouchbench::kH;
using retouchbench::kW;

// The portrait's labelled eye, lip and mouth-opening points (photo pixels) in the kit's slots.
const struct {
    int slot;
    double x, y;
} kPortraitPoints[] = {
    {12, 201.6, 298.5}, {13, 184.5, 304.2}, {14, 164.3, 303.4}, {15, 149.9, 293.9}, {16, 164.7, 286.1},
    {17, 183.8, 286.6}, {18, 277.6, 298.7}, {19, 294.6, 286.0}, {20, 314.3, 285.0}, {21, 328.1, 294.1},
    {22, 314.7, 303.7}, {23, 294.4, 303.1}, {32, 190.8, 440.7}, {33, 208.2, 429.9}, {34, 227.5, 422.9},
    {35, 239.6, 426.1}, {36, 250.5, 423.0}, {37, 269.9, 431.5}, {38, 287.5, 441.3}, {39, 270.2, 455.0},
    {40, 254.2, 462.0}, {41, 239.1, 463.3}, {42, 224.5, 461.5}, {43, 207.3, 455.2}, {44, 196.3, 440.6},
    {45, 239.7, 440.3}, {46, 281.1, 441.5}, {62, 225.1, 437.6}, {63, 239.5, 437.8}, {64, 252.7, 438.0},
    {65, 225.4, 441.2}, {66, 239.9, 442.8}, {67, 252.9, 441.3}};

// A core over the big image with one face record carrying the portrait's points.
struct Scene {
    // The structure points into itself: core refers to rec, and rec's landmarks to points. A
    // copied Scene would still refer to the one it was copied from, so it has to stay where it was
    // built for as long as core is in use.
    RetouchCore core{};
    FaceWorkRecord rec{};
    std::vector<KitPoint> points = std::vector<KitPoint>(251, KitPoint{0, 0});
    std::vector<KitPoint> located;
    explicit Scene(BigImage& img) {
        // Each labelled point is scaled from portrait pixels and shifted to where the portrait
        // sits in the big image, then cut to whole pixels. Slots without a labelled point keep {0,
        // 0}.
        for (const auto& p : kPortraitPoints)
            points[size_t(p.slot)] = {int32_t(img.ox + p.x * img.scale), int32_t(img.oy + p.y * img.scale)};
        // The untouched copy from which runStage restores the points before each run.
        located = points;
        core.allocator = defaultRetouchAllocator();
        core.format.applyImage = img.d;
        core.format.imageWidth = core.format.analysisWidth = kW;
        core.format.imageHeight = core.format.analysisHeight = kH;
        rec.entry.landmarks = points.data();
        rec.entry.landmarkCount = 250;
        rec.entry.faceRect = {int32_t(img.ox + 71.2 * img.scale), int32_t(img.oy + 172.1 * img.scale), 600, 600};
        // An eye box runs from the left corner to the right one, slots 15 to 12 here and 18 to 21
        // for the other eye. It is 80 px high and starts 40 px above an upper lid point.
        rec.entry.eyeBox0 = {points[15].x, points[16].y - 40, points[12].x - points[15].x, 80};
        rec.entry.eyeBox1 = {points[18].x, points[19].y - 40, points[21].x - points[18].x, 80};
        rec.stageFlag = rec.shapeOk = 1;
        core.stageRecords = &rec;
        core.stageRecordCount = 1;
        core.featureLevels[kMascara] = core.featureLevels[kEyeshadow] = core.featureLevels[kLipliner] = 200;
        core.features.mascaraOptions[0] = 4;
        core.features.mascaraOptions[1] = 3;
        core.features.eyeshadowCount = 3;
        const uint8_t shadow[3][3] = {{96, 150, 120}, {120, 160, 150}, {70, 140, 120}};
        std::memcpy(core.features.eyeshadow, shadow, sizeof shadow);
        const uint8_t liner[3] = {60, 110, 180};
        std::memcpy(core.features.lipliner, liner, 3);
    }
};

// A 1/8-size map: the photo's own skin likelihood map (as the skin toning stage makes it: the
// face's colour model on a reduced copy, smoothed), or (everywhere) weight 180 everywhere, the
// most work the walk can have.
std::vector<uint8_t> eighthMap(bool everywhere) {
    const int mw = kW / 8, mh = kH / 8;
    // The samples start at 180 and are replaced only when the skin map has been built and smoothed
    // without an error, so each early return hands back the flat map.
    std::vector<uint8_t> m(size_t(mw) * mh, 180);
    if (everywhere) return m;
    BigImage& img = bigImage();
    Scene scene(img);
    RetouchCore& core = scene.core;
    SkinPass pass{};
    RetouchAllocator* a = core.allocator;
    ImageDescriptor map{};
    if (RetouchAllocator::downscaleImage(a, &img.d, 320, 214, &pass.reducedImage) != kKitOk ||
        RetouchAllocator::allocGreyImage(a, &map, uint32_t(mw), uint32_t(mh)) != kKitOk)
        return m;
    // Clearing comes first so that samples the map building leaves alone count as no skin. The
    // byte count assumes that the rows of the grey image follow each other without padding.
    std::memset(map.planes[0].data, 0, m.size());
    // This copies the descriptor, not the samples: pass.skinMask and map share one buffer. What
    // buildFaceSkinMap writes through the pass is therefore what the filter and the memcpy below
    // read through map, and the buffer is freed once, through map.
    pass.skinMask = map;
    // The analysis size has to match the reduced copy, because the face rectangle is converted to
    // the same 320 x 214 grid below. The face width, for instance, becomes 600 * 320 / kW.
    core.format.analysisWidth = 320;
    core.format.analysisHeight = 214;
    FaceWorkRecord face = scene.rec;
    const KitRect& f = scene.rec.entry.faceRect;
    face.entry.faceRect = {f.x * 320 / kW, f.y * 214 / kH, f.width * 320 / kW, f.height * 214 / kH};
    int64_t luma, sat;
    const KitRect all{0, 0, mw, mh};
    // The smoothing runs only after a successful build, over the whole map and in place.
    if (buildFaceSkinMap(&core, &pass, &face, &luma, &sat) == kKitOk && boxMeanFilter(&core, &map, &all, 3) == kKitOk)
        std::memcpy(m.data(), map.planes[0].data, m.size());
    size_t nonzero = 0;
    for (uint8_t v : m) nonzero += v != 0;
    std::printf("skin map: %.1f %% of its samples above 0\n", 100.0 * double(nonzero) / double(m.size()));
    RetouchAllocator::freeImage(a, &map);
    RetouchAllocator::freeImage(a, &pass.reducedImage);
    return m;
}

// Made once, on first use (the whole-image benchmarks run first, on the untouched photo).
const std::vector<uint8_t>& theMap(bool everywhere) {
    // Both maps are made on the first call, whichever one is asked for. The callers fetch their
    // map before their timing loop, so this work is not measured.
    static const std::vector<uint8_t> face = eighthMap(false), dense = eighthMap(true);
    return everywhere ? dense : face;
}

// Arg 0 takes the face's own map and arg 1 the dense one. The tables are applied to the shared
// image in place and it is not restored, so each run starts from the colours the previous one
// left.
void BM_SkinToneTablesWholeImage(benchmark::State& state) {
    BigImage& img = bigImage();
    const std::vector<uint8_t>& map = theMap(state.range(0) != 0);
    uint8_t base[3][256], t[3][256];
    // Three shifted identity tables, clamped to the byte range: an input of 250 gives 255, 240 and
    // 255, and an input of 4 gives 10, 0 and 18.
    for (int v = 0; v < 256; ++v) base[0][v] = uint8_t(std::min(255, v + 6)), base[1][v] = uint8_t(std::max(0, v - 10)),
                                   base[2][v] = uint8_t(std::min(255, v + 14));
    const KitRect whole{0, 0, kW, kH};
    for (auto _ : state) {
        // The call gets fresh tables in each run, so whatever it may write into them cannot build
        // up. The copy is only 768 bytes, too little to matter beside a walk over the whole image.
        std::memcpy(t, base, sizeof t);
        if (applySkinToneTables(&img.d, &whole, t[0], t[1], t[2], map.data(), kW / 8) != kKitOk)
            state.SkipWithError("failed");
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SkinToneTablesWholeImage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MaskedColourTablesWholeImage(benchmark::State& state) {
    BigImage& img = bigImage();
    const std::vector<uint8_t>& map = theMap(state.range(0) != 0);
    uint8_t t[3][256];
    const uint8_t blush[3] = {150, 110, 170};
    // The strength is worked out in integers: 120 * 4096 / 380 gives 1293. The tables are made
    // once, outside the timing, so only their application is measured.
    makeupColourTables(120 * 4096 / 380, blush, t[0], t[1], t[2]);
    for (auto _ : state) {
        // The rectangle is passed as a changeable one, so it is made anew in each run and the next
        // run covers the full image whatever the call does to it.
        KitRect whole{0, 0, kW, kH};
        if (applyMaskedColourTables(&img.d, &whole, t[0], t[1], t[2], map.data(), kW / 8) != kKitOk)
            state.SkipWithError("failed");
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MaskedColourTablesWholeImage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Shared loop for the stages that work on one face. Stage is anything callable with a RetouchCore
// pointer that returns a kit status, so both the library functions and the lambda below fit.
template <typename Stage>
void runStage(benchmark::State& state, Stage stage) {
    BigImage& img = bigImage();
    if (!img.ok) {
        state.SkipWithError("portrait not found");
        return;
    }
    Scene scene(img);
    for (auto _ : state) {
        // A stage that moves the landmarks would otherwise hand shifted points to the next run.
        // The pointer is set again as well, so the record refers to the restored points even if
        // the vector's storage or the record was changed.
        scene.points = scene.located;
        scene.rec.entry.landmarks = scene.points.data();
        if (stage(&scene.core) != kKitOk) state.SkipWithError("stage failed");
        benchmark::ClobberMemory();
    }
}

void BM_Eyeshadow(benchmark::State& state) {
    runStage(state, applyEyeshadow);
}
BENCHMARK(BM_Eyeshadow)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Lipliner(benchmark::State& state) {
    runStage(state, applyLipliner);
}
BENCHMARK(BM_Lipliner)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The whole lip chain is timed, from loading the work set to releasing it. The box is found before
// the mask is built, and the mask is then laid over that box with its own width as the row step.
// The first step that fails sets the returned status and skips the later ones.
void BM_LipMaskAndLipstick(benchmark::State& state) {
    runStage(state, [](RetouchCore* core) {
        MeshTemplate set;
        int32_t st = initLipWorkSet(core->allocator, &set);
        if (st == kKitOk) {
            const FaceWorkRecord& r = core->stageRecords[0];
            KitRect box;
            lipBox(kW, kH, &set, r.entry.landmarks, &box);
            // Starts out empty so that the freeImage below has a defined descriptor even when the
            // mask could not be built.
            ImageDescriptor mask{};
            st = buildLipMask(core, &r, &set, &mask);
            if (st == kKitOk) {
                uint8_t t[3][256];
                const uint8_t red[3] = {82, 90, 240};
                makeupColourTables(200 * 4096 / 280, red, t[0], t[1], t[2]);
                st = applyMaskedColourTables(&core->format.applyImage, &box, t[0], t[1], t[2], mask.planes[0].data,
                                             int32_t(mask.width));
            }
            RetouchAllocator::freeImage(core->allocator, &mask);
        }
        releaseLipWorkSet(core->allocator, &set);
        return st;
    });
}
BENCHMARK(BM_LipMaskAndLipstick)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Mascara(benchmark::State& state) {
    runStage(state, applyMascara);
}
BENCHMARK(BM_Mascara)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The floors: the 1200 x 1200 square round the face in all three planes, and the whole image.
void BM_MemcpyFaceRegion(benchmark::State& state) {
    BigImage& img = bigImage();
    // The corner is (2200, 1000). Both values are even, so halving them gives the exact chroma
    // corner (1100, 500).
    const int x0 = 2500 - 300, y0 = 1200 - 200, side = 1200;
    // One full plane and two quarter planes: 1,440,000 + 2 * 360,000 = 2,160,000 bytes, which the
    // pointer o fills from end to end.
    std::vector<uint8_t> out(size_t(side) * side * 3 / 2);
    for (auto _ : state) {
        uint8_t* o = out.data();
        for (int y = 0; y < side; ++y, o += side) std::memcpy(o, &img.y[size_t(y0 + y) * kW + x0], size_t(side));
        for (const std::vector<uint8_t>* c : {&img.u, &img.v})
            for (int y = 0; y < side / 2; ++y, o += side / 2)
                std::memcpy(o, &(*c)[size_t(y0 / 2 + y) * (kW / 2) + x0 / 2], size_t(side / 2));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyFaceRegion)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_MemcpyWholeImage(benchmark::State& state) {
    const size_t bytes = size_t(kW) * kH * 3 / 2;
    // Filling both buffers touches their memory before the timing starts, so first-use page faults
    // stay out of the measurement.
    std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyWholeImage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
