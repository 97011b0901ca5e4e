// Helper threads that make the still-image scan's rows ahead of it: every row is made and handed
// to the scan in order, whoever makes it, and whole detections come out the same with
// any number of helpers, with helpers that fail to start, and on every walk path. Built under
// the thread sanitizer too; the hand-over tests order their threads through latches.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "row_helpers.h"
#include "scene_fixtures.h"
#include "support_counting_allocator.h"
#include "walk_plans.h"

namespace {

using namespace vmfd;

// Puts the helper count, the start limit, the walk path and the row checks back.
struct HelperGuard {
    int path = plannedBatchPath();
    ~HelperGuard() {
        setScanHelperCount(-1);
        setScanHelperStartLimit(-1);
        setPlannedBatchPath(path);
        setRowTestChecks(false);
    }
};

// A one-shot gate a thread waits at until another opens it.
class Latch {
public:
    void open() {
        {
            std::lock_guard<std::mutex> lock(m_);
            open_ = true;
        }
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// What a pass's rows record: which row each slot holds, who made every row, how often.
struct Rows {
    static constexpr int kRows = 300;
    std::atomic<int32_t> slotRow[RowHelpers::kMaxSlots + 1];
    std::atomic<int> madeBy[kRows];
    std::atomic<int> times[kRows];
    // Hooks: called as a row is made, on the thread that makes it.
    std::function<void(int worker, int32_t row)> onMake;
    Rows() {
        for (auto& s : slotRow) s.store(-1);
        for (int r = 0; r < kRows; ++r) madeBy[r].store(-1), times[r].store(0);
    }
    static void make(void* context, int worker, int32_t row, int slot) {
        Rows& rows = *static_cast<Rows*>(context);
        if (rows.onMake) rows.onMake(worker, row);
        rows.slotRow[slot].store(row);
        rows.madeBy[row].store(worker);
        rows.times[row].fetch_add(1);
    }
};

TEST(RowHelpers, EveryRowIsMadeAndTakenInOrder) {
    fdtest::CountingAllocator alloc;
    for (const int helpers : {1, 3, RowHelpers::kMaxHelpers}) {
        for (const int slots : {2, 5, RowHelpers::kMaxSlots}) {
            RowHelpers* h = RowHelpers::start(alloc.get(), helpers);
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(h->helperCount(), helpers);
            // Two passes on the same helpers, the second shorter than the ring.
            for (const int32_t count : {int32_t{Rows::kRows}, int32_t{slots - 1}}) {
                Rows rows;
                h->begin(&Rows::make, &rows, count, slots);
                for (int32_t r = 0; r < count; ++r) {
                    // Its ring slot, or the spare when the scan made it again itself.
                    const int slot = h->take(r);
                    ASSERT_TRUE(slot == r % slots || slot == slots) << "row " << r << " in slot " << slot;
                    EXPECT_EQ(rows.slotRow[slot].load(), r) << helpers << " helpers, " << slots << " slots";
                    h->letGo(r);
                }
                h->end();
                // Made at least once; twice only when the scan made it again in the spare.
                for (int32_t r = 0; r < Rows::kRows; ++r) {
                    if (r < count) {
                        EXPECT_GE(rows.times[r].load(), 1) << "row " << r;
                        EXPECT_LE(rows.times[r].load(), 2) << "row " << r;
                    } else {
                        EXPECT_EQ(rows.times[r].load(), 0) << "row " << r;
                    }
                }
            }
            RowHelpers::stop(h, alloc.get());
        }
    }
    EXPECT_EQ(alloc.liveBlocks(), 0u);
}

TEST(RowHelpers, TheScanMakesRowsWhileAHelperHoldsTheOneItWants) {
    fdtest::CountingAllocator alloc;
    RowHelpers* h = RowHelpers::start(alloc.get(), 1);
    ASSERT_NE(h, nullptr);
    Rows rows;
    Latch helperInRow0, row0MayFinish;
    constexpr int kSlots = 4;
    rows.onMake = [&](int worker, int32_t row) {
        if (worker != 0 && row == 0) {
            helperInRow0.open();
            row0MayFinish.wait();
        }
        // The scan has made every row the ring lets it while it waited: row 0 may now come.
        if (worker == 0 && row == kSlots - 1) row0MayFinish.open();
    };
    h->begin(&Rows::make, &rows, 20, kSlots);
    helperInRow0.wait();  // the helper holds row 0
    for (int32_t r = 0; r < 20; ++r) {
        EXPECT_EQ(rows.slotRow[h->take(r)].load(), r);
        // Rows 1-3 were the scan's to make while it waited for row 0.
        if (r == 0) {
            for (int32_t k = 1; k < kSlots; ++k) EXPECT_EQ(rows.madeBy[k].load(), 0) << "row " << k;
        }
        h->letGo(r);
    }
    h->end();
    for (int32_t r = 0; r < 20; ++r) EXPECT_GE(rows.times[r].load(), 1) << "row " << r;
    RowHelpers::stop(h, alloc.get());
    EXPECT_EQ(alloc.liveBlocks(), 0u);
}

TEST(RowHelpers, TheScanMakesInItsSpareARowAHelperHoldsForLong) {
    fdtest::CountingAllocator alloc;
    RowHelpers* h = RowHelpers::start(alloc.get(), 1);
    ASSERT_NE(h, nullptr);
    Rows rows;
    Latch helperInRow0, row0MayFinish;
    constexpr int kSlots = 3;
    // The helper finishes row 0 only once the scan has taken it: from its spare slot.
    rows.onMake = [&](int worker, int32_t row) {
        if (worker != 0 && row == 0) {
            helperInRow0.open();
            row0MayFinish.wait();
        }
    };
    h->begin(&Rows::make, &rows, 10, kSlots);
    helperInRow0.wait();
    const int slot0 = h->take(0);
    EXPECT_EQ(slot0, kSlots) << "row 0 should come from the spare slot";
    EXPECT_EQ(rows.slotRow[slot0].load(), 0);
    row0MayFinish.open();
    h->letGo(0);
    for (int32_t r = 1; r < 10; ++r) {
        EXPECT_EQ(rows.slotRow[h->take(r)].load(), r);
        h->letGo(r);
    }
    h->end();
    EXPECT_EQ(rows.times[0].load(), 2) << "the helper still finishes its row 0, unread";
    RowHelpers::stop(h, alloc.get());
    EXPECT_EQ(alloc.liveBlocks(), 0u);
}

TEST(RowHelpers, EndWaitsForTheRowsHelpersAreMaking) {
    fdtest::CountingAllocator alloc;
    RowHelpers* h = RowHelpers::start(alloc.get(), 2);
    ASSERT_NE(h, nullptr);
    Rows rows;
    Latch helperInRow, rowMayFinish;
    std::atomic<bool> ended{false}, finishedBeforeEnd{false};
    rows.onMake = [&](int worker, int32_t row) {
        if (worker == 0 || row != 0) return;
        helperInRow.open();
        rowMayFinish.wait();
        finishedBeforeEnd.store(!ended.load());
    };
    h->begin(&Rows::make, &rows, 1, 2);
    helperInRow.wait();
    std::thread opener([&] { rowMayFinish.open(); });
    // The helper is inside row 0; end() returns only after it has made it.
    h->end();
    ended.store(true);
    opener.join();
    EXPECT_TRUE(finishedBeforeEnd.load());
    EXPECT_EQ(rows.times[0].load(), 1);
    RowHelpers::stop(h, alloc.get());
    EXPECT_EQ(alloc.liveBlocks(), 0u);
}

TEST(RowHelpers, NoneStartWhenNoneMay) {
    HelperGuard guard;
    fdtest::CountingAllocator alloc;
    setScanHelperStartLimit(0);
    EXPECT_EQ(RowHelpers::start(alloc.get(), 3), nullptr);
    setScanHelperStartLimit(2);
    RowHelpers* h = RowHelpers::start(alloc.get(), 3);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->helperCount(), 2);
    RowHelpers::stop(h, alloc.get());
    EXPECT_EQ(RowHelpers::start(alloc.get(), 0), nullptr);
    EXPECT_EQ(alloc.liveBlocks(), 0u);
}

TEST(RowHelpers, DetectionsAreTheSameWithAnyNumberOfHelpers) {
    HelperGuard guard;
    // The thread sanitizer's run, where a detection costs seven times as much as under the
    // address sanitizer, scans a scene cut below its lowest face and tests fewer rolls in each
    // window: the rows, the ring and the helpers' hand-over stay the same, each row only holds
    // fewer tests (still rolls on the axes and between them, either way round).
#if defined(__SANITIZE_THREAD__)
    const fdfixtures::Grey g = fdscene::scene(480, 240);
    static const int16_t kitAngles[] = {0, 90, 180, 30, -45, 135, kAngleListEnd};
#else
    const fdfixtures::Grey g = fdscene::scene(480, 300);
    static const int16_t kitAngles[] = {0, 90, -90, 30, -30, 60, -60, 45, -45, 135, -135, 180, kAngleListEnd};
#endif
    struct Case {
        const char* name;
        uint32_t format, flags;
        const int16_t* angles;
    } cases[] = {{"colour, kit set-up", 3, 0x822, kitAngles}, {"grey, default angles", 1, 0x802, nullptr}};
    // Every first test the scan takes from a row, whoever made it, is made again on the spot.
    setRowTestChecks(true);
    std::vector<int> paths = {0};
    for (const int path : {1, 2}) {
        setPlannedBatchPath(path);
        if (plannedBatchPath() == path) paths.push_back(path);
    }
    // The thread sanitizer's run also takes every path with one of the two cases in turn (each
    // case at least once); the other runs take every pair.
#if defined(__SANITIZE_THREAD__)
    constexpr bool kEveryPair = false;
#else
    constexpr bool kEveryPair = true;
#endif
    for (std::size_t caseIndex = 0; caseIndex < std::size(cases); ++caseIndex) {
        const Case& c = cases[caseIndex];
        for (std::size_t pathIndex = 0; pathIndex < paths.size(); ++pathIndex) {
            if (!kEveryPair && paths.size() >= std::size(cases) && pathIndex % std::size(cases) != caseIndex)
                continue;
            const int path = paths[pathIndex];
            setPlannedBatchPath(path);
            setScanHelperCount(0);
            const std::string alone = fdscene::detect(g, c.format, c.flags, c.angles);
            EXPECT_NE(alone.find('\n'), alone.size() - 1) << c.name << ": the scene should hold faces";
            for (const int helpers : {1, 3, RowHelpers::kMaxHelpers}) {
                setScanHelperCount(helpers);
                EXPECT_EQ(fdscene::detect(g, c.format, c.flags, c.angles), alone)
                    << c.name << ", path " << path << ", " << helpers << " helpers";
            }
            // Helpers that fail to start: fewer than asked, or none.
            setScanHelperCount(3);
            for (const int limit : {1, 0}) {
                setScanHelperStartLimit(limit);
                EXPECT_EQ(fdscene::detect(g, c.format, c.flags, c.angles), alone)
                    << c.name << ", path " << path << ", " << limit << " of 3 helpers started";
            }
            setScanHelperStartLimit(-1);
        }
    }
    EXPECT_GT(rowTestsChecked(), 0u);
    EXPECT_EQ(rowTestMismatches(), 0u) << "of " << rowTestsChecked() << " first tests taken from rows";
}

}  // namespace
