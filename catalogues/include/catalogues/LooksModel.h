// The item model of the look catalogue: one top-level row per look group, one row per
// look below it. Besides the rows it holds the current look and renders the looks'
// thumbnails from the image shown in the editor: a group's thumbnails are requested
// the first time the group is opened, and each result goes to every row of that look
// (its home row and its copy in "Favorites").
#pragma once

#include <QImage>
#include <QList>
#include <QPersistentModelIndex>
#include <QSet>
#include <QStandardItemModel>
#include <QVariant>

#include "catalogues/ThumbnailProcessor.h"
#include "looks/Look.h"

class QVMRPlatform;

class LooksModel : public QStandardItemModel {
    Q_OBJECT
public:
    explicit LooksModel(QObject* parent = nullptr);
    ~LooksModel() override;

    void setLookGroups(const QList<LookGroup*>& groups);
    void insertGroup(LookGroup* group, int row);
    void removeGroup(LookGroup* group);
    QList<LookGroup*> lookGroups() const { return groups_; }

    QModelIndex groupIndexByName(const QString& name) const;
    QModelIndex indexForLook(Look* look, const QModelIndex& groupIndex) const;
    QList<QModelIndex> findLooksById(const QString& id) const;
    QModelIndex indexOfLook(Look* look) const;

    void setCurrentLook(const QModelIndex& index);
    QModelIndex currentLook() const { return current_; }
    void setFavorite(const QModelIndex& index, bool favorite);
    void setThumbnail(const QModelIndex& index, const QImage& image, bool loading);

    // Renders for a new source: the file at `path`, or the platform's open image when
    // the path is empty.
    void renderThumbnails(const QString& path, QVMRPlatform* platform);

    // The render request of one look: only its table, at full strength.
    static ThumbnailInfo thumbnailRequest(const Look* look);
    SharedThumbnailProcessor processor() const { return processor_; }
    // Tests put a scripted platform behind every processor made from now on.
    void setPlatformFactory(ThumbnailProcessor::PlatformFactory factory) { factory_ = std::move(factory); }

public slots:
    QModelIndex addLook(Look* look);
    void removeLook(const QModelIndex& index);
    void groupStatusChanged(const QModelIndex& groupIndex, bool open);
    void setThumbnailAsync(QVariant uid, QImage thumbnail, QString filePath, bool loadingIndicator);
    QList<ThumbnailInfo> imageLoaded();

signals:
    void currentLookChanged();

private:
    QList<ThumbnailInfo> buildThumbnailRequests(const QList<QModelIndex>& groupIndexes) const;
    QList<QModelIndex> openGroups() const;
    void clearThumbnails();
    void resetThumbnailProcessor(QVMRPlatform* platform);
    QModelIndex groupRow(const LookGroup* group) const;
    static Look* lookAt(const QModelIndex& index);
    static LookGroup* groupAt(const QModelIndex& index);

    QList<LookGroup*> groups_;
    SharedThumbnailProcessor processor_;
    QList<QPersistentModelIndex> renderedGroups_;
    QPersistentModelIndex current_;
    ThumbnailProcessor::PlatformFactory factory_;
    quint64 processorGeneration_ = 0;
};
