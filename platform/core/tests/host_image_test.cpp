// The host's image through the filter record, with the host played by the emulator.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "host_emulator.h"
#include "vmplat/core/HostImage.h"
#include "vmsys/threads.h"

namespace {

using vmplat::PixelBuffer;

// Copying through memcpy reads a sample at any byte offset without an alignment or aliasing
// problem. The value is taken in the machine's own byte order, as store16 writes it.
uint16_t load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
void store16(uint8_t* p, uint16_t v) {
    std::memcpy(p, &v, 2);
}

// The longer side is brought down to the requested size and the other follows in proportion,
// rounded down: 1001 x 333 at 500 gives 333 * 500 / 1001 = 166.3, so 166. A request of 1000 or
// 1200 for a 1000-wide image leaves it as it is, since a preview is never enlarged. A request of 0
// also means no scaling, and an image with an empty side gives 0 x 0.
TEST(HostPreviewSize, LongerSideBecomesThePreviewSize) {
    struct Case {
        int w, h, p, pw, ph;
    };
    const Case cases[] = {
        {1000, 500, 1200, 1000, 500}, {1000, 500, 400, 400, 200}, {500, 1000, 400, 200, 400},
        {600, 600, 300, 300, 300},    {1001, 333, 500, 500, 166}, {333, 1001, 500, 166, 500},
        {1000, 500, 1000, 1000, 500}, {1000, 500, 0, 1000, 500},  {0, 5, 100, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at " << c.p);
        const vmplat::PreviewSize s = vmplat::hostPreviewSize(c.w, c.h, c.p);
        EXPECT_EQ(s.width, c.pw);
        EXPECT_EQ(s.height, c.ph);
    }
}

// Pins the 16-bit reading sample by sample, including the places where rounding down shows, and
// checks that both buffers are the host's and go back to it.
TEST(ReadHostSource, SixteenBitSamplesMapToEightBitsBlueFirst) {
    vmtest::HostEmulator host(4, 2, 16);
    // Red, green, blue of the first pixels: the host's full scale is 32768.
    const double px[4][3] = {{32768, 0, 16384}, {1, 128, 129}, {32767, 257, 32768}, {65535, 0, 0}};
    for (int x = 0; x < 4; ++x)
        for (int s = 0; s < 3; ++s) host.setSample(x, 0, s, px[x][s]);
    PixelBuffer full, preview;
    // The requested preview size of 1200 is far above the image's 4 pixels, so the preview stays
    // unscaled and can be compared with the full image byte for byte further down.
    ASSERT_EQ(vmplat::readHostSource(host.record(), 1200, full, preview), 0);
    // Each byte is the sample * 2 / 257 rounded down and held at 255: 16384 gives 127, 128 gives
    // 0, 129 gives 1, 257 gives 2 and 32767 gives 254. Only 32768 and above reach 255, so the
    // out-of-range 65535 must not wrap. The order is turned round as well: the red of the first
    // pixel, 255, comes last.
    const uint8_t expectBgr[4][3] = {{127, 0, 255}, {1, 0, 0}, {255, 2, 254}, {0, 0, 255}};
    for (int x = 0; x < 4; ++x)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(full.pixels[x * 3 + k], expectBgr[x][k]) << "pixel " << x << " byte " << k;
    // Four pixels of three bytes make 12, already a multiple of four, so this row has no padding.
    EXPECT_EQ(full.stride, 12);
    EXPECT_EQ(full.bitsPerSample, 8);
    EXPECT_EQ(preview.width, 4);
    EXPECT_EQ(0, std::memcmp(full.pixels, preview.pixels, static_cast<size_t>(full.byteCount)));
    EXPECT_TRUE(full.fromHost());
    // The plug-in asked for the filter rectangle's three planes at rate 1.0.
    EXPECT_EQ(host.record()->inLoPlane, 0);
    EXPECT_EQ(host.record()->inHiPlane, 2);
    EXPECT_EQ(host.record()->inputRate, VM_RATE_ONE);
    full.release(host.record());
    preview.release(host.record());
    // Both buffers were taken from the host, so each release has to pass its record for the count
    // to come back to zero.
    EXPECT_EQ(host.liveBlocks(), 0u);
}

// An 8-bit sample keeps its value and only changes place; a 32-bit one is a fraction of full scale
// that may lie outside 0..1 or be no number at all.
TEST(ReadHostSource, DepthsEightAndThirtyTwo) {
    {
        vmtest::HostEmulator host(2, 1, 8);
        host.setSample(0, 0, 0, 10);
        host.setSample(0, 0, 1, 20);
        host.setSample(0, 0, 2, 30);
        PixelBuffer full, preview;
        ASSERT_EQ(vmplat::readHostSource(host.record(), 100, full, preview), 0);
        EXPECT_EQ(full.pixels[0], 30);
        EXPECT_EQ(full.pixels[1], 20);
        EXPECT_EQ(full.pixels[2], 10);
        full.release(host.record());
        preview.release(host.record());
    }
    vmtest::HostEmulator host(2, 1, 32);
    // Below zero and NaN must become 0 and anything above one 255. Between them the value times
    // 255 is rounded down: 0.5 gives 127.5 and so 127, 0.999 gives 254.7 and so 254.
    const double in[2][3] = {{-0.5, 0.5, 2.0}, {std::numeric_limits<double>::quiet_NaN(), 1.0, 0.999}};
    for (int x = 0; x < 2; ++x)
        for (int s = 0; s < 3; ++s) host.setSample(x, 0, s, in[x][s]);
    PixelBuffer full, preview;
    ASSERT_EQ(vmplat::readHostSource(host.record(), 100, full, preview), 0);
    const uint8_t expectBgr[2][3] = {{255, 127, 0}, {254, 255, 0}};
    for (int x = 0; x < 2; ++x)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(full.pixels[x * 3 + k], expectBgr[x][k]) << x << "," << k;
    full.release(host.record());
    preview.release(host.record());
    EXPECT_EQ(host.liveBlocks(), 0u);
}

// With a big document the request goes out in the 32-bit rectangle alone. The preview is 400 x 200
// because 1000 x 500 is scaled by 400 / 1000, and its rows of 1200 bytes need no padding.
TEST(ReadHostSource, PreviewIsScaledAndBigDocumentsUse32BitRectangles) {
    vmtest::HostEmulator host(1000, 500, 8, /*bigDocument=*/true);
    PixelBuffer full, preview;
    ASSERT_EQ(vmplat::readHostSource(host.record(), 400, full, preview), 0);
    EXPECT_EQ(full.width, 1000);
    EXPECT_EQ(full.height, 500);
    EXPECT_EQ(preview.width, 400);
    EXPECT_EQ(preview.height, 200);
    EXPECT_EQ(preview.stride, 1200);
    EXPECT_EQ(host.record()->inputRate, 1) << "32-bit coordinates use rate 1";
    EXPECT_EQ(host.record()->bigDocument->inRect32.right, 1000);
    EXPECT_EQ(host.record()->inRect.right, 0) << "the 16-bit rectangles stay untouched";
    full.release(host.record());
    preview.release(host.record());
    EXPECT_EQ(host.liveBlocks(), 0u);
}

// A refusal by the host and a null record both end in -1, with the two buffers still empty so that
// the caller has nothing to release.
TEST(ReadHostSource, HostRefusalLeavesNothingBehind) {
    vmtest::HostEmulator host(8, 8, 8);
    host.refuse = true;
    PixelBuffer full, preview;
    EXPECT_EQ(vmplat::readHostSource(host.record(), 100, full, preview), -1);
    EXPECT_FALSE(full.hasPixels());
    EXPECT_FALSE(preview.hasPixels());
    // This counts the blocks ever taken, not those still held, so zero means that none was taken
    // even for a moment before the refusal.
    EXPECT_EQ(host.allocations, 0);
    EXPECT_EQ(vmplat::readHostSource(nullptr, 100, full, preview), -1);
}

// Restores the machine's processor count when a test that overrides it ends.
struct ProcessorCount {
    // The override is global to the process, so the object has to stay alive for the whole
    // conversion under test.
    explicit ProcessorCount(int n) { vmsys::setProcessorCountOverride(n); }
    // Zero takes the override away; it does not bring back an earlier one, so these objects must
    // not be nested.
    ~ProcessorCount() { vmsys::setProcessorCountOverride(0); }
};

// Samples that say where they are, in the host's range at each depth.
void fillDocument(vmtest::HostEmulator& host, int w, int h, int depth) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int s = 0; s < 3; ++s) {
                // The steps differ for column, row and channel, so a shifted row or a swapped
                // channel changes the bytes. The x * y term keeps rows from being mere shifted
                // copies of each other.
                const int v = (x * 7 + y * 13 + s * 71 + (x * y) % 29) % 256;
                // At 16 bits the largest value is 255 * 128 + 127 = 32767, inside the host's range
                // of 0..32768, and the low seven bits vary too, so that rounding is exercised.
                host.setSample(x, y, s, depth == 16 ? v * 128 + (x + s) % 128 : v);
            }
}

// The expected bytes are worked out here pixel by pixel, once for each case, and every processor
// count is held against that same reference. A band that starts or ends on the wrong row shows up
// as a difference from it.
TEST(ReadHostSource, BytesDoNotDependOnTheProcessorCount) {
    struct Case {
        int width, height, depth, previewSize;
    };
    // Scaled and unscaled previews, rows padded and not, one band and many.
    const Case cases[] = {
        {640, 427, 8, 200}, {333, 97, 8, 100}, {70, 50, 8, 1200}, {301, 257, 16, 120}, {1, 300, 8, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " depth " << c.depth << " preview "
                                        << c.previewSize);
        vmtest::HostEmulator host(c.width, c.height, c.depth);
        fillDocument(host, c.width, c.height, c.depth);
        // What the conversion must give: blue-first bytes, zero padding, and the preview of
        // resized() drawn from the full image.
        const int stride = static_cast<int>(vmplat::paddedRowBytes(c.width, 24));
        // Starting from zeros makes the padding part of the expected image: a 333-pixel row has
        // 999 bytes and one zero to reach 1000.
        std::vector<uint8_t> full(static_cast<size_t>(stride) * c.height, 0);
        vmplat::Image8 packed(c.width, c.height, 3);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                for (int k = 0; k < 3; ++k) {
                    // The host keeps red, green, blue as samples 0, 1, 2 and the buffer is blue
                    // first, so byte k comes from sample 2 - k.
                    const double v = host.sample(x, y, 2 - k);
                    const auto b = static_cast<uint8_t>(
                        c.depth == 16 ? std::min(255, static_cast<int>(v) * 2 / 257) : static_cast<int>(v));
                    full[static_cast<size_t>(y) * stride + x * 3 + k] = b;
                    packed.row(y)[x * 3 + k] = b;
                }
        const vmplat::PreviewSize ps = vmplat::hostPreviewSize(c.width, c.height, c.previewSize);
        // The reference is scaled from the packed copy, which holds only pixels, so padding bytes
        // cannot leak into the expected preview.
        const vmplat::Image8 small = vmplat::resized(packed, ps.width, ps.height, vmplat::kResampleBicubic);
        const int previewStride = static_cast<int>(vmplat::paddedRowBytes(ps.width, 24));
        for (int processors : {1, 2, 8}) {
            SCOPED_TRACE(testing::Message() << processors << " processors");
            ProcessorCount count(processors);
            PixelBuffer f, p;
            ASSERT_EQ(vmplat::readHostSource(host.record(), c.previewSize, f, p), 0);
            // This has to stop the test on a mismatch: the comparison after it reads full.size()
            // bytes, which only fits a buffer with the same row length.
            ASSERT_EQ(f.stride, stride);
            EXPECT_EQ(0, std::memcmp(f.pixels, full.data(), full.size()));
            ASSERT_EQ(p.width, ps.width);
            ASSERT_EQ(p.height, ps.height);
            ASSERT_EQ(p.stride, previewStride);
            // The preview is compared row by row because its rows are padded while those of the
            // reference image may be laid out differently; the padding is then checked on its own.
            for (int y = 0; y < ps.height; ++y) {
                ASSERT_EQ(0, std::memcmp(p.pixels + static_cast<size_t>(y) * previewStride, small.row(y),
                                         static_cast<size_t>(ps.width) * 3))
                    << "preview row " << y;
                for (int k = ps.width * 3; k < previewStride; ++k)
                    ASSERT_EQ(p.pixels[static_cast<size_t>(y) * previewStride + k], 0) << "preview padding";
            }
            f.release(host.record());
            p.release(host.record());
        }
        EXPECT_EQ(host.liveBlocks(), 0u);
    }
}

// resizeRows3 writes into the caller's rows, with a stride of the caller's choice, and must match
// resized() exactly whatever the number of processors.
TEST(ResizeRows3, SameBytesAsResized) {
    struct Case {
        int w, h, dw, dh;
    };
    // Shrinking by whole and broken ratios, one axis only, to a single pixel, and growing.
    const Case cases[] = {{600, 400, 120, 80}, {333, 211, 100, 57}, {97, 300, 97, 41},
                          {50, 50, 1, 1},      {7, 5, 13, 9},       {1, 1, 3, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " to " << c.dw << "x" << c.dh);
        vmplat::Image8 src(c.w, c.h, 3);
        // Bits 24 to 31 of the product give bytes that jump about from one sample to the next yet
        // are the same on every run, so a wrong filter position does not go unseen as it could on
        // a smooth image.
        for (size_t i = 0; i < src.pixels.size(); ++i) src.pixels[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
        const vmplat::Image8 want = vmplat::resized(src, c.dw, c.dh, vmplat::kResampleBicubic);
        const int stride = c.dw * 3 + 5;  // padding that must come out zero
        for (int processors : {1, 2, 8}) {
            SCOPED_TRACE(testing::Message() << processors << " processors");
            ProcessorCount count(processors);
            // The fill is neither zero nor left over from an earlier round, so padding that
            // resizeRows3 forgets to clear is caught.
            std::vector<uint8_t> got(static_cast<size_t>(stride) * c.dh, 0xAB);
            vmplat::resizeRows3(src.pixels.data(), c.w, c.h, src.stride, got.data(), c.dw, c.dh, stride,
                                vmplat::kResampleBicubic);
            for (int y = 0; y < c.dh; ++y) {
                ASSERT_EQ(0, std::memcmp(got.data() + static_cast<size_t>(y) * stride, want.row(y),
                                         static_cast<size_t>(c.dw) * 3))
                    << "row " << y;
                for (int k = c.dw * 3; k < stride; ++k) ASSERT_EQ(got[static_cast<size_t>(y) * stride + k], 0);
            }
        }
    }
}

// Runs the whole round trip once for each processor count and compares the runs with one another.
// It proves only that they agree; the values themselves are pinned by the tests below.
TEST(HostSixteenBit, WidenNarrowAndWriteBackDoNotDependOnTheProcessorCount) {
    // Masked and plain write-backs at both depths, over enough rows for many bands.
    struct Case {
        int depth;
        bool masked;
    };
    const Case cases[] = {{8, false}, {8, true}, {16, false}, {16, true}};
    const int w = 123, h = 301;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << (c.masked ? " masked" : " plain"));
        std::vector<std::vector<uint8_t>> results;
        for (int processors : {1, 2, 8}) {
            ProcessorCount count(processors);
            vmtest::HostEmulator host(w, h, c.depth);
            fillDocument(host, w, h, c.depth);
            // fillDocument stops at 32767, so without this sample the document would never hold
            // the host's full scale, the one value that does not simply double.
            if (c.depth == 16) host.setSample(5, 7, 1, 32768);  // full scale goes to 65535 and back
            if (c.masked) {
                std::vector<uint8_t> selection(static_cast<size_t>(w) * h);
                // Because 37 is odd, the mask runs through all 256 values before it repeats, so
                // every blending weight occurs.
                for (size_t i = 0; i < selection.size(); ++i) selection[i] = static_cast<uint8_t>((i * 37) % 256);
                host.setSelection(selection);
            }
            PixelBuffer work;
            ASSERT_TRUE(vmplat::allocHostBuffer(host.record(), work));
            ASSERT_TRUE(vmplat::readHostInput(host.record(), work));
            // This changes 16-bit samples only; for the 8-bit cases the buffer goes on as it was
            // read.
            vmplat::widenHostSamples(host.record(), work.pixels, work.width, work.height, work.stride);
            // A "correction" that leaves some samples at full scale.
            for (int32_t i = 0; i < work.byteCount; i += 7) work.pixels[i] = static_cast<uint8_t>(~work.pixels[i]);
            // The copy is made before the write-back, so a difference in reading or widening is
            // found even if blending and narrowing would hide it. The host's resulting samples are
            // appended to it below.
            std::vector<uint8_t> seen(work.pixels, work.pixels + work.byteCount);
            ASSERT_EQ(vmplat::writeBackToHost(host.record(), work), VM_HOST_NO_ERR);
            host.commit();
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int s = 0; s < 3; ++s) {
                        const auto v = static_cast<uint32_t>(host.sample(x, y, s));
                        // A 16-bit sample goes in as two bytes, low one first, so that none of its
                        // bits escape the comparison.
                        for (int b = 0; b < (c.depth == 16 ? 2 : 1); ++b) seen.push_back(static_cast<uint8_t>(v >> (8 * b)));
                    }
            results.push_back(seen);
            work.release(host.record());
        }
        // The single-processor run is the reference for both of the others.
        EXPECT_EQ(results[0], results[1]);
        EXPECT_EQ(results[0], results[2]);
    }
}

// The copy carries the host's fields but a buffer suite of its own, which passes each request on
// to the host. Code given the copy needs no change, and the host's record keeps its own suite.
TEST(SerialHostBuffers, ForwardsTheSuiteThroughACopyOfTheRecord) {
    vmtest::HostEmulator host(8, 4, 8);
    vmplat::SerialHostBuffers serial(host.record());
    VmFilterRecord* copy = serial.record();
    ASSERT_NE(copy, host.record());
    EXPECT_EQ(copy->structSize, host.record()->structSize);
    EXPECT_EQ(copy->depth, 8);
    EXPECT_NE(copy->bufferProcs, host.record()->bufferProcs);
    // A block taken through the copy is the host's: it may go back through either suite.
    PixelBuffer a, b;
    ASSERT_TRUE(a.allocate(copy, 100));
    ASSERT_TRUE(b.allocate(host.record(), 50));
    EXPECT_EQ(host.liveBlocks(), 2u);
    // Released crosswise on purpose: the block taken through the copy goes back through the host's
    // record, and the other way round.
    a.release(host.record());
    b.release(copy);
    EXPECT_EQ(host.liveBlocks(), 0u);
    EXPECT_EQ(host.allocations, 2);
    // Requests are counted from zero, so setting the limit to the number made so far lets the very
    // next one fail.
    host.failFrom = host.requests;
    EXPECT_FALSE(a.allocate(copy, 10)) << "the host's refusal comes through";
    // A record without a usable suite is handed on as it is.
    VmFilterRecord bare = *host.record();
    bare.bufferProcs = nullptr;
    vmplat::SerialHostBuffers none(&bare);
    // With no suite to wrap there is nothing to put in a copy, so the caller gets its own record
    // back, the same pointer.
    EXPECT_EQ(none.record(), &bare);
}

// Follows known samples through widening, an edit and the write-back. The buffer keeps the host's
// red, green, blue order here, unlike the blue-first buffers of readHostSource.
TEST(HostSixteenBit, WidenedForWorkAndNarrowedOnTheWayBack) {
    vmtest::HostEmulator host(3, 2, 16);
    const double row0[3][3] = {{32768, 0, 1}, {16384, 2, 32767}, {100, 200, 300}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            for (int s = 0; s < 3; ++s) host.setSample(x, y, s, row0[x][s]);
    PixelBuffer work;
    ASSERT_TRUE(vmplat::allocHostBuffer(host.record(), work));
    ASSERT_TRUE(vmplat::readHostInput(host.record(), work));
    vmplat::widenHostSamples(host.record(), work.pixels, work.width, work.height, work.stride);
    // Samples double, so 16384 becomes 32768 and 32767 becomes 65534, except that full scale,
    // 32768, becomes 65535, since 65536 does not fit in 16 bits.
    const uint16_t widened[3][3] = {{65535, 0, 2}, {32768, 4, 65534}, {200, 400, 600}};
    for (int x = 0; x < 3; ++x)
        for (int s = 0; s < 3; ++s) EXPECT_EQ(load16(work.pixels + (x * 3 + s) * 2), widened[x][s]);

    // A "correction": the first pixel's green goes to full scale.
    store16(work.pixels + 2, 65535);
    ASSERT_EQ(vmplat::writeBackToHost(host.record(), work), VM_HOST_NO_ERR);
    host.commit();
    // Full scale must survive the round trip. Plain halving of 65535 rounds down to 32767, one
    // level short of the 32768 that went in.
    EXPECT_EQ(host.sample(0, 0, 0), 32768);
    // This green sample was 0 in the document, so the 32768 can only come from the edit made in
    // the buffer.
    EXPECT_EQ(host.sample(0, 0, 1), 32768);
    EXPECT_EQ(host.sample(1, 0, 0), 16384);
    EXPECT_EQ(host.sample(1, 0, 2), 32767);
    // Taken from the last pixel of the second row, so the row step of the write-back is checked
    // too: 300 was widened to 600 and halved again.
    EXPECT_EQ(host.sample(2, 1, 2), 300);
    work.release(host.record());
    EXPECT_EQ(host.liveBlocks(), 0u);
}

// Doubling in 16 bits would turn 40000 into 14464 and 32769 into 2, making the brightest samples
// almost black. Everything above 32768 has to end at 65535 instead.
TEST(HostSixteenBit, SamplesAboveTheHostRangeSaturateInsteadOfWrapping) {
    vmtest::HostEmulator host(1, 1, 16);
    uint8_t px[6];
    store16(px, 40000);
    store16(px + 2, 32769);
    store16(px + 4, 65535);
    vmplat::widenHostSamples(host.record(), px, 1, 1, 6);
    EXPECT_EQ(load16(px), 65535);
    EXPECT_EQ(load16(px + 2), 65535);
    EXPECT_EQ(load16(px + 4), 65535);
    // Other depths are not touched.
    vmtest::HostEmulator eight(1, 1, 8);
    store16(px, 7);
    // The record's depth decides, not the buffer: the same bytes under an 8-bit host keep their 7.
    vmplat::widenHostSamples(eight.record(), px, 1, 1, 6);
    EXPECT_EQ(load16(px), 7);
}

// The output is (input * (255 - mask) + corrected * mask) / 255, rounded down. With input 100,
// corrected 200 and mask 128 that is 38300 / 255 = 150. At 16 bits the corrected sample is
// narrowed first, so 65535 counts as 32768, and 30000 as 15000; blending before narrowing would
// mix two different scales.
TEST(WriteBackToHost, SelectionBlendsWithTheHostInput) {
    struct Case {
        int depth;
        double input, corrected, hostOut[3];  // host output for mask 0, 128, 255
    };
    // 16-bit: the corrected sample is in 0..65535 and is halved into the host's range.
    const Case cases[] = {
        {8, 100, 200, {100, (100 * 127 + 200 * 128) / 255, 200}},
        {16, 10000, 65535, {10000, (10000 * 127 + 32768 * 128) / 255, (10000 * 0 + 32768 * 255) / 255}},
        {16, 20000, 30000, {20000, (20000 * 127 + 15000 * 128) / 255, 15000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << " corrected " << c.corrected);
        vmtest::HostEmulator host(3, 1, c.depth);
        for (int x = 0; x < 3; ++x)
            for (int s = 0; s < 3; ++s) host.setSample(x, 0, s, c.input);
        // One value for each of the three pixels: untouched, about half, and fully corrected.
        host.setSelection({0, 128, 255});
        PixelBuffer work;
        ASSERT_TRUE(vmplat::allocHostBuffer(host.record(), work));
        // The buffer is filled with the corrected value without reading the document into it, so
        // the input half of the blend has to come from the host.
        for (int i = 0; i < 9; ++i) {
            if (c.depth == 8)
                work.pixels[i] = static_cast<uint8_t>(c.corrected);
            else
                store16(work.pixels + i * 2, static_cast<uint16_t>(c.corrected));
        }
        ASSERT_EQ(vmplat::writeBackToHost(host.record(), work), VM_HOST_NO_ERR);
        host.commit();
        for (int x = 0; x < 3; ++x)
            for (int s = 0; s < 3; ++s)
                EXPECT_EQ(host.sample(x, 0, s), std::floor(c.hostOut[x])) << "pixel " << x;
        work.release(host.record());
    }
}

// The host's own code, -30, must reach the caller unchanged, unlike readHostSource, which reports
// a refusal as -1.
TEST(WriteBackToHost, HostErrorsComeBackAndNothingIsWritten) {
    vmtest::HostEmulator host(2, 2, 8);
    PixelBuffer work;
    ASSERT_TRUE(vmplat::allocHostBuffer(host.record(), work));
    // The document starts at 0, so a write that slipped through in spite of the refusal would show
    // as 77.
    std::memset(work.pixels, 77, static_cast<size_t>(work.byteCount));
    host.refuse = true;
    EXPECT_EQ(vmplat::writeBackToHost(host.record(), work), -30);
    host.refuse = false;
    host.commit();
    EXPECT_EQ(host.sample(0, 0, 0), 0);
    work.release(host.record());
}

// For a host image the row length is worked out from width and depth, so the buffer's stride of 0
// does not matter: 10 pixels of three 16-bit samples make 60 bytes. For the program's own image
// the buffer's stride is kept, padding included, as in 32 for 30 bytes of samples.
TEST(DescribeWorkingImage, HostAndOwnLayouts) {
    struct Case {
        const char* name;
        int hostDepth;  // 0: no host
        uint8_t bits, channels;
        int32_t stride;
        // outChannels is in bytes per pixel, not samples: three 16-bit samples give 6 and four
        // give 8. planeStep is the bytes of one sample, the distance between the starts of
        // neighbouring planes.
        int32_t sampleType, outStride, outChannels, planeStep;
        bool hasAlpha, bgr;
    };
    const Case cases[] = {
        {"host depth 8", 8, 8, 3, 0, 0, 30, 3, 1, false, false},
        {"host depth 16", 16, 16, 3, 0, 1, 60, 6, 2, false, false},
        {"host depth 32 is never corrected as 8 bits", 32, 32, 3, 0, 2, 120, 12, 4, false, false},
        {"own 8-bit, three samples", 0, 8, 3, 32, 0, 32, 3, 1, false, true},
        {"own 8-bit, four samples", 0, 8, 4, 40, 0, 40, 4, 1, true, true},
        {"own 16-bit, four samples", 0, 16, 4, 80, 1, 80, 8, 2, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The emulator needs a depth even where no host takes part; those cases pass a null record
        // below, so the 8 has no effect on them.
        vmtest::HostEmulator host(10, 2, c.hostDepth ? c.hostDepth : 8);
        uint8_t block[256] = {};
        PixelBuffer b;
        b.pixels = block;
        b.width = 10;
        b.height = 2;
        b.bitsPerSample = c.bits;
        b.channels = c.channels;
        b.stride = c.stride;
        const vmplat::PlatformImage im =
            vmplat::describeWorkingImage(c.hostDepth ? host.record() : nullptr, b);
        EXPECT_EQ(im.sampleType, c.sampleType);
        EXPECT_EQ(im.width, 10);
        EXPECT_EQ(im.height, 2);
        EXPECT_EQ(im.stride, c.outStride);
        EXPECT_EQ(im.channels, c.outChannels);
        EXPECT_EQ(im.hasAlpha, c.hasAlpha);
        EXPECT_EQ(im.bgrOrder, c.bgr);
        EXPECT_EQ(im.planes[0], block);
        EXPECT_EQ(im.planes[1], block + c.planeStep);
        EXPECT_EQ(im.planes[2], block + 2 * c.planeStep);
        b.pixels = nullptr;  // the block is the test's
    }
}

TEST(DisplayTiles, CoverTheImageInRowsOfTiles) {
    // Tiles are at most 256 on a side and the last ones take the rest: 600 is 256 + 256 + 88 and
    // 300 is 256 + 44, which makes three columns and two rows.
    const std::vector<vmplat::DisplayTile> tiles = vmplat::displayTiles(600, 300);
    const int widths[] = {256, 256, 88}, heights[] = {256, 44}, lefts[] = {0, 256, 512}, tops[] = {0, 256};
    ASSERT_EQ(tiles.size(), 6u);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) {
            const vmplat::DisplayTile& t = tiles[r * 3 + c];
            EXPECT_EQ(t.left, lefts[c]);
            EXPECT_EQ(t.top, tops[r]);
            EXPECT_EQ(t.width, widths[c]);
            EXPECT_EQ(t.height, heights[r]);
        }
    // A side of exactly 256 must not add an empty tile behind the first, while one pixel more
    // needs a second. An image with an empty side has no tiles.
    EXPECT_EQ(vmplat::displayTiles(256, 256).size(), 1u);
    EXPECT_EQ(vmplat::displayTiles(257, 1).size(), 2u);
    EXPECT_TRUE(vmplat::displayTiles(0, 10).empty());
}

// A blue-first 8-bit buffer whose pixels say where they are.
void fillPattern(PixelBuffer& b, int w, int h, int channels) {
    const int64_t stride = vmplat::paddedRowBytes(w, channels * 8);
    // With a null record the memory is the program's own, so callers release it with a null record
    // too. A failed assertion leaves only this function, not the test that called it.
    ASSERT_TRUE(b.allocate(nullptr, stride * h));
    b.width = w;
    b.height = h;
    b.stride = static_cast<int32_t>(stride);
    b.channels = static_cast<uint8_t>(channels);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = b.pixels + static_cast<size_t>(y) * b.stride + x * channels;
            p[0] = static_cast<uint8_t>(x);      // blue
            p[1] = static_cast<uint8_t>(y);      // green
            p[2] = static_cast<uint8_t>(x ^ y);  // red
            if (channels == 4) p[3] = 0xEE;
        }
}

// The image is sent tile by tile and put together again from what the host drew. With four samples
// per pixel the fourth must be left out, so both layouts give the same picture.
TEST(RenderHostDisplay, TilesGoThroughTheHostAndLandInPlace) {
    for (int channels : {3, 4}) {
        SCOPED_TRACE(channels);
        vmtest::HostEmulator host(600, 300, 8);
        PixelBuffer src;
        fillPattern(src, 600, 300, channels);
        std::mutex displayMutex;
        vmplat::Image8 shown;
        ASSERT_TRUE(vmplat::renderHostDisplay(host.record(), src, displayMutex, shown));
        ASSERT_EQ(host.tiles.size(), 6u);
        const std::vector<vmplat::DisplayTile> plan = vmplat::displayTiles(600, 300);
        for (size_t i = 0; i < plan.size(); ++i) {
            const auto& t = host.tiles[i];
            EXPECT_EQ(t.map.version, VM_PIXEL_MAP_VERSION);
            EXPECT_EQ(t.map.imageMode, VM_IMAGE_MODE_RGB);
            EXPECT_EQ(t.map.bounds.bottom, plan[i].height);
            EXPECT_EQ(t.map.bounds.right, plan[i].width);
            // The host gets each tile as separate planes without row padding: one byte from pixel
            // to pixel, the tile's width from row to row, and width * height from plane to plane.
            // For the last tile that is 1, 88 and 88 * 44 = 3872.
            EXPECT_EQ(t.map.rowBytes, plan[i].width);
            EXPECT_EQ(t.map.colBytes, 1);
            EXPECT_EQ(t.map.planeBytes, plan[i].width * plan[i].height);
            EXPECT_EQ(t.surfaceWidth, plan[i].width);
            EXPECT_EQ(t.surfaceStride % 4, 0);
        }
        ASSERT_EQ(shown.width, 600);
        ASSERT_EQ(shown.height, 300);
        ASSERT_EQ(shown.channels, 3);
        // The emulated host inverts; every pixel must come back inverted in its own place.
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 600; ++x) {
                ASSERT_EQ(shown.at(x, y, 0), 255 - static_cast<uint8_t>(x)) << x << "," << y;
                ASSERT_EQ(shown.at(x, y, 1), 255 - static_cast<uint8_t>(y)) << x << "," << y;
                ASSERT_EQ(shown.at(x, y, 2), 255 - static_cast<uint8_t>(x ^ y)) << x << "," << y;
            }
        src.release(nullptr);
    }
}

TEST(RenderHostDisplay, TileTheHostFailsStaysBlack) {
    vmtest::HostEmulator host(600, 300, 8);
    host.failDisplayTile = 2;  // the third tile of the first row: columns 512..599, rows 0..255
    PixelBuffer src;
    fillPattern(src, 600, 300, 3);
    std::mutex displayMutex;
    vmplat::Image8 shown;
    // One failed tile does not fail the whole picture; the call still succeeds and only that
    // tile's area is left black.
    ASSERT_TRUE(vmplat::renderHostDisplay(host.record(), src, displayMutex, shown));
    EXPECT_EQ(shown.at(520, 10, 0), 0);
    EXPECT_EQ(shown.at(599, 255, 2), 0);
    // The tile just below the failed one is drawn as usual. Blue holds the low byte of the column,
    // 520 - 512 = 8, so the inverted value is 247.
    EXPECT_EQ(shown.at(520, 256, 0), 255 - static_cast<uint8_t>(520));
    // Column 511 is the last one of the tile to the left, so the black area must begin exactly one
    // pixel further on.
    EXPECT_EQ(shown.at(511, 10, 1), 255 - 10);
    src.release(nullptr);
}

TEST(FillHostDisplayBuffer, StraightIntoTheBlockAsThroughAnImage) {
    // The display buffer gets what renderHostDisplay draws, failed tiles black, padding 0,
    // each tile drawn once.
    struct Case {
        int w, h, channels, failTile;
    };
    // The failing tile is counted from 0 along the rows. In 257 x 513 there are two columns and
    // three rows, so tile 4 is the first of the last row, only one pixel high. Its rows of 771
    // bytes and the 903 bytes of the 301-wide image each need one byte of padding.
    const Case cases[] = {{600, 300, 3, -1}, {257, 513, 3, 4}, {301, 40, 4, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " channels " << c.channels);
        PixelBuffer src;
        fillPattern(src, c.w, c.h, c.channels);
        std::mutex displayMutex;
        vmtest::HostEmulator drawn(c.w, c.h, 8);
        drawn.failDisplayTile = c.failTile;
        vmplat::Image8 shown;
        ASSERT_TRUE(vmplat::renderHostDisplay(drawn.record(), src, displayMutex, shown));
        // A second emulator keeps the two runs apart, so the tile count below belongs to
        // fillHostDisplayBuffer alone.
        vmtest::HostEmulator host(c.w, c.h, 8);
        host.failDisplayTile = c.failTile;
        PixelBuffer display;
        ASSERT_TRUE(vmplat::fillHostDisplayBuffer(host.record(), displayMutex, src, display));
        EXPECT_EQ(host.tiles.size(), vmplat::displayTiles(c.w, c.h).size());
        const int stride = static_cast<int>(vmplat::paddedRowBytes(c.w, 24));
        ASSERT_EQ(display.stride, stride);
        for (int y = 0; y < c.h; ++y) {
            ASSERT_EQ(0, std::memcmp(display.pixels + static_cast<size_t>(y) * stride, shown.row(y),
                                     static_cast<size_t>(c.w) * 3))
                << "row " << y;
            for (int k = c.w * 3; k < stride; ++k) ASSERT_EQ(display.pixels[static_cast<size_t>(y) * stride + k], 0);
        }
        display.release(host.record());
        src.release(nullptr);
    }
}

TEST(FillHostDisplayBuffer, InPlaceAndIntoANewHostBlock) {
    vmtest::HostEmulator host(5, 3, 8);
    std::mutex displayMutex;
    PixelBuffer src;
    fillPattern(src, 5, 3, 3);
    PixelBuffer display;
    // Cleared beforehand so that the flag found set afterwards must have been set by the call.
    display.displayReady = false;
    ASSERT_TRUE(vmplat::fillHostDisplayBuffer(host.record(), displayMutex, src, display));
    EXPECT_TRUE(display.fromHost());
    EXPECT_TRUE(display.displayReady);
    EXPECT_EQ(display.stride, 16);
    // Five pixels take 15 bytes, padded to 16, so 16 is the start of row 1 and 3 * 2 + 1 the green
    // of its third pixel. The pattern's green is the row number, 1, which the host inverts to 254.
    EXPECT_EQ(display.pixels[16 + 3 * 2 + 1], 255 - 1);  // green of (2, 1)
    // In place: the source becomes its own display.
    ASSERT_TRUE(vmplat::fillHostDisplayBuffer(host.record(), displayMutex, src, src));
    EXPECT_EQ(src.pixels[16 + 3 * 2 + 1], 255 - 1);
    // The first pixel's blue was 0, so 255 shows that it was inverted once; a second pass over the
    // same memory would bring it back to 0.
    EXPECT_EQ(src.pixels[0], 255);
    // A display block too small for the image is not overrun.
    PixelBuffer tiny;
    ASSERT_TRUE(tiny.allocate(nullptr, 8));
    // The image needs 16 * 3 = 48 bytes and the block has 8, so the call must refuse.
    EXPECT_FALSE(vmplat::fillHostDisplayBuffer(host.record(), displayMutex, display, tiny));
    tiny.release(nullptr);
    // Each buffer goes back the way it was taken: this one through the host's record, the two
    // allocated without a host through a null one.
    display.release(host.record());
    src.release(nullptr);
    EXPECT_EQ(host.liveBlocks(), 0u);
}

}  // namespace
