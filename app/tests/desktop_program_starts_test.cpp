// Starts of the desktop program as users make them: many at once, under two users with a
// lock another user's killed start left, with names that are not UTF-8 or begin with a
// dash, after writes that were killed before their rename, and without a display. Each
// start is the program itself, driven through its standard input and output.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSharedMemory>
#include <QStandardPaths>
#include <ctime>
#include <memory>

#include "app/SingleApplicationPrivate.h"
#include "program_process_support.h"
#include "vmsys/files.h"

namespace {

// Guards against a hang only; every wait ends on what it waits for.
constexpr int kGuardMs = 180000;
constexpr int kBurst = 20;

QString fromEnv(const char* name) {
    return QString::fromLocal8Bit(qgetenv(name));
}

QString program() {
    return QString::fromUtf8(VM_DESKTOP_PROGRAM_PROBE);
}

void age(const QString& path) {
    const time_t then = ::time(nullptr) - 2 * 24 * 3600;
    const timespec times[2] = {{then, 0}, {then, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

void put(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class DesktopStarts : public ::testing::Test {
protected:
    void SetUp() override {
        static int argc = 1;
        static char arg0[] = "vm_desktop_program_starts_tests";
        static char* argv[] = {arg0, nullptr};
        vmsys::files::useExactFileNames();
        app_ = std::make_unique<QCoreApplication>(argc, argv);
        static int run = 0;
        // Short: a socket's path has at most 107 bytes.
        base_ = fromEnv("TEST_TMPDIR") + QStringLiteral("/s%1").arg(++run);
        makeUser(base_);
    }
    void TearDown() override {
        starts_.reset();
        // A killed program leaves its single-instance block behind.
        for (const QString& base : bases_) {
            const QByteArray tmp = qgetenv("TMPDIR");
            qputenv("TMPDIR", QFile::encodeName(base + "/tmp"));
            {
                QSharedMemory block(SingleApplicationPrivate::computeServerName(
                    SingleApplication::perUser, QStringLiteral("Velmora Trovane"), QStringLiteral("Corvanta"),
                    QString(), QStringLiteral("3.6.1.1299"), QFileInfo(program()).canonicalFilePath(),
                    SingleApplicationPrivate::currentUserName()));
                if (block.attach()) block.detach();
            }
            qputenv("TMPDIR", tmp);
        }
        app_.reset();
    }
    void makeUser(const QString& base) {
        bases_ << base;
        for (const char* folder : {"user", "tmp", "run", "photos"}) QDir().mkpath(base + "/" + folder);
        QFile::setPermissions(base + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QString photo(const QString& name, const QString& base = QString()) const {
        return (base.isEmpty() ? base_ : base) + "/photos/" + name;
    }
    void copyPhoto(const char* source, const QString& target) {
        ASSERT_TRUE(QFile::copy(fromEnv("VM_SOURCE_DIR") + "/platform/core/tests/data/" + QLatin1String(source), target));
    }
    QProcess* start(const QStringList& arguments, QProcessEnvironment environment = QProcessEnvironment()) {
        if (environment.isEmpty()) environment = programtest::privateUserEnvironment(base_);
        return starts_->launch(program(), arguments, environment, base_ + "/photos");
    }
    // The open files of the running window, as the system has their bytes.
    QList<QByteArray> openFiles(QProcess* window) {
        starts_->say(window, "list");
        return starts_->waitForLine(window, "open: ").mid(6).split('|');
    }
    // Polls the window until every one of `files` is open; the files still missing.
    QStringList waitUntilOpen(QProcess* window, const QStringList& files) {
        QStringList missing = files;
        const QDeadlineTimer deadline(kGuardMs);
        while (!missing.isEmpty() && !deadline.hasExpired() && window->state() == QProcess::Running) {
            const QList<QByteArray> open = openFiles(window);
            for (const QByteArray& path : open) missing.removeAll(QFile::decodeName(path));
        }
        return missing;
    }

    std::unique_ptr<QCoreApplication> app_;
    std::unique_ptr<programtest::Starts> starts_ = std::make_unique<programtest::Starts>(kGuardMs);
    QString base_;
    QStringList bases_;
};

TEST_F(DesktopStarts, TwentyStartsAtOnceAllHandTheirFilesToTheWindow) {
    copyPhoto("chelsea.jpg", photo("first.jpg"));
    QStringList later;
    for (int i = 0; i < kBurst; ++i) {
        later << photo(QStringLiteral("burst%1.jpg").arg(i, 2, 10, QLatin1Char('0')));
        copyPhoto("rocket.jpg", later.last());
    }
    QProcess* window = start({photo("first.jpg")});
    ASSERT_FALSE(starts_->waitForLine(window, "ready").isEmpty());
    std::vector<QProcess*> burst;
    for (const QString& file : later) burst.push_back(start({file}));
    for (QProcess* process : burst)
        EXPECT_EQ(starts_->exitCode(process), 0) << process->readAllStandardError().toStdString();
    EXPECT_EQ(waitUntilOpen(window, later), QStringList());
    starts_->say(window, "quit");
    EXPECT_EQ(starts_->exitCode(window), 0);
}

TEST_F(DesktopStarts, NamesThatAreNotUtf8OrBeginWithADashOpen) {
    const QString latin1 = QFile::decodeName(QByteArray("caf\xe9.jpg"));
    copyPhoto("chelsea.jpg", photo(latin1));
    copyPhoto("rocket.jpg", photo("-dash.jpg"));
    const QString handed = QFile::decodeName(QByteArray("later \xff\xfe.jpg"));
    copyPhoto("rocket.jpg", photo(handed));

    // Relative, as a user types them.
    QProcess* window = start({latin1, QStringLiteral("-dash.jpg")});
    ASSERT_FALSE(starts_->waitForLine(window, "ready").isEmpty());
    QProcess* later = start({handed});
    EXPECT_EQ(starts_->exitCode(later), 0);
    EXPECT_EQ(waitUntilOpen(window, {photo(latin1), photo("-dash.jpg"), photo(handed)}), QStringList());
    starts_->say(window, "quit");
    EXPECT_EQ(starts_->exitCode(window), 0);

    // An option the program does not have is still refused.
    QProcess* refused = start({QStringLiteral("--no-such-option")});
    EXPECT_EQ(starts_->exitCode(refused), 1);
}

TEST_F(DesktopStarts, AStartRemovesWhatWritesKilledBeforeTheirRenameLeft) {
    copyPhoto("chelsea.jpg", photo("p1.jpg"));
    const QString config = base_ + "/user/.config/Corvanta/";
    const QString cache = base_ + "/user/.cache/corvanta/apptrack/";
    const QStringList leftovers = {photo(".p1.jpg.FXmwFy.jpg"), photo(".p10_Velmora.jpg.Lqvitj.jpg"),
                                   config + "Velmora Trovane.conf.UqMJED", cache + ".events.json.Ab12Cd"};
    const QStringList kept = {photo(".notes.backup"), photo("p2.jpg.FXmwFy.jpg"), config + "Other.conf.UqMJED"};
    for (const QString& path : leftovers + kept) {
        put(path, "left");
        age(path);
    }
    put(photo(".p3.jpg.Xy12Zq.jpg"), "a write of another start, still running");

    QProcess* window = start({photo("p1.jpg")});
    ASSERT_FALSE(starts_->waitForLine(window, "ready").isEmpty());
    starts_->say(window, "quit");
    EXPECT_EQ(starts_->exitCode(window), 0);
    for (const QString& path : leftovers) EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    for (const QString& path : kept) EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    EXPECT_TRUE(QFileInfo::exists(photo(".p3.jpg.Xy12Zq.jpg")));
}

TEST_F(DesktopStarts, WithoutADisplayTheReasonGoesToStandardError) {
    QProcessEnvironment environment = programtest::privateUserEnvironment(base_);
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    QProcess* process = start({}, environment);
    process->setReadChannel(QProcess::StandardError);
    EXPECT_EQ(starts_->exitCode(process), 1);
    const QByteArray said = process->readAllStandardError();
    EXPECT_TRUE(said.contains("cannot start")) << said.constData();
    EXPECT_TRUE(said.contains("display")) << said.constData();
}

// Another user's start, killed while it held the start lock, left the lock file behind
// in the shared temporary folder, readable only to that user; this user's start goes on.
class TwoUsers : public DesktopStarts {
protected:
    static constexpr uid_t kOther = 64101;
    static constexpr uid_t kThis = 64102;
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "two users need root";
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) GTEST_SKIP() << "no setpriv";
        DesktopStarts::SetUp();
        // The other user may enter the test's folders; the shared temporary folder is
        // writable by all, as the system's is.
        for (QString folder = base_; folder.startsWith(fromEnv("TEST_TMPDIR")) && folder.size() > 1;
             folder = QFileInfo(folder).absolutePath())
            ::chmod(QFile::encodeName(folder).constData(), 0755);
        ::chmod(QFile::encodeName(fromEnv("TEST_TMPDIR")).constData(), 0755);
        shared_ = base_ + "/shared";
        QDir().mkpath(shared_);
        ::chmod(QFile::encodeName(shared_).constData(), 01777);
        put(shared_ + "/VelmoraLightRoomTrovanePlugin.lock", "4000000\nvelmora\nhost\n");
        ASSERT_EQ(::chown(QFile::encodeName(shared_ + "/VelmoraLightRoomTrovanePlugin.lock").constData(), kOther, kOther), 0);
        ::chmod(QFile::encodeName(shared_ + "/VelmoraLightRoomTrovanePlugin.lock").constData(), 0644);
        user_ = base_ + "/u";
        makeUser(user_);
        copyPhoto("chelsea.jpg", photo("chelsea.jpg", user_));
        chownTree(user_, kThis);
    }
    static void chownTree(const QString& folder, uid_t uid) {
        ::chown(QFile::encodeName(folder).constData(), uid, uid);
        for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            if (entry.isDir()) chownTree(entry.absoluteFilePath(), uid);
            else ::chown(QFile::encodeName(entry.absoluteFilePath()).constData(), uid, uid);
        }
    }
    // A start of this program by the second user, with the shared temporary folder.
    QProcess* startAsThisUser(bool runtimeFolder) {
        QProcessEnvironment environment = programtest::privateUserEnvironment(user_);
        environment.insert("TMPDIR", shared_);
        if (!runtimeFolder) environment.remove("XDG_RUNTIME_DIR");
        const QStringList arguments = {QStringLiteral("--reuid=%1").arg(kThis), QStringLiteral("--regid=%1").arg(kThis),
                                       QStringLiteral("--clear-groups"), program(), photo("chelsea.jpg", user_)};
        return starts_->launch(QStringLiteral("setpriv"), arguments, environment, user_ + "/photos");
    }
    QString shared_;
    QString user_;
};

TEST_F(TwoUsers, AnotherUsersKilledStartHoldsNoOneUp) {
    for (const bool runtimeFolder : {true, false}) {
        SCOPED_TRACE(runtimeFolder ? "with a runtime folder" : "under the temporary folder");
        QProcess* window = startAsThisUser(runtimeFolder);
        ASSERT_FALSE(starts_->waitForLine(window, "ready").isEmpty());
        starts_->say(window, "quit");
        EXPECT_EQ(starts_->exitCode(window), 0);
    }
    // The folder of its own below the temporary folder is this user's alone.
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(shared_ + QStringLiteral("/velmora-%1").arg(kThis)).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, kThis);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(TwoUsers, AFolderTheOtherUserMadeInItsPlaceEndsTheStartWithTheReason) {
    const QString planted = shared_ + QStringLiteral("/velmora-%1").arg(kThis);
    QDir().mkpath(planted);
    ASSERT_EQ(::chown(QFile::encodeName(planted).constData(), kOther, kOther), 0);
    ::chmod(QFile::encodeName(planted).constData(), 0777);
    QProcess* process = startAsThisUser(false);
    EXPECT_EQ(starts_->exitCode(process), 255);
    const QByteArray said = process->readAllStandardError();
    EXPECT_TRUE(said.contains("start lock cannot be taken")) << said.constData();
    EXPECT_TRUE(said.contains("belongs to another user")) << said.constData();
}

}  // namespace
