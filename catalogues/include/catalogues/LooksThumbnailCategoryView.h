// The thumbnail view of the look catalogue over a LooksModel: one tile per look with
// its name, thumbnail, loading state and favourite star. A tile click makes its look
// current (a second click clears it); star clicks go to the looks panel.
#pragma once

#include "catalogues/ThumbnailCategoryView.h"

class Look;

class LooksThumbnailCategoryView : public ThumbnailCategoryView {
    Q_OBJECT
public:
    explicit LooksThumbnailCategoryView(QWidget* parent = nullptr);

signals:
    void lookFavorited(Look* look, bool favorite);

protected:
    void createThumbnail(const QModelIndex& itemIndex) override;
    void updateThumbnail(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                         const QVector<int>& roles) override;
    void connectSelectionModel() override;
};
