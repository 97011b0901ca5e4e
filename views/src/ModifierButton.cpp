/*
 * A button that shows a formatted value and reports which mouse button was pressed with which
 * modifier keys.
 */
#include "views/ModifierButton.h"

#include <QGuiApplication>
#include <QMouseEvent>

ModifierButton::ModifierButton(QWidget* parent) : QPushButton(parent) {
    // The report may travel through queued connections.
    qRegisterMetaType<Qt::MouseButton>("Qt::MouseButton");
    qRegisterMetaType<Qt::KeyboardModifiers>("Qt::KeyboardModifiers");
}

// Takes effect at the next setValue: format "ISO %1" with value 400 then shows "ISO 400".
void ModifierButton::setFormat(const QString& format) {
    format_ = format;
}

void ModifierButton::setValue(const QVariant& value) {
    value_ = value;
    setText(format_.arg(value.toString(), 0, QLatin1Char(' ')));
}

// Reports on press, not release, and for any mouse button. The base handler is not called, so a
// mouse press does not start the usual click.
void ModifierButton::mousePressEvent(QMouseEvent* event) {
    emit clicked(event->button(), QGuiApplication::keyboardModifiers());
}
