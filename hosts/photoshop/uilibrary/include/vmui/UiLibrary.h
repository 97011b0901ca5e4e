// The UI library's set-up inside a host process and its two C entry points. The
// plug-in owns the platform and the parameter block; the library borrows them for the
// length of one call.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

namespace vmplat {
class IVMRPlatform;
}
namespace vmps {
struct PluginParamBlock;
}
class QWidget;
class QWindow;

namespace vmui {

// The application name a product name stands for.
QString applicationNameFor(const QString& productName);
// Resources, identity, log and folders; returns the style sheet (empty when missing).
QString initUiLibraryIdentity(const char* productName);
// One QApplication per process (made on the first call, never destroyed), the
// plug-in folder and the style sheet, which is set again on every call.
void ensureUiLibraryApplication(const char* sharedFolder, const char* supportFolder, const char* productName);
// Makes the host's window the owner of `window` where the windowing system allows it:
// called before `window` is first shown, it makes `window` a dialog of the host's window
// and writes the owner on the X server. Returns the stand-in for the host's window, which the caller deletes once `window` is
// gone (null when nothing was set).
QWindow* setOwnerWindow(QWidget* window, std::uint64_t hostWindow);
// Lets background work of the editor finish and runs the deferred deletions, so that
// nothing made from the borrowed platform outlives the call.
void drainBackgroundWork();
// Called with the editor window or the about box once it shows (tests play the user
// there); empty by default.
using ShownHook = std::function<void(QWidget*)>;
void setShownHook(ShownHook hook);
void notifyShown(QWidget* widget);
// How many QApplication objects the library made in this process (0 or 1).
int applicationsCreated();

}  // namespace vmui

extern "C" {
bool DoUI(const char* productName, const char* sharedFolder, const char* supportFolder, bool fromScript,
          vmplat::IVMRPlatform* platform, vmps::PluginParamBlock* parameterBlock, std::uint64_t parentWindow);
bool DoAbout(const char* productName, const char* sharedFolder, const char* supportFolder, const char* version,
             std::uint64_t parentWindow);
}
