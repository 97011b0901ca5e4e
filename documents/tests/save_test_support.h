// What the save tests share: folders of their own, the project's small photos, plain
// files standing where a folder should be, and a log of a save task's signals kept on
// the main thread (signals from pool threads reach it queued, in the order sent).
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <memory>

#include "documents/SaveFilesTask.h"
#include "environment/environment.h"
#include "test_support.h"

#include <ostream>

// Readable QStrings in the test messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace savetest {

inline QString env(const char* name) {
    return QString::fromLocal8Bit(qgetenv(name));
}

// A fresh folder below this process's temporary folder, removed with the object.
inline std::unique_ptr<QTemporaryDir> makeFolder() {
    const QString base = env("TEST_TMPDIR").isEmpty() ? QDir::tempPath() : env("TEST_TMPDIR");
    auto dir = std::make_unique<QTemporaryDir>(base + QStringLiteral("/save-XXXXXX"));
    dir->setAutoRemove(true);
    return dir;
}

inline QString projectPhoto(const QString& name) {
    return env("VM_SOURCE_DIR") + QStringLiteral("/platform/core/tests/data/") + name;
}

inline QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Copies one of the project's photos to `path`, making its folder.
inline bool placePhoto(const QString& path, const QString& photo = QStringLiteral("chelsea.jpg")) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(path);
    return QFile::copy(projectPhoto(photo), path);
}

// A regular file where a folder is expected: nothing can be created inside it, even
// for a user whom permission bits do not stop.
inline bool placeBlocker(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write("not a folder") > 0;
}

// The platform binds the engine library and its siblings from the build tree.
inline void usePluginFolderOfTheBuild() {
    Environment::setPluginFolder(env("VM_PLUGIN_DIR"));
}

struct Processed {
    int status;
    QString from, to;
};

class SignalLog : public QObject {
public:
    explicit SignalLog(SaveFilesTask* task) {
        connect(task, &SaveFilesTask::saveStarted, this, [this](int n) { started.append(n); });
        connect(task, &SaveFilesTask::fileProcessed, this,
                [this](int status, const QString& from, const QString& to) { processed.append({status, from, to}); });
        connect(task, &SaveFilesTask::presetGenerated, this,
                [this](QSharedPointer<Preset> preset, bool) { presets.append(preset); });
        connect(task, &SaveFilesTask::saveFinished, this,
                [this](QList<SharedVmrImage> images, QList<QString> paths, int failed) {
                    ++finishedCount;
                    savedImages = images;
                    savedPaths = paths;
                    failedCount = failed;
                });
    }
    bool waitFinished() {
        return waitUntil([this] { return finishedCount > 0; });
    }

    QList<int> started;
    QList<Processed> processed;
    QList<QSharedPointer<Preset>> presets;
    int finishedCount = 0;
    QList<SharedVmrImage> savedImages;
    QList<QString> savedPaths;
    int failedCount = -1;
};

// Lets every queued signal and pending pool task finish, so "nothing came" is known.
inline void drain() {
    QThreadPool::globalInstance()->waitForDone();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace savetest
