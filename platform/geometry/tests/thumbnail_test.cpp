// Thumbnails: the fast decode of JPEG files, the general decode of others, failures.
#include "vmplat/geometry/thumbnail.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "vmsys/codecs.h"

using namespace vmplat;

namespace {

std::string writeFrame(const std::string& name, vmsys::codecs::ContainerFormat format, int w, int h) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 3];
            p[0] = 40, p[1] = 90, p[2] = static_cast<std::uint8_t>(x < w / 2 ? 220 : 30);
        }
    vmsys::codecs::FrameView view;
    view.width = static_cast<std::uint32_t>(w), view.height = static_cast<std::uint32_t>(h);
    view.channels = 3, view.bitsPerSample = 8, view.stride = static_cast<std::size_t>(w) * 3,
    view.pixels = px.data();
    const std::string path = ::testing::TempDir() + "/" + name;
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
    const Case cases[] = {
        {"thumb_wide.jpg", vmsys::codecs::ContainerFormat::Jpeg, 2400, 1200, 1200, 600},
        {"thumb_upper.JPG", vmsys::codecs::ContainerFormat::Jpeg, 300, 500, 300, 500},
        {"thumb_tall.png", vmsys::codecs::ContainerFormat::Png, 800, 1600, 600, 1200},
    };
    for (const Case& c : cases) {
        const std::string path = writeFrame(c.name, c.format, c.w, c.h);
        for (int size : {64, 1000}) {
            ThumbnailImage img;
            int orientation = 0;
            ASSERT_EQ(loadThumbnail(path, size, img, orientation, nullptr), 0) << c.name;
            EXPECT_EQ(orientation, 1);
            EXPECT_EQ(img.width, c.wantW) << c.name;
            EXPECT_EQ(img.height, c.wantH) << c.name;
            EXPECT_TRUE(img.bgrOrder);
            EXPECT_EQ(img.sampleType, 0);
            EXPECT_GE(img.stride, img.width * img.channels);
            ASSERT_EQ(img.pixels.size(), static_cast<std::size_t>(img.stride) * img.height);
            // Blue-first: the left half is red.
            EXPECT_GT(img.pixels[2], 150) << c.name;
            EXPECT_LT(img.pixels[0], 100) << c.name;
        }
        std::remove(path.c_str());
    }
}

TEST(Thumbnail, UndecodableFilesFail) {
    const std::string bad = ::testing::TempDir() + "/thumb_bad.jpg";
    std::ofstream(bad) << "not an image at all";
    ThumbnailImage img;
    img.width = 7;
    int orientation = 5;
    EXPECT_EQ(loadThumbnail(bad, 200, img, orientation, nullptr), -1);
    EXPECT_EQ(img.width, 7);
    EXPECT_EQ(orientation, 5);
    EXPECT_EQ(loadThumbnail(::testing::TempDir() + "/no_such_file.png", 200, img, orientation, nullptr), -1);
    EXPECT_FALSE(decodeToBuffer(bad, img));
    std::remove(bad.c_str());
}

}  // namespace
