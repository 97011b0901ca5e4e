// Later starts of the desktop program whose files make the running window ask the user:
// the box is answered only after the later start has ended, as a user who reads it
// does. The window lives on, opens what it was handed and takes later starts again.
// Each start is the program itself, driven through its standard input and output.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSharedMemory>
#include <memory>
#include <vector>

#include "app/SingleApplicationPrivate.h"
#include "fixtures.h"
#include "program_process_support.h"

namespace {

// Guards against a hang only; every wait ends on what it waits for.
constexpr int kGuardMs = 120000;

QString fromEnv(const char* name) {
    return QString::fromLocal8Bit(qgetenv(name));
}

class HandOver : public ::testing::Test {
protected:
    void SetUp() override {
        static int argc = 1;
        static char arg0[] = "vm_desktop_program_handover_tests";
        static char* argv[] = {arg0, nullptr};
        app_ = std::make_unique<QCoreApplication>(argc, argv);
        // Short: the local server's socket lives in the temporary folder (107 bytes at most).
        base_ = fromEnv("TEST_TMPDIR") + QStringLiteral("/h");
        for (const char* folder : {"user", "tmp", "run", "photos"}) QDir().mkpath(base_ + "/" + folder);
        QFile::setPermissions(base_ + "/run",
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString source = fromEnv("VM_SOURCE_DIR") + "/platform/core/tests/data/";
        QFile::copy(source + "chelsea.jpg", photo("chelsea.jpg"));
        for (const char* name : {"later1.jpg", "later2.jpg", "later3.jpg"})
            QFile::copy(source + "rocket.jpg", photo(QLatin1String(name)));
        QFile notes(photo("notes.txt"));
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.write("shopping list\n");
        notes.close();
        for (const char* name : {"first.dng", "second.dng"})
            ASSERT_FALSE(fixtures::writeDng(photo(QLatin1String(name)).toStdString()).empty());
    }
    void TearDown() override {
        for (auto& process : processes_) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(kGuardMs);
            }
        }
        processes_.clear();
        // A killed program leaves its single-instance block behind.
        const QByteArray tmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", (base_ + "/tmp").toUtf8());
        {
            QSharedMemory block(SingleApplicationPrivate::computeServerName(
                SingleApplication::perUser, QStringLiteral("Velmora Trovane"), QStringLiteral("Corvanta"),
                QString(), QStringLiteral("3.6.1.1299"),
                QFileInfo(QString::fromUtf8(VM_DESKTOP_PROGRAM_PROBE)).canonicalFilePath(),
                SingleApplicationPrivate::currentUserName()));
            if (block.attach()) block.detach();
        }
        if (tmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", tmp);
        app_.reset();
    }
    QString photo(const QString& name) const { return base_ + "/photos/" + name; }

    QProcess* start(const QStringList& arguments) {
        auto process = std::make_unique<QProcess>();
        programtest::startAsPrivateUser(*process, base_, QString::fromUtf8(VM_DESKTOP_PROGRAM_PROBE), arguments,
                                        QProcess::ForwardedErrorChannel);
        EXPECT_TRUE(process->waitForStarted(kGuardMs));
        processes_.push_back(std::move(process));
        return processes_.back().get();
    }
    static int exitCode(QProcess* process) { return programtest::exitCodeWithin(*process, kGuardMs); }
    // The next line of the probe's output that starts with `prefix`; what came before it
    // goes into `seen`. Empty when the probe ended first.
    static QString waitForLine(QProcess* process, const QString& prefix, QString* seen = nullptr) {
        const QDeadlineTimer deadline(kGuardMs);
        for (;;) {
            while (process->canReadLine()) {
                const QString line = QString::fromUtf8(process->readLine()).trimmed();
                if (line.startsWith(prefix)) return line;
                if (seen) *seen += line + QLatin1Char('\n');
            }
            if (deadline.hasExpired() || process->state() == QProcess::NotRunning) return QString();
            process->waitForReadyRead(100);
        }
    }
    static void say(QProcess* process, const QString& line) {
        process->write((line + QLatin1Char('\n')).toUtf8());
        process->waitForBytesWritten(kGuardMs);
    }
    // The open files of the running window.
    static QStringList openFiles(QProcess* program) {
        say(program, QStringLiteral("list"));
        const QString line = waitForLine(program, QStringLiteral("open: "));
        return line.isEmpty() ? QStringList{QStringLiteral("<no answer>")}
                              : line.mid(6).split(QLatin1Char('|'));
    }

    std::unique_ptr<QCoreApplication> app_;
    QString base_;
    std::vector<std::unique_ptr<QProcess>> processes_;
};

TEST_F(HandOver, ABoxAnsweredAfterTheLaterStartEndedLeavesTheWindowRunning) {
    QProcess* program = start({photo("chelsea.jpg")});
    ASSERT_FALSE(waitForLine(program, QStringLiteral("ready")).isEmpty());
    struct Case {
        const char* handed;    // what the later start brings
        const char* box;       // a text of the box the window shows
        const char* answer;    // the button the user clicks
        bool opens;            // the handed file is open afterwards
        const char* thenNext;  // a start after the answer, whose file opens
    };
    const Case cases[] = {
        {"notes.txt", "One or more files are in unsupported format", "OK", false, "later1.jpg"},
        {"first.dng", "You are opening RAW files", "Open", true, "later2.jpg"},
        {"second.dng", "You are opening RAW files", "Develop", true, "later3.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handed);
        QProcess* later = start({QLatin1String(c.handed)});
        EXPECT_EQ(exitCode(later), 0);
        QString seen;
        const QString box = waitForLine(program, QStringLiteral("box: "), &seen);
        ASSERT_TRUE(box.contains(QLatin1String(c.box))) << box.toStdString() << "\n" << seen.toStdString();
        say(program, QStringLiteral("click ") + QLatin1String(c.answer));
        ASSERT_FALSE(waitForLine(program, QStringLiteral("answered")).isEmpty());

        const QStringList afterAnswer = openFiles(program);
        ASSERT_EQ(program->state(), QProcess::Running) << "the window died after the answer";
        EXPECT_EQ(afterAnswer.contains(photo(QLatin1String(c.handed))), c.opens)
            << afterAnswer.join(", ").toStdString();
        EXPECT_TRUE(afterAnswer.contains(photo("chelsea.jpg")));

        QProcess* next = start({QLatin1String(c.thenNext)});
        EXPECT_EQ(exitCode(next), 0);
        const QDeadlineTimer deadline(kGuardMs);
        QStringList open;
        do {
            open = openFiles(program);
        } while (!open.contains(photo(QLatin1String(c.thenNext))) && !deadline.hasExpired() &&
                 program->state() == QProcess::Running);
        EXPECT_TRUE(open.contains(photo(QLatin1String(c.thenNext)))) << open.join(", ").toStdString();
    }
    say(program, QStringLiteral("quit"));
    EXPECT_EQ(exitCode(program), 0);
}

}  // namespace
