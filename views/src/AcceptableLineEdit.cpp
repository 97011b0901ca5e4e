/*
 * Turns the release of the keypad's Enter into an accepted signal and leaves other keys,
 * Key_Return included, to QLineEdit.
 */
#include "views/AcceptableLineEdit.h"

#include <QKeyEvent>

AcceptableLineEdit::AcceptableLineEdit(QWidget* parent) : QLineEdit(parent) {}

void AcceptableLineEdit::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Enter) {
        event->accept();
        emit accepted();
        return;
    }
    QLineEdit::keyReleaseEvent(event);
}
