// Inert copies of the compiled-in level records for the tests of what the fits do with neutral
// tables, whatever the shipped tables hold: the same patch mean faces, flags, windows and
// placement; every shape model cut down to its level's patch mean with no components; every
// regressor, search weight, appearance row, sparse weight, limit and rectangle classifier zero.
#pragma once

#include <cstdint>
#include <vector>

#include "locator/landmark_locator.h"
#include "locator/level_models.h"
#include "locator/level_points.h"

namespace vmrk_test {

class NeutralModels {
public:
    NeutralModels() : zeros_(320000, 0) {
        models_.reserve(24);  // the records point into the rows
        vmrk::fillLevelModel96(&m96);
        vmrk::fillLevelModel128(&m128);
        vmrk::fillLevelModel192(&m192);
        vmrk::fillLevelModel320(&m320);
        const int32_t* z = zeros_.data();
        const int16_t* z16 = reinterpret_cast<const int16_t*>(z);

        // Level 1: the 37-point models over the reduced patch mean, origin at its centroid.
        std::vector<int32_t> s96 = patchMean(m96.patchMeanShape), r96(74);
        vmrk::reducePointsTo37(s96.data(), r96.data());
        m96.shapeCoeffLimits = z;
        m96.paramStepLimits = z;
        m96.paramRegression = z;
        m96.appearanceModel = z;
        m96.pointRegressors = z;
        m96.searchWeights = z;
        m96.shapeModel37 = meanModel(r96, 0, 37, 12);
        m96.mouthModel = meanModel(r96, 18, 10, 4);
        m96.contourModel = meanModel(r96, 28, 9, 6);
        int64_t sx = 0, sy = 0;
        for (int i = 0; i < 37; ++i) sx += r96[size_t(2 * i)], sy += r96[size_t(2 * i + 1)];
        m96.shapeOrigin[0] = int32_t((sx + 18) / 37);
        m96.shapeOrigin[1] = int32_t((sy + 18) / 37);
        for (vmrk::SparseRegressorSet* s : {&m96.sparse20, &m96.sparse13, &m96.sparse17, &m96.sparse8}) s->weights = z16;

        const std::vector<int32_t> s128 = patchMean(m128.patchMeanShape);
        m128.modeLimits = z;
        m128.shapeModel62 = meanModel(s128, 0, 62, 24);
        m128.leftEyeModel6 = meanModel(s128, 12, 6, 6);
        m128.rightEyeModel6 = meanModel(s128, 18, 6, 6);
        m128.eyeModel12 = meanModel(s128, 12, 12, 10);
        m128.mouthModel12 = meanModel(s128, 32, 12, 6);
        m128.pointRegressors = z;
        m128.searchWeights = z;
        m128.trackingRegressorA = z16;
        m128.trackingRegressorB = z16;
        m128.trackingScore = z;

        const std::vector<int32_t> s192 = patchMean(m192.patchMeanShape);
        m192.modeLimits = z;
        m192.shapeModel62 = meanModel(s192, 0, 62, 36);
        m192.leftEyeModel6 = meanModel(s192, 12, 6, 6);
        m192.rightEyeModel6 = meanModel(s192, 18, 6, 6);
        m192.eyeModel12 = meanModel(s192, 12, 12, 16);
        m192.mouthModel12 = meanModel(s192, 32, 12, 16);
        m192.noseModel8 = meanModel(s192, 24, 8, 6);
        m192.pointRegressors = z;
        m192.searchWeights = z;

        const std::vector<int32_t> s320 = patchMean(m320.patchMeanShape);
        m320.leftEyeModel6 = meanModel(s320, 12, 6, 10);
        m320.rightEyeModel6 = meanModel(s320, 18, 6, 10);
        m320.eyeModel12 = meanModel(s320, 12, 12, 16);
        m320.mouthModel12 = meanModel(s320, 32, 12, 16);
        m320.pointRegressors = z;

        // Rectangle classifiers whose weak classifiers are all empty (type 0) and windows empty.
        const uint8_t* z8 = reinterpret_cast<const uint8_t*>(z);
        rect_ = vmrk::RectClassifierTables{z, z, z8, z, z, z8};
        m128.rectClassifiers = &rect_;
        m192.rectClassifiers = &rect_;
        m320.rectClassifiers = &rect_;
    }
    NeutralModels(const NeutralModels&) = delete;
    NeutralModels& operator=(const NeutralModels&) = delete;

    // Points the locator's records at the inert tables.
    void install(vmrk::LandmarkLocator* loc) const {
        if (!loc) return;
        if (loc->model96) *loc->model96 = m96;
        if (loc->model128) *loc->model128 = m128;
        if (loc->model192) *loc->model192 = m192;
        if (loc->model320) *loc->model320 = m320;
    }

    vmrk::LevelModel96 m96{};
    vmrk::LevelModel128 m128{};
    vmrk::LevelModel192 m192{};
    vmrk::LevelModel320 m320{};

private:
    vmrk::RectClassifierTables rect_{};
    // The patch mean in 1/1024 pixel (the pack keeps it in 1/65536, exactly divisible by 64).
    static std::vector<int32_t> patchMean(const int32_t* mean) {
        std::vector<int32_t> out(124);
        for (int i = 0; i < 124; ++i) out[size_t(i)] = mean[i] / 64;
        return out;
    }
    // A shape model of n points from first with k zero component rows, its mean row the points.
    const int32_t* meanModel(const std::vector<int32_t>& pts, int first, int n, int k) {
        models_.emplace_back(size_t((1 + k) * 2 * n), 0);
        std::vector<int32_t>& m = models_.back();
        for (int i = 0; i < n; ++i) {
            m[size_t(i)] = pts[size_t(2 * (first + i))] * 64;
            m[size_t(n + i)] = pts[size_t(2 * (first + i) + 1)] * 64;
        }
        return m.data();
    }
    std::vector<int32_t> zeros_;
    std::vector<std::vector<int32_t>> models_ = std::vector<std::vector<int32_t>>();
};

}  // namespace vmrk_test
