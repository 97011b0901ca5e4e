// Lipstick, lip liner, eyeshadow, eyeliner and mascara at full strength with their default
// colours and styles, through the engine as the platform calls it, on the face bundle's labelled
// frontal and half-profile photos (every one in the Release build, a sample under a sanitizer).
// Judged per face as a careful make-up artist's work would be: the feature's own texture kept, no
// hard edge in the change, nothing changed outside the feature's own zone (the labelled lips or
// eyes with a margin) and nothing beside the face.
// Before/after crops of the zone go to the build tree's picture folder for a look.
// Photos: see bundle_photo_run.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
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

std::vector<std::string> tabFields(const std::string& line) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string c; std::getline(ss, c, '\t');) f.push_back(c);
    return f;
}

// The people the face detector's trainer holds out (its person-disjoint split of faces.tsv,
// share 0.2, seed 1): the make-up's constants were chosen on the others.
std::set<std::string> heldOutPeople() {
    std::ifstream in(kBundle + "/faces.tsv");
    std::string line;
    std::getline(in, line);
    std::set<std::string> unique;
    while (std::getline(in, line))
        if (!line.empty()) unique.insert(tabFields(line).at(2));
    std::vector<std::string> distinct(unique.begin(), unique.end());
    uint64_t state = 1 * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
    auto next = [&state] {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    };
    for (size_t i = distinct.size(); i > 1; --i) std::swap(distinct[i - 1], distinct[next() % i]);
    const size_t held = size_t(std::lround(0.2 * double(distinct.size())));
    return std::set<std::string>(distinct.begin(), distinct.begin() + ptrdiff_t(std::min(held, distinct.size())));
}

// Photo -> person, from photos.tsv.
std::map<std::string, std::string> personOfPhoto() {
    std::map<std::string, std::string> out;
    std::ifstream in(kBundle + "/photos.tsv");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        const std::vector<std::string> f = tabFields(line);
        if (f.size() >= 15) out[f[0]] = f[14];
    }
    return out;
}

// The other features alone in the default colours the desktop program hands on (lipstick and
// lip liner: bundle_photo_run.h).
FaceRetouchSettings eyeshadowOnly() {
    FaceRetouchSettings s{};
    s.eyeshadowLevel = 255;
    s.eyeshadowCount = 1;
    setColour(s.eyeshadowColours, 0x401F1A);
    setColour(s.eyeshadowColours + 3, 0xFF8284);
    setColour(s.eyeshadowColours + 6, 0xFACBAC);
    return s;
}

FaceRetouchSettings eyelinerOnly() {
    FaceRetouchSettings s{};
    s.eyelinerLevel = 255;
    s.eyelinerOption = 1;
    return s;
}
FaceRetouchSettings mascaraOnly() {
    FaceRetouchSettings s{};
    s.mascaraLevel = 255;
    s.mascaraOptions[0] = s.mascaraOptions[1] = 1;
    return s;
}

struct MakeupCase {
    const char* name;
    FaceRetouchSettings (*settings)();
    rm::Zone zone;
    double largestStep;        // the most a face's largest step may read
    double medianLargestStep;  // and the median over the faces
};

// The zone's crop: before, after and four times the change (grey 128 = none), side by side,
// each pixel shown three times its size.
void saveZoneCrop(const FeatureRun& r, const rm::FaceTruth& t, rm::Zone zone, const std::string& name) {
    int first = 48, last = 59;
    if (zone == rm::Zone::Eyes) first = 17, last = 47;
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (int k = first; k <= last; ++k) {
        x0 = std::min(x0, t.landmarks[size_t(k)].x), x1 = std::max(x1, t.landmarks[size_t(k)].x);
        y0 = std::min(y0, t.landmarks[size_t(k)].y), y1 = std::max(y1, t.landmarks[size_t(k)].y);
    }
    // The lips with half their width round them (what strays beside them shows); the eyes with
    // brows and nose, a quarter round.
    const double g = (zone == rm::Zone::Mouth ? 0.5 : 0.25) * std::max(x1 - x0, y1 - y0);
    const int cx0 = std::max(0, int(x0 - g)), cy0 = std::max(0, int(y0 - g));
    const int cx1 = std::min(r.before.width, int(x1 + g)), cy1 = std::min(r.before.height, int(y1 + g));
    const int cw = cx1 - cx0, ch = cy1 - cy0, k = 3;
    if (cw <= 0 || ch <= 0) return;
    RgbPhoto o;
    o.width = (3 * cw + 8) * k;
    o.height = ch * k;
    o.rgb.assign(size_t(o.width) * size_t(o.height) * 3, 255);
    RgbPhoto& b = const_cast<RgbPhoto&>(r.before);
    RgbPhoto& a = const_cast<RgbPhoto&>(r.after);
    for (int y = 0; y < o.height; ++y)
        for (int x = 0; x < o.width; ++x) {
            const int px = x / k, py = y / k, panel = px / (cw + 4), u = px % (cw + 4);
            if (u >= cw || panel > 2) continue;
            const uint8_t* pb = b.at(cx0 + u, cy0 + py);
            const uint8_t* pa = a.at(cx0 + u, cy0 + py);
            for (int c = 0; c < 3; ++c)
                o.at(x, y)[c] = panel == 0 ? pb[c] : (panel == 1 ? pa[c] : clampByte(128 + 4 * (int(pa[c]) - int(pb[c]))));
        }
    savePng(o, "makeup_bundle_" + name + ".png");
}

double median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

// Each colour on its own, per face: the 5th percentile of the face's luma texture kept at least
// 0.8 (a colour laid over the lips or lids keeps their grain), the largest step of the smoothed
// change within the feature's bounds (a feathered edge, not a cut), and at most 0.5 % of the face
// changed by more than 10 levels outside the feature's zone (not on the skin round it, the nose,
// the far outline or the other feature) and nothing beside the face (the background, hair).
// Where the kit's own mouth points lie off the lips (some turned heads, a beard) the colour
// follows them: a few faces may pass 0.5 %, none 4 %.
TEST(MakeupBundle, EachColourKeepsTextureAndSoftEdgesOnItsOwnZone) {
    const std::vector<Row> rows = bundleRows();
    if (rows.empty()) VM_SKIP_WITHOUT_DATA("face bundle not beside the project");
    std::map<long, std::vector<rm::Point>> crops;
    ASSERT_NO_THROW(crops = rm::readCropLandmarks(kBundle + "/landmarks.tsv"));
    const std::set<std::string> held = heldOutPeople();
    const std::map<std::string, std::string> person = personOfPhoto();
    const MakeupCase cases[] = {
        // A strong colour on lips 15-20 px high: the feather a lip can hold leaves a step where
        // the lips' own edge is faint (dark or pale lips, turned heads).
        {"lipstick", lipstickOnly, rm::Zone::Mouth, 26.0, 12.0},
        {"lipliner", liplinerOnly, rm::Zone::Mouth, 20.0, 8.0},
        {"eyeshadow", eyeshadowOnly, rm::Zone::Eyes, 16.0, 8.0},
        // The liner and the lashes are drawn along the lid's own edge, which the step allows for.
        {"eyeliner", eyelinerOnly, rm::Zone::Eyes, 16.0, 8.0},
        {"mascara", mascaraOnly, rm::Zone::Eyes, 16.0, 8.0},
    };
    // Frontal, both half-profiles, dark faces, a beard and smiles with teeth: looked at every run.
    static const std::set<std::string> looked = {
        "lon_neutral_front_010_03",         "lon_smiling_front_092_08",          "lon_neutral_left_3quarter_136_02",
        "lon_smiling_right_3quarter_037_09", "lon_neutral_front_020_03",          "can_003f",
        "lon_smiling_front_126_08",          "lon_smiling_right_3quarter_107_09", "lon_smiling_left_3quarter_114_07"};
    const size_t stride = kVmSanitizedBuild ? 12 : 1;
    for (const MakeupCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> steps[2], textures[2], outside[2];
        int judged = 0, changed = 0, offZone = 0;
        for (size_t i = 0; i < rows.size(); i += stride) {
            const Row& row = rows[i];
            SCOPED_TRACE(row.photo);
            rm::FaceTruth t;
            if (!labelledFace(row, crops, &t)) continue;
            const FeatureRun r = runFeature(row, c.settings());
            ASSERT_GT(r.after.width, 0);
            EXPECT_TRUE(r.status == kKitOk || r.status == kKitFeatureIdle || r.status == kKitNothingDone) << r.status;
            ++judged;
            const rm::FaceZones z = rm::zonesOf(t, r.before.width, r.before.height);
            const rm::FaceFigures f = rm::measureFace(rm::RgbView{r.before.width, r.before.height, size_t(r.before.width) * 3, r.before.rgb.data()},
                                                      rm::RgbView{r.after.width, r.after.height, size_t(r.after.width) * 3, r.after.rgb.data()},
                                                      z, {c.zone});
            changed += f.changedShare > 0;
            const auto p = person.find(row.photo);
            const int h = p != person.end() && held.count(p->second) ? 1 : 0;
            steps[h].push_back(f.largestStep);
            outside[h].push_back(f.outsideZoneShare);
            if (std::isfinite(f.textureKept)) textures[h].push_back(f.textureKept);
            std::printf("%-10s %-36s %-5s %-5s texture %.2f step %5.1f outside %.2f%% changed %.2f%% beside %zu\n",
                        c.name, row.photo.c_str(), row.view.c_str(), h ? "held" : "train", f.textureKept, f.largestStep,
                        100 * f.outsideZoneShare, 100 * f.changedShare, size_t(f.outsideFaceShare * f.outsideFacePixels));
            if (std::isfinite(f.textureKept)) {
                EXPECT_GE(f.textureKept, 0.8);
            }
            EXPECT_LE(f.largestStep, c.largestStep);
            EXPECT_LE(f.outsideZoneShare, 0.04);
            EXPECT_EQ(f.outsideFaceShare, 0.0) << f.outsideFacePixels << " pixels round the face";
            offZone += f.outsideZoneShare > 0.005;
            const bool bad = !(f.textureKept >= 0.8 || !std::isfinite(f.textureKept)) || f.largestStep > c.largestStep ||
                             f.outsideZoneShare > 0.005 || f.outsideFaceShare > 0;
            if (looked.count(row.photo) || bad) saveZoneCrop(r, t, c.zone, std::string(c.name) + "_" + row.photo);
        }
        for (int h = 0; h < 2; ++h)
            std::printf("%s, %s people: %zu faces, texture kept median %.2f, largest step median %.1f max %.1f, outside "
                        "own zone max %.2f%%\n",
                        c.name, h ? "held-out" : "training", steps[h].size(), median(textures[h]), median(steps[h]),
                        steps[h].empty() ? NAN : *std::max_element(steps[h].begin(), steps[h].end()),
                        outside[h].empty() ? NAN : 100 * *std::max_element(outside[h].begin(), outside[h].end()));
        std::vector<double> all = steps[0];
        all.insert(all.end(), steps[1].begin(), steps[1].end());
        EXPECT_LE(median(all), c.medianLargestStep);
        EXPECT_LE(offZone, judged / 15 + 1) << "faces with more than 0.5 % changed outside the zone";
        EXPECT_GE(judged, kVmSanitizedBuild ? 10 : 120);
        // The colour goes on: most faces change (some faces' points fail the kit's shape check).
        EXPECT_GE(changed, judged * 3 / 4);
    }
}

// Where the kit's mouth points miss the lips the lips' colour must not follow them onto the skin:
// the eyes are handed on a little off their labels (as a hurried click puts them), so the kit
// fits its mouth beside the lips, and the colour either finds the lips on the photo or goes
// nowhere. Judged per face against the labelled lips: no hard edge, and few faces (one in twelve)
// with more than 0.5 % of the face changed outside the mouth's zone. Before the lips were checked
// on the photo, the colour went on the chin or the cheek wherever the skin there was a little
// redder than the rest of the lip box: some 50 of 175 faces with the eyes low.
TEST(MakeupBundle, LipColourStaysOffTheSkinWhereTheFitMissesTheLips) {
    const std::vector<Row> rows = bundleRows();
    if (rows.empty()) VM_SKIP_WITHOUT_DATA("face bundle not beside the project");
    std::map<long, std::vector<rm::Point>> crops;
    ASSERT_NO_THROW(crops = rm::readCropLandmarks(kBundle + "/landmarks.tsv"));
    struct Miss {
        const char* name;
        double across, down;  // the eyes moved by these shares of the eye distance
    };
    const Miss misses[] = {{"eyes a third of their distance low", 0, 0.33}, {"eyes a third to one side", 0.33, 0}};
    const struct {
        const char* name;
        FaceRetouchSettings (*settings)();
        double largestStep;
    } layers[] = {{"lipstick", lipstickOnly, 26.0}, {"lipliner", liplinerOnly, 26.0}};
    const size_t stride = kVmSanitizedBuild ? 16 : 1;
    for (const Miss& m : misses)
        for (const auto& layer : layers) {
            SCOPED_TRACE(std::string(layer.name) + ", " + m.name);
            int judged = 0, spilt = 0;
            double worst = 0;
            for (size_t i = 0; i < rows.size(); i += stride) {
                const Row& row = rows[i];
                rm::FaceTruth t;
                if (!labelledFace(row, crops, &t)) continue;
                SCOPED_TRACE(row.photo);
                Row off = row;
                const double ex = row.eyes[2] - row.eyes[0], ey = row.eyes[3] - row.eyes[1];
                // Along the eye line and across it, downwards.
                const double dx = m.across * ex - m.down * ey, dy = m.across * ey + m.down * ex;
                for (int e = 0; e < 2; ++e) off.eyes[2 * e] += dx, off.eyes[2 * e + 1] += dy;
                const FeatureRun r = runFeature(off, layer.settings());
                ASSERT_GT(r.after.width, 0);
                ++judged;
                const rm::FaceZones z = rm::zonesOf(t, r.before.width, r.before.height);
                const rm::FaceFigures f = rm::measureFace(
                    rm::RgbView{r.before.width, r.before.height, size_t(r.before.width) * 3, r.before.rgb.data()},
                    rm::RgbView{r.after.width, r.after.height, size_t(r.after.width) * 3, r.after.rgb.data()}, z,
                    {rm::Zone::Mouth});
                worst = std::max(worst, f.outsideZoneShare);
                spilt += f.outsideZoneShare > 0.005;
                EXPECT_LE(f.largestStep, layer.largestStep);
                if (f.outsideZoneShare > 0.005) saveZoneCrop(r, t, rm::Zone::Mouth, std::string(layer.name) + "_off_" + row.photo);
            }
            std::printf("%s, %s: %d faces, %d with more than 0.5 %% outside the mouth, worst %.2f %%\n", layer.name, m.name,
                        judged, spilt, 100 * worst);
            EXPECT_LE(spilt, judged / 12 + 1);
            EXPECT_GE(judged, kVmSanitizedBuild ? 8 : 120);
        }
}
