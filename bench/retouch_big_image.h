// The retouch benchmarks' 24-megapixel photo: a planar 4:2:0 image of 6000 x 4000 holding the
// kit's frontal portrait scaled so its face is 600 px wide, on a noisy blue-grey background.
#pragma once

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "retouchkit/kit_base.h"
#include "vmsys/codecs.h"

namespace retouchbench {

using vmrk::ImageDescriptor;

constexpr int kW = 6000, kH = 4000;

// The portrait (face square 336 px at 71, 172; eyes at 175,296 and 304,295) scaled so the
// face is 600 px wide, on a noisy blue-grey background.
struct BigImage {
    std::vector<uint8_t> y, u, v;
    ImageDescriptor d{};
    double scale = 600.0 / 336.2;
    int ox = 2500, oy = 1200;
    bool ok = false;
    BigImage() : y(size_t(kW) * kH), u(size_t(kW / 2) * (kH / 2)), v(size_t(kW / 2) * (kH / 2)) {
        std::mt19937 rng(3);
        for (auto& b : y) b = uint8_t(110 + rng() % 24);
        std::memset(u.data(), 150, u.size());
        std::memset(v.data(), 118, v.size());
        vmsys::codecs::Frame f;
        if (vmsys::codecs::decodeFile(std::string(VM_BENCH_SOURCE_DIR) + "/retouchkit/tests/data/portrait_frontal_can003.jpg", f) !=
            vmsys::codecs::Status::Ok)
            return;
        const int pw = int(f.width * scale), ph = int(f.height * scale);
        for (int yy = 0; yy < ph; ++yy)
            for (int xx = 0; xx < pw; ++xx) {
                const int sx = int(xx / scale), sy = int(yy / scale);
                const uint8_t* p = &f.pixels[size_t(sy) * f.stride() + size_t(sx) * f.channels];
                const int B = p[0], G = p[1], R = p[2];
                const int X = ox + xx, Y = oy + yy;
                y[size_t(Y) * kW + X] = uint8_t((19595 * R + 38470 * G + 7471 * B + 32768) >> 16);
                if ((X & 1) == 0 && (Y & 1) == 0) {
                    u[size_t(Y / 2) * (kW / 2) + X / 2] = uint8_t(((-11059 * R - 21709 * G + 32768 * B) + (128 << 16) + 32768) >> 16);
                    v[size_t(Y / 2) * (kW / 2) + X / 2] = uint8_t(((32768 * R - 27439 * G - 5329 * B) + (128 << 16) + 32768) >> 16);
                }
            }
        d.format = 0x30200001;
        d.width = kW, d.height = kH;
        d.planes[0] = {kW, 0, y.data()};
        d.planes[1] = {kW / 2, 0, u.data()};
        d.planes[2] = {kW / 2, 0, v.data()};
        ok = true;
    }
};

inline BigImage& bigImage() {
    static BigImage img;
    return img;
}

}  // namespace retouchbench
