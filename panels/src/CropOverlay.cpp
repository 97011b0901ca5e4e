/*
 * Shows a crop rectangle over the area a picture occupies and lets the mouse move, resize, redraw
 * and scale it. The rectangle is held in widget pixels, while callers set and read it as fractions
 * of the image area; with that area empty the conversion yields an empty rectangle, so
 * setMaxCropSize has to come before setCropRect. A press picks a drag mode from the nearby edges
 * and the aspect lock, moves apply that mode to what the press saved, and release ends it.
 */
#include "panels/CropOverlay.h"

#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace {

constexpr double kRatioTolerance = 1e-12;

// |a - b| x 1e12 <= min(|a|, |b|): equal up to the last few bits of a double.
bool fuzzyEqual(double a, double b) {
    return std::abs(a - b) * 1e12 <= std::min(std::abs(a), std::abs(b));
}

double ratioOf(const QRectF& r) {
    // A flat rectangle yields 0, which usableRatio rejects before it can become ratio_.
    return r.height() == 0.0 ? 0.0 : r.width() / r.height();
}

QPointF clampPoint(const QPointF& p, const QRectF& r) {
    return QPointF(std::max(r.left(), std::min(r.right(), p.x())), std::max(r.top(), std::min(r.bottom(), p.y())));
}

// A segment's rectangle (zero width or height) grown by the hit distance, edges included.
QRectF band(const QPointF& a, const QPointF& b) {
    const double d = CropOverlay::kHitDistance;
    return QRectF(a, b).normalized().adjusted(-d, -d, d, d);
}

// Projection of p onto the line through a with direction d.
QPointF project(const QPointF& p, const QPointF& a, const QPointF& d) {
    const QPointF v = p - a;
    // t is the dot product of v and d over the squared length of d, so d needs no normalising but
    // must not be zero. With a = (0, 0), d = (1, -1) and p = (4, 0), t is 4 / 2 = 2 and the result
    // is (2, -2).
    const double t = (v.x() * d.x() + v.y() * d.y()) / (d.x() * d.x() + d.y() * d.y());
    return a + d * t;
}

double distance(const QPointF& a, const QPointF& b) {
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

// The point where segments p1-p2 and q1-q2 meet, when they do.
bool segmentIntersection(const QPointF& p1, const QPointF& p2, const QPointF& q1, const QPointF& q2, QPointF* out) {
    const QPointF r = p2 - p1;
    const QPointF s = q2 - q1;
    const double denom = r.x() * s.y() - r.y() * s.x();
    // A zero cross product means parallel segments, which count as not meeting even if they
    // overlap. out is then left unwritten.
    if (denom == 0.0) return false;
    const QPointF qp = q1 - p1;
    const double t = (qp.x() * s.y() - qp.y() * s.x()) / denom;
    const double u = (qp.x() * r.y() - qp.y() * r.x()) / denom;
    // t and u run from 0 to 1 along their segments. The slack accepts a hit at an end point that
    // rounding pushed just outside.
    const double eps = 1e-9;
    if (t < -eps || t > 1.0 + eps || u < -eps || u > 1.0 + eps) return false;
    *out = p1 + r * t;
    return true;
}

}  // namespace

CropOverlay::CropOverlay(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("cropOverlay"));
    // No background is painted, so the picture beneath stays visible.
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(false);
    fillImage();
}

// Half an inch in pixels, 48 at 96 dpi. The lower bound of 1 matters because paintGuide loops
// while k * spacing is below a limit, and a spacing of 0 would not end.
int CropOverlay::gridSpacing(int dpi) {
    return std::max(1, dpi / 2);
}

// With the image at (100, 50) sized 400 x 200, a crop at (200, 100) sized 200 x 100 becomes (0.25,
// 0.25, 0.5, 0.5).
QRectF CropOverlay::relative(const QRectF& r) const {
    const QRectF& i = imageRect_;
    if (i.isEmpty()) return QRectF();
    return QRectF((r.x() - i.x()) / i.width(), (r.y() - i.y()) / i.height(), r.width() / i.width(),
                  r.height() / i.height());
}

QRectF CropOverlay::absolute(const QRectF& r) const {
    const QRectF& i = imageRect_;
    if (i.isEmpty()) return QRectF();
    return QRectF(i.x() + r.x() * i.width(), i.y() + r.y() * i.height(), r.width() * i.width(),
                  r.height() * i.height());
}

// Cuts the rectangle at the image border instead of shifting it, so its ratio can change.
QRectF CropOverlay::clampCorners(const QRectF& r) const {
    return QRectF(clampPoint(r.topLeft(), imageRect_), clampPoint(r.bottomRight(), imageRect_));
}

// Shifts the crop without resizing it. If it is larger than the image, the outer max wins and the
// top left corners coincide.
void CropOverlay::keepInside() {
    const double x = std::max(imageRect_.left(), std::min(imageRect_.right() - cropRect_.width(), cropRect_.x()));
    const double y = std::max(imageRect_.top(), std::min(imageRect_.bottom() - cropRect_.height(), cropRect_.y()));
    cropRect_.moveTo(x, y);
}

// Locked, the crop becomes the largest centred rectangle of ratio_: 400 x 400 for ratio 1 in a 600
// x 400 image. Free, it covers the whole image.
void CropOverlay::fillImage() {
    const QSizeF size = QSizeF(ratio_, 1.0).scaled(imageRect_.size(),
                                                    aspectLocked_ ? Qt::KeepAspectRatio : Qt::IgnoreAspectRatio);
    cropRect_ = QRectF(QPointF(), size);
    cropRect_.moveCenter(imageRect_.center());
}

// Enlarges the crop to at least s both ways. QSizeF::scaled returns the target itself for a size
// with a zero side, so an empty crop becomes an s x s square even when locked; the corner drag or
// its release then gives it ratio_.
void CropOverlay::growTo(double s) {
    const QSizeF size = cropRect_.size();
    cropRect_.setSize(size.scaled(size.expandedTo(QSizeF(s, s)),
                                  aspectLocked_ ? Qt::KeepAspectRatioByExpanding : Qt::IgnoreAspectRatio));
    keepInside();
}

// Fits ratio_ inside the present size from the top left corner, so the crop can shrink but not
// grow. With ratio 2, 300 x 100 becomes 200 x 100 and 150 x 100 becomes 150 x 75.
void CropOverlay::reimposeRatio() {
    const double h = cropRect_.height();
    cropRect_.setSize(QSizeF(h * ratio_, h).scaled(cropRect_.size(), Qt::KeepAspectRatio));
}

// Refits the image area to the parent. The stale test and the fractions must be taken before
// imageRect_ is overwritten, since both need the old area. With unchanged proportions the crop
// keeps its fractions; otherwise, as when the old area was empty, fillImage resets it.
void CropOverlay::layoutOverlay() {
    const bool stale = !maxCropSize_.isEmpty() &&
                       std::abs(maxCropSize_.width() / maxCropSize_.height() - ratioOf(imageRect_)) > kRatioTolerance;
    const QRectF rel = relative(cropRect_);
    const QSize parentSize = parentWidget() ? parentWidget()->size() : size();
    widgetRect_ = QRectF(QPointF(), QSizeF(parentSize));
    QSizeF imageSize(0.0, 0.0);
    if (!maxCropSize_.isEmpty())
        imageSize = maxCropSize_.scaled(QSizeF(parentSize.width() - kImageMargin, parentSize.height() - kImageMargin),
                                        Qt::KeepAspectRatio);
    imageRect_ = QRectF(QPointF(), imageSize);
    imageRect_.moveCenter(widgetRect_.center());
    if (stale)
        fillImage();
    else
        cropRect_ = absolute(rel);
    resize(parentSize);
}

void CropOverlay::setMaxCropSize(QSizeF maxSize) {
    auto differs = [](double a, double b) { return std::abs(a - b) * 1e12 > std::min(std::abs(a), std::abs(b)); };
    if (!differs(maxSize.width(), maxCropSize_.width()) && !differs(maxSize.height(), maxCropSize_.height())) return;
    maxCropSize_ = maxSize;
    layoutOverlay();
}

// A ratio the locked drags can divide by.
static bool usableRatio(double r) {
    // NaN fails the first comparison and infinity the second.
    return r > 0.0 && std::isfinite(r);
}

void CropOverlay::setCropRect(RectFrame newCropRect) {
    // Converted first because a locked ratio is one of pixels: 0.5 x 0.5 of a 600 x 400 image is
    // 300 x 200, ratio 1.5.
    cropRect_ = absolute(newCropRect.toRectF());
    // A flat rectangle has no ratio to keep; the previous one stays.
    if (aspectLocked_ && usableRatio(ratioOf(cropRect_))) ratio_ = ratioOf(cropRect_);
    update();
}

// Locks the ratio. A crop that already has it stays where it is; another is replaced by the
// largest centred fit.
void CropOverlay::setAspectRatio(double ratio) {
    if (!usableRatio(ratio)) return;
    ratio_ = ratio;
    aspectLocked_ = true;
    if (fuzzyEqual(cropRect_.width(), cropRect_.height() * ratio)) return;
    fillImage();
    update();
}

// The lock is read at the next press, so a drag in progress keeps its mode.
void CropOverlay::setFreeAspect() {
    aspectLocked_ = false;
}

void CropOverlay::resetCrop() {
    aspectLocked_ = true;
    if (usableRatio(ratioOf(imageRect_))) ratio_ = ratioOf(imageRect_);
    fillImage();
    update();
}

void CropOverlay::setGuideStyle(int style) {
    guideStyle_ = style;
    update();
}

QRectF CropOverlay::cropRect() const {
    return relative(cropRect_);
}

void CropOverlay::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    layoutOverlay();
}

// Inside the crop and clear of the edge bands a press starts a move, on a band a resize, and
// elsewhere a new rectangle. Clamping makes a press in the margin act at the nearest border point.
void CropOverlay::mousePressEvent(QMouseEvent* event) {
    event->accept();
    pressed_ = true;
    const QPointF p = clampPoint(QPointF(event->pos()), imageRect_);
    const double d = kHitDistance;
    const QRectF& c = cropRect_;
    const bool near = c.adjusted(-d, -d, d, d).contains(p);
    const bool inLeft = band(c.topLeft(), c.bottomLeft()).contains(p);
    const bool inRight = band(c.topRight(), c.bottomRight()).contains(p);
    const bool inTop = band(c.topLeft(), c.topRight()).contains(p);
    const bool inBottom = band(c.bottomLeft(), c.bottomRight()).contains(p);
    const bool onEdge = inLeft || inRight || inTop || inBottom;

    if (near && !onEdge) {
        moving_ = true;
        pressPoint_ = p;
        rectAtPress_ = cropRect_;
        // The range the pointer may cover before the crop would leave the image. With the image
        // from 0 to 400, the crop from 100 to 200 and a press at 150, it runs from 50 to 350; at
        // 350 the crop ends at 400.
        moveRegion_ = QRectF(imageRect_.topLeft() - cropRect_.topLeft() + p,
                             imageRect_.bottomRight() - cropRect_.bottomRight() + p);
        update();
        return;
    }
    bool zoneLeft = inLeft, zoneRight = inRight, zoneTop = inTop, zoneBottom = inBottom;
    if (!near) {
        // A new rectangle, empty at the press point, lies in every band.
        cropRect_ = QRectF(p, QSizeF(0.0, 0.0));
        zoneLeft = zoneRight = zoneTop = zoneBottom = true;
    }
    const bool topLeftZone = zoneLeft && zoneTop;
    const bool topRightZone = zoneRight && zoneTop;
    const bool bottomLeftZone = zoneLeft && zoneBottom;
    const bool bottomRightZone = zoneRight && zoneBottom;

    if (aspectLocked_) {
        if (topLeftZone || topRightZone || bottomLeftZone || bottomRightZone) {
            cornerDrag_ = true;
            if (cropRect_.isEmpty()) growTo(kSeedSize);
            // The anchor is the corner opposite the grabbed one and is read after growTo has
            // settled the size. A new rectangle lies in all zones, so the top left one wins and
            // the seed's bottom right corner is the anchor.
            if (topLeftZone)
                anchor_ = cropRect_.bottomRight();
            else if (bottomRightZone)
                anchor_ = cropRect_.topLeft();
            else if (topRightZone)
                anchor_ = cropRect_.bottomLeft();
            else
                anchor_ = cropRect_.topRight();
        } else {
            aspectEdgeDrag_ = true;
            if (cropRect_.isEmpty()) growTo(kSeedSize);
            pressPoint_ = p;
            rectAtPress_ = cropRect_;
            // For an edge the anchor is the middle of the opposite side, and horizontal_ records
            // which pointer coordinate sets the size.
            if (zoneLeft) {
                anchor_ = QPointF(cropRect_.right(), cropRect_.center().y());
                horizontal_ = true;
            } else if (zoneRight) {
                anchor_ = QPointF(cropRect_.left(), cropRect_.center().y());
                horizontal_ = true;
            } else if (zoneTop) {
                anchor_ = QPointF(cropRect_.center().x(), cropRect_.bottom());
                horizontal_ = false;
            } else {
                anchor_ = QPointF(cropRect_.center().x(), cropRect_.top());
                horizontal_ = false;
            }
        }
    } else {
        resizing_ = true;
        pressPoint_ = p;
        rectAtPress_ = cropRect_;
        // On a narrow or new crop opposite bands overlap. Right and bottom win, so one side per
        // direction moves.
        right_ = zoneRight;
        left_ = !zoneRight && zoneLeft;
        bottom_ = zoneBottom;
        top_ = !zoneBottom && zoneTop;
    }
    update();
}

void CropOverlay::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (!pressed_) return;
    const QPointF c(event->pos());
    if (moving_) {
        const QPointF clamped = clampPoint(c, moveRegion_);
        cropRect_ = rectAtPress_.translated(clamped - pressPoint_);
        update();
    } else if (resizing_) {
        const double dx = c.x() - pressPoint_.x();
        const double dy = c.y() - pressPoint_.y();
        // Starting from the rectangle saved at the press keeps rounding from adding up and lets an
        // edge cross back over the opposite one.
        QRectF r = rectAtPress_;
        if (left_)
            r.setLeft(r.left() + dx);
        else if (right_)
            r.setRight(r.right() + dx);
        // An edge dragged past the opposite one gives a negative width, turned round here: 100 to
        // 200 with the left edge moved by 150 becomes 200 to 250.
        r = r.normalized();
        if (top_)
            r.setTop(r.top() + dy);
        else if (bottom_)
            r.setBottom(r.bottom() + dy);
        r = r.normalized();
        cropRect_ = clampCorners(r);
        update();
    } else if (cornerDrag_) {
        cornerMove(c);
    } else if (aspectEdgeDrag_) {
        aspectEdgeMove(c);
    }
}

void CropOverlay::cornerMove(const QPointF& c) {
    const QPointF a = anchor_;
    // The two diagonals through the anchor of every rectangle of the ratio with a
    // corner there (y points down on the screen).
    const QPointF d1(ratio_, -1.0);
    const QPointF d2(-ratio_, -1.0);
    const QPointF p1 = project(c, a, d1);
    const QPointF p2 = project(c, a, d2);
    // The nearer diagonal wins, so crossing the anchor flips the crop. With ratio 2, the anchor at
    // (0, 0) and the pointer at (50, 20), p1 is (32, -16) and p2 is (48, 24); p2 is nearer and the
    // crop is 48 x 24.
    QPointF candidate = distance(p1, c) < distance(p2, c) ? p1 : p2;
    if (!imageRect_.contains(candidate)) {
        const QRectF& i = imageRect_;
        const QPointF sides[4][2] = {{i.topLeft(), i.topRight()},
                                     {i.topRight(), i.bottomRight()},
                                     {i.bottomRight(), i.bottomLeft()},
                                     {i.bottomLeft(), i.topLeft()}};
        QPointF found = a;
        for (const auto& side : sides) {
            QPointF hit;
            if (!segmentIntersection(a, candidate, side[0], side[1], &hit)) continue;
            // An anchor on the image border is itself a hit. Skipping it finds where the diagonal
            // leaves the image, so the dragged corner stops there with the ratio kept.
            if (std::abs(hit.x() - a.x()) > 1e-12 || std::abs(hit.y() - a.y()) > 1e-12) {
                found = hit;
                break;
            }
        }
        candidate = found;
    }
    cropRect_ = QRectF(a, candidate).normalized();
    update();
}

void CropOverlay::aspectEdgeMove(const QPointF& c) {
    const QPointF m = clampPoint(c, imageRect_);
    const QPointF a = anchor_;
    QRectF r;
    if (horizontal_) {
        const double h = std::abs(m.x() - a.x()) / ratio_;
        r = QRectF(a.x(), a.y() - h / 2.0, m.x() - a.x(), h).normalized();
    } else {
        const double w = std::abs(m.y() - a.y()) * ratio_;
        r = QRectF(a.x() - w / 2.0, a.y(), w, m.y() - a.y()).normalized();
    }
    if (!r.isEmpty() && !imageRect_.contains(r)) {
        const QRectF i = imageRect_.intersected(r);
        if (horizontal_) {
            // The pointer is clamped, so an overflow comes from the derived height, half of which
            // must fit on both sides of the anchor. With ratio 2, anchor (100, 30), a 400 x 200
            // image at the origin and the pointer at x = 300, the first size is 200 x 100; the
            // room above is 30, so w is min(200, 4 * 30) = 120 and h is 60.
            const double w = std::min(i.width(), 2.0 * ratio_ * std::min(i.bottom() - a.y(), a.y() - i.top()));
            const double h = w / ratio_;
            // Keeps the anchored side in place after w shrank: left is a.x for a pointer right of
            // the anchor and a.x - w for one left of it.
            const double left = std::max(a.x() - w, std::min(a.x(), m.x()));
            r = QRectF(left, a.y() - h / 2.0, w, h);
        } else {
            const double w = std::min(2.0 * std::min(i.right() - a.x(), a.x() - i.left()), ratio_ * i.height());
            const double h = w / ratio_;
            const double top = std::max(a.y() - h, std::min(a.y(), m.y()));
            r = QRectF(a.x() - w / 2.0, top, w, h);
        }
    }
    cropRect_ = r;
    update();
}

void CropOverlay::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    pressed_ = false;
    update();
    if (moving_) {
        moving_ = false;
    } else if (resizing_) {
        resizing_ = false;
        left_ = right_ = top_ = bottom_ = false;
    } else if (cornerDrag_) {
        cornerDrag_ = false;
        // Rounding can leave the dragged corner slightly outside. Clamping brings it back, and
        // reimposeRatio restores the ratio, also for a seed square that was not dragged.
        cropRect_ = clampCorners(cropRect_);
        reimposeRatio();
    } else if (aspectEdgeDrag_) {
        aspectEdgeDrag_ = false;
    }
}

void CropOverlay::wheelEvent(QWheelEvent* event) {
    event->accept();
    const QPointF p = event->position();
    if (!cropRect_.contains(p)) return;
    const double f = event->angleDelta().y() / kWheelDivisor + 1.0;
    // Scales about the pointer, so the point under it stays put: with f = 1.1 an edge 50 pixels
    // away moves to 55. A step that would cross the image border is dropped, not cut to fit.
    const QRectF scaled(p + (cropRect_.topLeft() - p) * f, p + (cropRect_.bottomRight() - p) * f);
    if (!imageRect_.contains(scaled)) return;
    cropRect_ = scaled;
    if (aspectLocked_) reimposeRatio();
    update();
}

void CropOverlay::paintGuide(QPainter& painter) {
    QPen thick(Qt::white, 3.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    thick.setCosmetic(true);
    QPen thin(Qt::black, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    thin.setCosmetic(true);
    painter.setBrush(Qt::NoBrush);
    // Black over wider white shows on dark and light pictures alike.
    auto line = [&](const QLineF& l) {
        painter.setPen(thick);
        painter.drawLine(l);
        painter.setPen(thin);
        painter.drawLine(l);
    };
    const QRectF& c = cropRect_;
    auto unitLines = [&](double a, double b) {
        for (double y : {a, b}) line(QLineF(c.left(), c.top() + y * c.height(), c.right(), c.top() + y * c.height()));
        for (double x : {a, b}) line(QLineF(c.left() + x * c.width(), c.top(), c.left() + x * c.width(), c.bottom()));
    };
    switch (guideStyle_) {
    case 0: {
        const int s = gridSpacing(physicalDpiX());
        const QPointF centre = c.center();
        // Works outwards from the centre. A crop 200 wide at spacing 48 gets k = 0, 1 and 2, thus
        // five lines; the skip at k = 0 avoids drawing the centre line twice.
        for (int k = 0; k * s < c.width() / 2.0; ++k) {
            for (int sign : {1, -1}) {
                if (k == 0 && sign < 0) continue;
                const double x = centre.x() + sign * k * s;
                line(QLineF(x, c.top(), x, c.bottom()));
            }
        }
        for (int k = 0; k * s < c.height() / 2.0; ++k) {
            for (int sign : {1, -1}) {
                if (k == 0 && sign < 0) continue;
                const double y = centre.y() + sign * k * s;
                line(QLineF(c.left(), y, c.right(), y));
            }
        }
        break;
    }
    case 1:
        unitLines(0.33333, 0.66667);
        break;
    case 2:
        unitLines(0.381966, 0.618034);
        break;
    case 3: {
        QSvgRenderer spiral(QStringLiteral("://Style/Images/golden-ratio-spiral-outlined.svg"));
        painter.save();
        if (c.width() < c.height()) {
            // The drawing is landscape: turn it a quarter counter-clockwise first.
            painter.translate(c.left(), c.bottom());
            // After the turn x runs up the crop and y to the right, so the target has width and
            // height exchanged.
            painter.rotate(-90.0);
            spiral.render(&painter, QRectF(0.0, 0.0, c.height(), c.width()));
        } else {
            spiral.render(&painter, c);
        }
        painter.restore();
        break;
    }
    default:
        break;
    }
}

void CropOverlay::paintEvent(QPaintEvent* event) {
    Q_UNUSED(event);
    // Catches a parent resized since the last layout, before the rectangles are drawn.
    if (parentWidget() && parentWidget()->size() != size()) layoutOverlay();
    QPainter painter(this);

    QPainterPath outside;
    outside.addRect(imageRect_);
    QPainterPath inside;
    inside.addRect(cropRect_);
    // Subtracting the crop leaves the part of the image around it, so neither the crop nor the
    // margin is dimmed.
    painter.fillPath(outside.subtracted(inside), QColor(0, 0, 0, 127));

    paintGuide(painter);

    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(240, 240, 240), 1.0));
    painter.drawRect(cropRect_);
    painter.setPen(QPen(Qt::black, 1.0));
    const QRectF outer = cropRect_.adjusted(-1.0, -1.0, 1.0, 1.0);
    painter.drawRect(outer);

    // Handles: a bar at the middle of each side and an angle at each corner, a white
    // stroke over a slightly larger black one.
    auto handles = [&](const QColor& colour, double width, double bar, double arm) {
        painter.setPen(QPen(colour, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        const QPointF mids[4] = {QPointF(outer.center().x(), outer.top()), QPointF(outer.center().x(), outer.bottom()),
                                 QPointF(outer.left(), outer.center().y()), QPointF(outer.right(), outer.center().y())};
        for (int k = 0; k < 2; ++k) painter.drawLine(mids[k] - QPointF(bar, 0.0), mids[k] + QPointF(bar, 0.0));
        for (int k = 2; k < 4; ++k) painter.drawLine(mids[k] - QPointF(0.0, bar), mids[k] + QPointF(0.0, bar));
        const QPointF corners[4] = {outer.topLeft(), outer.topRight(), outer.bottomLeft(), outer.bottomRight()};
        // Signs that point from each corner towards the inside, in the order of corners.
        const double sx[4] = {1, -1, 1, -1};
        const double sy[4] = {1, 1, -1, -1};
        for (int k = 0; k < 4; ++k) {
            const QPointF pts[3] = {corners[k] + QPointF(sx[k] * arm, 0.0), corners[k],
                                    corners[k] + QPointF(0.0, sy[k] * arm)};
            painter.drawPolyline(pts, 3);
        }
    };
    handles(Qt::black, 3.0, 9.0, 11.0);
    handles(Qt::white, 2.0, 8.0, 10.0);
}
