/*
 * Drives a RAW photo library loaded at run time with dlopen, so its functions are looked up by
 * name and may be absent. loadRawSdk yields the module an engine works on; initWithFile opens one
 * file in it, and the getters and render use that handle until close. Lens data is copied out on
 * opening, EXIF items on first demand. render sends the effective settings to the library, has it
 * prepare an image and then deliver the pixels into the caller's buffer. The module has to outlive
 * the engines using it, since close still calls into it.
 */
#include "vmplat/imageio/RawEngine.h"

#include <dlfcn.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "roviksdk/rovik.h"
#include "vmsys/codecs.h"

namespace vmplat::imageio {
namespace {

// Flushes after each message, so the last line is already out if the library call that follows
// brings the process down.
void rawTrace(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

// Copies a text into a fixed buffer, cutting it short before a UTF-8 continuation
// byte when it does not fit.
void copyBounded(char (&dst)[kLensTextBytes], const char* src) {
    if (!src) {
        dst[0] = '\0';
        return;
    }
    size_t n = strnlen(src, kLensTextBytes);
    if (n >= kLensTextBytes) {
        // src[n] is the first byte left out. While it is a continuation byte the cut lies inside a
        // character, so n steps back to that character's lead byte and the character is dropped
        // whole.
        n = kLensTextBytes - 1;
        while (n > 0 && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

}  // namespace

// Malformed input gives an empty string, not a partial one, so an empty result does not tell a bad
// text from an empty one.
std::u16string utf8ToWide(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = s[i];
        uint32_t cp;
        size_t len;
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            len = 4;
        } else {
            return {};
        }
        // Must precede the loop, which reads up to s[i + len - 1] without checking the end itself.
        if (i + len > s.size()) return {};
        for (size_t k = 1; k < len; ++k) {
            const unsigned char cc = s[i + k];
            if ((cc & 0xC0) != 0x80) return {};
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (cp >= 0x10000) {
            // Above 0xFFFF a character takes two units: U+1F600 less 0x10000 is 0xF600, whose
            // upper ten bits 0x3D give 0xD83D and lower ten bits 0x200 give 0xDE00.
            cp -= 0x10000;
            out += char16_t(0xD800 + (cp >> 10));
            out += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            out += char16_t(cp);
        }
        i += len;
    }
    return out;
}

std::string wideToUtf8(const std::u16string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00) {
            // A high surrogate counts only with a low one right after it. The ++i below consumes
            // that second unit; otherwise the loop would meet it again as a lone low surrogate and
            // return empty.
            if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] >= 0xE000) return {};
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(s[++i]) - 0xDC00);
        } else if (c >= 0xDC00 && c < 0xE000) {
            return {};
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

// Returns the initialised module, or null after undoing the dlopen. The caller owns the handle and
// gives it back through unloadRawSdk.
void* loadRawSdk(const std::string& libraryPath, const std::u16string& supportFolder,
                 const std::u16string& dataFolder) {
    // RTLD_NOW makes an unresolved function fail here rather than in the middle of a later call.
    void* module = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        rawTrace("FAILED libpath=%s\n", libraryPath.c_str());
        return nullptr;
    }
    rawTrace("OK libpath=%s\n", libraryPath.c_str());
    auto init = reinterpret_cast<RovikInitLibraryExW>(dlsym(module, "rovikInitLibraryExW"));
    if (!init || !init(supportFolder.c_str(), dataFolder.c_str(), dataFolder.c_str(), 0)) {
        rawTrace("Rovik NOT LOADED\n");
        dlclose(module);
        return nullptr;
    }
    rawTrace("Rovik LOADED\n");
    return module;
}

void unloadRawSdk(void* module) {
    if (!module) return;
    // The terminate function lives in the module, so it has to run before dlclose, which may unmap
    // it.
    if (auto term = reinterpret_cast<RovikTerminateLibrary>(dlsym(module, "rovikTerminateLibrary"))) term();
    dlclose(module);
}

// dlsym knows nothing of types, so F has to be the signature belonging to the name; a mismatch
// still compiles. The result is null without a module or symbol, so callers test it first.
template <typename F>
F VMRRawEngine::fn(const char* name) const {
    return module_ ? reinterpret_cast<F>(dlsym(module_, name)) : nullptr;
}

bool VMRRawEngine::initWithFile(const std::u16string& path) {
    rawTrace("VMRRawEngine::initWithFile:\n%s\n", wideToUtf8(path).c_str());
    if (!module_) return false;
    // The previous file is closed even if the new one is then refused, so no data of the old file
    // survives a failure below.
    close();
    auto handles = fn<RovikHandlesFileW>("rovikHandlesFileW");
    if (!handles || !handles(path.c_str())) {
        rawTrace("rovikHandlesFile fails\n");
        return false;
    }
    // The library opens the path itself, and one of another maker may wait in the open of
    // a pipe (or of a file on a hung share) for ever: only a regular file is handed on.
    if (!vmsys::codecs::isRegularFile(wideToUtf8(path))) {
        rawTrace("not a regular file\n");
        return false;
    }
    auto open = fn<RovikOpenFileW>("rovikOpenFileW");
    handle_ = open ? open(path.c_str()) : nullptr;
    if (!handle_) {
        rawTrace("rovikOpenFileW FAILS\n");
        return false;
    }
    rawTrace("rovikOpenFileW OK\n");
    exifCount_ = 0;
    if (auto count = fn<RovikGetExifCount>("rovikGetExifCount")) exifCount_ = std::max(count(handle_), 0);
    lens_.reset();
    // Missing lens information does not fail the open, but lens_ then stays null, and cameraText
    // and render return false without it.
    if (auto get = fn<RovikGetLensInfo>("rovikGetLensInfo")) {
        if (RovikLensInfo* info = get(handle_)) {
            lens_ = std::make_unique<LensInfo>();
            // Copied out before the record goes back to the library through the destroy call.
            for (int i = 0; i < 3; ++i) copyBounded(lens_->texts[i], info->texts[i]);
            for (int i = 0; i < 4; ++i) lens_->numbers[i] = info->numbers[i];
            if (auto destroy = fn<RovikDestroyLensInfo>("rovikDestroyLensInfo")) destroy(info);
        }
    }
    return true;
}

void VMRRawEngine::close() {
    items_.clear();  // the copies own their texts; the library's items were released on load
    exifLoaded_ = false;
    exifCount_ = 0;
    if (handle_) {
        if (auto closeFile = fn<RovikCloseFile>("rovikCloseFile")) closeFile(handle_);
        handle_ = nullptr;
    }
    lens_.reset();
}

bool VMRRawEngine::cameraText(std::string& out) const {
    if (!handle_ || !lens_) return false;
    out = std::string(lens_->texts[0]) + " " + lens_->texts[1];
    // The camera text is handed on in a buffer of 1000 bytes.
    if (out.size() >= kLensTextBytes) out.resize(kLensTextBytes - 1);
    return true;
}

// An open file without lens information still succeeds, with empty texts. Either pointer may be
// null if that text is not wanted.
bool VMRRawEngine::lensTexts(std::string* first, std::string* second) const {
    if (!handle_) return false;
    std::string a, b;
    if (lens_) {
        cameraText(a);
        b = lens_->texts[2];
    }
    if (first) *first = a;
    if (second) *second = b;
    return true;
}

int32_t VMRRawEngine::finalWidth() const {
    auto f = fn<RovikGetSize>("rovikGetFinalWidth");
    return handle_ && f ? f(handle_) : 0;
}
int32_t VMRRawEngine::finalHeight() const {
    auto f = fn<RovikGetSize>("rovikGetFinalHeight");
    return handle_ && f ? f(handle_) : 0;
}
// 0 stands for no open file or a missing library function; render refuses such a size.
int32_t VMRRawEngine::imageWidth() const {
    auto f = fn<RovikGetSize>("rovikGetImageWidth");
    return handle_ && f ? f(handle_) : 0;
}
int32_t VMRRawEngine::imageHeight() const {
    auto f = fn<RovikGetSize>("rovikGetImageHeight");
    return handle_ && f ? f(handle_) : 0;
}

void VMRRawEngine::loadExif() {
    if (exifLoaded_ || exifCount_ == 0 || !handle_) return;
    // Set before reading, so the chain is walked once per opened file even if it yields nothing.
    exifLoaded_ = true;
    auto first = fn<RovikGetFirstExifIndex>("rovikGetFirstExifIndex");
    auto get = fn<RovikGetExif>("rovikGetExif");
    auto release = fn<RovikReleaseTagItem>("rovikReleaseTagItem");
    int32_t index = first ? first(handle_) : -1;
    // rovikGetExif returns the index of the next item, and a negative one ends the chain. The
    // count bounds the walk too, so a chain that loops back cannot run for ever.
    while (index >= 0 && int32_t(items_.size()) < exifCount_ && get) {
        RovikItem item{};
        const int32_t next = get(handle_, index, &item);
        RawItemCopy copy;
        copy.type = item.type;
        if (item.name) copy.name = item.name;
        if (item.text) copy.text = item.text;
        copy.value = item.value;
        copy.number = item.number;
        items_.push_back(std::move(copy));
        if (release) release(&item);
        index = next;
    }
    // The number really read replaces the reported one: if 40 were announced and the chain ended
    // after 37, indexes 0 to 36 are valid and exifCount answers 37.
    exifCount_ = int32_t(items_.size());
}

// iso and orientation are written only when their item is found, so the caller has to set starting
// values.
bool VMRRawEngine::shootingInfo(int32_t& iso, int32_t& flash, int32_t& orientation) {
    if (!handle_) return false;
    loadExif();
    for (const RawItemCopy& item : items_) {
        if (item.type != 1) continue;
        if (item.name == "TIFFTAG_ISO") iso = item.value;
        if (item.name == "TIFFTAG_ORIENTATION") orientation = item.value;
    }
    flash = 0;
    return true;
}

int32_t VMRRawEngine::exifCount() {
    loadExif();
    return exifCount_;
}

// True says only that the index was valid: an item with no entry in the tag table comes back with
// skip set, which the caller has to test.
bool VMRRawEngine::exifEntry(ExifEntry& out, int32_t index) {
    if (!handle_) return false;
    loadExif();
    if (index < 0 || index >= int32_t(items_.size())) return false;
    out = toExifEntry(items_[size_t(index)]);
    return true;
}

// settings is input and output: the library gets the effective copy e, and only tint and
// temperature may be written back. A failure up to the size check leaves image untouched; a failed
// delivery releases it.
bool VMRRawEngine::render(int32_t kind, int32_t size, ImageBuffer& image, VMRRAWParams& settings) {
    bool previewFlag = true;
    // A preview stands in for the final image here. With previewFlag false the preparation below
    // tries 0 first and then 1, whereas an ordinary preview tries 1 and then 0.
    if (kind == RenderFinal && settings.previewForFinal) {
        kind = RenderPreview;
        previewFlag = false;
    }
    VMRRAWParams e;
    effectiveRawSettings(e, settings);
    if (!handle_ || !lens_) return false;
    bool ok = true;
    auto callByte = [&](const char* n, uint8_t v) {
        // A setter the library lacks is passed over without failing the render.
        if (auto f = fn<RovikSetByte>(n)) ok = f(handle_, v) != 0;
    };
    auto callInt = [&](const char* n, int32_t v) {
        if (auto f = fn<RovikSetInt>(n)) ok = f(handle_, v) != 0;
    };
    auto callFloat = [&](const char* n, float v) {
        if (auto f = fn<RovikSetFloat>(n)) ok = f(handle_, v) != 0;
    };
    auto callDouble = [&](const char* n, double v) {
        if (auto f = fn<RovikSetDouble>(n)) ok = f(handle_, v) != 0;
    };
    auto callPair = [&](const char* n, int32_t a, int32_t b) {
        if (auto f = fn<RovikSetIntPair>(n)) ok = f(handle_, a, b) != 0;
    };
    callByte("rovikSetLensCorrectionEnabled", e.lensCorrectionEnabled);
    callDouble("rovikSetBlacks", e.blacks);
    callFloat("rovikSetExposure", e.exposure);
    callInt("rovikSetHighlights", e.highlights);
    callInt("rovikSetHighlightRange", e.highlightRange);
    callDouble("rovikSetFillLight", e.fillLight);
    callDouble("rovikSetFillRange", e.fillRange);
    callInt("rovikSetContrast", e.contrastAmount);
    callInt("rovikSetSharpen", e.sharpenAmount);
    callInt("rovikSetWB", e.whiteBalanceMode);
    callInt("rovikSetProfile", e.profile);
    if (e.whiteBalanceMode == VMRRAWParams::kWhiteBalanceCustom)
        callPair("rovikSetCustomWB", e.customWb1, e.customWb2);
    else if (e.whiteBalanceMode == VMRRAWParams::kWhiteBalanceTintTemperature)
        callPair("rovikSetWB_Tint_and_Temperature", e.tint, e.temperature);
    (void)ok;  // the setters' answers do not stop the render

    bool prepared = false;
    if (kind == RenderFinal) {
        auto f = fn<RovikPrepareFinalImage>("rovikPrepareFinalImage");
        prepared = f && f(handle_);
    } else if (kind == RenderPreview) {
        auto f = fn<RovikPreparePreviewImage>("rovikPreparePreviewImage");
        prepared = f && (f(handle_, previewFlag ? 1 : 0) || f(handle_, previewFlag ? 0 : 1));
    } else {
        auto f = fn<RovikPrepareThumbnailImage>("rovikPrepareThumbnailImage");
        prepared = f && (f(handle_, 1, size) || f(handle_, 0, size));
    }
    if (!prepared) return false;

    rawTrace("rovik Deliver start\n");
    const bool sixteen = e.outputDepth == 1;
    const int64_t w = imageWidth(), h = imageHeight();
    // Three samples of two bytes or one. At 16 bits a 6000 x 4000 image has rows of 36000 bytes
    // and needs 144000000 in all.
    const int64_t pixelSize = sixteen ? 6 : 3;
    // 64-bit sizes: a library that reports an absurd size is refused, not wrapped.
    if (w <= 0 || h <= 0 || w * pixelSize > INT32_MAX ||
        uint64_t(w * pixelSize) * uint64_t(h) > uint64_t(INT32_MAX))
        return false;
    const uint64_t required = uint64_t(w * pixelSize) * uint64_t(h);
    // The old memory is reused when both its recorded geometry and its real size suffice. The max
    // keeps a negative height from becoming a huge unsigned number.
    if (uint64_t(image.stride) * uint64_t(std::max(image.height, 0)) < required ||
        image.pixels.size() < required)
        image.pixels.assign(size_t(required), 0);
    image.bitsPerSample = sixteen ? 16 : 8;
    image.width = int32_t(w);
    image.height = int32_t(h);
    image.channels = 3;
    image.stride = int32_t(w * pixelSize);
    image.byteCount = required;
    // Set explicitly because a reused buffer may still carry true, while the pointers below lay
    // samples out as red, green, blue.
    image.bgrOrder = false;
    RovikDeliverTarget target{};
    target.rowStride = image.stride;
    target.bytesPerPixel = int32_t(pixelSize);
    target.height = image.height;
    // The three pointers share one interleaved buffer: at 16 bits, pixel x of a row has red at
    // byte 6x, green at 6x + 2 and blue at 6x + 4.
    target.red = image.pixels.data();
    target.green = image.pixels.data() + (sixteen ? 2 : 1);
    target.blue = image.pixels.data() + (sixteen ? 4 : 2);
    target.bitsPerSample = sixteen ? 16 : 8;
    auto deliver = fn<RovikDeliverImage>("rovikDeliverImage");
    if (!deliver || !deliver(handle_, &target)) {
        // Rows may be partly written by now, so the buffer is emptied rather than left looking
        // like a finished image.
        image.release();
        return false;
    }
    rawTrace("rovik Deliver OK\n");
    if (e.whiteBalanceMode != VMRRAWParams::kWhiteBalanceTintTemperature) {
        if (auto getWb = fn<RovikGetWB>("rovikGetWB")) {
            // Tint and temperature start from the effective values, so these remain if the library
            // does not fill them in.
            int32_t flag = 0, mode = 0, tint = e.tint, temperature = e.temperature;
            getWb(handle_, &flag, &mode, &tint, &temperature);
            if ((flag || settings.whiteBalanceMode == 0) &&
                mode != VMRRAWParams::kWhiteBalanceTintTemperature) {
                settings.tint = tint;
                settings.temperature = temperature;
            }
        }
    }
    return true;
}

// The texts are appended, so the caller's strings keep what they already hold. A file without lens
// information still gives true.
bool queryRawCamera(const std::u16string& path, std::string* camera, std::string* third, void* module) {
    if (!module) return false;
    VMRRawEngine engine(module);
    bool ok = false;
    if (engine.initWithFile(path) && camera && third) {
        std::string a, b;
        engine.lensTexts(&a, &b);
        *camera += a;
        *third += b;
        ok = true;
    }
    engine.close();
    return ok;
}

// Judges by the last extension alone, in either case: "a.CR2" is accepted, "a.cr2.jpg" is not. A
// dot before the last slash belongs to a folder and does not count.
bool isRawPath(const std::string& path) {
    static const char* const kExts[] = {".dng", ".cr2", ".cr3", ".crw", ".nef", ".nrw", ".arw",
                                        ".srf", ".sr2", ".orf", ".rw2", ".raf", ".pef", ".srw",
                                        ".3fr", ".erf", ".kdc", ".dcr", ".mrw", ".x3f", ".mos",
                                        ".mef", ".iiq", ".rwl", ".raw"};
    const auto dot = path.find_last_of('.');
    const auto slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    std::string ext = path.substr(dot);
    for (char& c : ext) c = char((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    for (const char* e : kExts)
        if (ext == e) return true;
    return false;
}

}  // namespace vmplat::imageio
