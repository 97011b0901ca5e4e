// Application-wide environment: identity and editions, the well-known folders, the
// log, settings helpers, translators, supported formats, help pages and the paths of
// sibling programs.
//
// The folders follow the layout of the maker's Windows programs, mapped onto the
// standard locations of this system: the shared folder "Velmora Shared" sits beside
// the application data folder, so every program of the family finds the same user
// presets, looks and log there.
//
// The process-wide values (plug-in folder, product name, supported formats, RAW
// library handle) are set once by the start-up on the GUI thread before any worker
// thread exists, and only read afterwards.
#pragma once

#include <QList>
#include <QLocale>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QtGlobal>
#include <functional>

class QSettings;
class QTranslator;
class QMessageLogContext;

namespace Environment {

// Organisation under which every setting of the family is stored.
QString organisationName();

// --- Identity and editions ----------------------------------------------------
void setApplicationIdentity(const QString& organisation, const QString& applicationName,
                            const QString& version);
// Keeps a copy of the C text; null clears it.
void setAppName(const char* name);
const char* appNameRaw();
// "unsupported" when no product name was stored.
QString appName();
bool isDarrowEdition();
bool isUpdateCheckAvailable();

// --- Paths --------------------------------------------------------------------
// Joins a base folder with a relative path written the Windows way ("\VMPlugin",
// "\supportfiles\Profiles\Adobe.icm") or with forward slashes. Every folder name of
// the Windows layout goes through here, so each appears with exactly one "/" between
// its parts. An empty relative path gives the base unchanged.
QString joinPath(const QString& base, const QString& relative);

void setPluginFolder(const QString& path);
QString pluginFolder();
// The plug-in folder of a program: its own folder followed by "\VMPlugin".
QString defaultPluginFolder();
// A path below the plug-in folder, e.g. pluginPath("\\supportfiles\\Profiles\\Adobe.icm").
QString pluginPath(const QString& relative);
// The RAW library's support folder: plug-in folder followed by "\supportfiles".
QString supportFilesFolder();

QString appDataLocation();
QString genericCacheLocation();
// Parent of the application data folder followed by "/Velmora Shared/".
QString sharedFolder();
QString looksFolder();
QString userPresetsFolder();
QString pendingUploadsFolder();
QString rawEngineFolder();
QString logFileStem();
QString logFilePath();
QString apptrackFolder();
QString lastUsedPresetPath();
// The writable temporary folder, fixed by the first call and created when missing.
QString tempFolder();
// Creates the folders the program writes into; failures are ignored here and show up
// in the file operations that follow.
void createFolders();

// --- Settings -----------------------------------------------------------------
// The one writer of the application's settings file. `change` gets a settings object
// over a copy of the file that holds every value the file holds; what it sets or
// removes there replaces the file once the copy reads back whole (a full disk lets the
// settings object cut a file and still report success). On any failure the file stays
// as it was and nothing is left beside it; the failure goes to the log and is noted as
// the thread's last file failure, and false is returned. Settings objects of the file
// itself are for reading only: what one fails to write stays with it and reaches the
// file, unchecked, with any later object of that file.
bool writeSettings(const std::function<void(QSettings&)>& change);
// Top-level values through writeSettings; values the file holds already are not
// written again.
bool storeSettings(const QList<QPair<QString, QVariant>>& values);
bool storeSetting(const QString& key, const QVariant& value);
// True at most once per interval for a key: stores the current time under key when
// more than minutes have passed since the stored time (or nothing is stored).
bool isTimeFor(const QString& key, int minutes);
QString lastSaveFolder();
// Returns false when the settings file could not be written.
bool setLastSaveFolder(const QString& path);

// --- Translations -------------------------------------------------------------
QLocale selectedLocale();
// Owned by the caller; null when the catalogue does not load.
QTranslator* loadTranslator(const QLocale& locale, const QString& fileName, const QString& folder);
QTranslator* loadQtTranslator(const QLocale& locale);
QTranslator* loadAppTranslator(const QLocale& locale);
// First part of the selected locale's BCP 47 name ("pt" for "pt-BR"); "en" when none.
QString selectedLanguage();
// The user-interface language code used to pick names and descriptions per language.
// Read once and kept, like the translators installed at start; the preset views ask
// for it for every name they show or sort.
QString uiLanguage();
// Makes the next uiLanguage() read the selected locale again.
void resetUiLanguage();

// --- Formats ------------------------------------------------------------------
void setSupportedFormats(const QStringList& formats);
QStringList supportedFormats();
QStringList supportedSuffixes();
bool isSupportedSuffix(const QString& suffix);
QStringList rawSuffixes();
bool isRawSuffix(const QString& suffix);

// --- Help pages ---------------------------------------------------------------
// Scheme and host of the maker's web site; the setting "sHelpSiteUrl" overrides it.
QString helpSiteBase();
QUrl learnMoreUrl();
QUrl supportUrl();
QUrl userManualUrl();

// --- Sibling programs (registry values) ---------------------------------------
QString hubrixExecutablePath();
// Empty for a product name the family does not know.
QString installedProductPath(const QString& productName);

// --- RAW library --------------------------------------------------------------
void setRawSdkHandle(void* handle);
void* rawSdkHandle();

// --- Log ----------------------------------------------------------------------
// Size above which the log is deleted at start.
constexpr qint64 kMaxLogFileSize = 1000000;
void initLogging();
void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);
// One log line as the handler writes it, for a given date text; context fields that
// the build does not record (null file or function) are written as empty text.
QByteArray formatLogLine(QtMsgType type, const QByteArray& dateText, const QByteArray& message,
                         const char* file, unsigned line, const char* function);

}  // namespace Environment
