// A small table keyed by persistent model indexes. A hash cannot be used: the hash of
// a persistent index follows its row, so a row inserted above (the "Favorites" group
// goes in at the top) would leave every entry below it in the wrong bucket.
#pragma once

#include <QList>
#include <QModelIndex>
#include <QPair>
#include <QPersistentModelIndex>

template <typename T>
class PersistentIndexTable {
public:
    using Entry = QPair<QPersistentModelIndex, T>;

    T value(const QModelIndex& index) const {
        if (!index.isValid()) return T();
        for (const Entry& e : entries_)
            if (e.first == index) return e.second;
        return T();
    }
    bool contains(const QModelIndex& index) const {
        if (!index.isValid()) return false;
        for (const Entry& e : entries_)
            if (e.first == index) return true;
        return false;
    }
    void insert(const QModelIndex& index, const T& value) {
        for (Entry& e : entries_) {
            if (index.isValid() && e.first == index) {
                e.second = value;
                return;
            }
        }
        entries_.append(Entry(QPersistentModelIndex(index), value));
    }
    T take(const QModelIndex& index) {
        if (!index.isValid()) return T();
        for (int i = 0; i < entries_.size(); ++i) {
            if (entries_.at(i).first == index) return entries_.takeAt(i).second;
        }
        return T();
    }
    template <typename Pred>
    void removeIf(Pred pred) {
        for (int i = entries_.size() - 1; i >= 0; --i)
            if (pred(entries_.at(i))) entries_.removeAt(i);
    }
    int size() const { return entries_.size(); }
    bool isEmpty() const { return entries_.isEmpty(); }
    void clear() { entries_.clear(); }
    const QList<Entry>& entries() const { return entries_; }

private:
    QList<Entry> entries_;
};
