/*
 * Loads a small 8-bit picture from an image file, trying the quickest suitable decoder first. A
 * JPEG goes to the ordinary decoder; other files, or a JPEG that failed there, go to the raw
 * engine if its module was supplied, and the ordinary decoder is the last resort. The load
 * functions return 0 or -1 and set the orientation on success alone.
 */
#include "vmplat/geometry/thumbnail.h"

#include <QString>
#include <algorithm>
#include <cctype>
#include <cstring>

#include "model/QVMRParams.h"
#include "vmplat/imageio/Decode.h"
#include "vmplat/imageio/RawEngine.h"

namespace vmplat {

namespace {

// Accepts 8-bit samples only and checks that the buffer really holds stride times height bytes
// before copying them, row padding included. The result is built aside and moved at the end, so a
// refusal leaves out unchanged.
bool fill(const imageio::ImageBuffer& buf, ThumbnailImage& out) {
    if (buf.empty() || buf.bitsPerSample != 8 || buf.width <= 0 || buf.height <= 0) return false;
    ThumbnailImage t;
    t.sampleType = 0;
    t.width = buf.width;
    t.height = buf.height;
    t.stride = buf.stride;
    t.channels = buf.channels;
    t.hasAlpha = buf.channels > 3;
    t.bgrOrder = buf.bgrOrder;
    const std::size_t bytes = static_cast<std::size_t>(buf.stride) * static_cast<std::size_t>(buf.height);
    if (buf.pixels.size() < bytes) return false;
    t.pixels.assign(buf.pixels.begin(), buf.pixels.begin() + static_cast<std::ptrdiff_t>(bytes));
    out = std::move(t);
    return true;
}

std::string lowerExtension(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos) return {};
    std::string ext = path.substr(dot);
    // std::tolower is undefined for negative values, which plain char can hold for non-ASCII
    // bytes.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Without a full-size image the decoder stops at the smallest scale whose image still
// covers previewSize, then resamples to it.
bool decodeAtSize(const std::string& path, int previewSize, ThumbnailImage& out) {
    imageio::DecodeOptions options;
    options.previewSize = previewSize;
    options.full = false;
    imageio::DecodeResult result;
    if (!imageio::decodeImage(path, options, result)) return false;
    return fill(result.preview, out);
}

// size selects and sizes the raw rendering, while decodeSize is what the ordinary decoder aims
// for.
int loadAtSize(const std::string& path, int size, int decodeSize, ThumbnailImage& out, int& orientation,
               void* rawModule) {
    const std::string ext = lowerExtension(path);
    if (ext == ".jpg" || ext == ".jpeg") {
        if (decodeAtSize(path, decodeSize, out)) {
            orientation = 1;
            return 0;
        }
    }
    if (rawModule != nullptr) {
        imageio::VMRRawEngine raw(rawModule);
        if (raw.initWithFile(QString::fromUtf8(path.c_str()).toStdU16String())) {
            // The starting orientation of 1 stands if shootingInfo leaves it alone.
            std::int32_t iso = -1, flash = 0, rawOrientation = 1;
            raw.shootingInfo(iso, flash, rawOrientation);
            VMRRAWParams settings;
            imageio::rawDefaultSettings(settings);
            // Must follow rawDefaultSettings, which fills the structure, or the switch could be
            // overwritten.
            settings.lensCorrectionEnabled = 0;
            imageio::ImageBuffer image;
            // A size of 500 still renders as a thumbnail; 501 is the first to use the preview
            // kind.
            const std::int32_t kind = size > 500 ? imageio::RenderPreview : imageio::RenderThumbnail;
            if (raw.render(kind, size, image, settings) && fill(image, out)) {
                orientation = rawOrientation;
                return 0;
            }
        }
    }
    if (decodeAtSize(path, decodeSize, out)) {
        orientation = 1;
        return 0;
    }
    return -1;
}

}  // namespace

bool decodeToBuffer(const std::string& path, ThumbnailImage& out) {
    return decodeAtSize(path, kFastDecodeSize, out);
}

// The ordinary decoder aims for kFastDecodeSize whatever the size asked for, so the picture may
// not match size.
int loadThumbnail(const std::string& path, int size, ThumbnailImage& out, int& orientation, void* rawModule) {
    return loadAtSize(path, size, kFastDecodeSize, out, orientation, rawModule);
}

int loadThumbnailWithin(const std::string& path, int bound, ThumbnailImage& out, int& orientation,
                        void* rawModule) {
    // Without a positive bound there is no decode size to aim for, so the fixed one is used.
    if (bound <= 0) return loadThumbnail(path, bound, out, orientation, rawModule);
    return loadAtSize(path, bound, bound, out, orientation, rawModule);
}

}  // namespace vmplat
