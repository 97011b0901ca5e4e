// The correction sequence of the platform object: synchronous and background applies,
// the skip of an unchanged set, layers blended through their masks with their progress,
// the host write-back, and the image fingerprint.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fixture_photos.h"
#include "host_emulator.h"
#include "model/QVMRParams.h"
#include "retouchkit/face_records.h"
#include "temp_folder.h"
#include "vmplat/core/FaceContext.h"
#include "vmplat/core/VMRPlatformWin.h"
#include "vmsys/codecs.h"
#include "vm_scratch.h"

namespace {

using vmplat::IVMRPlatform;
using vmplat::PlatformImage;


// Deleter behind PlatformPtr: a platform is given back through its own release(), not with delete,
// so a PlatformPtr must hold nothing but an object that expects that call.
struct Released {
    void operator()(IVMRPlatform* p) const {
        if (p) p->release();
    }
};
using PlatformPtr = std::unique_ptr<IVMRPlatform, Released>;

// A platform without the engine (only the noise library is there): the passes that
// need no outside library are then the only ones that change pixels, exactly.
struct EnginelessPlatform {
    // Members are destroyed in reverse order, so p is released first and folder goes after it.
    // Keep folder declared above p: the noise library that the platform was pointed at lies in it.
    vmtest::TempFolder folder;
    PlatformPtr p;
    EnginelessPlatform() {
        // The library is stored under the name that libraryFileName gives for it, since the
        // platform gets only the folder's path below and has to find the file there by name.
        folder.put(VM_NOISE_LIBRARY, vmplat::libraryFileName(vmplat::BoundLibrary::Noise));
        p.reset(vmplat::createPlatform("Velmora Test", folder.path().c_str(), vmScratchDir().c_str(),
                                       vmNoLooksDir().c_str(), false, false));
    }
};

// Parameters whose only effect is a colour offset on layer 0 (the engine corrections
// are switched off so that the set means the same with or without an engine).
std::unique_ptr<QVMRParams> offsetParams(int red, int green, int blue) {
    // Works on block 0 only and sets just the switches and offsets named here; every other field
    // keeps the value QVMRParams gives it. bGroupQuickCorrect is the one group left on, and the
    // offsets may be negative. With (0, 0, 0) the set is a neutral base on which a test turns on a
    // single correction.
    auto params = std::make_unique<QVMRParams>();
    VMRParams& b = params->block(0);
    b.bGroupTone = 0;
    b.bGroupColor = 0;
    b.bGroupDetails = 0;
    // Face features would also defeat the skip of an unchanged set.
    b.bGroupFace = 0;
    b.bGroupEyes = 0;
    b.bGroupSkin = 0;
    b.bGroupMakeup = 0;
    b.bGroupQuickCorrect = 1;
    b.iDeltaR = red;
    b.iDeltaG = green;
    b.iDeltaB = blue;
    return params;
}

// Parameters for a host apply: every group off (offsetParams without its offsets), no red-eye
// or noise pass; `set` switches on what the case needs.
std::unique_ptr<QVMRParams> hostParams(const std::function<void(VMRParams&)>& set) {
    // `set` runs last, after everything has been switched off, so whatever it turns on stays on. A
    // case has to switch on both a group and the correction inside it, such as bGroupSkin together
    // with fbSmoothOn.
    auto params = offsetParams(0, 0, 0);
    VMRParams& b = params->block(0);
    b.bGroupQuickCorrect = 0;
    b.redeye = 0;
    b.noiseRemovalOn = 0;
    set(b);
    return params;
}

// Copies whole rows, stride * height bytes, so any padding at the row ends takes part in
// comparisons as well. A PlatformImage only points at its samples; the copy is what keeps an
// earlier state for comparison after a later apply.
std::vector<std::uint8_t> pixelsOf(const PlatformImage& im) {
    return std::vector<std::uint8_t>(im.planes[0],
                                     im.planes[0] + static_cast<std::size_t>(im.stride) * im.height);
}

// Every colour sample of `after` is clamp(before + offset of its channel).
::testing::AssertionResult offsetBy(const PlatformImage& im, const std::vector<std::uint8_t>& before,
                                    const std::vector<std::uint8_t>& after, const int bgrOffset[3]) {
    // `im` supplies only the geometry, so both copies must come from images with its stride and
    // channel count. The offsets are indexed in sample order, blue first, and a fourth channel is
    // not looked at. The clamp is part of the expectation: 230 with an offset of 40 must give 255,
    // and 50 with -60 must give 0. The first wrong sample ends the check and is named in the
    // message.
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x)
            for (int c = 0; c < 3; ++c) {
                const std::size_t i = static_cast<std::size_t>(y) * im.stride + x * im.channels + c;
                const int want = std::clamp(before[i] + bgrOffset[c], 0, 255);
                if (after[i] != want)
                    return ::testing::AssertionFailure() << "pixel " << x << "," << y << " sample " << c
                                                         << ": " << int(after[i]) << " instead of " << want;
            }
    return ::testing::AssertionSuccess();
}

// Collects the progress calls of one apply. The calls of a background apply can arrive while the
// test thread is reading, so each access to `calls` from the methods holds the mutex. The platform
// gets the log's bare address as context, so a log has to live as long as calls may still come in.
struct ProgressLog {
    std::mutex m;
    std::vector<std::pair<int, int>> calls;
    // Static, so that it can be passed as a plain function pointer; the log comes back through
    // `context`, which must be the address of a ProgressLog.
    static bool record(std::int32_t current, std::int32_t total, void* context) {
        auto* log = static_cast<ProgressLog*>(context);
        std::lock_guard<std::mutex> hold(log->m);
        log->calls.emplace_back(current, total);
        return false;
    }
    // The test is >= and not ==, because an apply that is skipped ends one past its total: 11 of
    // 10 counts as an end just as 10 of 10 does. A call with a total of 0 is not taken for an end.
    bool sawEnd() {
        std::lock_guard<std::mutex> hold(m);
        for (const auto& c : calls)
            if (c.first >= c.second && c.second > 0) return true;
        return false;
    }
    // Returns a copy made under the lock, so a test can search and iterate over it without holding
    // up or racing with further calls.
    std::vector<std::pair<int, int>> snapshot() {
        std::lock_guard<std::mutex> hold(m);
        return calls;
    }
};

// Until the background apply reported its end (generous; this measures nothing).
bool waitForEnd(ProgressLog& log) {
    // Polls every 2 ms against a steady clock, which changes of the system time don't move. After
    // 60 seconds it gives up with false, so a lost end report fails the test instead of hanging
    // it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!log.sawEnd()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Each case opens the photo anew, copies the uncorrected display, applies the set at one
// resolution and compares the corrected display of that same resolution with the copy, sample by
// sample. A fresh platform per case keeps one case's offsets out of the next.
TEST(ApplySequence, SynchronousApplyCorrectsTheDisplayOfItsResolution) {
    struct Case {
        const char* name;
        int red, green, blue;
        bool fullResolution;
    };
    // The last case drives both ends of the clamp: +255 lifts every red sample to 255, -255 takes
    // every green one to 0, and +7 on blue reaches the limit only for samples above 248.
    const Case cases[] = {
        {"preview, brighter red", 40, 0, 0, false},
        {"preview, darker blue and greener", 0, 25, -60, false},
        {"full resolution, clamped both ways", 255, -255, 7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EnginelessPlatform e;
        ASSERT_NE(e.p, nullptr);
        ASSERT_EQ(e.p->openImage(vmtest::rocketPhoto(), nullptr, 300, nullptr, nullptr), 0);
        PlatformImage original, corrected;
        // The second argument chooses the uncorrected display (true) or the corrected one (false),
        // the third the full-resolution image or the preview. The third has to agree with the flag
        // given to applyParams, or the check would look at an image which that apply did not
        // correct.
        e.p->describeImage(&original, true, c.fullResolution);
        const std::vector<std::uint8_t> before = pixelsOf(original);
        auto params = offsetParams(c.red, c.green, c.blue);
        ParamsView view;
        params->toView(view);
        vmplat::ApplyResult result;
        EXPECT_EQ(e.p->applyParams(&view, &result, c.fullResolution), 0);
        EXPECT_EQ(result.valid, 1);
        EXPECT_EQ(result.abnormalTint, 0) << "no engine profile";
        e.p->describeImage(&corrected, false, c.fullResolution);
        // Turned round to blue, green, red, the order in which offsetBy indexes the samples. The
        // second case becomes {-60, 25, 0}.
        const int offsets[3] = {c.blue, c.green, c.red};
        EXPECT_TRUE(offsetBy(corrected, before, pixelsOf(corrected), offsets));
        EXPECT_EQ(pixelsOf(original), before) << "the uncorrected display stays as decoded";
    }
}

// The skip is tracked separately for the preview and the full resolution. The test therefore
// applies one set four times: on the preview, on the preview again (skipped), in the background at
// full resolution (worked out), and in the background again (skipped).
TEST(ApplySequence, AnEqualSecondApplyIsSkippedWithTheCachedResult) {
    EnginelessPlatform e;
    ASSERT_EQ(e.p->openImage(vmtest::rocketPhoto(), nullptr, 300, nullptr, nullptr), 0);
    auto params = offsetParams(30, 0, 0);
    ParamsView view;
    params->toView(view);
    vmplat::ApplyResult first, second;
    ASSERT_EQ(e.p->applyParams(&view, &first, false), 0);
    ASSERT_EQ(first.valid, 1);
    PlatformImage corrected;
    // Described once and read again after each later apply: the description points at the
    // platform's own samples, so pixelsOf(corrected) picks up whatever a later apply did to the
    // preview.
    e.p->describeImage(&corrected, false, false);
    const std::vector<std::uint8_t> once = pixelsOf(corrected);
    ASSERT_EQ(e.p->applyParams(&view, &second, false), 0);
    EXPECT_EQ(second.valid, 1) << "the cached result";
    EXPECT_EQ(pixelsOf(corrected), once) << "the offset is not added twice";

    // In the background the skip reports one step past the total.
    ProgressLog skipped;
    // Despite the log's name this apply is not skipped. Only the preview has been corrected so
    // far, so the full-resolution image is worked out now and the log ends at 10 of 10. The
    // preview must stay as it was meanwhile.
    ASSERT_EQ(e.p->applyParamsAsync(&view, &ProgressLog::record, &skipped), 0);
    ASSERT_TRUE(waitForEnd(skipped));
    EXPECT_EQ(pixelsOf(corrected), once);
    // The background apply works at full resolution: a first full apply is not skipped.
    const auto calls = skipped.snapshot();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), std::make_pair(10, 10));
    ProgressLog again;
    ASSERT_EQ(e.p->applyParamsAsync(&view, &ProgressLog::record, &again), 0);
    ASSERT_TRUE(waitForEnd(again));
    EXPECT_EQ(again.snapshot().back(), std::make_pair(11, 10)) << "unchanged: skipped";
}

// Three sets are sent without waiting in between, adding 10, 20 and 30 to red. Each apply has to
// start from the uncorrected image: the end result must be +30, whereas offsets piling up could
// reach +60.
TEST(ApplySequence, RapidBackgroundAppliesEndWithTheLastSet) {
    EnginelessPlatform e;
    ASSERT_EQ(e.p->openImage(vmtest::rocketPhoto(), nullptr, 300, nullptr, nullptr), 0);
    PlatformImage original, corrected;
    e.p->describeImage(&original, true, true);
    const std::vector<std::uint8_t> before = pixelsOf(original);
    ProgressLog logs[3];
    for (int i = 0; i < 3; ++i) {
        // Each view and its blocks die right after the call.
        auto params = offsetParams(10 * (i + 1), 0, 0);
        ParamsView view;
        params->toView(view);
        // The call may return before the work is done, while `params` and `view` end with this
        // turn of the loop. The test can pass only if the platform took its own copy of the set
        // during the call.
        ASSERT_EQ(e.p->applyParamsAsync(&view, &ProgressLog::record, &logs[i]), 0);
    }
    // Only the last log is waited for. Whether the first two sets ran to their end or were
    // overtaken is left open; the test asks just that the last one decides the image.
    ASSERT_TRUE(waitForEnd(logs[2]));
    e.p->describeImage(&corrected, false, true);
    const int offsets[3] = {0, 0, 30};
    EXPECT_TRUE(offsetBy(corrected, before, pixelsOf(corrected), offsets));
}

TEST(ApplySequence, LaterLayersBlendThroughTheirMasksAndShareTheProgress) {
    EnginelessPlatform e;
    ASSERT_EQ(e.p->openImage(vmtest::rocketPhoto(), nullptr, 200, nullptr, nullptr), 0);
    PlatformImage original, corrected;
    e.p->describeImage(&original, true, true);
    const std::vector<std::uint8_t> before = pixelsOf(original);
    // Layer 0 adds red; layer 2 (layer 1 inactive) adds blue everywhere on top of it.
    auto params = offsetParams(20, 0, 0);
    params->setExtraLayersUsed(true);
    VMRParams& top = params->block(2);
    // Copies the whole block first, so that layer 2 gets the same groups switched off as layer 0,
    // then replaces the offsets. Without the copy the layer would run with whatever a fresh block
    // has switched on.
    top = params->block(0);
    top.iDeltaR = 0;
    top.iDeltaB = 50;
    params->mask(1).type = MaskNone;
    // The defaults fill in the mask's other fields before the type is set; the other way round
    // they would overwrite MaskAll.
    params->mask(2) = LayerMask::defaults();
    params->mask(2).type = MaskAll;
    params->mask(3).type = MaskNone;
    ParamsView view;
    params->toView(view);
    // Makes sure the mask came through toView. If it had been lost there, the checks below would
    // fail for a reason that has nothing to do with blending.
    ASSERT_EQ(view.masks[2].type, MaskAll);
    ProgressLog log;
    ASSERT_EQ(e.p->applyParamsAsync(&view, &ProgressLog::record, &log), 0);
    ASSERT_TRUE(waitForEnd(log));
    const auto calls = log.snapshot();
    ASSERT_FALSE(calls.empty());
    // Layers 0 and 2 are the active ones, so the total is 2 * 10 = 20 from the first call on. The
    // inactive layers 1 and 3 add nothing to it.
    for (const auto& c : calls) EXPECT_EQ(c.second, 20) << "ten steps per active layer";
    // Layer 2 starts counting at half the total.
    const auto layer2 = std::find(calls.begin(), calls.end(), std::make_pair(10, 20));
    EXPECT_NE(layer2, calls.end());
    EXPECT_EQ(calls.back(), std::make_pair(20, 20));
    e.p->describeImage(&corrected, false, true);
    // The layer starts from the image after layer 0, so both offsets show; the blend's
    // integer weights may lose one step.
    const std::vector<std::uint8_t> after = pixelsOf(corrected);
    int worst = 0;
    for (int y = 0; y < corrected.height; ++y)
        for (int x = 0; x < corrected.width; ++x) {
            // Sample i is blue and i + 2 is red. A blue of 220 is expected at min(270, 255) = 255
            // and a red of 100 at 120. Only the upper limit needs a clamp, since both offsets are
            // positive.
            const std::size_t i = static_cast<std::size_t>(y) * corrected.stride + x * corrected.channels;
            worst = std::max(worst, std::abs(after[i] - std::min(before[i] + 50, 255)));
            worst = std::max(worst, std::abs(after[i + 2] - std::min(before[i + 2] + 20, 255)));
        }
    EXPECT_LE(worst, 1);
}

// Variance of the green samples of an image description.
double greenVariance(const PlatformImage& im) {
    // Mean of the squares minus the square of the mean. Green is the middle sample whether a pixel
    // is stored blue first or red first, so the + 1 needs no look at the order.
    double sum = 0, squares = 0;
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x) {
            const double v = im.planes[0][static_cast<std::size_t>(y) * im.stride + x * im.channels + 1];
            sum += v;
            squares += v * v;
        }
    const double n = static_cast<double>(im.width) * im.height;
    return squares / n - (sum / n) * (sum / n);
}

// Runs the same noisy picture with noise removal on and off. The spread of the green samples tells
// whether smoothing took place: it must at least halve in the first case and stay exactly the same
// in the second.
TEST(ApplySequence, NoiseRemovalSmoothsANoisyImageWhenTheLayerAsks) {
    // Mid grey with strong pixel noise, stored losslessly.
    vmtest::TempFolder images;
    const std::string path = images.path() + "/noisy.png";
    const int w = 320, h = 300;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 3);
    // The fixed seed gives the same picture on every run. Values lie between 98 and 158 and so fit
    // a byte without wrapping. An even spread over 61 values has a variance of (61 * 61 - 1) / 12
    // = 310, so the smoothed image has to come out below about 155.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> spread(-30, 30);
    for (auto& v : pixels) v = static_cast<std::uint8_t>(128 + spread(random));
    vmsys::codecs::FrameView frame;
    frame.width = w;
    frame.height = h;
    frame.stride = static_cast<std::size_t>(w) * 3;
    frame.pixels = pixels.data();
    ASSERT_EQ(vmsys::codecs::encodeFile(path, vmsys::codecs::ContainerFormat::Png, frame, {}),
              vmsys::codecs::Status::Ok);

    struct Case {
        const char* name;
        bool noiseRemoval;
        bool smoother;
    };
    const Case cases[] = {{"noise removal on", true, true}, {"noise removal off", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EnginelessPlatform e;
        ASSERT_EQ(e.p->openImage(path.c_str(), nullptr, 400, nullptr, nullptr), 0);
        auto params = offsetParams(0, 0, 0);
        VMRParams& b = params->block(0);
        // The details group is on in both cases, so noiseRemovalOn is the only difference between
        // them.
        b.bGroupDetails = 1;
        b.noiseRemovalOn = c.noiseRemoval ? 1 : 0;
        ParamsView view;
        params->toView(view);
        vmplat::ApplyResult result;
        ASSERT_EQ(e.p->applyParams(&view, &result, true), 0);
        // Expected in both cases: the flag tells that the image is noisy, not that noise was
        // removed.
        EXPECT_EQ(result.noiseFlag, 1) << "the open image's noise was found";
        PlatformImage original, corrected;
        e.p->describeImage(&original, true, true);
        e.p->describeImage(&corrected, false, true);
        // Both variances go through the same sums in the same order, so unchanged pixels give the
        // very same double and the exact comparison in the "off" case is sound.
        const double before = greenVariance(original), after = greenVariance(corrected);
        if (c.smoother)
            EXPECT_LT(after, before * 0.5);
        else
            EXPECT_EQ(after, before);
    }
}

// A skin-coloured face with the whites of two eyes whose pupils are red, stored
// losslessly; pupil centres and radius in its own pixels.
struct RedEyedFace {
    // The positions and the radius are in the picture's own pixels. A test that looks at a smaller
    // display has to scale them first.
    static constexpr int kW = 600, kH = 360, kPupilRadius = 12;
    static constexpr int kEyeX[2] = {120, 240};
    static constexpr int kEyeY = 90;
    std::string path;

    explicit RedEyedFace(const std::string& folder) : path(folder + "/red-eyes.png") {
        std::vector<std::uint8_t> bgr(static_cast<std::size_t>(kW) * kH * 3);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                // Colours are written here red first. The white ellipse, 36 by 21 in half-axes, is
                // painted over the skin and the pupil over the white, so the order of the two
                // tests matters. A pupil's red exceeds its other samples by 200 - 50 = 150, the
                // skin's by only 210 - 160 = 50.
                std::uint8_t c[3] = {210, 160, 130};  // skin
                for (int eye : kEyeX) {
                    const double ex = (x - eye) / 36.0, ey = (y - kEyeY) / 21.0;
                    if (ex * ex + ey * ey <= 1.0) c[0] = 235, c[1] = 235, c[2] = 230;  // white
                    if (std::hypot(x - eye, y - kEyeY) <= kPupilRadius) c[0] = 200, c[1] = 40, c[2] = 50;
                }
                // The encoder takes blue-first samples.
                std::reverse_copy(c, c + 3, &bgr[(static_cast<std::size_t>(y) * kW + x) * 3]);
            }
        vmsys::codecs::FrameView frame;
        frame.width = kW;
        frame.height = kH;
        frame.stride = static_cast<std::size_t>(kW) * 3;
        frame.pixels = bgr.data();
        ok = vmsys::codecs::encodeFile(path, vmsys::codecs::ContainerFormat::Png, frame, {}) ==
             vmsys::codecs::Status::Ok;
    }
    // This initializer takes effect before the constructor's body, so it does not overwrite the
    // result of encodeFile. gtest's fatal assertions can't be used in a constructor; the test has
    // to check `ok` before it opens the file.
    bool ok = false;
};

struct Sample {
    int r, g, b;
};

Sample sampleAt(const PlatformImage& im, int x, int y) {
    // Gives the pixel as red, green, blue whichever order the image is stored in. There is no
    // range check: x and y must lie inside the image.
    const std::uint8_t* p = im.planes[0] + static_cast<std::size_t>(y) * im.stride + x * im.channels;
    return im.bgrOrder ? Sample{p[2], p[1], p[0]} : Sample{p[0], p[1], p[2]};
}

// Opens the drawn face with the plugin folder instead of an engineless platform and compares the
// uncorrected and corrected displays pixel by pixel. With red-eye removal on, only the pupils may
// change; with it off, nothing may.
TEST(ApplySequence, RedEyeRemovalClearsOnlyThePupils) {
    const char* dir = std::getenv("VM_PLUGIN_DIR");
    // A non-empty VM_PLUGIN_DIR in the environment wins over the folder compiled into the test; an
    // empty one counts as not set.
    const std::string plugins = dir && *dir ? dir : VM_CORE_TEST_PLUGIN_DIR;
    vmtest::TempFolder images;
    const RedEyedFace face(images.path());
    ASSERT_TRUE(face.ok);

    struct Case {
        const char* name;
        bool redEye;
        bool fullResolution;  // the regions found on the preview, at full size or its own
    };
    const Case cases[] = {
        {"red eye on, full resolution", true, true},
        {"red eye on, preview", true, false},
        {"red eye off, full resolution", false, true},
        {"red eye off, preview", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlatformPtr p(vmplat::createPlatform("Velmora Test", plugins.c_str(), vmScratchDir().c_str(),
                                             vmNoLooksDir().c_str(), false, false));
        ASSERT_TRUE(p);
        ASSERT_EQ(p->openImage(face.path.c_str(), nullptr, 300, nullptr, nullptr), 0);
        auto params = offsetParams(0, 0, 0);
        VMRParams& b = params->block(0);
        b.bGroupEyes = 1;
        b.redeye = c.redEye ? 1 : 0;
        ParamsView view;
        params->toView(view);
        vmplat::ApplyResult result;
        ASSERT_EQ(p->applyParams(&view, &result, c.fullResolution), 0);
        PlatformImage original, corrected;
        ASSERT_EQ(p->describeImage(&original, true, c.fullResolution), 0);
        ASSERT_EQ(p->describeImage(&corrected, false, c.fullResolution), 0);
        ASSERT_EQ(original.width, corrected.width);
        ASSERT_EQ(original.height, corrected.height);
        if (!c.fullResolution) {
            ASSERT_LT(corrected.width, RedEyedFace::kW) << "the preview is smaller";
        }
        // Ratio of display to drawn picture. For a preview 300 pixels wide it is 0.5, and the
        // first pupil's centre (120, 90) is looked for at (60, 45).
        const double scale = static_cast<double>(corrected.width) / RedEyedFace::kW;

        const Sample pupil = sampleAt(original, static_cast<int>(RedEyedFace::kEyeX[0] * scale),
                                      static_cast<int>(RedEyedFace::kEyeY * scale));
        // Checks the starting point: if scaling down had washed out the pupils, a later finding of
        // "no red left" would prove nothing. The limit of 100 lies between the pupil's 150 and the
        // skin's 50.
        ASSERT_GT(pupil.r - std::max(pupil.g, pupil.b), 100) << "the opened pupils are red";

        int changedOutside = 0, stillRed = 0;
        for (int y = 0; y < corrected.height; ++y)
            for (int x = 0; x < corrected.width; ++x) {
                double nearest = 1e9;
                // Display coordinates are divided by the scale, so the distance is in pixels of
                // the drawn picture and the same limits serve both resolutions.
                for (int eye : RedEyedFace::kEyeX)
                    nearest = std::min(nearest, std::hypot(x / scale - eye, y / scale - RedEyedFace::kEyeY));
                const Sample before = sampleAt(original, x, y), after = sampleAt(corrected, x, y);
                const bool same = before.r == after.r && before.g == after.g && before.b == after.b;
                // A margin around each pupil for its soft edge.
                if (nearest > RedEyedFace::kPupilRadius + 6) {
                    // Further than 12 + 6 = 18 from both centres nothing may change at all. Up to
                    // 12 - 2 = 10 the pixel surely belongs to a pupil. The ring in between is not
                    // judged, because scaling and the correction's soft edge mix colours there.
                    if (!same) ++changedOutside;
                } else if (nearest <= RedEyedFace::kPupilRadius - 2) {
                    if (c.redEye && after.r - std::max(after.g, after.b) > 6) ++stillRed;
                    // With red-eye removal off the pupils themselves must stay untouched too, so a
                    // change inside them goes into the same count.
                    if (!c.redEye && !same) ++changedOutside;
                }
            }
        EXPECT_EQ(changedOutside, 0);
        EXPECT_EQ(stillRed, 0) << "pupil pixels that kept their red";
        if (c.redEye) {
            const Sample centre = sampleAt(corrected, static_cast<int>(RedEyedFace::kEyeX[0] * scale),
                                           static_cast<int>(RedEyedFace::kEyeY * scale));
            EXPECT_LT(centre.r, 120) << "the pupil turns dark";
        }
    }
}

// A saved file's red eyes are the ones the editor showed: the save searches a preview of
// the editor's size against the full image, as the open did, instead of the full image.
TEST(ApplySequence, SavedRedEyeRemovalMatchesTheFullResolutionRendering) {
    // Applies red-eye removal to the full-resolution display, saves the file with the same
    // parameter view, decodes it and compares every sample. The small pair of eyes is what tells
    // the two search sizes apart: a save that searched the full image would correct pupils which
    // the display still shows red.
    const char* dir = std::getenv("VM_PLUGIN_DIR");
    const std::string plugins = dir && *dir ? dir : VM_CORE_TEST_PLUGIN_DIR;
    vmtest::TempFolder images;
    // 2400 x 1440 of skin, so that the 1200-pixel preview is half the size: a pair of large
    // red eyes that both sizes show, and a pair whose pupils are too small to find on the
    // preview but not on the full image.
    const int w = 2400, h = 1440;
    struct Eye {
        double x, y, whiteX, whiteY, pupil;
    };
    // The first pair is RedEyedFace's drawing four times as large: pupils of radius 12 * 4 = 48,
    // still 24 on the half-size preview. The second pair has pupils of radius 2, which shrink to
    // about one pixel there.
    const Eye eyes[] = {{480, 360, 144, 84, 48},   {960, 360, 144, 84, 48},
                        {600, 1000, 12, 7, 2.0},   {660, 1000, 12, 7, 2.0}};
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t c[3] = {210, 160, 130};
            for (const Eye& e : eyes) {
                const double ex = (x - e.x) / e.whiteX, ey = (y - e.y) / e.whiteY;
                if (ex * ex + ey * ey <= 1.0) c[0] = 235, c[1] = 235, c[2] = 230;
                if (std::hypot(x - e.x, y - e.y) <= e.pupil) c[0] = 200, c[1] = 40, c[2] = 50;
            }
            std::reverse_copy(c, c + 3, &bgr[(static_cast<std::size_t>(y) * w + x) * 3]);
        }
    const std::string source = images.path() + "/large red-eyes.png";
    vmsys::codecs::FrameView frame;
    frame.width = w;
    frame.height = h;
    frame.stride = static_cast<std::size_t>(w) * 3;
    frame.pixels = bgr.data();
    ASSERT_EQ(vmsys::codecs::encodeFile(source, vmsys::codecs::ContainerFormat::Png, frame, {}),
              vmsys::codecs::Status::Ok);

    // `images` is declared earlier and so outlives the platform, which is given that folder as
    // well as files inside it.
    PlatformPtr p(vmplat::createPlatform("Velmora Test", plugins.c_str(), images.path().c_str(),
                                         vmNoLooksDir().c_str(), false, false));
    ASSERT_TRUE(p);
    // The 1200 sets the preview's size, and the half-size figures of the drawn eyes depend on it.
    // Change it only together with them.
    ASSERT_EQ(p->openImage(source.c_str(), nullptr, 1200, nullptr, nullptr), 0);
    auto params = offsetParams(0, 0, 0);
    VMRParams& b = params->block(0);
    b.bGroupEyes = 1;
    b.redeye = 1;
    ParamsView view;
    params->toView(view);
    vmplat::ApplyResult result;
    ASSERT_EQ(p->applyParams(&view, &result, true), 0);
    PlatformImage original, shown;
    ASSERT_EQ(p->describeImage(&original, true, true), 0);
    ASSERT_EQ(p->describeImage(&shown, false, true), 0);
    ASSERT_EQ(shown.width, w);
    // Without this check a platform that corrected nothing, neither on screen nor in the file,
    // would pass the comparison below.
    ASSERT_NE(pixelsOf(original), pixelsOf(shown)) << "the pupils were corrected on screen";

    // The comparison below allows no difference, so the file has to be written without loss; a
    // JPEG target would fail it even with the right pupils corrected.
    const std::string target = images.path() + "/saved.tif";
    ASSERT_EQ(p->saveImage(source.c_str(), target.c_str(), &view, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    vmsys::codecs::Frame saved;
    ASSERT_EQ(vmsys::codecs::decodeFile(target, saved), vmsys::codecs::Status::Ok);
    ASSERT_EQ(static_cast<int>(saved.width), w);
    ASSERT_EQ(static_cast<int>(saved.height), h);
    int differing = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                if (saved.pixels[static_cast<std::size_t>(y) * saved.stride() + x * 3 + c] !=
                    shown.planes[0][static_cast<std::size_t>(y) * shown.stride + x * shown.channels + c])
                    ++differing;
    EXPECT_EQ(differing, 0) << "samples of the file that differ from the editor's rendering";
}

// Runs a host apply with the pre-processing group on but its exposure switched off, then on, and
// looks at whether the host's samples moved. A missing host record has to be refused with -1.
TEST(ApplySequence, HostWriteBackOnlyWhenSomethingApplies) {
    struct Case {
        const char* name;
        bool preprocessExposure;
        bool changed;
    };
    const Case cases[] = {
        {"all corrections off", false, false},
        {"pre-processing exposure", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vmtest::HostEmulator host(64, 32, 8);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 64; ++x)
                for (int s = 0; s < 3; ++s) host.setSample(x, y, s, 60 + x);
        EnginelessPlatform e;
        auto params = offsetParams(0, 0, 0);
        VMRParams& b = params->block(0);
        b.bGroupQuickCorrect = 0;
        b.bGroupPreprocess = 1;
        b.bPreprocessEV = c.preprocessExposure ? 1 : 0;
        // Set in both cases, so the value alone must do nothing: bPreprocessEV decides whether it
        // counts.
        b.iPreprocessEV = 100;
        b.redeye = 0;
        b.noiseRemovalOn = 0;
        ParamsView view;
        params->toView(view);
        ASSERT_EQ(e.p->applyToHost(host.record(), &view, true, 200, nullptr), 0);
        // The samples are read only after the commit, so that they show what the apply handed
        // back.
        host.commit();
        int changed = 0;
        // Row 16, green sample, compared with the ramp set above, which runs from 60 to 123. Each
        // column that differs adds one.
        for (int x = 0; x < 64; ++x) changed += host.sample(x, 16, 1) != 60 + x;
        EXPECT_EQ(changed > 0, c.changed);
        // Every block that was taken from the host has to be given back, also when nothing was
        // corrected.
        EXPECT_EQ(host.liveBlocks(), 0u);
    }
    EnginelessPlatform e;
    EXPECT_EQ(e.p->applyToHost(nullptr, nullptr, false, 0, nullptr), -1);
}

// No face is passed with the view, and the stages are reported all the same. The list is compared
// whole: a repeated or missing step, or a further call at 9 or 10, fails the test. A host apply
// thus ends its reports at 8 of 10, unlike a background apply, which ends at its total.
TEST(HostApply, TheHostHearsOfEveryStageOfAFaceRetouch) {
    vmtest::HostEmulator host(64, 32, 8);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            for (int s = 0; s < 3; ++s) host.setSample(x, y, s, 90 + x);
    EnginelessPlatform e;
    auto params = hostParams([](VMRParams& b) {
        b.bGroupSkin = 1;
        b.fbSmoothOn = 1;
        b.fbSmooth = 60;
    });
    ParamsView view;
    params->toView(view);
    ASSERT_EQ(e.p->applyToHost(host.record(), &view, true, 200, nullptr), 0);
    const std::vector<std::pair<int32_t, int32_t>> expected = {{0, 10}, {1, 10}, {2, 10}, {3, 10}, {4, 10},
                                                               {5, 10}, {6, 10}, {7, 10}, {8, 10}};
    EXPECT_EQ(host.progressCalls, expected);
}

// An exposure pass at 0 EV changes nothing: the host's samples come back at their level at
// both depths, over the whole image and through a selection. At depth 16 the host's
// 0..32768 are widened for the passes and narrowed again on the way back, the top of the
// range included.
TEST(HostApply, ExposureAtZeroGivesTheHostItsSamplesBack) {
    for (int depth : {8, 16}) {
        for (bool selection : {false, true}) {
            SCOPED_TRACE(std::to_string(depth) + (selection ? " bit, left half selected" : " bit, whole image"));
            const int w = 64, h = 32;
            const double top = depth == 8 ? 255 : 32768;
            vmtest::HostEmulator host(w, h, depth);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int s = 0; s < 3; ++s)
                        host.setSample(x, y, s, std::floor(top * ((x * 3 + s) * h + y) / (3 * w * h - 1)));
            if (selection) {
                // One byte per pixel at both depths: 255 selects, 0 leaves out. Only columns 0 to
                // 31 are selected.
                std::vector<std::uint8_t> mask(static_cast<std::size_t>(w) * h, 0);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w / 2; ++x) mask[static_cast<std::size_t>(y) * w + x] = 255;
                host.setSelection(mask);
            }
            std::vector<double> before;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int s = 0; s < 3; ++s) before.push_back(host.sample(x, y, s));
            // The samples above were read back from the host, not taken from the ramp's formula,
            // so any rounding when they were stored does not count as a change.
            EnginelessPlatform e;
            auto params = hostParams([](VMRParams& b) {
                b.bGroupPreprocess = 1;
                b.bPreprocessEV = 1;
                b.iPreprocessEV = -20;  // 0 EV
            });
            ParamsView view;
            params->toView(view);
            ASSERT_EQ(e.p->applyToHost(host.record(), &view, true, 200, nullptr), 0);
            host.commit();
            double worst = 0, sumBefore = 0, sumAfter = 0;
            std::size_t i = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int s = 0; s < 3; ++s, ++i) {
                        worst = std::max(worst, std::abs(host.sample(x, y, s) - before[i]));
                        sumBefore += before[i];
                        sumAfter += host.sample(x, y, s);
                    }
            // The first limit lets a sample be off by one level of its depth. The second catches
            // what that would let through: if every sample came back one lower, `worst` would be
            // just 1, but the mean would be off by 1 as well.
            EXPECT_LE(worst, 1.0);
            EXPECT_NEAR(sumAfter / before.size(), sumBefore / before.size(), 0.5);
            EXPECT_EQ(host.liveBlocks(), 0u);
        }
    }
}

// A retouch whose planes the host cannot give is a failed apply: -1, and the host's output
// keeps the document as it was (not the exposure pass alone). Every allocation of a good
// run is made to fail in turn.
TEST(HostApply, AnApplyThatRunsOutOfHostMemoryLeavesTheOutputAlone) {
    // A good run first gives the corrected document and the number of blocks requested. Then one
    // run per request lets that request fail, and the outcome must be either the full correction
    // or the untouched document, never something in between.
    for (int depth : {8, 16}) {
        SCOPED_TRACE(depth);
        const int w = 96, h = 96;
        // The generator is seeded anew for each host, so all hosts of one depth start with the
        // same document and their results can be compared with each other.
        auto makeHost = [&] {
            auto host = std::make_unique<vmtest::HostEmulator>(w, h, depth);
            std::mt19937 noise(7);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int s = 0; s < 3; ++s) {
                        // The remainder is unsigned; the cast comes before the subtraction so that
                        // the noise runs from -20 to 20 instead of wrapping below zero.
                        const int v = 90 + x * (s + 1) + static_cast<int>(noise() % 41) - 20;
                        host->setSample(x, y, s, depth == 8 ? v : v * 128);
                    }
            return host;
        };
        auto documentOf = [&](vmtest::HostEmulator& host) {
            std::vector<double> samples;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int s = 0; s < 3; ++s) samples.push_back(host.sample(x, y, s));
            return samples;
        };
        // One platform serves all the runs of a depth, so a run that failed must not spoil the
        // ones after it.
        EnginelessPlatform e;
        auto params = hostParams([](VMRParams& b) {
            b.bGroupSkin = 1;
            b.fbSmoothOn = 1;
            b.fbSmooth = 100;
            b.bGroupPreprocess = 1;
            b.bPreprocessEV = 1;
            b.iPreprocessEV = 60;
        });
        ParamsView view;
        params->toView(view);
        // The user's face, so that the smoothing has skin to work on.
        vmrk::VMR_FACE face{};
        face.id = 1;
        face.faceRect = {24, 20, 48, 56};
        face.leftEye = {38, 40};
        face.rightEye = {58, 40};
        face.mouthPoint = {48, 64};
        // Only the face's address goes into the view, so `face` has to stay alive until the last
        // apply that uses it.
        view.faces = reinterpret_cast<VMR_FACE*>(&face);
        view.faceCount = 1;

        auto good = makeHost();
        const std::vector<double> original = documentOf(*good);
        ASSERT_EQ(e.p->applyToHost(good->record(), &view, true, 200, nullptr), 0);
        good->commit();
        const std::vector<double> corrected = documentOf(*good);
        ASSERT_NE(corrected, original);
        {  // the retouch shows: without it the exposure pass alone gives other pixels
            // Works on a copy, because `view` is still needed with the smoothing on for the
            // failing runs.
            auto params2 = std::make_unique<QVMRParams>(*params);
            params2->block(0).fbSmoothOn = 0;
            params2->block(0).bGroupSkin = 0;
            ParamsView exposureOnly;
            params2->toView(exposureOnly);
            exposureOnly.faces = reinterpret_cast<VMR_FACE*>(&face);
            exposureOnly.faceCount = 1;
            auto host = makeHost();
            ASSERT_EQ(e.p->applyToHost(host->record(), &exposureOnly, true, 200, nullptr), 0);
            host->commit();
            ASSERT_NE(documentOf(*host), corrected);
        }
        ASSERT_GE(good->requests, 2) << "the retouch should take a host block after the working buffer";
        // n counts requests from 0. With three requests in the good run, n takes the values 0, 1
        // and 2, each with a fresh host.
        for (int n = 0; n < good->requests; ++n) {
            SCOPED_TRACE(n);
            auto host = makeHost();
            host->failFrom = n;
            const std::int32_t r = e.p->applyToHost(host->record(), &view, true, 200, nullptr);
            host->commit();
            // Success is allowed even with a failed request, but then the result must equal the
            // good run's in every sample; a retouch quietly left out would show here.
            if (r == 0)
                EXPECT_EQ(documentOf(*host), corrected);
            else
                EXPECT_EQ(documentOf(*host), original) << "a failed apply wrote into the host";
            EXPECT_EQ(host->liveBlocks(), 0u);
        }
    }
}

// The text is 32 characters: width and height as eight hexadecimal digits each, then 16 characters
// for the 64 grid bits.
TEST(ImageFingerprint, GridBitsAndTolerance) {
    // A narrow image samples nothing; a ramp brightening to the right sets every bit
    // but the first of each grid row after the first.
    std::vector<std::uint8_t> narrow(8 * 20 * 3, 200);
    // Width 8, height 20, rows of 8 * 3 = 24 bytes. The size reads 8 and 0x14 = 20. The bits, all
    // clear, are a single 0 filled up with blanks, not zeros, and callers that compare texts have
    // to live with that.
    vmplat::WorkImage n{0, 8, 20, 24, 3, narrow.data()};
    EXPECT_EQ(vmplat::imageFingerprint(n), "0000000800000014               0");
    const int w = 90, h = 45;
    std::vector<std::uint8_t> ramp(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int s = 0; s < 3; ++s)
                ramp[(static_cast<std::size_t>(y) * w + x) * 3 + s] = std::uint8_t(x * 2);
    // The size reads 0x5a = 90 and 0x2d = 45. Each grid row gives the byte 7f, binary 01111111:
    // the first sample's bit is clear and the seven brighter ones after it are set. The ramp's
    // highest value is 89 * 2 = 178, so no sample wraps.
    vmplat::WorkImage r{0, w, h, w * 3, 3, ramp.data()};
    // Row starts (column 0, value 0) are not above the previous row's end; the very first
    // sample compares with 0 as well.
    EXPECT_EQ(vmplat::imageFingerprint(r), "0000005a0000002d7f7f7f7f7f7f7f7f");

    struct Case {
        const char* a;
        const char* b;
        bool match;
    };
    // In these pairs the size has to agree exactly, 0x280 against 0x281 being a mismatch, while
    // the grid bits may differ in up to two places. A text of the wrong length does not match.
    const Case cases[] = {
        {"00000280000001e0ffff0000ffff0000", "00000280000001e0ffff0000ffff0000", true},
        {"00000280000001e0ffff0000ffff0000", "00000280000001e0ffff0000ffff0003", true},   // 2 bits
        {"00000280000001e0ffff0000ffff0000", "00000280000001e0ffff0000ffff0007", false},  // 3 bits
        {"00000280000001e0ffff0000ffff0000", "00000281000001e0ffff0000ffff0000", false},  // width
        {"00000280000001e0ffff0000ffff0000", "00000280000001e0ffff0000ffff000", false},   // 31 characters
        {"00000000000000000000000000000000", "00000000000000000000000000000000", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(vmplat::fingerprintMatches(c.a, c.b), c.match);
    }
}

// A trailing blank is enough to lose the 0x40 bit and leave 1, so the names are neither trimmed
// nor matched by their beginning.
TEST(ImageFingerprint, AnalysisFlagsFollowTheApplicationName) {
    const std::pair<const char*, std::int32_t> cases[] = {
        {"Velmora Wendrel v3", 0x41}, {"Velmora Darrow v3", 0x41}, {"Velmora Tessik", 0x41},
        {"Velmora Tessik ", 1},       {"Velmora Test", 1},         {"", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(vmplat::analysisFlagsFor(c.first), c.second) << c.first;
}

// Asks for the fingerprint before and after opening a photo, then checks that its size digits are
// those imageInfo reports. Had the preview been analysed, they would carry the preview's size.
TEST(ApplySequence, OpenedImageHasAFingerprint) {
    EnginelessPlatform e;
    std::string text;
    EXPECT_EQ(e.p->imageFingerprint(&text), -1) << "no image, no face pass";
    ASSERT_EQ(e.p->openImage(vmtest::rocketPhoto(), nullptr, 300, nullptr, nullptr), 0);
    ASSERT_EQ(e.p->imageFingerprint(&text), 0);
    EXPECT_EQ(text.size(), 32u);
    std::int32_t w = 0, h = 0;
    e.p->imageInfo(nullptr, nullptr, nullptr, &w, &h);
    // Sixteen hexadecimal digits and the closing zero.
    char size[17];
    std::snprintf(size, sizeof size, "%08x%08x", static_cast<unsigned>(w), static_cast<unsigned>(h));
    EXPECT_EQ(text.substr(0, 16), size) << "the full-resolution image is analysed";
    const void* rects = nullptr;
    // Starts at -1 so that a 0 afterwards shows the call wrote the count itself.
    std::int32_t count = -1;
    EXPECT_EQ(e.p->engineFaceRects(&rects, &count), 0);
    EXPECT_EQ(count, 0) << "no engine, no engine faces";
}

}  // namespace
