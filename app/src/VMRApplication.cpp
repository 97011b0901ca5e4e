/*
 * Turns the platform's file-open events into a signal, on top of single-instance start-up.
 */
#include "app/VMRApplication.h"

#include <QFileOpenEvent>

// Without allowSecondary, the base constructor exits the process when a primary answers.
VMRApplication::VMRApplication(int& argc, char** argv, bool allowSecondary, Options options, int timeout)
    : SingleApplication(argc, argv, allowSecondary, options, timeout) {}

bool VMRApplication::event(QEvent* event) {
    if (event->type() == QEvent::FileOpen) emit requestOpenFile(static_cast<QFileOpenEvent*>(event)->file());
    return SingleApplication::event(event);
}
