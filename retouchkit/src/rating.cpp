// Face-guided rating: two marks from 1 to 5 from the same measurements as the automatic
// correction; the image is only read (apart from the temporary chroma order of Cr-first input).
#include <cstring>

#include "retouchkit/apply_format.h"
#include "retouchkit/face_guided.h"
#include "retouchkit/face_list.h"
#include "retouchkit/images.h"
#include "retouchkit/primitives.h"

namespace vmrk {

// Weighs the face against the whole image 3 to 1. Both curves must have 256 entries; an identity
// curve means no correction and adds no deviation.
uint8_t toneRatingFrom(const FaceToneEstimate& t) {
    // A full range of 255 maps to 255 and no range to 127: averaged white 240 and black 10 give
    // (230 + 255) / 2 = 242, hence contrast 22 * 5 / 35 = 3.
    const int32_t spread =
        ((((3 * t.faceWhite + t.wholeWhite) >> 2) - ((3 * t.faceBlack + t.wholeBlack) >> 2)) + 255) >> 1;
    int32_t deviation = 0;
    for (int32_t i = 0; i < 256; ++i) {
        const int32_t f = t.faceCurve[i] - i, w = t.wholeCurve[i] - i;
        deviation += (3 * (f < 0 ? -f : f) + (w < 0 ? -w : w)) >> 2;
    }
    const int32_t contrast = ((spread > 220 ? spread - 220 : 0) * 5) / 35;
    // A deviation sum of 4500, about 18 levels per entry, uses up all five brightness steps.
    const int32_t scaled = (5 * deviation) / 4500;
    const int32_t brightness = 5 - (scaled < 5 ? scaled : 5);
    // Contrast 2 and brightness 3 give 1 + 8 / 3 = 3. Full scores on both would give 6, hence the
    // cap.
    const int32_t mark = 1 + (contrast + 2 * brightness) / 3;
    return uint8_t(mark < 5 ? mark : 5);
}

uint8_t colourRatingFrom(const int32_t* red, const int32_t* green, const int32_t* blue) {
    const int32_t* curves[3] = {red, green, blue};
    int32_t sums[3] = {};
    for (int32_t c = 0; c < 3; ++c)
        for (int32_t i = 50; i <= 219; ++i) {
            const int32_t d = curves[c][i] - 1024;
            sums[c] += d < 0 ? -d : d;
        }
    // Averages over the 170 entries from 50 to 219. Each 16 of mean distance from 1024 adds one to
    // n, and since 6 - n is capped at 5, means below 32 still get the top mark; 80 or more gets 1.
    const int32_t n = (((sums[0] / 170 + sums[1] / 170 + sums[2] / 170) / 3) * 5) / 80;
    const int32_t mark = 6 - (n < 5 ? n : 5);
    return uint8_t(mark < 5 ? mark : 5);
}

// Either mark pointer may be null, and both marks are left untouched on failure. Once the set-up
// has been tried, control leaves only through restoreApplyFormat, even when the set-up itself
// failed.
int32_t coreRateImage(RetouchCore* core, const ImageDescriptor* image, const RetouchFaceEntry* entries,
                      int32_t count, uint8_t* toneRating, uint8_t* colourRating) {
    if (!core || !entries || !image || count < 1 || !imageHasPlanes(image)) return kKitBadArgument;
    core->callHistory |= kCoreCalledRate;
    core->allIdsZero = 0;
    int32_t status = checkFaceGuidedEntries(core, image, entries, count);
    if (status != kKitOk) return status;
    // The set-up takes the image as writable only to bring Cr-first chroma into Cb-first order;
    // it is put back before returning.
    auto* writable = const_cast<ImageDescriptor*>(image);
    status = setupApplyFormat(core, 0, nullptr, writable, nullptr, nullptr);
    if (status == kKitOk) {
        const ImageDescriptor work = core->format.applyImage;
        RetouchAllocator* a = core->allocator;
        const int32_t largest = largestFaceEntry(entries, count);
        if (largest < 0) {
            status = kKitNothingDone;
        } else {
            const KitRect region = faceCentreRegion(entries[largest].faceRect, formatFamily(work.format));
            ImageDescriptor faceCopy, wholeCopy;
            makeFaceGuidedCopies(a, &work, &region, &faceCopy, &wholeCopy);
            FaceToneEstimate tone;
            // Zeroed here, as gains is below, so that the releases after the estimates see null
            // pointers for whatever a failed estimate did not fill.
            std::memset(&tone, 0, sizeof tone);
            int32_t* gains[3] = {};
            status = estimateFaceTone(a, &wholeCopy, &faceCopy, &tone);
            if (status == kKitOk)
                status = estimateFaceColour(core, &faceCopy, &gains[0], &gains[1], &gains[2]);
            if (status == kKitOk) {
                if (toneRating) *toneRating = toneRatingFrom(tone);
                if (colourRating) *colourRating = colourRatingFrom(gains[0], gains[1], gains[2]);
            }
            for (int32_t* g : gains) kitFree(a, g);
            kitFree(a, tone.wholeCurve);
            kitFree(a, tone.faceCurve);
            RetouchAllocator::freeImage(a, &faceCopy);
            RetouchAllocator::freeImage(a, &wholeCopy);
        }
    }
    restoreApplyFormat(core, writable, nullptr);
    return status;
}

// A bad argument leaves the outputs as they were; later failures set them to 0, which lies outside
// the 1 to 5 scale.
int32_t engineRateImage(RetouchEngine* engine, const ImageDescriptor* image, const VMR_FACE* faces,
                        int32_t count, int32_t* toneRating, int32_t* colourRating) {
    if (!engine || !image || !faces || image->width < 64 || image->height < 64) return kKitBadArgument;
    engine->callHistory |= kEngineCalledRate;
    RetouchFaceEntry* entries = nullptr;
    int32_t status = buildFaceEntries(engine->allocator, faces, count, int32_t(image->width),
                                      int32_t(image->height), &entries);
    if (status != kKitOk) {
        // No marks were made: the outputs say so rather than keep what the caller had in them.
        if (toneRating) *toneRating = 0;
        if (colourRating) *colourRating = 0;
        return status;
    }
    uint8_t tone = 0, colour = 0;
    RetouchCore* core = engine->core;
    status = core->ops->rateImage(core, image, entries, count, &tone, &colour);
    // The entries belong to this call and are released whatever rateImage returned.
    kitFree(engine->allocator, entries);
    if (status != kKitOk) tone = colour = 0;
    if (toneRating) *toneRating = tone;
    if (colourRating) *colourRating = colour;
    return status;
}

}  // namespace vmrk
