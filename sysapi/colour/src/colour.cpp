/*
 * Turns ICC profile bytes into lcms2 transforms and decides which pixels need one. Profiles travel
 * as byte vectors; functions that need lcms2 open handles from them and close these before
 * returning, so a Transform is what keeps lcms2 state alive between calls. displayProfile finds
 * the screen's bytes and screenTransform builds a transform from such bytes, or none if it would
 * change nothing. Tests for sRGB go from cheap to costly: first the profile bodies are compared,
 * then tags or converted sample colours. Failure is reported as false, empty bytes or null.
 */
#include "vmsys/colour.h"

#include <lcms2.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "vmsys/xcb.h"

namespace vmsys::colour {
namespace {

// Closes the profile on every way out of a function, and accepts null from a failed open. It must
// not be copied, or both copies would close the same handle.
struct ProfileHandle {
    cmsHPROFILE h = nullptr;
    ~ProfileHandle() {
        if (h) cmsCloseProfile(h);
    }
};

// Messages are dropped; callers learn of a failure from the null or false that lcms2 returns.
void quietLcms(cmsContext, cmsUInt32Number, const char*) {}

// lcms2's error handler is process-wide: installed once, not on every call.
void quietOnce() {
    // call_once also makes threads arriving together wait until the handler is in place.
    static std::once_flag once;
    std::call_once(once, [] { cmsSetLogErrorHandler(quietLcms); });
}

// lcms2 stores its own duplicate of the text in the profile, so the MLU is freed here.
void setText(cmsHPROFILE p, cmsTagSignature tag, const char* text) {
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", text);
    cmsWriteTag(p, tag, mlu);
    cmsMLUfree(mlu);
}

// The caller owns the handle, which is null for bytes lcms2 rejects. Where empty bytes must not
// count as sRGB, the caller has to test for them first, as isSrgbProfile and isUsableRgbProfile
// do.
cmsHPROFILE openProfile(const ProfileBytes& bytes) {
    if (bytes.empty()) return cmsCreate_sRGBProfile();
    return cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
}

// The 8-bit layouts are blue-first and the 16-bit ones red-first. create uses the same format for
// both ends, so a conversion never reorders samples.
cmsUInt32Number formatOf(PixelLayout layout) {
    switch (layout) {
        case PixelLayout::Bgr8:
            return TYPE_BGR_8;
        case PixelLayout::Bgra8:
            return TYPE_BGRA_8;
        case PixelLayout::Rgb16:
            return TYPE_RGB_16;
        case PixelLayout::Rgba16:
            return TYPE_RGBA_16;
    }
    return TYPE_BGR_8;
}

// Must stay in step with formatOf: Rgba16, for example, is four samples of two bytes, hence 8. A
// wrong size here would give apply a wrong row length.
size_t pixelBytes(PixelLayout layout) {
    switch (layout) {
        case PixelLayout::Bgr8:
            return 3;
        case PixelLayout::Bgra8:
            return 4;
        case PixelLayout::Rgb16:
            return 6;
        case PixelLayout::Rgba16:
            return 8;
    }
    return 3;
}

// This is what Transform's untyped handle_ points to. The layout is kept beside the lcms2 handle
// because apply needs the pixel size to work out its row length.
struct TransformState {
    cmsHTRANSFORM t;
    PixelLayout layout;
};

}  // namespace

const char* profileFileName(StandardProfile which) {
    switch (which) {
        case StandardProfile::Srgb:
            return "sRGB Color Space Profile.icm";
        case StandardProfile::ProPhoto:
            return "ProPhotoRGB.icm";
        case StandardProfile::AdobeCompatible:
            return "Adobe.icm";
    }
    return "";
}

std::string profilePath(const std::string& pluginFolder, int type) {
    // The range is tested before the cast because the enum has just the values 0 to 2.
    if (type < 0 || type > 2) return pluginFolder;
    return pluginFolder + "/supportfiles/Profiles/" + profileFileName(StandardProfile(type));
}

// sRGB comes ready-made from lcms2; the other two are built from a white point, three primaries
// and one gamma curve. Failure at any step gives empty bytes.
ProfileBytes buildProfile(StandardProfile which) {
    quietOnce();
    cmsHPROFILE p = nullptr;
    if (which == StandardProfile::Srgb) {
        p = cmsCreate_sRGBProfile();
        if (p) setText(p, cmsSigProfileDescriptionTag, "sRGB IEC61966-2.1");
    } else {
        cmsCIExyY white;
        cmsCIExyYTRIPLE primaries;
        double gamma;
        const char* description;
        if (which == StandardProfile::ProPhoto) {
            white = {0.3457, 0.3585, 1.0};  // D50
            primaries = {{0.7347, 0.2653, 1.0}, {0.1596, 0.8404, 1.0}, {0.0366, 0.0001, 1.0}};
            gamma = 1.8;
            description = "ProPhoto RGB";
        } else {
            white = {0.3127, 0.3290, 1.0};  // D65
            primaries = {{0.6400, 0.3300, 1.0}, {0.2100, 0.7100, 1.0}, {0.1500, 0.0600, 1.0}};
            // This is 2.19921875, slightly under 2.2.
            gamma = 563.0 / 256.0;
            description = "Compatible RGB (1998 primaries)";
        }
        // One curve serves all three channels. The new profile holds its own copies, so the curve
        // can be freed right after.
        cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
        cmsToneCurve* curves[3] = {curve, curve, curve};
        p = cmsCreateRGBProfile(&white, &primaries, curves);
        cmsFreeToneCurve(curve);
        if (p) setText(p, cmsSigProfileDescriptionTag, description);
    }
    ProfileBytes out;
    if (!p) return out;
    setText(p, cmsSigCopyrightTag, "No copyright, use freely");
    cmsSetProfileVersion(p, 2.1);
    cmsUInt32Number len = 0;
    // The first call, without a buffer, only asks for the size; the second fills the buffer. If
    // the second fails, the half-made result is emptied.
    if (cmsSaveProfileToMem(p, nullptr, &len) && len > 0) {
        out.resize(len);
        if (!cmsSaveProfileToMem(p, out.data(), &len)) out.clear();
    }
    cmsCloseProfile(p);
    return out;
}

bool readProfileFile(ProfileBytes& out, const std::string& path) {
    out.clear();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    const long len = ok ? std::ftell(f) : -1;
    // Accepts 1 byte up to just under 64 MiB. The limit is checked before the resize, so a huge
    // file cannot cause a huge allocation; a failed ftell gives -1 and is refused here too.
    ok = ok && len > 0 && len < (64l << 20) && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        out.resize(size_t(len));
        ok = std::fread(out.data(), 1, out.size(), f) == out.size();
    }
    std::fclose(f);
    if (!ok) out.clear();
    return ok;
}

// Writes beside the target and then renames, so a failed write leaves an older profile at that
// path intact.
bool writeProfileFile(const ProfileBytes& bytes, const std::string& path) {
    const std::string tmp = path + ".part";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return false;
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closing can fail when buffered bytes are flushed, so its result counts. It stands first in
    // the expression so that the file is closed even after a failed write.
    ok = (std::fclose(f) == 0) && ok;
    ok = ok && std::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) std::remove(tmp.c_str());
    return ok;
}

bool sameProfileBody(const ProfileBytes& a, const ProfileBytes& b) {
    // Two empty profiles do not match: nothing is not a profile.
    if (a.empty() || a.size() != b.size()) return false;
    // The 132 bytes are the 128-byte header and the 4-byte tag count. Shorter data is compared
    // from the start, as skipping would run past its end.
    const size_t from = a.size() < 132 ? 0 : 132;
    return std::memcmp(a.data() + from, b.data() + from, a.size() - from) == 0;
}

bool isSrgbProfile(const ProfileBytes& bytes) {
    if (bytes.empty()) return false;
    // Built once on first use and shared by later calls; C++ makes this initialisation
    // thread-safe.
    static const ProfileBytes ours = buildProfile(StandardProfile::Srgb);
    if (sameProfileBody(bytes, ours)) return true;
    quietOnce();
    ProfileHandle p{openProfile(bytes)};
    ProfileHandle s{cmsCreate_sRGBProfile()};
    // Only matrix-and-curves profiles go on, because the comparisons below need colourant and
    // curve tags; a table-based profile is refused even if its colours were close.
    if (!p.h || !s.h || cmsGetColorSpace(p.h) != cmsSigRgbData || cmsGetPCS(p.h) != cmsSigXYZData ||
        !cmsIsMatrixShaper(p.h))
        return false;
    // Colourants as stored (adapted to D50): makers' sRGB profiles differ from ours in the
    // fourth decimal; another space differs in the second.
    constexpr double kColourantTolerance = 0.0025;
    const cmsTagSignature colourants[] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    for (cmsTagSignature tag : colourants) {
        // The pointers belong to the open profiles: they must not be freed and are valid only
        // while p and s live.
        const auto* a = static_cast<const cmsCIEXYZ*>(cmsReadTag(p.h, tag));
        const auto* b = static_cast<const cmsCIEXYZ*>(cmsReadTag(s.h, tag));
        if (!a || !b) return false;
        if (std::fabs(a->X - b->X) > kColourantTolerance || std::fabs(a->Y - b->Y) > kColourantTolerance ||
            std::fabs(a->Z - b->Z) > kColourantTolerance)
            return false;
    }
    // The curves sampled over the whole range: within half a level of 8-bit output (a
    // tabulated sRGB curve of 1024 entries stays far inside; gamma 2.2 is several levels off).
    constexpr float kCurveTolerance = 0.5f / 255.0f;
    const cmsTagSignature curves[] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    for (cmsTagSignature tag : curves) {
        const auto* a = static_cast<const cmsToneCurve*>(cmsReadTag(p.h, tag));
        const auto* b = static_cast<const cmsToneCurve*>(cmsReadTag(s.h, tag));
        if (!a || !b) return false;
        // Takes 256 points from 0 to 1, both ends included; a single one beyond about 0.00196
        // rejects the profile.
        for (int i = 0; i <= 255; ++i) {
            const float x = float(i) / 255.0f;
            if (std::fabs(cmsEvalToneCurveFloat(a, x) - cmsEvalToneCurveFloat(b, x)) > kCurveTolerance) return false;
        }
    }
    return true;
}

bool isUsableRgbProfile(const ProfileBytes& bytes) {
    if (bytes.empty()) return false;
    quietOnce();
    ProfileHandle p{openProfile(bytes)};
    ProfileHandle s{cmsCreate_sRGBProfile()};
    if (!p.h || !s.h || cmsGetColorSpace(p.h) != cmsSigRgbData) return false;
    // Opening checks little more than the header and tag table, so a trial transform is built. The
    // profile is the output end, the role it has for a screen.
    cmsHTRANSFORM t = cmsCreateTransform(s.h, TYPE_BGR_8, p.h, TYPE_BGR_8, INTENT_PERCEPTUAL, 0);
    if (!t) return false;
    cmsDeleteTransform(t);
    return true;
}

Transform::~Transform() {
    // handle_ is never null here, since create constructs the object only after the lcms2
    // transform exists.
    auto* state = static_cast<TransformState*>(handle_);
    cmsDeleteTransform(state->t);
    delete state;
}

std::unique_ptr<Transform> Transform::create(const ProfileBytes& source, const ProfileBytes& target,
                                             PixelLayout layout) {
    quietOnce();
    ProfileHandle src{openProfile(source)};
    ProfileHandle dst{openProfile(target)};
    if (!src.h || !dst.h) return nullptr;
    // The pixel formats have three colour samples, so grey or CMYK profiles are turned away.
    if (cmsGetColorSpace(src.h) != cmsSigRgbData || cmsGetColorSpace(dst.h) != cmsSigRgbData) return nullptr;
    const cmsUInt32Number format = formatOf(layout);
    // COPY_ALPHA makes convert write the extra sample into the target buffer, which lcms2
    // otherwise skips. NOCACHE stops the transform from remembering the last pixel, which sharing
    // between threads relies on.
    cmsHTRANSFORM t = cmsCreateTransform(src.h, format, dst.h, format, INTENT_PERCEPTUAL,
                                         cmsFLAGS_COPY_ALPHA | cmsFLAGS_NOCACHE);
    if (!t) return nullptr;
    return std::unique_ptr<Transform>(new Transform(new TransformState{t, layout}));
}

void Transform::apply(uint8_t* pixels, uint32_t width, uint32_t height, size_t stride) const {
    auto* state = static_cast<TransformState*>(handle_);
    const size_t rowBytes = size_t(width) * pixelBytes(state->layout);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = pixels + size_t(y) * stride;
        // Each call handles one row and only its pixel bytes, so padding stays untouched. With one
        // Rgb16 pixel and a stride of 10, bytes 0 to 5 are converted and the next row starts at
        // byte 10.
        cmsDoTransformLineStride(state->t, row, row, width, 1, cmsUInt32Number(rowBytes),
                                 cmsUInt32Number(rowBytes), 0, 0);
    }
}

void Transform::convert(const uint8_t* from, size_t fromStride, uint8_t* to, size_t toStride, uint32_t width,
                        uint32_t height) const {
    auto* state = static_cast<TransformState*>(handle_);
    // Strides are in bytes and must fit 32 bits. The two zeros are plane sizes, which interleaved
    // pixels do not use.
    cmsDoTransformLineStride(state->t, from, to, width, height, cmsUInt32Number(fromStride),
                             cmsUInt32Number(toStride), 0, 0);
}

void toDisplay(const uint8_t* bgr, uint32_t width, uint32_t height, size_t stride,
               const ProfileBytes& display, std::vector<uint8_t>& bgrx) {
    // The sRGB values are laid out first and converted in place afterwards, so when no transform
    // can be made the buffer already holds the fallback.
    bgrx.assign(size_t(width) * height * 4, 0);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* s = bgr + size_t(y) * stride;
        uint8_t* d = &bgrx[size_t(y) * width * 4];
        for (uint32_t x = 0; x < width; ++x, s += 3, d += 4) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            d[3] = 0xFF;
        }
    }
    if (display.empty()) return;
    if (auto t = Transform::create({}, display, PixelLayout::Bgra8))
        t->apply(bgrx.data(), width, height, size_t(width) * 4);
}

bool leavesSrgbAsItIs(const ProfileBytes& profile) {
    if (sameProfileBody(profile, buildProfile(StandardProfile::Srgb))) return true;
    // A profile that gives no transform returns false: it cannot be said to leave colours alone.
    auto t = Transform::create({}, profile, PixelLayout::Bgr8);
    if (!t) return false;
    // A grid over the cube, its corners included.
    std::vector<uint8_t> grid, out;
    // Steps of 15 give 18 values per channel, 0 and 255 among them, so 18 x 18 x 18 = 5832 pixels,
    // converted below as one long row.
    for (int b = 0; b <= 255; b += 15)
        for (int g = 0; g <= 255; g += 15)
            for (int r = 0; r <= 255; r += 15) grid.insert(grid.end(), {uint8_t(b), uint8_t(g), uint8_t(r)});
    out = grid;
    t->apply(out.data(), uint32_t(out.size() / 3), 1, out.size());
    // One level of difference allows for rounding: 120 may become 121, but 122 means the profile
    // really changes colours.
    for (size_t i = 0; i < grid.size(); ++i)
        if (std::abs(int(out[i]) - int(grid[i])) > 1) return false;
    return true;
}

std::shared_ptr<const Transform> screenTransform(const ProfileBytes& display) {
    // Emptiness is tested first because create would take empty bytes as sRGB and build a needless
    // transform.
    if (display.empty() || !isUsableRgbProfile(display) || leavesSrgbAsItIs(display)) return nullptr;
    return Transform::create({}, display, PixelLayout::Bgra8);
}

ProfileBytes displayProfile(const std::string& settingPath) {
    ProfileBytes bytes;
    if (!settingPath.empty() && readProfileFile(bytes, settingPath) && isUsableRgbProfile(bytes))
        return bytes;
    // The setting's file may have been read and then found unusable; without this its bytes would
    // be returned when there is no X server.
    bytes.clear();
    // The profile colour managers (colord's session daemons, calibration loaders) put on
    // the root window of the screen.
    std::unique_ptr<xcb::Connection> x = xcb::Connection::open();
    if (!x) return bytes;
    const xcb::Atom atom = x->atom("_ICC_PROFILE");
    int bits = 0;
    // The property must consist of 8-bit items, that is plain bytes, and pass the same test as a
    // file; otherwise the result is empty.
    if (!atom || !x->property(x->root(), atom, bytes, &bits) || bits != 8 || !isUsableRgbProfile(bytes))
        bytes.clear();
    return bytes;
}

}  // namespace vmsys::colour
