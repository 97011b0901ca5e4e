// Spin boxes that report each value with the `moving` flag of the panels' change
// protocol: every spin-box change counts as still moving (typed digits, arrow keys
// and wheel steps alike), so a run of edits merges into one undo step.
//
// A number box keeps only the keys it edits with (digits, sign, decimal mark, cursor
// and step keys, Return, the clipboard and select-all); every other key is left to the
// window's shortcuts, so undo, redo and the photo keys work while a box has the focus.
// Undo and redo first take the typed text as the box's value, so what was typed is the
// step they undo.
#pragma once

#include <QDoubleSpinBox>
#include <QSpinBox>

class SpinBoxWrapper : public QSpinBox {
    Q_OBJECT
public:
    explicit SpinBoxWrapper(QWidget* parent = nullptr);

signals:
    void valueChanged(int value, bool moving);

public slots:
    // Silent: nothing is emitted.
    void setValue(int value);

protected:
    bool event(QEvent* event) override;
};

class DoubleSpinBoxWrapper : public QDoubleSpinBox {
    Q_OBJECT
public:
    explicit DoubleSpinBoxWrapper(QWidget* parent = nullptr);

    // A value the box already shows (at its precision) leaves the text alone: the
    // window sets the panels again after every change, and rewriting "1" as "1.00"
    // under the cursor would stop the user typing "1.5".
    void setValue(double value);

signals:
    void valueChanged(double value, bool moving);

protected:
    bool event(QEvent* event) override;
};
