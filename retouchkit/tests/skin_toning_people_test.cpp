// Skin Toning (Full Body, warm) on photos of two people side by side, retouched as the platform
// does it: one engine call per face. Each person's skin is toned once, as in a photo of that
// person alone, and the skin keeps its lightness; the background far from both stays as it was.
// The people are consecutive frontal photos of the face bundle (every pair in the Release
// build, a sample under a sanitizer). Photos: see bundle_photo_run.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bundle_photo_run.h"
#include "retouchkit/skin_toning.h"
#include "vm_sanitized.h"
#include "vm_test_data.h"

using namespace vmrk;
using namespace vmrk_test;
using namespace bundlerun;

namespace {

struct Person {
    Row row;
    RgbPhoto photo;
};

VMR_FACE faceOf(const double* eyes, double dx, int32_t id) {
    VMR_FACE f{};
    f.id = id;
    f.leftEye = {int32_t(std::lround(eyes[0] + dx)), int32_t(std::lround(eyes[1]))};
    f.rightEye = {int32_t(std::lround(eyes[2] + dx)), int32_t(std::lround(eyes[3]))};
    const double ex = eyes[2] - eyes[0], ey = eyes[3] - eyes[1], d = std::hypot(ex, ey);
    const double side = 2.2 * d, cx = (eyes[0] + eyes[2]) / 2 + dx, cy = (eyes[1] + eyes[3]) / 2 + 0.5 * d;
    f.faceRect = {int32_t(cx - side / 2), int32_t(cy - side / 2), int32_t(side), int32_t(side)};
    return f;
}

// The photos side by side (each at its own x offset), toned face by face; before and after.
FeatureRun tone(const std::vector<const Person*>& people) {
    FeatureRun run;
    RgbPhoto canvas;
    for (const Person* p : people) canvas.width += p->photo.width, canvas.height = std::max(canvas.height, p->photo.height);
    canvas.width &= ~1, canvas.height &= ~1;
    canvas.rgb.assign(size_t(canvas.width) * canvas.height * 3, 200);
    int32_t x0 = 0;
    std::vector<VMR_FACE> given;
    for (const Person* p : people) {
        for (int32_t y = 0; y < p->photo.height && y < canvas.height; ++y)
            for (int32_t x = 0; x < p->photo.width && x0 + x < canvas.width; ++x)
                std::copy_n(p->photo.at(x, y), 3, canvas.at(x0 + x, y));
        given.push_back(faceOf(p->row.eyes, x0, int32_t(given.size()) + 1));
        x0 += p->photo.width;
    }
    KitPhoto kit;
    toKitImage(canvas, kFmtPlanar420, &kit);
    run.before = toRgb(kit.image);
    RetouchEngine* engine = nullptr;
    if (createRetouchEngine(&engine) != kKitOk) return run;
    VMR_FACE* faces = nullptr;
    int32_t count = 0;
    if (engine->ops->addFaces(engine, given.data(), int32_t(given.size()), &faces, &count) == kKitOk &&
        count == int32_t(given.size()) && engine->ops->analyseFaces(engine, &kit.image, faces, count) == kKitOk) {
        FaceRetouchSettings only{};
        only.toningLevel = 255;
        only.toningMode = kToneModeBody;
        only.toningType = kToneWarm;
        KitPhoto work;
        toKitImage(run.before, kFmtPlanar420, &work);
        run.status = kKitOk;
        for (int32_t i = 0; i < count; ++i) {
            const int32_t s = engine->ops->applyRetouch(engine, &work.image, &faces[i], 1, &only);
            if (s != kKitOk && s != kKitFeatureIdle) run.status = s;
        }
        run.after = toRgb(work.image);
    }
    if (faces) engine->ops->freeFaces(engine, faces, count);
    engine->ops->release(engine);
    return run;
}

// Over the face's middle (an ellipse 0.8 by 1.1 eye distances round a point half an eye distance
// below the eyes): the mean change (largest channel) and the mean luma after less before.
void faceChange(const FeatureRun& r, const double* eyes, double dx, double* change, double* lumaShift) {
    const double d = std::hypot(eyes[2] - eyes[0], eyes[3] - eyes[1]);
    const double cx = (eyes[0] + eyes[2]) / 2 + dx, cy = (eyes[1] + eyes[3]) / 2 + 0.5 * d;
    double sum = 0, luma = 0;
    long n = 0;
    for (int32_t y = int32_t(cy - 1.1 * d); y <= int32_t(cy + 1.1 * d); ++y)
        for (int32_t x = int32_t(cx - 0.8 * d); x <= int32_t(cx + 0.8 * d); ++x) {
            if (x < 0 || y < 0 || x >= r.before.width || y >= r.before.height) continue;
            const double u = (x - cx) / (0.8 * d), v = (y - cy) / (1.1 * d);
            if (u * u + v * v > 1) continue;
            sum += changeAt(r, x, y);
            const uint8_t *a = r.after.at(x, y), *b = r.before.at(x, y);
            luma += 0.299 * (a[0] - b[0]) + 0.587 * (a[1] - b[1]) + 0.114 * (a[2] - b[2]);
            ++n;
        }
    *change = n ? sum / n : 0;
    *lumaShift = n ? luma / n : 0;
}

}  // namespace

TEST(SkinToningPeople, EachPersonTonedOnceFaceByFace) {
    std::vector<Row> rows;
    for (const Row& r : bundleRows())
        if (r.view == "frontal") rows.push_back(r);
    if (rows.empty()) VM_SKIP_WITHOUT_DATA("face bundle not beside the project");
    const size_t step = kVmSanitizedBuild ? 16 : 2;
    int pairs = 0;
    for (size_t i = 0; i + 1 < rows.size(); i += step) {
        Person a{rows[i], loadPhoto(rows[i].photo)}, b{rows[i + 1], loadPhoto(rows[i + 1].photo)};
        SCOPED_TRACE(a.row.photo + " beside " + b.row.photo);
        ASSERT_GT(a.photo.width, 0);
        ASSERT_GT(b.photo.width, 0);
        const FeatureRun alone = tone({&a}), both = tone({&a, &b});
        ASSERT_GT(both.after.width, 0);
        EXPECT_EQ(both.status, kKitOk);
        double c1, l1, c2, l2;
        faceChange(alone, a.row.eyes, 0, &c1, &l1);
        faceChange(both, a.row.eyes, 0, &c2, &l2);
        // Toned once: as much as alone (the second call is for the other person).
        EXPECT_LE(c2, c1 + 1.5) << "alone " << c1;
        EXPECT_GT(c1, 1.0);
        // Lightness kept.
        EXPECT_LE(std::fabs(l2), 8.0);
        // Far from both faces (the canvas's top corners beyond a face width of either face) nothing.
        int far = 0;
        const int32_t W = both.before.width;
        for (int32_t y = 0; y < std::min(40, both.before.height); ++y)
            for (int32_t x : {0, 1, 2, W - 3, W - 2, W - 1}) far += changeAt(both, x, y) > 3;
        EXPECT_EQ(far, 0);
        ++pairs;
    }
    EXPECT_GE(pairs, kVmSanitizedBuild ? 4 : 30);
}
