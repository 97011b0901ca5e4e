/*
 * Tests the colour functions with profiles built in memory, so that no sample files are needed
 * apart from the generated ones in the plug-in folder. Transforms are checked by the direction in
 * which known colours move rather than by exact values, which leaves room for lcms2's rounding.
 * Padding bytes carry marker values, so a write beyond a row's pixels shows up. Broken, empty and
 * restamped profiles cover the cases where no transform must come back.
 */
#include "vmsys/colour.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace vc = vmsys::colour;

namespace {

// A non-empty environment variable wins over the folder compiled in.
std::string pluginDir() {
    const char* d = std::getenv("VM_PLUGIN_DIR");
    return d && *d ? d : VM_TREE_PLUGIN_DIR;
}

TEST(ColourProfiles, GeneratedFilesLieWhereThePlatformLooks) {
    ASSERT_FALSE(pluginDir().empty());
    for (int type : {0, 1, 2}) {
        vc::ProfileBytes bytes;
        const std::string path = vc::profilePath(pluginDir(), type);
        ASSERT_TRUE(vc::readProfileFile(bytes, path)) << path;
        EXPECT_TRUE(vc::isUsableRgbProfile(bytes)) << path;
        // Only the bodies are compared, because the header holds the creation time, which differs
        // between the generated file and a profile built now.
        EXPECT_TRUE(vc::sameProfileBody(bytes, vc::buildProfile(vc::StandardProfile(type)))) << path;
    }
    EXPECT_EQ(vc::profilePath("/p", 0), "/p/supportfiles/Profiles/sRGB Color Space Profile.icm");
    EXPECT_EQ(vc::profilePath("/p", 1), "/p/supportfiles/Profiles/ProPhotoRGB.icm");
    EXPECT_EQ(vc::profilePath("/p", 2), "/p/supportfiles/Profiles/Adobe.icm");
    EXPECT_EQ(vc::profilePath("/p", 7), "/p");
}

TEST(ColourProfiles, ReadingMissingOrEmptyFilesLeavesTheRecordEmpty) {
    // The buffer starts filled, so the test can tell that a failed read empties it and does not
    // merely leave it alone.
    vc::ProfileBytes bytes{1, 2, 3};
    EXPECT_FALSE(vc::readProfileFile(bytes, "/nonexistent/profile.icm"));
    EXPECT_TRUE(bytes.empty());
    const std::string empty = ::testing::TempDir() + "/empty.icm";
    // Writing no bytes succeeds and makes an empty file; it is the reading that must refuse it.
    ASSERT_TRUE(vc::writeProfileFile({}, empty));
    bytes = {1};
    EXPECT_FALSE(vc::readProfileFile(bytes, empty));
    EXPECT_TRUE(bytes.empty());
}

TEST(ColourProfiles, BodyComparisonIgnoresTheHeaderOnly) {
    const vc::ProfileBytes srgb = vc::buildProfile(vc::StandardProfile::Srgb);
    // Guards the fixed offsets used below, 140 being the highest.
    ASSERT_GT(srgb.size(), 132u);
    vc::ProfileBytes restamped = srgb;
    restamped[24] ^= 0x55;  // creation date
    restamped[80] ^= 0x55;  // creator
    EXPECT_TRUE(vc::sameProfileBody(srgb, restamped));
    vc::ProfileBytes changed = srgb;
    // Byte 140 lies behind the skipped 132, inside the first tag table entry, so one flipped bit
    // must break the match.
    changed[140] ^= 1;
    EXPECT_FALSE(vc::sameProfileBody(srgb, changed));
    EXPECT_FALSE(vc::sameProfileBody(srgb, vc::buildProfile(vc::StandardProfile::AdobeCompatible)));
    EXPECT_FALSE(vc::sameProfileBody({}, {}));
    // Profiles shorter than the header are compared whole.
    EXPECT_TRUE(vc::sameProfileBody({1, 2, 3}, {1, 2, 3}));
    EXPECT_FALSE(vc::sameProfileBody({1, 2, 3}, {1, 2, 4}));
}

TEST(ColourTransforms, WideGamutRedMovesTowardsSrgbAndSrgbStaysPut) {
    const vc::ProfileBytes prophoto = vc::buildProfile(vc::StandardProfile::ProPhoto);
    // A mid red in ProPhoto is a more saturated red in sRGB: green and blue drop.
    std::vector<uint8_t> bgr = {60, 60, 160};
    auto t = vc::Transform::create(prophoto, {}, vc::PixelLayout::Bgr8);
    ASSERT_TRUE(t);
    t->apply(bgr.data(), 1, 1, 3);
    // Pixels are blue-first, so index 2 is red and index 1 green.
    EXPECT_GT(bgr[2], 160);
    EXPECT_LT(bgr[1], 60);

    std::vector<uint8_t> same = {10, 128, 250, 77};
    // Empty bytes and the built sRGB profile should describe the same colours, so values may move
    // by rounding only.
    auto identity =
        vc::Transform::create({}, vc::buildProfile(vc::StandardProfile::Srgb), vc::PixelLayout::Bgra8);
    ASSERT_TRUE(identity);
    identity->apply(same.data(), 1, 1, 4);
    EXPECT_NEAR(same[0], 10, 1);
    EXPECT_NEAR(same[1], 128, 1);
    EXPECT_NEAR(same[2], 250, 1);
    EXPECT_EQ(same[3], 77);  // alpha is carried over
}

TEST(ColourTransforms, SixteenBitRowsHonourTheStride) {
    const vc::ProfileBytes adobe = vc::buildProfile(vc::StandardProfile::AdobeCompatible);
    auto t = vc::Transform::create({}, adobe, vc::PixelLayout::Rgb16);
    ASSERT_TRUE(t);
    // Two rows of one pixel with four bytes of padding: the padding must survive.
    std::vector<uint16_t> rows = {65535, 0, 0, 0xABCD, 0xABCD, 65535, 0, 0, 0xABCD, 0xABCD};
    // The stride counts bytes: five 16-bit values a row, three samples and two of padding, make
    // 10.
    t->apply(reinterpret_cast<uint8_t*>(rows.data()), 1, 2, 10);
    EXPECT_LT(rows[0], 65535);  // pure sRGB red lies inside the wider gamut
    EXPECT_EQ(rows[3], 0xABCD);
    EXPECT_EQ(rows[4], 0xABCD);
    // Both rows start with the same pixel, so equal results show that the second was found at the
    // right offset and converted too.
    EXPECT_EQ(rows[5], rows[0]);
}

TEST(ColourTransforms, BrokenProfilesGiveNoTransform) {
    struct Case {
        const char* name;
        vc::ProfileBytes bytes;
    };
    vc::ProfileBytes truncated = vc::buildProfile(vc::StandardProfile::ProPhoto);
    // Half the file keeps a valid header, but it no longer has the size the header states.
    truncated.resize(truncated.size() / 2);
    const Case cases[] = {
        {"garbage", vc::ProfileBytes(500, 0x41)},
        {"truncated", truncated},
        {"header only", vc::ProfileBytes(128, 0)},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(vc::Transform::create(c.bytes, {}, vc::PixelLayout::Bgr8)) << c.name;
        EXPECT_FALSE(vc::isUsableRgbProfile(c.bytes)) << c.name;
    }
}

TEST(DisplayProfile, ScreenColoursGoThroughTheDisplayProfile) {
    // Two pixels on a padded row: a saturated green and a mid grey.
    const std::vector<uint8_t> rows = {0, 255, 0, 128, 128, 128, 9, 9};
    std::vector<uint8_t> out;
    vc::toDisplay(rows.data(), 2, 1, 8, {}, out);
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 255, 0, 255, 128, 128, 128, 255}));
    // The bytes are not empty, so this goes past the early return and reaches the failed
    // transform.
    vc::toDisplay(rows.data(), 2, 1, 8, vc::ProfileBytes(200, 1), out);  // unusable: unchanged
    EXPECT_EQ(out[1], 255);
    // On a wide-gamut screen sRGB green takes red and blue with it; grey stays grey.
    vc::toDisplay(rows.data(), 2, 1, 8, vc::buildProfile(vc::StandardProfile::AdobeCompatible), out);
    // Indexes 2 and 0 are the red and blue of the first pixel, both 0 in the source; 4 to 6 are
    // the grey one.
    EXPECT_GT(out[2], 100);
    EXPECT_GT(out[0], 20);
    EXPECT_NEAR(out[4], out[5], 1);
    EXPECT_NEAR(out[5], out[6], 1);
}

// lcms2's built-in sRGB as it saves it: another body than ours, the same colours.
vc::ProfileBytes lcmsOwnSrgb() {
    // Leaves out the texts and version number that buildProfile sets, so the body comparison fails
    // and the sample grid has to recognise the colours.
    cmsHPROFILE p = cmsCreate_sRGBProfile();
    cmsUInt32Number n = 0;
    vc::ProfileBytes out;
    if (p && cmsSaveProfileToMem(p, nullptr, &n) && n > 0) {
        out.resize(n);
        if (!cmsSaveProfileToMem(p, out.data(), &n)) out.clear();
    }
    if (p) cmsCloseProfile(p);
    return out;
}

TEST(DisplayProfile, ScreenTransformOnlyForProfilesThatChangeSrgb) {
    vc::ProfileBytes restampedSrgb = vc::buildProfile(vc::StandardProfile::Srgb);
    // Byte 24 is in the header, so this profile is recognised by its body alone.
    restampedSrgb[24] ^= 1;
    struct Case {
        const char* name;
        vc::ProfileBytes profile;
        bool transforms;
    };
    const Case cases[] = {
        {"no profile", {}, false},
        {"not a profile", vc::ProfileBytes(400, 0x20), false},
        {"sRGB saved at another time", restampedSrgb, false},
        {"sRGB written by another maker", lcmsOwnSrgb(), false},
        {"wide gamut", vc::buildProfile(vc::StandardProfile::AdobeCompatible), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vc::screenTransform(c.profile) != nullptr, c.transforms);
    }
}

TEST(ColourTransforms, ConvertingIntoAnotherBufferMatchesConvertingInPlace) {
    // ProPhoto differs clearly from sRGB, so a transform is sure to come back; it works on 4-byte
    // pixels.
    auto t = vc::screenTransform(vc::buildProfile(vc::StandardProfile::ProPhoto));
    ASSERT_TRUE(t);
    // Three rows of five pixels, the source padded to 24 bytes a row, the target to 28.
    std::vector<uint8_t> from(24 * 3, 0xEE), to(28 * 3, 0x77), inPlace;
    uint32_t seed = 7;
    for (int y = 0; y < 3; ++y)
        for (int i = 0; i < 20; ++i)
            from[size_t(y) * 24 + size_t(i)] = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
    inPlace = from;
    t->convert(from.data(), 24, to.data(), 28, 5, 3);
    t->apply(inPlace.data(), 5, 3, 24);
    for (int y = 0; y < 3; ++y) {
        // The 20 bytes compared include the fourth byte of each pixel, so this also proves that
        // convert copies it.
        EXPECT_TRUE(std::equal(inPlace.begin() + y * 24, inPlace.begin() + y * 24 + 20, to.begin() + y * 28));
        EXPECT_EQ(to[size_t(y) * 28 + 20], 0x77);  // padding of the target stays
    }
}

TEST(DisplayProfile, SettingWinsAndAnUnreadableSettingFallsThrough) {
    const std::string path = ::testing::TempDir() + "/display.icm";
    const vc::ProfileBytes adobe = vc::buildProfile(vc::StandardProfile::AdobeCompatible);
    ASSERT_TRUE(vc::writeProfileFile(adobe, path));
    // The setting's bytes come back exactly as they are in the file, whether or not an X server is
    // running.
    EXPECT_EQ(vc::displayProfile(path), adobe);
    // Without a display server and without a setting there is no profile: identity.
    if (!std::getenv("DISPLAY")) {
        // Checked only without DISPLAY, since a real screen may carry a profile of its own.
        EXPECT_TRUE(vc::displayProfile("/nonexistent.icm").empty());
    }
}

}  // namespace
