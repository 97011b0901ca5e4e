// The red-eye stand-in as the platform reaches it: loaded by path, functions by name.
#include "vmredeye/redeye_library.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bundle_group.h"
#include "vm_test_data.h"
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
            EXPECT_LE(after.r, std::max(after.g, after.b)) << "pupil no longer red";
            // A dark pupil: green and blue darkened, not raised, nor one left above the other.
            EXPECT_LT(after.g, before.g);
            EXPECT_LT(after.b, before.b);
            EXPECT_LE(std::abs(after.b - after.g), std::abs(before.b - before.g));
        }
        // Everything farther than the spot and its margin of a third of its radius is untouched,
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
        // A reference the library would search is checked as the image is, and the list stays
        // empty.
        VmReDetectOptions withBad{sizeof(VmReDetectOptions), 0, &bad};
        EXPECT_LT(detect(&scene.record, &withBad, 0, 0, 0, 0, &list), 0);
        EXPECT_EQ(list.head, nullptr);
    }
    VmReDetectOptions shortOptions{8, 0, nullptr};
    VmReList list{};
    EXPECT_LT(detect(&scene.record, &shortOptions, 0, 0, 0, 0, &list), 0);
    EXPECT_LT(detect(&scene.record, nullptr, 0, 0, 0, 0, nullptr), 0);
}

}  // namespace

// ---- on photos of people ------------------------------------------------------------------

namespace photos {

// The regions the library reports on a blue-first picture, in the picture's own pixels.
std::vector<VmReRegion> detectOn(const RedEyeLibrary& lib, VmReDetectAutoExFn detect, bundle::Picture& p) {
    VmReImage record{};
    record.size = sizeof record;
    record.width = p.width;
    record.height = p.height;
    record.format = VM_RE_BGR24;
    record.stride = p.width * 3;
    record.pixels = p.bgr.data();
    VmReList list{};
    std::vector<VmReRegion> out;
    if (detect(&record, nullptr, 0, 0, 0, 0x7000000, &list) != VM_RE_OK) return out;
    for (const VmReRegion* r = list.head; r; r = r->next) out.push_back(*r);
    VmReRegion* r = list.head;
    while (r) {
        VmReRegion* n = r->next;
        std::free(r);
        r = n;
    }
    (void)lib;
    return out;
}

// A region lies in an eye when its centre is within a fifth of the eye distance of one
// of the labelled eye centres.
bool inALabelledEye(const VmReRegion& r, const std::vector<bundle::Eyes>& faces, double scale) {
    for (const bundle::Eyes& e : faces) {
        const double reach = 0.2 * e.distance() * scale;
        if (std::hypot(r.centreX - e.lx * scale, r.centreY - e.ly * scale) <= reach ||
            std::hypot(r.centreX - e.rx * scale, r.centreY - e.ry * scale) <= reach)
            return true;
    }
    return false;
}

}  // namespace photos

// The noisy group of six at the preview size the platform detects on and at full size:
// lips, smiles, skin and collars give no region.
TEST_F(RedEyeLibrary, GroupPhotoGivesNoRegionOutsideTheEyes) {
    bundle::Picture group;
    const std::string dir = ::testing::TempDir();
    ASSERT_FALSE(bundle::groupJpeg(dir, &group).empty());
    ASSERT_FALSE(group.empty());
    const std::vector<bundle::Eyes> eyes = bundle::groupEyes();
    ASSERT_EQ(eyes.size(), 6u);
    for (int width : {1200, 2000, 6000}) {
        SCOPED_TRACE(width);
        bundle::Picture p = width == group.width ? group : bundle::resized(group, width, width * 2 / 3);
        const double scale = double(width) / group.width;
        for (const VmReRegion& r : photos::detectOn(*this, detect, p))
            EXPECT_TRUE(photos::inALabelledEye(r, eyes, scale))
                << "region at " << r.centreX << "," << r.centreY << " size " << r.right - r.left << "x"
                << r.bottom - r.top;
    }
}

// Portraits of the bundle with flash-red pupils painted in at their labelled eyes, at the
// bundle's size and enlarged as a camera's photo would be: both pupils are found, nothing
// else, and correcting takes the red out of them.
TEST_F(RedEyeLibrary, FindsAndCorrectsRedPupilsPaintedIntoPortraits) {
    const char* names[] = {"lon_neutral_front_020_03", "lon_smiling_front_008_08", "lon_smiling_front_033_08"};
    for (const char* name : names) {
        bundle::Eyes eyes;
        ASSERT_TRUE(bundle::labelledEyes(name, eyes)) << name;
        const bundle::Picture portrait = bundle::photo(name);
        ASSERT_FALSE(portrait.empty()) << name;
        for (int side : {675, 2000}) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(side));
            const double k = double(side) / portrait.width;
            bundle::Picture p = side == portrait.width ? portrait : bundle::resized(portrait, side, side);
            const bundle::Eyes at{eyes.lx * k, eyes.ly * k, eyes.rx * k, eyes.ry * k};
            ASSERT_TRUE(bundle::paintRedPupils(p, at, 0.06 * at.distance()));
            const std::vector<VmReRegion> found = photos::detectOn(*this, detect, p);
            EXPECT_EQ(found.size(), 2u);
            for (const VmReRegion& r : found) EXPECT_TRUE(photos::inALabelledEye(r, {at}, 1.0));

            VmReImage record{};
            record.size = sizeof record;
            record.width = p.width;
            record.height = p.height;
            record.format = VM_RE_BGR24;
            record.stride = p.width * 3;
            record.pixels = p.bgr.data();
            ASSERT_EQ(correctAuto(&record, 0, 0, 0), VM_RE_OK);
            for (int e = 0; e < 2; ++e) {
                const uint8_t* px = p.at(int(std::lround(e ? at.rx : at.lx)), int(std::lround(e ? at.ry : at.ly)));
                EXPECT_LE(px[2] - std::max(px[0], px[1]), 20) << "pupil " << e << " still red";
            }
        }
    }
}

// One photo handed over in every pixel format (16-bit samples at 257 times the 8-bit ones,
// rows padded) gives the same regions as in 8-bit blue-first: searched itself at the bundle's
// size, and as a preview searched through the photo enlarged as a camera's, read in full and
// averaged down. The 8-bit formats are read by whole numbers and the 16-bit ones as levels: a
// pixel given another cut of the ladder in one of them moves or drops a spot's edge.
TEST_F(RedEyeLibrary, EveryPixelFormatOfAPhotoGivesTheSameRegions) {
    const char* name = "lon_smiling_front_008_08";
    bundle::Eyes eyes;
    ASSERT_TRUE(bundle::labelledEyes(name, eyes)) << name;
    const bundle::Picture portrait = bundle::photo(name);
    ASSERT_FALSE(portrait.empty()) << name;
    struct Held {
        std::vector<uint8_t> px;
        VmReImage record{};
    };
    auto handOver = [](const bundle::Picture& p, const Format& f) {
        Held h;
        const int bytes = f.sixteen ? 2 : 1, stride = p.width * f.channels * bytes + 12;
        h.px.assign(size_t(stride) * p.height, 0);
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) {
                const uint8_t* s = p.at(x, y);
                const int samples[4] = {f.bgr ? s[0] : s[2], s[1], f.bgr ? s[2] : s[0], 99};
                for (int c = 0; c < f.channels; ++c) {
                    uint8_t* d = h.px.data() + size_t(y) * stride + (size_t(x) * f.channels + c) * bytes;
                    if (!f.sixteen) *d = uint8_t(samples[c]);
                    const uint16_t w = uint16_t(samples[c] * 257);
                    if (f.sixteen) std::memcpy(d, &w, 2);
                }
            }
        h.record.size = sizeof h.record;
        h.record.width = p.width;
        h.record.height = p.height;
        h.record.format = f.code;
        h.record.stride = stride;
        h.record.pixels = h.px.data();
        return h;
    };
    auto text = [](const VmReRegion& r) {
        char b[96];
        std::snprintf(b, sizeof b, "[%d,%d %d,%d c %d,%d r %d k %d]", r.left, r.top, r.right, r.bottom, r.centreX,
                      r.centreY, r.radius, r.confidence);
        return std::string(b);
    };
    struct Search {
        const char* name;
        int side, preview;  // the photo's width; the preview's, 0 for none
    };
    const Search searches[] = {{"the bundle's size", 675, 0},
                               {"2000 px through a 1200-pixel preview", 2000, 1200},
                               {"2000 px through a 400-pixel preview, averaged down", 2000, 400}};
    for (const Search& s : searches) {
        SCOPED_TRACE(s.name);
        const double k = double(s.side) / portrait.width;
        bundle::Picture p = s.side == portrait.width ? portrait : bundle::resized(portrait, s.side, s.side);
        const bundle::Eyes at{eyes.lx * k, eyes.ly * k, eyes.rx * k, eyes.ry * k};
        ASSERT_TRUE(bundle::paintRedPupils(p, at, 0.05 * at.distance()));
        const bundle::Picture preview = s.preview ? bundle::resized(p, s.preview, s.preview) : bundle::Picture{};
        std::string first;
        for (const Format& f : kFormats) {
            SCOPED_TRACE(f.name);
            Held full = handOver(p, f), small;
            VmReDetectOptions options{sizeof(VmReDetectOptions), 0, &full.record};
            VmReImage* searched = &full.record;
            if (s.preview) {
                small = handOver(preview, f);
                small.record.resultWidth = p.width;
                small.record.resultHeight = p.height;
                searched = &small.record;
            }
            VmReList list{};
            ASSERT_EQ(detect(searched, s.preview ? &options : nullptr, 0, 0, 0, 0x7000000, &list), VM_RE_OK);
            const std::vector<VmReRegion> got = regions(list);
            empty(&list);
            std::string found;
            for (const VmReRegion& r : got) found += text(r);
            if (f.code == VM_RE_BGR24) {
                first = found;
                EXPECT_GE(got.size(), 2u) << "both pupils found: " << found;
            }
            EXPECT_EQ(found, first);
        }
    }
}

// The same portraits in red clothes before a red wall: everything outside the labelled
// face box is turned red, its light and shade kept. Without red pupils nothing is found.
TEST_F(RedEyeLibrary, RedClothesAndRedBackgroundsGiveNoRegion) {
    struct Tinge {
        const char* name;
        int b, g, r;  // the red the surround is turned to, at its brightest
    };
    const Tinge tinges[] = {{"flash red", 40, 30, 220}, {"crimson", 60, 20, 170}, {"dark red", 20, 15, 120}};
    for (const char* name : {"lon_neutral_front_020_03", "lon_smiling_front_008_08", "lon_smiling_front_003_08"}) {
        std::ifstream tsv(bundle::folder() + "/photos.tsv");
        std::string line;
        double box[4] = {0, 0, 0, 0};
        while (std::getline(tsv, line))
            if (line.rfind(std::string(name) + "\t", 0) == 0)
                std::sscanf(line.c_str() + std::strlen(name), "\t%*s\t%lf\t%lf\t%lf\t%lf", &box[0], &box[1], &box[2],
                            &box[3]);
        ASSERT_GT(box[2], 0) << name;
        const bundle::Picture portrait = bundle::photo(name);
        ASSERT_FALSE(portrait.empty());
        for (const Tinge& t : tinges) {
            SCOPED_TRACE(std::string(name) + ", " + t.name);
            bundle::Picture p = portrait;
            for (int y = 0; y < p.height; ++y)
                for (int x = 0; x < p.width; ++x) {
                    if (x >= box[0] && x < box[0] + box[2] && y >= box[1] && y < box[1] + box[3]) continue;
                    uint8_t* px = p.at(x, y);
                    const double light = (px[0] + px[1] + px[2]) / (3.0 * 255.0);
                    px[0] = uint8_t(t.b * light);
                    px[1] = uint8_t(t.g * light);
                    px[2] = uint8_t(t.r * light);
                }
            for (int side : {675, 2000}) {
                bundle::Picture q = side == p.width ? p : bundle::resized(p, side, side);
                for (const VmReRegion& r : photos::detectOn(*this, detect, q))
                    ADD_FAILURE() << side << ": region at " << r.centreX << "," << r.centreY << " size "
                                  << r.right - r.left << "x" << r.bottom - r.top;
            }
        }
    }
}

// Every whole photo of the bundle, at its own size and enlarged as a camera's photo would
// be: none of their lips, mouths, skin, hair, ears, clothes or backgrounds gives a region, not
// even a speck. None of these people has red eyes, so a region anywhere but a labelled eye
// (within a third of an eye distance, as the editor-faces evaluation counts) is wrong;
// profiles carry no eye labels, so there it must lie inside the face box.
TEST_F(RedEyeLibrary, NoBundlePhotoGivesARegionOutsideItsEyes) {
    std::ifstream tsv(bundle::folder() + "/photos.tsv");
    ASSERT_TRUE(tsv) << "no photos.tsv in " << bundle::folder();
    std::string line;
    std::getline(tsv, line);  // the header
    int photosSeen = 0, faceRows = 0;
    while (std::getline(tsv, line)) {
        char name[128] = {}, status[32] = {};
        double box[4] = {0, 0, 0, 0}, eye[4] = {0, 0, 0, 0};
        const int fields = std::sscanf(line.c_str(), "%127s %31s %lf %lf %lf %lf %lf %lf %lf %lf", name, status, &box[0],
                                       &box[1], &box[2], &box[3], &eye[0], &eye[1], &eye[2], &eye[3]);
        if (fields < 6 || std::string(status) != "face") continue;
        if (faceRows++ % kVmBundleSweepStride != 0) continue;
        const bool labelled = fields == 10;
        const bundle::Picture portrait = bundle::photo(name);
        if (portrait.empty()) continue;
        ++photosSeen;
        const bundle::Eyes eyes{eye[0], eye[1], eye[2], eye[3]};
        for (int side : {portrait.width, 2000}) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(side));
            const double scale = double(side) / portrait.width;
            bundle::Picture p =
                side == portrait.width ? portrait : bundle::resized(portrait, side, int(portrait.height * scale + 0.5));
            for (const VmReRegion& r : photos::detectOn(*this, detect, p)) {
                // As the editor-faces evaluation counts them: within a third of an eye distance.
                const bool inside = labelled ? std::min(std::hypot(r.centreX - eyes.lx * scale, r.centreY - eyes.ly * scale),
                                                        std::hypot(r.centreX - eyes.rx * scale, r.centreY - eyes.ry * scale)) <=
                                                   eyes.distance() * scale / 3
                                             : r.centreX >= box[0] * scale && r.centreX < (box[0] + box[2]) * scale &&
                                                   r.centreY >= box[1] * scale && r.centreY < (box[1] + box[3]) * scale;
                EXPECT_TRUE(inside) << "region at " << r.centreX << "," << r.centreY << " size " << r.right - r.left
                                    << "x" << r.bottom - r.top;
            }
        }
    }
    EXPECT_GT(photosSeen, 200 / kVmBundleSweepStride);
}
