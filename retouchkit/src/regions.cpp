/*
 * Finds the 8-connected areas of pixels that hold one value in an image's first plane and returns
 * a record for each, with bounding box, area, map and point list. labelRegions scans row by row,
 * keeping one record pointer per column for the row above and the current row, and joins records
 * that turn out to touch through parent links. After each row finishRegions takes out the records
 * that did not grow, and collectRegion reads the image again to fill their map and points.
 * filterRegionsByArea later marks records by size without removing them, and freeRegionList
 * releases them.
 */
#include "retouchkit/regions.h"

#include <cstring>

#include "retouchkit/filters.h"

namespace vmrk {
namespace {

// The box includes both its corners and is in image coordinates. Records on the working list count
// from the box's top left corner instead, until finishRegions shifts them.
struct LabelContext {
    const ImageDescriptor* image;
    RegionBox box;
    uint8_t value;
    RetouchAllocator* allocator;
};

// Leaves the record linked to itself, so a second unlink would change nothing.
void unlink(MaskRegion* r) {
    r->link.prev->next = r->link.next;
    r->link.next->prev = r->link.prev;
    r->link.next = r->link.prev = &r->link;
}

void appendTail(RegionLink* list, MaskRegion* r) {
    r->link.next = list;
    r->link.prev = list->prev;
    list->prev->next = &r->link;
    list->prev = &r->link;
}

// The record owns its map and points. Unlink it first, or its list neighbours keep pointing at
// freed memory.
void freeRecord(RetouchAllocator* allocator, MaskRegion* r) {
    kitFree(allocator, r->map);
    kitFree(allocator, r->points);
    kitFree(allocator, r);
}

// Follows parent links to the root and replaces the entry that was read with it.
MaskRegion* rootOf(MaskRegion** entry) {
    MaskRegion* r = *entry;
    while (!r->kept) r = r->parent;
    *entry = r;
    return r;
}

// count is false when called from merge, which has already added the pixel. lastX and lastY name a
// real pixel of the region: collectRegion starts its walk there, and finishRegions uses lastY to
// tell whether the region still grows.
void join(MaskRegion* r, int32_t k, int32_t i, bool count) {
    if (count) ++r->area;
    if (k < r->x0) r->x0 = k;
    if (k > r->x1) r->x1 = k;
    r->lastX = k;
    r->y1 = r->lastY = i;
    r->kept = 1;
}

// Record a stays allocated as a forwarder, because row entries may still point to it. The extra 1
// is the pixel that bridges the two, so areas 5 and 3 give 9. y1 needs no comparison, since join
// sets it to the current row, the lowest reached so far.
void merge(MaskRegion* a, MaskRegion* into, int32_t k, int32_t i) {
    if (a->x0 < into->x0) into->x0 = a->x0;
    if (a->x1 > into->x1) into->x1 = a->x1;
    if (a->y0 < into->y0) into->y0 = a->y0;
    into->area += a->area + 1;
    a->kept = 0;
    a->parent = into;
    join(into, k, i, false);
}

// Builds the map and point list of a finished root region (image coordinates).
int32_t collectRegion(const LabelContext& ctx, MaskRegion* r) {
    const int64_t bw = int64_t(r->x1) - r->x0 + 1, bh = int64_t(r->y1) - r->y0 + 1;
    const uint64_t pointBytes = uint64_t(r->area) * sizeof(KitPoint);
    const uint64_t mapBytes = uint64_t(bw * bh);
    // The allocator takes a 32-bit size, so a larger request is skipped and its pointer stays
    // null. If just one buffer is obtained, the caller releases it with the record.
    if (pointBytes <= UINT32_MAX)
        r->points = static_cast<KitPoint*>(kitAlloc(ctx.allocator, uint32_t(pointBytes)));
    if (mapBytes <= UINT32_MAX) r->map = static_cast<uint8_t*>(kitAlloc(ctx.allocator, uint32_t(mapBytes)));
    if (!r->points || !r->map) return kKitNoMemory;
    const ImagePlane& p = ctx.image->planes[0];
    for (int64_t y = 0; y < bh; ++y) {
        const uint8_t* row = p.data + (r->y0 + y) * p.stride + r->x0;
        // This also marks pixels of other regions that reach into the same bounding box; only the
        // walk below tells them apart, and they keep the value 1.
        for (int64_t x = 0; x < bw; ++x) r->map[y * bw + x] = row[x] == ctx.value ? 1 : 0;
    }
    int32_t count = 0;
    r->map[int64_t(r->lastY - r->y0) * bw + (r->lastX - r->x0)] = 3;
    r->points[count++] = {r->lastX, r->lastY};
    static const int kDx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
    static const int kDy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
    // The point list doubles as the queue of a breadth-first walk. Afterwards the map holds 3 for
    // the region's pixels, 2 for non-matching pixels that touch it, and 0 for the remaining
    // non-matching ones.
    for (int32_t q = 0; q < count; ++q) {
        const KitPoint c = r->points[q];
        for (int d = 0; d < 8; ++d) {
            const int32_t x = c.x + kDx[d], y = c.y + kDy[d];
            if (x < r->x0 || x > r->x1 || y < r->y0 || y > r->y1) continue;
            uint8_t& m = r->map[int64_t(y - r->y0) * bw + (x - r->x0)];
            // The area counted during the scan is the capacity of points, so this test also bounds
            // the write.
            if (m == 1 && count < r->area) {
                m = 3;
                r->points[count++] = {x, y};
            } else if (m == 0) {
                m = 2;
            }
        }
    }
    r->area = count;
    return kKitOk;
}

// Finishes every working record whose last row is not row (-1: all of them): merged records
// are freed, roots get their map and points and move to the output list.
int32_t finishRegions(const LabelContext& ctx, int32_t row, RegionLink* working, RegionLink* out) {
    int32_t status = kKitNothingDone;
    RegionLink* link = working->next;
    while (link != working) {
        // Read before unlink, which points the record at itself, and before it is freed or moved
        // to the other list.
        RegionLink* next = link->next;
        MaskRegion* r = regionOf(link);
        // A record not touched in this row has no entry in it, and the next row looks no further
        // up, so it can neither grow nor be reached through a parent link.
        if (row == -1 || r->lastY != row) {
            r->x0 += ctx.box.x0;
            r->x1 += ctx.box.x0;
            r->lastX += ctx.box.x0;
            r->y0 += ctx.box.y0;
            r->y1 += ctx.box.y0;
            r->lastY += ctx.box.y0;
            unlink(r);
            if (!r->kept) {
                freeRecord(ctx.allocator, r);
            } else if (collectRegion(ctx, r) != kKitOk) {
                freeRecord(ctx.allocator, r);
                return kKitNoMemory;
            } else {
                appendTail(out, r);
                status = kKitOk;
            }
        }
        link = next;
    }
    return status;
}

}  // namespace

// Returns kKitOk if at least one region was found and kKitNothingDone if none. After kKitNoMemory
// the regions finished earlier are still on out, for the caller to free. Only the low 8 bits of
// value count, so -1 matches 255.
int32_t labelRegions(const void* owner, const ImageDescriptor* grey, RegionLink* out, const RegionBox* box,
                     int32_t value) {
    if (!owner || !grey || !out || !grey->planes[0].data) return kKitBadArgument;
    LabelContext ctx;
    ctx.image = grey;
    ctx.box = box ? *box : RegionBox{0, 0, int32_t(grey->width) - 1, int32_t(grey->height) - 1};
    ctx.value = uint8_t(value & 0xFF);
    ctx.allocator = ownerAllocator(owner);
    const int64_t cols64 = int64_t(ctx.box.x1) - ctx.box.x0 + 1;
    if (cols64 <= 0) return kKitBadArgument;
    if (cols64 * int64_t(sizeof(void*)) > int64_t(UINT32_MAX)) return kKitNoMemory;
    const int32_t cols = int32_t(cols64);

    auto** previous = static_cast<MaskRegion**>(kitAlloc(ctx.allocator, uint32_t(cols * sizeof(void*))));
    auto** current = static_cast<MaskRegion**>(kitAlloc(ctx.allocator, uint32_t(cols * sizeof(void*))));
    auto* m = static_cast<uint8_t*>(kitAlloc(ctx.allocator, uint32_t(cols)));
    if (!previous || !current || !m) {
        kitFree(ctx.allocator, previous);
        kitFree(ctx.allocator, current);
        kitFree(ctx.allocator, m);
        return kKitNoMemory;
    }
    // Stands for an empty row above the box. current needs no clearing, as each entry is written
    // before it is read.
    std::memset(previous, 0, sizeof(void*) * size_t(cols));

    RegionLink working;
    initRegionList(&working);
    bool anyFound = false, outOfMemory = false;
    const ImagePlane& plane = grey->planes[0];
    for (int32_t i = 0; !outOfMemory && int64_t(ctx.box.y0) + i <= ctx.box.y1; ++i) {
        const uint8_t* src = plane.data + (int64_t(ctx.box.y0) + i) * plane.stride + ctx.box.x0;
        for (int32_t k = 0; k < cols; ++k) m[k] = src[k] == ctx.value ? 1 : 0;
        for (int32_t k = 0; k < cols; ++k) {
            if (!m[k]) {
                current[k] = nullptr;
                continue;
            }
            MaskRegion* joined = nullptr;
            // The pixel above touches the left, upper left and upper right neighbours, so they
            // already share its root and need no look.
            if (previous[k]) {
                joined = rootOf(&previous[k]);
            } else if (k == 0) {
                if (cols > 1 && previous[1]) joined = rootOf(&previous[1]);
            } else {
                MaskRegion* base = nullptr;
                if (current[k - 1])
                    base = rootOf(&current[k - 1]);
                else if (previous[k - 1])
                    base = rootOf(&previous[k - 1]);
                if (base) {
                    if (k + 1 < cols && previous[k + 1]) {
                        MaskRegion* a = rootOf(&previous[k + 1]);
                        // With the pixel above clear, the left side and the upper right may be
                        // separate regions that meet here. If they already share a root, merging
                        // would make the record its own parent and rootOf would never end.
                        if (a != base) {
                            merge(a, base, k, i);
                            current[k] = base;
                            continue;
                        }
                    }
                    joined = base;
                } else if (k + 1 < cols && previous[k + 1]) {
                    joined = rootOf(&previous[k + 1]);
                }
            }
            if (joined) {
                join(joined, k, i, true);
                current[k] = joined;
                continue;
            }
            auto* r = static_cast<MaskRegion*>(kitAlloc(ctx.allocator, sizeof(MaskRegion)));
            if (!r) {
                outOfMemory = true;
                break;
            }
            std::memset(r, 0, sizeof *r);
            r->area = 1;
            r->x0 = r->x1 = r->lastX = k;
            r->y0 = r->y1 = r->lastY = i;
            r->kept = 1;
            appendTail(&working, r);
            current[k] = r;
        }
        if (outOfMemory) break;
        const int32_t s = finishRegions(ctx, i, &working, out);
        if (s == kKitNoMemory)
            outOfMemory = true;
        else if (s == kKitOk)
            anyFound = true;
        MaskRegion** t = previous;
        previous = current;
        current = t;
    }
    if (!outOfMemory) {
        // Regions that reach the last row are still on the working list. Rows count from 0, so -1
        // matches none of them.
        const int32_t s = finishRegions(ctx, -1, &working, out);
        if (s == kKitNoMemory)
            outOfMemory = true;
        else if (s == kKitOk)
            anyFound = true;
    }
    kitFree(ctx.allocator, previous);
    kitFree(ctx.allocator, current);
    kitFree(ctx.allocator, m);
    // Finds records only after a failed allocation; otherwise the pass above has emptied the list.
    while (working.next != &working) {
        MaskRegion* r = regionOf(working.next);
        unlink(r);
        freeRecord(ctx.allocator, r);
    }
    if (outOfMemory) return kKitNoMemory;
    return anyFound ? kKitOk : kKitNothingDone;
}

// Records above the threshold get taken set and the others lose kept, but all stay on the list.
// With areas 50, 8 and 20 and threshold 10, 50 and 20 are taken and 8 is dropped. If even the
// largest fails, no flag changes.
int32_t filterRegionsByArea(RegionLink* list, uint32_t threshold) {
    auto pick = [list]() -> MaskRegion* {
        MaskRegion* best = nullptr;
        int32_t bestArea = 0;
        for (RegionLink* l = list->next; l != list; l = l->next) {
            MaskRegion* r = regionOf(l);
            if (r->kept && !r->taken && r->area > bestArea) {
                best = r;
                bestArea = r->area;
            }
        }
        return best;
    };
    if (list->next == list) return kKitOk;
    MaskRegion* r = pick();
    if (!r || uint32_t(r->area) <= threshold) return kKitNothingDone;
    r->taken = 1;
    // Each round sets taken or clears kept, and pick skips both kinds, so the loop ends.
    while ((r = pick()) != nullptr) {
        if (uint32_t(r->area) > threshold)
            r->taken = 1;
        else
            r->kept = 0;
    }
    return kKitOk;
}

void freeRegionList(RetouchAllocator* allocator, RegionLink* list) {
    while (list->next != list) {
        MaskRegion* r = regionOf(list->next);
        unlink(r);
        freeRecord(allocator, r);
    }
}

}  // namespace vmrk
