// Skin smoothing of two people whose faces overlap (a child's head against a parent's jaw),
// retouched as the platform does it: one engine call per face, each with its own levels. Their
// common skin is smoothed once: no pixel changes by more than the stronger of the two faces
// smoothed alone, and the change has no step along the second face's reach. The parent is a
// frontal photo of the face bundle; the child the next frontal photo, scaled by 0.6 and laid in
// with a feathered oval round its face. Photos: see bundle_photo_run.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bundle_photo_run.h"
#include "vm_sanitized.h"
#include "vm_test_data.h"

using namespace vmrk;
using namespace vmrk_test;
using namespace bundlerun;

namespace {

// An engine holding the photo's faces, which retouches a copy of a picture face by face.
class FaceByFace {
public:
    FaceByFace(const RgbPhoto& photo, std::vector<VMR_FACE> given) {
        KitPhoto kit;
        toKitImage(photo, kFmtPlanar420, &kit);
        if (createRetouchEngine(&engine_) != kKitOk) return;
        ok_ = engine_->ops->addFaces(engine_, given.data(), int32_t(given.size()), &faces_, &count_) == kKitOk &&
              count_ == int32_t(given.size()) && engine_->ops->analyseFaces(engine_, &kit.image, faces_, count_) == kKitOk;
    }
    ~FaceByFace() {
        if (faces_) engine_->ops->freeFaces(engine_, faces_, count_);
        if (engine_) engine_->ops->release(engine_);
    }
    bool ok() const { return ok_; }
    // The picture retouched one call per step: the step's face with the step's settings; the
    // status of the worst call.
    struct Step {
        int face;
        const FaceRetouchSettings* settings;
    };
    RgbPhoto run(const RgbPhoto& picture, const std::vector<Step>& steps, int32_t* status) {
        KitPhoto work;
        toKitImage(picture, kFmtPlanar420, &work);
        *status = kKitOk;
        for (const Step& step : steps) {
            const int32_t s = engine_->ops->applyRetouch(engine_, &work.image, &faces_[step.face], 1, step.settings);
            if (s != kKitOk && s != kKitFeatureIdle) *status = s;
        }
        return toRgb(work.image);
    }

private:
    RetouchEngine* engine_ = nullptr;
    VMR_FACE* faces_ = nullptr;
    int32_t count_ = 0;
    bool ok_ = false;
};

// `child` scaled by `s` laid into `parent` with its face's middle at (cx, cy), inside an oval
// round the face feathered over a seventh of its eye distance; the child's eyes in the result.
RgbPhoto layIn(const RgbPhoto& parent, const RgbPhoto& child, const double* eyes, double s, double cx, double cy,
               double* eyesOut) {
    RgbPhoto out = parent;
    const double d = std::hypot(eyes[2] - eyes[0], eyes[3] - eyes[1]);
    const double mx = (eyes[0] + eyes[2]) / 2, my = (eyes[1] + eyes[3]) / 2 + 0.5 * d;
    const double rx = 1.15 * d * s, ry = 1.5 * d * s, feather = 0.15 * d * s;
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const double u = (x - cx) / rx, v = (y - cy) / ry;
            const double alpha = std::clamp((1 - std::sqrt(u * u + v * v)) * std::min(rx, ry) / feather, 0.0, 1.0);
            const double sx = mx + (x - cx) / s, sy = my + (y - cy) / s;
            const int x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
            if (alpha <= 0 || x0 < 0 || y0 < 0 || x0 + 1 >= child.width || y0 + 1 >= child.height) continue;
            const double fx = sx - x0, fy = sy - y0;
            for (int k = 0; k < 3; ++k) {
                const double p = (1 - fx) * (1 - fy) * child.at(x0, y0)[k] + fx * (1 - fy) * child.at(x0 + 1, y0)[k] +
                                 (1 - fx) * fy * child.at(x0, y0 + 1)[k] + fx * fy * child.at(x0 + 1, y0 + 1)[k];
                out.at(x, y)[k] = uint8_t(std::lround(alpha * p + (1 - alpha) * out.at(x, y)[k]));
            }
        }
    for (int k = 0; k < 2; ++k) eyesOut[2 * k] = cx + (eyes[2 * k] - mx) * s, eyesOut[2 * k + 1] = cy + (eyes[2 * k + 1] - my) * s;
    return out;
}

int lumaOf(const RgbPhoto& p, int x, int y) {
    const uint8_t* c = p.at(x, y);
    return int(std::lround(0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]));
}

retouchmetrics::RgbView viewOf(const RgbPhoto& p) {
    return {p.width, p.height, size_t(p.width) * 3, p.rgb.data()};
}

// The face's box grown by a fifth about its middle, as a mask.
void addGrownBox(retouchmetrics::Mask& m, const VMR_FACE& f) {
    const KitRect& r = f.faceRect;
    const double cx = r.x + r.width / 2.0, cy = r.y + r.height / 2.0;
    for (int y = int(cy - 0.6 * r.height); y <= int(cy + 0.6 * r.height); ++y)
        for (int x = int(cx - 0.6 * r.width); x <= int(cx + 0.6 * r.width); ++x) m.set(x, y);
}

struct Couple {
    std::string name;
    RgbPhoto photo;
    VMR_FACE faces[2];
};

std::vector<Couple> couples() {
    std::vector<Row> rows;
    for (const Row& r : bundleRows())
        if (r.view == "frontal") rows.push_back(r);
    std::vector<Couple> out;
    const size_t step = 8, most = kVmSanitizedBuild ? 2 : 5;
    for (size_t i = 0; i + 1 < rows.size() && out.size() < most; i += step) {
        const Row &parent = rows[i], &child = rows[i + 1];
        const RgbPhoto p = loadPhoto(parent.photo), c = loadPhoto(child.photo);
        if (!p.width || !c.width) continue;
        // The child's face against the parent's jaw on the image-right side.
        const double d = std::hypot(parent.eyes[2] - parent.eyes[0], parent.eyes[3] - parent.eyes[1]);
        const double cx = (parent.eyes[0] + parent.eyes[2]) / 2 + d, cy = (parent.eyes[1] + parent.eyes[3]) / 2 + 1.3 * d;
        double eyes[4];
        Couple k;
        k.name = parent.photo + " with " + child.photo;
        k.photo = layIn(p, c, child.eyes, 0.6, cx, cy, eyes);
        k.faces[0] = faceFromEyes(parent.eyes[0], parent.eyes[1], parent.eyes[2], parent.eyes[3]);
        k.faces[1] = faceFromEyes(eyes[0], eyes[1], eyes[2], eyes[3]);
        k.faces[0].id = 1, k.faces[1].id = 2;
        out.push_back(std::move(k));
    }
    return out;
}

// Face and body smoothing, each with the plain and the feathered grids, at full strength; the
// child's face at a lower level than the parent's where `childLevel` is below 255.
struct Setting {
    const char* name;
    int32_t mode, type, childLevel;
};
const Setting kSettings[] = {
    {"face, plain grids", 1, 1, 255},
    {"face, feathered grids", 1, 3, 255},
    {"body, plain grids", 2, 1, 255},
    {"body, feathered grids", 2, 3, 255},
    {"body, feathered grids, child at 120", 2, 3, 120},
};

}  // namespace

TEST(SkinSmoothingPeople, OverlappingFacesAreSmoothedOnceFaceByFace) {
    const std::vector<Couple> all = couples();
    if (all.empty()) VM_SKIP_WITHOUT_DATA("face bundle not beside the project");
    for (const Couple& k : all) {
        SCOPED_TRACE(k.name);
        KitPhoto kit;
        toKitImage(k.photo, kFmtPlanar420, &kit);
        const RgbPhoto before = toRgb(kit.image);
        retouchmetrics::Mask boxes(0, 0, before.width, before.height);
        addGrownBox(boxes, k.faces[0]);
        addGrownBox(boxes, k.faces[1]);
        for (const Setting& t : kSettings) {
            SCOPED_TRACE(t.name);
            FaceRetouchSettings parent{};
            parent.smoothingLevel = 255, parent.smoothingMode = t.mode, parent.smoothingType = t.type;
            FaceRetouchSettings child = parent;
            child.smoothingLevel = t.childLevel;
            FaceByFace engine(before, {k.faces[0], k.faces[1]});
            ASSERT_TRUE(engine.ok());
            int32_t status = -100;
            // Each face alone, then both in either order, all through the one engine.
            const RgbPhoto a = engine.run(before, {{0, &parent}}, &status);
            ASSERT_EQ(status, kKitOk);
            const RgbPhoto b = engine.run(before, {{1, &child}}, &status);
            ASSERT_EQ(status, kKitOk);
            for (const bool parentFirst : {true, false}) {
                SCOPED_TRACE(parentFirst ? "parent first" : "child first");
                const RgbPhoto both = parentFirst ? engine.run(before, {{0, &parent}, {1, &child}}, &status)
                                                  : engine.run(before, {{1, &child}, {0, &parent}}, &status);
                ASSERT_EQ(status, kKitOk);
                int most = 0, over = 0, common = 0;
                for (int y = 0; y < before.height; ++y)
                    for (int x = 0; x < before.width; ++x) {
                        const int o = lumaOf(before, x, y);
                        const int ca = std::abs(lumaOf(a, x, y) - o), cb = std::abs(lumaOf(b, x, y) - o);
                        const int excess = std::abs(lumaOf(both, x, y) - o) - std::max(ca, cb);
                        most = std::max(most, excess);
                        over += excess > 1;
                        common += ca > 1 && cb > 1;
                    }
                // The faces' smoothing does overlap.
                EXPECT_GT(common, 5000);
                EXPECT_EQ(over, 0) << "pixels changed by more than the stronger face alone, by up to " << most;
                const double step = retouchmetrics::largestStep(viewOf(before), viewOf(both), boxes);
                const double alone = std::max(retouchmetrics::largestStep(viewOf(before), viewOf(a), boxes),
                                              retouchmetrics::largestStep(viewOf(before), viewOf(b), boxes));
                EXPECT_LE(step, alone + 1.0);
            }
        }
    }
}

// What the engine keeps from one call to the next must not reach another retouch of the photo:
// the same pass again on the photo as it was gives the same bytes; a pass over the retouched
// photo (a second layer), or one face's call over its own result, smooths it again as a fresh
// engine would; and a call on another picture of the same size, after a call on this one, is
// that picture's own.
TEST(SkinSmoothingPeople, EveryRetouchOfThePhotoStartsAnew) {
    const std::vector<Couple> all = couples();
    if (all.size() < 2) VM_SKIP_WITHOUT_DATA("face bundle not beside the project");
    const Couple &k = all[0], &other = all[1];
    KitPhoto kit;
    toKitImage(k.photo, kFmtPlanar420, &kit);
    const RgbPhoto before = toRgb(kit.image);
    KitPhoto otherKit;
    toKitImage(other.photo, kFmtPlanar420, &otherKit);
    const RgbPhoto otherBefore = toRgb(otherKit.image);
    ASSERT_EQ(otherBefore.width, before.width);
    ASSERT_EQ(otherBefore.height, before.height);
    FaceRetouchSettings full{};
    full.smoothingLevel = 255, full.smoothingMode = 2, full.smoothingType = 3;
    int32_t status = -100;
    FaceByFace engine(before, {k.faces[0], k.faces[1]});
    ASSERT_TRUE(engine.ok());
    const RgbPhoto first = engine.run(before, {{0, &full}, {1, &full}}, &status);
    ASSERT_EQ(status, kKitOk);
    EXPECT_EQ(engine.run(before, {{0, &full}, {1, &full}}, &status).rgb, first.rgb);
    const RgbPhoto again = engine.run(first, {{0, &full}, {1, &full}}, &status);
    ASSERT_EQ(status, kKitOk);
    EXPECT_NE(again.rgb, first.rgb);
    {
        FaceByFace fresh(before, {k.faces[0], k.faces[1]});
        ASSERT_TRUE(fresh.ok());
        EXPECT_EQ(fresh.run(first, {{0, &full}, {1, &full}}, &status).rgb, again.rgb);
    }
    // One face, then the same face over its result.
    const RgbPhoto parent = engine.run(before, {{0, &full}}, &status);
    const RgbPhoto parentAgain = engine.run(parent, {{0, &full}}, &status);
    FaceByFace fresh(before, {k.faces[0], k.faces[1]});
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ(fresh.run(parent, {{0, &full}}, &status).rgb, parentAgain.rgb);
    engine.run(before, {{0, &full}}, &status);
    const RgbPhoto otherChild = engine.run(otherBefore, {{1, &full}}, &status);
    EXPECT_EQ(fresh.run(otherBefore, {{1, &full}}, &status).rgb, otherChild.rgb);
}
