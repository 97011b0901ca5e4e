#include "views/PageGridView.h"

#include <QEvent>
#include <QGridLayout>
#include <QVBoxLayout>

#include "views/ImageArea.h"

PageItemWidget::PageItemWidget(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    area_ = new ImageArea(this);
    layout->addWidget(area_, 1);
    quickRow_ = new QWidget(this);
    quickRow_->setFixedHeight(24);
    quickRow_->hide();
    layout->addWidget(quickRow_);
}

void PageItemWidget::setQuickCorrectVisible(bool visible, bool keepSpace) {
    quickVisible_ = visible;
    QSizePolicy policy = quickRow_->sizePolicy();
    policy.setRetainSizeWhenHidden(keepSpace);
    quickRow_->setSizePolicy(policy);
    quickRow_->setVisible(visible);
}

PageGridView::PageGridView(QWidget* parent) : QWidget(parent) {
    layout_ = new QGridLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(2);
}

void PageGridView::ensureItems(int count) {
    while (items_.size() < count) {
        auto* item = new PageItemWidget(this);
        item->installEventFilter(this);
        item->imageArea()->installEventFilter(this);
        items_.append(item);
    }
}

void PageGridView::displayImages(const QList<SharedVmrImage>& images, int nrColumns, int nrRows, int viewMode) {
    const int cells = qMin(images.size(), nrColumns * nrRows);
    ensureItems(cells);
    for (PageItemWidget* item : items_) layout_->removeWidget(item);
    images_ = images.mid(0, cells);
    for (int i = 0; i < items_.size(); ++i) {
        PageItemWidget* item = items_[i];
        if (i < cells) {
            layout_->addWidget(item, i / nrColumns, i % nrColumns);
            item->imageArea()->setViewMode(viewMode == 1 ? ImageArea::ViewDouble : ImageArea::ViewSingle);
            item->imageArea()->setVmrImage(images_[i]);
            item->show();
        } else {
            item->imageArea()->setVmrImage({});
            item->hide();
        }
    }
    if (current_ >= cells || current_ < 0) makeCurrent(cells > 0 ? 0 : -1);
}

void PageGridView::resetAllViews() {
    images_.clear();
    for (PageItemWidget* item : items_) {
        item->imageArea()->setVmrImage({});
        item->hide();
    }
    makeCurrent(-1);
}

void PageGridView::makeCurrent(int idx) {
    if (idx == current_) return;
    ImageArea* oldArea = current_ >= 0 && current_ < items_.size() ? items_[current_]->imageArea() : nullptr;
    current_ = idx;
    ImageArea* newArea = idx >= 0 && idx < items_.size() ? items_[idx]->imageArea() : nullptr;
    if (newArea) emit activeImageAreaChanged(idx, newArea, oldArea);
}

void PageGridView::setCurrentImage(const SharedVmrImage& image) {
    const int idx = images_.indexOf(image);
    if (idx >= 0) makeCurrent(idx);
}

PageItemWidget* PageGridView::currentItem() const {
    if (current_ >= 0 && current_ < items_.size()) return items_[current_];
    return items_.isEmpty() ? nullptr : items_.first();
}

void PageGridView::setZoomModeAll(int mode) {
    for (ImageArea* area : imageAreas()) area->setZoomMode(static_cast<AbstractImageArea::ZoomMode>(mode));
}

void PageGridView::setCurrentViewMode(int mode) {
    if (PageItemWidget* item = currentItem())
        item->imageArea()->setViewMode(mode == 1 ? ImageArea::ViewDouble : ImageArea::ViewSingle);
    if (mode != 2) synchronize_ = false;
}

void PageGridView::setQuickCorrectValue(int kind, int value) {
    if (kind == 0) strength_ = value;
}

void PageGridView::setQuickCorrectVisible(bool visible, bool keepSpace) {
    for (PageItemWidget* item : items_) item->setQuickCorrectVisible(visible, keepSpace);
}

void PageGridView::setCurrentQuickCorrectVisible(bool visible, bool keepSpace) {
    if (PageItemWidget* item = currentItem()) item->setQuickCorrectVisible(visible, keepSpace);
}

QList<ImageArea*> PageGridView::imageAreas() const {
    QList<ImageArea*> areas;
    for (PageItemWidget* item : items_) areas.append(item->imageArea());
    return areas;
}

// A press in another cell asks for that cell's image to become current.
bool PageGridView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        for (int i = 0; i < items_.size() && i < images_.size(); ++i) {
            if ((watched == items_[i] || watched == items_[i]->imageArea()) && i != current_) {
                emit requestCurrentImageChange(i, images_[i]);
                break;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}
