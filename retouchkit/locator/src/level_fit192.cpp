// The 192-pixel level: every landmark moves once (regression from its descriptor, or window
// search), then the eye, nose, mouth and full-shape models keep the shape plausible and the
// rectangle-feature classifiers polish mouth, eyes and brows.
#include <cstring>

#include "locator/level_fits.h"

namespace vmrk {
namespace {

// Moves every active landmark at most once on a 192-pixel image and then alternates shape models
// with classifier passes. fitLevel192WithTables takes all descriptors up front, so each regression
// uses values from the starting position. The part models run before the whole-shape fit, and the
// mouth is polished and constrained again before the limited whole-shape fit, which the eye and
// brow pass then builds on. fitLevel192 only chooses the classifier tables.
constexpr int32_t kSide192 = 192;
constexpr int32_t kComponents62 = 36;
constexpr int32_t kMaxMove192 = 6144;  // six pixels

inline int32_t clampMove(int32_t v, int32_t limit) {
    return v > limit ? limit : (v < -limit ? -limit : v);
}

// Handles the eight points 24 to 31, whose 16 coordinates fill the 64 bytes. They are copied out,
// projected onto six components, rebuilt and copied back; without memory they stay as they are.
void constrainNose(RetouchAllocator* allocator, const int32_t* noseModel8, int32_t* landmarks) {
    int32_t* work = static_cast<int32_t*>(kitAlloc(allocator, 64));
    if (!work) return;
    std::memcpy(work, landmarks + 2 * 24, 64);
    int32_t c[6];
    projectShape(work, noseModel8, 8, 6, c);
    reconstructShape(work, c, noseModel8, 8, 6);
    std::memcpy(landmarks + 2 * 24, work, 64);
    kitFree(allocator, work);
}

// With null limits the shape is only reduced to what 36 components can express. With limits each
// coefficient is also held within its range, so 500 under a limit of 300 becomes 300.
void constrainFullShape(const LevelModel192* model, int32_t* landmarks, const int32_t* limits) {
    int32_t c[kComponents62];
    projectShape(landmarks, model->shapeModel62, kLocatorPoints, kComponents62, c);
    if (limits) {
        for (int32_t k = 0; k < kComponents62; ++k) {
            // In 64 bits the negated limit cannot overflow.
            const int64_t l = limits[k];
            if (c[k] > l) c[k] = int32_t(l);
            if (c[k] < -l) c[k] = int32_t(-l);
        }
    }
    reconstructShape62(landmarks, c, model->shapeModel62, kComponents62);
}

// Builds the integral image for this one pass and frees it again, so each call pays for 192 * 192
// * 4 = 147456 bytes. Null tables or failed memory skip the polish without telling the caller.
void classifierPass(RetouchAllocator* allocator, const uint8_t* image, int32_t* landmarks,
                    const RectClassifierTables* tables, int32_t mouth) {
    if (!tables) return;
    int32_t* S = static_cast<int32_t*>(kitAlloc(allocator, kSide192 * kSide192 * 4));
    if (!S) return;
    buildIntegralImage(image, kSide192, kSide192, S);
    refineListByClassifiers(S, kSide192, landmarks, tables, mouth);
    kitFree(allocator, S);
}

}  // namespace

int32_t fitLevel192WithTables(LocatorFace* face, const LevelModel192* model, const RectClassifierTables* tables,
                              const uint8_t* image, int32_t* landmarks) {
    if (!face || !face->allocator || !model || !image || !landmarks) return kKitBadArgument;
    RetouchAllocator* allocator = face->allocator;
    uint16_t* desc = static_cast<uint16_t*>(kitAlloc(allocator, kLocatorPoints * kDescriptorValues * 2));
    // Nothing has moved yet, so an error leaves the landmarks as they came in.
    if (!desc) return kKitNoMemory;

    // 1. All descriptors before anything moves.
    uint8_t window[kWindowSide * kWindowSide];
    for (int32_t i = 0; i < kLocatorPoints; ++i) {
        cutLandmarkWindow(image, kSide192, kSide192, kSide192, landmarks[2 * i] >> 10, landmarks[2 * i + 1] >> 10,
                          window);
        uint16_t* d = desc + i * kDescriptorValues;
        if (model->descriptorKind[i])
            computeDescriptorEvenBins(window, d);
        else
            computeDescriptorMixedBins(window, d);
    }

    // 2. One move per landmark; inactive landmarks still use up their table entry.
    int32_t r = 0, s = 0;
    for (int32_t i = 0; i < kLocatorPoints; ++i) {
        int32_t* p = landmarks + 2 * i;
        if (model->regressed[i]) {
            if (model->activeLandmarks[i]) {
                const int32_t* w = model->pointRegressors + int64_t(r) * 144;
                // Both steps come from the same stored descriptor, and a response of 7000 is cut
                // to 6144.
                const int32_t dx = clampMove(descriptorResponse(desc + i * kDescriptorValues, w), kMaxMove192);
                const int32_t dy = clampMove(descriptorResponse(desc + i * kDescriptorValues, w + 72), kMaxMove192);
                p[0] = wrapSub(p[0], dx);
                p[1] = wrapSub(p[1], dy);
            }
            ++r;
        } else {
            if (model->activeLandmarks[i])
                searchLandmarkInImage(allocator, image, kSide192, kSide192, p, model->searchWeights + int64_t(s) * 72,
                                      model->searchWindows[2 * s], model->searchWindows[2 * s + 1],
                                      model->descriptorKind[i]);
            ++s;
        }
    }

    constrainPoints12To23(allocator, model->eyeModel12, landmarks, 16);  // 3. eyes
    constrainNose(allocator, model->noseModel8, landmarks);             // 4. nose
    constrainPoints32To43(allocator, model->mouthModel12, landmarks, 12);  // 5. mouth
    constrainFullShape(model, landmarks, nullptr);                      // 6. whole shape, no limits
    classifierPass(allocator, image, landmarks, tables, 1);             // 7. mouth polish
    // Eight components instead of the earlier twelve leave the polished mouth less freedom.
    constrainPoints32To43(allocator, model->mouthModel12, landmarks, 8);   // 8. mouth again
    constrainFullShape(model, landmarks, model->modeLimits);            // 9. whole shape, limited
    classifierPass(allocator, image, landmarks, tables, 0);             // 10. eyes and brows
    constrainPoints12To23(allocator, model->eyeModel12, landmarks, 16);  // 11. eyes again

    kitFree(allocator, desc);
    return kKitOk;
}

// The tables in the model win over the built-in 192 set. The test of model comes first because
// this expression is evaluated before the callee can reject a null model.
int32_t fitLevel192(LocatorFace* face, const LevelModel192* model, const uint8_t* image, int32_t* landmarks) {
    return fitLevel192WithTables(
        face, model,
        model && model->rectClassifiers ? model->rectClassifiers : rectClassifierTables(kSide192), image,
        landmarks);
}

}  // namespace vmrk
