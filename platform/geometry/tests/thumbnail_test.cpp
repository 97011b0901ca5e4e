// Thumbnails: the fast decode of JPEG files, the general decode of others, failures.
#include "vmplat/geometry/thumbnail.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "vmsys/codecs.h"
#include "vmsys/metadata.h"

using namespace vmplat;

namespace {

// Writes real image files into the test directory, loads them back as thumbnails and checks size,
// orientation, stride and sample order. Sources are red in one known part, which reveals exchanged
// colour samples as well as a mirrored or unturned picture. JPEG changes colours slightly, so
// samples are compared with wide limits and not exact values. loadThumbnail decodes to a fixed
// preview size, while loadThumbnailWithin fits the result to the caller's bound. When loading
// fails, both return -1 and leave the caller's values alone.
std::string writeFrame(const std::string& name, vmsys::codecs::ContainerFormat format, int w, int h) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 3];
            // Blue-first samples: the left half has red 220 over blue 40, the right half has red
            // 30, so the halves differ in red alone.
            p[0] = 40, p[1] = 90, p[2] = static_cast<std::uint8_t>(x < w / 2 ? 220 : 30);
        }
    vmsys::codecs::FrameView view;
    view.width = static_cast<std::uint32_t>(w), view.height = static_cast<std::uint32_t>(h);
    view.channels = 3, view.bitsPerSample = 8, view.stride = static_cast<std::size_t>(w) * 3,
    view.pixels = px.data();
    const std::string path = ::testing::TempDir() + "/" + name;
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a string.
    EXPECT_EQ(vmsys::codecs::encodeFile(path, format, view, vmsys::codecs::WriteOptions{}),
              vmsys::codecs::Status::Ok);
    return path;
}

TEST(Thumbnail, DecodedSizeDoesNotFollowTheRequest) {
    struct Case {
        const char* name;
        vmsys::codecs::ContainerFormat format;
        int w, h, wantW, wantH;
    };
    // The picture is fitted into 1200 x 1200 and not enlarged: 2400 x 1200 is halved, 800 x 1600
    // becomes 600 x 1200, and 300 x 500 keeps its size. The upper-case extension must be accepted
    // as well.
    const Case cases[] = {
        {"thumb_wide.jpg", vmsys::codecs::ContainerFormat::Jpeg, 2400, 1200, 1200, 600},
        {"thumb_upper.JPG", vmsys::codecs::ContainerFormat::Jpeg, 300, 500, 300, 500},
        {"thumb_tall.png", vmsys::codecs::ContainerFormat::Png, 800, 1600, 600, 1200},
    };
    for (const Case& c : cases) {
        const std::string path = writeFrame(c.name, c.format, c.w, c.h);
        // Both requests expect the same dimensions, so the size argument must not influence the
        // decode.
        for (int size : {64, 1000}) {
            ThumbnailImage img;
            int orientation = 0;
            ASSERT_EQ(loadThumbnail(path, size, img, orientation, nullptr), 0) << c.name;
            EXPECT_EQ(orientation, 1);
            EXPECT_EQ(img.width, c.wantW) << c.name;
            EXPECT_EQ(img.height, c.wantH) << c.name;
            EXPECT_TRUE(img.bgrOrder);
            EXPECT_EQ(img.sampleType, 0);
            // Rows may be padded, so the stride is just a lower bound here, and the buffer length
            // is checked against stride times height.
            EXPECT_GE(img.stride, img.width * img.channels);
            ASSERT_EQ(img.pixels.size(), static_cast<std::size_t>(img.stride) * img.height);
            // Blue-first: the left half is red.
            EXPECT_GT(img.pixels[2], 150) << c.name;
            EXPECT_LT(img.pixels[0], 100) << c.name;
        }
        std::remove(path.c_str());
    }
}

// A JPEG stored on its side: the top-left quarter is red, EXIF orientation 6.
std::string writeTurnedJpeg(const std::string& name, int w, int h) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 3];
            const bool red = x < w / 2 && y < h / 2;
            p[0] = red ? 30 : 200, p[1] = 40, p[2] = red ? 230 : 40;  // blue-first
        }
    vmsys::codecs::FrameView view;
    view.width = static_cast<std::uint32_t>(w), view.height = static_cast<std::uint32_t>(h);
    view.channels = 3, view.bitsPerSample = 8, view.stride = static_cast<std::size_t>(w) * 3,
    view.pixels = px.data();
    const std::string path = ::testing::TempDir() + "/" + name;
    EXPECT_EQ(vmsys::codecs::encodeFile(path, vmsys::codecs::ContainerFormat::Jpeg, view,
                                        vmsys::codecs::WriteOptions{}),
              vmsys::codecs::Status::Ok);
    // The orientation is written into the finished file. The pixels stay stored on their side, so
    // a reader has to apply the tag to show the picture upright.
    vmsys::metadata::MetadataEdit edit;
    edit.orientation = 6;
    EXPECT_TRUE(vmsys::metadata::writeTargetMetadata(path, edit));
    return path;
}

TEST(Thumbnail, BoundedDecodeCoversTheBoundAndNoMore) {
    struct Case {
        const char* name;
        vmsys::codecs::ContainerFormat format;
        int w, h, bound, wantW, wantH;
    };
    // The bound applies to the longer side: 94 turns 2400 x 1200 into 94 x 47 and 1200 x 2400 into
    // 47 x 94. Where the source is already smaller, as 300 x 500 under 1000, its own size is kept.
    const Case cases[] = {
        // Reduced far below the preview size, on the longer side.
        {"within_wide.jpg", vmsys::codecs::ContainerFormat::Jpeg, 2400, 1200, 94, 94, 47},
        {"within_tall.jpeg", vmsys::codecs::ContainerFormat::Jpeg, 1200, 2400, 94, 47, 94},
        // Between the decoder's scales: still the bound, not the next scale up.
        {"within_mid.jpg", vmsys::codecs::ContainerFormat::Jpeg, 2400, 1200, 1000, 1000, 500},
        // Larger than the preview size: the request, not 1200.
        {"within_large.jpg", vmsys::codecs::ContainerFormat::Jpeg, 2400, 1200, 1600, 1600, 800},
        // Never enlarged.
        {"within_small.JPG", vmsys::codecs::ContainerFormat::Jpeg, 300, 500, 1000, 300, 500},
        // Other files through the general decode, fitted the same way.
        {"within_tall.png", vmsys::codecs::ContainerFormat::Png, 800, 1600, 94, 47, 94},
        // No bound: the preview-size decode.
        {"within_none.jpg", vmsys::codecs::ContainerFormat::Jpeg, 2400, 1200, 0, 1200, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = writeFrame(c.name, c.format, c.w, c.h);
        ThumbnailImage img;
        int orientation = 0;
        ASSERT_EQ(loadThumbnailWithin(path, c.bound, img, orientation, nullptr), 0);
        EXPECT_EQ(orientation, 1);
        EXPECT_EQ(img.width, c.wantW);
        EXPECT_EQ(img.height, c.wantH);
        EXPECT_TRUE(img.bgrOrder);
        EXPECT_GE(img.stride, img.width * img.channels);
        ASSERT_EQ(img.pixels.size(), static_cast<std::size_t>(img.stride) * img.height);
        // Blue-first: the left half is red, the right half is not.
        EXPECT_GT(img.pixels[2], 150);
        EXPECT_LT(img.pixels[0], 100);
        // Byte offset of the last pixel in the first row. Its low red sample, together with the
        // strong red of the first pixel, shows that the picture is not mirrored.
        const std::size_t right = static_cast<std::size_t>(img.width - 1) * img.channels;
        EXPECT_LT(img.pixels[right + 2], 100);
        std::remove(path.c_str());
    }
}

TEST(Thumbnail, BoundedDecodeOfATurnedJpegComesUpright) {
    // 200 x 100 stored, upright 100 x 200: the stored top-left corner is now top-right.
    const std::string path = writeTurnedJpeg("within_turned.jpg", 1600, 800);
    for (int bound : {0, 94}) {
        SCOPED_TRACE(bound);
        ThumbnailImage img;
        int orientation = 0;
        ASSERT_EQ(loadThumbnailWithin(path, bound, img, orientation, nullptr), 0);
        // Orientation 1 tells the caller that nothing is left to do; passing 6 on with pixels that
        // are already upright would turn them twice.
        EXPECT_EQ(orientation, 1) << "the decode turned it already";
        // The stored shape is twice as wide as tall, so the upright result is half as wide as
        // tall: 47 x 94 for a bound of 94. A bound of 0 falls back to the preview size.
        const int longSide = bound > 0 ? bound : kFastDecodeSize;
        EXPECT_EQ(img.width, longSide / 2);
        EXPECT_EQ(img.height, longSide);
        const auto at = [&](int x, int y) {
            return &img.pixels[static_cast<std::size_t>(y) * img.stride + static_cast<std::size_t>(x) * img.channels];
        };
        // The samples are taken slightly inside the corners, away from the picture's border.
        // Without the turn, red would be at the top left instead.
        const std::uint8_t* topRight = at(img.width - 3, 2);
        const std::uint8_t* topLeft = at(2, 2);
        EXPECT_GT(topRight[2], 150);
        EXPECT_LT(topRight[0], 100);
        EXPECT_LT(topLeft[2], 100);
    }
    std::remove(path.c_str());
}

TEST(Thumbnail, UndecodableFilesFail) {
    const std::string bad = ::testing::TempDir() + "/thumb_bad.jpg";
    // The extension promises a JPEG but the content is plain text, so the failure has to come from
    // the decoding and not from the name.
    std::ofstream(bad) << "not an image at all";
    ThumbnailImage img;
    // The 7 here and the 5 below are markers: a failing call that had already written to its
    // outputs would replace them.
    img.width = 7;
    int orientation = 5;
    EXPECT_EQ(loadThumbnail(bad, 200, img, orientation, nullptr), -1);
    EXPECT_EQ(img.width, 7);
    EXPECT_EQ(orientation, 5);
    // A file that does not exist fails in the same way as one that cannot be decoded.
    EXPECT_EQ(loadThumbnail(::testing::TempDir() + "/no_such_file.png", 200, img, orientation, nullptr), -1);
    EXPECT_FALSE(decodeToBuffer(bad, img));
    EXPECT_EQ(loadThumbnailWithin(bad, 94, img, orientation, nullptr), -1);
    // Checked again at the end, so it also covers the missing file and decodeToBuffer, which
    // reports failure as false and not as -1.
    EXPECT_EQ(img.width, 7);
    EXPECT_EQ(orientation, 5);
    std::remove(bad.c_str());
}

}  // namespace
