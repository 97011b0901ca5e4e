// The RAW development library over LibRaw. It never rotates: the caller applies the
// file's orientation itself, from the TIFFTAG_ORIENTATION item.
#include "roviksdk/rovik.h"

#include <fcntl.h>
#include <libraw/libraw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

// Default visibility keeps these symbols in the library's dynamic table even if the rest is built
// hidden, and C linkage leaves their names unmangled. A function defined without this macro could
// not be looked up by its plain name.
#define ROVIK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Turns a path into UTF-8 for open(). Null gives an empty string, which the callers treat as no
// path.
std::string toUtf8(const char16_t* s) {
    std::string out;
    if (!s) return out;
    for (size_t i = 0; s[i]; ++i) {
        uint32_t c = s[i];
        // Looking at s[i + 1] stays in bounds because s[i] is not the terminator. The pair D83D
        // DE00 becomes 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as F0 9F 98 80. A
        // surrogate without its partner falls through to the three-byte form below.
        if (c >= 0xD800 && c < 0xDC00 && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(s[i + 1]) - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The copy comes from malloc, so it must be released with free, as rovikReleaseTagItem and
// rovikDestroyLensInfo do. It is null when memory runs out.
char* copyText(const std::string& s) {
    char* p = static_cast<char*>(std::malloc(s.size() + 1));
    if (p) std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

struct Item {
    int32_t type;  // 1 integer, 2 number, 3 text
    std::string name;
    std::string text;
    int32_t value;
    float number;
};

// Relative channel gains of a black body at `kelvin` (an sRGB-space approximation of
// the Planck locus), normalised to green.
void blackBodyGains(double kelvin, double tint, float mul[4]) {
    // Works in hundreds of kelvin. The clamp keeps t between 15 and 250, so the logarithms and
    // powers below stay within their domain.
    const double t = std::clamp(kelvin, 1500.0, 25000.0) / 100.0;
    double r, g, b;
    if (t <= 66) {
        r = 255;
        g = 99.4708025861 * std::log(t) - 161.1195681661;
        b = t <= 19 ? 1 : 138.5177312231 * std::log(t - 10) - 305.0447927307;
    } else {
        r = 329.698727446 * std::pow(t - 60, -0.1332047592);
        g = 288.1221695283 * std::pow(t - 60, -0.0755148492);
        b = 255;
    }
    // A floor of 1 keeps the divisions below from meeting zero or a negative channel.
    r = std::max(r, 1.0);
    g = std::max(g, 1.0);
    b = std::max(b, 1.0);
    // Gains undo the light's colour; tint pushes green against magenta.
    const double greenGain = 1.0 + std::clamp(tint, -150.0, 150.0) / 300.0;
    // At 5500 K, t is 55 and the light is about (255, 237.5, 222.2), so red gets 237.5 / 255 =
    // 0.93 and blue 237.5 / 222.2 = 1.07. A tint of 10 gives green 1.033; the tint clamp holds
    // green between 0.5 and 1.5.
    mul[0] = float(g / r);
    mul[1] = float(greenGain);
    mul[2] = float(g / b);
    // LibRaw takes four multipliers in the order red, green, blue, second green; both greens must
    // match.
    mul[3] = mul[1];
}

// The light of each white-balance preset (codes 1 to 6: incandescent, fluorescent,
// sunny, cloudy, shady, flash) as a temperature and tint, developed like a custom pair.
struct PresetLight {
    int32_t temperature;
    int32_t tint;
};
constexpr PresetLight kPresetLights[] = {{2850, 0},  {3800, 21}, {5500, 10},
                                         {6500, 10}, {7500, 10}, {5900, 0}};

// Mode 1 is the first table entry and mode 6 the last. Other codes give null, which sends develop
// and rovikGetWB on to their other cases.
const PresetLight* presetLight(int32_t mode) {
    return mode >= 1 && mode <= 6 ? &kPresetLights[mode - 1] : nullptr;
}

// LibRaw's stream over a file this library opened itself: the stream LibRaw would open by
// path waits in the open of a pipe (or of a file a hung share names) for ever. The file is
// opened here without waiting and looked at through the descriptor that is then read, so
// what was checked is what is read, whatever the path names a moment later.
class DescriptorStream : public LibRaw_bigfile_datastream {
public:
    // Takes over `file`: the base class reads through `f` and closes it when the stream is
    // destroyed. The size comes from the caller's fstat.
    DescriptorStream(FILE* file, INT64 size) : LibRaw_bigfile_datastream("") {
        f = file;
        _fsize = size;
    }
};

// The stream of a regular file at `path`, or none (a pipe, a device, a folder, no file).
std::unique_ptr<LibRaw_abstract_datastream> openRegularFile(const std::string& path) {
    // O_NONBLOCK lets the open of a pipe return at once, O_NOCTTY keeps a terminal from becoming
    // the controlling one, and O_CLOEXEC keeps the descriptor out of programs started later.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat st {};
    // -1 stands both for "not a regular file" and for a failed fcntl, so the one test below
    // rejects either.
    const int flags = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::fcntl(fd, F_GETFL) : -1;
    // Back to blocking reads for the file's data.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    // From here a successful fdopen owns the descriptor. Only when it fails must the descriptor
    // still be closed by hand.
    FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<DescriptorStream>(file, INT64(st.st_size));
}

}  // namespace

// All state behind one handle. Opening fills `items`, the setters only store values, develop reads
// them to produce `rgb`, and rovikDeliverImage copies that out. A changed setting therefore shows
// only after the next prepare call.
struct RovikFile {
    // Declared before the library object, so that it outlives it: LibRaw reads through it
    // until it is recycled and never frees a stream it was handed.
    std::unique_ptr<LibRaw_abstract_datastream> stream;
    LibRaw raw;
    // The sensor data is decoded once per handle; later developments start again from it.
    bool unpacked = false;
    std::vector<Item> items;
    // The prepared image, red-first 16-bit samples.
    std::vector<uint16_t> rgb;
    // Size of the image in `rgb`, zero until a development succeeds. It must change together with
    // `rgb`, since delivery computes its offsets from it.
    int32_t width = 0, height = 0;
    // Development settings.
    double exposure = 0;
    // Only the sign matters: above zero turns highlight blending on.
    int32_t highlights = 0;
    double fillLight = 0;
    // 1 to 6 choose a preset, 128 uses customWb, 129 uses tint and temperature, and other values
    // use the camera's balance.
    int32_t wbMode = 0;
    // Red and blue gains in thousandths, relative to a green of 1.
    int32_t customWb[2] = {0, 0};
    int32_t tint = 0, temperature = 6500;
    int32_t profile = 1;

    RovikFile() : raw(0) {}
    ~RovikFile() { raw.recycle(); }

    // Maps LibRaw's flip code to the EXIF orientation: 3 is a half turn in both, 5
    // (counter-clockwise) becomes 8, and 6 stays 6. Other codes report 1, upright.
    int32_t orientation() const {
        switch (raw.imgdata.sizes.flip) {
            case 3:
                return 3;
            case 5:
                return 8;
            case 6:
                return 6;
            default:
                return 1;
        }
    }

    // Runs once at open, so item indices stay fixed for the life of the handle. Empty texts and
    // numbers that are not positive are left out, which means an item's index differs between
    // files and must be found by name.
    void buildItems() {
        const auto& o = raw.imgdata.other;
        const auto& id = raw.imgdata.idata;
        auto text = [&](const char* name, const std::string& v) {
            if (!v.empty()) items.push_back({3, name, v, 0, 0});
        };
        auto integer = [&](const char* name, int32_t v) { items.push_back({1, name, "", v, float(v)}); };
        // The integer field holds the truncated value: an aperture of 2.8 gives 2 and a shutter of
        // 0.005 gives 0, so readers of type 2 need the float.
        auto number = [&](const char* name, float v) {
            if (v > 0) items.push_back({2, name, "", int32_t(v), v});
        };
        text("TIFFTAG_MAKE", id.make);
        text("TIFFTAG_MODEL", id.model);
        // Without a positive timestamp both date items are absent. The text has the
        // colon-separated EXIF form, 19 characters, which fits the buffer.
        if (o.timestamp > 0) {
            char buf[32];
            std::tm tm{};
            const time_t ts = o.timestamp;
            gmtime_r(&ts, &tm);
            std::strftime(buf, sizeof buf, "%Y:%m:%d %H:%M:%S", &tm);
            text("TIFFTAG_DATETIME", buf);
            text("TIFFTAG_ORIGINALDATETIME", buf);
        }
        text("TIFFTAG_SOFTWARE", id.software);
        text("TIFFTAG_IMAGEDESCRIPTION", o.desc);
        text("TIFFTAG_COPYRIGHT", o.artist);
        integer("TIFFTAG_IMAGEWIDTH", raw.imgdata.sizes.width);
        integer("TIFFTAG_IMAGELENGTH", raw.imgdata.sizes.height);
        integer("TIFFTAG_ORIENTATION", orientation());
        integer("TIFFTAG_ISO", int32_t(std::lround(o.iso_speed)));
        number("TIFFTAG_EXPOSEURETIME", o.shutter);
        number("TIFFTAG_FNUMBER", o.aperture);
        number("TIFFTAG_FOCALLENGTH", o.focal_len);
        // A fixed value, not read from the file.
        number("TIFFTAG_XRESOLUTIONRAT", 300.0f);
        text("EL_FILETYPE", "RAW");
    }

    // Renders the file with the current settings into `rgb`. `rgb` and its size are replaced only
    // after LibRaw has succeeded, so a failed call leaves the previous image deliverable.
    bool develop(bool half) {
        auto& p = raw.imgdata.params;
        p.user_flip = 0;  // orientation stays with the caller
        p.output_bps = 16;
        p.half_size = half ? 1 : 0;
        // Only 1 to 5 are passed on as LibRaw's output colour space; other values fall back to 1,
        // sRGB.
        p.output_color = profile >= 1 && profile <= 5 ? profile : 1;
        p.use_camera_wb = 0;
        p.use_auto_wb = 0;
        // The parameters persist in the LibRaw object between developments, so gains from an
        // earlier mode have to be cleared before a new one is chosen.
        p.user_mul[0] = p.user_mul[1] = p.user_mul[2] = p.user_mul[3] = 0;
        if (const PresetLight* light = presetLight(wbMode)) {
            blackBodyGains(light->temperature, light->tint, p.user_mul);
        } else if (wbMode == 128 && customWb[0] > 0 && customWb[1] > 0) {
            // A pair of 2000 and 1500 gives gains of 2.0, 1.0 and 1.5. If either value is zero or
            // negative, this branch is skipped and the camera's balance is used.
            p.user_mul[0] = float(customWb[0]) / 1000.0f;
            p.user_mul[1] = p.user_mul[3] = 1.0f;
            p.user_mul[2] = float(customWb[1]) / 1000.0f;
        } else if (wbMode == 129) {
            blackBodyGains(temperature, tint, p.user_mul);
        } else {
            p.use_camera_wb = 1;
        }
        // Exposure is applied to the output below: LibRaw's own shift comes before its
        // automatic brightening, which scaled it away (+1 EV came out darker).
        p.exp_correc = 0;
        // In LibRaw 2 blends clipped highlights and 0 clips them.
        p.highlight = highlights > 0 ? 2 : 0;
        // Fill light becomes plain brightening: 0 gives 1.0, 2 gives 1.5, and 4 or more gives 2.0.
        // Negative values count as 0.
        p.bright = float(1.0 + std::clamp(fillLight, 0.0, 4.0) * 0.25);
        if (!unpacked) {
            // The flag is set only after success, so a failed unpack is tried again by the next
            // prepare call.
            if (raw.unpack() != LIBRAW_SUCCESS) return false;
            unpacked = true;
        }
        if (raw.dcraw_process() != LIBRAW_SUCCESS) return false;
        int err = 0;
        libraw_processed_image_t* img = raw.dcraw_make_mem_image(&err);
        if (!img) return false;
        // The copy below assumes three interleaved 16-bit samples per pixel, so a single-colour
        // result is refused.
        bool ok = img->type == LIBRAW_IMAGE_BITMAP && img->colors == 3 && img->bits == 16;
        if (ok) {
            width = img->width;
            height = img->height;
            // The cast comes first so that the product is computed in size_t and not in 32 bits.
            rgb.resize(size_t(width) * height * 3);
            std::memcpy(rgb.data(), img->data, rgb.size() * sizeof(uint16_t));
            applyExposure();
        }
        // LibRaw allocated this image, so its own function frees it, also when the format was
        // refused.
        LibRaw::dcraw_clear_mem(img);
        return ok;
    }

    // 2^exposure times the light, on the gamma-encoded output (exponent 0.45), clipped.
    void applyExposure() {
        if (exposure == 0) return;
        // At +1 the gain is 2^0.45 = 1.366, taking a sample of 20000 to 27321. The limit of 65535
        // is applied before the cast, as a larger value would not fit the sample type.
        const double gain = std::pow(2.0, std::clamp(exposure, -3.0, 3.0) * 0.45);
        for (uint16_t& v : rgb) v = uint16_t(std::min(65535.0, std::round(v * gain)));
    }

    // Box-filters the prepared image so that its longer side is at most `size`.
    void shrinkTo(int32_t size) {
        if (size <= 0 || (width <= size && height <= size)) return;
        // Rounds up, so the longer side cannot exceed `size`: 6000x4000 with size 1024 gives f =
        // 7023 / 1024 = 6 and a 1000x666 image. The last 4 rows, which do not fill a block, are
        // dropped.
        const int32_t f = (std::max(width, height) + size - 1) / size;
        const int32_t w = width / f, h = height / f;
        std::vector<uint16_t> out(size_t(w) * h * 3);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    uint64_t sum = 0;
                    for (int32_t dy = 0; dy < f; ++dy)
                        for (int32_t dx = 0; dx < f; ++dx)
                            sum += rgb[(size_t(y * f + dy) * width + size_t(x * f + dx)) * 3 + c];
                    out[(size_t(y) * w + x) * 3 + c] = uint16_t(sum / uint64_t(f * f));
                }
        // Swapped only now because the loops still read the old image with the old width.
        rgb.swap(out);
        width = w;
        height = h;
    }
};

namespace {
// Judges by the extension alone, ignoring case, and does not touch the file.
bool isRawName(const std::string& path) {
    static const char* const kExts[] = {".dng", ".cr2", ".cr3", ".crw", ".nef", ".nrw", ".arw",
                                        ".srf", ".sr2", ".orf", ".rw2", ".raf", ".pef", ".srw",
                                        ".3fr", ".erf", ".kdc", ".dcr", ".mrw", ".x3f", ".mos",
                                        ".mef", ".iiq", ".rwl", ".raw"};
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos) return false;
    std::string ext = path.substr(dot);
    // UTF-8 bytes above 0x7F can be negative as char, which tolower must not be given; hence the
    // unsigned cast.
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char* e : kExts)
        if (ext == e) return true;
    return false;
}
}  // namespace

// Nothing needs setting up, so the folders and flags are ignored and the answer is success.
ROVIK_EXPORT int32_t rovikInitLibraryExW(const char16_t*, const char16_t*, const char16_t*, int32_t) {
    return 1;
}
ROVIK_EXPORT void rovikTerminateLibrary() {}
// No progress callback is offered; the entry exists for callers that look for it.
ROVIK_EXPORT int32_t rovikSetCallBack(void*) {
    return 1;
}

ROVIK_EXPORT int32_t rovikHandlesFileW(const char16_t* path) {
    const std::string p = toUtf8(path);
    return !p.empty() && isRawName(p) ? 1 : 0;
}

// Answers a handle the caller must end with rovikCloseFile, or null for an empty path, something
// other than a regular file, or data LibRaw does not accept. Until release(), the unique_ptr
// cleans up on each early return.
ROVIK_EXPORT RovikHandle rovikOpenFileW(const char16_t* path) {
    const std::string p = toUtf8(path);
    if (p.empty()) return nullptr;
    auto file = std::make_unique<RovikFile>();
    file->stream = openRegularFile(p);
    if (!file->stream || file->raw.open_datastream(file->stream.get()) != LIBRAW_SUCCESS) return nullptr;
    file->buildItems();
    return file.release();
}

// Frees the LibRaw object, the stream and the prepared image. A null handle does nothing.
ROVIK_EXPORT void rovikCloseFile(RovikHandle h) {
    delete h;
}

// The texts are copies, so the record stays valid after the file is closed. It must go back
// through rovikDestroyLensInfo.
ROVIK_EXPORT RovikLensInfo* rovikGetLensInfo(RovikHandle h) {
    if (!h) return nullptr;
    auto* info = new RovikLensInfo{};
    const auto& lens = h->raw.imgdata.lens;
    info->texts[0] = copyText(h->raw.imgdata.idata.make);
    info->texts[1] = copyText(h->raw.imgdata.idata.model);
    info->texts[2] = copyText(lens.Lens);
    info->numbers[0] = lens.MinFocal;
    info->numbers[1] = lens.MaxFocal;
    info->numbers[2] = lens.MaxAp4MinFocal;
    info->numbers[3] = lens.MaxAp4MaxFocal;
    return info;
}

ROVIK_EXPORT void rovikDestroyLensInfo(RovikLensInfo* info) {
    if (!info) return;
    // The texts came from malloc and the record from new, so each needs its own kind of release.
    for (const char* t : info->texts) std::free(const_cast<char*>(t));
    delete info;
}

ROVIK_EXPORT int32_t rovikGetExifCount(RovikHandle h) {
    return h ? int32_t(h->items.size()) : 0;
}
ROVIK_EXPORT int32_t rovikGetFirstExifIndex(RovikHandle h) {
    return h && !h->items.empty() ? 0 : -1;
}

// Walks the items one index at a time: with 12 items, index 10 answers 11 and index 11 answers -1.
// A bad index also answers -1 but leaves `out` untouched. The two texts belong to the caller, who
// hands them to rovikReleaseTagItem before reusing the record.
ROVIK_EXPORT int32_t rovikGetExif(RovikHandle h, int32_t index, RovikItem* out) {
    if (!h || !out || index < 0 || size_t(index) >= h->items.size()) return -1;
    const Item& it = h->items[size_t(index)];
    *out = RovikItem{};
    out->type = it.type;
    out->name = copyText(it.name);
    out->text = copyText(it.text);
    out->value = it.value;
    out->number = it.number;
    return size_t(index) + 1 < h->items.size() ? index + 1 : -1;
}

ROVIK_EXPORT void rovikReleaseTagItem(RovikItem* item) {
    if (!item) return;
    std::free(const_cast<char*>(item->name));
    std::free(const_cast<char*>(item->text));
    // Cleared so that releasing the same record twice does no harm.
    item->name = item->text = nullptr;
}

// LibRaw's own size, unaffected by shrinkTo; rovikGetImageWidth prefers the prepared image's.
ROVIK_EXPORT int32_t rovikGetFinalWidth(RovikHandle h) {
    return h ? h->raw.imgdata.sizes.width : 0;
}
ROVIK_EXPORT int32_t rovikGetFinalHeight(RovikHandle h) {
    return h ? h->raw.imgdata.sizes.height : 0;
}
ROVIK_EXPORT int32_t rovikGetImageWidth(RovikHandle h) {
    return h ? (h->width ? h->width : h->raw.imgdata.sizes.width) : 0;
}
ROVIK_EXPORT int32_t rovikGetImageHeight(RovikHandle h) {
    return h ? (h->height ? h->height : h->raw.imgdata.sizes.height) : 0;
}

// Settings without a LibRaw counterpart (lens correction, blacks, ranges, contrast,
// sharpening) are accepted and have no effect.
ROVIK_EXPORT int32_t rovikSetLensCorrectionEnabled(RovikHandle h, uint8_t) {
    return h ? 1 : 0;
}
ROVIK_EXPORT int32_t rovikSetBlacks(RovikHandle h, double) {
    return h ? 1 : 0;
}
ROVIK_EXPORT int32_t rovikSetExposure(RovikHandle h, float v) {
    if (!h) return 0;
    // Infinity and NaN become 0. NaN would pass through the clamp in applyExposure and reach the
    // cast to an integer sample.
    h->exposure = std::isfinite(v) ? v : 0;
    return 1;
}
ROVIK_EXPORT int32_t rovikSetHighlights(RovikHandle h, int32_t v) {
    if (!h) return 0;
    h->highlights = v;
    return 1;
}
ROVIK_EXPORT int32_t rovikSetHighlightRange(RovikHandle h, int32_t) {
    return h ? 1 : 0;
}
ROVIK_EXPORT int32_t rovikSetFillLight(RovikHandle h, double v) {
    if (!h) return 0;
    h->fillLight = std::isfinite(v) ? v : 0;
    return 1;
}
ROVIK_EXPORT int32_t rovikSetFillRange(RovikHandle h, double) {
    return h ? 1 : 0;
}
ROVIK_EXPORT int32_t rovikSetContrast(RovikHandle h, int32_t) {
    return h ? 1 : 0;
}
ROVIK_EXPORT int32_t rovikSetSharpen(RovikHandle h, int32_t) {
    return h ? 1 : 0;
}
// Stores the code unchecked; develop decides what it means.
ROVIK_EXPORT int32_t rovikSetWB(RovikHandle h, int32_t mode) {
    if (!h) return 0;
    h->wbMode = mode;
    return 1;
}
ROVIK_EXPORT int32_t rovikSetProfile(RovikHandle h, int32_t profile) {
    if (!h) return 0;
    h->profile = profile;
    return 1;
}
ROVIK_EXPORT int32_t rovikSetCustomWB(RovikHandle h, int32_t a, int32_t b) {
    if (!h) return 0;
    h->customWb[0] = a;
    h->customWb[1] = b;
    return 1;
}
// Used only in mode 129. Tint comes before temperature, and as both are int32 a swapped call would
// still compile.
ROVIK_EXPORT int32_t rovikSetWB_Tint_and_Temperature(RovikHandle h, int32_t tint, int32_t temperature) {
    if (!h) return 0;
    h->tint = tint;
    h->temperature = temperature;
    return 1;
}

ROVIK_EXPORT int32_t rovikPrepareFinalImage(RovikHandle h) {
    return h && h->develop(false) ? 1 : 0;
}
// A nonzero `preview` develops at half size.
ROVIK_EXPORT int32_t rovikPreparePreviewImage(RovikHandle h, uint8_t preview) {
    return h && h->develop(preview != 0) ? 1 : 0;
}
// Develops the RAW data at half size whatever the second argument says, then shrinks. A `size` of
// zero or less keeps the half-size image.
ROVIK_EXPORT int32_t rovikPrepareThumbnailImage(RovikHandle h, int32_t, int32_t size) {
    if (!h || !h->develop(true)) return 0;
    h->shrinkTo(size);
    return 1;
}

ROVIK_EXPORT int32_t rovikDeliverImage(RovikHandle h, const RovikDeliverTarget* t) {
    if (!h || !t || h->rgb.empty() || !t->red || !t->green || !t->blue) return 0;
    const bool sixteen = t->bitsPerSample == 16;
    const int32_t pixelBytes = sixteen ? 6 : 3;
    // Rejects a target too small for the image before anything is written: a 1000-pixel row at 16
    // bits needs a stride of at least 6000. Any depth other than 16 is handled as 8 and must come
    // with 3 bytes per pixel.
    if (t->bytesPerPixel != pixelBytes || t->height < h->height ||
        int64_t(t->rowStride) < int64_t(h->width) * pixelBytes)
        return 0;
    for (int32_t y = 0; y < h->height; ++y) {
        const uint16_t* src = &h->rgb[size_t(y) * h->width * 3];
        const size_t row = size_t(y) * size_t(t->rowStride);
        for (int32_t x = 0; x < h->width; ++x, src += 3) {
            // The same offset is added to three separate base pointers, so the caller sets the
            // channel order by where they point: with blue at the buffer start and red 2 bytes on,
            // 8-bit output is BGR.
            const size_t at = row + size_t(x) * pixelBytes;
            if (sixteen) {
                // memcpy because the target addresses need not be aligned for 16-bit writes;
                // samples keep the machine's byte order.
                std::memcpy(t->red + at, &src[0], 2);
                std::memcpy(t->green + at, &src[1], 2);
                std::memcpy(t->blue + at, &src[2], 2);
            } else {
                // Keeps the high byte, so 65535 becomes 255.
                t->red[at] = uint8_t(src[0] >> 8);
                t->green[at] = uint8_t(src[1] >> 8);
                t->blue[at] = uint8_t(src[2] >> 8);
            }
        }
    }
    return 1;
}

// The white balance the last development used: a preset's own light, or the file's
// as-shot balance as a temperature (the black body whose red/blue gain ratio lies
// closest to the camera's multipliers). The flag says that a pair is reported.
ROVIK_EXPORT int32_t rovikGetWB(RovikHandle h, int32_t* asShot, int32_t* mode, int32_t* tint,
                                int32_t* temperature) {
    if (!h) return 0;
    if (const PresetLight* light = presetLight(h->wbMode)) {
        if (asShot) *asShot = 1;
        if (mode) *mode = h->wbMode;
        if (tint) *tint = light->tint;
        if (temperature) *temperature = light->temperature;
        return 1;
    }
    const float* cam = h->raw.imgdata.color.cam_mul;
    // The ratio and its logarithm below need positive multipliers. If one is missing, tint and
    // temperature are left unwritten although the call still answers 1, so callers must look at
    // asShot first.
    const bool known = cam[0] > 0 && cam[2] > 0 && cam[1] > 0;
    if (asShot) *asShot = known ? 1 : 0;
    if (mode) *mode = known ? 0 : h->wbMode;
    if (known) {
        // Comparing logarithms weighs a ratio and its inverse alike. Equal red and blue
        // multipliers give a target of 0, and the search then settles on 6700 K, where the light's
        // red is about 254.4 and its blue 255.
        const double target = std::log(double(cam[0]) / cam[2]);
        int32_t best = 6500;
        double bestErr = 1e300;
        for (int32_t k = 2000; k <= 12000; k += 50) {
            float mul[4];
            blackBodyGains(k, 0, mul);
            const double err = std::fabs(std::log(double(mul[0]) / mul[2]) - target);
            // Strictly less, so of two equally close temperatures the lower one stays.
            if (err < bestErr) {
                bestErr = err;
                best = k;
            }
        }
        if (temperature) *temperature = best;
        if (tint) *tint = 0;
    }
    return 1;
}
