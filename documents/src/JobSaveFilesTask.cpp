#include "documents/JobSaveFilesTask.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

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

QString JobSaveFilesTask::copyWithCollisionRenaming(const QString& source, const QString& target) {
    if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
        qWarning() << "Can't create directory for file " << target;
        return QString();
    }
    static const QRegularExpression exists(QStringLiteral("file.*exists"),
                                           QRegularExpression::CaseInsensitiveOption);
    QString candidate = target;
    for (int n = 1;; ++n) {
        QFile file(source);
        if (file.copy(candidate)) return candidate;
        if (file.error() != QFileDevice::CopyError || !exists.match(file.errorString()).hasMatch()) {
            qWarning() << "Can't copy file " << source << " to " << QFileInfo(target).path();
            return QString();
        }
        candidate = numberedCandidate(target, n);
    }
}

QString JobSaveFilesTask::targetFor(const QString& src) const {
    const QString name = QFileInfo(src).fileName();
    switch (job.outputMode) {
        case SpecifiedFolder:
            if (job.flattenFolders == 1) return QDir(job.outputFolder).filePath(name);
            return job.outputFolder + QDir::separator() + job.sourceFolder.relativeFilePath(src);
        case RelativeToInput:
            return QDir(job.sourceFolder.absolutePath() + QDir::separator() + job.outputFolder).filePath(name);
        case OverwriteOriginal:
            return src;
        default:
            return QString();
    }
}

bool JobSaveFilesTask::backUp(const QString& src) {
    const QString name = QFileInfo(src).fileName();
    QString target;
    switch (job.backupMode) {
        case MoveToFolder:
            target = job.flattenFolders == 1
                         ? QDir(job.backupFolder).filePath(name)
                         : job.backupFolder + QDir::separator() + job.sourceFolder.relativeFilePath(src);
            break;
        case MoveToRelativeFolder:
            target = QDir(job.sourceFolder.absolutePath() + QDir::separator() + job.backupFolder).filePath(name);
            break;
        default:
            return true;  // nothing to keep
    }
    return !copyWithCollisionRenaming(src, target).isEmpty();
}

QString JobSaveFilesTask::outputPath(const SharedVmrImage& image, int index) {
    Q_UNUSED(index);
    const QString src = image->filePath();
    QString target = targetFor(src);
    if (target.isEmpty()) return QString();
    makeFolderFor(target);

    const QString srcKey = pathKey(src);
    QString key = pathKey(target);
    const bool inPlace = key == srcKey;
    if (!inPlace) {
        // Two files of the batch must never meet at one target, nor may a file replace
        // another document's original: later ones are numbered like back-ups.
        const QString first = target;
        for (int n = 1; m_takenTargets.contains(key) || m_sources.contains(key); ++n) {
            target = numberedCandidate(first, n);
            key = pathKey(target);
        }
    }
    // Without its back-up an original is neither replaced nor deleted.
    if (!backUp(src)) {
        qWarning() << "Skipping " << src << " because its back-up failed";
        return QString();
    }
    if (inPlace) m_overwritten.insert(srcKey);
    m_takenTargets.insert(key);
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
    if (m_overwritten.contains(srcKey) || pathKey(written) == srcKey) return;
    QFile original(fromPath);
    if (!original.remove())
        qWarning() << "Can't delete original file " << fromPath << " (" << original.errorString() << ")";
}
