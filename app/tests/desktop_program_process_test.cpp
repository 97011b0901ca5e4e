// Starts of the desktop program itself, each test in a home and temporary folder of its
// own (the lock file, the single-instance block and its server live in the temporary
// folder), on the offscreen platform. What a start did is read from the program's log.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSharedMemory>
#include <QThread>
#include <memory>

#include "app/SingleApplicationPrivate.h"
#include "program_process_support.h"

namespace {

// Guards against a hang only; every wait ends on what it waits for.
constexpr int kGuardMs = 60000;

QString fromEnv(const char* name) {
    const char* value = std::getenv(name);
    return QString::fromUtf8(value ? value : "");
}

class DesktopProgramProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        static int argc = 1;
        static char arg0[] = "vm_desktop_program_process_tests";
        static char* argv[] = {arg0, nullptr};
        app_ = std::make_unique<QCoreApplication>(argc, argv);
        // Short: the local server's socket lives in the temporary folder, and a socket
        // path is limited to 107 bytes.
        static int run = 0;
        base_ = fromEnv("TEST_TMPDIR") + QStringLiteral("/p%1").arg(++run);
        for (const char* folder : {"user", "tmp", "run", "photos"}) QDir().mkpath(base_ + "/" + folder);
        QFile::setPermissions(base_ + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString source = fromEnv("VM_SOURCE_DIR") + "/platform/core/tests/data/";
        QFile::copy(source + "chelsea.jpg", photo("a.jpg"));
        QFile::copy(source + "rocket.jpg", photo("b.jpg"));
        QFile::copy(source + "studio_portrait.jpg", photo("c.jpg"));
    }
    void TearDown() override {
        for (auto& process : processes_) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(kGuardMs);
            }
        }
        processes_.clear();
        releaseInstancesBlock();
        app_.reset();
    }
    // A killed program leaves its single-instance block behind; the last one to detach
    // from it removes it.
    void releaseInstancesBlock() {
        const QByteArray tmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", (base_ + "/tmp").toUtf8());
        const QString name = SingleApplicationPrivate::computeServerName(
            SingleApplication::perUser, QStringLiteral("Velmora Trovane"), QStringLiteral("Corvanta"), QString(),
            QStringLiteral("3.6.1.1299"), QFileInfo(QString::fromUtf8(VM_DESKTOP_PROGRAM)).canonicalFilePath(),
            SingleApplicationPrivate::currentUserName());
        {
            QSharedMemory block(name);
            if (block.attach()) block.detach();
        }
        if (tmp.isNull()) qunsetenv("TMPDIR");
        else qputenv("TMPDIR", tmp);
    }
    QString photo(const QString& name) const { return base_ + "/photos/" + name; }
    QString logText() const {
        QFile log(base_ + "/user/.local/share/Corvanta/Velmora Shared/VelmoraOmniraV3.log");
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }
    // Waits until the log holds `text` `count` times.
    bool waitForLog(const QString& text, int count = 1) const {
        const QDeadlineTimer deadline(kGuardMs);
        while (logText().count(text) < count) {
            if (deadline.hasExpired()) return false;
            QThread::msleep(20);
        }
        return true;
    }
    QProcess* start(const QStringList& arguments) {
        auto process = std::make_unique<QProcess>();
        programtest::startAsPrivateUser(*process, base_, QString::fromUtf8(VM_DESKTOP_PROGRAM), arguments,
                                        QProcess::ForwardedChannels);
        EXPECT_TRUE(process->waitForStarted(kGuardMs));
        processes_.push_back(std::move(process));
        return processes_.back().get();
    }
    static int exitCode(QProcess* process) { return programtest::exitCodeWithin(*process, kGuardMs); }

    std::unique_ptr<QCoreApplication> app_;
    QString base_;
    std::vector<std::unique_ptr<QProcess>> processes_;
};

TEST_F(DesktopProgramProcesses, AnOptionEndsTheStartWithStatus1) {
    EXPECT_EQ(exitCode(start({"-x"})), 1);
}

TEST_F(DesktopProgramProcesses, LaterStartHandsItsFilesOverAndAStartAfterAKilledPrimaryTakesOver) {
    QProcess* first = start({"a.jpg"});
    ASSERT_TRUE(waitForLog("NORVEL handle OK"));
    // Relative names reach the running program as the paths the later start meant.
    QProcess* second = start({"b.jpg"});
    EXPECT_EQ(exitCode(second), 0);
    EXPECT_TRUE(waitForLog("Files from a later start: (\"" + photo("b.jpg") + "\")"));
    EXPECT_EQ(first->state(), QProcess::Running);

    first->kill();
    first->waitForFinished(kGuardMs);
    QProcess* third = start({"c.jpg"});
    // The third start becomes the program: it loads the RAW library and keeps running.
    ASSERT_TRUE(waitForLog("NORVEL handle OK", 2));
    QProcess* fourth = start({photo("a.jpg")});
    EXPECT_EQ(exitCode(fourth), 0);
    EXPECT_TRUE(waitForLog("Files from a later start: (\"" + photo("a.jpg") + "\")"));
    EXPECT_EQ(third->state(), QProcess::Running);
}

}  // namespace
