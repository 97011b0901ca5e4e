// The lip stages' own steps, the eyeliner template choice, and the lipstick, lip sharpening and
// eyeliner stages on a synthetic face: where they may change pixels, statuses, refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "makeup_test_support.h"
#include "stage_test_support.h"
#include "retouchkit/eye_stages.h"
#include "retouchkit/feature_params.h"
#include "retouchkit/lip_makeup.h"
#include "retouchkit/lip_stages.h"

using namespace vmrk;
using namespace vmrk_test;

// The divisor call does two jobs: it pulls the stored type into 1..3 and writes it back, then
// returns 96 divided by that type. A stored 7 becomes 3 and gives 96 / 3 = 32; a stored 0 becomes
// 1 and gives 96.
TEST(LipStages, SharpeningTypeIsClampedAndStored) {
    struct Case {
        uint8_t stored;
        int32_t type, divisor;
    } cases[] = {{0, 1, 96}, {1, 1, 96}, {2, 2, 48}, {3, 3, 32}, {7, 3, 32}};
    StageRig rig(64, 64, kFmtPlanar420);
    for (const Case& c : cases) {
        rig.core->features.lipSharpeningType = c.stored;
        EXPECT_EQ(lipSharpeningDivisor(rig.core), c.divisor) << int(c.stored);
        // Must follow the divisor call, since that call is what rewrites the field.
        EXPECT_EQ(rig.core->features.lipSharpeningType, c.type) << int(c.stored);
    }
    // The threshold falls as the level rises. The three values fit a drop of 60 spread over 255
    // levels with the quotient cut to an integer: 100 * 60 / 255 = 23, and 209 - 23 = 186.
    EXPECT_EQ(lipSharpeningThreshold(0), 209);
    EXPECT_EQ(lipSharpeningThreshold(100), 186);
    EXPECT_EQ(lipSharpeningThreshold(255), 149);
}

// Styles count from 1 and templates from 0, so the index is the style less one, held to 0..5:
// style 6 gives 5, style 9 would give 8 and is held at 5, and 0 or -4 end at 0.
TEST(LipStages, EyelinerStyleChoosesTheTemplate) {
    struct Case {
        int32_t style, index;
    } cases[] = {{0, 0}, {1, 0}, {3, 2}, {6, 5}, {9, 5}, {-4, 0}};
    for (const Case& c : cases) EXPECT_EQ(eyelinerTemplateIndex(c.style), c.index) << c.style;
}

TEST(LipStages, BlurredLumaCopy) {
    StageRig rig(64, 64, kFmtPacked422CbYCrY);
    // A luma ramp that differs along both axes, over constant chroma, so a wrong offset, a wrong
    // stride or a chroma byte read as luma shows up as a wrong value. The largest value, 63 + 2 *
    // 63 = 189, still fits a byte.
    rig.paint([](int32_t x, int32_t y) { return Ycc{x + 2 * y, 100, 150}; });
    rig.bind();
    ImageDescriptor out{};
    const KitRect r{8, 4, 16, 12};
    // Blur size 1 leaves the samples as they are, which lets the copy be compared exactly below.
    ASSERT_EQ(blurredLumaCopy(rig.core, &r, 1, &out), kKitOk);
    EXPECT_EQ(out.width, 16u);
    // Sample (5, 3) of the copy is image pixel (8 + 5, 4 + 3) = (13, 7), painted 13 + 2 * 7 = 27.
    // The copy's rows lie 16 bytes apart, its own width.
    EXPECT_EQ(out.planes[0].data[3 * 16 + 5], 8 + 5 + 2 * (4 + 3));
    // The same descriptor is filled again by the next call, so its plane has to go back first or
    // the block would be lost.
    RetouchAllocator::freeImage(rig.alloc.get(), &out);
    ASSERT_EQ(blurredLumaCopy(rig.core, &r, 5, &out), kKitOk);
    RetouchAllocator::freeImage(rig.alloc.get(), &out);
    const KitRect empty{8, 4, 0, 12};
    EXPECT_EQ(blurredLumaCopy(rig.core, &empty, 5, &out), kKitBadArgument);
    // The rectangle starts inside the image but ends at 60 + 16 = 76, past the width of 64: it is
    // refused, not cut to fit.
    const KitRect outside{60, 4, 16, 12};
    EXPECT_EQ(blurredLumaCopy(rig.core, &outside, 5, &out), kKitBadArgument);
    EXPECT_EQ(out.planes[0].data, nullptr);
    // The count before the refusals is the baseline, so blocks the rig itself may hold from this
    // allocator are not taken for leaks.
    const int32_t held = rig.alloc.outstanding();
    for (int32_t n = 1; n <= 3; ++n) {
        rig.alloc.failAt(n);
        const int32_t s = blurredLumaCopy(rig.core, &r, 5, &out);
        // Either status will do, as the copy may need fewer than n blocks. A run that succeeds
        // hands over an image, which is freed before the count is compared.
        EXPECT_TRUE(s == kKitNoMemory || s == kKitOk) << n;
        if (s == kKitOk) RetouchAllocator::freeImage(rig.alloc.get(), &out);
        EXPECT_EQ(rig.alloc.outstanding(), held) << n;
    }
    rig.alloc.failAt(0);
}

namespace {

using makeuptest::SyntheticFace;

// The lip region of the synthetic face (the lip box the stages use).
KitRect syntheticLipRegion(CountingAllocator& alloc, const SyntheticFace& face) {
    // The work set is needed just for the list of lip points. It is released before returning so
    // that callers can still expect zero outstanding blocks afterwards.
    MeshTemplate set;
    EXPECT_EQ(initLipWorkSet(alloc.get(), &set), kKitOk);
    KitRect box{};
    lipBox(makeuptest::kW, makeuptest::kH, &set, face.points.data(), &box);
    releaseLipWorkSet(alloc.get(), &set);
    return box;
}

// Skin with fine vertical stripes: something for the sharpening to find; lips for the lipstick.
void paintStripes(SyntheticFace& face) {
    // Columns 0 and 1 get 150, columns 2 and 3 get 180, and so on: a step of 30 levels every two
    // pixels.
    face.img.paint([](int x, int) { return skintest::Yuv{(x / 2) % 2 ? 180 : 150, 112, 150}; });
    face.paintLips();
}

// Compares luma alone with an earlier snapshot, so a change in chroma goes uncounted. Returns the
// changed pixels outside r and stores those within it in *inside.
int32_t changedOutside(SyntheticFace& face, const std::vector<uint8_t>& before, const KitRect& r, int32_t* inside) {
    int32_t outside = 0;
    *inside = 0;
    for (int y = 0; y < makeuptest::kH; ++y)
        for (int x = 0; x < makeuptest::kW; ++x) {
            if (face.img.luma(x, y) == before[size_t(y) * makeuptest::kW + x]) continue;
            // The right and bottom bounds are exclusive: column r.x + r.width already counts as
            // outside.
            const bool in = x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
            (in ? *inside : outside)++;
        }
    return outside;
}

}  // namespace

TEST(LipStages, LipstickAndSharpeningStayInsideTheLipRegion) {
    for (const char* stage : {"lipstick", "lip sharpening"}) {
        SCOPED_TRACE(stage);
        CountingAllocator alloc;
        SyntheticFace face(alloc);
        paintStripes(face);
        const bool lipstick = std::string(stage) == "lipstick";
        // Both levels are set, but a pass calls one stage, so the changes counted belong to the
        // stage named in the trace.
        face.core.featureLevels[kLipstick] = face.core.featureLevels[kLipSharpening] = 255;
        const uint8_t colour[3] = {60, 100, 220};
        std::memcpy(face.core.features.lipstick, colour, 3);
        face.core.features.lipSharpeningType = 3;
        const std::vector<uint8_t> before = face.img.lumaBytes();
        EXPECT_EQ(lipstick ? applyLipstick(&face.core) : applyLipSharpening(&face.core), kKitOk);
        int32_t inside = 0;
        EXPECT_EQ(changedOutside(face, before, syntheticLipRegion(alloc, face), &inside), 0);
        // Without this, a stage that did nothing would pass the check for changes outside the
        // region.
        EXPECT_GT(inside, 500);
        EXPECT_EQ(alloc.outstanding(), 0);
    }
}

// A fit whose lower lip slid onto the chin, on a face whose lips and chin share the skin's colour
// (the colour cannot check the fit; the mouth's dark line holds it): the colour stays within
// two and a half upper lips' heights of the meeting instead of following the slid edge down.
// Before, both layers coloured the chin down to the slid edge (row 408).
TEST(LipStages, LipColourStaysOffAChinTheFitSlidOnto) {
    // Pairs a stage with the index of its level in featureLevels, so one body can drive both
    // layers.
    const struct {
        const char* name;
        int32_t (*apply)(RetouchCore*);
        int32_t level;
    } layers[] = {{"lipstick", applyLipstick, kLipstick}, {"lipliner", applyLipliner, kLipliner}};
    for (const auto& layer : layers) {
        SCOPED_TRACE(layer.name);
        CountingAllocator alloc;
        makeuptest::SyntheticFace face(alloc);
        // The mouth's dark line between the lips, skin all round.
        face.img.paint([](int x, int y) {
            return x >= 262 && x <= 378 && y >= 337 && y <= 345 ? skintest::Yuv{90, 112, 150} : skintest::Yuv{170, 112, 150};
        });
        // The lower lip's outer edge 45 px down: the lower lip four times the upper one's height.
        for (int32_t i = 39; i <= 43; ++i) face.points[size_t(i)].y += 45;
        face.core.featureLevels[layer.level] = 255;
        const uint8_t colour[3] = {60, 100, 220};
        std::memcpy(face.core.features.lipstick, colour, 3);
        std::memcpy(face.core.features.lipliner, colour, 3);
        const int32_t cw = makeuptest::kW / 2;
        std::vector<uint8_t> cr;
        // Copied row by row into a tightly packed buffer, cw samples to a row, because the image's
        // own rows may be spaced differently. Plane 2 is watched since the makeup's third
        // component, 220, stands far from the 150 painted everywhere.
        for (int32_t v = 0; v < makeuptest::kH / 2; ++v) cr.insert(cr.end(), face.img.row(2, v), face.img.row(2, v) + cw);
        EXPECT_EQ(layer.apply(&face.core), kKitOk);
        int32_t lips = 0, chin = 0;
        // Steps of two visit a 4:2:0 chroma sample once instead of four times. Rows from 390 count
        // as chin: the slid edge lies at 363 + 45 = 408, so colour that followed it down would be
        // counted there.
        for (int32_t y = 300; y < 430; y += 2)
            for (int32_t x = 250; x < 390; x += 2) {
                const bool changed = face.img.row(2, y / 2)[x / 2] != cr[size_t(y / 2) * size_t(cw) + size_t(x / 2)];
                (y >= 390 ? chin : lips) += changed;
            }
        EXPECT_GT(lips, 20);
        EXPECT_EQ(chin, 0);
        EXPECT_EQ(alloc.outstanding(), 0);
    }
}

// The two stages ask for different things. Lipstick needs a record that passed the landmark check
// and has usable eyes, from the squares or the points; sharpening reports kKitOk as soon as there
// is a record at all.
TEST(LipStages, StatusWithoutAQualifyingFace) {
    struct Case {
        const char* name;
        int32_t records;
        bool shapeOk, eyes, eyePoints;
        int32_t lipstick, sharpening;
    } cases[] = {
        {"empty list", 0, true, true, true, kKitNothingDone, kKitNothingDone},
        {"landmark check failed", 1, false, true, true, kKitNothingDone, kKitOk},
        {"an eye square empty, no eye points", 1, true, false, false, kKitNothingDone, kKitOk},
        // A face too small for the eye features: its eye points stand in for its squares.
        {"an eye square empty, the eye points kept", 1, true, false, true, kKitOk, kKitOk},
        {"qualifying face", 1, true, true, true, kKitOk, kKitOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingAllocator alloc;
        SyntheticFace face(alloc);
        face.paintLips();
        face.core.stageRecordCount = c.records;
        face.rec.shapeOk = c.shapeOk ? 1 : 0;
        // A height of zero is enough to make the square empty. Points 12 to 23 are the eye points,
        // zeroed separately so that the fallback from squares to points can be tested on its own.
        if (!c.eyes) face.rec.entry.eyeBox1.height = 0;
        if (!c.eyePoints)
            for (int32_t k = 12; k < 24; ++k) face.points[size_t(k)] = {0, 0};
        face.core.featureLevels[kLipstick] = face.core.featureLevels[kLipSharpening] = 128;
        const std::vector<uint8_t> before = face.img.lumaBytes();
        EXPECT_EQ(applyLipstick(&face.core), c.lipstick);
        EXPECT_EQ(applyLipSharpening(&face.core), c.sharpening);
        if (c.lipstick != kKitOk) {
            // Both stages have run by now, so sharpening must have left the luma alone too, even
            // in the cases where it returned kKitOk. Its status does not tell whether a pixel
            // changed.
            EXPECT_EQ(face.img.lumaBytes(), before);
        }
        EXPECT_EQ(alloc.outstanding(), 0);
    }
}

// Refuses allocation 1, then 2, and so on, until a run gets through. The first success means the
// run no longer reached an n-th allocation, or coped without it.
TEST(LipStages, EveryAllocationRefusedInTurn) {
    for (const char* stage : {"lipstick", "lip sharpening"}) {
        SCOPED_TRACE(stage);
        const bool lipstick = std::string(stage) == "lipstick";
        CountingAllocator alloc;
        SyntheticFace face(alloc);
        paintStripes(face);
        face.core.featureLevels[kLipstick] = face.core.featureLevels[kLipSharpening] = 200;
        face.core.features.lipSharpeningType = 2;
        auto run = [&] { return lipstick ? applyLipstick(&face.core) : applyLipSharpening(&face.core); };
        const std::vector<uint8_t> before = face.img.lumaBytes();
        int n = 1;
        for (;; ++n) {
            paintStripes(face);
            // failAt restarts its count, so n is relative to the run that follows. It is switched
            // off straight after the run, before the checks.
            alloc.failAt(n);
            const int32_t st = run();
            alloc.failAt(0);
            EXPECT_EQ(alloc.outstanding(), 0) << "refusing allocation " << n;
            EXPECT_EQ(alloc.badFrees(), 0);
            if (st == kKitOk) break;
            ASSERT_EQ(st, kKitNoMemory) << "refusing allocation " << n;
            // Every allocation comes before the first pixel is written.
            EXPECT_EQ(face.img.lumaBytes(), before) << "refusing allocation " << n;
            // Bounds the loop should the stage keep reporting a lack of memory.
            ASSERT_LT(n, 100);
        }
        // At least three refusals must have been seen, so a stage that gave up before allocating,
        // or ignored refusals, does not pass unnoticed.
        EXPECT_GT(n, 3);
    }
}

TEST(EyelinerStage, BothLidsLinedAsMirrorImages) {
    CountingAllocator alloc;
    SyntheticFace face(alloc);
    face.core.featureLevels[kEyeliner] = 255;
    face.core.features.eyelinerOption = 4;
    RetouchDriverCall call{};
    const std::vector<uint8_t> before = face.img.lumaBytes();
    EXPECT_EQ(applyEyeliner(&face.core, &call), kKitOk);
    int left = 0, right = 0, asymmetric = 0;
    for (int y = 0; y < makeuptest::kH; ++y)
        for (int x = 1; x < makeuptest::kW; ++x) {
            // The column loop starts at 1 because the mirror of x is 640 - x: column 0 would read
            // column 640, one past the end.
            const int v = face.img.luma(x, y);
            if (v == before[size_t(y) * makeuptest::kW + x]) continue;
            (x < 320 ? left : right)++;
            // The axis is column 320, so pixel 300 is compared with 340. Differences up to 40
            // levels are let pass, and beyond that a tenth of the changed pixels may still differ.
            asymmetric += std::abs(v - face.img.luma(640 - x, y)) > 40;
            // Only round the eyes.
            EXPECT_TRUE(y > 150 && y < 240) << x << "," << y;
        }
    EXPECT_GT(left, 200);
    EXPECT_GT(right, 200);
    EXPECT_LT(asymmetric, (left + right) / 10);
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(EyelinerStage, StatusRules) {
    struct Case {
        const char* name;
        int32_t records;
        bool shapeOk;
        uint32_t format;
        int32_t status;
        bool changes;
    } cases[] = {
        {"empty list", 0, true, kFmtPlanar420, kKitNothingDone, false},
        {"landmark check failed", 1, false, kFmtPlanar420, kKitNothingDone, false},
        {"qualifying face", 1, true, kFmtPlanar420, kKitOk, true},
        // The dark level cannot be measured: the face reports it and is not drawn.
        {"unsupported layout", 1, true, kFmtRgb24, kKitUnsupported, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingAllocator alloc;
        SyntheticFace face(alloc);
        face.paintLips();
        face.core.stageRecordCount = c.records;
        face.rec.shapeOk = c.shapeOk ? 1 : 0;
        // Changes just the format tag; the pixel memory keeps its planar layout, so the luma
        // comparison below still reads valid samples.
        face.core.format.applyImage.format = c.format;
        face.core.featureLevels[kEyeliner] = 200;
        face.core.features.eyelinerOption = 1;
        RetouchDriverCall call{};
        const std::vector<uint8_t> before = face.img.lumaBytes();
        EXPECT_EQ(applyEyeliner(&face.core, &call), c.status);
        EXPECT_EQ(face.img.lumaBytes() != before, c.changes);
        EXPECT_EQ(alloc.outstanding(), 0);
    }
}

TEST(EyelinerStage, EveryAllocationRefusedInTurn) {
    CountingAllocator alloc;
    SyntheticFace face(alloc);
    face.core.featureLevels[kEyeliner] = 200;
    face.core.features.eyelinerOption = 6;
    RetouchDriverCall call{};
    int n = 1;
    for (;; ++n) {
        // Puts the landmarks back before a pass, so that whatever an earlier refused run did to
        // them cannot alter the next one.
        face.resetPoints();
        alloc.failAt(n);
        const int32_t st = applyEyeliner(&face.core, &call);
        alloc.failAt(0);
        EXPECT_EQ(alloc.outstanding(), 0) << "refusing allocation " << n;
        EXPECT_EQ(alloc.badFrees(), 0);
        if (st == kKitOk) break;
        ASSERT_EQ(st, kKitNoMemory) << "refusing allocation " << n;
        ASSERT_LT(n, 200);
    }
    EXPECT_GT(n, 6);
}

// Across faces a failed face's status sticks: a later face drawn must not hide a face left
// unlined for lack of memory.
TEST(EyelinerStage, AFailedFaceIsNotHiddenByALaterOne) {
    CountingAllocator alloc;
    SyntheticFace face(alloc);
    // The second face needs a landmark array of its own: copying the record copies the pointer,
    // and both faces would otherwise work on the same points.
    std::vector<KitPoint> secondPoints = face.points;
    FaceWorkRecord recs[2] = {face.rec, face.rec};
    recs[1].entry.landmarks = secondPoints.data();
    face.core.stageRecords = recs;
    face.core.featureLevels[kEyeliner] = 200;
    face.core.features.eyelinerOption = 1;
    RetouchDriverCall call{};
    auto run = [&](int32_t faces, int32_t qualifying, int32_t refused, int32_t* allocations) {
        face.resetPoints();
        recs[0].entry.landmarks = face.points.data();
        secondPoints = face.points;
        face.core.stageRecordCount = faces;
        // The count qualifies faces from the front: 0 neither, 1 the first, 2 both.
        recs[0].shapeOk = qualifying > 0;
        recs[1].shapeOk = qualifying > 1;
        // allocations() counts granted blocks, so the difference taken after the run is what this
        // run received; a refused request is not in it.
        const int32_t before = alloc.allocations();
        alloc.failAt(refused);
        const int32_t st = applyEyeliner(&face.core, &call);
        alloc.failAt(0);
        if (allocations) *allocations = alloc.allocations() - before;
        EXPECT_EQ(alloc.outstanding(), 0);
        return st;
    };
    int32_t tmpl = 0, one = 0;
    // With no qualifying face, what is still allocated is the part shared by the whole run.
    // Subtracting it from a one-face run leaves the cost of one face. If the shared part were 2
    // and the one-face run 8, a face would take 6, and the first blocks of the two faces would be
    // allocations 3 and 9.
    EXPECT_EQ(run(1, 0, 0, &tmpl), kKitNothingDone);  // the templates alone
    EXPECT_EQ(run(1, 1, 0, &one), kKitOk);
    const int32_t perFace = one - tmpl;
    ASSERT_GT(perFace, 0);
    const struct {
        const char* what;
        int32_t refused, status;
    } cases[] = {
        {"nothing refused", 0, kKitOk},
        {"the first face's first block", tmpl + 1, kKitNoMemory},
        {"the second face's first block", tmpl + perFace + 1, kKitNoMemory},
    };
    // A refusal hits one allocation and the later ones succeed. When the first face's block is
    // refused, the second face can still be drawn, and the run must nevertheless end in
    // kKitNoMemory.
    for (const auto& c : cases) EXPECT_EQ(run(2, 2, c.refused, nullptr), c.status) << c.what;
}
