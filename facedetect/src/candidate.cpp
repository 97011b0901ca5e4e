// Candidate creation: a confirmed window becomes a result node with centre statistics; a
// doubtful one is re-tested upright on a small patch first.
#include <algorithm>

#include "cascade_model.h"

// Turns an accepted window into a ResultNode and decides whether it stays. addCandidate validates
// the box, allocates the node with its four owned blocks, appends it to resultList, samples the
// middle of the box for luma and colour figures, and calls checkCandidatePatch for a doubtful
// window; a nonzero answer frees the node again. Roll and view are not arguments but come from
// curRoll and curView, so the caller must leave both set for this window. checkCandidatePatch
// borrows scanner members to run testWindow on a temporary image and has to put them back, since
// other scanner routines share them.
VM_FD_NAMESPACE_BEGIN

namespace {

constexpr uint32_t kOwnedSizes[4] = {160, 40, 80, 80};
// Leaves two pixels around a 22-pixel window at (2, 2): one for probing a pixel off centre, one
// for the extra row and column the integral lookups need.
constexpr int kPatchSide = 26;

// Largest grey level whose cumulative count is below max(target, 1); 0 when there is none.
int32_t levelAt(const uint32_t hist[256], uint32_t target) {
    // The result is the level just before the one that reaches the limit: with target 15 and 50
    // samples at level 10 as the darkest, it is 9.
    const uint32_t limit = std::max<uint32_t>(target, 1);
    uint32_t cumulative = 0;
    int32_t level = 0;
    for (int i = 0; i < 256; ++i) {
        cumulative += hist[i];
        if (cumulative < limit)
            level = i;
        else
            break;
    }
    return hist[0] >= limit ? 0 : level;
}

bool axisRoll(int32_t roll) {
    return roll == 0 || roll == 90 || roll == 180 || roll == -90;
}

// Nearest whole pixel of a 16.16 value.
int32_t roundFixed(int64_t v) {
    // Exact halves go up, below zero as well: -1.5 becomes -1.
    return static_cast<int32_t>((v + 32768) >> 16);
}

}  // namespace

int FaceScanner::addCandidate(const FdRect& box, uint32_t score, int32_t initialValue, int32_t refined,
                              int32_t hits) {
    const ScanImage* grey = greyImage[0];
    // The whole box must lie in the image, because the sampling below reads pixels without further
    // bounds checks. The 64-bit sums keep x + w and y + h from overflowing.
    if (!grey || box.x < 0 || box.y < 0 || box.w <= 0 || box.h <= 0 ||
        static_cast<int64_t>(box.x) + box.w > grey->width ||
        static_cast<int64_t>(box.y) + box.h > grey->height)
        return kFsBadArgument;

    auto* node = static_cast<ResultNode*>(allocator->ops->allocate(allocator, sizeof(ResultNode)));
    if (!node) return kFsNoMemory;
    // With the node zeroed first, owned slots not yet reached are null when a failed allocation
    // hands it to freeResultNode.
    std::fill_n(reinterpret_cast<unsigned char*>(node), sizeof(ResultNode), 0);
    for (int i = 0; i < 4; ++i) {
        node->owned[i] = allocator->ops->allocate(allocator, kOwnedSizes[i]);
        if (!node->owned[i]) {
            freeResultNode(allocator, node);
            return kFsNoMemory;
        }
        std::fill_n(static_cast<unsigned char*>(node->owned[i]), kOwnedSizes[i], 0);
    }
    node->reportedBox = node->detectionBox = node->boxCopy = box;
    node->result.x = box.x;
    node->result.y = box.y;
    node->result.w = box.w;
    node->result.h = box.h;
    node->detectionRoll = node->result.roll = curRoll;
    node->detectionView = node->result.view = curView;
    node->result.strength = static_cast<int32_t>(std::min<uint32_t>(score, 100));
    node->score = score;
    node->hits = hits;
    node->initialValue = initialValue;
    node->refined = refined;
    node->trackState = (flags & kFlagReportAtOnce) ? 2 : 1;
    node->storedArea = static_cast<uint32_t>(box.w) * static_cast<uint32_t>(box.h);
    node->result.own100 = 128;
    // An empty range, low above high. It stays that way if colour statistics are off or no pixel
    // is accepted.
    node->cbLow = node->crLow = 255;
    node->cbHigh = node->crHigh = 0;
    listAppend(&resultList, &node->link);

    // Centre statistics for the tracking routines.
    const FrameState* fs = frameState;
    // The middle 40 percent of each side, at least 10 pixels but never more than the box: width
    // 100 gives 40, 20 gives 10 and 6 stays 6.
    const int32_t cw = std::min(box.w, std::max(10, (box.w * 410 + 512) >> 10));
    const int32_t ch = std::min(box.h, std::max(10, (box.h * 410 + 512) >> 10));
    const int32_t cx = box.x + (box.w - cw) / 2, cy = box.y + (box.h - ch) / 2;
    // From 20 pixels on the shorter side, a 10 x 10 grid replaces reading every pixel, so the work
    // stops growing with the box: cw = 40 samples every fourth column.
    const bool grid = std::min(cw, ch) >= 20;
    const int32_t cols = grid ? 10 : cw, rows = grid ? 10 : ch;
    const int64_t colStep = static_cast<int64_t>(cw) * 65536 / 10,
                  rowStep = static_cast<int64_t>(ch) * 65536 / 10;
    auto sampleX = [&](int k) { return cx + (grid ? static_cast<int32_t>(k * colStep / 65536) : k); };
    auto sampleY = [&](int k) { return cy + (grid ? static_cast<int32_t>(k * rowStep / 65536) : k); };
    const uint8_t* luma = grey->data;
    // Interleaved chroma pairs follow the luma plane directly, one pair per 2 x 2 pixels. They are
    // read only when colourStats is set, which requires kFlagColour.
    const uint8_t* chroma = grey->data + static_cast<size_t>(grey->width) * grey->height;
    const ScanImage* skin = skinMap[0];
    const bool colour = fs->colourFlag != 0 && skin && skin->data;
    const uint32_t selector = fs->thresholdSelector;
    auto skinClass = [&](int32_t X, int32_t Y) {
        return static_cast<uint32_t>(skin->data[static_cast<size_t>(Y / 2) * skin->width + X / 2]);
    };

    uint32_t hist[256] = {};
    uint64_t sum = 0, sumSq = 0;
    for (int j = 0; j < rows; ++j) {
        const int32_t Y = sampleY(j);
        for (int i = 0; i < cols; ++i) {
            const int32_t X = sampleX(i);
            const uint32_t v = luma[static_cast<size_t>(Y) * grey->width + X];
            sum += v;
            sumSq += v * v;
            bool counted = true;
            if (colour) {
                const uint32_t c = skinClass(X, Y);
                if (c < 3) ++node->skinCounts[c];
                // Samples below the selector stay out of the histogram but are already in sum and
                // sumSq, so mean and deviation cover all samples while the low and high levels do
                // not.
                counted = c >= selector;
            }
            if (counted) ++hist[v];
        }
    }
    uint32_t n = 0;
    for (uint32_t h : hist) n += h;
    if (n > 0) {
        // Roughly the 15 and 98 percent points: 100 counted samples give targets 15 and 98. If
        // none are counted, both levels stay 0.
        node->lumaLow = levelAt(hist, n * 154 / 1024);
        node->lumaHigh = levelAt(hist, n * 1004 / 1024);
    }
    const uint64_t S = static_cast<uint64_t>(rows) * cols;
    // A single sample would make the divisor S * (S - 1) zero.
    if (S > 1) {
        node->lumaMean = static_cast<int32_t>(sum / S);
        // 64-bit: the sums of large centre boxes do not fit 32 bits.
        const uint64_t spread = (sumSq * S - sum * sum) / (S * (S - 1));
        // Root of the sample variance: values 10 and 20 give (500 * 2 - 30 * 30) / 2 = 50, stored
        // as 7.
        node->lumaDeviation =
            static_cast<int32_t>(intSqrt(static_cast<uint32_t>(std::min<uint64_t>(spread, 0xFFFFFFFFu))));
    }
    node->colourStats = (flags & kFlagColour) && fs->lumaMedian > 39 ? 1 : 0;
    if (node->lumaMean <= 19) node->colourStats = 0;
    if (node->colourStats) {
        const int32_t top = std::min(node->lumaHigh, 240);
        for (int j = 0; j < rows; ++j) {
            const int32_t Y = sampleY(j);
            for (int i = 0; i < cols; ++i) {
                const int32_t X = sampleX(i);
                const int32_t v = luma[static_cast<size_t>(Y) * grey->width + X];
                if (v < node->lumaLow || v > top) continue;
                if (colour && selector != 0 && skinClass(X, Y) < selector) continue;
                const uint8_t* pair = chroma + static_cast<size_t>(Y / 2) * grey->width + 2 * (X / 2);
                node->cbLow = std::min<int32_t>(node->cbLow, pair[0]);
                node->cbHigh = std::max<int32_t>(node->cbHigh, pair[0]);
                node->crLow = std::min<int32_t>(node->crLow, pair[1]);
                node->crHigh = std::max<int32_t>(node->crHigh, pair[1]);
            }
        }
    }

    const bool still = (flags & kFlagTracking) == 0;
    // Windows with refined set, as searchAroundBox passes them, are checked in still mode only;
    // refined == 0 is checked in both modes.
    if (still || refined == 0) {
        rollRefine = (still || fs->toneMode == 0) ? 1 : 0;
        // At roll 30 a frontal window is retested, but a turned view is not unless it is at least
        // 1001 pixels wide or tolerance is negative.
        const bool doubtful =
            curView != 0 ? (box.w >= 1001 || tolerance < 0) : (tolerance < 0 || !axisRoll(curRoll));
        if (doubtful && checkCandidatePatch(node) != 0) {
            freeResultNode(allocator, node);
            return kFsNoFace;
        }
    }
    candidateAdded = 1;
    return kFsOk;
}

// Returns 0 when the window is confirmed and -5 otherwise. A failed allocation or an empty source
// area also counts as unconfirmed, so addCandidate drops the window. On success the patch result
// replaces score, hits and strength in the node.
int FaceScanner::checkCandidatePatch(ResultNode* node) {
    // Everything the patch test changes, restored on every path.
    ScanImage* const savedGrey = greyImage[0];
    IntegralImage* const savedSum = sumImage[0];
    IntegralImage* const savedSq = sqsumImage[0];
    const FdRect savedSearch = searchRect, savedIntegralRect = integralRect[0];
    const uint32_t savedShift = sqShift, savedArea = areaFactor, savedOptions = scanOptions;
    const int32_t savedRoll = curRoll, savedView = curView, savedModel = modelSize, savedScale = scale;
    const int32_t savedThreshold = hitThreshold, savedColour = frameState->colourFlag;

    const FdRect box = node->detectionBox;
    const ScanImage* grey = savedGrey;
    const int32_t gw = static_cast<int32_t>(grey->width), gh = static_cast<int32_t>(grey->height);
    const int32_t factor = kEngineBuild ? 97 : 49;
    // Half of a step computed with the same factor as the coarse step in searchAroundBox: width
    // 100 gives a margin of 2 with 49 and 4 with 97.
    const int32_t N = std::max(1, ((box.w * factor + 512) >> 10) / 2);
    const int32_t x0 = std::max(0, box.x - N), y0 = std::max(0, box.y - N);
    const int32_t sw = std::min(box.w + 2 * N, gw - x0 - 1), sh = std::min(box.h + 2 * N, gh - y0 - 1);

    const uint32_t pixels = kPatchSide * kPatchSide;
    auto* patch = static_cast<uint8_t*>(allocator->ops->allocate(allocator, pixels));
    // One block holds two 32-bit tables of 676 entries; the squares start at sums + pixels.
    auto* sums = static_cast<uint32_t*>(allocator->ops->allocate(allocator, pixels * 8));
    int status = -5;
    if (patch && sums && sw > 0 && sh > 0) {
        sampleRotatedPatch(gw, gh, grey->data, kPatchSide, kPatchSide, patch, node->detectionRoll, x0, y0,
                           x0 + sw / 2, y0 + sh / 2, (sw * 1024) / 25);
        ScanImage patchImage{};
        patchImage.width = patchImage.height = kPatchSide;
        patchImage.data = patch;
        IntegralImage sumRecord{}, sqRecord{};
        sumRecord.width = sqRecord.width = kPatchSide;
        sumRecord.height = sqRecord.height = kPatchSide;
        sumRecord.data = sums;
        sqRecord.data = sums + pixels;
        const FdRect whole{0, 0, kPatchSide, kPatchSide};
        buildIntegralImages(kPatchSide, patch, kPatchSide, sumRecord.data, sqRecord.data, sqShift,
                            toneTableFor(frameState->toneMode), whole);
        greyImage[0] = &patchImage;
        sumImage[0] = &sumRecord;
        sqsumImage[0] = &sqRecord;
        searchRect = integralRect[0] = whole;
        // One patch pixel per model pixel; the matching areaFactor is 2^30 / 1024^2 = 1024.
        scale = 1024;
        areaFactor = 1024;
        // skinMap[0] is not swapped and still describes the full image, so patch coordinates would
        // look up the wrong places in it.
        frameState->colourFlag = 0;
        curView = node->detectionView;
        modelSize = 22;
        // The patch was sampled along detectionRoll, so the face already stands upright in it.
        curRoll = 0;
        hitThreshold = 350;

        int32_t threshold = 150;
        // Negative tolerance raises the bar by that many percent: -20 gives 150 * 1228 / 1024,
        // rounded to 180.
        if (tolerance < 0) threshold = (150 * (1024 + (-tolerance * 1024) / 100) + 512) >> 10;
        uint32_t total = 0;
        int32_t found = 0, best = 0, bx = 2, by = 2;
        auto probe = [&](int32_t px, int32_t py) {
            const int r = testWindow(px, py, 27);
            if (r <= 0) return;
            total += static_cast<uint32_t>(r);
            ++found;
            if (r > best) best = r, bx = px, by = py;
        };
        static constexpr int32_t kProbes[5][2] = {{2, 2}, {1, 3}, {1, 1}, {3, 3}, {3, 1}};
        for (const auto& p : kProbes) probe(p[0], p[1]);
        if (total > 1) {
            // Tries the straight neighbours of the best corner: (3, 1) leads to (2, 1) and, if
            // still best, to (3, 2). The second call reads bx after the first may have moved it.
            probe(2, by);
            probe(bx, 2);
        }
        if (static_cast<int64_t>(total) >= threshold) {
            status = 0;
            node->hits = found;
            node->score = total;
            node->result.strength = static_cast<int32_t>(std::min<uint32_t>(total, 100));
            if (bx != 2 || by != 2) {
                const int32_t dx = bx - 2, dy = by - 2;
                const int64_t c = cosineDegrees(node->detectionRoll), s = sineDegrees(node->detectionRoll);
                FdRect& d = node->detectionBox;
                d.x = std::clamp(d.x + roundFixed(dx * c - dy * s), 0, std::max(0, frameWidth - 1));
                d.y = std::clamp(d.y + roundFixed(dx * s + dy * c), 0, std::max(0, frameHeight - 1));
                // The corner was clamped to frameWidth - 1 first, so in a non-empty frame at least
                // one pixel of width remains; the height works the same way.
                d.w = std::min(d.w, frameWidth - d.x);
                d.h = std::min(d.h, frameHeight - d.y);
            }
        }
    }
    if (patch) allocator->ops->free(allocator, patch);
    if (sums) allocator->ops->free(allocator, sums);

    // Until these lines run, the members point at local records and freed buffers, so no window
    // may be tested between the frees and here.
    greyImage[0] = savedGrey;
    sumImage[0] = savedSum;
    sqsumImage[0] = savedSq;
    searchRect = savedSearch;
    integralRect[0] = savedIntegralRect;
    sqShift = savedShift;
    areaFactor = savedArea;
    scanOptions = savedOptions;
    curRoll = savedRoll;
    curView = savedView;
    modelSize = savedModel;
    scale = savedScale;
    hitThreshold = savedThreshold;
    frameState->colourFlag = savedColour;
    return status;
}

VM_FD_NAMESPACE_END
