// Photos for the retouch kit's tests: the project's test photo decoded with the project's codecs
// and converted to a kit image, conversion back to RGB, drawing, and PNG output into the build tree.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "retouchkit/engine.h"
#include "retouchkit/face_records.h"
#include "retouchkit/feature_params.h"
#include "retouchkit/kit_base.h"
#include "vmsys/codecs.h"

namespace vmrk_test {

// Interleaved 8-bit R, G, B.
struct RgbPhoto {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
    uint8_t* at(int32_t x, int32_t y) { return &rgb[(size_t(y) * width + x) * 3]; }
    const uint8_t* at(int32_t x, int32_t y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

// Pixels changed by more than 10 levels (the largest channel) outside the ellipse of a face
// square (x, y, w, h) grown by a fifth, where a profile's neck, ear and nape lie; `most` gets the
// largest such change.
int32_t changedBesideFaceSquare(const RgbPhoto& before, const RgbPhoto& after, const double* square,
                                int32_t* most);

inline std::string sourceDir() {
    const char* d = std::getenv("VM_SOURCE_DIR");
    return d ? d : ".";
}
inline std::string outputDir() {
    const char* d = std::getenv("VM_BINARY_DIR");
    std::string dir = std::string(d ? d : ".") + "/retouchkit_pictures";
    std::filesystem::create_directories(dir);
    return dir;
}

// A photo the project's codecs decode, as interleaved RGB; with `evenSides` cut to even width
// and height, as the kit's 4:2:0 images need. Empty when the file cannot be read as 8-bit.
RgbPhoto decodeRgb(const std::string& path, bool evenSides);

// The astronaut test photo (400 x 400).
inline RgbPhoto loadAstronaut() {
    const std::string path = sourceDir() + "/retouchkit/tests/data/astronaut.jpg";
    RgbPhoto photo = decodeRgb(path, false);
    if (!photo.width) ADD_FAILURE() << "cannot read " << path;
    return photo;
}

// The face as the editor hands it on once the user has dragged its eye dots onto the eyes: id 1,
// the eyes, the roll they make, and the box made from them (2.2 eye distances, centred half an
// eye distance below their midpoint).
inline vmrk::VMR_FACE faceFromEyes(double leftX, double leftY, double rightX, double rightY) {
    vmrk::VMR_FACE given{};
    given.id = 1;
    given.leftEye = {int32_t(std::lround(leftX)), int32_t(std::lround(leftY))};
    given.rightEye = {int32_t(std::lround(rightX)), int32_t(std::lround(rightY))};
    const float dx = float(given.rightEye.x - given.leftEye.x), dy = float(given.leftEye.y - given.rightEye.y);
    float a = std::atan2(dy, dx) * (360.0f / 6.2831853f);
    if (a < 0) a += 360.0f;
    given.rollAngle = int32_t(a <= 180.0f ? -a : 360.0f - a);
    const float side = 2.2f * std::sqrt(dx * dx + dy * dy);
    const float cx = float(given.leftEye.x) + (dx + dy) / 2.0f, cy = float(given.leftEye.y) - (dy - dx) / 2.0f;
    given.faceRect = {int32_t(cx - side / 2.0f), int32_t(cy - side / 2.0f), int32_t(side), int32_t(side)};
    return given;
}

// A cols x rows mosaic of the photo.
inline RgbPhoto tile(const RgbPhoto& p, int32_t cols, int32_t rows) {
    RgbPhoto m;
    m.width = p.width * cols;
    m.height = p.height * rows;
    m.rgb.resize(size_t(m.width) * m.height * 3);
    for (int32_t y = 0; y < m.height; ++y)
        for (int32_t x = 0; x < m.width; ++x) {
            const uint8_t* s = p.at(x % p.width, y % p.height);
            uint8_t* d = m.at(x, y);
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        }
    return m;
}

inline uint8_t clampByte(int32_t v) {
    return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// A kit image with its own plane memory.
struct KitPhoto {
    vmrk::ImageDescriptor image{};
    std::vector<uint8_t> planes[3];
};

// Full-range BT.601 YCbCr of one RGB pixel (floating point; test input only).
inline void toYcc(const uint8_t* p, int32_t* y, int32_t* cb, int32_t* cr) {
    const double r = p[0], g = p[1], b = p[2];
    *y = int32_t(0.299 * r + 0.587 * g + 0.114 * b + 0.5);
    *cb = int32_t(128 + (-0.168736 * r - 0.331264 * g + 0.5 * b) + 0.5);
    *cr = int32_t(128 + (0.5 * r - 0.418688 * g - 0.081312 * b) + 0.5);
}

// Converts an RGB photo (even width and height) to planar 4:2:0, semi-planar 4:2:0 (either chroma
// order), planar 4:2:2 or 4:4:4, or packed 4:2:2. Chroma comes from the top-left pixel of its block.
void toKitImage(const RgbPhoto& p, uint32_t format, KitPhoto* out);

// Y, Cb, Cr of pixel (x, y) of a kit image in one of the formats above.
inline void readYcc(const vmrk::ImageDescriptor& d, int32_t x, int32_t y, uint8_t* out) {
    using namespace vmrk;
    auto p = [&](int32_t n, int32_t i, int32_t j) {
        return d.planes[n].data[int64_t(j) * d.planes[n].stride + i];
    };
    switch (d.format) {
        case kFmtPlanar444:
            out[0] = p(0, x, y), out[1] = p(1, x, y), out[2] = p(2, x, y);
            break;
        case kFmtPlanar422:
            out[0] = p(0, x, y), out[1] = p(1, x / 2, y), out[2] = p(2, x / 2, y);
            break;
        case kFmtPlanar420:
            out[0] = p(0, x, y), out[1] = p(1, x / 2, y / 2), out[2] = p(2, x / 2, y / 2);
            break;
        case kFmtSemiPlanar420:
            out[0] = p(0, x, y), out[1] = p(1, x & ~1, y / 2), out[2] = p(1, (x & ~1) + 1, y / 2);
            break;
        case kFmtSemiPlanar420CrFirst:
            out[0] = p(0, x, y), out[2] = p(1, x & ~1, y / 2), out[1] = p(1, (x & ~1) + 1, y / 2);
            break;
        case kFmtPacked422YCbYCr:
            out[0] = p(0, 2 * x, y), out[1] = p(0, 4 * (x / 2) + 1, y), out[2] = p(0, 4 * (x / 2) + 3, y);
            break;
        case kFmtPacked422CbYCrY:
            out[0] = p(0, 2 * x + 1, y), out[1] = p(0, 4 * (x / 2), y), out[2] = p(0, 4 * (x / 2) + 2, y);
            break;
        default:
            out[0] = out[1] = out[2] = 0;
    }
}

RgbPhoto toRgb(const vmrk::ImageDescriptor& d);

inline void drawRect(RgbPhoto& p, int32_t x, int32_t y, int32_t w, int32_t h, const uint8_t* colour,
                     int32_t thick = 2) {
    for (int32_t j = y; j < y + h; ++j)
        for (int32_t i = x; i < x + w; ++i) {
            if (i < 0 || j < 0 || i >= p.width || j >= p.height) continue;
            const bool edge = i < x + thick || i >= x + w - thick || j < y + thick || j >= y + h - thick;
            if (!edge) continue;
            uint8_t* o = p.at(i, j);
            o[0] = colour[0], o[1] = colour[1], o[2] = colour[2];
        }
}
inline void drawCross(RgbPhoto& p, int32_t x, int32_t y, int32_t r, const uint8_t* colour) {
    for (int32_t k = -r; k <= r; ++k)
        for (int32_t t = -1; t <= 1; ++t) {
            const int32_t pts[2][2] = {{x + k, y + t}, {x + t, y + k}};
            for (const auto& q : pts)
                if (q[0] >= 0 && q[1] >= 0 && q[0] < p.width && q[1] < p.height) {
                    uint8_t* o = p.at(q[0], q[1]);
                    o[0] = colour[0], o[1] = colour[1], o[2] = colour[2];
                }
        }
}

// Writes the photo as a PNG into the build tree's picture folder; returns the path.
inline std::string savePng(const RgbPhoto& p, const std::string& name) {
    std::vector<uint8_t> bgr(p.rgb.size());
    for (size_t i = 0; i < p.rgb.size(); i += 3)
        bgr[i] = p.rgb[i + 2], bgr[i + 1] = p.rgb[i + 1], bgr[i + 2] = p.rgb[i];
    vmsys::codecs::FrameView view;
    view.width = uint32_t(p.width);
    view.height = uint32_t(p.height);
    view.channels = 3;
    view.bitsPerSample = 8;
    view.stride = size_t(p.width) * 3;
    view.pixels = bgr.data();
    const std::string path = outputDir() + "/" + name;
    EXPECT_EQ(vmsys::codecs::encodeFile(path, vmsys::codecs::ContainerFormat::Png, view, {}),
              vmsys::codecs::Status::Ok)
        << path;
    return path;
}

// The settings that run one feature alone at full strength (`level`, a field of the settings),
// with the smoothing mode and type the kit recommends for the first of `faces`, as a feature is
// compared with the photo the kit holds; false where the kit recommends nothing.
inline bool aloneAtFull(vmrk::RetouchEngine* engine, const vmrk::ImageDescriptor* image, vmrk::VMR_FACE* faces,
                        int32_t vmrk::FaceRetouchSettings::*level, vmrk::FaceRetouchSettings* only) {
    vmrk::FaceRetouchSettings recommended{};
    if (engine->ops->recommendSettings(engine, image, faces, 1, &recommended) != vmrk::kKitOk) return false;
    *only = vmrk::FaceRetouchSettings{};
    only->smoothingMode = recommended.smoothingMode;
    only->smoothingType = recommended.smoothingType;
    only->*level = 255;
    return true;
}

}  // namespace vmrk_test
