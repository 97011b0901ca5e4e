/*
 * Holds one point, clamped to 0..1 on both axes, and reports it only when something changed.
 */
#include "views/ImagePointSelectionModel.h"

#include <cmath>

void ImagePointSelectionModel::setPoint(QPointF point, bool moving) {
    auto clamp = [](double v) { return v > 1.0 ? 1.0 : (v <= 0.0 ? 0.0 : v); };
    const QPointF p(clamp(point.x()), clamp(point.y()));
    // The moving flag counts as a change, so a release on the spot of the last move is still
    // reported.
    if (std::abs(p.x() - m_point.x()) <= 1e-12 && std::abs(p.y() - m_point.y()) <= 1e-12 && moving == m_moving)
        return;
    m_point = p;
    m_moving = moving;
    emit pointSelected(p, moving);
}
