/*
 * Computes the training-time value of single features on square grey patches, using the same
 * evaluator tables as the detector. samplePatch cuts a turned, optionally mirrored patch from an
 * image; makeWindow or makeScanWindow turns it into an integral image plus contrast factor.
 * contextFor then wraps that window for measure. Candidates come from rectangleFeatures and
 * blockFeatures, with shiftsFor proposing the shifts that rectangle kinds need before they are
 * measured.
 */
#include "window_features.h"

#include <algorithm>
#include <cmath>

namespace facetrain {

namespace {

// Maps each index to itself, so an evaluator that looks its result up here returns the raw bin or
// code instead of a trained score.
struct IdentityOutputs {
    int16_t values[256];
    IdentityOutputs() {
        for (int i = 0; i < 256; ++i) values[i] = static_cast<int16_t>(i);
    }
};
const IdentityOutputs kIdentity;

// Training windows are far below the size where the detector drops square bits (the sum of
// squares of a 66-pixel window still fits 32 bits).
constexpr uint32_t kPatchSqShift = 0;

}  // namespace

// Returns about 1024/sigma, or -1 when the window is too flat or the factor falls below 14 (sigma
// above roughly 73). The shifts total 20 bits including area >> 2, matching the square of pixelSum
// >> 10, so v is about area² * variance / 2^20.
int32_t contrastFactor(uint32_t n, uint32_t pixelSum, uint32_t squareSum, uint32_t sqShift,
                       int32_t contrastShift) {
    // Same integer steps as the detector's window test (variance shifts from the window area).
    const uint32_t area = n * n;
    int log2 = 0;
    while (log2 < 31 && (area >> (log2 + 1)) != 0) ++log2;
    // Part of the shift is applied before the multiply to keep the product within 32 bits, the
    // rest after it to save precision. For n = 24, area is 576 and log2 is 9, giving shift1 = 2
    // and shift2 = 16.
    int32_t a = 2 * (log2 - 8);
    if (a < 0) a = 0;
    const int32_t b = 18 - static_cast<int32_t>(sqShift);
    const int32_t shift1 = a < b ? a : b, shift2 = b - shift1;
    const uint32_t s = pixelSum >> 10;
    const uint32_t q = ((squareSum >> (shift1 & 31)) * (area >> 2)) >> (shift2 & 31);
    const uint32_t v = q - s * s;
    // With contrastShift 16 this demands a variance above about 16. It also keeps v above zero for
    // the division below.
    const uint32_t floor = (area * area) >> (contrastShift & 31);
    if (v <= floor) return -1;
    const uint32_t factor = area / vmfd::intSqrt(v);
    return factor < 14 ? -1 : static_cast<int32_t>(factor);
}

namespace {

Window windowOf(const uint8_t* patch, int n, int P, int32_t scale, int table) {
    Window w;
    w.side = n;
    w.modelSize = P;
    w.scale = scale;
    w.table = table;
    const int stride = w.rowLength();
    // Row 0 and column 0 stay zero, so rectangle sums need no border case. The indexing requires a
    // stride of at least n + 1.
    w.integral.assign(size_t(stride) * size_t(stride), 0u);
    uint32_t sq = 0;
    for (int y = 0; y < n; ++y) {
        uint32_t row = 0;
        for (int x = 0; x < n; ++x) {
            const uint32_t v = patch[y * n + x];
            row += v;
            sq += (v * v) >> kPatchSqShift;
            w.integral[size_t(y + 1) * stride + x + 1] = w.integral[size_t(y) * stride + x + 1] + row;
        }
    }
    // The last integral entry is the sum of all pixels. A result of -1 is stored, not rejected
    // here.
    w.contrast =
        contrastFactor(static_cast<uint32_t>(n), w.integral[size_t(n) * stride + n], sq, kPatchSqShift, 16);
    return w;
}

}  // namespace

// Any side other than kSmallWindow is read as kWindow, so patch must hold that many pixels
// squared.
Window makeWindow(const uint8_t* patch, int side) {
    const int n = side == kSmallWindow ? kSmallWindow : kWindow;
    return windowOf(patch, n, n, 1024, vmfd::kIdentity);
}

// The patch is scanSide(scale, P) pixels wide, not P; scale is fixed point with 1024 meaning 1.0.
Window makeScanWindow(const uint8_t* patch, int P, int32_t scale, int table) {
    return windowOf(patch, scanSide(scale, P), P, scale, table);
}

// The context points into w.integral, so w must outlive it and stay unmodified.
vmfd::WindowContext contextFor(const Window& w) {
    vmfd::WindowContext c = contextAt(w.integral.data(), w.rowLength(), 0, 0, w.scale, w.contrast, w.modelSize);
    c.evaluators = &vmfd::kEvaluatorTables[w.table];
    return c;
}

vmfd::WindowContext contextAt(const uint32_t* integral, int32_t rowLength, int32_t x, int32_t y,
                              int32_t scale, int32_t contrast, int32_t modelSize) {
    vmfd::WindowContext c{};
    c.origin = integral + static_cast<ptrdiff_t>(y) * rowLength + x;
    c.rowLength = rowLength;
    c.scale = scale;
    c.roll = 0;
    c.blockSize = scale >> 10;
    c.blockRowStep = c.blockSize * rowLength;
    c.modelSize = modelSize;
    c.contrastFactor = contrast;
    // Equals 1024 * (1024 / scale)²: scale 1536 gives 455. The 64-bit product avoids overflow,
    // scale must not be zero, and the result is held at 1 or more for very large scales.
    const int64_t area = (int64_t(1) << 30) / (int64_t(scale) * scale);
    c.areaFactor = static_cast<int32_t>(std::max<int64_t>(1, area));
    c.tolerance = 0;
    c.evaluators = &vmfd::kEvaluatorTables[vmfd::kIdentity];
    return c;
}

// Just the head is passed on, so the kind must agree with the struct built around it.
int measure(const vmfd::WindowContext& context, const Feature& f) {
    if (f.isBlock()) {
        vmfd::BlockClassifier b{};
        b.head.kind = f.kind;
        b.head.x = f.x;
        b.head.y = f.y;
        b.outputs = kIdentity.values;
        return context.evaluators->evaluate[f.kind](context, b.head);
    }
    vmfd::RectClassifier r{};
    r.head.kind = f.kind;
    r.head.x = f.x;
    r.head.y = f.y;
    r.head.w = f.w;
    r.h = f.h;
    r.shift = f.shift;
    r.outputs = kIdentity.values;
    return context.evaluators->evaluate[f.kind](context, r.head);
}

// Lists each placement of kinds 9 to 13 that fits in P by P, leaving shift at its default.
// Coordinates are stored in bytes, so P must stay within 255.
std::vector<Feature> rectangleFeatures(int P) {
    static constexpr int kUnitsW[5] = {2, 1, 3, 1, 2}, kUnitsH[5] = {1, 2, 1, 3, 2};
    const int maxUnit = maxUnitFor(P);
    std::vector<Feature> out;
    for (int kind = 9; kind <= 13; ++kind)
        for (int w = 1; w <= maxUnit; ++w)
            for (int h = 1; h <= maxUnit; ++h) {
                const int gw = kUnitsW[kind - 9] * w, gh = kUnitsH[kind - 9] * h;
                if (gw > P || gh > P) continue;
                for (int top = 0; top + gh <= P; ++top)
                    for (int left = 0; left + gw <= P; ++left) {
                        Feature f;
                        f.kind = static_cast<uint8_t>(kind);
                        // The anchor is the far corner of the first unit, not the shape's top
                        // left: kind 11 with w = 2, h = 3 at the origin gets x = 2, y = 3.
                        f.x = static_cast<uint8_t>(left + w);
                        f.y = static_cast<uint8_t>(top + h);
                        f.w = static_cast<uint8_t>(w);
                        f.h = static_cast<uint8_t>(h);
                        out.push_back(f);
                    }
            }
    return out;
}

// Positions keep one model pixel clear on each side; P = 24 yields 9 * 22 * 22 = 4356 features.
std::vector<Feature> blockFeatures(int P) {
    std::vector<Feature> out;
    for (int kind = 0; kind <= 8; ++kind)
        for (int y = 1; y <= P - 2; ++y)
            for (int x = 1; x <= P - 2; ++x) {
                Feature f;
                f.kind = static_cast<uint8_t>(kind);
                f.x = static_cast<uint8_t>(x);
                f.y = static_cast<uint8_t>(y);
                out.push_back(f);
            }
    return out;
}

std::vector<uint8_t> shiftsFor(const Feature& f) {
    // The weighted sum of a unit area A with contrast factor ~1024/sigma spreads over about
    // +-2^(log2 A + 5 - shift) bins; around log2 A the 64 bins are used without much clipping.
    const int area = f.w * f.h * (f.kind == 11 || f.kind == 12 ? 2 : 1);
    // Finds floor(log2(area)): kind 11 with w = 3, h = 4 has area 24, so l = 4 and the shifts are
    // 4, 5 and 6.
    int l = 0;
    while ((2 << l) <= area) ++l;
    std::vector<uint8_t> out;
    for (int s = l; s <= l + 2; ++s) {
        // Clamping can make candidates coincide, hence the duplicate test: area 1 leaves just
        // shift 2.
        const int c = std::clamp(s, 2, 9);
        if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(static_cast<uint8_t>(c));
    }
    return out;
}

// Averages nine bilinear samples per output pixel. cx, cy and side are in source pixels, and patch
// must hold outSide squared bytes.
void samplePatch(const uint8_t* pixels, int width, int height, double cx, double cy, double side,
                 double rollDeg, bool mirror, uint8_t* patch, int outSide) {
    const double step = side / outSide;
    const double r = rollDeg * 3.14159265358979323846 / 180.0;
    const double cs = std::cos(r), sn = std::sin(r);
    auto pixel = [&](int x, int y) {
        // Samples beyond the image repeat its edge pixels, so the square may overhang the border.
        x = std::clamp(x, 0, width - 1);
        y = std::clamp(y, 0, height - 1);
        return double(pixels[static_cast<size_t>(y) * width + x]);
    };
    auto bilinear = [&](double x, double y) {
        // floor, unlike a cast, keeps the weights in 0..1 for negative coordinates: -0.25 gives
        // cell -1 and weight 0.75.
        const double fx = std::floor(x), fy = std::floor(y);
        const int ix = int(fx), iy = int(fy);
        const double ax = x - fx, ay = y - fy;
        return (pixel(ix, iy) * (1 - ax) + pixel(ix + 1, iy) * ax) * (1 - ay) +
               (pixel(ix, iy + 1) * (1 - ax) + pixel(ix + 1, iy + 1) * ax) * ay;
    };
    for (int j = 0; j < outSide; ++j)
        for (int i = 0; i < outSide; ++i) {
            double acc = 0;
            for (int sj = 0; sj < 3; ++sj)
                for (int si = 0; si < 3; ++si) {
                    // Offsets from the square's centre in source pixels, before the turn.
                    const double u = (i + (si + 0.5) / 3.0) * step - side / 2;
                    const double v = (j + (sj + 0.5) / 3.0) * step - side / 2;
                    // The mirror acts on the source after the turn: flipping the grid before
                    // it would show the mirrored face at the opposite roll.
                    double dx = u * cs - v * sn;
                    if (mirror) dx = -dx;
                    // Pixel centres sit at integer coordinates.
                    acc += bilinear(cx + dx - 0.5, cy + u * sn + v * cs - 0.5);
                }
            patch[j * outSide + i] = static_cast<uint8_t>(std::clamp(std::lround(acc / 9.0), 0L, 255L));
        }
}

}  // namespace facetrain
