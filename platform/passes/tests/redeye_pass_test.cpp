// The red-eye pass against a stand-in region correction.
#include "vmplat/passes/redeye_pass.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vmplat;

namespace {

// Checks which region list the red-eye pass hands to the correction function, in what channel
// order, and how it reports the outcome. The pass takes a plain function pointer, so fakeCorrect
// records its arguments in the global g_seen and answers with the status stored there. Each test
// therefore resets g_seen before it runs the pass, and reads it afterwards.
struct Seen {
    int calls = 0;
    VmReImage image{};
    const VmReList* list = nullptr;
    std::uint16_t firstSample = 0;
    std::int32_t status = 0;
};
Seen g_seen;

std::int32_t fakeCorrect(const VmReImage* image, const VmReList* list, std::int32_t, std::int32_t,
                         std::int32_t) {
    ++g_seen.calls;
    g_seen.image = *image;
    g_seen.list = list;
    // Read during the call, because the pass puts the samples back in their own order before it
    // returns.
    g_seen.firstSample = reinterpret_cast<const std::uint16_t*>(image->pixels)[0];
    return g_seen.status;
}

// The last field of the findings is the width that selects the second list: 4 matches, 5 falls
// back to the first. A matching but empty list does not fall back, and the pass still succeeds
// without a call.
TEST(RedEyePass, PicksTheListByWidthAndKeepsChannelOrder) {
    VmReRegion spot{};
    VmReList first{&spot, 1, 0}, second{&spot, 1, 0}, empty{nullptr, 0, 0};
    struct Case {
        int width;
        const VmReList* secondList;
        bool detected;
        const VmReList* want;  // none: no call
    };
    const Case cases[] = {
        {4, &second, true, &second},
        {5, &second, true, &first},
        {4, &empty, true, nullptr},  // the matching list is empty: nothing to do
        {4, &second, false, nullptr},
    };
    for (const Case& c : cases) {
        g_seen = Seen{};
        std::vector<std::uint16_t> px(static_cast<std::size_t>(c.width) * 2 * 4);
        // Numbering the samples makes a swap visible: the first pixel is 0, 1, 2, 3, so red-first
        // order starts with 2.
        for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint16_t>(i);
        const std::vector<std::uint16_t> before = px;
        WorkImage img;
        img.sampleType = 1, img.width = c.width, img.height = 2, img.stride = c.width * 8,
        img.bytesPerPixel = 8;
        img.data = reinterpret_cast<std::uint8_t*>(px.data());
        RedEyeFindings f{c.detected, &first, c.secondList, 4};
        EXPECT_TRUE(redEyePass(f, img, true, &fakeCorrect));
        EXPECT_EQ(g_seen.calls, c.want != nullptr ? 1 : 0);
        if (c.want == nullptr) continue;
        EXPECT_EQ(g_seen.list, c.want);
        // Expected at both widths, though the pixels take 64 or 80 bytes, so it does not depend on
        // the image.
        EXPECT_EQ(g_seen.image.size, 96);
        EXPECT_EQ(g_seen.image.format, 22);
        EXPECT_EQ(g_seen.firstSample, 2);  // handed over red-first
        EXPECT_EQ(px, before);             // and back in its own order
    }
}

TEST(RedEyePass, EmptyListsSucceedAndFailuresReport) {
    VmReRegion spot{};
    VmReList list{&spot, 1, 0}, empty{nullptr, 0, 0};
    std::vector<std::uint8_t> px(12);
    WorkImage img;
    img.width = 4, img.height = 1, img.stride = 12, img.bytesPerPixel = 3, img.data = px.data();
    g_seen = Seen{};
    EXPECT_TRUE(redEyePass(RedEyeFindings{true, &empty, nullptr, 0}, img, true, &fakeCorrect));
    EXPECT_EQ(g_seen.calls, 0);
    // From here the correction reports failure, which the pass must turn into false.
    g_seen.status = -1;
    EXPECT_FALSE(redEyePass(RedEyeFindings{true, &list, nullptr, 0}, img, true, &fakeCorrect));
    EXPECT_EQ(g_seen.image.format, 2);
    // With regions to correct, a null function is a failure too.
    EXPECT_FALSE(redEyePass(RedEyeFindings{true, &list, nullptr, 0}, img, true, nullptr));
}

}  // namespace
