// The clipping warnings drawn over a rendering: red where a channel is blown out, blue
// where a pixel is pure black.
#pragma once

#include <QColor>
#include <QImage>

// A 1-bit mask (Format_MonoLSB) of `image`: a pixel is set when, with `atLeast`, any of
// its red, green, blue is at least the threshold's; without, when any is at most it.
// Mask mode 1 inverts the mask. A null image gives a null mask.
QImage createThresholdMask(const QImage& image, const QColor& threshold, int maskMode, bool atLeast);

// Both warnings of `source` in one pass, into `whites` (opaque red where any channel is
// at least 254) and `blacks` (opaque blue where the pixel is opaque black), transparent
// elsewhere, Format_ARGB32_Premultiplied at the source's size. Buffers of that size
// are written in place when nobody else shares them. A null source nulls both.
void computeClippingOverlays(const QImage& source, QImage& whites, QImage& blacks);
