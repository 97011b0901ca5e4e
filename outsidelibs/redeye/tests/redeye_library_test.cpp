// The red-eye stand-in as the platform reaches it: loaded by path, functions by name.
#include "vmredeye/redeye_library.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "vmsys/dynlib.h"

namespace {

class RedEyeLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lib_.load(VM_REDEYE_LIBRARY_FILE)) << lib_.lastError();
        detect = lib_.function<VmReDetectAutoExFn>("ReDetectAutoEx");
        correctAuto = lib_.function<VmReCorrectAutoFn>("ReCorrectAuto");
        correct = lib_.function<VmReCorrectRegionsFn>("ReCorrectRegions");
        next = lib_.function<VmReListNextFn>("ReListNext");
        insert = lib_.function<VmReListInsertFn>("ReListInsert");
        empty = lib_.function<VmReListEmptyFn>("ReListEmpty");
        ASSERT_TRUE(detect && correctAuto && correct && next && insert && empty);
    }
    std::vector<VmReRegion> regions(const VmReList& list) const {
        std::vector<VmReRegion> out;
        for (const VmReRegion* r = next(&list, nullptr); r; r = next(&list, r)) out.push_back(*r);
        return out;
    }
    vmsys::DynamicLibrary lib_;
    VmReDetectAutoExFn detect = nullptr;
    VmReCorrectAutoFn correctAuto = nullptr;
    VmReCorrectRegionsFn correct = nullptr;
    VmReListNextFn next = nullptr;
    VmReListInsertFn insert = nullptr;
    VmReListEmptyFn empty = nullptr;
};

struct Rgb {
    int r, g, b;
};

struct Format {
    const char* name;
    int32_t code;
    int channels;
    bool sixteen;
    bool bgr;
};

const Format kFormats[] = {
    {"8-bit blue-first", VM_RE_BGR24, 3, false, true},
    {"8-bit red-first", VM_RE_RGB24, 3, false, false},
    {"8-bit blue-first, four samples", VM_RE_BGRA32, 4, false, true},
    {"8-bit red-first, four samples", VM_RE_RGBA32, 4, false, false},
    {"16-bit blue-first", VM_RE_BGR48, 3, true, true},
    {"16-bit red-first", VM_RE_RGB48, 3, true, false},
    {"16-bit red-first, four samples", VM_RE_RGBA64, 4, true, false},
};

// A skin-coloured scene with two eyes whose pupils are red, a large red patch (a
// shirt), a small red dot on a dark patch, a thin red line, an orange-brown freckle
// (the hue of fur or hair) as round and dark as a pupil, and a pupil-red mark on skin.
struct Scene {
    static constexpr int kW = 200, kH = 120;
    Format f;
    int stride;
    std::vector<uint8_t> px;
    VmReImage record{};

    explicit Scene(const Format& format) : f(format) {
        stride = kW * f.channels * (f.sixteen ? 2 : 1);
        px.assign(static_cast<size_t>(stride) * kH, 0);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                Rgb c{210, 160, 130};  // skin
                for (int eye : {40, 80}) {
                    const double ex = (x - eye) / 12.0, ey = (y - 30) / 7.0;
                    if (ex * ex + ey * ey <= 1.0) c = Rgb{235, 235, 230};          // white of the eye
                    if (std::hypot(x - eye, y - 30) <= 4.0) c = Rgb{200, 40, 50};  // red pupil
                }
                if (x >= 120 && x < 180 && y >= 60 && y < 110) c = Rgb{200, 30, 40};  // shirt
                if (x >= 20 && x < 60 && y >= 70 && y < 110) c = Rgb{20, 20, 25};     // dark patch
                if (std::hypot(x - 40, y - 90) <= 3.0) c = Rgb{200, 40, 50};          // red dot on it
                if (y == 10 && x >= 100 && x < 160) c = Rgb{200, 40, 50};             // thin line
                if (std::hypot(x - 100, y - 45) <= 3.0) c = Rgb{190, 95, 30};         // freckle
                // A pupil-red mark on bare skin (a nostril's shadow, an ear lit from behind):
                // round, small and darker than its surround, but without the white of an eye.
                if (std::hypot(x - 150, y - 30) <= 4.0) c = Rgb{200, 40, 50};
                set(x, y, c);
                if (f.channels == 4) setSample(x, y, 3, 99);
            }
        record.size = sizeof record;
        record.width = kW;
        record.height = kH;
        record.format = f.code;
        record.stride = stride;
        record.pixels = px.data();
    }
    int index(int c) const { return f.bgr ? (c == 0 ? 2 : (c == 2 ? 0 : 1)) : c; }
    void setSample(int x, int y, int s, int v) {
        const size_t at =
            static_cast<size_t>(y) * stride + (static_cast<size_t>(x) * f.channels + s) * (f.sixteen ? 2 : 1);
        if (f.sixteen) {
            const uint16_t w = static_cast<uint16_t>(v * 257);
            std::memcpy(&px[at], &w, 2);
        } else {
            px[at] = static_cast<uint8_t>(v);
        }
    }
    int sample(int x, int y, int s) const {
        const size_t at =
            static_cast<size_t>(y) * stride + (static_cast<size_t>(x) * f.channels + s) * (f.sixteen ? 2 : 1);
        if (!f.sixteen) return px[at];
        uint16_t w;
        std::memcpy(&w, &px[at], 2);
        return static_cast<int>(std::lround(w / 257.0));
    }
    void set(int x, int y, Rgb c) {
        setSample(x, y, index(0), c.r);
        setSample(x, y, index(1), c.g);
        setSample(x, y, index(2), c.b);
    }
    Rgb at(int x, int y) const {
        return Rgb{sample(x, y, index(0)), sample(x, y, index(1)), sample(x, y, index(2))};
    }
};

TEST_F(RedEyeLibrary, FindsRedPupilsAndCorrectsOnlyThem) {
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        Scene scene(f);
        const Scene original = scene;
        VmReDetectOptions options{sizeof(VmReDetectOptions), 0, &scene.record};
        VmReList list{};
        ASSERT_EQ(detect(&scene.record, &options, 0, 0, 0, 0x7000000, &list), VM_RE_OK);
        const std::vector<VmReRegion> found = regions(list);
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(list.count, 2);
        for (const VmReRegion& r : found) {
            EXPECT_EQ(r.centreY, 30);
            EXPECT_TRUE(std::abs(r.centreX - 40) <= 1 || std::abs(r.centreX - 80) <= 1) << r.centreX;
            EXPECT_LE(r.right - r.left, 10);
            EXPECT_GT(r.confidence, 0);
        }
        EXPECT_EQ(scene.px, original.px) << "detection only reads";

        ASSERT_EQ(correct(&scene.record, &list, 0, 0, 0), VM_RE_OK);
        empty(&list);
        EXPECT_EQ(list.head, nullptr);
        EXPECT_EQ(list.count, 0);

        for (int eye : {40, 80}) {
            const Rgb before = original.at(eye, 30), after = scene.at(eye, 30);
            EXPECT_EQ(before.r, 200);
            EXPECT_LE(after.r - std::max(after.g, after.b), 6) << "pupil no longer red";
            EXPECT_EQ(after.g, before.g);
            EXPECT_EQ(after.b, before.b);
        }
        // Everything farther than the spot and its one pixel of margin is untouched,
        // the shirt, the dot on the dark patch, the line and the freckle included.
        for (int y = 0; y < Scene::kH; ++y)
            for (int x = 0; x < Scene::kW; ++x) {
                if (y >= 24 && y <= 36 && ((x >= 34 && x <= 46) || (x >= 74 && x <= 86))) continue;
                for (int s = 0; s < f.channels; ++s)
                    ASSERT_EQ(scene.sample(x, y, s), original.sample(x, y, s)) << x << "," << y;
            }
    }
}

TEST_F(RedEyeLibrary, ReportsRegionsInTheResultSize) {
    Scene scene(kFormats[0]);
    scene.record.resultWidth = Scene::kW * 4;
    scene.record.resultHeight = Scene::kH * 4;
    VmReList list{};
    ASSERT_EQ(detect(&scene.record, nullptr, 0, 0, 0, 0x7000000, &list), VM_RE_OK);
    const std::vector<VmReRegion> found = regions(list);
    ASSERT_EQ(found.size(), 2u);
    for (const VmReRegion& r : found) {
        EXPECT_NEAR(r.centreY, 30 * 4 + 2, 2);
        EXPECT_GE(r.right - r.left, 32);
        EXPECT_LE(r.right - r.left, 40);
    }
    empty(&list);
}

TEST_F(RedEyeLibrary, CleanImagesAndEmptyListsChangeNothing) {
    Scene scene(kFormats[0]);
    for (int y = 0; y < Scene::kH; ++y)
        for (int x = 0; x < Scene::kW; ++x)
            if (std::hypot(x - 40, y - 30) <= 4.0 || std::hypot(x - 80, y - 30) <= 4.0)
                scene.set(x, y, Rgb{40, 30, 30});
    const std::vector<uint8_t> before = scene.px;
    VmReList list{};
    ASSERT_EQ(detect(&scene.record, nullptr, 0, 0, 0, 0x7000000, &list), VM_RE_OK);
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(correct(&scene.record, &list, 0, 0, 0), VM_RE_OK);
    EXPECT_EQ(correctAuto(&scene.record, 0, 0, 0), VM_RE_OK);
    EXPECT_EQ(scene.px, before);
}

TEST_F(RedEyeLibrary, CorrectAutoDetectsAndCorrectsInOneCall) {
    Scene scene(kFormats[1]);
    ASSERT_EQ(correctAuto(&scene.record, 0, 0, 0), VM_RE_OK);
    for (int eye : {40, 80}) EXPECT_LT(scene.at(eye, 30).r, 60);
    EXPECT_EQ(scene.at(150, 80).r, 200) << "the shirt stays red";
}

TEST_F(RedEyeLibrary, ListKeepsInsertedRegionsInOrder) {
    VmReList list{};
    for (int i = 0; i < 3; ++i) {
        VmReRegion r{};
        r.left = i;
        r.next = reinterpret_cast<VmReRegion*>(0x1);  // the caller's link is not trusted
        ASSERT_EQ(insert(&list, &r), VM_RE_OK);
    }
    const std::vector<VmReRegion> found = regions(list);
    ASSERT_EQ(found.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(found[i].left, i);
    EXPECT_EQ(next(nullptr, nullptr), nullptr);
    EXPECT_LT(insert(nullptr, &found[0]), 0);
    EXPECT_LT(insert(&list, nullptr), 0);
    empty(&list);
    EXPECT_EQ(next(&list, nullptr), nullptr);
    empty(&list);  // twice is harmless
    empty(nullptr);
}

TEST_F(RedEyeLibrary, RefusesBadImages) {
    Scene scene(kFormats[0]);
    struct Case {
        const char* name;
        void (*spoil)(VmReImage&);
    };
    const Case cases[] = {
        {"short record", [](VmReImage& r) { r.size = 72; }},
        {"unknown format", [](VmReImage& r) { r.format = 4; }},
        {"stride shorter than a row", [](VmReImage& r) { r.stride = r.width * 3 - 1; }},
        {"no pixels", [](VmReImage& r) { r.pixels = nullptr; }},
        {"no width", [](VmReImage& r) { r.width = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VmReImage bad = scene.record;
        c.spoil(bad);
        VmReList list{};
        EXPECT_LT(detect(&bad, nullptr, 0, 0, 0, 0, &list), 0);
        EXPECT_LT(correct(&bad, &list, 0, 0, 0), 0);
        EXPECT_LT(correctAuto(&bad, 0, 0, 0), 0);
    }
    VmReDetectOptions shortOptions{8, 0, nullptr};
    VmReList list{};
    EXPECT_LT(detect(&scene.record, &shortOptions, 0, 0, 0, 0, &list), 0);
    EXPECT_LT(detect(&scene.record, nullptr, 0, 0, 0, 0, nullptr), 0);
}

}  // namespace
