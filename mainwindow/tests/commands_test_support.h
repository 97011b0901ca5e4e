// What the tests of the window's commands share: waiting for a condition while the event
// loop runs, fake sibling programs registered in a registry file of the test's own, a
// recorder of the pages the window opens, and a window with one small photo current.
#pragma once

#include <QDesktopServices>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>

#include "window_test_support.h"

namespace wintest {

// Runs the event loop until done() holds; false when it did not within the guard time.
bool waitUntil(const std::function<bool()>& done, int guardMs = 30000);

// A registry file with entries for the test's fake programs, named by VM_REGISTRY_FILE
// while the object lives.
class FakePrograms {
public:
    FakePrograms();
    ~FakePrograms();
    // A script under `folder` of the test's temporary folder that appends its arguments,
    // one call a line, to its log; returns the folder (with a trailing slash).
    QString addRecorder(const QString& folder, const QString& programName);
    void setRegistryValue(const QString& key, const QString& name, const QString& value);
    QStringList calls(const QString& folder, const QString& programName) const;

private:
    QString m_registry;
};

// Receives the pages the window hands to the desktop.
class OpenedPages : public QObject {
    Q_OBJECT
public:
    OpenedPages();
    ~OpenedPages() override;
    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls << url; }
};

// A window in file mode with one small photo open and current.
std::unique_ptr<WindowUnderTest> windowWithPhoto(const QString& folderName, StartupOptions* options = nullptr);

}  // namespace wintest
