// The save task of a job session: targets follow the job's output mode, originals are
// backed up before their file is saved and deleted once the corrected file exists, as
// the job's back-up mode demands. Back-ups and deletions never stop the batch; an
// original whose back-up failed is neither overwritten nor deleted.
#pragma once

#include <QSet>

#include "documents/JobConfiguration.h"
#include "documents/SaveFilesTask.h"

class JobSaveFilesTask : public SaveFilesTask {
    Q_OBJECT
public:
    JobSaveFilesTask(QList<SharedVmrImage> images, JobConfiguration job, bool rememberSaveFolder,
                     bool v3AdjustmentsDisabled);

    // Copies `source` to `target`; when a file of that name is there, to
    // "<folder>/<name>_1.<suffix>", "_2" and so on. Returns the path written, or empty.
    static QString copyWithCollisionRenaming(const QString& source, const QString& target);
    // "<folder>/<name>_<n>.<suffix>" of a path.
    static QString numberedCandidate(const QString& path, int n);

protected:
    QString outputPath(const SharedVmrImage& image, int index) override;
    QSharedPointer<VMRRAWParams> rawParamsFor(const SharedVmrImage& image) override;
    SaveOutputFormat outputFormat() override;

private:
    QString targetFor(const QString& src) const;
    // Empty when the job has no back-up to make; false when one was due and failed.
    bool backUp(const QString& src);
    void onFileProcessed(int status, const QString& fromPath, const QString& toPath);

    JobConfiguration job;
    // Targets given out in this batch and the originals of the batch: no file may be
    // written over another file's target or over another document's original.
    QSet<QString> m_takenTargets;
    QSet<QString> m_sources;
    // Originals that a corrected file replaced in place: never deleted afterwards.
    QSet<QString> m_overwritten;
};
