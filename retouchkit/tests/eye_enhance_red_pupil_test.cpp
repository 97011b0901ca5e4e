// Eye enhancement on an eye whose pupil is still flash red (the red-eye pass missed it or was
// off): the pupil is not deepened, bright, dull or dark, while the iris round it is still
// brought out, in every layout the stage takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kit_test_support.h"
#include "retouchkit/eye_enhance.h"
#include "retouchkit/feature_params.h"

using namespace vmrk;
using vmrk_test::CountingAllocator;

namespace {

struct Rgb {
    double r, g, b;
};

struct Yuv {
    int y, u, v;
};

Yuv yuvOf(Rgb c) {
    const double y = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
    auto clamp = [](double v) { return int(std::lround(std::clamp(v, 0.0, 255.0))); };
    return Yuv{clamp(y), clamp(128 + (c.b - y) / 1.772), clamp(128 + (c.r - y) / 1.402)};
}

Rgb rgbOf(int y, int u, int v) {
    return Rgb{y + 1.402 * (v - 128), y - 0.344 * (u - 128) - 0.714 * (v - 128), y + 1.772 * (u - 128)};
}

// Where a pixel's samples lie in each layout.
struct Samples {
    uint8_t *y, *u, *v;
};

Samples samplesAt(ImageDescriptor& im, int x, int y) {
    switch (im.format) {
        case kFmtPlanar444:
            return {im.planes[0].data + y * im.planes[0].stride + x, im.planes[1].data + y * im.planes[1].stride + x,
                    im.planes[2].data + y * im.planes[2].stride + x};
        case kFmtPlanar420:
            return {im.planes[0].data + y * im.planes[0].stride + x,
                    im.planes[1].data + (y / 2) * im.planes[1].stride + x / 2,
                    im.planes[2].data + (y / 2) * im.planes[2].stride + x / 2};
        case kFmtSemiPlanar420: {
            uint8_t* c = im.planes[1].data + (y / 2) * im.planes[1].stride + (x & ~1);
            return {im.planes[0].data + y * im.planes[0].stride + x, c, c + 1};
        }
        default: {  // packed Y0 U Y1 V
            uint8_t* q = im.planes[0].data + y * im.planes[0].stride + (x & ~1) * 2;
            return {q + (x & 1) * 2, q + 1, q + 3};
        }
    }
}

struct Tint {
    const char* name;
    Rgb pupil;
};

}  // namespace

TEST(EyeEnhancementOnRedPupils, NeverDeepensTheRedOfAPupil) {
    const uint32_t formats[] = {kFmtPlanar420, kFmtPlanar444, kFmtSemiPlanar420, kFmtPacked422YCbYCr};
    const Tint tints[] = {{"bright", {205, 20, 25}}, {"dull", {150, 80, 72}}, {"dark", {107, 44, 41}}};
    const Rgb browns[] = {{110, 70, 45}, {70, 95, 120}};  // a brown and a blue iris
    for (uint32_t fmt : formats)
        for (const Tint& t : tints)
            for (const Rgb& iris : browns) {
                SCOPED_TRACE(std::to_string(fmt) + " " + t.name + (iris.r > iris.b ? " in a brown iris" : " in a blue iris"));
                CountingAllocator alloc;
                RetouchCore core{};
                core.allocator = alloc.get();
                core.featureLevels[kEyeEnhancement] = 255;
                ImageDescriptor& im = core.format.applyImage;
                const int W = 200, H = 160;
                ASSERT_EQ(RetouchAllocator::allocImage(alloc.get(), &im, W, H, fmt), kKitOk);
                core.format.imageWidth = core.format.analysisWidth = W;
                core.format.imageHeight = core.format.analysisHeight = H;
                // Skin, the white of an eye, an iris of radius 18 and a pupil of radius 8 at
                // (100, 80), with a little texture everywhere.
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x) {
                        const double d = std::hypot(x - 100, y - 80), tex = ((x * 7 + y * 13) % 9) - 4;
                        Rgb c{205 + tex, 160 + tex, 135 + tex};
                        if (std::pow((x - 100) / 45.0, 2) + std::pow((y - 80) / 22.0, 2) <= 1) c = Rgb{230 + tex, 228 + tex, 225 + tex};
                        if (d <= 18) c = Rgb{iris.r + tex, iris.g + tex, iris.b + tex};
                        if (d <= 8) c = Rgb{t.pupil.r + tex / 2, t.pupil.g + tex / 2, t.pupil.b + tex / 2};
                        const Yuv q = yuvOf(c);
                        const Samples s = samplesAt(im, x, y);
                        *s.y = uint8_t(q.y);
                        // Shared chroma takes the site's first pixel.
                        const bool first = fmt == kFmtPlanar444 || (x % 2 == 0 && (fmt == kFmtPacked422YCbYCr || y % 2 == 0));
                        if (first) *s.u = uint8_t(q.u), *s.v = uint8_t(q.v);
                    }
                auto colourAt = [&](int x, int y) {
                    const Samples s = samplesAt(im, x, y);
                    return rgbOf(*s.y, *s.u, *s.v);
                };
                std::vector<Rgb> pupilBefore, irisBefore;
                std::vector<std::pair<int, int>> pupil;  // inside the pupil, off its rim
                for (int y = 72; y <= 88; ++y)
                    for (int x = 92; x <= 108; ++x)
                        if (std::hypot(x - 100, y - 80) <= 7) pupil.push_back({x, y}), pupilBefore.push_back(colourAt(x, y));
                for (int x : {84, 86, 114, 116}) irisBefore.push_back(colourAt(x, 80));
                const KitRect eye{55, 58, 90, 44};
                ASSERT_EQ(enhanceEye(&core, &eye), kKitOk);
                size_t k = 0;
                double redBefore = 0, redAfter = 0;
                for (const auto& [x, y] : pupil) {
                        const Rgb a = colourAt(x, y), b = pupilBefore[k++];
                        redBefore += b.r - std::max(b.g, b.b);
                        redAfter += a.r - std::max(a.g, a.b);
                        EXPECT_LE(a.r - std::max(a.g, a.b), b.r - std::max(b.g, b.b) + 3) << x << "," << y;
                    }
                EXPECT_LE(redAfter, redBefore + 1.0 * double(k)) << "the pupil's red is deepened";
                // The iris itself is still brought out: its colour stretched away from grey.
                int stretched = 0;
                k = 0;
                for (int x : {84, 86, 114, 116}) {
                    const Rgb a = colourAt(x, 80), b = irisBefore[k++];
                    stretched += std::abs(a.b - a.r) > std::abs(b.b - b.r) + 1;
                }
                EXPECT_GE(stretched, 3) << "the iris is left as it was";
                RetouchAllocator::freeImage(alloc.get(), &im);
            }
}
