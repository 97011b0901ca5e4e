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
        {".p1.jpg.FXmwFy.jpg", true},          // an encoder's temporary, the extension kept
        {".p10_Velmora.jpg.Lqvitj.jpg", true},
        {".Velmora Trovane.conf.UqMJED", true},  // a whole-file write's temporary
        {".state.txt.a1b2c3", true},
        {".lastused.preset.Q9x0Zk", true},
        {".p1.jpg.FXmwFy.png", false},  // another extension than the file's
        {".notes.backup", false},       // one kind of character: a word
        {".notes.123456", false},       // or a number
        {".notes.BACKUP", false},
        {".p1.jpg.unread-Ab12Cd", false},  // a part kept aside on purpose
        {"p1.jpg.FXmwFy.jpg", false},      // not hidden
        {"..FXmwFy", false},               // no file's name in it
        {".jpg.FXmwFy", true},
        {".p1.jpg.FXmwF.jpg", false},   // five characters
        {".p1.jpg.FXmwFyy.jpg", false}, // seven
        {".p1.jpg.FX-wFy.jpg", false},
        {".p1.jpg", false},
        {".bashrc", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isTemporaryName(c.name), c.temporary) << c.name;

    EXPECT_TRUE(isToolkitTemporaryOf("Velmora Trovane.conf.UqMJED", "/x/Velmora Trovane.conf"));
    EXPECT_FALSE(isToolkitTemporaryOf("Velmora Trovane.conf.backup", "/x/Velmora Trovane.conf"));
    EXPECT_FALSE(isToolkitTemporaryOf("Velmora Trovane.conf", "/x/Velmora Trovane.conf"));
    EXPECT_FALSE(isToolkitTemporaryOf("Other.conf.UqMJED", "/x/Velmora Trovane.conf"));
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
    put(QStringLiteral("p1.jpg"), "photo");
    put(QStringLiteral(".p1.jpg.FXmwFy.jpg"));                  // old: goes
    put(QStringLiteral(".p2.jpg.Lqvitj.jpg"), "x", 3600);       // an hour old: a write may still run
    put(QStringLiteral(".notes.backup"));                        // the user's
    put(QStringLiteral(".p1.jpg.unread-Ab12Cd"));               // kept aside on purpose
    put(QStringLiteral("Velmora Trovane.conf.UqMJED"));          // the settings' writer's, beside its file
    put(QStringLiteral("Other.conf.UqMJED"));                    // another program's
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral(".p3.jpg.Ab12Cd.jpg")));  // a folder of that name
    ASSERT_EQ(::symlink("p1.jpg", QFile::encodeName(path(QStringLiteral(".p4.jpg.Ab12Cd.jpg"))).constData()), 0);
    age(QStringLiteral(".p4.jpg.Ab12Cd.jpg"), 2 * 24 * 3600);

    EXPECT_EQ(removeStaleTemporaries(dir_.path(), {path(QStringLiteral("Velmora Trovane.conf"))}), 2);
    const std::vector<std::string> left = entries(dir_.path());
    const std::vector<std::string> expected = {".notes.backup", ".p1.jpg.unread-Ab12Cd", ".p2.jpg.Lqvitj.jpg",
                                               ".p3.jpg.Ab12Cd.jpg", ".p4.jpg.Ab12Cd.jpg", "Other.conf.UqMJED",
                                               "p1.jpg"};
    EXPECT_EQ(left, expected);
    EXPECT_EQ(readBytes(path(QStringLiteral("p1.jpg"))), QByteArray("photo"));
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
