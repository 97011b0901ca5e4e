// The lip stages' own steps and the eyeliner template choice.
#include <gtest/gtest.h>

#include "stage_test_support.h"
#include "retouchkit/eye_stages.h"
#include "retouchkit/lip_stages.h"

using namespace vmrk;
using namespace vmrk_test;

TEST(LipStages, SharpeningTypeIsClampedAndStored) {
    struct Case {
        uint8_t stored;
        int32_t type, divisor;
    } cases[] = {{0, 1, 96}, {1, 1, 96}, {2, 2, 48}, {3, 3, 32}, {7, 3, 32}};
    StageRig rig(64, 64, kFmtPlanar420);
    for (const Case& c : cases) {
        rig.core->features.lipSharpeningType = c.stored;
        EXPECT_EQ(lipSharpeningDivisor(rig.core), c.divisor) << int(c.stored);
        EXPECT_EQ(rig.core->features.lipSharpeningType, c.type) << int(c.stored);
    }
    EXPECT_EQ(lipSharpeningThreshold(0), 209);
    EXPECT_EQ(lipSharpeningThreshold(100), 186);
    EXPECT_EQ(lipSharpeningThreshold(255), 149);
}

TEST(LipStages, EyelinerStyleChoosesTheTemplate) {
    struct Case {
        int32_t style, index;
    } cases[] = {{0, 0}, {1, 0}, {3, 2}, {6, 5}, {9, 5}, {-4, 0}};
    for (const Case& c : cases) EXPECT_EQ(eyelinerTemplateIndex(c.style), c.index) << c.style;
}

TEST(LipStages, BlurredLumaCopy) {
    StageRig rig(64, 64, kFmtPacked422CbYCrY);
    rig.paint([](int32_t x, int32_t y) { return Ycc{x + 2 * y, 100, 150}; });
    rig.bind();
    ImageDescriptor out{};
    const KitRect r{8, 4, 16, 12};
    ASSERT_EQ(blurredLumaCopy(rig.core, &r, 1, &out), kKitOk);
    EXPECT_EQ(out.width, 16u);
    EXPECT_EQ(out.planes[0].data[3 * 16 + 5], 8 + 5 + 2 * (4 + 3));
    RetouchAllocator::freeImage(rig.alloc.get(), &out);
    ASSERT_EQ(blurredLumaCopy(rig.core, &r, 5, &out), kKitOk);
    RetouchAllocator::freeImage(rig.alloc.get(), &out);
    const KitRect empty{8, 4, 0, 12};
    EXPECT_EQ(blurredLumaCopy(rig.core, &empty, 5, &out), kKitBadArgument);
    const KitRect outside{60, 4, 16, 12};
    EXPECT_EQ(blurredLumaCopy(rig.core, &outside, 5, &out), kKitBadArgument);
    EXPECT_EQ(out.planes[0].data, nullptr);
    const int32_t held = rig.alloc.outstanding();
    for (int32_t n = 1; n <= 3; ++n) {
        rig.alloc.failAt(n);
        const int32_t s = blurredLumaCopy(rig.core, &r, 5, &out);
        EXPECT_TRUE(s == kKitNoMemory || s == kKitOk) << n;
        if (s == kKitOk) RetouchAllocator::freeImage(rig.alloc.get(), &out);
        EXPECT_EQ(rig.alloc.outstanding(), held) << n;
    }
    rig.alloc.failAt(0);
}
