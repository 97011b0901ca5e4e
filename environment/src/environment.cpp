#include "environment/environment.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLibraryInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTranslator>
#include <cstdlib>
#include <mutex>
#include <string>

#include "resources/resources.h"
#include "vmsys/files.h"
#include "vmsys/registry.h"

namespace Environment {
namespace {

// Process-wide values; written by the start-up before worker threads exist.
QString g_pluginFolder;
bool g_hasAppName = false;
std::string g_appName;
QStringList g_supportedFormats;
void* g_rawSdkHandle = nullptr;

const char kQxEdition[] = "Velmora QX for Norvel NPX";

QString writable(QStandardPaths::StandardLocation location) {
    return QStandardPaths::writableLocation(location);
}

QSettings* newAppSettings() {
    return new QSettings(organisationName(), QCoreApplication::applicationName());
}

using SettingsMap = QMap<QString, QVariant>;

QString settingsFilePath() {
    return QSettings(organisationName(), QCoreApplication::applicationName()).fileName();
}

// A value read back from the file comes as text (numbers, switches) where the value set
// had a type of its own; a float comes back with the digits of its double.
bool sameValue(const QVariant& stored, const QVariant& intended) {
    if (stored == intended) return true;
    QVariant converted = stored;
    if (intended.isValid() && converted.convert(intended.userType()) && converted == intended) return true;
    return intended.canConvert<QString>() && stored.toString() == intended.toString();
}

// Settings objects of one file share what they read, so the file is read back through
// a second name of its own (a hard link, else a copy) by a settings object that knows
// nothing of the first; every value meant to be there must come back.
bool readsBackWhole(const QString& path, const SettingsMap& intended) {
    const QString alias =
        QFile::decodeName(vmsys::files::linkTemporary(QFile::encodeName(path).toStdString()).c_str());
    // A copy in the temporary folder where no link can be made; under the temporary form
    // too, so that a start removes one a killed check left.
    QTemporaryFile copy(QFile::decodeName(
        vmsys::files::temporaryTemplate(QFile::encodeName(tempFolder() + QStringLiteral("/settings-check.conf"))
                                            .toStdString())
            .c_str()));
    QString readPath = alias;
    if (alias.isEmpty()) {
        QFile file(path);
        if (!copy.open() || !file.open(QIODevice::ReadOnly) || copy.write(file.readAll()) < 0 ||
            !copy.flush())
            return false;
        readPath = copy.fileName();
    }
    bool whole = false;
    {
        const QSettings disk(readPath, QSettings::NativeFormat);
        // A cut file lacks keys or holds a cut value.
        whole = disk.status() == QSettings::NoError && disk.allKeys().size() == intended.size();
        for (auto it = intended.cbegin(); whole && it != intended.cend(); ++it)
            whole = sameValue(disk.value(it.key()), it.value());
    }
    if (!alias.isEmpty()) QFile::remove(alias);
    return whole;
}

// Readers in this process read the file again only when its size or its time in
// milliseconds changed: a rewrite of the same size within one millisecond would go
// unseen, so the new file is made at least a millisecond younger than the old one.
void makeNewer(const std::string& temporary, const std::string& target) {
    struct stat old {}, made {};
    if (::stat(target.c_str(), &old) != 0 || ::stat(temporary.c_str(), &made) != 0) return;
    const auto ms = [](const timespec& t) { return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000; };
    if (ms(made.st_mtim) > ms(old.st_mtim)) return;
    const qint64 next = ms(old.st_mtim) + 1;
    const timespec times[2] = {{0, UTIME_OMIT}, {time_t(next / 1000), long(next % 1000) * 1000000L}};
    ::utimensat(AT_FDCWD, temporary.c_str(), times, 0);
}

}  // namespace

bool writeSettings(const std::function<void(QSettings&)>& change) {
    // One at a time: each writes a copy of the file as it finds it.
    static std::mutex guard;
    const std::lock_guard<std::mutex> lock(guard);
    QString path = settingsFilePath();
    const QFileInfo link(path);
    if (link.isSymLink() && !link.canonicalFilePath().isEmpty()) path = link.canonicalFilePath();
    const QString folder = QFileInfo(path).absolutePath();
    const std::string target = QFile::encodeName(path).toStdString();
    const auto fail = [&](vmsys::files::Step step, int error, const QString& why) {
        const int reason = error > 0 ? error : vmsys::files::probeFolder(QFile::encodeName(folder).toStdString());
        // For a caller that tells the user why.
        vmsys::files::noteFailure({reason != 0 ? reason : -1, step, path});
        qWarning("Settings could not be written to %s (%s); the previous file is kept", qPrintable(path),
                 qPrintable(why.isEmpty() ? vmsys::files::reasonText(reason) : why));
        return false;
    };
    QDir().mkpath(folder);
    // The lock the settings objects of other processes take before they write this file.
    QLockFile fileLock(path + QStringLiteral(".lock"));
    if (!fileLock.tryLock(10000))
        return fail(vmsys::files::Step::Create, 0, QStringLiteral("its lock could not be taken"));
    vmsys::files::Failure failure;
    const std::string temporary = vmsys::files::createTemporaryBeside(target, &failure);
    if (temporary.empty()) return fail(failure.step, failure.error, QString());
    // The copy starts as the empty file made here: a settings object that has nothing to
    // write (no key at all) writes no file, and the empty file is then the copy to read
    // back and to put in place.
    const QString temporaryPath = QFile::decodeName(temporary.c_str());
    const auto discard = [&] { ::unlink(temporary.c_str()); };
    // The settings object of the file itself is never written to: what it was asked to
    // write and could not would stay with it and reach the file with any later object of
    // that file, unchecked. The change goes to a copy that replaces the file once whole.
    SettingsMap intended;
    bool written = false;
    {
        const QSettings current(path, QSettings::NativeFormat);
        if (current.status() == QSettings::AccessError) {
            discard();
            return fail(vmsys::files::Step::Create, EACCES, QStringLiteral("it could not be read"));
        }
        QSettings copy(temporaryPath, QSettings::NativeFormat);
        for (const QString& key : current.allKeys()) copy.setValue(key, current.value(key));
        change(copy);
        while (!copy.group().isEmpty()) copy.endGroup();
        for (const QString& key : copy.allKeys()) intended.insert(key, copy.value(key));
        copy.sync();
        written = copy.status() == QSettings::NoError;
    }
    // The settings object writes by itself; the injected faults of the file writer stand
    // in for its write failing.
    if (const int injected = vmsys::files::injectedFault(vmsys::files::Step::Write, temporary)) {
        discard();
        return fail(vmsys::files::Step::Write, injected, QString());
    }
    // A full disk lets the settings object cut the file and still report success.
    if (!written || !readsBackWhole(temporaryPath, intended)) {
        discard();
        return fail(vmsys::files::Step::Write, 0,
                    written ? QStringLiteral("it did not read back whole: %1")
                                  .arg(vmsys::files::reasonText(
                                      vmsys::files::probeFolder(QFile::encodeName(folder).toStdString())))
                            : QString());
    }
    struct stat previous {};
    if (::stat(target.c_str(), &previous) == 0) ::chmod(temporary.c_str(), previous.st_mode & 07777);
    makeNewer(temporary, target);
    if (!vmsys::files::commitTemporary(temporary, target, &failure))
        return fail(failure.step, failure.error, QString());
    return true;
}

bool storeSettings(const QList<QPair<QString, QVariant>>& values) {
    {
        // A value the file holds already is not written again.
        QSettings current(settingsFilePath(), QSettings::NativeFormat);
        bool same = true;
        for (const auto& value : values)
            same = same && current.contains(value.first) && sameValue(current.value(value.first), value.second);
        if (same) return true;
    }
    return writeSettings([&values](QSettings& settings) {
        for (const auto& value : values) settings.setValue(value.first, value.second);
    });
}

bool storeSetting(const QString& key, const QVariant& value) {
    return storeSettings({{key, value}});
}

QString organisationName() {
    return QStringLiteral("Corvanta");
}

// --- Identity -----------------------------------------------------------------

void setApplicationIdentity(const QString& organisation, const QString& applicationName,
                            const QString& version) {
    QCoreApplication::setOrganizationName(organisation);
    QCoreApplication::setApplicationName(applicationName);
    QCoreApplication::setApplicationVersion(version);
}

void setAppName(const char* name) {
    g_hasAppName = name != nullptr;
    g_appName = name ? std::string(name) : std::string();
}

const char* appNameRaw() {
    return g_hasAppName ? g_appName.c_str() : nullptr;
}

QString appName() {
    return g_hasAppName ? QString::fromUtf8(g_appName.c_str()) : QStringLiteral("unsupported");
}

bool isDarrowEdition() {
    return appName() == QLatin1String("Velmora Darrow v3");
}

bool isUpdateCheckAvailable() {
    return QCoreApplication::applicationName() != QLatin1String(kQxEdition);
}

// --- Paths --------------------------------------------------------------------

QString joinPath(const QString& base, const QString& relative) {
    static const QRegularExpression separators(QStringLiteral("[\\\\/]"));
    const QStringList parts = relative.split(separators, Qt::SkipEmptyParts);
    QString result = base;
    while (result.size() > 1 && (result.endsWith(QLatin1Char('/')) || result.endsWith(QLatin1Char('\\'))))
        result.chop(1);
    if (result == QLatin1String("/")) result.clear();
    for (const QString& part : parts) result += QLatin1Char('/') + part;
    return parts.isEmpty() ? base : result;
}

void setPluginFolder(const QString& path) {
    g_pluginFolder = path;
}
QString pluginFolder() {
    return g_pluginFolder;
}

QString defaultPluginFolder() {
    return joinPath(QCoreApplication::applicationDirPath(), QStringLiteral("\\VMPlugin"));
}

QString pluginPath(const QString& relative) {
    return joinPath(pluginFolder(), relative);
}

QString supportFilesFolder() {
    return pluginPath(QStringLiteral("\\supportfiles"));
}

QString appDataLocation() {
    return writable(QStandardPaths::AppDataLocation);
}
QString genericCacheLocation() {
    return writable(QStandardPaths::GenericCacheLocation);
}

QString sharedFolder() {
    const QString parent = QFileInfo(QDir::cleanPath(appDataLocation())).absolutePath();
    return joinPath(parent, QStringLiteral("Velmora Shared")) + QLatin1Char('/');
}

QString looksFolder() {
    if (QCoreApplication::applicationName() == QLatin1String(kQxEdition))
        return joinPath(pluginFolder(), QStringLiteral("\\Looks"));
    return sharedFolder() + QStringLiteral("Looks/");
}

QString userPresetsFolder() {
    return sharedFolder() + QStringLiteral("presets-v3/");
}
QString pendingUploadsFolder() {
    return sharedFolder() + QStringLiteral("PendingUploads/");
}
QString rawEngineFolder() {
    return sharedFolder() + QStringLiteral("rawengine");
}
QString logFileStem() {
    return QStringLiteral("VelmoraOmniraV3");
}
QString logFilePath() {
    return sharedFolder() + logFileStem() + QStringLiteral(".log");
}

QString apptrackFolder() {
    // The usage-event folder is spelled in lower case by the metrics pipeline.
    const QString org = QCoreApplication::organizationName().isEmpty() ? organisationName()
                                                                       : QCoreApplication::organizationName();
    return genericCacheLocation() + QLatin1Char('/') + org.toLower() + QStringLiteral("/apptrack/");
}

QString lastUsedPresetPath() {
    return appDataLocation() + QStringLiteral("/lastused.preset");
}

QString tempFolder() {
    static std::once_flag once;
    static QString folder;
    std::call_once(once, [] {
        folder = writable(QStandardPaths::TempLocation);
        // Qt answers with an empty path when TMPDIR names a folder that does not exist
        // yet; an empty folder would put temporary files into the working directory.
        if (folder.isEmpty()) folder = QDir::cleanPath(qEnvironmentVariable("TMPDIR"));
        if (folder.isEmpty() || folder == QLatin1String(".")) folder = QStringLiteral("/tmp");
        if (!QFileInfo::exists(folder)) QDir().mkpath(folder);
    });
    return folder;
}

void createFolders() {
    const QString folders[] = {
        writable(QStandardPaths::CacheLocation),
        appDataLocation(),
        genericCacheLocation(),
        apptrackFolder(),
        userPresetsFolder(),
        looksFolder(),
        rawEngineFolder(),
        pendingUploadsFolder(),
    };
    for (const QString& folder : folders) QDir().mkpath(folder);
}

// --- Settings -----------------------------------------------------------------

bool isTimeFor(const QString& key, int minutes) {
    QScopedPointer<QSettings> settings(newAppSettings());
    bool ok = false;
    qint64 stored = settings->value(key, QString()).toString().toLongLong(&ok);
    if (!ok) stored = 0;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Widened so that a stored value far in the past or future cannot overflow.
    const __int128 elapsed = static_cast<__int128>(now) - static_cast<__int128>(stored);
    const __int128 interval = static_cast<__int128>(minutes) * 60000;
    if (!(interval < elapsed)) return false;
    storeSetting(key, QString::number(now));
    return true;
}

QString lastSaveFolder() {
    QScopedPointer<QSettings> settings(newAppSettings());
    return settings->value(QStringLiteral("sLastSaveFolder"), QString()).toString();
}

bool setLastSaveFolder(const QString& path) {
    return storeSetting(QStringLiteral("sLastSaveFolder"), path);
}

// --- Translations -------------------------------------------------------------

QLocale selectedLocale() {
    QSettings hubrix(organisationName(), QStringLiteral("Corvanta Hubrix"));
    const QVariant value = hubrix.value(QStringLiteral("SelectedLocale"));
    if (value.isNull()) return QLocale::system();
    return QLocale(value.toString());
}

QTranslator* loadTranslator(const QLocale& locale, const QString& fileName, const QString& folder) {
    // The C and POSIX locales (no LANG, or C.UTF-8) name no language, and Qt's lookup
    // would load no catalogue for them: they read as English.
    const QLocale wanted =
        locale.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : locale;
    auto* translator = new QTranslator;
    if (!translator->load(wanted, fileName, QStringLiteral("_"), folder, QString())) {
        delete translator;
        return nullptr;
    }
    return translator;
}

QTranslator* loadQtTranslator(const QLocale& locale) {
    if (QTranslator* beside =
            loadTranslator(locale, QStringLiteral("translations/qt"), QCoreApplication::applicationDirPath()))
        return beside;
    // Where the system keeps Qt's own catalogues (Debian's qttranslations5-l10n).
    return loadTranslator(locale, QStringLiteral("qt"),
                          QLibraryInfo::location(QLibraryInfo::TranslationsPath));
}

QTranslator* loadAppTranslator(const QLocale& locale) {
    vmInitTranslationResources();
    return loadTranslator(locale, QStringLiteral("language"), QStringLiteral(":/translations"));
}

QString selectedLanguage() {
    const QStringList parts = selectedLocale().bcp47Name().split(QLatin1Char('-'), Qt::KeepEmptyParts);
    if (parts.isEmpty() || parts.first().isEmpty()) return QStringLiteral("en");
    return parts.first();
}

namespace {
std::mutex g_uiLanguageMutex;
QString g_uiLanguage;
}  // namespace

QString uiLanguage() {
    std::lock_guard<std::mutex> lock(g_uiLanguageMutex);
    if (g_uiLanguage.isEmpty()) g_uiLanguage = selectedLanguage();
    return g_uiLanguage;
}

void resetUiLanguage() {
    std::lock_guard<std::mutex> lock(g_uiLanguageMutex);
    g_uiLanguage.clear();
}

// --- Formats ------------------------------------------------------------------

void setSupportedFormats(const QStringList& formats) {
    g_supportedFormats = formats;
}
QStringList supportedFormats() {
    return g_supportedFormats;
}

QStringList supportedSuffixes() {
    QStringList suffixes;
    for (const QString& format : g_supportedFormats) {
        const QString lower = format.toLower();
        if (lower == QLatin1String("jpeg") || lower == QLatin1String("jpg")) {
            suffixes << QStringLiteral("jpg") << QStringLiteral("jpeg");
        } else if (lower == QLatin1String("tiff") || lower == QLatin1String("tif")) {
            suffixes << QStringLiteral("tif") << QStringLiteral("tiff");
        } else if (lower == QLatin1String("bmp")) {
            suffixes << QStringLiteral("bmp");
        } else if (lower == QLatin1String("png")) {
            suffixes << QStringLiteral("png");
        } else {
            suffixes << format;
        }
    }
    return suffixes;
}

bool isSupportedSuffix(const QString& suffix) {
    const QStringList suffixes = supportedSuffixes();
    return suffixes.isEmpty() || suffixes.contains(suffix, Qt::CaseInsensitive);
}

QStringList rawSuffixes() {
    return {QStringLiteral("nef"), QStringLiteral("orf"), QStringLiteral("cr2"), QStringLiteral("raw"),
            QStringLiteral("pef"), QStringLiteral("arw"), QStringLiteral("nrw"), QStringLiteral("srw"),
            QStringLiteral("rw2"), QStringLiteral("dng"), QStringLiteral("rwl"), QStringLiteral("raf"),
            QStringLiteral("crw"), QStringLiteral("mrw"), QStringLiteral("dcr")};
}

bool isRawSuffix(const QString& suffix) {
    return rawSuffixes().contains(suffix, Qt::CaseInsensitive);
}

// --- Help pages ---------------------------------------------------------------

QString helpSiteBase() {
    QScopedPointer<QSettings> settings(newAppSettings());
    QString base = settings->value(QStringLiteral("sHelpSiteUrl"), QStringLiteral("https://www.corvanta.com"))
                       .toString();
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return base;
}

namespace {

enum class Edition { Wendrel, Darrow, Qx, Standard };

Edition helpEdition() {
    const QString name = QCoreApplication::applicationName();
    if (name.contains(QLatin1String("Wendrel"))) return Edition::Wendrel;
    if (name.contains(QLatin1String("Darrow"))) return Edition::Darrow;
    if (name == QLatin1String(kQxEdition)) return Edition::Qx;
    return Edition::Standard;
}

QUrl helpUrl(const char* wendrel, const char* darrow, const char* qx, const char* standard) {
    const char* path = standard;
    switch (helpEdition()) {
        case Edition::Wendrel:
            path = wendrel;
            break;
        case Edition::Darrow:
            path = darrow;
            break;
        case Edition::Qx:
            path = qx;
            break;
        case Edition::Standard:
            break;
    }
    return QUrl(helpSiteBase() + QLatin1String(path));
}

}  // namespace

QUrl learnMoreUrl() {
    return helpUrl("/assets/redirect/velmorawendrel-learn.html", "/assets/redirect/velmoradarrow-learn.html",
                   "/assets/redirect/velmoraomnira-qx.html", "/assets/redirect/velmoraomnira-learn.html");
}

QUrl supportUrl() {
    return helpUrl("/assets/redirect/b2b-support.html", "/assets/redirect/b2b-support.html",
                   "/assets/redirect/support.html", "/assets/redirect/support.html");
}

QUrl userManualUrl() {
    return helpUrl("/assets/redirect/velmorawendrel-manual.html",
                   "/assets/redirect/velmoradarrow-manual.html", "/assets/redirect/velmoraomnira-manual.html",
                   "/assets/redirect/velmoraomnira-manual.html");
}

// --- Sibling programs ---------------------------------------------------------

QString hubrixExecutablePath() {
    return vmsys::registryString(QStringLiteral("HKEY_CURRENT_USER\\Software\\Corvanta\\Hubrix V3 (x64)"),
                                 QStringLiteral("exePath")) +
           QStringLiteral("Hubrix.exe");
}

QString installedProductPath(const QString& productName) {
    static const QHash<QString, QString> subKeys = {
        {QStringLiteral("Velmora Omnira"), QStringLiteral("Velmora Omnira v3")},
        {QStringLiteral("Velmora Wendrel"), QStringLiteral("Velmora Wendrel v3")},
        {QStringLiteral("Velmora Darrow"), QStringLiteral("Velmora Darrow v3")},
        {QStringLiteral("Velmora Trovane"), QStringLiteral("Velmora Trovane")},
        {QStringLiteral("Batchwell"), QStringLiteral("Batchwell")},
    };
    const auto it = subKeys.constFind(productName);
    if (it == subKeys.constEnd()) return QString();
    return vmsys::registryString(QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Corvanta\\") + it.value(),
                                 QStringLiteral("exePath"));
}

// --- RAW library --------------------------------------------------------------

void setRawSdkHandle(void* handle) {
    g_rawSdkHandle = handle;
}
void* rawSdkHandle() {
    return g_rawSdkHandle;
}

// --- Log ----------------------------------------------------------------------

void initLogging() {
    const QFileInfo log(logFilePath());
    if (log.exists() && log.size() > kMaxLogFileSize) QFile::remove(log.filePath());
    // The shared folder may not exist yet on a first start; without it every message
    // before the folders are created would be lost.
    QDir().mkpath(log.absolutePath());
    qInstallMessageHandler(messageHandler);
}

QByteArray formatLogLine(QtMsgType type, const QByteArray& dateText, const QByteArray& message,
                         const char* file, unsigned line, const char* function) {
    const char* level = "Debug";
    switch (type) {
        case QtDebugMsg:
            level = "Debug";
            break;
        case QtInfoMsg:
            level = "Info";
            break;
        case QtWarningMsg:
            level = "Warning";
            break;
        case QtCriticalMsg:
            level = "Critical";
            break;
        case QtFatalMsg:
            level = "Fatal";
            break;
    }
    QByteArray out;
    out.reserve(dateText.size() + message.size() + 64);
    out += dateText;
    out += ' ';
    out += level;
    out += ": ";
    out += message;
    out += " (";
    out += file ? file : "";
    out += ':';
    out += QByteArray::number(line);
    out += ", ";
    out += function ? function : "";
    out += ")\n";
    return out;
}

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    QFile file(QDir::toNativeSeparators(logFilePath()));
    // Opened and closed per message, so a log removed by another program comes back;
    // unbuffered, so each message reaches the file in one write.
    if (file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered)) {
        const QByteArray date = QDateTime::currentDateTime().toString(Qt::TextDate).toLatin1();
        file.write(formatLogLine(type, date, message.toLocal8Bit(), context.file,
                                 static_cast<unsigned>(context.line), context.function));
        file.close();
    }
    if (type == QtFatalMsg) std::abort();
}

}  // namespace Environment
