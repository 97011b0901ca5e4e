// What the face pass leaves behind after an open, pinned as recorded hashes: the image
// fingerprint, the engine's face rectangles, the kit's faces with their landmarks, and the
// preview (and full-resolution) rendering of a preset that reads every finding of the pass
// (engine profile, noise profiles, red-eye lists, the kit's analysis and recommendations),
// with the result record the apply reports. Photos with and without faces, one with red
// eyes drawn in, each on a platform that keeps the full resolution and on a low-resolution
// one that skips it. The face pass may be arranged differently (steps side by side, fewer
// copies); none of this may change.
#include <gtest/gtest.h>
#include <mutex>
#include <condition_variable>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "model/QVMRParams.h"
#include "fixture_photos.h"
#include "host_emulator.h"
#include "temp_folder.h"
#include "vmplat/core/VMRPlatformWin.h"
#include "vmplat/qt/VmrFace.h"
#include "vmsys/blocks.h"
#include "vmsys/codecs.h"
#include "vm_scratch.h"

namespace {

using vmplat::IVMRPlatform;
using vmplat::PlatformImage;

using vmtest::pluginFolder;

// The thread sanitizer makes every access many times dearer: its run gives some cases fewer
// pixels or repeats, never fewer of the threads or bands they start.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

std::string sourcePath(const std::string& relative) {
    const char* source = std::getenv("VM_SOURCE_DIR");
    return std::string(source ? source : ".") + "/" + relative;
}

struct Released {
    void operator()(IVMRPlatform* p) const {
        if (p) p->release();
    }
};

struct Hash {
    std::uint64_t h = 1469598103934665603ull;
    void add(const void* data, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(data);
        for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    }
    template <typename T>
    void value(const T& v) {
        add(&v, sizeof v);
    }
};

// What an apply reports of its correction, in the order the recorded hashes took it.
void hashApplyResult(Hash& r, const vmplat::ApplyResult& result) {
    r.value(result.noiseFlag);
    r.value(result.abnormalTint);
    r.value(result.valid);
    r.value(result.strengthReported);
    r.value(result.reportedStrength);
}

std::uint64_t pixelHash(const PlatformImage& im) {
    Hash h;
    h.value(im.width);
    h.value(im.height);
    const int step = im.channels;
    for (int y = 0; y < im.height; ++y) {
        const std::uint8_t* row = im.planes[0] + static_cast<std::size_t>(y) * im.stride;
        for (int x = 0; x < im.width; ++x) h.add(row + x * step, 3);
    }
    return h.h;
}

// Skin-coloured ground with two faces' eyes whose pupils are red, as a flash leaves them;
// a gentle gradient and grain so that the noise and engine analyses have work.
std::string redEyePhoto(const std::string& folder) {
    const int w = 960, h = 640;
    vmsys::codecs::Frame f;
    f.width = w;
    f.height = h;
    f.pixels.resize(f.stride() * h);
    std::uint32_t seed = 7;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int c[3] = {120 + x / 12, 150 + y / 10, 190};  // B, G, R
            for (int face = 0; face < 2; ++face) {
                const double ox = 200 + face * 420, oy = 250;
                for (int eye : {0, 1}) {
                    const double ex = ox + 60 + eye * 120, ey = oy;
                    const double nx = (x - ex) / 34.0, ny = (y - ey) / 18.0;
                    if (nx * nx + ny * ny <= 1.0) c[0] = 228, c[1] = 232, c[2] = 236;
                    if (std::hypot(x - ex, y - ey) <= 10.0) c[0] = 45, c[1] = 35, c[2] = 205;
                }
            }
            seed = seed * 1664525u + 1013904223u;
            const int grain = int(seed >> 29) - 4;
            std::uint8_t* px = &f.pixels[static_cast<std::size_t>(y) * f.stride() + x * 3];
            for (int k = 0; k < 3; ++k) {
                const int v = c[k] + grain;
                px[k] = static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
            }
        }
    const std::string path = folder + "/red_eyes.png";
    const vmsys::codecs::FrameView view{f.width, f.height, 3, 8, f.stride(), f.pixels.data()};
    vmsys::codecs::WriteOptions options;
    if (vmsys::codecs::encodeFile(path, vmsys::codecs::ContainerFormat::Png, view, options) !=
        vmsys::codecs::Status::Ok)
        return {};
    return path;
}

// The default layer recipe with noise removal, red-eye removal and the face tools that
// follow the kit's recommendations switched on. Not a shipped preset: tuning a preset must
// not move these pins.
std::unique_ptr<QVMRParams> pinnedParams() {
    auto params = std::make_unique<QVMRParams>();
    VMRParams& b = params->block(0);
    b.bGroupDetails = b.bGroupFace = b.bGroupEyes = b.bGroupSkin = 1;
    b.noiseRemovalOn = 1;
    b.redeye = 1;
    b.fbSmoothOn = 1;
    b.fbSmooth = 60;
    b.fbEyeEnhanceOn = 1;
    b.fbEyeEnhance = 50;
    b.fbTeethOn = 1;
    b.fbTeeth = 50;
    return params;
}

struct Findings {
    std::string fingerprint;
    std::uint64_t engineFaces = 0;
    int engineFaceCount = -1;
    std::uint64_t kitFaces = 0;
    int kitFaceCount = -1;
    std::uint64_t preview = 0;
    std::uint64_t full = 0;
    std::uint64_t result = 0;
    std::uint64_t saved = 0;
    std::uint64_t displays = 0;  // every display buffer as the open leaves it
};

// The fingerprint, the engine's face rectangles and the kit's faces of an open platform.
void readFaceFindings(IVMRPlatform* p, Findings& out) {
    p->imageFingerprint(&out.fingerprint);
    const void* rects = nullptr;
    std::int32_t count = 0;
    if (p->engineFaceRects(&rects, &count) == 0) {
        Hash h;
        h.add(rects, static_cast<std::size_t>(count) * 52);
        out.engineFaces = h.h;
        out.engineFaceCount = count;
    }
    VMR_FACE* faces = nullptr;
    count = 0;
    if (p->faces(&faces, &count) == 0) {
        Hash h;
        for (std::int32_t i = 0; i < count; ++i) {
            const VMR_FACE& f = faces[i];
            h.value(f.id);
            h.value(f.x);
            h.value(f.y);
            h.value(f.width);
            h.value(f.height);
            h.value(f.roll);
            h.value(f.yaw);
            h.value(f.eye1X);
            h.value(f.eye1Y);
            h.value(f.eye2X);
            h.value(f.eye2Y);
            h.value(f.mouthX);
            h.value(f.mouthY);
            h.value(f.featureMask);
            h.value(f.landmarkCount);
            if (f.landmarks) h.add(f.landmarks, static_cast<std::size_t>(f.landmarkCount) * 8);
        }
        out.kitFaces = h.h;
        out.kitFaceCount = count;
    }
}

Findings findingsOf(const std::string& path, bool lowResolution) {
    Findings out;
    vmtest::TempFolder temp;
    std::unique_ptr<IVMRPlatform, Released> p(
        vmplat::createPlatform("Velmora Test", pluginFolder().c_str(), temp.path().c_str(),
                               vmNoLooksDir().c_str(), lowResolution, lowResolution));
    if (!p) return out;
    if (p->openImage(path.c_str(), nullptr, 400, nullptr, nullptr) != 0) return out;
    {
        Hash h;
        for (const bool uncorrected : {true, false})
            for (const bool full : {false, true}) {
                PlatformImage im;
                p->describeImage(&im, uncorrected, full);
                h.value(im.channels);
                h.value(im.stride);
                h.value(pixelHash(im));
            }
        out.displays = h.h;
    }
    readFaceFindings(p.get(), out);
    const std::unique_ptr<QVMRParams> params = pinnedParams();
    if (!params) return out;
    ParamsView view;
    params->toView(view);
    vmplat::ApplyResult result;
    PlatformImage im;
    Hash r;
    p->applyParams(&view, &result, false);
    hashApplyResult(r, result);
    p->describeImage(&im, false, false);
    out.preview = pixelHash(im);
    if (!lowResolution) {
        p->applyParams(&view, &result, true);
        r.value(result.noiseFlag);
        r.value(result.abnormalTint);
        p->describeImage(&im, false, true);
        out.full = pixelHash(im);
        // The save analyses its own full-size decode with a face context of its own.
        const std::string target = temp.path() + "/saved.png";
        if (p->saveImage(path.c_str(), target.c_str(), &view, nullptr, nullptr, nullptr, nullptr, nullptr) ==
            0) {
            vmsys::codecs::Frame f;
            if (vmsys::codecs::decodeFile(target, f) == vmsys::codecs::Status::Ok) {
                Hash h;
                h.value(f.width);
                h.value(f.height);
                h.add(f.pixels.data(), f.pixels.size());
                out.saved = h.h;
            }
        }
    }
    out.result = r.h;
    return out;
}

std::string hex(std::uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

struct Pinned {
    const char* photo;  // relative to the source folder; "red eyes" is drawn by the test
    bool lowResolution;
    const char* fingerprint;
    int engineFaceCount;
    const char* engineFaces;
    int kitFaceCount;
    const char* kitFaces;
    const char* preview;
    const char* full;
    const char* result;
    const char* saved;
    const char* displays;
};

// Recorded from the face pass run step after step, with the parameters above (the renders and
// the save recorded again when a retouch that moves only the luma came to move each pixel from
// its own colour in the write-back, and again when a chroma change came to move each pixel no
// further than its block's change or the kit's colour).
const Pinned kPinned[] = {
    {"retouchkit/tests/data/astronaut.jpg", false, "0000019000000190fcaaabad7746b4d0", 1, "0d8897eb2c6feeb9",
     1, "df67384ad7cafcce", "2fb21c1b02f203c0", "2fb21c1b02f203c0", "394604933b11ef15", "2fb21c1b02f203c0",
     "46044de01e89ace3"},
    {"retouchkit/tests/data/astronaut.jpg", true, "0000019000000190fcaaabad7746b4d0", 1, "0d8897eb2c6feeb9",
     1, "df67384ad7cafcce", "2fb21c1b02f203c0", "0000000000000000", "78168c763eebf60d", "0000000000000000",
     "46044de01e89ace3"},
    {"platform/core/tests/data/studio_portrait.jpg", false, "000000f0000000f0f0f4f6e56d757171", 1,
     "4864706818aa856f", 1, "d8f8d1049597d707", "71cc59c7519195f2", "71cc59c7519195f2", "ea560f9495590ff8",
     "71cc59c7519195f2", "ec23d27d2ce769fb"},
    {"retouchkit/tests/data/portrait_frontal_can003.jpg", true, "0000012c000001909a23189cc6d6dc9c", 1,
     "51bbecfa912867c5", 1, "2e77af3df1644cb8", "33903ba204b6f1fc", "0000000000000000", "529312fcce5cdade",
     "0000000000000000", "f4748424099ba0d3"},
    {"platform/core/tests/data/chelsea.jpg", false, "000001c30000012ca3b59aa44564d556", 0, "14650fb0739d0383",
     0, "14650fb0739d0383", "b81e427aec7b15c5", "23e651714eae5112", "b407d3ed4c59e169", "23e651714eae5112",
     "e2758712025c7f43"},
    {"platform/core/tests/data/rocket.jpg", true, "000001900000010ab8b0f0f0c0a0e0e0", 0, "14650fb0739d0383",
     0, "14650fb0739d0383", "e34b9f5e9f02a39f", "0000000000000000", "b90ba2f6c14413ff", "0000000000000000",
     "1efa6884820ce9c3"},
    {"red eyes", false, "000003c000000280f577777b7f2d554d", 0, "14650fb0739d0383", 0, "14650fb0739d0383",
     "e9913fc718ef70c5", "91950e2399fc6de2", "b407d3ed4c59e169", "91950e2399fc6de2", "bfccfc39356d2a47"},
    {"red eyes", true, "000001900000010aff6f3f7f7f7f7f7f", 0, "14650fb0739d0383", 0, "14650fb0739d0383",
     "4f6448c57eafa214", "0000000000000000", "529312fcce5cdade", "0000000000000000", "8fd6081a45eebf43"},
};

TEST(FacePassFindings, StayAsRecorded) {
    vmtest::TempFolder folder;
    const std::string drawn = redEyePhoto(folder.path());
    ASSERT_FALSE(drawn.empty());
    for (const Pinned& pin : kPinned) {
        const std::string path = std::string(pin.photo) == "red eyes" ? drawn : sourcePath(pin.photo);
        SCOPED_TRACE(std::string(pin.photo) +
                     (pin.lowResolution ? " (low resolution)" : " (full resolution)"));
        const Findings f = findingsOf(path, pin.lowResolution);
        EXPECT_EQ(f.fingerprint, pin.fingerprint);
        EXPECT_EQ(f.engineFaceCount, pin.engineFaceCount);
        EXPECT_EQ(hex(f.engineFaces), pin.engineFaces);
        EXPECT_EQ(f.kitFaceCount, pin.kitFaceCount);
        EXPECT_EQ(hex(f.kitFaces), pin.kitFaces);
        EXPECT_EQ(hex(f.preview), pin.preview);
        EXPECT_EQ(hex(f.full), pin.full);
        EXPECT_EQ(hex(f.result), pin.result);
        EXPECT_EQ(hex(f.saved), pin.saved);
        EXPECT_EQ(hex(f.displays), pin.displays);
    }
}

// ---- clones --------------------------------------------------------------------------------

// What a clone's face pass leaves and how the clone then renders the preview (and the full
// resolution when it keeps it).
Findings cloneFindingsOf(IVMRPlatform* source, bool lowResolution, bool inherit) {
    Findings out;
    vmplat::VMRPlatformWin::setCloneAnalysisInheritance(inherit);
    std::unique_ptr<IVMRPlatform, Released> c(vmplat::clonePlatform(source, lowResolution, lowResolution));
    vmplat::VMRPlatformWin::setCloneAnalysisInheritance(true);
    if (!c) return out;
    readFaceFindings(c.get(), out);
    const std::unique_ptr<QVMRParams> params = pinnedParams();
    ParamsView view;
    params->toView(view);
    vmplat::ApplyResult result;
    PlatformImage im;
    Hash r;
    for (const bool full : {false, true}) {
        if (full && lowResolution) break;
        c->applyParams(&view, &result, full);
        hashApplyResult(r, result);
        c->describeImage(&im, false, full);
        (full ? out.full : out.preview) = pixelHash(im);
    }
    out.result = r.h;
    return out;
}

struct CloneCase {
    const char* photo;
    bool sourceLowResolution;
    bool sourceSkipsFull;
    bool cloneLowResolution;
};

// A clone may take over its source's engine analysis instead of scanning its copy again,
// but only where the source analysed the very pixels the clone analyses: the preview of a
// source that skipped the full resolution, or the full image both keep. Whatever the clone
// takes over, it must find and render exactly what a scan of its own gives.
TEST(CloneFacePass, FindsAndRendersWhatItsOwnScanGives) {
    vmtest::TempFolder folder;
    const std::string drawn = redEyePhoto(folder.path());
    ASSERT_FALSE(drawn.empty());
    const CloneCase cases[] = {
        {"retouchkit/tests/data/astronaut.jpg", true, true, true},     // the loader's preview, cloned
        {"retouchkit/tests/data/astronaut.jpg", false, false, true},   // analysed full, clone has the preview
        {"retouchkit/tests/data/astronaut.jpg", false, false, false},  // both keep the full image
        {"retouchkit/tests/data/astronaut.jpg", true, false, true},    // analysed full, then dropped it
        {"retouchkit/tests/data/portrait_frontal_can003.jpg", true, true, true},
        {"platform/core/tests/data/chelsea.jpg", true, true, true},
        {"red eyes", true, true, true},
        {"red eyes", false, false, true},
    };
    for (const CloneCase& c : cases) {
        const std::string path = std::string(c.photo) == "red eyes" ? drawn : sourcePath(c.photo);
        SCOPED_TRACE(std::string(c.photo) + " source low " + std::to_string(c.sourceLowResolution) + " skip " +
                     std::to_string(c.sourceSkipsFull) + ", clone low " + std::to_string(c.cloneLowResolution));
        vmtest::TempFolder temp;
        std::unique_ptr<IVMRPlatform, Released> source(
            vmplat::createPlatform("Velmora Test", pluginFolder().c_str(), temp.path().c_str(),
                                   vmNoLooksDir().c_str(), c.sourceLowResolution, c.sourceSkipsFull));
        ASSERT_TRUE(source);
        // A preview smaller than the photos, so that the preview and the full image differ
        // (the cat's is 300 x 199: an odd height, whose last chroma row the kit must not pass).
        ASSERT_EQ(source->openImage(path.c_str(), nullptr, 300, nullptr, nullptr), 0);
        const Findings own = cloneFindingsOf(source.get(), c.cloneLowResolution, false);
        const Findings inherited = cloneFindingsOf(source.get(), c.cloneLowResolution, true);
        ASSERT_GE(own.engineFaceCount, 0);
        EXPECT_EQ(inherited.fingerprint, own.fingerprint);
        EXPECT_EQ(inherited.engineFaceCount, own.engineFaceCount);
        EXPECT_EQ(hex(inherited.engineFaces), hex(own.engineFaces));
        EXPECT_EQ(inherited.kitFaceCount, own.kitFaceCount);
        EXPECT_EQ(hex(inherited.kitFaces), hex(own.kitFaces));
        EXPECT_EQ(hex(inherited.preview), hex(own.preview));
        EXPECT_EQ(hex(inherited.full), hex(own.full));
        EXPECT_EQ(hex(inherited.result), hex(own.result));
    }
}

// A clone that took over its source's analysis shares the engine's profile with it, and
// an engine apply writes the profile's status words: the source and the clone correcting
// at the same moment must neither race (the thread sanitizer runs this suite) nor render
// differently from when each corrects alone.
TEST(CloneFacePass, SourceAndCloneCorrectAtOnceAsAlone) {
    vmtest::TempFolder temp;
    std::unique_ptr<IVMRPlatform, Released> source(vmplat::createPlatform(
        "Velmora Test", pluginFolder().c_str(), temp.path().c_str(), vmNoLooksDir().c_str(), true, true));
    ASSERT_TRUE(source);
    // The preview the source analyses and both render: under the thread sanitizer 256 x 256, the
    // least at which the engine's detail filter still runs on its threads.
    constexpr int kPreview = kThreadSanitizer ? 256 : 300;
    ASSERT_EQ(source->openImage(sourcePath("retouchkit/tests/data/astronaut.jpg").c_str(), nullptr, kPreview,
                                nullptr, nullptr),
              0);
    std::unique_ptr<IVMRPlatform, Released> clone(vmplat::clonePlatform(source.get(), true, true));
    ASSERT_TRUE(clone);
    const std::unique_ptr<QVMRParams> params = pinnedParams();
    ParamsView view;
    params->toView(view);
    auto render = [&view](IVMRPlatform* p) {
        vmplat::ApplyResult result;
        p->applyParams(&view, &result, false);
        PlatformImage im;
        p->describeImage(&im, false, false);
        Hash h;
        h.value(pixelHash(im));
        h.value(result.strengthReported);
        h.value(result.reportedStrength);
        return h.h;
    };
    const std::uint64_t sourceAlone = render(source.get());
    const std::uint64_t cloneAlone = render(clone.get());
    std::promise<void> go;
    const std::shared_future<void> started = go.get_future().share();
    // Renders side by side on both: two each under the thread sanitizer, which reports an
    // unordered pair of accesses whichever render they fall in.
    constexpr int kRenders = kThreadSanitizer ? 2 : 3;
    std::uint64_t sourceAtOnce[kRenders] = {}, cloneAtOnce[kRenders] = {};
    std::thread other([&] {
        started.wait();
        for (std::uint64_t& h : cloneAtOnce) h = render(clone.get());
    });
    go.set_value();
    for (std::uint64_t& h : sourceAtOnce) h = render(source.get());
    other.join();
    for (int i = 0; i < kRenders; ++i) {
        EXPECT_EQ(hex(sourceAtOnce[i]), hex(sourceAlone));
        EXPECT_EQ(hex(cloneAtOnce[i]), hex(cloneAlone));
    }
}

// In host mode the face pass's steps run side by side too. A host whose buffer suite serves
// one caller at a time is still called one at a time, by the open's face pass and by an
// apply with a face pass of its own (under the thread sanitizer two calls that nothing
// orders are a report), whether or not an editor shows.
TEST(HostFacePass, StepsSideBySideCallTheHostOneAtATime) {
    vmsys::codecs::Frame frame;
    ASSERT_EQ(vmsys::codecs::decodeFile(sourcePath("retouchkit/tests/data/portrait_frontal_can003.jpg"), frame),
              vmsys::codecs::Status::Ok);
    // Under the thread sanitizer 256 pixels wide (nearest pixels), 256 x 341: the face is still
    // found, and every pass still bands the photo as at full size (the engine's detail filter,
    // for one, takes threads from 256 columns and rows on).
    const int w = kThreadSanitizer ? 256 : static_cast<int>(frame.width);
    const int h = static_cast<int>(frame.height) * w / static_cast<int>(frame.width);
    for (bool editor : {false, true}) {
        SCOPED_TRACE(editor ? "with the editor" : "without an editor");
        vmtest::HostEmulator host(w, h, 8);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int s = 0; s < 3; ++s)  // the frame is blue-first
                    host.setSample(x, y, s,
                                   frame.pixels[(static_cast<std::size_t>(y * int(frame.height) / h) * frame.width +
                                                 x * int(frame.width) / w) *
                                                    3 +
                                                (2 - s)]);
        host.makeSuiteSingleCaller();
        std::unique_ptr<IVMRPlatform, Released> p(
            vmplat::createPlatform("Velmora Test", pluginFolder().c_str(), vmScratchDir().c_str(),
                                   vmNoLooksDir().c_str(), false, false));
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(p->openHostImage(host.record(), nullptr, 300, editor, nullptr), 0);
        std::string fingerprint;
        ASSERT_EQ(p->imageFingerprint(&fingerprint), 0);
        EXPECT_FALSE(host.callsOverlapped()) << "the open's face pass";
        // The open's own blocks: the two source buffers and, for the editor, four displays.
        EXPECT_GT(host.allocations, editor ? 6 : 2) << "the engine works in the host's memory";
        const void* rects = nullptr;
        std::int32_t count = 0;
        ASSERT_EQ(p->engineFaceRects(&rects, &count), 0);
        EXPECT_GE(count, 1);
        QVMRParams params;
        ParamsView view;
        params.toView(view);
        if (editor) {
            // The editor's applies, on its platform and on a clone of it at the same time: the
            // engine's bands of both reach the one host one call at a time.
            std::unique_ptr<IVMRPlatform, Released> clone(vmplat::clonePlatform(p.get(), false, false));
            ASSERT_NE(clone, nullptr);
            std::string cloneFingerprint;
            ASSERT_EQ(clone->imageFingerprint(&cloneFingerprint), 0);
            std::mutex m;
            std::condition_variable cv;
            int ready = 0;
            auto apply = [&](IVMRPlatform* platform) {
                {
                    std::unique_lock<std::mutex> hold(m);
                    ++ready;
                    cv.notify_all();
                    cv.wait(hold, [&] { return ready == 2; });
                }
                vmplat::ApplyResult result;
                platform->applyParams(&view, &result, true);
            };
            std::thread other(apply, clone.get());
            apply(p.get());
            other.join();
            EXPECT_FALSE(host.callsOverlapped()) << "the editor's applies";
        }
        EXPECT_EQ(p->applyToHost(host.record(), &view, true, 300, fingerprint.c_str()), 0);
        EXPECT_FALSE(host.callsOverlapped());
        p.reset();
        EXPECT_EQ(host.liveBlocks(), 0u);
    }
}

// Inside a host's process the block cache keeps nothing for a next photo: the detector's
// blocks go back to the system once the face pass is done with them, and what the image
// left idle goes when its platform does.
TEST(HostFacePass, TheHostsProcessKeepsNoIdleBlock) {
    // The detector's frame buffers are of the cached sizes, under the thread sanitizer too (the
    // smallest is the grey frame, 1.03 MiB at 1200 x 900).
    constexpr int w = kThreadSanitizer ? 1200 : 1600, h = w * 3 / 4;
    vmtest::HostEmulator host(w, h, 8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int s = 0; s < 3; ++s) host.setSample(x, y, s, (x / 7 + y / 5 + 50 * s) % 256);
    vmsys::blocks::trim();
    std::unique_ptr<IVMRPlatform, Released> p(vmplat::createPlatform("Velmora Test", pluginFolder().c_str(),
                                                                     vmScratchDir().c_str(),
                                                                     vmNoLooksDir().c_str(), false, false));
    ASSERT_NE(p, nullptr);
    const std::uint64_t before = vmsys::blocks::stats().freshBlocks;
    ASSERT_EQ(p->openHostImage(host.record(), nullptr, 300, false, nullptr), 0);
    std::string fingerprint;
    ASSERT_EQ(p->imageFingerprint(&fingerprint), 0);  // the face pass has ended
    EXPECT_GT(vmsys::blocks::stats().freshBlocks, before) << "the pass took blocks of the cache";
    EXPECT_EQ(vmsys::blocks::stats().idleBlocks, 0u) << "blocks kept after the face pass";
    p.reset();
    EXPECT_EQ(vmsys::blocks::stats().idleBlocks, 0u) << "blocks kept after the platform went";
    EXPECT_EQ(host.liveBlocks(), 0u);
}

}  // namespace
