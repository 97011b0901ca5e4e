// Skin smoothing at its strongest through the engine as the platform calls it, on the face
// bundle's frontal and half-profile photos (every one in the Release build, a sample under a
// sanitizer), judged against each face's labelled points: the skin's grain stays (pores and
// stubble are what a careful retouch keeps), its tone is evened, and nothing beside the face
// changes visibly. Photos: see bundle_photo_run.h.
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
namespace rm = retouchmetrics;
using namespace bundlerun;

namespace {

// Luma of an RGB photo, as the metrics weigh it.
std::vector<float> lumaOf(const RgbPhoto& p) {
    std::vector<float> l(size_t(p.width) * p.height);
    for (int32_t y = 0; y < p.height; ++y)
        for (int32_t x = 0; x < p.width; ++x) {
            const uint8_t* c = p.at(x, y);
            l[size_t(y) * p.width + x] = float(0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]);
        }
    return l;
}

// Two box means of radius r across and two down, edges clamped.
std::vector<float> blurred(const std::vector<float>& in, int32_t w, int32_t h, int32_t r) {
    std::vector<float> a = in, b(in.size());
    auto pass = [&](const std::vector<float>& src, std::vector<float>& dst, bool across) {
        const int32_t n = across ? w : h, lines = across ? h : w;
        for (int32_t l = 0; l < lines; ++l) {
            auto at = [&](int32_t i) {
                i = std::clamp(i, 0, n - 1);
                return src[across ? size_t(l) * w + i : size_t(i) * w + l];
            };
            double s = 0;
            for (int32_t i = -r; i <= r; ++i) s += at(i);
            for (int32_t i = 0; i < n; ++i) {
                dst[across ? size_t(l) * w + i : size_t(i) * w + l] = float(s / (2 * r + 1));
                s += at(i + r + 1) - at(i - r);
            }
        }
    };
    for (bool across : {true, true, false, false}) pass(a, b, across), std::swap(a, b);
    return a;
}

// The energy of the skin's tone band: over the skin (the face less its eyes and mouth), the mean
// square of luma blurred at a fortieth of the eye distance (pores and grain gone) less luma
// blurred at a twelfth of it (the face's broad shading gone). Blotches, redness and the shadows
// of fine lines are what remains.
double toneBandEnergy(const RgbPhoto& p, const rm::FaceZones& z, double eyeDistance) {
    const std::vector<float> l = lumaOf(p);
    const std::vector<float> fine = blurred(l, p.width, p.height, std::max(1, int32_t(std::lround(eyeDistance / 40))));
    const std::vector<float> broad = blurred(l, p.width, p.height, std::max(2, int32_t(std::lround(eyeDistance / 12))));
    double sum = 0;
    size_t n = 0;
    for (int32_t y = 0; y < p.height; ++y)
        for (int32_t x = 0; x < p.width; ++x) {
            if (!z.face.at(x, y) || z.eyes.at(x, y) || z.mouth.at(x, y)) continue;
            const double d = fine[size_t(y) * p.width + x] - broad[size_t(y) * p.width + x];
            sum += d * d, ++n;
        }
    return n ? sum / double(n) : 0;
}

rm::RgbView viewOf(const RgbPhoto& p) {
    rm::RgbView v;
    v.width = p.width, v.height = p.height, v.stride = size_t(p.width) * 3, v.pixels = p.rgb.data();
    return v;
}

}  // namespace

// Level 255 (the panel's 100) on every sampled face: at least half the luma high-pass energy
// kept in every textured cell of the face bar the worst twentieth (the evaluation's texture
// figure), the tone band's energy lower on every face and by a tenth on the median face (one
// sweep of the kernels over the raw luma took about 16 % off it, and the grain with it), no step
// in the change that the photo does not have, and no pixel outside the face grown by a fifth
// changed by more than 10 levels. Half the level keeps at least as much grain.
TEST(SkinGrainPhotos, StrongestSmoothingKeepsTheGrainAndEvensTheTone) {
    const std::vector<Row> rows = bundleRows();
    if (rows.empty()) VM_SKIP_WITHOUT_DATA("face bundle not beside the project");
    std::map<long, std::vector<rm::Point>> crops;
    ASSERT_NO_THROW(crops = rm::readCropLandmarks(kBundle + "/landmarks.tsv"));
    // Every photo in Release; under a sanitizer every 16th, frontal and turned both ways among them.
    const size_t step = kVmSanitizedBuild ? 16 : 1;
    int judged = 0, unsmoothed = 0;
    std::vector<double> toneKept;
    for (size_t i = 0; i < rows.size(); i += step) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.photo);
        rm::FaceTruth t;
        if (!labelledFace(row, crops, &t)) continue;
        const double d = std::hypot(t.eyeR.x - t.eyeL.x, t.eyeR.y - t.eyeL.y);
        FaceRetouchSettings only{};
        only.smoothingLevel = 255;
        only.smoothingMode = 1;
        only.smoothingType = 1;
        const FeatureRun full = runFeature(row, only);
        ASSERT_GT(full.after.width, 0);
        EXPECT_TRUE(full.status == kKitOk || full.status == kKitFeatureIdle) << full.status;
        const rm::FaceZones z = rm::zonesOf(t, full.before.width, full.before.height);
        int beside = 0, most = 0;
        bool faceChanged = false;
        for (int32_t y = 0; y < full.before.height; ++y)
            for (int32_t x = 0; x < full.before.width; ++x) {
                const int c = changeAt(full, x, y);
                faceChanged = faceChanged || (c > 0 && z.face.at(x, y));
                if (c > rm::kChangedLevels && !z.grown.at(x, y)) ++beside, most = std::max(most, c);
            }
        EXPECT_EQ(beside, 0) << "pixels changed beside the face, up to " << most;
        // A face whose skin the kit does not find is left as it was: that is the skin finder's
        // matter, not the smoothing's, and it may be rare only.
        if (!faceChanged) {
            ++unsmoothed;
            continue;
        }
        ++judged;
        size_t cells = 0;
        const double kept = rm::textureKept(viewOf(full.before), viewOf(full.after), z.face, 0.05, &cells);
        ASSERT_GE(cells, 4u);
        EXPECT_GE(kept, 0.5);
        const double bandBefore = toneBandEnergy(full.before, z, d), bandAfter = toneBandEnergy(full.after, z, d);
        ASSERT_GT(bandBefore, 0);
        toneKept.push_back(bandAfter / bandBefore);
        EXPECT_LT(bandAfter, 0.995 * bandBefore) << "tone band energy " << bandBefore << " -> " << bandAfter;
        EXPECT_LE(rm::largestStep(viewOf(full.before), viewOf(full.after), z.grown), 3.0);

        only.smoothingLevel = 128;
        const FeatureRun half = runFeature(row, only);
        ASSERT_GT(half.after.width, 0);
        const double keptHalf = rm::textureKept(viewOf(half.before), viewOf(half.after), z.face);
        EXPECT_GE(keptHalf, kept - 0.02) << "at full level " << kept;
    }
    EXPECT_GE(judged, kVmSanitizedBuild ? 8 : 120);
    EXPECT_LE(unsmoothed * 20, judged) << unsmoothed << " faces left unsmoothed";
    ASSERT_FALSE(toneKept.empty());
    std::nth_element(toneKept.begin(), toneKept.begin() + toneKept.size() / 2, toneKept.end());
    EXPECT_LE(toneKept[toneKept.size() / 2], 0.9) << "tone band energy kept on the median face";
}
