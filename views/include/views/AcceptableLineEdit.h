// A line edit that reports the keypad Enter key as a signal of its own.
#pragma once

#include <QLineEdit>

class AcceptableLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit AcceptableLineEdit(QWidget* parent = nullptr);

signals:
    void accepted();

protected:
    void keyReleaseEvent(QKeyEvent* event) override;
};
