// Per-user registry values, kept in a small text file.
//
// The editor reads a few values that the maker's installers leave in the per-user
// registry (the folders of sibling programs). There is no registry here, so the values
// live in one file of sections and assignments:
//
//     [HKEY_CURRENT_USER\Software\Corvanta\Hubrix V3 (x64)]
//     exePath=/opt/corvanta/hubrix/
//
// Key paths and value names are matched without regard to case, as the registry does.
// The file is the one named by the environment variable VM_REGISTRY_FILE when that is
// set (tests point it at a file of their own), otherwise "Corvanta/registry.ini" in
// the user's generic configuration folder.
#pragma once

#include <QString>

namespace vmsys {

// The file the values are read from and written to.
QString registryFilePath();

// The text of a value, or defaultValue when the file, the key or the value is missing.
QString registryString(const QString& keyPath, const QString& valueName, const QString& defaultValue = {});

// Stores a value, creating the file, the key or the value as needed. The file is
// rewritten through a temporary file; returns false (and leaves the old file as it
// was) when it cannot be written. errorText, when given, receives the reason.
bool setRegistryString(const QString& keyPath, const QString& valueName, const QString& value,
                       QString* errorText = nullptr);

}  // namespace vmsys
