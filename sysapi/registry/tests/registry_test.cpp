/*
 * Tests the registry functions against real files in a temporary folder. The fixture points
 * VM_REGISTRY_FILE at a file there, and since the path is looked up on each call, a test can
 * redirect it midway. Some tests write the file directly to control its exact bytes, others go
 * through setRegistryString and read back. The last ones make the rewrite fail, or kill the
 * process during it, and check that the previous contents are still there.
 */
#include "vmsys/registry.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>

#include "vmsys/files_testing.h"

namespace {

// Each test gets its own fixture object and so its own folder, which QTemporaryDir removes at the
// end. The registry file does not exist until a test creates it.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath(QStringLiteral("registry.ini"));
        qputenv("VM_REGISTRY_FILE", path_.toLocal8Bit());
    }
    // The variable belongs to the whole process; left set, it would point later code at a folder
    // that is gone.
    void TearDown() override { qunsetenv("VM_REGISTRY_FILE"); }

    // Bypasses setRegistryString and opens without text mode, so line endings and spacing reach
    // the file exactly as given.
    void writeFile(const QByteArray& text) {
        QFile f(path_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }

    QTemporaryDir dir_;
    QString path_;
};

TEST_F(RegistryTest, ReadsValuesWithoutRegardToCase) {
    // Mixes line endings, a comment, a blank line and spaces around the sign and at the end of a
    // value. The value must come back trimmed, as /opt/corvanta/hubrix/, and other=x=y must split
    // at its first sign only.
    writeFile(
        "; written by the installer\r\n"
        "[HKEY_CURRENT_USER\\Software\\Corvanta\\Hubrix V3 (x64)]\r\n"
        "exePath = /opt/corvanta/hubrix/ \r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\SOFTWARE\\Corvanta\\Batchwell]\n"
        "ExePath=/opt/batchwell/batchwell\n"
        "other=x=y\n");
    struct Case {
        const char* key;
        const char* value;
        const char* expected;
    };
    // The keys and names are spelled in other case than in the file. The last two rows miss in
    // different ways, one with a known key but no such name, the other with no such key.
    const Case cases[] = {
        {"HKEY_CURRENT_USER\\Software\\Corvanta\\Hubrix V3 (x64)", "exePath", "/opt/corvanta/hubrix/"},
        {"hkey_current_user\\SOFTWARE\\corvanta\\HUBRIX V3 (X64)", "EXEPATH", "/opt/corvanta/hubrix/"},
        {"HKEY_CURRENT_USER\\Software\\Corvanta\\Batchwell", "exePath", "/opt/batchwell/batchwell"},
        {"HKEY_CURRENT_USER\\Software\\Corvanta\\Batchwell", "other", "x=y"},
        {"HKEY_CURRENT_USER\\Software\\Corvanta\\Batchwell", "missing", "<default>"},
        {"HKEY_CURRENT_USER\\Software\\Corvanta\\Nothing", "exePath", "<default>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vmsys::registryString(QString::fromUtf8(c.key), QString::fromUtf8(c.value),
                                        QStringLiteral("<default>")),
                  QString::fromUtf8(c.expected))
            << c.key << " / " << c.value;
    }
}

// SetUp only chooses the path, so there is no file to open here; without a default argument the
// result is an empty string.
TEST_F(RegistryTest, MissingFileGivesDefault) {
    EXPECT_EQ(vmsys::registryString(QStringLiteral("A\\B"), QStringLiteral("v")), QString());
    EXPECT_EQ(vmsys::registryString(QStringLiteral("A\\B"), QStringLiteral("v"), QStringLiteral("d")),
              QStringLiteral("d"));
}

TEST_F(RegistryTest, WriteCreatesAndReplacesValues) {
    QString error;
    ASSERT_TRUE(vmsys::setRegistryString(QStringLiteral("HKEY_CURRENT_USER\\Software\\X"),
                                         QStringLiteral("exePath"), QStringLiteral("/a/"), &error))
        << error.toStdString();
    // Same key and name in other case, so this must replace the entry and not add a second one.
    // The non-ASCII letter also checks that the text survives writing and reading as UTF-8.
    ASSERT_TRUE(vmsys::setRegistryString(QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\x"),
                                         QStringLiteral("EXEPATH"), QStringLiteral("/b/ü/")));
    ASSERT_TRUE(vmsys::setRegistryString(QStringLiteral("HKEY_CURRENT_USER\\Software\\Y"),
                                         QStringLiteral("exePath"), QStringLiteral("/c/")));
    EXPECT_EQ(
        vmsys::registryString(QStringLiteral("HKEY_CURRENT_USER\\Software\\X"), QStringLiteral("exePath")),
        QStringLiteral("/b/ü/"));
    // X and Y hold the same value name, so this shows that the name is looked up only within its
    // own key.
    EXPECT_EQ(
        vmsys::registryString(QStringLiteral("HKEY_CURRENT_USER\\Software\\Y"), QStringLiteral("exePath")),
        QStringLiteral("/c/"));
}

TEST_F(RegistryTest, WriteFailureIsReportedAndKeepsNothingHalfWritten) {
    // A regular file where the folder should be: the file cannot be created.
    const QString blocker = dir_.filePath(QStringLiteral("blocker"));
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Puts the registry below a regular file, so its folder cannot be created and the write has to
    // fail.
    qputenv("VM_REGISTRY_FILE", (blocker + QStringLiteral("/registry.ini")).toLocal8Bit());
    QString error;
    EXPECT_FALSE(
        vmsys::setRegistryString(QStringLiteral("K"), QStringLiteral("v"), QStringLiteral("x"), &error));
    EXPECT_FALSE(error.isEmpty());

    // Values that would break the file's line structure are refused.
    qputenv("VM_REGISTRY_FILE", path_.toLocal8Bit());
    // The path is valid again, so these refusals come from the check of the arguments and not from
    // the file system.
    EXPECT_FALSE(vmsys::setRegistryString(QStringLiteral("K"), QStringLiteral("v"), QStringLiteral("a\nb")));
    EXPECT_FALSE(vmsys::setRegistryString(QStringLiteral("K"), QStringLiteral("a=b"), QStringLiteral("x")));
    // The file was absent from the start; a refused value must not even create it.
    EXPECT_FALSE(QFile::exists(path_));
}

// A full disk, a read-only mount or an I/O error at any step of the rewrite: false with
// the reason, and the previous file as it was.
TEST_F(RegistryTest, AFailedRewriteKeepsThePreviousFile) {
    using vmsys::files::Step;
    writeFile("[K]\nv=old\n");
    // The exact bytes are compared later, because even a rewrite that kept the value would add a
    // blank line after the section.
    const QByteArray old = vmsys::files::testing::readBytes(path_);
    const vmsys::files::testing::FaultCase cases[] = {{Step::Create, EROFS, "read-only"},
                                                      {Step::Flush, ENOSPC, "no space left"},
                                                      {Step::Sync, EIO, "input/output"},
                                                      {Step::Rename, ENOSPC, "no space left"}};
    // The cases can share one starting file, since each must leave it untouched for the next.
    for (const auto& c : cases) {
        vmsys::files::testing::FaultPlan plan(c.step, c.error);
        QString error;
        EXPECT_FALSE(vmsys::setRegistryString(QStringLiteral("K"), QStringLiteral("v"), QStringLiteral("new"),
                                              &error));
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << error.toStdString();
        EXPECT_TRUE(vmsys::files::testing::readBytes(path_) == old) << vmsys::files::stepName(c.step);
        // The folder must list the registry file alone, so a failed rewrite may not leave its
        // temporary file behind.
        EXPECT_EQ(vmsys::files::testing::entries(dir_.path()), std::vector<std::string>{"registry.ini"});
    }
}

TEST_F(RegistryTest, AKillAtTheRenameKeepsThePreviousFile) {
    const QString crash = vmsys::files::testing::crashFolder();
    // The test body plays two parts. With a crash folder it is the writer: it arms the kill,
    // attempts the rewrite and returns. Without one it prepares the old file and checks what the
    // killed writer left.
    if (!crash.isEmpty()) {
        qputenv("VM_REGISTRY_FILE", (crash + QStringLiteral("/registry.ini")).toLocal8Bit());
        vmsys::files::testing::armKillAtRename();
        vmsys::setRegistryString(QStringLiteral("K"), QStringLiteral("v"), QStringLiteral("new"));
        // Reached only if the write returned, that is, if the process was not killed at the
        // rename.
        vmsys::files::testing::markWritten();
        return;
    }
    // The old value must be in place before the writer runs, so that there is something to lose.
    writeFile("[K]\nv=old\n");
    VMSYS_EXPECT_KILLED_AT_RENAME(dir_.path());
    // VM_REGISTRY_FILE here still names the file in dir_, the folder given to the macro above.
    EXPECT_EQ(vmsys::registryString(QStringLiteral("K"), QStringLiteral("v")), QStringLiteral("old"));
    // Whatever the killed writer left is hidden.
    for (const std::string& name : vmsys::files::testing::entries(dir_.path()))
        EXPECT_TRUE(name == "registry.ini" || name[0] == '.') << name;
}

}  // namespace
