/*
 * Saves small pictures made on the spot and checks what lands on disk: sizes, colour, metadata,
 * bit depth, and what remains after a failure. A typical test writes a source into a fresh
 * temporary folder, turns two paths into a save request through one shared helper, adjusts its
 * options, saves, and reads the target back. Reading back goes through the project's own decoder
 * as well as exiv2, libtiff and exiftool, so an error shared by the writer and the decoder can
 * still show. Failure tests compare file bytes from before and after and list the folder to find
 * leftovers. The last tests rest on helpers that run a program in a child process and gather
 * libtiff's messages through a thread-local pointer.
 */
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // exiv2 0.27 hands out std::auto_ptr

#include "vmplat/imageio/Save.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cmath>
#include <csignal>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "vmplat/imageio/Decode.h"
#include "vmsys/colour.h"
#include "vmsys/files_testing.h"

namespace io = vmplat::imageio;
namespace vc = vmsys::codecs;
namespace colour = vmsys::colour;

namespace {

// Names come in readdir's order, which is not sorted, so callers compare the list itself when one
// file is expected and otherwise its size. Dot files other than the two folder entries are kept,
// so a hidden temporary file counts as a leftover. A folder that cannot be opened gives an empty
// list.
std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// Holds copies of what exiv2 read, so it stays valid after the image object is gone. A file
// without a profile leaves icc empty.
struct Written {
    Exiv2::ExifData exif;
    Exiv2::XmpData xmp;
    std::vector<uint8_t> icc;
    std::string mime;
};

// exiv2 throws when the file cannot be opened or recognised, so a missing target ends the test
// with an exception instead of empty metadata. The profile is copied byte by byte because the
// buffer belongs to the image, which is destroyed on return.
Written readBack(const std::string& path) {
    Written w;
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    w.exif = image->exifData();
    w.xmp = image->xmpData();
    w.mime = image->mimeType();
    if (image->iccProfileDefined())
        w.icc.assign(image->iccProfile()->pData_, image->iccProfile()->pData_ + image->iccProfile()->size_);
    return w;
}

// A missing tag and a tag with empty text both answer an empty string; use has() where the
// difference matters.
std::string text(const Exiv2::ExifData& exif, const char* key) {
    auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() ? std::string() : it->toString();
}

bool has(const Exiv2::ExifData& exif, const char* key) {
    return exif.findKey(Exiv2::ExifKey(key)) != exif.end();
}
// Answers -1 for a missing tag. The tags compared here hold unsigned numbers, so -1 cannot be
// mistaken for a stored value, and a failed comparison shows at once that the tag was absent.
long value(const Exiv2::ExifData& exif, const char* key) {
    auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() ? -1 : it->toLong();
}

// Options, correction and crop stay at their defaults, so a test sets just what it is about. The
// profiles are loaded from the plugin folder, number 1 for ProPhoto and number 2 for Adobe RGB,
// and a test may replace them afterwards to provoke a failure.
io::SaveRequest request(const std::string& source, const std::string& target) {
    io::SaveRequest q;
    q.sourcePath = source;
    q.targetPath = target;
    q.software = "Velmora Test 1.0";
    colour::readProfileFile(q.proPhotoProfile, colour::profilePath(fixtures::pluginDir(), 1));
    colour::readProfileFile(q.adobeRgbProfile, colour::profilePath(fixtures::pluginDir(), 2));
    return q;
}

TEST(SaveTypes, ExtensionChoosesTheEncoder) {
    struct Case {
        const char* path;
        io::TargetType type;
        bool keeps16;
    };
    // The last extension decides, whatever its case: "b.tif.jpeg" is a JPEG, and the dot in the
    // folder name "/a.tif/b" does not count. An unknown or absent extension falls back to JPEG.
    // TIFF is the one type here that keeps 16 bits.
    const Case cases[] = {
        {"/a/b.JPG", io::TargetType::Jpeg, false},      {"/a/b.tiff", io::TargetType::Tiff, true},
        {"/a/b.Tif", io::TargetType::Tiff, true},       {"/a/b.png", io::TargetType::Png, false},
        {"/a/b.bmp", io::TargetType::Bmp, false},       {"/a/b.psd", io::TargetType::Psd, false},
        {"/a/b.webp", io::TargetType::Jpeg, false},     {"/a.tif/b", io::TargetType::Jpeg, false},
        {"/a/b.tif.jpeg", io::TargetType::Jpeg, false},
    };
    for (const Case& c : cases) {
        const auto t = io::targetTypeFor(c.path);
        EXPECT_EQ(t.type, c.type) << c.path;
        EXPECT_EQ(t.keeps16, c.keeps16) << c.path;
    }
}

TEST(SaveSizes, ModesGiveTheDocumentedSizesAndQualities) {
    // The first five fields are the input and the rest the expected answer; nw and nh are compared
    // only when resized is true, so rows that keep their size hold 0 there.
    struct Case {
        uint8_t resize;
        int32_t mode;
        float quality;
        int32_t w, h;
        bool resized;
        int32_t nw, nh;
        float q;
    };
    // Modes 0 to 3 fit areas of 10, 5, 2 and 1 million pixels. For mode 0, 4000 x 3000 is 12
    // million, the scale is sqrt(10 / 12) = 0.91287, and the sides become 3651.5 and 2738.6. Modes
    // 4 and 5 limit the longer side to 2048 and 1024. Pictures already within the limit are not
    // enlarged. A quality of 0 or 1.5 is replaced by the mode's own: 0.85 for mode 4, 0.8 for mode
    // 5, 0.93 for an unknown mode or with resizing off.
    const Case cases[] = {
        {1, 0, 0.9f, 4000, 3000, true, 3651, 2738, 0.9f},  {1, 1, 0.9f, 4000, 3000, true, 2581, 1936, 0.9f},
        {1, 1, 0.9f, 2000, 1500, false, 0, 0, 0.9f},       {1, 2, 0.9f, 4000, 3000, true, 1632, 1224, 0.9f},
        {1, 3, 0.9f, 4000, 3000, true, 1154, 866, 0.9f},   {1, 4, 0.0f, 4000, 3000, true, 2048, 1536, 0.85f},
        {1, 4, 1.5f, 4000, 3000, true, 2048, 1536, 0.85f}, {1, 5, 0.0f, 4000, 3000, true, 1024, 768, 0.8f},
        {1, 5, 0.0f, 800, 600, false, 0, 0, 0.8f},  // quality falls back even without shrinking
        {1, 5, 0.5f, 3000, 4000, true, 768, 1024, 0.5f},   {1, 4, 0.7f, 2048, 2048, false, 0, 0, 0.7f},
        {1, 6, 0.0f, 4000, 3000, false, 0, 0, 0.93f},      {1, -1, 0.0f, 4000, 3000, false, 0, 0, 0.93f},
        {0, 5, 0.0f, 4000, 3000, false, 0, 0, 0.93f},
    };
    for (const Case& c : cases) {
        io::SaveImageOptions o;
        o.resizeEnabled = c.resize;
        o.sizeMode = c.mode;
        o.quality = c.quality;
        const io::SaveSize s = io::computeSaveSize(o, c.w, c.h);
        const std::string name =
            "mode " + std::to_string(c.mode) + " " + std::to_string(c.w) + "x" + std::to_string(c.h);
        EXPECT_EQ(s.resized, c.resized) << name;
        EXPECT_FLOAT_EQ(s.quality, c.q) << name;
        if (c.resized) {
            // The computed sides are fractional, and the cast drops the fraction: 2581.99 counts
            // as 2581, not 2582.
            EXPECT_EQ(int32_t(s.newWidth), c.nw) << name;
            EXPECT_EQ(int32_t(s.newHeight), c.nh) << name;
        }
    }
}

TEST(SaveSizes, SavedFilesHaveTheSizeOfTheirMode) {
    const std::string dir = fixtures::tempDir();
    const std::string source = dir + "/src.jpg";
    ASSERT_TRUE(fixtures::writeImage(source, vc::ContainerFormat::Jpeg, fixtures::markedFrame(2400, 1800)));
    // Modes 0 and 1 allow more than the source's area, so it keeps its size. Mode 2 scales by
    // sqrt(2 / 4.32) = 0.6804, giving 1632.99 x 1224.7 and therefore 1632 x 1224 in the file. Mode
    // 4 scales by 2048 / 2400, giving 2048 x 1536.
    struct Case {
        int32_t mode;
        int32_t w, h;
    };
    // 2400 x 1800 is 4.32 megapixels.
    const Case cases[] = {{0, 2400, 1800}, {1, 2400, 1800}, {2, 1632, 1224}, {3, 1154, 866},
                          {4, 2048, 1536}, {5, 1024, 768},  {6, 2400, 1800}};
    for (const Case& c : cases) {
        const std::string target = dir + "/out" + std::to_string(c.mode) + ".jpg";
        io::SaveRequest q = request(source, target);
        q.options.resizeEnabled = 1;
        q.options.sizeMode = c.mode;
        ASSERT_EQ(io::saveImage(q), 0) << c.mode;
        io::DecodeResult r;
        ASSERT_TRUE(io::decodeImage(target, {}, r)) << c.mode;
        EXPECT_EQ(r.full.width, c.w) << c.mode;
        EXPECT_EQ(r.full.height, c.h) << c.mode;
        const Written w = readBack(target);
        // The EXIF dimensions must name the size after shrinking, not the one the source had.
        EXPECT_EQ(value(w.exif, "Exif.Photo.PixelXDimension"), c.w) << c.mode;
        EXPECT_EQ(value(w.exif, "Exif.Photo.PixelYDimension"), c.h) << c.mode;
        EXPECT_TRUE(fixtures::isReddish(fixtures::pixelAt(r.full, 5, 5))) << c.mode;
    }
}

TEST(SaveMetadata, TagsAreCarriedRewrittenAndDropped) {
    const std::string dir = fixtures::tempDir();
    const std::string source = dir + "/src.jpg";
    ASSERT_TRUE(fixtures::writeImage(source, vc::ContainerFormat::Jpeg, fixtures::markedFrame(600, 400)));
    fixtures::TagSet tags;
    // Orientation 6 means the stored picture has to be turned a quarter clockwise for viewing, so
    // 600 x 400 stored pixels show as 400 x 600 and the stored top left corner appears at the top
    // right.
    tags.orientation = 6;
    tags.make = "Corvanta";
    tags.model = "Field 7";
    tags.iso = 800;
    tags.makerNote = true;
    tags.paintXmp = true;
    tags.xResolution = 300;
    ASSERT_TRUE(fixtures::addExif(source, tags));
    // Makes sure the source really carries a maker note; without one the check that it was dropped
    // would pass for nothing.
    ASSERT_TRUE(has(readBack(source).exif, "Exif.Photo.MakerNote"));

    // Two ways to keep the same view: turn the pixels and write orientation 1, or leave them as
    // stored and keep orientation 6. Doing both, or neither, would show the picture sideways.
    // Width and height are those of the stored pixels.
    struct Case {
        const char* target;
        bool upright;
        int orientationTag;
        int width, height;
    };
    const Case cases[] = {
        {"/upright.jpg", true, 1, 400, 600},
        {"/stored.jpg", false, 6, 600, 400},
        {"/upright.tif", true, 1, 400, 600},
    };
    for (const Case& c : cases) {
        const std::string target = dir + c.target;
        io::SaveRequest q = request(source, target);
        q.upright = c.upright;
        ASSERT_EQ(io::saveImage(q), 0) << c.target;
        const Written w = readBack(target);
        EXPECT_EQ(value(w.exif, "Exif.Image.Orientation"), c.orientationTag) << c.target;
        EXPECT_EQ(text(w.exif, "Exif.Image.Software"), "Velmora Test 1.0") << c.target;
        EXPECT_EQ(text(w.exif, "Exif.Image.Make"), "Corvanta") << c.target;
        EXPECT_EQ(value(w.exif, "Exif.Photo.ISOSpeedRatings"), 800) << c.target;
        EXPECT_FALSE(has(w.exif, "Exif.Photo.MakerNote")) << c.target;
        // exiv2 unpacks a maker note into vendor groups of their own, so the absence of the
        // MakerNote tag alone does not prove that its contents are gone.
        for (const auto& d : w.exif) EXPECT_FALSE(Exiv2::ExifTags::isMakerGroup(d.groupName())) << d.key();
        EXPECT_EQ(w.xmp.findKey(Exiv2::XmpKey("Xmp.crs.PaintBasedCorrections")), w.xmp.end()) << c.target;
        // The creator must survive, which shows that the paint corrections were taken out singly
        // and the XMP packet was not simply discarded.
        EXPECT_NE(w.xmp.findKey(Exiv2::XmpKey("Xmp.dc.creator")), w.xmp.end()) << c.target;
        EXPECT_EQ(value(w.exif, "Exif.Photo.PixelXDimension"), c.width) << c.target;
        EXPECT_EQ(value(w.exif, "Exif.Photo.PixelYDimension"), c.height) << c.target;
        EXPECT_EQ(text(w.exif, "Exif.Image.XResolution"), "300/1") << c.target;
        // The embedded thumbnail: 256 on the longer side, in a JPEG's EXIF only (a TIFF's
        // second directory would be taken for a broken second image).
        Exiv2::ExifThumbC thumb(w.exif);
        // exiv2 answers an empty buffer when there is no thumbnail, so the size tells whether one
        // was embedded.
        const Exiv2::DataBuf jpeg = thumb.copy();
        const bool tiff = std::string(c.target).find(".tif") != std::string::npos;
        if (tiff) {
            EXPECT_EQ(jpeg.size_, 0) << c.target;
        } else {
            ASSERT_GT(jpeg.size_, 0) << c.target;
            vc::Frame t;
            ASSERT_EQ(vc::decodeMemory(jpeg.pData_, size_t(jpeg.size_), t), vc::Status::Ok) << c.target;
            // The thumbnail may lie on its side like the stored picture, so the longer and shorter
            // sides are compared instead of width and height.
            EXPECT_EQ(std::max(t.width, t.height), 256u) << c.target;
            EXPECT_EQ(std::min(t.width, t.height), 170u) << c.target;  // 256 x 400 / 600
        }
        io::DecodeResult r;
        ASSERT_TRUE(io::decodeImage(target, {}, r)) << c.target;
        // Whatever was stored, the reader sees the picture upright.
        EXPECT_EQ(r.full.width, 400) << c.target;
        // The red mark sits in the top left corner of the stored frame. After the quarter turn it
        // is at the right edge of a 400 pixel wide picture, hence x = 390.
        EXPECT_TRUE(fixtures::isReddish(fixtures::pixelAt(r.full, 390, 5))) << c.target;
    }
    // JFIF density follows the source's resolution.
    const auto bytes = fixtures::fileBytes(dir + "/upright.jpg");
    // In a file that starts with a JFIF segment, the horizontal density is the big-endian pair at
    // bytes 14 and 15: two bytes each of start marker, segment marker and length, five of
    // identifier, two of version and one of unit come first. 300 is stored as 1 and 44, and 1 x
    // 256 + 44 = 300.
    ASSERT_GT(bytes.size(), 20u);
    EXPECT_EQ((bytes[14] << 8) | bytes[15], 300);
}

TEST(SaveColour, OutputColourSpaces) {
    const colour::ProfileBytes adobe = colour::buildProfile(colour::StandardProfile::AdobeCompatible);
    colour::ProfileBytes prophoto, adobeFile;
    colour::readProfileFile(prophoto, colour::profilePath(fixtures::pluginDir(), 1));
    colour::readProfileFile(adobeFile, colour::profilePath(fixtures::pluginDir(), 2));
    // With an empty profile the ProPhoto rows would compare nothing with nothing and pass.
    ASSERT_FALSE(prophoto.empty());
    colour::ProfileBytes srgb = colour::buildProfile(colour::StandardProfile::Srgb);
    // Byte 24 lies in the creation date of the ICC header, so the colours stay the same while a
    // plain byte comparison with the built-in profile fails.
    srgb[24] ^= 1;  // the same profile saved at another time
    // Source stands for the very bytes embedded in the source, None for a file without a profile;
    // the other two stand for the profile files in the plugin folder.
    enum Expect { None, Source, ProPhoto, Adobe };
    struct Case {
        const char* name;
        vc::ContainerFormat sourceFormat;
        colour::ProfileBytes sourceIcc;
        const char* target;
        int32_t colourSpace;
        Expect embedded;
    };
    // Settings 0, 1 and 2 ask for sRGB, ProPhoto and Adobe RGB. Setting 4 keeps a source's own
    // profile and uses ProPhoto when there is none; 3 and 5 are tried with untagged sources and
    // give sRGB and Adobe RGB. An sRGB source saved as sRGB keeps its profile, and a bitmap ends
    // untagged whatever was asked.
    const Case cases[] = {
        {"keep adobe source", vc::ContainerFormat::Jpeg, adobe, "a.jpg", 4, Source},
        {"no source profile, prophoto", vc::ContainerFormat::Jpeg, {}, "b.jpg", 4, ProPhoto},
        {"no source profile, adobe", vc::ContainerFormat::Jpeg, {}, "c.jpg", 5, Adobe},
        {"no source profile, srgb", vc::ContainerFormat::Jpeg, {}, "d.jpg", 3, None},
        {"png source, prophoto", vc::ContainerFormat::Png, {}, "e.jpg", 4, ProPhoto},
        {"drop adobe for srgb", vc::ContainerFormat::Jpeg, adobe, "f.jpg", 0, None},
        {"srgb source keeps its profile", vc::ContainerFormat::Jpeg, srgb, "g.jpg", 0, Source},
        {"prophoto into tiff", vc::ContainerFormat::Jpeg, {}, "h.tif", 1, ProPhoto},
        {"adobe into png", vc::ContainerFormat::Jpeg, {}, "i.png", 2, Adobe},
        {"bitmaps stay srgb", vc::ContainerFormat::Jpeg, adobe, "j.bmp", 4, None},
    };
    const std::string dir = fixtures::tempDir();
    for (const Case& c : cases) {
        // The target's name is part of the source's, so the rows do not overwrite each other's
        // files: "a.jpg" is made from "src-a.jpg.jpg".
        const std::string source =
            dir + "/src-" + c.target + (c.sourceFormat == vc::ContainerFormat::Png ? ".png" : ".jpg");
        // One flat colour at full quality keeps JPEG losses small, so a larger difference below
        // points to the colour conversion.
        ASSERT_TRUE(fixtures::writeImage(source, c.sourceFormat, fixtures::flatFrame(48, 32, 60, 60, 160),
                                         c.sourceIcc, 1.0f));
        const std::string target = dir + "/" + c.target;
        io::SaveRequest q = request(source, target);
        q.options.colourSpace = c.colourSpace;
        q.options.quality = 1.0f;
        ASSERT_EQ(io::saveImage(q), 0) << c.name;
        vc::Frame back;
        // This decoder is used for the stored profile as it is, while decodeImage further down
        // applies the profile and yields comparable pixels.
        ASSERT_EQ(vc::decodeFile(target, back), vc::Status::Ok) << c.name;
        switch (c.embedded) {
            case None:
                EXPECT_TRUE(back.iccProfile.empty()) << c.name;
                break;
            case Source:
                EXPECT_EQ(back.iccProfile, c.sourceIcc) << c.name;
                break;
            case ProPhoto:
                EXPECT_EQ(back.iccProfile, prophoto) << c.name;
                break;
            case Adobe:
                EXPECT_EQ(back.iccProfile, adobeFile) << c.name;
                break;
        }
        // Whatever the file holds, read through its profile it shows the source's colour.
        io::DecodeResult r;
        ASSERT_TRUE(io::decodeImage(target, {}, r)) << c.name;
        io::DecodeResult s;
        ASSERT_TRUE(io::decodeImage(source, {}, s)) << c.name;
        // The reference is the decoded source, not 60, 60, 160: the same numbers tagged Adobe RGB
        // show a different colour. A tolerance of 6 levels leaves room for JPEG loss and rounding
        // on the way there and back.
        const auto a = fixtures::pixelAt(r.full, 10, 10), b = fixtures::pixelAt(s.full, 10, 10);
        EXPECT_NEAR(a.r, b.r, 6) << c.name;
        EXPECT_NEAR(a.g, b.g, 6) << c.name;
        EXPECT_NEAR(a.b, b.b, 6) << c.name;
    }
}

TEST(SaveSafety, AFailedInPlaceSaveLeavesTheSourceByteIdentical) {
    const std::string dir = fixtures::tempDir();
    const std::string source = dir + "/photo.jpg";
    ASSERT_TRUE(fixtures::writeImage(source, vc::ContainerFormat::Jpeg, fixtures::markedFrame(300, 200)));
    fixtures::TagSet tags;
    tags.make = "Corvanta";
    ASSERT_TRUE(fixtures::addExif(source, tags));
    const auto before = fixtures::fileBytes(source);

    // A row sets just the one thing that makes the save fail; a null function leaves that step
    // out.
    struct Case {
        const char* name;
        std::function<bool(io::ImageBuffer&, const io::ShootingData&)> correct;
        std::function<io::PixelRect(int32_t, int32_t)> crop;
        int32_t colourSpace = 0;
        std::vector<uint8_t> proPhoto;  // none: the request's own
    };
    const Case cases[] = {
        {"correction fails", [](io::ImageBuffer&, const io::ShootingData&) { return false; }, nullptr, 0, {}},
        {"crop outside the image", nullptr,
         [](int32_t w, int32_t h) {
             // The crop starts at x = w, one column beyond the last, which is w - 1.
             return io::PixelRect{w, 0, 10, h};
         },
         0,
         {}},
        {"empty crop", nullptr,
         [](int32_t, int32_t) {
             return io::PixelRect{0, 0, 0, 0};
         },
         0,
         {}},
        // Pixels left in sRGB must not be written as another space's, nor untagged.
        {"no transform into the chosen space", nullptr, nullptr, 1, std::vector<uint8_t>(700, 0x5A)},
    };
    // Source and target are the same path, so a save that opened its target for writing too early
    // would destroy the photo. The rows share one file, and each relies on the one before having
    // left it intact.
    for (const Case& c : cases) {
        io::SaveRequest q = request(source, source);
        q.correct = c.correct;
        q.cropFor = c.crop;
        q.options.colourSpace = c.colourSpace;
        if (!c.proPhoto.empty()) q.proPhotoProfile = c.proPhoto;
        EXPECT_EQ(io::saveImage(q), -1) << c.name;
        EXPECT_EQ(fixtures::fileBytes(source), before) << c.name;
        EXPECT_EQ(listDir(dir), std::vector<std::string>{"photo.jpg"}) << c.name;
    }
    // A failure after the new file was complete: the rename onto a folder fails.
    const std::string blocked = dir + "/blocked.jpg";
    // A folder with the target's name lets the save go through decoding and encoding and fail at
    // the last step, since a file cannot be renamed onto a folder.
    ASSERT_EQ(mkdir(blocked.c_str(), 0755), 0);
    EXPECT_EQ(io::saveImage(request(source, blocked)), -1);
    EXPECT_EQ(listDir(dir).size(), 2u);  // no temporary file left behind
    EXPECT_EQ(fixtures::fileBytes(source), before);

    // And a successful in-place save keeps the metadata it read from itself.
    io::SaveRequest q = request(source, source);
    ASSERT_EQ(io::saveImage(q), 0);
    // The bytes must change here; this shows that the unchanged bytes above came from the failures
    // and not from a save that does nothing.
    EXPECT_NE(fixtures::fileBytes(source), before);
    EXPECT_EQ(text(readBack(source).exif, "Exif.Image.Make"), "Corvanta");
    EXPECT_EQ(text(readBack(source).exif, "Exif.Image.Software"), "Velmora Test 1.0");
}

// A save over an earlier output that fails at any step of the write: the earlier output
// stays byte for byte, nothing is left beside it, and the thread's last failure says why
// (the save itself only answers -1).
TEST(SaveSafety, AFailedWriteKeepsTheEarlierOutputAndSaysWhy) {
    using vmsys::files::Step;
    const std::string dir = fixtures::tempDir();
    const std::string source = dir + "/photo.jpg";
    const std::string target = dir + "/photo_out.jpg";
    ASSERT_TRUE(fixtures::writeImage(source, vc::ContainerFormat::Jpeg, fixtures::markedFrame(120, 80)));
    ASSERT_EQ(io::saveImage(request(source, target)), 0);
    const auto earlier = fixtures::fileBytes(target);
    // Each row names the step that fails and the error it gives. An error of 0 marks the row where
    // nothing is simulated and a file size limit is set instead.
    const vmsys::files::testing::FaultCase cases[] = {{Step::Create, EROFS},
                                                      {Step::Sync, EIO},
                                                      {Step::Sync, ENOSPC},
                                                      {Step::Rename, EROFS},
                                                      {Step::Write, 0}};
    for (const auto& c : cases) {
        // Both guards live inside the loop, so whichever one was set is released before the next
        // row starts.
        std::unique_ptr<vmsys::files::testing::FaultPlan> plan;
        std::unique_ptr<vmsys::files::testing::FileSizeLimit> limit;
        // The last case is a real refusal of the encoder's writes: a limit on file sizes.
        if (c.error)
            plan.reset(new vmsys::files::testing::FaultPlan(c.step, c.error));
        else
            limit.reset(new vmsys::files::testing::FileSizeLimit(512));
        EXPECT_EQ(io::saveImage(request(source, target)), -1) << vmsys::files::stepName(c.step);
        // Ends the size limit before the results are checked. In the simulated rows the pointer is
        // empty and this does nothing.
        limit.reset();
        // A write beyond the file size limit fails with EFBIG; the other rows must hand back
        // exactly the error that was put in, not a later one from cleaning up.
        EXPECT_EQ(vmsys::files::lastFailure().error, c.error ? c.error : EFBIG)
            << vmsys::files::stepName(c.step);
        // The failure names the file the user asked for, not a temporary one beside it.
        EXPECT_EQ(vmsys::files::lastFailure().path.toStdString(), target);
        EXPECT_EQ(fixtures::fileBytes(target), earlier) << vmsys::files::stepName(c.step);
        EXPECT_EQ(listDir(dir).size(), 2u) << vmsys::files::stepName(c.step);
    }
}

// The same on a real full disk and a read-only mount, in a child that sees a small tmpfs.
TEST(SaveSafety, AFullOrReadOnlyDiskKeepsTheEarlierOutput) {
    VMSYS_ON_SMALL_DISK(512, disk);
    const std::string dir = disk.toStdString();
    const std::string source = dir + "/photo.jpg";
    const std::string target = dir + "/photo_out.jpg";
    ASSERT_TRUE(fixtures::writeImage(source, vc::ContainerFormat::Jpeg, fixtures::markedFrame(400, 300)));
    // The earlier output has to exist before the disk is filled, since the failed saves are judged
    // by whether it survives.
    ASSERT_EQ(io::saveImage(request(source, target)), 0);
    const auto earlier = fixtures::fileBytes(target);
    // With no space left, the new version cannot be written next to the old one. A save that
    // emptied its target first would lose the earlier output here.
    vmsys::files::testing::SmallDisk::fill();
    EXPECT_EQ(io::saveImage(request(source, target)), -1);
    EXPECT_EQ(vmsys::files::lastFailure().error, ENOSPC);
    EXPECT_EQ(fixtures::fileBytes(target), earlier);
    EXPECT_EQ(listDir(dir).size(), 3u);  // the photo, its output and the filler
    ::unlink((dir + "/filler").c_str());

    // The filler was removed first, because nothing can be deleted after the remount, and so that
    // the next failure comes from the read-only mount and not from lack of space.
    ASSERT_TRUE(vmsys::files::testing::SmallDisk::remountReadOnly());
    EXPECT_EQ(io::saveImage(request(source, target)), -1);
    EXPECT_EQ(vmsys::files::lastFailure().error, EROFS);
    EXPECT_EQ(fixtures::fileBytes(target), earlier);
}

// The body has two roles. With a crash folder set, it is the process that is to die: it works on
// files already there, arms the kill and saves. Otherwise it prepares the folder, saves once, has
// the kill carried out and checks what is left.
TEST(SaveSafety, AKillAtTheRenameKeepsTheEarlierOutput) {
    const QString crash = vmsys::files::testing::crashFolder();
    const std::string dir = crash.isEmpty() ? fixtures::tempDir() : crash.toStdString();
    const std::string source = dir + "/photo.jpg";
    // A PNG gets no metadata pass, so the first rename is the save's own.
    const std::string target = dir + "/photo_out.png";
    if (!crash.isEmpty()) {
        io::SaveRequest q = request(source, target);
        // Paints the picture black, so the interrupted save would produce different bytes from the
        // earlier one. Without this the comparison could not tell a replaced output from an
        // untouched one.
        q.correct = [](io::ImageBuffer& b, const io::ShootingData&) {
            std::fill(b.pixels.begin(), b.pixels.end(), uint8_t(0));
            return true;
        };
        vmsys::files::testing::armKillAtRename();
        io::saveImage(q);
        // Reached only if the save returned, which means that the armed kill did not end the
        // process.
        vmsys::files::testing::markWritten();
        return;
    }
    ASSERT_TRUE(fixtures::writeImage(source, vc::ContainerFormat::Jpeg, fixtures::markedFrame(120, 80)));
    ASSERT_EQ(io::saveImage(request(source, target)), 0);
    const auto earlier = fixtures::fileBytes(target);
    VMSYS_EXPECT_KILLED_AT_RENAME(QString::fromStdString(dir));
    EXPECT_EQ(fixtures::fileBytes(target), earlier);
    // A killed process cannot clean up after itself, so a hidden temporary file is accepted here,
    // unlike in the tests where the save returns.
    for (const std::string& name : listDir(dir))
        EXPECT_TRUE(name == "photo.jpg" || name == "photo_out.png" || name[0] == '.') << name;
}

TEST(SaveSafety, EncoderRefusesSizesThatCannotBeBuffers) {
    const std::string dir = fixtures::tempDir();
    io::ImageBuffer buffer;
    ASSERT_TRUE(buffer.allocate(8, 40, 30));
    struct Case {
        const char* name;
        float w, h;
        io::PixelRect crop;
    };
    // Each row has one fault. 1e10 exceeds the largest int32, 2147483647; NaN makes ordinary range
    // comparisons false, so it needs its own attention; 60000 x 60000 is 3.6 billion pixels, over
    // 2 GB even at one byte each; 0.5 becomes 0 as a whole number. The crop at 35 with width 10
    // ends at 45, beyond the buffer's 40.
    const Case cases[] = {
        {"beyond int32", 1e10f, 10, {0, 0, 40, 30}},
        {"not a number", std::nanf(""), 10, {0, 0, 40, 30}},
        {"buffer would exceed 2 GB", 60000, 60000, {0, 0, 40, 30}},
        {"zero", 0.5f, 10, {0, 0, 40, 30}},
        {"crop past the edge", 10, 10, {35, 0, 10, 30}},
        {"negative crop", 10, 10, {-1, 0, 10, 30}},
    };
    for (const Case& c : cases) {
        io::EncodeRequest e;
        e.targetPath = dir + "/out.jpg";
        e.buffer = &buffer;
        e.crop = c.crop;
        e.size.resized = true;
        e.size.newWidth = c.w;
        e.size.newHeight = c.h;
        EXPECT_FALSE(io::encodeImage(e)) << c.name;
    }
    // The sizes must be refused before the target is created, otherwise an empty or partial
    // out.jpg would show up here.
    EXPECT_TRUE(listDir(dir).empty());
}

// The encoder reads an uncropped buffer in place and copies a cropped one first: the same
// pixels must give the same file either way, with the thumbnail, resizing and metadata.
TEST(SaveEncode, AWholeBufferGivesTheBytesOfTheSamePixelsCutFromALargerOne) {
    const std::string dir = fixtures::tempDir();
    const std::string source = dir + "/src.jpg";
    ASSERT_TRUE(fixtures::writeImage(source, vc::ContainerFormat::Jpeg, fixtures::markedFrame(203, 117)));
    struct Case {
        const char* name;
        const char* ext;
        int32_t bits;
        bool roomForTurning;  // as a decoded save buffer has
        bool resized;
        int32_t colourSpace;  // 2: Adobe RGB, which converts the pixels
    };
    const Case cases[] = {
        {"jpeg", ".jpg", 8, true, false, 0},
        {"jpeg, tight rows", ".jpg", 8, false, false, 0},
        {"jpeg, resized", ".jpg", 8, true, true, 0},
        {"jpeg, Adobe RGB", ".jpg", 8, true, false, 2},
        {"tiff", ".tif", 8, true, false, 0},
        {"tiff, 16 bits", ".tif", 16, true, false, 0},
        {"tiff, 16 bits in Adobe RGB", ".tif", 16, true, false, 2},
        {"png", ".png", 8, false, false, 0},
    };
    // Serves just as a holder for the two profiles, so they are read from disk once and not for
    // each row.
    const io::SaveRequest profiles = request(source, source);
    for (const Case& c : cases) {
        io::ImageBuffer whole;
        ASSERT_TRUE(whole.allocate(c.bits, 203, 117, c.roomForTurning)) << c.name;
        io::ImageBuffer larger;
        // The larger buffer is 216 x 124. The cut starts at 5, 3 and ends at 208, 120, which
        // leaves foreign pixels on all four sides; reading one pixel too far in any direction
        // changes the output.
        ASSERT_TRUE(larger.allocate(c.bits, 203 + 13, 117 + 7)) << c.name;
        uint32_t seed = 99;
        // A fixed seed gives the same noise for each row and run, and unsigned overflow wraps by
        // definition. The top 8 bits are taken, as the low bits of such a generator repeat
        // quickly. Noise makes a shift by a single pixel visible, which a flat area would hide.
        for (auto& b : larger.pixels) b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
        // Counts the pixels of a row without any padding. The two buffers may have different row
        // lengths, so rows are copied one at a time, starting 5 pixels in and 3 rows down.
        const size_t rowBytes = size_t(whole.pixelBytes()) * 203;
        for (int32_t y = 0; y < 117; ++y)
            std::memcpy(whole.row(y), larger.row(y + 3) + size_t(larger.pixelBytes()) * 5, rowBytes);

        // Both calls go through this function, so they can differ in buffer, crop and target path
        // alone. The new size is fractional on purpose, like the sizes computeSaveSize gives.
        auto encode = [&](const io::ImageBuffer& buffer, io::PixelRect crop, const std::string& target) {
            io::EncodeRequest e;
            e.sourcePath = source;
            e.targetPath = target;
            e.buffer = &buffer;
            e.crop = crop;
            e.size.quality = 0.93f;
            e.size.resized = c.resized;
            e.size.newWidth = 101.7f;
            e.size.newHeight = 58.3f;
            e.software = "Velmora Test 1.0";
            e.options.colourSpace = c.colourSpace;
            e.adobeRgbProfile = profiles.adobeRgbProfile;
            e.proPhotoProfile = profiles.proPhotoProfile;
            return io::encodeImage(e);
        };
        const std::string a = dir + "/whole" + c.ext, b = dir + "/cut" + c.ext;
        ASSERT_TRUE(encode(whole, {0, 0, 203, 117}, a)) << c.name;
        ASSERT_TRUE(encode(larger, {5, 3, 203, 117}, b)) << c.name;
        EXPECT_EQ(fixtures::fileBytes(a), fixtures::fileBytes(b)) << c.name;
        // Two empty results would also be equal, so the file must have content.
        EXPECT_GT(fixtures::fileBytes(a).size(), 0u) << c.name;
    }
}

TEST(SaveSafety, ParallelInPlaceSavesDoNotShareTemporaryFiles) {
    const std::string dir = fixtures::tempDir();
    constexpr int kFiles = 6;
    std::vector<std::string> paths;
    for (int i = 0; i < kFiles; ++i) {
        paths.push_back(dir + "/p" + std::to_string(i) + ".jpg");
        // The grey levels run 30, 65, 100, 135, 170, 205. They lie 35 apart and are checked within
        // 3, so a file that received a neighbour's pixels cannot pass.
        const uint8_t level = uint8_t(30 + i * 35);
        ASSERT_TRUE(fixtures::writeImage(paths.back(), vc::ContainerFormat::Jpeg,
                                         fixtures::flatFrame(400, 300, level, level, level)));
        fixtures::TagSet s;
        s.iso = 100 + i;
        ASSERT_TRUE(fixtures::addExif(paths.back(), s));
    }
    // Starts at 1, which is neither success nor the save's failure value, so a result that was not
    // written is noticed. Each thread writes its own element, which needs no lock with a vector of
    // int.
    std::vector<int> results(kFiles, 1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kFiles; ++i)
        threads.emplace_back([&, i] { results[i] = io::saveImage(request(paths[i], paths[i])); });
    // The results may be read only after all threads have been joined.
    for (auto& t : threads) t.join();
    for (int i = 0; i < kFiles; ++i) {
        EXPECT_EQ(results[i], 0) << i;
        io::DecodeResult r;
        ASSERT_TRUE(io::decodeImage(paths[i], {}, r)) << i;
        EXPECT_NEAR(fixtures::pixelAt(r.full, 100, 100).g, 30 + i * 35, 3) << i;  // its own pixels
        EXPECT_EQ(r.shooting.iso, 100 + i) << i;                                  // its own metadata
    }
    // A leftover temporary file from any of the saves would raise the count above six.
    EXPECT_EQ(listDir(dir).size(), size_t(kFiles));
}

TEST(SaveTypes, PhotoshopTargetsAndUndecodableSourcesWriteNothing) {
    const std::string dir = fixtures::tempDir();
    const std::string source = dir + "/src.png";
    ASSERT_TRUE(fixtures::writeImage(source, vc::ContainerFormat::Png, fixtures::markedFrame(40, 30)));
    // The .psd extension is recognised as a type of its own, yet saving to it answers -1, where an
    // unknown extension would be written as JPEG.
    EXPECT_EQ(io::saveImage(request(source, dir + "/out.psd")), -1);
    EXPECT_EQ(io::saveImage(request(dir + "/missing.jpg", dir + "/out.jpg")), -1);
    EXPECT_EQ(listDir(dir), std::vector<std::string>{"src.png"});
    // The other types round-trip.
    for (const char* name : {"/o.jpg", "/o.tif", "/o.png", "/o.bmp"}) {
        ASSERT_EQ(io::saveImage(request(source, dir + name)), 0) << name;
        io::DecodeResult r;
        ASSERT_TRUE(io::decodeImage(dir + name, {}, r)) << name;
        EXPECT_EQ(r.full.width, 40) << name;
        EXPECT_TRUE(fixtures::isReddish(fixtures::pixelAt(r.full, 2, 2))) << name;
    }
}

TEST(SaveTypes, SixteenBitSourcesKeepTheirDepthInTiffOnly) {
    vc::Frame f;
    f.width = 16;
    f.height = 8;
    f.bitsPerSample = 16;
    f.pixels.resize(f.stride() * f.height);
    // Taken after the resize, which may move the pixel storage.
    auto* s = reinterpret_cast<uint16_t*>(f.pixels.data());
    // Neighbouring samples differ in their low byte alone: 0x4001 and 0x4002 share the high byte
    // 0x40. A detour through 8 bits would merge them, and the exact comparison below would fail.
    for (size_t i = 0; i < f.pixels.size() / 2; ++i) s[i] = uint16_t(0x4001 + i);
    const std::string dir = fixtures::tempDir();
    ASSERT_TRUE(fixtures::writeImage(dir + "/deep.tif", vc::ContainerFormat::Tiff, f));
    for (auto [name, bits] : {std::pair{"/o.tif", 16}, std::pair{"/o.png", 8}, std::pair{"/o.jpg", 8}}) {
        ASSERT_EQ(io::saveImage(request(dir + "/deep.tif", dir + name)), 0) << name;
        vc::Frame back;
        ASSERT_EQ(vc::decodeFile(dir + name, back), vc::Status::Ok) << name;
        EXPECT_EQ(back.bitsPerSample, bits) << name;
        // Pixels are compared for TIFF alone: it is written without loss and, with the default
        // colour setting and an untagged source, without conversion. The other targets have just 8
        // bits.
        if (bits == 16) {
            EXPECT_EQ(back.pixels, f.pixels);
        }
    }
}

}  // namespace

namespace {

// Runs a program with an argument list (no shell) and answers its standard output, or
// nothing when it cannot be run; `ran` tells which.
std::string runProgram(const std::vector<std::string>& args, bool* ran) {
    *ran = false;
    // The child writes into fds[1] and the parent reads from fds[0].
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return {};
    }
    if (pid == 0) {
        // Makes the pipe the child's standard output. Standard error is left as it was, so a
        // program's complaints there are not part of the answer.
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        // execvp needs an array of pointers ended by a null. The pointers refer to the strings in
        // args, which the child has in its own copy of the memory.
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when execvp failed. _exit skips the exit handlers and stream buffers
        // inherited from the test process, which would otherwise run or be written twice. 127 is
        // the shell's code for a command not found and is read below as "did not run".
        _exit(127);
    }
    // The parent has to close its writing end, or the read loop would wait for an end of file that
    // cannot come while that end is open.
    close(fds[1]);
    std::string out;
    char buf[4096];
    // All output is read before waiting for the child. The other way round, a child with more
    // output than the pipe holds would block on writing while the parent waits for it to exit.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    // Collects the child and its exit status. Any normal exit other than 127 counts as having run,
    // even one that reports an error; death by a signal does not.
    waitpid(pid, &status, 0);
    *ran = WIFEXITED(status) && WEXITSTATUS(status) != 127;
    return out;
}

// exiftool's answer for a few tags, one "Group:Tag: value" line each (numbers as numbers),
// with every warning it has about the file.
std::map<std::string, std::string> exiftoolTags(const std::string& path, bool* ran) {
    const std::string out = runProgram({"exiftool", "-n", "-s", "-G1", "-a", "-Warning", "-Error",
                                        "-ExifIFD:ColorSpace", "-IFD0:XResolution", "-IFD0:ResolutionUnit",
                                        "-IFD0:Compression", "-XMP-tiff:Compression", "-XMP-tiff:ImageWidth",
                                        "-XMP-tiff:ImageHeight", "-XMP-exif:ExifImageWidth",
                                        "-XMP-exif:ExifImageHeight", "-XMP-exif:ColorSpace", "-ExifIFD:ExifImageWidth",
                                        path},
                                       ran);
    std::map<std::string, std::string> tags;
    size_t at = 0;
    while (at < out.size()) {
        // A last line without a line break ends at the end of the text; the next position then
        // lies past it and the loop stops.
        const size_t end = std::min(out.find('\n', at), out.size());
        const std::string line = out.substr(at, end - at);
        at = end + 1;
        // The separator is looked for after the group's closing bracket. A line without a bracket
        // starts the search at the end, finds nothing and is skipped. "[IFD0]   XResolution   :
        // 300" gives the key "[IFD0] XResolution" and the value "300".
        const size_t colon = line.find(':', line.find(']'));
        if (colon == std::string::npos) continue;
        std::string key, value = line.substr(colon + 1);
        // "[Group]   Tag   " becomes "[Group] Tag".
        for (char ch : line.substr(0, colon))
            if (ch != ' ' || (!key.empty() && key.back() != ' ')) key += ch;
        while (!key.empty() && key.back() == ' ') key.pop_back();
        while (!value.empty() && value.front() == ' ') value.erase(value.begin());
        // When a tag occurs more than once, the last one stays.
        tags[key] = value;
    }
    return tags;
}

// What libtiff says of a TIFF: any warning or error while reading every directory and
// strip, and the tags that describe the file.
struct TiffReading {
    std::string messages;
    // TIFFGetField stores through untyped variadic pointers, so these types must match the tags
    // exactly: 32 bits for the sizes, 16 for compression and unit, float for the resolution. A tag
    // the file lacks may leave the 0 set here.
    uint32_t width = 0, height = 0;
    uint16_t compression = 0, unit = 0;
    float xResolution = 0;
};
// libtiff's message handler gets no caller data, so the place to collect into is kept here. It is
// set just while readTiff runs.
thread_local std::string* tiffMessages = nullptr;
// Warnings and errors go into the same text, one line each. A message longer than 511 characters
// is cut, and a null module name becomes empty.
void collectTiff(const char* module, const char* fmt, va_list ap) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    if (tiffMessages) *tiffMessages += std::string(module ? module : "") + ": " + buf + "\n";
}
TiffReading readTiff(const std::string& path) {
    TiffReading r;
    tiffMessages = &r.messages;
    // The handlers are global to libtiff, so the old ones are kept and put back at the end. They
    // are set before opening, because opening already parses the first directory and may complain.
    const TIFFErrorHandler oldWarning = TIFFSetWarningHandler(collectTiff);
    const TIFFErrorHandler oldError = TIFFSetErrorHandler(collectTiff);
    if (TIFF* t = TIFFOpen(path.c_str(), "r")) {
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &r.width);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &r.height);
        TIFFGetField(t, TIFFTAG_COMPRESSION, &r.compression);
        TIFFGetField(t, TIFFTAG_RESOLUTIONUNIT, &r.unit);
        TIFFGetField(t, TIFFTAG_XRESOLUTION, &r.xResolution);
        // The buffer has the size of a full strip of the first directory. The data itself is
        // thrown away; reading it is what brings out errors in the strips.
        std::vector<uint8_t> strip(size_t(TIFFStripSize(t)));
        for (tstrip_t s = 0; s < TIFFNumberOfStrips(t); ++s) TIFFReadEncodedStrip(t, s, strip.data(), tmsize_t(strip.size()));
        // Walks through the remaining directories for their warnings. The loop needs no body,
        // since reading a directory is the check.
        while (TIFFReadDirectory(t)) {
        }
        toff_t exifAt = 0;
        // Returns to the first directory, which holds the pointer to the EXIF data. This comes
        // last because reading the EXIF directory makes it the current one, and the image's tags
        // could no longer be asked for.
        if (TIFFSetDirectory(t, 0) && TIFFGetField(t, TIFFTAG_EXIFIFD, &exifAt)) TIFFReadEXIFDirectory(t, exifAt);
        TIFFClose(t);
    } else {
        r.messages += "cannot open\n";
    }
    TIFFSetWarningHandler(oldWarning);
    TIFFSetErrorHandler(oldError);
    // Cleared before the result is handed over, as the pointer refers to this function's local.
    tiffMessages = nullptr;
    return r;
}

std::string xmpText(const Exiv2::XmpData& xmp, const char* key) {
    auto it = xmp.findKey(Exiv2::XmpKey(key));
    return it == xmp.end() ? std::string() : it->toString();
}

// sRGB as cameras embed it counts as sRGB; other spaces, and curves a few levels off, do not.
TEST(SaveColour, SrgbProfilesAreKnownByColourantsAndCurves) {
    // Builds a profile with sRGB's white point and primaries but a plain 2.2 power curve. It
    // differs from sRGB in the curve alone, so a test of the primaries by themselves would wrongly
    // accept it.
    std::vector<uint8_t> gamma22;
    {
        const cmsCIExyY white = {0.3127, 0.3290, 1.0};
        const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
        cmsToneCurve* g = cmsBuildGamma(nullptr, 2.2);
        cmsToneCurve* curves[3] = {g, g, g};
        cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
        // One curve serves all three channels and is therefore freed once. The profile keeps its
        // own copy, so the curve is not needed for saving.
        cmsFreeToneCurve(g);
        cmsUInt32Number n = 0;
        // Called twice: without a buffer it gives the size needed, then it fills a buffer of that
        // size.
        cmsSaveProfileToMem(p, nullptr, &n);
        gamma22.resize(n);
        cmsSaveProfileToMem(p, gamma22.data(), &n);
        cmsCloseProfile(p);
    }
    colour::ProfileBytes otherHeader = colour::buildProfile(colour::StandardProfile::Srgb);
    otherHeader[24] ^= 1;
    const struct {
        const char* name;
        colour::ProfileBytes bytes;
        bool srgb;
    } cases[] = {
        {"ours", colour::buildProfile(colour::StandardProfile::Srgb), true},
        {"ours saved another day", otherHeader, true},
        {"a camera's sRGB IEC61966-2.1", fixtures::cameraSrgbProfile(), true},
        {"Adobe RGB", colour::buildProfile(colour::StandardProfile::AdobeCompatible), false},
        {"ProPhoto", colour::buildProfile(colour::StandardProfile::ProPhoto), false},
        {"sRGB primaries with gamma 2.2", gamma22, false},
        {"none", {}, false},
        {"not a profile", colour::ProfileBytes(500, 7), false},
    };
    // Empty bytes and bytes that are no profile at all must answer false, not fail.
    for (const auto& c : cases) EXPECT_EQ(colour::isSrgbProfile(c.bytes), c.srgb) << c.name;

    // A camera's sRGB photo decodes to the pixels it holds, and a save in sRGB keeps its profile.
    const std::string dir = fixtures::tempDir();
    // The same frame is written with and without the camera's profile, so both files hold the same
    // compressed picture and any difference after decoding comes from the profile.
    const vc::Frame frame = fixtures::markedFrame(96, 64);
    ASSERT_TRUE(fixtures::writeImage(dir + "/plain.jpg", vc::ContainerFormat::Jpeg, frame, {}, 1.0f));
    ASSERT_TRUE(fixtures::writeImage(dir + "/camera.jpg", vc::ContainerFormat::Jpeg, frame,
                                     fixtures::cameraSrgbProfile(), 1.0f));
    io::DecodeResult plain, camera;
    ASSERT_TRUE(io::decodeImage(dir + "/plain.jpg", {}, plain));
    ASSERT_TRUE(io::decodeImage(dir + "/camera.jpg", {}, camera));
    // Checked first, because the comparison below reads that many bytes from both buffers.
    ASSERT_EQ(plain.full.byteCount, camera.full.byteCount);
    EXPECT_EQ(std::memcmp(plain.full.pixels.data(), camera.full.pixels.data(), plain.full.byteCount), 0)
        << "an sRGB photo is not transformed";
    io::SaveRequest q = request(dir + "/camera.jpg", dir + "/out.jpg");
    q.options.colourSpace = 0;
    ASSERT_EQ(io::saveImage(q), 0);
    // Against the source's own bytes: each profile built carries the second it was made in.
    EXPECT_EQ(readBack(dir + "/out.jpg").icc, readBack(dir + "/camera.jpg").icc) << "it keeps its own profile";
}

// JPEG and TIFF targets in each output space from sources of every kind: what the file says
// of itself (its EXIF colour space, XMP's size and compression, its resolution) is what it
// is, read back by exiv2, libtiff and exiftool, none of them with a warning.
TEST(SaveMetadata, SavedFilesDescribeThemselvesTruly) {
    const std::string dir = fixtures::tempDir();
    const vc::Frame frame = fixtures::markedFrame(120, 80);
    const colour::ProfileBytes adobe = colour::buildProfile(colour::StandardProfile::AdobeCompatible);
    // The resolution is given per inch. "aspect-only.jpg" expects 72 because its resolution of 1
    // without a unit states just the shape of a pixel and cannot be carried over as a density.
    struct Source {
        const char* name;
        uint32_t resolution;  // expected in the target, per inch
    };
    const Source sources[] = {
        {"untagged.jpg", 300}, {"camera-srgb.jpg", 300}, {"adobe.jpg", 300}, {"lzw.tif", 240}, {"aspect-only.jpg", 72},
    };
    {
        // This set is extended from file to file, so the order matters: the first source gets no
        // colour space tag, the second says sRGB, the third says uncalibrated with the
        // interoperability code R03, as Adobe RGB photos do.
        fixtures::TagSet tags;
        tags.layoutXmp = true;
        tags.xResolution = 300;
        tags.resolutionUnit = 2;
        ASSERT_TRUE(fixtures::writeImage(dir + "/untagged.jpg", vc::ContainerFormat::Jpeg, frame));
        ASSERT_TRUE(fixtures::addExif(dir + "/untagged.jpg", tags));
        tags.colourSpace = 1;
        ASSERT_TRUE(fixtures::writeImage(dir + "/camera-srgb.jpg", vc::ContainerFormat::Jpeg, frame,
                                         fixtures::cameraSrgbProfile()));
        ASSERT_TRUE(fixtures::addExif(dir + "/camera-srgb.jpg", tags));
        tags.colourSpace = 0xFFFF;
        tags.interop = "R03";
        ASSERT_TRUE(fixtures::writeImage(dir + "/adobe.jpg", vc::ContainerFormat::Jpeg, frame, adobe));
        ASSERT_TRUE(fixtures::addExif(dir + "/adobe.jpg", tags));
        fixtures::TagSet lzw;
        lzw.layoutXmp = true;
        // 5 is TIFF's number for LZW. The targets are not LZW compressed, so a copied value would
        // be untrue.
        lzw.xmpCompression = 5;
        lzw.colourSpace = 1;
        ASSERT_TRUE(fixtures::writeLzwTiff(dir + "/lzw.tif", frame));
        ASSERT_TRUE(fixtures::addExif(dir + "/lzw.tif", lzw));
        fixtures::TagSet aspect;
        aspect.layoutXmp = true;
        aspect.xResolution = 1;
        aspect.resolutionUnit = 1;
        ASSERT_TRUE(fixtures::writeImage(dir + "/aspect-only.jpg", vc::ContainerFormat::Jpeg, frame));
        ASSERT_TRUE(fixtures::addExif(dir + "/aspect-only.jpg", aspect));
    }
    // Confirms that the source makes the claim about compression; otherwise its absence in the
    // targets would prove nothing.
    ASSERT_EQ(xmpText(readBack(dir + "/lzw.tif").xmp, "Xmp.tiff.Compression"), "5");
    bool exiftoolRan = false;
    for (const Source& s : sources) {
        for (const char* type : {"jpg", "tif"}) {
            for (int32_t space : {0, 1, 2}) {
                const std::string target = dir + "/out-" + s.name + "-" + std::to_string(space) + "." + type;
                SCOPED_TRACE(target);
                io::SaveRequest q = request(dir + "/" + s.name, target);
                q.options.colourSpace = space;
                ASSERT_EQ(io::saveImage(q), 0);
                const Written w = readBack(target);
                // EXIF has a number of its own for sRGB, 1. ProPhoto and Adobe RGB are both
                // written as 0xFFFF, uncalibrated, and the embedded profile says which it is.
                const long expectedSpace = space == 0 ? 1 : 0xFFFF;
                EXPECT_EQ(value(w.exif, "Exif.Photo.ColorSpace"), expectedSpace);
                EXPECT_EQ(value(w.exif, "Exif.Image.ResolutionUnit"), 2);
                EXPECT_EQ(text(w.exif, "Exif.Image.XResolution"), std::to_string(s.resolution) + "/1");
                const std::string compression = xmpText(w.xmp, "Xmp.tiff.Compression");
                // The XMP must not mention compression at all, in the JPEG as well as in the
                // uncompressed TIFF.
                EXPECT_TRUE(compression.empty()) << "XMP compression " << compression;
                EXPECT_EQ(xmpText(w.xmp, "Xmp.tiff.ImageWidth"), "120");
                EXPECT_EQ(xmpText(w.xmp, "Xmp.tiff.ImageLength"), "80");
                EXPECT_EQ(xmpText(w.xmp, "Xmp.exif.PixelXDimension"), "120");
                EXPECT_EQ(xmpText(w.xmp, "Xmp.exif.ColorSpace"), std::to_string(expectedSpace));
                if (std::string(type) == "tif") {
                    const TiffReading t = readTiff(target);
                    // An empty text means that libtiff had neither a warning nor an error in any
                    // directory or strip it read.
                    EXPECT_EQ(t.messages, "");
                    EXPECT_EQ(t.width, 120u);
                    EXPECT_EQ(t.height, 80u);
                    EXPECT_EQ(t.compression, COMPRESSION_NONE);
                    EXPECT_EQ(t.unit, RESUNIT_INCH);
                    EXPECT_FLOAT_EQ(t.xResolution, float(s.resolution));
                }
                bool ran = false;
                std::map<std::string, std::string> e = exiftoolTags(target, &ran);
                // Without exiftool the other checks still run for all the targets, and the test
                // fails once at the end instead of thirty times.
                if (!ran) continue;
                exiftoolRan = true;
                // Absence is tested with count, because the index operator would create the entry.
                // The checks below use the index on purpose: a missing tag gives an empty string,
                // which fails the comparison and shows as empty.
                EXPECT_EQ(e.count("[ExifTool] Warning"), 0u) << e["[ExifTool] Warning"];
                EXPECT_EQ(e.count("[ExifTool] Error"), 0u) << e["[ExifTool] Error"];
                EXPECT_EQ(e["[ExifIFD] ColorSpace"], std::to_string(expectedSpace));
                EXPECT_EQ(e["[IFD0] XResolution"], std::to_string(s.resolution));
                EXPECT_EQ(e["[IFD0] ResolutionUnit"], "2");
                EXPECT_EQ(e.count("[XMP-tiff] Compression"), 0u);
                EXPECT_EQ(e["[XMP-tiff] ImageWidth"], "120");
                EXPECT_EQ(e["[XMP-exif] ExifImageWidth"], "120");
                EXPECT_EQ(e["[ExifIFD] ExifImageWidth"], "120");
                if (std::string(type) == "tif") {
                    EXPECT_EQ(e["[IFD0] Compression"], "1");
                }
            }
        }
    }
    EXPECT_TRUE(exiftoolRan) << "exiftool is not installed (tools/deps.sh installs it)";
}

}  // namespace
