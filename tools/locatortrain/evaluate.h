// Figures of the locator on held-out faces through the kit's real path: per face the mean
// distance over the 68 labelled points (the fitted 62 read back through the correspondence)
// and the eye-centre error, both over the labelled eye distance; a failure is a 68-point error
// above 0.15. Faces the detector misses are counted apart; profiles (no labels) only give their
// detection and fit-status counts.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fitpath.h"
#include "locdata.h"

namespace loctrain {

struct EvalItem {
    std::string name;
    int view = 0;
    bool hasLabels = false;
    Shape68 truth{};
    std::shared_ptr<const std::vector<uint8_t>> pixels;
    int32_t width = 0, height = 0;
};

// The held-out crops as they are (scale 1) or enlarged (scale 4).
std::vector<EvalItem> cropItems(const std::vector<LandmarkFace>& faces, const std::vector<size_t>& which, int scale);
// The whole photos (photos/) of the given faces' people: every row of photos.tsv whose face is
// among `which`.
std::vector<EvalItem> photoItems(const std::string& dataDir, const std::vector<LandmarkFace>& faces,
                                 const std::vector<size_t>& which);

struct ViewFigures {
    int faces = 0, missed = 0, refused = 0, scored = 0, failures = 0;
    int statusDone = 0, statusLost = 0;
    double error68 = 0, errorEye = 0;  // means over the scored faces
};
struct Figures {
    ViewFigures view[3];
};

struct Method {
    std::string name;
    const PackModels* models;
    FitMode mode;
    // Faces handed over by their labelled eye centres as the faces panel hands them over (box
    // from the eyes, no mouth, no yaw) instead of the detector's; only labelled faces count.
    bool byEyePoints = false;
};

// Runs every item through detection once and every method; one Figures per method.
std::vector<Figures> evaluate(const std::vector<EvalItem>& items, const std::vector<Method>& methods,
                              const JawShares& shares, int threads, std::vector<std::vector<FitResult>>* fits = nullptr,
                              std::vector<Detection>* detections = nullptr);

// Errors of one fit against its labels: 68-point and eye-centre, over the labelled eye distance.
void scoreFit(const Shape62& fitted, const Shape68& truth, const JawShares& shares, double* error68,
              double* errorEye);

// The level-1 fit score as the process uses it: of the labelled detected faces, the level-1 fit
// (placement and the two or three level-1 passes, before any second placement) and its score.
struct ScoreSplit {
    int poor = 0, poorFlagged = 0;  // fits erring above 0.15, and of those scoring over 800
    int good = 0, goodPassed = 0;   // fits within 0.08, and of those scoring at most 800
    int middle = 0;
};
ScoreSplit level1ScoreSplit(const std::vector<EvalItem>& items, const PackModels& models,
                            const JawShares& shares, int threads);

std::string formatFigures(const std::string& title, const std::vector<Method>& methods,
                          const std::vector<Figures>& figures);

}  // namespace loctrain
