#include "vmplat/lut/lut_store.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <cctype>
#include <fstream>
#include <sstream>

namespace vmplat {

namespace {

QString q(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}
std::string u8(const QString& s) {
    return s.toUtf8().toStdString();
}

bool isHexId(const std::string& s) {
    if (s.size() != 32) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool hasCubeExtension(const QString& name) {
    int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && name.mid(dot).compare(QLatin1String(".cube"), Qt::CaseInsensitive) == 0;
}

// Every table file at any depth below `folder`, as paths relative to `relativeTo`:
// the same relative paths the look libraries hash into identifiers (a file directly
// in "Output" is "Output/x.cube", one in "Output/A/B" is "Output/A/B/x.cube").
QStringList tablesBelow(const QString& folder, const QDir& relativeTo) {
    QStringList found;
    if (!QFileInfo(folder).isDir()) return found;
    // Regular files only: a pipe, socket or device named ".cube" would block or never end
    // when read.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (hasCubeExtension(it.fileName()) && it.fileInfo().isFile())
            found << relativeTo.relativeFilePath(path);
    }
    found.sort();
    return found;
}

}  // namespace

LutStore::LutStore(std::string pluginFolder, std::string looksFolder)
    : pluginFolder_(std::move(pluginFolder)), looksFolder_(std::move(looksFolder)) {}

std::string LutStore::baseFolder(bool builtIn) const {
    return builtIn ? pluginFolder_ + "/lut" : looksFolder_;
}

bool LutStore::scanLookupTables(bool builtIn) {
    Map map;
    const QString base = q(baseFolder(builtIn));
    const QDir baseDir(base);
    // The built-in set is the whole "lut" tree (sky, foliage/green, foliage/brown); the
    // user set is what lies below "Input" and "Output".
    const QStringList subs = builtIn ? QStringList{QString()} : QStringList{QStringLiteral("Input"), QStringLiteral("Output")};
    for (const QString& s : subs) {
        const QString subPath = s.isEmpty() ? base : base + QLatin1Char('/') + s;
        for (const QString& rel : tablesBelow(subPath, baseDir)) {
            const std::string relUtf8 = u8(rel);
            map[md5Hex(relUtf8)] = relUtf8;
        }
    }
    if (builtIn) readManifest(map);
    const bool any = !map.empty();
    std::lock_guard<std::mutex> lock(mutex_);
    (builtIn ? builtinMap_ : userMap_) = std::move(map);
    return any;
}

// The built-in set's fixed identifiers are not digests of paths that we know, so a
// manifest names the table that serves each of them.
void LutStore::readManifest(Map& map) const {
    std::ifstream in(baseFolder(true) + "/" + kBuiltinManifestName);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, rel;
        if (!(fields >> id >> rel)) continue;
        if (id[0] == '#' || !isHexId(id)) continue;
        // Only names inside the built-in folder.
        if (rel[0] == '/' || rel.find("..") != std::string::npos || rel.find('\\') != std::string::npos)
            continue;
        map[id] = rel;
    }
}

const LookupTable* LutStore::loadLookupTable(const std::string& id, bool builtIn) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : cache_)
        if (entry.first == id) return entry.second.get();
    const Map& map = builtIn ? builtinMap_ : userMap_;
    auto it = map.find(id);
    if (it == map.end()) return nullptr;
    const std::string path = baseFolder(builtIn) + "/" + it->second;
    QFileInfo info(q(path));
    if (!info.exists() || info.isDir()) return nullptr;
    const std::string type = lutTypeOfPath(it->second);
    if (type.empty()) return nullptr;
    auto table = std::make_unique<LookupTable>();
    table->path = path;
    ++filesRead_;
    if (readLookupTable(*table, type) != kLutOk) return nullptr;
    cache_.emplace_back(id, std::move(table));
    return cache_.back().second.get();
}

const LookupTable* LutStore::loadLookupTableByGuid(const std::uint8_t guid[16], bool builtIn) {
    return loadLookupTable(lutIdFromGuid(guid), builtIn);
}

std::vector<std::string> LutStore::lutNames() {
    bool empty;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        empty = userMap_.empty();
    }
    if (empty) scanLookupTables(false);
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> names;
    names.reserve(userMap_.size());
    for (const auto& entry : userMap_) names.push_back(entry.first);
    return names;
}

std::map<std::string, std::string> LutStore::tableMap(bool builtIn) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return builtIn ? builtinMap_ : userMap_;
}

int LutStore::filesRead() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return filesRead_;
}

}  // namespace vmplat
