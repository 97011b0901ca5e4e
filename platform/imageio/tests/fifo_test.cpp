// A pipe named like a photo or a RAW file (standing for a file on a share that hangs) is
// refused at once by every route that opens a file, never waited on.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "fixtures.h"
#include "pipe_watchdog.h"
#include "roviksdk/rovik.h"
#include "vmplat/imageio/Decode.h"
#include "vmplat/imageio/RawEngine.h"
#include "vmsys/metadata.h"
#include "vm_scratch.h"

namespace io = vmplat::imageio;

namespace {

// Holds the loaded RAW library for the length of a test. The destructor also runs when an ASSERT
// leaves the test early.
struct RawModule {
    void* module = nullptr;
    RawModule() {
        module = io::loadRawSdk(fixtures::pluginDir() + "/roviksdk.so",
                                io::utf8ToWide(fixtures::pluginDir() + "/supportfiles"),
                                io::utf8ToWide(vmScratchDir()));
    }
    ~RawModule() { io::unloadRawSdk(module); }
};

TEST(DecodePipes, APipeNamedLikeAPhotoIsRefusedByEveryRouteAtOnce) {
    // Declared before the engines in this test, so it is destroyed after them: the library must
    // not be unloaded while an engine still uses it.
    RawModule lib;
    ASSERT_NE(lib.module, nullptr);
    // Fetched from the library itself, so its own open is tested without the platform code around
    // it.
    const auto openByPath = reinterpret_cast<RovikOpenFileW>(dlsym(lib.module, "rovikOpenFileW"));
    const auto closeFile = reinterpret_cast<RovikCloseFile>(dlsym(lib.module, "rovikCloseFile"));
    ASSERT_NE(openByPath, nullptr);
    ASSERT_NE(closeFile, nullptr);
    const std::string folder = fixtures::tempDir();
    ASSERT_FALSE(folder.empty());
    for (const char* name : {"pipe.nef", "pipe.dng", "pipe.jpg"}) {
        SCOPED_TRACE(name);
        const std::string fifo = folder + "/" + name;
        // Opening a pipe for reading normally blocks until someone opens it for writing, and
        // nothing here writes to it. A route that simply opens the path would hang.
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // Each route returns true if it accepted the pipe, so one loop can check them all alike.
        // The lambdas refer to the path of the current pass and must not outlive it.
        const struct {
            const char* route;
            std::function<bool()> call;  // true: the pipe was taken for a file
        } routes[] = {
            {"the platform's decode with the RAW library",
             [&] {
                 io::VMRRawEngine engine(lib.module);
                 io::DecodeOptions o;
                 // The options only point to the engine, so it has to live until the decode has
                 // returned.
                 o.raw = &engine;
                 o.previewSize = 400;
                 io::DecodeResult r;
                 return io::decodeImage(fifo, o, r);
             }},
            {"the platform's decode without it",
             [&] {
                 io::DecodeOptions o;
                 io::DecodeResult r;
                 return io::decodeImage(fifo, o, r);
             }},
            {"the RAW engine",
             [&] {
                 io::VMRRawEngine engine(lib.module);
                 return engine.initWithFile(io::utf8ToWide(fifo));
             }},
            {"the RAW camera query",
             [&] {
                 std::string camera, third;
                 return io::queryRawCamera(io::utf8ToWide(fifo), &camera, &third, lib.module);
             }},
            {"the RAW library's open by path",
             [&] {
                 const std::u16string wide = io::utf8ToWide(fifo);
                 RovikHandle h = openByPath(wide.c_str());
                 // A handle that was given out by mistake is still closed, so one failing route
                 // does not disturb the next.
                 if (h) closeFile(h);
                 return h != nullptr;
             }},
            {"the shooting data",
             [&] {
                 vmsys::metadata::SourceMetadata md;
                 return vmsys::metadata::readSourceMetadata(fifo, md);
             }},
        };
        for (const auto& r : routes) {
            SCOPED_TRACE(r.route);
            // Starts as true so that a call that never gets to report its answer fails the second
            // check as well.
            bool taken = true;
            EXPECT_TRUE(vmtest::endsUnreleased(fifo, [&] { taken = r.call(); })) << "the open waited on the pipe";
            EXPECT_FALSE(taken);
        }
        std::remove(fifo.c_str());
    }
    // A regular file of the same names still takes its routes.
    const std::string dng = fixtures::writeDng(folder + "/shot.nef");
    // The counterpart to the refusals: a real DNG with a .nef name has to decode through the RAW
    // engine and open through the library. Otherwise a build that refused every file would pass.
    io::VMRRawEngine engine(lib.module);
    io::DecodeOptions o;
    o.raw = &engine;
    io::DecodeResult r;
    EXPECT_TRUE(io::decodeImage(dng, o, r));
    EXPECT_TRUE(r.fromRaw);
    const std::u16string wide = io::utf8ToWide(dng);
    RovikHandle h = openByPath(wide.c_str());
    EXPECT_NE(h, nullptr);
    if (h) closeFile(h);
    // The folder can be removed only once it is empty, so the file goes first.
    std::remove(dng.c_str());
    ::rmdir(folder.c_str());
}

}  // namespace
