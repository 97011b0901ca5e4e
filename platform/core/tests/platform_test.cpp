// The platform object: factories, opening and describing, suspend and resume, the
// background hand-over, images handed to callers, host mode and clones.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fixture_photos.h"
#include "fixtures.h"
#include "host_emulator.h"
#include "model/QVMRParams.h"
#include "temp_folder.h"
#include "test_platform.h"
#include "vmplat/core/HostImage.h"
#include "vmplat/core/VMRPlatformWin.h"
#include "vmplat/imageio/RawEngine.h"
#include "vm_scratch.h"

namespace {

using vmplat::IVMRPlatform;
using vmplat::PlatformImage;
using vmplat::VMRPlatformWin;

using vmtest::pluginFolder;


// A platform is ended through its own release(), so the smart pointer must not call delete on it.
struct Released {
    void operator()(IVMRPlatform* p) const {
        if (p) p->release();
    }
};
using PlatformPtr = std::unique_ptr<IVMRPlatform, Released>;

// Gives an empty pointer when createPlatform refuses to start, so a test whose folder may lack
// libraries has to check before using it.
PlatformPtr make(const std::string& folder, bool lowResolution = false, bool skipFull = false) {
    return PlatformPtr(vmplat::createPlatform("Velmora Test", folder.c_str(), vmScratchDir().c_str(),
                                              vmNoLooksDir().c_str(), lowResolution, skipFull));
}

// Reaches the members that the interface does not offer, such as binding() and cloneCount(). The
// pointer must hold a platform: the cast of an empty one gives null, which is dereferenced here.
VMRPlatformWin& object(const PlatformPtr& p) {
    return *dynamic_cast<VMRPlatformWin*>(p.get());
}

// One library of either kind is enough to start. An engine library that lacks its create function
// still counts, so "loaded" and "has an engine object" are checked apart.
TEST(CreatePlatform, RefusesToStartOnlyWithoutAnyLibrary) {
    struct Case {
        const char* name;
        const char* file;  // copied in as the engine, or the noise library when `asNoise`
        bool asNoise;
        bool created;
        bool engineObject;
    };
    const Case cases[] = {
        {"empty folder", nullptr, false, false, false},
        {"only the engine", VM_FAKE_ENGINE, false, true, true},
        {"engine without VMR_CreateEngine", VM_FAKE_ENGINE_NO_CREATE, false, true, false},
        {"only the noise library", VM_NOISE_LIBRARY, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vmtest::TempFolder folder;
        // The file is stored under the name the binding looks for, whatever it was called where it
        // was built.
        if (c.file)
            folder.put(c.file, vmplat::libraryFileName(c.asNoise ? vmplat::BoundLibrary::Noise
                                                                 : vmplat::BoundLibrary::Engine));
        PlatformPtr p = make(folder.path());
        ASSERT_EQ(p != nullptr, c.created);
        if (!p) continue;
        // For the engine without VMR_CreateEngine the two answers differ: the library is loaded,
        // yet engine() is null.
        EXPECT_EQ(object(p).binding().engine() != nullptr, c.engineObject);
        EXPECT_EQ(object(p).binding().loaded(vmplat::BoundLibrary::Engine), !c.asNoise);
        // Before an open every buffer is empty.
        PlatformImage im;
        // With no image, describeImage still succeeds and reports a size of 0 x 0, while imageInfo
        // fails with -1. Callers have to test the size after the first and the result after the
        // second.
        EXPECT_EQ(p->describeImage(&im, false, false), 0);
        EXPECT_EQ(im.width, 0);
        EXPECT_EQ(im.height, 0);
        int32_t w = 0, h = 0;
        EXPECT_EQ(p->imageInfo(nullptr, nullptr, nullptr, &w, &h), -1);
    }
}

// imageInfo answers for the image the last open read: a failed open leaves no size, RAW flag
// or camera text of the image before it; the RAW texts go only into both texts.
TEST(VMRPlatformWin, ImageInfoAnswersForTheLastOpen) {
    PlatformPtr p = make(pluginFolder());
    ASSERT_NE(p, nullptr);
    void* raw = vmplat::imageio::loadRawSdk(fixtures::pluginDir() + "/roviksdk.so",
                                            vmplat::imageio::utf8ToWide(fixtures::pluginDir() + "/supportfiles"),
                                            vmplat::imageio::utf8ToWide(vmScratchDir()));
    ASSERT_NE(raw, nullptr);
    const std::string dng = fixtures::writeDng(fixtures::tempDir() + "/shot.dng");
    const std::string missing = fixtures::tempDir() + "/missing.jpg";
    struct Step {
        const char* what;
        std::string path;
        int32_t opened;
        int32_t info;  // imageInfo with both texts
        bool isRaw;
        const char* camera;
        int32_t width, height;  // -7: not written
    };
    // Failed opens stand right behind good ones of both kinds on the same platform, so anything
    // kept from the image before would show up in the next row. The last row shows that a failure
    // does not block later opens.
    const Step steps[] = {
        {"photo", vmtest::rocketPhoto(), 0, 0, false, "", 640, 427},
        {"missing file after the photo", missing, -1, -1, false, "", -7, -7},
        {"RAW file", dng, 0, 0, true, "Corvanta Raw One", 64, 96},
        {"missing file after the RAW file", missing, -1, -1, false, "", -7, -7},
        {"photo after them", vmtest::rocketPhoto(), 0, 0, false, "", 640, 427},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(p->openImage(s.path.c_str(), nullptr, 400, raw, nullptr), s.opened);
        // Starts as the opposite of what is expected, so a match proves that imageInfo wrote the
        // flag, even where it returns -1.
        bool isRaw = !s.isRaw;
        std::string camera = "<", second = "<";
        int32_t w = -7, h = -7;
        EXPECT_EQ(p->imageInfo(&isRaw, &camera, &second, &w, &h), s.info);
        EXPECT_EQ(isRaw, s.isRaw);
        // Text is added behind what the string holds: the RAW file gives "<Corvanta Raw One", and
        // the other steps leave the "<" alone.
        EXPECT_EQ(camera, std::string("<") + s.camera);
        EXPECT_EQ(w, s.width);
        EXPECT_EQ(h, s.height);
        // With one text missing neither is written.
        std::string alone = "<";
        // Null outputs are allowed, and the result still tells whether an image is open: 0 after a
        // good open, -1 after a failed one.
        EXPECT_EQ(p->imageInfo(nullptr, &alone, nullptr, nullptr, nullptr), s.width >= 1 ? 0 : -1);
        EXPECT_EQ(alone, "<");
    }
    // The platform was given the RAW library's handle for its opens, so it goes first and the
    // library is unloaded after it.
    p.reset();
    vmplat::imageio::unloadRawSdk(raw);
}

// The size given to openImage limits the longer side of the preview: 640 x 427 becomes 400 wide.
// The full image keeps the size imageInfo reports, and both hold for the uncorrected and the
// corrected buffers.
TEST(VMRPlatformWin, OpensAndDescribesBothResolutions) {
    PlatformPtr p = make(pluginFolder());
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->openImage(vmtest::rocketPhoto(), nullptr, 400, nullptr, nullptr), 0);
    int32_t w = 0, h = 0;
    ASSERT_EQ(p->imageInfo(nullptr, nullptr, nullptr, &w, &h), 0);
    // Makes sure the photo is larger than the preview; otherwise the two resolutions could not be
    // told apart below.
    EXPECT_GT(w, 400);
    for (bool uncorrected : {true, false}) {
        PlatformImage preview, full;
        ASSERT_EQ(p->describeImage(&preview, uncorrected, false), 0);
        ASSERT_EQ(p->describeImage(&full, uncorrected, true), 0);
        EXPECT_EQ(std::max(preview.width, preview.height), 400);
        EXPECT_EQ(full.width, w);
        EXPECT_EQ(full.height, h);
        for (const PlatformImage* im : {&preview, &full}) {
            EXPECT_EQ(im->sampleType, 0);
            EXPECT_EQ(im->channels, 4);
            EXPECT_TRUE(im->bgrOrder);
            EXPECT_GE(im->stride, im->width * 4);
            ASSERT_NE(im->planes[0], nullptr);
            // The planes point into one interleaved buffer: blue comes first, so the third plane
            // starts two bytes after the first and steps on by the same four bytes a pixel.
            EXPECT_EQ(im->planes[2], im->planes[0] + 2);
        }
    }
    // A file that does not decode leaves no image behind.
    EXPECT_EQ(p->openImage("/nonexistent/photo.jpg", nullptr, 400, nullptr, nullptr), -1);
    PlatformImage im;
    p->describeImage(&im, false, false);
    EXPECT_EQ(im.width, 0);
}

// The mean of the colour samples of an 8-bit buffer of 3 or 4 bytes a pixel.
double meanSample(const std::uint8_t* pixels, int width, int height, int stride, int bytesPerPixel) {
    double sum = 0;
    // Rows are found by the stride, so padding at their end is skipped, and a fourth byte of a
    // pixel is left out of the sum. Width and height must be above zero, or the result is 0
    // divided by 0.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) sum += pixels[y * stride + x * bytesPerPixel + c];
    return sum / (3.0 * width * height);
}

TEST(VMRPlatformWin, FaceLibraryGetsASmallCopyOfThePreviewOnlyWhenItIsLoaded) {
    for (bool withFaceLibrary : {true, false}) {
        SCOPED_TRACE(withFaceLibrary ? "face library loaded" : "no face library");
        vmtest::TempFolder folder;
        // Present in both rounds: without the face library the folder would otherwise be empty and
        // no platform would be created.
        vmtest::putBuiltLibraries(folder, {vmplat::BoundLibrary::Noise});
        if (withFaceLibrary) vmtest::putBuiltLibraries(folder, {vmplat::BoundLibrary::Face});
        PlatformPtr p = make(folder.path());
        ASSERT_NE(p, nullptr);
        struct Open {
            std::string photo;
            int previewSize;
            int height;  // of the 320-pixel-wide copy
        };
        // The cat at its own size (451 x 300), then the launch photo at a 400-pixel preview.
        const Open opens[] = {{vmtest::fixturePhoto("chelsea.jpg"), 1200, 212},
                              {vmtest::rocketPhoto(), 400, 212}};
        // Both photos go through the same platform, so the second open also has to replace the
        // copy the first one left.
        for (const Open& o : opens) {
            ASSERT_EQ(p->openImage(o.photo.c_str(), nullptr, o.previewSize, nullptr, nullptr), 0);
            const vmplat::PixelBuffer& small = object(p).faceLibraryImage();
            ASSERT_EQ(small.hasPixels(), withFaceLibrary);
            if (!withFaceLibrary) continue;
            EXPECT_EQ(small.width, 320);
            // For the cat 300 * 320 / 451 is 212.9, cut to 212. For the launch photo 212 fits a
            // copy made from the preview: a 400 x 266 preview gives 212.8, whereas the full 640 x
            // 427 would give 213.
            EXPECT_EQ(small.height, o.height);
            EXPECT_EQ(small.stride, 960);
            EXPECT_EQ(small.bitsPerSample, 8);
            PlatformImage preview;
            ASSERT_EQ(p->describeImage(&preview, true, false), 0);
            // Scaling may shift the mean a little, hence the tolerance of 2. Swapped buffers,
            // unfilled rows or a wrong stride would move it further on most photos. The copy has
            // three bytes a pixel, the preview four.
            EXPECT_NEAR(meanSample(small.pixels, 320, small.height, 960, 3),
                        meanSample(preview.planes[0], preview.width, preview.height, preview.stride, 4), 2.0);
        }
        // An open that fails leaves none behind.
        EXPECT_EQ(p->openImage("/nonexistent/photo.jpg", nullptr, 400, nullptr, nullptr), -1);
        EXPECT_FALSE(object(p).faceLibraryImage().hasPixels());
    }
}

// Low resolution is reached in two ways: fixed when the platform is created, or switched on by
// suspend and off by resume. In both, a request for the full image is answered with the preview.
TEST(VMRPlatformWin, LowResolutionDescribesThePreviewAndSuspendResumeSwitchModes) {
    PlatformPtr low = make(pluginFolder(), /*lowResolution=*/true, /*skipFull=*/true);
    ASSERT_NE(low, nullptr);
    ASSERT_EQ(low->openImage(vmtest::rocketPhoto(), nullptr, 300, nullptr, nullptr), 0);
    PlatformImage full, preview;
    low->describeImage(&full, false, true);
    low->describeImage(&preview, false, false);
    EXPECT_EQ(full.width, preview.width);
    // The same address, not just the same size: the preview's buffer itself is handed out.
    EXPECT_EQ(full.planes[0], preview.planes[0]);

    PlatformPtr p = make(pluginFolder());
    ASSERT_EQ(p->resume(nullptr, nullptr), 0) << "resume without suspend does nothing";
    ASSERT_EQ(p->openImage(vmtest::rocketPhoto(), nullptr, 300, nullptr, nullptr), 0);
    EXPECT_EQ(p->suspend(), 0);
    EXPECT_TRUE(object(p).lowResolutionMode());
    // Suspending twice is allowed and is not counted, since the single resume below ends it.
    EXPECT_EQ(p->suspend(), 0);
    p->describeImage(&full, false, true);
    EXPECT_LE(std::max(full.width, full.height), 300) << "suspended: the preview stands in";
    EXPECT_EQ(p->resume(nullptr, nullptr), 0);
    EXPECT_FALSE(object(p).lowResolutionMode());
    p->describeImage(&full, false, true);
    // The full size is back after resume without another openImage by the caller.
    EXPECT_GT(std::max(full.width, full.height), 300);
}

// Runs on the apply workers while the test's own thread may read the count, so the context must
// point to an atomic that outlives those workers.
bool countingProgress(int32_t, int32_t, void* context) {
    ++*static_cast<std::atomic<int>*>(context);
    return false;
}

// A caller may free its parameters as soon as applyParamsAsync returns, so the call has to copy
// what it needs. A worker still reading the caller's blocks would touch freed memory here.
TEST(VMRPlatformWin, QueuedAppliesOwnTheirParameters) {
    PlatformPtr p = make(pluginFolder());
    ASSERT_EQ(p->openImage(vmtest::rocketPhoto(), nullptr, 300, nullptr, nullptr), 0);
    // Declared after the platform and therefore destroyed before it. The suspend below waits for
    // the workers, so none can still count into it when the test ends.
    std::atomic<int> calls{0};
    for (int i = 0; i < 3; ++i) {
        // The view and its blocks die right after each call.
        auto params = std::make_unique<QVMRParams>();
        params->block(0).strength = 10 * i;
        ParamsView view;
        params->toView(view);
        EXPECT_EQ(p->applyParamsAsync(&view, &countingProgress, &calls), 0);
    }
    // Suspending waits for the workers: the newest request has then been taken and run.
    EXPECT_EQ(p->suspend(), 0);
    // Three requests need not give three runs: a newer one may replace one that no worker has
    // taken yet. At least one has run by now.
    EXPECT_GE(calls.load(), 1);
    EXPECT_EQ(p->applyParamsAsync(nullptr, nullptr, nullptr), 0) << "only stops";
    QVMRParams params;
    ParamsView view;
    params.toView(view);
    vmplat::ApplyResult result;
    result.valid = 1;
    EXPECT_EQ(p->applyParams(&view, &result, false), 0);
    EXPECT_EQ(result.valid, 1) << "a suspended platform still corrects its preview";
    // Null parameters are accepted here as well and give 0.
    EXPECT_EQ(p->applyParams(nullptr, &result, false), 0);
}

// Images made for a caller go back through releaseImage, which has to accept one it has already
// freed and one it never gave out, returning 0 for both.
TEST(VMRPlatformWin, ImagesHandedToCallersAreFreedOnce) {
    PlatformPtr p = make(pluginFolder());
    PlatformImage thumb;
    int32_t orientation = 0;
    // Works on a platform that has no image open; the thumbnail is read straight from the given
    // path.
    ASSERT_EQ(p->loadThumbnail(vmtest::rocketPhoto(), 160, &thumb, &orientation, nullptr), 0);
    EXPECT_GT(thumb.width, 0);
    ASSERT_NE(thumb.planes[0], nullptr);
    EXPECT_EQ(p->releaseImage(&thumb), 0);
    EXPECT_EQ(p->releaseImage(&thumb), 0) << "a second release frees nothing";
    PlatformImage stranger;
    EXPECT_EQ(p->releaseImage(&stranger), 0);
    EXPECT_EQ(p->loadThumbnail("/nonexistent.jpg", 160, &thumb, &orientation, nullptr), -1);

    QVMRParams params;
    params.mask(1).type = 2;  // radial
    ParamsView view;
    params.toView(view);
    PlatformImage a, b;
    struct Case {
        int layerA, layerB;
        int32_t result;
    };
    // Refused are the same layer twice, a negative index and index 4; layers 0 and 1 pass. After a
    // refusal neither a partial result nor a pointer may be left in the first image.
    for (const Case& c : {Case{1, 1, -1}, Case{-1, 1, -1}, Case{0, 4, -1}, Case{0, 1, 0}}) {
        SCOPED_TRACE(testing::Message() << c.layerA << "," << c.layerB);
        // Cleared on each round, so the check on the planes speaks of this call and not of the one
        // before.
        a = PlatformImage{};
        b = PlatformImage{};
        EXPECT_EQ(p->renderLayerMasks(&a, &b, &view, c.layerA, c.layerB, 1.5f, 64, 2), c.result);
        EXPECT_EQ(a.planes[0] != nullptr, c.result == 0);
    }
    // `a` and `b` of the last case stay with the platform; release frees them.
}

// The histogram needs an open image and fails with -1 before one; the finishing curves are worked
// out from the parameter block passed in.
TEST(VMRPlatformWin, HistogramAndFinishingCurves) {
    PlatformPtr p = make(pluginFolder());
    uint8_t hist[1024];
    EXPECT_EQ(p->histogram(hist, nullptr, false, 0), -1) << "no image";
    ASSERT_EQ(p->openImage(vmtest::rocketPhoto(), nullptr, 300, nullptr, nullptr), 0);
    EXPECT_EQ(p->histogram(hist, nullptr, true, 0), 0);
    int peak = 0;
    for (int i = 0; i < 1024; ++i) peak = std::max<int>(peak, hist[i]);
    // The counts are scaled to bytes, so the highest bar of a real photo should come near 255; a
    // peak far below would mean the scaling was lost.
    EXPECT_GE(peak, 200);
    QVMRParams params;
    uint8_t curves[1024];
    EXPECT_EQ(p->finishingCurves(curves, &params.block(0), 0, 0, 70, 0), 0);
    // The buffer is four tables of 256 bytes. With these settings the first, at 0, and the last,
    // at 768, must agree.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(curves[i], curves[768 + i]);
}

// Samples of a 16-bit host run from 0 to 32768, not to 65535. The image is red at the top of that
// range, no green, and a blue ramp that reaches 599 * 32768 / 600 = 32713 in the last column.
TEST(VMRPlatformWin, HostModeShowsThroughTheHostAndClonesFollowTheirSource) {
    vmtest::HostEmulator host(600, 300, 16);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 600; ++x) {
            host.setSample(x, y, 0, 32768);  // red at full scale
            host.setSample(x, y, 1, 0);
            host.setSample(x, y, 2, x * 32768 / 600);
        }
    PlatformPtr p = make(pluginFolder());
    ASSERT_EQ(p->openHostImage(host.record(), nullptr, 200, true, "00000000000000000000000000000000"), 0);
    EXPECT_TRUE(object(p).hostMode());
    PlatformImage full;
    p->describeImage(&full, true, true);
    ASSERT_EQ(full.width, 600);
    // Buffers shown through the host have three bytes a pixel, unlike the four of an opened file.
    // Blue still comes first, so index 2 below is red.
    EXPECT_EQ(full.channels, 3);
    // The emulated host draws inverted: red 255 shows as 0, green 0 as 255.
    EXPECT_EQ(full.planes[0][2], 0);
    EXPECT_EQ(full.planes[0][1], 255);
    PlatformImage preview;
    p->describeImage(&preview, true, false);
    EXPECT_EQ(preview.width, 200);
    EXPECT_EQ(preview.height, 100);
    EXPECT_EQ(p->prepareHostDisplay(false), 0);
    // The call reports success although it changes nothing, so the result alone does not tell a
    // caller that the platform is suspended.
    EXPECT_EQ(p->suspend(), 0);
    EXPECT_FALSE(object(p).lowResolutionMode()) << "no suspend in host mode";

    // The clones are held as plain pointers because they end at different times: the first before
    // its source, the second after it.
    IVMRPlatform* first = vmplat::clonePlatform(p.get(), false, false);
    IVMRPlatform* second = vmplat::clonePlatform(p.get(), true, false);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(object(p).cloneCount(), 2u);
    // A clone may be asked for low resolution although its source runs at full size.
    EXPECT_TRUE(dynamic_cast<VMRPlatformWin*>(second)->lowResolutionMode());
    PlatformImage cloned;
    first->describeImage(&cloned, true, true);
    EXPECT_EQ(cloned.width, 600);
    EXPECT_NE(cloned.planes[0], full.planes[0]) << "a copy of its own";
    first->release();
    // A clone that is released signs off from its source, so the source does not later clean an
    // object that is gone.
    EXPECT_EQ(object(p).cloneCount(), 1u);
    // Releasing the source cleans the remaining clone; its own release then only ends it.
    p.reset();
    // The object must still exist after its source has gone: its image is given up, but the memory
    // of the clone itself is freed by its own release.
    EXPECT_TRUE(dynamic_cast<VMRPlatformWin*>(second)->cleanedUp());
    second->release();
    // The emulator is declared before the platforms and outlives them, so they can still return
    // their blocks to it.
    EXPECT_EQ(host.liveBlocks(), 0u) << "every host block went back to the host";
}

// An open without an editor makes no display buffer and never calls the host's display
// procedure, yet describes the image's size; its full-size block goes back to the host once
// the face pass has read it. With the editor each size goes through the display procedure
// once, and both display buffers of a size hold what the host drew.
TEST(VMRPlatformWin, HostOpenKeepsWhatTheEditorOrTheApplyNeeds) {
    struct Case {
        bool editor;
        int depth;
    };
    const Case cases[] = {{false, 8}, {false, 16}, {true, 8}, {true, 16}};
    const int w = 600, h = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.editor ? "editor" : "no editor") << ", depth " << c.depth);
        vmtest::HostEmulator host(w, h, c.depth);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int s = 0; s < 3; ++s) {
                    // Each channel is shifted by 60, so swapped channels are noticed, and x and y
                    // count differently, so swapped axes are too. At 16 bits the highest value is
                    // 255 * 128 = 32640, within the host's range of 32768.
                    const int v = (x + 2 * y + 60 * s) % 256;
                    host.setSample(x, y, s, c.depth == 16 ? v * 128 : v);
                }
        PlatformPtr p = make(pluginFolder());
        ASSERT_EQ(p->openHostImage(host.record(), nullptr, 200, c.editor, nullptr), 0);
        std::string fingerprint;
        // Has to come before the block list is read: until the face pass is done, the full-size
        // block may still be in use and its release would be missed.
        ASSERT_EQ(p->imageFingerprint(&fingerprint), 0) << "waits for the face pass";
        // A row of 600 pixels takes 1800 bytes, so the block is 540,000 bytes. The preview's is
        // 60,000, so the size alone identifies the full image among the live blocks.
        const int32_t fullBytes = static_cast<int32_t>(vmplat::paddedRowBytes(w, 24)) * h;
        const std::vector<int32_t> live = host.liveBlockSizes();
        const bool fullKept = std::find(live.begin(), live.end(), fullBytes) != live.end();
        // The sum of the tiles of both sizes. Drawing the original and the corrected buffer
        // separately would double the count.
        const size_t tiles = vmplat::displayTiles(w, h).size() + vmplat::displayTiles(200, 100).size();
        EXPECT_EQ(host.tiles.size(), c.editor ? tiles : 0u);
        EXPECT_EQ(fullKept, c.editor);
        for (bool full : {true, false})
            for (bool uncorrected : {true, false}) {
                SCOPED_TRACE(testing::Message() << (full ? "full" : "preview")
                                                << (uncorrected ? " original" : " corrected"));
                PlatformImage im;
                ASSERT_EQ(p->describeImage(&im, uncorrected, full), 0);
                EXPECT_EQ(im.width, full ? w : 200);
                EXPECT_EQ(im.height, full ? h : 100);
                // Without an editor the size is still reported while the plane is null, so a
                // caller must check the pointer and not just the width.
                EXPECT_EQ(im.planes[0] != nullptr, c.editor);
            }
        if (c.editor) {
            PlatformImage original, corrected;
            p->describeImage(&original, true, true);
            p->describeImage(&corrected, false, true);
            // Two buffers with equal content: no correction has been applied yet, and a later one
            // must be able to change its buffer without touching the original.
            EXPECT_NE(original.planes[0], corrected.planes[0]);
            EXPECT_EQ(0, std::memcmp(original.planes[0], corrected.planes[0],
                                     static_cast<size_t>(original.stride) * original.height));
            // The emulated host inverts what it is given, blue first.
            for (int y = 0; y < h; y += 41)
                for (int x = 0; x < w; x += 37)
                    for (int k = 0; k < 3; ++k) {
                        // The buffer is blue first and the samples were set red first, hence 2 -
                        // k. At the top left, k = 0 reads sample 2, so v is 120.
                        const int v = (x + 2 * y + 60 * (2 - k)) % 256;
                        // Follows the conversion from 16 to 8 bits, which rounds down: 120 becomes
                        // 15360, then 30720 / 257 = 119, and the inverted display shows 136. At 8
                        // bits it stays 120 and shows 135.
                        const int eight = c.depth == 16 ? std::min(255, v * 128 * 2 / 257) : v;
                        ASSERT_EQ(original.planes[0][static_cast<size_t>(y) * original.stride + x * 3 + k], 255 - eight)
                            << x << "," << y;
                    }
        }
        // Releases the platform while the host still exists; counted earlier, its display buffers
        // would still be live.
        p.reset();
        EXPECT_EQ(host.liveBlocks(), 0u);
    }
}

// A host that refuses must make the open fail with -1 and leave a platform that can still be asked
// and released, with an empty image.
TEST(VMRPlatformWin, HostRefusalFailsTheOpen) {
    vmtest::HostEmulator host(64, 64, 8);
    host.refuse = true;
    PlatformPtr p = make(pluginFolder());
    EXPECT_EQ(p->openHostImage(host.record(), nullptr, 200, true, nullptr), -1);
    PlatformImage im;
    p->describeImage(&im, false, false);
    EXPECT_EQ(im.width, 0);
}

// The clone is requested at full resolution but takes over the mode of its source, along with the
// path and the preview.
TEST(ClonePlatform, LowResolutionSourceGivesLowResolutionClone) {
    PlatformPtr src = make(pluginFolder(), /*lowResolution=*/true);
    ASSERT_EQ(src->openImage(vmtest::rocketPhoto(), nullptr, 300, nullptr, nullptr), 0);
    PlatformPtr clone(vmplat::clonePlatform(src.get(), false, false));
    ASSERT_NE(clone, nullptr);
    EXPECT_TRUE(object(clone).lowResolutionMode());
    EXPECT_EQ(object(clone).imagePath(), vmtest::rocketPhoto());
    EXPECT_EQ(object(src).cloneCount(), 0u) << "only host-mode clones register";
    PlatformImage a, b;
    src->describeImage(&a, true, false);
    clone->describeImage(&b, true, false);
    EXPECT_EQ(a.width, b.width);
    // Compares whole rows by the stride of the first image, so both previews need the same row
    // layout as well as the same pixels.
    EXPECT_EQ(0, std::memcmp(a.planes[0], b.planes[0], static_cast<size_t>(a.stride) * a.height));
}

}  // namespace
