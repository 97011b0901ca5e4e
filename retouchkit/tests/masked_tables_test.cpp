// Masked colour tables and the skin-tone transfer against the per-sample rule written out
// plainly (bilinear weight by its formula, one pixel at a time), for every layout, mask scale,
// start offset and width; and the values the rule gives at its ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "retouchkit/masked_tables.h"
#include "skin_test_support.h"
#include "vmsys/threads.h"

using namespace vmrk;
using skintest::OwnedImage;
using skintest::Yuv;

namespace {

const uint32_t kPlanarLayouts[] = {kFmtPlanar444, kFmtPlanar422, kFmtPlanar420, kFmtSemiPlanar420};
const uint32_t kPackedLayouts[] = {kFmtPacked422YCbYCr, kFmtPacked422CbYCrY};

// The lambda advances seed by reference, but seed is this function's own copy, so two calls with
// the same seed paint equal images. The tests depend on that: one image goes through the routine,
// its twin through the plain rule, and then the planes are compared byte for byte.
void paintNoise(OwnedImage& img, uint32_t seed) {
    img.paint([&](int, int) {
        seed = seed * 1664525u + 1013904223u;
        return Yuv{int(seed >> 24), int((seed >> 16) & 255), int((seed >> 8) & 255)};
    });
}
std::vector<uint8_t> noiseBytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    // The byte is taken from bits 23 to 30 of the state because the low bits of such a generator
    // repeat after a few steps and would leave visible patterns in the mask.
    for (auto& b : v) seed = seed * 22695477u + 1u, b = uint8_t(seed >> 23);
    return v;
}

// The bilinear weight of pixel (x, y) of rectangle r by its formula; -1 outside the whole blocks.
int weightAt(const KitRect& r, int m, const uint8_t* mask, int maskWidth, int x, int y) {
    // At scale 1 the mask has one sample per pixel and is indexed by image coordinates, not by the
    // rectangle's, so nothing is interpolated.
    if (m == 1) return mask[y * maskWidth + x];
    // Blocks are counted from the rectangle's corner and the divisions drop the remainder. With
    // width 20 and m = 8 there are two whole blocks, so the last four columns belong to none and
    // get -1, which callers must read as "leave this pixel alone".
    const int bx = (x - r.x) / m, by = (y - r.y) / m, nx = r.width / m, ny = r.height / m;
    if (bx >= nx || by >= ny) return -1;
    const int u = (x - r.x) % m, v = (y - r.y) % m;
    // The mask cell is the corner's cell plus the block number. The corner itself is rounded down,
    // so a rectangle starting at y = 3 with m = 8 begins in mask row 0 although its blocks start
    // at row 3.
    const int i = r.x / m + bx, j = r.y / m + by;
    // The rectangle's last block column takes itself as its right neighbour, so the weight stays
    // level across it and no mask sample beyond the rectangle's last cell is read.
    const int i1 = bx == nx - 1 ? i : i + 1;
    int j0 = j, j1 = j + 1;
    // The last block row blends from the row above to its own row instead of reading the row
    // below. With two or more block rows it therefore repeats the weights of the block row before
    // it. In mask row 0 there is nothing above, so both ends are the same row and the weight does
    // not change downwards.
    if (by == ny - 1) j0 = j > 0 ? j - 1 : j, j1 = j;
    auto M = [&](int a, int b) { return int(mask[b * maskWidth + a]); };
    const int a = M(i, j0), b = M(i1, j0), c = M(i, j1), d = M(i1, j1);
    // For a power of two, m * m is 1 << (2 * shift), so the final shift divides out the scale.
    // With m = 8, left samples 0, right samples 255, u = 4 and v = 0 the sum is 4 * 8 * 255 =
    // 8160, and 8160 >> 6 gives 127.
    int shift = 0;
    while ((1 << shift) < m) ++shift;
    return (a * m * m + u * m * (b - a) + v * m * (c - a) + u * v * (d - c - b + a)) >> (2 * shift);
}

// Where the chroma of pixel (x, y) lives, or null for a pixel that does not carry it.
void chromaOf(OwnedImage& img, int x, int y, int rx, int ry, uint8_t** cb, uint8_t** cr) {
    *cb = *cr = nullptr;
    // In the subsampled layouts the pair or square is counted from the rectangle's corner (rx,
    // ry), and its first pixel carries the chroma. Each chroma sample is thus moved once, with the
    // weight of that pixel. In a rectangle of odd width the last column still carries a sample.
    switch (img.d.format) {
        case kFmtPlanar444: *cb = img.row(1, y) + x, *cr = img.row(2, y) + x; break;
        case kFmtPlanar422: if ((x - rx) % 2 == 0) *cb = img.row(1, y) + x / 2, *cr = img.row(2, y) + x / 2; break;
        case kFmtPlanar420:
            if ((x - rx) % 2 == 0 && (y - ry) % 2 == 0) *cb = img.row(1, y / 2) + x / 2, *cr = img.row(2, y / 2) + x / 2;
            break;
        case kFmtSemiPlanar420:
            // Cb and Cr alternate in one plane at half height, so for an even x the byte offset of
            // the pair is x itself: x = 6 finds the fourth pair at bytes 6 and 7.
            if ((x - rx) % 2 == 0 && (y - ry) % 2 == 0) *cb = img.row(1, y / 2) + x, *cr = *cb + 1;
            break;
        case kFmtPacked422YCbYCr:
            // Two pixels share four bytes in the order Y Cb Y Cr. For x = 2 the group starts at
            // byte 4, so Cb is byte 5 and Cr byte 7.
            if ((x - rx) % 2 == 0) *cb = img.row(0, y) + 2 * x + 1, *cr = *cb + 2;
            break;
        case kFmtPacked422CbYCrY:
            // Here the chroma comes first in the group: for x = 2, Cb is byte 4 and Cr byte 6.
            if ((x - rx) % 2 == 0) *cb = img.row(0, y) + 2 * x, *cr = *cb + 2;
            break;
    }
}

// The masked tables' rule, one pixel at a time over the (already snapped or evened) rectangle.
void maskedRule(OwnedImage& img, const KitRect& r, int m, const uint8_t* const* t, const uint8_t* mask, int maskWidth) {
    for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x) {
            const int q = weightAt(r, m, mask, maskWidth, x, y);
            if (q < 0) continue;
            uint8_t& Y = img.luma(x, y);
            // The strength grows with the pixel's own luma and is taken before Y is overwritten,
            // since the chroma below uses the same s. Y = 100 with weight 128 gives (150 * 128) >>
            // 8 = 75. Above 205 the brightness term stays at 255.
            const int s = ((Y < 206 ? Y + 50 : 255) * q) >> 8;
            // The shift rounds towards minus infinity, so falling and rising values round
            // differently: with s = 75 a difference of 100 adds 29, while -100 takes away 30. A
            // routine that divided instead would miss by one on downward moves.
            Y = uint8_t(Y + ((s * (t[0][Y] - Y)) >> 8));
            uint8_t *cb, *cr;
            chromaOf(img, x, y, r.x, r.y, &cb, &cr);
            if (cb) {
                *cb = uint8_t(*cb + ((s * (t[1][*cb] - *cb)) >> 8));
                *cr = uint8_t(*cr + ((s * (t[2][*cr] - *cr)) >> 8));
            }
        }
}

// The skin-tone rule: strength = weight, 8-bit differences.
void toneRule(OwnedImage& img, const KitRect& r, int m, const uint8_t* const* t, const uint8_t* mask, int maskWidth) {
    for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x) {
            const int q = weightAt(r, m, mask, maskWidth, x, y);
            if (q < 0) continue;
            auto move = [&](uint8_t* p, const uint8_t* table) {
                // The difference is squeezed into a signed byte, as it is in the caller's tables
                // after the call. Moves from -128 to 127 survive; a move of 200 wraps to -56 and
                // darkens instead of brightening.
                const int d = int8_t(uint8_t(table[*p] - *p));
                *p = uint8_t(*p + ((q * d) >> 8));
            };
            // Luma and chroma are independent here, as the strength is the weight alone. The luma
            // can be written first without affecting the chroma.
            move(&img.luma(x, y), t[0]);
            uint8_t *cb, *cr;
            chromaOf(img, x, y, r.x, r.y, &cb, &cr);
            if (cb) move(cb, t[1]), move(cr, t[2]);
        }
}

// The rectangle the planar layouts are really worked on, in multiples of 8. It may come out empty:
// x = 9, w = 5 gives left 8 and right 15 & ~7 = 8. Callers have to check the width, and for small
// images the height, before expecting any change.
KitRect snapped(const KitRect& r, int W, int H) {
    const int left = r.x & ~7, top = r.y & ~7;
    // The extra 1 lets an edge one pixel short of a multiple of 8 reach it: x + w = 23 ends at 24,
    // but 22 ends at 16. The edges are then held to the whole blocks of 8 inside the image.
    const int right = std::min((r.x + r.width + 1) & ~7, W & ~7), bottom = std::min((r.y + r.height + 1) & ~7, H & ~7);
    return KitRect{left, top, right - left, bottom - top};
}

// A copy of this struct gets its own t, but its p still points into the tables it was copied from.
// Code that copies a Tables must take the addresses from the copy's t, as the skin-tone tests do.
struct Tables {
    uint8_t t[3][256];
    const uint8_t* p[3] = {t[0], t[1], t[2]};
    explicit Tables(uint32_t seed, int maxMove = 255) {
        for (int k = 0; k < 3; ++k)
            for (int v = 0; v < 256; ++v) {
                seed = seed * 1664525u + 1013904223u;
                // With maxMove 127 the divisor is 255 and the move runs from -127 to 127; a top
                // byte of 200, for instance, gives 73. Clamping can only shorten a move, so such
                // tables always fit the signed 8-bit differences of the skin-tone transfer.
                const int move = int(seed >> 24) % (2 * maxMove + 1) - maxMove;
                t[k][v] = uint8_t(std::clamp(v + move, 0, 255));
            }
    }
};

}  // namespace

// Runs the routine on one image and the rule on its twin, then compares whole planes, so a byte
// written outside the rectangle fails the test just as a wrong value inside it does.
TEST(MaskedTables, EveryOffsetWidthAndScaleMatchesThePerSampleRule) {
    const int W = 96, H = 40;
    for (uint32_t f : {kFmtPlanar444, kFmtPlanar422, kFmtPlanar420, kFmtSemiPlanar420, kFmtPacked422YCbYCr,
                       kFmtPacked422CbYCrY}) {
        const bool packed = (f >> 20) == 0x200;
        for (int m : {1, 2, 4, 8}) {
            const int maskWidth = W / m;
            const std::vector<uint8_t> mask = noiseBytes(size_t(maskWidth) * (H / m), 7u * m + f);
            const Tables tables(f ^ uint32_t(m));
            for (int x = 0; x < 16; ++x)
                for (int w = 1; x + w <= W; w += (w < 40 ? 1 : 13)) {
                    SCOPED_TRACE(testing::Message() << std::hex << f << std::dec << " m " << m << " x " << x << " w " << w);
                    OwnedImage a(f, W, H), b(f, W, H);
                    paintNoise(a, uint32_t(x * 131 + w));
                    paintNoise(b, uint32_t(x * 131 + w));
                    // Not const, because for packed layouts the routine writes the evened
                    // rectangle back, which is checked below. For planar layouts rows 3 to 31 snap
                    // to 0 to 31; packed layouts keep y = 3, and with m = 8 only 24 of their 29
                    // rows form whole blocks.
                    KitRect rect{x, 3, w, 29};
                    const int32_t st = applyMaskedColourTables(&a.d, &rect, tables.p[0], tables.p[1], tables.p[2],
                                                               mask.data(), maskWidth);
                    // Start and width are evened separately, so x = 3, w = 5 becomes columns 2 to
                    // 5 and not 2 to 7.
                    KitRect r = packed ? KitRect{x & ~1, 3, w & ~1, 29} : snapped(KitRect{x, 3, w, 29}, W, H);
                    // A rectangle that snapping or evening leaves empty may be reported either
                    // way, but the image has to stay as it was.
                    if (r.width <= 0) {
                        EXPECT_TRUE(st == kKitBadArgument || st == kKitOk) << st;
                        ASSERT_EQ(a.planes[0], b.planes[0]);
                        continue;
                    }
                    ASSERT_EQ(st, kKitOk);
                    if (packed) {
                        EXPECT_EQ(rect.x, x & ~1);
                        EXPECT_EQ(rect.width, w & ~1);
                    }
                    maskedRule(b, r, m, tables.p, mask.data(), maskWidth);
                    for (int p = 0; p < 3; ++p) ASSERT_EQ(a.planes[p], b.planes[p]) << "plane " << p;
                }
        }
    }
}

TEST(MaskedTables, SkinToneTransferMatchesThePerSampleRule) {
    const int W = 128, H = 48;
    for (uint32_t f : {kFmtPlanar444, kFmtPlanar422, kFmtPlanar420, kFmtSemiPlanar420, kFmtPacked422YCbYCr,
                       kFmtPacked422CbYCrY}) {
        const bool packed = (f >> 20) == 0x200;
        for (int m : {4, 8, 16}) {
            // The transfer takes scales from 4 up for 4:4:4 and from 8 up for the other layouts.
            // Smaller ones are refused with a status, which is tested separately, so there are no
            // pixels to compare.
            if (m < (f == kFmtPlanar444 ? 4 : 8)) continue;
            if (f == kFmtSemiPlanar420 && m != 8) continue;
            const int maskWidth = W / m;
            const std::vector<uint8_t> mask = noiseBytes(size_t(maskWidth) * (H / m), 11u * m + f);
            // Packed layouts refuse an odd start here instead of evening it, so they are given
            // even offsets only. The widths are even for all layouts.
            for (int x = 0; x < 16; x += packed ? 2 : 1)
                for (int w = 2; x + w <= W; w += (w < 48 ? 2 : 22)) {
                    SCOPED_TRACE(testing::Message() << std::hex << f << std::dec << " m " << m << " x " << x << " w " << w);
                    OwnedImage a(f, W, H), b(f, W, H);
                    paintNoise(a, uint32_t(x * 17 + w));
                    paintNoise(b, uint32_t(x * 17 + w));
                    // The call overwrites its tables with differences, so the rule needs an
                    // untouched copy, and both must be built anew for each call.
                    Tables tables(f + uint32_t(w), 127), kept = tables;
                    const KitRect rect{x, 5, w, 40};
                    const int32_t st = applySkinToneTables(&a.d, &rect, tables.t[0], tables.t[1], tables.t[2],
                                                           mask.data(), maskWidth);
                    const KitRect r = packed ? rect : snapped(rect, W, H);
                    if (r.width <= 0) {
                        // Unlike the masked colour tables, the transfer has a single answer for a
                        // rectangle that snaps to nothing: a bad argument.
                        ASSERT_EQ(st, kKitBadArgument);
                        ASSERT_EQ(a.planes[0], b.planes[0]);
                        continue;
                    }
                    ASSERT_EQ(st, kKitOk);
                    // These pointers are built from kept.t because kept.p still points at the
                    // arrays in tables, which by now hold differences.
                    const uint8_t* original[3] = {kept.t[0], kept.t[1], kept.t[2]};
                    toneRule(b, r, m, original, mask.data(), maskWidth);
                    for (int p = 0; p < 3; ++p) ASSERT_EQ(a.planes[p], b.planes[p]) << "plane " << p;
                    // The caller's tables now hold the differences.
                    for (int v = 0; v < 256; ++v) ASSERT_EQ(tables.t[0][v], uint8_t(kept.t[0][v] - v));
                }
        }
    }
}

TEST(MaskedTables, LumaScaledStrengthAtItsEnds) {
    // A white pixel at full weight with table entry 0 moves 254/256 of the way (to 1: the strength
    // (255 * 255) >> 8 is 254); a black one only 49/256 (strength (50 * 255) >> 8).
    OwnedImage img(kFmtPlanar444, 16, 16);
    img.paint([](int x, int) { return Yuv{x < 8 ? 255 : 0, 128, 128}; });
    uint8_t tY[256], tC[256];
    // The chroma tables are the identity, so just the luma moves, and the two values that occur in
    // the picture, 255 and 0, have entries far from themselves.
    for (int v = 0; v < 256; ++v) tY[v] = v == 255 ? 0 : (v == 0 ? 200 : uint8_t(v)), tC[v] = uint8_t(v);
    const std::vector<uint8_t> mask(256, 255);
    KitRect r{0, 0, 16, 16};
    ASSERT_EQ(applyMaskedColourTables(&img.d, &r, tY, tC, tC, mask.data(), 16), kKitOk);
    EXPECT_EQ(img.luma(0, 0), 1);
    EXPECT_EQ(img.luma(7, 7), 1);
    // Without the 50 added to the luma a black pixel would have strength 0 and never move. With
    // it, 9800 >> 8 lifts 0 to 38.
    EXPECT_EQ(img.luma(8, 0), (49 * 200) >> 8);
}

TEST(MaskedTables, ZeroMaskAndIdentityTablesChangeNothing) {
    for (uint32_t f : kPlanarLayouts) {
        OwnedImage img(f, 64, 32);
        paintNoise(img, 5);
        const std::vector<uint8_t> before[3] = {img.planes[0], img.planes[1], img.planes[2]};
        uint8_t id[256], t[256];
        // Each half of the test isolates one cause: the inverting table t would change nearly
        // everything but meets weight 0, and the identity meets full weight but has no difference
        // to apply.
        for (int v = 0; v < 256; ++v) id[v] = uint8_t(v), t[v] = uint8_t(255 - v);
        const std::vector<uint8_t> zero(64 * 32, 0), full(64 * 32, 255);
        KitRect r{0, 0, 64, 32};
        EXPECT_EQ(applyMaskedColourTables(&img.d, &r, t, t, t, zero.data(), 64), kKitOk);
        EXPECT_EQ(applyMaskedColourTables(&img.d, &r, id, id, id, full.data(), 64), kKitOk);
        for (int p = 0; p < 3; ++p) EXPECT_EQ(img.planes[p], before[p]);
    }
}

TEST(MaskedTables, RectangleSnapping) {
    // x = 0, w = 20 works on columns 0..15; x + w + 1 a multiple of 8 keeps the right edge.
    const struct {
        int x, w, firstChanged, lastChanged;
    } cases[] = {{0, 20, 0, 15}, {0, 23, 0, 23}, {3, 20, 0, 23}, {9, 6, 8, 15}};
    for (const auto& c : cases) {
        OwnedImage img(kFmtPlanar420, 64, 16);
        img.paint([](int, int) { return Yuv{200, 128, 128}; });
        uint8_t t[256];
        // With all entries 0 and full weight, a luma of 200 falls to 5, so a column that was
        // worked on cannot be mistaken for one that was not.
        for (int v = 0; v < 256; ++v) t[v] = 0;
        const std::vector<uint8_t> mask(64 * 16, 255);
        KitRect r{c.x, 0, c.w, 16};
        ASSERT_EQ(applyMaskedColourTables(&img.d, &r, t, t, t, mask.data(), 64), kKitOk);
        int first = -1, last = -1;
        for (int x = 0; x < 64; ++x)
            if (img.luma(x, 0) != 200) last = x, first = first < 0 ? x : first;
        EXPECT_EQ(first, c.firstChanged) << c.x << " " << c.w;
        EXPECT_EQ(last, c.lastChanged) << c.x << " " << c.w;
    }
}

TEST(MaskedTables, MaskScaleAndStatuses) {
    // The fraction is dropped: 1001 / 250 gives 4 and 1000 / 600 gives 1. A mask width of 0
    // answers 0 instead of dividing by it.
    EXPECT_EQ(maskScaleFor(1001, 250), 4);
    EXPECT_EQ(maskScaleFor(1000, 600), 1);
    EXPECT_EQ(maskScaleFor(800, 100), 8);
    EXPECT_EQ(maskScaleFor(800, 0), 0);
    OwnedImage img(kFmtPlanar420, 64, 32);
    uint8_t t[256] = {};
    const std::vector<uint8_t> mask(64 * 32, 100);
    KitRect r{0, 0, 64, 32};
    // A copy of the descriptor with another format code is enough, since these calls are expected
    // to be turned down for their format.
    ImageDescriptor crFirst = img.d;
    crFirst.format = kFmtSemiPlanar420CrFirst;
    EXPECT_EQ(applyMaskedColourTables(&crFirst, &r, t, t, t, mask.data(), 64), kKitUnsupported);
    ImageDescriptor rgb = img.d;
    rgb.format = kFmtRgb24;
    EXPECT_EQ(applyMaskedColourTables(&rgb, &r, t, t, t, mask.data(), 64), kKitUnsupported);
    EXPECT_EQ(applyMaskedColourTables(&img.d, &r, t, t, t, nullptr, 64), kKitBadArgument);
    EXPECT_EQ(applyMaskedColourTables(&img.d, &r, t, t, t, mask.data(), 0), kKitBadArgument);
    // A rectangle that starts left of the image is refused, not clipped to it.
    KitRect outside{-8, 0, 40, 8};
    EXPECT_EQ(applyMaskedColourTables(&img.d, &outside, t, t, t, mask.data(), 64), kKitBadArgument);
    // A full-scale mask narrower than the rectangle would be read past its rows.
    EXPECT_EQ(applyMaskedColourTables(&img.d, &r, t, t, t, mask.data(), 40), kKitBadArgument);
    // Packed: the mask scale must be a power of two.
    OwnedImage packed(kFmtPacked422YCbYCr, 60, 8);
    KitRect pr{0, 0, 60, 8};
    // 60 / 20 gives a scale of 3, which the shifts of the weight formula cannot divide out.
    EXPECT_EQ(applyMaskedColourTables(&packed.d, &pr, t, t, t, mask.data(), 20), kKitBadArgument);
}

TEST(MaskedTables, OneBlockRowAtTheMasksTopReadsNoRowAbove) {
    // The mask is exactly one row of samples; a rectangle one block high at the top reads that row
    // alone (the sanitizer build sees any read before it).
    for (uint32_t f : {kFmtPlanar420, kFmtPacked422YCbYCr}) {
        OwnedImage img(f, 64, 8);
        img.paint([](int, int) { return Yuv{200, 128, 128}; });
        std::vector<uint8_t> maskStore(8 + 8, 0);
        // The mask row is the last 8 bytes of the store. Blending with the zeros in front of it
        // would pull weights below 255 and the luma would no longer come out as 5, so the mistake
        // shows even without a sanitizer.
        uint8_t* mask = maskStore.data() + 8;  // the row "above" would be the zeros before it
        std::fill(mask, mask + 8, 255);
        uint8_t t[256];
        for (int v = 0; v < 256; ++v) t[v] = 0;
        KitRect r{0, 0, 64, 8};
        ASSERT_EQ(applyMaskedColourTables(&img.d, &r, t, t, t, mask, 8), kKitOk);
        // Weight 255 everywhere: 200 + ((249 * -200) >> 8).
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 64; ++x) ASSERT_EQ(img.luma(x, y), 5) << x;
    }
}

TEST(MaskedTables, SkinToneTableEndsAndStatuses) {
    OwnedImage img(kFmtPlanar420, 64, 32);
    img.paint([](int, int) { return Yuv{130, 128, 128}; });
    uint8_t tY[256], tC[256];
    for (int v = 0; v < 256; ++v) tY[v] = uint8_t(v), tC[v] = uint8_t(v);
    tY[130] = 255;  // a move of 125 still fits the 8-bit differences
    tY[0] = 200;    // a move of 200 does not: it reads as -56
    const std::vector<uint8_t> full(8 * 4, 255), zero(8 * 4, 0);
    const KitRect r{0, 0, 64, 32};
    uint8_t y1[256], c1[256], c2[256];
    // The routine turns the tables it is given into differences. It works on copies, so tY and tC
    // can supply fresh ones for the second call.
    std::memcpy(y1, tY, 256), std::memcpy(c1, tC, 256), std::memcpy(c2, tC, 256);
    EXPECT_EQ(applySkinToneTables(&img.d, &r, y1, c1, c2, zero.data(), 8), kKitOk);
    EXPECT_EQ(int8_t(y1[0]), -56);  // 0 -> 200 becomes -56
    EXPECT_EQ(int8_t(y1[130]), 125);
    EXPECT_EQ(img.luma(3, 3), 130);  // a zero mask changes nothing
    std::memcpy(y1, tY, 256), std::memcpy(c1, tC, 256), std::memcpy(c2, tC, 256);
    EXPECT_EQ(applySkinToneTables(&img.d, &r, y1, c1, c2, full.data(), 8), kKitOk);
    // 255 * 125 = 31875, and 31875 >> 8 = 124, so 130 becomes 254 and stops one short of the
    // table's 255.
    EXPECT_EQ(img.luma(3, 3), 130 + ((255 * 125) >> 8));
    // Narrower than 8 after snapping, semi-planar ratios, scales below the limits.
    const KitRect narrow{1, 0, 5, 32};
    // Columns 1 to 5 snap to left 0 and right 7 & ~7 = 0. From here on the tables hold
    // differences, which does not matter because the remaining checks look at the status alone.
    EXPECT_EQ(applySkinToneTables(&img.d, &narrow, y1, c1, c2, full.data(), 8), kKitBadArgument);
    OwnedImage nv(kFmtSemiPlanar420, 800, 16);
    const std::vector<uint8_t> m100(100 * 2, 0), m50(50 * 1, 0);
    const KitRect all{0, 0, 800, 16};
    EXPECT_EQ(applySkinToneTables(&nv.d, &all, y1, c1, c2, m100.data(), 100), kKitOk);
    // Semi-planar images need a ratio of exactly 8: 800 / 100 is accepted above, while 800 / 50 =
    // 16 is refused here although planar layouts may use it.
    EXPECT_EQ(applySkinToneTables(&nv.d, &all, y1, c1, c2, m50.data(), 50), kKitBadArgument);
    const std::vector<uint8_t> quarter(16 * 8, 0);
    EXPECT_EQ(applySkinToneTables(&img.d, &r, y1, c1, c2, quarter.data(), 16), kKitBadArgument);  // m = 4, 4:2:0
    OwnedImage yuv444(kFmtPlanar444, 64, 32);
    EXPECT_EQ(applySkinToneTables(&yuv444.d, &r, y1, c1, c2, quarter.data(), 16), kKitOk);
    const std::vector<uint8_t> half(32 * 16, 0);
    EXPECT_EQ(applySkinToneTables(&yuv444.d, &r, y1, c1, c2, half.data(), 32), kKitBadArgument);  // m = 2
    ImageDescriptor missing = img.d;
    // A missing chroma plane is reported as a failure, a different status from the one for bad
    // arguments.
    missing.planes[2].data = nullptr;
    EXPECT_EQ(applySkinToneTables(&missing, &r, y1, c1, c2, full.data(), 8), kKitFailed);
    ImageDescriptor rgb = img.d;
    rgb.format = kFmtRgb24;
    EXPECT_EQ(applySkinToneTables(&rgb, &r, y1, c1, c2, full.data(), 8), kKitUnsupported);
    OwnedImage packed(kFmtPacked422YCbYCr, 64, 8);
    const KitRect odd{1, 0, 32, 8};
    EXPECT_EQ(applySkinToneTables(&packed.d, &odd, y1, c1, c2, full.data(), 8), kKitBadArgument);
}

TEST(MaskedTables, MakeupColourTablesMoveLumaHalfAsFar) {
    uint8_t y[256], cb[256], cr[256];
    const uint8_t colour[3] = {100, 200, 50};
    // At 4096 the chroma entries land on the colour itself whatever the input, while luma goes
    // half the way: 0 towards 100 gives 50, and 200 towards 100 gives 150.
    makeupColourTables(4096, colour, y, cb, cr);
    EXPECT_EQ(cb[0], 200);
    EXPECT_EQ(cr[255], 50);
    EXPECT_EQ(y[0], 50);
    EXPECT_EQ(y[200], 150);
    makeupColourTables(0, colour, y, cb, cr);
    // At strength 0 each table has to be the identity, so the three entries for v add up to 3 * v.
    for (int v = 0; v < 256; ++v) ASSERT_EQ(y[v] + cb[v] + cr[v], 3 * v);
}

namespace {

// Rows `pad` bytes longer than they need in every plane, the padding holding a marker that no
// walk may change.
void padRows(OwnedImage& img, int pad) {
    for (int p = 0; p < 3; ++p) {
        // Layouts with fewer than three planes leave the others without data, and there is nothing
        // to widen there.
        if (!img.d.planes[p].data) continue;
        // The row count comes from the plane's size, so it is right for subsampled chroma planes
        // too, as long as the stride still matches the stored bytes.
        const int stride = img.d.planes[p].stride, rows = int(img.planes[p].size()) / stride;
        std::vector<uint8_t> wide(size_t(stride + pad) * rows, 0xA5);
        for (int y = 0; y < rows; ++y)
            std::memcpy(&wide[size_t(y) * (stride + pad)], &img.planes[p][size_t(y) * stride], size_t(stride));
        // The new rows live in another buffer, so stride and data pointer must be updated together
        // with it; the old pointer would refer to freed memory. Twin images are padded alike,
        // which lets the plane comparison cover the padding as well.
        img.planes[p] = std::move(wide);
        img.d.planes[p].stride = stride + pad;
        img.d.planes[p].data = img.planes[p].data();
    }
}

enum class MaskKind { Noise, Zero, Full, Island, Stripes, RightColumn };

// Noise; all 0; all 255; noise in the middle third only (zero rows above and below, zero
// columns either side); noise in runs of three samples between runs of three zeros; noise in
// the last column only.
std::vector<uint8_t> maskOf(MaskKind kind, int w, int h, uint32_t seed) {
    // Starts from noise for all kinds, and the switch then blanks or overwrites samples, so the
    // surviving ones are the same for a given seed and size.
    std::vector<uint8_t> m = noiseBytes(size_t(w) * h, seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t& v = m[size_t(y) * w + x];
            switch (kind) {
                case MaskKind::Noise: break;
                case MaskKind::Zero: v = 0; break;
                case MaskKind::Full: v = 255; break;
                case MaskKind::Island:
                    // Comparing 3 * x with w avoids rounding a third: for w = 8, columns 3 to 5
                    // survive. A mask one sample wide or high has no middle third and becomes all
                    // zeros.
                    if (3 * x < w || 3 * x >= 2 * w || 3 * y < h || 3 * y >= 2 * h) v = 0;
                    break;
                case MaskKind::Stripes:
                    if ((x / 3) % 2) v = 0;
                    break;
                case MaskKind::RightColumn:
                    // Setting the low bit keeps the last column from being 0 by chance, so there
                    // is always some weight at the very edge.
                    v = x == w - 1 ? uint8_t(v | 1) : 0;
                    break;
            }
        }
    return m;
}

const MaskKind kMaskKinds[] = {MaskKind::Noise,  MaskKind::Zero,    MaskKind::Full,
                               MaskKind::Island, MaskKind::Stripes, MaskKind::RightColumn};

// Image sizes and row padding: single pixels, odd sizes, widths off the 16-sample step, and a
// row wider than the walk takes in one span.
const struct {
    int w, h, pad;
} kShapes[] = {{1, 1, 0}, {2, 2, 3}, {7, 5, 1}, {17, 9, 5}, {37, 21, 0}, {40, 24, 7},
               {61, 35, 16}, {96, 40, 0}, {4200, 18, 3}};

bool packedLayout(uint32_t f) {
    return f == kFmtPacked422YCbYCr || f == kFmtPacked422CbYCrY;
}

// The mask scale a routine derives from the image and mask widths, as the routines define it.
int scaleOf(uint32_t f, int w, int maskWidth) {
    // Tests use this to drop scales that an image width cannot express. For a packed image of
    // width 37 and m = 8 the mask is 4 wide, but 37 / 4 = 9, so the routine would work with
    // another scale than the rule.
    return packedLayout(f) ? w / maskWidth : maskScaleFor(uint32_t(w), maskWidth);
}

}  // namespace

TEST(MaskedTables, EveryShapeAndMaskMatchesThePerSampleRule) {
    for (const auto& shape : kShapes)
        for (uint32_t f : {kFmtPlanar444, kFmtPlanar422, kFmtPlanar420, kFmtSemiPlanar420, kFmtPacked422YCbYCr,
                           kFmtPacked422CbYCrY})
            for (int m : {1, 2, 4, 8, 16, 32}) {
                const int W = shape.w, H = shape.h, maskWidth = W / m;
                // The zero check has to come first, because scaleOf divides by maskWidth for
                // packed layouts.
                if (maskWidth == 0 || scaleOf(f, W, maskWidth) != m) continue;
                // At scale 1 each image row has its mask row. At larger scales there is one row
                // more than the whole blocks that fit in the height, so even an image lower than
                // one block gets a mask that is not empty.
                const int maskRows = m == 1 ? H : H / m + 1;
                for (MaskKind kind : kMaskKinds) {
                    const std::vector<uint8_t> mask = maskOf(kind, maskWidth, maskRows, uint32_t(W * 31 + m));
                    const Tables tables(f ^ uint32_t(W + m));
                    // The dispatching routine on the whole image, and the planar member itself on
                    // a rectangle of odd width off the 8-pixel grid.
                    for (bool member : {false, true}) {
                        // The planar member does not take packed layouts, and its rectangle starts
                        // at (2, 2), so it needs an image with some room beyond that corner.
                        if (member && (packedLayout(f) || W < 5 || H < 4)) continue;
                        SCOPED_TRACE(testing::Message() << std::hex << f << std::dec << " " << W << "x" << H << " pad "
                                                        << shape.pad << " m " << m << " mask " << int(kind)
                                                        << (member ? " planar member" : ""));
                        OwnedImage a(f, W, H), b(f, W, H);
                        paintNoise(a, uint32_t(W + H));
                        paintNoise(b, uint32_t(W + H));
                        // Packed rows are lengthened by multiples of 4 bytes, the size of one
                        // two-pixel group: a padding of 7 becomes 4, and 3 becomes 0.
                        const int pad = packedLayout(f) ? shape.pad & ~3 : shape.pad;
                        padRows(a, pad);
                        padRows(b, pad);
                        // The width comes out odd for either kind of image and ends inside it: W =
                        // 7 gives 5 (columns 2 to 6), W = 40 gives 37 (columns 2 to 38).
                        KitRect rect = member ? KitRect{2, 2, (W - 3) | 1, H - 2} : KitRect{0, 0, W, H};
                        if (member && rect.width > W - 2) rect.width -= 2;
                        const int32_t st =
                            member ? applyMaskedColourTablesPlanar(&a.d, &rect, tables.p[0], tables.p[1],
                                                                   tables.p[2], mask.data(), maskWidth)
                                   : applyMaskedColourTables(&a.d, &rect, tables.p[0], tables.p[1], tables.p[2],
                                                             mask.data(), maskWidth);
                        // The member is held to its rectangle without snapping, while the
                        // dispatching routine is held to the snapped or evened one.
                        const KitRect r = member ? rect
                                          : packedLayout(f) ? KitRect{0, 0, W & ~1, H}
                                                            : snapped(KitRect{0, 0, W, H}, W, H);
                        // Images smaller than 8 either way snap to nothing in planar layouts. No
                        // status is demanded then, but the planes are still compared below and
                        // must be unchanged.
                        if (r.width > 0 && r.height > 0) {
                            ASSERT_EQ(st, kKitOk);
                            maskedRule(b, r, m, tables.p, mask.data(), maskWidth);
                        }
                        for (int p = 0; p < 3; ++p) ASSERT_EQ(a.planes[p], b.planes[p]) << "plane " << p;
                    }
                }
            }
}

TEST(MaskedTables, SkinToneTransferMatchesThePerSampleRuleOnEveryShapeAndMask) {
    for (const auto& shape : kShapes)
        for (uint32_t f : {kFmtPlanar444, kFmtPlanar422, kFmtPlanar420, kFmtSemiPlanar420, kFmtPacked422YCbYCr,
                           kFmtPacked422CbYCrY})
            for (int m : {4, 8, 16, 32}) {
                const int W = shape.w, H = shape.h, maskWidth = W / m;
                if (maskWidth == 0 || maskScaleFor(uint32_t(W), maskWidth) != m) continue;
                // Keeps to the scales the transfer accepts: at least 4 for 4:4:4, at least 8
                // elsewhere, and exactly 8 for semi-planar images.
                if (m < (f == kFmtPlanar444 ? 4 : 8) || (f == kFmtSemiPlanar420 && W / maskWidth != 8)) continue;
                for (MaskKind kind : kMaskKinds) {
                    SCOPED_TRACE(testing::Message() << std::hex << f << std::dec << " " << W << "x" << H << " pad "
                                                    << shape.pad << " m " << m << " mask " << int(kind));
                    const std::vector<uint8_t> mask = maskOf(kind, maskWidth, H / m + 1, uint32_t(W * 7 + m));
                    OwnedImage a(f, W, H), b(f, W, H);
                    paintNoise(a, uint32_t(W * H));
                    paintNoise(b, uint32_t(W * H));
                    const int pad = packedLayout(f) ? shape.pad & ~3 : shape.pad;
                    padRows(a, pad);
                    padRows(b, pad);
                    Tables tables(f + uint32_t(W * m), 127), kept = tables;
                    // The width is evened here for packed layouts because the routine takes a
                    // const rectangle and cannot hand an adjusted one back; the rule then uses the
                    // same one.
                    const KitRect rect{0, 0, packedLayout(f) ? W & ~1 : W, H};
                    const int32_t st = applySkinToneTables(&a.d, &rect, tables.t[0], tables.t[1], tables.t[2],
                                                           mask.data(), maskWidth);
                    const KitRect r = packedLayout(f) ? rect : snapped(rect, W, H);
                    if (r.width > 0 && r.height > 0) {
                        ASSERT_EQ(st, kKitOk);
                        const uint8_t* original[3] = {kept.t[0], kept.t[1], kept.t[2]};
                        toneRule(b, r, m, original, mask.data(), maskWidth);
                    } else {
                        // A planar image of 7 x 5, for example, has no whole block of 8, and the
                        // transfer must say so and leave the bytes alone.
                        ASSERT_EQ(st, kKitBadArgument);
                    }
                    for (int p = 0; p < 3; ++p) ASSERT_EQ(a.planes[p], b.planes[p]) << "plane " << p;
                }
            }
}

// Rectangles of a million pixels and more are toned in steps of block rows on several threads:
// every step boundary, a block-row count that four does not divide, a rectangle off the image's
// corner and a last block row that reads the row above must give the bytes of the plain rule.
TEST(MaskedTables, SkinToneTransferOfALargeRectangleMatchesThePerSampleRule) {
    // The rectangles stay above a million pixels after snapping too: {13, 21, 1250, 800} becomes
    // columns 8 to 1263 and rows 16 to 815, which is 1256 x 800 = 1004800.
    const struct {
        uint32_t f;
        int w, h, pad;
        KitRect rect;
        MaskKind kind;
    } cases[] = {
        {kFmtPlanar420, 1304, 808, 0, {0, 0, 1304, 808}, MaskKind::Noise},     // 101 block rows
        {kFmtPlanar420, 1304, 840, 9, {13, 21, 1250, 800}, MaskKind::Island},  // off the corner, padded
        {kFmtPlanar420, 1600, 680, 0, {0, 0, 1600, 680}, MaskKind::Stripes},
        {kFmtSemiPlanar420, 1304, 808, 4, {0, 0, 1304, 808}, MaskKind::Noise},
        {kFmtPlanar422, 1296, 824, 3, {8, 8, 1280, 808}, MaskKind::Noise},
        {kFmtPlanar444, 1040, 1032, 0, {0, 0, 1040, 1032}, MaskKind::RightColumn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << c.f << std::dec << " " << c.w << "x" << c.h << " rect " << c.rect.x << ","
                     << c.rect.y << " " << c.rect.width << "x" << c.rect.height);
        // Scale 8 is the one that all the layouts in the list accept, and the widths are multiples
        // of 8, so the division leaves no remainder.
        const int m = 8, maskWidth = c.w / m;
        const std::vector<uint8_t> mask = maskOf(c.kind, maskWidth, c.h / m + 1, uint32_t(c.w * 5 + c.h));
        OwnedImage a(c.f, c.w, c.h), b(c.f, c.w, c.h);
        paintNoise(a, uint32_t(c.w + 3 * c.h));
        paintNoise(b, uint32_t(c.w + 3 * c.h));
        padRows(a, c.pad);
        padRows(b, c.pad);
        Tables tables(c.f + uint32_t(c.w), 127), kept = tables;
        ASSERT_EQ(
            applySkinToneTables(&a.d, &c.rect, tables.t[0], tables.t[1], tables.t[2], mask.data(), maskWidth),
            kKitOk);
        const uint8_t* original[3] = {kept.t[0], kept.t[1], kept.t[2]};
        // The rule walks the rectangle in one go on one thread. A step that took its own last
        // block row for the rectangle's would blend with the wrong mask row and differ from it.
        toneRule(b, snapped(c.rect, c.w, c.h), m, original, mask.data(), maskWidth);
        for (int p = 0; p < 3; ++p) ASSERT_EQ(a.planes[p], b.planes[p]) << "plane " << p;
    }
}

// Steps a worker that cannot be started would have taken are walked by the others: the same
// bytes whichever start fails, and with none started at all.
TEST(MaskedTables, SkinToneBandsWithoutTheirThreadsGiveTheSameBytes) {
    const int W = 1304, H = 808, m = 8, maskWidth = W / m;
    const std::vector<uint8_t> mask = maskOf(MaskKind::Noise, maskWidth, H / m + 1, 77u);
    const Tables tables(5u, 127);
    const KitRect rect{0, 0, W, H};
    // Each run needs a fresh picture and fresh tables, since the call changes both. The status is
    // tested with EXPECT because the ASSERT macros return without a value and cannot be used in a
    // lambda that returns an image.
    auto toned = [&] {
        OwnedImage img(kFmtPlanar420, W, H);
        paintNoise(img, 91u);
        Tables t = tables;
        EXPECT_EQ(applySkinToneTables(&img.d, &rect, t.t[0], t.t[1], t.t[2], mask.data(), maskWidth), kKitOk);
        return img;
    };
    // The reference is made before any thread start is told to fail.
    const OwnedImage expect = toned();
    for (int nth : {1, 2, 3}) {
        // The failure is armed just around the one call and cleared with 0 straight after it, so
        // it cannot carry over into the next run or another test.
        vmsys::failNthThreadStart(nth);
        const OwnedImage got = toned();
        vmsys::failNthThreadStart(0);
        for (int p = 0; p < 3; ++p) {
            EXPECT_EQ(got.planes[p], expect.planes[p]) << "start " << nth << " failing, plane " << p;
        }
    }
    // This switch stays on until it is turned off, so it is reset before the comparisons. With no
    // thread started, the calling thread has to walk all the steps itself.
    vmsys::failAllThreadStarts(true);
    const OwnedImage got = toned();
    vmsys::failAllThreadStarts(false);
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(got.planes[p], expect.planes[p]) << "no thread, plane " << p;
    }
}
