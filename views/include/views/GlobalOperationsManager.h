// Routes the two window-wide keyboard commands (accept, cancel) to whichever
// operation is active: the window's own at the bottom of a stack, a crop in progress
// or a point pick above it.
#pragma once

#include <QObject>
#include <QVector>
#include <functional>

// One operation that can own the keyboard commands. The record belongs to whoever
// made it; a callback may be left empty when the operation has nothing to do then.
struct GlobalOperation {
    std::function<void()> accept;      // the accept command, while on top
    std::function<void()> cancel;      // the cancel command, while on top
    std::function<void()> deactivate;  // another operation was pushed on top
    std::function<void()> activate;    // the operation above was removed
};

// Holds the operations by pointer and never owns them.
class GlobalOperationsManager : public QObject {
    Q_OBJECT
public:
    explicit GlobalOperationsManager(QObject* parent = nullptr);
    ~GlobalOperationsManager() override;

    // Deactivates the current top, then stacks the operation (also a second time).
    void push(GlobalOperation* operation);
    // Takes out the lowest occurrence; only when it was the top does the new top hear
    // `activate`. The removed operation's own callbacks are not called.
    void remove(GlobalOperation* operation);
    void dispatchFirst();
    void dispatchSecond();

    QVector<GlobalOperation*> stack() const { return stack_; }

private:
    QVector<GlobalOperation*> stack_;
};
