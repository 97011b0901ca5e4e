#include "core/sharpen.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vmr {
namespace {

constexpr float kCentre = 1.5999999f;  // bits 0x3FCCCCCC, one step below 1.6
constexpr float kSide = 0.3f;

void SharpenFloat(float* plane, int32_t width, int32_t height, float a, float ceiling) {
    if (!plane || width <= 0 || height <= 0) return;
    float b = -0.25f * a;
    float k = 1.0f + 0.5f * a;
    const float sum = b + k + b;
    b = b / sum;
    k = k / sum;
    const float e = 1.0f / (b + k);
    std::vector<float> line(static_cast<size_t>(std::max(width, height)));
    // One pass over n values `step` apart, from the values before the pass.
    const auto pass = [&](float* p, int32_t n, int64_t step) {
        if (n < 2) return;
        for (int32_t i = 0; i < n; ++i) line[i] = p[i * step];
        const auto put = [&](int32_t i, float v) { p[i * step] = std::clamp(v, 0.0f, ceiling); };
        put(0, (k * line[0] + b * line[1]) * e);
        for (int32_t i = 1; i < n - 1; ++i) put(i, b * line[i - 1] + k * line[i] + b * line[i + 1]);
        put(n - 1, (k * line[n - 1] + b * line[n - 2]) * e);
    };
    for (int32_t y = 0; y < height; ++y) {
        float* row = plane + static_cast<int64_t>(y) * width;
        pass(row, width, 1);
        pass(row, width, 1);  // the second pass runs back from the end; same values
    }
    for (int32_t x = 0; x < width; ++x) {
        pass(plane + x, height, width);
        pass(plane + x, height, width);
    }
}

}  // namespace

bool SharpenLuminance(int16_t* L, int32_t width, int32_t height, float a, int32_t ceiling) {
    if (!L || width <= 0 || height <= 0) return true;
    // The vertical pass is kept one row at a time: V of row y needs the original rows
    // y - 1 .. y + 1, so the original of the row above is kept aside before row y is
    // rewritten. The result is that of a whole vertical plane.
    const size_t w = static_cast<size_t>(width);
    float* V = static_cast<float*>(std::malloc(w * sizeof(float)));
    int16_t* above = static_cast<int16_t*>(std::malloc(w * sizeof(int16_t)));
    if (!V || !above) {
        std::free(V);
        std::free(above);
        return false;
    }
    const float c = static_cast<float>(ceiling);
    for (int32_t y = 0; y < height; ++y) {
        int16_t* row = L + static_cast<int64_t>(y) * width;
        if (y == 0 || y == height - 1) {
            for (int32_t x = 0; x < width; ++x) V[x] = static_cast<float>(row[x]);
        } else {
            const int16_t* down = row + width;
            for (int32_t x = 0; x < width; ++x)
                V[x] = kCentre * static_cast<float>(row[x]) - kSide * static_cast<float>(above[x] + down[x]);
        }
        std::memcpy(above, row, w * sizeof(int16_t));
        for (int32_t x = 1; x < width - 1; ++x) {
            const float l = static_cast<float>(row[x]);
            const float s = l + (kCentre * V[x] - kSide * (V[x - 1] + V[x + 1]) - l) * a;
            row[x] = static_cast<int16_t>(std::clamp(s, 0.0f, c));
        }
    }
    std::free(V);
    std::free(above);
    return true;
}

void SharpenFloatLuminance8(float* plane, int32_t width, int32_t height, float amount) {
    SharpenFloat(plane, width, height, amount, 255.0f);
}

void SharpenFloatLuminance16(float* plane, int32_t width, int32_t height, float amount) {
    SharpenFloat(plane, width, height, amount, 65280.0f);
}

}  // namespace vmr
