// The face pass: a small copy of the analysed image goes through the engine's own build of
// the face detector; every face becomes a record of the profile's face list with the
// brightening it needs, and the faces together give the face-derived strength table.
#include "face_pass.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "analysis_passes.h"
#include "analysis_util.h"
#include "core/engine_memory.h"
#include "core/pixel_kernels.h"
#if defined(__x86_64__)
#include "core/pixel_lanes_avx2.h"
#endif
#include "facedetect/face_scanner.h"

// Finds faces on a reduced copy of an image and turns them into face records and strength tables
// of the profile. The work has two halves joined by a FaceScan: ScanFaces makes the copies and
// runs the detector without touching the profile, so it can run beside the statistics.
// FinishFacePass then reads the results, measures each face on the unpacked copy and fills the
// profile, for which the automatic strengths must already be there. Each scan ends in
// FinishFacePass or DiscardFaceScan, which release the scanner and both copies.
static_assert(vmfd::kEngineBuild, "the engine links the engine's build of the detector");

namespace vmr {

namespace {

// The detector takes blocks through its own allocator record; this one hands every call on to
// the engine's detector allocator.
void ForwardRelease(vmfd::FaceScannerAllocator*) {
    // The record passed in is ignored; each forwarding function looks up the engine's allocator
    // and calls it with that allocator as the owner.
    DetectorAllocator* engine = EngineDetectorAllocator();
    engine->ops->release(engine);
}
void* ForwardAllocate(vmfd::FaceScannerAllocator*, uint32_t size) {
    DetectorAllocator* engine = EngineDetectorAllocator();
    return engine->ops->allocate(engine, size);
}
void ForwardFree(vmfd::FaceScannerAllocator*, void* block) {
    DetectorAllocator* engine = EngineDetectorAllocator();
    engine->ops->free(engine, block);
}
const vmfd::FaceScannerAllocatorOps kForwardOps = {ForwardRelease, ForwardAllocate, ForwardFree};

// Sample of the copy at (x, y), channel 0 blue, 1 green, 2 red.
inline const uint8_t* CopyPixel(const PlaneImage& copy, int32_t x, int32_t y) {
    return copy.channel2 + static_cast<size_t>(y) * copy.rowStride + static_cast<size_t>(x) * 3;
}

// The pass's C-heap allocation; tests replace it to make it fail.
thread_local void* (*g_allocate)(size_t) = nullptr;
// The override belongs to the thread that set it, so a scan running on another thread still
// allocates with malloc. Whatever a replacement returns must be acceptable to std::free, which
// releases both copies and face records.
void* HeapAllocate(size_t bytes) {
    return g_allocate ? g_allocate(bytes) : std::malloc(bytes);
}

// Allocates a copy of width x height; false when the size or the buffer is refused.
bool AllocateCopy(const PlaneImage& source, int32_t width, int32_t height, PlaneImage* out) {
    if (width <= 0 || height <= 0) return false;
    const int64_t stride = DetectionRowStride(width);
    const int64_t bytes = stride * height;
    // Sizes beyond INT32_MAX are refused before allocating, and out is filled after the buffer
    // exists, so a failure leaves it unchanged.
    if (bytes > INT32_MAX) return false;
    auto* buffer = static_cast<uint8_t*>(HeapAllocate(static_cast<size_t>(bytes)));
    if (!buffer) return false;
    out->highDepth = source.highDepth;
    out->width = width;
    out->height = height;
    out->rowStride = static_cast<int32_t>(stride);
    out->pixelStep = 3;
    out->channel0 = buffer + 2;
    out->channel1 = buffer + 1;
    // channel2 is the start of the block and the pointer FreeDetectionCopy hands to free, so it
    // must not be moved.
    out->channel2 = buffer;
    return true;
}

// The box after the inset; false when nothing of it is left.
bool InsetBox(int32_t& x, int32_t& y, int32_t& w, int32_t& h, float inset) {
    // The inset is taken from both sides and truncated: a width of 100 with inset 0.2 moves x by
    // 20 and leaves 60. The arguments are changed in place, which the callers rely on for the
    // reduced box; an inset of zero still has its size checked.
    if (inset != 0.0f) {
        const int32_t dx = TruncToInt(static_cast<float>(w) * inset);
        x += dx;
        w -= 2 * dx;
        const int32_t dy = TruncToInt(static_cast<float>(h) * inset);
        y += dy;
        h -= 2 * dy;
    }
    return w > 0 && h > 0;
}

// The pixels of the box that lie inside the copy.
template <typename F>
void ForEachPixel(const PlaneImage& copy, int32_t x, int32_t y, int32_t w, int32_t h, F f) {
    // A box may hang over the edge of the copy: x = -5 with w = 20 visits columns 0 to 14. The far
    // edges are summed in 64 bits so a large box cannot overflow, and a box wholly outside visits
    // nothing.
    const int32_t x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    const int64_t x1 = std::min<int64_t>(int64_t(x) + w, copy.width),
                  y1 = std::min<int64_t>(int64_t(y) + h, copy.height);
    for (int32_t j = y0; j < y1; ++j)
        for (int32_t i = x0; i < x1; ++i) f(CopyPixel(copy, i, j));
}

}  // namespace

// Takes every k-th pixel of every k-th row without averaging; k = 1 is a plain copy. The caller
// chooses width and height so that k times the last index stays inside the source. Just 3 * width
// bytes of an output row are written, so any padding behind them keeps its content.
void CopyPixelsBlueFirst(const PlaneImage& image, int32_t k, int32_t width, int32_t height, uint8_t* out,
                         int32_t outStride) {
    // The layout is read into locals first: the stores go through byte pointers, which could
    // otherwise alias the image record and make every sample reload it.
    const uint8_t* const red = image.channel0;
    const uint8_t* const green = image.channel1;
    const uint8_t* const blue = image.channel2;
    const size_t rowStep = static_cast<size_t>(k) * static_cast<size_t>(image.rowStride);
    const size_t pixelStep = static_cast<size_t>(k) * static_cast<size_t>(image.pixelStep);
    // True when the three channels are neighbouring bytes of one interleaved pixel with blue
    // first. A whole row can then be copied at once if the step is 3. With k = 2 on 3-byte pixels
    // the step is 6, so the pixels go one by one from a single pointer, and other layouts need
    // three separate reads.
    const bool blueFirst = green == blue + 1 && red == blue + 2;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = out + static_cast<size_t>(y) * static_cast<size_t>(outStride);
        const size_t source = static_cast<size_t>(y) * rowStep;
        if (blueFirst && pixelStep == 3) {
            std::memcpy(row, blue + source, static_cast<size_t>(width) * 3);
        } else if (blueFirst) {
            const uint8_t* p = blue + source;
            for (int32_t x = 0; x < width; ++x, p += pixelStep) {
                row[3 * x] = p[0];
                row[3 * x + 1] = p[1];
                row[3 * x + 2] = p[2];
            }
        } else {
            for (int32_t x = 0; x < width; ++x) {
                const size_t at = source + static_cast<size_t>(x) * pixelStep;
                row[3 * x] = blue[at];
                row[3 * x + 1] = green[at];
                row[3 * x + 2] = red[at];
            }
        }
    }
}

int32_t DetectionRowStride(int32_t width) {
    // Rounds 3 * width up to a multiple of 4: a width of 5 needs 15 bytes and gets 16. The product
    // is formed in 64 bits before the division.
    return static_cast<int32_t>(((int64_t(width) * 24 + 31) / 32) * 4);
}

// The integer factor k leaves the longer side at target or more but below twice the target. For
// 4000 x 3000 and target 1024, k is 3, the width 1333 and the height 1333 * 3000 / 4000 = 999.75,
// cut to 999.
int32_t DownscaleForDetection(const PlaneImage& image, PlaneImage* out, int32_t target) {
    const int32_t longer = image.width > image.height ? image.width : image.height;
    const int32_t k = target > 0 ? longer / target : 0;
    // A side shorter than the target, or a target of zero or less, gives k = 0, and the image is
    // copied at full size.
    if (k <= 0) return CopyForDetection(image, out);
    int32_t width, height;
    if (image.height < image.width) {
        width = image.width / k;
        height = TruncToInt(static_cast<float>(width) * static_cast<float>(image.height) /
                            static_cast<float>(image.width));
    } else {
        height = image.height / k;
        width = TruncToInt(static_cast<float>(height) * static_cast<float>(image.width) /
                           static_cast<float>(image.height));
    }
    PlaneImage copy{};
    // A very narrow image can lose its shorter side to truncation: 4000 x 2 gives a height of 0,
    // which AllocateCopy refuses.
    if (!AllocateCopy(image, width, height, &copy)) return 0;
    CopyPixelsBlueFirst(image, k, width, height, copy.channel2, copy.rowStride);
    *out = copy;
    return 1;
}

int32_t CopyForDetection(const PlaneImage& image, PlaneImage* out) {
    PlaneImage copy{};
    if (!AllocateCopy(image, image.width, image.height, &copy)) return 0;
    // When the source is itself a detection copy, its layout selects the whole-row memcpy.
    CopyPixelsBlueFirst(image, 1, image.width, image.height, copy.channel2, copy.rowStride);
    *out = copy;
    return 1;
}

void FreeDetectionCopy(PlaneImage* copy) {
    if (!copy) return;
    std::free(copy->channel2);
    // Clearing the pointers makes a repeated call free null, which has no effect. Width and height
    // stay, and FinishFacePass still reports them after the buffer is gone.
    copy->channel0 = copy->channel1 = copy->channel2 = nullptr;
}

namespace {

#if defined(__x86_64__)
// One channel of sixteen 3-byte pixels held in three loads, as sixteen 16-bit lanes.
VM_TARGET_AVX2 inline __m256i GatherSamples(const __m128i v[3], const __m128i at[3]) {
    // A mask index of -1 makes the shuffle write zero. The three masks fill different positions,
    // so OR joins the parts into sixteen bytes, which are then widened without sign.
    return _mm256_cvtepu8_epi16(
        _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v[0], at[0]), _mm_shuffle_epi8(v[1], at[1])),
                     _mm_shuffle_epi8(v[2], at[2])));
}

VM_TARGET_AVX2 inline __m256i Weigh(__m256i samples, int16_t weight) {
    // Keeps the low 16 bits of each product. Green 255 * 129 = 32895 exceeds a signed lane, but
    // the bits are still right for the sums that follow.
    return _mm256_mullo_epi16(samples, _mm256_set1_epi16(weight));
}

// Sixteen pixels of a row at a time: 48 bytes in, 32 out. Every sum fits 16 bits as the
// scalar formulas need (luma below 2^16 unsigned, both chroma sums within int16), so the
// lanes give the same bytes. Returns the pixels done (a multiple of 16). All 48 bytes are
// loaded before the 32 are stored, and the next load starts past the store, so the in-place
// rule of the scalar loop holds.
VM_TARGET_AVX2 int32_t PackRowAvx2(const uint8_t* in, uint8_t* out, int32_t width) {
    // The loads cut through pixels: pixel 5 has its blue at byte 15 of the first load and its
    // green and red at bytes 0 and 1 of the second. That is why the masks of the three channels
    // split at different places.
    const __m128i blueAt[3] = {_mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
                               _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1),
                               _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13)};
    const __m128i greenAt[3] = {_mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
                                _mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1),
                                _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14)};
    const __m128i redAt[3] = {_mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
                              _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1),
                              _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15)};
    // Used twice: as the rounding half before the shift by 8, and as the centre added to both
    // chroma values afterwards.
    const __m256i round = _mm256_set1_epi16(128);
    int32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const uint8_t* p = in + 3 * static_cast<size_t>(x);
        const __m128i v[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32))};
        const __m256i b = GatherSamples(v, blueAt), g = GatherSamples(v, greenAt),
                      r = GatherSamples(v, redAt);
        // The luma sum reaches 220 * 255 + 128 = 56228, so it needs the logical shift; the chroma
        // sums can be negative and need the arithmetic one.
        const __m256i luma =
            _mm256_add_epi16(_mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(Weigh(r, 66), Weigh(g, 129)),
                                                                _mm256_add_epi16(Weigh(b, 25), round)),
                                               8),
                             _mm256_set1_epi16(16));
        const __m256i cb = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(Weigh(r, -38), Weigh(g, -74)),
                                                              _mm256_add_epi16(Weigh(b, 112), round)),
                                             8);
        const __m256i cr = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(Weigh(r, 112), Weigh(g, -94)),
                                                              _mm256_add_epi16(Weigh(b, -18), round)),
                                             8);
        // Even pixels carry Cb, odd ones Cr; each word is the chroma byte, then the luma byte.
        const __m256i chroma = _mm256_and_si256(_mm256_add_epi16(_mm256_blend_epi16(cb, cr, 0xAA), round),
                                                _mm256_set1_epi16(0xFF));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * static_cast<size_t>(x)),
                            _mm256_or_si256(chroma, _mm256_slli_epi16(luma, 8)));
    }
    return x;
}
#endif

}  // namespace

// Turns the blue, green, red copy into two bytes a pixel within the same buffer. Output rows are 2
// * width bytes apart without padding, while the record's rowStride and pixelStep keep their old
// values, so a reader of the packed data has to use 2 * width itself.
void PackForDetector(PlaneImage* copy) {
    uint8_t* buffer = copy->channel2;
    if (!buffer) return;
    const int32_t width = copy->width;
    const int32_t height = copy->height;
    const size_t rowStride = static_cast<size_t>(copy->rowStride);
    // Black gives 16 and white (56228 >> 8) + 16 = 235. In both chroma formulas the weights sum to
    // zero, so any grey gives 128.
    auto luma = [](int r, int g, int b) {
        return static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
    };
    auto blue = [](int r, int g, int b) {
        return static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
    };
    auto red = [](int r, int g, int b) {
        return static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
    };
#if defined(__x86_64__)
    const bool lanes = ActivePixelKernelLevel() == kKernelAvx2;
#else
    const bool lanes = false;
#endif
    // Each output row starts at or before its input row and every pair is read before it is
    // written, so the conversion never overwrites samples it has yet to read.
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = buffer + static_cast<size_t>(y) * rowStride;
        uint8_t* out = buffer + static_cast<size_t>(y) * 2 * width;
        int32_t x = 0;
#if defined(__x86_64__)
        // The lanes stop at a multiple of 16, an even pixel, so the scalar pairs below keep Cb on
        // even and Cr on odd pixels.
        if (lanes) x = PackRowAvx2(in, out, width);
#endif
        // Chroma is not averaged over the pair: Cb comes from the first pixel and Cr from the
        // second.
        for (; x + 1 < width; x += 2) {
            const int b0 = in[3 * x], g0 = in[3 * x + 1], r0 = in[3 * x + 2];
            const int b1 = in[3 * x + 3], g1 = in[3 * x + 4], r1 = in[3 * x + 5];
            out[2 * x] = blue(r0, g0, b0);
            out[2 * x + 1] = luma(r0, g0, b0);
            out[2 * x + 2] = red(r1, g1, b1);
            out[2 * x + 3] = luma(r1, g1, b1);
        }
        // With an odd width the last pixel has no partner, so it stores Cb and luma and its row
        // ends without a Cr.
        if (x < width) {
            const int b0 = in[3 * x], g0 = in[3 * x + 1], r0 = in[3 * x + 2];
            out[2 * x] = blue(r0, g0, b0);
            out[2 * x + 1] = luma(r0, g0, b0);
        }
    }
}

// Fills gain[i] with the factor that lifts level i onto a logarithmic curve. The curve meets the
// identity at both ends: level 4 stays near 4 and 255 near 255, while 128 rises to about 189, a
// gain of about 1.47. Levels 1 to 3 keep gain 1, and level 0 is set apart because the quotient
// would divide by zero.
void BrighteningGainTable(float gain[256]) {
    gain[0] = 1.0f;
    for (int i = 1; i < 256; ++i) {
        float c = static_cast<float>(i);
        if (i >= 4) {
            const float f = static_cast<float>(i) / 255.0f;
            const float inner = 10.0f - (1.0f - f) * 9.143426f;
            const float l = static_cast<float>(std::log10(static_cast<double>(inner)));
            c = 255.0f * (0.9843137f * l + 0.015686275f);
        }
        gain[i] = c / static_cast<float>(i);
    }
}

// Computes, for three target brightnesses, how much of the gain curve a face needs. The brightest
// channel of each pixel in the inset box is counted, weighted towards dark levels and mapped
// through the curve; the means before and after show what the full curve achieves. With means 113
// and 153 the curve adds 40, so targets 153, 173 and 193 give strengths 100, 150 and 200.
void FaceBrighteningStrengths(int32_t out[3], const PlaneImage& copy, int32_t x, int32_t y, int32_t w,
                              int32_t h, float inset) {
    out[0] = out[1] = out[2] = 0;
    int32_t H[256] = {};
    if (InsetBox(x, y, w, h, inset))
        ForEachPixel(copy, x, y, w, h, [&H](const uint8_t* p) { ++H[Max3(p[0], p[1], p[2])]; });
    // Darker levels count up to 1.5 times, level 255 about half.
    for (int v = 0; v < 256; ++v)
        H[v] = TruncToInt((1.5f - static_cast<float>(v) * 0.00390625f) * static_cast<float>(H[v]));
    float gain[256];
    BrighteningGainTable(gain);
    int32_t M[256] = {};
    for (int v = 0; v < 256; ++v) {
        const int32_t to = TruncToInt(static_cast<float>(v) * gain[v]);
        // Several levels can land on the same output level, so counts are added, and the index is
        // held at 255.
        M[to < 255 ? to : 255] += H[v];
    }
    // HistogramMean counts level i as i + 1. Both means carry the same extra 1, so it cancels in
    // g, though not in the distance to the target.
    const float mean0 = HistogramMean(H, 256);
    const float mean1 = HistogramMean(M, 256);
    const float g = mean1 - mean0;
    const float targets[3] = {153.0f, 173.0f, 193.0f};
    for (int k = 0; k < 3; ++k) {
        const float v = ((targets[k] - mean0) * 200.0f / g) * 0.5f;
        // An empty box yields means that are not numbers, and a curve without effect gives g = 0;
        // both end as strength 0, as does a negative result, for instance when the face is already
        // brighter than the target.
        out[k] = (std::isfinite(v) && v >= 0.0f) ? TruncToInt(v) : 0;
    }
}

// A pixel counts as clipped when one of its channels is 251 or more. The divisor is the whole
// inset box, including any part outside the copy, so an overhanging box gets a lower share. In a
// 100 x 100 box, inset 0.2 leaves 3600 pixels, and 360 clipped ones give 0.1.
float FaceClipShare(const PlaneImage& copy, int32_t x, int32_t y, int32_t w, int32_t h, float inset) {
    int64_t clipped = 0;
    if (InsetBox(x, y, w, h, inset)) {
        ForEachPixel(copy, x, y, w, h, [&clipped](const uint8_t* p) {
            if (p[0] > 250 || p[1] > 250 || p[2] > 250) ++clipped;
        });
    } else {
        // Two negative sides would multiply to a positive area. Zeroing them makes the quotient 0
        // / 0, not a number, which FinishFacePass skips when it looks for the largest share.
        w = h = 0;
    }
    return static_cast<float>(clipped) / static_cast<float>(int64_t(w) * h);
}

// Combines the strength s wanted by the faces with the automatic strength of the whole image. If s
// exceeds the smaller of step and autoStrength, the faces decide: s is kept up to step and
// compressed above it. Otherwise s is raised towards the automatic strength by a logarithmic
// amount.
int32_t DeriveFaceTable(int32_t s, int32_t autoStrength, int32_t step, float areaRatio, float clipShare) {
    const int32_t floor = step < autoStrength ? step : autoStrength;
    if (s > floor) {
        if (s <= step) return s;
        // Anything above the step is compressed logarithmically.
        const int32_t capped = s < step + 100 ? s : step + 100;
        // With step 50, s = 100 gives a lift of 50 * log10(10) = 50 and a result of 100. From s =
        // 150 upwards the input is capped, so s = 200 gives 50 + 63 = 113.
        const float lift =
            50.0f * static_cast<float>(std::log10(static_cast<double>(
                        1.0f + 9.0f * static_cast<float>(capped - step) / static_cast<float>(step))));
        const int32_t result = step + TruncToInt(lift);
        return result < 150 ? result : 150;
    }
    // Less push when the faces hold near-white pixels or fill much of the image.
    const float k =
        0.25f - 0.25f * static_cast<float>(std::log10(static_cast<double>(1.0f + 9.0f * clipShare)));
    // Here s is at most autoStrength, so q is not negative and the logarithm below is defined. For
    // s = 20, autoStrength 320, step 100, no clipping and an area ratio of 0.2, q is 300 and the
    // result 20 + 57 = 77.
    const int32_t q = (autoStrength - s) < 300 ? autoStrength - s : 300;
    // The factor falls from 1.5 for tiny faces to 1 once they cover a tenth of the image.
    const float m = areaRatio < 0.1f ? 0.5f - areaRatio / 0.1f * 0.5f + 1.0f : 1.0f;
    const float ln =
        static_cast<float>(std::log(static_cast<double>(1.0f + 9.0f * static_cast<float>(q) / 300.0f)));
    const int32_t result = s + TruncToInt(ln * k * static_cast<float>(step) * m);
    return result < 150 ? result : 150;
}

int32_t MakeDetectionCopy(const PlaneImage& image, int32_t fast, PlaneImage* out) {
    const int32_t longer = image.width > image.height ? image.width : image.height;
    // The trigger is twice the target, so a reduction has a factor of at least 2. An image of
    // exactly 2048, or 640 in the fast form, is still copied whole, which makes these the longest
    // sides a copy can have.
    const int32_t trigger = fast ? 640 : 2048;
    const int32_t target = fast ? 320 : 1024;
    return longer > trigger ? DownscaleForDetection(image, out, target) : CopyForDetection(image, out);
}

namespace {

// Both halves run on the calling thread, so an allocator set by DetectFacesWith covers the copies
// as well as the face records.
int32_t RunFacePass(const PlaneImage& image, VMRCOREPROFILE* profile, int32_t fast, const void* faceModel) {
    FaceScan scan;
    ScanFaces(image, fast, faceModel, &scan);
    return FinishFacePass(&scan, profile);
}

}  // namespace

// Leaves its outcome in scan->stage and reads nothing of the profile, so it may run while that is
// being built. At kNoCopies and kNoScanner the copies are already freed; at kScanned the scanner
// and both copies stay alive for FinishFacePass.
void ScanFaces(const PlaneImage& image, int32_t fast, const void* faceModel, FaceScan* scan) {
    // Two copies: the first for the face measurements, the second packed for the detector.
    scan->made = MakeDetectionCopy(image, fast, &scan->measured);
    if (!scan->made || !CopyForDetection(scan->measured, &scan->packed)) {
        // This also covers a failed second copy: the measured pixels are freed, while made and the
        // dimensions remain for the profile.
        FreeDetectionCopy(&scan->measured);
        scan->stage = FaceScan::kNoCopies;
        return;
    }
    PackForDetector(&scan->packed);

    vmfd::FaceScannerConfig config{};
    config.size = sizeof config;
    config.flags = 0xA02;
    config.cycleLength = 5;
    config.trackingLevel = 50;
    vmfd::FaceScanner* scanner = nullptr;
    // The allocator record lives in the FaceScan next to the scanner made with it, not on this
    // function's stack, because the scanner is used and released after the return.
    vmfd::FaceScannerAllocator* allocator = &scan->allocator;
    allocator->ops = &kForwardOps;
    if (vmfd::createFaceScanner(allocator, &config, &scanner) != 0) {
        // The second attempt repeats the creation without bit 0x200 of the flags.
        config.flags = 0x802;
        if (vmfd::createFaceScanner(allocator, &config, &scanner) != 0) {
            FreeDetectionCopy(&scan->measured);
            FreeDetectionCopy(&scan->packed);
            scan->stage = FaceScan::kNoScanner;
            return;
        }
    }
    // A null model keeps the one the scanner was created with; a replacement has to be in place
    // before process runs.
    if (faceModel) scanner->faceModel = static_cast<const vmfd::FaceModel*>(faceModel);

    vmfd::FaceScannerImage record{};
    record.size = sizeof record;
    record.width = scan->packed.width;
    record.height = scan->packed.height;
    // Matches the unpadded rows PackForDetector writes; the copy's own rowStride still describes
    // the three-byte layout.
    record.stride = 2 * scan->packed.width;
    record.format = 4;
    record.pixels = scan->packed.channel2;
    // A failed run still ends in kScanned, so FinishFacePass reads no results but releases the
    // scanner and the copies.
    scan->processed = scanner->ops->process(scanner, &record, nullptr, nullptr) == 0;
    scan->scanner = scanner;
    scan->stage = FaceScan::kScanned;
}

int32_t FinishFacePass(FaceScan* scan, VMRCOREPROFILE* profile) {
    // Set before the early returns, so each of them leaves a profile without faces.
    profile->iFaceCount = 0;
    if (scan->stage == FaceScan::kNoCopies) {
        // Without either copy there is nothing to run the detector on: the analysis goes on
        // as for an image without faces.
        profile->iFaceImageWidth = scan->made ? scan->measured.width : 0;
        profile->iFaceImageHeight = scan->made ? scan->measured.height : 0;
        profile->fFaceAreaRatio = 0.0f;
        profile->fFaceClipShare = 0.0f;
        return 0;
    }
    if (scan->stage != FaceScan::kScanned) return 0;
    auto* scanner = static_cast<vmfd::FaceScanner*>(scan->scanner);
    const PlaneImage& measured = scan->measured;
    profile->iFaceImageWidth = scan->packed.width;
    profile->iFaceImageHeight = scan->packed.height;
    profile->fFaceAreaRatio = 0.0f;
    profile->fFaceClipShare = 0.0f;
    profile->iFaceCount = 0;

    if (scan->processed) {
        VMRFAEFACE* first = nullptr;
        // tail points at the link to fill next, so records are appended in the detector's order
        // without a special case for the first.
        VMRFAEFACE** tail = &first;
        int32_t count = 0;
        float best = 0.0f;
        bool complete = true;
        for (const vmfd::FaceScannerResult* r = scanner->ops->nextResult(scanner, nullptr); r;
             r = scanner->ops->nextResult(scanner, r)) {
            auto* face = static_cast<VMRFAEFACE*>(HeapAllocate(sizeof(VMRFAEFACE)));
            if (!face) {
                complete = false;
                break;
            }
            std::memset(face, 0, sizeof(VMRFAEFACE));
            // Measured on the unpacked copy, since the packed one no longer holds separate colour
            // channels. Both have the same size, so the detector's boxes fit without scaling.
            FaceBrighteningStrengths(face->brightening, measured, r->x, r->y, r->w, r->h, 0.2f);
            face->x = r->x;
            face->y = r->y;
            face->w = r->w;
            face->h = r->h;
            std::memcpy(face->eye1, r->eye1, sizeof face->eye1);
            std::memcpy(face->eye2, r->eye2, sizeof face->eye2);
            std::memcpy(face->third, r->third, sizeof face->third);
            std::memcpy(face->eyeCentres, r->eyeCentres, sizeof face->eyeCentres);
            face->roll = r->roll;
            std::memcpy(face->attributes, r->attributes, sizeof face->attributes);
            face->trackValue = r->trackValue;
            face->strength = r->strength;
            face->confidence = r->confidence;
            face->view = r->view;
            // The boxes are in pixels of the reduced copy; these sizes let a reader scale them to
            // the full image.
            face->imageWidth = measured.width;
            face->imageHeight = measured.height;
            face->pNext = nullptr;
            *tail = face;
            tail = &face->pNext;
            const float c = FaceClipShare(measured, r->x, r->y, r->w, r->h, 0.2f);
            if (c > best) best = c;  // a share that is not a number leaves it
            ++count;
        }
        if (!complete) {
            // A face record that cannot be allocated: no half list; the image counts as one
            // without faces.
            while (first) {
                VMRFAEFACE* next = first->pNext;
                std::free(first);
                first = next;
            }
            count = 0;
        }
        if (count > 0) {
            // The areas are added in unsigned arithmetic, where overflow is defined. Overlapping
            // faces count more than once, so the area ratio is a sum of boxes rather than of
            // covered pixels.
            int32_t area = 0;
            for (const VMRFAEFACE* f = first; f; f = f->pNext)
                area = static_cast<int32_t>(static_cast<uint32_t>(area) +
                                            static_cast<uint32_t>(f->w) * static_cast<uint32_t>(f->h));
            for (int k = 0; k < 3; ++k) {
                // An average weighted by box area, truncated per face: areas 300 and 100 with
                // strengths 80 and 40 give 60 + 10 = 70.
                int32_t sum = 0;
                for (const VMRFAEFACE* f = first; f; f = f->pNext)
                    sum += TruncToInt(static_cast<float>(f->brightening[k]) *
                                      static_cast<float>(f->w * f->h) / static_cast<float>(area));
                profile->iFaceBrightening[k] = sum;
            }
            profile->fFaceAreaRatio =
                static_cast<float>(area) / static_cast<float>(int64_t(measured.width) * measured.height);
            profile->fFaceClipShare = best;
            profile->iFaceCount = count;
            // Row i uses step 50, 100 or 150 and row 3 + i of the automatic strengths; the columns
            // are the five statistics sets. The brightening, area ratio and clip share must be
            // stored before this loop, which reads them from the profile.
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 5; ++j)
                    profile->iFaceStrength[i][j] =
                        DeriveFaceTable(profile->iFaceBrightening[i], profile->iAutoStrength[3 + i][j],
                                        50 * (i + 1), profile->fFaceAreaRatio, profile->fFaceClipShare);
            // The profile owns the list from here on. ReleaseCoreProfile frees it, whereas
            // FreeCoreProfileData leaves it alone.
            profile->pFaceList = first;
        }
    }
    // The scanner goes after its last result has been read and before the packed pixels it was
    // given. Resetting the pointer and stage keeps a later DiscardFaceScan from releasing it
    // twice.
    scanner->ops->release(scanner);
    scan->scanner = nullptr;
    scan->stage = FaceScan::kNoScanner;
    FreeDetectionCopy(&scan->measured);
    FreeDetectionCopy(&scan->packed);
    return 0;
}

// Ends a scan whose analysis produced no profile. It works from any stage, because the scanner
// pointer is tested and freeing an already cleared copy does nothing.
void DiscardFaceScan(FaceScan* scan) {
    if (scan->scanner) {
        auto* scanner = static_cast<vmfd::FaceScanner*>(scan->scanner);
        scanner->ops->release(scanner);
        scan->scanner = nullptr;
    }
    FreeDetectionCopy(&scan->measured);
    FreeDetectionCopy(&scan->packed);
    scan->stage = FaceScan::kNoScanner;
}

int32_t DetectFacesWith(const PlaneImage& image, VMRCOREPROFILE* profile, int32_t fast,
                        const FacePassOptions& options) {
    // The previous allocator is put back afterwards, so nested calls and later passes on this
    // thread keep their own.
    void* (*const saved)(size_t) = g_allocate;
    g_allocate = options.allocate;
    const int32_t result = RunFacePass(image, profile, fast, options.faceModel);
    g_allocate = saved;
    return result;
}

int32_t DetectFaces(const PlaneImage& image, VMRCOREPROFILE* profile, int32_t fast) {
    return DetectFacesWith(image, profile, fast, FacePassOptions{});
}

}  // namespace vmr
