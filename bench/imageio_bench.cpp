// Speed of the image input and output path: full decode with preview, and the
// resampling used for previews and size modes.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "vmplat/imageio/Decode.h"
#include "vmplat/imageio/ImageBuffer.h"
#include "vmsys/codecs.h"

namespace io = vmplat::imageio;
namespace vc = vmsys::codecs;

namespace {

// Times JPEG decoding from disk and cubic downscaling in memory, with input built before the timed
// loop. The decode benchmark gets its file from photo, which fills a frame with a computed
// pattern, encodes it and returns the path; process id and size in the name keep runs and sizes
// apart. The caller removes the file.
std::string photo(uint32_t w, uint32_t h) {
    const char* base = std::getenv("TMPDIR");
    const std::string path = std::string(base && *base ? base : "/tmp") + "/vm_imageio_bench_" +
                             std::to_string(::getpid()) + "_" + std::to_string(w) + "x" + std::to_string(h) +
                             ".jpg";
    vc::Frame f;
    f.width = w;
    f.height = h;
    f.pixels.resize(f.stride() * h);
    // The low byte of i * 7 repeats every 256 bytes; i >> 9 alters it every 512, so i = 0 gives 0
    // and i = 512 gives 1.
    for (size_t i = 0; i < f.pixels.size(); ++i) f.pixels[i] = uint8_t((i * 7) ^ (i >> 9));
    const vc::FrameView v{w, h, 3, 8, f.stride(), f.pixels.data()};
    vc::encodeFile(path, vc::ContainerFormat::Jpeg, v, {});
    return path;
}

void BM_DecodeJpegWithPreview(benchmark::State& state) {
    // Arg 2000 makes a 2000 x 1500 photo.
    const std::string path = photo(uint32_t(state.range(0)), uint32_t(state.range(0) * 3 / 4));
    for (auto _ : state) {
        io::DecodeResult r;
        benchmark::DoNotOptimize(io::decodeImage(path, {}, r));
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_DecodeJpegWithPreview)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

// Arg 1200 gives 1200 x 900, keeping the source's 4:3 shape, so both axes shrink by the same 3.33.
// Each pass starts with a new dst, so its setup is timed too.
void BM_ResampleCubic(benchmark::State& state) {
    io::ImageBuffer src;
    src.allocate(8, 4000, 3000);
    for (size_t i = 0; i < src.pixels.size(); ++i) src.pixels[i] = uint8_t(i * 13);
    for (auto _ : state) {
        io::ImageBuffer dst;
        benchmark::DoNotOptimize(io::resampleImage(src, int32_t(state.range(0)),
                                                   int32_t(state.range(0) * 3 / 4), io::Filter::Cubic, dst));
    }
}
BENCHMARK(BM_ResampleCubic)->Arg(1200)->Arg(2048)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
