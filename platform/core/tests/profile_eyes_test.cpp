// The bundle's profiles saved with every eye feature at 100: a face handed on in profile shows
// one eye, and its other eye point (behind the eye, on the temple, the ear or the hair) gets no
// eye feature, whether the save detects the faces itself or is given them as the editor hands
// them on (ids, eye points and views).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fixture_photos.h"
#include "kit_test_support.h"
#include "model/QVMRParams.h"
#include "support/face_tool_params.h"
#include "temp_folder.h"
#include "vmplat/core/FaceContext.h"
#include "vmplat/core/VMRPlatformWin.h"
#include "vmplat/imageio/Decode.h"
#include "vmplat/qt/VmrFace.h"
#include "vm_sanitized.h"
#include "vm_scratch.h"
#include "vm_test_data.h"

namespace {

using vmplat::IVMRPlatform;

struct Released {
    void operator()(IVMRPlatform* p) const {
        if (p) p->release();
    }
};

std::string bundle() {
    const char* source = std::getenv("VM_SOURCE_DIR");
    return std::string(source ? source : ".") + "/../shared/facedata";
}

struct Profile {
    std::string photo;
    double x, y, w, h;  // the labelled face square
};

// The rows of photos.tsv whose view is a profile.
std::vector<Profile> bundleProfiles() {
    std::ifstream in(bundle() + "/photos.tsv");
    std::vector<Profile> out;
    std::string line;
    if (!std::getline(in, line)) return out;
    std::vector<std::string> header;
    {
        std::stringstream s(line);
        for (std::string f; std::getline(s, f, '\t');) header.push_back(f);
    }
    auto column = [&](const char* name) {
        return size_t(std::find(header.begin(), header.end(), name) - header.begin());
    };
    const size_t photo = column("photo"), view = column("view_bin"), x = column("x"), y = column("y"), w = column("w"),
                 h = column("h");
    while (std::getline(in, line)) {
        std::vector<std::string> c;
        std::stringstream s(line);
        for (std::string f; std::getline(s, f, '\t');) c.push_back(f);
        if (c.size() < header.size() || c[view] != "profile") continue;
        out.push_back({c[photo], std::stod(c[x]), std::stod(c[y]), std::stod(c[w]), std::stod(c[h])});
    }
    return out;
}

TEST(ProfileEyes, TheHiddenEyeOfEveryBundleProfileGetsNoEyeFeature) {
    const std::vector<Profile> profiles = bundleProfiles();
    if (profiles.empty()) VM_SKIP_WITHOUT_DATA("no face bundle beside the project");
    ASSERT_GE(profiles.size(), 80u);
    // A sanitizer build, where each photo costs several times as much, takes every eighth.
    const size_t stride = kVmSanitizedBuild ? 8 : 1;
    size_t hiding = 0, checked = 0;
    for (size_t n = 0; n < profiles.size(); n += stride) {
        const Profile& t = profiles[n];
        SCOPED_TRACE(t.photo);
        const std::string path = bundle() + "/photos/" + t.photo + ".jpg";
        vmtest::TempFolder folder;
        std::unique_ptr<IVMRPlatform, Released> p(vmplat::createPlatform(
            "Velmora Test", vmtest::pluginFolder().c_str(), folder.path().c_str(), vmNoLooksDir().c_str(), false, false));
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(p->openImage(path.c_str(), nullptr, 1200, nullptr, nullptr), 0);
        VMR_FACE* list = nullptr;
        int32_t count = 0;
        ASSERT_EQ(p->faces(&list, &count), 0);
        // The face whose box holds the middle of the labelled square.
        const double cx = t.x + t.w / 2, cy = t.y + t.h / 2;
        const VMR_FACE* face = nullptr;
        for (int32_t i = 0; i < count; ++i)
            if (cx > list[i].x && cx < list[i].x + list[i].width && cy > list[i].y && cy < list[i].y + list[i].height)
                face = &list[i];
        ASSERT_NE(face, nullptr) << "the profile is found";
        ++checked;
        if (std::abs(face->yaw) < 60) continue;  // handed on as showing both eyes
        ++hiding;
        // Positive views point the nose to the image's left: the first eye is the one shown.
        const double sx = face->yaw > 0 ? face->eye1X : face->eye2X, sy = face->yaw > 0 ? face->eye1Y : face->eye2Y;
        const double hx = face->yaw > 0 ? face->eye2X : face->eye1X, hy = face->yaw > 0 ? face->eye2Y : face->eye1Y;
        std::vector<VMR_FACE> shown(1);
        shown[0].id = face->id;
        shown[0].yaw = face->yaw;
        shown[0].eye1X = face->eye1X, shown[0].eye1Y = face->eye1Y, shown[0].eye2X = face->eye2X, shown[0].eye2Y = face->eye2Y;

        vmplat::imageio::DecodeOptions o;
        o.previewSize = 0;
        vmplat::imageio::DecodeResult original;
        ASSERT_TRUE(vmplat::imageio::decodeImage(path, o, original));
        QVMRParams params;
        VMRParams& b = params.block(0);
        facetest::faceToolsOnlyAllOff(b);
        b.fbEyeEnhanceOn = b.fbEyeEnlargeOn = b.fbEyeCirclesOn = b.fbCatchlightOn = 1;
        b.fbEyeEnhance = b.fbEyeEnlarge = b.fbEyeCircles = b.fbCatchlight = 100;
        b.bMascara = b.bEyeshadow = b.bEyeliner = 1;
        b.iMascara = b.iEyeshadow = b.iEyeliner = 100;
        // Detected by the save itself, and given as the editor hands the face on.
        for (const bool given : {false, true}) {
            SCOPED_TRACE(given ? "faces given" : "faces detected");
            ParamsView view;
            params.toView(view);
            view.faces = given ? shown.data() : nullptr;
            view.faceCount = given ? 1 : 0;
            const std::string target = folder.path() + "/saved.tif";
            ASSERT_EQ(p->saveImage(path.c_str(), target.c_str(), &view, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
            vmplat::imageio::DecodeResult saved;
            ASSERT_TRUE(vmplat::imageio::decodeImage(target, o, saved));
            const vmplat::imageio::ImageBuffer &a = original.full, &s = saved.full;
            ASSERT_EQ(s.width, a.width);
            ASSERT_EQ(s.height, a.height);
            ASSERT_EQ(s.channels, a.channels);
            // An eye's reach (0.12 face squares) round the hidden point, less that round the shown eye.
            const double r = 0.12 * t.w;
            int changed = 0, most = 0;
            for (int y = std::max(0, int(hy - r)); y <= std::min(a.height - 1, int(hy + r)); ++y)
                for (int x = std::max(0, int(hx - r)); x <= std::min(a.width - 1, int(hx + r)); ++x) {
                    if (std::hypot(x - hx, y - hy) > r || std::hypot(x - sx, y - sy) <= r) continue;
                    const uint8_t* pa = a.pixels.data() + size_t(y) * a.stride + size_t(x) * a.channels;
                    const uint8_t* ps = s.pixels.data() + size_t(y) * s.stride + size_t(x) * s.channels;
                    int c = 0;
                    for (int k = 0; k < 3; ++k) c = std::max(c, std::abs(pa[k] - ps[k]));
                    if (c > 0) ++changed, most = std::max(most, c);
                }
            EXPECT_EQ(changed, 0) << "pixels changed round the hidden eye's point " << hx << "," << hy
                                  << ", by up to " << most << " levels";
        }
    }
    // Most of the bundle's profiles are handed on as profiles (the others, whose two points are
    // closer than a frontal face's eyes, cannot be told from half-profiles by them).
    EXPECT_GE(hiding * 2, checked) << hiding << " of " << checked << " handed on in profile";
}

}  // namespace
