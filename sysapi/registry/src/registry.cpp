/*
 * Keeps string values in a text file of bracketed keys and name=value lines. Nothing is cached: a
 * read parses the whole file and picks the matching entry, and a write parses it, changes one
 * entry in memory and writes the complete text back. Reading and writing share the parser and the
 * name comparison, so they agree on which entry a key and name mean.
 */
#include "vmsys/registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextStream>
#include <QVector>

#include "vmsys/files.h"

namespace vmsys {
namespace {

struct Entry {
    QString name;
    QString value;
};

struct Section {
    QString key;
    QVector<Entry> entries;
};

// Lines that are neither sections nor assignments (comments, blank lines) are dropped
// on rewrite; the file is ours and carries nothing else.
QVector<Section> readSections(const QString& path) {
    // Stays empty when the file cannot be opened, which callers treat as a registry without keys.
    QVector<Section> sections;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return sections;
    QTextStream in(&file);
    // Must match the UTF-8 that setRegistryString writes.
    in.setCodec("UTF-8");
    Section* current = nullptr;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            sections.append(Section{line.mid(1, line.size() - 2).trimmed(), {}});
            // Taken anew after each append, since growing the vector may move its sections and
            // leave an older pointer dangling.
            current = &sections.last();
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        // Skips lines without a name before the sign, and assignments above the first section.
        // Only the first sign splits, so other=x=y gives the value x=y.
        if (eq <= 0 || current == nullptr) continue;
        current->entries.append(Entry{line.left(eq).trimmed(), line.mid(eq + 1).trimmed()});
    }
    return sections;
}

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

}  // namespace

QString registryFilePath() {
    const QByteArray overridePath = qgetenv("VM_REGISTRY_FILE");
    if (!overridePath.isEmpty()) return QString::fromLocal8Bit(overridePath);
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Corvanta/registry.ini");
}

QString registryString(const QString& keyPath, const QString& valueName, const QString& defaultValue) {
    const QVector<Section> sections = readSections(registryFilePath());
    // The last assignment wins, as a later write would have replaced an earlier one.
    QString found = defaultValue;
    for (const Section& section : sections) {
        if (!sameName(section.key, keyPath)) continue;
        for (const Entry& entry : section.entries) {
            // An entry with nothing after the sign counts as found and gives an empty string, not
            // the default.
            if (sameName(entry.name, valueName)) found = entry.value;
        }
    }
    return found;
}

bool setRegistryString(const QString& keyPath, const QString& valueName, const QString& value,
                       QString* errorText) {
    const auto fail = [errorText](const QString& why) {
        if (errorText) *errorText = why;
        return false;
    };
    // A line break would split the entry in two, and a name a=b with value x would be read back as
    // a with value b=x. A sign inside the value does no harm.
    if (keyPath.contains(QLatin1Char('\n')) || valueName.contains(QLatin1Char('\n')) ||
        value.contains(QLatin1Char('\n')) || valueName.contains(QLatin1Char('=')) ||
        valueName.trimmed().isEmpty())
        return fail(QStringLiteral("invalid key or value name"));

    const QString path = registryFilePath();
    QVector<Section> sections = readSections(path);
    Section* target = nullptr;
    for (Section& section : sections) {
        // No break: with duplicate sections the last one is taken. Reading lets the last
        // assignment win, so a value stored there overrides one in an earlier duplicate.
        if (sameName(section.key, keyPath)) target = &section;
    }
    if (target == nullptr) {
        sections.append(Section{keyPath, {}});
        target = &sections.last();
    }
    bool replaced = false;
    for (Entry& entry : target->entries) {
        if (sameName(entry.name, valueName)) {
            entry.value = value;
            replaced = true;
        }
    }
    if (!replaced) target->entries.append(Entry{valueName, value});

    // The result is not checked; without the folder, the write below fails and supplies the
    // reason.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QByteArray text;
    for (const Section& section : sections) {
        text += '[' + section.key.toUtf8() + "]\n";
        for (const Entry& entry : section.entries)
            text += entry.name.toUtf8() + '=' + entry.value.toUtf8() + '\n';
        text += '\n';
    }
    files::Failure failure;
    if (!files::writeFile(path, text, &failure)) return fail(files::describe(failure));
    return true;
}

}  // namespace vmsys
