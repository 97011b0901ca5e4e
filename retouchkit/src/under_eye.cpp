// Dark-circle lightening.
#include "retouchkit/under_eye.h"

#include <cstring>

#include "retouchkit/feature_params.h"
#include "retouchkit/primitives.h"
#include "retouchkit/region_ops.h"

namespace vmrk {

namespace {

inline int64_t roundUp16(int64_t v) {
    return ((v >> 15) + 1) >> 1;
}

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
    ImageDescriptor A{}, B{};
    const int32_t wa = P->width / 9 > 3 ? P->width / 9 : 3, wb = P->width / 80 > 3 ? P->width / 80 : 3;
    int32_t s = RetouchAllocator::allocGreyImage(allocator, &A, uint32_t(P->width), uint32_t(P->height));
    if (s == kKitOk) s = extractBlurredLuma(core, P, wa, &A);
    if (s == kKitOk) s = RetouchAllocator::allocGreyImage(allocator, &B, uint32_t(P->width), uint32_t(P->height));
    if (s == kKitOk) s = extractBlurredLuma(core, P, wb, &B);
    if (s != kKitOk) {
        // Without both smoothed copies nothing is changed, and the caller learns why.
        RetouchAllocator::freeImage(allocator, &A);
        RetouchAllocator::freeImage(allocator, &B);
        return s;
    }
    const int32_t pw = P->width, ph = P->height;
    const uint8_t* a = A.planes[0].data;
    uint8_t* bt = B.planes[0].data;
    // Mean smoothed luma over the region's pixels on a 2 x 2 grid.
    const int32_t mw = int32_t(M->width) < pw ? int32_t(M->width) : pw, mh = int32_t(M->height) < ph ? int32_t(M->height) : ph;
    int64_t sum = 0, count = 0;
    for (int32_t i = 0; i < mh; i += 2)
        for (int32_t j = 0; j < mw; j += 2)
            if (M->planes[0].data[int64_t(i) * M->planes[0].stride + j]) sum += a[i * pw + j], ++count;
    uint8_t curve[256];
    underEyeCurve(count ? int32_t(sum / count) : 0, curve);

    const ImagePlane& py = image.planes[0];
    for (int32_t i = 0; i < ph; ++i) {
        const uint8_t* row = py.data + int64_t(P->y + i) * py.stride + int64_t(P->x) * step + offset;
        for (int32_t j = 0; j < pw; ++j) {
            const int32_t k = i * pw + j;
            bt[k] = uint8_t(clampI(row[j * step] + curve[a[k]] - bt[k], 0, 255));
        }
    }
    const int32_t L = core->featureLevels[kEyeCircles];
    const int64_t L16 = (int64_t(L) * 65536) / 255;
    const int64_t gsx = (int64_t(G->width) << 16) / pw, gsy = (int64_t(G->height) << 16) / ph;
    for (int32_t i = 0; i < ph; ++i) {
        uint8_t* row = py.data + int64_t(P->y + i) * py.stride + int64_t(P->x) * step + offset;
        const uint8_t* grow = G->planes[0].data + ((i * gsy) >> 16) * G->planes[0].stride;
        for (int32_t j = 0; j < pw; ++j) {
            const int32_t Y = row[j * step], T = bt[i * pw + j];
            if (Y >= T) continue;
            const int64_t alpha = (L16 * grow[(j * gsx) >> 16]) >> 16;
            // Y moves towards T by alpha; alpha 0 leaves it exactly as it was.
            row[j * step] = uint8_t(Y + ((int64_t(T - Y) * alpha * 257) >> 16));
        }
    }
    RetouchAllocator::freeImage(allocator, &A);
    RetouchAllocator::freeImage(allocator, &B);
    return kKitOk;
}

}  // namespace vmrk
