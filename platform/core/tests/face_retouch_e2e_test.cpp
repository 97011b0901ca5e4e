// Face retouching as the editors call it: open a portrait, let the face pass detect, analyse and
// recommend, apply every face, eye, skin and make-up feature (recommended settings, relative
// mode) and save. Each eye, lip, cheek, shine and blemish feature alone may change only the
// face box grown by half its side; all together differ from all off; the saved file decodes.
// With VM_KEEP_SAVED set to a folder, before and after PNGs are left there to look at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fixture_photos.h"
#include "fixtures.h"
#include "model/QVMRParams.h"
#include "support/face_tool_params.h"
#include "temp_folder.h"
#include "kit_test_support.h"
#include "vmplat/core/FaceContext.h"
#include "vmplat/core/VMRPlatformWin.h"
#include "vmplat/imageio/Decode.h"
#include "vmplat/imageio/Save.h"
#include "vmplat/qt/VmrFace.h"

namespace {

using vmplat::IVMRPlatform;
using vmplat::PlatformImage;

using vmtest::pluginFolder;

struct Released {
    void operator()(IVMRPlatform* p) const {
        if (p) p->release();
    }
};

// No engine correction, every face tool group on, every face feature off.
std::unique_ptr<QVMRParams> faceParams() {
    auto params = std::make_unique<QVMRParams>();
    VMRParams& b = params->block(0);
    facetest::faceToolsOnlyAllOff(b);
    return params;
}

struct Feature {
    const char* name;
    uint8_t VMRParams::*on;
    int32_t VMRParams::*level;
};
// The features that work inside the face (skin smoothing, toning and slimming may reach past it).
const Feature kLocal[] = {
    {"eye_enhancement", &VMRParams::fbEyeEnhanceOn, &VMRParams::fbEyeEnhance},
    {"eye_enlargement", &VMRParams::fbEyeEnlargeOn, &VMRParams::fbEyeEnlarge},
    {"eye_circles", &VMRParams::fbEyeCirclesOn, &VMRParams::fbEyeCircles},
    {"catchlight", &VMRParams::fbCatchlightOn, &VMRParams::fbCatchlight},
    {"teeth", &VMRParams::fbTeethOn, &VMRParams::fbTeeth},
    {"lip_sharpening", &VMRParams::fbLipSharpOn, &VMRParams::fbLipSharp},
    {"blush", &VMRParams::fbBlushOn, &VMRParams::fbBlush},
    {"shine", &VMRParams::fbDeflashOn, &VMRParams::fbDeflash},
    {"blemish", &VMRParams::fbBlemishOn, &VMRParams::fbBlemish},
    {"mascara", &VMRParams::bMascara, &VMRParams::iMascara},
    {"eyeshadow", &VMRParams::bEyeshadow, &VMRParams::iEyeshadow},
    {"eyeliner", &VMRParams::bEyeliner, &VMRParams::iEyeliner},
    {"lipstick", &VMRParams::bLipstick, &VMRParams::iLipstick},
    {"lipliner", &VMRParams::bLipliner, &VMRParams::iLipliner},
};
const Feature kWide[] = {
    {"skin_smoothing", &VMRParams::fbSmoothOn, &VMRParams::fbSmooth},
    {"skin_toning", &VMRParams::fbSkinToningOn, &VMRParams::fbSkinToning},
    {"face_slimming", &VMRParams::fbFaceSlimOn, &VMRParams::fbFaceSlim},
};

std::vector<uint8_t> pixelsOf(const PlatformImage& im) {
    return std::vector<uint8_t>(im.planes[0], im.planes[0] + size_t(im.stride) * im.height);
}

void keep(const PlatformImage& im, const std::string& name) {
    const char* folder = std::getenv("VM_KEEP_SAVED");
    if (!folder || !*folder) return;
    vmsys::codecs::Frame f;
    f.width = uint32_t(im.width);
    f.height = uint32_t(im.height);
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x)
            for (int c = 0; c < 3; ++c) f.pixels.push_back(im.planes[0][size_t(y) * im.stride + x * im.channels + c]);
    fixtures::writeImage(std::string(folder) + "/" + name + ".png", vmsys::codecs::ContainerFormat::Png, f);
}

struct Box {
    int x0, y0, x1, y1;
};

void runPortrait(const std::string& path, const std::string& stem) {
    vmtest::TempFolder folder;
    std::unique_ptr<IVMRPlatform, Released> p(
        vmplat::createPlatform("Velmora Test", pluginFolder().c_str(), folder.path().c_str(), "/tmp/vm-no-looks", false, false));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->openImage(path.c_str(), nullptr, 400, nullptr, nullptr), 0) << path;
    VMR_FACE* list = nullptr;
    int32_t count = 0;
    ASSERT_EQ(p->faces(&list, &count), 0);
    ASSERT_GE(count, 1) << path;
    PlatformImage full;
    ASSERT_EQ(p->describeImage(&full, true, true), 0);
    std::vector<Box> boxes;
    for (int32_t i = 0; i < count; ++i) {
        const VMR_FACE& r = list[i];
        const int g = (r.width > r.height ? r.width : r.height) / 2;
        boxes.push_back(Box{r.x - g, r.y - g, r.x + r.width + g, r.y + r.height + g});
    }
    auto applied = [&](const std::function<void(VMRParams&)>& set) {
        auto params = faceParams();
        set(params->block(0));
        ParamsView view;
        params->toView(view);
        vmplat::ApplyResult result;
        EXPECT_EQ(p->applyParams(&view, &result, true), 0);
        PlatformImage im;
        EXPECT_EQ(p->describeImage(&im, false, true), 0);
        return std::make_pair(pixelsOf(im), im);
    };
    const auto off = applied([](VMRParams&) {});
    const PlatformImage& im = off.second;
    keep(im, stem + "_before");
    for (const Feature& f : kLocal) {
        SCOPED_TRACE(f.name);
        const auto on = applied([&](VMRParams& b) {
            b.*f.on = 1;
            b.*f.level = 100;
        });
        int outside = 0;
        for (int y = 0; y < im.height; ++y)
            for (int x = 0; x < im.width; ++x) {
                bool in = false;
                for (const Box& b : boxes) in = in || (x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1);
                if (in) continue;
                for (int c = 0; c < 3; ++c) {
                    const size_t i = size_t(y) * im.stride + x * im.channels + c;
                    outside += on.first[i] != off.first[i];
                }
            }
        EXPECT_EQ(outside, 0);
        keep(on.second, stem + "_" + f.name);
    }
    const auto all = applied([](VMRParams& b) {
        for (const Feature& f : kLocal) b.*f.on = 1, b.*f.level = 100;
        for (const Feature& f : kWide) b.*f.on = 1, b.*f.level = 100;
    });
    EXPECT_NE(all.first, off.first);
    keep(all.second, stem + "_all");

    auto params = faceParams();
    for (const Feature& f : kLocal) params->block(0).*f.on = 1, params->block(0).*f.level = 100;
    for (const Feature& f : kWide) params->block(0).*f.on = 1, params->block(0).*f.level = 100;
    ParamsView view;
    params->toView(view);
    const std::string target = folder.path() + "/" + stem + "_retouched.jpg";
    ASSERT_EQ(p->saveImage(path.c_str(), target.c_str(), &view, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    vmplat::imageio::DecodeOptions o;
    o.previewSize = 0;
    vmplat::imageio::DecodeResult saved;
    ASSERT_TRUE(vmplat::imageio::decodeImage(target, o, saved));
    EXPECT_EQ(saved.full.width, full.width);
    EXPECT_EQ(saved.full.height, full.height);
}

std::string facePhoto(const char* name) {
    const char* source = std::getenv("VM_SOURCE_DIR");
    return std::string(source ? source : ".") + "/../shared/facedata/photos/" + name;
}

}  // namespace

TEST(FaceRetouchThroughThePlatform, Astronaut) {
    const char* source = std::getenv("VM_SOURCE_DIR");
    runPortrait(std::string(source ? source : ".") + "/retouchkit/tests/data/astronaut.jpg", "astronaut");
}

TEST(FaceRetouchThroughThePlatform, StudioPortrait) {
    const char* source = std::getenv("VM_SOURCE_DIR");
    runPortrait(std::string(source ? source : ".") + "/platform/core/tests/data/studio_portrait.jpg", "studio");
}

TEST(FaceRetouchThroughThePlatform, Portraits) {
    for (const char* name : {"can_003f.jpg", "can_008f.jpg", "can_010f.jpg"}) {
        SCOPED_TRACE(name);
        runPortrait(facePhoto(name), std::string(name).substr(0, 7));
    }
}

// Every kit allocation of a full retouch of the astronaut refused in turn: the pass reports
// failure, the image is left byte for byte as it was, and the kit's allocator gets back all it
// gave.
TEST(FaceRetouchThroughThePlatform, EveryRefusedKitAllocationLeavesTheImage) {
    const char* source = std::getenv("VM_SOURCE_DIR");
    vmplat::imageio::DecodeOptions o;
    o.previewSize = 0;
    vmplat::imageio::DecodeResult decoded;
    ASSERT_TRUE(vmplat::imageio::decodeImage(std::string(source ? source : ".") + "/retouchkit/tests/data/astronaut.jpg",
                                             o, decoded));
    vmplat::imageio::ImageBuffer& photo = decoded.full;
    ASSERT_EQ(photo.bitsPerSample, 8);
    // The top 160 rows: the same face, and every kit allocation site of the whole photo's pass
    // (measured three calls deep) in 842 allocations instead of 980, each on 40% of the pixels.
    ASSERT_GE(photo.height, 160);
    photo.height = 160;
    photo.pixels.resize(size_t(photo.stride) * photo.height);
    vmrk_test::CountingAllocator alloc;
    {
        vmplat::PlatformEntryPoints none;
        vmplat::FaceContext context(none, nullptr);
        context.setKitAllocator(alloc.get());
        auto work = [&](vmsys::blocks::PixelBytes& px) {
            vmplat::WorkImage im;
            im.width = photo.width;
            im.height = photo.height;
            im.stride = photo.stride;
            im.bytesPerPixel = photo.pixelBytes();
            im.data = px.data();
            return im;
        };
        vmsys::blocks::PixelBytes analysed = photo.pixels;
        ASSERT_TRUE(context.kitAnalyse(work(analysed), photo.bgrOrder, true, nullptr, 0));
        auto params = faceParams();
        for (const Feature& f : kLocal) params->block(0).*f.on = 1, params->block(0).*f.level = 100;
        for (const Feature& f : kWide) params->block(0).*f.on = 1, params->block(0).*f.level = 100;
        vmplat::ApplyRecord record;
        record.fillFrom(params->block(0));

        const int held = alloc.outstanding(), before = alloc.allocations();
        vmsys::blocks::PixelBytes px = photo.pixels;
        ASSERT_TRUE(context.faceRetouchPass(*std::make_unique<vmplat::WorkImage>(work(px)), photo.bgrOrder, true, true,
                                            record, nullptr));
        EXPECT_NE(px, photo.pixels);
        const int total = alloc.allocations() - before;
        EXPECT_EQ(alloc.outstanding(), held);
        ASSERT_GT(total, 10);
        // Skin smoothing goes on without the feather image of a region (the image and the two
        // passes of its box mean): the pass succeeds, that region smoothed unfeathered. Every
        // other refusal fails the pass and leaves the image.
        int unfeathered = 0;
        for (int n = 1; n <= total; ++n) {
            px = photo.pixels;
            vmplat::WorkImage im = work(px);
            alloc.failAt(n);
            const bool ok = context.faceRetouchPass(im, photo.bgrOrder, true, true, record, nullptr);
            alloc.failAt(0);
            if (ok) {
                ++unfeathered;
                EXPECT_FALSE(px == photo.pixels) << "allocation " << n;
            } else {
                EXPECT_TRUE(px == photo.pixels) << "allocation " << n;
            }
            EXPECT_EQ(alloc.outstanding(), held) << "allocation " << n;
        }
        EXPECT_EQ(unfeathered, 3);
    }
    EXPECT_EQ(alloc.outstanding(), 0);
    EXPECT_EQ(alloc.badFrees(), 0);
}
