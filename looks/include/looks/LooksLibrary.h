// A look library: one folder tree whose folders are described by a "localize.xml" or
// hold ".cube" files, turned into named groups of looks. Each look's identifier is the
// MD5 of its path relative to the library's parent folder (with an optional prefix),
// which is how the platform finds the table again when it applies the look.
#pragma once

#include <QList>
#include <QString>

#include "looks/Look.h"

class QXmlStreamReader;

// What one "localize.xml" gave: its path and its groups in document order.
struct LocalizedLookFolder {
    QString path;
    QList<LookGroup*> groups;
};

class LooksLibrary {
public:
    // An empty path means the looks folder.
    explicit LooksLibrary(const QString& path);

    // Scans the tree and appends what it finds; `prefix` goes in front of every hashed
    // relative path ("foliage/" for the foliage libraries).
    void scanFolder(const QString& prefix);
    // The groups of every "localize.xml" in scan order, then the ".cube" folder groups.
    // The groups are not owned by the library: they stay for the program's life, and
    // every call returns the same objects.
    QList<LookGroup*> groups() const;
    QString path() const { return path_; }
    const QList<LocalizedLookFolder>& localizedFolders() const { return localized_; }
    const QList<LookGroup*>& cubeGroups() const { return cubeGroups_; }

private:
    void scanOne(const QString& folder, const QString& parentPath, const QString& prefix);

    QString path_;
    QList<LocalizedLookFolder> localized_;
    QList<LookGroup*> cubeGroups_;
};

// The folder itself (not its sub-folders) holds a file whose suffix is exactly "cube".
bool hasCubeFiles(const QString& folder);
// One "localize.xml"; `parentPath` is the library's parent folder.
LocalizedLookFolder readLocalizeXml(const QString& filePath, const QString& parentPath, const QString& prefix);
// One group of the ".cube" files in parentPath + "/" + relativeFolder.
LookGroup* readLookGroupFromCubeFolder(const QString& parentPath, const QString& relativeFolder,
                                       const QString& prefix);
// The `group` and `look` elements the reader stands on; read to their end tags. A look
// whose table file the table reader refuses is left out (readLook gives null).
LookGroup* readLookGroup(QXmlStreamReader& reader, const QString& parentPath, const QString& relativeFolder,
                         const QString& prefix);
Look* readLook(QXmlStreamReader& reader, const QString& parentPath, const QString& relativeFolder,
               const QString& prefix);
Look* makeCubeLook(const QString& parentPath, const QString& relativeFolder, const QString& fileName,
                   const QString& prefix);
// MD5 of the UTF-8 bytes, 32 lower-case hexadecimal digits.
QString md5Hex(const QString& text);
