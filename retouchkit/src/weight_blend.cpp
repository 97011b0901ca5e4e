// Weighted table blends over a region, with a full-size or a coarser weight map.
#include "retouchkit/weight_blend.h"

namespace vmrk {

namespace {

// Weight lookup for luma position (x, y) relative to the region's corner.
struct WeightSampler {
    const uint8_t* map;
    int32_t mw, mh;
    int32_t step, shift;  // step = 1 << shift
    int32_t at(int32_t x, int32_t y) const {
        if (step == 1) return map[y * mw + x];
        const int32_t cx = x >> shift, cy = y >> shift;
        const int32_t fx = x & (step - 1), fy = y & (step - 1);
        const int32_t cx1 = cx + 1 < mw ? cx + 1 : mw - 1, cy1 = cy + 1 < mh ? cy + 1 : mh - 1;
        const uint8_t* r0 = map + cy * mw;
        const uint8_t* r1 = map + cy1 * mw;
        const int32_t top = r0[cx] * (step - fx) + r0[cx1] * fx;
        const int32_t bottom = r1[cx] * (step - fx) + r1[cx1] * fx;
        return (top * (step - fy) + bottom * fy) >> (2 * shift);
    }
};

inline uint8_t mix(int32_t v, const uint8_t* table, int32_t w) {
    return uint8_t(v + (((table[v] - v) * w) >> 8));
}

bool planeOk(const ImagePlane& p) {
    return p.data && p.stride > 0;
}

// Checks shared by every blend; fills the sampler. 0 or -4.
int32_t prepare(const ImageDescriptor* image, const KitRect* region, const uint8_t* map, int32_t mapWidth,
                int32_t mapHeight, int32_t step, WeightSampler* s) {
    if (!image || !region || !map || !planeOk(image->planes[0]) || mapWidth <= 0 || mapHeight <= 0 || step < 1 ||
        (step & (step - 1)))
        return kKitBadArgument;
    if (region->x < 0 || region->y < 0 || region->width <= 0 || region->height <= 0 ||
        int64_t(region->x) + region->width > image->width || int64_t(region->y) + region->height > image->height)
        return kKitBadArgument;
    // The map must cover the region (a coarser map: every step pixels one cell).
    if (int64_t(mapWidth) * step < region->width || int64_t(mapHeight) * step < region->height)
        return kKitBadArgument;
    int32_t shift = 0;
    while ((1 << shift) < step) ++shift;
    *s = {map, mapWidth, mapHeight, step, shift};
    return kKitOk;
}

int32_t blendPlane(int32_t plane, ImageDescriptor* image, const KitRect* region, const uint8_t* table,
                   const uint8_t* map, int32_t mapWidth, int32_t mapHeight, int32_t step) {
    WeightSampler ws;
    int32_t status = prepare(image, region, map, mapWidth, mapHeight, step, &ws);
    if (status != kKitOk) return status;
    if (!table) return kKitBadArgument;
    const uint32_t fmt = image->format;
    const bool planar = fmt == kFmtPlanar444 || fmt == kFmtPlanar422 || fmt == kFmtPlanar420;
    if (plane < 0 || plane > 2 || (!planar && !(fmt == kFmtSemiPlanar420 && plane == 0))) return kKitUnsupported;
    const ImagePlane& p = image->planes[plane];
    if (!planeOk(p)) return kKitBadArgument;
    const int32_t hx = (plane == 0 || fmt == kFmtPlanar444) ? 0 : 1;
    const int32_t hy = (plane != 0 && fmt == kFmtPlanar420) ? 1 : 0;
    // Chroma samples whose top-left luma pixel lies in the region.
    const int32_t x0 = (region->x + (1 << hx) - 1) >> hx, x1 = (region->x + region->width - 1) >> hx;
    const int32_t y0 = (region->y + (1 << hy) - 1) >> hy, y1 = (region->y + region->height - 1) >> hy;
    for (int32_t cy = y0; cy <= y1; ++cy) {
        uint8_t* row = p.data + int64_t(cy) * p.stride;
        const int32_t ly = (cy << hy) - region->y;
        for (int32_t cx = x0; cx <= x1; ++cx) row[cx] = mix(row[cx], table, ws.at((cx << hx) - region->x, ly));
    }
    return kKitOk;
}

}  // namespace

int32_t blendTableByWeightMap(int32_t plane, ImageDescriptor* image, const KitRect* region, const uint8_t* table,
                              const uint8_t* map, int32_t mapWidth, int32_t mapHeight) {
    return blendPlane(plane, image, region, table, map, mapWidth, mapHeight, 1);
}

int32_t blendTableByWeightGrid(int32_t plane, ImageDescriptor* image, const KitRect* region, const uint8_t* table,
                               const uint8_t* map, int32_t mapWidth, int32_t mapHeight) {
    if (!region || mapWidth <= 0) return kKitBadArgument;
    int32_t step = 1;
    while (int64_t(mapWidth) * step < region->width && step < (1 << 20)) step <<= 1;
    return blendPlane(plane, image, region, table, map, mapWidth, mapHeight, step);
}

int32_t blendTablesAllPlanes(ImageDescriptor* image, const KitRect* region, const uint8_t* const tables[3],
                             const uint8_t* map, int32_t mapWidth, int32_t mapHeight, int32_t step) {
    if (!image || !tables || !tables[0] || !tables[1] || !tables[2]) return kKitBadArgument;
    const uint32_t fmt = image->format;
    if (fmt == kFmtPlanar444 || fmt == kFmtPlanar422 || fmt == kFmtPlanar420) {
        for (int32_t p = 0; p < 3; ++p) {
            const int32_t s = blendPlane(p, image, region, tables[p], map, mapWidth, mapHeight, step);
            if (s != kKitOk) return s;
        }
        return kKitOk;
    }
    if (fmt == kFmtSemiPlanar420) {
        int32_t s = blendPlane(0, image, region, tables[0], map, mapWidth, mapHeight, step);
        if (s != kKitOk) return s;
        WeightSampler ws;
        s = prepare(image, region, map, mapWidth, mapHeight, step, &ws);
        if (s != kKitOk) return s;
        const ImagePlane& p = image->planes[1];
        if (!planeOk(p)) return kKitBadArgument;
        const int32_t x0 = (region->x + 1) >> 1, x1 = (region->x + region->width - 1) >> 1;
        const int32_t y0 = (region->y + 1) >> 1, y1 = (region->y + region->height - 1) >> 1;
        for (int32_t cy = y0; cy <= y1; ++cy) {
            uint8_t* row = p.data + int64_t(cy) * p.stride;
            for (int32_t cx = x0; cx <= x1; ++cx) {
                const int32_t w = ws.at(2 * cx - region->x, 2 * cy - region->y);
                row[2 * cx] = mix(row[2 * cx], tables[1], w);
                row[2 * cx + 1] = mix(row[2 * cx + 1], tables[2], w);
            }
        }
        return kKitOk;
    }
    if (fmt == kFmtPacked422YCbYCr || fmt == kFmtPacked422CbYCrY) {
        WeightSampler ws;
        const int32_t s = prepare(image, region, map, mapWidth, mapHeight, step, &ws);
        if (s != kKitOk) return s;
        const int32_t yo = fmt == kFmtPacked422YCbYCr ? 0 : 1, co = 1 - yo;
        const ImagePlane& p = image->planes[0];
        const int32_t xe = region->x + region->width;
        for (int32_t y = region->y; y < region->y + region->height; ++y) {
            uint8_t* row = p.data + int64_t(y) * p.stride;
            const int32_t ly = y - region->y;
            for (int32_t x = region->x; x < xe; ++x) {
                uint8_t* q = row + (x & ~1) * 2;
                const int32_t w = ws.at(x - region->x, ly);
                q[yo + (x & 1) * 2] = mix(q[yo + (x & 1) * 2], tables[0], w);
                // The pair's chroma goes with its first pixel.
                if (!(x & 1)) {
                    q[co] = mix(q[co], tables[1], w);
                    q[co + 2] = mix(q[co + 2], tables[2], w);
                }
            }
        }
        return kKitOk;
    }
    return kKitUnsupported;
}

}  // namespace vmrk
