// A temporary home for the preset tests: every standard location and the settings
// point into it, and the user-interface language is set through the update manager's
// settings as on a user's machine.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QString>
#include <cstdlib>
#include <memory>
#include <string>

#include "environment/environment.h"
#include "vm_scratch.h"

namespace testhome {

inline QString& root() {
    static QString path;
    return path;
}

// Sets the environment up before Qt computes any path. Call once, before the
// application object exists.
inline void prepare() {
    if (!root().isEmpty()) return;
    std::string pattern = vmScratchDir() + "/vm_presets_test_XXXXXX";
    root() = QString::fromLocal8Bit(mkdtemp(pattern.data()));
    qputenv("HOME", (root() + "/home").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (root() + "/config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (root() + "/data").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (root() + "/cache").toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QDir().mkpath(root() + "/home");
    QCoreApplication::setOrganizationName("Corvanta");
    QCoreApplication::setApplicationName("Velmora Trovane");
}

// Selects the user-interface language as the update manager would.
inline void setUiLanguage(const QString& code) {
    QSettings hubrix("Corvanta", "Corvanta Hubrix");
    hubrix.setValue("SelectedLocale", code);
    hubrix.sync();
    Environment::resetUiLanguage();
}

inline QString path(const QString& name) {
    return root() + "/" + name;
}

}  // namespace testhome
