#include "vmplat/imageio/Decode.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "vmplat/imageio/RawEngine.h"
#include "vmsys/codecs.h"
#include "vmsys/colour.h"
#include "vmsys/metadata.h"

namespace vmplat::imageio {
namespace {

namespace codecs = vmsys::codecs;
namespace colour = vmsys::colour;

void shootingFrom(const vmsys::metadata::SourceMetadata& md, ShootingData& s) {
    if (md.hasOrientation) s.orientation = md.orientation;
    // The tag is unsigned: values above 32767 are high ISOs, not negative ones.
    if (md.hasIso) s.iso = std::min<int32_t>(md.iso, kMaxIso);
    if (md.hasFlash) s.flashNotFired = (md.flash & 1) == 0;
    if (md.hasMake) s.cameraText = md.make + " ";
    if (md.hasModel) s.cameraText += md.model;
}

// Whether the frame's colours must be converted to sRGB: an embedded profile that is
// not sRGB, unless the image declares itself uncalibrated under a foreign
// interoperability rule with that profile as its only colour description.
bool needsTransform(const vmsys::metadata::SourceMetadata& md, const colour::ProfileBytes& icc) {
    const int contexts =
        (icc.empty() ? 0 : 1) + (md.hasColourSpace && (md.colourSpace == 1 || md.colourSpace == 2));
    if (contexts == 0) return false;
    const bool uncalibrated = md.hasColourSpace && md.colourSpace == 0xFFFF;
    if (uncalibrated && md.hasInteropIndex && md.interopIndex != "R03" && contexts == 1) return false;
    // An EXIF colour space alone never triggers a transform.
    if (icc.empty()) return false;
    return !colour::isSrgbProfile(icc);
}

// The 8-bit buffer with room for turning, as ImageBuffer::allocate lays it out.
size_t roomyRowBytes(uint32_t width) {
    return size_t(std::max<int64_t>(0, rowStride(width, 24)));
}
uint64_t roomyBlockBytes(uint32_t width, uint32_t height) {
    const int64_t s = rowStride(width, 24), turned = rowStride(height, 24);
    if (s < 0 || turned < 0) return UINT64_MAX;
    return std::max(uint64_t(s) * (uint64_t(height) + 1), uint64_t(turned) * (uint64_t(width) + 1));
}
const codecs::FrameLayout kRoomyLayout{&roomyRowBytes, &roomyBlockBytes};

// Narrows a decoded frame to an 8-bit BGR buffer (alpha dropped). A frame that is
// already laid out that way (with the room for turning asked for) hands its pixels over
// without a copy.
bool toBgr8(codecs::Frame& f, ImageBuffer& out, bool roomForTurning) {
    if (f.bitsPerSample == 8 && f.channels == 3 && f.stride() % 4 == 0 && f.stride() <= size_t(INT32_MAX) &&
        f.pixels.size() <= size_t(INT32_MAX) &&
        (!roomForTurning ||
         (f.stride() == roomyRowBytes(f.width) && f.pixels.size() >= roomyBlockBytes(f.width, f.height)))) {
        out.release();
        out.bitsPerSample = 8;
        out.width = int32_t(f.width);
        out.height = int32_t(f.height);
        out.stride = int32_t(f.stride());
        out.byteCount = f.pixels.size();
        out.pixels = std::move(f.pixels);
        return true;
    }
    if (!out.allocate(8, int32_t(f.width), int32_t(f.height), roomForTurning)) return false;
    const size_t ch = size_t(f.channels);
    for (uint32_t y = 0; y < f.height; ++y) {
        uint8_t* d = out.row(int32_t(y));
        if (f.bitsPerSample == 8) {
            const uint8_t* s = f.pixels.data() + y * f.stride();
            for (uint32_t x = 0; x < f.width; ++x, s += ch, d += 3) std::memcpy(d, s, 3);
        } else {
            const uint16_t* s = reinterpret_cast<const uint16_t*>(f.pixels.data() + y * f.stride());
            for (uint32_t x = 0; x < f.width; ++x, s += ch, d += 3) {
                d[0] = uint8_t((uint32_t(s[2]) * 255 + 32767) / 65535);
                d[1] = uint8_t((uint32_t(s[1]) * 255 + 32767) / 65535);
                d[2] = uint8_t((uint32_t(s[0]) * 255 + 32767) / 65535);
            }
        }
    }
    return true;
}

bool toRgb16(const codecs::Frame& f, ImageBuffer& out, bool roomForTurning) {
    if (!out.allocate(16, int32_t(f.width), int32_t(f.height), roomForTurning)) return false;
    const size_t ch = size_t(f.channels);
    for (uint32_t y = 0; y < f.height; ++y) {
        uint8_t* d = out.row(int32_t(y));
        const uint8_t* s = f.pixels.data() + y * f.stride();
        for (uint32_t x = 0; x < f.width; ++x, s += ch * 2, d += 6) std::memcpy(d, s, 6);
    }
    return true;
}

// Turns by the orientation, keeping the room for turning the caller asked for.
bool orientInPlace(ImageBuffer& buf, int32_t orientation, bool roomForTurning) {
    if (orientation <= 1 || orientation > 8 || buf.empty()) return true;
    ImageBuffer turned;
    if (!orientImage(buf, orientation, turned)) return false;
    if (!roomForTurning) {
        buf = std::move(turned);
        return true;
    }
    ImageBuffer roomy;
    if (!roomy.allocate(turned.bitsPerSample, turned.width, turned.height, true)) return false;
    roomy.bgrOrder = turned.bgrOrder;
    for (int32_t y = 0; y < turned.height; ++y)
        std::memcpy(roomy.row(y), turned.row(y), size_t(turned.stride));
    buf = std::move(roomy);
    return true;
}

bool decodeRaw(const std::string& path, const DecodeOptions& o, DecodeResult& r) {
    VMRRawEngine& raw = *o.raw;
    if (!raw.initWithFile(utf8ToWide(path))) return false;
    raw.cameraText(r.shooting.cameraText);
    raw.lensTexts(nullptr, &r.shooting.lensText);
    if (raw.finalWidth() == 0 || raw.finalHeight() == 0) return false;
    int32_t iso = -1, flash = 0, orientation = 1;
    raw.shootingInfo(iso, flash, orientation);
    VMRRAWParams defaults;
    rawDefaultSettings(defaults);
    VMRRAWParams& settings = o.rawSettings ? *o.rawSettings : defaults;
    const int32_t kind = o.skipFullResolution ? RenderPreview : RenderFinal;
    ImageBuffer a, b;
    if (!raw.render(kind, 0, a, settings)) return false;
    ImageBuffer* eight = &a;
    if (o.rawSettings && settings.outputDepth == 1) {
        r.sampleDepth = 16;
        VMRRAWParams copy = settings;
        copy.outputDepth = 0;
        if (!raw.render(kind, 0, b, copy)) return false;
        eight = &b;
    }
    // Into the platform's layout: blue-first 8-bit rows on a 4-byte stride.
    if (!r.full.allocate(8, eight->width, eight->height, o.roomForTurning)) return false;
    for (int32_t y = 0; y < eight->height; ++y) {
        const uint8_t* s = eight->row(y);
        uint8_t* d = r.full.row(y);
        for (int32_t x = 0; x < eight->width; ++x, s += 3, d += 3) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
        }
    }
    if (o.keep16 && r.sampleDepth == 16) {
        if (!r.full16.allocate(16, a.width, a.height, o.roomForTurning)) return false;
        for (int32_t y = 0; y < a.height; ++y) std::memcpy(r.full16.row(y), a.row(y), size_t(a.stride));
    }
    r.shooting.iso = iso;
    r.shooting.orientation = orientation;
    r.fromRaw = true;
    return true;
}

bool decodeCodec(const std::string& path, const DecodeOptions& o, DecodeResult& r) {
    std::vector<uint8_t> bytes;
    if (!codecs::readWholeFile(path, bytes)) return false;
    codecs::Frame frame;
    codecs::ImageInfo info;
    // Without a full-size image the decoder may stop at a reduced scale that still
    // covers the preview.
    const uint32_t reduceTo = !o.full && o.previewSize > 0 && !o.keep16 ? uint32_t(o.previewSize) : 0;
    // A buffer a save turns in place is decoded straight into its final layout.
    if (codecs::decodeMemory(bytes.data(), bytes.size(), frame, &info, reduceTo,
                             o.roomForTurning ? &kRoomyLayout : nullptr) != codecs::Status::Ok)
        return false;
    r.sourceWidth = int32_t(info.width);
    r.sourceHeight = int32_t(info.height);
    // The shooting data from the bytes already read: the path is not opened a second time.
    vmsys::metadata::SourceMetadata md;
    vmsys::metadata::readSourceMetadata(bytes.data(), bytes.size(), md);
    bytes.clear();
    bytes.shrink_to_fit();
    shootingFrom(md, r.shooting);
    if (frame.bitsPerSample == 16) r.sampleDepth = 16;

    if (needsTransform(md, frame.iccProfile)) {
        const colour::PixelLayout layout =
            frame.bitsPerSample == 16
                ? (frame.channels == 4 ? colour::PixelLayout::Rgba16 : colour::PixelLayout::Rgb16)
                : (frame.channels == 4 ? colour::PixelLayout::Bgra8 : colour::PixelLayout::Bgr8);
        // A profile that cannot be opened leaves the pixels as stored: an image in the
        // wrong colours is better than a black one reported as decoded.
        if (auto t = colour::Transform::create(frame.iccProfile, {}, layout)) {
            t->apply(frame.pixels.data(), frame.width, frame.height, frame.stride());
            r.colourTransformed = true;
        }
    }
    if (o.keep16 && r.sampleDepth == 16 && !toRgb16(frame, r.full16, o.roomForTurning)) return false;
    if (!toBgr8(frame, r.full, o.roomForTurning)) return false;
    return true;
}

}  // namespace

void previewDimensions(int32_t w, int32_t h, int32_t size, int32_t& pw, int32_t& ph) {
    pw = w;
    ph = h;
    if (size <= 0 || (size >= w && size >= h)) return;
    if (w >= h) {
        pw = size;
        ph = std::max<int32_t>(1, int32_t(double(h) * size / w));
    } else {
        ph = size;
        pw = std::max<int32_t>(1, int32_t(double(w) * size / h));
    }
}

bool decodeImage(const std::string& path, const DecodeOptions& o, DecodeResult& result) {
    DecodeResult r;
    bool decoded = false;
    // Only a regular file is decoded, by either route: a pipe, a device or a folder named
    // like a photo is refused at once. The RAW library opens the path itself and may be an
    // outside one that would wait in the open of a pipe for ever; the codecs read through
    // a descriptor they check themselves.
    if (!codecs::isRegularFile(path)) return false;
    if (o.raw && isRawPath(path)) {
        decoded = decodeRaw(path, o, r);
        if (!decoded) {  // the imaging codecs get their turn with the same path
            const std::string camera = r.shooting.cameraText;
            r = DecodeResult{};
            r.shooting.cameraText = camera;
        }
    }
    if (!decoded && !decodeCodec(path, o, r)) return false;

    const int32_t orientation = r.shooting.orientation;
    if (!orientInPlace(r.full, orientation, o.roomForTurning)) return false;
    if (!orientInPlace(r.full16, orientation, o.roomForTurning)) return false;
    // The stored size, upright (the pixels may have been decoded at a reduced scale).
    if (r.sourceWidth == 0 || r.sourceHeight == 0) {
        r.sourceWidth = r.full.width;
        r.sourceHeight = r.full.height;
    } else if (orientation >= 5 && orientation <= 8) {
        std::swap(r.sourceWidth, r.sourceHeight);
    }

    if (o.previewSize > 0) {
        int32_t pw = 0, ph = 0;
        previewDimensions(r.full.width, r.full.height, o.previewSize, pw, ph);
        if (pw == r.full.width && ph == r.full.height) {
            if (!r.preview.allocate(8, pw, ph)) return false;
            for (int32_t y = 0; y < ph; ++y)
                std::memcpy(r.preview.row(y), r.full.row(y), size_t(r.preview.stride));
        } else if (!resampleImage(r.full, pw, ph, Filter::Cubic, r.preview)) {
            return false;
        }
    }
    if (!o.full) r.full.release();
    result = std::move(r);
    return true;
}

}  // namespace vmplat::imageio
