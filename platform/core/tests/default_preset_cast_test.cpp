// The default preset on small real photos, opened and corrected through the platform as
// the editor does: a photo given a known colour cast comes back nearer to neutral, and a
// good photo stays as it was. Colour differences are measured in CIELAB through lcms2.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fixture_photos.h"
#include "model/QVMRParams.h"
#include "presets/PresetFile.h"
#include "presets/PresetGroup.h"
#include "resources/resources.h"
#include "temp_folder.h"
#include "vmplat/core/VMRPlatformWin.h"
#include "vmplat/imageio/Decode.h"
#include "vmsys/codecs.h"
#include "vm_scratch.h"

namespace {

using vmplat::IVMRPlatform;

using vmtest::pluginFolder;

struct Released {
    void operator()(IVMRPlatform* p) const {
        if (p) p->release();
    }
};

// 8-bit blue-first pixels, tightly packed.
struct Pixels {
    int width = 0, height = 0;
    std::vector<std::uint8_t> bgr;
};

Pixels readFixture(const std::string& path) {
    vmplat::imageio::DecodeOptions o;
    o.previewSize = 0;
    vmplat::imageio::DecodeResult r;
    Pixels p;
    if (!vmplat::imageio::decodeImage(path, o, r)) return p;
    p.width = r.full.width;
    p.height = r.full.height;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            for (int c = 0; c < 3; ++c) p.bgr.push_back(r.full.row(y)[x * r.full.pixelBytes() + c]);
    return p;
}

// A multiplicative cast on the stored values, as a wrong white balance leaves it.
Pixels withCast(const Pixels& src, float red, float green, float blue) {
    Pixels out = src;
    const float gain[3] = {blue, green, red};
    for (std::size_t i = 0; i < out.bgr.size(); ++i)
        out.bgr[i] = static_cast<std::uint8_t>(std::lround(std::min(255.0f, out.bgr[i] * gain[i % 3])));
    return out;
}

// Exposure and contrast faults on the stored values: a gain (under- or over-exposure), or
// the levels pulled halfway toward mid grey (low contrast).
Pixels withGain(const Pixels& src, float gain) {
    return withCast(src, gain, gain, gain);
}

Pixels withLowContrast(const Pixels& src) {
    Pixels out = src;
    for (std::uint8_t& v : out.bgr) v = static_cast<std::uint8_t>(std::lround(128.0f + (v - 128.0f) * 0.5f));
    return out;
}

std::vector<cmsCIELab> toLab(const Pixels& p) {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_BGR_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC,
                                         cmsFLAGS_NOCACHE);
    cmsCloseProfile(srgb);
    cmsCloseProfile(lab);
    std::vector<cmsCIELab> out(static_cast<std::size_t>(p.width) * p.height);
    if (t) {
        cmsDoTransform(t, p.bgr.data(), out.data(), static_cast<cmsUInt32Number>(out.size()));
        cmsDeleteTransform(t);
    }
    return out;
}

// The photo's neutral-ish pixels: the tenth of its mid-tones with the least chroma (below
// 20 in any case). The cast is how far their mean a*b* lies from the original's.
class CastMeter {
public:
    explicit CastMeter(const Pixels& original) : reference_(toLab(original)), mask_(reference_.size(), 0) {
        std::vector<double> chroma;
        for (const cmsCIELab& p : reference_)
            if (p.L > 15 && p.L < 95) chroma.push_back(std::hypot(p.a, p.b));
        const std::size_t k = std::min(chroma.size() - 1, reference_.size() / 10);
        std::nth_element(chroma.begin(), chroma.begin() + static_cast<std::ptrdiff_t>(k), chroma.end());
        const double limit = std::min(20.0, chroma[k]);
        for (std::size_t i = 0; i < reference_.size(); ++i) {
            const cmsCIELab& p = reference_[i];
            mask_[i] = p.L > 15 && p.L < 95 && std::hypot(p.a, p.b) <= limit;
        }
        meanAB(reference_, refA_, refB_);
    }
    double cast(const Pixels& image) const {
        double a = 0, b = 0;
        meanAB(toLab(image), a, b);
        return std::hypot(a - refA_, b - refB_);
    }
    double meanDeltaE(const Pixels& image) const {
        const std::vector<cmsCIELab> lab = toLab(image);
        double sum = 0;
        for (std::size_t i = 0; i < lab.size(); ++i)
            sum += cmsCIE2000DeltaE(&lab[i], &reference_[i], 1, 1, 1);
        return sum / static_cast<double>(lab.size());
    }

private:
    void meanAB(const std::vector<cmsCIELab>& lab, double& a, double& b) const {
        double n = 0;
        a = b = 0;
        for (std::size_t i = 0; i < lab.size(); ++i)
            if (mask_[i]) a += lab[i].a, b += lab[i].b, n += 1;
        if (n > 0) a /= n, b /= n;
    }
    std::vector<cmsCIELab> reference_;
    std::vector<std::uint8_t> mask_;
    double refA_ = 0, refB_ = 0;
};

QVMRParams defaultPresetParams() {
    vmInitPresetResources();
    PresetCollection trovane;
    if (!readPresetFile(":/presets/trovane.preset", true, false, trovane) || trovane.groups.empty())
        return QVMRParams(4);
    const QSharedPointer<Preset> preset = trovane.groups[0]->findPreset("Intelligent Auto", "en");
    return preset ? QVMRParams(*preset->params()) : QVMRParams(4);
}

// Writes `image` as a PNG, opens it through a platform as the editor opens a file, applies
// `params` at full resolution and hands back the corrected pixels and the apply's result.
struct Corrected {
    Pixels pixels;
    vmplat::ApplyResult result;
};

Corrected correct(const Pixels& image, QVMRParams params) {
    Corrected out;
    vmtest::TempFolder folder;
    const std::string path = folder.path() + "/photo.png";
    vmsys::codecs::FrameView v;
    v.width = static_cast<std::uint32_t>(image.width);
    v.height = static_cast<std::uint32_t>(image.height);
    v.stride = static_cast<std::size_t>(image.width) * 3;
    v.pixels = image.bgr.data();
    if (vmsys::codecs::encodeFile(path, vmsys::codecs::ContainerFormat::Png, v, {}) !=
        vmsys::codecs::Status::Ok)
        return out;
    std::unique_ptr<IVMRPlatform, Released> platform(vmplat::createPlatform(
        "Velmora Test", pluginFolder().c_str(), folder.path().c_str(), vmNoLooksDir().c_str(), false, false));
    if (!platform || platform->openImage(path.c_str(), nullptr, 400, nullptr, nullptr) != 0) return out;
    ParamsView view;
    params.toView(view);
    if (platform->applyParams(&view, &out.result, true) != 0) return out;
    vmplat::PlatformImage pi;
    platform->describeImage(&pi, false, true);
    out.pixels.width = pi.width;
    out.pixels.height = pi.height;
    for (int y = 0; y < pi.height; ++y)
        for (int x = 0; x < pi.width; ++x)
            for (int c = 0; c < 3; ++c)
                out.pixels.bgr.push_back(
                    pi.planes[0][static_cast<std::size_t>(y) * pi.stride + x * pi.channels + c]);
    return out;
}

TEST(DefaultPresetOnRealPhotos, CastPhotosMoveTowardNeutral) {
    struct Case {
        const char* photo;
        const char* cast;
        float red, green, blue;
        double keepsAtMost;  // share of the cast left after correction
    };
    // The portrait's grey backdrop shows every cast; the cat under a warm cast is the
    // case that was seen left untouched when tint removal was off.
    const Case cases[] = {
        {"studio_portrait.jpg", "warm", 1.0f, 0.85f, 0.6f, 0.75},
        {"studio_portrait.jpg", "cool", 0.7f, 0.85f, 1.0f, 0.75},
        {"studio_portrait.jpg", "green", 0.8f, 1.0f, 0.75f, 0.75},
        {"studio_portrait.jpg", "magenta", 1.0f, 0.75f, 0.92f, 0.75},
        {"chelsea.jpg", "warm", 1.0f, 0.85f, 0.6f, 0.5},
    };
    const QVMRParams params = defaultPresetParams();
    ASSERT_EQ(params.block(0).tintOn, 1) << "the default preset removes casts";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.photo) + ", " + c.cast + " cast");
        const Pixels original = readFixture(vmtest::fixturePhoto(c.photo));
        ASSERT_GT(original.width, 0);
        const CastMeter meter(original);
        const Pixels cast = withCast(original, c.red, c.green, c.blue);
        const double before = meter.cast(cast);
        ASSERT_GT(before, 10.0) << "a cast a person sees plainly";
        const Corrected corrected = correct(cast, params);
        ASSERT_EQ(corrected.pixels.width, original.width);
        EXPECT_EQ(corrected.result.abnormalTint, 1) << "the engine saw the cast";
        EXPECT_LT(meter.cast(corrected.pixels), before * c.keepsAtMost);
        EXPECT_LT(meter.meanDeltaE(corrected.pixels), meter.meanDeltaE(cast))
            << "nearer to the original overall";
    }
}

TEST(DefaultPresetOnRealPhotos, TheCastStaysWithTintRemovalOff) {
    // The same warm portrait with only tint removal switched off: what corrects the cast
    // above is the preset's tint removal, not the exposure or contrast stages.
    QVMRParams params = defaultPresetParams();
    params.block(0).tintOn = 0;
    const Pixels original = readFixture(vmtest::fixturePhoto("studio_portrait.jpg"));
    ASSERT_GT(original.width, 0);
    const CastMeter meter(original);
    const Pixels cast = withCast(original, 1.0f, 0.85f, 0.6f);
    const Corrected corrected = correct(cast, params);
    ASSERT_EQ(corrected.pixels.width, original.width);
    EXPECT_GT(meter.cast(corrected.pixels), meter.cast(cast) * 0.9);
}

TEST(DefaultPresetOnRealPhotos, ExposureAndContrastFaultsComeBackTowardTheOriginal) {
    // The report found the preset's automatic levels doing most of its good: a dark photo
    // is brightened and a flat one stretched, each well toward the original.
    struct Case {
        const char* photo;
        const char* fault;
        bool lowContrast;
        float gain;
        double keepsAtMost;  // share of the difference left after correction
    };
    const Case cases[] = {
        {"studio_portrait.jpg", "under-exposed", false, 0.5f, 0.6},
        {"studio_portrait.jpg", "low contrast", true, 1.0f, 0.6},
        {"chelsea.jpg", "under-exposed", false, 0.5f, 0.6},
    };
    const QVMRParams params = defaultPresetParams();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.photo) + ", " + c.fault);
        const Pixels original = readFixture(vmtest::fixturePhoto(c.photo));
        ASSERT_GT(original.width, 0);
        const CastMeter meter(original);
        const Pixels faulty = c.lowContrast ? withLowContrast(original) : withGain(original, c.gain);
        const double before = meter.meanDeltaE(faulty);
        ASSERT_GT(before, 5.0) << "a fault a person sees plainly";
        const Corrected corrected = correct(faulty, params);
        ASSERT_EQ(corrected.pixels.width, original.width);
        EXPECT_LT(meter.meanDeltaE(corrected.pixels), before * c.keepsAtMost);
    }
}

TEST(DefaultPresetOnRealPhotos, AGoodPhotoStaysGood) {
    const Pixels original = readFixture(vmtest::fixturePhoto("studio_portrait.jpg"));
    ASSERT_GT(original.width, 0);
    const CastMeter meter(original);
    const Corrected corrected = correct(original, defaultPresetParams());
    ASSERT_EQ(corrected.pixels.width, original.width);
    EXPECT_EQ(corrected.result.abnormalTint, 0) << "no cast is seen where there is none";
    EXPECT_LT(meter.meanDeltaE(corrected.pixels), 1.0);
    EXPECT_LT(meter.cast(corrected.pixels), 1.0);
}

}  // namespace
