// The locator tests' real face: the CC0 fixture crop with its eye centres, and the same crop
// enlarged and turned with its eyes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vmrk_test {

struct Grey {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
    double eyes[4] = {};
};

// The fixture crop: a binary PGM whose comment holds the eye centres.
inline bool readFixture(Grey* out) {
    const char* root = std::getenv("VM_SOURCE_DIR");
    if (!root) return false;
    std::ifstream in(std::string(root) + "/retouchkit/locator/tests/data/lisa_zoom30.pgm", std::ios::binary);
    if (!in) return false;
    std::string magic, line;
    std::getline(in, magic);
    std::getline(in, line);
    const size_t at = line.find("eyes ");
    if (magic != "P5" || at == std::string::npos) return false;
    std::istringstream eyes(line.substr(at + 5));
    for (double& e : out->eyes) eyes >> e;
    int maxValue = 0;
    in >> out->width >> out->height >> maxValue;
    in.get();
    out->pixels.resize(size_t(out->width) * size_t(out->height));
    return bool(in.read(reinterpret_cast<char*>(out->pixels.data()), std::streamsize(out->pixels.size())));
}

inline double sample(const Grey& g, double x, double y) {
    if (x < 0 || y < 0 || x > g.width - 1 || y > g.height - 1) return 0;
    const int32_t i = std::min(int32_t(x), g.width - 2), j = std::min(int32_t(y), g.height - 2);
    const double fx = x - i, fy = y - j;
    auto p = [&](int32_t a, int32_t b) { return double(g.pixels[size_t(b * g.width + a)]); };
    return (p(i, j) * (1 - fx) + p(i + 1, j) * fx) * (1 - fy) + (p(i, j + 1) * (1 - fx) + p(i + 1, j + 1) * fx) * fy;
}

// Enlarged by zoom and turned by degrees (clockwise on screen) about the centre of a square
// canvas; the eyes go along.
inline Grey transform(const Grey& in, double zoom, double degrees, int32_t side) {
    Grey out;
    out.width = out.height = side;
    out.pixels.assign(size_t(side) * size_t(side), 0);
    const double r = degrees * M_PI / 180, c = std::cos(r), s = std::sin(r);
    const double cin = (in.width - 1) / 2.0, cout = (side - 1) / 2.0;
    for (int32_t y = 0; y < side; ++y)
        for (int32_t x = 0; x < side; ++x) {
            const double dx = x - cout, dy = y - cout;
            out.pixels[size_t(y * side + x)] =
                uint8_t(std::lround(sample(in, cin + (c * dx + s * dy) / zoom, cin + (-s * dx + c * dy) / zoom)));
        }
    for (int k = 0; k < 2; ++k) {
        const double dx = (in.eyes[2 * k] - cin) * zoom, dy = (in.eyes[2 * k + 1] - cin) * zoom;
        out.eyes[2 * k] = cout + c * dx - s * dy;
        out.eyes[2 * k + 1] = cout + s * dx + c * dy;
    }
    return out;
}

}  // namespace vmrk_test
