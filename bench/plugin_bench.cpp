// The filter plug-in on a busy 24-megapixel photo, run by vm_filter_host as an image editor
// would, against ImageMagick's auto-level and auto-gamma of the same photo and against the
// codec floor (a plain decode and encode at quality 93). The photo is made here: six of the
// project's photos, each stretched to 2000 x 2000, tiled 3 x 2, with gaussian grain, written
// as a JPEG of quality 92 without chroma subsampling. Five rounds, each running the three in
// a rotated order, every run a child process measured through wait4: wall and CPU time, peak
// resident memory, minor page faults. It prints each round, the ratio plug-in / ImageMagick
// per round and its median, and the goals (ratio at most 1.0, peak at most 450 MiB).
//
//   vm_plugin_bench [--rounds N] [--keep DIR] [--host FILE --plugin FILE]
//
// --keep leaves the photo and the outputs in DIR (and takes a photo found there); --host and
// --plugin run another build's vm_filter_host and plug-in (for a before and after).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

// After <cstdio> and <cstddef>: the library's header uses FILE and size_t without them.
#include <jpeglib.h>

#include "vmplat/geometry/resample.h"
#include "vmsys/codecs.h"

namespace {

namespace vc = vmsys::codecs;

constexpr double kRatioGoal = 1.0;
constexpr double kPeakGoalMiB = 450.0;
const char* const kImageMagick = "/usr/bin/convert";

struct Measure {
    bool ran = false;
    int status = -1;
    double wall = 0, cpu = 0, peakMiB = 0;
    long minorFaults = 0;
};

// Runs argv as a child (environment: the parent's with `env` added) and measures it.
Measure runChild(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    Measure m;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) return m;
    if (pid == 0) {
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const int quiet = ::open("/dev/null", O_WRONLY);
        if (quiet >= 0) {
            dup2(quiet, 1);
            dup2(quiet, 2);
        }
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    struct rusage use {};
    if (wait4(pid, &status, 0, &use) != pid) return m;
    m.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.cpu = use.ru_utime.tv_sec + use.ru_utime.tv_usec / 1e6 + use.ru_stime.tv_sec + use.ru_stime.tv_usec / 1e6;
    m.peakMiB = use.ru_maxrss / 1024.0;  // kilobytes
    m.minorFaults = use.ru_minflt;
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    m.ran = true;
    return m;
}

// Blue-first 8-bit rows as a JPEG without chroma subsampling.
bool writeJpeg444(const std::string& path, const std::vector<std::uint8_t>& bgr, int w, int h, int quality) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    for (int c = 0; c < 3; ++c) cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(bgr.data() + static_cast<std::size_t>(cinfo.next_scanline) * w * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return std::fclose(f) == 0;
}

bool makeBusyPhoto(const std::string& path) {
    const char* const photos[] = {
        "platform/core/tests/data/chelsea.jpg",          "platform/core/tests/data/rocket.jpg",
        "platform/core/tests/data/studio_portrait.jpg",  "retouchkit/tests/data/astronaut.jpg",
        "retouchkit/tests/data/portrait_frontal_can003.jpg", "retouchkit/tests/data/portrait_halfprofile_lon003.jpg",
    };
    constexpr int kSide = 2000, kW = 3 * kSide, kH = 2 * kSide;
    std::vector<std::uint8_t> tiled(static_cast<std::size_t>(kW) * kH * 3);
    for (int i = 0; i < 6; ++i) {
        vc::Frame frame;
        const std::string file = std::string(VM_BENCH_SOURCE_DIR) + "/" + photos[i];
        if (vc::decodeFile(file, frame) != vc::Status::Ok || frame.bitsPerSample != 8) {
            std::fprintf(stderr, "cannot read %s\n", file.c_str());
            return false;
        }
        vmplat::Image8 src(static_cast<int>(frame.width), static_cast<int>(frame.height), 3);
        for (std::uint32_t y = 0; y < frame.height; ++y)
            for (std::uint32_t x = 0; x < frame.width; ++x)
                std::memcpy(src.row(static_cast<int>(y)) + x * 3, frame.pixels.data() + y * frame.stride() + x * frame.bytesPerPixel(), 3);
        const vmplat::Image8 big = vmplat::resized(src, kSide, kSide, vmplat::kResampleBicubic);
        const int left = (i % 3) * kSide, top = (i / 3) * kSide;
        for (int y = 0; y < kSide; ++y)
            std::memcpy(&tiled[(static_cast<std::size_t>(top + y) * kW + left) * 3], big.row(y), kSide * 3);
    }
    std::mt19937 random(20240517u);
    std::normal_distribution<float> grain(0.0f, 10.0f);
    for (std::uint8_t& v : tiled) v = static_cast<std::uint8_t>(std::clamp(v + grain(random), 0.0f, 255.0f) + 0.5f);
    return writeJpeg444(path, tiled, kW, kH, 92);
}

// The codec floor, in the child: decode the photo and encode it again at quality 93.
int codecFloor(const char* in, const char* out) {
    vc::Frame frame;
    if (vc::decodeFile(in, frame) != vc::Status::Ok) return 1;
    vc::FrameView view;
    view.width = frame.width;
    view.height = frame.height;
    view.channels = frame.channels;
    view.bitsPerSample = frame.bitsPerSample;
    view.stride = frame.stride();
    view.pixels = frame.pixels.data();
    vc::WriteOptions options;
    options.quality = 0.93f;
    return vc::encodeFile(out, vc::ContainerFormat::Jpeg, view, options) == vc::Status::Ok ? 0 : 1;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--codec-floor") == 0) return codecFloor(argv[2], argv[3]);
    int rounds = 5;
    std::string keep, host = VM_BENCH_FILTER_HOST, plugin = VM_BENCH_PLUGIN;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--keep") == 0 && i + 1 < argc)
            keep = argv[++i];
        else if (std::strcmp(argv[i], "--host") == 0 && i + 1 < argc)
            host = argv[++i];
        else if (std::strcmp(argv[i], "--plugin") == 0 && i + 1 < argc)
            plugin = argv[++i];
        else {
            std::fprintf(stderr, "usage: vm_plugin_bench [--rounds N] [--keep DIR] [--host FILE --plugin FILE]\n");
            return 2;
        }
    }
    std::string dir = keep;
    if (dir.empty()) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/vm_plugin_bench_XXXXXX";
        if (!mkdtemp(pattern.data())) return 1;
        dir = pattern;
    } else {
        ::mkdir(dir.c_str(), 0755);
    }
    const std::string photo = dir + "/busy.jpg", home = dir + "/home";
    ::mkdir(home.c_str(), 0755);
    if (!exists(photo)) {
        std::printf("making the busy photo (6000 x 4000, grain, JPEG quality 92, 4:4:4) ...\n");
        std::fflush(stdout);
        if (!makeBusyPhoto(photo)) return 1;
    }
    std::printf("plug-in: %s\nhost:    %s\n", plugin.c_str(), host.c_str());
    const bool haveImageMagick = access(kImageMagick, X_OK) == 0;
    if (!haveImageMagick) std::printf("note: %s is absent, ImageMagick is skipped\n", kImageMagick);

    struct Job {
        const char* name;
        std::vector<std::string> argv;
        std::vector<std::string> env;
    };
    std::vector<Job> jobs = {
        {"plug-in",
         {host, "--plugin", plugin, "--input", photo, "--output", dir + "/plugin.jpg"},
         {"HOME=" + home, "XDG_DATA_HOME=" + home + "/data", "XDG_CONFIG_HOME=" + home + "/config"}},
        {"ImageMagick",
         {kImageMagick, photo, "-auto-level", "-auto-gamma", "-quality", "93", dir + "/im.jpg"},
         {"HOME=" + home}},
        {"codec floor", {"/proc/self/exe", "--codec-floor", photo, dir + "/floor.jpg"}, {}},
    };
    // The bench's own path for the floor: /proc/self/exe names the parent in the child too.
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) jobs[2].argv[0] = std::string(self, static_cast<std::size_t>(n));

    std::printf("\n%-6s %-12s %8s %8s %10s %12s\n", "round", "run", "wall s", "cpu s", "peak MiB", "minor faults");
    std::vector<double> ratios;
    double plugPeak = 0;
    bool allRan = true;
    for (int r = 0; r < rounds; ++r) {
        Measure m[3];
        for (int k = 0; k < 3; ++k) {
            const int j = (r + k) % 3;  // the order rotates from round to round
            if (j == 1 && !haveImageMagick) continue;
            m[j] = runChild(jobs[j].argv, jobs[j].env);
            if (!m[j].ran || m[j].status != 0) allRan = false;
        }
        for (int j = 0; j < 3; ++j) {
            if (!m[j].ran) continue;
            std::printf("%-6d %-12s %8.2f %8.2f %10.1f %12ld%s\n", r + 1, jobs[j].name, m[j].wall, m[j].cpu,
                        m[j].peakMiB, m[j].minorFaults, m[j].status == 0 ? "" : "  (failed)");
        }
        plugPeak = std::max(plugPeak, m[0].peakMiB);
        if (m[0].ran && m[1].ran && m[1].wall > 0) {
            ratios.push_back(m[0].wall / m[1].wall);
            std::printf("%-6d ratio plug-in / ImageMagick %.2f\n", r + 1, ratios.back());
        }
        std::fflush(stdout);
    }
    std::printf("\n");
    if (!ratios.empty()) {
        const double med = median(ratios);
        std::printf("median ratio plug-in / ImageMagick: %.2f (goal <= %.1f: %s)\n", med, kRatioGoal,
                    med <= kRatioGoal ? "met" : "NOT met");
    } else {
        std::printf("median ratio plug-in / ImageMagick: not measured (no ImageMagick)\n");
    }
    std::printf("peak RSS of the plug-in run: %.1f MiB (goal <= %.0f MiB: %s)\n", plugPeak, kPeakGoalMiB,
                plugPeak <= kPeakGoalMiB ? "met" : "NOT met");
    if (!allRan) std::printf("note: a run failed; its figures are not the work asked for\n");
    if (keep.empty()) {
        for (const char* f : {"/busy.jpg", "/plugin.jpg", "/im.jpg", "/floor.jpg"}) std::remove((dir + f).c_str());
        const std::string rm = "rm -rf '" + dir + "'";
        if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
    }
    return allRan ? 0 : 1;
}
