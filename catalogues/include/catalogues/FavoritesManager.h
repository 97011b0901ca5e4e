// Pairs each favourite item (its home row) with its copy in the "Favorites" group of a
// catalogue model, makes and removes the copies, and answers, for either member of a
// pair, which item is the other.
#pragma once

#include <QModelIndex>
#include <QObject>
#include <QPersistentModelIndex>

#include "catalogues/PersistentIndexTable.h"

class FavoritesManager : public QObject {
    Q_OBJECT
public:
    explicit FavoritesManager(QObject* parent = nullptr);

    // Makes the copy of the item at `home` in the "Favorites" group, records the pair
    // and returns the copy's index; invalid when the row holds no item of this kind.
    virtual QModelIndex addFavorite(const QModelIndex& home) = 0;
    // Removes the copy's item from its group, which removes its row.
    virtual void removeFavoriteCopy(const QModelIndex& copy) = 0;

    // `index` is a home item or a copy: removes the copy and returns the home item's
    // index; invalid when `index` belongs to no pair.
    QModelIndex removeFavorite(const QModelIndex& index);

    // Home item -> its copy.
    const PersistentIndexTable<QPersistentModelIndex>& pairs() const { return favorites; }

protected:
    PersistentIndexTable<QPersistentModelIndex> favorites;
};
