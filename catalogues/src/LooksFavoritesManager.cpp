/*
 * Makes a favourite by adding a copy of a look to the "Favorites" group and pairing the persistent
 * indexes of original and copy. The base class uses those pairs to undo it through
 * removeFavoriteCopy.
 */
#include "catalogues/LooksFavoritesManager.h"

#include "catalogues/LooksModel.h"
#include "looks/Look.h"

LooksFavoritesManager::LooksFavoritesManager(QObject* parent) : FavoritesManager(parent) {}

QModelIndex LooksFavoritesManager::addFavorite(const QModelIndex& home) {
    Look* look = home.data(kCatalogueObjectRole).value<Look*>();
    // Null when the index carries no Look, as for a group row.
    if (!look) return QModelIndex();
    auto* model = qobject_cast<LooksModel*>(const_cast<QAbstractItemModel*>(home.model()));
    if (!model) return QModelIndex();
    // Adding the copy inserts a row, after which a plain index could be stale.
    const QPersistentModelIndex homeIndex(home);
    const QModelIndex favoritesIndex = model->groupIndexByName(QStringLiteral("Favorites"));
    auto* favoritesGroup =
        qobject_cast<LookGroup*>(qvariant_cast<QObject*>(favoritesIndex.data(kCatalogueObjectRole)));
    if (!favoritesGroup) return QModelIndex();
    auto* copy = new Look(*look);
    favoritesGroup->addLook(copy);
    // The copy has an index only once it is in the group, and the group's own index is looked up
    // afresh after the insertion.
    const QModelIndex copyIndex = model->indexForLook(copy, model->groupIndexByName(QStringLiteral("Favorites")));
    favorites.insert(homeIndex, QPersistentModelIndex(copyIndex));
    return copyIndex;
}

void LooksFavoritesManager::removeFavoriteCopy(const QModelIndex& copy) {
    Look* look = copy.data(kCatalogueObjectRole).value<Look*>();
    if (look && look->group()) look->group()->removeLook(copy);
}

QList<Look*> LooksFavoritesManager::favoriteLooks() const {
    QList<Look*> looks;
    for (const auto& entry : favorites.entries()) {
        // A persistent index turns invalid when its row goes, so half-dead pairs are skipped. The
        // list holds the originals, not the copies.
        if (!entry.first.isValid() || !entry.second.isValid()) continue;
        if (Look* look = entry.first.data(kCatalogueObjectRole).value<Look*>()) looks.append(look);
    }
    return looks;
}
