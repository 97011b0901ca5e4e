// Feeds arbitrary bytes to the look library: as a "localize.xml" beside a few tables
// (first byte even), or as a list of files and folders to create before a scan (odd).
// Every look that comes out must belong to its group and carry an empty or a
// 32-digit identifier; nothing may be read from outside the library's parent folder.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

#include "looks/LooksLibrary.h"

namespace {

bool isIdentifier(const QString& id) {
    if (id.isEmpty()) return true;
    if (id.size() != 32) return false;
    for (QChar c : id)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    return true;
}

void check(const QList<LookGroup*>& groups) {
    for (LookGroup* group : groups) {
        if (!group) __builtin_trap();
        for (Look* look : group->looks()) {
            if (look->group() != group || !isIdentifier(look->id())) __builtin_trap();
            (void)look->displayName(QStringLiteral("fr"));
        }
        (void)group->name(QString());
    }
}

void touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write("LUT_3D_SIZE 2\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static QTemporaryDir root;
    if (!root.isValid()) return 0;
    const QString parent = root.path() + QStringLiteral("/run");
    const QString library = parent + QStringLiteral("/Output");
    QDir(parent).removeRecursively();
    QDir().mkpath(library);
    const QByteArray body(reinterpret_cast<const char*>(data) + 1, static_cast<int>(size - 1));
    const QString prefix = (data[0] & 2) ? QStringLiteral("foliage/") : QString();

    if ((data[0] & 1) == 0) {
        touch(library + QStringLiteral("/Film/a.cube"));
        touch(library + QStringLiteral("/Film/sub/b.cube"));
        touch(parent + QStringLiteral("/Outside.cube"));
        QFile xml(library + QStringLiteral("/Film/localize.xml"));
        if (!xml.open(QIODevice::WriteOnly) || xml.write(body) != body.size()) return 0;
        xml.close();
        LocalizedLookFolder record = readLocalizeXml(xml.fileName(), parent, prefix);
        check(record.groups);
        // A name leaving the folder never gets the identifier of the table it reaches.
        const QString outside = md5Hex(prefix + QStringLiteral("Output/Film/../../Outside.cube"));
        for (LookGroup* g : record.groups)
            for (Look* l : g->looks())
                if (l->id() == outside) __builtin_trap();
        qDeleteAll(record.groups);
    } else {
        // One entry per line; a trailing "/" makes a folder. Only names inside the
        // library are made, and only a handful.
        int made = 0;
        for (const QByteArray& line : body.split('\n')) {
            if (++made > 24) break;
            const QString rel = QString::fromUtf8(line).trimmed();
            if (rel.isEmpty() || rel.startsWith(QLatin1Char('/')) || rel.contains(QStringLiteral("..")) ||
                rel.count(QLatin1Char('/')) > 6)
                continue;
            if (rel.endsWith(QLatin1Char('/')))
                QDir().mkpath(library + QLatin1Char('/') + rel);
            else if (rel.endsWith(QStringLiteral("localize.xml")))
                QFile(library + QLatin1Char('/') + rel).open(QIODevice::WriteOnly);
            else
                touch(library + QLatin1Char('/') + rel);
        }
    }
    LooksLibrary scanned(library);
    scanned.scanFolder(prefix);
    const QList<LookGroup*> groups = scanned.groups();
    check(groups);
    if (scanned.groups() != groups) __builtin_trap();
    qDeleteAll(groups);
    return 0;
}
