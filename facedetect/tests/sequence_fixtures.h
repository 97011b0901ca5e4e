// Video frames made from one whole photo: each frame is the photo under a similarity transform
// (the face square moved, scaled and turned in the picture plane) with light noise, as one
// buffer of luma and interleaved half-resolution chroma (format 14). The test of tracking mode
// and the detector's benchmark share it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace fdseq {

// A photo as R, G, B bytes with its face square (x, y, side, in its pixels).
struct Photo {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    double faceX = 0, faceY = 0, faceSide = 0;
};

// Where a frame shows the face square: its centre, its side and its roll (degrees clockwise on
// screen), all in frame pixels.
struct Pose {
    double cx, cy, side, roll;
};

// The upright square of the posed face, the detector's kind of box.
struct Truth {
    double x, y, side;
};
inline Truth truthOf(const Pose& p) {
    return Truth{p.cx - p.side / 2, p.cy - p.side / 2, p.side};
}

// Renders the photo so that its face square lands on the pose, into a width x height frame of
// format 14 (width x height luma bytes, then height / 2 rows of width bytes of Cb, Cr pairs).
// Outside the photo its border pixels repeat. `seed` draws the noise (up to 3 levels of luma).
inline void render(const Photo& photo, const Pose& pose, int width, int height, uint32_t seed,
                   std::vector<uint8_t>& out) {
    out.resize(static_cast<size_t>(width) * height + static_cast<size_t>(width) * (height / 2));
    const double k = photo.faceSide / pose.side;  // photo pixels per frame pixel
    const double t = pose.roll * M_PI / 180.0, c = std::cos(t) * k, s = std::sin(t) * k;
    const double pcx = photo.faceX + photo.faceSide / 2, pcy = photo.faceY + photo.faceSide / 2;
    auto sample = [&](double u, double v, int channel) {
        u = std::clamp(u, 0.0, photo.width - 1.0);
        v = std::clamp(v, 0.0, photo.height - 1.0);
        const int u0 = std::min(static_cast<int>(u), photo.width - 2),
                  v0 = std::min(static_cast<int>(v), photo.height - 2);
        const double fu = u - u0, fv = v - v0;
        auto at = [&](int x, int y) {
            return double(photo.rgb[(static_cast<size_t>(y) * photo.width + x) * 3 + channel]);
        };
        return (at(u0, v0) * (1 - fu) + at(u0 + 1, v0) * fu) * (1 - fv) +
               (at(u0, v0 + 1) * (1 - fu) + at(u0 + 1, v0 + 1) * fu) * fv;
    };
    uint32_t state = seed * 2654435761u + 12345u;
    uint8_t* luma = out.data();
    uint8_t* chroma = out.data() + static_cast<size_t>(width) * height;
    for (int y = 0; y + 1 < height; y += 2)
        for (int x = 0; x + 1 < width; x += 2) {
            double sum[3] = {0, 0, 0};
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    // The frame pixel turned back by the roll and scaled gives the photo pixel.
                    const double fx = x + dx + 0.5 - pose.cx, fy = y + dy + 0.5 - pose.cy;
                    const double u = c * fx + s * fy + pcx - 0.5, v = -s * fx + c * fy + pcy - 0.5;
                    const double r = sample(u, v, 0), g = sample(u, v, 1), b = sample(u, v, 2);
                    state = state * 1664525u + 1013904223u;
                    const double noise = static_cast<double>(state >> 29) - 3.5;
                    const double yy = 0.299 * r + 0.587 * g + 0.114 * b + noise;
                    luma[static_cast<size_t>(y + dy) * width + x + dx] =
                        static_cast<uint8_t>(std::clamp(yy + 0.5, 0.0, 255.0));
                    sum[0] += r, sum[1] += g, sum[2] += b;
                }
            const double r = sum[0] / 4, g = sum[1] / 4, b = sum[2] / 4;
            uint8_t* pair = chroma + static_cast<size_t>(y / 2) * width + x;
            pair[0] = static_cast<uint8_t>(
                std::clamp(128 - 0.168736 * r - 0.331264 * g + 0.5 * b + 0.5, 0.0, 255.0));
            pair[1] = static_cast<uint8_t>(
                std::clamp(128 + 0.5 * r - 0.418688 * g - 0.081312 * b + 0.5, 0.0, 255.0));
        }
}

// The path of the first face over `count` frames of width x height: it crosses most of the
// frame from left to right, grows from 0.7 to 1.4 times its middle size and turns to 20 degrees
// either way, smoothly.
inline Pose crossingPose(int i, int count, int width, int height) {
    const double t = count > 1 ? static_cast<double>(i) / (count - 1) : 0.0;
    const double middle = height * 0.25;
    const double scale = 1.05 - 0.35 * std::cos(M_PI * t);
    return Pose{width * (0.22 + 0.56 * t), height * (0.5 + 0.08 * std::sin(2 * M_PI * t)), middle * scale,
                20.0 * std::sin(2 * M_PI * t)};
}

// After a cut, another face over the spot where the first was last seen, at its size, upright
// within a few degrees and drifting slowly.
inline Pose afterCutPose(const Pose& last, int i) {
    return Pose{last.cx - 1.5 * i, last.cy + 0.5 * i, last.side * (1.0 - 0.004 * i), 4.0 * std::sin(0.3 * i)};
}

}  // namespace fdseq
