// The save task of ordinary saving from the editor window: targets follow the options
// of the save dialog (folder, sub-folder, naming pattern, file type) and a target that
// exists is replaced, kept beside under a new name, or asked about.
//
// Also the lists of recently used folders in the user settings: entry i of a list with
// prefix P under the key "P-i", index 0 the newest.
#pragma once

#include <QList>
#include <QSet>
#include <QVariant>
#include <functional>

#include "documents/SaveDialogOptions.h"
#include "documents/SaveFilesTask.h"

class VmrSaveFilesTask : public SaveFilesTask {
    Q_OBJECT
public:
    VmrSaveFilesTask(QList<SharedVmrImage> images, SaveDialogOptions options, bool rememberSaveFolder,
                     bool v3AdjustmentsDisabled);

    // The file name of a source for the options, with the batch position counted from 1.
    static QString fileNameFor(const QString& sourcePath, const SaveDialogOptions& options, int counter);
    // The first "<folder>/<name>-<k>.<suffix>" (k from 1) where nothing exists and
    // that `taken` does not claim.
    static QString uniqueName(const QString& path, const std::function<bool(const QString&)>& taken = {});

protected:
    QString outputPath(const SharedVmrImage& image, int index) override;
    QSharedPointer<VMRRAWParams> rawParamsFor(const SharedVmrImage& image) override;
    SaveOutputFormat outputFormat() override;

private:
    QString settleCollision(const QString& target);
    bool isTaken(const QString& path) const;

    SaveDialogOptions options;
    // Targets given out earlier in this batch: their files may not be written yet, but
    // "keep both" and asking must treat them as existing.
    QSet<QString> m_takenTargets;
    // The originals of the batch: ordinary saving never writes over one of them.
    QSet<QString> m_sources;
};

// Oldest first; keys that are missing are skipped.
QList<QVariant> readRecentFolders(int count, const QString& prefix);
// The last element of `list` is the newest; at most `count` entries are written, null
// values are skipped (their keys keep what they held).
bool storeRecentFolders(int count, const QList<QVariant>& list, const QString& prefix);
