// The face bundle's labelled frontal and half-profile photos for the kit's photo tests: the rows
// of photos.tsv, each photo decoded, and one feature run through the engine as the platform calls
// it with the face's eyes on its labelled eyes (the kit fits its own points).
// Photos: the Face Research Lab London Set (DeBruine, L. & Jones, B. (2017), figshare,
// doi:10.6084/m9.figshare.5047666.v5) and the Young Adult White Faces set (doi:10.6084/
// m9.figshare.4220517.v1), both CC BY 4.0, in the face bundle beside the project.
#pragma once

#include <algorithm>
#include <cmath>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kit_photo_support.h"
#include "retouch_metrics.h"
#include "retouchkit/engine.h"
#include "retouchkit/feature_params.h"

namespace bundlerun {

using namespace vmrk;
using namespace vmrk_test;

inline const std::string kBundle = sourceDir() + "/../shared/facedata";

struct Row {
    std::string photo, view, facing;
    double box[4] = {}, eyes[4] = {};
    long faceId = -1;
};

// The bundle's labelled faces of the views named (photos.tsv's view_bin), in the file's order;
// a profile's eyes are not labelled (NaN).
inline std::vector<Row> bundleRows(std::initializer_list<const char*> views = {"frontal", "half"}) {
    std::vector<Row> rows;
    std::ifstream in(kBundle + "/photos.tsv");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string c; std::getline(ss, c, '\t');) f.push_back(c);
        if (f.size() < 16 || f[1] != "face" ||
            std::none_of(views.begin(), views.end(), [&](const char* v) { return f[10] == v; }))
            continue;
        Row r;
        r.photo = f[0], r.view = f[10], r.facing = f[11];
        for (int i = 0; i < 4; ++i) r.box[i] = std::atof(f[2 + i].c_str()), r.eyes[i] = std::atof(f[6 + i].c_str());
        r.faceId = std::atol(f[15].c_str());
        rows.push_back(r);
    }
    return rows;
}

inline RgbPhoto loadPhoto(const std::string& name) { return decodeRgb(kBundle + "/photos/" + name + ".jpg", true); }

inline void setColour(uint8_t* out, uint32_t rgb) {
    out[0] = uint8_t(rgb >> 16), out[1] = uint8_t(rgb >> 8), out[2] = uint8_t(rgb);
}

// Lipstick and lip liner alone at full strength, in the default colours the desktop program
// hands on.
inline vmrk::FaceRetouchSettings lipstickOnly() {
    vmrk::FaceRetouchSettings s{};
    s.lipstickLevel = 255;
    setColour(s.lipstickColour, 0xFF5655);
    return s;
}
inline vmrk::FaceRetouchSettings liplinerOnly() {
    vmrk::FaceRetouchSettings s{};
    s.liplinerLevel = 255;
    setColour(s.liplinerColour, 0x960000);
    return s;
}

struct FeatureRun {
    RgbPhoto before, after;
    int32_t status = -100;
};

// The face as the editor hands it on once its eye dots lie on the eyes, on the picture given (a
// photo of the row's as it stands or painted), analysed (the kit fits its points) and retouched
// with the settings `only` alone: by the engine that analysed it, as the editor does, or
// (`fresh`) by a new engine handed the analysed face with its points, whose apply analyses the
// face itself.
inline FeatureRun runFeatureOn(const RgbPhoto& photo, const Row& row, const vmrk::FaceRetouchSettings& only,
                               bool fresh = false) {
    FeatureRun run;
    KitPhoto kit;
    toKitImage(photo, kFmtPlanar420, &kit);
    run.before = toRgb(kit.image);
    RetouchEngine* engine = nullptr;
    RetouchEngine* other = nullptr;
    if (createRetouchEngine(&engine) != kKitOk) return run;
    if (fresh && createRetouchEngine(&other) != kKitOk) {
        engine->ops->release(engine);
        return run;
    }
    VMR_FACE given = faceFromEyes(row.eyes[0], row.eyes[1], row.eyes[2], row.eyes[3]);
    VMR_FACE* faces = nullptr;
    int32_t count = 0;
    if (engine->ops->addFaces(engine, &given, 1, &faces, &count) == kKitOk && count >= 1 &&
        engine->ops->analyseFaces(engine, &kit.image, faces, count) == kKitOk) {
        KitPhoto work;
        toKitImage(run.before, kFmtPlanar420, &work);
        RetouchEngine* applying = fresh ? other : engine;
        run.status = applying->ops->applyRetouch(applying, &work.image, faces, 1, &only);
        run.after = toRgb(work.image);
    }
    if (faces) engine->ops->freeFaces(engine, faces, count);
    if (other) other->ops->release(other);
    engine->ops->release(engine);
    return run;
}

// The same on the row's photo as its file holds it.
inline FeatureRun runFeature(const Row& row, const vmrk::FaceRetouchSettings& only) {
    const RgbPhoto photo = loadPhoto(row.photo);
    if (!photo.width) return FeatureRun{};
    return runFeatureOn(photo, row, only);
}

inline int changeAt(const FeatureRun& r, int x, int y) {
    int d = 0;
    for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(r.before.at(x, y)[c]) - int(r.after.at(x, y)[c])));
    return d;
}

// Pixels of the run changed visibly past the face grown by a fifth, within that grown face's
// bounds; `most` gets the largest such change.
inline int changedPastGrownFace(const FeatureRun& r, const retouchmetrics::FaceZones& z, int* most) {
    int outside = 0;
    *most = 0;
    for (int y = z.grown.y0; y < z.grown.y0 + z.grown.height; ++y)
        for (int x = z.grown.x0; x < z.grown.x0 + z.grown.width; ++x) {
            if (z.grown.at(x, y)) continue;
            const int c = changeAt(r, x, y);
            if (c > retouchmetrics::kChangedLevels) ++outside, *most = std::max(*most, c);
        }
    return outside;
}

// The face's truth from its row and the bundle's labelled points; false when it has no points
// or they miss its own labelled eyes by more than a tenth of the eye distance (they would judge
// the wrong place).
inline bool labelledFace(const Row& row, const std::map<long, std::vector<retouchmetrics::Point>>& crops,
                         retouchmetrics::FaceTruth* t) {
    const auto c = crops.find(row.faceId);
    if (c == crops.end()) return false;
    t->x = row.box[0], t->y = row.box[1], t->w = row.box[2], t->h = row.box[3];
    t->hasEyes = true;
    t->eyeL = {row.eyes[0], row.eyes[1]}, t->eyeR = {row.eyes[2], row.eyes[3]};
    t->landmarks = retouchmetrics::cropToPhoto(c->second, t->x, t->y, t->w, t->h);
    const double d = std::hypot(t->eyeR.x - t->eyeL.x, t->eyeR.y - t->eyeL.y);
    auto centre = [&](int first) {
        retouchmetrics::Point m;
        for (int k = 0; k < 6; ++k) m.x += t->landmarks[first + k].x / 6, m.y += t->landmarks[first + k].y / 6;
        return m;
    };
    const retouchmetrics::Point e0 = centre(36), e1 = centre(42);
    return std::hypot(e0.x - t->eyeL.x, e0.y - t->eyeL.y) <= 0.1 * d && std::hypot(e1.x - t->eyeR.x, e1.y - t->eyeR.y) <= 0.1 * d;
}

// The row's labelled face, and the row run with the settings `only`; false, and no run, where
// the row has no labelled face.
inline bool runOnLabelledFace(const Row& row, const std::map<long, std::vector<retouchmetrics::Point>>& crops,
                              const vmrk::FaceRetouchSettings& only, retouchmetrics::FaceTruth* t, FeatureRun* r) {
    if (!labelledFace(row, crops, t)) return false;
    *r = runFeature(row, only);
    return true;
}

// The face inside its labelled outline (jaw line, brows lifted onto the forehead) a twentieth of
// an eye distance out, for the points' own slack, over the window of the face's zone.
inline retouchmetrics::Mask labelledOutline(const retouchmetrics::FaceTruth& t, const retouchmetrics::FaceZones& z) {
    const double d = std::hypot(t.eyeR.x - t.eyeL.x, t.eyeR.y - t.eyeL.y);
    const std::vector<retouchmetrics::Point>& L = t.landmarks;
    std::vector<retouchmetrics::Point> outline(L.begin(), L.begin() + 17);
    for (int k = 26; k >= 17; --k) outline.push_back({L[k].x, L[k].y - 0.55 * d});
    retouchmetrics::Mask face(z.face.x0, z.face.y0, z.face.width, z.face.height);
    retouchmetrics::fillPolygon(face, outline, 0.05 * d);
    return face;
}

}  // namespace bundlerun
