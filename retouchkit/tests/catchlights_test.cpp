// Catchlights on a synthetic pair of eyes: modes, the lid band, skipped faces, statuses and
// memory; plus the helpers (bright tail level, nearest resampling, measurement scaling).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "kit_test_support.h"
#include "retouchkit/apply_format.h"
#include "retouchkit/catchlights.h"
#include "retouchkit/feature_params.h"
#include "retouchkit/region_ops.h"
#include "retouchkit/skin_smoothing.h"
#include "retouchkit/templates.h"

using namespace vmrk;
using vmrk_test::CountingAllocator;

namespace {

// Tests the catchlight stage on a drawn pair of eyes whose geometry is known exactly. The scene
// paints two dark irises on an even ground and fills in a stage record and an analysis record that
// agree with them, then points the core at its own members, so it must not be copied. Tests build
// a scene, bend single fields, snapshot the luma, run addCatchlights and judge which pixels
// changed. Allocation counts taken right after the image is made serve as the level that every run
// must return to.
struct IrisScene {
    CountingAllocator alloc;
    RetouchCore core{};
    ImageDescriptor image{};
    FaceWorkRecord rec{};
    FaceParamRecord prm{};
    int imageBlocks = 0;
    static constexpr int32_t kW = 640, kH = 480, kR = 12;
    const int32_t cx[2] = {250, 390};
    const int32_t cy = 200;
    // Rows from the iris centre to each lid. setLids keeps them up to date because drawnCoverage
    // reads them to rebuild the lid band.
    int32_t upperGap = 8, lowerGap = 10;

    explicit IrisScene(int32_t level, int32_t mode, uint32_t fmt = kFmtPlanar420) {
        core.allocator = alloc.get();
        core.featureLevels[kCatchlight] = level;
        core.features.catchlightMode = mode;
        EXPECT_EQ(RetouchAllocator::allocImage(alloc.get(), &image, kW, kH, fmt), kKitOk);
        // Only the image is allocated at this point, so a later count above this is a block left
        // behind by the stage.
        imageBlocks = alloc.outstanding();
        paint();
        EXPECT_EQ(setupApplyFormat(&core, 0, nullptr, &image, nullptr, nullptr), kKitOk);
        const int32_t fx = int32_t(core.format.analysisWidth), iw = int32_t(core.format.imageWidth);
        // With equal widths the record's coordinates are image pixels, and the tests can compare
        // them with cx and cy directly.
        EXPECT_EQ(fx, iw);  // the analysis grid is the image here
        RetouchFaceEntry& e = rec.entry;
        e.faceId = 3;
        e.faceRect = {180, 120, 280, 300};
        // Each box is 50 wide and centred on its iris (250 - 25 = 225), so a light placed from the
        // boxes alone still lands on the iris.
        e.eyeBox0 = {cx[0] - 25, cy - 25, 50, 50};
        e.eyeBox1 = {cx[1] - 25, cy - 25, 50, 50};
        rec.stageFlag = 1;
        core.stageRecords = &rec;
        core.stageRecordCount = 1;
        // The same id as in the stage record; this is what ties the analysis to the face, and
        // tests break the tie by changing it.
        prm.faceId = 3;
        prm.catchlightRefined = 1;
        // Equal to the width of faceRect, so the measurements below apply at scale 1.
        prm.refinedEyeRefWidth = 280;
        setLids(upperGap, lowerGap);
        core.faceParams = &prm;
        core.faceParamCount = 1;
    }
    ~IrisScene() { RetouchAllocator::freeImage(alloc.get(), &image); }
    // Writes into prm, which the core points at, so it may be called at any time between
    // construction and the run.
    void setLids(int32_t up, int32_t down) {
        upperGap = up, lowerGap = down;
        for (int k = 0; k < 2; ++k) {
            EyeResult& r = prm.refinedEyes[k];
            r.found = 1;
            // Measurements count from the corner of faceRect (180, 120): the first iris lies at
            // (70, 80), with its lids at rows 72 and 90 for gaps of 8 and 10.
            r.irisCentre = {cx[k] - 180, cy - 120};
            r.irisRadius = kR;
            r.upperLid = cy - up - 120;
            r.lowerLid = cy + down - 120;
        }
    }
    void paint() {
        uint8_t* y = image.planes[0].data;
        const int32_t s = image.planes[0].stride;
        for (int32_t i = 0; i < kH; ++i)
            for (int32_t j = 0; j < kW; ++j) {
                uint8_t v = 150;
                for (int k = 0; k < 2; ++k) {
                    const int32_t dx = j - cx[k], dy = i - cy;
                    // The iris rises from 70 at the centre to 70 + 144 / 8 = 88 at its rim, well
                    // below the ground's 150, so it stays a dark disc without any highlight.
                    if (dx * dx + dy * dy <= kR * kR) v = uint8_t(70 + (dx * dx + dy * dy) / 8);
                }
                // In the packed format luma takes every second byte, hence the doubled column.
                y[i * s + (image.format == kFmtPacked422YCbYCr ? j * 2 : j)] = v;
            }
    }
    // Copies whole strides. The tests index the copy with i * kW + j, which relies on a planar
    // image whose stride equals its width.
    std::vector<uint8_t> luma() const {
        return std::vector<uint8_t>(image.planes[0].data, image.planes[0].data + size_t(image.planes[0].stride) * kH);
    }
};

}  // namespace

TEST(Catchlights, EveryModeLightsOnlyTheIrisBetweenTheLids) {
    for (int32_t mode = 1; mode <= 5; ++mode) {
        SCOPED_TRACE(mode);
        IrisScene s(255, mode);
        const auto before = s.luma();
        ASSERT_EQ(addCatchlights(&s.core), kKitOk);
        const auto after = s.luma();
        int32_t brighter = 0, darker = 0, outsideSquares = 0;
        for (int32_t i = 0; i < IrisScene::kH; ++i)
            for (int32_t j = 0; j < IrisScene::kW; ++j) {
                const int32_t k = i * IrisScene::kW + j;
                if (after[k] == before[k]) continue;
                // Counted apart from the brighter pixels, because a light may only add luma and a
                // single darker pixel is a failure.
                darker += after[k] < before[k];
                brighter += after[k] > before[k];
                bool inSquare = false;
                for (int e = 0; e < 2; ++e)
                    inSquare |= j >= s.cx[e] - IrisScene::kR && j <= s.cx[e] + IrisScene::kR &&
                                i >= s.cy - IrisScene::kR && i <= s.cy + IrisScene::kR;
                outsideSquares += !inSquare;
            }
        EXPECT_GT(brighter, 10);
        EXPECT_EQ(darker, 0);
        EXPECT_EQ(outsideSquares, 0);
        EXPECT_EQ(s.alloc.outstanding(), s.imageBlocks);
    }
}

TEST(Catchlights, HalfClosedEyesGetANarrowerLight) {
    int64_t lift[2] = {0, 0};
    // Variant 0 keeps the open lids, 19 rows from 8 above to 10 below the centre; variant 1 leaves
    // 5 rows. The rest of the scene is the same.
    for (int32_t variant = 0; variant < 2; ++variant) {
        IrisScene s(255, 5);
        if (variant) s.setLids(2, 2);
        const auto before = s.luma();
        ASSERT_EQ(addCatchlights(&s.core), kKitOk);
        const auto after = s.luma();
        // The differences are signed, so any darkening would lower the sum instead of passing as
        // light.
        for (size_t k = 0; k < after.size(); ++k) lift[variant] += after[k] - before[k];
    }
    // The open eyes must gain more than one and a half times the light of the narrowed ones, which
    // must still gain some.
    EXPECT_GT(lift[0], lift[1] * 3 / 2);
    EXPECT_GT(lift[1], 0);
}

TEST(Catchlights, StatusesAndSkippedFaces) {
    // The values just outside the valid modes 1 to 5.
    for (int32_t mode : {0, 6}) {
        IrisScene s(255, mode);
        const auto before = s.luma();
        EXPECT_EQ(addCatchlights(&s.core), kKitBadArgument) << mode;
        EXPECT_TRUE(s.luma() == before);
        // allocations() counts requests rather than blocks still held, so a block taken and given
        // back would show up here too.
        EXPECT_EQ(s.alloc.allocations(), s.imageBlocks);  // nothing decoded
    }
    {
        // Level 0 with a valid mode: the feature is switched off, which is reported differently
        // from a bad argument.
        IrisScene s(0, 1);
        EXPECT_EQ(addCatchlights(&s.core), kKitNothingDone);
    }
    struct Skip {
        const char* what;
        // A plain function pointer is enough, since the lambdas capture nothing and get the scene
        // as an argument.
        void (*change)(IrisScene&);
    };
    const Skip skips[] = {
        {"record not valid", [](IrisScene& s) { s.rec.stageFlag = 0; }},
        {"no eye box", [](IrisScene& s) { s.rec.entry.eyeBox1.width = 0; }},
    };
    for (const Skip& k : skips) {
        SCOPED_TRACE(k.what);
        IrisScene s(255, 2);
        k.change(s);
        const auto before = s.luma();
        // Passing over an unusable face is no error: the run reports success with the picture
        // unchanged.
        EXPECT_EQ(addCatchlights(&s.core), kKitOk);
        EXPECT_TRUE(s.luma() == before);
        EXPECT_EQ(s.alloc.outstanding(), s.imageBlocks);
    }
    // Without the analysis's irises (a turned head or a small face often has none) the eye
    // boxes place the light: still on the irises, never beside them.
    const Skip fromBoxes[] = {
        {"no analysis record", [](IrisScene& s) { s.prm.faceId = 4; }},
        {"not refined", [](IrisScene& s) { s.prm.catchlightRefined = 0; }},
        {"an eye not found", [](IrisScene& s) { s.prm.refinedEyes[1].found = 0; }},
        {"iris radius 0", [](IrisScene& s) { s.prm.refinedEyes[0].irisRadius = s.prm.refinedEyes[1].irisRadius = 0; }},
        {"reference width 0", [](IrisScene& s) { s.prm.refinedEyeRefWidth = 0; }},
        {"eye boxes off the irises' middles", [](IrisScene& s) {
             // The changed id forces placement from the boxes, whose middles now lie 4 columns
             // right of the first iris and 3 rows above the second. The light must still stay
             // inside the true iris discs.
             s.prm.faceId = 4;
             s.rec.entry.eyeBox0.x += 4, s.rec.entry.eyeBox1.y -= 3;
         }},
    };
    for (const Skip& k : fromBoxes) {
        SCOPED_TRACE(k.what);
        IrisScene s(255, 2);
        k.change(s);
        const auto before = s.luma();
        EXPECT_EQ(addCatchlights(&s.core), kKitOk);
        const auto after = s.luma();
        int32_t lit[2] = {0, 0}, outside = 0;
        for (int32_t i = 0; i < IrisScene::kH; ++i)
            for (int32_t j = 0; j < IrisScene::kW; ++j) {
                const size_t q = size_t(i) * IrisScene::kW + j;
                if (after[q] == before[q]) continue;
                // The irises sit at 250 and 390, so column 320 is exactly halfway and tells the
                // eyes apart.
                const int e = j < IrisScene::kW / 2 ? 0 : 1, dx = j - s.cx[e], dy = i - s.cy;
                // Measured against the disc of radius 12, which is stricter than the enclosing
                // square used for the modes test.
                if (dx * dx + dy * dy <= IrisScene::kR * IrisScene::kR) ++lit[e];
                else ++outside;
            }
        EXPECT_GT(lit[0], 5);
        EXPECT_GT(lit[1], 5);
        EXPECT_EQ(outside, 0);
        EXPECT_EQ(s.alloc.outstanding(), s.imageBlocks);
    }
    {
        // A done face then a face outside the image: -4, the first face keeps its light.
        IrisScene s(255, 1);
        FaceWorkRecord two[2] = {s.rec, s.rec};
        // The box is 50 wide, so it would end at 670 in an image of 640 columns.
        two[1].entry.eyeBox1.x = 620;
        s.core.stageRecords = two;
        s.core.stageRecordCount = 2;
        const auto before = s.luma();
        EXPECT_EQ(addCatchlights(&s.core), kKitBadArgument);
        // Faces are handled in order and the failure doesn't undo earlier ones, so the picture has
        // changed despite the error status.
        EXPECT_FALSE(s.luma() == before);
        EXPECT_EQ(s.alloc.outstanding(), s.imageBlocks);
    }
}

// An eye that already shows a highlight of its own gets no second light beside it: what changes
// lies round its own highlight (which grows a little brighter), in every mode; the other eye,
// without one, still gets the mode's light.
TEST(Catchlights, AnEyesOwnHighlightIsStrengthenedNotDoubled) {
    for (int32_t mode = 1; mode <= 5; ++mode) {
        SCOPED_TRACE(mode);
        IrisScene s(255, mode);
        // The spot lies 4 right of and 3 above the centre, a distance of 5, so it is well inside
        // the iris of radius 12.
        const int32_t hx = s.cx[0] + 4, hy = s.cy - 3;
        uint8_t* y = s.image.planes[0].data;
        const int32_t stride = s.image.planes[0].stride;
        // The limit of 5 drops the four corners (4 + 4 = 8) from the 5 by 5 block, leaving a round
        // spot of 21 pixels.
        for (int32_t i = -2; i <= 2; ++i)
            for (int32_t j = -2; j <= 2; ++j)
                if (i * i + j * j <= 5) y[(hy + i) * stride + hx + j] = 235;
        // Taken after the highlight is drawn, so only what the stage adds counts as a change.
        const auto before = s.luma();
        ASSERT_EQ(addCatchlights(&s.core), kKitOk);
        const auto after = s.luma();
        int32_t nearOwn = 0, elsewhere = 0, otherEye = 0;
        for (int32_t i = 0; i < IrisScene::kH; ++i)
            for (int32_t j = 0; j < IrisScene::kW; ++j) {
                const size_t q = size_t(i) * IrisScene::kW + j;
                if (after[q] == before[q]) continue;
                EXPECT_GT(after[q], before[q]);
                // For the eye with the highlight, a change counts as near when it lies within 12 /
                // 3 + 2 = 6 pixels of the spot's middle.
                if (j >= IrisScene::kW / 2) ++otherEye;
                else if ((j - hx) * (j - hx) + (i - hy) * (i - hy) <= (IrisScene::kR / 3 + 2) * (IrisScene::kR / 3 + 2)) ++nearOwn;
                else ++elsewhere;
            }
        EXPECT_GT(nearOwn, 5);
        EXPECT_EQ(elsewhere, 0);
        EXPECT_GT(otherEye, 5);
    }
}

TEST(Catchlights, EveryRefusedAllocation) {
    IrisScene s(200, 3);
    const auto before = s.luma();
    int n = 1;
    for (; n < 80; ++n) {
        // A refused run may have lit part of the picture already. Putting the luma back gives each
        // attempt the same input, with no light from an earlier one to be taken for the eye's own.
        std::memcpy(s.image.planes[0].data, before.data(), before.size());
        s.alloc.failAt(n);
        const int32_t st = addCatchlights(&s.core);
        s.alloc.failAt(0);
        EXPECT_EQ(s.alloc.outstanding(), s.imageBlocks) << n;
        EXPECT_EQ(s.alloc.badFrees(), 0);
        if (st == kKitOk) break;
        EXPECT_EQ(st, kKitNoMemory) << n;
    }
    // The first five refusals must all have been reported as kKitNoMemory before a run got
    // through.
    EXPECT_GT(n, 5);
}

TEST(Catchlights, Helpers) {
    CountingAllocator alloc;
    ImageDescriptor g{};
    ASSERT_EQ(RetouchAllocator::allocGreyImage(alloc.get(), &g, 10, 10), kKitOk);
    for (int i = 0; i < 100; ++i) g.planes[0].data[i] = uint8_t(i);  // 4 % of 100 = the top 4 values
    int32_t level = -1;
    const KitRect all{0, 0, 10, 10};
    ASSERT_EQ(brightTailLevel(alloc.get(), &g, &all, &level), kKitOk);
    // The top four values are 96 to 99, so the level is the highest one that still has the whole
    // tail above it.
    EXPECT_EQ(level, 95);
    // The rectangle would end at 15 in an image of 10 by 10.
    const KitRect outside{5, 5, 10, 10};
    EXPECT_EQ(brightTailLevel(alloc.get(), &g, &outside, &level), kKitBadArgument);
    alloc.failAt(1);
    EXPECT_EQ(brightTailLevel(alloc.get(), &g, &all, &level), kKitNoMemory);
    alloc.failAt(0);
    std::memset(g.planes[0].data, 0, 100);
    ASSERT_EQ(brightTailLevel(alloc.get(), &g, &all, &level), kKitOk);
    // With every pixel at 0 the tail can't be split off, and the search has to end at the bottom
    // of the range.
    EXPECT_EQ(level, 0);

    ImageDescriptor d{};
    ASSERT_EQ(RetouchAllocator::allocGreyImage(alloc.get(), &d, 5, 4), kKitOk);
    // The picture was cleared for the check above, so the ramp is needed again: each value names
    // its source position, row * 10 + column.
    for (int i = 0; i < 100; ++i) g.planes[0].data[i] = uint8_t(i);
    pointSampleGrey(&g, &d);
    EXPECT_EQ(d.planes[0].data[0], 0);
    EXPECT_EQ(d.planes[0].data[1], 2);
    EXPECT_EQ(d.planes[0].data[5], 20);  // row 1 samples source row 2 (step 10/4)
    // Row 3, column 4 samples source row 7 (3 * 2.5 = 7.5, cut off) and column 4 * 2 = 8.
    EXPECT_EQ(d.planes[0].data[19], 78);
    RetouchAllocator::freeImage(alloc.get(), &d);
    RetouchAllocator::freeImage(alloc.get(), &g);

    EyeResult e{};
    e.found = 1;
    e.irisCentre = {100, 51};
    e.irisRadius = 11;
    e.upperLid = 41;
    e.lowerLid = 61;
    EyeResult o;
    // The factors are in 1024ths. The radius follows the horizontal factor, the lids the vertical
    // one: 41 * 0.5 = 20.5 becomes 21.
    scaleCatchlightRecord(&e, &o, 1536, 512);  // x 1.5, y 0.5
    EXPECT_EQ(o.irisCentre.x, 150);
    EXPECT_EQ(o.irisCentre.y, 26);  // 25.5 rounds up
    EXPECT_EQ(o.irisRadius, 17);    // 16.5 rounds up
    EXPECT_EQ(o.upperLid, 21);
    EXPECT_EQ(o.lowerLid, 31);
    EXPECT_EQ(o.found, 1);
    // Both images are freed by now, so this also covers the helper calls that were refused.
    EXPECT_EQ(alloc.outstanding(), 0);
}

namespace {

// The light's coverage as drawn into the image: the template's coverage limited to the soft band
// between the lids (rows from the centre up to the nearer upper lid and down to the nearer lower
// lid, in template units, smoothed by four box passes of a quarter of the template's height),
// fitted to the iris square and centred in it. Pixels outside every drawn square are 0.
std::vector<uint8_t> drawnCoverage(IrisScene& s, int32_t mode) {
    RetouchAllocator* a = s.alloc.get();
    std::vector<uint8_t> out(size_t(IrisScene::kW) * IrisScene::kH, 0);
    // Modes count from 1, the template table from 0.
    uint8_t* data = lzwDecodeTemplate(a, templateCodeBytes(catchlightTemplates[mode - 1]));
    EXPECT_NE(data, nullptr);
    // The function returns a value, so a fatal assertion can't be used here. The empty coverage
    // returned instead makes any lit pixel in the caller count as outside.
    if (!data) return out;
    DecodedTemplateHeader h{};
    std::memcpy(&h, data, sizeof h);
    const int32_t tw = int32_t(h.width), th = int32_t(h.height);
    ImageDescriptor band{};
    EXPECT_EQ(RetouchAllocator::allocGreyImage(a, &band, uint32_t(tw), uint32_t(th)), kKitOk);
    uint8_t* v = band.planes[0].data;
    std::memset(v, 0, size_t(tw) * th);
    // Iris squares (the two radii are equal here) and the template-to-square scale.
    KitRect sq[2];
    const int32_t r = IrisScene::kR;
    for (int k = 0; k < 2; ++k) {
        sq[k] = KitRect{s.cx[k] - r, s.cy - r, 2 * r, 2 * r};
        evenRectForFormat(&sq[k], s.image.format);
    }
    // Template units per image pixel with ten fraction bits, taken from the shorter template side
    // and the smallest square side. A shorter side of 96 over 24 pixels would give 4096, turning a
    // gap of 8 into 32 rows; scaled() rounds to the nearest row.
    const int32_t minSide = std::min({sq[0].width, sq[0].height, sq[1].width, sq[1].height});
    const int32_t k = ((tw < th ? tw : th) << 10) / minSide;
    auto scaled = [k](int32_t d) { return int32_t(((int64_t(d) * k >> 9) + 1) >> 1); };
    const int32_t up = scaled(s.upperGap), down = scaled(s.lowerGap);
    // Both end rows belong to the band, and gaps reaching past the template are cut at its edges.
    for (int32_t row = std::max(0, th / 2 - up); row <= std::min(th - 1, th / 2 + down); ++row)
        std::memset(v + size_t(row) * tw, 255, size_t(tw));
    // A box of one pixel would change nothing, so very low templates keep a hard-edged band.
    if (th / 4 > 1) {
        EXPECT_EQ(boxFilterPasses(&s.core, &band, uint32_t(th / 4), 4), kKitOk);
    }
    // The decoded block holds a 16-byte header, one plane of tw * th bytes and then the coverage
    // plane.
    const uint8_t* cover = data + 16 + size_t(tw) * th;
    // The shift makes full times full 254 and drops products below 256 to 0, so the faintest rim
    // counts as not covered.
    for (int32_t i = 0; i < tw * th; ++i) v[i] = uint8_t((v[i] * cover[i]) >> 8);
    // The eye line is level: no turn. Fitted to the narrower square, even sizes.
    int32_t fw, fh;
    // The longer side fills the square and the other follows in proportion: a template of 48 by 32
    // in a square of 24 becomes 24 by 16.
    if (tw > th) {
        fw = std::min(sq[0].width, sq[1].width) & ~1;
        fh = int32_t(int64_t(th) * fw / tw) & ~1;
    } else {
        fh = std::min(sq[0].height, sq[1].height) & ~1;
        fw = int32_t(int64_t(tw) * fh / th) & ~1;
    }
    ImageDescriptor fit{};
    EXPECT_EQ(RetouchAllocator::allocGreyImage(a, &fit, uint32_t(fw), uint32_t(fh)), kKitOk);
    pointSampleGrey(&band, &fit);
    for (const KitRect& q : sq) {
        // Splits the spare room evenly: a height of 16 in a square of 24 starts 4 rows down.
        const int32_t left = q.x + (q.width - fw + 1) / 2, top = q.y + (q.height - fh + 1) / 2;
        for (int32_t j = 0; j < fh; ++j)
            for (int32_t i = 0; i < fw; ++i)
                out[size_t(top + j) * IrisScene::kW + left + i] = fit.planes[0].data[size_t(j) * fit.planes[0].stride + i];
    }
    // All three blocks must go back here, since the caller compares the outstanding count with the
    // image's blocks alone.
    RetouchAllocator::freeImage(a, &fit);
    RetouchAllocator::freeImage(a, &band);
    freeKitArray(a, data);
    return out;
}

}  // namespace

// Every mode, with open and half-closed lids: the light lands only where the drawn coverage (the
// soft lid band times the template's coverage) is not 0, and it lands there.
TEST(Catchlights, LightOnlyWhereTheLidBandAndCoverageReach) {
    // Open, nearly closed and lopsided lids; the last pair would reveal upper and lower gaps being
    // swapped.
    struct Lids {
        int32_t up, down;
    } lids[] = {{8, 10}, {2, 2}, {1, 6}};
    for (int32_t mode = 1; mode <= 5; ++mode)
        for (const Lids& l : lids) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " lids " << l.up << "/" << l.down);
            IrisScene s(255, mode);
            s.setLids(l.up, l.down);
            // Must follow setLids, whose stored gaps it reads.
            const std::vector<uint8_t> cover = drawnCoverage(s, mode);
            const auto before = s.luma();
            ASSERT_EQ(addCatchlights(&s.core), kKitOk);
            const auto after = s.luma();
            int32_t outsideBand = 0, lit = 0;
            for (size_t i = 0; i < after.size(); ++i) {
                if (after[i] == before[i]) continue;
                ++lit;
                // Checked in one direction only: a covered pixel may stay as it was, but a changed
                // one must be covered.
                outsideBand += cover[i] == 0;
            }
            EXPECT_EQ(outsideBand, 0);
            // Without this, a run that changed nothing would pass the check above.
            EXPECT_GT(lit, 0);
            EXPECT_EQ(s.alloc.outstanding(), s.imageBlocks);
        }
}
