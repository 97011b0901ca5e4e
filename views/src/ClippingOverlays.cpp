/*
 * Marks pixels at the ends of the tonal range. createThresholdMask compares each pixel with a
 * colour and returns a one-bit mask, while computeClippingOverlays fills two overlays in a single
 * pass, red for nearly white channels and blue for black pixels. The overlays belong to the caller
 * and are reused when size and format fit, so the loops must write each pixel, the unmarked ones
 * too.
 */
#include "views/ClippingOverlays.h"

#include <QRgb>
#include <cstdint>
#include <cstring>

QImage createThresholdMask(const QImage& image, const QColor& threshold, int maskMode, bool atLeast) {
    if (image.isNull()) return QImage();
    QImage mask(image.size(), QImage::Format_MonoLSB);
    mask.fill(0);
    const int tr = threshold.red(), tg = threshold.green(), tb = threshold.blue();
    const bool wide = image.depth() == 32;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* line = wide ? reinterpret_cast<const QRgb*>(image.constScanLine(y)) : nullptr;
        uchar* out = mask.scanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = wide ? line[x] : image.pixel(x, y);
            // One channel is enough in either direction: with atLeast and a threshold of (250,
            // 250, 250), the pixel (255, 0, 0) is set.
            const bool set = atLeast ? (qRed(p) >= tr || qGreen(p) >= tg || qBlue(p) >= tb)
                                     : (qRed(p) <= tr || qGreen(p) <= tg || qBlue(p) <= tb);
            // MonoLSB puts the leftmost pixel in the lowest bit, so x = 10 goes to byte 1, bit 2.
            if (set) out[x >> 3] |= uchar(1u << (x & 7));
        }
    }
    if (maskMode == 1) mask.invertPixels();
    return mask;
}

namespace {

// At full alpha the premultiplied and plain values are the same; 0 is the fully transparent pixel.
constexpr quint32 kRed = 0xFFFF0000u;
constexpr quint32 kBlue = 0xFF0000FFu;

void prepare(QImage& overlay, const QSize& size) {
    if (overlay.size() != size || overlay.format() != QImage::Format_ARGB32_Premultiplied)
        overlay = QImage(size, QImage::Format_ARGB32_Premultiplied);
}

}  // namespace

void computeClippingOverlays(const QImage& source, QImage& whites, QImage& blacks) {
    if (source.isNull()) {
        whites = QImage();
        blacks = QImage();
        return;
    }
    // Formats other than these are read through a 32-bit copy.
    QImage converted;
    const QImage* src = &source;
    const QImage::Format f = source.format();
    const bool rgb888 = f == QImage::Format_RGB888;
    const bool bgr888 = f == QImage::Format_BGR888;
    const bool argb = f == QImage::Format_RGB32 || f == QImage::Format_ARGB32;
    if (!rgb888 && !bgr888 && !argb) {
        converted = source.convertToFormat(QImage::Format_ARGB32);
        src = &converted;
    }
    const QSize size = source.size();
    prepare(whites, size);
    prepare(blacks, size);
    const int w = size.width();
    for (int y = 0; y < size.height(); ++y) {
        const uchar* in = src->constScanLine(y);
        quint32* wo = reinterpret_cast<quint32*>(whites.scanLine(y));
        quint32* bo = reinterpret_cast<quint32*>(blacks.scanLine(y));
        if (rgb888 || bgr888) {
            for (int x = 0; x < w; ++x) {
                // The three channels are tested alike, so their order does not matter and RGB888
                // and BGR888 can share this loop.
                const uchar a = in[0], b = in[1], c = in[2];
                in += 3;
                wo[x] = (a >= 254 || b >= 254 || c >= 254) ? kRed : 0u;
                bo[x] = (a | b | c) == 0 ? kBlue : 0u;
            }
        } else {
            const quint32* p = reinterpret_cast<const quint32*>(in);
            const bool opaque = src->format() == QImage::Format_RGB32;
            for (int x = 0; x < w; ++x) {
                const quint32 v = p[x];
                // Each channel is compared in place under its mask, without a shift: 0xFE0000 is a
                // red of 254.
                wo[x] = ((v & 0xFF0000u) >= 0xFE0000u || (v & 0xFF00u) >= 0xFE00u || (v & 0xFFu) >= 0xFEu) ? kRed : 0u;
                // Only opaque black counts, as a colour match against opaque black would.
                bo[x] = (opaque ? (v & 0xFFFFFFu) == 0 : v == 0xFF000000u) ? kBlue : 0u;
            }
        }
    }
}
