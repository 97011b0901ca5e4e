// What a write killed before its rename leaves, and the clean-up a later start runs; and
// file names that are not UTF-8, carried exactly between the system's bytes and text.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextCodec>
#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "vmsys/files.h"
#include "vmsys/files_testing.h"

namespace {

using namespace vmsys::files;
using namespace vmsys::files::testing;

TEST(TemporaryNames, OnlyTheWritersOwnPatternIsATemporary) {
    const struct {
        const char* name;
        bool temporary;
    } cases[] = {
        {".p1.jpg.velmora-tmp-FXmwFy.jpg", true},  // an encoder's temporary, the extension kept
        {".p6_Velmora.jpg.velmora-tmp-JOIWWT.jpg", true},  // a tag of one letter case
        {".p7.jpg.velmora-tmp-lqvitj.jpg", true},
        {".p8.jpg.velmora-tmp-123456.jpg", true},
        {".Velmora Trovane.conf.velmora-tmp-UqMJED", true},  // a whole-file write's temporary
        // What the toolkit's settings writer adds to the settings' temporary copy: its
        // lock and its own temporary; and the second name a read-back check links.
        {".Velmora Trovane.conf.velmora-tmp-UqMJED.conf.lock", true},
        {".Velmora Trovane.conf.velmora-tmp-UqMJED.conf.Ab12Cd", true},
        {"..Velmora Trovane.conf.velmora-tmp-UqMJED.conf.velmora-tmp-k9Lm0Q", true},
        {".state.txt.velmora-tmp-a1b2c3", true},
        // The user's own hidden files, whatever the case of their last part.
        {".notes.backup", false},
        {".notes.Backup", false},
        {".album.Summer", false},
        {".todo.June24", false},
        {".list.2024v2", false},
        {".config.Editor", false},
        {".notes.123456", false},
        {".p1.jpg.FXmwFy.jpg", false},  // the form of a mkstemp tag without the marker
        {".p1.jpg.unread-Ab12Cd", false},  // a part kept aside on purpose
        {"p1.jpg.velmora-tmp-FXmwFy.jpg", false},  // not hidden
        {"..velmora-tmp-FXmwFy", false},            // no file's name in it
        {".velmora-tmp-FXmwFy", false},
        {".p1.jpg.velmora-tmp-FXmwF", false},      // five characters
        {".p1.jpg.velmora-tmp-FXmwFyy.jpg", false},  // seven
        {".p1.jpg.velmora-tmp-FX-wFy.jpg", false},
        {".p1.jpg.velmora-tmp-FXmwFyjpg", false},
        {".p1.jpg", false},
        {".bashrc", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isTemporaryName(c.name), c.temporary) << c.name;
}

// Every name the writers of this unit make for a moment is of that form, whatever tag
// the chance gives it.
TEST(TemporaryNames, EveryWriterMakesItsTemporariesUnderTheOneForm) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string photo = QFile::encodeName(dir.filePath(QStringLiteral("p1.jpg"))).toStdString();
    ASSERT_TRUE(writeFile(QFile::decodeName(photo.c_str()), "photo"));
    std::vector<std::string> made;
    for (int i = 0; i < 200; ++i) {
        made.push_back(createTemporaryBeside(photo));
        made.push_back(linkTemporary(photo));
    }
    {
        SafeFile file(QFile::decodeName(photo.c_str()));
        ASSERT_TRUE(file.open());
        made.push_back(QFile::encodeName(file.temporaryPath()).toStdString());
    }
    std::string fromTemplate = temporaryTemplate(photo, false);
    const int fd = ::mkstemp(&fromTemplate[0]);
    ASSERT_GE(fd, 0);
    ::close(fd);
    made.push_back(fromTemplate);
    for (const std::string& path : made) {
        ASSERT_FALSE(path.empty());
        EXPECT_TRUE(isTemporaryName(path.substr(path.find_last_of('/') + 1))) << path;
        ::unlink(path.c_str());
    }
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"p1.jpg"});
}

class Leftovers : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString path(const QString& name) const { return dir_.filePath(name); }
    void put(const QString& name, const QByteArray& bytes = "x", long ageSeconds = 2 * 24 * 3600) {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        age(name, ageSeconds);
    }
    void age(const QString& name, long seconds) {
        const time_t then = ::time(nullptr) - seconds;
        timespec times[2] = {{then, 0}, {then, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path(name)).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    QTemporaryDir dir_;
};

TEST_F(Leftovers, AStartRemovesOnlyItsOwnOldTemporaries) {
    const long threeDays = 3 * 24 * 3600;
    put(QStringLiteral("chelsea.jpg"), "photo", threeDays);
    // The user's hidden files, three days old: none is touched.
    const QStringList users = {QStringLiteral(".notes.Backup"), QStringLiteral(".album.Summer"),
                               QStringLiteral(".todo.June24"),  QStringLiteral(".list.2024v2"),
                               QStringLiteral(".config.Editor"), QStringLiteral(".notes.backup"),
                               QStringLiteral(".p1.jpg.FXmwFy.jpg"), QStringLiteral(".p1.jpg.unread-Ab12Cd")};
    for (const QString& name : users) put(name, "mine", threeDays);
    // What writes killed before their rename left, three days ago: all goes.
    const QStringList leftovers = {QStringLiteral(".chelsea.jpg.velmora-tmp-FXmwFy.jpg"),
                                   QStringLiteral(".p6_Velmora.jpg.velmora-tmp-JOIWWT.jpg"),
                                   QStringLiteral(".Velmora Trovane.conf.velmora-tmp-UqMJED.conf.lock"),
                                   QStringLiteral("..Velmora Trovane.conf.velmora-tmp-UqMJED.velmora-tmp-q1w2e3")};
    for (const QString& name : leftovers) put(name, "x", threeDays);
    put(QStringLiteral(".p2.jpg.velmora-tmp-Lqvitj.jpg"), "x", 3600);  // an hour old: a write may still run
    // Of that form but no file: left alone.
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral(".p3.jpg.velmora-tmp-Ab12Cd.jpg")));
    ASSERT_EQ(::symlink("chelsea.jpg",
                        QFile::encodeName(path(QStringLiteral(".p4.jpg.velmora-tmp-Ab12Cd.jpg"))).constData()),
              0);
    age(QStringLiteral(".p4.jpg.velmora-tmp-Ab12Cd.jpg"), threeDays);

    EXPECT_EQ(removeStaleTemporaries(dir_.path()), leftovers.size());
    std::vector<std::string> expected = {"chelsea.jpg", ".p2.jpg.velmora-tmp-Lqvitj.jpg",
                                         ".p3.jpg.velmora-tmp-Ab12Cd.jpg", ".p4.jpg.velmora-tmp-Ab12Cd.jpg"};
    for (const QString& name : users) expected.push_back(name.toStdString());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(dir_.path()), expected);
    for (const QString& name : users) EXPECT_EQ(readBytes(path(name)), QByteArray("mine")) << name.toStdString();
    EXPECT_EQ(readBytes(path(QStringLiteral("chelsea.jpg"))), QByteArray("photo"));
    EXPECT_EQ(removeStaleTemporaries(path(QStringLiteral("missing"))), 0);
}

// A write killed at its rename, then a start a day later: the leftover goes, the file
// keeps its previous content.
TEST_F(Leftovers, AWriteKilledAtItsRenameIsCleanedUpByALaterStart) {
    const QString folder = crashFolder();
    if (!folder.isEmpty()) {
        armKillAtRename();
        writeFile(folder + QStringLiteral("/state.txt"), QByteArray(10000, 'n'));
        markWritten();
        return;
    }
    put(QStringLiteral("state.txt"), "old", 0);
    VMSYS_EXPECT_KILLED_AT_RENAME(dir_.path());
    std::vector<std::string> left = entries(dir_.path());
    ASSERT_EQ(left.size(), 2u);
    const QString leftover = QString::fromStdString(left.front());
    ASSERT_TRUE(isTemporaryName(left.front())) << left.front();
    // Not yet a day old: kept.
    EXPECT_EQ(removeStaleTemporaries(dir_.path()), 0);
    age(leftover, kStaleTemporaryAgeSeconds + 60);
    EXPECT_EQ(removeStaleTemporaries(dir_.path()), 1);
    EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"state.txt"});
    EXPECT_EQ(readBytes(path(QStringLiteral("state.txt"))), QByteArray("old"));
}

TEST(ExactFileNames, NamesThatAreNotUtf8GoBackToTheirBytes) {
    useExactFileNames();
    const QByteArray cases[] = {
        QByteArray("plain.jpg"),
        QByteArray("caf\xc3\xa9.jpg"),                   // valid UTF-8
        QByteArray("caf\xe9.jpg"),                       // Latin-1
        QByteArray("\xff\xfe\x80.jpg"),
        QByteArray("cut\xe2\x82.jpg"),                   // a sequence cut short
        QByteArray("over\xc0\xaf.jpg"),                  // an overlong form
        QByteArray("surrogate\xed\xa0\x80.jpg"),         // an encoded surrogate
        QByteArray("\xf0\x9f\x93\xb7 camera.jpg"),       // outside the basic plane
        QByteArray("end\xe9"),
    };
    for (const QByteArray& bytes : cases) {
        const QString text = QFile::decodeName(bytes);
        EXPECT_EQ(QFile::encodeName(text), bytes) << bytes.toHex().constData();
        EXPECT_EQ(QString::fromLocal8Bit(bytes).toLocal8Bit(), bytes);
    }
    EXPECT_EQ(QFile::decodeName(QByteArray("caf\xc3\xa9")), QStringLiteral("caf\u00e9"));

    // Such a name opens and is written through the checked writer under its own bytes.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = dir.path() + QLatin1Char('/') + QFile::decodeName(QByteArray("caf\xe9.txt"));
    ASSERT_TRUE(writeFile(name, "content"));
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"caf\xe9.txt"});
    QFile back(name);
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_EQ(back.readAll(), QByteArray("content"));
    EXPECT_TRUE(QFileInfo::exists(QDir(dir.path()).absoluteFilePath(QFile::decodeName("caf\xe9.txt"))));
}

}  // namespace
