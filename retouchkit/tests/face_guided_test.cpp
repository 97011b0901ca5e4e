/*
 * Runs the face-guided correction and rating from the bottom up. The tables, measurements and plan
 * arithmetic are first checked on synthetic input, then whole calls are made on a real photo
 * through the core and engine operations. Results are judged by status code, by image bytes before
 * and after, and by the counting allocator, which can also be told to fail a chosen allocation.
 * The photo tests share one fixture that builds a fresh engine per test and, once the engine is
 * released, checks that no block or worker thread is left. Several expected values are pinned, so
 * a deliberate change to the arithmetic needs new numbers here.
 */
#include "retouchkit/face_guided.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "kit_photo_support.h"
#include "kit_test_support.h"
#include "retouchkit/engine.h"
#include "retouchkit/face_list.h"
#include "retouchkit/workers.h"

using namespace vmrk;
using vmrk_test::CountingAllocator;
using vmrk_test::KitPhoto;
using vmrk_test::RgbPhoto;

namespace {

// An RGB working copy with every pixel set to one colour.
struct RgbCopy {
    // The struct owns the pixels, and image holds a raw pointer into them. A plain copy of the
    // struct would therefore have a descriptor that still addresses the source's buffer, so these
    // objects are built in place and passed by address.
    std::vector<uint8_t> bytes;
    ImageDescriptor image{};
    // The cast comes first so that the whole product is computed in size_t rather than in 32-bit
    // integers.
    RgbCopy(int32_t w, int32_t h, uint8_t r, uint8_t g, uint8_t b) : bytes(size_t(w) * h * 3) {
        for (size_t i = 0; i < bytes.size(); i += 3) bytes[i] = r, bytes[i + 1] = g, bytes[i + 2] = b;
        image.format = kFmtRgb24;
        image.width = uint32_t(w);
        image.height = uint32_t(h);
        image.planes[0].stride = w * 3;
        image.planes[0].data = bytes.data();
    }
};

// ---------------------------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------------------------
TEST(KitFaceGuidedTables, BrightenCurveIsThePowerCurve) {
    // A worked entry: for i = 128, 255 x (128 / 255)^0.75 is 152.07, stored as 152. The face tone
    // test below uses that same 152.
    for (int32_t i = 0; i < 256; ++i)
        EXPECT_EQ(brightenCurve[i], int32_t(std::lround(255.0 * std::pow(i / 255.0, 0.75)))) << i;
}

// The table is flat at 768 up to 109, climbs, and is flat at 1024 from 149. Only the two ends of
// the climb are listed value by value. The entries between 114 and 145 are held by the monotone
// check, the step limit of 7 and the checksum together.
TEST(KitFaceGuidedTables, MedianWeightTableFollowsItsRule) {
    for (int32_t m = 0; m <= 109; ++m) EXPECT_EQ(faceMedianWeightTable[m], 768) << m;
    for (int32_t m = 149; m < 256; ++m) EXPECT_EQ(faceMedianWeightTable[m], 1024) << m;
    const int32_t listed[][2] = {{110, 774}, {111, 780},  {112, 787},  {113, 794}, {114, 800},
                                 {145, 998}, {146, 1005}, {147, 1012}, {148, 1018}};
    for (const auto& l : listed) EXPECT_EQ(faceMedianWeightTable[l[0]], l[1]) << l[0];
    int64_t checksum = 0;
    for (int32_t m = 0; m < 256; ++m) {
        if (m > 0) {
            EXPECT_GE(faceMedianWeightTable[m], faceMedianWeightTable[m - 1]) << m;
            EXPECT_LE(faceMedianWeightTable[m] - faceMedianWeightTable[m - 1], 7) << m;
        }
        // Weighting by m + 1 makes position count: swapping two unequal entries changes this sum,
        // while a plain sum would not notice.
        checksum += int64_t(m + 1) * faceMedianWeightTable[m];
    }
    EXPECT_EQ(checksum, 31504512);
}

// ---------------------------------------------------------------------------------------------
// Measurements
// ---------------------------------------------------------------------------------------------
TEST(KitHistogramPercentiles, LowHighAndMiddle) {
    CountingAllocator alloc;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint8_t low, high, middle;
    };
    std::vector<uint8_t> ramp(256);
    for (int32_t i = 0; i < 256; ++i) ramp[size_t(i)] = uint8_t(i);
    // The flat inputs show the limits on the results. Low stays within 1 to 50 and high within 230
    // to 254, however extreme the samples are. Middle comes out one above the median level, so 100
    // gives 101, but 255 gives 254.
    const Case cases[] = {
        {"all 100", std::vector<uint8_t>(1000, 100), 50, 230, 101},
        {"ramp", ramp, 1, 254, 128},
        {"all 255", std::vector<uint8_t>(77, 255), 50, 254, 254},
        {"all 0", std::vector<uint8_t>(77, 0), 1, 230, 1},
    };
    for (const Case& c : cases) {
        uint8_t low = 0, high = 0, middle = 0;
        ASSERT_EQ(
            histogramPercentiles(alloc.get(), c.bytes.data(), uint32_t(c.bytes.size()), &low, &high, &middle),
            0);
        EXPECT_EQ(low, c.low) << c.what;
        EXPECT_EQ(high, c.high) << c.what;
        EXPECT_EQ(middle, c.middle) << c.what;
    }
    uint8_t l, h, m;
    // An empty sample count and a null buffer are both refused with -4, which is distinct from the
    // -3 given when an allocation fails.
    EXPECT_EQ(histogramPercentiles(alloc.get(), ramp.data(), 0, &l, &h, &m), -4);
    EXPECT_EQ(histogramPercentiles(alloc.get(), nullptr, 5, &l, &h, &m), -4);
    // failAt(n) makes the n-th allocation from here on fail, and failAt(0) switches that off
    // again.
    alloc.failAt(1);
    EXPECT_EQ(histogramPercentiles(alloc.get(), ramp.data(), 5, &l, &h, &m), -3);
    alloc.failAt(0);
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(KitBuildLevelsTable, StretchesBetweenBlackAndWhite) {
    CountingAllocator alloc;
    uint8_t identity[256];
    for (int32_t i = 0; i < 256; ++i) identity[i] = uint8_t(i);
    uint8_t* t = nullptr;
    // With black 0 and white 255 the step is 261120 / 255 / 1024 = 1, and the count starts at one
    // on the black level itself. That is why entry j holds j + 1 and 255 is already reached at
    // 254.
    ASSERT_EQ(buildLevelsTable(alloc.get(), identity, 0, 255, &t), 0);
    for (int32_t j = 0; j < 254; ++j) EXPECT_EQ(t[j], j + 1) << j;
    EXPECT_EQ(t[254], 255);
    EXPECT_EQ(t[255], 255);
    kitFree(alloc.get(), t);

    ASSERT_EQ(buildLevelsTable(alloc.get(), identity, 20, 220, &t), 0);
    // Entries below black are 0. The ramp then reaches its end one entry before white: at 219 it
    // is 200 steps of 1.275, which is 255.
    EXPECT_EQ(t[19], 0);
    EXPECT_EQ(t[20], 1);     // round(261120 / 200 / 1024) = round(1.27)
    EXPECT_EQ(t[120], 129);  // round(261120 x 101 / 200 / 1024)
    EXPECT_EQ(t[219], 255);
    EXPECT_EQ(t[220], 255);
    kitFree(alloc.get(), t);

    // White at or below black: the upper fill wins where the two overlap.
    ASSERT_EQ(buildLevelsTable(alloc.get(), identity, 200, 100, &t), 0);
    // Entries 100 to 199 are both below black (200) and at or above white (100). They must read
    // 255, so only entries below 100 stay 0.
    EXPECT_EQ(t[99], 0);
    EXPECT_EQ(t[100], 255);
    EXPECT_EQ(t[199], 255);
    kitFree(alloc.get(), t);

    // The curve is read first.
    uint8_t constant[256];
    std::memset(constant, 128, sizeof constant);
    // Each index is first replaced by the curve's value, here 128 everywhere, and only then
    // stretched. Level 128 maps to 129 with these limits, so both ends of the table give 129.
    ASSERT_EQ(buildLevelsTable(alloc.get(), constant, 0, 255, &t), 0);
    EXPECT_EQ(t[0], 129);
    EXPECT_EQ(t[255], 129);
    kitFree(alloc.get(), t);
    alloc.failAt(1);
    EXPECT_EQ(buildLevelsTable(alloc.get(), identity, 0, 255, &t), -3);
    alloc.failAt(0);
    EXPECT_EQ(alloc.outstanding(), 0);
}

// Checks the two tone curves, which mix the identity with the brightening curve by a weight out of
// 4096 that depends on the face's median. The whole picture gets a smaller weight than the face,
// so a dark face is lifted more than its surroundings.
TEST(KitEstimateFaceTone, DarkFacesBrightenAndBrightFacesDoNot) {
    CountingAllocator alloc;
    const RgbCopy whole(64, 48, 100, 100, 100);
    struct Case {
        uint8_t faceLevel;
        int32_t faceCurve128, wholeCurve128;
    };
    // g = 2557 for a median of 109 or less (g2 = 1704); 0 from 149.
    const Case cases[] = {{100, 142, (1704 * 152 + (4096 - 1704) * 128) / 4096}, {200, 128, 128}};
    for (const Case& c : cases) {
        const RgbCopy face(30, 40, c.faceLevel, c.faceLevel, c.faceLevel);
        FaceToneEstimate tone;
        ASSERT_EQ(estimateFaceTone(alloc.get(), &whole.image, &face.image, &tone), 0);
        EXPECT_EQ(tone.faceCurve[128], c.faceCurve128) << int(c.faceLevel);
        EXPECT_EQ(tone.wholeCurve[128], c.wholeCurve128) << int(c.faceLevel);
        // Whole picture: low 50, high 230.
        EXPECT_EQ(tone.wholeBlack, tone.wholeCurve[50]);
        // The white point of the whole picture is the larger of the two curves at 230, so it can
        // never lie below what the face curve reaches there.
        EXPECT_EQ(tone.wholeWhite, std::max(tone.wholeCurve[230], tone.faceCurve[230]));
        EXPECT_EQ(tone.faceWhite, tone.faceCurve[230]);
        // The face's black point has to stay within 15 levels of the picture's, whichever way they
        // differ.
        EXPECT_LE(std::abs(int32_t(tone.faceBlack) - tone.wholeBlack), 15);
        if (c.faceLevel == 200) {
            // With weight 0 the face curve must be the identity at every level, not just at the
            // sampled 128.
            for (int32_t i = 0; i < 256; ++i) EXPECT_EQ(tone.faceCurve[i], i);
        }
        // On success the caller owns both curves and has to free them with the allocator that was
        // passed in.
        kitFree(alloc.get(), tone.wholeCurve);
        kitFree(alloc.get(), tone.faceCurve);
    }
    ImageDescriptor empty{};
    FaceToneEstimate tone;
    EXPECT_EQ(estimateFaceTone(alloc.get(), &whole.image, &empty, &tone), -4);
    // Each of the first four allocations is made to fail in turn. The test frees nothing after a
    // failure, so the final count of 0 shows that the function releases whatever it had already
    // obtained.
    for (int n = 1; n <= 4; ++n) {
        alloc.failAt(n);
        EXPECT_EQ(estimateFaceTone(alloc.get(), &whole.image, &whole.image, &tone), -3) << n;
    }
    alloc.failAt(0);
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(KitEstimateFaceColour, SaturatedOrBlackFacesGiveUnityGains) {
    RetouchEngine* engine = nullptr;
    CountingAllocator alloc;
    ASSERT_EQ(createRetouchEngineWithAllocator(alloc.get(), &engine), 0);
    const uint8_t colours[][3] = {{255, 0, 0}, {0, 0, 255}, {0, 0, 0}};
    for (const auto& c : colours) {
        RgbCopy face(20, 20, c[0], c[1], c[2]);
        int32_t *r = nullptr, *g = nullptr, *b = nullptr;
        ASSERT_EQ(estimateFaceColour(engine->core, &face.image, &r, &g, &b), 0);
        // Gains are fixed point with 1024 as unity. Colours that say nothing useful about skin
        // have to leave all three channels unchanged over the whole range of levels.
        for (int32_t i = 0; i < 256; ++i) {
            EXPECT_EQ(r[i], 1024) << i;
            EXPECT_EQ(g[i], 1024) << i;
            EXPECT_EQ(b[i], 1024) << i;
        }
        kitFree(alloc.get(), r), kitFree(alloc.get(), g), kitFree(alloc.get(), b);
    }
    RgbCopy grey(4, 4, 9, 9, 9);
    // Only the format field is changed. A layout other than 24-bit RGB is reported as -6, not as
    // the -4 used for bad arguments.
    grey.image.format = kFmtRgb32;
    int32_t *r, *g, *b;
    EXPECT_EQ(estimateFaceColour(engine->core, &grey.image, &r, &g, &b), -6);
    // The engine takes its own memory from this allocator, so it has to be released before the
    // count can be expected to be 0.
    engine->ops->release(engine);
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(KitEstimateFaceColour, PaleSkinIsPulledTowardsTheModel) {
    RetouchEngine* engine = nullptr;
    ASSERT_EQ(createRetouchEngine(&engine), 0);
    // A greyish face: too little red for the model, so red gains rise above unity in the middle.
    RgbCopy face(30, 30, 150, 140, 135);
    int32_t *r, *g, *b;
    ASSERT_EQ(estimateFaceColour(engine->core, &face.image, &r, &g, &b), 0);
    EXPECT_GT(r[140], 1024);
    EXPECT_LT(b[140], 1024);
    EXPECT_EQ(r[250], 1024);  // faded out at the top
    EXPECT_EQ(r[0], 1024);    // and at the bottom
    // The gain tables come from the engine's allocator, so they go back to it, and this must
    // happen before the engine is released.
    kitFree(engine->allocator, r), kitFree(engine->allocator, g), kitFree(engine->allocator, b);
    engine->ops->release(engine);
}

// Follows one set of band ratios through both steps: measureSkinBands fills r, g and b, then
// buildSkinGainCurves turns them into gain tables of 256 entries. A band that took the model's
// ratios ends with unity gain, so thinly filled bands cause no correction.
TEST(KitSkinBands, BandsWithTooFewPixelsTakeTheModelRatios) {
    // 1000 pixels in band 3 and 7 (<= 1007 / 128) in band 5.
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 1000; ++i) bytes.insert(bytes.end(), {160, 140, 130});
    for (int i = 0; i < 7; ++i) bytes.insert(bytes.end(), {250, 220, 200});
    ImageDescriptor img{};
    img.format = kFmtRgb24, img.width = 1007, img.height = 1;
    img.planes[0].stride = 1007 * 3, img.planes[0].data = bytes.data();
    int32_t r[6], g[6], b[6];
    ASSERT_EQ(measureSkinBands(nullptr, &img, r, g, b), 0);
    // The ratio is red over the pixel's level in units of 1024: 160 x 1024 / 143 = 1145 after the
    // integer division.
    EXPECT_EQ(r[3], int32_t(160u * 1000 * 1024 / (143u * 1000)));
    // Seven pixels are not enough, since 1007 / 128 is 7 in integers and a band at that limit
    // still falls back to the model. Band 0, checked next, has no pixels at all.
    EXPECT_EQ(r[5], skinTargetRed[5]);
    EXPECT_EQ(b[0], skinTargetBlue[0]);
    RetouchAllocator* a = defaultRetouchAllocator();
    int32_t *gr, *gg, *gb;
    ASSERT_EQ(buildSkinGainCurves(a, r, g, b, &gr, &gg, &gb), 0);
    // Band 3's red ratio 1145 lies more than 154 below band 2's 1311: it is moved to 1157.
    EXPECT_EQ(r[3], 1157);
    // This is 1124, a gain of nearly 10 percent over unity. It is computed from the moved ratio
    // 1157 and not from the measured 1145.
    EXPECT_EQ(gr[150], 1270 * 1024 / 1157);
    EXPECT_EQ(gr[255], 1024);  // band 5 took the model ratio
    EXPECT_EQ(gg[10], 1024);   // band 0 too
    kitFree(a, gr), kitFree(a, gg), kitFree(a, gb);
}

TEST(KitConvertToRgb, FullRangeConversionAndItsChecks) {
    KitPhoto src;
    RgbPhoto p;
    p.width = 4, p.height = 2;
    p.rgb.assign(24, 0);
    vmrk_test::toKitImage(p, kFmtPlanar444, &src);
    // The samples are written straight into the planes after the conversion from RGB, because no
    // RGB pixel could produce this combination. Red would be 128 + 1.402 x 127, about 306, and has
    // to be held at 255.
    src.planes[0][0] = 128, src.planes[1][0] = 128, src.planes[2][0] = 255;  // red beyond the gamut
    src.planes[0][1] = 77, src.planes[1][1] = 128, src.planes[2][1] = 128;
    RgbCopy out(4, 2, 0, 0, 0);
    ASSERT_EQ(convertToRgb(&src.image, &out.image), 0);
    EXPECT_EQ(out.bytes[0], 255);
    EXPECT_EQ(out.bytes[1], 37);  // 128 - 46802 x 127 / 65536 = 37.3
    EXPECT_EQ(out.bytes[2], 128);
    EXPECT_EQ(out.bytes[3], 77);
    EXPECT_EQ(out.bytes[4], 77);
    EXPECT_EQ(out.bytes[5], 77);
    RgbCopy small(2, 2, 0, 0, 0);
    // The output must have the source's size: 2 x 2 does not fit 4 x 2. The line after this shows
    // that an RGB source is refused too.
    EXPECT_EQ(convertToRgb(&src.image, &small.image), -4);
    EXPECT_EQ(convertToRgb(&out.image, &out.image), -4);
}

// ---------------------------------------------------------------------------------------------
// Correction plan
// ---------------------------------------------------------------------------------------------
TEST(KitCorrectionPlan, MaskReductionIsTheNearestPowerOfTwo) {
    struct Case {
        uint32_t w, h, family, u, mw, mh;
    };
    // Each row gives width, height, layout family, expected reduction and expected mask size. In
    // family 3 odd sizes are rounded up: 319 gives 320 at reduction 1, and 999 gives 500 at
    // reduction 2.
    const Case cases[] = {
        {2000, 1500, 3, 2, 1000, 750}, {319, 200, 3, 1, 320, 200},   {640, 480, 1, 1, 640, 480},
        {4000, 3000, 3, 4, 1000, 750}, {6000, 4000, 2, 8, 750, 500}, {1000, 999, 3, 2, 500, 500},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(correctionMaskReduction(c.w, c.h), int32_t(c.u)) << c.w;
        uint32_t mw, mh;
        correctionMaskSize(c.w, c.h, c.family, &mw, &mh);
        EXPECT_EQ(mw, c.mw) << c.w;
        EXPECT_EQ(mh, c.mh) << c.w;
    }
}

TEST(KitCorrectionPlan, StripsOf2000By1500) {
    int32_t rows[64];
    // The plan is written as pairs of first row and end row, the end not included. The capacity
    // passed is counted in pairs, so 64 integers hold 32 strips.
    ASSERT_EQ(correctionStrips(1500, 2, 3, rows, 32), 15);
    for (int32_t i = 0; i < 14; ++i) {
        EXPECT_EQ(rows[2 * i], 102 * i);
        EXPECT_EQ(rows[2 * i + 1], 102 * (i + 1));
    }
    // Fourteen strips of 102 rows reach row 1428, and the last strip takes the remaining 72.
    EXPECT_EQ(rows[28], 1428);
    EXPECT_EQ(rows[29], 1500);
}

TEST(KitCorrectionPlan, StripsCoverEveryRowOnceAndNeverSplitAChromaRow) {
    for (uint32_t height : {64u, 99u, 100u, 201u, 205u, 301u, 600u, 1001u, 1500u, 3000u, 3001u}) {
        for (uint32_t s : {1u, 2u, 4u}) {
            for (uint32_t family : {1u, 3u}) {
                int32_t rows[2 * 128];
                const int32_t n = correctionStrips(height, s, family, rows, 128);
                ASSERT_LE(n, 128);
                int32_t next = 0;
                for (int32_t i = 0; i < n; ++i) {
                    // Every strip must start where the one before it ended, which rules out both
                    // gaps and overlaps. The check after the loop then makes sure that the last
                    // one ends at the image height.
                    EXPECT_EQ(rows[2 * i], next) << height << " " << s;
                    EXPECT_LT(rows[2 * i], rows[2 * i + 1]);
                    // The alignment rules apply to inner boundaries only, because the last strip
                    // ends at the image height, which may be odd.
                    if (rows[2 * i + 1] != int32_t(height)) {
                        if (family == 3) {
                            // In 4:2:0 one chroma row serves two luma rows. A boundary on an odd
                            // row would give the same chroma row to two strips.
                            EXPECT_EQ(rows[2 * i + 1] % 2, 0);
                        }
                        // Inner boundaries also fall on whole mask rows, each of which stands for
                        // s image rows.
                        EXPECT_EQ(rows[2 * i + 1] % int32_t(s), 0);
                    }
                    next = rows[2 * i + 1];
                }
                EXPECT_EQ(next, int32_t(height)) << height << " " << s << " " << family;
                // An odd 4:2:0 height never leaves its last row alone in a strip.
                if (family == 3 && (height & 1)) {
                    EXPECT_GE(rows[2 * n - 1] - rows[2 * n - 2], 2) << height << " " << s;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The correction on images
// ---------------------------------------------------------------------------------------------
class KitFaceGuidedOnPhoto : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(createRetouchEngineWithAllocator(alloc.get(), &engine), 0);
        core = engine->core;
        photo = vmrk_test::loadAstronaut();
        ASSERT_EQ(photo.width, 400);
    }
    void TearDown() override {
        // The release has to come first. The checks after it expect every block returned, no bad
        // free, and no worker thread still running.
        engine->ops->release(engine);
        EXPECT_EQ(alloc.outstanding(), 0);
        EXPECT_EQ(alloc.badFrees(), 0);
        EXPECT_EQ(kitWorkerThreadsRunning(), 0);
    }
    // The astronaut's face, as the detector finds it.
    static VMR_FACE face() {
        VMR_FACE f{};
        f.id = 1;
        f.faceRect = {136, 50, 76, 76};
        f.leftEye = {157, 80};
        f.rightEye = {193, 80};
        f.mouthPoint = {175, 115};
        return f;
    }
    RetouchFaceEntry entry() const {
        const VMR_FACE f = face();
        RetouchFaceEntry e;
        buildFaceEntry(&f, photo.width, photo.height, &e);
        return e;
    }
    // Calls the core operation directly with one prepared face entry, bypassing the engine's step
    // of building the list. The config is a local because the operation writes to it: the colour
    // level is halved in place.
    int32_t correct(KitPhoto& image, int32_t tone, int32_t colour) {
        const RetouchFaceEntry e = entry();
        FaceGuidedConfig config = {12, tone, colour};
        return core->ops->autoCorrectByFace(core, &image.image, &e, 1, &config);
    }
    // Joins all planes into one buffer, luma first, so that a single comparison or hash covers
    // every sample.
    static std::vector<uint8_t> bytes(const KitPhoto& p) {
        std::vector<uint8_t> all;
        for (const auto& plane : p.planes) all.insert(all.end(), plane.begin(), plane.end());
        return all;
    }

    CountingAllocator alloc;
    RetouchEngine* engine = nullptr;
    RetouchCore* core = nullptr;
    RgbPhoto photo;
};

TEST_F(KitFaceGuidedOnPhoto, CorrectsThePhotoAndSavesIt) {
    KitPhoto image;
    vmrk_test::toKitImage(photo, kFmtPlanar420, &image);
    const std::vector<uint8_t> before = bytes(image);
    const VMR_FACE f = face();
    const int32_t levels[2] = {128, 128};
    ASSERT_EQ(engine->ops->autoCorrectByFace(engine, &image.image, &f, 1, levels), 0);
    EXPECT_EQ(engine->callHistory & kEngineCalledAutoCorrect, kEngineCalledAutoCorrect);
    EXPECT_EQ(core->callHistory & kCoreCalledAutoCorrect, kCoreCalledAutoCorrect);
    const std::vector<uint8_t> after = bytes(image);
    size_t changed = 0;
    int64_t faceLumaBefore = 0, faceLumaAfter = 0;
    for (size_t i = 0; i < before.size(); ++i) changed += before[i] != after[i];
    for (int32_t y = 70; y < 110; ++y)
        for (int32_t x = 150; x < 200; ++x) {
            // The luma plane comes first in the joined bytes and has 400 samples per row, so this
            // index needs no plane offset.
            faceLumaBefore += before[size_t(y) * 400 + x];
            faceLumaAfter += after[size_t(y) * 400 + x];
        }
    EXPECT_GT(changed, before.size() / 4);
    // The window is 50 x 40 = 2000 pixels, so the limit lets its mean luma move by less than 40
    // levels.
    EXPECT_LT(std::abs(faceLumaAfter - faceLumaBefore), 2000 * 40);  // a correction, not a new picture
    // The saved sheet shows the original on the left and the corrected photo on the right, for
    // looking at. No check depends on it.
    RgbPhoto sheet;
    sheet.width = 800, sheet.height = 400;
    sheet.rgb.assign(size_t(800) * 400 * 3, 0);
    const RgbPhoto corrected = vmrk_test::toRgb(image.image);
    for (int32_t y = 0; y < 400; ++y)
        for (int32_t x = 0; x < 400; ++x) {
            std::memcpy(sheet.at(x, y), photo.at(x, y), 3);
            std::memcpy(sheet.at(400 + x, y), corrected.at(x, y), 3);
        }
    vmrk_test::savePng(sheet, "correction_tone128_colour128.png");
}

// Pins every output byte of the correction for each format, so that a faster pixel loop is
// shown to compute the same thing.
TEST_F(KitFaceGuidedOnPhoto, OutputBytesArePinned) {
    const std::pair<uint32_t, uint32_t> cases[] = {
        {kFmtPlanar420, 2420988787u},
        {kFmtPlanar444, 4134784038u},
        {kFmtPlanar422, 3196134936u},
        {kFmtPacked422CbYCrY, 4209374608u},
    };
    for (const auto& c : cases) {
        KitPhoto image;
        vmrk_test::toKitImage(photo, c.first, &image);
        ASSERT_EQ(correct(image, 200, 255), 0);
        // This is the 32-bit FNV-1a hash. It depends on byte order as well as on values, and the
        // unsigned multiplication is meant to wrap. The pinned numbers also depend on the photo
        // and on the conversion in toKitImage.
        uint32_t hash = 2166136261u;
        for (uint8_t b : bytes(image)) hash = (hash ^ b) * 16777619u;
        EXPECT_EQ(hash, c.second) << std::hex << c.first;
    }
    // A 1200 x 800 mosaic: the mask is reduced by 2 and interpolated.
    const RgbPhoto mosaic = vmrk_test::tile(photo, 3, 2);
    for (const auto& c :
         {std::make_pair(kFmtPlanar420, 2165469601u), std::make_pair(kFmtPlanar444, 4018694139u)}) {
        KitPhoto image;
        vmrk_test::toKitImage(mosaic, c.first, &image);
        ASSERT_EQ(correct(image, 200, 255), 0);
        uint32_t hash = 2166136261u;
        for (uint8_t b : bytes(image)) hash = (hash ^ b) * 16777619u;
        EXPECT_EQ(hash, c.second) << std::hex << c.first << " mosaic";
    }
}

TEST_F(KitFaceGuidedOnPhoto, NothingToDoLeavesTheImageUntouched) {
    KitPhoto image;
    vmrk_test::toKitImage(photo, kFmtPlanar420, &image);
    const std::vector<uint8_t> before = bytes(image);
    // Status 97 means there was nothing to correct. It is not an error, but the image must stay
    // byte for byte the same.
    EXPECT_EQ(correct(image, 0, 0), 97);
    EXPECT_EQ(bytes(image), before);
    // Tone 0 with colour 1: the halved colour level is 0, yet the pass runs.
    const RetouchFaceEntry e = entry();
    FaceGuidedConfig config = {12, 0, 1};
    EXPECT_EQ(core->ops->autoCorrectByFace(core, &image.image, &e, 1, &config), 0);
    // 1 / 2 is 0 in integers, and the halved value is visible to the caller. The test for nothing
    // to do must therefore look at the levels as they were passed in.
    EXPECT_EQ(config.colourLevel, 0);
    // No face with an area.
    RetouchFaceEntry flat = e;
    flat.faceRect.width = 0;
    flat.eyeBox0 = flat.eyeBox1 = KitRect{0, 0, 0, 0};
    // The config is filled in again because the call above changed it.
    config = {12, 10, 10};
    EXPECT_EQ(core->ops->autoCorrectByFace(core, &image.image, &flat, 1, &config), 97);
}

TEST_F(KitFaceGuidedOnPhoto, RejectsBadEntriesBeforeTouchingTheImage) {
    KitPhoto image;
    vmrk_test::toKitImage(photo, kFmtPlanar420, &image);
    const std::vector<uint8_t> before = bytes(image);
    const RetouchFaceEntry good = entry();
    struct Case {
        const char* what;
        std::vector<RetouchFaceEntry> entries;
        int32_t status;
    };
    RetouchFaceEntry zeroA = good, zeroB = good, five = good, otherFive = good, outside = good,
                     eyeAway = good, eyeOut = good;
    // Id 0 may appear more than once, while any other id has to be unique within the list.
    zeroA.faceId = zeroB.faceId = 0;
    five.faceId = otherFive.faceId = 5;
    // 390 + 76 = 466, beyond the width of 400. The eye box at 395 with width 10 breaks the same
    // rule, ending at 405.
    outside.faceRect.x = 390;  // runs past the right edge
    eyeAway.eyeBox0 = KitRect{300, 300, 10, 10};
    eyeOut.eyeBox1 = KitRect{395, 10, 10, 10};
    const Case cases[] = {
        {"ids all zero, repeated", {zeroA, zeroB}, 0},
        {"ids 5 and 5", {five, otherFive}, -4},
        {"box outside, first entry", {outside, five}, -4},
        {"box outside, second entry", {five, outside}, -4},
        {"eye box not touching the face", {eyeAway}, -4},
        {"eye box outside the image", {eyeOut}, -4},
        {"no entries", {}, -4},
    };
    for (const Case& c : cases) {
        KitPhoto copy = image;
        // Copying the struct copies the raw plane pointers as well. Without this step the call
        // would work on image's samples, and the comparison of copy with before would prove
        // nothing.
        for (int32_t p = 0; p < 3; ++p) copy.image.planes[p].data = copy.planes[p].data();
        FaceGuidedConfig config = {12, 40, 40};
        EXPECT_EQ(
            core->ops->autoCorrectByFace(core, &copy.image, c.entries.empty() ? &good : c.entries.data(),
                                         int32_t(c.entries.size()), &config),
            c.status)
            << c.what;
        if (c.status != 0) {
            EXPECT_EQ(bytes(copy), before) << c.what;
        }
    }
    EXPECT_EQ(core->ops->autoCorrectByFace(core, &image.image, &good, 1, nullptr), -4);
    const VMR_FACE f = face();
    EXPECT_EQ(engine->ops->autoCorrectByFace(engine, &image.image, &f, 0, nullptr), -4);
    const int32_t levels[2] = {5, 5};
    EXPECT_EQ(engine->ops->autoCorrectByFace(engine, &image.image, &f, 0, levels), -4);
}

TEST_F(KitFaceGuidedOnPhoto, FormatsOfOneLayoutGiveTheSameCorrection) {
    // Pairs of formats that differ only in how the same samples are stored.
    const std::pair<uint32_t, uint32_t> pairs[] = {
        {kFmtPlanar420, kFmtSemiPlanar420},
        {kFmtSemiPlanar420, kFmtSemiPlanar420CrFirst},
        {kFmtPlanar422, kFmtPacked422YCbYCr},
        {kFmtPacked422YCbYCr, kFmtPacked422CbYCrY},
    };
    for (const auto& pr : pairs) {
        KitPhoto a, b;
        vmrk_test::toKitImage(photo, pr.first, &a);
        vmrk_test::toKitImage(photo, pr.second, &b);
        ASSERT_EQ(correct(a, 150, 200), 0);
        ASSERT_EQ(correct(b, 150, 200), 0);
        // The descriptor must still state the caller's format afterwards, whatever layout was used
        // during the work.
        EXPECT_EQ(b.image.format, pr.second);
        size_t diff = 0;
        for (int32_t y = 0; y < 400; ++y)
            for (int32_t x = 0; x < 400; ++x) {
                uint8_t pa[3], pb[3];
                // Pixels are compared through readYcc, because the raw bytes of two layouts differ
                // in order even when the samples agree.
                vmrk_test::readYcc(a.image, x, y, pa);
                vmrk_test::readYcc(b.image, x, y, pb);
                diff += std::memcmp(pa, pb, 3) != 0;
            }
        EXPECT_EQ(diff, 0u) << std::hex << pr.first << " " << pr.second;
    }
    KitPhoto full;
    vmrk_test::toKitImage(photo, kFmtPlanar444, &full);
    EXPECT_EQ(correct(full, 150, 200), 0);
}

// Fails each allocation in turn and accepts only two outcomes: full success with the usual result,
// or an error with the original bytes. A half-corrected image is never allowed. Once n exceeds the
// number of allocations in a run, nothing fails and the call simply completes.
TEST_F(KitFaceGuidedOnPhoto, OutOfMemoryLeavesTheImageOrCorrectsItFully) {
    KitPhoto reference;
    vmrk_test::toKitImage(photo, kFmtSemiPlanar420CrFirst, &reference);
    const std::vector<uint8_t> original = bytes(reference);
    ASSERT_EQ(correct(reference, 128, 128), 0);
    const std::vector<uint8_t> corrected = bytes(reference);
    int32_t completed = 0, refused = 0;
    for (int n = 1; n < 200; ++n) {
        KitPhoto image;
        vmrk_test::toKitImage(photo, kFmtSemiPlanar420CrFirst, &image);
        alloc.failAt(n);
        const int32_t status = correct(image, 128, 128);
        alloc.failAt(0);
        // Two blocks stay allocated for as long as the fixture's engine lives. A higher count here
        // would be a leak on the failure path just taken.
        EXPECT_EQ(alloc.outstanding(), 2) << n;
        EXPECT_EQ(image.image.format, kFmtSemiPlanar420CrFirst);
        if (status == 0) {
            // A strip whose task could not be queued ran on the calling thread.
            EXPECT_EQ(bytes(image), corrected) << n;
            ++completed;
        } else {
            EXPECT_TRUE(status == -3 || status == -4) << n << ": " << status;
            EXPECT_EQ(bytes(image), original) << n;
            ++refused;
        }
    }
    EXPECT_GT(completed, 0);
    EXPECT_GT(refused, 5);
}

TEST_F(KitFaceGuidedOnPhoto, EngineOperationsBuildAndReturnTheirEntries) {
    KitPhoto image;
    vmrk_test::toKitImage(photo, kFmtPlanar420, &image);
    const std::vector<uint8_t> before = bytes(image);
    const VMR_FACE f = face();
    const int32_t levels[2] = {128, 128};
    int32_t tone = 7, colour = 7;
    // The entry list is the first allocation of each engine operation.
    alloc.failAt(1);
    EXPECT_EQ(engine->ops->autoCorrectByFace(engine, &image.image, &f, 1, levels), -3);
    // Armed again, because the failure set before was used up by the call above.
    alloc.failAt(1);
    EXPECT_EQ(engine->ops->rateImage(engine, &image.image, &f, 1, &tone, &colour), -3);
    alloc.failAt(0);
    // The outputs were preset to 7, so reading 0 shows that a failed rating clears them and leaves
    // no stale marks.
    EXPECT_EQ(tone, 0);
    EXPECT_EQ(colour, 0);
    EXPECT_EQ(bytes(image), before);
    EXPECT_EQ(engine->ops->autoCorrectByFace(nullptr, &image.image, &f, 1, levels), -4);
    EXPECT_EQ(engine->ops->autoCorrectByFace(engine, nullptr, &f, 1, levels), -4);
    EXPECT_EQ(engine->ops->autoCorrectByFace(engine, &image.image, nullptr, 1, levels), -4);
    EXPECT_EQ(engine->ops->rateImage(engine, &image.image, nullptr, 1, &tone, &colour), -4);
    // The copied descriptor shares the pixel planes, and only its width differs.
    ImageDescriptor narrow = image.image;
    narrow.width = 63;
    EXPECT_EQ(engine->ops->rateImage(engine, &narrow, &f, 1, &tone, &colour), -4);
    // All the calls in this test failed and the engine is new, so the history bits record that an
    // operation was called, not that it succeeded.
    EXPECT_EQ(engine->callHistory & (kEngineCalledAutoCorrect | kEngineCalledRate),
              kEngineCalledAutoCorrect | kEngineCalledRate);
    EXPECT_EQ(bytes(image), before);
}

// 2000 x 1500: a mask of 1000 x 750 and strips of 102 rows with a last one of rows 1428-1499;
// every strip, the last included, is corrected.
TEST_F(KitFaceGuidedOnPhoto, LargePhotoIsCorrectedToItsLastRow) {
    const RgbPhoto tiles = vmrk_test::tile(photo, 5, 4);
    RgbPhoto big;
    big.width = 2000, big.height = 1500;
    // The tiled picture is 2000 x 1600. Its rows have the same width as the target, so the first
    // 1500 rows are one continuous run of bytes.
    big.rgb.assign(tiles.rgb.begin(), tiles.rgb.begin() + size_t(2000) * 1500 * 3);
    KitPhoto image;
    vmrk_test::toKitImage(big, kFmtPlanar420, &image);
    const std::vector<uint8_t> before = image.planes[0];
    ASSERT_EQ(correct(image, 255, 255), 0);
    int32_t strips[2 * 32];
    ASSERT_EQ(correctionStrips(1500, 2, 3, strips, 32), 15);
    for (int32_t i = 0; i < 15; ++i) {
        size_t changed = 0;
        for (int32_t y = strips[2 * i]; y < strips[2 * i + 1]; ++y)
            for (int32_t x = 0; x < 2000; ++x)
                changed += image.planes[0][size_t(y) * 2000 + x] != before[size_t(y) * 2000 + x];
        // More than a tenth of each strip's pixels must change: over 20400 in a strip of 102 rows
        // and over 14400 in the last one of 72.
        EXPECT_GT(changed, size_t(strips[2 * i + 1] - strips[2 * i]) * 2000 / 10) << "strip " << i;
    }
}

// Odd widths and heights: the last column and row have no chroma sample of their own in the kit's
// images (n / 2 samples); they read the last whole one and nothing is read or written past it.
TEST_F(KitFaceGuidedOnPhoto, OddSizesStayInsideTheirPlanes) {
    RgbPhoto odd;
    odd.width = 401, odd.height = 301;
    odd.rgb.resize(size_t(401) * 301 * 3);
    const RgbPhoto wide = vmrk_test::tile(photo, 2, 1);
    // Keeps the first 401 pixels of each 800-pixel row, so the extra column comes from the second
    // tile and is real picture content.
    for (int32_t y = 0; y < 301; ++y) std::memcpy(odd.at(0, y), wide.at(0, y), 401 * 3);
    for (uint32_t format : {kFmtPlanar420, kFmtSemiPlanar420, kFmtSemiPlanar420CrFirst, kFmtPlanar422,
                            kFmtPacked422YCbYCr, kFmtPacked422CbYCrY}) {
        KitPhoto image;
        vmrk_test::toKitImage(odd, format, &image);
        EXPECT_EQ(correct(image, 180, 180), 0) << std::hex << format;
        const VMR_FACE f = face();
        int32_t tone = 0, colour = 0;
        EXPECT_EQ(engine->ops->rateImage(engine, &image.image, &f, 1, &tone, &colour), 0)
            << std::hex << format;
        EXPECT_EQ(engine->ops->processImage(engine, &image.image, 7), 0) << std::hex << format;
    }
}

// ---------------------------------------------------------------------------------------------
// Rating
// ---------------------------------------------------------------------------------------------
TEST(KitRatingMarks, ToneMark) {
    uint8_t identity[256];
    for (int32_t i = 0; i < 256; ++i) identity[i] = uint8_t(i);
    // The curves are stack arrays that the rating only reads, so nothing is freed here. An
    // identity curve has no deviation, which gives the best brightness part.
    FaceToneEstimate t{identity, identity, 0, 255, 0, 255};
    EXPECT_EQ(toneRatingFrom(t), 5);
    // Spread of 220 or less: no contrast credit.
    t.wholeWhite = t.faceWhite = 185;
    // The mark is 1 + (contrast + 2 x brightness) / 3 in integers. With contrast 0 and brightness
    // 5 that is 1 + 10 / 3 = 4.
    EXPECT_EQ(toneRatingFrom(t), 1 + (2 * 5) / 3);
    uint8_t lifted[256];
    for (int32_t i = 0; i < 256; ++i) lifted[i] = uint8_t(std::min(255, i + 20));
    t.faceCurve = lifted;  // deviation 3 x ~4700 / 4: brightness part 5 - min(5, ...) = 1
    // With the brightness part down to 1 the integer division gives 2 / 3 = 0, so the mark falls
    // to its lowest value, 1.
    EXPECT_EQ(toneRatingFrom(t), 1 + (0 + 2 * 1) / 3);
}

TEST(KitRatingMarks, ColourMark) {
    struct Case {
        int32_t deviation;
        uint8_t mark;
    };
    // The cases follow 6 - deviation / 16, held within 1 to 5. For example, 79 gives 6 - 4 = 2 and
    // 80 gives 6 - 5 = 1, while 0 would give 6 and is held at 5.
    const Case cases[] = {{0, 5}, {15, 5}, {16, 5}, {31, 5}, {32, 4}, {64, 2}, {79, 2}, {80, 1}, {400, 1}};
    for (const Case& c : cases) {
        std::vector<int32_t> g(256, 1024 + c.deviation);
        EXPECT_EQ(colourRatingFrom(g.data(), g.data(), g.data()), c.mark) << c.deviation;
    }
}

TEST_F(KitFaceGuidedOnPhoto, RatingReadsWithoutChangingThePhoto) {
    KitPhoto image;
    vmrk_test::toKitImage(photo, kFmtSemiPlanar420CrFirst, &image);
    const std::vector<uint8_t> before = bytes(image);
    const VMR_FACE f = face();
    int32_t tone = -1, colour = -1;
    ASSERT_EQ(engine->ops->rateImage(engine, &image.image, &f, 1, &tone, &colour), 0);
    EXPECT_GE(tone, 1);
    EXPECT_LE(tone, 5);
    EXPECT_GE(colour, 1);
    EXPECT_LE(colour, 5);
    EXPECT_EQ(bytes(image), before);
    EXPECT_EQ(image.image.format, kFmtSemiPlanar420CrFirst);
    EXPECT_EQ(engine->callHistory & kEngineCalledRate, kEngineCalledRate);
    EXPECT_EQ(core->callHistory & kCoreCalledRate, kCoreCalledRate);

    VMR_FACE outside = f;
    outside.faceRect.y = 390;
    VMR_FACE two[2] = {f, outside};
    // The second face gets its own id, so that the refusal can only come from its box, which ends
    // at row 390 + 76 = 466 of 400.
    two[1].id = 2;
    tone = colour = 9;
    EXPECT_EQ(engine->ops->rateImage(engine, &image.image, two, 2, &tone, &colour), -4);
    EXPECT_EQ(tone, 0);
    EXPECT_EQ(colour, 0);
    // The same pair in the other order: the bad face must be found in either place.
    std::swap(two[0], two[1]);
    EXPECT_EQ(engine->ops->rateImage(engine, &image.image, two, 2, &tone, &colour), -4);
    VMR_FACE flat = f;
    flat.faceRect.height = 0;
    // The eyes are moved to the origin as well, leaving the face without any area. The answer is
    // then 97, nothing to rate, and not the -4 of a bad box.
    flat.leftEye = flat.rightEye = KitPoint{0, 0};
    EXPECT_EQ(engine->ops->rateImage(engine, &image.image, &flat, 1, &tone, &colour), 97);
    EXPECT_EQ(bytes(image), before);
}

}  // namespace
