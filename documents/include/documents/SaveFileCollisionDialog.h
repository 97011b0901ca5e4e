// Asks what to do when a corrected image is about to be saved where a file (or folder)
// already exists: cancel this file, overwrite, keep both, or save under a typed name,
// which is checked against the folder before it is accepted.
#pragma once

#include <QDialog>
#include <QFileInfo>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QHBoxLayout;

class SaveFileCollisionDialog : public QDialog {
    Q_OBJECT
public:
    // What exec returns.
    enum Result {
        Cancelled = 0,      // "Cancel", Escape or the close button: do not save the file
        KeepBothFiles = 1,  // save under a new unique name of the caller's making
        ChangedName = 2,    // save under the path sent with requestChangeName
        OverwriteFile = 3,  // save over the existing file
    };

    explicit SaveFileCollisionDialog(const QString& conflictingFilePath, QWidget* parent = nullptr);
    ~SaveFileCollisionDialog() override;

    // The first "<name>-<n>" (n from 1) with nothing at "<folder>/<name>-<n>.<suffix>".
    static QString proposeName(const QFileInfo& conflictingFile);

signals:
    // Emitted once, right before the dialog closes with ChangedName.
    void requestChangeName(QString newPath);

private:
    struct Form;
    void onChangeName();
    void fitHeight();
    static bool isFree(const QString& path);

    QString m_conflictingFilePath;
    Form* ui;
};
