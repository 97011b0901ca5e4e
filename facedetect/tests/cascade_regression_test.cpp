// Regression on real faces: grey crops of people the trainer never saw, pasted into generated
// backgrounds at known places, sizes and rolls, must each be found by the compiled-in model
// through the scanner's public operations, and nothing else may be reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "facedetect/face_scanner.h"
#include "regression_fixtures.h"
#include "support_counting_allocator.h"

namespace {

using namespace vmfd;

// Grey crops, generated backgrounds and pasting for the regression scenes.
using fdfixtures::Grey;
using fdfixtures::readPgm;

// Smooth shading (a tilted plane plus two slow waves) under grain, all from the seed: a
// background that is safe to commit and still gives the scanner texture to reject.
Grey makeBackground(int width, int height, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const double base = 70 + 80 * u(rng), gx = (u(rng) - 0.5) * 60 / width, gy = (u(rng) - 0.5) * 60 / height;
    const double f1 = 2 * M_PI * (1.0 + 2 * u(rng)) / width, f2 = 2 * M_PI * (1.0 + 2 * u(rng)) / height;
    const double p1 = 2 * M_PI * u(rng), p2 = 2 * M_PI * u(rng);
    std::normal_distribution<double> grain(0.0, 6.0);
    Grey g;
    g.width = width;
    g.height = height;
    g.pixels.resize(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double v = base + gx * x + gy * y + 18 * std::sin(f1 * x + p1) +
                             12 * std::sin(f2 * y + f1 * x * 0.5 + p2) + grain(rng);
            g.pixels[static_cast<size_t>(y) * width + x] =
                static_cast<uint8_t>(std::clamp(v, 0.0, 255.0) + 0.5);
        }
    return g;
}

// Bilinear sample of the crop, border pixels repeated.
double sample(const Grey& g, double x, double y) {
    x = std::clamp(x, 0.0, g.width - 1.0);
    y = std::clamp(y, 0.0, g.height - 1.0);
    const int x0 = std::min(static_cast<int>(x), g.width - 2),
              y0 = std::min(static_cast<int>(y), g.height - 2);
    const double fx = x - x0, fy = y - y0;
    return (g.at(x0, y0) * (1 - fx) + g.at(x0 + 1, y0) * fx) * (1 - fy) +
           (g.at(x0, y0 + 1) * (1 - fx) + g.at(x0 + 1, y0 + 1) * fx) * fy;
}

// Pastes an aligned crop (face square (18, 18, 60, 60) of a 96-pixel crop) so that its face
// square lands on (x, y, side, side), turned by roll degrees clockwise on screen about the
// square's centre. The crop's corners are faded out along a circle so no straight crop edge
// crosses the scene.
void pasteFace(Grey& scene, const Grey& crop, int x, int y, int side, int roll) {
    constexpr double kCropCentre = 48, kSquare = 60, kInner = 40, kOuter = 47;
    const double k = kSquare / side;  // crop pixels per scene pixel
    const double t = roll * M_PI / 180.0, c = std::cos(t), s = std::sin(t);
    const double cx = x + side / 2.0, cy = y + side / 2.0, reach = kOuter / k + 1;
    for (int py = static_cast<int>(cy - reach); py <= static_cast<int>(cy + reach); ++py)
        for (int px = static_cast<int>(cx - reach); px <= static_cast<int>(cx + reach); ++px) {
            if (px < 0 || py < 0 || px >= scene.width || py >= scene.height) continue;
            const double dx = (px + 0.5 - cx) * k, dy = (py + 0.5 - cy) * k;
            const double r = std::hypot(dx, dy);
            if (r >= kOuter) continue;
            // Scene offset turned back by the roll gives the crop offset.
            const double u = c * dx + s * dy + kCropCentre - 0.5, v = -s * dx + c * dy + kCropCentre - 0.5;
            const double w = r <= kInner ? 1.0 : (kOuter - r) / (kOuter - kInner);
            uint8_t& p = scene.pixels[static_cast<size_t>(py) * scene.width + px];
            p = static_cast<uint8_t>(std::clamp(w * sample(crop, u, v) + (1 - w) * p, 0.0, 255.0) + 0.5);
        }
}

using fdfixtures::fixturePath;

double overlap(const FaceScannerResult& r, const FdRect& b) {
    const int iw = std::min(r.x + r.w, b.x + b.w) - std::max(r.x, b.x);
    const int ih = std::min(r.y + r.h, b.y + b.h) - std::max(r.y, b.y);
    if (iw <= 0 || ih <= 0) return 0;
    const double inter = double(iw) * ih;
    return inter / (double(r.w) * r.h + double(b.w) * b.h - inter);
}

// Still mode with the frontal rolls the trained pairs cover; the half-profile and profile
// cascades are untrained stand-ins and stay off.
struct StillScanner {
    fdtest::CountingAllocator alloc;
    FaceScanner* scanner = nullptr;
    std::vector<int16_t> angles{0, 30, -30, 45, -45, kAngleListEnd};

    // minFaceSize: the smallest face searched (0, the scanner's own).
    explicit StillScanner(uint32_t minFaceSize = 0) {
        FaceScannerConfig config{};
        config.size = sizeof config;
        config.minFaceSize = minFaceSize;
        config.flags = kFlagNoHalfProfile | kFlagNoProfile;
        config.angles = angles.data();
        EXPECT_EQ(createFaceScanner(alloc.get(), &config, &scanner), 0);
    }
    ~StillScanner() {
        if (scanner) scanner->ops->release(scanner);
        EXPECT_EQ(alloc.liveBlocks(), 0u);
        EXPECT_EQ(alloc.badFrees(), 0u);
    }
    // The status of process and every reported result.
    int run(const Grey& scene, std::vector<FaceScannerResult>& out) {
        FaceScannerImage record{};
        record.size = sizeof record;
        record.width = scene.width;
        record.height = scene.height;
        record.stride = scene.width;
        record.format = 1;  // grey
        record.pixels = scene.pixels.data();
        const int status = scanner->ops->process(scanner, &record, nullptr, nullptr);
        out.clear();
        for (const FaceScannerResult* r = scanner->ops->nextResult(scanner, nullptr); r;
             r = scanner->ops->nextResult(scanner, r))
            out.push_back(*r);
        return status;
    }
};

constexpr int kSceneWidth = 240, kSceneHeight = 200;

struct Placement {
    const char* crop;
    int roll;  // clockwise on screen
    int side, x, y;
    unsigned seed;  // of the background
};

// Every face is found near the roll it was pasted with, on a box overlapping its face square
// by at least minOverlap, each in a scene of the given size; minFaceSize as for StillScanner.
void expectFound(const std::vector<Placement>& cases, int sceneWidth = kSceneWidth,
                 int sceneHeight = kSceneHeight, uint32_t minFaceSize = 0, double minOverlap = 0.3) {
    StillScanner s(minFaceSize);
    ASSERT_NE(s.scanner, nullptr);
    for (const Placement& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.crop << " roll " << c.roll << " side " << c.side);
        const Grey crop = readPgm(fixturePath(c.crop));
        ASSERT_EQ(crop.width, 96) << "missing or unreadable fixture";
        ASSERT_EQ(crop.height, 96);
        Grey scene = makeBackground(sceneWidth, sceneHeight, c.seed);
        pasteFace(scene, crop, c.x, c.y, c.side, c.roll);
        std::vector<FaceScannerResult> faces;
        EXPECT_EQ(s.run(scene, faces), kFsOk);
        ASSERT_EQ(faces.size(), 1u) << "exactly the pasted face";
        const FdRect pasted{c.x, c.y, c.side, c.side};
        EXPECT_GE(overlap(faces[0], pasted), minOverlap)
            << faces[0].x << "," << faces[0].y << " " << faces[0].w << "x" << faces[0].h;
        // The reported roll is that of the cascade that matched: within one step of the
        // allowed angles (15 degrees) of the pasted one.
        EXPECT_LE(std::abs(faces[0].roll - c.roll), 15) << faces[0].roll;
        EXPECT_EQ(faces[0].view, 0);
    }
}

// Held-out London and Canada faces (see regression/README.md), each at two or more of the
// upright and clockwise 30 and 45 degree rolls, face squares of 64 to 116 pixels.
TEST(HeldOutFaces, FoundUprightAndRolledClockwise) {
    expectFound({
        {"face_lon_smiling_front_024_08.pgm", 0, 64, 40, 50, 11},
        {"face_lon_smiling_front_024_08.pgm", 45, 116, 50, 30, 14},
        {"face_lon_smiling_front_063_08.pgm", 30, 80, 100, 40, 12},
        {"face_lon_smiling_front_063_08.pgm", 45, 72, 120, 90, 15},
        {"face_lon_smiling_front_086_08.pgm", 0, 100, 70, 60, 13},
        {"face_lon_smiling_front_086_08.pgm", 30, 108, 90, 50, 16},
        {"face_lon_smiling_front_090_08.pgm", 45, 64, 40, 50, 11},
        {"face_lon_smiling_front_090_08.pgm", 0, 72, 120, 90, 15},
        {"face_lon_neutral_front_122_03.pgm", 30, 116, 50, 30, 14},
        {"face_lon_neutral_front_122_03.pgm", 0, 80, 100, 40, 12},
        {"face_lon_neutral_front_027_03.pgm", 45, 80, 100, 40, 12},
        {"face_lon_neutral_front_027_03.pgm", 30, 72, 120, 90, 15},
        {"face_lon_neutral_front_142_03.pgm", 0, 108, 90, 50, 16},
        {"face_lon_neutral_front_142_03.pgm", 45, 100, 70, 60, 13},
        {"face_can_008f.pgm", 30, 64, 40, 50, 11},
        {"face_can_008f.pgm", 0, 116, 50, 30, 14},
        {"face_can_003f.pgm", 45, 108, 90, 50, 16},
        {"face_can_003f.pgm", 30, 100, 70, 60, 13},
        {"face_can_147m.pgm", 0, 64, 40, 50, 11},
        {"face_can_147m.pgm", 30, 80, 100, 40, 12},
    });
}

// Counter-clockwise rolls: the clockwise cases above turned the other way.
TEST(HeldOutFaces, FoundRolledCounterClockwise) {
    expectFound({
        {"face_lon_smiling_front_024_08.pgm", -30, 100, 70, 60, 13},
        {"face_lon_smiling_front_024_08.pgm", -45, 108, 90, 50, 16},
        {"face_lon_smiling_front_086_08.pgm", -30, 108, 90, 50, 16},
        {"face_lon_smiling_front_090_08.pgm", -45, 64, 40, 50, 11},
        {"face_lon_neutral_front_122_03.pgm", -30, 116, 50, 30, 14},
        {"face_lon_neutral_front_027_03.pgm", -45, 80, 100, 40, 12},
        {"face_lon_neutral_front_027_03.pgm", -30, 72, 120, 90, 15},
        {"face_lon_neutral_front_142_03.pgm", -45, 100, 70, 60, 13},
        {"face_can_008f.pgm", -30, 64, 40, 50, 11},
        {"face_can_003f.pgm", -45, 108, 90, 50, 16},
        {"face_can_003f.pgm", -30, 100, 70, 60, 13},
        {"face_can_147m.pgm", -30, 80, 100, 40, 12},
    });
}

// Two faces in one scene come back as two results, each on its own face.
TEST(HeldOutFaces, TwoFacesInOneScene) {
    const struct {
        const char* crop;
        int roll, side, x, y;
    } pasted[] = {
        {"face_lon_neutral_front_142_03.pgm", 0, 84, 30, 50},
        {"face_can_003f.pgm", 30, 96, 200, 60},
    };
    Grey scene = makeBackground(340, 220, 21);
    for (const auto& p : pasted) {
        const Grey crop = readPgm(fixturePath(p.crop));
        ASSERT_EQ(crop.width, 96) << p.crop;
        pasteFace(scene, crop, p.x, p.y, p.side, p.roll);
    }
    StillScanner s;
    ASSERT_NE(s.scanner, nullptr);
    std::vector<FaceScannerResult> faces;
    EXPECT_EQ(s.run(scene, faces), kFsOk);
    ASSERT_EQ(faces.size(), 2u);
    for (const auto& p : pasted) {
        const FdRect box{p.x, p.y, p.side, p.side};
        const int hits =
            static_cast<int>(std::count_if(faces.begin(), faces.end(), [&](const FaceScannerResult& r) {
                return overlap(r, box) >= 0.3 && std::abs(r.roll - p.roll) <= 15;
            }));
        EXPECT_EQ(hits, 1) << p.crop;
    }
}

// Faces over 704 pixels, where a window's area factor 2^30 / scale^2 falls below one and its
// sums outgrow 32 bits, are found with a box that fits them, as at the usual sizes. Only the
// large windows are searched: the small ones are covered above.
TEST(HeldOutFaces, FoundWhenLargerThanSevenHundredPixels) {
    expectFound(
        {
            {"face_can_003f.pgm", 0, 1000, 300, 260, 11},
            {"face_lon_smiling_front_086_08.pgm", 30, 1500, 330, 300, 13},
        },
        2200, 2200, 600, 0.5);
}

// The same backgrounds without a face give nothing.
TEST(HeldOutFaces, NothingOnTheBareBackgrounds) {
    StillScanner s;
    ASSERT_NE(s.scanner, nullptr);
    for (unsigned seed = 11; seed <= 16; ++seed) {
        SCOPED_TRACE(::testing::Message() << "background " << seed);
        std::vector<FaceScannerResult> faces;
        EXPECT_EQ(s.run(makeBackground(kSceneWidth, kSceneHeight, seed), faces), kFsNoFace);
        EXPECT_TRUE(faces.empty());
    }
}

// ---- eyes ----

// Labelled eye centres of the crops (regression/eyes.tsv, by bundle face id): image-left x,
// y, image-right x, y in the crop's pixel-centre coordinates. Empty when the file is missing.
struct CropEyes {
    double left[2], right[2];
};
bool readCropEyes(int faceId, CropEyes& out) {
    std::ifstream in(fixturePath("eyes.tsv"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream row(line);
        int id = -1;
        CropEyes e{};
        if (row >> id >> e.left[0] >> e.left[1] >> e.right[0] >> e.right[1] && id == faceId) {
            out = e;
            return true;
        }
    }
    return false;
}

// Where pasteFace puts a crop point (pixel-centre coordinates), in scene pixel centres.
void cropToScene(const double crop[2], int x, int y, int side, int roll, double out[2]) {
    constexpr double kCropCentre = 48, kSquare = 60;
    const double k = kSquare / side;
    const double t = roll * M_PI / 180.0, c = std::cos(t), s = std::sin(t);
    const double u = crop[0] + 0.5 - kCropCentre, v = crop[1] + 0.5 - kCropCentre;
    out[0] = (c * u - s * v) / k + x + side / 2.0 - 0.5;
    out[1] = (s * u + c * v) / k + y + side / 2.0 - 0.5;
}

// Held-out faces, pasted upright and rolled: the scanner's eye search puts both eyes within a
// fifth of the eye distance of the labelled centres, the first eye on the face's image-left.
// The shipped models place about nine eyes in ten of held-out frontal faces that well (the
// face box itself is off by up to a tenth of the face now and then), so about two faces of
// the set may miss; a broken model or eye search misses most of them.
TEST(HeldOutFaces, EyesFound) {
    const struct {
        const char* crop;
        int faceId;
        int roll, side, x, y;
        unsigned seed;
    } cases[] = {
        {"face_lon_smiling_front_024_08.pgm", 557, 0, 100, 70, 60, 13},
        {"face_lon_smiling_front_063_08.pgm", 576, 0, 80, 100, 40, 12},
        {"face_lon_smiling_front_086_08.pgm", 585, 0, 64, 40, 50, 11},
        {"face_lon_smiling_front_090_08.pgm", 587, 0, 72, 120, 90, 15},
        {"face_lon_neutral_front_122_03.pgm", 153, 0, 116, 50, 30, 14},
        {"face_lon_neutral_front_027_03.pgm", 105, 0, 108, 90, 50, 16},
        {"face_lon_neutral_front_142_03.pgm", 170, 0, 84, 60, 40, 11},
        {"face_can_008f.pgm", 1, 0, 96, 80, 50, 12},
        {"face_can_003f.pgm", 0, 0, 76, 110, 60, 13},
        {"face_can_147m.pgm", 31, 0, 64, 40, 50, 11},
        {"face_lon_smiling_front_063_08.pgm", 576, 30, 96, 80, 50, 12},
        {"face_can_003f.pgm", 0, 30, 100, 70, 60, 13},
        {"face_lon_neutral_front_142_03.pgm", 170, -30, 116, 50, 30, 14},
    };
    fdtest::CountingAllocator alloc;
    FaceScanner* scanner = nullptr;
    std::vector<int16_t> angles{0, 30, -30, kAngleListEnd};
    FaceScannerConfig config{};
    config.size = sizeof config;
    config.flags = kFlagLocateEyes | kFlagNoHalfProfile | kFlagNoProfile;
    config.angles = angles.data();
    ASSERT_EQ(createFaceScanner(alloc.get(), &config, &scanner), 0);
    size_t placed = 0;  // faces with both eyes placed
    std::ostringstream missed;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.crop << " roll " << c.roll << " side " << c.side);
        const Grey crop = readPgm(fixturePath(c.crop));
        ASSERT_EQ(crop.width, 96) << "missing or unreadable fixture";
        CropEyes eyes{};
        ASSERT_TRUE(readCropEyes(c.faceId, eyes)) << "no labelled eyes";
        Grey scene = makeBackground(kSceneWidth, kSceneHeight, c.seed);
        pasteFace(scene, crop, c.x, c.y, c.side, c.roll);
        FaceScannerImage record{};
        record.size = sizeof record;
        record.width = scene.width;
        record.height = scene.height;
        record.stride = scene.width;
        record.format = 1;
        record.pixels = scene.pixels.data();
        EXPECT_EQ(scanner->ops->process(scanner, &record, nullptr, nullptr), kFsOk);
        const FaceScannerResult* r = scanner->ops->nextResult(scanner, nullptr);
        ASSERT_NE(r, nullptr);
        double left[2], right[2];
        cropToScene(eyes.left, c.x, c.y, c.side, c.roll, left);
        cropToScene(eyes.right, c.x, c.y, c.side, c.roll, right);
        const double distance = std::hypot(right[0] - left[0], right[1] - left[1]);
        const double* expected[2] = {left, right};
        bool both = true;
        for (int e = 0; e < 2; ++e) {
            const int32_t* box = e == 0 ? r->eye1 : r->eye2;
            if (box[2] <= 0) {
                missed << c.crop << " roll " << c.roll << ": eye " << e << " not found\n";
                both = false;
                continue;
            }
            // Reported centres are in 1/1024 pixel, at the box's pixel-edge centre.
            const double x = r->eyeCentres[2 * e] / 1024.0 - 0.5, y = r->eyeCentres[2 * e + 1] / 1024.0 - 0.5;
            if (std::hypot(x - expected[e][0], y - expected[e][1]) > 0.2 * distance) {
                missed << c.crop << " roll " << c.roll << ": eye " << e << " at " << x << "," << y
                       << ", labelled " << expected[e][0] << "," << expected[e][1] << "\n";
                both = false;
            }
        }
        placed += both ? 1 : 0;
    }
    EXPECT_GE(placed, std::size(cases) - 2) << missed.str();
    scanner->ops->release(scanner);
    EXPECT_EQ(alloc.liveBlocks(), 0u);
}

}  // namespace
