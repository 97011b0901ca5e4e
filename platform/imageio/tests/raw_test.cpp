#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "fixtures.h"
#include "vmplat/imageio/Decode.h"
#include "vmplat/imageio/RawEngine.h"
#include "vmplat/imageio/Save.h"
#include "vmsys/metadata.h"
#include "vm_scratch.h"

namespace io = vmplat::imageio;

namespace {

// Ties the loaded library to a scope. Declare it before any engine built on its handle: locals are
// destroyed in reverse order, so the engine goes first and the library is unloaded last.
struct RawModule {
    void* module = nullptr;
    explicit RawModule(const std::string& lib) {
        module = io::loadRawSdk(lib, io::utf8ToWide(fixtures::pluginDir() + "/supportfiles"),
                                vmplat::imageio::utf8ToWide(vmScratchDir()));
    }
    ~RawModule() { io::unloadRawSdk(module); }
};

std::string stockLibrary() {
    return fixtures::pluginDir() + "/roviksdk.so";
}

TEST(RawLibrary, LoadsByPathAndRefusesWhatIsNotThere) {
    RawModule stock(stockLibrary());
    EXPECT_NE(stock.module, nullptr);
    // A failed load leaves the handle null, and the destructor still passes it on, so unloadRawSdk
    // has to accept null.
    RawModule missing(fixtures::pluginDir() + "/nonexistent.so");
    EXPECT_EQ(missing.module, nullptr);
}

TEST(RawEngine, DevelopsADngUprightThroughTheStandIn) {
    RawModule lib(stockLibrary());
    ASSERT_NE(lib.module, nullptr);
    const std::string path = fixtures::writeDng(fixtures::tempDir() + "/shot.dng");
    io::VMRRawEngine engine(lib.module);

    io::DecodeOptions o;
    o.raw = &engine;
    io::DecodeResult r;
    ASSERT_TRUE(io::decodeImage(path, o, r));
    // Shows that the pixels came through the engine and not from the codecs, which decodeImage can
    // fall back on.
    EXPECT_TRUE(r.fromRaw);
    EXPECT_EQ(r.shooting.cameraText, "Corvanta Raw One");
    EXPECT_EQ(r.shooting.orientation, 6);
    // 96 x 64 stored, turned by the platform (the library itself never rotates).
    EXPECT_EQ(r.full.width, 64);
    EXPECT_EQ(r.full.height, 96);
    // Orientation 6 moves stored (x, y) to (63 - y, x). The pixel at (60, 4) therefore comes from
    // stored (4, 3), inside the red square, and (10, 80) from stored (80, 53), on the grey field.
    // A missing or wrong turn would swap these colours or miss the expected size.
    const auto corner = fixtures::pixelAt(r.full, 60, 4);
    EXPECT_GT(corner.r, corner.g + 40);
    EXPECT_GT(corner.r, corner.b + 40);
    const auto field = fixtures::pixelAt(r.full, 10, 80);
    EXPECT_LT(std::abs(field.r - field.g), 40);

    std::string camera, lens;
    EXPECT_TRUE(engine.lensTexts(&camera, &lens));
    EXPECT_EQ(camera, "Corvanta Raw One");
    std::string third;
    // Emptied so that the next comparison can pass only if queryRawCamera fills the text itself.
    // That call takes the path and the module and does not use the engine.
    camera.clear();
    EXPECT_TRUE(io::queryRawCamera(io::utf8ToWide(path), &camera, &third, lib.module));
    EXPECT_EQ(camera, "Corvanta Raw One");
}

TEST(RawEngine, SixteenBitSettingsRenderTwiceAndKeepTheDeepCopy) {
    RawModule lib(stockLibrary());
    ASSERT_NE(lib.module, nullptr);
    const std::string path = fixtures::writeDng(fixtures::tempDir() + "/deep.dng");
    io::VMRRawEngine engine(lib.module);
    VMRRAWParams settings;
    io::rawDefaultSettings(settings);
    settings.outputDepth = 1;
    // A marker value that the decode must overwrite, checked at the end of the first render.
    settings.temperature = 1234;
    io::DecodeOptions o;
    o.raw = &engine;
    o.rawSettings = &settings;
    o.keep16 = true;
    io::DecodeResult r;
    ASSERT_TRUE(io::decodeImage(path, o, r));
    EXPECT_EQ(r.sampleDepth, 16);
    ASSERT_FALSE(r.full16.empty());
    EXPECT_EQ(r.full16.width, 64);
    EXPECT_EQ(r.full16.height, 96);
    // The 8-bit copy agrees with the 16-bit one.
    const auto* deep = reinterpret_cast<const uint16_t*>(r.full16.row(50));
    // Samples are red first, three to a pixel, so index 30 * 3 is the red of x = 30. The tolerance
    // of 1 allows for rounding: 4863 >> 8 is 18, while scaling by 255 / 65535 rounds to 19.
    EXPECT_NEAR(fixtures::pixelAt(r.full, 30, 50).r, deep[30 * 3] >> 8, 1);
    // White balance mode 0: the file's own balance is written back for the panels.
    EXPECT_NE(settings.temperature, 1234);

    // A second render into a block that is large enough reuses it.
    io::ImageBuffer image;
    ASSERT_TRUE(engine.render(io::RenderFinal, 0, image, settings));
    const uint8_t* block = image.pixels.data();
    ASSERT_TRUE(engine.render(io::RenderPreview, 0, image, settings));
    // An equal address shows that the pixel block was not allocated again.
    EXPECT_EQ(image.pixels.data(), block);
    EXPECT_FALSE(image.bgrOrder);
}

TEST(RawEngine, SavesADevelopedRawAsJpeg) {
    RawModule lib(stockLibrary());
    ASSERT_NE(lib.module, nullptr);
    const std::string dir = fixtures::tempDir();
    const std::string path = fixtures::writeDng(dir + "/shot.dng");
    io::SaveRequest q;
    q.sourcePath = path;
    q.targetPath = dir + "/shot.jpg";
    // The save gets the module and no engine, so it develops the source file by itself.
    q.rawModule = lib.module;
    q.software = "Velmora Test";
    ASSERT_EQ(io::saveImage(q), 0);
    io::DecodeResult r;
    ASSERT_TRUE(io::decodeImage(q.targetPath, {}, r));
    EXPECT_EQ(r.full.width, 64);
    EXPECT_EQ(r.full.height, 96);
    // The pixels are already turned, so the tag must be reset to 1. Keeping 6 would make viewers
    // turn the picture a second time.
    EXPECT_EQ(r.shooting.orientation, 1);
    EXPECT_EQ(r.shooting.cameraText, "Corvanta Raw One");
    vmsys::metadata::SourceMetadata md;
    ASSERT_TRUE(vmsys::metadata::readSourceMetadata(q.targetPath, md));
    EXPECT_TRUE(md.hasMake);
}

TEST(RawEngine, LensTextsAreCutToTheirBuffers) {
    RawModule fake(VM_TEST_FAKE_ROVIK);
    ASSERT_NE(fake.module, nullptr);
    io::VMRRawEngine engine(fake.module);
    // Only a regular file reaches the library; the stand-in itself reads nothing of it.
    const std::string path = fixtures::tempDir() + "/file.nef";
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("not a raw file", f);
        std::fclose(f);
    }
    ASSERT_TRUE(engine.initWithFile(io::utf8ToWide(path)));
    std::string camera, lens;
    ASSERT_TRUE(engine.cameraText(camera));
    EXPECT_LT(camera.size(), io::kLensTextBytes);
    ASSERT_TRUE(engine.lensTexts(&camera, &lens));
    EXPECT_EQ(lens.size(), 998u);  // the two-byte character at the cut is dropped whole
    // Half of a two-byte character would be invalid UTF-8, so the text ends after the 998 whole
    // letters.
    EXPECT_EQ(lens, std::string(998, 'c'));
    // Functions the library lacks are skipped: no sizes, no render, no crash.
    EXPECT_EQ(engine.finalWidth(), 0);
    EXPECT_EQ(engine.exifCount(), 0);
    VMRRAWParams s;
    io::rawDefaultSettings(s);
    io::ImageBuffer image;
    EXPECT_FALSE(engine.render(io::RenderFinal, 0, image, s));
    // The decoder falls back to the codecs, which do not know this file either.
    io::DecodeOptions o;
    o.raw = &engine;
    io::DecodeResult r;
    EXPECT_FALSE(io::decodeImage(path, o, r));
    std::remove(path.c_str());
}

TEST(RawExif, RationalsFollowTheContinuedFraction) {
    struct Case {
        float x;
        int32_t n, d;
    };
    // 2.8 has the terms 2, 1, 4, which give 2/1, 3/1 and then 14/5. A negative value carries its
    // sign in the denominator, and -3e9, which does not fit 32 bits, becomes 0/1.
    const Case cases[] = {{0.004f, 1, 250},        {2.8f, 14, 5},    {0.0f, 0, 1},
                          {-0.5f, 1, -2},          {300.0f, 300, 1}, {0.333333f, 1, 3},
                          {3.14159265f, 355, 113}, {-3e9f, 0, 1}};
    for (const Case& c : cases) {
        int32_t n = 0, d = 0;
        io::approximateRational(c.x, n, d);
        EXPECT_EQ(n, c.n) << c.x;
        EXPECT_EQ(d, c.d) << c.x;
    }
}

TEST(RawExif, ItemsMapToTypedEntriesOrAreSkipped) {
    struct Case {
        // In the table the item's first number tells which value counts: 1 the integer, 2 the
        // float, 3 the text. Names are matched exactly as spelled there, so keep their spelling.
        io::RawItemCopy item;
        int32_t kind, tag;
        bool skip;
    };
    const Case cases[] = {
        {{3, "TIFFTAG_MAKE", "Corvanta", 0, 0}, io::ExifEntry::Text, 271, false},
        {{1, "TIFFTAG_ISO", "", 6400, 0}, io::ExifEntry::Integer16, 34855, false},
        {{2, "TIFFTAG_EXPOSEURETIME", "", 0, 0.004f}, io::ExifEntry::URational, 33434, false},
        {{2, "TIFFTAG_EXPOSUREBIAS", "", 0, -0.5f}, io::ExifEntry::SRational, 37380, false},
        {{1, "TIFFTAG_SCENETYPE", "", 0x101, 0}, io::ExifEntry::Byte, 41729, false},
        {{2, "TIFFTAG_XRESOLUTIONRAT", "", 300, 300}, io::ExifEntry::None, 0, true},
        {{3, "EL_FILETYPE", "RAW", 0, 0}, io::ExifEntry::None, 0, true},
        {{3, "SOMETHING_ELSE", "x", 0, 0}, io::ExifEntry::None, 0, true},
    };
    for (const Case& c : cases) {
        const io::ExifEntry e = io::toExifEntry(c.item);
        EXPECT_EQ(e.kind, c.kind) << c.item.name;
        EXPECT_EQ(e.tag, c.tag) << c.item.name;
        EXPECT_EQ(e.skip, c.skip) << c.item.name;
    }
    // Only the low byte is kept: 0x101 becomes 1.
    EXPECT_EQ(io::toExifEntry({1, "TIFFTAG_SCENETYPE", "", 0x101, 0}).byteValue, 1);
    const io::ExifEntry t = io::toExifEntry({2, "TIFFTAG_EXPOSEURETIME", "", 0, 0.004f});
    EXPECT_EQ(t.urNum, 1u);
    EXPECT_EQ(t.urDen, 250u);
}

TEST(RawSettings, DisabledAdjustmentsDevelopWithTheBuiltInValues) {
    VMRRAWParams s;
    // Zeroing also leaves adjustmentsEnabled at 0. That main switch overrides the single ones, so
    // exposure 2 and balance mode 129 are ignored although their own switches are on.
    std::memset(&s, 0, sizeof s);
    s.exposure = 2;
    s.exposureEnabled = 1;
    s.whiteBalanceMode = 129;
    s.whiteBalanceEnabled = 1;
    s.outputDepth = 1;
    VMRRAWParams e;
    EXPECT_EQ(io::effectiveRawSettings(e, s), 1);
    EXPECT_EQ(e.exposure, 0);
    EXPECT_EQ(e.whiteBalanceMode, 0);
    EXPECT_EQ(e.highlightRange, 25);
    EXPECT_EQ(e.temperature, 6500);
    // The output depth is no adjustment and passes through even with the main switch off.
    EXPECT_EQ(e.outputDepth, 1);

    // With the main switch on, each adjustment follows its own: highlights 5 is kept, while fill
    // light 3 falls back to 0.
    s.adjustmentsEnabled = 1;
    s.exposureEnabled = 0;
    s.highlights = 5;
    s.highlightsEnabled = 1;
    s.fillLight = 3;
    s.fillLightEnabled = 0;
    io::effectiveRawSettings(e, s);
    EXPECT_EQ(e.exposure, 0);
    EXPECT_EQ(e.highlights, 5);
    EXPECT_EQ(e.fillLight, 0);
    EXPECT_EQ(e.whiteBalanceMode, 129);
    s.whiteBalanceEnabled = 0;
    io::effectiveRawSettings(e, s);
    EXPECT_EQ(e.whiteBalanceMode, 0);
}

TEST(RawPaths, RawEndingsAndTextConversion) {
    EXPECT_TRUE(io::isRawPath("/a/b.DNG"));
    EXPECT_TRUE(io::isRawPath("/a/b.nef"));
    EXPECT_FALSE(io::isRawPath("/a/b.jpg"));
    // Only the file's own ending counts, not that of a folder.
    EXPECT_FALSE(io::isRawPath("/a.dng/b"));
    const std::string text = "Caf\xC3\xA9 \xF0\x9F\x93\xB7";
    EXPECT_EQ(io::wideToUtf8(io::utf8ToWide(text)), text);
    // Three letters, the accented one and the space make five units, and the pair makes seven.
    EXPECT_EQ(io::utf8ToWide(text).size(), 7u);   // the camera needs a surrogate pair
    EXPECT_TRUE(io::utf8ToWide("\xC3").empty());  // cut sequence
    // Half a surrogate pair has no UTF-8 form, so the result is empty.
    EXPECT_TRUE(io::wideToUtf8(std::u16string(1, char16_t(0xD800))).empty());
}

}  // namespace
