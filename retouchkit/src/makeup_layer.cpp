// Make-up colour layers: full-resolution feathered weights and the chroma tint with an even luma shift.
#include "retouchkit/makeup_layer.h"

#include <algorithm>
#include <cmath>

namespace vmrk {

namespace {

// Where a layout keeps its samples: luma at (x, y), and the chroma sample (cx, cy) of a
// subsampling sx x sy.
struct Layout {
    // Borrowed, not owned: the descriptor has to outlive the Layout, which lives only within one
    // call here.
    const ImageDescriptor* im = nullptr;
    // Pixels per chroma sample across and down. Callers divide pixel coordinates by these before
    // they call chroma().
    int32_t sx = 1, sy = 1;
    bool ok = false;
    // ok stays false for an unknown format, and otherwise needs data and a non-zero stride in
    // every plane the format uses: one for packed, two for semi-planar, three for planar. luma()
    // and chroma() check nothing themselves, so test ok first.
    explicit Layout(const ImageDescriptor* image) : im(image) {
        switch (image->format) {
            case kFmtPlanar444: sx = 1, sy = 1; break;
            case kFmtPlanar422: sx = 2, sy = 1; break;
            case kFmtPlanar420:
            case kFmtSemiPlanar420:
            case kFmtSemiPlanar420CrFirst: sx = 2, sy = 2; break;
            case kFmtPacked422YCbYCr:
            case kFmtPacked422CbYCrY: sx = 2, sy = 1; break;
            default: return;
        }
        const bool packed = image->format == kFmtPacked422YCbYCr || image->format == kFmtPacked422CbYCrY;
        ok = image->planes[0].data && image->planes[0].stride;
        if (!packed) ok = ok && image->planes[1].data && image->planes[1].stride;
        if (image->format == kFmtPlanar444 || image->format == kFmtPlanar422 || image->format == kFmtPlanar420)
            ok = ok && image->planes[2].data && image->planes[2].stride;
    }
    // Packed rows hold two bytes per pixel, with luma on the even or the odd byte: pixel 3 is byte
    // 6 in YCbYCr and byte 7 in CbYCrY.
    uint8_t* luma(int32_t x, int32_t y) const {
        const ImagePlane& p = im->planes[0];
        uint8_t* row = p.data + int64_t(y) * p.stride;
        if (im->format == kFmtPacked422YCbYCr) return row + 2 * int64_t(x);
        if (im->format == kFmtPacked422CbYCrY) return row + 2 * int64_t(x) + 1;
        return row + x;
    }
    // Takes chroma sample coordinates, not pixel coordinates, and returns pointers into the image,
    // so writing through them changes the picture.
    void chroma(int32_t cx, int32_t cy, uint8_t** cb, uint8_t** cr) const {
        switch (im->format) {
            case kFmtPacked422YCbYCr: {
                // Four bytes carry two pixels and their shared chroma. Pixel 5 has cx = 2, so its
                // group starts at byte 8, with Cb at byte 9 and Cr at byte 11.
                uint8_t* g = im->planes[0].data + int64_t(cy) * im->planes[0].stride + 4 * int64_t(cx);
                *cb = g + 1, *cr = g + 3;
                return;
            }
            case kFmtPacked422CbYCrY: {
                uint8_t* g = im->planes[0].data + int64_t(cy) * im->planes[0].stride + 4 * int64_t(cx);
                *cb = g, *cr = g + 2;
                return;
            }
            case kFmtSemiPlanar420:
            case kFmtSemiPlanar420CrFirst: {
                uint8_t* g = im->planes[1].data + int64_t(cy) * im->planes[1].stride + 2 * int64_t(cx);
                const bool crFirst = im->format == kFmtSemiPlanar420CrFirst;
                *cb = crFirst ? g + 1 : g, *cr = crFirst ? g : g + 1;
                return;
            }
            default:
                *cb = im->planes[1].data + int64_t(cy) * im->planes[1].stride + cx;
                *cr = im->planes[2].data + int64_t(cy) * im->planes[2].stride + cx;
        }
    }
};

// The sums are 64-bit so that a large x plus width cannot wrap round and pass. Empty boxes are
// refused too.
bool boxInside(const KitRect& b, const ImageDescriptor& im) {
    return b.x >= 0 && b.y >= 0 && b.width > 0 && b.height > 0 && int64_t(b.x) + b.width <= int64_t(im.width) &&
           int64_t(b.y) + b.height <= int64_t(im.height);
}

// One box pass of radius r along rows (or columns) of the weights, edges held.
void boxPass(std::vector<float>& v, int32_t w, int32_t h, int32_t r, bool rows) {
    const int32_t n = rows ? w : h, lines = rows ? h : w;
    // The results go to a second buffer because the running sum still needs the unblurred samples
    // behind i.
    std::vector<float> line(static_cast<size_t>(n)), out(static_cast<size_t>(n));
    for (int32_t l = 0; l < lines; ++l) {
        for (int32_t i = 0; i < n; ++i) line[size_t(i)] = v[rows ? size_t(l) * w + i : size_t(i) * w + l];
        double s = 0;
        // The window around sample 0 is summed in full once; after that each step adds one sample
        // and drops one, so the cost per sample does not grow with r. For 9, 0, 0 and r = 1 the
        // sums are 18, 9, 0 and the output 6, 3, 0.
        for (int32_t k = -r; k <= r; ++k) s += line[size_t(std::clamp(k, 0, n - 1))];
        for (int32_t i = 0; i < n; ++i) {
            out[size_t(i)] = float(s / (2 * r + 1));
            s += line[size_t(std::min(i + r + 1, n - 1))] - line[size_t(std::max(i - r, 0))];
        }
        for (int32_t i = 0; i < n; ++i) v[rows ? size_t(l) * w + i : size_t(i) * w + l] = out[size_t(i)];
    }
}

}  // namespace

// Enlarges the mask by scale, bilinearly, over the part of the box it covers. An unusable mask or
// an empty overlap gives empty weights, which the functions below test for. The box is not clipped
// to a picture here.
MakeupWeights weightsFromMask(const ImageDescriptor& mask, int32_t scale, const KitRect& boxIn) {
    MakeupWeights out;
    if (!mask.planes[0].data || mask.width == 0 || mask.height == 0 || scale < 1) return out;
    KitRect b = boxIn;
    const int64_t reachW = int64_t(mask.width) * scale, reachH = int64_t(mask.height) * scale;
    b.x = std::max(b.x, 0), b.y = std::max(b.y, 0);
    // The right edge comes from the caller's own x, not the clamped one: x = -4 with width 10 ends
    // at 6, so the width becomes 6.
    b.width = int32_t(std::min<int64_t>(int64_t(boxIn.x) + boxIn.width, reachW) - b.x);
    b.height = int32_t(std::min<int64_t>(int64_t(boxIn.y) + boxIn.height, reachH) - b.y);
    if (b.width <= 0 || b.height <= 0) return out;
    out.box = b;
    out.w.assign(size_t(b.width) * size_t(b.height), 0.0f);
    const uint8_t* m = mask.planes[0].data;
    const int32_t stride = mask.planes[0].stride, mw = int32_t(mask.width), mh = int32_t(mask.height);
    for (int32_t y = b.y; y < b.y + b.height; ++y) {
        // Pixel centres are mapped to mask sample centres. At scale 4, y = 5 gives 5.5 / 4 - 0.5 =
        // 0.875: one eighth of mask row 0 and seven eighths of row 1. Pixels before the first
        // centre are held at 0.
        const float fy = std::max(0.0f, (float(y) + 0.5f) / float(scale) - 0.5f);
        // On the last mask row y0 and y1 coincide, so ty has no effect there and no row past the
        // mask is read.
        const int32_t y0 = std::min(int32_t(fy), mh - 1), y1 = std::min(y0 + 1, mh - 1);
        const float ty = fy - float(y0);
        for (int32_t x = b.x; x < b.x + b.width; ++x) {
            const float fx = std::max(0.0f, (float(x) + 0.5f) / float(scale) - 0.5f);
            const int32_t x0 = std::min(int32_t(fx), mw - 1), x1 = std::min(x0 + 1, mw - 1);
            const float tx = fx - float(x0);
            const float top = m[int64_t(y0) * stride + x0] * (1 - tx) + m[int64_t(y0) * stride + x1] * tx;
            const float bottom = m[int64_t(y1) * stride + x0] * (1 - tx) + m[int64_t(y1) * stride + x1] * tx;
            out.at(x, y) = (top * (1 - ty) + bottom * ty) / 255.0f;
        }
    }
    return out;
}

// Three box passes each way come close to a Gaussian and reach 3r pixels. Nothing spreads beyond
// the box, and since edges are held, weights that touch its border do not fade to 0 there; leave a
// margin when choosing the box.
void featherWeights(MakeupWeights* weights, int32_t r) {
    if (!weights || r < 1 || weights->w.empty()) return;
    const int32_t w = weights->box.width, h = weights->box.height;
    for (int32_t pass = 0; pass < 3; ++pass) {
        boxPass(weights->w, w, h, r, true);
        boxPass(weights->w, w, h, r, false);
    }
}

bool makeupLayoutSupported(const ImageDescriptor& image) {
    return Layout(&image).ok;
}

// Means over the pixels whose weight is above from. On false the outputs are left unwritten.
bool weightedMeans(const ImageDescriptor& image, const MakeupWeights& weights, float from, float* y, float* cb,
                   float* cr) {
    const Layout L(&image);
    if (!L.ok || weights.w.empty() || !boxInside(weights.box, image)) return false;
    double s = 0, sy = 0, scb = 0, scr = 0;
    const KitRect& b = weights.box;
    for (int32_t j = b.y; j < b.y + b.height; ++j)
        for (int32_t i = b.x; i < b.x + b.width; ++i) {
            const float w = weights.at(i, j);
            if (w <= from) continue;
            uint8_t *pb, *pr;
            // Chroma is added once per pixel, so a subsampled sample counts with the weight of
            // each of its pixels that passes.
            L.chroma(i / L.sx, j / L.sy, &pb, &pr);
            s += w, sy += w * *L.luma(i, j), scb += w * *pb, scr += w * *pr;
        }
    // No pixel passed the threshold; this also guards the divisions.
    if (s <= 0) return false;
    *y = float(sy / s), *cb = float(scb / s), *cr = float(scr / s);
    return true;
}

// Spreads chroma to one value per pixel by repetition: in 4:2:0, pixels (4, 6) to (5, 7) all get
// sample (2, 3). The vectors are row by row from the box's corner, and stay as they were on false.
bool chromaOver(const ImageDescriptor& image, const KitRect& b, std::vector<float>* cb, std::vector<float>* cr) {
    const Layout L(&image);
    if (!L.ok || !boxInside(b, image)) return false;
    cb->resize(size_t(b.width) * size_t(b.height));
    cr->resize(cb->size());
    for (int32_t y = b.y; y < b.y + b.height; ++y)
        for (int32_t x = b.x; x < b.x + b.width; ++x) {
            uint8_t *pb, *pr;
            L.chroma(x / L.sx, y / L.sy, &pb, &pr);
            const size_t i = size_t(y - b.y) * size_t(b.width) + size_t(x - b.x);
            (*cb)[i] = *pb, (*cr)[i] = *pr;
        }
    return true;
}

// Uses the same indexing as chromaOver, so for the same box entry i is the same pixel in both.
bool lumaOver(const ImageDescriptor& image, const KitRect& b, std::vector<float>* y) {
    const Layout L(&image);
    if (!L.ok || !boxInside(b, image)) return false;
    y->resize(size_t(b.width) * size_t(b.height));
    for (int32_t j = b.y; j < b.y + b.height; ++j)
        for (int32_t i = b.x; i < b.x + b.width; ++i) (*y)[size_t(j - b.y) * size_t(b.width) + size_t(i - b.x)] = *L.luma(i, j);
    return true;
}

// Shifts luma pixel by pixel, then blends chroma in a second pass so that a shared sample is moved
// once rather than once per pixel. Every check comes before the first write, so an error leaves
// the image as it was.
int32_t layMakeupColour(ImageDescriptor* image, const MakeupWeights& weights, const uint8_t* colour, float chroma,
                        float lumaShift) {
    if (!image || !colour || weights.w.empty()) return kKitBadArgument;
    const Layout L(image);
    // Format 0 or a null first plane is a bad argument; whatever else Layout refuses, a missing
    // chroma plane included, is reported as unsupported.
    if (!L.ok) return image->format && image->planes[0].data ? kKitUnsupported : kKitBadArgument;
    if (!boxInside(weights.box, *image)) return kKitBadArgument;
    const KitRect& b = weights.box;
    bool any = false;
    for (int32_t y = b.y; y < b.y + b.height; ++y)
        for (int32_t x = b.x; x < b.x + b.width; ++x) {
            const float w = weights.at(x, y);
            if (w <= 0) continue;
            any = true;
            // Adding a shift instead of blending to a target keeps the differences between
            // neighbours of equal weight, short of the clamp. Luma 120 with weight 0.5 and shift
            // -10 becomes 115.
            uint8_t* p = L.luma(x, y);
            *p = uint8_t(std::clamp<long>(std::lround(*p + w * lumaShift), 0, 255));
        }
    if (!any) return kKitNothingDone;
    // The chroma samples whose pixels meet the box, each with the mean weight of its pixels there.
    const int32_t cx0 = b.x / L.sx, cx1 = (b.x + b.width - 1) / L.sx;
    // Both ends are inclusive: rows 3 to 6 with sy = 2 touch chroma rows 1 to 3.
    const int32_t cy0 = b.y / L.sy, cy1 = (b.y + b.height - 1) / L.sy;
    for (int32_t cy = cy0; cy <= cy1; ++cy)
        for (int32_t cx = cx0; cx <= cx1; ++cx) {
            float s = 0;
            int32_t n = 0;
            for (int32_t v = 0; v < L.sy; ++v)
                for (int32_t u = 0; u < L.sx; ++u) {
                    const int32_t x = cx * L.sx + u, y = cy * L.sy + v;
                    // The weights have no entries outside the box, so these pixels must not be
                    // looked up.
                    if (x < b.x || y < b.y || x >= b.x + b.width || y >= b.y + b.height) continue;
                    s += weights.at(x, y), ++n;
                }
            // The divisor is the whole group, so pixels outside the box count as 0 and the tint
            // weakens at the border: one pixel of four inside, at weight 0.8, gives 0.2.
            const float w = n ? s / float(L.sx * L.sy) : 0.0f;
            if (w <= 0) continue;
            uint8_t *pb, *pr;
            L.chroma(cx, cy, &pb, &pr);
            // The cap keeps a chroma strength above 1 from overshooting the colour. With k = 0.5,
            // a Cb of 100 and a target of 160 give 130.
            const float k = std::min(1.0f, w * chroma);
            *pb = uint8_t(std::clamp<long>(std::lround(*pb + k * (float(colour[1]) - *pb)), 0, 255));
            *pr = uint8_t(std::clamp<long>(std::lround(*pr + k * (float(colour[2]) - *pr)), 0, 255));
        }
    return kKitOk;
}

}  // namespace vmrk
