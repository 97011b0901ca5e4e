// Whole-file writes that either replace the previous file completely or leave it
// byte-identical.
//
// Every writer of the user's data goes through here: the bytes go to a hidden temporary
// file beside the target, are flushed and synced to the disk, and only then renamed
// over the target. Any failure on the way (a full disk, a read-only folder, an I/O
// error) removes the temporary file, leaves the target as it was and is reported with
// the system's error number, so the caller can tell the user which file was not written
// and why.
//
// Each system call of these writes first asks the fault hook, which tests set to make a
// chosen call fail with a chosen error (as root, permission bits make no read-only
// folder, and a full disk needs a mount).
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>

namespace vmsys::files {

// The system calls a write is made of, in their order.
enum class Step { Create, Write, Flush, Sync, Rename, Link };
const char* stepName(Step step);

// Asked before each call with the path it works on (the temporary file for Create,
// Write, Flush and Sync; the target for Rename and Link). A non-zero answer is an error
// number: the call is not made and fails with it. Null removes the hook.
using FaultHook = std::function<int(Step step, const std::string& path)>;
void setFaultHook(FaultHook hook);
// The hook's answer for one call; 0 without a hook. Also for writers outside this unit
// that take part in the injection.
int injectedFault(Step step, const std::string& path);

struct Failure {
    int error = 0;  // errno; 0 when nothing failed, -1 when failed for a reason unknown
    Step step = Step::Create;
    QString path;  // the file the user asked for
    bool failed() const { return error != 0; }
};

// What an error number means to the user: "no space left on the disk", "the folder is
// read-only", ... (translated in the context "FileWrite").
QString reasonText(int error);
// "<path>: <reason>".
QString describe(const Failure& failure);

// The failure of the last write of this thread that went through here and failed, so
// that code between the writer and the user can pass it on without a channel of its
// own. Cleared by clearLastFailure.
Failure lastFailure();
void clearLastFailure();
void noteFailure(const Failure& failure);

// The word every temporary file of this program has in its name, right after the name of
// the file it stands in for: no file of the user's has it by chance, so the clean-up of
// leftovers can tell them from anything else by the name alone.
constexpr char kTemporaryMarker[] = ".velmora-tmp-";

// A write-only device over a hidden temporary file beside target ("." + name + the marker
// and six random characters), or over the given temporary path. Nothing reaches target
// before commit.
class SafeFile : public QIODevice {
    Q_OBJECT
public:
    explicit SafeFile(const QString& target, QObject* parent = nullptr);
    // A fixed temporary name, for file layouts that prescribe one.
    SafeFile(const QString& target, const QString& temporaryPath, QObject* parent = nullptr);
    // Cancels an uncommitted write.
    ~SafeFile() override;

    // Creates the temporary file (with the mode the target has, else 0666 less the umask).
    bool open(OpenMode mode = QIODevice::WriteOnly) override;
    bool isSequential() const override { return true; }
    // Flushes, syncs and renames over the target (replace true) or, with replace false,
    // places the file only when no file of the target's name exists (error EEXIST then).
    // False, with the target untouched and no temporary left, on any failure.
    bool commit(bool replace = true);
    void cancelWriting();

    QString target() const { return target_; }
    QString temporaryPath() const { return QString::fromStdString(temporary_); }
    const Failure& failure() const { return failure_; }
    QString errorText() const { return describe(failure_); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override;

private:
    bool fail(Step step, int error);
    bool writeOut(Step step);

    QString target_;
    std::string temporary_;
    bool fixedTemporary_ = false;
    int fd_ = -1;
    QByteArray buffer_;
    Failure failure_;
};

// One whole file from bytes in memory.
bool writeFile(const QString& path, const QByteArray& bytes, Failure* failure = nullptr);
// Copies source to target through a temporary file; replace false refuses an existing
// target (EEXIST). Failures to read the source are reported with step Create.
bool copyFile(const QString& source, const QString& target, bool replace, Failure* failure = nullptr);

// For writers that produce a file by path themselves (image encoders): a new empty
// hidden temporary beside target, keeping target's extension ("" on failure, errno in
// failure), and the step that makes such a finished file the target.
std::string createTemporaryBeside(const std::string& target, Failure* failure = nullptr);
bool commitTemporary(const std::string& temporary, const std::string& target, Failure* failure = nullptr);

// What stops writes into a folder as far as the file system tells: EROFS for a
// read-only mount, ENOSPC when no block is free for this user, else 0. For writers that
// do not see the error of the failing call themselves.
int probeFolder(const std::string& folder);

// Hard link of an existing file under a new hidden name in its folder ("" on failure),
// for a file kept aside on purpose: never taken for a leftover.
std::string linkHidden(const std::string& path, const char* tag, int* error = nullptr);
// Hard link of an existing file under a temporary name beside it ("" on failure), for a
// second name used for a moment and then removed; a leftover of it is cleaned up.
std::string linkTemporary(const std::string& path, int* error = nullptr);
// The template for the system's and the toolkit's makers of unique files (mkstemp,
// QTemporaryFile): a temporary name beside target with "XXXXXX" for the tag, and target's
// extension after it when keepExtension.
std::string temporaryTemplate(const std::string& target, bool keepExtension = true);

// --- Leftovers of writes that never finished ----------------------------------------

// Whether `name` is a temporary of this program's: "." + a file's name + the marker + six
// letters and digits (of any case), then nothing or "." and more: the file's extension,
// or what the toolkit adds to a file it writes under that name (its lock, ".lock", and
// its own temporary, "." and six characters).
bool isTemporaryName(const std::string& name);

// Removes from `folder` the temporaries above that a write killed before its rename
// left: regular files of this user's, not changed for `minimumAgeSeconds` (a day unless
// told), so that a write still running in another process keeps its own. Nothing else is
// touched, and sub-folders are not entered. Returns the number removed.
constexpr long kStaleTemporaryAgeSeconds = 24L * 60 * 60;
int removeStaleTemporaries(const QString& folder, long minimumAgeSeconds = kStaleTemporaryAgeSeconds);

// --- File names as the system has them ---------------------------------------------

// Makes every conversion of a file name between the system's bytes and text exact in
// both directions, for names that are not valid UTF-8 too: valid UTF-8 is read as such,
// and each byte that is not becomes a code unit of its own (a lone surrogate, which no
// valid name can produce) that goes back to that byte. Installed once, before the
// application object reads the command line.
void useExactFileNames();

}  // namespace vmsys::files
