// The lip stages: lipstick and lip sharpening over the qualifying faces of the work list.
#include "retouchkit/lip_stages.h"

#include <cmath>
#include <vector>

#include "retouchkit/face_analysis.h"
#include "retouchkit/feature_params.h"
#include "retouchkit/filters.h"
#include "retouchkit/lip_makeup.h"
#include "retouchkit/makeup_layer.h"
#include "retouchkit/masked_tables.h"
#include "retouchkit/region_ops.h"

namespace vmrk {

namespace {

// How far in the outer lip contour is drawn towards its middle (the share of its size kept).
constexpr double kLipInset = 0.85;
// The lip detail's gain at full strength.
constexpr double kLipGain = 1.5;
// The most a sharpened value may pass its 3 x 3 neighbourhood's range, in levels.
constexpr double kLipOvershoot = 6;

inline uint32_t minU(uint32_t a, uint32_t b) { return a < b ? a : b; }

bool lipFaceQualifies(const FaceWorkRecord& r) {
    const RetouchFaceEntry& e = r.entry;
    // A face too small for the eye features keeps its lips: its points stand in for the eye squares.
    return r.stageFlag && r.shapeOk && eyeSquaresOrPoints(e) && e.landmarkCount && e.landmarks;
}

// The outer lip contour (points 32-43, target pixels), drawn a little towards its middle so that
// the sharpening stays off the skin round the mouth. false when it is not in the image.
bool innerLipOutline(const RetouchFaceEntry& e, int32_t W, int32_t H, double* xs, double* ys) {
    if (!e.landmarks || e.landmarkCount < 44) return false;
    double cx = 0, cy = 0, x0 = 1e9, x1 = -1e9;
    for (int32_t k = 0; k < 12; ++k) {
        const KitPoint p = e.landmarks[32 + k];
        if (p.x <= 0 || p.y <= 0 || p.x >= W || p.y >= H) return false;
        cx += p.x / 12.0, cy += p.y / 12.0;
        x0 = std::fmin(x0, p.x), x1 = std::fmax(x1, p.x);
    }
    if (x1 - x0 < 4) return false;
    for (int32_t k = 0; k < 12; ++k) {
        xs[k] = cx + (e.landmarks[32 + k].x - cx) * kLipInset;
        ys[k] = cy + (e.landmarks[32 + k].y - cy) * kLipInset;
    }
    return true;
}

bool insideOutline(const double* xs, const double* ys, double x, double y) {
    bool in = false;
    for (int32_t i = 0, j = 11; i < 12; j = i++)
        if ((ys[i] > y) != (ys[j] > y) && x < xs[i] + (y - ys[i]) * (xs[j] - xs[i]) / (ys[j] - ys[i])) in = !in;
    return in;
}

}  // namespace

int32_t sharpenInsideLips(ImageDescriptor* image, const RetouchFaceEntry& e, const ImageDescriptor* blurred,
                          const KitRect* region, const ImageDescriptor* weights, int32_t level,
                          const MakeupWeights* hold) {
    if (!image || !blurred || !region || !weights || !weights->planes[0].data || weights->width == 0 ||
        weights->height == 0 || !blurred->planes[0].data)
        return kKitBadArgument;
    const uint32_t fmt = image->format;
    const bool packed = fmt == kFmtPacked422YCbYCr || fmt == kFmtPacked422CbYCrY;
    if (!packed && fmt != kFmtPlanar420 && fmt != kFmtPlanar422 && fmt != kFmtPlanar444 && fmt != kFmtSemiPlanar420)
        return kKitUnsupported;
    const int32_t W = int32_t(image->width), H = int32_t(image->height);
    if (region->x < 0 || region->y < 0 || region->width <= 0 || region->height <= 0 ||
        int64_t(region->x) + region->width > W || int64_t(region->y) + region->height > H ||
        blurred->width < uint32_t(region->width) || blurred->height < uint32_t(region->height))
        return kKitBadArgument;
    double xs[12], ys[12];
    if (!innerLipOutline(e, W, H, xs, ys)) return kKitNothingDone;
    // The detail's gain: none at level 0, kLipGain at full strength.
    const double gain = kLipGain * (level < 0 ? 0 : (level > 255 ? 255 : level)) / 255.0;
    const ImagePlane& py = image->planes[0];
    const int32_t step = packed ? 2 : 1, off = fmt == kFmtPacked422CbYCrY ? 1 : 0;
    auto Y = [&](int32_t x, int32_t y) -> uint8_t& { return py.data[int64_t(y) * py.stride + int64_t(x) * step + off]; };
    const int32_t rx = region->x, ry = region->y, rw = region->width, rh = region->height;
    // The original luma of the region and a row above and below, for the neighbourhoods' range.
    std::vector<uint8_t> orig(size_t(rw + 2) * size_t(rh + 2));
    for (int32_t j = -1; j <= rh; ++j)
        for (int32_t i = -1; i <= rw; ++i) {
            const int32_t x = rx + i < 0 ? 0 : (rx + i >= W ? W - 1 : rx + i);
            const int32_t y = ry + j < 0 ? 0 : (ry + j >= H ? H - 1 : ry + j);
            orig[size_t(j + 1) * size_t(rw + 2) + size_t(i + 1)] = Y(x, y);
        }
    const uint32_t sx = (uint32_t(weights->width) << 10) / uint32_t(rw), sy = (uint32_t(weights->height) << 10) / uint32_t(rh);
    const uint8_t* wp = weights->planes[0].data;
    const int32_t ws = weights->planes[0].stride;
    int32_t changed = 0;
    for (int32_t j = 0; j < rh; ++j)
        for (int32_t i = 0; i < rw; ++i) {
            const int32_t x = rx + i, y = ry + j;
            // Lip weight times the share of the pixel inside the drawn-in contour (4 x 4 samples).
            int32_t in = 0;
            for (int32_t a = 0; a < 4; ++a)
                for (int32_t b = 0; b < 4; ++b) in += insideOutline(xs, ys, x + (b + 0.5) / 4, y + (a + 0.5) / 4);
            if (!in) continue;
            const uint32_t u = minU((uint32_t(i) * sx) >> 10, weights->width - 1), v = minU((uint32_t(j) * sy) >> 10, weights->height - 1);
            double m = wp[int64_t(v) * ws + u] / 255.0 * in / 16.0;
            if (hold) {
                const KitRect& hb = hold->box;
                m *= x >= hb.x && y >= hb.y && x < hb.x + hb.width && y < hb.y + hb.height ? hold->at(x, y) : 0.0;
            }
            if (m <= 0) continue;
            const uint8_t* o = &orig[size_t(j + 1) * size_t(rw + 2) + size_t(i + 1)];
            int32_t lo = 255, hi = 0;
            for (int32_t dj = -1; dj <= 1; ++dj)
                for (int32_t di = -1; di <= 1; ++di) {
                    const int32_t q = o[dj * (rw + 2) + di];
                    lo = q < lo ? q : lo, hi = q > hi ? q : hi;
                }
            const int32_t y0 = *o, b0 = blurred->planes[0].data[int64_t(j) * blurred->planes[0].stride + i];
            // The lifted detail kept near the neighbourhood's own range (a quarter of it beyond,
            // at most kLipOvershoot levels): edges steepen, but no point much brighter or darker
            // than the pixels round it appears (no glitter on the lips' highlights).
            const double slack = std::fmin(kLipOvershoot, 0.25 * (hi - lo));
            double s = y0 + gain * (y0 - b0);
            s = s < lo - slack ? lo - slack : (s > hi + slack ? hi + slack : s);
            s = s < 0 ? 0 : (s > 255 ? 255 : s);
            const int32_t out = int32_t(std::lround(y0 + (s - y0) * m));
            if (out != y0) Y(x, y) = uint8_t(out), ++changed;
        }
    return changed ? kKitOk : kKitNothingDone;
}

namespace {

// One face of lip sharpening: its result.
int32_t sharpenFace(RetouchCore* core, const FaceWorkRecord& r, const MeshTemplate* set, int32_t divisor) {
    RetouchAllocator* a = core->allocator;
    const int32_t W = int32_t(core->format.imageWidth), H = int32_t(core->format.imageHeight);
    KitRect region;
    lipBox(W, H, set, r.entry.landmarks, &region);
    // A fit that reaches past the face (a profile's chin or jaw against the background) is
    // sharpened only on the lips the photo shows: the edge of the face is no lip edge.
    MakeupWeights held;
    bool onFace = false;
    const int32_t judged = lipFitOnFace(core, &r, set, &onFace, &held);
    if (judged != kKitOk) return judged;
    if (!onFace && held.w.empty()) return kKitNothingDone;
    ImageDescriptor mask{}, crop{}, blurred{};
    int32_t st = buildLipMask(core, &r, set, &mask);
    if (st == kKitOk) {
        const int32_t longer = region.width > region.height ? region.width : region.height;
        st = blurredLumaCopy(core, &region, longer / divisor, &blurred);
    }
    if (st == kKitOk) {
        const int32_t s = mask.width ? W / int32_t(mask.width) : 0;
        if (s < 1) {
            st = kKitBadArgument;
        } else {
            KitRect cut{(region.x / s) & ~1, (region.y / s) & ~1, (region.width / s) & ~1, (region.height / s) & ~1};
            // The mask's size is rounded; the cut may not reach past it.
            clampRectToImage(&cut, int32_t(mask.width), int32_t(mask.height));
            cut.width &= ~1, cut.height &= ~1;
            st = cut.width > 0 && cut.height > 0 ? copyImageRegion(a, &cut, &mask, &crop) : kKitNothingDone;
        }
    }
    if (st == kKitOk) st = sharpenInsideLips(&core->format.applyImage, r.entry, &blurred, &region, &crop,
                                             core->featureLevels[kLipSharpening], onFace ? nullptr : &held);
    RetouchAllocator::freeImage(a, &crop);
    RetouchAllocator::freeImage(a, &blurred);
    RetouchAllocator::freeImage(a, &mask);
    return st;
}

}  // namespace

int32_t blurredLumaCopy(RetouchCore* core, const KitRect* region, int32_t window, ImageDescriptor* out) {
    if (!core || !out || !region || region->width <= 0 || region->height <= 0) return kKitBadArgument;
    const int32_t s = RetouchAllocator::allocGreyImage(core->allocator, out, uint32_t(region->width), uint32_t(region->height));
    if (s != kKitOk) return s;
    const int32_t c = extractBlurredLuma(core, region, window, out);
    if (c != kKitOk) RetouchAllocator::freeImage(core->allocator, out);
    return c;
}

int32_t lipSharpeningDivisor(RetouchCore* core) {
    uint8_t& type = core->features.lipSharpeningType;
    type = type < 1 ? 1 : (type > 3 ? 3 : type);
    return type == 1 ? 96 : (type == 2 ? 48 : 32);
}

int32_t applyLipstick(RetouchCore* core) {
    if (!core || !core->stageRecords || core->stageRecordCount == 0) return kKitNothingDone;
    RetouchAllocator* a = core->allocator;
    MeshTemplate set;
    int32_t status = initLipWorkSet(a, &set);
    if (status == kKitOk) {
        status = kKitNothingDone;
        for (int32_t n = 0; n < core->stageRecordCount; ++n) {
            const FaceWorkRecord& r = core->stageRecords[n];
            if (!lipFaceQualifies(r)) continue;
            status = combineStatus(status, layLipColour(core, &r, &set, core->features.lipstick,
                                                        core->featureLevels[kLipstick], LipLayer::Lipstick));
        }
    }
    releaseLipWorkSet(a, &set);
    return status;
}

int32_t applyLipSharpening(RetouchCore* core) {
    if (!core || !core->stageRecords || core->stageRecordCount == 0) return kKitNothingDone;
    const int32_t divisor = lipSharpeningDivisor(core);
    MeshTemplate set;
    int32_t status = initLipWorkSet(core->allocator, &set);
    if (status == kKitOk) {
        for (int32_t n = 0; n < core->stageRecordCount; ++n) {
            const FaceWorkRecord& r = core->stageRecords[n];
            if (!lipFaceQualifies(r)) continue;
            status = combineStatus(status, sharpenFace(core, r, &set, divisor));
        }
    }
    releaseLipWorkSet(core->allocator, &set);
    return status;
}

}  // namespace vmrk
