#include "views/OpenFileManager.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>

#include "app/environment.h"
#include "presets/Preset.h"

namespace {

void deleteLaterImage(VmrImage* image) {
    image->deleteLater();
}

}  // namespace

OpenFileManager::OpenFileManager(QObject* parent, int pageSize)
    : QObject(parent), pageSize_(qMax(1, pageSize)) {}

QStringList OpenFileManager::openFilePaths() const {
    QStringList paths;
    for (const SharedVmrImage& image : images_) paths.append(image->filePath());
    return paths;
}

SharedVmrImage OpenFileManager::currentImage() const {
    return currentIndex_ >= 0 && currentIndex_ < images_.size() ? images_[currentIndex_] : SharedVmrImage();
}

QString OpenFileManager::currentFilePath() const {
    const SharedVmrImage image = currentImage();
    return image ? image->filePath() : QString();
}

QList<SharedVmrImage> OpenFileManager::currentPageImages() const {
    if (images_.isEmpty() || currentIndex_ < 0) return {};
    const int first = pageOf(currentIndex_) * pageSize_;
    return images_.mid(first, pageSize_);
}

QList<SharedVmrImage> OpenFileManager::filmstripVisibleImages() const {
    if (filmLast_ < filmFirst_) return {};
    return images_.mid(filmFirst_, filmLast_ - filmFirst_ + 1);
}

void OpenFileManager::setFilmstripVisibleRange(int first, int last) {
    filmFirst_ = qMax(0, first);
    filmLast_ = last;
    emit requestPreloadImages(filmstripVisibleImages());
}

QList<SharedVmrImage> OpenFileManager::openRawImages() const {
    QList<SharedVmrImage> raws;
    for (const SharedVmrImage& image : images_)
        if (Environment::isRawSuffix(QFileInfo(image->filePath()).suffix())) raws.append(image);
    return raws;
}

QStringList OpenFileManager::supportedFilesOf(const QStringList& paths) {
    QStringList kept;
    for (const QString& path : paths)
        if (Environment::isSupportedSuffix(QFileInfo(path).suffix())) kept.append(path);
    return kept;
}

QStringList OpenFileManager::filesInFolder(const QString& folder) {
    QStringList paths;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files, QDir::Name))
        paths.append(info.absoluteFilePath());
    return paths;
}

void OpenFileManager::setDefaultPreset(QSharedPointer<Preset> preset) {
    if (defaultPreset_ == preset) return;
    defaultPreset_ = preset;
}

void OpenFileManager::openFiles(const QStringList& paths, bool selectFirst) {
    static const QMimeDatabase mimes;
    QList<SharedVmrImage> added;
    for (const QString& path : paths) {
        const QMimeType type = mimes.mimeTypeForFile(path);
        const bool wanted = type.inherits(QStringLiteral("image/jpeg")) || type.inherits(QStringLiteral("image/tiff")) ||
                            Environment::isRawSuffix(QFileInfo(path).suffix());
        if (!wanted || byPath_.contains(path)) continue;
        SharedVmrImage image(new VmrImage(path), deleteLaterImage);
        if (defaultPreset_) image->setPreset(defaultPreset_, QString(), NO_UNDO);
        added.append(image);
        byPath_.insert(path, image);
    }
    if (added.isEmpty()) return;
    addImages(added, selectFirst);
}

void OpenFileManager::addImages(const QList<SharedVmrImage>& images, bool selectFirst) {
    if (images.isEmpty()) return;
    const QList<SharedVmrImage> pageBefore = currentPageImages();
    const int firstNew = images_.size();
    for (const SharedVmrImage& image : images) {
        images_.append(image);
        byPath_.insert(image->filePath(), image);
        image->setIndex(images_.size() - 1);
    }
    emit openImagesChanged(images_);
    QStringList paths;
    for (const SharedVmrImage& image : images) paths.append(image->filePath());
    emit openFilesChanged(paths, true);
    if (selectFirst || currentIndex_ < 0) {
        moveTo(firstNew, false);
    } else if (currentPageImages() != pageBefore) {
        emit currentPageChanged(currentPageImages());
    }
}

void OpenFileManager::setOpenFiles(const QStringList& paths) {
    if (paths == openFilePaths()) return;
    if (!images_.isEmpty()) {
        emit currentFileWillChange();
        images_.clear();
        byPath_.clear();
        currentIndex_ = -1;
        emit openImagesChanged(images_);
        emit openFilesChanged({}, false);
        emit currentPageChanged({});
        emit currentFileIndexChanged(-1, -1, -1);
    }
    openFiles(paths, true);
}

void OpenFileManager::moveTo(int index, bool force) {
    if (images_.isEmpty()) index = -1;
    else index = qBound(0, index, images_.size() - 1);
    if (index == currentIndex_ && !force) return;
    const int oldPage = pageOf(currentIndex_);
    if (index != currentIndex_) emit currentFileWillChange();
    currentIndex_ = index;
    if (pageOf(index) != oldPage || force) emit currentPageChanged(currentPageImages());
    emit currentFileIndexChanged(index, pageOf(index), index < 0 ? -1 : index % pageSize_);
}

void OpenFileManager::setCurrentFileIndex(int index) {
    if (index < 0 || index >= images_.size()) return;
    moveTo(index, false);
}

void OpenFileManager::setPageSize(int size) {
    if (size < 1) return;
    pageSize_ = size;
    emit currentPageChanged(currentPageImages());
    emit currentFileIndexChanged(currentIndex_, pageOf(currentIndex_),
                                 currentIndex_ < 0 ? -1 : currentIndex_ % pageSize_);
}

void OpenFileManager::selectNextPage() {
    if (currentIndex_ < 0) return;
    const int next = (pageOf(currentIndex_) + 1) * pageSize_;
    if (next < images_.size()) setCurrentFileIndex(next);
}

void OpenFileManager::selectPreviousPage() {
    if (currentIndex_ < 0) return;
    const int page = pageOf(currentIndex_);
    if (page > 0) setCurrentFileIndex((page - 1) * pageSize_);
}

void OpenFileManager::selectLastPage() {
    if (images_.isEmpty()) return;
    setCurrentFileIndex(pageOf(images_.size() - 1) * pageSize_);
}

void OpenFileManager::selectFileByIndexOnCurrentPage(int idxOnPage) {
    if (currentIndex_ < 0) return;
    setCurrentFileIndex(pageOf(currentIndex_) * pageSize_ + idxOnPage);
}

void OpenFileManager::synchronizeCurrentPresetForward() {
    const SharedVmrImage current = currentImage();
    if (!current || !current->preset()) return;
    for (int i = currentIndex_ + 1; i < images_.size(); ++i)
        images_[i]->setPreset(current->preset(), QStringLiteral("sync"), SEPARATE);
}

void OpenFileManager::removeImages(QList<SharedVmrImage> images) {
    // A copy: the caller may pass the open list itself (Close All).
    for (const SharedVmrImage& image : images) {
        images_.removeAll(image);
        byPath_.remove(image->filePath());
    }
    for (int i = 0; i < images_.size(); ++i) images_[i]->setIndex(i);
}

void OpenFileManager::closeImages(const QList<SharedVmrImage>& toClose) {
    const QList<SharedVmrImage> images = toClose;  // may be the open list itself
    const SharedVmrImage current = currentImage();
    const int oldIndex = currentIndex_;
    const QList<SharedVmrImage> pageBefore = currentPageImages();
    const bool currentCloses = current && images.contains(current);
    if (currentCloses) emit currentFileWillChange();
    removeImages(images);
    emit openImagesChanged(images_);
    emit openFilesChanged(openFilePaths(), false);
    if (images_.isEmpty()) {
        currentIndex_ = -1;
        emit currentPageChanged({});
        emit currentFileIndexChanged(-1, -1, -1);
        return;
    }
    currentIndex_ = currentCloses ? qMin(oldIndex, images_.size() - 1) : images_.indexOf(current);
    if (currentPageImages() != pageBefore) emit currentPageChanged(currentPageImages());
    emit currentFileIndexChanged(currentIndex_, pageOf(currentIndex_), currentIndex_ % pageSize_);
}

void OpenFileManager::closeCurrentFile() {
    if (const SharedVmrImage current = currentImage()) closeImages({current});
}

void OpenFileManager::closeAllFiles() {
    closeImages(images_);
}
