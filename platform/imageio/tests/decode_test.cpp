/*
 * Runs decodeImage on files made on the spot and checks the upright picture, the preview, the
 * shooting data, the colour handling and the behaviour on broken files. The usual path is to write
 * a synthetic frame, stamp EXIF tags onto that file, decode it with chosen options and probe a few
 * pixels whose colour tells where the marked corner went. The EXIF step has to follow the write
 * because it edits an existing file. One test also compares the block allocator's counters before
 * and after a decode, so nothing else may take blocks between those two readings.
 */
#include "vmplat/imageio/Decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "fixtures.h"
#include "vmsys/blocks.h"
#include "vmsys/colour.h"

namespace io = vmplat::imageio;
namespace vc = vmsys::codecs;
namespace colour = vmsys::colour;
using fixtures::TagSet;

namespace {

// The stored red block covers 1000 x 750 pixels at the top left. Turned by orientation 6 it lies
// at x 2250 to 2999 and y 0 to 999 of the 3000 x 4000 result, which is why x = 2990 is red and x =
// 10 is not.
TEST(DecodeJpeg, LargePhotoTurnsUprightWithItsShootingData) {
    const std::string path = fixtures::tempDir() + "/big.jpg";
    ASSERT_TRUE(fixtures::writeImage(path, vc::ContainerFormat::Jpeg, fixtures::markedFrame(4000, 3000)));
    TagSet tags;
    tags.orientation = 6;
    // Above the cap: the result is expected to report 3200.
    tags.iso = 6400;
    // Bit 0 of the flash tag says whether it fired. In 16 that bit is clear, so the flash counts
    // as not fired.
    tags.flash = 16;
    tags.make = "Corvanta";
    tags.model = "Field 7";
    ASSERT_TRUE(fixtures::addExif(path, tags));

    io::DecodeResult r;
    ASSERT_TRUE(io::decodeImage(path, {}, r));
    EXPECT_EQ(r.full.width, 3000);
    EXPECT_EQ(r.full.height, 4000);
    EXPECT_EQ(r.sourceWidth, 3000);
    EXPECT_EQ(r.sourceHeight, 4000);
    EXPECT_EQ(r.full.stride, io::rowStride(3000, 24));
    // The long side of 4000 shrinks to 1200, so the short one becomes 3000 x 1200 / 4000 = 900.
    EXPECT_EQ(r.preview.width, 900);
    EXPECT_EQ(r.preview.height, 1200);
    EXPECT_EQ(r.shooting.iso, 3200);
    EXPECT_TRUE(r.shooting.flashNotFired);
    EXPECT_EQ(r.shooting.cameraText, "Corvanta Field 7");
    EXPECT_EQ(r.shooting.orientation, 6);
    // Stored top-left corner turned a quarter clockwise: now top-right.
    EXPECT_TRUE(fixtures::isReddish(fixtures::pixelAt(r.full, 2990, 10)));
    EXPECT_FALSE(fixtures::isReddish(fixtures::pixelAt(r.full, 10, 10)));
    EXPECT_TRUE(fixtures::isReddish(fixtures::pixelAt(r.preview, 890, 5)));

    // Preview only: the same preview, the stored size, no full image.
    io::DecodeOptions previewOnly;
    // Without the full image the source size can't be read off r.full, so sourceWidth and
    // sourceHeight still have to be filled in, already in upright order.
    previewOnly.full = false;
    io::DecodeResult p;
    ASSERT_TRUE(io::decodeImage(path, previewOnly, p));
    EXPECT_TRUE(p.full.empty());
    EXPECT_EQ(p.preview.width, 900);
    EXPECT_EQ(p.preview.height, 1200);
    EXPECT_EQ(p.sourceWidth, 3000);
    EXPECT_EQ(p.sourceHeight, 4000);
    EXPECT_TRUE(fixtures::isReddish(fixtures::pixelAt(p.preview, 890, 5)));
    EXPECT_FALSE(fixtures::isReddish(fixtures::pixelAt(p.preview, 5, 5)));
}

TEST(DecodeJpeg, ShootingDataVariants) {
    struct Case {
        const char* name;
        TagSet tags;
        int iso;
        bool flashNotFired;
        const char* camera;
    };
    // A value of -1 or a null pointer leaves that tag out of the file, so a row can test a missing
    // tag as well as an odd one.
    auto tags = [](int iso, int flash, const char* make, const char* model) {
        TagSet s;
        s.iso = iso;
        s.flash = flash;
        s.make = make;
        s.model = model;
        return s;
    };
    // With a make but no model the separating space stays, giving "M "; with a model alone there
    // is no leading space. Read as signed 16-bit, 65535 would be -1 and look just like a missing
    // ISO. A missing flash tag does not count as "not fired".
    const Case cases[] = {
        {"nothing", tags(-1, -1, nullptr, nullptr), -1, false, ""},
        {"low iso, flash fired", tags(100, 25, "M", "N"), 100, false, "M N"},
        {"cap exactly", tags(3200, 16, "M", nullptr), 3200, true, "M "},
        // Read as unsigned: 40000 is a high ISO, not a negative one.
        {"iso above 32767", tags(40000, 0, nullptr, "N"), 3200, true, "N"},
        {"iso 65535", tags(65535, 1, "Make", "Model X"), 3200, false, "Make Model X"},
    };
    const std::string dir = fixtures::tempDir();
    for (const Case& c : cases) {
        const std::string path = dir + "/" + c.name + ".jpg";
        ASSERT_TRUE(fixtures::writeImage(path, vc::ContainerFormat::Jpeg, fixtures::markedFrame(64, 48)));
        ASSERT_TRUE(fixtures::addExif(path, c.tags));
        io::DecodeResult r;
        ASSERT_TRUE(io::decodeImage(path, {}, r)) << c.name;
        EXPECT_EQ(r.shooting.iso, c.iso) << c.name;
        EXPECT_EQ(r.shooting.flashNotFired, c.flashNotFired) << c.name;
        EXPECT_EQ(r.shooting.cameraText, c.camera) << c.name;
    }
}

TEST(DecodeJpeg, EveryOrientationEndsUpright) {
    // The red block sits in the stored top-left quarter; where it must appear after
    // turning the 64 x 32 image upright (as fractions of the upright size).
    struct Case {
        int orientation;
        int width, height;
        double fx, fy;
    };
    // Orientations 5 to 8 swap the sides, so 64 x 32 becomes 32 x 64. For 6 the probe is x =
    // int(0.95 x 32) = 30 and y = int(0.05 x 64) = 3, inside the turned block that spans x 24 to
    // 31 and y 0 to 15.
    const Case cases[] = {
        {1, 64, 32, 0.05, 0.05}, {2, 64, 32, 0.95, 0.05}, {3, 64, 32, 0.95, 0.95}, {4, 64, 32, 0.05, 0.95},
        {5, 32, 64, 0.05, 0.05}, {6, 32, 64, 0.95, 0.05}, {7, 32, 64, 0.95, 0.95}, {8, 32, 64, 0.05, 0.95},
        {9, 64, 32, 0.05, 0.05},  // out of range: left alone
    };
    const std::string dir = fixtures::tempDir();
    for (const Case& c : cases) {
        const std::string path = dir + "/o" + std::to_string(c.orientation) + ".png";
        ASSERT_TRUE(fixtures::writeImage(path, vc::ContainerFormat::Png, fixtures::markedFrame(64, 32)));
        TagSet s;
        s.orientation = c.orientation;
        ASSERT_TRUE(fixtures::addExif(path, s));
        io::DecodeResult r;
        ASSERT_TRUE(io::decodeImage(path, {}, r)) << c.orientation;
        ASSERT_EQ(r.full.width, c.width) << c.orientation;
        ASSERT_EQ(r.full.height, c.height) << c.orientation;
        const auto px = fixtures::pixelAt(r.full, int(c.fx * c.width), int(c.fy * c.height));
        EXPECT_TRUE(fixtures::isReddish(px)) << c.orientation;
    }
}

TEST(DecodeJpeg, PreviewKeepsSmallImagesAndFitsLargeOnes) {
    struct Case {
        int w, h, size, pw, ph;
    };
    // Fractions are cut off, not rounded: 1201 x 10 fitted to 1200 has a height of 9.99, which
    // becomes 9, and 10 x 5000 has a width of 2.4, which becomes 2. 1000 x 800 already fits and is
    // not enlarged.
    const Case cases[] = {
        {4000, 3000, 1200, 1200, 900}, {1000, 800, 1200, 1000, 800}, {3000, 4000, 1200, 900, 1200},
        {1201, 10, 1200, 1200, 9},     {10, 5000, 1200, 2, 1200},
    };
    for (const Case& c : cases) {
        int32_t pw = 0, ph = 0;
        io::previewDimensions(c.w, c.h, c.size, pw, ph);
        EXPECT_EQ(pw, c.pw) << c.w << "x" << c.h;
        EXPECT_EQ(ph, c.ph) << c.w << "x" << c.h;
    }
}

// Works on its own copy and changes header bytes only, so the colour data still describes sRGB
// while a plain byte comparison with the built profile fails.
colour::ProfileBytes restamped(colour::ProfileBytes p) {
    p[24] ^= 0x11;  // another creation date
    p[80] ^= 0x22;  // another creator
    return p;
}

TEST(DecodeColour, EmbeddedProfilesAreConvertedUnlessTheyAreSrgb) {
    const colour::ProfileBytes prophoto = colour::buildProfile(colour::StandardProfile::ProPhoto);
    const colour::ProfileBytes srgb = restamped(colour::buildProfile(colour::StandardProfile::Srgb));
    colour::ProfileBytes broken(600, 0x5A);  // passes as an ICC block, opens as nothing
    struct Case {
        const char* name;
        colour::ProfileBytes icc;
        TagSet exif;
        bool transformed;
    };
    TagSet none;
    // 0xFFFF is the EXIF value for "uncalibrated"; the interoperability index then decides. The
    // same wide-gamut profile is expected to be left unapplied with R98 and applied with R03.
    TagSet r98;
    r98.colourSpace = 0xFFFF;
    r98.interop = "R98";
    TagSet r03 = r98;
    r03.interop = "R03";
    TagSet adobeExif;
    adobeExif.colourSpace = 2;
    const Case cases[] = {
        {"wide gamut", prophoto, none, true},
        {"our srgb, other header", srgb, none, false},
        {"no profile", {}, none, false},
        {"exif adobe, no profile", {}, adobeExif, false},
        {"uncalibrated R98, profile only", prophoto, r98, false},
        {"uncalibrated R03", prophoto, r03, true},
        {"unusable profile", broken, none, false},
    };
    const std::string dir = fixtures::tempDir();
    for (const Case& c : cases) {
        const std::string path = dir + "/" + std::string(c.name) + ".jpg";
        // A mid red: in a wide-gamut file it is a stronger red in sRGB.
        ASSERT_TRUE(fixtures::writeImage(path, vc::ContainerFormat::Jpeg,
                                         fixtures::flatFrame(32, 32, 60, 60, 160), c.icc, 1.0f));
        // Rows using the empty tag set skip this step, so their files are decoded without any EXIF
        // being added.
        if (c.exif.colourSpace >= 0) {
            ASSERT_TRUE(fixtures::addExif(path, c.exif)) << c.name;
        }
        io::DecodeResult r;
        ASSERT_TRUE(io::decodeImage(path, {}, r)) << c.name;
        EXPECT_EQ(r.colourTransformed, c.transformed) << c.name;
        const auto p = fixtures::pixelAt(r.full, 16, 16);
        // The stored red of 160 must rise and the green of 60 must fall once converted. The limits
        // are loose because only the direction of the change matters here.
        if (c.transformed) {
            EXPECT_GT(p.r, 175) << c.name;
            EXPECT_LT(p.g, 50) << c.name;
        } else {
            // Never a black frame: the stored colours come through.
            EXPECT_NEAR(p.r, 160, 4) << c.name;
            // Four levels of slack allow for the loss of the JPEG round trip.
            EXPECT_NEAR(p.g, 60, 4) << c.name;
        }
    }
}

// In the 16-bit frame the first sample is red and the third blue: 0x1234 comes back as r = 0x12 in
// the 8-bit picture, whose bytes run blue first. The kept 16-bit picture still has 0x1234 in first
// place.
TEST(DecodeColour, SixteenBitTiffKeepsItsDepthOnlyWhenAsked) {
    vc::Frame f;
    f.width = 8;
    f.height = 4;
    f.bitsPerSample = 16;
    f.pixels.resize(f.stride() * f.height);
    auto* s = reinterpret_cast<uint16_t*>(f.pixels.data());
    for (size_t i = 0; i < f.pixels.size() / 2; i += 3) {
        s[i] = 0x1234;
        s[i + 1] = 0x8000;
        s[i + 2] = 0xFFFF;
    }
    const std::string path = fixtures::tempDir() + "/deep.tif";
    ASSERT_TRUE(fixtures::writeImage(path, vc::ContainerFormat::Tiff, f));
    for (bool keep : {false, true}) {
        io::DecodeOptions o;
        o.keep16 = keep;
        o.roomForTurning = true;
        io::DecodeResult r;
        ASSERT_TRUE(io::decodeImage(path, o, r));
        // The depth of the file is reported whether or not the 16-bit samples are kept.
        EXPECT_EQ(r.sampleDepth, 16);
        EXPECT_EQ(r.full16.empty(), !keep);
        const auto p = fixtures::pixelAt(r.full, 0, 0);
        EXPECT_EQ(p.r, 0x12);
        EXPECT_EQ(p.b, 0xFF);
        // Room for turning: the buffer holds the quarter-turned image with a spare row.
        EXPECT_EQ(r.full.byteCount, uint64_t(std::max(io::rowStride(8, 24) * 5, io::rowStride(4, 24) * 9)));
        if (keep) {
            const auto* q = reinterpret_cast<const uint16_t*>(r.full16.row(3));
            EXPECT_EQ(q[0], 0x1234);
            EXPECT_EQ(q[2], 0xFFFF);
        }
    }
}

// A buffer a save turns in place is decoded straight into its layout: rows padded to four
// bytes, room for the quarter-turned image and a spare row, every byte past the pixels zero;
// the pixels are those of a plain decode, and the buffer is the one block the decoder took.
TEST(DecodeJpeg, RoomForTurningIsTheDecodersOwnLayout) {
    // The widths cover the four padding amounts: 800 pixels need none, 801 take 2403 bytes padded
    // to 2404, 802 need two bytes more and 803 need three.
    for (uint32_t width : {800u, 801u, 802u, 803u}) {  // a block of the cached sizes
        const uint32_t height = 600 + width % 3;
        const std::string path = fixtures::tempDir() + "/roomy.jpg";
        ASSERT_TRUE(fixtures::writeImage(path, vc::ContainerFormat::Jpeg, fixtures::markedFrame(width, height)));
        io::DecodeOptions plain;
        // No preview is made, so a buffer for it cannot disturb the block count below.
        plain.previewSize = 0;
        io::DecodeResult reference;
        ASSERT_TRUE(io::decodeImage(path, plain, reference));

        io::DecodeOptions o = plain;
        o.roomForTurning = true;
        io::DecodeResult r;
        const vmsys::blocks::Stats before = vmsys::blocks::stats();
        ASSERT_TRUE(io::decodeImage(path, o, r));
        const vmsys::blocks::Stats after = vmsys::blocks::stats();
        // Fresh and reused blocks are added together, so the count is the same whether or not an
        // earlier decode left a block to reuse.
        EXPECT_EQ(after.freshBlocks + after.reusedBlocks - before.freshBlocks - before.reusedBlocks, 1u) << width;

        // For 801 x 600 the upright layout takes 2404 x 601 = 1,444,804 bytes and the turned one
        // 1800 x 802 = 1,443,600, so the upright one sets the size.
        const int64_t stride = io::rowStride(width, 24);
        ASSERT_EQ(r.full.stride, stride) << width;
        EXPECT_EQ(r.full.byteCount,
                  uint64_t(std::max(stride * (height + 1), io::rowStride(height, 24) * (width + 1))))
            << width;
        EXPECT_EQ(r.full.pixels.size(), r.full.byteCount);
        // Only the pixel bytes are compared with the plain decode; the padding is checked on its
        // own to be zero.
        for (uint32_t y = 0; y < height; ++y) {
            ASSERT_EQ(std::memcmp(r.full.row(int32_t(y)), reference.full.row(int32_t(y)), size_t(width) * 3), 0)
                << width << " row " << y;
            for (int64_t x = int64_t(width) * 3; x < stride; ++x) ASSERT_EQ(r.full.row(int32_t(y))[x], 0) << width;
        }
        const uint8_t* tail = r.full.pixels.data() + size_t(stride) * height;
        const uint8_t* end = r.full.pixels.data() + r.full.pixels.size();
        EXPECT_TRUE(std::all_of(tail, end, [](uint8_t v) { return v == 0; }))
            << width;
    }
}

TEST(DecodeFailures, BadFilesFailCleanly) {
    const std::string dir = fixtures::tempDir();
    struct Case {
        const char* name;
        std::string path;
    };
    const std::string good = dir + "/good.jpg";
    ASSERT_TRUE(fixtures::writeImage(good, vc::ContainerFormat::Jpeg, fixtures::markedFrame(200, 100)));
    // Writes a whole file first, then a copy cut to the given fraction of its bytes. It uses
    // EXPECT because the ASSERT macros return without a value, which a lambda that returns a path
    // cannot do.
    auto truncate = [&](const char* name, vc::ContainerFormat format, double keep) {
        const std::string whole = dir + "/whole-" + name;
        EXPECT_TRUE(fixtures::writeImage(whole, format, fixtures::markedFrame(200, 100)));
        auto bytes = fixtures::fileBytes(whole);
        bytes.resize(size_t(bytes.size() * keep));
        const std::string path = dir + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return path;
    };
    const Case cases[] = {
        {"truncated jpeg", truncate("t.jpg", vc::ContainerFormat::Jpeg, 0.5)},
        {"truncated png", truncate("t.png", vc::ContainerFormat::Png, 0.5)},
        {"truncated tiff", truncate("t.tif", vc::ContainerFormat::Tiff, 0.5)},
        {"header only jpeg", truncate("h.jpg", vc::ContainerFormat::Jpeg, 0.05)},
        {"missing", dir + "/missing.jpg"},
        {"a folder", dir},
    };
    for (const Case& c : cases) {
        io::DecodeResult r;
        // A marker value that no fixture sets, so even a partly filled result on failure is
        // noticed.
        r.shooting.iso = 77;  // untouched on failure
        EXPECT_FALSE(io::decodeImage(c.path, {}, r)) << c.name;
        EXPECT_TRUE(r.full.empty()) << c.name;
        EXPECT_EQ(r.shooting.iso, 77) << c.name;
    }
    // The same kind of file left whole has to decode; otherwise the refusals above would prove
    // nothing about the cuts.
    io::DecodeResult ok;
    EXPECT_TRUE(io::decodeImage(good, {}, ok));
}

}  // namespace
