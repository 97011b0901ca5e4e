/*
 * Keeps a stack of operations competing for the same input, with the last one pushed in charge.
 * Accept and cancel go to the top alone. The stack holds plain pointers and deletes none, so an
 * owner must call remove before its operation dies.
 */
#include "views/GlobalOperationsManager.h"

namespace {

// An empty callback means "nothing to do"; calling it would throw and end the program.
void call(const std::function<void()>& callback) {
    if (callback) callback();
}

}  // namespace

GlobalOperationsManager::GlobalOperationsManager(QObject* parent) : QObject(parent) {}

GlobalOperationsManager::~GlobalOperationsManager() = default;

// The old top is told before the append, so a deactivate callback that calls remove takes out its
// own entry and the new operation still ends up last.
void GlobalOperationsManager::push(GlobalOperation* operation) {
    if (!stack_.isEmpty()) call(stack_.last()->deactivate);
    stack_.append(operation);
}

// An operation that is not on the stack is ignored, so owners may call this without checking. The
// one below is activated only if the top left: removing A from [A, B] leaves B in charge and calls
// nothing.
void GlobalOperationsManager::remove(GlobalOperation* operation) {
    const int at = stack_.indexOf(operation);
    if (at < 0) return;
    const bool wasTop = at == stack_.size() - 1;
    stack_.remove(at);
    if (wasTop && !stack_.isEmpty()) call(stack_.last()->activate);
}

void GlobalOperationsManager::dispatchFirst() {
    if (!stack_.isEmpty()) call(stack_.last()->accept);
}

void GlobalOperationsManager::dispatchSecond() {
    if (!stack_.isEmpty()) call(stack_.last()->cancel);
}
