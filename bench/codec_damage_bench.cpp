// What damaged and hostile image files cost the readers: each decode runs in a child
// process of its own, timed on the wall clock, with the child's peak memory. The files
// are made here from the project's launch photo and from libjpeg's encoder:
//   - the photo's first half followed by an end marker, and the photo with its frame
//     header patched to 15800 x 15800 (within the pixel limit);
//   - 57-byte PNGs of one text, calibration or palette-suggestion chunk declaring 1 GiB;
//   - progressive files of 499 scans: a 16 x 16 photo whose header is patched to
//     15800 x 15800, and a plain grey photo as large as a Huffman-coded file of that
//     size can be (one bit a block), so every one of its scans goes over the whole image.
// Goals (counters): a file under 1 MB costs at most about a second per megapixel it
// declares, and no more memory than the image's own buffers (3 bytes a pixel for the
// frame, 2 a sample for a progressive file's coefficients).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

// libjpeg's header needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "vmsys/codecs.h"

namespace vc = vmsys::codecs;

namespace {

std::vector<uint8_t> rocket() {
    std::vector<uint8_t> b;
    vc::readWholeFile(std::string(VM_BENCH_SOURCE_DIR) + "/platform/core/tests/data/rocket.jpg", b);
    return b;
}

std::vector<uint8_t> withSize(std::vector<uint8_t> b, uint16_t w, uint16_t h) {
    for (size_t i = 2; i + 9 < b.size(); ++i)
        if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC2)) {
            b[i + 5] = uint8_t(h >> 8), b[i + 6] = uint8_t(h);
            b[i + 7] = uint8_t(w >> 8), b[i + 8] = uint8_t(w);
            break;
        }
    return b;
}

// A grey progressive JPEG of w x h in 499 scans: the DC scan, then single-coefficient
// bands of the luminance, each refined bit by bit (a valid progression).
std::vector<uint8_t> progressiveGrey(uint32_t w, uint32_t h) {
    std::vector<jpeg_scan_info> scans;
    scans.push_back(jpeg_scan_info{3, {0, 1, 2, 0}, 0, 0, 0, 0});
    for (int k = 1; k < 64 && scans.size() < 499; ++k) {
        scans.push_back(jpeg_scan_info{1, {0, 0, 0, 0}, k, k, 0, 9});
        for (int al = 8; al >= 0 && scans.size() < 499; --al)
            scans.push_back(jpeg_scan_info{1, {0, 0, 0, 0}, k, k, al + 1, al});
    }
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = w;
    cinfo.image_height = h;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    cinfo.optimize_coding = TRUE;
    cinfo.scan_info = scans.data();
    cinfo.num_scans = int(scans.size());
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(size_t(w) * 3, 128);
    JSAMPROW rows[1] = {row.data()};
    while (cinfo.next_scanline < cinfo.image_height) jpeg_write_scanlines(&cinfo, rows, 1);
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> bytes(out, out + size);
    std::free(out);
    return bytes;
}

std::vector<uint8_t> hugeChunkPng(const char* type) {
    std::vector<uint8_t> b;
    // A file of this process's own in the temporary folder, removed once read.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("codec_damage_bench_" + std::to_string(getpid()) + ".png"))
                                 .string();
    vc::Frame f;
    f.width = f.height = 1;
    f.pixels.resize(3, 100);
    vc::FrameView v{1, 1, 3, 8, 3, f.pixels.data()};
    vc::encodeFile(path, vc::ContainerFormat::Png, v, {});
    vc::readWholeFile(path, b);
    std::remove(path.c_str());
    b.resize(33);
    const uint8_t length[4] = {0x40, 0, 0, 0};
    b.insert(b.end(), length, length + 4);
    b.insert(b.end(), type, type + 4);
    const char text[] = "Comment\0AAAAAAAA";
    b.insert(b.end(), text, text + 16);
    return b;
}

struct Run {
    double seconds = 0;
    long peakKiB = 0;
    int status = -1;
};

Run decodeInChild(const std::vector<uint8_t>& bytes) {
    Run r;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        vc::Frame frame;
        _exit(int(vc::decodeMemory(bytes.data(), bytes.size(), frame)));
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peakKiB = usage.ru_maxrss;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

void measure(benchmark::State& state, const std::vector<uint8_t>& bytes) {
    Run last;
    for (auto _ : state) {
        last = decodeInChild(bytes);
        state.SetIterationTime(last.seconds);
    }
    vc::ImageInfo info;
    vc::Frame none;
    auto reader = vc::makeReader(bytes.data(), bytes.size());
    if (reader) reader->readInfo(info);
    const double megapixels = double(info.width) * info.height / 1e6;
    state.counters["file_KB"] = double(bytes.size()) / 1000.0;
    state.counters["declared_MP"] = megapixels;
    state.counters["peak_MB"] = double(last.peakKiB) / 1024.0;
    state.counters["s_per_MP"] = megapixels > 0 ? last.seconds / megapixels : 0;
    state.SetLabel(vc::statusText(vc::Status(last.status)));
}

void registerAll() {
    const std::vector<uint8_t> photo = rocket();
    std::vector<uint8_t> half(photo.begin(), photo.begin() + long(photo.size() / 2));
    half.push_back(0xFF);
    half.push_back(0xD9);
    static const std::vector<uint8_t> cases[] = {
        half,
        withSize(photo, 15800, 15800),
        withSize(progressiveGrey(16, 16), 15800, 15800),
        // One bit a block for 150 KB: 1.2 million blocks of 4:2:0, about 7000 x 7000.
        progressiveGrey(7000, 7000),
        hugeChunkPng("iTXt"),
        hugeChunkPng("tEXt"),
        hugeChunkPng("zTXt"),
        hugeChunkPng("pCAL"),
        hugeChunkPng("sCAL"),
        hugeChunkPng("sPLT"),
    };
    static const char* const names[] = {
        "rocket first half + end marker", "rocket patched to 15800x15800",
        "progressive 16x16 in 499 scans patched to 15800x15800", "progressive grey 7000x7000 in 499 scans",
        "PNG iTXt of 1 GiB", "PNG tEXt of 1 GiB", "PNG zTXt of 1 GiB", "PNG pCAL of 1 GiB", "PNG sCAL of 1 GiB",
        "PNG sPLT of 1 GiB",
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        benchmark::RegisterBenchmark(names[i], [i](benchmark::State& s) { measure(s, cases[i]); })
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
