/*
 * Checks how Exif metadata is read from an image and rewritten into a converted one, with exiv2 as
 * the independent witness of what is in the files. Each test encodes a small flat picture into the
 * temp folder, since exiv2 needs an existing image to edit. The helpers then plant tags in it or
 * read them back, around the call under test. Reading runs through a table that pairs a tag setter
 * with a checker; writing is judged by listing the tags found in the finished target.
 */
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // exiv2 0.27 hands out std::auto_ptr

#include "vmsys/metadata.h"

#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>
#include <functional>
#include <string>

#include "vmsys/codecs.h"

namespace vc = vmsys::codecs;
namespace vm = vmsys::metadata;

namespace {

// All samples get the value 90, because only the metadata matters here. A failed encode is
// recorded with EXPECT, as ASSERT cannot be used in a function that returns a value, and the path
// comes back either way.
std::string makeImage(const std::string& name, vc::ContainerFormat format) {
    vc::Frame f;
    f.width = 32;
    f.height = 24;
    f.pixels.assign(f.stride() * f.height, 90);
    const std::string path = ::testing::TempDir() + "/meta_" + name;
    const vc::FrameView v{f.width, f.height, 3, 8, f.stride(), f.pixels.data()};
    EXPECT_EQ(vc::encodeFile(path, format, v, {}), vc::Status::Ok);
    return path;
}

// The callback works on a copy of the Exif data, so the copy has to be set back before
// writeMetadata saves it. Reading first keeps the tags the file already has.
void edit(const std::string& path, const std::function<void(Exiv2::ExifData&)>& fn) {
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    Exiv2::ExifData exif = image->exifData();
    fn(exif);
    image->setExifData(exif);
    image->writeMetadata();
}

// Returns the data by value because the image that holds it is closed on return. Each call opens
// the file anew and so sees what is really on disk.
Exiv2::ExifData exifOf(const std::string& path) {
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    return image->exifData();
}

TEST(SourceMetadata, ValuesAreReadByTypeAndUnsigned) {
    // The setter plants tags in a fresh file and the checker looks at what the reader made of
    // them.
    struct Case {
        const char* name;
        std::function<void(Exiv2::ExifData&)> set;
        std::function<void(const vm::SourceMetadata&)> check;
    };
    const Case cases[] = {
        {"iso stored signed",
         [](Exiv2::ExifData& e) {
             Exiv2::ShortValue v;  // a writer that used the signed type
             // The bits of -25536 in 16 bits are 0x9C40; read as unsigned that is 65536 - 25536 =
             // 40000, the value expected below.
             v.value_.push_back(-25536);
             e.add(Exiv2::ExifKey("Exif.Photo.ISOSpeedRatings"), &v);
         },
         [](const vm::SourceMetadata& m) {
             EXPECT_TRUE(m.hasIso);
             EXPECT_EQ(m.iso, 40000);
         }},
        {"iso as long is not a 16-bit value",
         [](Exiv2::ExifData& e) { e["Exif.Photo.ISOSpeedRatings"] = uint32_t(400); },
         [](const vm::SourceMetadata& m) { EXPECT_FALSE(m.hasIso); }},
        {"orientation as text is ignored",
         [](Exiv2::ExifData& e) {
             // The value object is built by hand to force the text type: assigning a plain string
             // would be parsed into the tag's default type, here a short.
             Exiv2::AsciiValue v("6");
             e.add(Exiv2::ExifKey("Exif.Image.Orientation"), &v);
         },
         [](const vm::SourceMetadata& m) { EXPECT_FALSE(m.hasOrientation); }},
        {"texts, colour space and interop",
         [](Exiv2::ExifData& e) {
             e["Exif.Image.Make"] = std::string("Corvanta");
             e["Exif.Image.Model"] = std::string("Field 7");
             e["Exif.Photo.ColorSpace"] = uint16_t(0xFFFF);
             e["Exif.Iop.InteroperabilityIndex"] = std::string("R98");
             e["Exif.Image.XResolution"] = Exiv2::URational(240, 1);
         },
         [](const vm::SourceMetadata& m) {
             EXPECT_EQ(m.make, "Corvanta");
             EXPECT_EQ(m.model, "Field 7");
             EXPECT_EQ(m.colourSpace, 0xFFFF);
             EXPECT_EQ(m.interopIndex, "R98");
             EXPECT_EQ(m.xResolutionNum, 240u);
             EXPECT_EQ(m.xResolutionDen, 1u);
         }},
    };
    for (const Case& c : cases) {
        // One file per case, named after it, so tags of one case cannot reach the next.
        const std::string path = makeImage(std::string(c.name) + ".jpg", vc::ContainerFormat::Jpeg);
        edit(path, c.set);
        vm::SourceMetadata m;
        ASSERT_TRUE(vm::readSourceMetadata(path, m)) << c.name;
        EXPECT_EQ(m.container, vc::ContainerFormat::Jpeg);
        c.check(m);
    }
    vm::SourceMetadata m;
    // A file that cannot be opened must give false and a record not marked readable.
    EXPECT_FALSE(vm::readSourceMetadata("/nonexistent.jpg", m));
    EXPECT_FALSE(m.readable);
}

TEST(TargetMetadata, MakerNotesThumbnailsAndStructureOfTheSourceStayBehind) {
    // A TIFF source with a vendor maker note decoded into its own group, and an old
    // thumbnail; the target is a JPEG.
    const std::string source = makeImage("src.tif", vc::ContainerFormat::Tiff);
    edit(source, [](Exiv2::ExifData& e) {
        e["Exif.Image.Make"] = std::string("Canon");
        e["Exif.Image.Model"] = std::string("Test");
        // exiv2 packs tags of this group into the maker note when saving and decodes them again
        // when reading.
        e["Exif.Canon.OwnerName"] = std::string("Someone");
        e["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
        e["Exif.Image.UniqueCameraModel"] = std::string("Canon Test");  // a DNG tag
    });
    ASSERT_NE(exifOf(source).findKey(Exiv2::ExifKey("Exif.Canon.OwnerName")), exifOf(source).end());
    const std::string target = makeImage("dst.jpg", vc::ContainerFormat::Jpeg);
    vm::MetadataEdit e;
    e.sourcePath = source;
    e.software = "Velmora";
    e.orientation = 3;
    e.width = 32;
    e.height = 24;
    e.resolutionNum = 300;
    e.resolutionDen = 1;
    // Tag 34855 is read back below as ISOSpeedRatings, and 41729 in the next line as SceneType.
    e.extraExif.push_back({vm::ExifValue::Short, 34855, "", 1600});
    e.extraExif.push_back({vm::ExifValue::Byte, 41729, "", 1});
    std::string error;
    ASSERT_TRUE(vm::writeTargetMetadata(target, e, &error)) << error;
    const Exiv2::ExifData out = exifOf(target);
    for (const auto& d : out) {
        EXPECT_FALSE(Exiv2::ExifTags::isMakerGroup(d.groupName())) << d.key();
        EXPECT_NE(d.key(), "Exif.Photo.MakerNote");
        EXPECT_NE(d.key(), "Exif.Image.StripOffsets");
        EXPECT_NE(d.key(), "Exif.Image.BitsPerSample");
        EXPECT_NE(d.key(), "Exif.Image.UniqueCameraModel");
    }
    auto text = [&](const char* key) {
        auto it = out.findKey(Exiv2::ExifKey(key));
        return it == out.end() ? std::string("<none>") : it->toString();
    };
    // Make and ExposureTime come from the source file; the values after them come from the edit
    // record.
    EXPECT_EQ(text("Exif.Image.Make"), "Canon");
    EXPECT_EQ(text("Exif.Photo.ExposureTime"), "1/250");
    EXPECT_EQ(text("Exif.Image.Software"), "Velmora");
    EXPECT_EQ(text("Exif.Image.Orientation"), "3");
    EXPECT_EQ(text("Exif.Image.XResolution"), "300/1");
    EXPECT_EQ(text("Exif.Photo.ISOSpeedRatings"), "1600");
    EXPECT_EQ(text("Exif.Photo.SceneType"), "1");
    EXPECT_EQ(text("Exif.Image.ImageWidth"), "32");
    EXPECT_EQ(text("Exif.Photo.PixelYDimension"), "24");
    // The pixels are untouched by the metadata rewrite.
    vc::Frame f;
    EXPECT_EQ(vc::decodeFile(target, f), vc::Status::Ok);
}

// An unreadable source is no error, as there is just nothing to copy; a target that cannot be
// opened is one.
TEST(TargetMetadata, UnreadableSourcesCopyNothingAndTargetsMustExist) {
    const std::string target = makeImage("lonely.jpg", vc::ContainerFormat::Jpeg);
    vm::MetadataEdit e;
    e.sourcePath = "/nonexistent.jpg";
    e.width = 32;
    e.height = 24;
    EXPECT_TRUE(vm::writeTargetMetadata(target, e));
    // With no source named, the bad target path is the one thing left that can make the call fail.
    e.sourcePath.clear();
    EXPECT_FALSE(vm::writeTargetMetadata("/nonexistent/target.jpg", e));
}

}  // namespace
