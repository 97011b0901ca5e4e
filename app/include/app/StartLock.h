// Where the starts of the editor programs meet, and the lock that orders them. Both are
// the user's own: a folder no other user can write into (the session's runtime folder,
// else a folder of this user's below the temporary folder or the cache folder, mode
// 0700), and a lock that the system releases when its holder dies, so a killed start
// leaves nothing that holds up the next one, and a released lock is taken at once by the
// start that waits for it.
#pragma once

#include <QString>

namespace startlock {

// The user's own folder for the start lock and the single-instance names: the runtime
// folder ($XDG_RUNTIME_DIR) when it is an absolute folder of this user's that only this
// user may enter; else "velmora-<uid>" below the temporary folder, made with mode 0700
// and refused when it is anything but such a folder of this user's (another user may
// have made it); then "velmora-<uid>" below the user's cache folder, made and checked
// the same way. Empty, with the reasons in `problem`, when none can be had.
QString userFolder(QString* problem = nullptr);

// An exclusive advisory lock on a file (made when missing, mode 0600).
class FileLock {
public:
    explicit FileLock(const QString& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Waits for the lock: for as long as another holder keeps it when timeoutMs is
    // negative, else at most timeoutMs. False, with the reason in errorText(), when the
    // file cannot be opened or the time ran out.
    bool lock(int timeoutMs = -1);
    void unlock();
    bool isLocked() const { return locked_; }
    // Whether the last lock() failed because its time ran out (not because of the file).
    bool timedOut() const { return timedOut_; }
    QString errorText() const { return error_; }
    void setErrorText(const QString& text) { error_ = text; }
    QString path() const { return path_; }

private:
    QString path_;
    QString error_;
    int fd_ = -1;
    bool locked_ = false;
    bool timedOut_ = false;
};

}  // namespace startlock
