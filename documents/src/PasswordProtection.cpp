/*
 * Turns a password into a string that can be stored, and back again. protect() tries the desktop
 * keyring first and then returns only a marker; if the keyring is unusable or refuses, it encrypts
 * the password with libsodium under a per-user key file and returns prefixed Base64. unprotect()
 * chooses the way back from that marker or prefix and gives an empty string when it fails. A
 * keyring entry is found by application name and slot, so both must be the same in the two calls;
 * a sealed string needs the key file instead.
 */
#include "documents/PasswordProtection.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <libsecret/secret.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <atomic>

#include "environment/environment.h"
#include "vmsys/files.h"

namespace PasswordProtection {

namespace {

// These tell unprotect() which form it was given. Values already stored carry them, so changing
// either makes those values unreadable.
const QString kSealedPrefix = QStringLiteral("sealed1:");
const QString kKeyringMarker = QStringLiteral("keyring1:");

std::atomic<bool> g_keyringEnabled{true};

// Store, lookup and clear must pass the same two attributes, or they address different entries.
// The entry with the null name ends the attribute list.
const SecretSchema* keyringSchema() {
    static const SecretSchema schema = {"com.corvanta.Velmora.Password",
                                        SECRET_SCHEMA_NONE,
                                        {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"slot", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// A keyring can only answer over a session bus; without one the library is not asked at
// all (asking would only fail, after starting the bus machinery).
bool sessionBusPresent() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
    // Without an address the usual socket is looked for: a runtime folder of /run/user/1000 means
    // /run/user/1000/bus must exist.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

bool keyringUsable() {
    return g_keyringEnabled.load() && sessionBusPresent();
}

// Blocks until the keyring service answers. The byte arrays are named locals because the library
// receives bare pointers into them, and the last nullptr ends the variable argument list.
bool keyringStore(const QString& password, const QString& slot) {
    GError* error = nullptr;
    const QByteArray app = QCoreApplication::applicationName().toUtf8();
    const QByteArray slotBytes = slot.toUtf8();
    const QByteArray secret = password.toUtf8();
    const gboolean ok =
        secret_password_store_sync(keyringSchema(), SECRET_COLLECTION_DEFAULT, "Velmora partner lab password",
                                   secret.constData(), nullptr, &error, "application", app.constData(), "slot",
                                   slotBytes.constData(), nullptr);
    if (error) {
        qDebug() << "keyring store failed:" << error->message;
        g_error_free(error);
        return false;
    }
    return ok;
}

QString keyringLookup(const QString& slot) {
    GError* error = nullptr;
    const QByteArray app = QCoreApplication::applicationName().toUtf8();
    const QByteArray slotBytes = slot.toUtf8();
    gchar* secret = secret_password_lookup_sync(keyringSchema(), nullptr, &error, "application", app.constData(),
                                                "slot", slotBytes.constData(), nullptr);
    if (error) {
        qDebug() << "keyring lookup failed:" << error->message;
        g_error_free(error);
    }
    // No match gives null without an error, so a missing entry and a failed lookup both come back
    // as a null string.
    if (!secret) return QString();
    const QString result = QString::fromUtf8(secret);
    secret_password_free(secret);
    return result;
}

// A password no longer kept in the keyring is taken out of it.
void keyringClear(const QString& slot) {
    GError* error = nullptr;
    const QByteArray app = QCoreApplication::applicationName().toUtf8();
    const QByteArray slotBytes = slot.toUtf8();
    secret_password_clear_sync(keyringSchema(), nullptr, &error, "application", app.constData(), "slot",
                               slotBytes.constData(), nullptr);
    // A failure is dropped: protect() goes on to seal or to return empty either way.
    if (error) g_error_free(error);
}

bool sodiumReady() {
    // sodium_init() gives 0 the first time, 1 when already initialised and a negative number on
    // failure, so both 0 and 1 count as ready.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The user's key: read when the file holds one, made when there is none. A new key is
// written to a private temporary file (mode 0600) and linked into place, which fails
// when another process was first: readers never see half a key, and nobody else's file
// is taken over.
bool loadKey(unsigned char key[crypto_secretbox_KEYBYTES], bool create) {
    const QString path = keyFilePath();
    const QByteArray native = QFile::encodeName(path);
    // The second round serves the case where another process links its key first: the loop then
    // opens that file.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // With O_NOFOLLOW a symbolic link here fails with an error other than ENOENT, so the
        // function gives up rather than creating a key.
        const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0) {
            struct stat info {};
            const bool ownFile = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
            // Others must not read the key; a looser mode is tightened.
            if (ownFile && (info.st_mode & 077)) ::fchmod(fd, S_IRUSR | S_IWUSR);
            const ssize_t got = ownFile ? ::read(fd, key, crypto_secretbox_KEYBYTES) : -1;
            unsigned char extra = 0;
            // The extra read must find the end of the file: with a key of 32 bytes, a file of 31
            // or of 33 is rejected.
            const bool exact = got == ssize_t(crypto_secretbox_KEYBYTES) && ::read(fd, &extra, 1) == 0;
            ::close(fd);
            if (exact) return true;
            sodium_memzero(key, crypto_secretbox_KEYBYTES);
            // Only sealing passes create as true, so opening a stored password never deletes or
            // makes a key.
            if (!ownFile || !create) return false;
            // A damaged key can open nothing any more; a new one replaces it.
            if (::unlink(native.constData()) != 0) return false;
        } else if (errno != ENOENT || !create) {
            return false;
        }
        QDir().mkpath(QFileInfo(path).absolutePath());
        // Under the program's temporary form, so that a later start removes one a kill left.
        std::string temp = vmsys::files::temporaryTemplate(native.toStdString(), false);
        const int out = ::mkstemp(&temp[0]);
        if (out < 0) return false;
        ::fchmod(out, S_IRUSR | S_IWUSR);
        randombytes_buf(key, crypto_secretbox_KEYBYTES);
        const bool written = ::write(out, key, crypto_secretbox_KEYBYTES) == ssize_t(crypto_secretbox_KEYBYTES);
        // A write error may be reported only at close, so a failed close also keeps the file from
        // being linked.
        const bool closed = ::close(out) == 0;
        const bool linked = written && closed && ::link(temp.c_str(), native.constData()) == 0;
        // Saved at once, because the unlink below may change errno.
        const int linkError = errno;
        ::unlink(temp.c_str());
        if (linked) return true;
        sodium_memzero(key, crypto_secretbox_KEYBYTES);
        // Another process made the key meanwhile: use that one.
        if (!(written && closed) || linkError != EEXIST) return false;
    }
    return false;
}

// The box is nonce, then authentication tag, then ciphertext as long as the UTF-8 password. A
// password of 8 bytes gives 24 + 16 + 8 = 48 bytes, or 64 Base64 characters after the prefix.
// Returns a null string when libsodium or the key is unavailable.
QString seal(const QString& password) {
    if (!sodiumReady()) return QString();
    unsigned char key[crypto_secretbox_KEYBYTES];
    if (!loadKey(key, true)) return QString();
    const QByteArray plain = password.toUtf8();
    QByteArray box(int(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) + plain.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(box.data());
    // A new nonce for each call: repeating one under the same key would break the encryption. It
    // is no secret and travels in front of the box.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.constData()),
                          quint64(plain.size()), nonce, key);
    sodium_memzero(key, sizeof key);
    return kSealedPrefix + QString::fromLatin1(box.toBase64());
}

QString open(const QString& stored) {
    if (!sodiumReady()) return QString();
    // A character outside Base64 makes the result empty, which the length check then rejects.
    const QByteArray box = QByteArray::fromBase64(stored.mid(kSealedPrefix.size()).toLatin1(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    const int minimum = int(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES);
    // Below 40 bytes there is no room for nonce and tag, and the plaintext size computed further
    // down would be negative.
    if (box.size() < minimum) return QString();
    unsigned char key[crypto_secretbox_KEYBYTES];
    if (!loadKey(key, false)) return QString();
    const auto* nonce = reinterpret_cast<const unsigned char*>(box.constData());
    QByteArray plain(box.size() - minimum, '\0');
    // Checks the tag before decrypting, so a different key or one changed byte gives failure, not
    // garbled text.
    const int failed = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                                  nonce + crypto_secretbox_NONCEBYTES,
                                                  quint64(box.size()) - crypto_secretbox_NONCEBYTES, nonce, key);
    sodium_memzero(key, sizeof key);
    return failed ? QString() : QString::fromUtf8(plain);
}

}  // namespace

// The key lies beside the settings file: settings in ~/.config/Org/App.conf put it at
// ~/.config/Org/password.key.
QString keyFilePath() {
    const QSettings settings(Environment::organisationName(), QCoreApplication::applicationName());
    return QFileInfo(settings.fileName()).absolutePath() + QStringLiteral("/password.key");
}

void setKeyringEnabled(bool enabled) {
    g_keyringEnabled.store(enabled);
}

QString protect(const QString& password, const QString& slot) {
    const bool keyring = keyringUsable();
    if (!password.isEmpty() && keyring && keyringStore(password, slot)) return kKeyringMarker;
    // Reached with an empty password or after a failed store. The slot's older entry is removed so
    // that it does not outlive the password it held.
    if (keyring) keyringClear(slot);
    return password.isEmpty() ? QString() : seal(password);
}

QString unprotect(const QString& stored, const QString& slot) {
    if (stored.startsWith(kSealedPrefix)) return open(stored);
    // With the keyring switched off or no session bus, a marker yields an empty string; the stored
    // marker itself is untouched and works again later.
    if (stored == kKeyringMarker && keyringUsable()) return keyringLookup(slot);
    return QString();
}

}  // namespace PasswordProtection
