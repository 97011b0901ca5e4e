// The 192-pixel level fit with small hand-built models: regression limits, inactive
// landmarks, coefficient limits only in the second full-shape constraint, edges and refused
// blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "../../tests/kit_test_support.h"
#include "locator/level_fits.h"

using namespace vmrk;
using vmrk_test::CountingAllocator;

namespace {

// Unit component value: projection and rebuild of one coordinate give it back unchanged.
constexpr int32_t kUnit = 65536;

struct Model192 {
    Model192() {
        for (int i = 0; i < 62; ++i) {
            start[2 * i] = (30 + (i % 10) * 13) * 1024 + 200;
            start[2 * i + 1] = (30 + (i / 10) * 20) * 1024 + 300;
        }
        shape62.assign(size_t(37) * 124, 0);
        for (int i = 0; i < 62; ++i) {
            shape62[size_t(i)] = start[2 * i] * 64;
            shape62[size_t(62 + i)] = start[2 * i + 1] * 64;
        }
        // Components 1 and 2 keep landmark 0 where the fit moved it.
        shape62[size_t(1 * 124 + 0)] = kUnit;
        shape62[size_t(2 * 124 + 62)] = kUnit;
        groupModel(&eye12, 12, 12, 16);
        groupModel(&mouth12, 32, 12, 16);
        groupModel(&nose8, 24, 8, 6);
        limits.assign(36, 1 << 30);
        regressors.assign(size_t(50) * 144, 0);
        searchWeights.assign(size_t(12) * 72, 0);
        for (int k = 0; k < 12; ++k) windows.insert(windows.end(), {k < 3 || k > 8 ? 5120 : 4096, 1024});
        kind.assign(64, 0);
        regressed.assign(64, 0);
        active.assign(64, 1);
        for (int i = 0; i < 62; ++i) {
            kind[size_t(i)] = i <= 46;
            regressed[size_t(i)] = !((i >= 47 && i <= 52) || (i >= 56 && i <= 61));
        }
        classifiers.assign(size_t(16) * kClassifierBytes, 0);
        extents.assign(64, 4);
        bias.assign(16, 0);
        tables = {extents.data(), bias.data(), classifiers.data(), extents.data(), bias.data(), classifiers.data()};
    }
    // A sub-model of n points from landmark first whose mean is the start shape, no components.
    void groupModel(std::vector<int32_t>* m, int first, int n, int K) {
        m->assign(size_t(1 + K) * size_t(2 * n), 0);
        for (int j = 0; j < n; ++j) {
            (*m)[size_t(j)] = start[2 * (first + j)] * 64;
            (*m)[size_t(n + j)] = start[2 * (first + j) + 1] * 64;
        }
    }
    LevelModel192 model() {
        LevelModel192 m{};
        m.modeLimits = limits.data();
        m.shapeModel62 = shape62.data();
        m.eyeModel12 = eye12.data();
        m.mouthModel12 = mouth12.data();
        m.noseModel8 = nose8.data();
        m.pointRegressors = regressors.data();
        m.searchWeights = searchWeights.data();
        m.descriptorKind = kind.data();
        m.regressed = regressed.data();
        m.activeLandmarks = active.data();
        m.searchWindows = windows.data();
        return m;
    }
    int32_t start[124];
    std::vector<int32_t> shape62, eye12, mouth12, nose8, limits, regressors, searchWeights, windows, extents, bias;
    std::vector<uint8_t> kind, regressed, active, classifiers;
    RectClassifierTables tables{};
};

std::vector<uint8_t> randomImage(uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> p(192 * 192);
    for (auto& v : p) v = uint8_t(rng() % 256);
    return p;
}

struct Face {
    explicit Face(RetouchAllocator* a) {
        face.allocator = a;
        face.fitState = &state;
    }
    FaceFitState state{};
    LocatorFace face{};
};

}  // namespace

TEST(KitLocatorLevel192, RegressionMovesAtMostSixPixels) {
    struct Case {
        int32_t wx, wy;     // every weight of the x and y halves of landmark 0's regressor
        int32_t mx, my;     // expected move
    } cases[] = {{100000, -100000, -6144, 6144}, {-100000, 100000, 6144, -6144}, {0, 0, 0, 0}};
    const auto image = randomImage(1);
    for (const Case& c : cases) {
        Model192 f;
        for (int v = 0; v < 72; ++v) f.regressors[size_t(v)] = c.wx, f.regressors[size_t(72 + v)] = c.wy;
        const LevelModel192 m = f.model();
        CountingAllocator alloc;
        Face face(alloc.get());
        int32_t pts[124];
        std::memcpy(pts, f.start, sizeof pts);
        ASSERT_EQ(fitLevel192WithTables(&face.face, &m, &f.tables, image.data(), pts), 0);
        EXPECT_EQ(pts[0], f.start[0] + c.mx);
        EXPECT_EQ(pts[1], f.start[1] + c.my);
        // Everything else sits on its sub-model or shape mean, which is where it started.
        EXPECT_EQ(std::vector<int32_t>(pts + 2, pts + 124), std::vector<int32_t>(f.start + 2, f.start + 124));
        EXPECT_EQ(alloc.outstanding(), 0);
    }
}

TEST(KitLocatorLevel192, InactiveLandmarksLeaveOnlyConstraintsAndClassifierPasses) {
    // With every landmark inactive, strong regressors and search weights change nothing: the
    // result equals the fit with empty regressors and weights.
    const auto image = randomImage(2);
    Model192 strong;
    for (auto& v : strong.regressors) v = 90000;
    for (auto& v : strong.searchWeights) v = -70000;
    strong.active.assign(64, 0);
    Model192 empty;
    empty.active.assign(64, 0);
    // Start away from the means so that the constraints have work to do.
    int32_t a[124], b[124];
    for (int i = 0; i < 124; ++i) a[i] = b[i] = strong.start[i] + ((i * 37) % 11 - 5) * 300;
    const LevelModel192 ms = strong.model(), me = empty.model();
    CountingAllocator alloc;
    Face face(alloc.get());
    ASSERT_EQ(fitLevel192WithTables(&face.face, &ms, &strong.tables, image.data(), a), 0);
    ASSERT_EQ(fitLevel192WithTables(&face.face, &me, &empty.tables, image.data(), b), 0);
    EXPECT_EQ(std::vector<int32_t>(a, a + 124), std::vector<int32_t>(b, b + 124));
    // The constraints did run: the eye group is back on its mean.
    for (int i = 12; i < 24; ++i) EXPECT_EQ(a[2 * i], strong.start[2 * i]) << i;

    // The same strong tables with active landmarks do move them.
    Model192 moving;
    for (auto& v : moving.regressors) v = 90000;
    const LevelModel192 mm = moving.model();
    int32_t c[124];
    std::memcpy(c, moving.start, sizeof c);
    ASSERT_EQ(fitLevel192WithTables(&face.face, &mm, &moving.tables, image.data(), c), 0);
    EXPECT_NE(c[0], moving.start[0]);
}

TEST(KitLocatorLevel192, CoefficientLimitsApplyOnlyInTheSecondFullShapeConstraint) {
    // Two components both read x of landmark 0 (weight 64000): a displacement of -8 gives both
    // the coefficient -500. Rebuilding from both doubles the displacement, so each pass leaves
    // a trace: unlimited in the first pass, -500 -> -16; the second pass projects -16 to -1000
    // per component and limits the first to -300: -20. Limited in both passes it would end at
    // -16, never limited at -31.
    struct Case {
        int32_t limit;
        int32_t expected;
    } cases[] = {{300, -20}, {1 << 30, -31}, {2000, -31}};
    const auto image = randomImage(3);
    for (const Case& c : cases) {
        Model192 f;
        f.shape62[size_t(1 * 124 + 0)] = 64000;
        f.shape62[size_t(2 * 124 + 62)] = 0;
        f.shape62[size_t(2 * 124 + 0)] = 64000;
        f.limits[0] = c.limit;
        const LevelModel192 m = f.model();
        CountingAllocator alloc;
        Face face(alloc.get());
        int32_t pts[124];
        std::memcpy(pts, f.start, sizeof pts);
        pts[0] -= 8;
        ASSERT_EQ(fitLevel192WithTables(&face.face, &m, &f.tables, image.data(), pts), 0);
        EXPECT_EQ(pts[0] - f.start[0], c.expected) << "limit " << c.limit;
    }
}

TEST(KitLocatorLevel192, LandmarksAtTheCornersReadInsideThePatch) {
    const auto image = randomImage(4);
    Model192 f;
    for (auto& v : f.regressors) v = 5000;
    for (auto& v : f.searchWeights) v = -3000;
    const LevelModel192 m = f.model();
    const int32_t corners[][2] = {{0, 0}, {191, 0}, {0, 191}, {191, 191}, {-3, 195}, {200, -8}};
    for (const auto& c : corners) {
        CountingAllocator alloc;
        Face face(alloc.get());
        int32_t pts[124];
        for (int i = 0; i < 62; ++i) pts[2 * i] = c[0] * 1024, pts[2 * i + 1] = c[1] * 1024;
        EXPECT_EQ(fitLevel192WithTables(&face.face, &m, &f.tables, image.data(), pts), 0);
        EXPECT_EQ(alloc.outstanding(), 0);
    }
}

TEST(KitLocatorLevel192, EveryRefusedBlockIsSkippedAndOnlyTheDescriptorsFail) {
    const auto image = randomImage(5);
    Model192 f;
    for (auto& v : f.searchWeights) v = -3000;
    f.shape62[size_t(1 * 124 + 0)] = 0;  // a plain model: everything settles on the means
    f.shape62[size_t(2 * 124 + 62)] = 0;
    const LevelModel192 m = f.model();
    CountingAllocator counter;
    {
        Face face(counter.get());
        int32_t pts[124];
        std::memcpy(pts, f.start, sizeof pts);
        ASSERT_EQ(fitLevel192WithTables(&face.face, &m, &f.tables, image.data(), pts), 0);
    }
    const int total = counter.allocations();
    EXPECT_EQ(total, 1 + 12 * 3 + 7);  // descriptors, three per search, constraints, two integrals
    for (int n = 1; n <= total; ++n) {
        CountingAllocator alloc;
        alloc.failAt(n);
        Face face(alloc.get());
        int32_t pts[124];
        for (int i = 0; i < 124; ++i) pts[i] = f.start[i] + 700;
        int32_t before[124];
        std::memcpy(before, pts, sizeof pts);
        const int32_t status = fitLevel192WithTables(&face.face, &m, &f.tables, image.data(), pts);
        EXPECT_EQ(status, n == 1 ? -3 : 0) << n;
        if (n == 1) {
            EXPECT_EQ(std::memcmp(pts, before, sizeof pts), 0);
        }
        EXPECT_EQ(alloc.outstanding(), 0) << n;
    }
    // Null arguments.
    Face face(counter.get());
    int32_t pts[124] = {};
    EXPECT_EQ(fitLevel192(&face.face, &m, nullptr, pts), -4);
    EXPECT_EQ(fitLevel192(nullptr, &m, image.data(), pts), -4);
}
