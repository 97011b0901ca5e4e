#include "documents/SaveDialogOptions.h"

#include <QCoreApplication>

namespace {

QString tr(const char* text) {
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

QString saveType(int type) {
    switch (type) {
        case Jpeg:
            return QStringLiteral("JPEG");
        case Tiff8:
            return QStringLiteral("TIFF 8bpp");
        case Tiff16:
            return QStringLiteral("TIFF 16bpp");
        case RawToTiff8OthersToJpeg:
            return tr("RAW to Tiff 8bpp, others to JPEG");
        case RawToTiff16OthersToJpeg:
            return tr("RAW to TIFF 16bpp, others to JPEG");
        default:
            return QString();
    }
}

QStringList locations() {
    return {tr("Same folder as original"), tr("Custom")};
}

QStringList namingPatterns() {
    return {tr("<Filename>_Velmora"), tr("<Custom>-<counter>"), tr("<Filename><Custom>")};
}

QStringList colorSpaces() {
    const QString same = tr("Same as original");
    return {QStringLiteral("sRGB"),           QStringLiteral("ProPhoto"),
            QStringLiteral("Adobe RGB"),      same + QStringLiteral(" / sRGB"),
            same + QStringLiteral(" / ProPhoto"), same + QStringLiteral(" / Adobe RGB")};
}

QStringList resizeModes() {
    return {tr("10 Megapixel"), tr("5 Megapixel"),  tr("2 Megapixel"),
            tr("1 Megapixel"),  tr("For Facebook"), tr("For Email")};
}

}  // namespace SaveOptionLabels
