/*
 * A button that starts and ends picking a point on an image area. While picking, the area shows a
 * layer bound to this widget's model, and an operation sits on the manager's stack if a manager is
 * set. Accept, cancel and being displaced by another operation all end in stopPicking.
 */
#include "views/ImagePointSelectionWidget.h"

#include "documents/VmrImage.h"
#include "views/AbstractImageArea.h"

ImagePointSelectionWidget::ImagePointSelectionWidget(QWidget* parent)
    : QPushButton(parent), model_(new ImagePointSelectionModel(this)) {
    // Starts in the middle of the image; set before the connection, so this default is not
    // reported.
    model_->setPoint(QPointF(0.5, 0.5), false);
    connect(model_, &ImagePointSelectionModel::pointSelected, this, &ImagePointSelectionWidget::selectedPointChanged);
    connect(this, &QAbstractButton::clicked, this, &ImagePointSelectionWidget::togglePicking);
    operation_.accept = [this] { stopPicking(); };
    operation_.cancel = [this] { stopPicking(); };
    // Another operation taking the image area ends the pick.
    operation_.deactivate = [this] { stopPicking(); };
}

ImagePointSelectionWidget::~ImagePointSelectionWidget() {
    // The manager keeps a bare pointer to operation_, a member that dies with this widget.
    // Removing one that was never pushed does nothing.
    if (manager_) manager_->remove(&operation_);
    if (picking_ && areaObject_ && area_) area_->removePointSelectionLayer();
}

void ImagePointSelectionWidget::setPoint(QPointF point) {
    model_->setPoint(point, false);
}

void ImagePointSelectionWidget::setImageArea(AbstractImageArea* area, QObject* areaObject) {
    if (area_ == area) return;
    // Ended while area_ is still the old area, which is the one holding the layer.
    if (picking_) stopPicking();
    area_ = area;
    areaObject_ = areaObject;
}

void ImagePointSelectionWidget::togglePicking() {
    if (picking_)
        stopPicking();
    else
        startPicking();
}

void ImagePointSelectionWidget::startPicking() {
    if (!area_ || !areaObject_) return;
    picking_ = true;
    area_->setupPointSelectionLayer(model_);
    if (manager_) manager_->push(&operation_);
}

void ImagePointSelectionWidget::stopPicking() {
    if (!picking_) return;
    // Cleared first, so a nested call arriving through the manager returns at the check above.
    picking_ = false;
    if (area_ && areaObject_) area_->removePointSelectionLayer();
    if (manager_) manager_->remove(&operation_);
}
