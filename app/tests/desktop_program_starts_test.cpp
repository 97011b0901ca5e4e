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
#include <QProcess>
#include <QSharedMemory>
#include <QStandardPaths>
#include <ctime>
#include <memory>

#include "app/SingleApplicationPrivate.h"
#include "app/StartLock.h"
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
    const time_t then = ::time(nullptr) - 3 * 24 * 3600;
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

// The user's hidden files beside a photo, of both letter cases and with digits, stay;
// every kind of leftover the program's writes can leave goes.
TEST_F(DesktopStarts, AStartRemovesWhatWritesKilledBeforeTheirRenameLeftAndNothingElse) {
    copyPhoto("chelsea.jpg", photo("chelsea.jpg"));
    const QString config = base_ + "/user/.config/Corvanta/";
    const QString cache = base_ + "/user/.cache/corvanta/apptrack/";
    const QStringList leftovers = {
        photo(".chelsea.jpg.velmora-tmp-FXmwFy.jpg"), photo(".p6_Velmora.jpg.velmora-tmp-JOIWWT.jpg"),
        config + ".Velmora Trovane.conf.velmora-tmp-UqMJED", config + ".Velmora Trovane.conf.velmora-tmp-UqMJED.lock",
        config + "..Velmora Trovane.conf.velmora-tmp-UqMJED.velmora-tmp-zq81Ka",
        config + ".password.key.velmora-tmp-a0b1c2", cache + ".events.json.velmora-tmp-Ab12Cd",
        base_ + "/tmp/.settings-check.conf.velmora-tmp-PQrs12.conf"};
    const QStringList kept = {photo(".notes.Backup"),  photo(".album.Summer"),  photo(".todo.June24"),
                              photo(".list.2024v2"),   photo(".config.Editor"), photo(".notes.backup"),
                              photo(".p1.jpg.FXmwFy.jpg"), photo("p2.jpg.velmora-tmp-FXmwFy.jpg"),
                              config + "Velmora Trovane.conf.UqMJED"};
    for (const QString& path : leftovers + kept) {
        put(path, "left");
        age(path);
    }
    put(photo(".p3.jpg.velmora-tmp-Xy12Zq.jpg"), "a write of another start, still running");

    QProcess* window = start({photo("chelsea.jpg")});
    ASSERT_FALSE(starts_->waitForLine(window, "ready").isEmpty());
    starts_->say(window, "quit");
    EXPECT_EQ(starts_->exitCode(window), 0);
    for (const QString& path : leftovers) EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    for (const QString& path : kept) EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    EXPECT_TRUE(QFileInfo::exists(photo(".p3.jpg.velmora-tmp-Xy12Zq.jpg")));
}

// A start that finds the start lock held by another start says so on standard error
// after a few seconds, and goes on once the lock is free.
TEST_F(DesktopStarts, AStartThatWaitsForTheStartLockSaysSoAndGoesOnWhenItIsFree) {
    copyPhoto("chelsea.jpg", photo("chelsea.jpg"));
    startlock::FileLock held(base_ + "/run/VelmoraLightRoomTrovanePlugin.lock");
    ASSERT_TRUE(held.lock(0));
    QProcess* window = start({photo("chelsea.jpg")});
    window->setReadChannel(QProcess::StandardError);
    const QByteArray said = starts_->waitForLine(window, "Velmora: another start holds the start lock");
    EXPECT_TRUE(said.contains("waiting at most 57 s")) << said.constData();
    held.unlock();
    window->setReadChannel(QProcess::StandardOutput);
    ASSERT_FALSE(starts_->waitForLine(window, "ready").isEmpty());
    starts_->say(window, "quit");
    EXPECT_EQ(starts_->exitCode(window), 0);
}

// The user's own folder has a path so long that the single-instance socket's full name
// would not fit a local socket's 107 bytes: a later start still hands its file over.
TEST_F(DesktopStarts, ALaterStartHandsItsFileOverThroughADeepUserFolder) {
    QString deep = base_ + "/run";
    while (QFile::encodeName(deep).size() < 90) deep += "/d";
    // The toolkit itself needs the folder's path and 9 bytes to fit.
    if (QFile::encodeName(deep).size() > 98) GTEST_SKIP() << "the test's folder is too deep already";
    ASSERT_TRUE(QDir().mkpath(deep));
    ASSERT_EQ(::chmod(QFile::encodeName(deep).constData(), 0700), 0);
    copyPhoto("chelsea.jpg", photo("chelsea.jpg"));
    copyPhoto("rocket.jpg", photo("rocket.jpg"));
    QProcessEnvironment environment = programtest::privateUserEnvironment(base_);
    environment.insert("XDG_RUNTIME_DIR", deep);
    QProcess* window = start({photo("chelsea.jpg")}, environment);
    ASSERT_FALSE(starts_->waitForLine(window, "ready").isEmpty());
    QProcess* later = start({photo("rocket.jpg")}, environment);
    EXPECT_EQ(starts_->exitCode(later), 0);
    EXPECT_EQ(waitUntilOpen(window, {photo("chelsea.jpg"), photo("rocket.jpg")}), QStringList());
    starts_->say(window, "quit");
    EXPECT_EQ(starts_->exitCode(window), 0);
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
// in the shared temporary folder, readable only to that user; or that user made the
// folder this user's starts meet in. This user's start goes on either way.
//
// As root the second user is a real one (setpriv). Otherwise this user's starts run in
// a user namespace where this user is kThis, and what the other user made is a file or
// folder of root's (which shows there as another user's) mounted over the place.
class TwoUsers : public DesktopStarts {
protected:
    static constexpr uid_t kOther = 64101;
    static constexpr uid_t kThis = 64102;
    void SetUp() override {
        asRoot_ = ::geteuid() == 0;
        if (asRoot_) {
            if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
                GTEST_SKIP() << "no setpriv for a second user";
        } else {
            QProcess probe;
            probe.setProcessChannelMode(QProcess::MergedChannels);
            probe.start(QStringLiteral("unshare"),
                        {"-r", "-m", "sh", "-c",
                         "mount --rbind /usr /usr && mount --bind /etc/passwd /etc/passwd && exec " +
                             namespaceStep().join(' ') + " true"});
            if (!probe.waitForFinished(kGuardMs) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
                GTEST_SKIP() << "no user namespace for a second identity here: "
                             << (probe.errorString() + " " + QString::fromLocal8Bit(probe.readAll())).toStdString();
        }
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
        plantFile(shared_ + "/VelmoraLightRoomTrovanePlugin.lock", "4000000\nvelmora\nhost\n");
        user_ = base_ + "/u";
        makeUser(user_);
        copyPhoto("chelsea.jpg", photo("chelsea.jpg", user_));
        copyPhoto("rocket.jpg", photo("rocket.jpg", user_));
        if (asRoot_) chownTree(user_, kThis);
    }
    // The uid this user's files have outside the namespace.
    uid_t thisOwner() const { return asRoot_ ? kThis : ::geteuid(); }
    static QStringList namespaceStep() {
        return {QStringLiteral("unshare"), QStringLiteral("--map-user=%1").arg(kThis),
                QStringLiteral("--map-group=%1").arg(kThis)};
    }
    // A file (or folder) of the other user's at `path`.
    void plantFile(const QString& path, const QByteArray& bytes) {
        put(path, bytes);
        if (asRoot_) {
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), kOther, kOther), 0);
            ::chmod(QFile::encodeName(path).constData(), 0644);
        } else {
            mounts_ << QStringLiteral("/etc/passwd") << path;
        }
    }
    void plantFolder(const QString& path) {
        QDir().mkpath(path);
        if (asRoot_) {
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), kOther, kOther), 0);
            ::chmod(QFile::encodeName(path).constData(), 0777);
        } else {
            mounts_ << QStringLiteral("/usr") << path;
        }
    }
    static void chownTree(const QString& folder, uid_t uid) {
        ::chown(QFile::encodeName(folder).constData(), uid, uid);
        for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            if (entry.isDir()) chownTree(entry.absoluteFilePath(), uid);
            else ::chown(QFile::encodeName(entry.absoluteFilePath()).constData(), uid, uid);
        }
    }
    // A start of this program by the second user, with the shared temporary folder.
    QProcess* startAsThisUser(bool runtimeFolder, const QString& file) {
        QProcessEnvironment environment = programtest::privateUserEnvironment(user_);
        environment.insert("TMPDIR", shared_);
        if (!runtimeFolder) environment.remove("XDG_RUNTIME_DIR");
        if (asRoot_) {
            const QStringList arguments = {QStringLiteral("--reuid=%1").arg(kThis),
                                           QStringLiteral("--regid=%1").arg(kThis), QStringLiteral("--clear-groups"),
                                           program(), file};
            return starts_->launch(QStringLiteral("setpriv"), arguments, environment, user_ + "/photos");
        }
        QStringList arguments = {"-r", "-m", "sh", "-c",
                                 "while [ \"$1\" != -- ]; do mount --rbind \"$1\" \"$2\" || exit 77; shift 2; done; "
                                 "shift; exec \"$@\"",
                                 "sh"};
        arguments << mounts_ << QStringLiteral("--") << namespaceStep() << program() << file;
        return starts_->launch(QStringLiteral("unshare"), arguments, environment, user_ + "/photos");
    }
    bool asRoot_ = false;
    QStringList mounts_;  // pairs of what to mount and where, in the namespace
    QString shared_;
    QString user_;
};

TEST_F(TwoUsers, AnotherUsersKilledStartHoldsNoOneUp) {
    for (const bool runtimeFolder : {true, false}) {
        SCOPED_TRACE(runtimeFolder ? "with a runtime folder" : "under the temporary folder");
        QProcess* window = startAsThisUser(runtimeFolder, photo("chelsea.jpg", user_));
        ASSERT_FALSE(starts_->waitForLine(window, "ready").isEmpty())
            << window->readAllStandardError().toStdString();
        starts_->say(window, "quit");
        EXPECT_EQ(starts_->exitCode(window), 0);
    }
    // The folder of its own below the temporary folder is this user's alone.
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(shared_ + QStringLiteral("/velmora-%1").arg(kThis)).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, thisOwner());
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// The other user made the folder this user's starts would meet in: it is refused, and
// the starts meet in a folder below this user's cache folder instead, where a later
// start still hands its files to the running window.
TEST_F(TwoUsers, AFolderTheOtherUserMadeInItsPlaceIsRefusedAndTheStartsMeetInTheCache) {
    const QString planted = shared_ + QStringLiteral("/velmora-%1").arg(kThis);
    plantFolder(planted);
    QProcess* window = startAsThisUser(false, photo("chelsea.jpg", user_));
    ASSERT_FALSE(starts_->waitForLine(window, "ready").isEmpty())
        << window->readAllStandardError().toStdString();
    QProcess* later = startAsThisUser(false, photo("rocket.jpg", user_));
    EXPECT_EQ(starts_->exitCode(later), 0) << later->readAllStandardError().toStdString();
    EXPECT_EQ(waitUntilOpen(window, {photo("chelsea.jpg", user_), photo("rocket.jpg", user_)}), QStringList());
    starts_->say(window, "quit");
    EXPECT_EQ(starts_->exitCode(window), 0);
    struct stat st {};
    const QString own = user_ + QStringLiteral("/user/.cache/velmora-%1").arg(kThis);
    ASSERT_EQ(::lstat(QFile::encodeName(own).constData(), &st), 0) << own.toStdString();
    EXPECT_EQ(st.st_uid, thisOwner());
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(QFileInfo::exists(own + "/VelmoraLightRoomTrovanePlugin.lock"));
    // Nothing was made in the other user's folder.
    EXPECT_EQ(QDir(planted).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

}  // namespace
