// What the filter-host program tests share: a scratch folder, the plug-in loaded in this
// process, small and large test photos made at run time, and a run of vm_filter_host.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vmhost/FilterHost.h"
#include "vmsys/codecs.h"

extern char** environ;

namespace hostruns {

namespace vc = vmsys::codecs;

inline std::string sourceDir() {
    const char* s = std::getenv("VM_SOURCE_DIR");
    return s ? s : "";
}

inline std::string scratch(const std::string& name) {
    static const std::string dir = [] {
        std::string d = ::testing::TempDir() + "vm_filter_host_program_XXXXXX";
        return std::string(mkdtemp(d.data()));
    }();
    return dir + "/" + name;
}

inline std::vector<char> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The plug-in as this process loads it (without the UI library), as host_test.cpp does.
inline vmhost::PluginEntry plugin() {
    static vmhost::PluginEntry entry = [] {
        setenv("VM_COMMON_PROGRAM_FILES", VM_NO_UI_COMMON, 1);
        vmhost::PluginEntry e = nullptr;
        std::string error;
        EXPECT_TRUE(vmhost::loadPlugin(std::string(VM_PLUGIN_BIN_DIR) + "/VelmoraTrovane.so", &e, &error))
            << error;
        return e;
    }();
    return entry;
}

// The launch photo cut down to 120 x 80 (box filter), as PNG: small enough for a run per
// allocation, large enough for the engine to correct it.
inline const std::string& smallPhoto() {
    static const std::string path = [] {
        vc::Frame big;
        EXPECT_EQ(vc::decodeFile(sourceDir() + "/platform/core/tests/data/rocket.jpg", big), vc::Status::Ok);
        const std::uint32_t w = 120, h = 80;
        std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 3);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    const std::uint32_t x0 = x * big.width / w, x1 = (x + 1) * big.width / w;
                    const std::uint32_t y0 = y * big.height / h, y1 = (y + 1) * big.height / h;
                    std::uint32_t sum = 0, n = 0;
                    for (std::uint32_t yy = y0; yy < y1; ++yy)
                        for (std::uint32_t xx = x0; xx < x1; ++xx, ++n)
                            sum += big.pixels[static_cast<std::size_t>(yy) * big.stride() + xx * 3 + c];
                    px[(static_cast<std::size_t>(y) * w + x) * 3 + c] = static_cast<std::uint8_t>(sum / n);
                }
        vc::FrameView v;
        v.width = w, v.height = h, v.channels = 3, v.bitsPerSample = 8, v.stride = w * 3,
        v.pixels = px.data();
        const std::string p = scratch("small.png");
        EXPECT_EQ(vc::encodeFile(p, vc::ContainerFormat::Png, v, {}), vc::Status::Ok);
        return p;
    }();
    return path;
}

// A photo-like test card of any size: smooth colour ramps with a fine pattern, so that the
// engine has levels to correct and the encoders something cheap to pack.
inline std::string testCard(const std::string& name, std::uint32_t w, std::uint32_t h,
                            vc::ContainerFormat format) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 3);
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* row = px.data() + static_cast<std::size_t>(y) * w * 3;
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t pattern = ((x / 4) ^ (y / 4)) & 7;
            row[x * 3 + 0] = static_cast<std::uint8_t>(40 + 120ull * x / w + pattern);  // blue
            row[x * 3 + 1] = static_cast<std::uint8_t>(50 + 100ull * y / h + pattern);  // green
            row[x * 3 + 2] = static_cast<std::uint8_t>(60 + 60ull * (x + y) / (w + h) + 2 * pattern);  // red
        }
    }
    vc::FrameView v;
    v.width = w, v.height = h, v.channels = 3, v.bitsPerSample = 8,
    v.stride = static_cast<std::size_t>(w) * 3;
    v.pixels = px.data();
    const std::string p = scratch(name);
    EXPECT_EQ(vc::encodeFile(p, format, v, {}), vc::Status::Ok);
    return p;
}

struct Program {
    int exitCode = -1;
    std::string errors;  // what it wrote to the standard error stream
};

// The command line of vm_filter_host with the plug-in and these arguments, without the UI
// library.
inline std::vector<std::string> hostCommandLine(const std::vector<std::string>& args) {
    std::vector<std::string> all = {VM_FILTER_HOST_PROGRAM, "--plugin",
                                    std::string(VM_PLUGIN_BIN_DIR) + "/VelmoraTrovane.so", "--common-files",
                                    VM_NO_UI_COMMON};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

// Runs vm_filter_host with the plug-in and these arguments, without the UI library.
inline Program runHost(const std::vector<std::string>& args) {
    std::vector<std::string> all = hostCommandLine(args);
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string log = scratch("stderr.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Program result;
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return result;
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    const std::vector<char> text = fileBytes(log);
    result.errors.assign(text.begin(), text.end());
    return result;
}

}  // namespace hostruns
