// The conversions and the whole-photo comparison of kit_photo_support.h. A sanitizer build
// compiles this file without the sanitizers (see CMakeLists.txt): they are the tests' own
// instruments, run over every pixel of every photo a table retouches, and instrumented they took
// a fifth of those tables' time; the sanitizers are there to watch the code under test.
#include "kit_photo_support.h"

namespace vmrk_test {

// Counts the pixels outside an ellipse around the face whose largest channel difference is above
// 10, and stores the largest such difference in *most, or 0 if none qualifies. The square is x, y,
// width, height, with both sides above zero since they end up as divisors. The after photo must
// cover at least the size of the before photo.
int32_t changedBesideFaceSquare(const RgbPhoto& before, const RgbPhoto& after, const double* square,
                                       int32_t* most) {
    // The half axes are 1.2 times half the side: a square of 50 at (100, 100) gives a centre of
    // 125 and axes of 30, so the ellipse reaches 5 pixels beyond each side of it.
    const double cx = square[0] + square[2] / 2, cy = square[1] + square[3] / 2, a = 1.2 * square[2] / 2,
                 b = 1.2 * square[3] / 2;
    int32_t outside = 0;
    *most = 0;
    for (int32_t y = 0; y < before.height; ++y)
        for (int32_t x = 0; x < before.width; ++x) {
            // Adding 0.5 measures from the pixel's centre. With the numbers above, on row 125,
            // column 154 is inside (29.5 / 30) and column 155 outside (30.5 / 30).
            const double u = (x + 0.5 - cx) / a, v = (y + 0.5 - cy) / b;
            if (u * u + v * v <= 1) continue;
            int32_t c = 0;
            for (int i = 0; i < 3; ++i) c = std::max(c, std::abs(before.at(x, y)[i] - after.at(x, y)[i]));
            if (c > 10) ++outside, *most = std::max(*most, c);
        }
    return outside;
}

// On a decoding failure, or samples that are not 8 bits, the photo comes back as constructed, so
// callers have to check for that themselves.
RgbPhoto decodeRgb(const std::string& path, bool evenSides) {
    RgbPhoto photo;
    vmsys::codecs::Frame frame;
    if (vmsys::codecs::decodeFile(path, frame) != vmsys::codecs::Status::Ok || frame.bitsPerSample != 8) return photo;
    // Clearing the lowest bit makes an odd side even by dropping the last column or row, 1001 to
    // 1000, without scaling. Formats with shared chroma need this to have whole pairs.
    photo.width = evenSides ? int32_t(frame.width) & ~1 : int32_t(frame.width);
    photo.height = evenSides ? int32_t(frame.height) & ~1 : int32_t(frame.height);
    photo.rgb.resize(size_t(photo.width) * photo.height * 3);
    const size_t bpp = frame.bytesPerPixel();
    for (int32_t y = 0; y < photo.height; ++y)
        for (int32_t x = 0; x < photo.width; ++x) {
            // Rows are found with the frame's own stride, not the possibly cropped photo width,
            // and bpp steps over bytes beyond the three colours.
            const uint8_t* s = &frame.pixels[y * frame.stride() + x * bpp];  // B, G, R
            uint8_t* d = photo.at(x, y);
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
        }
    return photo;
}

// Converts the photo to full-resolution YCbCr first, then lays it out as the format asks.
// Subsampled chroma is taken from the top-left pixel of its cell, not averaged. The descriptor
// points into out->planes, so those buffers must outlive its use and not be resized.
void toKitImage(const RgbPhoto& p, uint32_t format, KitPhoto* out) {
    using namespace vmrk;
    const int32_t w = p.width, h = p.height;
    std::vector<int32_t> Y(size_t(w) * h), Cb(Y.size()), Cr(Y.size());
    for (int32_t j = 0; j < h; ++j)
        for (int32_t i = 0; i < w; ++i) {
            const size_t k = size_t(j) * w + i;
            toYcc(p.at(i, j), &Y[k], &Cb[k], &Cr[k]);
        }
    auto cb = [&](int32_t i, int32_t j) { return clampByte(Cb[size_t(j) * w + i]); };
    auto cr = [&](int32_t i, int32_t j) { return clampByte(Cr[size_t(j) * w + i]); };
    ImageDescriptor& d = out->image;
    // Resetting the descriptor clears strides and pointers left from an earlier format that used
    // more planes.
    d = ImageDescriptor{};
    d.format = format;
    d.width = uint32_t(w);
    d.height = uint32_t(h);
    auto plane = [&](int32_t n, int32_t stride, int32_t rows) {
        out->planes[n].assign(size_t(stride) * rows, 0);
        d.planes[n].stride = stride;
        d.planes[n].data = out->planes[n].data();
    };
    switch (format) {
        case kFmtPlanar420:
        case kFmtPlanar422:
        case kFmtPlanar444: {
            const int32_t cw = format == kFmtPlanar444 ? w : w / 2;
            const int32_t ch = format == kFmtPlanar420 ? h / 2 : h;
            // Turns a chroma position back into a pixel position: 2 and 2 for 4:2:0, 2 and 1 for
            // 4:2:2, 1 and 1 for 4:4:4. In 4:2:0, sample (3, 2) thus comes from pixel (6, 4). The
            // chroma sides are divisors, so a subsampled side must be at least 2.
            const int32_t sx = w / cw, sy = h / ch;
            plane(0, w, h);
            plane(1, cw, ch);
            plane(2, cw, ch);
            for (int32_t j = 0; j < h; ++j)
                for (int32_t i = 0; i < w; ++i)
                    out->planes[0][size_t(j) * w + i] = clampByte(Y[size_t(j) * w + i]);
            for (int32_t j = 0; j < ch; ++j)
                for (int32_t i = 0; i < cw; ++i) {
                    out->planes[1][size_t(j) * cw + i] = cb(i * sx, j * sy);
                    out->planes[2][size_t(j) * cw + i] = cr(i * sx, j * sy);
                }
            break;
        }
        case kFmtSemiPlanar420:
        case kFmtSemiPlanar420CrFirst: {
            plane(0, w, h);
            plane(1, w, h / 2);
            for (int32_t j = 0; j < h; ++j)
                for (int32_t i = 0; i < w; ++i)
                    out->planes[0][size_t(j) * w + i] = clampByte(Y[size_t(j) * w + i]);
            const bool crFirst = format == kFmtSemiPlanar420CrFirst;
            for (int32_t j = 0; j < h / 2; ++j)
                for (int32_t i = 0; i < w / 2; ++i) {
                    uint8_t* pair = &out->planes[1][size_t(j) * w + 2 * i];
                    pair[crFirst ? 1 : 0] = cb(2 * i, 2 * j);
                    pair[crFirst ? 0 : 1] = cr(2 * i, 2 * j);
                }
            break;
        }
        case kFmtPacked422YCbYCr:
        case kFmtPacked422CbYCrY: {
            plane(0, 2 * w, h);
            const bool cbFirst = format == kFmtPacked422CbYCrY;
            for (int32_t j = 0; j < h; ++j)
                for (int32_t i = 0; i < w / 2; ++i) {
                    // Four bytes hold two pixels: group 3 starts at byte 12 of its row and covers
                    // pixels 6 and 7, with chroma from pixel 6.
                    uint8_t* q = &out->planes[0][size_t(j) * 2 * w + 4 * i];
                    const uint8_t y0 = clampByte(Y[size_t(j) * w + 2 * i]),
                                  y1 = clampByte(Y[size_t(j) * w + 2 * i + 1]);
                    if (cbFirst) {
                        q[0] = cb(2 * i, j), q[1] = y0, q[2] = cr(2 * i, j), q[3] = y1;
                    } else {
                        q[0] = y0, q[1] = cb(2 * i, j), q[2] = y1, q[3] = cr(2 * i, j);
                    }
                }
            break;
        }
        default:
            ADD_FAILURE() << "format not handled by the test converter";
    }
}

// Goes through readYcc, so the kit's different layouts end up as RGB by the same path and can be
// compared with the photo they came from.
RgbPhoto toRgb(const vmrk::ImageDescriptor& d) {
    RgbPhoto p;
    p.width = int32_t(d.width);
    p.height = int32_t(d.height);
    p.rgb.resize(size_t(p.width) * p.height * 3);
    for (int32_t j = 0; j < p.height; ++j)
        for (int32_t i = 0; i < p.width; ++i) {
            uint8_t ycc[3];
            readYcc(d, i, j, ycc);
            const double y = ycc[0], cb = ycc[1] - 128.0, cr = ycc[2] - 128.0;
            uint8_t* o = p.at(i, j);
            // Full-range BT.601 conversion, with 0.5 added so that the cast rounds. For Y 100, Cb
            // 128, Cr 228 red is 240.7, stored as 240, and green 29.09, stored as 29. Results
            // beyond a byte are clamped, as strong colours can overshoot.
            o[0] = clampByte(int32_t(y + 1.402 * cr + 0.5));
            o[1] = clampByte(int32_t(y - 0.344136 * cb - 0.714136 * cr + 0.5));
            o[2] = clampByte(int32_t(y + 1.772 * cb + 0.5));
        }
    return p;
}

}  // namespace vmrk_test
