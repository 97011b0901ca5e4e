// One undo step: the state before and after a push. Steps of equal command text pushed
// as MERGEABLE within 700 ms of each other fold into one.
#pragma once

#include <QSharedPointer>
#include <QString>
#include <QUndoCommand>
#include <QtGlobal>

#include "documents/Undoable.h"

// The clock that stamps undo steps, replaceable so merging can be tested to the
// millisecond. Wall-clock milliseconds since 1970 unless replaced.
namespace UndoClock {
using Source = qint64 (*)();
qint64 now();
// Returns the previous source; nullptr restores the wall clock.
Source setSource(Source source);
}  // namespace UndoClock

// The first four bytes of the MD5 of the UTF-8 text, read big-endian.
qint32 undoIdOf(const QString& text);

// Longest gap between two pushes that still merge, in milliseconds.
constexpr qint64 kUndoMergeWindowMs = 700;

template <typename State>
class BaseCommand : public QUndoCommand {
public:
    BaseCommand(UndoState<State>* target_, QSharedPointer<State> newState_, QSharedPointer<State> oldState_,
                const QString& text_, PushOption option)
        : text(text_),
          pushOption(option),
          timestamp(UndoClock::now()),
          target(target_),
          newState(std::move(newState_)),
          oldState(std::move(oldState_)) {}
    ~BaseCommand() override = default;

    void undo() override { target->pushState(oldState, QString(), NO_UNDO); }
    void redo() override {
        // The push that made this step has applied its state already.
        if (skipFirstRedo) {
            skipFirstRedo = false;
            return;
        }
        target->pushState(newState, QString(), NO_UNDO);
    }
    int id() const override { return undoIdOf(text); }
    bool mergeWith(const QUndoCommand* other) override {
        const auto* newer = dynamic_cast<const BaseCommand*>(other);
        if (!newer) return false;
        if (pushOption == SEPARATE || newer->pushOption == SEPARATE) return false;
        if (newer->timestamp - timestamp > kUndoMergeWindowMs) return false;
        // The window moves on with each merge: an unbroken run stays one step.
        timestamp = newer->timestamp;
        newState = newer->newState;
        return true;
    }

    QString text;
    bool skipFirstRedo = true;
    PushOption pushOption;
    qint64 timestamp;
    UndoState<State>* target;
    QSharedPointer<State> newState;
    QSharedPointer<State> oldState;
};
