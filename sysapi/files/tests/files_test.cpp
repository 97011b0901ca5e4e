#include "vmsys/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>

#include "vmsys/files_testing.h"

namespace {

using namespace vmsys::files;
using namespace vmsys::files::testing;

const QByteArray kOld = "the previous content, whole\n";

class SafeFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString path(const QString& name) const { return dir_.filePath(name); }
    void put(const QString& name, const QByteArray& bytes) {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    QTemporaryDir dir_;
};

TEST_F(SafeFileTest, WritesReplaceTheFileAndKeepItsMode) {
    put("kept.txt", kOld);
    ASSERT_EQ(::chmod(QFile::encodeName(path("kept.txt")).constData(), 0640), 0);
    const QByteArray big(200 * 1024, 'n');  // more than one buffer: Write and Flush both run
    Failure failure;
    ASSERT_TRUE(writeFile(path("kept.txt"), big, &failure)) << describe(failure).toStdString();
    EXPECT_EQ(readBytes(path("kept.txt")), big);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path("kept.txt")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // Without replacing, an existing name is refused and both files stay as they were.
    put("other.txt", "other");
    ASSERT_TRUE(copyFile(path("other.txt"), path("copy.txt"), false, &failure));
    EXPECT_FALSE(copyFile(path("kept.txt"), path("copy.txt"), false, &failure));
    EXPECT_EQ(failure.error, EEXIST);
    EXPECT_EQ(readBytes(path("copy.txt")), QByteArray("other"));
    EXPECT_EQ(entries(dir_.path()), (std::vector<std::string>{"copy.txt", "kept.txt", "other.txt"}));
}

// Every call of a write failing with the errors users meet, at the first call and at
// a later one: the target keeps its bytes, nothing is left beside it, and the failure
// says which step failed and why.
TEST_F(SafeFileTest, AFailedCallLeavesTheTargetAsItWas) {
    struct Case {
        Step step;
        int error;
        int call;
        const char* reason;
    };
    const Case cases[] = {
        {Step::Create, EROFS, 1, "read-only"},     {Step::Create, EACCES, 2, "permission"},
        {Step::Write, ENOSPC, 1, "no space left"}, {Step::Write, EIO, 3, "input/output"},
        {Step::Flush, ENOSPC, 1, "no space left"}, {Step::Flush, EDQUOT, 2, "no space left"},
        {Step::Sync, EIO, 1, "input/output"},      {Step::Sync, ENOSPC, 2, "no space left"},
        {Step::Rename, EROFS, 1, "read-only"},     {Step::Rename, EIO, 2, "input/output"},
    };
    const QByteArray big(300 * 1024, 'n');
    for (const Case& c : cases) {
        const std::string what = std::string(stepName(c.step)) + " call " + std::to_string(c.call);
        put("target.bin", kOld);
        FaultPlan plan(c.step, c.error, c.call);
        Failure failure;
        // Later calls are reached by earlier files of the same name, or by the writes of a
        // large file.
        bool ok = true;
        for (int file = 1; ok && !plan.fired() && file <= 3; ++file)
            ok = writeFile(path("target.bin"), big, &failure);
        ASSERT_TRUE(plan.fired()) << what;
        EXPECT_FALSE(ok) << what;
        EXPECT_EQ(failure.error, c.error) << what;
        EXPECT_EQ(failure.step, c.step) << what;
        EXPECT_EQ(failure.path, path("target.bin")) << what;
        EXPECT_TRUE(describe(failure).contains(QLatin1String(c.reason)))
            << what << describe(failure).toStdString();
        EXPECT_EQ(lastFailure().error, c.error) << what;
        // The file the failed call was to replace: the old one, or a complete earlier one.
        const QByteArray now = readBytes(path("target.bin"));
        EXPECT_TRUE(now == kOld || now == big) << what;
        EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"target.bin"}) << what;
    }
}

// The files that encoders write by path go through the same last steps.
TEST_F(SafeFileTest, FinishedTemporariesAreSyncedBeforeTheyReplaceTheTarget) {
    for (const Step step : {Step::Sync, Step::Rename}) {
        put("photo.jpg", kOld);
        const std::string temporary =
            createTemporaryBeside(QFile::encodeName(path("photo.jpg")).toStdString());
        ASSERT_FALSE(temporary.empty());
        EXPECT_NE(temporary.find("/.photo.jpg."), std::string::npos);
        EXPECT_EQ(temporary.substr(temporary.size() - 4), ".jpg");
        QFile t(QFile::decodeName(temporary.c_str()));
        ASSERT_TRUE(t.open(QIODevice::WriteOnly));
        t.write("new pixels");
        t.close();
        FaultPlan plan(step, ENOSPC);
        Failure failure;
        EXPECT_FALSE(
            commitTemporary(temporary, QFile::encodeName(path("photo.jpg")).toStdString(), &failure));
        EXPECT_EQ(failure.step, step);
        EXPECT_EQ(readBytes(path("photo.jpg")), kOld);
        EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"photo.jpg"});
    }
}

// A real refusal from the kernel, which also works for root: the file grows past the
// process's file size limit.
TEST_F(SafeFileTest, AWriteTheKernelRefusesKeepsTheTarget) {
    put("limited.bin", kOld);
    Failure failure;
    {
        FileSizeLimit limit(8192);
        EXPECT_FALSE(writeFile(path("limited.bin"), QByteArray(100 * 1024, 'n'), &failure));
    }
    EXPECT_EQ(failure.error, EFBIG);
    EXPECT_EQ(readBytes(path("limited.bin")), kOld);
    EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"limited.bin"});
}

TEST(SafeFileDisk, AFullOrReadOnlyDiskKeepsTheTarget) {
    VMSYS_ON_SMALL_DISK(64, disk);
    const QString target = disk + QStringLiteral("/settings.ini");
    ASSERT_TRUE(writeFile(target, kOld));
    SmallDisk::fill();
    Failure failure;
    EXPECT_FALSE(writeFile(target, QByteArray(32 * 1024, 'n'), &failure));
    EXPECT_EQ(failure.error, ENOSPC);
    EXPECT_EQ(readBytes(target), kOld);
    QFile::remove(disk + QStringLiteral("/filler"));

    ASSERT_TRUE(SmallDisk::remountReadOnly());
    EXPECT_FALSE(writeFile(target, "new", &failure));
    EXPECT_EQ(failure.error, EROFS);
    EXPECT_TRUE(reasonText(failure.error).contains(QLatin1String("read-only")));
    EXPECT_EQ(readBytes(target), kOld);
}

TEST(SafeFileCrash, AKillAtTheRenameLeavesThePreviousFile) {
    const QString folder = crashFolder();
    if (!folder.isEmpty()) {
        armKillAtRename();
        writeFile(folder + QStringLiteral("/state.txt"), QByteArray(10000, 'n'));
        markWritten();
        return;
    }
    QTemporaryDir dir;
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("state.txt")), kOld));
    VMSYS_EXPECT_KILLED_AT_RENAME(dir.path());
    EXPECT_EQ(readBytes(dir.filePath(QStringLiteral("state.txt"))), kOld);
    // What the killed writer left has a hidden name.
    for (const std::string& name : entries(dir.path()))
        EXPECT_TRUE(name == "state.txt" || name[0] == '.') << name;
}

}  // namespace
