// Teeth whitening, eye enhancement, dark-circle lightening and catchlights on real photos, with
// the face found and analysed by the kit itself. Before/after pictures go to the build tree for
// a look; the checks are what a photo supports: statuses, luma never lowered by the lightening
// stages, changes only near the eyes and the mouth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bundle_photo_run.h"
#include "kit_photo_support.h"
#include "retouch_metrics.h"
#include "retouchkit/apply_format.h"
#include "retouchkit/catchlights.h"
#include "retouchkit/engine.h"
#include "retouchkit/eye_enhance.h"
#include "retouchkit/face_analysis.h"
#include "retouchkit/face_list.h"
#include "retouchkit/feature_params.h"
#include "retouchkit/primitives.h"
#include "retouchkit/region_ops.h"
#include "retouchkit/teeth_whitening.h"
#include "retouchkit/templates.h"
#include "retouchkit/under_eye.h"
#include "vm_sanitized.h"
#include "vm_test_data.h"

using namespace vmrk;
using namespace vmrk_test;

namespace {

// A photo of the test data, or (a name starting with "facedata:") a photo of the face bundle
// beside the project, read as grey luma.
RgbPhoto loadPhoto(const std::string& name) {
    RgbPhoto photo;
    vmsys::codecs::Frame frame;
    const bool bundle = name.rfind("facedata:", 0) == 0;
    const std::string path = bundle ? sourceDir() + "/../shared/facedata/photos/" + name.substr(9)
                                    : sourceDir() + "/retouchkit/tests/data/" + name;
    if (vmsys::codecs::decodeFile(path, frame) != vmsys::codecs::Status::Ok || frame.bitsPerSample != 8) return photo;
    photo.width = int32_t(frame.width) & ~1;
    photo.height = int32_t(frame.height) & ~1;
    photo.rgb.resize(size_t(photo.width) * photo.height * 3);
    const size_t bpp = frame.bytesPerPixel();
    for (int32_t y = 0; y < photo.height; ++y)
        for (int32_t x = 0; x < photo.width; ++x) {
            const uint8_t* s = &frame.pixels[y * frame.stride() + x * bpp];
            uint8_t* d = photo.at(x, y);
            if (bundle && bpp >= 3) {
                d[0] = d[1] = d[2] = uint8_t((77 * s[2] + 150 * s[1] + 29 * s[0]) >> 8);
            } else if (bpp >= 3) {
                d[0] = s[2], d[1] = s[1], d[2] = s[0];
            } else {
                d[0] = d[1] = d[2] = s[0];  // grey as luma
            }
        }
    return photo;
}

// One photo prepared as an apply pass would: engine, detected face, the kit's analysis, the
// apply format set up and one face work record on the analysis grid.
struct PhotoPass {
    RgbPhoto rgb;
    KitPhoto photo;
    RetouchEngine* engine = nullptr;
    RetouchCore* core = nullptr;
    RetouchFaceEntry entry{};
    FaceWorkRecord rec{};
    bool ready = false;
    explicit PhotoPass(const std::string& name) {
        rgb = loadPhoto(name);
        if (!rgb.width) return;
        toKitImage(rgb, kFmtPlanar420, &photo);
        if (createRetouchEngine(&engine) != kKitOk) return;
        core = engine->core;
        VMR_FACE* faces = nullptr;
        int32_t count = 0;
        if (engine->ops->detectFaces(engine, &photo.image, &faces, &count) != kKitOk || count < 1) return;
        VMR_FACE face = faces[0];
        engine->ops->freeFaces(engine, faces, count);
        face.landmarks = nullptr;
        face.landmarkCount = 0;
        buildFaceEntry(&face, rgb.width, rgb.height, &entry);
        int32_t ids[1] = {};
        if (core->ops->analyse(core, &photo.image, &entry, 1, ids) != kKitOk) return;
        if (setupApplyFormat(core, 0, nullptr, &photo.image, nullptr, nullptr) != kKitOk) return;
        const int32_t fx = int32_t((uint64_t(core->format.analysisWidth) << 10) / core->format.imageWidth);
        const int32_t fy = int32_t((uint64_t(core->format.analysisHeight) << 10) / core->format.imageHeight);
        scaleFaceEntry(&entry, &rec.entry, fx, fy);
        rec.stageFlag = 1;
        ready = true;
    }
    ~PhotoPass() {
        if (engine) engine->ops->release(engine);
    }
    // Runs a stage on a fresh copy of the photo; the result picture is returned.
    template <typename Stage>
    RgbPhoto run(Stage stage, int32_t* status) {
        KitPhoto copy;
        toKitImage(rgb, kFmtPlanar420, &copy);
        core->format.applyImage = copy.image;
        FaceWorkRecord* kept = core->stageRecords;
        const int32_t keptCount = core->stageRecordCount;
        core->stageRecords = &rec;
        core->stageRecordCount = 1;
        *status = stage();
        core->stageRecords = kept;
        core->stageRecordCount = keptCount;
        core->format.applyImage = photo.image;
        return toRgb(copy.image);
    }
};

// The face square of both pictures side by side, enlarged to about 400 px a side.
RgbPhoto faceCrops(const RgbPhoto& a, const RgbPhoto& b, const KitRect& r) {
    const int32_t zoom = r.width > 0 && r.width < 400 ? (400 + r.width - 1) / r.width : 1;
    RgbPhoto s;
    s.width = r.width * zoom * 2;
    s.height = r.height * zoom;
    s.rgb.assign(size_t(s.width) * s.height * 3, 0);
    for (int32_t y = 0; y < s.height; ++y)
        for (int32_t x = 0; x < s.width; ++x) {
            const RgbPhoto& src = x < r.width * zoom ? a : b;
            const int32_t sx = r.x + (x % (r.width * zoom)) / zoom, sy = r.y + y / zoom;
            if (sx < 0 || sy < 0 || sx >= src.width || sy >= src.height) continue;
            std::memcpy(s.at(x, y), src.at(sx, sy), 3);
        }
    return s;
}

int32_t lumaOf(const uint8_t* p) {
    return (77 * p[0] + 150 * p[1] + 29 * p[2]) >> 8;
}

// (The half-profile portrait gives the detector no face, so it is not among them.) The two face
// bundle photos are from the Canada set: DeBruine, L. & Jones, B. (2017), Young Adult White Faces
// with Manipulated Versions, figshare, doi:10.6084/m9.figshare.4220517.v1, CC BY 4.0; used here
// as grey luma.
const char* kPhotos[] = {"astronaut_skin.jpg", "portrait_frontal_can003.jpg", "astronaut.jpg", "facedata:can_008f.jpg",
                         "facedata:can_010f.jpg"};

}  // namespace

TEST(EyesMouthPhotos, StagesOnRealFaces) {
    for (const char* name : kPhotos) {
        SCOPED_TRACE(name);
        if (std::string(name).rfind("facedata:", 0) == 0 && !loadPhoto(name).width) {
            std::printf("face bundle not beside the project: %s skipped\n", name);
            continue;
        }
        PhotoPass pass(name);
        if (!pass.ready) {
            ADD_FAILURE() << "no analysed face";
            continue;
        }
        std::string stem = std::string(name).substr(0, std::string(name).find('.'));
        if (stem.rfind("facedata:", 0) == 0) stem = "facedata_" + stem.substr(9);
        RetouchCore* core = pass.core;
        const RgbPhoto before = toRgb(pass.photo.image);
        int32_t status = 0;

        for (int32_t level : {128, 255}) {
            core->featureLevels[kTeethWhitening] = level;
            const RgbPhoto after = pass.run([&] { return applyTeethWhitening(core); }, &status);
            EXPECT_TRUE(status == kKitOk || status == kKitNothingDone) << status;
            savePng(faceCrops(before, after, pass.entry.faceRect), stem + "_teeth_" + std::to_string(level) + ".png");
        }
        core->featureLevels[kEyeEnhancement] = 200;
        {
            const RgbPhoto after = pass.run([&] { return applyEyeEnhancement(core); }, &status);
            EXPECT_EQ(status, kKitOk);
            savePng(faceCrops(before, after, pass.entry.faceRect), stem + "_eyes_enhanced.png");
        }
        core->featureLevels[kEyeCircles] = 255;
        {
            // The driver's loop over the two eyes (working-image pixels).
            const RgbPhoto after = pass.run(
                [&] {
                    RetouchAllocator* a = core->allocator;
                    ImageDescriptor g0{};
                    const int32_t s = decodeTemplateToGrey(a, &underEyeTemplates, 0, &g0);
                    if (s != kKitOk) return s;
                    const RetouchFaceEntry& e = pass.entry;
                    int32_t angle = 0, dist = 0;
                    eyeBoxAngleDistance(&e.eyeBox0, &e.eyeBox1, e.rollAngle, &angle, &dist);
                    for (const KitRect* eye : {&e.eyeBox0, &e.eyeBox1}) {
                        ImageDescriptor g{}, m{};
                        KitRect p;
                        uint8_t* t = nullptr;
                        int32_t tw = 0, th = 0;
                        if (rotateGreyImage(a, g0.planes[0].data, int32_t(g0.width), int32_t(g0.height), -angle, &t, &tw,
                                            &th) == kKitOk) {
                            g.format = kFmtGrey, g.width = uint32_t(tw), g.height = uint32_t(th);
                            g.planes[0] = {tw, 0, t};
                        }
                        underEyeRegion(a, eye, angle, &m, &p);
                        if (m.planes[0].data && g.planes[0].data) {
                            clipUnderEyeRegion(core, &p, &m, &g);
                            brightenUnderEye(core, &p, &m, &g);
                        }
                        RetouchAllocator::freeImage(a, &m);
                        RetouchAllocator::freeImage(a, &g);
                    }
                    RetouchAllocator::freeImage(a, &g0);
                    return int32_t(kKitOk);
                },
                &status);
            EXPECT_EQ(status, kKitOk);
            int32_t darker = 0;
            for (int32_t y = 0; y < before.height; ++y)
                for (int32_t x = 0; x < before.width; ++x) darker += lumaOf(after.at(x, y)) + 2 < lumaOf(before.at(x, y));
            EXPECT_EQ(darker, 0);
            savePng(faceCrops(before, after, pass.entry.faceRect), stem + "_dark_circles.png");
        }
        core->featureLevels[kCatchlight] = 255;
        for (int32_t mode = 1; mode <= 5; ++mode) {
            core->features.catchlightMode = mode;
            const RgbPhoto after = pass.run([&] { return addCatchlights(core); }, &status);
            EXPECT_EQ(status, kKitOk) << mode;
            int32_t lit = 0;
            for (int32_t y = 0; y < before.height; ++y)
                for (int32_t x = 0; x < before.width; ++x) lit += lumaOf(after.at(x, y)) > lumaOf(before.at(x, y)) + 8;
            EXPECT_GT(lit, 2) << mode;  // a 3-pixel iris gets a few pixels
            std::printf("%s catchlight %d: %d pixels lit\n", stem.c_str(), mode, lit);
            savePng(faceCrops(before, after, pass.entry.faceRect), stem + "_catchlight_" + std::to_string(mode) + ".png");
        }
    }
}

namespace {

// The 68 labelled points (x, y pairs in photo pixels) of a bundle record by its crop name, from
// the bundle's faces.tsv and landmarks.tsv beside the project; false without the bundle.
bool bundleLabels(const std::string& crop, std::vector<double>* xy) {
    const std::string dir = sourceDir() + "/../shared/facedata/";
    std::ifstream faces(dir + "faces.tsv"), marks(dir + "landmarks.tsv");
    if (!faces || !marks) return false;
    auto split = [](const std::string& line) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string c; std::getline(ss, c, '\t');) f.push_back(c);
        return f;
    };
    std::string line, id;
    double sq[4] = {};
    while (std::getline(faces, line)) {
        const std::vector<std::string> f = split(line);
        if (f.size() > 12 && f[1] == crop) {
            id = f[0];
            std::sscanf(f[12].c_str(), "%lf,%lf,%lf,%lf", &sq[0], &sq[1], &sq[2], &sq[3]);
        }
    }
    if (id.empty()) return false;
    while (std::getline(marks, line)) {
        const std::vector<std::string> f = split(line);
        if (f.size() != 138 || f[0] != id || f[1] != "U") continue;
        xy->clear();
        for (size_t k = 2; k < f.size(); k += 2) {
            xy->push_back(sq[0] + (std::stod(f[k]) - 24) * sq[2] / 80);
            xy->push_back(sq[1] + (std::stod(f[k + 1]) - 24) * sq[3] / 80);
        }
        return true;
    }
    return false;
}

// Whether (x, y) lies inside the polygon of labelled points first..last.
bool insideLabels(const std::vector<double>& xy, int first, int last, double x, double y) {
    bool in = false;
    for (int i = first, j = last; i <= last; j = i++) {
        const double xi = xy[2 * i], yi = xy[2 * i + 1], xj = xy[2 * j], yj = xy[2 * j + 1];
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
    }
    return in;
}

}  // namespace

// The smiling astronaut, found and analysed by the kit, has a measured mouth. Against the face
// bundle's labels of the photo: the teeth (bright pixels inside the inner lip line) get lighter
// and less coloured, more at level 255 than at 128; the lips change less, the skin round the
// mouth hardly at all. Photo: public domain (NASA, see data/README.md); labels: the face bundle's.
TEST(EyesMouthPhotos, TeethWhitenedOnALabelledSmile) {
    std::vector<double> xy;
    if (!bundleLabels("sk_astronaut", &xy)) VM_SKIP_WITHOUT_DATA("face bundle not beside the project");
    PhotoPass pass("astronaut_skin.jpg");
    ASSERT_TRUE(pass.ready);
    const RgbPhoto before = toRgb(pass.photo.image);
    double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
    for (int k = 48; k <= 59; ++k) {
        x0 = std::min(x0, xy[2 * k]), x1 = std::max(x1, xy[2 * k]);
        y0 = std::min(y0, xy[2 * k + 1]), y1 = std::max(y1, xy[2 * k + 1]);
    }
    const double margin = (x1 - x0) / 2;
    // The face's outer lip contour, as the kit's locator hands it on (points 32 to 43), from
    // the labels (48 to 59, in the same order): only what it encloses can be teeth.
    KitPoint points[250] = {};
    for (int k = 0; k < 12; ++k)
        points[32 + k] = {int32_t(std::lround(xy[2 * (48 + k)])), int32_t(std::lround(xy[2 * (48 + k) + 1]))};
    pass.rec.entry.landmarks = points;
    pass.rec.entry.landmarkCount = 250;
    double teethLift[2] = {};
    for (int li = 0; li < 2; ++li) {
        const int32_t level = li ? 255 : 128;
        SCOPED_TRACE(level);
        pass.core->featureLevels[kTeethWhitening] = level;
        int32_t status = -1;
        const RgbPhoto after = pass.run([&] { return applyTeethWhitening(pass.core); }, &status);
        ASSERT_EQ(status, kKitOk);
        double teethDy = 0, teethChromaBefore = 0, teethChromaAfter = 0, lipsDy = 0, skinDy = 0;
        int32_t teeth = 0, lips = 0, skin = 0, lighterTeeth = 0;
        for (int32_t y = int32_t(y0 - margin); y <= int32_t(y1 + margin); ++y)
            for (int32_t x = int32_t(x0 - margin); x <= int32_t(x1 + margin); ++x) {
                int32_t Yb, Cbb, Crb, Ya, Cba, Cra;
                toYcc(before.at(x, y), &Yb, &Cbb, &Crb);
                toYcc(after.at(x, y), &Ya, &Cba, &Cra);
                if (insideLabels(xy, 60, 67, x, y)) {
                    if (Yb < 120) continue;  // the dark gaps between the teeth
                    ++teeth;
                    teethDy += Ya - Yb;
                    lighterTeeth += Ya > Yb;
                    teethChromaBefore += std::abs(Cbb - 128) + std::abs(Crb - 128);
                    teethChromaAfter += std::abs(Cba - 128) + std::abs(Cra - 128);
                } else if (insideLabels(xy, 48, 59, x, y)) {
                    ++lips;
                    lipsDy += std::abs(Ya - Yb);
                } else {
                    ++skin;
                    skinDy += std::abs(Ya - Yb);
                }
            }
        ASSERT_GT(teeth, 50);
        teethDy /= teeth, lipsDy /= lips, skinDy /= skin;
        std::printf("level %d: %d teeth pixels %.1f lighter (chroma %.1f -> %.1f), lips %.2f, skin %.2f\n", level,
                    teeth, teethDy, teethChromaBefore / teeth, teethChromaAfter / teeth, lipsDy, skinDy);
        EXPECT_GT(lighterTeeth, teeth * 9 / 10);
        EXPECT_LT(teethChromaAfter, teethChromaBefore);
        // The weight map is a blurred tooth mask, so the lip line next to the teeth (and the
        // labels' own imprecision on a 30-px mouth) takes some of the change; the skin round the
        // mouth almost none.
        EXPECT_LT(lipsDy, teethDy * 3 / 4);
        EXPECT_LT(skinDy, teethDy / 20);
        teethLift[li] = teethDy;
    }
    EXPECT_GT(teethLift[0], 2.0);
    EXPECT_GT(teethLift[1], teethLift[0]);
}

namespace {

// The eye points of the kit's own detection of the row's photo: those of the found face whose
// box holds the middle of the labelled eyes; false when no such face is found with both eyes.
bool detectedEyes(const bundlerun::Row& row, double eyes[4]) {
    const RgbPhoto photo = bundlerun::loadPhoto(row.photo);
    if (!photo.width) return false;
    KitPhoto kit;
    toKitImage(photo, kFmtPlanar420, &kit);
    RetouchEngine* engine = nullptr;
    if (createRetouchEngine(&engine) != kKitOk) return false;
    VMR_FACE* faces = nullptr;
    int32_t count = 0;
    bool found = false;
    const double mx = (row.eyes[0] + row.eyes[2]) / 2, my = (row.eyes[1] + row.eyes[3]) / 2;
    if (engine->ops->detectFaces(engine, &kit.image, &faces, &count) == kKitOk)
        for (int32_t i = 0; i < count && !found; ++i) {
            const VMR_FACE& f = faces[i];
            const KitRect& b = f.faceRect;
            if (mx < b.x || my < b.y || mx >= b.x + b.width || my >= b.y + b.height) continue;
            const bool none0 = f.leftEye.x == 0 && f.leftEye.y == 0,
                       none1 = f.rightEye.x == 0 && f.rightEye.y == 0;
            if (none0 || none1 || (f.leftEye.x == f.rightEye.x && f.leftEye.y == f.rightEye.y))
                continue;  // an eye not found
            eyes[0] = f.leftEye.x, eyes[1] = f.leftEye.y, eyes[2] = f.rightEye.x, eyes[3] = f.rightEye.y;
            found = true;
        }
    if (faces) engine->ops->freeFaces(engine, faces, count);
    engine->ops->release(engine);
    return found;
}

}  // namespace

// Eye Enhance alone at full strength on the bundle's half-profiles (every one in the Release
// build, a sample under a sanitizer), each face handed on with its eyes where the kit's own
// detection puts them and where they are labelled: nothing past the face's labelled outline
// grown by a fifth (the hair and background beyond a turned head's far eye) changes by more than
// 10 levels. (The bundle's profiles carry no labelled eyes, and a face handed on in profile gets
// no eye feature.)
TEST(EyesMouthPhotos, EyeEnhanceChangesNothingBesideATurnedHead) {
    namespace rm = retouchmetrics;
    std::vector<bundlerun::Row> rows = bundlerun::bundleRows();
    if (rows.empty()) VM_SKIP_WITHOUT_DATA("face bundle not beside the project");
    std::map<long, std::vector<rm::Point>> crops;
    ASSERT_NO_THROW(crops = rm::readCropLandmarks(bundlerun::kBundle + "/landmarks.tsv"));
    FaceRetouchSettings only{};
    only.eyeEnhancementLevel = 255;
    // Where the eye points lie: the kit's own detection; the labelled eyes; the labelled eyes with
    // the far one moved outward (away from the other eye) by 0.15 of their distance, as the
    // editor's eye search may hand it on (a turned head's far point there may lie near its outer
    // corner, up to a fifth of the eye distance off).
    struct Source {
        const char* name;
        bool detected;
        double farOut;
    };
    const Source sources[] = {{"the kit's detected eyes", true, 0},
                              {"the labelled eyes", false, 0},
                              {"the far eye moved outward", false, 0.15}};
    // The half-profile the fault was seen on is always among them.
    const size_t step = kVmSanitizedBuild ? 8 : 1;
    int judged = 0, clean = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const bundlerun::Row& labelled = rows[i];
        if (labelled.view != "half" ||
            (i % step != 0 && labelled.photo != "lon_smiling_left_3quarter_101_07"))
            continue;
        rm::FaceTruth t;
        if (!bundlerun::labelledFace(labelled, crops, &t)) continue;
        for (const Source& source : sources) {
            bundlerun::Row row = labelled;
            SCOPED_TRACE(row.photo + ", " + source.name);
            if (source.detected && !detectedEyes(row, row.eyes)) continue;
            if (source.farOut > 0) {
                // The far eye of a head turned to the image's left is its image-left one.
                const int far = row.facing == "L" ? 0 : 1, near = 1 - far;
                const double dx = row.eyes[2 * far] - row.eyes[2 * near],
                             dy = row.eyes[2 * far + 1] - row.eyes[2 * near + 1];
                row.eyes[2 * far] += source.farOut * dx, row.eyes[2 * far + 1] += source.farOut * dy;
            }
            const bundlerun::FeatureRun r = bundlerun::runFeature(row, only);
            ASSERT_EQ(r.status, kKitOk);
            const rm::FaceZones z = rm::zonesOf(t, r.before.width, r.before.height);
            int most = 0;
            const int outside = bundlerun::changedPastGrownFace(r, z, &most);
            EXPECT_EQ(outside, 0) << "pixels changed past the face grown by a fifth, up to " << most;
            ++judged;
            clean += outside == 0;
        }
    }
    std::printf("Eye Enhance beside turned heads: %d of %d runs change nothing past the grown face\n", clean,
                judged);
    EXPECT_GE(judged, kVmSanitizedBuild ? 8 : 100);
}
