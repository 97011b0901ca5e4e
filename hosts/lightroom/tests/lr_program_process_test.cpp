// The external editor started as the catalogue program starts it: the paths of the
// files to edit as positional arguments, each test in a home and temporary folder of
// its own, on the offscreen platform. A scripted user (the program's automation
// switches) applies or cancels; the tests wait on what the program writes to standard
// error and on its exit.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <memory>
#include <string>
#include <vector>

#include "metrics/Persister.h"
#include "program_process_support.h"

namespace {

// Guards against a hang only; every wait ends on what it waits for.
constexpr int kGuardMs = 120000;

QString fromEnv(const char* name) {
    const char* value = std::getenv(name);
    return QString::fromUtf8(value ? value : "");
}

QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class ExternalEditorProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        static int argc = 1;
        static char arg0[] = "vm_external_editor_process_tests";
        static char* argv[] = {arg0, nullptr};
        app_ = std::make_unique<QCoreApplication>(argc, argv);
        // Short: the single-instance socket lives in the temporary folder.
        // Each case starts from an empty folder, also when the cases run in one process.
        const QString root = fromEnv("TEST_TMPDIR").isEmpty() ? QDir::tempPath() : fromEnv("TEST_TMPDIR");
        base_ = root + QStringLiteral("/lr");
        QDir(base_).removeRecursively();
        for (const char* folder : {"user", "tmp", "run", "photos"}) QDir().mkpath(base_ + "/" + folder);
        QFile::setPermissions(base_ + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString source = fromEnv("VM_SOURCE_DIR") + "/platform/core/tests/data/";
        QFile::copy(source + "chelsea.jpg", photo("a.jpg"));
        QFile::copy(source + "rocket.jpg", photo("b.jpg"));
        QFile::copy(source + "studio_portrait.jpg", photo("c.jpg"));
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
            QFile::setPermissions(photo(name), QFile::ReadOwner | QFile::WriteOwner);
        original_ = bytesOf(photo("a.jpg"));
    }
    void TearDown() override {
        for (auto& process : processes_) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(kGuardMs);
            }
        }
        processes_.clear();
        app_.reset();
    }
    QString photo(const QString& name) const { return base_ + "/photos/" + name; }
    QString lastUsed() const { return base_ + "/user/.local/share/Corvanta/Velmora Trovane/lastused.preset"; }
    QProcess* start(const QStringList& arguments, const QString& automation = QString()) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = programtest::privateUserEnvironment(base_);
        environment.remove("VELMORA_LR_AUTOMATE");
        if (!automation.isEmpty()) environment.insert("VELMORA_LR_AUTOMATE", automation);
        process->setProcessEnvironment(environment);
        process->setWorkingDirectory(base_ + "/photos");
        process->setReadChannel(QProcess::StandardError);
        process->start(QString::fromUtf8(VM_EXTERNAL_EDITOR), arguments);
        EXPECT_TRUE(process->waitForStarted(kGuardMs));
        processes_.push_back(std::move(process));
        return processes_.back().get();
    }
    // Reads the program's standard error until a line holds `text`.
    static bool waitForLine(QProcess* process, const QByteArray& text, QByteArray* seen) {
        while (!seen->contains(text)) {
            if (process->state() == QProcess::NotRunning) {
                *seen += process->readAllStandardError();
                return seen->contains(text);
            }
            if (!process->waitForReadyRead(kGuardMs)) return false;
            *seen += process->readAllStandardError();
        }
        return true;
    }
    static int exitCode(QProcess* process) {
        if (!process->waitForFinished(kGuardMs)) return -1000;
        return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1001;
    }

    std::unique_ptr<QCoreApplication> app_;
    QString base_;
    QByteArray original_;
    std::vector<std::unique_ptr<QProcess>> processes_;
};

// A start lock that cannot be had (here a folder stands in its place in the user's own
// folder) ends the start with -1 and the reason, and writes nothing.
TEST_F(ExternalEditorProcesses, AStartLockThatCannotBeHadEndsTheStartWithMinusOneAndTheReason) {
    ASSERT_TRUE(QDir().mkpath(base_ + "/run/VelmoraLightRoomTrovanePlugin.lock"));
    QProcess* editor = start({photo("a.jpg")}, "apply");
    EXPECT_EQ(exitCode(editor), 255);
    const QByteArray said = editor->readAllStandardError();
    EXPECT_TRUE(said.contains("start lock cannot be taken")) << said.constData();
    EXPECT_EQ(bytesOf(photo("a.jpg")), original_);
}

TEST_F(ExternalEditorProcesses, ApplyRewritesTheHandedFilesInPlaceAndEndsWithZero) {
    const QByteArray b = bytesOf(photo("b.jpg")), c = bytesOf(photo("c.jpg"));
    QProcess* editor = start({"a.jpg", "b.jpg", "c.jpg"}, "apply:3");
    EXPECT_EQ(exitCode(editor), 0);
    EXPECT_NE(bytesOf(photo("a.jpg")), original_);
    EXPECT_NE(bytesOf(photo("b.jpg")), b);
    EXPECT_NE(bytesOf(photo("c.jpg")), c);
    EXPECT_TRUE(QFile::exists(lastUsed()));
}

TEST_F(ExternalEditorProcesses, ALaterStartHandsItsFilesToTheRunningEditor) {
    const QByteArray b = bytesOf(photo("b.jpg"));
    // The first applies once it holds both photos.
    QProcess* first = start({"a.jpg"}, "apply:2");
    QByteArray said;
    ASSERT_TRUE(waitForLine(first, "ready", &said)) << said.toStdString();
    QProcess* second = start({"b.jpg"});
    EXPECT_EQ(exitCode(second), 0);
    EXPECT_EQ(exitCode(first), 0);
    EXPECT_NE(bytesOf(photo("a.jpg")), original_);
    EXPECT_NE(bytesOf(photo("b.jpg")), b);
}

TEST_F(ExternalEditorProcesses, CancelWritesNothingAndEndsWithZero) {
    EXPECT_EQ(exitCode(start({"a.jpg"}, "cancel")), 0);
    EXPECT_EQ(bytesOf(photo("a.jpg")), original_);
    EXPECT_FALSE(QFile::exists(lastUsed()));
}

TEST_F(ExternalEditorProcesses, OnlyCameraRawFilesEndTheStartWithOne) {
    QFile::copy(photo("a.jpg"), photo("d.cr2"));
    QProcess* editor = start({"d.cr2"}, "apply");
    QByteArray said;
    EXPECT_TRUE(waitForLine(editor, "unsupported format", &said)) << said.toStdString();
    EXPECT_EQ(exitCode(editor), 1);
}

// The usage store is read when the window closes: a stored event nested past any reader's
// limit and a client id that names another folder must neither end the program abnormally
// nor move the batch file out of its folder.
TEST_F(ExternalEditorProcesses, AHostileUsageStoreLetsTheWindowCloseNormally) {
    const QString appData = base_ + "/user/.local/share/Corvanta/Velmora Trovane";
    ASSERT_TRUE(QDir().mkpath(appData));
    {
        Persister store((appData + "/metrics.db").toStdString());
        store.setClientId("../../../escape/planted");
        for (const size_t depth : {size_t(2000), size_t(100000)})
            store.storeEvent(std::string(depth, '[') + std::string(depth, ']'), "deep");
    }
    EXPECT_EQ(exitCode(start({"a.jpg"}, "cancel")), 0);
    EXPECT_EQ(bytesOf(photo("a.jpg")), original_);
    const QStringList batches =
        QDir(base_ + "/user/.cache/corvanta/apptrack").entryList({QStringLiteral("*.json")}, QDir::Files);
    EXPECT_EQ(batches.size(), 1) << batches.join(' ').toStdString();
    for (const QString& folder : {base_ + "/escape", base_ + "/user/escape", base_ + "/user/.cache/escape"})
        EXPECT_FALSE(QFileInfo::exists(folder)) << folder.toStdString();
}

}  // namespace
