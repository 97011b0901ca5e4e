// Continuations of QFutures: background results come back to the thread of a context
// object (the GUI thread for every caller in the editor) through its event loop.
//
//   Futures::onFinished(f, ctx, cb)  cb runs once f has finished (cancelled ones finish
//                                    too), on ctx's thread; dropped when ctx is gone.
//   Futures::then(f, ctx, step)      a chain: step runs when f finished uncancelled, and
//                                    when it returns a QFuture the chain waits for that
//                                    too. A cancelled future, a missing result or a gone
//                                    context skips the rest and cancels the chain.
//   Futures::Promise<T>              a future finished by hand; the last copy dropped
//                                    unfinished cancels it, so nobody waits forever.
//   Futures::allSettled(list)        finishes when every member has finished, cancelled
//                                    ones included; never cancelled itself.
//   Futures::whenAll(list)           the same, but cancelled when any member was.
//   Futures::Collection              a growing set with either of those two endings.
//
// Every callback is delivered through the event loop, never from inside the call that
// installs it, so a set of futures added in one turn of the loop settles as one.
#pragma once

#include <QFuture>
#include <QFutureInterface>
#include <QFutureWatcher>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <memory>
#include <type_traits>
#include <utility>

#include "documents/Executor.h"

namespace Futures {

namespace detail {

// A future's producing side. When the last holder lets go of an unfinished one it
// finishes as cancelled, so a chain dropped with its context does not hang its waiters.
template <typename T>
class Completion {
public:
    Completion() { iface.reportStarted(); }
    ~Completion() { cancel(); }
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;

    QFuture<T> future() { return iface.future(); }
    bool isFinished() const { return iface.isFinished(); }
    // Cancelled through the future (QFuture::cancel) or here.
    bool isCanceled() const { return iface.isCanceled(); }

    void cancel() {
        if (iface.isFinished()) return;
        iface.reportCanceled();
        futurehandover::beforeFinish(iface);
        iface.reportFinished();
    }
    template <typename U = T, typename = std::enable_if_t<!std::is_void<U>::value>>
    void finish(const U& value) {
        if (iface.isFinished()) return;
        iface.reportResult(value);
        futurehandover::beforeFinish(iface);
        iface.reportFinished();
    }
    void finish() {
        if (iface.isFinished()) return;
        futurehandover::beforeFinish(iface);
        iface.reportFinished();
    }
    // Ends like `other`: cancelled, or finished with its first result when it has one.
    void finishLike(const QFuture<T>& other) {
        if (other.isCanceled()) {
            cancel();
            return;
        }
        if constexpr (!std::is_void<T>::value) {
            if (other.resultCount() > 0) {
                finish(other.result());
                return;
            }
        }
        finish();
    }

private:
    QFutureInterface<T> iface;
};

// Installs a one-shot watcher owned by `context`: `fn(future)` runs on the context's
// thread after the future has finished. Gone with the context, callback included.
template <typename T, typename Fn>
void watch(const QFuture<T>& future, QObject* context, Fn fn) {
    auto install = [future, context, fn]() mutable {
        auto* watcher = new QFutureWatcher<T>(context);
        QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, fn]() mutable {
            const QFuture<T> done = watcher->future();
            watcher->disconnect();
            watcher->deleteLater();
            futurehandover::afterFinished(done);
            fn(done);
        });
        watcher->setFuture(future);
    };
    if (context->thread() == QThread::currentThread())
        install();
    else
        // A watcher must be born in its parent's thread.
        QMetaObject::invokeMethod(context, std::move(install), Qt::QueuedConnection);
}

template <typename R>
struct Unwrap {
    using type = R;
    static constexpr bool isFuture = false;
};
template <typename U>
struct Unwrap<QFuture<U>> {
    using type = U;
    static constexpr bool isFuture = true;
};

// A step takes the finished future, its result, or nothing.
template <typename T, typename F>
constexpr bool takesFuture() {
    return std::is_invocable<F&, const QFuture<T>&>::value;
}
template <typename T, typename F>
constexpr bool takesResult() {
    if constexpr (std::is_void<T>::value || takesFuture<T, F>())
        return false;
    else
        return std::is_invocable<F&, const T&>::value;
}
template <typename X>
struct Tag {
    using type = X;
};
template <typename T, typename F>
struct StepResult {
    static auto probe() {
        if constexpr (takesFuture<T, F>())
            return Tag<std::invoke_result_t<F&, const QFuture<T>&>>{};
        else if constexpr (takesResult<T, F>())
            return Tag<std::invoke_result_t<F&, const T&>>{};
        else
            return Tag<std::invoke_result_t<F&>>{};
    }
    using type = typename decltype(probe())::type;
};
template <typename T, typename F>
decltype(auto) invokeStep(F& step, const QFuture<T>& future) {
    if constexpr (takesFuture<T, F>())
        return step(future);
    else if constexpr (takesResult<T, F>())
        return step(future.result());
    else
        return step();
}

// The state behind Collection; lives in the thread that made it, ends itself once settled.
class CollectionState : public QObject {
public:
    explicit CollectionState(bool cancelledIfAny);
    void add(const QFuture<void>& future);
    QFuture<void> future() { return completion.future(); }
    bool settled() const { return completion.isFinished(); }

private:
    void memberFinished(bool cancelled);

    Completion<void> completion;
    int pending = 0;
    bool anyCancelled = false;
    const bool cancelledIfAny;
};

}  // namespace detail

// `callback(future)` (or `callback()`) on the context's thread once `future` finished.
template <typename T, typename F>
void onFinished(const QFuture<T>& future, QObject* context, F&& callback) {
    detail::watch<T>(future, context, [cb = std::forward<F>(callback)](const QFuture<T>& done) mutable {
        if constexpr (std::is_invocable<decltype(cb)&, const QFuture<T>&>::value)
            cb(done);
        else
            cb();
    });
}

// One step of a chain; see the top of this file.
template <typename T, typename F>
QFuture<typename detail::Unwrap<typename detail::StepResult<T, std::decay_t<F>>::type>::type> then(
    const QFuture<T>& future, QObject* context, F&& step) {
    using Fn = std::decay_t<F>;
    using R = typename detail::StepResult<T, Fn>::type;
    using U = typename detail::Unwrap<R>::type;
    auto done = std::make_shared<detail::Completion<U>>();
    QFuture<U> chained = done->future();
    detail::watch<T>(future, context, [done, context, step = Fn(std::forward<F>(step))](const QFuture<T>& f) mutable {
        // Skipped when the input was cancelled, when a step needing a result has none
        // (reading it would be undefined), or when the chain was cancelled meanwhile.
        if (f.isCanceled() || done->isCanceled()) {
            done->cancel();
            return;
        }
        if constexpr (detail::takesResult<T, Fn>()) {
            if (f.resultCount() == 0) {
                done->cancel();
                return;
            }
        }
        if constexpr (detail::Unwrap<R>::isFuture) {
            QFuture<U> inner = detail::invokeStep<T>(step, f);
            detail::watch<U>(inner, context, [done](const QFuture<U>& g) { done->finishLike(g); });
        } else if constexpr (std::is_void<R>::value) {
            detail::invokeStep<T>(step, f);
            done->finish();
        } else {
            done->finish(detail::invokeStep<T>(step, f));
        }
    });
    return chained;
}

// A future finished by hand; copies share it.
template <typename T>
class Promise {
public:
    Promise() : d(std::make_shared<detail::Completion<T>>()) {}
    QFuture<T> future() const { return d->future(); }
    bool isFinished() const { return d->isFinished(); }
    bool isCanceled() const { return d->isCanceled(); }
    template <typename U = T, typename = std::enable_if_t<!std::is_void<U>::value>>
    void finish(const U& value) {
        d->finish(value);
    }
    void finish() { d->finish(); }
    void cancel() { d->cancel(); }

private:
    std::shared_ptr<detail::Completion<T>> d;
};

inline QFuture<void> finished() {
    Promise<void> p;
    p.finish();
    return p.future();
}
template <typename T>
QFuture<T> finished(const T& value) {
    Promise<T> p;
    p.finish(value);
    return p.future();
}
template <typename T = void>
QFuture<T> cancelled() {
    Promise<T> p;
    p.cancel();
    return p.future();
}

// A set of futures that settles when every member added to it has finished. It starts
// with one finished member, so a set that gets nothing still finishes in the next turn
// of the event loop. Members are added on the thread that made it, before it settles.
class Collection {
public:
    enum Ending { NeverCancelled, CancelledIfAny };
    explicit Collection(Ending ending = CancelledIfAny);

    void add(const QFuture<void>& future);
    QFuture<void> future() const { return result; }

private:
    QPointer<detail::CollectionState> state;
    QFuture<void> result;
};

QFuture<void> allSettled(const QList<QFuture<void>>& futures);
QFuture<void> whenAll(const QList<QFuture<void>>& futures);

}  // namespace Futures
