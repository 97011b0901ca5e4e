// Descriptor window search: the landmark's descriptor is scored against a weight vector at
// every second column of a small window (lower is better); the landmark moves to the best
// non-zero cell of the best 3 x 3 block.
#include "locator/level_fits.h"

namespace vmrk {

bool pickSearchCell(const int32_t* grid, int32_t C, int32_t R, int32_t* col, int32_t* row) {
    // Best 3 x 3 block on even columns, column positions outermost; the first of equals wins.
    int32_t bestK = 0, bestJ = 0;
    int64_t best = 1000000;
    if (C > 2) {
        for (int32_t k = 0; k < C - 2; k += 2) {
            for (int32_t j = 0; j < R - 2; ++j) {
                int64_t s = 0;
                for (int32_t c = k; c < k + 3; ++c)
                    for (int32_t r = j; r < j + 3; ++r) s += grid[int64_t(r) * C + c];
                if (s < best) {
                    best = s;
                    bestK = k;
                    bestJ = j;
                }
            }
        }
    }
    // Best non-zero cell of the block (cells beyond a grid narrower than 3 are not visited).
    int32_t bestCell = 1000000;
    *col = -1;
    *row = -1;
    for (int32_t c = bestK; c < bestK + 3 && c < C; ++c) {
        for (int32_t r = bestJ; r < bestJ + 3 && r < R; ++r) {
            const int32_t v = grid[int64_t(r) * C + c];
            if (v != 0 && v < bestCell) {
                bestCell = v;
                *col = c;
                *row = r;
            }
        }
    }
    return *col >= 0;
}

void searchLandmarkInImage(RetouchAllocator* allocator, const uint8_t* image, int32_t side, int32_t stride,
                           int32_t* point, const int32_t* weights, int32_t wx, int32_t wy, int32_t kind) {
    if (!allocator || !image || !point || !weights || wx < 0 || wy < 0) return;
    const int64_t C = (int64_t(wx) >> 9) + 1, R = (int64_t(wy) >> 9) + 1;
    const int64_t gridBytes = C * R * 4;
    if (gridBytes > int64_t(UINT32_MAX)) return;
    int32_t* grid = static_cast<int32_t*>(kitAlloc(allocator, uint32_t(gridBytes)));
    uint8_t* window = static_cast<uint8_t*>(kitAlloc(allocator, 144));
    uint16_t* desc = static_cast<uint16_t*>(kitAlloc(allocator, 144));
    if (grid && window && desc) {
        for (int64_t i = 0; i < C * R; ++i) grid[i] = 0;
        const int64_t x = point[0], y = point[1];
        for (int64_t dy = -int64_t(wy); dy <= wy; dy += 1024) {
            // Only every second column is sampled; the others stay 0.
            for (int64_t dx = -int64_t(wx); dx <= wx; dx += 2048) {
                cutLandmarkWindow(image, side, side, stride, int32_t((x + dx) >> 10), int32_t((y + dy) >> 10),
                                  window);
                if (kind)
                    computeDescriptorEvenBins(window, desc);
                else
                    computeDescriptorMixedBins(window, desc);
                grid[((dy + wy) >> 10) * C + ((dx + wx) >> 10)] = descriptorResponse(desc, weights);
            }
        }
        int32_t cellC = -1, cellR = -1;
        pickSearchCell(grid, int32_t(C), int32_t(R), &cellC, &cellR);
        if (cellC >= 0) {
            const int64_t mx = int64_t(cellC) * 1024 - wx, my = int64_t(cellR) * 1024 - wy;
            if (mx != 0 || my != 0) {
                point[0] = int32_t(x + mx);
                point[1] = int32_t(y + my);
            }
        }
    }
    kitFree(allocator, desc);
    kitFree(allocator, window);
    kitFree(allocator, grid);
}

void searchLandmarkByDescriptor(RetouchAllocator* allocator, const uint8_t* image, int32_t* point,
                                const int32_t* weights, int64_t window, int32_t kind) {
    const int32_t wx = int32_t(uint32_t(uint64_t(window)));
    const int32_t wy = int32_t(uint32_t(uint64_t(window) >> 32));
    searchLandmarkInImage(allocator, image, kLevel1Side, kLevel1Side, point, weights, wx, wy, kind);
}

}  // namespace vmrk
