// Shine removal at full strength over every face of the face bundle's whole photos, through
// the engine as the platform calls it, each face handed on as the editor does once the user
// has dragged its eye dots onto the labelled eyes (profiles, without labelled eyes, with their
// box alone). Per face: the skin texture kept, the largest step of the smoothed difference
// image (a hard edge of the weight map shows as one), and the mean change over the face. The
// same faces are also corrected in a copy a third of the size, as the editor's preview holds
// them, and as the detector finds them: nothing beside the face may change there either.
// Photos from the Face Research Lab London Set (DeBruine, L. & Jones, B. (2017), figshare,
// doi:10.6084/m9.figshare.5047666.v5), CC BY 4.0, and the Canada set, in the face bundle
// beside the project.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kit_photo_support.h"
#include "kit_test_support.h"
#include "retouchkit/engine.h"
#include "retouchkit/feature_params.h"
#include "vm_sanitized.h"
#include "vm_test_data.h"

using namespace vmrk;
using namespace vmrk_test;

namespace {

std::string bundleDir() {
    return sourceDir() + "/../shared/facedata";
}

std::vector<std::string> tabs(const std::string& line) {
    std::vector<std::string> f;
    std::istringstream row(line);
    std::string field;
    while (std::getline(row, field, '\t')) f.push_back(field);
    return f;
}

struct BundleFace {
    std::string photo, person, view;
    double box[4];   // x, y, w, h
    double eyes[4];  // left x, y, right x, y; NaN on profiles
    bool heldOut = false;
    int32_t yaw = 0;  // as handed on: 0, or a profile's labelled view (the shown eye's side)
};

// The people the face detector's trainer holds out (its person-disjoint split of faces.tsv,
// share 0.2, seed 1): the constants of the shine stage were chosen on the others.
std::set<std::string> heldOutPeople() {
    std::ifstream in(bundleDir() + "/faces.tsv");
    std::string line;
    std::getline(in, line);
    std::set<std::string> unique;
    while (std::getline(in, line))
        if (!line.empty()) unique.insert(tabs(line).at(2));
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

std::vector<BundleFace> bundleFaces() {
    std::vector<BundleFace> out;
    std::ifstream in(bundleDir() + "/photos.tsv");
    std::string line;
    std::getline(in, line);
    const std::set<std::string> held = heldOutPeople();
    while (std::getline(in, line)) {
        const std::vector<std::string> f = tabs(line);
        if (f.size() < 16 || f[1] != "face") continue;
        BundleFace b;
        b.photo = f[0];
        b.view = f[10];
        b.person = f[14];
        for (int i = 0; i < 4; ++i) b.box[i] = std::atof(f[2 + i].c_str());
        for (int i = 0; i < 4; ++i) b.eyes[i] = f[6 + i] == "NaN" ? NAN : std::atof(f[6 + i].c_str());
        b.heldOut = held.count(b.person) > 0;
        out.push_back(b);
    }
    return out;
}

RgbPhoto loadPhoto(const std::string& name) { return decodeRgb(bundleDir() + "/photos/" + name + ".jpg", true); }

// A copy shrunk by an integer factor (box mean), even-sized.
RgbPhoto shrink(const RgbPhoto& p, int32_t k) {
    RgbPhoto o;
    o.width = (p.width / k) & ~1;
    o.height = (p.height / k) & ~1;
    o.rgb.resize(size_t(o.width) * o.height * 3);
    for (int32_t y = 0; y < o.height; ++y)
        for (int32_t x = 0; x < o.width; ++x)
            for (int c = 0; c < 3; ++c) {
                int32_t s = 0;
                for (int32_t j = 0; j < k; ++j)
                    for (int32_t i = 0; i < k; ++i) s += p.at(k * x + i, k * y + j)[c];
                o.at(x, y)[c] = uint8_t((s + k * k / 2) / (k * k));
            }
    return o;
}

struct ShineRun {
    RgbPhoto before, after;
    int32_t status = -100;
};

// The face as the editor hands it on. Placed by its eyes: with labelled eyes, the eyes and the
// box made from them (2.2 eye distances, centred half an eye distance below their midpoint);
// without, the box. Otherwise as the detector finds it: the face whose box holds the labelled
// box's middle (none: the run says so, with no after picture).
ShineRun runShine(const RgbPhoto& photoIn, const BundleFace& f, double scale, bool detected = false) {
    ShineRun run;
    KitPhoto photo;
    toKitImage(photoIn, kFmtPlanar420, &photo);
    run.before = toRgb(photo.image);
    RetouchEngine* engine = nullptr;
    if (createRetouchEngine(&engine) != kKitOk) return run;
    VMR_FACE given{};
    if (detected) {
        VMR_FACE* found = nullptr;
        int32_t n = 0;
        const double mx = (f.box[0] + f.box[2] / 2) * scale, my = (f.box[1] + f.box[3] / 2) * scale;
        bool any = false;
        if (engine->ops->detectFaces(engine, &photo.image, &found, &n) == kKitOk)
            for (int32_t i = 0; i < n && !any; ++i) {
                const KitRect& b = found[i].faceRect;
                if (mx < b.x || my < b.y || mx >= b.x + b.width || my >= b.y + b.height) continue;
                given = found[i];
                any = true;
            }
        if (found) engine->ops->freeFaces(engine, found, n);
        given.landmarks = nullptr;
        given.landmarkCopy = nullptr;
        given.landmarkCount = 0;
        if (!any) {
            engine->ops->release(engine);
            return run;
        }
    }
    given.id = 1;
    if (detected) {
    } else if (!std::isnan(f.eyes[0])) {
        given = faceFromEyes(f.eyes[0] * scale, f.eyes[1] * scale, f.eyes[2] * scale, f.eyes[3] * scale);
        given.yawValue = f.yaw;
    } else {
        given.faceRect = {int32_t(f.box[0] * scale), int32_t(f.box[1] * scale), int32_t(f.box[2] * scale),
                          int32_t(f.box[3] * scale)};
    }
    VMR_FACE* faces = nullptr;
    int32_t count = 0;
    if (engine->ops->addFaces(engine, &given, 1, &faces, &count) == kKitOk && count >= 1 &&
        engine->ops->analyseFaces(engine, &photo.image, faces, count) == kKitOk) {
        FaceRetouchSettings only{};
        if (aloneAtFull(engine, &photo.image, faces, &FaceRetouchSettings::deflashLevel, &only)) {
            KitPhoto work;
            toKitImage(run.before, kFmtPlanar420, &work);
            // Compared with the photo as the kit holds it, so that only the stage's change shows.
            run.before = toRgb(work.image);
            run.status = engine->ops->applyRetouch(engine, &work.image, faces, 1, &only);
            run.after = toRgb(work.image);
        }
    }
    if (faces) engine->ops->freeFaces(engine, faces, count);
    engine->ops->release(engine);
    return run;
}

std::vector<float> lumaPlane(const RgbPhoto& p) {
    std::vector<float> y(size_t(p.width) * p.height);
    for (int32_t j = 0; j < p.height; ++j)
        for (int32_t i = 0; i < p.width; ++i) {
            const uint8_t* s = p.at(i, j);
            y[size_t(j) * p.width + i] = 0.299f * s[0] + 0.587f * s[1] + 0.114f * s[2];
        }
    return y;
}

// Mean of a (2r+1)-square round every pixel, clipped to the plane.
std::vector<float> boxMean(const std::vector<float>& v, int32_t w, int32_t h, int32_t r) {
    std::vector<double> s(size_t(w + 1) * (h + 1), 0.0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            s[size_t(y + 1) * (w + 1) + x + 1] = v[size_t(y) * w + x] + s[size_t(y) * (w + 1) + x + 1] +
                                                 s[size_t(y + 1) * (w + 1) + x] - s[size_t(y) * (w + 1) + x];
    std::vector<float> o(v.size());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const int32_t x0 = std::max(0, x - r), x1 = std::min(w, x + r + 1);
            const int32_t y0 = std::max(0, y - r), y1 = std::min(h, y + r + 1);
            const double t = s[size_t(y1) * (w + 1) + x1] - s[size_t(y0) * (w + 1) + x1] -
                             s[size_t(y1) * (w + 1) + x0] + s[size_t(y0) * (w + 1) + x0];
            o[size_t(y) * w + x] = float(t / double((x1 - x0) * (y1 - y0)));
        }
    return o;
}

struct Figures {
    double textureP5 = 1;    // high-pass energy after / before, 5th percentile over 16 x 16 cells
    double largestStep = 0;  // largest step between neighbours of the 5 x 5 mean of the luma change
    double meanChange = 0;   // mean absolute luma change over the face box
    double shine = 0;        // brightest 1 % of the face's centre over its median, before
    double lowered = 0;      // mean luma drop of the brightest 2 % of the face's centre
    double outside = 0;      // largest change beside the face (outside the box grown by half)
};

Figures measure(const ShineRun& r, const double* boxIn, double scale) {
    Figures f;
    const int32_t w = r.before.width, h = r.before.height;
    const std::vector<float> yb = lumaPlane(r.before), ya = lumaPlane(r.after);
    const std::vector<float> mb = boxMean(yb, w, h, 2), ma = boxMean(ya, w, h, 2);
    std::vector<float> d(yb.size());
    for (size_t i = 0; i < d.size(); ++i) d[i] = ya[i] - yb[i];
    const std::vector<float> ds = boxMean(d, w, h, 2);
    const int32_t bx0 = std::max(0, int32_t(boxIn[0] * scale)), by0 = std::max(0, int32_t(boxIn[1] * scale));
    const int32_t bx1 = std::min(w, int32_t((boxIn[0] + boxIn[2]) * scale)),
                  by1 = std::min(h, int32_t((boxIn[1] + boxIn[3]) * scale));
    std::vector<double> ratios;
    for (int32_t cy = by0; cy + 16 <= by1; cy += 16)
        for (int32_t cx = bx0; cx + 16 <= bx1; cx += 16) {
            double eb = 0, ea = 0;
            for (int32_t y = cy; y < cy + 16; ++y)
                for (int32_t x = cx; x < cx + 16; ++x) {
                    const size_t i = size_t(y) * w + x;
                    eb += double(yb[i] - mb[i]) * (yb[i] - mb[i]);
                    ea += double(ya[i] - ma[i]) * (ya[i] - ma[i]);
                }
            // Cells flat before (a blown-out or black patch) have no texture to keep.
            if (eb >= 256 * 1.0) ratios.push_back(ea / eb);
        }
    if (!ratios.empty()) {
        std::sort(ratios.begin(), ratios.end());
        f.textureP5 = ratios[ratios.size() / 20];
    }
    double sum = 0;
    std::vector<float> centre;
    std::vector<std::pair<float, float>> pairs;
    for (int32_t y = by0; y < by1; ++y)
        for (int32_t x = bx0; x < bx1; ++x) {
            const size_t i = size_t(y) * w + x;
            sum += std::fabs(d[i]);
            if (x + 1 < bx1) f.largestStep = std::max(f.largestStep, double(std::fabs(ds[i + 1] - ds[i])));
            if (y + 1 < by1) f.largestStep = std::max(f.largestStep, double(std::fabs(ds[i + w] - ds[i])));
            const double u = (x - (bx0 + bx1) / 2.0) / (0.3 * (bx1 - bx0)), v = (y - (by0 + by1) / 2.0) / (0.35 * (by1 - by0));
            if (u * u + v * v <= 1) centre.push_back(yb[i]), pairs.push_back({yb[i], ya[i]});
        }
    f.meanChange = sum / std::max<double>(1, double(bx1 - bx0) * (by1 - by0));
    if (!centre.empty()) {
        std::sort(centre.begin(), centre.end());
        f.shine = centre[centre.size() * 99 / 100] - centre[centre.size() / 2];
        std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        const size_t n = std::max<size_t>(1, pairs.size() / 50);
        for (size_t i = 0; i < n; ++i) f.lowered += (pairs[i].first - pairs[i].second) / double(n);
    }
    const int32_t gx = (bx1 - bx0) / 2, gy = (by1 - by0) / 2;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            if (x >= bx0 - gx && x < bx1 + gx && y >= by0 - gy && y < by1 + gy) continue;
            f.outside = std::max(f.outside, double(std::fabs(d[size_t(y) * w + x])));
        }
    return f;
}

// Before, after and eight times their difference of the face box grown by a quarter, side by
// side, into the build tree's picture folder for a look.
void saveCrop(const ShineRun& r, const double* boxIn, double scale, const std::string& name) {
    const int32_t gx = int32_t(boxIn[2] * scale / 4), gy = int32_t(boxIn[3] * scale / 4);
    const int32_t x0 = std::max(0, int32_t(boxIn[0] * scale) - gx), y0 = std::max(0, int32_t(boxIn[1] * scale) - gy);
    const int32_t x1 = std::min(r.before.width, int32_t((boxIn[0] + boxIn[2]) * scale) + gx);
    const int32_t y1 = std::min(r.before.height, int32_t((boxIn[1] + boxIn[3]) * scale) + gy);
    const int32_t cw = x1 - x0, ch = y1 - y0;
    if (cw <= 0 || ch <= 0) return;
    RgbPhoto o;
    o.width = 3 * cw + 8;
    o.height = ch;
    o.rgb.assign(size_t(o.width) * o.height * 3, 255);
    for (int32_t y = 0; y < ch; ++y)
        for (int32_t x = 0; x < cw; ++x)
            for (int c = 0; c < 3; ++c) {
                const int32_t b = r.before.at(x0 + x, y0 + y)[c], a = r.after.at(x0 + x, y0 + y)[c];
                o.at(x, y)[c] = uint8_t(b);
                o.at(cw + 4 + x, y)[c] = uint8_t(a);
                o.at(2 * cw + 8 + x, y)[c] = clampByte(128 + 8 * (a - b));
            }
    savePng(o, "shine_bundle_" + name + ".png");
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

// Every face of the bundle (a sample of every kind under the sanitizer), placed by its eyes at
// the photo's size and at a third of it, and as the detector finds it (a turned head's box can
// hold a good part of the background): the texture of the skin is kept (the highlights' own
// cells are a few), the weight map has no hard edge, a face without shine changes by no more
// than a few levels, and nothing beside the face changes.
TEST(ShineBundle, EveryFaceKeepsItsTextureWithoutHardEdges) {
    std::vector<BundleFace> faces = bundleFaces();
    if (faces.empty()) VM_SKIP_WITHOUT_DATA("face bundle not beside the project");
    struct Case {
        const char* what;
        int32_t shrinkBy;
        bool detected;
    };
    const Case cases[] = {
        {"photo's size", 1, false}, {"preview, a third", 3, false}, {"as detected", 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> texture[2];
        int32_t shown = 0;
        for (size_t k = 0; k < faces.size(); ++k) {
            // Under the sanitizer every 8th face, so that frontal, half-profile and profile
            // faces of training and held-out people all go through.
            if (kVmSanitizedBuild && k % 8 != 0) continue;
            const BundleFace& f = faces[k];
            SCOPED_TRACE(f.photo);
            RgbPhoto photo = loadPhoto(f.photo);
            ASSERT_GT(photo.width, 0) << f.photo;
            if (c.shrinkBy > 1) photo = shrink(photo, c.shrinkBy);
            const double scale = 1.0 / c.shrinkBy;
            const ShineRun r = runShine(photo, f, scale, c.detected);
            if (c.detected && r.after.width == 0) continue;  // the detector misses this face
            ASSERT_GT(r.after.width, 0);
            EXPECT_TRUE(r.status == kKitOk || r.status == kKitFeatureIdle || r.status == kKitNothingDone) << r.status;
            const Figures m = measure(r, f.box, scale);
            texture[f.heldOut].push_back(m.textureP5);
            std::printf("%-28s %-7s %-5s %s texture %.2f step %.2f mean change %.2f shine %.0f outside %.0f lowered %.1f\n",
                        f.photo.c_str(), f.view.c_str(), f.heldOut ? "held" : "train", c.what, m.textureP5,
                        m.largestStep, m.meanChange, m.shine, m.outside, m.lowered);
            EXPECT_GE(m.textureP5, 0.7);
            // The old map's 8-pixel blocks and cleared rectangles stepped by 5 to 10 levels a
            // pixel; a highlight lowered through a soft map slopes by at most about 3.5.
            EXPECT_LE(m.largestStep, 4.0);
            // Shine is a few per cent of a face: the face box as a whole changes little.
            EXPECT_LE(m.meanChange, 3.0);
            EXPECT_LE(m.outside, 3.0);
            const bool bad = m.textureP5 < 0.7 || m.largestStep > 4.0 || m.meanChange > 3.0 || m.outside > 3.0;
            // The faces of the large group photo, a shiny dark face, and a sample of the others.
            static const std::set<std::string> looked = {
                "lon_smiling_front_003_08", "lon_smiling_front_012_08", "lon_neutral_front_010_03",
                "lon_smiling_front_033_08", "lon_smiling_front_038_08", "lon_neutral_front_020_03",
                "lon_neutral_front_042_03", "lon_neutral_front_114_03"};
            if (c.shrinkBy == 1 && (bad || (!c.detected && (looked.count(f.photo) || shown++ % 40 == 0)))) {
                saveCrop(r, f.box, scale, f.photo + (c.detected ? "_detected" : ""));
            }
        }
        std::printf("%s: median texture kept %.2f (training people, %zu faces), %.2f (held-out, %zu faces)\n", c.what,
                    median(texture[0]), texture[0].size(), median(texture[1]), texture[1].size());
        for (const auto& t : texture) {
            if (!t.empty()) {
                EXPECT_GE(median(t), 0.85);
            }
        }
    }
}

// Profiles handed on by the two points the editor places on them (data/profile_editor_eyes.tsv:
// the shown eye, and the cheek before the ear, the ear or the hair for the hidden one) with the
// view that says which one the face shows: the ellipse of the weights about the two points
// reached over the neck below the ear lobe, behind the jaw, and toned it down by up to 14
// levels. Nothing more than 10 levels changes outside the face, the ellipse in the labelled
// square grown by a fifth (as the evaluation tool draws a profile without points).
TEST(ShineBundle, ProfilesByTheEditorsPointsLeaveTheNeckBehindTheJawAlone) {
    std::map<std::string, BundleFace> profiles;
    for (const BundleFace& f : bundleFaces())
        if (f.view == "profile") profiles[f.photo] = f;
    if (profiles.empty()) VM_SKIP_WITHOUT_DATA("face bundle not beside the project");
    std::ifstream table(sourceDir() + "/retouchkit/tests/data/profile_editor_eyes.tsv");
    ASSERT_TRUE(table.good());
    std::string line;
    std::getline(table, line);
    int32_t run[2] = {}, clean[2] = {};
    for (size_t k = 0; std::getline(table, line); ++k) {
        const std::vector<std::string> e = tabs(line);
        ASSERT_EQ(e.size(), 5u) << line;
        // Under the sanitizer every 6th, and the two whose necks were toned down.
        const bool traced = e[0] == "lon_neutral_right_profile_124_05" || e[0] == "lon_neutral_right_profile_134_05";
        if (kVmSanitizedBuild && k % 6 != 0 && !traced) continue;
        SCOPED_TRACE(e[0]);
        const auto found = profiles.find(e[0]);
        ASSERT_NE(found, profiles.end());
        BundleFace f = found->second;
        for (int i = 0; i < 4; ++i) f.eyes[i] = std::atof(e[1 + i].c_str());
        // The bundle labels a profile turned to the photo's right -90 degrees, to its left 90,
        // as the detector reports the view.
        f.yaw = e[0].find("_right_profile_") != std::string::npos ? -90 : 90;
        const RgbPhoto photo = loadPhoto(f.photo);
        ASSERT_GT(photo.width, 0);
        const ShineRun r = runShine(photo, f, 1.0);
        ASSERT_GT(r.after.width, 0);
        EXPECT_TRUE(r.status == kKitOk || r.status == kKitFeatureIdle || r.status == kKitNothingDone) << r.status;
        int32_t most = 0;
        const int32_t outside = changedBesideFaceSquare(r.before, r.after, f.box, &most);
        ++run[f.heldOut];
        clean[f.heldOut] += outside == 0;
        std::printf("%-36s %-8s status %d, changed beside the face %d (largest %d)\n", f.photo.c_str(),
                    f.heldOut ? "held out" : "training", r.status, outside, most);
        EXPECT_EQ(outside, 0) << "nothing beside or below a profile changes (largest " << most << ")";
        if (outside > 0) saveCrop(r, f.box, 1.0, f.photo + "_editor_points");
    }
    for (int h = 0; h < 2; ++h)
        std::printf("profiles by the editor's points, %s people: %d of %d unchanged beside the face\n",
                    h ? "held-out" : "training", clean[h], run[h]);
}
