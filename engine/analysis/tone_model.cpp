// Tone model: clip points found at analysis time, black subtraction and stretch at
// apply time.
#include "tone_model.h"

#include <cmath>
#include <cstring>

#include "core_profile.h"

namespace vmr {
namespace {

// Fixed tables indexed by a red level: the green level below which a red-dominant pixel
// takes the full curve blend, and the green and blue levels that go with a red level.
const int16_t kGreenLimit[256] = {
    0,   0,   0,   1,   1,   1,   2,   2,   2,   3,   3,   4,   4,   4,   5,   5,   6,   6,   7,   7,
    8,   8,   9,   9,   10,  10,  11,  11,  12,  12,  13,  14,  14,  15,  15,  16,  17,  17,  18,  18,
    19,  20,  20,  21,  21,  22,  23,  23,  24,  25,  25,  26,  27,  27,  28,  29,  29,  30,  31,  32,
    32,  33,  34,  34,  35,  35,  36,  36,  37,  38,  38,  39,  39,  40,  40,  41,  42,  42,  43,  44,
    44,  45,  45,  46,  47,  47,  48,  49,  49,  50,  51,  52,  52,  53,  54,  54,  55,  56,  56,  57,
    58,  58,  59,  60,  60,  61,  62,  62,  63,  64,  64,  65,  66,  66,  67,  68,  68,  69,  70,  70,
    71,  72,  72,  73,  74,  74,  75,  76,  76,  77,  78,  78,  79,  80,  81,  81,  82,  83,  84,  85,
    85,  86,  87,  88,  89,  90,  91,  92,  92,  93,  94,  95,  96,  97,  98,  99,  100, 101, 102, 103,
    105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 118, 119, 120, 121, 122, 123, 124, 125,
    126, 127, 128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143, 144, 145,
    146, 147, 148, 148, 149, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159, 160, 161, 162, 163, 164,
    165, 167, 168, 169, 170, 171, 172, 173, 174, 175, 176, 177, 178, 179, 180, 181, 182, 183, 184, 186,
    188, 190, 192, 194, 196, 197, 198, 199, 200, 201, 202, 204, 205, 206, 207, 208,
};
const int16_t kGreenCurve[256] = {
    0,   0,   1,   1,   1,   2,   2,   3,   3,   3,   4,   4,   5,   5,   6,   6,   7,   7,   8,   8,
    8,   9,   9,   10,  10,  11,  12,  12,  13,  13,  14,  14,  15,  15,  16,  16,  17,  17,  18,  18,
    19,  19,  20,  21,  21,  22,  22,  23,  23,  24,  25,  25,  26,  26,  27,  27,  28,  29,  29,  30,
    30,  31,  31,  32,  33,  33,  34,  34,  35,  36,  36,  37,  37,  38,  39,  39,  40,  40,  41,  42,
    42,  43,  44,  44,  45,  45,  46,  47,  47,  48,  49,  49,  50,  51,  51,  52,  53,  53,  54,  55,
    55,  56,  56,  57,  58,  58,  59,  60,  60,  61,  62,  62,  63,  64,  65,  65,  66,  67,  67,  68,
    69,  70,  70,  71,  72,  73,  73,  74,  75,  76,  76,  77,  78,  79,  80,  80,  81,  82,  83,  84,
    84,  85,  86,  87,  88,  89,  90,  90,  91,  92,  93,  94,  95,  96,  97,  98,  98,  99,  100, 101,
    102, 103, 104, 105, 106, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 118, 119,
    120, 121, 122, 123, 124, 125, 125, 126, 127, 128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 138,
    139, 140, 141, 142, 143, 144, 145, 146, 147, 148, 149, 150, 151, 152, 153, 154, 155, 157, 158, 159,
    160, 161, 162, 163, 164, 165, 165, 166, 167, 168, 168, 169, 170, 171, 171, 172, 173, 174, 174, 175,
    176, 177, 177, 178, 179, 180, 180, 181, 182, 182, 183, 184, 185, 185, 186, 187,
};
// With the two tables above, red level 100 goes with green 55 and blue 32, and its full-blend
// limit is green 58.
const int16_t kBlueCurve[256] = {
    0,   0,   0,   0,   0,   0,   0,   0,   1,   1,   1,   1,   1,   1,   1,   2,   2,   2,   2,   2,
    3,   3,   3,   3,   3,   4,   4,   4,   4,   5,   5,   5,   6,   6,   6,   6,   7,   7,   7,   8,
    8,   8,   9,   9,   9,   10,  10,  10,  11,  11,  11,  12,  12,  12,  13,  13,  14,  14,  14,  15,
    15,  16,  16,  16,  17,  17,  18,  18,  18,  19,  19,  20,  20,  21,  21,  22,  22,  23,  23,  23,
    24,  24,  25,  25,  25,  26,  26,  27,  27,  27,  28,  28,  29,  29,  30,  30,  30,  31,  31,  32,
    32,  33,  33,  34,  34,  35,  35,  36,  36,  37,  37,  38,  38,  39,  39,  40,  40,  40,  41,  41,
    42,  42,  43,  43,  44,  44,  45,  45,  46,  46,  47,  48,  48,  49,  49,  50,  50,  51,  52,  52,
    53,  53,  54,  55,  55,  56,  57,  57,  58,  59,  60,  60,  61,  62,  62,  63,  64,  64,  65,  66,
    67,  67,  68,  69,  70,  70,  71,  72,  73,  73,  74,  75,  76,  77,  77,  78,  79,  80,  81,  82,
    83,  83,  84,  85,  86,  87,  87,  87,  88,  89,  90,  91,  92,  93,  94,  95,  96,  97,  98,  99,
    100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 120,
    121, 122, 123, 124, 125, 126, 127, 128, 129, 129, 130, 131, 132, 133, 134, 135, 136, 136, 137, 138,
    139, 140, 141, 142, 143, 144, 145, 146, 146, 147, 148, 149, 150, 151, 152, 153,
};

void FillToneTablesC(ToneModel* model) {
    // The sizes are taken from the constant arrays, so each table must keep the element type and
    // the 256 entries of the model member it fills.
    std::memcpy(model->greenLimit, kGreenLimit, sizeof kGreenLimit);
    std::memset(model->limitCompanion, 0, sizeof model->limitCompanion);
}
void FillToneTablesB(ToneModel* model) {
    std::memcpy(model->greenCurve, kGreenCurve, sizeof kGreenCurve);
    std::memcpy(model->blueCurve, kBlueCurve, sizeof kBlueCurve);
}
// The tables of the second stretch mode, which no caller selects.
void FillToneTablesA(ToneModel* model) {
    std::memset(model->spareTables, 0, sizeof model->spareTables);
}

// Both offsets are in bytes and are widened to 64 bits before multiplying, so a large plane cannot
// overflow 32-bit arithmetic. The caller picks the sample type; the apply-time code does so from
// highDepth.
template <typename Sample>
inline Sample* SampleAt(uint8_t* base, const ToneImage& image, int32_t x, int32_t y) {
    return reinterpret_cast<Sample*>(base + int64_t{y} * image.rowStride + int64_t{x} * image.pixelStep);
}

// Narrowing to an unsigned sample would wrap an out-of-range result, turning a highlight dark, so
// the stretch loops pass each channel through here before storing it.
inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// Shares of the curve result and of the plain stretch for a red-dominant pixel, from
// its high-byte levels: g green, d = max(red, 1), m the largest channel.
struct Blend {
    float table;
    float plain;
};
// The stretch loops call this only when red equals the largest level, so d and m are then the same
// number. A green level of 0 makes A zero and leaves the pixel wholly to the plain stretch.
Blend RedBlend(const ToneModel& model, int32_t g, int32_t d, int32_t m) {
    // Whether g / d lies in (0, 1]: for whole levels with d >= 1 the float quotient does
    // exactly when 0 < g <= d, so no division is needed.
    const float A = (g > 0 && g <= d) ? 1.0f : 0.0f;
    float D0;
    if (g < model.greenLimit[d]) {
        D0 = 1.0f;
    } else {
        // From the limit upwards the curve share falls in a straight line, reaching 0 where green
        // equals red. The floor of 1 keeps the divisor positive. For d = m = 200 and g = 150, the
        // curve level is 139 and the span 61, so D0 is 1 - 11/61, about 0.82.
        const int32_t span = d - model.greenCurve[m] > 1 ? d - model.greenCurve[m] : 1;
        D0 = 1.0f - static_cast<float>(g - model.greenCurve[m]) / static_cast<float>(span);
    }
    const float D = D0 * A;
    // The two shares add up to 1, so blending does not change overall brightness by itself. With
    // fKeep at 0.25, a D of 0.82 gives about 0.61 for the curve and 0.39 for the plain stretch.
    return Blend{D * (1.0f - model.fKeep), (1.0f - D) * (1.0f - model.fKeep) + model.fKeep};
}

}  // namespace

// Sets every member of the model, so nothing survives from an earlier analysis. It has to run
// before EstimateClipPoints, which reads the window and both percentages, and before the stretch,
// which reads the tables and fKeep.
void ToneModel::init() {
    FillToneTablesC(this);
    FillToneTablesB(this);
    FillToneTablesA(this);
    // A length of 9 reaches 4 entries to each side of the centre, which is exactly the reach
    // SmoothToneHistogram sums over. Changing one without the other would cut the window short or
    // add zero weights.
    windowLength = 9;
    MakeCosineWindow(9, window + 100);
    std::memset(parameters, 0, sizeof parameters);
    fKeep = 0.25f;
    fLowClipPercent = 0.01f;
    fHighClipPercent = 0.01f;
}

void MakeCosineWindow(int32_t length, float* centre) {
    const int32_t h = length / 2;
    // Dividing by h + 1 rather than h puts the zero of the cosine one step beyond the last tap, so
    // the outermost weight still counts.
    const float denominator = static_cast<float>(h + 1);
    centre[0] = 1.0f / denominator;
    for (int32_t k = 1; k <= 100; ++k) {
        if (k <= h) {
            const float c = static_cast<float>(
                std::cos(static_cast<double>(static_cast<float>(k) * 1.570796f / denominator)));
            centre[k] = c * c / denominator;
        } else {
            // Entries beyond the half length are cleared, so the whole -100 to 100 range is
            // defined whatever the length.
            centre[k] = 0.0f;
        }
        centre[-k] = centre[k];
    }
}

// The three channels share one histogram, so the clip points found from it apply to all of them
// alike. A 5 by 3 image visits columns 0, 2 and 4 of rows 0 and 2, which makes 6 pixels and 18
// counts.
void BuildToneHistogram(const ToneImage& image, float* histogram) {
    std::memset(histogram, 0, 256 * sizeof(float));
    for (int32_t y = 0; y < image.height; y += 2) {
        for (int32_t x = 0; x < image.width; x += 2) {
            histogram[*SampleAt<uint8_t>(image.red, image, x, y)] += 1.0f;
            histogram[*SampleAt<uint8_t>(image.green, image, x, y)] += 1.0f;
            histogram[*SampleAt<uint8_t>(image.blue, image, x, y)] += 1.0f;
        }
    }
}

void SmoothToneHistogram(float* histogram, const float* w) {
    // The sums go to a separate buffer because each bin needs the original values of its
    // neighbours; writing in place would feed smoothed bins into later sums.
    float out[256];
    for (int32_t i = 0; i < 256; ++i) {
        float sum = 0.0f;
        for (int32_t t = -4; t <= 4; ++t)
            if (i + t >= 0 && i + t <= 255) sum += w[t] * histogram[i + t];
        out[i] = sum;
    }
    std::memcpy(histogram, out, sizeof out);
}

namespace {

// The count of `percent` % of the samples and the limit a thin tail may sum to.
void ClipThresholds(const float* h, float percent, float* a, float* limit) {
    // The total comes from the histogram as passed in, so after smoothing it already reflects the
    // weight lost at the ends.
    float total = 0.0f;
    for (int32_t i = 0; i < 256; ++i) total += h[i];
    *a = total * percent / 100.0f;
    // The floor of 1 keeps the threshold meaningful for small images, where the percentage would
    // come to less than one sample.
    if (*a < 1.0f) *a = 1.0f;
    // The tail limit grows a little faster than the count itself. A total of 30000 at 0.01 percent
    // gives a count of 3 and a limit of about 3.7; a total of 1000000 gives 100 and about 251.
    const float b = *a <= 300000.0f
                        ? static_cast<float>(std::pow(static_cast<double>(*a), 1.2000000476837158))
                        : *a * 7.86f;
    // Half the total caps the limit, so a high percentage cannot let the walk pass over more than
    // half of the samples. For an empty histogram the limit is 0.
    const float half = total * 0.5f;
    *limit = half < b ? half : b;
}

}  // namespace

// Walks down from 255 and stops at the first level that is either a real peak by itself (above a)
// or brings the tail sum above the limit. With a = 3 and a limit of 3.7, bins 255, 254 and 253
// holding 1, 1 and 2 stop the walk at 253, where the sum reaches 4.
int32_t FindHighClipPoint(const float* h, float percent) {
    float a = 0.0f, limit = 0.0f;
    ClipThresholds(h, percent, &a, &limit);
    float acc = 0.0f;
    for (int32_t i = 255; i >= 0; --i) {
        acc += h[i];
        if (h[i] > a || acc > limit) return i;
    }
    // Reached when no bin meets either test, as with an empty histogram, where both comparisons
    // are strict and everything is 0.
    return 0;
}

// The mirror of FindHighClipPoint, with the same thresholds but walking up from 0. An empty
// histogram yields 255 here and 0 there, so callers cannot rely on low being below high.
int32_t FindLowClipPoint(const float* h, float percent) {
    float a = 0.0f, limit = 0.0f;
    ClipThresholds(h, percent, &a, &limit);
    float acc = 0.0f;
    for (int32_t i = 0; i <= 255; ++i) {
        acc += h[i];
        if (h[i] > a || acc > limit) return i;
    }
    return 255;
}

ClipPoints EstimateClipPoints(const ToneImage& image, const ToneModel& model) {
    float histogram[256];
    BuildToneHistogram(image, histogram);
    // Smoothing comes before both walks, so a single spiky level is spread over its neighbours and
    // is less likely to stop a walk by itself.
    SmoothToneHistogram(histogram, model.windowCentre());
    ClipPoints points;
    points.low = FindLowClipPoint(histogram, model.fLowClipPercent);
    points.high = FindHighClipPoint(histogram, model.fHighClipPercent);
    return points;
}

// Low clip points up to 20 are removed whole. Between 20 and 60 the removed share slides from all
// to half, and from 60 on it stays at half, capped at 100 from level 200. For L = 40 the result is
// 40 - 0.5 * 0.5 * 40 = 30. The result is at least 1, even for a low clip point of 0.
int32_t ToneBlackAmount(int32_t L) {
    int32_t black;
    if (L < 1)
        black = 1;
    else if (L <= 20)
        black = L;
    else if (L < 60)
        black = static_cast<int32_t>(static_cast<float>(L) -
                                     (static_cast<float>(L - 20) / 40.0f) * 0.5f * static_cast<float>(L));
    else
        black = static_cast<int32_t>(static_cast<float>(L) * 0.5f);
    return black > 100 ? 100 : black;
}

void SubtractBlack(const ToneImage& image, int32_t amount) {
    // The cap of 254 leaves full white at level 1 or more.
    const int32_t n = amount < 254 ? amount : 254;
    uint8_t* planes[3] = {image.red, image.green, image.blue};
    if (image.highDepth == 0) {
        uint8_t table[256];
        // Levels at or below the amount become 0 instead of wrapping round to bright values.
        for (int32_t s = 0; s < 256; ++s) table[s] = static_cast<uint8_t>(s > n ? s - n : 0);
        for (int32_t y = 0; y < image.height; ++y)
            for (int32_t x = 0; x < image.width; ++x)
                for (uint8_t* plane : planes) {
                    uint8_t* s = SampleAt<uint8_t>(plane, image, x, y);
                    *s = table[*s];
                }
    } else {
        // One 8-bit level spans 256 steps of a 16-bit sample, so an amount of 30 takes off 7680
        // and a sample of 10000 becomes 2320, keeping its fine gradation.
        const int32_t shift = 256 * n;
        for (int32_t y = 0; y < image.height; ++y)
            for (int32_t x = 0; x < image.width; ++x)
                for (uint8_t* plane : planes) {
                    uint16_t* s = SampleAt<uint16_t>(plane, image, x, y);
                    *s = static_cast<uint16_t>(*s >= shift ? *s - shift : 0);
                }
    }
}

// Maps each level to i * 255 / white, cut to a whole number. With white at 200, level 100 becomes
// 127 and levels above 200 are held at 255. A white of zero or less, possible once the black
// amount is taken off, counts as 1, which avoids a zero or negative divisor.
void BuildStretchLut(int32_t white, uint16_t* lut) {
    const float top = static_cast<float>(white > 1 ? white : 1);
    for (int32_t i = 0; i < 256; ++i) {
        const float v = (static_cast<float>(i) / 255.0f) * (255.0f / top) * 255.0f;
        const int32_t t = v >= 255.0f ? 255 : static_cast<int32_t>(v);
        lut[i] = static_cast<uint16_t>(t);
    }
}

// Scales the three channels by one common factor taken from the largest, which keeps their
// proportions. Where red is the largest, that result is then mixed with one that follows the green
// and blue curves.
void StretchPixels8(const ToneImage& image, const ToneModel& model, const uint16_t* lut) {
    // The scale of each largest level, divided out once for all pixels that share it
    // (the same division, so the same float).
    float scale[256];
    // Never used as a factor, because the largest level is raised to at least 1 before the lookup.
    scale[0] = 0.0f;
    for (int32_t m = 1; m < 256; ++m) scale[m] = static_cast<float>(lut[m]) / static_cast<float>(m);
    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x) {
            uint8_t* pr = SampleAt<uint8_t>(image.red, image, x, y);
            uint8_t* pg = SampleAt<uint8_t>(image.green, image, x, y);
            uint8_t* pb = SampleAt<uint8_t>(image.blue, image, x, y);
            const int32_t R = *pr, G = *pg, B = *pb;
            int32_t m = R > G ? R : G;
            if (B > m) m = B;
            // A black pixel gets m = 1, so red differs from m, the curve branch is skipped and all
            // channels stay 0.
            if (m < 1) m = 1;
            const int32_t o = lut[m];
            const float r = scale[m];
            int32_t R1 = static_cast<int32_t>(static_cast<float>(R) * r);
            int32_t G1 = static_cast<int32_t>(static_cast<float>(G) * r);
            int32_t B1 = static_cast<int32_t>(static_cast<float>(B) * r);
            // Ties count as red-dominant, so a neutral grey pixel also takes this branch.
            if (R == m) {
                // Moves green along its curve from level m to level o while keeping the pixel's
                // own distance from the curve; blue does the same. Take (100, 50, 40) with
                // lut[100] = 127. Plain scaling gives (127, 63, 50) and the curves give (127, 69,
                // 53). Green 50 is under the limit of 58, so the shares are 0.75 and 0.25, and the
                // pixel becomes (127, 67, 52).
                const int32_t Gc = model.greenCurve[o] + G - model.greenCurve[m];
                const int32_t Bc = model.blueCurve[o] + B - model.blueCurve[m];
                const int32_t Rc = o;
                const Blend w = RedBlend(model, G, R > 1 ? R : 1, m);
                R1 =
                    static_cast<int32_t>(static_cast<float>(Rc) * w.table + static_cast<float>(R1) * w.plain);
                G1 =
                    static_cast<int32_t>(static_cast<float>(Gc) * w.table + static_cast<float>(G1) * w.plain);
                B1 =
                    static_cast<int32_t>(static_cast<float>(Bc) * w.table + static_cast<float>(B1) * w.plain);
            }
            *pr = static_cast<uint8_t>(Clamp(R1, 0, 255));
            *pg = static_cast<uint8_t>(Clamp(G1, 0, 255));
            *pb = static_cast<uint8_t>(Clamp(B1, 0, 255));
        }
    }
}

// Chooses the levels, the branch and the blend shares from the high bytes, because the tables have
// 256 entries, but scales the full 16-bit samples so that the plain part keeps their low bytes.
void StretchPixels16(const ToneImage& image, const ToneModel& model, const uint16_t* lut) {
    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x) {
            uint16_t* pr = SampleAt<uint16_t>(image.red, image, x, y);
            uint16_t* pg = SampleAt<uint16_t>(image.green, image, x, y);
            uint16_t* pb = SampleAt<uint16_t>(image.blue, image, x, y);
            const int32_t R = *pr, G = *pg, B = *pb;
            const int32_t r8 = R >> 8, g8 = G >> 8, b8 = B >> 8;
            int32_t m = r8 > g8 ? r8 : g8;
            if (b8 > m) m = b8;
            if (m < 1) m = 1;
            const int32_t o = lut[m];
            // The divisor ignores the low byte, so a product can pass full scale: a sample of
            // 33023 has m = 128, and with o = 255 it comes to about 65788, which the clamp below
            // brings back to 65535.
            const float r = static_cast<float>(o) / static_cast<float>(m);
            int32_t R1 = static_cast<int32_t>(static_cast<float>(R) * r);
            int32_t G1 = static_cast<int32_t>(static_cast<float>(G) * r);
            int32_t B1 = static_cast<int32_t>(static_cast<float>(B) * r);
            // Only high bytes are compared, so red still counts as dominant when another channel
            // exceeds it in the low byte alone.
            if (r8 == m) {
                // Curve results are whole 8-bit levels, so they are multiplied by 256 to match the
                // 16-bit scale of R1, G1 and B1 before mixing.
                const int32_t Rc = o * 256;
                const int32_t Gc = (model.greenCurve[o] + g8 - model.greenCurve[m]) * 256;
                const int32_t Bc = (model.blueCurve[o] + b8 - model.blueCurve[m]) * 256;
                const Blend w = RedBlend(model, g8, r8 > 1 ? r8 : 1, m);
                R1 =
                    static_cast<int32_t>(static_cast<float>(Rc) * w.table + static_cast<float>(R1) * w.plain);
                G1 =
                    static_cast<int32_t>(static_cast<float>(Gc) * w.table + static_cast<float>(G1) * w.plain);
                B1 =
                    static_cast<int32_t>(static_cast<float>(Bc) * w.table + static_cast<float>(B1) * w.plain);
            }
            *pr = static_cast<uint16_t>(Clamp(R1, 0, 65535));
            *pg = static_cast<uint16_t>(Clamp(G1, 0, 65535));
            *pb = static_cast<uint16_t>(Clamp(B1, 0, 65535));
        }
    }
}

void ApplyToneStretch(const ToneImage& image, const ToneModel& model, int32_t white) {
    uint16_t lut[256];
    // One table serves both depths, as the 16-bit loop looks it up by high byte.
    BuildStretchLut(white, lut);
    if (image.highDepth == 0)
        StretchPixels8(image, model, lut);
    else
        StretchPixels16(image, model, lut);
}

void ToneModel::buildApplyLut(const ToneImage& image, const VMRCOREPROFILE& profile, bool tableSwitch,
                              bool blackSwitch) {
    // Stays 0 when black subtraction is off, so the stretch below then uses the high clip point
    // unchanged.
    int32_t black = 0;
    if (blackSwitch) {
        black = ToneBlackAmount(profile.iLowClip);
        // Must run before the stretch, which expects pixels with the black amount already removed.
        SubtractBlack(image, black);
    }
    // The subtraction has moved the high clip point down too, so white is lowered by the same
    // amount. Clip points of 40 and 230 give a black amount of 30 and a white of 200.
    if (tableSwitch) ApplyToneStretch(image, profile.toneModel, profile.iHighClip - black);
}

// Only measures: the pixels are read in place through the plane pointers and not changed, and the
// results go into the profile for buildApplyLut to use later. The profile must be a valid pointer,
// since it is written without a check.
int32_t RunToneModel(const PlaneImage& image, VMRCOREPROFILE* profile) {
    const ToneImage tone{image.highDepth, 3,
                         image.width,     image.height,
                         image.rowStride, image.pixelStep,
                         image.channel0,  image.channel1,
                         image.channel2};
    profile->toneModel.init();
    const ClipPoints points = EstimateClipPoints(tone, profile->toneModel);
    profile->iToneReserved0 = 0;
    profile->iToneReserved1 = 0;
    profile->iToneReserved2 = 0;
    profile->iToneReserved3 = 0;
    profile->iHighClip = points.high;
    profile->iLowClip = points.low;
    return 0;
}

}  // namespace vmr
