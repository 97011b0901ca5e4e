// Small images of any file for the film strip and the thumbnail views.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vmplat {

// A decoded thumbnail; the platform hands its pixels out and tracks them until released.
struct ThumbnailImage {
    std::int32_t sampleType = 0;  // 8 bits per sample
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t stride = 0;
    std::int32_t channels = 3;
    bool hasAlpha = false;
    bool bgrOrder = true;
    std::vector<std::uint8_t> pixels;
};

// The longer side of the fast decode.
constexpr int kFastDecodeSize = 1200;

// The fast decode: the file at preview size (1200 on the longer side at most), upright,
// 8-bit, blue-first. False when the file cannot be decoded; `out` is then untouched.
bool decodeToBuffer(const std::string& path, ThumbnailImage& out);

// JPEG files through the fast decode (orientation 1); other files first through a RAW
// engine on rawModule (when given), rendered at `size` with lens correction off and the
// file's orientation reported; then through the fast decode. 0, or -1 when nothing
// produced an image. The requested size does not change the fast decode; callers scale.
int loadThumbnail(const std::string& path, int size, ThumbnailImage& out, int& orientation, void* rawModule);

// The same route for a caller that shows the image within bound x bound: the fast
// decode stops at the smallest scale whose image still covers the bound and resamples
// to it (bound on the longer side, never enlarged), so a small thumbnail of a large
// JPEG costs a fraction of the decode at preview size. The RAW engine renders at bound.
// A bound of 0 or less is loadThumbnail's decode.
int loadThumbnailWithin(const std::string& path, int bound, ThumbnailImage& out, int& orientation,
                        void* rawModule);

}  // namespace vmplat
