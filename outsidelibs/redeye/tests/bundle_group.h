// Photos of the face bundle (../shared/facedata beside the project) as the tests of the
// retouching that must land on the features use them: a portrait with its labelled eyes,
// a portrait with red pupils painted in, and the noisy group of six in which red-eye and
// teeth whitening were seen on lips, eyes and a collar. Made at test time from the bundle;
// its photos are from the Face Research Lab London Set (DeBruine, L. & Jones, B. (2017),
// figshare, doi:10.6084/m9.figshare.5047666.v5), CC BY 4.0.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vmsys/codecs.h"

namespace bundle {

// 8-bit blue-first pixels, rows of width x 3 bytes.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> bgr;
    uint8_t* at(int x, int y) { return bgr.data() + (size_t(y) * width + x) * 3; }
    const uint8_t* at(int x, int y) const { return bgr.data() + (size_t(y) * width + x) * 3; }
    bool empty() const { return bgr.empty(); }
};

// A labelled face: both eye centres, in the picture's pixels.
struct Eyes {
    double lx = 0, ly = 0, rx = 0, ry = 0;
    double distance() const { return std::hypot(rx - lx, ry - ly); }
    double midX() const { return (lx + rx) / 2; }
    double midY() const { return (ly + ry) / 2; }
};

inline std::string folder() {
    const char* source = std::getenv("VM_SOURCE_DIR");
    return std::string(source ? source : ".") + "/../shared/facedata";
}

inline Picture load(const std::string& path) {
    Picture p;
    vmsys::codecs::Frame f;
    if (vmsys::codecs::decodeFile(path, f) != vmsys::codecs::Status::Ok || f.bitsPerSample != 8 || f.channels < 3)
        return p;
    p.width = int(f.width);
    p.height = int(f.height);
    p.bgr.resize(size_t(p.width) * p.height * 3);
    for (int y = 0; y < p.height; ++y) {
        const uint8_t* row = f.pixels.data() + size_t(y) * f.stride();
        if (f.bytesPerPixel() == 3) {
            std::memcpy(p.at(0, y), row, size_t(p.width) * 3);
            continue;
        }
        for (int x = 0; x < p.width; ++x) std::memcpy(p.at(x, y), row + size_t(x) * f.bytesPerPixel(), 3);
    }
    return p;
}

// A bundle photo by its name without ".jpg".
inline Picture photo(const std::string& name) { return load(folder() + "/photos/" + name + ".jpg"); }

// The eyes photos.tsv gives for a photo, in its own 675 x 675 pixels; false when it has none.
inline bool labelledEyes(const std::string& name, Eyes& eyes) {
    std::ifstream in(folder() + "/photos.tsv");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string field;
        std::vector<std::string> fields;
        while (std::getline(row, field, '\t')) fields.push_back(field);
        if (fields.size() < 10 || fields[0] != name || fields[1] != "face") continue;
        eyes = Eyes{std::atof(fields[6].c_str()), std::atof(fields[7].c_str()), std::atof(fields[8].c_str()),
                    std::atof(fields[9].c_str())};
        return true;
    }
    return false;
}

// std::lround of a double in long's range, without the library call or a branch that the
// samples' fractions would mispredict: the photo sweeps round every sample of every resampled
// picture. v less its whole number is exact, so halves go away from zero as there.
inline long roundedHalfAway(double v) {
    const long whole = static_cast<long>(v);  // towards zero
    const double f = v - static_cast<double>(whole);
    return whole + static_cast<long>(f >= 0.5) - static_cast<long>(f <= -0.5);
}

// Bilinear resampling to w x h (pixel centres mapped onto pixel centres).
inline Picture resized(const Picture& s, int w, int h) {
    Picture d;
    d.width = w;
    d.height = h;
    d.bgr.resize(size_t(w) * h * 3);
    // Each column's two source columns and weight, the same for every row.
    std::vector<int> left(static_cast<size_t>(w)), right(static_cast<size_t>(w));
    std::vector<double> weight(static_cast<size_t>(w));
    for (int x = 0; x < w; ++x) {
        const double sx = std::clamp((x + 0.5) * s.width / w - 0.5, 0.0, double(s.width - 1));
        left[size_t(x)] = int(sx);
        right[size_t(x)] = std::min(s.width - 1, left[size_t(x)] + 1);
        weight[size_t(x)] = sx - left[size_t(x)];
    }
    // A source row resampled along x; an enlarged picture reads each one for several rows.
    auto along = [&](int y, std::vector<double>& out) {
        out.resize(size_t(w) * 3);
        for (int x = 0; x < w; ++x) {
            const double fx = weight[size_t(x)];
            const uint8_t *a = s.at(left[size_t(x)], y), *b = s.at(right[size_t(x)], y);
            for (int c = 0; c < 3; ++c) out[size_t(x) * 3 + c] = a[c] * (1 - fx) + b[c] * fx;
        }
    };
    std::vector<double> top, bottom;
    int topRow = -1, bottomRow = -1;
    for (int y = 0; y < h; ++y) {
        const double sy = std::clamp((y + 0.5) * s.height / h - 0.5, 0.0, double(s.height - 1));
        const int y0 = int(sy), y1 = std::min(s.height - 1, y0 + 1);
        const double fy = sy - y0;
        if (y0 != topRow) {
            if (y0 == bottomRow) std::swap(top, bottom), std::swap(topRow, bottomRow);
            else along(y0, top), topRow = y0;
        }
        if (y1 != bottomRow) along(y1, bottom), bottomRow = y1;
        uint8_t* out = d.at(0, y);
        for (size_t i = 0; i < size_t(w) * 3; ++i) {
            // std::lround of a sample, which is never below 0: its whole number, up from a half.
            const double v = top[i] * (1 - fy) + bottom[i] * fy;
            const int whole = static_cast<int>(v);
            out[i] = uint8_t(whole + static_cast<int>(v - whole >= 0.5));
        }
    }
    return d;
}

inline bool writeJpeg(const std::string& path, const Picture& p, float quality) {
    const vmsys::codecs::FrameView view{uint32_t(p.width), uint32_t(p.height), 3, 8, size_t(p.width) * 3,
                                        p.bgr.data()};
    vmsys::codecs::WriteOptions o;
    o.quality = quality;
    return vmsys::codecs::encodeFile(path, vmsys::codecs::ContainerFormat::Jpeg, view, o) ==
           vmsys::codecs::Status::Ok;
}

// Seeded sensor noise of about `sigma` levels (four uniform draws summed), the same every run.
inline void addNoise(Picture& p, double sigma) {
    uint32_t state = 0x2545f491u;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    const double scale = sigma * std::sqrt(3.0) / 256.0;
    for (uint8_t& v : p.bgr) {
        const uint32_t r = next();
        const int sum = int(r & 0xff) + int((r >> 8) & 0xff) + int((r >> 16) & 0xff) + int(r >> 24) - 510;
        v = uint8_t(std::clamp(int(roundedHalfAway(v + sum * scale)), 0, 255));
    }
}

// The group of six: a 3 x 2 montage of 2000 x 2000 tiles (6000 x 4000), top row first.
constexpr int kTile = 2000;
inline const std::vector<std::string>& groupNames() {
    static const std::vector<std::string> names = {"lon_smiling_front_003_08", "lon_smiling_front_012_08",
                                                   "lon_neutral_front_010_03", "lon_smiling_front_033_08",
                                                   "lon_smiling_front_038_08", "lon_neutral_front_020_03"};
    return names;
}

// The group's labelled eyes, in the montage's pixels, face by face.
inline std::vector<Eyes> groupEyes() {
    std::vector<Eyes> out;
    for (size_t i = 0; i < groupNames().size(); ++i) {
        Eyes e;
        if (!labelledEyes(groupNames()[i], e)) return {};
        const double k = kTile / 675.0, ox = double(i % 3) * kTile, oy = double(i / 3) * kTile;
        out.push_back(Eyes{e.lx * k + ox, e.ly * k + oy, e.rx * k + ox, e.ry * k + oy});
    }
    return out;
}

// The montage with mild noise, before JPEG coding; empty when a photo is missing.
inline Picture groupPicture() {
    Picture g;
    g.width = 3 * kTile;
    g.height = 2 * kTile;
    g.bgr.assign(size_t(g.width) * g.height * 3, 0);
    for (size_t i = 0; i < groupNames().size(); ++i) {
        const Picture p = photo(groupNames()[i]);
        if (p.empty()) return {};
        const Picture tile = resized(p, kTile, kTile);
        const int ox = int(i % 3) * kTile, oy = int(i / 3) * kTile;
        for (int y = 0; y < kTile; ++y) std::memcpy(g.at(ox, oy + y), tile.at(0, y), size_t(kTile) * 3);
    }
    addNoise(g, 6.0);
    return g;
}

// The group as the photo a user opens: the montage written as a JPEG of quality 92 into
// `dir`, decoded back when `decoded` is given. Answers the path, empty on failure.
inline std::string groupJpeg(const std::string& dir, Picture* decoded = nullptr) {
    const Picture g = groupPicture();
    const std::string path = dir + "/group_of_six.jpg";
    if (g.empty() || !writeJpeg(path, g, 0.92f)) return {};
    if (decoded) *decoded = load(path);
    return path;
}

// Red pupils painted into a portrait at its labelled eyes: a disk of radius `radius` (in
// the portrait's pixels) per eye, flash red in the middle and blended out over its last
// third, so that the iris stays around it. True when the photo has labelled eyes.
inline bool paintRedPupils(Picture& p, const Eyes& eyes, double radius) {
    if (p.empty() || radius <= 0) return false;
    for (int k = 0; k < 2; ++k) {
        const double cx = k ? eyes.rx : eyes.lx, cy = k ? eyes.ry : eyes.ly;
        for (int y = int(cy - radius - 1); y <= int(cy + radius + 1); ++y)
            for (int x = int(cx - radius - 1); x <= int(cx + radius + 1); ++x) {
                if (x < 0 || y < 0 || x >= p.width || y >= p.height) continue;
                const double d = std::hypot(x - cx, y - cy);
                const double w = std::clamp((radius - d) / (radius / 3), 0.0, 1.0);
                if (w <= 0) continue;
                uint8_t* px = p.at(x, y);
                const double red[3] = {40, 35, 205};  // B, G, R
                for (int c = 0; c < 3; ++c) px[c] = uint8_t(std::lround(px[c] * (1 - w) + red[c] * w));
            }
    }
    return true;
}

}  // namespace bundle
