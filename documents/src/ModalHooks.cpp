/*
 * Puts a replaceable function in front of three modal dialogs: running a QDialog, choosing a
 * directory and choosing a save name. Each setter stores its hook for the whole process, and the
 * matching call runs that hook when it tests true, otherwise the Qt dialog. There is no lock, so
 * set hooks before other threads can use them.
 */
#include "documents/ModalHooks.h"

#include <QDialog>
#include <QFileDialog>

namespace ModalHooks {

namespace {

// Built on first use, so a setter called during static initialisation still finds it constructed.
ExecHook& execHook() {
    static ExecHook hook;
    return hook;
}

DirectoryHook& directoryHook() {
    static DirectoryHook hook;
    return hook;
}

SaveFileHook& saveFileHook() {
    static SaveFileHook hook;
    return hook;
}

}  // namespace

void setSaveFileHook(SaveFileHook hook) {
    saveFileHook() = std::move(hook);
}

void setExecHook(ExecHook hook) {
    execHook() = std::move(hook);
}

void setDirectoryHook(DirectoryHook hook) {
    directoryHook() = std::move(hook);
}

int exec(QDialog& dialog) {
    if (execHook()) return execHook()(dialog);
    return dialog.exec();
}

QString existingDirectory(QWidget* parent, const QString& caption, const QString& start) {
    if (directoryHook()) return directoryHook()(parent, caption, start);
    return QFileDialog::getExistingDirectory(parent, caption, start,
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
}

QString saveFileName(QWidget* parent, const QString& caption, const QString& proposed, const QString& filter) {
    if (saveFileHook()) return saveFileHook()(parent, caption, proposed, filter);
    return QFileDialog::getSaveFileName(parent, caption, proposed, filter);
}

}  // namespace ModalHooks
