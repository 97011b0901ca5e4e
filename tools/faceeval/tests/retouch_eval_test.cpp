// The retouch evaluation without photos: the --retouch feature list and its parser, and the
// retouch figures on small synthetic pictures (texture kept, hard edges, where changes fall).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "retouch_metrics.h"
#include "retouch_spec.h"

using namespace faceeval;
using namespace retouchmetrics;

namespace {

TEST(RetouchSpec, ParsesOrNamesTheFault) {
    struct Case {
        const char* spec;
        std::vector<std::pair<std::string, int>> settings;  // empty: refused
        const char* fault;                                   // part of the message when refused
    };
    const Case cases[] = {
        {"shine=100", {{"shine", 100}}, nullptr},
        {"shine=100,teeth=50", {{"shine", 100}, {"teeth", 50}}, nullptr},
        {" smoothing = 30 , red-eye=100", {{"smoothing", 30}, {"red-eye", 100}}, nullptr},
        {"red-eye=0,eyeliner=0", {{"red-eye", 0}, {"eyeliner", 0}}, nullptr},
        {"lip-sharpening=7", {{"lip-sharpening", 7}}, nullptr},
        {"", {}, "empty"},
        {"  ", {}, "empty"},
        {"shine", {}, "no level"},
        {"shin=100", {}, "unknown feature \"shin\""},
        {"SHINE=100", {}, "unknown feature"},
        {"shine=101", {}, "0-100"},
        {"shine=-1", {}, "0-100"},
        {"shine=5.5", {}, "0-100"},
        {"shine=1e2", {}, "0-100"},
        {"shine=", {}, "0-100"},
        {"shine=0100", {}, "0-100"},
        {"shine=abc", {}, "0-100"},
        {"red-eye=50", {}, "on or off"},
        {"shine=100,shine=50", {}, "twice"},
        {"shine=100,", {}, "empty item"},
        {",shine=100", {}, "empty item"},
        {"shine=100,,teeth=1", {}, "empty item"},
        {"=100", {}, "empty item"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        if (c.fault) {
            try {
                parseRetouchSpec(c.spec);
                ADD_FAILURE() << "accepted";
            } catch (const std::invalid_argument& e) {
                EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos) << e.what();
            }
            continue;
        }
        const std::vector<RetouchSetting> got = parseRetouchSpec(c.spec);
        ASSERT_EQ(got.size(), c.settings.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].feature->name, c.settings[i].first);
            EXPECT_EQ(got[i].level, c.settings[i].second);
        }
    }
}

// Every name the tool promises, each setting a parameter of its own: a feature mapped onto
// another's switch would measure the wrong retouch.
TEST(RetouchSpec, EveryFeatureSetsItsOwnParameters) {
    const char* promised[] = {"smoothing", "shine",    "blemish",      "skin-tone",   "slimming", "eye-enhance",
                              "eye-enlarge", "dark-circles", "catchlights", "teeth",    "red-eye",  "lipstick",
                              "lipliner",  "eyeliner", "mascara",      "eyeshadow",   "blush"};
    std::set<std::string> names;
    for (const RetouchFeature& f : retouchFeatures()) EXPECT_TRUE(names.insert(f.name).second) << f.name;
    for (const char* n : promised) EXPECT_TRUE(names.count(n)) << n;

    VMRParams off;
    setDefaultParams(off);
    faceFeaturesOff(off);
    // The model's own reading of the face switches: nothing on before.
    EXPECT_FALSE(VMRParams::anyFaceFeatureOn(off));
    EXPECT_EQ(off.redeye, 0);
    EXPECT_EQ(off.skinToneCorrectionOn, 0);
    const std::string help = retouchHelp();
    std::vector<VMRParams> blocks;
    for (const RetouchFeature& f : retouchFeatures()) {
        SCOPED_TRACE(f.name);
        VMRParams on = off;
        applyRetouch(on, parseRetouchSpec(std::string(f.name) + "=100"));
        EXPECT_NE(std::memcmp(&on, &off, sizeof on), 0);
        const bool kitFeature = std::string(f.name) != "red-eye" && std::string(f.name) != "infrared";
        EXPECT_EQ(VMRParams::anyFaceFeatureOn(on), kitFeature);
        EXPECT_TRUE(VMRParams::usesFaceRetouch(on) || !kitFeature);
        for (const VMRParams& other : blocks) EXPECT_NE(std::memcmp(&on, &other, sizeof on), 0);
        blocks.push_back(on);
        // Level 0 is the feature off again, the preset's level kept.
        applyRetouch(on, parseRetouchSpec(std::string(f.name) + "=0"));
        if (!f.onOff && kitFeature) {
            EXPECT_FALSE(VMRParams::anyFaceFeatureOn(on));
        }
        // The help names each feature with its panel's text.
        EXPECT_NE(help.find(f.name), std::string::npos);
        EXPECT_NE(help.find(f.label), std::string::npos);
    }
}

// A picture of its own pixels, row-major R, G, B.
struct Picture {
    int width, height;
    std::vector<uint8_t> rgb;
    Picture(int w, int h, uint8_t grey = 128) : width(w), height(h), rgb(size_t(w) * size_t(h) * 3, grey) {}
    uint8_t* at(int x, int y) { return rgb.data() + (size_t(y) * size_t(width) + size_t(x)) * 3; }
    const uint8_t* at(int x, int y) const { return rgb.data() + (size_t(y) * size_t(width) + size_t(x)) * 3; }
    RgbView view() const { return RgbView{width, height, size_t(width) * 3, rgb.data()}; }
    void add(int x, int y, double v) {
        for (int c = 0; c < 3; ++c) at(x, y)[c] = uint8_t(std::clamp(int(std::lround(at(x, y)[c] + v)), 0, 255));
    }
};

// Grey skin-like ground with fine grain (a seeded uniform draw of +-12 levels per pixel).
Picture grainy(int w, int h, uint32_t seed = 12345) {
    Picture p(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int v = 128 + int(seed >> 24) % 25 - 12;
            for (int c = 0; c < 3; ++c) p.at(x, y)[c] = uint8_t(v);
        }
    return p;
}

Picture boxBlurred(const Picture& in, int r) {
    Picture out = in;
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x)
            for (int c = 0; c < 3; ++c) {
                int s = 0, n = 0;
                for (int dy = -r; dy <= r; ++dy)
                    for (int dx = -r; dx <= r; ++dx) {
                        const int xx = std::clamp(x + dx, 0, in.width - 1), yy = std::clamp(y + dy, 0, in.height - 1);
                        s += in.rgb[(size_t(yy) * size_t(in.width) + size_t(xx)) * 3 + size_t(c)], ++n;
                    }
                out.at(x, y)[c] = uint8_t(s / n);
            }
    return out;
}

Mask whole(int w, int h) {
    Mask m(0, 0, w, h);
    std::fill(m.bits.begin(), m.bits.end(), 1);
    return m;
}

TEST(RetouchMetrics, TextureKept) {
    const Picture before = grainy(96, 96);
    const Mask all = whole(96, 96);
    size_t cells = 0;
    // Nothing changed keeps it all; a blur keeps little; a shift of brightness keeps it all.
    EXPECT_DOUBLE_EQ(textureKept(before.view(), before.view(), all, 0.05, &cells), 1.0);
    EXPECT_EQ(cells, 36u);
    EXPECT_LT(textureKept(before.view(), boxBlurred(before, 2).view(), all), 0.2);
    Picture lifted = before;
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 96; ++x) lifted.add(x, y, 20);
    EXPECT_NEAR(textureKept(before.view(), lifted.view(), all), 1.0, 0.01);
    // Four cells of the 36 blurred: the 5th percentile reads the worst cells, not the mean.
    Picture oneBlurred = before;
    const Picture blurred = boxBlurred(before, 2);
    for (int y = 32; y < 64; ++y)
        for (int x = 32; x < 64; ++x)
            for (int c = 0; c < 3; ++c) oneBlurred.at(x, y)[c] = blurred.rgb[(size_t(y) * 96 + size_t(x)) * 3 + size_t(c)];
    EXPECT_LT(textureKept(before.view(), oneBlurred.view(), all), 0.5);
    // A flat picture has no texture to keep: no figure rather than a made-up one.
    const Picture flat(96, 96);
    EXPECT_TRUE(std::isnan(textureKept(flat.view(), flat.view(), all, 0.05, &cells)));
    EXPECT_EQ(cells, 0u);
}

// Grain whose strength changes every 12 pixels (out of step with the 16-pixel cells), as pores and
// creases lie unevenly over skin: a move carries strong grain into some fixed cells and weak grain
// into others.
Picture patchyGrain(int w, int h) {
    Picture p(w, h);
    uint32_t seed = 777;
    auto next = [&seed]() { return seed = seed * 1664525u + 1013904223u; };
    std::vector<int> strength(size_t((w + 11) / 12) * size_t((h + 11) / 12));
    for (int& s : strength) s = next() >> 31 ? 14 : 2;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int s = strength[size_t(y / 12) * size_t((w + 11) / 12) + size_t(x / 12)];
            const int v = 128 + int(next() >> 24) % (2 * s + 1) - s;
            for (int c = 0; c < 3; ++c) p.at(x, y)[c] = uint8_t(v);
        }
    return p;
}

// Each pixel of `after` taken from `before` at (x + dx(x), y + dy), edges repeated.
Picture moved(const Picture& before, int (*dx)(int x), int dy) {
    Picture out(before.width, before.height);
    for (int y = 0; y < before.height; ++y)
        for (int x = 0; x < before.width; ++x) {
            const int sx = std::clamp(x + dx(x), 0, before.width - 1), sy = std::clamp(y + dy, 0, before.height - 1);
            std::memcpy(out.at(x, y), before.at(sx, sy), 3);
        }
    return out;
}

// The fixed cells read a move as texture lost; the matched cells read it as kept, and still read
// texture softened where it was softened, moved or not.
TEST(RetouchMetrics, TextureKeptWithTheMotionAllowedFor) {
    const Picture before = patchyGrain(128, 128);
    const Mask all = whole(128, 128);
    struct Case {
        const char* name;
        Picture after;
        double fixedMost;            // the fixed cells' figure is at most this (1: any)
        double movedLeast, movedMost;
    };
    const Case cases[] = {
        {"nothing", before, 1, 1, 1},
        {"a whole move", moved(before, [](int) { return 5; }, -3), 0.5, 0.95, 1.05},
        // Moves that change inside a cell (0, 3, 6 and 9 pixels over each 8-pixel band), as beside
        // the jaw: each quarter of a cell is matched on its own.
        {"moves that change across a cell", moved(before, [](int x) { return 3 * ((x / 8) % 4); }, 2), 0.5, 0.9, 1.1},
        {"softened in place", boxBlurred(before, 1), 0.5, 0, 0.5},
        {"moved and softened", boxBlurred(moved(before, [](int) { return -4; }, 6), 1), 0.5, 0, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t cells = 0;
        EXPECT_LE(textureKept(before.view(), c.after.view(), all), c.fixedMost);
        const double kept = textureKeptMoved(before.view(), c.after.view(), all, 0.05, &cells);
        EXPECT_GE(kept, c.movedLeast);
        EXPECT_LE(kept, c.movedMost);
        EXPECT_GE(cells, 30u);
    }
    const Picture flat(128, 128);
    EXPECT_TRUE(std::isnan(textureKeptMoved(flat.view(), flat.view(), all)));
}

TEST(RetouchMetrics, HardEdgesOfTheDifference) {
    const Picture before = grainy(120, 120);
    const Mask all = whole(120, 120);
    struct Case {
        const char* name;
        double (*change)(int x, int y);
        double least, most;  // the step found lies in [least, most]
    };
    const Case cases[] = {
        {"nothing", [](int, int) { return 0.0; }, 0, 0},
        // A patch lifted 30 levels with a cut edge: the edge is found at nearly its height (less
        // the grain's own step).
        {"hard-edged patch", [](int x, int y) { return x >= 40 && x < 80 && y >= 40 && y < 80 ? 30.0 : 0.0; }, 24, 31},
        // The same lift feathered over 40 pixels: no hard edge (a feather of F pixels reads
        // about 7.5 / F of its height).
        {"feathered patch",
         [](int x, int y) {
             const double r = std::hypot(x - 60.0, y - 60.0);
             const double t = std::clamp((50 - r) / 40, 0.0, 1.0);
             return 30 * t * t * (3 - 2 * t);
         },
         0, 8},
        // A brightness lift over the whole picture: no edge at all.
        {"even lift", [](int, int) { return 15.0; }, 0, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picture after = before;
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 120; ++x) after.add(x, y, c.change(x, y));
        const double step = largestStep(before.view(), after.view(), all);
        EXPECT_GE(step, c.least);
        EXPECT_LE(step, c.most);
    }
    // A change that follows an edge of the photo (a bright square made brighter, as teeth are
    // whitened between the lips) is the photo's own edge, not a hard one.
    Picture square = before;
    for (int y = 40; y < 80; ++y)
        for (int x = 40; x < 80; ++x) square.add(x, y, 60);
    Picture brighter = square;
    for (int y = 40; y < 80; ++y)
        for (int x = 40; x < 80; ++x) brighter.add(x, y, 25);
    EXPECT_LT(largestStep(square.view(), brighter.view(), all), 1.0);
    // The square moved by a pixel (as a warp moves an eyelid): the photo's own edge again.
    Picture moved = square;
    for (int y = 40; y < 81; ++y)
        for (int x = 40; x < 81; ++x) {
            const bool in = x > 40 && x <= 80 && y > 40 && y <= 80;
            const uint8_t* from = before.rgb.data() + (size_t(y) * 120 + size_t(x)) * 3;
            for (int c = 0; c < 3; ++c) moved.at(x, y)[c] = uint8_t(std::min(255, from[c] + (in ? 60 : 0)));
        }
    EXPECT_LT(largestStep(square.view(), moved.view(), all), 3.0);
    // A smoothing that takes the grain away leaves no hard edge either.
    EXPECT_LT(largestStep(before.view(), boxBlurred(before, 2).view(), all), 4.0);
}

// A face of 68 points round (100, 100): eyes 50 apart at y 85, brows at 70, mouth at 135.
FaceTruth syntheticFace() {
    FaceTruth t;
    t.x = 35, t.y = 60, t.w = 130, t.h = 130;
    std::vector<Point> p(68);
    for (int i = 0; i <= 16; ++i) {  // jaw: the lower half of an ellipse, from the left ear round the chin
        const double a = M_PI * (1 - i / 16.0);
        p[size_t(i)] = {100 + 60 * std::cos(a), 85 + 70 * std::sin(a)};
    }
    for (int i = 0; i < 5; ++i) p[size_t(17 + i)] = {55 + 10.0 * i, 70}, p[size_t(22 + i)] = {105 + 10.0 * i, 70};
    for (int i = 0; i < 9; ++i) p[size_t(27 + i)] = {100, 90 + 3.0 * i};
    for (int e = 0; e < 2; ++e)
        for (int i = 0; i < 6; ++i) {
            const double a = 2 * M_PI * i / 6;
            p[size_t(36 + 6 * e + i)] = {75 + 50.0 * e + 10 * std::cos(a), 85 + 4 * std::sin(a)};
        }
    for (int i = 0; i < 12; ++i) {
        const double a = 2 * M_PI * i / 12;
        p[size_t(48 + i)] = {100 + 22 * std::cos(a), 135 + 7 * std::sin(a)};
    }
    for (int i = 0; i < 8; ++i) {
        const double a = 2 * M_PI * i / 8;
        p[size_t(60 + i)] = {100 + 15 * std::cos(a), 135 + 3 * std::sin(a)};
    }
    t.landmarks = p;
    t.hasEyes = true;
    t.eyeL = {75, 85}, t.eyeR = {125, 85};
    return t;
}

TEST(RetouchMetrics, ZonesFollowThePoints) {
    const FaceZones z = zonesOf(syntheticFace(), 400, 300);
    EXPECT_TRUE(z.hasParts);
    struct Case {
        const char* where;
        int x, y;
        bool face, grown, eyes, eyeBall, mouth, lips;
    };
    const Case cases[] = {
        {"left eye", 75, 85, true, true, true, true, false, false},
        {"under the right eye (dark circles)", 125, 100, true, true, true, false, false, false},
        {"cheek", 70, 120, true, true, false, false, false, false},
        {"forehead above the brows", 100, 55, true, true, false, false, false, false},
        {"mouth", 100, 135, true, true, false, false, true, true},
        {"just beside the lips", 100, 144, true, true, false, false, true, false},
        {"chin", 100, 150, true, true, false, false, false, false},
        {"just beyond the jaw", 100, 160, false, true, false, false, false, false},
        {"above the head", 100, 10, false, false, false, false, false, false},
        {"beside the head", 180, 100, false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        EXPECT_EQ(z.face.at(c.x, c.y), c.face);
        EXPECT_EQ(z.grown.at(c.x, c.y), c.grown);
        EXPECT_EQ(z.eyes.at(c.x, c.y), c.eyes);
        EXPECT_EQ(z.eyeBalls.at(c.x, c.y), c.eyeBall);
        EXPECT_EQ(z.mouth.at(c.x, c.y), c.mouth);
        EXPECT_EQ(z.lips.at(c.x, c.y), c.lips);
    }
    // Without points the labelled eyes place the parts; a profile's square gives the face alone.
    FaceTruth eyesOnly = syntheticFace();
    eyesOnly.landmarks.clear();
    const FaceZones e = zonesOf(eyesOnly, 400, 300);
    EXPECT_TRUE(e.hasParts && e.eyeBalls.at(75, 85) && e.lips.at(100, 142) && e.face.at(70, 120) && !e.face.at(100, 10));
    FaceTruth profile = eyesOnly;
    profile.hasEyes = false;
    const FaceZones p = zonesOf(profile, 400, 300);
    EXPECT_FALSE(p.hasParts);
    EXPECT_TRUE(p.face.at(100, 125) && !p.face.at(20, 125));
    // A face at the photo's corner: the window is clipped, nothing is written beyond it.
    FaceTruth corner = syntheticFace();
    for (Point& q : corner.landmarks) q.x -= 90, q.y -= 80;
    corner.x -= 90, corner.y -= 80;
    const FaceZones c = zonesOf(corner, 400, 300);
    EXPECT_EQ(c.face.x0, 0);
    EXPECT_EQ(c.face.y0, 0);
    EXPECT_TRUE(c.face.at(10, 40));
}

TEST(RetouchMetrics, WhereAFaceChanged) {
    const int w = 400, h = 300;
    const FaceTruth t = syntheticFace();
    const FaceZones z = zonesOf(t, w, h);
    // A second face to the right: its grown face is not "outside" the first one.
    FaceTruth second = t;
    for (Point& q : second.landmarks) q.x += 200;
    second.x += 200, second.eyeL.x += 200, second.eyeR.x += 200;
    const FaceZones z2 = zonesOf(second, w, h);
    const Picture before = grainy(w, h);

    auto changedWhere = [&](auto inside, int by) {
        Picture after = before;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (inside(x, y)) after.add(x, y, by);
        return after;
    };
    // The lips made redder by 30: inside the mouth's own zone, outside the eyes'.
    const Picture lips = changedWhere([&](int x, int y) { return z.lips.at(x, y); }, 30);
    FaceFigures f = measureFace(before.view(), lips.view(), z, {Zone::Mouth}, {&z2});
    EXPECT_GT(f.changedShare, 0.01);
    EXPECT_DOUBLE_EQ(f.outsideZoneShare, 0.0);
    EXPECT_EQ(f.outsideFacePixels, 0u);
    f = measureFace(before.view(), lips.view(), z, {Zone::Eyes}, {&z2});
    EXPECT_DOUBLE_EQ(f.outsideZoneShare, f.changedShare);
    // A skin feature must leave the lips alone; with the mouth's zone too it may change them.
    f = measureFace(before.view(), lips.view(), z, {Zone::Skin}, {&z2});
    EXPECT_DOUBLE_EQ(f.outsideZoneShare, f.changedShare);
    f = measureFace(before.view(), lips.view(), z, {Zone::Skin, Zone::Mouth}, {&z2});
    EXPECT_DOUBLE_EQ(f.outsideZoneShare, 0.0);
    // Changes of 10 levels or less are not counted.
    const Picture faint = changedWhere([&](int x, int y) { return z.lips.at(x, y); }, 10);
    f = measureFace(before.view(), faint.view(), z, {Zone::Eyes}, {&z2});
    EXPECT_DOUBLE_EQ(f.changedShare, 0.0);
    EXPECT_GT(f.meanChange, 0.0);
    // Beside the head (outside the grown face): counted outside; on the other face: not.
    const Picture collar = changedWhere([&](int x, int y) { return y >= 240 && x < 150; }, 40);
    f = measureFace(before.view(), collar.view(), z, {Zone::Skin}, {&z2});
    EXPECT_GT(f.outsideFacePixels, 1000u);
    EXPECT_GT(f.outsideFaceShare, 0.05);
    EXPECT_GE(f.outsideFaceMost, 39);
    const Picture other = changedWhere([&](int x, int y) { return z2.face.at(x, y); }, 40);
    f = measureFace(before.view(), other.view(), z, {Zone::Skin}, {&z2});
    EXPECT_EQ(f.outsideFacePixels, 0u);
    EXPECT_DOUBLE_EQ(f.changedShare, 0.0);
    // Identity: nothing anywhere, all texture kept.
    f = measureFace(before.view(), before.view(), z, {Zone::Skin}, {&z2});
    EXPECT_DOUBLE_EQ(f.meanChange, 0.0);
    EXPECT_DOUBLE_EQ(f.textureKept, 1.0);
    EXPECT_DOUBLE_EQ(f.largestStep, 0.0);
    // Saves of different sizes are refused, not read beyond their ends.
    const Picture small(200, 150);
    EXPECT_THROW(measureFace(before.view(), small.view(), z, {Zone::Skin}), std::invalid_argument);
}

// A profile's two eye points: the one on the eye the view shows, and what changed round the
// other (the hidden eye's point, which must stay untouched).
TEST(RetouchMetrics, ProfileEyePoints) {
    const int w = 200, h = 200;
    const Picture before = grainy(w, h);
    // The synthetic face's image-left eye is at (75, 85), 20 pixels wide; the right at (125, 85).
    const FaceTruth withPoints = syntheticFace();
    FaceTruth withEyes = withPoints;
    withEyes.landmarks.clear();
    withEyes.hasEyes = true;
    FaceTruth unlabelled = withEyes;
    unlabelled.hasEyes = false;
    unlabelled.eyeL = unlabelled.eyeR = {NAN, NAN};
    struct Case {
        const char* what;
        const FaceTruth* truth;
        bool noseLeft;
        Point points[2];
        Point changedAt;  // a disk of radius 6 changed by 20 levels there (none when x < 0)
        bool labelled, onEye;
        double distance;        // in eye widths (NaN: unlabelled)
        bool hiddenChanged;
    };
    const Case cases[] = {
        {"on the eye, hidden point behind left alone", &withPoints, true, {{77, 85}, {127, 85}}, {77, 85}, true, true,
         0.1, false},
        {"on the eye, the point behind retouched", &withPoints, true, {{77, 85}, {150, 90}}, {150, 90}, true, true, 0.1,
         true},
        {"nose right: the right eye is the one shown", &withPoints, false, {{100, 85}, {125, 80}}, {-1, -1}, true, true,
         0.25, false},
        {"both points off the eye", &withPoints, true, {{90, 60}, {150, 60}}, {-1, -1}, true, false, 1.4577, false},
        {"labelled eye, no points", &withEyes, true, {{80, 85}, {130, 85}}, {130, 85}, true, true, 5.0 / 26,
         true},
        {"unlabelled: the point on the nose's side stands for the eye", &unlabelled, true, {{80, 85}, {130, 85}},
         {80, 85}, false, false, NAN, false},
        {"unlabelled, nose right", &unlabelled, false, {{80, 85}, {130, 85}}, {80, 85}, false, false, NAN, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Picture after = before;
        if (c.changedAt.x >= 0)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    if (std::hypot(x - c.changedAt.x, y - c.changedAt.y) <= 6) after.add(x, y, 20);
        const ProfileEyeFigures f = measureProfileEyes(before.view(), after.view(), *c.truth, c.noseLeft, c.points);
        EXPECT_EQ(f.labelled, c.labelled);
        EXPECT_EQ(f.pointOnEye, c.onEye);
        if (std::isnan(c.distance)) {
            EXPECT_TRUE(std::isnan(f.pointDistance));
        } else {
            EXPECT_NEAR(f.pointDistance, c.distance, 0.01);
        }
        EXPECT_GT(f.hiddenPixels, 100u);
        EXPECT_EQ(f.hiddenChanged > 0, c.hiddenChanged);
        if (c.hiddenChanged) {
            EXPECT_EQ(f.hiddenMost, 20);
        }
    }
}

TEST(RetouchMetrics, CropLandmarksOntoThePhoto) {
    const std::vector<Point> crop = {{24, 24}, {104, 104}, {64, 44}};
    const std::vector<Point> photo = cropToPhoto(crop, 100, 200, 160, 160);
    EXPECT_DOUBLE_EQ(photo[0].x, 100);
    EXPECT_DOUBLE_EQ(photo[0].y, 200);
    EXPECT_DOUBLE_EQ(photo[1].x, 260);
    EXPECT_DOUBLE_EQ(photo[1].y, 360);
    EXPECT_DOUBLE_EQ(photo[2].x, 180);
    EXPECT_DOUBLE_EQ(photo[2].y, 240);

    const char* tmp = std::getenv("TMPDIR");
    const std::string file = std::string(tmp && *tmp ? tmp : "/tmp") + "/retouch_eval_landmarks_" +
                             std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".tsv";
    auto write = [&](const std::string& rows) {
        std::ofstream out(file);
        out << "face_id\tcrop";
        for (int i = 0; i < 68; ++i) out << "\tx" << i << "\ty" << i;
        out << "\n" << rows;
    };
    std::string points;
    for (int i = 0; i < 68; ++i) points += "\t" + std::to_string(i) + ".5\t" + std::to_string(2 * i);
    // The aligned row is passed over; the unaligned one is read.
    write("7\tA" + points + "\n7\tU" + points + "\n");
    auto read = readCropLandmarks(file);
    ASSERT_EQ(read.size(), 1u);
    ASSERT_EQ(read[7].size(), 68u);
    EXPECT_DOUBLE_EQ(read[7][3].x, 3.5);
    EXPECT_DOUBLE_EQ(read[7][3].y, 6);
    // A short row or a bad number is an error, not a face with misplaced points.
    write("7\tU\t1\t2\n");
    EXPECT_THROW(readCropLandmarks(file), std::runtime_error);
    write("7\tU" + points.substr(0, points.size() - 1) + "x\n");
    EXPECT_THROW(readCropLandmarks(file), std::runtime_error);
    std::remove(file.c_str());
    EXPECT_THROW(readCropLandmarks(file), std::runtime_error);
}

}  // namespace
