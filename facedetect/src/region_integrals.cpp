// Integral images of the search rectangle (sum, squared sum, skin map) and the skin coverage
// that chooses how strictly the skin map gates the scan.
#include "facedetect/face_scanner.h"

namespace VM_FD_NS {

namespace {

// Sum and squared-sum integrals over rows [y0, y1) of the rectangle's columns; `continued`
// adds the row above y0 (the last row of an earlier slice) instead of starting fresh.
void integrateRows(const ScanImage* grey, IntegralImage* sum, IntegralImage* sq, const FdRect& r, int32_t y0,
                   int32_t y1, bool continued, uint32_t shift, const uint8_t* tone) {
    const uint32_t W = grey->width;
    for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* s = grey->data + size_t(y) * W + r.x;
        uint32_t* out = sum->data + size_t(y) * sum->width + r.x;
        uint32_t* outSq = sq->data + size_t(y) * sq->width + r.x;
        const bool hasAbove = y > y0 || continued;
        uint32_t run = 0, runSq = 0;
        for (int32_t i = 0; i < r.w; ++i) {
            const uint32_t v = tone ? tone[s[i]] : s[i];
            run += v;
            runSq += v * v;
            out[i] = hasAbove ? out[i - int64_t(sum->width)] + run : run;
            outSq[i] = hasAbove ? outSq[i - int64_t(sq->width)] + (runSq >> shift) : (runSq >> shift);
        }
    }
}

}  // namespace

int FaceScanner::buildRegionIntegrals(FdRect* rect, int sliceMode) {
    const ScanImage* grey = greyImage[0];
    if (!rect || !grey || !grey->data || !sumImage[0] || !sqsumImage[0]) return 0;
    const FdRect r = *rect;
    const int64_t right = int64_t(r.x) + r.w - 1, bottom = int64_t(r.y) + r.h - 1;
    // Negative extents are refused as well: nothing could be built from them.
    if (r.x < 0 || r.y < 0 || r.w < 0 || r.h < 0 || right < 0 || bottom < 0 ||
        uint64_t(right) >= grey->width || uint64_t(bottom) >= grey->height)
        return 0;

    // Rows to build this call: the whole rectangle, or in tracking mode one slice of it.
    int32_t rowFirst = r.y, rowEnd = r.y + r.h;
    bool continued = false;
    const bool tracking = (flags & kFlagTracking) != 0;
    if (tracking && sliceMode && r.w > 0 && r.h > 0) {
        const int64_t P = int64_t(r.w) * r.h - 1;
        const int64_t D = active.sliceDivisor ? active.sliceDivisor : 1;
        const int64_t k = sliceIndex < 0 ? 0 : sliceIndex;
        const int64_t a = (k > D / 100) ? P : k * 100 * P / D;
        const int64_t b = (k >= D / 100) ? P : (k + 1) * 100 * P / D;
        rowFirst = int32_t(r.y + a / r.w);
        rowEnd = int32_t(r.y + b / r.w + 1);
        if (rowEnd > r.y + r.h) rowEnd = r.y + r.h;
        continued = rowFirst > r.y;
        rect->y = rowFirst;
        rect->h = rowEnd - rowFirst;
    }

    const uint64_t s2 = uint64_t(int64_t(scale) * scale);
    uint64_t factor = s2 ? (uint64_t(1) << 30) / s2 : 0;
    areaFactor = factor ? uint32_t(factor) : 1;
    curView = 0;

    FrameState* fs = frameState;
    const uint8_t* tone = toneTableFor(fs->toneMode);
    if (r.w > 0)
        integrateRows(grey, sumImage[0], sqsumImage[0], r, rowFirst, rowEnd, continued, sqShift & 31, tone);
    integralRect[0] = r;

    if (!fs->colourFlag) return 1;
    const FdRect sk = skinRect[0];
    if (int64_t(sk.w) * sk.h == 0) {
        fs->colourFlag = 0;
        return 1;
    }
    const ScanImage* map = skinMap[0];
    IntegralImage* skinSum = skinIntegral[0];
    if (!map || !map->data || !skinSum || map->width == 0 || map->height == 0) return 1;

    // Half-resolution rectangle of the skin map, cut to the map.
    auto half = [](int32_t pos, int32_t len, uint32_t limit, int32_t& start, int32_t& extent) {
        int64_t s0 = pos >> 1;
        if (s0 < 0) s0 = 0;
        if (s0 > int64_t(limit) - 1) s0 = int64_t(limit) - 1;
        int64_t e = ((int64_t(pos) + len + 1) >> 1) - (pos >> 1);
        if (s0 + e > int64_t(limit)) e = int64_t(limit) - s0;
        if (e < 0) e = 0;
        start = int32_t(s0);
        extent = int32_t(e);
    };
    int32_t hx, hy, hwid, hhei;
    half(sk.x, sk.w, map->width, hx, hwid);
    half(sk.y, sk.h, map->height, hy, hhei);
    for (int32_t y = hy; y < hy + hhei; ++y) {
        const uint8_t* s = map->data + size_t(y) * map->width + hx;
        uint32_t* out = skinSum->data + size_t(y) * skinSum->width + hx;
        uint32_t run = 0;
        for (int32_t i = 0; i < hwid; ++i) {
            run += s[i];
            out[i] = y > hy ? out[i - int64_t(skinSum->width)] + run : run;
        }
    }

    const uint32_t m = fs->thresholdSelector;
    if (sliceMode != 0 && m != 0) {
        const uint32_t hw = uint32_t(sk.w) >> 1, hh = uint32_t(sk.h) >> 1;
        const int32_t xs = sk.x / 2 - 1 > 0 ? sk.x / 2 - 1 : 0;
        const int32_t ys = sk.y / 2 - 1 > 0 ? sk.y / 2 - 1 : 0;
        const uint64_t A = uint64_t(hw) * hh;
        if (A == 0) {
            // A skin rectangle under two pixels wide or high has no area to measure: report no
            // coverage rather than divide by zero.
            fs->skinCoverage[0] = fs->skinCoverage[1] = fs->skinCoverage[2] = 0;
        } else {
            int64_t tx = int64_t(xs) + hw - 1, ty = int64_t(ys) + hh - 1;
            if (tx > int64_t(skinSum->width) - 1) tx = int64_t(skinSum->width) - 1;
            if (ty > int64_t(skinSum->height) - 1) ty = int64_t(skinSum->height) - 1;
            const uint32_t T = skinSum->data[size_t(ty) * skinSum->width + size_t(tx)];
            // Shifted in 64 bits: a skin total above 2^22 (a mostly-skin map of a few megapixels)
            // would wrap in 32 and report a small coverage for a large one. Anything above full
            // coverage ends at 1024 below, so it is cut there first.
            const auto coverage = [A](uint64_t part) {
                const uint64_t v = (part << 10) / A;
                return uint32_t(v > 1024 ? 1024 : v);
            };
            uint32_t cov[3] = {coverage(T / m), coverage(T >> 1), coverage(T)};
            if (fs->darkFraction > 1024) {
                for (uint32_t& c : cov) c = uint32_t((int64_t(int32_t(c)) * (1024 - fs->darkFraction)) >> 10);
            }
            for (int i = 0; i < 3; ++i) fs->skinCoverage[i] = cov[i];
        }
    } else {
        fs->skinCoverage[0] = fs->skinCoverage[1] = fs->skinCoverage[2] = 1024;
    }
    for (uint32_t& c : fs->skinCoverage)
        if (c > 1024) c = 1024;
    return 1;
}

}  // namespace VM_FD_NS
