// A generated landscape with the features the views care about: smooth sky with a
// blown-out sun, textured hills, and a pure black shadow, in Format_RGB888 as the
// document delivers renderings.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QLinearGradient>
#include <cstdint>

namespace viewtest {

// `corrected` brightens and warms the picture the way a correction would.
inline QImage syntheticPhoto(QSize size, bool corrected) {
    QImage image(size, QImage::Format_RGB32);
    const double w = size.width(), h = size.height();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, h * 0.6);
    sky.setColorAt(0, corrected ? QColor(70, 140, 230) : QColor(60, 100, 160));
    sky.setColorAt(1, corrected ? QColor(235, 220, 200) : QColor(170, 160, 150));
    p.fillRect(QRectF(0, 0, w, h), sky);
    QRadialGradient sun(QPointF(w * 0.72, h * 0.22), h * 0.16);
    sun.setColorAt(0, QColor(255, 255, 255));
    sun.setColorAt(corrected ? 0.55 : 0.3, QColor(255, 255, 255));
    sun.setColorAt(1, QColor(255, 240, 200, 0));
    p.fillRect(QRectF(0, 0, w, h), sun);
    QPainterPath hills;
    hills.moveTo(0, h * 0.62);
    hills.cubicTo(w * 0.25, h * 0.45, w * 0.45, h * 0.75, w * 0.7, h * 0.55);
    hills.cubicTo(w * 0.85, h * 0.47, w * 0.95, h * 0.6, w, h * 0.58);
    hills.lineTo(w, h);
    hills.lineTo(0, h);
    QLinearGradient grass(0, h * 0.5, 0, h);
    grass.setColorAt(0, corrected ? QColor(90, 170, 60) : QColor(60, 110, 50));
    grass.setColorAt(1, corrected ? QColor(30, 80, 25) : QColor(20, 45, 20));
    p.fillPath(hills, grass);
    QPainterPath shadow;
    shadow.addEllipse(QPointF(w * 0.45, h * 0.9), w * 0.2, h * 0.07);
    p.fillPath(shadow, QColor(0, 0, 0));
    p.end();
    // Texture: a cheap deterministic grain over the hills, never into the pure black.
    std::uint32_t seed = 12345;
    for (int y = int(h * 0.5); y < size.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int d = int((seed >> 24) % 17) - 8;
            const QRgb c = line[x];
            if ((c & 0xFFFFFF) == 0) continue;
            auto clampc = [](int v) { return v < 1 ? 1 : (v > 255 ? 255 : v); };
            line[x] = qRgb(clampc(qRed(c) + d), clampc(qGreen(c) + d), clampc(qBlue(c) + d));
        }
    }
    return image.convertToFormat(QImage::Format_RGB888);
}

}  // namespace viewtest
