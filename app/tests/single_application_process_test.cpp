// Starts of a program as separate processes: the probe runs the single-instance
// application and prints its role and what it receives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSharedMemory>
#include <QProcess>
#include <QProcessEnvironment>
#include <cstring>
#include <memory>

#include "app/SingleApplicationPrivate.h"
#include "app/StartLock.h"

namespace {

// Guards against a hang only; every wait ends on the awaited line.
constexpr int kGuardMs = 30000;

class Probe {
public:
    explicit Probe(const QStringList& arguments) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // No window is shown; the minimal platform, unlike the offscreen one, leaves
        // nothing for the leak checker of the sanitizer build at exit.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("minimal"));
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QString::fromUtf8(VM_SINGLE_APPLICATION_PROBE), arguments);
    }
    ~Probe() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(kGuardMs);
        }
    }
    bool started() { return process_.waitForStarted(kGuardMs); }
    void write(const QByteArray& bytes) {
        process_.write(bytes);
        process_.waitForBytesWritten(kGuardMs);
    }
    // The next line that starts with prefix (earlier lines are consumed); empty when the
    // process ends without one.
    QByteArray waitLine(const QByteArray& prefix) {
        const QDeadlineTimer deadline(kGuardMs);
        for (;;) {
            while (process_.canReadLine()) {
                const QByteArray line = process_.readLine().trimmed();
                if (line.startsWith(prefix)) return line;
            }
            if (deadline.hasExpired()) return {};
            if (!process_.waitForReadyRead(static_cast<int>(deadline.remainingTime())) && !process_.canReadLine())
                return {};
        }
    }
    // Bytes of the messages from one instance, joined, until they make up expected (the
    // protocol does not frame them, so they may arrive in pieces).
    QByteArray waitMessage(quint32 instance, const QByteArray& expected) {
        QByteArray joined;
        const QByteArray prefix = "message " + QByteArray::number(instance) + " ";
        while (joined.size() < expected.size()) {
            const QByteArray line = waitLine(prefix);
            if (line.isEmpty()) break;
            joined += QByteArray::fromHex(line.mid(prefix.size()));
        }
        return joined;
    }
    bool finished(int* exitCode) {
        if (process_.state() != QProcess::NotRunning && !process_.waitForFinished(kGuardMs)) return false;
        *exitCode = process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
        return true;
    }
    qint64 processId() const { return process_.processId(); }
    // Whether the process waits for the lock on lockFile before it ends: the system lists
    // such a waiter in /proc/locks. Looked at until one of the two has happened.
    bool waitsForLockBeforeEnding(const QString& lockFile) {
        struct stat st {};
        if (::stat(QFile::encodeName(lockFile).constData(), &st) != 0) return false;
        const QByteArray pid = QByteArray::number(processId());
        const QByteArray inode = ':' + QByteArray::number(static_cast<qulonglong>(st.st_ino));
        const QDeadlineTimer deadline(kGuardMs);
        while (!deadline.hasExpired()) {
            QFile locks(QStringLiteral("/proc/locks"));
            if (!locks.open(QIODevice::ReadOnly)) return false;
            // "1: -> FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF"
            for (const QByteArray& line : locks.readAll().split('\n')) {
                const QList<QByteArray> fields = line.simplified().split(' ');
                if (fields.size() > 6 && fields[1] == "->" && fields[2] == "FLOCK" && fields[5] == pid &&
                    fields[6].endsWith(inode))
                    return true;
            }
            // Ends the look early when the process has ended.
            if (process_.waitForFinished(10)) return false;
        }
        return false;
    }
    void killHard() {
        process_.kill();  // SIGKILL: nothing of the program runs any more
        process_.waitForFinished(kGuardMs);
    }

private:
    QProcess process_;
};

class SingleApplicationProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        static int argc = 1;
        static char arg0[] = "vm_single_application_tests";
        static char* argv[] = {arg0, nullptr};
        app_ = std::make_unique<QCoreApplication>(argc, argv);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Unique per test and process, so parallel test runs never meet.
        name_ = QStringLiteral("vm-single-%1-%2").arg(getpid()).arg(QString::fromLatin1(info->name()));
    }
    void TearDown() override {
        // Every start has ended: nothing holds the start lock file any more.
        QFile::remove(startLockPath());
        app_.reset();
    }
    QString startLockPath() const {
        return startlock::userFolder() + QLatin1Char('/') + probeServerName() + QStringLiteral(".lock");
    }
    // The name under which the probe's starts meet.
    QString probeServerName() const {
        return SingleApplicationPrivate::computeServerName(
            SingleApplication::perUser, name_, QStringLiteral("Corvanta"), QString(), QStringLiteral("1.0"),
            QFileInfo(QString::fromUtf8(VM_SINGLE_APPLICATION_PROBE)).canonicalFilePath(),
            SingleApplicationPrivate::currentUserName());
    }
    std::unique_ptr<QCoreApplication> app_;
    QString name_;
};

}  // namespace

TEST_F(SingleApplicationProcesses, TwoStartsAtOnceGiveOnePrimary) {
    Probe a({name_, QStringLiteral("--wait")});
    Probe b({name_, QStringLiteral("--wait")});
    ASSERT_TRUE(a.started());
    ASSERT_TRUE(b.started());
    // Both are held before their application object exists; release them together.
    a.write("go\n");
    b.write("go\n");
    const QByteArray roleA = a.waitLine("role");
    const QByteArray roleB = b.waitLine("role");
    const QList<QByteArray> roles{roleA, roleB};
    EXPECT_EQ(roles.count("role primary"), 1) << roleA.constData() << " / " << roleB.constData();
    EXPECT_EQ(roles.count("role secondary 1"), 1) << roleA.constData() << " / " << roleB.constData();

    Probe& primary = roleA == "role primary" ? a : b;
    Probe& secondary = roleA == "role primary" ? b : a;
    int code = -1;
    ASSERT_TRUE(secondary.finished(&code));
    EXPECT_EQ(code, 0);
    primary.write("quit\n");
    ASSERT_TRUE(primary.finished(&code));
    EXPECT_EQ(code, 0);
}

TEST_F(SingleApplicationProcesses, LaterStartHandsItsBytesToThePrimary) {
    Probe first({name_});
    ASSERT_EQ(first.waitLine("role"), "role primary");
    const QByteArray files = "2\n/photos/a b.jpg\n/photos/c.jpg";
    Probe second({name_, QStringLiteral("--send"), QString::fromUtf8(files)});
    EXPECT_EQ(second.waitLine("role"), "role secondary 1");
    EXPECT_EQ(second.waitLine("sent"), "sent 1");
    EXPECT_EQ(first.waitMessage(1, files), files);
    int code = -1;
    ASSERT_TRUE(second.finished(&code));
    EXPECT_EQ(code, 0);

    Probe third({name_, QStringLiteral("--send"), QStringLiteral("next")});
    EXPECT_EQ(third.waitLine("role"), "role secondary 2");
    EXPECT_EQ(first.waitMessage(2, "next"), QByteArray("next"));
    // Every start ends on its own before the primary does: the last one to let go of the
    // block removes it.
    ASSERT_TRUE(third.finished(&code));
    EXPECT_EQ(code, 0);
    first.write("quit\n");
    ASSERT_TRUE(first.finished(&code));
    EXPECT_EQ(code, 0);
}

// A program whose window has closed may take a while to end (its workers finish). A start
// meanwhile must open a window of its own instead of handing its files to a process that
// no longer shows any.
TEST_F(SingleApplicationProcesses, StartWhileAClosedPrimaryWindsDownBecomesThePrimary) {
    Probe closing({name_, QStringLiteral("--linger")});
    ASSERT_EQ(closing.waitLine("role"), "role primary");
    closing.write("quit\n");
    ASSERT_EQ(closing.waitLine("resigned"), "resigned");

    Probe next({name_});
    EXPECT_EQ(next.waitLine("role"), "role primary");
    Probe later({name_, QStringLiteral("--send"), QStringLiteral("to the new window")});
    EXPECT_EQ(later.waitLine("role"), "role secondary 1");
    EXPECT_EQ(next.waitMessage(1, "to the new window"), QByteArray("to the new window"));
    int code = -1;
    ASSERT_TRUE(later.finished(&code));

    // The old process ending does not take the role from the new primary.
    closing.write("end\n");
    ASSERT_TRUE(closing.finished(&code));
    EXPECT_EQ(code, 0);
    Probe last({name_, QStringLiteral("--send"), QStringLiteral("still here")});
    EXPECT_EQ(last.waitLine("role"), "role secondary 2");
    EXPECT_EQ(next.waitMessage(2, "still here"), QByteArray("still here"));
    ASSERT_TRUE(last.finished(&code));
    next.write("quit\n");
    ASSERT_TRUE(next.finished(&code));
    EXPECT_EQ(code, 0);
}

// A primary killed outright leaves its block behind, consistent and naming it. The next
// start must take over at once instead of handing its files to nobody.
TEST_F(SingleApplicationProcesses, StartAfterAKilledPrimaryTakesOver) {
    {
        Probe crashed({name_});
        ASSERT_EQ(crashed.waitLine("role"), "role primary");
        crashed.killHard();
    }
    Probe next({name_});
    ASSERT_EQ(next.waitLine("role"), "role primary");

    Probe later({name_, QStringLiteral("--send"), QStringLiteral("after the crash")});
    EXPECT_EQ(later.waitLine("role"), "role secondary 1");
    EXPECT_EQ(later.waitLine("sent"), "sent 1");
    EXPECT_EQ(next.waitMessage(1, "after the crash"), QByteArray("after the crash"));
    int code = -1;
    ASSERT_TRUE(later.finished(&code));
    next.write("quit\n");
    ASSERT_TRUE(next.finished(&code));
    EXPECT_EQ(code, 0);
}

// The primary dies after a later start registered and before its message: the message
// does not get through, and the later start takes the primary's place.
TEST_F(SingleApplicationProcesses, LaterStartWhosePrimaryDiedBeforeItsMessageTakesOver) {
    Probe crashed({name_});
    ASSERT_EQ(crashed.waitLine("role"), "role primary");
    Probe later({name_, QStringLiteral("--send-after-line"), QStringLiteral("my files")});
    ASSERT_EQ(later.waitLine("role"), "role secondary 1");
    crashed.killHard();
    later.write("\n");
    EXPECT_EQ(later.waitLine("sent"), "sent 0");
    EXPECT_EQ(later.waitLine("takeover"), "takeover 1");
    EXPECT_EQ(later.waitLine("role"), "role primary");

    // It is the primary for the next start.
    Probe next({name_, QStringLiteral("--send"), QStringLiteral("to the new primary")});
    EXPECT_EQ(next.waitLine("role"), "role secondary 1");
    EXPECT_EQ(next.waitLine("sent"), "sent 1");
    EXPECT_EQ(later.waitMessage(1, "to the new primary"), QByteArray("to the new primary"));
    int code = -1;
    ASSERT_TRUE(next.finished(&code));
    later.write("quit\n");
    ASSERT_TRUE(later.finished(&code));
    EXPECT_EQ(code, 0);
}

// A start that ends lets go of the block, and with it the key file and the semaphore of
// the block's lock, which it made when it attached. A start that creates or attaches
// meanwhile finds them half removed and cannot start: an ending start waits while another
// holds the start lock (here this test, as a start deciding its role would).
TEST_F(SingleApplicationProcesses, AStartEndingWhileAnotherDecidesWaitsForTheStartLock) {
    const struct {
        const char* what;
        QStringList arguments;
        QByteArray role;
        // Written, and its answer awaited, before the start lock is taken.
        QByteArray before;
        QByteArray beforeAnswer;
        // Ends the start.
        QByteArray last;
    } cases[] = {
        {"a later start after its message", {QStringLiteral("--send-after-line"), QStringLiteral("bye")},
         "role secondary 1", {}, {}, "\n"},
        {"a primary that stopped serving", {QStringLiteral("--linger")}, "role primary", "quit\n", "resigned",
         "end\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Probe> primary;
        if (c.role != "role primary") {
            primary = std::make_unique<Probe>(QStringList{name_});
            ASSERT_EQ(primary->waitLine("role"), "role primary");
        }
        Probe ending(QStringList{name_} + c.arguments);
        ASSERT_EQ(ending.waitLine("role"), c.role);
        if (!c.before.isEmpty()) {
            ending.write(c.before);
            ASSERT_EQ(ending.waitLine(c.beforeAnswer), c.beforeAnswer);
        }
        startlock::FileLock deciding(startLockPath());
        ASSERT_TRUE(deciding.lock(kGuardMs)) << qPrintable(deciding.errorText());
        ending.write(c.last);
        EXPECT_TRUE(ending.waitsForLockBeforeEnding(startLockPath()))
            << "it let go of the block while another start held the start lock";
        deciding.unlock();
        int code = -1;
        ASSERT_TRUE(ending.finished(&code));
        EXPECT_EQ(code, 0);

        // The block serves the next start.
        Probe next({name_, QStringLiteral("--send"), QStringLiteral("next")});
        Probe& serving = primary ? *primary : next;
        if (primary) {
            EXPECT_EQ(next.waitLine("role"), "role secondary 2");
            EXPECT_EQ(serving.waitMessage(2, "next"), QByteArray("next"));
            ASSERT_TRUE(next.finished(&code));
            EXPECT_EQ(code, 0);
        } else {
            EXPECT_EQ(next.waitLine("role"), "role primary");
        }
        serving.write("quit\n");
        ASSERT_TRUE(serving.finished(&code));
        EXPECT_EQ(code, 0);
    }
}

TEST_F(SingleApplicationProcesses, StartThatMayNotRunAnnouncesItselfAndEnds) {
    Probe first({name_});
    ASSERT_EQ(first.waitLine("role"), "role primary");
    {
        Probe refused({name_, QStringLiteral("--single")});
        int code = -1;
        ASSERT_TRUE(refused.finished(&code));
        EXPECT_EQ(code, 0);
        EXPECT_EQ(refused.waitLine("role"), QByteArray()) << "it ends inside the application object";
        EXPECT_EQ(first.waitLine("started"), "started");
    }
    // With the primary killed there is nobody to announce itself to: this start runs.
    first.killHard();
    Probe next({name_, QStringLiteral("--single")});
    EXPECT_EQ(next.waitLine("role"), "role primary");
    next.write("quit\n");
    int code = -1;
    ASSERT_TRUE(next.finished(&code));
    EXPECT_EQ(code, 0);
}

// A block torn by a primary that died while writing it is waited on for five seconds
// (its writer might still finish) and then initialised again.
TEST_F(SingleApplicationProcesses, TornBlockIsTakenOverAfterTheWait) {
    QSharedMemory torn(probeServerName());
    ASSERT_TRUE(torn.create(sizeof(InstancesBlock))) << qPrintable(torn.errorString());
    ASSERT_TRUE(torn.lock());
    std::memset(torn.data(), 0xAB, sizeof(InstancesBlock));
    ASSERT_FALSE(SingleApplicationPrivate::isConsistent(*static_cast<const InstancesBlock*>(torn.constData())));
    torn.unlock();

    QElapsedTimer elapsed;
    elapsed.start();
    Probe next({name_});
    ASSERT_EQ(next.waitLine("role"), "role primary");
    EXPECT_GE(elapsed.elapsed(), 5000) << "taken over before the torn block's writer could have finished";
    ASSERT_TRUE(torn.lock());
    const auto* block = static_cast<const InstancesBlock*>(torn.constData());
    EXPECT_TRUE(SingleApplicationPrivate::isConsistent(*block));
    EXPECT_EQ(block->primary, 1);
    EXPECT_EQ(block->primaryProcessId, next.processId());
    torn.unlock();
    next.write("quit\n");
    int code = -1;
    ASSERT_TRUE(next.finished(&code));
    EXPECT_EQ(code, 0);
}
