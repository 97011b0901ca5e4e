// Catchlight stage and its helpers.
#include "retouchkit/catchlights.h"

#include <cstring>
#include <initializer_list>

#include "retouchkit/feature_params.h"
#include "retouchkit/primitives.h"
#include "retouchkit/region_ops.h"
#include "retouchkit/skin_smoothing.h"
#include "retouchkit/templates.h"

namespace vmrk {

namespace {

inline int32_t scaleRound(int32_t v, int32_t s) {
    return int32_t(((int64_t(v) * s >> 9) + 1) >> 1);
}

inline int32_t iabs(int32_t v) {
    return v < 0 ? -v : v;
}

// Wraps a packed byte buffer of w x h as a grey image (not owned).
ImageDescriptor greyView(uint8_t* data, int32_t w, int32_t h) {
    ImageDescriptor d{};
    d.format = kFmtGrey;
    d.width = uint32_t(w);
    d.height = uint32_t(h);
    d.planes[0] = {w, 0, data};
    return d;
}

const FaceParamRecord* findParams(const RetouchCore* core, int32_t faceId) {
    if (!core->faceParams) return nullptr;
    for (int32_t i = 0; i < core->faceParamCount; ++i)
        if (core->faceParams[i].faceId == faceId) return &core->faceParams[i];
    return nullptr;
}

// Scratch of one face, freed on every path.
struct FaceScratch {
    RetouchAllocator* allocator;
    ImageDescriptor band{}, fitPicture{}, fitCover{};
    uint8_t* turnedPicture = nullptr;
    uint8_t* turnedBand = nullptr;
    ~FaceScratch() {
        RetouchAllocator::freeImage(allocator, &band);
        RetouchAllocator::freeImage(allocator, &fitPicture);
        RetouchAllocator::freeImage(allocator, &fitCover);
        kitFree(allocator, turnedPicture);
        kitFree(allocator, turnedBand);
    }
};

// One face's catchlights with the picture P and coverage C of the template. 0 or an error.
int32_t catchlightFace(RetouchCore* core, const RetouchFaceEntry& e, const FaceParamRecord& prm,
                       const ImageDescriptor& P, const ImageDescriptor& C, int32_t level) {
    RetouchAllocator* allocator = core->allocator;
    ImageDescriptor* image = &core->format.applyImage;
    const int32_t W = int32_t(image->width), H = int32_t(image->height);
    const int32_t s = prm.refinedEyeRefWidth ? int32_t((int64_t(e.faceRect.width) << 10) / prm.refinedEyeRefWidth) : 0;
    EyeResult eyes[2];
    for (int32_t k = 0; k < 2; ++k) {
        scaleCatchlightRecord(&prm.refinedEyes[k], &eyes[k], s, s);
        eyes[k].irisCentre.x += e.faceRect.x;
        eyes[k].irisCentre.y += e.faceRect.y;
        eyes[k].upperLid += e.faceRect.y;
        eyes[k].lowerLid += e.faceRect.y;
        eyes[k].refinedBox.x += e.faceRect.x;
        eyes[k].refinedBox.y += e.faceRect.y;
    }
    const int32_t r = int32_t((uint32_t(eyes[0].irisRadius) + uint32_t(eyes[1].irisRadius)) >> 1);
    KitRect sq[2];
    for (int32_t k = 0; k < 2; ++k) {
        const int32_t cx = eyes[k].irisCentre.x, cy = eyes[k].irisCentre.y;
        const int32_t x0 = cx - r > 0 ? cx - r : 0, y0 = cy - r > 0 ? cy - r : 0;
        sq[k].x = x0;
        sq[k].y = y0;
        sq[k].width = (cx + r < W - 1 ? cx + r : W - 1) - x0;
        sq[k].height = (cy + r < H - 1 ? cy + r : H - 1) - y0;
        evenRectForFormat(&sq[k], image->format);
    }
    // An iris of no size (a radius of 0 or no reference width) would divide by zero below.
    for (const KitRect& q : sq)
        if (q.width <= 0 || q.height <= 0 || q.x + q.width > W || q.y + q.height > H) return kKitNothingDone;

    FaceScratch sc{allocator};
    const int32_t Wt = int32_t(P.width), Ht = int32_t(P.height);
    int32_t status = RetouchAllocator::allocGreyImage(allocator, &sc.band, uint32_t(Wt), uint32_t(Ht));
    if (status != kKitOk) return status;
    uint8_t* band = sc.band.planes[0].data;
    std::memset(band, 0, size_t(Wt) * Ht);
    int32_t minSide = sq[0].width;
    for (int32_t v : {sq[0].height, sq[1].width, sq[1].height})
        if (v < minSide) minSide = v;
    const int32_t k = ((Wt < Ht ? Wt : Ht) << 10) / minSide;
    int32_t up = INT32_MAX, down = INT32_MAX;
    for (const EyeResult& er : eyes) {
        const int32_t u = scaleRound(iabs(er.irisCentre.y - er.upperLid), k);
        const int32_t d = scaleRound(iabs(er.lowerLid - er.irisCentre.y), k);
        if (u < up) up = u;
        if (d < down) down = d;
    }
    const int32_t r0 = Ht / 2 - up > 0 ? Ht / 2 - up : 0, r1 = Ht / 2 + down < Ht - 1 ? Ht / 2 + down : Ht - 1;
    for (int32_t row = r0; row <= r1; ++row) std::memset(band + int64_t(row) * Wt, 255, size_t(Wt));
    if (Ht / 4 > 1) {
        status = boxFilterPasses(core, &sc.band, uint32_t(Ht / 4), 4);
        if (status != kKitOk) return status;
    }
    const uint8_t* cov = C.planes[0].data;
    for (int32_t i = 0; i < Wt * Ht; ++i) band[i] = uint8_t((band[i] * cov[i]) >> 8);

    int32_t angle = 0, distance = 0;
    eyeBoxAngleDistance(&sq[0], &sq[1], 0, &angle, &distance);
    int32_t pw, ph, vw, vh;
    status = rotateGreyImage(allocator, P.planes[0].data, Wt, Ht, -angle, &sc.turnedPicture, &pw, &ph);
    if (status != kKitOk) return status;
    status = rotateGreyImage(allocator, band, Wt, Ht, -angle, &sc.turnedBand, &vw, &vh);
    if (status != kKitOk) return status;

    int32_t fw, fh;
    if (pw > ph) {
        fw = (sq[0].width < sq[1].width ? sq[0].width : sq[1].width) & ~1;
        fh = int32_t(int64_t(ph) * fw / pw) & ~1;
    } else {
        fh = (sq[0].height < sq[1].height ? sq[0].height : sq[1].height) & ~1;
        fw = int32_t(int64_t(pw) * fh / ph) & ~1;
    }
    if (fw <= 0 || fh <= 0) return kKitNothingDone;
    status = RetouchAllocator::allocGreyImage(allocator, &sc.fitPicture, uint32_t(fw), uint32_t(fh));
    if (status != kKitOk) return status;
    status = RetouchAllocator::allocGreyImage(allocator, &sc.fitCover, uint32_t(fw), uint32_t(fh));
    if (status != kKitOk) return status;
    const ImageDescriptor tp = greyView(sc.turnedPicture, pw, ph), tv = greyView(sc.turnedBand, vw, vh);
    pointSampleGrey(&tp, &sc.fitPicture);
    pointSampleGrey(&tv, &sc.fitCover);

    int32_t t1 = 0, t2 = 0;
    status = brightTailLevel(allocator, image, &sq[0], &t1);
    if (status == kKitOk) status = brightTailLevel(allocator, image, &sq[1], &t2);
    if (status != kKitOk) return status;
    const int32_t strength = ((t1 + t2) * level) >> 9;
    status = core->blendLumaPatch(core, image, &sc.fitPicture, &sc.fitCover, &sq[0], strength);
    if (status == kKitOk) status = core->blendLumaPatch(core, image, &sc.fitPicture, &sc.fitCover, &sq[1], strength);
    return status;
}

}  // namespace

int32_t brightTailLevel(RetouchAllocator* allocator, const ImageDescriptor* image, const KitRect* rect,
                        int32_t* level) {
    if (!image || !image->planes[0].data || !rect || !level) return kKitBadArgument;
    if (rect->x < 0 || rect->y < 0 || rect->width <= 0 || rect->height <= 0 ||
        int64_t(rect->x) + rect->width > image->width || int64_t(rect->y) + rect->height > image->height)
        return kKitBadArgument;
    int32_t step = 1, offset = 0;
    switch (image->format) {
    case kFmtPlanar420:
    case kFmtSemiPlanar420:
    case kFmtPlanar422:
    case kFmtPlanar444:
    case kFmtGrey:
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
    uint32_t* hist = static_cast<uint32_t*>(kitAlloc(allocator, 256 * 4));
    if (!hist) return kKitNoMemory;
    std::memset(hist, 0, 256 * 4);
    for (int32_t i = 0; i < rect->height; ++i) {
        const uint8_t* row = image->planes[0].data + int64_t(rect->y + i) * image->planes[0].stride +
                             int64_t(rect->x) * step + offset;
        for (int32_t j = 0; j < rect->width; ++j) ++hist[row[j * step]];
    }
    const uint64_t area = uint64_t(rect->width) * uint64_t(rect->height);
    uint64_t sum = 0;
    int32_t v = 255;
    for (; v > 0; --v) {
        sum += hist[v];
        if (sum * 25 >= area) break;
    }
    kitFree(allocator, hist);
    *level = v > 0 ? v - 1 : 0;
    return kKitOk;
}

void pointSampleGrey(const ImageDescriptor* src, ImageDescriptor* dst) {
    if (!src || !dst || !src->width || !src->height || !dst->width || !dst->height || !src->planes[0].data ||
        !dst->planes[0].data)
        return;
    const uint64_t sx = (uint64_t(src->width) << 16) / dst->width, sy = (uint64_t(src->height) << 16) / dst->height;
    for (uint32_t i = 0; i < dst->height; ++i) {
        const uint8_t* srow = src->planes[0].data + int64_t((i * sy) >> 16) * src->planes[0].stride;
        uint8_t* drow = dst->planes[0].data + int64_t(i) * dst->planes[0].stride;
        for (uint32_t j = 0; j < dst->width; ++j) drow[j] = srow[(j * sx) >> 16];
    }
}

void scaleCatchlightRecord(const EyeResult* s, EyeResult* d, int32_t fx, int32_t fy) {
    if (!s || !d) return;
    EyeResult o = *s;
    o.refinedBox.x = scaleRound(s->refinedBox.x, fx);
    o.refinedBox.y = scaleRound(s->refinedBox.y, fy);
    o.refinedBox.width = scaleRound(s->refinedBox.width, fx);
    o.refinedBox.height = scaleRound(s->refinedBox.height, fy);
    o.word5 = scaleRound(s->word5, fy);
    o.irisCentre.x = scaleRound(s->irisCentre.x, fx);
    o.irisCentre.y = scaleRound(s->irisCentre.y, fy);
    o.irisRadius = scaleRound(s->irisRadius, fx);
    o.upperLid = scaleRound(s->upperLid, fy);
    o.lowerLid = scaleRound(s->lowerLid, fy);
    *d = o;
}

int32_t addCatchlights(RetouchCore* core) {
    if (!core) return kKitBadArgument;
    const int32_t L = core->featureLevels[kCatchlight];
    if (L == 0 || core->stageRecordCount == 0 || !core->stageRecords) return kKitNothingDone;
    const int32_t mode = core->features.catchlightMode;
    if (mode < 1 || mode > 5) return kKitBadArgument;
    RetouchAllocator* allocator = core->allocator;
    uint8_t* data = lzwDecodeTemplate(allocator, templateCodeBytes(catchlightTemplates[mode - 1]));
    if (!data) return kKitNoMemory;
    DecodedTemplateHeader h{};
    std::memcpy(&h, data, sizeof h);
    const size_t area = size_t(h.width) * h.height;
    if (!h.firstPlane || !h.secondPlane || area == 0) {
        freeKitArray(allocator, data);
        return kKitNothingDone;
    }
    ImageDescriptor P{}, C{};
    int32_t status = RetouchAllocator::allocGreyImage(allocator, &P, h.width, h.height);
    if (status == kKitOk) status = RetouchAllocator::allocGreyImage(allocator, &C, h.width, h.height);
    if (status == kKitOk) {
        std::memcpy(P.planes[0].data, data + 16, area);
        std::memcpy(C.planes[0].data, data + 16 + area, area);
    }
    freeKitArray(allocator, data);
    const ApplyFormatState& f = core->format;
    if (status == kKitOk && (!f.analysisWidth || !f.analysisHeight)) status = kKitBadArgument;
    if (status == kKitOk) {
        const int32_t fx = int32_t((int64_t(f.imageWidth) << 10) / f.analysisWidth);
        const int32_t fy = int32_t((int64_t(f.imageHeight) << 10) / f.analysisHeight);
        const int32_t W = int32_t(f.applyImage.width), H = int32_t(f.applyImage.height);
        for (int32_t n = 0; n < core->stageRecordCount && status == kKitOk; ++n) {
            const FaceWorkRecord& rec = core->stageRecords[n];
            RetouchFaceEntry e;
            scaleFaceEntry(&rec.entry, &e, fx, fy);
            if (!core->blendLumaPatch) continue;
            if (!checkRegionsInImage(&e.faceRect, &e.eyeBox0, &e.eyeBox1, W, H)) {
                status = kKitBadArgument;
                break;
            }
            const FaceParamRecord* prm = findParams(core, e.faceId);
            if (!prm || prm->catchlightRefined != 1 || !rec.stageFlag || !e.eyeBox0.width || !e.eyeBox0.height ||
                !e.eyeBox1.width || !e.eyeBox1.height || !prm->refinedEyes[0].found || !prm->refinedEyes[1].found)
                continue;
            const int32_t fs = catchlightFace(core, e, *prm, P, C, L);
            if (fs != kKitOk && fs != kKitNothingDone) status = fs;
        }
    }
    RetouchAllocator::freeImage(allocator, &P);
    RetouchAllocator::freeImage(allocator, &C);
    return status;
}

}  // namespace vmrk
