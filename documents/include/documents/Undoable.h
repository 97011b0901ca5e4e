// The two faces of an object with undoable state: it announces each new undo step
// (Undoable), and it takes states back when a step is undone or redone (UndoState).
#pragma once

#include <QObject>
#include <QSharedPointer>
#include <QString>

#include "documents/VmrImageState.h"

class QUndoCommand;

class Undoable : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    // The receiver takes ownership of `cmd` (it pushes or deletes it) before returning.
    void stateChanged(QUndoCommand* cmd, PushOption opt);
};

template <typename State>
class UndoState {
public:
    virtual ~UndoState() = default;
    // The one entry through which states become current.
    virtual void pushState(QSharedPointer<State> state, QString text, PushOption opt) = 0;
};
