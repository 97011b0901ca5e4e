#include "views/SpaceBarFilter.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>

namespace {

bool keepsSpace(const QObject* widget) {
    return widget && (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
                      qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QComboBox*>(widget) ||
                      qobject_cast<const QPushButton*>(widget) || qobject_cast<const QRadioButton*>(widget));
}

}  // namespace

SpaceBarFilter::SpaceBarFilter(QObject* parent) : QObject(parent) {}

bool SpaceBarFilter::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Space) return false;
    if (!watched || !watched->isWidgetType()) return false;
    // Typing a blank and pressing a focused button keep working. The focus widget
    // counts too: a line edit leaves the release unaccepted, and the toolkit then
    // hands it on to the parents, where it must not read as the bar going up.
    if (keepsSpace(watched) || keepsSpace(QApplication::focusWidget())) return false;
    // Holding the bar repeats as release/press pairs; reporting them would flip the
    // view between before and split. Only the first press and the final release count.
    if (key->isAutoRepeat()) return true;
    if (type == QEvent::KeyPress) {
        emit spacePressed();
    } else {
        emit spaceReleased();
    }
    return true;
}
