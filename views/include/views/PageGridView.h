// The page grid: one cell per image of the page, each an image view with a row of
// quick-correction value buttons under it, laid out in columns and rows with one
// current cell whose shown region and divider the others can follow.
#pragma once

#include <QList>
#include <QMetaObject>
#include <QWidget>

#include "controls/QuickCorrectAction.h"
#include "controls/VMRParamsFill.h"
#include "documents/VmrImage.h"
#include "views/ImageArea.h"

// Lays out the images of a page in a grid of cells and ties the cells together around one current
// cell. displayImages takes the images with the number of columns and rows; each cell pairs an
// image area with its value buttons. A cell's quickCorrectChanged does not say which cell sent it,
// so onCellPressed takes the cell as an extra argument beside the press. The grid asks for another
// current image through requestCurrentImageChange and has setCurrentImage and
// currentFileIndexChanged to be told of one.
class ModifierButton;
class QGridLayout;
class QHBoxLayout;
class QVBoxLayout;
class SingleImageArea;

// The cell keeps no image of its own, so setQuickCorrectValues has to be called again whenever the
// buttons should follow an image.
class PageItemWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kExposureCap = 150;

    explicit PageItemWidget(QWidget* parent = nullptr);
    ~PageItemWidget() override;

    void setQuickCorrectValue(int kind, int value);
    int quickCorrectValue(int kind) const;
    void setQuickCorrectVisible(bool visible, bool retainSizeWhenHidden);
    void resetView();
    ImageArea* imageArea() const { return m_imageArea; }
    ModifierButton* quickCorrectButton(int kind) const;
    QWidget* quickCorrectRow() const { return m_quickCorrectButtons; }

public slots:
    void setQuickCorrectValues(SharedVmrImage image);

signals:
    void quickCorrectChanged(QuickCorrectAction action, Qt::MouseButton buttonClicked,
                             Qt::KeyboardModifiers modifiersHeld);

private:
    QVBoxLayout* m_verticalLayout = nullptr;
    ImageArea* m_imageArea = nullptr;
    QWidget* m_quickCorrectButtons = nullptr;
    QHBoxLayout* m_horizontalLayout = nullptr;
    // Five slots, so only indexes 0 to 4 exist; all are null until the buttons are made.
    ModifierButton* m_buttons[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
};

// QWidget has to stay the first base, because moc expects the QObject class there. Q_INTERFACES
// lets qobject_cast find VMRParamsFill from a plain widget pointer.
class PageGridView : public QWidget, public VMRParamsFill {
    Q_OBJECT
    Q_INTERFACES(VMRParamsFill)
public:
    explicit PageGridView(QWidget* parent = nullptr);
    ~PageGridView() override;

    QList<ImageArea*> imageAreas() const;
    void setQuickCorrectValue(int kind, int value);
    void setCurrentQuickCorrectVisible(bool visible, bool retainSizeWhenHidden);
    void setQuickCorrectVisible(bool visible, bool retainSizeWhenHidden);
    void setDisplayModeAll(AbstractImageArea::DisplayMode mode);
    void setZoomModeAll(int mode);
    // Stores the flag only; this call does not align the cells with each other.
    void setSynchronize(bool on) { m_synchronize = on; }
    bool synchronize() const { return m_synchronize; }
    void setCurrentViewMode(ImageArea::ViewMode mode);
    // The cast checks no range, so the number must be that of a real ViewMode. Its result picks
    // the enum overload, so the call does not recurse.
    void setCurrentViewMode(int mode) { setCurrentViewMode(static_cast<ImageArea::ViewMode>(mode)); }
    void resetAllViews();

    // The list is a copy, but its pointers are the live widgets; do not keep them across a rebuild
    // of the cells.
    QList<PageItemWidget*> cells() const { return m_cells; }
    PageItemWidget* currentItem() const { return m_currentCell; }
    // Counts from 0: with the third cell current this gives 2. Without a current cell it gives -1,
    // which must not be used as an index.
    int currentIndexOnPage() const { return m_cells.indexOf(m_currentCell); }
    QList<SharedVmrImage> shownImages() const { return m_images; }
    int columnCount() const { return m_nrColumns; }
    int rowCount() const { return m_nrRows; }

    void fillParams(QVMRParams* params) override;
    void setParams(const QVMRParams* params) override;
    void showDetection(const QVMRParams* params, const VMRDetector* detector) override;

public slots:
    void displayImages(QList<SharedVmrImage> images, int nrColumns, int nrRows, ImageArea::ViewMode viewMode);
    void displayImages(QList<SharedVmrImage> images, int nrColumns, int nrRows);
    void displayImages(QList<SharedVmrImage> images, int nrColumns, int nrRows, int viewMode) {
        displayImages(images, nrColumns, nrRows, static_cast<ImageArea::ViewMode>(viewMode));
    }
    void setCurrentImage(SharedVmrImage image);
    void imageAreaSelected(SingleImageArea* selection);
    void currentFileIndexChanged(int index, int pageNumber, int idxOnPage);
    void setupFaceLayers();

signals:
    void changed(bool moving);
    void quickCorrectChanged(QuickCorrectAction action, Qt::MouseButton buttonClicked,
                             Qt::KeyboardModifiers modifiersHeld);
    void requestCurrentImageChange(int idxOnPage, SharedVmrImage image);
    void activeImageAreaChanged(int idxOnPage, ImageArea* newArea, ImageArea* oldArea);

protected:
    void paintEvent(QPaintEvent* event) override;

private slots:
    void synchronizeShownRegion(QRectF shownRegion);
    void synchronizeSliderPosition(double pos);

private:
    void buildCells(int nrColumns, int nrRows, ImageArea::ViewMode viewMode);
    void connectInnerView(PageItemWidget* cell);
    void makeCurrent(int index);
    void onCellPressed(PageItemWidget* cell, QuickCorrectAction kind, Qt::MouseButton button,
                       Qt::KeyboardModifiers modifiers);

    QGridLayout* m_layout = nullptr;
    QList<PageItemWidget*> m_cells;
    // Points to one of m_cells, so it has to be changed or set to null before that cell is
    // deleted.
    PageItemWidget* m_currentCell = nullptr;
    int m_nrColumns = 0;
    int m_nrRows = 0;
    int m_detectedStrength = 0;
    // Needed beside the number, since a strength of 0 could be a result or just the initial value.
    bool m_detectedStrengthValid = false;
    bool m_synchronize = false;
    QList<SharedVmrImage> m_images;
    // Dropping a handle leaves its connection in place, so disconnect each one before clearing the
    // list, or old signals keep arriving beside the new ones.
    QList<QMetaObject::Connection> m_imageConnections;
    QList<QMetaObject::Connection> m_currentConnections;
    // Holds one connection at most. Assigning a new handle does not break the old connection, so
    // disconnect that first; disconnecting an unset handle does nothing.
    QMetaObject::Connection m_pendingPress;
};
