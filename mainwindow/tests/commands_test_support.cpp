/*
 * Stands in for the world around the window while its commands are tested. Fake programs are shell
 * scripts in the scratch folder that log their arguments, and calls() reads that log back as one
 * entry per call. The registry file and the URL handlers are process-wide settings, so the
 * constructors install them and the destructors take them back; the objects must outlive the
 * commands they observe.
 */
#include "commands_test_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QTextStream>

#include "views/OpenFileManager.h"
#include "vmsys/registry.h"

namespace wintest {

bool waitUntil(const std::function<bool()>& done, int guardMs) {
    QDeadlineTimer guard(guardMs);
    while (!done()) {
        // Checks once more, so a condition that came true during the last wait still counts.
        if (guard.hasExpired()) return done();
        QCoreApplication::sendPostedEvents();
        QTest::qWait(5);
    }
    return true;
}

FakePrograms::FakePrograms() : m_registry(scratch() + "/registry.ini") {
    // A file left by an earlier run would bring its old entries into this test.
    QFile::remove(m_registry);
    qputenv("VM_REGISTRY_FILE", m_registry.toLocal8Bit());
}

FakePrograms::~FakePrograms() {
    qunsetenv("VM_REGISTRY_FILE");
    QFile::remove(m_registry);
}

QString FakePrograms::addRecorder(const QString& folder, const QString& programName) {
    const QString dir = scratch() + "/" + folder + "/";
    QDir().mkpath(dir);
    const QString log = dir + programName + ".log";
    QFile::remove(log);
    QFile script(dir + programName);
    script.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // One line a call, written whole; then a word on standard output, as a program that
    // shows itself would.
    QTextStream(&script) << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << log << "'\necho ready\n";
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return dir;
}

void FakePrograms::setRegistryValue(const QString& key, const QString& name, const QString& value) {
    vmsys::setRegistryString(key, name, value);
}

QStringList FakePrograms::calls(const QString& folder, const QString& programName) const {
    QFile log(scratch() + "/" + folder + "/" + programName + ".log");
    // Without a log the script has not run since addRecorder, which gives an empty list.
    if (!log.open(QIODevice::ReadOnly)) return {};
    // One line a call; a call without arguments is an empty line.
    QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'));
    // The newline after the last call leaves one empty piece: "a\n\n" splits into "a", "", "", and
    // dropping the last keeps two calls, the second without arguments.
    lines.removeLast();
    return lines;
}

OpenedPages::OpenedPages() {
    for (const char* scheme : {"http", "https"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
}

OpenedPages::~OpenedPages() {
    for (const char* scheme : {"http", "https"}) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

std::unique_ptr<WindowUnderTest> windowWithPhoto(const QString& folderName, StartupOptions* options) {
    const QString photo = smallJpeg(scratch() + "/" + folderName, "photo.jpg");
    // Given options are changed in place: filesToOpen is replaced by the one photo.
    if (!options) options = desktopOptions();
    options->filesToOpen = QStringList{photo};
    auto w = std::make_unique<WindowUnderTest>(options);
    EXPECT_TRUE(w->window->currentImage());
    return w;
}

}  // namespace wintest
