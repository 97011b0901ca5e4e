/*
 * Cuts the upright upper-face patch out of an aligned face crop, optionally augmented, and turns
 * it into 14-pixel model windows for training and measuring eye cascades. eyePatchOf samples the
 * patch, carries the eye labels through the same transform and builds the integrals last;
 * positiveWindows and randomNegative then take windows from the finished patch. A window's context
 * points into an integral's sums, so samples share ownership of the patch, or of a small copy made
 * by copyWindow. Contrast needs the square integral and has to be worked out before a window is
 * copied, because copies carry sums alone.
 */
#include "eye_data.h"

#include <algorithm>
#include <cmath>

#include "eye_routines.h"
#include "window_features.h"

namespace facetrain {

// Each entry is the entry above it plus the running sum of its own row, so the first row and
// column stay zero. Pixels 1 2 over 3 4 give the sum rows 0 0 0, 0 1 3 and 0 4 10.
EyeIntegral integralOf(const uint8_t* pixels, int width, int height, bool keepSquares) {
    EyeIntegral g;
    g.width = width;
    g.height = height;
    const int W = width + 1;
    g.sum.assign(static_cast<size_t>(W) * (height + 1), 0);
    g.sq.assign(g.sum.size(), 0);
    for (int y = 0; y < height; ++y) {
        uint32_t row = 0, rowSq = 0;
        for (int x = 0; x < width; ++x) {
            const uint32_t v = pixels[static_cast<size_t>(y) * width + x];
            row += v;
            // Square totals can pass 32 bits on a large bright image and wrap; the unsigned corner
            // differences taken later are still right as long as the window's own total fits.
            rowSq += v * v;
            g.sum[size_t(y + 1) * W + x + 1] = g.sum[size_t(y) * W + x + 1] + row;
            g.sq[size_t(y + 1) * W + x + 1] = g.sq[size_t(y) * W + x + 1] + rowSq;
        }
    }
    if (!keepSquares) g.sq.clear();
    return g;
}

int32_t eyeWindowContrast(const EyeIntegral& g, int x, int y, int n) {
    const int W = g.rowLength();
    auto box = [&](const std::vector<uint32_t>& v) {
        return v[size_t(y + n) * W + x + n] - v[size_t(y) * W + x + n] - v[size_t(y + n) * W + x] +
               v[size_t(y) * W + x];
    };
    // The eye search builds the patch integrals without dropping square bits.
    return contrastFactor(static_cast<uint32_t>(n), box(g.sum), box(g.sq), 0, 16);
}

vmfd::WindowContext eyeContext(const EyeIntegral& g, int x, int y, int32_t scale, int32_t contrast) {
    vmfd::WindowContext c = contextAt(g.sum.data(), g.rowLength(), x, y, scale, contrast);
    c.modelSize = kEyeWindow;
    return c;
}

namespace {

double bilinear(const std::vector<uint8_t>& px, int side, double x, double y) {
    auto at = [&](int xx, int yy) {
        xx = std::clamp(xx, 0, side - 1);
        yy = std::clamp(yy, 0, side - 1);
        return double(px[static_cast<size_t>(yy) * side + xx]);
    };
    const double fx = std::floor(x), fy = std::floor(y);
    const int ix = int(fx), iy = int(fy);
    const double ax = x - fx, ay = y - fy;
    return (at(ix, iy) * (1 - ax) + at(ix + 1, iy) * ax) * (1 - ay) +
           (at(ix, iy + 1) * (1 - ax) + at(ix + 1, iy + 1) * ax) * ay;
}

int32_t q10(int64_t v) {
    return static_cast<int32_t>((v + 512) >> 10);
}

}  // namespace

// Draws come in a fixed order, so one seed gives one patch; with plain set, rng is not touched and
// the result depends on the face alone.
EyePatch eyePatchOf(const FaceSample& face, Rng& rng, const EyeAugment& range, bool plain) {
    // The face square of the aligned crop is the detector box the face would get.
    constexpr double kSquareX = 18, kSquareSide = 60;
    std::vector<uint8_t> crop = face.aligned;
    double eyes[4];
    std::copy(face.head.alignedEyes, face.head.alignedEyes + 4, eyes);
    const bool mirror = !plain && rng.below(2) == 1;
    if (mirror) {
        for (int y = 0; y < kAlignedSide; ++y)
            std::reverse(crop.begin() + y * kAlignedSide, crop.begin() + (y + 1) * kAlignedSide);
        // Mirroring swaps the eyes.
        const double l[2] = {kAlignedSide - 1 - eyes[2], eyes[3]},
                     r[2] = {kAlignedSide - 1 - eyes[0], eyes[1]};
        // The labels are pixel centres, hence side - 1 - x. Both new pairs are worked out before
        // eyes is overwritten, as each needs the other's old values.
        eyes[0] = l[0];
        eyes[1] = l[1];
        eyes[2] = r[0];
        eyes[3] = r[1];
    }
    double side = kSquareSide, bx = kSquareX, by = kSquareX, theta = 0;
    // Size of the face in the (virtual) image the detector scans: normalised faces (above 72
    // pixels) are resampled to 51, smaller ones are searched at their own scale.
    int32_t size = 120;
    if (!plain) {
        // The factor is the exponential of a symmetric draw, so growing and shrinking are equally
        // likely; with boxScale 0.08 the side runs from about 55 to 65.
        side = kSquareSide * std::exp(rng.uniform(-range.boxScale, range.boxScale));
        bx = kSquareX + kSquareSide / 2 - side / 2 + rng.uniform(-range.boxShift, range.boxShift) * side;
        by = kSquareX + kSquareSide / 2 - side / 2 + rng.uniform(-range.boxShift, range.boxShift) * side;
        theta = rng.uniform(-range.roll, range.roll);
        size = rng.uniform() < range.normalised ? 73 + static_cast<int32_t>(rng.below(128))
                                                : 51 + static_cast<int32_t>(rng.below(22));
    }
    const double a = side / size;  // crop pixels per image pixel
    const vmfd::EyePatchGeometry g = vmfd::eyePatchGeometry(size, size, 0);
    EyePatch p;
    p.width = g.bufferW;
    p.height = g.bufferH;
    std::copy(g.factors, g.factors + 4, p.factors);
    std::copy(g.windows, g.windows + 4, p.windows);
    // The search's sampling: patch pixel (i, j) reads image point (x0 + i step, y0 + j step)
    // turned by theta about the box centre.
    const double x0 = std::round(bx / a), boxY = std::round(by / a);
    // For the plain size of 120, a is 0.5, the box starts at 36 and y0 is 36 + 33 - 42 = 27, so
    // sampling starts above the box.
    const double y0 = boxY + q10(int64_t(size) * 280) - ((int64_t(size) * 717 + 512) >> 11);
    const double cx = x0 + size / 2, cy = boxY + size / 2, step = g.step / 1024.0;
    const double t = theta * 3.14159265358979323846 / 180.0, cs = std::cos(t), sn = std::sin(t);
    p.pixels.resize(static_cast<size_t>(p.width) * p.height);
    for (int j = 0; j < p.height; ++j)
        for (int i = 0; i < p.width; ++i) {
            const double dx = x0 + i * step - cx, dy = y0 + j * step - cy;
            const double sx = cx + cs * dx - sn * dy, sy = cy + sn * dx + cs * dy;
            p.pixels[static_cast<size_t>(j) * p.width + i] = static_cast<uint8_t>(
                std::clamp(std::lround(bilinear(crop, kAlignedSide, sx * a, sy * a)), 0L, 255L));
        }
    for (int e = 0; e < 2; ++e) {
        // The labels go the opposite way to the samples: crop to image pixels, turned back by
        // theta, then into patch pixels. The inverse turn swaps the signs of sn; with the
        // sampling's signs the labels would drift off the eyes at any non-zero roll.
        const double vx = eyes[2 * e] / a - cx, vy = eyes[2 * e + 1] / a - cy;
        const double px = cx + cs * vx + sn * vy, py = cy - sn * vx + cs * vy;  // turned back
        p.eyes[2 * e] = (px - x0) / step;
        p.eyes[2 * e + 1] = (py - y0) / step;
    }
    p.eyeDistance = std::hypot(p.eyes[2] - p.eyes[0], p.eyes[3] - p.eyes[1]);

    if (!plain) {
        const size_t n = p.pixels.size();
        std::vector<double> v(p.pixels.begin(), p.pixels.end());
        double mean = 0;
        for (double x : v) mean += x;
        mean /= double(n);
        if (rng.uniform() < range.blur) {
            std::vector<double> tmp(n);
            // The kernel runs along the rows, then the columns. Each pass writes to tmp so
            // neighbours are read unchanged, and the swap hands the first pass to the second.
            for (int pass = 0; pass < 2; ++pass) {
                for (int y = 0; y < p.height; ++y)
                    for (int x = 0; x < p.width; ++x) {
                        auto at = [&](int dx, int dy) {
                            const int xx = std::clamp(x + dx, 0, p.width - 1),
                                      yy = std::clamp(y + dy, 0, p.height - 1);
                            return v[size_t(yy) * p.width + xx];
                        };
                        tmp[size_t(y) * p.width + x] = pass == 0 ? (at(-1, 0) + 2 * at(0, 0) + at(1, 0)) / 4
                                                                 : (at(0, -1) + 2 * at(0, 0) + at(0, 1)) / 4;
                    }
                v.swap(tmp);
            }
        }
        // The gain works about the patch mean, so it changes contrast without moving the overall
        // level: with mean 100 and gain 1.35, a pixel of 140 becomes 154 before offset and noise.
        const double gain = rng.uniform(range.contrastLow, range.contrastHigh);
        const double offset = rng.uniform(-range.brightness, range.brightness);
        const double sigma = rng.uniform(0, range.noise);
        for (size_t i = 0; i < n; ++i)
            p.pixels[i] = static_cast<uint8_t>(std::clamp(
                std::lround((v[i] - mean) * gain + mean + offset + sigma * rng.normal()), 0L, 255L));
    }
    p.integral = integralOf(p.pixels.data(), p.width, p.height, true);
    return p;
}

// The floor of 1 on the eye distance avoids dividing by zero when both labels coincide. A centre 3
// pixels from the nearer eye, with 30 between the eyes, gives 0.1.
double eyeOffset(const EyePatch& patch, int x, int y, int n) {
    const double cx = x + n / 2.0, cy = y + n / 2.0;
    const double d0 = std::hypot(cx - patch.eyes[0], cy - patch.eyes[1]);
    const double d1 = std::hypot(cx - patch.eyes[2], cy - patch.eyes[3]);
    return std::min(d0, d1) / std::max(patch.eyeDistance, 1.0);
}

bool windowInside(const EyePatch& patch, int x, int y, int n) {
    // The search tests positions from 1 on, inside the patch.
    return x >= 1 && y >= 1 && x + n <= patch.width && y + n <= patch.height;
}

void positiveWindows(const std::shared_ptr<const EyePatch>& patch, Rng& rng, double tolerance,
                     std::vector<EyeSample>& out) {
    const std::shared_ptr<const EyeIntegral> owner(patch, &patch->integral);
    for (int e = 0; e < 2; ++e)
        for (int k = 0; k < 4; ++k) {
            const int32_t f = patch->factors[k];
            const int n = (f * kEyeWindow) >> 10;
            if (patch->windows[k] < kEyeWindow) continue;
            const int x = windowCornerFor(patch->eyes[2 * e], n),
                      y = windowCornerFor(patch->eyes[2 * e + 1], n);
            const int shifts[2][2] = {
                {0, 0}, {static_cast<int>(rng.below(3)) - 1, static_cast<int>(rng.below(3)) - 1}};
            for (int s = 0; s < 2; ++s) {
                if (s == 1 && shifts[1][0] == 0 && shifts[1][1] == 0) continue;
                const int wx = x + shifts[s][0], wy = y + shifts[s][1];
                if (!windowInside(*patch, wx, wy, n)) continue;
                // The centred window skips this test: rounding leaves its centre within half a
                // pixel of the eye on each axis.
                if (s == 1 && eyeOffset(*patch, wx, wy, n) > tolerance) continue;
                const int32_t c = eyeWindowContrast(patch->integral, wx, wy, n);
                if (c < 0) continue;
                out.push_back(EyeSample{eyeContext(patch->integral, wx, wy, f, c), owner});
            }
        }
}

bool randomNegative(const std::shared_ptr<const EyePatch>& patch, Rng& rng, double minOffset,
                    EyeSample& out) {
    const int k = static_cast<int>(rng.below(4));
    const int32_t f = patch->factors[k];
    const int n = (f * kEyeWindow) >> 10;
    if (patch->windows[k] < kEyeWindow || n >= patch->width || n >= patch->height) return false;
    // x runs from 1 to width - n, the range windowInside allows; the size test above keeps the
    // unsigned argument greater than zero.
    const int x = 1 + static_cast<int>(rng.below(static_cast<uint32_t>(patch->width - n)));
    const int y = 1 + static_cast<int>(rng.below(static_cast<uint32_t>(patch->height - n)));
    if (!windowInside(*patch, x, y, n) || eyeOffset(*patch, x, y, n) <= minOffset) return false;
    const int32_t c = eyeWindowContrast(patch->integral, x, y, n);
    if (c < 0) return false;
    out = EyeSample{eyeContext(patch->integral, x, y, f, c),
                    std::shared_ptr<const EyeIntegral>(patch, &patch->integral)};
    return true;
}

// Subtracting the row's first entry and the column's top entry rebases the sums, leaving zeros
// along the first row and column. sq stays empty, so the contrast must already be known from the
// source image.
std::shared_ptr<EyeIntegral> copyWindow(const uint32_t* origin, int rowLength, int n) {
    auto g = std::make_shared<EyeIntegral>();
    g->width = g->height = n;
    g->sum.resize(static_cast<size_t>(n + 1) * (n + 1));
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
            g->sum[size_t(y) * (n + 1) + x] = origin[static_cast<ptrdiff_t>(y) * rowLength + x] -
                                              origin[static_cast<ptrdiff_t>(y) * rowLength] - origin[x] +
                                              origin[0];
    return g;
}

}  // namespace facetrain
