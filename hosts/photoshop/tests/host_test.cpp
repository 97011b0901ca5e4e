// The plug-in as a host loads it, on a real photo with the real platform; and the test
// host's own safety: malformed descriptors, requests outside the document, failing
// allocations, and procedures called from several threads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vmhost/FilterHost.h"

namespace {

// Lets every thread start its work at the same moment.
class Latch {
public:
    // The count must equal the number of threads that will call arriveAndWait(): with fewer
    // callers nobody is woken, and one caller too many takes the count to -1 and waits forever.
    explicit Latch(int count) : count_(count) {}
    void arriveAndWait() {
        // The count changes only under the mutex, so exactly one thread sees it reach zero and
        // wakes the rest.
        std::unique_lock<std::mutex> hold(mutex_);
        if (--count_ == 0) {
            all_.notify_all();
            return;
        }
        // Waiting releases the mutex so that later threads can arrive. The condition is tested
        // again after each wake-up, because a condition variable may also wake without a
        // notification.
        all_.wait(hold, [this] { return count_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable all_;
    int count_;
};

std::string sourceDir() {
    // getenv gives null for an unset variable, and a std::string must not be built from null.
    const char* s = std::getenv("VM_SOURCE_DIR");
    return s ? s : "";
}

// The plug-in keeps its environment for the life of the process: this process runs it
// without the UI library.
vmhost::PluginEntry plugin() {
    // The static's initialiser runs once, on the first call, so all tests share one loaded plug-in
    // and one result, a failed load included.
    static vmhost::PluginEntry entry = [] {
        // The variable has to be set before the library is loaded, or the plug-in could settle its
        // environment from whatever the process inherited.
        setenv("VM_COMMON_PROGRAM_FILES", VM_NO_UI_COMMON, 1);
        vmhost::PluginEntry e = nullptr;
        std::string error;
        // A fatal ASSERT cannot stand in a lambda that returns a value, so a failed load is only
        // recorded here and the entry stays null. The tests that run the plug-in therefore begin
        // by asserting that plugin() is not null.
        EXPECT_TRUE(vmhost::loadPlugin(std::string(VM_PLUGIN_BIN_DIR) + "/VelmoraTrovane.so", &e, &error)) << error;
        return e;
    }();
    return entry;
}

vmhost::Document photo(std::int32_t depth) {
    vmhost::Document doc;
    std::string error;
    // A failed load does not stop the caller: the document is returned as it is, which is why the
    // first test also asserts a width above zero.
    EXPECT_TRUE(vmhost::loadDocument(sourceDir() + "/platform/core/tests/data/rocket.jpg", depth, doc, &error))
        << error;
    return doc;
}

std::string lookFolder() {
    return std::string(VM_FILTER_HOST_LOOK_DIR);
}

TEST(FilterHostRun, RecordedRunAndSilentReplayCorrectAlike) {
    ASSERT_NE(plugin(), nullptr);
    for (std::int32_t depth : {8, 16}) {
        SCOPED_TRACE(depth);
        // The host works on its own document and this one is const, so it remains the reference
        // for every comparison below.
        const vmhost::Document before = photo(depth);
        ASSERT_GT(before.width, 0);
        vmhost::FilterHost recording(before);
        recording.setEntry(plugin());
        ASSERT_EQ(recording.run(), 0);
        // Without this check a plug-in that did nothing would pass the test, since the replay
        // would then equal the recording trivially.
        EXPECT_NE(recording.document().samples, before.samples) << "the run corrected nothing";
        EXPECT_EQ(recording.liveBuffers(), 0u);
        EXPECT_EQ(recording.lockedHandles(), 0u);
        vmhost::Descriptor recorded;
        ASSERT_TRUE(recording.recordedDescriptor(recorded));
        ASSERT_NE(recorded.find(VM_FOURCC('c', 'I', 'F', 'p')), nullptr);
        EXPECT_EQ(recorded.find(VM_FOURCC('c', 'I', 'F', 'p'))->values.at(0).text.size(), 32u);

        const std::string tag = std::to_string(depth);
        std::string error;
        // The depth is part of each file name, so the 16-bit pass does not overwrite what the
        // 8-bit pass wrote.
        const std::string descriptorFile = lookFolder() + "/recorded" + tag + ".vmd";
        // The descriptor goes through a file rather than straight into the second host, so the
        // replay also depends on saving and loading losing nothing.
        ASSERT_TRUE(vmhost::saveDescriptorFile(descriptorFile, recorded, &error)) << error;
        vmhost::Descriptor replayed;
        ASSERT_TRUE(vmhost::loadDescriptorFile(descriptorFile, replayed, &error)) << error;

        // The replay starts from the untouched photo, not from the recorded result; otherwise the
        // correction would be applied twice and the samples could not be expected to match.
        vmhost::FilterHost replay(before);
        replay.setEntry(plugin());
        replay.setDescriptor(replayed);
        replay.setPlayInfo(VM_PLAY_SILENT);
        ASSERT_EQ(replay.run(), 0);
        EXPECT_EQ(replay.document().samples, recording.document().samples);
        EXPECT_EQ(replay.liveBuffers(), 0u);

        EXPECT_TRUE(vmhost::saveDocument(lookFolder() + "/before" + tag + ".png", before, &error)) << error;
        EXPECT_TRUE(vmhost::saveDocument(lookFolder() + "/after" + tag + ".png", recording.document(), &error));
        EXPECT_TRUE(vmhost::saveDocument(lookFolder() + "/replay" + tag + ".jpg", replay.document(), &error));
    }
}

TEST(FilterHostRun, BigDocumentAndHostWindowRunAlike) {
    ASSERT_NE(plugin(), nullptr);
    const vmhost::Document before = photo(8);
    vmhost::FilterHost plain(before), big(before, true);
    plain.setEntry(plugin());
    big.setEntry(plugin());
    // Only the big host gets a window, so one comparison covers both differences; if the samples
    // differ, either the window or the coordinates may be the cause.
    big.setWindow(0x1234);
    ASSERT_EQ(plain.run(), 0);
    ASSERT_EQ(big.run(), 0);
    EXPECT_EQ(big.document().samples, plain.document().samples);
    // Shows that the second run really used 32-bit coordinates; without it, two runs in 16-bit
    // coordinates would satisfy the comparison above.
    EXPECT_EQ(big.record()->bigDocument->coords32, 1);
}

TEST(FilterHostRun, SelectionLimitsTheCorrection) {
    ASSERT_NE(plugin(), nullptr);
    const vmhost::Document before = photo(8);
    // The left half is selected.
    std::vector<std::uint8_t> selection(static_cast<std::size_t>(before.width) * before.height, 0);
    // The mask holds one byte per pixel, row by row, with 255 for selected and 0 for not. With an
    // odd width the middle column stays unselected: for width 5, columns 0 and 1 are selected. The
    // index is widened before the multiplication so that it cannot overflow 32 bits.
    for (std::int32_t y = 0; y < before.height; ++y)
        for (std::int32_t x = 0; x < before.width / 2; ++x) selection[static_cast<std::size_t>(y) * before.width + x] = 255;
    vmhost::FilterHost host(before);
    host.setEntry(plugin());
    host.setMask(selection);
    ASSERT_EQ(host.run(), 0);
    // These count samples, not pixels: a pixel whose three channels all changed adds 3. The split
    // at width / 2 must be the one used for the mask.
    std::int64_t changedLeft = 0, changedRight = 0;
    for (std::int32_t y = 0; y < before.height; ++y)
        for (std::int32_t x = 0; x < before.width; ++x)
            for (int s = 0; s < 3; ++s)
                if (host.document().sample(x, y, s) != before.sample(x, y, s)) ++(x < before.width / 2 ? changedLeft : changedRight);
    EXPECT_GT(changedLeft, 0);
    EXPECT_EQ(changedRight, 0);
}

TEST(FilterHostRun, FailingAllocationsEndInAnErrorAndLeaveNothing) {
    ASSERT_NE(plugin(), nullptr);
    const vmhost::Document before = photo(8);
    // Fail at several points of the run: the handles, the platform's first buffers, later.
    for (std::int64_t from : {0, 1, 2, 3, 10, 40}) {
        SCOPED_TRACE(from);
        vmhost::FilterHost host(before);
        host.setEntry(plugin());
        host.failAllocationsFrom(from);
        const std::int16_t r = host.run();
        EXPECT_NE(r, 0);
        // A run that fails late must not leave a partly corrected picture, so all samples are
        // compared and not just the result code.
        EXPECT_EQ(host.document().samples, before.samples);
        EXPECT_EQ(host.liveBuffers(), 0u);
        EXPECT_EQ(host.lockedHandles(), 0u);
    }
}

TEST(FilterHostSafety, MalformedDescriptorsAreRefused) {
    vmhost::Descriptor d;
    vmhost::DescriptorValue v;
    v.type = VM_TYPE_TEXT;
    v.text = "abc";
    d.entries.push_back({VM_FOURCC('t', 'O', 'L', 'n'), {v}});
    // The bad inputs below are cut or patched from these bytes. They are parsed successfully
    // first, so that each later refusal can only come from the change made to them.
    const std::vector<std::uint8_t> good = vmhost::serializeDescriptor(d);
    vmhost::Descriptor out;
    ASSERT_TRUE(vmhost::parseDescriptor(good.data(), good.size(), out));
    EXPECT_EQ(out.entries.at(0).values.at(0).text, "abc");
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<std::uint8_t> hugeCount = good;
    // Bytes 4 to 7 hold the entry count. Read with the low byte first they now say 0x7fffffff,
    // about two thousand million entries, while the data still holds just one.
    hugeCount[4] = 0xff, hugeCount[5] = 0xff, hugeCount[6] = 0xff, hugeCount[7] = 0x7f;
    std::vector<std::uint8_t> unknownType = good;
    // Byte 16 belongs to the type code of the only value, so the structure around it stays intact
    // and only the type is unknown.
    unknownType[16] = 'x';
    std::vector<std::uint8_t> trailing = good;
    trailing.push_back(0);
    const Case cases[] = {
        {"empty", {}},
        {"wrong magic", {'X', 'M', 'D', '1', 0, 0, 0, 0}},
        {"truncated", std::vector<std::uint8_t>(good.begin(), good.end() - 1)},
        {"a huge entry count", hugeCount},
        {"an unknown value type", unknownType},
        {"bytes after the end", trailing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For the empty case the size is 0 and data() may be null, so the parser has to look at
        // the size before it reads the magic.
        EXPECT_FALSE(vmhost::parseDescriptor(c.bytes.data(), c.bytes.size(), out));
    }
    std::string error;
    // A photo that exists is used instead of a missing file, so the refusal concerns the content;
    // the message is checked to tell the two apart.
    EXPECT_FALSE(vmhost::loadDescriptorFile(sourceDir() + "/platform/core/tests/data/rocket.jpg", out, &error));
    EXPECT_NE(error.find("not a recorded descriptor"), std::string::npos);
}

TEST(FilterHostSafety, RequestsOutsideTheDocumentAreRefused) {
    vmhost::FilterHost host(vmhost::Document::blank(16, 8, 8));
    VmFilterRecord* r = host.record();
    // The rectangle's order is top, left, bottom, right. The document is 16 wide and 8 high, so a
    // bottom of 9 is one row too many.
    r->inRect = VmRect16{0, 0, 9, 16};
    r->inHiPlane = 2;
    EXPECT_EQ(r->advanceStateProc(r->hostData), VM_HOST_BAD_PARAMETERS);
    r->inRect = VmRect16{0, 0, 8, 16};
    // An RGB document has planes 0 to 2, so with a good rectangle only the plane is wrong now.
    r->inHiPlane = 3;
    EXPECT_EQ(r->advanceStateProc(r->hostData), VM_HOST_BAD_PARAMETERS);
    r->inHiPlane = 2;
    // The same rectangle with the last valid plane is served, which shows that the limits are
    // inclusive and that earlier refusals do not stick to the record.
    EXPECT_EQ(r->advanceStateProc(r->hostData), VM_HOST_NO_ERR);
    EXPECT_NE(r->inData, nullptr);
    std::string error;
    vmhost::PluginEntry entry = nullptr;
    EXPECT_FALSE(vmhost::loadPlugin(sourceDir() + "/no/such/plugin.so", &entry, &error));
    EXPECT_FALSE(error.empty());
}

// Freed buffer blocks serve the next buffer they fit, are never handed out twice, and
// every allocation still counts towards the refusals asked for.
TEST(FilterHostBuffers, FreedBlocksServeTheNextFittingBuffer) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> freed;  // allocated, then freed in this order
        std::int32_t asked;
        int servedBy;  // index into freed, -1: a new block
        std::size_t keptAfter;
    };
    // A kept block serves a request if it is large enough and at most a quarter larger: 4000 may
    // take a block of 5000 (4000 + 1000), 3999 may not. For 4100, the blocks of 4500 and 4200 both
    // qualify and the smaller wins; 4000 is too small and is dropped, which leaves 9000 and 4500,
    // hence 2 kept.
    const Case cases[] = {
        {"the same size", {4096}, 4096, 0, 0},
        {"a quarter smaller", {5000}, 4000, 0, 0},
        {"more than a quarter smaller: kept for later", {5000}, 3999, -1, 1},
        {"larger: the kept block can never serve it and goes", {4096}, 4097, -1, 0},
        {"the smallest that fits", {9000, 4500, 4200, 4000}, 4100, 2, 2},
        {"the oldest of equals", {4096, 4096}, 4096, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vmhost::FilterHost host(vmhost::Document::blank(16, 8, 8));
        const VmBufferProcs& s = *host.record()->bufferProcs;
        std::vector<std::uint8_t*> freedAt;
        std::vector<VmBufferID> ids;
        // All blocks are allocated before the first is freed, so none of them can be served from
        // another and each has an address of its own.
        for (std::int32_t size : c.freed) {
            VmBufferID id = nullptr;
            ASSERT_EQ(s.allocateProc(s.hostData, size, &id), VM_HOST_NO_ERR);
            ids.push_back(id);
            freedAt.push_back(s.lockProc(s.hostData, id, 1));
        }
        // Freeing in list order fixes the blocks' ages, on which the case with two equal sizes
        // depends.
        for (VmBufferID id : ids) {
            s.unlockProc(s.hostData, id);
            s.freeProc(s.hostData, id);
        }
        EXPECT_EQ(host.keptBufferBlocks(), c.freed.size());
        VmBufferID id = nullptr;
        ASSERT_EQ(s.allocateProc(s.hostData, c.asked, &id), VM_HOST_NO_ERR);
        std::uint8_t* p = s.lockProc(s.hostData, id, 1);
        ASSERT_NE(p, nullptr);
        // The address is compared only when reuse is expected. For a new block a difference proves
        // nothing, because the allocator may return an address that was just released; the
        // recycled count decides there.
        if (c.servedBy >= 0) {
            EXPECT_EQ(p, freedAt[static_cast<std::size_t>(c.servedBy)]);
        }
        EXPECT_EQ(host.recycledBuffers(), c.servedBy >= 0 ? 1 : 0);
        EXPECT_EQ(host.keptBufferBlocks(), c.keptAfter);
        p[c.asked - 1] = 7;  // the whole size is there
        // A second buffer never gets the block the first holds.
        VmBufferID second = nullptr;
        ASSERT_EQ(s.allocateProc(s.hostData, c.asked, &second), VM_HOST_NO_ERR);
        EXPECT_NE(s.lockProc(s.hostData, second, 1), p);
        // Recycled blocks count as allocations too: four freed blocks and the two requests make 6.
        EXPECT_EQ(host.allocations(), static_cast<std::int64_t>(c.freed.size()) + 2);
        // Both buffers are freed while still locked, and they must still no longer count as live.
        s.freeProc(s.hostData, id);
        s.freeProc(s.hostData, second);
        EXPECT_EQ(host.liveBuffers(), 0u);
        EXPECT_LE(host.keptBufferBytes(), host.blockLimit());
    }
}

TEST(FilterHostBuffers, KeptBlocksStillCountAndGoWhenTheRunEnds) {
    vmhost::FilterHost host(vmhost::Document::blank(16, 8, 8));
    const VmBufferProcs& s = *host.record()->bufferProcs;
    VmBufferID id = nullptr;
    ASSERT_EQ(s.allocateProc(s.hostData, 1000, &id), VM_HOST_NO_ERR);
    s.freeProc(s.hostData, id);
    // Allocation 1 and later fail: a block that is kept does not change that.
    host.failAllocationsFrom(1);
    EXPECT_EQ(s.allocateProc(s.hostData, 1000, &id), VM_HOST_MEM_FULL);
    // Allocation 0 succeeded and allocation 1 was refused; both are counted, which makes 2.
    EXPECT_EQ(host.allocations(), 2);
    EXPECT_EQ(host.recycledBuffers(), 0);
    EXPECT_EQ(host.refusedBlock(), -1) << "a refusal asked for is no want of memory";
    EXPECT_EQ(host.keptBufferBlocks(), 1u);
    // A negative number ends the forced refusals, so what fails from here on fails because of the
    // limit.
    host.failAllocationsFrom(-1);
    // A block over the limit is refused as before, kept blocks or not.
    EXPECT_EQ(s.allocateProc(s.hostData, host.blockLimit() + 1, &id), VM_HOST_MEM_FULL);
    EXPECT_EQ(host.refusedBlock(), host.blockLimit() + 1);
    // Freed blocks are kept up to the limit in all.
    const std::int32_t big = host.blockLimit() / 2 + 1;
    VmBufferID a = nullptr, b = nullptr;
    ASSERT_EQ(s.allocateProc(s.hostData, big, &a), VM_HOST_NO_ERR);
    ASSERT_EQ(s.allocateProc(s.hostData, big, &b), VM_HOST_NO_ERR);
    s.freeProc(s.hostData, a);
    s.freeProc(s.hostData, b);
    EXPECT_LE(host.keptBufferBytes(), host.blockLimit());
    EXPECT_EQ(host.keptBufferBlocks(), 1u);
    host.run();  // no plug-in: the run fails, and lets go of what it kept
    EXPECT_EQ(host.keptBufferBlocks(), 0u);
    EXPECT_EQ(host.keptBufferBytes(), 0);
}

// Buffers taken and freed on several threads at once: no block is ever held by two.
TEST(FilterHostBuffers, NoBlockIsHeldTwiceAcrossThreads) {
    vmhost::FilterHost host(vmhost::Document::blank(16, 8, 8));
    const VmBufferProcs& s = *host.record()->bufferProcs;
    constexpr int kThreads = 4, kRounds = 300;
    Latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            start.arriveAndWait();
            for (int i = 0; i < kRounds; ++i) {
                // The sizes cycle through 256, 320 and 384, shifted by the thread number, so
                // threads ask for different sizes at a time. Neighbouring sizes are close enough
                // for reuse: a block of 320 may serve 256, since 256 + 64 = 320.
                const std::int32_t size = 256 + 64 * ((i + t) % 3);
                VmBufferID id = nullptr;
                ASSERT_EQ(s.allocateProc(s.hostData, size, &id), VM_HOST_NO_ERR);
                std::uint8_t* p = s.lockProc(s.hostData, id, 1);
                // A fatal failure leaves only this thread's function; the other threads go on and
                // the joins below still complete.
                ASSERT_NE(p, nullptr);
                // The mark is the thread number plus one, so it differs between threads and is
                // never zero, the value a fresh block might hold.
                std::memset(p, t + 1, static_cast<std::size_t>(size));
                // Another holder would have written its own mark meanwhile.
                for (std::int32_t k = 0; k < size; k += 17) ASSERT_EQ(p[k], t + 1);
                s.unlockProc(s.hostData, id);
                s.freeProc(s.hostData, id);
            }
        });
    // The counts are read only after every thread has ended, so they are final.
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(host.liveBuffers(), 0u);
    EXPECT_EQ(host.allocations(), kThreads * kRounds);
    EXPECT_GT(host.recycledBuffers(), 0);
}

// The platform's workers call the buffer and display procedures beside the host's
// thread; counts and blocks stay consistent.
TEST(FilterHostSafety, BufferAndDisplayProceduresFromSeveralThreads) {
    vmhost::FilterHost host(vmhost::Document::blank(16, 8, 8));
    VmFilterRecord* r = host.record();
    constexpr int kThreads = 4, kRounds = 200;
    Latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            // Each thread has its own pixels and surface, so only the host's procedures and counts
            // are shared. A 2 x 2 picture needs 4 bytes for each of three planes.
            std::uint8_t planes[3 * 4] = {};
            // Four pixels of 3 bytes take 12 bytes, 6 to a row, and 8 spare bytes follow.
            std::uint8_t surface[2 * 2 * 3 + 8] = {};
            VmPixelMap map{VM_PIXEL_MAP_VERSION, {0, 0, 2, 2}, VM_IMAGE_MODE_RGB, 2, 1, 4, planes, nullptr, nullptr};
            VmDisplaySurface dst{surface, 2, 2, 6, 0};
            const VmRect32 all{0, 0, 2, 2};
            start.arriveAndWait();
            for (int i = 0; i < kRounds; ++i) {
                VmBufferID id = nullptr;
                ASSERT_EQ(r->bufferProcs->allocateProc(r->bufferProcs->hostData, 64, &id), VM_HOST_NO_ERR);
                std::uint8_t* p = r->bufferProcs->lockProc(r->bufferProcs->hostData, id, 1);
                ASSERT_NE(p, nullptr);
                p[63] = 1;
                r->bufferProcs->unlockProc(r->bufferProcs->hostData, id);
                r->bufferProcs->freeProc(r->bufferProcs->hostData, id);
                EXPECT_EQ(r->displayPixelsProc(r->hostData, &map, &all, 0, 0, &dst), VM_HOST_NO_ERR);
                r->progressProc(r->hostData, i, kRounds);
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(host.liveBuffers(), 0u);
    // Each thread does one allocation, one display call and one progress call per round, so each
    // count must be exactly 4 x 200 = 800; a lost update would show as a smaller number.
    EXPECT_EQ(host.allocations(), kThreads * kRounds);
    EXPECT_EQ(host.displayCalls(), kThreads * kRounds);
    EXPECT_EQ(host.progressCalls(), kThreads * kRounds);
}

}  // namespace
