/*
 * Draws grey pictures, colour pictures and box outlines into an RGB pixel buffer, then saves it as
 * a PNG. All drawing ends in put, which drops pixels outside the canvas, so pictures and outlines
 * may hang over its edge. Later calls paint over earlier ones, so an outline has to be drawn after
 * the picture it marks.
 */
#include "sheet.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace faceeval {

using facetrain::DataError;

void Canvas::put(int x, int y, const uint8_t c[3]) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    std::copy(c, c + 3, &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]);
}

void Canvas::blit(const facetrain::GreyImage& g, int ox, int oy) {
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x) {
            const uint8_t v = g.at(x, y), c[3] = {v, v, v};
            put(ox + x, oy + y, c);
        }
}

void Canvas::blitBgr(const uint8_t* bgr, int w, int h, int stride, double scale, int ox, int oy) {
    const int sw = int(w * scale), sh = int(h * scale);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x) {
            // The min keeps a quotient that rounds up to w or h from reading past the last column
            // or row.
            const int sx = std::min(w - 1, int(x / scale)), sy = std::min(h - 1, int(y / scale));
            const uint8_t* p = bgr + size_t(sy) * size_t(stride) + size_t(sx) * 3;
            const uint8_t c[3] = {p[2], p[1], p[0]};
            put(ox + x, oy + y, c);
        }
}

void Canvas::rect(const Box& b, int ox, int oy, const uint8_t c[3], int thickness, double scale) {
    const int x0 = int(std::lround(b.x * scale)) + ox, y0 = int(std::lround(b.y * scale)) + oy;
    // The far edge is inclusive, hence the - 1: x 10, w 20 at scale 0.5 covers columns 5 to 14.
    const int x1 = int(std::lround((b.x + b.w) * scale)) - 1 + ox, y1 = int(std::lround((b.y + b.h) * scale)) - 1 + oy;
    // Each further ring lies one pixel outside the last, so thickness never covers the box's
    // inside.
    for (int t = 0; t < thickness; ++t) {
        for (int x = x0 - t; x <= x1 + t; ++x) put(x, y0 - t, c), put(x, y1 + t, c);
        for (int y = y0 - t; y <= y1 + t; ++y) put(x0 - t, y, c), put(x1 + t, y, c);
    }
}

void writePng(const std::string& path, const Canvas& c) {
    const std::string temporary = path + ".tmp";
    FILE* f = std::fopen(temporary.c_str(), "wb");
    if (!f) throw DataError("cannot write " + temporary);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    volatile bool ok = png && info;
    // A libpng error jumps back here, and the cleanup below still runs.
    if (ok && setjmp(png_jmpbuf(png)))
        ok = false;
    else if (ok) {
        png_init_io(png, f);
        png_set_IHDR(png, info, png_uint_32(c.width), png_uint_32(c.height), 8, PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < c.height; ++y)
            png_write_row(png, const_cast<png_bytep>(&c.rgb[size_t(y) * size_t(c.width) * 3]));
        png_write_end(png, nullptr);
    }
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    // Closing flushes buffered data, so a write error may show only now; it must be checked before
    // the rename.
    if (std::fclose(f) != 0) ok = false;
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        throw DataError("cannot write " + path);
    }
}

}  // namespace faceeval
