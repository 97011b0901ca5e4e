// Collapsible groups of the catalogue views, and the ordered, named group of presets
// with its group element in the preset files.
#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QSharedPointer>
#include <QString>

#include "presets/Preset.h"

class QXmlStreamReader;
class QXmlStreamWriter;

class ExpandableGroup : public QObject {
    Q_OBJECT
public:
    explicit ExpandableGroup(QObject* parent = nullptr);

    virtual QString name(const QString& language) const = 0;

    void expand();
    void collapse();
    void setExpanded(bool expanded);
    bool isExpanded() const { return expanded_; }

signals:
    // Only on an actual change.
    void statusChanged(bool expanded);

private:
    bool expanded_ = false;
};

class PresetGroup : public ExpandableGroup {
    Q_OBJECT
public:
    // A non-empty name becomes the name under "user".
    explicit PresetGroup(const QString& name = QString());
    ~PresetGroup() override;

    QString name(const QString& language) const override;
    void setName(const QString& name, const QString& language);
    const LanguageMap& names() const { return names_; }

    QList<QSharedPointer<Preset>> presets() const { return presets_; }
    int count() const { return presets_.size(); }

    void appendPreset(const QSharedPointer<Preset>& preset);
    // index -1 appends; other indices are clamped to 0 ... count.
    void insertPreset(const QSharedPointer<Preset>& preset, int index);
    // Replaces the list without signals; every preset is then owned by this group.
    void setPresets(const QList<QSharedPointer<Preset>>& presets);
    // First preset equal by value, -1 when none.
    int indexOf(const QSharedPointer<Preset>& preset) const;
    // First preset whose name for the language equals name exactly.
    QSharedPointer<Preset> findPreset(const QString& name, const QString& language = QString()) const;
    // By identity; nothing when the object is not a member.
    void removePreset(const QSharedPointer<Preset>& preset);
    void removeAt(int index);
    // By identity, without signals; the preset leaves the group and its changes are no
    // longer forwarded.
    void takePreset(const QSharedPointer<Preset>& preset);

    bool isReadOnly() const { return readOnly_; }
    void setReadOnly(bool readOnly) { readOnly_ = readOnly; }
    bool isBuiltIn() const { return builtIn_; }
    void setBuiltIn(bool builtIn) { builtIn_ = builtIn; }

    bool equals(const PresetGroup& other) const;

    // Reads the group element the reader stands on. The caller owns the result and
    // keeps it only when the reader reports no error afterwards.
    static PresetGroup* readXml(QXmlStreamReader& reader, bool builtIn, bool readIcons);
    void writeXml(QXmlStreamWriter& writer) const;

signals:
    void presetAdded(QSharedPointer<Preset> preset);
    void presetAboutToBeRemoved(QSharedPointer<Preset> preset);
    void presetRemoved(QSharedPointer<Preset> preset);
    void presetChanged(QSharedPointer<Preset> preset);

private:
    void forwardChanges(const QSharedPointer<Preset>& preset);
    void stopForwarding(const QSharedPointer<Preset>& preset);
    int identityIndex(const QSharedPointer<Preset>& preset) const;
    void onPresetChanged();

    bool builtIn_ = false;
    LanguageMap names_;
    QList<QSharedPointer<Preset>> presets_;
    bool readOnly_ = false;
};
