// Pixel buffers: where their blocks come from and go back to, and sizes that do not
// fit 32 bits.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "host_emulator.h"
#include "vmplat/core/PixelBuffer.h"

namespace {

using vmplat::PixelBuffer;

// The emulated host records the sizes it is asked for, so a refused case proves itself by an empty
// list: the size has to be worked out and judged before the host's procedure is called.
TEST(AllocHostBuffer, SizesThatDoNotFit32BitsAreRefusedBeforeTheHostIsAsked) {
    struct Case {
        const char* name;
        int width, height, depth;
        bool accepted;
        int64_t bytes;
    };
    // At 8 bits 27000 x 27000 x 3 is 2,187,000,000, just above the 32-bit limit of 2,147,483,647.
    // At 16 bits 30000 x 30000 x 6 is 5,400,000,000, which would wrap to 1,105,032,704: still
    // positive, so testing the wrapped product for a negative sign would not catch it.
    const Case cases[] = {
        {"small 8-bit", 100, 50, 8, true, 100 * 50 * 3},
        {"small 16-bit", 100, 50, 16, true, 100 * 50 * 6},
        {"small 32-bit", 100, 50, 32, true, 100 * 50 * 12},
        // Each of these wraps in 32-bit arithmetic; the last one wraps to a positive size
        // of about 2 GB for a 19 GB image.
        {"27000 x 27000 at 8 bits", 27000, 27000, 8, false, 0},
        {"30000 x 30000 at 16 bits", 30000, 30000, 16, false, 0},
        {"40000 x 40000 at 32 bits", 40000, 40000, 32, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vmtest::HostEmulator host(c.width, c.height, c.depth, /*bigDocument=*/true);
        // The allocation gets nothing but the record and the buffer, so the depth it multiplies
        // with has to stand in the record.
        host.record()->depth = c.depth;
        PixelBuffer b;
        EXPECT_EQ(vmplat::allocHostBuffer(host.record(), b), c.accepted);
        if (c.accepted) {
            ASSERT_EQ(host.requestedSizes.size(), 1u);
            EXPECT_EQ(host.requestedSizes[0], c.bytes);
            EXPECT_EQ(b.byteCount, c.bytes);
            EXPECT_EQ(b.width, c.width);
            EXPECT_EQ(b.height, c.height);
            // Rows of 300, 600 and 1200 bytes are multiples of four already, so these cases hold
            // with or without row padding.
            EXPECT_EQ(b.stride, c.bytes / c.height);
            EXPECT_EQ(b.bitsPerSample, c.depth);
            EXPECT_TRUE(b.fromHost());
            b.release(host.record());
        } else {
            EXPECT_TRUE(host.requestedSizes.empty());
            EXPECT_FALSE(b.hasPixels());
            EXPECT_EQ(b.byteCount, 0);
        }
        // Holds on both paths: an accepted block was released above, a refused one was never
        // taken.
        EXPECT_EQ(host.liveBlocks(), 0u);
    }
}

TEST(AllocHostBuffer, NeedsAHostAndAnEmptyBuffer) {
    PixelBuffer b;
    EXPECT_FALSE(vmplat::allocHostBuffer(nullptr, b));
    vmtest::HostEmulator host(4, 4, 8);
    // The first call must succeed, or the refusal after it would not show that a filled buffer is
    // the reason.
    ASSERT_TRUE(vmplat::allocHostBuffer(host.record(), b));
    EXPECT_FALSE(vmplat::allocHostBuffer(host.record(), b)) << "would lose the block it holds";
    b.release(host.record());
    EXPECT_EQ(host.liveBlocks(), 0u);
}

// One run per source of memory: a null record means the heap, and then memoryHandle is set; with a
// host record fromHost() is true and memoryHandle stays null. A block has to be released with the
// same record it was allocated with.
TEST(PixelBuffer, AllocatesFromTheHostOrTheHeap) {
    vmtest::HostEmulator host(4, 4, 8);
    for (VmFilterRecord* rec : {static_cast<VmFilterRecord*>(nullptr), host.record()}) {
        SCOPED_TRACE(rec ? "host" : "heap");
        PixelBuffer b;
        ASSERT_TRUE(b.allocate(rec, 64));
        EXPECT_EQ(b.fromHost(), rec != nullptr);
        EXPECT_EQ(b.memoryHandle != nullptr, rec == nullptr);
        // Callers may rely on a new block being zeroed, from the heap as well as from the host.
        for (int i = 0; i < 64; ++i) ASSERT_EQ(b.pixels[i], 0);
        EXPECT_FALSE(b.allocate(rec, 64)) << "already holds pixels";
        b.width = 4;
        b.height = 4;
        b.stride = 16;
        // Written before the copy is made, so finding 9 in a block at another address shows that
        // the pixels were copied and not shared.
        b.pixels[5] = 9;
        PixelBuffer copy;
        ASSERT_TRUE(copy.copyFrom(b, rec));
        EXPECT_NE(copy.pixels, b.pixels);
        EXPECT_EQ(copy.pixels[5], 9);
        EXPECT_EQ(copy.byteCount, 64);
        EXPECT_EQ(copy.stride, 16);
        EXPECT_FALSE(copy.copyFrom(b, rec)) << "the destination must be empty";
        copy.release(rec);
        b.release(rec);
        EXPECT_FALSE(b.hasPixels());
        EXPECT_EQ(b.width, 4) << "the record stays";
        // Releasing twice must be harmless; the live block count after the loop would show a block
        // freed wrongly or left over.
        b.release(rec);  // nothing left to free
    }
    EXPECT_EQ(host.liveBlocks(), 0u);
    // Both come from the host run, one for b and one for its copy. The heap run and the refused
    // calls add none.
    EXPECT_EQ(host.allocations, 2);
}

TEST(PixelBuffer, RefusesSizesItCannotHold) {
    PixelBuffer b;
    EXPECT_FALSE(b.allocate(nullptr, 0));
    EXPECT_FALSE(b.allocate(nullptr, -5));
    // The sum is made in 64 bits; in 32 bits adding one to the maximum would overflow before
    // allocate saw it.
    EXPECT_FALSE(b.allocate(nullptr, int64_t{std::numeric_limits<int32_t>::max()} + 1));
    EXPECT_FALSE(b.hasPixels());
    vmtest::HostEmulator host(4, 4, 8);
    // 100 << 20 is 104,857,600 bytes, which fits 32 bits, so here it is the host that says no. The
    // buffer must stay empty after that as well.
    EXPECT_FALSE(b.allocate(host.record(), 100 << 20)) << "the host is out of memory";
    EXPECT_FALSE(b.hasPixels());
    EXPECT_EQ(host.liveBlocks(), 0u);
}

TEST(PixelBuffer, CopyOfABufferWithoutPixelsTakesOnlyItsRecord) {
    PixelBuffer src;
    src.width = 7;
    src.height = 3;
    src.stride = 24;
    src.channels = 4;
    src.displayReady = false;
    PixelBuffer dst;
    // A source without pixels is no failure: the copy returns true with nothing allocated.
    ASSERT_TRUE(dst.copyFrom(src, nullptr));
    EXPECT_FALSE(dst.hasPixels());
    EXPECT_EQ(dst.width, 7);
    EXPECT_EQ(dst.channels, 4);
    EXPECT_FALSE(dst.displayReady);
}

// With 24 bits a pixel, 5 pixels take 15 bytes and round up to 16, while 88 take 264 and stay. A
// width of 1,000,000,000 would need 3,000,000,000 bytes, more than 32 bits hold, and gives -1, as
// a negative width does.
TEST(PaddedRowBytes, RoundsUpToFourAndRefusesWhatDoesNotFit) {
    EXPECT_EQ(vmplat::paddedRowBytes(1, 24), 4);
    EXPECT_EQ(vmplat::paddedRowBytes(4, 24), 12);
    EXPECT_EQ(vmplat::paddedRowBytes(5, 24), 16);
    EXPECT_EQ(vmplat::paddedRowBytes(88, 24), 264);
    EXPECT_EQ(vmplat::paddedRowBytes(1000000000, 24), -1);
    EXPECT_EQ(vmplat::paddedRowBytes(-1, 24), -1);
}

}  // namespace
