// The owner of a window's preset groups, the preset catalogue files and the user
// preset folder with one file per user group.
#pragma once

#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>

#include "presets/Preset.h"
#include "presets/PresetGroup.h"

class QVMRParams;

// Owns every preset group of a window, in display order, and re-announces the changes
// of their presets.
class PresetManager : public QObject {
    Q_OBJECT
public:
    explicit PresetManager(QObject* parent = nullptr);
    ~PresetManager() override;

    QList<PresetGroup*> presetGroups() const { return groups_; }
    // By the group's name asked for with an empty language.
    PresetGroup* findGroup(const QString& name) const;
    QSharedPointer<Preset> findPreset(const QString& groupName, const QString& presetName) const;
    QSharedPointer<Preset> findPresetByName(const QString& name) const;
    QSharedPointer<Preset> findPresetByParams(const QVMRParams& params) const;
    int nextPresetId() const;
    QSharedPointer<Preset> firstPreset() const;
    QSharedPointer<Preset> defaultPreset(const QString& productName) const;

public slots:
    void setPresetGroups(QList<PresetGroup*> groups);
    void appendGroup(PresetGroup* group);
    void insertGroup(PresetGroup* group, int position);
    void removeGroup(PresetGroup* group);

signals:
    void presetGroupsChanged(QList<PresetGroup*> groups);
    void presetGroupAdded(PresetGroup* group, int position);
    void presetGroupAboutToBeRemoved(PresetGroup* group);
    void presetAdded(QSharedPointer<Preset> preset);
    void presetChanged(QSharedPointer<Preset> preset);
    void presetAboutToBeRemoved(QSharedPointer<Preset> preset);
    void presetRemoved(QSharedPointer<Preset> preset);

private:
    void connectGroup(PresetGroup* group);
    QList<PresetGroup*> groups_;
};

// The content of one preset catalogue file: groups and loose presets. The catalogue
// never destroys a group; whoever takes the group list hands it on or destroys it.
class PresetCatalog {
public:
    PresetCatalog() = default;
    // Reads the file; whatever was complete before a first XML error is kept.
    PresetCatalog(const QString& path, bool builtInMark, bool withIcons);

    QList<PresetGroup*> groups() const { return groups_; }
    QList<QSharedPointer<Preset>> presets() const { return presets_; }
    void setGroups(const QList<PresetGroup*>& groups) { groups_ = groups; }
    void setPresets(const QList<QSharedPointer<Preset>>& presets) { presets_ = presets; }
    // The group list, which the catalogue forgets: the caller owns the groups.
    QList<PresetGroup*> takeGroups();
    void addPreset(const QSharedPointer<Preset>& preset) { presets_.append(preset); }
    // Loose presets by display name first, then the groups' presets.
    QSharedPointer<Preset> findPreset(const QString& name) const;
    void removePreset(const QString& name);
    void removeLoosePreset(const QString& name);
    // A new group (owned by the caller) named for "user", holding the loose presets.
    PresetGroup* newUserGroup(const QString& name) const;
    // Through a temporary file that replaces the target only when complete.
    bool write(const QString& path, QString* errorText = nullptr) const;
    // False when the file could not be opened or reading stopped at an XML error.
    bool readWhole() const { return readWhole_; }

private:
    QList<PresetGroup*> groups_;
    QList<QSharedPointer<Preset>> presets_;
    bool readWhole_ = true;
};

// The user's preset folder: every file in it is read as a catalogue.
// A user preset file whose reading stopped at damage, found for the first time: the
// file, and the hidden name its bytes are kept under (empty when they could not be kept
// aside yet; that is tried again before the file is rewritten).
struct DamagedPresetFile {
    QString path;
    QString keptAs;
};

class UserPresetFolder {
public:
    // An empty path: the default user preset folder.
    explicit UserPresetFolder(const QString& path = QString());
    // Reads every file. A damaged one is kept aside under a hidden name at once, so that
    // it is reported only the first time it is found (later scans find its bytes kept).
    void scan();
    // Groups of all files read; the caller owns them.
    QList<PresetGroup*> groups() const;
    QList<PresetGroup*> takeGroups();
    QString path() const { return path_; }
    // The damaged files the last scan found for the first time, for the user to be told.
    QList<DamagedPresetFile> newlyDamaged() const { return damaged_; }

private:
    QString path_;
    QList<PresetCatalog> catalogues_;
    QList<DamagedPresetFile> damaged_;
};

// The name simplified, with the characters that cannot stand in file names removed.
QString fileSafeName(const QString& text);
// The file a user group was read from or last written to; empty when it has none yet.
QString userPresetGroupFile(const PresetGroup* group);

// A user group whose file could not be written, and why.
struct GroupWriteFailure {
    QString groupName;
    QString error;
};
// Writes the files of every group that is not read-only: each group keeps the file it
// was read from, which is rewritten whole (all its groups and loose presets, in order)
// and only when its content changed; a new group gets a file of its own. A failed write
// keeps the old file and is logged; the groups of each file not written are returned.
QList<GroupWriteFailure> writeUserPresetGroups(const QList<PresetGroup*>& groups, const QString& folder);
// True when every file was written.
bool saveUserPresetGroups(const QList<PresetGroup*>& groups, const QString& folder);
// Takes a group out of its file: the file is rewritten without it, or deleted when
// nothing else is in it. False (with the reason in error) when that failed or the group
// has no file.
bool removeUserPresetGroupFile(const PresetGroup* group, const QString& folder, QString* error = nullptr);
