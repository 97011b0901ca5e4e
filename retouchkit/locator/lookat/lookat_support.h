// Shared by the locator's developer programs: grey crops of the face data bundle with their
// eye points, enlarging and turning them, drawing on an RGB copy and writing it as PNG.
#pragma once

#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace vmlookat {

// Takes two face crops out of a binary bundle, enlarges and turns them, and puts them with their
// marks into a PNG. readCrops fills two Crop values, and transform makes a new Crop whose eye
// points have moved with the pixels, so marks drawn from them still land on the eyes. An Rgb is
// then built from the grey pixels, drawn on in its own enlarged coordinates, and handed to
// writePng.
struct Grey {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

struct Crop {
    std::string name;
    Grey image;
    double eyes[4];  // image-left eye x, y, image-right eye x, y
};

struct Rgb {
    int32_t width, height;
    std::vector<uint8_t> data;
    // Members are initialised in declaration order, so data is sized from the zoomed width and
    // height. Each grey pixel becomes a zoom x zoom block: at zoom 3, output columns 0 to 2 read
    // grey column 0.
    Rgb(const uint8_t* grey, int32_t w, int32_t h, int32_t zoom)
        : width(w * zoom), height(h * zoom), data(size_t(width) * size_t(height) * 3) {
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c)
                    data[(size_t(y) * size_t(width) + size_t(x)) * 3 + size_t(c)] =
                        grey[(y / zoom) * w + x / zoom];
    }
    // Draws the two diagonals of a square, so the pixels between the arms stay visible; put drops
    // what falls off the image. With r = 2 it sets 9 distinct pixels.
    void cross(double x, double y, const uint8_t colour[3], int r) {
        const int32_t cx = int32_t(std::lround(x)), cy = int32_t(std::lround(y));
        for (int32_t k = -r; k <= r; ++k) {
            put(cx + k, cy + k, colour);
            put(cx + k, cy - k, colour);
        }
    }
    void put(int32_t px, int32_t py, const uint8_t colour[3]) {
        if (px < 0 || py < 0 || px >= width || py >= height) return;
        std::memcpy(&data[(size_t(py) * size_t(width) + size_t(px)) * 3], colour, 3);
    }
    void dot(double x, double y, const uint8_t colour[3], int r) {
        const int32_t cx = int32_t(std::lround(x)), cy = int32_t(std::lround(y));
        for (int32_t dy = -r; dy <= r; ++dy)
            for (int32_t dx = -r; dx <= r; ++dx) {
                const int32_t px = cx + dx, py = cy + dy;
                if (px < 0 || py < 0 || px >= width || py >= height) continue;
                std::memcpy(&data[(size_t(py) * size_t(width) + size_t(px)) * 3], colour, 3);
            }
    }
};

inline bool writePng(const std::string& path, const Rgb& img) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports an error by a longjmp back to the setjmp below; volatile keeps ok well
    // defined after that jump.
    volatile bool ok = png && info;
    if (ok && setjmp(png_jmpbuf(png))) {
        ok = false;
    } else if (ok) {
        png_init_io(png, f);
        png_set_IHDR(png, info, png_uint_32(img.width), png_uint_32(img.height), 8, PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int32_t y = 0; y < img.height; ++y)
            png_write_row(png, const_cast<png_bytep>(&img.data[size_t(y) * size_t(img.width) * 3]));
        png_write_end(png, nullptr);
    }
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    // fclose comes first so that the file is closed even when ok is false. Its result counts
    // because the last buffered bytes are written out there.
    return std::fclose(f) == 0 && ok;
}

// Colour per feature: brows, eyes, nose, outer lips, inner lip line, contour.
inline const uint8_t* colourOf(int i) {
    static const uint8_t colours[6][3] = {{255, 220, 0}, {0, 255, 255}, {255, 0, 255},
                                          {255, 40, 40}, {255, 140, 0}, {40, 255, 40}};
    // The ranges follow the landmark order that placeInitialPose also uses: eyes at 12 to 23,
    // outer lips at 32 to 43.
    if (i < 12) return colours[0];
    if (i < 24) return colours[1];
    if (i < 32) return colours[2];
    if (i < 44) return colours[3];
    if (i < 47) return colours[4];
    return colours[5];
}

inline double sampleBilinear(const Grey& g, double x, double y) {
    if (x < 0 || y < 0 || x > g.width - 1 || y > g.height - 1) return 0;
    // The cell start stops at width - 2 so that i + 1 stays inside: x = width - 1 gives fx = 1 and
    // takes the last column alone. The image must be at least 2 pixels each way.
    const int32_t i = std::min(int32_t(x), g.width - 2), j = std::min(int32_t(y), g.height - 2);
    const double fx = x - i, fy = y - j;
    auto p = [&](int32_t a, int32_t b) { return double(g.pixels[size_t(b * g.width + a)]); };
    return (p(i, j) * (1 - fx) + p(i + 1, j) * fx) * (1 - fy) +
           (p(i, j + 1) * (1 - fx) + p(i + 1, j + 1) * fx) * fy;
}

// Enlarges by zoom, then turns by degrees (clockwise on screen) about the centre of a canvas of
// the given side; the eye points go along.
inline Crop transform(const Crop& in, const std::string& name, double zoom, double degrees, int32_t side) {
    Crop out;
    out.name = name;
    out.image.width = out.image.height = side;
    out.image.pixels.assign(size_t(side) * size_t(side), 0);
    const double r = degrees * M_PI / 180, c = std::cos(r), s = std::sin(r);
    // Centres lie between pixels for even sides, 63.5 for 128. The input's width serves for both
    // axes, so the crop has to be square.
    const double cin = (in.image.width - 1) / 2.0, cout = (side - 1) / 2.0;
    for (int32_t y = 0; y < side; ++y)
        for (int32_t x = 0; x < side; ++x) {
            // Inverse map: output pixel -> turned back -> shrunk into the input.
            const double dx = x - cout, dy = y - cout;
            const double ux = c * dx + s * dy, uy = -s * dx + c * dy;
            out.image.pixels[size_t(y * side + x)] =
                uint8_t(std::lround(sampleBilinear(in.image, cin + ux / zoom, cin + uy / zoom)));
        }
    for (int k = 0; k < 2; ++k) {
        // Forward map, the inverse of the one above: at zoom 2, no turn and side 256, an eye at x
        // = 50 in a 128 crop goes to 127.5 + (50 - 63.5) * 2 = 100.5.
        const double dx = (in.eyes[2 * k] - cin) * zoom, dy = (in.eyes[2 * k + 1] - cin) * zoom;
        out.eyes[2 * k] = cout + c * dx - s * dy;
        out.eyes[2 * k + 1] = cout + s * dx + c * dy;
    }
    return out;
}

// Takes the first usable record of view 0 and of view 1 and stops reading once it has both. A
// false result can leave one of the two crops already filled.
inline bool readCrops(const std::string& path, Crop* frontal, Crop* halfProfile) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    char header[64];
    if (!in.read(header, 64) || std::memcmp(header, "FACEBIN1", 8) != 0) return false;
    uint32_t recordSize = 0, count = 0;
    std::memcpy(&recordSize, header + 12, 4);
    std::memcpy(&count, header + 16, 4);
    // The fixed offsets below belong to this record size: the pixels start at 9272, and 9272 + 128
    // * 128 = 25656 is the end of the record.
    if (recordSize != 25656) return false;
    std::vector<uint8_t> record(recordSize);
    bool haveFrontal = false, haveHalf = false;
    for (uint32_t i = 0; i < count && !(haveFrontal && haveHalf); ++i) {
        if (!in.read(reinterpret_cast<char*>(record.data()), recordSize)) return false;
        const uint8_t view = record[4], flags = record[6];
        if (!(flags & 1) || (flags & 2)) continue;
        Crop* target = view == 0 && !haveFrontal ? frontal : view == 1 && !haveHalf ? halfProfile : nullptr;
        if (!target) continue;
        float eyes[4];
        std::memcpy(eyes, &record[40], 16);
        for (int k = 0; k < 4; ++k) target->eyes[k] = eyes[k];
        target->image.width = target->image.height = 128;
        target->image.pixels.assign(record.begin() + 9272, record.begin() + 9272 + 128 * 128);
        (view == 0 ? haveFrontal : haveHalf) = true;
    }
    return haveFrontal && haveHalf;
}

}  // namespace vmlookat
