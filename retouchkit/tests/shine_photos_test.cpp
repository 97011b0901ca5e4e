// Shine removal on bundle portraits through the engine as the platform calls it, with the
// face's eyes placed on its labelled eyes (as a user drags the dots there): only the skin
// of the face is corrected, and visible shine on forehead, nose and cheeks is lowered.
// Photos from the Face Research Lab London Set (DeBruine, L. & Jones, B. (2017), figshare,
// doi:10.6084/m9.figshare.5047666.v5), CC BY 4.0, in the face bundle beside the project.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kit_photo_support.h"
#include "kit_test_support.h"
#include "vm_test_data.h"
#include "retouchkit/engine.h"
#include "retouchkit/feature_params.h"

using namespace vmrk;
using namespace vmrk_test;

namespace {

struct Label {
    double box[4];   // x, y, w, h
    double eyes[4];  // left x, y, right x, y
};

bool labelOf(const std::string& name, Label* out) {
    std::ifstream in(sourceDir() + "/../shared/facedata/photos.tsv");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::vector<std::string> f;
        std::string field;
        while (std::getline(row, field, '\t')) f.push_back(field);
        if (f.size() < 10 || f[0] != name || f[1] != "face") continue;
        for (int i = 0; i < 4; ++i) out->box[i] = std::atof(f[2 + i].c_str());
        for (int i = 0; i < 4; ++i) out->eyes[i] = std::atof(f[6 + i].c_str());
        return true;
    }
    return false;
}

RgbPhoto loadBundlePhoto(const std::string& name) {
    return decodeRgb(sourceDir() + "/../shared/facedata/photos/" + name + ".jpg", true);
}

struct ShineRun {
    RgbPhoto before, after;
    int32_t status = -100;
    std::vector<KitPoint> lips;  // the outer lip contour the kit's analysis fitted (landmarks 32-43)
};

// Detect, put the face on its labels, analyse, then shine removal alone at full strength.
ShineRun runShine(const std::string& name, const Label& label) {
    ShineRun run;
    run.before = loadBundlePhoto(name);
    if (!run.before.width) return run;
    KitPhoto photo;
    toKitImage(run.before, kFmtPlanar420, &photo);
    // Compared with the photo as the kit holds it, so that only the stage's change shows.
    run.before = toRgb(photo.image);
    RetouchEngine* engine = nullptr;
    if (createRetouchEngine(&engine) != kKitOk) return run;
    // The face as the editor hands it on once the user has dragged its eye dots onto the
    // eyes: id and eyes, the box made from the eyes (2.2 eye distances, centred a half eye
    // distance below their midpoint).
    const VMR_FACE given = faceFromEyes(label.eyes[0], label.eyes[1], label.eyes[2], label.eyes[3]);
    VMR_FACE* faces = nullptr;
    int32_t count = 0;
    if (engine->ops->addFaces(engine, &given, 1, &faces, &count) == kKitOk && count >= 1 &&
        engine->ops->analyseFaces(engine, &photo.image, faces, count) == kKitOk) {
        if (faces[0].landmarks && faces[0].landmarkCount >= 44)
            run.lips.assign(faces[0].landmarks + 32, faces[0].landmarks + 44);
        FaceRetouchSettings only{};
        if (aloneAtFull(engine, &photo.image, faces, &FaceRetouchSettings::deflashLevel, &only)) {
            KitPhoto work;
            toKitImage(run.before, kFmtPlanar420, &work);
            run.status = engine->ops->applyRetouch(engine, &work.image, faces, 1, &only);
            run.after = toRgb(work.image);
        }
    }
    if (faces) engine->ops->freeFaces(engine, faces, count);
    engine->ops->release(engine);
    return run;
}

// Even-odd test of a point against a closed outline.
bool inside(const std::vector<KitPoint>& poly, double x, double y) {
    bool in = false;
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++)
        if ((poly[i].y > y) != (poly[j].y > y) &&
            x < poly[i].x + (y - poly[i].y) * (poly[j].x - poly[i].x) / double(poly[j].y - poly[i].y))
            in = !in;
    return in;
}

int32_t lumaOf(const RgbPhoto& p, int32_t x, int32_t y) {
    int32_t Y, Cb, Cr;
    toYcc(p.at(x, y), &Y, &Cb, &Cr);
    return Y;
}

// The largest change of a sample at (x, y).
int32_t changeOf(const ShineRun& r, int32_t x, int32_t y) {
    int32_t d = 0;
    for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(r.before.at(x, y)[c] - r.after.at(x, y)[c]));
    return d;
}

// Before, after and eight times their difference side by side, into the build tree's
// picture folder for a look.
void savePicture(const ShineRun& r, const std::string& name) {
    RgbPhoto o;
    o.width = 3 * r.before.width + 8;
    o.height = r.before.height;
    o.rgb.assign(size_t(o.width) * o.height * 3, 255);
    for (int32_t y = 0; y < o.height; ++y)
        for (int32_t x = 0; x < r.before.width; ++x)
            for (int c = 0; c < 3; ++c) {
                o.at(x, y)[c] = r.before.at(x, y)[c];
                o.at(r.before.width + 4 + x, y)[c] = r.after.at(x, y)[c];
                o.at(2 * r.before.width + 8 + x, y)[c] =
                    clampByte(8 * std::abs(r.before.at(x, y)[c] - r.after.at(x, y)[c]));
            }
    savePng(o, "shine_" + name + ".png");
}

struct Eyes {
    double mx, my, d;  // midpoint and distance of the labelled eyes
};
Eyes eyesOf(const Label& l) {
    return {(l.eyes[0] + l.eyes[2]) / 2, (l.eyes[1] + l.eyes[3]) / 2,
            std::hypot(l.eyes[2] - l.eyes[0], l.eyes[3] - l.eyes[1])};
}

}  // namespace

// Beside the face lie the light grey studio wall and the white shirt; along the jaw and
// the ears the skin mask's cells hold some of them. None of it may change: every pixel
// changed outside an ellipse round the face (0.9 eye distances to either side of the eyes'
// midpoint, 1.6 above and below a point half an eye distance below it) by more than two
// levels must be skin, not grey. (The apply step's own rounding moves a few near-white
// shirt pixels by a level or two.) Inside the face the eyes and the mouth keep their own
// tone and colour: the whites of the eyes, a pale lip and the teeth are brighter than the
// skin round them, yet they are no shine; so do the strands of hair over a shiny forehead,
// the brows, lashes and nostrils, which lie in cells counted as skin.
TEST(ShinePhotos, OnlyTheSkinOfTheFaceIsCorrected) {
    for (const char* name : {"lon_smiling_front_008_08", "lon_neutral_front_042_03", "lon_neutral_front_020_03",
                             "lon_smiling_front_003_08"}) {
        SCOPED_TRACE(name);
        Label l{};
        if (!labelOf(name, &l)) VM_SKIP_WITHOUT_DATA("face bundle not beside the project");
        const ShineRun r = runShine(name, l);
        ASSERT_GT(r.after.width, 0);
        EXPECT_TRUE(r.status == kKitOk || r.status == kKitFeatureIdle) << r.status;
        const Eyes e = eyesOf(l);
        ASSERT_EQ(r.lips.size(), 12u);
        // Hair over the forehead, brows, lashes and nostrils: inside the ellipse, the pixels
        // darker than half the ellipse's median luma.
        std::vector<int32_t> lumas;
        for (int32_t y = 0; y < r.before.height; ++y)
            for (int32_t x = 0; x < r.before.width; ++x) {
                const double u = (x - e.mx) / (0.9 * e.d), v = (y - e.my - 0.5 * e.d) / (1.6 * e.d);
                if (u * u + v * v <= 1) lumas.push_back(lumaOf(r.before, x, y));
            }
        ASSERT_FALSE(lumas.empty());
        std::nth_element(lumas.begin(), lumas.begin() + lumas.size() / 2, lumas.end());
        const int32_t dark = lumas[lumas.size() / 2] / 2;
        int32_t greyChanged = 0, changed = 0, eyeChange = 0, mouthChange = 0, darkChange = 0;
        for (int32_t y = 0; y < r.before.height; ++y)
            for (int32_t x = 0; x < r.before.width; ++x) {
                if (std::memcmp(r.before.at(x, y), r.after.at(x, y), 3) == 0) continue;
                ++changed;
                // The eyes: a disk of a fifth of the eye distance round each labelled eye.
                for (int k = 0; k < 2; ++k)
                    if (std::hypot(x - l.eyes[2 * k], y - l.eyes[2 * k + 1]) <= 0.2 * e.d)
                        eyeChange = std::max(eyeChange, changeOf(r, x, y));
                // The lips and the teeth between them, as the kit's analysis fitted them.
                if (inside(r.lips, x, y)) mouthChange = std::max(mouthChange, changeOf(r, x, y));
                if (lumaOf(r.before, x, y) < dark) darkChange = std::max(darkChange, changeOf(r, x, y));
                const double u = (x - e.mx) / (0.9 * e.d), v = (y - e.my - 0.5 * e.d) / (1.6 * e.d);
                if (u * u + v * v <= 1) continue;
                int32_t Y, Cb, Cr;
                toYcc(r.before.at(x, y), &Y, &Cb, &Cr);
                if (std::abs(Cb - 128) + std::abs(Cr - 128) <= 12 && changeOf(r, x, y) > 2) ++greyChanged;
            }
        std::printf(
            "%s: status %d, %d pixels changed, %d grey ones beside the face, eyes changed by up to %d, "
            "the mouth by up to %d, dark pixels by up to %d\n",
            name, r.status, changed, greyChanged, eyeChange, mouthChange, darkChange);
        EXPECT_EQ(greyChanged, 0);
        EXPECT_LE(eyeChange, 2);
        // Chroma is shared by 2 x 2 pixels and filled in between samples, so the outline's edge
        // takes a level or so from the skin beside it.
        EXPECT_LE(mouthChange, 3);
        // The same sharing of chroma, over the thin strands of hair, lashes and brows.
        EXPECT_LE(darkChange, 6);
        savePicture(r, name);
    }
}

// lon_neutral_front_042_03 shows shine on the forehead, the tip of the nose, the chin and
// both cheeks (a softer sheen, well below the forehead's): each is found, and the brightest
// pixels there come out darker.
TEST(ShinePhotos, VisibleShineIsFoundAndLowered) {
    const char* name = "lon_neutral_front_042_03";
    Label l{};
    if (!labelOf(name, &l)) VM_SKIP_WITHOUT_DATA("face bundle not beside the project");
    const ShineRun r = runShine(name, l);
    ASSERT_GT(r.after.width, 0);
    EXPECT_EQ(r.status, kKitOk);
    const Eyes e = eyesOf(l);
    struct Zone {
        const char* what;
        double cx, cy, half;  // centre right of and below the eyes' midpoint, half side; in eye distances
    };
    const Zone zones[] = {{"forehead", 0, -0.55, 0.3},
                          {"nose", 0, 0.62, 0.18},
                          {"chin", 0, 1.65, 0.2},
                          {"cheek on the left", -0.68, 0.5, 0.18},
                          {"cheek on the right", 0.7, 0.45, 0.18}};
    for (const Zone& z : zones) {
        SCOPED_TRACE(z.what);
        std::vector<std::pair<int32_t, int32_t>> samples;  // luma before, after
        for (int32_t y = int32_t(e.my + (z.cy - z.half) * e.d); y <= int32_t(e.my + (z.cy + z.half) * e.d); ++y)
            for (int32_t x = int32_t(e.mx + (z.cx - z.half) * e.d);
                 x <= int32_t(e.mx + (z.cx + z.half) * e.d); ++x)
                samples.push_back({lumaOf(r.before, x, y), lumaOf(r.after, x, y)});
        ASSERT_FALSE(samples.empty());
        std::sort(samples.begin(), samples.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        // The brightest 2 per cent of the zone.
        const size_t n = std::max<size_t>(1, samples.size() / 50);
        double drop = 0;
        for (size_t i = 0; i < n; ++i) drop += samples[i].first - samples[i].second;
        drop /= double(n);
        std::printf("%s %s: brightest %d, lowered by %.1f on average\n", name, z.what, samples[0].first, drop);
        EXPECT_GE(drop, 4.0);
    }
    // The pale lower lip is brighter than the skin round it, yet it is no shine: it keeps its
    // tone and colour.
    int32_t lipChange = 0;
    for (int32_t y = int32_t(e.my + 1.1 * e.d); y <= int32_t(e.my + 1.2 * e.d); ++y)
        for (int32_t x = int32_t(e.mx - 0.25 * e.d); x <= int32_t(e.mx + 0.15 * e.d); ++x)
            lipChange = std::max(lipChange, changeOf(r, x, y));
    std::printf("%s lower lip: changed by up to %d\n", name, lipChange);
    EXPECT_LE(lipChange, 2);
}
