// Shared by the walk tests: a textured integral to walk over, the shipped cascades and the
// model size each one runs at.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "cascade_model.h"
#include "walk_plans.h"

namespace fdwalk {

using namespace vmfd;

// A textured grey image and its inclusive sum integral: smooth waves, edges and grain, so the
// features see every sign and the contrast-scaled values reach the clamp.
struct Integral {
    int width = 0, height = 0;
    std::vector<uint8_t> px;
    std::vector<uint32_t> sum, sq;
    Integral(int w, int h, unsigned seed) : width(w), height(h) {
        std::mt19937 rng(seed);
        px.resize(static_cast<size_t>(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int v = 128 + static_cast<int>(60 * std::sin(x * 0.11) * std::cos(y * 0.07)) +
                        ((x / 9 + y / 13) % 3 == 0 ? 50 : -30) + static_cast<int>(rng() % 41) - 20;
                px[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        sum.resize(px.size());
        sq.resize(px.size());
        buildIntegralImages(w, px.data(), w, sum.data(), sq.data(), 0, nullptr, FdRect{0, 0, w, h});
    }
};

// Every distinct face cascade the compiled-in model can select, and the eye cascade when asked.
inline std::vector<const CascadeModel*> shippedCascades(bool withEyeCascade) {
    std::set<const CascadeModel*> seen;
    std::vector<const CascadeModel*> out;
    for (const CascadeSet* set :
         {kBuiltinFaceModel.frontal, kBuiltinFaceModel.halfProfile, kBuiltinFaceModel.profile})
        for (const CascadeModel* c : set->entries)
            if (c && seen.insert(c).second) out.push_back(c);
    if (withEyeCascade && kBuiltinFaceModel.eyeCascade && seen.insert(kBuiltinFaceModel.eyeCascade).second)
        out.push_back(kBuiltinFaceModel.eyeCascade);
    return out;
}

// Small-face cascades are the frontal set's entries 0 and 1; the rest use the 22 window,
// the eye cascade included (its callers set the size; 22 keeps its reads inside the window).
inline int modelSizeOf(const CascadeModel& c) {
    for (int b = 0; b < kBucketCount; ++b)
        for (int v = 0; v < 2; ++v)
            if (kBuiltinFaceModel.frontal->entries[b * 4 + v] == &c) return 14;
    return 22;
}

// The area factor of a window at `scale` (1/1024 units), at least 1.
inline int32_t areaFactorOf(int32_t scale) {
    const uint64_t a = (uint64_t(1) << 30) / (static_cast<uint64_t>(scale) * scale);
    return a ? static_cast<int32_t>(a) : 1;
}

}  // namespace fdwalk
