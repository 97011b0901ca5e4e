// The list of open photographs: which are open, which is current, and the page of one
// or six images that holds the current one.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QStringList>

#include "documents/VmrImage.h"

class Preset;

class OpenFileManager : public QObject {
    Q_OBJECT
public:
    OpenFileManager(QObject* parent, int pageSize);

    void openFiles(const QStringList& paths, bool selectFirst);
    void setOpenFiles(const QStringList& paths);
    void addImages(const QList<SharedVmrImage>& images, bool selectFirst);
    void setDefaultPreset(QSharedPointer<Preset> preset);
    QSharedPointer<Preset> defaultParams() const { return defaultPreset_; }

    static QStringList supportedFilesOf(const QStringList& paths);
    static QStringList filesInFolder(const QString& folder);

    QList<SharedVmrImage> openImages() const { return images_; }
    QStringList openFilePaths() const;
    SharedVmrImage currentImage() const;
    int currentIndex() const { return currentIndex_; }
    QString currentFilePath() const;
    QList<SharedVmrImage> currentPageImages() const;
    int pageSize() const { return pageSize_; }
    // The film strip shows no thumbnails yet, so no image is visible in it until a
    // range is set.
    QList<SharedVmrImage> filmstripVisibleImages() const;
    void setFilmstripVisibleRange(int first, int last);
    QList<SharedVmrImage> openRawImages() const;

    void closeImages(const QList<SharedVmrImage>& images);
    void closeCurrentFile();
    void closeAllFiles();

public slots:
    void setPageSize(int size);
    void setCurrentFileIndex(int index);
    void synchronizeCurrentPresetForward();
    void selectNextFile() { setCurrentFileIndex(currentIndex_ + 1); }
    void selectPreviousFile() { setCurrentFileIndex(currentIndex_ - 1); }
    void selectNextPage();
    void selectPreviousPage();
    void selectFirstPage() { setCurrentFileIndex(0); }
    void selectLastPage();
    void selectFirstFile() { setCurrentFileIndex(0); }
    void selectLastFile() { setCurrentFileIndex(images_.size() - 1); }
    void selectFileByIndexOnCurrentPage(int idxOnPage);

signals:
    void currentFileWillChange();
    void currentPageChanged(QList<SharedVmrImage> images);
    void currentFileIndexChanged(int index, int pageNumber, int idxOnPage);
    void openFilesChanged(QStringList files, bool bAppend);
    void openImagesChanged(QList<SharedVmrImage> images);
    void requestPreloadImages(QList<SharedVmrImage> images);

private:
    int pageOf(int index) const { return index < 0 ? -1 : index / pageSize_; }
    // Moves the current index and announces it; `force` announces an unchanged index.
    void moveTo(int index, bool force);
    void removeImages(QList<SharedVmrImage> images);

    QList<SharedVmrImage> images_;
    QHash<QString, SharedVmrImage> byPath_;
    int currentIndex_ = -1;
    int pageSize_ = 1;
    int filmFirst_ = 0;
    int filmLast_ = -1;
    QSharedPointer<Preset> defaultPreset_;
};
