#include "vmplat/imageio/Save.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "vmplat/imageio/Decode.h"
#include "vmplat/imageio/RawEngine.h"
#include "vmsys/codecs.h"
#include "vmsys/colour.h"
#include "vmsys/files.h"
#include "vmsys/metadata.h"

namespace vmplat::imageio {
namespace {

namespace codecs = vmsys::codecs;
namespace colour = vmsys::colour;
namespace md = vmsys::metadata;

std::string lowerExtension(const std::string& path) {
    const auto dot = path.find_last_of('.');
    const auto slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot);
    for (char& c : ext) c = char((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    return ext;
}

codecs::ContainerFormat formatOf(TargetType t) {
    switch (t) {
        case TargetType::Jpeg:
            return codecs::ContainerFormat::Jpeg;
        case TargetType::Tiff:
            return codecs::ContainerFormat::Tiff;
        case TargetType::Png:
            return codecs::ContainerFormat::Png;
        case TargetType::Bmp:
            return codecs::ContainerFormat::Bmp;
        case TargetType::Psd:
            break;
    }
    return codecs::ContainerFormat::Unknown;
}

// The encoders report only that they failed: the reason is the error of the call that
// failed when it is one of a full or failing disk, else what the target's file system
// says while the unfinished file still takes its room.
void noteEncodeFailure(const std::string& target, const std::string& temporary) {
    const int error = errno;
    vmsys::files::Failure failure;
    failure.path = QString::fromStdString(target);
    failure.step = vmsys::files::Step::Write;
    if (error == ENOSPC || error == EDQUOT || error == EIO || error == EFBIG || error == EROFS)
        failure.error = error;
    else
        failure.error = vmsys::files::probeFolder(temporary.substr(0, temporary.find_last_of('/')));
    if (!failure.error) failure.error = -1;
    vmsys::files::noteFailure(failure);
}

bool copyCrop(const ImageBuffer& src, const PixelRect& r, ImageBuffer& out) {
    if (!out.allocate(src.bitsPerSample, r.width, r.height)) return false;
    out.bgrOrder = src.bgrOrder;
    const size_t pb = size_t(src.pixelBytes());
    for (int32_t y = 0; y < r.height; ++y)
        std::memcpy(out.row(y), src.row(r.top + y) + size_t(r.left) * pb, size_t(r.width) * pb);
    return true;
}

bool narrowTo8(const ImageBuffer& src, ImageBuffer& out) {
    if (src.bitsPerSample == 8) {
        out = src;
        return true;
    }
    if (!out.allocate(8, src.width, src.height)) return false;
    for (int32_t y = 0; y < src.height; ++y) {
        const uint16_t* s = reinterpret_cast<const uint16_t*>(src.row(y));
        uint8_t* d = out.row(y);
        for (int32_t x = 0; x < src.width; ++x, s += 3, d += 3) {
            d[0] = uint8_t((uint32_t(s[2]) * 255 + 32767) / 65535);
            d[1] = uint8_t((uint32_t(s[1]) * 255 + 32767) / 65535);
            d[2] = uint8_t((uint32_t(s[0]) * 255 + 32767) / 65535);
        }
    }
    return true;
}

codecs::FrameView frameOf(const ImageBuffer& b) {
    return codecs::FrameView{uint32_t(b.width), uint32_t(b.height), b.channels,
                             b.bitsPerSample,   size_t(b.stride),   b.pixels.data()};
}

std::vector<md::ExifValue> rawExif(VMRRawEngine* raw) {
    std::vector<md::ExifValue> out;
    if (!raw || !raw->isOpen()) return out;
    const int32_t n = raw->exifCount();
    for (int32_t i = 0; i < n; ++i) {
        ExifEntry e;
        if (!raw->exifEntry(e, i) || e.skip || e.tag <= 0 || e.tag > 0xFFFF) continue;
        md::ExifValue v;
        v.tag = uint16_t(e.tag);
        v.kind = e.kind;
        switch (e.kind) {
            case ExifEntry::Text:
                v.text = e.text;
                break;
            case ExifEntry::Integer16:
                v.number = uint16_t(e.value);
                break;
            case ExifEntry::Byte:
                v.number = e.byteValue;
                break;
            case ExifEntry::URational:
                v.num = e.urNum;
                v.den = e.urDen;
                break;
            case ExifEntry::SRational:
                v.snum = e.srNum;
                v.sden = e.srDen;
                break;
            default:
                continue;
        }
        out.push_back(v);
    }
    return out;
}

}  // namespace

TargetTypeInfo targetTypeFor(const std::string& path) {
    const std::string ext = lowerExtension(path);
    if (ext == ".tif" || ext == ".tiff") return {TargetType::Tiff, "image/tiff", true};
    if (ext == ".png") return {TargetType::Png, "image/png", false};
    if (ext == ".psd") return {TargetType::Psd, "image/photoshop", false};
    if (ext == ".bmp") return {TargetType::Bmp, "image/bmp", false};
    return {TargetType::Jpeg, "image/jpeg", false};
}

SaveSize computeSaveSize(const SaveImageOptions& o, int32_t w, int32_t h) {
    SaveSize s;
    const bool given = o.quality >= 0.1f && o.quality <= 1.0f;
    s.quality = given ? o.quality : 0.93f;
    if (!o.resizeEnabled || o.sizeMode < 0 || w <= 0 || h <= 0) return s;
    const double a = double(w) / double(h);
    static const double kPixels[] = {10000000.0, 5000000.0, 2000000.0, 1000000.0};
    if (o.sizeMode <= 3) {
        const double n = kPixels[o.sizeMode];
        if (double(w) * double(h) > n) {
            const double nh = std::sqrt(n / a);
            s.newHeight = float(nh);
            s.newWidth = float(nh * a);
            s.resized = true;
        }
    } else if (o.sizeMode <= 5) {
        const double side = o.sizeMode == 4 ? 2048 : 1024;
        if (!given) s.quality = o.sizeMode == 4 ? 0.85f : 0.8f;
        if (a > 1 && w > side) {
            s.newWidth = float(side);
            s.newHeight = float(side / a);
            s.resized = true;
        } else if (a <= 1 && h > side) {
            s.newHeight = float(side);
            s.newWidth = float(side * a);
            s.resized = true;
        }
    }
    return s;
}

OutputColour decideOutputColour(int32_t cs, const ProfileBytes& source, bool sourceContainerKeeps,
                                TargetType target, const ProfileBytes& proPhoto, const ProfileBytes& adobe) {
    OutputColour out;
    // Bitmaps carry no profile: their pixels stay sRGB rather than be read wrongly.
    if (target == TargetType::Bmp || target == TargetType::Psd) return out;
    // Keeping the source's profile needs one that can be a transform end; otherwise the
    // choice falls back to the matching standard space.
    if (cs >= 3 && cs <= 5 && (source.empty() || !colour::isUsableRgbProfile(source))) cs -= 3;
    if (cs >= 3 && cs <= 5) {
        out.embed = source;
        if (!colour::isSrgbProfile(source)) out.destination = source;
    } else if (cs == 1) {
        out.destination = proPhoto;
        out.embed = proPhoto;
    } else if (cs == 2) {
        out.destination = adobe;
        out.embed = adobe;
    } else if (sourceContainerKeeps && !source.empty() && colour::isSrgbProfile(source)) {
        out.embed = source;  // an sRGB source keeps its own sRGB profile
    }
    return out;
}

bool encodeImage(const EncodeRequest& q) {
    if (!q.buffer || q.buffer->empty()) return false;
    const TargetTypeInfo type = targetTypeFor(q.targetPath);
    if (type.type == TargetType::Psd) return false;  // no encoder for that type
    const ImageBuffer& buf = *q.buffer;
    const PixelRect& c = q.crop;
    if (c.width <= 0 || c.height <= 0 || c.left < 0 || c.top < 0 || int64_t(c.left) + c.width > buf.width ||
        int64_t(c.top) + c.height > buf.height)
        return false;

    md::SourceMetadata source;
    if (!q.sourcePath.empty()) md::readSourceMetadata(q.sourcePath, source);
    const bool sourceKeeps = source.readable && (source.container == codecs::ContainerFormat::Jpeg ||
                                                 source.container == codecs::ContainerFormat::Tiff);

    OutputColour oc = decideOutputColour(q.options.colourSpace, source.iccProfile, sourceKeeps, type.type,
                                         q.proPhotoProfile, q.adobeRgbProfile);
    const bool narrowing = !type.keeps16 && buf.bitsPerSample == 16;
    const bool turning = !q.upright && q.orientation > 1 && q.orientation <= 8;
    const bool whole = c.left == 0 && c.top == 0 && c.width == buf.width && c.height == buf.height;
    // The caller's buffer is read as it stands when no step would change its pixels
    // (a 12 MP copy costs about a tenth of the encoding); otherwise a copy of the crop is
    // narrowed, turned and transformed.
    const bool asItStands = whole && buf.channels == 3 && !narrowing && !turning && oc.destination.empty();
    ImageBuffer copy;
    if (!asItStands) {
        if (!copyCrop(buf, c, copy)) return false;
        if (narrowing) {
            ImageBuffer narrow;
            if (!narrowTo8(copy, narrow)) return false;
            copy = std::move(narrow);
        }
        if (turning && !orientImage(copy, inverseOrientation(q.orientation), copy)) return false;
        if (!oc.destination.empty()) {
            auto t = colour::Transform::create(
                {}, oc.destination,
                copy.bitsPerSample == 16 ? colour::PixelLayout::Rgb16 : colour::PixelLayout::Bgr8);
            // Pixels left in sRGB would be read as the chosen space by every reader of the
            // file, or lose the choice without a word: the save fails instead.
            if (!t) return false;
            t->apply(copy.pixels.data(), uint32_t(copy.width), uint32_t(copy.height), size_t(copy.stride));
        }
    }
    const ImageBuffer* work = asItStands ? &buf : &copy;

    // The thumbnail goes into a JPEG's EXIF; a TIFF has no place for a JPEG one.
    std::vector<uint8_t> thumbnail;
    if (type.type == TargetType::Jpeg) {
        const int32_t w = work->width, h = work->height;
        const int32_t tw = w >= h ? 256 : std::max(1, int32_t(int64_t(w) * 256 / h));
        const int32_t th = w >= h ? std::max(1, int32_t(int64_t(h) * 256 / w)) : 256;
        ImageBuffer eight, small;
        if (work->bitsPerSample != 8 && !narrowTo8(*work, eight)) return false;
        if (!resampleImage(work->bitsPerSample == 8 ? *work : eight, tw, th, Filter::Linear, small))
            return false;
        if (codecs::encodeJpegMemory(frameOf(small), 0.85f, thumbnail) != codecs::Status::Ok) return false;
    }

    ImageBuffer scaled;
    if (q.size.resized) {
        // Checked before the conversion: a float beyond int32 has no defined conversion.
        if (!(q.size.newWidth >= 1.0f && q.size.newWidth < 2147483648.0f && q.size.newHeight >= 1.0f &&
              q.size.newHeight < 2147483648.0f))
            return false;
        const int32_t nw = int32_t(q.size.newWidth), nh = int32_t(q.size.newHeight);
        if (!resampleImage(*work, nw, nh, Filter::Cubic, scaled)) return false;
        work = &scaled;
    }

    // Resolution of the source: its X resolution, else its JFIF density. The target states
    // it per inch: a resolution per centimetre is converted, and one that gives only the
    // pixels' aspect ratio (unit none) says nothing of their size, so the target gets the
    // usual 72.
    uint32_t resNum = source.xResolutionNum, resDen = source.xResolutionDen;
    if (source.resolutionUnit == 3 && resDen != 0) {
        uint64_t n = uint64_t(resNum) * 254, d = uint64_t(resDen) * 100;
        while (n > UINT32_MAX || d > UINT32_MAX) {
            n /= 2;
            d /= 2;
        }
        resNum = uint32_t(n);
        resDen = uint32_t(d ? d : 1);
    }
    uint32_t dpi = resDen ? resNum / resDen : 0;
    if (source.resolutionUnit == 1 && dpi >= 1) {
        dpi = 72;
        resNum = 72;
        resDen = 1;
    }
    if (dpi < 1) {
        dpi = source.jfifDensity;
        resNum = source.jfifDensity;
        resDen = 1;
    }

    codecs::WriteOptions wo;
    wo.quality = q.size.quality;
    wo.dotsPerInch = uint16_t(dpi > 0 && dpi <= 0xFFFF ? dpi : 72);
    wo.iccProfile = oc.embed;

    // Encoded beside the target under a hidden name of its own, so that parallel saves
    // never share one and the final rename stays on one file system; the target is
    // replaced only by a complete file that is on the disk.
    const std::string temp = vmsys::files::createTemporaryBeside(q.targetPath);
    if (temp.empty()) return false;
    errno = 0;
    bool ok = codecs::encodeFile(temp, formatOf(type.type), frameOf(*work), wo) == codecs::Status::Ok;
    if (ok && (type.type == TargetType::Jpeg || type.type == TargetType::Tiff)) {
        md::MetadataEdit edit;
        if (source.readable) edit.sourcePath = q.sourcePath;
        edit.software = q.software;
        edit.orientation = uint16_t(q.upright ? 1 : q.orientation);
        edit.width = uint32_t(work->width);
        edit.height = uint32_t(work->height);
        if (dpi > 0) {
            edit.resolutionNum = resNum;
            edit.resolutionDen = resDen;
        }
        edit.thumbnailJpeg = std::move(thumbnail);
        // Pixels left in sRGB say so; any other space is the profile's to name.
        edit.colourSpace = oc.destination.empty() ? 1 : 0xFFFF;
        if (!sourceKeeps) edit.extraExif = rawExif(q.raw);
        ok = md::writeTargetMetadata(temp, edit);
    }
    if (!ok) {
        noteEncodeFailure(q.targetPath, temp);
        std::remove(temp.c_str());
        return false;
    }
    return vmsys::files::commitTemporary(temp, q.targetPath);
}

int32_t saveImage(const SaveRequest& q) {
    // A failure of the write is noted for the caller; one before it leaves nothing noted.
    vmsys::files::clearLastFailure();
    const TargetTypeInfo type = targetTypeFor(q.targetPath);
    if (type.type == TargetType::Psd) return -1;
    VMRRawEngine raw(q.rawModule);
    DecodeOptions o;
    o.previewSize = 0;
    o.keep16 = type.keeps16;
    o.roomForTurning = true;
    o.raw = q.rawModule ? &raw : nullptr;
    o.rawSettings = q.rawSettings;
    DecodeResult r;
    if (!decodeImage(q.sourcePath, o, r)) return -1;
    const int32_t orientation = r.shooting.orientation;
    ImageBuffer buffer = !r.full16.empty() ? std::move(r.full16) : std::move(r.full);
    const ShootingData shooting = std::move(r.shooting);
    r = DecodeResult{};
    if (q.correct && !q.correct(buffer, shooting)) return -1;
    PixelRect crop{0, 0, buffer.width, buffer.height};
    if (q.cropFor) crop = q.cropFor(buffer.width, buffer.height);

    EncodeRequest e;
    e.sourcePath = q.sourcePath;
    e.targetPath = q.targetPath;
    e.buffer = &buffer;
    e.crop = crop;
    e.size = computeSaveSize(q.options, crop.width, crop.height);
    e.upright = q.upright;
    e.orientation = orientation;
    e.software = q.software;
    e.raw = o.raw;
    e.options = q.options;
    e.proPhotoProfile = q.proPhotoProfile;
    e.adobeRgbProfile = q.adobeRgbProfile;
    const bool ok = encodeImage(e);
    raw.close();
    return ok ? 0 : -1;
}

}  // namespace vmplat::imageio
