#include "controls/SpinBoxWrappers.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QLocale>
#include <cmath>

namespace {

// Whether a number box edits with this key; `decimal` for a box with a decimal mark.
bool numberBoxUsesKey(const QKeyEvent* key, const QLocale& locale, bool decimal) {
    for (QKeySequence::StandardKey own :
         {QKeySequence::Copy, QKeySequence::Cut, QKeySequence::Paste, QKeySequence::SelectAll})
        if (key->matches(own)) return true;
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    switch (key->key()) {
    case Qt::Key_Left: case Qt::Key_Right: case Qt::Key_Home: case Qt::Key_End:
    case Qt::Key_Up: case Qt::Key_Down: case Qt::Key_PageUp: case Qt::Key_PageDown:
    case Qt::Key_Backspace: case Qt::Key_Delete: case Qt::Key_Return: case Qt::Key_Enter:
        return true;
    default:
        break;
    }
    const QString text = key->text();
    if (text.size() != 1) return false;
    const QChar c = text.at(0);
    if (c.isDigit() || c == QLatin1Char('-') || c == QLatin1Char('+') || c == locale.negativeSign() ||
        c == locale.positiveSign())
        return true;
    return decimal && (c == locale.decimalPoint() || c == QLatin1Char('.') || c == QLatin1Char(','));
}

// The shortcut-override step of a number box: false when the box keeps the key and its
// own handling should see it; true when the key is left to the window.
bool leftToWindow(QAbstractSpinBox* box, QEvent* event, bool decimal) {
    if (event->type() != QEvent::ShortcutOverride) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (numberBoxUsesKey(key, box->locale(), decimal)) return false;
    // The typed text becomes the value before the window acts on it (an undo then
    // undoes what was typed).
    if (key->matches(QKeySequence::Undo) || key->matches(QKeySequence::Redo)) box->interpretText();
    event->ignore();
    return true;
}

}  // namespace

SpinBoxWrapper::SpinBoxWrapper(QWidget* parent) : QSpinBox(parent) {
    connect(this, QOverload<int>::of(&QSpinBox::valueChanged), this, [this](int v) { emit valueChanged(v, true); });
}

void SpinBoxWrapper::setValue(int value) {
    const bool wasBlocked = blockSignals(true);
    QSpinBox::setValue(value);
    blockSignals(wasBlocked);
}

bool SpinBoxWrapper::event(QEvent* event) {
    if (leftToWindow(this, event, false)) return true;
    return QSpinBox::event(event);
}

DoubleSpinBoxWrapper::DoubleSpinBoxWrapper(QWidget* parent) : QDoubleSpinBox(parent) {
    connect(this, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            [this](double v) { emit valueChanged(v, true); });
}

void DoubleSpinBoxWrapper::setValue(double value) {
    const double step = std::pow(10.0, -decimals());
    const double bounded = qBound(minimum(), value, maximum());
    if (std::abs(bounded - this->value()) < step / 2) return;
    QDoubleSpinBox::setValue(value);
}

bool DoubleSpinBoxWrapper::event(QEvent* event) {
    if (leftToWindow(this, event, true)) return true;
    return QDoubleSpinBox::event(event);
}
