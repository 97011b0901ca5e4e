#include "documents/ModalHooks.h"

#include <QDialog>
#include <QFileDialog>

namespace ModalHooks {

namespace {

ExecHook& execHook() {
    static ExecHook hook;
    return hook;
}

DirectoryHook& directoryHook() {
    static DirectoryHook hook;
    return hook;
}

}  // namespace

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

}  // namespace ModalHooks
