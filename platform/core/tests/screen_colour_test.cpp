// What the screen shows under a monitor profile, on a private X server: the views' copies go
// through the profile on the root window (or the one the settings name), while the display
// buffers that the histogram, printing and the face tools read stay sRGB.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fixture_photos.h"
#include "model/QVMRParams.h"
#include "temp_folder.h"
#include "test_platform.h"
#include "vmplat/core/DisplayFill.h"
#include "vmplat/core/LibraryBinding.h"
#include "vmplat/core/VMRPlatformWin.h"
#include "vmsys/codecs.h"
#include "vmsys/colour.h"
//
#include "private_x_server.h"
#include "vm_scratch.h"
// Xlib's macro, not the codecs' result type.
#undef Status

namespace {

namespace colour = vmsys::colour;
using vmplat::IVMRPlatform;
using vmplat::PlatformImage;

using vmtest::PlatformPtr;

// A 48 x 32 picture: sRGB red, green, blue and mid grey in four columns.
const std::uint8_t kColumns[4][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {128, 128, 128}};  // B, G, R

struct Fixture {
    vmtest::TempFolder folder;
    std::string photo;
    Fixture() {
        vmtest::putBuiltLibraries(folder, {vmplat::BoundLibrary::Noise});
        vmsys::codecs::Frame f;
        f.width = 48;
        f.height = 32;
        f.pixels.resize(f.stride() * f.height);
        for (std::uint32_t y = 0; y < f.height; ++y)
            for (std::uint32_t x = 0; x < f.width; ++x)
                std::memcpy(&f.pixels[(y * f.width + x) * 3], kColumns[x / 12], 3);
        photo = folder.path() + "/columns.png";
        const vmsys::codecs::FrameView v{f.width, f.height, 3, 8, f.stride(), f.pixels.data()};
        EXPECT_EQ(vmsys::codecs::encodeFile(photo, vmsys::codecs::ContainerFormat::Png, v, {}),
                  vmsys::codecs::Status::Ok);
    }
    PlatformPtr open() const {
        PlatformPtr p(vmplat::createPlatform("Velmora Test", folder.path().c_str(), folder.path().c_str(),
                                             vmNoLooksDir().c_str(), false, false));
        EXPECT_TRUE(p);
        if (p) {
            EXPECT_EQ(p->openImage(photo.c_str(), nullptr, 1200, nullptr, nullptr), 0);
        }
        return p;
    }
};

std::vector<std::uint8_t> bytesOf(const PlatformImage& im) {
    return std::vector<std::uint8_t>(im.planes[0],
                                     im.planes[0] + static_cast<std::size_t>(im.stride) * im.height);
}

// lcms2's own conversion of 4-byte blue-first sRGB rows into a profile.
std::vector<std::uint8_t> lcmsConverted(std::vector<std::uint8_t> bgra, const colour::ProfileBytes& profile) {
    cmsHPROFILE from = cmsCreate_sRGBProfile();
    cmsHPROFILE to = cmsOpenProfileFromMem(profile.data(), cmsUInt32Number(profile.size()));
    cmsHTRANSFORM t =
        cmsCreateTransform(from, TYPE_BGRA_8, to, TYPE_BGRA_8, INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
    cmsDoTransform(t, bgra.data(), bgra.data(), cmsUInt32Number(bgra.size() / 4));
    cmsDeleteTransform(t);
    cmsCloseProfile(to);
    cmsCloseProfile(from);
    return bgra;
}

struct Seen {
    std::vector<std::uint8_t> display[2], screen[2];  // uncorrected, corrected
    std::int32_t screenStatus[2] = {-9, -9};
    std::vector<std::uint8_t> histogram;
};

// What a platform hands out for the preview, after an apply that shifts red.
Seen look(IVMRPlatform& p) {
    QVMRParams params;
    VMRParams& b = params.block(0);
    b.bGroupTone = b.bGroupColor = b.bGroupDetails = b.bGroupFace = b.bGroupEyes = b.bGroupSkin = 0;
    b.bGroupMakeup = b.bGroupLooks = b.bGroupPreprocess = b.bGroupFinishing = 0;
    b.bGroupQuickCorrect = 1;
    b.iDeltaR = -40;
    ParamsView view;
    params.toView(view);
    EXPECT_EQ(p.applyParams(&view, nullptr, false), 0);
    Seen s;
    for (int corrected = 0; corrected < 2; ++corrected) {
        PlatformImage im;
        EXPECT_EQ(p.describeImage(&im, corrected == 0, false), 0);
        s.display[corrected] = bytesOf(im);
        PlatformImage screen;
        s.screenStatus[corrected] = p.describeScreenImage(&screen, corrected == 0, false);
        if (s.screenStatus[corrected] == 0) {
            EXPECT_EQ(screen.width, im.width);
            EXPECT_EQ(screen.stride, im.stride);
            s.screen[corrected] = bytesOf(screen);
        }
    }
    s.histogram.resize(1024);
    EXPECT_EQ(p.histogram(s.histogram.data(), nullptr, false, 0), 0);
    return s;
}

TEST(ScreenColours, OnlyWhatTheViewsDrawGoesThroughTheMonitorProfile) {
    vmtest::PrivateXServer server;
    if (!server.connection()) GTEST_SKIP() << "no X server could be started";
    vmplat::setDisplayProfileSetting("");
    const Fixture fixture;

    // Without a profile the screen shows the display buffers as they are.
    PlatformPtr plain = fixture.open();
    ASSERT_TRUE(plain);
    const Seen srgb = look(*plain);
    EXPECT_EQ(srgb.screenStatus[0], 1);
    EXPECT_EQ(srgb.screenStatus[1], 1);
    // Red as decoded, opaque, and shifted by the apply.
    EXPECT_EQ(std::vector<std::uint8_t>(srgb.display[0].begin(), srgb.display[0].begin() + 4),
              (std::vector<std::uint8_t>{0, 0, 255, 255}));
    EXPECT_EQ(srgb.display[1][2], 215);

    const colour::ProfileBytes prophoto = colour::buildProfile(colour::StandardProfile::ProPhoto);
    server.setRootProfile(prophoto);
    PlatformPtr wide = fixture.open();
    ASSERT_TRUE(wide);
    const Seen seen = look(*wide);
    for (int corrected = 0; corrected < 2; ++corrected) {
        SCOPED_TRACE(corrected ? "corrected" : "uncorrected");
        // The buffers everything else reads are the same sRGB bytes ...
        EXPECT_EQ(seen.display[corrected], srgb.display[corrected]);
        // ... and the views' copy is lcms2's conversion of them into the monitor's profile.
        ASSERT_EQ(seen.screenStatus[corrected], 0);
        EXPECT_EQ(seen.screen[corrected], lcmsConverted(srgb.display[corrected], prophoto));
        EXPECT_NE(seen.screen[corrected], seen.display[corrected]);
    }
    EXPECT_EQ(seen.histogram, srgb.histogram);
    // sRGB red, drawn on a ProPhoto screen, is a less saturated value there.
    EXPECT_LT(seen.screen[0][2], 255);
    EXPECT_GT(seen.screen[0][1], 40);

    // A clone shows the same screen.
    PlatformPtr clone(vmplat::clonePlatform(wide.get(), false, false));
    ASSERT_TRUE(clone);
    PlatformImage cloneScreen;
    ASSERT_EQ(clone->describeScreenImage(&cloneScreen, true, false), 0);
    EXPECT_EQ(bytesOf(cloneScreen), seen.screen[0]);

    // The settings' profile wins over the screen's.
    const colour::ProfileBytes adobe = colour::buildProfile(colour::StandardProfile::AdobeCompatible);
    const std::string named = fixture.folder.path() + "/monitor.icm";
    ASSERT_TRUE(colour::writeProfileFile(adobe, named));
    vmplat::setDisplayProfileSetting(named);
    PlatformPtr configured = fixture.open();
    ASSERT_TRUE(configured);
    const Seen chosen = look(*configured);
    ASSERT_EQ(chosen.screenStatus[0], 0);
    EXPECT_EQ(chosen.screen[0], lcmsConverted(srgb.display[0], adobe));
    vmplat::setDisplayProfileSetting("");

    // With the property gone a new platform shows sRGB again; one made before keeps its own.
    server.removeRootProperty("_ICC_PROFILE");
    PlatformPtr after = fixture.open();
    ASSERT_TRUE(after);
    const Seen back = look(*after);
    EXPECT_EQ(back.screenStatus[0], 1);
    EXPECT_EQ(back.display[0], srgb.display[0]);
    PlatformImage kept;
    EXPECT_EQ(wide->describeScreenImage(&kept, true, false), 0);
}

}  // namespace
