// Keeps the mouse wheel from changing controls the user has not focused, so that
// turning the wheel over the side bar scrolls it instead.
#pragma once

#include <QObject>

class QWidget;

class WheelEventFilter : public QObject {
    Q_OBJECT
public:
    explicit WheelEventFilter(QObject* parent = nullptr);

    // Takes a wheel event away from a widget without the keyboard focus and leaves it
    // unaccepted, so it travels on to the parents and the scroll area around them.
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Gives every descendant of `panel` (not the panel itself) a filter of its own,
    // owned by that descendant.
    static void protectChildren(QWidget* panel);
};
