/*
 * Presents preset groups and their presets to Qt views as a two-level tree under a hidden root,
 * and keeps that tree in step with the group objects. The list of groups and the root's children
 * share one order, so a position in one serves as a row in the other. Additions arrive by signal,
 * while removals are announced by calls and must come before the preset leaves its group. Pictures
 * are requested from a processor under a key made from the preset's address, and results are
 * written back to the rows that show it. A starred preset has a read-only copy elsewhere in the
 * tree, which borrows its picture.
 */
#include "catalogues/PresetModel.h"

#include <QDialog>
#include <QMimeData>

#include "catalogues/PresetDialogs.h"
#include "documents/ModalHooks.h"

const char PresetModel::kMimeType[] = "VMRPresetModel";

// --- Items --------------------------------------------------------------------------------

PresetCatalogItem::~PresetCatalogItem() {
    // An item owns its children, so deleting the root frees the whole tree. The destructor does
    // not unlink the item from its own parent: call removeChild() first when deleting a single
    // row, or the parent keeps a dangling pointer and deletes it again later.
    qDeleteAll(children_);
}

void PresetCatalogItem::appendChild(PresetCatalogItem* child) {
    children_.append(child);
    child->parent_ = this;
}

void PresetCatalogItem::insertChild(int row, PresetCatalogItem* child) {
    // The row is clamped into the list: with 3 children, -1 becomes 0 and 9 becomes 3, which
    // appends. The item takes ownership of the child, and the child must not still hang under
    // another parent.
    children_.insert(qBound(0, row, children_.size()), child);
    child->parent_ = this;
}

PresetCatalogItem* PresetCatalogItem::child(int row) const {
    // Out-of-range rows give null instead of an assertion. Callers lean on this by passing the -1
    // of a failed indexOf() straight in.
    return row >= 0 && row < children_.size() ? children_.at(row) : nullptr;
}

int PresetCatalogItem::row() const {
    // Searched in the parent's list on each call instead of being stored, so the row stays right
    // after siblings come or go. The cost is linear in the number of siblings. An item without a
    // parent reports 0.
    return parent_ ? parent_->children_.indexOf(const_cast<PresetCatalogItem*>(this)) : 0;
}

void PresetCatalogItem::removeChild(PresetCatalogItem* child) {
    // Unlinks without deleting: the caller owns the child afterwards. The parent pointer is
    // cleared only when the child was really in this list, so an item belonging to another parent
    // is left untouched.
    if (children_.removeOne(child)) child->parent_ = nullptr;
}

PresetCatalogItem* PresetCatalogItem::findChild(const QObject* object, bool recursive) const {
    // Matches by object address, not by name. Each child is tested before its own children, and
    // the recursive form goes one level further down, which is enough for a tree of groups and
    // presets.
    for (PresetCatalogItem* c : children_) {
        if (c->object() == object) return c;
        if (recursive)
            for (PresetCatalogItem* g : c->children_)
                if (g->object() == object) return g;
    }
    return nullptr;
}

QVariant PresetItem::displayData() const {
    return preset ? QVariant(preset->name()) : QVariant();
}

QVariant PresetItem::toolTipData() const {
    if (!preset || preset->description().isEmpty()) return {};
    return QStringLiteral("<p>%1</p>").arg(preset->description());
}

bool PresetItem::setData(const QVariant& value) {
    // The three display fields are taken over only where they differ, and the return value says
    // whether any did, so the model's setData() emits no dataChanged for an identical value.
    const PresetItemData data = value.value<PresetItemData>();
    bool changed = false;
    if (favorite != data.favorite) {
        favorite = data.favorite;
        changed = true;
    }
    // Comparing cache keys avoids a pixel comparison. Images sharing the same data have the same
    // key; two images built separately count as different even when their pixels are equal.
    if (thumbnail.cacheKey() != data.thumbnail.cacheKey()) {
        thumbnail = data.thumbnail;
        changed = true;
    }
    if (loading != data.loading) {
        loading = data.loading;
        changed = true;
    }
    return changed;
}

QVariant PresetItem::decorationData() const {
    return preset ? QVariant(preset->icon()) : QVariant();
}

Qt::ItemFlags PresetItem::flags() const {
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    // Read-only presets cannot be dragged. The copies in the favourites group are read-only, so
    // this also keeps them where they are.
    if (preset && !preset->isReadOnly()) f |= Qt::ItemIsDragEnabled;
    return f;
}

QVariant PresetGroupItem::displayData() const {
    return group ? QVariant(group->name(QString())) : QVariant();
}

bool PresetGroupItem::setData(const QVariant& value) {
    // Only a group that already carries a name under "user" can be renamed. For other groups the
    // edit is refused, and the model then emits nothing.
    if (!group || !group->names().contains(QStringLiteral("user"))) return false;
    group->setName(value.toString(), QStringLiteral("user"));
    return true;
}

Qt::ItemFlags PresetGroupItem::flags() const {
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    // Renaming and dropping depend on the same flag, so making a group read-only shuts out both at
    // once.
    if (group && !group->isReadOnly()) f |= Qt::ItemIsEditable | Qt::ItemIsDropEnabled;
    return f;
}

// --- Model ----------------------------------------------------------------------------------

PresetModel::PresetModel(QObject* parent) : QAbstractItemModel(parent), root_(new PresetRootItem) {
    // Registering the types by name at run time lets Qt carry them as arguments of queued signals.
    qRegisterMetaType<Preset*>("Preset*");
    qRegisterMetaType<PresetGroup*>("PresetGroup*");
    qRegisterMetaType<PresetItemData>("PresetItem");
    // Dialogs run through a replaceable function, so dropMimeData() can be given an answer without
    // a real modal loop.
    runDialog_ = [](QDialog& dialog) { return ModalHooks::exec(dialog); };
    resetThumbnailProcessor(nullptr);
}

PresetModel::~PresetModel() {
    // The processor goes before the tree, because its results are written into tree items. Once
    // the pointer is empty, setThumbnailAsync() returns at once.
    if (processor_) processor_->stop(true);
    processor_.reset();
    delete root_;
}

PresetCatalogItem* PresetModel::itemAt(const QModelIndex& index) {
    // The index carries a PresetCatalogItem pointer. Anything passed to createIndex() must have
    // exactly this type, since the cast back from void* does no adjustment. The pointer is not
    // checked, so the index must come from this model and its row must still exist.
    return index.isValid() ? static_cast<PresetCatalogItem*>(index.internalPointer()) : nullptr;
}

QModelIndex PresetModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0) return {};
    // An invalid parent stands for the hidden root, whose children are the groups.
    PresetCatalogItem* parentItem = parent.isValid() ? itemAt(parent) : root_;
    PresetCatalogItem* child = parentItem ? parentItem->child(row) : nullptr;
    return child ? createIndex(row, 0, child) : QModelIndex();
}

QModelIndex PresetModel::parent(const QModelIndex& child) const {
    PresetCatalogItem* item = itemAt(child);
    if (!item) return {};
    PresetCatalogItem* parentItem = item->parentItem();
    // The root has no index of its own. Returning an invalid index for a group's parent is what
    // makes the views treat groups as the top level.
    if (!parentItem || parentItem == root_) return {};
    return createIndex(parentItem->row(), 0, parentItem);
}

int PresetModel::rowCount(const QModelIndex& parent) const {
    PresetCatalogItem* item = parent.isValid() ? itemAt(parent) : root_;
    return item ? item->childCount() : 0;
}

int PresetModel::columnCount(const QModelIndex&) const {
    return 1;
}

QVariant PresetModel::data(const QModelIndex& index, int role) const {
    PresetCatalogItem* item = itemAt(index);
    if (!item) return {};
    switch (role) {
        case Qt::DisplayRole: return item->displayData();
        case Qt::DecorationRole: return item->decorationData();
        case Qt::ToolTipRole: return item->toolTipData();
        // The raw item pointer is handed out without any ownership. It is good only until the row
        // is removed or the model is reset.
        case kItemRole: return QVariant::fromValue(static_cast<void*>(item));
        case kObjectRole:
            if (auto* p = dynamic_cast<PresetItem*>(item)) return QVariant::fromValue(p->preset.data());
            if (auto* g = dynamic_cast<PresetGroupItem*>(item)) return QVariant::fromValue(g->group);
            return {};
        default: return {};
    }
}

Qt::ItemFlags PresetModel::flags(const QModelIndex& index) const {
    PresetCatalogItem* item = itemAt(index);
    return item ? item->flags() : Qt::NoItemFlags;
}

bool PresetModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    PresetCatalogItem* item = itemAt(index);
    // The item decides whether the value is acceptable and changes anything; a false here means no
    // signal. A group rename is also reported as a content change of that group, while a change to
    // a preset's display fields is not.
    if (!item || role != Qt::EditRole || !item->setData(value)) return false;
    emit dataChanged(index, index);
    if (auto* groupItem = dynamic_cast<PresetGroupItem*>(item)) emit groupContentChanged(groupItem->group);
    return true;
}

QModelIndex PresetModel::indexOfItem(PresetCatalogItem* item) const {
    // The root and detached items have no place in the views, so they get an invalid index. The
    // row is computed now, which means the index must be used before the tree changes.
    if (!item || item == root_ || !item->parentItem()) return {};
    return createIndex(item->row(), 0, item);
}

PresetGroupItem* PresetModel::makeGroupItem(PresetGroup* group) const {
    auto* item = new PresetGroupItem(group);
    // Rows are created in the order of the group's own list. removePreset() depends on this when
    // it turns a position in that list into a row.
    for (const QSharedPointer<Preset>& preset : group->presets()) item->appendChild(new PresetItem(preset));
    return item;
}

void PresetModel::connectGroup(PresetGroup* group) {
    // Seen again: the old connections go first, so each addition makes one row.
    disconnect(group, nullptr, this, nullptr);
    connect(group, &PresetGroup::presetAdded, this, &PresetModel::presetAdded);
    // Passing this as the context object ties the lambda to the model, so the blanket disconnect
    // from group to this removes it together with the ordinary slot.
    connect(group, &ExpandableGroup::statusChanged, this, [this, group](bool open) { groupStatusChanged(group, open); });
}

void PresetModel::setGroups(const QList<PresetGroup*>& groups) {
    beginResetModel();
    // The previous groups are still dereferenced here, so they must be alive when a new list is
    // set.
    for (PresetGroup* group : qAsConst(groups_)) disconnect(group, nullptr, this, nullptr);
    groups_ = groups;
    delete root_;
    root_ = new PresetRootItem;
    // The record of groups already asked for belongs to the old tree. Emptied, it lets each group
    // request its pictures again when it opens.
    requestedGroups_.clear();
    for (PresetGroup* group : groups_) {
        connectGroup(group);
        root_->appendChild(makeGroupItem(group));
    }
    endResetModel();
}

void PresetModel::insertGroup(PresetGroup* group, int position) {
    if (!group || groups_.contains(group)) return;
    // Clamped before the insertion is announced, because views must be told the true row: with 3
    // groups, position 10 is announced and used as 3. The list and the root then receive the group
    // at that same position.
    position = qBound(0, position, groups_.size());
    beginInsertRows(QModelIndex(), position, position);
    groups_.insert(position, group);
    root_->insertChild(position, makeGroupItem(group));
    connectGroup(group);
    endInsertRows();
}

void PresetModel::removeGroup(PresetGroup* group) {
    const int at = groups_.indexOf(group);
    if (at < 0) return;
    beginRemoveRows(QModelIndex(), at, at);
    groups_.removeAt(at);
    PresetCatalogItem* item = root_->child(at);
    // Unlinked before it is deleted, since the item's destructor leaves the parent's list alone.
    // Only the row is destroyed; the group object is not deleted here.
    root_->removeChild(item);
    delete item;
    disconnect(group, nullptr, this, nullptr);
    // Forgotten so that the group can ask for pictures again if it is inserted later, and so that
    // the set keeps no stale address.
    requestedGroups_.remove(group);
    endRemoveRows();
}

void PresetModel::removePreset(const QSharedPointer<Preset>& preset) {
    if (!preset) return;
    // Dropped before the early returns, so the picture link goes even when the preset turns out to
    // have no row.
    pictureSources_.remove(preset.data());
    PresetGroup* group = preset->ownerGroup();
    const int groupRow = groups_.indexOf(group);
    if (groupRow < 0) return;
    int row = -1;
    const QList<QSharedPointer<Preset>> presets = group->presets();
    for (int i = 0; i < presets.size(); ++i)
        if (presets[i] == preset) row = i;
    PresetCatalogItem* groupItem = root_->child(groupRow);
    PresetCatalogItem* item = groupItem ? groupItem->child(row) : nullptr;
    // The row was derived from the group's list, so the item found there is checked against the
    // preset before anything is removed. A preset missing from the list leaves row at -1, for
    // which child() returns null.
    if (!item || item->object() != preset.data()) return;
    beginRemoveRows(createIndex(groupRow, 0, groupItem), row, row);
    groupItem->removeChild(item);
    delete item;
    endRemoveRows();
}

void PresetModel::presetAdded(QSharedPointer<Preset> preset) {
    auto* group = qobject_cast<PresetGroup*>(sender());
    // Called directly there is no sending group, so the preset's owner is used. A null group ends
    // at the next check, as it is not in the list.
    if (!group) group = preset ? preset->ownerGroup() : nullptr;
    const int groupRow = groups_.indexOf(group);
    if (groupRow < 0 || !preset) return;
    int row = -1;
    const QList<QSharedPointer<Preset>> presets = group->presets();
    for (int i = 0; i < presets.size() && row < 0; ++i)
        if (presets[i] == preset) row = i;
    if (row < 0) row = group->indexOf(preset);
    PresetCatalogItem* groupItem = root_->child(groupRow);
    // The row comes from the group's list, which already holds the new preset, while the tree does
    // not. With two rows and a preset appended at position 2, the bound is 2 and the row goes to
    // the end.
    row = qBound(0, row, groupItem->childCount());
    beginInsertRows(createIndex(groupRow, 0, groupItem), row, row);
    groupItem->insertChild(row, new PresetItem(preset));
    endInsertRows();
    // Asked for after the insertion is finished, because setThumbnail() has to find the new row
    // through indexOfPreset().
    requestThumbnail(preset);
}

QModelIndex PresetModel::indexOfPreset(const Preset* preset) const {
    if (!preset) return {};
    const int groupRow = groups_.indexOf(preset->ownerGroup());
    // An owner that is unknown or null gives -1, and child() then returns null, so the steps that
    // need a group row are skipped.
    PresetCatalogItem* groupItem = root_->child(groupRow);
    // The owner's row first; a favourite copy has no owner and is looked for everywhere.
    if (groupItem)
        if (PresetCatalogItem* item = groupItem->findChild(preset, false)) return indexOfItem(item);
    if (PresetCatalogItem* item = root_->findChild(preset, true)) return indexOfItem(item);
    // A photo renders its own copy of the preset it was given; unedited, it keeps the group.
    if (groupItem)
        if (const QSharedPointer<Preset> original = preset->ownerGroup()->findPreset(preset->name()))
            if (original.data() != preset)
                if (PresetCatalogItem* item = groupItem->findChild(original.data(), false)) return indexOfItem(item);
    return {};
}

QModelIndex PresetModel::indexOfPreset(const QSharedPointer<Preset>& preset) const {
    return indexOfPreset(preset.data());
}

QModelIndex PresetModel::groupIndexByName(const QString& text) const {
    for (int row = 0; row < groups_.size(); ++row)
        if (groups_[row]->name(QString()) == text) return index(row, 0);
    return {};
}

QList<QSharedPointer<Preset>> PresetModel::findPresetsByName(const QString& text) const {
    QList<QSharedPointer<Preset>> found;
    for (int g = 0; g < root_->childCount(); ++g) {
        PresetCatalogItem* groupItem = root_->child(g);
        for (int p = 0; p < groupItem->childCount(); ++p) {
            // The downcast holds because makeGroupItem() and presetAdded() put only preset items
            // under a group. Copies in the favourites group are rows too, so they turn up in the
            // result.
            auto* item = static_cast<PresetItem*>(groupItem->child(p));
            if (item->preset && item->preset->name() == text) found.append(item->preset);
        }
    }
    return found;
}

void PresetModel::setFavoriteMark(const QModelIndex& index, bool on) {
    auto* item = dynamic_cast<PresetItem*>(itemAt(index));
    // An invalid index ends here as a null item, so callers may pass the result of a failed
    // lookup.
    if (!item || item->favorite == on) return;
    item->favorite = on;
    emit dataChanged(index, index);
}

// --- Drag and drop ---------------------------------------------------------------------------

QStringList PresetModel::mimeTypes() const {
    return {QLatin1String(kMimeType)};
}

QMimeData* PresetModel::mimeData(const QModelIndexList& indexes) const {
    if (indexes.isEmpty()) return nullptr;
    auto* data = new QMimeData;
    // The payload is the item's address in decimal digits, 0x1000 as "4096". Only the first index
    // is carried, so one drag moves one preset.
    const auto address = static_cast<qulonglong>(reinterpret_cast<quintptr>(itemAt(indexes.first())));
    data->setData(QLatin1String(kMimeType), QByteArray::number(address));
    return data;
}

bool PresetModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int, int, const QModelIndex&) const {
    return data && data->hasFormat(QLatin1String(kMimeType)) && action == Qt::MoveAction;
}

PresetItem* PresetModel::presetItemFromPayload(const QMimeData* data) const {
    bool ok = false;
    const qulonglong address = data->data(QLatin1String(kMimeType)).toULongLong(&ok);
    if (!ok || address == 0) return nullptr;
    // The payload is only an address: it counts only when it is one of this tree's
    // preset rows (another process's address, or a stale one, is not).
    for (int g = 0; g < root_->childCount(); ++g) {
        PresetCatalogItem* groupItem = root_->child(g);
        for (int p = 0; p < groupItem->childCount(); ++p) {
            PresetCatalogItem* item = groupItem->child(p);
            // The number is compared with live rows and never dereferenced before it matches.
            // Group rows are not compared, so a dragged group is refused.
            if (reinterpret_cast<quintptr>(item) == address) return static_cast<PresetItem*>(item);
        }
    }
    return nullptr;
}

void PresetModel::moveOut(PresetItem* dragged) {
    PresetCatalogItem* sourceItem = dragged->parentItem();
    // Held here because deleting the row drops its reference, and the group still needs the preset
    // afterwards. The source group is read before the deletion for the same reason.
    const QSharedPointer<Preset> preset = dragged->preset;
    auto* source = static_cast<PresetGroupItem*>(sourceItem)->group;
    beginRemoveRows(indexOfItem(sourceItem), dragged->row(), dragged->row());
    sourceItem->removeChild(dragged);
    delete dragged;
    source->takePreset(preset);
    endRemoveRows();
}

void PresetModel::passFavourite(PresetItem* dragged, PresetItem* heir) {
    if (!dragged->favorite || !heir || heir == dragged) return;
    const QSharedPointer<Preset> preset = dragged->preset;
    // Collected first, because setPictureSource() changes the map that is being walked here.
    QList<QSharedPointer<Preset>> copies;
    for (auto it = pictureSources_.cbegin(); it != pictureSources_.cend(); ++it)
        if (it->home.toStrongRef() == preset)
            if (const QSharedPointer<Preset> copy = it->copy.toStrongRef()) copies.append(copy);
    if (heir->favorite) {
        // The namesake was starred already: one favourite, one copy of it.
        for (const QSharedPointer<Preset>& copy : copies)
            if (PresetGroup* favourites = copy->ownerGroup()) favourites->removePreset(copy);
        return;
    }
    // The favourite pair knows its preset by its row: it follows to the row that holds
    // the preset now, and the copy takes its picture from there.
    const QModelIndex to = indexOfItem(heir);
    // Both rows must still exist for this, which is why callers run passFavourite() before
    // moveOut().
    if (favourites_) favourites_->moveHome(indexOfItem(dragged), to);
    for (const QSharedPointer<Preset>& copy : copies) {
        // The copy shows what the favourite is now (a new name, a namesake's place).
        PresetGroup* favourites = copy->ownerGroup();
        copy->copyFrom(*heir->preset);
        copy->setOwnerGroup(favourites);
        copy->setReadOnly(true);
        setPictureSource(copy, heir->preset);
        emit copy->changed();
    }
    heir->favorite = true;
    emit dataChanged(to, to);
}

bool PresetModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                               const QModelIndex& parent) {
    if (!canDropMimeData(data, action, row, column, parent) || !parent.isValid()) return false;
    auto* targetItem = dynamic_cast<PresetGroupItem*>(itemAt(parent));
    PresetItem* dragged = presetItemFromPayload(data);
    if (!targetItem || !dragged || !targetItem->group) return false;
    auto* sourceItem = static_cast<PresetGroupItem*>(dragged->parentItem());
    PresetGroup* target = targetItem->group;
    PresetGroup* source = sourceItem->group;
    // A drop inside the same group, or onto an equal one, is refused, so dragging does not reorder
    // presets.
    if (source == target || source->equals(*target)) return false;
    const QSharedPointer<Preset> preset = dragged->preset;
    const QSharedPointer<Preset> namesake = target->findPreset(preset->name(), QString());
    if (namesake) {
        DropNameCollisionDialog dialog(preset, target);
        const int answer = runDialog_(dialog);
        if (answer == DropNameCollisionDialog::Overwrite) {
            // The content only: the preset stays a member of the target group under its
            // own identity, so deleting it, its favourite and its file all still find it.
            PresetGroup* home = namesake->ownerGroup();
            const int uid = namesake->uid();
            namesake->copyFrom(*preset);
            namesake->setOwnerGroup(home);
            namesake->setUid(uid);
            passFavourite(dragged, static_cast<PresetItem*>(targetItem->findChild(namesake.data(), false)));
            moveOut(dragged);
            emit namesake->changed();
            emit groupContentChanged(source);
            return true;
        }
        if (answer != DropNameCollisionDialog::SaveAsNew) return false;
        // The name shown is the one of the interface language; a name only under "user"
        // would leave that one clashing.
        const QString typed = dialog.newName();
        preset->setName(typed, QStringLiteral("user"));
        preset->setName(typed);
    }
    // Into the target first, so that the row the preset gets there can take the star of
    // the row it leaves.
    source->takePreset(preset);
    // Qt passes row -1 when the drop lands on the group itself instead of between two rows; the
    // group receives that value as it is. Until moveOut() runs, the preset has a row in both
    // groups.
    target->insertPreset(preset, row);
    passFavourite(dragged, static_cast<PresetItem*>(targetItem->findChild(preset.data(), false)));
    moveOut(dragged);
    // The source group lost the preset without a signal of its own.
    emit groupContentChanged(source);
    return true;
}

// --- Thumbnails --------------------------------------------------------------------------------

QVariant PresetModel::thumbnailKey(const Preset* preset) {
    // The address serves purely as a number to compare. Results carry it back, and nothing turns
    // it into a pointer again.
    return QVariant::fromValue(static_cast<qulonglong>(reinterpret_cast<quintptr>(preset)));
}

void PresetModel::setPictureSource(const QSharedPointer<Preset>& copy, const QSharedPointer<Preset>& home) {
    // Both ends are weak, so an entry keeps neither preset alive. Setting a source again for the
    // same copy replaces the earlier one, as passFavourite() does after a move.
    if (copy) pictureSources_.insert(copy.data(), {copy.toWeakRef(), home.toWeakRef()});
}

QSharedPointer<Preset> PresetModel::pictureHome(const Preset* shown) const {
    const auto it = pictureSources_.constFind(shown);
    // An entry counts only while its copy lives: a later preset at the same address is
    // another preset.
    if (it == pictureSources_.constEnd() || it->copy.toStrongRef().data() != shown) return {};
    return it->home.toStrongRef();
}

ThumbnailInfo PresetModel::request(const QSharedPointer<Preset>& preset) const {
    // A favourite copy is requested under the key of its home, so a single result can fill both
    // rows. If the home is gone, the copy is rendered as itself.
    const QSharedPointer<Preset> home = pictureHome(preset.data());
    const QSharedPointer<Preset> rendered = home ? home : preset;
    ThumbnailInfo info;
    info.uid = thumbnailKey(rendered.data());
    auto params = QSharedPointer<QVMRParams>::create(4);
    params->block(0) = *rendered->layerParams(0);
    info.params = params;
    return info;
}

QList<ThumbnailInfo> PresetModel::buildThumbnailRequests(const QList<PresetGroup*>& groups) const {
    QList<ThumbnailInfo> requests;
    for (PresetGroup* group : groups)
        for (const QSharedPointer<Preset>& preset : group->presets()) requests.append(request(preset));
    return requests;
}

QList<PresetGroup*> PresetModel::openGroups() const {
    QList<PresetGroup*> open;
    for (PresetGroup* group : groups_)
        if (group->isExpanded()) open.append(group);
    return open;
}

void PresetModel::setThumbnail(const QSharedPointer<Preset>& preset, const QImage& image, bool loading) {
    const QModelIndex at = indexOfPreset(preset);
    auto* item = dynamic_cast<PresetItem*>(itemAt(at));
    if (!item) return;
    item->thumbnail = image;
    item->loading = loading;
    emit dataChanged(at, at);
}

void PresetModel::clearThumbnails() {
    for (int g = 0; g < root_->childCount(); ++g) {
        PresetCatalogItem* groupItem = root_->child(g);
        for (int p = 0; p < groupItem->childCount(); ++p) {
            auto* item = static_cast<PresetItem*>(groupItem->child(p));
            item->thumbnail = QImage();
            item->loading = true;
            const QModelIndex at = indexOfItem(item);
            emit dataChanged(at, at);
        }
    }
}

void PresetModel::requestThumbnail(const QSharedPointer<Preset>& preset) {
    if (!processor_) return;
    // The plain image stands in, marked as loading, until the result for this preset arrives.
    setThumbnail(preset, processor_->image(), true);
    processor_->addRequests({request(preset)});
}

QList<ThumbnailInfo> PresetModel::imageLoaded() {
    // Only expanded groups are prepared. The requests are returned, not queued, so the caller has
    // to pass them on.
    const QList<PresetGroup*> open = openGroups();
    const QImage image = processor_ ? processor_->image() : QImage();
    for (PresetGroup* group : open)
        for (const QSharedPointer<Preset>& preset : group->presets()) setThumbnail(preset, image, true);
    return buildThumbnailRequests(open);
}

void PresetModel::groupStatusChanged(PresetGroup* group, bool open) {
    // A group is asked for when it first opens; closing and reopening it adds nothing until
    // renderThumbnails(), setGroups() or its own removal clears the record.
    if (!open || requestedGroups_.contains(group) || !groups_.contains(group) || !processor_) return;
    const QImage image = processor_->image();
    for (const QSharedPointer<Preset>& preset : group->presets()) setThumbnail(preset, image, true);
    processor_->addRequests(buildThumbnailRequests({group}));
    requestedGroups_.insert(group);
}

void PresetModel::setThumbnailAsync(QVariant uid, QImage thumbnail, QString filePath, bool loadingIndicator) {
    // A result that was still under way for an earlier image carries another path and is dropped.
    if (!processor_ || filePath != processor_->path()) return;
    const qulonglong key = uid.toULongLong();
    for (int g = 0; g < root_->childCount(); ++g) {
        PresetCatalogItem* groupItem = root_->child(g);
        for (int p = 0; p < groupItem->childCount(); ++p) {
            auto* item = static_cast<PresetItem*>(groupItem->child(p));
            const QSharedPointer<Preset> home = pictureHome(item->preset.data());
            const Preset* shown = home ? home.data() : item->preset.data();
            // The search goes on after a match, because a starred preset and its copy both show
            // this picture.
            if (thumbnailKey(shown).toULongLong() != key) continue;
            item->thumbnail = thumbnail;
            item->loading = loadingIndicator;
            const QModelIndex at = indexOfItem(item);
            emit dataChanged(at, at);
        }
    }
}

void PresetModel::resetThumbnailProcessor(QVMRPlatform* platform) {
    replaceThumbnailProcessor(this, processor_, processorGeneration_, platform, factory_);
}

void PresetModel::renderThumbnails(const QString& imagePath, QVMRPlatform* platform) {
    clearThumbnails();
    // Emptied together with the pictures, so groups can request again for the new image. The next
    // steps must keep their order: the image is given to the new processor, not to the one being
    // replaced.
    requestedGroups_.clear();
    resetThumbnailProcessor(platform);
    processor_->setImage(imagePath);
}

// --- Favourites ------------------------------------------------------------------------------------

PresetsFavoritesManager::PresetsFavoritesManager(PresetModel* model, QObject* parent)
    : FavoritesManager(parent), model_(model) {
    // The model needs the way back to move a favourite's home row when its preset is dropped into
    // another group.
    if (model_) model_->favourites_ = this;
}

void PresetsFavoritesManager::moveHome(const QModelIndex& from, const QModelIndex& to) {
    if (!from.isValid() || !to.isValid() || !favorites.contains(from)) return;
    // The map leads from home row to copy row. Taking the entry out and inserting it under the new
    // key leaves the copy's own index unchanged.
    const QPersistentModelIndex copy = favorites.take(from);
    favorites.insert(to, copy);
}

QModelIndex PresetsFavoritesManager::addFavorite(const QModelIndex& home) {
    auto* item = dynamic_cast<PresetItem*>(PresetModel::itemAt(home));
    if (!item || !item->preset) return {};
    const QModelIndex favoritesIndex = model_->groupIndexByName(QStringLiteral("Favorites"));
    auto* favoritesItem = dynamic_cast<PresetGroupItem*>(PresetModel::itemAt(favoritesIndex));
    if (!favoritesItem || !favoritesItem->group) return {};
    // Made persistent before the append changes the model, so the map's key keeps following the
    // row.
    const QPersistentModelIndex homeIndex(home);
    const QSharedPointer<Preset> original = item->preset;
    QSharedPointer<Preset> copy(new Preset);
    copy->copyFrom(*original);
    copy->setOwnerGroup(nullptr);
    copy->setReadOnly(true);
    // Set before the append: the model requests a picture as soon as the row is added, and that
    // request must already find the home preset.
    model_->setPictureSource(copy, original);
    favoritesItem->group->appendPreset(copy);
    const QModelIndex copyIndex = model_->indexOfPreset(copy);
    favorites.insert(homeIndex, QPersistentModelIndex(copyIndex));
    return copyIndex;
}

void PresetsFavoritesManager::removeFavoriteCopy(const QModelIndex& copy) {
    auto* item = dynamic_cast<PresetItem*>(PresetModel::itemAt(copy));
    if (!item || !item->preset) return;
    // Keeps the preset alive while its group drops it and the row is deleted.
    const QSharedPointer<Preset> preset = item->preset;
    if (PresetGroup* group = preset->ownerGroup()) group->removePreset(preset);
}

QList<QSharedPointer<Preset>> PresetsFavoritesManager::favoritePresets() const {
    QList<QSharedPointer<Preset>> presets;
    for (const auto& entry : favorites.entries()) {
        // A home row that has been removed leaves an invalid persistent index, which is skipped.
        // The result holds the original presets, not their copies.
        if (!entry.first.isValid()) continue;
        if (auto* item = dynamic_cast<PresetItem*>(PresetModel::itemAt(entry.first))) presets.append(item->preset);
    }
    return presets;
}
