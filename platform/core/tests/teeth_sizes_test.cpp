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

#include "fixture_photos.h"
#include "fixtures.h"
#include "model/QVMRParams.h"
#include "support/face_tool_params.h"
#include "temp_folder.h"
#include "vmplat/core/VMRPlatformWin.h"
#include "vmplat/imageio/Decode.h"
#include "vmplat/imageio/ImageBuffer.h"
#include "vmsys/codecs.h"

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
                               "/tmp/vm-no-looks", previewOnly, previewOnly));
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
// mouth, below the eye line by 0.95 to 1.15 eye distances) and the largest gain below
// the lips (1.35 to 2 eye distances below the eye line).
struct Outcome {
    double teethGain = 0;
    int belowLips = 0;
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
    for (int y = int(f.ey + 1.35 * f.d); y < std::min(off.height, int(f.ey + 2.0 * f.d)); ++y)
        for (int x = int(f.ex - 0.6 * f.d); x <= int(f.ex + 0.6 * f.d); ++x)
            o.belowLips = std::max(o.belowLips, on.at(x, y) - off.at(x, y));
    return o;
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

// A smile's teeth gain at least this much on average at level 100; closed lips' skin no
// more than this anywhere.
constexpr double kTeethGain = 3.0;
constexpr int kBelowLipsGain = 8;

TEST(TeethWhiteningSizes, SmilesWhitenAndClosedMouthsStayAtEverySize) {
    struct Portrait {
        const char* name;
        bool smiling;
        double eyes[4];  // photos.tsv
    };
    const Portrait portraits[] = {
        {"lon_smiling_front_008_08.jpg", true, {284.3, 317.5, 393.6, 326.2}},
        {"lon_neutral_front_138_03.jpg", false, {289.0, 292.2, 384.8, 288.9}},
    };
    vmtest::TempFolder folder;
    for (const Portrait& portrait : portraits) {
        for (int side : {675, 1200, 2000, 3000}) {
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
                EXPECT_GT(o.teethGain, kTeethGain);
            }
            EXPECT_LE(o.belowLips, kBelowLipsGain);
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
        if (f.smiling && f.photo != "lon_smiling_front_018_08.jpg") {
            EXPECT_GT(o.teethGain, kTeethGain);
        }
        EXPECT_LE(o.belowLips, kBelowLipsGain);
    }
}

}  // namespace
