// Blush through the engine as the platform calls it, on the face bundle's frontal and
// half-profile photos (every one in the Release build, a sample of them under a sanitizer),
// with each face's eyes on its labelled eyes and the kit fitting its own points. Judged
// against the bundle's labelled points: the blush lies on the cheeks, never on the nose, never
// beyond the face's outline (the far side's silhouette of a turned head included), and every
// visible cheek gets it.
// Photos: see bundle_photo_run.h.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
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

// A change a look at the face notices on a cheek.
constexpr int kSeen = 6;

}  // namespace

// Per face, with its labelled points (jaw 0-16, nose 27-35): no blush on the lower nose (its
// bridge's lower half, tip and wings) and none outside the face's outline (jaw line and forehead),
// both by more than 10 levels; on each visible cheek (both of a frontal face, the near one of a
// half-profile) blush that changes at least 0.4 % of the face by more than 6 levels, whose
// middle lies below the eyes, above the mouth's corners, between the nose and the outline on
// its side, and across below the eye's outer half (the cheekbone's apple).
TEST(CheekBlushPhotos, BlushOnTheCheeksOnlyOnFrontalAndTurnedFaces) {
    const std::vector<Row> rows = bundleRows();
    if (rows.empty()) VM_SKIP_WITHOUT_DATA("face bundle not beside the project");
    std::map<long, std::vector<rm::Point>> crops;
    ASSERT_NO_THROW(crops = rm::readCropLandmarks(kBundle + "/landmarks.tsv"));
    // Every photo in Release; under a sanitizer every 12th, frontal and turned both ways among them.
    const size_t step = kVmSanitizedBuild ? 12 : 1;
    int judged = 0;
    for (size_t i = 0; i < rows.size(); i += step) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.photo);
        FaceRetouchSettings only{};
        only.blushLevel = 255;
        const uint8_t rose[4] = {222, 96, 112, 0};
        for (int i = 0; i < 4; ++i) only.blushColour[i] = rose[i];
        rm::FaceTruth t;
        FeatureRun r;
        if (!runOnLabelledFace(row, crops, only, &t, &r)) continue;
        const double d = std::hypot(t.eyeR.x - t.eyeL.x, t.eyeR.y - t.eyeL.y);
        ASSERT_GT(r.after.width, 0);
        EXPECT_EQ(r.status, kKitOk);
        ++judged;
        const rm::FaceZones z = rm::zonesOf(t, r.before.width, r.before.height);
        const std::vector<rm::Point>& L = t.landmarks;
        const rm::Mask face = labelledOutline(t, z);
        rm::Mask nose(z.face.x0, z.face.y0, z.face.width, z.face.height);
        rm::fillPolygon(nose, {{(L[28].x + L[29].x) / 2, (L[28].y + L[29].y) / 2}, L[35], L[34], L[33], L[32], L[31]});
        const double noseX = L[30].x, eyeY = (t.eyeL.y + t.eyeR.y) / 2, mouthY = (L[48].y + L[54].y) / 2;
        int onNose = 0, outside = 0, most = 0;
        struct Side {
            long n = 0;
            double sx = 0, sy = 0;
        } side[2];
        for (int y = 0; y < r.before.height; ++y)
            for (int x = 0; x < r.before.width; ++x) {
                const int c = changeAt(r, x, y);
                if (c <= kSeen) continue;
                if (c > rm::kChangedLevels && nose.at(x, y)) ++onNose;
                if (c > rm::kChangedLevels && !face.at(x, y)) ++outside, most = std::max(most, c);
                if (z.face.at(x, y)) {
                    Side& s = side[x < noseX ? 0 : 1];
                    ++s.n, s.sx += x, s.sy += y;
                }
            }
        EXPECT_EQ(onNose, 0) << "pixels changed on the nose";
        EXPECT_EQ(outside, 0) << "pixels changed outside the face, up to " << most;
        // The eye-line frame: u along the line from the image-left eye to the image-right one.
        const double ux = (t.eyeR.x - t.eyeL.x) / d, uy = (t.eyeR.y - t.eyeL.y) / d;
        auto U = [&](double x, double y) { return (x - t.eyeL.x) * ux + (y - t.eyeL.y) * uy; };
        // The near cheek of a face turned to the image's right is its left (image) one.
        const bool frontal = row.view == "frontal";
        const int near = row.facing == "R" ? 0 : 1;
        for (int c = 0; c < 2; ++c) {
            if (!frontal && c != near) continue;
            SCOPED_TRACE(c == 0 ? "image-left cheek" : "image-right cheek");
            const double share = double(side[c].n) / double(z.face.count());
            EXPECT_GE(share, 0.004);
            if (side[c].n == 0) continue;
            const double mx = side[c].sx / side[c].n, my = side[c].sy / side[c].n;
            EXPECT_GT(my, eyeY + 0.15 * d);
            EXPECT_LT(my, mouthY);
            const double jawX = c == 0 ? L[2].x : L[14].x;
            EXPECT_TRUE(c == 0 ? (mx > jawX && mx < L[31].x) : (mx < jawX && mx > L[35].x))
                << "middle x " << mx << " outline " << jawX << " nose wing " << (c == 0 ? L[31].x : L[35].x);
            // The cheekbone's apple: below the eye's outer half, from its middle to its outer corner
            // along the eye line, with the outline's slack for the points' own.
            const int eye0 = c == 0 ? 36 : 42, corner = c == 0 ? 36 : 45;
            double ex = 0, ey = 0;
            for (int k = eye0; k < eye0 + 6; ++k) ex += L[k].x / 6, ey += L[k].y / 6;
            const double eu = U(ex, ey), cu = U(L[corner].x, L[corner].y), mu = U(mx, my);
            EXPECT_TRUE(mu >= std::min(eu, cu) - 0.05 * d && mu <= std::max(eu, cu) + 0.05 * d)
                << "middle " << (mu - eu) / (cu - eu) << " of the way from the eye's middle to its outer corner";
        }
    }
    EXPECT_GE(judged, kVmSanitizedBuild ? 10 : 120);
}
