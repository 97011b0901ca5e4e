// The application object of the desktop program: a single-instance application that
// also turns the system's file-open requests into a signal.
#pragma once

#include "app/SingleApplication.h"

class VMRApplication : public SingleApplication {
    Q_OBJECT
public:
    VMRApplication(int& argc, char** argv, bool allowSecondary, Options options, int timeout);

    bool event(QEvent* event) override;

signals:
    void requestOpenFile(QString fileName);
};
