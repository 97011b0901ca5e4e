// The table-driven colour stage over a float luminance plane, for the one-pass test
// pipelines: the 8-bit stage's steps, with the luminance ratio taken unscaled.
#include <cstdint>

#include "analysis_passes.h"
#include "analysis_util.h"
#include "core/engine_memory.h"
#include "core/table_colour.h"

namespace vmr {
namespace {

// Red share of the brightest channel mapped to the red-dominated weight: 0 below 80 %;
// a black pixel counts as red-dominated.
inline float RedWeight(float c0, float top) {
    if (top == 0.0f) return 1.0f;
    const float r = c0 / top;
    return r < 0.8f ? 0.0f : (r - 0.8f) / 0.2f;
}

void ConvertPixel(uint8_t* p0, uint8_t* p1, uint8_t* p2, float L, float d, const float* A, const float* T) {
    const int32_t in[3] = {*p0, *p1, *p2};
    const int32_t t = Max3(in[0], in[1], in[2]);
    // A pixel whose luminance is 0 becomes black; a black pixel keeps its luminance ratio 1.
    const float o = L == 0.0f ? 0.0f : (t != 0 ? L / static_cast<float>(t) : 1.0f);
    const float u = A[t];
    const int32_t e = static_cast<int32_t>((1.0f - u) * static_cast<float>(t));
    const float E = d * RedWeight(static_cast<float>(in[0]), static_cast<float>(t));
    int32_t c[3];
    for (int i = 0; i < 3; ++i) {
        const int32_t di = static_cast<uint8_t>(e + static_cast<int32_t>(static_cast<float>(in[i]) * u));
        c[i] = static_cast<uint8_t>(
            static_cast<int32_t>(static_cast<float>(in[i]) * (1.0f - E) + static_cast<float>(di) * E));
    }
    const int32_t k = Max3(c[0], c[1], c[2]);
    const float H = T[k];
    const float level = static_cast<float>(k) / 255.0f;
    const float shift = (H - level) * 255.0f;
    const float q = k != 0 ? H / level : 1.0f;
    const float U = d * RedWeight(static_cast<float>(c[0]), static_cast<float>(k));
    uint8_t* out[3] = {p0, p1, p2};
    for (int i = 0; i < 3; ++i) {
        const float ci = static_cast<float>(c[i]);
        int32_t v = TruncToInt((ci * q * (1.0f - U) + (ci + shift) * U) * o);
        if (v < 0) v = 0;
        if (v > 255) v = 255;
        *out[i] = static_cast<uint8_t>(v);
    }
}

}  // namespace

int32_t TableColourStageFloat(uint8_t* red, uint8_t* green, uint8_t* blue, const float* luminance,
                              int32_t width, int32_t height, int32_t pixelStep, int32_t rowStride,
                              int32_t mode, float amount) {
    ScopedWorkBuffers buffers;
    float* A = buffers.alloc<float>(256);
    float* T = buffers.alloc<float>(256);
    if (!A || !T) return 0;
    if (mode < 1 || mode > 3) return 1;  // every other mode leaves the channels unchanged
    BuildWeightTableA(A, amount);
    if (mode == 3)
        BuildWeightTableC(T, amount);
    else
        BuildWeightTableB(T, amount);
    const float d = mode == 2 ? 0.5f : 1.0f;
    for (int32_t y = 0; y < height; ++y) {
        const int64_t row = int64_t{y} * rowStride;
        const float* lum = luminance + int64_t{y} * width;
        for (int32_t x = 0; x < width; ++x) {
            const int64_t o = row + int64_t{x} * pixelStep;
            ConvertPixel(red + o, green + o, blue + o, lum[x], d, A, T);
        }
    }
    return 1;
}

}  // namespace vmr
