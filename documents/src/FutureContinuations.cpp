/*
 * Joins several futures into one that ends when the last member has ended. Collection hands each
 * member to a shared state, which counts the open ones and deletes itself after settling.
 */
#include "documents/FutureContinuations.h"

#include <QtGlobal>

namespace Futures {
namespace detail {

CollectionState::CollectionState(bool cancelledIfAny_) : cancelledIfAny(cancelledIfAny_) {}

void CollectionState::add(const QFuture<void>& future) {
    Q_ASSERT(thread() == QThread::currentThread());
    ++pending;
    watch<void>(future, this, [this](const QFuture<void>& done) { memberFinished(done.isCanceled()); });
}

void CollectionState::memberFinished(bool cancelled) {
    anyCancelled = anyCancelled || cancelled;
    // Even a cancelled member doesn't end the set early; its cancellation counts once pending
    // reaches zero.
    if (--pending > 0) return;
    if (anyCancelled && cancelledIfAny)
        completion.cancel();
    else
        completion.finish();
    deleteLater();
}

}  // namespace detail

Collection::Collection(Ending ending) : state(new detail::CollectionState(ending == CancelledIfAny)) {
    result = state->future();
    // This finished member lets a set with no other members settle too.
    state->add(finished());
}

void Collection::add(const QFuture<void>& future) {
    if (!state || state->settled()) {
        // Too late: the set's future has already ended without this member.
        qWarning("Futures::Collection: a future was added after the set settled");
        return;
    }
    state->add(future);
}

QFuture<void> allSettled(const QList<QFuture<void>>& futures) {
    Collection set(Collection::NeverCancelled);
    for (const QFuture<void>& f : futures) set.add(f);
    return set.future();
}

// Unlike allSettled(), the result is cancelled if any member was.
QFuture<void> whenAll(const QList<QFuture<void>>& futures) {
    Collection set(Collection::CancelledIfAny);
    for (const QFuture<void>& f : futures) set.add(f);
    return set.future();
}

}  // namespace Futures
