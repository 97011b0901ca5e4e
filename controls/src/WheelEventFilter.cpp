#include "controls/WheelEventFilter.h"

#include <QEvent>
#include <QWidget>

WheelEventFilter::WheelEventFilter(QObject* parent) : QObject(parent) {}

bool WheelEventFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Wheel || !watched->isWidgetType()) return false;
    if (static_cast<QWidget*>(watched)->hasFocus()) return false;
    event->ignore();
    return true;
}

namespace {

void protectTree(QWidget* widget) {
    const QObjectList kids = widget->children();
    for (QObject* child : kids) {
        if (!child->isWidgetType()) continue;
        auto* childWidget = static_cast<QWidget*>(child);
        // Qt gives a wheel-focus widget (lists, number boxes) the focus before any filter
        // sees the wheel: it would then count as focused and turn. A click or Tab still
        // focuses it.
        if ((childWidget->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus)
            childWidget->setFocusPolicy(Qt::StrongFocus);
        childWidget->installEventFilter(new WheelEventFilter(childWidget));
        protectTree(childWidget);
    }
}

}  // namespace

void WheelEventFilter::protectChildren(QWidget* panel) {
    if (panel) protectTree(panel);
}
