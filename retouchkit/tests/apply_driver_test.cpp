// The apply driver: validation, the face work list, the stage order, the status derivation,
// the chroma order of the caller's image and every refused allocation, with recording stages;
// then the kit's own stages on the test photo.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kit_photo_support.h"
#include "kit_test_support.h"
#include "retouchkit/apply_driver.h"
#include "retouchkit/engine.h"
#include "retouchkit/face_list.h"
#include "retouchkit/feature_params.h"

using namespace vmrk;
using namespace vmrk_test;

namespace {

// What the recording stages saw.
struct Seen {
    // Feature numbers in the order their stages ran; ids gets one list for each of these calls.
    std::vector<int32_t> order;
    std::vector<std::vector<int32_t>> ids;
    std::vector<KitRect> eyeBoxes;
    // Set by a test before apply and returned by the stages as their status; 0 stands for success.
    int32_t answer[kRetouchFeatureCount] = {};
};
// Shared by the stages and the tests. The Rig constructor clears it, so answers must be set after
// the Rig is made, and a second Rig wipes what the first one recorded.
Seen g_seen;

// One function per feature number, so that a plain table slot still knows which feature it stands
// for.
template <int32_t F>
int32_t recordingStage(RetouchCore* core, RetouchDriverCall*) {
    g_seen.order.push_back(F);
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < core->stageRecordCount; ++i) {
        ids.push_back(core->stageRecords[i].entry.faceId);
        if (F == kCatchlight) g_seen.eyeBoxes.push_back(core->stageRecords[i].entry.eyeBox0);
    }
    // The mark below flips one bit, so an even number of stages puts the byte back. The call-table
    // case that expects a change therefore sets a single feature.
    g_seen.ids.push_back(ids);
    // Leave a mark in the image so "unchanged" tests see a stage that ran.
    core->format.applyImage.planes[0].data[0] ^= 1;
    return g_seen.answer[F];
}

template <int32_t... F>
RetouchStageTable makeTable(std::integer_sequence<int32_t, F...>) {
    RetouchStageTable t{};
    ((t.stage[F] = recordingStage<F>), ...);
    return t;
}
const RetouchStageTable kRecording = makeTable(std::make_integer_sequence<int32_t, kRetouchFeatureCount>{});

// A planar 4:2:0 (or other layout) image of w x h with a pattern, and a core on an allocator.
struct Rig {
    CountingAllocator alloc;
    RetouchEngine* engine = nullptr;
    RetouchCore* core = nullptr;
    std::vector<uint8_t> planes[3];
    ImageDescriptor image{};
    explicit Rig(int32_t w = 800, int32_t h = 600, uint32_t format = kFmtPlanar420) {
        EXPECT_EQ(createRetouchEngineWithAllocator(alloc.get(), &engine), kKitOk);
        core = engine->core;
        image.format = format;
        image.width = uint32_t(w);
        image.height = uint32_t(h);
        if (format == kFmtPlanar420) {
            planes[0].resize(size_t(w) * h);
            planes[1].resize(size_t(w / 2) * (h / 2));
            planes[2].resize(planes[1].size());
            image.planes[0] = {w, 0, planes[0].data()};
            image.planes[1] = {w / 2, 0, planes[1].data()};
            image.planes[2] = {w / 2, 0, planes[2].data()};
        } else {  // semi-planar 4:2:0
            planes[0].resize(size_t(w) * h);
            planes[1].resize(size_t(w) * (h / 2));
            image.planes[0] = {w, 0, planes[0].data()};
            image.planes[1] = {w, 0, planes[1].data()};
        }
        // Bytes next to each other differ by 7 or 8 (modulo 256), so exchanging the two bytes of a
        // chroma pair shows in a comparison.
        for (auto& p : planes)
            for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i * 7 + i / 13);
        useRetouchStages(&kRecording);
        g_seen = Seen{};
    }
    // The table is put back first because it is global to the program. The counts are read after
    // release, when the engine has handed back its memory, so each test that uses a Rig also
    // checks for leaks and for bad frees.
    ~Rig() {
        useRetouchStages(nullptr);
        engine->ops->release(engine);
        EXPECT_EQ(alloc.outstanding(), 0);
        EXPECT_EQ(alloc.badFrees(), 0);
    }
    // Switches on the given features with level 50. The types, modes and options set first are not
    // levels, so a feature that isn't listed keeps the level 0 of the empty settings. The default
    // options value 3 sets bits 0 and 1.
    void levels(const std::vector<int32_t>& features, int32_t options = 3) {
        FaceRetouchSettings s{};
        s.smoothingType = 1, s.smoothingMode = 1, s.toningType = 1, s.toningMode = 1, s.catchlightMode = 1;
        s.mascaraOptions[0] = s.mascaraOptions[1] = 1;
        s.eyeshadowCount = 1, s.eyelinerOption = 1, s.lipSharpeningType = 1;
        RetouchParams block;
        buildParamsFromSettings(&s, &block);
        auto* b = reinterpret_cast<uint8_t*>(&block);
        // Byte offset of each feature's level in RetouchParams, indexed by feature number and not
        // in rising order (feature 1 is at 60, feature 3 at 32). A change to the block's layout
        // must be repeated here, as the writes bypass its fields.
        static const int32_t offsets[17] = {16, 60, 52, 32, 68, 76, 84, 92, 104, 112, 120, 136, 148, 156, 168, 176, 184};
        for (int32_t f : features) b[offsets[f]] = 50;
        std::memcpy(b + 4, &options, 4);
        EXPECT_EQ(core->ops->setFeatureParams(core, &block), kKitOk);
    }
    std::vector<uint8_t> snapshot() const {
        std::vector<uint8_t> all;
        for (const auto& p : planes) all.insert(all.end(), p.begin(), p.end());
        return all;
    }
    int32_t apply(const std::vector<RetouchFaceEntry>& e, RetouchApplyReport** report = nullptr,
                  ProgressCallback cb = nullptr, void* ctx = nullptr) {
        return core->ops->apply(core, 0, nullptr, &image, e.empty() ? nullptr : e.data(), uint32_t(e.size()),
                                reinterpret_cast<void**>(report), cb, ctx);
    }
};

// The eyes sit 30 and 70 percent across the box and 40 percent down. With {200, 100, 300, 300} the
// left eye is at (290, 220), and eyeSide 40 gives eyeBox0 the corner (270, 200).
RetouchFaceEntry face(int32_t id, KitRect box, int32_t eyeSide = 40) {
    VMR_FACE f{};
    f.id = id;
    f.faceRect = box;
    f.leftEye = {box.x + box.width * 3 / 10, box.y + box.height * 4 / 10};
    f.rightEye = {box.x + box.width * 7 / 10, box.y + box.height * 4 / 10};
    RetouchFaceEntry e;
    // The frame given here is far larger than the Rig's image, so a box past column 800 reaches
    // apply, which has to refuse it.
    buildFaceEntry(&f, 100000, 100000, &e);
    e.eyeBox0 = {f.leftEye.x - eyeSide / 2, f.leftEye.y - eyeSide / 2, eyeSide, eyeSide};
    e.eyeBox1 = {f.rightEye.x - eyeSide / 2, f.rightEye.y - eyeSide / 2, eyeSide, eyeSide};
    return e;
}

std::vector<int32_t> statuses(RetouchApplyReport* r) {
    return std::vector<int32_t>(r->status, r->status + kRetouchFeatureCount);
}

}  // namespace

TEST(ApplyDriver, StagesRunInTheirFixedOrder) {
    Rig rig;
    rig.levels({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    RetouchApplyReport* report = nullptr;
    EXPECT_EQ(rig.apply({face(1, {200, 100, 300, 300})}, &report), kKitOk);
    const std::vector<int32_t> expected = {7, 10, 11, 13, 14, 12, 9, 15, 4, 2, 5, 1, 16, 0, 3, 8, 6};
    EXPECT_EQ(g_seen.order, expected);
    EXPECT_EQ(statuses(report), std::vector<int32_t>(17, 0));
    report->ops->release(report);
}

TEST(ApplyDriver, CallTable) {
    struct Case {
        const char* name;
        std::vector<RetouchFaceEntry> faces;
        std::vector<int32_t> features;
        int32_t options;
        int32_t result;
        bool unchanged;
        int32_t smoothing, toning;  // their reported statuses
    } cases[] = {
        {"no faces, option bit 0 clear", {}, {0, 3, 6}, 2, kKitFeatureIdle, true, 97, 97},
        {"no faces, option bit 0 clear, skin off", {}, {6}, 2, kKitFeatureIdle, true, 96, 96},
        {"every face too small", {face(1, {10, 10, 30, 30}, 8), face(2, {100, 10, 30, 30}, 8)}, {0, 3}, 3, kKitNothingDone,
         true, 96, 96},
        {"duplicate ids", {face(4, {200, 100, 300, 300}), face(4, {0, 0, 300, 300})}, {0}, 3, kKitBadArgument, true,
         96, 96},
        {"face beyond the frame", {face(1, {500, 100, 301, 300})}, {0}, 3, kKitBadArgument, true, 96, 96},
        {"face just inside", {face(1, {500, 100, 300, 300})}, {0}, 3, kKitOk, false, 0, 96},
        {"every level 0", {face(1, {200, 100, 300, 300})}, {}, 3, kKitOk, true, 96, 96},
    };
    // A fresh Rig for each row keeps pixels and recorded calls apart. The rows at the frame edge
    // differ by one column: 500 + 300 = 800 fits the 800-pixel image, 500 + 301 = 801 is refused.
    // In the statuses, 97 marks a feature that was asked for but had no face to work on, and 96 is
    // what remains when its stage was not asked for or not reached.
    for (const Case& c : cases) {
        Rig rig;
        rig.levels(c.features, c.options);
        const std::vector<uint8_t> before = rig.snapshot();
        RetouchApplyReport* report = nullptr;
        EXPECT_EQ(rig.apply(c.faces, &report), c.result) << c.name;
        ASSERT_NE(report, nullptr) << c.name;
        EXPECT_EQ(rig.snapshot() == before, c.unchanged) << c.name;
        EXPECT_EQ(report->status[kSkinSmoothing], c.smoothing) << c.name;
        EXPECT_EQ(report->status[kSkinToning], c.toning) << c.name;
        report->ops->release(report);
    }
}

TEST(ApplyDriver, WorkListRecords) {
    Rig rig;
    rig.levels({kCatchlight});
    // All ids zero: numbered 0, 1, 2 in kept order, the small face in between dropped.
    std::vector<RetouchFaceEntry> faces = {face(0, {20, 20, 200, 200}), face(0, {300, 20, 20, 20}),
                                           face(0, {300, 300, 200, 200}), face(0, {560, 20, 200, 200}, 14)};
    // The kept faces are the first, third and fourth inputs, so record 2 is the one made with
    // eyeSide 14.
    EXPECT_EQ(rig.apply(faces), kKitOk);
    ASSERT_EQ(g_seen.ids.size(), 1u);
    EXPECT_EQ(g_seen.ids[0], (std::vector<int32_t>{0, 1, 2}));
    ASSERT_EQ(g_seen.eyeBoxes.size(), 3u);
    EXPECT_GT(g_seen.eyeBoxes[0].width, 0);
    EXPECT_EQ(g_seen.eyeBoxes[2].width, 0);  // a square of 15 or less: the face stays, without eyes
    // Small faces stay with option bit 1 only when not below a sixteenth.
    Rig second;
    // Bit 1 is clear here. A sixteenth of 800 x 600 is 30000 pixels: 150 x 150 = 22500 falls below
    // and is dropped, 200 x 200 = 40000 stays.
    second.levels({kCatchlight}, 1);
    EXPECT_EQ(second.apply({face(1, {20, 20, 150, 150}), face(2, {300, 300, 200, 200})}), kKitOk);
    EXPECT_EQ(g_seen.ids[0], (std::vector<int32_t>{2}));
}

TEST(ApplyDriver, StatusesReachTheResult) {
    struct Case {
        int32_t a, b, result;
    } cases[] = {
        {0, 0, kKitOk},          {97, 0, kKitFeatureIdle}, {98, 97, kKitStopped},
        {-3, 98, kKitNoMemory},  {-6, 0, kKitOk},          {-4, 97, kKitFeatureIdle},
    };
    // The rows pin the ranking of two statuses: -3 beats 98, and 98 beats 97. Statuses -6 and -4
    // stay in the report but don't decide the result, so -4 with 97 still gives kKitFeatureIdle.
    for (const Case& c : cases) {
        Rig rig;
        rig.levels({kMascara, kBlush});
        g_seen.answer[kMascara] = c.a;
        g_seen.answer[kBlush] = c.b;
        RetouchApplyReport* report = nullptr;
        EXPECT_EQ(rig.apply({face(1, {200, 100, 300, 300})}, &report), c.result) << c.a << " " << c.b;
        EXPECT_EQ(report->status[kMascara], c.a);
        EXPECT_EQ(report->status[kBlush], c.b);
        // 0x1FFFF has one bit for each of the 17 features; clearing the two that ran leaves those
        // that must report 96.
        EXPECT_EQ(report->ops->featuresWithStatus(report, 96), 0x1FFFFu & ~((1u << kMascara) | (1u << kBlush)));
        report->ops->release(report);
    }
}

TEST(ApplyDriver, CancelAtTheStartAndTheEndNotification) {
    struct Calls {
        std::vector<int32_t> kinds;
        int32_t stopAt = -1;
        // Static, so it fits the plain callback pointer; the object comes back through ctx. A
        // non-zero answer asks the pass to stop.
        static int32_t fn(void* ctx, int32_t kind, int32_t) {
            auto* c = static_cast<Calls*>(ctx);
            c->kinds.push_back(kind);
            return kind == c->stopAt ? 1 : 0;
        }
    };
    {
        Rig rig;
        rig.levels({kSkinSmoothing});
        Calls calls;
        calls.stopAt = 0;
        const std::vector<uint8_t> before = rig.snapshot();
        EXPECT_EQ(rig.apply({face(1, {200, 100, 300, 300})}, nullptr, &Calls::fn, &calls), kKitStopped);
        EXPECT_EQ(rig.snapshot(), before);
        // After the stop at kind 0 the driver still sends the closing kind 2, and nothing in
        // between.
        EXPECT_EQ(calls.kinds, (std::vector<int32_t>{0, 2}));
    }
    {
        Rig rig;
        rig.levels({kSkinSmoothing});
        Calls calls;
        // Stopping at the closing call comes too late to prevent the stage but still turns the
        // result into kKitStopped. The pixels aren't compared for that reason.
        calls.stopAt = 2;
        EXPECT_EQ(rig.apply({face(1, {200, 100, 300, 300})}, nullptr, &Calls::fn, &calls), kKitStopped);
    }
}

TEST(ApplyDriver, CrFirstChromaComesBackInItsOwnOrder) {
    Rig rig(800, 600, kFmtSemiPlanar420CrFirst);
    rig.levels({kSkinSmoothing});
    // The recording stage touches plane 0 alone, so a difference in this plane could come from the
    // pair order but not from the stage.
    const std::vector<uint8_t> chroma = rig.planes[1];
    RetouchApplyReport* report = nullptr;
    EXPECT_EQ(rig.apply({face(1, {200, 100, 300, 300})}, &report), kKitOk);
    // The stages saw the pairs swapped into Cb-first order; the caller gets its own order back.
    EXPECT_EQ(rig.planes[1], chroma);
    EXPECT_EQ(rig.image.format, kFmtSemiPlanar420CrFirst);
    report->ops->release(report);
}

TEST(ApplyDriver, EveryRefusedAllocation) {
    for (int32_t n = 1; n < 60; ++n) {
        Rig rig;
        rig.levels({kCatchlight, kMascara});
        // Armed after the engine and the levels are in place, so the refusal hits apply itself.
        // The Rig's destructor then checks that each early way out gave back its memory. kKitOk is
        // accepted below because n can lie past the last allocation of the pass.
        rig.alloc.failAt(n);
        const int32_t r = rig.apply({face(1, {200, 100, 300, 300}), face(2, {20, 20, 150, 150})});
        EXPECT_TRUE(r == kKitOk || r == kKitNoMemory) << n << " " << r;
        if (r == kKitNoMemory) {
            // Memory that runs out before the stages means no stage ran.
            EXPECT_TRUE(g_seen.order.empty()) << n;
        }
    }
}

TEST(ApplyDriver, KitStagesOnTheTestPhoto) {
    const RgbPhoto rgb = loadAstronaut();
    KitPhoto photo;
    toKitImage(rgb, kFmtPlanar420, &photo);
    RetouchEngine* engine = nullptr;
    ASSERT_EQ(createRetouchEngine(&engine), kKitOk);
    VMR_FACE* faces = nullptr;
    int32_t count = 0;
    ASSERT_EQ(engine->ops->detectFaces(engine, &photo.image, &faces, &count), kKitOk);
    ASSERT_EQ(count, 1);
    ASSERT_EQ(engine->ops->analyseFaces(engine, &photo.image, faces, count), kKitOk);
    FaceRetouchSettings s{};
    ASSERT_EQ(engine->ops->recommendSettings(engine, &photo.image, faces, 1, &s), kKitOk);
    // Raised after recommendSettings, since that call writes s and could replace levels set
    // earlier.
    s.smoothingLevel = 255;
    s.teethWhiteningLevel = 255;
    s.catchlightLevel = 255;
    s.eyeEnhancementLevel = 255;
    s.faceSlimmingLevel = 255;
    const std::vector<uint8_t> before = photo.planes[0];
    const int32_t status = engine->ops->applyRetouch(engine, &photo.image, faces, 1, &s);
    EXPECT_TRUE(status == kKitOk || status == kKitFeatureIdle) << status;
    EXPECT_NE(photo.planes[0], before);
    savePng(toRgb(photo.image), "apply_driver_astronaut.png");
    engine->ops->freeFaces(engine, faces, count);
    engine->ops->release(engine);
}

// Without faces (option bit 0 set) the dark circles have no face to lighten: 97, and the pass
// reports 99 instead of a success.
TEST(ApplyDriver, DarkCirclesWithoutFacesReportNothingDone) {
    Rig rig;
    // Has to follow the Rig's constructor, which installs the recording table.
    useRetouchStages(nullptr);  // the kit's own stages
    rig.levels({kEyeCircles});
    const std::vector<uint8_t> before = rig.snapshot();
    RetouchApplyReport* report = nullptr;
    EXPECT_EQ(rig.apply({}, &report), kKitFeatureIdle);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->status[kEyeCircles], kKitNothingDone);
    EXPECT_TRUE(rig.snapshot() == before);
    report->ops->release(report);
}

// No feature of the parameter block is left without its stage (it would report 96 for ever).
TEST(ApplyDriver, EveryFeatureHasAStage) {
    const RetouchStageTable* t = builtInRetouchStages();
    for (int32_t f = 0; f < kRetouchFeatureCount; ++f) {
        EXPECT_NE(t->stage[f], nullptr) << "feature " << f;
    }
}
