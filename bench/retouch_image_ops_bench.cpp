// Whole-image operations of the retouch kit on a 24-megapixel planar 4:2:0 photo built from tiles
// of the kit's test photo (6000 x 4000, 150 tiles, one face each): the colour looks, the
// face-guided correction and rating with 1 and 4 faces, the correction strips on four threads
// against one thread, and detection against the detector's own call on the same 320-pixel copy.
// A memcpy of the image's 36 MB in the same run is the floor the goals are stated against.
//
// The photo is read from retouchkit/tests/data under VM_SOURCE_DIR (default: this source tree).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "facedetect/face_scanner.h"
#include "retouchkit/engine.h"
#include "retouchkit/face_guided.h"
#include "retouchkit/face_list.h"
#include "retouchkit/images.h"
#include "retouchkit/workers.h"
#include "vmsys/codecs.h"

namespace {

using namespace vmrk;

// Times whole-image engine calls, the correction's strip worker and the bare detector on one tiled
// photo. The first call of photo() decodes a tile, converts it to planar 4:2:0 and repeats it over
// the image; ready() triggers this before any timing starts and skips the benchmark if it failed.
// Engine benchmarks create their engine outside the loop and, where they need faces, take computed
// positions from faces() instead of running detection. The photo is shared by all benchmarks and
// its pixels are not restored between iterations.
constexpr int32_t kTile = 400;
// Both sizes are whole multiples of kTile, 15 across and 10 down, so no tile is cut at the edge.
constexpr int32_t kWidth = 6000, kHeight = 4000;

// The descriptor points into the plane vectors. Moving a Photo keeps those buffers and pointers
// valid, but a copy's descriptor would still refer to the source's planes.
struct Photo {
    std::vector<uint8_t> planes[3];
    ImageDescriptor image{};
    bool ok = false;
    std::string error;
};

// Adding 0.5 before truncating rounds to nearest: 99.6 becomes 100. Values from 254.5 to 255 end
// at 255.5 at most, which still truncates to 255.
uint8_t clampByte(double v) {
    return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v + 0.5));
}

// The initialiser runs once, and a failure is kept as well: later calls return the same error
// without another attempt.
Photo& photo() {
    static Photo p = [] {
        Photo ph;
        const char* env = std::getenv("VM_SOURCE_DIR");
        const std::string path =
            std::string(env ? env : VM_BENCH_SOURCE_DIR) + "/retouchkit/tests/data/astronaut.jpg";
        vmsys::codecs::Frame frame;
        // The size check matters because the loops below index the frame as exactly kTile x kTile
        // pixels; a smaller picture would be read out of bounds.
        if (vmsys::codecs::decodeFile(path, frame) != vmsys::codecs::Status::Ok ||
            frame.width != uint32_t(kTile) || frame.height != uint32_t(kTile)) {
            ph.error = "cannot read " + path;
            return ph;
        }
        // Planar 4:2:0 of one tile, then the tiles.
        std::vector<uint8_t> Y(kTile * kTile), Cb(kTile * kTile / 4), Cr(kTile * kTile / 4);
        const size_t bpp = frame.bytesPerPixel();
        for (int32_t y = 0; y < kTile; ++y)
            for (int32_t x = 0; x < kTile; ++x) {
                // Stepping by the frame's own stride and pixel size allows for padded rows and for
                // pixels of more than three bytes. The first three bytes are read as blue, green,
                // red.
                const uint8_t* s = &frame.pixels[y * frame.stride() + x * bpp];
                const double b = s[0], g = s[1], r = s[2];
                // The luma weights add up to 1 and each set of chroma weights to 0, so a grey
                // pixel of 200 gives Y = 200 and Cb = Cr = 128.
                Y[size_t(y) * kTile + x] = clampByte(0.299 * r + 0.587 * g + 0.114 * b);
                // Chroma is taken from the upper left pixel of each 2 x 2 block, without
                // averaging: x = 2, y = 3 gives 3 & 1 = 1 and is skipped.
                if ((x | y) & 1) continue;
                Cb[size_t(y / 2) * (kTile / 2) + x / 2] =
                    clampByte(128 - 0.168736 * r - 0.331264 * g + 0.5 * b);
                Cr[size_t(y / 2) * (kTile / 2) + x / 2] =
                    clampByte(128 + 0.5 * r - 0.418688 * g - 0.081312 * b);
            }
        ph.planes[0].resize(size_t(kWidth) * kHeight);
        ph.planes[1].resize(size_t(kWidth / 2) * (kHeight / 2));
        ph.planes[2].resize(size_t(kWidth / 2) * (kHeight / 2));
        // The remainders repeat the tile: photo pixel (850, 410) comes from tile pixel (50, 10).
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x)
                ph.planes[0][size_t(y) * kWidth + x] = Y[size_t(y % kTile) * kTile + x % kTile];
        // Chroma tiles are half as wide and high, so sample (425, 205) comes from (25, 5), which
        // matches the luma pixel above it.
        const int32_t ct = kTile / 2;
        for (int32_t y = 0; y < kHeight / 2; ++y)
            for (int32_t x = 0; x < kWidth / 2; ++x) {
                ph.planes[1][size_t(y) * (kWidth / 2) + x] = Cb[size_t(y % ct) * ct + x % ct];
                ph.planes[2][size_t(y) * (kWidth / 2) + x] = Cr[size_t(y % ct) * ct + x % ct];
            }
        ph.image.format = kFmtPlanar420;
        ph.image.width = kWidth;
        ph.image.height = kHeight;
        // Set only after the planes have their final size, since a later resize could move the
        // buffers.
        ph.image.planes[0] = {kWidth, 0, ph.planes[0].data()};
        ph.image.planes[1] = {kWidth / 2, 0, ph.planes[1].data()};
        ph.image.planes[2] = {kWidth / 2, 0, ph.planes[2].data()};
        ph.ok = true;
        return ph;
    }();
    return p;
}

// One byte of luma per pixel plus two quarter-size chroma planes: 24,000,000 * 3 / 2 = 36,000,000.
size_t imageBytes() {
    return size_t(kWidth) * kHeight * 3 / 2;
}

// The faces of the first n tiles of the top row, largest first as detection delivers them.
std::vector<VMR_FACE> faces(int32_t n) {
    std::vector<VMR_FACE> list(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        VMR_FACE& f = list[size_t(i)];
        // Clears the fields that are not assigned below, so they do not hold stray values.
        std::memset(&f, 0, sizeof f);
        // Shifts the tile's face by whole tiles: the fourth face starts at x = 1200 + 136 = 1336.
        // The row holds 15 tiles, so n must not exceed 15.
        const int32_t ox = i * kTile;
        f.id = i + 1;
        f.faceRect = {ox + 136, 50, 76, 76};
        f.leftEye = {ox + 157, 80};
        f.rightEye = {ox + 193, 80};
        f.mouthPoint = {ox + 175, 115};
    }
    return list;
}

bool ready(benchmark::State& state) {
    if (!photo().ok) {
        state.SkipWithError(photo().error.c_str());
        return false;
    }
    return true;
}

// Releases the engine on every way out of a benchmark. It owns a raw pointer, so a copy would
// release it twice.
struct Engine {
    RetouchEngine* engine = nullptr;
    Engine() { createRetouchEngine(&engine); }
    ~Engine() {
        if (engine) engine->ops->release(engine);
    }
};

void BM_MemcpyFloor(benchmark::State& state) {
    if (!ready(state)) return;
    std::vector<uint8_t> dst(imageBytes());
    const std::vector<uint8_t>& src = photo().planes[0];
    for (auto _ : state) {
        // The three planes of the photo, as one 36 MB copy.
        std::memcpy(dst.data(), src.data(), src.size());
        std::memcpy(dst.data() + src.size(), photo().planes[1].data(), photo().planes[1].size());
        // Each plane goes directly behind the one before it, which fills dst exactly.
        std::memcpy(dst.data() + src.size() + photo().planes[1].size(), photo().planes[2].data(),
                    photo().planes[2].size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    // Makes the library report throughput next to the time.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(imageBytes()));
}
BENCHMARK(BM_MemcpyFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProcessImage(benchmark::State& state) {
    if (!ready(state)) return;
    Engine e;
    const int32_t mode = int32_t(state.range(0));
    for (auto _ : state) {
        if (e.engine->ops->processImage(e.engine, &photo().image, mode) != 0)
            state.SkipWithError("look failed");
    }
}
BENCHMARK(BM_ProcessImage)->Arg(2)->Arg(4)->Arg(8)->Arg(11)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AutoCorrectByFace(benchmark::State& state) {
    if (!ready(state)) return;
    Engine e;
    // Built before the loop, so that only the engine call is timed.
    const std::vector<VMR_FACE> list = faces(int32_t(state.range(0)));
    const int32_t levels[2] = {128, 128};
    for (auto _ : state) {
        if (e.engine->ops->autoCorrectByFace(e.engine, &photo().image, list.data(), int32_t(list.size()),
                                             levels) != 0)
            state.SkipWithError("correction failed");
    }
}
BENCHMARK(BM_AutoCorrectByFace)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RateImage(benchmark::State& state) {
    if (!ready(state)) return;
    Engine e;
    const std::vector<VMR_FACE> list = faces(int32_t(state.range(0)));
    for (auto _ : state) {
        int32_t tone = 0, colour = 0;
        if (e.engine->ops->rateImage(e.engine, &photo().image, list.data(), int32_t(list.size()), &tone,
                                     &colour) != 0)
            state.SkipWithError("rating failed");
        benchmark::DoNotOptimize(tone);
    }
}
BENCHMARK(BM_RateImage)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The correction's strip worker over the whole photo: range 0 = every row on the calling thread,
// 1 = the strips on the four-thread pool, as the correction posts them.
void BM_CorrectionStrips(benchmark::State& state) {
    if (!ready(state)) return;
    static int32_t toneDelta[256], toneBase[256], gains[768];
    for (int32_t v = 0; v < 256; ++v) {
        // Brightens by 15 but never past white: 239 becomes 254, 240 becomes 255, and 250 gets
        // only 5.
        toneDelta[v] = (v < 240 ? 15 : 255 - v) - 0;
        toneBase[v] = v * 256;
    }
    // A gentle rise in steps of 16 entries, from 1000 at index 0 to 1047 at index 767.
    for (int32_t s = 0; s < 768; ++s) gains[s] = 1000 + s / 16;
    uint32_t mw, mh;
    // The mask's size comes from the kit, and the buffer, the ramp and the scale below all depend
    // on it.
    correctionMaskSize(kWidth, kHeight, 3, &mw, &mh);
    std::vector<uint8_t> maskBytes(size_t(mw) * mh);
    for (uint32_t y = 0; y < mh; ++y)
        for (uint32_t x = 0; x < mw; ++x) maskBytes[size_t(y) * mw + x] = uint8_t((x * 255) / mw);
    ImageDescriptor mask{};
    mask.format = kFmtGrey, mask.width = mw, mask.height = mh;
    mask.planes[0] = {int32_t(mw), 0, maskBytes.data()};
    const uint32_t scale = kWidth / mw;
    CorrectionStripTask task;
    std::memset(&task, 0, sizeof task);
    task.image = &photo().image;
    task.toneDelta = toneDelta;
    task.toneBase = toneBase;
    task.mask = &mask;
    task.redGain = task.greenGain = task.blueGain = gains;
    // Turns the ratio of photo to mask width into a shift: a mask 750 wide gives 8 and so 3.
    // Ratios other than 8, 4 and 2 fall back to 0.
    task.scaleShift = scale == 8 ? 3 : (scale == 4 ? 2 : (scale == 2 ? 1 : 0));
    task.toneStrength = 128;
    task.colourStrength = 90;
    static uint8_t toned[65536];
    // The table is computed from the task's tone strength, so it has to be rebuilt whenever the
    // strength or either tone table changes.
    buildTonedTable(toneDelta, toneBase, task.toneStrength, toned);
    task.toned = toned;
    const bool pooled = state.range(0) == 1;
    std::vector<int32_t> plan(256);
    // The plan holds a first and an end row per strip, so its 256 entries are room for the limit
    // of 128 strips passed here.
    const int32_t strips = correctionStrips(kHeight, 1u << task.scaleShift, 3, plan.data(), 128);
    for (auto _ : state) {
        if (!pooled) {
            // A single strip covers all rows, with no pool involved.
            task.firstRow = 0;
            task.endRow = kHeight;
            correctStripPlanar(&task);
            continue;
        }
        // The pool is created and destroyed in each iteration, so the pooled time includes that
        // cost.
        WorkerPool* pool = nullptr;
        if (WorkerPool::create(defaultRetouchAllocator(), &pool) != 0) {
            state.SkipWithError("no pool");
            break;
        }
        for (int32_t i = 0; i < strips; ++i) {
            // One task object is refilled for each strip before the pool is started. This works
            // only if posting takes the task's bytes, whose size is passed along, and does not
            // hold on to the pointer.
            task.firstRow = plan[size_t(2 * i)];
            task.endRow = plan[size_t(2 * i + 1)];
            postStripOrRun(pool, correctStripPlanar, &task, sizeof task);
        }
        WorkerPool::start(pool);
        // Waiting before stop and destroy ensures that no strip is still writing to the photo when
        // the next iteration begins.
        WorkerPool::waitAll(pool);
        WorkerPool::stop(pool);
        WorkerPool::destroy(pool);
    }
}
BENCHMARK(BM_CorrectionStrips)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Detection of the 24 MP photo through the engine: copy, detector, list.
void BM_DetectFaces(benchmark::State& state) {
    if (!ready(state)) return;
    Engine e;
    for (auto _ : state) {
        VMR_FACE* list = nullptr;
        int32_t count = 0;
        // The detector reports a photo without a face it can find (at 320 pixels the tiles' faces
        // are 4 pixels wide) as -5.
        const int32_t status = e.engine->ops->detectFaces(e.engine, &photo().image, &list, &count);
        if (status != 0 && status != kKitNotFound) state.SkipWithError("detection");
        // Also runs when no face was found; list and count are then still null and 0 unless
        // detectFaces changed them.
        e.engine->ops->freeFaces(e.engine, list, count);
    }
}
BENCHMARK(BM_DetectFaces)->Unit(benchmark::kMillisecond)->UseRealTime();

// The detector's own create, process, results and release on the same 320-pixel copy.
void BM_DetectorOnCopy(benchmark::State& state) {
    if (!ready(state)) return;
    ImageDescriptor copy{};
    RetouchAllocator* a = defaultRetouchAllocator();
    // Made once ahead of the loop, so the copy is not timed here, whereas BM_DetectFaces pays for
    // it in each iteration.
    if (RetouchAllocator::workingCopy(a, &photo().image, kDetectionCopyLimit, &copy) != 0) {
        state.SkipWithError("no copy");
        return;
    }
    struct Adapter {
        vmfd::FaceScannerAllocator base;
    };
    // Backs the detector with malloc and free. The first callback does nothing, since the adapter
    // lives on this function's stack and there is nothing to free.
    static const vmfd::FaceScannerAllocatorOps ops = {
        [](vmfd::FaceScannerAllocator*) {},
        [](vmfd::FaceScannerAllocator*, uint32_t size) { return std::malloc(size); },
        [](vmfd::FaceScannerAllocator*, void* p) { std::free(p); },
    };
    Adapter adapter{{&ops}};
    // The list carries no count, so the end marker has to stay last.
    static const int16_t angles[] = {
        0, 90, -90, 30, -30, 60, -60, 45, -45, 135, -135, 180, vmfd::kAngleListEnd};
    vmfd::FaceScannerConfig config{};
    config.size = sizeof config;
    config.flags = 0x822;
    config.searchWidthPercent = config.searchHeightPercent = 100;
    config.angles = angles;
    // The planes are passed twice, through this pointer table and through the separate plane
    // fields; both must refer to the same copy.
    const uint8_t* table[3] = {copy.planes[0].data, copy.planes[1].data, copy.planes[2].data};
    vmfd::FaceScannerImage input{};
    input.size = sizeof input;
    input.width = int32_t(copy.width);
    input.height = int32_t(copy.height);
    input.stride = copy.planes[0].stride;
    input.format = 9;
    input.pixels = table;
    input.stride0 = copy.planes[0].stride, input.plane0 = copy.planes[0].data;
    input.stride1 = copy.planes[1].stride, input.plane1 = copy.planes[1].data;
    input.stride2 = copy.planes[2].stride, input.plane2 = copy.planes[2].data;
    int32_t found = 0;
    for (auto _ : state) {
        vmfd::FaceScanner* scanner = nullptr;
        if (vmfd::createFaceScanner(&adapter.base, &config, &scanner) != 0) {
            state.SkipWithError("no scanner");
            break;
        }
        scanner->ops->process(scanner, &input, nullptr, nullptr);
        // Reset in each iteration, so the counter shows the faces of the last run and not a sum
        // over all runs.
        found = 0;
        // A null argument asks for the first result, and passing the previous one moves on until
        // null comes back. The walk has to finish before the scanner is released.
        for (const vmfd::FaceScannerResult* r = scanner->ops->nextResult(scanner, nullptr); r;
             r = scanner->ops->nextResult(scanner, r))
            ++found;
        scanner->ops->release(scanner);
    }
    state.counters["faces"] = found;
    // A break out of the loop also arrives here, so the copy is freed even if no scanner could be
    // created.
    RetouchAllocator::freeImage(a, &copy);
}
BENCHMARK(BM_DetectorOnCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
