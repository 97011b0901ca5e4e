#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // exiv2 0.27 hands out std::auto_ptr

#include "vmplat/imageio/Save.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <exiv2/exiv2.hpp>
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

std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

struct Written {
    Exiv2::ExifData exif;
    Exiv2::XmpData xmp;
    std::vector<uint8_t> icc;
    std::string mime;
};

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

std::string text(const Exiv2::ExifData& exif, const char* key) {
    auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() ? std::string() : it->toString();
}

bool has(const Exiv2::ExifData& exif, const char* key) {
    return exif.findKey(Exiv2::ExifKey(key)) != exif.end();
}
long value(const Exiv2::ExifData& exif, const char* key) {
    auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() ? -1 : it->toLong();
}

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
    struct Case {
        uint8_t resize;
        int32_t mode;
        float quality;
        int32_t w, h;
        bool resized;
        int32_t nw, nh;
        float q;
    };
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
            EXPECT_EQ(int32_t(s.newWidth), c.nw) << name;
            EXPECT_EQ(int32_t(s.newHeight), c.nh) << name;
        }
    }
}

TEST(SaveSizes, SavedFilesHaveTheSizeOfTheirMode) {
    const std::string dir = fixtures::tempDir();
    const std::string source = dir + "/src.jpg";
    ASSERT_TRUE(fixtures::writeImage(source, vc::ContainerFormat::Jpeg, fixtures::markedFrame(2400, 1800)));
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
    tags.orientation = 6;
    tags.make = "Corvanta";
    tags.model = "Field 7";
    tags.iso = 800;
    tags.makerNote = true;
    tags.paintXmp = true;
    tags.xResolution = 300;
    ASSERT_TRUE(fixtures::addExif(source, tags));
    ASSERT_TRUE(has(readBack(source).exif, "Exif.Photo.MakerNote"));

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
        for (const auto& d : w.exif) EXPECT_FALSE(Exiv2::ExifTags::isMakerGroup(d.groupName())) << d.key();
        EXPECT_EQ(w.xmp.findKey(Exiv2::XmpKey("Xmp.crs.PaintBasedCorrections")), w.xmp.end()) << c.target;
        EXPECT_NE(w.xmp.findKey(Exiv2::XmpKey("Xmp.dc.creator")), w.xmp.end()) << c.target;
        EXPECT_EQ(value(w.exif, "Exif.Photo.PixelXDimension"), c.width) << c.target;
        EXPECT_EQ(value(w.exif, "Exif.Photo.PixelYDimension"), c.height) << c.target;
        EXPECT_EQ(text(w.exif, "Exif.Image.XResolution"), "300/1") << c.target;
        // The embedded thumbnail: 256 on the longer side, in a JPEG's EXIF only (a TIFF's
        // second directory would be taken for a broken second image).
        Exiv2::ExifThumbC thumb(w.exif);
        const Exiv2::DataBuf jpeg = thumb.copy();
        const bool tiff = std::string(c.target).find(".tif") != std::string::npos;
        if (tiff) {
            EXPECT_EQ(jpeg.size_, 0) << c.target;
        } else {
            ASSERT_GT(jpeg.size_, 0) << c.target;
            vc::Frame t;
            ASSERT_EQ(vc::decodeMemory(jpeg.pData_, size_t(jpeg.size_), t), vc::Status::Ok) << c.target;
            EXPECT_EQ(std::max(t.width, t.height), 256u) << c.target;
            EXPECT_EQ(std::min(t.width, t.height), 170u) << c.target;  // 256 x 400 / 600
        }
        io::DecodeResult r;
        ASSERT_TRUE(io::decodeImage(target, {}, r)) << c.target;
        // Whatever was stored, the reader sees the picture upright.
        EXPECT_EQ(r.full.width, 400) << c.target;
        EXPECT_TRUE(fixtures::isReddish(fixtures::pixelAt(r.full, 390, 5))) << c.target;
    }
    // JFIF density follows the source's resolution.
    const auto bytes = fixtures::fileBytes(dir + "/upright.jpg");
    ASSERT_GT(bytes.size(), 20u);
    EXPECT_EQ((bytes[14] << 8) | bytes[15], 300);
}

TEST(SaveColour, OutputColourSpaces) {
    const colour::ProfileBytes adobe = colour::buildProfile(colour::StandardProfile::AdobeCompatible);
    colour::ProfileBytes prophoto, adobeFile;
    colour::readProfileFile(prophoto, colour::profilePath(fixtures::pluginDir(), 1));
    colour::readProfileFile(adobeFile, colour::profilePath(fixtures::pluginDir(), 2));
    ASSERT_FALSE(prophoto.empty());
    colour::ProfileBytes srgb = colour::buildProfile(colour::StandardProfile::Srgb);
    srgb[24] ^= 1;  // the same profile saved at another time
    enum Expect { None, Source, ProPhoto, Adobe };
    struct Case {
        const char* name;
        vc::ContainerFormat sourceFormat;
        colour::ProfileBytes sourceIcc;
        const char* target;
        int32_t colourSpace;
        Expect embedded;
    };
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
        const std::string source =
            dir + "/src-" + c.target + (c.sourceFormat == vc::ContainerFormat::Png ? ".png" : ".jpg");
        ASSERT_TRUE(fixtures::writeImage(source, c.sourceFormat, fixtures::flatFrame(48, 32, 60, 60, 160),
                                         c.sourceIcc, 1.0f));
        const std::string target = dir + "/" + c.target;
        io::SaveRequest q = request(source, target);
        q.options.colourSpace = c.colourSpace;
        q.options.quality = 1.0f;
        ASSERT_EQ(io::saveImage(q), 0) << c.name;
        vc::Frame back;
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
    ASSERT_EQ(mkdir(blocked.c_str(), 0755), 0);
    EXPECT_EQ(io::saveImage(request(source, blocked)), -1);
    EXPECT_EQ(listDir(dir).size(), 2u);  // no temporary file left behind
    EXPECT_EQ(fixtures::fileBytes(source), before);

    // And a successful in-place save keeps the metadata it read from itself.
    io::SaveRequest q = request(source, source);
    ASSERT_EQ(io::saveImage(q), 0);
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
    const vmsys::files::testing::FaultCase cases[] = {{Step::Create, EROFS},
                                                      {Step::Sync, EIO},
                                                      {Step::Sync, ENOSPC},
                                                      {Step::Rename, EROFS},
                                                      {Step::Write, 0}};
    for (const auto& c : cases) {
        std::unique_ptr<vmsys::files::testing::FaultPlan> plan;
        std::unique_ptr<vmsys::files::testing::FileSizeLimit> limit;
        // The last case is a real refusal of the encoder's writes: a limit on file sizes.
        if (c.error)
            plan.reset(new vmsys::files::testing::FaultPlan(c.step, c.error));
        else
            limit.reset(new vmsys::files::testing::FileSizeLimit(512));
        EXPECT_EQ(io::saveImage(request(source, target)), -1) << vmsys::files::stepName(c.step);
        limit.reset();
        EXPECT_EQ(vmsys::files::lastFailure().error, c.error ? c.error : EFBIG)
            << vmsys::files::stepName(c.step);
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
    ASSERT_EQ(io::saveImage(request(source, target)), 0);
    const auto earlier = fixtures::fileBytes(target);
    vmsys::files::testing::SmallDisk::fill();
    EXPECT_EQ(io::saveImage(request(source, target)), -1);
    EXPECT_EQ(vmsys::files::lastFailure().error, ENOSPC);
    EXPECT_EQ(fixtures::fileBytes(target), earlier);
    EXPECT_EQ(listDir(dir).size(), 3u);  // the photo, its output and the filler
    ::unlink((dir + "/filler").c_str());

    ASSERT_TRUE(vmsys::files::testing::SmallDisk::remountReadOnly());
    EXPECT_EQ(io::saveImage(request(source, target)), -1);
    EXPECT_EQ(vmsys::files::lastFailure().error, EROFS);
    EXPECT_EQ(fixtures::fileBytes(target), earlier);
}

TEST(SaveSafety, AKillAtTheRenameKeepsTheEarlierOutput) {
    const QString crash = vmsys::files::testing::crashFolder();
    const std::string dir = crash.isEmpty() ? fixtures::tempDir() : crash.toStdString();
    const std::string source = dir + "/photo.jpg";
    // A PNG gets no metadata pass, so the first rename is the save's own.
    const std::string target = dir + "/photo_out.png";
    if (!crash.isEmpty()) {
        io::SaveRequest q = request(source, target);
        q.correct = [](io::ImageBuffer& b, const io::ShootingData&) {
            std::fill(b.pixels.begin(), b.pixels.end(), uint8_t(0));
            return true;
        };
        vmsys::files::testing::armKillAtRename();
        io::saveImage(q);
        vmsys::files::testing::markWritten();
        return;
    }
    ASSERT_TRUE(fixtures::writeImage(source, vc::ContainerFormat::Jpeg, fixtures::markedFrame(120, 80)));
    ASSERT_EQ(io::saveImage(request(source, target)), 0);
    const auto earlier = fixtures::fileBytes(target);
    VMSYS_EXPECT_KILLED_AT_RENAME(QString::fromStdString(dir));
    EXPECT_EQ(fixtures::fileBytes(target), earlier);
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
    const io::SaveRequest profiles = request(source, source);
    for (const Case& c : cases) {
        io::ImageBuffer whole;
        ASSERT_TRUE(whole.allocate(c.bits, 203, 117, c.roomForTurning)) << c.name;
        io::ImageBuffer larger;
        ASSERT_TRUE(larger.allocate(c.bits, 203 + 13, 117 + 7)) << c.name;
        uint32_t seed = 99;
        for (auto& b : larger.pixels) b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
        const size_t rowBytes = size_t(whole.pixelBytes()) * 203;
        for (int32_t y = 0; y < 117; ++y)
            std::memcpy(whole.row(y), larger.row(y + 3) + size_t(larger.pixelBytes()) * 5, rowBytes);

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
        EXPECT_GT(fixtures::fileBytes(a).size(), 0u) << c.name;
    }
}

TEST(SaveSafety, ParallelInPlaceSavesDoNotShareTemporaryFiles) {
    const std::string dir = fixtures::tempDir();
    constexpr int kFiles = 6;
    std::vector<std::string> paths;
    for (int i = 0; i < kFiles; ++i) {
        paths.push_back(dir + "/p" + std::to_string(i) + ".jpg");
        const uint8_t level = uint8_t(30 + i * 35);
        ASSERT_TRUE(fixtures::writeImage(paths.back(), vc::ContainerFormat::Jpeg,
                                         fixtures::flatFrame(400, 300, level, level, level)));
        fixtures::TagSet s;
        s.iso = 100 + i;
        ASSERT_TRUE(fixtures::addExif(paths.back(), s));
    }
    std::vector<int> results(kFiles, 1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kFiles; ++i)
        threads.emplace_back([&, i] { results[i] = io::saveImage(request(paths[i], paths[i])); });
    for (auto& t : threads) t.join();
    for (int i = 0; i < kFiles; ++i) {
        EXPECT_EQ(results[i], 0) << i;
        io::DecodeResult r;
        ASSERT_TRUE(io::decodeImage(paths[i], {}, r)) << i;
        EXPECT_NEAR(fixtures::pixelAt(r.full, 100, 100).g, 30 + i * 35, 3) << i;  // its own pixels
        EXPECT_EQ(r.shooting.iso, 100 + i) << i;                                  // its own metadata
    }
    EXPECT_EQ(listDir(dir).size(), size_t(kFiles));
}

TEST(SaveTypes, PhotoshopTargetsAndUndecodableSourcesWriteNothing) {
    const std::string dir = fixtures::tempDir();
    const std::string source = dir + "/src.png";
    ASSERT_TRUE(fixtures::writeImage(source, vc::ContainerFormat::Png, fixtures::markedFrame(40, 30)));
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
    auto* s = reinterpret_cast<uint16_t*>(f.pixels.data());
    for (size_t i = 0; i < f.pixels.size() / 2; ++i) s[i] = uint16_t(0x4001 + i);
    const std::string dir = fixtures::tempDir();
    ASSERT_TRUE(fixtures::writeImage(dir + "/deep.tif", vc::ContainerFormat::Tiff, f));
    for (auto [name, bits] : {std::pair{"/o.tif", 16}, std::pair{"/o.png", 8}, std::pair{"/o.jpg", 8}}) {
        ASSERT_EQ(io::saveImage(request(dir + "/deep.tif", dir + name)), 0) << name;
        vc::Frame back;
        ASSERT_EQ(vc::decodeFile(dir + name, back), vc::Status::Ok) << name;
        EXPECT_EQ(back.bitsPerSample, bits) << name;
        if (bits == 16) {
            EXPECT_EQ(back.pixels, f.pixels);
        }
    }
}

}  // namespace
