/*
 * Shows two graphics items in the same rectangle, parted by a vertical line that can be dragged.
 * The model holds the position, rectangle, split flag and zoom and signals a change; the view
 * answers by resizing two clippers, the slider by moving its line and handle. Dragging and
 * clicking write the position to the model, and the signals carry it back to both. With the split
 * on, a position one unit left of the rectangle is the parked state: the line is hidden and the
 * right item fills the area.
 */
#include "views/SplitView.h"

#include <QCursor>
#include <QGraphicsLineItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QSvgRenderer>
#include <QTimer>
#include <algorithm>

static void initViewImageResources() {
    static const bool once = [] {
        Q_INIT_RESOURCE(view_images);
        return true;
    }();
    Q_UNUSED(once);
}

// --- SplitViewModel -------------------------------------------------------------

SplitViewModel::SplitViewModel(QObject* parent) : QObject(parent) {}

void SplitViewModel::setSplitterPos(double newPos) {
    if (viewsFuzzyEqual(newPos, m_pos)) return;
    m_pos = newPos;
    emit requestPosChange(newPos);
}

// Keeps the splitter at the same fraction of the width: at 100 in a rectangle from 0 to 400, it
// moves to 200 when the width becomes 800. Without a valid old rectangle it parks at left - 1. The
// rectangle is stored and announced first, so that listeners to the position already see the new
// one.
void SplitViewModel::setSplitRect(QRectF rect) {
    if (viewsFuzzyEqual(rect.left(), m_rect.left()) && viewsFuzzyEqual(rect.top(), m_rect.top()) &&
        viewsFuzzyEqual(rect.width(), m_rect.width()) && viewsFuzzyEqual(rect.height(), m_rect.height()))
        return;
    const QRectF old = m_rect;
    m_rect = rect;
    emit requestRectChange(rect);
    const double pos = old.isValid() ? rect.left() + (rect.width() / old.width()) * (m_pos - old.left())
                                     : rect.left() - 1.0;
    setSplitterPos(pos);
}

void SplitViewModel::setHasSplit(bool hasSplit) {
    if (hasSplit == m_hasSplit) return;
    m_hasSplit = hasSplit;
    emit requestHasSplitChange(hasSplit);
}

void SplitViewModel::setZoom(double zoom) {
    if (viewsFuzzyEqual(zoom, m_zoom)) return;
    m_zoom = zoom;
    emit requestZoomChange(zoom);
}

// --- SplitViewSlider ------------------------------------------------------------

SplitViewSlider::SplitViewSlider(SplitViewModel* model, QGraphicsItem* parent)
    : QGraphicsItemGroup(parent), m_model(model) {
    initViewImageResources();
    m_line = new QGraphicsLineItem(this);
    m_handle = new QGraphicsPixmapItem(this);
    m_animation = new QPropertyAnimation(model, "splitterPos");
    // With the animation as parent and context, the timer and its lambda end when the destructor
    // deletes the animation, so the captured slider is not called afterwards.
    m_returnTimer = new QTimer(m_animation);
    m_returnTimer->setSingleShot(true);
    m_returnTimer->setInterval(kReturnDelayMs);
    QObject::connect(m_returnTimer, &QTimer::timeout, m_animation, [this] {
        animateTo(m_model->splitRect().left() - 1.0);
    });

    QPen pen(QColor(63, 169, 245));
    pen.setWidth(0);
    pen.setCosmetic(true);
    m_line->setPen(pen);

    QPixmap pixmap(150, 150);
    pixmap.fill(Qt::transparent);
    {
        QSvgRenderer renderer(QStringLiteral(":/Style/Images/handle.svg"));
        QPainter painter(&pixmap);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        renderer.render(&painter);
    }
    m_handle->setPixmap(pixmap);
    m_handle->setTransformationMode(Qt::SmoothTransformation);
    m_handle->setOffset(-75, -75);
    m_handle->setCursor(Qt::SizeHorCursor);
    rescale(m_model->zoom());
    const QRectF r = m_model->splitRect();
    m_line->setLine(0, r.top(), 0, r.bottom());

    place(m_model->splitterPos());
    setVisible(m_model->hasSplit());

    // No receiver object ties these lambdas to the slider, so the handles are kept for the
    // destructor to disconnect.
    m_connections << QObject::connect(m_model, &SplitViewModel::requestPosChange, [this](double x) { place(x); })
                  << QObject::connect(m_model, &SplitViewModel::requestRectChange,
                                      [this](QRectF rect) { relayout(rect); })
                  << QObject::connect(m_model, &SplitViewModel::requestHasSplitChange,
                                      [this](bool on) { setVisible(on); })
                  << QObject::connect(m_model, &SplitViewModel::requestZoomChange,
                                      [this](double z) { rescale(z); });
}

SplitViewSlider::~SplitViewSlider() {
    for (const auto& c : m_connections) QObject::disconnect(c);
    delete m_animation;  // takes the return timer with it
}

// The line shows only inside the rectangle, while the item may stand one unit beyond either edge.
// The inner max keeps the upper bound from falling below the lower one, which std::clamp does not
// allow.
void SplitViewSlider::place(double x) {
    const QRectF r = m_model->splitRect();
    m_line->setVisible(r.left() <= x && x <= r.right());
    setPos(std::clamp(x, r.left() - 1.0, std::max(r.left() - 1.0, r.right() + 1.0)), 0);
}

void SplitViewSlider::relayout(const QRectF& rect) {
    prepareGeometryChange();
    m_line->setLine(0, rect.top(), 0, rect.bottom());
    m_handle->setPos(0, rect.bottom() - 40.0 / m_model->zoom());
}

// Cancels the view's zoom: at zoom 2 the 150-pixel picture is scaled by 1/15 to 10 units, which is
// 20 pixels on screen, as at zoom 1. The zoom must not be zero.
void SplitViewSlider::rescale(double zoom) {
    m_handle->setScale(1.0 / (zoom * 7.5));
    m_handle->setPos(0, m_model->splitRect().bottom() - 40.0 / zoom);
}

void SplitViewSlider::animateTo(double target) {
    if (m_animation->state() == QAbstractAnimation::Running) m_animation->stop();
    m_animation->setDuration(kSweepMs);
    m_animation->setStartValue(m_model->splitterPos());
    m_animation->setEndValue(target);
    m_animation->start();
}

void SplitViewSlider::mousePressEvent(QGraphicsSceneMouseEvent* event) {
    event->accept();
}

void SplitViewSlider::mouseMoveEvent(QGraphicsSceneMouseEvent* event) {
    m_dragged = true;
    const QPointF p = parentItem() ? mapToParent(mapFromScene(event->scenePos())) : event->scenePos();
    m_model->setSplitterPos(p.x());
}

void SplitViewSlider::mouseReleaseEvent(QGraphicsSceneMouseEvent* event) {
    Q_UNUSED(event);
    if (!m_dragged) {
        const QRectF r = m_model->splitRect();
        // A click without a drag opens from the parked side to the far right and starts the timer
        // for the way back; from anywhere else it closes to the left.
        if (m_model->splitterPos() <= r.left()) {
            animateTo(r.right() + 1.0);
            m_returnTimer->start();
        } else {
            animateTo(r.left() - 1.0);
        }
    }
    m_dragged = false;
}

// --- SplitView ------------------------------------------------------------------

SplitView::SplitView(QGraphicsItem* parent) : QGraphicsObject(parent), m_model(new SplitViewModel) {
    m_left = new ItemClipper(this);
    m_right = new ItemClipper(this);
    m_slider = new SplitViewSlider(m_model, this);
    setFlag(QGraphicsItem::ItemHasNoContents);
    connect(m_model, &SplitViewModel::requestPosChange, m_model, [this](double pos) {
        updateClips(pos);
        emit splitterPositionChanged(pos);
    });
    connect(m_model, &SplitViewModel::requestRectChange, m_model, [this](QRectF) {
        prepareGeometryChange();
        updateClips(m_model->splitterPos());
    });
    connect(m_model, &SplitViewModel::requestHasSplitChange, m_model,
            [this](bool) { updateClips(m_model->splitterPos()); });
}

SplitView::~SplitView() {
    // The image items belong to the view that handed them over.
    detachChildren(m_left);
    detachChildren(m_right);
    delete m_slider;  // disconnects from the model before it goes
    m_slider = nullptr;
    delete m_model;
}

void SplitView::detachChildren(ItemClipper* clipper) {
    // childItems returns a copy of the list, so items can be removed inside the loop. removeItem
    // also clears the parent and leaves ownership with the caller.
    const auto children = clipper->childItems();
    for (QGraphicsItem* child : children) {
        if (child->scene())
            child->scene()->removeItem(child);
        else
            child->setParentItem(nullptr);
    }
}

// The same two items can be handed over swapped: the old left one is freed before the new one
// moves across from the right clipper.
void SplitView::setItems(QGraphicsItem* left, QGraphicsItem* right) {
    detachChildren(m_left);
    if (left) left->setParentItem(m_left);
    detachChildren(m_right);
    if (right) right->setParentItem(m_right);
}

void SplitView::centerSplitter() {
    m_model->setSplitterPos(m_model->splitRect().center().x());
}

void SplitView::resetSplitter() {
    m_model->setSplitterPos(m_model->splitRect().left() - 1.0);
}

// For a rectangle from 0 to 400 and x = 100 the left clip spans 0 to 100 and the right one 100 to
// 400. With the split off, a is 400 and the left item gets the whole area.
void SplitView::updateClips(double x) {
    const QRectF r = m_model->splitRect();
    const double a = m_model->hasSplit() ? std::clamp(x, r.left(), std::max(r.left(), r.right())) : r.right();
    m_left->setRect(QRectF(r.topLeft(), QPointF(a, r.bottom())));
    m_right->setRect(QRectF(QPointF(a, r.top()), r.bottomRight()));
}
