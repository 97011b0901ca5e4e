// Future continuations: callbacks on the context's thread, dropped with the context,
// chains that wait for futures their steps return, futures finished by hand, and sets
// of futures that settle together.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <memory>

#include "documents/Executor.h"
#include "documents/FutureContinuations.h"
#include "test_support.h"

namespace {

bool onMainThread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

TEST(Continuations, CallbackRunsOnTheContextThreadAfterThePoolTask) {
    QObject context;
    Semaphore release;
    QFuture<int> f = Executor::run([&] {
        release.acquire();
        return 5;
    });
    bool ran = false, mainThread = false;
    int seen = 0;
    Futures::onFinished(f, &context, [&](const QFuture<int>& done) {
        ran = true;
        mainThread = onMainThread();
        seen = done.result();
    });
    // Never inline, even for work that has not started or has finished already.
    EXPECT_FALSE(ran);
    release.release();
    ASSERT_TRUE(waitUntil([&] { return ran; }));
    EXPECT_TRUE(mainThread);
    EXPECT_EQ(seen, 5);

    // A cancelled future reaches its callback too, once it has finished.
    bool cancelledSeen = false;
    Futures::onFinished(Executor::run([] {}, 0, makeCancelFlag(true)), &context,
                        [&](const QFuture<void>& done) { cancelledSeen = done.isCanceled(); });
    ASSERT_TRUE(waitUntil([&] { return cancelledSeen; }));
}

TEST(Continuations, CallbackIsDroppedWithItsContext) {
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    auto doomed = std::make_unique<QObject>();
    QObject survivor;
    bool doomedRan = false, survivorRan = false;
    QFuture<void> f;
    {
        PoolGate gate(&pool);
        f = Executor::run([] {}, &pool, 0, makeCancelFlag());
        Futures::onFinished(f, doomed.get(), [&] { doomedRan = true; });
        // Chains over a gone context end cancelled instead of waiting for ever.
        QFuture<int> chain = Futures::then(f, doomed.get(), [] { return 1; });
        Futures::onFinished(f, &survivor, [&] { survivorRan = true; });
        doomed.reset();
        EXPECT_TRUE(chain.isFinished());
        EXPECT_TRUE(chain.isCanceled());
    }
    // Both watchers were told in the order they were made: once the survivor has run,
    // the dropped callback would have run too.
    ASSERT_TRUE(waitUntil([&] { return survivorRan; }));
    EXPECT_FALSE(doomedRan);
    pool.waitForDone();
}

TEST(Continuations, ChainStepsRunInOrderOnTheContextThreadAndWaitForReturnedFutures) {
    QObject context;
    QVector<QString> steps;
    bool allOnMain = true;
    auto note = [&](const QString& s) {
        steps.append(s);
        allOnMain = allOnMain && onMainThread();
    };
    QFuture<int> first = Executor::run([] { return 20; });
    QFuture<int> plusOne = Futures::then(first, &context, [&](int x) {
        note("add");
        return x + 1;
    });
    // A step that starts more work: the chain goes on when that work is done.
    QFuture<int> doubled = Futures::then(plusOne, &context, [&](int x) {
        note("start");
        return Executor::run([x] { return x * 2; });
    });
    QFuture<void> last = Futures::then(doubled, &context, [&](const QFuture<int>& f) {
        note(QString::number(f.result()));
    });
    ASSERT_TRUE(waitUntil([&] { return last.isFinished(); }));
    EXPECT_FALSE(last.isCanceled());
    EXPECT_EQ(steps, (QVector<QString>{"add", "start", "42"}));
    EXPECT_TRUE(allOnMain);
}

TEST(Continuations, CancelledLinksSkipTheRestOfTheChain) {
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    struct Case {
        const char* name;
        int stepsBeforeCancel;
    };
    // Where the cancellation enters: the first future, or a future a step returned.
    const Case cases[] = {{"first future cancelled", 0}, {"returned future cancelled", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QObject context;
        int stepsRun = 0;
        QFuture<void> start = c.stepsBeforeCancel == 0 ? Futures::cancelled<void>() : Futures::finished();
        QFuture<void> a = Futures::then(start, &context, [&] {
            ++stepsRun;
            return Executor::run([] {}, &pool, 0, makeCancelFlag(true));
        });
        QFuture<void> b = Futures::then(a, &context, [&] { ++stepsRun; });
        QFuture<int> d = Futures::then(b, &context, [&] {
            ++stepsRun;
            return 1;
        });
        ASSERT_TRUE(waitUntil([&] { return d.isFinished(); }));
        EXPECT_TRUE(d.isCanceled());
        EXPECT_EQ(d.resultCount(), 0);
        EXPECT_EQ(stepsRun, c.stepsBeforeCancel);
    }
    pool.waitForDone();
}

TEST(Continuations, PromiseIsFinishedByHandFromAnyThread) {
    QObject context;
    Futures::Promise<int> promise;
    int seen = 0;
    QFuture<void> chain = Futures::then(promise.future(), &context, [&](int v) { seen = v; });
    QCoreApplication::processEvents();
    EXPECT_FALSE(chain.isFinished());
    Executor::run([promise]() mutable { promise.finish(9); });
    ASSERT_TRUE(waitUntil([&] { return chain.isFinished(); }));
    EXPECT_EQ(seen, 9);
    EXPECT_FALSE(chain.isCanceled());

    // A promise that everybody dropped unfinished ends cancelled; nobody waits for ever.
    QFuture<int> orphan;
    {
        Futures::Promise<int> lost;
        orphan = lost.future();
    }
    EXPECT_TRUE(orphan.isFinished());
    EXPECT_TRUE(orphan.isCanceled());
}

TEST(Continuations, SetsSettleWhenEveryMemberHasFinished) {
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    enum Member { Finished, Cancelled, LatePromise };
    struct Case {
        const char* name;
        QVector<Member> members;
        bool anyCancelled;
    };
    const Case cases[] = {
        {"nothing added", {}, false},
        {"all finished", {Finished, Finished, LatePromise}, false},
        {"one cancelled", {Finished, Cancelled, LatePromise}, true},
    };
    for (const Case& c : cases) {
        for (auto ending : {Futures::Collection::NeverCancelled, Futures::Collection::CancelledIfAny}) {
            SCOPED_TRACE(std::string(c.name) + (ending == Futures::Collection::NeverCancelled ? ", all settled"
                                                                                              : ", any cancels"));
            Futures::Promise<void> late;
            Futures::Collection set(ending);
            for (Member m : c.members) {
                if (m == Finished) set.add(Futures::finished());
                if (m == Cancelled) set.add(Executor::run([] {}, &pool, 0, makeCancelFlag(true)));
                if (m == LatePromise) set.add(late.future());
            }
            QFuture<void> all = set.future();
            if (c.members.contains(LatePromise)) {
                // Every other member is done: the set still waits for the promise.
                pool.waitForDone();
                QObject marker;
                bool turned = false;
                Futures::onFinished(Futures::finished(), &marker, [&] { turned = true; });
                ASSERT_TRUE(waitUntil([&] { return turned; }));
                QCoreApplication::processEvents();
                EXPECT_FALSE(all.isFinished());
                late.finish();
            }
            ASSERT_TRUE(waitUntil([&] { return all.isFinished(); }));
            EXPECT_EQ(all.isCanceled(), ending == Futures::Collection::CancelledIfAny && c.anyCancelled);
        }
    }
    // The list forms: the all-settled future is never cancelled, whenAll is.
    QList<QFuture<void>> members{Futures::finished(), Futures::cancelled()};
    QFuture<void> settled = Futures::allSettled(members);
    QFuture<void> all = Futures::whenAll(members);
    ASSERT_TRUE(waitUntil([&] { return settled.isFinished() && all.isFinished(); }));
    EXPECT_FALSE(settled.isCanceled());
    EXPECT_TRUE(all.isCanceled());
}

}  // namespace
