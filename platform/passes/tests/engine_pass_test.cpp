// The engine pass against a stand-in engine entry point.
#include "vmplat/passes/engine_pass.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vmplat;

namespace {

struct Seen {
    int calls = 0;
    VMRBITMAP bitmap{};
    VMRPARAM param{};
    VmFilterRecord* host = nullptr;
    std::int32_t status = 0;
    std::int32_t chosenStrength = 0;
};
// Global because the entry points are plain function pointers and cannot carry a test's own state.
// Each test resets it first.
Seen g_seen;

// The parameters are saved before the chosen strength is written back, so g_seen.param shows what
// the pass sent and not the engine's answer.
std::int32_t fakeApply(VMRBITMAP* image, VMRENGINE*, VMRPROFILE*, VMRPARAM* param, VMRPROGRESSPROC) {
    ++g_seen.calls;
    g_seen.bitmap = *image;
    g_seen.param = *param;
    if (param->core.bUseAutomaticStrengthSelection) param->core.iStrength = g_seen.chosenStrength;
    return g_seen.status;
}
void fakeSetFilterRecord(VmFilterRecord* record) {
    g_seen.host = record;
}

TEST(EnginePass, HandsTheImageAndParametersToTheEngine) {
    struct Case {
        bool ass, autoStrength;
        std::int32_t status;
        bool ok;
        std::int32_t reported;
    };
    // The engine's choice of 73 is reported only in the first case. Without ASSOn, without
    // autoStrength or after a failed status, used keeps its -1.
    const Case cases[] = {{true, true, 0, true, 73},
                          {false, true, 0, true, -1},
                          {true, false, 0, true, -1},
                          {true, true, -3, false, -1}};
    for (const Case& c : cases) {
        g_seen = Seen{};
        g_seen.status = c.status, g_seen.chosenStrength = 73;
        std::vector<std::uint8_t> px(4 * 6 * 2);
        WorkImage img;
        img.width = 6, img.height = 2, img.stride = 24, img.bytesPerPixel = 4, img.data = px.data();
        ApplyRecord r;
        r.ASSOn = c.ass;
        r.strength = 40;
        EngineEntryPoints e{&fakeApply, &fakeSetFilterRecord, nullptr};
        VMRPROFILE profile{};
        std::int32_t used = -1;
        // The host record is just an address to compare; nothing here reads through it.
        auto* host = reinterpret_cast<VmFilterRecord*>(&px[0]);
        EXPECT_EQ(enginePass(r, img, &profile, e, host, c.autoStrength, used, true), c.ok);
        EXPECT_EQ(g_seen.calls, 1);
        EXPECT_EQ(g_seen.host, host);
        EXPECT_EQ(g_seen.bitmap.eFormat, 5);  // BGRA32
        EXPECT_EQ(g_seen.bitmap.iStride, 24);
        EXPECT_EQ(g_seen.bitmap.pData, px.data());
        // Automatic strength sends 0 in place of the manual 40.
        EXPECT_EQ(g_seen.param.core.iStrength, c.ass ? 0 : 40);
        EXPECT_EQ(used, c.reported);
    }
}

// Only a correction that broke off half-way counts as failed: a refused image, a missing
// engine object or the reports of steps that never run leave the pixels as they were.
TEST(EnginePass, FailedOnlyWhenTheCorrectionBrokeOff) {
    struct Case {
        const char* name;
        std::int32_t status;
        bool failed;
    };
    // The second byte of a positive status decides: 4 means failed, whatever the other bytes
    // report, while 5, 6 or 0 there do not. Among the negative values -1 and -4 count as failed,
    // -2 and -3 do not.
    const Case cases[] = {
        {"corrected", 0, false},
        {"core failed (no memory)", 4 << 8, true},
        {"core failed with other reports", 3 | 4 << 8 | 4 << 16 | 7 << 24, true},
        {"image rejected by its statistics", 5 << 8, false},
        {"image too small", 3 | 6 << 8 | 4 << 16 | 7 << 24, false},
        {"noise not measured", 3, false},
        {"no profile", -1, true},
        {"no engine object", -2, false},
        {"cancelled", -3, false},
        {"unusable image", -4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(engineApplyFailed(c.status), c.failed);
        g_seen = Seen{};
        g_seen.status = c.status;
        std::vector<std::uint8_t> px(4 * 2 * 2);
        WorkImage img;
        img.width = 2, img.height = 2, img.stride = 8, img.bytesPerPixel = 4, img.data = px.data();
        ApplyRecord r;
        VMRPROFILE profile{};
        std::int32_t used = -1;
        // Starts at the opposite of the expected value, so the check passes only if the pass
        // writes the result.
        bool failed = !c.failed;
        // The return value and the failed flag are separate answers: any non-zero status returns
        // false, even where failed stays false. The filter record setter is null here, and the
        // pass must manage without it.
        EXPECT_EQ(enginePass(r, img, &profile, EngineEntryPoints{&fakeApply, nullptr, nullptr}, nullptr, false, used,
                             true, &failed),
                  c.status == 0);
        EXPECT_EQ(failed, c.failed);
    }
}

// A missing profile or a missing apply function ends the pass before the engine is called, so the
// call count stays 0.
TEST(EnginePass, NothingWithoutProfileOrEntryPoint) {
    g_seen = Seen{};
    std::vector<std::uint8_t> px(12);
    WorkImage img;
    img.width = 1, img.height = 1, img.stride = 4, img.bytesPerPixel = 3, img.data = px.data();
    ApplyRecord r;
    std::int32_t used = -1;
    VMRPROFILE profile{};
    EXPECT_FALSE(enginePass(r, img, nullptr, EngineEntryPoints{&fakeApply, nullptr, nullptr}, nullptr, false,
                            used, true));
    EXPECT_FALSE(enginePass(r, img, &profile, EngineEntryPoints{}, nullptr, false, used, true));
    EXPECT_EQ(g_seen.calls, 0);
    EXPECT_TRUE(wantsEnginePass(r));
    // Zero opacity makes the engine pass unwanted, though the record is otherwise at its defaults.
    r.vmOpacity = 0;
    EXPECT_FALSE(wantsEnginePass(r));
}

}  // namespace
