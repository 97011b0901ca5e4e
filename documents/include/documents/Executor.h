// Background work of the editor: a callable run on a Qt thread pool with a priority and
// a shared cancel flag, handed back as a QFuture. A task whose flag is set before the
// pool reaches it finishes as cancelled without calling the callable.
#pragma once

#include <QFuture>
#include <QFutureInterface>
#include <QRunnable>
#include <QSharedPointer>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <type_traits>
#include <utility>

// Qt's own locks (futex-based, in an uninstrumented Qt) are invisible to the thread
// sanitizer. These mark the hand-over Qt really makes: everything a task did before its
// future finished is visible to whoever has seen the future finished. The key is the
// future's result store, one address shared by all copies of the future.
#if defined(__SANITIZE_THREAD__)
#define VM_TSAN_ANNOTATE 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VM_TSAN_ANNOTATE 1
#endif
#endif
#ifdef VM_TSAN_ANNOTATE
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace futurehandover {
#ifdef VM_TSAN_ANNOTATE
// QFuture<void> does not show its interface, so its waiters use one key for all futures:
// coarser (any finished future counts), but only ever adding what Qt really orders.
inline void* voidKey() {
    static char key;
    return &key;
}
#endif
inline void beforeFinish(QFutureInterfaceBase& iface) {
#ifdef VM_TSAN_ANNOTATE
    __tsan_release(&iface.resultStoreBase());
    __tsan_release(voidKey());
#else
    Q_UNUSED(iface);
#endif
}
// The hand-over of a task to the pool thread that runs it: everything the starting
// thread wrote before the start is visible to the task.
inline void beforeStart(QRunnable* task) {
#ifdef VM_TSAN_ANNOTATE
    __tsan_release(task);
#else
    Q_UNUSED(task);
#endif
}
inline void afterStart(QRunnable* task) {
#ifdef VM_TSAN_ANNOTATE
    __tsan_acquire(task);
#else
    Q_UNUSED(task);
#endif
}
template <typename T>
inline void afterFinished(const QFuture<T>& future) {
#ifdef VM_TSAN_ANNOTATE
    if constexpr (std::is_void<T>::value)
        __tsan_acquire(voidKey());
    else
        __tsan_acquire(const_cast<QtPrivate::ResultStoreBase*>(&future.d.resultStoreBase()));
#else
    Q_UNUSED(future);
#endif
}
}  // namespace futurehandover

// Shared between a task and whoever may cancel it; freed by its last holder.
using CancelFlag = QSharedPointer<std::atomic<bool>>;

inline CancelFlag makeCancelFlag(bool value = false) {
    return CancelFlag::create(value);
}

template <typename T>
class ExecutorTaskBase : public QFutureInterface<T>, public QRunnable {
public:
    ExecutorTaskBase() : QFutureInterface<T>(QFutureInterfaceBase::NoState), cancelFlag(makeCancelFlag()) {
        setAutoDelete(true);
    }
    ~ExecutorTaskBase() override = default;

    void run() override {
        futurehandover::afterStart(this);
        // The flag and the future's own cancel state are looked at once, before the
        // callable; a callable that should stop early tests the flag itself.
        if (cancelFlag->load())
            this->reportCanceled();
        else if (!this->isCanceled())
            runFunctor();
        futurehandover::beforeFinish(*this);
        this->reportFinished();
    }

    CancelFlag cancelFlag;

protected:
    virtual void runFunctor() = 0;
};

template <typename T>
class ExecutorTask : public ExecutorTaskBase<T> {
public:
    explicit ExecutorTask(std::function<T()> callable) : functor(std::move(callable)) {}

    std::function<T()> functor;

protected:
    // An empty functor throws std::bad_function_call; nothing here catches it.
    void runFunctor() override { this->reportResult(functor()); }
};

template <>
class ExecutorTask<void> : public ExecutorTaskBase<void> {
public:
    explicit ExecutorTask(std::function<void()> callable) : functor(std::move(callable)) {}

    std::function<void()> functor;

protected:
    void runFunctor() override { functor(); }
};

namespace Executor {

namespace detail {
// Stands for "the callable's own result type" when run is called without one.
struct Deduced {};

template <typename T, typename F>
struct ResultOf {
    using type = T;
};
template <typename F>
struct ResultOf<Deduced, F> {
    using type = std::decay_t<std::invoke_result_t<std::decay_t<F>&>>;
};
template <typename T, typename F>
using ResultOf_t = typename ResultOf<T, F>::type;
}  // namespace detail

// The full form: the task is started on `pool` at `priority` (higher first among the
// queued tasks of that pool) and skipped when `cancelFlag` holds true when it starts.
template <typename T = detail::Deduced, typename F>
QFuture<detail::ResultOf_t<T, F>> run(F&& callable, QThreadPool* pool, int priority, CancelFlag cancelFlag) {
    using R = detail::ResultOf_t<T, F>;
    auto* task = new ExecutorTask<R>(std::function<R()>(std::forward<F>(callable)));
    if (cancelFlag) task->cancelFlag = std::move(cancelFlag);
    task->setThreadPool(pool);
    task->setRunnable(task);
    QFuture<R> future = task->future();
    task->reportStarted();
    futurehandover::beforeStart(task);
    pool->start(task, priority);
    return future;
}

template <typename T = detail::Deduced, typename F>
QFuture<detail::ResultOf_t<T, F>> run(F&& callable, int priority, CancelFlag cancelFlag) {
    return run<T>(std::forward<F>(callable), QThreadPool::globalInstance(), priority, std::move(cancelFlag));
}

template <typename T = detail::Deduced, typename F>
QFuture<detail::ResultOf_t<T, F>> run(F&& callable, int priority) {
    return run<T>(std::forward<F>(callable), QThreadPool::globalInstance(), priority, makeCancelFlag());
}

// Global pool, priority 0, a flag nobody else holds: only QFuture::cancel can stop it.
template <typename T = detail::Deduced, typename F>
QFuture<detail::ResultOf_t<T, F>> run(F&& callable) {
    return run<T>(std::forward<F>(callable), QThreadPool::globalInstance(), 0, makeCancelFlag());
}

}  // namespace Executor
