// Input converters (every format into the luma + interleaved chroma scan image) and the skin map.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "facedetect/face_scanner.h"
#include "support_counting_allocator.h"

using namespace vmfd;
using fdtest::CountingAllocator;

namespace {

// Distinct values everywhere, so a converter reading the wrong pixel, row or plane shows.
uint8_t lumaAt(int x, int y) {
    // The cast wraps modulo 256. The largest value in the 9 x 7 images is 10 + 7 * 8 + 31 * 6 =
    // 252, while the 8 x 8 images of the region test do wrap: (7, 7) gives 276, stored as 20.
    return uint8_t(10 + 7 * x + 31 * y);
}
// Chroma has slopes of its own, so a slip by one pixel or one row, or a swap of Cb and Cr, changes
// the pair: (0, 0) gives 40 and 200, (1, 0) gives 43 and 195, (0, 1) gives 51 and 187.
uint8_t cbAt(int x, int y) {
    return uint8_t(40 + 3 * x + 11 * y);
}
uint8_t crAt(int x, int y) {
    // Falls where the other two rise. The lowest value in these tests is at (7, 7), 200 - 35 - 91
    // = 74, so it does not wrap.
    return uint8_t(200 - 5 * x - 13 * y);
}

// Fills the bytes that belong to no pixel. In the 8 x 6 images luma stays at or below 214 and
// chroma at or below 200, so a 238 in the scan image can only come from reading padding.
constexpr uint8_t kPad = 0xEE;

// One test image of a format: the record plus the storage it points into.
struct Source {
    FaceScannerImage im{};
    // Owns the bytes behind the record. The record holds bare pointers into these buffers, so it
    // is usable only while they exist.
    std::vector<uint8_t> buf[3];
    // Plane pointer table for the planar formats: the record's pixel pointer then refers to this
    // table and not to pixel bytes.
    const uint8_t* array[3] = {nullptr, nullptr, nullptr};
};

// Which source position supplies the chroma of a 2 x 2 block (k, m). BottomRight is (2k + 1, 2m +
// 1), PairSecondRow is (2k, 2m + 1), and PairFirstRow and Block are both (2k, 2m). Neutral reads
// no source and expects 128 twice.
enum class ChromaPick { Neutral, BottomRight, PairSecondRow, PairFirstRow, Block };

struct Expected {
    std::vector<uint8_t> scan;
};

// Computes the scan image straight from the sample formulas, without touching a source buffer, so
// a mistake in a builder cannot cancel out a mistake in a converter.
Expected expectedScan(int W, int H, ChromaPick pick) {
    // Clearing the lowest bit drops an odd last column or row, so 9 x 7 becomes 8 x 6 and the 3 /
    // 2 size below divides without a remainder: 48 luma bytes plus 24 chroma bytes.
    const int w = W & ~1, h = H & ~1;
    Expected e;
    e.scan.assign(size_t(w) * h * 3 / 2, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) e.scan[size_t(y) * w + x] = lumaAt(x, y);
    uint8_t* c = e.scan.data() + size_t(w) * h;
    for (int m = 0; m < h / 2; ++m) {
        for (int k = 0; k < w / 2; ++k) {
            int sx = 2 * k, sy = 2 * m;
            switch (pick) {
                case ChromaPick::Neutral:
                    break;
                case ChromaPick::BottomRight:
                    sx = 2 * k + 1;
                    sy = 2 * m + 1;
                    break;
                case ChromaPick::PairSecondRow:
                    sy = 2 * m + 1;
                    break;
                case ChromaPick::PairFirstRow:
                // Block formats store one pair for four pixels. The builders take that pair from
                // the top-left pixel, so the expected position is the same as for the first row of
                // a 4:2:2 pair.
                case ChromaPick::Block:
                    break;
            }
            // Chroma rows are as long as luma rows, because w / 2 pairs of two bytes fill w bytes.
            // Cb comes first whatever order the source format uses.
            uint8_t* p = c + size_t(m) * w + 2 * k;
            p[0] = pick == ChromaPick::Neutral ? 128 : cbAt(sx, sy);
            p[1] = pick == ChromaPick::Neutral ? 128 : crAt(sx, sy);
        }
    }
    return e;
}

void baseRecord(Source& s, int W, int H, uint32_t format, int stride) {
    // Zeroing first leaves the inline plane pointers null and their strides zero unless a builder
    // sets them, so a record describes just one way of finding its pixels.
    std::memset(&s.im, 0, sizeof s.im);
    s.im.size = 96;
    s.im.width = W;
    s.im.height = H;
    s.im.stride = stride;
    s.im.format = format;
}

// Builders. S is the row length of plane 0 (with padding beyond the pixels).
Source makePacked(int W, int H, uint32_t format) {
    Source s;
    // Formats 2, 4 and 13 share one chroma pair between two pixels, four bytes for two pixels,
    // hence an average of two bytes per pixel.
    const int bpp = (format == 10 || format == 12) ? 3 : (format == 1 ? 1 : 2);
    // The five extra bytes make the stride differ from the pixel bytes, so a converter that
    // advances by width drifts into padding. They also give room for odd widths: at W = 9 in
    // format 2 the last pixel opens a fifth group whose Cr lands on byte 19, beyond the 18 pixel
    // bytes but within the 23-byte row.
    const int S = W * bpp + 5;
    baseRecord(s, W, H, format, S);
    s.buf[0].assign(size_t(S) * H, kPad);
    for (int y = 0; y < H; ++y) {
        uint8_t* row = s.buf[0].data() + size_t(y) * S;
        for (int x = 0; x < W; ++x) {
            // Index of the pixel pair. Both pixels of a pair write the same chroma bytes with the
            // same values, taken from the even column 2 * k.
            const int k = x / 2;
            switch (format) {
                case 1:
                    row[x] = lumaAt(x, y);
                    break;
                case 2:  // Y0 Cb Y1 Cr
                    row[4 * k + (x & 1) * 2] = lumaAt(x, y);
                    row[4 * k + 1] = cbAt(2 * k, y);
                    row[4 * k + 3] = crAt(2 * k, y);
                    break;
                case 4:  // Cb Y0 Cr Y1
                    row[4 * k + 1 + (x & 1) * 2] = lumaAt(x, y);
                    row[4 * k] = cbAt(2 * k, y);
                    row[4 * k + 2] = crAt(2 * k, y);
                    break;
                case 13:  // Y1 Cr Y0 Cb
                    // The luma order is reversed within the group: the odd pixel goes to byte 0
                    // and the even one to byte 2. Pixel 5, for instance, has k = 2 and lands on
                    // byte 8, pixel 4 on byte 10.
                    row[4 * k + ((x & 1) ? 0 : 2)] = lumaAt(x, y);
                    row[4 * k + 3] = cbAt(2 * k, y);
                    row[4 * k + 1] = crAt(2 * k, y);
                    break;
                default:  // 10, 12: Y Cb Cr
                    row[3 * x] = lumaAt(x, y);
                    row[3 * x + 1] = cbAt(x, y);
                    row[3 * x + 2] = crAt(x, y);
                    break;
            }
        }
    }
    s.im.pixels = s.buf[0].data();
    return s;
}

// Planar layouts; `inlinePlanes` puts the planes into the record instead of the array.
Source makePlanar(int W, int H, uint32_t format, bool inlinePlanes, bool swapPairs = false) {
    Source s;
    // Must be even for the even widths used here, since the three-plane layouts take S / 2 as
    // their chroma row length: W = 8 gives 14 and 7.
    const int S = W + 6;
    baseRecord(s, W, H, format, S);
    s.buf[0].assign(size_t(S) * H, kPad);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) s.buf[0][size_t(y) * S + x] = lumaAt(x, y);

    int cs1 = S, cs2 = S / 2;  // chroma row lengths used with the plane array
    // Inline planes carry their own strides, so these are chosen to be unrelated to S and to
    // differ from each other. For W = 8 the three-plane formats get 7 and 5, and a converter that
    // uses one stride for both chroma planes reads the wrong bytes.
    if (inlinePlanes) cs1 = (format == 8 || format == 9) ? W / 2 + 3 : W + 2, cs2 = W / 2 + 1;
    // The pointer table has no strides, so the chroma row length has to follow from the image
    // stride: S for interleaved pairs, S / 2 for separate planes.
    if (!inlinePlanes && (format == 8 || format == 9)) cs1 = S / 2;
    switch (format) {
        case 7:  // interleaved pairs, half width, full height
            s.buf[1].assign(size_t(cs1) * H, kPad);
            for (int y = 0; y < H; ++y)
                for (int k = 0; k < W / 2; ++k) {
                    s.buf[1][size_t(y) * cs1 + 2 * k] = cbAt(2 * k, y);
                    s.buf[1][size_t(y) * cs1 + 2 * k + 1] = crAt(2 * k, y);
                }
            break;
        case 8:
        case 9: {
            // Format 8 halves chroma in width only, format 9 in both directions. For H = 6 that is
            // six chroma rows against three.
            const int rows = format == 8 ? H : H / 2;
            s.buf[1].assign(size_t(cs1) * rows, kPad);
            s.buf[2].assign(size_t(cs2) * rows, kPad);
            for (int r = 0; r < rows; ++r)
                for (int k = 0; k < W / 2; ++k) {
                    // Source row that chroma row r stands for. In format 9 row 2 belongs to luma
                    // rows 4 and 5 and takes its values from row 4.
                    const int sy = format == 8 ? r : 2 * r;
                    s.buf[1][size_t(r) * cs1 + k] = cbAt(2 * k, sy);
                    s.buf[2][size_t(r) * cs2 + k] = crAt(2 * k, sy);
                }
            break;
        }
        default:  // 15, 17: interleaved pairs at half height
            s.buf[1].assign(size_t(cs1) * (H / 2), kPad);
            for (int m = 0; m < H / 2; ++m)
                for (int k = 0; k < W / 2; ++k) {
                    uint8_t* p = &s.buf[1][size_t(m) * cs1 + 2 * k];
                    // With swapPairs the Cr byte comes first, as format 17 stores it. The values
                    // stay tied to the same pixels, so the expected scan image does not change.
                    p[swapPairs ? 1 : 0] = cbAt(2 * k, 2 * m);
                    p[swapPairs ? 0 : 1] = crAt(2 * k, 2 * m);
                }
            break;
    }
    if (inlinePlanes) {
        // A null pixel pointer together with filled plane fields marks the inline variant; the
        // other branch does the opposite and leaves the plane fields zero.
        s.im.pixels = nullptr;
        s.im.plane0 = s.buf[0].data();
        s.im.stride0 = S;
        s.im.plane1 = s.buf[1].data();
        s.im.stride1 = cs1;
        // Two-plane formats leave the third buffer empty, and the pointer is then an explicit
        // null, because data() of an empty vector need not be null.
        s.im.plane2 = s.buf[2].empty() ? nullptr : s.buf[2].data();
        s.im.stride2 = cs2;
    } else {
        for (int i = 0; i < 3; ++i) s.array[i] = s.buf[i].empty() ? nullptr : s.buf[i].data();
        s.im.pixels = s.array;
    }
    return s;
}

// Single-buffer layouts 11 (I420 with the image stride), 14 and 16 (NV12 / NV21, row length =
// width).
Source makeSingleBuffer(int W, int H, uint32_t format) {
    Source s;
    if (format == 11) {
        // Differs from the width, so that both the luma rows and the half-length chroma rows have
        // padding.
        const int S = W + 4;
        baseRecord(s, W, H, format, S);
        s.buf[0].assign(size_t(S) * H * 3 / 2 + 8, kPad);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) s.buf[0][size_t(y) * S + x] = lumaAt(x, y);
        uint8_t* cb = s.buf[0].data() + size_t(S) * H;
        // Cb takes S / 2 bytes for each of H / 2 rows, a quarter of the luma plane, so Cr starts
        // at five quarters. For W = 8 and H = 6, S is 12, Cb starts at 72 and Cr at 72 + 18 = 90.
        uint8_t* cr = s.buf[0].data() + size_t(S) * H * 5 / 4;
        for (int m = 0; m < H / 2; ++m)
            for (int k = 0; k < W / 2; ++k) {
                cb[size_t(m) * (S / 2) + k] = cbAt(2 * k, 2 * m);
                cr[size_t(m) * (S / 2) + k] = crAt(2 * k, 2 * m);
            }
    } else {
        baseRecord(s, W, H, format, W + 10);  // the stride field is not used by these formats
        s.buf[0].assign(size_t(W) * H * 3 / 2, kPad);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) s.buf[0][size_t(y) * W + x] = lumaAt(x, y);
        // Chroma follows the luma directly with rows of W bytes. A converter that wrongly used the
        // stride field, W + 10, would miss both the luma rows and this start.
        uint8_t* c = s.buf[0].data() + size_t(W) * H;
        for (int m = 0; m < H / 2; ++m)
            for (int k = 0; k < W / 2; ++k) {
                const bool swapped = format == 16;
                c[size_t(m) * W + 2 * k + (swapped ? 1 : 0)] = cbAt(2 * k, 2 * m);
                c[size_t(m) * W + 2 * k + (swapped ? 0 : 1)] = crAt(2 * k, 2 * m);
            }
    }
    s.im.pixels = s.buf[0].data();
    return s;
}

// Runs one converter on a caller-sized scan image and returns every byte of it. Bytes that the
// converter leaves alone keep the fill value, which is how the region tests see where it wrote.
std::vector<uint8_t> convert(const FaceScannerImage& im, int scanW, int scanH, const uint32_t rect[4],
                             int mode, uint8_t fill = 0x11) {
    // Exactly the size of the scan image with no slack, so a write past the last chroma row leaves
    // the allocation.
    std::vector<uint8_t> out(size_t(scanW) * scanH * 3 / 2, fill);
    ScanImage img{};
    img.width = uint32_t(scanW);
    img.height = uint32_t(scanH);
    img.data = img.buffer = out.data();
    // The format number is the table index and is not checked here, so callers must pass a format
    // that has a converter.
    InputConverters[im.format](&im, rect, &img, mode);
    return out;
}

std::vector<uint8_t> convertWhole(const FaceScannerImage& im) {
    // The rectangle keeps the full, possibly odd size while the scan image gets the even size,
    // which leaves the rounding to the converter.
    const uint32_t rect[4] = {0, 0, uint32_t(im.width), uint32_t(im.height)};
    return convert(im, im.width & ~1, im.height & ~1, rect, 0);
}

struct FormatCase {
    std::string name;
    // A function and not a finished image, so that each source is built inside the loop that uses
    // it.
    std::function<Source()> make;
    ChromaPick pick;
};

}  // namespace

TEST(InputConverters, EveryFormatPicksLumaAndChromaAsItsLayoutSays) {
    // Constants with constant initialisers, which lets the lambdas below use them without a
    // capture.
    const int W = 8, H = 6;
    const FormatCase cases[] = {
        {"1 grey", [] { return makePacked(W, H, 1); }, ChromaPick::Neutral},
        {"2 YUYV", [] { return makePacked(W, H, 2); }, ChromaPick::PairSecondRow},
        {"4 UYVY", [] { return makePacked(W, H, 4); }, ChromaPick::PairFirstRow},
        {"13 Y1 Cr Y0 Cb", [] { return makePacked(W, H, 13); }, ChromaPick::PairFirstRow},
        {"10 YCbCr 4:4:4", [] { return makePacked(W, H, 10); }, ChromaPick::BottomRight},
        {"12 YCbCr 4:4:4", [] { return makePacked(W, H, 12); }, ChromaPick::BottomRight},
        {"7 two planes 4:2:2", [] { return makePlanar(W, H, 7, false); }, ChromaPick::PairSecondRow},
        {"8 three planes 4:2:2", [] { return makePlanar(W, H, 8, false); }, ChromaPick::PairSecondRow},
        {"8 inline planes", [] { return makePlanar(W, H, 8, true); }, ChromaPick::PairSecondRow},
        {"9 three planes 4:2:0", [] { return makePlanar(W, H, 9, false); }, ChromaPick::Block},
        {"9 inline planes", [] { return makePlanar(W, H, 9, true); }, ChromaPick::Block},
        {"11 I420 buffer", [] { return makeSingleBuffer(W, H, 11); }, ChromaPick::Block},
        {"14 NV12 buffer", [] { return makeSingleBuffer(W, H, 14); }, ChromaPick::Block},
        {"15 NV12 planes", [] { return makePlanar(W, H, 15, false); }, ChromaPick::Block},
        {"15 inline planes", [] { return makePlanar(W, H, 15, true); }, ChromaPick::Block},
        {"16 NV21 buffer", [] { return makeSingleBuffer(W, H, 16); }, ChromaPick::Block},
        {"17 NV21 planes", [] { return makePlanar(W, H, 17, false, true); }, ChromaPick::Block},
        {"17 inline planes", [] { return makePlanar(W, H, 17, true, true); }, ChromaPick::Block},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        Source s = c.make();
        CountingAllocator alloc;
        FaceScanner* scanner = nullptr;
        ASSERT_EQ(createFaceScanner(alloc.get(), nullptr, &scanner), kFsOk);
        // The converters are called directly below and do not pass through this check, so it is
        // made separately to show that the hand-built records are ones the scanner accepts.
        EXPECT_EQ(scanner->validateImage(&s.im), kFsOk);
        scanner->ops->release(scanner);
        // Compares luma and chroma in one go, 8 * 6 * 3 / 2 = 72 bytes.
        EXPECT_EQ(convertWhole(s.im), expectedScan(W, H, c.pick).scan);
    }
}

// The twins hold the same samples and differ just in the byte order of each chroma pair, so equal
// output means that the swap is undone on the way to the scan image.
TEST(InputConverters, SwappedChromaFormatsMatchTheirUnswappedTwins) {
    const int W = 10, H = 4;
    struct Pair {
        const char* name;
        std::function<Source()> plain, swapped;
    } pairs[] = {
        {"16 vs 14", [] { return makeSingleBuffer(W, H, 14); }, [] { return makeSingleBuffer(W, H, 16); }},
        {"17 vs 15", [] { return makePlanar(W, H, 15, false); },
         [] { return makePlanar(W, H, 17, false, true); }},
    };
    for (const Pair& p : pairs) {
        Source a = p.plain(), b = p.swapped();
        EXPECT_EQ(convertWhole(a.im), convertWhole(b.im)) << p.name;
    }
}

TEST(InputConverters, OddSizesConvertOnlyTheEvenPart) {
    // The scan image is exactly the even part: writing a ninth column or a seventh row would
    // leave the buffer (and fail under the address sanitizer).
    const int W = 9, H = 7;
    const uint32_t formats[] = {1, 2, 10, 14};
    for (uint32_t f : formats) {
        Source s = f == 14 ? makeSingleBuffer(W, H, f) : makePacked(W, H, f);
        // Passes the odd size on purpose: the converter itself has to cut 9 x 7 down to 8 x 6.
        const uint32_t rect[4] = {0, 0, uint32_t(W), uint32_t(H)};
        std::vector<uint8_t> out = convert(s.im, W - 1, H - 1, rect, 0);
        for (int y = 0; y < H - 1; ++y)
            for (int x = 0; x < W - 1; ++x)
                ASSERT_EQ(out[size_t(y) * (W - 1) + x], lumaAt(x, y)) << f << " " << x << "," << y;
    }
}

TEST(InputConverters, RegionModeWritesOnlyItsRectangle) {
    const int W = 8, H = 8;
    const uint32_t formats[] = {1, 9, 14};
    for (uint32_t f : formats) {
        Source s = f == 1   ? makePacked(W, H, 1)
                   : f == 9 ? makePlanar(W, H, 9, false)
                            : makeSingleBuffer(W, H, 14);
        const uint32_t rect[4] = {3, 3, 3, 3};  // rounds down to (2, 2, 2, 2)
        const std::vector<uint8_t> out = convert(s.im, W, H, rect, 1, 0x11);
        // Reference for the bytes inside the rectangle. A region must receive the values a whole
        // conversion puts at the same coordinates, so it is written in place and not moved to the
        // origin.
        const std::vector<uint8_t> full = convertWhole(s.im);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const bool inside = x >= 2 && x < 4 && y >= 2 && y < 4;
                EXPECT_EQ(out[size_t(y) * W + x], inside ? full[size_t(y) * W + x] : 0x11)
                    << f << " luma " << x << "," << y;
            }
        const uint8_t* c = out.data() + W * H;
        const uint8_t* cf = full.data() + W * H;
        for (int m = 0; m < H / 2; ++m)
            for (int b = 0; b < W; ++b) {
                // The 2 x 2 luma square at (2, 2) owns a single chroma pair: row 2 / 2 = 1, bytes
                // 2 and 3.
                const bool inside = m == 1 && (b == 2 || b == 3);
                EXPECT_EQ(c[m * W + b], inside ? cf[m * W + b] : 0x11) << f << " chroma " << b << "," << m;
            }
    }
}

TEST(InputConverters, RectangleNarrowerThanTwoPixelsWritesNothing) {
    Source s = makePacked(4, 4, 1);
    // A width of 1 rounds down to 0. The height is a valid 4, so the width alone has to stop both
    // the luma and the chroma writes.
    const uint32_t rect[4] = {0, 0, 1, 4};
    const std::vector<uint8_t> out = convert(s.im, 4, 4, rect, 0, 0x11);
    for (uint8_t v : out) EXPECT_EQ(v, 0x11);
}

namespace {

struct Rgb {
    uint8_t r, g, b;
};

// A 4 x 2 image of two 2 x 2 blocks whose four pixels differ.
const Rgb kPixels[2][4] = {{{255, 255, 255}, {0, 0, 0}, {255, 0, 0}, {0, 0, 255}},
                           {{0, 0, 0}, {10, 20, 30}, {200, 100, 50}, {0, 255, 0}}};

Source makeRgb(uint32_t format) {
    Source s;
    // Format 5 has a fourth byte per pixel. The loop leaves it at the padding value, and since the
    // three formats must give equal results, a converter that let it influence the colour would
    // fail.
    const int bpp = format == 5 ? 4 : 3;
    const int W = 4, H = 2, S = W * bpp + 3;
    baseRecord(s, W, H, format, S);
    s.buf[0].assign(size_t(S) * H, kPad);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const Rgb& p = kPixels[y][x];
            uint8_t* d = s.buf[0].data() + size_t(y) * S + size_t(x) * bpp;
            // Format 6 stores red first, formats 3 and 5 store blue first.
            if (format == 6) {
                d[0] = p.r, d[1] = p.g, d[2] = p.b;
            } else {
                d[0] = p.b, d[1] = p.g, d[2] = p.r;
            }
        }
    s.im.pixels = s.buf[0].data();
    return s;
}

}  // namespace

TEST(InputConverters, RgbFormatsUseFullRangeTransformAndBottomRightChroma) {
    // Luma of each pixel; chroma of block 0 from pixel (1, 1), of block 1 from (3, 1) = green.
    const std::vector<uint8_t> expected = {
        255, 0,   76,  29,   // row 0: white, black, red, blue
        0,   18,  124, 150,  // row 1
        135, 122, 44,  21,   // chroma pairs: (10, 20, 30) and green
    };
    const uint32_t formats[] = {3, 5, 6};
    for (uint32_t f : formats) EXPECT_EQ(convertWhole(makeRgb(f).im), expected) << f;
}

TEST(InputConverters, NeutralColoursGiveCentredChroma) {
    struct Case {
        Rgb p;
        uint8_t y;
    } cases[] = {{{255, 255, 255}, 255}, {{0, 0, 0}, 0}, {{128, 128, 128}, 128}};
    for (const Case& c : cases) {
        Source s;
        // A stride of 6 is exactly two pixels of three bytes, so the four pixels are contiguous
        // and the loop below can fill them by a single index.
        baseRecord(s, 2, 2, 6, 6);
        s.buf[0].assign(12, 0);
        for (int i = 0; i < 4; ++i) {
            s.buf[0][3 * i] = c.p.r;
            s.buf[0][3 * i + 1] = c.p.g;
            s.buf[0][3 * i + 2] = c.p.b;
        }
        s.im.pixels = s.buf[0].data();
        // Equal red, green and blue must keep their level, with 255 staying 255, and both chroma
        // values must be exactly 128, with no rounding drift at either end of the range.
        EXPECT_EQ(convertWhole(s.im), (std::vector<uint8_t>{c.y, c.y, c.y, c.y, 128, 128})) << int(c.y);
    }
}

TEST(InputConverters, ScannerConvertFrameNeedsGreyBuffer) {
    CountingAllocator alloc;
    FaceScanner* s = nullptr;
    ASSERT_EQ(createFaceScanner(alloc.get(), nullptr, &s), kFsOk);
    Source src = makePacked(6, 4, 1);
    const FdRect whole{0, 0, 6, 4};
    // The scanner converts into its own grey image, which does not exist before allocFrameBuffers
    // has run.
    EXPECT_EQ(s->convertFrame(&src.im, whole, 0), kFsBadArgument);
    ASSERT_EQ(s->allocFrameBuffers(6, 4, 0), kFsOk);
    EXPECT_EQ(s->convertFrame(&src.im, whole, 0), kFsOk);
    // 36 bytes are 24 of luma and 12 of chroma for a 6 x 4 frame.
    EXPECT_EQ(std::vector<uint8_t>(s->greyImage[0]->data, s->greyImage[0]->data + 36),
              expectedScan(6, 4, ChromaPick::Neutral).scan);
    s->ops->release(s);
    // Counted after the release, so the frame buffers have to be gone along with the scanner. The
    // allocator is declared first and therefore outlives it.
    EXPECT_EQ(alloc.liveBlocks(), 0u);
}

// ---- skin map ----

TEST(SkinMap, ClassesByChromaLumaAndAdjustment) {
    // The rows come in pairs around a limit: luma 240 against 241 for a neutral colour, and Cr 129
    // with and without an adjustment, where 5 moves the class from 2 to 1.
    struct Case {
        const char* name;
        uint8_t cb, cr, y;
        int32_t adjustment;
        uint8_t cls;
    } cases[] = {
        {"neutral", 128, 128, 100, 0, 0},
        {"neutral, very bright", 128, 128, 241, 0, 2},
        {"neutral, 240 is not bright", 128, 128, 240, 0, 0},
        {"skin", 110, 160, 100, 0, 2},
        {"skin at full adjustment", 110, 160, 100, 25, 2},
        {"blue side of the line", 140, 130, 100, 0, 1},
        {"barely warm", 128, 129, 100, 0, 2},
        {"barely warm, adjusted away", 128, 129, 100, 5, 1},
        {"cold", 200, 60, 100, 0, 0},
    };
    CountingAllocator alloc;
    FaceScanner* s = nullptr;
    ASSERT_EQ(createFaceScanner(alloc.get(), nullptr, &s), kFsOk);
    ASSERT_EQ(s->allocFrameBuffers(2, 2, 0), kFsOk);
    uint8_t* g = s->greyImage[0]->data;
    for (const Case& c : cases) {
        g[0] = c.y;
        // With y = 241 the others become 14, so a class taken from another pixel or from the block
        // average, 70, would miss the bright case.
        g[1] = g[2] = g[3] = 255 - c.y;  // only the top-left luma counts
        g[4] = c.cb;
        g[5] = c.cr;
        s->skinAdjustment = c.adjustment;
        // Not one of the classes 0 to 2, so a block that is not written cannot pass on the result
        // of the previous case.
        s->skinMap[0]->data[0] = 9;
        s->buildSkinMap(0, 0, 2, 2);
        EXPECT_EQ(s->skinMap[0]->data[0], c.cls) << c.name;
    }
    s->ops->release(s);
    EXPECT_EQ(alloc.liveBlocks(), 0u);
}

TEST(SkinMap, WritesOneClassPerBlockAtHalfResolution) {
    CountingAllocator alloc;
    FaceScanner* s = nullptr;
    ASSERT_EQ(createFaceScanner(alloc.get(), nullptr, &s), kFsOk);
    ASSERT_EQ(s->allocFrameBuffers(6, 4, 0), kFsOk);
    ScanImage* g = s->greyImage[0];
    std::memset(g->data, 100, 24);
    // One row of three Cb, Cr pairs for each pair of luma rows. The colours are those of the
    // single-block test, so their classes at adjustment 0 are already known.
    const uint8_t pairs[2][6] = {{128, 128, 110, 160, 140, 130}, {110, 160, 128, 128, 200, 60}};
    std::memcpy(g->data + 24, pairs[0], 6);
    std::memcpy(g->data + 30, pairs[1], 6);
    s->skinAdjustment = 0;
    s->buildSkinMap(0, 0, 6, 4);
    ASSERT_EQ(s->skinMap[0]->width, 3u);
    // Six consecutive bytes cover both map rows, since rows are three bytes long: 0, 2, 1 for the
    // upper blocks and 2, 0, 0 for the lower.
    EXPECT_EQ(std::vector<uint8_t>(s->skinMap[0]->data, s->skinMap[0]->data + 6),
              (std::vector<uint8_t>{0, 2, 1, 2, 0, 0}));
    s->ops->release(s);
    EXPECT_EQ(alloc.liveBlocks(), 0u);
}
