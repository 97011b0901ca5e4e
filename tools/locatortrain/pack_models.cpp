/*
 * Turns the named tables of a pack into the pointer-based records a locator reads. The constructor
 * checks the pack first, then copies each table it asks for into an array of the right width owned
 * by the object, and stores the array's address in a record. Later, install copies the filled
 * records over the ones a locator points to. Those copies still point into this object's arrays
 * and rectangle tables, so the object has to outlive every use of the locator.
 */
#include "pack_models.h"

namespace loctrain {
namespace {

// Stops on a missing table with its name in the error, so the callers can use the result without a
// null check. The reference points into the pack itself.
const locpack::Table& need(const locpack::Pack& p, const std::string& name) {
    const locpack::Table* t = p.find(name);
    if (!t) throw locpack::PackError("the pack lacks " + name);
    return *t;
}

}  // namespace

// Each value is converted to 32 bits into a new vector at the end of the deque. Growing a deque at
// its end leaves existing elements in place, so pointers returned earlier stay valid through later
// calls. Asking twice for one name stores two copies.
const int32_t* PackModels::i32(const std::string& name) {
    const locpack::Table& t = need(pack_, name);
    i32_.emplace_back(t.values.begin(), t.values.end());
    return i32_.back().data();
}
// Conversion to unsigned wraps modulo 2^32, so a stored -1 would read back as 4294967295.
const uint32_t* PackModels::u32(const std::string& name) {
    const locpack::Table& t = need(pack_, name);
    u32_.emplace_back(t.values.begin(), t.values.end());
    return u32_.back().data();
}
// Values have to fit -32768 to 32767 to survive the narrowing; no range check is made here.
const int16_t* PackModels::i16(const std::string& name) {
    const locpack::Table& t = need(pack_, name);
    i16_.emplace_back(t.values.begin(), t.values.end());
    return i16_.back().data();
}
// Only the low eight bits of a value are kept: 300 would become 44.
const uint8_t* PackModels::u8(const std::string& name) {
    const locpack::Table& t = need(pack_, name);
    u8_.emplace_back(t.values.begin(), t.values.end());
    // Flag tables of 37 bytes are read as such; pad every byte table to 64.
    if (u8_.back().size() < 64) u8_.back().resize(64, 0);
    // The address is taken after the padding, since the resize may move the bytes. A 37-byte table
    // gains 27 zeros, while one of 64 or more keeps its length.
    return u8_.back().data();
}

PackModels::PackModels(const locpack::Pack& pack) : pack_(pack) {
    // Runs before any table is read, and only the first problem found is reported. A throw here or
    // in a later lookup ends construction, so no partly filled object reaches a caller.
    const std::vector<std::string> problems = locpack::checkPack(pack);
    if (!problems.empty()) throw locpack::PackError("the pack cannot be used: " + problems.front());
    // For tables holding a single number: takes the first value, and at(0) throws
    // std::out_of_range if the table is empty.
    auto one = [&](const std::string& n) { return int32_t(need(pack, n).values.at(0)); };
    m96.count = 10;
    m96.modelEyeDistance = one("l96_modelEyeDistance");
    m96.modelEyeMouthDistance = one("l96_modelEyeMouthDistance");
    m96.shapeCoeffLimits = i32("l96_shapeCoeffLimits");
    m96.paramStepLimits = i32("l96_paramStepLimits");
    m96.placementShape = i32("l96_placementShape");
    m96.descriptorKind = u8("l96_descriptorKind");
    m96.regressed = u8("l96_regressed");
    m96.paramRegression = i32("l96_paramRegression");
    m96.shapeModel37 = i32("l96_shapeModel37");
    m96.appearanceModel = i32("l96_appearanceModel");
    m96.pointRegressors = i32("l96_pointRegressors");
    m96.searchWeights = i32("l96_searchWeights");
    // The record holds this pair by value, so two numbers are copied out instead of keeping the
    // pointer; the table must have at least two values. The patch centroids below are handled the
    // same way.
    const int32_t* origin = i32("l96_shapeOrigin");
    m96.shapeOrigin[0] = origin[0], m96.shapeOrigin[1] = origin[1];
    m96.patchMeanShape = i32("l96_patchMeanShape");
    const int32_t* c96 = i32("l96_patchMeanCentroid");
    m96.patchMeanCentroid[0] = c96[0], m96.patchMeanCentroid[1] = c96[1];
    m96.searchWindows = i32("l96_searchWindows");
    m96.mouthModel = i32("l96_mouthModel");
    m96.contourModel = i32("l96_contourModel");
    // The two arrays run in parallel, so their order must match: s = 1 fills sparse13 from
    // l96_sparse13Targets, l96_sparse13Features and l96_sparse13Weights.
    vmrk::SparseRegressorSet* sets[4] = {&m96.sparse20, &m96.sparse13, &m96.sparse17, &m96.sparse8};
    const char* names[4] = {"sparse20", "sparse13", "sparse17", "sparse8"};
    for (int s = 0; s < 4; ++s) {
        const std::string base = std::string("l96_") + names[s];
        sets[s]->targets = i32(base + "Targets");
        sets[s]->features = u32(base + "Features");
        sets[s]->weights = i16(base + "Weights");
    }
    m96.sparseShifts = i32("l96_sparseShifts");

    m128.count = 10;
    m128.modeLimits = i32("l128_modeLimits");
    m128.shapeModel62 = i32("l128_shapeModel62");
    m128.leftEyeModel6 = i32("l128_leftEyeModel6");
    m128.rightEyeModel6 = i32("l128_rightEyeModel6");
    m128.eyeModel12 = i32("l128_eyeModel12");
    m128.mouthModel12 = i32("l128_mouthModel12");
    m128.pointRegressors = i32("l128_pointRegressors");
    m128.searchWeights = i32("l128_searchWeights");
    const int32_t* c128 = i32("l128_patchMeanCentroid");
    m128.patchMeanCentroid[0] = c128[0], m128.patchMeanCentroid[1] = c128[1];
    m128.patchMeanShape = i32("l128_patchMeanShape");
    m128.descriptorKind = u8("l128_descriptorKind");
    m128.regressed = u8("l128_regressed");
    m128.activeLandmarks = u8("l128_activeLandmarks");
    m128.searchWindows = i32("l128_searchWindows");
    m128.trackingRegressorA = i16("l128_trackingRegressorA");
    m128.trackingRegressorB = i16("l128_trackingRegressorB");
    m128.trackingScore = i32("l128_trackingScore");

    m192.modeLimits = i32("l192_modeLimits");
    m192.shapeModel62 = i32("l192_shapeModel62");
    m192.leftEyeModel6 = i32("l192_leftEyeModel6");
    m192.rightEyeModel6 = i32("l192_rightEyeModel6");
    m192.eyeModel12 = i32("l192_eyeModel12");
    m192.mouthModel12 = i32("l192_mouthModel12");
    m192.noseModel8 = i32("l192_noseModel8");
    m192.pointRegressors = i32("l192_pointRegressors");
    m192.searchWeights = i32("l192_searchWeights");
    const int32_t* c192 = i32("l192_patchMeanCentroid");
    m192.patchMeanCentroid[0] = c192[0], m192.patchMeanCentroid[1] = c192[1];
    m192.patchMeanShape = i32("l192_patchMeanShape");
    m192.descriptorKind = u8("l192_descriptorKind");
    m192.regressed = u8("l192_regressed");
    m192.activeLandmarks = u8("l192_activeLandmarks");
    m192.searchWindows = i32("l192_searchWindows");

    m320.leftEyeModel6 = i32("l320_leftEyeModel6");
    m320.rightEyeModel6 = i32("l320_rightEyeModel6");
    m320.eyeModel12 = i32("l320_eyeModel12");
    m320.mouthModel12 = i32("l320_mouthModel12");
    m320.pointRegressors = i32("l320_pointRegressors");
    const int32_t* c320 = i32("l320_patchMeanCentroid");
    m320.patchMeanCentroid[0] = c320[0], m320.patchMeanCentroid[1] = c320[1];
    m320.patchMeanShape = i32("l320_patchMeanShape");
    m320.descriptorKind = u8("l320_descriptorKind");
    m320.regressed = u8("l320_regressed");
    m320.extraFlags = u8("l320_extraFlags");

    // The position in this list is also the index into rect: w = 1 reads the haar192 tables into
    // rect[1], which the 192 record is given below. The initialiser is positional, eye tables
    // before mouth tables.
    const char* widths[3] = {"128", "192", "320"};
    for (int w = 0; w < 3; ++w) {
        const std::string base = std::string("haar") + widths[w];
        rect[w] = vmrk::RectClassifierTables{i32(base + "_eyeExtents"),    i32(base + "_eyeBias"),
                                             u8(base + "_eyeClassifiers"), i32(base + "_mouthExtents"),
                                             i32(base + "_mouthBias"),     u8(base + "_mouthClassifiers")};
    }
    // These are addresses of members of this very object, so a copied PackModels would still point
    // at the original's tables; the deleted copy operations rule that out.
    m128.rectClassifiers = &rect[0];
    m192.rectClassifiers = &rect[1];
    m320.rectClassifiers = &rect[2];
}

// Assigns through the locator's pointers, overwriting the whole record each one refers to, so
// anything else sharing that record sees the change too. A null locator is ignored.
void PackModels::install(vmrk::LandmarkLocator* locator) const {
    if (!locator) return;
    if (locator->model96) *locator->model96 = m96;
    if (locator->model128) *locator->model128 = m128;
    if (locator->model192) *locator->model192 = m192;
    if (locator->model320) *locator->model320 = m320;
}

}  // namespace loctrain
