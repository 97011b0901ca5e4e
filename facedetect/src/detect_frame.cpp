// The detection driver: one still image from validation to grouped faces and the main face.
#include <algorithm>
#include <climits>

#include "cascade_model.h"
#include "tracking.h"

VM_FD_NAMESPACE_BEGIN

namespace {

int32_t roundQ10(int64_t v) {
    return static_cast<int32_t>((v + 512) >> 10);
}

// The engine library's build searches small faces only in a centred part of larger frames
// until a face is found.
FdRect engineSmallFaceRegion(const FdRect& search, int32_t faceSize, int32_t longer, int32_t effort,
                             bool noFaceYet) {
    if (!kEngineBuild || faceSize > 40 || longer < 120 || !noFaceYet) return search;
    int32_t p = 85;
    if (effort >= 90)
        p = 100;
    else if (effort >= 81)
        p = (effort - 80) * 15 / 10 + 85;
    const int32_t w = static_cast<int32_t>(int64_t(search.w) * p / 100);
    const int32_t h = static_cast<int32_t>(int64_t(search.h) * p / 100);
    return FdRect{search.x + (search.w - w) / 2, search.y + (search.h - h) / 2, w, h};
}

}  // namespace

bool toneSkipsPair(const FrameState* fs, int32_t faceSize) {
    if (fs->toneMode != 1 && fs->toneMode != 2) return false;
    const int32_t limit = fs->lumaMedian >= 10 ? 10 : 30;
    return faceSize <= limit;
}

void FaceScanner::buildScaleTable(int32_t m, int32_t M) {
    int32_t main = 0, small = 0;
    int32_t sizes[kMaxScales];
    if (M >= 22) {
        const int32_t s0 = std::max(22, m);
        if (s0 <= M) {
            int32_t k = 0;
            for (int32_t e = s0; e <= M && k < kMaxScales - 8; e = roundQ10(int64_t(e) * 1126))
                sizes[k++] = e;
            main = (k + 1) & ~1;
            scaleTable[main - 1] = roundQ10(int64_t(s0) * 43330);
            for (int32_t i = 0; i <= main - 2; ++i)
                scaleTable[main - 2 - i] = roundQ10(int64_t(sizes[i]) * 47663);
        }
        const int32_t t = roundQ10(int64_t(m) * 925);
        if (t <= 18) {
            int32_t d[8];
            int32_t count = 0;
            d[0] = 18;
            for (int32_t i = 1; i < 8; ++i) {
                d[i] = roundQ10(int64_t(d[i - 1]) * 925);
                if (d[i] < t) {
                    count = i;
                    break;
                }
            }
            small = count & ~1;
            for (int32_t i = 0; i < small; ++i) scaleTable[main + i] = roundQ10(int64_t(d[i]) * 74898);
        }
    } else if (M >= m) {
        int32_t k = 0;
        for (int32_t e = m; e <= M && k < kMaxScales - 8; e = roundQ10(int64_t(e) * 1134)) sizes[k++] = e;
        small = (k + 1) & ~1;
        scaleTable[small - 1] = roundQ10(int64_t(m) * 67659);
        for (int32_t i = 0; i <= small - 2; ++i)
            scaleTable[small - 2 - i] = roundQ10(int64_t(sizes[i]) * 74898);
    }
    mainScaleCount = main;
    smallScaleCount = small;
    scaleCount = main + small;
}

int32_t FaceScanner::computeWorkEstimate() {
    int64_t unit = 1, total = 0;
    const int32_t pairs = scaleCount / 2;
    for (int32_t j = 0; j < pairs; ++j) {
        const int32_t window = 2 * j < mainScaleCount ? 22 : 14;
        const int32_t v = roundQ10(int64_t(window) * scaleTable[2 * j]);
        const FdRect region = engineSmallFaceRegion(searchRect, v, std::max(frameWidth, frameHeight),
                                                    effortLevel, listEmpty(&resultList));
        int32_t width = region.w, height = region.h;
        if (toneSkipsPair(frameState, v)) width = height = 0;
        const int32_t g = std::max(2, roundQ10(int64_t(v) * 49));
        const int32_t nx = width - v - 2 * g - 3, ny = height - v - 2 * g - 3;
        const int32_t s = std::max(passStepFloor, g);
        const int64_t count = (nx > 0 && ny > 0) ? int64_t(ny / s) * (nx / s) : 0;
        int64_t estimate;
        if (j == 0) {
            unit = std::max<int64_t>(count, 1);
            estimate = 1;
        } else {
            estimate = count / unit;
        }
        workEstimate[j] = static_cast<int32_t>(std::min<int64_t>(estimate, INT32_MAX));
        total += estimate;
    }
    return static_cast<int32_t>(std::min<int64_t>(total * std::max(entryCount, 0), INT32_MAX / 4));
}

void FaceScanner::setScanPass(int pass) {
    FrameState* fs = frameState;
    if (flags & kFlagColour) {
        fs->thresholdSelector = static_cast<uint8_t>(pass);
        fs->skinThresholdInUse = pass == 0 ? 0 : pass == 1 ? fs->skinThreshold1 : fs->skinThreshold2;
    } else {
        fs->thresholdSelector = 0;
        fs->skinThresholdInUse = 0;
    }
}

int FaceScanner::scanAllScales() {
    lanePlanesHeld = LanePlanesHeld{};
    sweepingScales = 1;
    startRowHelpers();
    const int status = sweepScales();
    stopRowHelpers();
    sweepingScales = 0;
    lanePlanesHeld = LanePlanesHeld{};
    return status;
}

int FaceScanner::sweepScales() {
    const int32_t pairs = scaleCount / 2;
    for (int32_t i = 0; i < pairs; ++i) {
        modelSize = 2 * i < mainScaleCount ? 22 : 14;
        curRoll = 0;
        curView = 0;
        hitThreshold = 350;
        const int32_t s = scaleTable[2 * i];
        const int32_t faceSize = roundQ10(int64_t(modelSize) * s);
        FdRect region = engineSmallFaceRegion(searchRect, faceSize, std::max(frameWidth, frameHeight),
                                              effortLevel, listEmpty(&resultList));
        if (toneSkipsPair(frameState, faceSize)) region = FdRect{0, 0, 0, 0};
        const int status = scanScale(s, scaleTable[2 * i + 1], region, INT32_MAX, 0);
        if (status != 0) return status;
        if (callback(userData, 1, workEstimate[i]) != 0) return kFsStopped;
    }
    return kFsOk;
}

void FaceScanner::selectMainFace() {
    const bool still = (flags & kFlagTracking) == 0;
    int32_t previous = selectedId;
    if (selectionModeChanged || still || framesProcessed == 0) {
        selectedId = 0;
        switchCountdown = 20;
        longCountdown = 300;
        listCounterSeen = 0;
        selectionModeChanged = 0;
        previous = 0;
    }
    if (listEmpty(&resultList)) {
        selectedId = 0;
        switchCountdown = 20;
        longCountdown = 300;
        listCounterSeen = 0;
        return;
    }
    const int64_t W = frameWidth, H = frameHeight;
    const int64_t D = std::max(H / 2, W / 2) * std::max(H / 2, W / 2);
    int32_t bestId = 0;
    int64_t bestScore = 0, bestDistance = 0;
    bool haveBest = false, previousPresent = false;
    for (FdLink* l = resultList.next; l != &resultList; l = l->next) {
        const ResultNode* n = nodeFromLink(l);
        if (previous != 0 && n->result.id == previous) previousPresent = true;
        const FdRect& b = n->reportedBox;
        const int64_t dx = b.w / 2 + b.x - W / 2, dy = b.h / 2 + b.y - H / 2;
        const int64_t distance = dx * dx + dy * dy;
        const int64_t score = int64_t(b.w) * n->result.strength + D - distance;
        if (score < 0) continue;
        if (!haveBest || score > bestScore || (score == bestScore && score > 0 && distance < bestDistance)) {
            haveBest = true;
            bestScore = score;
            bestDistance = distance;
            bestId = n->result.id;
        }
    }
    if (resultChangeCounter == listCounterSeen && previousPresent) {
        --longCountdown;
        if (bestId == selectedId) {
            switchCountdown = 20;
        } else if (--switchCountdown <= 0) {
            selectedId = bestId;
            switchCountdown = 20;
        }
    } else {
        selectedId = bestId;
        listCounterSeen = resultChangeCounter;
        switchCountdown = 20;
        longCountdown = 300;
    }
}

namespace {

// Skin sum of a node's detection box on the half-resolution skin integral.
uint32_t skinSumOf(const IntegralImage* skin, const FdRect& box) {
    const int32_t x = box.x / 2, y = box.y / 2, w = box.w / 2, h = box.h / 2;
    if (!skin || !skin->data || w <= 0 || h <= 0) return 0;
    const int32_t x1 = std::min<int32_t>(x + w, static_cast<int32_t>(skin->width)) - 1;
    const int32_t y1 = std::min<int32_t>(y + h, static_cast<int32_t>(skin->height)) - 1;
    if (x1 < x || y1 < y) return 0;
    auto I = [&](int32_t px, int32_t py) -> uint32_t {
        if (px < 0 || py < 0) return 0;
        return skin->data[static_cast<size_t>(py) * skin->width + px];
    };
    return I(x1, y1) - I(x - 1, y1) - I(x1, y - 1) + I(x - 1, y - 1);
}

}  // namespace

int FaceScanner::processFrame(const FaceScannerImage* image, ProgressCallback cb, void* data,
                              const FaceScannerFrameInfo* frameInfo) {
    if (validateImage(image) != kFsOk) return kFsBadArgument;
    // The model may have been swapped between calls; plans are made again as walks need them.
    forgetWalkPlans();
    const bool still = (flags & kFlagTracking) == 0;
    FrameState* fs = frameState;
    if (still && framesProcessed > 0) {
        clearResultList();
        std::fill_n(reinterpret_cast<unsigned char*>(frameStates), sizeof(frameStates), 0);
        configure(nullptr);
        fs->thresholdSelector = (flags & kFlagColour) ? 1 : 0;
        fs->skinThresholdInUse = 0;
        rebuildFrame = 1;
    }
    fs->colourFlag = 0;
    confirmedNote = 0;
    scanOptions = still ? 64 : 64 | adaptOptions;
    if (image->size > 32 && (flags & kFlagRollHint)) rollHint = image->rollHint;
    if (image->size > 40) {
        extension = image->extension;
        if (extension && *static_cast<const uint32_t*>(extension) != 88) return kFsBadArgument;
    }

    // Effort: grid steps for this frame.
    const int32_t width = image->width, height = image->height;
    int32_t b = still ? 5 : 7, a = still ? 1 : 4;
    const int32_t larger = std::max(width, height);
    if (larger < 120) {
        const int32_t f = (larger * 1024) / 120;
        b = std::max(2, roundQ10(int64_t(b) * f));
        a = std::max(2, roundQ10(int64_t(a) * f));
    }
    // Tracking mode's adaptation raises the level, up to the last one that keeps one pass.
    const int32_t e = still || adaptLevel <= 0 ? effortLevel : std::min(90, effortLevel + adaptLevel);
    if (e >= 1 && e <= 39) {
        a = a + e * (1 - a) / 40;
    } else if (e == 40) {
        a = 1;
    } else if (e >= 41 && e <= 79) {
        a = 1;
        b = b + (1 - b) * (e - 40) / 40;
    } else if (e >= 80) {
        a = 1;
        b = 1;
        if (e >= 91) flags |= kFlagSecondPass;
    }
    baseStep = b;
    altStepFloor = a;
    passStepFloor = b;
    secondStep = std::min(b, 2);

    if (width != frameWidth || height != frameHeight || rebuildFrame) {
        if (!still && frameWidth > 0 && frameHeight > 0) rescaleTracks(width, height);
        frameWidth = width;
        frameHeight = height;
        regionRect = FdRect{0, 0, 0, 0};
        searchRect = trackSearchRect = FdRect{0, 0, width, height};
        sqShift = chooseSqShift(width, height);
        freeFrameBuffers();
        sliceIndex = static_cast<int32_t>(active.cycleLength);
        const int32_t m = std::max<int32_t>(static_cast<int32_t>(active.minFaceSize), 14);
        const int32_t limit = roundQ10(int64_t(std::min(width, height)) * 922);
        if (active.maxFaceSize == 0 || active.maxFaceSize > static_cast<uint32_t>(limit))
            active.maxFaceSize = static_cast<uint32_t>(limit);
        buildScaleTable(m, static_cast<int32_t>(active.maxFaceSize));
        rebuildFrame = 0;
    }
    if (!greyImage[0] || !greyImage[0]->buffer) {
        int status = allocFrameBuffers(width, height, 0);
        if (status == kFsOk && !still && active.cycleLength > 1) status = allocFrameBuffers(width, height, 1);
        if (status != kFsOk) {
            freeFrameBuffers();
            return kFsNoMemory;
        }
    }
    callback = cb ? cb : noProgress;
    userData = data;

    if (frameInfo && frameInfo->reserved) return kFsUnsupported;
    ScanImage* grey = greyImage[0];
    // One buffer of luma then interleaved chroma, as the scan image lays them out: a frame of
    // even size is read where it is for this call.
    const bool inPlace = !still && image->format == 14 && image->pixels && (width & 1) == 0 &&
                         (height & 1) == 0 && grey->width == static_cast<uint32_t>(width) &&
                         grey->height == static_cast<uint32_t>(height);
    if (inPlace) {
        grey->data = const_cast<uint8_t*>(static_cast<const uint8_t*>(image->pixels));
    } else {
        const FdRect whole{0, 0, std::min<int32_t>(width, static_cast<int32_t>(grey->width)),
                           std::min<int32_t>(height, static_cast<int32_t>(grey->height))};
        if (convertFrame(image, whole, 0) != kFsOk) {
            freeFrameBuffers();
            return kFsBadArgument;
        }
    }
    takeFrameInfo(frameInfo);

    int status = kFsOk;
    if (!still) {
        if (cycleLengthNow <= 0 || cycleLengthNow > static_cast<int32_t>(active.cycleLength))
            cycleLengthNow = static_cast<int32_t>(active.cycleLength);
        status = detect();
        // The caller's buffer is not the scanner's to keep.
        if (inPlace && greyImage[0] == grey) grey->data = grey->buffer;
        ++framesProcessed;
        selectMainFace();
    } else {
        const ScanImage* grey = greyImage[0];
        const int32_t gw = static_cast<int32_t>(grey->width), gh = static_cast<int32_t>(grey->height);
        searchRect = FdRect{0, 0, gw, gh};
        if (active.searchWidthPercent < 100 || active.searchHeightPercent < 100) {
            const int32_t w = static_cast<int32_t>(int64_t(gw) * active.searchWidthPercent / 100);
            const int32_t h = static_cast<int32_t>(int64_t(gh) * active.searchHeightPercent / 100);
            searchRect = FdRect{(gw - w) / 2, (gh - h) / 2, w, h};
        }
        int32_t U = computeWorkEstimate();
        int32_t announced = U + U * 25 / 100;
        if (flags & kFlagSecondPass) announced *= 2;
        bool stopped = callback(userData, 0, announced) != 0;
        if (!stopped) {
            if (!analyseFrame()) {
                status = kFsNoMemory;
            } else {
                skinRect[0] = FdRect{0, 0, gw, gh};
                if (fs->colourFlag) buildSkinMap(0, 0, gw, gh);
                buildRegionIntegrals(&searchRect, 1);
                stopped = callback(userData, 1, U * 25 / 100) != 0;
            }
        }
        if (stopped) {
            status = kFsStopped;
        } else if (status == kFsOk) {
            if (fs->colourFlag && (flags & kFlagColour)) {
                const int pass = fs->skinCoverage[1] > 512 ? 2 : fs->skinCoverage[2] > 10 ? 1 : 0;
                setScanPass(pass);
            } else {
                setScanPass(fs->thresholdSelector);
            }
            status = scanAllScales();
            if (!listEmpty(&resultList)) groupDetections();
            if (status == kFsOk) status = evenedLightLook();
            if (status == kFsOk) {
                if ((flags & kFlagSecondPass) && listEmpty(&resultList) && fs->lumaMedian > 39) {
                    status = secondPass();
                } else {
                    locateEyes();
                }
            }
            if (status != kFsStopped) callback(userData, 2, 0);
        }
        ++framesProcessed;
        selectMainFace();
    }
    if (status != kFsOk) return status;
    if (listEmpty(&resultList)) return kFsNoFace;
    if (still) return kFsOk;
    for (FdLink* l = resultList.next; l != &resultList; l = l->next)
        if (nodeFromLink(l)->trackState > 1) return kFsOk;
    return kFsNoFace;
}

namespace {

// A still frame without a face is looked at again with its light evened when its brightest
// columns (or rows), smoothed over a tenth of the frame, are this many times brighter than
// its darkest (Q10). About one evenly lit portrait in ten reads above it.
constexpr uint32_t kUnevenLight = 2048;
// The smoothing half-width, in 1/1024 of the frame's extent along the profile.
constexpr int32_t kLightSmoothing = 51;
// The most a dark column or row is brightened (Q8).
constexpr uint32_t kMostGain = 1024;
// Smoothing windows a face found on the lifted frame spans along a lifted direction. Faces the
// lift brings back span 2.4 windows and more (training people's side-lit heads); the stripes of
// a flag beside a portrait found on its lift's edge span 1.1.
constexpr int32_t kSpannedWindows = 2;

// The smoothing half-width along a profile of n columns or rows.
int32_t smoothingOf(int32_t n) {
    return std::max<int32_t>(1, int32_t((int64_t(n) * kLightSmoothing) >> 10));
}

// Mean luma per column (or per row) over every fourth line across, smoothed by a box of
// kLightSmoothing, in 1/16 levels: the light's fall along that direction with the scene
// averaged out across it. A face lit from one side keeps its own shading at finer scales.
void lightProfile(const uint8_t* luma, int32_t W, int32_t H, bool columns, uint32_t* out, uint32_t* work) {
    const int32_t n = columns ? W : H;
    for (int32_t i = 0; i < n; ++i) work[i] = 0;
    uint32_t lines = 0;
    if (columns) {
        for (int32_t y = 0; y < H; y += 4, ++lines)
            for (int32_t x = 0; x < W; ++x) work[x] += luma[size_t(y) * W + x];
    } else {
        for (int32_t y = 0; y < H; ++y) {
            uint32_t s = 0;
            lines = 0;
            for (int32_t x = 0; x < W; x += 4, ++lines) s += luma[size_t(y) * W + x];
            work[y] = s;
        }
    }
    const int32_t r = smoothingOf(n);
    // Running box sum with the ends repeated.
    uint64_t sum = 0;
    auto at = [&](int32_t i) { return uint64_t(work[std::clamp(i, 0, n - 1)]); };
    for (int32_t i = -r; i <= r; ++i) sum += at(i);
    const uint64_t count = uint64_t(2 * r + 1) * std::max<uint32_t>(lines, 1);
    for (int32_t i = 0; i < n; ++i) {
        out[i] = uint32_t(std::max<uint64_t>(1, (sum * 16) / count));  // 1/16 luma levels
        sum += at(i + r + 1);
        sum -= at(i - r);
    }
}

// Gain per column or row (Q8) that lifts each to the brightest, or false when the light is
// even enough along that direction.
bool evenGains(const uint32_t* profile, int32_t n, uint16_t* gain) {
    uint32_t hi = 0, lo = UINT32_MAX;
    for (int32_t i = 0; i < n; ++i) hi = std::max(hi, profile[i]), lo = std::min(lo, profile[i]);
    if (uint64_t(hi) * 1024 < uint64_t(lo) * kUnevenLight) return false;
    for (int32_t i = 0; i < n; ++i)
        gain[i] = uint16_t(std::min<uint64_t>(kMostGain, (uint64_t(hi) * 256 + profile[i] / 2) / profile[i]));
    return true;
}

}  // namespace

int FaceScanner::evenedLightLook() {
    // Only a frame where the first look found nothing: found faces keep their boxes.
    if (!listEmpty(&resultList)) return kFsOk;
    ScanImage* grey = greyImage[0];
    if (!grey || !grey->data) return kFsOk;
    const int32_t W = static_cast<int32_t>(grey->width), H = static_cast<int32_t>(grey->height);
    if (W < 8 || H < 8) return kFsOk;
    const int32_t longer = std::max(W, H);
    const uint32_t profileBytes = uint32_t(sizeof(uint32_t)) * uint32_t(longer) * 2;
    const uint32_t gainBytes = uint32_t(sizeof(uint16_t)) * uint32_t(W + H);
    auto* block = static_cast<uint8_t*>(allocator->ops->allocate(allocator, profileBytes + gainBytes));
    if (!block) return kFsOk;  // the first look stands
    uint32_t* profile = reinterpret_cast<uint32_t*>(block);
    uint32_t* work = profile + longer;
    uint16_t* columnGain = reinterpret_cast<uint16_t*>(block + profileBytes);
    uint16_t* rowGain = columnGain + W;
    uint8_t* luma = grey->data;
    lightProfile(luma, W, H, true, profile, work);
    const bool acrossColumns = evenGains(profile, W, columnGain);
    lightProfile(luma, W, H, false, profile, work);
    const bool acrossRows = evenGains(profile, H, rowGain);
    if (!acrossColumns) std::fill_n(columnGain, W, uint16_t(256));
    if (!acrossRows) std::fill_n(rowGain, H, uint16_t(256));
    uint8_t* kept = nullptr;
    if (acrossColumns || acrossRows)
        kept = static_cast<uint8_t*>(allocator->ops->allocate(allocator, uint32_t(W) * uint32_t(H)));
    if (!kept) {
        allocator->ops->free(allocator, block);
        return kFsOk;
    }
    std::copy_n(luma, size_t(W) * H, kept);
    for (int32_t y = 0; y < H; ++y) {
        uint8_t* row = luma + size_t(y) * W;
        const uint32_t g = rowGain[y];
        for (int32_t x = 0; x < W; ++x) {
            const uint32_t v = (uint32_t(row[x]) * columnGain[x] * g + (1u << 15)) >> 16;
            row[x] = uint8_t(std::min<uint32_t>(v, 255));
        }
    }
    allocator->ops->free(allocator, block);

    buildRegionIntegrals(&searchRect, 1);
    const int status = scanAllScales();
    if (!listEmpty(&resultList)) groupDetections();
    // The lift evens light that falls over the profile's smoothing window or more: a fall of
    // light becomes a ramp at least a window wide. A face it brings back spans such a ramp and as
    // much again; across a narrower box the lift is near one gain, which the window's own
    // normalisation undoes, and a find there comes from the lift's edges (a flag's stripes).
    for (FdLink* l = resultList.next; l != &resultList;) {
        ResultNode* n = nodeFromLink(l);
        l = l->next;
        const bool spansColumns = acrossColumns && n->detectionBox.w >= kSpannedWindows * (2 * smoothingOf(W) + 1);
        const bool spansRows = acrossRows && n->detectionBox.h >= kSpannedWindows * (2 * smoothingOf(H) + 1);
        if (!spansColumns && !spansRows) freeResultNode(allocator, n);
    }
    // Eyes and everything after read the frame as it came.
    std::copy_n(kept, size_t(W) * H, luma);
    allocator->ops->free(allocator, kept);
    buildRegionIntegrals(&searchRect, 1);
    return status;
}

int FaceScanner::secondPass() {
    FrameState* fs = frameState;
    const int32_t oldTone = fs->toneMode;
    const int oldSelector = fs->thresholdSelector;
    fs->toneMode = 4;
    setScanPass(1);
    if (fs->toneMode == oldTone && fs->thresholdSelector == oldSelector) return kFsOk;
    const ScanImage* grey = greyImage[0];
    if (oldSelector == 0) {
        skinRect[0] = FdRect{0, 0, static_cast<int32_t>(grey->width), static_cast<int32_t>(grey->height)};
        if (fs->colourFlag)
            buildSkinMap(0, 0, static_cast<int32_t>(grey->width), static_cast<int32_t>(grey->height));
    }
    if (fs->toneMode != oldTone || oldSelector == 0) buildRegionIntegrals(&searchRect, 1);
    setScanPass(0);
    const int status = scanAllScales();
    if (status != kFsOk) {
        if (!listEmpty(&resultList)) groupDetections();
        return status;
    }
    if (!listEmpty(&resultList) && fs->colourFlag) {
        // Prefer the detections with the most skin: strong, else fair, else all.
        bool anyStrong = false, anyFair = false;
        for (FdLink* l = resultList.next; l != &resultList; l = l->next) {
            ResultNode* n = nodeFromLink(l);
            const FdRect& d = n->detectionBox;
            const int64_t a = (int64_t(d.w) * d.h) / 4;
            const int64_t S = skinSumOf(skinIntegral[0], d);
            n->active = (S >= ((a * fs->skinThreshold2) >> 16) ? 2 : 0) |
                        (S >= ((a * fs->skinThreshold1) >> 16) ? 1 : 0);
            anyStrong = anyStrong || (n->active & 2);
            anyFair = anyFair || (n->active & 1);
        }
        const int keep = anyStrong ? 2 : anyFair ? 1 : 0;
        if (keep) {
            for (FdLink* l = resultList.next; l != &resultList;) {
                ResultNode* n = nodeFromLink(l);
                l = l->next;
                if (!(n->active & keep)) freeResultNode(allocator, n);
            }
        }
        for (FdLink* l = resultList.next; l != &resultList; l = l->next) nodeFromLink(l)->active = 0;
    }
    if (!listEmpty(&resultList)) groupDetections();
    locateEyes();
    return kFsOk;
}

VM_FD_NAMESPACE_END
