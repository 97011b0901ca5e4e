// The favourites of the look catalogue: copies of looks in the "Favorites" group of a
// LooksModel, paired with their home rows.
#pragma once

#include <QList>

#include "catalogues/FavoritesManager.h"

class Look;

class LooksFavoritesManager : public FavoritesManager {
    Q_OBJECT
public:
    explicit LooksFavoritesManager(QObject* parent = nullptr);

    // The "Favorites" group must exist in the model.
    QModelIndex addFavorite(const QModelIndex& home) override;
    void removeFavoriteCopy(const QModelIndex& copy) override;
    // The home looks that have a copy and still have their row; never the copies.
    QList<Look*> favoriteLooks() const;
};
