// Image routines of the face slot unit: halving, gradient orientation maps of 32 x 32 and
// 16 x 16 face patches with the boosted scorers over them, and the two small filters that find
// the dark centre of an eye patch. All images are 8-bit grey, row-major. The cosine of the
// slot unit's rotation is the locator's tableCosine (locator_math.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vmrk {

// One feature of a scorer table as the tables store it (little-endian, 12 bytes).
struct OrientationFeature {
    uint16_t index;      // top-left element of the cell in the N x N map (row x N + column)
    int8_t width;        // cell width in elements
    int8_t height;       // cell height in rows
    uint8_t bin;         // orientation bin 0..8
    uint8_t zero;
    uint16_t threshold;  // fraction in 1/65536
    int16_t bonus;       // added when the fraction exceeds the threshold
    int16_t weight;      // weight of the fraction, applied with a shift by 5
};
static_assert(offsetof(OrientationFeature, width) == 2);
static_assert(offsetof(OrientationFeature, height) == 3);
static_assert(offsetof(OrientationFeature, bin) == 4);
static_assert(offsetof(OrientationFeature, threshold) == 6);
static_assert(offsetof(OrientationFeature, bonus) == 8);
static_assert(offsetof(OrientationFeature, weight) == 10);
static_assert(sizeof(OrientationFeature) == 12);

// dst[r][c] = mean of the 2 x 2 source block (truncating) for r < height / 2, c < width / 2.
// dst may be src when its stride is not larger than the source's.
void halveRegion(const uint8_t* src, int32_t width, int32_t height, int32_t srcStride, uint8_t* dst,
                 int32_t dstStride);
// Central differences (pixels outside the patch count as 0), magnitude |gx| + |gy| minus half
// the smaller, and one of nine orientation bins of the gradient's slope.
void gradientOrientationMap(const uint8_t* patch, int32_t N, int16_t* gx, int16_t* gy, int16_t* m, uint8_t* bins);
// Orientation bin of one gradient.
uint8_t orientationBin(int32_t gx, int32_t gy);
// Sum over the features of bonus (fraction of the cell's magnitude in the feature's bin above
// the threshold) and (fraction x weight) >> 5.
int32_t orientationFeatureScore(const int16_t* m, const uint8_t* bins, int32_t N, const OrientationFeature* table,
                                int32_t count);
// Replaces, in place, every pixel more than 65 above the mean of its (a + 1)-wide window
// outside the central square by that mean.
void flattenBrightSpots(uint8_t* buf, int32_t a, int32_t width, int32_t height);
// dst = mean of the (2s + 1)^2 window around each pixel without the pixel (s = a / 2); a
// border of s pixels stays 255.
void ringMeanFilter(const uint8_t* src, uint8_t* dst, int32_t a, int32_t width, int32_t height);

}  // namespace vmrk
