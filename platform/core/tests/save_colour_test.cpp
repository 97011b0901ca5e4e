// Saved files carry the colour space the user chose: the platform binds its output profiles
// (the files beside the program, else the built-in spaces) and every save choice decides the
// profile the file embeds and the colours of its pixels. Files are read back with the codec
// layer and, for the colours, through their embedded profile with lcms2 alone.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fixture_photos.h"
#include "fixtures.h"
#include "model/QVMRParams.h"
#include "temp_folder.h"
#include "test_platform.h"
#include "vmplat/core/LibraryBinding.h"
#include "vmplat/core/VMRPlatformWin.h"
#include "vmplat/imageio/Decode.h"
#include "vmplat/imageio/Save.h"
#include "vmsys/codecs.h"
#include "vmsys/colour.h"
#include "vm_scratch.h"

namespace {

namespace codecs = vmsys::codecs;
namespace colour = vmsys::colour;
namespace io = vmplat::imageio;
using vmplat::IVMRPlatform;
using vmplat::VMRPlatformWin;

using vmtest::PlatformPtr;

enum class ProfileFiles { Present, Absent, CorruptProPhoto, EmptyAdobe };

// A plug-in folder of its own: the noise library alone (no engine, so a save only decodes,
// converts and encodes) and the output profiles as the case wants them. The files that are
// there differ from the built-in spaces in their header, so the test sees which one won.
struct PluginFolder {
    vmtest::TempFolder folder;
    std::vector<std::uint8_t> proPhotoFile, adobeFile;

    explicit PluginFolder(ProfileFiles files) {
        vmtest::putBuiltLibraries(folder, {vmplat::BoundLibrary::Noise});
        if (files == ProfileFiles::Absent) return;
        std::filesystem::create_directories(folder.path() + "/supportfiles/Profiles");
        proPhotoFile = colour::buildProfile(colour::StandardProfile::ProPhoto);
        adobeFile = colour::buildProfile(colour::StandardProfile::AdobeCompatible);
        proPhotoFile[24] ^= 0x11;  // another creation date
        adobeFile[24] ^= 0x11;
        if (files == ProfileFiles::CorruptProPhoto) proPhotoFile = std::vector<std::uint8_t>(700, 0x5A);
        if (files == ProfileFiles::EmptyAdobe) adobeFile.clear();
        write(colour::profilePath(folder.path(), 1), proPhotoFile);
        write(colour::profilePath(folder.path(), 2), adobeFile);
    }
    static void write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    PlatformPtr platform() const {
        return PlatformPtr(vmplat::createPlatform("Velmora Test", folder.path().c_str(),
                                                  folder.path().c_str(), vmNoLooksDir().c_str(), false,
                                                  false));
    }
};

// Every correction group off: the save writes the decoded pixels, converted.
struct NeutralView {
    QVMRParams params;
    ParamsView view;
    NeutralView() {
        VMRParams& b = params.block(0);
        b.bGroupTone = b.bGroupColor = b.bGroupDetails = b.bGroupFace = b.bGroupEyes = b.bGroupSkin = 0;
        b.bGroupMakeup = b.bGroupLooks = b.bGroupPreprocess = b.bGroupQuickCorrect = b.bGroupFinishing = 0;
        params.toView(view);
    }
};

int save(IVMRPlatform& p, const std::string& source, const std::string& target, int colourSpace) {
    static const NeutralView neutral;
    io::SaveImageOptions o;
    o.quality = 1.0f;
    o.colourSpace = colourSpace;
    return p.saveImage(source.c_str(), target.c_str(), &neutral.view, &o, nullptr, nullptr, nullptr, nullptr);
}

codecs::Frame decoded(const std::string& path) {
    codecs::Frame f;
    EXPECT_EQ(codecs::decodeFile(path, f), codecs::Status::Ok) << path;
    return f;
}

// An 8-bit blue-first frame widened to 16-bit red-first samples, at most `width` pixels
// of its top-left corner kept (16-bit files are slow to compress; their colours are what counts).
codecs::Frame widened(const codecs::Frame& f, std::uint32_t width = 1u << 30) {
    codecs::Frame w;
    w.width = std::min(f.width, width);
    w.height = std::min(f.height, width * 2 / 3);
    w.bitsPerSample = 16;
    w.iccProfile = f.iccProfile;
    w.pixels.resize(w.stride() * w.height);
    for (std::uint32_t y = 0; y < w.height; ++y) {
        const std::uint8_t* s = &f.pixels[y * f.stride()];
        auto* d = reinterpret_cast<std::uint16_t*>(&w.pixels[y * w.stride()]);
        for (std::uint32_t x = 0; x < w.width; ++x, s += 3, d += 3) {
            d[0] = static_cast<std::uint16_t>(s[2] * 257);
            d[1] = static_cast<std::uint16_t>(s[1] * 257);
            d[2] = static_cast<std::uint16_t>(s[0] * 257);
        }
    }
    return w;
}

struct Lcms {
    cmsHPROFILE h;
    explicit Lcms(cmsHPROFILE p) : h(p) {}
    ~Lcms() {
        if (h) cmsCloseProfile(h);
    }
};

cmsHPROFILE openProfile(const std::vector<std::uint8_t>& icc) {
    return icc.empty() ? cmsCreate_sRGBProfile()
                       : cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
}

// Every pixel (x, y) with x and y multiples of kStep is compared: enough to see colours
// moved, at a sixteenth of the cost of the exact conversion below.
constexpr std::uint32_t kStep = 4;

// Those pixels of a saved file in sRGB, read through its embedded profile by lcms2 alone
// (exactly, through floating point), as blue-first bytes.
std::vector<std::uint8_t> srgbThroughProfile(const codecs::Frame& f) {
    // One transform per profile and depth: building one costs more than using it here.
    static std::map<std::pair<std::vector<std::uint8_t>, int>, std::shared_ptr<void>> made;
    auto& t = made[{f.iccProfile, f.bitsPerSample}];
    if (!t) {
        const Lcms in(openProfile(f.iccProfile)), out(cmsCreate_sRGBProfile());
        if (!in.h) return {};
        t.reset(cmsCreateTransform(in.h, f.bitsPerSample == 16 ? TYPE_RGB_16 : TYPE_BGR_8, out.h,
                                   TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, 0),
                [](void* h) {
                    if (h) cmsDeleteTransform(h);
                });
        if (!t) return {};
    }
    std::vector<std::uint8_t> bgr;
    const std::size_t pixel = f.bytesPerPixel();
    for (std::uint32_t y = 0; y < f.height; y += kStep)
        for (std::uint32_t x = 0; x < f.width; x += kStep) {
            double rgb[3];
            cmsDoTransform(t.get(), &f.pixels[y * f.stride() + x * pixel], rgb, 1);
            for (int c = 2; c >= 0; --c)
                bgr.push_back(std::uint8_t(std::lround(std::clamp(rgb[c], 0.0, 1.0) * 255)));
        }
    return bgr;
}

// Mean absolute difference of the colour samples of a decoded source and a file's sRGB.
double meanDifference(const io::ImageBuffer& a, const std::vector<std::uint8_t>& b) {
    double sum = 0;
    std::size_t i = 0;
    for (int y = 0; y < a.height; y += int(kStep))
        for (int x = 0; x < a.width; x += int(kStep))
            for (int c = 0; c < 3; ++c, ++i) {
                if (i >= b.size()) return 1e9;
                sum += std::abs(int(a.row(y)[x * 3 + c]) - int(b[i]));
            }
    return i == b.size() && i ? sum / double(i) : 1e9;
}

// With VM_KEEP_SAVED set to a folder, each saved file is copied there under `name` to look at
// in other programs.
void keepForViewing(const std::string& path, const std::string& name) {
    const char* folder = std::getenv("VM_KEEP_SAVED");
    if (!folder || !*folder) return;
    std::error_code ec;
    std::filesystem::copy_file(path, std::string(folder) + "/" + name,
                               std::filesystem::copy_options::overwrite_existing, ec);
}

io::ImageBuffer decodedToSrgb(const std::string& path) {
    io::DecodeOptions o;
    o.previewSize = 0;
    io::DecodeResult r;
    EXPECT_TRUE(io::decodeImage(path, o, r)) << path;
    return std::move(r.full);
}

TEST(PlatformProfiles, BindingReadsTheFilesElseTheBuiltInSpaces) {
    const std::vector<std::uint8_t> builtInProPhoto = colour::buildProfile(colour::StandardProfile::ProPhoto);
    const std::vector<std::uint8_t> builtInAdobe =
        colour::buildProfile(colour::StandardProfile::AdobeCompatible);
    struct Case {
        const char* name;
        ProfileFiles files;
        bool proPhotoFromFile, adobeFromFile;
    };
    const Case cases[] = {
        {"files present", ProfileFiles::Present, true, true},
        {"folder absent", ProfileFiles::Absent, false, false},
        {"corrupt ProPhoto file", ProfileFiles::CorruptProPhoto, false, true},
        {"empty Adobe file", ProfileFiles::EmptyAdobe, true, false},
    };
    const std::string chelsea = vmtest::fixturePhoto("chelsea.jpg");
    const io::ImageBuffer original = decodedToSrgb(chelsea);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PluginFolder folder(c.files);
        PlatformPtr p = folder.platform();
        ASSERT_TRUE(p);
        const auto& bound = dynamic_cast<VMRPlatformWin&>(*p);
        // A built-in space is made at binding: only its header's creation time may differ.
        if (c.proPhotoFromFile)
            EXPECT_EQ(bound.proPhotoProfile(), folder.proPhotoFile);
        else
            EXPECT_TRUE(colour::sameProfileBody(bound.proPhotoProfile(), builtInProPhoto));
        if (c.adobeFromFile)
            EXPECT_EQ(bound.adobeRgbProfile(), folder.adobeFile);
        else
            EXPECT_TRUE(colour::sameProfileBody(bound.adobeRgbProfile(), builtInAdobe));
        // Saves embed what was bound and convert their pixels into it.
        for (int space : {1, 2}) {
            const std::string target = folder.folder.path() + "/out" + std::to_string(space) + ".jpg";
            ASSERT_EQ(save(*p, chelsea, target, space), 0);
            EXPECT_EQ(decoded(target).iccProfile,
                      space == 1 ? bound.proPhotoProfile() : bound.adobeRgbProfile());
            EXPECT_LT(meanDifference(original, srgbThroughProfile(decoded(target))), 1.5);
        }
    }
}

// Heavy (120 saves of the small photos, about 6 s, 16 s under the sanitizers): every choice
// against every kind of source and target is what the colour decisions must hold for.
TEST(PlatformSaveColour, EveryChoiceEmbedsItsProfileForEverySourceAndTarget) {
    const PluginFolder folder(ProfileFiles::Present);
    PlatformPtr p = folder.platform();
    ASSERT_TRUE(p);
    const auto& bound = dynamic_cast<VMRPlatformWin&>(*p);
    const std::string dir = folder.folder.path();

    // The sources: the cat photo without a profile and with an sRGB one, the launch photo
    // with its Adobe RGB (1998) profile, and 16-bit copies as PNG (no profile) and as TIFF
    // (Adobe RGB), cut smaller, so that TIFF targets are written at both depths.
    const std::string chelsea = vmtest::fixturePhoto("chelsea.jpg");
    const std::string rocket = vmtest::fixturePhoto("rocket.jpg");
    const codecs::Frame cat = decoded(chelsea), launch = decoded(rocket);
    const std::vector<std::uint8_t> adobeOfRocket = launch.iccProfile;
    ASSERT_FALSE(adobeOfRocket.empty());
    std::vector<std::uint8_t> srgb = colour::buildProfile(colour::StandardProfile::Srgb);
    srgb[24] ^= 1;  // our sRGB, saved at another time
    const std::string catSrgb = dir + "/cat-srgb.jpg", cat16 = dir + "/cat16.png",
                      launch16 = dir + "/launch16.tif";
    ASSERT_TRUE(fixtures::writeImage(catSrgb, codecs::ContainerFormat::Jpeg, cat, srgb, 0.95f));
    ASSERT_TRUE(fixtures::writeImage(cat16, codecs::ContainerFormat::Png, widened(cat, 180)));
    ASSERT_TRUE(
        fixtures::writeImage(launch16, codecs::ContainerFormat::Tiff, widened(launch, 180), adobeOfRocket));

    // What each choice 0-5 embeds: N none, S the source's own, P ProPhoto, A Adobe RGB.
    struct Source {
        const char* name;
        std::string path;
        std::vector<std::uint8_t> own;
        const char* embeds;
        int bits;  // of a TIFF target
    };
    const Source sources[] = {
        {"no profile", chelsea, {}, "NPANPA", 8},
        {"sRGB profile", catSrgb, srgb, "SPASSS", 8},
        {"Adobe RGB profile", rocket, adobeOfRocket, "NPASSS", 8},
        {"16-bit PNG", cat16, {}, "NPANPA", 16},
        {"16-bit TIFF in Adobe RGB", launch16, adobeOfRocket, "NPASSS", 16},
    };
    for (const Source& s : sources) {
        const io::ImageBuffer original = decodedToSrgb(s.path);
        for (const char* ext : {".jpg", ".tif", ".png", ".bmp"}) {
            for (int space = 0; space <= 5; ++space) {
                SCOPED_TRACE(std::string(s.name) + " as " + ext + ", colour space " + std::to_string(space));
                const std::string target = dir + "/saved" + ext;
                ASSERT_EQ(save(*p, s.path, target, space), 0);
                keepForViewing(target, std::string(s.name) + " cs" + std::to_string(space) + ext);
                const codecs::Frame back = decoded(target);
                // Bitmaps carry no profile: they stay in sRGB.
                const char kind = std::string(ext) == ".bmp" ? 'N' : s.embeds[space];
                const std::vector<std::uint8_t> expected = kind == 'S'   ? s.own
                                                           : kind == 'P' ? bound.proPhotoProfile()
                                                           : kind == 'A' ? bound.adobeRgbProfile()
                                                                         : std::vector<std::uint8_t>{};
                EXPECT_EQ(back.iccProfile, expected);
                EXPECT_EQ(back.bitsPerSample, std::string(ext) == ".tif" ? s.bits : 8);
                // Read back through that profile the file shows the source's colours (wide-gamut
                // pixels read as sRGB would be off by ten levels and more).
                EXPECT_LT(meanDifference(original, srgbThroughProfile(back)),
                          std::string(ext) == ".jpg" ? 4.0 : 1.0);
            }
        }
    }
}

// ---- colours read back through the embedded profile -------------------------------------

// The 24 patches of the classic colour checker in sRGB (skin, sky, foliage, the greys), the
// six primaries and secondaries, and an eight-step grey ramp from black to white.
const std::uint8_t kChart[][3] = {
    {115, 82, 68},   {194, 150, 130}, {98, 122, 157},  {87, 108, 67},   {133, 128, 177}, {103, 189, 170},
    {214, 126, 44},  {80, 91, 166},   {193, 90, 99},   {94, 60, 108},   {157, 188, 64},  {224, 163, 46},
    {56, 61, 150},   {70, 148, 73},   {175, 54, 60},   {231, 199, 31},  {187, 86, 149},  {8, 133, 161},
    {243, 243, 242}, {200, 200, 200}, {160, 160, 160}, {122, 122, 121}, {85, 85, 85},    {52, 52, 52},
    {255, 0, 0},     {0, 255, 0},     {0, 0, 255},     {0, 255, 255},   {255, 0, 255},   {255, 255, 0},
    {0, 0, 0},       {36, 36, 36},    {73, 73, 73},    {109, 109, 109}, {146, 146, 146}, {182, 182, 182},
    {219, 219, 219}, {255, 255, 255},
};
constexpr int kPatches = sizeof kChart / sizeof kChart[0];
// Patches of 16 x 16 pixels on the JPEG blocks, eight to a row.
constexpr int kPatch = 16, kColumns = 8, kRows = (kPatches + kColumns - 1) / kColumns;

codecs::Frame chartFrame() {
    codecs::Frame f;
    f.width = kColumns * kPatch;
    f.height = kRows * kPatch;
    f.pixels.assign(f.stride() * f.height, 128);
    for (int i = 0; i < kPatches; ++i)
        for (int y = 0; y < kPatch; ++y)
            for (int x = 0; x < kPatch; ++x) {
                std::uint8_t* p = &f.pixels[(std::size_t((i / kColumns) * kPatch + y) * f.width +
                                             (i % kColumns) * kPatch + x) *
                                            3];
                p[0] = kChart[i][2];
                p[1] = kChart[i][1];
                p[2] = kChart[i][0];
            }
    return f;
}

// CIELAB (D50) of every pixel of a decoded frame, read through its embedded profile (sRGB
// without one).
std::vector<cmsCIELab> labOf(const codecs::Frame& f) {
    std::vector<cmsCIELab> lab(std::size_t(f.width) * f.height);
    const Lcms in(openProfile(f.iccProfile)), out(cmsCreateLab4Profile(nullptr));
    if (!in.h || !out.h) return {};
    const cmsUInt32Number format = f.bitsPerSample == 16 ? TYPE_RGB_16 : TYPE_BGR_8;
    cmsHTRANSFORM t = cmsCreateTransform(in.h, format, out.h, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    if (!t) return {};
    cmsDoTransform(t, f.pixels.data(), lab.data(), cmsUInt32Number(lab.size()));
    cmsDeleteTransform(t);
    return lab;
}

struct Difference {
    double mean = 0, max = 0;
};

// CIEDE2000 of each patch against the chart's sRGB: every pixel, or (for JPEG) the centre
// 8 x 8 pixels of each patch, away from the block edges that the compression blurs.
Difference chartDifference(const codecs::Frame& f, bool centres) {
    const std::vector<cmsCIELab> lab = labOf(f);
    static const std::vector<cmsCIELab> want = labOf(chartFrame());
    Difference d;
    if (lab.size() != want.size() || lab.empty()) return Difference{1e9, 1e9};
    int n = 0;
    for (int i = 0; i < kPatches; ++i) {
        const int from = centres ? 4 : 0, to = centres ? 12 : kPatch;
        for (int y = from; y < to; ++y)
            for (int x = from; x < to; ++x) {
                const std::size_t at =
                    std::size_t((i / kColumns) * kPatch + y) * f.width + (i % kColumns) * kPatch + x;
                const double e = cmsCIE2000DeltaE(&lab[at], &want[at], 1, 1, 1);
                d.mean += e;
                d.max = std::max(d.max, e);
                ++n;
            }
    }
    d.mean /= n;
    return d;
}

// The chart as well as a file of this profile and depth can hold it: each patch converted
// exactly and rounded to the nearest level once. 8-bit ProPhoto RGB alone moves the
// checker's neutral 5 (122, 122, 121) by 1.19: its red and green round opposite ways.
Difference roundingOnly(const std::vector<std::uint8_t>& profile, int bits) {
    const Lcms srgb(cmsCreate_sRGBProfile());
    const Lcms target(openProfile(profile));
    cmsHTRANSFORM exact =
        cmsCreateTransform(srgb.h, TYPE_RGB_8, target.h, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    codecs::Frame rounded;
    rounded.width = kPatches;
    rounded.height = 1;
    rounded.bitsPerSample = bits;
    rounded.iccProfile = profile;
    rounded.pixels.resize(rounded.stride());
    const double top = bits == 16 ? 65535.0 : 255.0;
    for (int i = 0; i < kPatches; ++i) {
        double v[3];
        cmsDoTransform(exact, kChart[i], v, 1);
        for (int c = 0; c < 3; ++c) {
            const double level = std::round(std::clamp(v[c], 0.0, 1.0) * top);
            if (bits == 16)
                reinterpret_cast<std::uint16_t*>(rounded.pixels.data())[i * 3 + c] = std::uint16_t(level);
            else
                rounded.pixels[std::size_t(i) * 3 + std::size_t(2 - c)] = std::uint8_t(level);  // blue first
        }
    }
    cmsDeleteTransform(exact);
    codecs::Frame chart;
    chart.width = kPatches;
    chart.height = 1;
    for (const auto& c : kChart) chart.pixels.insert(chart.pixels.end(), {c[2], c[1], c[0]});
    const std::vector<cmsCIELab> got = labOf(rounded), want = labOf(chart);
    Difference d;
    for (int i = 0; i < kPatches; ++i) {
        const double e = cmsCIE2000DeltaE(&got[std::size_t(i)], &want[std::size_t(i)], 1, 1, 1);
        d.mean += e / kPatches;
        d.max = std::max(d.max, e);
    }
    return d;
}

TEST(PlatformSaveColour, ChartColoursHoldInEveryChoiceReadThroughTheEmbeddedProfile) {
    const PluginFolder folder(ProfileFiles::Present);
    PlatformPtr p = folder.platform();
    ASSERT_TRUE(p);
    const std::string dir = folder.folder.path();
    const codecs::Frame chart = chartFrame();

    // Lossless chart sources: untagged, with an sRGB profile, in Adobe RGB (16 bits, so that
    // the source adds no rounding of its own) and as an untagged 16-bit PNG.
    std::vector<std::uint8_t> srgb = colour::buildProfile(colour::StandardProfile::Srgb);
    srgb[24] ^= 1;
    const std::vector<std::uint8_t> adobe = colour::buildProfile(colour::StandardProfile::AdobeCompatible);
    codecs::Frame inAdobe = widened(chart);
    auto toAdobe = colour::Transform::create({}, adobe, colour::PixelLayout::Rgb16);
    ASSERT_TRUE(toAdobe);
    toAdobe->apply(inAdobe.pixels.data(), inAdobe.width, inAdobe.height, inAdobe.stride());
    struct Source {
        const char* name;
        std::string path;
    };
    const Source sources[] = {
        {"untagged TIFF", dir + "/chart.tif"},
        {"sRGB TIFF", dir + "/chart-srgb.tif"},
        {"Adobe RGB TIFF", dir + "/chart-adobe.tif"},
        {"16-bit PNG", dir + "/chart16.png"},
    };
    ASSERT_TRUE(fixtures::writeImage(sources[0].path, codecs::ContainerFormat::Tiff, chart));
    ASSERT_TRUE(fixtures::writeImage(sources[1].path, codecs::ContainerFormat::Tiff, chart, srgb));
    ASSERT_TRUE(fixtures::writeImage(sources[2].path, codecs::ContainerFormat::Tiff, inAdobe, adobe));
    ASSERT_TRUE(fixtures::writeImage(sources[3].path, codecs::ContainerFormat::Png, widened(chart)));

    Difference worstLossless, worstJpeg, worstRounding;
    std::map<std::pair<std::vector<std::uint8_t>, int>, Difference> rounding;
    for (const Source& s : sources)
        for (const char* ext : {".jpg", ".tif", ".png", ".bmp"})
            for (int space = 0; space <= 5; ++space) {
                SCOPED_TRACE(std::string(s.name) + " as " + ext + ", colour space " + std::to_string(space));
                const std::string target = dir + "/chart-saved" + ext;
                ASSERT_EQ(save(*p, s.path, target, space), 0);
                keepForViewing(target, std::string("chart ") + s.name + " cs" + std::to_string(space) + ext);
                const bool jpeg = std::string(ext) == ".jpg";
                const codecs::Frame back = decoded(target);
                const Difference d = chartDifference(back, jpeg);
                // Where the file's own space cannot hold the chart within the bound at its
                // depth, the file may be off by that space's rounding and no more.
                auto known = rounding.find({back.iccProfile, back.bitsPerSample});
                if (known == rounding.end())
                    known = rounding
                                .emplace(std::make_pair(back.iccProfile, back.bitsPerSample),
                                         roundingOnly(back.iccProfile, back.bitsPerSample))
                                .first;
                const Difference floor = known->second;
                Difference& worst = jpeg ? worstJpeg : worstLossless;
                worst.mean = std::max(worst.mean, d.mean);
                worst.max = std::max(worst.max, d.max);
                EXPECT_LE(d.mean, jpeg ? 1.0 : 0.5);
                EXPECT_LE(d.max, std::max(jpeg ? 2.5 : 1.0, floor.max + 0.02));
                worstRounding.mean = std::max(worstRounding.mean, floor.mean);
                worstRounding.max = std::max(worstRounding.max, floor.max);
            }
    std::printf(
        "chart CIEDE2000, worst of all choices: lossless mean %.3f max %.3f; JPEG centres mean %.3f max "
        "%.3f; the files' own rounding alone mean %.3f max %.3f\n",
        worstLossless.mean, worstLossless.max, worstJpeg.mean, worstJpeg.max, worstRounding.mean,
        worstRounding.max);
}

}  // namespace
