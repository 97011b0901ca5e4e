// Drawn YCbCr fixtures for the analysis tests: a full-resolution canvas of Y, Cb and Cr that
// shapes are painted on, turned into a kit image of any format the kit analyses.
#pragma once

#include <cstring>
#include <vector>

#include "kit_photo_support.h"
#include "retouchkit/face_records.h"
#include "retouchkit/kit_base.h"

namespace vmrk_test {

// The three planes share one size and are indexed as y * width + x. Shapes painted later cover
// earlier ones, and image() copies the samples, so painting afterwards does not change an image
// already made.
struct YccCanvas {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> Y, Cb, Cr;
    YccCanvas(int32_t w, int32_t h, uint8_t y = 128, uint8_t cb = 128, uint8_t cr = 128)
        : width(w), height(h), Y(size_t(w) * h, y), Cb(size_t(w) * h, cb), Cr(size_t(w) * h, cr) {}

    // Points outside the canvas are ignored, so shapes may overlap its edges. A negative component
    // leaves that plane as it was: set(3, 2, 200) changes only Y.
    void set(int32_t x, int32_t y, int32_t vy, int32_t vcb = -1, int32_t vcr = -1) {
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        const size_t k = size_t(y) * width + x;
        if (vy >= 0) Y[k] = uint8_t(vy);
        if (vcb >= 0) Cb[k] = uint8_t(vcb);
        if (vcr >= 0) Cr[k] = uint8_t(vcr);
    }
    void rect(int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t vy, int32_t vcb = -1, int32_t vcr = -1) {
        for (int32_t y = y0; y < y0 + h; ++y)
            for (int32_t x = x0; x < x0 + w; ++x) set(x, y, vy, vcb, vcr);
    }
    // Filled ellipse with half-axes a (x) and b (y).
    void ellipse(int32_t cx, int32_t cy, int32_t a, int32_t b, int32_t vy, int32_t vcb = -1, int32_t vcr = -1) {
        // Both ends are included, so a half-axis of 3 spans 7 pixels and a half-axis of 0 gives a
        // line one pixel wide.
        for (int32_t y = cy - b; y <= cy + b; ++y)
            for (int32_t x = cx - a; x <= cx + a; ++x) {
                const int64_t dx = x - cx, dy = y - cy;
                // The ellipse equation multiplied out to avoid division, in 64 bits so that the
                // fourth-power products have room. With a = 2 and b = 1 the limit is 4: offset (2,
                // 0) gives 4 and is painted, offset (1, 1) gives 5 and is not.
                if (dx * dx * b * b + dy * dy * a * a <= int64_t(a) * a * b * b) set(x, y, vy, vcb, vcr);
            }
    }
    void disc(int32_t cx, int32_t cy, int32_t r, int32_t vy, int32_t vcb = -1, int32_t vcr = -1) {
        ellipse(cx, cy, r, r, vy, vcb, vcr);
    }

    // Chroma of a subsampled format comes from the top-left pixel of its block.
    KitPhoto image(uint32_t format) const {
        using namespace vmrk;
        KitPhoto out;
        ImageDescriptor& d = out.image;
        d.format = format;
        d.width = uint32_t(width);
        d.height = uint32_t(height);
        // Sizes and zeroes plane n and points the descriptor at it, so the descriptor refers to
        // memory held by the returned photo.
        auto plane = [&](int32_t n, int32_t stride, int32_t rows) {
            out.planes[n].assign(size_t(stride) * rows, 0);
            d.planes[n].stride = stride;
            d.planes[n].data = out.planes[n].data();
        };
        auto at = [&](const std::vector<uint8_t>& v, int32_t x, int32_t y) { return v[size_t(y) * width + x]; };
        switch (format) {
            case kFmtPlanar420: case kFmtPlanar422: case kFmtPlanar444: {
                // For an 8x6 canvas the chroma planes are 4x3 in 4:2:0, 4x6 in 4:2:2 and 8x6 in
                // 4:4:4. Halves round down: a width of 5 gives 2 chroma columns, and column 4
                // supplies no sample.
                const int32_t sx = format == kFmtPlanar444 ? 1 : 2, sy = format == kFmtPlanar420 ? 2 : 1;
                const int32_t cw = width / sx, ch = height / sy;
                plane(0, width, height);
                plane(1, cw, ch);
                plane(2, cw, ch);
                out.planes[0] = Y;
                // The data pointer is taken again after the vector assignment, which may replace
                // the buffer.
                d.planes[0].data = out.planes[0].data();
                for (int32_t j = 0; j < ch; ++j)
                    for (int32_t i = 0; i < cw; ++i) {
                        out.planes[1][size_t(j) * cw + i] = at(Cb, i * sx, j * sy);
                        out.planes[2][size_t(j) * cw + i] = at(Cr, i * sx, j * sy);
                    }
                break;
            }
            case kFmtSemiPlanar420: case kFmtSemiPlanar420CrFirst: {
                plane(0, width, height);
                out.planes[0] = Y;
                d.planes[0].data = out.planes[0].data();
                // Two interleaved chroma bytes for each 2x2 block make a row as long as a luma
                // row, at half the number of rows.
                plane(1, width, height / 2);
                const bool crFirst = format == kFmtSemiPlanar420CrFirst;
                for (int32_t j = 0; j < height / 2; ++j)
                    for (int32_t i = 0; i < width / 2; ++i) {
                        uint8_t* pair = &out.planes[1][size_t(j) * width + 2 * i];
                        pair[crFirst ? 1 : 0] = at(Cb, 2 * i, 2 * j);
                        pair[crFirst ? 0 : 1] = at(Cr, 2 * i, 2 * j);
                    }
                break;
            }
            case kFmtPacked422YCbYCr: case kFmtPacked422CbYCrY: {
                plane(0, 2 * width, height);
                const bool cbFirst = format == kFmtPacked422CbYCrY;
                for (int32_t j = 0; j < height; ++j)
                    for (int32_t i = 0; i < width / 2; ++i) {
                        // Four bytes hold two pixels, so pair i starts at byte 4 * i: pixels 6 and
                        // 7 are pair 3, at bytes 12 to 15. Both share the chroma of the left
                        // pixel.
                        uint8_t* q = &out.planes[0][size_t(j) * 2 * width + 4 * i];
                        const uint8_t y0 = at(Y, 2 * i, j), y1 = at(Y, 2 * i + 1, j);
                        const uint8_t b = at(Cb, 2 * i, j), r = at(Cr, 2 * i, j);
                        if (cbFirst) q[0] = b, q[1] = y0, q[2] = r, q[3] = y1;
                        else q[0] = y0, q[1] = b, q[2] = y1, q[3] = r;
                    }
                break;
            }
            // ADD_FAILURE marks the test as failed but does not leave the function, so the caller
            // still gets a photo with its format and size set and no planes filled in here.
            default: ADD_FAILURE() << "format not handled by the fixture";
        }
        return out;
    }
};

// A face entry with square eye boxes of side eyeSide centred on the two eye points.
inline vmrk::RetouchFaceEntry faceEntry(int32_t id, vmrk::KitRect face, vmrk::KitPoint eye0, vmrk::KitPoint eye1,
                                        int32_t eyeSide, int32_t roll = 0) {
    vmrk::RetouchFaceEntry e;
    // Fields not set below stay zero; with eyeSide at 0 or less that includes both eye boxes.
    std::memset(&e, 0, sizeof e);
    e.size = vmrk::kRetouchFaceEntrySize;
    e.faceId = id;
    e.faceRect = face;
    e.rollAngle = roll;
    if (eyeSide > 0) {
        // The half side rounds down: for an eye at x = 100, side 21 covers 90 to 110, and side 20
        // covers 90 to 109, one pixel further to the left than to the right.
        e.eyeBox0 = {eye0.x - eyeSide / 2, eye0.y - eyeSide / 2, eyeSide, eyeSide};
        e.eyeBox1 = {eye1.x - eyeSide / 2, eye1.y - eyeSide / 2, eyeSide, eyeSide};
    }
    return e;
}

// Paints a drawn eye: a white band across the eye box with a dark iris disc and a small
// catchlight so that the white band is not the image's brightest part.
inline void paintEye(YccCanvas& c, int32_t cx, int32_t cy, int32_t r) {
    // The order matters, as each shape covers the one before. With r = 12 the white band has
    // half-axes 36 and 15, the iris radius 12 and the darker disc inside it radius 4.
    c.ellipse(cx, cy, 3 * r, r + r / 4, 225, 128, 128);
    c.disc(cx, cy, r, 45, 128, 128);
    c.disc(cx, cy, r / 3, 20, 128, 128);
    // The size is fixed at 4x4 whatever r is. With r = 12 it starts at (cx + 4, cy - 6), which
    // lies within the iris and clear of the inner disc.
    c.rect(cx + r / 3, cy - r / 2, 4, 4, 255, 128, 128);
}

}  // namespace vmrk_test
