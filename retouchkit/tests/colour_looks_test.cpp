/*
 * Checks the twelve colour looks, first as lookup tables and then as applied to whole images. The
 * table tests call selectEffectLuts and buildChromaRemap directly and compare entries with fixed
 * values. The processing tests share a fixture whose engine and core run on a counting allocator,
 * so each test also ends with a leak check. Images are changed in place, which is why a test takes
 * a copy or a byte dump before it calls processImage. Some calls go through the engine and others
 * straight to its core, and the two keep separate call-history bits.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kit_photo_support.h"
#include "kit_test_support.h"
#include "retouchkit/engine.h"
#include "retouchkit/face_guided.h"
#include "retouchkit/workers.h"

using namespace vmrk;
using vmrk_test::CountingAllocator;
using vmrk_test::KitPhoto;
using vmrk_test::RgbPhoto;

namespace {

// A copy with its own planes (a plain copy would share the descriptor's plane pointers).
KitPhoto clone(const KitPhoto& p) {
    KitPhoto c = p;
    // The vectors are already deep copies at this point, but the descriptor still points into p's
    // planes. A null plane pointer stays null, so the copy describes the same layout as the
    // source.
    for (int32_t n = 0; n < 3; ++n)
        if (c.image.planes[n].data) c.image.planes[n].data = c.planes[n].data();
    return c;
}

// Joins the planes in order into one vector, so that a whole image can be compared or hashed in
// one step whatever its layout.
std::vector<uint8_t> bytes(const KitPhoto& p) {
    std::vector<uint8_t> all;
    for (const auto& plane : p.planes) all.insert(all.end(), plane.begin(), plane.end());
    return all;
}

// ---------------------------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------------------------
TEST(KitLookTables, CurvesAreNonDecreasingAndPassTheirSamples) {
    for (int32_t mode = 0; mode < kLookCount; ++mode) {
        EffectLuts t;
        selectEffectLuts(&t, mode);
        const uint8_t* tables[] = {t.inY, t.inCb, t.inCr, t.outR, t.outG, t.outB};
        // Luma goes into each look unchanged; the looks differ in their chroma input tables and
        // their RGB output tables.
        for (int32_t i = 0; i < 256; ++i) EXPECT_EQ(t.inY[i], i) << mode;
        for (const uint8_t* table : tables)
            for (int32_t i = 1; i < 256; ++i)
                EXPECT_GE(table[i], table[i - 1]) << "mode " << mode << " at " << i;
    }
    // One row gives a look, an index into the tables array built below, and the expected entries
    // at 0, 32, 64 up to 224, and at 255.
    struct Samples {
        int32_t mode, table;  // table 3 outR, 4 outG, 5 outB, 1 inCb
        int32_t v[9];
    };
    const Samples samples[] = {
        {5, 3, {0, 0, 31, 73, 115, 157, 199, 241, 255}},
        {5, 4, {0, 13, 48, 82, 117, 152, 187, 221, 255}},
        {7, 3, {0, 8, 16, 47, 130, 193, 239, 248, 254}},
        {7, 4, {0, 19, 43, 88, 131, 171, 211, 240, 254}},
        {7, 5, {0, 41, 90, 97, 102, 107, 142, 212, 254}},
        {8, 1, {0, 3, 45, 86, 128, 170, 211, 253, 255}},
        {8, 3, {0, 73, 109, 139, 165, 190, 213, 235, 255}},
        {8, 4, {0, 32, 63, 95, 127, 159, 191, 224, 255}},
        {8, 5, {0, 19, 42, 69, 99, 133, 171, 212, 255}},
        {9, 3, {0, 2, 29, 60, 93, 129, 168, 212, 254}},
        {9, 4, {0, 27, 55, 84, 116, 148, 183, 219, 254}},
        {9, 5, {20, 62, 94, 122, 150, 177, 203, 230, 254}},
        {10, 3, {0, 38, 73, 100, 128, 160, 192, 224, 255}},
        {10, 4, {0, 20, 45, 87, 128, 160, 192, 224, 255}},
        {10, 5, {0, 28, 55, 89, 124, 160, 192, 224, 255}},
    };
    for (const Samples& s : samples) {
        EffectLuts t;
        selectEffectLuts(&t, s.mode);
        const uint8_t* tables[] = {t.inY, t.inCb, t.inCr, t.outR, t.outG, t.outB};
        for (int32_t k = 0; k < 9; ++k) {
            // The ninth sample would fall at 32 x 8 = 256, one past the end of a 256-entry table,
            // so it is taken at 255 instead.
            const int32_t at = k < 8 ? 32 * k : 255;
            EXPECT_EQ(tables[s.table][at], s.v[k])
                << "mode " << s.mode << " table " << s.table << " at " << at;
        }
    }
}

TEST(KitLookTables, RuleTables) {
    // One set of tables is reused for all the modes here, so each selection has to overwrite what
    // the previous one left behind.
    EffectLuts t;
    selectEffectLuts(&t, 2);
    EXPECT_EQ(t.outR[255], 235);
    EXPECT_EQ(t.outR[128], 118);  // round(235 x 128 / 255)
    EXPECT_EQ(t.outG[20], 0);
    EXPECT_EQ(t.outG[255], 235);
    EXPECT_EQ(t.outB[0], 40);
    EXPECT_EQ(t.outB[255], 190);
    selectEffectLuts(&t, 3);
    EXPECT_EQ(t.inCb[0], 105);
    EXPECT_EQ(t.inCr[255], 141);
    selectEffectLuts(&t, 5);
    EXPECT_EQ(t.outB[0], 35);
    EXPECT_EQ(t.outB[255], 220);
    EXPECT_EQ(t.inCb[77], 128);
    selectEffectLuts(&t, 6);
    EXPECT_EQ(t.inCb[0], 50);
    EXPECT_EQ(t.inCb[255], 178);
    EXPECT_EQ(t.inCr[1], 71);
    selectEffectLuts(&t, 8);
    // This curve is flat at both ends: inputs up to 29 give 0 and inputs from 230 give 255.
    for (int32_t i = 0; i <= 29; ++i) EXPECT_EQ(t.inCr[i], 0) << i;
    for (int32_t i = 230; i < 256; ++i) EXPECT_EQ(t.inCr[i], 255) << i;
    selectEffectLuts(&t, 9);
    EXPECT_EQ(t.inCb[0], 51);
    EXPECT_EQ(t.inCb[255], 204);
    EXPECT_EQ(t.inCr[100], 111);
    // The tables still hold mode 9's curves when this loop starts, so mode 0 passes only if the
    // identity is really written. Modes 12 and -1 lie outside the set and must give the identity
    // in outR too.
    for (int32_t mode : {0, 1, 4, 12, -1}) {
        selectEffectLuts(&t, mode);
        for (int32_t i = 0; i < 256; ++i) EXPECT_EQ(t.outR[i], i);
    }
}

TEST(KitLookTables, ChromaRemapTurnsHueAboutAShiftedNeutral) {
    std::vector<uint8_t> cb(65536), cr(65536);
    buildChromaRemap(cb.data(), cr.data());
    // The remaps are indexed by Cb x 256 + Cr. Neutral input (128, 128) comes out as (127, 127),
    // the centre from which the offsets below are measured. The offset (40, 0) becomes (45, 8),
    // whose length is about 45.7.
    EXPECT_EQ(cb[128 * 256 + 128], 127);
    EXPECT_EQ(cr[128 * 256 + 128], 127);
    // Saturation grows: a pure Cb offset of 40 comes back longer and turned towards Cr.
    EXPECT_EQ(cb[168 * 256 + 128], 127 + 45);
    EXPECT_EQ(cr[168 * 256 + 128], 127 + 8);
    // The 32-bit FNV-1a hash over both tables, taking a Cb entry and then a Cr entry at each
    // index. The order matters: hashing one whole table after the other would give a different
    // value. Unsigned overflow wraps, as the hash needs.
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < 65536; ++i) hash = (hash ^ cb[i]) * 16777619u, hash = (hash ^ cr[i]) * 16777619u;
    EXPECT_EQ(hash, 1359196408u) << "checksum of the remap tables";
}

// ---------------------------------------------------------------------------------------------
// Processing
// ---------------------------------------------------------------------------------------------
class KitLooks : public ::testing::Test {
protected:
    // The engine owns the core, so the core pointer is valid only until the engine is released and
    // must not be released separately.
    void SetUp() override {
        ASSERT_EQ(createRetouchEngineWithAllocator(alloc.get(), &engine), 0);
        core = engine->core;
    }
    void TearDown() override {
        // The release has to come before the checks, because the live engine still holds blocks
        // from the allocator. Afterwards nothing may be outstanding, no bad free may have been
        // counted and no worker thread may still run.
        engine->ops->release(engine);
        EXPECT_EQ(alloc.outstanding(), 0);
        EXPECT_EQ(alloc.badFrees(), 0);
        EXPECT_EQ(kitWorkerThreadsRunning(), 0);
    }
    CountingAllocator alloc;
    RetouchEngine* engine = nullptr;
    RetouchCore* core = nullptr;
};

TEST_F(KitLooks, GreyscaleKeepsLumaInEveryFormat) {
    const RgbPhoto photo = vmrk_test::loadAstronaut();
    for (uint32_t format : {kFmtPlanar444, kFmtPlanar422, kFmtPlanar420, kFmtSemiPlanar420,
                            kFmtSemiPlanar420CrFirst, kFmtPacked422YCbYCr, kFmtPacked422CbYCrY}) {
        KitPhoto image;
        vmrk_test::toKitImage(photo, format, &image);
        // The look overwrites the planes in place, and readYcc goes through the descriptor, so the
        // reference needs a descriptor pointing at its own planes.
        const KitPhoto before = clone(image);
        ASSERT_EQ(engine->ops->processImage(engine, &image.image, 4), 0) << std::hex << format;
        // The format field must read the same after the call, including for the Cr-first layout.
        EXPECT_EQ(image.image.format, format);
        for (int32_t y = 0; y < photo.height; ++y)
            for (int32_t x = 0; x < photo.width; ++x) {
                uint8_t a[3], b[3];
                vmrk_test::readYcc(image.image, x, y, a);
                vmrk_test::readYcc(before.image, x, y, b);
                ASSERT_EQ(a[0], b[0]) << std::hex << format << std::dec << " " << x << "," << y;
                ASSERT_EQ(a[1], 128);
                ASSERT_EQ(a[2], 128);
            }
    }
    // A call through the engine leaves a mark in both histories, its own and that of the core it
    // passes the work to.
    EXPECT_EQ(engine->callHistory & kEngineCalledProcessImage, kEngineCalledProcessImage);
    EXPECT_EQ(core->callHistory & kCoreCalledProcessImage, kCoreCalledProcessImage);
}

TEST_F(KitLooks, IdentityLookOnlyRoundsTheRoundTrip) {
    const RgbPhoto photo = vmrk_test::loadAstronaut();
    KitPhoto image;
    vmrk_test::toKitImage(photo, kFmtPlanar444, &image);
    // A plain copy is enough here because the loop below reads the plane vectors directly and
    // never follows the copied descriptor's pointers.
    const KitPhoto before = image;
    ASSERT_EQ(core->ops->processImage(core, &image.image, 0), 0);
    int32_t worstLuma = 0;
    for (size_t i = 0; i < image.planes[0].size(); ++i)
        worstLuma = std::max(worstLuma, std::abs(int32_t(image.planes[0][i]) - before.planes[0][i]));
    // Going to RGB and back may move luma by one level through rounding, so exact equality would
    // be too strict.
    EXPECT_LE(worstLuma, 1);
}

TEST_F(KitLooks, ModesOutsideTheSetAndModeOneLeaveTheImage) {
    const RgbPhoto photo = vmrk_test::tile(vmrk_test::loadAstronaut(), 1, 1);
    KitPhoto image;
    vmrk_test::toKitImage(photo, kFmtSemiPlanar420CrFirst, &image);
    const std::vector<uint8_t> before = bytes(image);
    // Pairs of mode and expected status: mode 1 answers 97, while modes outside the set answer -4.
    // The image bytes must stay the same in both cases.
    const std::pair<int32_t, int32_t> cases[] = {{1, 97}, {12, -4}, {-1, -4}, {1000, -4}};
    for (const auto& c : cases) {
        EXPECT_EQ(engine->ops->processImage(engine, &image.image, c.first), c.second) << c.first;
        EXPECT_EQ(bytes(image), before);
    }
    // Read before the direct core call below, so that it speaks for the engine calls alone: the
    // engine turned those modes away without the core recording a process call.
    EXPECT_EQ(core->callHistory & kCoreCalledProcessImage, 0u);
    EXPECT_EQ(core->ops->processImage(core, nullptr, 3), -4);
    // The descriptor copies share the image's planes, so the byte comparison at the end also shows
    // that the refused height and the refused format wrote nothing.
    ImageDescriptor small = image.image;
    small.height = 63;
    EXPECT_EQ(engine->ops->processImage(engine, &small, 3), -4);
    ImageDescriptor rgb = image.image;
    rgb.format = kFmtRgb24;
    EXPECT_EQ(engine->ops->processImage(engine, &rgb, 3), -6);
    EXPECT_EQ(bytes(image), before);
}

TEST_F(KitLooks, StripsOfAHundredRowsReachTheLastRow) {
    RgbPhoto p;
    // 250 is not a multiple of 100, so strips of a hundred rows leave a last one of 50. The
    // strongly red fill has chroma far from 128, so any row the greyscale look missed would show
    // up in the checks below.
    p.width = 64, p.height = 250;
    p.rgb.assign(size_t(64) * 250 * 3, 0);
    for (size_t i = 0; i < p.rgb.size(); i += 3) p.rgb[i] = 200, p.rgb[i + 1] = 60, p.rgb[i + 2] = 30;
    KitPhoto image;
    vmrk_test::toKitImage(p, kFmtPlanar420, &image);
    ASSERT_EQ(core->ops->processImage(core, &image.image, 4), 0);
    for (uint8_t v : image.planes[1]) ASSERT_EQ(v, 128);
    for (uint8_t v : image.planes[2]) ASSERT_EQ(v, 128);
}

TEST_F(KitLooks, PackedTakesChromaFromTheRightPixelPlanarFromTheLeft) {
    // Left pixels bright, right pixels dark: mode 3's fixed chroma clips differently on each.
    auto make = [](uint32_t format, KitPhoto* out) {
        RgbPhoto p;
        p.width = 64, p.height = 64;
        p.rgb.assign(size_t(64) * 64 * 3, 0);
        // Black input gives the same chroma everywhere. Luma is then overwritten directly in the
        // planes, so the two pixels of a pair differ in luma alone.
        vmrk_test::toKitImage(p, format, out);
        for (int32_t y = 0; y < 64; ++y)
            for (int32_t x = 0; x < 64; ++x) {
                const uint8_t Y = (x & 1) ? 40 : 250;
                // A packed row takes 64 x 2 = 128 bytes with luma on the even ones, so pixel x
                // sits at byte 2x. The planar luma row is 64 bytes with one per pixel.
                if (format == kFmtPacked422YCbYCr)
                    out->planes[0][size_t(y) * 128 + 2 * x] = Y;
                else
                    out->planes[0][size_t(y) * 64 + x] = Y;
            }
    };
    // The chroma a look gives a pixel of luma Y on its own.
    auto chromaOf = [&](uint8_t Y) {
        RgbPhoto p;
        p.width = 64, p.height = 64;
        p.rgb.assign(size_t(64) * 64 * 3, 0);
        KitPhoto one;
        // In 4:4:4 each pixel has its own chroma, so the result does not depend on which pixel of
        // a pair is chosen.
        vmrk_test::toKitImage(p, kFmtPlanar444, &one);
        std::fill(one.planes[0].begin(), one.planes[0].end(), Y);
        EXPECT_EQ(core->ops->processImage(core, &one.image, 3), 0);
        return std::make_pair(one.planes[1][0], one.planes[2][0]);
    };
    const auto bright = chromaOf(250), dark = chromaOf(40);
    // If both lumas gave the same chroma, the comparisons below could not tell left from right.
    ASSERT_NE(bright, dark);
    KitPhoto packed, planar;
    make(kFmtPacked422YCbYCr, &packed);
    make(kFmtPlanar422, &planar);
    ASSERT_EQ(core->ops->processImage(core, &packed.image, 3), 0);
    ASSERT_EQ(core->ops->processImage(core, &planar.image, 3), 0);
    uint8_t a[3], b[3];
    // Pixels 10 and 11 share one chroma sample: 10 is the bright left pixel and 11 the dark right
    // one. The packed image must therefore show the dark pixel's chroma and the planar one the
    // bright pixel's.
    vmrk_test::readYcc(packed.image, 10, 10, a);
    vmrk_test::readYcc(planar.image, 10, 10, b);
    EXPECT_EQ(std::make_pair(a[1], a[2]), dark);
    EXPECT_EQ(std::make_pair(b[1], b[2]), bright);
}

TEST_F(KitLooks, ChromaRemapLeavesLuma) {
    const RgbPhoto photo = vmrk_test::loadAstronaut();
    for (uint32_t format : {kFmtPlanar420, kFmtPacked422CbYCrY, kFmtPlanar444}) {
        KitPhoto image;
        vmrk_test::toKitImage(photo, format, &image);
        const KitPhoto before = clone(image);
        ASSERT_EQ(core->ops->processImage(core, &image.image, 11), 0);
        // The expected values come from freshly built remaps, looked up with the chroma the image
        // had before the call.
        std::vector<uint8_t> cb(65536), cr(65536);
        buildChromaRemap(cb.data(), cr.data());
        // The odd steps make the sampled points fall on even and odd rows and columns, so both
        // positions within a shared chroma sample are visited.
        for (int32_t y = 0; y < 400; y += 7)
            for (int32_t x = 0; x < 400; x += 5) {
                uint8_t a[3], b[3];
                vmrk_test::readYcc(image.image, x, y, a);
                vmrk_test::readYcc(before.image, x, y, b);
                ASSERT_EQ(a[0], b[0]);
                ASSERT_EQ(a[1], cb[b[1] * 256 + b[2]]);
                ASSERT_EQ(a[2], cr[b[1] * 256 + b[2]]);
            }
    }
}

TEST_F(KitLooks, OutOfMemoryLeavesTheImageOrProcessesItFully) {
    const RgbPhoto photo = vmrk_test::loadAstronaut();
    KitPhoto reference;
    vmrk_test::toKitImage(photo, kFmtSemiPlanar420CrFirst, &reference);
    const std::vector<uint8_t> original = bytes(reference);
    // A run with no refused allocation supplies the bytes that each completed run below must
    // reproduce.
    ASSERT_EQ(core->ops->processImage(core, &reference.image, 11), 0);
    const std::vector<uint8_t> processed = bytes(reference);
    int completed = 0, refused = 0;
    for (int n = 1; n < 30; ++n) {
        KitPhoto image;
        vmrk_test::toKitImage(photo, kFmtSemiPlanar420CrFirst, &image);
        // Armed just before the call and switched off right after it, so the nth allocation
        // refused is one made by processImage.
        alloc.failAt(n);
        const int32_t status = core->ops->processImage(core, &image.image, 11);
        alloc.failAt(0);
        EXPECT_EQ(image.image.format, kFmtSemiPlanar420CrFirst);
        if (status == 0) {
            // A refused allocation may still end in success, but then the output has to match the
            // reference exactly; a partly processed image is not accepted.
            EXPECT_EQ(bytes(image), processed) << n;
            ++completed;
        } else {
            EXPECT_EQ(status, -3) << n;
            EXPECT_EQ(bytes(image), original) << n;
            ++refused;
        }
        // The two blocks left belong to the live engine; whatever the call itself allocated must
        // be gone on success and on failure alike.
        EXPECT_EQ(alloc.outstanding(), 2);
    }
    // Of the 29 runs exactly four may be refused. The others must complete, whether the refused
    // allocation came later or was never reached.
    EXPECT_EQ(refused, 4);  // tables, remaps, pool, pool workers
    EXPECT_GT(completed, 8);
}

// Pins every output byte of every look on two layouts, so that a faster pixel loop is shown to
// compute the same thing.
TEST_F(KitLooks, OutputBytesArePinned) {
    const RgbPhoto photo = vmrk_test::loadAstronaut();
    std::vector<uint32_t> hashes;
    for (uint32_t format : {kFmtPlanar420, kFmtPacked422YCbYCr}) {
        for (int32_t mode = 0; mode < kLookCount; ++mode) {
            KitPhoto image;
            vmrk_test::toKitImage(photo, format, &image);
            core->ops->processImage(core, &image.image, mode);
            uint32_t hash = 2166136261u;
            for (uint8_t b : bytes(image)) hash = (hash ^ b) * 16777619u;
            hashes.push_back(hash);
        }
    }
    // Twelve hashes for planar 4:2:0 come first, then twelve for the packed layout, each in mode
    // order. Mode 3 of the packed layout is thus entry 12 + 3 = 15. A change to one look's output
    // shows up in two entries twelve apart.
    const std::vector<uint32_t> expected = {
        209072786, 2479168663, 1768764022, 1167768278, 1662542204, 2110503255, 2560813502, 2148195313,
        237750520, 2824028790, 1200505554, 2902961131, 5414827,    733181252,  127069583,  961917710,
        601436854, 3595342380, 314161421,  883947934,  420793905,  1574932548, 1743111737, 1355859847,
    };
    EXPECT_EQ(hashes, expected);
}

TEST_F(KitLooks, SheetOfTheTwelveLooks) {
    const RgbPhoto photo = vmrk_test::loadAstronaut();
    RgbPhoto sheet;
    sheet.width = 4 * 200, sheet.height = 3 * 200;
    sheet.rgb.assign(size_t(sheet.width) * sheet.height * 3, 0);
    for (int32_t mode = 0; mode < kLookCount; ++mode) {
        KitPhoto image;
        vmrk_test::toKitImage(photo, kFmtPlanar420, &image);
        const int32_t status = engine->ops->processImage(engine, &image.image, mode);
        // Mode 1 reports 97 and leaves the image alone, so its tile shows the unprocessed photo.
        ASSERT_EQ(status, mode == 1 ? 97 : 0) << mode;
        const RgbPhoto look = vmrk_test::toRgb(image.image);
        // Tiles run four to a row: mode 6 starts at x = 2 x 200 = 400 and y = 1 x 200 = 200.
        // Taking every second pixel shrinks a 400 x 400 area to one tile.
        const int32_t ox = (mode % 4) * 200, oy = (mode / 4) * 200;
        for (int32_t y = 0; y < 200; ++y)
            for (int32_t x = 0; x < 200; ++x) std::memcpy(sheet.at(ox + x, oy + y), look.at(2 * x, 2 * y), 3);
    }
    vmrk_test::savePng(sheet, "looks_sheet.png");
}

}  // namespace
