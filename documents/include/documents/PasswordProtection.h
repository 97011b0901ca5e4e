// Keeps a password in the user settings without its clear text. When a secret service
// (the desktop keyring) answers, the password lives there and the setting holds only a
// marker; otherwise the setting holds the password sealed with authenticated encryption
// under a random key of the user's own, kept in a file only the user may read.
#pragma once

#include <QString>

namespace PasswordProtection {

// The text to store for a password; empty for an empty password, and empty when the
// password could be protected neither way (it is then not kept at all). `slot` names the
// place of the password in the keyring.
QString protect(const QString& password, const QString& slot);
// The password a stored text stands for; empty for anything that cannot be unprotected
// (another user's value, a damaged value, a missing key).
QString unprotect(const QString& stored, const QString& slot);

// The key file of the sealed form, in the user's configuration folder.
QString keyFilePath();
// Switches the keyring off (tests, and machines without one); on by default.
void setKeyringEnabled(bool enabled);

}  // namespace PasswordProtection
