// Tone layer and grain of skin smoothing.
#include "retouchkit/skin_layers.h"

#include <cstring>

#include "retouchkit/images.h"

namespace vmrk {

namespace {

// One box mean of radius r along a line of n values (step apart), edges clamped; values keep
// their four fraction bits.
void boxLine(const uint16_t* in, int32_t step, int32_t n, int32_t r, uint16_t* out, int32_t outStep) {
    const uint32_t div = uint32_t(2 * r + 1);
    // Indices off either end read the end value, so a line shorter than the window still gets a
    // full set of 2r + 1 samples.
    auto at = [&](int32_t i) { return uint32_t(in[int64_t(i < 0 ? 0 : (i >= n ? n - 1 : i)) * step]); };
    // The sum slides along the line, so the cost per value does not grow with r. With r = 1 and
    // values 16, 32, 64 the first sum is 16 + 16 + 32 = 64 and gives 21; adding 64 and dropping 16
    // makes 112, which gives 37.
    uint32_t sum = 0;
    for (int32_t i = -r; i <= r; ++i) sum += at(i);
    for (int32_t i = 0; i < n; ++i) {
        out[int64_t(i) * outStep] = uint16_t((sum + div / 2) / div);
        sum += at(i + r + 1);
        // Rereads an input value behind the current position, so in and out must be separate
        // buffers.
        sum -= at(i - r);
    }
}

}  // namespace

// On success the caller owns tone and must free it. Whatever tone held before is overwritten
// without being freed, so pass an empty descriptor.
int32_t lumaToneLayer(RetouchAllocator* allocator, const ImageDescriptor* image, const KitRect* rect, int32_t radius,
                      ImageDescriptor* tone) {
    // The sums are taken in 64 bits so that a huge x or width cannot wrap round and pass the
    // bounds test.
    if (!image || !rect || !tone || radius < 1 || rect->width <= 0 || rect->height <= 0 || rect->x < 0 ||
        rect->y < 0 || int64_t(rect->x) + rect->width > int64_t(image->width) ||
        int64_t(rect->y) + rect->height > int64_t(image->height))
        return kKitFailed;
    const int32_t bpp = formatBytesPerPixel(image->format);
    if (bpp <= 0) return kKitBadArgument;
    const int32_t lumaOff = image->format == kFmtPacked422CbYCrY ? 1 : 0;
    // Two passes of radius r reach 2r: the work window is the rectangle grown by that, on the image.
    const int32_t reach = 2 * radius;
    const int32_t ex0 = rect->x - reach > 0 ? rect->x - reach : 0;
    const int32_t ey0 = rect->y - reach > 0 ? rect->y - reach : 0;
    const int32_t ex1 = rect->x + rect->width + reach < int32_t(image->width) ? rect->x + rect->width + reach
                                                                             : int32_t(image->width);
    const int32_t ey1 = rect->y + rect->height + reach < int32_t(image->height) ? rect->y + rect->height + reach
                                                                               : int32_t(image->height);
    const int32_t ew = ex1 - ex0, eh = ey1 - ey0;
    const uint64_t cells = uint64_t(ew) * uint64_t(eh);
    // Two buffers of two bytes per cell; the limit also keeps the 32-bit size casts below from
    // truncating.
    if (cells * 4u > UINT32_MAX) return kKitNoMemory;
    auto* a = static_cast<uint16_t*>(kitAlloc(allocator, uint32_t(cells * 2u)));
    if (!a) return kKitNoMemory;
    auto* b = static_cast<uint16_t*>(kitAlloc(allocator, uint32_t(cells * 2u)));
    if (!b) {
        kitFree(allocator, a);
        return kKitNoMemory;
    }
    *tone = ImageDescriptor{};
    if (RetouchAllocator::allocGreyImage(allocator, tone, uint32_t(rect->width), uint32_t(rect->height)) != kKitOk) {
        kitFree(allocator, a);
        kitFree(allocator, b);
        *tone = ImageDescriptor{};
        return kKitNoMemory;
    }
    for (int32_t y = 0; y < eh; ++y) {
        const uint8_t* src = image->planes[0].data + int64_t(ey0 + y) * image->planes[0].stride + lumaOff;
        uint16_t* row = a + int64_t(y) * ew;
        // 255 becomes 4080, which fits 16 bits; the extra bits keep rounding errors of the four
        // box passes below one luma level.
        for (int32_t x = 0; x < ew; ++x) row[x] = uint16_t(src[int64_t(ex0 + x) * bpp] << 4);
    }
    for (int32_t y = 0; y < eh; ++y) {
        // Each pair of passes goes from a to b and back, so the result is in a again for the
        // columns and for the final copy.
        boxLine(a + int64_t(y) * ew, 1, ew, radius, b + int64_t(y) * ew, 1);
        boxLine(b + int64_t(y) * ew, 1, ew, radius, a + int64_t(y) * ew, 1);
    }
    for (int32_t x = 0; x < ew; ++x) {
        boxLine(a + x, ew, eh, radius, b + x, ew);
        boxLine(b + x, ew, eh, radius, a + x, ew);
    }
    // Position of the rectangle inside the window. With radius 8, rect->x = 100 gives ex0 = 84 and
    // ox = 16, but rect->x = 10 gives ex0 = 0 and ox = 10.
    const int32_t ox = rect->x - ex0, oy = rect->y - ey0;
    for (int32_t y = 0; y < rect->height; ++y) {
        const uint16_t* src = a + int64_t(oy + y) * ew + ox;
        uint8_t* dst = tone->planes[0].data + int64_t(y) * tone->planes[0].stride;
        // Rounds the fraction away; the largest value, 4080, gives 255, so no clamp is needed.
        for (int32_t x = 0; x < rect->width; ++x) dst[x] = uint8_t((src[x] + 8) >> 4);
    }
    kitFree(allocator, a);
    kitFree(allocator, b);
    return kKitOk;
}

// Computes change * limit² / (limit² + change²). With limit 16, a change of 4 stays 4, 16 becomes
// 8 (the peak) and 64 fades to 4. A limit of zero or less turns the fading off.
int32_t limitedToneChange(int32_t change, int32_t limit) {
    if (limit <= 0) return change;
    const int64_t l2 = int64_t(limit) * limit;
    const int64_t n = int64_t(change) * l2, d = l2 + int64_t(change) * change;
    // Division truncates towards zero, so the half takes the sign of n; -64 then gives -4,
    // mirroring 64.
    return int32_t((n + (n >= 0 ? d / 2 : -d / 2)) / d);
}

// The result is stored with 128 meaning no change, and addToneChange takes that bias off again.
int32_t blurredToneChange(RetouchAllocator* allocator, const ImageDescriptor* tone, const ImageDescriptor* smoothed,
                          int32_t radius, ImageDescriptor* change) {
    if (!tone || !smoothed || !change || tone->width != smoothed->width || tone->height != smoothed->height)
        return kKitFailed;
    ImageDescriptor raw{};
    if (RetouchAllocator::allocGreyImage(allocator, &raw, tone->width, tone->height) != kKitOk) return kKitNoMemory;
    for (uint32_t y = 0; y < tone->height; ++y) {
        const uint8_t* t = tone->planes[0].data + int64_t(y) * tone->planes[0].stride;
        const uint8_t* s = smoothed->planes[0].data + int64_t(y) * smoothed->planes[0].stride;
        uint8_t* d = raw.planes[0].data + int64_t(y) * raw.planes[0].stride;
        for (uint32_t x = 0; x < tone->width; ++x) {
            // Differences outside -128 to 127 saturate: 200 is stored as 255, which reads back as
            // 127.
            const int32_t v = 128 + int32_t(s[x]) - int32_t(t[x]);
            d[x] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
    }
    const KitRect all{0, 0, int32_t(tone->width), int32_t(tone->height)};
    const int32_t status = lumaToneLayer(allocator, &raw, &all, radius, change);
    RetouchAllocator::freeImage(allocator, &raw);
    return status;
}

// change starts at the rectangle's own corner, while original and image are indexed from the
// image's corner. Nothing is checked here, so rect must lie inside both and match the size of
// change.
void addToneChange(const ImageDescriptor* change, int32_t limit, const ImageDescriptor* original, ImageDescriptor* image,
                   const KitRect* rect) {
    const int32_t bpp = formatBytesPerPixel(image->format);
    const int32_t lumaOff = image->format == kFmtPacked422CbYCrY ? 1 : 0;
    const int32_t cs = change->planes[0].stride, os = original->planes[0].stride;
    for (int32_t y = 0; y < rect->height; ++y) {
        const uint8_t* c = change->planes[0].data + int64_t(y) * cs;
        const uint8_t* o = original->planes[0].data + int64_t(rect->y + y) * os + rect->x;
        uint8_t* p = image->planes[0].data + int64_t(rect->y + y) * image->planes[0].stride + lumaOff +
                     int64_t(rect->x) * bpp;
        for (int32_t x = 0; x < rect->width; ++x, p += bpp) {
            const int32_t delta = limitedToneChange(int32_t(c[x]) - 128, limit);
            const int32_t before = int32_t(*p) - int32_t(o[x]);
            // Where rectangles overlap, the stronger change wins instead of the two adding up:
            // with -5 already applied, a delta of 3 is skipped and one of -8 replaces it. Ties
            // keep the present pixel.
            if ((delta < 0 ? -delta : delta) <= (before < 0 ? -before : before)) continue;
            // Built on the original rather than the current pixel, so an earlier change is
            // replaced, not stacked.
            const int32_t v = int32_t(o[x]) + delta;
            *p = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
    }
}

}  // namespace vmrk
