// Red eyes as a flash makes them, painted at test time into the bundle's photos of people
// (see data/README.md for their sources and credits): a pupil tinted from bright to dull and
// dark red, brighter in the middle, shaded towards its rim, with the flash's catchlight,
// clipped to the eye's opening (the lids cover what they cover), the photo's own grain kept
// and the whole passed through JPEG as a camera stores it. A glass-like overlay (a lens's
// tint, lowered contrast and a reflection across it) can lie over the eyes, and the painted
// photo can be cut down to a close-up of both eyes with no whole face in it.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bundle_group.h"

namespace redeyes {

struct Tint {
    const char* name;
    int r, g, b;
};

// From a young child's saturated flash red to the dull and dark reds of an adult's
// pupil, whose retina reflects less and whose iris shades the pupil's edge.
inline const std::array<Tint, 5>& tints() {
    static const std::array<Tint, 5> t = {{{"bright", 205, 20, 25},
                                           {"crimson", 178, 52, 48},
                                           {"dull", 150, 80, 72},
                                           {"brick", 128, 62, 52},
                                           {"dark", 107, 44, 41}}};
    return t;
}

// An eye's opening as the bundle's 68-point landmarks outline it, in a photo's pixels.
using Outline = std::vector<std::array<double, 2>>;

inline bool insideOutline(const Outline& o, double x, double y) {
    bool in = false;
    for (size_t i = 0, j = o.size() - 1; i < o.size(); j = i++) {
        const double xi = o[i][0], yi = o[i][1], xj = o[j][0], yj = o[j][1];
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
    }
    return in;
}

// A frontal or half-profile face of the bundle: its photo, eyes, person and the two eye
// openings (image-left first), in the photo's own pixels.
struct Face {
    std::string photo, person, view;
    bundle::Eyes eyes;
    double box[4] = {0, 0, 0, 0};
    Outline openings[2];
};

inline std::vector<std::string> tabs(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream row(line);
    std::string f;
    while (std::getline(row, f, '\t')) out.push_back(f);
    return out;
}

// Every face of photos.tsv with labelled eyes, in the file's order; the eye openings from
// the unaligned crop's landmarks (points 36-41 and 42-47) mapped onto the photo.
inline std::vector<Face> labelledFaces() {
    std::map<std::string, std::vector<double>> crops;
    {
        std::ifstream in(bundle::folder() + "/landmarks.tsv");
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            const std::vector<std::string> c = tabs(line);
            if (c.size() < 2 + 136 || c[1] != "U") continue;
            std::vector<double>& v = crops[c[0]];
            for (size_t i = 2; i < 2 + 136; ++i) v.push_back(std::atof(c[i].c_str()));
        }
    }
    std::vector<Face> faces;
    std::ifstream in(bundle::folder() + "/photos.tsv");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        const std::vector<std::string> c = tabs(line);
        if (c.size() < 16 || c[1] != "face" || c[6] == "nan" || c[10] == "profile") continue;
        Face f;
        f.photo = c[0];
        f.view = c[10];
        f.person = c[14];
        for (int k = 0; k < 4; ++k) f.box[k] = std::atof(c[2 + k].c_str());
        f.eyes = bundle::Eyes{std::atof(c[6].c_str()), std::atof(c[7].c_str()), std::atof(c[8].c_str()),
                              std::atof(c[9].c_str())};
        const auto it = crops.find(c[15]);
        if (it != crops.end()) {
            for (int e = 0; e < 2; ++e)
                for (int p = 36 + 6 * e; p < 42 + 6 * e; ++p)
                    f.openings[e].push_back({f.box[0] + (it->second[2 * p] - 24) * f.box[2] / 80,
                                             f.box[1] + (it->second[2 * p + 1] - 24) * f.box[3] / 80});
            // The landmarks' eye 36-41 is the image-left one; keep the order of the labels.
            const auto mean = [](const Outline& o) {
                double s = 0;
                for (const auto& p : o) s += p[0];
                return s / double(o.size());
            };
            if (mean(f.openings[0]) > mean(f.openings[1])) std::swap(f.openings[0], f.openings[1]);
        }
        faces.push_back(f);
    }
    return faces;
}

struct Pupil {
    double cx = 0, cy = 0, diameter = 0;
    Tint tint{"bright", 205, 20, 25};
    const Outline* opening = nullptr;  // none: the whole disk shows
    uint32_t seed = 1;
};

inline double lumaOf(const uint8_t* bgr) { return 0.114 * bgr[0] + 0.587 * bgr[1] + 0.299 * bgr[2]; }

// Paints one flash-red pupil. Each pixel is sampled 4 x 4 times, so a pupil of two pixels
// across still has its soft, partly covered rim.
inline void paintPupil(bundle::Picture& p, const Pupil& u) {
    const double R = u.diameter / 2;
    if (p.empty() || R <= 0) return;
    const double edge = std::max(0.6, 0.22 * R);
    const double clR = std::max(0.3, 0.16 * R);                    // the catchlight
    const double clx = u.cx - 0.28 * R, cly = u.cy - 0.32 * R;
    // The iris's own brightness round the pupil, to keep the photo's texture in the red.
    double sum = 0;
    int n = 0;
    for (int y = int(u.cy - R); y <= int(u.cy + R); ++y)
        for (int x = int(u.cx - R); x <= int(u.cx + R); ++x)
            if (x >= 0 && y >= 0 && x < p.width && y < p.height) sum += lumaOf(p.at(x, y)), ++n;
    const double meanLuma = n ? sum / n : 100;
    uint32_t state = 0x9e3779b9u ^ (u.seed * 2654435761u);
    auto noise = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return (double(state & 0xffff) / 65535.0 - 0.5) * 2;  // -1..1
    };
    for (int y = int(std::floor(u.cy - R - 1)); y <= int(std::ceil(u.cy + R + 1)); ++y)
        for (int x = int(std::floor(u.cx - R - 1)); x <= int(std::ceil(u.cx + R + 1)); ++x) {
            if (x < 0 || y < 0 || x >= p.width || y >= p.height) continue;
            double red = 0, light = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx) {
                    const double fx = x + (sx + 0.5) / 4 - 0.5, fy = y + (sy + 0.5) / 4 - 0.5;
                    if (u.opening && !u.opening->empty() && !insideOutline(*u.opening, fx, fy)) continue;
                    const double d = std::hypot(fx - u.cx, fy - u.cy);
                    red += std::clamp((R - d) / edge + 0.5, 0.0, 1.0) / 16;
                    const double dl = std::hypot(fx - clx, fy - cly);
                    light += std::clamp((clR - dl) / std::max(0.3, 0.5 * clR) + 0.5, 0.0, 1.0) / 16;
                }
            if (red <= 0) continue;
            light = std::min(light, red);
            uint8_t* px = p.at(x, y);
            const double d = std::hypot(x - u.cx, y - u.cy) / R;
            // Brighter in the middle, darker where the iris shades the rim; the photo's grain
            // and a little sensor noise on top.
            const double shade = std::clamp(1.1 - 0.3 * d * d, 0.7, 1.1) *
                                 (1 + 0.15 * std::clamp((lumaOf(px) - meanLuma) / 60, -1.0, 1.0)) *
                                 (1 + 0.04 * noise());
            const double col[3] = {u.tint.b * shade, u.tint.g * shade, u.tint.r * shade};
            const double white[3] = {240, 246, 250};
            for (int c = 0; c < 3; ++c) {
                const double v = px[c] * (1 - red) + col[c] * (red - light) + white[c] * light;
                px[c] = uint8_t(std::clamp(std::lround(v), 0L, 255L));
            }
        }
}

// A spectacle lens over the rectangle: a faint tint, contrast lowered towards the lens's
// own haze, and a soft diagonal reflection of a window across it.
inline void glassOver(bundle::Picture& p, double x0, double y0, double x1, double y1) {
    const double w = x1 - x0, h = y1 - y0;
    for (int y = std::max(0, int(y0)); y < std::min(p.height, int(y1)); ++y)
        for (int x = std::max(0, int(x0)); x < std::min(p.width, int(x1)); ++x) {
            const double u = (x - x0) / w, v = (y - y0) / h;
            // Soft lens border, so the rim is no hard step.
            const double inside = std::clamp(std::min({u, 1 - u, v, 1 - v}) * 12, 0.0, 1.0);
            const double band = std::exp(-std::pow(((u - 0.3) + (v - 0.5) * 0.8) / 0.08, 2));
            uint8_t* px = p.at(x, y);
            const double tint[3] = {1.03, 1.0, 0.95};  // B, G, R: a cool coating
            for (int c = 0; c < 3; ++c) {
                const double lowered = 0.85 * px[c] + 0.15 * 150;
                const double seen = lowered * tint[c] + 40 * band;
                px[c] = uint8_t(std::clamp(std::lround(px[c] + inside * (seen - px[c])), 0L, 255L));
            }
        }
}

// The picture as a camera stores it: JPEG at `quality` (0..1), decoded back. Empty on
// failure. The file is written under `dir` and removed.
inline bundle::Picture throughJpeg(const bundle::Picture& p, const std::string& dir, float quality) {
    const std::string path = dir + "/red_eyes_round_trip.jpg";
    if (!bundle::writeJpeg(path, p, quality)) return {};
    bundle::Picture back = bundle::load(path);
    std::remove(path.c_str());
    return back;
}

// The part of a picture from (x0, y0), w x h, clipped to the picture.
inline bundle::Picture cut(const bundle::Picture& p, int x0, int y0, int w, int h) {
    x0 = std::clamp(x0, 0, p.width - 1);
    y0 = std::clamp(y0, 0, p.height - 1);
    w = std::min(w, p.width - x0);
    h = std::min(h, p.height - y0);
    bundle::Picture c;
    c.width = w;
    c.height = h;
    c.bgr.resize(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y) std::memcpy(c.at(0, y), p.at(x0, y0 + y), size_t(w) * 3);
    return c;
}

// The wall behind a party photo's faces: grey, darker at the top, a little warmer to the right.
inline bundle::Picture gradedWall(int width, int height) {
    bundle::Picture wall;
    wall.width = width;
    wall.height = height;
    wall.bgr.resize(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* px = wall.at(x, y);
            px[0] = uint8_t(80 + y / 10);
            px[1] = uint8_t(85 + y / 12);
            px[2] = uint8_t(95 + x / 40);
        }
    return wall;
}

// The lens rectangles of a pair of spectacles round both eyes.
inline void spectacles(bundle::Picture& p, const bundle::Eyes& e) {
    const double d = e.distance();
    for (int k = 0; k < 2; ++k) {
        const double cx = k ? e.rx : e.lx, cy = k ? e.ry : e.ly;
        glassOver(p, cx - 0.42 * d, cy - 0.3 * d, cx + 0.42 * d, cy + 0.32 * d);
    }
}

}  // namespace redeyes
