// The regression fixtures: grey face crops stored as binary PGM under tests/regression.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace fdfixtures {

struct Grey {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// A file of the regression folder, found from the source tree's root.
inline std::string fixturePath(const std::string& name) {
    const char* root = std::getenv("VM_SOURCE_DIR");
    return std::string(root ? root : ".") + "/facedetect/tests/regression/" + name;
}

// Binary PGM with maxval 255; an empty image when the file is missing or malformed.
inline Grey readPgm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, maxval = 0;
    in >> magic >> w >> h >> maxval;
    Grey g;
    if (!in || magic != "P5" || maxval != 255 || w <= 0 || h <= 0 || w > 4096 || h > 4096) return g;
    in.get();  // the single white space before the pixels
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h);
    in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    if (in.gcount() != static_cast<std::streamsize>(pixels.size())) return g;
    g.width = w;
    g.height = h;
    g.pixels = std::move(pixels);
    return g;
}

}  // namespace fdfixtures
