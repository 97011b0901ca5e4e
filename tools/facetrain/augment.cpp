/*
 * Cuts a square grey patch from an aligned face crop and, unless the plain path is taken, varies
 * it at random. Geometry (scale, shift, roll, mirror) goes into one resampling step, so the crop
 * is interpolated once. Blur, contrast, brightness and noise then work on the resulting pixels.
 * Each random draw advances the shared generator, so adding, removing or reordering draws changes
 * the later patches of a seed. Turning a whole square image is a separate helper with its own
 * bilinear lookup.
 */
#include "augment.h"

#include <algorithm>
#include <cmath>

namespace facetrain {

namespace {
// Face square of the aligned crop: [18, 78) in both axes, centre (48, 48) in pixel-edge units.
constexpr double kSquareCentre = 48.0, kSquareSide = 60.0;
}  // namespace

void positivePatch(const FaceSample& face, Rng& rng, const AugmentRange& range, bool plain, uint8_t* patch,
                   const PatchSpec& spec) {
    const int P = spec.patchSide();
    const double gx = kSquareCentre + spec.offsetX * kSquareSide, gy = kSquareCentre + spec.offsetY * kSquareSide;
    // Turning the sampling grid by r shows the upright face turned by -r.
    const double gridRoll = -spec.faceRoll;
    if (plain) {
        samplePatch(face.aligned.data(), kAlignedSide, kAlignedSide, gx, gy, kSquareSide, gridRoll, spec.mirror,
                    patch, P);
        return;
    }
    // Drawing the logarithm makes growing and shrinking equally likely: 0.08 gives factors from
    // about 0.92 to 1.08, a sampled side of 55.4 to 65 pixels.
    const double side = kSquareSide * std::exp(rng.uniform(-range.scale, range.scale));
    const double cx = gx + rng.uniform(-range.shift, range.shift) * kSquareSide;
    const double cy = gy + rng.uniform(-range.shift, range.shift) * kSquareSide;
    const double roll = gridRoll + rng.uniform(-range.roll, range.roll);
    // The draw happens either way, so the other augmentations stay the same per seed.
    const bool flip = rng.below(2) == 1;
    const bool mirror = spec.randomMirror ? (flip != spec.mirror) : spec.mirror;
    samplePatch(face.aligned.data(), kAlignedSide, kAlignedSide, cx, cy, side, roll, mirror, patch, P);

    const int n = P * P;
    std::vector<double> values(static_cast<size_t>(n));
    // Taken before the blur; the contrast gain below turns about this value, so contrast alone
    // barely moves the overall brightness.
    double mean = 0;
    for (int i = 0; i < n; ++i) mean += (values[i] = patch[i]);
    mean /= n;
    if (rng.uniform() < range.blur) {
        std::vector<double> tmp(static_cast<size_t>(n));
        for (int pass = 0; pass < 2; ++pass) {
            for (int y = 0; y < P; ++y)
                for (int x = 0; x < P; ++x) {
                    auto at = [&](int dx, int dy) {
                        const int xx = std::clamp(x + dx, 0, P - 1), yy = std::clamp(y + dy, 0, P - 1);
                        return values[yy * P + xx];
                    };
                    tmp[y * P + x] = pass == 0 ? (at(-1, 0) + 2 * at(0, 0) + at(1, 0)) / 4
                                               : (at(0, -1) + 2 * at(0, 0) + at(0, 1)) / 4;
                }
            // The swap feeds the row-blurred values to the column pass, and after the second swap
            // `values` holds the finished blur.
            values.swap(tmp);
        }
    }
    const double gain = rng.uniform(range.contrastLow, range.contrastHigh);
    const double offset = rng.uniform(-range.brightness, range.brightness);
    const double sigma = rng.uniform(0, range.noise);
    for (int i = 0; i < n; ++i) {
        // With mean 100 and gain 1.35 a pixel of 200 becomes 235 before offset and noise.
        const double v = (values[i] - mean) * gain + mean + offset + sigma * rng.normal();
        patch[i] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    }
}

std::vector<uint8_t> rollSquare(const std::vector<uint8_t>& pixels, int side, double faceRoll) {
    const double r = -faceRoll * 3.14159265358979323846 / 180.0;
    const double cs = std::cos(r), sn = std::sin(r), c = (side - 1) / 2.0;
    std::vector<uint8_t> out(pixels.size());
    auto at = [&](int x, int y) {
        x = std::clamp(x, 0, side - 1);
        y = std::clamp(y, 0, side - 1);
        return double(pixels[static_cast<size_t>(y) * side + x]);
    };
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // Output pixels look up their source position, so the turned image has no holes.
            const double u = x - c, v = y - c;
            const double sx = c + u * cs - v * sn, sy = c + u * sn + v * cs;
            const double fx = std::floor(sx), fy = std::floor(sy);
            // Floor, not truncation, keeps the fractions in [0, 1) for positions left of or above
            // the image, where `at` repeats the border.
            const int ix = int(fx), iy = int(fy);
            const double ax = sx - fx, ay = sy - fy;
            const double value = (at(ix, iy) * (1 - ax) + at(ix + 1, iy) * ax) * (1 - ay) +
                                 (at(ix, iy + 1) * (1 - ax) + at(ix + 1, iy + 1) * ax) * ay;
            out[static_cast<size_t>(y) * side + x] =
                static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
        }
    return out;
}

}  // namespace facetrain
