/*
 * Draws layer masks as grey pictures and turns two of them into tinted overlays for a preview.
 * renderLayerMask paints a mask, without move or turn, into a square and hands back the factor by
 * which it shrank the shape. placeLayerMask needs that same factor, with the same aspect, to
 * enlarge, turn and move the square into a frame of the picture's proportions, and then applies
 * the crop's quarter turns and flips. renderLayerMasks runs both steps for two layers and colours
 * the results, while maskToImageSize pastes a placed frame into a full-size image. Grey 0 is the
 * inside of a radial or rounded shape and 255 its outside.
 */
#include "vmplat/geometry/mask_preview.h"

#include <algorithm>
#include <cmath>

#include "vmplat/geometry/geometry.h"

namespace vmplat {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Scratch images and frames are at most this many times the square's side along an
// axis, so that a mask or aspect near zero cannot ask for unbounded memory.
constexpr double kMaxStretch = 16.0;

bool finitePositive(double v) {
    return std::isfinite(v) && v > 0.0;
}

// A zero, negative, infinite or NaN aspect counts as square; others are held between 1/16 and 16,
// so later divisions by the aspect stay finite.
double saneAspect(double aspect) {
    if (!finitePositive(aspect)) return 1.0;
    return std::clamp(aspect, 1.0 / kMaxStretch, kMaxStretch);
}

// Caps the longer scratch side. With size 1024 and a shape 100 times taller than wide, 102400
// columns would be asked for and 16384 are given.
int scratchLength(double v, int size) {
    if (!std::isfinite(v)) return size;
    return static_cast<int>(std::clamp(v, 1.0, size * kMaxStretch));
}

// Clamps before the cast, because converting an out-of-range double to a byte is undefined in C++.
// The fraction is dropped, so 127.5 gives 127.
std::uint8_t ramp(double v) {
    return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

// Draws a true circle in a stretched image, which becomes the wanted ellipse when the caller
// squeezes that image into the square. With w 0.5, h 0.25 and size 100 the scratch is 100 by 200
// and R is 25: a quarter of the width and an eighth of the height, so the ellipse spans 0.5 by
// 0.25.
Image8 radialScratch(double w, double h, double feather, int size) {
    int cols, rows;
    double R;
    if (h < w) {
        cols = size;
        rows = scratchLength(w * size / h, size);
        R = size * w / 2.0;
    } else {
        cols = scratchLength(h * size / w, size);
        rows = size;
        R = size * h / 2.0;
    }
    // The grey ramp runs from 0 at r to 255 at R. With no feather r equals R, so the ramp branch
    // is not reached and its division by R - r cannot be by zero.
    const double r = (1.0 - feather) * R;
    Image8 img(cols, rows, 1);
    const double cx = cols / 2.0, cy = rows / 2.0;
    for (int y = 0; y < rows; ++y) {
        std::uint8_t* row = img.row(y);
        for (int x = 0; x < cols; ++x) {
            const double v = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            if (v <= r)
                row[x] = 0;
            else if (v < R)
                row[x] = ramp(255.0 - (R - v) * 255.0 / (R - r));
            else
                row[x] = 255;
        }
    }
    return img;
}

// The scratch has the aspect of the final frame, so corners drawn here as circles look round again
// once the square has been stretched to that frame. Pixels outside the rectangle keep the initial
// 255.
Image8 roundRectScratch(double w, double h, double radius, double feather, double aspect, int size) {
    const int cols = aspect > 1.0 ? scratchLength(size * aspect, size) : size;
    const int rows = aspect > 1.0 ? size : scratchLength(size / aspect, size);
    Image8 img(cols, rows, 1, 255);
    const double x0 = (0.5 - w / 2.0) * cols, x1 = (0.5 + w / 2.0) * cols;
    const double y0 = (0.5 - h / 2.0) * rows, y1 = (0.5 + h / 2.0) * rows;
    const double v = std::max(0.0, radius * cols);
    // The feather runs inwards and stops at half the shorter side, where the ramps from opposite
    // edges meet.
    const double m = std::max(0.0, std::min(feather * cols, std::min(x1 - x0, y1 - y0) / 2.0));
    for (int y = 0; y < rows; ++y) {
        const double py = y + 0.5;
        if (py < y0 || py >= y1) continue;
        std::uint8_t* row = img.row(y);
        for (int x = 0; x < cols; ++x) {
            const double px = x + 0.5;
            if (px < x0 || px >= x1) continue;
            double value;
            const bool left = px<x0 + v, right = px> x1 - v, top = py<y0 + v, bottom = py> y1 - v;
            // In a corner the distance is taken from the centre of the rounding circle, elsewhere
            // from the nearest edge. Both formulas give the same grey where the zones meet: there
            // v - J equals the distance to the edge.
            if ((left || right) && (top || bottom) && v > 0.0) {
                const double ccx = left ? x0 + v : x1 - v;
                const double ccy = top ? y0 + v : y1 - v;
                const double J = std::hypot(px - ccx, py - ccy);
                if (J <= v - m)
                    value = 0.0;
                else if (J < v)
                    value = m > 0.0 ? 255.0 - (v - J) * 255.0 / m : 0.0;
                else
                    value = 255.0;
            } else {
                const double edge = std::min({px - x0, x1 - px, py - y0, y1 - py});
                value = (m > 0.0 && edge < m) ? 255.0 - edge * 255.0 / m : 0.0;
            }
            row[x] = ramp(value);
        }
    }
    return img;
}

// Passes through the source pixels: weight 1 at distance 0, and 0 at 1 and 2. Halfway between
// pixels the four weights are -0.0625, 0.5625, 0.5625 and -0.0625, which sum to 1. The negative
// ones can push a result outside 0 to 255, so callers must clamp.
double cubicWeight(double x) {
    x = std::fabs(x);
    if (x < 1.0) return (1.5 * x - 2.5) * x * x + 1.0;
    if (x < 2.0) return ((-0.5 * x + 2.5) * x - 4.0) * x + 2.0;
    return 0.0;
}

// Samples a grey image at a continuous position (pixel centres at integer + 0.5).
double sample(const Image8& img, double u, double v, int quality) {
    const double x = u - 0.5, y = v - 0.5;
    auto px = [&img](int xi, int yi) {
        return static_cast<double>(
            img.at(std::clamp(xi, 0, img.width - 1), std::clamp(yi, 0, img.height - 1)));
    };
    // Quality 0 or less takes the pixel containing the point, 1 blends four pixels and higher
    // values blend sixteen. Neighbours beyond the border repeat the edge pixel.
    if (quality <= 0) return px(static_cast<int>(std::floor(u)), static_cast<int>(std::floor(v)));
    const int xi = static_cast<int>(std::floor(x)), yi = static_cast<int>(std::floor(y));
    // The fractions are the weights of the next pixel: u = 2.25 gives x = 1.75, so pixel 1 counts
    // 0.25 and pixel 2 counts 0.75.
    const double fx = x - xi, fy = y - yi;
    if (quality == 1) {
        return (px(xi, yi) * (1 - fx) + px(xi + 1, yi) * fx) * (1 - fy) +
               (px(xi, yi + 1) * (1 - fx) + px(xi + 1, yi + 1) * fx) * fy;
    }
    double acc = 0.0;
    for (int j = -1; j <= 2; ++j) {
        const double wy = cubicWeight(j - fy);
        double rowAcc = 0.0;
        for (int i = -1; i <= 2; ++i) rowAcc += cubicWeight(i - fx) * px(xi + i, yi + j);
        acc += wy * rowAcc;
    }
    return acc;
}

// Source row y becomes column height - 1 - y, so the top left pixel lands at the top right. Width
// and height swap.
Image8 turnClockwise(const Image8& src) {
    Image8 out(src.height, src.width, 1, 255);
    for (int y = 0; y < src.height; ++y)
        for (int x = 0; x < src.width; ++x) out.row(x)[src.height - 1 - y] = src.at(x, y);
    return out;
}

}  // namespace

Image8 renderLayerMask(const LayerMask& mask, float aspectIn, float& scale, int size) {
    size = std::clamp(size, 1, 4096);
    // Set before the early returns, so the caller gets a usable factor on each path.
    scale = 1.0f;
    if (mask.type == MaskNone) return Image8(size, size, 1, 0);
    Image8 square(size, size, 1, 255);
    if (mask.type != MaskRadial && mask.type != MaskTop && mask.type != MaskBottom &&
        mask.type != MaskRoundRect)
        return square;
    const double aspect = saneAspect(aspectIn);
    double w = mask.width, h = mask.height, radius = mask.radius, feather = mask.feather;
    const bool shaped = mask.type == MaskRadial || mask.type == MaskRoundRect;
    // Straight-edged masks use the longer-to-shorter ratio of the frame, at least 1, so they are
    // always shrunk by 1.5 or more. Round shapes use their larger side.
    const double c = shaped ? std::max(w, h) : (aspect >= 1.0 ? aspect : 1.0 / aspect);
    const double d = 1.5 * c;
    // Shrinking leaves the larger side at two thirds of the square, with room around it for shapes
    // bigger than the frame. A width of 1.2 and height of 0.6 give d = 1.8, so the shape is drawn
    // 0.667 by 0.333. Radius and feather must shrink along with it. Shapes with d of 1 or less
    // keep their size and scale 1.
    if (d > 1.0 && std::isfinite(d)) {
        w /= d, h /= d, radius /= d, feather /= d;
        scale = static_cast<float>(d);
    }
    // A NaN would pass through the clamps below and make the casts to int undefined.
    if (!std::isfinite(feather)) feather = 0.0;

    switch (mask.type) {
        case MaskRadial:
            if (finitePositive(w) && finitePositive(h))
                drawScaled(radialScratch(w, h, feather, size), square, 0, 0, size, size, kResampleBicubic);
            break;
        case MaskRoundRect:
            if (finitePositive(w) && finitePositive(h))
                drawScaled(roundRectScratch(w, h, radius, feather, aspect, size), square, 0, 0, size, size,
                           kResampleBicubic);
            break;
        // White above the edge, fading to black downwards. With size 80, h 0.25 and feather 0.125
        // after shrinking, e is 20 and f is 10: row 20 is 255, row 25 is 127 and row 30 is 0. With
        // f = 0 the ramp range is empty and nothing is divided.
        case MaskTop: {
            const double edge = std::isfinite(h) ? (0.5 - h) * size : 0.0;
            const int e = static_cast<int>(std::clamp(edge, 0.0, size - 1.0));
            int f = static_cast<int>(std::clamp(feather * size, 0.0, static_cast<double>(size)));
            f = std::min(f, size - e);
            for (int i = 0; i < size; ++i) {
                std::uint8_t v = i < e ? 255 : (i < e + f ? ramp(255.0 - (i - e) * 255.0 / f) : 0);
                std::fill(square.row(i), square.row(i) + size, v);
            }
            break;
        }
        // The mirror case: black, then a fade that ends in white at the edge. The feather lies
        // above e and so is limited to e rows. With the same numbers e is 60: row 50 is 0, row 55
        // is 127 and row 60 is 255.
        case MaskBottom: {
            const double edge = std::isfinite(h) ? (h + 0.5) * size : size - 1.0;
            const int e = static_cast<int>(std::clamp(edge, 0.0, size - 1.0));
            const int f = static_cast<int>(std::clamp(feather * size, 0.0, static_cast<double>(e)));
            for (int i = 0; i < size; ++i) {
                std::uint8_t v = i < e - f ? 0 : (i < e ? ramp((f + i - e) * 255.0 / f) : 255);
                std::fill(square.row(i), square.row(i) + size, v);
            }
            break;
        }
        default:
            break;
    }

    const double t = mask.transparency;
    const double keep = std::isfinite(t) ? std::max(0.0, 1.0 - t) : 1.0;
    if (keep < 1.0) {
        // renderLayerMasks tints a radial mask that is not inverted by 255 - v, so fading it means
        // moving towards 255. At transparency 0.5 a black pixel becomes 127, and at 1 the whole
        // square is 255.
        const bool fromWhite = mask.type == MaskRadial && !mask.invert;
        for (auto& b : square.pixels) b = fromWhite ? ramp(255.0 - (255.0 - b) * keep) : ramp(b * keep);
    }
    return square;
}

Image8 placeLayerMask(const Image8& square, const LayerMask& mask, float aspectIn, float scaleIn,
                      const CropGeometry* g, int quality) {
    const int s = std::max(1, square.width);
    const double o = saneAspect(aspectIn);
    // The frame's shorter side equals the square's side, so s = 300 with aspect 1.5 gives 450 by
    // 300.
    const int W = o > 1.0 ? static_cast<int>(std::lround(s * o)) : s;
    const int H = o > 1.0 ? s : static_cast<int>(std::lround(s / o));
    const bool bottom = mask.type == MaskBottom;
    // The fill is what pixels keep when they map outside the square.
    Image8 frame(std::max(1, W), std::max(1, H), 1, bottom ? 0 : 255);

    double rx = 0.0, rw = frame.width;
    // The rows of a top or bottom mask are constant from left to right, so the square can be
    // stretched to four frame widths without changing its greys.
    if (mask.type == MaskTop || bottom) {
        rx = -(frame.width / 8);
        rw = 4.0 * frame.width;
    }
    const double rh = frame.height;
    const double d = finitePositive(scaleIn) ? scaleIn : 1.0;
    const double angle = std::isfinite(mask.angle) ? mask.angle * kPi / 180.0 : 0.0;
    const double cosA = std::cos(angle), sinA = std::sin(angle);
    const double cx = frame.width / 2.0, cy = frame.height / 2.0;
    const double tx = std::isfinite(mask.centerX) ? (mask.centerX - 0.5) * frame.width : 0.0;
    // centerY counts upwards while rows count downwards, hence the reversed sign compared with tx.
    const double ty = std::isfinite(mask.centerY) ? (0.5 - mask.centerY) * frame.height : 0.0;
    if (square.width > 0 && square.height > 0) {
        // Works backwards from each frame pixel to its source position, so enlarging leaves no
        // holes. At scale 1.8, with no move or turn, a pixel 90 right of the centre reads 50 right
        // of it.
        for (int y = 0; y < frame.height; ++y) {
            std::uint8_t* row = frame.row(y);
            for (int x = 0; x < frame.width; ++x) {
                // Undo the move, the scale and the turn (clockwise on screen) about the centre.
                const double qx = (x + 0.5 - tx - cx) / d, qy = (y + 0.5 - ty - cy) / d;
                const double px = cosA * qx + sinA * qy + cx;
                const double py = -sinA * qx + cosA * qy + cy;
                const double u = (px - rx) / rw * square.width, v = py / rh * square.height;
                if (u < 0.0 || v < 0.0 || u >= square.width || v >= square.height) continue;
                row[x] = ramp(std::floor(sample(square, u, v, quality) + 0.5));
            }
        }
    }
    if (g == nullptr || (!g->flipHorizontal && !g->flipVertical && g->angle == 0.0f)) return frame;

    Image8 turned = frame;
    // Turns come before flips, so the flips act on the axes of the turned picture. An odd number
    // of turns swaps the frame's sides.
    for (int k = quadrantOf(g->angle) % 4; k > 0; --k) turned = turnClockwise(turned);
    if (g->flipVertical) {
        for (int y = 0; y < turned.height / 2; ++y)
            std::swap_ranges(turned.row(y), turned.row(y) + turned.width, turned.row(turned.height - 1 - y));
    }
    if (g->flipHorizontal) {
        for (int y = 0; y < turned.height; ++y) std::reverse(turned.row(y), turned.row(y) + turned.width);
    }
    return turned;
}

// Returns the grey bytes of a width by height image with the frame stretched over the crop
// rectangle and 0 elsewhere. No crop means the whole image; a width or height of 0 or less gives
// an empty vector.
std::vector<std::uint8_t> maskToImageSize(int width, int height, const CropGeometry* g, const Image8& frame) {
    if (width <= 0 || height <= 0) return {};
    Image8 out(width, height, 1, 0);
    double left = 0.0, top = 0.0, w = width, h = height;
    if (g != nullptr) {
        // The crop centre is mirrored to follow a flip. For width 1000, centerX 0.25 and crop
        // width 0.5, a horizontal flip gives cx = 0.75 and left = 500.
        const double cx = g->flipHorizontal ? 1.0 - g->centerX : g->centerX;
        const double cy = g->flipVertical ? 1.0 - g->centerY : g->centerY;
        left = width * cx - width * static_cast<double>(g->width) / 2.0;
        top = height * cy - height * static_cast<double>(g->height) / 2.0;
        w = width * static_cast<double>(g->width);
        h = height * static_cast<double>(g->height);
    }
    drawScaled(frame, out, left, top, w, h, kResampleBicubic);
    // A member of a local is not moved implicitly on return, so without std::move the pixels would
    // be copied.
    return std::move(out.pixels);
}

int renderLayerMasks(MaskOverlay& A, MaskOverlay& B, const LayerMask* masks, int layerCount,
                     const CropGeometry& g, int layerA, int layerB, float aspect, int size, int quality) {
    // Both layers must exist and differ. On -1 neither overlay has been touched.
    if (masks == nullptr || layerA < 0 || layerB < 0 || layerA >= layerCount || layerB >= layerCount ||
        layerA == layerB)
        return -1;
    size = std::clamp(size, 64, 1024);
    double o = static_cast<double>(g.width) / static_cast<double>(g.height) * aspect;
    // placeLayerMask turns the frame after building it, so for an odd quarter turn it must start
    // with the inverse aspect. An aspect of 0.75 starts as 1.333, say 400 by 300, and ends as 300
    // by 400. A zero crop height yields infinity or NaN, which saneAspect turns into 1.
    if (isOddQuadrant(g.angle)) o = 1.0 / o;
    const float placedAspect = static_cast<float>(saneAspect(o));

    auto render = [&](MaskOverlay& out, const LayerMask& mask, bool red) {
        float scale = 1.0f;
        const Image8 square = renderLayerMask(mask, placedAspect, scale, size);
        const Image8 placed = placeLayerMask(square, mask, placedAspect, scale, &g, quality);
        bool inverted = mask.invert != 0;
        // A radial mask is black inside, unlike the white side of the straight masks, so its sense
        // is flipped to tint the inside by default.
        if (mask.type == MaskRadial) inverted = !inverted;
        out.width = placed.width;
        out.height = placed.height;
        out.stride = 4 * placed.width;
        out.pixels.assign(static_cast<std::size_t>(out.stride) * out.height, 0);
        for (int y = 0; y < placed.height; ++y) {
            std::uint8_t* px = out.pixels.data() + static_cast<std::ptrdiff_t>(y) * out.stride;
            for (int x = 0; x < placed.width; ++x, px += 4) {
                const int v = placed.at(x, y);
                // Alpha stops at 127, so the picture stays visible under the tint. The colour byte
                // equals alpha, which makes the pixels premultiplied.
                const auto a = static_cast<std::uint8_t>(inverted ? (255 - v) / 2 : v / 2);
                px[0] = red ? 0 : a;
                px[1] = 0;
                px[2] = red ? a : 0;
                px[3] = a;
            }
        }
    };
    render(A, masks[layerA], true);
    render(B, masks[layerB], false);
    return 0;
}

}  // namespace vmplat
