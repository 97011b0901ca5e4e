// Dark-circle lightening.
#include "retouchkit/under_eye.h"

#include <cstring>
#include <vector>

#include "retouchkit/feature_params.h"
#include "retouchkit/primitives.h"
#include "retouchkit/region_ops.h"

namespace vmrk {

namespace {

inline int64_t roundUp16(int64_t v) {
    return ((v >> 15) + 1) >> 1;
}

// Depths below the surrounding skin, as fractions of its luma (Q8): lifted fully up to the
// first, not at all from the second on.
constexpr int32_t kShadowFullQ8 = 64, kShadowNoneQ8 = 115;

inline int32_t clampI(int32_t v, int32_t lo, int32_t hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// Replaces image by its (x, y, w, h) crop. 0 or the allocation's status (image kept).
int32_t cropGrey(RetouchAllocator* allocator, ImageDescriptor* image, int32_t x, int32_t y, int32_t w, int32_t h) {
    ImageDescriptor out{};
    if (w <= 0 || h <= 0) return kKitBadArgument;
    const int32_t s = RetouchAllocator::allocGreyImage(allocator, &out, uint32_t(w), uint32_t(h));
    if (s != kKitOk) return s;
    for (int32_t i = 0; i < h; ++i)
        std::memcpy(out.planes[0].data + int64_t(i) * w,
                    image->planes[0].data + int64_t(y + i) * image->planes[0].stride + x, size_t(w));
    RetouchAllocator::freeImage(allocator, image);
    *image = out;
    return kKitOk;
}

}  // namespace

void underEyeRegion(RetouchAllocator* allocator, const KitRect* sq, int32_t a, ImageDescriptor* M, KitRect* P) {
    if (!M || !P) return;
    std::memset(M, 0, sizeof *M);
    *P = {0, 0, 0, 0};
    if (!allocator || !sq) return;
    const int32_t x = sq->x, y = sq->y, w = sq->width, h = sq->height;
    const int32_t f = (w + w / 2) & ~1, e = (h - h / 4) & ~1;
    if (f <= 0 || e <= 0) return;
    uint8_t* flat = static_cast<uint8_t*>(kitAlloc(allocator, uint32_t(f) * uint32_t(e)));
    if (!flat) return;
    std::memset(flat, 255, size_t(f) * e);
    uint8_t* turned = nullptr;
    int32_t tw = 0, th = 0;
    const int32_t s = rotateGreyImage(allocator, flat, f, e, -a, &turned, &tw, &th);
    kitFree(allocator, flat);
    if (s != kKitOk) return;
    const int32_t mw = tw & ~1, mh = th & ~1;
    if (mw <= 0 || mh <= 0) {
        kitFree(allocator, turned);
        return;
    }
    // Even sizes: an odd last row or column is dropped and the rows repacked.
    if (mw != tw)
        for (int32_t i = 1; i < mh; ++i) std::memmove(turned + int64_t(i) * mw, turned + int64_t(i) * tw, size_t(mw));
    M->format = kFmtGrey;
    M->width = uint32_t(mw);
    M->height = uint32_t(mh);
    M->planes[0] = {mw, 0, turned};

    int32_t k = (a + 362) % 360;
    if (k < 0) k += 360;
    k /= 5;
    const int64_t c = cosStepTable[k], sn = sinStepTable[k];
    const int32_t cx = x + w / 2, cy = y + h / 2;
    const int64_t dx = x + f / 2 - w / 4 - cx, dy = y + e + e / 2 - cy;
    P->x = int32_t(cx + roundUp16(c * dx - sn * dy) - mw / 2) & ~1;
    P->y = int32_t(cy + roundUp16(c * dy + sn * dx) - mh / 2) & ~1;
    P->width = mw;
    P->height = mh;
}

int32_t clipUnderEyeRegion(RetouchCore* core, KitRect* P, ImageDescriptor* M, ImageDescriptor* G) {
    if (!core || !P || !M || !G || !M->planes[0].data || !G->planes[0].data || !M->width || !M->height)
        return kKitBadArgument;
    const int32_t WW = int32_t(core->format.applyImage.width), WH = int32_t(core->format.applyImage.height);
    if (P->x >= 0 && P->y >= 0 && P->width > 0 && P->height > 0 && int64_t(P->x) + P->width <= WW &&
        int64_t(P->y) + P->height <= WH)
        return kKitOk;
    const int32_t x0 = clampI(P->x, 0, WW - 1), y0 = clampI(P->y, 0, WH - 1);
    int32_t cw = P->width < WW - x0 ? P->width : WW - x0;
    int32_t ch = P->height < WH - y0 ? P->height : WH - y0;
    if (cw < 0) cw = 0;
    if (ch < 0) ch = 0;
    const int32_t Mw = int32_t(M->width), Mh = int32_t(M->height);
    const int32_t u = clampI(x0 - P->x, 0, Mw - 1), v = clampI(y0 - P->y, 0, Mh - 1);
    const int32_t mw = cw < Mw - u ? cw : Mw - u, mh = ch < Mh - v ? ch : Mh - v;
    // The template crop: the mask crop in template units (Q10 factors, rounded), kept inside G.
    const int64_t qx = (int64_t(G->width) << 10) / Mw, qy = (int64_t(G->height) << 10) / Mh;
    auto r10 = [](int64_t val) { return int32_t(((val >> 9) + 1) >> 1); };
    const int32_t gx = clampI(r10(u * qx), 0, int32_t(G->width) - 1), gy = clampI(r10(v * qy), 0, int32_t(G->height) - 1);
    const int32_t gw = clampI(r10(mw * qx), 1, int32_t(G->width) - gx), gh = clampI(r10(mh * qy), 1, int32_t(G->height) - gy);
    int32_t s = cropGrey(core->allocator, M, u, v, mw, mh);
    if (s != kKitOk) return s;
    s = cropGrey(core->allocator, G, gx, gy, gw, gh);
    if (s != kKitOk) return s;
    *P = {P->x + u, P->y + v, mw, mh};
    return kKitOk;
}

void underEyeCurve(int32_t m, uint8_t* curve) {
    int32_t g = (m * 77143) >> 16;
    if (g > 255) g = 255;
    if (g <= 1) {
        for (int32_t i = 0; i < 256; ++i) curve[i] = uint8_t(i);
        return;
    }
    int32_t kx[4] = {0, g >> 1, g, 255}, ky[4] = {0, (3 * g) >> 2, g, 255};
    const int32_t knots = g == 255 ? 3 : 4;
    for (int32_t n = 0; n + 1 < knots; ++n) {
        const int32_t x0 = kx[n], x1 = kx[n + 1], y0 = ky[n], y1 = ky[n + 1];
        for (int32_t xx = x0; xx <= x1; ++xx) curve[xx] = uint8_t(x1 > x0 ? y0 + (y1 - y0) * (xx - x0) / (x1 - x0) : y1);
    }
}

int32_t brightenUnderEye(RetouchCore* core, const KitRect* P, const ImageDescriptor* M, const ImageDescriptor* G) {
    if (!core || !P || !M || !G) return kKitBadArgument;
    ImageDescriptor& image = core->format.applyImage;
    int32_t step = 0, offset = 0;
    switch (image.format) {
    case kFmtPlanar420:
    case kFmtSemiPlanar420:
    case kFmtPlanar422:
    case kFmtPlanar444:
        step = 1;
        break;
    case kFmtYCbCr24:
        step = 3;
        break;
    case kFmtPacked422YCbYCr:
        step = 2;
        break;
    case kFmtPacked422CbYCrY:
        step = 2;
        offset = 1;
        break;
    default:
        return kKitUnsupported;
    }
    if (P->width <= 0 || P->height <= 0 || !M->planes[0].data || !G->planes[0].data || !G->width || !G->height)
        return kKitOk;
    RetouchAllocator* allocator = core->allocator;
    const int32_t pw = P->width, ph = P->height;
    // The smoothed luma of the region and of the cheek below it (half the region's height, as far
    // as the image goes): the shadow is measured against the skin it should match.
    const int32_t below = ((P->y + ph + ph / 2 <= int32_t(image.height) ? ph / 2 : int32_t(image.height) - P->y - ph)) & ~1;
    const KitRect Q{P->x, P->y, pw, ph + (below > 0 ? below : 0)};
    ImageDescriptor A{};
    const int32_t wa = pw / 9 > 3 ? pw / 9 : 3;
    int32_t s = RetouchAllocator::allocGreyImage(allocator, &A, uint32_t(Q.width), uint32_t(Q.height));
    if (s == kKitOk) s = extractBlurredLuma(core, &Q, wa, &A);
    if (s != kKitOk) {
        // Without the smoothed copy nothing is changed, and the caller learns why.
        RetouchAllocator::freeImage(allocator, &A);
        return s;
    }
    const uint8_t* a = A.planes[0].data;
    // The skin's own brightness: the median of the cheek strip's middle half (its sides may be the
    // nose's flank or hair), else, at the image's foot, the upper quartile of the region's. A
    // curve over the region's mean, as before, lifted the shadow by a few levels only: the mean
    // holds the shadow itself.
    int64_t histogram[256] = {};
    int64_t count = 0;
    int32_t R = 0;
    if (Q.height > ph) {
        for (int32_t i = ph; i < Q.height; i += 2)
            for (int32_t j = pw / 4; j < pw - pw / 4; j += 2) ++histogram[a[i * pw + j]], ++count;
        for (int64_t seen = 0; R < 255 && (seen += histogram[R]) * 2 < count;) ++R;
    } else {
        const int32_t mw = int32_t(M->width) < pw ? int32_t(M->width) : pw, mh = int32_t(M->height) < ph ? int32_t(M->height) : ph;
        for (int32_t i = 0; i < mh; i += 2)
            for (int32_t j = 0; j < mw; j += 2)
                if (M->planes[0].data[int64_t(i) * M->planes[0].stride + j]) ++histogram[a[i * pw + j]], ++count;
        for (int64_t seen = 0; R < 255 && (seen += histogram[R]) * 4 < count * 3;) ++R;
    }
    const ImagePlane& py = image.planes[0];
    const int32_t L = core->featureLevels[kEyeCircles];
    const int64_t L16 = (int64_t(L) * 65536) / 255;
    // The weight: a smooth bump over the region, full two fifths of the way down it (a quarter of an
    // eye distance below the eye's middle, where the shadow lies), nothing at its rims. The
    // crescent template hugged the lashes, left the shadow below and cut a hard inner rim.
    std::vector<uint8_t> W(size_t(pw) * ph);
    {
        std::vector<int32_t> wx(static_cast<size_t>(pw)), wy(static_cast<size_t>(ph));
        for (int32_t j = 0; j < pw; ++j) {
            const int32_t t = ((2 * j + 1) * 256) / pw - 256, q = 256 - ((t * t) >> 8);  // Q8, 1 - t^2
            wx[size_t(j)] = (q * q) >> 8;
        }
        const int32_t top = ph * 2 / 5 > 0 ? ph * 2 / 5 : 1;
        for (int32_t i = 0; i < ph; ++i) {
            if (i < top) {
                const int32_t t = ((2 * i + 1) * 128) / top;  // Q8 of the way up to the full row
                wy[size_t(i)] = (t * t * (768 - 2 * t)) >> 16;
            } else {
                const int32_t t = ((i - top) * 256) / (ph - top > 0 ? ph - top : 1), q = 256 - ((t * t) >> 8);
                wy[size_t(i)] = (q * q) >> 8;
            }
        }
        // The nose's side: where a face's points place an eye over the region, the weight fades
        // out from a quarter of an eye distance before the nose's outermost point on the eye's
        // side to a tenth before it (a turned head's far eye lies close to the nose).
        for (int32_t n = 0; core->stageRecords && n < core->stageRecordCount; ++n) {
            const RetouchFaceEntry& fe = core->stageRecords[n].entry;
            if (!fe.landmarks || fe.landmarkCount < 32) continue;
            int64_t ex[2] = {0, 0}, ey[2] = {0, 0};
            bool placed = true;
            for (int32_t q = 12; q < 32 && placed; ++q) {
                placed = fe.landmarks[q].x != 0 || fe.landmarks[q].y != 0;
                if (q < 24) ex[q < 18 ? 0 : 1] += fe.landmarks[q].x, ey[q < 18 ? 0 : 1] += fe.landmarks[q].y;
            }
            if (!placed) continue;
            const int64_t dd = (ex[1] - ex[0]) * (ex[1] - ex[0]) + (ey[1] - ey[0]) * (ey[1] - ey[0]);
            const int32_t d = int32_t(tableIntegerSqrt(uint32_t(dd / 36 > UINT32_MAX ? UINT32_MAX : dd / 36)));
            for (int32_t k = 0; k < 2; ++k) {
                const int32_t cx = int32_t(ex[k] / 6), cy = int32_t(ey[k] / 6);
                if (cx < P->x || cx >= P->x + pw || cy >= P->y || cy < P->y - ph) continue;
                // The other eye's side is the nose's.
                const int32_t toward = ex[1 - k] > ex[k] ? 1 : -1;
                int32_t edge = toward > 0 ? INT32_MAX : INT32_MIN;
                for (int32_t q = 24; q < 32; ++q)
                    edge = toward > 0 ? (fe.landmarks[q].x < edge ? fe.landmarks[q].x : edge)
                                      : (fe.landmarks[q].x > edge ? fe.landmarks[q].x : edge);
                const int32_t near = edge - toward * d / 4, far = edge - toward * d / 10, span = d * 3 / 20 > 0 ? d * 3 / 20 : 1;
                for (int32_t j = 0; j < pw; ++j) {
                    const int32_t x = P->x + j, g = toward * (far - x);  // how far short of the fade's end
                    const int32_t t = g <= 0 ? 0 : (toward * (x - near) <= 0 ? 256 : g * 256 / span);
                    wx[size_t(j)] = wx[size_t(j)] * ((t * t * (768 - 2 * t)) >> 16) >> 8;
                }
                n = core->stageRecordCount;
                break;
            }
        }
        for (int32_t i = 0; i < ph; ++i)
            for (int32_t j = 0; j < pw; ++j) W[size_t(i) * pw + j] = uint8_t(clampI((wx[size_t(j)] * wy[size_t(i)]) >> 8, 0, 255));
    }
    // A shadow is lifted by its depth below the skin round it; far darker than that (lashes, an
    // iris, a brow, hair, a nostril) is no shadow of skin and is left, fading between the two.
    const int32_t full = R * kShadowFullQ8 >> 8, none = R * kShadowNoneQ8 >> 8;
    for (int32_t i = 0; i < ph; ++i) {
        uint8_t* row = py.data + int64_t(P->y + i) * py.stride + int64_t(P->x) * step + offset;
        for (int32_t j = 0; j < pw; ++j) {
            const int32_t depth = R - a[i * pw + j];
            if (depth <= 0 || depth >= none) continue;
            const int32_t lift = depth <= full ? depth : full * (none - depth) / (none - full);
            const int64_t alpha = L16 * W[size_t(i) * pw + j] / 255;
            // The smooth lift keeps the skin's grain; alpha 0 leaves the pixel as it was.
            const int32_t Y = row[j * step];
            row[j * step] = uint8_t(clampI(Y + int32_t((int64_t(lift) * alpha + 32768) >> 16), 0, 255));
        }
    }
    RetouchAllocator::freeImage(allocator, &A);
    return kKitOk;
}

}  // namespace vmrk
