// A burst of twenty external editor starts, as the catalogue makes when the user sends many
// photos at once: every start hands its photo to the editor that runs, none gives up.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSharedMemory>
#include <memory>
#include <vector>

#include "program_process_support.h"

namespace {

// Guards against a hang only; every wait ends on what it waits for.
constexpr int kGuardMs = 180000;
// Starts made once the editor is ready. With the photo the editor opens itself this makes 21
// photos.
constexpr int kLaterStarts = 20;

// An unset variable reads as an empty string, which would put the test's folders at the root of
// the file system, so the runner has to set TEST_TMPDIR and VM_SOURCE_DIR.
QString fromEnv(const char* name) {
    return QString::fromLocal8Bit(qgetenv(name));
}

TEST(ExternalEditorStarts, ABurstOfStartsHandsEveryPhotoToTheRunningEditor) {
    // QCoreApplication keeps a reference to argc and the argv pointer, so both have to outlive it.
    static int argc = 1;
    static char arg0[] = "vm_external_editor_starts_tests";
    static char* argv[] = {arg0, nullptr};
    QCoreApplication app(argc, argv);
    const QString base = fromEnv("TEST_TMPDIR") + QStringLiteral("/b");
    for (const char* folder : {"user", "tmp", "run", "photos"}) QDir().mkpath(base + "/" + folder);
    QFile::setPermissions(base + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString source = fromEnv("VM_SOURCE_DIR") + "/platform/core/tests/data/";
    QStringList photos;
    // Runs to kLaterStarts inclusive: p0.jpg is for the editor itself, p1.jpg to p20.jpg for the
    // later starts.
    for (int i = 0; i <= kLaterStarts; ++i) {
        photos << base + QStringLiteral("/photos/p%1.jpg").arg(i);
        // QFile::copy does not replace an existing file, so the folder must not hold photos of an
        // earlier run.
        ASSERT_TRUE(QFile::copy(source + (i == 0 ? "chelsea.jpg" : "rocket.jpg"), photos.last()));
    }
    programtest::Starts starts(kGuardMs);
    // The editor leaves (with Cancel) once every photo of the burst is open in it.
    QProcessEnvironment environment = programtest::privateUserEnvironment(base);
    // Comes to "cancel:21". A photo lost on the way would leave the editor short of that count.
    environment.insert("VELMORA_LR_AUTOMATE", QStringLiteral("cancel:%1").arg(kLaterStarts + 1));
    QProcess* editor = starts.launch(QString::fromUtf8(VM_EXTERNAL_EDITOR_PROBE), {photos.first()}, environment,
                                     base + "/photos");
    editor->setReadChannel(QProcess::StandardError);
    // The burst waits for this line, so the later starts meet a running editor and do not compete
    // to become it.
    ASSERT_FALSE(starts.waitForLine(editor, "ready").isEmpty());

    // The later starts only hand over a photo; the switch belongs to the first process, which is
    // already launched with it.
    environment.remove("VELMORA_LR_AUTOMATE");
    std::vector<QProcess*> later;
    // All are launched before the first is waited for, so that they overlap.
    for (int i = 1; i <= kLaterStarts; ++i)
        later.push_back(starts.launch(QString::fromUtf8(VM_EXTERNAL_EDITOR_PROBE), {photos.at(i)}, environment,
                                      base + "/photos"));
    for (QProcess* start : later) EXPECT_EQ(starts.exitCode(start), 0) << start->readAllStandardError().constData();
    EXPECT_EQ(starts.exitCode(editor), 0);
}

}  // namespace

namespace {

TEST(ExternalEditorStarts, WithoutADisplayTheReasonGoesToStandardError) {
    static int argc = 1;
    static char arg0[] = "vm_external_editor_starts_tests";
    static char* argv[] = {arg0, nullptr};
    QCoreApplication app(argc, argv);
    const QString base = fromEnv("TEST_TMPDIR") + QStringLiteral("/d");
    for (const char* folder : {"user", "tmp", "run", "photos"}) QDir().mkpath(base + "/" + folder);
    QFile::setPermissions(base + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment environment = programtest::privateUserEnvironment(base);
    // The xcb platform needs an X server, and without DISPLAY it has none to connect to.
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    programtest::Starts starts(kGuardMs);
    QProcess* editor = starts.launch(QString::fromUtf8(VM_EXTERNAL_EDITOR_PROBE), {}, environment, base + "/photos");
    // Qt by itself aborts when no platform plugin can be loaded; the program is expected to end
    // normally with 1 instead.
    EXPECT_EQ(starts.exitCode(editor), 1);
    const QByteArray said = editor->readAllStandardError();
    EXPECT_TRUE(said.contains("cannot start")) << said.constData();
    EXPECT_TRUE(said.contains("display")) << said.constData();
}

}  // namespace
