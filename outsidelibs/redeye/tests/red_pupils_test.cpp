// Flash-red pupils painted into every frontal and half-profile face of the bundle, bright to
// dull and dark, small to large, some behind glasses and some cut down to a close-up of the
// eyes, at the bundle's size and enlarged as a camera's photo would be; and the small faces of
// a party photo. A pupil found must be corrected to a dark pupil without a red or violet cast,
// and nothing outside the eyes found, with or without red pupils. Not yet every pupil is
// found: the share found at each size is held (see the project's README).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "red_pupil_cases.h"
#include "vm_test_data.h"
#include "vmsys/dynlib.h"

namespace {

// A close-up of both eyes of a bundle face with red pupils painted (RedPupils::expectCloseUpsCorrected).
struct CloseUp {
    const char* photo;
    const char* tint;
    double diameterShare;  // of the eye distance
    bool glass;
};

class RedPupils : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lib_.load(VM_REDEYE_LIBRARY_FILE)) << lib_.lastError();
        detect = lib_.function<VmReDetectAutoExFn>("ReDetectAutoEx");
        correct = lib_.function<VmReCorrectRegionsFn>("ReCorrectRegions");
        empty = lib_.function<VmReListEmptyFn>("ReListEmpty");
        ASSERT_TRUE(detect && correct && empty);
        dir_ = ::testing::TempDir() + "/red_pupils_" + std::to_string(::getpid());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::vector<VmReRegion> regionsOf(VmReImage& record, VmReList& list) {
        std::vector<VmReRegion> out;
        if (detect(&record, nullptr, 0, 0, 0, 0x7000000, &list) != VM_RE_OK) return out;
        for (const VmReRegion* r = list.head; r; r = r->next) out.push_back(*r);
        return out;
    }

    // As the program searches a photo: on its preview `previewWidth` pixels wide (none: the
    // photo itself), with the photo as reference, the regions reported in the photo's pixels.
    std::vector<VmReRegion> regionsOf(bundle::Picture& photo, int previewWidth, VmReList& list) {
        VmReImage full = redeyes::recordOf(photo);
        if (previewWidth <= 0 || previewWidth == photo.width) return regionsOf(full, list);
        const int previewHeight = std::max(1, int(std::lround(double(photo.height) * previewWidth / photo.width)));
        bundle::Picture preview = bundle::resized(photo, previewWidth, previewHeight);
        VmReImage record = redeyes::recordOf(preview);
        record.resultWidth = photo.width;
        record.resultHeight = photo.height;
        VmReDetectOptions options{};
        options.size = sizeof options;
        options.reference = &full;
        std::vector<VmReRegion> out;
        if (detect(&record, &options, 0, 0, 0, 0x7000000, &list) != VM_RE_OK) return out;
        for (const VmReRegion* r = list.head; r; r = r->next) out.push_back(*r);
        return out;
    }

    // Detects on the painted picture (or on its preview `previewWidth` pixels wide, with the
    // picture as reference) and corrects the picture; what became of each pupil, and the
    // regions found outside the eyes (with and without the red pupils).
    void run(redeyes::Painted& p, redeyes::PupilOutcome out[2], std::vector<std::string>& wrong,
             int previewWidth = 0) {
        const double reach = p.eyes.distance() / 3;
        auto outside = [&](const VmReRegion& r) {
            return std::min(std::hypot(r.centreX - p.eyes.lx, r.centreY - p.eyes.ly),
                            std::hypot(r.centreX - p.eyes.rx, r.centreY - p.eyes.ry)) > reach;
        };
        auto describe = [](const char* what, const VmReRegion& r) {
            return std::string(what) + " region at " + std::to_string(r.centreX) + "," + std::to_string(r.centreY) +
                   " size " + std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
        };
        {
            VmReList list{};
            for (const VmReRegion& r : regionsOf(p.clean, previewWidth, list))
                if (outside(r)) wrong.push_back(describe("without red pupils: a", r));
            empty(&list);
        }
        VmReImage record = redeyes::recordOf(p.picture);
        VmReList list{};
        const std::vector<VmReRegion> found = regionsOf(p.picture, previewWidth, list);
        for (const VmReRegion& r : found)
            if (outside(r)) wrong.push_back(describe("a", r));
        std::vector<std::array<int, 2>> cores[2];
        for (int e = 0; e < 2; ++e) {
            const double cx = e ? p.eyes.rx : p.eyes.lx, cy = e ? p.eyes.ry : p.eyes.ly;
            const double R = p.diameter * (e ? 0.95 : 1.0) / 2;
            for (const VmReRegion& r : found)
                if (std::hypot(r.centreX - cx, r.centreY - cy) <= std::max(2.0, R)) out[e].found = true;
            cores[e] = redeyes::coreOf(p, e);
            for (const auto& c : cores[e]) {
                const uint8_t* px = p.picture.at(c[0], c[1]);
                for (int k = 0; k < 3; ++k) out[e].before[k] += px[2 - k] / double(cores[e].size());
            }
        }
        const bundle::Picture uncorrected = p.picture;
        EXPECT_EQ(correct(&record, &list, 0, 0, 0), VM_RE_OK);
        empty(&list);
        for (int e = 0; e < 2; ++e) {
            // Only the pupil's own red is darkened: what changes beyond its painted disk grown
            // by a pixel (lids, skin, the iris) is spill, a grey smudge on the lid.
            const double cx = e ? p.eyes.rx : p.eyes.lx, cy = e ? p.eyes.ry : p.eyes.ly;
            const double R = p.diameter * (e ? 0.95 : 1.0) / 2, near = p.eyes.distance() / 3;
            for (int y = std::max(0, int(cy - near)); y <= std::min(p.picture.height - 1, int(cy + near) + 1); ++y)
                for (int x = std::max(0, int(cx - near)); x <= std::min(p.picture.width - 1, int(cx + near) + 1); ++x) {
                    const double d = std::hypot(x - cx, y - cy);
                    if (d <= R + 1 || d > near) continue;
                    const uint8_t *a = uncorrected.at(x, y), *b = p.picture.at(x, y);
                    bool changed = false;
                    for (int k = 0; k < 3; ++k) changed = changed || std::abs(int(a[k]) - int(b[k])) > 10;
                    out[e].spill += changed;
                }
        }
        for (int e = 0; e < 2; ++e) {
            int red = 0;
            for (const auto& c : cores[e]) {
                const uint8_t* px = p.picture.at(c[0], c[1]);
                for (int k = 0; k < 3; ++k) out[e].after[k] += px[2 - k] / double(cores[e].size());
                red += redeyes::stillRed(px[2], px[1], px[0]) ? 1 : 0;
            }
            out[e].redLeft = cores[e].empty() ? 1.0 : double(red) / double(cores[e].size());
            out[e].darkened = redeyes::darkened(out[e]);
        }
    }

    // Runs the painted face through run() and expects both its pupils found and darkened, and no
    // region outside its eyes.
    void expectBothPupilsCorrected(redeyes::Painted& p);
    void expectCloseUpsCorrected(const std::vector<CloseUp>& cases);

    // Runs each placed face of a party scene through run() (the other faces' regions lie
    // outside its eyes) and expects each pupil found corrected without spilling onto its lids,
    // or, given `faults`, tells there of each that is not; how many were found. Face i is traced
    // as label(i).
    template <class Label>
    int partyPupilsFound(const std::vector<redeyes::Painted>& placed, const bundle::Picture& painted,
                         const bundle::Picture& clean, int previewWidth, Label label,
                         std::vector<std::string>* faults = nullptr);

    vmsys::DynamicLibrary lib_;
    VmReDetectAutoExFn detect = nullptr;
    VmReCorrectRegionsFn correct = nullptr;
    VmReListEmptyFn empty = nullptr;
    std::string dir_;
};

// A pupil of a few pixels found in a small face changes at most this many pixels round it,
// beyond its own disk grown by a pixel: the lids and the iris keep their colour.
constexpr int kMostSpillOfASmallPupil = 70;

std::string rgbText(const double c[3]) {
    char b[64];
    std::snprintf(b, sizeof b, "(%.0f,%.0f,%.0f)", c[0], c[1], c[2]);
    return b;
}

void RedPupils::expectBothPupilsCorrected(redeyes::Painted& p) {
    redeyes::PupilOutcome out[2];
    std::vector<std::string> wrong;
    run(p, out, wrong);
    for (const std::string& w : wrong) ADD_FAILURE() << w;
    for (int e = 0; e < 2; ++e) {
        EXPECT_TRUE(out[e].found) << "pupil " << e;
        EXPECT_TRUE(!out[e].found || out[e].darkened)
            << "pupil " << e << " " << rgbText(out[e].before) << " became " << rgbText(out[e].after) << ", "
            << out[e].redLeft * 100 << "% still red";
    }
}

template <class Label>
int RedPupils::partyPupilsFound(const std::vector<redeyes::Painted>& placed, const bundle::Picture& painted,
                                const bundle::Picture& clean, int previewWidth, Label label,
                                std::vector<std::string>* faults) {
    int found = 0;
    for (size_t i = 0; i < placed.size(); ++i) {
        redeyes::Painted p = placed[i];
        p.picture = painted;
        p.clean = clean;
        SCOPED_TRACE(label(i, p));
        redeyes::PupilOutcome out[2];
        std::vector<std::string> wrong;
        run(p, out, wrong, previewWidth);
        for (int e = 0; e < 2; ++e) {
            found += out[e].found;
            if (faults) {
                if (out[e].spill > kMostSpillOfASmallPupil)
                    faults->push_back(label(i, p) + ": pupil " + std::to_string(e) + " spilled " +
                                      std::to_string(out[e].spill) + " pixels onto its lids");
                if (out[e].found && !out[e].darkened)
                    faults->push_back(label(i, p) + ": pupil " + std::to_string(e) + " " + rgbText(out[e].before) +
                                      " became " + rgbText(out[e].after));
                continue;
            }
            EXPECT_LE(out[e].spill, kMostSpillOfASmallPupil) << "pupil " << e << " spilled onto its lids";
            EXPECT_TRUE(!out[e].found || out[e].darkened)
                << "pupil " << e << " " << rgbText(out[e].before) << " became " << rgbText(out[e].after) << ", "
                << out[e].redLeft * 100 << "% still red";
        }
    }
    return found;
}

TEST_F(RedPupils, RedPupilsPaintedIntoEveryBundleFace) {
    const std::vector<redeyes::Face> faces = redeyes::labelledFaces();
    if (faces.empty()) VM_SKIP_WITHOUT_DATA("no face bundle at " + bundle::folder());
    ASSERT_EQ(faces.size(), 175u) << "every frontal and half-profile face of the bundle";
    // The photo searched itself, and as the program searches it: on a preview smaller than
    // the photo, with the photo as reference.
    struct SweepSize {
        const char* name;
        int side;              // 0: the photo's own size
        double previewShare;   // the preview's width against the photo's; 0: no preview
        double least, leastDull;  // the shares of all and of dull or brick-red pupils found
    };
    // Pixels changed beyond a found pupil's disk grown by a pixel, on the mean: the lids and
    // the skin keep their colour, as only the pupil's own red is darkened.
    constexpr double kMostMeanSpill[] = {15, 90, 15, 90};
    // At the bundle's size the sanitizer's sample keeps the bounds it passed before the lens's
    // haze was taken off (53 and 21 of 60 and 24).
    const double bundleLeast = kVmSanitizedBuild ? 0.845 : 0.87, bundleLeastDull = kVmSanitizedBuild ? 0.755 : 0.825;
    const SweepSize sizes[] = {{"bundle size", 0, 0, bundleLeast, bundleLeastDull},
                               // The sanitizer's sample of every sixth face: 51 and 19 of 60 and 24.
                               {"2000 px", 2000, 0, kVmSanitizedBuild ? 0.84 : 0.92, kVmSanitizedBuild ? 0.78 : 0.86},
                               {"bundle size through a preview of 0.6", 0, 0.6, bundleLeast, bundleLeastDull},
                               {"2000 px through a preview of a third", 2000, 1.0 / 3, kVmSanitizedBuild ? 0.84 : 0.92,
                                kVmSanitizedBuild ? 0.78 : 0.86}};
    for (const SweepSize& size : sizes) {
        const int side = size.side;
        int pupils = 0, found = 0, darkened = 0, falseRegions = 0, spill = 0;
        int dullPupils = 0, dullFound = 0;  // the dull and brick reds of an adult's flash photo
        for (size_t i = 0; i < faces.size(); i += kVmBundleSweepStride) {
            const redeyes::CaseStyle style = redeyes::styleOf(i);
            const bool dull = std::string(style.tint.name) == "dull" || std::string(style.tint.name) == "brick";
            redeyes::Painted p = redeyes::paint(faces[i], style, side, dir_);
            ASSERT_FALSE(p.picture.empty()) << faces[i].photo;
            SCOPED_TRACE(faces[i].photo + " at " + size.name + ", " + style.tint.name + ", " +
                         std::to_string(p.diameter) + " px" + (style.glass ? ", behind glass" : "") +
                         (style.closeUp ? ", close-up" : ""));
            redeyes::PupilOutcome out[2];
            std::vector<std::string> wrong;
            run(p, out, wrong, size.previewShare > 0 ? int(std::lround(p.picture.width * size.previewShare)) : 0);
            for (const std::string& w : wrong) ADD_FAILURE() << w;
            falseRegions += int(wrong.size());
            for (int e = 0; e < 2; ++e) {
                ++pupils;
                found += out[e].found;
                dullPupils += dull;
                dullFound += dull && out[e].found;
                darkened += out[e].found && out[e].darkened;
                spill += out[e].found ? out[e].spill : 0;
                EXPECT_TRUE(!out[e].found || out[e].darkened)
                    << "pupil " << e << " " << rgbText(out[e].before) << " became " << rgbText(out[e].after)
                    << ", " << out[e].redLeft * 100 << "% still red";
            }
        }
        std::printf("[ sweep    ] %s: %d of %d pupils found (%d of %d dull or brick), %d darkened, %d regions "
                    "outside the eyes, %d pixels changed off the pupils\n",
                    size.name, found, pupils, dullFound, dullPupils, darkened, falseRegions, spill);
        EXPECT_LE(spill, kMostMeanSpill[&size - sizes] * std::max(1, found)) << size.name;
        // Not yet every pupil: the dullest and smallest, those behind a lens's reflection and
        // many of turned heads are still missed (see the project's README). What is found
        // must not shrink.
        EXPECT_GE(found, size.least * pupils) << size.name;
        // The dull reds are what real flash photos of adults show: they are held apart, as the
        // bright ones would otherwise hide their loss. One hardly redder than the skin round it
        // stands only as the weak twin of a red eye in full.
        EXPECT_GE(dullFound, size.leastDull * dullPupils) << "dull and brick-red pupils at " << size.name;
    }
}

// The plain flash-red disks of the portrait tests (bundle::paintRedPupils, a radius of 0.06 eye
// distances, not clipped to the lids), over every frontal and half-profile face, at the
// bundle's size and at 2000 pixels wide: a red this bright and this large is a red eye on
// pale, flushed and pink faces alike. Those found are corrected and nothing outside the eyes
// is found; not yet every pupil (the far eye of many turned heads is still missed), so the
// share found is held.
struct FlashSize {
    const char* name;
    int side;  // 0: the photo's own size
};
class FlashRedPupils : public RedPupils, public ::testing::WithParamInterface<FlashSize> {};

TEST_P(FlashRedPupils, EveryPupilOfEveryFaceIsFoundAndCorrected) {
    const std::vector<redeyes::Face> faces = redeyes::labelledFaces();
    if (faces.empty()) VM_SKIP_WITHOUT_DATA("no face bundle at " + bundle::folder());
    ASSERT_EQ(faces.size(), 175u) << "every frontal and half-profile face of the bundle";
    int pupils = 0, found = 0, darkened = 0, falseRegions = 0;
    std::string missed;
    for (size_t i = 0; i < faces.size(); i += kVmBundleSweepStride) {
        const bundle::Picture photo = bundle::photo(faces[i].photo);
        ASSERT_FALSE(photo.empty()) << faces[i].photo;
        const int side = GetParam().side > 0 ? GetParam().side : photo.width;
        const double k = double(side) / photo.width;
        auto map = [k](double x, double y) { return std::array<double, 2>{(x + 0.5) * k - 0.5, (y + 0.5) * k - 0.5}; };
        redeyes::Painted p;
        p.clean = side == photo.width ? photo : bundle::resized(photo, side, int(std::lround(photo.height * k)));
        const auto l = map(faces[i].eyes.lx, faces[i].eyes.ly), r = map(faces[i].eyes.rx, faces[i].eyes.ry);
        p.eyes = bundle::Eyes{l[0], l[1], r[0], r[1]};
        for (int e = 0; e < 2; ++e)
            for (const auto& q : faces[i].openings[e]) p.openings[e].push_back(map(q[0], q[1]));
        const double radius = 0.06 * p.eyes.distance();
        p.diameter = 2 * radius;
        p.picture = p.clean;
        ASSERT_TRUE(bundle::paintRedPupils(p.picture, p.eyes, radius));
        SCOPED_TRACE(faces[i].photo + " at " + std::to_string(side));
        redeyes::PupilOutcome out[2];
        std::vector<std::string> wrong;
        run(p, out, wrong);
        for (const std::string& w : wrong) ADD_FAILURE() << w;
        falseRegions += int(wrong.size());
        for (int e = 0; e < 2; ++e) {
            ++pupils;
            found += out[e].found;
            darkened += out[e].found && out[e].darkened;
            if (!out[e].found) missed += " " + faces[i].photo + (e ? "/right" : "/left");
            EXPECT_TRUE(!out[e].found || out[e].darkened)
                << "pupil " << e << " " << rgbText(out[e].before) << " became " << rgbText(out[e].after) << ", "
                << out[e].redLeft * 100 << "% still red";
        }
    }
    std::printf("[ flash    ] %s: %d of %d pupils found, %d corrected, %d regions outside the eyes\n",
                GetParam().name, found, pupils, darkened, falseRegions);
    EXPECT_GE(found, 0.95 * pupils) << "missed:" << missed;
}

INSTANTIATE_TEST_SUITE_P(Sizes, FlashRedPupils,
                         ::testing::Values(FlashSize{"BundleSize", 0}, FlashSize{"Enlarged2000", 2000}),
                         [](const ::testing::TestParamInfo<FlashSize>& i) { return std::string(i.param.name); });

// A face's photo shrunk to a tile and copied into a party scene at (ox, oy), with its eyes and
// lid openings carried into the scene's pixels and its pupils to be painted `diameter` across.
void placeFace(bundle::Picture& party, const redeyes::Face& f, int tile, int ox, int oy, double diameter,
               std::vector<redeyes::Painted>& placed) {
    const bundle::Picture photo = bundle::photo(f.photo);
    ASSERT_FALSE(photo.empty()) << f.photo;
    const bundle::Picture small = bundle::resized(photo, tile, tile);
    const double k = double(tile) / photo.width;
    auto map = [&](double x, double y) { return std::array<double, 2>{(x + 0.5) * k - 0.5 + ox, (y + 0.5) * k - 0.5 + oy}; };
    redeyes::Painted p;
    const auto l = map(f.eyes.lx, f.eyes.ly), r = map(f.eyes.rx, f.eyes.ry);
    p.eyes = bundle::Eyes{l[0], l[1], r[0], r[1]};
    p.diameter = diameter;
    for (int e = 0; e < 2; ++e)
        for (const auto& q : f.openings[e]) p.openings[e].push_back(map(q[0], q[1]));
    for (int y = 0; y < tile; ++y) std::memcpy(party.at(ox, oy + y), small.at(0, y), size_t(tile) * 3);
    placed.push_back(p);
}

// The tint of that name.
redeyes::Tint tintNamed(const char* name) {
    redeyes::Tint tint = redeyes::Pupil().tint;
    for (const redeyes::Tint& t : redeyes::tints())
        if (std::string(t.name) == name) tint = t;
    return tint;
}

// Dull pupils in faces whose skin round the eyes is nearly as red by ratio as the pupils:
// neither pupil is redder than its surround by the clear step, though each shows the white
// of its eye on both sides. The two stand as each other's twins, at the bundle's size, and are
// corrected; nothing else is found, with or without them.
TEST_F(RedPupils, DullPairsHardlyRedderThanTheirSkin) {
    const std::vector<redeyes::Face> faces = redeyes::labelledFaces();
    if (faces.empty()) VM_SKIP_WITHOUT_DATA("no face bundle at " + bundle::folder());
    struct Case {
        const char* photo;
        double diameterShare;  // of the eye distance
    };
    const Case cases[] = {{"lon_neutral_front_031_03", 0.13}};
    for (const Case& c : cases) {
        const redeyes::Face* face = nullptr;
        for (const redeyes::Face& f : faces)
            if (f.photo == c.photo) face = &f;
        ASSERT_NE(face, nullptr) << c.photo;
        redeyes::Painted p = redeyes::paint(*face, redeyes::CaseStyle{tintNamed("dull"), c.diameterShare, false, false}, 0, dir_);
        ASSERT_FALSE(p.picture.empty()) << c.photo;
        SCOPED_TRACE(std::string(c.photo) + ", pupils " + std::to_string(p.diameter) + " px");
        expectBothPupilsCorrected(p);
    }
}

// Dull and brick-red pupils of the sweep whose white shows on one side only, away from the
// face's other eye (the inner corner in shadow, or a close-up's lids): each stands as the
// twin of the other eye, which has no other partner lit like it, and is corrected; nothing
// else is found, with or without them. An ear beyond an eye has that eye's own twin on the
// eye's other side, and stays.
TEST_F(RedPupils, TwinsWhoseWhiteShowsAwayFromEachOther) {
    const std::vector<redeyes::Face> faces = redeyes::labelledFaces();
    if (faces.empty()) VM_SKIP_WITHOUT_DATA("no face bundle at " + bundle::folder());
    struct Case {
        const char* photo;
        int side;  // the photo's width; 0: its own
    };
    // Painted as the sweep paints them (its red, size, glasses and close-up for that face).
    const Case cases[] = {{"lon_neutral_left_3quarter_126_02", 2000},
                          {"lon_smiling_left_3quarter_011_07", 2000},
                          {"lon_smiling_front_172_08", 2000},
                          {"lon_smiling_right_3quarter_062_09", 0}};
    for (const Case& c : cases) {
        size_t index = faces.size();
        for (size_t i = 0; i < faces.size(); ++i)
            if (faces[i].photo == c.photo) index = i;
        ASSERT_LT(index, faces.size()) << c.photo;
        const redeyes::CaseStyle style = redeyes::styleOf(index);
        redeyes::Painted p = redeyes::paint(faces[index], style, c.side, dir_);
        ASSERT_FALSE(p.picture.empty()) << c.photo;
        SCOPED_TRACE(std::string(c.photo) + " at " + std::to_string(p.picture.width) + " px, " + style.tint.name +
                     ", pupils " + std::to_string(p.diameter) + " px");
        expectBothPupilsCorrected(p);
    }
}

// Dull pupils behind the hazy, tinted lens of a pair of glasses with a reflection across it,
// at the bundle's size: the haze lifts red, green and blue alike, so a pupil's red is hardly
// half again its green. Each is judged on what is left once the haze round it is taken off,
// both pupils are found and corrected dark, and nothing else is found, with or without them.
TEST_F(RedPupils, DullPupilsBehindAHazyLens) {
    const std::vector<redeyes::Face> faces = redeyes::labelledFaces();
    if (faces.empty()) VM_SKIP_WITHOUT_DATA("no face bundle at " + bundle::folder());
    // Painted as the sweep paints them (its red, size and glasses for that face).
    const char* photos[] = {"lon_neutral_left_3quarter_044_02", "lon_neutral_left_3quarter_173_02",
                            "lon_neutral_right_3quarter_100_04", "lon_smiling_front_141_08"};
    for (const char* photo : photos) {
        size_t index = faces.size();
        for (size_t i = 0; i < faces.size(); ++i)
            if (faces[i].photo == photo) index = i;
        ASSERT_LT(index, faces.size()) << photo;
        const redeyes::CaseStyle style = redeyes::styleOf(index);
        ASSERT_TRUE(style.glass) << photo;
        redeyes::Painted p = redeyes::paint(faces[index], style, 0, dir_);
        ASSERT_FALSE(p.picture.empty()) << photo;
        SCOPED_TRACE(std::string(photo) + ", " + style.tint.name + ", pupils " + std::to_string(p.diameter) +
                     " px, behind glass");
        expectBothPupilsCorrected(p);
    }
}

// Each case's bundle face painted with red pupils and cut to a close-up of both eyes (a strip
// less than half as high as it is wide): both pupils found and corrected, nothing else found.
void RedPupils::expectCloseUpsCorrected(const std::vector<CloseUp>& cases) {
    const std::vector<redeyes::Face> faces = redeyes::labelledFaces();
    if (faces.empty()) VM_SKIP_WITHOUT_DATA("no face bundle at " + bundle::folder());
    for (const CloseUp& c : cases) {
        const redeyes::Face* face = nullptr;
        for (const redeyes::Face& f : faces)
            if (f.photo == c.photo) face = &f;
        ASSERT_NE(face, nullptr) << c.photo;
        redeyes::Painted p =
            redeyes::paint(*face, redeyes::CaseStyle{tintNamed(c.tint), c.diameterShare, c.glass, true}, 0, dir_);
        ASSERT_FALSE(p.picture.empty()) << c.photo;
        ASSERT_LT(2 * p.picture.height, p.picture.width) << c.photo << ": a strip of both eyes";
        SCOPED_TRACE(std::string(c.photo) + ", " + c.tint + ", pupils " + std::to_string(p.diameter) + " px of a " +
                     std::to_string(p.picture.width) + " x " + std::to_string(p.picture.height) + " close-up" +
                     (c.glass ? ", behind glass" : ""));
        expectBothPupilsCorrected(p);
    }
}

// Close-ups of both eyes (no nose tip, no mouth), a strip less than half as high as it is wide,
// at the bundle's size: a pupil spans up to a sixth of the strip's height, and both pupils of
// each are found and corrected, behind glass or not; nothing else is found, with or without
// them. A bound on a spot's size taken from the shorter side alone kept only the pupils'
// reddest middles, too unlike in area to pair.
TEST_F(RedPupils, CloseUpsOfBothEyes) {
    expectCloseUpsCorrected({{"can_053f", "brick", 0.13, true},
                             {"lon_neutral_right_3quarter_112_04", "brick", 0.10, false},
                             {"lon_neutral_front_025_03", "dull", 0.13, false},
                             {"can_056f", "dark", 0.13, false},
                             {"lon_neutral_left_3quarter_003_02", "bright", 0.13, false}});
}

// A close-up whose one pupil shows its white on one side only and the other falls short of the
// clear step against its skin (weak), each with its white towards the other: the half-seen
// pupil stands beside its weak twin as the weak one stands beside it, and both are corrected;
// nothing else is found, with or without them.
TEST_F(RedPupils, HalfSeenPupilBesideItsWeakTwin) {
    expectCloseUpsCorrected({{"lon_smiling_front_172_08", "brick", 0.10, false},
                             {"lon_smiling_front_172_08", "brick", 0.13, false}});
}

// The adult reds (dull, brick and dark) at 7, 10 and 13 hundredths of the eye distance, each in
// every frontal and half-profile face without glasses, at the bundle's size, told apart for the
// training people and the held-out people. Not yet nothing outside the eyes: a round spot of
// skin or an ear beside a pupil whose own twin lies a little further, and two flecks beyond an
// eye's outer corner taken for a tiny pair, still give regions there; nor is every pupil found
// corrected: a dull one of five pixels stays a little too light (see data/README.md). Each is
// printed, and their numbers must not grow, nor the share of pupils found shrink.
TEST_F(RedPupils, AdultRedsInEveryFace) {
    const std::vector<redeyes::Face> faces = redeyes::labelledFaces();
    if (faces.empty()) VM_SKIP_WITHOUT_DATA("no face bundle at " + bundle::folder());
    ASSERT_EQ(faces.size(), 175u) << "every frontal and half-profile face of the bundle";
    const std::set<std::string> held = redeyes::heldOutPeople();
    struct Case {
        const char* tint;
        double diameterShare;  // of the eye distance
    };
    std::vector<Case> cases;
    for (const char* tint : {"dull", "brick", "dark"})
        for (const double share : {0.07, 0.10, 0.13}) cases.push_back(Case{tint, share});
    // The shares of the pupils found (in the whole run, and in the sanitizer's sample), and the
    // regions outside the eyes over the photos with and without red pupils at most: training
    // people, held-out people.
    constexpr double kLeastFound[2] = {kVmSanitizedBuild ? 0.72 : 0.79, kVmSanitizedBuild ? 0.78 : 0.8175};
    constexpr int kMostOutside[2] = {16, 30};
    // Pupils found but not corrected at most: a dull pupil found a few pixels across is darkened
    // through its core whatever the lids' red, and a little deeper.
    constexpr int kMostLeftLight[2] = {5, 1};
    int pupils[2] = {0, 0}, found[2] = {0, 0}, outside[2] = {0, 0}, light[2] = {0, 0};
    size_t n = 0;  // the sanitizer's run takes every few of the faces and cases
    for (const Case& c : cases)
        for (const redeyes::Face& f : faces) {
            if (n++ % kVmBundleSweepStride != 0) continue;
            const int g = held.count(f.person) ? 1 : 0;
            redeyes::Painted p = redeyes::paint(f, redeyes::CaseStyle{tintNamed(c.tint), c.diameterShare, false, false}, 0, dir_);
            ASSERT_FALSE(p.picture.empty()) << f.photo;
            SCOPED_TRACE(f.photo + (g ? " (held-out)" : " (training)") + ", " + c.tint + ", " +
                         std::to_string(p.diameter) + " px");
            redeyes::PupilOutcome out[2];
            std::vector<std::string> wrong;
            run(p, out, wrong);
            for (const std::string& w : wrong)
                std::printf("[ outside  ] %s, %s, %.1f px: %s\n", f.photo.c_str(), c.tint, p.diameter, w.c_str());
            outside[g] += int(wrong.size());
            for (int e = 0; e < 2; ++e) {
                ++pupils[g];
                found[g] += out[e].found;
                if (!out[e].found || out[e].darkened) continue;
                ++light[g];
                std::printf("[ light    ] %s, %s, %.1f px: pupil %d %s became %s, %.0f%% still red\n", f.photo.c_str(),
                            c.tint, p.diameter, e, rgbText(out[e].before).c_str(), rgbText(out[e].after).c_str(),
                            out[e].redLeft * 100);
            }
        }
    for (int g = 0; g < 2; ++g) {
        const char* who = g ? "held-out" : "training";
        std::printf("[ adult    ] %s people: %d of %d pupils found, %d not corrected, %d regions outside the eyes\n",
                    who, found[g], pupils[g], light[g], outside[g]);
        EXPECT_GE(found[g], kLeastFound[g] * pupils[g]) << who << " people";
        EXPECT_LE(light[g], kMostLeftLight[g]) << who << " people";
        EXPECT_LE(outside[g], kMostOutside[g]) << who << " people";
    }
}

// The party scene with a red pupil painted into each placed face's eyes: face i's in tint(i),
// its right pupil `rightScale` times the left's size, each pupil's noise seeded apart from
// `firstSeed` on.
template <class TintOf>
bundle::Picture withRedPupils(const bundle::Picture& party, const std::vector<redeyes::Painted>& placed,
                              TintOf tint, double rightScale, uint32_t firstSeed) {
    bundle::Picture painted = party;
    for (size_t i = 0; i < placed.size(); ++i)
        for (int e = 0; e < 2; ++e) {
            redeyes::Pupil u;
            u.cx = e ? placed[i].eyes.rx : placed[i].eyes.lx;
            u.cy = e ? placed[i].eyes.ry : placed[i].eyes.ly;
            u.diameter = placed[i].diameter * (e ? rightScale : 1.0);
            u.tint = tint(i);
            u.opening = &placed[i].openings[e];
            u.seed = uint32_t(firstSeed + 2 * i + e);
            redeyes::paintPupil(painted, u);
        }
    return painted;
}

// The regions that lie at none of the placed faces' eyes.
std::vector<VmReRegion> awayFromTheEyes(const std::vector<VmReRegion>& regions,
                                        const std::vector<redeyes::Painted>& placed) {
    std::vector<VmReRegion> away;
    for (const VmReRegion& r : regions) {
        bool atAnEye = false;
        for (const redeyes::Painted& p : placed)
            atAnEye = atAnEye || std::min(std::hypot(r.centreX - p.eyes.lx, r.centreY - p.eyes.ly),
                                          std::hypot(r.centreX - p.eyes.rx, r.centreY - p.eyes.ry)) <=
                                     p.eyes.distance() / 3;
        if (!atAnEye) away.push_back(r);
    }
    return away;
}

// Expects every region to lie at one of the placed faces' eyes.
void expectOnlyAtTheEyes(const std::vector<VmReRegion>& regions, const std::vector<redeyes::Painted>& placed,
                         bool clean) {
    for (const VmReRegion& r : awayFromTheEyes(regions, placed))
        ADD_FAILURE() << (clean ? "without red pupils: " : "") << "region at " << r.centreX << "," << r.centreY;
}

// A party photo: small faces side by side, whose pupils are two to six pixels across.
TEST_F(RedPupils, SmallRedPupilsOfAPartyPhoto) {
    const std::vector<redeyes::Face> all = redeyes::labelledFaces();
    if (all.empty()) VM_SKIP_WITHOUT_DATA("no face bundle at " + bundle::folder());
    std::vector<redeyes::Face> faces;
    for (const redeyes::Face& f : all)
        if (f.photo.rfind("lon_", 0) == 0 && faces.size() < 8 && (&f - all.data()) % 11 == 0) faces.push_back(f);
    ASSERT_EQ(faces.size(), 8u);
    // Four 200-pixel faces above, four 240-pixel faces below: 960 x 440 in all.
    bundle::Picture party;
    party.width = 960;
    party.height = 440;
    party.bgr.assign(size_t(party.width) * party.height * 3, 90);
    const double diameters[8] = {2, 2.5, 3, 3.5, 4, 4.5, 5, 6};
    std::vector<redeyes::Painted> placed;
    for (size_t i = 0; i < faces.size(); ++i) {
        const int tile = i < 4 ? 200 : 240, ox = int(i % 4) * tile, oy = i < 4 ? 0 : 200;
        ASSERT_NO_FATAL_FAILURE(placeFace(party, faces[i], tile, ox, oy, diameters[i], placed));
    }
    bundle::Picture painted = withRedPupils(
        party, placed, [](size_t i) { return redeyes::tints()[i % redeyes::tints().size()]; }, 1.0, 1);
    bundle::Picture clean = redeyes::throughJpeg(party, dir_, 0.9f);
    painted = redeyes::throughJpeg(painted, dir_, 0.9f);
    ASSERT_FALSE(painted.empty());
    // Pupils this small are mostly missed still (see the project's README); those found are
    // corrected, and nothing else is.
    auto label = [&](size_t i, const redeyes::Painted& p) {
        return faces[i].photo + ", pupils " + std::to_string(p.diameter) + " px";
    };
    const int found = partyPupilsFound(placed, painted, clean, 0, label);
    std::printf("[ party    ] %d of 16 pupils of 2 to 6 pixels found\n", found);
    // Regions anywhere but at the sixteen eyes.
    VmReImage record = redeyes::recordOf(painted);
    for (bundle::Picture* q : {&painted, &clean}) {
        record = redeyes::recordOf(*q);
        VmReList list{};
        expectOnlyAtTheEyes(regionsOf(record, list), placed, q == &clean);
        empty(&list);
    }
}

// A party photo as the program sees it: four faces of about 70 pixels side by side on an 800 x
// 400 photo (eyes 28 pixels apart, pupils of 4 to 6 pixels in the dull and dark reds of
// adults), searched on a preview smaller than the photo with the photo as reference, or as the
// same scene twice as large through an 800-pixel preview. Every pupil found is corrected in
// the photo, and nothing but the eight eyes is found, with or without red pupils.
TEST_F(RedPupils, SmallRedPupilsOfAPartyPhotoThroughItsPreview) {
    // Four parties: one of two held-out and two training people's faces, three of training
    // people's only (half-profiles among them), of which the second and third showed a cheek
    // beside the next face taken for an eye and the fourth holds a face whose skin is as red by
    // ratio as its dull pupils, which stand only as each other's twins.
    const char* parties[4][4] = {
        {"can_003f", "lon_smiling_front_063_08", "lon_neutral_right_3quarter_008_04", "lon_smiling_front_012_08"},
        {"can_020f", "can_108m", "lon_neutral_front_031_03", "lon_neutral_left_3quarter_033_02"},
        {"lon_neutral_right_3quarter_018_04", "lon_smiling_front_012_08", "lon_smiling_left_3quarter_001_07",
         "lon_smiling_right_3quarter_005_09"},
        {"lon_neutral_front_061_03", "lon_smiling_left_3quarter_032_07", "lon_smiling_left_3quarter_115_07",
         "lon_neutral_right_3quarter_008_04"}};
    const std::vector<redeyes::Face> all = redeyes::labelledFaces();
    if (all.empty()) VM_SKIP_WITHOUT_DATA("no face bundle at " + bundle::folder());
    struct Row {
        int party;
        const char* name;
        int width;    // the photo's; half as high
        int preview;  // the preview's width; 0: the photo is searched itself
        int least;    // pupils of the eight found
    };
    const Row rows[] = {{0, "800 x 400 searched itself", 800, 0, 3},
                        {0, "800 x 400 through a 400-pixel preview", 800, 400, 3},
                        {0, "1600 x 800 through an 800-pixel preview", 1600, 800, 6},
                        {1, "800 x 400 searched itself", 800, 0, 0},
                        {1, "800 x 400 through a 400-pixel preview", 800, 400, 0},
                        {1, "1600 x 800 through an 800-pixel preview", 1600, 800, 2},
                        {2, "800 x 400 searched itself", 800, 0, 0},
                        {2, "800 x 400 through a 400-pixel preview", 800, 400, 0},
                        {2, "1600 x 800 through an 800-pixel preview", 1600, 800, 6},
                        {3, "800 x 400 searched itself", 800, 0, 0},
                        {3, "800 x 400 through a 400-pixel preview", 800, 400, 0},
                        {3, "1600 x 800 through an 800-pixel preview", 1600, 800, 8}};
    const double diameters[4] = {4, 4.5, 5, 6};  // at 800 pixels wide
    const char* tints[4] = {"dull", "dark", "brick", "dull"};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("party ") + std::to_string(row.party) + ", " + row.name);
        std::vector<redeyes::Face> faces;
        for (const char* name : parties[row.party])
            for (const redeyes::Face& f : all)
                if (f.photo == name) faces.push_back(f);
        ASSERT_EQ(faces.size(), 4u);
        const int tile = row.width / 4;
        const double scale = row.width / 800.0;
        bundle::Picture party;
        party.width = row.width;
        party.height = row.width / 2;
        party.bgr.assign(size_t(party.width) * party.height * 3, 90);
        std::vector<redeyes::Painted> placed;
        for (size_t i = 0; i < faces.size(); ++i) {
            const int ox = int(i) * tile, oy = (party.height - tile) / 2;
            ASSERT_NO_FATAL_FAILURE(placeFace(party, faces[i], tile, ox, oy, diameters[i] * scale, placed));
        }
        bundle::Picture painted =
            withRedPupils(party, placed, [&](size_t i) { return tintNamed(tints[i]); }, 0.95, 1);
        bundle::Picture clean = redeyes::throughJpeg(party, dir_, 0.9f);
        painted = redeyes::throughJpeg(painted, dir_, 0.9f);
        ASSERT_FALSE(painted.empty());
        ASSERT_FALSE(clean.empty());
        auto label = [&](size_t i, const redeyes::Painted& p) {
            return faces[i].photo + ", pupils " + std::to_string(p.diameter) + " px";
        };
        const int found = partyPupilsFound(placed, painted, clean, row.preview, label);
        std::printf("[ party    ] %d, %s: %d of 8 pupils found\n", row.party, row.name, found);
        EXPECT_GE(found, row.least);
        for (bundle::Picture* q : {&painted, &clean}) {
            VmReList list{};
            expectOnlyAtTheEyes(regionsOf(*q, row.preview, list), placed, q == &clean);
            empty(&list);
        }
    }
}

// Four 200-pixel faces in a row on a wall of graded grey, set a little up and down as people
// stand (pupils of 4 to 6 pixels, bright, crimson and dull), searched as the program searches
// an 800-pixel photo: as its own preview, and through a smaller one. The face beside an ear
// lies nearer its own twin than the ear: the ear of the first face was taken for an eye in
// full beside the second face's eye. Only the pupils change, not the ears, lids or skin.
TEST_F(RedPupils, PartyOnAGradedWallKeepsItsEarsAndLids) {
    const std::vector<redeyes::Face> all = redeyes::labelledFaces();
    if (all.empty()) VM_SKIP_WITHOUT_DATA("no face bundle at " + bundle::folder());
    std::vector<const redeyes::Face*> frontal;
    for (const redeyes::Face& f : all)
        if (f.photo.rfind("lon_", 0) == 0 && f.view == "frontal" && f.openings[0].size() >= 3 &&
            f.openings[1].size() >= 3)
            frontal.push_back(&f);
    ASSERT_GE(frontal.size(), 17u);
    bundle::Picture party = redeyes::gradedWall(800, 400);
    const double diameters[4] = {4, 4.5, 5, 6};
    const char* tints[4] = {"bright", "crimson", "dull", "bright"};
    std::vector<redeyes::Painted> placed;
    for (int i = 0; i < 4; ++i) {
        const int tile = 200, ox = i * tile, oy = 100 + (i % 2) * 20 - 10;
        ASSERT_NO_FATAL_FAILURE(placeFace(party, *frontal[size_t(7 + 3 * i)], tile, ox, oy, diameters[i], placed));
    }
    bundle::Picture painted =
        withRedPupils(party, placed, [&](size_t i) { return tintNamed(tints[i]); }, 0.95, 11);
    const bundle::Picture clean = redeyes::throughJpeg(party, dir_, 0.9f);
    painted = redeyes::throughJpeg(painted, dir_, 0.9f);
    ASSERT_FALSE(painted.empty());
    ASSERT_FALSE(clean.empty());
    for (const int preview : {0, 400}) {
        SCOPED_TRACE(preview ? "through a 400-pixel preview" : "searched itself");
        const int found = partyPupilsFound(placed, painted, clean, preview,
                                           [](size_t i, const redeyes::Painted&) { return "face " + std::to_string(i); });
        std::printf("[ party    ] on a graded wall, %s: %d of 8 pupils found\n",
                    preview ? "through a 400-pixel preview" : "searched itself", found);
        EXPECT_GE(found, 6);
        for (const bundle::Picture* q : {static_cast<const bundle::Picture*>(&painted), &clean}) {
            bundle::Picture copy = *q;
            VmReList list{};
            expectOnlyAtTheEyes(regionsOf(copy, preview, list), placed, q == &clean);
            empty(&list);
        }
    }
}


// Parties of four faces side by side, drawn at random (seed fixed) from the training people and
// from the held-out people apart, each face a little up or down as people stand, its pupils in
// one of the adult reds, 4 to 6 pixels across on an 800 x 400 photo and twice that on a 1600 x
// 800 one, each photo searched itself: each pupil found is corrected without spilling onto its
// lids, or nearly every one (a dull pupil of a few pixels stays a little too light). Not yet only
// the eight eyes are found: an eye paired with an eye of the next face, and flecks at a small
// face's brows or beyond its eyes taken for a tiny pair, still give regions elsewhere (see
// data/README.md); each is printed, and their numbers must not grow, nor the share of pupils
// found shrink.
TEST_F(RedPupils, RandomPartiesOfFour) {
    const std::vector<redeyes::Face> all = redeyes::labelledFaces();
    if (all.empty()) VM_SKIP_WITHOUT_DATA("no face bundle at " + bundle::folder());
    const std::set<std::string> held = redeyes::heldOutPeople();
    // A seeded draw, the same on every run; each party draws from its own seed, so the
    // sanitizer's sample of the parties is a part of the whole run's.
    struct Draw {
        uint32_t state;
        uint32_t operator()() {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            return state;
        }
    };
    std::vector<const redeyes::Face*> people[2];
    for (const redeyes::Face& f : all) people[held.count(f.person) ? 1 : 0].push_back(&f);
    Draw shuffle{0x2f6b3a91u};
    for (auto& group : people)
        for (size_t i = group.size(); i > 1; --i) std::swap(group[i - 1], group[shuffle() % i]);
    ASSERT_GE(people[1].size(), 8u);
    struct Size {
        const char* name;
        int width;              // the photo's; half as high
        double leastFound[2];   // the shares of the pupils found, training and held-out people
        double sampleLeastFound[2];  // ... of the sanitizer's sample of the parties
        int mostOutside[2];     // regions away from the eyes at most, with and without red pupils
        int mostFaults[2];      // pupils found but not corrected, or spilling onto the lids, at most
    };
    const Size sizes[] = {{"800 x 400", 800, {0.235, 0.097}, {0.25, 0.0}, {25, 4}, {1, 0}},
                          {"1600 x 800", 1600, {0.645, 0.705}, {0.66, 0.68}, {18, 6}, {4, 0}}};
    const double diameters[4] = {4, 4.5, 5, 6};  // at 800 pixels wide
    const char* tints[3] = {"dull", "brick", "dark"};
    for (const Size& size : sizes) {
        int pupils[2] = {0, 0}, found[2] = {0, 0}, outside[2] = {0, 0};
        std::vector<std::string> faults[2];
        for (int g = 0; g < 2; ++g)
            for (size_t first = 0; first + 4 <= people[g].size(); first += 4 * kVmBundleSweepStride) {
                const int tile = size.width / 4;
                const double scale = size.width / 800.0;
                bundle::Picture party;
                party.width = size.width;
                party.height = size.width / 2;
                party.bgr.assign(size_t(party.width) * party.height * 3, 90);
                Draw next{0x9e3779b9u ^ uint32_t(2654435761u * (first + 1) + uint32_t(g))};
                std::vector<redeyes::Painted> placed;
                std::vector<const char*> tint;
                std::string names;
                for (size_t i = 0; i < 4; ++i) {
                    const redeyes::Face& f = *people[g][first + i];
                    const int ox = int(i) * tile, oy = (party.height - tile) / 2 + int(std::lround((int(next() % 21) - 10) * scale));
                    ASSERT_NO_FATAL_FAILURE(placeFace(party, f, tile, ox, oy, diameters[i] * scale, placed));
                    tint.push_back(tints[next() % 3]);
                    names += (i ? ", " : "") + f.photo + " " + tint.back();
                }
                SCOPED_TRACE(std::string(size.name) + ", " + (g ? "held-out" : "training") + " people: " + names);
                bundle::Picture painted = withRedPupils(
                    party, placed, [&](size_t i) { return tintNamed(tint[i]); }, 0.95, uint32_t(1 + first));
                const bundle::Picture clean = redeyes::throughJpeg(party, dir_, 0.9f);
                painted = redeyes::throughJpeg(painted, dir_, 0.9f);
                ASSERT_FALSE(painted.empty());
                ASSERT_FALSE(clean.empty());
                for (const bundle::Picture* q : {static_cast<const bundle::Picture*>(&painted), &clean}) {
                    bundle::Picture copy = *q;
                    VmReList list{};
                    const std::vector<VmReRegion> regions = regionsOf(copy, 0, list);
                    empty(&list);
                    for (const VmReRegion& r : awayFromTheEyes(regions, placed)) {
                        std::printf("[ outside  ] %s, %s people: %s%s: region at %d,%d\n", size.name,
                                    g ? "held-out" : "training", names.c_str(), q == &clean ? ", without red pupils" : "",
                                    r.centreX, r.centreY);
                        ++outside[g];
                    }
                }
                pupils[g] += 8;
                found[g] += partyPupilsFound(placed, painted, clean, 0, [&](size_t i, const redeyes::Painted& p) {
                    return people[g][first + i]->photo + ", pupils " + std::to_string(p.diameter) + " px";
                }, &faults[g]);
            }
        for (int g = 0; g < 2; ++g) {
            const char* who = g ? "held-out" : "training";
            for (const std::string& f : faults[g]) std::printf("[ light    ] %s, %s people: %s\n", size.name, who, f.c_str());
            std::printf("[ parties  ] %s, %s people: %d of %d pupils found, %zu not corrected or spilling, %d regions "
                        "outside the eyes\n", size.name, who, found[g], pupils[g], faults[g].size(), outside[g]);
            EXPECT_GE(found[g], (kVmSanitizedBuild ? size.sampleLeastFound[g] : size.leastFound[g]) * pupils[g])
                << size.name << ", " << who;
            EXPECT_LE(int(faults[g].size()), size.mostFaults[g]) << size.name << ", " << who;
            EXPECT_LE(outside[g], size.mostOutside[g]) << size.name << ", " << who;
        }
    }
}

}  // namespace
