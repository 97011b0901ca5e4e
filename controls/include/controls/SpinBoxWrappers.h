// Spin boxes that report each value with the `moving` flag of the panels' change
// protocol: every spin-box change counts as still moving (typed digits, arrow keys
// and wheel steps alike), so a run of edits merges into one undo step.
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
};
