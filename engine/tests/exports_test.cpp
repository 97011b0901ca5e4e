/*
 * Drives the exported functions on small bitmaps and pins their return codes, profile statuses and
 * the bytes they must leave alone. The usual path is an engine, then VMR_Calc to make a profile
 * from an image, then VMR_Apply to correct the image with that profile and a parameter block;
 * VMR_AutoCorrect, VMR_Test8 and VMR_Test16 take just the image and parameters. The cancel tests
 * share the globals g_cancelAt and g_seen through one callback, so a test that sets the cancel
 * point puts it back to -1 and one that reads the list clears it first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/calc_profile.h"
#include "test_images.h"
#include "vmr_engine.h"

using vmrtest::OwnedBitmap;

namespace {

// Owns one engine for the length of a test. A failing ASSERT returns from the test at once, and
// the destructor still runs then.
struct EngineHolder {
    VMRENGINE* e = VMR_CreateEngine();
    ~EngineHolder() { VMR_DestroyEngine(e); }
};

// Owns the profile stored in p. Declared after the engine holder, it is destroyed first, so the
// profile goes while its engine still exists. When VMR_Calc is given an existing profile it
// returns the same pointer, which must not go into a second holder.
struct ProfileHolder {
    VMRPROFILE* p = nullptr;
    ~ProfileHolder() { VMR_ReleaseProfile(p); }
};

// Packs the four stage results into one word, noise in the lowest byte, then core, face
// beautification and red-eye. Word(3, 0, 4, 7) is 0x07040003. The shifts are done unsigned so that
// a large top byte does not shift into the sign; each argument has to fit in a byte.
int32_t Word(int noise, int core, int fb, int re) {
    return static_cast<int32_t>(static_cast<uint32_t>(noise) | static_cast<uint32_t>(core) << 8 |
                                static_cast<uint32_t>(fb) << 16 | static_cast<uint32_t>(re) << 24);
}

// The checkpoint at which the callback cancels. -1 matches no checkpoint the tests see, so it
// means no cancelling.
int32_t g_cancelAt = -1;
// Each percentage the callback was given, in call order; it keeps growing until a test clears it.
std::vector<int32_t> g_seen;
// Answers 1, the request to cancel, at the chosen checkpoint only, and 0 at the others, so that
// each cancel point can be tried alone.
int32_t CancelAt(int32_t percent) {
    g_seen.push_back(percent);
    return percent == g_cancelAt ? 1 : 0;
}

TEST(EngineLifecycle, CreateSetsFlagsAndState) {
    VMRENGINE* e = VMR_CreateEngine();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->iFlags, 1);
    EXPECT_NE(e->pState, nullptr);
    EXPECT_EQ(VMR_HasFaceBeautification(e), 0);
    // Of the values 0, 1 and 2 only 0 reports the stage as present. A created engine carries 1, so
    // the answer is 0 unless the field is changed by hand.
    e->iFlags = 0;  // only a hand-made engine could have the stage on
    EXPECT_EQ(VMR_HasFaceBeautification(e), 1);
    e->iFlags = 2;
    EXPECT_EQ(VMR_HasFaceBeautification(e), 0);
    VMR_DestroyEngine(e);
    // Destroying a null engine has to be harmless.
    VMR_DestroyEngine(nullptr);
}

// Bitmaps the engine must refuse before it reads a byte.
struct BadBitmapCase {
    const char* name;
    // strideDelta is added to the tight row length. For a width of 40 in 24-bit format that is 120
    // bytes, so -1 gives 119, one byte too few for the last pixel, and -1000 gives a negative
    // stride of -880.
    int32_t width, height, strideDelta, format;
    bool nullData;
};
const BadBitmapCase kBadBitmaps[] = {
    {"null data", 40, 40, 0, VMR_BGR24, true},
    {"zero width", 0, 40, 0, VMR_BGR24, false},
    {"negative height", 40, -3, 0, VMR_BGR24, false},
    {"stride one byte short", 40, 40, -1, VMR_BGR24, false},
    {"negative stride", 40, 40, -1000, VMR_BGR24, false},
    {"16-bit stride short", 40, 40, -2, VMR_BGR48, false},
};

TEST(BitmapChecks, EveryBitmapExportRefusesBadBitmaps) {
    EngineHolder engine;
    // The buffer is far larger than any case describes and is filled with one pattern, so a stray
    // write shows as a changed byte rather than as a crash.
    std::vector<uint8_t> pixels(64 * 64 * 8, 0x55);
    VMRPARAM param;
    VMR_SetParam(&param, 0);
    for (const BadBitmapCase& c : kBadBitmaps) {
        SCOPED_TRACE(c.name);
        VMRBITMAP b{};
        b.iWidth = c.width;
        b.iHeight = c.height;
        b.eFormat = c.format;
        b.iStride = c.width * vmrtest::BytesPerPixelOf(c.format) + c.strideDelta;
        b.pData = c.nullData ? nullptr : pixels.data();
        EXPECT_EQ(VMR_Calc(&b, nullptr, engine.e, 0x01, -1, nullptr, nullptr, nullptr, 0), nullptr);
        ProfileHolder profile;
        // A sound image and profile are needed so that the refusals below can come only from the
        // bad bitmap, in the second image slot as well as in the first.
        OwnedBitmap good(40, 40, VMR_BGR24);
        profile.p = VMR_Calc(good.get(), nullptr, engine.e, 0, -1, nullptr, nullptr, nullptr, 0);
        ASSERT_NE(profile.p, nullptr);
        EXPECT_EQ(VMR_Calc(good.get(), &b, engine.e, 0x01, -1, nullptr, nullptr, nullptr, 0), nullptr);
        EXPECT_EQ(VMR_Apply(&b, engine.e, profile.p, &param, nullptr), -4);
        EXPECT_EQ(VMR_ApplyLocal(&b, 0, 0, 40, 0, engine.e, profile.p, &param, 50), -4);
        EXPECT_EQ(VMR_AutoCorrect(&b, nullptr, &param, 0, nullptr, 0, nullptr), -4);
        EXPECT_EQ(VMR_AutoCorrectPreset(&b, nullptr, 2, 0, nullptr, 0, nullptr), -4);
        // The test pipelines answer -2 for a format they do not take, so -4 can be expected only
        // where the case has the format of that pipeline.
        if (c.format == VMR_BGR24) {
            EXPECT_EQ(VMR_Test8(&b, &param), -4);
        }
        if (c.format == VMR_BGR48) {
            EXPECT_EQ(VMR_Test16(&b, &param), -4);
        }
        for (uint8_t v : pixels) ASSERT_EQ(v, 0x55);
    }
}

TEST(BitmapChecks, ArgumentOrderOfApply) {
    EngineHolder engine;
    OwnedBitmap img(40, 40, VMR_BGR24);
    VMRPARAM param;
    VMR_SetParam(&param, 0);
    ProfileHolder profile;
    profile.p = VMR_Calc(img.get(), nullptr, engine.e, 0, -1, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(profile.p, nullptr);
    EXPECT_EQ(VMR_Apply(nullptr, engine.e, profile.p, &param, nullptr), -4);
    VMRBITMAP bad = img.bmp;
    bad.eFormat = 8;
    EXPECT_EQ(VMR_Apply(&bad, engine.e, profile.p, &param, nullptr), -5);
    bad.eFormat = -1;
    // Engine and profile are null as well here, yet the answer is -5: the bitmap's format is
    // judged before either of them.
    EXPECT_EQ(VMR_Apply(&bad, nullptr, nullptr, &param, nullptr), -5);
    // With a good bitmap a missing profile gives -1 and a missing engine gives -2. VMR_ApplyLocal
    // uses the same two codes.
    EXPECT_EQ(VMR_Apply(img.get(), engine.e, nullptr, &param, nullptr), -1);
    EXPECT_EQ(VMR_Apply(img.get(), nullptr, profile.p, &param, nullptr), -2);
    EXPECT_EQ(VMR_ApplyLocal(img.get(), 0, 0, 40, 0, nullptr, profile.p, &param, 100), -2);
    EXPECT_EQ(VMR_ApplyLocal(img.get(), 0, 0, 40, 0, engine.e, nullptr, &param, 100), -1);
    EXPECT_EQ(VMR_AutoCorrect(nullptr, nullptr, &param, 0, nullptr, 0, nullptr), -4);
    bad.eFormat = 9;
    EXPECT_EQ(VMR_AutoCorrect(&bad, nullptr, &param, 0, nullptr, 0, nullptr), -5);
    // A null bitmap is -1 for the two test pipelines, whereas the apply and auto-correct exports
    // answer -4 for it.
    EXPECT_EQ(VMR_Test8(nullptr, &param), -1);
    EXPECT_EQ(VMR_Test16(nullptr, &param), -1);
}

TEST(BitmapChecks, TestPipelinesTakeOnlyTheirFormats) {
    VMRPARAM param;
    VMR_SetParam(&param, 0);
    for (int32_t f = 0; f < 8; ++f) {
        OwnedBitmap img(40, 40, f);
        const bool eight = f == VMR_BGR24 || f == VMR_RGB24;
        const bool sixteen = f == VMR_BGR48 || f == VMR_RGB48;
        // Only refusals are checked. Each pipeline takes two of the eight formats, so each of them
        // has six to turn away with -2.
        if (!eight) {
            EXPECT_EQ(VMR_Test8(img.get(), &param), -2) << f;
        }
        if (!sixteen) {
            EXPECT_EQ(VMR_Test16(img.get(), &param), -2) << f;
        }
    }
}

TEST(CalcProfile, NoImageOrUnknownFormatGivesNull) {
    EngineHolder engine;
    EXPECT_EQ(VMR_Calc(nullptr, nullptr, engine.e, 1, -1, nullptr, nullptr, nullptr, 0), nullptr);
    // -1 and 8 are the neighbours of the valid formats 0..7. The bitmap itself is sound and only
    // its label is changed, so the format alone must cause the null.
    for (int32_t f : {-1, 8, 100}) {
        OwnedBitmap img(40, 40, VMR_BGR24);
        img.bmp.eFormat = f;
        EXPECT_EQ(VMR_Calc(img.get(), nullptr, engine.e, 1, -1, nullptr, nullptr, nullptr, 0), nullptr) << f;
    }
}

// One VMR_Calc run with the four statuses and the fail mask it must leave in the profile, and the
// word a later VMR_Apply must return for it.
struct StatusCase {
    const char* name;
    int32_t width, height, features, cancelAt;
    int32_t noise, core, fb, re, failMask;
    int32_t applyWord;
};
// A side of 31 is too small whichever way the image is turned: each stage fails, so the mask is
// 15, yet the core's 6 becomes 0 in the word. A cancel from 25 to 75 sets the core to 2 and leaves
// the mask at 0, which gives the word 0x07040203. At 100 the work is finished, so the statuses
// equal those of the run with flags 0.
const StatusCase kStatusCases[] = {
    {"shorter side 31", 100, 31, 0x09, -1, 3, 6, 4, 7, 15, Word(3, 0, 4, 7)},
    {"second side 31", 31, 100, 0x00, -1, 3, 6, 4, 7, 15, Word(3, 0, 4, 7)},
    {"flags 0", 40, 40, 0x00, -1, 1, 1, 1, 1, 0, 0},
    {"cancel at 25", 40, 40, 0x01, 25, 3, 2, 4, 7, 0, Word(3, 2, 4, 7)},
    {"cancel at 50", 40, 40, 0x20, 50, 3, 2, 4, 7, 0, Word(3, 2, 4, 7)},
    {"cancel at 75", 40, 40, 0x00, 75, 3, 2, 4, 7, 0, Word(3, 2, 4, 7)},
    {"cancel at 100 is ignored", 40, 40, 0x00, 100, 1, 1, 1, 1, 0, 0},
    {"red eye only", 40, 40, 0x08, -1, 1, 1, 1, 0, 0, 0},
};

TEST(CalcProfile, StatusesAndApplyWord) {
    EngineHolder engine;
    VMRPARAM param;
    VMR_SetParam(&param, 0);
    for (const StatusCase& c : kStatusCases) {
        SCOPED_TRACE(c.name);
        OwnedBitmap img(c.width, c.height, VMR_BGR24);
        const std::vector<uint8_t> before = img.data;
        g_cancelAt = c.cancelAt;
        ProfileHolder profile;
        profile.p = VMR_Calc(img.get(), nullptr, engine.e, c.features, -1, nullptr, nullptr, CancelAt, 0);
        // Reset before the first ASSERT, which could leave the test and hand the cancel point on
        // to the next one.
        g_cancelAt = -1;
        // Too small and cancelled runs still return a profile; the reason is read from its
        // statuses and not from a null pointer.
        ASSERT_NE(profile.p, nullptr);
        EXPECT_EQ(profile.p->iNoiseStatus, c.noise);
        EXPECT_EQ(profile.p->iCoreStatus, c.core);
        EXPECT_EQ(profile.p->iFBStatus, c.fb);
        EXPECT_EQ(profile.p->iRedEyeStatus, c.re);
        EXPECT_EQ(profile.p->iFailMask, c.failMask);
        EXPECT_EQ(profile.p->iFeatures, c.features);
        EXPECT_EQ(VMR_Apply(img.get(), engine.e, profile.p, &param, nullptr), c.applyWord);
        // None of these profiles has a correction to apply, so the apply must leave each byte of
        // the image as it was.
        EXPECT_EQ(img.data, before);
        EXPECT_EQ(VMR_FAEFaceCount(profile.p), 0);
        EXPECT_EQ(VMR_EnumFAEFaceRect(profile.p, nullptr), nullptr);
        EXPECT_EQ(VMR_AbnormalTintDetected(profile.p, 0), 0);
    }
}

TEST(CalcProfile, CancelAtFirstCheckpointMakesNothing) {
    EngineHolder engine;
    OwnedBitmap img(40, 40, VMR_BGR24);
    g_cancelAt = 0;
    // A cancel at checkpoint 0 returns null, unlike the later ones, which return a profile that
    // carries the cancelled statuses.
    EXPECT_EQ(VMR_Calc(img.get(), nullptr, engine.e, 1, -1, nullptr, nullptr, CancelAt, 0), nullptr);
    g_cancelAt = -1;
}

TEST(CalcProfile, CheckpointsInOrder) {
    EngineHolder engine;
    OwnedBitmap img(40, 40, VMR_BGR24);
    // Earlier tests have used the same callback, so the list may already hold their percentages.
    g_seen.clear();
    ProfileHolder profile;
    profile.p = VMR_Calc(img.get(), nullptr, engine.e, 0, -1, nullptr, nullptr, CancelAt, 0);
    EXPECT_EQ(g_seen, (std::vector<int32_t>{0, 25, 50, 75, 100}));
    g_seen.clear();
    VMRPARAM param;
    VMR_SetParam(&param, 0);
    VMR_Apply(img.get(), engine.e, profile.p, &param, CancelAt);
    // The apply reports 1, 26, 51 and 76 where the analysis reports 0, 25, 50 and 75; both end at
    // 100. The cancel tests depend on these exact numbers, since the callback compares for
    // equality.
    EXPECT_EQ(g_seen, (std::vector<int32_t>{1, 26, 51, 76, 100}));
}

// A cancel answer gives -3 only before the core stage writes the pixels; from checkpoint 51
// on the apply is reported as it went.
TEST(ApplyProfile, CancelAnswersGiveMinusThreeOnlyBeforeThePixelsAreWritten) {
    EngineHolder engine;
    OwnedBitmap img(40, 40, VMR_BGR24);
    ProfileHolder profile;
    // Features 0 leaves each stage with a neutral status, so an apply that runs to its end returns
    // 0 and stands out clearly from -3.
    profile.p = VMR_Calc(img.get(), nullptr, engine.e, 0, -1, nullptr, nullptr, nullptr, 0);
    VMRPARAM param;
    VMR_SetParam(&param, 0);
    for (int32_t at : {1, 26}) {
        g_cancelAt = at;
        EXPECT_EQ(VMR_Apply(img.get(), engine.e, profile.p, &param, CancelAt), -3) << at;
    }
    for (int32_t at : {51, 76, 100}) {
        g_cancelAt = at;
        EXPECT_EQ(VMR_Apply(img.get(), engine.e, profile.p, &param, CancelAt), 0) << at;
    }
    g_cancelAt = -1;
}

TEST(ApplyProfile, DisabledCoreKeepsStrength) {
    EngineHolder engine;
    OwnedBitmap img(40, 40, VMR_BGR24);
    const std::vector<uint8_t> before = img.data;
    ProfileHolder profile;
    profile.p = VMR_Calc(img.get(), nullptr, engine.e, 0x21, -1, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(profile.p, nullptr);
    VMRPARAM param;
    VMR_SetParam(&param, 0);
    param.core.bEnabled = 0;
    param.core.iStrength = 37;
    // The mask picks the core's byte out of the word. It also catches a refusal, because a small
    // negative code such as -5 has all bits of that byte set.
    EXPECT_EQ(VMR_Apply(img.get(), engine.e, profile.p, &param, nullptr) & 0xFF00, 0);
    // Switching the core off must not rewrite the caller's parameters, so the strength is still
    // there when it is switched on again.
    EXPECT_EQ(param.core.iStrength, 37);
    EXPECT_EQ(img.data, before);
}

struct SizeCase {
    int32_t width, height;
    int32_t expectW, expectH;
};
// The sizes fit a divisor of the longer side / 1024 in whole numbers, with each side rounded up.
// 2047 gives 1 and stays; 3071 gives 2, so 1536 by 20; 3072 gives 3, so 1024 by 14, as 40 / 3 is
// 13.3. The last entry has its longer side upright, so height counts as well as width.
const SizeCase kSizeCases[] = {
    {2047, 40, 2047, 40}, {2048, 40, 1024, 20},    {3071, 40, 1536, 20},
    {3072, 40, 1024, 14}, {2049, 1000, 1025, 500}, {40, 2048, 20, 1024},
};

TEST(CalcProfile, AnalysisSizeFollowsTheLongerSide) {
    EngineHolder engine;
    for (const SizeCase& c : kSizeCases) {
        OwnedBitmap img(c.width, c.height, VMR_BGR24, 7);
        ProfileHolder profile;
        profile.p = VMR_Calc(img.get(), nullptr, engine.e, 0x31, -1, nullptr, nullptr, nullptr, 0);
        ASSERT_NE(profile.p, nullptr);
        EXPECT_EQ(profile.p->pAnalysisSize->iWidth, c.expectW) << c.width << "x" << c.height;
        EXPECT_EQ(profile.p->pAnalysisSize->iHeight, c.expectH) << c.width << "x" << c.height;
    }
}

TEST(CalcProfile, PlaneViewOverEveryFormat) {
    // Red, green and blue pointers per format: the byte offsets within a pixel.
    struct Case {
        // step is the size of a pixel in bytes and the three offsets are in bytes too, so for
        // 16-bit formats they go up in twos. high tells 16-bit samples from 8-bit ones.
        int32_t format, step, red, green, blue, high;
    } cases[] = {{VMR_BGR24, 3, 2, 1, 0, 0}, {VMR_RGB24, 3, 0, 1, 2, 0},  {VMR_RGBA32, 4, 0, 1, 2, 0},
                 {VMR_BGR48, 6, 4, 2, 0, 1}, {VMR_BGRA64, 8, 4, 2, 0, 1}, {VMR_BGRA32, 4, 2, 1, 0, 0},
                 {VMR_RGB48, 6, 0, 2, 4, 1}, {VMR_RGBA64, 8, 0, 2, 4, 1}};
    for (const Case& c : cases) {
        OwnedBitmap img(50, 40, c.format);
        // The factor 2 views every second pixel of every second row: pixel step and row stride
        // double, and 50 by 40 becomes 25 by 20. No shift of the starting point is involved, so
        // the channel pointers stay within the first pixel.
        const vmr::PlaneImage p = vmr::PlaneOverBitmap(img.bmp, 2);
        EXPECT_EQ(p.pixelStep, 2 * c.step) << c.format;
        EXPECT_EQ(p.rowStride, 2 * img.bmp.iStride);
        EXPECT_EQ(p.width, 25);
        EXPECT_EQ(p.height, 20);
        EXPECT_EQ(p.highDepth, c.high);
        // Channel 0 is red in every format, whatever the byte order; the view hides the difference
        // between BGR and RGB from the code that uses it.
        EXPECT_EQ(p.channel0 - img.bmp.pData, c.red) << c.format;
        EXPECT_EQ(p.channel1 - img.bmp.pData, c.green) << c.format;
        EXPECT_EQ(p.channel2 - img.bmp.pData, c.blue) << c.format;
    }
}

TEST(CalcProfile, SixteenBitImagesAreNotTouched) {
    EngineHolder engine;
    for (int32_t f : {VMR_BGR48, VMR_BGRA64, VMR_RGB48, VMR_RGBA64}) {
        OwnedBitmap img(64, 48, f, 3);
        const std::vector<uint8_t> before = img.data;
        ProfileHolder profile;
        // 0x29 combines the flags 0x20, 0x08 and 0x01, so the red-eye pass is among those that
        // must leave both the samples and the format label alone.
        profile.p = VMR_Calc(img.get(), nullptr, engine.e, 0x29, -1, nullptr, nullptr, nullptr, 0);
        ASSERT_NE(profile.p, nullptr);
        EXPECT_EQ(img.data, before) << f;
        EXPECT_EQ(img.bmp.eFormat, f);
    }
}

TEST(CalcProfile, EightBitCopyTakesHighBytes) {
    OwnedBitmap img(5, 2, VMR_BGRA64, 9);
    VMRBITMAP copy = vmr::MakeEightBitCopy(img.bmp);
    ASSERT_NE(copy.pData, nullptr);
    EXPECT_EQ(copy.eFormat, VMR_BGR24);
    EXPECT_EQ(copy.iStride, 16);  // 15 bytes padded to 4
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x)
            for (int s = 0; s < 3; ++s)
                EXPECT_EQ(copy.pData[y * copy.iStride + 3 * x + s],
                          img.data[y * img.bmp.iStride + 8 * x + 2 * s + 1]);
    // The copy has its own pixels, and they must be freed before the variable is used for the next
    // copy, or the pointer to them would be lost.
    vmr::FreeEightBitCopy(&copy);
    OwnedBitmap rgb(3, 1, VMR_RGB48);
    copy = vmr::MakeEightBitCopy(rgb.bmp);
    // The channel order is kept: an RGB source gives an RGB copy, as the BGRA source above gave a
    // BGR one.
    EXPECT_EQ(copy.eFormat, VMR_RGB24);
    vmr::FreeEightBitCopy(&copy);
}

TEST(CalcProfile, RedEyePassRestoresBgra32) {
    EngineHolder engine;
    OwnedBitmap img(40, 40, VMR_BGRA32, 5);
    const std::vector<uint8_t> before = img.data;
    ProfileHolder profile;
    profile.p = VMR_Calc(img.get(), nullptr, engine.e, 0x08, -1, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(profile.p, nullptr);
    // The format label is compared as well as the bytes, because either could be left swapped if
    // the pass changed the bitmap for its own use and did not put it back.
    EXPECT_EQ(img.bmp.eFormat, VMR_BGRA32);
    EXPECT_EQ(img.data, before);
    EXPECT_EQ(profile.p->iRedEyeStatus, 0);
    ASSERT_NE(profile.p->pRedEye, nullptr);
    VMRREDEYENODE* sentinel = profile.p->pRedEye->pRegions;
    ASSERT_NE(sentinel, nullptr);
    // The region list is circular with one extra node as its head. When no region was found that
    // node points to itself in both directions, so code that walks the list stops when it is back
    // at the head and not at null.
    EXPECT_EQ(sentinel->pNext, sentinel);
    EXPECT_EQ(sentinel->pPrev, sentinel);
    // Running the pass again replaces the part without leaking the old one.
    EXPECT_EQ(VMR_Calc(img.get(), nullptr, engine.e, 0x08, -1, nullptr, profile.p, nullptr, 0), profile.p);
}

TEST(CalcProfile, SecondImageAloneHasNoRedEyeSource) {
    EngineHolder engine;
    OwnedBitmap second(40, 40, VMR_BGRA32);
    const std::vector<uint8_t> before = second.data;
    ProfileHolder profile;
    profile.p = VMR_Calc(nullptr, second.get(), engine.e, 0x08, -1, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(profile.p, nullptr);
    // The red-eye pass looks at the first image only. Without one it reports status 2 and sets its
    // own bit in the fail mask, but the profile is still made and has no red-eye part, so pRedEye
    // has to be tested before use.
    EXPECT_EQ(profile.p->iRedEyeStatus, 2);
    EXPECT_EQ(profile.p->iFailMask, VMR_FAIL_RED_EYE);
    EXPECT_EQ(profile.p->pRedEye, nullptr);
    EXPECT_EQ(second.data, before);
}

TEST(CalcProfile, SwapConversionsOnlyTakeTheirFormat) {
    OwnedBitmap img(33, 2, VMR_BGRA32, 2);
    const std::vector<uint8_t> before = img.data;
    // Each conversion checks the label first and returns false for any other format than its
    // source, so calling the wrong direction cannot swap the bytes twice.
    EXPECT_FALSE(vmr::ConvertRgba32ToBgra32(img.get()));
    ASSERT_TRUE(vmr::ConvertBgra32ToRgba32(img.get()));
    EXPECT_EQ(img.bmp.eFormat, VMR_RGBA32);
    // Only the bytes 0 and 2 of a pixel change places; alpha at byte 3 stays. Running the opposite
    // conversion afterwards therefore restores the row exactly.
    EXPECT_EQ(img.data[0], before[2]);
    EXPECT_EQ(img.data[2], before[0]);
    EXPECT_EQ(img.data[3], before[3]);
    // padding bytes after the last pixel of a row stay
    EXPECT_EQ(img.data[33 * 4], before[33 * 4]);
    ASSERT_TRUE(vmr::ConvertRgba32ToBgra32(img.get()));
    EXPECT_EQ(img.data, before);
    OwnedBitmap rgb(4, 4, VMR_RGB24);
    EXPECT_FALSE(vmr::ConvertBgra32ToRgba32(rgb.get()));
}

TEST(CalcProfile, ReusedProfileAccumulatesFeatures) {
    EngineHolder engine;
    OwnedBitmap img(40, 40, VMR_BGR24);
    ProfileHolder profile;
    profile.p = VMR_Calc(img.get(), nullptr, engine.e, 0x10, -1, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(profile.p, nullptr);
    EXPECT_EQ(VMR_Calc(img.get(), nullptr, engine.e, 0x28, -1, nullptr, profile.p, nullptr, 0), profile.p);
    // The flags of the two runs are joined: 0x10 | 0x28 = 0x38. A second run adds to the profile
    // and does not forget what the first one covered.
    EXPECT_EQ(profile.p->iFeatures, 0x38);
}

TEST(CalcProfile, MixedDepthPairIsAnalysedThroughTheSecondImage) {
    EngineHolder engine;
    OwnedBitmap first(300, 200, VMR_BGR24);
    OwnedBitmap second(60, 40, VMR_RGB48);
    const std::vector<uint8_t> before = second.data;
    ProfileHolder profile;
    profile.p = VMR_Calc(first.get(), second.get(), engine.e, 0x21, -1, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(profile.p, nullptr);
    // The analysis has the size of the second image, 60 by 40, and not the 300 by 200 of the
    // first. Both are well under 2048, so neither would have been reduced.
    EXPECT_EQ(profile.p->pAnalysisSize->iWidth, 60);
    EXPECT_EQ(profile.p->pAnalysisSize->iHeight, 40);
    EXPECT_EQ(second.data, before);
}

// Four stage statuses and the word they must be packed into.
struct WordCase {
    int32_t noise, core, fb, re, word;
};
// Each stage has its own neutral values. Status 2 disappears for face beautification but is
// reported for the core and for red-eye; 1 is neutral for all four. In the second entry 7, 1, 2
// and 3 all map to 0, while the third passes 3, 4 and 7 through.
const WordCase kWordCases[] = {
    {1, 1, 1, 1, 0},
    {7, 1, 2, 3, 0},
    {3, 0, 4, 7, Word(3, 0, 4, 7)},
    {1, 4, 1, 1, Word(0, 4, 0, 0)},
    {1, 5, 1, 8, Word(0, 5, 0, 8)},
    {1, 2, 1, 2, Word(0, 2, 0, 2)},
};

TEST(ApplyProfile, ResultWordMapsNeutralStatusesToZero) {
    for (const WordCase& c : kWordCases) {
        // Only the four statuses are filled in; the rest of the profile is zero, which is enough
        // because the word is built from the statuses.
        VMRPROFILE p{};
        p.iNoiseStatus = c.noise;
        p.iCoreStatus = c.core;
        p.iFBStatus = c.fb;
        p.iRedEyeStatus = c.re;
        EXPECT_EQ(vmr::ApplyResultWord(p), c.word) << c.noise << c.core << c.fb << c.re;
    }
}

// A too-small image is left alone and reported as an apply of its profile reports it:
// noise 3, face beautification 4 and red-eye 7 flag the skipped stages; the core's
// "too small" is nothing done.
TEST(AutoCorrect, TooSmallImageIsLeftAlone) {
    for (int32_t f : {VMR_BGR24, VMR_BGR48}) {
        OwnedBitmap img(200, 31, f);
        const std::vector<uint8_t> before = img.data;
        EXPECT_EQ(VMR_AutoCorrectPreset(img.get(), nullptr, 4, 0, nullptr, 0, nullptr), Word(3, 0, 4, 7))
            << f;
        EXPECT_EQ(img.data, before);
    }
}

TEST(AutoCorrect, SixteenBitKeepsLowBytesAndAlpha) {
    OwnedBitmap img(64, 40, VMR_BGRA64, 11);
    const std::vector<uint8_t> before = img.data;
    VMR_AutoCorrectPreset(img.get(), nullptr, 2, 0, nullptr, 1, nullptr);
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 64; ++x)
            for (int b : {0, 2, 4, 6, 7}) {
                // A pixel is four little-endian samples. The bytes 0, 2 and 4 are the low halves
                // of the colours and 6 and 7 are alpha, so a correction may change only the high
                // bytes 1, 3 and 5.
                const size_t o = static_cast<size_t>(y) * img.bmp.iStride + 8 * x + b;
                ASSERT_EQ(img.data[o], before[o]) << x << "," << y << " byte " << b;
            }
}

// A variant outside 0..3 would read past the four tint flags.
TEST(Queries, TintVariantOutsideRangeIsFalse) {
    EngineHolder engine;
    OwnedBitmap img(120, 90, VMR_BGR24, 21);
    ProfileHolder profile;
    profile.p = VMR_Calc(img.get(), nullptr, engine.e, 0x21, -1, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(profile.p, nullptr);
    // -1 and 4 lie just outside the range 0..3, the other two far outside on either side.
    for (int32_t v : {-1, 4, 1000, INT32_MIN}) EXPECT_EQ(VMR_AbnormalTintDetected(profile.p, v), 0) << v;
}

TEST(Queries, NullAndEmptyArguments) {
    // A query without a profile or engine answers with zero or null, so a caller may ask before
    // anything has been calculated.
    EXPECT_EQ(VMR_AbnormalTintDetected(nullptr, 0), 0);
    EXPECT_EQ(VMR_FAEFaceCount(nullptr), 0);
    EXPECT_EQ(VMR_EnumFAEFaceRect(nullptr, nullptr), nullptr);
    EXPECT_EQ(VMR_FBFaceCount(nullptr), 0);
    int32_t out[8] = {};
    EXPECT_EQ(VMR_GetFaceInfo(nullptr, out, 0), 0);
    EXPECT_EQ(VMR_HasFaceBeautification(nullptr), 0);
    EXPECT_EQ(VMR_IsNoiseDetected(nullptr), 0);
    EXPECT_TRUE(InitFaceBeautificationEngine());
    ReleaseFaceBeautificationEngine();
}

// The profile, its part and the faces are plain locals linked by hand. The queries only read them,
// and they must not be released as an engine-made profile would be.
TEST(Queries, FaceInfoReadsAPresentPart) {
    VMRFBFACE faces[2] = {};
    faces[1].rectA[0] = 1;
    faces[1].rectA[3] = 4;
    faces[1].rectB[0] = 5;
    faces[1].rectB[3] = 8;
    VMRFBPART part{};
    part.pFaces = faces;
    part.iFaceCount = 2;
    VMRPROFILE profile{};
    profile.pFaceBeautification = &part;
    EXPECT_EQ(VMR_FBFaceCount(&profile), 2);
    // The eight values are two rectangles of four. Only the corners that differ are set, enough to
    // tell which rectangle comes first.
    int32_t out[8] = {};
    ASSERT_EQ(VMR_GetFaceInfo(&profile, out, 1), 1);
    EXPECT_EQ(out[0], 5);  // rectangle B first
    EXPECT_EQ(out[3], 8);
    EXPECT_EQ(out[4], 1);  // then rectangle A
    EXPECT_EQ(out[7], 4);
    // With two faces the valid indexes are 0 and 1, so 2 is the first one past the end.
    for (int32_t bad : {-1, 2, 100}) EXPECT_EQ(VMR_GetFaceInfo(&profile, out, bad), 0) << bad;
    EXPECT_EQ(VMR_GetFaceInfo(&profile, nullptr, 0), 0);
    // The face array is still attached here; it is the count that makes index 0 invalid.
    part.iFaceCount = 0;
    EXPECT_EQ(VMR_GetFaceInfo(&profile, out, 0), 0);
}

TEST(Queries, CopyTintParamCopiesAllSixteenFields) {
    VMRTINTPARAM src, dst;
    // The values run from -5 to 160, all different and none zero, so a field that was skipped or
    // copied to the wrong place differs from the cleared destination's expected content.
    for (int i = 0; i < 16; ++i) src.iField[i] = i * 11 - 5;
    std::memset(&dst, 0, sizeof dst);
    _CopyTintParam(&dst, &src);
    EXPECT_EQ(std::memcmp(&dst, &src, sizeof dst), 0);
}

}  // namespace

namespace {

// Scale factors no editor sends (not a number, infinite, +-1e30) correct the image as the
// nearest factor the engine takes does (0 for the first three, +-16 for the others): no
// fixed-point stage overflows, at 8 and 16 bits, in the apply and in the one-shot pipelines.
TEST(ApplyInputs, ScaleFactorsOutsideTheirRangeAreHeld) {
    struct Field {
        const char* name;
        // A pointer to member, so that one loop can set each factor in turn and the table only has
        // to name it.
        float VMRCOREPARAM::*field;
    };
    const Field fields[] = {{"fTintScale", &VMRCOREPARAM::fTintScale},
                            {"fSharpenScale", &VMRCOREPARAM::fSharpenScale},
                            {"fInfrared", &VMRCOREPARAM::fInfrared},
                            {"fBiasScale", &VMRCOREPARAM::fBiasScale},
                            {"fLightDiffusion", &VMRCOREPARAM::fLightDiffusion},
                            {"fDCF", &VMRCOREPARAM::fDCF}};
    const float inf = std::numeric_limits<float>::infinity();
    // The first value is what the caller sets, the second the factor it must behave like. NaN and
    // both infinities count as 0, while finite values are held to the nearest end of -16..16.
    const std::pair<float, float> values[] = {
        {inf, 0.0f}, {-inf, 0.0f}, {std::nanf(""), 0.0f}, {1e30f, 16.0f}, {-1e30f, -16.0f}};
    for (int32_t format : {VMR_BGR24, VMR_BGR48}) {
        EngineHolder engine;
        OwnedBitmap source(64, 48, format, 7);
        ProfileHolder profile;
        profile.p =
            VMR_Calc(source.get(), nullptr, engine.e, VMR_FEATURE_CORE, -1, nullptr, nullptr, nullptr, 0);
        ASSERT_NE(profile.p, nullptr);
        for (const Field& f : fields) {
            for (const auto& v : values) {
                SCOPED_TRACE(std::string(f.name) + " = " + std::to_string(v.first) + ", format " +
                             std::to_string(format));
                // Corrects a fresh bitmap with one factor set and returns its bytes. The bitmap
                // and the parameters are new for each call, so no result builds on an earlier one;
                // the profile is shared, so the two sides differ only in the factor.
                auto applied = [&](float value) {
                    OwnedBitmap img(64, 48, format, 7);
                    VMRPARAM param;
                    VMR_SetParam(&param, 0);
                    // The stages are switched on so that each factor takes part in the result.
                    // With its stage off, a factor could go unread and the comparison would pass
                    // without testing it.
                    param.core.bAbnormalTintRemoval = 1;
                    param.core.bSharpen = 1;
                    param.core.bInfrared = 1;
                    param.core.bLightDiffusion = 1;
                    param.core.bDCF = 1;
                    param.core.eBiasMode = BIAS_BRIGHTER_PREFERENCE;
                    param.core.*f.field = value;
                    // The refusals and the cancel answer are negative, so this shows that the
                    // apply really ran before its pixels are compared.
                    EXPECT_GE(VMR_Apply(img.get(), engine.e, profile.p, &param, nullptr), 0);
                    return std::vector<uint8_t>(
                        img.bmp.pData,
                        img.bmp.pData + static_cast<size_t>(img.bmp.iStride) * img.bmp.iHeight);
                };
                EXPECT_EQ(applied(v.first), applied(v.second));
                // The one-shot pipeline takes the same factors as the apply.
                auto tested = [&](float value) {
                    OwnedBitmap img(64, 48, format, 7);
                    VMRPARAM param;
                    VMR_SetParam(&param, 0);
                    param.core.bAbnormalTintRemoval = 1;
                    param.core.bSharpen = 1;
                    param.core.bInfrared = 1;
                    param.core.bLightDiffusion = 1;
                    param.core.bDCF = 1;
                    param.core.eBiasMode = BIAS_BRIGHTER_PREFERENCE;
                    param.core.*f.field = value;
                    const int32_t r = format == VMR_BGR48 ? VMR_Test16(img.get(), &param) : VMR_Test8(img.get(), &param);
                    std::vector<uint8_t> out(img.bmp.pData,
                                             img.bmp.pData + static_cast<size_t>(img.bmp.iStride) * img.bmp.iHeight);
                    // The return code is added as one more byte, so the comparison covers it too;
                    // two runs that both left the image alone but for different reasons would not
                    // be equal.
                    out.push_back(static_cast<uint8_t>(r));
                    return out;
                };
                EXPECT_EQ(tested(v.first), tested(v.second)) << "one-shot pipeline";
            }
        }
    }
}

}  // namespace
