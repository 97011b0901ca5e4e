/*
 * Measures what a retouch did to a face by comparing the pixels of two equally large saves, before
 * and after. zonesOf turns the known points of a face, or just its square, into masks that share
 * one window. measureFace counts changed pixels inside and around the face with these masks and
 * asks textureKept, textureKeptMoved and largestStep for smoothing and for new edges.
 * measureProfileEyes does a separate check on faces seen from the side. Landmarks read by
 * readCropLandmarks are in crop pixels and have to pass through cropToPhoto before they can be
 * laid over a photo. Where a share or texture figure has nothing to be computed from, NaN usually
 * stands for it.
 */
#include "retouch_metrics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace retouchmetrics {

size_t Mask::count() const {
    size_t n = 0;
    for (uint8_t b : bits) n += b != 0;
    return n;
}

namespace {

// Projects p onto the line through a and b and clamps the foot to the segment. len is the squared
// length; when it is 0 the distance to a is returned. For a = (0, 0), b = (4, 0) and p = (5, 3), t
// = 20 / 16 is cut to 1 and the result is hypot(1, 3), about 3.16.
double segmentDistance(Point p, Point a, Point b) {
    const double dx = b.x - a.x, dy = b.y - a.y, len = dx * dx + dy * dy;
    double t = len > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// Even-odd rule: counts the edges crossed by a ray from p towards larger x. The first test takes
// one end of an edge in and leaves the other out, so a vertex level with p is not counted twice,
// and a horizontal edge drops out before the division by b.y - a.y.
bool insidePolygon(Point p, const std::vector<Point>& poly) {
    bool in = false;
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const Point& a = poly[i];
        const Point& b = poly[j];
        if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) in = !in;
    }
    return in;
}

// Convex hull (Andrew's monotone chain), counter-clockwise in image coordinates' sense.
std::vector<Point> hull(std::vector<Point> p) {
    // The chain below needs the points sorted by x, then y. Fewer than three points come back as
    // they are, merely sorted.
    std::sort(p.begin(), p.end(), [](Point a, Point b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    if (p.size() < 3) return p;
    auto cross = [](Point o, Point a, Point b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); };
    std::vector<Point> h(2 * p.size());
    size_t k = 0;
    // First chain, left to right. A point is popped when the turn there is not strictly positive,
    // which also removes points in a straight line and duplicates.
    for (size_t i = 0; i < p.size(); ++i) {
        while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0) --k;
        h[k++] = p[i];
    }
    // Second chain, back from right to left. t lies above the end of the first chain, so its
    // points cannot be popped here.
    for (size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && cross(h[k - 2], h[k - 1], p[i - 1]) <= 0) --k;
        h[k++] = p[i - 1];
    }
    // The second chain ends on the starting point, which is already in h[0], so the last entry is
    // dropped: four corners of a square give k = 5 and a hull of 4.
    h.resize(k - 1);
    return h;
}

// Scales about the mean of the vertices, which is not the centre of the area: it is drawn to where
// the points lie close together. With factor 1.2 a vertex 100 pixels from it moves out to 120.
std::vector<Point> scaled(const std::vector<Point>& poly, double factor) {
    Point c;
    for (const Point& p : poly) c.x += p.x, c.y += p.y;
    c.x /= double(poly.size()), c.y /= double(poly.size());
    std::vector<Point> out;
    for (const Point& p : poly) out.push_back({c.x + (p.x - c.x) * factor, c.y + (p.y - c.y) * factor});
    return out;
}

// Both ends are included, as in range below: 36 to 41 averages six points. last must not be less
// than first.
Point mean(const std::vector<Point>& pts, int first, int last) {
    Point m;
    for (int i = first; i <= last; ++i) m.x += pts[size_t(i)].x, m.y += pts[size_t(i)].y;
    m.x /= double(last - first + 1), m.y /= double(last - first + 1);
    return m;
}

std::vector<Point> range(const std::vector<Point>& pts, int first, int last) {
    return std::vector<Point>(pts.begin() + first, pts.begin() + last + 1);
}

// The largest of the three channel differences, so a change in one colour is not diluted: (100,
// 120, 90) against (103, 118, 90) gives 3.
int changeAt(const RgbView& a, const RgbView& b, int x, int y) {
    const uint8_t* p = a.at(x, y);
    const uint8_t* q = b.at(x, y);
    return std::max({std::abs(p[0] - q[0]), std::abs(p[1] - q[1]), std::abs(p[2] - q[2])});
}

// Interpolates between the two nearest ranks: for 1, 2, 3, 4 and q = 0.05 the position is 0.15 and
// the result 1.15. The vector is taken by value because it is sorted here.
double quantileOf(std::vector<double> v, double q) {
    if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
    std::sort(v.begin(), v.end());
    const double at = q * double(v.size() - 1);
    const size_t lo = size_t(std::floor(at)), hi = std::min(v.size() - 1, lo + 1);
    return v[lo] + (v[hi] - v[lo]) * (at - double(lo));
}

struct Rect {
    int x0, y0, x1, y1;  // [x0, x1) x [y0, y1)
    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
};

// The bounding box of a mask's set pixels, grown by `margin` and clipped to the photo; empty
// (x1 <= x0) when nothing is set.
Rect boundsOf(const Mask& m, int margin, int photoWidth, int photoHeight) {
    // Starts inside out, so the first set pixel fixes all four sides.
    Rect r{std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), std::numeric_limits<int>::min(),
           std::numeric_limits<int>::min()};
    for (int y = 0; y < m.height; ++y)
        for (int x = 0; x < m.width; ++x)
            if (m.bits[size_t(y) * size_t(m.width) + size_t(x)]) {
                r.x0 = std::min(r.x0, x + m.x0), r.x1 = std::max(r.x1, x + m.x0 + 1);
                r.y0 = std::min(r.y0, y + m.y0), r.y1 = std::max(r.y1, y + m.y0 + 1);
            }
    // A mask without a set pixel still has the inside-out limits here, and width() would overflow
    // on them.
    if (r.x1 <= r.x0) return Rect{0, 0, 0, 0};
    return Rect{std::max(0, r.x0 - margin), std::max(0, r.y0 - margin), std::min(photoWidth, r.x1 + margin),
                std::min(photoHeight, r.y1 + margin)};
}

// Luma high-pass (luma less its 5 x 5 binomial blur, edges clamped) over a rectangle.
std::vector<float> highPass(const RgbView& img, const Rect& r) {
    const int w = r.width(), h = r.height();
    const int m = 2;
    // Luma is read two pixels beyond the rectangle, the reach of the blur, so that pixels at its
    // border are blurred with their real neighbours. Clamping affects the result just where the
    // photo itself ends.
    const int ex0 = std::max(0, r.x0 - m), ey0 = std::max(0, r.y0 - m);
    const int ex1 = std::min(img.width, r.x1 + m), ey1 = std::min(img.height, r.y1 + m);
    const int ew = ex1 - ex0, eh = ey1 - ey0;
    std::vector<float> luma(size_t(ew) * size_t(eh)), rows(luma.size());
    for (int y = 0; y < eh; ++y)
        for (int x = 0; x < ew; ++x) {
            const uint8_t* p = img.at(ex0 + x, ey0 + y);
            luma[size_t(y) * size_t(ew) + size_t(x)] = float(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
        }
    // The weights add up to 1, so a flat area gives 0. A lone pixel 64 levels brighter than its
    // surroundings keeps 36/256 of that, 9 levels, after both blur passes, and its high-pass value
    // is 55.
    const float k[5] = {1 / 16.f, 4 / 16.f, 6 / 16.f, 4 / 16.f, 1 / 16.f};
    for (int y = 0; y < eh; ++y)
        for (int x = 0; x < ew; ++x) {
            float s = 0;
            for (int i = -2; i <= 2; ++i) s += k[i + 2] * luma[size_t(y) * size_t(ew) + size_t(std::clamp(x + i, 0, ew - 1))];
            rows[size_t(y) * size_t(ew) + size_t(x)] = s;
        }
    std::vector<float> out(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int lx = r.x0 + x - ex0, ly = r.y0 + y - ey0;
            float s = 0;
            for (int i = -2; i <= 2; ++i) s += k[i + 2] * rows[size_t(std::clamp(ly + i, 0, eh - 1)) * size_t(ew) + size_t(lx)];
            out[size_t(y) * size_t(w) + size_t(x)] = luma[size_t(ly) * size_t(ew) + size_t(lx)] - s;
        }
    return out;
}

// Summed-area table of one plane over a rectangle, one row and column of zeros in front.
struct Integral {
    int w = 0, h = 0;
    std::vector<double> s;
    double sum(int x0, int y0, int x1, int y1) const {  // [x0, x1) x [y0, y1) in the rectangle's pixels
        x0 = std::clamp(x0, 0, w), x1 = std::clamp(x1, 0, w), y0 = std::clamp(y0, 0, h), y1 = std::clamp(y1, 0, h);
        const size_t W = size_t(w) + 1;
        // The two strips left of and above the window are subtracted; their common corner went
        // twice and is added back.
        return s[size_t(y1) * W + size_t(x1)] - s[size_t(y0) * W + size_t(x1)] - s[size_t(y1) * W + size_t(x0)] +
               s[size_t(y0) * W + size_t(x0)];
    }
    double mean(int x0, int y0, int x1, int y1) const {
        // Clamping comes before counting, so a window that sticks out is averaged over the pixels
        // it really covers. One that lies wholly outside gives NaN, which step turns into no step.
        x0 = std::clamp(x0, 0, w), x1 = std::clamp(x1, 0, w), y0 = std::clamp(y0, 0, h), y1 = std::clamp(y1, 0, h);
        const int n = (x1 - x0) * (y1 - y0);
        return n > 0 ? sum(x0, y0, x1, y1) / n : NAN;
    }
    // Across (x, y): the mean of a window on one side against one on the other, left against
    // right and above against below, the larger.
    double step(int x, int y) const {
        auto apart = [](double a, double b) { return std::isfinite(a) && std::isfinite(b) ? std::fabs(a - b) : 0.0; };
        // The windows are a pixels deep and 2 * l + 1 long and leave out the row or column of the
        // pixel itself. With 10 on the left and 30 on the right, across is 20. Averaging over the
        // length keeps single noisy pixels from looking like an edge.
        const int a = kStepAcross, l = kStepAlong;
        const double across = apart(mean(x + 1, y - l, x + 1 + a, y + l + 1), mean(x - a, y - l, x, y + l + 1));
        const double down = apart(mean(x - l, y + 1, x + l + 1, y + 1 + a), mean(x - l, y - a, x + l + 1, y));
        return std::max(across, down);
    }
};

template <typename F>
Integral integralOf(int w, int h, F value) {
    Integral t;
    t.w = w, t.h = h;
    const size_t W = size_t(w) + 1;
    t.s.assign(W * (size_t(h) + 1), 0);
    for (int y = 0; y < h; ++y) {
        double row = 0;
        for (int x = 0; x < w; ++x) {
            // row holds the sum of the current line up to x, so adding the entry above gives the
            // sum of the whole block. value is called once per pixel, line by line.
            row += value(x, y);
            t.s[(size_t(y) + 1) * W + size_t(x) + 1] = t.s[size_t(y) * W + size_t(x) + 1] + row;
        }
    }
    return t;
}

}  // namespace

// Tests pixels at their whole-number coordinates in the photo. With grow above 0, pixels within
// that distance of an edge, the closing one included, are taken too. Nothing is cleared, so
// successive fills of one mask add up, as for the two eyes.
void fillPolygon(Mask& m, const std::vector<Point>& polygon, double grow) {
    if (polygon.size() < 3) return;
    double minX = polygon[0].x, maxX = minX, minY = polygon[0].y, maxY = minY;
    for (const Point& p : polygon)
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x), minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    const int x0 = std::max(m.x0, int(std::floor(minX - grow))), x1 = std::min(m.x0 + m.width - 1, int(std::ceil(maxX + grow)));
    const int y0 = std::max(m.y0, int(std::floor(minY - grow))), y1 = std::min(m.y0 + m.height - 1, int(std::ceil(maxY + grow)));
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const Point p{double(x), double(y)};
            bool in = insidePolygon(p, polygon);
            for (size_t i = 0; !in && grow > 0 && i < polygon.size(); ++i)
                in = segmentDistance(p, polygon[i], polygon[(i + 1) % polygon.size()]) <= grow;
            if (in) m.set(x, y);
        }
}

// (ux, uy) must be a unit vector; a is the half axis along it, b the one across. Neither may be 0,
// since both are divisors. The search square uses the longer half axis, so it holds the ellipse at
// every turn.
void fillEllipse(Mask& m, Point c, double a, double b, double ux, double uy) {
    const double r = std::max(a, b);
    const int x0 = std::max(m.x0, int(std::floor(c.x - r))), x1 = std::min(m.x0 + m.width - 1, int(std::ceil(c.x + r)));
    const int y0 = std::max(m.y0, int(std::floor(c.y - r))), y1 = std::min(m.y0 + m.height - 1, int(std::ceil(c.y + r)));
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const double dx = x - c.x, dy = y - c.y;
            const double s = (dx * ux + dy * uy) / a, t = (-dx * uy + dy * ux) / b;
            if (s * s + t * t <= 1) m.set(x, y);
        }
}

// Builds the masks from the best data there is: 68 landmarks, else two eye points, else the square
// alone. In the last case the part masks stay empty and hasParts is not set here, which makes
// measureFace report NaN for the share outside the zones.
FaceZones zonesOf(const FaceTruth& t, int photoWidth, int photoHeight) {
    FaceZones z;
    // The face's frame: eye middle, the eye line's direction u, v across it downwards, eye distance d.
    Point eL = t.eyeL, eR = t.eyeR;
    const bool points = t.landmarks.size() >= 68;
    if (points) eL = mean(t.landmarks, 36, 41), eR = mean(t.landmarks, 42, 47);
    const bool eyes = points || t.hasEyes;
    // Eyes at (100, 100) and (160, 180) give d = 100, u = (0.6, 0.8) and v = (-0.8, 0.6). Sizes
    // given in d follow the face's scale, and offsets along u and v follow its roll.
    const double d = eyes ? std::max(1.0, std::hypot(eR.x - eL.x, eR.y - eL.y)) : t.w / 2.6;
    const double ux = eyes ? (eR.x - eL.x) / d : 1, uy = eyes ? (eR.y - eL.y) / d : 0;
    const double vx = -uy, vy = ux;
    const Point mid{(eL.x + eR.x) / 2, (eL.y + eR.y) / 2};
    auto along = [&](Point p, double s, double tt) { return Point{p.x + s * ux + tt * vx, p.y + s * uy + tt * vy}; };

    std::vector<Point> facePolygon;
    Point faceCentre{t.x + t.w / 2, t.y + t.h / 2};
    // Used as it stands when there are no eyes either: an upright ellipse that touches the sides
    // of the square.
    double ea = t.w / 2, eb = t.h / 2, eux = 1, euy = 0;  // the face as an ellipse, without points
    if (points) {
        // Jaw line, then the brows lifted onto the forehead.
        for (int i = 0; i <= 16; ++i) facePolygon.push_back(t.landmarks[size_t(i)]);
        // The brows are walked backwards, from 26 to 17, so that the outline carries on from the
        // end of the jaw and closes without crossing itself.
        for (int i = 26; i >= 17; --i) facePolygon.push_back(along(t.landmarks[size_t(i)], 0, -0.55 * d));
    } else if (eyes) {
        // For d = 100 the centre lies 34 pixels below the eye middle and the half axes are 120 and
        // 140, so the ellipse reaches from 106 above the eyes to 174 below.
        faceCentre = along(mid, 0, 0.34 * d);
        ea = 1.2 * d, eb = 1.4 * d, eux = ux, euy = uy;
    }

    // The window: the face square grown 2.5 times about its middle, and whatever the grown face reaches.
    const double side = std::max({t.w, t.h, 1.0}) * 2.5;
    // A square of side 200 gets a window of 500, 150 more on each side. Besides holding the masks,
    // the window limits the surroundings in which measureFace looks for stray changes.
    double wx0 = t.x + t.w / 2 - side / 2, wy0 = t.y + t.h / 2 - side / 2, wx1 = wx0 + side, wy1 = wy0 + side;
    const std::vector<Point> grownPolygon = points ? scaled(facePolygon, 1.2) : std::vector<Point>{};
    for (const Point& p : grownPolygon)
        wx0 = std::min(wx0, p.x), wy0 = std::min(wy0, p.y), wx1 = std::max(wx1, p.x), wy1 = std::max(wy1, p.y);
    if (!points) {
        const double r = 1.2 * std::max(ea, eb);
        wx0 = std::min(wx0, faceCentre.x - r), wy0 = std::min(wy0, faceCentre.y - r);
        wx1 = std::max(wx1, faceCentre.x + r), wy1 = std::max(wy1, faceCentre.y + r);
    }
    // The far ends are exclusive, hence the 1 added after rounding up. A window wholly outside the
    // photo shrinks to zero size.
    const int x0 = std::clamp(int(std::floor(wx0)), 0, photoWidth), y0 = std::clamp(int(std::floor(wy0)), 0, photoHeight);
    const int x1 = std::clamp(int(std::ceil(wx1)) + 1, 0, photoWidth), y1 = std::clamp(int(std::ceil(wy1)) + 1, 0, photoHeight);
    for (Mask* m : {&z.face, &z.grown, &z.eyes, &z.eyeBalls, &z.mouth, &z.lips}) *m = Mask(x0, y0, x1 - x0, y1 - y0);

    if (points) {
        fillPolygon(z.face, facePolygon);
        fillPolygon(z.grown, grownPolygon);
        // Each eye with its brow and the skin below it (dark circles), a little margin round.
        for (int e = 0; e < 2; ++e) {
            // e = 0 takes eye points 36 to 41 and brow points 17 to 21, e = 1 takes 42 to 47 and
            // 22 to 26. The collected points are in no outline order, so the zone needs the hull
            // before it can be filled; the eye itself is already an outline.
            std::vector<Point> eye = range(t.landmarks, 36 + 6 * e, 41 + 6 * e);
            std::vector<Point> zone = eye;
            for (const Point& p : range(t.landmarks, 17 + 5 * e, 21 + 5 * e)) zone.push_back(p);
            for (const Point& p : eye) zone.push_back(along(p, 0, 0.4 * d));
            fillPolygon(z.eyes, hull(zone), 0.06 * d);
            fillPolygon(z.eyeBalls, eye);
        }
        // The outer contour of the lips. What lies between parted lips is therefore inside both
        // masks.
        const std::vector<Point> lips = range(t.landmarks, 48, 59);
        fillPolygon(z.mouth, lips, 0.12 * d);
        fillPolygon(z.lips, lips);
        z.hasParts = true;
    } else {
        fillEllipse(z.face, faceCentre, ea, eb, eux, euy);
        fillEllipse(z.grown, faceCentre, 1.2 * ea, 1.2 * eb, eux, euy);
        if (eyes) {
            for (Point e : {eL, eR}) {
                fillEllipse(z.eyes, along(e, 0, 0.03 * d), 0.42 * d, 0.45 * d, ux, uy);
                fillEllipse(z.eyeBalls, e, 0.24 * d, 0.11 * d, ux, uy);
            }
            // Without landmarks the mouth is placed by proportion: for d = 100 its centre is 115
            // pixels below the eye middle, with half axes of 55 and 32 for the zone and 42 and 20
            // for the lips.
            const Point mouth = along(mid, 0, 1.15 * d);
            fillEllipse(z.mouth, mouth, 0.55 * d, 0.32 * d, ux, uy);
            fillEllipse(z.lips, mouth, 0.42 * d, 0.2 * d, ux, uy);
            z.hasParts = true;
        }
    }
    return z;
}

// Compares high-pass energy after and before, cell by cell, and returns a low or high quantile of
// the ratios as asked. Energy is squared, so detail at half its strength gives 0.25; an untouched
// cell gives 1.
double textureKept(const RgbView& before, const RgbView& after, const Mask& region, double quantile, size_t* cells) {
    const Rect r = boundsOf(region, 0, before.width, before.height);
    std::vector<double> ratios;
    if (r.width() > 0) {
        const std::vector<float> hb = highPass(before, r), ha = highPass(after, r);
        // Cells sit on a grid counted from the photo's corner, not from the region. If kCell were
        // 8, a region starting at 13 would have its first cell at 16.
        const int cx0 = (r.x0 + kCell - 1) / kCell * kCell, cy0 = (r.y0 + kCell - 1) / kCell * kCell;
        for (int cy = cy0; cy + kCell <= r.y1; cy += kCell)
            for (int cx = cx0; cx + kCell <= r.x1; cx += kCell) {
                bool inside = true;
                double eb = 0, ea = 0;
                for (int y = cy; inside && y < cy + kCell; ++y)
                    for (int x = cx; x < cx + kCell; ++x) {
                        // One pixel outside the region drops the whole cell, so detail beyond the
                        // region does not enter the energies.
                        if (!region.at(x, y)) {
                            inside = false;
                            break;
                        }
                        const size_t i = size_t(y - r.y0) * size_t(r.width()) + size_t(x - r.x0);
                        eb += double(hb[i]) * hb[i], ea += double(ha[i]) * ha[i];
                    }
                // A cell flat before has no texture to keep.
                if (!inside || eb < kFlatEnergy * kCell * kCell) continue;
                ratios.push_back(ea / eb);
            }
    }
    // The count is handed out even when there are too few cells for a quantile and NaN is
    // returned.
    if (cells) *cells = ratios.size();
    if (ratios.size() < 4) return std::numeric_limits<double>::quiet_NaN();
    return quantileOf(ratios, quantile);
}

// Like textureKept, but for content the retouch may have shifted: each block of the after image is
// compared with the place in the before image that matches it best within reach pixels. The cells
// come from the same grid.
double textureKeptMoved(const RgbView& before, const RgbView& after, const Mask& region, double quantile,
                        size_t* cells, int reach) {
    const Rect r = boundsOf(region, 0, before.width, before.height);
    std::vector<double> ratios;
    if (r.width() > 0) {
        // The before image is read up to `reach` pixels round the region.
        const Rect rb = boundsOf(region, std::max(0, reach), before.width, before.height);
        // rb contains r, so a block of the after image can be looked up at its own place in the
        // before data. The two arrays have different origins and row lengths.
        const std::vector<float> hb = highPass(before, rb), ha = highPass(after, r);
        auto lumaOf = [](const RgbView& img, const Rect& q) {
            std::vector<float> l(size_t(q.width()) * size_t(q.height()));
            for (int y = q.y0; y < q.y1; ++y)
                for (int x = q.x0; x < q.x1; ++x) {
                    const uint8_t* p = img.at(x, y);
                    l[size_t(y - q.y0) * size_t(q.width()) + size_t(x - q.x0)] =
                        float(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
                }
            return l;
        };
        const std::vector<float> lb = lumaOf(before, rb), la = lumaOf(after, r);
        const size_t bw = size_t(rb.width()), aw = size_t(r.width());
        // The before energy of the block at (x, y) of the after image, taken where its content
        // came from; a sum that passes the best so far stops early.
        auto matchedEnergy = [&](int x0, int y0) {
            // Searches by squared luma difference. The best sum starts at infinity, so the first
            // candidate that fits is taken. A negative reach tries none and leaves the shift at 0,
            // 0.
            double best = std::numeric_limits<double>::infinity();
            int bestX = 0, bestY = 0, bestD = 0;
            for (int dy = -reach; dy <= reach; ++dy)
                for (int dx = -reach; dx <= reach; ++dx) {
                    const int bx = x0 + dx, by = y0 + dy;
                    // Candidates that are not wholly within the before data are left out.
                    if (bx < rb.x0 || by < rb.y0 || bx + kMatchBlock > rb.x1 || by + kMatchBlock > rb.y1) continue;
                    const int d = dx * dx + dy * dy;
                    double s = 0;
                    for (int y = 0; y < kMatchBlock && s <= best; ++y) {
                        const float* pa = &la[size_t(y0 + y - r.y0) * aw + size_t(x0 - r.x0)];
                        const float* pb = &lb[size_t(by + y - rb.y0) * bw + size_t(bx - rb.x0)];
                        for (int x = 0; x < kMatchBlock; ++x) {
                            const double e = double(pa[x]) - double(pb[x]);
                            s += e * e;
                        }
                    }
                    // On equal sums the shorter shift wins. Otherwise, in flat parts where many
                    // places match alike, the scan order would choose a far one.
                    if (s < best || (s == best && d < bestD)) best = s, bestX = dx, bestY = dy, bestD = d;
                }
            // The match was made on luma; the energy is then read from the high-pass data at the
            // place found.
            double e = 0;
            for (int y = 0; y < kMatchBlock; ++y)
                for (int x = 0; x < kMatchBlock; ++x) {
                    const double v = hb[size_t(y0 + bestY + y - rb.y0) * bw + size_t(x0 + bestX + x - rb.x0)];
                    e += v * v;
                }
            return e;
        };
        const int cx0 = (r.x0 + kCell - 1) / kCell * kCell, cy0 = (r.y0 + kCell - 1) / kCell * kCell;
        for (int cy = cy0; cy + kCell <= r.y1; cy += kCell)
            for (int cx = cx0; cx + kCell <= r.x1; cx += kCell) {
                bool inside = true;
                double ea = 0;
                for (int y = cy; inside && y < cy + kCell; ++y)
                    for (int x = cx; x < cx + kCell; ++x) {
                        if (!region.at(x, y)) {
                            inside = false;
                            break;
                        }
                        const double v = ha[size_t(y - r.y0) * aw + size_t(x - r.x0)];
                        ea += v * v;
                    }
                // Checked before the search, which is the costly part: a reach of 2 already means
                // 25 candidates per block.
                if (!inside) continue;
                double eb = 0;
                // kCell has to be a multiple of kMatchBlock, or the last block would run past the
                // cell and the two energies would cover different areas.
                for (int y = cy; y < cy + kCell; y += kMatchBlock)
                    for (int x = cx; x < cx + kCell; x += kMatchBlock) eb += matchedEnergy(x, y);
                if (eb < kFlatEnergy * kCell * kCell) continue;
                ratios.push_back(ea / eb);
            }
    }
    if (cells) *cells = ratios.size();
    if (ratios.size() < 4) return std::numeric_limits<double>::quiet_NaN();
    return quantileOf(ratios, quantile);
}

// Finds the sharpest edge the retouch added. Steps are measured in the difference image, after
// less before, and the strongest step of the photo nearby is taken off. Brightening everything by
// 10 gives 0; brightening one side of a line by 10 on a flat photo gives 10.
double largestStep(const RgbView& before, const RgbView& after, const Mask& region) {
    // The windows reach kStepAlong from a pixel, the photo's own step is looked for kStepReach further.
    const Rect r = boundsOf(region, kStepAlong + kStepReach + 1, before.width, before.height);
    // An empty region gives 0 here, not NaN as in the texture figures.
    if (r.width() <= 0) return 0;
    const int w = r.width(), h = r.height();
    // For each pixel, the largest step over the three channels, in the difference and in the
    // before image.
    std::vector<float> differenceStep(size_t(w) * size_t(h), 0), photoStep(differenceStep.size(), 0);
    for (int c = 0; c < 3; ++c) {
        const Integral d = integralOf(w, h, [&](int x, int y) {
            return double(after.at(r.x0 + x, r.y0 + y)[c]) - double(before.at(r.x0 + x, r.y0 + y)[c]);
        });
        const Integral b = integralOf(w, h, [&](int x, int y) { return double(before.at(r.x0 + x, r.y0 + y)[c]); });
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t i = size_t(y) * size_t(w) + size_t(x);
                differenceStep[i] = std::max(differenceStep[i], float(d.step(x, y)));
                photoStep[i] = std::max(photoStep[i], float(b.step(x, y)));
            }
    }
    // The photo's step anywhere within kStepReach pixels: a retouch that follows an edge of the
    // photo (teeth, a pupil) or moves one a little makes a step the photo explains.
    constexpr int kReach = kStepReach;
    // The maximum over a square is taken in two passes, first along rows, then along columns of
    // the row results. This gives the same values as searching the square at each pixel, with far
    // fewer reads.
    std::vector<float> rows(photoStep.size()), near(photoStep.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float m = 0;
            for (int k = std::max(0, x - kReach); k <= std::min(w - 1, x + kReach); ++k)
                m = std::max(m, photoStep[size_t(y) * size_t(w) + size_t(k)]);
            rows[size_t(y) * size_t(w) + size_t(x)] = m;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float m = 0;
            for (int k = std::max(0, y - kReach); k <= std::min(h - 1, y + kReach); ++k)
                m = std::max(m, rows[size_t(k) * size_t(w) + size_t(x)]);
            near[size_t(y) * size_t(w) + size_t(x)] = m;
        }
    double most = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The margin round the region is there to feed the windows; its own pixels are not
            // judged.
            if (!region.at(r.x0 + x, r.y0 + y)) continue;
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            // A difference step of 12 with a photo step of 5 nearby counts as 7. Starting from 0
            // keeps the result from going negative.
            most = std::max(most, double(differenceStep[i]) - double(near[i]));
        }
    return most;
}

// own lists the zones the retouch was meant to change, and others the neighbouring faces, whose
// surroundings must not be counted against this one. Both images must be the same size, since
// pixels are compared place by place.
FaceFigures measureFace(const RgbView& before, const RgbView& after, const FaceZones& z, const std::vector<Zone>& own,
                        const std::vector<const FaceZones*>& others) {
    if (before.width != after.width || before.height != after.height)
        throw std::invalid_argument("the two saves differ in size");
    FaceFigures f;
    size_t changed = 0, outsideZone = 0, around = 0, aroundChanged = 0;
    double total = 0;
    // Skin covers what is neither eyeball nor lips, so it overlaps the Eyes and Mouth zones: a
    // change below the eye is allowed by either Skin or Eyes. It is asked about face pixels alone.
    auto inOwn = [&](int x, int y) {
        for (Zone o : own) {
            if (o == Zone::Skin && !z.eyeBalls.at(x, y) && !z.lips.at(x, y)) return true;
            if (o == Zone::Eyes && z.eyes.at(x, y)) return true;
            if (o == Zone::Mouth && z.mouth.at(x, y)) return true;
        }
        return false;
    };
    const Mask& m = z.face;
    for (int y = m.y0; y < m.y0 + m.height; ++y)
        for (int x = m.x0; x < m.x0 + m.width; ++x) {
            const int c = changeAt(before, after, x, y);
            if (z.face.at(x, y)) {
                ++f.facePixels;
                total += c;
                if (c > kChangedLevels) {
                    ++changed;
                    if (z.hasParts && !inOwn(x, y)) ++outsideZone;
                }
                continue;
            }
            // Pixels between the face and its grown outline count neither as face nor as
            // surroundings, which leaves room for a soft transition. The same goes for the grown
            // outlines of the other faces.
            bool inFace = z.grown.at(x, y);
            for (const FaceZones* o : others) inFace = inFace || o->grown.at(x, y);
            if (inFace) continue;
            ++around;
            if (c > kChangedLevels) ++aroundChanged, f.outsideFaceMost = std::max(f.outsideFaceMost, c);
        }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // With no face pixel the divisor becomes 1 and the shares come out as 0.
    const double faces = double(std::max<size_t>(1, f.facePixels));
    f.changedShare = double(changed) / faces;
    f.meanChange = total / faces;
    f.outsideZoneShare = z.hasParts ? double(outsideZone) / faces : nan;
    // The 0.05 quantile looks at the most smoothed cells; a mean would hide a small patch wiped
    // flat among untouched ones.
    f.textureKept = textureKept(before, after, z.face, 0.05, &f.textureCells);
    f.textureKeptMoved = textureKeptMoved(before, after, z.face);
    // Uses the grown face so that a visible border along the face's outline is caught as well.
    f.largestStep = largestStep(before, after, z.grown);
    f.outsideFacePixels = aroundChanged;
    f.outsideFaceShare = around ? double(aroundChanged) / double(around) : nan;
    return f;
}

// Of the two eye points, the one nearer the labelled eye is taken as the visible eye and the other
// as hidden. The function then counts pixels changed around the hidden point, where a profile
// shows no eye. Without a label, noseLeft picks point 0 and its absence point 1.
ProfileEyeFigures measureProfileEyes(const RgbView& before, const RgbView& after, const FaceTruth& t, bool noseLeft,
                                     const Point points[2]) {
    ProfileEyeFigures f;
    Point eye{};
    double width = 0.2 * t.w;
    if (t.landmarks.size() == 68) {
        // Image-left eye 36-41, image-right eye 42-47; corners 36/39 and 42/45.
        const size_t first = noseLeft ? 36 : 42;
        for (size_t i = 0; i < 6; ++i) eye.x += t.landmarks[first + i].x / 6, eye.y += t.landmarks[first + i].y / 6;
        width = std::hypot(t.landmarks[first + 3].x - t.landmarks[first].x, t.landmarks[first + 3].y - t.landmarks[first].y);
        // A zero width between the eye corners makes the landmarks count as no label, which also
        // avoids dividing by it below.
        f.labelled = width > 0;
    } else {
        const Point& e = noseLeft ? t.eyeL : t.eyeR;
        if (t.hasEyes && std::isfinite(e.x) && std::isfinite(e.y)) eye = e, f.labelled = true;
    }
    auto distance = [](const Point& a, const Point& b) { return std::hypot(a.x - b.x, a.y - b.y); };
    int onEye = noseLeft ? 0 : 1;
    if (f.labelled) {
        onEye = distance(points[0], eye) <= distance(points[1], eye) ? 0 : 1;
        // The distance is in eye widths: 12 pixels off an eye 30 wide gives 0.4.
        f.pointDistance = distance(points[onEye], eye) / width;
        f.pointOnEye = f.pointDistance <= kOnEyeWidths;
    } else {
        eye = points[onEye];
    }
    const Point hidden = points[1 - onEye];
    const double r = kHiddenReach * t.w;
    // When there are no comparable pixels, the figures for the point are still returned.
    if (!before.pixels || !after.pixels || before.width != after.width || before.height != after.height || r <= 0)
        return f;
    for (int y = std::max(0, int(std::floor(hidden.y - r))); y <= std::min(before.height - 1, int(std::ceil(hidden.y + r))); ++y)
        for (int x = std::max(0, int(std::floor(hidden.x - r))); x <= std::min(before.width - 1, int(std::ceil(hidden.x + r)));
             ++x) {
            const Point p{double(x), double(y)};
            // Pixels within the same radius of the visible eye are left out, because changes there
            // may belong to that eye.
            if (distance(p, hidden) > r || distance(p, eye) <= r) continue;
            ++f.hiddenPixels;
            const uint8_t* a = before.at(x, y);
            const uint8_t* b = after.at(x, y);
            const int most = std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
            // Here a difference of a single level counts, unlike in measureFace, which has the
            // threshold kChangedLevels.
            if (most > 0) ++f.hiddenChanged, f.hiddenMost = std::max(f.hiddenMost, most);
        }
    return f;
}

std::map<long, std::vector<Point>> readCropLandmarks(const std::string& file) {
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot read " + file);
    std::string line;
    if (!std::getline(in, line)) throw std::runtime_error(file + ": no header line");
    std::map<long, std::vector<Point>> out;
    size_t row = 1;
    while (std::getline(in, line)) {
        ++row;
        if (line.empty()) continue;
        std::stringstream s(line);
        std::string id, crop;
        std::getline(s, id, '\t');
        std::getline(s, crop, '\t');
        // Rows of other crops are skipped before their id and points are parsed, so bad values in
        // them raise no error.
        if (crop != "U") continue;
        char* end = nullptr;
        const long face = std::strtol(id.c_str(), &end, 10);
        if (id.empty() || *end) throw std::runtime_error(file + ":" + std::to_string(row) + ": bad face id");
        std::vector<Point> pts;
        std::string a, b;
        while (std::getline(s, a, '\t') && std::getline(s, b, '\t')) {
            char* ea = nullptr;
            char* eb = nullptr;
            const double x = std::strtod(a.c_str(), &ea), y = std::strtod(b.c_str(), &eb);
            // strtod also accepts "nan" and "inf", hence the test for finite values on top of the
            // one for leftover characters.
            if (a.empty() || b.empty() || *ea || *eb || !std::isfinite(x) || !std::isfinite(y))
                throw std::runtime_error(file + ":" + std::to_string(row) + ": bad point");
            pts.push_back({x, y});
        }
        // zonesOf and measureProfileEyes index landmarks up to 47 and beyond by fixed numbers, so
        // a row must be complete.
        if (pts.size() != 68) throw std::runtime_error(file + ":" + std::to_string(row) + ": not 68 points");
        // A later row with the same face id replaces the earlier one.
        out[face] = std::move(pts);
    }
    return out;
}

// In the crop the face square starts at 24 and is 80 wide; this maps it onto the square x, y, w, h
// of the photo. With x = 100 and w = 160, crop position 64, the middle, goes to 100 + 40 * 160 /
// 80 = 180. Points in the margin land outside the square.
std::vector<Point> cropToPhoto(const std::vector<Point>& crop, double x, double y, double w, double h) {
    std::vector<Point> out;
    for (const Point& p : crop) out.push_back({x + (p.x - 24) * w / 80, y + (p.y - 24) * h / 80});
    return out;
}

}  // namespace retouchmetrics
