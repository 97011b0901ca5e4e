// Input converters into the scan image (luma plane + interleaved half-resolution Cb, Cr pairs)
// and the skin map built from it.
#include <cstring>

#include "facedetect/face_scanner.h"

namespace VM_FD_NS {

namespace {

using Row = const uint8_t*;

// Full-range BT.601 in 16.16; the constants keep every result within 0..255, so no clamping.
inline uint8_t lumaOf(int32_t r, int32_t g, int32_t b) {
    return uint8_t((19595 * r + 38470 * g + 7471 * b + 32768) >> 16);
}
inline uint8_t cbOf(int32_t r, int32_t g, int32_t b) {
    return uint8_t((-11059 * r - 21709 * g + 32768 * b + 8421375) >> 16);
}
inline uint8_t crOf(int32_t r, int32_t g, int32_t b) {
    return uint8_t((32768 * r - 27439 * g - 5329 * b + 8421375) >> 16);
}

inline Row at(const void* base, int64_t offset) {
    return static_cast<const uint8_t*>(base) + offset;
}

// The even-sized rectangle and the destination row starts of one conversion.
struct Job {
    uint32_t x, y, w, h;
    uint8_t* lumaDst;    // luma row 0 of the rectangle in the scan image
    uint8_t* chromaDst;  // chroma row 0 of the rectangle in the scan image
    uint32_t dstStride;  // scan image width, for both planes
    bool writeChroma;
};

Job makeJob(const uint32_t rect[4], ScanImage* img, int regionMode, bool alwaysChroma) {
    Job j;
    j.x = rect[0] & ~1u;
    j.y = rect[1] & ~1u;
    j.w = rect[2] & ~1u;
    j.h = rect[3] & ~1u;
    j.dstStride = img->width;
    uint8_t* chromaPlane = img->data + size_t(img->width) * img->height;
    if (regionMode == 0) {
        j.lumaDst = img->data;
        j.chromaDst = chromaPlane;
    } else {
        j.lumaDst = img->data + size_t(j.y) * img->width + j.x;
        j.chromaDst = chromaPlane + size_t(j.y / 2) * img->width + j.x;
    }
    j.writeChroma = alwaysChroma || img->greyOnly == 0;
    return j;
}

// Per-format pixel pickers. `luma` writes both rows of a block row, `chroma` one chroma row.
// Source rows r0 = y + 2m and r1 = r0 + 1 are addressed through the image stride.

template <typename LumaFn, typename ChromaFn>
void convertRows(const Job& j, LumaFn luma, ChromaFn chroma) {
    if (j.w < 2 || j.h < 2) return;
    for (uint32_t m = 0; m < j.h / 2; ++m) {
        uint8_t* d0 = j.lumaDst + size_t(2 * m) * j.dstStride;
        uint8_t* d1 = d0 + j.dstStride;
        const int64_t r0 = int64_t(j.y) + 2 * m;
        luma(r0, d0);
        luma(r0 + 1, d1);
        if (j.writeChroma) chroma(r0, j.chromaDst + size_t(m) * j.dstStride);
    }
}

void convertGrey(const FaceScannerImage* im, const uint32_t rect[4], ScanImage* img, int mode) {
    const Job j = makeJob(rect, img, mode, false);
    convertRows(
        j, [&](int64_t r, uint8_t* d) { std::memcpy(d, at(im->pixels, r * im->stride + j.x), j.w); },
        [&](int64_t, uint8_t* c) { std::memset(c, 128, j.w); });
}

// Packed 4:2:2, four bytes per two pixels. Offsets of Y(first), Y(second), Cb, Cr within a
// group, and whether the chroma comes from the second row of the pair.
template <int Y0, int Y1, int CB, int CR, bool SecondRow>
void convertPacked422(const FaceScannerImage* im, const uint32_t rect[4], ScanImage* img, int mode) {
    const Job j = makeJob(rect, img, mode, false);
    auto rowAt = [&](int64_t r) { return at(im->pixels, r * im->stride + int64_t(j.x) * 2); };
    convertRows(
        j,
        [&](int64_t r, uint8_t* d) {
            Row s = rowAt(r);
            for (uint32_t k = 0; k < j.w / 2; ++k) {
                d[2 * k] = s[4 * k + Y0];
                d[2 * k + 1] = s[4 * k + Y1];
            }
        },
        [&](int64_t r0, uint8_t* c) {
            Row s = rowAt(SecondRow ? r0 + 1 : r0);
            for (uint32_t k = 0; k < j.w / 2; ++k) {
                c[2 * k] = s[4 * k + CB];
                c[2 * k + 1] = s[4 * k + CR];
            }
        });
}

// RGB pixels: bytes per pixel and the offsets of R, G, B.
template <int BPP, int R, int G, int B>
void convertRgb(const FaceScannerImage* im, const uint32_t rect[4], ScanImage* img, int mode) {
    const Job j = makeJob(rect, img, mode, false);
    auto rowAt = [&](int64_t r) { return at(im->pixels, r * im->stride + int64_t(j.x) * BPP); };
    convertRows(
        j,
        [&](int64_t r, uint8_t* d) {
            Row s = rowAt(r);
            for (uint32_t i = 0; i < j.w; ++i, s += BPP) d[i] = lumaOf(s[R], s[G], s[B]);
        },
        [&](int64_t r0, uint8_t* c) {
            Row s = rowAt(r0 + 1);
            for (uint32_t k = 0; k < j.w / 2; ++k) {
                Row p = s + (2 * k + 1) * BPP;  // bottom-right pixel of the block
                c[2 * k] = cbOf(p[R], p[G], p[B]);
                c[2 * k + 1] = crOf(p[R], p[G], p[B]);
            }
        });
}

// Packed 4:4:4 Y Cb Cr.
void convertYcc444(const FaceScannerImage* im, const uint32_t rect[4], ScanImage* img, int mode) {
    const Job j = makeJob(rect, img, mode, false);
    auto rowAt = [&](int64_t r) { return at(im->pixels, r * im->stride + int64_t(j.x) * 3); };
    convertRows(
        j,
        [&](int64_t r, uint8_t* d) {
            Row s = rowAt(r);
            for (uint32_t i = 0; i < j.w; ++i) d[i] = s[3 * i];
        },
        [&](int64_t r0, uint8_t* c) {
            Row s = rowAt(r0 + 1);
            for (uint32_t k = 0; k < j.w / 2; ++k) {
                c[2 * k] = s[3 * (2 * k + 1) + 1];
                c[2 * k + 1] = s[3 * (2 * k + 1) + 2];
            }
        });
}

// Where the planes of a planar image come from: the plane-pointer array (with the image stride)
// or the record's inline planes (each with its own stride).
struct Planes {
    const uint8_t* p[3];
    int64_t stride[3];
};

Planes planarSource(const FaceScannerImage* im, bool halfStrideChroma) {
    Planes pl{};
    if (im->pixels) {
        const uint8_t* const* arr = static_cast<const uint8_t* const*>(im->pixels);
        pl.p[0] = arr[0];
        pl.p[1] = arr[1];
        pl.p[2] = halfStrideChroma ? arr[2] : nullptr;
        pl.stride[0] = im->stride;
        pl.stride[1] = halfStrideChroma ? im->stride / 2 : im->stride;
        pl.stride[2] = im->stride / 2;
    } else {
        pl.p[0] = im->plane0;
        pl.p[1] = im->plane1;
        pl.p[2] = im->plane2;
        pl.stride[0] = im->stride0;
        pl.stride[1] = im->stride1;
        pl.stride[2] = im->stride2;
    }
    return pl;
}

void copyLuma(const Job& j, const uint8_t* plane, int64_t stride, int64_t r, uint8_t* d) {
    std::memcpy(d, plane + r * stride + j.x, j.w);
}

// Format 7: luma and interleaved Cb, Cr at half width, full height; the pair of rows takes its
// chroma from the second row.
void convertTwoPlane422(const FaceScannerImage* im, const uint32_t rect[4], ScanImage* img, int mode) {
    const Job j = makeJob(rect, img, mode, false);
    const Planes pl = planarSource(im, false);
    convertRows(
        j, [&](int64_t r, uint8_t* d) { copyLuma(j, pl.p[0], pl.stride[0], r, d); },
        [&](int64_t r0, uint8_t* c) { std::memcpy(c, pl.p[1] + (r0 + 1) * pl.stride[1] + j.x, j.w); });
}

// Formats 8 (4:2:2, chroma from the second row of the pair) and 9 (4:2:0).
template <bool FullHeightChroma>
void convertThreePlane(const FaceScannerImage* im, const uint32_t rect[4], ScanImage* img, int mode) {
    const Job j = makeJob(rect, img, mode, false);
    const Planes pl = planarSource(im, true);
    convertRows(
        j, [&](int64_t r, uint8_t* d) { copyLuma(j, pl.p[0], pl.stride[0], r, d); },
        [&](int64_t r0, uint8_t* c) {
            const int64_t cr = FullHeightChroma ? r0 + 1 : r0 / 2;
            Row cb = pl.p[1] + cr * pl.stride[1] + j.x / 2;
            Row crp = pl.p[2] + cr * pl.stride[2] + j.x / 2;
            for (uint32_t k = 0; k < j.w / 2; ++k) {
                c[2 * k] = cb[k];
                c[2 * k + 1] = crp[k];
            }
        });
}

// Format 11: one buffer holding luma, then the Cb plane, then the Cr plane (4:2:0).
void convertI420(const FaceScannerImage* im, const uint32_t rect[4], ScanImage* img, int mode) {
    const Job j = makeJob(rect, img, mode, false);
    const int64_t stride = im->stride;
    const int64_t lumaBytes = stride * im->height;
    Row cbPlane = at(im->pixels, lumaBytes);
    Row crPlane = at(im->pixels, lumaBytes * 5 / 4);
    const int64_t cstride = stride / 2;
    convertRows(
        j, [&](int64_t r, uint8_t* d) { std::memcpy(d, at(im->pixels, r * stride + j.x), j.w); },
        [&](int64_t r0, uint8_t* c) {
            Row cb = cbPlane + (r0 / 2) * cstride + j.x / 2;
            Row cr = crPlane + (r0 / 2) * cstride + j.x / 2;
            for (uint32_t k = 0; k < j.w / 2; ++k) {
                c[2 * k] = cb[k];
                c[2 * k + 1] = cr[k];
            }
        });
}

void copyChromaPairs(const Job& j, Row src, uint8_t* c, bool swapped) {
    if (!swapped) {
        std::memcpy(c, src, j.w);
        return;
    }
    for (uint32_t k = 0; k < j.w / 2; ++k) {
        c[2 * k] = src[2 * k + 1];
        c[2 * k + 1] = src[2 * k];
    }
}

// Formats 14 and 16: one buffer, luma then interleaved chroma at half height; the row length of
// both planes is the image width.
template <bool Swapped>
void convertSemiPlanarBuffer(const FaceScannerImage* im, const uint32_t rect[4], ScanImage* img, int mode) {
    const Job j = makeJob(rect, img, mode, true);
    const int64_t rowLength = im->width;
    Row chroma = at(im->pixels, rowLength * im->height);
    convertRows(
        j, [&](int64_t r, uint8_t* d) { std::memcpy(d, at(im->pixels, r * rowLength + j.x), j.w); },
        [&](int64_t r0, uint8_t* c) { copyChromaPairs(j, chroma + (r0 / 2) * rowLength + j.x, c, Swapped); });
}

// Formats 15 and 17: the same layout in two planes.
template <bool Swapped>
void convertSemiPlanarPlanes(const FaceScannerImage* im, const uint32_t rect[4], ScanImage* img, int mode) {
    const Job j = makeJob(rect, img, mode, true);
    const Planes pl = planarSource(im, false);
    convertRows(
        j, [&](int64_t r, uint8_t* d) { copyLuma(j, pl.p[0], pl.stride[0], r, d); },
        [&](int64_t r0, uint8_t* c) {
            copyChromaPairs(j, pl.p[1] + (r0 / 2) * pl.stride[1] + j.x, c, Swapped);
        });
}

}  // namespace

const InputConverter InputConverters[18] = {
    nullptr,
    convertGrey,                          // 1
    convertPacked422<0, 2, 1, 3, true>,   // 2: Y0 Cb Y1 Cr
    convertRgb<3, 2, 1, 0>,               // 3: B G R
    convertPacked422<1, 3, 0, 2, false>,  // 4: Cb Y0 Cr Y1
    convertRgb<4, 2, 1, 0>,               // 5: B G R x
    convertRgb<3, 0, 1, 2>,               // 6: R G B
    convertTwoPlane422,                   // 7
    convertThreePlane<true>,              // 8
    convertThreePlane<false>,             // 9
    convertYcc444,                        // 10
    convertI420,                          // 11
    convertYcc444,                        // 12
    convertPacked422<2, 0, 3, 1, false>,  // 13: Y1 Cr Y0 Cb
    convertSemiPlanarBuffer<false>,       // 14
    convertSemiPlanarPlanes<false>,       // 15
    convertSemiPlanarBuffer<true>,        // 16
    convertSemiPlanarPlanes<true>,        // 17
};

int FaceScanner::convertFrame(const FaceScannerImage* image, const FdRect& rect, int regionMode) {
    ScanImage* grey = greyImage[0];
    if (!grey || !grey->data || !image || image->format >= 18 || !InputConverters[image->format])
        return kFsBadArgument;
    // Keep the rectangle inside both the caller's image and the scan image.
    int64_t x = rect.x < 0 ? 0 : rect.x, y = rect.y < 0 ? 0 : rect.y;
    int64_t w = rect.w, h = rect.h;
    if (x + w > image->width) w = image->width - x;
    if (y + h > image->height) h = image->height - y;
    const int64_t dx = regionMode ? x : 0, dy = regionMode ? y : 0;
    if (dx + w > int64_t(grey->width)) w = int64_t(grey->width) - dx;
    if (dy + h > int64_t(grey->height)) h = int64_t(grey->height) - dy;
    if (w <= 0 || h <= 0) return kFsOk;
    const uint32_t r[4] = {uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h)};
    InputConverters[image->format](image, r, grey, regionMode);
    return kFsOk;
}

void FaceScanner::buildSkinMap(int32_t x, int32_t y, int32_t width, int32_t height) {
    ScanImage* grey = greyImage[0];
    ScanImage* map = skinMap[0];
    if (!grey || !map || !grey->data || !map->data) return;
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    x &= ~1;
    y &= ~1;
    if (int64_t(x) + width > int64_t(grey->width)) width = int32_t(grey->width) - x;
    if (int64_t(y) + height > int64_t(grey->height)) height = int32_t(grey->height) - y;
    if (width < 2 || height < 2) return;
    const uint8_t* chroma = grey->data + size_t(grey->width) * grey->height;
    // The frame analysis keeps the adjustment within 0..25; hold it there for the products below.
    const int32_t a = skinAdjustment < 0 ? 0 : skinAdjustment > 25 ? 25 : skinAdjustment;
    for (int32_t m = 0; m < height / 2; ++m) {
        const uint8_t* luma = grey->data + size_t(y + 2 * m) * grey->width + x;
        const uint8_t* pairs = chroma + size_t(y / 2 + m) * grey->width + x;
        uint8_t* out = map->data + size_t(y / 2 + m) * map->width + x / 2;
        for (int32_t k = 0; k < width / 2; ++k) {
            const int32_t cb = pairs[2 * k], cr = pairs[2 * k + 1], lum = luma[2 * k];
            const int32_t s = 65536 * cr + 10656 * cb - 9752818;
            uint8_t cls;
            if (s <= 0)
                cls = lum > 240 ? 2 : 0;
            else
                cls = (s > 30972 * a && 65536 * cr > 82831 * cb + 46747 * a - 2213826) ? 2 : 1;
            out[k] = cls;
        }
    }
}

}  // namespace VM_FD_NS
