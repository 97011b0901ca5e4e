// Every modal question of the save dialogs goes through here, so that a test (or an
// automated run) can answer it in place of the user. Without a hook the real modal call
// runs. GUI thread only.
#pragma once

#include <QString>
#include <functional>

class QDialog;
class QWidget;

namespace ModalHooks {

// Answers a dialog's exec(): the returned value is what exec would have returned.
using ExecHook = std::function<int(QDialog& dialog)>;
// Answers the folder chooser: the chosen folder, or empty for a cancelled chooser.
using DirectoryHook = std::function<QString(QWidget* parent, const QString& caption, const QString& start)>;
// Answers the save-file chooser: the chosen file name, or a null text for a cancelled one.
using SaveFileHook =
    std::function<QString(QWidget* parent, const QString& caption, const QString& proposed, const QString& filter)>;

void setExecHook(ExecHook hook);
void setDirectoryHook(DirectoryHook hook);
void setSaveFileHook(SaveFileHook hook);

int exec(QDialog& dialog);
QString existingDirectory(QWidget* parent, const QString& caption, const QString& start);
QString saveFileName(QWidget* parent, const QString& caption, const QString& proposed, const QString& filter);

}  // namespace ModalHooks
