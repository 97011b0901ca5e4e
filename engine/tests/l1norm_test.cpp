#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "core/l1norm_filter.h"
#include "core/pixel_kernels.h"
#include "vmsys/threads.h"

namespace {

struct SeamGuard {
    ~SeamGuard() {
        vmsys::setProcessorCountOverride(0);
        vmsys::failNthThreadStart(0);
        vmsys::failAllThreadStarts(false);
    }
};

std::vector<int16_t> RandomPlane(int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<int16_t> p(static_cast<size_t>(w) * h);
    for (auto& v : p) v = static_cast<int16_t>(static_cast<int32_t>(rng() % 65001) - 32500);
    return p;
}

std::vector<uint16_t> Weights(int32_t n, float a) {
    std::vector<uint16_t> s(static_cast<size_t>(n));
    vmr::BuildL1NormWeights(s.data(), n, a);
    return s;
}

TEST(L1NormWeights, ReciprocalOfRunningSums) {
    const auto s = Weights(50, 0.9f);
    EXPECT_EQ(s[0], 32768);
    EXPECT_EQ(s[1], static_cast<uint16_t>(static_cast<int>(32768.0 / (1.0 + 0.9))));
    for (size_t k = 1; k < s.size(); ++k) EXPECT_LE(s[k], s[k - 1]);
    // a = 0: every sum is 1
    for (uint16_t v : Weights(10, 0.0f)) EXPECT_EQ(v, 32768);
}

TEST(L1NormFilter, LinesOfLengthOneStay) {
    const auto s = Weights(300, 0.95f);
    auto column = RandomPlane(1, 300, 3);  // rows of length 1
    auto before = column;
    vmr::L1NormHorizontalPass16(column.data(), 1, 300, s.data(), 0.95f, 0, 1);
    EXPECT_EQ(column, before);
    auto row = RandomPlane(300, 1, 4);  // columns of length 1
    before = row;
    vmr::L1NormVerticalPass16(row.data(), 300, 1, s.data(), 0.95f, 0, 300);
    EXPECT_EQ(row, before);
    auto single = RandomPlane(1, 1, 5);
    before = single;
    vmr::L1NormFilter(single.data(), 1, 1, s.data(), 0.95f);
    EXPECT_EQ(single, before);
}

TEST(L1NormFilter, ConstantPlaneStaysNearlyConstant) {
    for (float a : {0.5f, 0.9f, 0.99f}) {
        std::vector<int16_t> plane(64 * 40, 1000);
        const auto s = Weights(64, a);
        vmr::L1NormFilter(plane.data(), 64, 40, s.data(), a);
        for (int16_t v : plane) {
            EXPECT_LE(v, 1000);
            EXPECT_GE(v, 990) << a;  // only the Q15 truncation loses a little
        }
    }
}

TEST(L1NormFilter, SmoothsAnEdge) {
    // A step edge becomes a ramp: monotone across the edge, inside the two levels.
    std::vector<int16_t> plane(100 * 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 100; ++x) plane[y * 100 + x] = x < 50 ? 0 : 8000;
    const auto s = Weights(100, 0.8f);
    vmr::L1NormFilter(plane.data(), 100, 4, s.data(), 0.8f);
    for (int x = 1; x < 100; ++x) EXPECT_GE(plane[x], plane[x - 1] - 2);  // up to truncation
    EXPECT_GT(plane[49], 0);
    EXPECT_LT(plane[50], 8000);
}

// The grouped column pass must give exactly what the row pass gives on the transpose.
TEST(L1NormFilter, ColumnGroupsMatchTheScalarRecursion) {
    const auto s = Weights(64, 0.9f);
    for (int32_t columns = 1; columns <= 9; ++columns) {
        const int32_t rows = 37;
        auto plane = RandomPlane(columns, rows, 100 + columns);
        std::vector<int16_t> transposed(plane.size());
        for (int32_t y = 0; y < rows; ++y)
            for (int32_t x = 0; x < columns; ++x) transposed[x * rows + y] = plane[y * columns + x];
        vmr::L1NormVerticalPass16(plane.data(), columns, rows, s.data(), 0.9f, 0, columns);
        vmr::L1NormHorizontalPass16(transposed.data(), rows, columns, s.data(), 0.9f, 0, rows);
        for (int32_t y = 0; y < rows; ++y)
            for (int32_t x = 0; x < columns; ++x)
                ASSERT_EQ(plane[y * columns + x], transposed[x * rows + y])
                    << columns << " columns at " << x << "," << y;
    }
}

struct BandCase {
    int32_t extent, threads;
    std::vector<vmr::Band> expect;
};

TEST(L1NormFilter, BandLayout) {
    const BandCase cases[] = {
        {1000, 3, {{0, 333}, {333, 333}, {666, 334}}},
        {256, 4, {{0, 64}, {64, 64}, {128, 64}, {192, 64}}},
        {259, 2, {{0, 129}, {129, 130}}},
    };
    for (const BandCase& c : cases) {
        const auto bands = vmr::L1NormBands(c.extent, c.threads);
        ASSERT_EQ(bands.size(), c.expect.size());
        for (size_t i = 0; i < bands.size(); ++i) {
            EXPECT_EQ(bands[i].first, c.expect[i].first);
            EXPECT_EQ(bands[i].count, c.expect[i].count);
        }
    }
}

struct ThreadCase {
    const char* name;
    int processors;
    int32_t width, height;
    int failNth;
    int32_t expectThreads;
    uint64_t expectStarted;
};
const ThreadCase kThreadCases[] = {
    {"1 processor", 1, 300, 300, 0, 1, 0},          {"2 processors", 2, 300, 300, 0, 2, 4},
    {"3 processors", 3, 300, 1000, 0, 3, 6},        {"8 processors", 8, 256, 256, 0, 4, 8},
    {"narrow plane", 8, 255, 4000, 0, 1, 0},        {"short plane", 8, 4000, 255, 0, 1, 0},
    {"failed second start", 3, 300, 1000, 2, 3, 5}, {"failed first start", 8, 256, 300, 1, 4, 7},
};

// Whatever the processor count and whether every worker starts, the result is the
// same bytes as the single-threaded filter.
TEST(L1NormFilter, BandedPassesMatchTheInlineResult) {
    SeamGuard guard;
    for (const ThreadCase& c : kThreadCases) {
        SCOPED_TRACE(c.name);
        const float a = 0.93f;
        const auto s = Weights(std::max(c.width, c.height), a);
        auto expected = RandomPlane(c.width, c.height, 42);
        auto plane = expected;
        vmsys::setProcessorCountOverride(1);
        vmr::L1NormFilter(expected.data(), c.width, c.height, s.data(), a);

        vmsys::setProcessorCountOverride(c.processors);
        EXPECT_EQ(vmr::L1NormThreadCount(c.width, c.height), c.expectThreads);
        vmsys::failNthThreadStart(c.failNth);
        const uint64_t startedBefore = vmsys::threadsStarted();
        vmr::L1NormFilter(plane.data(), c.width, c.height, s.data(), a);
        EXPECT_EQ(vmsys::threadsStarted() - startedBefore, c.expectStarted);
        vmsys::failNthThreadStart(0);
        EXPECT_EQ(plane, expected);
    }
}

TEST(L1NormFilter, NoThreadAtAllStillFilters) {
    SeamGuard guard;
    const auto s = Weights(400, 0.9f);
    auto expected = RandomPlane(400, 300, 5);
    auto plane = expected;
    vmsys::setProcessorCountOverride(1);
    vmr::L1NormFilter(expected.data(), 400, 300, s.data(), 0.9f);
    vmsys::setProcessorCountOverride(4);
    vmsys::failAllThreadStarts(true);
    vmr::L1NormFilter(plane.data(), 400, 300, s.data(), 0.9f);
    EXPECT_EQ(plane, expected);
}

TEST(DetailResample, FixedStepsAndEdges) {
    // A 4 x 2 map brought to 8 x 4 at scale 2: the fixed-point walk halves the steps.
    const int16_t map[8] = {0, 100, 200, 300, 400, 500, 600, 700};
    int16_t out[32];
    vmr::ResampleMapFixed(map, out, 8, 4, 2.0f, 0, 0, 4, 2);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 50);
    EXPECT_EQ(out[2], 100);
    EXPECT_EQ(out[7], 300);  // last column repeats
    EXPECT_EQ(out[8 * 1], 200);
    EXPECT_EQ(out[8 * 2], 400);
    // A region reaching past the map never reads outside it.
    int16_t tail[16];
    vmr::ResampleMapFixed(map, tail, 4, 4, 1.0f, 2, 1, 4, 2);
    for (int16_t v : tail) {
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 700);
    }
}

TEST(DetailResample, FloatMatchesGrid) {
    const int16_t map[6] = {0, 10, 20, 30, 40, 50};
    const float grid[6] = {0, 10, 20, 30, 40, 50};
    int16_t out[6 * 4];
    vmr::ResampleMapFloat(map, out, 6, 4, 2.0f, 0, 0, 3, 2);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 6; ++j)
            EXPECT_EQ(out[i * 6 + j], static_cast<int16_t>(vmr::InterpolateGrid(grid, 2.0f, 3, 2, j, i)));
    EXPECT_FLOAT_EQ(vmr::InterpolateGrid(grid, 2.0f, 3, 2, 1, 1), 0.5f * 5.0f + 0.5f * 35.0f);
    EXPECT_FLOAT_EQ(vmr::InterpolateGrid(grid, 1.0f, 3, 2, 5, 5), 50.0f);  // clamped to the corner
}

// The whole-region fixed resampler as a plain double loop, walking the positions as the
// row form must reproduce them.
void ReferenceResampleFixed(const int16_t* map, int16_t* out, int32_t w, int32_t h, float scale, int32_t x0,
                            int32_t y0, int32_t mapW, int32_t mapH) {
    const int64_t startX = static_cast<int64_t>(x0 / static_cast<double>(scale)) * 65536;
    const int64_t startY = static_cast<int64_t>(y0 / static_cast<double>(scale)) * 65536;
    const int64_t endX = std::min<int64_t>(static_cast<int64_t>(mapW) * 65536,
                                           static_cast<int64_t>(static_cast<float>(w + x0) / scale) * 65536);
    const int64_t endY = std::min<int64_t>(static_cast<int64_t>(mapH) * 65536,
                                           static_cast<int64_t>(static_cast<float>(h + y0) / scale) * 65536);
    const int64_t stepX = static_cast<int64_t>(static_cast<float>(endX - startX) / static_cast<float>(w));
    const int64_t stepY = static_cast<int64_t>(static_cast<float>(endY - startY) / static_cast<float>(h));
    int64_t Y = startY;
    for (int32_t i = 0; i < h; ++i, Y += stepY) {
        const int32_t y = static_cast<int32_t>(std::clamp<int64_t>(Y >> 16, 0, mapH - 1));
        const int32_t y1 = y == mapH - 1 ? y : y + 1;
        const int64_t fy = Y & 0xFFFF;
        int64_t X = startX;
        for (int32_t j = 0; j < w; ++j, X += stepX) {
            const int32_t x = static_cast<int32_t>(std::clamp<int64_t>(X >> 16, 0, mapW - 1));
            const int32_t x1 = x == mapW - 1 ? x : x + 1;
            const int64_t fx = X & 0xFFFF;
            const int16_t* r0 = map + static_cast<int64_t>(y) * mapW;
            const int16_t* r1 = map + static_cast<int64_t>(y1) * mapW;
            const int64_t top = (r0[x] * (65536 - fx) + r0[x1] * fx) >> 16;
            const int64_t bottom = (r1[x] * (65536 - fx) + r1[x1] * fx) >> 16;
            out[static_cast<int64_t>(i) * w + j] =
                static_cast<int16_t>((bottom * fy + top * (65536 - fy)) >> 16);
        }
    }
}

// The row form with its kept columns and map rows, on every kernel level, against the
// plain loop: scales up and down, regions past the map (rows then walk backwards), maps
// one and two samples wide, extreme sample values.
TEST(DetailResample, RowFormMatchesThePlainLoopOnEveryLevel) {
    struct Case {
        int32_t w, h;
        float scale;
        int32_t x0, y0, mapW, mapH;
    };
    const Case cases[] = {
        {37, 23, 3.0f, 0, 0, 13, 9},  {40, 17, 3.0f, 39, 16, 27, 12}, {29, 31, 2.0f, 5, 3, 20, 18},
        {64, 8, 0.5f, 0, 0, 130, 20}, {19, 13, 1.0f, 30, 40, 20, 18}, {33, 5, 1.7f, 0, 0, 1, 4},
        {33, 6, 2.5f, 3, 1, 2, 3},    {8, 1, 3.9f, 0, 0, 3, 1},
    };
    std::mt19937 rng(5);
    for (const Case& c : cases) {
        std::vector<int16_t> map(static_cast<size_t>(c.mapW) * c.mapH);
        for (auto& v : map)
            v = static_cast<int16_t>(rng() % 5 == 0 ? (rng() % 2 ? 32767 : -32768)
                                                    : static_cast<int32_t>(rng() % 65536) - 32768);
        std::vector<int16_t> expect(static_cast<size_t>(c.w) * c.h), out(expect.size(), 0);
        ReferenceResampleFixed(map.data(), expect.data(), c.w, c.h, c.scale, c.x0, c.y0, c.mapW, c.mapH);
        for (int level : vmr::AvailablePixelKernelLevels()) {
            vmr::ScopedPixelKernelLevel forced(level);
            std::fill(out.begin(), out.end(), 0);
            vmr::ResampleMapFixed(map.data(), out.data(), c.w, c.h, c.scale, c.x0, c.y0, c.mapW, c.mapH);
            EXPECT_EQ(out, expect) << vmr::PixelKernelLevelName(level) << " " << c.w << "x" << c.h << " map "
                                   << c.mapW << "x" << c.mapH;
        }
    }
}

}  // namespace
