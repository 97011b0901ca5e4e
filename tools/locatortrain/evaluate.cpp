/*
 * Measures how well the locator finds and fits faces. cropItems and photoItems turn faces into
 * items whose truth points are in the pixels of the item's own image; evaluate detects each item
 * once, fits it with every method and averages the errors by view, and formatFigures prints them.
 * level1ScoreSplit is a separate run that stops after the level-1 passes and compares their fit
 * score with the real error. Both runs get that error from scoreFit, which needs labelled items.
 */
#include "evaluate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "person_photos.h"
#include "train_support.h"

namespace loctrain {

std::vector<EvalItem> cropItems(const std::vector<LandmarkFace>& faces, const std::vector<size_t>& which, int scale) {
    std::vector<EvalItem> items;
    for (size_t i : which) {
        const LandmarkFace& f = faces[i];
        EvalItem it;
        it.name = "face " + std::to_string(f.faceId);
        it.view = f.view;
        it.hasLabels = f.hasLandmarks;
        it.width = it.height = facetrain::kUnalignedSide * scale;
        if (scale == 1) {
            it.pixels = std::make_shared<const std::vector<uint8_t>>(f.crop);
        } else {
            it.pixels = std::make_shared<const std::vector<uint8_t>>(
                enlarge(f.crop, facetrain::kUnalignedSide, facetrain::kUnalignedSide, scale));
        }
        // Scales about pixel centres: at scale 4, pixel 10 becomes pixels 40 to 43, and its centre
        // goes to 10.5 * 4 - 0.5 = 41.5. Plain multiplication would shift every truth point by 1.5
        // pixels.
        for (int k = 0; k < 68; ++k)
            it.truth[size_t(k)] = {(f.points[size_t(k)].x + 0.5) * scale - 0.5, (f.points[size_t(k)].y + 0.5) * scale - 0.5};
        // Unlabelled faces are matched by the crop's centre, where their face square is.
        if (!f.hasLandmarks)
            for (Pt& p : it.truth) p = {64.0 * scale, 64.0 * scale};
        items.push_back(std::move(it));
    }
    return items;
}

std::vector<EvalItem> photoItems(const std::string& dataDir, const std::vector<LandmarkFace>& faces,
                                 const std::vector<size_t>& which) {
    std::map<std::string, size_t> byImage;
    // If several chosen faces share an image, the last one supplies the view and the points.
    for (size_t i : which) byImage[faces[i].image] = i;
    std::ifstream in(dataDir + "/photos.tsv");
    std::stringstream ss;
    ss << in.rdbuf();
    std::vector<EvalItem> items;
    // Each matching row makes its own item, so a photo listed twice is read and evaluated twice.
    for (const facetrain::PhotoRow& row : facetrain::parsePhotoRows(ss.str())) {
        const auto it = byImage.find(row.photo);
        if (it == byImage.end()) continue;
        const LandmarkFace& f = faces[it->second];
        facetrain::GreyImage g = facetrain::readJpegGrey(dataDir + "/photos/" + row.photo + ".jpg");
        EvalItem e;
        e.name = row.photo;
        e.view = f.view;
        e.hasLabels = f.hasLandmarks;
        e.width = g.width;
        e.height = g.height;
        e.pixels = std::make_shared<const std::vector<uint8_t>>(std::move(g.pixels));
        // A crop point u lies at x + (u - 24) w / 80 in the photo.
        const double k = row.face.side / 80.0;
        // With a face square at x = 100 and side 160, k is 2 and crop point 64 lands at 100 + 40 *
        // 2 = 180, the middle of the square.
        for (int p = 0; p < 68; ++p)
            e.truth[size_t(p)] = {row.face.x + (f.points[size_t(p)].x - 24) * k, row.face.y + (f.points[size_t(p)].y - 24) * k};
        if (!f.hasLandmarks) {
            // Only the centre matters for matching the detection.
            for (Pt& p : e.truth) p = {row.face.x + row.face.side / 2, row.face.y + row.face.side / 2};
        }
        items.push_back(std::move(e));
    }
    return items;
}

// The truth must have its eyes apart, since both errors are divided by their distance; unlabelled
// items, with all points in one place, must not come here. At an eye distance of 60, a mean miss
// of 6 pixels over the 68 points gives 0.1, and eye centres off by 3 and 5 pixels give 4 / 60 =
// 0.067.
void scoreFit(const Shape62& fitted, const Shape68& truth, const JawShares& shares, double* error68, double* errorEye) {
    const Shape68 back = shape68From62(fitted, shares);
    const double ed = labelEyeDistance(truth);
    double sum = 0;
    for (int k = 0; k < 68; ++k)
        sum += std::hypot(back[size_t(k)].x - truth[size_t(k)].x, back[size_t(k)].y - truth[size_t(k)].y);
    *error68 = sum / 68 / ed;
    double e = 0;
    for (int eye = 0; eye < 2; ++eye) {
        Pt c;
        // Fitted points 12 to 17 outline the first eye and 18 to 23 the second; the mean of six is
        // compared with the labelled centre.
        for (int k = 0; k < 6; ++k)
            c.x += fitted[size_t(12 + 6 * eye + k)].x / 6, c.y += fitted[size_t(12 + 6 * eye + k)].y / 6;
        const Pt t = labelEye(truth, eye);
        e += std::hypot(c.x - t.x, c.y - t.y) / 2;
    }
    *errorEye = e / ed;
}

std::vector<Figures> evaluate(const std::vector<EvalItem>& items, const std::vector<Method>& methods,
                              const JawShares& shares, int threads, std::vector<std::vector<FitResult>>* fitsOut,
                              std::vector<Detection>* detectionsOut) {
    std::vector<Detection> detections(items.size());
    std::vector<std::vector<FitResult>> fits(methods.size(), std::vector<FitResult>(items.size()));
    // One detector per worker, picked by the worker index w, so that no two threads use the same
    // one. At least one is made even when threads is 0 or less.
    std::vector<std::unique_ptr<Detector>> detectors(size_t(std::max(1, threads)));
    for (auto& d : detectors) d = std::make_unique<Detector>();
    parallelFor(items.size(), threads, [&](size_t i, int w) {
        const EvalItem& it = items[i];
        const GreyView view{it.pixels->data(), it.width, it.height};
        Pt centre;
        // Truth points 36 to 47 are the twelve eye points, so their mean lies between the eyes.
        // Unlabelled items hold the face centre in every point, and the first one is enough.
        for (int k = 36; k < 48; ++k) centre.x += it.truth[size_t(k)].x / 12, centre.y += it.truth[size_t(k)].y / 12;
        if (!it.hasLabels) centre = it.truth[0];
        detections[i] = detectors[size_t(w)]->detect(view, centre);
        for (size_t m = 0; m < methods.size(); ++m) {
            // These methods bypass the detector, so a missed detection does not stop them.
            // Unlabelled items keep a default result here and are left out of the counts below.
            if (methods[m].byEyePoints) {
                if (it.hasLabels)
                    fits[m][i] = fitInput(
                        view,
                        inputFromEyes(labelEye(it.truth, 0), labelEye(it.truth, 1), it.width, it.height),
                        *methods[m].models, 0, methods[m].mode);
            } else if (detections[i].found) {
                fits[m][i] = fitDetected(view, detections[i].face, *methods[m].models, 0, methods[m].mode);
            }
        }
    });
    std::vector<Figures> out(methods.size());
    for (size_t m = 0; m < methods.size(); ++m) {
        // Counts run on one thread after all fits are done. An item's view indexes a three-entry
        // array, so it must be 0, 1 or 2.
        for (size_t i = 0; i < items.size(); ++i) {
            if (methods[m].byEyePoints && !items[i].hasLabels) continue;
            ViewFigures& v = out[m].view[items[i].view];
            ++v.faces;
            if (!methods[m].byEyePoints && !detections[i].found) {
                ++v.missed;
                continue;
            }
            const FitResult& r = fits[m][i];
            if (!r.fitted) {
                ++v.refused;
                continue;
            }
            // Status is counted before the label check, so unlabelled faces show up in done and
            // lost although they have no error.
            if (r.fitStatus == vmrk::kFitDone) ++v.statusDone;
            if (r.fitStatus == vmrk::kFitLost) ++v.statusLost;
            if (!items[i].hasLabels) continue;
            double e68 = 0, eye = 0;
            scoreFit(r.points, items[i].truth, shares, &e68, &eye);
            ++v.scored;
            v.error68 += e68;
            v.errorEye += eye;
            if (e68 > 0.15) ++v.failures;
        }
        // Up to here the error fields hold sums; views with nothing scored keep 0 instead of
        // dividing by it.
        for (ViewFigures& v : out[m].view)
            if (v.scored) v.error68 /= v.scored, v.errorEye /= v.scored;
    }
    if (fitsOut) *fitsOut = std::move(fits);
    if (detectionsOut) *detectionsOut = std::move(detections);
    return out;
}

// Any step that fails returns with ok still false, and that item then enters none of the counts.
// The totals can therefore be smaller than the number of labelled items.
ScoreSplit level1ScoreSplit(const std::vector<EvalItem>& items, const PackModels& models,
                            const JawShares& shares, int threads) {
    struct One {
        bool ok = false;
        double error = 0;
        int32_t score = 0;
    };
    std::vector<One> out(items.size());
    std::vector<std::unique_ptr<Detector>> detectors(size_t(std::max(1, threads)));
    for (auto& d : detectors) d = std::make_unique<Detector>();
    parallelFor(items.size(), threads, [&](size_t i, int w) {
        const EvalItem& it = items[i];
        if (!it.hasLabels) return;
        const GreyView view{it.pixels->data(), it.width, it.height};
        Pt centre;
        for (int k = 36; k < 48; ++k)
            centre.x += it.truth[size_t(k)].x / 12, centre.y += it.truth[size_t(k)].y / 12;
        const Detection det = detectors[size_t(w)]->detect(view, centre);
        if (!det.found) return;
        vmrk::LocatorFaceInput in{};
        const int32_t longest = std::max(it.width, it.height);
        if (vmrk::locatorInputFromFace(&det.face, longest, vmrk::locatorWorkingLongest(it.width, it.height),
                                       &in) != 0)
            return;
        OneFace of(models, in, 1);
        if (!of.face || vmrk::placeInitialPose(of.face, of.loc->model96, of.loc->boxScale, 0) < 0 ||
            !of.face->fitState)
            return;
        vmrk::placeShapeByPose(of.face->fitState);
        // A zero in any of the four coordinates counts as eyes not given, and the fit then takes
        // three coarse passes instead of two.
        const bool eyes = in.eye1X && in.eye1Y && in.eye2X && in.eye2Y;
        vmrk::ImageDescriptor d{};
        d.format = vmrk::kFmtGrey;
        d.width = uint32_t(it.width);
        d.height = uint32_t(it.height);
        d.planes[0].stride = it.width;
        // The descriptor's data pointer is not const, hence the cast; the pixels are shared with
        // the item and must not be written through it.
        d.planes[0].data = const_cast<uint8_t*>(it.pixels->data());
        for (int32_t j = 0; j < (eyes ? 2 : 3); ++j)
            if (vmrk::coarsePass(&d, of.face, of.loc->model96, j) != 0) return;
        Shape62 pts;
        // Fitted points are stored as x, y pairs with 10 fraction bits: 20480 becomes 20. The
        // error is thus measured on whole pixels.
        for (size_t k = 0; k < 62; ++k)
            pts[k] = {double(vmrk::nearestShift(of.face->fitState->fittedPoints[2 * k], 10)),
                      double(vmrk::nearestShift(of.face->fitState->fittedPoints[2 * k + 1], 10))};
        double eye = 0;
        scoreFit(pts, it.truth, shares, &out[i].error, &eye);
        out[i].score = of.face->fitState->fitScore;
        out[i].ok = true;
    });
    ScoreSplit split;
    // An error of 0.20 with score 900 counts as poor and flagged, and 0.05 with score 800 as good
    // and passed. An error of 0.10 goes to middle, where the score is not looked at.
    for (const One& o : out) {
        if (!o.ok) continue;
        if (o.error > 0.15) {
            ++split.poor;
            split.poorFlagged += o.score > 800;
        } else if (o.error <= 0.08) {
            ++split.good;
            split.goodPassed += o.score <= 800;
        } else {
            ++split.middle;
        }
    }
    return split;
}

// figures must run parallel to methods, as evaluate returns them. Refused fits have no column, so
// scored can fall short of faces minus missed even when all faces are labelled.
std::string formatFigures(const std::string& title, const std::vector<Method>& methods,
                          const std::vector<Figures>& figures) {
    static const char* views[3] = {"frontal", "half-profile", "profile"};
    std::ostringstream out;
    out << title << "\n";
    // snprintf cuts a row that outgrows this buffer, losing its line end, so method names must
    // stay short.
    char line[256];
    std::snprintf(line, sizeof line, "  %-13s %-9s %6s %6s %7s %8s %8s %8s %10s\n", "view", "method", "faces", "missed",
                  "scored", "err68", "eye", "fail", "done/lost");
    out << line;
    for (int v = 0; v < 3; ++v)
        for (size_t m = 0; m < methods.size(); ++m) {
            const ViewFigures& f = figures[m].view[v];
            if (f.faces == 0) continue;
            // Without scored faces there is no mean or failure rate, so dashes are printed and the
            // division by f.scored is avoided.
            if (f.scored)
                std::snprintf(line, sizeof line, "  %-13s %-9s %6d %6d %7d %8.4f %8.4f %8.3f %5d/%-4d\n", views[v],
                              methods[m].name.c_str(), f.faces, f.missed, f.scored, f.error68, f.errorEye,
                              double(f.failures) / f.scored, f.statusDone, f.statusLost);
            else
                std::snprintf(line, sizeof line, "  %-13s %-9s %6d %6d %7s %8s %8s %8s %5d/%-4d\n", views[v],
                              methods[m].name.c_str(), f.faces, f.missed, "-", "-", "-", "-", f.statusDone,
                              f.statusLost);
            out << line;
        }
    return out.str();
}

}  // namespace loctrain
