// Helpers of the skin tests: images of any YUV layout painted from a colour function, and a
// core whose apply-format state is set up for an image.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "kit_test_support.h"
#include "retouchkit/apply_format.h"
#include "retouchkit/engine.h"
#include "retouchkit/images.h"
#include "retouchkit/skin_pass.h"

namespace skintest {

// The fields are plain ints so a painter can do arithmetic freely; paint() narrows them with
// uint8_t and no clamp, so a painter must return 0 to 255 (256 would be stored as 0).
struct Yuv {
    int y, cb, cr;
};
using Painter = std::function<Yuv(int x, int y)>;

// Each value here has a case in make() and paint(). A value added here needs both, and luma() as
// well if it is packed, because its default reads plane 0 as one byte per pixel.
inline const uint32_t kAllLayouts[] = {0x10000001, 0x20000001, 0x20000002, 0x20000003,
                                       0x10200001, 0x20200001, 0x30200001, 0x30100001};

// An image that owns its bytes; chroma planes are sized to hold a chroma sample for every
// pixel (odd sizes round up), packed rows hold whole pairs.
struct OwnedImage {
    // The plane pointers in d point into the vectors of planes, so the two belong together: the d
    // of a copied image would still point at the source's bytes.
    vmrk::ImageDescriptor d{};
    std::vector<uint8_t> planes[3];

    OwnedImage() = default;
    OwnedImage(uint32_t format, int w, int h) { make(format, w, h); }
    void make(uint32_t format, int w, int h) {
        d = {};
        d.format = format;
        d.width = uint32_t(w);
        d.height = uint32_t(h);
        // For w = 5, cw is 3, so the last pixel (x = 4) still has its chroma sample at index 2.
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        auto plane = [&](int p, int stride, int rows) {
            // The bytes are assigned before data() is taken, since assign may reallocate. Rows
            // carry no padding, and whatever paint() leaves unwritten stays 0.
            planes[p].assign(size_t(stride) * rows, 0);
            d.planes[p].stride = stride;
            d.planes[p].data = planes[p].data();
        };
        switch (format) {
            case 0x10000001: plane(0, 3 * w, h); break;
            case 0x20000001:
            case 0x20000002:
            case 0x20000003: plane(0, 4 * cw, h); break;
            case 0x10200001: plane(0, w, h), plane(1, w, h), plane(2, w, h); break;
            case 0x20200001: plane(0, w, h), plane(1, cw, h), plane(2, cw, h); break;
            case 0x30200001: plane(0, w, h), plane(1, cw, ch), plane(2, cw, ch); break;
            case 0x30100001: plane(0, w, h), plane(1, 2 * cw, ch); break;
            // ADD_FAILURE records the failure without leaving the function, so the image then
            // keeps null planes and zero strides.
            default: ADD_FAILURE() << "layout " << std::hex << format;
        }
    }
    uint8_t* row(int p, int y) { return d.planes[p].data + size_t(y) * d.planes[p].stride; }
    // Returns a reference because paint() writes through it and chromaBytes() takes its address.
    // Packed pairs share four bytes: pixel 3 is in the pair at byte 4, so its luma is byte 6, or
    // byte 7 for 0x20000002, where chroma comes first.
    uint8_t& luma(int x, int y) {
        switch (d.format) {
            case 0x10000001: return row(0, y)[3 * x];
            case 0x20000001:
            case 0x20000003: return row(0, y)[(x >> 1) * 4 + ((x & 1) ? 2 : 0)];
            case 0x20000002: return row(0, y)[(x >> 1) * 4 + ((x & 1) ? 3 : 1)];
            default: return row(0, y)[x];
        }
    }
    // Chroma is taken from the pixel at the top-left of each chroma sample.
    void paint(const Painter& f) {
        const int w = int(d.width), h = int(d.height);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const Yuv c = f(x, y);
                luma(x, y) = uint8_t(c.y);
                // Layouts with halved chroma width store on even x, those halved both ways on even
                // x and y; the painter's chroma for the other pixels is dropped.
                const bool evenX = (x & 1) == 0, evenY = (y & 1) == 0;
                switch (d.format) {
                    case 0x10000001: row(0, y)[3 * x + 1] = uint8_t(c.cb), row(0, y)[3 * x + 2] = uint8_t(c.cr); break;
                    case 0x20000001:
                        if (evenX) row(0, y)[(x >> 1) * 4 + 1] = uint8_t(c.cb), row(0, y)[(x >> 1) * 4 + 3] = uint8_t(c.cr);
                        break;
                    case 0x20000002:
                        if (evenX) row(0, y)[(x >> 1) * 4] = uint8_t(c.cb), row(0, y)[(x >> 1) * 4 + 2] = uint8_t(c.cr);
                        break;
                    case 0x20000003:
                        if (evenX) row(0, y)[(x >> 1) * 4 + 3] = uint8_t(c.cb), row(0, y)[(x >> 1) * 4 + 1] = uint8_t(c.cr);
                        break;
                    case 0x10200001: row(1, y)[x] = uint8_t(c.cb), row(2, y)[x] = uint8_t(c.cr); break;
                    case 0x20200001:
                        if (evenX) row(1, y)[x >> 1] = uint8_t(c.cb), row(2, y)[x >> 1] = uint8_t(c.cr);
                        break;
                    case 0x30200001:
                        if (evenX && evenY) row(1, y >> 1)[x >> 1] = uint8_t(c.cb), row(2, y >> 1)[x >> 1] = uint8_t(c.cr);
                        break;
                    case 0x30100001:
                        // Cb and Cr alternate in one plane: pixel (6, 4) writes bytes 6 and 7 of
                        // chroma row 2.
                        if (evenX && evenY) row(1, y >> 1)[x & ~1] = uint8_t(c.cb), row(1, y >> 1)[(x & ~1) + 1] = uint8_t(c.cr);
                        break;
                }
            }
        }
    }
    // Every luma byte, in pixel order.
    std::vector<uint8_t> lumaBytes() {
        std::vector<uint8_t> out;
        for (int y = 0; y < int(d.height); ++y)
            for (int x = 0; x < int(d.width); ++x) out.push_back(luma(x, y));
        return out;
    }
    // Every byte that is not luma (chroma planes, chroma bytes of packed rows).
    std::vector<uint8_t> chromaBytes() {
        std::vector<uint8_t> out;
        const uint32_t f = d.format;
        if (f == 0x10000001 || (f >> 20) == 0x200) {
            // Luma bytes are marked by their offset in the plane and the rest is collected. With
            // an odd width the unused second luma slot of the last pair counts as chroma: width 5
            // gives 12 - 5 = 7 bytes a row.
            std::vector<bool> isLuma(planes[0].size(), false);
            for (int y = 0; y < int(d.height); ++y)
                for (int x = 0; x < int(d.width); ++x) isLuma[&luma(x, y) - planes[0].data()] = true;
            for (size_t i = 0; i < planes[0].size(); ++i)
                if (!isLuma[i]) out.push_back(planes[0][i]);
        } else {
            // A freshly made 0x30100001 image has an empty planes[2], which adds nothing.
            for (int p = 1; p < 3; ++p) out.insert(out.end(), planes[p].begin(), planes[p].end());
        }
        return out;
    }
};

// Copies width bytes from each row and skips stride padding, so masks with different strides
// compare equal when their pixels do. Reads plane 0 only, as one byte per pixel.
inline std::vector<uint8_t> maskBytes(const vmrk::ImageDescriptor& m) {
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < m.height; ++y)
        out.insert(out.end(), m.planes[0].data + size_t(y) * m.planes[0].stride,
                   m.planes[0].data + size_t(y) * m.planes[0].stride + m.width);
    return out;
}

}  // namespace skintest
