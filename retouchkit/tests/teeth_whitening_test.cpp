// Teeth whitening on synthetic mouths in every layout, on the fine and the coarse grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "facedetect/face_scanner.h"
#include "kit_test_support.h"
#include "retouchkit/face_list.h"
#include "retouchkit/feature_params.h"
#include "retouchkit/primitives.h"
#include "retouchkit/region_ops.h"
#include "retouchkit/teeth_whitening.h"
#include "retouchkit/weight_blend.h"

using namespace vmrk;
using vmrk_test::CountingAllocator;

namespace {

using Painter = std::function<void(int32_t x, int32_t y, uint8_t* yuv)>;

void paint(ImageDescriptor* im, const Painter& p) {
    const uint32_t fmt = im->format;
    uint8_t c[3];
    for (int32_t y = 0; y < int32_t(im->height); ++y)
        for (int32_t x = 0; x < int32_t(im->width); ++x) {
            p(x, y, c);
            uint8_t* r0 = im->planes[0].data + int64_t(y) * im->planes[0].stride;
            switch (fmt) {
            case kFmtPacked422YCbYCr:
                r0[(x & ~1) * 2 + (x & 1) * 2] = c[0];
                if (!(x & 1)) r0[x * 2 + 1] = c[1], r0[x * 2 + 3] = c[2];
                break;
            case kFmtPacked422CbYCrY:
                r0[(x & ~1) * 2 + 1 + (x & 1) * 2] = c[0];
                if (!(x & 1)) r0[x * 2] = c[1], r0[x * 2 + 2] = c[2];
                break;
            default: {
                r0[x] = c[0];
                if (fmt == kFmtGrey) break;
                if (fmt == kFmtSemiPlanar420) {
                    if (!(x & 1) && !(y & 1)) {
                        uint8_t* r1 = im->planes[1].data + int64_t(y / 2) * im->planes[1].stride;
                        r1[x] = c[1], r1[x + 1] = c[2];
                    }
                    break;
                }
                const int32_t hx = fmt == kFmtPlanar444 ? 0 : 1, hy = fmt == kFmtPlanar420 ? 1 : 0;
                if ((x & hx) || (y & hy)) break;
                for (int p = 1; p <= 2; ++p)
                    im->planes[p].data[int64_t(y >> hy) * im->planes[p].stride + (x >> hx)] = c[p];
            }
            }
        }
}

void readPixel(const ImageDescriptor& im, int32_t x, int32_t y, uint8_t* c) {
    const uint32_t fmt = im.format;
    const uint8_t* r0 = im.planes[0].data + int64_t(y) * im.planes[0].stride;
    switch (fmt) {
    case kFmtPacked422YCbYCr:
        c[0] = r0[(x & ~1) * 2 + (x & 1) * 2], c[1] = r0[(x & ~1) * 2 + 1], c[2] = r0[(x & ~1) * 2 + 3];
        return;
    case kFmtPacked422CbYCrY:
        c[0] = r0[(x & ~1) * 2 + 1 + (x & 1) * 2], c[1] = r0[(x & ~1) * 2], c[2] = r0[(x & ~1) * 2 + 2];
        return;
    case kFmtSemiPlanar420: {
        const uint8_t* r1 = im.planes[1].data + int64_t(y / 2) * im.planes[1].stride;
        c[0] = r0[x], c[1] = r1[x & ~1], c[2] = r1[(x & ~1) + 1];
        return;
    }
    default: {
        const int32_t hx = fmt == kFmtPlanar444 ? 0 : 1, hy = fmt == kFmtPlanar420 ? 1 : 0;
        c[0] = r0[x];
        for (int p = 1; p <= 2; ++p) c[p] = im.planes[p].data[int64_t(y >> hy) * im.planes[p].stride + (x >> hx)];
    }
    }
}

// A face on a plain skin background with a mouth of red lips and yellowish teeth where the
// kit's mouth estimate puts it. Coordinates scale with `scale` (1 or more).
struct SyntheticFace {
    CountingAllocator alloc;
    RetouchCore core{};
    FaceWorkRecord rec{};
    FaceParamRecord params{};
    int32_t upper[4], lower[4], mid[4];
    int32_t mouth[2], mouthSize[2];
    int32_t W, H;
    int imageBlocks = 0;  // the image's own planes

    SyntheticFace(uint32_t fmt, int32_t w, int32_t h, int32_t scale, int32_t level, int32_t eyeSquare = 0) : W(w), H(h) {
        core.allocator = alloc.get();
        core.featureLevels[kTeethWhitening] = level;
        EXPECT_EQ(RetouchAllocator::allocImage(alloc.get(), &core.format.applyImage, w, h, fmt), kKitOk);
        imageBlocks = alloc.outstanding();
        core.format.imageWidth = core.format.analysisWidth = uint32_t(w);
        core.format.imageHeight = core.format.analysisHeight = uint32_t(h);
        const int32_t sq = eyeSquare ? eyeSquare : 40 * scale;
        RetouchFaceEntry& e = rec.entry;
        e.size = kRetouchFaceEntrySize;
        e.faceId = 7;
        e.eyeBox0 = {200 * scale - sq / 2, 200 * scale - sq / 2, sq, sq};
        e.eyeBox1 = {300 * scale - sq / 2, 200 * scale - sq / 2, sq, sq};
        e.faceRect = {150 * scale, 130 * scale, 200 * scale, 260 * scale};
        rec.stageFlag = 1;
        core.stageRecords = &rec;
        core.stageRecordCount = 1;
        vmfd::FaceScannerResult fr{};
        fr.x = e.faceRect.x, fr.y = e.faceRect.y, fr.w = e.faceRect.width, fr.h = e.faceRect.height;
        estimateLowerFacePoint(&fr, &e.eyeBox0.x, &e.eyeBox1.x, 0, mouth, mouthSize);
        const int32_t b = teethGridStep(w, h);
        const int32_t mw = mouthSize[0] / b, mh = mouthSize[1] / b;
        for (int i = 0; i < 4; ++i) upper[i] = mh / 10, mid[i] = mh / 2, lower[i] = mh * 9 / 10;
        params.faceId = 7;
        MouthBlock& m = params.mouthBlock;
        m.upperRidge = upper, m.lowerRidge = lower, m.midLine = mid;
        m.firstColumn = mw * 15 / 100, m.lastColumn = mw * 85 / 100;
        m.curveLength = 4;
        m.curveRefWidth = (e.faceRect.width * 1024 / b + 512) / 1024;
        m.mouthDone = 1;
        core.faceParams = &params;
        core.faceParamCount = 1;
        e.landmarks = points;
        e.landmarkCount = 250;
        placeLips(0, 0);
        paint(&core.format.applyImage, [this](int32_t x, int32_t y, uint8_t* c) { colourAt(x, y, c); });
    }
    // The outer lip contour of the landmarks (points 32 to 43) around the painted lips,
    // moved by (dx, dy): the corners, the upper lip left to right, the lower lip back.
    KitPoint points[250] = {};
    void placeLips(int32_t dx, int32_t dy) {
        const int32_t hw = mouthSize[0] * 4 / 10, hh = mouthSize[1] * 4 / 10;
        const int32_t cx = mouth[0] + dx, cy = mouth[1] + dy;
        KitPoint* L = points + 32;
        L[0] = {cx - hw, cy};
        L[6] = {cx + hw, cy};
        for (int32_t k = 1; k <= 5; ++k) {
            L[k] = {cx - hw + 2 * hw * k / 6, cy - hh};
            L[6 + k] = {cx + hw - 2 * hw * k / 6, cy + hh};
        }
    }
    ~SyntheticFace() { RetouchAllocator::freeImage(alloc.get(), &core.format.applyImage); }

    enum Kind { Skin, Lip, Tooth };
    Kind kindAt(int32_t x, int32_t y) const {
        const int32_t dx = x - mouth[0], dy = y - mouth[1];
        if (dx * 10 > -mouthSize[0] * 3 && dx * 10 < mouthSize[0] * 3 && dy * 10 > -mouthSize[1] * 2 &&
            dy * 10 < mouthSize[1] * 2)
            return Tooth;
        if (dx * 10 > -mouthSize[0] * 4 && dx * 10 < mouthSize[0] * 4 && dy * 10 > -mouthSize[1] * 4 &&
            dy * 10 < mouthSize[1] * 4)
            return Lip;
        return Skin;
    }
    // Teeth whiter than the skin (brighter and less red), as the stage expects teeth to be.
    uint8_t colours[3][3] = {{160, 110, 150}, {95, 115, 185}, {190, 114, 140}};
    void colourAt(int32_t x, int32_t y, uint8_t* c) const { std::memcpy(c, colours[kindAt(x, y)], 3); }
    // Paints the tooth area anew in `colour` (Y, U, V).
    void paintTeeth(const uint8_t* colour) {
        std::memcpy(colours[Tooth], colour, 3);
        paint(&core.format.applyImage, [this](int32_t x, int32_t y, uint8_t* c) { colourAt(x, y, c); });
    }
};

const uint32_t kLayouts[] = {kFmtPlanar420, kFmtSemiPlanar420, kFmtPlanar422, kFmtPlanar444,
                             kFmtPacked422YCbYCr, kFmtPacked422CbYCrY};

}  // namespace

TEST(TeethWhitening, ToneCurvesAsTabulated) {
    int32_t sums[3] = {0, 0, 0};
    for (int v = 0; v < 256; ++v) sums[0] += kTeethLumaCurve[v], sums[1] += kTeethUCurve[v], sums[2] += kTeethVCurve[v];
    EXPECT_EQ(sums[0], 40453);
    EXPECT_EQ(sums[1], 34065);
    EXPECT_EQ(sums[2], 31651);
    EXPECT_EQ(kTeethLumaCurve[128], 189);
    EXPECT_EQ(kTeethUCurve[128], 133);
    EXPECT_EQ(kTeethVCurve[128], 123);
}

TEST(TeethWhitening, GridStepAndMouthBox) {
    struct StepCase {
        int32_t w, h, b;
    };
    const StepCase steps[] = {{3000, 2000, 2}, {6000, 4000, 4}, {1535, 1000, 1}, {800, 1535, 1},
                              {1536, 100, 2},  {7168, 10, 8},   {5120, 10, 4},   {100, 100, 1}};
    for (const StepCase& s : steps) EXPECT_EQ(teethGridStep(s.w, s.h), s.b) << s.w << "x" << s.h;
    int32_t a[4], b[4];
    teethMouthBox(0, 100, 100, 60, 30, a);
    EXPECT_EQ(a[0], 70);
    EXPECT_EQ(a[1], 85);
    EXPECT_EQ(a[2], 60);
    EXPECT_EQ(a[3], 30);
    teethMouthBox(8, 100, 100, 60, 30, b);  // rounds to 10 degrees: a wider, taller box
    EXPECT_GT(b[3], a[3]);
}

TEST(TeethWhitening, WhitensTeethInEveryLayoutOnBothGrids) {
    struct Size {
        int32_t w, h, scale, step;
    };
    const Size sizes[] = {{640, 560, 1, 1}, {1600, 1280, 2, 2}};
    for (const Size& sz : sizes)
        for (uint32_t fmt : kLayouts) {
            SCOPED_TRACE(::testing::Message() << std::hex << fmt << std::dec << " step " << sz.step);
            SyntheticFace f(fmt, sz.w, sz.h, sz.scale, 255);
            ASSERT_EQ(teethGridStep(sz.w, sz.h), sz.step);
            ASSERT_EQ(applyTeethWhitening(&f.core), kKitOk);
            const ImageDescriptor& im = f.core.format.applyImage;
            int32_t teeth = 0, lighter = 0, greyer = 0, skinChanged = 0, farChanged = 0;
            for (int32_t y = 0; y < f.H; ++y)
                for (int32_t x = 0; x < f.W; ++x) {
                    uint8_t now[3], was[3];
                    readPixel(im, x, y, now);
                    f.colourAt(x, y, was);
                    const auto kind = f.kindAt(x, y);
                    const int32_t dx = x - f.mouth[0], dy = y - f.mouth[1];
                    const bool centre = dx * 10 > -f.mouthSize[0] * 2 && dx * 10 < f.mouthSize[0] * 2 &&
                                        dy * 20 > -f.mouthSize[1] && dy * 20 < f.mouthSize[1];
                    if (kind == SyntheticFace::Tooth && centre) {
                        ++teeth;
                        lighter += now[0] > was[0] + 10;
                        greyer += std::abs(now[1] - 128) + std::abs(now[2] - 128) <
                                  std::abs(was[1] - 128) + std::abs(was[2] - 128);
                    }
                    const bool changed = std::memcmp(now, was, 3) != 0;
                    if (kind == SyntheticFace::Skin && changed) ++skinChanged;
                    // Far from the mouth nothing moves (outside any weight map).
                    if ((std::abs(dx) > f.mouthSize[0] * 2 || std::abs(dy) > f.mouthSize[1] * 3) && changed) ++farChanged;
                }
            EXPECT_GT(teeth, 100);
            EXPECT_EQ(lighter, teeth);
            EXPECT_EQ(greyer, teeth);
            EXPECT_EQ(farChanged, 0);
            EXPECT_LT(skinChanged, teeth);  // skin beside the lips is barely touched
            EXPECT_EQ(f.alloc.outstanding(), f.imageBlocks);
        }
}

TEST(TeethWhitening, StatusRules) {
    {
        SyntheticFace f(kFmtPlanar420, 640, 560, 1, 0);
        const std::vector<uint8_t> before(f.core.format.applyImage.planes[0].data,
                                          f.core.format.applyImage.planes[0].data + 640 * 560);
        EXPECT_EQ(applyTeethWhitening(&f.core), kKitNothingDone);  // level 0
        EXPECT_EQ(std::memcmp(before.data(), f.core.format.applyImage.planes[0].data, before.size()), 0);
    }
    {
        // A mouth the analysis did not measure is looked for inside the lips alone: without
        // lip landmarks, or with lips that hold no teeth, nothing is whitened.
        SyntheticFace f(kFmtPlanar420, 640, 560, 1, 128);
        f.params.mouthBlock.mouthDone = 0;
        EXPECT_EQ(applyTeethWhitening(&f.core), kKitOk);
        SyntheticFace g(kFmtPlanar420, 640, 560, 1, 128);
        g.params.mouthBlock.mouthDone = 0;
        g.rec.entry.landmarks = nullptr;
        g.rec.entry.landmarkCount = 0;
        EXPECT_EQ(applyTeethWhitening(&g.core), kKitNothingDone);
        SyntheticFace h(kFmtPlanar420, 640, 560, 1, 128);
        h.params.mouthBlock.mouthDone = 0;
        h.placeLips(0, h.mouthSize[1] * 9 / 10);  // lips below the teeth, on the chin
        EXPECT_EQ(applyTeethWhitening(&h.core), kKitNothingDone);
    }
    {
        // Whitened face, then an unmeasured one: 0; the other order: 0; then a face outside: -4.
        SyntheticFace f(kFmtPlanar420, 640, 560, 1, 128);
        FaceWorkRecord two[2] = {f.rec, f.rec};
        two[1].entry.faceId = 99;  // no analysis record
        f.core.stageRecords = two;
        f.core.stageRecordCount = 2;
        EXPECT_EQ(applyTeethWhitening(&f.core), kKitOk);
        std::swap(two[0], two[1]);
        EXPECT_EQ(applyTeethWhitening(&f.core), kKitOk);
        two[1] = two[0];
        two[0] = f.rec;
        two[1].entry.eyeBox1.x = 630;  // past the right edge
        EXPECT_EQ(applyTeethWhitening(&f.core), kKitBadArgument);
        two[1] = f.rec;
        two[1].stageFlag = 0;
        EXPECT_EQ(applyTeethWhitening(&f.core), kKitBadArgument);
    }
    {
        SyntheticFace f(kFmtGrey, 640, 560, 1, 128);
        EXPECT_EQ(applyTeethWhitening(&f.core), kKitUnsupported);
    }
}

// The analysis's band over something that is not teeth: closed lips, the skin below them,
// a beard, a pale skin highlight. Nothing is whitened, there or a little around it.
TEST(TeethWhitening, ABandWithoutTeethIsLeftAlone) {
    const struct {
        const char* what;
        uint8_t colour[3];
    } cases[] = {
        {"lips", {95, 115, 185}},
        {"skin", {160, 110, 150}},
        {"beard", {100, 122, 136}},
        {"a highlight on pale skin", {200, 112, 152}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SyntheticFace f(kFmtPlanar420, 640, 560, 1, 255);
        f.paintTeeth(c.colour);
        const ImageDescriptor& im = f.core.format.applyImage;
        // The planes of 4:2:0 (chroma at half the rows).
        auto planes = [&im] {
            std::vector<uint8_t> all;
            for (int p = 0; p < 3; ++p) {
                const uint8_t* data = im.planes[p].data;
                all.insert(all.end(), data, data + size_t(im.planes[p].stride) * (p == 0 ? 560 : 280));
            }
            return all;
        };
        const std::vector<uint8_t> before = planes();
        EXPECT_EQ(applyTeethWhitening(&f.core), kKitNothingDone);
        EXPECT_TRUE(planes() == before);
        EXPECT_EQ(f.alloc.outstanding(), f.imageBlocks);
    }
}

// Tooth-like samples in the analysis's mouth band that the lips do not enclose (the skin
// between nose and lip, an eye, a collar where the band was placed off) stay as they are;
// only the part of the teeth inside the lips is whitened.
TEST(TeethWhitening, OnlyWhatTheLipsEncloseIsWhitened) {
    for (int32_t shift : {0, 1, 2}) {
        SCOPED_TRACE(shift);
        SyntheticFace f(kFmtPlanar420, 640, 560, 1, 255);
        // Lips moved down by 0, 0.5 and 1 times the painted lips' height: the teeth lie
        // wholly, half and not at all inside them.
        const int32_t dy = f.mouthSize[1] * 8 / 10 * shift / 2;
        f.placeLips(0, dy);
        const ImageDescriptor& im = f.core.format.applyImage;
        std::vector<uint8_t> before(im.planes[0].data, im.planes[0].data + size_t(im.planes[0].stride) * 560);
        const int32_t status = applyTeethWhitening(&f.core);
        const KitPoint* L = f.points + 32;
        int32_t inside = 0, outsideChanged = 0;
        for (int32_t y = 0; y < 560; ++y)
            for (int32_t x = 0; x < 640; ++x) {
                const bool changed = im.planes[0].data[size_t(y) * im.planes[0].stride + x] !=
                                     before[size_t(y) * im.planes[0].stride + x];
                // The lips' box, grown by the weight map's soft edge: its four blur passes
                // reach two windows (of 5 samples here) past the tooth samples.
                const int32_t mx = 12, my = 12;
                const bool nearLips = x >= L[0].x - mx && x <= L[6].x + mx && y >= L[1].y - my && y <= L[7].y + my;
                if (changed && nearLips) ++inside;
                if (changed && !nearLips) ++outsideChanged;
            }
        EXPECT_EQ(outsideChanged, 0);
        if (shift == 2) {
            EXPECT_EQ(status, kKitNothingDone);
            EXPECT_EQ(inside, 0);
        } else {
            EXPECT_EQ(status, kKitOk);
            EXPECT_GT(inside, 0);
        }
        EXPECT_EQ(f.alloc.outstanding(), f.imageBlocks);
    }
}

TEST(TeethWhitening, MouthBoxAtTheRightEdge) {
    // Narrow eye squares let the image end at the mouth box's right edge.
    for (int32_t extra : {0, -1}) {
        int32_t box[4];
        int32_t edge;
        {
            SyntheticFace probe(kFmtPlanar444, 640, 560, 1, 128, 6);
            teethMouthBox(0, probe.mouth[0], probe.mouth[1], probe.mouthSize[0], probe.mouthSize[1], box);
            edge = box[0] + box[2];  // (width + left - 1) = W - 1
        }
        SyntheticFace f(kFmtPlanar444, edge + extra, 560, 1, 128, 6);
        f.rec.entry.faceRect.width = edge + extra - f.rec.entry.faceRect.x;
        SCOPED_TRACE(extra);
        if (extra == 0) {
            EXPECT_EQ(applyTeethWhitening(&f.core), kKitOk);
        } else {
            EXPECT_EQ(applyTeethWhitening(&f.core), kKitNothingDone);
        }
    }
}

TEST(TeethWhitening, EveryRefusedAllocation) {
    SyntheticFace f(kFmtPlanar420, 640, 560, 1, 200);
    const ImageDescriptor& im = f.core.format.applyImage;
    const std::vector<uint8_t> before(im.planes[0].data, im.planes[0].data + 640 * 560);
    for (int n = 1; n < 60; ++n) {
        std::memcpy(im.planes[0].data, before.data(), before.size());
        f.alloc.failAt(n);
        const int32_t s = applyTeethWhitening(&f.core);
        f.alloc.failAt(0);
        EXPECT_EQ(f.alloc.outstanding(), f.imageBlocks) << n;
        EXPECT_EQ(f.alloc.badFrees(), 0);
        if (s == kKitOk) break;
        // The mouth mask: -3 for the stage; later failures are the face's status.
        EXPECT_EQ(s, kKitNoMemory) << n;
    }
}

TEST(WeightBlend, MapAndGridWeights) {
    CountingAllocator alloc;
    ImageDescriptor im{};
    ASSERT_EQ(RetouchAllocator::allocImage(alloc.get(), &im, 8, 8, kFmtPlanar444), kKitOk);
    uint8_t white[256];
    for (int i = 0; i < 256; ++i) white[i] = 255;
    // A 2 x 2 grid over a 4 x 4 region: weights interpolate between cells two pixels apart and
    // the last column keeps its value; the table's difference 255 is held at 127.
    const uint8_t grid[4] = {0, 128, 0, 128};
    std::memset(im.planes[0].data, 0, 64);
    const KitRect region{2, 2, 4, 4};
    uint8_t differences[256];
    std::memcpy(differences, white, sizeof differences);
    ASSERT_EQ(blendTableByWeightGrid(0, &im, &region, differences, grid, 2, 2), kKitOk);
    const uint8_t* row = im.planes[0].data + 2 * 8;
    const uint8_t expect[8] = {0, 0, 0, 31, 63, 63, 0, 0};  // 127 * w >> 8 for w = 0, 64, 128, 128
    for (int x = 0; x < 8; ++x) EXPECT_EQ(row[x], expect[x]) << x;
    EXPECT_EQ(im.planes[0].data[0], 0);
    const uint8_t map[16] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    const KitRect outside{6, 6, 4, 4};
    EXPECT_EQ(blendTableByWeightMap(1, &im, &outside, white, map, 4, 4), kKitBadArgument);
    EXPECT_EQ(blendTableByWeightMap(1, &im, &region, nullptr, map, 4, 4), kKitBadArgument);
    std::memset(im.planes[2].data, 10, 64);
    ASSERT_EQ(blendTableByWeightMap(2, &im, &region, white, map, 4, 4), kKitOk);
    EXPECT_EQ(im.planes[2].data[2 * 8 + 2], 10 + (245 * 255 >> 8));
    EXPECT_EQ(im.planes[2].data[2 * 8 + 1], 10);
    EXPECT_EQ(im.planes[2].data[6 * 8 + 6], 10);
    im.format = kFmtPacked422YCbYCr;
    EXPECT_EQ(blendTableByWeightMap(0, &im, &region, white, map, 4, 4), kKitUnsupported);
    im.format = kFmtPlanar444;
    RetouchAllocator::freeImage(alloc.get(), &im);
}

// An eye line within 7 degrees counts as level: the tooth mask is not turned, so its turned
// copy has the upright mask's exact size; at 8 degrees it is turned and grows.
TEST(TeethWhitening, EyeLineWithinSevenDegreesIsLevel) {
    struct Case {
        int32_t angle;
        bool turned;
    };
    const Case cases[] = {{0, false}, {7, false}, {-7, false}, {8, true}, {-9, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        SyntheticFace f(kFmtPlanar420, 640, 560, 1, 200);
        RetouchFaceEntry& e = f.rec.entry;
        // Lower the second eye until the eye line has the wanted angle.
        const KitRect level = e.eyeBox1;
        bool found = false;
        for (int32_t dx = 0; dx <= 20 && !found; ++dx)
            for (int32_t dy = -40; dy <= 40 && !found; ++dy) {
                e.eyeBox1.x = level.x + dx;
                e.eyeBox1.y = level.y + dy;
                int32_t a = 0, d = 0;
                eyeBoxAngleDistance(&e.eyeBox0, &e.eyeBox1, 0, &a, &d);
                found = a == c.angle;
            }
        ASSERT_TRUE(found);
        vmfd::FaceScannerResult fr{};
        fr.x = e.faceRect.x, fr.y = e.faceRect.y, fr.w = e.faceRect.width, fr.h = e.faceRect.height;
        int32_t point[2], size[2];
        estimateLowerFacePoint(&fr, &e.eyeBox0.x, &e.eyeBox1.x, c.turned ? c.angle : 0, point, size);
        const uint32_t maskBytes = uint32_t(size[0]) * uint32_t(size[1]);
        f.alloc.clearSizes();
        const int32_t status = applyTeethWhitening(&f.core);
        EXPECT_TRUE(status == kKitOk || status == kKitNothingDone) << status;
        // Same-size blocks: the mask, its two sampled patches, the smoothed chroma and, when the
        // line counts as level, the turned copy.
        int32_t same = 0;
        for (uint32_t s : f.alloc.sizes()) same += s == maskBytes;
        EXPECT_EQ(same, c.turned ? 4 : 5);
    }
}

namespace {

// The mouth box of the synthetic face (format fmt, 640 x 560) with its second eye moved down by
// *dy so that the eye line turns by `tilt` degrees; false when no shift within 60 rows gives it.
bool tiltedMouthBox(uint32_t fmt, int32_t tilt, int32_t box[4], int32_t* dy) {
    SyntheticFace probe(fmt, 640, 560, 1, 128, 6);
    RetouchFaceEntry& e = probe.rec.entry;
    for (*dy = -60; *dy <= 60; ++*dy) {
        KitRect b1 = e.eyeBox1;
        b1.y += *dy;
        int32_t a = 0, d = 0;
        eyeBoxAngleDistance(&e.eyeBox0, &b1, 0, &a, &d);
        if (a == tilt) break;
    }
    if (*dy > 60) return false;
    KitRect b1 = e.eyeBox1;
    b1.y += *dy;
    vmfd::FaceScannerResult fr{};
    fr.x = e.faceRect.x, fr.y = e.faceRect.y, fr.w = e.faceRect.width, fr.h = e.faceRect.height;
    int32_t point[2], size[2];
    estimateLowerFacePoint(&fr, &e.eyeBox0.x, &b1.x, tilt, point, size);
    teethMouthBox(tilt, point[0], point[1], size[0], size[1], box);
    return true;
}

}  // namespace

// A turned mouth whose box ends at the image's right edge is whitened; the weight map is cut by
// the image there.
TEST(TeethWhitening, TurnedMaskAtTheImageEdge) {
    for (int32_t tilt : {-10, -20}) {  // the eye line falling to the right keeps the eyes inside
        SCOPED_TRACE(tilt);
        int32_t box[4], dy = 0;
        ASSERT_TRUE(tiltedMouthBox(kFmtPlanar444, tilt, box, &dy));
        const int32_t width = box[0] + box[2];
        SyntheticFace f(kFmtPlanar444, width, 560, 1, 255, 6);
        f.rec.entry.eyeBox1.y += dy;
        f.rec.entry.faceRect.width = width - f.rec.entry.faceRect.x;
        const int32_t status = applyTeethWhitening(&f.core);
        EXPECT_EQ(status, kKitOk);  // whitened right up to the edge
        EXPECT_EQ(f.alloc.outstanding(), f.imageBlocks);
    }
}

namespace {

// The weight map's rectangle in image pixels, from the face's placement: the mouth patch on the
// grid of step b, turned with the eye line (the turned size from the kit's own turn), grown by
// twice the blur window on every side and cut by the image.
KitRect weightMapRect(SyntheticFace& f) {
    const RetouchFaceEntry& e = f.rec.entry;
    int32_t theta = 0, distance = 0;
    eyeBoxAngleDistance(&e.eyeBox0, &e.eyeBox1, e.rollAngle, &theta, &distance);
    if (theta >= -7 && theta <= 7) theta = 0;
    vmfd::FaceScannerResult fr{};
    fr.x = e.faceRect.x, fr.y = e.faceRect.y, fr.w = e.faceRect.width, fr.h = e.faceRect.height;
    int32_t point[2], size[2];
    estimateLowerFacePoint(&fr, &e.eyeBox0.x, &e.eyeBox1.x, theta, point, size);
    const int32_t b = teethGridStep(f.W, f.H);
    auto grid = [b](int32_t v) { return int32_t((((int64_t(v) * 1024 / b) >> 9) + 1) >> 1); };
    const int32_t px = grid(point[0]), py = grid(point[1]), mw = grid(size[0]), mh = grid(size[1]);
    std::vector<uint8_t> upright(size_t(mw) * mh, 1);
    uint8_t* turned = nullptr;
    int32_t rw = 0, rh = 0;
    EXPECT_EQ(rotateGreyImage(f.alloc.get(), upright.data(), mw, mh, -theta, &turned, &rw, &rh), kKitOk);
    kitFree(f.alloc.get(), turned);
    const int32_t left = px - rw / 2, top = py - rh / 2;
    int32_t R = int32_t((((int64_t(rw > rh ? rw : rh) * 1024 / 18) >> 9) + 1) >> 1);
    R = (R < 5 ? 5 : R) | 1;
    const int32_t xa = std::max(0, left - 2 * R), ya = std::max(0, top - 2 * R);
    const int32_t gw = std::min(f.W / b - xa, rw + 4 * R), gh = std::min(f.H / b - ya, rh + 4 * R);
    return KitRect{xa * b, ya * b, gw * b, gh * b};
}

// Pixels whose luma, or whose whole chroma sample, lies outside r and that changed anyway.
int32_t changedOutside(SyntheticFace& f, const KitRect& r) {
    const ImageDescriptor& im = f.core.format.applyImage;
    const uint32_t fmt = im.format;
    const int32_t hx = fmt == kFmtPlanar444 ? 0 : 1, hy = (fmt == kFmtPlanar420 || fmt == kFmtSemiPlanar420) ? 1 : 0;
    auto inside = [&](int32_t x, int32_t y) {
        return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
    };
    int32_t n = 0;
    for (int32_t y = 0; y < f.H; ++y)
        for (int32_t x = 0; x < f.W; ++x) {
            uint8_t now[3], was[3];
            readPixel(im, x, y, now);
            f.colourAt(x, y, was);
            if (now[0] != was[0] && !inside(x, y)) ++n;
            // The chroma sample covers a block of pixels; it may change when any of them is inside.
            const int32_t bx = x >> hx << hx, by = y >> hy << hy;
            bool blockInside = false;
            for (int32_t j = by; j <= by + hy; ++j)
                for (int32_t i = bx; i <= bx + hx; ++i) blockInside |= inside(i, j);
            uint8_t first[3];
            f.colourAt(bx, by, first);  // the chroma the sample was painted with
            if ((now[1] != first[1] || now[2] != first[2]) && !blockInside) ++n;
        }
    return n;
}

}  // namespace

// Whitening blends only inside the weight map's rectangle (upright mouths on the fine and the
// coarse grid in every layout).
TEST(TeethWhitening, NothingOutsideTheWeightMapChanges) {
    struct Size {
        int32_t w, h, scale;
    };
    const Size sizes[] = {{640, 560, 1}, {1600, 1280, 2}};
    for (const Size& sz : sizes)
        for (uint32_t fmt : kLayouts) {
            SCOPED_TRACE(::testing::Message() << std::hex << fmt << std::dec << " scale " << sz.scale);
            SyntheticFace f(fmt, sz.w, sz.h, sz.scale, 255);
            const KitRect map = weightMapRect(f);
            ASSERT_EQ(applyTeethWhitening(&f.core), kKitOk);
            EXPECT_EQ(changedOutside(f, map), 0);
            EXPECT_EQ(f.alloc.outstanding(), f.imageBlocks);
        }
}

// A tilted mouth whose box ends at the image's bottom right corner: the turned mask is larger
// than the box, so some of its cells fall beyond the weight map's right and bottom edges (which
// the image cuts there) and must not be written; the face is whitened and nothing outside the
// map changes.
TEST(TeethWhitening, TurnedMaskBeyondTheMapAtTheImageCorner) {
    for (uint32_t fmt : {kFmtPlanar444, kFmtPlanar420}) {
        for (int32_t tilt : {-10, -20}) {
            SCOPED_TRACE(::testing::Message() << std::hex << fmt << std::dec << " tilt " << tilt);
            int32_t box[4], dy = 0;
            ASSERT_TRUE(tiltedMouthBox(fmt, tilt, box, &dy));
            const int32_t width = (box[0] + box[2] + 1) & ~1, height = (box[1] + box[3] + 1) & ~1;
            SyntheticFace f(fmt, width, height, 1, 255, 6);
            f.rec.entry.eyeBox1.y += dy;
            f.rec.entry.faceRect.width = width - f.rec.entry.faceRect.x;
            f.rec.entry.faceRect.height = height - f.rec.entry.faceRect.y;
            const KitRect map = weightMapRect(f);
            ASSERT_EQ(map.x + map.width, width);  // the map is cut by the image on both sides
            ASSERT_EQ(map.y + map.height, height);
            ASSERT_EQ(applyTeethWhitening(&f.core), kKitOk);
            EXPECT_EQ(changedOutside(f, map), 0);
            int32_t lighter = 0;
            for (int32_t y = 0; y < f.H; ++y)
                for (int32_t x = 0; x < f.W; ++x) {
                    uint8_t now[3], was[3];
                    readPixel(f.core.format.applyImage, x, y, now);
                    f.colourAt(x, y, was);
                    lighter += f.kindAt(x, y) == SyntheticFace::Tooth && now[0] > was[0] + 10;
                }
            EXPECT_GT(lighter, 100);
            EXPECT_EQ(f.alloc.outstanding(), f.imageBlocks);
            EXPECT_EQ(f.alloc.badFrees(), 0);
        }
    }
}
