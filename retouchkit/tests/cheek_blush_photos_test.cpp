// Blush through the engine as the platform calls it, on the face bundle's frontal and
// half-profile photos (every one in the Release build, a sample of them under a sanitizer),
// with each face's eyes on its labelled eyes and the kit fitting its own points. Judged
// against the bundle's labelled points: the blush lies on the cheeks, never on the nose, never
// beyond the face's outline (the far side's silhouette of a turned head included), and every
// visible cheek gets it.
// Photos: the Face Research Lab London Set (DeBruine, L. & Jones, B. (2017), figshare,
// doi:10.6084/m9.figshare.5047666.v5) and the Young Adult White Faces set (doi:10.6084/
// m9.figshare.4220517.v1), both CC BY 4.0, in the face bundle beside the project.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kit_photo_support.h"
#include "retouch_metrics.h"
#include "retouchkit/engine.h"
#include "retouchkit/feature_params.h"
#include "vm_sanitized.h"

using namespace vmrk;
using namespace vmrk_test;
namespace rm = retouchmetrics;

namespace {

const std::string kBundle = sourceDir() + "/../shared/facedata";

struct Row {
    std::string photo, view, facing;
    double box[4] = {}, eyes[4] = {};
    long faceId = -1;
};

// The bundle's labelled frontal and half-profile faces, in the file's order.
std::vector<Row> bundleRows() {
    std::vector<Row> rows;
    std::ifstream in(kBundle + "/photos.tsv");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string c; std::getline(ss, c, '\t');) f.push_back(c);
        if (f.size() < 16 || f[1] != "face" || (f[10] != "frontal" && f[10] != "half")) continue;
        Row r;
        r.photo = f[0], r.view = f[10], r.facing = f[11];
        for (int i = 0; i < 4; ++i) r.box[i] = std::atof(f[2 + i].c_str()), r.eyes[i] = std::atof(f[6 + i].c_str());
        r.faceId = std::atol(f[15].c_str());
        rows.push_back(r);
    }
    return rows;
}

RgbPhoto loadPhoto(const std::string& name) {
    RgbPhoto photo;
    vmsys::codecs::Frame frame;
    if (vmsys::codecs::decodeFile(kBundle + "/photos/" + name + ".jpg", frame) != vmsys::codecs::Status::Ok ||
        frame.bitsPerSample != 8)
        return photo;
    photo.width = int32_t(frame.width) & ~1;
    photo.height = int32_t(frame.height) & ~1;
    photo.rgb.resize(size_t(photo.width) * photo.height * 3);
    for (int32_t y = 0; y < photo.height; ++y)
        for (int32_t x = 0; x < photo.width; ++x) {
            const uint8_t* s = &frame.pixels[y * frame.stride() + x * frame.bytesPerPixel()];
            uint8_t* d = photo.at(x, y);
            d[0] = s[2], d[1] = s[1], d[2] = s[0];
        }
    return photo;
}

struct BlushRun {
    RgbPhoto before, after;
    int32_t status = -100;
};

// The face as the editor hands it on once its eye dots lie on the eyes; blush alone at full
// strength in a rose colour.
BlushRun runBlush(const Row& row) {
    BlushRun run;
    RgbPhoto photo = loadPhoto(row.photo);
    if (!photo.width) return run;
    KitPhoto kit;
    toKitImage(photo, kFmtPlanar420, &kit);
    run.before = toRgb(kit.image);
    RetouchEngine* engine = nullptr;
    if (createRetouchEngine(&engine) != kKitOk) return run;
    VMR_FACE given{};
    given.id = 1;
    given.leftEye = {int32_t(std::lround(row.eyes[0])), int32_t(std::lround(row.eyes[1]))};
    given.rightEye = {int32_t(std::lround(row.eyes[2])), int32_t(std::lround(row.eyes[3]))};
    const float dx = float(given.rightEye.x - given.leftEye.x), dy = float(given.leftEye.y - given.rightEye.y);
    float a = std::atan2(dy, dx) * (360.0f / 6.2831853f);
    if (a < 0) a += 360.0f;
    given.rollAngle = int32_t(a <= 180.0f ? -a : 360.0f - a);
    const float side = 2.2f * std::sqrt(dx * dx + dy * dy);
    const float cx = float(given.leftEye.x) + (dx + dy) / 2.0f, cy = float(given.leftEye.y) - (dy - dx) / 2.0f;
    given.faceRect = {int32_t(cx - side / 2.0f), int32_t(cy - side / 2.0f), int32_t(side), int32_t(side)};
    VMR_FACE* faces = nullptr;
    int32_t count = 0;
    if (engine->ops->addFaces(engine, &given, 1, &faces, &count) == kKitOk && count >= 1 &&
        engine->ops->analyseFaces(engine, &kit.image, faces, count) == kKitOk) {
        FaceRetouchSettings only{};
        only.blushLevel = 255;
        const uint8_t rose[4] = {222, 96, 112, 0};
        for (int i = 0; i < 4; ++i) only.blushColour[i] = rose[i];
        KitPhoto work;
        toKitImage(run.before, kFmtPlanar420, &work);
        run.status = engine->ops->applyRetouch(engine, &work.image, faces, 1, &only);
        run.after = toRgb(work.image);
    }
    if (faces) engine->ops->freeFaces(engine, faces, count);
    engine->ops->release(engine);
    return run;
}

int changeAt(const BlushRun& r, int x, int y) {
    int d = 0;
    for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(r.before.at(x, y)[c]) - int(r.after.at(x, y)[c])));
    return d;
}

}  // namespace

// A change a look at the face notices on a cheek.
constexpr int kSeen = 6;

// Per face, with its labelled points (jaw 0-16, nose 27-35): no blush on the lower nose (its
// bridge's lower half, tip and wings) and none outside the face's outline (jaw line and forehead),
// both by more than 10 levels; on each visible cheek (both of a frontal face, the near one of a
// half-profile) blush that changes at least 0.4 % of the face by more than 6 levels, whose middle lies below the eyes, above the mouth's
// corners and between the nose and the outline on its side.
TEST(CheekBlushPhotos, BlushOnTheCheeksOnlyOnFrontalAndTurnedFaces) {
    const std::vector<Row> rows = bundleRows();
    if (rows.empty()) GTEST_SKIP() << "face bundle not beside the project";
    std::map<long, std::vector<rm::Point>> crops;
    ASSERT_NO_THROW(crops = rm::readCropLandmarks(kBundle + "/landmarks.tsv"));
    // Every photo in Release; under a sanitizer every 12th, frontal and turned both ways among them.
    const size_t step = kVmSanitizedBuild ? 12 : 1;
    int judged = 0;
    for (size_t i = 0; i < rows.size(); i += step) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.photo);
        if (!crops.count(row.faceId)) continue;
        rm::FaceTruth t;
        t.x = row.box[0], t.y = row.box[1], t.w = row.box[2], t.h = row.box[3];
        t.hasEyes = true;
        t.eyeL = {row.eyes[0], row.eyes[1]}, t.eyeR = {row.eyes[2], row.eyes[3]};
        t.landmarks = rm::cropToPhoto(crops[row.faceId], t.x, t.y, t.w, t.h);
        const double d = std::hypot(t.eyeR.x - t.eyeL.x, t.eyeR.y - t.eyeL.y);
        // Points that miss their own labelled eyes would judge the wrong place.
        auto centre = [&](int first) {
            rm::Point c;
            for (int k = 0; k < 6; ++k) c.x += t.landmarks[first + k].x / 6, c.y += t.landmarks[first + k].y / 6;
            return c;
        };
        const rm::Point e0 = centre(36), e1 = centre(42);
        if (std::hypot(e0.x - t.eyeL.x, e0.y - t.eyeL.y) > 0.1 * d || std::hypot(e1.x - t.eyeR.x, e1.y - t.eyeR.y) > 0.1 * d)
            continue;
        const BlushRun r = runBlush(row);
        ASSERT_GT(r.after.width, 0);
        EXPECT_EQ(r.status, kKitOk);
        ++judged;
        const rm::FaceZones z = rm::zonesOf(t, r.before.width, r.before.height);
        const std::vector<rm::Point>& L = t.landmarks;
        // The face's outline (jaw line, brows lifted onto the forehead) a twentieth of an eye
        // distance out, for the points' own slack.
        std::vector<rm::Point> outline(L.begin(), L.begin() + 17);
        for (int k = 26; k >= 17; --k) outline.push_back({L[k].x, L[k].y - 0.55 * d});
        rm::Mask face(z.face.x0, z.face.y0, z.face.width, z.face.height);
        rm::fillPolygon(face, outline, 0.05 * d);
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
        }
    }
    EXPECT_GE(judged, kVmSanitizedBuild ? 10 : 120);
}
