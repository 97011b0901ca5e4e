// What a platform answers after an open it refused: no file at all, or a pipe named like
// a RAW file, leaves nothing of the image before it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "fixture_photos.h"
#include "fixtures.h"
#include "pipe_watchdog.h"
#include "test_platform.h"
#include "vmplat/core/VMRPlatformWin.h"
#include "vmplat/imageio/RawEngine.h"

namespace {

using vmplat::IVMRPlatform;

struct Released {
    void operator()(IVMRPlatform* p) const {
        if (p) p->release();
    }
};
using PlatformPtr = std::unique_ptr<IVMRPlatform, Released>;

TEST(VMRPlatformWinRefusedOpen, ImageInfoForgetsTheImageBefore) {
    const std::string tmp = ::testing::TempDir();
    PlatformPtr p(vmplat::createPlatform("Velmora Test", vmtest::pluginFolder().c_str(), tmp.c_str(),
                                         (tmp + "/vm-no-looks").c_str(), false, false));
    ASSERT_NE(p, nullptr);
    void* raw = vmplat::imageio::loadRawSdk(fixtures::pluginDir() + "/roviksdk.so",
                                            vmplat::imageio::utf8ToWide(fixtures::pluginDir() + "/supportfiles"),
                                            vmplat::imageio::utf8ToWide(tmp));
    ASSERT_NE(raw, nullptr);
    const std::string folder = fixtures::tempDir();
    ASSERT_FALSE(folder.empty());
    const std::string dng = fixtures::writeDng(folder + "/shot.dng");
    const std::string fifo = folder + "/pipe.nef";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::string before;  // opened first
        const char* refused;  // then this (null: no path)
    };
    const Case cases[] = {
        {"no path after a photo", vmtest::rocketPhoto(), nullptr},
        {"no path after a RAW file", dng, nullptr},
        {"a pipe named like a RAW file after a RAW file", dng, fifo.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(p->openImage(c.before.c_str(), nullptr, 400, raw, nullptr), 0);
        int32_t w = -7, h = -7;
        ASSERT_EQ(p->imageInfo(nullptr, nullptr, nullptr, &w, &h), 0);
        // The pipe has no writer: an open that waited on it is released by the watchdog
        // and fails the case.
        int32_t opened = 0;
        EXPECT_TRUE(vmtest::endsUnreleased(fifo, [&] { opened = p->openImage(c.refused, nullptr, 400, raw, nullptr); }))
            << "the open waited on the pipe";
        EXPECT_EQ(opened, -1);
        bool isRaw = true;
        std::string camera = "<", second = "<";
        w = h = -7;
        EXPECT_EQ(p->imageInfo(&isRaw, &camera, &second, &w, &h), -1);
        EXPECT_FALSE(isRaw);
        EXPECT_EQ(camera, "<");
        EXPECT_EQ(second, "<");
        EXPECT_EQ(w, -7);
        EXPECT_EQ(h, -7);
    }
    p.reset();
    vmplat::imageio::unloadRawSdk(raw);
    std::remove(fifo.c_str());
    std::remove(dng.c_str());
    ::rmdir(folder.c_str());
}

}  // namespace
