// A small look library written by the tests themselves: ".cube" tables that push a
// photo towards one colour each, in a plain ".cube" folder and in a folder described
// by a "localize.xml", plus the real photo the thumbnails are rendered from.
#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QString>

namespace looktest {

struct FixtureLook {
    QString relativePath;  // below the looks folder, as the identifier hashes it
    QString id;
    QString name;          // the English name
    int channel;           // the channel the look raises: 0 red, 1 green, 2 blue; -1 none
};

// Writes "Output/Film" (plain .cube files) and "Output/Colour" (with localize.xml)
// under `looksFolder`; returns the looks in the order their groups list them.
QList<FixtureLook> writeLookFolders(const QString& looksFolder);
// The project's test photo (451 x 300).
QString photoPath();
QColor meanColour(const QImage& image);

}  // namespace looktest
