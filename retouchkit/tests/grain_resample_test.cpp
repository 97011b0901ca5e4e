// The warps' luma sampler: whole positions and still tails copy their pixel, a fine grain
// sampled between pixels keeps its energy, and an edge moved by fractions of a pixel moves
// smoothly, without ringing or steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "retouchkit/grain_resample.h"

using namespace vmrk;

namespace {

struct Plane {
    int32_t w, h;
    std::vector<uint8_t> px;
    Plane(int32_t width, int32_t height) : w(width), h(height), px(size_t(width) * height) {}
    uint8_t& at(int32_t x, int32_t y) { return px[size_t(y) * w + x]; }
    LumaSource source() const { return LumaSource{px.data(), w, 1, w, h}; }
};

// An 8-periodic grain round mid grey: every 16 x 16 window, wherever it lies, holds each of the
// tile's pixels four times, so a move of the whole picture keeps the grain's energy exactly.
Plane tiledGrain(int32_t w, int32_t h, double sigma) {
    std::mt19937 g(11);
    std::normal_distribution<double> n(0, sigma);
    int tile[8][8];
    for (auto& r : tile)
        for (int& v : r) v = int(std::lround(n(g)));
    Plane p(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.at(x, y) = uint8_t(std::clamp(128 + tile[y & 7][x & 7], 0, 255));
    return p;
}

// Energy of the luma less its 5 x 5 binomial blur over the interior of a plane.
double highPassEnergy(const Plane& p, int32_t margin) {
    const int b[5] = {1, 4, 6, 4, 1};
    double e = 0;
    for (int y = margin; y < p.h - margin; ++y)
        for (int x = margin; x < p.w - margin; ++x) {
            int s = 0;
            for (int j = 0; j < 5; ++j)
                for (int i = 0; i < 5; ++i) s += b[j] * b[i] * p.px[size_t(y + j - 2) * p.w + (x + i - 2)];
            const double d = p.px[size_t(y) * p.w + x] - s / 256.0;
            e += d * d;
        }
    return e;
}

// The two samplers: the smooth part as the 7 x 7 blur (Eye Enlarge) and as the 9 x 9 one (Face
// Contouring). Both copy whole positions, move edges without ringing or steps and interpolate ramps.
const struct {
    const char* name;
    uint8_t (*sample)(const LumaSource&, int32_t, int32_t);
} kSamplers[] = {{"7 x 7 split", sampleKeepingGrain}, {"9 x 9 split", sampleKeepingFinerGrain}};

TEST(GrainResample, WholePositionsAndStillTailsCopyTheirPixel) {
    Plane p = tiledGrain(24, 20, 20);
    p.at(0, 0) = 3, p.at(23, 19) = 250;
    const LumaSource s = p.source();
    struct Case {
        int32_t x, y, sx, sy;  // the pixel and its source position, 1/256 px
        int expected;
    } cases[] = {
        {5, 7, 5 * 256, 7 * 256, p.at(5, 7)},
        {5, 7, 5 * 256 + 7, 7 * 256 - 7, p.at(5, 7)},      // within the still fraction: the pixel itself
        {0, 0, -3 * 256, -5 * 256, 3},                      // past the first row and column: the corner
        {23, 19, 30 * 256, 25 * 256, 250},                  // past the last ones
        {12, 3, 9 * 256, 4 * 256, p.at(9, 4)},              // a whole move takes the pixel it lands on
    };
    for (const auto& k : kSamplers)
        for (const Case& c : cases) {
            int32_t sx = c.sx, sy = c.sy;
            keepStill(c.x, c.y, &sx, &sy);
            EXPECT_EQ(k.sample(s, sx, sy), c.expected) << k.name << " " << c.x << "," << c.y;
        }
    // A move of a tenth of a pixel is a move: not taken as still.
    int32_t sx = 5 * 256 + 26, sy = 7 * 256;
    keepStill(5, 7, &sx, &sy);
    EXPECT_EQ(sx, 5 * 256 + 26);
}

TEST(GrainResample, GrainSampledBetweenPixelsKeepsItsEnergy) {
    const Plane src = tiledGrain(72, 72, 10);
    const double before = highPassEnergy(src, 8);
    // Sub-pixel moves along x, along y and both; half a pixel both ways is the hardest.
    const int32_t moves[][2] = {{128, 0}, {0, 128}, {64, 192}, {128, 128}, {32, 224}, {1000, -600}};
    for (const auto& m : moves) {
        Plane out(72, 72);
        for (int y = 0; y < 72; ++y)
            for (int x = 0; x < 72; ++x) out.at(x, y) = sampleKeepingGrain(src.source(), x * 256 + m[0], y * 256 + m[1]);
        const double after = highPassEnergy(out, 8);
        EXPECT_GE(after / before, 0.95) << "move " << m[0] << "," << m[1];
        EXPECT_LE(after / before, 1.05) << "move " << m[0] << "," << m[1];
    }
}

// Skin is shaded: fine grain on a slope, sampled between pixels, keeps its energy as on flat
// skin. The slopes stay below an edge's, where the grain is kept whole; there the four pixels
// nearest a position span less than the slope and the grain together, and holding the result to
// their range would clip the grain.
TEST(GrainResample, GrainOnShadedSkinKeepsItsEnergy) {
    const struct {
        double sigma;  // the grain's strength, levels
        int slope;     // levels per pixel, along x and along y alike
    } cases[] = {{4, 0}, {4, 2}, {4, 4}, {4, 6}, {10, 4}, {10, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "grain " << c.sigma << ", slope " << c.slope);
        // Shading that rises and falls along the diagonal every 24 pixels, so it stays in range.
        Plane src = tiledGrain(72, 72, c.sigma);
        for (int y = 0; y < 72; ++y)
            for (int x = 0; x < 72; ++x) {
                const int t = (x + y) % 48, ramp = t < 24 ? t : 48 - t;
                src.at(x, y) = uint8_t(std::clamp(int(src.at(x, y)) - 88 + c.slope * ramp, 0, 255));
            }
        const double before = highPassEnergy(src, 8);
        const int32_t moves[][2] = {{128, 0}, {0, 128}, {128, 128}, {64, 192}};
        for (const auto& m : moves) {
            Plane out(72, 72);
            for (int y = 0; y < 72; ++y)
                for (int x = 0; x < 72; ++x)
                    out.at(x, y) = sampleKeepingGrain(src.source(), x * 256 + m[0], y * 256 + m[1]);
            EXPECT_GE(highPassEnergy(out, 8) / before, 0.88) << "move " << m[0] << "," << m[1];
        }
    }
}

// Creases and fine lines of skin (a pixel or two wide, 15 to 55 levels deep, faintly grained) are
// texture too: moved by fractions of a pixel they keep their energy, where an interpolating
// kernel would blur them by a third at half a pixel.
TEST(GrainResample, CreasesMovedBetweenPixelsKeepTheirEnergy) {
    const int32_t n = 160;
    std::mt19937 g(5);
    std::uniform_real_distribution<double> u(0, 1);
    std::normal_distribution<double> grain(0, 3);
    std::vector<double> level(size_t(n) * n, 150);
    for (int k = 0; k < 50; ++k) {
        const double a = u(g) * 3.14159, cx = u(g) * n, cy = u(g) * n, depth = 15 + u(g) * 40, w = 0.6 + u(g) * 1.2;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const double across = (x - cx) * std::sin(a) - (y - cy) * std::cos(a);
                const double along = (x - cx) * std::cos(a) + (y - cy) * std::sin(a);
                if (std::fabs(along) <= 25) level[size_t(y) * n + x] -= depth * std::exp(-across * across / (2 * w * w));
            }
    }
    Plane src(n, n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            src.at(x, y) = uint8_t(std::clamp(std::lround(level[size_t(y) * n + x] + grain(g)), 0l, 255l));
    const double before = highPassEnergy(src, 8);
    const int32_t moves[][2] = {{128, 0}, {0, 128}, {128, 128}, {64, 192}};
    for (const auto& m : moves) {
        Plane out(n, n);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) out.at(x, y) = sampleKeepingGrain(src.source(), x * 256 + m[0], y * 256 + m[1]);
        EXPECT_GE(highPassEnergy(out, 8) / before, 0.93) << "move " << m[0] << "," << m[1];
    }
}

TEST(GrainResample, EdgeMovesSmoothlyWithoutRingingOrSteps) {
    // A vertical edge from 40 to 200 between columns 15 and 16, faintly grained on both sides.
    Plane src(32, 12);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 32; ++x) src.at(x, y) = uint8_t((x < 16 ? 40 : 200) + ((x * 7 + y * 3) % 5) - 2);
    for (const auto& k : kSamplers) {
        SCOPED_TRACE(k.name);
        std::vector<int> previous;
        for (int32_t f = 0; f <= 256; f += 16) {
            std::vector<int> row;
            for (int x = 8; x < 24; ++x) row.push_back(k.sample(src.source(), x * 256 + f, 6 * 256));
            for (size_t i = 0; i < row.size(); ++i) {
                // Within two levels of the two sides' grain (38-42, 198-202): no ringing; and rising
                // across the edge.
                EXPECT_GE(row[i], 36) << "f " << f << " x " << 8 + i;
                EXPECT_LE(row[i], 204) << "f " << f << " x " << 8 + i;
                if (i > 0 && i + 8 >= 14 && i + 8 <= 17) {
                    EXPECT_GE(row[i], row[i - 1] - 4) << "f " << f << " x " << 8 + i;
                }
            }
            // A sixteenth of a pixel further moves the edge's pixels by a sixteenth of its height and a
            // little (the kernel's slope), not by the step a nearest pixel would take.
            if (!previous.empty())
                for (size_t i = 0; i < row.size(); ++i) {
                    EXPECT_LE(std::abs(row[i] - previous[i]), 16) << "f " << f << " x " << 8 + i;
                }
            previous = row;
        }
    }
}

// A smooth picture is interpolated, not stepped: on a ramp every position between pixels gives
// the ramp's own value there, in each direction, and luma read every second byte (the packed
// layouts) gives the same as luma read byte by byte.
TEST(GrainResample, RampsInterpolateAndPackedLumaReadsAlike) {
    const struct {
        const char* name;
        int dx, dy;  // levels per pixel along x and y
    } ramps[] = {{"along x", 3, 0}, {"along y", 0, 3}, {"both ways", 2, -2}};
    for (const auto& r : ramps) {
        SCOPED_TRACE(r.name);
        Plane p(40, 40);
        std::vector<uint8_t> packed(size_t(80) * 40, 0);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x) {
                p.at(x, y) = uint8_t(100 + r.dx * (x - 20) + r.dy * (y - 20));
                packed[size_t(y) * 80 + 2 * x + 1] = p.at(x, y);
            }
        const LumaSource plain = p.source();
        const LumaSource pairs{packed.data() + 1, 80, 2, 40, 40};
        for (int32_t f : {32, 96, 128, 200}) {
            for (const auto& at : {std::pair<int, int>{15, 22}, {24, 17}}) {
                const int32_t sx = at.first * 256 + f, sy = at.second * 256 + (256 - f) / 2;
                const double want = 100 + r.dx * (sx / 256.0 - 20) + r.dy * (sy / 256.0 - 20);
                for (const auto& k : kSamplers) {
                    const int got = k.sample(plain, sx, sy);
                    EXPECT_LE(std::abs(got - want), 1.0) << k.name << " at " << sx << "," << sy;
                    EXPECT_EQ(k.sample(pairs, sx, sy), got) << k.name << " at " << sx << "," << sy;
                }
            }
        }
    }
}

}  // namespace

// Skin's grain is not white: pores and fine creases spread over two or three pixels, where the
// smooth part and the nearest pixel's grain both hold some of it and cancel in part at positions
// between pixels. Grain of that size keeps more of its energy through the finer split.
TEST(GrainResample, SkinSizedGrainKeepsItsEnergyThroughTheFinerSplit) {
    const int32_t n = 96;
    std::mt19937 g(3);
    std::normal_distribution<double> noise(0, 14);
    std::vector<double> white(size_t(n) * n), soft(size_t(n) * n);
    for (double& v : white) v = noise(g);
    // The white grain blurred by 1 2 1 both ways (wrapping, so every window holds alike).
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            double s = 0;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i)
                    s += (2 - std::abs(i)) * (2 - std::abs(j)) * white[size_t((y + j + n) % n) * n + (x + i + n) % n];
            soft[size_t(y) * n + x] = s / 16;
        }
    Plane src(n, n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            src.at(x, y) = uint8_t(std::clamp(std::lround(128 + soft[size_t(y) * n + x]), 0l, 255l));
    const double before = highPassEnergy(src, 10);
    struct Case {
        int32_t mx, my;
        double fine;  // the least share the finer split keeps (the coarser one falls short of it)
    } cases[] = {{128, 0, 0.975}, {0, 128, 0.975}, {128, 128, 0.955}, {64, 192, 0.995}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "move " << c.mx << "," << c.my);
        Plane coarse(n, n), fine(n, n);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                coarse.at(x, y) = sampleKeepingGrain(src.source(), x * 256 + c.mx, y * 256 + c.my);
                fine.at(x, y) = sampleKeepingFinerGrain(src.source(), x * 256 + c.mx, y * 256 + c.my);
            }
        const double kept = highPassEnergy(fine, 10) / before, coarseKept = highPassEnergy(coarse, 10) / before;
        EXPECT_GE(kept, c.fine);
        EXPECT_LE(kept, 1.05);
        EXPECT_GT(kept, coarseKept);
    }
}
