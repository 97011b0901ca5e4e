// Annotated sheets for looking at hits and misses: an RGB canvas, grey and colour pictures
// placed on it (colour ones scaled down to a cell), boxes, and a PNG writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "faceeval_core.h"

namespace faceeval {

struct Canvas {
    int width, height;
    std::vector<uint8_t> rgb;
    Canvas(int w, int h) : width(w), height(h), rgb(size_t(w) * size_t(h) * 3, 40) {}
    void put(int x, int y, const uint8_t c[3]);
    void blit(const facetrain::GreyImage& g, int ox, int oy);
    // A B, G, R picture scaled by `scale` (<= 1, nearest sample) with its corner at (ox, oy).
    void blitBgr(const uint8_t* bgr, int width, int height, int stride, double scale, int ox, int oy);
    // The box scaled by `scale` about the origin, then moved by (ox, oy).
    void rect(const Box& b, int ox, int oy, const uint8_t c[3], int thickness, double scale = 1);
};

// Writes through a temporary name; throws facetrain::DataError on failure.
void writePng(const std::string& path, const Canvas& c);

}  // namespace faceeval
