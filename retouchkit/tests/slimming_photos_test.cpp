// Face Contouring through the engine as the platform calls it, on the face bundle's frontal and
// half-profile photos (every one in the Release build, a sample of them under a sanitizer), with
// each face's eyes on its labelled eyes. Judged against the bundle's labelled points: the jaw is
// drawn in, the eyes, the lips, the neck, hair and background beside the face keep still, the
// warped skin keeps its grain, and a turned head's far silhouette is left where it is.
// Photos: see bundle_photo_run.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "bundle_photo_run.h"
#include "kit_photo_support.h"
#include "retouch_metrics.h"
#include "retouchkit/engine.h"
#include "retouchkit/feature_params.h"
#include "vm_sanitized.h"
#include "vm_test_data.h"

using namespace vmrk;
using namespace vmrk_test;
namespace rm = retouchmetrics;
using namespace bundlerun;

namespace {

rm::RgbView viewOf(const RgbPhoto& p) {
    return rm::RgbView{p.width, p.height, size_t(p.width) * 3, p.rgb.data()};
}

// Bounds per view: the share of the pixels round the face (outside the face grown by a fifth)
// changed by more than 10 levels, the share of the face's pixels changed by more than 10 levels
// in its eyes and lips (which keep still while the jaw is drawn in), the texture kept in the
// face, and for a half-profile the pixels changed by more than 10 levels beyond the far side's
// labelled outline.
struct Bounds {
    const char* view;
    double outsideShare, eyesAndLips, textureKept;
    long farOutside;
};

const Bounds kBounds[] = {
    {"frontal", 0.02, 0.01, 0.63, -1},
    {"half", 0.005, 0.01, 0.77, 650},
};

// The case of a table kept for the row's view, or null.
template <class Case, size_t N>
const Case* caseOfView(const Case (&cases)[N], const std::string& view) {
    const Case* c = nullptr;
    for (const Case& k : cases)
        if (view == k.view) c = &k;
    return c;
}

// The row's labelled face, and the row run with Face Contouring alone at full strength; false
// where the row has no labelled face.
bool slimmedLabelledFace(const Row& row, const std::map<long, std::vector<rm::Point>>& crops, rm::FaceTruth* t,
                         FeatureRun* r) {
    FaceRetouchSettings only{};
    only.faceSlimmingLevel = 255;
    return runOnLabelledFace(row, crops, only, t, r);
}

}  // namespace

TEST(SlimmingPhotos, JawDrawnInAndNothingBesideTheFaceMoves) {
    const std::vector<Row> rows = bundleRows();
    if (rows.empty()) VM_SKIP_WITHOUT_DATA("face bundle not beside the project");
    std::map<long, std::vector<rm::Point>> crops;
    ASSERT_NO_THROW(crops = rm::readCropLandmarks(kBundle + "/landmarks.tsv"));
    // Every photo in Release; under a sanitizer every 12th, frontal and turned both ways among them.
    const size_t step = kVmSanitizedBuild ? 12 : 1;
    int judged = 0;
    std::vector<double> outsideShares;
    for (size_t i = 0; i < rows.size(); i += step) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.photo);
        const Bounds* b = caseOfView(kBounds, row.view);
        if (!b) continue;
        rm::FaceTruth t;
        FeatureRun r;
        if (!slimmedLabelledFace(row, crops, &t, &r)) continue;
        ASSERT_GT(r.after.width, 0);
        EXPECT_EQ(r.status, kKitOk);
        ++judged;
        const rm::FaceZones z = rm::zonesOf(t, r.before.width, r.before.height);
        const rm::FaceFigures f = rm::measureFace(viewOf(r.before), viewOf(r.after), z, {rm::Zone::Skin});
        // The face is slimmed at all (small faces too), and only the face.
        EXPECT_GT(f.changedShare, 0.002) << "the face is left as it was";
        EXPECT_LE(f.outsideFaceShare, b->outsideShare)
            << f.outsideFacePixels << " pixels changed round the face, up to " << f.outsideFaceMost;
        outsideShares.push_back(f.outsideFaceShare);
        if (!std::isnan(f.outsideZoneShare)) {
            EXPECT_LE(f.outsideZoneShare, b->eyesAndLips) << "the eyes or the lips moved with the jaw";
        }
        if (!std::isnan(f.textureKept)) {
            EXPECT_GE(f.textureKept, b->textureKept);
        }
        if (b->farOutside < 0) continue;
        // The far side of a turned head: beyond its labelled outline (jaw line, a twentieth of an
        // eye distance out for the points' slack) nothing changes by more than 10 levels.
        const rm::Mask face = labelledOutline(t, z);
        const double noseX = t.landmarks[30].x;
        // A face turned to the image's right shows its far side on the image's right.
        const bool farRight = row.facing == "R";
        long far = 0;
        const rm::Mask& g = z.grown;
        for (int y = std::max(0, g.y0); y < std::min(r.before.height, g.y0 + g.height); ++y)
            for (int x = std::max(0, g.x0); x < std::min(r.before.width, g.x0 + g.width); ++x) {
                if (farRight ? x <= noseX : x >= noseX) continue;
                if (face.at(x, y) || !z.grown.at(x, y)) continue;
                if (changeAt(r, x, y) > rm::kChangedLevels) ++far;
            }
        EXPECT_LE(far, b->farOutside) << "pixels changed beyond the far silhouette";
    }
    EXPECT_GE(judged, kVmSanitizedBuild ? 10 : 120);
    if (!outsideShares.empty()) {
        std::sort(outsideShares.begin(), outsideShares.end());
        EXPECT_LE(outsideShares[outsideShares.size() / 2], 0.003) << "median share changed round the faces";
    }
}

// Each side of the face as its labelled points show it: the pixels of the face (its labelled
// outline) changed by more than 10 levels left and right of the nose's bridge, and those beyond
// the labelled outline on the far side of a turned head. A turned head's far cheek keeps still
// where it shows too little of itself to be drawn in (its mouth corner and silhouette would be
// pulled against what lies behind), while its near jaw and both sides of a frontal face move.
TEST(SlimmingPhotos, FarCheekOfTurnedHeadsStillNearJawAndFrontalJawsMove) {
    const std::vector<Row> rows = bundleRows();
    if (rows.empty()) VM_SKIP_WITHOUT_DATA("face bundle not beside the project");
    std::map<long, std::vector<rm::Point>> crops;
    ASSERT_NO_THROW(crops = rm::readCropLandmarks(kBundle + "/landmarks.tsv"));
    // Per view: the least mean share of the moving sides' face pixels changed (a frontal face's
    // both sides, a turned head's near side from its near eye out), and the most pixels changed
    // beyond the far outline and on the labelled nose (turned heads only: the nose lies between
    // the eyes' middle and the far side, where the near side's moves start).
    struct Case {
        const char* view;
        double movingSide;
        long farOutside, nose;
    };
    const Case cases[] = {{"frontal", 0.08, -1, -1}, {"half", 0.02, 40, 120}};
    std::vector<double> moved[2];
    const size_t step = kVmSanitizedBuild ? 12 : 1;
    int judged = 0;
    for (size_t i = 0; i < rows.size(); i += step) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.photo);
        const Case* c = caseOfView(cases, row.view);
        if (!c) continue;
        rm::FaceTruth t;
        FeatureRun r;
        if (!slimmedLabelledFace(row, crops, &t, &r)) continue;
        ASSERT_GT(r.after.width, 0);
        ++judged;
        const rm::FaceZones z = rm::zonesOf(t, r.before.width, r.before.height);
        const rm::Mask face = labelledOutline(t, z);
        const double noseX = t.landmarks[30].x;
        long side[2] = {0, 0}, sideChanged[2] = {0, 0}, far = 0, noseChanged = 0;
        // The nose from the top of its bridge down round its wings.
        rm::Mask nose(z.face.x0, z.face.y0, z.face.width, z.face.height);
        const std::vector<rm::Point>& L = t.landmarks;
        rm::fillPolygon(nose, {L[27], L[31], L[32], L[33], L[34], L[35]}, 0);
        const bool farRight = row.facing == "R";
        // A turned head's near side is taken from its near eye's middle out: between there and
        // the nose lies what the far side's moves reach (the nose, which keeps still).
        const double nearFrom = c->farOutside < 0 ? noseX : (farRight ? t.eyeL.x : t.eyeR.x);
        const rm::Mask& g = z.grown;
        for (int y = std::max(0, g.y0); y < std::min(r.before.height, g.y0 + g.height); ++y)
            for (int x = std::max(0, g.x0); x < std::min(r.before.width, g.x0 + g.width); ++x) {
                const bool changed = changeAt(r, x, y) > rm::kChangedLevels;
                noseChanged += changed && nose.at(x, y) ? 1 : 0;
                const int s = x >= noseX ? 1 : 0;
                const bool near = c->farOutside < 0 || (farRight ? x <= nearFrom : x >= nearFrom);
                if (face.at(x, y)) {
                    if ((s == 1) == farRight ? c->farOutside >= 0 : !near) continue;
                    ++side[s];
                    sideChanged[s] += changed ? 1 : 0;
                } else if (c->farOutside >= 0 && g.at(x, y) && changed && (s == 1) == farRight) {
                    ++far;
                }
            }
        // A turned head's far side may keep still; its near side and a frontal face's both move.
        for (int s = 0; s < 2; ++s) {
            if (side[s] > 0) moved[c - cases].push_back(double(sideChanged[s]) / double(side[s]));
        }
        if (c->farOutside >= 0) {
            EXPECT_LE(far, c->farOutside) << "pixels changed beyond the far silhouette";
            EXPECT_LE(noseChanged, c->nose) << "pixels changed on the nose";
        }
    }
    EXPECT_GE(judged, kVmSanitizedBuild ? 10 : 120);
    // Some jaws lie on even skin, whose move changes little: the sides are judged together.
    for (size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(cases[k].view);
        double mean = 0;
        for (double v : moved[k]) mean += v / double(moved[k].size());
        EXPECT_GE(mean, cases[k].movingSide) << "the moving sides are left as they were";
    }
}
