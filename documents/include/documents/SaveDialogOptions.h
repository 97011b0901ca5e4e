// How a batch of open images is saved: where the files go, how they are named, what
// happens to a file of the same name, and the type, colour space and size they get.
// The output-format part is handed unchanged to the platform's save.
#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "vmplat/imageio/Save.h"

// Resize switch, resize mode, JPEG quality and colour space, in the platform's layout.
using SaveOutputFormat = vmplat::imageio::SaveImageOptions;

enum SaveLocation : qint32 {
    SameFolderAsOriginal = 0,
    CustomLocation = 1,
};

enum FileNameOption : qint32 {
    FileNameWithSuffix = 0,  // <name>_Velmora.<ext>
    CustomWithCounter = 1,   // <custom><position from 1>.<ext>
    FileNameWithCustom = 2,  // <name><custom>.<ext>
};

enum OverwriteMode : qint32 {
    ReplaceExisting = 0,
    KeepBoth = 1,  // first free "<name>-<n>"
    Stop = 2,      // ask with the collision dialog
};

enum SaveType : qint32 {
    Jpeg = 0,
    Tiff8 = 1,
    Tiff16 = 2,
    RawToTiff8OthersToJpeg = 3,
    RawToTiff16OthersToJpeg = 4,
};

enum SaveColorSpace : qint32 {
    SRgb = 0,
    ProPhoto = 1,
    AdobeRgb = 2,
    SameAsOriginalSRgb = 3,  // the original's own profile, else the named space
    SameAsOriginalProPhoto = 4,
    SameAsOriginalAdobeRgb = 5,
};

enum ResizeMode : qint32 {
    TenMegapixel = 0,
    FiveMegapixel = 1,
    TwoMegapixel = 2,
    OneMegapixel = 3,
    ForFacebook = 4,  // longer side 2048
    ForEmail = 5,     // longer side 1024
};

// A copyable value record. Every producer fills outputFormat.colourSpace from the same
// value as saveColorSpaceOption.
struct SaveDialogOptions {
    SaveDialogOptions();

    qint32 saveLocationOption = SameFolderAsOriginal;
    bool subFolder = false;
    qint32 presetFileNameOption = FileNameWithSuffix;
    qint32 overwriteMode = ReplaceExisting;
    qint32 saveTypeOption = Jpeg;
    qint32 saveColorSpaceOption = SRgb;
    QString customSaveLocation;
    QString subfolderName;
    QString customName;
    SaveOutputFormat outputFormat;
};

Q_DECLARE_METATYPE(SaveDialogOptions)

// The labels of the value tables, in value order. Untranslated where the product shows
// them untranslated ("JPEG", "TIFF 8bpp", "TIFF 16bpp", the colour-space names).
namespace SaveOptionLabels {
QString saveType(int type);
QStringList locations();
QStringList namingPatterns();
QStringList colorSpaces();
QStringList resizeModes();
}  // namespace SaveOptionLabels

// The word the default naming pattern puts after the original's name.
inline QString saveSuffixWord() {
    return QStringLiteral("Velmora");
}
