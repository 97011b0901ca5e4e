/*
 * Removes a favourite given either the index of the original item or that of its copy, and returns
 * the original's index. A table of persistent index pairs links the two.
 */
#include "catalogues/FavoritesManager.h"

FavoritesManager::FavoritesManager(QObject* parent) : QObject(parent) {}

QModelIndex FavoritesManager::removeFavorite(const QModelIndex& index) {
    if (!index.isValid()) return QModelIndex();
    // Persistent, so it still points to the item after removeFavoriteCopy has changed the rows.
    const QPersistentModelIndex home(index);
    const QPersistentModelIndex copy = favorites.value(index);
    if (copy.isValid()) {
        // The pair goes first: removing the copy's row changes indexes under the table.
        favorites.take(index);
        removeFavoriteCopy(copy);
        return home;
    }
    // No pair is filed under this index, so it may itself be a copy; search the values.
    for (const auto& entry : favorites.entries()) {
        if (entry.second.isValid() && entry.second == index) {
            // Saved before removeIf erases the pair it comes from.
            const QPersistentModelIndex pairHome = entry.first;
            favorites.removeIf([&index](const PersistentIndexTable<QPersistentModelIndex>::Entry& e) {
                return e.second.isValid() && e.second == index;
            });
            removeFavoriteCopy(QModelIndex(index));
            return pairHome;
        }
    }
    return QModelIndex();
}
