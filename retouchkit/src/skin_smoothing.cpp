// The skin smoothing stage.
#include "retouchkit/skin_smoothing.h"

#include <cstring>
#include <initializer_list>
#include <utility>

#include "retouchkit/filters.h"
#include "retouchkit/images.h"
#include "retouchkit/primitives.h"
#include "retouchkit/regions.h"
#include "retouchkit/skin_classifier.h"
#include "retouchkit/skin_grids.h"
#include "retouchkit/skin_kernels.h"
#include "retouchkit/skin_layers.h"

namespace vmrk {

const int32_t levelCurve[256] = {
    0, 0, 0, 0, 0, 1, 1, 1, 3, 3, 3, 4, 5, 5, 6, 8,
    8, 9, 10, 12, 13, 14, 15, 17, 18, 19, 22, 23, 24, 27, 28, 31,
    32, 35, 36, 38, 41, 44, 46, 47, 50, 52, 55, 58, 61, 64, 67, 69,
    73, 76, 79, 82, 86, 88, 92, 95, 99, 102, 106, 110, 114, 118, 122, 125,
    129, 133, 137, 141, 146, 150, 155, 159, 164, 168, 173, 177, 182, 187, 192, 197,
    201, 206, 211, 218, 223, 228, 233, 238, 244, 250, 255, 261, 266, 273, 278, 284,
    291, 297, 302, 308, 315, 321, 328, 334, 340, 347, 353, 361, 367, 374, 381, 388,
    396, 402, 410, 416, 424, 431, 439, 445, 453, 461, 468, 476, 484, 492, 500, 508,
    516, 524, 532, 540, 549, 557, 566, 573, 582, 591, 600, 608, 617, 626, 635, 644,
    653, 662, 671, 681, 690, 699, 709, 718, 727, 737, 748, 756, 767, 777, 786, 796,
    806, 817, 827, 837, 847, 858, 868, 878, 888, 900, 910, 922, 932, 942, 954, 965,
    975, 987, 998, 1009, 1020, 1032, 1043, 1055, 1066, 1078, 1089, 1101, 1114, 1125, 1137, 1149,
    1161, 1174, 1185, 1198, 1210, 1222, 1235, 1247, 1260, 1272, 1285, 1298, 1311, 1324, 1336, 1349,
    1363, 1376, 1389, 1402, 1416, 1428, 1443, 1455, 1469, 1484, 1496, 1510, 1524, 1539, 1553, 1567,
    1581, 1595, 1609, 1623, 1637, 1651, 1667, 1681, 1695, 1710, 1724, 1740, 1754, 1769, 1784, 1800,
    1814, 1829, 1844, 1860, 1875, 1891, 1906, 1921, 1937, 1953, 1969, 1984, 2001, 2016, 2031, 2048};

namespace {

// v / 2^n rounded to nearest, halves away from zero.
inline int32_t roundShift(int64_t v, int n) {
    const int64_t t = v + (v < 0 ? -1 : 0);
    return int32_t(((t >> (n - 1)) + 1) >> 1);
}
inline int32_t scaleOf(uint32_t target, uint32_t source) {
    return source ? int32_t(uint64_t(target) * 1024u / source) : 0;
}

void clearGrey(ImageDescriptor* g) {
    for (uint32_t y = 0; y < g->height; ++y) std::memset(g->planes[0].data + int64_t(y) * g->planes[0].stride, 0, g->width);
}

// A grey grid with one spare row below its height, for the band kernel that reads the grid
// row below the last one.
int32_t allocGrid(RetouchAllocator* allocator, ImageDescriptor* g, int32_t w, int32_t h) {
    const int32_t s = RetouchAllocator::allocGreyImage(allocator, g, uint32_t(w), uint32_t(h) + 1u);
    if (s != kKitOk) return s;
    g->height = uint32_t(h);
    return kKitOk;
}
void fillSpareRow(ImageDescriptor* g) {
    uint8_t* last = g->planes[0].data + int64_t(g->height - 1) * g->planes[0].stride;
    std::memcpy(last + g->planes[0].stride, last, g->width);
}

// The tone layer is one plain grey plane whatever the image's layout: the planar kernels run
// on it. A layout the kernels do not take is handed on as it is, so it is still refused.
uint32_t pickableLayout(uint32_t format) {
    switch (format) {
        case kFmtPlanar444:
        case kFmtPlanar422:
        case kFmtSemiPlanar420:
        case kFmtPlanar420:
        case kFmtPacked422YCbYCr:
        case kFmtPacked422CbYCrY: return kFmtPlanar444;
        default: return format;
    }
}

// The tone layer's blur radius in image pixels: about the size of a pore, which scales with the
// face as the smoothing space does (one smoothing-space pixel is scale / 1024 image pixels).
constexpr int32_t kToneRadiusQ8 = 512;  // in smoothing-space pixels, eight fraction bits
// The edge stop of the tone change, in luma levels (see limitedToneChange): no pixel moves by
// more than half of it, 8 luma levels, which stays within 10 levels of every RGB channel, and a
// change far past it (an edge the target blurred across) fades.
constexpr int32_t kToneEdgeStop = 16;
// Sweeps of the band kernels over the tone layer. The kernels' weights were made for raw luma,
// where a full pull also wiped the grain; on the tone layer a second sweep pulls it on towards
// the target, so blotches and fine lines even out about as far as one sweep on the luma took them.
constexpr int32_t kToneSweeps = 2;
// The blur radius of the tone change, in smoothing-space pixels (eight fraction bits): half the
// span of the grids' 4 x 4 box means.
constexpr int32_t kChangeRadiusQ8 = 512;
int32_t imageRadius(int32_t scaleX, int32_t scaleY, int32_t radiusQ8) {
    const int64_t scale = scaleX > scaleY ? scaleX : scaleY;
    const int32_t r = int32_t((scale * radiusQ8 + (1 << 17)) >> 18);
    return r < 1 ? 1 : r;
}
int32_t toneRadius(int32_t scaleX, int32_t scaleY) {
    return imageRadius(scaleX, scaleY, kToneRadiusQ8);
}
int32_t changeRadius(int32_t scaleX, int32_t scaleY) {
    return imageRadius(scaleX, scaleY, kChangeRadiusQ8);
}

// A grey copy of the image's luma.
int32_t copyLuma(RetouchAllocator* allocator, const ImageDescriptor* image, ImageDescriptor* copy) {
    const int32_t bpp = formatBytesPerPixel(image->format);
    if (bpp <= 0) return kKitBadArgument;
    if (RetouchAllocator::allocGreyImage(allocator, copy, image->width, image->height) != kKitOk) return kKitNoMemory;
    const int32_t off = image->format == kFmtPacked422CbYCrY ? 1 : 0;
    for (uint32_t y = 0; y < image->height; ++y) {
        const uint8_t* src = image->planes[0].data + int64_t(y) * image->planes[0].stride + off;
        uint8_t* dst = copy->planes[0].data + int64_t(y) * copy->planes[0].stride;
        if (bpp == 1) std::memcpy(dst, src, image->width);
        else
            for (uint32_t x = 0; x < image->width; ++x) dst[x] = src[int64_t(x) * bpp];
    }
    return kKitOk;
}

struct RegionWork {
    MaskRegion* region;
    int32_t overlap;
    int32_t linked;  // index of the linked record, -1 for none
    int32_t kept;
};

}  // namespace

int32_t skinLevelOffset(int32_t level) {
    if (level < 0) level = 0;
    if (level > 255) level = 255;
    return roundShift(5 * (levelCurve[level] / 2) + 640, 7);
}

int32_t boxFilterPasses(const RetouchCore* core, ImageDescriptor* image, uint32_t window, int32_t passes) {
    if (window <= 1) return kKitOk;
    const KitRect all{0, 0, int32_t(image->width), int32_t(image->height)};
    for (int32_t i = 0; i < passes; ++i) {
        const int32_t s = boxMeanFilter(core, image, &all, window);
        if (s != kKitOk) return s;
    }
    return kKitOk;
}

namespace {

// The body round a face that body smoothing reaches, in face sizes: the box Full Body toning
// keeps to, so both features reach the same skin.
constexpr int64_t kBodyBeside = 90;  // face widths to either side, in hundredths
constexpr int64_t kBodyBelow = 150;  // face heights below
constexpr int64_t kBodyAbove = 25;   // face heights above

// Body smoothing smooths the skin of the call's own faces and their bodies only: the mask is
// cleared outside those boxes. The platform retouches a photo face by face, one call each, and
// each call's smoothing starts from what the calls before it left: without this every person's
// skin was smoothed again on every call, and on a group of six a neck's luma moved by up to 25
// levels where one pass moves it by at most 8.
void keepToTheFacesBodies(ImageDescriptor* mask, const FaceWorkRecord* recs, int32_t n, uint32_t analysisWidth,
                          uint32_t analysisHeight) {
    if (n <= 0 || n >= 8 || !analysisWidth || !analysisHeight) return;  // many faces in one call: the whole photo
    const int32_t mw = int32_t(mask->width), mh = int32_t(mask->height);
    struct Body {
        int64_t x0, y0, x1, y1;
    };
    Body bodies[8];
    int32_t count = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (!recs[i].stageFlag) continue;
        const KitRect& r = recs[i].entry.faceRect;
        if (r.width <= 0 || r.height <= 0) continue;
        // In mask samples.
        const int64_t x = int64_t(r.x) * mw / analysisWidth, y = int64_t(r.y) * mh / analysisHeight;
        const int64_t w = int64_t(r.width) * mw / analysisWidth, h = int64_t(r.height) * mh / analysisHeight;
        bodies[count++] = {x - w * kBodyBeside / 100, y - h * kBodyAbove / 100, x + w + w * kBodyBeside / 100,
                           y + h + h * kBodyBelow / 100};
    }
    if (count == 0) return;
    for (int32_t y = 0; y < mh; ++y) {
        uint8_t* row = mask->planes[0].data + int64_t(y) * mask->planes[0].stride;
        for (int32_t x = 0; x < mw; ++x) {
            bool in = false;
            for (int32_t i = 0; i < count && !in; ++i)
                in = x >= bodies[i].x0 && x < bodies[i].x1 && y >= bodies[i].y0 && y < bodies[i].y1;
            if (!in) row[x] = 0;
        }
    }
}

// Skin regions of the mask, appended as work records. Returns the step's status.
int32_t buildSkinRegions(RetouchCore* core, SkinPass* pass) {
    RetouchAllocator* allocator = core->allocator;
    ImageDescriptor& mask = pass->skinMask;
    const uint32_t MW = mask.width, MH = mask.height;
    const int32_t F0 = core->stageRecords ? core->stageRecordCount : 0;
    FaceWorkRecord* recs = core->stageRecords;
    if (pass->skinSmoothType == 2)
        keepToTheFacesBodies(&mask, recs, F0, core->format.analysisWidth, core->format.analysisHeight);

    int32_t largest = 0;
    for (int32_t i = 0; i < F0; ++i) {
        const int64_t a = int64_t(recs[i].entry.faceRect.width) * recs[i].entry.faceRect.height;
        if (a > largest) largest = int32_t(a > INT32_MAX ? INT32_MAX : a);
    }
    pass->largestFaceArea = largest;

    ImageDescriptor saved{};
    if (RetouchAllocator::allocGreyImage(allocator, &saved, MW, MH) != kKitOk) return kKitNoMemory;
    int32_t S = 0;
    for (uint32_t y = 0; y < MH; ++y) {
        const uint8_t* src = mask.planes[0].data + int64_t(y) * mask.planes[0].stride;
        std::memcpy(saved.planes[0].data + int64_t(y) * MW, src, MW);
        uint8_t* row = mask.planes[0].data + int64_t(y) * mask.planes[0].stride;
        for (uint32_t x = 0; x < MW; ++x) {
            if (row[x] == 1) row[x] = 0;
            S += row[x] != 0;
        }
    }
    if (S < 5) {
        RetouchAllocator::freeImage(allocator, &saved);
        return kKitNothingDone;
    }
    for (int32_t i = 0; i < F0; ++i) {
        KitRect& r = recs[i].smallRect;
        const int32_t a = recs[i].entry.rollAngle;
        const bool sideways = (a >= 46 && a <= 134) || (a >= -134 && a <= -46);
        const int32_t W = int32_t(MW), H = int32_t(MH);
        if (!sideways) {
            r.y = r.y - (r.height >> 1) > 0 ? r.y - (r.height >> 1) : 0;
            r.height = 2 * r.height < H - 1 - r.y ? 2 * r.height : H - 1 - r.y;
            r.x = r.x - (r.width >> 2) > 0 ? r.x - (r.width >> 2) : 0;
            r.width = r.width + (r.width >> 1) < W - 1 - r.x ? r.width + (r.width >> 1) : W - 1 - r.x;
        } else {
            r.y = r.y - (r.height >> 2) > 0 ? r.y - (r.height >> 2) : 0;
            r.height = r.height + (r.height >> 1) < H - 1 - r.y ? r.height + (r.height >> 1) : H - 1 - r.y;
            r.x = r.x - (r.width >> 1) > 0 ? r.x - (r.width >> 1) : 0;
            r.width = 2 * r.width < W - 1 - r.x ? 2 * r.width : W - 1 - r.x;
        }
    }
    int32_t main = -1;
    int64_t mainArea = 0;
    for (int32_t i = 0; i < F0; ++i) {
        const int64_t a = int64_t(recs[i].entry.faceRect.width) * recs[i].entry.faceRect.height;
        if (recs[i].stageFlag && a > 0 && a > mainArea) main = i, mainArea = a;
    }
    if (F0 != 0 && main < 0) {
        RetouchAllocator::freeImage(allocator, &saved);
        return kKitNothingDone;
    }
    int32_t s = kKitOk;
    uint8_t* m = mask.planes[0].data;
    const uint32_t aw = core->format.analysisWidth, ah = core->format.analysisHeight;
    if (pass->skinSmoothMode == 3) {
        s = dilateMask3x3(allocator, m, MW, MH, m, 0, 254);
        if (s == kKitOk) s = dilateMask3x3(allocator, m, MW, MH, m, 254, 0);
    } else {
        bool dilated = false;
        if (F0 > 0) {
            const int64_t a = pass->skinCoverageMode == 0 ? 2048 : 205;
            const KitRect& g = recs[main].smallRect;
            if (S < roundShift(a * g.width * g.height, 10)) {
                s = dilateMask3x3(allocator, m, MW, MH, m, 254, 0);
                dilated = true;
            }
        }
        if (!dilated && (F0 == 0 || uint32_t((aw * ah) >> 3) < uint32_t(pass->largestFaceArea)))
            s = dilateMask3x3(allocator, m, MW, MH, m, 0, 254);
    }
    if (s != kKitOk) {
        RetouchAllocator::freeImage(allocator, &saved);
        return s;
    }

    RegionLink list;
    initRegionList(&list);
    RegionWork* work = nullptr;
    int32_t n = 0;
    s = labelRegions(core, &mask, &list, nullptr, 254);
    if (s == kKitOk) s = filterRegionsByArea(&list, core->format.smallArea);
    if (s == kKitOk) {
        for (RegionLink* l = list.next; l != &list; l = l->next) n += regionOf(l)->kept ? 1 : 0;
        work = n ? static_cast<RegionWork*>(kitAlloc(allocator, uint32_t(n) * sizeof(RegionWork))) : nullptr;
        if (n && !work) s = kKitNoMemory;
        if (!n) s = kKitNothingDone;
    }
    if (s == kKitOk) {
        int32_t i = 0;
        for (RegionLink* l = list.next; l != &list; l = l->next) {
            MaskRegion* r = regionOf(l);
            if (r->kept) work[i++] = RegionWork{r, 0, -1, 1};
        }
        if (F0 > 0) {
            int32_t kept = 0;
            for (int32_t k = 0; k < n; ++k) {
                RegionWork& rw = work[k];
                for (int32_t f = 0; f < F0; ++f) {
                    const KitRect& g = recs[f].smallRect;
                    int32_t c = 0;
                    for (int32_t p = 0; p < rw.region->area; ++p) {
                        const KitPoint& pt = rw.region->points[p];
                        c += pt.x >= g.x && pt.x < g.x + g.width && pt.y >= g.y && pt.y < g.y + g.height;
                    }
                    if (c > rw.overlap) rw.overlap = c, rw.linked = f;
                }
                if (pass->skinSmoothType == 1 && rw.overlap == 0) rw.kept = 0;
                kept += rw.kept;
            }
            if (kept == 0) s = kKitNothingDone;
        }
    }
    if (s == kKitOk) {
        clearGrey(&mask);
        for (int32_t k = 0; k < n; ++k) {
            if (!work[k].kept) continue;
            const MaskRegion* r = work[k].region;
            const int32_t bw = r->x1 - r->x0 + 1;
            for (int32_t y = r->y0; y <= r->y1; ++y) {
                const uint8_t* code = r->map + int64_t(y - r->y0) * bw;
                uint8_t* row = m + int64_t(y) * mask.planes[0].stride;
                for (int32_t x = r->x0; x <= r->x1; ++x)
                    if (code[x - r->x0] == 3) row[x] = 2;
            }
        }
        for (int32_t a = 0; a < n; ++a) {
            if (!work[a].kept) continue;
            MaskRegion* A = work[a].region;
            for (int32_t b = 0; b < n; ++b) {
                if (b == a || !work[b].kept) continue;
                MaskRegion* B = work[b].region;
                const int32_t lx = A->x0 > B->x0 ? A->x0 : B->x0, rx = A->x1 < B->x1 ? A->x1 : B->x1;
                const int32_t ty = A->y0 > B->y0 ? A->y0 : B->y0, by = A->y1 < B->y1 ? A->y1 : B->y1;
                if (lx > rx || ty > by) continue;
                A->x0 = A->x0 < B->x0 ? A->x0 : B->x0;
                A->y0 = A->y0 < B->y0 ? A->y0 : B->y0;
                A->x1 = A->x1 > B->x1 ? A->x1 : B->x1;
                A->y1 = A->y1 > B->y1 ? A->y1 : B->y1;
                if (work[b].overlap != 0) {
                    if (work[b].linked == work[a].linked) work[a].overlap += work[b].overlap;
                    else if (work[b].overlap > work[a].overlap) work[a].overlap = work[b].overlap, work[a].linked = work[b].linked;
                }
                work[b].kept = 0;
            }
        }
        s = dilateMaskValue(allocator, m, MW, MH, m, 2, 0, 254);
    }
    if (s == kKitOk) {
        for (uint32_t y = 0; y < MH; ++y) {
            uint8_t* row = m + int64_t(y) * mask.planes[0].stride;
            const uint8_t* sv = saved.planes[0].data + int64_t(y) * MW;
            for (uint32_t x = 0; x < MW; ++x)
                if (row[x] == 0 && sv[x] != 0) row[x] = 1;
        }
        if (F0 > 0 || (pass->optionFlags & 1)) {
            if (!core->stageRecords) {
                auto* arr = static_cast<FaceWorkRecord*>(kitAlloc(allocator, kMaxWorkRecords * sizeof(FaceWorkRecord)));
                if (!arr) s = kKitNoMemory;
                else {
                    std::memset(arr, 0, kMaxWorkRecords * sizeof(FaceWorkRecord));
                    core->stageRecords = arr;
                    core->stageRecordCount = 0;
                }
            }
            if (s == kKitOk) {
                const int32_t countAtStart = core->stageRecordCount;
                const uint32_t rw = pass->reducedImage.width, rh = pass->reducedImage.height;
                const int32_t sx = scaleOf(aw, rw), sy = scaleOf(ah, rh);
                for (int32_t k = 0; k < n && core->stageRecordCount < kMaxWorkRecords; ++k) {
                    if (!work[k].kept) continue;
                    const MaskRegion* r = work[k].region;
                    FaceWorkRecord& rec = core->stageRecords[core->stageRecordCount];
                    std::memset(&rec, 0, sizeof rec);
                    rec.entry.size = kFaceWorkRecordSize;
                    rec.smallRect = {r->x0, r->y0, r->x1 - r->x0 + 1, r->y1 - r->y0 + 1};
                    rec.entry.faceRect = {roundShift(int64_t(rec.smallRect.x) * sx, 10),
                                          roundShift(int64_t(rec.smallRect.y) * sy, 10),
                                          roundShift(int64_t(rec.smallRect.width) * sx, 10),
                                          roundShift(int64_t(rec.smallRect.height) * sy, 10)};
                    rec.stageFlag = 0;
                    rec.faceLinked = uint32_t(work[k].overlap) > (uint32_t(r->area) >> 4) ? 1 : 0;
                    if (pass->skinSmoothType == 1 && countAtStart == 0 && (pass->optionFlags & 1)) rec.faceLinked = 1;
                    if (rec.faceLinked && work[k].linked >= 0) {
                        const FaceWorkRecord& f = core->stageRecords[work[k].linked];
                        rec.entry.eyeBox0 = f.entry.eyeBox0;
                        rec.entry.eyeBox1 = f.entry.eyeBox1;
                        rec.entry.thirdRect = f.entry.thirdRect;
                    }
                    ++core->stageRecordCount;
                }
            }
        }
    }
    kitFree(allocator, work);
    freeRegionList(allocator, &list);
    RetouchAllocator::freeImage(allocator, &saved);
    return s;
}

// The smoothing space: the largest face about 222 pixels across.
void chooseSmoothingSpace(const RetouchCore* core, SkinPass* pass) {
    const ApplyFormatState& f = core->format;
    int32_t m = 0;
    for (int32_t i = 0; i < core->stageRecordCount; ++i) {
        const FaceWorkRecord& r = core->stageRecords[i];
        if (!r.stageFlag) continue;
        if (r.entry.faceRect.width > m) m = r.entry.faceRect.width;
        if (r.entry.faceRect.height > m) m = r.entry.faceRect.height;
    }
    const uint32_t u = f.analysisWidth ? uint32_t(m) * f.imageWidth / f.analysisWidth : 0;
    const uint32_t W = f.imageWidth, H = f.imageHeight;
    uint32_t sw, sh;
    if (u == 0) {
        if (H < W) {
            sw = W < 1024 ? W : 1024;
            sh = uint32_t(uint64_t(H) * sw / W);
        } else {
            sh = H < 1024 ? H : 1024;
            sw = uint32_t(uint64_t(W) * sh / H);
        }
    } else {
        uint32_t s = 909312u / u;
        if (s < 819) s = 819;
        if (H < W) {
            sw = uint32_t(roundShift(int64_t(s) * W, 12));
            if (sw < uint32_t(pass->reducedWidth)) sw = uint32_t(pass->reducedWidth);
            if (sw > f.analysisWidth) sw = f.analysisWidth;
            sh = uint32_t(uint64_t(H) * sw / W);
        } else {
            sh = uint32_t(roundShift(int64_t(s) * H, 12));
            if (sh < uint32_t(pass->reducedHeight)) sh = uint32_t(pass->reducedHeight);
            if (sh > f.analysisHeight) sh = f.analysisHeight;
            sw = uint32_t(uint64_t(W) * sh / H);
        }
    }
    sw &= ~1u;
    sh &= ~1u;
    if (sw < 2) sw = 2;
    if (sh < 2) sh = 2;
    pass->smoothWidth = int32_t(sw);
    pass->smoothHeight = int32_t(sh);
    pass->smoothScaleX = int32_t(uint64_t(W) * 1024u / sw);
    pass->smoothScaleY = int32_t(uint64_t(H) * 1024u / sh);
}

// Smoothing of one record. *smoothed is set when its band pass ran to its end. A record that has
// nothing to smooth (dark region, grid off the image, no block column) leaves the status 0.
int32_t smoothRecord(RetouchCore* core, SkinPass* pass, const FaceWorkRecord& original, const ImageDescriptor* originalLuma,
                     bool* smoothed) {
    RetouchAllocator* allocator = core->allocator;
    const ApplyFormatState& f = core->format;
    FaceWorkRecord copy = original;
    RetouchFaceEntry& e = copy.entry;
    const ImageDescriptor& red = pass->reducedImage;
    const ImageDescriptor& mask = pass->skinMask;

    // Skin luma of the record on the reduced copy.
    int32_t L = 0;
    {
        const int32_t rx = scaleOf(red.width, f.analysisWidth), ry = scaleOf(red.height, f.analysisHeight);
        const int32_t x0 = roundShift(int64_t(e.faceRect.x) * rx, 10), y0 = roundShift(int64_t(e.faceRect.y) * ry, 10);
        int32_t x1 = roundShift(int64_t(e.faceRect.x + e.faceRect.width - 1) * rx, 10);
        int32_t y1 = roundShift(int64_t(e.faceRect.y + e.faceRect.height - 1) * ry, 10);
        if (x1 > int32_t(red.width) - 1) x1 = int32_t(red.width) - 1;
        if (y1 > int32_t(red.height) - 1) y1 = int32_t(red.height) - 1;
        if (x0 >= 0 && y0 >= 0 && x1 >= x0 && y1 >= y0) {
            const int32_t bpp = formatBytesPerPixel(red.format);
            const int32_t off = red.format == kFmtPacked422CbYCrY ? 1 : 0;
            uint64_t T = 0, K = 0, n = 0;
            for (int32_t y = y0; y <= y1; ++y) {
                const uint8_t* row = red.planes[0].data + int64_t(y) * red.planes[0].stride + off;
                const uint8_t* mrow = mask.planes[0].data + int64_t(y) * mask.planes[0].stride;
                for (int32_t x = x0; x <= x1; ++x) {
                    const uint8_t v = row[int64_t(x) * bpp];
                    T += v;
                    if (mrow[x] >= 2) K += v, ++n;
                }
            }
            uint64_t a = T / (uint64_t(x1 - x0 + 1) * uint64_t(y1 - y0 + 1));
            if (a > 255) a = 255;
            const uint64_t kn = n ? K / n : 0;
            const uint64_t cap = a - (a >> 3);
            L = int32_t(kn < cap ? kn : cap);
        }
    }
    if (!copy.stageFlag && L < 70) return kKitOk;

    const int32_t aw = int32_t(f.analysisWidth), ah = int32_t(f.analysisHeight);
    const int32_t gx = scaleOf(uint32_t(pass->smoothWidth), f.analysisWidth);
    const int32_t gy = scaleOf(uint32_t(pass->smoothHeight), f.analysisHeight);
    {
        const int32_t r = e.rollAngle;
        if (r > 135 || r < -135) std::swap(e.eyeBox0, e.eyeBox1);
        if (e.eyeBox0.x > e.eyeBox1.x && e.eyeBox0.width != 0 && e.eyeBox1.width != 0) std::swap(e.eyeBox0, e.eyeBox1);
        for (KitRect* b : {&e.eyeBox0, &e.eyeBox1, &e.thirdRect}) {
            b->x = int32_t((int64_t(gx) * b->x) >> 10);
            b->width = int32_t((int64_t(gx) * b->width) >> 10);
            b->y = int32_t((int64_t(gy) * b->y) >> 10);
            b->height = int32_t((int64_t(gy) * b->height) >> 10);
        }
    }
    KitRect fr = e.faceRect;
    if (pass->skinSmoothMode == 3) {
        int32_t x = fr.x - 8, y = fr.y - 8;
        x = x < 0 ? 0 : (x > aw - 1 ? aw - 1 : x);
        y = y < 0 ? 0 : (y > ah - 1 ? ah - 1 : y);
        int32_t w = fr.width + 17, h = fr.height + 17;
        w = w < 0 ? 0 : (w > aw - x ? aw - x : w);
        h = h < 0 ? 0 : (h > ah - y ? ah - y : h);
        fr = {x, y, w, h};
    }
    const int32_t SW = pass->smoothWidth, SH = pass->smoothHeight;
    KitRect& reg = pass->smoothRegion;
    {
        const int32_t qx = scaleOf(mask.width, f.imageWidth), qy = scaleOf(mask.height, f.imageHeight);
        const int32_t mx = (qx ? roundShift(2097152 / qx, 10) : 0) + 8, my = (qy ? roundShift(2097152 / qy, 10) : 0) + 8;
        const int32_t M = (mx > my ? mx : my) + 2;
        int32_t x0 = int32_t((int64_t(gx) * fr.x) >> 10) - M;
        x0 = (x0 < 0 ? 0 : x0) & ~1;
        int32_t w = int32_t((int64_t(fr.x + fr.width) * gx) >> 10) - x0 + M;
        if (w > SW - x0) w = SW - x0;
        int32_t y0 = int32_t((int64_t(gy) * fr.y) >> 10) - M;
        if (y0 < 0) y0 = 0;
        int32_t h = int32_t((int64_t(fr.y + fr.height) * gy) >> 10) - 1 - y0 + M;
        if (h > SH - y0) h = SH - y0;
        reg = {x0, y0, w & ~1, h & ~1};
    }
    if (reg.width <= 0 || reg.height <= 0) return kKitOk;  // no grid: nothing to smooth

    ImageDescriptor weights{};
    int32_t s = allocGrid(allocator, &weights, reg.width, reg.height);
    if (s != kKitOk) return s;
    clearGrey(&weights);
    pass->skinLineOffsetA = pass->skinChromaLevel * 30972;
    pass->skinLineOffsetB = pass->skinChromaLevel * 46747 - 2213826;
    const int32_t level = pass->skinSmoothLevel < 0 ? 0 : (pass->skinSmoothLevel > 255 ? 255 : pass->skinSmoothLevel);
    pass->smoothStrength = int32_t(tableIntegerSqrt(uint32_t(levelCurve[level]) * (pass->skinSmoothMode == 3 ? 3u : 9u) * 128u));
    uint32_t A = uint32_t(pass->largestFaceArea);
    if (A == 0) {
        for (int32_t i = 0; i < core->stageRecordCount; ++i) {
            const KitRect& r = core->stageRecords[i].entry.faceRect;
            const int64_t a = int64_t(r.width) * r.height;
            if (a > int64_t(A)) A = uint32_t(a);
        }
    }
    const uint32_t areaA = f.analysisWidth * f.analysisHeight;
    const uint32_t P = areaA ? uint32_t(SW) * uint32_t(SH) * 1024u / areaA : 0;
    const int32_t largeFace = ((P * A) >> 10) > (areaA >> 4) ? 1 : 0;

    auto fail = [&](int32_t status) {
        RetouchAllocator::freeImage(allocator, &weights);
        RetouchAllocator::freeImage(allocator, &pass->targetGrid);
        return status;
    };
    s = allocGrid(allocator, &pass->targetGrid, reg.width, reg.height);
    if (s != kKitOk) return fail(s);
    clearGrey(&pass->targetGrid);
    s = buildSmoothingGrids(core, pass, &weights, &reg, &copy, largeFace);
    if (s != kKitOk) return fail(s);

    const int32_t gw = reg.width, gh = reg.height;
    const int32_t minSide = gw < gh ? gw : gh;
    if (pass->skinSmoothMode != 3) {
        if (SW && (2 * aw) / SW <= 4 && minSide > 64) {
            s = boxMean4x4InPlace(core, &weights);
            if (s != kKitOk) return fail(s);
        }
        s = boxMean4x4InPlace(core, &pass->targetGrid);
        if (s != kKitOk) return fail(s);
    } else {
        const int32_t b = minSide <= 220 ? 3 : 6;
        // Border cleared before the wide box mean; on small grids only what lies inside.
        auto clear = [&](int32_t y, int32_t x) {
            if (y >= 0 && y < gh && x >= 0 && x < gw) weights.planes[0].data[int64_t(y) * gw + x] = 0;
        };
        for (int32_t y = 0; y < b; ++y)
            for (int32_t x = 0; x < gw; ++x) clear(y, x);
        for (int32_t y = gh - b - 1; y <= gh - 2; ++y)
            for (int32_t x = 0; x < gw; ++x) clear(y, x);
        for (int32_t y = b; y <= gh - b - 1; ++y) {
            for (int32_t x = 0; x < b; ++x) clear(y, x);
            for (int32_t x = gw - b - 1; x <= gw - 2; ++x) clear(y, x);
        }
        const KitRect all{0, 0, gw, gh};
        s = boxMeanFilter(core, &weights, &all, uint32_t(2 * b + 1));
        if (s == kKitOk) s = boxMeanFilter(core, &pass->targetGrid, &all, uint32_t(2 * b + 1));
        if (s != kKitOk) return fail(s);
        if (gw > 50 && gh > 50) {
            // Without memory for the feather image (or its box mean) the region is smoothed
            // unfeathered rather than not at all.
            ImageDescriptor feather{};
            if (RetouchAllocator::allocGreyImage(allocator, &feather, uint32_t(gw), uint32_t(gh)) == kKitOk) {
                clearGrey(&feather);
                const KitRect inner{25, 25, gw - 50, gh - 50};
                fillPlaneRect(&inner, &feather, 255);
                if (boxFilterPasses(core, &feather, 25, 2) == kKitOk) {
                    for (int64_t i = 0; i < int64_t(gw) * gh; ++i)
                        weights.planes[0].data[i] = uint8_t((weights.planes[0].data[i] * feather.planes[0].data[i]) >> 8);
                }
                RetouchAllocator::freeImage(allocator, &feather);
            }
        }
    }

    // The part of the grids that is applied.
    const int32_t qx2 = scaleOf(mask.width, uint32_t(SW)), qy2 = scaleOf(mask.height, uint32_t(SH));
    const int32_t nx = qx2 ? roundShift(2097152 / qx2, 10) : 0, ny = qy2 ? roundShift(2097152 / qy2, 10) : 0;
    int32_t sx0 = int32_t((int64_t(gx) * fr.x) >> 10) - (nx + 8);
    sx0 = (sx0 < 0 ? 0 : sx0) & ~1;
    int32_t sy0 = int32_t((int64_t(gy) * fr.y) >> 10) - (ny + 8);
    if (sy0 < 0) sy0 = 0;
    int32_t columns = nx + 7 + int32_t((int64_t(fr.x + fr.width) * gx) >> 10) - sx0;
    if (columns > SW - sx0 - 1) columns = SW - sx0 - 1;
    columns &= ~1;
    int32_t rows = ny + 7 + int32_t((int64_t(fr.y + fr.height) * gy) >> 10) - sy0;
    if (rows > SH - sy0 - 1) rows = SH - sy0 - 1;
    rows &= ~1;
    if (!(sx0 >= reg.x && sx0 + columns <= reg.x + reg.width && sy0 >= reg.y && sy0 + rows <= reg.y + reg.height))
        return fail(kKitFailed);

    int32_t C = L < 60 ? 60 : (L > 200 ? 200 : L);
    fillTierTables(&pass->tiers, C, skinLevelOffset(level));
    BandKernel band = nullptr, lastBand = nullptr;
    if (pickBandKernels(pickableLayout(f.applyImage.format), pass->skinSmoothMode, pass->skinSmoothQuality, &band, &lastBand) != kKitOk)
        return fail(kKitBadArgument);

    const int32_t IW = int32_t(f.imageWidth), IH = int32_t(f.imageHeight);
    const int64_t sX = pass->smoothScaleX, sY = pass->smoothScaleY;
    auto X = [&](int32_t i) { return roundShift(((int64_t(sx0 + i) * 128 + 64) * sX) >> 7, 10); };
    auto Y = [&](int32_t j) { return roundShift(((int64_t(sy0 + j) * 128 + 64) * sY) >> 7, 10); };
    // A grid that starts off the image or has no column has nothing to smooth: skip it.
    if (X(0) >= IW || Y(0) >= IH || columns <= 0 || rows <= 0 || !pass->blockWidths) return fail(kKitOk);
    int32_t blockCount = 0;
    for (int32_t i = 0; i < columns && blockCount < IW; ++i) {
        const int32_t xi = X(i), xn = X(i + 1);
        if (xn > IW) {
            if (xn - xi >= 2 && IW - xi >= 1) pass->blockWidths[blockCount++] = IW - xi;
            break;
        }
        pass->blockWidths[blockCount++] = xn - xi;
    }
    if (blockCount == 0) return fail(kKitOk);

    fillSpareRow(&weights);
    fillSpareRow(&pass->targetGrid);

    // The bands run on the tone layer of the image rectangle they cover, not on the luma itself:
    // what they change there is added to the original luma afterwards, so the grain (pores,
    // stubble, fine hair) rides on the evened tone instead of being pulled to the target with it.
    KitRect area{X(0), Y(0), 0, 0};
    for (int32_t i = 0; i < blockCount; ++i) area.width += pass->blockWidths[i];
    area.height = (Y(rows) < IH ? Y(rows) : IH) - area.y;
    if (area.width <= 0 || area.height <= 0) return fail(kKitOk);
    ImageDescriptor tone{}, smoothedTone{};
    auto layersFail = [&](int32_t status) {
        RetouchAllocator::freeImage(allocator, &tone);
        RetouchAllocator::freeImage(allocator, &smoothedTone);
        return fail(status);
    };
    s = lumaToneLayer(allocator, originalLuma, &area, toneRadius(pass->smoothScaleX, pass->smoothScaleY), &tone);
    if (s != kKitOk) return layersFail(s);
    s = RetouchAllocator::allocGreyImage(allocator, &smoothedTone, uint32_t(area.width), uint32_t(area.height));
    if (s != kKitOk) return layersFail(s);
    for (int32_t y = 0; y < area.height; ++y)
        std::memcpy(smoothedTone.planes[0].data + int64_t(y) * smoothedTone.planes[0].stride,
                    tone.planes[0].data + int64_t(y) * tone.planes[0].stride, size_t(area.width));

    const int32_t stride = smoothedTone.planes[0].stride;
    const int32_t pitch = int32_t(weights.planes[0].stride);
    const uint32_t records = uint32_t(core->stageRecordCount > 0 ? core->stageRecordCount : 1);
    auto progress = [&](uint32_t value) { return f.progress(f.progressContext, 1, int32_t(value)) != 0; };
    const uint32_t lastValue = uint32_t(uint64_t(rows - 1) * 90u / (uint64_t(rows) * records));
    // One sweep of the band kernels down the tone layer: 0 done, 1 stopped at its end (through
    // progress), 2 stopped before it; only the first sweep reports progress.
    auto sweep = [&](bool report) {
        uint8_t* px = smoothedTone.planes[0].data;
        const uint8_t* wrow = weights.planes[0].data + int64_t(sy0 - reg.y) * pitch + (sx0 - reg.x);
        const uint8_t* trow = pass->targetGrid.planes[0].data + int64_t(sy0 - reg.y) * pitch + (sx0 - reg.x);
        for (int32_t j = 0; j <= rows - 2; ++j) {
            const int32_t yj = Y(j), b = Y(j + 1) - yj;
            if (yj + b >= IH) {
                // The image ends inside this band.
                if (b <= 1) return 0;
                band(wrow, trow, px, blockCount, yj + b == IH ? b : IH - yj, pass->blockWidths, stride, pitch, &pass->tiers);
                return report && progress(lastValue) ? 1 : 0;
            }
            band(wrow, trow, px, blockCount, b, pass->blockWidths, stride, pitch, &pass->tiers);
            px += int64_t(b) * stride;
            wrow += pitch;
            trow += pitch;
            if (report && progress(uint32_t((180u + 90u * uint32_t(j)) / (records * uint32_t(rows))))) return 2;
        }
        const int32_t yl = Y(rows - 1), b = Y(rows) - yl;
        bool called = false;
        if (yl + b <= IH) {
            lastBand(wrow, trow, px, blockCount, b, pass->blockWidths, stride, pitch, &pass->tiers);
            called = true;
        } else if (b > 1) {
            band(wrow, trow, px, blockCount, IH - yl, pass->blockWidths, stride, pitch, &pass->tiers);
            called = true;
        }
        return report && called && progress(lastValue) ? 1 : 0;
    };
    // A stop leaves this record's luma as it was.
    const int32_t first = sweep(true);
    if (first == 2) return layersFail(kKitStopped);
    *smoothed = true;
    if (first == 1) return layersFail(kKitStopped);
    for (int32_t k = 1; k < kToneSweeps; ++k) sweep(false);
    ImageDescriptor change{};
    s = blurredToneChange(allocator, &tone, &smoothedTone, changeRadius(pass->smoothScaleX, pass->smoothScaleY), &change);
    if (s == kKitOk) addToneChange(&change, kToneEdgeStop, originalLuma, &core->format.applyImage, &area);
    RetouchAllocator::freeImage(allocator, &change);
    return layersFail(s);
}

}  // namespace

struct SkinSmoothingMemory {
    ImageDescriptor original;  // the luma before smoothing (grey, the image's size)
    ImageDescriptor written;   // the luma as the last call's smoothing left it
    uint32_t analysisWidth, analysisHeight;
    int32_t faceCount;
    KitRect faces[kMaxWorkRecords];  // the faces of the calls so far, in the analysis frame
};

void releaseSkinSmoothingMemory(RetouchAllocator* allocator, SkinSmoothingMemory** memory) {
    if (!memory || !*memory) return;
    RetouchAllocator::freeImage(allocator, &(*memory)->original);
    RetouchAllocator::freeImage(allocator, &(*memory)->written);
    kitFree(allocator, *memory);
    *memory = nullptr;
}

namespace {

// Calls `f(current, original, written)` for every pixel: the image's luma byte and the two
// remembered bytes.
template <typename F>
void forEachLuma(ImageDescriptor* image, SkinSmoothingMemory* m, F f) {
    const int32_t bpp = formatBytesPerPixel(image->format);
    const int32_t off = image->format == kFmtPacked422CbYCrY ? 1 : 0;
    for (uint32_t y = 0; y < image->height; ++y) {
        uint8_t* p = image->planes[0].data + int64_t(y) * image->planes[0].stride + off;
        uint8_t* o = m->original.planes[0].data + int64_t(y) * m->original.planes[0].stride;
        uint8_t* w = m->written.planes[0].data + int64_t(y) * m->written.planes[0].stride;
        for (uint32_t x = 0; x < image->width; ++x, p += bpp) f(*p, o[x], w[x]);
    }
}

bool sameRect(const KitRect& a, const KitRect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// Whether this call goes on from the calls the memory holds: the same image and analysis size,
// faces the memory does not hold yet (a face met again means the photo is retouched anew), and
// at least half of the pixels the smoothing changed still as it wrote them (else this is another
// image, or a later step redrew it).
bool continuesTheCalls(RetouchCore* core, SkinSmoothingMemory* m, int32_t faces) {
    ImageDescriptor& work = core->format.applyImage;
    if (m->original.width != work.width || m->original.height != work.height ||
        m->analysisWidth != core->format.analysisWidth || m->analysisHeight != core->format.analysisHeight ||
        m->faceCount + faces > kMaxWorkRecords)
        return false;
    for (int32_t i = 0; i < faces; ++i)
        for (int32_t k = 0; k < m->faceCount; ++k)
            if (sameRect(core->stageRecords[i].entry.faceRect, m->faces[k])) return false;
    uint64_t changed = 0, kept = 0;
    forEachLuma(&work, m, [&](uint8_t& p, uint8_t& o, uint8_t& w) {
        if (o == w) return;
        ++changed;
        kept += p == w;
    });
    return 2 * kept >= changed;
}

// Before a call with faces: where it goes on from the calls before it, every pixel that still
// holds what their smoothing wrote gets its luma from before them back for the length of the
// stage, so that the mask, the grids and the tone layer read the skin as a call for this face
// alone would. The memory's original is then the image's luma, and its written less its
// original what the calls before changed (0 where nothing was kept). -3 without memory for it
// (the image untouched), -4 for a layout without a luma the kit reads.
int32_t beginRemembered(RetouchCore* core, SkinPass* pass, int32_t faces) {
    RetouchAllocator* allocator = core->allocator;
    ImageDescriptor& work = core->format.applyImage;
    if (formatBytesPerPixel(work.format) <= 0) return kKitBadArgument;
    SkinSmoothingMemory* m = *pass->memory;
    if (m && continuesTheCalls(core, m, faces)) {
        forEachLuma(&work, m, [](uint8_t& p, uint8_t& o, uint8_t& w) {
            if (p == w) p = o;
            else o = w = p;
        });
        return kKitOk;
    }
    if (m && (m->original.width != work.width || m->original.height != work.height))
        releaseSkinSmoothingMemory(allocator, pass->memory);
    if (!*pass->memory) {
        m = static_cast<SkinSmoothingMemory*>(kitAlloc(allocator, sizeof(SkinSmoothingMemory)));
        if (!m) return kKitNoMemory;
        std::memset(m, 0, sizeof *m);
        if (RetouchAllocator::allocGreyImage(allocator, &m->original, work.width, work.height) != kKitOk ||
            RetouchAllocator::allocGreyImage(allocator, &m->written, work.width, work.height) != kKitOk) {
            releaseSkinSmoothingMemory(allocator, &m);
            return kKitNoMemory;
        }
        *pass->memory = m;
    }
    m = *pass->memory;
    m->analysisWidth = core->format.analysisWidth;
    m->analysisHeight = core->format.analysisHeight;
    m->faceCount = 0;
    forEachLuma(&work, m, [](uint8_t& p, uint8_t& o, uint8_t& w) { o = w = p; });
    return kKitOk;
}

// After the stage, whatever its status: each pixel takes the larger of the calls before's change
// and this call's, so the image holds again all that the calls before did. A stage that
// smoothed to its end (or found nothing to smooth) leaves the memory the luma it wrote and its
// faces; one that failed or stopped part-way leaves nothing to go on from.
void endRemembered(RetouchCore* core, SkinPass* pass, int32_t faces, int32_t status) {
    SkinSmoothingMemory* m = *pass->memory;
    forEachLuma(&core->format.applyImage, m, [](uint8_t& p, uint8_t& o, uint8_t& w) {
        const int32_t now = int32_t(p) - o, before = int32_t(w) - o;
        if ((before < 0 ? -before : before) > (now < 0 ? -now : now)) p = w;
        w = p;
    });
    if ((status != kKitOk && status != kKitNothingDone) || m->faceCount + faces > kMaxWorkRecords) {
        releaseSkinSmoothingMemory(core->allocator, pass->memory);
        return;
    }
    for (int32_t i = 0; i < faces; ++i) m->faces[m->faceCount++] = core->stageRecords[i].entry.faceRect;
    // Every analysed face has had its call: the next call retouches the photo anew.
    if (m->faceCount >= core->faceParamCount) releaseSkinSmoothingMemory(core->allocator, pass->memory);
}

}  // namespace

int32_t applySkinSmoothing(RetouchCore* core, SkinPass* pass) {
    if (!core || !pass) return kKitBadArgument;
    RetouchAllocator* allocator = core->allocator;
    const ImageDescriptor& work = core->format.applyImage;
    // The driver's face records, before the skin regions are appended to them.
    const int32_t faces = core->stageRecords && pass->faceCount != 0 ? core->stageRecordCount : 0;
    // Only while the photo has analysed faces besides the call's can a call for another of them
    // follow: a photo of one face keeps nothing between calls.
    const bool remembered = pass->memory && faces > 0 && core->faceParamCount > faces;
    if (pass->memory && !remembered) releaseSkinSmoothingMemory(allocator, pass->memory);
    if (remembered) {
        const int32_t b = beginRemembered(core, pass, faces);
        if (b != kKitOk) return b;
    }
    bool smoothedAny = false;
    int32_t s = RetouchAllocator::downscaleImage(allocator, &work, pass->reducedWidth, pass->reducedHeight,
                                                 &pass->reducedImage);
    if (s == kKitOk) {
        if (uint32_t(pass->reducedWidth) >= work.width) {
            pass->reducedWidth = int32_t(work.width);
            pass->reducedHeight = int32_t(work.height);
        }
        pass->reducedValid = 1;
        s = pass->faceCount != 0 ? refineSkinMask(core, pass) : buildSkinMask(core, pass);
        if (s == kKitOk && core->format.progress(core->format.progressContext, 1, 10) != 0) s = kKitStopped;
        // A failed or stopped mask step keeps its status: nothing can be smoothed after it.
        if (s == kKitOk) s = buildSkinRegions(core, pass);
        if (s == kKitOk && core->stageRecordCount == 0) s = kKitNothingDone;
        // Every region's tone layer and change come from the luma as it was before the stage.
        ImageDescriptor localLuma{};
        const ImageDescriptor* originalLuma = remembered ? &(*pass->memory)->original : &localLuma;
        if (s == kKitOk && !remembered) s = copyLuma(allocator, &work, &localLuma);
        if (s == kKitOk) {
            chooseSmoothingSpace(core, pass);
            for (int32_t i = 0; i < core->stageRecordCount; ++i) {
                const FaceWorkRecord& r = core->stageRecords[i];
                const bool take = pass->skinSmoothType == 2 ? r.stageFlag == 0 : r.faceLinked == 1;
                if (!take) continue;
                s = smoothRecord(core, pass, r, originalLuma, &smoothedAny);
                if (s != kKitOk) break;
            }
        }
        RetouchAllocator::freeImage(allocator, &localLuma);
    }
    if (remembered) endRemembered(core, pass, faces, s);
    RetouchAllocator::freeImage(allocator, &pass->skinMask);
    RetouchAllocator::freeImage(allocator, &pass->reducedImage);
    RetouchAllocator::freeImage(allocator, &pass->targetGrid);
    if (s == kKitOk && !smoothedAny) s = kKitNothingDone;
    return s;
}

}  // namespace vmrk
