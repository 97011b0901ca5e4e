// Skin classifier, colour statistics, mouth box and the per-face mask refinement.
#include <gtest/gtest.h>

#include <cstring>

#include "retouchkit/skin_classifier.h"
#include "skin_test_support.h"

using namespace vmrk;
using skintest::OwnedImage;
using skintest::Yuv;

namespace {

constexpr Yuv kSkin{150, 110, 160};
constexpr Yuv kGrey{128, 128, 128};

// A bare core: allocator and the apply-format sizes the skin steps read.
struct SkinRig {
    vmrk_test::CountingAllocator alloc;
    RetouchCore core{};
    SkinPass pass{};
    explicit SkinRig(OwnedImage& reduced, int analysisW = 0, int analysisH = 0) {
        core.allocator = alloc.get();
        core.format.applyImage.format = reduced.d.format;
        core.format.smallWidth = reduced.d.width;
        core.format.smallHeight = reduced.d.height;
        core.format.analysisWidth = uint32_t(analysisW ? analysisW : int(reduced.d.width));
        core.format.analysisHeight = uint32_t(analysisH ? analysisH : int(reduced.d.height));
        core.format.smallArea = reduced.d.width * reduced.d.height * 75u / 76800u;
        initSkinPass(&core, &pass);
        pass.reducedImage = reduced.d;
    }
    ~SkinRig() {
        RetouchAllocator::freeImage(alloc.get(), &pass.skinMask);
        EXPECT_EQ(alloc.outstanding(), 0);
        EXPECT_EQ(alloc.badFrees(), 0);
    }
};

}  // namespace

TEST(SkinClassifier, TestBoundaries) {
    const int t = 0, A = 30972 * t, B = 46747 * t - 2213826;
    struct Case {
        Yuv c;
        bool skin;
        const char* why;
    } cases[] = {
        {{150, 110, 160}, true, "typical skin"},
        {{39, 110, 160}, false, "Y 39 too dark"},
        {{40, 110, 160}, true, "Y 40"},
        {{150, 89, 160}, false, "Cb 89"},
        {{150, 90, 160}, true, "Cb 90"},
        {{150, 119, 119}, false, "near grey"},
        {{150, 119, 130}, false, "near grey, above both lines"},
        {{150, 118, 130}, true, "Cb 118 leaves the near-grey box"},
        {{150, 119, 138}, true, "Cr 138 leaves the near-grey box"},
        {{150, 110, 169}, false, "too red for its blue"},
        {{150, 103, 175}, true, "red with less blue is skin"},
        {{150, 140, 150}, true, "blue and red enough at level 0"},
        {{150, 160, 180}, true, "very red needs much blue: Cb 160 passes"},
        {{150, 150, 180}, false, "Cb 150 with Cr 180 is too red"},
    };
    for (const Case& c : cases) EXPECT_EQ(skinColourTest(c.c.y, c.c.cb, c.c.cr, A, B), c.skin) << c.why;
    // A higher chroma level raises both lines: a pale skin tone drops out.
    EXPECT_TRUE(skinColourTest(150, 110, 136, 30972 * 3, 46747 * 3 - 2213826));
    EXPECT_FALSE(skinColourTest(150, 110, 136, 30972 * 25, 46747 * 25 - 2213826));
}

TEST(SkinClassifier, GreyImageGivesLevelThreeAndNoSkin) {
    OwnedImage img(0x30200001, 40, 30);
    img.paint([](int, int) { return kGrey; });
    SkinRig rig(img);
    ASSERT_EQ(buildSkinMask(&rig.core, &rig.pass), 0);
    EXPECT_EQ(rig.pass.skinChromaLevel, 3);
    EXPECT_EQ(rig.pass.skinLineOffsetA, 3 * 30972);
    EXPECT_EQ(rig.pass.skinLineOffsetB, 3 * 46747 - 2213826);
    for (uint8_t v : skintest::maskBytes(rig.pass.skinMask)) ASSERT_EQ(v, 0);
}

TEST(SkinClassifier, EveryLayoutClassifiesTheSamePixels) {
    // Skin on the left 12 columns and in a block lower down, grey elsewhere; every chroma
    // sample covers pixels of one kind, so all layouts must agree byte for byte.
    auto painter = [](int x, int y) { return (x < 12 || (y >= 10 && y < 14 && x >= 20 && x < 26)) ? kSkin : kGrey; };
    std::vector<uint8_t> reference;
    for (uint32_t f : skintest::kAllLayouts) {
        OwnedImage img(f, 34, 22);
        img.paint(painter);
        SkinRig rig(img);
        ASSERT_EQ(buildSkinMask(&rig.core, &rig.pass), 0) << std::hex << f;
        const auto m = skintest::maskBytes(rig.pass.skinMask);
        if (reference.empty()) reference = m;
        EXPECT_EQ(m, reference) << std::hex << f;
    }
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(reference[0], 254);
    EXPECT_EQ(reference[11 * 34 + 20], 254);
    EXPECT_EQ(reference[20], 0);
}

TEST(SkinClassifier, OddSizes) {
    // Packed 4:2:2 of odd width: the last pixel is classified by itself.
    for (uint32_t f : {0x20000001u, 0x20000002u, 0x20000003u, 0x20200001u}) {
        OwnedImage img(f, 7, 4);
        img.paint([](int x, int) { return x == 6 ? kSkin : kGrey; });
        SkinRig rig(img);
        ASSERT_EQ(buildSkinMask(&rig.core, &rig.pass), 0);
        const auto m = skintest::maskBytes(rig.pass.skinMask);
        for (int y = 0; y < 4; ++y) {
            EXPECT_EQ(m[y * 7 + 6], 254) << std::hex << f;
            EXPECT_EQ(m[y * 7 + 5], 0) << std::hex << f;
        }
    }
}

TEST(SkinClassifier, KitImagesOfOddHeightAreReadWithinTheirChromaRows) {
    // 4:2:0 of odd height: luma row 0 takes chroma row 0, rows 1 and 2 chroma row 1. The kit's
    // own images (its reduced copies) hold height / 2 chroma rows: the last luma rows keep to
    // the last one (under AddressSanitizer a read past the
    // plane fails here).
    for (uint32_t f : {0x30200001u, 0x30100001u}) {
        vmrk_test::CountingAllocator own;
        ImageDescriptor d{};
        ASSERT_EQ(RetouchAllocator::allocImage(own.get(), &d, 8, 5, f), 0);
        for (int y = 0; y < 5; ++y) std::memset(d.planes[0].data + y * d.planes[0].stride, 150, 8);
        for (int p = 1; p <= (f == 0x30200001u ? 2 : 1); ++p)
            std::memset(d.planes[p].data, 128, size_t(d.planes[p].stride) * 2);
        // Chroma row 0 grey, row 1 (the last) skin-coloured.
        for (int x = 0; x < 4; ++x) {
            if (f == 0x30200001u) d.planes[1].data[d.planes[1].stride + x] = 110, d.planes[2].data[d.planes[2].stride + x] = 160;
            else d.planes[1].data[d.planes[1].stride + 2 * x] = 110, d.planes[1].data[d.planes[1].stride + 2 * x + 1] = 160;
        }
        OwnedImage holder(f, 8, 5);
        holder.d = d;
        {
            SkinRig rig(holder);
            ASSERT_EQ(buildSkinMask(&rig.core, &rig.pass), 0);
            const auto m = skintest::maskBytes(rig.pass.skinMask);
            const uint8_t expect[5] = {0, 254, 254, 254, 254};
            for (int y = 0; y < 5; ++y) EXPECT_EQ(m[y * 8], expect[y]) << std::hex << f << " row " << y;
            // Statistics over the bottom rows take the last chroma row too.
            const KitRect box{0, 3, 8, 2};
            int32_t cov[9], mean[3];
            ASSERT_EQ(regionColourCovariance(&rig.pass, &box, cov, mean), 0);
            EXPECT_EQ(mean[1], 110 * 128) << std::hex << f;
            EXPECT_EQ(mean[2], 160 * 128) << std::hex << f;
        }
        RetouchAllocator::freeImage(own.get(), &d);
    }
}

TEST(SkinClassifier, FaceSpreadAndFailures) {
    OwnedImage img(0x30200001, 32, 32);
    img.paint([](int, int) { return Yuv{150, 128 + 30, 128 + 40}; });
    SkinRig rig(img);
    FaceWorkRecord rec{};
    rec.smallRect = {4, 4, 10, 10};
    ASSERT_EQ(measureChromaSpread(&rig.core, &rig.pass, &rec), 0);
    EXPECT_EQ(rec.chromaSpread, 50);
    for (KitRect r : {KitRect{4, 4, 10, 1}, KitRect{4, 4, 10, 0}, KitRect{4, 4, 1, 10}}) {
        rec.chromaSpread = 0;
        rec.smallRect = r;
        ASSERT_EQ(measureChromaSpread(&rig.core, &rig.pass, &rec), 0);
        EXPECT_EQ(rec.chromaSpread, 15);
    }
    // A small image still takes the sample at (0, 0).
    OwnedImage tiny(0x10200001, 6, 6);
    tiny.paint([](int, int) { return Yuv{150, 128, 128 + 100}; });
    SkinRig tr(tiny);
    ASSERT_EQ(measureChromaSpread(&tr.core, &tr.pass, nullptr), 0);
    EXPECT_EQ(tr.pass.skinChromaLevel, 25);
    // Unsupported layout or missing plane: -4, and the mask stays allocated and clear.
    rig.pass.reducedImage.planes[2].data = nullptr;
    EXPECT_EQ(measureChromaSpread(&rig.core, &rig.pass, nullptr), -4);
    EXPECT_EQ(buildSkinMask(&rig.core, &rig.pass), -4);
    ASSERT_NE(rig.pass.skinMask.planes[0].data, nullptr);
    for (uint8_t v : skintest::maskBytes(rig.pass.skinMask)) ASSERT_EQ(v, 0);
    RetouchAllocator::freeImage(rig.alloc.get(), &rig.pass.skinMask);
    rig.alloc.failAt(1);
    EXPECT_EQ(buildSkinMask(&rig.core, &rig.pass), -3);
    EXPECT_EQ(rig.pass.skinMask.planes[0].data, nullptr);
}

TEST(SkinColourStatistics, ExtentPercentiles) {
    // 100 luma samples 0..99 projected on the luma axis with weight 1 and mean 0.
    OwnedImage img(0x10200001, 10, 10);
    img.paint([](int x, int y) { return Yuv{y * 10 + x, 128, 128}; });
    SkinRig rig(img);
    const int32_t axes[9] = {1, 0, 0, 0, 0, 0, 0, 0, 0};
    const int32_t mean[3] = {0, 128 * 128, 128 * 128};
    const KitRect all{0, 0, 10, 10};
    const struct {
        int mode, extent;
    } cases[] = {{0, 95}, {1, 90}, {2, 88}};
    for (auto c : cases) {
        rig.pass.skinCoverageMode = c.mode;
        int32_t e = -1;
        ASSERT_EQ(colourAxisExtent(rig.alloc.get(), &rig.pass, &all, &e, axes, mean, 0), 0);
        EXPECT_EQ(e, c.extent) << "mode " << c.mode;
    }
    // The lowest bin alone reaches the count: ten 5s and one 100.
    OwnedImage low(0x10200001, 12, 1);
    low.paint([](int x, int) { return Yuv{x == 11 ? 100 : 5, 128, 128}; });
    SkinRig lr(low);
    const KitRect row{0, 0, 12, 1};
    int32_t e = -1;
    ASSERT_EQ(colourAxisExtent(lr.alloc.get(), &lr.pass, &row, &e, axes, mean, 0), 0);
    EXPECT_EQ(e, 5);
    // Flat colour: covariance 0 and extent 0.
    OwnedImage flat(0x30200001, 8, 8);
    flat.paint([](int, int) { return kSkin; });
    SkinRig fr(flat);
    int32_t cov[9] = {}, m[3];
    const KitRect box{0, 0, 8, 8};
    ASSERT_EQ(regionColourCovariance(&fr.pass, &box, cov, m), 0);
    EXPECT_EQ(m[0], 150 * 128);
    EXPECT_EQ(m[1], 110 * 128);
    EXPECT_EQ(m[2], 160 * 128);
    for (int32_t v : cov) EXPECT_EQ(v, 0);
    const int32_t unit[9] = {128, 0, 0, 0, 128, 0, 0, 0, 128};
    ASSERT_EQ(colourAxisExtent(fr.alloc.get(), &fr.pass, &box, &e, unit, m, 1), 0);
    EXPECT_EQ(e, 0);
}

TEST(SkinColourStatistics, LayoutsAndBadRectangles) {
    // A luma ramp with chroma steps: every pair layout and the block layout agree.
    auto painter = [](int x, int y) { return Yuv{60 + 3 * x + 2 * y, 100 + (x / 2) * 2, 150 + (y / 2) * 3}; };
    const KitRect box{2, 2, 12, 8};
    int32_t refCov[9] = {}, refMean[3] = {};
    bool first = true;
    for (uint32_t f : {0x30200001u, 0x30100001u}) {
        OwnedImage img(f, 16, 12);
        img.paint(painter);
        SkinRig rig(img);
        int32_t cov[9] = {}, mean[3];
        ASSERT_EQ(regionColourCovariance(&rig.pass, &box, cov, mean), 0);
        if (first) {
            std::copy(cov, cov + 9, refCov), std::copy(mean, mean + 3, refMean), first = false;
            EXPECT_GT(cov[0], 0);
            EXPECT_EQ(cov[1], cov[3]);
        } else {
            for (int i = 0; i < 3; ++i) EXPECT_EQ(mean[i], refMean[i]);
            for (int i = 0; i < 9; ++i) EXPECT_NEAR(cov[i], refCov[i], 2) << i;
        }
    }
    OwnedImage alt(0x20000003, 16, 12);
    alt.paint(painter);
    SkinRig ar(alt);
    int32_t cov[9] = {}, mean[3], e = 0;
    EXPECT_EQ(regionColourCovariance(&ar.pass, &box, cov, mean), 0);
    const int32_t unit[9] = {128, 0, 0, 0, 128, 0, 0, 0, 128};
    EXPECT_EQ(colourAxisExtent(ar.alloc.get(), &ar.pass, &box, &e, unit, mean, 0), -6);
    // Zero-sized or off-image rectangles are refused instead of dividing by zero.
    int32_t c2[9] = {};
    for (KitRect r : {KitRect{2, 2, 0, 8}, KitRect{2, 2, 8, 0}, KitRect{10, 2, 8, 8}}) {
        EXPECT_EQ(regionColourCovariance(&ar.pass, &r, c2, mean), -4);
    }
    ar.alloc.failAt(1);
    OwnedImage p(0x30200001, 16, 12);
    p.paint(painter);
    SkinRig pr(p);
    pr.alloc.failAt(1);
    EXPECT_EQ(colourAxisExtent(pr.alloc.get(), &pr.pass, &box, &e, unit, mean, 0), -3);
}

TEST(MouthBox, Geometry) {
    const int32_t w = 640, h = 480;
    const KitRect e1{90, 90, 21, 21}, e2{150, 90, 21, 21};  // centres (100,100), (160,100)
    KitRect box;
    mouthBoxFromEyes(&w, &h, &e1, &e2, 0, &box);
    EXPECT_EQ(box.x, 97);
    EXPECT_EQ(box.y, 148);
    EXPECT_EQ(box.width, 66);
    EXPECT_EQ(box.height, 36);
    // Roll 90: the sides swap and the centre moves up.
    mouthBoxFromEyes(&w, &h, &e1, &e2, 90, &box);
    EXPECT_EQ(box.width, 36);
    EXPECT_EQ(box.height, 66);
    EXPECT_EQ(box.y, 100 - 66 - 33);
    // Equal centres: an empty box at the centre.
    mouthBoxFromEyes(&w, &h, &e1, &e1, 0, &box);
    EXPECT_EQ(box.x, 100);
    EXPECT_EQ(box.y, 100);
    EXPECT_EQ(box.width, 0);
    EXPECT_EQ(box.height, 0);
    // Cut at the image's edge, then made even.
    const int32_t sw = 120, sh = 160;
    mouthBoxFromEyes(&sw, &sh, &e1, &e2, 0, &box);
    EXPECT_EQ(box.width, (119 - 97 + 1) & ~1);
    EXPECT_EQ(box.height, (159 - 148 + 1) & ~1);
    // An angle out of range puts the centre at the origin.
    mouthBoxFromEyes(&w, &h, &e1, &e2, 400, &box);
    EXPECT_EQ(box.x, 0);
    EXPECT_EQ(box.y, 0);
}

namespace {

// A 160 x 120 reduced image: a skin ellipse face with dark eyes and a red mouth on a blue
// background; the analysis grid is 320 x 240 (twice the reduced size).
void paintFace(OwnedImage& img) {
    img.paint([](int x, int y) {
        const int dx = x - 80, dy = y - 60;
        if (dx * dx * 900 + dy * dy * 400 > 400 * 900) return Yuv{90, 170, 100};  // background
        if ((y >= 46 && y < 52) && ((x >= 66 && x < 74) || (x >= 86 && x < 94))) return Yuv{30, 128, 128};
        if (y >= 76 && y < 82 && x >= 72 && x < 88) return Yuv{90, 110, 190};
        return Yuv{150 + ((x * 7 + y * 13) % 9) - 4, 110 + (x % 3) - 1, 158 + (y % 3) - 1};
    });
}

FaceWorkRecord faceRecord() {
    FaceWorkRecord r{};
    r.entry.size = 104;
    r.entry.faceRect = {120, 80, 80, 80};  // analysis grid
    r.entry.eyeBox0 = {130, 90, 20, 16};
    r.entry.eyeBox1 = {170, 90, 20, 16};
    r.stageFlag = 1;
    r.shapeOk = 1;
    r.smallRect = {60, 40, 40, 40};
    return r;
}

}  // namespace

TEST(SkinMaskRefinement, FaceSkinWithoutEyesAndMouth) {
    OwnedImage img(0x30200001, 160, 120);
    paintFace(img);
    SkinRig rig(img, 320, 240);
    FaceWorkRecord rec = faceRecord();
    rig.core.stageRecords = &rec;
    rig.core.stageRecordCount = 1;
    ASSERT_EQ(refineSkinMask(&rig.core, &rig.pass), 0);
    const auto m = skintest::maskBytes(rig.pass.skinMask);
    auto at = [&](int x, int y) { return m[size_t(y) * 160 + x]; };
    EXPECT_EQ(at(80, 62), 254);  // cheek / nose
    EXPECT_EQ(at(70, 66), 254);
    EXPECT_EQ(at(70, 48), 0);    // eye
    EXPECT_EQ(at(80, 78), 0);    // mouth
    EXPECT_EQ(at(5, 5), 0);      // background
    EXPECT_EQ(rig.pass.skinCoverageMode, 1);
    EXPECT_EQ(rec.chromaSpread, 0);  // the record itself is not changed
    RetouchAllocator::freeImage(rig.alloc.get(), &rig.pass.skinMask);

    // Every allocation refused in turn: -3 and nothing left.
    for (int n = 1; n < 40; ++n) {
        rig.alloc.failAt(n);
        const int32_t s = refineSkinMask(&rig.core, &rig.pass);
        RetouchAllocator::freeImage(rig.alloc.get(), &rig.pass.skinMask);
        EXPECT_EQ(rig.alloc.outstanding(), 0) << n;
        if (s != -3) {
            EXPECT_EQ(s, 0);
            break;
        }
    }
    rig.alloc.failAt(0);
}

TEST(SkinMaskRefinement, WithoutFacesTheCoverageFollowsTheClassifier) {
    // Small skin area: mode 0 and the eroded classification becomes weak skin (1).
    OwnedImage img(0x30200001, 160, 120);
    img.paint([](int x, int y) { return (x >= 10 && x < 40 && y >= 10 && y < 40) ? kSkin : Yuv{90, 170, 100}; });
    SkinRig rig(img);
    ASSERT_EQ(refineSkinMask(&rig.core, &rig.pass), 0);
    EXPECT_EQ(rig.pass.skinCoverageMode, 0);
    auto m = skintest::maskBytes(rig.pass.skinMask);
    EXPECT_EQ(m[20 * 160 + 20], 1);
    EXPECT_EQ(m[10 * 160 + 10], 0);  // eroded away at the corner
    RetouchAllocator::freeImage(rig.alloc.get(), &rig.pass.skinMask);

    // Large skin area: mode 2 and the mask stays clear.
    OwnedImage big(0x30200001, 160, 120);
    big.paint([](int x, int) { return x < 120 ? kSkin : Yuv{90, 170, 100}; });
    SkinRig br(big);
    ASSERT_EQ(refineSkinMask(&br.core, &br.pass), 0);
    EXPECT_EQ(br.pass.skinCoverageMode, 2);
    for (uint8_t v : skintest::maskBytes(br.pass.skinMask)) ASSERT_EQ(v, 0);

    // No region above the minimum: the preparation's 97 comes back.
    OwnedImage none(0x30200001, 160, 120);
    none.paint([](int, int) { return kGrey; });
    SkinRig nr(none);
    EXPECT_EQ(refineSkinMask(&nr.core, &nr.pass), 97);
}

TEST(SkinMaskRefinement, RefusedLayoutsAndTinyFaces) {
    OwnedImage img(0x20000003, 160, 120);
    paintFace(img);
    SkinRig rig(img, 320, 240);
    FaceWorkRecord rec = faceRecord();
    rig.core.stageRecords = &rec;
    rig.core.stageRecordCount = 1;
    EXPECT_EQ(refineSkinMask(&rig.core, &rig.pass), -6);
    RetouchAllocator::freeImage(rig.alloc.get(), &rig.pass.skinMask);

    // A face whose sample box has no area is skipped, not divided by.
    OwnedImage ok(0x30200001, 160, 120);
    paintFace(ok);
    SkinRig r2(ok, 320, 240);
    FaceWorkRecord tiny = faceRecord();
    tiny.smallRect = {60, 40, 1, 1};
    r2.core.stageRecords = &tiny;
    r2.core.stageRecordCount = 1;
    EXPECT_EQ(refineSkinMask(&r2.core, &r2.pass), 0);
}
