#include "documents/JobSaveFilesTask.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>

#include "vmsys/files.h"

namespace {

// One spelling per file: links and "." or ".." resolved as far as the path exists.
QString pathKey(const QString& path) {
    const QFileInfo info(path);
    if (info.exists()) return info.canonicalFilePath();
    const QString folder = info.absoluteDir().canonicalPath();
    if (!folder.isEmpty()) return folder + QLatin1Char('/') + info.fileName();
    return QDir::cleanPath(info.absoluteFilePath());
}

bool makeFolderFor(const QString& path) {
    if (QDir().mkpath(QFileInfo(path).absolutePath())) return true;
    qWarning() << "Can't create directory for file " << path;
    return false;
}

}  // namespace

JobSaveFilesTask::JobSaveFilesTask(QList<SharedVmrImage> images, JobConfiguration jobConfiguration,
                                   bool rememberSaveFolder, bool v3AdjustmentsDisabled)
    : SaveFilesTask(std::move(images), rememberSaveFolder, v3AdjustmentsDisabled), job(jobConfiguration) {
    for (const SharedVmrImage& image : SaveFilesTask::images()) m_sources.insert(pathKey(image->filePath()));
    // Runs on the GUI thread: the task lives there and the signal comes from the pool.
    connect(this, &SaveFilesTask::fileProcessed, this,
            [this, jobConfiguration](int status, const QString& fromPath, const QString& toPath) {
                Q_UNUSED(jobConfiguration);
                onFileProcessed(status, fromPath, toPath);
            });
}

QString JobSaveFilesTask::numberedCandidate(const QString& path, int n) {
    const QFileInfo info(path);
    return QStringLiteral("%1/%2_%3.%4").arg(info.path(), info.completeBaseName()).arg(n).arg(info.suffix());
}

QString JobSaveFilesTask::copyWithCollisionRenaming(const QString& source, const QString& target,
                                                    const std::function<bool(const QString&)>& avoid,
                                                    int* error) {
    if (error) *error = 0;
    if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
        qWarning() << "Can't create directory for file " << target;
        if (error) *error = ENOTDIR;
        return QString();
    }
    QString candidate = target;
    for (int n = 1;; ++n) {
        vmsys::files::Failure failure;
        // Through a synced temporary file that never replaces a file of that name: the
        // original may be deleted once this returns.
        if ((!avoid || !avoid(candidate)) && vmsys::files::copyFile(source, candidate, false, &failure))
            return candidate;
        if (failure.failed() && failure.error != EEXIST) {
            qWarning() << "Can't copy file " << source << " to " << QFileInfo(target).path();
            if (error) *error = failure.error;
            return QString();
        }
        candidate = numberedCandidate(target, n);
    }
}

bool JobSaveFilesTask::isBelowSourceFolder(const QString& src) const {
    const QString relative = job.sourceFolder.relativeFilePath(src);
    return !QDir::isAbsolutePath(relative) && relative != QLatin1String("..") &&
           !relative.startsWith(QLatin1String("../"));
}

QString JobSaveFilesTask::targetFor(const QString& src) const {
    const QString name = QFileInfo(src).fileName();
    switch (job.outputMode) {
        case SpecifiedFolder:
            // A file from elsewhere (dropped from a second folder) has no place below the
            // source folder: it goes flat into the output folder rather than beside it.
            if (job.flattenFolders == 1 || !isBelowSourceFolder(src))
                return QDir(job.outputFolder).filePath(name);
            return job.outputFolder + QDir::separator() + job.sourceFolder.relativeFilePath(src);
        case RelativeToInput:
            return QDir(job.sourceFolder.absolutePath() + QDir::separator() + job.outputFolder).filePath(name);
        case OverwriteOriginal:
            return src;
        default:
            return QString();
    }
}

QString JobSaveFilesTask::backupTargetFor(const QString& src) const {
    const QString name = QFileInfo(src).fileName();
    switch (job.backupMode) {
        case MoveToFolder:
            if (job.flattenFolders == 1 || !isBelowSourceFolder(src))
                return QDir(job.backupFolder).filePath(name);
            return job.backupFolder + QDir::separator() + job.sourceFolder.relativeFilePath(src);
        case MoveToRelativeFolder:
            return QDir(job.sourceFolder.absolutePath() + QDir::separator() + job.backupFolder)
                .filePath(name);
        default:
            return QString();  // nothing to keep
    }
}

bool JobSaveFilesTask::isTaken(const QString& key) const {
    return m_takenTargets.contains(key) || m_sources.contains(key) || m_backups.contains(key);
}

QString JobSaveFilesTask::outputPath(const SharedVmrImage& image, int index) {
    Q_UNUSED(index);
    const QString src = image->filePath();
    QString target = targetFor(src);
    if (target.isEmpty()) {
        noteFailure(src, QString(), tr("the job gives no place to save it"));
        return QString();
    }
    makeFolderFor(target);
    // Judged on the file the platform will write (types it does not write become ".jpg"):
    // a.jpg and a.bmp of one batch would otherwise both land in a.jpg.
    target = QVMRPlatform::saveTargetFor(target);

    const QString srcKey = pathKey(src);
    QString key = pathKey(target);
    // An original is written over only where the job asks for that: under "leave
    // original" a target that is the original itself is numbered beside it.
    const bool keepOriginal = job.backupMode == LeaveOriginal && job.outputMode != OverwriteOriginal;
    const bool inPlace = key == srcKey && !keepOriginal;
    if (!inPlace) {
        // Two files of the batch never meet at one name, nor does a file replace an
        // original or a back-up; a numbered name is one no file has yet.
        // Over another file the job replaces only its own earlier output; an original
        // overwritten under another name (a.bmp written as a.jpg) would be someone else's.
        const QString first = target;
        const bool replacesNothing = job.outputMode == OverwriteOriginal;
        for (int n = 1;
             isTaken(key) || key == srcKey || ((n > 1 || replacesNothing) && QFileInfo::exists(target)); ++n) {
            target = numberedCandidate(first, n);
            key = pathKey(target);
        }
    }
    // Without its back-up an original is neither replaced nor deleted.
    const QString backupTarget = backupTargetFor(src);
    if (!backupTarget.isEmpty()) {
        int error = 0;
        const QString targetKey = key;
        const QString made = copyWithCollisionRenaming(
            src, backupTarget,
            [&](const QString& candidate) {
                const QString k = pathKey(candidate);
                return k == targetKey || k == srcKey || isTaken(k);
            },
            &error);
        if (made.isEmpty()) {
            qWarning() << "Skipping " << src << " because its back-up failed";
            noteFailure(src, target,
                        tr("its back-up could not be written to %1: %2")
                            .arg(QDir::toNativeSeparators(QFileInfo(backupTarget).absolutePath()),
                                 vmsys::files::reasonText(error)));
            return QString();
        }
        m_backups.insert(pathKey(made));
        m_backupOf.insert(srcKey, made);
    }
    if (inPlace) m_overwritten.insert(srcKey);
    m_takenTargets.insert(key);
    m_targetOf.insert(srcKey, key);
    return target;
}

QSharedPointer<VMRRAWParams> JobSaveFilesTask::rawParamsFor(const SharedVmrImage& image) {
    return image->rawParams();
}

SaveOutputFormat JobSaveFilesTask::outputFormat() {
    SaveOutputFormat format;
    format.resizeEnabled = 0;
    format.sizeMode = 0;
    format.quality = 0.93f;
    format.colourSpace = SameAsOriginalSRgb;
    return format;
}

void JobSaveFilesTask::onFileProcessed(int status, const QString& fromPath, const QString& toPath) {
    if (status != 0 || job.backupMode == LeaveOriginal || job.outputMode == OverwriteOriginal) return;
    // The file the platform really wrote (types it does not write become ".jpg").
    const QString written = QVMRPlatform::saveTargetFor(toPath);
    if (!QFileInfo::exists(written)) return;
    const QString srcKey = pathKey(fromPath);
    const QString writtenKey = pathKey(written);
    if (m_overwritten.contains(srcKey) || writtenKey == srcKey) return;
    // Only the photo's own output lets its original go.
    if (m_targetOf.value(srcKey) != writtenKey) {
        qWarning() << "Keeping original file " << fromPath << " (its output is not " << written << ")";
        return;
    }
    if (job.backupMode == MoveToFolder || job.backupMode == MoveToRelativeFolder) {
        const QString backup = m_backupOf.value(srcKey);
        const QFileInfo kept(backup);
        if (backup.isEmpty() || !kept.exists() || pathKey(backup) == writtenKey ||
            kept.size() != QFileInfo(fromPath).size()) {
            qWarning() << "Keeping original file " << fromPath << " (its back-up is not whole)";
            return;
        }
    }
    QFile original(fromPath);
    if (!original.remove())
        qWarning() << "Can't delete original file " << fromPath << " (" << original.errorString() << ")";
}
