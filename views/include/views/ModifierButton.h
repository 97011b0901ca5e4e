// A push button that reports the mouse button and the keyboard modifiers with each
// press, so one button can step a value by different amounts.
#pragma once

#include <QPushButton>
#include <QVariant>

#include "views/QtMetaTypes.h"

class ModifierButton : public QPushButton {
    Q_OBJECT
public:
    explicit ModifierButton(QWidget* parent = nullptr);

    // Stored only; the text changes with the next setValue.
    void setFormat(const QString& format);
    QString format() const { return format_; }
    // Shows the format with its lowest-numbered place marker replaced by the value.
    void setValue(const QVariant& value);
    QVariant value() const { return value_; }

signals:
    void clicked(Qt::MouseButton buttonClicked, Qt::KeyboardModifiers modifiersHeld);

private slots:
    // The push button's own press handling is left out: no pressed look and none of
    // the plain button signals, only the report above.
    void mousePressEvent(QMouseEvent* event) override;

private:
    QString format_;
    QVariant value_;
};
