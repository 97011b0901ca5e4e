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
