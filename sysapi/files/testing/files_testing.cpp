/*
 * Helpers that make file writes fail in tests, either inside the process, through a fault hook or
 * a file size limit, or in a child process that runs the current test again. For the child runs,
 * the binary starts itself with a filter naming the running test, and an environment variable
 * carries the folder. The same test body therefore takes the parent's branch when that variable is
 * empty and the child's when it is set. The parent judges the child by its exit code, its signal
 * and marker words in its captured output.
 */
#include "vmsys/files_testing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace vmsys::files::testing {
namespace {

const char kSmallDiskVariable[] = "VM_SMALL_DISK";
const char kCrashVariable[] = "VM_CRASH_FOLDER";

std::string tempBase() {
    const char* base = std::getenv("TEST_TMPDIR");
    return base && *base ? base : "/tmp";
}

std::string selfPath() {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

// Needs a running test, since gtest has no current test info outside one. The result looks like
// --gtest_filter=SafeFileDisk.AFullOrReadOnlyDiskKeepsTheTarget.
std::string currentTestFilter() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
}

std::string readText(const std::string& path) {
    return readBytes(QFile::decodeName(path.c_str())).toStdString();
}

// Runs argv with the extra environment, its output going to a file; waits for it.
ChildRun runChild(const std::vector<std::string>& argv,
                  const std::vector<std::pair<std::string, std::string>>& env) {
    ChildRun run;
    std::string outputPath = tempBase() + "/child-output-XXXXXX";
    // mkstemp writes the real name over the X's in outputPath. With a file instead of a pipe, a
    // child with much output cannot block while the parent sits in waitpid.
    const int out = ::mkstemp(&outputPath[0]);
    if (out < 0) {
        run.skipped = true;
        run.reason = "no file for the child's output";
        return run;
    }
    // The pointers borrow from argv, and execvp needs the closing null.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
        // Set after the fork, so the parent's own environment never gains the variable that marks
        // a child.
        for (const auto& e : env) ::setenv(e.first.c_str(), e.second.c_str(), 1);
        ::execvp(args[0], args.data());
        // _exit skips the exit handlers and stdio buffers inherited from the parent. A program
        // that cannot be started shows up as exit code 127.
        _exit(127);
    }
    ::close(out);
    int status = 0;
    // A failed fork must not reach waitpid, where a pid of -1 would mean any child.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
        run.skipped = true;
        run.reason = "the child process could not be started";
        ::unlink(outputPath.c_str());
        return run;
    }
    // A child killed by SIGKILL leaves exitCode at -1 and signal at 9; one that exits normally
    // leaves signal at 0.
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    run.output = readText(outputPath);
    ::unlink(outputPath.c_str());
    return run;
}

// Asked once per process: whether a helper program runs here at all.
ChildRun probe(const std::vector<std::string>& argv) {
    ChildRun run = runChild(argv, {});
    if (!run.skipped && (run.exitCode != 0 || run.signal != 0)) {
        run.skipped = true;
        run.reason = argv.front() + " is not allowed here: " + run.output;
    }
    return run;
}

std::string newFolder(const char* stem) {
    std::string path = tempBase() + "/" + stem + "-XXXXXX";
    return ::mkdtemp(&path[0]) ? path : std::string();
}

}  // namespace

// --- FaultPlan ----------------------------------------------------------------------------

struct FaultPlan::State {
    Step step;
    int error;
    int call;
    std::string pathPart;
    std::atomic<int> calls{0};
    std::atomic<bool> fired{false};
};

FaultPlan::FaultPlan(Step step, int error, int call, std::string pathPart)
    : state_(new State{step, error, call, std::move(pathPart)}) {
    // The hook holds the state's pointer, not the plan's, so the state must outlive the hook.
    State* s = state_;
    setFaultHook([s](Step step, const std::string& path) {
        // An empty pathPart is found in every path, so then the step alone decides.
        if (step != s->step || path.find(s->pathPart) == std::string::npos) return 0;
        // The count goes up before the number is compared, so calls are counted even when call is
        // 0. With call 3, the first two matches pass, the third gets the error and the fourth
        // passes again.
        if (s->calls.fetch_add(1) + 1 != s->call && s->call > 0) return 0;
        s->fired = true;
        return s->error;
    });
}

// The hook is removed before the state it points to is deleted.
FaultPlan::~FaultPlan() {
    setFaultHook(nullptr);
    delete state_;
}

int FaultPlan::calls() const {
    return state_->calls.load();
}

bool FaultPlan::fired() const {
    return state_->fired.load();
}

// --- FileSizeLimit --------------------------------------------------------------------------

FileSizeLimit::FileSizeLimit(unsigned long bytes) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return;
    savedSoft_ = limit.rlim_cur;
    // By default SIGXFSZ ends the process; ignored, it lets the write return EFBIG. This comes
    // before the limit is lowered.
    savedHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit moves, so the destructor can raise it again without privileges.
    limit.rlim_cur = bytes;
    applied_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit() {
    rlimit limit{};
    if (applied_ && ::getrlimit(RLIMIT_FSIZE, &limit) == 0) {
        limit.rlim_cur = savedSoft_;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ::signal(SIGXFSZ, savedHandler_);
}

// --- SmallDisk ----------------------------------------------------------------------------

QString SmallDisk::folder() {
    return QFile::decodeName(qgetenv(kSmallDiskVariable));
}

// The mount namespace for the small disk: root has its own; another user gets one
// through a user namespace of its own, where it may mount (where the kernel allows it).
static std::vector<std::string> privateMountNamespace() {
    std::vector<std::string> argv = {"unshare"};
    // Maps the user to root inside the new user namespace, which mounting requires.
    if (::geteuid() != 0) argv.push_back("-r");
    argv.insert(argv.end(), {"-m", "--propagation", "private"});
    return argv;
}

ChildRun SmallDisk::run(int kilobytes) {
    // The probe's result is kept for the whole process, so later tests do not repeat it.
    static const ChildRun allowed = [] {
        std::vector<std::string> argv = privateMountNamespace();
        argv.push_back("true");
        return probe(argv);
    }();
    if (allowed.skipped) return allowed;
    const std::string folder = newFolder("small-disk");
    std::vector<std::string> argv = privateMountNamespace();
    // The second "sh" becomes $0 and the folder $1; after the shift, exec replaces the shell with
    // this binary and its filter, so the exit code seen is the test's own. Exit code 77 is kept
    // for a failed mount.
    argv.insert(argv.end(), {"sh", "-c",
                             "mount -t tmpfs -o size=" + std::to_string(kilobytes) +
                                 "k tmpfs \"$1\" || exit 77; shift; exec \"$@\"",
                             "sh", folder, selfPath(), currentTestFilter()});
    // The tmpfs exists only in the child's mount namespace, so the parent has just an empty
    // directory to remove afterwards.
    ChildRun run = runChild(argv, {{kSmallDiskVariable, folder}});
    ::rmdir(folder.c_str());
    if (run.exitCode == 77) {
        run.skipped = true;
        run.reason = "a tmpfs cannot be mounted here: " + run.output;
    }
    return run;
}

bool SmallDisk::remountReadOnly() {
    const QByteArray path = QFile::encodeName(folder());
    // The kernel refuses this with EBUSY while a file on the disk is open for writing.
    return ::mount("tmpfs", path.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

void SmallDisk::fill(const QString& name) {
    const QByteArray path = QFile::encodeName(folder() + QLatin1Char('/') + name);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    // What is left is less than a block: fill it byte by byte.
    while (::write(fd, "f", 1) > 0) {
    }
    ::close(fd);
}

// --- Killed at the rename ---------------------------------------------------------------

ChildRun runKilledAtRename(const QString& folder) {
    // This shows only that strace can run a program it starts itself. Attaching to a running
    // process can still fail, which the child reports as NOT ARMED.
    static const ChildRun allowed = probe({"strace", "-o", "/dev/null", "true"});
    if (allowed.skipped) return allowed;
    ChildRun run = runChild({selfPath(), currentTestFilter()},
                            {{kCrashVariable, QFile::encodeName(folder).toStdString()}});
    const auto notArmed = run.output.find("NOT ARMED");
    if (notArmed != std::string::npos) {
        run.skipped = true;
        run.reason = run.output.substr(notArmed);
    }
    return run;
}

QString crashFolder() {
    return QFile::decodeName(qgetenv(kCrashVariable));
}

bool armKillAtRename(bool alsoAtLink) {
    const auto say = [](const std::string& text) {
        // Written straight to the descriptor, because text in a stdio buffer would be lost when
        // the process is killed.
        ssize_t ignored = ::write(1, text.data(), text.size());
        (void)ignored;
    };
    // Lets a child attach to this process where only ancestors may trace.
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    // Taken before the fork: the child becomes the tracer and needs its parent's pid.
    const std::string self = std::to_string(::getpid());
    const std::string calls = alsoAtLink ? "rename,renameat,renameat2,linkat" : "rename,renameat,renameat2";
    const pid_t tracer = ::fork();
    if (tracer == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        const std::string trace = "trace=" + calls, inject = "inject=" + calls + ":signal=KILL";
        ::execlp("strace", "strace", "-f", "-qq", "-o", "/dev/null", "-e", trace.c_str(), "-e",
                 inject.c_str(), "-p", self.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Attached once the kernel names a tracer for this thread.
    for (int wait = 0; tracer > 0 && wait < 1000; ++wait) {
        const std::string status = readText("/proc/self/status");
        const auto at = status.find("TracerPid:");
        // The label is 10 characters long, and atoi skips the tab after it: "TracerPid:\t4321"
        // gives 4321, and 0 means no tracer yet.
        if (at != std::string::npos && std::atoi(status.c_str() + at + 10) != 0) {
            say("\nWRITING\n");
            return true;
        }
        int exited = 0;
        // strace has already ended, so further waiting is pointless.
        if (::waitpid(tracer, &exited, WNOHANG) == tracer) break;
        ::usleep(5000);
    }
    say("\nNOT ARMED: strace did not attach\n");
    return false;
}

void markWritten() {
    const char text[] = "\nWRITTEN\n";
    ssize_t ignored = ::write(1, text, sizeof text - 1);
    (void)ignored;
}

QByteArray readBytes(const QString& path) {
    QFile file(path);
    // A missing file and an empty one give the same result.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::vector<std::string> entries(const QString& folder) {
    std::vector<std::string> names;
    for (const QString& name :
         QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        names.push_back(QFile::encodeName(name).toStdString());  // the name's bytes on the system
    // Sorted by bytes, so tests can compare with a literal list whatever order QDir uses.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace vmsys::files::testing
