// Every block the scanner takes from the caller's allocator comes back by release, on success
// and on every failure path.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "facedetect/face_scanner.h"
#include "support_counting_allocator.h"

using namespace vmfd;
using fdtest::CountingAllocator;

namespace {

// Builds the configuration shared by the creation and processing tests: twelve roll angles plus
// the terminator, with the full search area. The fields it leaves at zero are filled in by the
// tests that need them.
FaceScannerConfig kitConfig() {
    // Static because the returned record holds only a pointer to this list, which must outlive the
    // call.
    static const int16_t angles[] = {0, 90, -90, 30, -30, 60, -60, 45, -45, 135, -135, 180, kAngleListEnd};
    FaceScannerConfig c;
    std::memset(&c, 0, sizeof c);
    c.size = 80;
    c.flags = 0x822;
    c.searchWidthPercent = c.searchHeightPercent = 100;
    c.angles = angles;
    return c;
}

// Counts the allocations a successful run of `body` makes.
template <typename Body>
size_t allocationsOf(Body body) {
    // The body has to create and release its own scanner, because the allocator dies when this
    // function returns. The count then serves as the upper bound for loops that fail allocation 1,
    // 2, 3 and so on, so it must come from a run with no injected failure.
    CountingAllocator alloc;
    body(alloc);
    return alloc.allocateCalls();
}

// A 96 x 72 RGB image: a smooth background with a brighter, skin-coloured oval.
struct TestImage {
    // Owns the bytes that im.pixels points to. A copied TestImage would still point into the
    // buffer of the original, so tests copy only the record and keep the image alive.
    std::vector<uint8_t> px;
    FaceScannerImage im{};
    TestImage() {
        const int W = 96, H = 72;
        px.resize(size_t(W) * H * 3);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                uint8_t* p = &px[(size_t(y) * W + x) * 3];
                const int dx = x - 48, dy = y - 34;
                // The oval stays inside the frame: in the middle row |dx| reaches 25 (4 * 625 =
                // 2500 < 2700), in the middle column |dy| reaches 29 (3 * 841 = 2523). That covers
                // columns 23 to 73 and rows 5 to 63.
                const bool face = dx * dx * 4 + dy * dy * 3 < 900 * 3;
                // The background gradients stay within a byte: 60 + 95 = 155 here and 80 + 71 =
                // 151 for the next channel.
                p[0] = uint8_t(face ? 220 : 60 + x);
                p[1] = uint8_t(face ? 170 : 80 + y);
                p[2] = uint8_t(face ? 140 : 90);
            }
        std::memset(&im, 0, sizeof im);
        im.size = 96;
        im.width = W;
        im.height = H;
        im.stride = W * 3;
        im.format = 6;
        im.pixels = px.data();
    }
};

}  // namespace

// A run without failures gives the number of allocations; then each k gets a fresh allocator that
// fails just the k-th one, so every exit of the creation code is reached once.
TEST(ScannerMemory, CreateReleasesEverythingOnEveryFailingAllocation) {
    const FaceScannerConfig cfg = kitConfig();
    const size_t total = allocationsOf([&](CountingAllocator& a) {
        FaceScanner* s = nullptr;
        ASSERT_EQ(createFaceScanner(a.get(), &cfg, &s), kFsOk);
        s->ops->release(s);
    });
    // With three or fewer allocations the branch for optional blocks below would never run.
    ASSERT_GT(total, 3u);
    for (size_t k = 1; k <= total; ++k) {
        CountingAllocator alloc;
        alloc.failAllocation(k);
        // A non-null start value shows that a failed creation really writes null to the output,
        // rather than leaving it alone.
        FaceScanner* s = reinterpret_cast<FaceScanner*>(0x1);
        const int status = createFaceScanner(alloc.get(), &cfg, &s);
        // The object and the two scan-entry arrays are essential; a missing angle node is not.
        if (k <= 3) {
            EXPECT_EQ(status, kFsNoMemory) << k;
            EXPECT_EQ(s, nullptr) << k;
        } else {
            EXPECT_EQ(status, kFsOk) << k;
        }
        if (s) s->ops->release(s);
        EXPECT_EQ(alloc.liveBlocks(), 0u) << k;
        EXPECT_EQ(alloc.badFrees(), 0u) << k;
        EXPECT_EQ(alloc.releaseCalls(), 0u) << k;  // the editors' build never releases the allocator
    }
}

// Each case passes the checks made before the first allocation and is refused later, so creation
// already holds blocks that it must give back.
TEST(ScannerMemory, FailedCreationFreesWhatItTook) {
    static const int16_t foreign[] = {0, 25, kAngleListEnd};
    // A list with nothing before its terminator is an error, while a null list pointer selects the
    // default angles.
    static const int16_t empty[] = {kAngleListEnd};
    struct Case {
        const char* name;
        uint32_t flags;
        const int16_t* angles;
        int32_t effort;
        int status;
    } cases[] = {
        {"unsupported flag", 0x1802, nullptr, 0, kFsUnsupported},
        {"bad range", 0x802, nullptr, 500, kFsBadArgument},
        {"foreign angle", 0x802, foreign, 0, kFsUnsupported},
        {"empty angle list", 0x802, empty, 0, kFsBadArgument},
    };
    for (const Case& c : cases) {
        CountingAllocator alloc;
        FaceScannerConfig cfg = kitConfig();
        cfg.flags = c.flags;
        cfg.angles = c.angles;
        cfg.effortLevel = c.effort;
        FaceScanner* s = reinterpret_cast<FaceScanner*>(0x1);
        EXPECT_EQ(createFaceScanner(alloc.get(), &cfg, &s), c.status) << c.name;
        EXPECT_EQ(s, nullptr) << c.name;
        // Without at least one allocation, the check for zero live blocks would prove nothing.
        EXPECT_GT(alloc.allocateCalls(), 0u) << c.name;
        EXPECT_EQ(alloc.liveBlocks(), 0u) << c.name;
        EXPECT_EQ(alloc.badFrees(), 0u) << c.name;
    }
}

// Fails each of the first ten allocations of one allocFrameBuffers call in turn. The bound relies
// on that call making at least ten; with fewer, the last rounds would succeed and the status check
// would fail.
TEST(ScannerMemory, FrameBufferFailureFreesAllFrameBuffers) {
    for (size_t k = 1; k <= 10; ++k) {
        CountingAllocator alloc;
        FaceScanner* s = nullptr;
        ASSERT_EQ(createFaceScanner(alloc.get(), nullptr, &s), kFsOk);
        // Taken after creation, because the scanner's own blocks stay live and only the frame
        // buffers have to disappear.
        const size_t before = alloc.liveBlocks();
        alloc.failAllocation(k);
        EXPECT_EQ(s->allocFrameBuffers(40, 30, 0), kFsNoMemory) << k;
        EXPECT_EQ(alloc.liveBlocks(), before) << k;
        // Both sets must be back to null after a failure: a pointer left to a freed block could be
        // freed a second time by release.
        for (int set = 0; set < 2; ++set) {
            EXPECT_EQ(s->greyImage[set], nullptr);
            EXPECT_EQ(s->sumImage[set], nullptr);
            EXPECT_EQ(s->sqsumImage[set], nullptr);
            EXPECT_EQ(s->skinMap[set], nullptr);
            EXPECT_EQ(s->skinIntegral[set], nullptr);
        }
        // Zero switches the injected failure off, since the count starts at 1. The same scanner
        // must then be able to allocate for both values of the last argument.
        alloc.failAllocation(0);
        EXPECT_EQ(s->allocFrameBuffers(40, 30, 0), kFsOk);
        EXPECT_EQ(s->allocFrameBuffers(40, 30, 1), kFsOk);
        s->ops->release(s);
        EXPECT_EQ(alloc.liveBlocks(), 0u) << k;
    }
}

// Odd sizes are rounded down to even ones, 41 x 31 to 40 x 30, so the skin buffers come out at
// exactly half, 20 x 15.
TEST(ScannerMemory, FrameBufferSizes) {
    CountingAllocator alloc;
    FaceScanner* s = nullptr;
    ASSERT_EQ(createFaceScanner(alloc.get(), nullptr, &s), kFsOk);
    ASSERT_EQ(s->allocFrameBuffers(41, 31, 0), kFsOk);
    EXPECT_EQ(s->greyImage[0]->width, 40u);
    EXPECT_EQ(s->greyImage[0]->height, 30u);
    EXPECT_EQ(s->sumImage[0]->width, 40u);
    EXPECT_EQ(s->skinMap[0]->width, 20u);
    EXPECT_EQ(s->skinMap[0]->height, 15u);
    EXPECT_EQ(s->skinIntegral[0]->width, 20u);
    // Huge frames are refused instead of wrapping the 32-bit allocation size.
    FaceScanner* t = nullptr;
    ASSERT_EQ(createFaceScanner(alloc.get(), nullptr, &t), kFsOk);
    // 3.6 billion pixels still fit a 32-bit count, but at two or more bytes per entry the byte
    // size no longer does.
    EXPECT_EQ(t->allocFrameBuffers(60000, 60000, 0), kFsNoMemory);
    s->ops->release(s);
    t->ops->release(t);
    EXPECT_EQ(alloc.liveBlocks(), 0u);
}

// Up to 4000 x 3000 the expected shift is the smallest that keeps a sum of 255 * 255 per pixel
// within 32 bits. 257 x 257 gives 66049 * 65025 = 4294836225, which just fits; one more column
// exceeds the range and needs a shift of 1.
TEST(ScannerMemory, SquaredSumShiftByPixelCount) {
    struct Case {
        int32_t w, h;
        uint32_t shift;
    } cases[] = {{1, 1, 0},     {257, 257, 0},   {257, 258, 1},     {320, 240, 1},
                 {640, 480, 3}, {4000, 3000, 8}, {46000, 46000, 11}};
    for (const Case& c : cases) EXPECT_EQ(FaceScanner::chooseSqShift(c.w, c.h), c.shift) << c.w << "x" << c.h;
}

// Builds by hand the state a processed frame could leave, taking every block from the scanner's
// own allocator because release returns them there.
TEST(ScannerMemory, ReleaseFreesResultNodesWithTheirBuffersAndEyeHits) {
    CountingAllocator alloc;
    FaceScanner* s = nullptr;
    ASSERT_EQ(createFaceScanner(alloc.get(), nullptr, &s), kFsOk);
    FaceScannerAllocator* a = alloc.get();
    for (int i = 0; i < 3; ++i) {
        auto* n = static_cast<ResultNode*>(a->ops->allocate(a, sizeof(ResultNode)));
        // Zeroing leaves the owned slots that the loop below does not fill at null.
        std::memset(static_cast<void*>(n), 0, sizeof(ResultNode));
        const uint32_t sizes[4] = {160, 40, 80, 80};
        for (int b = 0; b < 4; ++b) n->owned[b] = a->ops->allocate(a, sizes[b]);
        listAppend(&s->resultList, &n->link);
    }
    auto* hit = static_cast<EyeHit*>(a->ops->allocate(a, sizeof(EyeHit)));
    listAppend(&s->eyeHitList, &hit->link);
    s->candidateBuffer = a->ops->allocate(a, 64);
    s->profileBuffer = a->ops->allocate(a, 64);
    ASSERT_EQ(s->allocFrameBuffers(20, 20, 0), kFsOk);
    s->ops->release(s);
    EXPECT_EQ(alloc.liveBlocks(), 0u);
    EXPECT_EQ(alloc.badFrees(), 0u);
}

// Clearing must free the node and its owned buffer but nothing else, so the live count returns to
// the value taken after creation. The change counter is not reset or advanced by it.
TEST(ScannerMemory, ClearResultsEmptiesTheListAndKeepsTheScanner) {
    CountingAllocator alloc;
    FaceScanner* s = nullptr;
    ASSERT_EQ(createFaceScanner(alloc.get(), nullptr, &s), kFsOk);
    const size_t base = alloc.liveBlocks();
    FaceScannerAllocator* a = alloc.get();
    auto* n = static_cast<ResultNode*>(a->ops->allocate(a, sizeof(ResultNode)));
    std::memset(static_cast<void*>(n), 0, sizeof(ResultNode));
    n->owned[5] = a->ops->allocate(a, 32);
    listAppend(&s->resultList, &n->link);
    s->resultChangeCounter = 9;
    EXPECT_EQ(s->ops->clearResults(s), kFsOk);
    EXPECT_EQ(alloc.liveBlocks(), base);
    EXPECT_EQ(s->ops->nextResult(s, nullptr), nullptr);
    EXPECT_EQ(s->resultChangeCounter, 9u);
    s->ops->release(s);
    EXPECT_EQ(alloc.liveBlocks(), 0u);
}

// Repeats the allocation sweep over creation plus one processed frame, and also checks that a
// scanner recovers after a failed frame.
TEST(ScannerMemory, ProcessThenReleaseFreesEverythingOnEveryFailingAllocation) {
    const FaceScannerConfig cfg = kitConfig();
    TestImage img;
    int okStatus = 0;
    const size_t total = allocationsOf([&](CountingAllocator& a) {
        FaceScanner* s = nullptr;
        ASSERT_EQ(createFaceScanner(a.get(), &cfg, &s), kFsOk);
        okStatus = s->ops->process(s, &img.im, nullptr, nullptr);
        s->ops->release(s);
    });
    // Whether the drawn oval counts as a face does not matter here; what matters is that later
    // runs repeat this status.
    EXPECT_TRUE(okStatus == kFsOk || okStatus == kFsNoFace) << okStatus;
    size_t processFailures = 0;
    for (size_t k = 1; k <= total; ++k) {
        CountingAllocator alloc;
        FaceScanner* s = nullptr;
        ASSERT_EQ(createFaceScanner(alloc.get(), &cfg, &s), kFsOk);
        const size_t created = alloc.allocateCalls();
        if (k <= created) {  // creation's own failures are covered above
            s->ops->release(s);
            continue;
        }
        // The count starts again at this call, so creation's share is subtracted: if creation made
        // 10 calls, k = 11 fails the first allocation of process.
        alloc.failAllocation(k - created);
        ++processFailures;
        const int status = s->ops->process(s, &img.im, nullptr, nullptr);
        // The failure may hit a block that processing can do without, so kFsNoMemory is not
        // demanded; only a positive status is ruled out.
        EXPECT_LE(status, 0) << k;
        // Walking whatever was found stays safe after a failure.
        for (const FaceScannerResult* r = s->ops->nextResult(s, nullptr); r; r = s->ops->nextResult(s, r)) {
            EXPECT_GE(r->w, 0);
        }
        // A second call without failures works on the same scanner.
        alloc.failAllocation(0);
        const int again = s->ops->process(s, &img.im, nullptr, nullptr);
        // A frame cut short must not leave state behind that changes the outcome of the next one.
        EXPECT_EQ(again, okStatus) << k;
        s->ops->release(s);
        EXPECT_EQ(alloc.liveBlocks(), 0u) << k;
        EXPECT_EQ(alloc.badFrees(), 0u) << k;
    }
    EXPECT_GT(processFailures, 5u);  // the frame buffers alone take ten blocks
}

TEST(ScannerMemory, RefusedImagesLeaveNothingBehind) {
    const FaceScannerConfig cfg = kitConfig();
    TestImage img;
    struct Case {
        const char* name;
        void (*edit)(FaceScannerImage&);
    } cases[] = {
        {"short record", [](FaceScannerImage& im) { im.size = 31; }},
        {"no pixels", [](FaceScannerImage& im) { im.pixels = nullptr; }},
        {"format 7 inline only",
         [](FaceScannerImage& im) {
             // Static because the record keeps pointers to it after this lambda returns. It holds
             // two planes of 96 * 72 bytes each.
             static uint8_t planes[96 * 72 * 2];
             im.format = 7;
             im.stride = 96;
             im.pixels = nullptr;
             im.plane0 = planes;
             im.stride0 = 96;
             im.plane1 = planes + 96 * 72;
             im.stride1 = 96;
         }},
    };
    for (const Case& c : cases) {
        CountingAllocator alloc;
        FaceScanner* s = nullptr;
        ASSERT_EQ(createFaceScanner(alloc.get(), &cfg, &s), kFsOk);
        const size_t base = alloc.liveBlocks();
        // Each case edits its own copy of the record, while the pixels stay owned by img.
        FaceScannerImage im = img.im;
        c.edit(im);
        EXPECT_EQ(s->ops->process(s, &im, nullptr, nullptr), kFsBadArgument) << c.name;
        EXPECT_EQ(alloc.liveBlocks(), base) << c.name;
        s->ops->release(s);
        EXPECT_EQ(alloc.liveBlocks(), 0u) << c.name;
    }
}
