// A photo from start to finish as a user's first session would take it, without any
// window: open a dark JPEG through the platform, choose the built-in "Intelligent Auto"
// preset, and save the corrected image as JPEG and as TIFF beside the untouched original.
#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fixture_photos.h"
#include "fixtures.h"
#include "model/QVMRParams.h"
#include "presets/PresetFile.h"
#include "resources/resources.h"
#include "temp_folder.h"
#include "vmplat/core/VMRPlatformWin.h"
#include "vmplat/imageio/Decode.h"
#include "vmplat/imageio/Save.h"
#include "vmsys/threads.h"
#include "vm_scratch.h"

namespace {

using vmplat::IVMRPlatform;

using vmtest::pluginFolder;

struct Released {
    void operator()(IVMRPlatform* p) const {
        if (p) p->release();
    }
};

// Mean of the blue, green and red samples of an 8-bit blue-first image.
double meanLevel(const vmplat::imageio::ImageBuffer& b) {
    double sum = 0;
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x)
            for (int c = 0; c < 3; ++c) sum += b.row(y)[x * b.pixelBytes() + c];
    return sum / (3.0 * b.width * b.height);
}

// With VM_KEEP_SAVED set to a folder, a PNG of what was saved is left there to look at.
void keepForViewing(const vmplat::imageio::ImageBuffer& b, const std::string& name) {
    const char* folder = std::getenv("VM_KEEP_SAVED");
    if (!folder || !*folder) return;
    vmsys::codecs::Frame f;
    f.width = static_cast<std::uint32_t>(b.width);
    f.height = static_cast<std::uint32_t>(b.height);
    for (int y = 0; y < b.height; ++y) f.pixels.insert(f.pixels.end(), b.row(y), b.row(y) + f.stride());
    fixtures::writeImage(std::string(folder) + name + ".png", vmsys::codecs::ContainerFormat::Png, f);
}

// The cat photo at half its brightness, as a camera JPEG with a few EXIF tags.
std::string makeDarkPhoto(const std::string& folder) {
    vmplat::imageio::DecodeOptions o;
    o.previewSize = 0;
    vmplat::imageio::DecodeResult r;
    if (!vmplat::imageio::decodeImage(vmtest::fixturePhoto("chelsea.jpg"), o, r)) return {};
    vmsys::codecs::Frame f;
    f.width = static_cast<std::uint32_t>(r.full.width);
    f.height = static_cast<std::uint32_t>(r.full.height);
    f.pixels.resize(f.stride() * f.height);
    for (std::uint32_t y = 0; y < f.height; ++y)
        for (std::size_t i = 0; i < f.stride(); ++i)
            f.pixels[y * f.stride() + i] = static_cast<std::uint8_t>(r.full.row(static_cast<int>(y))[i] / 2);
    const std::string path = folder + "/dark cat.jpg";
    fixtures::TagSet tags;
    tags.make = "Velmora Optics";
    tags.model = "Test Body 7";
    tags.iso = 800;
    if (!fixtures::writeImage(path, vmsys::codecs::ContainerFormat::Jpeg, f, {}, 0.92f) ||
        !fixtures::addExif(path, tags))
        return {};
    return path;
}

TEST(FirstSession, IntelligentAutoBrightensADarkPhotoAndSavesJpegAndTiff) {
    vmInitPresetResources();
    PresetCollection trovane;
    QString error;
    ASSERT_TRUE(readPresetFile(":/presets/trovane.preset", true, false, trovane, &error))
        << error.toStdString();
    ASSERT_EQ(trovane.groups.size(), 1u);
    const QSharedPointer<Preset> preset = trovane.groups[0]->findPreset("Intelligent Auto", "en");
    ASSERT_TRUE(preset);
    QVMRParams params(*preset->params());
    ParamsView view;
    params.toView(view);

    vmtest::TempFolder folder;
    const std::string source = makeDarkPhoto(folder.path());
    ASSERT_FALSE(source.empty());
    const std::vector<std::uint8_t> originalBytes = fixtures::fileBytes(source);

    std::unique_ptr<IVMRPlatform, Released> platform(vmplat::createPlatform(
        "Velmora Test", pluginFolder().c_str(), folder.path().c_str(), vmNoLooksDir().c_str(), false, false));
    ASSERT_NE(platform, nullptr);
    ASSERT_EQ(platform->openImage(source.c_str(), nullptr, 400, nullptr, nullptr), 0);

    // On screen first: the corrected preview is brighter than the uncorrected one.
    vmplat::ApplyResult result;
    ASSERT_EQ(platform->applyParams(&view, &result, false), 0);
    EXPECT_EQ(result.valid, 1);
    vmplat::PlatformImage before, after;
    platform->describeImage(&before, true, false);
    platform->describeImage(&after, false, false);
    ASSERT_GT(before.width, 0);
    double shownBefore = 0, shownAfter = 0;
    for (int y = 0; y < before.height; ++y)
        for (int x = 0; x < before.width; ++x)
            for (int c = 0; c < 3; ++c) {
                const std::size_t i = static_cast<std::size_t>(y) * before.stride + x * before.channels + c;
                shownBefore += before.planes[0][i];
                shownAfter += after.planes[0][i];
            }
    EXPECT_GT(shownAfter, shownBefore * 1.1) << "the preview brightened";

    vmplat::imageio::DecodeOptions o;
    o.previewSize = 0;
    vmplat::imageio::DecodeResult original;
    ASSERT_TRUE(vmplat::imageio::decodeImage(source, o, original));
    const double darkLevel = meanLevel(original.full);

    for (const char* name : {"/cat corrected.jpg", "/cat corrected.tif"}) {
        SCOPED_TRACE(name);
        const std::string target = folder.path() + name;
        vmplat::imageio::SaveImageOptions options;
        options.quality = 0.95f;
        ASSERT_EQ(platform->saveImage(source.c_str(), target.c_str(), &view, &options, nullptr, nullptr,
                                      nullptr, nullptr),
                  0);
        vmplat::imageio::DecodeResult saved;
        ASSERT_TRUE(vmplat::imageio::decodeImage(target, o, saved));
        EXPECT_EQ(saved.full.width, original.full.width);
        EXPECT_EQ(saved.full.height, original.full.height);
        EXPECT_GT(meanLevel(saved.full), darkLevel * 1.1) << "the dark copy came out brighter";
        EXPECT_EQ(saved.shooting.cameraText, original.shooting.cameraText) << "metadata carried over";
        EXPECT_EQ(saved.shooting.iso, 800);
        keepForViewing(saved.full, name);
    }
    EXPECT_EQ(fixtures::fileBytes(source), originalBytes) << "the original is never touched";

    // A save that cannot succeed leaves nothing behind and says so.
    const std::string refused = folder.path() + "/cat.psd";
    EXPECT_EQ(platform->saveImage(source.c_str(), refused.c_str(), &view, nullptr, nullptr, nullptr, nullptr,
                                  nullptr),
              -1);
    EXPECT_TRUE(fixtures::fileBytes(refused).empty());
    EXPECT_EQ(platform->saveImage(source.c_str(), (folder.path() + "/x.jpg").c_str(), nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr),
              -1)
        << "no parameters";
}

// A crop made in an editor reaches the file: the file holds the kept part, mirrored and
// turned as shown. TIFF keeps the pixels exact, so the files compare with the uncropped
// save pixel by pixel.
TEST(SaveCrop, TheFileHoldsWhatTheCropKeepsMirroredAndTurned) {
    vmtest::TempFolder folder;
    const std::string source = vmtest::fixturePhoto("chelsea.jpg");
    std::unique_ptr<IVMRPlatform, Released> platform(vmplat::createPlatform(
        "Velmora Test", pluginFolder().c_str(), folder.path().c_str(), vmNoLooksDir().c_str(), false, false));
    ASSERT_NE(platform, nullptr);
    vmplat::imageio::DecodeOptions o;
    o.previewSize = 0;
    auto save = [&](const CropGeometry& g, const std::string& name, vmplat::imageio::DecodeResult& out) {
        QVMRParams params(4);
        params.geometry() = g;
        ParamsView view;
        params.toView(view);
        const std::string target = folder.path() + name;
        return platform->saveImage(source.c_str(), target.c_str(), &view, nullptr, nullptr, nullptr, nullptr,
                                   nullptr) == 0 &&
               vmplat::imageio::decodeImage(target, o, out);
    };
    vmplat::imageio::DecodeResult plain;
    ASSERT_TRUE(save(CropGeometry::defaults(), "/plain.tif", plain));
    const int w = plain.full.width, h = plain.full.height;
    ASSERT_GT(w, 0);

    struct Case {
        const char* label;
        CropGeometry geometry;
        int width, height;
        // Where the saved pixel (x, y) sits in the uncropped save.
        std::function<std::pair<int, int>(int, int)> from;
    };
    CropGeometry left = CropGeometry::defaults();
    left.centerX = 0.25f;
    left.width = 0.5f;
    CropGeometry mirrored = CropGeometry::defaults();
    mirrored.flipHorizontal = 1;
    CropGeometry turned = CropGeometry::defaults();
    turned.angle = 90.0f;
    const Case cases[] = {
        {"left half", left, w / 2, h, [](int x, int y) { return std::make_pair(x, y); }},
        {"mirrored", mirrored, w, h, [w](int x, int y) { return std::make_pair(w - 1 - x, y); }},
        {"a quarter turn clockwise", turned, h, w, [h](int x, int y) { return std::make_pair(y, h - 1 - x); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        vmplat::imageio::DecodeResult saved;
        ASSERT_TRUE(save(c.geometry, "/cropped.tif", saved));
        ASSERT_NEAR(saved.full.width, c.width, 1);
        ASSERT_NEAR(saved.full.height, c.height, 1);
        int differing = 0;
        for (int y = 0; y < saved.full.height; y += 7)
            for (int x = 0; x < saved.full.width; x += 7) {
                const auto [sx, sy] = c.from(x, y);
                if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
                for (int k = 0; k < 3; ++k) {
                    const int a = saved.full.row(y)[x * saved.full.pixelBytes() + k];
                    const int b = plain.full.row(sy)[sx * plain.full.pixelBytes() + k];
                    if (std::abs(a - b) > 2) ++differing;
                }
            }
        EXPECT_EQ(differing, 0);
    }
}

}  // namespace

namespace {

// A skin-coloured photo with a pair of large red eyes, as a camera JPEG with the given tags.
std::string redEyedCameraPhoto(const std::string& folder, const fixtures::TagSet& tags) {
    const int w = 1600, h = 960;
    vmsys::codecs::Frame f;
    f.width = w;
    f.height = h;
    f.pixels.resize(f.stride() * h);
    std::uint32_t seed = 3;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int c[3] = {130, 160, 210};  // B, G, R
            for (const double ex : {480.0, 800.0}) {
                const double nx = (x - ex) / 96.0, ny = (y - 320.0) / 56.0;
                if (nx * nx + ny * ny <= 1.0) c[0] = 230, c[1] = 235, c[2] = 235;
                if (std::hypot(x - ex, y - 320.0) <= 32.0) c[0] = 50, c[1] = 40, c[2] = 200;
            }
            seed = seed * 1664525u + 1013904223u;
            const int grain = int(seed >> 29) - 4;  // some grain for the noise search
            for (int k = 0; k < 3; ++k)
                f.pixels[static_cast<std::size_t>(y) * f.stride() + x * 3 + k] =
                    static_cast<std::uint8_t>(std::clamp(c[k] + grain, 0, 255));
        }
    const std::string path = folder + "/camera.jpg";
    if (!fixtures::writeImage(path, vmsys::codecs::ContainerFormat::Jpeg, f, {}, 0.95f) ||
        !fixtures::addExif(path, tags))
        return {};
    return path;
}

}  // namespace

// A save task saves through a platform of its own, with nothing open in it. The file's
// shooting data (whether the flash fired, the ISO, the camera) must still steer the save's
// red-eye search and noise pass as they steered the editor's, so that the file holds what
// the editor showed.
TEST(SaveOnAPlatformOfItsOwn, CorrectsWithTheFileShootingDataAsTheEditorDid) {
    struct Case {
        const char* name;
        int flash;  // EXIF Flash: 16 did not fire, 25 fired, -1 absent
        int iso;
        bool redEye;
        bool noise;
    };
    const Case cases[] = {
        {"flash did not fire, red-eye removal on", 16, -1, true, false},
        {"flash fired, red-eye removal on", 25, -1, true, false},
        {"ISO 3200 with its camera, noise removal on", -1, 3200, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vmtest::TempFolder folder;
        fixtures::TagSet tags;
        tags.flash = c.flash;
        tags.iso = c.iso;
        tags.make = "Velmora Optics";
        tags.model = "Test Body 7";
        const std::string source = redEyedCameraPhoto(folder.path(), tags);
        ASSERT_FALSE(source.empty());
        QVMRParams params;
        VMRParams& b = params.block(0);
        b.bGroupEyes = b.bGroupDetails = 1;
        b.redeye = c.redEye ? 1 : 0;
        b.noiseRemovalOn = c.noise ? 1 : 0;
        ParamsView view;
        params.toView(view);

        std::unique_ptr<IVMRPlatform, Released> editor(
            vmplat::createPlatform("Velmora Test", pluginFolder().c_str(), folder.path().c_str(),
                                   vmNoLooksDir().c_str(), false, false));
        ASSERT_NE(editor, nullptr);
        ASSERT_EQ(editor->openImage(source.c_str(), nullptr, 1200, nullptr, nullptr), 0);
        vmplat::ApplyResult result;
        ASSERT_EQ(editor->applyParams(&view, &result, true), 0);
        vmplat::PlatformImage shown;
        ASSERT_EQ(editor->describeImage(&shown, false, true), 0);

        std::unique_ptr<IVMRPlatform, Released> saver(
            vmplat::createPlatform("Velmora Test", pluginFolder().c_str(), folder.path().c_str(),
                                   vmNoLooksDir().c_str(), false, false));
        ASSERT_NE(saver, nullptr);
        const std::string target = folder.path() + "/saved.tif";
        ASSERT_EQ(saver->saveImage(source.c_str(), target.c_str(), &view, nullptr, nullptr, nullptr, nullptr,
                                   nullptr),
                  0);
        vmsys::codecs::Frame saved;
        ASSERT_EQ(vmsys::codecs::decodeFile(target, saved), vmsys::codecs::Status::Ok);
        ASSERT_EQ(static_cast<int>(saved.width), shown.width);
        ASSERT_EQ(static_cast<int>(saved.height), shown.height);
        int differing = 0;
        for (int y = 0; y < shown.height; ++y)
            for (int x = 0; x < shown.width; ++x)
                for (int k = 0; k < 3; ++k)
                    if (saved.pixels[static_cast<std::size_t>(y) * saved.stride() + x * 3 + k] !=
                        shown.planes[0][static_cast<std::size_t>(y) * shown.stride + x * shown.channels + k])
                        ++differing;
        EXPECT_EQ(differing, 0) << "samples of the file that differ from the editor's rendering";
    }
}

namespace {

// The built-in preset of a first session, with skin smoothing and eye enhancement on, so a
// save runs the kit's passes as well as the noise filter, the engine and the blends.
ParamsView retouchView(QVMRParams& holder) {
    vmInitPresetResources();
    PresetCollection trovane;
    EXPECT_TRUE(readPresetFile(":/presets/trovane.preset", true, false, trovane, nullptr));
    const QSharedPointer<Preset> preset =
        trovane.groups.empty() ? nullptr : trovane.groups[0]->findPreset("Intelligent Auto", "en");
    EXPECT_TRUE(preset);
    if (preset) holder = QVMRParams(*preset->params());
    VMRParams& b = holder.block(0);
    b.bGroupSkin = b.bGroupEyes = 1;
    b.fbSmoothOn = b.fbEyeEnhanceOn = 1;
    b.fbSmooth = b.fbEyeEnhance = 70;
    b.vmOpacity = 80;  // the uncorrected copy and the opacity blend too
    ParamsView view;
    holder.toView(view);
    return view;
}

}  // namespace

// A saved file does not depend on how many cores its passes were banded for, nor on the saves
// that run beside it (each then takes its share of the cores).
TEST(SavesOfABatch, TheSameBytesWhateverTheCoresAndTheNeighbours) {
    QVMRParams holder;
    const ParamsView view = retouchView(holder);
    vmtest::TempFolder folder;
    const std::string sources[] = {
        vmtest::rocketPhoto(),
        std::string(std::getenv("VM_SOURCE_DIR")) + "/retouchkit/tests/data/portrait_frontal_can003.jpg"};
    auto save = [&](const std::string& source, const std::string& target) {
        std::unique_ptr<IVMRPlatform, Released> platform(
            vmplat::createPlatform("Velmora Test", pluginFolder().c_str(), folder.path().c_str(),
                                   vmNoLooksDir().c_str(), false, false));
        return platform && platform->saveImage(source.c_str(), target.c_str(), &view, nullptr, nullptr, nullptr,
                                               nullptr, nullptr) == 0;
    };
    for (std::size_t s = 0; s < 2; ++s) {
        SCOPED_TRACE(sources[s]);
        vmsys::setProcessorCountOverride(1);
        const std::string alone = folder.path() + "/one core.jpg";
        ASSERT_TRUE(save(sources[s], alone));
        const std::vector<std::uint8_t> expected = fixtures::fileBytes(alone);
        for (int cores : {2, 8}) {
            vmsys::setProcessorCountOverride(cores);
            const std::string target = folder.path() + "/cores " + std::to_string(cores) + ".jpg";
            ASSERT_TRUE(save(sources[s], target));
            EXPECT_TRUE(fixtures::fileBytes(target) == expected) << cores << " cores";
        }
        // Three saves at once on eight cores: each bands for two.
        vmsys::setProcessorCountOverride(8);
        std::vector<std::thread> batch;
        bool ok[3] = {false, false, false};
        for (int i = 0; i < 3; ++i)
            batch.emplace_back([&, i] { ok[i] = save(sources[s], folder.path() + "/batch " + std::to_string(i) + ".jpg"); });
        for (std::thread& t : batch) t.join();
        vmsys::setProcessorCountOverride(0);
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(ok[i]) << "batch file " << i;
            EXPECT_TRUE(fixtures::fileBytes(folder.path() + "/batch " + std::to_string(i) + ".jpg") == expected)
                << "batch file " << i;
        }
    }
}

// With one processor to use (a batch on one core, or a save beside as many others as there
// are cores) a save runs on its own thread alone: no band, step or scan is handed to another.
TEST(SavesOfABatch, OneProcessorMeansOneThread) {
    QVMRParams holder;
    const ParamsView view = retouchView(holder);
    vmtest::TempFolder folder;
    std::unique_ptr<IVMRPlatform, Released> platform(vmplat::createPlatform(
        "Velmora Test", pluginFolder().c_str(), folder.path().c_str(), vmNoLooksDir().c_str(), false, false));
    ASSERT_NE(platform, nullptr);
    const std::string source =
        std::string(std::getenv("VM_SOURCE_DIR")) + "/retouchkit/tests/data/portrait_frontal_can003.jpg";
    vmsys::setProcessorCountOverride(1);
    const std::uint64_t before = vmsys::threadsStarted();
    const std::int32_t status = platform->saveImage(source.c_str(), (folder.path() + "/alone.jpg").c_str(), &view,
                                                    nullptr, nullptr, nullptr, nullptr, nullptr);
    const std::uint64_t started = vmsys::threadsStarted() - before;
    vmsys::setProcessorCountOverride(0);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(started, 0u) << "threads started or helpers offered during the save";
}
