// Blemish Removal, Dark Circles and Catchlights at full strength through the engine as the
// platform calls it, on the face bundle's frontal and half-profile photos (every one in the
// Release build, a sample of them under a sanitizer), each face's eyes on its labelled eyes and
// the kit fitting its own points. The bundle's young faces have few spots and faint shadows, so
// spots and shadows are painted onto the real faces (placed from their labelled points) and the
// share of the painted darkening that is taken back is measured; catchlights on the faces as
// they are. Each also keeps the skin's texture, cuts no hard edge, and changes nothing on the
// nose of a turned head, beyond the face's outline (a turned head's far silhouette, the
// background) or outside the face grown by a fifth; and Blemish Removal changes nothing beside
// any turned head, a profile handed on by the editor's points included.
// Photos: see bundle_photo_run.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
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
rm::RgbView view(const RgbPhoto& p) {
    return {p.width, p.height, size_t(p.width) * 3, p.rgb.data()};
}

double luma(const RgbPhoto& p, int x, int y) {
    const uint8_t* q = p.at(x, y);
    return 0.299 * q[0] + 0.587 * q[1] + 0.114 * q[2];
}

rm::Point mid(const rm::Point& a, const rm::Point& b, double t) {
    return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
}

// A painted mark: an ellipse (semi-axes a across, b down) darkening each channel by its share
// of `depth` at the middle, fading smoothly to nothing at the rim.
struct Mark {
    rm::Point c;
    double a, b;
    double depth[3];
};

double markWeight(const Mark& m, double x, double y) {
    const double u = (x - m.c.x) / m.a, v = (y - m.c.y) / m.b, q = u * u + v * v;
    return q >= 1 ? 0 : (1 - q) * (1 - q);
}

void paint(RgbPhoto& p, const std::vector<Mark>& marks) {
    for (const Mark& m : marks)
        for (int y = std::max(0, int(m.c.y - m.b) - 1); y <= std::min(p.height - 1, int(m.c.y + m.b) + 1); ++y)
            for (int x = std::max(0, int(m.c.x - m.a) - 1); x <= std::min(p.width - 1, int(m.c.x + m.a) + 1); ++x) {
                const double w = markWeight(m, x, y);
                for (int c = 0; c < 3; ++c) p.at(x, y)[c] = uint8_t(std::lround(p.at(x, y)[c] * (1 - m.depth[c] * w)));
            }
}

// The share of a mark's darkening (luma, over its core: weight at least a half) the retouch
// took back: 0 when nothing moved, 1 when the skin is back at its level before the paint.
double takenBack(const RgbPhoto& clean, const FeatureRun& r, const Mark& m) {
    double painted = 0, back = 0;
    for (int y = std::max(0, int(m.c.y - m.b)); y <= std::min(r.before.height - 1, int(m.c.y + m.b)); ++y)
        for (int x = std::max(0, int(m.c.x - m.a)); x <= std::min(r.before.width - 1, int(m.c.x + m.a)); ++x) {
            if (markWeight(m, x, y) < 0.5) continue;
            painted += luma(clean, x, y) - luma(r.before, x, y);
            back += luma(r.after, x, y) - luma(r.before, x, y);
        }
    return painted > 0 ? back / painted : 0;
}

// The people the face detector's trainer holds out (its person-disjoint split of faces.tsv,
// share 0.2, seed 1): the stages' constants were chosen on the others.
std::set<std::string> heldOutPeople() {
    std::ifstream in(kBundle + "/faces.tsv");
    std::string line;
    std::getline(in, line);
    std::set<std::string> unique;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string c; std::getline(ss, c, '\t');) f.push_back(c);
        if (f.size() > 2) unique.insert(f[2]);
    }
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

// photos.tsv's person column, by photo.
std::map<std::string, std::string> personOf() {
    std::map<std::string, std::string> out;
    std::ifstream in(kBundle + "/photos.tsv");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string c; std::getline(ss, c, '\t');) f.push_back(c);
        if (f.size() > 14) out[f[0]] = f[14];
    }
    return out;
}

// No hard edge: a change feathered over fewer pixels than a small face's spot reads more.
constexpr double kLargestStep = 12.0;
// Texture against the face before the paint (the tool's 0.8 is against the photo retouched): a
// heal's feathered rim mixes two patches of grain and so weakens it a little.
constexpr double kTextureKept = 0.78;

// What a face of one case must show.
struct Case {
    const char* name;
    void (*settings)(FaceRetouchSettings&);
    // The marks painted onto the face (none: the face as it is).
    std::vector<Mark> (*marks)(const rm::FaceTruth&, double d, bool frontal, int nearSide);
    double leastTakenBack;  // a face's mean share of its marks' darkening taken back: at least this
    double leastMedian;     // ... and the median face's at least this
};

// Three spots on each visible cheek (both of a frontal face, the near one of a turned head),
// between the nose's wing and the jaw: round, a fifteenth of an eye distance across, some 30
// levels deep and a little red, as a dark spot or a healing blemish.
std::vector<Mark> cheekSpots(const rm::FaceTruth& t, double d, bool frontal, int nearSide) {
    const std::vector<rm::Point>& L = t.landmarks;
    std::vector<Mark> out;
    for (int side = 0; side < 2; ++side) {
        if (!frontal && side != nearSide) continue;
        const rm::Point wing = L[side == 0 ? 31 : 35], jaw = L[side == 0 ? 3 : 13], high = L[side == 0 ? 1 : 15];
        for (const rm::Point& c : {mid(wing, jaw, 0.4), mid(wing, jaw, 0.62), mid(wing, high, 0.5)})
            out.push_back({c, 0.035 * d, 0.035 * d, {0.14, 0.22, 0.22}});
    }
    return out;
}

// A shadow under each eye: an ellipse below the lower lid, a third of an eye distance wide, some
// 20 levels deep at its middle and a little blue.
std::vector<Mark> eyeShadows(const rm::FaceTruth& t, double d, bool, int) {
    const std::vector<rm::Point>& L = t.landmarks;
    std::vector<Mark> out;
    for (int first : {36, 42}) {
        rm::Point c;
        for (int k = 0; k < 6; ++k) c.x += L[first + k].x / 6, c.y += L[first + k].y / 6;
        const double width = std::hypot(L[first + 3].x - L[first].x, L[first + 3].y - L[first].y);
        out.push_back({{c.x, c.y + 0.2 * d}, 0.55 * width, 0.075 * d, {0.14, 0.14, 0.09}});
    }
    return out;
}

}  // namespace

// After the painted marks: the mean share of their darkening taken back at least the case's
// least on nine faces in ten, its median at least the case's; per face, texture kept over the
// face; no step of the difference of more than 12 levels; no pixel changed by
// more than 10 levels outside the face grown by a fifth, nor outside the face's outline or on
// the lower nose of a turned head.
TEST(SpotsEyesPhotos, PaintedSpotsAndShadowsAreTakenBack) {
    const std::vector<Row> rows = bundleRows();
    if (rows.empty()) VM_SKIP_WITHOUT_DATA("face bundle not beside the project");
    std::map<long, std::vector<rm::Point>> crops;
    ASSERT_NO_THROW(crops = rm::readCropLandmarks(kBundle + "/landmarks.tsv"));
    const std::set<std::string> held = heldOutPeople();
    const std::map<std::string, std::string> person = personOf();
    const Case cases[] = {
        {"blemish", [](FaceRetouchSettings& s) { s.blemishLevel = 255; }, cheekSpots, 0.4, 0.6},
        {"dark circles", [](FaceRetouchSettings& s) { s.eyeCirclesLevel = 255; }, eyeShadows, 0.35, 0.6},
    };
    const size_t step = kVmSanitizedBuild ? 12 : 1;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<double> back[2], all;  // training people, held-out people, everyone
        int judged = 0;
        for (size_t i = 0; i < rows.size(); i += step) {
            const Row& row = rows[i];
                SCOPED_TRACE(row.photo);
            rm::FaceTruth t;
            if (!labelledFace(row, crops, &t)) continue;
            const double d = std::hypot(t.eyeR.x - t.eyeL.x, t.eyeR.y - t.eyeL.y);
            const bool frontal = row.view == "frontal";
            // The near side of a face turned to the image's right is its image-left one.
            const int nearSide = row.facing == "R" ? 0 : 1;
            const RgbPhoto clean = loadPhoto(row.photo);
            ASSERT_GT(clean.width, 0);
            RgbPhoto photo = clean;
            const std::vector<Mark> marks = k.marks(t, d, frontal, nearSide);
            paint(photo, marks);
            FaceRetouchSettings only{};
            k.settings(only);
            const FeatureRun r = runFeatureOn(photo, row, only);
            ASSERT_GT(r.after.width, 0);
            EXPECT_TRUE(r.status == kKitOk || r.status == kKitFeatureIdle) << r.status;
            ++judged;
            double sum = 0;
            for (const Mark& m : marks) sum += takenBack(clean, r, m);
            const double mean = sum / double(marks.size());
            const auto who = person.find(row.photo);
            back[who != person.end() && held.count(who->second) ? 1 : 0].push_back(mean);
            all.push_back(mean);
            if (mean < k.leastTakenBack) std::printf("%s: %s takes back %.2f\n", k.name, row.photo.c_str(), mean);

            const rm::FaceZones z = rm::zonesOf(t, r.before.width, r.before.height);
            const rm::RgbView b = view(r.before), a = view(r.after);
            // The skin's texture against the face before the paint: a healed mark is texture
            // lost only against the painted face.
            KitPhoto cleanKit;
            toKitImage(clean, kFmtPlanar420, &cleanKit);
            const RgbPhoto cleanRound = toRgb(cleanKit.image);
            EXPECT_GE(rm::textureKept(view(cleanRound), a, z.face), kTextureKept);
            EXPECT_LE(rm::largestStep(b, a, z.grown), kLargestStep);
            const std::vector<rm::Point>& L = t.landmarks;
            std::vector<rm::Point> outline(L.begin(), L.begin() + 17);
            for (int q = 26; q >= 17; --q) outline.push_back({L[q].x, L[q].y - 0.55 * d});
            rm::Mask face(z.face.x0, z.face.y0, z.face.width, z.face.height);
            rm::fillPolygon(face, outline, 0.05 * d);
            rm::Mask nose(z.face.x0, z.face.y0, z.face.width, z.face.height);
            rm::fillPolygon(nose, {{(L[28].x + L[29].x) / 2, (L[28].y + L[29].y) / 2}, L[35], L[34], L[33], L[32], L[31]});
            int beyondGrown = 0, beyondOutline = 0, onNose = 0;
            for (int y = 0; y < r.before.height; ++y)
                for (int x = 0; x < r.before.width; ++x) {
                    if (changeAt(r, x, y) <= rm::kChangedLevels) continue;
                    beyondGrown += !z.grown.at(x, y);
                    beyondOutline += !frontal && !face.at(x, y);
                    onNose += !frontal && nose.at(x, y);
                }
            EXPECT_EQ(beyondGrown, 0);
            EXPECT_EQ(beyondOutline, 0);
            EXPECT_EQ(onNose, 0);
        }
        EXPECT_GE(judged, kVmSanitizedBuild ? 10 : 150);
        // Nine faces in ten at least take back the least share; the median face its median.
        std::sort(all.begin(), all.end());
        ASSERT_FALSE(all.empty());
        EXPECT_GE(all[all.size() / 10], k.leastTakenBack);
        EXPECT_GE(all[all.size() / 2], k.leastMedian);
        for (int g = 0; g < 2; ++g) {
            std::vector<double>& v = back[g];
            if (v.empty()) continue;
            std::sort(v.begin(), v.end());
            std::printf("%s, %s people: %zu faces, share taken back median %.2f, worst %.2f\n", k.name,
                        g ? "held-out" : "training", v.size(), v[v.size() / 2], v.front());
        }
    }
}

namespace {

// Blemish Removal alone at full strength on a photo, the face handed on by two eye points with
// the view the detector reports (a profile's yaw says which eye it shows).
FeatureRun blemishOnTurnedHead(const RgbPhoto& photo, const double* eyes, int32_t yaw) {
    FeatureRun run;
    KitPhoto kit;
    toKitImage(photo, kFmtPlanar420, &kit);
    run.before = toRgb(kit.image);
    RetouchEngine* engine = nullptr;
    if (createRetouchEngine(&engine) != kKitOk) return run;
    VMR_FACE given = faceFromEyes(eyes[0], eyes[1], eyes[2], eyes[3]);
    given.yawValue = yaw;
    VMR_FACE* faces = nullptr;
    int32_t count = 0;
    if (engine->ops->addFaces(engine, &given, 1, &faces, &count) == kKitOk && count >= 1 &&
        engine->ops->analyseFaces(engine, &kit.image, faces, count) == kKitOk) {
        FaceRetouchSettings only{};
        only.blemishLevel = 255;
        KitPhoto work;
        toKitImage(run.before, kFmtPlanar420, &work);
        run.status = engine->ops->applyRetouch(engine, &work.image, faces, 1, &only);
        run.after = toRgb(work.image);
    }
    if (faces) engine->ops->freeFaces(engine, faces, count);
    engine->ops->release(engine);
    return run;
}

}  // namespace

// On a head in profile the eye line runs from the shown eye to a point on the cheek before the
// ear, the ear or the hair, and the spot search's oval about it reached over the neck below the
// ear lobe, behind the jaw: spots there were healed beside the face (up to 39 levels, on six of
// the bundle's profiles). Every bundle profile (handed on by the points the editor places on
// it, data/profile_editor_eyes.tsv, with its view) and half-profile (by its labelled eyes),
// Blemish Removal alone at 100: nothing outside the ellipse of the labelled face square grown by
// a fifth changes by more than 10 levels.
TEST(SpotsEyesPhotos, BlemishRemovalLeavesWhatLiesBesideEveryTurnedHeadAlone) {
    struct Turned {
        std::string photo, view;
        double box[4], eyes[4];
        int32_t yaw;
    };
    std::vector<Turned> turned;
    std::map<std::string, Row> profiles;
    for (const Row& r : bundleRows({"profile"})) profiles[r.photo] = r;
    if (profiles.empty()) VM_SKIP_WITHOUT_DATA("face bundle not beside the project");
    std::ifstream table(sourceDir() + "/retouchkit/tests/data/profile_editor_eyes.tsv");
    ASSERT_TRUE(table.good());
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::vector<std::string> e;
        std::stringstream ss(line);
        for (std::string c; std::getline(ss, c, '\t');) e.push_back(c);
        ASSERT_EQ(e.size(), 5u) << line;
        const auto found = profiles.find(e[0]);
        ASSERT_NE(found, profiles.end()) << e[0];
        Turned t{e[0], "profile", {}, {}, 0};
        for (int i = 0; i < 4; ++i) t.box[i] = found->second.box[i], t.eyes[i] = std::atof(e[1 + i].c_str());
        // A profile turned to the photo's right the detector reports at -90 degrees, to its left 90.
        t.yaw = e[0].find("_right_profile_") != std::string::npos ? -90 : 90;
        turned.push_back(t);
    }
    for (const Row& r : bundleRows()) {
        if (r.view != "half") continue;
        Turned t{r.photo, r.view, {}, {}, 0};
        for (int i = 0; i < 4; ++i) t.box[i] = r.box[i], t.eyes[i] = r.eyes[i];
        turned.push_back(t);
    }
    ASSERT_GE(turned.size(), 170u);
    const std::set<std::string> held = heldOutPeople();
    const std::map<std::string, std::string> person = personOf();
    // The profiles whose necks were healed (here, or as the editor saves them) are run under the
    // sanitizer too.
    const std::set<std::string> traced = {"lon_neutral_right_profile_002_05", "lon_neutral_right_profile_124_05",
                                          "lon_smiling_left_profile_038_06",  "lon_smiling_left_profile_100_06",
                                          "lon_smiling_left_profile_141_06",  "lon_smiling_right_profile_127_10"};
    int run[2] = {}, clean[2] = {};
    for (size_t k = 0; k < turned.size(); ++k) {
        const Turned& t = turned[k];
        if (kVmSanitizedBuild && k % 12 != 0 && !traced.count(t.photo)) continue;
        SCOPED_TRACE(t.photo);
        const RgbPhoto photo = loadPhoto(t.photo);
        ASSERT_GT(photo.width, 0);
        const FeatureRun r = blemishOnTurnedHead(photo, t.eyes, t.yaw);
        ASSERT_GT(r.after.width, 0);
        EXPECT_TRUE(r.status == kKitOk || r.status == kKitFeatureIdle || r.status == kKitNothingDone) << r.status;
        int32_t most = 0;
        const int32_t outside = changedBesideFaceSquare(r.before, r.after, t.box, &most);
        const auto who = person.find(t.photo);
        const int g = who != person.end() && held.count(who->second) ? 1 : 0;
        ++run[g];
        clean[g] += outside == 0;
        EXPECT_EQ(outside, 0) << t.view << ": pixels beside the face changed by more than 10 levels, up to " << most;
    }
    for (int g = 0; g < 2; ++g)
        std::printf("blemish, turned heads of %s people: %d of %d unchanged beside the face\n",
                    g ? "held-out" : "training", clean[g], run[g]);
}

// Per visible eye of each face as it is (the near one of a turned head; the far one too when its
// contour is no narrower than half the near one's): Catchlights changes it, by more than 10
// levels somewhere inside its contour; where the eye already shows a bright glint of the light,
// every change lies within a fifteenth of an eye distance of it (no second light beside it).
// Nothing changes outside the eyes' contours grown by a twentieth of an eye distance. Each over
// the bundle, with a few eyes whose iris the kit misplaces allowed.
TEST(SpotsEyesPhotos, CatchlightsLightEveryVisibleEyeOnce) {
    const std::vector<Row> rows = bundleRows();
    if (rows.empty()) VM_SKIP_WITHOUT_DATA("face bundle not beside the project");
    std::map<long, std::vector<rm::Point>> crops;
    ASSERT_NO_THROW(crops = rm::readCropLandmarks(kBundle + "/landmarks.tsv"));
    const size_t step = kVmSanitizedBuild ? 12 : 1;
    int judged = 0, eyes = 0, unlit = 0, doubled = 0, highlighted = 0, spilled = 0;
    for (size_t i = 0; i < rows.size(); i += step) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.photo);
        rm::FaceTruth t;
        if (!labelledFace(row, crops, &t)) continue;
        const double d = std::hypot(t.eyeR.x - t.eyeL.x, t.eyeR.y - t.eyeL.y);
        FaceRetouchSettings only{};
        only.catchlightLevel = 255;
        only.catchlightMode = 1;
        const RgbPhoto photo = loadPhoto(row.photo);
        ASSERT_GT(photo.width, 0);
        const FeatureRun r = runFeatureOn(photo, row, only);
        ASSERT_GT(r.after.width, 0);
        EXPECT_EQ(r.status, kKitOk);
        ++judged;
        const std::vector<rm::Point>& L = t.landmarks;
        const rm::FaceZones z = rm::zonesOf(t, r.before.width, r.before.height);
        rm::Mask contour[2], grown(z.face.x0, z.face.y0, z.face.width, z.face.height);
        double width[2];
        for (int e = 0; e < 2; ++e) {
            const std::vector<rm::Point> poly(L.begin() + 36 + 6 * e, L.begin() + 42 + 6 * e);
            contour[e] = rm::Mask(z.face.x0, z.face.y0, z.face.width, z.face.height);
            rm::fillPolygon(contour[e], poly);
            rm::fillPolygon(grown, poly, 0.05 * d);
            width[e] = std::hypot(poly[3].x - poly[0].x, poly[3].y - poly[0].y);
        }
        int outside = 0;
        for (int y = 0; y < r.before.height; ++y)
            for (int x = 0; x < r.before.width; ++x)
                if (changeAt(r, x, y) > rm::kChangedLevels && !grown.at(x, y)) ++outside;
        // A stray pixel or two beside a misplaced eye of a turned head at most.
        EXPECT_LE(outside, 20);
        spilled += outside > 0;
        const int nearEye = row.facing == "R" ? 0 : 1;
        for (int e = 0; e < 2; ++e) {
            if (row.view != "frontal" && e != nearEye && width[e] < 0.5 * width[1 - e]) continue;
            SCOPED_TRACE(e == 0 ? "image-left eye" : "image-right eye");
            ++eyes;
            int changed = 0, peak = -1, px = 0, py = 0;
            const rm::Mask& m = contour[e];
            for (int y = m.y0; y < m.y0 + m.height; ++y)
                for (int x = m.x0; x < m.x0 + m.width; ++x) {
                    if (!m.at(x, y)) continue;
                    changed += changeAt(r, x, y) > rm::kChangedLevels;
                    const int v = int(std::lround(luma(r.before, x, y)));
                    if (v > peak) peak = v, px = x, py = y;
                }
            if (changed == 0) std::printf("catchlights: %s eye %d unlit\n", row.photo.c_str(), e);
            unlit += changed == 0;
            if (peak < 240) continue;
            int beside = 0;
            for (int y = m.y0; y < m.y0 + m.height; ++y)
                for (int x = m.x0; x < m.x0 + m.width; ++x)
                    if (m.at(x, y) && changeAt(r, x, y) > rm::kChangedLevels && std::hypot(x - px, y - py) > d / 15) ++beside;
            if (beside) std::printf("catchlights: %s eye %d lit beside its highlight\n", row.photo.c_str(), e);
            doubled += beside > 0;
            ++highlighted;
        }
    }
    std::printf("catchlights: %d faces, %d eyes, %d unlit, %d of %d with a light beside their own, %d faces with a "
                "change beside the eyes\n", judged, eyes, unlit, doubled, highlighted, spilled);
    EXPECT_GE(judged, kVmSanitizedBuild ? 10 : 150);
    // At most one eye in thirty-three unlit, one in ten of those with a highlight lit beside it
    // (a turned eye whose iris the kit places a few pixels off); one face in thirty with a stray
    // change beside its eyes.
    // (One of each in the sanitizer's sample.)
    EXPECT_LE(unlit, std::max(1, eyes / 33));
    EXPECT_LE(doubled, std::max(1, highlighted / 10));
    EXPECT_LE(spilled, std::max(1, judged / 30));
}
