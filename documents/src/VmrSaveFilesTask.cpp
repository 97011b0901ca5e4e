/*
 * Works out where each photo of a save batch is written and with which parameters. The constructor
 * records the keys of the batch's originals; outputPath() then builds folder and file name, passes
 * the result through settleCollision() and records the outcome, so later photos see names that are
 * promised but perhaps not yet on disk. An empty path means there is nothing to write, because no
 * folder was usable or the user cancelled. The free functions at the end keep the list of recent
 * folders in the settings.
 */
#include "documents/VmrSaveFilesTask.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSettings>
#include <algorithm>

#include "documents/ModalHooks.h"
#include "documents/SaveFileCollisionDialog.h"
#include "environment/environment.h"

namespace {

// A folder counts as well, since a file can't be written under the name of an existing folder.
bool existsAsFileOrFolder(const QString& path) {
    const QFileInfo info(path);
    return info.exists() && (info.isFile() || info.isDir());
}

// One spelling per file, of the name the platform writes (types it does not write
// become ".jpg").
QString keyOf(const QString& path) {
    // canonicalFilePath() resolves symbolic links but is empty for a missing file, so a target not
    // yet written falls back to its cleaned absolute path.
    const QFileInfo info(QVMRPlatform::saveTargetFor(path));
    if (info.exists()) return info.canonicalFilePath();
    return QDir::cleanPath(info.absoluteFilePath());
}

QString recentKey(const QString& prefix, int index) {
    return QStringLiteral("%1-%2").arg(prefix).arg(index);
}

}  // namespace

VmrSaveFilesTask::VmrSaveFilesTask(QList<SharedVmrImage> images, SaveDialogOptions saveOptions,
                                   bool rememberSaveFolder, bool v3AdjustmentsDisabled)
    : SaveFilesTask(std::move(images), rememberSaveFolder, v3AdjustmentsDisabled), options(std::move(saveOptions)) {
    // The parameter has been moved from and hides the accessor of the same name, hence the
    // qualified call to the base class.
    for (const SharedVmrImage& image : SaveFilesTask::images()) m_sources.insert(keyOf(image->filePath()));
}

QString VmrSaveFilesTask::fileNameFor(const QString& sourcePath, const SaveDialogOptions& o, int counter) {
    const QFileInfo source(sourcePath);
    const QString suffix = source.suffix().toLower();
    const int type = o.saveTypeOption;
    const bool mixed = type == RawToTiff8OthersToJpeg || type == RawToTiff16OthersToJpeg;
    // Relies on the order of the enum: values outside Tiff8 to RawToTiff16OthersToJpeg mean JPEG.
    // The mixed types go by the source's suffix, lower-cased above so that ".JPG" counts too.
    const bool jpeg = type < Tiff8 || type > RawToTiff16OthersToJpeg ||
                      (mixed && (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg")));
    const QString extension = jpeg ? QStringLiteral("jpg") : QStringLiteral("tif");
    // The counter matters to the first case alone: "trip" with counter 3 gives "trip3.jpg".
    // completeBaseName() drops just the last suffix, so "a.b.png" with the custom text "-x" gives
    // "a.b-x.jpg" when saving as JPEG.
    switch (o.presetFileNameOption) {
        case CustomWithCounter:
            return QStringLiteral("%1%2.%3").arg(o.customName).arg(counter).arg(extension);
        case FileNameWithCustom:
            return QStringLiteral("%1%2.%3").arg(source.completeBaseName(), o.customName, extension);
        default:
            return QStringLiteral("%1_%2.%3").arg(source.completeBaseName(), saveSuffixWord(), extension);
    }
}

// Numbers are appended to the original stem, not to the previous try: with "a-1.jpg" on disk,
// "a.jpg" becomes "a-2.jpg". The callback may be empty; then the disk alone decides.
QString VmrSaveFilesTask::uniqueName(const QString& path, const std::function<bool(const QString&)>& taken) {
    const QFileInfo info(path);
    const QString stem = info.completeBaseName() + QLatin1Char('-');
    const QString folder = info.absolutePath();
    for (int k = 1;; ++k) {
        const QString candidate =
            folder + QLatin1Char('/') + stem + QString::number(k) + QStringLiteral(".%1").arg(info.suffix());
        if (!existsAsFileOrFolder(candidate) && !(taken && taken(candidate)))
            return QFileInfo(candidate).absoluteFilePath();
    }
}

bool VmrSaveFilesTask::isTaken(const QString& path) const {
    return m_takenTargets.contains(keyOf(path));
}

// Creates the folders it needs as a side effect. The index counts from zero, the number in the
// file name from one.
QString VmrSaveFilesTask::outputPath(const SharedVmrImage& image, int index) {
    const QString src = QDir::toNativeSeparators(image->filePath());
    QString folder;
    switch (options.saveLocationOption) {
        case SameFolderAsOriginal:
            folder = QFileInfo(src).absolutePath();
            break;
        case CustomLocation:
            folder = options.customSaveLocation;
            break;
        default:
            break;
    }
    // No folder to write to: refused here rather than saved into the file system's root.
    if (folder.isEmpty()) {
        qWarning() << "No output folder for" << src;
        return QString();
    }
    folder += QLatin1Char('/');
    // mkpath(".") creates the folder itself with its missing parents and also succeeds when it
    // exists.
    if (!QDir(folder).mkpath(QStringLiteral("."))) {
        qWarning() << "Can't create the output folder" << folder;
        return QString();
    }
    if (options.subFolder) {
        QDir(folder).mkdir(options.subfolderName);
        folder += options.subfolderName + QLatin1Char('/');
    }
    const QString target = settleCollision(folder + fileNameFor(src, options, index + 1));
    // Recorded before the file is written; otherwise two photos with the same base name could both
    // be given this path.
    if (!target.isEmpty()) m_takenTargets.insert(keyOf(target));
    return target;
}

QString VmrSaveFilesTask::settleCollision(const QString& target) {
    if (!existsAsFileOrFolder(target) && !isTaken(target)) return target;
    // Stricter than isTaken(): a replacement name must not hit one of the batch's originals
    // either.
    const auto taken = [this](const QString& path) { return isTaken(path) || m_sources.contains(keyOf(path)); };
    // Another photo of this batch goes there: "replace" and asking are about files the
    // user had, never about one photo of the batch writing over another.
    if (isTaken(target)) return uniqueName(target, taken);
    // A name that is one of the batch's originals (an empty custom text can make a
    // file's own name) is never replaced silently: the corrected file goes beside it.
    if (options.overwriteMode != KeepBoth && options.overwriteMode != Stop && m_sources.contains(keyOf(target)))
        return uniqueName(target, taken);
    switch (options.overwriteMode) {
        case KeepBoth:
            return uniqueName(target, taken);
        case Stop: {
            QString changed = target;
            SaveFileCollisionDialog dialog(target);
            // The direct connection sets the new name during the signal, so it is there when
            // exec() returns. It is declared before the dialog and outlives it.
            connect(&dialog, &SaveFileCollisionDialog::requestChangeName, &dialog,
                    [&changed](const QString& path) { changed = path; }, Qt::DirectConnection);
            switch (ModalHooks::exec(dialog)) {
                case SaveFileCollisionDialog::Cancelled:
                    return QString();
                case SaveFileCollisionDialog::KeepBothFiles:
                    return uniqueName(target, taken);
                case SaveFileCollisionDialog::ChangedName:
                    // The typed name may itself belong to the batch, in which case it gets a
                    // number like any other.
                    return taken(changed) ? uniqueName(changed, taken) : changed;
                default:
                    return target;
            }
        }
        default:
            return target;
    }
}

// Returns the image's own object, not a copy, and passes null through.
QSharedPointer<VMRRAWParams> VmrSaveFilesTask::rawParamsFor(const SharedVmrImage& image) {
    const QSharedPointer<VMRRAWParams> raw = image->rawParams();
    // The switch stays set in the document's settings: its later saves develop alike.
    if (raw && (options.saveTypeOption == Tiff16 || options.saveTypeOption == RawToTiff16OthersToJpeg))
        raw->outputDepth = 1;
    return raw;
}

SaveOutputFormat VmrSaveFilesTask::outputFormat() {
    QMutexLocker lock(&mutex);
    return options.outputFormat;
}

// Reads from the highest index down, so the list runs from oldest to newest, the order
// storeRecentFolders() expects.
QList<QVariant> readRecentFolders(int count, const QString& prefix) {
    QSettings settings(Environment::organisationName(), QCoreApplication::applicationName());
    QList<QVariant> folders;
    for (int i = count - 1; i >= 0; --i) {
        const QVariant value = settings.value(recentKey(prefix, i));
        if (!value.isNull()) folders.append(value);
    }
    return folders;
}

bool storeRecentFolders(int count, const QList<QVariant>& list, const QString& prefix) {
    QList<QPair<QString, QVariant>> values;
    const int last = list.size() - 1;
    // Keeps the last count entries, the newest under index 0. With count 3 and the list a, b, c,
    // d, last is 3 and oldest is 1: d, c and b go to indexes 0, 1 and 2, and a is dropped. An
    // empty list gives last -1, so the loop doesn't run.
    const int oldest = std::max(0, last - count + 1);
    for (int i = 0; last - i >= oldest; ++i) {
        const QVariant& value = list.at(last - i);
        if (!value.isNull()) values.append({recentKey(prefix, i), value});
    }
    return Environment::storeSettings(values);
}
