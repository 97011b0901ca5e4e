// The working image to the kit's 4:2:0 planes and back, pinned byte for byte over every pixel
// layout the platform hands the face pass (8 and 16 bits, three and four samples, either
// channel order), odd and even sizes, images split into row bands and padded rows: the fast
// row loops must give what the pixel-by-pixel conversion gave. (The image pins were recorded
// again when a luma-only change came to move each pixel from its own colour, and when a chroma
// change came to move it no further than its block's change or the kit's colour.) The bundle's
// portraits toned through the planes as the save path writes them back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "bundle_photo_run.h"
#include "retouch_metrics.h"
#include "retouchkit/skin_toning.h"
#include "vm_sanitized.h"
#include "vm_test_data.h"
#include "vmplat/core/KitPlanes.h"

namespace {

using vmplat::WorkImage;

std::uint64_t fnv1a(const std::uint8_t* p, std::size_t n, std::uint64_t h = 1469598103934665603ull) {
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

std::uint32_t mix(std::uint32_t v) {
    v ^= v >> 16;
    v *= 0x7feb352du;
    v ^= v >> 15;
    v *= 0x846ca68bu;
    return v ^ (v >> 16);
}

struct Layout {
    const char* name;
    std::int32_t sampleType;  // 0: 8 bits, 1: 16 bits
    int samples;              // per pixel
    bool bgr;
    std::uint64_t planesHash;  // every size's planes, in the order of kSizes
    std::uint64_t imageHash;   // every size's image after the edited planes came back
};

struct Size {
    std::int32_t width, height, padding;  // padding: bytes past the row's samples
};

// 1 x 1 and 5 x 3 are written back nowhere (rows 0-5 stay); 97 x 301 runs in several row
// bands; 1029 is wider than a row chunk and odd.
const Size kSizes[] = {{1, 1, 0}, {2, 2, 4}, {5, 3, 4}, {7, 13, 0}, {8, 7, 12}, {33, 9, 4}, {97, 301, 8}, {1029, 11, 4}};

// The kit's edit: some luma and some chroma samples move, most pixels keep all three.
void editPlanes(std::vector<std::uint8_t>& planes, std::int32_t w, std::int32_t h) {
    const std::size_t luma = static_cast<std::size_t>(w) * h;
    for (std::size_t i = 0; i < planes.size(); ++i) {
        const std::uint32_t r = mix(static_cast<std::uint32_t>(i) * 2654435761u + 17u);
        const bool chroma = i >= luma;
        if (r % (chroma ? 9u : 5u) == 0) planes[i] = static_cast<std::uint8_t>(planes[i] + 1 + (r >> 8) % 60);
    }
}

void runLayout(const Layout& layout, std::uint64_t* planesHash, std::uint64_t* imageHash) {
    *planesHash = 1469598103934665603ull;
    *imageHash = 1469598103934665603ull;
    const int sampleBytes = layout.sampleType == 1 ? 2 : 1;
    std::uint32_t seed = 1;
    for (const Size& s : kSizes) {
        SCOPED_TRACE(testing::Message() << s.width << " x " << s.height << " + " << s.padding);
        const std::int32_t rowBytes = s.width * layout.samples * sampleBytes;
        const std::int32_t stride = rowBytes + s.padding;
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) * s.height);
        for (auto& b : pixels) b = static_cast<std::uint8_t>(mix(seed++) >> 24);
        const std::vector<std::uint8_t> original = pixels;
        WorkImage image{layout.sampleType, s.width, s.height, stride, layout.samples * sampleBytes, pixels.data()};

        std::vector<std::uint8_t> planes(vmplat::kitPlaneBytes(s.width, s.height), 0xEE);
        vmrk::ImageDescriptor d;
        vmplat::toKitPlanes(image, layout.bgr, planes.data(), &d);
        EXPECT_EQ(d.format, 0x30200001u);
        EXPECT_EQ(d.planes[0].data, planes.data());
        EXPECT_EQ(d.planes[1].stride, (s.width + 1) / 2);
        EXPECT_EQ(d.planes[2].data, planes.data() + s.width * s.height + ((s.width + 1) / 2) * ((s.height + 1) / 2));
        *planesHash = fnv1a(planes.data(), planes.size(), *planesHash);

        // Unchanged planes write nothing back.
        vmplat::fromKitPlanes(planes.data(), layout.bgr, image);
        EXPECT_EQ(pixels, original);

        editPlanes(planes, s.width, s.height);
        vmplat::fromKitPlanes(planes.data(), layout.bgr, image);
        *imageHash = fnv1a(pixels.data(), pixels.size(), *imageHash);
        // Rows 0-5, the row padding and a fourth sample are never written.
        for (std::int32_t y = 0; y < s.height; ++y) {
            const std::size_t row = static_cast<std::size_t>(y) * stride;
            if (y < 6) {
                EXPECT_EQ(std::memcmp(&pixels[row], &original[row], stride), 0) << "row " << y;
                continue;
            }
            EXPECT_EQ(std::memcmp(&pixels[row + rowBytes], &original[row + rowBytes], s.padding), 0) << "row " << y;
            if (layout.samples == 4) {
                for (std::int32_t x = 0; x < s.width; ++x) {
                    const std::size_t at = row + (static_cast<std::size_t>(x) * 4 + 3) * sampleBytes;
                    if (std::memcmp(&pixels[at], &original[at], sampleBytes) != 0) {
                        ADD_FAILURE() << "fourth sample written at " << x << ", " << y;
                        break;
                    }
                }
            }
        }
    }
}

const Layout kLayouts[] = {
    {"8-bit BGR", 0, 3, true, 0x416fb5d5baf9927eull, 0x79411c04af38dd19ull},
    {"8-bit RGB", 0, 3, false, 0xea70767a5a1cdec9ull, 0xe6436ff4de2e5d41ull},
    {"8-bit BGRA", 0, 4, true, 0x0ba1dbebf273a134ull, 0x3aec209ab20b5adcull},
    {"8-bit RGBA", 0, 4, false, 0xd9a2b566fb3e65aaull, 0xcc13e1c944ec1599ull},
    {"16-bit BGR", 1, 3, true, 0xe3a1c03ac2c4a83bull, 0x42e01cf6ceaf8bf8ull},
    {"16-bit RGB", 1, 3, false, 0xb25579dfcdb2e6e5ull, 0x2f31c22b38b5d8e3ull},
    {"16-bit BGRA", 1, 4, true, 0x38549bfdb9e1b887ull, 0x781b5f2b2e15d907ull},
    {"16-bit RGBA", 1, 4, false, 0x4582467d2617d965ull, 0x221be01150a0f15dull},
};

TEST(KitPlanes, ConversionsKeepTheirBytes) {
    // The AVX2 loops where the processor has them, then the loops of every processor.
    for (const bool avx2 : {true, false}) {
        vmplat::allowKitPlanesAvx2(avx2);
        for (const Layout& layout : kLayouts) {
            SCOPED_TRACE(testing::Message() << layout.name << (avx2 ? "" : ", without AVX2"));
            std::uint64_t planes = 0, image = 0;
            runLayout(layout, &planes, &image);
            EXPECT_EQ(planes, layout.planesHash);
            EXPECT_EQ(image, layout.imageHash);
        }
    }
    vmplat::allowKitPlanesAvx2(true);
}

// A retouch that moves only the luma (skin smoothing, most heals): every pixel of the edited
// rows moves each channel by the luma's change in RGB levels (1.164 per luma level), keeping its
// own colour, whatever colours the other pixels of its 2 x 2 block have. Rebuilding the pixel
// from the block's chroma (its top-left pixel's) moved a pixel of another colour by far more
// than the retouch asked: a few levels of smoothing on a grainy neck came back as 30.
TEST(KitPlanes, LumaOnlyEditMovesEachChannelByTheChange) {
    struct Case {
        const char* name;
        std::int32_t sampleType;
        int samples;
        bool bgr;
        int change;  // luma levels added to every luma sample
    };
    const Case cases[] = {
        {"8-bit BGR, lighter", 0, 3, true, 8},
        {"8-bit RGB, darker", 0, 3, false, -8},
        {"8-bit BGRA, one level", 0, 4, true, 1},
        {"16-bit RGB, lighter", 1, 3, false, 5},
        {"16-bit BGRA, darker", 1, 4, true, -3},
    };
    // Neighbours of clashing colours, none near either end of the range.
    const int colours[4][3] = {{200, 60, 50}, {40, 180, 70}, {90, 90, 210}, {150, 140, 120}};
    constexpr std::int32_t w = 10, h = 12;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int sampleBytes = c.sampleType == 1 ? 2 : 1;
        const std::int32_t stride = w * c.samples * sampleBytes;
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) * h, 0);
        auto sample = [&](std::int32_t x, std::int32_t y, int channel) -> int {
            const std::size_t at = static_cast<std::size_t>(y) * stride + (static_cast<std::size_t>(x) * c.samples + channel) * sampleBytes;
            return c.sampleType == 1 ? (pixels[at] | pixels[at + 1] << 8) >> 8 : pixels[at];
        };
        for (std::int32_t y = 0; y < h; ++y)
            for (std::int32_t x = 0; x < w; ++x) {
                const int* rgb = colours[(x + 3 * y) % 4];
                for (int k = 0; k < 3; ++k) {
                    const int channel = c.bgr ? 2 - k : k;
                    const std::size_t at =
                        static_cast<std::size_t>(y) * stride + (static_cast<std::size_t>(x) * c.samples + channel) * sampleBytes;
                    if (c.sampleType == 1) {
                        const int v = rgb[k] * 256 + 77;  // a low byte that a kept sample keeps
                        pixels[at] = static_cast<std::uint8_t>(v & 255);
                        pixels[at + 1] = static_cast<std::uint8_t>(v >> 8);
                    } else {
                        pixels[at] = static_cast<std::uint8_t>(rgb[k]);
                    }
                }
            }
        const std::vector<std::uint8_t> original = pixels;
        WorkImage image{c.sampleType, w, h, stride, c.samples * sampleBytes, pixels.data()};
        std::vector<std::uint8_t> planes(vmplat::kitPlaneBytes(w, h));
        vmrk::ImageDescriptor d;
        vmplat::toKitPlanes(image, c.bgr, planes.data(), &d);
        for (std::int32_t i = 0; i < w * h; ++i) planes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(planes[static_cast<std::size_t>(i)] + c.change);
        vmplat::fromKitPlanes(planes.data(), c.bgr, image);
        const double asked = 1.164 * c.change;
        double most = 0;
        for (std::int32_t y = 6; y < h; ++y)
            for (std::int32_t x = 0; x < w; ++x) {
                const std::vector<std::uint8_t> now = pixels;
                pixels = original;
                int before[3];
                for (int k = 0; k < 3; ++k) before[k] = sample(x, y, k);
                pixels = now;
                for (int k = 0; k < 3; ++k) {
                    const int moved = sample(x, y, k) - before[k];
                    most = std::max(most, std::abs(moved - asked));
                }
            }
        EXPECT_LE(most, 1.0) << "a channel moved by more or less than the luma's change of " << asked << " levels";
    }
}

// A retouch that moves the chroma of 2 x 2 blocks whose pixels have clashing colours. A gentle
// shift (skin toning's few levels) moves every pixel by about the block's change, whatever its
// colour: rebuilding it from the block's chroma, which is its top-left pixel's, gave a pixel of
// another colour that pixel's colour (a shirt's blue beside the chin came back as the skin's, 38
// levels off). A recolour (a red top-left pixel made grey, as a pupil) carries its change to no
// pixel of another colour beside it: a grey or white neighbour is not turned cyan.
TEST(KitPlanes, ChromaEditMovesEachPixelNoFurtherThanItsBlockAsks) {
    struct Case {
        const char* name;
        std::int32_t sampleType;
        int samples;
        bool bgr;
        int dCb, dCr, dY;   // a shift of every chroma and luma sample, or
        bool recolour;      // every block's chroma set to grey
        int most;           // the largest move of a channel allowed (levels)
    };
    const Case cases[] = {
        {"8-bit RGB, warmer", 0, 3, false, -3, 4, 0, false, 8},
        {"8-bit BGRA, paler", 0, 4, true, 2, -3, 0, false, 6},
        {"16-bit BGR, warmer and lighter", 1, 3, true, -3, 4, 3, false, 11},
        {"8-bit RGB, recoloured grey", 0, 3, false, 0, 0, 0, true, 0},
        {"16-bit RGBA, recoloured grey", 1, 4, false, 0, 0, 0, true, 0},
    };
    // Each block: a top-left pixel of one colour beside three of others (red beside white, skin
    // beside a blue shirt, a grey hair and a dark brown).
    const int colours[4][3] = {{190, 40, 45}, {235, 235, 230}, {70, 90, 150}, {205, 160, 135}};
    constexpr std::int32_t w = 12, h = 14;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int sampleBytes = c.sampleType == 1 ? 2 : 1;
        const std::int32_t stride = w * c.samples * sampleBytes;
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) * h, 0);
        auto at = [&](std::int32_t x, std::int32_t y, int k) {
            return static_cast<std::size_t>(y) * stride + (static_cast<std::size_t>(x) * c.samples + (c.bgr ? 2 - k : k)) * sampleBytes;
        };
        auto sample = [&](const std::vector<std::uint8_t>& p, std::int32_t x, std::int32_t y, int k) -> int {
            const std::size_t i = at(x, y, k);
            return c.sampleType == 1 ? p[i + 1] : p[i];
        };
        for (std::int32_t y = 0; y < h; ++y)
            for (std::int32_t x = 0; x < w; ++x) {
                const int* rgb = colours[(x & 1) + 2 * (y & 1)];
                // The blocks take turns in which colour lies top-left.
                const int* shifted = colours[((x & 1) + 2 * (y & 1) + x / 2 + y / 2) % 4];
                for (int k = 0; k < 3; ++k) {
                    const int v = (c.recolour ? rgb : shifted)[k];
                    const std::size_t i = at(x, y, k);
                    if (c.sampleType == 1) {
                        pixels[i] = 77;
                        pixels[i + 1] = static_cast<std::uint8_t>(v);
                    } else {
                        pixels[i] = static_cast<std::uint8_t>(v);
                    }
                }
            }
        const std::vector<std::uint8_t> original = pixels;
        WorkImage image{c.sampleType, w, h, stride, c.samples * sampleBytes, pixels.data()};
        std::vector<std::uint8_t> planes(vmplat::kitPlaneBytes(w, h));
        vmrk::ImageDescriptor d;
        vmplat::toKitPlanes(image, c.bgr, planes.data(), &d);
        const std::size_t luma = static_cast<std::size_t>(w) * h, chroma = static_cast<std::size_t>((w + 1) / 2) * ((h + 1) / 2);
        for (std::size_t i = 0; i < luma; ++i) planes[i] = static_cast<std::uint8_t>(planes[i] + c.dY);
        for (std::size_t i = 0; i < chroma; ++i) {
            std::uint8_t& cb = planes[luma + i];
            std::uint8_t& cr = planes[luma + chroma + i];
            cb = static_cast<std::uint8_t>(c.recolour ? 128 : cb + c.dCb);
            cr = static_cast<std::uint8_t>(c.recolour ? 128 : cr + c.dCr);
        }
        vmplat::fromKitPlanes(planes.data(), c.bgr, image);
        int most = 0, greyedRed = 0, turned = 0;
        for (std::int32_t y = 6; y < h; ++y)
            for (std::int32_t x = 0; x < w; ++x) {
                int r[3], o[3];
                for (int k = 0; k < 3; ++k) r[k] = sample(pixels, x, y, k), o[k] = sample(original, x, y, k);
                for (int k = 0; k < 3; ++k) most = std::max(most, std::abs(r[k] - o[k]));
                if (!c.recolour) continue;
                const int spread = std::max({r[0], r[1], r[2]}) - std::min({r[0], r[1], r[2]});
                if ((x & 1) == 0 && (y & 1) == 0) greyedRed += spread <= 4;  // the red top-left: grey now
                // The white and the grey-blue beside it: no cyan (red well below green and blue).
                if ((x & 1) != (y & 1)) turned += r[0] + 20 < std::min(r[1], r[2]) && o[0] + 20 >= std::min(o[1], o[2]);
            }
        if (c.recolour) {
            EXPECT_EQ(greyedRed, (w / 2) * ((h - 6) / 2)) << "the kit's grey did not reach every red pixel";
            EXPECT_EQ(turned, 0) << "pixels beside a recoloured one took on its change";
        } else {
            EXPECT_LE(most, c.most) << "a channel moved further than the block's change asks";
        }
    }
}

// Skin Toning at full strength on the bundle's Canada-set portraits (large faces on small photos,
// shirts and hair close below and beside the face), through the planes as the save path makes
// and writes them back, the face handed on on its labelled eyes. No pixel moves further than the
// toning's bound allows, and none beyond the labelled face grown by a fifth changes by more than
// 10 levels (before, up to 494 pixels and 38 levels a photo beside the chin and the jaw). Every
// photo in the Release build, a sample under a sanitizer.
TEST(KitPlanes, SkinToningSavedMovesNoPixelFurtherThanTheToning) {
    namespace rm = retouchmetrics;
    std::vector<bundlerun::Row> rows;
    for (const bundlerun::Row& r : bundlerun::bundleRows())
        if (r.photo.rfind("can_", 0) == 0) rows.push_back(r);
    if (rows.empty()) VM_SKIP_WITHOUT_DATA("face bundle not beside the project");
    std::map<long, std::vector<rm::Point>> crops;
    ASSERT_NO_THROW(crops = rm::readCropLandmarks(bundlerun::kBundle + "/landmarks.tsv"));
    const struct Case {
        const char* name;
        std::int32_t mode, type;
    } cases[] = {
        {"Full Body, pale (the default preset)", vmrk::kToneModeBody, vmrk::kTonePale},
        {"face only, warm", vmrk::kToneModeFace, vmrk::kToneWarm},
        {"face only, tan", vmrk::kToneModeFace, vmrk::kToneTan},
    };
    const int bound = int(std::ceil(vmrk::kToneMostLevels)) + 2;  // the toning's bound, and rounding
    int judged = 0;
    for (std::size_t i = 0; i < rows.size(); i += kVmBundleSweepStride) {
        const bundlerun::Row& row = rows[i];
        SCOPED_TRACE(row.photo);
        rm::FaceTruth t;
        if (!bundlerun::labelledFace(row, crops, &t)) continue;
        const vmrk_test::RgbPhoto photo = bundlerun::loadPhoto(row.photo);
        ASSERT_GT(photo.width, 0);
        const rm::FaceZones z = rm::zonesOf(t, photo.width, photo.height);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            vmrk_test::RgbPhoto saved = photo;
            WorkImage image{0, saved.width, saved.height, saved.width * 3, 3, saved.rgb.data()};
            std::vector<std::uint8_t> planes(vmplat::kitPlaneBytes(saved.width, saved.height));
            vmrk::ImageDescriptor d;
            vmplat::toKitPlanes(image, false, planes.data(), &d);
            vmrk::RetouchEngine* engine = nullptr;
            ASSERT_EQ(vmrk::createRetouchEngine(&engine), vmrk::kKitOk);
            vmrk::VMR_FACE given = vmrk_test::faceFromEyes(row.eyes[0], row.eyes[1], row.eyes[2], row.eyes[3]);
            vmrk::VMR_FACE* faces = nullptr;
            std::int32_t count = 0;
            std::int32_t status = -100;
            if (engine->ops->addFaces(engine, &given, 1, &faces, &count) == vmrk::kKitOk && count >= 1 &&
                engine->ops->analyseFaces(engine, &d, faces, count) == vmrk::kKitOk) {
                vmrk::FaceRetouchSettings only{};
                only.toningLevel = 255;
                only.toningMode = c.mode;
                only.toningType = c.type;
                status = engine->ops->applyRetouch(engine, &d, faces, 1, &only);
            }
            if (faces) engine->ops->freeFaces(engine, faces, count);
            engine->ops->release(engine);
            ASSERT_EQ(status, vmrk::kKitOk);
            vmplat::fromKitPlanes(planes.data(), false, image);
            int most = 0, outside = 0, mostOutside = 0;
            for (std::int32_t y = 0; y < photo.height; ++y)
                for (std::int32_t x = 0; x < photo.width; ++x) {
                    int m = 0;
                    for (int k = 0; k < 3; ++k) m = std::max(m, std::abs(int(saved.at(x, y)[k]) - int(photo.at(x, y)[k])));
                    most = std::max(most, m);
                    if (m > rm::kChangedLevels && !z.grown.at(x, y)) ++outside, mostOutside = std::max(mostOutside, m);
                }
            EXPECT_LE(most, bound);
            EXPECT_EQ(outside, 0) << "pixels beyond the grown face changed, up to " << mostOutside;
        }
        ++judged;
    }
    EXPECT_GE(judged, kVmSanitizedBuild ? 4 : 30);
}

}  // namespace
