// Ways for tests to make writes of user data fail, as root too:
// - FaultPlan: a chosen call of the writer fails with a chosen error;
// - FileSizeLimit: a real write failure from the kernel (a resource limit on file size);
// - SmallDisk: the test body runs again in a child process that sees a small tmpfs over
//   a folder (a full disk, or remounted read-only), where the sandbox lets it mount one;
// - runKilledAtRename: the test body runs in a child that is killed at the rename or
//   link of its write, after which the parent (a fresh process) reads what is on disk.
#pragma once

#include <QString>
#include <csignal>
#include <string>
#include <vector>

#include "vmsys/files.h"

namespace vmsys::files::testing {

// One failure to inject, with the words the user's message must hold for it (if any).
struct FaultCase {
    Step step;
    int error;
    const char* reason = nullptr;
};

// While it lives, the `call`-th call (counting from 1) of `step` whose path contains
// `pathPart` fails with `error`; calls before and after go through. A call of 0 fails
// every such call (a disk that stays full). Counts every call.
class FaultPlan {
public:
    FaultPlan(Step step, int error, int call = 1, std::string pathPart = std::string());
    ~FaultPlan();
    FaultPlan(const FaultPlan&) = delete;
    FaultPlan& operator=(const FaultPlan&) = delete;
    // Calls of the planned step (matching the path) seen so far.
    int calls() const;
    // True once the planned failure was handed out.
    bool fired() const;

private:
    struct State;
    State* state_;
};

// While it lives, no file of this process grows beyond `bytes` (the write that would
// fails with EFBIG, after writing what fits); SIGXFSZ is ignored meanwhile.
class FileSizeLimit {
public:
    explicit FileSizeLimit(unsigned long bytes);
    ~FileSizeLimit();

private:
    unsigned long savedSoft_ = 0;
    bool applied_ = false;
    void (*savedHandler_)(int) = nullptr;
};

// The outcome of running the current test again in a child process.
struct ChildRun {
    bool skipped = false;  // the sandbox does not allow it; reason says why
    std::string reason;
    int exitCode = -1;   // the child's exit status when it exited
    int signal = 0;      // the signal that ended it, else 0
    std::string output;  // its standard output and error
};

// In the parent: runs the current test again in a child with a fresh tmpfs of
// `kilobytes` mounted over a new folder. In the child: that folder, else empty.
class SmallDisk {
public:
    static QString folder();
    static ChildRun run(int kilobytes);
    // In the child: remounts the folder read-only.
    static bool remountReadOnly();
    // In the child: fills the disk with one file until nothing more fits.
    static void fill(const QString& name = QStringLiteral("filler"));
};

// In the parent: runs the current test again in a child that sees the folder in
// crashFolder(). The child calls armKillAtRename() right before the write to be killed
// (strace attaches to it and kills it at its next rename, renameat or renameat2, and
// with alsoAtLink at a linkat too) and markWritten() after it. Skipped where strace
// cannot attach.
ChildRun runKilledAtRename(const QString& folder);
// In the child: the folder handed down, else empty.
QString crashFolder();
// In the child: arms the kill and prints "WRITING"; prints "NOT ARMED" and the reason
// and returns false when strace could not attach.
bool armKillAtRename(bool alsoAtLink = false);
void markWritten();

// In a test body: in the parent, runs the test again on a small disk of `kilobytes` and
// ends the test with the child's outcome (skipped where no tmpfs can be mounted); in the
// child, declares `variable` as the disk's folder and goes on.
#define VMSYS_ON_SMALL_DISK(kilobytes, variable)                           \
    const QString variable = ::vmsys::files::testing::SmallDisk::folder(); \
    if (variable.isEmpty()) {                                              \
        const ::vmsys::files::testing::ChildRun smallDiskRun =             \
            ::vmsys::files::testing::SmallDisk::run(kilobytes);            \
        if (smallDiskRun.skipped) GTEST_SKIP() << smallDiskRun.reason;     \
        EXPECT_EQ(smallDiskRun.exitCode, 0) << smallDiskRun.output;        \
        return;                                                            \
    }

// In the parent's test body: runs the test again killed at the rename of its write over
// `path` (skipped where strace cannot attach) and checks it died there.
#define VMSYS_EXPECT_KILLED_AT_RENAME(path)                                                 \
    do {                                                                                    \
        const ::vmsys::files::testing::ChildRun killedRun =                                 \
            ::vmsys::files::testing::runKilledAtRename(path);                               \
        if (killedRun.skipped) GTEST_SKIP() << killedRun.reason;                            \
        EXPECT_EQ(killedRun.signal, SIGKILL) << killedRun.output;                           \
        EXPECT_NE(killedRun.output.find("WRITING"), std::string::npos) << killedRun.output; \
        EXPECT_EQ(killedRun.output.find("WRITTEN"), std::string::npos) << killedRun.output; \
    } while (false)

// The bytes of a file; empty when it cannot be read.
QByteArray readBytes(const QString& path);
// Names of the folder's entries as the system has them, hidden ones included, sorted.
std::vector<std::string> entries(const QString& folder);

}  // namespace vmsys::files::testing
