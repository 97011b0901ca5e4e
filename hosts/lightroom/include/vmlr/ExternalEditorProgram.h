// The external editor program: the desktop program's start-up without the RAW
// library, with the external editor's window, no menu bar and no RAW adjustments.
#pragma once

#include <QStringList>

struct StartupOptions;

namespace ExternalEditorProgram {

// Exit codes: -1 (255) another start holds the lock file; 0 after Apply, Cancel or
// closing, or when the files went to the running instance; 1 when the window could not
// start (no presets, or no file it can open); 2 when the running instance did not take
// the files; 3 when Apply could not write some files back.
int run(int argc, char** argv);

// The start-up options of the external editor for these files.
StartupOptions* startupOptions(const QStringList& files);

// The formats it opens: no camera RAW files.
QStringList supportedFormats();

}  // namespace ExternalEditorProgram
