// The "Place Center" button: while it is checked, the image area shows a point layer
// on which the user picks a point of the image; the button keeps that point.
#pragma once

#include <QPointF>
#include <QPointer>
#include <QPushButton>

#include "views/GlobalOperationsManager.h"
#include "views/ImagePointSelectionModel.h"

class AbstractImageArea;

class ImagePointSelectionWidget : public QPushButton {
    Q_OBJECT
public:
    explicit ImagePointSelectionWidget(QWidget* parent = nullptr);
    ~ImagePointSelectionWidget() override;

    QPointF point() const { return model_->point(); }
    void setPoint(QPointF point);
    ImagePointSelectionModel* model() const { return model_; }

    // The area on which the point layer is shown; null makes clicks do nothing.
    void setImageArea(AbstractImageArea* area, QObject* areaObject);
    void setGlobalOperationsManager(GlobalOperationsManager* manager) { manager_ = manager; }
    bool isPicking() const { return picking_; }

signals:
    void selectedPointChanged(QPointF point, bool moving);

private:
    void togglePicking();
    void startPicking();
    void stopPicking();

    ImagePointSelectionModel* model_;
    AbstractImageArea* area_ = nullptr;
    QPointer<QObject> areaObject_;
    QPointer<GlobalOperationsManager> manager_;
    GlobalOperation operation_;
    bool picking_ = false;
};
