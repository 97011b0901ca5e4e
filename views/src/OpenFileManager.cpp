/*
 * Keeps the ordered list of open images and one current index, and works out pages, neighbours and
 * preload lists from them by integer arithmetic. Opening filters paths, wraps them in images and
 * appends them through addImages(); closing removes images by identity and then moves the index.
 * Once a change is complete the index is a valid position, or -1 for no selection. Step and page
 * commands pass through a timer into setCurrentFileIndex(). Where a method sends both, the page
 * signal precedes the index signal.
 */
#include "views/OpenFileManager.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPixmapCache>
#include <QThread>
#include <QTimer>
#include <cmath>
#include <cstdio>

#include "environment/environment.h"
#include "presets/Preset.h"

namespace {

// Deleter for the shared pointers made in openFiles(). The last reference may go in the middle of
// a slot or on another thread, so the destruction is left to the event loop of the image's own
// thread.
void deleteLaterImage(VmrImage* image) {
    image->deleteLater();
}

// Floating-point floor, so that -1 on a page of 4 lies on page -1.
int floorDiv(int a, int b) {
    // Plain int division rounds toward zero and would turn -1 / 4 into 0, the first page; the
    // floor of -0.25 is -1.
    return static_cast<int>(std::floor(static_cast<double>(a) / static_cast<double>(b)));
}

}  // namespace

// The page size is used as a divisor, so it is raised to at least 1 here, and setPageSize()
// refuses anything smaller.
OpenFileManager::OpenFileManager(QObject* parent, int pageSize) : QObject(parent), pageSize_(qMax(1, pageSize)) {
    // Listeners receive the page and preload lists through queued connections.
    qRegisterMetaType<QList<SharedVmrImage>>("QList<SharedVmrImage>");
}

// --- Queries ---------------------------------------------------------------------------

SharedVmrImage OpenFileManager::currentImage() const {
    // The bounds test covers -1 and also the moment during a close when the list has shrunk but
    // the index is not clamped yet.
    return currentIndex_ >= 0 && currentIndex_ < images_.size() ? images_[currentIndex_] : SharedVmrImage();
}

QString OpenFileManager::currentFilePath() const {
    const SharedVmrImage image = currentImage();
    return image ? image->filePath() : QString();
}

QStringList OpenFileManager::openFilePaths() const {
    QStringList paths;
    for (const SharedVmrImage& image : images_) paths.append(image->filePath());
    return paths;
}

// With nothing selected, index -1 counts as page 0, so a page can still be shown;
// emitIndexChanged() has no such clamp.
int OpenFileManager::pageOf(int index) const {
    return floorDiv(qMax(index, 0), pageSize_);
}

int OpenFileManager::lastPage() const {
    return floorDiv(images_.size() - 1, pageSize_);
}

// The last page may be short. With 10 images, 4 per page and index 9, page 2 runs from 8 to
// min(11, 9) = 9, so mid() takes 2 images.
QList<SharedVmrImage> OpenFileManager::currentPageImages() const {
    if (images_.isEmpty()) return {};
    const int count = images_.size();
    const int page = pageOf(currentIndex_);
    const int first = qMax(0, qMin(page * pageSize_, count - 1));
    const int last = qMax(0, qMin((page + 1) * pageSize_ - 1, count - 1));
    return images_.mid(first, last - first + 1);
}

QList<SharedVmrImage> OpenFileManager::filmstripVisibleImages() const {
    if (images_.isEmpty() || filmstripLeft_ == filmstripRight_) return {};
    const int first = qMax(filmstripLeft_, 0);
    if (filmstripRight_ <= first) return {};
    return images_.mid(first, filmstripRight_ - first);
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
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files)) paths.append(info.absoluteFilePath());
    return paths;
}

// Folds the version into one number and refuses 580 to 591: "5.9.1" gives 500 + 90 + 1 = 591 and
// is refused, "5.15.2" gives 652 and is allowed. Null, or text without three numbers, is refused
// too.
bool OpenFileManager::pixmapCacheRemovalAllowed(const char* version) {
    int major = 0, minor = 0, patch = 0;
    if (!version || std::sscanf(version, "%d.%d.%d", &major, &minor, &patch) != 3) return false;
    const int value = major * 100 + minor * 10 + patch;
    return value < 580 || value > 591;
}

void OpenFileManager::setDefaultParams(QSharedPointer<Preset> preset) {
    if (defaultPreset_ == preset) return;
    defaultPreset_ = preset;
}

// --- Opening ---------------------------------------------------------------------------

void OpenFileManager::openFiles(const QStringList& paths, bool select) {
    const QMimeDatabase mimes;
    QStringList accepted;
    for (const QString& path : paths) {
        const QMimeType type = mimes.mimeTypeForFile(path, QMimeDatabase::MatchContent);
        const bool byContent =
            type.inherits(QStringLiteral("image/jpeg")) || type.inherits(QStringLiteral("image/tiff"));
        if (byContent || !supportedFilesOf({path}).isEmpty()) accepted.append(path);
    }
    // Paths already open are dropped by exact string match; asking for one again neither opens a
    // second copy nor selects the existing one.
    for (const QString& open : openFilePaths()) accepted.removeAll(open);

    QList<SharedVmrImage> added;
    for (const QString& path : accepted) {
        SharedVmrImage image(new VmrImage(path), deleteLaterImage);
        // A QObject belongs to the thread that creates it, so an image made on another thread is
        // handed to the manager's, where its deferred deletion then runs.
        if (image->thread() != thread()) image->moveToThread(thread());
        // A missing default would take the document's own corrections away.
        if (defaultPreset_) image->setPreset(defaultPreset_, QString(), NO_UNDO);
        added.append(image);
    }
    addImages(added, select);
}

void OpenFileManager::addImages(const QList<SharedVmrImage>& images, bool select) {
    if (images.isEmpty()) return;
    const QList<SharedVmrImage> pageBefore = currentPageImages();
    const int firstAdded = images_.size();
    images_.append(images);
    renumber();
    emit openImagesChanged(images_);
    QStringList paths;
    for (const SharedVmrImage& image : images)
        if (!image->filePath().isEmpty()) paths.append(image->filePath());
    // The flag true comes with the newly added paths alone; the closing methods send false with
    // the paths that remain open.
    emit openFilesChanged(paths, true);
    const QList<SharedVmrImage> pageAfter = currentPageImages();
    if (!samePage(pageBefore, pageAfter)) emit currentPageChanged(pageAfter);
    // After setOpenFiles() the index is -1 and firstAdded is 0. Both count as page 0, so
    // setCurrentFileIndex() sends no page signal; the one above has covered it.
    if (select && firstAdded != currentIndex_) setCurrentFileIndex(firstAdded);
}

void OpenFileManager::setOpenFiles(const QStringList& paths) {
    if (!images_.isEmpty() && openFilePaths() == paths) return;
    // Closed with their signals, so that every listener drops the old documents before
    // the new ones arrive as an append.
    closeAllFiles();
    openFiles(paths, true);
}

// --- Selecting -------------------------------------------------------------------------

void OpenFileManager::emitIndexChanged() {
    emit currentFileIndexChanged(currentIndex_, floorDiv(currentIndex_, pageSize_), currentIndex_ % pageSize_);
}

// Too large an index lands on the last image, and a negative one becomes -1. The first signal goes
// out while the old index still holds, so receivers can reach the outgoing image.
void OpenFileManager::setCurrentFileIndex(int index) {
    if (index == currentIndex_ || images_.isEmpty()) return;
    emit currentFileWillChange();
    const int oldPage = pageOf(currentIndex_);
    currentIndex_ = qMin(index, images_.size() - 1);
    if (currentIndex_ < 0) currentIndex_ = -1;
    if (pageOf(currentIndex_) != oldPage) emit currentPageChanged(currentPageImages());
    emitIndexChanged();
}

// The range is checked when the timer fires, against the list as it is then. Until that moment the
// index stays put, so two quick selectNextFile() calls aim at the same target and the second timer
// finds nothing to do.
void OpenFileManager::setCurrentFileIndexDelayed(int index) {
    if (images_.size() <= 1 || index == currentIndex_) return;
    // One timer per request, owned by the manager, so none fires after it is gone.
    QTimer::singleShot(selectionDelayMs_, this, [this, index] { setCurrentFileIndex(index); });
}

void OpenFileManager::setPageSize(int pageSize) {
    if (pageSize == pageSize_ || pageSize < 1) return;
    pageSize_ = pageSize;
    emit currentPageChanged(currentPageImages());
    emitIndexChanged();
}

void OpenFileManager::selectNextFile() {
    const int n = images_.size();
    if (n == 0) return;
    const int target = (currentIndex_ + 1) % n;
    emit nextFileSelected(target);
    setCurrentFileIndexDelayed(target);
}

void OpenFileManager::selectPreviousFile() {
    const int n = images_.size();
    if (n == 0) return;
    const int target = (currentIndex_ + n - 1) % n;
    emit previousFileSelected(target);
    setCurrentFileIndexDelayed(target);
}

void OpenFileManager::selectFirstFile() {
    setCurrentFileIndexDelayed(0);
}

void OpenFileManager::selectLastFile() {
    setCurrentFileIndexDelayed(images_.size() - 1);
}

void OpenFileManager::selectNextPage() {
    if (images_.isEmpty()) return;
    setCurrentFileIndexDelayed(((pageOf(currentIndex_) + 1) % (lastPage() + 1)) * pageSize_);
}

// Lands on the last image of the target page and wraps at the front. With 10 images at 4 per page,
// page 2 leads to index 7, and page 0 leads to min(11, 9) = 9.
void OpenFileManager::selectPreviousPage() {
    if (images_.isEmpty()) return;
    const int page = pageOf(currentIndex_);
    const int previous = page == 0 ? lastPage() : page - 1;
    setCurrentFileIndexDelayed(qMax(0, qMin((previous + 1) * pageSize_ - 1, images_.size() - 1)));
}

void OpenFileManager::selectFirstPage() {
    setCurrentFileIndexDelayed(0);
}

void OpenFileManager::selectLastPage() {
    setCurrentFileIndexDelayed(images_.isEmpty() ? 0 : lastPage() * pageSize_);
}

void OpenFileManager::selectFileByIndexOnCurrentPage(int idxOnPage) {
    setCurrentFileIndexDelayed(pageOf(currentIndex_) * pageSize_ + idxOnPage);
}

// A right bound below the left one is raised to it, which gives an empty range and no preload
// request.
void OpenFileManager::setFilmstripVisibleRange(int indexLeft, int indexRight) {
    filmstripLeft_ = indexLeft;
    filmstripRight_ = qMax(indexLeft, qMin(indexRight, images_.size() - 1));
    const QList<SharedVmrImage> visible = filmstripVisibleImages();
    if (!visible.isEmpty()) emit requestPreloadImages(visible);
}

// --- Copying forward -------------------------------------------------------------------

void OpenFileManager::synchronizeCurrentPresetForward() {
    const SharedVmrImage current = currentImage();
    if (!current) return;
    const QSharedPointer<Preset> preset = current->preset();
    for (int i = currentIndex_ + 1; i < images_.size(); ++i)
        images_[i]->setPreset(preset, QStringLiteral("sync"), SEPARATE);
}

void OpenFileManager::synchronizeCurrentRawSettingsForward() {
    const SharedVmrImage current = currentImage();
    if (!current || !current->rawParams()) return;
    // The settings are copied out once, and each later image gets an object of its own rather than
    // a share in the current image's.
    const VMRRAWParams settings = *current->rawParams();
    for (int i = currentIndex_ + 1; i < images_.size(); ++i)
        images_[i]->setCorrectionParamsRaw(QSharedPointer<VMRRAWParams>(new VMRRAWParams(settings)));
}

// --- Closing ---------------------------------------------------------------------------

void OpenFileManager::removeThumbnail(const SharedVmrImage& image) const {
    if (!image || !pixmapCacheRemovalAllowed(qVersion())) return;
    // The key is the path with native separators; an entry stored under another spelling is not
    // found.
    QPixmapCache::remove(QDir::toNativeSeparators(image->filePath()));
}

// Each image stores its own position, so this must follow an insertion or removal and precede the
// signals that hand out the list.
void OpenFileManager::renumber() {
    for (int i = 0; i < images_.size(); ++i) images_[i]->setIndex(i);
}

bool OpenFileManager::samePage(const QList<SharedVmrImage>& a, const QList<SharedVmrImage>& b) {
    if (a.size() != b.size()) return false;
    for (int i = 0; i < a.size(); ++i)
        if (a[i].data() != b[i].data()) return false;
    return true;
}

void OpenFileManager::closeCurrentFile() {
    const SharedVmrImage current = currentImage();
    if (!current) return;
    emit currentFileWillChange();
    removeThumbnail(current);
    images_.removeAt(currentIndex_);
    renumber();
    emit openImagesChanged(images_);
    emit openFilesChanged(openFilePaths(), false);
    // The index stays, so the next image moves into its place. Closing the last of 3 gives min(2,
    // 1) = 1, and closing a sole image gives min(0, -1) = -1.
    currentIndex_ = qMin(currentIndex_, images_.size() - 1);
    if (currentIndex_ < 0) currentIndex_ = -1;
    emit currentPageChanged(currentPageImages());
    emitIndexChanged();
}

void OpenFileManager::closeImages(const QList<SharedVmrImage>& toClose) {
    if (toClose.isEmpty()) return;
    const QList<SharedVmrImage> images = toClose;  // the caller may pass the open list itself
    emit currentFileWillChange();
    const SharedVmrImage current = currentImage();
    const int countBefore = images_.size();
    const QList<SharedVmrImage> pageBefore = currentPageImages();
    for (const SharedVmrImage& image : images) {
        for (int i = 0; i < images_.size(); ++i) {
            if (images_[i].data() == image.data()) {
                images_.removeAt(i);
                break;
            }
        }
        removeThumbnail(image);
    }
    if (images_.size() == countBefore) return;
    renumber();
    emit openImagesChanged(images_);
    emit openFilesChanged(openFilePaths(), false);
    int stillOpen = -1;
    for (int i = 0; current && i < images_.size(); ++i)
        if (images_[i].data() == current.data()) stillOpen = i;
    if (stillOpen >= 0) {
        // The selection follows the image, not the number: closing images 1 and 2 while 5 is
        // current moves the index to 3.
        setCurrentFileIndex(stillOpen);
        return;
    }
    currentIndex_ = qMin(currentIndex_, images_.size() - 1);
    if (currentIndex_ < 0) currentIndex_ = -1;
    const QList<SharedVmrImage> pageAfter = currentPageImages();
    if (!samePage(pageBefore, pageAfter)) emit currentPageChanged(pageAfter);
    emitIndexChanged();
}

void OpenFileManager::closeAllFiles() {
    closeImages(images_);
}
