// Identifier parsing, the eye estimates and the choice of the host window.
#include <unistd.h>

#include <cstring>

#include "plugin_fixture.h"

namespace vmtest {
namespace {

// The parser takes the first 32 hex digits in either case, or gives the null identifier. Nothing
// partial is kept: in the last case the dash comes after sixteen good digits, and those are
// dropped as well.
TEST(ParseHexIdentifier, SixteenFieldsOrNothing) {
    struct Case {
        const char* text;
        const char* expected;  // as lower-case hex
    };
    const Case cases[] = {
        {"", "00000000000000000000000000000000"},
        {"7215dd55be396c262099798f7d37f08", "00000000000000000000000000000000"},  // 31 digits
        {"00000000000000000000000000000000", "00000000000000000000000000000000"},
        {"7215dd55be396c262099798f7d37f084", "7215dd55be396c262099798f7d37f084"},
        {"A5DC5B180D3E730407CDF780DD7E3A8C", "a5dc5b180d3e730407cdf780dd7e3a8c"},
        {"a5dc5b180d3e730407cdf780dd7e3a8cffff", "a5dc5b180d3e730407cdf780dd7e3a8c"},  // the rest ignored
        {"a5dc5b180d3e7304-7cdf780dd7e3a8c0", "00000000000000000000000000000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(guidToHex(vmps::parseHexIdentifier(c.text)), c.expected);
    }
    // A null pointer is valid input and is treated like text that does not parse.
    EXPECT_TRUE(guidIsNull(vmps::parseHexIdentifier(nullptr)));
}

TEST_F(PluginTest, DefaultsAreTheEditorsWithTheirThreeDifferences) {
    ASSERT_TRUE(vmps::createPluginParamBlock());
    vmps::PluginParamBlock* b = vmps::pluginParamBlock();
    // Made once: a second call keeps the holder and what it holds.
    b->layerCount = 4;
    ASSERT_TRUE(vmps::createPluginParamBlock());
    EXPECT_EQ(vmps::pluginParamBlock(), b);
    b->setDefaults();
    // The expected block starts from the editor's own defaults, and the lines below apply the
    // three differences: TCC, the flag of each tool group and the finishing flag.
    VMRParams expected = defaultParams();
    expected.TCC = 49;
    for (int g = 0; g < kToolGroupCount; ++g) expected.groupFlag(static_cast<ToolGroup>(g)) = 1;
    expected.bGroupFinishing = 1;
    for (int layer = 0; layer < 4; ++layer) {
        SCOPED_TRACE(layer);
        // A byte comparison covers every field, including ones added later, but it also covers
        // padding, so both sides must fill that alike.
        EXPECT_EQ(std::memcmp(&b->blocks[layer], &expected, sizeof expected), 0);
        // Only the first layer's mask has type 1; the other mask values are the same on all four
        // layers.
        EXPECT_EQ(b->masks[layer].type, layer == 0 ? 1 : 0);
        EXPECT_EQ(b->masks[layer].feather, 0.5f);
        EXPECT_EQ(b->masks[layer].centerX, 0.5f);
        EXPECT_EQ(b->masks[layer].transparency, 0.0f);
    }
    // Compared with a literal, because a wrong value in defaultParams would be on both sides of
    // the byte comparison and go unnoticed.
    EXPECT_EQ(guidToHex(b->blocks[3].guidBuiltinInlutFoliageBrown), "a5dc5b180d3e730407cdf780dd7e3a8c");
    EXPECT_EQ(b->geometry->width, 1.0f);
    EXPECT_EQ(b->geometry->centerY, 0.5f);
    EXPECT_EQ(b->geometry->angle, 0.0f);
    vmps::freePluginParamBlock();
    vmps::freePluginParamBlock();  // nothing left to free
    EXPECT_EQ(vmps::pluginParamBlock(), nullptr);
}

// Builds a face from its box and its two eyes, where lx, ly go to eye1 and rx, ry to eye2. The id
// and roll are fixed non-zero values, so the tests can see that the first is kept and the second
// dropped.
VMR_FACE face(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::int32_t lx, std::int32_t ly,
              std::int32_t rx, std::int32_t ry) {
    VMR_FACE f{};
    f.id = 9;
    f.x = x;
    f.y = y;
    f.width = w;
    f.height = h;
    f.eye1X = lx;
    f.eye1Y = ly;
    f.eye2X = rx;
    f.eye2Y = ry;
    f.roll = 12;
    return f;
}

// A missing eye is placed 0.455 of the face width from the known one, at the same height. With
// width 100 that is 45.5, so a right eye at 170 gives 124.5, kept as 124. The estimate must lie
// strictly inside the face: from 140 it would be 94.5, left of the border at 100, and the eye
// stays at 0.
TEST(EyeEstimates, FromTheOtherEyeOrTheLandmarks) {
    // Landmarks 12..17 around (130, 150) and 18..23 around (170, 152).
    std::vector<std::int32_t> marks(2 * 24, 0);
    // Points are stored as x, y pairs. These six have x from 128 to 133, whose mean of 130.5 is
    // expected as 130.
    for (int i = 12; i < 18; ++i) {
        marks[2 * i] = 128 + (i - 12);
        marks[2 * i + 1] = 150;
    }
    for (int i = 18; i < 24; ++i) {
        marks[2 * i] = 168 + (i - 18);
        marks[2 * i + 1] = 152;
    }
    struct Case {
        const char* name;
        VMR_FACE f;
        bool landmarks;
        // The right eye uses points 18 to 23, so it needs a count of 24. With 23 only the left eye
        // is found, and the right one is not estimated from it: that would have given 175, but 0
        // is expected.
        std::int32_t points;
        std::int32_t lx, ly, rx, ry;
    };
    const Case cases[] = {
        {"both eyes known", face(100, 100, 100, 100, 130, 150, 170, 150), false, 0, 130, 150, 170, 150},
        {"left from the right eye", face(100, 100, 100, 100, 0, 0, 170, 150), false, 0, 124, 150, 170, 150},
        {"right from the left eye", face(100, 100, 100, 100, 130, 150, 0, 0), false, 0, 130, 150, 175, 150},
        // 150 + 45.5 = 195.5 stays inside; the truncation keeps 195.
        {"estimates truncate", face(100, 100, 100, 100, 150, 160, 0, 0), false, 0, 150, 160, 195, 160},
        {"outside the face is not kept", face(100, 100, 100, 100, 0, 0, 140, 150), false, 0, 0, 0, 140, 150},
        // 0.455 x 200 = 91: from 191 the estimate lands on the left border, from 192 inside.
        {"on the border is not kept", face(100, 100, 200, 200, 0, 0, 191, 150), false, 0, 0, 0, 191, 150},
        {"just inside is kept", face(100, 100, 200, 200, 0, 0, 192, 150), false, 0, 101, 150, 192, 150},
        {"both eyes missing without landmarks", face(100, 100, 100, 100, 0, 0, 0, 0), false, 0, 0, 0, 0, 0},
        {"the right eye at (0, y) gives no estimate", face(-50, 100, 100, 100, 0, 0, 0, 150), false, 0, 0, 0, 0, 150},
        {"landmarks of both eyes", face(100, 100, 100, 100, 0, 0, 0, 0), true, 24, 130, 150, 170, 152},
        {"too few landmarks for the right eye", face(100, 100, 100, 100, 0, 0, 0, 0), true, 23, 130, 150, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The table is const, so the landmark pointer is set on a copy. It borrows the array
        // above, which outlives the call.
        VMR_FACE f = c.f;
        if (c.landmarks) {
            f.landmarks = marks.data();
            f.landmarkCount = c.points;
        }
        // The image is larger than each face in the table, so here only the face's border can
        // reject an estimate.
        const VMR_FACE r = vmps::reducedFace(f, 640, 480);
        EXPECT_EQ(r.id, 9);
        EXPECT_EQ(r.eye1X, c.lx);
        EXPECT_EQ(r.eye1Y, c.ly);
        EXPECT_EQ(r.eye2X, c.rx);
        EXPECT_EQ(r.eye2Y, c.ry);
        // Nothing but the id and the eyes is kept.
        EXPECT_EQ(r.x | r.y | r.width | r.height | r.roll | r.landmarkCount, 0);
        EXPECT_EQ(r.landmarks, nullptr);
    }
    // An estimate beyond the image is not kept either.
    const VMR_FACE r = vmps::reducedFace(face(100, 100, 100, 100, 130, 150, 0, 0), 160, 480);
    // The estimate 130 + 45.5 gives 175, inside the face, which ends at 200, but past the image
    // width of 160.
    EXPECT_EQ(r.eye2X, 0);
}

TEST(EyeEstimates, EachEstimateStartsFromThePlatformsOtherEye) {
    // The left eye is missing and estimated from the right; the right eye is then known,
    // so only one estimate happens even though the result would allow another.
    const VMR_FACE r = vmps::reducedFace(face(100, 100, 100, 100, 0, 0, 175, 150), 640, 480);
    // 175 - 45.5 = 129.5 truncates to 129. Estimating back from 129 would give 174, so the 175
    // below shows that the known eye was left alone.
    EXPECT_EQ(r.eye1X, 129);
    EXPECT_EQ(r.eye2X, 175);
}

// A window system held in memory. The order of the vector is the order in which windows are
// listed, and the current process is always 100, so entries with that process count as the
// plug-in's own.
class FakeWindows : public vmps::WindowSystem {
public:
    struct Window {
        vmps::WindowId id;
        std::int64_t process;
        bool alive;
    };
    std::vector<Window> windows;
    bool listingFails = false;
    // The list is emptied before the failure check, so a failed listing leaves no windows from an
    // earlier call.
    bool topLevelWindows(std::vector<vmps::WindowId>& out) override {
        out.clear();
        if (listingFails) return false;
        for (const Window& w : windows) out.push_back(w.id);
        return true;
    }
    // An unknown id gives -1, which can't match the current process.
    std::int64_t owningProcess(vmps::WindowId id) override {
        for (const Window& w : windows)
            if (w.id == id) return w.process;
        return -1;
    }
    bool isWindow(vmps::WindowId id) override {
        for (const Window& w : windows)
            if (w.id == id) return w.alive;
        return false;
    }
    std::int64_t currentProcess() override { return 100; }
};

// The first listed window that is alive and belongs to process 100 wins, and 0 means none was
// found. In the second case 3 is dead and 4 belongs to process 200, so 5 is returned.
TEST(FindHostWindow, OnlyThisProcesssLiveWindows) {
    struct Case {
        const char* name;
        std::vector<FakeWindows::Window> windows;
        bool listingFails;
        vmps::WindowId expected;
    };
    const Case cases[] = {
        {"another process's window first", {{1, 200, true}, {2, 100, true}}, false, 2},
        {"a dead window is passed over", {{3, 100, false}, {4, 200, true}, {5, 100, true}}, false, 5},
        {"only other processes", {{6, 200, true}, {7, 300, true}}, false, 0},
        {"listing fails", {{8, 100, true}}, true, 0},
    };
    FakeWindows fake;
    // The global setting points at a local object, so it has to be cleared again before the test
    // returns.
    vmps::setWindowSystem(&fake);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.windows = c.windows;
        fake.listingFails = c.listingFails;
        EXPECT_EQ(vmps::findHostWindow(nullptr), c.expected);
    }
    // A host record with a window decides alone.
    VmFilterRecord r{};
    r.structSize = sizeof r;
    VmPlatformData data{0x4242};
    r.platformData = &data;
    // The fake still fails its listing from the last case, so this value can only have come from
    // the record.
    EXPECT_EQ(vmps::findHostWindow(&r), 0x4242u);
    r.platformData = nullptr;
    // Without platform data the search falls back to the listing, which therefore has to work
    // again.
    fake.windows = {{9, 100, true}};
    fake.listingFails = false;
    EXPECT_EQ(vmps::findHostWindow(&r), 9u);
    vmps::setWindowSystem(nullptr);
    EXPECT_EQ(vmps::findHostWindow(nullptr), 0u);
}

// The support folder is found by replacing the module's file name with VMPlugin/; the other two
// come from environment variables. The support and looks folders end with a slash, the shared
// folder does not.
TEST(PluginEnvironmentFolders, BesideTheModuleAndFromTheEnvironment) {
    setenv("VM_COMMON_PROGRAM_FILES", "/opt/common", 1);
    setenv("XDG_DATA_HOME", "/users/u/data", 1);
    const vmps::PluginEnvironment e("/plugins/filters/VelmoraTrovane.so");
    EXPECT_EQ(e.supportFolder(), "/plugins/filters/VMPlugin/");
    EXPECT_EQ(e.sharedFolder(), "/opt/common/Corvanta/SharedV3");
    EXPECT_EQ(e.looksFolder(), "/users/u/data/Corvanta/Velmora Shared/Looks/");
    // With no UI library found for this module path, the entry point is null, so callers have to
    // check before calling it.
    EXPECT_FALSE(e.hasUiLibrary());
    EXPECT_EQ(e.doUI(), nullptr);
    // With XDG_DATA_HOME gone, the looks folder falls back to .local/share under HOME, and the
    // shared folder to the built-in common folder. A second object is built after the change to
    // check this.
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", "/users/v", 1);
    unsetenv("VM_COMMON_PROGRAM_FILES");
    const vmps::PluginEnvironment d("/p/VelmoraTrovane.so");
    EXPECT_EQ(d.sharedFolder(), std::string(vmps::kDefaultCommonFolder) + "/Corvanta/SharedV3");
    EXPECT_EQ(d.looksFolder(), "/users/v/.local/share/Corvanta/Velmora Shared/Looks/");
    // The module's own path comes from the loaded code.
    EXPECT_FALSE(vmps::pluginModulePath().empty());
}

}  // namespace
}  // namespace vmtest
