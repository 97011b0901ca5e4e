// Orientation descriptors of 12 x 12 landmark windows: the gradient of each inner pixel falls
// into one of 24 sectors (a table lookup instead of an arctangent) with an octagonal magnitude;
// 3 x 3 overlapping cells of 4 x 4 pixels collect it into 8 bins each.
#include <cstring>

#include "locator/locator_math.h"

namespace vmrk {

// Index: 16 if dx > 0, + 8 if dy > 0, + 4 if |dx| > |dy|, + 2 if the larger is more than twice
// the smaller, + 1 if more than four times. 0 marks an index that cannot occur.
const uint32_t sectorBitTable[32] = {
    1u << 15, 0, 1u << 16, 1u << 17, 1u << 14, 0, 1u << 13, 1u << 12, 1u << 8,  0, 1u << 7,  1u << 6,
    1u << 9,  0, 1u << 10, 1u << 11, 1u << 20, 0, 1u << 19, 1u << 18, 1u << 21, 0, 1u << 22, 1u << 23,
    1u << 3,  0, 1u << 4,  1u << 5,  1u << 2,  0, 1u << 1,  1u << 0,
};

// Eight 45-degree bins from the +x direction.
const uint32_t evenBinMasks[8] = {7u << 0, 7u << 3, 7u << 6, 7u << 9, 7u << 12, 7u << 15, 7u << 18, 7u << 21};
// 60-degree bins on the axes alternating with 30-degree bins on the diagonals.
const uint32_t mixedBinMasks[8] = {0xC00003u, 0xCu, 0xF0u, 0x300u, 0x3C00u, 0xC000u, 0xF0000u, 0x300000u};

namespace {

// Raw bins, cell-major; reverse stores each cell's bins from the last to the first.
void rawBins(const uint32_t* masks, const uint8_t* w, uint16_t* out, bool reverse) {
    uint32_t sector[10][10];
    uint16_t magnitude[10][10];
    for (int32_t r = 1; r <= 10; ++r) {
        for (int32_t c = 1; c <= 10; ++c) {
            const int32_t dx = int32_t(w[r * 12 + c + 1]) - int32_t(w[r * 12 + c - 1]);
            const int32_t dy = int32_t(w[(r - 1) * 12 + c]) - int32_t(w[(r + 1) * 12 + c]);
            const int32_t ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
            const int32_t big = ax > ay ? ax : ay, small = ax > ay ? ay : ax;
            const int32_t index = (dx > 0 ? 16 : 0) + (dy > 0 ? 8 : 0) + (ax > ay ? 4 : 0) +
                                  (big > 2 * small ? 2 : 0) + (big > 4 * small ? 1 : 0);
            sector[r - 1][c - 1] = sectorBitTable[index];
            magnitude[r - 1][c - 1] = uint16_t(ax + ay - (small >> 1));
        }
    }
    for (int32_t i = 0; i < 3; ++i) {
        for (int32_t j = 0; j < 3; ++j) {
            uint16_t* cell = out + (i * 3 + j) * 8;
            for (int32_t k = 0; k < 8; ++k) {
                uint16_t sum = 0;
                for (int32_t r = 3 * i; r < 3 * i + 4; ++r)
                    for (int32_t c = 3 * j; c < 3 * j + 4; ++c)
                        if (sector[r][c] & masks[k]) sum = uint16_t(sum + magnitude[r][c]);
                cell[reverse ? 7 - k : k] = sum;
            }
        }
    }
}

void sumNormalise(uint16_t* out) {
    uint32_t total = 0;
    for (int32_t i = 0; i < kDescriptorValues; ++i) total += out[i];
    if (total == 0) return;
    // Kept in 16 bits: a bin holding the whole total becomes 0.
    for (int32_t i = 0; i < kDescriptorValues; ++i) out[i] = uint16_t((uint32_t(out[i]) * 65536u) / total);
}

}  // namespace

int32_t computeDescriptorEvenBins(const uint8_t* window, uint16_t* out) {
    rawBins(evenBinMasks, window, out, false);
    sumNormalise(out);
    return kKitOk;
}

int32_t computeDescriptorMixedBins(const uint8_t* window, uint16_t* out) {
    rawBins(mixedBinMasks, window, out, false);
    sumNormalise(out);
    return kKitOk;
}

int32_t computeDescriptorWithMasks(const uint32_t* masks, const uint8_t* window, uint16_t* out) {
    rawBins(masks, window, out, true);
    uint32_t m = 0;
    for (int32_t i = 0; i < kDescriptorValues; ++i) m = out[i] > m ? out[i] : m;
    if (m == 0) return kKitOk;
    for (int32_t i = 0; i < kDescriptorValues; ++i) out[i] = uint16_t((uint32_t(out[i]) * 256u) / m);
    return kKitOk;
}

int32_t descriptorResponse(const uint16_t* desc, const int32_t* w) {
    int32_t sum = 0;
    for (int32_t i = 0; i < kDescriptorValues; ++i) sum = wrapAdd(sum, wrapMul(int32_t(desc[i]), w[i]) >> 10);
    return sum;
}

void cutLandmarkWindow(const uint8_t* image, int32_t width, int32_t height, int32_t stride, int32_t px,
                       int32_t py, uint8_t* window) {
    for (int32_t r = 0; r < kWindowSide; ++r) {
        int64_t y = int64_t(py) - 5 + r;
        y = y < 0 ? 0 : (y >= height ? height - 1 : y);
        const uint8_t* row = image + y * stride;
        for (int32_t c = 0; c < kWindowSide; ++c) {
            int64_t x = int64_t(px) - 5 + c;
            x = x < 0 ? 0 : (x >= width ? width - 1 : x);
            window[r * kWindowSide + c] = row[x];
        }
    }
}

}  // namespace vmrk
