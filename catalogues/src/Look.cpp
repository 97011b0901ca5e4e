/*
 * Chooses display names from lists of language and text pairs, and lets a group own its looks.
 */
#include "catalogues/Look.h"

#include "app/environment.h"

namespace {

// The result points into `names`; null means no entry, so a stored empty name still counts as
// found.
const QString* findName(const LocalisedNames& names, const QString& language) {
    for (const auto& entry : names) {
        if (entry.first == language) return &entry.second;
    }
    return nullptr;
}

}  // namespace

// With names for "fr" and "en", asking for "de" tries "de", "user", then "en" and returns the
// English one. With "fr" alone, the first entry is returned.
QString pickLocalisedName(const LocalisedNames& names, const QString& language) {
    for (const QString& lang : {language, QStringLiteral("user"), QStringLiteral("en")}) {
        if (lang.isEmpty()) continue;
        if (const QString* name = findName(names, lang)) return *name;
    }
    return names.isEmpty() ? QString() : names.first().second;
}

Look::Look(const QString& id, const LocalisedNames& names) : id_(id), names_(names) {}

QString Look::displayName(const QString& language) const {
    return pickLocalisedName(names_, language.isEmpty() ? Environment::uiLanguage() : language);
}

LookGroup::LookGroup(const LocalisedNames& names) : names_(names) {}

Look* LookGroup::addLook(const QString& id, const LocalisedNames& names) {
    // Growing the vector moves only the unique_ptrs, so Look pointers handed out earlier stay
    // valid.
    looks_.push_back(std::make_unique<Look>(id, names));
    return looks_.back().get();
}

// The pointers are borrowed and last no longer than the group's own entries.
QList<Look*> LookGroup::looks() const {
    QList<Look*> result;
    result.reserve(static_cast<int>(looks_.size()));
    for (const auto& look : looks_) result.append(look.get());
    return result;
}

QString LookGroup::displayName(const QString& language) const {
    return pickLocalisedName(names_, language);
}
