// Level models over the compiled-in tables. The tables themselves are generated from the table
// pack (tables/locator.pack) by tools/locatortables into locator_tables.inc.
#include "locator/level_models.h"

#include "locator/landmark_locator.h"

namespace vmrk {
namespace packed {
#include "locator_tables.inc"
}  // namespace packed

using namespace packed;

// Connects the level models to constant tables compiled into the program. The fill functions store
// pointers and copy only single numbers and origin or centroid pairs, so they allocate nothing and
// the tables are shared by every model filled. The 128, 192 and 320 models also get a classifier
// set, which rectClassifierTables picks by patch width. The remaining functions hand out pointers
// to static tables or to the library information, and callers must not free them.
void fillLevelModel96(LevelModel96* m) {
    m->count = 10;
    m->modelEyeDistance = l96_modelEyeDistance[0];
    m->modelEyeMouthDistance = l96_modelEyeMouthDistance[0];
    m->shapeCoeffLimits = l96_shapeCoeffLimits;
    m->paramStepLimits = l96_paramStepLimits;
    m->placementShape = l96_placementShape;
    m->descriptorKind = l96_descriptorKind;
    m->regressed = l96_regressed;
    m->paramRegression = l96_paramRegression;
    m->shapeModel37 = l96_shapeModel37;
    m->appearanceModel = l96_appearanceModel;
    m->pointRegressors = l96_pointRegressors;
    m->searchWeights = l96_searchWeights;
    m->shapeOrigin[0] = l96_shapeOrigin[0];
    m->shapeOrigin[1] = l96_shapeOrigin[1];
    m->patchMeanShape = l96_patchMeanShape;
    m->patchMeanCentroid[0] = l96_patchMeanCentroid[0];
    m->patchMeanCentroid[1] = l96_patchMeanCentroid[1];
    m->searchWindows = l96_searchWindows;
    m->mouthModel = l96_mouthModel;
    m->contourModel = l96_contourModel;
    m->sparse20 = {l96_sparse20Targets, l96_sparse20Features, l96_sparse20Weights};
    m->sparse13 = {l96_sparse13Targets, l96_sparse13Features, l96_sparse13Weights};
    m->sparse17 = {l96_sparse17Targets, l96_sparse17Features, l96_sparse17Weights};
    m->sparse8 = {l96_sparse8Targets, l96_sparse8Features, l96_sparse8Weights};
    m->sparseShifts = l96_sparseShifts;
}

// Only the members assigned here change; any other member keeps the value the caller's structure
// had before.
void fillLevelModel128(LevelModel128* m) {
    m->count = 10;
    m->modeLimits = l128_modeLimits;
    m->shapeModel62 = l128_shapeModel62;
    m->leftEyeModel6 = l128_leftEyeModel6;
    m->rightEyeModel6 = l128_rightEyeModel6;
    m->eyeModel12 = l128_eyeModel12;
    m->mouthModel12 = l128_mouthModel12;
    m->pointRegressors = l128_pointRegressors;
    // Holds 72 weights per searched landmark, while searchWindows has two values per landmark in
    // the same order. fitLevel128 steps through both with one counter, so the two tables must be
    // regenerated together.
    m->searchWeights = l128_searchWeights;
    m->patchMeanCentroid[0] = l128_patchMeanCentroid[0];
    m->patchMeanCentroid[1] = l128_patchMeanCentroid[1];
    m->patchMeanShape = l128_patchMeanShape;
    m->descriptorKind = l128_descriptorKind;
    m->regressed = l128_regressed;
    m->activeLandmarks = l128_activeLandmarks;
    m->searchWindows = l128_searchWindows;
    m->trackingRegressorA = l128_trackingRegressorA;
    m->trackingRegressorB = l128_trackingRegressorB;
    m->trackingScore = l128_trackingScore;
    // The number is the patch width and must be one that rectClassifierTables knows, otherwise the
    // member becomes null.
    m->rectClassifiers = rectClassifierTables(128);
}

// The tables for regressed and searched landmarks must include the inactive ones, because
// fitLevel192WithTables advances its counters for those as well.
void fillLevelModel192(LevelModel192* m) {
    m->modeLimits = l192_modeLimits;
    m->shapeModel62 = l192_shapeModel62;
    m->leftEyeModel6 = l192_leftEyeModel6;
    m->rightEyeModel6 = l192_rightEyeModel6;
    m->eyeModel12 = l192_eyeModel12;
    m->mouthModel12 = l192_mouthModel12;
    // Describes the eight points from 24 on that constrainNose rebuilds.
    m->noseModel8 = l192_noseModel8;
    m->pointRegressors = l192_pointRegressors;
    m->searchWeights = l192_searchWeights;
    m->patchMeanCentroid[0] = l192_patchMeanCentroid[0];
    m->patchMeanCentroid[1] = l192_patchMeanCentroid[1];
    m->patchMeanShape = l192_patchMeanShape;
    m->descriptorKind = l192_descriptorKind;
    m->regressed = l192_regressed;
    m->activeLandmarks = l192_activeLandmarks;
    m->searchWindows = l192_searchWindows;
    // fitLevel192 prefers this pointer to its own lookup, so replacing it in a filled model
    // changes the polish. Setting it to null brings back the same built-in set.
    m->rectClassifiers = rectClassifierTables(192);
}

// This level has no whole-shape model, search tables or activity flags. fitLevel320 passes null
// for the active list, so each landmark marked as regressed moves, and the others are left to the
// later models and the polish.
void fillLevelModel320(LevelModel320* m) {
    m->leftEyeModel6 = l320_leftEyeModel6;
    m->rightEyeModel6 = l320_rightEyeModel6;
    m->eyeModel12 = l320_eyeModel12;
    m->mouthModel12 = l320_mouthModel12;
    m->pointRegressors = l320_pointRegressors;
    m->patchMeanCentroid[0] = l320_patchMeanCentroid[0];
    m->patchMeanCentroid[1] = l320_patchMeanCentroid[1];
    m->patchMeanShape = l320_patchMeanShape;
    m->descriptorKind = l320_descriptorKind;
    m->regressed = l320_regressed;
    m->extraFlags = l320_extraFlags;
    m->rectClassifiers = rectClassifierTables(320);
}

namespace {
// The members are filled by position, three eye tables and then three mouth tables, so the order
// here has to follow the declaration of RectClassifierTables. The same holds for the two sets
// below.
const RectClassifierTables kRect128 = {haar128_eyeExtents,   haar128_eyeBias,   haar128_eyeClassifiers,
                                       haar128_mouthExtents, haar128_mouthBias, haar128_mouthClassifiers};
const RectClassifierTables kRect192 = {haar192_eyeExtents,   haar192_eyeBias,   haar192_eyeClassifiers,
                                       haar192_mouthExtents, haar192_mouthBias, haar192_mouthClassifiers};
const RectClassifierTables kRect320 = {haar320_eyeExtents,   haar320_eyeBias,   haar320_eyeClassifiers,
                                       haar320_mouthExtents, haar320_mouthBias, haar320_mouthClassifiers};

// The first member is the structure's own size, taken with sizeof, so it follows a change of the
// layout by itself. The other values go by position and have to be kept in step with the
// declaration.
const LocatorInfo kInfo = {
    int32_t(sizeof(LocatorInfo)),
    {info_version[0], info_version[1], info_version[2], info_version[3]},
    0,
    {info_numbers[0], info_numbers[1]},
    {0, 0, 0, 0},
    info_buildDate,
    info_versionText,
    nullptr,
    info_formats,
};
}  // namespace

// Only exact widths match: 128, 192 and 320 return a set, while 96 or 200 gives null. A caller has
// to handle that; classifierPass, for one, skips its work when the tables are null.
const RectClassifierTables* rectClassifierTables(int32_t width) {
    switch (width) {
        case 128:
            return &kRect128;
        case 192:
            return &kRect192;
        case 320:
            return &kRect320;
        default:
            return nullptr;
    }
}

// The index is the position in this list, not the number in the table names: index 2 returns the
// row built on slot_class4Stumps32. Anything outside 0 to 2 gives null. The list is static, so the
// returned pointer stays valid after the call.
const FaceClassTables* faceClassTables(int32_t index) {
    static const FaceClassTables tables[3] = {
        {slot_class1Stumps32, 175, slot_class1Stumps16, 25, slot_classOffsets[0]},
        {slot_class2Stumps32, 184, slot_class2Stumps16, 16, slot_classOffsets[1]},
        {slot_class4Stumps32, 187, slot_class4Stumps16, 13, slot_classOffsets[2]},
    };
    return index >= 0 && index < 3 ? &tables[index] : nullptr;
}

// Returns the bare table without its length, so the caller has to know how many coefficients to
// read.
const int32_t* yawCoefficients() {
    return pose_yawCoefficients;
}
const int32_t* pitchCoefficients() {
    return pose_pitchCoefficients;
}

// Every call returns the same constant object, which lives as long as the program.
const LocatorInfo* locatorInfo() {
    return &kInfo;
}

}  // namespace vmrk
