/*
 * Watches chosen widgets for chosen event types and passes matching events to one callback, whose
 * result decides whether the event stops there. Until a callback is set, events pass through. The
 * callback receives the first widget added, not necessarily the one that got the event.
 */
#include "panels/WidgetEventFilter.h"

#include <QWidget>
#include <algorithm>

WidgetEventFilter::WidgetEventFilter(const QSet<QEvent::Type>& eventTypes, QObject* parent)
    : QObject(parent), eventTypes_(eventTypes) {}

void WidgetEventFilter::addWidgets(const QVector<QWidget*>& widgets) {
    for (QWidget* widget : widgets) {
        widgets_.append(widget);
        if (widget) widget->installEventFilter(this);
    }
}

void WidgetEventFilter::setCallback(Callback callback) {
    callback_ = std::move(callback);
}

bool WidgetEventFilter::eventFilter(QObject* watched, QEvent* event) {
    if (!watched || !watched->isWidgetType()) return false;
    if (!eventTypes_.contains(event->type())) return false;
    if (!callback_) return false;
    const bool watchedHere =
        std::any_of(widgets_.cbegin(), widgets_.cend(), [watched](const QPointer<QObject>& w) { return w == watched; });
    if (!watchedHere) return false;
    return callback_(widgets_.first());
}
