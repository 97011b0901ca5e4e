// The page grid: one cell with its own image area per image of the page, laid out in
// columns and rows, with one current cell.
#pragma once

#include <QList>
#include <QWidget>

#include "documents/VmrImage.h"
#include "panels/VMRParamsFill.h"
#include "views/AbstractImageArea.h"

class ImageArea;
class QGridLayout;
class QWidget;

class PageItemWidget : public QWidget {
    Q_OBJECT
public:
    explicit PageItemWidget(QWidget* parent = nullptr);
    ImageArea* imageArea() const { return area_; }
    void setQuickCorrectVisible(bool visible, bool keepSpace);
    bool quickCorrectVisible() const { return quickVisible_; }

private:
    ImageArea* area_ = nullptr;
    QWidget* quickRow_ = nullptr;
    bool quickVisible_ = false;
};

class PageGridView : public QWidget, public VMRParamsFill {
    Q_OBJECT
    Q_INTERFACES(VMRParamsFill)
public:
    explicit PageGridView(QWidget* parent = nullptr);

    void displayImages(const QList<SharedVmrImage>& images, int nrColumns, int nrRows, int viewMode);
    void resetAllViews();
    void setCurrentImage(const SharedVmrImage& image);
    void setZoomModeAll(int mode);
    void setCurrentViewMode(int mode);
    void setSynchronize(bool on) { synchronize_ = on; }
    bool synchronize() const { return synchronize_; }
    void setupFaceLayers() {}
    void setQuickCorrectValue(int kind, int value);
    int quickCorrectValue(int kind) const { return kind == 0 ? strength_ : 0; }
    void setQuickCorrectVisible(bool visible, bool keepSpace);
    void setCurrentQuickCorrectVisible(bool visible, bool keepSpace);
    QList<ImageArea*> imageAreas() const;
    QList<PageItemWidget*> items() const { return items_; }
    PageItemWidget* currentItem() const;
    int currentIndexOnPage() const { return current_; }
    QList<SharedVmrImage> shownImages() const { return images_; }

    // The grid has no controls of its own to fill parameters from yet.
    void fillParams(QVMRParams* params) override { Q_UNUSED(params); }
    void setParams(const QVMRParams* params) override { Q_UNUSED(params); }

signals:
    void requestCurrentImageChange(int idxOnPage, SharedVmrImage image);
    void activeImageAreaChanged(int idxOnPage, ImageArea* newArea, ImageArea* oldArea);
    void changed(bool moving);
    void quickCorrectChanged(int kind, int button, Qt::KeyboardModifiers modifiers);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ensureItems(int count);
    void makeCurrent(int idx);

    QGridLayout* layout_ = nullptr;
    QList<PageItemWidget*> items_;
    QList<SharedVmrImage> images_;
    int current_ = -1;
    int strength_ = 100;
    bool synchronize_ = false;
};
