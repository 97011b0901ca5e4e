#include "catalogues/PresetManager.h"

#include <sys/stat.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QXmlStreamReader>

#include "environment/environment.h"
#include "model/QVMRParams.h"
#include "presets/PresetFile.h"
#include "vmsys/files.h"

namespace {

// Dynamic property of a user group: the name of its own file in the user folder.
const char kGroupFileProperty[] = "userPresetFile";
const QString kPresetSuffix = QStringLiteral(".preset");

QString folderOrDefault(const QString& folder) {
    return folder.isEmpty() ? Environment::userPresetsFolder() : folder;
}

QString joinPath(const QString& folder, const QString& fileName) {
    return folder.endsWith(QLatin1Char('/')) ? folder + fileName : folder + QLatin1Char('/') + fileName;
}

}  // namespace

// --- PresetManager --------------------------------------------------------------------

PresetManager::PresetManager(QObject* parent) : QObject(parent) {}

PresetManager::~PresetManager() {
    const QList<PresetGroup*> groups = groups_;
    groups_.clear();
    qDeleteAll(groups);
}

void PresetManager::connectGroup(PresetGroup* group) {
    // A group handed over again must not forward its signals twice.
    disconnect(group, nullptr, this, nullptr);
    connect(group, &PresetGroup::presetAboutToBeRemoved, this, &PresetManager::presetAboutToBeRemoved);
    connect(group, &PresetGroup::presetRemoved, this, &PresetManager::presetRemoved);
    connect(group, &PresetGroup::presetAdded, this, &PresetManager::presetAdded);
    connect(group, &PresetGroup::presetChanged, this, &PresetManager::presetChanged);
}

void PresetManager::setPresetGroups(QList<PresetGroup*> groups) {
    const QList<PresetGroup*> old = groups_;
    groups_.clear();
    for (PresetGroup* group : old)
        if (!groups.contains(group)) delete group;
    for (PresetGroup* group : groups)
        if (group && !groups_.contains(group)) groups_.append(group);
    for (PresetGroup* group : groups_) connectGroup(group);
    emit presetGroupsChanged(groups_);
}

void PresetManager::appendGroup(PresetGroup* group) {
    insertGroup(group, groups_.size());
}

void PresetManager::insertGroup(PresetGroup* group, int position) {
    if (!group || groups_.contains(group)) return;
    position = qBound(0, position, groups_.size());
    groups_.insert(position, group);
    connectGroup(group);
    emit presetGroupAdded(group, position);
}

void PresetManager::removeGroup(PresetGroup* group) {
    if (!group || !groups_.contains(group)) return;
    emit presetGroupAboutToBeRemoved(group);
    groups_.removeAll(group);
    delete group;
}

PresetGroup* PresetManager::findGroup(const QString& name) const {
    for (PresetGroup* group : groups_)
        if (group->name(QString()) == name) return group;
    return nullptr;
}

QSharedPointer<Preset> PresetManager::findPreset(const QString& groupName, const QString& presetName) const {
    PresetGroup* group = findGroup(groupName);
    return group ? group->findPreset(presetName) : QSharedPointer<Preset>();
}

QSharedPointer<Preset> PresetManager::findPresetByName(const QString& name) const {
    for (PresetGroup* group : groups_)
        for (const QSharedPointer<Preset>& preset : group->presets())
            if (preset && preset->name() == name) return preset;
    return {};
}

QSharedPointer<Preset> PresetManager::findPresetByParams(const QVMRParams& params) const {
    for (PresetGroup* group : groups_)
        for (const QSharedPointer<Preset>& preset : group->presets())
            if (preset && preset->params() && preset->params()->equals(params)) return preset;
    return {};
}

int PresetManager::nextPresetId() const {
    int highest = 0;
    for (PresetGroup* group : groups_)
        for (const QSharedPointer<Preset>& preset : group->presets())
            if (preset) highest = qMax(highest, preset->uid());
    return highest + 1;
}

QSharedPointer<Preset> PresetManager::firstPreset() const {
    if (groups_.isEmpty() || groups_.first()->count() == 0) return {};
    return groups_.first()->presets().first();
}

QSharedPointer<Preset> PresetManager::defaultPreset(const QString& productName) const {
    static const QStringList kProducts = {QStringLiteral("Velmora Omnira v3"), QStringLiteral("Velmora Wendrel v3"),
                                          QStringLiteral("Velmora Darrow v3")};
    if (kProducts.contains(productName)) {
        if (PresetGroup* group = findGroup(QStringLiteral("Velmora Trovane")))
            if (QSharedPointer<Preset> preset =
                    group->findPreset(QStringLiteral("Intelligent Auto"), QStringLiteral("en")))
                return preset;
    }
    return firstPreset();
}

// --- PresetCatalog --------------------------------------------------------------------

PresetCatalog::PresetCatalog(const QString& path, bool builtInMark, bool withIcons) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        readWhole_ = false;
        return;
    }
    QXmlStreamReader reader(&file);
    while (reader.readNextStartElement()) {
        const QStringRef element = reader.name();
        if (element == QLatin1String("profiles")) continue;
        if (element == QLatin1String("group")) {
            PresetGroup* group = PresetGroup::readXml(reader, builtInMark, withIcons);
            if (reader.hasError() || !group) {
                delete group;
                break;
            }
            groups_.append(group);
        } else if (element == QLatin1String("profile")) {
            const QSharedPointer<Preset> preset = Preset::readXml(reader, builtInMark, withIcons);
            if (reader.hasError() || !preset) break;
            presets_.append(preset);
        } else {
            reader.skipCurrentElement();
        }
        if (reader.hasError()) break;
    }
    while (!reader.hasError() && !reader.atEnd()) reader.readNext();
    readWhole_ = !reader.hasError();
}

QList<PresetGroup*> PresetCatalog::takeGroups() {
    QList<PresetGroup*> out;
    out.swap(groups_);
    return out;
}

QSharedPointer<Preset> PresetCatalog::findPreset(const QString& name) const {
    for (const QSharedPointer<Preset>& preset : presets_)
        if (preset->name() == name) return preset;
    for (PresetGroup* group : groups_)
        if (QSharedPointer<Preset> found = group->findPreset(name, QString())) return found;
    return {};
}

void PresetCatalog::removeLoosePreset(const QString& name) {
    for (int i = 0; i < presets_.size(); ++i)
        if (presets_[i]->name() == name) {
            presets_.removeAt(i);
            return;
        }
}

void PresetCatalog::removePreset(const QString& name) {
    for (int i = 0; i < presets_.size(); ++i)
        if (presets_[i]->name() == name) {
            presets_.removeAt(i);
            return;
        }
    for (PresetGroup* group : groups_)
        if (QSharedPointer<Preset> found = group->findPreset(name, QString())) group->removePreset(found);
}

PresetGroup* PresetCatalog::newUserGroup(const QString& name) const {
    auto* group = new PresetGroup(QString());
    group->setName(name, QStringLiteral("user"));
    group->setPresets(presets_);
    return group;
}

bool PresetCatalog::write(const QString& path, QString* errorText) const {
    QList<const PresetGroup*> groups;
    for (const PresetGroup* group : groups_) groups.append(group);
    return writePresetFile(path, groups, presets_, errorText);
}

// --- User preset folder ----------------------------------------------------------------

// One file of the user preset folder: its groups and loose presets in file order, and
// the document they made when last read or written. A file is rewritten whole, and only
// when what it would hold differs from that document.
struct UserPresetFile {
    QString name;
    QList<QPointer<PresetGroup>> groups;
    QList<QSharedPointer<Preset>> loosePresets;
    QByteArray document;
    // False when reading stopped at an error: the part not read is kept aside before the
    // file is first rewritten.
    bool readWhole = true;
};
Q_DECLARE_METATYPE(QSharedPointer<UserPresetFile>)

namespace {

// Dynamic property of a user group: the file it belongs to.
const char kGroupLayoutProperty[] = "userPresetFileLayout";

QSharedPointer<UserPresetFile> layoutOf(const PresetGroup* group) {
    return group ? group->property(kGroupLayoutProperty).value<QSharedPointer<UserPresetFile>>()
                 : QSharedPointer<UserPresetFile>();
}

void attach(PresetGroup* group, const QSharedPointer<UserPresetFile>& layout) {
    group->setProperty(kGroupLayoutProperty, QVariant::fromValue(layout));
    group->setProperty(kGroupFileProperty, layout->name);
}

// The groups the file holds now, leaving out one that is about to go. A read-only group
// (a copy of a built-in collection, say) is never changed but stays in its file.
QList<const PresetGroup*> liveGroups(const UserPresetFile& file, const PresetGroup* leaving = nullptr) {
    QList<const PresetGroup*> groups;
    for (const QPointer<PresetGroup>& group : file.groups)
        if (group && group != leaving) groups.append(group);
    return groups;
}

// Writes the file when what it would hold changed; the reason of a failure in error.
bool writeLayout(UserPresetFile& file, const QString& folder, const QList<const PresetGroup*>& groups,
                 QString* error) {
    const QByteArray document = presetFileBytes(groups, file.loosePresets);
    const QString path = joinPath(folder, file.name);
    if (document == file.document && QFileInfo::exists(path)) return true;
    if (!file.readWhole && QFileInfo::exists(path)) {
        // What the reader could not take is kept under a hidden name rather than dropped.
        if (vmsys::files::linkHidden(QFile::encodeName(path).toStdString(), "unread").empty()) {
            if (error) *error = QStringLiteral("%1: its unread part could not be kept aside").arg(path);
            return false;
        }
        file.readWhole = true;
    }
    if (!writePresetFile(path, groups, file.loosePresets, error)) return false;
    file.document = document;
    return true;
}

// A damaged file's bytes under a hidden name beside it, once: a hidden link to the very
// same file means an earlier start kept it (and told the user) already.
void keepDamagedAside(const QString& path, UserPresetFile* file, QList<DamagedPresetFile>* found) {
    const QByteArray native = QFile::encodeName(path);
    struct stat own {};
    if (::stat(native.constData(), &own) != 0) return;
    const QFileInfo info(path);
    const QString pattern = QLatin1Char('.') + info.fileName() + QStringLiteral(".unread-*");
    for (const QFileInfo& kept : QDir(info.absolutePath()).entryInfoList({pattern}, QDir::Files | QDir::Hidden)) {
        struct stat st {};
        if (::lstat(QFile::encodeName(kept.absoluteFilePath()).constData(), &st) == 0 && st.st_ino == own.st_ino &&
            st.st_dev == own.st_dev) {
            file->readWhole = true;
            return;
        }
    }
    const std::string keptAs = vmsys::files::linkHidden(native.toStdString(), "unread");
    if (!keptAs.empty()) file->readWhole = true;
    found->append({path, QFile::decodeName(keptAs.c_str())});
    qWarning() << "Damaged preset file:" << path << "kept as" << QFile::decodeName(keptAs.c_str());
}

}  // namespace

UserPresetFolder::UserPresetFolder(const QString& path) : path_(folderOrDefault(path)) {}

void UserPresetFolder::scan() {
    catalogues_.clear();
    damaged_.clear();
    // Sub-folders and hidden files (what a killed writer leaves) are left alone; by
    // name, so the order is stable.
    const QFileInfoList entries = QDir(path_).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo& entry : entries) {
        PresetCatalog catalogue(entry.absoluteFilePath(), false, true);
        // Every group keeps the file it came from, with the file's other groups and loose
        // presets, so a change rewrites that file whole and nothing gets a second file.
        auto layout = QSharedPointer<UserPresetFile>::create();
        layout->name = entry.fileName();
        layout->loosePresets = catalogue.presets();
        layout->readWhole = catalogue.readWhole();
        if (!layout->readWhole) keepDamagedAside(entry.absoluteFilePath(), layout.data(), &damaged_);
        QList<const PresetGroup*> groups;
        for (PresetGroup* group : catalogue.groups()) {
            layout->groups.append(group);
            groups.append(group);
            attach(group, layout);
        }
        layout->document = presetFileBytes(groups, layout->loosePresets);
        catalogues_.append(catalogue);
    }
}

QList<PresetGroup*> UserPresetFolder::groups() const {
    QList<PresetGroup*> out;
    for (const PresetCatalog& catalogue : catalogues_) out += catalogue.groups();
    return out;
}

QList<PresetGroup*> UserPresetFolder::takeGroups() {
    QList<PresetGroup*> out;
    for (PresetCatalog& catalogue : catalogues_) out += catalogue.takeGroups();
    return out;
}

// --- User group files ----------------------------------------------------------------------

QString fileSafeName(const QString& text) {
    static const QString kRemoved = QStringLiteral("'!*,?|\u00a1\u00bf<>\\/:;^");
    QString out = text.simplified();
    for (const QChar c : kRemoved) out.remove(c);
    return out;
}

QString userPresetGroupFile(const PresetGroup* group) {
    return group ? group->property(kGroupFileProperty).toString() : QString();
}

QList<GroupWriteFailure> writeUserPresetGroups(const QList<PresetGroup*>& groups, const QString& folder) {
    const QString dir = folderOrDefault(folder);
    QDir().mkpath(dir);
    QList<PresetGroup*> writable;
    for (PresetGroup* group : groups)
        if (group && !group->isReadOnly()) writable.append(group);

    // A group without a file gets a name that no group and no file in the folder has, so
    // two names that look alike once made file-safe never share one file.
    QSet<QString> taken;
    for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::Hidden)) taken.insert(name.toLower());
    for (PresetGroup* group : writable)
        if (const QSharedPointer<UserPresetFile> layout = layoutOf(group))
            taken.insert(layout->name.toLower());
    // A group whose name is already file-safe gets the plain file name before a group
    // that only maps to it.
    QList<PresetGroup*> order;
    for (PresetGroup* group : writable)
        if (fileSafeName(group->name(QString())) == group->name(QString())) order.append(group);
    for (PresetGroup* group : writable)
        if (!order.contains(group)) order.append(group);
    for (PresetGroup* group : order) {
        if (layoutOf(group)) continue;
        QString base = fileSafeName(group->name(QString()));
        // A name of removed characters alone would make a hidden file the scan skips.
        if (base.isEmpty() || base.startsWith(QLatin1Char('.'))) base = QStringLiteral("Group") + base;
        QString candidate = base + kPresetSuffix;
        for (int n = 2; taken.contains(candidate.toLower()); ++n)
            candidate = QStringLiteral("%1 %2%3").arg(base).arg(n).arg(kPresetSuffix);
        taken.insert(candidate.toLower());
        auto layout = QSharedPointer<UserPresetFile>::create();
        layout->name = candidate;
        layout->groups.append(group);
        attach(group, layout);
    }

    // Each file once, in the order of its first group.
    QList<GroupWriteFailure> failures;
    QList<UserPresetFile*> done;
    for (PresetGroup* group : writable) {
        const QSharedPointer<UserPresetFile> layout = layoutOf(group);
        if (done.contains(layout.data())) continue;
        done.append(layout.data());
        QString error;
        if (!writeLayout(*layout, dir, liveGroups(*layout), &error)) {
            qWarning() << "Could not write the preset group file" << joinPath(dir, layout->name) << error;
            for (const PresetGroup* member : liveGroups(*layout))
                failures.append({member->name(QString()), error});
        }
    }
    return failures;
}

bool saveUserPresetGroups(const QList<PresetGroup*>& groups, const QString& folder) {
    return writeUserPresetGroups(groups, folder).isEmpty();
}

bool removeUserPresetGroupFile(const PresetGroup* group, const QString& folder, QString* error) {
    const QSharedPointer<UserPresetFile> layout = layoutOf(group);
    // A group that was never written has no file; a file of the same name belongs to
    // another group.
    if (!layout) return false;
    const QString path = joinPath(folderOrDefault(folder), layout->name);
    const QList<const PresetGroup*> others = liveGroups(*layout, group);
    for (int i = layout->groups.size() - 1; i >= 0; --i)
        if (layout->groups[i] == group) layout->groups.removeAt(i);
    // The file's other groups and loose presets stay in it; a file left with nothing is
    // deleted.
    if (others.isEmpty() && layout->loosePresets.isEmpty()) {
        const bool removed = QFile::remove(path);
        if (!removed && error) *error = QStringLiteral("%1: cannot be deleted").arg(path);
        return removed;
    }
    return writeLayout(*layout, folderOrDefault(folder), others, error);
}
