#include "app/StartLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace startlock {

namespace {

// How often a bounded wait looks again: short, so that a released lock is taken within
// a few milliseconds, and fixed (a growing pause would leave a free lock untaken).
constexpr long kBoundedWaitStepNs = 2 * 1000 * 1000;

QString systemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// A folder only this user may enter and write: owned by this user, not a link, no
// access for group or others.
bool isPrivateFolder(const QByteArray& path, QString* problem) {
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) {
        if (problem) *problem = QStringLiteral("%1: %2").arg(QFile::decodeName(path), systemText(errno));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (problem) *problem = QStringLiteral("%1 is not a folder").arg(QFile::decodeName(path));
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        if (problem)
            *problem = QStringLiteral("%1 belongs to another user (uid %2)").arg(QFile::decodeName(path)).arg(st.st_uid);
        return false;
    }
    if ((st.st_mode & 077) != 0) {
        if (problem)
            *problem = QStringLiteral("%1 may be entered by other users (mode %2)")
                           .arg(QFile::decodeName(path))
                           .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
        return false;
    }
    return true;
}

}  // namespace

namespace {

// The folder `path` made (mode 0700) or found, when it is one of this user's alone.
bool privateFolderAt(const QByteArray& path, QString* problem) {
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        if (problem) *problem = QStringLiteral("%1 cannot be made: %2").arg(QFile::decodeName(path), systemText(errno));
        return false;
    }
    return isPrivateFolder(path, problem);
}

}  // namespace

QString userFolder(QString* problem) {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/') && isPrivateFolder(runtime, nullptr)) return QFile::decodeName(runtime);

    const QByteArray folder = QFile::encodeName(QDir::tempPath()) + "/velmora-" + QByteArray::number(::geteuid());
    QString refused;
    if (privateFolderAt(folder, &refused)) return QFile::decodeName(folder);

    // Anyone may make that name in a shared temporary folder, and in a sticky one this
    // user cannot remove what another made there: a start then uses a folder below the
    // user's own cache folder, which no other user can make or change.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    QString fallbackProblem;
    if (cache.startsWith(QLatin1Char('/')) && QDir().mkpath(cache)) {
        const QByteArray fallback = QFile::encodeName(cache) + "/velmora-" + QByteArray::number(::geteuid());
        if (privateFolderAt(fallback, &fallbackProblem)) {
            qInfo("%s; the start lock goes to %s instead", qPrintable(refused), fallback.constData());
            return QFile::decodeName(fallback);
        }
    } else {
        fallbackProblem = QStringLiteral("the cache folder %1 cannot be made").arg(cache);
    }
    if (problem) *problem = QStringLiteral("%1, and %2").arg(refused, fallbackProblem);
    return QString();
}

FileLock::FileLock(const QString& path) : path_(path) {}

FileLock::~FileLock() {
    unlock();
}

bool FileLock::lock(int timeoutMs) {
    if (locked_) return true;
    error_.clear();
    timedOut_ = false;
    if (fd_ < 0) {
        const QByteArray name = QFile::encodeName(path_);
        fd_ = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) {
            error_ = QStringLiteral("%1 cannot be opened: %2").arg(path_, systemText(errno));
            return false;
        }
    }
    if (timeoutMs < 0) {
        // The system wakes this wait the moment the holder releases the lock or dies.
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                error_ = QStringLiteral("%1 cannot be locked: %2").arg(path_, systemText(errno));
                return false;
            }
        }
        locked_ = true;
        return true;
    }
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            locked_ = true;
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            error_ = QStringLiteral("%1 cannot be locked: %2").arg(path_, systemText(errno));
            return false;
        }
        if (deadline.hasExpired()) {
            timedOut_ = true;
            error_ = QStringLiteral("%1 is still held by another start after %2 s")
                         .arg(path_)
                         .arg(timeoutMs / 1000.0, 0, 'f', 1);
            return false;
        }
        const timespec step{0, kBoundedWaitStepNs};
        ::nanosleep(&step, nullptr);
    }
}

void FileLock::unlock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    fd_ = -1;
    locked_ = false;
}

}  // namespace startlock
