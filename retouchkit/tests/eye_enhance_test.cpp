// Eye enhancement: curves, the eye box and its margins, edge squares, level 0 and memory.
#include "retouchkit/eye_enhance.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kit_test_support.h"
#include "retouchkit/feature_params.h"

using namespace vmrk;
using vmrk_test::CountingAllocator;

namespace {

// Owns a whole core with one image and one stage record, both reached through pointers.
// core.stageRecords points at this object's own rec, so a copied or moved scene would still refer
// to the old one; build each scene in place.
struct EyeScene {
    CountingAllocator alloc;
    RetouchCore core{};
    FaceWorkRecord rec{};
    // Blocks still held once the image exists. Tests compare outstanding() with this rather than
    // with 0, since the image stays allocated until the destructor.
    int imageBlocks = 0;
    EyeScene(int32_t w, int32_t h, int32_t level, uint32_t fmt = kFmtPlanar420) {
        core.allocator = alloc.get();
        core.featureLevels[kEyeEnhancement] = level;
        ImageDescriptor& im = core.format.applyImage;
        EXPECT_EQ(RetouchAllocator::allocImage(alloc.get(), &im, w, h, fmt), kKitOk);
        imageBlocks = alloc.outstanding();
        core.format.imageWidth = core.format.analysisWidth = uint32_t(w);
        core.format.imageHeight = core.format.analysisHeight = uint32_t(h);
        // A textured picture with coloured chroma, so both sharpening and the curves show.
        for (int p = 0; p < formatPlaneCount(fmt); ++p) {
            // Chroma has half the rows only in 4:2:0, so 300 luma rows go with 150. Columns run to
            // the stride, which gives any padding defined bytes too. Luma spans 60 to 180 in steps
            // of 12, and chroma 100 to 140 in steps of 10, on both sides of the neutral 128.
            const int32_t rows = p ? (fmt == kFmtPlanar420 ? h / 2 : h) : h;
            for (int32_t y = 0; y < rows; ++y)
                for (int32_t x = 0; x < im.planes[p].stride; ++x)
                    im.planes[p].data[y * im.planes[p].stride + x] =
                        uint8_t(p ? 100 + ((x / 3 + y / 2) % 5) * 10 : 60 + ((x * 7 + y * 13) % 11) * 12);
        }
        // With the flag at 0 applyEyeEnhancement reports kKitNothingDone, as StageLoop checks, so
        // the scene starts with its record switched on.
        rec.stageFlag = 1;
        core.stageRecords = &rec;
        core.stageRecordCount = 1;
    }
    // The body runs before the members are destroyed, so alloc is still alive when the image goes
    // back to it.
    ~EyeScene() { RetouchAllocator::freeImage(alloc.get(), &core.format.applyImage); }
    std::vector<uint8_t> plane(int p) const {
        const ImageDescriptor& im = core.format.applyImage;
        // Chroma rows are halved whatever the format, so this fits 4:2:0 scenes, the default that
        // the tests below use. The copy keeps the stride: callers that index with 400 and 200 rely
        // on rows without padding.
        const int32_t rows = p ? int32_t(im.height) / 2 : int32_t(im.height);
        return std::vector<uint8_t>(im.planes[p].data, im.planes[p].data + size_t(im.planes[p].stride) * rows);
    }
};

}  // namespace

TEST(EyeEnhancement, Curves) {
    struct Case {
        int32_t plane, in, out;
    };
    // Luma is lifted most in the middle (107 to 120 and 148 to 161, both by 13) and holds still at
    // 0 and 255. Neighbours may share an output, as 148 and 149 do. Chroma moves away from
    // neutral: on plane 1, 100 falls to 95 and 200 rises to 214, while 128 stays. On plane 2 the
    // low end runs into 0, already at 20.
    const Case cases[] = {{0, 0, 0},     {0, 3, 3},     {0, 4, 5},     {0, 107, 120}, {0, 106, 118},
                          {0, 148, 161}, {0, 149, 161}, {0, 251, 252}, {0, 252, 252}, {0, 255, 255},
                          {1, 0, 0},     {1, 100, 95},  {1, 128, 128}, {1, 200, 214}, {1, 255, 255},
                          {2, 100, 93},  {2, 129, 129}, {2, 200, 218}, {2, 20, 0}};
    for (const Case& c : cases) EXPECT_EQ(eyeEnhanceCurve(c.plane)[c.in], c.out) << c.plane << " " << c.in;
}

TEST(EyeEnhancement, ChangesOnlyTheEyeBox) {
    EyeScene s(400, 300, 255);
    const auto y0 = s.plane(0), u0 = s.plane(1);
    const KitRect eye{100, 100, 40, 40};
    ASSERT_EQ(enhanceEye(&s.core, &eye), kKitOk);
    const auto y1 = s.plane(0), u1 = s.plane(1);
    // Margin 10: the region is 90..149; its weight box is inset 1.5 margins (soft edges).
    int32_t changedInside = 0, changedOutside = 0;
    for (int32_t y = 0; y < 300; ++y)
        for (int32_t x = 0; x < 400; ++x) {
            const bool changed = y0[y * 400 + x] != y1[y * 400 + x];
            // The 40-pixel square from 100 to 139 grows by 10 on each side. The inset of 15 then
            // leaves a weight box 30 wide, so pixels near the region's border may hardly change,
            // and only the outside count has to be exact.
            const bool inRegion = x >= 90 && x < 150 && y >= 90 && y < 150;
            if (inRegion) {
                changedInside += changed;
            } else {
                changedOutside += changed;
            }
        }
    // At least 801 of the region's 3600 pixels must differ, which is half the area of the eye
    // square itself.
    EXPECT_GT(changedInside, 40 * 40 / 2);
    EXPECT_EQ(changedOutside, 0);
    int32_t stretched = 0;
    // Chroma is half size, so 55 to 64 here covers luma 110 to 129, the middle of the eye. Of
    // these 100 samples more than half must end farther from 128 than they began.
    for (int32_t y = 55; y < 65; ++y)
        for (int32_t x = 55; x < 65; ++x) stretched += std::abs(u1[y * 200 + x] - 128) > std::abs(u0[y * 200 + x] - 128);
    EXPECT_GT(stretched, 50);
    EXPECT_EQ(s.alloc.outstanding(), s.imageBlocks);
}

TEST(EyeEnhancement, LevelZeroStillSharpensLumaOnly) {
    EyeScene s(400, 300, 0);
    const auto y0 = s.plane(0), u0 = s.plane(1), v0 = s.plane(2);
    const KitRect eye{100, 100, 40, 40};
    // Level 0 is not an off switch for this call: the curves drop out and both chroma planes stay
    // byte for byte equal, but sharpening still alters luma.
    ASSERT_EQ(enhanceEye(&s.core, &eye), kKitOk);
    EXPECT_FALSE(s.plane(0) == y0);
    EXPECT_TRUE(s.plane(1) == u0);
    EXPECT_TRUE(s.plane(2) == v0);
}

TEST(EyeEnhancement, SquaresAtTheGridEdge) {
    struct Case {
        KitRect eye;
        int32_t status;
    };
    // A square must lie wholly inside the 400 x 300 grid: 360 + 40 = 400 passes and 361 + 40 = 401
    // does not. Only the square is held to this, not its margin, which may hang over the edge. The
    // 2-pixel square grows to 2 + 2 * 4 = 10, and an inset of 6 from both sides leaves nothing.
    const Case cases[] = {
        {{360, 100, 40, 40}, kKitOk},          // touches the right edge
        {{361, 100, 40, 40}, kKitNothingDone}, // one pixel beyond
        {{100, 260, 40, 40}, kKitOk},          // touches the bottom edge
        {{100, 261, 40, 40}, kKitNothingDone},
        {{-1, 100, 40, 40}, kKitNothingDone},
        {{100, 100, 0, 40}, kKitNothingDone},
        {{200, 200, 2, 2}, kKitNothingDone},   // margin 4, but the inset white box is empty
        {{200, 200, 12, 12}, kKitOk},
    };
    for (const Case& c : cases) {
        EyeScene s(400, 300, 128);
        const auto y0 = s.plane(0);
        EXPECT_EQ(enhanceEye(&s.core, &c.eye), c.status) << c.eye.x << "," << c.eye.y;
        if (c.status == kKitNothingDone) {
            EXPECT_TRUE(s.plane(0) == y0);
        }
    }
    EXPECT_EQ(enhanceEye(nullptr, nullptr), kKitNothingDone);
}

TEST(EyeEnhancement, StageLoop) {
    EyeScene s(400, 300, 128);
    s.rec.entry.eyeBox0 = {361, 100, 40, 40};  // outside: 97, the other eye is still done
    s.rec.entry.eyeBox1 = {100, 100, 40, 40};
    const auto y0 = s.plane(0);
    // The refused first eye neither stops the loop nor shows in the result; one eye done is enough
    // for kKitOk.
    EXPECT_EQ(applyEyeEnhancement(&s.core), kKitOk);
    EXPECT_FALSE(s.plane(0) == y0);
    s.rec.stageFlag = 0;
    EXPECT_EQ(applyEyeEnhancement(&s.core), kKitNothingDone);
    // The record count is still 1 here, so the stage has to test the pointer itself.
    s.core.stageRecords = nullptr;
    EXPECT_EQ(applyEyeEnhancement(&s.core), kKitNothingDone);
    s.core.stageRecords = &s.rec;
    s.rec.stageFlag = 1;
    s.core.format.applyImage.format = kFmtGrey;  // unsupported layout ends the stage
    EXPECT_EQ(applyEyeEnhancement(&s.core), kKitUnsupported);
    // The planes were allocated as 4:2:0, so the descriptor must say so again before the
    // destructor frees them.
    s.core.format.applyImage.format = kFmtPlanar420;
    EXPECT_EQ(s.alloc.outstanding(), s.imageBlocks);
}

TEST(EyeEnhancement, EveryRefusedAllocation) {
    EyeScene s(400, 300, 200);
    const KitRect eye{100, 100, 40, 40};
    int n = 1;
    // Each round refuses a later allocation, until n passes the last one the call makes and it
    // succeeds. A call with five allocations would fail for n = 1 to 5 and end the loop at 6.
    for (; n < 40; ++n) {
        s.alloc.failAt(n);
        const int32_t st = enhanceEye(&s.core, &eye);
        s.alloc.failAt(0);
        EXPECT_EQ(s.alloc.outstanding(), s.imageBlocks) << n;
        EXPECT_EQ(s.alloc.badFrees(), 0);
        if (st == kKitOk) break;
        EXPECT_EQ(st, kKitNoMemory) << n;
    }
    // Guards against an empty test: at least three different allocations must have been refused.
    EXPECT_GT(n, 3);
}

// A far eye at a turned head's silhouette: skin to the right, a plain background of another
// colour to the left, the eye opening (its six fitted points, or none) on the skin and reaching
// the silhouette. Nothing of the background changes; the eye does, as much as in the whole box.
// A background of the skin's own colour, or a grey picture, keeps the whole box.
TEST(EyeEnhancement, NothingChangesOnTheBackgroundBesideTheEye) {
    struct Case {
        const char* name;
        uint8_t backY, backU, backV, skinU, skinV;
        bool backgroundKept;  // the background lies beyond the face and keeps its pixels
    };
    // The last two walls differ from the skin in brightness (210 against 165 to 177) but not in
    // chroma, and the whole box is kept. Brightness alone therefore must not count as the edge of
    // the face.
    const Case cases[] = {
        {"grey wall", 210, 128, 128, 115, 145, true},
        {"pale blue wall", 200, 150, 115, 115, 145, true},
        {"wall of the skin's colour", 210, 115, 145, 115, 145, false},
        {"grey picture", 210, 128, 128, 128, 128, false},
    };
    // An even column, so no 2 x 2 chroma site straddles the edge and each sample is purely wall or
    // purely skin.
    const int32_t silhouette = 108;  // first skin column
    for (const Case& c : cases) {
        for (const bool points : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (points ? ", with the eye's points" : ", without points"));
            auto paint = [&](EyeScene& s) {
                ImageDescriptor& im = s.core.format.applyImage;
                for (int32_t y = 0; y < 300; ++y)
                    for (int32_t x = 0; x < 400; ++x) {
                        const bool skin = x >= silhouette;
                        const int32_t dx = x - 126, dy = y - 120;
                        const bool iris = dx * dx + dy * dy < 36,
                                   white = !iris && std::abs(dx) < 16 && std::abs(dy) < 5;
                        const int32_t grain = ((x * 7 + y * 13) % 5) * 3;
                        im.planes[0].data[y * im.planes[0].stride + x] =
                            uint8_t(skin ? (iris    ? 50
                                            : white ? 200
                                                    : 165 + grain)
                                         : c.backY);
                        if ((x & 1) == 0 && (y & 1) == 0) {
                            im.planes[1].data[(y / 2) * im.planes[1].stride + x / 2] =
                                skin ? (iris || white ? 128 : c.skinU) : c.backU;
                            im.planes[2].data[(y / 2) * im.planes[2].stride + x / 2] =
                                skin ? (iris || white ? 128 : c.skinV) : c.backV;
                        }
                    }
            };
            // The eye's opening from its outer corner (at the silhouette) to its inner one, and the
            // other eye's square further right.
            KitPoint opening[6] = {{142, 120}, {134, 114}, {118, 114}, {109, 120}, {118, 126}, {134, 126}};
            // The eye square starts two columns out on the wall, and its margin of 10 carries the
            // region to column 96.
            const KitRect eye{106, 100, 40, 40}, other{186, 100, 40, 40};
            // Both scenes get the same painting, so y0 serves as the "before" of either, and the
            // plain enhanceEye result is the yardstick for the other call.
            EyeScene with(400, 300, 255), without(400, 300, 255);
            paint(with);
            paint(without);
            const auto y0 = with.plane(0), u0 = with.plane(1);
            ASSERT_EQ(enhanceEyeBeside(&with.core, &eye, &other, points ? opening : nullptr), kKitOk);
            ASSERT_EQ(enhanceEye(&without.core, &eye), kKitOk);
            const auto y1 = with.plane(0), u1 = with.plane(1), yw = without.plane(0);
            int32_t backChanged = 0, backChangedWithout = 0, eyeChanged = 0, eyeAsWithout = 0;
            for (int32_t y = 80; y < 160; ++y)
                for (int32_t x = 60; x < 160; ++x) {
                    const size_t k = size_t(y) * 400 + x;
                    // Columns 104 to 107, right beside the silhouette, are counted in neither
                    // group, which leaves room for a soft edge.
                    if (x < silhouette - 4) {
                        backChanged +=
                            y1[k] != y0[k] || u1[(y / 2) * 200 + x / 2] != u0[(y / 2) * 200 + x / 2];
                        backChangedWithout += yw[k] != y0[k];
                    } else if (std::abs(x - 126) < 14 && std::abs(y - 120) < 4) {
                        eyeChanged += y1[k] != y0[k];
                        eyeAsWithout += y1[k] == yw[k];
                    }
                }
            // Without this control a backChanged of 0 would prove nothing.
            EXPECT_GT(backChangedWithout, 10);  // the box alone reaches the background
            if (c.backgroundKept) {
                EXPECT_EQ(backChanged, 0);
            } else {
                EXPECT_EQ(y1, yw);  // nothing cleared
            }
            // The eye window is 27 x 7 = 189 pixels, so more than half must change.
            EXPECT_GT(eyeChanged, 100);
            EXPECT_GT(eyeAsWithout, eyeChanged * 9 / 10);
        }
    }
}
