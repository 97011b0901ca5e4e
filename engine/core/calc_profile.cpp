/*
 * Analyses an image into a heap-allocated VMRPROFILE and supplies the bitmap helpers, result
 * packing and engine allocation around it. CalcProfile goes through noise, core, face
 * beautification and red eye in that order, asking the progress callback between them; the core
 * step views the pixels through PlaneOverBitmap and stores what the core profile builder returns.
 * Stages leave a status, and the core and red-eye steps can also set a bit in iFailMask. Profiles
 * and engines come from calloc and go back through ReleaseProfile and DestroyEngine.
 */
#include "core/calc_profile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "analysis/core_profile.h"

namespace vmr {
namespace {

// The engine's private state block (VMRENGINE::pState).
constexpr size_t kEngineStateBytes = 16;

// Asks the callback (when there is one); true means cancel.
bool Cancelled(VMRPROGRESSPROC progress, int32_t percent) {
    return progress && progress(percent) != 0;
}

// Overwrites all four statuses, even those of stages already finished, while results such as pCore
// stay in the profile for ReleaseProfile to free. iFailMask is left alone.
void SetCancelled(VMRPROFILE* p) {
    p->iNoiseStatus = 3;
    p->iCoreStatus = 2;
    p->iFBStatus = 4;
    p->iRedEyeStatus = 7;
}

void FreeRedEyePart(VMRREDEYEPART* part) {
    if (!part) return;
    std::free(part->pRegions);
    std::free(part);
}

// The region list is circular with a sentinel node, so an empty list is a sentinel linked to
// itself. Either allocation may fail alone; free accepts null, so both pointers are released
// without checks.
VMRREDEYEPART* NewRedEyePart() {
    auto* part = static_cast<VMRREDEYEPART*>(std::calloc(1, sizeof(VMRREDEYEPART)));
    auto* sentinel = static_cast<VMRREDEYENODE*>(std::malloc(sizeof(VMRREDEYENODE)));
    if (!part || !sentinel) {
        std::free(part);
        std::free(sentinel);
        return nullptr;
    }
    sentinel->pNext = sentinel->pPrev = sentinel;
    part->iResult = 0;
    part->pRegions = sentinel;
    return part;
}

int32_t RedEyeStatus(int32_t result, VMRPROFILE* p) {
    const uint32_t r = static_cast<uint32_t>(result);
    if (r == 0) return 0;
    if (r == 0x40000001u) return 3;
    // Five consecutive codes map to 4 to 8: 0xC0000003 gives 6. The compare is unsigned because
    // these codes are negative as int32_t.
    if (r >= 0xC0000001u && r <= 0xC0000005u) {
        p->iFailMask |= VMR_FAIL_RED_EYE;
        return static_cast<int32_t>(r - 0xC0000001u) + 4;
    }
    return 1;
}

bool SwapRedBlue32(VMRBITMAP* image, int32_t from, int32_t to) {
    // The format check keeps a bitmap from being swapped twice in one direction, and the return
    // value tells the caller whether there is a swap to undo.
    if (!image || image->eFormat != from) return false;
    if (!BitmapUsable(image)) return false;
    for (int32_t y = 0; y < image->iHeight; ++y) {
        uint8_t* row = image->pData + static_cast<int64_t>(y) * image->iStride;
        for (int32_t x = 0; x < image->iWidth; ++x) std::swap(row[4 * x], row[4 * x + 2]);
    }
    image->eFormat = to;
    return true;
}

}  // namespace

int32_t BytesPerPixel(int32_t format) {
    switch (format) {
        case VMR_BGR24:
        case VMR_RGB24:
            return 3;
        case VMR_RGBA32:
        case VMR_BGRA32:
            return 4;
        case VMR_BGR48:
        case VMR_RGB48:
            return 6;
        case VMR_BGRA64:
        case VMR_RGBA64:
            return 8;
        default:
            return 0;
    }
}

bool IsSixteenBit(int32_t format) {
    return format == VMR_BGR48 || format == VMR_BGRA64 || format == VMR_RGB48 || format == VMR_RGBA64;
}

bool BitmapUsable(const VMRBITMAP* image) {
    if (!image || !image->pData || image->iWidth <= 0 || image->iHeight <= 0) return false;
    const int32_t bpp = BytesPerPixel(image->eFormat);
    if (bpp == 0) return false;
    // Widening to 64 bits keeps width times bpp from overflowing; a negative stride fails the test
    // too.
    return static_cast<int64_t>(image->iStride) >= static_cast<int64_t>(image->iWidth) * bpp;
}

int32_t AnalysisStep(int32_t longerSide) {
    // 2047 gives step 1, 2048 gives 2 and 3072 gives 3, so a 6000-pixel side is sampled at 2000
    // points.
    return longerSide < 2048 ? 1 : (longerSide < 3072 ? 2 : 3);
}

PlaneImage PlaneOverBitmap(const VMRBITMAP& image, int32_t step) {
    PlaneImage plane{};
    const int32_t bpp = BytesPerPixel(image.eFormat);
    const bool sixteen = IsSixteenBit(image.eFormat);
    const int32_t sample = sixteen ? 2 : 1;
    const bool bgrOrder = image.eFormat == VMR_BGR24 || image.eFormat == VMR_BGRA32 ||
                          image.eFormat == VMR_BGR48 || image.eFormat == VMR_BGRA64;
    plane.highDepth = sixteen ? 1 : 0;
    // Rounds up so that a last partial step still counts: width 3001 at step 2 gives 1501 samples,
    // the last at x = 3000.
    plane.width = (image.iWidth + step - 1) / step;
    plane.height = (image.iHeight + step - 1) / step;
    plane.rowStride = image.iStride * step;
    plane.pixelStep = bpp * step;
    // Offsets are in bytes, so for BGR48 red starts at byte 4 and green at byte 2; the strides are
    // in bytes too.
    plane.channel0 = image.pData + (bgrOrder ? 2 : 0) * sample;
    plane.channel1 = image.pData + sample;
    plane.channel2 = image.pData + (bgrOrder ? 0 : 2) * sample;
    return plane;
}

VMRBITMAP MakeEightBitCopy(const VMRBITMAP& image) {
    VMRBITMAP copy{};
    copy.iWidth = image.iWidth;
    copy.iHeight = image.iHeight;
    // Rounds the row up to whole 32-bit words: width 5 needs 15 bytes and gets 16.
    copy.iStride = ((image.iWidth * 24 + 31) / 32) * 4;
    const bool bgr = image.eFormat == VMR_BGR48 || image.eFormat == VMR_BGRA64;
    copy.eFormat = bgr ? VMR_BGR24 : VMR_RGB24;
    const int32_t step = BytesPerPixel(image.eFormat);
    copy.pData = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(copy.iStride) * image.iHeight));
    if (!copy.pData) return copy;
    for (int32_t y = 0; y < image.iHeight; ++y) {
        const uint8_t* src = image.pData + static_cast<int64_t>(y) * image.iStride;
        uint8_t* dst = copy.pData + static_cast<int64_t>(y) * copy.iStride;
        for (int32_t x = 0; x < image.iWidth; ++x) {
            // little-endian samples: the high byte is the second of each pair
            dst[3 * x] = src[step * x + 1];
            dst[3 * x + 1] = src[step * x + 3];
            dst[3 * x + 2] = src[step * x + 5];
        }
    }
    return copy;
}

void FreeEightBitCopy(VMRBITMAP* copy) {
    if (!copy) return;
    std::free(copy->pData);
    copy->pData = nullptr;
}

bool ConvertBgra32ToRgba32(VMRBITMAP* image) {
    return SwapRedBlue32(image, VMR_BGRA32, VMR_RGBA32);
}
bool ConvertRgba32ToBgra32(VMRBITMAP* image) {
    return SwapRedBlue32(image, VMR_RGBA32, VMR_BGRA32);
}

// Returns null only when cancelled at 0 or out of memory, and the caller then still owns reuse;
// later cancels return the profile with SetCancelled's statuses. A reused profile keeps its old
// parts unless the features of this call replace them, since the stages test the argument and not
// the merged iFeatures.
VMRPROFILE* CalcProfile(VMRBITMAP* image, VMRBITMAP* second, VMRENGINE* /*engine*/, int32_t features,
                        VMRPROFILE* reuse, VMRPROGRESSPROC progress, int32_t statsOption) {
    if (Cancelled(progress, 0)) return nullptr;

    VMRPROFILE* p = reuse;
    if (p) {
        p->iFeatures |= features;
    } else {
        p = static_cast<VMRPROFILE*>(std::calloc(1, sizeof(VMRPROFILE)));
        if (!p) return nullptr;
        p->pAnalysisSize = static_cast<VMRANALYSISSIZE*>(std::calloc(1, sizeof(VMRANALYSISSIZE)));
        if (!p->pAnalysisSize) {
            std::free(p);
            return nullptr;
        }
        p->iFeatures = features;
    }
    p->iFailMask = 0;

    // A null bitmap passes; a shorter side of 31 is refused and 32 is accepted.
    const auto tooSmall = [](const VMRBITMAP* b) { return b && std::min(b->iWidth, b->iHeight) < 32; };
    if (tooSmall(image) || tooSmall(second)) {
        p->iNoiseStatus = 3;
        p->iCoreStatus = 6;
        p->iFBStatus = 4;
        p->iRedEyeStatus = 7;
        p->iFailMask = 15;
        return p;
    }

    p->iNoiseStatus = 1;
    if (features & VMR_FEATURE_NOISE) p->pNoise = nullptr;  // no noise analysis in this library

    if (Cancelled(progress, 25)) {
        SetCancelled(p);
        return p;
    }

    p->iCoreStatus = 1;
    if (features & VMR_FEATURE_CORE) {
        // The pointer is cleared along with the old core profile, so a failed build leaves no
        // dangling pCore.
        ReleaseCore(p->pCore);
        p->pCore = nullptr;
        if (!image && !second) {
            p->iFailMask |= VMR_FAIL_CORE;
            p->iCoreStatus = 3;
        } else {
            const VMRBITMAP& source = second ? *second : *image;
            // A second bitmap is analysed at every pixel, and image may then be null, so its size
            // is read only in the other case.
            const int32_t step = second ? 1 : AnalysisStep(std::max(image->iWidth, image->iHeight));
            const PlaneImage plane = PlaneOverBitmap(source, step);
            if (p->pAnalysisSize) *p->pAnalysisSize = {plane.width, plane.height};
            const int32_t faceMode =
                (features & VMR_FEATURE_NO_FACES) ? 0 : ((features & VMR_FEATURE_FAST_FACES) ? 2 : 1);
            int32_t failure = 0;
            // A null core profile comes with the failure value (0 or 1: the analysis
            // failed, 2: the statistics rejected the image).
            VMRCOREPROFILE* core = BuildCoreProfileWithFacesChecked(
                plane, statsOption, (features & VMR_FEATURE_NO_TINT) ? 0 : 1, faceMode, &failure);
            if (core) {
                p->pCore = core;
                p->iCoreStatus = 0;
            } else {
                p->iFailMask |= VMR_FAIL_CORE;
                p->iCoreStatus = failure == 2 ? 5 : 4;
            }
        }
    }

    if (Cancelled(progress, 50)) {
        SetCancelled(p);
        return p;
    }
    // Face beautification never runs: every engine of this library has it switched off.
    p->iFBStatus = 1;

    if (Cancelled(progress, 75)) {
        SetCancelled(p);
        return p;
    }

    p->iRedEyeStatus = 1;
    if (features & VMR_FEATURE_RED_EYE) {
        FreeRedEyePart(p->pRedEye);
        p->pRedEye = nullptr;
        if (!image) {
            p->iRedEyeStatus = 2;
            p->iFailMask |= VMR_FAIL_RED_EYE;
        } else {
            // Red and blue are swapped in place and swapped back below, but only where the first
            // swap happened. If both pointers name one bitmap, the second call sees RGBA32 and
            // returns false, so the pixels are restored once.
            const bool convertedFirst = ConvertBgra32ToRgba32(image);
            const bool convertedSecond = ConvertBgra32ToRgba32(second);
            p->pRedEye = NewRedEyePart();
            if (convertedFirst) ConvertRgba32ToBgra32(image);
            if (convertedSecond) ConvertRgba32ToBgra32(second);
            if (p->pRedEye) p->iRedEyeStatus = RedEyeStatus(p->pRedEye->iResult, p);
        }
    }

    (void)Cancelled(progress, 100);  // the work is done; the answer no longer matters
    return p;
}

// Copes with parts that were never filled, as each may be null. pNoise is treated as an array of
// pointers whose entries 1, 3 and 5 own buffers, so these go before the array itself.
void ReleaseProfile(VMRPROFILE* p) {
    if (!p) return;
    if (p->pNoise) {
        void** fields = static_cast<void**>(p->pNoise);
        std::free(fields[1]);
        std::free(fields[3]);
        std::free(fields[5]);
        std::free(p->pNoise);
    }
    ReleaseCore(p->pCore);
    if (p->pFaceBeautification) {
        auto* fb = static_cast<VMRFBPART*>(p->pFaceBeautification);
        std::free(fb->pBuffer);
        std::free(fb);
    }
    FreeRedEyePart(p->pRedEye);
    std::free(p->pAnalysisSize);
    std::free(p);
}

bool CoreAbnormalTint(const VMRCOREPROFILE* core, int32_t variant) {
    if (!core || variant < 0 || variant > 3) return false;
    return core->bAbnormalTint[variant] != 0;
}

int32_t CoreFaceCount(const VMRCOREPROFILE* core) {
    return core ? core->iFaceCount : 0;
}

VMRFAEFACE* CoreFaceList(const VMRCOREPROFILE* core) {
    return core ? core->pFaceList : nullptr;
}

void ReleaseCore(VMRCOREPROFILE* core) {
    if (core) ReleaseCoreProfile(core);
}

// The 0xFF mask keeps a status inside its byte. An image that is too small carries 3, 6, 4 and 7
// and yields 0x07040603; values such as red eye 3 count as no failure and become 0.
int32_t ApplyResultWord(const VMRPROFILE& p) {
    const uint32_t noise =
        (p.iNoiseStatus == 1 || p.iNoiseStatus == 7) ? 0u : static_cast<uint32_t>(p.iNoiseStatus);
    const uint32_t core = p.iCoreStatus == 1 ? 0u : static_cast<uint32_t>(p.iCoreStatus);
    const uint32_t fb = (p.iFBStatus == 1 || p.iFBStatus == 2) ? 0u : static_cast<uint32_t>(p.iFBStatus);
    const uint32_t re =
        (p.iRedEyeStatus == 1 || p.iRedEyeStatus == 3) ? 0u : static_cast<uint32_t>(p.iRedEyeStatus);
    return static_cast<int32_t>((noise & 0xFFu) | (core & 0xFFu) << 8 | (fb & 0xFFu) << 16 |
                                (re & 0xFFu) << 24);
}

VMRENGINE* CreateEngine() {
    auto* engine = static_cast<VMRENGINE*>(std::calloc(1, sizeof(VMRENGINE)));
    if (!engine) return nullptr;
    // If the state block can't be had, the half-built engine is freed, so callers see either a
    // complete engine or null.
    engine->pState = std::calloc(1, kEngineStateBytes);
    if (!engine->pState) {
        std::free(engine);
        return nullptr;
    }
    engine->iFlags = 1;
    return engine;
}

void DestroyEngine(VMRENGINE* engine) {
    if (!engine) return;
    std::free(engine->pState);
    std::free(engine);
}

}  // namespace vmr
