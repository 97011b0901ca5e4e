/*
 * Keeps an ordered list of shared presets under localized names, reports changes to that list and
 * passes on the changed() signal of its members. Two notions of sameness are used: indexOf and
 * equals compare values, while removal and signal forwarding go by object identity. Each way of
 * adding a preset connects its signal, and each way of dropping one disconnects it once the object
 * is no longer listed. The XML reader fills a group through appendPreset, so presets from a file
 * get the same owner and connection as those added by hand.
 */
#include "presets/PresetGroup.h"

#include "environment/environment.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <algorithm>

ExpandableGroup::ExpandableGroup(QObject* parent) : QObject(parent) {}

void ExpandableGroup::expand() {
    setExpanded(true);
}
void ExpandableGroup::collapse() {
    setExpanded(false);
}

// expand() and collapse() both end here. The field is set before the signal, so a slot that asks
// isExpanded() already sees the new state.
void ExpandableGroup::setExpanded(bool expanded) {
    if (expanded == expanded_) return;
    expanded_ = expanded;
    emit statusChanged(expanded);
}

// Registering the pointer type lets the preset signals travel through queued connections, which
// need to copy their arguments by type. An empty name leaves the map empty, which readXml relies
// on when it starts a group.
PresetGroup::PresetGroup(const QString& name) : ExpandableGroup(nullptr) {
    qRegisterMetaType<QSharedPointer<Preset>>();
    if (!name.isEmpty()) names_.insert(QStringLiteral("user"), name);
}

PresetGroup::~PresetGroup() = default;

// Falls back from the language to "user", then "en", then the smallest code. Unlike Preset::name,
// an empty language counts as not given, and the result is not trimmed.
QString PresetGroup::name(const QString& language) const {
    // No language asked for is the user-interface language, as for a preset's name: the
    // built-in groups' files name them in every language the program speaks.
    auto it = names_.constFind(language.isEmpty() ? Environment::uiLanguage() : language);
    if (it != names_.constEnd()) return it.value();
    it = names_.constFind(QStringLiteral("user"));
    if (it != names_.constEnd()) return it.value();
    it = names_.constFind(QStringLiteral("en"));
    if (it != names_.constEnd()) return it.value();
    return names_.isEmpty() ? QString() : names_.constBegin().value();
}

// Writes exactly the given key. A "user" entry is not updated along with it, and an empty language
// is stored as an empty key rather than resolved to the user-interface language.
void PresetGroup::setName(const QString& name, const QString& language) {
    names_[language] = name;
}

void PresetGroup::appendPreset(const QSharedPointer<Preset>& preset) {
    insertPreset(preset, -1);
}

// In a group of three, index 99 becomes 3 and -5 becomes 0. A preset that already belongs to a
// living group keeps that owner and is merely listed here as well. The signal comes last, when
// list, owner and forwarding are all in place.
void PresetGroup::insertPreset(const QSharedPointer<Preset>& preset, int index) {
    if (!preset) return;
    if (index == -1) index = presets_.size();
    index = std::max(0, std::min(index, presets_.size()));
    if (!preset->hasGroup()) preset->setOwnerGroup(this);
    presets_.insert(index, preset);
    forwardChanges(preset);
    emit presetAdded(preset);
}

void PresetGroup::setPresets(const QList<QSharedPointer<Preset>>& presets) {
    // The old list is kept because the loop below must look up each former member in the new one:
    // presets in both lists stay connected, and only those that dropped out are disconnected.
    const QList<QSharedPointer<Preset>> old = presets_;
    presets_ = presets;
    for (const QSharedPointer<Preset>& preset : old) {
        if (identityIndex(preset) < 0) stopForwarding(preset);
    }
    for (const QSharedPointer<Preset>& preset : presets_) {
        if (!preset) continue;
        // Ownership is taken even from another group, in contrast to insertPreset.
        preset->setOwnerGroup(this);
        forwardChanges(preset);
    }
}

// Compares by value, so for the second of two equal presets this returns the position of the
// first. Use identityIndex where a particular object is meant.
int PresetGroup::indexOf(const QSharedPointer<Preset>& preset) const {
    if (!preset) return -1;
    for (int i = 0; i < presets_.size(); ++i) {
        if (presets_[i] && presets_[i]->equals(*preset)) return i;
    }
    return -1;
}

// Preset::name() returns trimmed text, so a search name with leading or trailing spaces matches
// nothing.
QSharedPointer<Preset> PresetGroup::findPreset(const QString& name, const QString& language) const {
    for (const QSharedPointer<Preset>& preset : presets_) {
        if (preset && preset->name(language) == name) return preset;
    }
    return QSharedPointer<Preset>();
}

void PresetGroup::removePreset(const QSharedPointer<Preset>& preset) {
    const int index = identityIndex(preset);
    if (index >= 0) removeAt(index);
}

void PresetGroup::removeAt(int index) {
    if (index < 0 || index >= presets_.size()) return;
    // This copy keeps the preset alive until presetRemoved has been sent, even if the list held
    // the last reference. Slots of presetAboutToBeRemoved still find it in the list, and must not
    // change the list, since index is used again afterwards.
    const QSharedPointer<Preset> preset = presets_.at(index);
    emit presetAboutToBeRemoved(preset);
    presets_.removeAt(index);
    // A preset that is no longer a member has nothing to report through this group.
    if (identityIndex(preset) < 0) stopForwarding(preset);
    emit presetRemoved(preset);
}

// Clears the owner, which removeAt does not do, so the next group that inserts the preset becomes
// its owner.
void PresetGroup::takePreset(const QSharedPointer<Preset>& preset) {
    const int index = identityIndex(preset);
    if (index < 0) return;
    presets_.removeAt(index);
    preset->setOwnerGroup(nullptr);
    stopForwarding(preset);
}

// Order matters: the same presets in another sequence make the groups differ. The built-in mark
// and the expanded state are not compared, and two null entries at the same position count as
// equal.
bool PresetGroup::equals(const PresetGroup& other) const {
    if (names_ != other.names_ || presets_.size() != other.presets_.size() || readOnly_ != other.readOnly_)
        return false;
    for (int i = 0; i < presets_.size(); ++i) {
        const Preset* a = presets_[i].data();
        const Preset* b = other.presets_[i].data();
        if (a == nullptr || b == nullptr) {
            if (a != b) return false;
        } else if (!a->equals(*b)) {
            return false;
        }
    }
    return true;
}

// UniqueConnection keeps it at one connection when a preset is listed twice or set again; without
// it one change would be reported several times.
void PresetGroup::forwardChanges(const QSharedPointer<Preset>& preset) {
    connect(preset.data(), &Preset::changed, this, &PresetGroup::onPresetChanged, Qt::UniqueConnection);
}

void PresetGroup::stopForwarding(const QSharedPointer<Preset>& preset) {
    if (preset) disconnect(preset.data(), &Preset::changed, this, &PresetGroup::onPresetChanged);
}

int PresetGroup::identityIndex(const QSharedPointer<Preset>& preset) const {
    for (int i = 0; i < presets_.size(); ++i) {
        if (presets_[i].data() == preset.data()) return i;
    }
    return -1;
}

// sender() yields a raw pointer, so the list is searched for the shared pointer that already owns
// the object; a new one made from the raw pointer would delete the preset a second time. The
// return keeps a preset listed twice from being reported twice.
void PresetGroup::onPresetChanged() {
    auto* preset = qobject_cast<Preset*>(sender());
    if (preset == nullptr) return;
    for (const QSharedPointer<Preset>& member : presets_) {
        if (member.data() == preset) {
            emit presetChanged(member);
            return;
        }
    }
}

// Children may come in any order, and their names are matched without regard to case. Each branch
// consumes its element up to the end tag, which the loop needs to find the next sibling. After an
// error the loop ends and the partly filled group is returned.
PresetGroup* PresetGroup::readXml(QXmlStreamReader& reader, bool builtIn, bool readIcons) {
    auto* group = new PresetGroup(QString());
    group->builtIn_ = builtIn;
    while (reader.readNextStartElement()) {
        const QString child = reader.name().toString().toLower();
        if (child == QLatin1String("names")) {
            LanguageMap names;
            while (reader.readNextStartElement()) {
                if (reader.name() == QLatin1String("name") &&
                    reader.attributes().hasAttribute(QLatin1String("lang"))) {
                    // The attribute has to be copied before readElementText moves the reader off
                    // the start tag.
                    const QString lang = reader.attributes().value(QLatin1String("lang")).toString();
                    names.insert(lang, reader.readElementText(QXmlStreamReader::SkipChildElements));
                } else {
                    reader.skipCurrentElement();
                }
            }
            // A later "names" element replaces an earlier one completely; within one element the
            // last entry for a language wins.
            group->names_ = names;
        } else if (child == QLatin1String("profile")) {
            const QSharedPointer<Preset> preset = Preset::readXml(reader, builtIn, readIcons);
            if (!reader.hasError()) group->appendPreset(preset);
        } else if (child == QLatin1String("readonly")) {
            // "TRUE" counts as true, but "1" or text with spaces around it gives false. Without
            // this element the group is writable.
            group->readOnly_ = reader.readElementText(QXmlStreamReader::SkipChildElements).toLower() ==
                               QLatin1String("true");
        } else {
            reader.skipCurrentElement();
        }
    }
    return group;
}

// The map is walked in key order, so equal names are written in the same sequence each time. The
// built-in mark and the expanded state are not stored, and null presets are left out.
void PresetGroup::writeXml(QXmlStreamWriter& writer) const {
    writer.writeStartElement(QStringLiteral("group"));
    writer.writeStartElement(QStringLiteral("names"));
    for (auto it = names_.constBegin(); it != names_.constEnd(); ++it) {
        writer.writeStartElement(QStringLiteral("name"));
        writer.writeAttribute(QStringLiteral("lang"), it.key());
        writer.writeCharacters(it.value());
        writer.writeEndElement();
    }
    writer.writeEndElement();
    writer.writeTextElement(QStringLiteral("readonly"), QLatin1String(readOnly_ ? "true" : "false"));
    for (const QSharedPointer<Preset>& preset : presets_) {
        if (preset) preset->writeXml(writer);
    }
    writer.writeEndElement();
}
