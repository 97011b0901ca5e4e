// A small hand-built level-1 model for the level-1 tests: zero tables unless a test sets them,
// a plausible 37-point mean, the fixed flag patterns, windows and sparse-set targets.
#pragma once

#include <cstring>
#include <vector>

#include "locator/level_fits.h"

namespace vmrk_test {

// Unit component value: projection and rebuild give the coordinate back unchanged.
constexpr int32_t kUnitComponent = 65536;

struct Model96 {
    Model96() {
        using namespace vmrk;
        // Mean: a 37-point layout in whole pixels (brows, eyes, nose, mouth, contour) whose
        // centroid is a whole pixel too.
        const int32_t px[37][2] = {{30, 27}, {35, 25}, {40, 27}, {56, 27}, {61, 25}, {66, 27}, {42, 40},
                                   {37, 42}, {32, 40}, {37, 38}, {54, 40}, {59, 38}, {64, 40}, {59, 42},
                                   {48, 40}, {48, 55}, {44, 56}, {52, 56}, {40, 66}, {44, 63}, {48, 62},
                                   {52, 63}, {56, 66}, {52, 70}, {48, 71}, {44, 70}, {44, 66}, {52, 66},
                                   {20, 40}, {22, 56}, {26, 70}, {36, 80}, {48, 84}, {60, 80}, {70, 70},
                                   {74, 56}, {76, 40}};
        for (int i = 0; i < 37; ++i) mean37[i][0] = px[i][0] * 1024, mean37[i][1] = px[i][1] * 1024;
        shape37.assign(size_t(13) * 74, 0);
        for (int i = 0; i < 37; ++i) {
            shape37[size_t(i)] = mean37[i][0] * 64;
            shape37[size_t(37 + i)] = mean37[i][1] * 64;
        }
        coeffLimits.assign(9, 1 << 30);
        stepLimits.assign(6, 1 << 30);
        placement.assign(3 * 124, 0);
        kind.assign(64, 0);
        regressed.assign(64, 0);
        for (int i = 0; i < 28; ++i) kind[size_t(i)] = 1, regressed[size_t(i)] = 1;
        paramRegression.assign(size_t(6) * kAppearanceValues, 0);
        appearance.assign(size_t(7) * kAppearanceValues, 0);
        regressors.assign(size_t(28) * 144, 0);
        searchWeights.assign(size_t(9) * 72, 0);
        windows = {7168, 1024, 7168, 1024, 7168, 1024, 1024, 3072, 1024, 3072, 1024, 3072, 7168, 1024, 7168, 1024, 7168, 1024};
        mouth.assign(size_t(5) * 20, 0);
        contour.assign(size_t(7) * 18, 0);
        for (int j = 0; j < 10; ++j) mouth[size_t(j)] = mean37[18 + j][0] * 64, mouth[size_t(10 + j)] = mean37[18 + j][1] * 64;
        for (int j = 0; j < 9; ++j) contour[size_t(j)] = mean37[28 + j][0] * 64, contour[size_t(9 + j)] = mean37[28 + j][1] * 64;
        const std::vector<int32_t> t20 = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 19, 21, 28, 30, 34, 36};
        const std::vector<int32_t> t13 = {14, 15, 18, 22, 23, 25, 26, 27, 29, 31, 32, 33, 35};
        const std::vector<int32_t> t17 = {6, 7, 8, 9, 10, 11, 12, 13, 18, 22, 23, 24, 25, 28, 30, 34, 36};
        const std::vector<int32_t> t8 = {19, 20, 21, 29, 31, 32, 33, 35};
        targets[0] = t20, targets[1] = t13, targets[2] = t17, targets[3] = t8;
        for (int s = 0; s < 4; ++s) {
            features[s].resize(size_t(kSparseFeatures[s]));
            for (size_t f = 0; f < features[s].size(); ++f) features[s][f] = uint32_t(f);
            weights[s].assign(features[s].size() * 2 * targets[s].size(), 0);
        }
        shifts = {0, 0, 0, 0};
    }
    // Component k (1..12) reads and rebuilds one coordinate of one point unchanged.
    void unitComponent(int k, int point, bool y) {
        shape37[size_t(k * 74 + (y ? 37 : 0) + point)] = kUnitComponent;
    }
    // Weight of one sparse output (x or y) on one feature.
    void sparseWeight(int set, int f, int t, bool y, int16_t w) {
        const size_t T = targets[set].size();
        weights[set][size_t(f) * 2 * T + (y ? T : 0) + size_t(t)] = w;
    }
    vmrk::LevelModel96 model() {
        vmrk::LevelModel96 m{};
        m.count = 10;
        m.modelEyeDistance = 4728;
        m.modelEyeMouthDistance = 5197;
        m.shapeCoeffLimits = coeffLimits.data();
        m.paramStepLimits = stepLimits.data();
        m.placementShape = placement.data();
        m.descriptorKind = kind.data();
        m.regressed = regressed.data();
        m.paramRegression = paramRegression.data();
        m.shapeModel37 = shape37.data();
        m.appearanceModel = appearance.data();
        m.pointRegressors = regressors.data();
        m.searchWeights = searchWeights.data();
        m.shapeOrigin[0] = 48 * 1024;
        m.shapeOrigin[1] = 50 * 1024;
        m.searchWindows = windows.data();
        m.mouthModel = mouth.data();
        m.contourModel = contour.data();
        vmrk::SparseRegressorSet* sets[4] = {&m.sparse20, &m.sparse13, &m.sparse17, &m.sparse8};
        for (int s = 0; s < 4; ++s) *sets[s] = {targets[s].data(), features[s].data(), weights[s].data()};
        m.sparseShifts = shifts.data();
        return m;
    }
    // The 62 landmarks whose reduction gives the points (by redrawing them).
    void landmarksOf(const int32_t* points37, int32_t* landmarks62) { vmrk::expandPointsTo62(points37, landmarks62); }

    int32_t mean37[37][2];
    std::vector<int32_t> shape37, coeffLimits, stepLimits, placement, paramRegression, appearance, regressors,
        searchWeights, windows, mouth, contour, shifts;
    std::vector<uint8_t> kind, regressed;
    std::vector<int32_t> targets[4];
    std::vector<uint32_t> features[4];
    std::vector<int16_t> weights[4];
};

// Ramp along x (20 + 2x): every window away from the edges has the same descriptor, all of its
// mass in the +x sector: 7281 in bin 7 of every cell for the even bins, bin 0 for the mixed.
inline std::vector<uint8_t> rampPatch96() {
    std::vector<uint8_t> p(96 * 96);
    for (int32_t y = 0; y < 96; ++y)
        for (int32_t x = 0; x < 96; ++x) p[size_t(y * 96 + x)] = uint8_t(20 + 2 * x);
    return p;
}

}  // namespace vmrk_test
