// Face Contouring and Eye Enlarge on the face bundle's frontal and half-profile faces (every one
// in the Release build, a sample of them under a sanitizer), each face's eyes on its labelled
// eyes: the skin a warp moves keeps its grain. Each face's own warp (the kit analyses the photo)
// is also run over a picture of stationary grain, an 8-pixel tile repeated, whose every 16 x 16
// cell holds the same grain wherever the warp takes it from: what the cells lose there is what the
// resampling softens, apart from the photo's creases and edges, which any warp moves from one
// cell into the next. On the photo itself the texture is judged where each cell's content came
// from, and nothing beside the face changes by more than 10 levels.
// Photos: see bundle_photo_run.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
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

rm::RgbView viewOf(const RgbPhoto& p) {
    return rm::RgbView{p.width, p.height, size_t(p.width) * 3, p.rgb.data()};
}

// Grey grain of about skin's strength round mid grey, 8-periodic both ways.
RgbPhoto tiledGrain(int32_t width, int32_t height) {
    std::mt19937 g(7);
    std::normal_distribution<double> n(0, 6);
    int tile[8][8];
    for (auto& r : tile)
        for (int& v : r) v = int(std::lround(n(g)));
    RgbPhoto p;
    p.width = width, p.height = height;
    p.rgb.resize(size_t(width) * height * 3);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* d = p.at(x, y);
            d[0] = d[1] = d[2] = uint8_t(std::clamp(128 + tile[y & 7][x & 7], 0, 255));
        }
    return p;
}

struct WarpRun {
    RgbPhoto before, after;            // the photo
    RgbPhoto grainBefore, grainAfter;  // the grain under the face's warp
    int32_t status = -100, grainStatus = -100;
};

// The face as the editor hands it on once its eye dots lie on the eyes (as runFeature), its
// settings applied to the photo and to the grain.
WarpRun runWarp(const Row& row, const FaceRetouchSettings& only) {
    WarpRun run;
    RgbPhoto photo = loadPhoto(row.photo);
    if (!photo.width) return run;
    KitPhoto kit;
    toKitImage(photo, kFmtPlanar420, &kit);
    run.before = toRgb(kit.image);
    KitPhoto grain;
    toKitImage(tiledGrain(photo.width, photo.height), kFmtPlanar420, &grain);
    run.grainBefore = toRgb(grain.image);
    RetouchEngine* engine = nullptr;
    if (createRetouchEngine(&engine) != kKitOk) return run;
    VMR_FACE given = faceFromEyes(row.eyes[0], row.eyes[1], row.eyes[2], row.eyes[3]);
    VMR_FACE* faces = nullptr;
    int32_t count = 0;
    if (engine->ops->addFaces(engine, &given, 1, &faces, &count) == kKitOk && count >= 1 &&
        engine->ops->analyseFaces(engine, &kit.image, faces, count) == kKitOk) {
        KitPhoto work;
        toKitImage(run.before, kFmtPlanar420, &work);
        run.status = engine->ops->applyRetouch(engine, &work.image, faces, 1, &only);
        run.after = toRgb(work.image);
        run.grainStatus = engine->ops->applyRetouch(engine, &grain.image, faces, 1, &only);
        run.grainAfter = toRgb(grain.image);
    }
    if (faces) engine->ops->freeFaces(engine, faces, count);
    engine->ops->release(engine);
    return run;
}

// The 16 x 16 cells of the face (on the measure's grid) the warp moved: more than half of their
// grain changed. A cell moved in part is left out, its grain partly the grain kept in place.
rm::Mask movedCells(const WarpRun& r, const rm::Mask& face) {
    rm::Mask m(face.x0, face.y0, face.width, face.height);
    const int n = rm::kCell;
    for (int cy = (std::max(0, face.y0) + n - 1) / n * n; cy + n <= std::min(r.before.height, face.y0 + face.height); cy += n)
        for (int cx = (std::max(0, face.x0) + n - 1) / n * n; cx + n <= std::min(r.before.width, face.x0 + face.width); cx += n) {
            int changed = 0;
            for (int y = cy; y < cy + n; ++y)
                for (int x = cx; x < cx + n; ++x)
                    changed += face.at(x, y) && std::memcmp(r.grainBefore.at(x, y), r.grainAfter.at(x, y), 3) != 0;
            if (2 * changed <= n * n) continue;
            for (int y = cy; y < cy + n; ++y)
                for (int x = cx; x < cx + n; ++x)
                    if (face.at(x, y)) m.set(x, y);
        }
    return m;
}

struct WarpCase {
    const char* name;
    int32_t FaceRetouchSettings::*level;
    // The grain kept: the 5th percentile over the cells of the face the warp moved (over the
    // whole face for a face with fewer than 4 of them).
    double grainKept;
    // The photo's own texture kept, each cell compared with the photo before where its content
    // came from (textureKeptMoved): its creases and pores moved, not softened. What a warp
    // magnifies (the eye, the cheek beside the jaw) is spread over more pixels and reads lower
    // however it is resampled.
    double photoKept;
    bool mayIdle;  // a face may give the feature nothing to work on (an eye of a turned head)
};

const WarpCase kCases[] = {
    {"Face Contouring", &FaceRetouchSettings::faceSlimmingLevel, 0.83, 0.8, false},
    {"Eye Enlarge", &FaceRetouchSettings::eyeEnlargementLevel, 0.8, 0.8, true},
};

}  // namespace

TEST(WarpGrainPhotos, MovedSkinKeepsItsGrainAndNothingBesideTheFaceChanges) {
    const std::vector<Row> rows = bundleRows();
    if (rows.empty()) VM_SKIP_WITHOUT_DATA("face bundle not beside the project");
    std::map<long, std::vector<rm::Point>> crops;
    ASSERT_NO_THROW(crops = rm::readCropLandmarks(kBundle + "/landmarks.tsv"));
    // Every photo in Release; under a sanitizer every 12th, frontal and turned both ways among them.
    const size_t step = kVmSanitizedBuild ? 12 : 1;
    for (const WarpCase& c : kCases) {
        SCOPED_TRACE(c.name);
        int judged = 0;
        for (size_t i = 0; i < rows.size(); i += step) {
            const Row& row = rows[i];
            SCOPED_TRACE(row.photo);
            rm::FaceTruth t;
            if (!labelledFace(row, crops, &t)) continue;
            FaceRetouchSettings only{};
            only.*c.level = 255;
            const WarpRun r = runWarp(row, only);
            ASSERT_GT(r.after.width, 0);
            EXPECT_EQ(r.grainStatus, r.status);
            EXPECT_TRUE(r.status == kKitOk || (c.mayIdle && r.status == kKitFeatureIdle)) << r.status;
            ++judged;
            const rm::FaceZones z = rm::zonesOf(t, r.before.width, r.before.height);
            const rm::FaceFigures f = rm::measureFace(viewOf(r.before), viewOf(r.after), z, {rm::Zone::Skin});
            // Round a frontal face nothing changes; a turned head's far side may show a few pixels of
            // its silhouette moved (judged in the slimming photo test).
            if (row.view == "frontal")
                EXPECT_EQ(f.outsideFacePixels, 0u) << "pixels changed round the face, up to " << f.outsideFaceMost;
            else
                EXPECT_LE(f.outsideFaceShare, 0.0005) << f.outsideFacePixels << " pixels changed round the face";
            size_t cells = 0;
            double kept = rm::textureKept(viewOf(r.grainBefore), viewOf(r.grainAfter), movedCells(r, z.face), 0.05, &cells);
            if (cells < 4) kept = rm::textureKept(viewOf(r.grainBefore), viewOf(r.grainAfter), z.face);
            EXPECT_GE(kept, c.grainKept) << cells << " cells moved";
            if (std::isfinite(f.textureKeptMoved)) {
                EXPECT_GE(f.textureKeptMoved, c.photoKept) << "the photo's texture, matched where it came from";
            }
        }
        EXPECT_GE(judged, kVmSanitizedBuild ? 10 : 120);
    }
}
