/*
 * Reads and writes whole preset documents and adds a preset to the shared presets file. Readers
 * parse into local objects, run on to the end of the document and only then assign to the caller's
 * variable. Writers build the complete document in memory through documentBytes and pass it to
 * writeDocument, which makes the folder and stores the bytes. The export chains both directions:
 * it reads the existing catalogue, appends an adjusted copy and writes everything back.
 */
#include "presets/PresetFile.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <functional>

#include "environment/environment.h"
#include "vmsys/files.h"

// Each unique_ptr gives up its group, so the caller must delete the returned pointers. The list of
// groups is empty afterwards and a second call returns nothing; the loose presets stay where they
// are.
QList<PresetGroup*> PresetCollection::releaseGroups() {
    QList<PresetGroup*> released;
    for (std::unique_ptr<PresetGroup>& group : groups) released.append(group.release());
    groups.clear();
    return released;
}

namespace {

// Returns false so that a caller can report and leave in one statement; a null errorText just
// drops the text.
bool fail(QString* errorText, const QString& text) {
    if (errorText) *errorText = text;
    return false;
}

// The line and column are those of the reader's current position, so this has to be called before
// anything more is read.
QString xmlError(const QString& path, const QXmlStreamReader& reader) {
    return QStringLiteral("%1: %2 (line %3, column %4)")
        .arg(path, reader.errorString())
        .arg(reader.lineNumber())
        .arg(reader.columnNumber());
}

// Reads to the end of the document so that trailing garbage is noticed as well.
bool finishDocument(QXmlStreamReader& reader) {
    while (!reader.atEnd()) reader.readNext();
    // atEnd() also becomes true after an error, so the loop ends on malformed input too and this
    // test tells the two cases apart.
    return !reader.hasError();
}

// The body callback writes the root element; the XML declaration and the end of the document are
// added around it. The codec is set before writeStartDocument because the declaration names the
// encoding.
QByteArray documentBytes(const std::function<void(QXmlStreamWriter&)>& body) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QXmlStreamWriter writer(&buffer);
    writer.setCodec("UTF-8");
    writer.setAutoFormatting(false);
    writer.writeStartDocument(QStringLiteral("1.0"));
    body(writer);
    writer.writeEndDocument();
    return bytes;
}

// The bytes are complete before the disk is touched, so nothing that happens while the XML is
// generated can affect the existing file. A missing folder is created with all its parents.
bool writeDocument(const QString& path, QString* errorText, const QByteArray& bytes) {
    const QFileInfo info(path);
    if (!info.absoluteDir().exists() && !QDir().mkpath(info.absolutePath()))
        return fail(errorText, QStringLiteral("%1: cannot create the folder").arg(path));
    vmsys::files::Failure failure;
    if (!vmsys::files::writeFile(path, bytes, &failure))
        return fail(errorText, vmsys::files::describe(failure));
    return true;
}

}  // namespace

bool readPresetFile(const QString& path, bool builtIn, bool readIcons, PresetCollection& out,
                    QString* errorText) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(errorText, QStringLiteral("%1: %2").arg(path, file.errorString()));
    QXmlStreamReader reader(&file);
    if (!reader.readNextStartElement()) {
        return fail(errorText, reader.hasError() ? xmlError(path, reader)
                                                 : QStringLiteral("%1: the document is empty").arg(path));
    }
    if (reader.name() != QLatin1String("profiles"))
        return fail(errorText,
                    QStringLiteral("%1: not a preset file (root element \"%2\" instead of \"profiles\")")
                        .arg(path, reader.name().toString()));

    // Everything is collected here first. On any error return the groups read so far are freed
    // with this object, and out still holds what the caller passed in.
    PresetCollection read;
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("group")) {
            // readXml returns an owning raw pointer even after an error, so it goes into a
            // unique_ptr before the error test and is freed when the loop breaks.
            std::unique_ptr<PresetGroup> group(PresetGroup::readXml(reader, builtIn, readIcons));
            if (reader.hasError()) break;
            read.groups.push_back(std::move(group));
        } else if (reader.name() == QLatin1String("profile")) {
            QSharedPointer<Preset> preset = Preset::readXml(reader, builtIn, readIcons);
            if (reader.hasError()) break;
            read.presets.append(preset);
        } else {
            // Unknown elements are skipped with their whole content; otherwise a "profile" nested
            // in one would be read as if it stood under the root.
            reader.skipCurrentElement();
        }
    }
    // The loop stops at the end tag of the root as well as on an error. Text or a second root
    // after that tag is noticed only by finishDocument, which is why it runs before the result is
    // accepted.
    if (reader.hasError() || !finishDocument(reader)) return fail(errorText, xmlError(path, reader));

    // Replaces the previous content of out rather than adding to it; groups it held before are
    // destroyed here.
    out.groups = std::move(read.groups);
    out.presets = read.presets;
    return true;
}

// Null entries are skipped. All groups come before all loose presets, so a file that mixed them is
// rewritten in that order.
QByteArray presetFileBytes(const QList<const PresetGroup*>& groups,
                           const QList<QSharedPointer<Preset>>& presets) {
    return documentBytes([&](QXmlStreamWriter& writer) {
        writer.writeStartElement(QStringLiteral("profiles"));
        for (const PresetGroup* group : groups) {
            if (group) group->writeXml(writer);
        }
        for (const QSharedPointer<Preset>& preset : presets) {
            if (preset) preset->writeXml(writer);
        }
        writer.writeEndElement();
    });
}

bool writePresetFile(const QString& path, const QList<const PresetGroup*>& groups,
                     const QList<QSharedPointer<Preset>>& presets, QString* errorText) {
    return writeDocument(path, errorText, presetFileBytes(groups, presets));
}

// Only borrows the group pointers for the duration of the call; the collection remains their
// owner.
bool writePresetFile(const QString& path, const PresetCollection& collection, QString* errorText) {
    QList<const PresetGroup*> groups;
    for (const std::unique_ptr<PresetGroup>& group : collection.groups) groups.append(group.get());
    return writePresetFile(path, groups, collection.presets, errorText);
}

// The order of the list is the order in which the collections are read. Outside the partner build
// it has eight paths: one product collection and seven shared ones. The product name must match
// exactly; a null or different name selects the "omnira" collection.
QStringList builtInPresetCollections(bool partnerBuild) {
    if (partnerBuild) return {QStringLiteral(":/presets/quorl.preset")};
    const char* product = Environment::appNameRaw();
    QStringList paths;
    paths << (product && qstrcmp(product, "Velmora Trovane") == 0
                  ? QStringLiteral(":/presets/trovane.preset")
                  : QStringLiteral(":/presets/omnira.preset"));
    for (const char* stem :
         {"solvane", "dornisca", "femtrel", "brisolde", "calvette", "gavrelle", "outdoors"})
        paths << QStringLiteral(":/presets/%1.preset").arg(QLatin1String(stem));
    return paths;
}

bool readLastUsedPreset(const QString& path, QSharedPointer<Preset>& out, QString* errorText) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return fail(errorText, QStringLiteral("%1: %2").arg(path, file.errorString()));
    QXmlStreamReader reader(&file);
    QSharedPointer<Preset> preset;
    if (reader.readNextStartElement()) {
        // A document with another root (a catalogue, say) holds no last-used preset.
        if (reader.name() == QLatin1String("profile"))
            preset = Preset::readXml(reader, false, true);
        else
            reader.skipCurrentElement();
    }
    if (reader.hasError() || !finishDocument(reader)) return fail(errorText, xmlError(path, reader));
    // Reached by a well-formed document with another root, such as a catalogue. Malformed or empty
    // input has already been reported with its position above.
    if (!preset) return fail(errorText, QStringLiteral("%1: the document holds no preset").arg(path));
    out = preset;
    return true;
}

// The profile element itself is the root, and its schema follows the preset's version(), so a
// preset with version 2 is stored in the shared-file schema here as well.
bool writeLastUsedPreset(const QString& path, const Preset& preset, QString* errorText) {
    return writeDocument(path, errorText,
                         documentBytes([&](QXmlStreamWriter& writer) { preset.writeXml(writer); }));
}

bool exportToSharedPresetsFile(const QString& path, const Preset& preset, const QString& name,
                               const QString& description, QString* errorText) {
    PresetCollection catalogue;
    // Icons are read too: a current-schema preset in the file would otherwise lose them
    // on the rewrite.
    if (QFileInfo::exists(path) && !readPresetFile(path, false, true, catalogue, errorText)) return false;

    // Works on a copy, so the caller's preset keeps its names, version and group.
    QSharedPointer<Preset> exported(new Preset);
    exported->copyFrom(preset);
    exported->setOwnerGroup(nullptr);
    // The shared schema holds one name and one description, taken for the UI language;
    // with other languages left in place the typed texts would not be the ones written.
    exported->setNames({{QStringLiteral("user"), name}});
    exported->setDescriptions({{QStringLiteral("user"), description}});
    exported->setReadOnly(false);
    // Selects the shared-file schema in writeXml for this copy; the version of the presets read
    // from the file is not touched.
    exported->setVersion(Preset::kSharedFileVersion);
    // No search for an equal or equally named preset is made, so exporting twice adds two entries,
    // the newest last.
    catalogue.presets.append(exported);
    return writePresetFile(path, catalogue, errorText);
}
