// The save task of a job session: targets follow the job's output mode, originals are
// backed up before their file is saved and deleted once the corrected file exists, as
// the job's back-up mode demands. Back-ups and deletions never stop the batch; an
// original whose back-up failed is neither overwritten nor deleted.
//
// No file leaves the job's folders: a file from outside the source folder goes flat
// into the output (or back-up) folder. A back-up is never a target, and under "leave
// original" no target is an original: such names are numbered. An original is deleted
// only when its back-up (where one is due) and its corrected file are both on the disk
// under names of their own.
#pragma once

#include <QHash>
#include <QSet>
#include <functional>

#include "documents/JobConfiguration.h"
#include "documents/SaveFilesTask.h"

class JobSaveFilesTask : public SaveFilesTask {
    Q_OBJECT
public:
    JobSaveFilesTask(QList<SharedVmrImage> images, JobConfiguration job, bool rememberSaveFolder,
                     bool v3AdjustmentsDisabled);

    // Copies `source` to `target` through a synced temporary file; when a file of that
    // name is there, or `avoid` refuses the name, to "<folder>/<name>_1.<suffix>", "_2"
    // and so on. Returns the path written, or empty (errno in error, when given).
    static QString copyWithCollisionRenaming(const QString& source, const QString& target,
                                             const std::function<bool(const QString&)>& avoid = nullptr,
                                             int* error = nullptr);
    // "<folder>/<name>_<n>.<suffix>" of a path.
    static QString numberedCandidate(const QString& path, int n);

protected:
    QString outputPath(const SharedVmrImage& image, int index) override;
    QSharedPointer<VMRRAWParams> rawParamsFor(const SharedVmrImage& image) override;
    SaveOutputFormat outputFormat() override;

private:
    QString targetFor(const QString& src) const;
    QString backupTargetFor(const QString& src) const;
    bool isBelowSourceFolder(const QString& src) const;
    // A name no other file of the batch is written to and no original of it has.
    bool isTaken(const QString& key) const;
    void onFileProcessed(int status, const QString& fromPath, const QString& toPath);

    JobConfiguration job;
    // Targets and back-ups given out in this batch and its originals: no file may be
    // written over another's.
    QSet<QString> m_takenTargets;
    QSet<QString> m_backups;
    QSet<QString> m_sources;
    // Originals that a corrected file replaced in place: never deleted afterwards.
    QSet<QString> m_overwritten;
    // The back-up made of each original (by its key), checked before it is deleted.
    QHash<QString, QString> m_backupOf;
    // Each original's own target, as the platform writes it: only that file lets it go.
    QHash<QString, QString> m_targetOf;
};
