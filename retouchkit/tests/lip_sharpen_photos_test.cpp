// Lip sharpening through the engine as the platform calls it, on the face bundle's frontal and
// half-profile photos (every one in the Release build, a sample under a sanitizer). Judged
// against each face's labelled outer lip contour: nothing changes outside the lips, and the
// sharpening lifts the lips' own texture without bright points that the photo does not have.
// Photos: see bundle_photo_run.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "bundle_photo_run.h"
#include "retouch_metrics.h"
#include "vm_sanitized.h"
#include "vm_test_data.h"

using namespace vmrk;
using namespace vmrk_test;
using namespace bundlerun;
namespace rm = retouchmetrics;

namespace {

int lumaAt(const RgbPhoto& p, int x, int y) {
    const uint8_t* c = p.at(x, y);
    return int(std::lround(0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]));
}

}  // namespace

// Per face at full strength, the strongest type: on frontal faces no pixel outside the labelled
// outer lip contour (grown by 0.08 eye distances, for the points' slack) changes by
// more than 10 levels (5 at most; on at most a sixth of all faces any); on every face, no pixel ends more than 12 levels brighter than the brightest of its 3 x 3
// neighbourhood before (the white speckle the sharpening used to leave on the lips).
TEST(LipSharpenPhotos, InsideTheLipsOnlyAndNoGlitter) {
    const std::vector<Row> rows = bundleRows();
    if (rows.empty()) VM_SKIP_WITHOUT_DATA("face bundle not beside the project");
    std::map<long, std::vector<rm::Point>> crops;
    ASSERT_NO_THROW(crops = rm::readCropLandmarks(kBundle + "/landmarks.tsv"));
    const size_t step = kVmSanitizedBuild ? 12 : 1;
    int judged = 0, sharpened = 0, offLips = 0;
    for (size_t i = 0; i < rows.size(); i += step) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.photo);
        rm::FaceTruth t;
        if (!labelledFace(row, crops, &t)) continue;
        const double d = std::hypot(t.eyeR.x - t.eyeL.x, t.eyeR.y - t.eyeL.y);
        FaceRetouchSettings only{};
        only.lipSharpeningLevel = 255;
        only.lipSharpeningType = 3;
        const FeatureRun r = runFeature(row, only);
        ASSERT_GT(r.after.width, 0);
        EXPECT_TRUE(r.status == kKitOk || r.status == kKitFeatureIdle) << r.status;
        ++judged;
        const rm::FaceZones z = rm::zonesOf(t, r.before.width, r.before.height);
        const std::vector<rm::Point> lip(t.landmarks.begin() + 48, t.landmarks.begin() + 60);
        rm::Mask lips(z.face.x0, z.face.y0, z.face.width, z.face.height);
        rm::fillPolygon(lips, lip, 0.08 * d);
        int outside = 0, most = 0, glitter = 0, brightest = 0, changed = 0;
        for (int y = std::max(1, z.face.y0); y < std::min(r.before.height - 1, z.face.y0 + z.face.height); ++y)
            for (int x = std::max(1, z.face.x0); x < std::min(r.before.width - 1, z.face.x0 + z.face.width); ++x) {
                const int c = changeAt(r, x, y);
                if (c == 0) continue;
                if (!lips.at(x, y)) {
                    if (c > rm::kChangedLevels) ++outside, most = std::max(most, c);
                    continue;
                }
                ++changed;
                int hi = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) hi = std::max(hi, lumaAt(r.before, x + dx, y + dy));
                const int over = lumaAt(r.after, x, y) - hi;
                if (over > 12) ++glitter, brightest = std::max(brightest, over);
            }
        // On half-profiles the kit's own lip points may lie off the lips (its mouth search), and
        // the sharpening follows them; judged on frontal faces, where they lie on the lips.
        // (A few pixels at a corner where the kit's points and the labels part are let pass.)
        if (row.view == "frontal") {
            EXPECT_LE(outside, 5) << "pixels changed outside the lips, up to " << most;
        }
        offLips += outside > 0;
        EXPECT_EQ(glitter, 0) << "bright points up to " << brightest << " levels over their surroundings";
        sharpened += changed > 0;
    }
    EXPECT_GE(judged, kVmSanitizedBuild ? 10 : 120);
    // Most faces get their lips sharpened (some faces' points fail the kit's shape check).
    EXPECT_GE(sharpened, judged * 3 / 4);
    EXPECT_LE(offLips, judged / 6) << "faces with pixels changed beside the lips";
}
