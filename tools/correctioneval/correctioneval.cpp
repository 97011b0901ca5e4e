// Quality report of the automatic correction on real photos.
//
// Each photo is downscaled, degraded in known ways (exposure by gain and gamma, colour
// casts at two strengths, low contrast, and left untouched), opened through the imaging
// platform as the editor opens a file, and corrected with every built-in preset. The
// same degraded files go through ImageMagick's automatic levels as the anchors a user
// would otherwise reach for. Every result is compared with the undegraded photo in
// CIELAB (lcms2): mean CIEDE2000, the cast left on the photo's neutral pixels, and the
// mean lightness error. Output: a Markdown report, a TSV of every measurement and a
// contact sheet JPEG.
#include <lcms2.h>

#include <QCoreApplication>
#include <QDir>
#include <QSharedPointer>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "model/QVMRParams.h"
#include "presets/PresetFile.h"
#include "presets/PresetGroup.h"
#include "resources/resources.h"
#include "vmplat/core/VMRPlatformWin.h"
#include "vmplat/imageio/Decode.h"
#include "vmsys/codecs.h"

namespace {

using vmplat::IVMRPlatform;

// ---------------------------------------------------------------------------------
// Images: 8-bit, blue-first, tightly packed, as the platform hands them out.

struct Image {
    // Both sizes must match `bgr`, because px() checks no bounds. It widens y before multiplying,
    // so the offset is computed in size_t and a large photo does not overflow int.
    int width = 0, height = 0;
    std::vector<std::uint8_t> bgr;  // width * height * 3

    std::uint8_t* px(int x, int y) { return bgr.data() + (static_cast<std::size_t>(y) * width + x) * 3; }
    const std::uint8_t* px(int x, int y) const {
        return bgr.data() + (static_cast<std::size_t>(y) * width + x) * 3;
    }
};

// Decodes a file into the packed three-byte layout used by everything below. The decoder's bitmap
// may have wider pixels or rows, so it is read through row() and pixelBytes(), and only the first
// three bytes of each pixel are kept. On failure `out` is left as it was.
bool readImage(const std::string& path, Image& out) {
    vmplat::imageio::DecodeOptions o;
    o.previewSize = 0;
    vmplat::imageio::DecodeResult r;
    if (!vmplat::imageio::decodeImage(path, o, r)) return false;
    const auto& b = r.full;
    out.width = b.width;
    out.height = b.height;
    out.bgr.resize(static_cast<std::size_t>(b.width) * b.height * 3);
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) std::copy_n(b.row(y) + x * b.pixelBytes(), 3, out.px(x, y));
    return true;
}

// The frame view only points at the pixels of `img`, so the image must stay alive and unchanged
// until encodeFile returns. The stride is exactly three bytes per pixel, which holds because Image
// rows have no padding.
bool writeImage(const std::string& path, const Image& img, vmsys::codecs::ContainerFormat format) {
    vmsys::codecs::FrameView v;
    v.width = static_cast<std::uint32_t>(img.width);
    v.height = static_cast<std::uint32_t>(img.height);
    v.channels = 3;
    v.bitsPerSample = 8;
    v.stride = static_cast<std::size_t>(img.width) * 3;
    v.pixels = img.bgr.data();
    vmsys::codecs::WriteOptions o;
    o.quality = 0.9f;
    return vmsys::codecs::encodeFile(path, format, v, o) == vmsys::codecs::Status::Ok;
}

// Area average down to a longest side of at most `longSide` (never up).
Image downscale(const Image& src, int longSide) {
    const int longest = std::max(src.width, src.height);
    // A limit of zero or less also returns the photo unchanged, so `--size 0` evaluates at full
    // resolution.
    if (longSide <= 0 || longest <= longSide) return src;
    const double f = static_cast<double>(longSide) / longest;
    Image dst;
    // With a limit of 480, a 4000x3000 photo gives f = 0.12 and becomes 480x360. The lower bound
    // of 1 matters for very thin images: 3 rows times 0.12 would round to 0.
    dst.width = std::max(1, static_cast<int>(std::lround(src.width * f)));
    dst.height = std::max(1, static_cast<int>(std::lround(src.height * f)));
    dst.bgr.resize(static_cast<std::size_t>(dst.width) * dst.height * 3);
    const double sx = static_cast<double>(src.width) / dst.width,
                 sy = static_cast<double>(src.height) / dst.height;
    for (int y = 0; y < dst.height; ++y) {
        // Each target row averages the source rows from y0 up to but not including y1. The end of
        // one box is computed like the start of the next, so boxes meet without gaps or overlaps.
        // At a scale of 8.33, pixel 0 covers 0 to 7 and pixel 1 covers 8 to 15. Taking at least y0
        // + 1 keeps a box from being empty.
        const int y0 = static_cast<int>(y * sy), y1 = std::max(y0 + 1, static_cast<int>((y + 1) * sy));
        for (int x = 0; x < dst.width; ++x) {
            const int x0 = static_cast<int>(x * sx), x1 = std::max(x0 + 1, static_cast<int>((x + 1) * sx));
            double sum[3] = {0, 0, 0};
            for (int v = y0; v < std::min(y1, src.height); ++v)
                for (int u = x0; u < std::min(x1, src.width); ++u)
                    for (int c = 0; c < 3; ++c) sum[c] += src.px(u, v)[c];
            // The divisor counts the same clamped box that the loops summed, so it is the true
            // number of samples and is not zero.
            const double n =
                static_cast<double>(std::min(y1, src.height) - y0) * (std::min(x1, src.width) - x0);
            for (int c = 0; c < 3; ++c) dst.px(x, y)[c] = static_cast<std::uint8_t>(std::lround(sum[c] / n));
        }
    }
    return dst;
}

// Fits an image into a w x h tile (aspect kept, centred on mid grey).
Image fitInto(const Image& src, int w, int h) {
    // The smaller of the two ratios decides, so both sides fit. A 480x320 photo in a 200x150 tile
    // has ratios 0.417 and 0.469 and shrinks to about 200x133. Since downscale() never enlarges, a
    // photo smaller than the tile keeps its size and gets a wider grey border.
    const double f = std::min(static_cast<double>(w) / src.width, static_cast<double>(h) / src.height);
    const Image small = downscale(src, static_cast<int>(std::max(src.width, src.height) * f));
    Image tile;
    tile.width = w;
    tile.height = h;
    tile.bgr.assign(static_cast<std::size_t>(w) * h * 3, 128);
    // Half of the unused space goes on each side: 133 rows in a 150-row tile start at row 8. The
    // loops below also stop at the tile's edge.
    const int ox = (w - small.width) / 2, oy = (h - small.height) / 2;
    for (int y = 0; y < small.height && y + oy < h; ++y)
        for (int x = 0; x < small.width && x + ox < w; ++x)
            std::copy_n(small.px(x, y), 3, tile.px(x + ox, y + oy));
    return tile;
}

// ---------------------------------------------------------------------------------
// Faults: each maps an encoded sample (0..1) of channel c (0 red, 1 green, 2 blue).

struct Fault {
    // The name is also a key: the contact sheet picks its fault by it, the report separates
    // "original" by it, and the names of the degraded files are built from it.
    std::string name;
    // Marks the faults that count towards the report's cast columns and for which an unreported
    // tint is listed as a miss.
    bool isCast = false;
    // Red comes first here while image bytes are blue-first; degrade() does the swap.
    float gain[3] = {1, 1, 1};  // red, green, blue
    float gamma = 1.0f;         // applied after the gain: v^gamma
    float contrast = 1.0f;      // about mid grey
};

Fault castFault(const std::string& name, float r, float g, float b, bool mild) {
    Fault f;
    f.name = name + (mild ? " mild" : "");
    f.isCast = true;
    // The mild cast is half the strong one in stops.
    f.gain[0] = mild ? std::sqrt(r) : r;
    f.gain[1] = mild ? std::sqrt(g) : g;
    f.gain[2] = mild ? std::sqrt(b) : b;
    return f;
}

// Returns the fourteen test conditions in report order. "original" must stay first, because main()
// reads the untouched photos from fault index 0. The names must keep matching the entries of
// kSheetFaults.
std::vector<Fault> allFaults() {
    std::vector<Fault> faults;
    faults.push_back(Fault{"original"});
    Fault f;
    // Each fault starts from a fresh Fault, so no gain or gamma of the one before carries over.
    f = Fault{"under gain 0.5"};
    f.gain[0] = f.gain[1] = f.gain[2] = 0.5f;
    faults.push_back(f);
    f = Fault{"under gamma 1.8"};
    f.gamma = 1.8f;
    faults.push_back(f);
    f = Fault{"over gain 1.6"};
    // This fault destroys information: 160 times 1.6 is 256, so every sample from 160 upwards ends
    // at 255 and no correction can tell them apart again.
    f.gain[0] = f.gain[1] = f.gain[2] = 1.6f;
    faults.push_back(f);
    f = Fault{"over gamma 0.55"};
    f.gamma = 0.55f;
    faults.push_back(f);
    for (bool mild : {false, true}) {
        // In each cast the strongest channel has gain 1 and the others less, so a cast darkens
        // channels but clips none at white.
        faults.push_back(castFault("warm", 1.0f, 0.85f, 0.6f, mild));
        faults.push_back(castFault("cool", 0.7f, 0.85f, 1.0f, mild));
        faults.push_back(castFault("green", 0.8f, 1.0f, 0.75f, mild));
        faults.push_back(castFault("magenta", 1.0f, 0.75f, 0.92f, mild));
    }
    f = Fault{"low contrast"};
    f.contrast = 0.5f;
    faults.push_back(f);
    return faults;
}

Image degrade(const Image& src, const Fault& f) {
    // A fault treats each channel by itself, so 256 results per channel describe it completely and
    // the pow() calls do not grow with the size of the photo.
    std::array<std::array<std::uint8_t, 256>, 3> lut{};
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v) {
            double x = v / 255.0 * f.gain[c];
            // The clamp comes before the power, so a gain above 1 clips as an overexposed file
            // would: 200 at gain 1.6 is 1.25 and becomes 1.
            x = std::pow(std::clamp(x, 0.0, 1.0), static_cast<double>(f.gamma));
            // Contrast pulls towards 0.5 after gain and gamma. At 0.5, black becomes 0.25 and is
            // stored as 64, while white becomes 0.75 and is stored as 191.
            x = 0.5 + (x - 0.5) * f.contrast;
            lut[c][v] = static_cast<std::uint8_t>(std::lround(std::clamp(x, 0.0, 1.0) * 255.0));
        }
    Image out = src;
    for (std::size_t i = 0; i < out.bgr.size(); i += 3) {
        // The tables are indexed red, green, blue and the bytes lie blue, green, red, hence table
        // 2 for the first byte and table 0 for the third.
        out.bgr[i] = lut[2][src.bgr[i]];
        out.bgr[i + 1] = lut[1][src.bgr[i + 1]];
        out.bgr[i + 2] = lut[0][src.bgr[i + 2]];
    }
    return out;
}

// ---------------------------------------------------------------------------------
// Colour measurement through lcms2: sRGB (8-bit, blue-first) to CIELAB (D50).

class LabConverter {
public:
    // Builds the one transform that all measurements of a converter use. lcms2 keeps what it needs
    // from the profiles in the transform, so both can be closed straight away. The null white
    // point selects D50, and the no-cache flag leaves out the transform's one-pixel cache.
    LabConverter() {
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
        transform_ = cmsCreateTransform(srgb, TYPE_BGR_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC,
                                        cmsFLAGS_NOCACHE);
        cmsCloseProfile(srgb);
        cmsCloseProfile(lab);
    }
    ~LabConverter() {
        if (transform_) cmsDeleteTransform(transform_);
    }
    LabConverter(const LabConverter&) = delete;
    LabConverter& operator=(const LabConverter&) = delete;
    // A failed cmsCreateTransform leaves the handle null. main() tests this once on a temporary
    // converter, before any worker starts.
    bool ok() const { return transform_ != nullptr; }

    std::vector<cmsCIELab> convert(const Image& img) const {
        std::vector<cmsCIELab> lab(static_cast<std::size_t>(img.width) * img.height);
        // The whole image is passed as one long run of width times height pixels, which is right
        // only because rows have no padding. The result has one Lab value per pixel in the same
        // order.
        cmsDoTransform(transform_, img.bgr.data(), lab.data(), static_cast<cmsUInt32Number>(lab.size()));
        return lab;
    }

private:
    cmsHTRANSFORM transform_ = nullptr;
};

// The reference photo in CIELAB with the mask of its neutral-ish pixels, on which a cast
// shows most plainly: the tenth of the photo's mid-tone pixels (neither near black nor
// blown out) with the least chroma, and none with a chroma of 20 or more. Every photo has
// some, so every photo gets a cast figure; a colourful photo's are simply less grey.
struct Reference {
    // `lab` and `neutral` run in parallel, one entry per pixel, row by row. An image measured
    // against this reference must have the same width and height, as pixels are matched by index
    // alone.
    std::vector<cmsCIELab> lab;
    std::vector<std::uint8_t> neutral;
    std::size_t neutralCount = 0;
    double meanA = 0, meanB = 0;  // over the neutral pixels
    double chromaLimit = 0;       // the largest chroma among them
};

// Chooses the neutral pixels in two passes: the first collects the chroma of the mid-tones to find
// a limit, the second marks the mid-tones within that limit and averages their a* and b*. Both
// passes must use the same lightness bounds, or the limit would not fit the pixels it is applied
// to.
Reference makeReference(const LabConverter& conv, const Image& img) {
    Reference r;
    r.lab = conv.convert(img);
    r.neutral.assign(r.lab.size(), 0);
    std::vector<double> chroma;
    for (const cmsCIELab& p : r.lab)
        if (p.L > 15 && p.L < 95) chroma.push_back(std::hypot(p.a, p.b));
    // A photo that is almost all black or white has no mid-tones. It keeps a neutral count of 0,
    // so castMeasurable() is false and no cast is reported for it.
    if (chroma.empty()) return r;
    // The tenth is taken of all the photo's pixels and capped at the last mid-tone. A 480x360
    // photo has 172800 pixels, so k is 17280; if only 5000 of them are mid-tones, k is 4999 and
    // the limit is the largest chroma among them, or 20 if that is less.
    const std::size_t k = std::min(chroma.size() - 1, std::max<std::size_t>(1, r.lab.size() / 10));
    // Only the k-th smallest chroma is needed, so a partial ordering replaces a full sort. The
    // vector is left reordered and no longer matches pixel positions.
    std::nth_element(chroma.begin(), chroma.begin() + static_cast<std::ptrdiff_t>(k), chroma.end());
    r.chromaLimit = std::min(20.0, chroma[k]);
    for (std::size_t i = 0; i < r.lab.size(); ++i) {
        const cmsCIELab& p = r.lab[i];
        // Pixels exactly at the limit are included, so with many equal chromas more than a tenth
        // can be marked. The later averages therefore divide by the counted number and not by k.
        if (p.L > 15 && p.L < 95 && std::hypot(p.a, p.b) <= r.chromaLimit) {
            r.neutral[i] = 1;
            ++r.neutralCount;
            r.meanA += p.a;
            r.meanB += p.b;
        }
    }
    if (r.neutralCount) {
        r.meanA /= static_cast<double>(r.neutralCount);
        r.meanB /= static_cast<double>(r.neutralCount);
    }
    return r;
}

struct Measure {
    double deltaE = 0;           // mean CIEDE2000 against the reference
    // Stays NaN when the photo has too few neutral pixels. Sum::add() tests for that and fmt()
    // prints it as a dash, so a missing figure is not mistaken for a cast of 0.
    double cast = std::nan("");  // distance of the neutral pixels' mean a*b* from the reference's
    // The signed shift behind `cast`: positive a* leans to red, negative to green; positive b*
    // leans to yellow, negative to blue.
    double castA = 0, castB = 0;
    double lightness = 0;  // mean |L* - L*ref|
};

// Enough neutral pixels to speak of a cast: half a percent of the photo.
bool castMeasurable(const Reference& r) {
    // Multiplying instead of dividing keeps the test exact in integers. A photo of 172800 pixels
    // needs 864 neutral ones, since 864 times 200 is 172800.
    return r.neutralCount * 200 >= r.lab.size();
}

// Compares an image with the reference pixel by pixel. It needs an image of the reference's size
// with at least one pixel; evaluatePhoto() checks the size of each corrected image before calling
// it.
Measure measure(const LabConverter& conv, const Reference& ref, const Image& img) {
    const std::vector<cmsCIELab> lab = conv.convert(img);
    Measure m;
    double de = 0, dl = 0, a = 0, b = 0;
    for (std::size_t i = 0; i < lab.size(); ++i) {
        de += cmsCIE2000DeltaE(&lab[i], &ref.lab[i], 1.0, 1.0, 1.0);
        dl += std::fabs(lab[i].L - ref.lab[i].L);
        // The mask comes from the reference and not from the image under test, because a cast
        // gives grey pixels chroma and would change which ones were chosen.
        if (ref.neutral[i]) {
            a += lab[i].a;
            b += lab[i].b;
        }
    }
    m.deltaE = de / static_cast<double>(lab.size());
    m.lightness = dl / static_cast<double>(lab.size());
    if (castMeasurable(ref)) {
        // The mean of the masked pixels minus the reference's mean for the same pixels. If the
        // reference averages a* 1, b* 2 and the image 4 and 6, the shift is 3 and 4 and the cast
        // is 5.
        m.castA = a / static_cast<double>(ref.neutralCount) - ref.meanA;
        m.castB = b / static_cast<double>(ref.neutralCount) - ref.meanB;
        m.cast = std::hypot(m.castA, m.castB);
    }
    return m;
}

// ---------------------------------------------------------------------------------
// Methods: the built-in presets through the platform, and ImageMagick's pipelines.

// 0.25 as "0.25", 1 as "1": the labels of the sweep rows.
std::string fmtShort(float v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

struct Method {
    // A method is one of two kinds: with `imageMagick` set it uses `convertArgs` and has no
    // `params`; otherwise `params` must be set, as evaluatePhoto() dereferences it without a test.
    std::string name;
    bool imageMagick = false;
    std::string convertArgs;             // ImageMagick only
    // Copies of a Method share this object, also across worker threads, so it has to stay
    // unchanged once the workers run. evaluatePhoto() makes its own copy for each apply.
    std::shared_ptr<QVMRParams> params;  // presets only
    bool isDefault = false;              // the shipped default preset
    int uid = 0;                         // presets only
};

// Every preset of one collection file, in file order, once per uid.
bool presetMethodsFrom(const QString& path, std::set<int>& seen, std::vector<Method>& out) {
    // Appends to `out` and returns false only when the file cannot be read, in which case nothing
    // has been added. `seen` belongs to the caller, so a uid met in an earlier file is skipped
    // here too.
    PresetCollection collection;
    QString error;
    if (!readPresetFile(path, true, false, collection, &error)) {
        std::cerr << "cannot read " << path.toStdString() << ": " << error.toStdString() << "\n";
        return false;
    }
    for (const auto& group : collection.groups)
        for (const QSharedPointer<Preset>& preset : group->presets()) {
            // insert() reports whether the uid was new, so the test and the bookkeeping are one
            // step, and the first preset with a given uid wins.
            if (!seen.insert(preset->uid()).second) continue;
            Method m;
            m.name = preset->name("en").toStdString();
            m.params = std::make_shared<QVMRParams>(*preset->params());
            m.uid = preset->uid();
            out.push_back(std::move(m));
        }
    return true;
}

std::vector<Method> builtInPresetMethods() {
    std::vector<Method> out;
    std::set<int> seen;
    // This is a path inside Qt's compiled-in resources, so main() calls vmInitPresetResources()
    // first. Files are read in name order, which fixes which preset wins when two share a uid. A
    // file that cannot be read is reported and the others still load.
    QDir dir(":/presets");
    for (const QString& file : dir.entryList({"*.preset"}, QDir::Files, QDir::Name))
        presetMethodsFrom(":/presets/" + file, seen, out);
    // Uid 101 identifies the default preset. If none has it, no method is marked, and main()
    // notices this from the first element and stops.
    for (Method& m : out) m.isDefault = m.uid == 101;
    // The default first, the rest by name.
    std::stable_sort(out.begin(), out.end(), [](const Method& a, const Method& b) {
        // When exactly one of the two is the default it sorts first; otherwise names decide.
        // main() relies on the default being at index 0.
        if (a.isDefault != b.isDefault) return a.isDefault;
        return a.name < b.name;
    });
    return out;
}

// Settings tried on top of the default preset, one at a time, to choose its values: every
// value a preset can give the automatic correction (tint removal, automatic levels,
// exposure strength, contrast, dynamic range, black enhancement, face-aware exposure,
// colour stages, opacity) and the detail and face stages beside them. Grids of several
// values at once are run from files written by candidates.py (--preset-file).
std::vector<Method> sweepVariants(const Method& base) {
    // Returns 64 variants, each differing from the base by one small change. Every one is applied
    // to each photo under all fourteen faults, so a sweep adds 896 corrections per photo.
    std::vector<Method> out;
    auto variant = [&](const std::string& label, const std::function<void(VMRParams&)>& change) {
        Method m;
        m.name = "  sweep: " + label;
        // Each variant starts from its own copy of the base, so changes do not pile up from row to
        // row and the default preset itself stays as shipped.
        m.params = std::make_shared<QVMRParams>(*base.params);
        VMRParams& b = m.params->block(0);
        change(b);
        // The group flags follow the switches, as the preset writer sets them.
        std::uint8_t* flags[] = {&b.bGroupTone, &b.bGroupColor, &b.bGroupDetails, &b.bGroupFace, &b.bGroupEyes,
                                 &b.bGroupSkin};
        const char* names[] = {"Tone", "Color", "Details", "Face", "Eyes", "Skin"};
        // The two arrays are parallel: flag g belongs to the group named at g. Recomputing after
        // the change keeps each flag in line with its switches, for instance when a variant turns
        // off a switch of a group that the base had on.
        for (int g = 0; g < 6; ++g) *flags[g] = static_cast<std::uint8_t>(groupEnabledFromSwitches(names[g], b));
        out.push_back(std::move(m));
    };
    variant("tint off", [](VMRParams& b) { b.tintOn = 0; });
    const char* methods[] = {"aggressive", "default", "conservative", "strongest"};
    for (int method = 0; method < 4; ++method)
        for (float scale : {0.5f, 0.75f, 1.0f, 1.5f}) {
            std::ostringstream name;
            // The position in `methods` is also the value stored in tintMethod, so reordering the
            // labels would mislabel the rows. Four methods at four scales give sixteen rows.
            name << "tint " << methods[method] << " " << scale;
            variant(name.str(), [=](VMRParams& b) {
                b.tintOn = 1;
                b.tintMethod = method;
                b.tintScale = scale;
            });
        }
    variant("levels off", [](VMRParams& b) { b.TCCOn = 0; });
    for (int tcc : {0, 2, 6, 12, 30, 100, 200})
        variant("levels column " + std::to_string(tcc), [=](VMRParams& b) {
            // The switch is set together with its value, so the row takes effect even if the
            // default preset has this stage off. The tint, skin-aware, fidelity and vibrancy rows
            // do the same.
            b.TCCOn = 1;
            b.TCC = tcc;
        });
    for (int governor : {25, 50, 75, 100})
        variant("governor " + std::to_string(governor), [=](VMRParams& b) { b.governor = governor; });
    for (int aggressive : {1, 2})
        variant("aggressiveness " + std::to_string(aggressive) + ", governor 100", [=](VMRParams& b) {
            b.aggressive = aggressive;
            b.governor = 100;
        });
    for (int strength : {0, 50, 100, 150})
        variant("fixed strength " + std::to_string(strength), [=](VMRParams& b) {
            b.ASSOn = 0;
            b.strength = strength;
        });
    variant("exposure off", [](VMRParams& b) { b.exposureOn = 0; });
    variant("face-aware exposure off", [](VMRParams& b) { b.bFAE = 0; });
    for (float contrast : {0.0f, 0.25f, 0.5f, 0.75f})
        variant("contrast " + fmtShort(contrast), [=](VMRParams& b) { b.contrast = contrast; });
    variant("contrast high definition", [](VMRParams& b) { b.contrastMode = 1; });
    variant("contrast off", [](VMRParams& b) { b.contrastOn = 0; });
    for (int mode : {0, 2})
        variant("dynamic range mode " + std::to_string(mode), [=](VMRParams& b) { b.iDynamicRangeMode = mode; });
    for (int black : {0, 6, 25})
        variant("black enhancement " + std::to_string(black), [=](VMRParams& b) { b.iBlackEnhance = black; });
    for (int bias : {1, 2, 3})
        variant("skin-aware bias " + std::to_string(bias), [=](VMRParams& b) {
            b.skinDepthOn = 1;
            b.skinDepthBias = bias;
        });
    for (int vivid : {0, 1})
        variant(std::string("fidelity ") + (vivid ? "vivid" : "standard"), [=](VMRParams& b) {
            b.DCFOn = 1;
            b.DCF = vivid;
        });
    variant("colour vibrancy table 30", [](VMRParams& b) {
        b.bBuiltinOutLutVibrancy = 1;
        b.iBuiltinOutLutVibrancy = 30;
    });
    for (int opacity : {30, 40, 60, 70, 85, 100})
        variant("opacity " + std::to_string(opacity), [=](VMRParams& b) { b.vmOpacity = opacity; });
    variant("sharpening off", [](VMRParams& b) { b.sharpenOn = 0; });
    variant("noise removal off", [](VMRParams& b) { b.noiseRemovalOn = 0; });
    variant("skin smoothing off", [](VMRParams& b) { b.fbSmoothOn = 0; });
    variant("red-eye removal off", [](VMRParams& b) { b.redeye = 0; });
    return out;
}

bool imageMagickAvailable() {
    // Only the real program names itself; a stand-in of the same name does not.
    FILE* p = popen("convert -version 2>/dev/null", "r");
    if (!p) return false;
    char line[256] = {0};
    // fgets returns null when the command printed nothing, and the short circuit then avoids
    // searching the line. The decision rests on the output, not on the exit status, and pclose()
    // runs either way.
    const bool named =
        std::fgets(line, sizeof line, p) && std::string(line).find("ImageMagick") != std::string::npos;
    pclose(p);
    return named;
}

// Wraps text in single quotes for the shell, where every character but the quote itself is
// literal. A quote is written by closing, adding an escaped one and reopening, so it's becomes
// 'it'\''s'. Paths with spaces thus remain one argument.
std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

bool runImageMagick(const std::string& args, const std::string& in, const std::string& out, Image& result) {
    // The two paths are quoted but `args` is not, because the shell has to split it into separate
    // options. It must therefore come from the fixed strings in main(). The forced depth makes the
    // result 8-bit like the image it is compared with.
    const std::string cmd = "convert " + quoted(in) + " " + args + " -depth 8 " + quoted(out);
    if (std::system(cmd.c_str()) != 0) return false;
    return readImage(out, result);
}

// ---------------------------------------------------------------------------------

struct Options {
    std::string out = "correctioneval-out";
    // The plugin folder and the project root default to paths compiled in by the build; only the
    // plugin folder has an option to change it.
    std::string plugins = VM_CORRECTIONEVAL_PLUGIN_DIR;
    std::string projectRoot = VM_CORRECTIONEVAL_SOURCE_DIR;
    // Longest side in pixels after downscaling; zero or less keeps the full size.
    int size = 480;
    int jobs = 3;
    bool sweep = false;
    bool keepAll = false;  // keep every preset's result, not only the default's
    bool allPresets = true;
    bool imageMagick = true;
    std::vector<std::string> presetFiles;  // presets tried beside the default (--preset-file)
    std::vector<std::string> photos;
};

// The data folder of the installed scikit-image package, as the system Python finds it; empty
// when the package is missing.
std::string scikitImageDataFolder() {
    // Python's error output is discarded, so a failed import simply prints nothing and the folder
    // stays empty.
    FILE* p = popen(
        "/usr/bin/python3 -c 'import os, skimage; print(os.path.dirname(skimage.__file__))' 2>/dev/null",
        "r");
    if (!p) return {};
    char line[1024] = {0};
    std::string folder = std::fgets(line, sizeof line, p) ? line : "";
    pclose(p);
    while (!folder.empty() && (folder.back() == '\n' || folder.back() == '\r')) folder.pop_back();
    // An empty result stays empty and does not become "/data", so the caller can recognise the
    // missing package.
    return folder.empty() ? folder : folder + "/data";
}

// Photos with clear licences, where they are installed: scikit-image's sample photos
// (Debian's python3-skimage) and whole photos of the face bundle beside the project.
std::vector<std::string> defaultPhotos(const std::string& root) {
    const std::string sk = scikitImageDataFolder() + "/";
    // An empty folder plus the slash gives exactly "/". The sample names are still listed below,
    // as "/astronaut.png" and so on, and evaluatePhoto() then reports and skips those it cannot
    // read.
    if (sk == "/")
        std::cerr << "scikit-image is not installed (apt-get install -y python3-skimage): its photos are "
                     "left out\n";
    const std::string faces = root + "/../shared/facedata/photos/";
    std::vector<std::string> out;
    for (const char* name : {"astronaut.png", "chelsea.png", "coffee.png", "rocket.jpg"})
        out.push_back(sk + name);
    for (const char* name : {"can_003f.jpg", "can_098m.jpg", "lon_neutral_front_014_03.jpg",
                             "lon_smiling_right_profile_118_10.jpg"})
        out.push_back(faces + name);
    return out;
}

void usage() {
    std::cerr << "usage: vm_correctioneval [--out DIR] [--size PX] [--jobs N] [--plugins DIR] [--sweep] "
                 "[--default-only]\n"
                 "                         [--no-imagemagick] [--preset-file FILE]... [PHOTO...]\n";
}

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the following argument as the option's value and moves the loop past it, whatever
        // it looks like: `--out --sweep` names a folder "--sweep". It returns false when nothing
        // follows, which ends parsing with the usage text.
        auto next = [&](std::string& v) {
            if (i + 1 >= argc) return false;
            v = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--out") {
            if (!next(o.out)) return false;
        } else if (a == "--plugins") {
            if (!next(o.plugins)) return false;
        } else if (a == "--size") {
            if (!next(v)) return false;
            // atoi gives 0 for text that is not a number. For the size that means full resolution;
            // for the jobs main() raises it to one worker.
            o.size = std::atoi(v.c_str());
        } else if (a == "--jobs") {
            if (!next(v)) return false;
            o.jobs = std::atoi(v.c_str());
        } else if (a == "--keep-all") {
            o.keepAll = true;
        } else if (a == "--sweep") {
            o.sweep = true;
        } else if (a == "--default-only") {
            o.allPresets = false;
        } else if (a == "--no-imagemagick") {
            o.imageMagick = false;
        } else if (a == "--preset-file") {
            if (!next(v)) return false;
            o.presetFiles.push_back(v);
        } else if (a == "-h" || a == "--help") {
            // Help is handled like a wrong option: the usage goes to standard error and the
            // program ends with status 2.
            return false;
        } else if (!a.empty() && a[0] == '-') {
            std::cerr << "unknown option " << a << "\n";
            return false;
        } else {
            o.photos.push_back(a);
        }
    }
    // The default photos are used only when none is named, so naming one photo replaces the whole
    // set.
    if (o.photos.empty()) o.photos = defaultPhotos(o.projectRoot);
    return true;
}

// Works without a slash or a dot too: a missing slash makes the start npos + 1, which is 0, and a
// missing dot keeps the whole name. Only the last extension goes, so "a.tar.gz" gives "a.tar".
std::string stem(const std::string& path) {
    std::string s = path.substr(path.find_last_of('/') + 1);
    return s.substr(0, s.find_last_of('.'));
}

// Running sums of one method over one fault (photos averaged with equal weight).
struct Sum {
    // Holds plain sums, never means, so that results can be added across photos and faults in any
    // grouping; ratio() divides at the very end. `n` counts all measurements, `castN` only those
    // with a cast figure, and each sum must be divided by its own count.
    double before = 0, after = 0, lBefore = 0, lAfter = 0;
    int n = 0;
    double castBefore = 0, castAfter = 0;
    int castN = 0;
    int detected = 0;

    void add(const Measure& b, const Measure& a, bool tint) {
        before += b.deltaE;
        after += a.deltaE;
        lBefore += b.lightness;
        lAfter += a.lightness;
        ++n;
        // Whether a cast exists depends on the reference alone, and both measurements share it, so
        // testing one of them covers both. A single NaN added here would spoil the sum for good.
        if (!std::isnan(a.cast)) {
            castBefore += b.cast;
            castAfter += a.cast;
            ++castN;
        }
        detected += tint ? 1 : 0;
    }
    Sum& operator+=(const Sum& o) {
        before += o.before, after += o.after, lBefore += o.lBefore, lAfter += o.lAfter, n += o.n;
        castBefore += o.castBefore, castAfter += o.castAfter, castN += o.castN, detected += o.detected;
        return *this;
    }
};

std::string fmt(double v, int precision = 2) {
    // Missing figures, from a photo without enough neutral pixels or from ratio() with a count of
    // 0, appear as a dash in both the report and the TSV.
    if (std::isnan(v)) return "-";
    std::ostringstream s;
    s << std::fixed << std::setprecision(precision) << v;
    return s.str();
}

double ratio(double a, double n) {
    return n > 0 ? a / n : std::nan("");
}

// Contact sheet: one row per photo, one fault per row.
constexpr int kTileW = 200, kTileH = 150;
// Photo number i shows entry i modulo 8, so photo 9 shows "warm". Each string must equal a name
// from allFaults() exactly; otherwise no fault matches and that photo's row stays white.
const char* const kSheetFaults[] = {"under gain 0.5", "warm",    "low contrast", "over gamma 0.55",
                                    "cool",           "magenta", "green",        "original"};
constexpr std::size_t kSheetFaultCount = sizeof kSheetFaults / sizeof kSheetFaults[0];

struct PhotoResult {
    // There are three outcomes: `ok` set means usable; a non-empty `error` stops the run; neither
    // means the photo could not be read and is left out.
    bool ok = false;
    std::string error;  // fatal: the run stops
    std::string path, name, note;
    std::vector<std::vector<Sum>> sums;  // [method][fault]
    // Lines are collected per photo and written by main() after the workers end, so the workers
    // share no stream and the file follows the order of the photos.
    std::string tsv;
    std::vector<std::string> misses;  // casts the default preset's detection did not report
    Image sheetRow;
};

// One photo through every fault and method, on a platform object of its own.
PhotoResult evaluatePhoto(const Options& opt, const std::vector<Method>& methods,
                          const std::vector<Fault>& faults, std::size_t index, int sheetCols) {
    PhotoResult out;
    out.path = opt.photos[index];
    out.sums.assign(methods.size(), std::vector<Sum>(faults.size()));
    Image full;
    if (!readImage(out.path, full)) {
        std::cerr << "skipped (cannot read): " << out.path << "\n";
        return out;
    }
    LabConverter conv;
    // This downscaled photo is both the source of every degraded version and the reference for
    // every measurement, so the loss from downscaling itself is not counted as error.
    const Image original = downscale(full, opt.size);
    const Reference ref = makeReference(conv, original);
    out.name = stem(out.path);
    out.note = std::to_string(original.width) + "x" + std::to_string(original.height) + ", neutral pixels " +
               fmt(100.0 * static_cast<double>(ref.neutralCount) / static_cast<double>(ref.lab.size()), 1) +
               "% (chroma up to " + fmt(ref.chromaLimit, 1) + ")" +
               (castMeasurable(ref) ? "" : ", too few for a cast figure");
    std::cerr << "photo " << out.name << " (" << original.width << "x" << original.height << ")\n";
    const std::string sheetFault = kSheetFaults[index % kSheetFaultCount];

    IVMRPlatform* platform =
        vmplat::createPlatform("Velmora Eval", opt.plugins.c_str(), (opt.out + "/degraded").c_str(),
                               "/nonexistent-looks", false, false);
    if (!platform) {
        out.error = "no platform: nothing in " + opt.plugins + " could be bound";
        return out;
    }
    std::ostringstream tsv;
    // A failing method breaks only out of the inner loop; the test of `error` here then ends the
    // outer one. Errors use break and not return, so that the platform is still released below.
    for (std::size_t f = 0; f < faults.size() && out.error.empty(); ++f) {
        const Fault& fault = faults[f];
        const Image degraded = degrade(original, fault);
        // Measured once per fault on the pixels in memory. PNG is lossless, so the methods start
        // from the same pixels when they read the file.
        const Measure before = measure(conv, ref, degraded);
        std::string leaf = out.name + "_" + fault.name;
        std::replace(leaf.begin(), leaf.end(), ' ', '_');
        const std::string file = opt.out + "/degraded/" + leaf + ".png";
        if (!writeImage(file, degraded, vmsys::codecs::ContainerFormat::Png)) {
            out.error = "cannot write " + file;
            break;
        }
        // As the editor opens a file: preview and full resolution, then the face pass.
        if (platform->openImage(file.c_str(), nullptr, 400, nullptr, nullptr) != 0) {
            out.error = "the platform did not open " + file;
            break;
        }
        std::vector<Image> row;
        const bool onSheet = fault.name == sheetFault;
        if (onSheet) {
            // The first two tiles of a row are the original and the degraded photo. Results follow
            // in the order of the methods, default first and ImageMagick last, which is the column
            // order the report states.
            row.push_back(fitInto(original, kTileW, kTileH));
            row.push_back(fitInto(degraded, kTileW, kTileH));
        }
        for (std::size_t m = 0; m < methods.size(); ++m) {
            const Method& method = methods[m];
            Image corrected;
            bool tint = false;
            if (method.imageMagick) {
                if (!runImageMagick(method.convertArgs, file, file + ".im" + std::to_string(m) + ".png",
                                    corrected)) {
                    out.error = "ImageMagick failed on " + file;
                    break;
                }
            } else {
                // A copy per apply, because the method's parameters are shared by all workers. It
                // is declared before the view that is filled from it, so it outlives the view.
                QVMRParams params(*method.params);
                ParamsView view;
                params.toView(view);
                vmplat::ApplyResult result;
                // Both signs of failure count, a non-zero return and a result not marked valid, so
                // pixels are read only after a successful apply.
                if (platform->applyParams(&view, &result, true) != 0 || !result.valid) {
                    out.error = "apply failed: " + method.name + " on " + file;
                    break;
                }
                tint = result.abnormalTint != 0;
                vmplat::PlatformImage pi;
                platform->describeImage(&pi, false, true);
                corrected.width = pi.width;
                corrected.height = pi.height;
                // The platform describes its image by plane, stride and channel count, which need
                // not match the packed layout. The copy steps by those values and takes three
                // bytes per pixel.
                corrected.bgr.resize(static_cast<std::size_t>(pi.width) * pi.height * 3);
                for (int y = 0; y < pi.height; ++y)
                    for (int x = 0; x < pi.width; ++x)
                        std::copy_n(pi.planes[0] + static_cast<std::size_t>(y) * pi.stride + x * pi.channels,
                                    3, corrected.px(x, y));
            }
            // measure() pairs pixels by index, so a result of another size would be compared with
            // the wrong pixels or read past the reference. The run stops instead.
            if (corrected.width != original.width || corrected.height != original.height) {
                out.error = "size changed: " + method.name + " on " + file;
                break;
            }
            const Measure after = measure(conv, ref, corrected);
            // `before` is added for every method although it is the same each time, so each Sum
            // holds both sides of its comparison.
            out.sums[m][f].add(before, after, tint);
            // The default preset's result is kept beside the degraded file, to look at
            // (with --keep-all every preset's, numbered in report order).
            if (method.isDefault || (opt.keepAll && !method.imageMagick))
                writeImage(opt.out + "/degraded/" + leaf +
                               (method.isDefault ? ".default" : "." + std::to_string(m)) + ".png",
                           corrected, vmsys::codecs::ContainerFormat::Png);
            if (method.isDefault && fault.isCast && !tint)
                out.misses.push_back(out.name + ": " + fault.name + " (cast " + fmt(before.cast, 1) +
                                     " before, " + fmt(after.cast, 1) + " after)");
            tsv << out.name << '\t' << fault.name << '\t' << method.name << '\t' << fmt(before.deltaE, 3)
                << '\t' << fmt(after.deltaE, 3) << '\t' << fmt(before.cast, 3) << '\t' << fmt(after.cast, 3)
                << '\t' << fmt(after.castA, 3) << '\t' << fmt(after.castB, 3) << '\t'
                << fmt(before.lightness, 3) << '\t' << fmt(after.lightness, 3) << '\t'
                << (method.imageMagick ? "-"
                    : tint             ? "yes"
                                       : "no")
                << '\n';
            // Besides the default preset, only the ImageMagick pipeline with "gamma" in its
            // arguments gets a tile, so a row has four tiles with ImageMagick and three without.
            if (onSheet && (method.isDefault ||
                            (method.imageMagick && method.convertArgs.find("gamma") != std::string::npos)))
                row.push_back(fitInto(corrected, kTileW, kTileH));
        }
        if (onSheet) {
            Image& r = out.sheetRow;
            // Tiles are separated by 4 white pixels: four columns take 4 * 200 + 3 * 4 = 812
            // pixels, three take 608.
            r.width = kTileW * sheetCols + 4 * (sheetCols - 1);
            r.height = kTileH;
            r.bgr.assign(static_cast<std::size_t>(r.width) * r.height * 3, 255);
            for (std::size_t t = 0; t < row.size() && t < static_cast<std::size_t>(sheetCols); ++t)
                for (int y = 0; y < kTileH; ++y)
                    std::copy_n(row[t].px(0, y), kTileW * 3, r.px(static_cast<int>(t) * (kTileW + 4), y));
        }
    }
    platform->release();
    out.tsv = tsv.str();
    out.ok = out.error.empty();
    return out;
}

}  // namespace

// Returns 2 for a usage error and 1 when a precondition fails, a photo ends in an error or no
// photo can be read. Goals that are not met still return 0; they are only stated in the report.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Options opt;
    if (!parse(argc, argv, opt)) {
        usage();
        return 2;
    }
    vmInitPresetResources();
    if (!LabConverter().ok()) {
        std::cerr << "lcms2 could not build the sRGB to CIELAB transform\n";
        return 1;
    }
    // Creates the output folder and its subfolder in one go, before any worker writes into them.
    QDir().mkpath(QString::fromStdString(opt.out + "/degraded"));

    std::vector<Method> methods = builtInPresetMethods();
    if (methods.empty() || !methods.front().isDefault) {
        std::cerr << "the default preset (uid 101) was not found among the built-in presets\n";
        return 1;
    }
    // Relies on the sort that put the default first, so keeping one element keeps the default.
    if (!opt.allPresets) methods.resize(1);
    if (opt.sweep) {
        std::vector<Method> sweep = sweepVariants(methods.front());
        // Insertion starts after element 0 here and below, because the goals and the sweep take
        // the default preset from index 0.
        methods.insert(methods.begin() + 1, sweep.begin(), sweep.end());
    }
    // Candidate presets from files (make their uids differ from the built-in ones), right
    // after the default so that the summary compares them side by side.
    {
        // Only the default's uid is preloaded. A candidate with uid 101 is dropped without a
        // message, and of several candidates sharing a uid only the first is kept.
        std::set<int> seen{101};
        std::vector<Method> candidates;
        for (const std::string& file : opt.presetFiles)
            if (!presetMethodsFrom(QString::fromStdString(file), seen, candidates)) return 1;
        for (Method& m : candidates) m.name = "  candidate: " + m.name;
        methods.insert(methods.begin() + 1, candidates.begin(), candidates.end());
    }
    // The option is tested first, so with `--no-imagemagick` the program is not even looked for.
    const bool im = opt.imageMagick && imageMagickAvailable();
    if (opt.imageMagick && !im)
        std::cerr << "ImageMagick's convert was not found; install it with `apt-get install -y imagemagick` "
                     "for the comparison rows (they are left out of this report)\n";
    if (im) {
        Method a;
        a.name = "ImageMagick -auto-level -auto-gamma";
        a.imageMagick = true;
        a.convertArgs = "-auto-level -auto-gamma";
        Method b;
        b.name = "ImageMagick -channel RGB -auto-level";
        b.imageMagick = true;
        b.convertArgs = "-channel RGB -auto-level";
        methods.push_back(a);
        methods.push_back(b);
    }
    const std::vector<Fault> faults = allFaults();
    const int sheetCols = im ? 4 : 3;

    // Photos are independent: each worker takes the next one with a platform of its own.
    std::vector<PhotoResult> results(opt.photos.size());
    // Each increment hands out a different index, so no photo is done twice. `results` already has
    // its full size and each worker writes only its own element, so no lock is needed. With 8
    // photos and 3 jobs, a worker that finishes early simply takes the next index.
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < std::max(1, opt.jobs); ++w)
        workers.emplace_back([&] {
            for (std::size_t i = next++; i < opt.photos.size(); i = next++)
                results[i] = evaluatePhoto(opt, methods, faults, i, sheetCols);
        });
    for (std::thread& t : workers) t.join();

    std::vector<std::vector<Sum>> sums(methods.size(), std::vector<Sum>(faults.size()));
    std::ofstream tsv(opt.out + "/measurements.tsv");
    tsv << "photo\tfault\tmethod\tdeltaE_before\tdeltaE_after\tcast_before\tcast_after\tcast_a_after\tcast_b_"
           "after"
           "\tlightness_before\tlightness_after\ttint_detected\n";
    std::vector<const PhotoResult*> used;
    std::vector<std::string> misses;
    std::vector<std::string> sheetFaultNames;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const PhotoResult& r = results[i];
        // One failed photo stops the run before any report is written, as the means would
        // otherwise cover an incomplete set without saying so. A photo that was merely unreadable
        // is skipped two lines further on.
        if (!r.error.empty()) {
            std::cerr << r.error << "\n";
            return 1;
        }
        if (!r.ok) continue;
        used.push_back(&r);
        tsv << r.tsv;
        misses.insert(misses.end(), r.misses.begin(), r.misses.end());
        // Every photo's sums are added with the same weight, whatever its pixel count, since each
        // measurement is already a mean over pixels.
        for (std::size_t m = 0; m < methods.size(); ++m)
            for (std::size_t f = 0; f < faults.size(); ++f) sums[m][f] += r.sums[m][f];
    }
    // The code below needs at least one photo: with none, the sheet's height would come out as -4.
    if (used.empty()) {
        std::cerr << "no photo could be read\n";
        return 1;
    }

    // Contact sheet.
    {
        Image sheet;
        sheet.width = kTileW * sheetCols + 4 * (sheetCols - 1);
        // Rows are 150 high with a gap of 4, and the last gap is taken off: three photos give 3 *
        // 154 - 4 = 458.
        sheet.height = static_cast<int>(used.size()) * (kTileH + 4) - 4;
        sheet.bgr.assign(static_cast<std::size_t>(sheet.width) * sheet.height * 3, 255);
        for (std::size_t r = 0; r < used.size(); ++r) {
            const Image& row = used[r]->sheetRow;
            // A photo whose fault name matched nothing has an empty row of width 0. Its place
            // stays white, so the rows after it keep their positions.
            if (row.width != sheet.width) continue;
            for (int y = 0; y < kTileH; ++y)
                std::copy_n(row.px(0, y), sheet.width * 3,
                            sheet.px(0, static_cast<int>(r) * (kTileH + 4) + y));
        }
        writeImage(opt.out + "/contact_sheet.jpg", sheet, vmsys::codecs::ContainerFormat::Jpeg);
    }

    // Report.
    std::ostringstream md;
    md << "# Automatic correction on real photos\n\n";
    md << "Photos (longest side at most " << opt.size << " px):\n\n";
    for (const PhotoResult* r : used) md << "- " << r->path << " (" << r->note << ")\n";
    md << "\nFigures are means over the photos: CIEDE2000 (dE00) and |dL*| against the undegraded photo; "
          "cast = distance of the mean a*b* of the photo's neutral pixels from the original's (photos with "
          "enough neutral pixels only).\n\n";

    md << "## Summary per method\n\n";
    md << "| method | dE00 degraded: before | after | change | dE00 originals after | cast before | cast "
          "after "
          "| dL* degraded after | tint detected (casts) | tint detected (originals) |\n"
          "|---|---|---|---|---|---|---|---|---|---|\n";
    for (std::size_t m = 0; m < methods.size(); ++m) {
        // The two sums overlap: every cast is also a degraded photo, so a cast counts in both,
        // while the untouched original counts in neither.
        Sum degradedSum, castSum;
        for (std::size_t f = 0; f < faults.size(); ++f) {
            if (faults[f].name != "original") degradedSum += sums[m][f];
            if (faults[f].isCast) castSum += sums[m][f];
        }
        const Sum& originals = sums[m][0];
        // Both sums cover the same number of measurements, so the count cancels and no means are
        // needed. From 80 to 60 gives -25, and a negative change is an improvement.
        const double change = 100.0 * (degradedSum.after - degradedSum.before) / degradedSum.before;
        // Tint detection is reported only by the platform. For presets the last two columns give
        // the detected casts out of all casts, and then how often an untouched photo was reported
        // as tinted.
        const bool own = !methods[m].imageMagick;
        md << "| " << methods[m].name << (methods[m].isDefault ? " (default)" : "") << " | "
           << fmt(ratio(degradedSum.before, degradedSum.n)) << " | "
           << fmt(ratio(degradedSum.after, degradedSum.n)) << " | " << fmt(change, 1) << "% | "
           << fmt(ratio(originals.after, originals.n)) << " | "
           << fmt(ratio(castSum.castBefore, castSum.castN)) << " | "
           << fmt(ratio(castSum.castAfter, castSum.castN)) << " | "
           << fmt(ratio(degradedSum.lAfter, degradedSum.n)) << " | "
           << (own ? std::to_string(castSum.detected) + "/" + std::to_string(castSum.n) : std::string("-"))
           << " | "
           << (own ? std::to_string(originals.detected) + "/" + std::to_string(originals.n)
                   : std::string("-"))
           << " |\n";
    }

    md << "\n## Per preset and fault\n\n";
    md << "| method | fault | dE00 before | dE00 after | cast before | cast after | dL* before | dL* after | "
          "tint detected |\n|---|---|---|---|---|---|---|---|---|\n";
    for (std::size_t m = 0; m < methods.size(); ++m)
        for (std::size_t f = 0; f < faults.size(); ++f) {
            const Sum& s = sums[m][f];
            md << "| " << methods[m].name << " | " << faults[f].name << " | " << fmt(ratio(s.before, s.n))
               << " | " << fmt(ratio(s.after, s.n)) << " | " << fmt(ratio(s.castBefore, s.castN)) << " | "
               << fmt(ratio(s.castAfter, s.castN)) << " | " << fmt(ratio(s.lBefore, s.n)) << " | "
               << fmt(ratio(s.lAfter, s.n)) << " | "
               << (methods[m].imageMagick ? std::string("-")
                                          : std::to_string(s.detected) + "/" + std::to_string(s.n))
               << " |\n";
        }

    // Goals, side by side from this run.
    auto reduction = [&](std::size_t m) {
        // The same comparison as the summary's change with the sign turned: 80 before and 60 after
        // gives 25, and a method that makes photos worse gives a negative number.
        Sum s;
        for (std::size_t f = 0; f < faults.size(); ++f)
            if (faults[f].name != "original") s += sums[m][f];
        return 100.0 * (s.before - s.after) / s.before;
    };
    md << "\n## Goals\n\n";
    const double own = reduction(0);
    md << "- The default preset lowers the mean dE00 of the degraded photos by " << fmt(own, 1)
       << "% (goal: at least 30%): " << (own >= 30 ? "met" : "NOT met") << "\n";
    for (std::size_t m = 0; m < methods.size(); ++m)
        if (methods[m].imageMagick && methods[m].convertArgs.find("gamma") != std::string::npos) {
            // Only the pipeline with automatic gamma is used as the rival here. Its figure may be
            // negative, so the wording carries the sign and the number is printed as an absolute
            // value.
            const double theirs = reduction(m);
            md << "- " << methods[m].name << (theirs >= 0 ? " lowers it by " : " raises it by ")
               << fmt(std::fabs(theirs), 1) << "%: the default preset lowers it "
               << (own > theirs ? "more (met)" : "NOT more") << "\n";
        }
    // An untouched photo is identical to its reference and has a difference of 0 before
    // correction, so the figure afterwards is entirely the change the preset made.
    const double onOriginals = ratio(sums[0][0].after, sums[0][0].n);
    md << "- On the untouched originals the default preset raises the mean dE00 by " << fmt(onOriginals)
       << " (goal: below 2): " << (onOriginals < 2 ? "met" : "NOT met") << "\n";

    md << "\n## Casts the default preset's tint detection misses\n\n";
    if (misses.empty()) md << "None.\n";
    for (const std::string& miss : misses) md << "- " << miss << "\n";

    md << "\nContact sheet (contact_sheet.jpg): one row per photo; columns original, degraded, default preset"
       << (im ? ", ImageMagick -auto-level -auto-gamma" : "") << "; the rows' faults in order: ";
    // The pointers in `used` point into `results`, so the subtraction recovers the photo's
    // original index. The position in `used` would be wrong after a skipped photo: if photos 0, 2
    // and 3 were used, their faults are "under gain 0.5", "low contrast" and "over gamma 0.55".
    for (std::size_t i = 0; i < used.size(); ++i)
        md << (i ? ", " : "")
           << kSheetFaults[static_cast<std::size_t>(used[i] - results.data()) % kSheetFaultCount];
    md << ".\n";

    // The temporary stream is closed at the end of this statement, so the report is on disk before
    // the same text goes to standard output.
    std::ofstream(opt.out + "/report.md") << md.str();
    std::cout << md.str();
    return 0;
}
