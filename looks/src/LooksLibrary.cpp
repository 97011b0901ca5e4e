/*
 * Walks a library's folder tree and turns each folder into groups of looks, either from its
 * "localize.xml" or, without one, from its ".cube" files. scanFolder calls scanOne for the library
 * folder and then for the folders below it. The XML path runs readLocalizeXml, readLevel,
 * readLookGroup, readLook and shares one stream reader, so each function must leave the reader at
 * the end tag of its element and its caller must check for a reader error before using the result.
 * Both paths hash the same form of relative path, so a table gets one identifier however it was
 * found.
 */
#include "looks/LooksLibrary.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QXmlStreamReader>
#include <vector>

#include "environment/environment.h"
#include "vmplat/lut/lookup_table.h"

namespace {

const QString kLocalizeXml = QStringLiteral("localize.xml");

// Groups made by scans live as long as the program; they are freed at its end so that
// leak checkers see only real leaks. A group someone deleted earlier is skipped.
class ScannedGroups {
public:
    ~ScannedGroups() {
        for (const QPointer<LookGroup>& group : groups_) delete group.data();
    }
    void keep(LookGroup* group) { groups_.push_back(group); }

private:
    std::vector<QPointer<LookGroup>> groups_;
};

void keepForProgramLife(LookGroup* group) {
    // Built when the first group is kept and destroyed with the other static objects at exit,
    // which deletes the groups still alive.
    static ScannedGroups kept;
    kept.keep(group);
}

// A file name taken from a "localize.xml" must stay inside the folder of that file.
bool staysInsideFolder(const QString& fileName) {
    if (fileName.isEmpty()) return false;
    if (QDir::isAbsolutePath(fileName) || fileName.startsWith(QLatin1Char('/')) ||
        fileName.startsWith(QLatin1Char('\\')))
        return false;
    // A drive letter ("C:...") names another place on Windows.
    if (fileName.size() >= 2 && fileName.at(1) == QLatin1Char(':')) return false;
    // Both separators count, so "sub\..\..\x.cube" is refused like "../x.cube". Whole parts are
    // compared, so a name such as "a..b.cube" passes.
    const QStringList parts = QString(fileName).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
    for (const QString& part : parts)
        if (part == QLatin1String("..")) return false;
    return true;
}

void readNames(QXmlStreamReader& reader, LocalisedNames& names) {
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("name")) {
            // The attributes belong to the start tag, so they are read before readElementText
            // moves the reader on to the end tag.
            const QString lang = reader.attributes().value(QLatin1String("lang")).toString();
            const bool hasLang = reader.attributes().hasAttribute(QLatin1String("lang"));
            const QString text = reader.readElementText();
            if (reader.hasError()) return;
            // A name without a lang attribute is dropped. When a language appears twice, the later
            // text replaces the earlier one.
            if (hasLang) names.insert(lang, text);
        } else {
            reader.skipCurrentElement();
        }
    }
}

// With the parent "/data" and the folder "/data/Output/Film" this gives "Output/Film", so the path
// starts with the library folder's own name.
QString relativeTo(const QString& parentPath, const QString& folder) {
    return QDir(parentPath).relativeFilePath(folder);
}

// The table reader takes the file: a look whose table it refuses (a NaN, too few
// entries, too large a grid) could be picked but would change nothing, so it is not listed.
bool tableReads(const QString& absolute) {
    const std::string path = QFile::encodeName(absolute).toStdString();
    const std::string type = vmplat::lutTypeOfPath(path);
    if (type.empty()) return true;  // not a table name this reader judges
    vmplat::LookupTable table;
    table.path = path;
    if (vmplat::readLookupTable(table, type) == vmplat::kLutOk) return true;
    qDebug().noquote() << "Look table could not be read" << absolute;
    return false;
}

}  // namespace

QString md5Hex(const QString& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

bool hasCubeFiles(const QString& folder) {
    // Regular files only (no pipes, sockets or devices), as the table reader takes them.
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden);
    // suffix() is the text after the last dot, so "a.cube.cube" counts. The comparison is
    // case-sensitive: a folder holding just "X.CUBE" is not taken as a look folder.
    for (const QFileInfo& file : files)
        if (file.suffix() == QLatin1String("cube") && file.isFile()) return true;
    return false;
}

Look* makeCubeLook(const QString& parentPath, const QString& relativeFolder, const QString& fileName,
                   const QString& prefix) {
    Q_UNUSED(parentPath);
    auto* look = new Look;
    look->fileName = fileName;
    // This text must be built exactly as in readLook, or the same table would get two identifiers.
    look->idText = md5Hex(prefix + relativeFolder + QLatin1Char('/') + fileName);
    // remove() takes out each ".cube" in the name: "a.cube.cube" becomes "a", while "B.CUBE" stays
    // whole.
    look->names.insert(QStringLiteral("user"), QString(fileName).remove(QStringLiteral(".cube"), Qt::CaseSensitive));
    return look;
}

LookGroup* readLookGroupFromCubeFolder(const QString& parentPath, const QString& relativeFolder,
                                       const QString& prefix) {
    // The group is named by its path below the library: "Output/A/B" gives "A/B". "Output" itself
    // has no slash and gives an empty name.
    const int slash = relativeFolder.indexOf(QLatin1Char('/'));
    auto* group = new LookGroup(slash < 0 ? QString() : relativeFolder.mid(slash + 1));
    const QFileInfoList files =
        QDir(parentPath + QLatin1Char('/') + relativeFolder).entryInfoList(QDir::Files | QDir::Hidden);
    // Upper-case suffixes are accepted here, unlike in hasCubeFiles, so "B.CUBE" is listed once an
    // "a.cube" beside it has qualified the folder. The cheap name and file checks come before the
    // table is read.
    for (const QFileInfo& file : files)
        if (file.suffix().toLower() == QLatin1String("cube") && file.isFile() && tableReads(file.absoluteFilePath()))
            group->addLook(makeCubeLook(parentPath, relativeFolder, file.fileName(), prefix));
    return group;
}

// Returns null just for a refused table. After a reader error it returns the partly filled look
// instead, which the caller has to delete.
Look* readLook(QXmlStreamReader& reader, const QString& parentPath, const QString& relativeFolder,
               const QString& prefix) {
    auto* look = new Look;
    bool refused = false;
    while (reader.readNextStartElement()) {
        const auto name = reader.name();
        if (name == QLatin1String("names")) {
            readNames(reader, look->names);
        } else if (name == QLatin1String("filename")) {
            look->fileName = reader.readElementText();
            if (reader.hasError()) break;
            // Without a parent folder no path can be built, so the look keeps its file name and
            // gets no identifier.
            if (parentPath.isEmpty()) continue;
            const QString relative = relativeFolder + QLatin1Char('/') + look->fileName;
            const QString absolute = parentPath + QLatin1Char('/') + relative;
            look->idText.clear();
            // A name that leaves the folder is treated as a missing file: the look is
            // listed but names no table.
            if (!staysInsideFolder(look->fileName) || !QFileInfo(absolute).isFile())
                qDebug().noquote() << "Cube file not found" << absolute;
            else if (tableReads(absolute))
                look->idText = md5Hex(prefix + relative);
            else
                refused = true;
        } else if (name == QLatin1String("order")) {
            bool ok = false;
            const int value = reader.readElementText().toInt(&ok, 10);
            if (reader.hasError()) break;
            // Text that is not a whole decimal number, such as "x", leaves the order at -1.
            if (ok) look->order = value;
        } else {
            reader.skipCurrentElement();
        }
        if (reader.hasError()) break;
    }
    // The refusal is acted on after the loop, so the reader has passed the look's end tag and the
    // next look can be read.
    if (refused && !reader.hasError()) {
        delete look;
        return nullptr;
    }
    return look;
}

LookGroup* readLookGroup(QXmlStreamReader& reader, const QString& parentPath, const QString& relativeFolder,
                         const QString& prefix) {
    auto* group = new LookGroup(LocalisedNames{});
    while (reader.readNextStartElement()) {
        const auto name = reader.name();
        if (name == QLatin1String("names")) {
            LocalisedNames names;
            readNames(reader, names);
            // Names are merged into the group, so a second names element adds languages and
            // overwrites those already there.
            for (auto it = names.constBegin(); it != names.constEnd(); ++it) group->setName(it.value(), it.key());
        } else if (name == QLatin1String("look")) {
            Look* look = readLook(reader, parentPath, relativeFolder, prefix);
            if (reader.hasError()) {
                delete look;
                break;
            }
            if (look) group->addLook(look);
        } else {
            reader.skipCurrentElement();
        }
        if (reader.hasError()) break;
    }
    return group;
}

namespace {

// The first call starts before the root element, so a root "group" is read like one inside
// "looks". Nested "looks" elements recurse into the same record, and elements with other names are
// skipped with all their content.
void readLevel(QXmlStreamReader& reader, LocalizedLookFolder& record, const QString& parentPath,
               const QString& relativeFolder, const QString& prefix) {
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("looks")) {
            readLevel(reader, record, parentPath, relativeFolder, prefix);
        } else if (reader.name() == QLatin1String("group")) {
            LookGroup* group = readLookGroup(reader, parentPath, relativeFolder, prefix);
            // Only groups read in full stay.
            if (reader.hasError()) {
                delete group;
                return;
            }
            record.groups.append(group);
        } else {
            reader.skipCurrentElement();
        }
        if (reader.hasError()) return;
    }
}

}  // namespace

LocalizedLookFolder readLocalizeXml(const QString& filePath, const QString& parentPath, const QString& prefix) {
    LocalizedLookFolder record;
    record.path = filePath;
    QFile file(filePath);
    // A file that cannot be opened gives a record with its path and no groups.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return record;
    const QString relativeFolder = relativeTo(parentPath, QFileInfo(filePath).absolutePath());
    QXmlStreamReader reader(&file);
    readLevel(reader, record, parentPath, relativeFolder, prefix);
    return record;
}

LooksLibrary::LooksLibrary(const QString& path) : path_(path.isEmpty() ? Environment::looksFolder() : path) {}

void LooksLibrary::scanOne(const QString& folder, const QString& parentPath, const QString& prefix) {
    const QString xml = folder + QLatin1Char('/') + kLocalizeXml;
    // The XML file decides alone: when it exists, the folder's ".cube" files are not listed, even
    // if it yields no groups.
    if (QFileInfo::exists(xml)) {
        LocalizedLookFolder record = readLocalizeXml(xml, parentPath, prefix);
        for (LookGroup* group : record.groups) keepForProgramLife(group);
        localized_.append(record);
    } else if (hasCubeFiles(folder)) {
        LookGroup* group = readLookGroupFromCubeFolder(parentPath, relativeTo(parentPath, folder), prefix);
        // A folder whose every table was refused shows no empty group.
        if (group->looks().isEmpty()) {
            delete group;
            return;
        }
        keepForProgramLife(group);
        cubeGroups_.append(group);
    }
}

void LooksLibrary::scanFolder(const QString& prefix) {
    // cleanPath drops a trailing slash. With "/data/Output/" absolutePath() would give
    // "/data/Output" instead of "/data", and the hashed paths would lose their leading "Output/".
    const QFileInfo root(QDir::cleanPath(path_));
    if (!root.isDir()) return;
    const QString library = root.absoluteFilePath();
    const QString parentPath = root.absolutePath();
    // The iterator below yields sub-folders but not the library folder, so that one is scanned
    // first. Results are appended, so a second call would list the same folders again.
    scanOne(library, parentPath, prefix);
    QDirIterator it(library, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) scanOne(it.next(), parentPath, prefix);
}

QList<LookGroup*> LooksLibrary::groups() const {
    QList<LookGroup*> result;
    for (const LocalizedLookFolder& record : localized_) result += record.groups;
    result += cubeGroups_;
    return result;
}
