// The detections themselves are pinned: held-out face crops, turned and mirrored by whole
// symmetries of the square and by two free rolls, scaled and placed on a patterned background,
// must give exactly the boxes, rolls, views, strengths, confidences and eye boxes recorded below,
// in grey and in colour. Any change to how windows are evaluated that alters a single score
// shows here, even when every face would still be found.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "facedetect/face_scanner.h"
#include "regression_fixtures.h"
#include "support_counting_allocator.h"

namespace {

using namespace vmfd;

using fdfixtures::fixturePath;
using fdfixtures::Grey;
using fdfixtures::readPgm;

// Integer-only background: a slow diagonal ramp, a coarse checker of soft tiles and grain from
// a linear congruential generator, so the scene is the same on every build.
Grey background(int width, int height) {
    Grey g;
    g.width = width;
    g.height = height;
    g.pixels.resize(static_cast<size_t>(width) * height);
    uint32_t state = 12345u;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const int grain = static_cast<int>((state >> 24) % 13) - 6;
            const int tile = (((x / 37) + (y / 29)) & 1) ? 14 : -10;
            const int v = 70 + (x + 2 * y) * 60 / (width + 2 * height) + tile + grain;
            g.pixels[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
    return g;
}

struct Placement {
    const char* crop;
    int symmetry;  // 0 as is, 1 quarter turn clockwise, 2 half turn, 3 quarter turn anticlockwise, 4 mirror
    int roll;      // further clockwise roll in degrees (nearest-neighbour), 0 for none
    int side;      // crop side on the scene (the face square is 60/96 of it)
    int x, y;
};

// Nearest-neighbour paste of the crop, turned by its symmetry and roll, inside a circle so no
// straight crop edge crosses the scene.
void paste(Grey& scene, const Grey& crop, const Placement& p) {
    const double t = p.roll * M_PI / 180.0, c = std::cos(t), s = std::sin(t);
    const int half = p.side / 2;
    for (int j = 0; j < p.side; ++j)
        for (int i = 0; i < p.side; ++i) {
            const int dx = i - half, dy = j - half;
            if (dx * dx + dy * dy > half * half) continue;
            // Scene offset turned back by the roll, then by the symmetry, into crop pixels.
            const double u0 = c * dx + s * dy, v0 = -s * dx + c * dy;
            double u = u0, v = v0;
            switch (p.symmetry) {
                case 1:
                    u = v0, v = -u0;
                    break;
                case 2:
                    u = -u0, v = -v0;
                    break;
                case 3:
                    u = -v0, v = u0;
                    break;
                case 4:
                    u = -u0;
                    break;
                default:
                    break;
            }
            const int cu = static_cast<int>(std::floor((u + half) * crop.width / p.side));
            const int cv = static_cast<int>(std::floor((v + half) * crop.height / p.side));
            if (cu < 0 || cv < 0 || cu >= crop.width || cv >= crop.height) continue;
            const int px = p.x + i, py = p.y + j;
            if (px < 0 || py < 0 || px >= scene.width || py >= scene.height) continue;
            scene.pixels[static_cast<size_t>(py) * scene.width + px] = crop.at(cu, cv);
        }
}

const Placement kPlacements[] = {
    {"face_lon_smiling_front_063_08.pgm", 0, 0, 150, 20, 20},
    {"face_can_003f.pgm", 4, 0, 96, 200, 40},
    {"face_lon_neutral_front_122_03.pgm", 1, 0, 120, 330, 20},
    {"face_can_147m.pgm", 3, 0, 110, 480, 60},
    {"face_lon_smiling_front_086_08.pgm", 2, 0, 100, 30, 250},
    {"face_lon_neutral_front_027_03.pgm", 0, 30, 130, 170, 210},
    {"face_can_008f.pgm", 0, -45, 120, 340, 220},
    {"face_lon_smiling_front_024_08.pgm", 0, 0, 48, 520, 260},
    {"face_lon_smiling_front_090_08.pgm", 4, 0, 64, 560, 360},
    {"face_lon_neutral_front_142_03.pgm", 0, 0, 40, 60, 400},
};

std::string describe(const FaceScannerResult& r) {
    std::ostringstream o;
    o << r.x << ' ' << r.y << ' ' << r.w << ' ' << r.h << " roll " << r.roll << " view " << r.view
      << " strength " << r.strength << " confidence " << r.confidence << " score "
      << nodeFromResult(&r)->score << " hits " << nodeFromResult(&r)->hits << " eyes " << r.eye1[0] << ' '
      << r.eye1[1] << ' ' << r.eye1[2] << ' ' << r.eye1[3] << ' ' << r.eye2[0] << ' ' << r.eye2[1] << ' '
      << r.eye2[2] << ' ' << r.eye2[3];
    return o.str();
}

// The retouch kit's still-image set-up: colour, eyes, roll hint, twelve frontal rolls and both
// turned views.
std::vector<std::string> detect(const Grey& scene, uint32_t format) {
    static const int16_t angles[] = {0, 90, -90, 30, -30, 60, -60, 45, -45, 135, -135, 180, kAngleListEnd};
    fdtest::CountingAllocator alloc;
    FaceScannerConfig config{};
    config.size = sizeof config;
    config.flags = 0x822;
    config.searchWidthPercent = config.searchHeightPercent = 100;
    config.angles = angles;
    FaceScanner* scanner = nullptr;
    EXPECT_EQ(createFaceScanner(alloc.get(), &config, &scanner), kFsOk);
    if (!scanner) return {};
    std::vector<uint8_t> bgr;
    FaceScannerImage record{};
    record.size = sizeof record;
    record.width = scene.width;
    record.height = scene.height;
    record.format = format;
    if (format == 1) {
        record.stride = scene.width;
        record.pixels = scene.pixels.data();
    } else {  // B, G, R with a warm cast, so the skin map has chroma to read
        bgr.resize(scene.pixels.size() * 3);
        for (size_t i = 0; i < scene.pixels.size(); ++i) {
            const int v = scene.pixels[i];
            bgr[3 * i] = static_cast<uint8_t>(v * 200 / 255);
            bgr[3 * i + 1] = static_cast<uint8_t>(v * 225 / 255);
            bgr[3 * i + 2] = static_cast<uint8_t>(v * 255 / 255);
        }
        record.stride = scene.width * 3;
        record.pixels = bgr.data();
    }
    std::vector<std::string> out;
    const int status = scanner->ops->process(scanner, &record, nullptr, nullptr);
    EXPECT_TRUE(status == kFsOk || status == kFsNoFace) << status;
    for (const FaceScannerResult* r = scanner->ops->nextResult(scanner, nullptr); r;
         r = scanner->ops->nextResult(scanner, r))
        out.push_back(describe(*r));
    scanner->ops->release(scanner);
    EXPECT_EQ(alloc.liveBlocks(), 0u);
    return out;
}

TEST(PinnedDetections, SceneOfTurnedAndMirroredFacesGivesExactlyTheRecordedResults) {
    Grey scene = background(640, 480);
    for (const Placement& p : kPlacements) {
        const Grey crop = readPgm(fixturePath(p.crop));
        ASSERT_EQ(crop.width, 96) << "missing or unreadable fixture " << p.crop;
        paste(scene, crop, p);
    }
    struct Case {
        const char* name;
        uint32_t format;
        std::vector<std::string> expected;
    } cases[] = {
        {"grey",
         1,
         {
             "33 28 120 120 roll 0 view 0 strength 100 confidence 0 score 481 hits 3 eyes 0 0 0 0 100 68 27 "
             "27",
             "341 34 89 89 roll 90 view 0 strength 100 confidence 0 score 739 hits 7 eyes 393 58 15 15 393 "
             "87 15 15",
             "190 224 89 89 roll 35 view 0 strength 100 confidence 0 score 1785 hits 6 eyes 218 248 17 17 "
             "245 267 17 17",
             "353 236 89 89 roll -45 view 0 strength 100 confidence 0 score 2377 hits 6 eyes 375 277 15 15 "
             "396 256 15 15",
             "497 72 82 82 roll -95 view 0 strength 100 confidence 0 score 615 hits 6 eyes 519 122 13 13 518 "
             "96 13 13",
             "37 257 82 82 roll 180 view 0 strength 100 confidence 0 score 878 hits 5 eyes 88 301 19 19 57 "
             "300 19 19",
             "213 50 67 67 roll 2 view 0 strength 100 confidence 0 score 564 hits 5 eyes 226 72 14 14 253 73 "
             "14 14",
             "564 365 51 51 roll 0 view 0 strength 100 confidence 0 score 892 hits 8 eyes 569 367 12 12 595 "
             "381 12 12",
             "524 264 38 38 roll 0 view 0 strength 100 confidence 0 score 435 hits 5 eyes 533 276 7 7 547 "
             "276 7 7",
             "64 404 31 31 roll -7 view 0 strength 100 confidence 0 score 723 hits 5 eyes 73 414 5 5 82 413 "
             "5 5",
         }},
        {"B, G, R",
         3,
         {
             "33 28 120 120 roll 0 view 0 strength 100 confidence 0 score 565 hits 4 eyes 0 0 0 0 98 68 27 "
             "27",
             "340 33 89 89 roll 94 view 0 strength 100 confidence 0 score 781 hits 7 eyes 395 57 15 15 393 "
             "87 15 15",
             "186 222 99 99 roll 30 view 0 strength 100 confidence 0 score 2072 hits 7 eyes 219 251 15 15 "
             "245 266 15 15",
             "497 72 82 82 roll -90 view 0 strength 100 confidence 0 score 630 hits 6 eyes 519 122 13 13 519 "
             "96 13 13",
             "358 237 82 82 roll -44 view 0 strength 100 confidence 0 score 2401 hits 7 eyes 374 276 15 15 "
             "396 255 15 15",
             "37 257 82 82 roll 180 view 0 strength 100 confidence 0 score 889 hits 6 eyes 88 301 19 19 57 "
             "300 19 19",
             "213 50 67 67 roll 0 view 0 strength 100 confidence 0 score 514 hits 4 eyes 228 74 13 13 254 74 "
             "13 13",
             "565 364 51 51 roll -5 view 0 strength 100 confidence 0 score 643 hits 8 eyes 579 383 9 9 596 "
             "382 9 9",
             "527 265 34 34 roll 0 view 0 strength 100 confidence 0 score 740 hits 6 eyes 533 276 7 7 547 "
             "276 7 7",
             "64 404 31 31 roll -7 view 0 strength 100 confidence 0 score 830 hits 5 eyes 73 414 5 5 82 413 "
             "5 5",
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detect(scene, c.format), c.expected);
    }
}

}  // namespace
