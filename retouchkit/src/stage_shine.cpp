// Shine removal: highlight detection on the eighth-size skin mask, the quarter-size weight map
// and the blend of the blurred, tone-mapped face area under it.
#include "retouchkit/shine_removal.h"

#include "channel_view.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "retouchkit/feature_params.h"
#include "retouchkit/filters.h"
#include "retouchkit/images.h"
#include "retouchkit/primitives.h"
#include "retouchkit/region_ops.h"
#include "retouchkit/shine_mask.h"
#include "retouchkit/skin_classifier.h"
#include "retouchkit/skin_pass.h"
#include "retouchkit/skin_smoothing.h"

namespace vmrk {

// Curves through the measured rows, smooth and non-decreasing in between.
const uint8_t kShineLumaLow[256] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
    16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 30, 31, 32,
    33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48,
    49, 50, 51, 52, 53, 54, 55, 55, 56, 57, 58, 59, 60, 61, 62, 63,
    64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79,
    80, 81, 82, 83, 84, 85, 86, 87, 87, 88, 89, 90, 91, 92, 93, 94,
    95, 96, 97, 98, 99, 100, 100, 101, 102, 103, 104, 105, 106, 107, 108, 108,
    109, 110, 111, 112, 113, 114, 114, 115, 116, 117, 118, 119, 120, 120, 121, 122,
    123, 124, 125, 126, 126, 127, 128, 129, 130, 131, 131, 132, 133, 134, 135, 136,
    136, 137, 138, 139, 140, 140, 141, 142, 143, 144, 144, 145, 146, 147, 147, 148,
    149, 150, 150, 151, 152, 153, 153, 154, 155, 156, 156, 157, 158, 158, 159, 160,
    160, 161, 162, 162, 163, 164, 164, 165, 166, 166, 167, 168, 168, 169, 170, 170,
    171, 172, 172, 173, 174, 174, 175, 175, 176, 177, 177, 178, 178, 179, 180, 180,
    181, 181, 182, 183, 183, 184, 184, 185, 186, 186, 187, 187, 188, 188, 189, 189,
    190, 191, 191, 192, 192, 193, 193, 194, 194, 195, 195, 196, 196, 197, 197, 198,
    198, 199, 199, 200, 200, 201, 201, 202, 202, 203, 203, 204, 204, 205, 205, 206,
};
const uint8_t kShineLumaHigh[256] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
    16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31,
    32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47,
    48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63,
    64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79,
    80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94, 94,
    95, 96, 97, 97, 98, 99, 100, 101, 102, 103, 103, 104, 105, 106, 107, 108,
    109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124,
    125, 126, 127, 128, 129, 130, 131, 131, 132, 133, 134, 135, 136, 137, 138, 139,
    140, 141, 142, 142, 143, 144, 145, 146, 147, 148, 149, 150, 151, 151, 152, 153,
    154, 155, 156, 157, 157, 158, 159, 160, 161, 162, 162, 163, 164, 165, 166, 166,
    167, 168, 169, 170, 171, 171, 172, 173, 174, 175, 175, 176, 177, 178, 178, 179,
    180, 181, 182, 182, 183, 184, 185, 185, 186, 187, 188, 189, 189, 190, 191, 192,
    192, 193, 194, 195, 195, 196, 197, 198, 198, 199, 200, 200, 201, 202, 203, 203,
    204, 205, 205, 206, 207, 207, 208, 209, 209, 210, 211, 211, 212, 213, 213, 214,
    215, 215, 216, 216, 217, 218, 218, 219, 220, 220, 221, 221, 222, 223, 223, 224,
};
const uint8_t kShineCrLow[256] = {
    0, 1, 1, 2, 3, 4, 4, 5, 6, 6, 7, 8, 8, 9, 10, 11,
    11, 12, 13, 13, 14, 15, 16, 16, 17, 18, 18, 19, 20, 21, 21, 22,
    23, 24, 25, 25, 26, 27, 28, 28, 29, 30, 31, 32, 32, 33, 34, 35,
    36, 37, 37, 38, 39, 40, 41, 42, 43, 43, 44, 45, 46, 47, 48, 49,
    50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 63, 64, 65, 66,
    67, 68, 69, 70, 72, 73, 74, 75, 76, 78, 79, 80, 81, 82, 84, 85,
    86, 87, 88, 90, 91, 92, 93, 95, 96, 97, 99, 100, 101, 103, 104, 105,
    107, 108, 109, 111, 112, 113, 115, 116, 117, 119, 120, 121, 123, 124, 125, 127,
    128, 129, 131, 132, 133, 135, 136, 137, 139, 140, 141, 143, 144, 145, 147, 148,
    149, 151, 152, 153, 155, 156, 157, 159, 160, 161, 163, 164, 165, 166, 168, 169,
    170, 171, 172, 174, 175, 176, 177, 178, 180, 181, 182, 183, 184, 186, 187, 188,
    189, 190, 191, 192, 193, 195, 196, 197, 198, 199, 200, 201, 202, 203, 204, 205,
    206, 207, 208, 209, 210, 211, 212, 213, 213, 214, 215, 216, 217, 218, 219, 219,
    220, 221, 222, 223, 224, 224, 225, 226, 227, 228, 228, 229, 230, 231, 231, 232,
    233, 234, 235, 235, 236, 237, 237, 238, 239, 240, 240, 241, 242, 242, 243, 244,
    245, 245, 246, 247, 247, 248, 249, 249, 250, 251, 251, 252, 253, 254, 254, 255,
};
const uint8_t kShineCrHigh[256] = {
    0, 1, 1, 2, 2, 3, 3, 4, 5, 5, 6, 6, 7, 7, 8, 9,
    9, 10, 10, 11, 11, 12, 13, 13, 14, 14, 15, 16, 16, 17, 18, 18,
    19, 20, 20, 21, 22, 22, 23, 24, 25, 25, 26, 27, 27, 28, 29, 30,
    30, 31, 32, 33, 34, 34, 35, 36, 37, 38, 39, 39, 40, 41, 42, 43,
    44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 56, 57, 58, 59, 60,
    62, 63, 64, 65, 67, 68, 69, 70, 72, 73, 74, 75, 77, 78, 79, 81,
    82, 83, 85, 86, 87, 89, 90, 91, 93, 94, 96, 97, 99, 100, 101, 103,
    104, 106, 107, 109, 110, 112, 113, 115, 116, 118, 119, 121, 122, 124, 125, 127,
    128, 129, 131, 132, 134, 135, 137, 138, 140, 141, 143, 145, 146, 148, 149, 151,
    152, 154, 155, 157, 158, 160, 161, 163, 164, 165, 167, 168, 170, 171, 172, 174,
    175, 176, 178, 179, 180, 181, 183, 184, 185, 186, 188, 189, 190, 191, 193, 194,
    195, 196, 197, 198, 200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 210, 211,
    212, 213, 214, 215, 216, 217, 217, 218, 219, 220, 221, 222, 222, 223, 224, 225,
    226, 226, 227, 228, 229, 229, 230, 231, 231, 232, 233, 234, 234, 235, 236, 236,
    237, 238, 238, 239, 240, 240, 241, 241, 242, 243, 243, 244, 244, 245, 245, 246,
    247, 247, 248, 248, 249, 249, 250, 250, 251, 252, 252, 253, 253, 254, 254, 255,
};
const uint8_t kShineSpread[256] = {
    0, 3, 5, 8, 10, 13, 16, 19, 21, 24, 27, 29, 32, 34, 37, 40,
    42, 45, 47, 50, 52, 54, 57, 59, 62, 64, 67, 69, 71, 74, 76, 79,
    81, 83, 86, 88, 91, 93, 96, 98, 101, 103, 105, 108, 110, 113, 115, 117,
    120, 122, 125, 127, 129, 132, 134, 136, 139, 141, 143, 145, 147, 150, 152, 154,
    156, 158, 160, 162, 164, 166, 168, 170, 172, 175, 177, 179, 181, 182, 184, 186,
    188, 190, 192, 194, 196, 198, 199, 201, 203, 205, 206, 208, 210, 211, 213, 214,
    216, 218, 219, 221, 222, 224, 226, 227, 229, 231, 232, 234, 236, 237, 239, 241,
    242, 244, 245, 246, 248, 249, 250, 251, 252, 253, 253, 254, 254, 254, 254, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
};

namespace {

inline int32_t minI(int32_t a, int32_t b) {
    return a < b ? a : b;
}
inline int32_t maxI(int32_t a, int32_t b) {
    return a > b ? a : b;
}
inline int32_t absI(int32_t v) {
    return v < 0 ? -v : v;
}
inline int32_t ceilDiv(int32_t v, int32_t n) {
    return v >= 0 ? (v + n - 1) / n : v / n;
}

bool isGrey(const ImageDescriptor* g) {
    return g && g->format == kFmtGrey && g->planes[0].data && g->width && g->height;
}

// s moved towards t by X / 255, rounded to the nearest level. A weight of 0 leaves s as it is
// and a faint weight moves it by less than a level: the plain ((255 - X) s + X t) / 256 lowers
// every sample under the map by up to a level and a half whatever t is, and so tinted the grey
// background and white collars the soft edge of the map reaches.
inline int32_t blendToward(int32_t s, int32_t t, int32_t X) {
    const int32_t d = X * (t - s);
    return s + (d >= 0 ? (d + 127) / 255 : -((127 - d) / 255));
}

// How far (levels) a full pull lowers a sheen towards the face's skin level, and the gain on
// the weight for that pull (the soft sheen of cheeks gets a third of the weight of a forehead's
// highlight); both set on the training people of the face trainer's split.
constexpr int32_t kShineBaseCap = 12;
constexpr int32_t kShineBaseGain = 3;

// The cell walk of the blend: Q from the quarter box's corner, P one sample per cell, each cell
// 4 x 4 samples of the channel bilinear between its corners. Corners past the box repeat its
// last row or column, so nothing outside the box, P or the plane is read or written.
// With the fine local mean of the luma (F, the 5 x 5 mean round each pixel of the target box
// Bt, from Bt's corner), the luma keeps its fine texture: it is pulled to Z + (Y - F) rather
// than to Z, so the highlight is lowered and evened while the pores and fine lines on it stay.
void blendView(const ChannelView& v, bool luma, const ImageDescriptor* P, const ImageDescriptor* Q,
               const KitRect& Bt, const KitRect& q, const KitRect& Bq, int32_t k,
               const ImageDescriptor* F = nullptr) {
    const uint8_t* ff = F ? F->planes[0].data : nullptr;
    const int32_t Fs = F ? F->planes[0].stride : 0;
    const int32_t Fw = F ? int32_t(F->width) : 0, Fh = F ? int32_t(F->height) : 0;
    const int32_t sx = 1 + v.halfX, sy = 1 + v.halfY;
    const int32_t Pw = int32_t(P->width), Ph = int32_t(P->height);
    const uint8_t* pp = P->planes[0].data;
    const uint8_t* qq = Q->planes[0].data;
    const int32_t Ps = P->planes[0].stride, Qs = Q->planes[0].stride;
    const int32_t lastQx = Bq.x + Bq.width - 1, lastQy = Bq.y + Bq.height - 1;
    const int32_t cellsX = (Bq.width + sx - 1) / sx, cellsY = (Bq.height + sy - 1) / sy;
    const int32_t offX = (Bq.x - q.x) >> v.halfX, offY = (Bq.y - q.y) >> v.halfY;
    for (int32_t cj = 0; cj < cellsY; ++cj) {
        const int32_t y0 = Bq.y + cj * sy, y1 = minI(y0 + sy, lastQy);
        const int32_t py0 = offY + cj;
        if (py0 >= Ph) break;
        const int32_t py1 = minI(py0 + 1, Ph - 1);
        for (int32_t ci = 0; ci < cellsX; ++ci) {
            const int32_t x0 = Bq.x + ci * sx, x1 = minI(x0 + sx, lastQx);
            const int32_t w00 = qq[int64_t(y0) * Qs + x0], w01 = qq[int64_t(y0) * Qs + x1];
            const int32_t w10 = qq[int64_t(y1) * Qs + x0], w11 = qq[int64_t(y1) * Qs + x1];
            if ((w00 | w01 | w10 | w11) == 0) continue;
            const int32_t px0 = offX + ci;
            if (px0 >= Pw) break;
            const int32_t px1 = minI(px0 + 1, Pw - 1);
            const int32_t z00 = pp[int64_t(py0) * Ps + px0], z01 = pp[int64_t(py0) * Ps + px1];
            const int32_t z10 = pp[int64_t(py1) * Ps + px0], z11 = pp[int64_t(py1) * Ps + px1];
            const int32_t ox = (Bt.x >> v.halfX) + 4 * ci, oy = (Bt.y >> v.halfY) + 4 * cj;
            for (int32_t r = 0; r < 4; ++r) {
                const int32_t y = oy + r;
                if (y >= v.height) break;
                uint8_t* row = v.base + int64_t(y) * v.stride;
                for (int32_t c = 0; c < 4; ++c) {
                    const int32_t x = ox + c;
                    if (x >= v.width) break;
                    const int32_t X = (16 * w00 + 4 * c * (w01 - w00) + 4 * r * (w10 - w00) + c * r * (w11 - w10 - w01 + w00)) >> 4;
                    if (X <= 0) continue;
                    const int32_t Z = (16 * z00 + 4 * c * (z01 - z00) + 4 * r * (z10 - z00) + c * r * (z11 - z10 - z01 + z00)) >> 4;
                    uint8_t& s = row[int64_t(x) * v.step];
                    if (luma) {
                        int32_t target = Z;
                        const int32_t fx = x - Bt.x, fy = y - Bt.y;
                        if (ff && fx >= 0 && fy >= 0 && fx < Fw && fy < Fh)
                            target = Z + s - ff[int64_t(fy) * Fs + fx];
                        int32_t y2 = target < s ? blendToward(s, target, X) : int32_t(s);
                        // A broad soft sheen lies where the tone curve hardly acts (dark skin,
                        // luma near 100) and is wider than the blur. It is drawn down towards
                        // the face's skin level k as well: by how far its smoothed level lies
                        // above k, up to kShineBaseCap, under the weight raised by
                        // kShineBaseGain, and only where that lowers more than the curve did.
                        // Matte skin has no weight and skin near k no height, so both stay;
                        // the pull follows the soft map and the pixel keeps its fine detail.
                        if (k > 0 && Z > k) {
                            const int32_t Xp = minI(255, X * kShineBaseGain);
                            const int32_t h = minI(kShineBaseCap, Z - k);
                            y2 = minI(y2, s - (Xp * h + 127) / 255);
                        }
                        if (y2 < s) s = uint8_t(y2 < 0 ? 0 : y2);
                    } else {
                        s = uint8_t(blendToward(s, (Z + k) / 2, X));
                    }
                }
            }
        }
    }
}

bool quarterRegionUsable(const ImageDescriptor* t, const KitRect* q) {
    return q && q->width > 0 && q->height > 0 && q->width <= int32_t(t->width) && q->height <= int32_t(t->height);
}

// Luma of a target pixel for the layouts the stage takes.
inline int32_t lumaAt(const ImageDescriptor& t, int32_t x, int32_t y, int32_t step, int32_t offset) {
    return t.planes[0].data[int64_t(y) * t.planes[0].stride + int64_t(x) * step + offset];
}

// The 5 x 5 mean of the luma round every pixel of box Bt (clipped to the target) into a grey
// image of Bt's size allocated here; the luma is read through the target's own layout.
int32_t fineLumaOf(RetouchAllocator* a, const ImageDescriptor& t, const KitRect& Bt, ImageDescriptor* out) {
    ChannelView v;
    if (!channelView(const_cast<ImageDescriptor*>(&t), 0, &v)) return kKitBadArgument;
    const int32_t w = maxI(1, minI(Bt.width, v.width - Bt.x)), h = maxI(1, minI(Bt.height, v.height - Bt.y));
    int32_t s = RetouchAllocator::allocGreyImage(a, out, uint32_t(w), uint32_t(h));
    if (s != kKitOk) return s;
    constexpr int32_t r = 2;
    const int32_t gw = w + 2 * r, gh = h + 2 * r;
    auto* sum = static_cast<uint32_t*>(kitAlloc(a, uint32_t(gw + 1) * uint32_t(gh + 1) * uint32_t(sizeof(uint32_t))));
    if (!sum) {
        RetouchAllocator::freeImage(a, out);
        return kKitNoMemory;
    }
    for (int32_t x = 0; x <= gw; ++x) sum[x] = 0;
    for (int32_t y = 0; y < gh; ++y) {
        const int32_t ty = minI(maxI(0, Bt.y - r + y), v.height - 1);
        const uint8_t* row = v.base + int64_t(ty) * v.stride;
        const size_t o1 = size_t(y + 1) * (gw + 1), o0 = size_t(y) * (gw + 1);
        uint32_t acc = 0;
        sum[o1] = 0;
        for (int32_t x = 0; x < gw; ++x) {
            const int32_t tx = minI(maxI(0, Bt.x - r + x), v.width - 1);
            acc += row[int64_t(tx) * v.step];
            sum[o1 + x + 1] = sum[o0 + x + 1] + acc;
        }
    }
    constexpr uint32_t n = (2 * r + 1) * (2 * r + 1);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* o = out->planes[0].data + int64_t(y) * out->planes[0].stride;
        const size_t a0 = size_t(y) * (gw + 1), a1 = size_t(y + 2 * r + 1) * (gw + 1);
        for (int32_t x = 0; x < w; ++x)
            o[x] = uint8_t((sum[a1 + x + 2 * r + 1] - sum[a1 + x] - sum[a0 + x + 2 * r + 1] + sum[a0 + x] + n / 2) / n);
    }
    kitFree(a, sum);
    return kKitOk;
}

void applyTable(ImageDescriptor* g, const uint8_t* table) {
    uint8_t* p = g->planes[0].data;
    const size_t n = size_t(g->width) * g->height;
    for (size_t i = 0; i < n; ++i) p[i] = table[p[i]];
}

}  // namespace

bool regionsMeet(const KitRect& a, const KitRect& b) {
    return a.x <= b.x + b.width && b.x <= a.x + a.width && a.y <= b.y + b.height && b.y <= a.y + a.height;
}

void mergeFlaggedRegions(FlaggedRegion* list, int32_t n) {
    for (bool again = true; again;) {
        again = false;
        for (int32_t i = 0; i < n && !again; ++i) {
            if (!list[i].flag) continue;
            for (int32_t j = i + 1; j < n && !again; ++j) {
                if (!list[j].flag || !regionsMeet(list[i].rect, list[j].rect)) continue;
                const KitRect& a = list[i].rect;
                const KitRect& b = list[j].rect;
                const int64_t areaA = int64_t(a.width) * a.height, areaB = int64_t(b.width) * b.height;
                const int32_t keep = areaA > areaB ? i : j, gone = keep == i ? j : i;
                const int32_t x0 = minI(a.x, b.x), y0 = minI(a.y, b.y);
                const int32_t x1 = maxI(a.x + a.width, b.x + b.width), y1 = maxI(a.y + a.height, b.y + b.height);
                list[keep].rect = {x0, y0, x1 - x0, y1 - y0};
                list[gone].flag = 0;
                again = true;
            }
        }
    }
}

void shineRegionOfFace(const FaceWorkRecord* record, int32_t width, int32_t height, KitRect* out) {
    // Angles outside -180..180 are brought into it so the table index stays in 0..72.
    int32_t a = record->entry.rollAngle % 360;
    if (a > 180) a -= 360;
    if (a < -180) a += 360;
    const int32_t k = a >= 0 ? (a + 4) / 5 : (a + 364) / 5;
    const KitRect& r = record->entry.faceRect;
    const int32_t h = r.height, q = h / 4;
    const int32_t dy = absI(q * cosSinPercentTable[k] / 100) - h / 9;
    const int32_t dx = absI(q * cosSinPercentTable[80 + k] / 100) - h / 9;
    const int32_t x = maxI(0, r.x - dx), y = maxI(0, r.y - dy);
    const int32_t w = minI(width - x, r.width + 2 * dx), hh = minI(height - y, h + 2 * dy);
    *out = KitRect{x & ~1, y & ~1, w & ~1, hh & ~1};
}

int32_t enlargeGreyBilinear(const ImageDescriptor* S, ImageDescriptor* D) {
    if (!isGrey(S) || !isGrey(D)) return kKitUnsupported;
    const int32_t sw = int32_t(S->width), sh = int32_t(S->height);
    const int32_t dw = int32_t(D->width), dh = int32_t(D->height);
    const int64_t stepX = int64_t(sw) * 65536 / dw, stepY = int64_t(sh) * 65536 / dh;
    const int32_t nx = int32_t(minI(dw, int32_t((int64_t(dw) * 65536 / sw) * (sw - 1) / 65536)));
    const int32_t ny = int32_t(minI(dh, int32_t((int64_t(dh) * 65536 / sh) * (sh - 1) / 65536)));
    const uint8_t* s = S->planes[0].data;
    const int32_t ss = S->planes[0].stride;
    // The maps enlarged here are mostly zero outside the faces: a pixel whose four samples are
    // all zero is zero, so only the rows and columns that reach a non-zero sample are worked out.
    int32_t lx0 = sw, lx1 = -1, ly0 = sh, ly1 = -1;
    for (int32_t y = 0; y < sh; ++y) {
        const uint8_t* r = s + int64_t(y) * ss;
        int32_t a = 0, b = sw - 1;
        while (a < sw && !r[a]) ++a;
        if (a == sw) continue;
        while (!r[b]) --b;
        lx0 = minI(lx0, a), lx1 = maxI(lx1, b), ly0 = minI(ly0, y), ly1 = y;
    }
    int32_t xa = dw, xb = -1;
    for (int32_t x = 0; x < dw && ly1 >= 0; ++x) {
        int32_t i = int32_t((x * stepX) >> 16);
        const bool colInside = x < nx && i + 1 < sw;
        if (i > sw - 1) i = sw - 1;
        const int32_t i1 = colInside ? i + 1 : i;
        if ((i >= lx0 && i <= lx1) || (i1 >= lx0 && i1 <= lx1)) xa = minI(xa, x), xb = x;
    }
    for (int32_t y = 0; y < dh; ++y) {
        const int64_t sy = y * stepY;
        int32_t j = int32_t(sy >> 16);
        const int64_t fy = sy & 0xFFFF;
        const bool rowInside = y < ny && j + 1 < sh;
        if (j > sh - 1) j = sh - 1;
        uint8_t* d = D->planes[0].data + int64_t(y) * D->planes[0].stride;
        const int32_t j1 = rowInside ? j + 1 : j;
        if (xb < 0 || !((j >= ly0 && j <= ly1) || (j1 >= ly0 && j1 <= ly1))) {
            std::memset(d, 0, size_t(dw));
            continue;
        }
        std::memset(d, 0, size_t(xa));
        std::memset(d + xb + 1, 0, size_t(dw - xb - 1));
        const uint8_t* r0 = s + int64_t(j) * ss;
        const uint8_t* r1 = rowInside ? r0 + ss : r0;
        for (int32_t x = xa; x <= xb; ++x) {
            const int64_t sx = x * stepX;
            int32_t i = int32_t(sx >> 16);
            const int64_t fx = sx & 0xFFFF;
            const bool colInside = x < nx && i + 1 < sw;
            if (i > sw - 1) i = sw - 1;
            const int32_t i1 = colInside ? i + 1 : i;
            const int64_t left = r0[i] + ((fy * (r1[i] - r0[i])) >> 16);
            const int64_t right = r0[i1] + ((fy * (r1[i1] - r0[i1])) >> 16);
            d[x] = uint8_t(left + ((fx * (right - left)) >> 16));
        }
    }
    return kKitOk;
}

namespace {

// The cell of the keep map for an eighth-size sample (the two grids differ by at most a cell
// along the far edges); every cell is free without a map.
inline uint8_t keepCell(const ImageDescriptor* keep, int32_t x, int32_t y) {
    if (!keep) return kShineCellFree;
    x = minI(x, int32_t(keep->width) - 1), y = minI(y, int32_t(keep->height) - 1);
    return keep->planes[0].data[int64_t(y) * keep->planes[0].stride + x];
}

// Fades the spread weights of F inside B out towards the cells that are not free: a fade map,
// 255 on the free cells farther than fade cells from an eye, from the skin's edge and from the
// cells away from the skin, 0 elsewhere (on the mouth and the dark cells too), is smoothed over
// 2 fade + 1 cells and multiplies F. The eyes and the background and hair away from the skin
// get no weight and keep their tone and colour; the weights fade out at the edge of the inner
// skin, on the lips and teeth and on dark strands and nostrils, and the map stays soft.
int32_t keepCellsOut(RetouchCore* core, const ImageDescriptor& keep, const KitRect& B, int32_t fade,
                     ImageDescriptor* F) {
    RetouchAllocator* a = core->allocator;
    const int32_t w = B.width, h = B.height;
    if (w <= 0 || h <= 0) return kKitOk;
    // Summed-area tables of the eye cells and of the cells off the inner skin, over B grown by r.
    const int32_t r = fade;
    const int32_t gw = w + 2 * r, gh = h + 2 * r;
    const uint32_t cells = uint32_t(gw + 1) * uint32_t(gh + 1);
    auto* feature = static_cast<uint32_t*>(kitAlloc(a, cells * uint32_t(sizeof(uint32_t))));
    auto* away = static_cast<uint32_t*>(kitAlloc(a, cells * uint32_t(sizeof(uint32_t))));
    ImageDescriptor G{};
    int32_t s = feature && away ? RetouchAllocator::allocGreyImage(a, &G, F->width, F->height) : int32_t(kKitNoMemory);
    if (s != kKitOk) {
        kitFree(a, feature);
        kitFree(a, away);
        return s;
    }
    const int32_t Kw = int32_t(keep.width), Kh = int32_t(keep.height);
    for (int32_t x = 0; x <= gw; ++x) feature[x] = away[x] = 0;
    for (int32_t y = 0; y < gh; ++y) {
        const size_t o1 = size_t(y + 1) * (gw + 1), o0 = size_t(y) * (gw + 1);
        const int32_t ky = B.y - r + y;
        uint32_t rowF = 0, rowA = 0;
        feature[o1] = away[o1] = 0;
        for (int32_t x = 0; x < gw; ++x) {
            const int32_t kx = B.x - r + x;
            // Beyond the map nothing is skin.
            const uint8_t v = kx < 0 || ky < 0 || kx >= Kw || ky >= Kh ? kShineCellAway : keepCell(&keep, kx, ky);
            rowF += v == kShineCellFeature ? 1u : 0u;
            rowA += v == kShineCellAway || v == kShineCellKept ? 1u : 0u;
            feature[o1 + x + 1] = feature[o0 + x + 1] + rowF;
            away[o1 + x + 1] = away[o0 + x + 1] + rowA;
        }
    }
    auto count = [gw](const uint32_t* t, int32_t x, int32_t y, int32_t d) {
        // Cells within d of grown-grid cell (x, y).
        const size_t a0 = size_t(y - d) * (gw + 1), a1 = size_t(y + d + 1) * (gw + 1);
        return t[a1 + x + d + 1] - t[a1 + x - d] - t[a0 + x + d + 1] + t[a0 + x - d];
    };
    uint8_t* g = G.planes[0].data;
    const int64_t gs = G.planes[0].stride;
    std::memset(g, 0, size_t(gs) * G.height);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const bool off = count(feature, x + r, y + r, r) || count(away, x + r, y + r, fade) ||
                             keepCell(&keep, B.x + x, B.y + y) != kShineCellFree;
            g[int64_t(B.y + y) * gs + B.x + x] = off ? 0 : 255;
        }
    kitFree(a, feature);
    kitFree(a, away);
    s = boxMeanFilter(core, &G, &B, uint32_t(2 * fade + 1));
    if (s == kKitOk) {
        uint8_t* f = F->planes[0].data;
        const int64_t fs = F->planes[0].stride;
        for (int32_t y = B.y; y < B.y + h; ++y)
            for (int32_t x = B.x; x < B.x + w; ++x) {
                uint8_t& v = f[int64_t(y) * fs + x];
                v = uint8_t((v * g[int64_t(y) * gs + x] + 127) / 255);
            }
    }
    RetouchAllocator::freeImage(a, &G);
    return s;
}

}  // namespace

int32_t buildShineMap(RetouchCore* core, ImageDescriptor* Q, const ImageDescriptor* keep) {
    if (!core || !isGrey(Q)) return kKitBadArgument;
    RetouchAllocator* a = core->allocator;
    const ApplyFormatState& f = core->format;
    const int32_t W = int32_t(f.imageWidth), H = int32_t(f.imageHeight);
    const int32_t aw = int32_t(f.analysisWidth), ah = int32_t(f.analysisHeight);
    const int32_t Qw = int32_t(Q->width), Qh = int32_t(Q->height);
    ImageDescriptor E{}, F{};
    int32_t s = RetouchAllocator::allocGreyImage(a, &E, uint32_t(Qw * 4 / 8), uint32_t(Qh * 4 / 8));
    if (s != kKitOk) return s;
    const int32_t Ew = int32_t(E.width), Eh = int32_t(E.height);
    std::memset(E.planes[0].data, 0, size_t(Ew) * Eh);

    int32_t m = maxI(Ew, Eh);
    KitRect B{0, 0, 0, 0};
    bool haveB = false;
    const uint32_t fx8 = uint32_t((int64_t(W) * 1024 / aw) / 8), fy8 = uint32_t((int64_t(H) * 1024 / ah) / 8);
    for (int32_t i = 0; i < core->stageRecordCount; ++i) {
        KitRect r, r8;
        shineRegionOfFace(&core->stageRecords[i], aw, ah, &r);
        scaleRectFixed(&r, &r8, fx8, fy8);
        m = minI(m, minI(r8.width, r8.height));
        if (!haveB) {
            B = r8;
            haveB = true;
        } else {
            const int32_t x0 = minI(B.x, r8.x), y0 = minI(B.y, r8.y);
            const int32_t x1 = maxI(B.x + B.width, r8.x + r8.width), y1 = maxI(B.y + B.height, r8.y + r8.height);
            B = {x0, y0, x1 - x0, y1 - y0};
        }
    }
    if (m < 0) m = 0;
    const int32_t g = m / 4;
    {
        const int32_t x = maxI(0, B.x - g), y = maxI(0, B.y - g);
        B = {x & ~1, y & ~1, minI(Ew - x, B.width + 2 * g) & ~1, minI(Eh - y, B.height + 2 * g) & ~1};
    }

    // Eyes and the band below them never count as shine.
    const uint32_t qx = uint32_t(int64_t(Qw) * 1024 / aw), qy = uint32_t(int64_t(Qh) * 1024 / ah);
    for (int32_t i = 0; i < core->stageRecordCount; ++i) {
        const FaceWorkRecord& rec = core->stageRecords[i];
        if (!rec.stageFlag || !rec.highlightFlag) continue;
        const KitRect& fr = rec.entry.faceRect;
        for (const KitRect* eye : {&rec.entry.eyeBox1, &rec.entry.eyeBox0}) {
            if (eye->width == 0) continue;
            if (eye->x < fr.x || eye->y < fr.y || eye->x + eye->width > fr.x + fr.width ||
                eye->y + eye->height > fr.y + fr.height)
                continue;
            KitRect e;
            scaleRectFixed(eye, &e, qx, qy);
            clampRectToImage(&e, Qw, Qh);
            fillPlaneRect(&e, Q, 0);
        }
        KitRect band{0, 0, 0, 0};
        mouthBoxFromEyes(&aw, &ah, &rec.entry.eyeBox0, &rec.entry.eyeBox1, rec.entry.rollAngle, &band);
        if (band.width != 0) {
            KitRect e;
            scaleRectFixed(&band, &e, qx, qy);
            clampRectToImage(&e, Qw, Qh);
            fillPlaneRect(&e, Q, 0);
        }
    }

    KitRect P{2 * B.x, 2 * B.y, 2 * B.width, 2 * B.height};
    growRectClamped(&P, &P, 0, 0, 0, 0, Qw, Qh, kFmtGrey);
    B = {P.x / 2, P.y / 2, P.width / 2, P.height / 2};
    clampRectToImage(&B, Ew, Eh);
    if (P.width <= 0 || P.height <= 0 || B.width <= 0 || B.height <= 0) {
        // No face area inside the map: nothing is corrected.
        std::memset(Q->planes[0].data, 0, size_t(Q->planes[0].stride) * Qh);
        RetouchAllocator::freeImage(a, &E);
        return kKitOk;
    }

    uint8_t* e = E.planes[0].data;
    const uint8_t* qp = Q->planes[0].data;
    const int32_t qs = Q->planes[0].stride;
    for (int32_t y = P.y; y + 1 < P.y + P.height + 1 && y < Qh; y += 2) {
        const int32_t ey = y / 2;
        if (ey >= Eh) break;
        for (int32_t x = P.x; x < P.x + P.width && x < Qw; x += 2) {
            const int32_t ex = x / 2;
            if (ex >= Ew) break;
            const bool y1 = y + 1 < Qh, x1 = x + 1 < Qw;
            const bool any = qp[int64_t(y) * qs + x] || (x1 && qp[int64_t(y) * qs + x + 1]) ||
                             (y1 && qp[int64_t(y + 1) * qs + x]) || (x1 && y1 && qp[int64_t(y + 1) * qs + x + 1]);
            e[int64_t(ey) * Ew + ex] = any && keepCell(keep, ex, ey) == kShineCellFree ? 255 : 0;
        }
    }
    if (m / 30 >= 1) {
        s = boxMeanFilter(core, &E, &B, uint32_t(m / 30));
        if (s != kKitOk) {
            RetouchAllocator::freeImage(a, &E);
            return s;
        }
        for (int32_t y = B.y; y < B.y + B.height; ++y)
            for (int32_t x = B.x; x < B.x + B.width; ++x) e[int64_t(y) * Ew + x] = e[int64_t(y) * Ew + x] > 16 ? 255 : 0;
    }
    s = RetouchAllocator::allocGreyImage(a, &F, uint32_t(Ew), uint32_t(Eh));
    if (s != kKitOk) {
        RetouchAllocator::freeImage(a, &E);
        return s;
    }
    std::memcpy(F.planes[0].data, e, size_t(Ew) * Eh);
    s = boxMeanFilter(core, &E, &B, uint32_t(m / 8));
    if (s == kKitOk) {
        const int32_t C = core->featureLevels[kDeflash] * 4096 / 340;
        uint8_t lut[256];
        for (int32_t v = 0; v < 256; ++v) {
            const int32_t t = ((C * v / 2048) + 1) / 2;
            lut[v] = uint8_t(t > 255 ? 255 : t);
        }
        uint8_t* fp = F.planes[0].data;
        for (int32_t y = B.y; y < B.y + B.height; ++y)
            for (int32_t x = B.x; x < B.x + B.width; ++x) {
                const int64_t i = int64_t(y) * Ew + x;
                fp[i] = lut[maxI(kShineSpread[e[i]], fp[i])];
            }
        const int32_t last = maxI(2, m / 24);
        const int32_t fade = maxI(1, m / 24);
        if (keep) s = keepCellsOut(core, *keep, B, fade, &F);
        if (s == kKitOk) s = boxMeanFilter(core, &F, &B, uint32_t(last));
    }
    if (s == kKitOk) s = enlargeGreyBilinear(&F, Q);
    RetouchAllocator::freeImage(a, &E);
    RetouchAllocator::freeImage(a, &F);
    return s;
}

int32_t blendShineChannel(int32_t channel, ImageDescriptor* target, const ImageDescriptor* P,
                          const ImageDescriptor* Q, const KitRect* Bt, const KitRect* q, const KitRect* Bq,
                          int32_t k, const ImageDescriptor* fineLuma) {
    if (!target || !imageHasPlanes(target) || !quarterRegionUsable(target, q)) return kKitBadArgument;
    if (!isGrey(P) || !isGrey(Q) || !Bt || !Bq) return kKitBadArgument;
    if (channel < 0 || channel > 2) return kKitUnsupported;
    switch (target->format) {
        case kFmtPlanar444:
        case kFmtPlanar422:
        case kFmtPlanar420: break;
        case kFmtSemiPlanar420:
            if (channel != 0) return kKitUnsupported;
            break;
        default: return kKitUnsupported;
    }
    ChannelView v;
    if (!channelView(target, channel, &v)) return kKitBadArgument;
    blendView(v, channel == 0, P, Q, *Bt, *q, *Bq, k, channel == 0 && isGrey(fineLuma) ? fineLuma : nullptr);
    return kKitOk;
}

int32_t applyShineCorrection(RetouchCore* core, const ImageDescriptor* Q) {
    if (!core || !isGrey(Q)) return kKitBadArgument;
    ImageDescriptor& target = core->format.applyImage;
    int32_t cw, ch;
    switch (target.format) {
        case kFmtPlanar444: cw = 1, ch = 1; break;
        case kFmtPacked422YCbYCr:
        case kFmtPacked422CbYCrY:
        case kFmtPlanar422: cw = 2, ch = 1; break;
        case kFmtSemiPlanar420:
        case kFmtPlanar420: cw = 2, ch = 2; break;
        default: return kKitBadArgument;
    }
    RetouchAllocator* a = core->allocator;
    const ApplyFormatState& f = core->format;
    const int32_t W = int32_t(f.imageWidth), H = int32_t(f.imageHeight);
    const int32_t aw = int32_t(f.analysisWidth), ah = int32_t(f.analysisHeight);
    const int32_t Qw = int32_t(Q->width), Qh = int32_t(Q->height);
    const int32_t n = core->stageRecordCount;
    auto* list = static_cast<FlaggedRegion*>(kitAlloc(a, uint32_t(maxI(n, 1)) * sizeof(FlaggedRegion)));
    if (!list) return kKitNoMemory;
    int32_t count = 0;
    for (int32_t i = 0; i < n; ++i) {
        const FaceWorkRecord& rec = core->stageRecords[i];
        if (!rec.highlightFlag) continue;
        KitRect r;
        shineRegionOfFace(&rec, aw, ah, &r);
        const int32_t g = rec.entry.faceRect.width / 4;
        const int32_t x = maxI(0, r.x - g), y = maxI(0, r.y - g);
        list[count++] = {{x & ~1, y & ~1, minI(aw - x, r.width + 2 * g) & ~1, minI(ah - y, r.height + 2 * g) & ~1}, 1, i};
    }
    mergeFlaggedRegions(list, count);

    const uint32_t tx = uint32_t(int64_t(W) * 1024 / aw), ty = uint32_t(int64_t(H) * 1024 / ah);
    int32_t status = kKitOk;
    for (int32_t i = 0; i < count && status == kKitOk; ++i) {
        if (!list[i].flag) continue;
        const FaceWorkRecord& rec = core->stageRecords[list[i].record];
        KitRect Rt;
        scaleRectFixed(&list[i].rect, &Rt, tx, ty);
        clampRectToImage(&Rt, W, H);
        const KitRect q{Rt.x >> 2, Rt.y >> 2, Rt.width >> 2, Rt.height >> 2};
        // The highlight box: the non-zero weights inside the quarter region.
        int32_t bx0 = INT32_MAX, by0 = INT32_MAX, bx1 = -1, by1 = -1;
        for (int32_t y = q.y; y < q.y + q.height && y < Qh; ++y) {
            const uint8_t* row = Q->planes[0].data + int64_t(y) * Q->planes[0].stride;
            for (int32_t x = q.x; x < q.x + q.width && x < Qw; ++x)
                if (row[x]) bx0 = minI(bx0, x), bx1 = maxI(bx1, x), by0 = minI(by0, y), by1 = maxI(by1, y);
        }
        if (bx1 < 0) continue;
        if (q.width / cw == 0 || q.height / ch == 0) continue;
        const KitRect Bq{bx0, by0, bx1 - bx0 + 1, by1 - by0 + 1};
        const KitRect Bt{4 * Bq.x, 4 * Bq.y, 4 * Bq.width, 4 * Bq.height};
        ImageDescriptor A{}, fine{}, Cb{}, Cr{};
        status = RetouchAllocator::allocGreyImage(a, &A, uint32_t(q.width), uint32_t(q.height));
        if (status == kKitOk) status = fineLumaOf(a, target, Bt, &fine);
        if (status == kKitOk) status = RetouchAllocator::allocGreyImage(a, &Cb, uint32_t(q.width / cw), uint32_t(q.height / ch));
        if (status == kKitOk) status = RetouchAllocator::allocGreyImage(a, &Cr, uint32_t(q.width / cw), uint32_t(q.height / ch));
        if (status == kKitOk) {
            sampleChannel(&target, 0, &Rt, &A);
            const int32_t r = int32_t(int64_t(rec.highlightRadius) * Qw / aw);
            status = boxFilterPasses(core, &A, uint32_t(maxI(3, r)), 1);
            const int32_t L = rec.brightestSkinLuma;
            if (L < 184) applyTable(&A, kShineLumaLow);
            else if (L < 225) applyTable(&A, kShineLumaHigh);
            if (status == kKitOk) {
                sampleChannel(&target, 1, &Rt, &Cb);
                status = boxFilterPasses(core, &Cb, uint32_t(maxI(3, r / 2)), 1);
            }
            if (status == kKitOk) {
                sampleChannel(&target, 2, &Rt, &Cr);
                status = boxFilterPasses(core, &Cr, uint32_t(maxI(3, r / 2)), 1);
            }
            if (L < 200) applyTable(&Cr, kShineCrLow);
            else if (L < 225) applyTable(&Cr, kShineCrHigh);
        }
        if (status == kKitOk) {
            const ImageDescriptor* blurred[3] = {&A, &Cb, &Cr};
            const int32_t skin[3] = {rec.skinMeanColour[0], rec.skinMeanColour[1], rec.skinMeanColour[2]};
            if (target.format == kFmtPlanar420 || target.format == kFmtPlanar422 || target.format == kFmtPlanar444) {
                for (int32_t c = 0; c < 3 && status == kKitOk; ++c)
                    status = blendShineChannel(c, &target, blurred[c], Q, &Bt, &q, &Bq, skin[c], &fine);
            } else if (!quarterRegionUsable(&target, &q)) {
                status = kKitBadArgument;
            } else {
                for (int32_t c = 0; c < 3; ++c) {
                    ChannelView v;
                    if (channelView(&target, c, &v))
                        blendView(v, c == 0, blurred[c], Q, Bt, q, Bq, skin[c], c == 0 ? &fine : nullptr);
                }
            }
        }
        RetouchAllocator::freeImage(a, &A);
        RetouchAllocator::freeImage(a, &fine);
        RetouchAllocator::freeImage(a, &Cb);
        RetouchAllocator::freeImage(a, &Cr);
    }
    kitFree(a, list);
    return status;
}

namespace {

// Fills in as skin, inside area R8 of the skin mask (a face's box), the cells that lie within
// the convex hull of its skin cells there. A specular highlight is bright and nearly colourless, and so falls
// out of the skin colour model; on dark skin the shaded cheeks fall below its luma floor too,
// and the mask keeps only a strip down the face's middle, leaving the shine on the nose tip
// and the cheekbones outside it. What the hull takes in beside the skin is kept off again by
// the keep map: the eyes, the mouth, dark hair and nostrils, and whatever is not reddish (a
// grey background, a white collar).
struct HullPoint {
    int32_t x, y;
};
int32_t fillSkinHull(RetouchAllocator* a, ImageDescriptor* M, const KitRect& R8) {
    using Pt = HullPoint;
    const int32_t w = R8.width, h = R8.height;
    if (w <= 0 || h <= 0) return kKitOk;
    // The row ends, and the hull with room for its closing point.
    auto* pts = static_cast<Pt*>(kitAlloc(a, uint32_t(4 * h + 1) * uint32_t(sizeof(Pt))));
    if (!pts) return kKitNoMemory;
    Pt* hull = pts + 2 * h;
    int32_t np = 0;
    uint8_t* m = M->planes[0].data;
    const int64_t ms = M->planes[0].stride;
    for (int32_t y = R8.y; y < R8.y + h; ++y) {
        int32_t a = -1, b = -1;
        for (int32_t x = R8.x; x < R8.x + w; ++x)
            if (m[y * ms + x]) {
                if (a < 0) a = x;
                b = x;
            }
        if (a < 0) continue;
        pts[np++] = {a, y};
        if (b != a) pts[np++] = {b, y};
    }
    if (np < 3) {
        kitFree(a, pts);
        return kKitOk;
    }
    // Monotone chain over the points, already sorted by row then column.
    auto cross = [](const Pt& o, const Pt& p, const Pt& q) {
        return int64_t(p.x - o.x) * (q.y - o.y) - int64_t(p.y - o.y) * (q.x - o.x);
    };
    std::sort(pts, pts + np, [](const Pt& p, const Pt& q) { return p.x != q.x ? p.x < q.x : p.y < q.y; });
    int32_t k = 0;
    for (int32_t i = 0; i < np; ++i) {
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], pts[i]) <= 0) --k;
        hull[k++] = pts[i];
    }
    for (int32_t i = np - 2, t = k + 1; i >= 0; --i) {
        while (k >= t && cross(hull[k - 2], hull[k - 1], pts[i]) <= 0) --k;
        hull[k++] = pts[i];
    }
    const int32_t nh = k - 1;
    for (int32_t y = R8.y; y < R8.y + h; ++y)
        for (int32_t x = R8.x; x < R8.x + w; ++x) {
            if (m[y * ms + x]) continue;
            bool in = true;
            for (int32_t i = 0; i < nh && in; ++i) in = cross(hull[i], hull[i + 1], Pt{x, y}) >= 0;
            if (in) m[y * ms + x] = kShineSkin;
        }
    kitFree(a, pts);
    return kKitOk;
}

// A grey image of the mask's size: free on the cells that are skin with all eight neighbours
// skin (cells on the mask's border have none beyond it and are left out), kept on the other
// cells with skin among them and their neighbours, away on the cells with none.
int32_t innerSkinCells(RetouchAllocator* a, const ImageDescriptor& M, ImageDescriptor* out) {
    const int32_t w = int32_t(M.width), h = int32_t(M.height);
    const int32_t st = RetouchAllocator::allocGreyImage(a, out, uint32_t(w), uint32_t(h));
    if (st != kKitOk) return st;
    const uint8_t* m = M.planes[0].data;
    const int64_t ms = M.planes[0].stride, os = out->planes[0].stride;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* o = out->planes[0].data + y * os;
        for (int32_t x = 0; x < w; ++x) {
            int32_t skin = 0;
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    if (x + dx < 0 || y + dy < 0 || x + dx >= w || y + dy >= h) continue;
                    skin += m[(y + dy) * ms + x + dx] != 0;
                }
            o[x] = skin == 9 ? kShineCellFree : skin ? kShineCellKept : kShineCellAway;
        }
    }
    return kKitOk;
}

// The chroma offset from grey, |Cb - 128| + |Cr - 128|, at target pixel (x, y).
inline int32_t chromaOffsetAt(const ChannelView& cb, const ChannelView& cr, int32_t x, int32_t y) {
    const int32_t bx = minI(x >> cb.halfX, cb.width - 1), by = minI(y >> cb.halfY, cb.height - 1);
    const int32_t rx = minI(x >> cr.halfX, cr.width - 1), ry = minI(y >> cr.halfY, cr.height - 1);
    return absI(cb.base[int64_t(by) * cb.stride + int64_t(bx) * cb.step] - 128) +
           absI(cr.base[int64_t(ry) * cr.stride + int64_t(rx) * cr.step] - 128);
}

// Fills Ym and Cm over the cells of R8 with the mean luma and the mean chroma offset of the
// inner skin cells within r cells (one pixel sampled per cell, as for G); 0 where there is no
// inner skin within r. Only inner cells count: along the jaw and the hairline the others hold
// the background and the hair.
int32_t localSkinMeans(RetouchAllocator* a, const ImageDescriptor& target, const ChannelView& cb,
                       const ChannelView& cr, const ImageDescriptor& inner, const KitRect& R8, int32_t r,
                       int32_t step, int32_t offset, ImageDescriptor* Ym, ImageDescriptor* Cm) {
    const int32_t w = R8.width, h = R8.height;
    if (w <= 0 || h <= 0) return kKitOk;
    const uint32_t cells = uint32_t(w + 1) * uint32_t(h + 1);
    auto* sy = static_cast<uint32_t*>(kitAlloc(a, cells * uint32_t(sizeof(uint32_t))));
    auto* sc = static_cast<uint32_t*>(kitAlloc(a, cells * uint32_t(sizeof(uint32_t))));
    auto* cnt = static_cast<uint32_t*>(kitAlloc(a, cells * uint32_t(sizeof(uint32_t))));
    if (!sy || !sc || !cnt) {
        kitFree(a, sy);
        kitFree(a, sc);
        kitFree(a, cnt);
        return kKitNoMemory;
    }
    const int32_t W = int32_t(target.width), H = int32_t(target.height);
    const int32_t stepX = W / int32_t(inner.width), stepY = H / int32_t(inner.height);
    for (int32_t x = 0; x <= w; ++x) sy[x] = sc[x] = cnt[x] = 0;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* m = inner.planes[0].data + int64_t(R8.y + y) * inner.planes[0].stride + R8.x;
        const size_t o1 = size_t(y + 1) * (w + 1), o0 = size_t(y) * (w + 1);
        uint32_t rowY = 0, rowC = 0, rowN = 0;
        sy[o1] = sc[o1] = cnt[o1] = 0;
        for (int32_t x = 0; x < w; ++x) {
            if (m[x] == kShineCellFree) {
                const int32_t px = (R8.x + x) * stepX, py = (R8.y + y) * stepY;
                rowY += uint32_t(lumaAt(target, px, py, step, offset));
                rowC += uint32_t(chromaOffsetAt(cb, cr, px, py));
                ++rowN;
            }
            sy[o1 + x + 1] = sy[o0 + x + 1] + rowY;
            sc[o1 + x + 1] = sc[o0 + x + 1] + rowC;
            cnt[o1 + x + 1] = cnt[o0 + x + 1] + rowN;
        }
    }
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* oy = Ym->planes[0].data + int64_t(R8.y + y) * Ym->planes[0].stride + R8.x;
        uint8_t* oc = Cm->planes[0].data + int64_t(R8.y + y) * Cm->planes[0].stride + R8.x;
        const size_t a0 = size_t(maxI(0, y - r)) * (w + 1), a1 = size_t(minI(h, y + r + 1)) * (w + 1);
        for (int32_t x = 0; x < w; ++x) {
            const int32_t x0 = maxI(0, x - r), x1 = minI(w, x + r + 1);
            const uint32_t n = cnt[a1 + x1] - cnt[a1 + x0] - cnt[a0 + x1] + cnt[a0 + x0];
            if (n == 0) {
                oy[x] = oc[x] = 0;
                continue;
            }
            oy[x] = uint8_t((sy[a1 + x1] - sy[a1 + x0] - sy[a0 + x1] + sy[a0 + x0]) / n);
            oc[x] = uint8_t(minI(255, int32_t((sc[a1 + x1] - sc[a1 + x0] - sc[a0 + x1] + sc[a0 + x0]) / n)));
        }
    }
    kitFree(a, sy);
    kitFree(a, sc);
    kitFree(a, cnt);
    return kKitOk;
}

// Whether the 4 x 4 pixels at target (x, y) are a specular sheen on skin whose mean luma and
// chroma offset round them are Yl and Cl. Light reflected by the skin's surface adds the
// light's own grey to the skin's colour: the luma rises, the chroma offset does not. Skin that
// is merely lit better (a cheekbone turned to the lamp, matte) keeps its colour, and its
// chroma offset rises with its luma. A patch well brighter than the skin round it (by a fifth,
// at least 12 levels) is sheen when its chroma offset rose by less than kSheenChromaShare / 256
// of the luma's relative rise.
constexpr int32_t kSheenChromaShare = 128;
bool sheenBlock(const ImageDescriptor& t, const ChannelView& cb, const ChannelView& cr, int32_t x, int32_t y,
                int32_t step, int32_t offset, int32_t Yl, int32_t Cl) {
    if (Yl <= 0) return false;
    const int32_t x1 = minI(int32_t(t.width), x + 4), y1 = minI(int32_t(t.height), y + 4);
    int32_t sYv = 0, sCv = 0, n = 0;
    for (int32_t yy = y; yy < y1; ++yy)
        for (int32_t xx = x; xx < x1; ++xx) {
            sYv += lumaAt(t, xx, yy, step, offset);
            sCv += chromaOffsetAt(cb, cr, xx, yy);
            ++n;
        }
    if (!n) return false;
    const int32_t Yb = sYv / n, Cb = sCv / n;
    if (Yb <= Yl + maxI(12, Yl / 5)) return false;
    // Cb / Cl < 1 + share (Yb / Yl - 1), in integers.
    return int64_t(Cb) * Yl * 256 < int64_t(Cl) * (256 * Yl + kSheenChromaShare * (Yb - Yl));
}

// Marks as eyes, on the keep map K (the skin mask's grid), both eyes of every flagged face and
// their brows: each eye square, grown by a quarter of its side to either side and by half its
// side upwards. The raw highlights on the eyes are cleared before the map is spread, but the
// spreading carries weight back from the skin round them, and the blend would pull the
// whites, the irises and the brows to the skin's colour.
void keepEyes(const FaceWorkRecord* recs, int32_t n, int32_t aw, int32_t ah, ImageDescriptor* K) {
    const int32_t Kw = int32_t(K->width), Kh = int32_t(K->height);
    const uint32_t kx = uint32_t(int64_t(Kw) * 1024 / aw), ky = uint32_t(int64_t(Kh) * 1024 / ah);
    for (int32_t i = 0; i < n; ++i) {
        if (!recs[i].highlightFlag) continue;
        for (const KitRect* eye : {&recs[i].entry.eyeBox0, &recs[i].entry.eyeBox1}) {
            if (eye->width == 0) continue;
            const KitRect grown{eye->x - eye->width / 4, eye->y - eye->height / 4,
                                eye->width + eye->width / 2, eye->height + eye->height / 2};
            KitRect e;
            scaleRectFixed(&grown, &e, kx, ky);
            clampRectToImage(&e, Kw, Kh);
            fillPlaneRect(&e, K, kShineCellFeature);
        }
    }
}

// Marks the mouth of every flagged face whose outer lip contour (landmarks 32-43, target
// pixels) lies in the image, the lips and the teeth between them, as cells the weights fade out
// on. The skin mask's hole filling counts the mouth as skin, a pale lip or the teeth are
// brighter than the skin beside them, and the spread weights reach them from the skin round
// the mouth; toned down and pulled to the skin's colour they would lose their own. A cell is
// marked when a pixel of it lies inside.
void keepLips(const FaceWorkRecord* recs, int32_t n, int32_t W, int32_t H, ImageDescriptor* K) {
    constexpr int32_t kFirst = 32, kCount = 12;
    const int32_t Kw = int32_t(K->width), Kh = int32_t(K->height);
    for (int32_t i = 0; i < n; ++i) {
        const RetouchFaceEntry& e = recs[i].entry;
        if (!recs[i].highlightFlag || !e.landmarks || e.landmarkCount < kFirst + kCount) continue;
        KitPoint lips[kCount];
        int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
        bool inImage = true;
        for (int32_t k = 0; k < kCount && inImage; ++k) {
            lips[k] = e.landmarks[kFirst + k];
            inImage = lips[k].x > 0 && lips[k].y > 0 && lips[k].x < W && lips[k].y < H;
            x0 = minI(x0, lips[k].x), y0 = minI(y0, lips[k].y);
            x1 = maxI(x1, lips[k].x), y1 = maxI(y1, lips[k].y);
        }
        if (!inImage) continue;
        for (int32_t ky = maxI(0, y0 / 8 - 1); ky <= minI(Kh - 1, y1 / 8 + 1); ++ky) {
            uint8_t* k = K->planes[0].data + int64_t(ky) * K->planes[0].stride;
            for (int32_t kx = maxI(0, x0 / 8 - 1); kx <= minI(Kw - 1, x1 / 8 + 1); ++kx) {
                if (k[kx] != kShineCellFree) continue;
                bool near = false;
                for (int64_t dy = 0; dy <= 8 && !near; dy += 4)
                    for (int64_t dx = 0; dx <= 8 && !near; dx += 4)
                        near = insidePolygon(lips, kCount, 8 * int64_t(kx) + dx, 8 * int64_t(ky) + dy);
                if (near) k[kx] = kShineCellDark;
            }
        }
    }
}

// The darkest luma of the 8 x 8 pixels of a cell at target (x, y) and of the half cell round
// them, clipped to the target.
int32_t darkestAround(const ImageDescriptor& t, int32_t x, int32_t y, int32_t step, int32_t offset) {
    const int32_t x1 = minI(int32_t(t.width), x + 12), y1 = minI(int32_t(t.height), y + 12);
    int32_t d = 255;
    for (int32_t yy = maxI(0, y - 4); yy < y1; ++yy)
        for (int32_t xx = maxI(0, x - 4); xx < x1; ++xx) d = minI(d, lumaAt(t, xx, yy, step, offset));
    return d;
}

// Marks as dark, over each flagged face's corrected region (its search area grown by a
// quarter of the face's width, as the correction grows it), the free cells holding a pixel
// far darker than the face's mean skin (below three fifths of it): strands of hair over the
// forehead, brows, lashes and nostrils lie in cells counted as skin, and the blend would pull
// them to the skin's colour. Shine is never dark.
void markDarkCells(const FaceWorkRecord* recs, int32_t n, const ImageDescriptor& target, int32_t aw, int32_t ah,
                   int32_t step, int32_t offset, ImageDescriptor* K) {
    const int32_t W = int32_t(target.width), H = int32_t(target.height);
    const int32_t Kw = int32_t(K->width), Kh = int32_t(K->height);
    const uint32_t tx = uint32_t(int64_t(W) * 1024 / aw), ty = uint32_t(int64_t(H) * 1024 / ah);
    for (int32_t i = 0; i < n; ++i) {
        if (!recs[i].highlightFlag) continue;
        const int32_t dark = recs[i].skinMeanColour[0] * 3 / 5;
        KitRect R, Rt;
        shineRegionOfFace(&recs[i], aw, ah, &R);
        const int32_t g = recs[i].entry.faceRect.width / 4;
        R = {R.x - g, R.y - g, R.width + 2 * g, R.height + 2 * g};
        scaleRectFixed(&R, &Rt, tx, ty);
        const int32_t kx0 = maxI(0, Rt.x / 8), ky0 = maxI(0, Rt.y / 8);
        const int32_t kx1 = minI(Kw, (Rt.x + Rt.width) / 8 + 1), ky1 = minI(Kh, (Rt.y + Rt.height) / 8 + 1);
        for (int32_t ky = ky0; ky < ky1 && 8 * ky < H; ++ky) {
            uint8_t* k = K->planes[0].data + int64_t(ky) * K->planes[0].stride;
            for (int32_t kx = kx0; kx < kx1 && 8 * kx < W; ++kx)
                if (k[kx] == kShineCellFree && darkestAround(target, 8 * kx, 8 * ky, step, offset) < dark)
                    k[kx] = kShineCellDark;
        }
    }
}

// Marks as away from the skin, over each flagged face's corrected region, the free and edge
// cells whose 8 x 8 pixels are not reddish on average (red chroma below kSkinRedness above
// grey). Skin of every tone, and the sheen on it, is; a grey or white background, a shirt or
// grey hair is not. A face box placed partly off the face (a turned head) models its skin
// colour on what it holds, and the mask can take such a background for skin: toned and pulled
// to the skin's colour, it would show a beige patch beside the head.
constexpr int32_t kSkinRedness = 4;
void markGreyCells(const FaceWorkRecord* recs, int32_t n, const ImageDescriptor& target, int32_t aw, int32_t ah,
                   ImageDescriptor* K) {
    ChannelView cr;
    if (!channelView(const_cast<ImageDescriptor*>(&target), 2, &cr)) return;
    const int32_t W = int32_t(target.width), H = int32_t(target.height);
    const int32_t Kw = int32_t(K->width), Kh = int32_t(K->height);
    const uint32_t tx = uint32_t(int64_t(W) * 1024 / aw), ty = uint32_t(int64_t(H) * 1024 / ah);
    for (int32_t i = 0; i < n; ++i) {
        if (!recs[i].highlightFlag) continue;
        KitRect R, Rt;
        shineRegionOfFace(&recs[i], aw, ah, &R);
        const int32_t g = recs[i].entry.faceRect.width / 4;
        R = {R.x - g, R.y - g, R.width + 2 * g, R.height + 2 * g};
        scaleRectFixed(&R, &Rt, tx, ty);
        const int32_t kx0 = maxI(0, Rt.x / 8), ky0 = maxI(0, Rt.y / 8);
        const int32_t kx1 = minI(Kw, (Rt.x + Rt.width) / 8 + 1), ky1 = minI(Kh, (Rt.y + Rt.height) / 8 + 1);
        for (int32_t ky = ky0; ky < ky1 && 8 * ky < H; ++ky) {
            uint8_t* k = K->planes[0].data + int64_t(ky) * K->planes[0].stride;
            for (int32_t kx = kx0; kx < kx1 && 8 * kx < W; ++kx) {
                if (k[kx] != kShineCellFree && k[kx] != kShineCellKept) continue;
                int32_t sum = 0, count = 0;
                for (int32_t y = 8 * ky; y < minI(H, 8 * ky + 8); y += 1 + cr.halfY)
                    for (int32_t x = 8 * kx; x < minI(W, 8 * kx + 8); x += 1 + cr.halfX) {
                        const int32_t cx = minI(x >> cr.halfX, cr.width - 1), cy = minI(y >> cr.halfY, cr.height - 1);
                        sum += cr.base[int64_t(cy) * cr.stride + int64_t(cx) * cr.step];
                        ++count;
                    }
                if (count && sum < count * (128 + kSkinRedness)) k[kx] = kShineCellAway;
            }
        }
    }
}

// Marks as away from the face, over each flagged face's corrected region, the cells that lie
// beyond the face its eye points span: below the eye line, outside half an ellipse about the
// eyes' middle reaching kFaceAcross eye distances to either side along the eye line and
// kFaceDown down across it, and all lower than kFaceBottom; above it, all higher than kFaceUp.
// The skin map and the fitted outline take in the neck behind and below the jaw (on a profile
// the eye points span the eye and the ear, and the face box, the skin cells and the fitted
// outline follow that span down the neck), and a face box larger than its eyes' takes in the
// neck, the ear and the hairline: the face narrows below its cheekbones to its chin, and what
// lies beyond gets no weight. Acting on the keep map, the weights fade out towards those cells
// as towards the skin's edge. kFaceAcross and kFaceDown were set on the training people of the
// face trainer's split: of the outlines tried (1.05-1.4 across, 1.75-2.2 down), one that
// lowers no frontal or half-profile face's shine there by more than a twentieth of a level of
// mean change (every one 2.05 deep or less lowered some). kFaceBottom and kFaceUp keep every face to the reach of the search area a box
// shaped on its eyes has (1.9 eye distances below the eye line, 0.9 above, given 1.2).
// A face whose view shows one eye has its other point on the cheek before the ear, the ear or
// the hair: the ellipse about the two points reaches over the neck below the ear lobe, behind
// the jaw, so more than kNeckBelow eye distances below the eye line nothing lies further than
// kBehindShown from the shown eye along it. Set on the training people's profiles: of the
// cuts tried (0.9-1.3 along, 0-1.25 down), the one that leaves all their necks alone and lowers
// their median mean change least (a hundredth of a level); a cut higher up or nearer the eye
// takes in the cheek before the ear, where the hidden eye's point often lies. With the points
// the editor places on a profile's visible eye (both moved with it), 1.25 down left 35 pixels of
// one training profile's neck by 12 levels; 1.1 leaves none, at the same median change.
constexpr double kFaceAcross = 1.25, kFaceDown = 2.2, kFaceBottom = 1.9, kFaceUp = 1.2;
constexpr double kBehindShown = 1.0, kNeckBelow = 1.1;
void markBeyondFace(const FaceWorkRecord* recs, int32_t n, int32_t W, int32_t H, int32_t aw, int32_t ah,
                    ImageDescriptor* K) {
    const int32_t Kw = int32_t(K->width), Kh = int32_t(K->height);
    const uint32_t tx = uint32_t(int64_t(W) * 1024 / aw), ty = uint32_t(int64_t(H) * 1024 / ah);
    constexpr double A = kFaceAcross, B = kFaceDown;
    for (int32_t i = 0; i < n; ++i) {
        const RetouchFaceEntry& e = recs[i].entry;
        if (!recs[i].highlightFlag || e.eyeBox0.width == 0 || e.eyeBox1.width == 0) continue;
        KitRect a, b;
        scaleRectFixed(&e.eyeBox0, &a, tx, ty);
        scaleRectFixed(&e.eyeBox1, &b, tx, ty);
        const double ax = a.x + a.width / 2.0, ay = a.y + a.height / 2.0, bx = b.x + b.width / 2.0, by = b.y + b.height / 2.0;
        const double d = std::hypot(bx - ax, by - ay);
        if (!(d >= 4)) continue;
        const double ux = (bx - ax) / d, uy = (by - ay) / d, mx = (ax + bx) / 2, my = (ay + by) / 2;
        KitRect R, Rt;
        shineRegionOfFace(&recs[i], aw, ah, &R);
        const int32_t g = e.faceRect.width / 4;
        R = {R.x - g, R.y - g, R.width + 2 * g, R.height + 2 * g};
        scaleRectFixed(&R, &Rt, tx, ty);
        const int32_t kx0 = maxI(0, Rt.x / 8), ky0 = maxI(0, Rt.y / 8);
        const int32_t kx1 = minI(Kw, (Rt.x + Rt.width) / 8 + 1), ky1 = minI(Kh, (Rt.y + Rt.height) / 8 + 1);
        for (int32_t ky = ky0; ky < ky1; ++ky) {
            uint8_t* k = K->planes[0].data + int64_t(ky) * K->planes[0].stride;
            for (int32_t kx = kx0; kx < kx1; ++kx) {
                if (k[kx] == kShineCellFeature || k[kx] == kShineCellAway) continue;
                const double px = 8.0 * kx + 4 - mx, py = 8.0 * ky + 4 - my;
                const double u = (px * ux + py * uy) / (A * d), v = (-px * uy + py * ux) / (B * d);
                // v * B: eye distances below the eye line.
                // Eye distances along the eye line from the shown eye towards the hidden one's point.
                const double t = e.eyesShown == 1 ? u * A + 0.5 : e.eyesShown == 2 ? 0.5 - u * A : 0;
                if ((v > 0 && u * u + v * v > 1) || v * B > kFaceBottom || v * B < -kFaceUp ||
                    (t > kBehindShown && v * B > kNeckBelow))
                    k[kx] = kShineCellAway;
            }
        }
    }
}

}  // namespace

int32_t applyShineRemoval(RetouchCore* core, RetouchDriverCall*) {
    if (!core || !core->stageRecords || core->stageRecordCount <= 0) return kKitNothingDone;
    RetouchAllocator* a = core->allocator;
    const ApplyFormatState& f = core->format;
    const ImageDescriptor& target = f.applyImage;
    const int32_t W = int32_t(f.imageWidth), H = int32_t(f.imageHeight);
    const int32_t aw = int32_t(f.analysisWidth), ah = int32_t(f.analysisHeight);
    if (aw <= 0 || ah <= 0 || W <= 0 || H <= 0) return kKitBadArgument;
    const uint32_t tx = uint32_t(int64_t(W) * 1024 / aw), ty = uint32_t(int64_t(H) * 1024 / ah);
    FaceWorkRecord* recs = core->stageRecords;
    const int32_t n = core->stageRecordCount;

    int32_t m = maxI(W, H);
    bool anyEyes = false;
    for (int32_t i = 0; i < n; ++i) {
        FaceWorkRecord& r = recs[i];
        if (r.entry.eyeBox0.width == 0 || r.entry.eyeBox1.width == 0) {
            r.highlightFlag = 0;
            continue;
        }
        KitRect t;
        scaleRectFixed(&r.entry.faceRect, &t, tx, ty);
        m = minI(m, minI(t.width, t.height));
        anyEyes = true;
    }
    if (!anyEyes) return kKitNothingDone;

    int32_t step, offset;
    switch (target.format) {
        case kFmtPlanar444:
        case kFmtPlanar422:
        case kFmtSemiPlanar420:
        case kFmtPlanar420: step = 1, offset = 0; break;
        case kFmtPacked422YCbYCr: step = 2, offset = 0; break;
        case kFmtPacked422CbYCrY: step = 2, offset = 1; break;
        default: return kKitUnsupported;
    }

    SkinPass pass;
    initSkinPass(core, &pass);
    ImageDescriptor G{}, Q{};
    int32_t s = RetouchAllocator::downscaleImage(a, &target, pass.reducedWidth, pass.reducedHeight, &pass.reducedImage);
    bool anyHighlight = false;
    if (s == kKitOk) {
        if (pass.reducedWidth >= W) pass.reducedWidth = W, pass.reducedHeight = H;
        pass.reducedValid = 1;
        s = applyDeflash(core, &pass);
    }
    // A face's search area on the eighth-size grid of the skin mask.
    auto searchArea8 = [&](const FaceWorkRecord& rec, KitRect* R8, KitRect* Rt) {
        KitRect R;
        shineRegionOfFace(&rec, aw, ah, &R);
        scaleRectFixed(&R, Rt, tx, ty);
        *R8 = {ceilDiv(Rt->x, 8), ceilDiv(Rt->y, 8), ceilDiv(Rt->width, 8), ceilDiv(Rt->height, 8)};
        clampRectToImage(R8, int32_t(pass.skinMask.width), int32_t(pass.skinMask.height));
    };
    if (s == kKitOk) s = RetouchAllocator::allocGreyImage(a, &G, pass.skinMask.width, pass.skinMask.height);
    if (s == kKitOk) {
        // The blurred luma is read only inside the faces' search areas: it is sampled there and
        // half a window round them, and blurred there, as the whole map would be.
        const int32_t Gw = int32_t(G.width), Gh = int32_t(G.height);
        int32_t x0 = Gw, y0 = Gh, x1 = 0, y1 = 0;
        for (int32_t i = 0; i < n; ++i) {
            const FaceWorkRecord& rec = recs[i];
            if (!rec.stageFlag || rec.entry.eyeBox0.width == 0 || rec.entry.eyeBox1.width == 0) continue;
            KitRect R8, Rt;
            searchArea8(rec, &R8, &Rt);
            if (R8.width <= 0 || R8.height <= 0) continue;
            x0 = minI(x0, R8.x), y0 = minI(y0, R8.y);
            x1 = maxI(x1, R8.x + R8.width), y1 = maxI(y1, R8.y + R8.height);
        }
        if (x1 > x0 && y1 > y0) {
            const uint32_t window = uint32_t(m / 48);
            const int32_t half = window < 2 ? 0 : int32_t((window | 1u) >> 1);
            const int32_t stepX = int32_t(target.width) / Gw, stepY = int32_t(target.height) / Gh;
            const int32_t sx1 = minI(Gw, x1 + half), sy1 = minI(Gh, y1 + half);
            for (int32_t y = maxI(0, y0 - half); y < sy1; ++y) {
                uint8_t* g = G.planes[0].data + int64_t(y) * G.planes[0].stride;
                for (int32_t x = maxI(0, x0 - half); x < sx1; ++x)
                    g[x] = uint8_t(lumaAt(target, x * stepX, y * stepY, step, offset));
            }
            const KitRect read{x0, y0, x1 - x0, y1 - y0};
            s = boxMeanFilter(core, &G, &read, window);
        }
    }
    // The skin cells whose eight neighbours are skin too. A cell stands for 8 x 8 pixels
    // but was judged by one of them: along the jaw, the hairline and the ears a skin cell
    // can hold background or hair, which is brighter than the skin there and, taken for
    // shine, both raised the threshold above the face's real shine and was "corrected"
    // into a smear. Only inner cells are searched and corrected.
    // The face's own skin cells set the threshold and the skin round a sheen; the cells the
    // hull of the skin takes in (fillSkinHull) are searched and corrected like them.
    ImageDescriptor inner{}, skinInner{}, Ym{}, Cm{};
    if (s == kKitOk) s = innerSkinCells(a, pass.skinMask, &skinInner);
    if (s == kKitOk)
        for (int32_t i = 0; i < n && s == kKitOk; ++i) {
            const FaceWorkRecord& rec = recs[i];
            if (!rec.stageFlag || rec.entry.eyeBox0.width == 0 || rec.entry.eyeBox1.width == 0) continue;
            // Within the face's own box, so that the hull of one face never spans the ground
            // or the clothes between it and the skin of a face beside it.
            KitRect R8, Rt, F;
            searchArea8(rec, &R8, &Rt);
            scaleRectFixed(&rec.entry.faceRect, &F, tx, ty);
            KitRect F8{ceilDiv(F.x, 8), ceilDiv(F.y, 8), F.width / 8, F.height / 8};
            const int32_t x0 = maxI(R8.x, F8.x), y0 = maxI(R8.y, F8.y);
            const int32_t x1 = minI(R8.x + R8.width, F8.x + F8.width), y1 = minI(R8.y + R8.height, F8.y + F8.height);
            if (x1 > x0 && y1 > y0) s = fillSkinHull(a, &pass.skinMask, KitRect{x0, y0, x1 - x0, y1 - y0});
        }
    if (s == kKitOk) s = innerSkinCells(a, pass.skinMask, &inner);
    if (s == kKitOk) s = RetouchAllocator::allocGreyImage(a, &Ym, inner.width, inner.height);
    if (s == kKitOk) s = RetouchAllocator::allocGreyImage(a, &Cm, inner.width, inner.height);
    ChannelView cbView{}, crView{};
    ImageDescriptor* writable = const_cast<ImageDescriptor*>(&target);  // read only here
    const bool chroma = channelView(writable, 1, &cbView) && channelView(writable, 2, &crView);
    if (s == kKitOk) s = RetouchAllocator::allocGreyImage(a, &Q, uint32_t(ceilDiv(W, 4)), uint32_t(ceilDiv(H, 4)));
    if (s == kKitOk) {
        const ImageDescriptor& M = inner;
        const int32_t Mw = int32_t(M.width), Mh = int32_t(M.height);
        const int32_t Qw = int32_t(Q.width), Qh = int32_t(Q.height);
        std::memset(Q.planes[0].data, 0, size_t(Qw) * Qh);
        for (int32_t i = 0; i < n; ++i) {
            FaceWorkRecord& rec = recs[i];
            const RetouchFaceEntry& e = rec.entry;
            if (!rec.stageFlag || e.eyeBox0.width == 0 || e.eyeBox1.width == 0) {
                rec.highlightFlag = 0;
                continue;
            }
            KitRect R8, Rt;
            searchArea8(rec, &R8, &Rt);
            KitRect R4{ceilDiv(Rt.x, 4), ceilDiv(Rt.y, 4), ceilDiv(Rt.width, 4), ceilDiv(Rt.height, 4)};
            clampRectToImage(&R4, Qw, Qh);
            int32_t nSkin = 0, maxL = 0;
            for (int32_t y = R8.y; y < R8.y + R8.height; ++y)
                for (int32_t x = R8.x; x < R8.x + R8.width; ++x) {
                    if (skinInner.planes[0].data[int64_t(y) * skinInner.planes[0].stride + x] != kShineCellFree) continue;
                    ++nSkin;
                    maxL = maxI(maxL, G.planes[0].data[int64_t(y) * G.planes[0].stride + x]);
                }
            if (nSkin == 0) {
                rec.highlightFlag = 0;
                continue;
            }
            // Shine is brighter than the face's brightest smoothed skin, or a sheen well above
            // the skin round it (within a sixth of the search area's width) that has the
            // light's colour rather than the skin's (sheenBlock). The face's single threshold
            // is set by its brightest patch, mostly the forehead or the nose; the softer sheen
            // of the cheeks lies well below it.
            const int32_t thr = minI(maxL, 230);
            if (chroma) s = localSkinMeans(a, target, cbView, crView, skinInner, R8, maxI(2, R8.width / 6), step, offset, &Ym, &Cm);
            if (s != kKitOk) break;
            int32_t nBright = 0;
            const int32_t rows = R4.height & ~1;
            for (int32_t j = 0; j < rows; ++j) {
                const int32_t ty4 = Rt.y + 4 * j, my = R8.y + j / 2;
                if (ty4 >= H || my >= Mh) break;
                for (int32_t i4 = 0; i4 < R4.width; ++i4) {
                    const int32_t tx4 = Rt.x + 4 * i4, mx = R8.x + i4 / 2;
                    if (tx4 >= W || mx >= Mw) break;
                    if (M.planes[0].data[int64_t(my) * M.planes[0].stride + mx] != kShineCellFree) continue;
                    if (lumaAt(target, tx4, ty4, step, offset) <= thr &&
                        !(chroma && sheenBlock(target, cbView, crView, tx4, ty4, step, offset,
                                               Ym.planes[0].data[int64_t(my) * Ym.planes[0].stride + mx],
                                               Cm.planes[0].data[int64_t(my) * Cm.planes[0].stride + mx])))
                        continue;
                    Q.planes[0].data[int64_t(R4.y + j) * Q.planes[0].stride + R4.x + i4] = 255;
                    ++nBright;
                }
            }
            if (nBright == 0) {
                rec.highlightFlag = 0;
                continue;
            }
            const int32_t side = maxI(e.faceRect.width, e.faceRect.height);
            rec.highlightRadius = uint8_t(2 * int64_t(nSkin) < 100 * int64_t(nBright) ? side / 16 : side / 32);
            rec.brightestSkinLuma = maxL;
            rec.highlightFlag = 1;
            anyHighlight = true;
        }
    }
    RetouchAllocator::freeImage(a, &G);
    RetouchAllocator::freeImage(a, &skinInner);
    RetouchAllocator::freeImage(a, &Ym);
    RetouchAllocator::freeImage(a, &Cm);
    RetouchAllocator::freeImage(a, &pass.skinMask);
    if (s == kKitOk && !anyHighlight) s = kKitNothingDone;
    // A map that could not be finished would blend the raw highlights at full weight.
    // Where the weights may go: the inner skin, off the eyes and the mouth, fading out on dark
    // cells. It restricts the map before its last smoothing, so background, hair, eyes, lips
    // and teeth stay as they are and the weights end softly, not in an edge.
    if (s == kKitOk) {
        keepEyes(recs, n, aw, ah, &inner);
        keepLips(recs, n, W, H, &inner);
        markDarkCells(recs, n, target, aw, ah, step, offset, &inner);
        markGreyCells(recs, n, target, aw, ah, &inner);
        markBeyondFace(recs, n, W, H, aw, ah, &inner);
        s = buildShineMap(core, &Q, &inner);
    }
    RetouchAllocator::freeImage(a, &inner);
    // Highlights that lie only where the weights may not go (the eyes, the mouth, the edge of
    // the skin) leave nothing to correct: the stage says so rather than report a correction.
    if (s == kKitOk) {
        bool anyWeight = false;
        for (uint32_t y = 0; y < Q.height && !anyWeight; ++y) {
            const uint8_t* row = Q.planes[0].data + int64_t(y) * Q.planes[0].stride;
            for (uint32_t x = 0; x < Q.width && !anyWeight; ++x) anyWeight = row[x] != 0;
        }
        if (!anyWeight) s = kKitNothingDone;
    }
    if (s == kKitOk) s = applyShineCorrection(core, &Q);
    RetouchAllocator::freeImage(a, &pass.reducedImage);
    RetouchAllocator::freeImage(a, &Q);
    return s;
}

}  // namespace vmrk
