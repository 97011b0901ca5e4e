/*
 * Gives new save options their starting output format and supplies the texts for the choices in
 * the save dialog. The list functions return entries in a fixed order, and the dialog stores the
 * chosen position as the option's value, so reordering a list changes the meaning of settings
 * already stored. Translatable texts are marked for extraction and looked up on each call.
 */
#include "documents/SaveDialogOptions.h"

#include <QCoreApplication>

namespace {

// The labels belong to the save dialog's texts.
QString label(const char* text) {
    return QCoreApplication::translate("SaveFileDialog", text);
}

}  // namespace

SaveDialogOptions::SaveDialogOptions() {
    outputFormat.resizeEnabled = 0;
    outputFormat.sizeMode = TenMegapixel;
    outputFormat.quality = 0.93f;
    outputFormat.colourSpace = SRgb;
}

namespace SaveOptionLabels {

// Takes the type's value, not a list position, because the dialog offers different types for
// different batches. A value outside the five cases gives an empty string.
QString saveType(int type) {
    switch (type) {
        case Jpeg:
            return QStringLiteral("JPEG");
        case Tiff8:
            return QStringLiteral("TIFF 8bpp");
        case Tiff16:
            return QStringLiteral("TIFF 16bpp");
        case RawToTiff8OthersToJpeg:
            return label(QT_TRANSLATE_NOOP("SaveFileDialog", "RAW to Tiff 8bpp, others to JPEG"));
        case RawToTiff16OthersToJpeg:
            return label(QT_TRANSLATE_NOOP("SaveFileDialog", "RAW to TIFF 16bpp, others to JPEG"));
        default:
            return QString();
    }
}

QStringList locations() {
    return {label(QT_TRANSLATE_NOOP("SaveFileDialog", "Same folder as original")),
            label(QT_TRANSLATE_NOOP("SaveFileDialog", "Custom"))};
}

QStringList namingPatterns() {
    return {label(QT_TRANSLATE_NOOP("SaveFileDialog", "<Filename>_Velmora")),
            label(QT_TRANSLATE_NOOP("SaveFileDialog", "<Custom>-<counter>")),
            label(QT_TRANSLATE_NOOP("SaveFileDialog", "<Filename><Custom>"))};
}

// The position is the stored value: sRGB is 0 and "Same as original / sRGB" is 3, so each "same"
// entry sits three after its plain one.
QStringList colorSpaces() {
    const QString same = label(QT_TRANSLATE_NOOP("SaveFileDialog", "Same as original"));
    return {QStringLiteral("sRGB"),           QStringLiteral("ProPhoto"),
            QStringLiteral("Adobe RGB"),      same + QStringLiteral(" / sRGB"),
            same + QStringLiteral(" / ProPhoto"), same + QStringLiteral(" / Adobe RGB")};
}

QStringList resizeModes() {
    return {label(QT_TRANSLATE_NOOP("SaveFileDialog", "10 Megapixel")),
            label(QT_TRANSLATE_NOOP("SaveFileDialog", "5 Megapixel")),
            label(QT_TRANSLATE_NOOP("SaveFileDialog", "2 Megapixel")),
            label(QT_TRANSLATE_NOOP("SaveFileDialog", "1 Megapixel")),
            label(QT_TRANSLATE_NOOP("SaveFileDialog", "For Facebook")),
            label(QT_TRANSLATE_NOOP("SaveFileDialog", "For Email"))};
}

}  // namespace SaveOptionLabels
