// Feature evaluators: bins, block codes, and the eight symmetry tables against a direct
// pixel-sum reference.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "cascade_model.h"

namespace {

using namespace vmfd;

// Grey image with an exclusive integral: entry (X, Y) sums every pixel left of X and above Y,
// so the entry at a window's top-left pixel is the window origin the evaluators expect.
struct TestImage {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    // Stays empty until build() runs, so set every pixel first, then call build() before asking
    // for origin(). A later pixel change is not seen until build() runs again.
    std::vector<uint32_t> integral;

    TestImage(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h, 0) {}
    uint8_t& at(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
    // One entry more than the pixel width, because the integral carries an extra zero column on
    // the left. Stepping down a row with width instead would drift by one entry per row.
    int rowLength() const { return width + 1; }
    // Adds the running sum of the current row to the entry directly above. Row 0 and column 0 keep
    // the zeros from assign, so box sums at the image edge need no special case. A single row of
    // pixels 3, 4 gives the integral row 0, 3, 7.
    void build() {
        integral.assign(static_cast<size_t>(width + 1) * (height + 1), 0);
        for (int y = 0; y < height; ++y) {
            uint32_t row = 0;
            for (int x = 0; x < width; ++x) {
                row += pixels[static_cast<size_t>(y) * width + x];
                integral[static_cast<size_t>(y + 1) * rowLength() + x + 1] =
                    integral[static_cast<size_t>(y) * rowLength() + x + 1] + row;
            }
        }
    }
    // The pointer goes into the integral vector, so another build() or the end of the image
    // invalidates it. Features may reach left of or above the window, which works only if the
    // window is placed with enough margin around it.
    const uint32_t* origin(int x, int y) const { return &integral[static_cast<size_t>(y) * rowLength() + x]; }
    // Pixel sum over [x0, x1) x [y0, y1) relative to a window corner.
    int64_t boxSum(int ox, int oy, int x0, int y0, int x1, int y1) const {
        // Coordinates relative to the corner may be negative as long as the absolute pixel lies in
        // the image; nothing checks this. An empty or reversed range sums to 0.
        int64_t s = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) s += pixels[static_cast<size_t>(oy + y) * width + ox + x];
        return s;
    }
};

// Scale is fixed point with 1024 meaning 1.0. The context borrows the image's integral, so the
// image must outlive it and must not be rebuilt meanwhile. The table index is used unchecked.
WindowContext makeContext(const TestImage& image, int ox, int oy, int scale, int modelSize, int table,
                          int contrast, int area) {
    WindowContext c{};
    c.origin = image.origin(ox, oy);
    c.rowLength = image.rowLength();
    c.scale = scale;
    // The fraction is dropped, so blocks grow only in whole pixels: scale 1300 still gives 1, and
    // 2600 gives 2.
    c.blockSize = scale >> 10;
    // Distance in integral entries from one block row to the next; it depends on blockSize and
    // rowLength being set above.
    c.blockRowStep = c.blockSize * c.rowLength;
    c.modelSize = modelSize;
    c.contrastFactor = contrast;
    c.areaFactor = area;
    c.evaluators = &kEvaluatorTables[table];
    return c;
}

// Entry i holds i, so the value an evaluator looks up is the bin or code it computed. Use 64
// entries for rectangle bins and 256 for block codes. Classifiers keep only the pointer, so the
// vector must outlive them.
std::vector<int16_t> identityOutputs(int n) {
    std::vector<int16_t> out(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) out[static_cast<size_t>(i)] = static_cast<int16_t>(i);
    return out;
}

// Positions and sizes are in model units and are cut to 8 bits, so arguments above 255 would wrap
// silently.
RectClassifier rect(int kind, int x, int y, int w, int h, int shift, const int16_t* outputs) {
    RectClassifier r{};
    r.head.kind = static_cast<uint8_t>(kind);
    r.head.x = static_cast<uint8_t>(x);
    r.head.y = static_cast<uint8_t>(y);
    r.head.w = static_cast<uint8_t>(w);
    r.h = static_cast<uint8_t>(h);
    r.shift = static_cast<uint8_t>(shift);
    r.outputs = outputs;
    return r;
}

// A block record carries no size of its own; the block edge comes from the context's blockSize.
BlockClassifier block(int kind, int x, int y, const int16_t* outputs) {
    BlockClassifier b{};
    b.head.kind = static_cast<uint8_t>(kind);
    b.head.x = static_cast<uint8_t>(x);
    b.head.y = static_cast<uint8_t>(y);
    b.outputs = outputs;
    return b;
}

// Picks the function by kind from the context's table. Only the head is passed, yet the height,
// shift and outputs lie outside it in the full record, so pass the head embedded in its record and
// never a copy of the head alone.
int evaluate(const WindowContext& c, const WeakClassifier& wc) {
    return c.evaluators->evaluate[wc.kind](c, wc);
}

// Direct reading of the identity layouts: weighted cells in units around the anchor.
int64_t referenceRectSum(const TestImage& img, int ox, int oy, int kind, int ax, int ay, int rw, int rh) {
    // Here i and j count cells of rw x rh pixels from the anchor, and wu and hu give the extent in
    // cells. With ax = 5 and rw = 3, i = -1 and wu = 1 cover columns 2 to 4.
    auto cell = [&](int i, int j, int wu, int hu) {
        return img.boxSum(ox, oy, ax + i * rw, ay + j * rh, ax + (i + wu) * rw, ay + (j + hu) * rh);
    };
    // In each layout the weights times the cell areas add up to zero, so a flat area measures 0
    // whatever its brightness. Callers must pass kinds 9 to 16, since anything unlisted falls into
    // the default layout.
    switch (kind) {
        case 9:
            return cell(-1, -1, 1, 1) - cell(0, -1, 1, 1);
        case 10:
            return cell(-1, -1, 1, 1) - cell(-1, 0, 1, 1);
        case 11:
            return cell(-1, -1, 1, 1) - 2 * cell(0, -1, 1, 1) + cell(1, -1, 1, 1);
        case 12:
            return cell(-1, -1, 1, 1) - 2 * cell(-1, 0, 1, 1) + cell(-1, 1, 1, 1);
        case 13:
            return cell(-1, -1, 1, 1) - cell(0, -1, 1, 1) - cell(-1, 0, 1, 1) + cell(0, 0, 1, 1);
        case 14: {
            int64_t s = 0;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i) s += (i == 0 && j == 0 ? -8 : 1) * cell(i, j, 1, 1);
            return s;
        }
        // The middle cell is two units wide, so a weight of -1 already balances the two outer
        // cells.
        case 15:
            return cell(-1, -1, 1, 1) - cell(0, -1, 2, 1) + cell(2, -1, 1, 1);
        default:
            return cell(-1, -1, 1, 1) - cell(-1, 0, 1, 2) + cell(-1, 2, 1, 1);
    }
}

// Turns a raw sum into one of 64 bins. With r = 200, contrast 64, shift 6 and area 1024: 12800 >>
// 6 = 200, times 1024 = 204800, plus 1048576 = 1253376, and >> 15 gives 38. The order matters,
// because the shift drops low bits before the area product.
int referenceBin(int64_t r, int contrast, int area, int shift) {
    // Multiplying as unsigned makes overflow wrap modulo 2^32 instead of being undefined. For
    // example 255 * 2^24 becomes -16777216, which ends in bin 0.
    int32_t v = static_cast<int32_t>(static_cast<uint32_t>(r) * static_cast<uint32_t>(contrast));
    v >>= (shift & 31);
    v = static_cast<int32_t>(static_cast<uint32_t>(v) * static_cast<uint32_t>(area));
    // Clamping to [-2^20, 2^20 - 1] before the offset is added keeps the index within 0 to 63; the
    // upper limit gives 2097151 >> 15 = 63.
    v = std::min(std::max(v, -1048576), 1048575);
    return (v + 1048576) >> 15;
}

// Compares the blocks of a 3 x 3 grid with their mean, leaving out the block whose row-major index
// equals kind. The anchor is the upper-left corner of the centre block, and b is the block edge in
// pixels.
int referenceBlockCode(const TestImage& img, int ox, int oy, int kind, int ax, int ay, int b) {
    int64_t sums[9];
    int64_t total = 0;
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) {
            int k = (j + 1) * 3 + (i + 1);
            sums[k] = img.boxSum(ox, oy, ax + i * b, ay + j * b, ax + (i + 1) * b, ay + (j + 1) * b);
            if (k != kind) total += sums[k];
        }
    int code = 0, bit = 7;
    for (int k = 0; k < 9; ++k) {
        // The omitted block must not use up a bit, so the skip comes before the decrement and the
        // other eight blocks fill bits 7 to 0. With kind 0 the centre (k = 4) is the fourth block
        // left and gets bit 4, or 0x10.
        if (k == kind) continue;
        // Multiplying by 8 compares with the mean of the eight blocks without a rounding division.
        // The test is strict, so a block equal to the mean leaves its bit clear.
        if (8 * sums[k] > total) code |= 1 << bit;
        --bit;
    }
    return code;
}

TEST(RectangleBins, ValueToBin) {
    // Kind 9 with one-pixel units: R = left pixel - right pixel.
    struct Case {
        int left, right, contrast, area, shift, bin;
    } cases[] = {
        {0, 128, 1, 8192, 0, 0},     // exactly -2^20
        {205, 0, 1, 5115, 0, 63},    // exactly 2^20 - 1
        {7, 7, 1, 1024, 0, 32},      // zero
        {128, 0, 1, 8192, 0, 63},    // 2^20 clamps to the top bin
        {0, 255, 1, 1 << 20, 0, 0},  // far below clamps to the bottom bin
        {1, 0, 1, 32768, 0, 33},     // 2^15 opens bin 33
        {0, 1, 1, 32769, 0, 30},     // -(2^15 + 1)
        {0, 1, 1, 32768, 0, 31},     // -2^15
        {255, 0, 1 << 24, 1, 0, 0},  // the contrast product wraps to a negative value
        {200, 0, 64, 1024, 6, 38},   // (200 * 64 >> 6) * 1024 = 204800
        {0, 200, 64, 1024, 6, 25},   // negative values shift arithmetically
    };
    const std::vector<int16_t> outputs = identityOutputs(64);
    for (const Case& c : cases) {
        TestImage img(8, 8);
        img.at(2, 2) = static_cast<uint8_t>(c.left);
        img.at(3, 2) = static_cast<uint8_t>(c.right);
        img.build();
        // Anchor (3, 3) with 1 x 1 cells puts the positive cell on pixel (2, 2) and the negative
        // one on (3, 2), the two pixels set above.
        RectClassifier r = rect(9, 3, 3, 1, 1, c.shift, outputs.data());
        WindowContext ctx = makeContext(img, 0, 0, 1024, 22, 0, c.contrast, c.area);
        EXPECT_EQ(evaluate(ctx, r.head), c.bin) << c.left << " " << c.right << " a=" << c.area;
    }
}

// With equal pixels each block sum times 8 equals the total exactly, so a single set bit means
// that a table reads a wrong or unequal block, or compares with >= instead of >.
TEST(BlockPatterns, FlatAreaGivesCodeZeroInEveryTable) {
    const std::vector<int16_t> outputs = identityOutputs(256);
    TestImage img(40, 40);
    for (auto& p : img.pixels) p = 90;
    img.build();
    for (int t = 0; t < kSymmetryCount; ++t)
        for (int kind = 0; kind <= 8; ++kind)
            for (int scale : {1024, 2048}) {
                BlockClassifier b = block(kind, 5, 6, outputs.data());
                // At scale 2048 the 14-unit window spans 28 pixels from offset 4, so positions
                // turned or mirrored within it still lie inside the 40-pixel image.
                WindowContext ctx = makeContext(img, 4, 4, scale, 14, t, 1, 1);
                EXPECT_EQ(evaluate(ctx, b.head), 0) << "table " << t << " kind " << kind;
            }
}

TEST(BlockPatterns, CodeBitsFollowRowMajorOrder) {
    // Kind 4 leaves out the centre: bit 7 is the upper-left block, bit 0 the lower-right.
    const std::vector<int16_t> outputs = identityOutputs(256);
    // bx and by place the one bright block, in blocks from the centre.
    struct Case {
        int bx, by, kind, code;
    } cases[] = {{-1, -1, 4, 0x80}, {1, 1, 4, 0x01}, {0, -1, 4, 0x40},  {-1, 0, 4, 0x10},
                 {1, 0, 4, 0x08},   {0, 0, 0, 0x10}, {-1, -1, 8, 0x80}, {0, 0, 4, 0}};
    // For a bright corner with kind 4 the sums are 800 and seven times 40, total 1080: 6400
    // exceeds it and 320 does not, so one bit is set. A bright centre is left out with kind 4, the
    // others tie at 320, and the code is 0.
    for (const Case& c : cases) {
        TestImage img(30, 30);
        for (auto& p : img.pixels) p = 10;
        // Blocks of 2 pixels at scale 2048 around anchor (5, 5) -> window (10, 10).
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) img.at(4 + 10 + c.bx * 2 + x, 4 + 10 + c.by * 2 + y) = 200;
        img.build();
        BlockClassifier b = block(c.kind, 5, 5, outputs.data());
        WindowContext ctx = makeContext(img, 4, 4, 2048, 22, 0, 1, 1);
        EXPECT_EQ(evaluate(ctx, b.head), c.code) << c.bx << "," << c.by << " kind " << c.kind;
    }
}

TEST(IdentityTable, MatchesDirectPixelSums) {
    // The fixed seed makes each run draw the same image and features, so a failure can be
    // repeated.
    std::mt19937 rng(7);
    const std::vector<int16_t> rectOut = identityOutputs(64), blockOut = identityOutputs(256);
    // Features may stick out of the window. At scale 2600 an anchor reaches 55 pixels and the
    // widest layout another 3 * 15, so the farthest edge is 90 + 55 + 45 = 190 of the 202 pixels.
    // Larger scales or sizes need a larger margin.
    const int margin = 90, P = 22;
    TestImage img(P + 2 * margin, P + 2 * margin);
    for (auto& p : img.pixels) p = static_cast<uint8_t>(rng() & 255);
    img.build();
    int spread[64] = {};
    for (int scale : {1024, 1300, 2048, 2600}) {
        for (int trial = 0; trial < 300; ++trial) {
            int kind = static_cast<int>(rng() % 17);
            // The area factor falls with the square of the scale, which keeps sums over larger
            // windows comparable: 1024 at scale 1024, 256 at scale 2048.
            WindowContext ctx = makeContext(img, margin, margin, scale, P, 0, 3, (1 << 30) / (scale * scale));
            if (kind <= 8) {
                // Anchors 1 to 20 keep the 3 x 3 grid inside the 22-unit window at scale 1024.
                int x = 1 + static_cast<int>(rng() % 20), y = 1 + static_cast<int>(rng() % 20);
                BlockClassifier b = block(kind, x, y, blockOut.data());
                int b1 = scale >> 10;
                EXPECT_EQ(
                    evaluate(ctx, b.head),
                    referenceBlockCode(img, margin, margin, kind, (scale * x) >> 10, (scale * y) >> 10, b1));
            } else {
                int x = 1 + static_cast<int>(rng() % 22), y = 1 + static_cast<int>(rng() % 22);
                int w = 1 + static_cast<int>(rng() % 6), h = 1 + static_cast<int>(rng() % 6);
                int shift = 2 + static_cast<int>(rng() % 8);
                RectClassifier r = rect(kind, x, y, w, h, shift, rectOut.data());
                // Position and size are each scaled and truncated on their own, and the reference
                // has to do the same. At scale 1300 a width of 5 becomes 6500 >> 10 = 6; scaling
                // the far edge instead could differ by a pixel.
                int64_t sum = referenceRectSum(img, margin, margin, kind, (scale * x) >> 10,
                                               (scale * y) >> 10, (scale * w) >> 10, (scale * h) >> 10);
                int expected = referenceBin(sum, ctx.contrastFactor, ctx.areaFactor, shift);
                EXPECT_EQ(evaluate(ctx, r.head), expected) << "kind " << kind;
                ++spread[expected];
            }
        }
    }
    // Counts the bins hit at least once. If nearly all sums landed in a few bins, the equality
    // checks above would prove little.
    int used = 0;
    for (int s : spread) used += s > 0 ? 1 : 0;
    EXPECT_GT(used, 10) << "the random features should reach many bins";
}

// Pixel (u, v) of a Q x Q square goes to this pixel under symmetry t.
void mapPixel(int t, int Q, int u, int v, int& ou, int& ov) {
    // These are pixel indices, so a reversed axis uses Q - 1 - u, not Q - u. With Q = 4 the
    // clockwise turn sends (1, 0) to (3, 1). Each mapping is one to one, so copying all source
    // pixels fills the whole target.
    switch (t) {
        case kIdentity:
            ou = u, ov = v;
            break;
        case kQuarterTurnClockwise:
            ou = Q - 1 - v, ov = u;
            break;
        case kQuarterTurnCounterClockwise:
            ou = v, ov = Q - 1 - u;
            break;
        case kHalfTurn:
            ou = Q - 1 - u, ov = Q - 1 - v;
            break;
        case kMirrorLeftRight:
            ou = Q - 1 - u, ov = v;
            break;
        case kTranspose:
            ou = v, ov = u;
            break;
        case kMirrorTopBottom:
            ou = u, ov = Q - 1 - v;
            break;
        default:
            ou = Q - 1 - v, ov = Q - 1 - u;
            break;
    }
}

// Table t on the image transformed by t must give the same bin or code as the identity table on
// the source, for the same classifier. At scale 1024 nothing is truncated, so the results can be
// required to match exactly.
TEST(SymmetryTables, EqualIdentityOnTransformedImageAtScale1024) {
    std::mt19937 rng(11);
    const std::vector<int16_t> rectOut = identityOutputs(64), blockOut = identityOutputs(256);
    for (int P : {22, 14}) {
        // The margin is the same on all four sides, so the transformed window covers the same
        // square and both contexts can use one origin.
        const int margin = 50, Q = P + 2 * margin;
        TestImage source(Q, Q);
        for (auto& p : source.pixels) p = static_cast<uint8_t>(rng() & 255);
        source.build();
        for (int t = 0; t < kSymmetryCount; ++t) {
            TestImage turned(Q, Q);
            for (int v = 0; v < Q; ++v)
                for (int u = 0; u < Q; ++u) {
                    int ou = 0, ov = 0;
                    mapPixel(t, Q, u, v, ou, ov);
                    turned.at(ou, ov) = source.at(u, v);
                }
            turned.build();
            // Both contexts share scale, model size, contrast and area factors, leaving the image
            // and the table as the only differences.
            WindowContext onTurned = makeContext(turned, margin, margin, 1024, P, t, 5, 1024);
            WindowContext onSource = makeContext(source, margin, margin, 1024, P, 0, 5, 1024);
            for (int kind = 0; kind < kFeatureKindCount; ++kind) {
                for (int trial = 0; trial < 40; ++trial) {
                    int x = 1 + static_cast<int>(rng() % (P - 2)), y = 1 + static_cast<int>(rng() % (P - 2));
                    if (kind <= 8) {
                        BlockClassifier b = block(kind, x, y, blockOut.data());
                        ASSERT_EQ(evaluate(onTurned, b.head), evaluate(onSource, b.head))
                            << "P " << P << " table " << t << " kind " << kind << " at " << x << "," << y;
                    } else {
                        int w = 1 + static_cast<int>(rng() % 8), h = 1 + static_cast<int>(rng() % 8);
                        RectClassifier r =
                            rect(kind, x, y, w, h, 2 + static_cast<int>(rng() % 8), rectOut.data());
                        ASSERT_EQ(evaluate(onTurned, r.head), evaluate(onSource, r.head))
                            << "P " << P << " table " << t << " kind " << kind << " at " << x << "," << y
                            << " " << w << "x" << h;
                    }
                }
            }
        }
    }
}

TEST(SymmetryTables, MirrorExampleMeasuresRightMinusLeft) {
    // In the left-right mirror a horizontal pair reads the window cell right of the mapped
    // anchor minus the one left of it.
    const std::vector<int16_t> outputs = identityOutputs(64);
    TestImage img(40, 40);
    const int P = 22, x = 5, w = 3;
    // The anchor is an edge between pixels, not a pixel, so it mirrors to P - x without the extra
    // -1 that pixel indices need.
    const int A = P - x;  // 17
    for (int yy = 0; yy < 2; ++yy)
        for (int xx = 0; xx < w; ++xx) img.at(A + xx, yy) = 100;  // rows [ay - rh, ay) = [0, 2)
    img.build();
    RectClassifier r = rect(9, x, 2, w, 2, 0, outputs.data());
    WindowContext ctx = makeContext(img, 0, 0, 1024, P, kMirrorLeftRight, 1, 1);
    EXPECT_EQ(evaluate(ctx, r.head), referenceBin(600, 1, 1, 0));
    ctx.evaluators = &kEvaluatorTables[kIdentity];
    EXPECT_EQ(evaluate(ctx, r.head), referenceBin(0, 1, 1, 0));
}

// The expected bucket is the roll brought into 0 to 359 and divided by 15: -150 becomes 210 and
// gives 14. The last two cases show that 240 and 330 share the buckets of -120 and -30.
TEST(Selection, BucketsOfTheSixteenAngles) {
    struct Case {
        int roll, bucket;
    } cases[] = {{0, 0},    {30, 2},   {45, 3},   {60, 4},    {90, 6},    {120, 8},
                 {135, 9},  {150, 10}, {180, 12}, {-150, 14}, {-135, 15}, {-120, 16},
                 {-90, 18}, {-60, 20}, {-45, 21}, {-30, 22},  {240, 16},  {330, 22}};
    for (const Case& c : cases) EXPECT_EQ(rollBucket(c.roll), c.bucket) << c.roll;
}

// Opposite side views at one roll use tables that differ by a left-right mirror: at 180, view 90
// takes kHalfTurn and view -90 takes kMirrorTopBottom, which is the half turn mirrored.
TEST(Selection, EvaluatorDirectoryEntries) {
    struct Case {
        int view, roll, table;  // table -1: no entry
    } cases[] = {
        {0, 0, kIdentity},
        {0, 30, kMirrorLeftRight},
        {0, 45, kMirrorLeftRight},
        {0, 60, kQuarterTurnClockwise},
        {0, 90, kQuarterTurnClockwise},
        {0, 120, kAntiTranspose},
        {0, 135, kHalfTurn},
        {0, 150, kHalfTurn},
        {0, 180, kHalfTurn},
        {0, -150, kMirrorTopBottom},
        {0, -135, kQuarterTurnCounterClockwise},
        {0, -120, kQuarterTurnCounterClockwise},
        {0, -90, kQuarterTurnCounterClockwise},
        {0, -60, kTranspose},
        {0, -45, kIdentity},
        {0, -30, kIdentity},
        {90, 0, kIdentity},
        {-90, 0, kMirrorLeftRight},
        {45, 90, kQuarterTurnClockwise},
        {-45, 90, kAntiTranspose},
        {90, 180, kHalfTurn},
        {-90, 180, kMirrorTopBottom},
        {90, -90, kQuarterTurnCounterClockwise},
        {-90, -90, kTranspose},
        {90, 30, -1},
        {-45, 45, -1},
    };
    for (const Case& c : cases) {
        // The view goes in as degrees but the roll as a bucket. The result is compared by address,
        // so it has to be the entry in kEvaluatorTables itself, not an equal copy.
        const EvaluatorTable* t = selectEvaluators(c.view, rollBucket(c.roll));
        // Handled apart because -1 must not index the table array; a view and roll without an
        // entry yield a null pointer that callers have to check.
        if (c.table < 0)
            EXPECT_EQ(t, nullptr) << c.view << " " << c.roll;
        else
            EXPECT_EQ(t, &kEvaluatorTables[c.table]) << c.view << " " << c.roll;
    }
}

}  // namespace
