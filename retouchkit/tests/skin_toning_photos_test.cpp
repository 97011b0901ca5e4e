// Skin Toning at full strength through the engine as the platform calls it, on the face bundle's
// frontal and half-profile photos (every one in the Release build, every 12th under a
// sanitizer), each face's eyes on its labelled eyes. Per face, against its labelled outline: no
// pixel beyond the face grown by a fifth changes by more than 10 levels, the skin keeps its
// texture, its lightness and its hue family (the hue of the face's mean chroma turns a few
// degrees at most, its colour grows by a fifth at most, by 30 % for tan: no orange cast on any
// skin), and the change has no hard edges.
// Photos: see bundle_photo_run.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bundle_photo_run.h"
#include "kit_photo_support.h"
#include "retouch_metrics.h"
#include "retouchkit/engine.h"
#include "retouchkit/feature_params.h"
#include "retouchkit/skin_toning.h"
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

// The face's mean luma and chroma (BT.601 from RGB) over its outline.
struct FaceColour {
    double y = 0, cb = 0, cr = 0;
};
FaceColour meanColour(const RgbPhoto& p, const rm::Mask& face) {
    FaceColour c;
    long n = 0;
    for (int y = face.y0; y < face.y0 + face.height; ++y)
        for (int x = face.x0; x < face.x0 + face.width; ++x) {
            if (x < 0 || y < 0 || x >= p.width || y >= p.height || !face.at(x, y)) continue;
            const uint8_t* v = p.at(x, y);
            c.y += 0.299 * v[0] + 0.587 * v[1] + 0.114 * v[2];
            c.cb += -0.1687 * v[0] - 0.3313 * v[1] + 0.5 * v[2];
            c.cr += 0.5 * v[0] - 0.4187 * v[1] - 0.0813 * v[2];
            ++n;
        }
    if (n) c.y /= n, c.cb /= n, c.cr /= n;
    return c;
}

struct Figures {
    std::vector<double> hue, gain, luma, texture, step;
    void print(const char* name) {
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v.empty() ? 0.0 : v[v.size() / 2];
        };
        auto worst = [](const std::vector<double>& v, bool low) {
            return v.empty() ? 0.0 : (low ? *std::min_element(v.begin(), v.end()) : *std::max_element(v.begin(), v.end()));
        };
        std::printf("%s: hue turn %.2f / %.2f deg, colour gain %.3f / %.3f, luma shift %.2f / %.2f, texture %.2f / "
                    "%.2f, step %.1f / %.1f (median / worst)\n",
                    name, median(hue), worst(hue, false), median(gain), worst(gain, false), median(luma),
                    worst(luma, false), median(texture), worst(texture, true), median(step), worst(step, false));
    }
};

}  // namespace

TEST(SkinToningPhotos, OnlySkinMovesAndKeepsItsLightnessAndHue) {
    const std::vector<Row> rows = bundleRows();
    if (rows.empty()) VM_SKIP_WITHOUT_DATA("face bundle not beside the project");
    std::map<long, std::vector<rm::Point>> crops;
    ASSERT_NO_THROW(crops = rm::readCropLandmarks(kBundle + "/landmarks.tsv"));
    const struct Case {
        const char* name;
        int32_t mode, type;
        double turn, gain;  // the most hue turn (degrees) and colour gain allowed
    } cases[] = {
        {"Full Body, warm (the default)", kToneModeBody, kToneWarm, 6.0, 1.2},
        {"face only, warm", kToneModeFace, kToneWarm, 6.0, 1.2},
        {"Full Body, tan", kToneModeBody, kToneTan, 8.0, 1.3},
    };
    const size_t step = kVmSanitizedBuild ? 12 : 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Figures all;
        int judged = 0;
        for (size_t i = 0; i < rows.size(); i += step) {
            const Row& row = rows[i];
            SCOPED_TRACE(row.photo);
            rm::FaceTruth t;
            if (!labelledFace(row, crops, &t)) continue;
            FaceRetouchSettings only{};
            only.toningLevel = 255;
            only.toningMode = c.mode;
            only.toningType = c.type;
            const FeatureRun r = runFeature(row, only);
            ASSERT_GT(r.after.width, 0);
            EXPECT_TRUE(r.status == kKitOk || r.status == kKitFeatureIdle) << r.status;
            ++judged;
            const rm::FaceZones z = rm::zonesOf(t, r.before.width, r.before.height);
            int outside = 0, most = 0;
            for (int y = 0; y < r.before.height; ++y)
                for (int x = 0; x < r.before.width; ++x) {
                    if (z.grown.at(x, y)) continue;
                    const int d = changeAt(r, x, y);
                    if (d > rm::kChangedLevels) ++outside, most = std::max(most, d);
                }
            EXPECT_EQ(outside, 0) << "pixels beyond the grown face changed, up to " << most;
            const FaceColour a = meanColour(r.before, z.face), b = meanColour(r.after, z.face);
            const double turn = std::fabs(std::atan2(b.cr, b.cb) - std::atan2(a.cr, a.cb)) * 180 / 3.14159265358979;
            const double gain = std::hypot(b.cb, b.cr) / std::hypot(a.cb, a.cr);
            const double texture = rm::textureKept(viewOf(r.before), viewOf(r.after), z.face);
            const double edge = rm::largestStep(viewOf(r.before), viewOf(r.after), z.grown);
            EXPECT_LE(turn, c.turn) << "hue " << std::atan2(a.cr, a.cb) * 180 / 3.14159265358979;
            EXPECT_LE(gain, c.gain);
            EXPECT_LE(std::fabs(b.y - a.y), 1.0);
            EXPECT_GE(texture, 0.8);
            EXPECT_LE(edge, 3.0);
            all.hue.push_back(turn), all.gain.push_back(gain), all.luma.push_back(std::fabs(b.y - a.y));
            all.texture.push_back(texture), all.step.push_back(edge);
        }
        all.print(c.name);
        EXPECT_GE(judged, kVmSanitizedBuild ? 10 : 120);
    }
}
