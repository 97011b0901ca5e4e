/*
 * Filters and copies rectangular parts of 8-bit image planes: summed-area tables, an in-place box
 * mean, a rectangle fill, a 3 x 3 mask dilation and a region copy between images. The table
 * builder and the box mean share one row routine that adds a row's running sums to the row above.
 * The box mean keeps only a ring of such rows, which lets it overwrite its own source. Working
 * buffers come from the kit's allocator and are freed before return.
 */
#include "retouchkit/filters.h"

#include <cstring>

#include "retouchkit/images.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vmrk {

namespace {

// next[i + 1] = prev[i + 1] + src[0] + ... + src[i] for i < n (next[0] is left alone): a row of
// running sums stacked on the row above. The running sum is carried four lanes at a time, so
// the row is not one long chain of additions; the sums wrap in 32 bits either way.
void stackRowSums(const uint8_t* src, int64_t n, const uint32_t* prev, uint32_t* next) {
    uint32_t run = 0;
    int64_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i carry = zero;  // the running sum so far in every lane
    // Turns four values into prefix sums with two shifted additions: 1, 2, 3, 4 becomes 1, 3, 5, 7
    // and then 1, 3, 6, 10. Adding carry continues the row's sum, and the last lane is then copied
    // to every lane for the next four.
    auto four = [&](__m128i x, int64_t at) {
        x = _mm_add_epi32(x, _mm_slli_si128(x, 4));
        x = _mm_add_epi32(x, _mm_slli_si128(x, 8));
        x = _mm_add_epi32(x, carry);
        carry = _mm_shuffle_epi32(x, 0xFF);
        // The + 1 skips the leading column, which the caller sets to 0.
        const __m128i above = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + at + 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(next + at + 1), _mm_add_epi32(above, x));
    };
    // Sixteen bytes are widened to four groups of 32-bit lanes, and the groups must go through in
    // order because each one needs the carry of the one before.
    for (; i + 16 <= n; i += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i lo = _mm_unpacklo_epi8(b, zero), hi = _mm_unpackhi_epi8(b, zero);
        four(_mm_unpacklo_epi16(lo, zero), i);
        four(_mm_unpackhi_epi16(lo, zero), i + 4);
        four(_mm_unpacklo_epi16(hi, zero), i + 8);
        four(_mm_unpackhi_epi16(hi, zero), i + 12);
    }
    // Hands the vector sum to the scalar loop, which finishes the last n mod 16 bytes, or the
    // whole row where SSE2 is absent.
    run = uint32_t(_mm_cvtsi128_si32(carry));
#endif
    for (; i < n; ++i) {
        run += src[i];
        next[i + 1] = prev[i + 1] + run;
    }
}

}  // namespace

// Writes (width + 1) x (height + 1) sums, with a zero first row and column so that a rectangle's
// sum needs no edge tests. Pixels 1, 2 over 3, 4 give rows 0 0 0, 0 1 3 and 0 4 10. The region
// must already lie inside the plane, and out must have room for the extra row and column.
void regionIntegralImage(uint32_t rowPitch, const uint8_t* plane, const KitRect* region, uint32_t* out) {
    const uint32_t w = uint32_t(region->width), h = uint32_t(region->height);
    const uint32_t pitch = w + 1;
    std::memset(out, 0, sizeof(uint32_t) * pitch);
    for (uint32_t j = 0; j < h; ++j) {
        const uint8_t* src = plane + (int64_t(region->y) + j) * rowPitch + region->x;
        uint32_t* row = out + int64_t(j + 1) * pitch;
        row[0] = 0;
        stackRowSums(src, w, row - pitch, row);
    }
}

int32_t boxMeanFilter(const void* owner, ImageDescriptor* grey, const KitRect* region, uint32_t window) {
    if (window < 2) return kKitOk;
    const int64_t W = grey->width, H = grey->height;
    KitRect r = {0, 0, int32_t(W), int32_t(H)};
    if (region) {
        // The sums are taken in 64 bits so that a large offset plus a large size cannot wrap past
        // the test.
        if (region->x < 0 || region->y < 0 || region->width < 0 || region->height < 0 ||
            int64_t(region->x) + region->width > W || int64_t(region->y) + region->height > H)
            return kKitBadArgument;
        r = *region;
    }
    if (r.width == 0 || r.height == 0) return kKitOk;
    // An even window grows to the next odd size so that it has a centre pixel: 4 becomes 5, with
    // half = 2.
    const int64_t n = window | 1u;
    const int64_t half = n >> 1;
    uint8_t* pixels = grey->planes[0].data;
    const int64_t pitch = W;  // rows are packed

    // Columns any window of the region touches.
    const int64_t cx0 = r.x - half > 0 ? r.x - half : 0;
    const int64_t cx1 = int64_t(r.x) + r.width + half < W ? int64_t(r.x) + r.width + half : W;
    const int64_t cols = cx1 - cx0;
    const uint64_t entries = uint64_t(cols + 1) * uint64_t(n + 1);
    // The allocator takes a 32-bit size, so a larger ring is refused before the cast could shorten
    // it.
    if (entries * sizeof(uint32_t) > UINT32_MAX) return kKitNoMemory;
    RetouchAllocator* allocator = ownerAllocator(owner);
    auto* ring = static_cast<uint32_t*>(kitAlloc(allocator, uint32_t(entries * sizeof(uint32_t))));
    if (!ring) return kKitNoMemory;

    // Ring slot k mod (n + 1) holds the running sums of source rows base..k-1 over the touched
    // columns; a row is read into the ring before any output row that could overwrite it.
    const int64_t base = r.y - half > 0 ? r.y - half : 0;
    // An output row needs sums lo to hi, at most n + 1 of them. For n = 3 and y = 5 these are 4 to
    // 7, so writing slot 7 replaces slot 3, which is no longer needed.
    auto slot = [&](int64_t k) { return ring + ((k - base) % (n + 1)) * (cols + 1); };
    std::memset(slot(base), 0, sizeof(uint32_t) * size_t(cols + 1));
    int64_t built = base;  // sums exist for indices base..built
    // 2^20 / n^2 rounded to nearest; for n = 3 it is 116508. The later shift truncates, so a flat
    // area of 200 sums to 1800 and comes out as 199.
    const uint32_t fullReciprocal = ((uint32_t(1) << 21) / uint32_t(n * n) + 1) >> 1;

    for (int64_t y = r.y; y < int64_t(r.y) + r.height; ++y) {
        const int64_t lo = y - half > 0 ? y - half : 0;
        const int64_t hi = y + half + 1 < H ? y + half + 1 : H;
        // Only rows not yet summed are added, so each source row is read once, before the output
        // reaches it.
        while (built < hi) {
            const uint32_t* prev = slot(built);
            uint32_t* next = slot(built + 1);
            next[0] = 0;
            stackRowSums(pixels + built * pitch + cx0, cols, prev, next);
            ++built;
        }
        const uint32_t* top = slot(lo);
        const uint32_t* bottom = slot(hi);
        const int64_t rows = hi - lo;
        // Used where the top or bottom of the image cuts the window: n columns but fewer rows,
        // rounded down.
        const uint32_t cutReciprocal = uint32_t((int64_t(1) << 20) / (n * rows));
        uint8_t* out = pixels + y * pitch;
        // Clips the window to the image and divides by the pixels really covered, so borders are
        // not darkened by absent pixels. Column indices are relative to cx0, where the ring rows
        // begin.
        auto edge = [&](int64_t x) {
            const int64_t left = (x - half > 0 ? x - half : 0) - cx0;
            const int64_t right = (x + half + 1 < W ? x + half + 1 : W) - cx0;
            const uint32_t s = (bottom[right] - bottom[left]) - (top[right] - top[left]);
            const int64_t c = right - left;
            uint32_t v;
            if (c == n && rows == n)
                v = (s * fullReciprocal) >> 20;
            else if (c == n)
                v = (s * cutReciprocal) >> 20;
            else
                v = s / uint32_t(c * rows);
            out[x] = uint8_t(v);
        };
        // Columns whose window lies wholly inside the image share one reciprocal and no tests,
        // so that loop vectorises; the columns at either edge keep the general rule.
        const int64_t x0 = r.x, x1 = int64_t(r.x) + r.width;
        const int64_t inner0 = x0 > half ? x0 : half, inner1 = x1 < W - half ? x1 : W - half;
        // A narrow image or a region close to an edge may have no inner columns; the split loops
        // below would then visit columns outside the region.
        if (inner0 >= inner1) {
            for (int64_t x = x0; x < x1; ++x) edge(x);
            continue;
        }
        for (int64_t x = x0; x < inner0; ++x) edge(x);
        const uint32_t reciprocal = rows == n ? fullReciprocal : cutReciprocal;
        // Folds the shift to ring columns into the window offsets, leaving one addition per
        // lookup.
        const int64_t toLeft = -half - cx0, toRight = half + 1 - cx0;
        for (int64_t x = inner0; x < inner1; ++x) {
            // The running sums may have wrapped, but unsigned differences cancel the wrap as long
            // as the window's own sum fits in 32 bits.
            const uint32_t s =
                (bottom[x + toRight] - bottom[x + toLeft]) - (top[x + toRight] - top[x + toLeft]);
            out[x] = uint8_t((s * reciprocal) >> 20);
        }
        for (int64_t x = inner1; x < x1; ++x) edge(x);
    }
    kitFree(allocator, ring);
    return kKitOk;
}

// Fills the first plane only and does no clipping, so the region must lie inside it.
void fillPlaneRect(const KitRect* region, ImageDescriptor* image, uint8_t value) {
    for (int32_t j = 0; j < region->height; ++j)
        std::memset(image->planes[0].data + (int64_t(region->y) + j) * image->planes[0].stride + region->x,
                    value, size_t(region->width));
}

int32_t dilateMask3x3(RetouchAllocator* allocator, const uint8_t* source, uint32_t width, uint32_t height,
                      uint8_t* destination, uint8_t value, uint8_t fill) {
    // A one-pixel border on every side lets runs at the image edge spread without tests; the copy
    // at the end crops it away.
    const uint64_t bw = uint64_t(width) + 2, bh = uint64_t(height) + 2;
    if (bw * bh > UINT32_MAX) return kKitNoMemory;
    auto* buffer = static_cast<uint8_t*>(kitAlloc(allocator, uint32_t(bw * bh)));
    if (!buffer) return kKitNoMemory;
    // Pixels that no run reaches come out as fill, not as their source value.
    std::memset(buffer, fill, size_t(bw * bh));
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = source + uint64_t(y) * width;
        uint32_t x = 0;
        while (x < width) {
            if (row[x] != value) {
                ++x;
                continue;
            }
            // A whole run is spread at once: columns 2 to 4 become five bytes from buffer column
            // 2, which are source columns 1 to 5.
            uint32_t len = 1;
            while (x + len < width && row[x + len] == value) ++len;
            // Source rows y-1..y+1 and columns x-1..x+len are buffer rows y..y+2, columns x..x+len+1.
            for (uint32_t k = 0; k < 3; ++k) std::memset(buffer + (uint64_t(y) + k) * bw + x, value, len + 2);
            x += len + 1;  // the pixel that ended the run is not the value
        }
    }
    // The destination is written only after the source has been read in full, so both may be the
    // same packed mask.
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(destination + uint64_t(y) * width, buffer + (uint64_t(y) + 1) * bw + 1, width);
    kitFree(allocator, buffer);
    return kKitOk;
}

int32_t copyImageRegion(RetouchAllocator* allocator, const KitRect* region, const ImageDescriptor* source,
                        ImageDescriptor* destination) {
    if (!source || source->width == 0 || source->height == 0 || source->format == 0) return kKitBadArgument;
    bool hasPlane = false;
    for (const ImagePlane& p : source->planes) hasPlane = hasPlane || (p.data && p.stride);
    if (!hasPlane || !region || !destination) return kKitBadArgument;
    if (region->x < 0 || region->y < 0 || region->width <= 0 || region->height <= 0 ||
        int64_t(region->x) + region->width > source->width ||
        int64_t(region->y) + region->height > source->height)
        return kKitBadArgument;
    KitRect r = *region;
    const uint32_t family = formatFamily(source->format);
    // Start and size are rounded down to even so that halved chroma coordinates stay exact. With x
    // = 5 and width = 7 the copy takes x = 4 and width = 6, so it covers columns 4 to 9.
    if (family == 2) {
        r.x &= ~1;
        r.width &= ~1;
    } else if (family == 3) {
        r.x &= ~1;
        r.y &= ~1;
        r.width &= ~1;
        r.height &= ~1;
    }
    const int32_t status =
        RetouchAllocator::allocImage(allocator, destination, r.width, r.height, source->format);
    if (status != kKitOk) return status;
    // Bytes per pixel in the first plane: 3 or 2 where the channels are interleaved, 1 where that
    // plane holds a single channel.
    int32_t bpp;
    switch (source->format) {
        case 0x10000001:
        case 0x50000001:
            bpp = 3;
            break;
        case 0x20000001:
        case 0x20000002:
        case 0x20000003:
            bpp = 2;
            break;
        case 0x10200001:
        case 0x20200001:
        case 0x30100001:
        case 0x30200001:
        case 0x40000001:
            bpp = 1;
            break;
        default:
            return kKitUnsupported;
    }
    // Horizontal positions are in bytes and vertical ones in rows. Each image uses its own stride,
    // so row padding is never copied.
    auto copyRows = [&](int p, int64_t x0Bytes, int64_t y0, int64_t bytes, int64_t rows) {
        const ImagePlane& s = source->planes[p];
        const ImagePlane& d = destination->planes[p];
        for (int64_t j = 0; j < rows; ++j)
            std::memcpy(d.data + j * d.stride, s.data + (y0 + j) * s.stride + x0Bytes, size_t(bytes));
    };
    copyRows(0, int64_t(r.x) * bpp, r.y, int64_t(r.width) * bpp, r.height);
    for (int p = 1; p <= 2; ++p) {
        // Planes the allocation left empty are skipped.
        if (!destination->planes[p].data) continue;
        switch (source->format) {
            case 0x10200001:
                copyRows(p, r.x, r.y, r.width, r.height);
                break;
            case 0x20200001:
                copyRows(p, r.x / 2, r.y, r.width / 2, r.height);
                break;
            case 0x30100001:
                // Both chroma channels share this plane, so a row has half as many pairs but the
                // full width in bytes. An 8 x 6 region at (4, 2) copies 3 rows of 8 bytes,
                // starting at row 1, byte 4.
                if (p == 1) copyRows(p, r.x, r.y / 2, r.width, r.height / 2);
                break;
            case 0x30200001:
                copyRows(p, r.x / 2, r.y / 2, r.width / 2, r.height / 2);
                break;
            default:
                break;
        }
    }
    return kKitOk;
}

}  // namespace vmrk
