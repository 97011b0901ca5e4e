// A patterned scene with face crops pasted in, and every field of what a still-image call finds
// in it, for tests that compare whole detections made different ways.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "cascade_model.h"
#include "regression_fixtures.h"
#include "support_counting_allocator.h"

namespace fdscene {

using namespace vmfd;
using fdfixtures::fixturePath;
using fdfixtures::Grey;
using fdfixtures::readPgm;

// A patterned scene with the face crops pasted at several sizes (nearest-neighbour), some
// mirrored, so the scan finds faces at many scales and visits every kind of grid position.
inline Grey scene(int width, int height) {
    Grey g;
    g.width = width;
    g.height = height;
    g.pixels.resize(static_cast<size_t>(width) * height);
    uint32_t state = 777u;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const int v = 90 + (x + 2 * y) / 12 + ((((x / 41) + (y / 23)) & 1) ? 18 : -12) +
                          static_cast<int>((state >> 24) % 15) - 7;
            g.pixels[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
    const char* faces[] = {"face_can_003f.pgm", "face_lon_neutral_front_027_03.pgm", "face_can_147m.pgm",
                           "face_lon_smiling_front_063_08.pgm"};
    const int sides[] = {150, 90, 60, 36};
    int x0 = 12;
    for (int i = 0; i < 4; ++i) {
        const Grey f = readPgm(fixturePath(faces[i]));
        if (f.width == 0) continue;
        const int side = sides[i], y0 = 20 + (i % 2) * 110;
        for (int y = 0; y < side && y0 + y < height; ++y)
            for (int x = 0; x < side && x0 + x < width; ++x) {
                const int sx = (i % 2 ? side - 1 - x : x) * f.width / side, sy = y * f.height / side;
                g.pixels[static_cast<size_t>(y0 + y) * width + x0 + x] =
                    f.pixels[static_cast<size_t>(sy) * f.width + sx];
            }
        x0 += side + 25;
    }
    return g;
}

// Every field of every result of one still-image call, eyes included, one line each after the
// status line.
inline std::string detectWith(FaceScanner* scanner, const Grey& g, uint32_t format) {
    std::vector<uint8_t> bgr;
    FaceScannerImage record{};
    record.size = sizeof record;
    record.width = static_cast<uint32_t>(g.width);
    record.height = static_cast<uint32_t>(g.height);
    record.format = format;
    if (format == 3) {
        // A warm cast, so the colour path and its skin gating have chroma to read.
        bgr.resize(g.pixels.size() * 3);
        for (size_t i = 0; i < g.pixels.size(); ++i) {
            const int v = g.pixels[i];
            bgr[3 * i] = static_cast<uint8_t>(v * 200 / 255);
            bgr[3 * i + 1] = static_cast<uint8_t>(v * 225 / 255);
            bgr[3 * i + 2] = static_cast<uint8_t>(std::min(255, v * 280 / 255));
        }
        record.stride = static_cast<uint32_t>(g.width * 3);
        record.pixels = bgr.data();
    } else {
        record.stride = static_cast<uint32_t>(g.width);
        record.pixels = g.pixels.data();
    }
    std::ostringstream o;
    o << "status " << scanner->ops->process(scanner, &record, nullptr, nullptr) << '\n';
    for (const FaceScannerResult* r = scanner->ops->nextResult(scanner, nullptr); r;
         r = scanner->ops->nextResult(scanner, r)) {
        o << r->x << ' ' << r->y << ' ' << r->w << ' ' << r->h << " roll " << r->roll << " view " << r->view
          << " strength " << r->strength << " confidence " << r->confidence << " score "
          << nodeFromResult(r)->score << " hits " << nodeFromResult(r)->hits << " eyes";
        for (int k = 0; k < 4; ++k) o << ' ' << r->eye1[k];
        for (int k = 0; k < 4; ++k) o << ' ' << r->eye2[k];
        o << '\n';
    }
    return o.str();
}

// A scanner of its own for each picture; with `before`, the scanner first detects in that one.
inline std::string detect(const Grey& g, uint32_t format, uint32_t flags, const int16_t* angles,
                          const Grey* before = nullptr) {
    fdtest::CountingAllocator alloc;
    FaceScannerConfig config{};
    config.size = sizeof config;
    config.flags = flags;
    config.searchWidthPercent = config.searchHeightPercent = 100;
    config.angles = angles;
    // Buffers freed after the first picture come back at the same addresses.
    alloc.recycleFreedBlocks(before != nullptr);
    FaceScanner* scanner = nullptr;
    EXPECT_EQ(createFaceScanner(alloc.get(), &config, &scanner), kFsOk);
    if (!scanner) return "no scanner";
    if (before) detectWith(scanner, *before, format);
    const std::string found = detectWith(scanner, g, format);
    scanner->ops->release(scanner);
    EXPECT_EQ(alloc.liveBlocks(), 0u);
    return found;
}

}  // namespace fdscene
