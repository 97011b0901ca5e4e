// Walk plans lay each classifier's integral reads out once per window geometry; what they give
// must be exactly what the evaluators and runCascade give, for every classifier of every
// shipped cascade, under all eight symmetries, at both model sizes and many scales.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <vector>

#include "cascade_model.h"
#include "walk_fixtures.h"
#include "walk_plans.h"

namespace {

using namespace vmfd;
using fdwalk::Integral;
using fdwalk::modelSizeOf;

std::vector<const CascadeModel*> shippedCascades() { return fdwalk::shippedCascades(true); }

WindowContext contextAt(const Integral& im, int x, int y, int scale, int modelSize, int table,
                        int32_t contrast) {
    WindowContext c{};
    c.rowLength = im.width;
    c.origin = im.sum.data() + static_cast<ptrdiff_t>(y - 1) * im.width + (x - 1);
    c.scale = scale;
    c.roll = 0;
    c.blockSize = scale >> 10;
    c.blockRowStep = c.blockSize * c.rowLength;
    c.modelSize = modelSize;
    c.contrastFactor = contrast;
    c.areaFactor = fdwalk::areaFactorOf(scale);
    c.tolerance = 0;
    c.evaluators = &kEvaluatorTables[table];
    return c;
}

TEST(WalkPlans, EveryClassifierGivesItsEvaluatorsOutput) {
    const Integral im(400, 300, 7);
    const std::vector<const CascadeModel*> cascades = shippedCascades();
    ASSERT_GE(cascades.size(), 12u);
    std::mt19937 rng(11);
    const int scales[] = {1024, 1100, 1317, 1536, 2048, 2900, 4093, 6000};
    const int32_t contrasts[] = {14, 37, 120, 900};
    PlannedFeature f{};
    size_t compared = 0, distinctOutputs = 0;
    for (const CascadeModel* cascade : cascades) {
        const int P = modelSizeOf(*cascade);
        for (int t = 0; t < kSymmetryCount; ++t)
            for (int scale : scales) {
                const int n = (scale * P) >> 10;
                // Windows well inside, so reads left of and above the window stay in the image.
                const int x = 40 + static_cast<int>(rng() % static_cast<unsigned>(im.width - n - 80));
                const int y = 40 + static_cast<int>(rng() % static_cast<unsigned>(im.height - n - 80));
                const int32_t contrast = contrasts[rng() % 4];
                const WindowContext c = contextAt(im, x, y, scale, P, t, contrast);
                std::set<int> outputs;
                for (uint32_t s = 0; s < cascade->stageCount; ++s)
                    for (uint32_t i = 0; i < cascade->stages[s].count; ++i) {
                        const WeakClassifier& wc = *cascade->stages[s].at(i);
                        if (wc.kind == kCentreSurround) continue;  // never planned
                        kFeaturePlanners[t][wc.kind](wc, P, scale, im.width, f);
                        const int expected = kEvaluatorTables[t].evaluate[wc.kind](c, wc);
                        const int got = plannedOutput(f, c.origin, c.contrastFactor, c.areaFactor);
                        if (got != expected) {
                            ADD_FAILURE()
                                << "table " << t << " kind " << int(wc.kind) << " at (" << int(wc.x) << ", "
                                << int(wc.y) << ") scale " << scale << ": " << got << " != " << expected;
                        }
                        EXPECT_EQ(f.threshold, wc.threshold);
                        outputs.insert(got);
                        ++compared;
                    }
                distinctOutputs += outputs.size();
            }
    }
    // The windows must exercise the tables, not sit on one flat output.
    EXPECT_GT(distinctOutputs, compared / 20);
}

// Walks `perPlan` windows at random places of every shipped cascade, `rounds` times under
// each strict and tolerant mode, a random symmetry and the scale pickScale(rng, round) each
// time, with runCascade and with runPlannedCascade, and expects the same from both.
struct WalkCounts {
    size_t walks = 0, passed = 0;
    std::set<int> outcomes;
};
template <class PickScale>
WalkCounts compareWalks(const Integral& im, int rounds, int perPlan, unsigned seed, PickScale pickScale) {
    const std::vector<const CascadeModel*> cascades = shippedCascades();
    auto cache = std::make_unique<WalkPlanCache>();
    clearWalkPlans(*cache);
    std::mt19937 rng(seed);
    struct Mode {
        int32_t tolerance, roll;
    } modes[] = {{0, 0}, {70, 0}, {127, 30}, {100, 90}};
    WalkCounts counts;
    for (const Mode& m : modes)
        for (int round = 0; round < rounds; ++round)
            for (const CascadeModel* cascade : cascades) {
                const int P = modelSizeOf(*cascade);
                const int t = static_cast<int>(rng() % kSymmetryCount);
                const int scale = pickScale(rng, round);
                const int n = (scale * P) >> 10;
                WalkPlan* plan = findWalkPlan(*cache, *cascade, &kEvaluatorTables[t], scale, P, im.width);
                if (!plan) {  // only cascades with centre-surround features go without
                    EXPECT_EQ(cascade, kBuiltinFaceModel.eyeCascade);
                    continue;
                }
                for (int k = 0; k < perPlan; ++k) {
                    const int x = 30 + static_cast<int>(rng() % static_cast<unsigned>(im.width - n - 60));
                    const int y = 30 + static_cast<int>(rng() % static_cast<unsigned>(im.height - n - 60));
                    const int32_t contrast = 14 + static_cast<int32_t>(rng() % 300);
                    WindowContext c = contextAt(im, x, y, scale, P, t, contrast);
                    c.tolerance = m.tolerance;
                    c.roll = m.roll;
                    const int expected = runCascade(c, *cascade);
                    const int got = runPlannedCascade(*plan, c.origin, c.contrastFactor, c.areaFactor,
                                                      m.tolerance, m.roll);
                    if (got != expected) {
                        ADD_FAILURE() << "tolerance " << m.tolerance << " table " << t << " scale " << scale
                                      << " at (" << x << ", " << y << "): " << got << " != " << expected;
                    }
                    ++counts.walks;
                    counts.passed += expected >= 0 ? 1 : 0;
                    counts.outcomes.insert(expected);
                }
            }
    return counts;
}

TEST(WalkPlans, WalksMatchRunCascadeStrictAndTolerant) {
    const WalkCounts counts = compareWalks(Integral(360, 280, 3), 6, 40, 5, [](std::mt19937& rng, int) {
        return 1024 + static_cast<int>(rng() % 3000);
    });
    // The tolerant walks with a wide allowance carry some windows through every classifier.
    EXPECT_GT(counts.passed, 0u) << "of " << counts.walks;
}

// Windows over 704 pixels bin their features in 64 bits with a fractional area factor; their
// planned walks must give what runCascade and the evaluators give there too.
TEST(WalkPlans, WideWindowsWalkAsRunCascadeWalksThem) {
    const WalkCounts counts = compareWalks(Integral(1100, 1060, 9), 3, 6, 23, [](std::mt19937&, int round) {
        const int scales[] = {kWideWindowScale + 1, 36000, 41000};
        return scales[round];
    });
    EXPECT_GT(counts.passed, 0u) << "of " << counts.walks;
    EXPECT_GT(counts.outcomes.size(), 3u);
}

TEST(WalkPlans, OneGeometryOnePlanAndEveryKeyFieldCounts) {
    auto cache = std::make_unique<WalkPlanCache>();
    clearWalkPlans(*cache);
    const CascadeModel& a = *kBuiltinFaceModel.frontal->entries[2];
    const CascadeModel& b = *kBuiltinFaceModel.frontal->entries[3];
    const EvaluatorTable* t0 = &kEvaluatorTables[0];
    const EvaluatorTable* t4 = &kEvaluatorTables[4];
    WalkPlan* base = findWalkPlan(*cache, a, t0, 2048, 22, 640);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(findWalkPlan(*cache, a, t0, 2048, 22, 640), base);
    struct Case {
        const char* name;
        const CascadeModel* cascade;
        const EvaluatorTable* table;
        int32_t scale, modelSize, rowLength;
    } cases[] = {
        {"cascade", &b, t0, 2048, 22, 640},    {"table", &a, t4, 2048, 22, 640},
        {"scale", &a, t0, 2049, 22, 640},      {"model size", &a, t0, 2048, 14, 640},
        {"row length", &a, t0, 2048, 22, 641},
    };
    for (const Case& c : cases) {
        WalkPlan* p = findWalkPlan(*cache, *c.cascade, c.table, c.scale, c.modelSize, c.rowLength);
        ASSERT_NE(p, nullptr) << c.name;
        EXPECT_EQ(p->cascade, c.cascade) << c.name;
        EXPECT_EQ(p->table, c.table) << c.name;
        EXPECT_EQ(p->scale, c.scale) << c.name;
        EXPECT_EQ(p->modelSize, c.modelSize) << c.name;
        EXPECT_EQ(p->rowLength, c.rowLength) << c.name;
    }
    // A table outside the eight, or a cascade too long for a plan, is walked without one.
    EvaluatorTable foreign = kEvaluatorTables[0];
    EXPECT_EQ(findWalkPlan(*cache, a, &foreign, 2048, 22, 640), nullptr);
}

}  // namespace
