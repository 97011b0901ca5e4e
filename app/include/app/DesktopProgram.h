// The desktop program's start-up and shut-down: one instance per user, later starts
// hand their files to it; the RAW library, the window, the event loop and the teardown.
#pragma once

#include <QString>
#include <QStringList>
#include <Qt>
#include <functional>
#include <memory>
#include <optional>

class ForwardedFilesReader;
class MainWindow;
class QApplication;
class QSettings;
class QTranslator;
class QWidget;
class VMRApplication;
struct StartupOptions;
namespace startlock {
class FileLock;
}

namespace DesktopProgram {

// Serialises the starts of this program and of the external editor: a file in the
// user's own folder; empty, with the reason in `problem`, when there is no such folder.
QString lockFilePath(QString* problem = nullptr);
// How long a start waits for the lock another start holds: a start takes seconds, so
// after a few it says on standard error and in the log what it waits for, and a lock
// held for longer than any start takes belongs to a start that hangs.
constexpr int kStartLockNoticeMs = 3000;
constexpr int kStartLockWaitMs = 60000;
// Takes that lock, waiting at most timeoutMs (as long as it is held when negative) and
// saying so once noticeAfterMs have gone by; null after telling why on standard error
// and in the log.
std::unique_ptr<startlock::FileLock> takeStartLock(int timeoutMs = kStartLockWaitMs,
                                                   int noticeAfterMs = kStartLockNoticeMs);
// Removes what writes killed before their rename left (older than a day) in the folders
// a start writes: those of the files it was given, the settings', the application
// data's, the usage events', the user presets' and the temporary folder's.
void removeLeftovers(const QStringList& files);

// The program: returns the exit status. `shown`, when given, is called with the window
// once it is shown and before the event loop runs (a test's driver).
int run(int argc, char** argv, const std::function<void(MainWindow&)>& shown = {});

// Loads the RAW library from the plug-in folder; null when it is missing or refuses to
// start. Logs "NORVEL handle OK" or "NORVEL handle NULL".
void* openRawSdk();
void closeRawSdk(void* handle);

// The positional arguments as absolute paths: a later start hands them to a process
// that runs in another folder.
QStringList filesOfArguments(const QStringList& positional);

// The start-up options of the desktop program for these files.
StartupOptions* startupOptions(const QStringList& files);

// What the desktop program and the external editor share at start and at the end.
// The suite's identity and the log: the first step of a start.
void startLog();
// The steps from the start lock to the window: the application (one instance per user),
// the window's resources, the folders, the formats the program opens and the look and
// feel. `argc` is kept by the application and must outlive it.
std::unique_ptr<VMRApplication> makeApplication(int& argc, char** argv, const QStringList& formats);
// The Qt and the program translators of the chosen language, installed while this lives.
class Translators {
public:
    Translators();
    ~Translators();
    Translators(const Translators&) = delete;
    Translators& operator=(const Translators&) = delete;

private:
    std::unique_ptr<QTranslator> qt_;
    std::unique_ptr<QTranslator> app_;
};
// While `window` lives, the file lists of later starts reach `openFiles` over
// `connection`, later starts raise the window and the system's file-open requests reach
// `openFile`.
void serveLaterStarts(VMRApplication* app, ForwardedFilesReader* forwarded, QWidget* window,
                      const std::function<void(const QStringList&)>& openFiles, Qt::ConnectionType connection,
                      const std::function<void(const QString&)>& openFile);
// The settings of the running program (its organisation and application name).
QSettings appSettings();
// Installs a loaded translator; a missing one (null) is passed over.
void installTranslator(QTranslator* translator);
// The style sheet and the Open Sans font every window of the suite uses.
void applyLookAndFeel(QApplication* app);
// The files named on the command line; none when an option ends the start (the
// programs take none), after saying why.
std::optional<QStringList> commandLineFiles();
// A later start hands its files to the running instance named `runningName` in
// messages. Returns -1 when this start is, or has become, the primary; otherwise its
// exit status: 0 when the files were taken, 2 when they were not.
int handOverFiles(VMRApplication* app, const QStringList& files, const char* runningName);
// After the event loop: stops serving later starts (they open a window of their own from
// now on), unloads every image and lets the chained unload steps (each posted back here
// when the pool work before it ends) run to their end.
void unloadAndDrain(MainWindow* window);

}  // namespace DesktopProgram
