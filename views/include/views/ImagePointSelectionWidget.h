// The button with which the graduated-filter panel picks a point of the image: a click
// lays the point overlay over the active image area and another click (or Escape
// through the operations stack, or releasing the mouse on the image) takes it away.
#pragma once

#include <QPointF>
#include <QPointer>
#include <QPushButton>

#include "views/ImagePointSelectionModel.h"

class ImageArea;
struct GlobalOperation;
struct LayerRecipe;

class ImagePointSelectionWidget : public QPushButton {
    Q_OBJECT
public:
    explicit ImagePointSelectionWidget(QWidget* parent = nullptr);
    ~ImagePointSelectionWidget() override;

    QPointF point() const { return model_->point(); }
    void setPoint(QPointF point);
    void setGlobalOperationsManager(QObject* manager);
    bool isPicking() const { return isPicking_; }
    ImagePointSelectionModel* model() const { return model_; }

    // 1 for a radial mask on layer 1, 2 for a top mask on layer 1 with a bottom mask on
    // layer 2, else 0 (also for a recipe that fills nothing).
    static int recipeKind(const LayerRecipe& recipe);

    // The active image area; the graduated-filter panel keeps it current.
    ImageArea* imageArea = nullptr;

signals:
    void selectedPointChanged(QPointF point, bool moving);

public slots:
    void switchLayerVisibility();

private:
    void pointSelected(QPointF point, bool moving);
    void toggle();
    void updateCursor();
    void updateGlobalOperation();

    ImagePointSelectionModel* model_;
    bool isPicking_ = false;
    QPointer<QObject> manager_;
    GlobalOperation* operation_;
};
