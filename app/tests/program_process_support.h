// What the process tests of the desktop program share: a start of a program under a
// private user (home, settings, data, cache, runtime and temporary folders below `base`),
// and its exit code once it ended.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace programtest {

// The environment of a start under a private user below `base`, on the offscreen platform.
inline QProcessEnvironment privateUserEnvironment(const QString& base) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("HOME", base + "/user");
    environment.insert("XDG_CONFIG_HOME", base + "/user/.config");
    environment.insert("XDG_DATA_HOME", base + "/user/.local/share");
    environment.insert("XDG_CACHE_HOME", base + "/user/.cache");
    environment.insert("XDG_RUNTIME_DIR", base + "/run");
    environment.insert("TMPDIR", base + "/tmp");
    return environment;
}

inline void startAsPrivateUser(QProcess& process, const QString& base, const QString& program,
                               const QStringList& arguments, QProcess::ProcessChannelMode channels) {
    process.setProcessEnvironment(privateUserEnvironment(base));
    process.setWorkingDirectory(base + "/photos");
    process.setProcessChannelMode(channels);
    process.start(program, arguments);
}

// The exit code, -1000 when the program did not end within `guardMs`, -1001 when it crashed.
inline int exitCodeWithin(QProcess& process, int guardMs) {
    if (!process.waitForFinished(guardMs)) return -1000;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1001;
}

}  // namespace programtest

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <memory>
#include <vector>

namespace programtest {

// Starts of one program driven through their standard input and output, killed at the
// end of the test when still running.
class Starts {
public:
    explicit Starts(int guardMs) : guardMs_(guardMs) {}
    ~Starts() {
        for (auto& process : processes_)
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(guardMs_);
            }
    }
    // Without waiting for the process to run, so that many can start at once.
    QProcess* launch(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                     const QString& folder) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        process->setWorkingDirectory(folder);
        process->start(program, arguments);
        processes_.push_back(std::move(process));
        return processes_.back().get();
    }
    int exitCode(QProcess* process) const { return exitCodeWithin(*process, guardMs_); }
    // The next line of standard output that starts with `prefix`, as the system has its
    // bytes; empty when the process ended first.
    QByteArray waitForLine(QProcess* process, const QByteArray& prefix) const {
        const QDeadlineTimer deadline(guardMs_);
        for (;;) {
            while (process->canReadLine()) {
                const QByteArray line = process->readLine().trimmed();
                if (line.startsWith(prefix)) return line;
            }
            if (deadline.hasExpired() || process->state() == QProcess::NotRunning) return QByteArray();
            process->waitForReadyRead(100);
        }
    }
    void say(QProcess* process, const QByteArray& line) const {
        process->write(line + '\n');
        process->waitForBytesWritten(guardMs_);
    }

private:
    int guardMs_;
    std::vector<std::unique_ptr<QProcess>> processes_;
};

}  // namespace programtest
