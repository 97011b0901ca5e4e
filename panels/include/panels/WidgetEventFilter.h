// A small event filter that asks a function about chosen event types on chosen
// widgets. The function always hears about the first widget of the list, whichever
// one received the event, so a row's leading switch can act for the whole row.
#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVector>
#include <functional>

class QWidget;

class WidgetEventFilter : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<bool(QObject*)>;

    WidgetEventFilter(const QSet<QEvent::Type>& eventTypes, QObject* parent);

    // Appends the widgets and installs this filter on each.
    void addWidgets(const QVector<QWidget*>& widgets);
    void setCallback(Callback callback);

    // A true answer from the callback consumes the event. Filters run before a
    // disabled widget drops its mouse events, so clicks on greyed controls get here.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QSet<QEvent::Type> eventTypes_;
    // Guarded: a watched widget may go before the filter does.
    QVector<QPointer<QObject>> widgets_;
    Callback callback_;
};
