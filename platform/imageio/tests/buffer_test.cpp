/*
 * Checks the pixel buffer that pictures are held in: the padded row layout, the sizes it accepts,
 * turning and resampling. Sources are filled with values whose place or result is known
 * beforehand, then passed through orientImage or resampleImage into a second buffer that is read
 * back. The recorded-hash test instead pins the exact output bytes, so a change in rounding shows
 * even where the picture looks the same. A buffer has to be allocated before its rows are written.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "vmplat/imageio/ImageBuffer.h"

namespace io = vmplat::imageio;

namespace {

// Five pixels at 24 bits take 15 bytes and pad to 16; three at 48 bits take 18 and pad to 20. A
// width of 1000000000 needs 3,000,000,000 bytes, more than a signed 32-bit stride can hold, and
// has to come back as -1.
TEST(ImageBuffers, RowStrideRoundsUpToFourBytes) {
    struct Case {
        int64_t width, bits, stride;
    };
    const Case cases[] = {{1, 24, 4}, {2, 24, 8},  {3, 24, 12}, {5, 24, 16},         {320, 24, 960},
                          {1, 48, 8}, {3, 48, 20}, {0, 24, 0},  {1000000000, 24, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(io::rowStride(c.width, c.bits), c.stride) << c.width << "@" << c.bits;
}

TEST(ImageBuffers, SizesThatDoNotFitAreRefusedNotWrapped) {
    struct Case {
        int bits, w, h;
        bool turning, ok;
    };
    // The turning case sits in a narrow gap: 26740 pixels make a row of 80220 bytes, and 26769 of
    // them come to 2,147,409,180, just under 2^31. One spare row raises that to 2,147,489,400,
    // just over.
    const Case cases[] = {
        {8, 4000, 3000, false, true},     {8, 4000, 3000, true, true},
        {16, 30000, 30000, false, false},  // 5.4 GB: wraps to 1.1 GB in 32 bits
        {8, 26755, 26755, false, false},   // just above 2^31 bytes
        {8, 26740, 26769, true, false},    // fits alone, not with the room for turning
        {8, 0, 10, false, false},         {12, 10, 10, false, false},
    };
    for (const Case& c : cases) {
        io::ImageBuffer b;
        EXPECT_EQ(b.allocate(c.bits, c.w, c.h, c.turning), c.ok) << c.w << "x" << c.h;
        // A refused size must leave nothing behind that a caller could mistake for a picture.
        if (!c.ok) {
            EXPECT_TRUE(b.empty());
        }
    }
    // The row counts 3 and 4 below are the height plus one and the width plus one: both layouts
    // get a spare row.
    io::ImageBuffer room;
    ASSERT_TRUE(room.allocate(8, 3, 2, true));
    // max(stride(3) x 3, stride(2) x 4) = max(12 x 3, 8 x 4)
    EXPECT_EQ(room.byteCount, 36u);
}

TEST(ImageBuffers, QuarterTurnOfAThreeByTwoImage) {
    io::ImageBuffer src;
    ASSERT_TRUE(src.allocate(8, 3, 2));
    // The ids read 0 1 2 over 10 11 12, so after orientation 6 the rows must read 10 0, then 11 1,
    // then 12 2.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) src.row(y)[x * 3] = uint8_t(10 * y + x);  // blue = id
    io::ImageBuffer dst;
    ASSERT_TRUE(io::orientImage(src, 6, dst));
    ASSERT_EQ(dst.width, 2);
    ASSERT_EQ(dst.height, 3);
    // The first row is the first column read bottom to top.
    EXPECT_EQ(dst.row(0)[0], 10);
    EXPECT_EQ(dst.row(0)[3], 0);
    EXPECT_EQ(dst.row(2)[0], 12);
    io::ImageBuffer back;
    ASSERT_TRUE(io::orientImage(dst, io::inverseOrientation(6), back));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(back.row(y)[x * 3], 10 * y + x);
}

// A flat picture comes back unchanged only if the filter weights sum to one closely enough to
// survive rounding. The sizes cover shrinking, enlarging and the collapse to a single pixel.
TEST(ImageBuffers, ResamplingKeepsFlatColoursFlat) {
    for (io::Filter f : {io::Filter::Linear, io::Filter::Cubic})
        for (int bits : {8, 16}) {
            io::ImageBuffer src;
            ASSERT_TRUE(src.allocate(bits, 37, 23));
            for (int y = 0; y < 23; ++y)
                for (int x = 0; x < 37 * 3; ++x) {
                    if (bits == 8)
                        src.row(y)[x] = 200;
                    else
                        reinterpret_cast<uint16_t*>(src.row(y))[x] = 51234;
                }
            for (auto [w, h] : {std::pair{10, 6}, std::pair{80, 50}, std::pair{1, 1}}) {
                io::ImageBuffer dst;
                ASSERT_TRUE(io::resampleImage(src, w, h, f, dst));
                ASSERT_EQ(dst.width, w);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w * 3; ++x) {
                        const int v = bits == 8 ? dst.row(y)[x] : reinterpret_cast<uint16_t*>(dst.row(y))[x];
                        ASSERT_EQ(v, bits == 8 ? 200 : 51234) << w << "x" << h;
                    }
            }
        }
}

// Resampled noisy pictures hashed (FNV-1a 64) against the bytes of the plain one-pixel-
// at-a-time loops: shrinking a lot (as for thumbnails and previews), a little, and
// enlarging, with both filters, at both depths and with three and four samples a pixel.
// A faster resampler must not move a single sample.
// Set VM_RESAMPLE_RECORD=1 to print the hashes of the current build instead.
TEST(ImageBuffers, ResamplingGivesTheRecordedSamples) {
    struct Case {
        const char* name;
        int32_t bits, channels, w, h, nw, nh;
        io::Filter filter;
        uint64_t hash;
    };
    const Case cases[] = {
        {"thumbnail", 8, 3, 1203, 611, 256, 130, io::Filter::Linear, 0x0bb13c6da42e8033ull},
        {"thumbnail, 16 bits", 16, 3, 777, 1001, 198, 256, io::Filter::Linear, 0x56ccc27db314f4b5ull},
        {"preview", 8, 3, 1203, 611, 300, 152, io::Filter::Cubic, 0xdc2d84a24e6c9698ull},
        {"slightly smaller", 8, 3, 203, 117, 190, 101, io::Filter::Cubic, 0x4df0d6b30d73b68full},
        {"larger", 16, 3, 37, 23, 91, 50, io::Filter::Cubic, 0x51accb88eaa83199ull},
        {"larger, linear", 8, 3, 37, 23, 64, 41, io::Filter::Linear, 0x0bcaa2e012702e55ull},
        {"four samples", 8, 4, 333, 201, 97, 59, io::Filter::Linear, 0xca1b3120053147e1ull},
        {"narrow", 8, 3, 5, 300, 2, 77, io::Filter::Cubic, 0x9567bb5400cad77dull},
        // Large enough to be resampled in row bands side by side.
        {"reduced decode to preview", 8, 3, 1500, 1000, 1200, 800, io::Filter::Cubic, 0x3c30eafdc13d1437ull},
        {"tall preview, 16 bits", 16, 3, 700, 1311, 431, 807, io::Filter::Cubic, 0xc583ffcf25cb9c02ull},
        {"large, four samples", 8, 4, 1201, 997, 1003, 601, io::Filter::Linear, 0x89e6e2da39bab74full},
        {"large, enlarged", 8, 3, 601, 409, 1180, 803, io::Filter::Cubic, 0x291f5823252bffb3ull},
    };
    // Only the presence of the variable counts, so setting it to 0 also switches to recording.
    const bool record = std::getenv("VM_RESAMPLE_RECORD") != nullptr;
    for (const Case& c : cases) {
        io::ImageBuffer src;
        ASSERT_TRUE(src.allocate(c.bits, c.w, c.h)) << c.name;
        // The buffer was allocated for three samples, so the four-sample layout is set by hand.
        // Stride, byte count and storage must change together: 333 pixels give a stride of 1332,
        // times 201 rows is 267732 bytes.
        if (c.channels == 4) {
            src.channels = 4;
            src.stride = int32_t(io::rowStride(c.w, int64_t(c.bits) * 4));
            src.byteCount = uint64_t(src.stride) * uint64_t(c.h);
            src.pixels.assign(size_t(src.byteCount), 0);
        }
        uint32_t seed = uint32_t(c.w * 31 + c.h);
        // The generator wraps modulo 2^32 by design, and its top byte is taken because the low
        // bits of such a sequence repeat quickly. Row padding gets noise as well.
        for (auto& b : src.pixels) b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
        io::ImageBuffer dst;
        ASSERT_TRUE(io::resampleImage(src, c.nw, c.nh, c.filter, dst)) << c.name;
        uint64_t h = 0xcbf29ce484222325ull;
        // The whole storage is hashed, row padding included, so the padding bytes of the result
        // have to be repeatable too.
        for (uint8_t b : dst.pixels) h = (h ^ b) * 0x100000001b3ull;
        // The printed literal has the form used in the table; a recording run compares nothing.
        if (record) {
            std::printf("        0x%016llxull  // %s\n", static_cast<unsigned long long>(h), c.name);
            continue;
        }
        EXPECT_EQ(h, c.hash) << c.name;
    }
}

}  // namespace
