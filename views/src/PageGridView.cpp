/*
 * Shows one page of images as a grid of cells, each with an image area and five value buttons, and
 * keeps one cell current. Images enter through displayImages(), which fills cells and m_images in
 * the same order; a rebuilt grid has no current cell until makeCurrent() runs again. Selecting is
 * a round trip: using another cell merely sends a request, and the answer arrives through
 * setCurrentImage() or currentFileIndexChanged(). Region and divider moves flow from the current
 * cell to the others while m_synchronize is set. The buttons themselves hold the numbers that
 * fillParams() reads back.
 */
#include "views/PageGridView.h"

#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "documents/AppStateManager.h"
#include "documents/ImageModel.h"
#include "model/QVMRParams.h"
#include "presets/Preset.h"
#include "views/DoubleImageArea.h"
#include "views/ModifierButton.h"
#include "views/SingleImageArea.h"

// Outside any namespace, as the resource initialiser requires.
static void initBrowsingResources() {
    static const bool once = [] {
        // Resources in a static library are not registered by themselves. The static initialiser
        // runs this once, however many cells are built.
        Q_INIT_RESOURCE(browsing);
        return true;
    }();
    Q_UNUSED(once);
}

namespace {

// The view whose scene a cell's regions and divider are measured in.
QGraphicsView* sceneViewOf(PageItemWidget* cell) {
    // A pair is measured by its left view. A null cell or another kind of inner widget gives null,
    // which callers must test for.
    if (!cell) return nullptr;
    QWidget* inner = cell->imageArea()->innerAreaWidget();
    if (auto* single = qobject_cast<SingleImageArea*>(inner)) return single;
    if (auto* pair = qobject_cast<DoubleImageArea*>(inner)) return pair->leftView();
    return nullptr;
}

// Divider moves on other cells must not start another round of following.
bool g_synchronizingSlider = false;

}  // namespace

// --- PageItemWidget --------------------------------------------------------------------

PageItemWidget::PageItemWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("PageItemWidget"));
    setWindowTitle(QString());
    resize(528, 62);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAccessibleName(tr("pageItemWidget"));

    m_verticalLayout = new QVBoxLayout(this);
    m_verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    m_verticalLayout->setSpacing(0);
    // The one-pixel margin leaves room for the frame that PageGridView paints around the current
    // image area.
    m_verticalLayout->setContentsMargins(1, 1, 1, 1);

    m_imageArea = new ImageArea(this);
    m_imageArea->setObjectName(QStringLiteral("imageArea"));
    m_imageArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_imageArea->setAccessibleName(tr("pageItemWidget/imageArea"));
    m_verticalLayout->addWidget(m_imageArea);

    m_quickCorrectButtons = new QWidget(this);
    m_quickCorrectButtons->setObjectName(QStringLiteral("quickCorrectButtons"));
    m_quickCorrectButtons->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    m_quickCorrectButtons->setAutoFillBackground(false);
    m_horizontalLayout = new QHBoxLayout(m_quickCorrectButtons);
    m_horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    m_horizontalLayout->setSpacing(1);
    m_horizontalLayout->setSizeConstraint(QLayout::SetMinimumSize);
    m_horizontalLayout->setContentsMargins(0, 2, 0, 4);
    m_horizontalLayout->addItem(new QSpacerItem(0, 20, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum));

    // The order here must match the values of QuickCorrectAction: the position is cast to that
    // type when a button is pressed, and the same constants serve as indexes into m_buttons.
    static const char* const names[5] = {"strengthButton", "exposureButton", "redChannelButton", "greenChannelButton",
                                         "blueChannelButton"};
    const QString labels[5] = {tr("S"), tr("E"), tr("R"), tr("G"), tr("B")};
    for (int kind = 0; kind < 5; ++kind) {
        auto* button = new ModifierButton(m_quickCorrectButtons);
        button->setObjectName(QString::fromLatin1(names[kind]));
        button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        button->setMinimumSize(46, 20);
        QFont font = button->font();
        font.setPointSize(12);
        button->setFont(font);
        button->setFlat(true);
        button->setText(labels[kind] + QStringLiteral(": 0"));
        button->setAccessibleName(tr("pageItemWidget/") + QString::fromLatin1(names[kind]));
        // arg() replaces the lowest marker, so "%1: %2" becomes "S: %2" for the first button and
        // the second marker stays open for the value.
        button->setFormat(QStringLiteral("%1: %2").arg(labels[kind], 0, QLatin1Char(' ')));
        connect(button, &ModifierButton::clicked, this,
                [this, kind](Qt::MouseButton mouseButton, Qt::KeyboardModifiers modifiers) {
                    emit quickCorrectChanged(static_cast<QuickCorrectAction>(kind), mouseButton, modifiers);
                });
        m_horizontalLayout->addWidget(button);
        m_buttons[kind] = button;
    }
    m_horizontalLayout->addItem(new QSpacerItem(0, 20, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum));
    m_verticalLayout->addWidget(m_quickCorrectButtons);

    initBrowsingResources();
    QFile css(QStringLiteral(":/Style/quickcorrect-styles.css"));
    // A style sheet that cannot be opened is no error; the cell then keeps its default look.
    if (css.open(QIODevice::ReadOnly)) setStyleSheet(QString::fromUtf8(css.readAll()));
    m_imageArea->setDisplayMode(AbstractImageArea::DisplaySplit);
}

PageItemWidget::~PageItemWidget() = default;

// The setter and getter below rely on this range check: for a kind outside 0 to 4 the one does
// nothing and the other returns 0.
ModifierButton* PageItemWidget::quickCorrectButton(int kind) const {
    return kind >= 0 && kind < 5 ? m_buttons[kind] : nullptr;
}

void PageItemWidget::setQuickCorrectValue(int kind, int value) {
    ModifierButton* button = quickCorrectButton(kind);
    if (!button) return;
    // Exposure alone is limited, and at its upper end only, so reading the value back may give
    // less than was set.
    if (kind == QuickCorrectExposure) value = qMin(value, kExposureCap);
    button->setValue(value);
}

int PageItemWidget::quickCorrectValue(int kind) const {
    const ModifierButton* button = quickCorrectButton(kind);
    return button ? button->value().toInt() : 0;
}

// The policy is set before the row is hidden. With the size retained the image area keeps its
// height; otherwise it can grow into the free space.
void PageItemWidget::setQuickCorrectVisible(bool visible, bool retainSizeWhenHidden) {
    QSizePolicy policy = m_quickCorrectButtons->sizePolicy();
    policy.setRetainSizeWhenHidden(retainSizeWhenHidden);
    m_quickCorrectButtons->setSizePolicy(policy);
    m_quickCorrectButtons->setVisible(visible);
}

// Passes a null image to the image area; the buttons keep their last numbers.
void PageItemWidget::resetView() {
    m_imageArea->setVmrImage(SharedVmrImage());
}

// The strength button takes its number from uberParams(), while the exposure button takes
// strength(). If uberParams() or the preset is null, the buttons fed by it stay as they were. It
// also serves as a slot, so the numbers follow editedLowResUpdated.
void PageItemWidget::setQuickCorrectValues(SharedVmrImage image) {
    if (!image) return;
    if (image->uberParams()) setQuickCorrectValue(QuickCorrectStrength, image->uberParams()->value);
    setQuickCorrectValue(QuickCorrectExposure, image->strength());
    if (const QSharedPointer<Preset> preset = image->preset()) {
        const VMRParams* layer = preset->layerParams(0);
        setQuickCorrectValue(QuickCorrectRed, layer->iDeltaR);
        setQuickCorrectValue(QuickCorrectGreen, layer->iDeltaG);
        setQuickCorrectValue(QuickCorrectBlue, layer->iDeltaB);
    }
}

// --- PageGridView ----------------------------------------------------------------------

PageGridView::PageGridView(QWidget* parent) : QWidget(parent) {
    m_layout = new QGridLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(1);
    // The first cell must exist before makeCurrent(0), which ignores an index that has no cell.
    buildCells(1, 1, ImageArea::ViewSingle);
    makeCurrent(0);
    connect(AppStateManager::instance(), &AppStateManager::faceStateChanged, this, &PageGridView::setupFaceLayers);
}

// The connected lambdas use members of this class, and those are destroyed before the QObject base
// drops its connections, so the links are cut here first.
PageGridView::~PageGridView() {
    disconnect(m_pendingPress);
    for (const QMetaObject::Connection& c : m_imageConnections) disconnect(c);
}

QList<ImageArea*> PageGridView::imageAreas() const {
    QList<ImageArea*> areas;
    for (PageItemWidget* cell : m_cells) areas.append(cell->imageArea());
    return areas;
}

// With the same columns and rows the cells, and the current one among them, are kept; viewMode is
// applied just to cells built here.
void PageGridView::buildCells(int nrColumns, int nrRows, ImageArea::ViewMode viewMode) {
    if (nrColumns == m_nrColumns && nrRows == m_nrRows) return;
    m_nrColumns = nrColumns;
    m_nrRows = nrRows;
    // The old cells live on until the event loop deletes them, so their links are cut and they are
    // hidden at once. Deleting them directly could destroy a cell whose signal led to this
    // rebuild.
    for (const QMetaObject::Connection& c : m_currentConnections) disconnect(c);
    m_currentConnections.clear();
    for (PageItemWidget* cell : m_cells) {
        m_layout->removeWidget(cell);
        cell->hide();
        cell->deleteLater();
    }
    m_cells.clear();
    m_currentCell = nullptr;
    for (int i = 0; i < nrColumns * nrRows; ++i) {
        auto* cell = new PageItemWidget(this);
        cell->imageArea()->setViewMode(viewMode);
        // Cells fill row by row: with 3 columns, cell 4 goes to row 1, column 1.
        m_layout->addWidget(cell, i / nrColumns, i % nrColumns);
        m_cells.append(cell);
        connectInnerView(cell);
        connect(cell, &PageItemWidget::quickCorrectChanged, this,
                [this, cell](QuickCorrectAction kind, Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
                    onCellPressed(cell, kind, button, modifiers);
                });
    }
}

// The inner view is replaced when the cell's view mode changes; its connections go
// with it and are made again for the new one.
void PageGridView::connectInnerView(PageItemWidget* cell) {
    // The unique connections mean that a repeated call for the same inner view adds no second
    // link. In a pair it is the right view that feeds the buttons.
    QWidget* inner = cell->imageArea()->innerAreaWidget();
    if (auto* single = qobject_cast<SingleImageArea*>(inner)) {
        connect(single, &SingleImageArea::imageAreaSelected, this, &PageGridView::imageAreaSelected,
                Qt::UniqueConnection);
        connect(single, &SingleImageArea::editedLowResUpdated, cell, &PageItemWidget::setQuickCorrectValues,
                Qt::UniqueConnection);
    } else if (auto* pair = qobject_cast<DoubleImageArea*>(inner)) {
        connect(pair->rightView(), &SingleImageArea::editedLowResUpdated, cell, &PageItemWidget::setQuickCorrectValues,
                Qt::UniqueConnection);
    }
}

void PageGridView::displayImages(QList<SharedVmrImage> images, int nrColumns, int nrRows) {
    displayImages(images, nrColumns, nrRows, ImageArea::ViewSingle);
}

void PageGridView::displayImages(QList<SharedVmrImage> images, int nrColumns, int nrRows,
                                 ImageArea::ViewMode viewMode) {
    buildCells(nrColumns, nrRows, viewMode);
    // Without this, an image shown again and again would collect one more watch each time.
    for (const QMetaObject::Connection& c : m_imageConnections) disconnect(c);
    m_imageConnections.clear();
    m_images.clear();
    // More images than cells: the page shows what fits.
    const int shown = qMin(images.size(), m_cells.size());
    for (int i = 0; i < shown; ++i) {
        PageItemWidget* cell = m_cells[i];
        const SharedVmrImage& image = images[i];
        cell->show();
        cell->imageArea()->setVmrImage(image);
        cell->setQuickCorrectValues(image);
        m_images.append(image);
        if (image) {
            // The lambda holds the bare address and merely compares it. A shared pointer captured
            // there would keep the image alive for as long as the connection exists.
            VmrImage* raw = image.data();
            m_imageConnections << connect(raw, &QObject::destroyed, this, [this, raw] {
                // Runs backwards because removeAt() shifts the entries behind the removed one.
                for (int k = m_images.size() - 1; k >= 0; --k)
                    if (m_images[k].data() == raw) m_images.removeAt(k);
            });
        }
    }
    for (int i = shown; i < m_cells.size(); ++i) {
        PageItemWidget* cell = m_cells[i];
        // A hidden cell keeps its place, so 3 images in a 2 by 2 grid stay the size they would
        // have among four.
        QSizePolicy policy = cell->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        cell->setSizePolicy(policy);
        cell->hide();
    }
}

// The order matters: the old cell is unlinked, the pointer moved, the signal sent and the new cell
// linked last. Receivers therefore find the new cell already current. The old area is null for the
// first cell made current after a rebuild.
void PageGridView::makeCurrent(int index) {
    if (index < 0 || index >= m_cells.size() || m_cells[index] == m_currentCell) return;
    ImageArea* oldArea = nullptr;
    if (m_currentCell) {
        oldArea = m_currentCell->imageArea();
        for (const QMetaObject::Connection& c : m_currentConnections) disconnect(c);
        m_currentConnections.clear();
    }
    m_currentCell = m_cells[index];
    ImageArea* newArea = m_currentCell->imageArea();
    emit activeImageAreaChanged(index, newArea, oldArea);
    // A nested makeCurrent() has already made its own connections; going on would link this view
    // to a cell that is no longer current.
    if (m_currentCell != m_cells.value(index)) return;  // a receiver changed it meanwhile
    m_currentConnections << connect(newArea, &ImageArea::shownRegionChanged, this, &PageGridView::synchronizeShownRegion);
    // The string form is looked up at run time, which is needed because the inner view is a plain
    // QWidget pointer to one of two classes.
    m_currentConnections << connect(newArea->innerAreaWidget(), SIGNAL(sliderPositionChanged(double)), this,
                                    SLOT(synchronizeSliderPosition(double)));
    // Repaints the frame, which paintEvent() draws around the current cell.
    update();
}

void PageGridView::setCurrentImage(SharedVmrImage image) {
    for (int i = 0; i < m_images.size(); ++i) {
        if (m_images[i] == image) {
            makeCurrent(i);
            return;
        }
    }
}

void PageGridView::currentFileIndexChanged(int index, int pageNumber, int idxOnPage) {
    Q_UNUSED(index);
    Q_UNUSED(pageNumber);
    // A position of -1, or one beyond the cells, is ignored by makeCurrent(), so the current cell
    // stays.
    makeCurrent(idxOnPage);
}

void PageGridView::imageAreaSelected(SingleImageArea* selection) {
    if (m_currentCell && m_currentCell->imageArea()->innerAreaWidget() == selection) return;
    for (int i = 0; i < m_cells.size(); ++i) {
        if (m_cells[i]->imageArea()->innerAreaWidget() != selection) continue;
        // The cell does not become current here; that happens when the request is answered. A cell
        // without an image requests nothing.
        if (i < m_images.size()) emit requestCurrentImageChange(i, m_images[i]);
        return;
    }
}

void PageGridView::onCellPressed(PageItemWidget* cell, QuickCorrectAction kind, Qt::MouseButton button,
                                 Qt::KeyboardModifiers modifiers) {
    if (cell == m_currentCell) {
        emit quickCorrectChanged(kind, button, modifiers);
        emit changed(false);
        return;
    }
    const int index = m_cells.indexOf(cell);
    if (index < 0 || index >= m_images.size()) return;
    // The step applies once the main window has made that cell's image current.
    disconnect(m_pendingPress);
    // The grid may be rebuilt before the answer comes; the guarded pointer turns null once the
    // cell is deleted.
    QPointer<PageItemWidget> target(cell);
    // Connected before the request is sent, because a receiver may switch cells within that very
    // emit. One press waits at a time, and a newer one replaces it.
    m_pendingPress = connect(this, &PageGridView::activeImageAreaChanged, this,
                             [this, target, kind, button, modifiers](int, ImageArea* newArea, ImageArea*) {
                                 if (!target || newArea != target->imageArea()) return;
                                 // Cut before the step is sent, so that it applies once even if
                                 // its receiver switches cells again.
                                 disconnect(m_pendingPress);
                                 emit quickCorrectChanged(kind, button, modifiers);
                             });
    emit requestCurrentImageChange(index, m_images[index]);
}

void PageGridView::synchronizeShownRegion(QRectF shownRegion) {
    if (!m_synchronize || !m_currentCell) return;
    QGraphicsView* currentView = sceneViewOf(m_currentCell);
    ImageModel* currentModel = m_currentCell->imageArea()->imageModel();
    if (!currentView || !currentModel) return;
    // The region arrives in image coordinates; the cells' scenes may be turned or
    // flipped differently, so it crosses over as a part of the scene.
    const QRectF unit = toUnitRect(currentView, currentModel->transform().mapRect(shownRegion));
    bool allCells = true;
    for (PageItemWidget* cell : m_cells) {
        if (cell == m_currentCell) continue;
        QGraphicsView* view = sceneViewOf(cell);
        if (!view) {
            // One cell without a known view ends the pass and leaves the divider alone, whereas a
            // cell without a model is just skipped.
            allCells = false;
            break;
        }
        ImageModel* model = cell->imageArea()->imageModel();
        if (!model) continue;
        const QRectF scene = fromUnitRect(view, unit);
        if (scene.isEmpty()) continue;
        // The inverse transform turns the scene part back into this cell's own image coordinates.
        // If the current cell shows the left half of its scene, this one shows the left half of
        // its own, whatever the image size. No echo follows, as shownRegionChanged is connected
        // for the current cell alone.
        cell->imageArea()->setShownRegion(model->transform().inverted().mapRect(scene));
    }
    // The others' regions have moved, so their dividers are placed again within them.
    if (allCells) synchronizeSliderPosition(m_currentCell->imageArea()->sliderPosition());
}

void PageGridView::synchronizeSliderPosition(double pos) {
    if (!m_currentCell) return;
    ImageArea* current = m_currentCell->imageArea();
    if (current->displayMode() != AbstractImageArea::DisplaySplit || !m_synchronize || g_synchronizingSlider) return;
    const QRectF region = current->shownRegion();
    // A valid QRectF has a width above zero, which the division below needs.
    if (!region.isValid()) return;
    const double fraction = (pos - region.left()) / region.width();
    // The flag is shared by all grid views, and nothing between setting and clearing it may return
    // early, or divider following would stay off.
    g_synchronizingSlider = true;
    for (PageItemWidget* cell : m_cells) {
        if (cell == m_currentCell) continue;
        const QRectF other = cell->imageArea()->shownRegion();
        cell->imageArea()->setSliderPosition(other.left() + fraction * other.width());
    }
    g_synchronizingSlider = false;
}

// The SFB layers follow showControlPoints() on every cell, the FD layers follow
// showDetectedFaces() on the current one.
void PageGridView::setupFaceLayers() {
    AppStateManager* state = AppStateManager::instance();
    for (PageItemWidget* cell : m_cells) {
        if (state->showControlPoints())
            cell->imageArea()->setupSFBFacesLayers();
        else
            cell->imageArea()->removeSFBFacesLayers();
    }
    if (!m_currentCell) return;
    m_currentCell->imageArea()->removeFDFacesLayers();
    if (state->showDetectedFaces()) m_currentCell->imageArea()->setupFDFacesLayers();
}

void PageGridView::paintEvent(QPaintEvent* event) {
    Q_UNUSED(event);
    if (m_cells.size() < 2 || !m_currentCell) return;
    ImageArea* area = m_currentCell->imageArea();
    QPainter painter(this);
    painter.setPen(QPen(QColor(69, 197, 227), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    // Child widgets are painted over their parent, so the inner half of the two-pixel line is
    // covered by the image area and the outer pixel is what remains to be seen.
    painter.drawRect(QRect(area->mapTo(this, QPoint(0, 0)), area->size()));
}

void PageGridView::setQuickCorrectValue(int kind, int value) {
    // Silences the grid's own signals, not those of the cell or button. The blocker restores the
    // state it found, so a caller that is already blocking stays blocked.
    const QSignalBlocker blocker(this);
    if (m_currentCell) m_currentCell->setQuickCorrectValue(kind, value);
}

void PageGridView::setCurrentQuickCorrectVisible(bool visible, bool retainSizeWhenHidden) {
    if (m_currentCell) m_currentCell->setQuickCorrectVisible(visible, retainSizeWhenHidden);
}

void PageGridView::setQuickCorrectVisible(bool visible, bool retainSizeWhenHidden) {
    for (PageItemWidget* cell : m_cells) cell->setQuickCorrectVisible(visible, retainSizeWhenHidden);
}

// Dividers are synchronised in DisplaySplit alone, so choosing another mode also suspends
// synchronizeSliderPosition().
void PageGridView::setDisplayModeAll(AbstractImageArea::DisplayMode mode) {
    for (PageItemWidget* cell : m_cells) cell->imageArea()->setDisplayMode(mode);
}

// The number is cast without a check, so the caller must pass a value of ZoomMode.
void PageGridView::setZoomModeAll(int mode) {
    for (PageItemWidget* cell : m_cells)
        cell->imageArea()->setZoomMode(static_cast<AbstractImageArea::ZoomMode>(mode));
}

void PageGridView::setCurrentViewMode(ImageArea::ViewMode mode) {
    // Cleared ahead of the early returns, so the cells stop following each other even if the mode
    // turns out to be unchanged.
    m_synchronize = false;
    if (!m_currentCell) return;
    ImageArea* area = m_currentCell->imageArea();
    if (area->viewMode() == mode) return;
    // This replaces the inner view. The shownRegionChanged link sits on the image area itself and
    // survives.
    area->setViewMode(mode);
    connectInnerView(m_currentCell);
    // The divider connection belonged to the replaced inner view.
    m_currentConnections << connect(area->innerAreaWidget(), SIGNAL(sliderPositionChanged(double)), this,
                                    SLOT(synchronizeSliderPosition(double)));
}

// m_images and the current cell are left as they are.
void PageGridView::resetAllViews() {
    for (PageItemWidget* cell : m_cells) cell->resetView();
}

// Writes back the three channel offsets of the first layer. The exposure button is left out: it
// may show a capped or detected number instead of the layer's own strength.
void PageGridView::fillParams(QVMRParams* params) {
    if (!params || params->layerCount() < 1 || !m_currentCell) return;
    VMRParams& layer = params->block(0);
    layer.iDeltaR = m_currentCell->quickCorrectValue(QuickCorrectRed);
    layer.iDeltaG = m_currentCell->quickCorrectValue(QuickCorrectGreen);
    layer.iDeltaB = m_currentCell->quickCorrectValue(QuickCorrectBlue);
}

void PageGridView::setParams(const QVMRParams* params) {
    const QSignalBlocker blocker(this);
    if (!params || params->layerCount() < 1) return;
    const VMRParams& layer = params->block(0);
    // With ASSOn set, a remembered detection wins over the layer: strength 40 and a detected 65
    // give 65, or 40 if no detection is valid. The exposure cap still applies afterwards.
    const int exposure = layer.ASSOn && m_detectedStrengthValid ? m_detectedStrength : layer.strength;
    setQuickCorrectValue(QuickCorrectExposure, exposure);
    setQuickCorrectValue(QuickCorrectRed, layer.iDeltaR);
    setQuickCorrectValue(QuickCorrectGreen, layer.iDeltaG);
    setQuickCorrectValue(QuickCorrectBlue, layer.iDeltaB);
}

// Remembers the reported strength as well as showing it, so that a later setParams() does not put
// the layer's number back while ASSOn is set.
void PageGridView::showDetection(const QVMRParams* params, const VMRDetector* detector) {
    const QSignalBlocker blocker(this);
    if (params && params->layerCount() > 0 && params->block(0).ASSOn && detector && detector->strengthReported &&
        m_currentCell) {
        m_currentCell->setQuickCorrectValue(QuickCorrectExposure, detector->reportedStrength);
        m_detectedStrength = detector->reportedStrength;
        m_detectedStrengthValid = true;
        return;
    }
    // The button keeps its number for now; the next setParams() falls back to the layer's
    // strength.
    m_detectedStrengthValid = false;
}
