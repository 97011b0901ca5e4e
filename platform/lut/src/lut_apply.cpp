#include "vmplat/lut/lut_apply.h"

#include <algorithm>

#include "vmplat/lut/row_bands.h"

namespace vmplat {

namespace {

// Holds a grid coordinate inside 0..N-1 (a NaN counts as 0).
inline float holdInGrid(float x, float top) {
    if (!(x > 0.0f)) return 0.0f;
    return x > top ? top : x;
}

inline LutRgb add(const LutRgb& a, const LutRgb& b) {
    return {a.r + b.r, a.g + b.g, a.b + b.b};
}
inline LutRgb scale(const LutRgb& a, float w) {
    return {a.r * w, a.g * w, a.b * w};
}

inline int clampStrength(int s) {
    return s > 200 ? 200 : s;
}

// Result of a lookup in 0..1 back to a sample: multiply, truncate, clamp. Clamping
// comes first so that a stray table value never reaches an out-of-range conversion.
inline int toSample(float v, float maxValue) {
    float x = v * maxValue;
    if (!(x > 0.0f)) return 0;
    if (x >= maxValue) return static_cast<int>(maxValue);
    return static_cast<int>(x);
}

}  // namespace

namespace {

// One axis of a lookup: the lower and upper grid index and the fraction between them.
struct GridCoord {
    int lo;
    int hi;
    float f;
};

inline GridCoord gridCoord(float x, int n) {
    x = holdInGrid(x, static_cast<float>(n - 1));
    const int lo = static_cast<int>(x);
    return {lo, std::min(lo + 1, n - 1), x - lo};
}

// One axis of a lookup as offsets into the entries: the lower and upper grid index
// times the axis's stride (N x N for red, N for green, 1 for blue), and the fraction.
struct AxisOffsets {
    std::size_t lo;
    std::size_t hi;
    float f;
};

inline AxisOffsets offsetsOf(const GridCoord& c, std::size_t stride) {
    return {static_cast<std::size_t>(c.lo) * stride, static_cast<std::size_t>(c.hi) * stride, c.f};
}

// Tetrahedral: the order of the fractions picks the tetrahedron; its four corners are
// weighted by the differences of the sorted fractions. The tetrahedron is chosen
// without branches (the order of the fractions changes from pixel to pixel and would
// defeat branch prediction); ties resolve red before green before blue.
inline LutRgb tetrahedral(const LutRgb* e, const AxisOffsets& R, const AxisOffsets& G, const AxisOffsets& B) {
    const float f[3] = {R.f, G.f, B.f};
    const std::size_t lo[3] = {R.lo, G.lo, B.lo};
    const std::size_t hi[3] = {R.hi, G.hi, B.hi};
    const bool rg = f[0] >= f[1], gb = f[1] >= f[2], rb = f[0] >= f[2];
    const int maxAxis = (rg && rb) ? 0 : ((!rg && gb) ? 1 : 2);
    const int minAxis = (gb && rb) ? 2 : ((rg && !gb) ? 1 : 0);
    const int midAxis = 3 - maxAxis - minAxis;
    const float fMax = f[maxAxis], fMid = f[midAxis], fMin = f[minAxis];
    const std::size_t base = lo[0] + lo[1] + lo[2];
    const std::size_t top = hi[0] + hi[1] + hi[2];
    // c1: the largest fraction's axis stepped up; c2: all up but the smallest's.
    const LutRgb& c000 = e[base];
    const LutRgb& c1 = e[base - lo[maxAxis] + hi[maxAxis]];
    const LutRgb& c2 = e[top - hi[minAxis] + lo[minAxis]];
    const LutRgb& c111 = e[top];
    const float w0 = 1.0f - fMax, w1 = fMax - fMid, w2 = fMid - fMin, w3 = fMin;
    return add(add(scale(c000, w0), scale(c1, w1)), add(scale(c2, w2), scale(c111, w3)));
}

inline LutRgb tetrahedral(const LookupTable& t, const GridCoord& R, const GridCoord& G, const GridCoord& B) {
    const std::size_t n = static_cast<std::size_t>(t.gridSize);
    return tetrahedral(t.entries.data(), offsetsOf(R, n * n), offsetsOf(G, n), offsetsOf(B, 1));
}

}  // namespace

LutRgb lookupColour(const LookupTable& t, float r, float g, float b, int kind) {
    const int n = t.gridSize;
    if (kind == kLutNearest) {
        const float top = static_cast<float>(n - 1);
        r = holdInGrid(r, top), g = holdInGrid(g, top), b = holdInGrid(b, top);
        return t.at(static_cast<int>(r + 0.5f), static_cast<int>(g + 0.5f), static_cast<int>(b + 0.5f));
    }
    const GridCoord R = gridCoord(r, n), G = gridCoord(g, n), B = gridCoord(b, n);
    if (kind == kLutTrilinear) {
        auto lerp = [](const LutRgb& a, const LutRgb& c, float f) {
            return add(a, scale({c.r - a.r, c.g - a.g, c.b - a.b}, f));
        };
        const LutRgb c00 = lerp(t.at(R.lo, G.lo, B.lo), t.at(R.lo, G.lo, B.hi), B.f);
        const LutRgb c01 = lerp(t.at(R.lo, G.hi, B.lo), t.at(R.lo, G.hi, B.hi), B.f);
        const LutRgb c10 = lerp(t.at(R.hi, G.lo, B.lo), t.at(R.hi, G.lo, B.hi), B.f);
        const LutRgb c11 = lerp(t.at(R.hi, G.hi, B.lo), t.at(R.hi, G.hi, B.hi), B.f);
        return lerp(lerp(c00, c01, G.f), lerp(c10, c11, G.f), R.f);
    }
    return tetrahedral(t, R, G, B);
}

LutRgb applyStrength(const LookupTable& t, const LutRgb& c, int strength, int kind) {
    const int s = clampStrength(strength);
    if (s <= 0) return c;
    const float top = static_cast<float>(t.gridSize - 1);
    const LutRgb once = lookupColour(t, c.r * top, c.g * top, c.b * top, kind);
    if (s == 100) return once;
    if (s < 100) {
        const float f = static_cast<float>(s) / 100.0f;
        return {c.r + (once.r - c.r) * f, c.g + (once.g - c.g) * f, c.b + (once.b - c.b) * f};
    }
    const LutRgb twice = lookupColour(t, once.r * top, once.g * top, once.b * top, kind);
    const float f = static_cast<float>(s - 100) / 100.0f;
    return {once.r + (twice.r - once.r) * f, once.g + (twice.g - once.g) * f,
            once.b + (twice.b - once.b) * f};
}

namespace {

// Grid coordinates of every sample value, computed once per application with the same
// arithmetic as a direct lookup, so the result is the same to the bit.
std::vector<GridCoord> sampleCoords(const LookupTable& t, int values) {
    const float toGrid = static_cast<float>(t.gridSize - 1) / static_cast<float>(values - 1);
    std::vector<GridCoord> coords(static_cast<std::size_t>(values));
    for (int v = 0; v < values; ++v)
        coords[static_cast<std::size_t>(v)] = gridCoord(static_cast<float>(v) * toGrid, t.gridSize);
    return coords;
}

// The coordinates of every sample value as offsets along each axis.
struct SampleOffsets {
    std::vector<AxisOffsets> r, g, b;
};

SampleOffsets sampleOffsets(const LookupTable& t, const std::vector<GridCoord>& coords) {
    const std::size_t n = static_cast<std::size_t>(t.gridSize);
    SampleOffsets o;
    o.r.reserve(coords.size()), o.g.reserve(coords.size()), o.b.reserve(coords.size());
    for (const GridCoord& c : coords) {
        o.r.push_back(offsetsOf(c, n * n));
        o.g.push_back(offsetsOf(c, n));
        o.b.push_back(offsetsOf(c, 1));
    }
    return o;
}

template <typename Sample>
void applyRows(const LookupTable& t, const SampleOffsets& offsets, WorkImage& image, bool bgr, int kind,
               int strength, int firstRow, int endRow) {
    const float maxValue = sizeof(Sample) == 1 ? 255.0f : 65535.0f;
    const float toGrid = static_cast<float>(t.gridSize - 1) / maxValue;
    const float toUnit = 1.0f / maxValue;
    const float top = static_cast<float>(t.gridSize - 1);
    const int step = image.samplesPerPixel();
    const int ri = bgr ? 2 : 0;
    const int bi = bgr ? 0 : 2;
    const int s = clampStrength(strength);
    const float f = s < 100 ? static_cast<float>(s) / 100.0f : static_cast<float>(s - 100) / 100.0f;
    const LutRgb* entries = t.entries.data();
    for (int y = firstRow; y < endRow; ++y) {
        Sample* px = reinterpret_cast<Sample*>(image.data + static_cast<std::ptrdiff_t>(y) * image.stride);
        for (int x = 0; x < image.width; ++x, px += step) {
            const float r = px[ri], g = px[1], b = px[bi];
            const LutRgb once =
                kind == kLutTetrahedral
                    ? tetrahedral(entries, offsets.r[px[ri]], offsets.g[px[1]], offsets.b[px[bi]])
                    : lookupColour(t, r * toGrid, g * toGrid, b * toGrid, kind);
            LutRgb out;
            if (s == 100) {
                out = once;
            } else if (s < 100) {
                const float cr = r * toUnit, cg = g * toUnit, cb = b * toUnit;
                out = {cr + (once.r - cr) * f, cg + (once.g - cg) * f, cb + (once.b - cb) * f};
            } else {
                const LutRgb twice = lookupColour(t, once.r * top, once.g * top, once.b * top, kind);
                out = {once.r + (twice.r - once.r) * f, once.g + (twice.g - once.g) * f,
                       once.b + (twice.b - once.b) * f};
            }
            px[ri] = static_cast<Sample>(toSample(out.r, maxValue));
            px[1] = static_cast<Sample>(toSample(out.g, maxValue));
            px[bi] = static_cast<Sample>(toSample(out.b, maxValue));
        }
    }
}

}  // namespace

void applyLookupTable(const LookupTable* table, WorkImage& image, bool bgr, int kind, int strength) {
    if (table == nullptr || !table->hasGrid() || strength <= 0 || !image.valid()) return;
    const SampleOffsets offsets =
        kind == kLutTetrahedral
            ? sampleOffsets(*table, sampleCoords(*table, image.sixteenBit() ? 65536 : 256))
            : SampleOffsets{};
    // Bands of at least 32 rows: smaller ones cost more to start than they save.
    forEachRowBand(image.height, 32, [&](int first, int end) {
        if (image.sixteenBit())
            applyRows<std::uint16_t>(*table, offsets, image, bgr, kind, strength, first, end);
        else
            applyRows<std::uint8_t>(*table, offsets, image, bgr, kind, strength, first, end);
    });
}

int composeLookupTable(LookupTable& accumulator, const LookupTable* table, int strength) {
    if (table == nullptr || strength <= 0) return 1;
    if (!table->hasGrid()) return 0;
    if (!accumulator.hasGrid()) accumulator.makeIdentity(table->gridSize);
    if (accumulator.gridSize != table->gridSize) return 0;
    for (LutRgb& e : accumulator.entries) e = applyStrength(*table, e, strength, kLutTetrahedral);
    return 1;
}

bool applyTableGroup(WorkImage& image, bool bgr, const std::vector<LutGroupEntry>& group) {
    LookupTable accumulator;
    bool allFolded = true;
    for (const auto& entry : group) {
        if (composeLookupTable(accumulator, entry.first, entry.second) == 0) {
            allFolded = false;
            break;
        }
    }
    if (allFolded) {
        // Nothing folded in (every table none or at strength 0) leaves no grid: no work.
        applyLookupTable(&accumulator, image, bgr, kLutTetrahedral, 100);
        return true;
    }
    for (const auto& entry : group) applyLookupTable(entry.first, image, bgr, kLutTetrahedral, entry.second);
    return false;
}

}  // namespace vmplat
