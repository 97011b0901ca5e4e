// exiv2 0.27 hands images out through std::auto_ptr; that deprecation is theirs.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

#include "vmsys/metadata.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>
#include <exiv2/exiv2.hpp>
#include <mutex>
#include <string>

namespace vmsys::metadata {
namespace {

void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
    });
}

bool readShort(const Exiv2::ExifData& exif, const char* key, uint16_t& out) {
    auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end() || it->count() < 1) return false;
    // Only 16-bit values count; a signed one is read back as the unsigned bits it holds.
    if (it->typeId() != Exiv2::unsignedShort && it->typeId() != Exiv2::signedShort) return false;
    out = uint16_t(it->toLong(0) & 0xFFFF);
    return true;
}

bool readText(const Exiv2::ExifData& exif, const char* key, std::string& out) {
    auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end() || it->typeId() != Exiv2::asciiString) return false;
    out = it->toString();
    // Stored texts end in NUL; some writers pad with more of them.
    while (!out.empty() && out.back() == '\0') out.pop_back();
    return true;
}

// The JFIF X density in dots per inch: as stored for unit 1 (inch), converted from
// dots per centimetre for unit 2, and none (0) for unit 0, where the two densities
// give only the pixels' aspect ratio.
uint16_t jfifDensity(const uint8_t* b, size_t n) {
    if (n < 16 || b[0] != 0xFF || b[1] != 0xD8 || b[2] != 0xFF || b[3] != 0xE0 ||
        std::memcmp(b + 6, "JFIF", 5) != 0)
        return 0;
    const uint32_t density = uint32_t((b[14] << 8) | b[15]);
    switch (b[13]) {
        case 1:
            return uint16_t(density);
        case 2:
            return uint16_t(std::min<uint32_t>((density * 254 + 50) / 100, 0xFFFF));
        default:
            return 0;
    }
}

// Tags that describe the source container's pixel layout, not the picture: copying
// them into another file would describe pixels that are not there.
const char* const kStructuralTags[] = {
    "Exif.Image.NewSubfileType",
    "Exif.Image.SubfileType",
    "Exif.Image.ImageWidth",
    "Exif.Image.ImageLength",
    "Exif.Image.BitsPerSample",
    "Exif.Image.Compression",
    "Exif.Image.PhotometricInterpretation",
    "Exif.Image.FillOrder",
    "Exif.Image.StripOffsets",
    "Exif.Image.SamplesPerPixel",
    "Exif.Image.RowsPerStrip",
    "Exif.Image.StripByteCounts",
    "Exif.Image.PlanarConfiguration",
    "Exif.Image.Predictor",
    "Exif.Image.TileWidth",
    "Exif.Image.TileLength",
    "Exif.Image.TileOffsets",
    "Exif.Image.TileByteCounts",
    "Exif.Image.SubIFDs",
    "Exif.Image.ExtraSamples",
    "Exif.Image.SampleFormat",
    "Exif.Image.JPEGInterchangeFormat",
    "Exif.Image.JPEGInterchangeFormatLength",
    "Exif.Image.YCbCrSubSampling",
    "Exif.Image.InterColorProfile",
    "Exif.Image.XMLPacket",
    "Exif.Image.IPTCNAA",
    "Exif.Image.ImageResources",
    "Exif.Image.DNGVersion",
    "Exif.Image.DNGBackwardVersion",
    "Exif.Image.DNGPrivateData",
    "Exif.Photo.MakerNote",
};

void eraseKey(Exiv2::ExifData& exif, const std::string& key) {
    for (auto it = exif.findKey(Exiv2::ExifKey(key)); it != exif.end();
         it = exif.findKey(Exiv2::ExifKey(key)))
        exif.erase(it);
}

void scrubExif(Exiv2::ExifData& exif) {
    Exiv2::ExifThumb(exif).erase();
    for (auto it = exif.begin(); it != exif.end();) {
        const std::string group = it->groupName();
        // Maker notes are dropped whole: their private layout does not survive a rewrite.
        // Raw-development tags of a DNG source (its CFA layout and the DNG range)
        // describe sensor data that the target does not hold.
        const uint16_t tag = it->tag();
        const bool rawTag = group == "Image" && (tag == 33421 || tag == 33422 || tag >= 50706);
        if (group == "MakerNote" || Exiv2::ExifTags::isMakerGroup(group) || group.rfind("SubImage", 0) == 0 ||
            group.rfind("SubThumb", 0) == 0 || group == "Thumbnail" || rawTag)
            it = exif.erase(it);
        else
            ++it;
    }
    for (const char* key : kStructuralTags) eraseKey(exif, key);
}

// Tags that describe how a JPEG's samples are compressed (its YCbCr components and their
// bits per pixel): an uncompressed RGB TIFF holds none of that.
const char* const kCompressionTags[] = {
    "Exif.Photo.ComponentsConfiguration", "Exif.Photo.CompressedBitsPerPixel", "Exif.Image.YCbCrCoefficients",
    "Exif.Image.YCbCrPositioning",        "Exif.Image.ReferenceBlackWhite",
};

void scrubXmp(Exiv2::XmpData& xmp) {
    for (auto it = xmp.begin(); it != xmp.end();) {
        if (it->key().rfind("Xmp.crs.PaintBasedCorrections", 0) == 0)
            it = xmp.erase(it);
        else
            ++it;
    }
}

// XMP fields of the source's layout that no written file keeps: its compression and its
// samples are the encoder's now.
const char* const kXmpLayoutKeys[] = {
    "Xmp.tiff.Compression",       "Xmp.tiff.BitsPerSample",      "Xmp.tiff.PhotometricInterpretation",
    "Xmp.tiff.SamplesPerPixel",   "Xmp.tiff.PlanarConfiguration", "Xmp.tiff.YCbCrSubSampling",
    "Xmp.tiff.YCbCrPositioning",  "Xmp.tiff.YCbCrCoefficients",  "Xmp.tiff.ReferenceBlackWhite",
    "Xmp.tiff.TransferFunction",  "Xmp.exif.ComponentsConfiguration", "Xmp.exif.CompressedBitsPerPixel",
};

void eraseXmp(Exiv2::XmpData& xmp, const char* key) {
    auto it = xmp.findKey(Exiv2::XmpKey(key));
    if (it != xmp.end()) xmp.erase(it);
}

// Sets an XMP field that the source had to what the file now says; one the source did not
// have stays away.
template <typename V>
void followXmp(Exiv2::XmpData& xmp, const char* key, const V& value) {
    if (xmp.findKey(Exiv2::XmpKey(key)) != xmp.end()) xmp[key] = value;
}

void alignXmp(Exiv2::XmpData& xmp, const MetadataEdit& edit, const Exiv2::ExifData& exif) {
    for (const char* key : kXmpLayoutKeys) eraseXmp(xmp, key);
    followXmp(xmp, "Xmp.tiff.ImageWidth", std::to_string(edit.width));
    followXmp(xmp, "Xmp.tiff.ImageLength", std::to_string(edit.height));
    followXmp(xmp, "Xmp.exif.PixelXDimension", std::to_string(edit.width));
    followXmp(xmp, "Xmp.exif.PixelYDimension", std::to_string(edit.height));
    followXmp(xmp, "Xmp.tiff.Orientation", std::to_string(edit.orientation));
    const char* const fromExif[][2] = {
        {"Xmp.tiff.XResolution", "Exif.Image.XResolution"},
        {"Xmp.tiff.YResolution", "Exif.Image.YResolution"},
        {"Xmp.tiff.ResolutionUnit", "Exif.Image.ResolutionUnit"},
        {"Xmp.exif.ColorSpace", "Exif.Photo.ColorSpace"},
    };
    for (const auto& pair : fromExif) {
        auto it = exif.findKey(Exiv2::ExifKey(pair[1]));
        if (it == exif.end())
            eraseXmp(xmp, pair[0]);
        else
            followXmp(xmp, pair[0], it->toString());
    }
}

std::string groupFor(uint16_t tag) {
    // A tag goes into the EXIF directory when it is an EXIF tag, else into the image
    // directory (exiv2 names tags it does not know by their number).
    Exiv2::ExifKey photo(tag, "Photo");
    return photo.tagName().rfind("0x", 0) == 0 ? "Image" : "Photo";
}

void writeExtra(Exiv2::ExifData& exif, const ExifValue& v) {
    Exiv2::ExifKey key(v.tag, groupFor(v.tag));
    switch (v.kind) {
        case ExifValue::Text:
            exif[key.key()] = v.text;
            break;
        case ExifValue::Short:
            exif[key.key()] = uint16_t(v.number);
            break;
        case ExifValue::URational:
            exif[key.key()] = Exiv2::URational(v.num, v.den);
            break;
        case ExifValue::SRational:
            exif[key.key()] = Exiv2::Rational(v.snum, v.sden);
            break;
        case ExifValue::Byte: {
            Exiv2::DataValue value(Exiv2::undefined);
            const Exiv2::byte b = Exiv2::byte(v.number & 0xFF);
            value.read(&b, 1);
            exif.add(key, &value);
            break;
        }
        default:
            break;
    }
}

}  // namespace

bool readSourceMetadata(const std::string& path, SourceMetadata& out) {
    out = SourceMetadata{};
    // Read whole through a descriptor that was opened without waiting and found to be a
    // regular file: the metadata library opening the path itself would wait in the open
    // of a pipe, and a path checked first and opened later may name a pipe by then.
    std::vector<uint8_t> bytes;
    if (!codecs::readWholeFile(path, bytes)) return false;
    return readSourceMetadata(bytes.data(), bytes.size(), out);
}

bool readSourceMetadata(const uint8_t* data, size_t size, SourceMetadata& out) {
    out = SourceMetadata{};
    if (!data || size == 0 || size > size_t(std::numeric_limits<long>::max())) return false;
    initialiseOnce();
    try {
        auto image = Exiv2::ImageFactory::open(data, long(size));
        if (!image.get()) return false;
        image->readMetadata();
        out.readable = true;
        out.container = codecs::sniffFormat(data, size);
        const Exiv2::ExifData& exif = image->exifData();
        out.hasOrientation = readShort(exif, "Exif.Image.Orientation", out.orientation);
        out.hasIso = readShort(exif, "Exif.Photo.ISOSpeedRatings", out.iso);
        out.hasFlash = readShort(exif, "Exif.Photo.Flash", out.flash);
        out.hasMake = readText(exif, "Exif.Image.Make", out.make);
        out.hasModel = readText(exif, "Exif.Image.Model", out.model);
        out.hasInteropIndex = readText(exif, "Exif.Iop.InteroperabilityIndex", out.interopIndex);
        out.hasColourSpace = readShort(exif, "Exif.Photo.ColorSpace", out.colourSpace);
        auto res = exif.findKey(Exiv2::ExifKey("Exif.Image.XResolution"));
        if (res != exif.end() && res->typeId() == Exiv2::unsignedRational && res->count() >= 1) {
            const Exiv2::Rational r = res->toRational(0);
            out.xResolutionNum = uint32_t(r.first);
            out.xResolutionDen = uint32_t(r.second);
        }
        readShort(exif, "Exif.Image.ResolutionUnit", out.resolutionUnit);
        if (out.container == codecs::ContainerFormat::Jpeg) out.jfifDensity = jfifDensity(data, size);
        if (image->iccProfileDefined()) {
            const Exiv2::DataBuf* icc = image->iccProfile();
            if (icc && icc->pData_ && icc->size_ > 0)
                out.iccProfile.assign(icc->pData_, icc->pData_ + icc->size_);
        }
        return true;
    } catch (const std::exception&) {
        out = SourceMetadata{};
        return false;
    }
}

bool writeTargetMetadata(const std::string& targetPath, const MetadataEdit& edit, std::string* error) {
    initialiseOnce();
    try {
        Exiv2::ExifData exif;
        Exiv2::IptcData iptc;
        Exiv2::XmpData xmp;
        // The source is the user's file: read whole through a descriptor checked to be a
        // regular file, never opened by path by the library (see readSourceMetadata).
        std::vector<uint8_t> sourceBytes;
        if (!edit.sourcePath.empty() && codecs::readWholeFile(edit.sourcePath, sourceBytes) &&
            !sourceBytes.empty() && sourceBytes.size() <= size_t(std::numeric_limits<long>::max())) {
            try {
                auto source = Exiv2::ImageFactory::open(sourceBytes.data(), long(sourceBytes.size()));
                if (source.get()) {
                    source->readMetadata();
                    exif = source->exifData();
                    iptc = source->iptcData();
                    xmp = source->xmpData();
                }
            } catch (const std::exception&) {
                // An unreadable source only means there is nothing to copy.
            }
        }
        scrubExif(exif);
        scrubXmp(xmp);

        // The target is the writer's own new temporary; still, only a regular file is
        // handed to the library, which opens it by path.
        if (!codecs::isRegularFile(targetPath)) return false;
        auto target = Exiv2::ImageFactory::open(targetPath);
        if (!target.get()) return false;
        target->readMetadata();  // keeps the colour profile the encoder wrote

        for (const ExifValue& v : edit.extraExif) writeExtra(exif, v);
        if (!edit.software.empty()) exif["Exif.Image.Software"] = edit.software;
        exif["Exif.Image.Orientation"] = edit.orientation;
        if (target->mimeType() == "image/jpeg") {
            // In a TIFF the width and length tags are the file's own structure.
            exif["Exif.Image.ImageWidth"] = uint32_t(edit.width);
            exif["Exif.Image.ImageLength"] = uint32_t(edit.height);
        }
        const bool tiff = target->mimeType() == "image/tiff";
        if (tiff)
            for (const char* key : kCompressionTags) eraseKey(exif, key);
        exif["Exif.Photo.PixelXDimension"] = uint32_t(edit.width);
        exif["Exif.Photo.PixelYDimension"] = uint32_t(edit.height);
        if (edit.resolutionDen != 0 && edit.resolutionNum / edit.resolutionDen > 0) {
            const Exiv2::URational r(edit.resolutionNum, edit.resolutionDen);
            exif["Exif.Image.XResolution"] = r;
            exif["Exif.Image.YResolution"] = r;
            exif["Exif.Image.ResolutionUnit"] = uint16_t(2);  // the resolution is per inch
        }
        if (edit.colourSpace != 0) exif["Exif.Photo.ColorSpace"] = edit.colourSpace;
        if (tiff) {
            // The interoperability rules are the JPEG files' (DCF); TIFF readers do not know
            // their directory.
            for (auto it = exif.begin(); it != exif.end();)
                it = it->groupName() == "Iop" ? exif.erase(it) : std::next(it);
        } else if (edit.colourSpace == 1) {
            // "R03" names the Adobe RGB option of those rules, which sRGB pixels are not.
            auto index = exif.findKey(Exiv2::ExifKey("Exif.Iop.InteroperabilityIndex"));
            if (index != exif.end() && index->toString() == "R03") exif["Exif.Iop.InteroperabilityIndex"] = "R98";
        }
        // A JPEG thumbnail lives in EXIF's second directory. In a TIFF that directory is
        // the file's second image and must describe one whole: readers refuse a JPEG
        // pointer there, so a TIFF gets none.
        if (!edit.thumbnailJpeg.empty() && !tiff)
            Exiv2::ExifThumb(exif).setJpegThumbnail(edit.thumbnailJpeg.data(),
                                                    long(edit.thumbnailJpeg.size()));
        alignXmp(xmp, edit, exif);
        target->setExifData(exif);
        target->setIptcData(iptc);
        target->setXmpData(xmp);
        target->writeMetadata();
        return true;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

}  // namespace vmsys::metadata
