/*
 * Builds QIcon objects with two pixmaps each, a plain one for the Off state and one in the
 * highlight colour for the On state, drawn from the initials of a text or from SVG data. Both
 * classes draw on the first icon() call and keep the result in cachedIcon_, which later calls
 * return. The drawing uses QPixmap, so a QGuiApplication must exist before icon() is called.
 */
#include "presets/PresetIcons.h"

#include <QFile>
#include <QFont>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

QColor presetIconBackground() {
    return QColor(42, 42, 42, 0);
}
QColor presetIconHighlight() {
    return QColor(70, 210, 242);
}

QString presetIconInitials(const QString& text) {
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QString initials;
    // SkipEmptyParts leaves no empty words, so at(0) is valid; "warm soft skin tone" gives "WSS",
    // blank text gives an empty string.
    for (int i = 0; i < words.size() && i < 3; ++i) initials += words[i].at(0).toUpper();
    return initials;
}

namespace {

QPixmap textPixmap(const QString& initials, const QSize& size, const QColor& pen) {
    QPixmap pixmap(size);
    pixmap.fill(presetIconBackground());
    QPainter painter(&pixmap);
    QFont font;
    font.setWeight(75);
    font.setPixelSize(15);
    painter.setFont(font);
    painter.setPen(pen);
    painter.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter, initials);
    return pixmap;
}

QPixmap svgPixmap(const QByteArray& svg, const QSize& size) {
    QPixmap pixmap(size);
    pixmap.fill(presetIconBackground());
    QSvgRenderer renderer(svg);
    if (renderer.isValid()) {
        QPainter painter(&pixmap);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    }
    return pixmap;
}

}  // namespace

PresetTextIcon::PresetTextIcon(const QString& text, const QSize& size)
    : text_(text), size_(size.isValid() ? size : QSize(32, 32)) {}

QIcon PresetTextIcon::icon() {
    if (cachedIcon_.isNull()) {
        const QString initials = presetIconInitials(text_);
        cachedIcon_.addPixmap(textPixmap(initials, size_, Qt::white), QIcon::Normal, QIcon::Off);
        cachedIcon_.addPixmap(textPixmap(initials, size_, presetIconHighlight()), QIcon::Normal, QIcon::On);
    }
    return cachedIcon_;
}

PresetSvgIcon::PresetSvgIcon(const QByteArray& svgData, const QSize& size)
    : size_(size.isValid() ? size : QSize(64, 64)), svgData_(svgData) {}

PresetSvgIcon PresetSvgIcon::fromFile(const QString& fileName, const QSize& size) {
    QFile file(fileName);
    // A file that cannot be opened yields empty data, for which icon() returns a null icon.
    return PresetSvgIcon(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray(), size);
}

QIcon PresetSvgIcon::icon() {
    if (svgData_.isEmpty()) return QIcon();
    if (cachedIcon_.isNull()) {
        cachedIcon_.addPixmap(svgPixmap(svgData_, size_), QIcon::Normal, QIcon::Off);
        QByteArray highlighted = svgData_;
        // The match is case-sensitive: "#FFFFFF" becomes "#46d2f2", while "#ffffff" or "white"
        // keep their colour.
        highlighted.replace(QByteArrayLiteral("#FFFFFF"), presetIconHighlight().name().toUtf8());
        cachedIcon_.addPixmap(svgPixmap(highlighted, size_), QIcon::Normal, QIcon::On);
    }
    return cachedIcon_;
}
