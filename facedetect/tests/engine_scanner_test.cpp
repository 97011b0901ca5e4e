// The engine library's build of the detector: its differences from the editors' build.
#include <gtest/gtest.h>

#include <cstring>

#include "facedetect/face_scanner.h"
#include "support_counting_allocator.h"

using namespace vmfd;
using fdtest::CountingAllocator;

// Fails the build, not the run, if the header is configured for the other build, since the
// expectations below hold for the engine build.
static_assert(kEngineBuild, "this suite runs against the engine library's build");

namespace {

// Zeroing first leaves every field not set here at 0, trackKeep included; tests then change single
// fields on the returned copy before creating a scanner.
FaceScannerConfig engineConfig(uint32_t flags) {
    FaceScannerConfig c;
    std::memset(&c, 0, sizeof c);
    c.size = 80;
    c.flags = flags;
    c.cycleLength = 5;
    c.trackingLevel = 50;
    return c;
}

}  // namespace

// Starting from the accepted 0x802, adding 0x1000 or 0x4000 is refused, while adding 0x200 (0xA02)
// is not. 0x402 is refused, but the same flags with the lowest bit set, 0x403, pass.
TEST(EngineBuild, FlagRules) {
    struct Case {
        uint32_t flags;
        int status;
    } cases[] = {{0xA02, kFsOk},           {0x802, kFsOk},          {0x1802, kFsUnsupported},
                 {0x4802, kFsUnsupported}, {0x402, kFsUnsupported}, {0x403, kFsOk}};
    for (const Case& c : cases) {
        CountingAllocator alloc;
        FaceScannerConfig cfg = engineConfig(c.flags);
        FaceScanner* s = nullptr;
        EXPECT_EQ(createFaceScanner(alloc.get(), &cfg, &s), c.status) << std::hex << c.flags;
        // A refused configuration leaves s null, so the block count below also proves that a
        // failed creation keeps no memory.
        if (s) s->ops->release(s);
        EXPECT_EQ(alloc.liveBlocks(), 0u);
    }
}

TEST(EngineBuild, NullAllocatorUsesTheProcessHeap) {
    FaceScannerConfig cfg = engineConfig(0xA02);
    FaceScanner* s = nullptr;
    ASSERT_EQ(createFaceScanner(nullptr, &cfg, &s), kFsOk);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->entryCount, 7);
    EXPECT_EQ(s->ops->release(s), kFsOk);
}

TEST(EngineBuild, AllocatorIsReleasedWithTheScanner) {
    struct Case {
        const char* name;
        // Counts allocations from 1; 0 lets all of them succeed.
        size_t failAt;
        int status;
    } cases[] = {{"success", 0, kFsOk}, {"object allocation fails", 1, kFsNoMemory}};
    for (const Case& c : cases) {
        CountingAllocator alloc;
        alloc.failAllocation(c.failAt);
        FaceScannerConfig cfg = engineConfig(0xA02);
        FaceScanner* s = nullptr;
        EXPECT_EQ(createFaceScanner(alloc.get(), &cfg, &s), c.status) << c.name;
        if (s) {
            EXPECT_EQ(alloc.releaseCalls(), 0u) << c.name;
            s->ops->release(s);
        }
        // One release is due on both paths: from the scanner's own release after success, or from
        // inside createFaceScanner when the object cannot be allocated.
        EXPECT_EQ(alloc.releaseCalls(), 1u) << c.name;
        EXPECT_EQ(alloc.liveBlocks(), 0u) << c.name;
    }
}

// A negative keep becomes 0, and with a config size of 68 the 9 is ignored; only the full size of
// 80 lets 12 through.
TEST(EngineBuild, TrackKeepDefaultsToZero) {
    struct Case {
        uint32_t size;
        int32_t keep, expected;
    } cases[] = {{80, 0, 0}, {80, -2, 0}, {68, 9, 0}, {80, 12, 12}};
    for (const Case& c : cases) {
        CountingAllocator alloc;
        FaceScannerConfig cfg = engineConfig(0xA02);
        cfg.size = c.size;
        cfg.trackKeep = c.keep;
        FaceScanner* s = nullptr;
        ASSERT_EQ(createFaceScanner(alloc.get(), &cfg, &s), kFsOk);
        EXPECT_EQ(s->trackKeep, c.expected) << c.size << " " << c.keep;
        s->ops->release(s);
    }
}

// With 0x200 set, positive values double up to a cap of 100 (30 gives 60, 70 gives 100), -3
// becomes -1 and -100 becomes 0. Without it, -3 comes back unchanged.
TEST(EngineBuild, ConfidencePostProcessing) {
    struct Case {
        uint32_t flags;
        int32_t stored, confidence;
    } cases[] = {
        {0xA02, -100, 0}, {0xA02, 0, 0}, {0xA02, -3, -1}, {0xA02, 30, 60}, {0xA02, 70, 100}, {0x802, -3, -3},
    };
    for (const Case& c : cases) {
        CountingAllocator alloc;
        FaceScannerConfig cfg = engineConfig(c.flags);
        FaceScanner* s = nullptr;
        ASSERT_EQ(createFaceScanner(alloc.get(), &cfg, &s), kFsOk);
        // A hand-made node stands in for a detection, so no image is needed. It must come from the
        // scanner's allocator, because releasing the scanner frees the nodes still on its list.
        auto* n = static_cast<ResultNode*>(alloc.get()->ops->allocate(alloc.get(), sizeof(ResultNode)));
        std::memset(static_cast<void*>(n), 0, sizeof(ResultNode));
        n->storedConfidence = c.stored;
        listAppend(&s->resultList, &n->link);
        const FaceScannerResult* r = s->ops->nextResult(s, nullptr);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->confidence, c.confidence) << std::hex << c.flags << std::dec << " " << c.stored;
        s->ops->release(s);
        EXPECT_EQ(alloc.liveBlocks(), 0u);
    }
}
