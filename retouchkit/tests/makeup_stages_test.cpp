// The make-up stages on a synthetic face whose points are placed by hand: where each stage may
// change pixels, mirror symmetry of the eye make-up, statuses, and every allocation refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "kit_test_support.h"
#include "makeup_test_support.h"
#include "retouchkit/eye_makeup.h"
#include "retouchkit/eye_mesh.h"
#include "retouchkit/lip_makeup.h"
#include "retouchkit/masked_tables.h"

using namespace vmrk;
using namespace makeuptest;
using vmrk_test::CountingAllocator;

namespace {

// The driver's eyeliner loop over the two records (target: half the dark level of the left eye).
int32_t eyelinerLoop(RetouchCore* core, int32_t style, int32_t level) {
    // The templates are prepared once and shared by all records. The result tells only whether
    // there was a record to work on: statuses of the inner calls are dropped, and T stays 0 if
    // darkLevel does not set it.
    MeshTemplate left, right;
    prepareEyelinerLeft(core, &left, style - 1);
    prepareEyelinerRight(core, &right, style - 1);
    int32_t status = kKitNothingDone;
    for (int32_t n = 0; n < core->stageRecordCount; ++n) {
        FaceWorkRecord& r = core->stageRecords[n];
        KitPoint* P = r.entry.landmarks;
        buildEyeFrames(P);
        buildLidCurves(core->allocator, P);
        KitRect box;
        ImageDescriptor& im = core->format.applyImage;
        // The dark level is sampled before either eye is drawn, so the new strokes cannot
        // influence their own target.
        pointsBoundingBox(int32_t(im.width), int32_t(im.height), kLeftLashSlots, kLashMeshPoints, P, &box);
        int32_t T = 0;
        darkLevel(core->allocator, &im, &box, 4, &T);
        renderMeshTemplateChecked(core->allocator, &im, &left, P, T / 2, level);
        renderMeshTemplateChecked(core->allocator, &im, &right, P, T / 2, level);
        status = kKitOk;
    }
    releaseMeshTemplate(core->allocator, &left);
    releaseMeshTemplate(core->allocator, &right);
    return status;
}

// The driver's lipstick step for one face: lip box, mask, tables, blend.
int32_t lipstick(RetouchCore* core, int32_t level, const uint8_t* colour) {
    // The work set comes first because both the box and the mask are built from it. It is released
    // on every path, also when its set-up failed.
    MeshTemplate set;
    int32_t st = initLipWorkSet(core->allocator, &set);
    if (st == kKitOk) {
        const FaceWorkRecord& r = core->stageRecords[0];
        KitRect box;
        lipBox(int32_t(core->format.imageWidth), int32_t(core->format.imageHeight), &set, r.entry.landmarks, &box);
        // Zeroed at the start because it is freed below whether or not buildLipMask succeeded.
        ImageDescriptor mask{};
        st = buildLipMask(core, &r, &set, &mask);
        if (st == kKitOk) {
            uint8_t t[3][256];
            // Level 255 gives 255 * 4096 / 280 = 3730 and level 200 gives 2925, both rounded down.
            makeupColourTables(level * 4096 / 280, colour, t[0], t[1], t[2]);
            st = applyMaskedColourTables(&core->format.applyImage, &box, t[0], t[1], t[2], mask.planes[0].data,
                                         int32_t(mask.width));
        }
        RetouchAllocator::freeImage(core->allocator, &mask);
    }
    releaseLipWorkSet(core->allocator, &set);
    return st;
}

// Luma pixels that differ between the picture and its mirror image about x = 320 by more than
// `tolerance`, out of the pixels changed by the stage.
struct MirrorCheck {
    // The counts per side let a test tell an even result from one where only one eye was painted.
    int changed = 0, asymmetric = 0, changedLeft = 0, changedRight = 0;
};
MirrorCheck mirrorCheck(skintest::OwnedImage& img, const std::vector<uint8_t>& before, int tolerance) {
    MirrorCheck m;
    for (int y = 0; y < kH; ++y)
        for (int x = 1; x < kW; ++x) {
            const int v = img.luma(x, y), w = img.luma(640 - x, y);
            // Only changed pixels are compared. A stroke missing on one side still shows, since
            // the painted pixel is then set against an unpainted partner.
            if (v == before[size_t(y) * kW + x]) continue;
            ++m.changed;
            (x < 320 ? m.changedLeft : m.changedRight)++;
            if (std::abs(v - w) > tolerance) ++m.asymmetric;
        }
    return m;
}

}  // namespace

TEST(MakeupStages, MascaraAndEyelinerAreMirrorImagesOnASymmetricFace) {
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which == 0 ? "mascara" : "eyeliner");
        CountingAllocator alloc;
        SyntheticFace face(alloc);
        face.core.featureLevels[kMascara] = 255;
        face.core.features.mascaraOptions[0] = 3;
        face.core.features.mascaraOptions[1] = 2;
        // Copied before the stage runs, as the stage paints straight into the image.
        const std::vector<uint8_t> before = face.img.lumaBytes();
        const int32_t st = which == 0 ? applyMascara(&face.core) : eyelinerLoop(&face.core, 4, 255);
        EXPECT_EQ(st, kKitOk);
        // Partners may differ by up to 40 luma steps before they count as asymmetric, and a tenth
        // of the changed pixels may do so.
        const MirrorCheck m = mirrorCheck(face.img, before, 40);
        // Each side must really be painted; otherwise a stage that does next to nothing on one eye
        // could pass the mirror check.
        EXPECT_GT(m.changedLeft, 200);
        EXPECT_GT(m.changedRight, 200);
        // Stroke edges differ by a pixel's rounding between the two sides.
        EXPECT_LT(m.asymmetric, m.changed / 10) << m.asymmetric << " of " << m.changed;
        // Nothing far from the eyes.
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                if (y < 100 || y > 280) {
                    ASSERT_EQ(face.img.luma(x, y), before[size_t(y) * kW + x]) << x << "," << y;
                }
        EXPECT_EQ(alloc.outstanding(), 0);
    }
}

TEST(MakeupStages, EyeshadowColoursOnlyTheFrameOfEachEye) {
    CountingAllocator alloc;
    SyntheticFace face(alloc);
    face.core.featureLevels[kEyeshadow] = 255;
    face.core.features.eyeshadowCount = 1;
    const uint8_t colours[3][3] = {{90, 160, 110}, {120, 150, 120}, {60, 140, 140}};
    std::memcpy(face.core.features.eyeshadow, colours, sizeof colours);
    const std::vector<uint8_t> before = face.img.lumaBytes();
    EXPECT_EQ(applyEyeshadow(&face.core), kKitOk);
    // The frames of both eyes, from the located points.
    std::vector<KitPoint> p = syntheticFacePoints();
    ASSERT_EQ(buildShadowFrames(p.data()), kLeftEyeFramed | kRightEyeFramed);
    KitRect boxes[2];
    pointsBoundingBox(kW, kH, kLeftShadowSlots, kShadowMeshPoints, p.data(), &boxes[0]);
    pointsBoundingBox(kW, kH, kRightShadowSlots, kShadowMeshPoints, p.data(), &boxes[1]);
    int inside[2] = {}, outside = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            if (face.img.luma(x, y) == before[size_t(y) * kW + x]) continue;
            bool in = false;
            // A pixel lying in both boxes would count for each of them, while outside counts only
            // pixels in neither.
            for (int e = 0; e < 2; ++e) {
                const KitRect& b = boxes[e];
                if (x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height) ++inside[e], in = true;
            }
            if (!in) ++outside;
        }
    EXPECT_GT(inside[0], 500);
    EXPECT_GT(inside[1], 500);
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(MakeupStages, EyeshadowColourCountIsClampedAndStoredBack) {
    // Both ends are tried: 0 is raised to 1 and 7 lowered to 4, while 1 and 4 pass unchanged. The
    // stage writes the value it used back into the core, so a caller sees the corrected count.
    const struct {
        uint8_t given, stored;
    } cases[] = {{0, 1}, {1, 1}, {4, 4}, {7, 4}};
    for (const auto& c : cases) {
        CountingAllocator alloc;
        SyntheticFace face(alloc);
        face.core.featureLevels[kEyeshadow] = 128;
        face.core.features.eyeshadowCount = c.given;
        EXPECT_EQ(applyEyeshadow(&face.core), kKitOk);
        EXPECT_EQ(face.core.features.eyeshadowCount, c.stored) << int(c.given);
    }
}

TEST(MakeupStages, EyeshadowTables) {
    const uint8_t colours[3][3] = {{30, 100, 160}, {200, 200, 60}, {10, 10, 10}};
    // Nine tables of 256 entries: three layers, each with luma, Cb and Cr in that order, so table
    // 3 * k + plane belongs to layer k.
    uint8_t t[9 * 256];
    // Four colours at full level: luma targets 250, 175, 125, all with the first colour's chroma.
    eyeshadowTables(255, 4, colours, t);
    const int luma[3] = {250, 175, 125};
    for (int k = 0; k < 3; ++k)
        for (int v = 0; v < 256; v += 51) {
            EXPECT_EQ(t[(3 * k) * 256 + v], luma[k]);
            EXPECT_EQ(t[(3 * k + 1) * 256 + v], 100);
            EXPECT_EQ(t[(3 * k + 2) * 256 + v], 160);
        }
    // Fewer colours: each layer its own colour; level 0 the identity.
    eyeshadowTables(255, 3, colours, t);
    // Table 3 is the luma of the second layer (200) and table 8 the Cr of the third (10), so each
    // layer reads its own row of colours.
    EXPECT_EQ(t[3 * 256 + 7], 200);
    EXPECT_EQ(t[8 * 256 + 7], 10);
    eyeshadowTables(0, 2, colours, t);
    // Table 4 is the Cb of the second layer; with level 0 it must give back each value unchanged.
    for (int v = 0; v < 256; ++v) ASSERT_EQ(t[4 * 256 + v], v);
}

TEST(MakeupStages, FourEyeshadowColoursShareTheFirstChromaAndStepTheLuma) {
    // At full strength over a canvas of 255 the tables reach their targets: a white pixel ends
    // at the layer's luma target. One layer per run is isolated by giving the other two
    // colours and lumas through the same first colour; the luma targets are what tell them apart.
    CountingAllocator alloc;
    SyntheticFace face(alloc);
    face.core.featureLevels[kEyeshadow] = 255;
    face.core.features.eyeshadowCount = 4;
    // The other two colours lie on the opposite side of neutral 128 in at least one chroma plane
    // (Cb 200 and Cr 60, Cr 10), so any use of their chroma would break the checks below.
    const uint8_t colours[3][3] = {{30, 100, 160}, {200, 200, 60}, {10, 10, 10}};
    std::memcpy(face.core.features.eyeshadow, colours, sizeof colours);
    // White with neutral chroma: any tint comes from the stage, and luma can only fall toward the
    // targets.
    face.img.paint([](int, int) { return skintest::Yuv{255, 128, 128}; });
    face.core.format.applyImage = face.img.d;
    EXPECT_EQ(applyEyeshadow(&face.core), kKitOk);
    // Every changed pixel moved toward the first colour's chroma, never toward the others'.
    int changed = 0;
    // Steps of two visit each chroma sample once, since the chroma planes have half the size in
    // both directions.
    for (int y = 0; y < kH; y += 2)
        for (int x = 0; x < kW; x += 2) {
            const int cb = face.img.row(1, y / 2)[x / 2], cr = face.img.row(2, y / 2)[x / 2];
            if (cb == 128 && cr == 128) continue;
            ++changed;
            EXPECT_LE(cb, 128);
            EXPECT_GE(cr, 128);
        }
    EXPECT_GT(changed, 100);
    // Luma stays at or above the darkest target.
    int darkest = 255;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) darkest = std::min<int>(darkest, face.img.luma(x, y));
    EXPECT_GE(darkest, 125);
    // The first layer alone could not bring white below its target of 250, so a lower value shows
    // that a darker layer was painted too.
    EXPECT_LT(darkest, 250);
}

TEST(MakeupStages, LipMaskAndLipstickChangeOnlyTheLipBand) {
    CountingAllocator alloc;
    SyntheticFace face(alloc);
    const uint8_t red[3] = {81, 90, 240};
    const std::vector<uint8_t> before = face.img.lumaBytes();
    EXPECT_EQ(lipstick(&face.core, 255, red), kKitOk);
    // The lipstick step releases its own work set, so a second one is made here just to find the
    // same lip box.
    MeshTemplate set;
    ASSERT_EQ(initLipWorkSet(alloc.get(), &set), kKitOk);
    KitRect box;
    lipBox(kW, kH, &set, face.points.data(), &box);
    releaseLipWorkSet(alloc.get(), &set);
    int lipChanged = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const bool inBox = x >= box.x && x < box.x + box.width && y >= box.y && y < box.y + box.height;
            if (!inBox) {
                ASSERT_EQ(face.img.luma(x, y), before[size_t(y) * kW + x]) << x << "," << y;
            }
        }
    // The middle of the mouth opening stays as it was; the middle of each lip takes colour.
    for (int y = 339; y <= 341; ++y)
        for (int x = 305; x <= 335; ++x) {
            EXPECT_EQ(face.img.luma(x, y), 170) << x << "," << y;
        }
    // Read in the Cr plane, where the red of 240 stands well above neutral 128. There are 21
    // columns from 300 to 340 in steps of two, on two lips, so full cover gives 42.
    for (int x = 300; x <= 340; x += 2) {
        lipChanged += face.img.row(2, 328 / 2)[x / 2] > 150;
        lipChanged += face.img.row(2, 356 / 2)[x / 2] > 150;
    }
    EXPECT_EQ(lipChanged, 42);
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(MakeupStages, LiplinerPaintsInsideTheOuterEdgesOnly) {
    CountingAllocator alloc;
    SyntheticFace face(alloc);
    face.paintLips();
    face.core.featureLevels[kLipliner] = 255;
    const uint8_t liner[3] = {60, 110, 190};
    std::memcpy(face.core.features.lipliner, liner, 3);
    EXPECT_EQ(applyLipliner(&face.core), kKitOk);
    // The upper lip's outer edge at the middle is row 325, the lower one 363; the liner is a
    // twelfth of the 38-px height, 3 px, softened.
    int upper = 0, lower = 0, middle = 0;
    for (int x = 300; x <= 340; ++x) {
        // A column counts once if any row of its window is darker than 170. The windows reach a
        // few rows past each edge to allow for the softening. All 41 columns from 300 to 340 must
        // be hit on both lips, so a gap in the line fails.
        bool u = false, l = false;
        for (int y = 322; y <= 330; ++y) u = u || face.img.luma(x, y) < 170;
        for (int y = 356; y <= 364; ++y) l = l || face.img.luma(x, y) < 170;
        upper += u, lower += l;
        middle += face.img.luma(x, 341) < 170;
    }
    EXPECT_EQ(upper, 41);
    EXPECT_EQ(lower, 41);
    EXPECT_EQ(middle, 0);
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(MakeupStages, StagesWithoutAQualifyingFaceDoNothing) {
    CountingAllocator alloc;
    SyntheticFace face(alloc);
    const std::vector<uint8_t> before = face.img.lumaBytes();
    // One eye box without width is enough to rule the face out for both eye stages, though the
    // other eye is still whole.
    face.rec.entry.eyeBox1.width = 0;
    face.core.featureLevels[kMascara] = 200;
    face.core.featureLevels[kEyeshadow] = 200;
    EXPECT_EQ(applyMascara(&face.core), kKitNothingDone);
    EXPECT_EQ(applyEyeshadow(&face.core), kKitNothingDone);
    // The lip stage goes by shapeOk, so it is turned off separately. An empty record list is then
    // tried for all three stages.
    face.rec.shapeOk = 0;
    EXPECT_EQ(applyLipliner(&face.core), kKitNothingDone);
    face.core.stageRecordCount = 0;
    EXPECT_EQ(applyMascara(&face.core), kKitNothingDone);
    EXPECT_EQ(applyEyeshadow(&face.core), kKitNothingDone);
    EXPECT_EQ(applyLipliner(&face.core), kKitNothingDone);
    // All six calls worked on the same image, so one comparison at the end covers them.
    EXPECT_EQ(face.img.lumaBytes(), before);
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(MakeupStages, MascaraReportsAnUnsupportedFormatInsteadOfSuccess) {
    CountingAllocator alloc;
    SyntheticFace face(alloc);
    face.core.featureLevels[kMascara] = 255;
    face.core.features.mascaraOptions[0] = 1;
    face.core.features.mascaraOptions[1] = 1;
    // Only the format in the core's copy of the descriptor is changed. The planes are still those
    // of the face image, so its luma can be read afterwards to show that nothing was written.
    ImageDescriptor rgb = face.img.d;
    rgb.format = kFmtRgb24;
    face.core.format.applyImage = rgb;
    const std::vector<uint8_t> before = face.img.lumaBytes();
    EXPECT_EQ(applyMascara(&face.core), kKitUnsupported);
    EXPECT_EQ(face.img.lumaBytes(), before);
}

TEST(MakeupStages, AnEyeWhoseCornersCoincideIsSkipped) {
    CountingAllocator alloc;
    SyntheticFace face(alloc);
    // Slots 12 and 15 are the two corners of the left eye; putting them together leaves it no
    // width to build a frame on.
    face.points[15] = face.points[12];
    face.core.featureLevels[kMascara] = 255;
    face.core.features.mascaraOptions[0] = 1;
    face.core.features.mascaraOptions[1] = 1;
    const std::vector<uint8_t> before = face.img.lumaBytes();
    // The status is still Ok because the right eye was painted. The halves are told apart at
    // column 320, the middle of the face.
    EXPECT_EQ(applyMascara(&face.core), kKitOk);
    int left = 0, right = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            if (face.img.luma(x, y) != before[size_t(y) * kW + x]) (x < 320 ? left : right)++;
    EXPECT_EQ(left, 0);
    EXPECT_GT(right, 100);
}

TEST(MakeupStages, EveryAllocationFailingInTurn) {
    // Each entry has the plain signature of a stage; the lambdas capture nothing, so they convert
    // to function pointers and can fix the extra arguments of the two loops above.
    const struct {
        const char* name;
        int32_t (*run)(RetouchCore*);
    } stages[] = {
        {"mascara", applyMascara},
        {"eyeshadow", applyEyeshadow},
        {"lipliner", applyLipliner},
        {"eyeliner", [](RetouchCore* c) { return eyelinerLoop(c, 6, 200); }},
        {"lipstick", [](RetouchCore* c) {
             const uint8_t colour[3] = {80, 100, 200};
             return lipstick(c, 200, colour);
         }},
    };
    for (const auto& s : stages) {
        SCOPED_TRACE(s.name);
        CountingAllocator alloc;
        SyntheticFace face(alloc);
        face.paintLips();
        face.core.featureLevels[kMascara] = face.core.featureLevels[kEyeshadow] = 200;
        face.core.featureLevels[kLipliner] = 200;
        face.core.features.mascaraOptions[0] = face.core.features.mascaraOptions[1] = 2;
        face.core.features.eyeshadowCount = 2;
        // Refuses the first allocation, then the second, and so on. A stage that makes seven
        // allocations must report no memory for n = 1 to 7 and succeeds at n = 8, where nothing is
        // left to refuse.
        for (int n = 1;; ++n) {
            // The stages write computed points into the landmark array, so each run starts again
            // from the hand-placed ones.
            face.resetPoints();
            alloc.failAt(n);
            const int32_t st = s.run(&face.core);
            // Refusal is switched off as soon as the stage returns, so it cannot reach beyond the
            // run under test.
            alloc.failAt(0);
            // Whatever was obtained before the refused allocation has to be given back on the
            // failure path, and nothing may be freed twice or without having been allocated.
            EXPECT_EQ(alloc.outstanding(), 0) << "refusing allocation " << n;
            EXPECT_EQ(alloc.badFrees(), 0);
            // The eyeliner loop is the driver's; it reports no failure of its own.
            if (st == kKitOk && std::string(s.name) != "eyeliner") {
                // Success before n = 4 would mean that fewer than three refusals were really
                // tried.
                ASSERT_GT(n, 3);
                break;
            }
            if (std::string(s.name) == "eyeliner") {
                // With no status to show when the refusals run out, the eyeliner gets a fixed 41
                // runs and only the allocator's counts are checked.
                if (n > 40) break;
                continue;
            }
            ASSERT_EQ(st, kKitNoMemory) << "refusing allocation " << n;
            // Stops the loop if a stage never gets through, which would otherwise run without end.
            ASSERT_LT(n, 200);
        }
    }
}
