#include "views/ImagePointSelectionWidget.h"

#include <QApplication>
#include <QCursor>

#include "model/LayerMask.h"
#include "model/LayerRecipes.h"
#include "model/QVMRParams.h"
#include "views/GlobalOperationsManager.h"
#include "documents/VmrImage.h"
#include "views/ImageArea.h"

ImagePointSelectionWidget::ImagePointSelectionWidget(QWidget* parent)
    : QPushButton(parent), model_(new ImagePointSelectionModel(this)), operation_(new GlobalOperation) {
    model_->setPoint(QPointF(0.5, 0.5), true);
    connect(this, &QPushButton::clicked, this, &ImagePointSelectionWidget::switchLayerVisibility);
    connect(model_, &ImagePointSelectionModel::pointSelected, this, &ImagePointSelectionWidget::pointSelected);
    operation_->cancel = [this] { switchLayerVisibility(); };
}

ImagePointSelectionWidget::~ImagePointSelectionWidget() {
    if (auto* manager = qobject_cast<GlobalOperationsManager*>(manager_.data())) manager->remove(operation_);
    delete operation_;
}

void ImagePointSelectionWidget::setPoint(QPointF point) {
    model_->setPoint(point, true);
}

void ImagePointSelectionWidget::setGlobalOperationsManager(QObject* manager) {
    manager_ = manager;
}

void ImagePointSelectionWidget::switchLayerVisibility() {
    if (!imageArea) return;
    toggle();
}

void ImagePointSelectionWidget::toggle() {
    if (!isPicking_)
        imageArea->setupPointSelectionLayer(model_);
    else
        imageArea->removePointSelectionLayer();
    isPicking_ = !isPicking_;
    updateCursor();
    updateGlobalOperation();
}

void ImagePointSelectionWidget::pointSelected(QPointF point, bool moving) {
    // Letting go of the mouse on the image ends picking.
    if (!moving && imageArea) toggle();
    emit selectedPointChanged(point, moving);
}

void ImagePointSelectionWidget::updateCursor() {
    const QCursor* current = QApplication::overrideCursor();
    const bool crossShown = current && current->shape() == Qt::CrossCursor;
    if (isPicking_) {
        if (!crossShown) QApplication::setOverrideCursor(QCursor(Qt::CrossCursor));
    } else if (crossShown) {
        QApplication::restoreOverrideCursor();
    }
}

void ImagePointSelectionWidget::updateGlobalOperation() {
    auto* manager = qobject_cast<GlobalOperationsManager*>(manager_.data());
    if (!manager) return;
    if (isPicking_)
        manager->push(operation_);
    else
        manager->remove(operation_);
}

int ImagePointSelectionWidget::recipeKind(const LayerRecipe& recipe) {
    if (!recipe.apply) return 0;
    QVMRParams params(QVMRParams::kDefaultLayerCount);
    recipe.apply(params);
    if (params.layerCount() < 3) return 0;
    if (params.mask(1).type == MaskRadial) return 1;
    if (params.mask(1).type == MaskTop && params.mask(2).type == MaskBottom) return 2;
    return 0;
}
