#include "core/sharpen.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/pixel_kernels.h"

namespace vmr {
namespace {

constexpr float kCentre = 1.5999999f;  // bits 0x3FCCCCCC, one step below 1.6
constexpr float kSide = 0.3f;

// One pass over n values `step` apart, from the values before the pass (kept in line).
void FloatPass(const FloatSharpenKernel& q, float* p, int32_t n, int64_t step, float* line) {
    if (n < 2) return;
    for (int32_t i = 0; i < n; ++i) line[i] = p[i * step];
    const auto put = [&](int32_t i, float v) { p[i * step] = std::clamp(v, 0.0f, q.ceiling); };
    put(0, (q.k * line[0] + q.b * line[1]) * q.e);
    for (int32_t i = 1; i < n - 1; ++i) put(i, q.b * line[i - 1] + q.k * line[i] + q.b * line[i + 1]);
    put(n - 1, (q.k * line[n - 1] + q.b * line[n - 2]) * q.e);
}

void SharpenFloat(float* plane, int32_t width, int32_t height, float a, float ceiling) {
    if (!plane || width <= 0 || height <= 0) return;
    const FloatSharpenKernel q = MakeFloatSharpenKernel(a, ceiling);
    std::vector<float> line(static_cast<size_t>(std::max(width, height)));
    for (int32_t y = 0; y < height; ++y) {
        float* row = plane + static_cast<int64_t>(y) * width;
        FloatPass(q, row, width, 1, line.data());
        FloatPass(q, row, width, 1, line.data());  // the second pass runs back from the end; same values
    }
    for (int32_t x = 0; x < width; ++x) {
        FloatPass(q, plane + x, height, width, line.data());
        FloatPass(q, plane + x, height, width, line.data());
    }
}

// The row's two loops, compiled once for the baseline and once for AVX2; both forms run
// the same float operations in the same order, so their results are identical.
__attribute__((always_inline)) inline void SharpenRowBody(const LuminanceSharpenRow& s, int16_t* row,
                                                          const int16_t* down, bool edge) {
    float* V = s.V;
    const int32_t width = s.width;
    if (edge) {
        for (int32_t x = 0; x < width; ++x) V[x] = static_cast<float>(row[x]);
    } else {
        const int16_t* above = s.above;
        for (int32_t x = 0; x < width; ++x)
            V[x] = kCentre * static_cast<float>(row[x]) - kSide * static_cast<float>(above[x] + down[x]);
    }
    std::memcpy(s.above, row, static_cast<size_t>(width) * sizeof(int16_t));
    const float a = s.amount, c = s.ceiling;
    for (int32_t x = 1; x < width - 1; ++x) {
        const float l = static_cast<float>(row[x]);
        const float v = l + (kCentre * V[x] - kSide * (V[x - 1] + V[x + 1]) - l) * a;
        row[x] = static_cast<int16_t>(std::min(std::max(v, 0.0f), c));
    }
}

__attribute__((target("avx2"))) void SharpenRowAvx2(const LuminanceSharpenRow& s, int16_t* row,
                                                    const int16_t* down, bool edge) {
    SharpenRowBody(s, row, down, edge);
}

}  // namespace

void SharpenLuminanceRow(const LuminanceSharpenRow& s, int16_t* row, const int16_t* down, bool edge) {
    if (ActivePixelKernelLevel() == kKernelAvx2)
        SharpenRowAvx2(s, row, down, edge);
    else
        SharpenRowBody(s, row, down, edge);
}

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
    const LuminanceSharpenRow state{V, above, width, a, static_cast<float>(ceiling)};
    for (int32_t y = 0; y < height; ++y) {
        int16_t* row = L + static_cast<int64_t>(y) * width;
        const bool edge = y == 0 || y == height - 1;
        SharpenLuminanceRow(state, row, edge ? nullptr : row + width, edge);
    }
    std::free(V);
    std::free(above);
    return true;
}

FloatSharpenKernel MakeFloatSharpenKernel(float a, float ceiling) {
    float b = -0.25f * a;
    float k = 1.0f + 0.5f * a;
    const float sum = b + k + b;
    b = b / sum;
    k = k / sum;
    const float e = 1.0f / (b + k);
    return FloatSharpenKernel{b, k, e, ceiling};
}

void SharpenFloatRow(const FloatSharpenKernel& q, float* row, int32_t width, float* line) {
    FloatPass(q, row, width, 1, line);
    FloatPass(q, row, width, 1, line);
}

void SharpenFloatColumnStep(const FloatSharpenKernel& q, const float* up, const float* mid, const float* down,
                            int32_t y, int32_t height, float* out, int32_t width) {
    const float b = q.b, k = q.k, e = q.e, c = q.ceiling;
    if (y == 0) {
        for (int32_t x = 0; x < width; ++x) out[x] = std::clamp((k * mid[x] + b * down[x]) * e, 0.0f, c);
    } else if (y == height - 1) {
        for (int32_t x = 0; x < width; ++x) out[x] = std::clamp((k * mid[x] + b * up[x]) * e, 0.0f, c);
    } else {
        for (int32_t x = 0; x < width; ++x)
            out[x] = std::clamp(b * up[x] + k * mid[x] + b * down[x], 0.0f, c);
    }
}

void SharpenFloatLuminance8(float* plane, int32_t width, int32_t height, float amount) {
    SharpenFloat(plane, width, height, amount, 255.0f);
}

void SharpenFloatLuminance16(float* plane, int32_t width, int32_t height, float amount) {
    SharpenFloat(plane, width, height, amount, 65280.0f);
}

}  // namespace vmr
