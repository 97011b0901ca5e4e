/*
 * Checks the life of a retouch engine: how it is created, what state it starts in, which calls it
 * refuses, and what its release gives back. One create call builds the engine and the core it
 * points to, and both are then driven through their ops tables. Several tests hand in a counting
 * allocator and fill the core's tables by hand, then release the engine and expect no block
 * outstanding and no bad free. The others run on the shared default allocator, whose rounding,
 * null handling and use from two threads are checked as well.
 */
#include "retouchkit/engine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "kit_test_support.h"
#include "retouchkit/images.h"

using namespace vmrk;
using vmrk_test::CountingAllocator;

namespace {

// The heap request is the size plus 16, rounded up to a multiple of four: 5 gives 21, then 24, and
// 9 gives 25, then 28. Size 0 returns no block and requests nothing.
TEST(KitDefaultAllocator, RequestsSizePlusSpareRoundedToFour) {
    RetouchAllocator* a = defaultRetouchAllocator();
    struct Case {
        uint32_t size;
        bool returnsBlock;
        uint32_t heapRequest;
    };
    // The last case is the smallest size whose rounding overflows: 0xFFFFFFED plus 16 is
    // 0xFFFFFFFD, and the next multiple of four no longer fits in 32 bits. Such a size has to be
    // refused, since a wrapped request would yield a block far smaller than asked for.
    const Case cases[] = {
        {0, false, 0}, {1, true, 20}, {4, true, 20},          {5, true, 24},
        {8, true, 24}, {9, true, 28}, {UINT32_MAX, false, 0}, {UINT32_MAX - 18, false, 0},
    };
    for (const Case& c : cases) {
        void* p = a->ops->allocate(a, c.size);
        EXPECT_EQ(p != nullptr, c.returnsBlock) << c.size;
        EXPECT_EQ(defaultAllocatorLastHeapRequest(), c.heapRequest) << c.size;
        a->ops->free(a, p);
    }
    a->ops->free(a, nullptr);  // ignored
    a->ops->release(a);        // does nothing: the allocator stays usable
    void* p = a->ops->allocate(a, 16);
    EXPECT_NE(p, nullptr);
    a->ops->free(a, p);
}

// Both create functions must check the out pointer before they touch the allocator, as there would
// be nowhere to hand back, or later free, what they had built.
TEST(KitRetouchEngine, NullOutIsRejectedWithoutAllocating) {
    CountingAllocator alloc;
    EXPECT_EQ(createRetouchEngine(nullptr), kKitBadArgument);
    EXPECT_EQ(createRetouchEngineWithAllocator(alloc.get(), nullptr), kKitBadArgument);
    EXPECT_EQ(alloc.allocations(), 0);
}

TEST(KitRetouchEngine, CreationSetsTheAllOffDefaults) {
    // Starts from a junk non-null pointer, so the field reads below work only if creation has
    // overwritten it.
    RetouchEngine* engine = reinterpret_cast<RetouchEngine*>(1);
    ASSERT_EQ(createRetouchEngine(&engine), kKitOk);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->allocator, defaultRetouchAllocator());
    EXPECT_EQ(engine->ownsAllocator, 1);
    EXPECT_EQ(engine->callHistory, 0u);
    EXPECT_EQ(engine->rollAngle, 0);
    EXPECT_EQ(engine->defaultParams[0], 200);
    EXPECT_EQ(engine->defaultParams[1], 3);
    for (int i = 2; i < 50; ++i) EXPECT_EQ(engine->defaultParams[i], 0) << i;
    RetouchCore* core = engine->core;
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(core->allocator, engine->allocator);
    // The core borrows the engine's allocator without owning it, so that just one of the two
    // answers for its release.
    EXPECT_EQ(core->ownsAllocator, 0);
    EXPECT_EQ(core->callHistory, 0x100u);
    EXPECT_EQ(core->featureMask, 0u);
    EXPECT_EQ(core->options, 3);
    EXPECT_EQ(core->smoothingType, 1);
    EXPECT_EQ(core->smoothingWork, 15);
    EXPECT_EQ(core->faceParams, nullptr);
    EXPECT_EQ(core->stageRecords, nullptr);
    engine->ops->release(engine);
}

TEST(KitRetouchEngine, CallerAllocatorIsUsedAndNotReleased) {
    CountingAllocator alloc;
    RetouchEngine* engine = nullptr;
    ASSERT_EQ(createRetouchEngineWithAllocator(alloc.get(), &engine), kKitOk);
    EXPECT_EQ(engine->ownsAllocator, 0);
    EXPECT_EQ(engine->allocator, alloc.get());
    EXPECT_EQ(alloc.outstanding(), 2);  // engine and core
    engine->ops->release(engine);
    EXPECT_EQ(alloc.outstanding(), 0);
    // Giving back the blocks and releasing the allocator are separate duties: with ownsAllocator
    // at 0 the engine does the first and leaves the second to the caller.
    EXPECT_EQ(alloc.releases(), 0);
    EXPECT_EQ(alloc.badFrees(), 0);
}

TEST(KitRetouchEngine, NullAllocatorSelectsTheDefault) {
    RetouchEngine* engine = nullptr;
    ASSERT_EQ(createRetouchEngineWithAllocator(nullptr, &engine), kKitOk);
    EXPECT_EQ(engine->allocator, defaultRetouchAllocator());
    EXPECT_EQ(engine->ownsAllocator, 1);
    engine->ops->release(engine);
}

TEST(KitRetouchEngine, EveryOutOfMemoryPathLeavesNothing) {
    CountingAllocator alloc;
    RetouchEngine* engine = nullptr;
    const int points = vmrk_test::driveAllocationFailures(
        alloc,
        [&] {
            // Set to a non-null value on each attempt, so that a null afterwards shows the failing
            // call itself cleared the out pointer.
            engine = reinterpret_cast<RetouchEngine*>(1);
            const int32_t s = createRetouchEngineWithAllocator(alloc.get(), &engine);
            if (s != kKitOk) {
                EXPECT_EQ(engine, nullptr);
            }
            return s;
        },
        [&] { engine->ops->release(engine); });
    // Two failure points match the two blocks a finished creation holds, the engine and its core;
    // a new allocation during creation changes this number.
    EXPECT_EQ(points, 2);
}

TEST(KitRetouchEngine, SlotsRefuseMissingArguments) {
    RetouchEngine* engine = nullptr;
    ASSERT_EQ(createRetouchEngine(&engine), kKitOk);
    const RetouchEngineOps* e = engine->ops;
    EXPECT_EQ(e->analyseFaces(engine, nullptr, nullptr, 0), kKitBadArgument);
    EXPECT_EQ(e->recommendSettings(engine, nullptr, nullptr, 0, nullptr), kKitBadArgument);
    RetouchCore* core = engine->core;
    const RetouchCoreOps* c = core->ops;
    EXPECT_EQ(c->apply(core, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr), kKitBadArgument);
    EXPECT_EQ(c->analyse(core, nullptr, nullptr, 0, nullptr), kKitBadArgument);
    EXPECT_EQ(c->recommend(core, nullptr, nullptr, 0, nullptr), kKitBadArgument);
    // The core notes the recommendation before it checks the entries; the engine notes nothing.
    EXPECT_NE(core->callHistory & kCoreCalledRecommend, 0u);
    EXPECT_EQ(engine->callHistory, 0u);
    engine->ops->release(engine);
}

TEST(KitRetouchEngine, ReleaseOfNullIsIgnored) {
    RetouchEngine* engine = nullptr;
    ASSERT_EQ(createRetouchEngine(&engine), kKitOk);
    // The release function is reached through a live engine's table, because a null engine has no
    // ops to call through.
    engine->ops->release(nullptr);
    engine->ops->release(engine);
}

// Fills the core with every kind of table analysis and apply leave behind; release must free
// each block exactly once and leave borrowed images alone.
TEST(KitRetouchEngine, ReleaseFreesEveryCoreTableOnce) {
    CountingAllocator alloc;
    RetouchAllocator* a = alloc.get();
    RetouchEngine* engine = nullptr;
    ASSERT_EQ(createRetouchEngineWithAllocator(a, &engine), kKitOk);
    RetouchCore* core = engine->core;

    ASSERT_EQ(RetouchAllocator::allocImage(a, &core->workImages[0], 8, 6, kFmtPlanar420), kKitOk);
    ASSERT_EQ(RetouchAllocator::allocGreyImage(a, &core->workImages[1], 4, 4), kKitOk);

    core->stageRecords = static_cast<FaceWorkRecord*>(a->ops->allocate(a, 2 * sizeof(FaceWorkRecord)));
    ASSERT_NE(core->stageRecords, nullptr);
    // Fresh blocks hold no defined contents, and release follows the pointers inside each record,
    // so slots not filled below must read as empty.
    std::memset(core->stageRecords, 0, 2 * sizeof(FaceWorkRecord));
    core->stageRecordCount = 2;
    for (int i = 0; i < 2; ++i) {
        FaceWorkRecord& r = core->stageRecords[i];
        ASSERT_EQ(RetouchAllocator::allocGreyImage(a, &r.images[0], 3, 3), kKitOk);
        ASSERT_EQ(RetouchAllocator::allocImage(a, &r.images[1], 4, 2, kFmtSemiPlanar420), kKitOk);
        r.entry.landmarks = static_cast<KitPoint*>(a->ops->allocate(a, 250 * sizeof(KitPoint)));
        r.entry.landmarkCount = 250;
    }

    // Stack memory stands in for a caller's image: it never came from the allocator, so an attempt
    // to free it would show as a bad free.
    uint8_t borrowed[16] = {};
    core->furtherImages[0].image = {kFmtGrey, 4, 4, 0, {{4, 0, borrowed}, {}, {}, {}}};
    core->furtherImages[0].owned = 0;
    ASSERT_EQ(RetouchAllocator::allocGreyImage(a, &core->furtherImages[1].image, 5, 5), kKitOk);
    core->furtherImages[1].owned = 1;

    core->faceParams = static_cast<FaceParamRecord*>(a->ops->allocate(a, 3 * sizeof(FaceParamRecord)));
    std::memset(core->faceParams, 0, 3 * sizeof(FaceParamRecord));
    core->faceParamCount = 3;
    for (int i = 0; i < 3; ++i) {
        MouthBlock& m = core->faceParams[i].mouthBlock;
        // Record 1 goes without an upper ridge and record 2 without a middle line, so release
        // meets null pointers beside filled ones in the same table.
        if (i != 1) m.upperRidge = static_cast<int32_t*>(a->ops->allocate(a, 40));
        m.lowerRidge = static_cast<int32_t*>(a->ops->allocate(a, 40));
        if (i != 2) m.midLine = static_cast<int32_t*>(a->ops->allocate(a, 40));
    }
    EXPECT_GT(alloc.outstanding(), 20);

    engine->ops->release(engine);
    EXPECT_EQ(alloc.outstanding(), 0);
    EXPECT_EQ(alloc.badFrees(), 0);
}

TEST(KitRetouchEngine, FreeTablesClearsWhatItFreed) {
    CountingAllocator alloc;
    RetouchAllocator* a = alloc.get();
    RetouchEngine* engine = nullptr;
    ASSERT_EQ(createRetouchEngineWithAllocator(a, &engine), kKitOk);
    RetouchCore* core = engine->core;
    ASSERT_EQ(RetouchAllocator::allocGreyImage(a, &core->workImages[0], 4, 4), kKitOk);
    core->stageRecords = static_cast<FaceWorkRecord*>(a->ops->allocate(a, sizeof(FaceWorkRecord)));
    std::memset(core->stageRecords, 0, sizeof(FaceWorkRecord));
    core->stageRecordCount = 1;
    // Differs from the record count on purpose of the check below: both counters must return to
    // zero, not just the one that sizes the table.
    core->stageCount = 5;
    RetouchCore::freeTables(core);
    EXPECT_EQ(core->stageRecords, nullptr);
    EXPECT_EQ(core->stageRecordCount, 0);
    EXPECT_EQ(core->stageCount, 0);
    EXPECT_EQ(core->workImages[0].format, 0u);
    RetouchCore::freeTables(core);  // a second run finds nothing to free
    // The engine and core blocks remain, since freeTables empties the core without ending it. The
    // release that follows walks the same tables again, so a pointer left behind would be freed
    // twice.
    EXPECT_EQ(alloc.outstanding(), 2);
    engine->ops->release(engine);
    EXPECT_EQ(alloc.outstanding(), 0);
    EXPECT_EQ(alloc.badFrees(), 0);
}

TEST(KitRetouchEngine, FaceParamRecordsWithCountZeroFreeOnlyTheTable) {
    CountingAllocator alloc;
    FaceParamRecord* table = static_cast<FaceParamRecord*>(alloc.get()->ops->allocate(alloc.get(), 408));
    std::memset(table, 0, 408);
    EXPECT_TRUE(faceParamRecordIsFree(table));
    // One set feature bit is enough for a record to count as taken, even with all its other bytes
    // zero.
    table->featureMask = 1;
    EXPECT_FALSE(faceParamRecordIsFree(table));
    // The count says how many records to look into, not whether the table exists: at 0 the table
    // itself is still freed and the caller's pointer cleared.
    freeFaceParamRecords(alloc.get(), &table, 0);
    EXPECT_EQ(table, nullptr);
    freeFaceParamRecords(alloc.get(), &table, 3);  // a null table is ignored
    EXPECT_EQ(alloc.outstanding(), 0);
}

// Engines on the default allocator are created and released on two threads at once; the
// shared default record must never be written (checked under ThreadSanitizer).
TEST(KitRetouchEngine, EnginesOnTwoThreadsShareTheDefaultAllocator) {
    std::mutex m;
    std::condition_variable cv;
    int ready = 0;
    auto body = [&] {
        {
            // A meeting point that makes the two loops overlap. The first thread waits with ready
            // at 1; the second raises it to 2, wakes the first and passes straight through. The
            // lock ends with this block, because holding it through the loop would run the threads
            // one after the other.
            std::unique_lock<std::mutex> lock(m);
            ++ready;
            cv.notify_all();
            cv.wait(lock, [&] { return ready == 2; });
        }
        for (int i = 0; i < 50; ++i) {
            RetouchEngine* engine = nullptr;
            // A failed ASSERT returns from the lambda alone, so it ends this thread's loop while
            // the other carries on and both can still be joined.
            ASSERT_EQ(createRetouchEngine(&engine), kKitOk);
            engine->ops->release(engine);
        }
    };
    std::thread t1(body), t2(body);
    // Both threads use the mutex, condition variable and counter by reference, so they must finish
    // before this function's locals go.
    t1.join();
    t2.join();
}

TEST(KitRetouchEngine, VersionNamesAFourPartNumber) {
    const char* v = retouchEngineVersion();
    ASSERT_NE(v, nullptr);
    bool found = false;
    for (const char* p = v; *p && !found; ++p) {
        unsigned a, b, c, d;
        char tail;
        // Tries a match at each position until one fits. The result is 4 when the text ends after
        // the fourth number and 5 when another character follows, while "1.2.3" gives 3 and fails.
        // The digit test is needed because %u also skips leading spaces and takes a sign, so a
        // match could otherwise start before the number.
        found = std::sscanf(p, "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) >= 4 && *p >= '0' && *p <= '9';
    }
    EXPECT_TRUE(found) << v;
}

}  // namespace
