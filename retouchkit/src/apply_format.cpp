/*
 * Prepares a core to work on an image in one of several pixel layouts. Setup copies the image
 * descriptor into the core's format state, installs the pixel reader and the three luminance
 * operations that suit the layout, then derives two reduced working sizes and their scale factors.
 * Chroma stored Cr first is reordered in the caller's own memory, and two flags in the state
 * remember it. A setup must therefore be followed by restoreApplyFormat on the same images, also
 * after a failure, before the next setup clears those flags.
 */
#include "retouchkit/apply_format.h"

#include <algorithm>
#include <cstring>

#include "retouchkit/images.h"
#include "retouchkit/primitives.h"

namespace vmrk {
namespace {

int32_t neverStop(void*, int32_t, int32_t) {
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Pixel readers
// ---------------------------------------------------------------------------------------------
inline const uint8_t* at(const ImageDescriptor* img, int p, int64_t x, int64_t y) {
    return img->planes[p].data + y * img->planes[p].stride + x;
}

// The readers check no bounds, so x and y must lie in the image; out receives three bytes,
// luminance first.
void readPlanar444(const ImageDescriptor* img, int32_t x, int32_t y, uint8_t* out) {
    out[0] = *at(img, 0, x, y);
    out[1] = *at(img, 1, x, y);
    out[2] = *at(img, 2, x, y);
}
void readPlanar422(const ImageDescriptor* img, int32_t x, int32_t y, uint8_t* out) {
    out[0] = *at(img, 0, x, y);
    out[1] = *at(img, 1, x / 2, y);
    out[2] = *at(img, 2, x / 2, y);
}
void readPlanar420(const ImageDescriptor* img, int32_t x, int32_t y, uint8_t* out) {
    out[0] = *at(img, 0, x, y);
    out[1] = *at(img, 1, x / 2, y / 2);
    out[2] = *at(img, 2, x / 2, y / 2);
}
void readSemiPlanar420(const ImageDescriptor* img, int32_t x, int32_t y, uint8_t* out) {
    out[0] = *at(img, 0, x, y);
    // Clearing the low bit of x lands on the first byte of a pair: columns 4 and 5 both read bytes
    // 4 and 5 of the chroma row.
    const uint8_t* pair = at(img, 1, x & ~1, y / 2);
    out[1] = pair[0];
    out[2] = pair[1];
}
void readPackedYCbYCr(const ImageDescriptor* img, int32_t x, int32_t y, uint8_t* out) {
    const uint8_t* p = at(img, 0, 2 * int64_t(x), y);
    out[0] = p[0];
    // Two pixels share four bytes, Y Cb Y Cr. For an odd x, p stands on the second Y, so Cb is one
    // byte back and Cr one ahead. An even x reads up to p[3], so a row must hold whole pairs.
    out[1] = (x & 1) ? p[-1] : p[1];
    out[2] = (x & 1) ? p[1] : p[3];
}
void readPackedCbYCrY(const ImageDescriptor* img, int32_t x, int32_t y, uint8_t* out) {
    const uint8_t* p = at(img, 0, 2 * int64_t(x), y);
    out[0] = p[1];
    // The order here is Cb Y Cr Y: for an odd x, p stands on Cr and Cb lies two bytes back.
    out[1] = (x & 1) ? p[-2] : p[0];
    out[2] = (x & 1) ? p[0] : p[2];
}

// ---------------------------------------------------------------------------------------------
// Luminance access of the two operation sets
// ---------------------------------------------------------------------------------------------
struct PlanarLuma {
    static uint8_t* ptr(const ImageDescriptor* img, int64_t x, int64_t y) {
        return img->planes[0].data + y * img->planes[0].stride + x;
    }
};
// Serves both packed layouts: luminance sits in every second byte, starting at byte 1 when chroma
// comes first and at byte 0 otherwise.
struct PackedLuma {
    static uint8_t* ptr(const ImageDescriptor* img, int64_t x, int64_t y) {
        return img->planes[0].data + y * img->planes[0].stride + 2 * x +
               (img->format == kFmtPacked422CbYCrY ? 1 : 0);
    }
};

bool rectInside(int64_t x, int64_t y, int64_t w, int64_t h, const ImageDescriptor* img) {
    return x >= 0 && y >= 0 && w >= 0 && h >= 0 && x + w <= img->width && y + h <= img->height;
}

// Structural similarity of box a and the mirror image of box b (K1 0.01, K2 0.03, L 255) in
// 1/1024 units. The products outgrow 64 bits on high-contrast boxes above about 128 pixels a
// side, so the evaluation runs in 128 bits.
template <typename Luma>
int32_t eyePatchScoreT(RetouchCore*, const ImageDescriptor* image, const KitRect* a, const KitRect* b) {
    if (!imageHasPlanes(image) || !a || !b || a->width <= 0 || a->height <= 0 || b->width <= 0 ||
        b->height <= 0)
        return 0;
    // The size of a governs the comparison; b only supplies its right edge and its top.
    const int64_t w = a->width, h = a->height;
    // Every pixel read must lie in the image: box a, and the columns of b read right to left.
    if (!rectInside(a->x, a->y, w, h, image) || !rectInside(int64_t(b->x) + b->width - w, b->y, w, h, image))
        return 0;
    int64_t sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (int64_t j = 0; j < h; ++j) {
        for (int64_t i = 0; i < w; ++i) {
            const int64_t va = *Luma::ptr(image, a->x + i, a->y + j);
            // Column 0 of a meets the rightmost column of b, which makes the comparison a mirrored
            // one.
            const int64_t vb = *Luma::ptr(image, int64_t(b->x) + b->width - 1 - i, b->y + j);
            sa += va;
            sb += vb;
            saa += va * va;
            sbb += vb * vb;
            sab += va * vb;
        }
    }
    using i128 = __int128;
    const i128 n = w * h;
    const i128 n2 = n * n;
    const i128 Sa = sa, Sb = sb;
    // L is the brightness term in 1/1024 units. 6659 is 1024 * (0.01 * 255)^2 rounded, and 59927
    // below is the same with 0.03. Scaling by n2 lets raw sums stand in for means, and it keeps
    // both divisors above zero even for black or flat boxes.
    const i128 L = (6659 * n2 + 2048 * Sa * Sb) / (Sa * Sa + Sb * Sb + ((6659 * n2) >> 10));
    const i128 score = L * (2048 * (n * sab - Sa * Sb) + 59927 * n2) /
                       (n * (i128(saa) + sbb) + ((59927 * n2) >> 10) - Sa * Sa - Sb * Sb);
    // The score carries the factor 1024 twice, so one is shifted out here; boxes that mirror each
    // other exactly end near 1024.
    return roundShift10(int32_t(score));
}

// Sums the luminance of the part of a box that lies in the image.
template <typename Luma>
int64_t boxLumaSum(const ImageDescriptor* image, const KitRect* r) {
    const int64_t x0 = r->x < 0 ? 0 : r->x;
    const int64_t y0 = r->y < 0 ? 0 : r->y;
    // Widening before the addition keeps x + width from overflowing. A box wholly outside the
    // image leaves the loops empty and sums to 0.
    const int64_t x1 = std::min<int64_t>(int64_t(r->x) + r->width, image->width);
    const int64_t y1 = std::min<int64_t>(int64_t(r->y) + r->height, image->height);
    int64_t sum = 0;
    for (int64_t y = y0; y < y1; ++y)
        for (int64_t x = x0; x < x1; ++x) sum += *Luma::ptr(image, x, y);
    return sum;
}

// Answers 2 only when b is strictly darker than a; a tie or a missing argument gives 1. Sums are
// compared, not means, so the boxes should be of like size.
template <typename Luma>
int32_t eyeChoiceT(RetouchCore*, const ImageDescriptor* image, const KitRect* a, const KitRect* b) {
    if (!imageHasPlanes(image) || !a || !b) return 1;
    return boxLumaSum<Luma>(image, b) < boxLumaSum<Luma>(image, a) ? 2 : 1;
}

// Brightens the luminance under a patch centred in the box; never lowers it.
template <typename Luma>
int32_t blendLumaPatchT(RetouchCore*, ImageDescriptor* image, const ImageDescriptor* patch,
                        const ImageDescriptor* mask, const KitRect* box, int32_t strength) {
    if (!imageHasPlanes(image) || !patch || !mask || !box || !patch->planes[0].data || !mask->planes[0].data)
        return 0;
    const uint32_t pw = patch->width, ph = patch->height;
    // An odd remainder rounds towards the right: a box 21 wide and a patch 16 wide give an offset
    // of (21 - 16 + 1) / 2 = 3.
    const int32_t left = wrapAdd(box->x, int32_t((uint32_t(box->width) - pw + 1u) / 2u));
    const int32_t top = wrapAdd(box->y, int32_t((uint32_t(box->height) - ph + 1u) / 2u));
    const int64_t k = strength & 0xFFFFFF;
    for (uint32_t j = 0; j < ph; ++j) {
        const int64_t y = int64_t(top) + j;
        if (y < 0 || y >= image->height) continue;  // a box smaller than the patch must not write outside
        for (uint32_t i = 0; i < pw; ++i) {
            const int64_t x = int64_t(left) + i;
            if (x < 0 || x >= image->width) continue;
            // Patch and mask are indexed by the patch's width, not by their strides, so both must
            // be tightly packed and the mask at least as large as the patch.
            const int32_t d = patch->planes[0].data[int64_t(j) * pw + i];
            const int64_t m = mask->planes[0].data[int64_t(j) * pw + i];
            uint8_t* p = Luma::ptr(image, x, y);
            const int32_t v = *p;
            const int32_t s = v + d;
            const int32_t t = s > 255 ? s - 255 : 0;
            // With v = 100 and d = 200, s is 300 and t is 45, so the target is 45 + (210 * 200 *
            // 200 >> 16) = 173. A weak patch on a bright pixel gives a target below v, and the
            // pixel stays as it is.
            const int32_t target = t + (((s < 255 ? s : 255) - t) * d * d >> 16);
            if (v < target) {
                // Mask times strength is a 16-bit fraction: 255 * 256 moves 100 to 172 on the way
                // to 173. A larger strength can overshoot the target, hence the clamp.
                const int64_t nv = v + (((target - v) * m * k) >> 16);
                *p = uint8_t(nv > 255 ? 255 : nv);
            }
        }
    }
    return 0;
}

// Fits a size within limit on its longer side, keeps the proportions and never enlarges: 4000 x
// 3000 with limit 1024 becomes 1024 x 768.
void halveSizes(uint32_t w, uint32_t h, uint32_t limit, uint32_t* ow, uint32_t* oh) {
    if (h < w) {
        *ow = w < limit ? w : limit;
        *oh = uint32_t(uint64_t(h) * *ow / w);
    } else {
        *oh = h < limit ? h : limit;
        *ow = uint32_t(uint64_t(w) * *oh / h);
    }
}

}  // namespace

// Its own inverse, which is what lets restoreApplyFormat undo it. It runs over the full stride,
// padding included, so the last row must be backed by a whole stride too.
void swapChromaPairs(ImageDescriptor* image) {
    ImagePlane& p = image->planes[1];
    if (!p.data || p.stride == 0 || (p.stride & 1) || image->height < 2) return;
    const int32_t stride = p.stride < 0 ? -p.stride : p.stride;
    for (uint32_t r = 0; r < image->height / 2; ++r) {
        uint8_t* row = p.data + int64_t(r) * p.stride;
        for (int32_t i = 0; i + 1 < stride; i += 2) {
            const uint8_t t = row[i];
            row[i] = row[i + 1];
            row[i + 1] = t;
        }
    }
}

int32_t setupApplyFormat(RetouchCore* core, int32_t keepThirdImage, const ImageDescriptor* secondImage,
                         ImageDescriptor* image, ProgressCallback progress, void* context) {
    if (!core || !image) return kKitBadArgument;
    ApplyFormatState& f = core->format;
    f.imageSwapped = 0;
    f.secondSwapped = 0;
    f.applyImage = *image;
    // The copied descriptor shares its planes with the caller's, so the swap shows through both,
    // but only the copy's format is changed. Relabelling it before the switch is why the switch
    // has no Cr-first case.
    if (image->format == kFmtSemiPlanar420CrFirst) {
        f.imageSwapped = 1;
        f.applyImage.format = kFmtSemiPlanar420;
        swapChromaPairs(image);
    }
    f.applyWidth = f.applyImage.width;
    f.applyHeight = f.applyImage.height;

    bool packed = false;
    switch (f.applyImage.format) {
        case kFmtPlanar444:
            f.readPixel = readPlanar444;
            break;
        case kFmtPlanar422:
            f.readPixel = readPlanar422;
            break;
        case kFmtPlanar420:
            f.readPixel = readPlanar420;
            break;
        case kFmtSemiPlanar420:
            f.readPixel = readSemiPlanar420;
            break;
        case kFmtPacked422YCbYCr:
            f.readPixel = readPackedYCbYCr;
            packed = true;
            break;
        case kFmtPacked422CbYCrY:
            f.readPixel = readPackedCbYCrY;
            packed = true;
            break;
        default:
            f.readPixel = nullptr;
            return kKitUnsupported;
    }
    if (packed) {
        core->eyePatchScore = eyePatchScoreT<PackedLuma>;
        core->eyeChoice = eyeChoiceT<PackedLuma>;
        core->blendLumaPatch = blendLumaPatchT<PackedLuma>;
    } else {
        core->eyePatchScore = eyePatchScoreT<PlanarLuma>;
        core->eyeChoice = eyeChoiceT<PlanarLuma>;
        core->blendLumaPatch = blendLumaPatchT<PlanarLuma>;
    }

    CoreImageSlot& second = core->furtherImages[0];
    CoreImageSlot& third = core->furtherImages[1];
    // An image the core made for an earlier call must not be lost by overwriting its slot.
    if (secondImage && second.owned) RetouchAllocator::freeImage(core->allocator, &second.image);
    // An owned slot is one the core may free; a caller's second image must never be marked so.
    second.owned = secondImage ? 0 : 1;
    third.owned = keepThirdImage == 0 ? 1 : 0;

    const uint32_t w = f.applyWidth, h = f.applyHeight;
    if (secondImage) {
        second.image = *secondImage;
        f.analysisWidth = secondImage->width;
        f.analysisHeight = secondImage->height;
        if (secondImage->format == kFmtSemiPlanar420CrFirst) {
            f.secondSwapped = 1;
            second.image.format = kFmtSemiPlanar420;
            swapChromaPairs(&second.image);
        }
    } else {
        halveSizes(w, h, 1024, &f.analysisWidth, &f.analysisHeight);
    }
    halveSizes(w, h, 320, &f.smallWidth, &f.smallHeight);
    // Both sizes are made even: 1600 x 1065 first gives 1024 x 681, then 1024 x 680.
    f.analysisWidth &= ~1u;
    f.analysisHeight &= ~1u;
    f.smallWidth &= ~1u;
    f.smallHeight &= ~1u;
    // Only a caller's second image can be too large here, since halveSizes never exceeds its
    // input.
    if (f.analysisWidth > w || f.analysisHeight > h || f.smallWidth > w || f.smallHeight > h)
        return kKitBadArgument;
    // An image too small for an even working size has no scale factors.
    if (f.analysisWidth == 0 || f.analysisHeight == 0 || f.smallWidth == 0 || f.smallHeight == 0)
        return kKitBadArgument;

    f.imageWidth = w;
    f.imageHeight = h;
    f.formatReady = 1;
    // These four hold image size over working size in 1/1024 units, so multiplying by them takes a
    // working coordinate to the image. The next two hold the inverse. Rounding to even sizes makes
    // the axes differ: 1600 x 1065 gives 1600 for x and 1603 for y.
    f.imageToAnalysisX = uint32_t(uint64_t(w) * 1024 / f.analysisWidth);
    f.imageToAnalysisY = uint32_t(uint64_t(h) * 1024 / f.analysisHeight);
    f.imageToSmallX = uint32_t(uint64_t(w) * 1024 / f.smallWidth);
    f.imageToSmallY = uint32_t(uint64_t(h) * 1024 / f.smallHeight);
    f.analysisToImageX = uint32_t(uint64_t(f.analysisWidth) * 1024 / w);
    f.analysisToImageY = uint32_t(uint64_t(f.analysisHeight) * 1024 / h);
    f.progress = progress ? progress : neverStop;
    f.progressContext = context;
    // Scales with the small image's area: 320 x 240 gives 75, 320 x 212 gives 66.
    f.smallArea = f.smallWidth * f.smallHeight * 75u / 76800u;
    return kKitOk;
}

// Both flags are cleared even when an image pointer is null, so pass both images in one call; a
// second call then changes nothing.
void restoreApplyFormat(RetouchCore* core, ImageDescriptor* image, ImageDescriptor* secondImage) {
    if (!core) return;
    if (core->format.imageSwapped && image) swapChromaPairs(image);
    if (core->format.secondSwapped && secondImage) swapChromaPairs(secondImage);
    core->format.imageSwapped = 0;
    core->format.secondSwapped = 0;
}

}  // namespace vmrk
