// The driver's own stages on real portraits, through the engine as the platform calls it:
// detect, analyse, recommend, then one feature at a time at full strength. Each stage must
// leave everything outside the face (grown by half its side) as it was; the before and after
// crops of the face go to the build tree's picture folder for a look.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kit_photo_support.h"
#include "kit_test_support.h"
#include "vm_sanitized.h"
#include "retouchkit/engine.h"
#include "retouchkit/feature_params.h"

using namespace vmrk;
using namespace vmrk_test;

namespace {

RgbPhoto loadPhoto(const std::string& relative) {
    const std::string path = sourceDir() + "/" + relative;
    RgbPhoto photo = decodeRgb(path, true);
    if (!photo.width) ADD_FAILURE() << "cannot read " << path;
    return photo;
}

// The face box grown by half its side on every side, inside the photo.
KitRect grownFace(const KitRect& f, int32_t w, int32_t h) {
    const int32_t g = (f.width > f.height ? f.width : f.height) / 2;
    const int32_t x0 = f.x - g < 0 ? 0 : f.x - g, y0 = f.y - g < 0 ? 0 : f.y - g;
    const int32_t x1 = f.x + f.width + g > w ? w : f.x + f.width + g, y1 = f.y + f.height + g > h ? h : f.y + f.height + g;
    return {x0, y0, x1 - x0, y1 - y0};
}

// Before, after and their difference (eight times) of the face area side by side.
RgbPhoto beforeAfter(const RgbPhoto& a, const RgbPhoto& b, const KitRect& r) {
    RgbPhoto o;
    o.width = 3 * r.width + 8;
    o.height = r.height;
    o.rgb.assign(size_t(o.width) * o.height * 3, 255);
    for (int32_t y = 0; y < r.height; ++y)
        for (int32_t x = 0; x < r.width; ++x)
            for (int32_t c = 0; c < 3; ++c) {
                o.at(x, y)[c] = a.at(r.x + x, r.y + y)[c];
                o.at(r.width + 4 + x, y)[c] = b.at(r.x + x, r.y + y)[c];
                const int32_t d = a.at(r.x + x, r.y + y)[c] - b.at(r.x + x, r.y + y)[c];
                o.at(2 * r.width + 8 + x, y)[c] = clampByte(8 * (d < 0 ? -d : d));
            }
    return o;
}

struct Feature {
    const char* name;
    int32_t FaceRetouchSettings::*level;
    bool local = true;     // works only round the face (toning follows the skin everywhere)
    bool mayIdle = false;  // lips under about 100 px across get a blur window below 2: no change
};

const Feature kFeatures[] = {
    {"shine", &FaceRetouchSettings::deflashLevel},
    {"eye_circles", &FaceRetouchSettings::eyeCirclesLevel},
    {"eye_enlargement", &FaceRetouchSettings::eyeEnlargementLevel},
    {"eye_enhancement", &FaceRetouchSettings::eyeEnhancementLevel},
    {"mascara", &FaceRetouchSettings::mascaraLevel},
    {"eyeshadow", &FaceRetouchSettings::eyeshadowLevel},
    {"eyeliner", &FaceRetouchSettings::eyelinerLevel},
    {"lipstick", &FaceRetouchSettings::lipstickLevel},
    {"lipliner", &FaceRetouchSettings::liplinerLevel},
    {"lip_sharpening", &FaceRetouchSettings::lipSharpeningLevel, true, true},
    {"blush", &FaceRetouchSettings::blushLevel},
    {"blemishes", &FaceRetouchSettings::blemishLevel},
    {"toning", &FaceRetouchSettings::toningLevel, false},
};

void zeroLevels(FaceRetouchSettings* s) {
    s->smoothingLevel = s->eyeEnhancementLevel = s->teethWhiteningLevel = s->toningLevel = 0;
    s->eyeEnlargementLevel = s->deflashLevel = s->faceSlimmingLevel = s->catchlightLevel = s->blushLevel = 0;
    s->mascaraLevel = s->eyeshadowLevel = s->lipstickLevel = s->eyelinerLevel = s->liplinerLevel = 0;
    s->lipSharpeningLevel = s->eyeCirclesLevel = s->blemishLevel = 0;
}

void runPortrait(const std::string& relative, const std::string& stem) {
    const RgbPhoto rgb = loadPhoto(relative);
    ASSERT_GT(rgb.width, 0);
    KitPhoto photo;
    toKitImage(rgb, kFmtPlanar420, &photo);
    RetouchEngine* engine = nullptr;
    ASSERT_EQ(createRetouchEngine(&engine), kKitOk);
    VMR_FACE* faces = nullptr;
    int32_t count = 0;
    ASSERT_EQ(engine->ops->detectFaces(engine, &photo.image, &faces, &count), kKitOk);
    ASSERT_GE(count, 1) << relative;
    ASSERT_EQ(engine->ops->analyseFaces(engine, &photo.image, faces, count), kKitOk);
    FaceRetouchSettings recommended{};
    ASSERT_EQ(engine->ops->recommendSettings(engine, &photo.image, faces, 1, &recommended), kKitOk);
    const KitRect area = grownFace(faces[0].faceRect, rgb.width, rgb.height);
    for (const Feature& f : kFeatures) {
        SCOPED_TRACE(f.name);
        KitPhoto work;
        toKitImage(rgb, kFmtPlanar420, &work);
        const RgbPhoto before = toRgb(work.image);
        FaceRetouchSettings s = recommended;
        zeroLevels(&s);
        s.*f.level = 255;
        const int32_t status = engine->ops->applyRetouch(engine, &work.image, faces, 1, &s);
        EXPECT_TRUE(status == kKitOk || status == kKitFeatureIdle) << status;
        const RgbPhoto after = toRgb(work.image);
        int32_t outside = 0, inside = 0;
        for (int32_t y = 0; y < rgb.height; ++y)
            for (int32_t x = 0; x < rgb.width; ++x) {
                const bool differs = std::memcmp(before.at(x, y), after.at(x, y), 3) != 0;
                const bool in = x >= area.x && y >= area.y && x < area.x + area.width && y < area.y + area.height;
                (in ? inside : outside) += differs;
            }
        if (f.local) {
            EXPECT_EQ(outside, 0);
        }
        if (status == kKitOk && !f.mayIdle) {
            EXPECT_GT(inside, 0);
        }
        std::printf("%s %s: status %d, %d pixels changed (%d outside)\n", stem.c_str(), f.name, status, inside,
                    outside);
        savePng(beforeAfter(before, after, area), stem + "_" + f.name + ".png");
    }
    engine->ops->freeFaces(engine, faces, count);
    engine->ops->release(engine);
}

}  // namespace

TEST(RetouchStagePhotos, Astronaut) {
    runPortrait("retouchkit/tests/data/astronaut.jpg", "stages_astronaut");
}

TEST(RetouchStagePhotos, FrontalPortrait) {
    runPortrait("retouchkit/tests/data/portrait_frontal_can003.jpg", "stages_frontal");
}

TEST(RetouchStagePhotos, StudioPortrait) {
    runPortrait("platform/core/tests/data/studio_portrait.jpg", "stages_studio");
}

// Every allocation of a full retouch refused in turn: the apply reports the shortage (no stage
// turns it into success) and gives back everything it took.
TEST(RetouchStagePhotos, EveryRefusedAllocationOfAFullRetouch) {
    RgbPhoto rgb = loadPhoto("retouchkit/tests/data/astronaut.jpg");
    ASSERT_GT(rgb.width, 0);
    // The top 160 rows: the same face box, and every allocation site of the whole photo's retouch
    // (measured three calls deep) in 997 allocations instead of 1649, each on 40% of the pixels.
    // The sanitizer run refuses the first two from each site (refusalsToTry), Release every one.
    rgb.height = 160;
    rgb.rgb.resize(size_t(rgb.width) * rgb.height * 3);
    KitPhoto photo;
    toKitImage(rgb, kFmtPlanar420, &photo);
    CountingAllocator alloc;
    RetouchEngine* engine = nullptr;
    ASSERT_EQ(createRetouchEngineWithAllocator(alloc.get(), &engine), kKitOk);
    VMR_FACE* faces = nullptr;
    int32_t count = 0;
    ASSERT_EQ(engine->ops->detectFaces(engine, &photo.image, &faces, &count), kKitOk);
    ASSERT_GE(count, 1);
    ASSERT_EQ(engine->ops->analyseFaces(engine, &photo.image, faces, count), kKitOk);
    FaceRetouchSettings s{};
    ASSERT_EQ(engine->ops->recommendSettings(engine, &photo.image, faces, 1, &s), kKitOk);
    for (const Feature& f : kFeatures) s.*f.level = 255;
    s.smoothingLevel = s.teethWhiteningLevel = s.catchlightLevel = s.faceSlimmingLevel = 255;
    const int32_t held = alloc.outstanding();
    const int32_t before = alloc.allocations();
    {
        KitPhoto work;
        toKitImage(rgb, kFmtPlanar420, &work);
        alloc.recordSites();
        const int32_t status = engine->ops->applyRetouch(engine, &work.image, faces, 1, &s);
        EXPECT_TRUE(status == kKitOk || status == kKitFeatureIdle) << status;
    }
    const int32_t total = alloc.allocations() - before;
    EXPECT_EQ(alloc.outstanding(), held);
    const std::vector<uint64_t> sites = alloc.takeSites();
    ASSERT_EQ(sites.size(), size_t(total));
    const std::vector<int> tried = refusalsToTry(sites, kVmSanitizedBuild);
    std::printf("%zu of %d allocations refused in turn\n", tried.size(), total);
    std::vector<int32_t> swallowed;
    for (const int32_t n : tried) {
        KitPhoto work;
        toKitImage(rgb, kFmtPlanar420, &work);
        alloc.failAt(n);
        const int32_t status = engine->ops->applyRetouch(engine, &work.image, faces, 1, &s);
        alloc.failAt(0);
        if (status != kKitNoMemory) {
            swallowed.push_back(n);
            std::printf("refusal %d: %d\n", n, status);
        }
        EXPECT_EQ(alloc.outstanding(), held) << "allocation " << n;
    }
    EXPECT_TRUE(swallowed.empty()) << swallowed.size() << " of " << total << " refusals not reported";
    engine->ops->freeFaces(engine, faces, count);
    engine->ops->release(engine);
    EXPECT_EQ(alloc.outstanding(), 0);
    EXPECT_EQ(alloc.badFrees(), 0);
}
