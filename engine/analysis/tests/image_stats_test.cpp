// Level tables and automatic strength of the five statistics sets.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "analysis/analysis_passes.h"
#include "test_images.h"

namespace {

using vmr_test::EmptyProfile;
using vmr_test::Image16;
using vmr_test::Image8;
using vmr_test::ProfilePtr;
using vmr_test::WorkPtr;

struct Pixel {
    int r, g, b;
};

// An image of `count` pixels (width 25) that are all `base` except the listed ones.
Image8 Sparse(int32_t count, Pixel base, const std::vector<Pixel>& special) {
    Image8 image(25, count / 25);
    image.fill(base.r, base.g, base.b);
    for (size_t i = 0; i < special.size(); ++i)
        image.set(int32_t(i) % 25, int32_t(i) / 25, special[i].r, special[i].g, special[i].b);
    return image;
}

ProfilePtr Collect(Image8& image, const std::function<void(VMRCOREPROFILE*)>& setUp = nullptr) {
    WorkPtr work(vmr::CreateWorkImage(image.plane()));
    ProfilePtr profile = EmptyProfile();
    if (setUp) setUp(profile.get());
    EXPECT_EQ(vmr::CollectImageStats8(work.get(), profile.get()), 1);
    return profile;
}

TEST(ImageStats, LevelTables) {
    struct Case {
        const char* name;
        Image8 image;
        int32_t white;
        std::vector<std::pair<int, int32_t>> black;  // (step k, level)
    };
    const Case cases[] = {
        // 500 pixels: no pixel may be ignored at the top, and step k needs more than
        // k + 1 samples at or below the level.
        {"500 pixels",
         Sparse(500, {100, 100, 100}, {{250, 20, 20}, {3, 3, 3}, {7, 8, 9}}),
         250,
         {{0, 3}, {1, 3}, {2, 7}, {3, 8}, {4, 9}, {5, 20}, {6, 20}, {7, 100}, {200, 100}}},
        // 1000 pixels: the white level needs two pixels at or above it.
        {"1000 pixels",
         Sparse(1000, {100, 100, 100}, {{250, 20, 20}, {10, 240, 10}}),
         240,
         {{0, 20}, {1, 100}}},
        {"brightest channels all at 250",
         Sparse(1000, {250, 40, 90}, {{30, 250, 10}, {0, 0, 250}}),
         250,
         {{0, 30}, {200, 40}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image8 image = c.image;
        ProfilePtr p = Collect(image);
        EXPECT_EQ(p->iWhiteLevel[0], c.white);
        for (auto [k, level] : c.black) EXPECT_EQ(p->iBlackLevel[0][k], level) << "step " << k;
    }
}

TEST(ImageStats, AutomaticStrength) {
    struct Case {
        const char* name;
        Pixel pixel;
        bool zeroRows0to2;
        bool zeroRows3to5;
    };
    const Case cases[] = {
        {"bright image already past every target", {230, 230, 230}, true, true},
        // Level 0 is not moved by the curve: d = 0, and the faded histogram is empty.
        {"black image", {0, 0, 0}, true, true},
        {"dark image needs the curve", {40, 50, 60}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image8 image(40, 30);
        image.fill(c.pixel.r, c.pixel.g, c.pixel.b);
        ProfilePtr p = Collect(image);
        for (int r = 0; r < 6; ++r) {
            const bool zero = r < 3 ? c.zeroRows0to2 : c.zeroRows3to5;
            if (zero) {
                EXPECT_EQ(p->iAutoStrength[r][0], 0) << "row " << r;
            } else {
                EXPECT_GT(p->iAutoStrength[r][0], 0) << "row " << r;
            }
        }
        // A higher target never asks for less.
        for (int r : {0, 1, 3, 4}) EXPECT_LE(p->iAutoStrength[r][0], p->iAutoStrength[r + 1][0]);
    }
}

TEST(ImageStats, SetsFollowTheirTintFlags) {
    // Every pixel (240, 100, 100); variant 0 gains (1.2, 1, 1) give factors 1090, 909,
    // 909: red scales to 261 and the pixel is pulled to (255, 95, 95).
    Image8 image(40, 30);
    image.fill(240, 100, 100);
    auto tint = [](VMRCOREPROFILE* p) {
        for (auto& gains : p->fTintGain)
            for (float& g : gains) g = 1.0f;
        p->fTintGain[0][0] = 1.2f;
        p->fTintGain[2][1] = 0.5f;  // a gain whose flag is off counts for nothing
        p->bAbnormalTint[0] = 1;
    };
    ProfilePtr p = Collect(image, tint);
    EXPECT_EQ(p->iWhiteLevel[0], 240);
    EXPECT_EQ(p->iBlackLevel[0][0], 100);
    EXPECT_EQ(p->iWhiteLevel[1], 255);
    EXPECT_EQ(p->iBlackLevel[1][0], 95);
    for (int s : {2, 3, 4}) {
        SCOPED_TRACE(testing::Message() << "untinted set " << s);
        EXPECT_EQ(p->iWhiteLevel[s], p->iWhiteLevel[0]);
        for (int k = 0; k <= 200; ++k) ASSERT_EQ(p->iBlackLevel[s][k], p->iBlackLevel[0][k]);
        for (int r = 0; r < 6; ++r) EXPECT_EQ(p->iAutoStrength[r][s], p->iAutoStrength[r][0]);
    }
}

TEST(ImageStats, SixteenBitTintedChannelsStopAtTheTopBin) {
    // Red 60000 scaled by 1.09 lands above 65280 but below 65536: no compression, the
    // channel is counted at 65280.
    Image16 image(40, 30);
    image.fillWith([](int32_t, int32_t, int* r, int* g, int* b) {
        *r = 60000;
        *g = 30000;
        *b = 20000;
    });
    WorkPtr work(vmr::CreateWorkImage(image.plane()));
    ProfilePtr p = EmptyProfile();
    for (auto& gains : p->fTintGain)
        for (float& g : gains) g = 1.0f;
    p->fTintGain[1][0] = 1.2f;
    p->bAbnormalTint[1] = 1;
    ASSERT_EQ(vmr::CollectImageStats16(work.get(), p.get()), 1);
    EXPECT_EQ(p->iWhiteLevel[0], 60000);
    EXPECT_EQ(p->iWhiteLevel[2], 65280);
    EXPECT_EQ(p->iBlackLevel[2][0], 20000 * 909 / 1000);
    EXPECT_EQ(p->iWhiteLevel[1], 60000);
}

}  // namespace
