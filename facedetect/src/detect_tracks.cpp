// Tracking mode's frame flow: the scan for new faces spread over a cycle of frames, the
// search for every known face in each frame, cuts, the life of tracks and the adaptation of
// the scan effort to the caller's frame values. The header tells the choices made here.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "eye_routines.h"
#include "tracking.h"

VM_FD_NAMESPACE_BEGIN

namespace {

// Moves every node of `from` to the end of `to`.
void moveNodes(FdLink* from, FdLink* to) {
    moveNodesAfter(from, from, to);
}

int64_t areaOf(const FdRect& r) {
    return int64_t(r.w) * r.h;
}

// Two boxes of one face: their overlap covers more than `percent` of the smaller one.
bool overlapsSmaller(const FdRect& a, const FdRect& b, int64_t percent) {
    const int64_t smaller = std::min(areaOf(a), areaOf(b));
    return smaller > 0 && overlapArea(a, b) * 100 > smaller * percent;
}

// The square of the box's mean side about its centre (positions outside the image are left
// to the search, which keeps to the built integrals).
FdRect squareOf(const FdRect& b) {
    const int32_t side = (b.w + b.h) / 2;
    return FdRect{b.x + b.w / 2 - side / 2, b.y + b.h / 2 - side / 2, side, side};
}

// The rectangle r grown by `margin` on every side and cut to the image.
FdRect grownWithin(const FdRect& r, int32_t margin, int32_t width, int32_t height) {
    const int32_t x0 = std::max(0, r.x - margin), y0 = std::max(0, r.y - margin);
    const int32_t x1 = std::min(width, r.x + r.w + margin), y1 = std::min(height, r.y + r.h + margin);
    return FdRect{x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

FdRect unionOf(const FdRect& a, const FdRect& b) {
    if (a.w <= 0 || a.h <= 0) return b;
    if (b.w <= 0 || b.h <= 0) return a;
    const int32_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const int32_t x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
    return FdRect{x0, y0, x1 - x0, y1 - y0};
}

// The supported roll nearest to `roll` + `turn`, for a second search of a face that turned.
int32_t turnedRoll(int32_t roll, int32_t turn) {
    int32_t a = roll + turn;
    while (a > 180) a -= 360;
    while (a <= -180) a += 360;
    int32_t best = 0, bestDistance = INT32_MAX;
    for (int16_t c : kAllowedAngles) {
        int32_t d = a - c;
        while (d > 180) d -= 360;
        while (d <= -180) d += 360;
        d = std::abs(d);
        if (d < bestDistance) best = c, bestDistance = d;
    }
    return best;
}

// Histogram of the frame for the cut test: 64 luma bins, then 32 Cb and 32 Cr bins, from a
// grid of about 16,000 samples.
uint32_t frameHistogram(const ScanImage* grey, uint32_t out[128]) {
    std::memset(out, 0, 128 * sizeof(uint32_t));
    const uint32_t W = grey->width, H = grey->height;
    if (W < 2 || H < 2) return 0;
    const uint32_t step = std::max<uint32_t>(2, intSqrt(W * H / 16384u)) & ~1u;
    const uint8_t* chroma = grey->data + size_t(W) * H;
    uint32_t n = 0;
    for (uint32_t y = 0; y < H; y += step) {
        const uint8_t* row = grey->data + size_t(y) * W;
        const uint8_t* pairs = chroma + size_t(y / 2) * W;
        for (uint32_t x = 0; x < W; x += step) {
            ++out[row[x] >> 2];
            ++out[64 + (pairs[x & ~1u] >> 3)];
            ++out[96 + (pairs[(x & ~1u) + 1] >> 3)];
            ++n;
        }
    }
    return n;
}

}  // namespace

void FaceScanner::swapBufferSets() {
    std::swap(greyImage[0], greyImage[1]);
    std::swap(sumImage[0], sumImage[1]);
    std::swap(sqsumImage[0], sqsumImage[1]);
    std::swap(skinMap[0], skinMap[1]);
    std::swap(skinIntegral[0], skinIntegral[1]);
    std::swap(integralRect[0], integralRect[1]);
    std::swap(skinRect[0], skinRect[1]);
    frameState = frameState == &frameStates[0] ? &frameStates[1] : &frameStates[0];
    // The cascade walk's tolerance belongs to the frame the tests read.
    const int32_t tone = frameState->toneMode;
    tolerance = (tone >= 1 && tone <= 3) ? 70 : active.thresholdOffset;
}

void FaceScanner::adaptScanEffort() {
    if (!frameInfoSeen || frameInfoMissing) return;
    const int64_t target = active.trackingLevel;
    const int64_t mean = frameInfoMean;
    const int32_t shortest = std::max<int32_t>(1, static_cast<int32_t>(cycleSlices));
    if (mean * 100 < target * 80) {
        // Raise the effort: a shorter cycle, then a higher level, then dense confirmation.
        if (cycleLengthNow > shortest)
            --cycleLengthNow;
        else if (adaptLevel < 80)
            adaptLevel += 20;
        else
            adaptOptions |= 2;
    } else if (mean >= target) {
        if (adaptOptions != 0)
            adaptOptions = 0;
        else if (adaptLevel > 0)
            adaptLevel -= 20;
        else if (cycleLengthNow < static_cast<int32_t>(active.cycleLength))
            ++cycleLengthNow;
    }
}

void FaceScanner::takeFrameInfo(const FaceScannerFrameInfo* info) {
    if (!info || info->size < 12 || info->frameValue == 0 || info->frameLevel == 0) {
        frameInfoMissing = 1;
        return;
    }
    frameInfoSeen = 1;
    frameInfoMissing = 0;
    std::memmove(frameInfoHistory + 1, frameInfoHistory, sizeof(int32_t) * 8);
    frameInfoHistory[0] = info->frameValue;
    const int32_t n = std::clamp(frameInfoHistoryLength, 1, 9);
    int64_t sum = 0;
    for (int32_t i = 0; i < n; ++i) sum += frameInfoHistory[i];
    frameInfoMean = static_cast<int32_t>(sum / n);
    if (n < 9 && n < std::max<int32_t>(2, static_cast<int32_t>(active.cycleLength)))
        frameInfoHistoryLength = n + 1;
    frameInfoLevel = info->frameLevel;
    if (info->frameLevel >= 110)
        active.trackingLevel = 0;
    else if (info->frameLevel <= 100)
        active.trackingLevel = requested.trackingLevel;
}

void FaceScanner::rescaleTracks(int32_t width, int32_t height) {
    const int64_t fx = int64_t(width) * 1024 / frameWidth, fy = int64_t(height) * 1024 / frameHeight;
    auto scaled = [&](FdRect& r) {
        r = FdRect{static_cast<int32_t>((r.x * fx + 512) >> 10), static_cast<int32_t>((r.y * fy + 512) >> 10),
                   static_cast<int32_t>((r.w * fx + 512) >> 10),
                   static_cast<int32_t>((r.h * fy + 512) >> 10)};
    };
    for (FdLink* l = resultList.next; l != &resultList; l = l->next) {
        ResultNode* n = nodeFromLink(l);
        scaled(n->reportedBox);
        scaled(n->detectionBox);
        scaled(n->boxCopy);
        if (auto* st = static_cast<TrackState*>(n->owned[4])) {
            scaled(st->scanBox);
            scaled(st->predicted);
            scaled(st->previousDetection);
            st->ringCount = 0;
            st->motionX = st->motionY = 0;
            st->carried = 0;
        }
        // Profiles of the old size no longer match: they are taken again where the face is found.
        if (n->owned[5]) {
            allocator->ops->free(allocator, n->owned[5]);
            n->owned[5] = nullptr;
        }
    }
    cutSamples = 0;
}

int FaceScanner::detect() {
    if (callback(userData, 0, -1) != 0) return kFsStopped;
    const ScanImage* grey = greyImage[0];
    const int32_t gw = static_cast<int32_t>(grey->width), gh = static_cast<int32_t>(grey->height);
    const FdRect whole{0, 0, gw, gh};
    const bool colour = (flags & kFlagColour) != 0;

    // A cut: the frame's histogram moves by much more than between the frames before it.
    {
        uint32_t histogram[128];
        const uint32_t n = frameHistogram(grey, histogram);
        bool cut = false;
        if (n > 0 && cutSamples == n) {
            uint64_t moved = 0;
            for (int i = 0; i < 128; ++i)
                moved += uint64_t(std::llabs(int64_t(histogram[i]) - cutHistogram[i]));
            // The share of the samples' mass that moved, in 1/1024 (three histograms of n each).
            const int32_t distance = static_cast<int32_t>(moved * 512 / (3 * uint64_t(n)));
            int64_t recent = 0;
            for (int i = 0; i < cutDistanceCount; ++i) recent += cutDistances[i];
            const int64_t usual = cutDistanceCount ? recent / cutDistanceCount : 0;
            cut = distance > 150 && distance > 4 * usual;
            if (cut) {
                cutDistanceCount = 0;
            } else {
                std::memmove(cutDistances + 1, cutDistances, sizeof(int32_t) * 3);
                cutDistances[0] = distance;
                cutDistanceCount = std::min(cutDistanceCount + 1, 4);
            }
        } else {
            cutDistanceCount = 0;
        }
        std::memcpy(cutHistogram, histogram, sizeof histogram);
        cutSamples = n;
        if (cut) {
            // Every track ends; the scan starts again on this frame, with its first entry.
            if (!listEmpty(&resultList)) {
                clearResultList();
                ++resultChangeCounter;
            }
            sliceIndex = INT32_MAX;
            cycleFrame = 0;
        }
    }
    adaptScanEffort();

    // The current frame's statistics; the selector starts each frame as in still mode. The
    // brightening a dark frame chose holds for the rest of its cycle and is chosen afresh when
    // the next one starts.
    const bool newCycle = sliceIndex >= cycleFrames;
    frameState = &frameStates[0];
    if (newCycle) frameState->toneMode = 0;
    frameState->thresholdSelector = colour ? 1 : 0;
    frameState->skinThresholdInUse = colour ? frameState->skinThreshold1 : 0;
    if (!analyseFrame()) return kFsNoMemory;

    // A new cycle: its length, entry, steps and size band.
    if (newCycle) {
        sliceIndex = 0;
        cycleFrames = std::max(1, cycleLengthNow);
        cycleBuildSlices =
            cycleFrames > 1 ? std::clamp<int32_t>(static_cast<int32_t>(cycleSlices), 1, cycleFrames - 1) : 1;
        active.sliceDivisor = cycleFrames > 1 ? static_cast<uint32_t>(100 * cycleBuildSlices) : 1;
        cycleEntry = entryCount > 0 ? cycleFrame % entryCount : 0;
        ++cycleFrame;
        cycleStepFloor = listEmpty(&resultList) ? 2 : baseStep;
        cycleBaseStep = baseStep;
        ++gridPhase;
        // The size band of the tracked faces (flag 0x40), kept for a while after the last one.
        int32_t low = INT32_MAX, high = 0;
        for (FdLink* l = resultList.next; l != &resultList; l = l->next) {
            const int32_t w = nodeFromLink(l)->detectionBox.w;
            low = std::min(low, (w * 716 + 512) >> 10);
            high = std::max(high, (w * 1434 + 512) >> 10);
        }
        if (low <= high) {
            trackSizeLow = low;
            trackSizeHigh = high;
            bandCountdown = trackKeepExtra;
        } else if (bandCountdown > 0) {
            bandCountdown -= std::min(bandCountdown, cycleFrames);
        } else {
            trackSizeLow = INT32_MAX;
            trackSizeHigh = 0;
        }
    }
    if (cycleFrames > 1 && (!greyImage[1] || !greyImage[1]->buffer)) {
        // The cycle grew longer than the one the buffers were made for.
        if (allocFrameBuffers(frameWidth, frameHeight, 1) != kFsOk) return kFsNoMemory;
    }
    const bool twoSets = cycleFrames > 1;

    // The search for new faces: this frame's share of the cycle's scan.
    int64_t tracks = 0;
    for (FdLink* l = resultList.next; l != &resultList; l = l->next) ++tracks;
    const bool searchNew = tracks < candidateLimit;
    trackCandidateCeiling = int64_t(resultChangeCounter) + (int64_t(candidateLimit) - tracks);
    const int32_t roll = entryCount > 0 ? entryRolls[cycleEntry] : 0;
    const int32_t view = entryCount > 0 ? entryViews[cycleEntry] : 0;
    FdLink* lastTrack = resultList.prev;
    const uint32_t counterBefore = resultChangeCounter;
    int status = kFsOk;
    searchRect = whole;
    auto chooseSelector = [&]() {
        FrameState* fs = frameState;
        if (fs->colourFlag && colour)
            setScanPass(fs->skinCoverage[1] > 512 ? 2 : fs->skinCoverage[2] > 10 ? 1 : 0);
        else
            setScanPass(fs->thresholdSelector);
    };
    if (!twoSets) {
        skinRect[0] = whole;
        if (frameState->colourFlag) buildSkinMap(0, 0, gw, gh);
        FdRect built = whole;
        buildRegionIntegrals(&built, 1);
        chooseSelector();
        if (searchNew) status = scanFrameSlice(roll, view);
    } else {
        if (sliceIndex == 0) {
            // The cycle's scan reads this frame, kept in the second buffer set.
            const size_t bytes = size_t(gw) * gh + size_t(gw) * (frameHeight / 2);
            std::memcpy(greyImage[1]->data, grey->data, bytes);
            frameStates[1] = frameStates[0];
            skinRect[1] = whole;
            for (FdLink* l = resultList.next; l != &resultList; l = l->next) {
                ResultNode* n = nodeFromLink(l);
                if (TrackState* st = trackStateOf(allocator, n)) st->scanBox = n->detectionBox;
            }
        }
        swapBufferSets();
        if (sliceIndex == 0 && frameState->colourFlag) buildSkinMap(0, 0, gw, gh);
        if (sliceIndex < cycleBuildSlices) {
            FdRect built = whole;
            buildRegionIntegrals(&built, 1);
            if (sliceIndex == cycleBuildSlices - 1) chooseSelector();
        } else if (searchNew) {
            // The scan keeps out of the faces already followed, where they were in its frame.
            auto swapScanBoxes = [&]() {
                if (lastTrack == &resultList) return;
                for (FdLink* l = resultList.next;; l = l->next) {
                    ResultNode* n = nodeFromLink(l);
                    if (auto* st = static_cast<TrackState*>(n->owned[4]))
                        std::swap(n->reportedBox, st->scanBox);
                    if (l == lastTrack) break;
                }
            };
            swapScanBoxes();
            status = scanFrameSlice(roll, view);
            swapScanBoxes();
        }
        swapBufferSets();
    }

    // The scan's candidates, grouped among themselves, become tracks unless a track follows
    // their face already.
    FdLink fresh;
    listInit(&fresh);
    moveNodesAfter(&resultList, lastTrack, &fresh);
    if (!listEmpty(&fresh)) {
        FdLink held;
        listInit(&held);
        moveNodes(&resultList, &held);
        moveNodes(&fresh, &resultList);
        groupDetections();
        moveNodes(&resultList, &fresh);
        moveNodes(&held, &resultList);
    }
    uint32_t adopted = 0;
    while (!listEmpty(&fresh)) {
        ResultNode* n = nodeFromLink(fresh.next);
        listUnlink(&n->link);
        bool known = false;
        for (FdLink* l = resultList.next; l != &resultList && !known; l = l->next) {
            const ResultNode* t = nodeFromLink(l);
            const TrackState* st = static_cast<const TrackState*>(t->owned[4]);
            const FdRect& there = twoSets && st ? st->scanBox : t->detectionBox;
            known = overlapsSmaller(n->detectionBox, there, 40);
        }
        TrackState* st = known ? nullptr : trackStateOf(allocator, n);
        if (!st) {
            freeResultNode(allocator, n);
            continue;
        }
        n->result.id = ++nextTrackId;
        n->trackState = (flags & kFlagReportAtOnce) ? 2 : 1;
        n->missCount = 0;
        st->scanBox = n->detectionBox;
        st->detected = 1;
        if (twoSets) {
            // Its profiles come from the frame it was found in, to be followed into this one.
            st->carried = 1;
            swapBufferSets();
            buildTrackProfiles(n);
            swapBufferSets();
        } else {
            st->foundNow = 1;
        }
        listAppend(&resultList, &n->link);
        ++adopted;
    }
    // Candidates that joined a known face change nothing the caller sees.
    resultChangeCounter = counterBefore + adopted;
    // The dense grid is for finding a first face: once one is followed, the next frame starts a
    // cycle at the base step.
    if (adopted > 0 && cycleStepFloor < cycleBaseStep) sliceIndex = cycleFrames;

    // Every track in this frame: its search area's integrals first.
    if (twoSets && !listEmpty(&resultList)) {
        FdRect area{0, 0, 0, 0};
        for (FdLink* l = resultList.next; l != &resultList; l = l->next) {
            const ResultNode* n = nodeFromLink(l);
            const TrackState* st = static_cast<const TrackState*>(n->owned[4]);
            // The searches reach 0.9 of the side around the box's centre; a face still to be
            // followed from the scan's frame may have moved half its side more.
            const FdRect& b = n->detectionBox;
            const int32_t side = std::max(b.w, b.h);
            int32_t reach = side / 2 + 4;
            if (st && st->carried) reach += side / 2;
            if (st) reach += (std::abs(st->motionX) + std::abs(st->motionY)) / 16;
            area = unionOf(area, grownWithin(b, reach, gw, gh));
        }
        if (area.w > 0 && area.h > 0) {
            skinRect[0] = area;
            if (frameState->colourFlag) buildSkinMap(area.x, area.y, area.w, area.h);
            FdRect built = area;
            buildRegionIntegrals(&built, 0);
            trackSearchRect = area;
        }
    }
    if (!listEmpty(&resultList)) {
        FdLink* last = resultList.prev;
        for (FdLink* l = resultList.next;; l = l->next) {
            ResultNode* t = nodeFromLink(l);
            TrackState* st = trackStateOf(allocator, t);
            if (st && st->foundNow) {
                st->foundNow = 0;
                t->missCount = 0;
                buildTrackProfiles(t);
            } else if (st) {
                const FdRect before = t->detectionBox;
                FdRect expected = before;
                if (st->carried) {
                    if (trackByProfiles(t)) expected = t->detectionBox;
                } else {
                    expected.x += st->motionX / 16;
                    expected.y += st->motionY / 16;
                }
                const FdRect square = squareOf(expected);
                bool found = false;
                const int32_t rolls[3] = {t->detectionRoll, turnedRoll(t->detectionRoll, 30),
                                          turnedRoll(t->detectionRoll, -30)};
                const int tries = t->detectionView == 0 ? 3 : 1;
                for (int k = 0; k < tries && !found; ++k) {
                    if (searchAroundBox(square, rolls[k], t->detectionView, secondStep, 1) != 1) continue;
                    ResultNode* d = nodeFromLink(resultList.prev);
                    if (isPlausibleTrack(t, d->detectionBox)) {
                        t->detectionBox = d->detectionBox;
                        t->boxCopy = d->detectionBox;
                        t->score = d->score;
                        t->hits = d->hits;
                        t->detectionRoll = d->detectionRoll;
                        t->result.roll = d->result.roll;
                        t->result.strength = d->result.strength;
                        found = true;
                    }
                    freeResultNode(allocator, d);
                }
                if (found) {
                    t->missCount = 0;
                    ++st->detected;
                    buildTrackProfiles(t);
                } else {
                    // Not seen by the cascades: follow the profiles where the box stays a face.
                    t->detectionBox = expected;
                    if (!st->carried && trackByProfiles(t) && checkSkinCoverage(t, t->detectionBox, false))
                        buildTrackProfiles(t);
                    else if (!st->carried)
                        t->detectionBox = before;
                    ++t->missCount;
                }
                st->carried = 0;
            } else {
                ++t->missCount;  // no memory for its state: it cannot be followed
            }
            if (l == last) break;
        }
    }

    // Lost tracks end; tracks seen twice are confirmed.
    const int32_t tone = frameStates[0].toneMode;
    const int32_t keep = (tone == 1 || tone == 2 || tone == 4) ? 2 * trackKeep : trackKeep;
    for (FdLink* l = resultList.next; l != &resultList;) {
        ResultNode* t = nodeFromLink(l);
        l = l->next;
        const TrackState* st = static_cast<const TrackState*>(t->owned[4]);
        if (t->trackState < 2 && st && st->detected >= 2) t->trackState = 2;
        if (t->missCount > (t->trackState < 2 ? 2 : keep)) {
            freeResultNode(allocator, t);
            ++resultChangeCounter;
        }
    }
    // One face, one track: the older track's id lives on.
    for (bool again = true; again;) {
        again = false;
        ResultNode* older = nullptr;
        for (FdLink* a = resultList.next; a != &resultList && !older; a = a->next)
            for (FdLink* b = a->next; b != &resultList; b = b->next) {
                const FdRect& ba = nodeFromLink(a)->detectionBox;
                const FdRect& bb = nodeFromLink(b)->detectionBox;
                const int64_t inter = overlapArea(ba, bb);
                if (inter * 10 > areaOf(ba) * 4 && inter * 10 > areaOf(bb) * 4) {
                    older = nodeFromLink(a);
                    break;
                }
            }
        if (older) {
            mergeWithOverlappingTrack(older);
            again = true;
        }
    }
    removeOverlappingTracks();
    smoothTracks();
    if (maxTracks > 0) {
        // Only the tracks nearest the frame centre stay.
        for (;;) {
            int64_t count = 0, farthest = -1;
            ResultNode* drop = nullptr;
            for (FdLink* l = resultList.next; l != &resultList; l = l->next) {
                ResultNode* t = nodeFromLink(l);
                ++count;
                const FdRect& b = t->reportedBox;
                const int64_t dx = b.x + b.w / 2 - frameWidth / 2, dy = b.y + b.h / 2 - frameHeight / 2;
                if (dx * dx + dy * dy >= farthest) farthest = dx * dx + dy * dy, drop = t;
            }
            if (count <= maxTracks || !drop) break;
            freeResultNode(allocator, drop);
            ++resultChangeCounter;
        }
    }
    if (flags & (kFlagLocateEyes | kFlagEyeAttributes)) locateEyes();
    // The searches leave the roll and view of their last test; between frames there is none.
    curRoll = 0;
    curView = 0;
    ++sliceIndex;
    if (status == kFsOk && callback(userData, 1, 1) != 0) status = kFsStopped;
    if (status != kFsStopped) callback(userData, 2, 0);
    return status;
}

VM_FD_NAMESPACE_END
