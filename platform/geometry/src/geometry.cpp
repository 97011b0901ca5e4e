/*
 * Reduces crop angles to quarter turns, places crop boxes in pixels and turns image buffers
 * upright. The crop box and the buffer turn both take the quarter turns modulo 4, so they agree on
 * the turned frame. For a buffer, the EXIF steps come first and the crop's flips and turns follow;
 * the list is folded into one integer map, a given rectangle is carried along by its edges, and
 * the pixels are then copied through the map. Nothing is kept between calls except a constant
 * table of extensions.
 */
#include "vmplat/geometry/geometry.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <vector>

namespace vmplat {

// Fractions of a degree are cut off first, so 89.9 gives 0. -90 becomes 270 and gives 3; 360 stays
// 360 and gives 4, which is why callers here take the result modulo 4. Infinite or NaN angles give
// 0.
int quarterTurns(const CropGeometry& g) {
    const double angle = g.angle;
    if (!std::isfinite(angle)) return 0;
    // Whole degrees; reduced first so that no float outside int range is converted.
    long long a = static_cast<long long>(std::fmod(angle, 360.0 * 1000.0));
    if (a < 0)
        a = 359 - ((-a - 1) % 360);
    else if (a > 360)
        a = ((a - 361) % 360) + 1;
    return static_cast<int>(a / 90);
}

// Works on the fractional angle: -90 becomes 270 and gives 3, 89.9 gives 0.
int quadrantOf(float angleDegrees) {
    double a = angleDegrees;
    if (!std::isfinite(a)) return 0;
    a = std::fmod(a, 360.0);
    if (a < 0) a += 360.0;
    return static_cast<int>(a / 90.0);
}

bool isOddQuadrant(float angleDegrees) {
    return (quadrantOf(angleDegrees) & 1) != 0;
}

// Unknown extensions count as RAW. The listed names all begin with a full stop, so a path without
// one is RAW as well.
bool isRawPath(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    std::string ext = dot == std::string::npos ? path : path.substr(dot);
    // tolower is undefined for negative values other than EOF, so bytes above 127 must go through
    // unsigned char.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const char* const kDecoded[] = {".jpg", ".jpeg", ".tif", ".tiff", ".bmp", ".png", ".gif"};
    for (const char* e : kDecoded)
        if (ext == e) return false;
    return true;
}

// Keeps the full side that limits the fit and shortens the other. A 400 x 300 source with a 16 x 9
// target gives height 400 / 16 * 9 = 225 and y = 37, cut from 37.5. Sizes of zero or less return
// the source unchanged.
void fitAspect(PixelRect& out, const PixelRect& source, int targetWidth, int targetHeight) {
    out = source;
    if (targetWidth <= 0 || targetHeight <= 0 || source.width <= 0 || source.height <= 0) return;
    const double target = static_cast<double>(targetWidth) / targetHeight;
    const double have = static_cast<double>(source.width) / source.height;
    if (target > have) {
        out.x = 0;
        out.width = source.width;
        out.height = static_cast<int>(static_cast<double>(source.width) / targetWidth * targetHeight);
        out.y = static_cast<int>((source.height - out.height) * 0.5);
    } else if (target < have) {
        out.y = 0;
        out.height = source.height;
        out.width = static_cast<int>(static_cast<double>(source.height) / targetHeight * targetWidth);
        out.x = static_cast<int>((source.width - out.width) * 0.5);
    }
}

namespace {

// Converting a double outside the int range is undefined, so the value is clamped first; NaN and
// infinity become 0.
int toPixels(double v) {
    if (!std::isfinite(v)) return 0;
    v = std::max(-2.0e9, std::min(2.0e9, v));
    return static_cast<int>(v);
}

}  // namespace

// Turns the box's offset from the image centre, then measures it from the turned frame's centre.
// For 400 x 300 at scale 1, a half-size box centred at (0.75, 0.5) and one quarter turn, the
// offset (100, 0) becomes (0, 100) and the result is x 75, y 200, 150 x 200.
void cropToPixels(PixelRect& out, const CropGeometry& g, int width, int height, double scale) {
    const int q = quarterTurns(g) % 4;
    const bool odd = (q & 1) != 0;
    const double a = width * scale, b = height * scale;
    double w = g.width * a, h = g.height * b;
    if (odd) std::swap(w, h);
    const double dx = (g.centerX - 0.5) * a, dy = (g.centerY - 0.5) * b;
    double tx = dx, ty = dy;
    if (q == 1) tx = -dy, ty = dx;
    if (q == 2) tx = -dx, ty = -dy;
    if (q == 3) tx = dy, ty = -dx;
    const double cx = (odd ? b : a) / 2.0 + tx;
    const double cy = (odd ? a : b) / 2.0 + ty;
    out.x = toPixels(cx - w / 2.0);
    out.y = toPixels(cy - h / 2.0);
    out.width = toPixels(w);
    out.height = toPixels(h);
}

namespace {

enum class Op { MirrorLeftRight, MirrorTopBottom, TurnClockwise };

// A destination position as an integer affine map of the source position:
// dest = (ax * x + bx * y + cx, ay * x + by * y + cy).
struct Affine {
    long long ax = 1, bx = 0, cx = 0, ay = 0, by = 1, cy = 0;
};

// Applies one op to a point of a w x h image (continuous coordinates when `edges`,
// pixel indices otherwise) and updates the size.
void step(Op op, double& x, double& y, long long& w, long long& h, bool edges) {
    // The last pixel index is one less than the size, but the last edge is the size itself: in a
    // width of 4, mirroring sends pixel 0 to 3 and edge 0 to 4.
    const double off = edges ? 0.0 : 1.0;
    switch (op) {
        case Op::MirrorLeftRight:
            x = w - off - x;
            break;
        case Op::MirrorTopBottom:
            y = h - off - y;
            break;
        case Op::TurnClockwise: {
            // Needs the old y and the old height, so it is computed before y is overwritten and
            // the sides are swapped.
            const double nx = h - off - y;
            y = x;
            x = nx;
            std::swap(w, h);
            break;
        }
    }
}

// The order within a case matters: for 5, the turn and then the mirror exchange x and y. Values
// outside 2..8 add no step.
void exifOps(int t, std::vector<Op>& ops) {
    auto add = [&ops](Op op, int times) {
        for (int i = 0; i < times; ++i) ops.push_back(op);
    };
    switch (t) {
        case 2:
            add(Op::MirrorLeftRight, 1);
            break;
        case 3:
            add(Op::TurnClockwise, 2);
            break;
        case 4:
            add(Op::MirrorTopBottom, 1);
            break;
        case 5:
            add(Op::TurnClockwise, 1), add(Op::MirrorLeftRight, 1);
            break;
        case 6:
            add(Op::TurnClockwise, 1);
            break;
        case 7:
            add(Op::TurnClockwise, 3), add(Op::MirrorLeftRight, 1);
            break;
        case 8:
            add(Op::TurnClockwise, 3);
            break;
        default:
            break;
    }
}

}  // namespace

bool orientBuffer(int orientation, const CropGeometry* g, OrientTarget& buffer, PixelRect* rect) {
    std::vector<Op> ops;
    const int t = orientation < 0 ? -orientation : orientation;
    // Inverses: only the quarter turns differ from their own inverse.
    int exif = t;
    if (orientation < 0 && t == 6) exif = 8;
    if (orientation < 0 && t == 8) exif = 6;
    exifOps(exif, ops);
    if (g != nullptr) {
        if (g->flipHorizontal) ops.push_back(Op::MirrorLeftRight);
        if (g->flipVertical) ops.push_back(Op::MirrorTopBottom);
        // Appended after the flips, so the turns act on the already flipped image.
        for (int k = quarterTurns(*g) % 4; k > 0; --k) ops.push_back(Op::TurnClockwise);
    }

    const long long w = buffer.width, h = buffer.height;
    // The composite map from three probe points.
    auto mapPixel = [&](double x, double y, long long& nw, long long& nh) {
        nw = w, nh = h;
        for (Op op : ops) step(op, x, y, nw, nh, false);
        return std::pair<double, double>(x, y);
    };
    long long nw = w, nh = h;
    const auto p0 = mapPixel(0, 0, nw, nh);
    const auto px = mapPixel(1, 0, nw, nh);
    const auto py = mapPixel(0, 1, nw, nh);
    // The offset is the image of (0, 0) and the factors are the differences of the other two
    // probes. One clockwise turn of a 4 x 3 image maps them to (2, 0), (2, 1) and (1, 0), so dest
    // = (2 - y, x).
    Affine m;
    m.cx = static_cast<long long>(p0.first), m.cy = static_cast<long long>(p0.second);
    m.ax = static_cast<long long>(px.first) - m.cx, m.ay = static_cast<long long>(px.second) - m.cy;
    m.bx = static_cast<long long>(py.first) - m.cx, m.by = static_cast<long long>(py.second) - m.cy;
    const bool identity = m.ax == 1 && m.bx == 0 && m.cx == 0 && m.ay == 0 && m.by == 1 && m.cy == 0;

    if (rect != nullptr && !identity) {
        // Corners are mapped as edges, not pixel indices, to keep the size exact. Mirrors and
        // turns change which corner is top left, hence the minimum and maximum over all four.
        double xs[2] = {static_cast<double>(rect->x), static_cast<double>(rect->x) + rect->width};
        double ys[2] = {static_cast<double>(rect->y), static_cast<double>(rect->y) + rect->height};
        double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
        for (double cxv : xs)
            for (double cyv : ys) {
                double x = cxv, y = cyv;
                long long ew = w, eh = h;
                for (Op op : ops) step(op, x, y, ew, eh, true);
                minX = std::min(minX, x), maxX = std::max(maxX, x);
                minY = std::min(minY, y), maxY = std::max(maxY, y);
            }
        rect->x = static_cast<std::int32_t>(minX);
        rect->y = static_cast<std::int32_t>(minY);
        rect->width = static_cast<std::int32_t>(maxX - minX);
        rect->height = static_cast<std::int32_t>(maxY - minY);
    }
    // No pixel moves, so the stride is kept as it is, padding included.
    if (identity) return true;

    const int sampleBytes = buffer.bitsPerSample == 16 ? 2 : 1;
    const int bpp = (buffer.channels == 4 ? 4 : 3) * sampleBytes;
    if (buffer.pixels == nullptr || w <= 0 || h <= 0 || buffer.stride < w * bpp ||
        buffer.byteCount < static_cast<std::int64_t>(buffer.stride) * h)
        return false;
    // Rows are padded to a multiple of 4 bytes: 5 pixels of 3 bytes take 16.
    const long long newStride = (nw * bpp + 3) / 4 * 4;
    // Turning can need more room than the source had: 5 x 3 pixels of 3 bytes fill 3 rows of 16,
    // 48 bytes, but turned they need 5 rows of 12, 60 bytes.
    if (buffer.byteCount < nh * newStride) return false;

    // Source and destination share the block, so writing without a copy would overwrite pixels not
    // yet read.
    const std::vector<std::uint8_t> copy(buffer.pixels,
                                         buffer.pixels + static_cast<std::ptrdiff_t>(buffer.stride) * h);
    for (long long y = 0; y < h; ++y) {
        const std::uint8_t* src = copy.data() + y * buffer.stride;
        for (long long x = 0; x < w; ++x) {
            const long long dx = m.ax * x + m.bx * y + m.cx;
            const long long dy = m.ay * x + m.by * y + m.cy;
            std::memcpy(buffer.pixels + dy * newStride + dx * bpp, src + x * bpp,
                        static_cast<std::size_t>(bpp));
        }
    }
    buffer.width = static_cast<std::int32_t>(nw);
    buffer.height = static_cast<std::int32_t>(nh);
    buffer.stride = static_cast<std::int32_t>(newStride);
    return true;
}

}  // namespace vmplat
