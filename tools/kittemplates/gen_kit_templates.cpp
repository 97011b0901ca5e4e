// Draws the retouch kit's 36 grey templates, encodes each with the kit's LZW code and writes
// them as a C++ source of constant data. Run at build time; the output depends only on this
// file, so every build draws the same pixels.
//
// The eye templates are drawn onto the kit's template eye points (lid corners and lid points,
// listed below). Proportions that cannot be read from those points come from the mean shape of
// the face data's 68-point labels (measured once over its 1232 complete label sets):
//   brow above the upper lid: 0.94 eye widths; eye opening (upper to lower lid): 0.37 eye widths.
// Lash lengths are set against the eye width, the crease between the lid and the brow.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lzw_encoder.h"

namespace {

constexpr double kBrowAboveLid = 0.94;  // in eye widths
constexpr double kEyeOpening = 0.37;    // in eye widths

struct Pt {
    double x, y;
};

struct Canvas {
    int w, h;
    std::vector<double> v;  // 0..1
    Canvas(int w_, int h_) : w(w_), h(h_), v(size_t(w_) * h_, 0.0) {}
    double& at(int x, int y) { return v[size_t(y) * w + x]; }
    // A disc with an anti-aliased rim of about one pixel, merged by maximum.
    void disc(double cx, double cy, double r, double strength = 1.0) {
        const int x0 = std::max(0, int(std::floor(cx - r - 1))), x1 = std::min(w - 1, int(std::ceil(cx + r + 1)));
        const int y0 = std::max(0, int(std::floor(cy - r - 1))), y1 = std::min(h - 1, int(std::ceil(cy + r + 1)));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const double d = std::hypot(x - cx, y - cy);
                const double c = std::clamp(r + 0.5 - d, 0.0, 1.0) * strength;
                if (c > at(x, y)) at(x, y) = c;
            }
    }
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> b(v.size());
        for (size_t i = 0; i < v.size(); ++i) b[i] = uint8_t(std::lround(std::clamp(v[i], 0.0, 1.0) * 255.0));
        return b;
    }
};

double smooth(double e0, double e1, double x) {
    const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// Catmull-Rom curve through the points (ends repeated), sampled at parameter t in 0..1.
Pt curveAt(const std::vector<Pt>& p, double t) {
    const int n = int(p.size());
    const double s = std::clamp(t, 0.0, 1.0) * (n - 1);
    int i = std::min(n - 2, int(s));
    const double u = s - i;
    const Pt p0 = p[std::max(0, i - 1)], p1 = p[i], p2 = p[i + 1], p3 = p[std::min(n - 1, i + 2)];
    auto cr = [u](double a, double b, double c, double d) {
        return 0.5 * ((2 * b) + (-a + c) * u + (2 * a - 5 * b + 4 * c - d) * u * u + (-a + 3 * b - 3 * c + d) * u * u * u);
    };
    return {cr(p0.x, p1.x, p2.x, p3.x), cr(p0.y, p1.y, p2.y, p3.y)};
}

// Strokes along a curve with a radius given per parameter.
template <typename RadiusFn>
void strokeCurve(Canvas& c, const std::vector<Pt>& pts, RadiusFn radius, double strength = 1.0) {
    const int steps = 600;
    for (int k = 0; k <= steps; ++k) {
        const double t = double(k) / steps;
        const Pt p = curveAt(pts, t);
        const double r = radius(t);
        if (r > 0.05) c.disc(p.x, p.y, r, strength);
    }
}

// Blurs a canvas with three box passes (a soft edge for the wash-like shapes).
void soften(Canvas& c, int radius) {
    if (radius < 1) return;
    std::vector<double> tmp(c.v.size());
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                double s = 0;
                int n = 0;
                for (int k = -radius; k <= radius; ++k) {
                    const int xx = x + k;
                    if (xx >= 0 && xx < c.w) s += c.at(xx, y), ++n;
                }
                tmp[size_t(y) * c.w + x] = s / n;
            }
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                double s = 0;
                int n = 0;
                for (int k = -radius; k <= radius; ++k) {
                    const int yy = y + k;
                    if (yy >= 0 && yy < c.h) s += tmp[size_t(yy) * c.w + x], ++n;
                }
                c.at(x, y) = s / n;
            }
    }
}

// Deterministic pseudo-random numbers for lash jitter.
struct Rng {
    uint32_t s;
    double next() {
        s = s * 1664525u + 1013904223u;
        return double(s >> 8) / double(1u << 24);
    }
};

// ---- Lash and liner templates (415 x 310, left eye: outer corner on the left) ----
// Template eye points: 12 inner corner, 13-14 lower lid, 15 outer corner, 16-17 upper lid.
const Pt kLashEye[6] = {{414, 215}, {289, 215}, {165, 213}, {71, 192}, {161, 149}, {300, 151}};
std::vector<Pt> upperLid() {  // 15, 16, 17, 12
    return {kLashEye[3], kLashEye[4], kLashEye[5], kLashEye[0]};
}
std::vector<Pt> lowerLid() {  // 15, 14, 13, 12
    return {kLashEye[3], kLashEye[2], kLashEye[1], kLashEye[0]};
}
double lashEyeWidth() {
    return std::hypot(kLashEye[0].x - kLashEye[3].x, kLashEye[0].y - kLashEye[3].y);
}

Pt normalAt(const std::vector<Pt>& lid, double t, double side) {
    const Pt a = curveAt(lid, std::max(0.0, t - 0.01)), b = curveAt(lid, std::min(1.0, t + 0.01));
    double dx = b.x - a.x, dy = b.y - a.y;
    const double l = std::hypot(dx, dy);
    dx /= l, dy /= l;
    // side -1: above the lid (screen up), +1: below it.
    Pt n{dy, -dx};
    if ((n.y > 0) != (side > 0)) n = {-n.x, -n.y};
    return n;
}

// One lash row: count lashes from the lid, lengths in eye widths, drawn as tapering curved strokes
// that lean towards the outer corner.
Canvas lashRow(int variant, bool upper) {
    Canvas c(415, 310);
    const double ew = lashEyeWidth();
    const std::vector<Pt> lid = upper ? upperLid() : lowerLid();
    const double side = upper ? -1.0 : 1.0;
    const int count = upper ? 18 + variant * 8 : 10 + variant * 4;      // sparse to dense
    const double len = upper ? (0.13 + 0.035 * variant) : (0.07 + 0.02 * variant);  // short to long
    const double root = upper ? 1.3 + 0.2 * variant : 1.3 + 0.15 * variant;
    Rng rng{uint32_t(1234 + variant * 77 + (upper ? 0 : 999))};
    for (int i = 0; i < count; ++i) {
        const double t = 0.04 + 0.92 * (i + 0.5 * rng.next()) / count;
        const Pt base = curveAt(lid, t);
        const Pt n = normalAt(lid, t, side);
        // Longer in the middle and towards the outer corner, shorter at the inner corner.
        const double shape = 0.55 + 0.45 * std::sin(3.14159 * std::min(1.0, t * 1.15)) - 0.15 * t;
        const double l = ew * len * shape * (0.85 + 0.3 * rng.next());
        const double lean = -0.55 * (1.0 - t) + 0.1;  // towards the outer corner (-x)
        const double curl = upper ? 0.35 : 0.15;
        const int steps = 40;
        for (int k = 0; k <= steps; ++k) {
            const double u = double(k) / steps;
            const double bx = n.x + lean * u, by = n.y;
            const double x = base.x + l * u * bx + l * curl * u * u * lean;
            const double y = base.y + l * u * by - (upper ? l * curl * 0.25 * u * u : 0.0);
            c.disc(x, y, root * (1.0 - 0.8 * u), 1.0 - 0.35 * u);
        }
    }
    return c;
}

// Six liner styles, thin to winged: bands along the upper lid (and the lower lid for some).
Canvas linerStyle(int style) {
    Canvas c(415, 310);
    const double ew = lashEyeWidth();
    const double thick[6] = {0.012, 0.02, 0.03, 0.035, 0.04, 0.05};  // in eye widths
    const double upperR = ew * thick[style] / 2;
    // Thinner at the inner corner, fullest towards the outer corner.
    strokeCurve(c, upperLid(), [&](double t) { return upperR * (1.4 - 0.9 * t) + 0.6; });
    if (style >= 3) {
        // A wing from the outer corner, rising outwards along the lower lid's direction.
        const Pt o = kLashEye[3];
        const double wl = ew * (0.12 + 0.04 * (style - 3));
        const std::vector<Pt> wing = {{o.x + 20, o.y - 10}, o, {o.x - wl * 0.6, o.y - wl * 0.3}, {o.x - wl, o.y - wl * 0.55}};
        strokeCurve(c, wing, [&](double t) { return upperR * 1.3 * (1.0 - 0.85 * t) + 0.5; });
    }
    if (style == 2 || style == 4 || style == 5) {
        const double lowR = upperR * (style == 5 ? 0.7 : 0.45);
        strokeCurve(c, lowerLid(), [&](double t) { return lowR * (0.3 + 0.7 * (1.0 - t)) + 0.4; }, 0.85);
    }
    soften(c, 1);
    return c;
}

// ---- Eyeshadow templates (150 x 102, left eye) ----
const Pt kShadowEye[6] = {{131, 68}, {104, 76}, {77, 80}, {52, 67}, {71, 51}, {108, 49}};

// Three complementary layers per triple: 0 lid, 1 crease, 2 corner. Variants widen or shift them.
Canvas shadowLayer(int triple, int layer) {
    Canvas c(150, 102);
    const std::vector<Pt> lid = {kShadowEye[3], kShadowEye[4], kShadowEye[5], kShadowEye[0]};
    const double ew = std::hypot(kShadowEye[0].x - kShadowEye[3].x, kShadowEye[0].y - kShadowEye[3].y);
    const double browGap = kBrowAboveLid * ew;  // lid to brow
    const double crease = 0.35 * browGap * (0.9 + 0.1 * triple);
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            // Parameter along the eye and the height above the upper lid at that column.
            const double t = std::clamp((x - kShadowEye[3].x) / (kShadowEye[0].x - kShadowEye[3].x), -0.4, 1.3);
            const Pt onLid = curveAt(lid, std::clamp(t, 0.0, 1.0));
            const double above = onLid.y - y;  // > 0 above the lid
            const double along = smooth(-0.35, 0.05, t) * (1.0 - smooth(0.95, 1.2, t));
            double v = 0;
            if (layer == 0) {
                // Lid wash from the lash line up to just below the crease.
                v = smooth(-3, 1, above) * (1.0 - smooth(crease * 0.7, crease * 1.05, above));
            } else if (layer == 1) {
                // Crease band, a little higher towards the outer corner.
                const double centre = crease * (1.0 + 0.25 * (1.0 - t));
                const double half = crease * (0.35 + 0.05 * triple);
                v = 1.0 - smooth(half * 0.4, half, std::fabs(above - centre));
            } else {
                // Outer-corner patch (inner corner for odd triples), over and just below the lid.
                const double cx = (triple % 2 == 0) ? kShadowEye[3].x + 6 : kShadowEye[0].x - 6;
                const double cy = (triple % 2 == 0) ? kShadowEye[3].y - crease * 0.5 : kShadowEye[0].y - crease * 0.4;
                const double r = ew * (0.22 + 0.03 * triple);
                v = 1.0 - smooth(r * 0.35, r, std::hypot(x - cx, (y - cy) * 1.3));
                if (above < -2) v *= 1.0 - smooth(-2, 6, -above);
                c.at(x, y) = v;
                continue;
            }
            c.at(x, y) = v * along;
        }
    // Keep the eye itself clear.
    const std::vector<Pt> low = {kShadowEye[3], kShadowEye[2], kShadowEye[1], kShadowEye[0]};
    for (int x = 0; x < c.w; ++x) {
        const double t = (x - kShadowEye[3].x) / (kShadowEye[0].x - kShadowEye[3].x);
        if (t <= 0 || t >= 1) continue;
        const double top = curveAt(lid, t).y, bottom = curveAt(low, t).y;
        for (int y = int(top) + 2; y <= int(bottom) && y < c.h; ++y) c.at(x, y) = 0;
    }
    soften(c, 2);
    return c;
}

// ---- Under-eye crescent (150 x 100) ----
Canvas underEye() {
    Canvas c(150, 100);
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            const double t = (x - 74.5) / 70.0;
            if (std::fabs(t) >= 1) continue;
            const double bowl = 1.0 - t * t;
            const double top = 8 + 22 * bowl;      // follows the lower lid
            const double bottom = 8 + 80 * bowl;   // the deepest shadow sits under the iris
            const double inside = std::min(y - top, bottom - y);
            double v = smooth(0, 10 + 10 * bowl, inside);
            v *= 1.0 - 0.5 * smooth(top, bottom, y);  // fades towards the cheek
            v *= smooth(1.0, 0.7, std::fabs(t));
            c.at(x, y) = v;
        }
    soften(c, 2);
    return c;
}

// ---- Catchlights: light picture and coverage ----
struct Catchlight {
    Canvas light, cover;
};

Catchlight catchlight(int mode) {
    static const int sizes[5][2] = {{81, 50}, {180, 130}, {206, 100}, {66, 97}, {137, 129}};
    const int w = sizes[mode][0], h = sizes[mode][1];
    Catchlight c{Canvas(w, h), Canvas(w, h)};
    auto spot = [&](double cx, double cy, double r, double peak) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double d = std::hypot(x - cx, y - cy) / r;
                const double v = peak * (1.0 - smooth(0.55, 1.0, d));
                c.light.at(x, y) = std::max(c.light.at(x, y), v);
                c.cover.at(x, y) = std::max(c.cover.at(x, y), 1.0 - smooth(0.7, 1.15, d));
            }
    };
    switch (mode) {
    case 0:  // two round spots, a larger one up left and a small one
        spot(w * 0.32, h * 0.42, h * 0.34, 1.0);
        spot(w * 0.72, h * 0.6, h * 0.18, 0.85);
        break;
    case 1:  // a ring light
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double d = std::hypot((x - w / 2.0) / (w * 0.42), (y - h / 2.0) / (h * 0.42));
                const double ring = 1.0 - smooth(0.06, 0.16, std::fabs(d - 0.8));
                c.light.at(x, y) = ring;
                c.cover.at(x, y) = 1.0 - smooth(0.1, 0.24, std::fabs(d - 0.8));
            }
        break;
    case 2:  // two window panes side by side
        for (int pane = 0; pane < 2; ++pane) {
            const double x0 = w * (0.1 + 0.42 * pane), x1 = x0 + w * 0.36, y0 = h * 0.12, y1 = h * 0.88;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const double in = std::min(std::min(x - x0, x1 - x), std::min(y - y0, y1 - y));
                    const double v = smooth(-1, 3, in) * (0.85 + 0.15 * (1.0 - double(y) / h));
                    c.light.at(x, y) = std::max(c.light.at(x, y), v);
                    c.cover.at(x, y) = std::max(c.cover.at(x, y), smooth(-3, 2, in));
                }
        }
        break;
    case 3:  // a spot with its fainter reflection below
        spot(w * 0.5, h * 0.3, w * 0.36, 1.0);
        spot(w * 0.5, h * 0.76, w * 0.2, 0.5);
        break;
    default:  // a soft square
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double dx = std::fabs(x - (w - 1) / 2.0) / (w * 0.4), dy = std::fabs(y - (h - 1) / 2.0) / (h * 0.4);
                const double d = std::max(dx, dy);
                c.light.at(x, y) = 1.0 - smooth(0.6, 1.0, d);
                c.cover.at(x, y) = 1.0 - smooth(0.8, 1.2, d);
            }
        break;
    }
    return c;
}

// ---- Output ----
struct Encoded {
    std::string name;
    std::vector<uint8_t> codes;
};

std::vector<uint8_t> packTemplate(int w, int h, const std::vector<uint8_t>* first, const std::vector<uint8_t>* second) {
    std::vector<uint8_t> b;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    };
    u32(uint32_t(w));
    u32(uint32_t(h));
    u32(first ? 1 : 0);
    u32(second ? 1 : 0);
    if (first) b.insert(b.end(), first->begin(), first->end());
    if (second) b.insert(b.end(), second->begin(), second->end());
    return b;
}

void writeStream(FILE* f, const std::string& name, const std::vector<uint8_t>& codes) {
    const uint32_t n = uint32_t(codes.size());
    std::fprintf(f, "alignas(8) const uint8_t %s_data[] = {\n2, 0, 0, 0, %u, %u, %u, %u,", name.c_str(), n & 255,
                 (n >> 8) & 255, (n >> 16) & 255, n >> 24);
    for (size_t i = 0; i < codes.size(); ++i) std::fprintf(f, "%s%u,", (i % 24 == 0) ? "\n" : "", codes[i]);
    std::fprintf(f, "\n};\nconst StoredTemplate %s = {%u, %s_data};\n\n", name.c_str(), n, name.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s output.cpp\n", argv[0]);
        return 2;
    }
    std::vector<Encoded> all;
    auto add = [&](const std::string& name, const std::vector<uint8_t>& raw) {
        all.push_back({name, vmkt::lzwEncode(raw.data(), raw.size(), 16)});
    };
    {
        const Canvas c = underEye();
        const auto b = c.bytes();
        add("underEye0", packTemplate(c.w, c.h, nullptr, &b));
    }
    for (int i = 0; i < 12; ++i) {
        const Canvas c = shadowLayer(i / 3, i % 3);
        const auto b = c.bytes();
        add("eyeshadow" + std::to_string(i), packTemplate(c.w, c.h, nullptr, &b));
    }
    for (int i = 0; i < 6; ++i) {
        const Canvas c = linerStyle(i);
        const auto b = c.bytes();
        add("eyeliner" + std::to_string(i), packTemplate(c.w, c.h, nullptr, &b));
    }
    for (int i = 0; i < 12; ++i) {
        const Canvas c = lashRow(i % 6, i < 6);
        const auto b = c.bytes();
        add("mascara" + std::to_string(i), packTemplate(c.w, c.h, nullptr, &b));
    }
    for (int i = 0; i < 5; ++i) {
        const Catchlight c = catchlight(i);
        const auto l = c.light.bytes(), v = c.cover.bytes();
        add("catchlight" + std::to_string(i), packTemplate(c.light.w, c.light.h, &l, &v));
    }

    const std::string path = argv[1];
    const std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) return 1;
    std::fprintf(f, "// Generated by gen_kit_templates; do not edit.\n#include \"retouchkit/templates.h\"\n\n"
                    "namespace vmrk {\nnamespace {\n\n");
    for (const Encoded& e : all) writeStream(f, e.name, e.codes);
    auto list = [&](const char* set, const char* prefix, int n) {
        std::fprintf(f, "const StoredTemplate* const %s_items[] = {", set);
        for (int i = 0; i < n; ++i) std::fprintf(f, "%s&%s%d", i ? ", " : "", prefix, i);
        std::fprintf(f, "};\n");
    };
    list("underEye", "underEye", 1);
    list("eyeshadow", "eyeshadow", 12);
    list("eyeliner", "eyeliner", 6);
    list("mascara", "mascara", 12);
    std::fprintf(f, "\n}  // namespace\n\n");
    std::fprintf(f, "const TemplateSet underEyeTemplates = {1, underEye_items};\n");
    std::fprintf(f, "const TemplateSet eyeshadowTemplates = {12, eyeshadow_items};\n");
    std::fprintf(f, "const TemplateSet eyelinerTemplates = {6, eyeliner_items};\n");
    std::fprintf(f, "const TemplateSet mascaraTemplates = {12, mascara_items};\n");
    std::fprintf(f, "const StoredTemplate* const catchlightTemplates[5] = {&catchlight0, &catchlight1, "
                    "&catchlight2, &catchlight3, &catchlight4};\n\n}  // namespace vmrk\n");
    if (std::fclose(f) != 0) return 1;
    if (std::rename(tmp.c_str(), path.c_str()) != 0) return 1;
    return 0;
}
