/*
 * Chooses the name to show for a look or a group and keeps the list of looks that a group owns.
 * Look::displayName and LookGroup::name both replace an empty language with the interface language
 * and leave the choice to pickLocalisedName. Both addLook forms end in the same append, which also
 * points the look back at its group.
 */
#include "looks/Look.h"

#include "environment/environment.h"

QString pickLocalisedName(const LocalisedNames& names, const QString& language) {
    for (const QString& lang : {language, QStringLiteral("user"), QStringLiteral("en")}) {
        if (lang.isEmpty()) continue;
        auto it = names.constFind(lang);
        if (it != names.constEnd()) return it.value();
    }
    // QMap keeps its keys sorted, so names under "it" and "de" alone give the "de" one.
    return names.isEmpty() ? QString() : names.constBegin().value();
}

Look::Look(const QString& id, const LocalisedNames& names) : names(names), idText(id) {}

QString Look::displayName(const QString& language) const {
    return pickLocalisedName(names, language.isEmpty() ? Environment::uiLanguage() : language);
}

LookGroup::LookGroup(const QString& name, QObject* parent) : ExpandableGroup(parent) {
    names_.insert(QStringLiteral("user"), name);
}

LookGroup::LookGroup(const LocalisedNames& names, QObject* parent) : ExpandableGroup(parent), names_(names) {}

LookGroup::~LookGroup() {
    qDeleteAll(looks_);
}

void LookGroup::addLook(Look* look) {
    if (!look) return;
    looks_.append(look);
    look->setGroup(this);
    emit lookAdded(look);
}

Look* LookGroup::addLook(const QString& id, const LocalisedNames& names) {
    auto* look = new Look(id, names);
    addLook(look);
    return look;
}

void LookGroup::removeLook(const QModelIndex& index) {
    Look* look = index.data(kCatalogueObjectRole).value<Look*>();
    const int at = look ? looks_.indexOf(look) : -1;
    if (at < 0) return;
    looks_.removeAt(at);
    // The look is already out of the list but still alive, so a directly connected receiver can
    // read it through the index; deleting it first would leave a dangling pointer there.
    emit lookRemoved(index);
    delete look;
}

QString LookGroup::name(const QString& language) const {
    // No language asked for is the user-interface language, as for a look's own name.
    return pickLocalisedName(names_, language.isEmpty() ? Environment::uiLanguage() : language);
}
