// Teeth whitening through the platform as the editor uses it, on a smiling and a closed
// mouth at the sizes photos come in, and on a noisy group photo's preview: a smile's teeth
// come out brighter at every size, and nothing below closed lips is lightened.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bundle_group.h"
#include "fixture_photos.h"
#include "fixtures.h"
#include "model/QVMRParams.h"
#include "support/face_tool_params.h"
#include "temp_folder.h"
#include "vmplat/core/VMRPlatformWin.h"
#include "vmplat/imageio/Decode.h"
#include "vmplat/imageio/ImageBuffer.h"
#include "vmplat/qt/VmrFace.h"
#include "vmsys/codecs.h"
#include "vm_sanitized.h"
#include "vm_scratch.h"

namespace {

using vmplat::IVMRPlatform;
using vmplat::PlatformImage;
namespace io = vmplat::imageio;

struct Released {
    void operator()(IVMRPlatform* p) const {
        if (p) p->release();
    }
};

std::unique_ptr<IVMRPlatform, Released> platformFor(const vmtest::TempFolder& folder, bool previewOnly) {
    return std::unique_ptr<IVMRPlatform, Released>(
        vmplat::createPlatform("Velmora Test", vmtest::pluginFolder().c_str(), folder.path().c_str(),
                               vmNoLooksDir().c_str(), previewOnly, previewOnly));
}

// No engine correction; of the face tools only teeth whitening, at `level`.
std::unique_ptr<QVMRParams> teeth(int level) {
    auto params = std::make_unique<QVMRParams>();
    VMRParams& b = params->block(0);
    facetest::faceToolsOnlyAllOff(b);
    b.fbTeethOn = level > 0;
    b.fbTeeth = level;
    return params;
}

// The platform's corrected rendering (full resolution, or the preview of a preview-only
// platform) with teeth whitening at `level`, as luma.
struct Luma {
    int width = 0, height = 0;
    std::vector<uint8_t> values;
    int at(int x, int y) const { return values[size_t(y) * width + x]; }
};
Luma render(IVMRPlatform* p, int level) {
    auto params = teeth(level);
    ParamsView view;
    params->toView(view);
    vmplat::ApplyResult result;
    Luma out;
    EXPECT_EQ(p->applyParams(&view, &result, true), 0);
    PlatformImage im;
    if (p->describeImage(&im, false, true) != 0 || !im.planes[0]) return out;
    out.width = im.width;
    out.height = im.height;
    out.values.resize(size_t(im.width) * im.height);
    const int r = im.bgrOrder ? 2 : 0, b = 2 - r;
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x) {
            const uint8_t* s = im.planes[0] + size_t(y) * im.stride + size_t(x) * im.channels;
            out.values[size_t(y) * im.width + x] = uint8_t((77 * s[r] + 150 * s[1] + 29 * s[b]) >> 8);
        }
    return out;
}

// A face by its labelled eyes, in the pixels of a rendering.
struct Face {
    double ex, ey;  // eye midpoint
    double d;       // eye distance
};

// What whitening did to one face: the mean luma gain over the teeth (a band across the
// mouth, below the eye line by 0.95 to 1.15 eye distances), and the largest gain anywhere
// on the face and around it (from 1.5 eye distances above the eye line to 2.5 below it,
// 1.6 to either side) in two parts: above the mouth (down to 0.6 eye distances below the
// eye line: the eyes, brows and nose) and all of it.
struct Outcome {
    double teethGain = 0;
    int aboveMouth = 0;
    int anywhere = 0;
};
Outcome measure(const Luma& off, const Luma& on, const Face& f) {
    Outcome o;
    double sum = 0;
    int n = 0;
    for (int y = int(f.ey + 0.95 * f.d); y <= int(f.ey + 1.15 * f.d); ++y)
        for (int x = int(f.ex - 0.45 * f.d); x <= int(f.ex + 0.45 * f.d); ++x) {
            sum += on.at(x, y) - off.at(x, y);
            ++n;
        }
    o.teethGain = n ? sum / n : 0;
    const int y0 = std::max(0, int(f.ey - 1.5 * f.d)), y1 = std::min(off.height, int(f.ey + 2.5 * f.d));
    const int x0 = std::max(0, int(f.ex - 1.6 * f.d)), x1 = std::min(off.width, int(f.ex + 1.6 * f.d));
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const int gain = std::abs(on.at(x, y) - off.at(x, y));
            o.anywhere = std::max(o.anywhere, gain);
            if (y < f.ey + 0.6 * f.d) o.aboveMouth = std::max(o.aboveMouth, gain);
        }
    return o;
}

// Whether the kit holds the lips of the face: one of its faces has the outer lip contour of
// its landmarks (points 32 to 43) centred within a third of the eye distance of where the
// labelled eyes put the mouth. Only inside those lips can teeth be whitened; a face whose
// box or eyes the detector placed off gets its landmarks off too.
bool kitHasTheLips(IVMRPlatform* p, const Face& f, double scale) {
    VMR_FACE* faces = nullptr;
    std::int32_t count = 0;
    if (p->faces(&faces, &count) != 0 || !faces) return false;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t* L = faces[i].landmarks;  // x, y pairs
        if (!L || faces[i].landmarkCount < 44) continue;
        double cx = 0, cy = 0;
        for (int k = 32; k < 44; ++k) {
            cx += L[2 * k] / 12.0;
            cy += L[2 * k + 1] / 12.0;
        }
        if (std::hypot(cx * scale - f.ex, cy * scale - (f.ey + 1.1 * f.d)) < f.d / 3) return true;
    }
    return false;
}

std::string bundlePhoto(const char* name) {
    const char* source = std::getenv("VM_SOURCE_DIR");
    return std::string(source ? source : ".") + "/../shared/facedata/photos/" + name;
}

// The 675 x 675 bundle portrait at `side` x `side` (cubic resampling), as a JPEG.
std::string portraitAt(const vmtest::TempFolder& folder, const char* name, int side) {
    io::DecodeOptions o;
    o.previewSize = 0;
    io::DecodeResult decoded;
    if (!io::decodeImage(bundlePhoto(name), o, decoded)) return {};
    io::ImageBuffer sized;
    if (!io::resampleImage(decoded.full, side, side, io::Filter::Cubic, sized)) return {};
    const vmsys::codecs::FrameView view{uint32_t(sized.width), uint32_t(sized.height), 3, 8,
                                        size_t(sized.stride),  sized.pixels.data()};
    vmsys::codecs::WriteOptions w;
    w.quality = 0.95f;
    const std::string path = folder.path() + "/" + std::to_string(side) + "_" + name;
    return vmsys::codecs::encodeFile(path, vmsys::codecs::ContainerFormat::Jpeg, view, w) ==
                   vmsys::codecs::Status::Ok
               ? path
               : std::string();
}

// A smile's teeth gain at least this much on average at level 100.
constexpr double kTeethGain = 3.0;

TEST(TeethWhiteningSizes, SmilesWhitenAndClosedMouthsStayAtEverySize) {
    struct Portrait {
        const char* name;
        bool smiling;
        double eyes[4];  // photos.tsv
    };
    const Portrait portraits[] = {
        {"lon_smiling_front_008_08.jpg", true, {284.3, 317.5, 393.6, 326.2}},
        {"lon_neutral_front_138_03.jpg", false, {289.0, 292.2, 384.8, 288.9}},
        {"lon_neutral_front_124_03.jpg", false, {283.4, 304.8, 385.2, 306.0}},
    };
    // A sanitizer build, where each size costs several times as much, takes the smallest and
    // the largest; the Release run takes every size.
    const std::vector<int> sides =
        kVmSanitizedBuild ? std::vector<int>{675, 3000} : std::vector<int>{675, 1200, 2000, 3000};
    vmtest::TempFolder folder;
    for (const Portrait& portrait : portraits) {
        for (int side : sides) {
            SCOPED_TRACE(std::string(portrait.name) + " at " + std::to_string(side));
            const std::string path = portraitAt(folder, portrait.name, side);
            ASSERT_FALSE(path.empty());
            auto p = platformFor(folder, false);
            ASSERT_NE(p, nullptr);
            ASSERT_EQ(p->openImage(path.c_str(), nullptr, 1200, nullptr, nullptr), 0);
            const Luma off = render(p.get(), 0);
            const Luma on = render(p.get(), 100);
            ASSERT_EQ(off.width, side);
            const double k = side / 675.0;
            const Face face{
                (portrait.eyes[0] + portrait.eyes[2]) / 2 * k, (portrait.eyes[1] + portrait.eyes[3]) / 2 * k,
                std::hypot(portrait.eyes[2] - portrait.eyes[0], portrait.eyes[3] - portrait.eyes[1]) * k};
            const Outcome o = measure(off, on, face);
            if (portrait.smiling) {
                EXPECT_TRUE(kitHasTheLips(p.get(), face, 1.0));
                EXPECT_GT(o.teethGain, kTeethGain);
            } else {
                EXPECT_EQ(o.anywhere, 0) << "a closed mouth whitens nothing";
            }
            EXPECT_EQ(o.aboveMouth, 0) << "nothing above the mouth is whitened";
        }
    }
}

// The six faces of the noisy 6000 x 4000 group in the 1200 x 800 preview the editor shows:
// each face is 400 pixels there, its box and eyes only roughly placed.
TEST(TeethWhiteningSizes, GroupPreviewWhitensTheSmilesOnly) {
    vmtest::TempFolder folder;
    const std::string path = fixtures::groupPhoto();
    ASSERT_FALSE(path.empty());
    auto p = platformFor(folder, true);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->openImage(path.c_str(), nullptr, 1200, nullptr, nullptr), 0);
    const Luma off = render(p.get(), 0);
    const Luma on = render(p.get(), 100);
    ASSERT_EQ(off.width, 1200);
    const double k = off.width / 6000.0;
    for (const fixtures::GroupFace& f : fixtures::groupFaces()) {
        SCOPED_TRACE(f.photo);
        const Face face{(f.eyes[0] + f.eyes[2]) / 2 * k, (f.eyes[1] + f.eyes[3]) / 2 * k,
                        std::hypot(f.eyes[2] - f.eyes[0], f.eyes[3] - f.eyes[1]) * k};
        const Outcome o = measure(off, on, face);
        // The third smile parts its lips only a little: its teeth may stay as they are.
        if (f.smiling && f.photo != "lon_smiling_front_018_08.jpg" && kitHasTheLips(p.get(), face, 1.0)) {
            EXPECT_GT(o.teethGain, kTeethGain);
        }
        if (!f.smiling) {
            EXPECT_EQ(o.anywhere, 0) << "a closed mouth whitens nothing";
        }
        EXPECT_EQ(o.aboveMouth, 0) << "nothing above the mouth is whitened";
    }
}

// The noisy 6000 x 4000 group of six in which a closed mouth's eye, the skin above a lip
// and a collar came out whitened, at full resolution as it is saved: only teeth change,
// inside lips the kit holds, and the closed mouths not at all.
TEST(TeethWhiteningSizes, GroupOfSixWhitensOnlyTeethAtFullSize) {
    vmtest::TempFolder folder;
    const std::string path = bundle::groupJpeg(folder.path());
    ASSERT_FALSE(path.empty());
    auto p = platformFor(folder, false);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->openImage(path.c_str(), nullptr, 1200, nullptr, nullptr), 0);
    const Luma off = render(p.get(), 0);
    const Luma on = render(p.get(), 100);
    ASSERT_EQ(off.width, 3 * bundle::kTile);
    const std::vector<bundle::Eyes> eyes = bundle::groupEyes();
    ASSERT_EQ(eyes.size(), 6u);
    for (size_t i = 0; i < eyes.size(); ++i) {
        SCOPED_TRACE(bundle::groupNames()[i]);
        const Face face{eyes[i].midX(), eyes[i].midY(), eyes[i].distance()};
        const Outcome o = measure(off, on, face);
        // Faces 2 and 5 show their teeth; faces 1 and 4 smile with closed lips.
        const bool teethShow = i == 1 || i == 4;
        if (teethShow) {
            EXPECT_TRUE(kitHasTheLips(p.get(), face, 1.0));
            EXPECT_GT(o.teethGain, kTeethGain);
        } else {
            EXPECT_EQ(o.anywhere, 0) << "a closed mouth whitens nothing";
        }
        EXPECT_EQ(o.aboveMouth, 0) << "nothing above the mouth is whitened";
        // Nothing of the tile outside the face either: collars, hair, background.
        const int tx = int(i % 3) * bundle::kTile, ty = int(i / 3) * bundle::kTile;
        int outside = 0;
        for (int y = ty; y < ty + bundle::kTile; ++y)
            for (int x = tx; x < tx + bundle::kTile; ++x) {
                if (std::abs(x - face.ex) < 1.6 * face.d && y > face.ey - 1.5 * face.d && y < face.ey + 2.5 * face.d)
                    continue;
                if (on.at(x, y) != off.at(x, y)) ++outside;
            }
        EXPECT_EQ(outside, 0) << "pixels changed beside the face";
    }
}

}  // namespace
