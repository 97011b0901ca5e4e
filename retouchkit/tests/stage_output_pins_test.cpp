// Whole-image output of the shine, blush, blemish, skin toning, dark circle and catchlight stages
// pinned byte for byte on
// textured synthetic photos with several faces (one against the image's edge), in each layout the
// stages take. A change to how a stage limits its work to the faces' areas, or to how fast it does
// it, must leave every byte as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "retouchkit/blemish_removal.h"
#include "retouchkit/blush.h"
#include "retouchkit/catchlights.h"
#include "retouchkit/eye_stages.h"
#include "retouchkit/feature_params.h"
#include "retouchkit/shine_removal.h"
#include "retouchkit/skin_toning.h"
#include "stage_test_support.h"

using namespace vmrk;
using namespace vmrk_test;

namespace {

// XORs each byte in before multiplying and lets the 64-bit product wrap, so the result depends on
// the order of the bytes as well as on their values. Every hash pinned below rests on this start
// value and multiplier: changing either one breaks all the expectations without a stage having
// changed.
uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

// Holds a face's centre for shinyFaces but its top-left corner for blushRig and spottedSkin. The
// point may put part of the face outside the image; one blush case starts at x = -20.
struct Centre {
    int32_t x, y;
};

// A shiny face (bright forehead and nose tip, dark eyes) round each centre on a textured ground.
Ycc shinyFaces(const std::vector<Centre>& centres, int32_t x, int32_t y) {
    // A texture of nine steps from -4 to 4, fixed by position alone so that each run paints the
    // same bytes. At (1, 0) it is 7 % 9 - 4 = 3.
    const int32_t t = ((x * 7 + y * 13) % 9) - 4;
    for (const Centre& c : centres) {
        const int32_t dx = x - c.x, dy = y - c.y;
        // An ellipse of half-width 100 and half-height 130, multiplied out to stay in integers:
        // with dy = 0 the bound 1690000 is reached at dx = 100, with dx = 0 at dy = 130. Where two
        // ellipses overlap, the face listed first wins.
        if (dx * dx * 169 + dy * dy * 100 > 100 * 169 * 100) continue;
        // The eyes are discs of radius 12, 45 to either side of the centre and 25 above it. The
        // eye boxes in shinyRig are centred on these same points, so the two have to move
        // together.
        for (int32_t ex : {-45, 45})
            if ((dx - ex) * (dx - ex) + (dy + 25) * (dy + 25) < 12 * 12) return {40, 128, 128};
        // f is the squared distance from the forehead highlight, 80 above the centre, and n that
        // from the nose tip, 30 below it. Inside radius 18 or 12 luma is 220 to 224, against 142
        // to 158 on the skin around them.
        const int32_t f = dx * dx + (dy + 80) * (dy + 80), n = dx * dx + (dy - 30) * (dy - 30);
        if (f < 18 * 18 || n < 12 * 12) return {222 + t / 2, 110, 150};
        return {150 + t + (dx + dy) / 40, 110 + t / 4, 152 + dy / 50};
    }
    // The ground keeps Cb above 128 and Cr below it, the reverse of the skin, so chroma alone
    // tells the two apart.
    return {90 + t + (x + 2 * y) % 23, 140 + (x / 37) % 5, 120 - (y / 29) % 6};
}

// Order matters here: bind fills the format state that record reads to scale the small rectangle,
// and useRecords stores the vector's data pointer, so it has to follow the last push_back, which
// may move the records.
void shinyRig(StageRig& rig, const std::vector<Centre>& centres) {
    rig.paint([&](int32_t x, int32_t y) { return shinyFaces(centres, x, y); });
    rig.bind();
    rig.records.clear();
    int32_t id = 1;
    // For a centre of (240, 250) the face box starts at (140, 150), and the first eye box at (175,
    // 205) has its middle at (195, 225), which is where the disc was painted.
    for (const Centre& c : centres)
        rig.records.push_back(rig.record(id++, {c.x - 100, c.y - 100, 200, 230}, {c.x - 65, c.y - 45, 40, 40},
                                         {c.x + 25, c.y - 45, 40, 40}));
    rig.useRecords();
    rig.level(kDeflash, 255);
}

// Fields not set here stay zero. The id has to equal that of the face work record the cheeks
// belong to, and the boxes are in the frame in which the face is refWidth wide.
FaceParamRecord cheeks(int32_t id, int32_t refWidth, KitRect left, KitRect right) {
    FaceParamRecord p{};
    p.faceId = id;
    p.blushDone = 1;
    p.blushRefWidth = refWidth;
    p.leftCheekBox = left;
    p.rightCheekBox = right;
    return p;
}

// Faces of textured skin (their boxes' corners at the given points, each 200 x 240 at scale 1)
// with both cheeks recorded in the reduced mask's frame.
void blushRig(StageRig& rig, const std::vector<Centre>& corners, int32_t scale) {
    rig.paint([&](int32_t x, int32_t y) {
        const int32_t t = ((x * 5 + y * 11) % 7) - 3;
        // Sizes and gradient steps grow with scale, so a face at scale 2 has the same shading as
        // one at scale 1, spread over twice the pixels.
        for (const Centre& c : corners)
            if (x >= c.x && x < c.x + 200 * scale && y >= c.y && y < c.y + 240 * scale)
                return Ycc{150 + t + (y - c.y) / (12 * scale), 110 + t / 2, 150 + (x - c.x) / (40 * scale)};
        return Ycc{128 + t + (x / 17) % 9, 128, 128 - (y / 31) % 4};
    });
    rig.bind();
    rig.records.clear();
    rig.params.clear();
    int32_t id = 1;
    for (const Centre& c : corners) {
        const int32_t s = scale;
        rig.records.push_back(rig.record(id, {c.x, c.y, 200 * s, 240 * s},
                                         {c.x + 40 * s, c.y + 60 * s, 40 * s, 40 * s},
                                         {c.x + 120 * s, c.y + 60 * s, 40 * s, 40 * s}));
        rig.records.back().shapeOk = 1;
        // Corners are image pixels while cheek boxes are in the reduced frame. With scale 2 the
        // corner (800, 400) becomes (400, 200) and its left cheek box starts at (420, 350). The
        // face is 200 wide there at either scale, hence the fixed reference width.
        const int32_t mx = c.x / s, my = c.y / s;
        rig.params.push_back(cheeks(id, 200, {mx + 20, my + 150, 50, 40}, {mx + 130, my + 150, 50, 40}));
        ++id;
    }
    // Called after both vectors are complete, since it hands the core pointers into records and
    // params alike.
    rig.useRecords();
    rig.level(kBlush, 255);
    const uint8_t colour[3] = {30, 100, 220};
    std::memcpy(rig.core->features.blush, colour, 3);
}

// One image to paint and the hash expected after the stage. The points in faces are centres for
// the shine cases and corners for the blush cases.
struct PinCase {
    const char* name;
    int32_t width, height;
    uint32_t format;
    std::vector<Centre> faces;
    uint64_t hash;
};

}  // namespace

TEST(StageOutputPins, Shine) {
    // In the second case the face box runs from 780 to 980 in an image 960 wide, so 20 columns of
    // it fall outside. In the last one the ellipse just touches the top row, 130 above its centre.
    const PinCase cases[] = {
        {"two faces, 4:2:0", 960, 480, kFmtPlanar420, {{240, 250}, {700, 240}}, 0x1807c26c30b2d4dfull},
        {"face at the right edge, semi-planar",
         960,
         480,
         kFmtSemiPlanar420,
         {{240, 250}, {880, 250}},
         0x2b4120e382b96820ull},
        {"three faces, 4:2:0",
         960,
         720,
         kFmtPlanar420,
         {{240, 250}, {700, 240}, {480, 560}},
         0x647ea58f1350d807ull},
        {"one face at the corner, 4:2:2", 640, 480, kFmtPlanar422, {{120, 130}}, 0x1f818abcf9fd7a25ull},
    };
    for (const PinCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig for each case keeps one case's pixels, records and levels out of the next.
        StageRig rig(c.width, c.height, c.format);
        shinyRig(rig, c.faces);
        const std::vector<uint8_t> before = rig.snapshot();
        ASSERT_EQ(applyShineRemoval(rig.core, &rig.call), kKitOk);
        const std::vector<uint8_t> after = rig.snapshot();
        // Without this check a hash recorded from a stage that did nothing would go on passing.
        EXPECT_TRUE(after != before);
        EXPECT_EQ(fnv1a(after), c.hash) << std::hex << fnv1a(after);
    }
}

TEST(StageOutputPins, Blush) {
    // The corner (440, 240) makes a face that ends exactly at 640 x 480. At -20 the face loses 20
    // columns, yet its left cheek box, 20 further in, still begins at column 0.
    const PinCase cases[] = {
        {"two faces, full-size mask, 4:2:0",
         640,
         480,
         kFmtPlanar420,
         {{60, 100}, {360, 120}},
         0x37f1038554d40010ull},
        {"face at the bottom right, semi-planar",
         640,
         480,
         kFmtSemiPlanar420,
         {{40, 40}, {440, 240}},
         0x61949e79c24d493full},
        {"half-size mask, packed 4:2:2",
         1280,
         960,
         kFmtPacked422YCbYCr,
         {{100, 200}, {800, 400}},
         0xfc6b46de3c7d954bull},
        {"face cut by the left edge, 4:2:0",
         640,
         480,
         kFmtPlanar420,
         {{-20, 200}, {300, 60}},
         0x174e2f0d3eb71eccull},
    };
    for (const PinCase& c : cases) {
        SCOPED_TRACE(c.name);
        StageRig rig(c.width, c.height, c.format);
        // Picks the scale by hand to match the mask reduction the case is named for: images 1280
        // wide get faces of 400 x 480 pixels.
        blushRig(rig, c.faces, c.width >= 1280 ? 2 : 1);
        const std::vector<uint8_t> before = rig.snapshot();
        ASSERT_EQ(applyBlush(rig.core), kKitOk);
        const std::vector<uint8_t> after = rig.snapshot();
        EXPECT_TRUE(after != before);
        EXPECT_EQ(fnv1a(after), c.hash) << std::hex << fnv1a(after);
    }
}

namespace {

// Faces of textured skin with reddish spots on a textured ground; each face box is side x side
// (as wide as high, corners at the given points).
Ycc spottedSkin(const std::vector<Centre>& corners, int32_t side, int32_t x, int32_t y) {
    const int32_t t = ((x * 7 + y * 5) % 9) - 4;
    for (const Centre& c : corners) {
        const int32_t u = x - c.x, v = y - c.y;
        if (u < 0 || v < 0 || u >= side || v >= side) continue;
        // A spot every 1/8 of the side, a little off the grid so they differ in size.
        const int32_t g = side / 8, su = u % g - g / 2, sv = v % g - g / 2, r = 2 + (u / g + v / g) % 4;
        // The radius runs from 2 to 5 with the cell's column plus row and doesn't grow with the
        // face. For a side of 300 the cells are 37 wide: cell (0, 0) has radius 2 and cell (1, 2)
        // radius 5. The 4 columns left over after eight cells hold no spot, as they lie 15 or more
        // from their cell's middle.
        if (su * su + sv * sv < r * r) return {118 + t, 112, 176};
        return {160 + t + v * 20 / side, 110 + t / 3, 150 + u * 10 / side};
    }
    return {96 + t + (x + 3 * y) % 19, 138 + (x / 41) % 5, 122 - (y / 23) % 6};
}

// Shared by the blemish and toning tests, so it sets no level; the caller has to raise the one its
// stage reads.
void spottedRig(StageRig& rig, const std::vector<Centre>& corners, int32_t side) {
    rig.paint([&](int32_t x, int32_t y) { return spottedSkin(corners, side, x, y); });
    rig.bind();
    rig.records.clear();
    int32_t id = 1;
    for (const Centre& c : corners) {
        // For a side of 300 the eye boxes are 60 x 30 and start 60 and 180 from the left, which is
        // symmetric about the middle. No eyes are painted in them.
        const int32_t e = side / 5;
        rig.records.push_back(rig.record(id++, {c.x, c.y, side, side}, {c.x + e, c.y + e, e, e / 2},
                                         {c.x + 3 * e, c.y + e, e, e / 2}));
    }
    rig.useRecords();
}

}  // namespace

TEST(StageOutputPins, Blemishes) {
    const struct {
        const char* name;
        int32_t width, height;
        uint32_t format;
        std::vector<Centre> faces;
        int32_t side;
        uint64_t hash;
    } cases[] = {
        {"two faces, 4:2:0", 960, 640, kFmtPlanar420, {{100, 120}, {560, 200}}, 300, 0x10e873ace7da622full},
        {"large face, 4:2:0", 1280, 1024, kFmtPlanar420, {{300, 100}}, 820, 0x6cb5a9f0a3f60401ull},
        {"face at the right edge, semi-planar",
         960,
         640,
         kFmtSemiPlanar420,
         {{700, 240}},
         260,
         0x272571ed258f82e2ull},
        {"packed 4:2:2", 800, 600, kFmtPacked422YCbYCr, {{200, 150}}, 340, 0x7217f4a828b5d33aull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StageRig rig(c.width, c.height, c.format);
        spottedRig(rig, c.faces, c.side);
        rig.level(kBlemishRemoval, 255);
        const std::vector<uint8_t> before = rig.snapshot();
        ASSERT_EQ(applyBlemishRemoval(rig.core), kKitOk);
        const std::vector<uint8_t> after = rig.snapshot();
        EXPECT_TRUE(after != before);
        EXPECT_EQ(fnv1a(after), c.hash) << std::hex << fnv1a(after);
    }
}

// The shiny faces' dark eyes: the shadow below each lightened (the caller's entries, in the
// target frame), a light drawn into each iris from the eye boxes (no analysis record).
TEST(StageOutputPins, DarkCirclesAndCatchlights) {
    const struct {
        const char* name;
        int32_t width, height;
        uint32_t format;
        std::vector<Centre> faces;
        uint64_t circles, lights;
    } cases[] = {
        {"two faces, 4:2:0", 960, 480, kFmtPlanar420, {{240, 250}, {700, 240}}, 0xd30d64881b2ecc7eull,
         0x9bd4d21882f2248cull},
        {"face near the right edge, semi-planar",
         960,
         480,
         kFmtSemiPlanar420,
         {{240, 250}, {850, 250}},
         0x55f5a1e2f77c4b57ull,
         0x694e7e308fcf557dull},
        {"one face at the corner, 4:2:2", 640, 480, kFmtPlanar422, {{120, 130}}, 0x560d2ae591bf2f30ull,
         0x0c0ecbc9a6a6123dull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int32_t stage = 0; stage < 2; ++stage) {
            SCOPED_TRACE(stage ? "catchlights" : "dark circles");
            // Each stage gets its own freshly painted image, so the catchlight hash doesn't depend
            // on what the dark circle stage wrote.
            StageRig rig(c.width, c.height, c.format);
            shinyRig(rig, c.faces);
            // Takes back the level shinyRig raised. Only the level returns to 0, because the rig's
            // level method sets mask bits but doesn't clear them.
            rig.level(kDeflash, 0);
            std::vector<RetouchFaceEntry> entries;
            for (const FaceWorkRecord& r : rig.records) entries.push_back(r.entry);
            // The call keeps a bare pointer into entries, so the vector must stay alive and
            // unchanged until the stage returns.
            rig.call.callerEntries = entries.data();
            rig.call.callerCount = int32_t(entries.size());
            const std::vector<uint8_t> before = rig.snapshot();
            if (stage == 0) {
                rig.level(kEyeCircles, 255);
                ASSERT_EQ(applyEyeCircles(rig.core, &rig.call), kKitOk);
            } else {
                rig.level(kCatchlight, 255);
                rig.core->features.catchlightMode = 1;
                ASSERT_EQ(addCatchlights(rig.core), kKitOk);
            }
            const std::vector<uint8_t> after = rig.snapshot();
            EXPECT_TRUE(after != before);
            const uint64_t want = stage ? c.lights : c.circles;
            EXPECT_EQ(fnv1a(after), want) << std::hex << fnv1a(after);
        }
    }
}

// Body mode (a face over 38 % of the longer side) tones the skin of the face's body; face mode
// round the faces only. Only chroma moves, and only on the faces' own skin colour.
TEST(StageOutputPins, SkinToning) {
    // Face size, not just the mode field, selects body mode: the first case asks for
    // kToneModeFace, but 820 of 1280 is 64 %, over the 38 % bound. The face mode cases stay under
    // it with 300 of 960 (31 %) and 240 of 800 (30 %).
    const struct {
        const char* name;
        int32_t width, height;
        uint32_t format;
        std::vector<Centre> faces;
        int32_t side;
        int32_t type, mode;
        uint64_t hash;
    } cases[] = {
        {"body mode, warm, 4:2:0",
         1280,
         1024,
         kFmtPlanar420,
         {{300, 100}},
         820,
         kToneWarm,
         kToneModeFace,
         0xdfa7347449c71ba2ull},
        {"body mode, white, semi-planar",
         1280,
         1024,
         kFmtSemiPlanar420,
         {{200, 60}},
         900,
         kToneWhite,
         kToneModeBody,
         0xed158aa76a60acd8ull},
        {"face mode, two faces, tan, 4:2:0",
         960,
         640,
         kFmtPlanar420,
         {{100, 120}, {560, 200}},
         300,
         kToneTan,
         kToneModeFace,
         0x8052056d3a7c5f9dull},
        {"face mode, pale, packed 4:2:2",
         800,
         600,
         kFmtPacked422YCbYCr,
         {{200, 150}},
         240,
         kTonePale,
         kToneModeFace,
         0x563f864eec4b3c52ull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StageRig rig(c.width, c.height, c.format);
        spottedRig(rig, c.faces, c.side);
        rig.level(kSkinToning, 230);
        rig.core->features.toningType = c.type;
        rig.core->features.toningMode = c.mode;
        const std::vector<uint8_t> before = rig.snapshot();
        ASSERT_EQ(applySkinToning(rig.core), kKitOk);
        const std::vector<uint8_t> after = rig.snapshot();
        EXPECT_TRUE(after != before);
        EXPECT_EQ(fnv1a(after), c.hash) << std::hex << fnv1a(after);
    }
}
