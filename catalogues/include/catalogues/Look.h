// One look (a lookup-table file with its names) and a group of looks.
//
// Names are kept per language code in the order they were given; "user" is the name
// the user gave, "en" the shipped English one.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <memory>
#include <vector>

using LocalisedNames = QList<QPair<QString, QString>>;  // (language, name)

// The name for `language`, else "user", else "en", else the first, else empty.
QString pickLocalisedName(const LocalisedNames& names, const QString& language);

class Look {
public:
    // `id` is the identifier text, 32 hexadecimal digits.
    Look(const QString& id, const LocalisedNames& names);

    const QString& id() const { return id_; }
    // With no language, the current user-interface language.
    QString displayName(const QString& language = QString()) const;
    const LocalisedNames& names() const { return names_; }

private:
    QString id_;
    LocalisedNames names_;
};

class LookGroup {
public:
    explicit LookGroup(const LocalisedNames& names = {});
    LookGroup(const LookGroup&) = delete;
    LookGroup& operator=(const LookGroup&) = delete;

    // The group keeps the look; the pointer stays valid as long as the group.
    Look* addLook(const QString& id, const LocalisedNames& names);

    // In the group's order; the group owns them.
    QList<Look*> looks() const;
    QString displayName(const QString& language) const;
    const LocalisedNames& names() const { return names_; }

private:
    LocalisedNames names_;
    std::vector<std::unique_ptr<Look>> looks_;
};
