// The catalogue of preset groups the window works with: built-in and user groups,
// look-ups by name and parameters, and the announcements the preset views follow.
#pragma once

#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>

#include "presets/Preset.h"
#include "presets/PresetGroup.h"

class QVMRParams;

class PresetManager : public QObject {
    Q_OBJECT
public:
    explicit PresetManager(QObject* parent = nullptr);
    ~PresetManager() override;

    // The manager owns its groups.
    QList<PresetGroup*> presetGroups() const { return groups_; }
    void removeGroup(PresetGroup* group);

    QSharedPointer<Preset> findPresetByName(const QString& name) const;
    QSharedPointer<Preset> findPresetByParams(const QVMRParams& params) const;
    PresetGroup* findGroup(const QString& name) const;
    QSharedPointer<Preset> firstPreset() const;
    QSharedPointer<Preset> defaultPreset(const QString& productName) const;
    int nextPresetId() const;

public slots:
    void setPresetGroups(QList<PresetGroup*> groups);
    void appendGroup(PresetGroup* group);

signals:
    void presetGroupsChanged(QList<PresetGroup*> groups);
    void presetAdded(QSharedPointer<Preset> preset);
    void presetChanged(QSharedPointer<Preset> preset);
    void presetGroupAdded(PresetGroup* group, int position);
    void presetGroupAboutToBeRemoved(PresetGroup* group);
    void presetAboutToBeRemoved(QSharedPointer<Preset> preset);
    void presetRemoved(QSharedPointer<Preset> preset);

private:
    void watch(PresetGroup* group);
    QList<PresetGroup*> groups_;
};

// One preset file (root "profiles"): its groups and its loose presets.
class PresetCatalog {
public:
    PresetCatalog(const QString& path, bool builtIn, bool readIcons);
    ~PresetCatalog();
    PresetCatalog(const PresetCatalog&) = delete;
    PresetCatalog& operator=(const PresetCatalog&) = delete;

    // The groups stay the catalogue's until taken.
    QList<PresetGroup*> groups() const;
    // Hands the groups over to the caller (the window gives them to the manager).
    QList<PresetGroup*> takeGroups();
    QSharedPointer<Preset> findPreset(const QString& name) const;
    void addPreset(const QSharedPointer<Preset>& preset);
    void removePreset(const QString& name);
    bool write(const QString& path) const;

private:
    struct Data;
    Data* d_;
};

// Every preset file of the user's preset folder.
class UserPresetFolder {
public:
    explicit UserPresetFolder(const QString& path = QString());
    ~UserPresetFolder();
    UserPresetFolder(const UserPresetFolder&) = delete;
    UserPresetFolder& operator=(const UserPresetFolder&) = delete;
    void scan();
    QList<PresetGroup*> groups() const;
    QList<PresetGroup*> takeGroups();
    QString path() const { return path_; }

private:
    QString path_;
    QList<PresetGroup*> groups_;
};

// The file a user group is stored in: the group's name made file-safe, ".preset".
QString userPresetGroupFileName(const PresetGroup* group);
bool saveUserPresetGroups(const QList<PresetGroup*>& groups, const QString& folder);
bool removeUserPresetGroupFile(const PresetGroup* group, const QString& folder);
