// The Executor: what a cancel flag or QFuture::cancel does before and after a task
// starts, and the order in which a busy pool starts queued tasks.
#include <gtest/gtest.h>

#include <QThreadPool>
#include <QVector>
#include <atomic>
#include <mutex>

#include "documents/Executor.h"
#include "test_support.h"

namespace {

enum class Moment { BeforeStart, WhileRunning };
enum class Action { SetFlag, CancelFuture };

TEST(Executor, CancellingBeforeAndAfterTheStart) {
    struct Case {
        const char* name;
        Moment moment;
        Action action;
        bool called;
        bool cancelled;
        int results;
    };
    const Case cases[] = {
        // The pool decides at the start: a set flag reports cancelled and skips the call.
        {"flag before start", Moment::BeforeStart, Action::SetFlag, false, true, 0},
        {"future cancelled before start", Moment::BeforeStart, Action::CancelFuture, false, true, 0},
        // Once the callable runs, the flag is not looked at again: its result counts.
        {"flag while running", Moment::WhileRunning, Action::SetFlag, true, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QThreadPool pool;
        pool.setMaxThreadCount(1);
        std::atomic<int> calls{0};
        Semaphore inside, proceed;
        const bool blocks = c.moment == Moment::WhileRunning;
        auto callable = [&, blocks] {
            ++calls;
            if (blocks) {
                inside.release();
                proceed.acquire();
            }
            return 42;
        };
        CancelFlag flag = makeCancelFlag();
        auto act = [&](QFuture<int>& f) {
            if (c.action == Action::SetFlag)
                flag->store(true);
            else
                f.cancel();
        };
        QFuture<int> f;
        if (c.moment == Moment::BeforeStart) {
            PoolGate gate(&pool);
            f = Executor::run(callable, &pool, 0, flag);
            act(f);
            gate.open();
            pool.waitForDone();
        } else {
            f = Executor::run(callable, &pool, 0, flag);
            inside.acquire();
            act(f);
            proceed.release();
            pool.waitForDone();
        }
        EXPECT_EQ(calls.load() == 1, c.called);
        EXPECT_TRUE(f.isFinished());
        EXPECT_EQ(f.isCanceled(), c.cancelled);
        EXPECT_EQ(f.resultCount(), c.results);
        if (c.results == 1) {
            EXPECT_EQ(f.result(), 42);
        }
    }
}

// Records the order in which tasks start.
struct StartOrder {
    std::mutex mutex;
    QVector<int> order;
    std::function<void()> task(int tag) {
        return [this, tag] {
            std::lock_guard<std::mutex> lock(mutex);
            order.append(tag);
        };
    }
};

TEST(Executor, BusyPoolStartsTheHigherPriorityFirst) {
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    StartOrder log;
    {
        PoolGate gate(&pool);
        Executor::run(log.task(1), &pool, 1, makeCancelFlag());
        Executor::run(log.task(5), &pool, 5, makeCancelFlag());
    }
    pool.waitForDone();
    EXPECT_EQ(log.order, (QVector<int>{5, 1}));
}

TEST(Executor, ShorterFormsRunOnTheGlobalPool) {
    QThreadPool* global = QThreadPool::globalInstance();
    global->waitForDone();
    const int threads = global->maxThreadCount();
    global->setMaxThreadCount(1);
    StartOrder log;
    QFuture<void> shortest, withPriority, below;
    {
        PoolGate gate(global);
        // Priority 0 for the shortest form: after 1, before -1.
        below = Executor::run(log.task(-1), -1);
        shortest = Executor::run(log.task(0));
        withPriority = Executor::run(log.task(1), 1, makeCancelFlag());
    }
    global->waitForDone();
    global->setMaxThreadCount(threads);
    EXPECT_EQ(log.order, (QVector<int>{1, 0, -1}));
    for (const QFuture<void>& f : {shortest, withPriority, below}) {
        EXPECT_TRUE(f.isFinished());
        EXPECT_FALSE(f.isCanceled());
    }
}

TEST(Executor, ResultTypesOfTheEditorRoundTrip) {
    // Explicit and deduced result types, including the views' image vectors.
    QFuture<QVector<int>> vec = Executor::run<QVector<int>>([] { return QVector<int>{1, 2, 3}; });
    QFuture<int> n = Executor::run([]() -> int { return 7; }, 3);
    QThreadPool::globalInstance()->waitForDone();
    ASSERT_EQ(vec.resultCount(), 1);
    EXPECT_EQ(vec.result(), (QVector<int>{1, 2, 3}));
    ASSERT_EQ(n.resultCount(), 1);
    EXPECT_EQ(n.result(), 7);
}

}  // namespace
