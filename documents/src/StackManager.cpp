#include "documents/StackManager.h"

#include <QUndoStack>

StackManager::StackManager(Undoable* owner) : QObject(owner), stack_(new QUndoStack(owner)) {
    stack_->setUndoLimit(kUndoLimit);
    connect(owner, &Undoable::stateChanged, this, &StackManager::onStateChanged, Qt::DirectConnection);
}

void StackManager::onStateChanged(QUndoCommand* cmd, PushOption opt) {
    if (opt == NO_UNDO) {
        delete cmd;
        return;
    }
    // The stack owns it from here; a merge deletes it at once.
    stack_->push(cmd);
}
