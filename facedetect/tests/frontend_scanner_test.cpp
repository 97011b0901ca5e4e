// Creation, configuration rules, the operation table and image-record validation.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "facedetect/face_scanner.h"
#include "support_counting_allocator.h"

using namespace vmfd;
using fdtest::CountingAllocator;

namespace {

// Every field except size and flags is zero, which leaves the angle pointer null and so selects
// the default angle list.
FaceScannerConfig config80(uint32_t flags) {
    FaceScannerConfig c;
    std::memset(&c, 0, sizeof c);
    c.size = 80;
    c.flags = flags;
    return c;
}

// Owns an allocator and the scanner created from it. A failed creation leaves s null, so tests
// look at status before using s. The destructor releases the scanner first and counts blocks
// afterwards, which makes every test that uses this type a leak check as well.
struct Scanner {
    CountingAllocator alloc;
    FaceScanner* s = nullptr;
    int status = 0;
    explicit Scanner(const FaceScannerConfig* c) { status = createFaceScanner(alloc.get(), c, &s); }
    ~Scanner() {
        if (s) s->ops->release(s);
        EXPECT_EQ(alloc.liveBlocks(), 0u);
        EXPECT_EQ(alloc.badFrees(), 0u);
    }
};

// At namespace scope, so the pointer stored in a configuration remains valid for as long as any
// test needs it.
const int16_t kKitAngles[] = {0, 90, -90, 30, -30, 60, -60, 45, -45, 135, -135, 180, kAngleListEnd};

}  // namespace

// Two kinds of early refusal differ in what they do to the output: a bad record size leaves it
// untouched, while a missing allocator sets it to null. Neither takes any memory.
TEST(FaceScannerCreate, RefusesBadArgumentsWithoutTouchingOut) {
    CountingAllocator alloc;
    // Only compared, never dereferenced; any recognisable non-null address would do.
    FaceScanner* const sentinel = reinterpret_cast<FaceScanner*>(0x1234);
    struct Case {
        uint32_t size;
        int expected;
    } cases[] = {{0, kFsBadArgument}, {8192, kFsBadArgument}, {0xFFFFFFFFu, kFsBadArgument}};
    for (const Case& c : cases) {
        FaceScannerConfig cfg = config80(0x802);
        cfg.size = c.size;
        FaceScanner* out = sentinel;
        EXPECT_EQ(createFaceScanner(alloc.get(), &cfg, &out), c.expected) << c.size;
        EXPECT_EQ(out, sentinel) << c.size;
    }
    FaceScannerConfig cfg = config80(0x802);
    EXPECT_EQ(createFaceScanner(alloc.get(), &cfg, nullptr), kFsBadArgument);

    // Set back to the sentinel, so that the null found afterwards must have been written by the
    // call.
    FaceScanner* out = sentinel;
    EXPECT_EQ(createFaceScanner(nullptr, &cfg, &out), kFsNoAllocator);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(alloc.allocateCalls(), 0u);
}

// Starting from accepted flags, adding 0x200 is refused and adding 0x100 succeeds with the
// separate status kFsOkFlagged. The bits 0x400, 0x1000 and 0x4000 are refused as well.
TEST(FaceScannerCreate, StatusByFlags) {
    struct Case {
        uint32_t flags;
        int expected;
    } cases[] = {
        {0x802, kFsOk},          {0x822, kFsOk},           {0xA02, kFsUnsupported},
        {0x402, kFsUnsupported}, {0x1000, kFsUnsupported}, {0x4000, kFsUnsupported},
        {0x902, kFsOkFlagged},   {0x100, kFsOkFlagged},    {0x1, kFsOk},
    };
    for (const Case& c : cases) {
        FaceScannerConfig cfg = config80(c.flags);
        Scanner sc(&cfg);
        EXPECT_EQ(sc.status, c.expected) << std::hex << c.flags;
        // Success is judged by sign, not by equality with kFsOk, because kFsOkFlagged also
        // delivers a scanner.
        EXPECT_EQ(sc.s != nullptr, c.expected >= 0) << std::hex << c.flags;
    }
}

// A null configuration is valid and must give a usable scanner, including a search width of 100
// percent rather than zero.
TEST(FaceScannerCreate, NullConfigUsesDefaults) {
    Scanner sc(nullptr);
    ASSERT_EQ(sc.status, kFsOk);
    EXPECT_EQ(sc.s->active.searchWidthPercent, 100u);
    EXPECT_EQ(sc.s->active.cycleLength, 1u);
    EXPECT_EQ(sc.s->entryCount, 7);  // default five angles, half profile, profile
    EXPECT_EQ(sc.s->frameState->thresholdSelector, 0);
    EXPECT_EQ(sc.s->windowWidth, 22);
    EXPECT_EQ(sc.s->windowHeight, 22);
    EXPECT_EQ(sc.s->curRoll, -1);
    EXPECT_EQ(sc.s->trackSizeLow, INT32_MAX);
}

// Bit 0x20 is the one that the angle and flag tables below call the roll hint; here it is checked
// for its effect on the threshold selector.
TEST(FaceScannerCreate, ColourFlagSelectsFirstThreshold) {
    FaceScannerConfig cfg = config80(0x822);
    cfg.angles = kKitAngles;
    Scanner sc(&cfg);
    ASSERT_EQ(sc.status, kFsOk);
    EXPECT_EQ(sc.s->frameState->thresholdSelector, 1);
    EXPECT_EQ(sc.s->frameState->toneMode, 0);
}

// One angle list and the scan entries expected from it. Each entry is a pair of roll and view, in
// the order in which the scanner stores them; distinct counts different rolls, so entries that
// repeat a roll do not raise it.
struct AngleCase {
    const char* name;
    uint32_t flags;
    std::vector<int16_t> angles;  // empty: default list
    int status;
    std::vector<std::pair<int16_t, int16_t>> entries;
    int distinct;
};

// In still mode each listed roll gives one frontal entry, followed by views 45 and 90 at roll 0:
// five default rolls make 7 entries. Tracking with the default list puts the views right after
// roll 0 and returns to roll 0 before each tilted roll, 3 + 4 * 2 = 11. The 0x20 bit drops 90 and
// -90 from the default list, and the bits in 0x28000 remove views.
TEST(FaceScannerCreate, AngleListsExpandToScanEntries) {
    const AngleCase cases[] = {
        {"foreign angle", 0x802, {0, 20}, kFsUnsupported, {}, 0},
        {"empty list", 0x802, {}, kFsBadArgument, {}, 0},  // replaced below by {8191}
        {"repeated zero", 0x802, {0, 0}, kFsOk, {{0, 0}, {0, 0}, {0, 45}, {0, 90}}, 1},
        {"still default",
         0x802,
         {},
         kFsOk,
         {{0, 0}, {90, 0}, {-90, 0}, {45, 0}, {-45, 0}, {0, 45}, {0, 90}},
         5},
        {"still default, roll hint", 0x822, {}, kFsOk, {{0, 0}, {45, 0}, {-45, 0}, {0, 45}, {0, 90}}, 3},
        {"tracking default",
         0x803,
         {},
         kFsOk,
         {{0, 0}, {0, 45}, {0, 90}, {0, 0}, {90, 0}, {0, 0}, {-90, 0}, {0, 0}, {45, 0}, {0, 0}, {-45, 0}},
         5},
        {"tracking, roll hint",
         0x823,
         {},
         kFsOk,
         {{0, 0}, {0, 45}, {0, 90}, {0, 0}, {45, 0}, {0, 0}, {-45, 0}},
         3},
        {"no views", 0x28802, {30, -150}, kFsOk, {{30, 0}, {-150, 0}}, 2},
        {"tracking, no views", 0x28803, {30}, kFsOk, {{30, 0}}, 1},
        {"tracking, profile only", 0x8803, {60}, kFsOk, {{0, 0}, {0, 90}, {60, 0}}, 2},
    };
    for (const AngleCase& c : cases) {
        // Adds the case name to every failure message in this round, including those from the
        // Scanner destructor.
        SCOPED_TRACE(c.name);
        std::vector<int16_t> list = c.angles;
        // An empty vector stands for the default list in this table, so the one case that really
        // wants an empty list is told apart by its name.
        const bool useDefault = list.empty() && std::string(c.name) != "empty list";
        // The scanner gets no length and finds the end by this value, so it has to be added to
        // every list, even an empty one.
        list.push_back(kAngleListEnd);
        FaceScannerConfig cfg = config80(c.flags);
        cfg.angles = useDefault ? nullptr : list.data();
        Scanner sc(&cfg);
        ASSERT_EQ(sc.status, c.status);
        if (c.status != kFsOk) {
            EXPECT_EQ(sc.s, nullptr);
            // Nothing more to compare for a refused list, though the Scanner destructor still
            // checks that its blocks were returned.
            continue;
        }
        // Fatal, because the loop below indexes the entry arrays by the expected count.
        ASSERT_EQ(sc.s->entryCount, int(c.entries.size()));
        for (size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(sc.s->entryRolls[i], c.entries[i].first) << i;
            EXPECT_EQ(sc.s->entryViews[i], c.entries[i].second) << i;
        }
        EXPECT_EQ(sc.s->distinctRolls, c.distinct);
    }
}

// Twelve rolls plus the two side views at roll 0 make 14 entries; the views add no new roll, so 12
// remain distinct.
TEST(FaceScannerCreate, RetouchKitAngleList) {
    FaceScannerConfig cfg = config80(0x822);
    cfg.searchWidthPercent = cfg.searchHeightPercent = 100;
    cfg.angles = kKitAngles;
    Scanner sc(&cfg);
    ASSERT_EQ(sc.status, kFsOk);
    EXPECT_EQ(sc.s->entryCount, 14);
    EXPECT_EQ(sc.s->distinctRolls, 12);
}

TEST(FaceScannerCreate, AngleListIgnoredInShortRecord) {
    // Angle 20 would be refused with kFsUnsupported if it were read, so kFsOk together with the
    // default 7 entries proves that the pointer was ignored.
    const int16_t foreign[] = {20, kAngleListEnd};
    FaceScannerConfig cfg = config80(0x802);
    cfg.size = 32;  // the angle pointer lies at offset 32 and is not read
    cfg.angles = foreign;
    Scanner sc(&cfg);
    EXPECT_EQ(sc.status, kFsOk);
    EXPECT_EQ(sc.s->entryCount, 7);
}

// Fields beyond the record's size are not all treated alike on a second configure. The maximum
// face size and the effort level keep their earlier values, while trackKeep, trackKeepExtra and
// cycleSlices fall back to 7, 0 and 1.
TEST(FaceScannerConfigure, ShortRecordReadsOnlyFieldsItReaches) {
    FaceScannerConfig full = config80(0x802);
    full.minFaceSize = 30;
    full.maxFaceSize = 300;
    full.effortLevel = 20;
    full.trackKeep = 12;
    full.trackKeepExtra = 5;
    full.cycleSlices = 3;
    Scanner sc(&full);
    ASSERT_EQ(sc.status, kFsOk);
    EXPECT_EQ(sc.s->trackKeep, 12);
    EXPECT_EQ(sc.s->trackKeepExtra, 5);

    FaceScannerConfig shortRec = config80(0x2);
    // Twelve bytes reach up to and including minFaceSize, which is therefore the last value taken
    // over.
    shortRec.size = 12;
    shortRec.minFaceSize = 40;
    shortRec.maxFaceSize = 999;  // not reached
    shortRec.effortLevel = 77;   // not reached
    ASSERT_EQ(sc.s->ops->configure(sc.s, &shortRec), kFsOk);
    EXPECT_EQ(sc.s->flags, 0x2u);
    EXPECT_EQ(sc.s->active.minFaceSize, 40u);
    EXPECT_EQ(sc.s->active.maxFaceSize, 300u);
    EXPECT_EQ(sc.s->effortLevel, 20);
    EXPECT_EQ(sc.s->trackKeep, 7);
    EXPECT_EQ(sc.s->trackKeepExtra, 0);
    EXPECT_EQ(sc.s->cycleSlices, 1u);
}

// Zero for trackKeep means the default 7, but a negative value becomes 0, and both fields stop at
// 30. For trackKeepExtra zero simply stays zero. A record of 72 bytes reaches trackKeep but not
// trackKeepExtra, and one of 68 reaches neither.
TEST(FaceScannerConfigure, TrackKeepRules) {
    struct Case {
        uint32_t size;
        int32_t keep, extra;
        int32_t expKeep, expExtra;
    } cases[] = {
        {80, -3, -3, 0, 0}, {80, 0, 0, 7, 0}, {80, 31, 31, 30, 30},
        {80, 9, 1, 9, 1},   {72, 9, 9, 9, 0}, {68, 9, 9, 7, 0},
    };
    for (const Case& c : cases) {
        FaceScannerConfig cfg = config80(0x802);
        cfg.size = c.size;
        cfg.trackKeep = c.keep;
        cfg.trackKeepExtra = c.extra;
        Scanner sc(&cfg);
        ASSERT_EQ(sc.status, kFsOk);
        EXPECT_EQ(sc.s->trackKeep, c.expKeep) << c.size << " " << c.keep;
        EXPECT_EQ(sc.s->trackKeepExtra, c.expExtra) << c.size << " " << c.extra;
    }
}

// Percentages may go up to 100 and the signed levels from -100 to 100. Each failing case changes a
// single field by one step past its limit, and the last case sits on the limits to show that they
// are included.
TEST(FaceScannerConfigure, RangesAndNormalisation) {
    struct Case {
        const char* name;
        void (*edit)(FaceScannerConfig&);
        int status;
    } cases[] = {
        {"search width 101", [](FaceScannerConfig& c) { c.searchWidthPercent = 101; }, kFsBadArgument},
        {"search height 101", [](FaceScannerConfig& c) { c.searchHeightPercent = 101; }, kFsBadArgument},
        {"tracking level 101", [](FaceScannerConfig& c) { c.trackingLevel = 101; }, kFsBadArgument},
        {"threshold 101", [](FaceScannerConfig& c) { c.thresholdOffset = 101; }, kFsBadArgument},
        {"threshold -101", [](FaceScannerConfig& c) { c.thresholdOffset = -101; }, kFsBadArgument},
        {"effort 101", [](FaceScannerConfig& c) { c.effortLevel = 101; }, kFsBadArgument},
        {"effort -101", [](FaceScannerConfig& c) { c.effortLevel = -101; }, kFsBadArgument},
        {"edges",
         [](FaceScannerConfig& c) {
             c.searchWidthPercent = 100;
             c.trackingLevel = 100;
             c.thresholdOffset = -100;
             c.effortLevel = 100;
         },
         kFsOk},
    };
    for (const Case& c : cases) {
        FaceScannerConfig cfg = config80(0x802);
        c.edit(cfg);
        Scanner sc(&cfg);
        EXPECT_EQ(sc.status, c.status) << c.name;
    }
}

// The values in use are derived from the requested ones. A positive threshold is scaled by 128 /
// 100, so 50 becomes 64 and 100 becomes 128, while negative ones are kept. A maximum face size
// below the minimum clears both. Without tracking the cycle length is 1 whatever was asked; with
// tracking 0 becomes 5 and 11 is cut to 10. The slice divisor is 100 for cycles longer than 1,
// otherwise 1.
TEST(FaceScannerConfigure, ActiveValues) {
    struct Case {
        const char* name;
        uint32_t flags;
        uint32_t minFace, maxFace, width, cycle;
        int32_t threshold, candidateLimit;
        uint32_t expMin, expMax, expWidth, expCycle, expDivisor;
        int32_t expThreshold, expLimit;
    } cases[] = {
        {"max below min clears both", 0x802, 200, 100, 0, 0, 0, 0, 0, 0, 100, 1, 1, 0, INT32_MAX},
        {"positive threshold rescaled", 0x802, 0, 0, 50, 0, 50, 3, 0, 0, 50, 1, 1, 64, 3},
        {"negative threshold kept", 0x802, 20, 0, 0, 7, -50, 0, 20, 0, 100, 1, 1, -50, INT32_MAX},
        {"tracking cycle 0", 0x803, 0, 0, 0, 0, 100, 0, 0, 0, 100, 5, 100, 128, INT32_MAX},
        {"tracking cycle 11", 0x803, 0, 0, 0, 11, 0, 0, 0, 0, 100, 10, 100, 0, INT32_MAX},
        {"tracking cycle 1", 0x803, 0, 0, 0, 1, 0, 0, 0, 0, 100, 1, 1, 0, INT32_MAX},
    };
    for (const Case& c : cases) {
        FaceScannerConfig cfg = config80(c.flags);
        cfg.minFaceSize = c.minFace;
        cfg.maxFaceSize = c.maxFace;
        cfg.searchWidthPercent = c.width;
        cfg.cycleLength = c.cycle;
        cfg.thresholdOffset = c.threshold;
        cfg.candidateLimit = c.candidateLimit;
        Scanner sc(&cfg);
        ASSERT_EQ(sc.status, kFsOk) << c.name;
        const ScannerSettings& a = sc.s->active;
        EXPECT_EQ(a.minFaceSize, c.expMin) << c.name;
        EXPECT_EQ(a.maxFaceSize, c.expMax) << c.name;
        EXPECT_EQ(a.searchWidthPercent, c.expWidth) << c.name;
        EXPECT_EQ(a.cycleLength, c.expCycle) << c.name;
        EXPECT_EQ(a.sliceDivisor, c.expDivisor) << c.name;
        EXPECT_EQ(a.thresholdOffset, c.expThreshold) << c.name;
        EXPECT_EQ(sc.s->candidateLimit, c.expLimit) << c.name;
        // The requested values stay as given: a record-less configure revalidates them.
        EXPECT_EQ(sc.s->requested.thresholdOffset, c.threshold) << c.name;
        EXPECT_EQ(sc.s->ops->configure(sc.s, nullptr), kFsOk) << c.name;
        EXPECT_EQ(sc.s->active.thresholdOffset, c.expThreshold) << c.name;
    }
}

// Checks that validation comes before anything takes effect. The new minimum face size of 60 is
// acceptable by itself, so it would show up in the active values if they were updated field by
// field.
TEST(FaceScannerConfigure, FailedConfigureKeepsPreviousActiveValues) {
    FaceScannerConfig cfg = config80(0x802);
    cfg.minFaceSize = 30;
    cfg.thresholdOffset = 50;
    Scanner sc(&cfg);
    ASSERT_EQ(sc.status, kFsOk);
    FaceScannerConfig bad = config80(0x802);
    bad.minFaceSize = 60;
    bad.thresholdOffset = 500;
    EXPECT_EQ(sc.s->ops->configure(sc.s, &bad), kFsBadArgument);
    EXPECT_EQ(sc.s->active.minFaceSize, 30u);
    // The earlier request of 50 in its scaled form, 50 * 128 / 100.
    EXPECT_EQ(sc.s->active.thresholdOffset, 64);
    // An oversized record is refused by configure just as it is by creation.
    bad.size = 9000;
    EXPECT_EQ(sc.s->ops->configure(sc.s, &bad), kFsBadArgument);
}

// Once a frame has been processed, new flags are taken only if they agree with the old ones in
// every bit of 0x28021. For instance, 0x80A ^ 0x802 is 0x8, outside that mask. A disagreement is
// not reported: the call returns kFsOk and the old flags stay, so callers cannot rely on the
// status to learn this.
TEST(FaceScannerConfigure, FlagsFixedAfterFirstFrame) {
    struct Case {
        uint32_t newFlags;
        uint32_t expected;
    } cases[] = {
        {0x80A, 0x80A},    // differs only outside 0x28021: taken
        {0x803, 0x802},    // tracking bit differs: old flags stay
        {0x822, 0x802},    // roll-hint bit differs
        {0x20802, 0x802},  // profile bit differs
    };
    for (const Case& c : cases) {
        FaceScannerConfig cfg = config80(0x802);
        Scanner sc(&cfg);
        ASSERT_EQ(sc.status, kFsOk);
        // Set by hand, which spares the test a real frame.
        sc.s->framesProcessed = 1;
        FaceScannerConfig next = config80(c.newFlags);
        EXPECT_EQ(sc.s->ops->configure(sc.s, &next), kFsOk);
        EXPECT_EQ(sc.s->flags, c.expected) << std::hex << c.newFlags;
    }
}

TEST(FaceScannerOps, SimpleOperations) {
    FaceScannerConfig cfg = config80(0x802);
    Scanner sc(&cfg);
    ASSERT_EQ(sc.status, kFsOk);
    FaceScanner* s = sc.s;
    EXPECT_EQ(s->ops->version(s), 0x1001E);
    // A non-zero start value shows that the query clears its output even though it reports the
    // value as unsupported.
    int v = 77;
    EXPECT_EQ(s->ops->queryValue(s, 3, &v), kFsUnsupported);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(s->ops->nextResult(s, nullptr), nullptr);
    EXPECT_EQ(s->ops->selectedResult(s), nullptr);
    EXPECT_EQ(s->ops->clearResults(s), kFsOk);
    struct Case {
        uint32_t mode;
        int status;
    } modes[] = {{1, kFsUnsupported}, {2, kFsUnsupported}, {3, kFsBadArgument}, {0, kFsOk}};
    // Modes 1 and 2 are recognised but unsupported, 3 is out of range, and only 0 is accepted.
    for (const Case& c : modes) EXPECT_EQ(s->ops->setSelectionMode(s, c.mode), c.status) << c.mode;
    EXPECT_EQ(getFaceScannerInfo()->interfaceVersion, 0x1001Eu);
    EXPECT_EQ(getFaceScannerInfo()->size, sizeof(FaceScannerInfo));
}

// The root is rounded down over the full 32-bit range. 4294836225 is 65535 squared, the largest
// square that fits, so the value just below it gives 65534 and everything from there up gives
// 65535.
TEST(IntSqrt, Values) {
    struct Case {
        uint32_t v, r;
    } cases[] = {{0, 0},
                 {1, 1},
                 {2, 1},
                 {3, 1},
                 {4, 2},
                 {15, 3},
                 {16, 4},
                 {17, 4},
                 {4294836224u, 65534},
                 {4294836225u, 65535},
                 {0xFFFFFFFFu, 65535}};
    for (const Case& c : cases) EXPECT_EQ(intSqrt(c.v), c.r) << c.v;
    // Checks the definition of the rounded-down root, r * r <= v < (r + 1) * (r + 1), on a sparse
    // run of small values.
    for (uint32_t v = 0; v < 70000; v += 7) {
        const uint64_t r = intSqrt(v);
        EXPECT_TRUE(r * r <= v && (r + 1) * (r + 1) > v) << v;
    }
    // Just below, at and just above every square, where a rounded root would go wrong.
    for (uint64_t k = 1; k <= 65535; ++k) {
        // The 64-bit k keeps this product out of signed int arithmetic, where squares above 46340
        // * 46340 would overflow.
        const uint64_t sq = k * k;
        ASSERT_EQ(intSqrt(static_cast<uint32_t>(sq - 1)), k - 1) << sq - 1;
        ASSERT_EQ(intSqrt(static_cast<uint32_t>(sq)), k) << sq;
        if (sq < 0xFFFFFFFFu) {
            ASSERT_EQ(intSqrt(static_cast<uint32_t>(sq + 1)), k) << sq + 1;
        }
    }
}

// ---- image records ----

namespace {

// A case is an edit applied to a valid record. The edit is a plain function pointer, so its lambda
// captures nothing: the plane array arrives as an argument, and the other buffers can be named
// directly because they are static.
struct ImageCase {
    const char* name;
    void (*edit)(FaceScannerImage&, const void* planes);
    int status;
};

}  // namespace

// Each row starts from the same valid 16 x 16 record and alters only what it tests. This pins
// three things per format: the smallest stride, which planes must be present, and whether planes
// may come from the inline fields, from an array behind pixels, or not at all.
TEST(FaceScannerImageValidation, Table) {
    static uint8_t pixels[64 * 64 * 4];
    static const uint8_t* planeArray[3] = {pixels, pixels + 4096, pixels + 8192};
    static const uint8_t* partialArray[3] = {pixels, nullptr, nullptr};
    const ImageCase cases[] = {
        {"valid packed", [](FaceScannerImage&, const void*) {}, kFsOk},
        {"size 31", [](FaceScannerImage& im, const void*) { im.size = 31; }, kFsBadArgument},
        {"size 32", [](FaceScannerImage& im, const void*) { im.size = 32; }, kFsOk},
        {"width 0", [](FaceScannerImage& im, const void*) { im.width = 0; }, kFsBadArgument},
        {"height 0", [](FaceScannerImage& im, const void*) { im.height = 0; }, kFsBadArgument},
        {"negative width", [](FaceScannerImage& im, const void*) { im.width = -8; }, kFsBadArgument},
        {"format 0", [](FaceScannerImage& im, const void*) { im.format = 0; }, kFsBadArgument},
        {"format 18", [](FaceScannerImage& im, const void*) { im.format = 18; }, kFsBadArgument},
        {"rgb stride short",
         [](FaceScannerImage& im, const void*) {
             im.format = 6;
             // Format 6 needs 3 bytes per pixel, so 48 is the shortest stride for 16 pixels and 47
             // is refused.
             im.stride = 16 * 3 - 1;
         },
         kFsBadArgument},
        {"rgb stride exact",
         [](FaceScannerImage& im, const void*) {
             im.format = 6;
             im.stride = 16 * 3;
         },
         kFsOk},
        {"negative stride",
         [](FaceScannerImage& im, const void*) {
             im.format = 5;
             // A negative stride describes a bottom-up image and is measured by its magnitude,
             // here 16 * 4. Packed formats accept it; the one-buffer 4:2:0 format below does not.
             im.stride = -64;
         },
         kFsOk},
        {"bgrx stride short",
         [](FaceScannerImage& im, const void*) {
             im.format = 5;
             im.stride = 63;
         },
         kFsBadArgument},
        {"no pixels", [](FaceScannerImage& im, const void*) { im.pixels = nullptr; }, kFsBadArgument},
        {"format 9 inline",
         [](FaceScannerImage& im, const void*) {
             im.format = 9;
             im.pixels = nullptr;
             im.plane0 = im.plane1 = im.plane2 = pixels;
             im.stride0 = 16;
             // For format 9 the two chroma planes are half as wide as the image, so 8 is enough
             // for a width of 16 and 7 is refused.
             im.stride1 = im.stride2 = 8;
         },
         kFsOk},
        {"format 9 inline, chroma stride short",
         [](FaceScannerImage& im, const void*) {
             im.format = 9;
             im.pixels = nullptr;
             im.plane0 = im.plane1 = im.plane2 = pixels;
             im.stride0 = 16;
             im.stride1 = 7;
             im.stride2 = 8;
         },
         kFsBadArgument},
        {"format 8 inline, no Cr",
         [](FaceScannerImage& im, const void*) {
             im.format = 8;
             im.pixels = nullptr;
             // Format 8 needs three planes, and plane2 stays null from the zeroed record.
             im.plane0 = im.plane1 = pixels;
             im.stride0 = 16;
             im.stride1 = im.stride2 = 8;
         },
         kFsBadArgument},
        {"format 15 inline",
         [](FaceScannerImage& im, const void*) {
             im.format = 15;
             im.pixels = nullptr;
             im.plane0 = im.plane1 = pixels;
             im.stride0 = 16;
             // Format 15 has a single chroma plane whose rows are as long as the image is wide,
             // unlike the half-width rows of format 9.
             im.stride1 = 16;
         },
         kFsOk},
        {"format 15 inline, chroma stride short",
         [](FaceScannerImage& im, const void*) {
             im.format = 15;
             im.pixels = nullptr;
             im.plane0 = im.plane1 = pixels;
             im.stride0 = 16;
             im.stride1 = 15;
         },
         kFsBadArgument},
        {"format 7 inline only",
         [](FaceScannerImage& im, const void*) {
             // The same inline planes that format 15 accepts are refused for format 7, which takes
             // its planes through the array behind pixels, as a later row shows.
             im.format = 7;
             im.pixels = nullptr;
             im.plane0 = im.plane1 = pixels;
             im.stride0 = 16;
             im.stride1 = 16;
         },
         kFsBadArgument},
        {"format 17 inline",
         [](FaceScannerImage& im, const void*) {
             im.format = 17;
             im.pixels = nullptr;
             im.plane0 = im.plane1 = pixels;
             im.stride0 = 16;
             im.stride1 = 16;
         },
         kFsOk},
        {"format 17 inline without chroma plane",
         [](FaceScannerImage& im, const void*) {
             im.format = 17;
             im.pixels = nullptr;
             im.plane0 = pixels;
             im.stride0 = 16;
             im.stride1 = 16;
         },
         kFsBadArgument},
        {"packed format with inline planes only",
         [](FaceScannerImage& im, const void*) {
             // A packed format has to supply pixels; plane0 is no substitute for it.
             im.format = 1;
             im.pixels = nullptr;
             im.plane0 = pixels;
             im.stride0 = 16;
         },
         kFsBadArgument},
        {"one-buffer 4:2:0 bottom-up",
         [](FaceScannerImage& im, const void*) {
             im.format = 11;
             im.stride = -16;
         },
         kFsBadArgument},
        {"format 7 with plane array",
         [](FaceScannerImage& im, const void* a) {
             im.format = 7;
             im.pixels = a;
         },
         kFsOk},
        {"format 9 plane array missing Cr",
         [](FaceScannerImage& im, const void*) {
             im.format = 9;
             // The array itself is present but two of its entries are null, so the check has to
             // look at the entries and not just at the pointer.
             im.pixels = partialArray;
         },
         kFsBadArgument},
        {"inline planes beyond a short record",
         [](FaceScannerImage& im, const void*) {
             // Identical to the accepted format 15 record except for the size. At 48 bytes the
             // record ends too early for its inline planes to count, and with pixels null no image
             // remains.
             im.size = 48;
             im.format = 15;
             im.pixels = nullptr;
             im.plane0 = im.plane1 = pixels;
             im.stride0 = 16;
             im.stride1 = 16;
         },
         kFsBadArgument},
    };
    CountingAllocator alloc;
    FaceScanner* s = nullptr;
    FaceScannerConfig cfg = config80(0x802);
    ASSERT_EQ(createFaceScanner(alloc.get(), &cfg, &s), kFsOk);
    for (const ImageCase& c : cases) {
        // Built anew for every row, so that no edit carries over into the next.
        FaceScannerImage im;
        std::memset(&im, 0, sizeof im);
        im.size = 96;
        im.width = 16;
        im.height = 16;
        im.stride = 64;
        im.format = 1;
        im.pixels = pixels;
        c.edit(im, planeArray);
        EXPECT_EQ(s->validateImage(&im), c.status) << c.name;
    }
    EXPECT_EQ(s->validateImage(nullptr), kFsBadArgument);
    s->ops->release(s);
    EXPECT_EQ(alloc.liveBlocks(), 0u);
}

// ---- result walking ----

namespace {

// Appends a result as if a frame had produced it. The block must come from the allocator the
// scanner was created with, because the scanner frees it on release. Zeroing gives a node without
// owned buffers, misses or track state, and callers then set what they need.
ResultNode* addNode(FaceScanner* s, FaceScannerAllocator* a, int32_t id) {
    auto* n = static_cast<ResultNode*>(a->ops->allocate(a, sizeof(ResultNode)));
    std::memset(static_cast<void*>(n), 0, sizeof(ResultNode));
    n->result.id = id;
    listAppend(&s->resultList, &n->link);
    return n;
}

}  // namespace

// nextResult refreshes the public part of a node before handing it out. The box is copied from
// reportedBox, attributes and track words are cleared, and confidence is computed from the stored
// value. In still mode it is doubled and capped at 100, so 51 gives 100; negative values pass
// unchanged. Tracking mode only applies the cap.
TEST(FaceScannerResults, NextResultFillsTheCallersView) {
    struct Case {
        const char* name;
        uint32_t flags;
        int32_t stored, confidence;
    } cases[] = {
        {"still: doubled", 0x802, 30, 60},       {"still: clamped", 0x802, 51, 100},
        {"still: negative kept", 0x802, -7, -7}, {"still: huge", 0x802, INT32_MAX, 100},
        {"tracking: kept", 0x80B, 30, 30},       {"tracking: clamped", 0x80B, 130, 100},
    };
    for (const Case& c : cases) {
        FaceScannerConfig cfg = config80(c.flags);
        Scanner sc(&cfg);
        ASSERT_EQ(sc.status, kFsOk) << c.name;
        ResultNode* n = addNode(sc.s, sc.alloc.get(), 4);
        n->reportedBox = FdRect{10, 20, 30, 31};
        // A wrong position on purpose: the walk must replace it with the 10 from reportedBox.
        n->result.x = 999;
        n->storedConfidence = c.stored;
        // Tracking mode reports only nodes with a state above 1, so the tracking cases need this
        // to get a result at all.
        n->trackState = 2;
        n->result.attributes[0] = 5;
        n->result.eye1[0] = 3;
        n->trackWords[0] = 8;
        const FaceScannerResult* r = sc.s->ops->nextResult(sc.s, nullptr);
        // The caller receives a pointer into the scanner's own node, not a copy, so it is valid
        // only as long as the node is.
        ASSERT_EQ(r, &n->result) << c.name;
        EXPECT_EQ(r->x, 10);
        EXPECT_EQ(r->y, 20);
        EXPECT_EQ(r->w, 30);
        EXPECT_EQ(r->h, 31);
        EXPECT_EQ(r->confidence, c.confidence) << c.name;
        EXPECT_EQ(r->attributes[0], 0);
        EXPECT_EQ(r->eye1[0], 3);  // eyes stay while the node was not missed
        EXPECT_EQ(n->trackWords[0], 0);
        // Walking again gives the same answer: the stored value is not doubled twice.
        EXPECT_EQ(sc.s->ops->nextResult(sc.s, nullptr)->confidence, c.confidence) << c.name;
        // Passing the previous result back continues the walk after it; with a single node that is
        // the end.
        EXPECT_EQ(sc.s->ops->nextResult(sc.s, r), nullptr);
    }
}

// Eye positions survive up to two misses and are dropped at the third, while the node itself is
// still returned.
TEST(FaceScannerResults, MissedNodesLoseTheirEyes) {
    struct Case {
        int32_t misses;
        bool eyesKept;
    } cases[] = {{0, true}, {2, true}, {3, false}};
    for (const Case& c : cases) {
        FaceScannerConfig cfg = config80(0x802);
        Scanner sc(&cfg);
        ResultNode* n = addNode(sc.s, sc.alloc.get(), 1);
        n->missCount = c.misses;
        for (int i = 0; i < 4; ++i) n->result.eye1[i] = n->result.eye2[i] = 7;
        const FaceScannerResult* r = sc.s->ops->nextResult(sc.s, nullptr);
        ASSERT_NE(r, nullptr);
        // Samples one word of each eye, so both have to survive when the case expects them to be
        // kept.
        EXPECT_EQ(r->eye1[2] == 7 && r->eye2[3] == 7, c.eyesKept) << c.misses;
    }
}

// Results come out in the order in which they were appended. Still mode ignores the track state;
// tracking skips states 0 and 1, so states 1, 2, 0, 3 report the ids 2 and 4.
TEST(FaceScannerResults, OrderReportabilityAndSelection) {
    struct Case {
        uint32_t flags;
        std::vector<int32_t> states;    // track state per node
        std::vector<int32_t> reported;  // ids in walk order
    } cases[] = {
        {0x802, {1, 2, 0}, {1, 2, 3}},  // still mode: every node
        {0x803, {1, 2, 0, 3}, {2, 4}},  // tracking: only states above 1
    };
    for (const Case& c : cases) {
        FaceScannerConfig cfg = config80(c.flags);
        Scanner sc(&cfg);
        for (size_t i = 0; i < c.states.size(); ++i)
            addNode(sc.s, sc.alloc.get(), int32_t(i + 1))->trackState = c.states[i];
        std::vector<int32_t> ids;
        for (const FaceScannerResult* r = sc.s->ops->nextResult(sc.s, nullptr); r;
             r = sc.s->ops->nextResult(sc.s, r))
            ids.push_back(r->id);
        EXPECT_EQ(ids, c.reported) << std::hex << c.flags;

        // Having results does not imply a selection; one exists only once selectedId matches a
        // node.
        EXPECT_EQ(sc.s->ops->selectedResult(sc.s), nullptr);
        sc.s->selectedId = 2;
        ASSERT_NE(sc.s->ops->selectedResult(sc.s), nullptr);
        EXPECT_EQ(sc.s->ops->selectedResult(sc.s)->id, 2);
        // An id that no node carries gives null again rather than the earlier selection.
        sc.s->selectedId = 42;
        EXPECT_EQ(sc.s->ops->selectedResult(sc.s), nullptr);
    }
}
