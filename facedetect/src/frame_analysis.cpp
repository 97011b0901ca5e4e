// Frame statistics on a coarse grid: they tune the frame state (skin gating, brightening,
// contrast floor, tolerance) before the scan.
#include <cstring>

#include "facedetect/face_scanner.h"

namespace VM_FD_NS {

namespace {

// Largest level whose cumulative count (from `from`) stays below max(target, 1); 0 when none.
int32_t levelAt(const uint32_t* hist, uint64_t target, int from = 0) {
    // A target of 0 would stop at the first level whatever it held; raised to 1, it gives the
    // level just under the darkest one in use. With 100 samples, 100 * 10 / 1024 is 0, and a
    // darkest sample of 12 gives 11.
    const uint64_t t = target < 1 ? 1 : target;
    uint64_t cum = 0;
    int32_t level = 0;
    for (int v = from; v < 256; ++v) {
        cum += hist[v];
        if (cum < t)
            level = v;
        else
            break;
    }
    return level;
}

int32_t contrastShiftFor(int32_t high) {
    if (high > 70) return 14;
    if (high > 60) return 15;
    if (high > 50) return 16;
    if (high > 40) return 17;
    if (high > 30) return 18;
    return 19;
}

}  // namespace

// Returns false when the grey image is missing or a histogram cannot be allocated. The ranges are
// already zeroed by then, while skinThreshold1, skinThreshold2 and contrastShift keep their
// earlier values.
bool FaceScanner::analyseFrame() {
    FrameState* fs = frameState;
    const bool colourBit = (flags & kFlagColour) != 0;
    const bool tracking = (flags & kFlagTracking) != 0;

    fs->chromaSpread = 0;
    fs->lumaLow = fs->lumaHigh = 0;
    fs->crLow = fs->crHigh = fs->cbLow = fs->cbHigh = 0;
    fs->darkFraction = 0;
    // While tracking, tone mode and threshold selector carry over from the previous call, so the
    // tests further down can meet a dark tone mode that this frame did not set.
    if (!tracking) {
        fs->toneMode = 0;
        fs->thresholdSelector = colourBit ? 1 : 0;
        fs->skinThresholdInUse = colourBit ? fs->skinThreshold1 : 0;
    }

    const ScanImage* grey = greyImage[0];
    if (!grey || !grey->data) return false;

    const int histCount = colourBit ? 3 : 1;
    uint32_t* hist[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < histCount; ++i) {
        hist[i] = static_cast<uint32_t*>(allocator->ops->allocate(allocator, 256 * sizeof(uint32_t)));
        if (!hist[i]) {
            for (int k = 0; k < i; ++k) allocator->ops->free(allocator, hist[k]);
            return false;
        }
        std::memset(hist[i], 0, 256 * sizeof(uint32_t));
    }
    uint32_t *lumaHist = hist[0], *cbHist = hist[1], *crHist = hist[2];

    // One sample per 16 x 16 block.
    const uint32_t W = grey->width, H = grey->height;
    // Half-resolution Cb and Cr bytes alternate after the W * H luma bytes, W bytes to a chroma
    // row: the sample at x 32, y 16 reads its pair at row 8, byte 32.
    const uint8_t* chroma = grey->data + size_t(W) * H;
    uint64_t n = 0, chromaSq = 0;
    for (uint32_t y = 0; y < H; y += 16) {
        for (uint32_t x = 0; x < W; x += 16) {
            ++lumaHist[grey->data[size_t(y) * W + x]];
            if (colourBit) {
                const uint8_t* pair = chroma + size_t(y / 2) * W + size_t(x / 2) * 2;
                const int32_t cb = pair[0], cr = pair[1];
                ++cbHist[cb];
                ++crHist[cr];
                chromaSq += uint64_t((cb - 128) * (cb - 128) + (cr - 128) * (cr - 128));
            }
            ++n;
        }
    }

    if (n > 0) {
        fs->lumaLow = levelAt(lumaHist, n * 10 / 1024);
        fs->lumaHigh = levelAt(lumaHist, n * 1014 / 1024);
        // Level 0 is left out of the median, so black borders do not drag it down.
        fs->lumaMedian = levelAt(lumaHist, (n - lumaHist[0]) / 2, 1);
        uint64_t dark = 0;
        for (int v = 0; v <= 4; ++v) dark += lumaHist[v];
        fs->darkFraction = int32_t(dark * 1024 / n);
        if (colourBit) {
            fs->crLow = levelAt(crHist, n * 10 / 1024);
            fs->crHigh = levelAt(crHist, n * 1014 / 1024);
            fs->cbLow = levelAt(cbHist, n * 10 / 1024);
            fs->cbHigh = levelAt(cbHist, n * 1014 / 1024);
            // Root mean square distance from neutral 128; the mean is at most 2 * 128 * 128 =
            // 32768, so it fits 32 bits.
            fs->chromaSpread = int32_t(intSqrt(uint32_t(chromaSq / n)));
        }
    }
    for (uint32_t* h : hist)
        if (h) allocator->ops->free(allocator, h);

    const int32_t crRange = fs->crHigh - fs->crLow;
    const int32_t cbRange = fs->cbHigh - fs->cbLow;
    if (colourBit) {
        // A frame without chroma variety cannot tell skin from anything else.
        const bool flat19 = crRange <= 19 && cbRange <= 19;
        // While faces are still in the result list, skin gating is dropped only once both chroma
        // ranges shrink to 9 or less; with an empty list, 19 already counts as too flat.
        if ((listEmpty(&resultList) && flat19) || (crRange <= 9 && cbRange <= 9)) {
            fs->thresholdSelector = 0;
            fs->skinThresholdInUse = 0;
        }
    }

    skinAdjustment = fs->chromaSpread == 0 ? 0 : (fs->chromaSpread * 53 + 345) / 100;
    if (skinAdjustment > 25) skinAdjustment = 25;

    const int32_t median = fs->lumaMedian;
    if (median < 40) {
        fs->toneMode = median < 20 ? 1 : 2;
        fs->thresholdSelector = 0;
        fs->skinThresholdInUse = 0;
    }

    int32_t c = 70;
    // Half of 141 is 70, so this branch joins the default without a step. A high of 120 gives 60
    // percent, stored as 60 * 65536 / 100 = 39321.
    if (fs->lumaHigh <= 141) c = fs->lumaHigh / 2 < 50 ? 50 : fs->lumaHigh / 2;
    fs->skinThreshold1 = c * 65536 / 100;
    fs->skinThreshold2 = 2 * fs->skinThreshold1;
    if (colourBit) {
        fs->skinThresholdInUse = fs->thresholdSelector == 0   ? 0
                                 : fs->thresholdSelector == 1 ? fs->skinThreshold1
                                                              : fs->skinThreshold2;
    } else {
        fs->thresholdSelector = 0;
        fs->skinThresholdInUse = 0;
    }

    fs->contrastShift = contrastShiftFor(fs->lumaHigh);
    const int32_t tone = fs->toneMode;
    tolerance = (tone >= 1 && tone <= 3) ? 70 : active.thresholdOffset;

    if (colourBit) {
        fs->colourFlag = 1;
        // A colourFlag of 0 makes buildRegionIntegrals return before it builds the skin map
        // integral. The median test does not replace the tone tests, because tracking can carry
        // tone 1 or 2 into a brighter frame.
        if (median <= 39 || (crRange <= 19 && cbRange <= 19) || tone == 1 || tone == 2) fs->colourFlag = 0;
    } else {
        fs->colourFlag = 0;
    }
    return true;
}

}  // namespace VM_FD_NS
