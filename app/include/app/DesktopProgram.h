// The desktop program's start-up and shut-down: one instance per user, later starts
// hand their files to it; the RAW library, the window, the event loop and the teardown.
#pragma once

#include <QString>
#include <QStringList>

struct StartupOptions;

namespace DesktopProgram {

// Serialises the starts of this program and of the external editor.
QString lockFilePath();

// The program: returns the exit status.
int run(int argc, char** argv);

// Loads the RAW library from the plug-in folder; null when it is missing or refuses to
// start. Logs "NORVEL handle OK" or "NORVEL handle NULL".
void* openRawSdk();
void closeRawSdk(void* handle);

// The positional arguments as absolute paths: a later start hands them to a process
// that runs in another folder.
QStringList filesOfArguments(const QStringList& positional);

// The start-up options of the desktop program for these files.
StartupOptions* startupOptions(const QStringList& files);

}  // namespace DesktopProgram
