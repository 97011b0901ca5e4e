// The item model of the preset panel: one top-level row per preset group, one row per
// preset below it, each preset row with the picture of the current image rendered with
// that preset. Also the favourites pairing of presets and the drop of a user preset
// into another user group.
#pragma once

#include <QAbstractItemModel>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMetaType>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QVariant>

#include "catalogues/FavoritesManager.h"
#include "catalogues/ThumbnailProcessor.h"
#include "presets/Preset.h"
#include "presets/PresetGroup.h"

class QMimeData;
class QVMRPlatform;

class PresetCatalogItem {
public:
    PresetCatalogItem() = default;
    virtual ~PresetCatalogItem();
    PresetCatalogItem(const PresetCatalogItem&) = delete;
    PresetCatalogItem& operator=(const PresetCatalogItem&) = delete;

    virtual QObject* object() const = 0;
    virtual QVariant displayData() const = 0;
    virtual QVariant toolTipData() const = 0;
    virtual bool setData(const QVariant& value) = 0;
    virtual QVariant decorationData() const = 0;
    virtual Qt::ItemFlags flags() const = 0;

    void appendChild(PresetCatalogItem* child);
    void insertChild(int row, PresetCatalogItem* child);
    PresetCatalogItem* child(int row) const;
    int childCount() const { return children_.size(); }
    int row() const;
    void removeChild(PresetCatalogItem* child);
    PresetCatalogItem* findChild(const QObject* object, bool recursive) const;
    PresetCatalogItem* parentItem() const { return parent_; }

private:
    QList<PresetCatalogItem*> children_;
    PresetCatalogItem* parent_ = nullptr;
};

// The value a preset row's marks and picture are edited with.
struct PresetItemData {
    QImage thumbnail;
    bool loading = false;
    bool favorite = false;
};
Q_DECLARE_METATYPE(PresetItemData)

class PresetItem : public PresetCatalogItem {
public:
    explicit PresetItem(const QSharedPointer<Preset>& preset) : preset(preset) {}
    QObject* object() const override { return preset.data(); }
    QVariant displayData() const override;
    QVariant toolTipData() const override;
    bool setData(const QVariant& value) override;
    QVariant decorationData() const override;
    Qt::ItemFlags flags() const override;

    QSharedPointer<Preset> preset;
    QImage thumbnail;
    bool loading = false;
    bool favorite = false;
};

class PresetGroupItem : public PresetCatalogItem {
public:
    explicit PresetGroupItem(PresetGroup* group) : group(group) {}
    QObject* object() const override { return group; }
    QVariant displayData() const override;
    QVariant toolTipData() const override { return {}; }
    bool setData(const QVariant& value) override;
    QVariant decorationData() const override { return {}; }
    Qt::ItemFlags flags() const override;

    PresetGroup* group;
};

class PresetRootItem : public PresetCatalogItem {
public:
    QObject* object() const override { return nullptr; }
    QVariant displayData() const override { return {}; }
    QVariant toolTipData() const override { return {}; }
    bool setData(const QVariant&) override { return false; }
    QVariant decorationData() const override { return {}; }
    Qt::ItemFlags flags() const override { return Qt::NoItemFlags; }
};

class PresetsFavoritesManager;

class PresetModel : public QAbstractItemModel {
    Q_OBJECT
    friend class PresetsFavoritesManager;
public:
    static constexpr int kItemRole = 256;
    static constexpr int kObjectRole = 257;
    static const char kMimeType[];

    explicit PresetModel(QObject* parent = nullptr);
    ~PresetModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }

    void setGroups(const QList<PresetGroup*>& groups);
    void appendGroup(PresetGroup* group) { insertGroup(group, groups_.size()); }
    void insertGroup(PresetGroup* group, int position);
    void removeGroup(PresetGroup* group);
    void removePreset(const QSharedPointer<Preset>& preset);
    QList<PresetGroup*> groups() const { return groups_; }
    QModelIndex indexOfPreset(const QSharedPointer<Preset>& preset) const;
    QModelIndex indexOfPreset(const Preset* preset) const;
    QModelIndex groupIndexByName(const QString& text) const;
    QList<QSharedPointer<Preset>> findPresetsByName(const QString& text) const;
    void setFavoriteMark(const QModelIndex& index, bool on);
    void setThumbnail(const QSharedPointer<Preset>& preset, const QImage& image, bool loading);
    void renderThumbnails(const QString& imagePath, QVMRPlatform* platform);
    // A favourite copy shows the picture of the preset it stands for.
    void setPictureSource(const QSharedPointer<Preset>& copy, const QSharedPointer<Preset>& home);
    // The preset whose picture a favourite copy shows; null for any other preset.
    QSharedPointer<Preset> pictureHome(const Preset* shown) const;

    static PresetCatalogItem* itemAt(const QModelIndex& index);
    // The render key of a preset: its identity, not its name.
    static QVariant thumbnailKey(const Preset* preset);
    SharedThumbnailProcessor processor() const { return processor_; }
    void setPlatformFactory(ThumbnailProcessor::PlatformFactory factory) { factory_ = std::move(factory); }
    // Answers the modal name-clash question of a drop; tests answer it themselves.
    void setDialogRunner(std::function<int(QDialog&)> runner) { runDialog_ = std::move(runner); }

signals:
    // A group changed in a way its own signals do not tell: renamed in place, or a
    // preset dragged out of it or over another.
    void groupContentChanged(PresetGroup* group);

public slots:
    void setThumbnailAsync(QVariant uid, QImage thumbnail, QString filePath, bool loadingIndicator);
    void groupStatusChanged(PresetGroup* group, bool open);
    QList<ThumbnailInfo> imageLoaded();
    void presetAdded(QSharedPointer<Preset> preset);

private:
    void connectGroup(PresetGroup* group);
    PresetGroupItem* makeGroupItem(PresetGroup* group) const;
    QModelIndex indexOfItem(PresetCatalogItem* item) const;
    PresetItem* presetItemFromPayload(const QMimeData* data) const;
    void clearThumbnails();
    void requestThumbnail(const QSharedPointer<Preset>& preset);
    QList<ThumbnailInfo> buildThumbnailRequests(const QList<PresetGroup*>& groups) const;
    ThumbnailInfo request(const QSharedPointer<Preset>& preset) const;
    QList<PresetGroup*> openGroups() const;
    void resetThumbnailProcessor(QVMRPlatform* platform);
    void moveOut(PresetItem* dragged);
    // A starred row that a drop takes away hands its star to `heir`, the row that holds
    // its preset (or its content) afterwards.
    void passFavourite(PresetItem* dragged, PresetItem* heir);

    PresetRootItem* root_ = nullptr;
    QList<PresetGroup*> groups_;
    SharedThumbnailProcessor processor_;
    QSet<PresetGroup*> requestedGroups_;
    struct PictureSource {
        QWeakPointer<Preset> copy;
        QWeakPointer<Preset> home;
    };
    QHash<const Preset*, PictureSource> pictureSources_;
    // The favourites kept over this model's rows (they know their rows by index).
    QPointer<PresetsFavoritesManager> favourites_;
    ThumbnailProcessor::PlatformFactory factory_;
    std::function<int(QDialog&)> runDialog_;
    quint64 processorGeneration_ = 0;
};

class PresetsFavoritesManager : public FavoritesManager {
    Q_OBJECT
public:
    PresetsFavoritesManager(PresetModel* model, QObject* parent = nullptr);
    QModelIndex addFavorite(const QModelIndex& home) override;
    void removeFavoriteCopy(const QModelIndex& copy) override;
    QList<QSharedPointer<Preset>> favoritePresets() const;
    // The favourite whose home row is `from` has its home at `to` now (a drop moved it).
    void moveHome(const QModelIndex& from, const QModelIndex& to);

private:
    PresetModel* model_;
};
