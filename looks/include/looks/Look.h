// One look (a ".cube" lookup-table file with its names) and a group of looks.
//
// Names are kept per language code, ordered by code; "user" holds names made from
// folder and file names, "en" the shipped English one.
#pragma once

#include <QImage>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QModelIndex>
#include <QString>

#include "looks/CatalogueRoles.h"
#include "presets/PresetGroup.h"

using LocalisedNames = QMap<QString, QString>;  // language code -> name

// The name for `language`, else "user", else "en", else the first by code, else empty.
QString pickLocalisedName(const LocalisedNames& names, const QString& language);

class LookGroup;

// A plain record: the readers fill it, the look model sets its picture and marks.
class Look {
public:
    Look() = default;
    // `id` is the identifier text, 32 hexadecimal digits (or empty).
    Look(const QString& id, const LocalisedNames& names);

    int order = -1;
    QString fileName;
    LocalisedNames names;
    QString idText;
    LookGroup* groupPtr = nullptr;
    QImage thumbnailImage;
    bool loading = false;
    bool favourite = false;

    const QString& id() const { return idText; }
    // A null language means the user-interface language.
    QString displayName(const QString& language = QString()) const;
    LookGroup* group() const { return groupPtr; }
    void setGroup(LookGroup* group) { groupPtr = group; }
    QImage thumbnail() const { return thumbnailImage; }
    void setThumbnail(const QImage& image) { thumbnailImage = image; }
};
Q_DECLARE_METATYPE(Look*)

class LookGroup : public ExpandableGroup {
    Q_OBJECT
public:
    // The only name, under "user" (the looks panel's "Favorites" group).
    explicit LookGroup(const QString& name, QObject* parent = nullptr);
    explicit LookGroup(const LocalisedNames& names = {}, QObject* parent = nullptr);
    ~LookGroup() override;
    LookGroup(const LookGroup&) = delete;
    LookGroup& operator=(const LookGroup&) = delete;

    // Appends the look, which the group then owns, and emits lookAdded.
    void addLook(Look* look);
    // Convenience for callers that build a group by hand; returns the new look.
    Look* addLook(const QString& id, const LocalisedNames& names);
    // Takes the look held in role 257 of `index` out of the group, emits lookRemoved
    // with that index and deletes it; nothing when the look is not in this group.
    void removeLook(const QModelIndex& index);

    QList<Look*> looks() const { return looks_; }
    // A null language is not replaced by the interface language: "user", "en", first.
    QString name(const QString& language) const override;
    QString displayName(const QString& language) const { return name(language); }
    const LocalisedNames& names() const { return names_; }
    void setName(const QString& name, const QString& language) { names_.insert(language, name); }

signals:
    void lookAdded(Look* look);
    void lookRemoved(QModelIndex index);

private:
    LocalisedNames names_;
    QList<Look*> looks_;
};
