// The process of all faces of one image: place the mean face from eyes, mouth or box, run the
// 96-pixel level two or three times, place again from the fitted eyes when the first placement
// lacked them and the fit is poor, then the finer levels present; finally every face's points
// and pose are read out of its fit state.
#include <cstring>

#include "locator/locator_process.h"

namespace vmrk {
namespace {

constexpr int32_t kPoorFitScore = 800;
constexpr int32_t kVeryPoorFitScore = 900;

bool allEyesGiven(const LocatorFaceInput& in) {
    return in.eye1X != 0 && in.eye1Y != 0 && in.eye2X != 0 && in.eye2Y != 0;
}

bool acceptedFormat(uint32_t format) {
    if (format == kFmtGrey) return true;
    const LocatorInfo* info = locatorInfo();
    for (const uint32_t* f = info ? info->formats : nullptr; f && *f; ++f)
        if (*f == format) return true;
    return false;
}

// Centre of six landmarks from first on, whole pixels (171/1024 stands for one sixth).
int32_t sixPointCentre(const int32_t* points, int32_t first, int32_t axis) {
    int64_t sum = 0;
    for (int32_t k = first; k < first + 6; ++k) sum += points[2 * k + axis];
    return int32_t(nearestShift(((sum >> 4) * 171) >> 6, 10));
}

// Centre of the outer lip contour (32-43), whole pixels, truncated.
int32_t mouthCentre(const int32_t* points, int32_t axis) {
    int64_t sum = 0;
    for (int32_t k = 32; k < 44; ++k) sum += points[2 * k + axis];
    return int32_t(sum / 12288);
}

int32_t realCoarse(const ImageDescriptor* image, LocatorFace* face, const LevelModel96* model, int32_t pass,
                   void*) {
    return coarsePass(image, face, model, pass);
}

int32_t realRefine(const ImageDescriptor* image, LocatorFace* face, const LandmarkLocator* locator, int32_t level,
                   void*) {
    return refineOnPatch(image, face, locator->model96, locator->model128, locator->model192, locator->model320,
                         level, 0);
}

const LocatorLevelRunners kRealRunners = {realCoarse, realRefine, nullptr};

// Fits one face; 0 also for a face that could not be fitted (its fitStatus says so), a negative
// status when the process has to stop.
int32_t fitFace(LandmarkLocator* locator, const ImageDescriptor* image, LocatorFace* face,
                const LocatorLevelRunners* run) {
    const int32_t rc = placeInitialPose(face, locator->model96, locator->boxScale, locator->altPlacement);
    if (rc < 0) return rc;
    FaceFitState* st = face->fitState;
    placeShapeByPose(st);
    face->fitStatus = kFitNone;

    const bool eyes = allEyesGiven(face->input);
    const int32_t passes = eyes ? 2 : 3;
    for (int32_t j = 0; j < passes; ++j) {
        const int32_t s = run->coarse(image, face, locator->model96, j, run->context);
        if (s != 0) {
            st->fitScore = 0;
            if (s == kKitUnsupported) {
                face->fitStatus = kFitLost;
                return kKitOk;
            }
            return s;
        }
    }

    // A poor fit from a placement without both eyes: place again from the fitted eyes.
    const int32_t score = st->fitScore;
    if (score > kPoorFitScore && !eyes) {
        const int32_t* p = st->fittedPoints;
        LocatorFaceInput& in = face->input;
        in.eye1X = sixPointCentre(p, 12, 0);
        in.eye1Y = sixPointCentre(p, 12, 1);
        in.eye2X = sixPointCentre(p, 18, 0);
        in.eye2Y = sixPointCentre(p, 18, 1);
        if (rc != 0 || score <= kVeryPoorFitScore) {
            in.mouthX = mouthCentre(p, 0);
            in.mouthY = mouthCentre(p, 1);
        }
        const int32_t s = placeInitialPose(face, locator->model96, locator->boxScale, 1);
        if (s < 0) return s;
        placeShapeByPose(st);
        if (s > 0) {
            face->fitStatus = kFitLost;
            return kKitOk;
        }
        const int32_t t = run->coarse(image, face, locator->model96, 0, run->context);
        if (t == kKitUnsupported) {
            face->fitStatus = kFitLost;
            return kKitOk;
        }
        if (t != 0) return t;
    }

    const void* levels[3] = {locator->model128, locator->model192, locator->model320};
    for (int32_t level = 2; level <= 4; ++level) {
        if (!levels[level - 2]) continue;
        const int32_t s = run->refine(image, face, locator, level, run->context);
        // A face the finer levels cannot cut keeps the points of the last level that ran.
        if (s == kKitUnsupported) return kKitOk;
        if (s != 0) return s;
    }
    face->fitStatus = kFitDone;
    return kKitOk;
}

// Tracking keeps the face's history across the fresh fit and smooths the result against the
// previous one.
struct TrackingCarry {
    bool active = false;
    int32_t previous[2 * kLocatorPoints];
    int32_t history[3][2 * kLocatorPoints];
};

}  // namespace

int32_t processLandmarksWith(LandmarkLocator* locator, const ImageDescriptor* image,
                             const LocatorLevelRunners* runners) {
    if (!locator || !image) return kKitBadArgument;
    if (!acceptedFormat(image->format)) return kLocatorBadFormat;
    if (!image->planes[0].data || image->width == 0 || image->height == 0) return kKitBadArgument;
    if (!locator->faces || !locator->faces->head) return kKitOk;
    const LocatorLevelRunners* run = runners ? runners : &kRealRunners;

    // Every accepted format starts with its full-size luma plane.
    ImageDescriptor luma{};
    luma.format = kFmtGrey;
    luma.width = image->width;
    luma.height = image->height;
    luma.planes[0] = image->planes[0];

    int32_t r = kKitOk;
    for (LocatorFace* face = locator->faces->head; face; face = face->next) {
        TrackingCarry carry;
        if (locator->tracking && face->fitState && face->callsSinceInit > 0) {
            carry.active = true;
            std::memcpy(carry.previous, face->fitState->fittedPoints, sizeof(carry.previous));
            std::memcpy(carry.history, face->fitState->history, sizeof(carry.history));
        }
        r = fitFace(locator, &luma, face, run);
        if (locator->tracking && face->fitState) {
            if (carry.active) {
                std::memcpy(face->fitState->history, carry.history, sizeof(carry.history));
                smoothTrackedShape(face->fitState, carry.previous);
            } else {
                smoothTrackedShape(face->fitState, nullptr);
            }
            ++face->callsSinceInit;
        }
        if (r < 0) break;
    }

    for (LocatorFace* face = locator->faces->head; face; face = face->next) {
        const FaceFitState* st = face->fitState;
        if (!st) continue;
        for (int32_t k = 0; k < kLocatorPoints; ++k) {
            face->points[k][0] = int32_t(nearestShift(st->fittedPoints[2 * k], 10));
            face->points[k][1] = int32_t(nearestShift(st->fittedPoints[2 * k + 1], 10));
        }
        int32_t roll = st->angle / 128;
        if (roll > 180) roll -= 360;
        face->roll = roll;
        face->yaw = st->yawEstimate;
        face->pitch = st->pitchEstimate;
    }
    locator->recyclePending = 1;
    return r;
}

int32_t processLandmarks(LandmarkLocator* locator, const ImageDescriptor* image) {
    return processLandmarksWith(locator, image, nullptr);
}

}  // namespace vmrk
