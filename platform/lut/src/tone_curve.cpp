/*
 * Builds 256-entry tone curves from slider amounts and runs images through them in place.
 * makeToneCurve produces one curve, from a power function for exposure or from a path rasterised
 * by drawCurve for the other types. finishingToneCurve chains the enabled curves into a single
 * one, so the image is passed over once and rounded only through that curve. applyToneCurve then
 * maps the pixels in row bands, first widening the curve to 65536 entries when samples are 16-bit.
 */
#include "vmplat/lut/tone_curve.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "vmplat/lut/row_bands.h"

namespace vmplat {

ToneCurve identityCurve() {
    ToneCurve c;
    for (int i = 0; i < 256; ++i) c[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    return c;
}

namespace {

struct Pt {
    double x, y;
};

// Rasterises the path (0,0) - P0, Bezier P0 C1 C2 P3, P3 - (1,1): every input column
// gets the highest point of the path in that column. Columns that the path crosses
// between two samples take the straight line between them.
ToneCurve drawCurve(Pt p0, Pt c1, Pt c2, Pt p3) {
    int best[256];
    // -1 marks a column that no segment has reached; any left over become 0 at the end.
    std::fill(best, best + 256, -1);
    Pt prev{0.0, 0.0};
    // Keeps the larger value for a column visited before, so a path that turns back still yields
    // its highest point.
    auto plot = [&](Pt a, Pt b) {
        // Walk the segment a-b column by column; both ends included.
        const double ax = a.x * 255.0, ay = a.y * 255.0, bx = b.x * 255.0, by = b.y * 255.0;
        const int from = static_cast<int>(std::floor(std::min(ax, bx) + 0.5));
        const int to = static_cast<int>(std::floor(std::max(ax, bx) + 0.5));
        for (int col = std::max(0, from); col <= std::min(255, to); ++col) {
            double y;
            // A vertical or nearly vertical segment would divide by almost zero, so its higher end
            // is taken.
            if (std::fabs(bx - ax) < 1e-9) {
                y = std::max(ay, by);
            } else {
                // Rounding can place a column's centre just outside the segment; the clamp
                // prevents extrapolating beyond its ends.
                const double t = std::clamp((col - ax) / (bx - ax), 0.0, 1.0);
                y = ay + (by - ay) * t;
                // A column holds the highest point of the segment inside it.
                const double t2 = std::clamp((col + 0.5 - ax) / (bx - ax), 0.0, 1.0);
                const double t1 = std::clamp((col - 0.5 - ax) / (bx - ax), 0.0, 1.0);
                y = std::max({y, ay + (by - ay) * t1, ay + (by - ay) * t2});
            }
            const int v = std::clamp(static_cast<int>(std::floor(y + 0.5)), 0, 255);
            best[col] = std::max(best[col], v);
        }
    };
    plot(prev, p0);
    prev = p0;
    const int steps = 2048;
    for (int i = 1; i <= steps; ++i) {
        const double t = static_cast<double>(i) / steps, u = 1.0 - t;
        // The four weights sum to 1. At the last step only d is left, so the curve ends exactly on
        // p3 and the closing line joins without a gap.
        const double a = u * u * u, b = 3.0 * u * u * t, c = 3.0 * u * t * t, d = t * t * t;
        Pt p{a * p0.x + b * c1.x + c * c2.x + d * p3.x, a * p0.y + b * c1.y + c * c2.y + d * p3.y};
        plot(prev, p);
        prev = p;
    }
    plot(prev, Pt{1.0, 1.0});
    ToneCurve out;
    for (int i = 0; i < 256; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::max(0, best[i]));
    return out;
}

}  // namespace

// The sign of amount selects the shape and its size the strength, while parameter moves the
// control points. Amount 0 and unknown types give the identity; exposure ignores parameter.
ToneCurve makeToneCurve(int type, int amount, int parameter) {
    ToneCurve curve = identityCurve();
    if (amount == 0) return curve;
    // Widened so that negating the lowest int cannot overflow.
    const long long a = amount;
    if (type == kCurveExposure) {
        // The sign of m picks the direction and |m| / 20 the power, which is above 1 for any
        // nonzero amount. Amount 20 gives power 2 and lifts input 128 to 191; amount -20 also
        // gives power 2 but lowers it to 64.
        const long long m = a > 0 ? -a - 20 : 20 - a;
        const double power = static_cast<double>(m < 0 ? -m : m) / 20.0;
        for (int i = 0; i < 256; ++i) {
            double v = m > 0 ? 255.0 * std::pow(i / 255.0, power)
                             : 255.0 - 255.0 * std::pow((255 - i) / 255.0, power);
            curve[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::min(255.0, std::max(0.0, v)));
        }
        return curve;
    }
    // Relies on the path types lying between these two values. A new one must fall in that range
    // and get its own case, or its path stays the plain diagonal set up below.
    if (type < kCurveContrast || type > kCurveWhites) return curve;
    // Limiting t to 0..1 keeps each L(lo, hi) between its two ends: parameter 10 turns L(0.4,
    // 0.78) into 0.438.
    const double t = std::clamp(parameter, 0, 100) / 100.0;
    auto L = [t](double lo, double hi) { return lo + (hi - lo) * t; };
    const bool neg = a < 0;
    Pt p0{0, 0}, c1{0, 0}, c2{0, 0}, p3{1, 1};
    switch (type) {
        // The one path type that does not use t, so parameter has no effect on it.
        case kCurveContrast:
            if (neg) {
                c1 = {0, 0.5};
                c2 = {0.97, 0.5};
            } else {
                c1 = {0.5, 0};
                c2 = {0.5, 0.97};
            }
            break;
        case kCurveBlacks:
            if (neg) {
                const double d = L(0.4, 0.78);
                c1 = {L(0.1, 0.75), 0};
                c2 = {L(0, 0.59), 0};
                p3 = {d, d};
            } else {
                // Parameter 10 gives d = 0.525 and k = 1.1025; the bend ends at (0.525, 0.525) and
                // the path follows the diagonal from there to white.
                const double d = 0.5 + t / 4.0;
                const double k = (2.0 * d) * (2.0 * d);
                c1 = {0.16 * k, 0.34 * k};
                c2 = {2.0 * d - 0.85, 2.0 * d - 0.85};
                p3 = {d, d};
            }
            break;
        case kCurveShadows:
            if (neg) {
                c1 = {L(0.25, 0.78), 0};
                c2 = {L(0, 0.48), 0};
                p3 = {0.96, 0.96};
            } else {
                c1 = {L(0.25, 0.5), L(0.5, 1.0)};
                c2 = {L(0.12, 0.85), L(0.12, 0.85)};
                p3 = {L(0.8, 1.0), L(0.8, 1.0)};
            }
            break;
        case kCurveHighlights:
            if (neg) {
                c1 = {L(0.25, 0.87), L(0.25, 0.87)};
                c2 = {L(0.57, 0.67), L(0, 0.26)};
            } else {
                c1 = {L(0.25, 0.72), L(0.25, 0.72)};
                c2 = {L(0.25, 0.72), 1};
                // With p3 at the top edge, the closing line runs flat along it. Parameter 70 puts
                // p3 at x = 0.834, so in the drawn curve inputs from 213 up become 255.
                p3 = {L(0.54, 0.96), 1};
            }
            break;
        case kCurveWhites:
            if (neg) {
                // Moving p0 along the diagonal leaves a straight line below it, and the bend
                // starts there: parameter 100 gives 0.75, about input 191.
                p0 = {L(0.48, 0.75), L(0.48, 0.75)};
                c1 = {L(0.77, 0.86), L(0.77, 0.86)};
                c2 = {L(0.88, 0.91), L(0.58, 0.76)};
            } else {
                p0 = {0.53, 0.53};
                c1 = {L(0.66, 0.80), L(0.66, 0.80)};
                c2 = {L(0.66, 0.88), 1};
                p3 = {L(0.8, 0.95), 1};
            }
            break;
    }
    const ToneCurve drawn = drawCurve(p0, c1, c2, p3);
    const long long mag = a < 0 ? -a : a;
    // Amounts beyond 100 in either direction act like 100.
    if (mag >= 100) return drawn;
    for (int x = 0; x < 256; ++x) {
        // Blends from the identity towards the drawn curve: at amount 50, input 100 with a drawn
        // value of 140 gives 120. The fraction is cut off, not rounded.
        const double v = x + (drawn[static_cast<std::size_t>(x)] - x) * static_cast<double>(mag) / 100.0;
        curve[static_cast<std::size_t>(x)] =
            static_cast<std::uint8_t>(std::clamp(static_cast<int>(v), 0, 255));
    }
    return curve;
}

// The order of the folds matters: each curve is looked up with the output of those before it, so
// exposure acts first and highlights last. Only the highlights parameter comes from the caller.
ToneCurve finishingToneCurve(const FinishingTone& tone, int highlightsParameter) {
    ToneCurve result = identityCurve();
    if (!tone.groupFinishing) return result;
    auto fold = [&result](const ToneCurve& k) {
        for (auto& v : result) v = k[v];
    };
    if (tone.bExposure) fold(makeToneCurve(kCurveExposure, tone.exposure, 0));
    if (tone.bContrast) fold(makeToneCurve(kCurveContrast, tone.contrast, 0));
    if (tone.bShadows) fold(makeToneCurve(kCurveShadows, tone.shadows, 1));
    if (tone.bBlacks) fold(makeToneCurve(kCurveBlacks, tone.blacks, 10));
    if (tone.bWhites) fold(makeToneCurve(kCurveWhites, tone.whites, 100));
    if (tone.bHighlights) fold(makeToneCurve(kCurveHighlights, tone.highlights, highlightsParameter));
    return result;
}

std::vector<std::uint16_t> expandToneCurve(const ToneCurve& curve) {
    // Entry x lies k = x mod 257 of the way from curve[i] x 257 to curve[i + 1] x 257, with
    // i = x / 257: 8-bit level v is 16-bit level v x 257, so the identity stays exact and
    // white stays white. Every entry lies between two curve values times 257 (at most
    // 65535); entry 65535 (i 255, k 0) never reads past the curve.
    std::vector<std::uint16_t> wide(65536);
    // With the identity curve, x = 300 gives i = 1 and k = 43, so the entry is 257 + 43 = 300.
    for (int x = 0; x < 65536; ++x) {
        const int i = x / 257, k = x % 257;
        const int lo = curve[static_cast<std::size_t>(i)];
        const int hi = k ? curve[static_cast<std::size_t>(i + 1)] : lo;
        wide[static_cast<std::size_t>(x)] = static_cast<std::uint16_t>(lo * 257 + k * (hi - lo));
    }
    return wide;
}

// The same curve serves the first three samples of a pixel, so red-blue order does not matter. A
// fourth sample is stepped over unchanged.
void applyToneCurve(WorkImage& image, const ToneCurve& curve) {
    if (!image.valid()) return;
    const int step = image.samplesPerPixel();
    if (image.sixteenBit()) {
        // Built once before the bands start; they only read it.
        const std::vector<std::uint16_t> wide = expandToneCurve(curve);
        forEachRowBand(image.height, 32, [&](int first, int end) {
            for (int y = first; y < end; ++y) {
                // The stride counts bytes, so the row offset is added before the cast to 16-bit
                // samples.
                auto* px = reinterpret_cast<std::uint16_t*>(image.data +
                                                            static_cast<std::ptrdiff_t>(y) * image.stride);
                for (int x = 0; x < image.width; ++x, px += step) {
                    px[0] = wide[px[0]];
                    px[1] = wide[px[1]];
                    px[2] = wide[px[2]];
                }
            }
        });
        return;
    }
    forEachRowBand(image.height, 32, [&](int first, int end) {
        for (int y = first; y < end; ++y) {
            std::uint8_t* px = image.data + static_cast<std::ptrdiff_t>(y) * image.stride;
            for (int x = 0; x < image.width; ++x, px += step) {
                px[0] = curve[px[0]];
                px[1] = curve[px[1]];
                px[2] = curve[px[2]];
            }
        }
    });
}

// Reverses the exposure step of makeToneCurve for values of 20 or more either way: 30 becomes
// amount -10, which gives m = 30 and power 1.5, and -30 becomes amount 10, which gives m = -30.
// Both 20 and -20 give amount 0 and change nothing.
void preprocessExposurePass(WorkImage& image, int preprocessEV) {
    const long long v = preprocessEV;
    const long long amount = v > 0 ? 20 - v : -v - 20;
    const int clamped = static_cast<int>(std::clamp<long long>(amount, -1000000, 1000000));
    applyToneCurve(image, makeToneCurve(kCurveExposure, clamped, 0));
}

void finishingTonePass(WorkImage& image, int exposure, int contrast, int shadows, int blacks, int whites,
                       int highlights) {
    // Returns early to avoid passing every pixel through an identity curve.
    if (exposure == 0 && contrast == 0 && shadows == 0 && blacks == 0 && whites == 0 && highlights == 0)
        return;
    FinishingTone tone;
    // Without this flag finishingToneCurve returns the identity whatever the other settings are.
    tone.groupFinishing = true;
    tone.exposure = exposure, tone.bExposure = exposure != 0;
    tone.contrast = contrast, tone.bContrast = contrast != 0;
    tone.shadows = shadows, tone.bShadows = shadows != 0;
    tone.blacks = blacks, tone.bBlacks = blacks != 0;
    tone.whites = whites, tone.bWhites = whites != 0;
    tone.highlights = highlights, tone.bHighlights = highlights != 0;
    applyToneCurve(image, finishingToneCurve(tone, 70));
}

// Fills all 1024 bytes with four identical copies of the curve; the caller must provide that much
// room, as the array size in the signature is not enforced.
void finishingCurves(std::uint8_t out[1024], const FinishingTone& tone, int highlightsParameter) {
    const ToneCurve c = finishingToneCurve(tone, highlightsParameter);
    for (int slot = 0; slot < 4; ++slot) std::copy(c.begin(), c.end(), out + slot * 256);
}

}  // namespace vmplat
