#include "core/l1norm_filter.h"

#include <algorithm>
#include <memory>

namespace vmr {
namespace {

int64_t DecayQ15(float a) {
    return static_cast<int64_t>(static_cast<uint32_t>(static_cast<double>(a) * 32768.0));
}

// One line of `n` samples `step` apart: forward then backward recursion.
inline void FilterLine(int16_t* x, int32_t n, int64_t step, const uint16_t* S, int64_t A) {
    if (n < 2) return;
    int64_t acc = x[0];
    for (int32_t k = 1; k < n; ++k) {
        acc = ((acc * A) >> 15) + x[k * step];
        x[k * step] = static_cast<int16_t>((acc * S[k]) >> 15);
    }
    acc = x[(n - 1) * step];
    for (int32_t k = n - 2; k >= 0; --k) {
        acc = ((acc * A) >> 15) + x[k * step];
        x[k * step] = static_cast<int16_t>((acc * S[n - 1 - k]) >> 15);
    }
}

// Four adjacent columns at once; each lane is exactly the scalar recursion.
inline void FilterColumns4(int16_t* x, int32_t n, int64_t step, const uint16_t* S, int64_t A) {
    if (n < 2) return;
    int64_t acc[4];
    for (int l = 0; l < 4; ++l) acc[l] = x[l];
    for (int32_t k = 1; k < n; ++k) {
        int16_t* row = x + k * step;
        for (int l = 0; l < 4; ++l) {
            acc[l] = ((acc[l] * A) >> 15) + row[l];
            row[l] = static_cast<int16_t>((acc[l] * S[k]) >> 15);
        }
    }
    const int16_t* last = x + (n - 1) * step;
    for (int l = 0; l < 4; ++l) acc[l] = last[l];
    for (int32_t k = n - 2; k >= 0; --k) {
        int16_t* row = x + k * step;
        for (int l = 0; l < 4; ++l) {
            acc[l] = ((acc[l] * A) >> 15) + row[l];
            row[l] = static_cast<int16_t>((acc[l] * S[n - 1 - k]) >> 15);
        }
    }
}

}  // namespace

void BuildL1NormWeights(uint16_t* weights, int32_t n, float a) {
    float sum = 0.0f;
    float power = 1.0f;
    for (int32_t k = 0; k < n; ++k) {
        if (k > 0) power = a * power;
        sum = sum + power;
        const float v = 1.0f / sum;
        weights[k] = static_cast<uint16_t>(static_cast<int32_t>(32768.0 * static_cast<double>(v)));
    }
}

void L1NormHorizontalPass16(int16_t* plane, int32_t lineLength, int32_t rows, const uint16_t* weights,
                            float a, int32_t firstRow, int32_t rowStep) {
    const int64_t A = DecayQ15(a);
    for (int32_t r = 0; r < rows; ++r)
        FilterLine(plane + static_cast<int64_t>(firstRow + r) * rowStep, lineLength, 1, weights, A);
}

void L1NormVerticalPass16(int16_t* plane, int32_t columns, int32_t rows, const uint16_t* weights, float a,
                          int32_t firstColumn, int32_t rowStep) {
    if (rows < 2) return;
    const int64_t A = DecayQ15(a);
    int16_t* base = plane + firstColumn;
    const int32_t groupLimit = (columns % 4 == 0) ? columns : columns - 4;
    int32_t c = 0;
    for (; c < groupLimit; c += 4) FilterColumns4(base + c, rows, rowStep, weights, A);
    for (; c < columns; ++c) FilterLine(base + c, rows, rowStep, weights, A);
}

bool L1NormHTask::run() {
    L1NormHorizontalPass16(plane_, lineLength_, lines_, weights_, a_, firstLine_, rowStep_);
    return true;
}

bool L1NormVTask::run() {
    L1NormVerticalPass16(plane_, lineLength_, lines_, weights_, a_, firstLine_, rowStep_);
    return true;
}

std::vector<Band> L1NormBands(int32_t extent, int32_t threads) {
    std::vector<Band> bands;
    const int32_t b = extent / threads;
    for (int32_t i = 0; i < threads; ++i)
        bands.push_back({i * b, i == threads - 1 ? extent - b * (threads - 1) : b});
    return bands;
}

int32_t L1NormThreadCount(int32_t width, int32_t height) {
    const int32_t t = BandThreadCount(4);
    return (t == 1 || height < 256 || width < 256) ? 1 : t;
}

void L1NormFilter(int16_t* plane, int32_t width, int32_t height, const uint16_t* weights, float a) {
    if (!plane || width <= 0 || height <= 0) return;
    const int32_t t = L1NormThreadCount(width, height);
    if (t == 1) {
        L1NormHorizontalPass16(plane, width, height, weights, a, 0, width);
        L1NormVerticalPass16(plane, width, height, weights, a, 0, width);
        return;
    }
    for (int pass = 0; pass < 2; ++pass) {
        const bool horizontal = pass == 0;
        std::vector<std::unique_ptr<WorkerThread>> workers;
        std::vector<std::unique_ptr<L1NormTask>> tasks;
        for (const Band& band : L1NormBands(horizontal ? height : width, t)) {
            std::unique_ptr<L1NormTask> task;
            if (horizontal)
                task = std::make_unique<L1NormHTask>(plane, weights, width, band.count, width, a, band.first);
            else
                task =
                    std::make_unique<L1NormVTask>(plane, weights, band.count, height, width, a, band.first);
            workers.push_back(std::make_unique<WorkerThread>());
            workers.back()->attach(task.get());
            tasks.push_back(std::move(task));
        }
        // A worker whose thread did not start runs its band here, in waitForTask.
        for (size_t i = 0; i < workers.size(); ++i) {
            workers[i]->waitForTask();
            tasks[i].reset();
        }
        workers.clear();
    }
}

void ResampleMapFixed(const int16_t* map, int16_t* out, int32_t w, int32_t h, float scale, int32_t x0,
                      int32_t y0, int32_t mapW, int32_t mapH) {
    if (w <= 0 || h <= 0 || mapW <= 0 || mapH <= 0) return;
    const double sx = x0 / static_cast<double>(scale);
    const double sy = y0 / static_cast<double>(scale);
    const int64_t startX = static_cast<int64_t>(sx) * 65536;
    const int64_t startY = static_cast<int64_t>(sy) * 65536;
    const int64_t endX = std::min<int64_t>(static_cast<int64_t>(mapW) * 65536,
                                           static_cast<int64_t>(static_cast<float>(w + x0) / scale) * 65536);
    const int64_t endY = std::min<int64_t>(static_cast<int64_t>(mapH) * 65536,
                                           static_cast<int64_t>(static_cast<float>(h + y0) / scale) * 65536);
    const int64_t stepX = static_cast<int64_t>(static_cast<float>(endX - startX) / static_cast<float>(w));
    const int64_t stepY = static_cast<int64_t>(static_cast<float>(endY - startY) / static_cast<float>(h));
    int64_t Y = startY;
    for (int32_t i = 0; i < h; ++i, Y += stepY) {
        // Positions are kept inside the map: a region reaching past the analysed image
        // repeats the map's last row or column rather than reading past it.
        const int32_t y = static_cast<int32_t>(std::clamp<int64_t>(Y >> 16, 0, mapH - 1));
        const int32_t y1 = y == mapH - 1 ? y : y + 1;
        const int64_t fy = Y & 0xFFFF;
        const int16_t* row0 = map + static_cast<int64_t>(y) * mapW;
        const int16_t* row1 = map + static_cast<int64_t>(y1) * mapW;
        int64_t X = startX;
        for (int32_t j = 0; j < w; ++j, X += stepX) {
            const int32_t x = static_cast<int32_t>(std::clamp<int64_t>(X >> 16, 0, mapW - 1));
            const int32_t x1 = x == mapW - 1 ? x : x + 1;
            const int64_t fx = X & 0xFFFF;
            const int64_t top = (row0[x] * (65536 - fx) + row0[x1] * fx) >> 16;
            const int64_t bottom = (row1[x] * (65536 - fx) + row1[x1] * fx) >> 16;
            out[static_cast<int64_t>(i) * w + j] =
                static_cast<int16_t>((bottom * fy + top * (65536 - fy)) >> 16);
        }
    }
}

namespace {
template <typename T>
float Bilinear(const T* grid, int32_t gridW, int32_t gridH, float u, float v) {
    const int32_t tu = static_cast<int32_t>(u);
    const int32_t tv = static_cast<int32_t>(v);
    const int32_t x = std::clamp(tu, 0, gridW - 1);
    const int32_t x1 = std::clamp(tu + 1, 0, gridW - 1);
    const int32_t y = std::clamp(tv, 0, gridH - 1);
    const int32_t y1 = std::clamp(tv + 1, 0, gridH - 1);
    auto at = [&](int32_t yy, int32_t xx) {
        return static_cast<float>(grid[static_cast<int64_t>(yy) * gridW + xx]);
    };
    float top = at(y, x);
    float bottom = at(y1, x);
    if (x1 != x) {
        const float wx = (u - static_cast<float>(x)) / static_cast<float>(x1 - x);
        top = top + (at(y, x1) - top) * wx;
        bottom = bottom + (at(y1, x1) - bottom) * wx;
    }
    if (y1 == y) return top;
    const float wy = (v - static_cast<float>(y)) / static_cast<float>(y1 - y);
    return top + (bottom - top) * wy;
}
}  // namespace

void ResampleMapFloat(const int16_t* map, int16_t* out, int32_t w, int32_t h, float scale, int32_t x0,
                      int32_t y0, int32_t mapW, int32_t mapH) {
    if (w <= 0 || h <= 0 || mapW <= 0 || mapH <= 0) return;
    for (int32_t i = 0; i < h; ++i) {
        const float v = static_cast<float>(y0 + i) / scale;
        for (int32_t j = 0; j < w; ++j) {
            const float u = static_cast<float>(x0 + j) / scale;
            out[static_cast<int64_t>(i) * w + j] = static_cast<int16_t>(Bilinear(map, mapW, mapH, u, v));
        }
    }
}

float InterpolateGrid(const float* grid, float s, int32_t gridW, int32_t gridH, int32_t px, int32_t py) {
    if (gridW <= 0 || gridH <= 0) return 0.0f;
    return Bilinear(grid, gridW, gridH, static_cast<float>(px) / s, static_cast<float>(py) / s);
}

}  // namespace vmr
