#include "catalogues/PresetManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <memory>

#include "app/environment.h"
#include "model/QVMRParams.h"
#include "presets/PresetFile.h"

PresetManager::PresetManager(QObject* parent) : QObject(parent) {}

PresetManager::~PresetManager() {
    qDeleteAll(groups_);
}

void PresetManager::watch(PresetGroup* group) {
    connect(group, &PresetGroup::presetAdded, this, &PresetManager::presetAdded);
    connect(group, &PresetGroup::presetChanged, this, &PresetManager::presetChanged);
    connect(group, &PresetGroup::presetAboutToBeRemoved, this, &PresetManager::presetAboutToBeRemoved);
    connect(group, &PresetGroup::presetRemoved, this, &PresetManager::presetRemoved);
}

void PresetManager::setPresetGroups(QList<PresetGroup*> groups) {
    const QList<PresetGroup*> old = groups_;
    groups_ = groups;
    for (PresetGroup* group : groups_) {
        disconnect(group, nullptr, this, nullptr);
        watch(group);
    }
    for (PresetGroup* group : old)
        if (!groups_.contains(group)) delete group;
    emit presetGroupsChanged(groups_);
}

void PresetManager::appendGroup(PresetGroup* group) {
    if (!group || groups_.contains(group)) return;
    groups_.append(group);
    watch(group);
    emit presetGroupAdded(group, groups_.size() - 1);
}

void PresetManager::removeGroup(PresetGroup* group) {
    if (!groups_.contains(group)) return;
    emit presetGroupAboutToBeRemoved(group);
    groups_.removeAll(group);
    delete group;
}

QSharedPointer<Preset> PresetManager::findPresetByName(const QString& name) const {
    for (PresetGroup* group : groups_)
        for (const QSharedPointer<Preset>& preset : group->presets())
            if (preset->name() == name || preset->names().values().contains(name)) return preset;
    return {};
}

QSharedPointer<Preset> PresetManager::findPresetByParams(const QVMRParams& params) const {
    for (PresetGroup* group : groups_)
        for (const QSharedPointer<Preset>& preset : group->presets())
            if (preset->params() && preset->params()->equals(params)) return preset;
    return {};
}

PresetGroup* PresetManager::findGroup(const QString& name) const {
    for (PresetGroup* group : groups_)
        if (group->name(QString()) == name || group->names().values().contains(name)) return group;
    return nullptr;
}

QSharedPointer<Preset> PresetManager::firstPreset() const {
    if (groups_.isEmpty() || groups_.first()->count() == 0) return {};
    return groups_.first()->presets().first();
}

QSharedPointer<Preset> PresetManager::defaultPreset(const QString& productName) const {
    auto inGroup = [this](const QString& group, const QString& preset) -> QSharedPointer<Preset> {
        PresetGroup* found = findGroup(group);
        return found ? found->findPreset(preset) : QSharedPointer<Preset>();
    };
    if (QSharedPointer<Preset> p = inGroup(productName, QStringLiteral("Intelligent Auto"))) return p;
    if (QSharedPointer<Preset> p = inGroup(QStringLiteral("Solvane"), QStringLiteral("Outdoor"))) return p;
    return firstPreset();
}

int PresetManager::nextPresetId() const {
    int highest = 0;
    for (PresetGroup* group : groups_)
        for (const QSharedPointer<Preset>& preset : group->presets()) highest = qMax(highest, preset->uid());
    return highest + 1;
}

// --- PresetCatalog -----------------------------------------------------------------

struct PresetCatalog::Data {
    PresetCollection collection;
};

PresetCatalog::PresetCatalog(const QString& path, bool builtIn, bool readIcons) : d_(new Data) {
    if (QFileInfo::exists(path)) readPresetFile(path, builtIn, readIcons, d_->collection);
}

PresetCatalog::~PresetCatalog() {
    delete d_;
}

QList<PresetGroup*> PresetCatalog::groups() const {
    QList<PresetGroup*> out;
    for (const auto& group : d_->collection.groups) out.append(group.get());
    return out;
}

QList<PresetGroup*> PresetCatalog::takeGroups() {
    return d_->collection.releaseGroups();
}

QSharedPointer<Preset> PresetCatalog::findPreset(const QString& name) const {
    for (const QSharedPointer<Preset>& preset : d_->collection.presets)
        if (preset->name() == name) return preset;
    for (const auto& group : d_->collection.groups)
        if (QSharedPointer<Preset> found = group->findPreset(name)) return found;
    return {};
}

void PresetCatalog::addPreset(const QSharedPointer<Preset>& preset) {
    d_->collection.presets.append(preset);
}

void PresetCatalog::removePreset(const QString& name) {
    for (int i = 0; i < d_->collection.presets.size(); ++i)
        if (d_->collection.presets[i]->name() == name) {
            d_->collection.presets.removeAt(i);
            return;
        }
}

bool PresetCatalog::write(const QString& path) const {
    return writePresetFile(path, d_->collection);
}

// --- User folder -------------------------------------------------------------------

UserPresetFolder::UserPresetFolder(const QString& path)
    : path_(path.isEmpty() ? Environment::userPresetsFolder() : path) {}

UserPresetFolder::~UserPresetFolder() {
    qDeleteAll(groups_);
}

void UserPresetFolder::scan() {
    const QFileInfoList files = QDir(path_).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo& file : files) {
        PresetCatalog catalog(file.absoluteFilePath(), false, true);
        groups_ += catalog.takeGroups();
    }
}

QList<PresetGroup*> UserPresetFolder::groups() const {
    return groups_;
}

QList<PresetGroup*> UserPresetFolder::takeGroups() {
    QList<PresetGroup*> out;
    out.swap(groups_);
    return out;
}

QString userPresetGroupFileName(const PresetGroup* group) {
    QString name = group->name(QString());
    name.replace(QRegularExpression(QStringLiteral("[\\\\/:*?\"<>|]")), QStringLiteral("_"));
    return name + QStringLiteral(".preset");
}

bool saveUserPresetGroups(const QList<PresetGroup*>& groups, const QString& folder) {
    const QString dir = folder.isEmpty() ? Environment::userPresetsFolder() : folder;
    QDir().mkpath(dir);
    bool all = true;
    for (const PresetGroup* group : groups) {
        if (group->isBuiltIn()) continue;
        all = writePresetFile(QDir(dir).filePath(userPresetGroupFileName(group)), {group}, {}) && all;
    }
    return all;
}

bool removeUserPresetGroupFile(const PresetGroup* group, const QString& folder) {
    const QString dir = folder.isEmpty() ? Environment::userPresetsFolder() : folder;
    return QFile::remove(QDir(dir).filePath(userPresetGroupFileName(group)));
}
