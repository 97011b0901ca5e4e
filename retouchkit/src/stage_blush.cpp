// Blush: the cheek rectangles, mask and regions, and the stage over the work list.
#include "retouchkit/blush.h"

#include <cstring>

#include "retouchkit/eye_mesh.h"
#include "retouchkit/face_analysis.h"
#include "retouchkit/feature_params.h"
#include "retouchkit/filters.h"
#include "retouchkit/masked_tables.h"
#include "retouchkit/primitives.h"
#include "retouchkit/region_ops.h"
#include "retouchkit/shine_mask.h"
#include "retouchkit/skin_colour_map.h"
#include "retouchkit/skin_pass.h"
#include "retouchkit/skin_smoothing.h"

namespace vmrk {

namespace {

inline int32_t maxI(int32_t a, int32_t b) {
    return a > b ? a : b;
}
inline int32_t minI(int32_t a, int32_t b) {
    return a < b ? a : b;
}

const FaceParamRecord* analysisOf(const RetouchCore* core, int32_t id) {
    for (int32_t i = 0; core->faceParams && i < core->faceParamCount; ++i)
        if (core->faceParams[i].faceId == id) return &core->faceParams[i];
    return nullptr;
}

const int32_t* cheekWords(const FaceParamRecord* p) {
    return &p->blushDone;
}

bool hasEyes(const RetouchFaceEntry& e) {
    return e.eyeBox0.width && e.eyeBox0.height && e.eyeBox1.width && e.eyeBox1.height;
}

}  // namespace

int32_t rescaleCheekRects(const int32_t* w, int32_t* out) {
    out[0] = w[0];
    if (w[1] == 0) return kKitBadArgument;
    const int64_t b = int64_t(out[1]) * 1024 / w[1];
    for (int32_t i = 0; i < 8; ++i) {
        const int64_t v = int64_t(w[2 + i]) * b;
        out[2 + i] = int32_t((v + 512) >> 10);
    }
    return kKitOk;
}

void stretchBytesToFullRange(uint8_t* p, int32_t n) {
    if (!p || n <= 0) return;
    int32_t lo = 255, hi = 0;
    for (int32_t i = 0; i < n; ++i) lo = minI(lo, p[i]), hi = maxI(hi, p[i]);
    if (lo == hi) return;
    for (int32_t i = 0; i < n; ++i) p[i] = uint8_t((p[i] - lo) * 255 / (hi - lo));
}

int32_t blendTowardsTable(int32_t a, uint8_t* t, int32_t c) {
    for (int32_t i = 0; i < 256; ++i)
        t[i] = c <= 255 ? uint8_t((int64_t(c) * (a / 2) + int64_t(i) * (4096 - a / 2)) / 4096) : uint8_t(i);
    return kKitOk;
}

int32_t buildCheekMask(RetouchCore* core, int32_t k, ImageDescriptor* M, const ImageDescriptor* skin, int32_t* m) {
    if (!core || !M || !M->planes[0].data || !m || k < 1) return kKitBadArgument;
    const ApplyFormatState& f = core->format;
    const int32_t W = int32_t(f.imageWidth), H = int32_t(f.imageHeight);
    const int32_t aw = int32_t(f.analysisWidth), ah = int32_t(f.analysisHeight);
    const int32_t mw = int32_t(M->width), mh = int32_t(M->height);
    const int32_t fx = int32_t(int64_t(W) * 1024 / aw), fy = int32_t(int64_t(H) * 1024 / ah);
    *m = 0;
    int32_t lx0 = mw, ly0 = mh, lx1 = -1, ly1 = -1;  // the cheeks' bounds
    for (int32_t i = 0; core->stageRecords && i < core->stageRecordCount; ++i) {
        const FaceWorkRecord& r = core->stageRecords[i];
        if (!r.stageFlag || !hasEyes(r.entry) ||
            !checkRegionsInImage(&r.entry.faceRect, &r.entry.eyeBox0, &r.entry.eyeBox1, W, H))
            continue;
        const FaceParamRecord* p = analysisOf(core, r.entry.faceId);
        if (!p || !p->blushDone) continue;
        RetouchFaceEntry e;
        scaleFaceEntry(&r.entry, &e, fx, fy);
        int32_t out[10];
        out[1] = e.faceRect.width / k;
        // Without a reference width the cheeks cannot be placed: this face gets none.
        if (rescaleCheekRects(cheekWords(p), out) != kKitOk) continue;
        for (int32_t c = 0; c < 2; ++c) {
            KitRect cheek{out[2 + 4 * c], out[3 + 4 * c], out[4 + 4 * c], out[5 + 4 * c]};
            clampRectToImage(&cheek, mw, mh);
            fillPlaneRect(&cheek, M, 255);
            *m = maxI(*m, maxI(cheek.width, cheek.height));
            if (cheek.width > 0 && cheek.height > 0) {
                lx0 = minI(lx0, cheek.x), ly0 = minI(ly0, cheek.y);
                lx1 = maxI(lx1, cheek.x + cheek.width), ly1 = maxI(ly1, cheek.y + cheek.height);
            }
        }
    }
    const uint32_t first = uint32_t(maxI(5, *m * 10 / 22)), second = uint32_t(maxI(3, *m / 9));
    // Every pass spreads the cheeks by half its window; beyond the last spread the mask stays
    // zero, so the passes, stretches and skin weighting keep to that area. The stretches' low
    // end is then the zero outside it, as over the whole mask.
    KitRect area{0, 0, mw, mh};
    if (lx1 >= 0) {
        const int32_t reach = 4 * int32_t((first | 1u) >> 1) + 4 * int32_t((second | 1u) >> 1);
        const int32_t x0 = maxI(0, lx0 - reach), y0 = maxI(0, ly0 - reach);
        const int32_t x1 = minI(mw, lx1 + reach), y1 = minI(mh, ly1 + reach);
        area = {x0, y0, x1 - x0, y1 - y0};
    }
    const bool whole = area.width == mw && area.height == mh;
    auto passes = [&](uint32_t window) {
        for (int32_t i = 0; i < 4; ++i) {
            const int32_t r = boxMeanFilter(core, M, &area, window);
            if (r != kKitOk) return r;
        }
        return int32_t(kKitOk);
    };
    uint8_t* mp = M->planes[0].data;
    const int32_t ms = M->planes[0].stride;
    auto stretch = [&] {
        if (whole) return stretchBytesToFullRange(mp, mw * mh);
        int32_t hi = 0;
        for (int32_t y = area.y; y < area.y + area.height; ++y)
            for (int32_t x = area.x; x < area.x + area.width; ++x) hi = maxI(hi, mp[int64_t(y) * ms + x]);
        if (hi == 0) return;
        for (int32_t y = area.y; y < area.y + area.height; ++y)
            for (int32_t x = area.x; x < area.x + area.width; ++x) {
                uint8_t& p = mp[int64_t(y) * ms + x];
                p = uint8_t(p * 255 / hi);
            }
    };
    int32_t s = passes(first);
    if (s != kKitOk) return s;
    stretch();
    if (skin && skin->planes[0].data && skin->width && skin->height) {
        const int32_t sx = maxI(1, mw / int32_t(skin->width)), sy = maxI(1, mh / int32_t(skin->height));
        for (int32_t y = area.y; y < area.y + area.height; ++y)
            for (int32_t x = area.x; x < area.x + area.width; ++x) {
                const int32_t u = minI(x / sx, int32_t(skin->width) - 1), v = minI(y / sy, int32_t(skin->height) - 1);
                uint8_t& p = mp[int64_t(y) * ms + x];
                p = uint8_t(p * skin->planes[0].data[int64_t(v) * skin->planes[0].stride + u] / 256);
            }
    }
    s = passes(second);
    if (s != kKitOk) return s;
    stretch();
    return kKitOk;
}

void cheekRegions(const RetouchCore* core, int32_t k, const ImageDescriptor* M, int32_t m, FlaggedRegion* list,
                  int32_t* count) {
    *count = 0;
    if (!core || !M || !list || k < 1 || !M->width || !M->height) return;
    const ApplyFormatState& f = core->format;
    const int32_t W = int32_t(f.imageWidth), H = int32_t(f.imageHeight);
    const int32_t aw = int32_t(f.analysisWidth), ah = int32_t(f.analysisHeight);
    const int32_t fx = int32_t(int64_t(W) * 1024 / aw), fy = int32_t(int64_t(H) * 1024 / ah);
    const uint32_t tx = uint32_t(int64_t(W) * 1024 / M->width), ty = uint32_t(int64_t(H) * 1024 / M->height);
    for (int32_t i = 0; core->stageRecords && i < core->stageRecordCount; ++i) {
        const FaceWorkRecord& r = core->stageRecords[i];
        if (!r.stageFlag || !hasEyes(r.entry) ||
            !checkRegionsInImage(&r.entry.faceRect, &r.entry.eyeBox0, &r.entry.eyeBox1, aw, ah))
            continue;
        const FaceParamRecord* p = analysisOf(core, r.entry.faceId);
        if (!p || !p->blushDone) continue;
        RetouchFaceEntry e;
        scaleFaceEntry(&r.entry, &e, fx, fy);
        const uint32_t s = p->blushRefWidth ? uint32_t(int64_t(e.faceRect.width / k) * 1024 / p->blushRefWidth) : 0;
        KitRect a, b;
        scaleRectFixed(&p->leftCheekBox, &a, s, s);
        scaleRectFixed(&p->rightCheekBox, &b, s, s);
        const int32_t x0 = minI(a.x, b.x), y0 = minI(a.y, b.y);
        const int32_t x1 = maxI(a.x + a.width - 1, b.x + b.width - 1), y1 = maxI(a.y + a.height - 1, b.y + b.height - 1);
        const KitRect inMask{x0 - m / 2, y0 - m / 2, x1 - x0 + 1 + m, y1 - y0 + 1 + m};
        KitRect t;
        scaleRectFixed(&inMask, &t, tx, ty);
        clampRectToImage(&t, W, H);
        evenRectForFormat(&t, f.applyImage.format);
        list[(*count)++] = {t, 1, i};
    }
    mergeFlaggedRegions(list, *count);
}

int32_t blushReduction(int32_t width, int32_t height) {
    int32_t longest = maxI(maxI(width, height), 640);
    return nearestPowerOfTwo(((longest * 256 / 640) / 128 + 1) / 2);
}

int32_t applyBlush(RetouchCore* core) {
    if (!core || !core->stageRecords || core->stageRecordCount == 0) return kKitNothingDone;
    RetouchAllocator* a = core->allocator;
    ImageDescriptor& target = core->format.applyImage;
    const ApplyFormatState& f = core->format;
    const int32_t W = int32_t(f.imageWidth), H = int32_t(f.imageHeight);
    const uint32_t family = formatFamily(target.format);
    const int32_t k = blushReduction(W, H);
    const int32_t n = core->stageRecordCount;

    SkinPass pass;
    initSkinPass(core, &pass);
    ImageDescriptor& small = pass.reducedImage;
    ImageDescriptor& skin = pass.skinMask;
    int32_t sw = W / (2 * k), sh = H / (2 * k);
    if (family == 2 || family == 3) sw &= ~1;
    if (family == 3) sh &= ~1;
    int32_t st = RetouchAllocator::downscaleImage(a, &target, sw, sh, &small);
    if (st == kKitOk) st = RetouchAllocator::allocGreyImage(a, &skin, small.width, small.height);
    const FaceWorkRecord* largest = nullptr;
    int64_t largestArea = -1;
    for (int32_t i = 0; i < n; ++i) {
        const FaceWorkRecord& r = core->stageRecords[i];
        const int64_t area = int64_t(r.entry.faceRect.width) * r.entry.faceRect.height;
        if (r.stageFlag && area > largestArea) largest = &r, largestArea = area;
    }
    if (st == kKitOk) {
        std::memset(skin.planes[0].data, 0, size_t(skin.planes[0].stride) * skin.height);
        int64_t luma = 0, chroma = 0;
        if (largest) st = buildFaceSkinMap(core, &pass, largest, &luma, &chroma);
    }
    RetouchAllocator::freeImage(a, &small);

    int32_t qualifying = 0;
    for (int32_t i = 0; i < n; ++i) {
        const FaceWorkRecord& r = core->stageRecords[i];
        qualifying += r.stageFlag && hasEyes(r.entry) &&
                      checkRegionsInImage(&r.entry.faceRect, &r.entry.eyeBox0, &r.entry.eyeBox1, W, H);
    }
    if (st == kKitOk && qualifying == 0) st = kKitNothingDone;

    ImageDescriptor M{};
    FlaggedRegion* list = nullptr;
    uint8_t* tables = nullptr;
    int32_t m = 0;
    if (st == kKitOk) {
        int32_t mw = W / k, mh = H / k;
        if (family == 2 || family == 3) mw &= ~1;
        if (family == 3) mh &= ~1;
        st = RetouchAllocator::allocGreyImage(a, &M, uint32_t(mw), uint32_t(mh));
    }
    if (st == kKitOk) {
        std::memset(M.planes[0].data, 0, size_t(M.planes[0].stride) * M.height);
        st = buildCheekMask(core, k, &M, &skin, &m);
    }
    if (st == kKitOk) {
        list = static_cast<FlaggedRegion*>(kitAlloc(a, uint32_t(n) * sizeof(FlaggedRegion)));
        tables = static_cast<uint8_t*>(kitAlloc(a, 3 * 256));
        // Without its regions or tables nothing is painted.
        if (!list || !tables) st = kKitNoMemory;
    }
    if (st == kKitOk) {
        int32_t count = 0;
        cheekRegions(core, k, &M, m, list, &count);
        const int32_t level = core->featureLevels[kBlush];
        const int32_t w = level * 4096 / 380;
        const uint8_t* c = core->features.blush;
        blendTowardsTable(w, tables, maxI(50, c[0]));
        colourMixTable(w, tables + 256, c[1]);
        colourMixTable(w, tables + 512, c[2]);
        for (int32_t i = 0; i < count && st == kKitOk; ++i) {
            if (!list[i].flag) continue;
            const int32_t r = applyMaskedColourTables(&target, &list[i].rect, tables, tables + 256, tables + 512,
                                                      M.planes[0].data, int32_t(M.width));
            if (r != kKitOk && r != kKitNothingDone) st = r;
        }
    }
    kitFree(a, tables);
    kitFree(a, list);
    RetouchAllocator::freeImage(a, &M);
    RetouchAllocator::freeImage(a, &skin);
    return st;
}

}  // namespace vmrk
