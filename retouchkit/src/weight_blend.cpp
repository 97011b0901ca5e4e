// Weighted table blends over a region, with a stretched weight map or a coarse weight grid.
#include "retouchkit/weight_blend.h"

#include <cstring>

#include "retouchkit/primitives.h"

namespace vmrk {

namespace {

inline uint8_t mix(int32_t v, const uint8_t* table, int32_t w) {
    return uint8_t(v + (((table[v] - v) * w) >> 8));
}

inline int64_t clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

bool regionInImage(const ImageDescriptor* image, const KitRect* region) {
    return region->x >= 0 && region->y >= 0 && region->width > 0 && region->height > 0 &&
           int64_t(region->x) + region->width <= int64_t(image->width) &&
           int64_t(region->y) + region->height <= int64_t(image->height);
}

// The plane a region blend works on, with its subsampling shifts against the luma grid.
struct PlaneView {
    uint8_t* data;
    int32_t stride;
    int32_t hx, hy;
};

// Checks shared by the two region blends, then the plane of the channel. 0, -4 or -6.
int32_t pickPlane(int32_t channel, const ImageDescriptor* image, const KitRect* region, const void* table,
                  const void* weights, PlaneView* out) {
    if (!imageHasPlanes(image) || !region || !table || !weights || !regionInImage(image, region))
        return kKitBadArgument;
    const uint32_t fmt = image->format;
    const bool planar = fmt == kFmtPlanar444 || fmt == kFmtPlanar422 || fmt == kFmtPlanar420;
    if (!((channel == 0 && (planar || fmt == kFmtSemiPlanar420)) || ((channel == 1 || channel == 2) && planar)))
        return kKitUnsupported;
    const ImagePlane& p = image->planes[channel];
    if (!p.data || p.stride <= 0) return kKitBadArgument;
    out->data = p.data;
    out->stride = p.stride;
    out->hx = (channel != 0 && fmt != kFmtPlanar444) ? 1 : 0;
    out->hy = (channel != 0 && fmt == kFmtPlanar420) ? 1 : 0;
    return kKitOk;
}

// Weight lookup for luma position (x, y) relative to the region's corner, cells step pixels
// apart; past the last cell the last values repeat. For the layouts whose chroma is interleaved.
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

// Checks of the interleaved paths; fills the sampler. 0 or -4.
int32_t prepareSampler(const ImageDescriptor* image, const KitRect* region, const uint8_t* map, int32_t mapWidth,
                       int32_t mapHeight, int32_t step, WeightSampler* s) {
    if (!imageHasPlanes(image) || !region || !map || !image->planes[0].data || image->planes[0].stride <= 0 ||
        mapWidth <= 0 || mapHeight <= 0 || !regionInImage(image, region))
        return kKitBadArgument;
    // The map must cover the region (every step pixels one cell).
    if (int64_t(mapWidth) * step < region->width || int64_t(mapHeight) * step < region->height)
        return kKitBadArgument;
    *s = {map, mapWidth, mapHeight, step, highestSetBit(uint32_t(step))};
    return kKitOk;
}

}  // namespace

int32_t blendTableByWeightMap(int32_t channel, ImageDescriptor* image, const KitRect* region, const uint8_t* table,
                              const uint8_t* map, int32_t mapWidth, int32_t mapHeight) {
    PlaneView pv;
    const int32_t status = pickPlane(channel, image, region, table, map, &pv);
    if (status != kKitOk) return status;
    if (mapWidth <= 0 || mapHeight <= 0) return kKitBadArgument;
    // The blend works on pairs of pixels: the region is trimmed to even corner and size, which
    // keeps it inside the image.
    const int32_t x = region->x & ~1, y = region->y & ~1;
    const int32_t w = region->width & ~1, h = region->height & ~1;
    if (w == 0 || h == 0) return kKitBadArgument;
    // 16.16 steps that stretch the map over the trimmed region.
    const int64_t stepX = int64_t(mapWidth) * 65536 / w;
    const int64_t stepY = (int64_t(mapHeight) * 65536 - 65535) / (h - 1);
    const int32_t px = x >> pv.hx, py = y >> pv.hy, pw = w >> pv.hx, ph = h >> pv.hy;
    for (int32_t v = 0; v < ph; ++v) {
        // A map narrower or lower than half the region would round past its last cell.
        const int64_t row = clamp64(((v * stepY + 32768) >> 16) << pv.hy, 0, mapHeight - 1);
        const uint8_t* weights = map + row * mapWidth;
        uint8_t* line = pv.data + int64_t(py + v) * pv.stride + px;
        for (int32_t u = 0; u < pw; ++u) {
            const int64_t col = clamp64(((u * stepX + 32768) >> 16) << pv.hx, 0, mapWidth - 1);
            line[u] = mix(line[u], table, weights[col]);
        }
    }
    return kKitOk;
}

int32_t blendTableByWeightGrid(int32_t channel, ImageDescriptor* image, const KitRect* region, uint8_t* table,
                               const uint8_t* grid, int32_t gridWidth, int32_t gridHeight) {
    PlaneView pv;
    const int32_t status = pickPlane(channel, image, region, table, grid, &pv);
    if (status != kKitOk) return status;
    // Every cell interpolates towards the grid row below it: a one-row grid has none.
    if (gridWidth <= 0 || gridHeight < 2) return kKitBadArgument;
    const int32_t c = region->width / gridWidth;
    if (c < 1 || (c & (c - 1)) != 0) return kKitBadArgument;
    const int32_t s = highestSetBit(uint32_t(c));

    // Signed differences in place; a table entry further than that from its index is held at
    // the nearest difference a byte can carry.
    for (int32_t v = 0; v < 256; ++v) table[v] = uint8_t(int8_t(clamp64(int32_t(table[v]) - v, -128, 127)));
    const int8_t* diff = reinterpret_cast<const int8_t*>(table);

    // The cells cover gridWidth x c columns (never more than the region) and gridHeight x c rows.
    const int64_t lw = int64_t(gridWidth) * c;
    const int64_t lh = int64_t(gridHeight) * c < region->height ? int64_t(gridHeight) * c : region->height;
    const int32_t px = region->x >> pv.hx, py = region->y >> pv.hy;
    const int32_t pw = int32_t((lw + (1 << pv.hx) - 1) >> pv.hx), ph = int32_t((lh + (1 << pv.hy) - 1) >> pv.hy);
    for (int32_t v = 0; v < ph; ++v) {
        // Offsets count in luma pixels, so a subsampled sample's offset runs in steps of two.
        const int64_t ly = int64_t(v) << pv.hy;
        const int64_t row = ly & (c - 1);
        int64_t i = ly >> s;
        if (i > gridHeight - 2) i = gridHeight - 2;  // the last row repeats the one before
        const uint8_t* g0 = grid + i * gridWidth;
        const uint8_t* g1 = g0 + gridWidth;
        uint8_t* line = pv.data + int64_t(py + v) * pv.stride + px;
        for (int32_t u = 0; u < pw; ++u) {
            const int64_t lx = int64_t(u) << pv.hx;
            const int64_t j = lx >> s, col = lx & (c - 1);
            const int64_t w00 = g0[j], w10 = g1[j];
            const int64_t w01 = j + 1 < gridWidth ? g0[j + 1] : w00;
            const int64_t w11 = j + 1 < gridWidth ? g1[j + 1] : w10;
            // floor(N / c^2) for N = c^2 w00 + col c (w01 - w00) + row c (w10 - w00)
            // + row col (w11 - w10 - w01 + w00), taken in two exact steps so that no product
            // outgrows 64 bits whatever the cell size.
            const int64_t top = w00 * (c - col) + w01 * col, bottom = w10 * (c - col) + w11 * col;
            const int64_t k = (top >> s) * (c - row) + (bottom >> s) * row;
            const int64_t rest = (top & (c - 1)) * (c - row) + (bottom & (c - 1)) * row;
            const int32_t weight = int32_t((k + (rest >> s)) >> s);
            const int32_t p = line[u];
            line[u] = uint8_t(p + ((diff[p] * weight) >> 8));
        }
    }
    return kKitOk;
}

int32_t blendTablesAllPlanes(ImageDescriptor* image, const KitRect* region, const uint8_t* const tables[3],
                             const uint8_t* map, int32_t mapWidth, int32_t mapHeight, int32_t step) {
    if (!image || !tables || !tables[0] || !tables[1] || !tables[2] || step < 1 || (step & (step - 1)))
        return kKitBadArgument;
    // The grid routine turns its table into differences: it gets a copy.
    auto blendPlane = [&](int32_t channel) {
        if (step == 1) return blendTableByWeightMap(channel, image, region, tables[channel], map, mapWidth, mapHeight);
        uint8_t differences[256];
        std::memcpy(differences, tables[channel], sizeof differences);
        return blendTableByWeightGrid(channel, image, region, differences, map, mapWidth, mapHeight);
    };
    const uint32_t fmt = image->format;
    if (fmt == kFmtPlanar444 || fmt == kFmtPlanar422 || fmt == kFmtPlanar420) {
        for (int32_t p = 0; p < 3; ++p) {
            const int32_t s = blendPlane(p);
            if (s != kKitOk) return s;
        }
        return kKitOk;
    }
    if (fmt == kFmtSemiPlanar420) {
        WeightSampler ws;
        int32_t s = prepareSampler(image, region, map, mapWidth, mapHeight, step, &ws);
        if (s != kKitOk) return s;
        const ImagePlane& p = image->planes[1];
        if (!p.data || p.stride <= 0) return kKitBadArgument;
        s = blendPlane(0);
        if (s != kKitOk) return s;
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
        const int32_t s = prepareSampler(image, region, map, mapWidth, mapHeight, step, &ws);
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
