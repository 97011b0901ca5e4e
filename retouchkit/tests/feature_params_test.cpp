/*
 * Checks how a raw parameter block becomes the core's feature levels, mask and settings, and how
 * an apply call on the engine carries settings and faces to the core. The first group writes
 * blocks byte by byte, passes them to the core's setter and reads the core's fields back. The
 * second swaps the core's apply slot for a recording function, so the arguments and the parameter
 * state at the moment of the call can be compared without processing pixels. Both groups share a
 * fixture with a counting allocator, whose count must return to zero once the engine is released.
 */
#include "retouchkit/feature_params.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kit_test_support.h"
#include "retouchkit/engine.h"

using namespace vmrk;
using vmrk_test::CountingAllocator;

namespace {

// A parameter block being written byte by byte, as a client in another language would.
struct Block {
    // Holds the largest form, 200 bytes, whatever size word is written. A test can therefore claim
    // a size of 0, 100 or -80 while the storage behind it stays the same, and bytes not set are
    // zero.
    uint8_t b[200] = {};
    explicit Block(int32_t size) { word(0, size); }
    // Copies the four bytes in the machine's own order and returns the block, so that calls can be
    // chained.
    Block& word(int32_t offset, int32_t v) {
        std::memcpy(b + offset, &v, 4);
        return *this;
    }
    Block& byte(int32_t offset, uint8_t v) {
        b[offset] = v;
        return *this;
    }
    // Tag and level of an entry.
    Block& on(int32_t offset, int32_t tag, uint8_t level) {
        // The level is a single byte right after the four-byte tag. For smoothing, the tag is at
        // 12 and the level at 16, and the type and mode words follow at 20 and 24.
        return word(offset, tag).byte(offset + 4, level);
    }
    const RetouchParams* get() const { return reinterpret_cast<const RetouchParams*>(b); }
};

// Gives each test a fresh engine. The core pointer is borrowed from the engine and ends with it.
class KitFeatureParams : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(createRetouchEngineWithAllocator(alloc.get(), &engine), 0);
        core = engine->core;
    }
    void TearDown() override {
        engine->ops->release(engine);
        // Counted after the release, so a block that a test or the engine leaves allocated fails
        // that test.
        EXPECT_EQ(alloc.outstanding(), 0);
    }
    int32_t set(const Block& block) { return core->ops->setFeatureParams(core, block.get()); }
    CountingAllocator alloc;
    RetouchEngine* engine = nullptr;
    RetouchCore* core = nullptr;
};

TEST_F(KitFeatureParams, CreationLeavesEveryFeatureOff) {
    EXPECT_EQ(core->featureMask, 0u);
    EXPECT_EQ(core->options, 3);
    EXPECT_EQ(core->smoothingType, 1);
    EXPECT_EQ(core->features.smoothingStage, 3);
    // The history equals this one flag, so creation has already recorded a setter call before a
    // test makes its own.
    EXPECT_EQ(core->callHistory, kCoreCalledSetFeatureParams);
}

TEST_F(KitFeatureParams, BlockSizeSelectsTheForm) {
    // FaceSlimming sits at byte 80: read by the 96- and 200-byte forms only.
    struct Case {
        int32_t size, status;
        uint32_t mask;
    };
    // The mask 0x41 is bit 0 for smoothing plus bit 6 for face slimming; the shorter forms leave
    // bit 6 clear. The size is signed, and -80 is rejected like other unlisted sizes.
    const Case cases[] = {
        {80, 0, 0x1}, {88, 0, 0x1}, {96, 0, 0x41}, {200, 0, 0x41},
        {84, -4, 0},  {0, -4, 0},   {100, -4, 0},  {-80, -4, 0},
    };
    for (const Case& c : cases) {
        Block block(c.size);
        block.on(kOffSmoothing, 16, 90).word(20, 2).word(24, 1).on(kOffFaceSlimming, 8, 40);
        // Cleared so that a rejected size shows 0 and not the mask left by the case before it.
        core->featureMask = 0;
        EXPECT_EQ(set(block), c.status) << c.size;
        EXPECT_EQ(core->featureMask, c.mask) << c.size;
    }
}

TEST_F(KitFeatureParams, WrongTagRejectsTheWholeBlockBeforeAnyChange) {
    ASSERT_EQ(set(Block(80).on(kOffDeflash, 8, 10)), 0);
    const uint32_t before = core->featureMask;
    // The smoothing entry is valid and only the teeth tag is wrong. Smoothing staying at 0 shows
    // that tags are checked before a level is stored.
    EXPECT_EQ(set(Block(80).on(kOffTeeth, 12, 50).on(kOffSmoothing, 16, 9).word(20, 1).word(24, 1)), -4);
    EXPECT_EQ(core->featureMask, before);
    EXPECT_EQ(core->featureLevels[kSkinSmoothing], 0);
    EXPECT_EQ(core->featureLevels[kDeflash], 10);
}

TEST_F(KitFeatureParams, LevelZeroSwitchesOffWhateverTheOptions) {
    ASSERT_EQ(set(Block(80).on(kOffSmoothing, 16, 5).word(20, 1).word(24, 1)), 0);
    EXPECT_EQ(core->featureMask & 1u, 1u);
    // At level 0 the type and mode words are not checked, so 77 and -3 still give status 0 and the
    // feature's bit is cleared.
    EXPECT_EQ(set(Block(80).on(kOffSmoothing, 16, 0).word(20, 77).word(24, -3)), 0);
    EXPECT_EQ(core->featureMask & 1u, 0u);
    EXPECT_EQ(core->featureLevels[kSkinSmoothing], 0);
}

TEST_F(KitFeatureParams, SmoothingTypeIsCheckedOnItsLowByteAndKeptWhole) {
    // The low byte of 0x103 is 3, which passes, and the whole word is stored. The low byte of
    // 0x104 is 4, which is rejected.
    ASSERT_EQ(set(Block(80).on(kOffSmoothing, 16, 5).word(20, 0x103).word(24, 2)), 0);
    EXPECT_EQ(core->smoothingType, 0x103);
    EXPECT_EQ(core->features.smoothingMode, 2);
    EXPECT_EQ(set(Block(80).on(kOffSmoothing, 16, 5).word(20, 0x104).word(24, 2)), -4);
}

TEST_F(KitFeatureParams, StageSettingAndOptionsWords) {
    // Word 4 holds the options and word 8 the stage. The entries here are all zero, so a tag of 0
    // with level 0 is accepted as an unused entry.
    ASSERT_EQ(set(Block(80).word(4, 1).word(8, 2)), 0);
    EXPECT_EQ(core->features.smoothingStage, 2);
    EXPECT_EQ(core->options, 1);
    // An unknown stage is no error: 7 falls back to 3. The smoothing type also keeps its default,
    // since no smoothing entry is switched on.
    ASSERT_EQ(set(Block(80).word(8, 7)), 0);
    EXPECT_EQ(core->features.smoothingStage, 3);
    EXPECT_EQ(core->smoothingType, 1);
}

// Unlike a wrong tag, a range error is found while features are being stored one after another.
// Smoothing and slimming are already in place when the catchlight mode 6 fails; blush comes later
// and is not reached.
TEST_F(KitFeatureParams, RangeErrorKeepsTheFeaturesBeforeIt) {
    Block block(200);
    block.on(kOffSmoothing, 16, 30).word(20, 1).word(24, 1);
    block.on(kOffFaceSlimming, 8, 60);
    block.on(kOffCatchlight, 12, 70).word(96, 6);  // mode 1-5
    block.on(kOffBlush, 8, 80);
    EXPECT_EQ(set(block), -4);
    EXPECT_EQ(core->featureLevels[kSkinSmoothing], 30);
    EXPECT_EQ(core->featureLevels[kFaceSlimming], 60);
    EXPECT_EQ(core->featureMask, (1u << kSkinSmoothing) | (1u << kFaceSlimming));
    EXPECT_EQ(core->featureLevels[kBlush], 0);

    struct Case {
        int32_t offset, tag, word, value;
    };
    // Each row puts one value just outside its range: smoothing mode 3, toning type 6, toning mode
    // 0 and catchlight mode 0.
    const Case bad[] = {{kOffSmoothing, 16, 24, 3},
                        {kOffToning, 20, 36, 6},
                        {kOffToning, 20, 40, 0},
                        {kOffCatchlight, 12, 96, 0}};
    for (const Case& c : bad) {
        Block b(200);
        b.on(kOffSmoothing, 16, 1).word(20, 1).word(24, 1);
        b.on(kOffToning, 20, 1).word(36, 1).word(40, 1);
        // Written last, so it replaces the valid value set above. The nonzero level matters,
        // because an entry at level 0 would not have its options checked.
        b.on(c.offset, c.tag, 9).word(c.word, c.value);
        EXPECT_EQ(set(b), -4) << c.word;
    }
}

TEST_F(KitFeatureParams, KeptValuesAreClampedAndColoursConverted) {
    Block block(200);
    // Bytes 105 to 107 are red, green and blue. Pure red is stored converted, as 76, 85, 255.
    block.on(kOffBlush, 8, 10).byte(105, 255).byte(106, 0).byte(107, 0);
    // Out-of-range option bytes are pulled to the nearest limit, with no error: here 0 becomes 1
    // and 9 becomes 6. The eyeshadow count below goes from 9 to 4 in the same way.
    block.on(kOffMascara, 8, 10).byte(113, 0).byte(114, 9);
    block.on(kOffEyeshadow, 16, 10).byte(121, 9);
    block.on(kOffLipstick, 12, 10).byte(137, 200).byte(138, 0).byte(139, 0).byte(140, 255);
    block.on(kOffEyeliner, 8, 10).byte(149, 0);
    // The lipliner option 33 and the lipstick option 200 are kept as given, unlike the clamped
    // bytes around them.
    block.on(kOffLipliner, 12, 10).byte(157, 33);
    block.on(kOffLipSharpening, 8, 10).byte(169, 7);
    block.on(kOffToning, 20, 10).word(36, 5).word(40, 2).byte(44, 255).byte(45, 255).byte(46, 255);
    // The two words form one 64-bit value with the low half first, giving 0x00009abc12345678.
    block.word(192, 0x12345678).word(196, 0x9abc);
    ASSERT_EQ(set(block), 0);
    const RetouchFeatureSettings& f = core->features;
    EXPECT_EQ(f.blush[0], 76);
    EXPECT_EQ(f.blush[1], 85);
    EXPECT_EQ(f.blush[2], 255);
    EXPECT_EQ(f.mascaraOptions[0], 1);
    EXPECT_EQ(f.mascaraOptions[1], 6);
    EXPECT_EQ(f.eyeshadowCount, 4);
    EXPECT_EQ(f.lipstickOption, 200);
    EXPECT_EQ(f.lipstick[0], 29);  // blue: Y (7471 x 255 + 32768) >> 16
    EXPECT_EQ(f.lipstick[1], 255);
    EXPECT_EQ(f.eyelinerOption, 1);
    EXPECT_EQ(f.liplinerOption, 33);
    EXPECT_EQ(f.lipSharpeningType, 3);
    EXPECT_EQ(f.toningType, 5);
    EXPECT_EQ(f.toningCb, 128);
    EXPECT_EQ(f.toningCr, 128);
    EXPECT_EQ(core->extraParam, int64_t(0x9abc) << 32 | 0x12345678);

    // The lower limit of the count: 0 becomes 1.
    ASSERT_EQ(set(Block(200).on(kOffEyeshadow, 16, 10).byte(121, 0)), 0);
    EXPECT_EQ(core->features.eyeshadowCount, 1);
}

TEST(KitColourConversion, UsesTheKitsOwnWeights) {
    struct Case {
        uint8_t rgb[3], ycc[3];
    };
    // Greys keep their value as luma and give 128 for both chroma parts. Pure blue and pure red
    // take one chroma part to 255, the top of a byte.
    const Case cases[] = {
        {{0, 0, 0}, {0, 128, 128}},   {{255, 255, 255}, {255, 128, 128}}, {{255, 0, 0}, {76, 85, 255}},
        {{0, 255, 0}, {150, 44, 21}}, {{0, 0, 255}, {29, 255, 107}},      {{128, 128, 128}, {128, 128, 128}},
    };
    for (const Case& c : cases) {
        uint8_t out[3];
        kitRgbToYcc(c.rgb[0], c.rgb[1], c.rgb[2], out);
        // The casts to int make the message print numbers; a uint8_t would be streamed as a
        // character.
        EXPECT_EQ(out[0], c.ycc[0]) << int(c.rgb[0]) << "," << int(c.rgb[1]) << "," << int(c.rgb[2]);
        EXPECT_EQ(out[1], c.ycc[1]);
        EXPECT_EQ(out[2], c.ycc[2]);
    }
}

TEST_F(KitFeatureParams, FaceValueReportsTheRecordsMaskOrTheSwitchedOnFeatures) {
    ASSERT_EQ(set(Block(80).on(kOffDeflash, 8, 10)), 0);
    int32_t out = 55;
    // With no face records the call still returns -4, yet it writes the mask of the switched-on
    // features, so the output is meaningful despite the status.
    EXPECT_EQ(core->ops->faceValue(core, 1, &out), -4);
    EXPECT_EQ(out, int32_t(1u << kDeflash));
    EXPECT_EQ(core->callHistory & kCoreCalledFaceValue, kCoreCalledFaceValue);

    // Taken from the engine's allocator because the test hands the array over: the release in
    // TearDown has to free it for the count to reach zero.
    core->faceParams = static_cast<FaceParamRecord*>(kitAlloc(alloc.get(), 2 * sizeof(FaceParamRecord)));
    std::memset(core->faceParams, 0, 2 * sizeof(FaceParamRecord));
    core->faceParamCount = 2;
    core->faceParams[0].faceId = 4;
    core->faceParams[0].featureMask = 0x30;
    core->faceParams[1].faceId = 9;
    // The id looked up is in the second record, so the search must go past the first one.
    core->faceParams[1].featureMask = 0x7;
    EXPECT_EQ(core->ops->faceValue(core, 9, &out), 0);
    EXPECT_EQ(out, 7);
    out = 55;
    // Once records exist, an unknown id gives 0 and not the switched-on features. Setting out to
    // 55 first proves that it was written.
    EXPECT_EQ(core->ops->faceValue(core, 5, &out), -4);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(core->ops->faceValue(nullptr, 5, &out), -4);
}

// ---------------------------------------------------------------------------------------------
// The hand-over, against a recording double in the core's apply slot.
// ---------------------------------------------------------------------------------------------
struct ApplyRecord {
    // What the recording function saw in its latest call. The keep field starts at -1 so that a
    // passed 0 can be told from no call.
    int calls = 0;
    int32_t keep = -1;
    const ImageDescriptor* second = nullptr;
    ImageDescriptor* image = nullptr;
    bool entriesNull = false;
    std::vector<RetouchFaceEntry> entries;
    uint32_t count = 0;
    void** report = nullptr;
    ProgressCallback progress = nullptr;
    uint32_t featureMask = 0;
    int32_t levels[kRetouchFeatureCount] = {};
    RetouchFeatureSettings features{};
    int32_t options = 0;
    int32_t result = 0;
};
// Global because the apply slot takes a plain function pointer, which cannot carry a fixture;
// SetUp resets it for each test.
ApplyRecord g_apply;

int32_t recordingApply(RetouchCore* core, int32_t keep, const ImageDescriptor* second, ImageDescriptor* image,
                       const RetouchFaceEntry* entries, uint32_t count, void** report,
                       ProgressCallback progress, void*) {
    ++g_apply.calls;
    g_apply.keep = keep;
    g_apply.second = second;
    g_apply.image = image;
    g_apply.entriesNull = entries == nullptr;
    // Copied by value, since the engine frees its entry array before applyRetouch returns.
    if (entries) g_apply.entries.assign(entries, entries + count);
    g_apply.count = count;
    g_apply.report = report;
    g_apply.progress = progress;
    // The core's state is captured during the call, which shows that the parameters were set
    // before apply ran.
    g_apply.featureMask = core->featureMask;
    std::memcpy(g_apply.levels, core->featureLevels, sizeof g_apply.levels);
    g_apply.features = core->features;
    g_apply.options = core->options;
    return g_apply.result;
}

class KitApplyHandOver : public KitFeatureParams {
protected:
    void SetUp() override {
        // Must come first, because it creates the core whose table is copied below.
        KitFeatureParams::SetUp();
        g_apply = ApplyRecord{};
        // A copy with one slot replaced keeps the other operations real. It is a fixture member,
        // so it is still there when TearDown releases the engine.
        ops = *core->ops;
        ops.apply = recordingApply;
        core->ops = &ops;
        image.format = kFmtPlanar420;
        image.width = 640;
        image.height = 480;
    }
    RetouchCoreOps ops{};
    ImageDescriptor image{};
    FaceRetouchSettings settings{};
};

TEST_F(KitApplyHandOver, SettingsBecomeTheFullBlock) {
    settings.smoothingLevel = 200, settings.smoothingMode = 2, settings.smoothingType = 3;
    settings.toningLevel = 0x155;  // bytes take the low byte of their word
    // The zero levels of most other features are no obstacle; this test is about where fields
    // land, not about what the core accepts.
    settings.toningType = 2, settings.toningMode = 1;
    settings.blushLevel = 40;
    settings.blushColour[0] = 255;
    settings.eyeshadowLevel = 1, settings.eyeshadowCount = 3;
    settings.eyeshadowColours[8] = 77;
    settings.catchlightLevel = 5, settings.catchlightMode = 4;
    settings.blemishLevel = 9;
    RetouchParams block;
    buildParamsFromSettings(&settings, &block);
    const auto* b = reinterpret_cast<const uint8_t*>(&block);
    auto word = [b](int32_t o) {
        int32_t v;
        std::memcpy(&v, b + o, 4);
        return v;
    };
    EXPECT_EQ(word(0), 200);
    // Options and stage are both written as 3, though the settings were given no such values.
    EXPECT_EQ(word(4), 3);
    EXPECT_EQ(word(8), 3);
    // Tags are filled in even for features at level 0. Each tag equals its entry's length in
    // bytes: 12 + 16 = 28 is the next entry, and 28 + 20 = 48 the one after.
    const int32_t tags[][2] = {{12, 16}, {28, 20},  {48, 8},  {56, 8},  {64, 8},   {72, 8},
                               {80, 8},  {88, 12},  {100, 8}, {108, 8}, {116, 16}, {132, 12},
                               {144, 8}, {152, 12}, {164, 8}, {172, 8}, {180, 8}};
    for (const auto& t : tags) EXPECT_EQ(word(t[0]), t[1]) << t[0];
    EXPECT_EQ(b[16], 200);
    EXPECT_EQ(word(20), 3);
    EXPECT_EQ(word(24), 2);
    EXPECT_EQ(b[32], 0x55);
    EXPECT_EQ(b[92], 5);
    EXPECT_EQ(word(96), 4);
    EXPECT_EQ(b[104], 40);
    EXPECT_EQ(b[105], 255);
    EXPECT_EQ(b[121], 3);
    // The eyeshadow colours start at 122, right after the count byte, so index 8 lies at 130.
    EXPECT_EQ(b[130], 77);
    EXPECT_EQ(b[137], 0);  // lipstick option stays 0
    EXPECT_EQ(b[184], 9);
    EXPECT_EQ(word(192), 0);
    EXPECT_EQ(word(196), 0);
}

TEST_F(KitApplyHandOver, OneFaceIsHandedWithItsEntryAndRestoredPoints) {
    VMR_FACE face{};
    face.id = 6;
    face.faceRect = {100, 80, 200, 220};
    face.rollAngle = 12;
    face.leftEye = {160, 150};
    face.rightEye = {240, 150};
    // There is one landmark more than landmarkCount says. The point at index 250 travels
    // separately, as the entry's extraPoint.
    std::vector<KitPoint> landmarks(251), copy(250);
    for (int32_t i = 0; i < 250; ++i) {
        landmarks[size_t(i)] = {i, -i};
        copy[size_t(i)] = {1000 + i, 2000 + i};
    }
    landmarks[250] = {0, 4321};
    face.landmarks = landmarks.data();
    face.landmarkCopy = copy.data();
    face.landmarkCount = 250;
    settings.smoothingLevel = 100, settings.smoothingMode = 1, settings.smoothingType = 1;
    settings.toningType = 1, settings.toningMode = 1, settings.catchlightMode = 1;
    // An arbitrary status, to show that the core's result is returned unchanged.
    g_apply.result = 99;

    EXPECT_EQ(engine->ops->applyRetouch(engine, &image, &face, 1, &settings), 99);
    ASSERT_EQ(g_apply.calls, 1);
    EXPECT_EQ(g_apply.keep, 0);
    EXPECT_EQ(g_apply.second, nullptr);
    EXPECT_EQ(g_apply.image, &image);
    EXPECT_EQ(g_apply.report, nullptr);
    EXPECT_EQ(g_apply.progress, nullptr);
    ASSERT_EQ(g_apply.count, 1u);
    ASSERT_EQ(g_apply.entries.size(), 1u);
    const RetouchFaceEntry& e = g_apply.entries[0];
    EXPECT_EQ(e.size, 104);
    EXPECT_EQ(e.faceId, 6);
    EXPECT_EQ(e.faceRect.height, 220);
    EXPECT_EQ(e.rollAngle, 12);
    // The eyes are 80 apart and the box is half of that, 40 wide, centred on the eye: 160 - 20 =
    // 140, and 240 - 20 = 220 for the other.
    EXPECT_EQ(e.eyeBox0.x, 140);
    EXPECT_EQ(e.eyeBox0.width, 40);
    EXPECT_EQ(e.eyeBox1.x, 220);
    // The entry points at the caller's own array, so that array must stay valid during the call.
    EXPECT_EQ(e.landmarks, landmarks.data());
    EXPECT_EQ(e.landmarkCount, 250);
    EXPECT_EQ(e.extraPoint.y, 4321);
    EXPECT_EQ(g_apply.featureMask, 1u);
    EXPECT_EQ(g_apply.levels[kSkinSmoothing], 100);
    EXPECT_EQ(g_apply.options, 3);
    EXPECT_EQ(engine->callHistory & kEngineCalledApply, kEngineCalledApply);

    for (int32_t i = 0; i < 250; ++i) {
        // Thirty points in three index ranges are overwritten in the caller's landmarks from
        // landmarkCopy; the rest keep their values. Distinct x values in the two arrays show which
        // source each point came from.
        const bool restored = (i >= 12 && i <= 23) || (i >= 32 && i <= 43) || (i >= 62 && i <= 67);
        EXPECT_EQ(landmarks[size_t(i)].x, restored ? 1000 + i : i) << i;
    }
    // The two blocks left belong to the live engine and go with its release in TearDown.
    EXPECT_EQ(alloc.outstanding(), 2);  // the entries are gone
}

TEST_F(KitApplyHandOver, NoFacesStillSetsTheParametersAndRuns) {
    settings.deflashLevel = 7;
    // A null face list is valid with count 0, and the core then receives a null entry pointer.
    EXPECT_EQ(engine->ops->applyRetouch(engine, &image, nullptr, 0, &settings), 0);
    EXPECT_EQ(g_apply.calls, 1);
    EXPECT_TRUE(g_apply.entriesNull);
    EXPECT_EQ(g_apply.count, 0u);
    EXPECT_EQ(g_apply.featureMask, 1u << kDeflash);
}

TEST_F(KitApplyHandOver, RejectionsNeverReachTheCore) {
    std::vector<VMR_FACE> faces(101);
    for (size_t i = 0; i < faces.size(); ++i) faces[i].id = int32_t(i + 1);
    // The limit is 100 faces: 101 is refused here and 100 is accepted at the end of the test.
    EXPECT_EQ(engine->ops->applyRetouch(engine, &image, faces.data(), 101, &settings), -4);
    EXPECT_EQ(engine->ops->applyRetouch(engine, &image, nullptr, 1, &settings), -4);
    ImageDescriptor small = image;
    small.width = 63;
    EXPECT_EQ(engine->ops->applyRetouch(engine, &small, faces.data(), 1, &settings), -4);
    EXPECT_EQ(g_apply.calls, 0);
    // These refusals happen before the call is recorded in the history.
    EXPECT_EQ(engine->callHistory & kEngineCalledApply, 0u);

    settings.smoothingLevel = 5;  // with mode 0: a range error
    EXPECT_EQ(engine->ops->applyRetouch(engine, &image, faces.data(), 2, &settings), -4);
    EXPECT_EQ(g_apply.calls, 0);

    // Back to level 0, so the next call gets past the parameter check and reaches the allocation.
    settings.smoothingLevel = 0;
    // With the failure armed the call returns -3 and the core's apply is not run. Once it is
    // disarmed, the same arguments succeed.
    alloc.failAt(1);
    EXPECT_EQ(engine->ops->applyRetouch(engine, &image, faces.data(), 100, &settings), -3);
    alloc.failAt(0);
    EXPECT_EQ(g_apply.calls, 0);
    EXPECT_EQ(engine->ops->applyRetouch(engine, &image, faces.data(), 100, &settings), 0);
    EXPECT_EQ(g_apply.count, 100u);
    EXPECT_EQ(alloc.outstanding(), 2);
}

}  // namespace
