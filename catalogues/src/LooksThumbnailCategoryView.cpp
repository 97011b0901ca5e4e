#include "catalogues/LooksThumbnailCategoryView.h"

#include <QItemSelectionModel>

#include "catalogues/LooksModel.h"
#include "looks/Look.h"

namespace {

Look* lookAt(const QModelIndex& index) {
    return index.isValid() ? index.data(kCatalogueObjectRole).value<Look*>() : nullptr;
}

LookGroup* lookGroupAt(const QModelIndex& index) {
    if (!index.isValid()) return nullptr;
    return qobject_cast<LookGroup*>(qvariant_cast<QObject*>(index.data(kCatalogueObjectRole)));
}

}  // namespace

LooksThumbnailCategoryView::LooksThumbnailCategoryView(QWidget* parent) : ThumbnailCategoryView(parent) {}

void LooksThumbnailCategoryView::createThumbnail(const QModelIndex& itemIndex) {
    if (!itemIndex.isValid() || !lookGroupAt(itemIndex.parent())) return;
    Look* look = lookAt(itemIndex);
    if (!look) return;
    const QString name = look->displayName(QString());
    // The star is left to the first change of the look's row.
    ThumbnailWidget* tile =
        addTile(itemIndex, name, look->thumbnail(), look->loading, std::nullopt, QStringLiteral("<p>%1</p>").arg(name));
    if (!tile) return;
    const QPersistentModelIndex row(itemIndex);
    connect(tile, &ThumbnailWidget::selected, this, [this, row]() {
        QItemSelectionModel* selection = selectionModel();
        if (!selection) return;
        const auto flags = QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Current;
        // The current index stays on a look that is no longer applied (a cleared look,
        // an undo) and starts on the first one: only the applied look toggles off.
        auto* looks = qobject_cast<LooksModel*>(model());
        const bool applied = looks ? looks->currentLook() == row : selection->currentIndex() == row;
        if (applied) {
            selection->setCurrentIndex(QModelIndex(), flags);
        } else if (selection->currentIndex() == row) {
            // No change of the current index to report it: the look is applied directly.
            selection->select(row, QItemSelectionModel::ClearAndSelect);
            if (looks) looks->setCurrentLook(row);
        } else {
            selection->setCurrentIndex(row, flags);
        }
    });
    connect(tile, &ThumbnailWidget::favorite, this, [this, look](bool starred) { emit lookFavorited(look, starred); });
}

void LooksThumbnailCategoryView::updateThumbnail(const QModelIndex& topLeft, const QModelIndex&,
                                                 const QVector<int>&) {
    if (!topLeft.isValid() || !topLeft.parent().isValid()) return;
    if (Look* look = lookAt(topLeft)) refreshTile(topLeft, look->thumbnail(), look->loading, look->favourite);
}

void LooksThumbnailCategoryView::connectSelectionModel() {
    ThumbnailCategoryView::connectSelectionModel();
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current, const QModelIndex&) {
                auto* looks = qobject_cast<LooksModel*>(model());
                if (!looks) return;
                looks->setCurrentLook(current.parent().isValid() ? current : QModelIndex());
            });
}
