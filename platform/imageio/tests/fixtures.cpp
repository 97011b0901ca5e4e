/*
 * Makes the inputs for the image tests: flat and marked frames, image files with chosen EXIF, XMP
 * and ICC data, small DNGs, and large noisy group photos pasted together from portraits. Frames
 * are built in memory as blue, green, red bytes, encoded to a path, and then edited in place when
 * tags are wanted. The group photos are costly, so their paths are kept in static maps and reused
 * through the run. The eye positions handed out with them are computed from the same layout tables
 * and cell size as the pictures, so the two must change together.
 */
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // exiv2 0.27 hands out std::auto_ptr

#include "fixtures.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <lcms2.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <map>
#include <vector>

#include "vmplat/imageio/Decode.h"

namespace fixtures {

// Makes a new folder on every call. mkdtemp fills in the X letters in place, hence the writable
// copy with its own terminating zero. On failure the result is an empty string, which callers have
// to check before building a path.
std::string tempDir() {
    std::string templ = ::testing::TempDir() + "/imageio_XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    const char* made = mkdtemp(buf.data());
    return made ? made : "";
}

std::string pluginDir() {
    const char* d = std::getenv("VM_PLUGIN_DIR");
    // A variable that is set but empty counts as unset and falls back to the folder compiled in.
    return d && *d ? d : VM_TREE_PLUGIN_DIR;
}

// A block of w/4 by h/4 pixels at the top left is strong red, the rest a soft gradient. Because
// only one corner is marked, its place after a decode tells the eight orientations apart when the
// sides are also compared. With a side below 4 the block vanishes.
vmsys::codecs::Frame markedFrame(uint32_t w, uint32_t h) {
    vmsys::codecs::Frame f;
    f.width = w;
    f.height = h;
    f.pixels.resize(f.stride() * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &f.pixels[(size_t(y) * w + x) * 3];
            if (x < w / 4 && y < h / 4) {
                p[0] = 30;
                p[1] = 30;
                p[2] = 220;
            } else {
                // Blue runs from 100 to at most 139 and green from 110 to at most 149 with red
                // fixed at 120, so no background pixel passes isReddish.
                p[0] = uint8_t(100 + (x * 40) / w);
                p[1] = uint8_t(110 + (y * 40) / h);
                p[2] = 120;
            }
        }
    return f;
}

vmsys::codecs::Frame flatFrame(uint32_t w, uint32_t h, uint8_t b, uint8_t g, uint8_t r) {
    vmsys::codecs::Frame f;
    f.width = w;
    f.height = h;
    f.pixels.resize(f.stride() * h);
    for (size_t i = 0; i < f.pixels.size(); i += 3) {
        f.pixels[i] = b;
        f.pixels[i + 1] = g;
        f.pixels[i + 2] = r;
    }
    return f;
}

bool writeImage(const std::string& path, vmsys::codecs::ContainerFormat format, const vmsys::codecs::Frame& f,
                const std::vector<uint8_t>& icc, float quality) {
    vmsys::codecs::WriteOptions o;
    o.quality = quality;
    o.iccProfile = icc;
    // The view only points into the frame's pixels, so the frame has to stay unchanged until the
    // encode returns.
    const vmsys::codecs::FrameView v{f.width,         f.height,   f.channels,
                                     f.bitsPerSample, f.stride(), f.pixels.data()};
    return vmsys::codecs::encodeFile(path, format, v, o) == vmsys::codecs::Status::Ok;
}

// Edits the metadata of an existing file and keeps the tags that are not named in the set. Numbers
// below their threshold and null pointers mean "leave alone". Flash, ISO and colour space accept 0
// because it is a value a file can hold, while orientation and resolution unit need at least 1.
bool addExif(const std::string& path, const TagSet& s) {
    // Exiv2 reports trouble by throwing, so an unreadable or unsupported file ends up as false in
    // the handler.
    try {
        auto image = Exiv2::ImageFactory::open(path);
        image->readMetadata();
        Exiv2::ExifData exif = image->exifData();
        if (s.orientation > 0) exif["Exif.Image.Orientation"] = uint16_t(s.orientation);
        // Stored as an unsigned 16-bit number, so 40000 and 65535 reach the file as they are.
        if (s.iso >= 0) exif["Exif.Photo.ISOSpeedRatings"] = uint16_t(s.iso);
        if (s.flash >= 0) exif["Exif.Photo.Flash"] = uint16_t(s.flash);
        if (s.make) exif["Exif.Image.Make"] = std::string(s.make);
        if (s.model) exif["Exif.Image.Model"] = std::string(s.model);
        if (s.interop) exif["Exif.Iop.InteroperabilityIndex"] = std::string(s.interop);
        if (s.colourSpace >= 0) exif["Exif.Photo.ColorSpace"] = uint16_t(s.colourSpace);
        if (s.xResolution) {
            exif["Exif.Image.XResolution"] = Exiv2::URational(s.xResolution, 1);
            exif["Exif.Image.YResolution"] = Exiv2::URational(s.xResolution, 1);
        }
        if (s.resolutionUnit > 0) exif["Exif.Image.ResolutionUnit"] = uint16_t(s.resolutionUnit);
        if (s.makerNote) {
            // Given the "undefined" type explicitly, since a string assigned by key would not
            // carry raw bytes. The size includes the terminating zero.
            Exiv2::DataValue note(Exiv2::undefined);
            const Exiv2::byte bytes[] = "PRIVATE-MAKER-DATA-0123456789";
            note.read(bytes, sizeof bytes);
            exif.add(Exiv2::ExifKey("Exif.Photo.MakerNote"), &note);
        }
        image->setExifData(exif);
        if (s.paintXmp || s.layoutXmp) {
            Exiv2::XmpData xmp = image->xmpData();
            if (s.paintXmp) {
                xmp["Xmp.crs.PaintBasedCorrections"] = "brush strokes";
                xmp["Xmp.dc.creator"] = "Test Author";
            }
            if (s.layoutXmp) {
                // The dimensions are those of the file itself, while the compression number comes
                // from the caller and need not match the real one. A colour space that was not set
                // is written as 1, the EXIF value for sRGB.
                const uint32_t w = image->pixelWidth(), h = image->pixelHeight();
                xmp["Xmp.tiff.ImageWidth"] = std::to_string(w);
                xmp["Xmp.tiff.ImageLength"] = std::to_string(h);
                xmp["Xmp.tiff.Compression"] = std::to_string(s.xmpCompression);
                xmp["Xmp.tiff.BitsPerSample"] = "8";
                xmp["Xmp.tiff.PhotometricInterpretation"] = "2";
                xmp["Xmp.exif.PixelXDimension"] = std::to_string(w);
                xmp["Xmp.exif.PixelYDimension"] = std::to_string(h);
                xmp["Xmp.exif.ColorSpace"] = s.colourSpace >= 0 ? std::to_string(s.colourSpace) : "1";
            }
            image->setXmpData(xmp);
        }
        // Everything before this line changes only the copy in memory; the file is rewritten here.
        image->writeMetadata();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Builds an sRGB profile that differs in its bytes from the usual ones: a 1024-entry curve,
// rounded colourants and its own texts. Returns an empty vector if the profile cannot be made or
// saved.
std::vector<uint8_t> cameraSrgbProfile() {
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    std::vector<cmsUInt16Number> table(1024);
    for (size_t i = 0; i < table.size(); ++i) {
        const double v = double(i) / double(table.size() - 1);
        // The sRGB decoding curve, with a straight piece near black. An input of 0.5 gives about
        // 0.214, and the last entry comes out at 65535.
        const double l = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        table[i] = cmsUInt16Number(std::lround(l * 65535.0));
    }
    cmsToneCurve* curve = cmsBuildTabulatedToneCurve16(nullptr, cmsUInt32Number(table.size()), table.data());
    // One curve serves all three channels, so it is freed once. That can happen right after the
    // profile is created because the profile keeps its own copies.
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    std::vector<uint8_t> out;
    if (!p) return out;
    // Colourants as another maker's sRGB profile stores them (rounded to four places).
    const cmsCIEXYZ red = {0.4361, 0.2225, 0.0139}, green = {0.3851, 0.7169, 0.0971}, blue = {0.1431, 0.0606, 0.7141};
    // Replaces the colourants the library computed from the primaries above, so these have to be
    // written after the profile is created.
    cmsWriteTag(p, cmsSigRedColorantTag, &red);
    cmsWriteTag(p, cmsSigGreenColorantTag, &green);
    cmsWriteTag(p, cmsSigBlueColorantTag, &blue);
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", "sRGB IEC61966-2.1");
    cmsWriteTag(p, cmsSigProfileDescriptionTag, mlu);
    cmsMLUsetASCII(mlu, "en", "US", "Test camera maker");
    cmsWriteTag(p, cmsSigCopyrightTag, mlu);
    cmsMLUfree(mlu);
    cmsSetProfileVersion(p, 2.1);
    cmsUInt32Number len = 0;
    // The first call, with no buffer, only reports the size needed; the second fills the buffer.
    // If that one fails the result is emptied, so no half-written profile is returned.
    if (cmsSaveProfileToMem(p, nullptr, &len) && len > 0) {
        out.resize(len);
        if (!cmsSaveProfileToMem(p, out.data(), &len)) out.clear();
    }
    cmsCloseProfile(p);
    return out;
}

// Takes only three-channel 8-bit frames and refuses others before touching the path.
bool writeLzwTiff(const std::string& path, const vmsys::codecs::Frame& bgr, const std::vector<uint8_t>& icc) {
    if (bgr.bitsPerSample != 8 || bgr.channels != 3) return false;
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, bgr.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, bgr.height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // The predictor tag belongs to the LZW codec and is known to libtiff only once the compression
    // has been chosen, so it has to come after that line. The value 2 stores differences between
    // neighbouring pixels.
    TIFFSetField(t, TIFFTAG_PREDICTOR, 2);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 240.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 240.0f);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    if (!icc.empty()) TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.data());
    std::vector<uint8_t> row(size_t(bgr.width) * 3);
    // The first row that fails ends the loop, yet the file is still closed below; the caller then
    // gets false.
    bool ok = true;
    for (uint32_t y = 0; y < bgr.height && ok; ++y) {
        const uint8_t* s = bgr.pixels.data() + size_t(y) * bgr.stride();
        for (uint32_t x = 0; x < bgr.width; ++x) {
            // The frame holds blue first, while an RGB TIFF wants red first, so the outer samples
            // change places.
            row[3 * x] = s[3 * x + 2];
            row[3 * x + 1] = s[3 * x + 1];
            row[3 * x + 2] = s[3 * x];
        }
        ok = TIFFWriteScanline(t, row.data(), y, 0) == 1;
    }
    TIFFClose(t);
    return ok;
}

std::vector<uint8_t> fileBytes(const std::string& path) {
    std::vector<uint8_t> b;
    vmsys::codecs::readWholeFile(path, b);
    return b;
}

// Reads three bytes per pixel, so it fits 8-bit, three-channel buffers only, and the position must
// lie inside the picture. Going through row() takes care of the padding at row ends.
Bgr pixelAt(const vmplat::imageio::ImageBuffer& buf, int32_t x, int32_t y) {
    const uint8_t* p = buf.row(y) + size_t(x) * 3;
    return {p[0], p[1], p[2]};
}

// The limits leave room around the marked block's 220, 30, 30 for what JPEG and resampling do to
// it.
bool isReddish(const Bgr& p) {
    return p.r > 180 && p.g < 80 && p.b < 80;
}

namespace {

// The tags of the tests' RGGB DNGs: 16-bit samples, one strip, the stand-in camera, an
// identity colour matrix and a neutral white balance.
void writeDngTags(TIFF* t, uint32_t w, uint32_t h, uint16_t orientation) {
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CFA);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // As many rows per strip as the picture has, which makes the whole image one strip.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
    TIFFSetField(t, TIFFTAG_MAKE, "Corvanta");
    TIFFSetField(t, TIFFTAG_MODEL, "Raw One");
    TIFFSetField(t, TIFFTAG_UNIQUECAMERAMODEL, "Corvanta Raw One");
    const uint8_t version[4] = {1, 4, 0, 0}, backward[4] = {1, 1, 0, 0};
    TIFFSetField(t, TIFFTAG_DNGVERSION, version);
    TIFFSetField(t, TIFFTAG_DNGBACKWARDVERSION, backward);
    const uint16_t dims[2] = {2, 2};
    TIFFSetField(t, TIFFTAG_CFAREPEATPATTERNDIM, dims);
    // Colour codes in reading order of the 2 x 2 cell: 0 is red, 1 green and 2 blue. The writers
    // below compute the channel of a site from the same layout, so a change here must be made
    // there too.
    const uint8_t pattern[4] = {0, 1, 1, 2};  // RGGB
    TIFFSetField(t, TIFFTAG_CFAPATTERN, 4, pattern);
    const float matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    TIFFSetField(t, TIFFTAG_COLORMATRIX1, 9, matrix);
    TIFFSetField(t, TIFFTAG_CALIBRATIONILLUMINANT1, 21);
    const float neutral[3] = {1, 1, 1};
    TIFFSetField(t, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    // With white at the top of the 16-bit range, a sample of 50000 stands for about 76 percent of
    // full scale.
    const uint32_t white = 65535;
    TIFFSetField(t, TIFFTAG_WHITELEVEL, 1, &white);
}

}  // namespace

// Writes a grey field with a red top-left block and marks it with orientation 6, so a decoder that
// honours the tag shows a w x h mosaic as h x w. Returns the path, or an empty string if the file
// cannot be created.
std::string writeDng(const std::string& path, uint32_t w, uint32_t h) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) return {};
    writeDngTags(t, w, h, 6);
    std::vector<uint16_t> row(w);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const bool red = x < w / 4 && y < h / 4;
            const int channel = (y % 2) * 2 + (x % 2);  // 0 R, 1/2 G, 3 B
            uint16_t v = 20000;
            // In the block only the red sites are bright; green and blue sites drop to 4000, which
            // gives a strong red after the mosaic is filled in.
            if (red) v = channel == 0 ? 50000 : 4000;
            row[x] = v;
        }
        TIFFWriteScanline(t, row.data(), y, 0);
    }
    TIFFClose(t);
    return path;
}

// Turns an ordinary 8-bit photo into a mosaic a RAW decoder can open: shrink, undo the sRGB curve,
// then keep one colour per site. A photo that cannot be decoded, is not 8-bit, has fewer than
// three channels or is under 2 x 2 gives an empty string.
std::string writePhotoDng(const std::string& path, const std::string& photoPath, uint32_t longSide,
                          double exposure) {
    vmsys::codecs::Frame photo;
    if (vmsys::codecs::decodeFile(photoPath, photo) != vmsys::codecs::Status::Ok || photo.bitsPerSample != 8 ||
        photo.channels < 3 || photo.width < 2 || photo.height < 2)
        return {};
    // Photos are shrunk but never enlarged.
    const double scale = std::min(1.0, double(longSide) / double(std::max(photo.width, photo.height)));
    // Both sides are cut to even numbers so the mosaic consists of whole 2 x 2 cells. A 1000 x 750
    // photo with a long side of 500 has a scale of 0.5 and becomes 500 x 374, not 375.
    const uint32_t w = std::max<uint32_t>(2, uint32_t(photo.width * scale) & ~1u);
    const uint32_t h = std::max<uint32_t>(2, uint32_t(photo.height * scale) & ~1u);
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) return {};
    writeDngTags(t, w, h, 1);
    // sRGB values back to linear light, as a sensor would have counted it.
    auto linear = [exposure](uint8_t v) {
        const double c = v / 255.0;
        const double l = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        // Capping at 1 before scaling keeps an exposure above 1 from wrapping around in 16 bits;
        // bright areas clip to white instead. At exposure 1 a value of 128 gives about 0.216, near
        // 14150.
        return uint16_t(std::lround(std::min(1.0, l * exposure) * 65535.0));
    };
    std::vector<uint16_t> row(w);
    const size_t stride = photo.stride(), bpp = photo.bytesPerPixel();
    for (uint32_t y = 0; y < h; ++y) {
        // Takes the nearest source row by truncation: at scale 0.5 row 10 reads row 20. The limit
        // guards the last row against a quotient that lands past the end.
        const uint32_t sy = std::min<uint32_t>(photo.height - 1, uint32_t(y / scale));
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t sx = std::min<uint32_t>(photo.width - 1, uint32_t(x / scale));
            const uint8_t* p = photo.pixels.data() + sy * stride + sx * bpp;  // B, G, R
            const int channel = (y % 2) * 2 + (x % 2);                           // 0 R, 1/2 G, 3 B
            row[x] = linear(channel == 0 ? p[2] : channel == 3 ? p[0] : p[1]);
        }
        TIFFWriteScanline(t, row.data(), y, 0);
    }
    TIFFClose(t);
    return path;
}

namespace {

// One portrait and its cell in the three by two grid. The eyes are two x, y pairs, which is the
// order facesOf relies on.
struct Placed {
    const char* photo;
    int column, row;
    double eyes[4];  // in the 675 x 675 bundle photo
    bool smiling;
};
// The labels of photos.tsv.
const Placed kGroup[] = {
    {"lon_smiling_front_008_08.jpg", 0, 0, {284.3, 317.5, 393.6, 326.2}, true},
    {"lon_neutral_front_036_03.jpg", 1, 0, {290.1, 294.3, 380.8, 295.8}, false},
    {"lon_smiling_front_012_08.jpg", 2, 0, {286.8, 333.8, 383.0, 332.1}, true},
    {"lon_neutral_front_101_03.jpg", 0, 1, {282.0, 312.1, 384.2, 314.3}, false},
    {"lon_smiling_front_018_08.jpg", 1, 1, {285.8, 318.7, 385.1, 314.6}, true},
    {"lon_neutral_front_138_03.jpg", 2, 1, {289.0, 292.2, 384.8, 288.9}, false},
};
// Four smiles and two closed mouths, the people in which retouching was seen beside the
// features; the labels of photos.tsv.
const Placed kMixedGroup[] = {
    {"lon_smiling_front_003_08.jpg", 0, 0, {284.8, 320.6, 386.1, 319.1}, true},
    {"lon_smiling_front_012_08.jpg", 1, 0, {286.8, 333.8, 383.0, 332.1}, true},
    {"lon_neutral_front_010_03.jpg", 2, 0, {290.2, 283.0, 388.0, 281.2}, false},
    {"lon_smiling_front_033_08.jpg", 0, 1, {285.1, 321.4, 382.9, 316.2}, true},
    {"lon_smiling_front_038_08.jpg", 1, 1, {283.2, 313.8, 389.2, 312.3}, true},
    {"lon_neutral_front_020_03.jpg", 2, 1, {287.6, 317.7, 391.2, 317.9}, false},
};
// Three columns and two rows of this size make a photo of 6000 x 4000. mixedGroupPhotoAt compares
// against that width as a literal, so the two have to stay in step.
constexpr int kCell = 2000;
// The labelled eye positions refer to photos of this side length; facesOf divides by it to scale
// them to a cell.
constexpr int kBundleSide = 675;

std::string bundlePhoto(const char* name) {
    const char* source = std::getenv("VM_SOURCE_DIR");
    return std::string(source ? source : ".") + "/../shared/facedata/photos/" + name;
}

}  // namespace

namespace {

// Moves the labelled eyes from a portrait to the finished group photo: scale by 2000 / 675, then
// add the cell's offset. In the first table, the eye at 290.1, 294.3 in column 1, row 0 lands at
// about 2859.6, 872.
template <size_t N>
std::vector<GroupFace> facesOf(const Placed (&layout)[N]) {
    std::vector<GroupFace> out;
    const double k = double(kCell) / kBundleSide;
    for (const Placed& p : layout) {
        GroupFace f{p.photo, {}, p.smiling};
        // Even entries are x values and shift with the column; odd ones are y values and shift
        // with the row.
        for (int i = 0; i < 4; ++i) f.eyes[i] = p.eyes[i] * k + (i % 2 == 0 ? p.column : p.row) * kCell;
        out.push_back(f);
    }
    return out;
}

// Each noise level gets its own file: the paths handed out stay valid for the whole run.
template <size_t N>
std::string montage(const Placed (&layout)[N], double sigma, const std::string& name) {
    // Lays out the whole grid in one buffer, adds noise and writes a JPEG into a new folder. A
    // failed step gives an empty path.
    vmplat::imageio::ImageBuffer group;
    if (!group.allocate(8, 3 * kCell, 2 * kCell)) return {};
    for (const Placed& p : layout) {
        vmsys::codecs::Frame photo;
        if (vmsys::codecs::decodeFile(bundlePhoto(p.photo), photo) != vmsys::codecs::Status::Ok ||
            photo.bitsPerSample != 8 || photo.channels != 3)
            return {};
        vmplat::imageio::ImageBuffer source;
        if (!source.allocate(8, int32_t(photo.width), int32_t(photo.height))) return {};
        // Copied row by row because the two strides can differ: a 675-pixel row has 2025 bytes of
        // samples but takes 2028 in the padded buffer.
        for (uint32_t y = 0; y < photo.height; ++y)
            std::memcpy(source.row(int32_t(y)), photo.pixels.data() + y * photo.stride(),
                        size_t(photo.width) * 3);
        vmplat::imageio::ImageBuffer cell;
        // The portrait is stretched to the full cell on both axes, matching the single scale
        // facesOf applies to x and y.
        if (!vmplat::imageio::resampleImage(source, kCell, kCell, vmplat::imageio::Filter::Cubic, cell))
            return {};
        for (int y = 0; y < kCell; ++y)
            std::memcpy(group.row(p.row * kCell + y) + size_t(p.column) * kCell * 3, cell.row(y),
                        size_t(kCell) * 3);
    }
    // Sensor noise: a sum of four uniform draws is close enough to a normal one and cheap
    // for 72 million samples. Seeded, so every run gets the same photo.
    uint32_t state = 0x9e3779b9u;
    // A xorshift step. The state must never start at zero, since shifts and exclusive ors would
    // keep it there.
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    // Four uniform values on [0, 1) sum to a variance of 1/3.
    const double scale = sigma * std::sqrt(3.0) / 256.0;
    for (int32_t y = 0; y < group.height; ++y) {
        uint8_t* row = group.row(y);
        for (int32_t i = 0; i < group.width * 3; ++i) {
            const uint32_t r = next();
            // One draw supplies four bytes. Their mean sum is 4 x 127.5 = 510, so subtracting it
            // centres the noise on zero.
            const int sum = int(r & 0xff) + int((r >> 8) & 0xff) + int((r >> 16) & 0xff) + int(r >> 24) - 510;
            // With a sigma of 2 the scale is about 0.0135, so the largest possible shift is about
            // 6.9 levels. Clamping keeps dark and bright samples from wrapping around, and a sigma
            // of 0 leaves the picture as it was.
            row[i] = uint8_t(std::clamp(int(std::lround(row[i] + sum * scale)), 0, 255));
        }
    }
    vmsys::codecs::FrameView view{uint32_t(group.width), uint32_t(group.height), 3, 8,
                                  size_t(group.stride),  group.pixels.data()};
    vmsys::codecs::WriteOptions options;
    options.quality = 0.92f;
    // No folder of its own (the temporary folder is missing or full): no photo, rather than one
    // written at the root of the file system.
    const std::string folder = tempDir();
    if (folder.empty()) return {};
    const std::string path = folder + "/" + name;
    if (vmsys::codecs::encodeFile(path, vmsys::codecs::ContainerFormat::Jpeg, view, options) !=
        vmsys::codecs::Status::Ok)
        return {};
    return path;
}

}  // namespace

const std::vector<GroupFace>& groupFaces() {
    // Built on the first call and kept until the program ends, so the reference handed out stays
    // valid.
    static const std::vector<GroupFace> faces = facesOf(kGroup);
    return faces;
}

const std::vector<GroupFace>& mixedGroupFaces() {
    static const std::vector<GroupFace> faces = facesOf(kMixedGroup);
    return faces;
}

// Makes the photo for a noise level once and returns the same path afterwards. The map is keyed by
// the exact sigma value.
std::string groupPhoto(double sigma) {
    static std::map<double, std::string> made;
    const auto known = made.find(sigma);
    if (known != made.end()) return known->second;
    const std::string path = montage(kGroup, sigma, "group_" + std::to_string(sigma) + ".jpg");
    // Only a finished photo is remembered, so a failed attempt is tried again on the next call.
    if (!path.empty()) made[sigma] = path;
    return path;
}

std::string mixedGroupPhoto(double sigma) {
    // Separate from the map in groupPhoto, since the same sigma stands for a different picture
    // here.
    static std::map<double, std::string> made;
    const auto known = made.find(sigma);
    if (known != made.end()) return known->second;
    const std::string path = montage(kMixedGroup, sigma, "mixed_group_" + std::to_string(sigma) + ".jpg");
    if (!path.empty()) made[sigma] = path;
    return path;
}

namespace {

// Three-lobed Lanczos resampling of 8-bit samples, as common photo tools shrink a picture:
// the kernel widens with the shrink factor, sample centres at half pixels.
std::vector<uint8_t> lanczosResized(const vmplat::imageio::ImageBuffer& src, int32_t width, int32_t height) {
    // Works on one axis at a time, columns first and rows second, with weights computed once per
    // output position. The result is packed without row padding, so its stride is width times
    // channels.
    const int32_t channels = src.channels;
    auto kernel = [](double x) {
        x = std::fabs(x);
        // At the centre the formula would be 0 / 0, so its limit of 1 is returned directly.
        if (x < 1e-9) return 1.0;
        if (x >= 3) return 0.0;
        const double px = M_PI * x;
        return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
    };
    // One axis: for each output position its first source sample and weights.
    auto taps = [&](int32_t from, int32_t to, std::vector<int32_t>& first, std::vector<std::vector<double>>& weights) {
        // Shrinking 6000 to 1500 gives a scale of 0.25, so the kernel reaches 3 / 0.25 = 12 source
        // samples to either side. When enlarging, stretch stays 1 and the reach is 3.
        const double scale = double(to) / from, stretch = std::min(1.0, scale), support = 3 / stretch;
        first.resize(size_t(to));
        weights.resize(size_t(to));
        for (int32_t i = 0; i < to; ++i) {
            // Lines up pixel centres rather than corners: at scale 0.25 output 0 is centred at
            // 1.5, the middle of source samples 0 to 3.
            const double centre = (i + 0.5) / scale - 0.5;
            // The window is cut at the picture's edges. For that first output it would start at
            // -10 but starts at 0, and it ends at 13.
            const int32_t lo = std::max(0, int32_t(std::floor(centre - support)) + 1);
            const int32_t hi = std::min(from - 1, int32_t(std::floor(centre + support)));
            double sum = 0;
            std::vector<double>& w = weights[size_t(i)];
            for (int32_t k = lo; k <= hi; ++k) sum += w.emplace_back(kernel((k - centre) * stretch));
            // Dividing by the sum makes the weights add up to 1 even where the edge cut some of
            // them off; without it the borders would change in brightness.
            for (double& v : w) v /= sum;
            first[size_t(i)] = lo;
        }
    };
    std::vector<int32_t> fx, fy;
    std::vector<std::vector<double>> wx, wy;
    taps(src.width, width, fx, wx);
    taps(src.height, height, fy, wy);
    // Kept as unclamped floats between the passes, because the negative lobes can push values
    // below 0 or above 255 and the second pass may still bring them back.
    std::vector<float> across(size_t(width) * size_t(src.height) * size_t(channels));
    for (int32_t y = 0; y < src.height; ++y) {
        const uint8_t* row = src.row(y);
        for (int32_t x = 0; x < width; ++x)
            for (int32_t c = 0; c < channels; ++c) {
                double v = 0;
                for (size_t k = 0; k < wx[size_t(x)].size(); ++k)
                    v += wx[size_t(x)][k] * row[size_t(fx[size_t(x)] + int32_t(k)) * size_t(channels) + size_t(c)];
                across[(size_t(y) * size_t(width) + size_t(x)) * size_t(channels) + size_t(c)] = float(v);
            }
    }
    std::vector<uint8_t> out(size_t(width) * size_t(height) * size_t(channels));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            for (int32_t c = 0; c < channels; ++c) {
                double v = 0;
                for (size_t k = 0; k < wy[size_t(y)].size(); ++k)
                    v += wy[size_t(y)][k] *
                         across[(size_t(fy[size_t(y)] + int32_t(k)) * size_t(width) + size_t(x)) * size_t(channels) +
                                size_t(c)];
                // Rounding and clamping happen once, at the very end.
                out[(size_t(y) * size_t(width) + size_t(x)) * size_t(channels) + size_t(c)] =
                    uint8_t(std::clamp(int(std::lround(v)), 0, 255));
            }
    return out;
}

}  // namespace

// Gives the mixed group photo at a smaller width, shrunk either by the Lanczos code above or by
// the platform's cubic filter. A width of 6000 returns the original whatever filter is asked for.
std::string mixedGroupPhotoAt(int32_t width, Shrink shrink) {
    const std::string path = mixedGroupPhoto();
    if (path.empty() || width == 6000) return path;
    static std::map<std::pair<int32_t, Shrink>, std::string> made;
    // Both width and filter form the key, so the two ways of shrinking to one width are kept
    // apart.
    if (const auto known = made.find({width, shrink}); known != made.end()) return known->second;
    vmplat::imageio::DecodeOptions o;
    o.previewSize = 0;
    vmplat::imageio::DecodeResult decoded;
    if (!vmplat::imageio::decodeImage(path, o, decoded)) return {};
    // Keeps the 3 to 2 shape of the grid: 1500 gives 1000, while 1000 gives 666 with the fraction
    // dropped.
    const int32_t height = width * 2 / 3;
    // This buffer and the vector after it are declared outside the branches because the view only
    // points into them and is read later, by the encoder.
    vmplat::imageio::ImageBuffer scaled;
    std::vector<uint8_t> lanczos;
    vmsys::codecs::FrameView view{};
    if (shrink == Shrink::Lanczos) {
        lanczos = lanczosResized(decoded.full, width, height);
        view = {uint32_t(width), uint32_t(height), decoded.full.channels, 8,
                size_t(width) * size_t(decoded.full.channels), lanczos.data()};
    } else {
        if (!vmplat::imageio::resampleImage(decoded.full, width, height, vmplat::imageio::Filter::Cubic, scaled))
            return {};
        view = {uint32_t(scaled.width), uint32_t(scaled.height), scaled.channels, 8,
                size_t(scaled.stride), scaled.pixels.data()};
    }
    vmsys::codecs::WriteOptions options;
    options.quality = 0.92f;
    const std::string folder = tempDir();
    if (folder.empty()) return {};
    const std::string target = folder + "/mixed_group_" + std::to_string(width) +
                               (shrink == Shrink::Lanczos ? "_lanczos" : "") + ".jpg";
    if (vmsys::codecs::encodeFile(target, vmsys::codecs::ContainerFormat::Jpeg, view, options) !=
        vmsys::codecs::Status::Ok)
        return {};
    // The path is stored only after the encode succeeded, so the early returns above leave no
    // entry and a later call starts afresh.
    return made[{width, shrink}] = target;
}

}  // namespace fixtures
