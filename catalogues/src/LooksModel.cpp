/*
 * Turns look groups into a two-level item model, group rows on top and their looks as children,
 * with the object pointer held in kCatalogueObjectRole so that a row leads back to its Look or
 * LookGroup. The order of groups_ matches the top rows, and signals from the groups add and remove
 * look rows. Thumbnails are requested when a group opens: its looks get a placeholder, the
 * requests go to processor_, and results come back through setThumbnailAsync, matched by look id
 * and image path. renderedGroups_ records which groups were already requested for the present
 * image.
 */
#include "catalogues/LooksModel.h"

#include "model/VMRParams.h"

namespace {

QStandardItem* makeItem(const QString& name, const QVariant& object) {
    auto* item = new QStandardItem(name);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    item->setToolTip(name);
    item->setData(name, kCatalogueNameRole);
    item->setData(object, kCatalogueObjectRole);
    return item;
}

QStandardItem* makeLookItem(Look* look) {
    return makeItem(look->displayName(QString()), QVariant::fromValue(look));
}

}  // namespace

LooksModel::LooksModel(QObject* parent) : QStandardItemModel(parent) {
    qRegisterMetaType<Look*>("Look*");
    qRegisterMetaType<LookGroup*>("LookGroup*");
    resetThumbnailProcessor(nullptr);
}

LooksModel::~LooksModel() {
    if (processor_) processor_->stop(true);
    processor_.reset();
}

Look* LooksModel::lookAt(const QModelIndex& index) {
    if (!index.isValid()) return nullptr;
    return index.data(kCatalogueObjectRole).value<Look*>();
}

LookGroup* LooksModel::groupAt(const QModelIndex& index) {
    if (!index.isValid()) return nullptr;
    // Goes through QObject* and qobject_cast, so a row that holds something other than a LookGroup
    // gives null; callers use this to pick out group rows.
    return qobject_cast<LookGroup*>(qvariant_cast<QObject*>(index.data(kCatalogueObjectRole)));
}

void LooksModel::setLookGroups(const QList<LookGroup*>& groups) {
    // The old groups may live on after this call, so their signals are cut before the rows go; a
    // late lookAdded would otherwise still reach the model.
    for (LookGroup* group : qAsConst(groups_)) disconnect(group, nullptr, this, nullptr);
    groups_.clear();
    renderedGroups_.clear();
    clear();
    for (LookGroup* group : groups) insertGroup(group, groups_.size());
}

void LooksModel::insertGroup(LookGroup* group, int row) {
    if (!group) return;
    row = qBound(0, row, groups_.size());
    // groups_ is updated before the row goes in, so a listener of rowsInserted already sees the
    // new group there.
    groups_.insert(row, group);
    QStandardItem* item = makeItem(group->name(QString()), QVariant::fromValue(group));
    insertRow(row, item);
    // A persistent index: rows inserted above later (the "Favorites" group) move it.
    const QPersistentModelIndex groupIndex(indexFromItem(item));
    connect(group, &ExpandableGroup::statusChanged, this,
            [this, groupIndex](bool open) { groupStatusChanged(groupIndex, open); });
    connect(group, &LookGroup::lookAdded, this, &LooksModel::addLook);
    connect(group, &LookGroup::lookRemoved, this, &LooksModel::removeLook);
    for (Look* look : group->looks()) item->appendRow(makeLookItem(look));
}

void LooksModel::removeGroup(LookGroup* group) {
    const int at = groups_.indexOf(group);
    if (at < 0) return;
    // The row is looked up while the group's item is still in the model, and the signals are cut
    // before the row goes.
    const QModelIndex row = groupRow(group);
    groups_.removeAt(at);
    disconnect(group, nullptr, this, nullptr);
    if (row.isValid()) removeRow(row.row());
}

QModelIndex LooksModel::groupRow(const LookGroup* group) const {
    if (!group) return QModelIndex();
    for (int row = 0; row < rowCount(); ++row) {
        const QModelIndex i = index(row, 0);
        if (groupAt(i) == group) return i;
    }
    return QModelIndex();
}

QModelIndex LooksModel::addLook(Look* look) {
    if (!look) return QModelIndex();
    const QModelIndex groupIndex = groupRow(look->group());
    if (!groupIndex.isValid()) return QModelIndex();
    QStandardItem* parentItem = itemFromIndex(groupIndex);
    QStandardItem* item = makeLookItem(look);
    parentItem->appendRow(item);
    return indexFromItem(item);
}

void LooksModel::removeLook(const QModelIndex& index) {
    if (!index.isValid()) return;
    removeRow(index.row(), index.parent());
}

QModelIndex LooksModel::groupIndexByName(const QString& name) const {
    for (int row = 0; row < rowCount(); ++row) {
        const QModelIndex i = index(row, 0);
        if (LookGroup* group = groupAt(i))
            if (group->name(QString()) == name) return i;
    }
    return QModelIndex();
}

QModelIndex LooksModel::indexForLook(Look* look, const QModelIndex& groupIndex) const {
    LookGroup* group = groupAt(groupIndex);
    if (!group || !look) return QModelIndex();
    // A look's position in group->looks() is taken as its row number, so child rows have to keep
    // the order of that list.
    const int row = group->looks().indexOf(look);
    if (row < 0) return QModelIndex();
    return index(row, 0, groupIndex);
}

QList<QModelIndex> LooksModel::findLooksById(const QString& id) const {
    // Gathers every row with this id instead of stopping at the first, so setThumbnailAsync
    // updates rows that share an id together. Results run from the top group down.
    QList<QModelIndex> found;
    for (int row = 0; row < rowCount(); ++row) {
        const QModelIndex g = index(row, 0);
        for (int child = 0; child < rowCount(g); ++child) {
            const QModelIndex i = index(child, 0, g);
            if (Look* look = lookAt(i))
                if (look->id() == id) found.append(i);
        }
    }
    return found;
}

QModelIndex LooksModel::indexOfLook(Look* look) const {
    if (!look) return QModelIndex();
    for (int row = 0; row < rowCount(); ++row) {
        const QModelIndex g = index(row, 0);
        for (int child = 0; child < rowCount(g); ++child) {
            const QModelIndex i = index(child, 0, g);
            // Compares pointers, not ids, so of two rows with the same id this finds the one
            // holding this very object.
            if (lookAt(i) == look) return i;
        }
    }
    return QModelIndex();
}

void LooksModel::setCurrentLook(const QModelIndex& index) {
    current_ = index;
    // Emitted even when the index is the one already held, so listeners that call back into
    // setCurrentLook need their own way to stop.
    emit currentLookChanged();
}

void LooksModel::setFavorite(const QModelIndex& index, bool favorite) {
    Look* look = lookAt(index);
    if (!look || look->favourite == favorite) return;
    look->favourite = favorite;
    emit dataChanged(index, index);
}

void LooksModel::setThumbnail(const QModelIndex& index, const QImage& image, bool loading) {
    Look* look = lookAt(index);
    if (!look) return;
    look->setThumbnail(image);
    look->loading = loading;
    emit dataChanged(index, index);
}

ThumbnailInfo LooksModel::thumbnailRequest(const Look* look) {
    VMRParams block;
    clearParams(block);
    block.outLUT = guidFromHex(look->id().toStdString());
    block.boutLUT = 1;
    block.iOutLUTstrength = 100;
    block.bGroupLooks = 1;
    ThumbnailInfo info;
    // The same id serves as the look to apply and as the key by which setThumbnailAsync finds the
    // rows for the finished picture.
    info.uid = look->id();
    info.params = QSharedPointer<QVMRParams>::create(QVMRParams::fromBlock(block));
    return info;
}

QList<ThumbnailInfo> LooksModel::buildThumbnailRequests(const QList<QModelIndex>& groupIndexes) const {
    QList<ThumbnailInfo> requests;
    for (const QModelIndex& g : groupIndexes)
        if (LookGroup* group = groupAt(g))
            for (const Look* look : group->looks()) requests.append(thumbnailRequest(look));
    return requests;
}

QList<QModelIndex> LooksModel::openGroups() const {
    QList<QModelIndex> open;
    for (int row = 0; row < rowCount(); ++row) {
        const QModelIndex g = index(row, 0);
        if (LookGroup* group = groupAt(g))
            if (group->isExpanded()) open.append(g);
    }
    return open;
}

void LooksModel::groupStatusChanged(const QModelIndex& groupIndex, bool open) {
    if (!open || !groupIndex.isValid()) return;
    // A group is requested once per image: closing and opening it again ends here until
    // renderThumbnails or setLookGroups empties the list.
    for (const QPersistentModelIndex& done : qAsConst(renderedGroups_))
        if (done == groupIndex) return;
    const QImage placeholder = processor_ ? processor_->image() : QImage();
    // Placeholders go in before the requests are queued, so a finished picture is not overwritten
    // by one.
    for (int child = 0; child < rowCount(groupIndex); ++child)
        setThumbnail(index(child, 0, groupIndex), placeholder, true);
    if (processor_) processor_->addRequests(buildThumbnailRequests({groupIndex}));
    renderedGroups_.append(QPersistentModelIndex(groupIndex));
}

QList<ThumbnailInfo> LooksModel::imageLoaded() {
    const QList<QModelIndex> open = openGroups();
    const QImage placeholder = processor_ ? processor_->image() : QImage();
    for (const QModelIndex& g : open)
        for (int child = 0; child < rowCount(g); ++child) setThumbnail(index(child, 0, g), placeholder, true);
    return buildThumbnailRequests(open);
}

void LooksModel::setThumbnailAsync(QVariant uid, QImage thumbnail, QString filePath, bool loadingIndicator) {
    // A result for another path belongs to an image that has since been replaced and is dropped.
    if (!processor_ || filePath != processor_->path()) return;
    for (const QModelIndex& i : findLooksById(uid.toString())) setThumbnail(i, thumbnail, loadingIndicator);
}

void LooksModel::clearThumbnails() {
    for (int row = 0; row < rowCount(); ++row) {
        const QModelIndex g = index(row, 0);
        for (int child = 0; child < rowCount(g); ++child) setThumbnail(index(child, 0, g), QImage(), true);
    }
}

void LooksModel::resetThumbnailProcessor(QVMRPlatform* platform) {
    replaceThumbnailProcessor(this, processor_, processorGeneration_, platform, factory_);
}

void LooksModel::renderThumbnails(const QString& path, QVMRPlatform* platform) {
    clearThumbnails();
    // Emptied so that a group opened after this asks for thumbnails of the new image, even if it
    // was opened before.
    renderedGroups_.clear();
    resetThumbnailProcessor(platform);
    // The path has to go to the new processor, so the swap comes first.
    processor_->setImage(path);
}
