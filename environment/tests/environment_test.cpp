/*
 * Exercises the Environment functions against real files, processes and threads: paths, settings,
 * translations, formats, help pages, sibling programs and the log. One TemporaryHome points HOME,
 * the XDG folders, TMPDIR and the registry file into a fresh folder before the QCoreApplication is
 * made, and the fixture resets identity, plugin folder and formats before each test. Other process
 * state (product name, stored settings, message handler, held temporary folder and interface
 * language) carries over from test to test, so several tests put back what they changed or work
 * under application names of their own. The settings tests provoke failures with size limits, a
 * small disk, injected faults and a kill, then compare the file with its earlier bytes.
 */
#include "environment/environment.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTranslator>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <memory>
#include <thread>
#include <vector>

#include "vmsys/files_testing.h"
#include "vmsys/registry.h"

namespace {

// Every standard location points into one temporary home, set before Qt computes any
// path (QSettings and QStandardPaths read the environment once).
struct TemporaryHome {
    QString root;
    std::unique_ptr<QCoreApplication> app;
    // The order counts: the base folder is settled first, then the folder is made, then the
    // variables are set, and only then is the application built, which may already look at them.
    TemporaryHome() {
        // A folder of this run's own below the temporary folder the run was given.
        // Its own run of the tests (a child on a small disk) gets the same base, not the
        // TMPDIR below that is set for the program under test.
        const char* given = std::getenv("TEST_TMPDIR");
        // An empty variable counts as unset at both steps, so the base is TEST_TMPDIR, else
        // TMPDIR, else /tmp.
        if (!given || !*given) given = std::getenv("TMPDIR");
        const std::string base = given && *given ? given : "/tmp";
        // Stored even when it was unset before. With only TMPDIR=/var/tmp given, a child would
        // otherwise inherit the TMPDIR set further down, a folder that may not exist yet, and its
        // mkdtemp would fail.
        setenv("TEST_TMPDIR", base.c_str(), 1);
        std::string pattern = base + "/vm_env_test_XXXXXX";
        // mkdtemp replaces the six X in place, so it needs a writable buffer, and pattern holds
        // the real folder name only after success. Without a folder the run stops here, because
        // the tests would go on to write into the real home of whoever runs them.
        if (!mkdtemp(&pattern[0])) {
            std::fprintf(stderr, "no temporary folder could be made below %s\n", pattern.c_str());
            std::abort();
        }
        root = QString::fromLocal8Bit(pattern.c_str());
        qputenv("HOME", (root + "/home").toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (root + "/config").toLocal8Bit());
        qputenv("XDG_DATA_HOME", (root + "/data").toLocal8Bit());
        qputenv("XDG_CACHE_HOME", (root + "/cache").toLocal8Bit());
        // Neither this folder nor its parent is made here, so that the test of tempFolder() can
        // watch it being created.
        qputenv("TMPDIR", (root + "/tmp/not-yet").toLocal8Bit());
        qputenv("VM_REGISTRY_FILE", (root + "/registry.ini").toLocal8Bit());
        // Only the home folder is made; the configuration, data and cache folders are left for the
        // tested code to create.
        QDir().mkpath(root + "/home");
        // QCoreApplication keeps referring to argc and argv for as long as it lives, so both must
        // outlast this constructor. As in main, the array ends with a null pointer.
        static int argc = 1;
        static char arg0[] = "vm_environment_tests";
        static char* argv[] = {arg0, nullptr};
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    // The application is destroyed by hand because members are destroyed only after this body,
    // when the folders it may still use would be gone.
    ~TemporaryHome() {
        app.reset();
        QDir(root).removeRecursively();
    }
};

// The instance is made at the first call and destroyed at normal program exit, which is when the
// folder tree is removed. A death-test child ends by abort, which runs no destructors of statics,
// so it leaves its parent's tree in place.
TemporaryHome& home() {
    static TemporaryHome instance;
    return instance;
}

// Runs home() during static initialisation, before main starts any test. The comma operator drops
// the returned reference and leaves true as the value.
const bool kHomeReady = (home(), true);

class EnvironmentTest : public ::testing::Test {
protected:
    // Undoes what an earlier test did to the identity, the plugin folder and the format list, so
    // tests may change these three without cleaning up. Settings files and the product name are
    // not reset here.
    void SetUp() override {
        ASSERT_TRUE(kHomeReady);
        Environment::setApplicationIdentity("Corvanta", "Velmora Trovane", "3.6.1.1299");
        Environment::setPluginFolder(QString());
        Environment::setSupportedFormats({});
    }
    QString root() const { return home().root; }
};

// --- Paths --------------------------------------------------------------------

TEST_F(EnvironmentTest, JoinPathBuildsEachWindowsFolderWithOneSeparator) {
    struct Case {
        const char* base;
        const char* relative;
        const char* expected;
    };
    const Case cases[] = {
        {"/opt/velmora", "\\VMPlugin", "/opt/velmora/VMPlugin"},
        {"/opt/velmora/", "\\VMPlugin", "/opt/velmora/VMPlugin"},
        {"/opt/velmora/VMPlugin", "\\supportfiles\\Profiles\\Adobe.icm",
         "/opt/velmora/VMPlugin/supportfiles/Profiles/Adobe.icm"},
        {"/opt/velmora/VMPlugin", "/Looks", "/opt/velmora/VMPlugin/Looks"},
        {"/opt/velmora/VMPlugin", "\\lut\\\\Input\\", "/opt/velmora/VMPlugin/lut/Input"},
        {"/", "\\VMPlugin", "/VMPlugin"},
        {"/opt/velmora", "", "/opt/velmora"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Environment::joinPath(c.base, c.relative), QString(c.expected))
            << c.base << " + " << c.relative;
    }
    // From here on the folder is set explicitly; defaultPluginFolder() at the end must ignore it
    // and still answer from the folder of the program.
    Environment::setPluginFolder("/opt/velmora/VMPlugin");
    EXPECT_EQ(Environment::pluginPath("\\supportfiles\\Profiles\\ProPhotoRGB.icm"),
              "/opt/velmora/VMPlugin/supportfiles/Profiles/ProPhotoRGB.icm");
    EXPECT_EQ(Environment::supportFilesFolder(), "/opt/velmora/VMPlugin/supportfiles");
    EXPECT_EQ(Environment::defaultPluginFolder(), QCoreApplication::applicationDirPath() + "/VMPlugin");
}

TEST_F(EnvironmentTest, FoldersFollowTheSharedFolderLayout) {
    const QString data = root() + "/data";
    const QString shared = data + "/Corvanta/Velmora Shared/";
    EXPECT_EQ(Environment::appDataLocation(), data + "/Corvanta/Velmora Trovane");
    EXPECT_EQ(Environment::genericCacheLocation(), root() + "/cache");
    struct Case {
        const char* what;
        QString actual;
        QString expected;
    };
    // The expected texts also fix which paths end in a slash: the shared, looks, presets, uploads
    // and apptrack folders do, rawengine does not. Code that appends a file name depends on this
    // difference, so a change in either direction has to show here.
    const Case cases[] = {
        {"shared", Environment::sharedFolder(), shared},
        {"looks", Environment::looksFolder(), shared + "Looks/"},
        {"presets", Environment::userPresetsFolder(), shared + "presets-v3/"},
        {"uploads", Environment::pendingUploadsFolder(), shared + "PendingUploads/"},
        {"rawengine", Environment::rawEngineFolder(), shared + "rawengine"},
        {"log", Environment::logFilePath(), shared + "VelmoraOmniraV3.log"},
        {"apptrack", Environment::apptrackFolder(), root() + "/cache/corvanta/apptrack/"},
        {"lastused", Environment::lastUsedPresetPath(), data + "/Corvanta/Velmora Trovane/lastused.preset"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.what;
    EXPECT_EQ(Environment::logFileStem(), "VelmoraOmniraV3");

    // The paths above are compared as text only; from this call on they must also exist as
    // folders.
    Environment::createFolders();
    for (const QString& folder :
         {Environment::appDataLocation(), Environment::apptrackFolder(), Environment::userPresetsFolder(),
          Environment::looksFolder(), Environment::rawEngineFolder(), Environment::pendingUploadsFolder()}) {
        EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
    }
}

TEST_F(EnvironmentTest, QxEditionKeepsLooksBesideThePluginsAndSkipsUpdateChecks) {
    EXPECT_TRUE(Environment::isUpdateCheckAvailable());
    // The application name alone switches the edition. The looks folder then comes from the plugin
    // folder, without the trailing slash that the shared one has, and the next SetUp switches
    // back.
    Environment::setApplicationIdentity("Corvanta", "Velmora QX for Norvel NPX", "1");
    Environment::setPluginFolder("/opt/qx/VMPlugin");
    EXPECT_EQ(Environment::looksFolder(), "/opt/qx/VMPlugin/Looks");
    EXPECT_FALSE(Environment::isUpdateCheckAvailable());
}

TEST_F(EnvironmentTest, TempFolderIsCreatedOnFirstUseAndKept) {
    const QString expected = root() + "/tmp/not-yet";
    // Holds only while nothing earlier in this process has asked for the temporary folder, since
    // the first request creates it.
    ASSERT_FALSE(QFileInfo::exists(expected));
    EXPECT_EQ(Environment::tempFolder(), expected);
    EXPECT_TRUE(QFileInfo(expected).isDir());
    // Later tests make their scratch in the temporary folder the toolkit names after
    // TMPDIR: it is put back.
    const QByteArray given = qgetenv("TMPDIR");
    // The second call must repeat the first answer although the variable now differs, which shows
    // that the path is held and not read again.
    qputenv("TMPDIR", "/somewhere/else");
    EXPECT_EQ(Environment::tempFolder(), expected);
    qputenv("TMPDIR", given);
}

// --- Identity -----------------------------------------------------------------

TEST_F(EnvironmentTest, ProductNameIsACopyAndUnsupportedWhenUnset) {
    // The fixture does not touch the product name, so this relies on no earlier test having left
    // one set; the nullptr passed at the end restores that state.
    EXPECT_EQ(Environment::appNameRaw(), nullptr);
    EXPECT_EQ(Environment::appName(), "unsupported");
    char name[] = "Velmora Darrow v3";
    Environment::setAppName(name);
    // Changes the caller's buffer after the call. If only the pointer had been kept, the name
    // would now read "Xelmora Darrow v3".
    name[0] = 'X';
    EXPECT_STREQ(Environment::appNameRaw(), "Velmora Darrow v3");
    EXPECT_TRUE(Environment::isDarrowEdition());
    Environment::setAppName("Velmora Trovane");
    EXPECT_EQ(Environment::appName(), "Velmora Trovane");
    EXPECT_FALSE(Environment::isDarrowEdition());
    Environment::setAppName(nullptr);
    EXPECT_EQ(Environment::appName(), "unsupported");
}

// --- Settings -----------------------------------------------------------------

TEST_F(EnvironmentTest, SettingsLiveUnderTheOrganisation) {
    ASSERT_TRUE(Environment::setLastSaveFolder("/photos/out"));
    EXPECT_EQ(Environment::lastSaveFolder(), "/photos/out");
    // Reads through Qt directly, so the test fixes the key name and the place of the file and not
    // merely that setter and getter agree with each other.
    QSettings direct("Corvanta", "Velmora Trovane");
    EXPECT_EQ(direct.value("sLastSaveFolder").toString(), "/photos/out");
    EXPECT_TRUE(direct.fileName().startsWith(root() + "/config/Corvanta/"))
        << direct.fileName().toStdString();
}

TEST_F(EnvironmentTest, SettingsWriteFailureIsReported) {
    // A folder where the settings file should be: the file cannot be replaced.
    QDir().mkpath(root() + "/config/Corvanta/Blocked.conf");
    Environment::setApplicationIdentity("Corvanta", "Blocked", "1");
    EXPECT_FALSE(Environment::setLastSaveFolder("/x"));
}

// A write that leaves no key at all (favourites cleared on a file that held nothing else,
// or on no file yet) succeeds: the settings object then writes no file of its own, and an
// empty file is what is put in place; nothing is left beside it.
TEST_F(EnvironmentTest, AWriteThatLeavesNoKeySucceeds) {
    const QString folder = root() + "/config/Corvanta";
    // Each round has an application name of its own, hence a file of its own; the first round must
    // find no file at all.
    for (const bool fileThere : {false, true}) {
        SCOPED_TRACE(fileThere ? "an empty file" : "no file");
        Environment::setApplicationIdentity("Corvanta", fileThere ? "Empty" : "Absent", "1");
        const QString file = folder + (fileThere ? "/Empty.conf" : "/Absent.conf");
        QDir().mkpath(folder);
        if (fileThere) {
            QFile empty(file);
            ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
        }
        EXPECT_TRUE(Environment::writeSettings([](QSettings& settings) {
            settings.beginGroup("Favorites");
            // Inside a group, removing the empty key removes every key of that group, which leaves
            // nothing to write.
            settings.remove(QString());
            settings.endGroup();
        }));
        EXPECT_TRUE(QFileInfo(file).exists());
        EXPECT_EQ(QFileInfo(file).size(), 0);
        // Hidden entries are listed as well, because the leftovers looked for have names that
        // begin with a dot. Files of other tests in this folder do not disturb the check.
        for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
            EXPECT_FALSE(name.startsWith('.')) << name.toStdString();
    }
}

// Warnings that reach the log while it lives.
struct CapturedWarnings {
    static QStringList& lines() {
        static QStringList captured;
        return captured;
    }
    QtMessageHandler previous;
    CapturedWarnings() {
        lines().clear();
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type == QtWarningMsg) lines() << text;
        });
    }
    ~CapturedWarnings() { qInstallMessageHandler(previous); }
};

// Settings written to a folder of the test's own choosing while it lives.
struct SettingsFolder {
    explicit SettingsFolder(const QString& folder) {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
    }
    ~SettingsFolder() {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home().root + "/config");
    }
};

// What a new start of the program reads from the settings file (settings objects of one
// file in one process share what they read, so this reads a copy).
QString valueOnDisk(const QString& file, const QString& key) {
    QTemporaryDir dir;
    const QString copy = dir.filePath("copy.ini");
    // If the file is missing, the copy fails and the answer is an empty string, so a caller that
    // expects a stored value still sees a mismatch.
    QFile::copy(file, copy);
    return QSettings(copy, QSettings::IniFormat).value(key).toString();
}

// The kernel refuses the rewrite partway (a full disk in the field; a file size limit
// here, which holds for root too), while the settings object reports success: the
// setter answers false, the previous file stays byte for byte and only the log hears of
// it. Also when no second name can be linked to the new file for its check, which then
// reads a copy.
TEST_F(EnvironmentTest, ASettingsWriteCutShortKeepsThePreviousFile) {
    for (const bool linkRefused : {false, true}) {
        // A separate name per round gives the second round an untouched file to start from.
        const QString app = linkRefused ? "Cut without link" : "Cut";
        Environment::setApplicationIdentity("Corvanta", app, "1");
        ASSERT_TRUE(Environment::writeSettings([](QSettings& settings) {
            settings.setValue("favorite-presets/Soft light", "Portraits-Soft light");
            settings.setValue("sLastSaveFolder", "/photos/old");
        }));
        const QSettings settings("Corvanta", app);
        const QByteArray before = vmsys::files::testing::readBytes(settings.fileName());
        {
            // The block ends the handler, the size limit and the injected fault before the files
            // are read back below.
            CapturedWarnings warnings;
            vmsys::files::testing::FileSizeLimit limit(4096);
            // Held by pointer because the fault exists in the second round only. EXDEV is the
            // error link gives when both names are on different file systems.
            std::unique_ptr<vmsys::files::testing::FaultPlan> noLink;
            if (linkRefused)
                noLink.reset(new vmsys::files::testing::FaultPlan(vmsys::files::Step::Link, EXDEV));
            // The new value has 6008 characters, 8 for "/photos/" and 6000 for the rest, so the
            // rewritten file cannot fit into the 4096 bytes allowed.
            EXPECT_FALSE(Environment::setLastSaveFolder("/photos/" + QString(6000, 'n')))
                << app.toStdString();
            ASSERT_EQ(warnings.lines().size(), 1) << app.toStdString();
            EXPECT_TRUE(warnings.lines().first().contains(settings.fileName()))
                << warnings.lines().first().toStdString();
        }
        EXPECT_TRUE(vmsys::files::testing::readBytes(settings.fileName()) == before) << app.toStdString();
        EXPECT_EQ(valueOnDisk(settings.fileName(), "sLastSaveFolder"), "/photos/old") << app.toStdString();
        EXPECT_EQ(valueOnDisk(settings.fileName(), "favorite-presets/Soft light"), "Portraits-Soft light");
        // In the first round the pattern is *Cut*, which would also match "Cut without link.conf".
        // The shorter name therefore has to come first, while the other file does not exist yet.
        EXPECT_EQ(QDir(QFileInfo(settings.fileName()).absolutePath())
                      .entryList({"*" + app + "*"}, QDir::Files | QDir::Hidden),
                  QStringList({app + ".conf"}));
    }
}

// As met in the field: a disk with room for the settings object's lock file only, so
// the settings text itself is refused (one page for the file, one for a 4 KB filler,
// one for the lock).
TEST_F(EnvironmentTest, AFullDiskKeepsTheSettingsFile) {
    VMSYS_ON_SMALL_DISK(12, disk);
    SettingsFolder folder(disk);
    ASSERT_TRUE(Environment::setLastSaveFolder("/photos/out"));
    const QString file = QSettings("Corvanta", "Velmora Trovane").fileName();
    // Makes sure that the redirection worked. A file on another disk would find room for the
    // write, and the failure expected below would not come.
    ASSERT_TRUE(file.startsWith(disk));
    const QByteArray before = vmsys::files::testing::readBytes(file);
    QFile filler(disk + "/filler");
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    filler.write(QByteArray(4096, 'f'));
    // QFile buffers what is written, so the filler takes up its space for certain only once it is
    // closed.
    filler.close();
    // Forgets any earlier failure, so that the one read after the write can come from that write
    // alone.
    vmsys::files::clearLastFailure();
    EXPECT_FALSE(Environment::setLastSaveFolder("/photos/elsewhere"));
    // Noted for the message that names the file; the reason only where the folder tells it.
    EXPECT_TRUE(vmsys::files::lastFailure().failed());
    EXPECT_EQ(vmsys::files::lastFailure().path, file);
    EXPECT_TRUE(vmsys::files::testing::readBytes(file) == before);
    QFile::remove(disk + "/filler");
    EXPECT_EQ(valueOnDisk(file, "sLastSaveFolder"), "/photos/out");
}

// Every way a sync fails leaves the settings file as it was and nothing beside it, time
// after time: a disk without a free byte (the settings object cannot even take its lock
// and replaces nothing), a disk with one page left (it replaces the file with a cut one
// and reports success), a file size limit, and a cut that falls outside the group the
// failing write was made in.
TEST_F(EnvironmentTest, AFailedSyncLeavesNothingBesideTheSettingsFile) {
    VMSYS_ON_SMALL_DISK(64, disk);
    SettingsFolder folder(disk);
    // The ways to make the sync fail. The first two fill the disk with a filler file, the third
    // leaves the disk alone and limits how large a file may grow.
    enum class Fault { NoByteFree, OnePageFree, FileSizeLimit };
    struct Case {
        const char* app;
        Fault fault;
        bool inGroup;  // the failing write is made inside a group
    };
    const Case cases[] = {
        {"No byte free", Fault::NoByteFree, false},
        {"One page free", Fault::OnePageFree, false},
        {"File size limit", Fault::FileSizeLimit, false},
        {"Cut outside the group written", Fault::FileSizeLimit, true},
    };
    for (const Case& c : cases) {
        const QString app = c.app;
        Environment::setApplicationIdentity("Corvanta", app, "1");
        ASSERT_TRUE(Environment::writeSettings([](QSettings& settings) {
            // A line such as "Preset 000=Portraits-Preset 0" takes at least 30 bytes with its
            // newline, so 150 of them need 4500 or more, which is past the 4096 used as page and
            // limit. The number is padded to three digits, so the last key is "Preset 149".
            for (int i = 0; i < 150; ++i)
                settings.setValue(QString("favorite-presets/Preset %1").arg(i, 3, 10, QChar('0')),
                                  QString("Portraits-Preset %1").arg(i));
            settings.setValue("sLastSaveFolder", "/photos/old");
            settings.setValue("zLast", "kept");
        })) << c.app;
        const QString file = QSettings("Corvanta", app).fileName();
        ASSERT_TRUE(file.startsWith(disk));
        const QByteArray before = vmsys::files::testing::readBytes(file);
        ASSERT_GT(before.size(), 4096) << c.app;  // beyond a page and the limit below
        for (int attempt = 0; attempt < 3; ++attempt) {
            CapturedWarnings warnings;
            // Empty unless this case uses the limit. It is made after the good file is in place,
            // since that file is itself larger than 4096 bytes and could not have been written
            // under it.
            std::unique_ptr<vmsys::files::testing::FileSizeLimit> limit;
            if (c.fault == Fault::FileSizeLimit) {
                limit = std::make_unique<vmsys::files::testing::FileSizeLimit>(4096);
            } else {
                // Takes all free space by way of the file named filler on the small disk, which is
                // shortened below or removed after the attempt.
                vmsys::files::testing::SmallDisk::fill();
                if (c.fault == Fault::OnePageFree) {
                    QFile filler(disk + "/filler");
                    // Cutting 4096 bytes off the filler gives exactly one page back: enough to
                    // begin a new settings file, too little to finish it.
                    ASSERT_TRUE(filler.resize(filler.size() - 4096));
                }
            }
            EXPECT_FALSE(Environment::writeSettings([&c](QSettings& settings) {
                if (c.inGroup) settings.beginGroup("favorite-presets");
                // Outside a group, 6000 characters are more than one free page or the limit can
                // take. Inside the group 100 are enough, because the whole file is written again
                // and its more than 4096 bytes run into the limit anyway. There the key replaces
                // the stored "Preset 000"; elsewhere it would be new.
                settings.setValue("Preset 000", QString(c.inGroup ? 100 : 6000, 'n'));
            })) << c.app;
            // Both faults are taken away after each attempt, so the next one starts from the same
            // state. With the size limit there is no filler, and the removal simply does nothing.
            limit.reset();
            QFile::remove(disk + "/filler");
            EXPECT_EQ(warnings.lines().size(), 1) << c.app;
        }
        EXPECT_TRUE(vmsys::files::testing::readBytes(file) == before) << c.app;
        // The last preset and a key outside the group are read from a copy, so a file that was cut
        // at its end or lost one of its sections would be noticed.
        EXPECT_EQ(valueOnDisk(file, "favorite-presets/Preset 149"), "Portraits-Preset 149") << c.app;
        EXPECT_EQ(valueOnDisk(file, "zLast"), "kept") << c.app;
        EXPECT_EQ(QDir(disk + "/Corvanta").entryList({"*" + app + "*"}, QDir::Files | QDir::Hidden),
                  QStringList({app + ".conf"}))
            << c.app;
    }
}

// Plays two roles. When crashFolder() names a folder, the test is the process to be killed: it
// arms the kill, writes and should never come back from the setter. Otherwise it prepares a file
// with the old value, expects the kill, and examines what is left in the folder.
TEST_F(EnvironmentTest, AKillWhileTheSettingsAreReplacedKeepsTheirFile) {
    const QString crash = vmsys::files::testing::crashFolder();
    if (!crash.isEmpty()) {
        SettingsFolder folder(crash);
        vmsys::files::testing::armKillAtRename(true);
        Environment::setLastSaveFolder("/photos/new");
        // Reached only if the setter returned, so the mark tells that the kill did not come.
        vmsys::files::testing::markWritten();
        return;
    }
    const QString dir = root() + "/killed";
    QDir().mkpath(dir);
    {
        // The redirection is needed only for storing the old value; everything after it uses full
        // paths below dir.
        SettingsFolder folder(dir);
        ASSERT_TRUE(Environment::setLastSaveFolder("/photos/old"));
    }
    VMSYS_EXPECT_KILLED_AT_RENAME(dir);
    // Opened by its path because the redirection has ended. On Unix the native settings format is
    // INI text, so IniFormat reads the same file.
    const QSettings fresh(dir + "/Corvanta/Velmora Trovane.conf", QSettings::IniFormat);
    EXPECT_EQ(fresh.value("sLastSaveFolder").toString(), "/photos/old");

    // What the killed write left beside the file (its copy, the toolkit's lock and
    // temporary of that copy) is all of the temporary form, and a later start removes it
    // all; the settings' own lock, which the toolkit finds stale by itself, stays.
    const QString settings = dir + "/Corvanta";
    QStringList left = QDir(settings).entryList(QDir::Files | QDir::Hidden | QDir::System);
    left.removeAll("Velmora Trovane.conf");
    left.removeAll("Velmora Trovane.conf.lock");
    // Without at least one leftover the loop below would check nothing and the count would compare
    // 0 with 0.
    EXPECT_FALSE(left.isEmpty());
    // Three days back, 3 * 24 * 3600 = 259200 seconds. Files written a moment ago could still
    // belong to a running write, so they are made old before the clean-up is asked to remove them.
    const time_t then = ::time(nullptr) - 3 * 24 * 3600;
    // utimensat takes the access time first and the modification time second; both are set to the
    // same moment.
    const timespec times[2] = {{then, 0}, {then, 0}};
    for (const QString& name : left) {
        EXPECT_TRUE(vmsys::files::isTemporaryName(QFile::encodeName(name).toStdString())) << name.toStdString();
        ::utimensat(AT_FDCWD, QFile::encodeName(settings + "/" + name).constData(), times, AT_SYMLINK_NOFOLLOW);
    }
    // The exact count matters in both directions: a lower one means that a leftover stayed, a
    // higher one that the settings file or its lock was taken for a temporary.
    EXPECT_EQ(vmsys::files::removeStaleTemporaries(settings), left.size());
    EXPECT_EQ(fresh.value("sLastSaveFolder").toString(), "/photos/old");
}

// A settings write passes through names of its own beside the file: the copy it writes,
// the toolkit's lock and temporary of that copy, and the second name it reads the copy
// back through. Each is of the temporary form, so that a start removes what a kill at
// any of them leaves, and nothing of the user's.
TEST_F(EnvironmentTest, EveryNameASettingsWriteMakesIsATemporary) {
    const QString dir = root() + "/names";
    QDir().mkpath(dir);
    SettingsFolder folder(dir);
    QStringList seen;
    // Returning 0 injects no error, so the write runs through as usual while the path of each step
    // is recorded.
    vmsys::files::setFaultHook([&seen](vmsys::files::Step, const std::string& path) {
        seen << QFile::decodeName(path.c_str());
        return 0;
    });
    const bool written = Environment::setLastSaveFolder("/photos/names");
    // The hook refers to the local list, so it is taken out before the assertion below can leave
    // the test.
    vmsys::files::setFaultHook(nullptr);
    ASSERT_TRUE(written);
    const QString file = dir + "/Corvanta/Velmora Trovane.conf";
    QStringList names;
    for (const QString& path : seen)
        if (path != file) names << QFileInfo(path).fileName();
    names.removeDuplicates();
    ASSERT_GE(names.size(), 2) << seen.join(", ").toStdString();  // the copy and its second name
    // removeDuplicates keeps the first occurrence of each name, so the front is still the first
    // name the write used beside the settings file, which is its copy.
    const QString copy = names.front();
    // Qt makes these two files itself, outside the hooked steps, so their names are built here
    // after its pattern: the name of the copy with ".lock", and with a dot and six characters.
    names << copy + ".lock" << copy + ".Xy12Zq";
    for (const QString& name : names)
        EXPECT_TRUE(vmsys::files::isTemporaryName(QFile::encodeName(name).toStdString())) << name.toStdString();
    EXPECT_EQ(QDir(dir + "/Corvanta").entryList(QDir::Files | QDir::Hidden), QStringList({"Velmora Trovane.conf"}));
}

TEST_F(EnvironmentTest, IsTimeForThrottlesPerInterval) {
    const qint64 minute = 60000;
    QSettings settings("Corvanta", "Velmora Trovane");
    // The sync writes the text out at once, so that the call under test, which uses a settings
    // object of its own, finds it.
    const auto store = [&](const QString& key, const QString& text) {
        settings.setValue(key, text);
        settings.sync();
    };

    // Nothing stored: true, and the time is stored.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    EXPECT_TRUE(Environment::isTimeFor("checkupdate", 1440));
    // Picks up what the call stored through another object. The time is kept as text, in
    // milliseconds since 1970.
    settings.sync();
    const qint64 stored = settings.value("checkupdate").toString().toLongLong();
    EXPECT_GE(stored, before);
    EXPECT_LE(stored, QDateTime::currentMSecsSinceEpoch());
    // The call before has just stored the present time, and 1440 minutes are a full day, so the
    // second question must be refused.
    EXPECT_FALSE(Environment::isTimeFor("checkupdate", 1440));

    struct Case {
        const char* what;
        qint64 ageMs;  // how long ago the stored time lies
        int minutes;
        bool expected;
    };
    // 1440 minutes are 86400000 ms: an age of 86395000 is refused and one of 86405000 accepted.
    // The 5 seconds on each side allow for the time that passes between computing the stored value
    // and the call. A time 10 minutes ahead gives a difference of -600000, which is refused even
    // with an interval of zero.
    const Case cases[] = {
        {"well inside", 10 * minute, 1440, false},
        {"just inside the interval", 1440 * minute - 5000, 1440, false},
        {"just past the interval", 1440 * minute + 5000, 1440, true},
        {"zero interval, a second ago", 1000, 0, true},
        {"stored time in the future", -10 * minute, 0, false},
    };
    for (const Case& c : cases) {
        // Computed anew for each case, as the age has to be measured from the moment of the call
        // and not from the start of the test.
        const qint64 when = QDateTime::currentMSecsSinceEpoch() - c.ageMs;
        store("k", QString::number(when));
        EXPECT_EQ(Environment::isTimeFor("k", c.minutes), c.expected) << c.what;
        settings.sync();
        const qint64 after = settings.value("k").toString().toLongLong();
        // An accepted question replaces the stored time with the present one. A refused one must
        // leave it alone, or frequent questions would push the next accepted one ever further
        // away.
        if (c.expected)
            EXPECT_GT(after, when) << c.what;
        else
            EXPECT_EQ(after, when) << c.what << ": nothing written";
    }

    // Text that is no number counts as 0; extreme values do not overflow.
    for (const char* text : {"soon", "", "-9223372036854775808", "9223372036854775807"}) {
        store("odd", text);
        // Zero and the smallest value both lie long past, so the answer is true, although now
        // minus the smallest value does not fit into 64 bits. The largest value lies far in the
        // future and gives false.
        const bool expected = QByteArray(text) != "9223372036854775807";
        EXPECT_EQ(Environment::isTimeFor("odd", 1440), expected) << text;
    }
}

// --- Translations -------------------------------------------------------------

TEST_F(EnvironmentTest, SelectedLanguageIsTheFirstPartOfTheHubrixLocale) {
    // The locale is stored under the name of another application of the same organisation, not
    // under the identity that the fixture sets.
    QSettings hubrix("Corvanta", "Corvanta Hubrix");
    struct Case {
        const char* stored;
        const char* language;
    };
    // The text is cut at the first hyphen or underscore: "zh-Hant-TW" gives "zh", "fr_CA" gives
    // "fr", and "de" has nothing to cut. The last case also matters after the loop, where "zh" is
    // expected as the held language.
    for (const Case& c :
         {Case{"pt-BR", "pt"}, Case{"de", "de"}, Case{"fr_CA", "fr"}, Case{"zh-Hant-TW", "zh"}}) {
        hubrix.setValue("SelectedLocale", c.stored);
        hubrix.sync();
        EXPECT_EQ(Environment::selectedLanguage(), QString(c.language)) << c.stored;
        Environment::resetUiLanguage();
        EXPECT_EQ(Environment::uiLanguage(), QString(c.language)) << c.stored;
    }
    // The interface language stays what it was until it is read again.
    hubrix.setValue("SelectedLocale", "fr");
    hubrix.sync();
    EXPECT_EQ(Environment::uiLanguage(), "zh");
    Environment::resetUiLanguage();
    EXPECT_EQ(Environment::uiLanguage(), "fr");
    // Without the key the locale of the system is the answer. Removing it also keeps the choice
    // from reaching later tests.
    hubrix.remove("SelectedLocale");
    hubrix.sync();
    EXPECT_EQ(Environment::selectedLocale(), QLocale::system());
}

TEST_F(EnvironmentTest, TranslatorLoadsByLocaleOrGivesNull) {
    const QString folder = root() + "/qm";
    QDir().mkpath(folder);
    // An empty catalogue: the file magic alone.
    const unsigned char magic[] = {0x3c, 0xb8, 0x64, 0x18, 0xca, 0xef, 0x9c, 0x95,
                                   0xcd, 0x21, 0x1c, 0xbf, 0x60, 0xa1, 0xbd, 0xdd};
    QFile qm(folder + "/language_de.qm");
    ASSERT_TRUE(qm.open(QIODevice::WriteOnly));
    qm.write(reinterpret_cast<const char*>(magic), sizeof magic);
    // Closing writes the buffered bytes out, so the catalogue is complete before it is loaded.
    qm.close();

    // The file is named for the language alone, yet de_DE has to find it, while fr_FR has no file
    // and gets null. The caller owns the returned translator, hence the unique_ptr.
    std::unique_ptr<QTranslator> german(Environment::loadTranslator(QLocale("de_DE"), "language", folder));
    EXPECT_NE(german, nullptr);
    std::unique_ptr<QTranslator> french(Environment::loadTranslator(QLocale("fr_FR"), "language", folder));
    EXPECT_EQ(french, nullptr);
    // A language without a catalogue of the program's.
    std::unique_ptr<QTranslator> app(Environment::loadAppTranslator(QLocale("pt_BR")));
    EXPECT_EQ(app, nullptr);
}

// The compiled-in catalogues answer in their language; the C and POSIX locales (no LANG,
// or C.UTF-8) read as English, whose catalogue holds the plural forms.
TEST_F(EnvironmentTest, CompiledInCataloguesSpeakTheirLanguagesAndCReadsAsEnglish) {
    struct Case {
        QLocale locale;
        const char* context;
        const char* source;
        // The number that picks the plural form and replaces %n; -1 is Qt's default for texts
        // without a number.
        int n;
        const char* expected;
    };
    // Regional locales such as de_CH, es_MX and fr_CA are answered by the catalogue of their
    // language. The C locale must not fall through to the source text, which would show "photo(s)"
    // to the user.
    const Case cases[] = {
        {QLocale::c(), "SaveFileDialog", "Saving %n photo(s):", 1, "Saving 1 photo:"},
        {QLocale::c(), "SaveFileDialog", "Saving %n photo(s):", 3, "Saving 3 photos:"},
        {QLocale("en_GB"), "VMRMainWindow", "Close photo(s)", 2, "Close photos"},
        {QLocale("de_DE"), "MainWindow", "&File", -1, "&Datei"},
        {QLocale("de_CH"), "SaveFileDialog", "Saving %n photo(s):", 1, "1 Foto wird gesichert:"},
        {QLocale("es_ES"), "MainWindow", "&File", -1, "&Archivo"},
        {QLocale("es_MX"), "SaveFileDialog", "Saving %n photo(s):", 3, "Guardando 3 fotos:"},
        {QLocale("fr_FR"), "MainWindow", "&File", -1, "&Fichier"},
        // French counts 0 and 1 as one.
        {QLocale("fr_CA"), "SaveFileDialog", "Saving %n photo(s):", 0, "Enregistrement de 0 photo :"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString() + " " + c.source);
        std::unique_ptr<QTranslator> catalogue(Environment::loadAppTranslator(c.locale));
        ASSERT_NE(catalogue, nullptr);
        // translate() asks only installed translators. Each is removed again at the end of its
        // round, so the next case is answered by its own catalogue and not by one from the round
        // before.
        QCoreApplication::installTranslator(catalogue.get());
        EXPECT_EQ(QCoreApplication::translate(c.context, c.source, nullptr, c.n),
                  QString::fromUtf8(c.expected));
        QCoreApplication::removeTranslator(catalogue.get());
    }
}

// Qt's own texts come from the catalogues placed beside the program.
TEST_F(EnvironmentTest, QtsOwnCataloguesAreFoundForTheProgramsLanguages) {
    const struct {
        const char* locale;
        const char* cancel;
    } cases[] = {{"de_DE", "Abbrechen"}, {"es_ES", "Cancelar"}, {"fr_FR", "Annuler"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        std::unique_ptr<QTranslator> qt(Environment::loadQtTranslator(QLocale(c.locale)));
        ASSERT_NE(qt, nullptr);
        // Asks the translator itself without installing it, so the text can come from this
        // catalogue only.
        EXPECT_EQ(qt->translate("QPlatformTheme", "Cancel"), QString::fromUtf8(c.cancel));
    }
}

// --- Formats ------------------------------------------------------------------

TEST_F(EnvironmentTest, SupportedSuffixesExpandTheFormatList) {
    // JPEG stands for both jpg and jpeg and TIF for both tif and tiff, in lower case and with the
    // short form first; the raw suffixes pass through in their own order.
    QStringList desktop{"JPEG", "TIF", "bmp", "png"};
    desktop += Environment::rawSuffixes();
    Environment::setSupportedFormats(desktop);
    QStringList expected{"jpg", "jpeg", "tif", "tiff", "bmp", "png"};
    expected += Environment::rawSuffixes();
    EXPECT_EQ(Environment::supportedSuffixes(), expected);

    // Either spelling expands to the pair, and repeated formats are not merged: "jpg" and "jpeg"
    // each yield jpg and jpeg, so both show up twice. PNG and BMP turn to lower case, while a
    // format without a rule, such as Heic, keeps its letters.
    Environment::setSupportedFormats({"jpg", "TIFF", "PNG", "BMP", "Heic", "jpeg"});
    EXPECT_EQ(Environment::supportedSuffixes(),
              QStringList({"jpg", "jpeg", "tif", "tiff", "png", "bmp", "Heic", "jpg", "jpeg"}));

    // With JPEG alone, "jpg" is accepted through the expansion and "jPeG" because case is ignored.
    // The empty suffix is refused as long as a list is set.
    Environment::setSupportedFormats({"JPEG"});
    struct Case {
        const char* suffix;
        bool supported;
    };
    for (const Case& c : {Case{"jpg", true}, Case{"JPG", true}, Case{"Jpeg", true}, Case{"jPeG", true},
                          Case{"tif", false}, Case{"", false}}) {
        EXPECT_EQ(Environment::isSupportedSuffix(c.suffix), c.supported) << c.suffix;
    }
    // An empty list means no restriction, not that nothing is supported: even unknown and empty
    // suffixes pass.
    Environment::setSupportedFormats({});
    for (const char* any : {"jpg", "xyz", ""}) EXPECT_TRUE(Environment::isSupportedSuffix(any)) << any;
}

TEST_F(EnvironmentTest, RawSuffixesInOrderAndIgnoringCase) {
    EXPECT_EQ(Environment::rawSuffixes(), QStringList({"nef", "orf", "cr2", "raw", "pef", "arw", "nrw", "srw",
                                                       "rw2", "dng", "rwl", "raf", "crw", "mrw", "dcr"}));
    struct Case {
        const char* suffix;
        bool raw;
    };
    // The suffix is compared as a whole, so "ne" does not count as the beginning of "nef".
    for (const Case& c : {Case{"NEF", true}, Case{"nef", true}, Case{"Dng", true}, Case{"tif", false},
                          Case{"jpg", false}, Case{"ne", false}}) {
        EXPECT_EQ(Environment::isRawSuffix(c.suffix), c.raw) << c.suffix;
    }
}

// --- Help pages ---------------------------------------------------------------

TEST_F(EnvironmentTest, HelpPagesDependOnTheApplicationName) {
    struct Case {
        const char* app;
        const char* learn;
        const char* support;
        const char* manual;
    };
    // The name is searched for parts of it, and the first match decides all three pages. The QX
    // name changes only the learn page; its support and manual pages are the general ones.
    const Case cases[] = {
        {"Velmora Wendrel", "velmorawendrel-learn", "b2b-support", "velmorawendrel-manual"},
        // Wendrel is tested before Darrow.
        {"Darrow Wendrel", "velmorawendrel-learn", "b2b-support", "velmorawendrel-manual"},
        {"Velmora Darrow v3", "velmoradarrow-learn", "b2b-support", "velmoradarrow-manual"},
        {"Velmora QX for Norvel NPX", "velmoraomnira-qx", "support", "velmoraomnira-manual"},
        {"Velmora Trovane", "velmoraomnira-learn", "support", "velmoraomnira-manual"},
        // The substring tests are case-sensitive.
        {"velmora darrow", "velmoraomnira-learn", "support", "velmoraomnira-manual"},
    };
    // Read once under the fixture's identity. The loop changes the application name, so it also
    // shows that the base stays the same for each of these names while no address is stored.
    const QString base = Environment::helpSiteBase();
    for (const Case& c : cases) {
        Environment::setApplicationIdentity("Corvanta", c.app, "1");
        const auto page = [&](const char* stem) { return QUrl(base + "/assets/redirect/" + stem + ".html"); };
        EXPECT_EQ(Environment::learnMoreUrl(), page(c.learn)) << c.app;
        EXPECT_EQ(Environment::supportUrl(), page(c.support)) << c.app;
        EXPECT_EQ(Environment::userManualUrl(), page(c.manual)) << c.app;
    }

    Environment::setApplicationIdentity("Corvanta", "Velmora Trovane", "1");
    QSettings settings("Corvanta", "Velmora Trovane");
    // A stored address replaces the built-in one. It ends in a slash while the pages are added
    // with "/assets", so one of the two slashes has to go for the URL expected below.
    settings.setValue("sHelpSiteUrl", "http://help.example.test/");
    settings.sync();
    EXPECT_EQ(Environment::supportUrl(), QUrl("http://help.example.test/assets/redirect/support.html"));
    // Other tests in this process use the same settings file, so the address must not stay in it.
    settings.remove("sHelpSiteUrl");
}

// --- Sibling programs ---------------------------------------------------------

TEST_F(EnvironmentTest, SiblingProgramPathsComeFromTheRegistry) {
    // Starts without any registry entry: the Hubrix path is then the bare program name, the path
    // of another product an empty string.
    QFile::remove(vmsys::registryFilePath());
    EXPECT_EQ(Environment::hubrixExecutablePath(), "Hubrix.exe");
    EXPECT_EQ(Environment::installedProductPath("Batchwell"), QString());

    // For Hubrix the stored value is a folder, to which the program name is added. For the other
    // products it is the full path of the program and comes back unchanged.
    ASSERT_TRUE(vmsys::setRegistryString("HKEY_CURRENT_USER\\Software\\Corvanta\\Hubrix V3 (x64)", "exePath",
                                         "/opt/hubrix/"));
    ASSERT_TRUE(vmsys::setRegistryString("HKEY_CURRENT_USER\\Software\\Corvanta\\Batchwell", "exePath",
                                         "/opt/batchwell/batchwell"));
    ASSERT_TRUE(vmsys::setRegistryString("HKEY_CURRENT_USER\\Software\\Corvanta\\Velmora Omnira v3",
                                         "exePath", "/opt/omnira/omnira"));
    ASSERT_TRUE(
        vmsys::setRegistryString("HKEY_CURRENT_USER\\Software\\Corvanta\\Unknown", "exePath", "/opt/u"));
    EXPECT_EQ(Environment::hubrixExecutablePath(), "/opt/hubrix/Hubrix.exe");
    struct Case {
        const char* product;
        const char* path;
    };
    // "Velmora Omnira" is found under the key "Velmora Omnira v3", so names and keys are not the
    // same thing. "Unknown" has an entry but is no product the function knows, "Velmora Wendrel"
    // has no entry here, and "batchwell" fails on its case; these three give an empty string.
    for (const Case& c :
         {Case{"Batchwell", "/opt/batchwell/batchwell"}, Case{"Velmora Omnira", "/opt/omnira/omnira"},
          Case{"Velmora Wendrel", ""}, Case{"Unknown", ""}, Case{"batchwell", ""}}) {
        EXPECT_EQ(Environment::installedProductPath(c.product), QString(c.path)) << c.product;
    }
}

TEST_F(EnvironmentTest, RawSdkHandleIsKept) {
    EXPECT_EQ(Environment::rawSdkHandle(), nullptr);
    int token = 0;
    Environment::setRawSdkHandle(&token);
    EXPECT_EQ(Environment::rawSdkHandle(), &token);
    // The handle is a bare pointer to a local variable of this test, so it is cleared before that
    // variable ends.
    Environment::setRawSdkHandle(nullptr);
}

// --- Log ----------------------------------------------------------------------

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST_F(EnvironmentTest, LogLineFormatPerMessageType) {
    struct Case {
        QtMsgType type;
        const char* expected;
    };
    // Date, file, line and function are passed in as arguments, so the whole line can be compared
    // exactly, down to its newline.
    const Case cases[] = {
        {QtDebugMsg, "Wed Dec 16 20:00:00 2026 Debug: text (a.cpp:7, void f())\n"},
        {QtInfoMsg, "Wed Dec 16 20:00:00 2026 Info: text (a.cpp:7, void f())\n"},
        {QtWarningMsg, "Wed Dec 16 20:00:00 2026 Warning: text (a.cpp:7, void f())\n"},
        {QtCriticalMsg, "Wed Dec 16 20:00:00 2026 Critical: text (a.cpp:7, void f())\n"},
        {QtFatalMsg, "Wed Dec 16 20:00:00 2026 Fatal: text (a.cpp:7, void f())\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            Environment::formatLogLine(c.type, "Wed Dec 16 20:00:00 2026", "text", "a.cpp", 7, "void f()"),
            QByteArray(c.expected));
    }
    // Qt may pass null for the file and the function when a message carries no context. They count
    // as empty texts, the line number is still printed, and the brackets stay: "(:0, )".
    EXPECT_EQ(Environment::formatLogLine(QtDebugMsg, "d", "m", nullptr, 0, nullptr),
              QByteArray("d Debug: m (:0, )\n"));
}

TEST_F(EnvironmentTest, InitLoggingDeletesOnlyALogOverTheLimit) {
    const QString log = Environment::logFilePath();
    QDir().mkpath(QFileInfo(log).absolutePath());
    struct Case {
        qint64 size;
        bool kept;
    };
    // The limit itself still passes: 1000000 bytes are kept, one more is deleted. An empty log is
    // kept as well, and opening the file for that case creates it again after the deletion before.
    for (const Case& c : {Case{1000000, true}, Case{1000001, false}, Case{0, true}}) {
        {
            QFile f(log);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_TRUE(f.resize(c.size));
        }
        Environment::initLogging();
        // Gives the messages back to Qt's default handler; otherwise those of later tests would go
        // on into this log.
        qInstallMessageHandler(nullptr);
        EXPECT_EQ(QFileInfo::exists(log), c.kept) << c.size;
    }
}

TEST_F(EnvironmentTest, HandlerAppendsOneLinePerMessage) {
    const QString log = Environment::logFilePath();
    QFile::remove(log);
    Environment::initLogging();
    qDebug("first %d", 1);
    qInfo("second");
    qWarning("third");
    QFile::remove(log);  // removed by someone else: the next message creates it again
    qCritical("fourth");
    qInstallMessageHandler(nullptr);

    // The first three lines went with the removed file. A handler that had kept its file open
    // would have written the fourth into the removed file as well, and nothing would be found
    // here.
    const QList<QByteArray> lines = readAll(log).split('\n');
    ASSERT_EQ(lines.size(), 2);  // one line and the empty rest after its newline
    // The day may be set off by more than one space, as in "Dec  6", hence the plus after the
    // blank. File, line and function come from Qt's message context, which release builds leave
    // empty unless QT_MESSAGELOGCONTEXT is defined.
    const QRegularExpression line(
        "^\\w{3} \\w{3} +\\d+ \\d\\d:\\d\\d:\\d\\d \\d{4} Critical: fourth \\(.*environment_test\\.cpp:\\d+, "
        ".*HandlerAppendsOneLinePerMessage.*\\)$");
    EXPECT_TRUE(line.match(QString::fromLatin1(lines[0])).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].isEmpty());
}

TEST_F(EnvironmentTest, HandlerWritesEveryLevel) {
    const QString log = Environment::logFilePath();
    QFile::remove(log);
    Environment::initLogging();
    qDebug("a");
    qInfo("b");
    qWarning("c");
    qCritical("d");
    qInstallMessageHandler(nullptr);
    const QString text = QString::fromLatin1(readAll(log));
    // Empty parts are skipped, so the rest after the last newline does not count as a fifth line.
    const QStringList lines = text.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].contains(" Debug: a (")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(" Info: b ("));
    EXPECT_TRUE(lines[2].contains(" Warning: c ("));
    EXPECT_TRUE(lines[3].contains(" Critical: d ("));
}

TEST_F(EnvironmentTest, MessagesFromManyThreadsStayWholeLines) {
    const QString log = Environment::logFilePath();
    QFile::remove(log);
    Environment::initLogging();
    constexpr int kThreads = 4;
    constexpr int kMessages = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, because the loop goes on changing its variable
        // while the thread runs.
        threads.emplace_back([t] {
            for (int i = 0; i < kMessages; ++i)
                qWarning("thread %d message %d %s", t, i, "padding padding padding");
        });
    }
    // All threads must be done before the handler is taken out, or their late messages would go
    // elsewhere and be missing from the count.
    for (std::thread& thread : threads) thread.join();
    qInstallMessageHandler(nullptr);

    const QStringList lines = QString::fromLatin1(readAll(log)).split('\n', Qt::SkipEmptyParts);
    // 4 threads with 200 messages each make 800 lines. A lost message or a lost newline changes
    // this number.
    ASSERT_EQ(lines.size(), kThreads * kMessages);
    // The count alone would not notice two messages mixed within their lines, so each line must
    // also have the full shape up to its end. One digit is enough for the threads, which are
    // numbered 0 to 3.
    const QRegularExpression whole(
        " Warning: thread \\d message \\d+ padding padding padding \\(.*:\\d+, .*\\)$");
    for (const QString& line : lines) EXPECT_TRUE(whole.match(line).hasMatch()) << line.toStdString();
}

TEST_F(EnvironmentTest, FatalMessageIsLoggedThenAborts) {
    const QString log = Environment::logFilePath();
    QFile::remove(log);
    // The statement runs in a child process, which installs the handler and dies in qFatal. The
    // handler of this process stays as it was, so there is nothing to restore, and the log is read
    // from the disk they share.
    EXPECT_DEATH(
        {
            Environment::initLogging();
            qFatal("cannot go on");
        },
        "");
    EXPECT_TRUE(readAll(log).contains(" Fatal: cannot go on (")) << readAll(log).toStdString();
}

}  // namespace
