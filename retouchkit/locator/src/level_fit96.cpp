// The 96-pixel level: the 62 landmarks are reduced to 37 points, moved either by the
// appearance model (path A) or by sparse regressors when only the eyes are known (path B),
// refined and constrained, and redrawn as 62 landmarks.
#include <cstring>

#include "locator/level_fits.h"

namespace vmrk {
namespace {

// Runs one pass of the 96-pixel level on 37 points that are reduced from the caller's landmarks
// and expanded again at the end. fitLevel96 picks a path from the face input: runAppearancePath
// goes through the appearance model, while runSparsePath adds sparse regressors and returns to a
// saved copy if a point leaves the plausible range. Both paths work in one Level96Work, and its
// descriptors have to match its points whenever refineLevel96Points is called. The pass number
// decides which steps run.
constexpr int32_t kPlausibleLow = 5120;    // 5 pixels
constexpr int32_t kPlausibleHigh = 93184;  // 91 pixels

// Tests x and y alike with both bounds included; a single coordinate outside rejects the whole
// set.
bool allPointsPlausible(const int32_t* points37) {
    for (int32_t i = 0; i < 2 * kLevel1Points; ++i)
        if (points37[i] < kPlausibleLow || points37[i] > kPlausibleHigh) return false;
    return true;
}

void runAppearancePath(LocatorFace* face, const LevelModel96* model, const uint8_t* patch, Level96Work* work,
                       const int32_t* centred, uint32_t pass) {
    RetouchAllocator* allocator = face->allocator;
    computeLevel96Descriptors(patch, work->points, model->descriptorKind, work->appearance);
    updateShapeByAppearance(face, model, work, centred, pass);
    // Pass 0 refines and applies the mouth and contour models, pass 1 only refines, and pass 2
    // goes straight to the limited shape. The descriptors are taken again because the update has
    // just moved the points.
    if (pass <= 1) {
        computeLevel96Descriptors(patch, work->points, model->descriptorKind, work->appearance);
        refineLevel96Points(allocator, patch, model, work->points, work->appearance, 0);
        if (pass == 0) {
            constrainMouthPoints(allocator, model, work->points);
            constrainContourPoints(allocator, model, work->points);
        }
    }
    constrainShape37(model, work->points, 1);
    // Measure again on the descriptors last computed.
    projectAppearanceVector(allocator, work->appearance, model->appearanceModel);
    measureAppearanceResidual(work);
}

void runSparsePath(LocatorFace* face, const LevelModel96* model, const uint8_t* patch, Level96Work* work,
                   int32_t* backup, uint32_t pass) {
    RetouchAllocator* allocator = face->allocator;
    computeLevel96Descriptors(patch, work->points, model->descriptorKind, work->appearance);
    // The copy must fit the kLevel1Points * 8 bytes that fitLevel96 allocates for backup.
    std::memcpy(backup, work->points, sizeof(work->points));
    // Pass 0 uses the sets with 20 and 13 targets, later passes those with 17 and 8. Both sets of
    // a pass read the same descriptors, so the second does not see the moves of the first.
    const int32_t first = pass == 0 ? 0 : 2;
    const SparseRegressorSet* sets[4] = {&model->sparse20, &model->sparse13, &model->sparse17, &model->sparse8};
    for (int32_t s = first; s < first + 2; ++s)
        applySparseRegressors(*sets[s], kSparseTargets[s], kSparseFeatures[s], model->sparseShifts[s],
                              work->appearance, work->points);
    if (allPointsPlausible(work->points)) {
        if (pass != 0) constrainContourPoints(allocator, model, work->points);
        computeLevel96Descriptors(patch, work->points, model->descriptorKind, work->appearance);
    } else {
        // The whole regression result is dropped; the first descriptors belong to the backup.
        std::memcpy(work->points, backup, sizeof(work->points));
    }
    refineLevel96Points(allocator, patch, model, work->points, work->appearance, 1);
    if (pass != 0) constrainMouthPoints(allocator, model, work->points);
    constrainShape37(model, work->points, 0);
}

}  // namespace

// A coordinate of 0 counts as not given. Eyes at (30, 40) and (60, 40) with a mouth at (45, 0)
// take the sparse path, since one missing mouth coordinate is enough.
bool level96UsesSparsePath(const LocatorFace* face) {
    const LocatorFaceInput& in = face->input;
    return in.eye1X != 0 && in.eye1Y != 0 && in.eye2X != 0 && in.eye2Y != 0 && (in.mouthX == 0 || in.mouthY == 0);
}

int32_t fitLevel96(LocatorFace* face, const LevelModel96* model, const uint8_t* patch, int32_t* points,
                   uint32_t pass) {
    if (!face || !face->allocator || !model || !patch || !points) return kKitBadArgument;
    RetouchAllocator* allocator = face->allocator;
    Level96Work* work = static_cast<Level96Work*>(kitAlloc(allocator, sizeof(Level96Work)));
    int32_t* centred = work ? static_cast<int32_t*>(kitAlloc(allocator, kLevel1Points * 8)) : nullptr;
    int32_t* backup = centred ? static_cast<int32_t*>(kitAlloc(allocator, kLevel1Points * 8)) : nullptr;
    if (!backup) {
        kitFree(allocator, centred);
        kitFree(allocator, work);
        return kKitNoMemory;
    }
    // The sparse path measures no residual, so the score it reports further down is the 0 set
    // here.
    std::memset(work, 0, sizeof(Level96Work));
    // Later passes behave like pass 2.
    if (pass > 2) pass = 2;

    reducePointsTo37(points, work->points);
    buildCentredModelMean(model, centred);
    if (level96UsesSparsePath(face))
        runSparsePath(face, model, patch, work, backup, pass);
    else
        runAppearancePath(face, model, patch, work, centred, pass);

    if (face->fitState) face->fitState->fitScore = work->fitScore;
    // The caller's points are written only here, so the error returns above leave them unchanged.
    expandPointsTo62(work->points, points);

    kitFree(allocator, backup);
    kitFree(allocator, centred);
    kitFree(allocator, work);
    return kKitOk;
}

}  // namespace vmrk
