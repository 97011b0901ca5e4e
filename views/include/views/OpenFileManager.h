// The list of open photographs of one editor window: which are open, which is current,
// the page of a fixed number of images that holds the current one, and the range the
// film strip shows. Everything it changes is announced through signals; it draws nothing.
#pragma once

#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QStringList>

#include "documents/VmrImage.h"

class Preset;

class OpenFileManager : public QObject {
    Q_OBJECT
public:
    // How long a navigation request waits before it selects.
    static constexpr int kSelectionDelayMs = 100;

    OpenFileManager(QObject* parent, int pageSize);

    void openFiles(const QStringList& paths, bool select);
    void addImages(const QList<SharedVmrImage>& images, bool select);
    void setOpenFiles(const QStringList& paths);
    void closeCurrentFile();
    void closeImages(const QList<SharedVmrImage>& images);
    void closeAllFiles();

    QList<SharedVmrImage> images() const { return images_; }
    QList<SharedVmrImage> openImages() const { return images_; }
    int currentIndex() const { return currentIndex_; }
    SharedVmrImage currentImage() const;
    QString currentFilePath() const;
    QStringList openFilePaths() const;
    QList<SharedVmrImage> currentPageImages() const;
    QList<SharedVmrImage> filmstripVisibleImages() const;
    QList<SharedVmrImage> openRawImages() const;
    int pageSize() const { return pageSize_; }

    QSharedPointer<Preset> defaultParams() const { return defaultPreset_; }
    void setDefaultParams(QSharedPointer<Preset> preset);
    void setDefaultPreset(QSharedPointer<Preset> preset) { setDefaultParams(preset); }

    void setCurrentFileIndexDelayed(int index);
    // The wait of delayed selections; tests shorten it.
    void setSelectionDelay(int ms) { selectionDelayMs_ = ms; }

    static QStringList filesInFolder(const QString& folder);
    static QStringList supportedFilesOf(const QStringList& paths);
    // Whether thumbnails may be taken out of the pixmap cache under this Qt version;
    // some versions mishandle the removal, so the entry is left to age out there.
    static bool pixmapCacheRemovalAllowed(const char* version);

public slots:
    void setPageSize(int pageSize);
    void setCurrentFileIndex(int index);
    void setFilmstripVisibleRange(int indexLeft, int indexRight);
    void synchronizeCurrentPresetForward();
    void synchronizeCurrentRawSettingsForward();
    void selectNextFile();
    void selectPreviousFile();
    void selectFirstFile();
    void selectLastFile();
    void selectNextPage();
    void selectPreviousPage();
    void selectFirstPage();
    void selectLastPage();
    void selectFileByIndexOnCurrentPage(int idxOnPage);

signals:
    void currentFileWillChange();
    void openFilesChanged(QStringList files, bool bAppend);
    void currentFileIndexChanged(int index, int pageNumber, int idxOnPage);
    void currentPageChanged(QList<SharedVmrImage> images);
    void requestPreloadImages(QList<SharedVmrImage> images);
    void openImagesChanged(QList<SharedVmrImage> images);
    void nextFileSelected(int index);
    void previousFileSelected(int index);

private:
    // The page an index lies on; no current image counts as the first page.
    int pageOf(int index) const;
    int lastPage() const;
    void emitIndexChanged();
    void removeThumbnail(const SharedVmrImage& image) const;
    void renumber();
    static bool samePage(const QList<SharedVmrImage>& a, const QList<SharedVmrImage>& b);

    int pageSize_;
    int currentIndex_ = -1;
    QSharedPointer<Preset> defaultPreset_;
    QList<SharedVmrImage> images_;
    int filmstripLeft_ = -1;
    int filmstripRight_ = -1;
    int selectionDelayMs_ = kSelectionDelayMs;
};
