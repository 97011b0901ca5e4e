// Owns what an Undoable announces: undoable steps go on its stack, the rest are dropped.
#pragma once

#include <QObject>

#include "documents/Undoable.h"

class QUndoStack;

class StackManager : public QObject {
    Q_OBJECT
public:
    static constexpr int kUndoLimit = 99;

    // The stack becomes a child of `owner` (the document) and follows its stateChanged.
    explicit StackManager(Undoable* owner);

    QUndoStack* undoStack() const { return stack_; }

public slots:
    void onStateChanged(QUndoCommand* cmd, PushOption opt);

private:
    QUndoStack* stack_;
};
