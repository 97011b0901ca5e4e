// What the window tests share: an offscreen application whose home, settings, data and
// cache folders live in the test's temporary folder; the desktop program's start-up
// options; photos copied from the source tree; and a window fixture that waits for its
// first page.
#pragma once

#include <functional>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QSettings>
#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <cstdlib>
#include <memory>

#include "environment/environment.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/StartupOptions.h"

namespace wintest {

inline QString fromEnv(const char* name) {
    const char* value = std::getenv(name);
    return QString::fromUtf8(value ? value : "");
}

inline QString sourcePhoto(const char* name) {
    return fromEnv("VM_SOURCE_DIR") + "/platform/core/tests/data/" + name;
}

// The temporary folder of this test process (made by the test environment).
inline QString scratch() {
    return fromEnv("TEST_TMPDIR");
}

// `count` distinct copies of a real photo in a fresh folder, named 01.jpg, 02.jpg, ...
QStringList photoCopies(const QString& folderName, int count, const char* photo = "rocket.jpg");

// A small photo-like JPEG of its own (gradient with a block), quick to open.
QString smallJpeg(const QString& folder, const QString& name, int width = 96, int height = 64);

// The start-up options of the desktop program (file mode, own window, six-up view and
// preloading on).
StartupOptions* desktopOptions(const QStringList& files = {});

void clearSettings();

// Runs the pool and the event loop until done() holds, at most `rounds` times; done()'s
// last answer.
bool settle(const std::function<bool()>& done, int rounds = 400);

// A failed start asks the application to quit before any loop runs; Qt then ends every
// later local loop at once until the application's own loop has run. Runs it once.
void settleQuitRequest();
QSettings settings();

// Answers every modal box of the window and keeps what it asked.
struct MessageBoxRecorder {
    MessageBoxRecorder();
    ~MessageBoxRecorder();
    QStringList texts;
    QStringList objectNames;
};

// One window over the given options; `waitForPage` waits for the first page to load;
// without options the caller builds the window (and its spy) itself.
struct WindowUnderTest {
    explicit WindowUnderTest(StartupOptions* options, bool waitForPage = true);
    ~WindowUnderTest();
    bool waitForPageLoaded(int count = 1);
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<QSignalSpy> pageLoaded;
};

}  // namespace wintest
