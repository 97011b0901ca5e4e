// Colour-cast estimation: the four variants on images with and without a cast, the
// evidence rules that answer "neutral", and the grid, sort and gain routines.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "analysis/analysis_passes.h"
#include "failing_host.h"
#include "test_images.h"

namespace {

using vmr_test::Image16;
using vmr_test::Image8;

// Drives colour-cast estimation through its 8- and 16-bit entry points, then tests the histogram,
// sort, smoothing and gain routines on their own. Pictures come from a filler function or from a
// photo with a cast laid over it, and pass through Estimate8 or Estimate16, which gather the
// return value and the outputs in one struct. Expected gains follow from the grid cell a colour
// lands in, with 50 as neutral. The routine tests skip the pictures and build histograms or sorted
// cell lists by hand.
struct TintResult {
    int32_t returned;
    float concentration, start;
    float gain[3];
};

TintResult Estimate8(Image8& image, int32_t variant) {
    TintResult r{};
    r.concentration = r.start = -1.0f;  // "not written" shows as -1
    const uint8_t* base = image.bytes.data();
    r.returned =
        vmr::EstimateTint8(base, base + 1, base + 2, image.height, image.width, image.stride, 3, variant, 10,
                           0, &r.concentration, &r.start, &r.gain[0], &r.gain[1], &r.gain[2]);
    return r;
}

// The row stride counts 16-bit samples, not bytes, because the estimator uses it to index uint16_t
// data.
TintResult Estimate16(Image16& image, int32_t variant) {
    TintResult r{};
    r.concentration = r.start = -1.0f;
    const uint16_t* base = image.words.data();
    r.returned =
        vmr::EstimateTint16(base, base + 1, base + 2, image.height, image.width, image.width * 3, 3, variant,
                            10, 0, &r.concentration, &r.start, &r.gain[0], &r.gain[1], &r.gain[2]);
    return r;
}

using Filler = std::function<void(int32_t x, int32_t y, int* r, int* g, int* b)>;

// The default 128 x 128 gives the estimator 16 x 16 = 256 samples, since it reads every eighth
// pixel of every eighth row.
Image8 Make(const Filler& f, int32_t w = 128, int32_t h = 128) {
    Image8 image(w, h);
    image.fillWith(f);
    return image;
}

// A deterministic spread of values in [lo, hi].
int Spread(int32_t x, int32_t y, int lo, int hi) {
    return lo + (x * 7 + y * 13 + (x * y) % 11) % (hi - lo + 1);
}

// The return value is not checked because it does not say that a cast was found: variant 3 returns
// 1 for the grey picture although its gains are 1.
TEST(TintEstimation, ImagesWithoutEvidenceOfACastStayNeutral) {
    struct Case {
        const char* name;
        Filler fill;
        std::vector<int32_t> variants;
    };
    const Case cases[] = {
        {"grey at many levels",
         [](int32_t x, int32_t y, int* r, int* g, int* b) { *r = *g = *b = Spread(x, y, 31, 245); },
         {0, 1, 2, 3}},
        // Every sample has a channel at or below 30: nothing enters the chroma grid.
        {"very dark photo",
         [](int32_t x, int32_t y, int* r, int* g, int* b) {
             *r = Spread(x, y, 5, 60);
             *g = Spread(y, x, 3, 40);
             *b = Spread(x + 3, y, 0, 30);
         },
         {0, 1, 2, 3}},
        // Every sample above the white points: variant 2 admits none either.
        {"bright everywhere",
         [](int32_t x, int32_t y, int* r, int* g, int* b) {
             *r = Spread(x, y, 246, 255);
             *g = Spread(y, x, 246, 254);
             *b = Spread(x + 1, y, 246, 253);
         },
         {0, 1, 2, 3}},
        // Blue clipped at 255 with the highest mean while red and green stay low.
        {"blue clipped alone",
         [](int32_t x, int32_t y, int* r, int* g, int* b) {
             *r = Spread(x, y, 60, 150);
             *g = Spread(y, x, 50, 160);
             *b = 255;
         },
         {0, 1, 2, 3}},
        // The cast sits only in samples whose blue is at the dark limit, which never enter.
        {"cast only in samples at the dark limit",
         [](int32_t x, int32_t y, int* r, int* g, int* b) {
             // Blocks are 8 pixels wide and the estimator steps by 8, so it reads one pixel per
             // block and half of those carry the cast. Blue 30 is not above the dark limit, which
             // leaves the grey half alone in the grid.
             if ((x / 8 + y / 8) % 2) {
                 *r = *g = *b = Spread(x, y, 60, 200);
             } else {
                 *r = 200;
                 *g = 120;
                 *b = 30;
             }
         },
         {3}},
    };
    for (const Case& c : cases) {
        Image8 image = Make(c.fill);
        for (int32_t v : c.variants) {
            SCOPED_TRACE(std::string(c.name) + ", variant " + std::to_string(v));
            const TintResult r = Estimate8(image, v);
            EXPECT_EQ(r.gain[0], 1.0f);
            EXPECT_NEAR(r.gain[1], 1.0f, 1e-4);
            EXPECT_NEAR(r.gain[2], 1.0f, 1e-4);
            // Variant 3 returns without writing the concentration once samples have entered; the
            // preset -1 then passes this check as well.
            EXPECT_FALSE(std::isnan(r.concentration));
        }
    }
}

TEST(TintEstimation, EmptyChromaGridWritesTheNeutralResult) {
    // A very dark photo: without a guard variants 0 and 1 picked a far corner cell and
    // variant 2 computed its start fraction from 0 / 0.
    Image8 dark = Make([](int32_t x, int32_t y, int* r, int* g, int* b) {
        *r = Spread(x, y, 2, 29);
        *g = Spread(y, x, 4, 28);
        *b = Spread(x + 5, y, 1, 27);
    });
    for (int32_t v = 0; v < 4; ++v) {
        SCOPED_TRACE(testing::Message() << "variant " << v);
        const TintResult r = Estimate8(dark, v);
        EXPECT_EQ(r.returned, 0);
        // The preset was -1, so 0 shows that the neutral exit wrote the value and did not merely
        // return.
        EXPECT_EQ(r.concentration, 0.0f);
        EXPECT_EQ(r.start, 0.0f);
        EXPECT_EQ(r.gain[1], 1.0f);
        EXPECT_EQ(r.gain[2], 1.0f);
    }
}

// For the warm colour 180 / 200 = 0.9 is green cell 45 and 160 / 200 = 0.8 is blue cell 40. For
// the cold one 2 - 150 / 165 = 1.09 is cut to cell 54, or 1.08, so the green gain is 0.92 and not
// the exact 0.909.
TEST(TintEstimation, UniformCastMovesItsCellOntoNeutral) {
    struct Case {
        const char* name;
        int r, g, b;
        float gainG, gainB;
    };
    // Variant 3 takes the grid's mean: green 200/180 and blue 200/160 for the first.
    for (const Case& c : {Case{"warm", 200, 180, 160, 1.0f / 0.9f, 1.0f / 0.8f},
                          // Above red the coordinate is 2 - r / x: cells 54 and 58.
                          Case{"cold", 150, 165, 180, 2.0f - 1.08f, 2.0f - 1.16f}}) {
        SCOPED_TRACE(c.name);
        Image8 image = Make([&](int32_t, int32_t, int* r, int* g, int* b) {
            *r = c.r;
            *g = c.g;
            *b = c.b;
        });
        const TintResult mean = Estimate8(image, 3);
        EXPECT_EQ(mean.returned, 1);
        EXPECT_FLOAT_EQ(mean.gain[0], 1.0f);
        EXPECT_NEAR(mean.gain[1], c.gainG, 2e-3);
        EXPECT_NEAR(mean.gain[2], c.gainB, 2e-3);

        // Samples times 256 match the 16-bit dark limit and white point, which are scaled alike,
        // so the colours land in the same cells as in the 8-bit run.
        Image16 deep(128, 128);
        deep.fillWith([&](int32_t, int32_t, int* r, int* g, int* b) {
            *r = c.r * 256;
            *g = c.g * 256;
            *b = c.b * 256;
        });
        const TintResult mean16 = Estimate16(deep, 3);
        EXPECT_NEAR(mean16.gain[1], c.gainG, 2e-3);
        EXPECT_NEAR(mean16.gain[2], c.gainB, 2e-3);
    }
}

TEST(TintEstimation, CastOnAPhotoIsFoundAndBounded) {
    // A real photo with a strong blue cast laid over it.
    Image8 photo = vmr_test::LoadChelsea();
    ASSERT_GT(photo.width, 0) << "fixture missing";
    for (int32_t y = 0; y < photo.height; ++y)
        for (int32_t x = 0; x < photo.width; ++x) {
            uint8_t* p = photo.px(x, y);
            // A grey of 100 becomes 60, 80, 140. Against red that is cell 62 for green and 78 for
            // blue, and moving those onto neutral takes gains of 0.76 and 0.44.
            p[0] = uint8_t(p[0] * 6 / 10);
            p[1] = uint8_t(p[1] * 8 / 10);
            p[2] = uint8_t(std::min(245, p[2] * 12 / 10 + 20));
        }
    for (int32_t v = 0; v < 4; ++v) {
        SCOPED_TRACE(testing::Message() << "variant " << v);
        const TintResult r = Estimate8(photo, v);
        EXPECT_EQ(r.returned, 1);
        EXPECT_EQ(r.gain[0], 1.0f);
        for (int c = 1; c < 3; ++c) {
            EXPECT_GE(r.gain[c], 0.2f);
            EXPECT_LE(r.gain[c], 5.0f);
        }
        // The nearest-cell and mean variants remove the cast; the box variants may
        // keep it when the white points do not justify it.
        if (v == 0 || v == 3) {
            EXPECT_LT(r.gain[2], 0.9f);
            // Blue was raised the most against red, so it needs at least as strong a reduction as
            // green.
            EXPECT_LE(r.gain[2], r.gain[1]);
        }
    }
}

TEST(TintEstimation, GateRejectsASpikeAtOneEnd) {
    // Red: most samples at 40, a thin spread above; the cast in green and blue would
    // otherwise be removed.
    Image8 image = Make([](int32_t x, int32_t y, int* r, int* g, int* b) {
        // On the lattice x + y is a multiple of 8, so 52 of the 256 samples leave the spike and
        // 204, about 80 %, stay at 40. That is more than the 70 % of the weight at which the gate
        // rejects.
        const bool spike = (x + y) % 10 != 0;
        *r = spike ? 40 : Spread(x, y, 41, 200);
        *g = Spread(y, x, 40, 120);
        *b = Spread(x + 2, y, 60, 200);
    });
    for (int32_t v = 0; v < 4; ++v) {
        SCOPED_TRACE(testing::Message() << "variant " << v);
        const TintResult r = Estimate8(image, v);
        EXPECT_EQ(r.returned, 0);
        EXPECT_EQ(r.gain[1], 1.0f);
        EXPECT_EQ(r.gain[2], 1.0f);
    }
}

TEST(TintEstimation, RefusedWorkBuffersGiveTheNeutralResult) {
    // A blue cast over enough samples that every variant removes it.
    Image8 image = Make(
        [](int32_t x, int32_t y, int* r, int* g, int* b) {
            const int v = Spread(x, y, 80, 200);
            *r = v * 6 / 10;
            *g = v * 8 / 10;
            *b = v;
        },
        512, 512);
    Image16 deep(512, 512);
    deep.fillWith([](int32_t x, int32_t y, int* r, int* g, int* b) {
        const int v = Spread(x, y, 80, 200) * 256;
        *r = v * 6 / 10;
        *g = v * 8 / 10;
        *b = v;
    });
    struct Case {
        const char* name;
        bool sixteen;
        int32_t variant;
    };
    // 8-bit variants 1 and 2 take log histograms; the 16-bit driver takes its histograms.
    for (const Case& c : {Case{"8-bit variant 1", false, 1}, Case{"8-bit variant 2", false, 2},
                          Case{"16-bit variant 0", true, 0}, Case{"16-bit variant 3", true, 3}}) {
        SCOPED_TRACE(c.name);
        // The control run is made before the failing host exists and shows that there is a cast to
        // lose.
        const TintResult normal = c.sixteen ? Estimate16(deep, c.variant) : Estimate8(image, c.variant);
        EXPECT_NE(normal.gain[2], 1.0f) << "the cast is found when memory is there";
        vmr_test::FailingHost host;
        host.failAt = 1;
        const TintResult r = c.sixteen ? Estimate16(deep, c.variant) : Estimate8(image, c.variant);
        EXPECT_EQ(r.returned, 0);
        // Variants 1 and 2 have already stored a concentration and a start fraction when their log
        // histograms are refused, so the zeros show that the neutral result replaced them.
        EXPECT_EQ(r.concentration, 0.0f);
        EXPECT_EQ(r.start, 0.0f);
        EXPECT_EQ(r.gain[1], 1.0f);
        EXPECT_EQ(r.gain[2], 1.0f);
        EXPECT_EQ(host.outstanding.load(), 0);
    }
}

TEST(TintRoutines, IsHistogramUsable) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, float>> bins;
        int32_t usable;
    };
    // Bins 10 to 19 span 10, so 30 % is 3 and an end zone holds 4 bins. The bottom spike has 93 of
    // 99 there, above the 69.3 needed, and is rejected.
    const Case cases[] = {
        {"single occupied bin", {{100, 50.0f}}, 1},
        {"empty", {}, 1},
        {"flat",
         {{10, 5}, {11, 5}, {12, 5}, {13, 5}, {14, 5}, {15, 5}, {16, 5}, {17, 5}, {18, 5}, {19, 5}},
         1},
        {"spike at the bottom holding most",
         {{10, 90}, {11, 1}, {12, 1}, {13, 1}, {14, 1}, {15, 1}, {16, 1}, {17, 1}, {18, 1}, {19, 1}},
         0},
        {"spike at the top holding most",
         {{10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1}, {15, 1}, {16, 1}, {17, 1}, {18, 1}, {19, 90}},
         0},
        {"end bin not above 1.3 x the interior",
         {{10, 30}, {11, 25}, {12, 1}, {13, 1}, {14, 1}, {15, 1}, {16, 1}, {17, 1}, {18, 1}, {19, 1}},
         1},
        {"spike at the bottom without the mass",
         {{10, 20}, {11, 1}, {12, 1}, {13, 1}, {14, 15}, {15, 15}, {16, 15}, {17, 15}, {18, 1}, {19, 1}},
         1},
    };
    // Height or weight alone does not reject. In the 1.3 x case 30 is below 1.3 * 25 = 32.5. In
    // the last case 20 exceeds 1.3 * 15 = 19.5, but the low zone holds 23 of 85 where 59.5 are
    // needed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> h(256, 0.0f);
        for (auto [bin, count] : c.bins) h[bin] = count;
        EXPECT_EQ(vmr::IsHistogramUsable(h.data(), 1.3f, 30.0f, 70.0f, 256), c.usable);
    }
}

TEST(TintRoutines, SortWithCompanionsKeepsRowsAndColumnsWithTheirValues) {
    for (int32_t n : {1, 2, 7, 100, 10201}) {
        SCOPED_TRACE(testing::Message() << "n " << n);
        std::mt19937 random(static_cast<unsigned>(n));
        std::vector<float> values(n);
        std::vector<int32_t> rows(n), cols(n);
        for (int32_t i = 0; i < n; ++i) {
            values[i] = static_cast<float>(random() % 50);  // many ties
            // The row starts as the entry's own index, so after the sort it tells where the value
            // came from.
            rows[i] = i;
            cols[i] = i * 3;
        }
        const std::vector<float> original = values;
        vmr::SortWithCompanions(values.data(), rows.data(), cols.data(), n);
        for (int32_t i = 0; i < n; ++i) {
            if (i > 0) {
                ASSERT_LE(values[i - 1], values[i]) << "at " << i;
            }
            // Tied values may end in a different order, so the check follows the row back to the
            // original value.
            ASSERT_EQ(values[i], original[rows[i]]);
            ASSERT_EQ(cols[i], rows[i] * 3);
        }
    }
}

// Sorted cells whose first `n` entries span the given row and column ranges.
struct Cells {
    std::vector<int32_t> rows, cols;
    // Entries after the first n stay at 50, the neutral cell. Reading one too many would stretch a
    // range onto neutral and turn an expected correction into a gain of 1.
    Cells(int32_t n, int32_t r0, int32_t r1, int32_t c0, int32_t c1) : rows(10201, 50), cols(10201, 50) {
        for (int32_t i = 0; i < n; ++i) {
            rows[i] = i % 2 ? r1 : r0;
            cols[i] = i % 2 ? c1 : c0;
        }
    }
};

// Rows 30 to 45 lie below 50 and move by 45, the edge nearest to it: 45 / 50 = 0.9, gain 1 / 0.9.
// Columns 60 to 80 move by 60: 1.2, gain 0.8. With the axes on opposite sides both gains stay 1.
TEST(TintRoutines, BoxEdgeGainsMoveTheNearestEdgeOntoNeutral) {
    struct Case {
        const char* name;
        int32_t r0, r1, c0, c1;
        float gainG, gainB;
    };
    const Case cases[] = {
        {"straddle, straddle", 40, 60, 45, 55, 1.0f, 1.0f},
        {"below, straddle", 30, 45, 45, 55, 1.0f / 0.9f, 1.0f},
        {"above, straddle", 55, 70, 45, 55, 2.0f - 1.1f, 1.0f},
        {"straddle, below", 40, 60, 20, 40, 1.0f, 1.0f / 0.8f},
        {"straddle, above", 40, 60, 60, 80, 1.0f, 2.0f - 1.2f},
        {"below, below", 30, 45, 20, 40, 1.0f / 0.9f, 1.0f / 0.8f},
        {"above, above", 55, 70, 60, 80, 2.0f - 1.1f, 2.0f - 1.2f},
        {"below, above", 30, 45, 60, 80, 1.0f, 1.0f},
        {"above, below", 55, 70, 20, 40, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // x = 0.1 % of 10201 cells: the leading 10 entries.
        Cells cells(10, c.r0, c.r1, c.c0, c.c1);
        float g[3];
        vmr::BoxEdgeGains(cells.rows.data(), cells.cols.data(), 0.1f, &g[0], &g[1], &g[2]);
        EXPECT_EQ(g[0], 1.0f);
        EXPECT_NEAR(g[1], c.gainG, 1e-5);
        EXPECT_NEAR(g[2], c.gainB, 1e-5);
    }
}

TEST(TintRoutines, NearestNeutralGains) {
    struct Case {
        const char* name;
        std::vector<std::pair<int32_t, int32_t>> leading;  // (row, column) of the first entries
        float gainG, gainB;
    };
    // (45, 40) and (44, 44) have squared distances 125 and 72, so the second wins with 44 / 50 =
    // 0.88. (40, 45) and (60, 45) tie at 125 and the earlier one counts. In the last case 0.1 and
    // 1.9 are clamped to 0.2 and 1.8.
    const Case cases[] = {
        {"dominant cells surround neutral", {{45, 45}, {55, 55}, {50, 40}, {48, 60}}, 1.0f, 1.0f},
        {"nearest cell wins", {{30, 30}, {45, 40}, {20, 20}, {44, 44}}, 1.0f / 0.88f, 1.0f / 0.88f},
        {"earliest of equally near cells",
         {{40, 45}, {60, 45}, {30, 30}, {35, 35}},
         1.0f / 0.8f,
         1.0f / 0.9f},
        {"ratios clamped to 0.2", {{5, 95}, {6, 96}, {7, 97}, {8, 98}}, 1.0f / 0.2f, 2.0f - 1.8f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> rows(10201, 0), cols(10201, 0);
        // The leading 10 entries repeat the given cells.
        for (int32_t i = 0; i < 10; ++i) {
            rows[i] = c.leading[i % c.leading.size()].first;
            cols[i] = c.leading[i % c.leading.size()].second;
        }
        float g[3];
        vmr::NearestNeutralGains(rows.data(), cols.data(), 0.1f, 0.1f, &g[0], &g[1], &g[2]);
        EXPECT_EQ(g[0], 1.0f);
        EXPECT_NEAR(g[1], c.gainG, 1e-5);
        EXPECT_NEAR(g[2], c.gainB, 1e-5);
    }
}

TEST(TintRoutines, SmoothChromaGridSpreadsAnImpulseSymmetrically) {
    std::vector<float> grid(101 * 101, 0.0f);
    grid[50 * 101 + 50] = 1.0f;
    vmr::SmoothChromaGrid(grid.data(), 1.5f);
    const double b = std::exp(-std::log(2.0) / 1.5);  // 0.63
    EXPECT_NEAR(b, 0.63, 1e-3);
    // A forward and a backward pass leave 1 + b^2 + b^4 + ... = 1 / (1 - b^2), about 1.66, at the
    // centre of one axis. The second axis squares it to 2.75, and one step away the value is b
    // times that.
    const double centre = 1.0 / (1.0 - b * b);
    EXPECT_NEAR(grid[50 * 101 + 50], centre * centre, 1e-3);
    EXPECT_NEAR(grid[50 * 101 + 51], centre * centre * b, 1e-3);
    EXPECT_FLOAT_EQ(grid[50 * 101 + 49], grid[50 * 101 + 51]);
    EXPECT_FLOAT_EQ(grid[49 * 101 + 50], grid[50 * 101 + 49]);
    EXPECT_GT(grid[0], 0.0f);  // no cutoff: the far corner gets a trace
}

TEST(TintRoutines, MeanChromaGainsOfAnEmptyGridAreNeutral) {
    std::vector<float> values(10201, 0.0f);
    // Cells 7 and 93 lie far from 50, so a mean that took them in despite the zero weights would
    // show in the gains.
    std::vector<int32_t> rows(10201, 7), cols(10201, 93);
    float g[3];
    vmr::MeanChromaGains(values.data(), rows.data(), cols.data(), &g[0], &g[1], &g[2]);
    EXPECT_EQ(g[0], 1.0f);
    EXPECT_EQ(g[1], 1.0f);
    EXPECT_EQ(g[2], 1.0f);
}

}  // namespace
