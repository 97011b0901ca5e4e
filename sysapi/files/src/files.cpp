/*
 * Writes files by filling a hidden temporary beside the target and moving it into place only once
 * its bytes are synced, so that a failure leaves the target as it was. SafeFile does this for
 * bytes it is handed: open creates the temporary, writeData gathers bytes in a buffer, and commit
 * flushes, syncs, closes and renames, in that order. Free functions offer the same steps for files
 * made by path, and clear leftovers by the marker in their names. The last failure is kept per
 * thread, while the fault hook is shared by all threads under a mutex. A codec at the end turns
 * name bytes into text and back.
 */
#include "vmsys/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QTextCodec>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

namespace vmsys::files {
namespace {

// Guards the pointer to the hook, not the call of the hook.
std::mutex g_hookMutex;
std::shared_ptr<FaultHook> g_hook;

// One value for each thread, so a failure in one is never reported in another. A later write that
// succeeds does not clear it.
thread_local Failure t_lastFailure;

// Large enough that a preset or settings file goes out in one call.
constexpr int kBufferSize = 64 * 1024;

// "a.txt" gives ".", "/a.txt" gives "/" and "/home/a.txt" gives "/home", so the result can always
// be opened as a folder name.
std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The last dot counts, and it stays in the result: "a.tar.gz" gives ".gz". A dot in first place
// marks a hidden file, so ".profile" has no extension.
std::string extensionOf(const std::string& name) {
    const auto dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
}

// Six characters out of 62; the 1 taken from sizeof keeps the closing null out of the draw. Length
// and alphabet must agree with kTagLength and isTagCharacter, or the clean-up no longer knows
// these names.
std::string randomTag() {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string tag(6, 'x');
    for (char& c : tag) c = kChars[QRandomGenerator::global()->bounded(int(sizeof kChars - 1))];
    return tag;
}

std::string native(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// A rename is only on the disk once its folder is; a folder that cannot be synced
// (some file systems refuse) does not undo the rename, so this reports nothing.
void syncFolder(const std::string& path) {
    const int fd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// The target's own mode when it exists; a new file gets 0666 less the umask, which the
// kernel applies to the mode given at creation.
void takeTargetMode(int fd, const std::string& target) {
    struct stat st {};
    // The mask drops the file type bits. fchmod ignores the umask, so the target's bits are asked
    // for as they are; without a target the mode from creation stands.
    if (::stat(target.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
}

// Returns an open descriptor and the name in created, or -1 with the reason in errno, which
// callers read at once. O_EXCL makes the kernel refuse a name in use, so no existing file is ever
// opened; such a clash draws a new tag, up to 100 times, and any other error ends the search.
int createExclusive(const std::string& target, const std::string& extension, std::string& created) {
    const std::string stem = folderOf(target) + "/." + nameOf(target) + kTemporaryMarker;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = stem + randomTag() + extension;
        // An injected error takes the way of a real one, through errno, but is not retried even
        // when it is EEXIST.
        if (const int injected = injectedFault(Step::Create, candidate)) {
            errno = injected;
            return -1;
        }
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            takeTargetMode(fd, target);
            created = candidate;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

// rename without replacing: atomic where the file system supports it, else a hard link
// (which fails on an existing name) followed by removing the temporary name.
int placeWithoutReplacing(const std::string& temporary, const std::string& target) {
    // Unlike createExclusive, this returns the error number itself, 0 for success.
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // Only these two errors mean that the call or its flag is not supported. Others, such as
    // EEXIST for a taken name, are the final answer.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (const int injected = injectedFault(Step::Link, target)) return injected;
    if (::link(temporary.c_str(), target.c_str()) != 0) return errno;
    ::unlink(temporary.c_str());
    return 0;
}

}  // namespace

const char* stepName(Step step) {
    switch (step) {
        case Step::Create:
            return "create";
        case Step::Write:
            return "write";
        case Step::Flush:
            return "flush";
        case Step::Sync:
            return "sync";
        case Step::Rename:
            return "rename";
        case Step::Link:
            return "link";
    }
    return "?";
}

void setFaultHook(FaultHook hook) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    // An empty function is stored as null, so injectedFault needs to test the pointer only.
    g_hook = hook ? std::make_shared<FaultHook>(std::move(hook)) : nullptr;
}

// The pointer is copied under the lock and the hook called after its release. A hook may thus set
// another hook without a deadlock, and one that is replaced during its call lives until that call
// returns.
int injectedFault(Step step, const std::string& path) {
    std::shared_ptr<FaultHook> hook;
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        hook = g_hook;
    }
    return hook ? (*hook)(step, path) : 0;
}

// The macro only marks the texts for the translation tools; the look-up in the user's language
// happens after the switch.
QString reasonText(int error) {
    const char* text = nullptr;
    switch (error) {
        case ENOSPC:
        case EDQUOT:
            text = QT_TRANSLATE_NOOP("FileWrite", "no space left on the disk");
            break;
        case EROFS:
            text = QT_TRANSLATE_NOOP("FileWrite", "the disk or folder is read-only");
            break;
        case EACCES:
        case EPERM:
            text = QT_TRANSLATE_NOOP("FileWrite", "no permission to write there");
            break;
        case EIO:
            text = QT_TRANSLATE_NOOP("FileWrite", "the disk reported an input/output error");
            break;
        case EFBIG:
            text = QT_TRANSLATE_NOOP("FileWrite", "the file is larger than the system allows");
            break;
        case ENOENT:
        case ENOTDIR:
            text = QT_TRANSLATE_NOOP("FileWrite", "the folder does not exist");
            break;
        case EEXIST:
            text = QT_TRANSLATE_NOOP("FileWrite", "a file of that name is already there");
            break;
        case ENAMETOOLONG:
            text = QT_TRANSLATE_NOOP("FileWrite", "the name is too long");
            break;
        default:
            break;
    }
    if (text) return QCoreApplication::translate("FileWrite", text);
    // Covers -1, the unknown reason, and 0; neither has a system text of its own.
    if (error <= 0) return QCoreApplication::translate("FileWrite", "the file could not be written");
    QString system = QString::fromLocal8Bit(std::strerror(error));
    // The text follows "path: " in describe, so "Text file busy" becomes "text file busy".
    if (!system.isEmpty()) system[0] = system[0].toLower();
    return system;
}

QString describe(const Failure& failure) {
    // Both values go into one arg call, which fills the places in a single pass; a path that
    // itself contains "%2" is left alone.
    return QStringLiteral("%1: %2").arg(failure.path, reasonText(failure.error));
}

Failure lastFailure() {
    return t_lastFailure;
}

void clearLastFailure() {
    t_lastFailure = Failure{};
}

void noteFailure(const Failure& failure) {
    t_lastFailure = failure;
}

// --- SafeFile ----------------------------------------------------------------------------

SafeFile::SafeFile(const QString& target, QObject* parent) : QIODevice(parent), target_(target) {}

SafeFile::SafeFile(const QString& target, const QString& temporaryPath, QObject* parent)
    : QIODevice(parent), target_(target), temporary_(native(temporaryPath)), fixedTemporary_(true) {}

SafeFile::~SafeFile() {
    cancelWriting();
}

bool SafeFile::open(OpenMode mode) {
    // Refuses a second open and any mode that includes reading. A refusal here records no failure.
    if (isOpen() || !(mode & WriteOnly) || (mode & ReadOnly)) return false;
    failure_ = Failure{};
    buffer_.clear();
    const std::string target = native(target_);
    if (fixedTemporary_) {
        if (const int injected = injectedFault(Step::Create, temporary_)) return fail(Step::Create, injected);
        // A fixed name is truncated rather than refused when it exists, so a leftover of an
        // earlier write does not block this one.
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ >= 0) takeTargetMode(fd_, target);
    } else {
        temporary_.clear();
        fd_ = createExclusive(target, std::string(), temporary_);
    }
    if (fd_ < 0) return fail(Step::Create, errno);
    buffer_.reserve(kBufferSize);
    // The base class is opened last, so a failed creation leaves the device closed. The dropped
    // flags have no meaning for a new file that takes the bytes as given.
    return QIODevice::open(mode & ~(Append | Truncate | Text));
}

// The common end of a failed step: records the failure here and for the thread, then closes and
// removes the temporary. The error comes by value, so the close and unlink below cannot change it,
// and 0 becomes EIO because failed() takes 0 for success. The device itself stays open; commit
// closes it.
bool SafeFile::fail(Step step, int error) {
    failure_ = Failure{error ? error : EIO, step, target_};
    noteFailure(failure_);
    setErrorString(describe(failure_));
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
    buffer_.clear();
    return false;
}

// Empties the buffer into the temporary. The hook is asked even when the buffer is empty, so an
// empty file passes the Flush step too.
bool SafeFile::writeOut(Step step) {
    if (const int injected = injectedFault(step, temporary_)) return fail(step, injected);
    const char* data = buffer_.constData();
    qint64 left = buffer_.size();
    while (left > 0) {
        // The system may take fewer bytes than offered, so the loop goes on from where it stopped.
        // An interrupted call is repeated and is no failure.
        const ssize_t n = ::write(fd_, data, size_t(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(step, errno);
        }
        // A write that makes no progress would loop for ever.
        if (n == 0) return fail(step, EIO);
        data += n;
        left -= n;
    }
    buffer_.clear();
    return true;
}

// After a failure each further write is refused, so no later piece can land behind a gap.
qint64 SafeFile::writeData(const char* data, qint64 size) {
    if (failure_.failed() || fd_ < 0) return -1;
    buffer_.append(data, int(size));
    // Two writes of 40000 bytes: the first is held, the second brings the buffer to 80000, over
    // the limit of 65536, and all of it goes out. Success may therefore mean only that the bytes
    // are buffered; their error can surface in a later write or in commit.
    if (buffer_.size() >= kBufferSize && !writeOut(Step::Write)) return -1;
    return size;
}

// The sync must come before the rename: otherwise a crash could leave the target's name on a file
// whose bytes never reached the disk. A device that is not open gives false and records nothing.
bool SafeFile::commit(bool replace) {
    if (!isOpen()) return false;
    const bool written = !failure_.failed() && fd_ >= 0 && writeOut(Step::Flush);
    if (!written) {
        // An earlier write failure stays in failure_, which cancelWriting does not touch, so the
        // caller still learns the first reason.
        cancelWriting();
        return false;
    }
    if (const int injected = injectedFault(Step::Sync, temporary_)) {
        fail(Step::Sync, injected);
        QIODevice::close();
        return false;
    }
    if (::fsync(fd_) != 0) {
        fail(Step::Sync, errno);
        QIODevice::close();
        return false;
    }
    // Some file systems report a failed write only when the file is closed.
    const int fd = fd_;
    // Forgotten before the close, so that fail does not close the same number again; another
    // thread may have been given it by then.
    fd_ = -1;
    if (::close(fd) != 0) {
        fail(Step::Flush, errno);
        QIODevice::close();
        return false;
    }
    const std::string target = native(target_);
    int error = injectedFault(Step::Rename, target);
    if (!error) {
        if (replace)
            error = ::rename(temporary_.c_str(), target.c_str()) == 0 ? 0 : errno;
        else
            error = placeWithoutReplacing(temporary_, target);
    }
    if (error) {
        fail(Step::Rename, error);
        QIODevice::close();
        return false;
    }
    // The temporary is now the target; with its name forgotten, the destructor has nothing to
    // unlink.
    temporary_.clear();
    syncFolder(target);
    QIODevice::close();
    return true;
}

// Clears each thing it releases, so it can run again, as it does from the destructor after a
// commit or a failure.
void SafeFile::cancelWriting() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
    buffer_.clear();
    if (isOpen()) QIODevice::close();
}

bool writeFile(const QString& path, const QByteArray& bytes, Failure* failure) {
    SafeFile file(path);
    // A failed step skips the rest, and the destructor removes whatever temporary remains. The
    // failure is copied out on success too, with error 0.
    const bool ok = file.open() && file.write(bytes) == bytes.size() && file.commit();
    if (failure) *failure = file.failure();
    return ok;
}

bool copyFile(const QString& source, const QString& target, bool replace, Failure* failure) {
    QFile in(source);
    SafeFile out(target);
    // The source is opened before the temporary is created, so an unreadable source leaves nothing
    // in the target's folder.
    bool ok = in.open(QIODevice::ReadOnly);
    if (!ok) {
        const Failure read{ENOENT, Step::Create, source};
        noteFailure(read);
        if (failure) *failure = read;
        return false;
    }
    ok = out.open();
    QByteArray chunk;
    while (ok && !(chunk = in.read(kBufferSize)).isEmpty()) ok = out.write(chunk) == chunk.size();
    // An empty read means either the end or an error, so the error is asked for here; otherwise a
    // source cut short would be committed as a whole file.
    if (ok && in.error() != QFileDevice::NoError) {
        out.cancelWriting();
        const Failure read{EIO, Step::Create, source};
        noteFailure(read);
        if (failure) *failure = read;
        return false;
    }
    ok = ok && out.commit(replace);
    if (failure) *failure = out.failure();
    return ok;
}

// The empty file reserves the name and already has the target's mode. It belongs to the caller,
// who must fill it by path and hand it to commitTemporary or remove it.
std::string createTemporaryBeside(const std::string& target, Failure* failure) {
    std::string created;
    const int fd = createExclusive(target, extensionOf(nameOf(target)), created);
    if (fd < 0) {
        const Failure f{errno, Step::Create, QFile::decodeName(target.c_str())};
        noteFailure(f);
        if (failure) *failure = f;
        return std::string();
    }
    ::close(fd);
    return created;
}

// Always replaces the target, and removes the temporary on every failure, so the caller must not
// use that name afterwards.
bool commitTemporary(const std::string& temporary, const std::string& target, Failure* failure) {
    const auto fail = [&](Step step, int error) {
        const Failure f{error ? error : EIO, step, QFile::decodeName(target.c_str())};
        noteFailure(f);
        if (failure) *failure = f;
        ::unlink(temporary.c_str());
        return false;
    };
    int error = injectedFault(Step::Sync, temporary);
    if (!error) {
        // The writer's own descriptor is gone, but fsync works on the file and not on the
        // descriptor, so a new one opened for reading serves to sync it.
        const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return fail(Step::Sync, errno);
        // Taken before the close, which may overwrite errno.
        if (::fsync(fd) != 0) error = errno;
        ::close(fd);
    }
    if (error) return fail(Step::Sync, error);
    error = injectedFault(Step::Rename, target);
    if (!error && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
    if (error) return fail(Step::Rename, error);
    syncFolder(target);
    return true;
}

// A folder that cannot be examined gives 0 as well, so 0 means that no obstacle was found and not
// that a write will succeed.
int probeFolder(const std::string& folder) {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) return 0;
    if (st.f_flag & ST_RDONLY) return EROFS;
    if (st.f_bavail == 0) return ENOSPC;
    return 0;
}

// The tag stands where the marker would: "/d/a.txt" with the tag "keep" gives "/d/.a.txt.keep-"
// and six random characters. A tag must not make up the marker, or the clean-up would take the
// link for a leftover.
std::string linkHidden(const std::string& path, const char* tag, int* error) {
    const std::string stem = folderOf(path) + "/." + nameOf(path) + "." + tag + "-";
    int last = EEXIST;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = stem + randomTag();
        // Here an injected EEXIST is retried like a real clash, so a hook that always gives it
        // ends the loop after 100 attempts.
        last = injectedFault(Step::Link, candidate);
        if (!last && ::link(path.c_str(), candidate.c_str()) == 0) return candidate;
        if (!last) last = errno;
        if (last != EEXIST) break;
    }
    if (error) *error = last;
    return std::string();
}

// Works as linkHidden does, but with the marker in the name, so isTemporaryName accepts the link
// and an abandoned one can be removed.
std::string linkTemporary(const std::string& path, int* error) {
    const std::string stem = folderOf(path) + "/." + nameOf(path) + kTemporaryMarker;
    int last = EEXIST;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = stem + randomTag();
        last = injectedFault(Step::Link, candidate);
        if (!last && ::link(path.c_str(), candidate.c_str()) == 0) return candidate;
        if (!last) last = errno;
        if (last != EEXIST) break;
    }
    if (error) *error = last;
    return std::string();
}

// "/d/a.png" gives "/d/.a.png.velmora-tmp-XXXXXX.png". mkstemp wants the six X at the very end, so
// it needs keepExtension false.
std::string temporaryTemplate(const std::string& target, bool keepExtension) {
    return folderOf(target) + "/." + nameOf(target) + kTemporaryMarker + "XXXXXX" +
           (keepExtension ? extensionOf(nameOf(target)) : std::string());
}

}  // namespace vmsys::files

// --- Leftovers of writes that never finished ----------------------------------------------

namespace vmsys::files {
namespace {

constexpr size_t kTagLength = 6;

bool isTagCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool isTemporaryName(const std::string& name) {
    // "." + stem + marker + tag, then nothing or "." and more; the stem is not empty.
    if (name.size() < 2 || name[0] != '.') return false;
    const size_t markerLength = std::strlen(kTemporaryMarker);
    // The search starts at 2 to leave room for the dot and one character of the stem. In
    // ".a.txt.velmora-tmp-aB3xY9" the marker is found at 6, the tag starts at 19 and the name ends
    // at 25; ".lock" after that is accepted, another letter is not.
    const size_t at = name.find(kTemporaryMarker, 2);
    if (at == std::string::npos || name.size() < at + markerLength + kTagLength) return false;
    const size_t tagAt = at + markerLength;
    for (size_t i = tagAt; i < tagAt + kTagLength; ++i)
        if (!isTagCharacter(name[i])) return false;
    const size_t rest = tagAt + kTagLength;
    return rest == name.size() || name[rest] == '.';
}

int removeStaleTemporaries(const QString& folder, long minimumAgeSeconds) {
    const std::string dir = native(folder);
    // A folder given as a symbolic link is not followed, and gives 0 like one that cannot be
    // opened.
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (dirFd < 0) return 0;
    // From here the listing owns the descriptor and closedir closes it; only when this call fails
    // must it be closed by hand.
    DIR* listing = ::fdopendir(dirFd);
    if (!listing) {
        ::close(dirFd);
        return 0;
    }
    const time_t now = ::time(nullptr);
    int removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (!isTemporaryName(name)) continue;
        struct stat st {};
        // Asked relative to the open folder, so a folder renamed meanwhile is still the one
        // examined. Links are not followed, and the next test drops them as not regular.
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        // At the default of 86400 seconds a file changed 86399 seconds ago stays and one of 86400
        // goes. A time in the future gives a negative age and stays too.
        if (now - st.st_mtime < minimumAgeSeconds) continue;
        if (::unlinkat(dirFd, name.c_str(), 0) == 0) ++removed;
    }
    ::closedir(listing);
    return removed;
}

// --- File names as the system has them ------------------------------------------------------

namespace {

// UTF-8 with every byte that is not part of a valid sequence carried as U+DC80 + (byte -
// 0x80), and back.
class ExactNameCodec : public QTextCodec {
public:
    QByteArray name() const override { return QByteArrayLiteral("UTF-8 (exact names)"); }
    int mibEnum() const override { return -4242; }

protected:
    // Takes a whole name in one call: the state is ignored, so a sequence cut off at the end
    // counts as invalid bytes and is not continued in the next call.
    QString convertToUnicode(const char* in, int length, ConverterState*) const override {
        QString out;
        out.reserve(length);
        const auto* bytes = reinterpret_cast<const unsigned char*>(in);
        int i = 0;
        while (i < length) {
            const unsigned char b = bytes[i];
            if (b < 0x80) {
                out.append(QChar(b));
                ++i;
                continue;
            }
            int need = 0;
            char32_t code = 0;
            char32_t least = 0;
            // The first byte tells how many follow and gives the top bits; least is the smallest
            // code that needs this length. C3 A9 starts with 3 and becomes 3 * 64 + 0x29 = 0xE9.
            // C0, C1, F5 and above, and a lone continuation byte leave need at 0.
            if (b >= 0xC2 && b <= 0xDF) need = 1, code = b & 0x1F, least = 0x80;
            else if (b >= 0xE0 && b <= 0xEF) need = 2, code = b & 0x0F, least = 0x800;
            else if (b >= 0xF0 && b <= 0xF4) need = 3, code = b & 0x07, least = 0x10000;
            bool valid = need > 0;
            for (int k = 1; valid && k <= need; ++k) {
                if (i + k >= length || (bytes[i + k] & 0xC0) != 0x80) valid = false;
                else code = (code << 6) | (bytes[i + k] & 0x3F);
            }
            // Overlong forms and coded surrogates must fail, or two byte strings would share one
            // text: ED B2 80 would decode to DC80, the unit that stands for the single byte 80.
            if (valid && (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) valid = false;
            if (!valid) {
                // Only this one byte is consumed, and decoding starts afresh at the next. A lone
                // E9 becomes DCE9, which convertFromUnicode turns back into E9.
                out.append(QChar(ushort(0xDC00 + b)));
                ++i;
                continue;
            }
            if (code >= 0x10000) {
                out.append(QChar::highSurrogate(code));
                out.append(QChar::lowSurrogate(code));
            } else {
                out.append(QChar(ushort(code)));
            }
            i += need + 1;
        }
        return out;
    }
    QByteArray convertFromUnicode(const QChar* in, int length, ConverterState*) const override {
        QByteArray out;
        out.reserve(length);
        for (int i = 0; i < length; ++i) {
            const ushort u = in[i].unicode();
            // A pair is taken whole below, so a low surrogate here stands alone.
            if (u >= 0xDC80 && u <= 0xDCFF) {
                out.append(char(u - 0xDC00));
                continue;
            }
            // U+1F480 is the pair D83D DC80, whose second half alone would be read as the byte 80.
            // Both are converted together and the second is skipped.
            if (QChar::isHighSurrogate(u) && i + 1 < length && QChar::isLowSurrogate(in[i + 1].unicode())) {
                out.append(QString(in + i, 2).toUtf8());
                ++i;
                continue;
            }
            out.append(QString(in + i, 1).toUtf8());
        }
        return out;
    }
};

}  // namespace

// QFile's encodeName and decodeName convert through the locale codec, so this governs the paths
// used above; names converted before the call may come out differently. Calling it again sets the
// same codec.
void useExactFileNames() {
    // The toolkit keeps registered codecs until it ends; this one is made once.
    static ExactNameCodec* codec = new ExactNameCodec;
    QTextCodec::setCodecForLocale(codec);
}

}  // namespace vmsys::files
