/*
 * Holds a preset's localized texts, flags, icon entries and correction parameters, and provides
 * lookup, comparison and copying for them. Texts are stored per language code and resolved through
 * one fallback chain, so a preset named in one language still shows a name in another. The icon is
 * built on first request from the icon entries or the name, then cached. The parameters live in a
 * separately allocated QVMRParams that the preset owns, so copies go through its copyFrom and two
 * presets do not share one block.
 */
#include "presets/Preset.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <iterator>

#include "environment/environment.h"
#include "model/LayerRecipes.h"
#include "presets/PresetGroup.h"
#include "presets/PresetIcons.h"

const char kPresetIconResourceFolder[] = ":/Style/preset_icons/";

// The folder by itself is refused: cleanPath drops its trailing slash, so it no longer starts with
// the folder text. A path such as ":/Style/preset_icons/x/../y.svg" cleans to a location inside
// the folder but is still refused, because the raw path contains "..".
bool isPresetIconResourcePath(const QString& path) {
    // cleanPath folds "..", so a path that still starts with the folder stays inside it.
    const QString cleaned = QDir::cleanPath(path);
    const QString folder = QString::fromLatin1(kPresetIconResourceFolder);
    return cleaned.startsWith(folder) && cleaned.size() > folder.size() &&
           !path.contains(QLatin1String(".."));
}

namespace {

// Tries the requested code, then "user", then "en", then the smallest key. With entries for "de"
// and "en", asking for "fr" gives the "en" text. Only a null language stands for the
// user-interface language; an empty but non-null one is looked up as a key of its own.
QString lookupLanguage(const LanguageMap& map, const QString& language) {
    const QString code = language.isNull() ? Environment::uiLanguage() : language;
    auto it = map.constFind(code);
    if (it != map.constEnd()) return it.value();
    it = map.constFind(QStringLiteral("user"));
    if (it != map.constEnd()) return it.value();
    it = map.constFind(QStringLiteral("en"));
    if (it != map.constEnd()) return it.value();
    if (!map.isEmpty()) return map.constBegin().value();  // the smallest code
    return QString();
}

}  // namespace

Preset::Preset() : params_(new QVMRParams(4)) {
    // The recipe goes in first, so that the lines after it have the last word on the extra-layer
    // flag and on the group switches of layers 1 and 2.
    applyLayerRecipe(builtInLayerRecipes(), *params_, defaultLayerRecipeName());
    params_->setExtraLayersUsed(false);
    params_->block(1).bGroupFinishing = 0;
    params_->block(2).bGroupFinishing = 0;
}

Preset::~Preset() {
    delete params_;
}

QString Preset::name(const QString& language) const {
    return lookupLanguage(names_, language).trimmed();
}

QString Preset::description(const QString& language) const {
    return lookupLanguage(descriptions_, language);
}

// An existing "user" entry is updated along with the language's own. With "de" and "user" present,
// setting a name for "fr" changes only "user", which is what name("fr") then falls back to; "de"
// keeps its old text.
void Preset::setName(const QString& text, const QString& language) {
    const QString code = language.isNull() ? Environment::uiLanguage() : language;
    const bool hasCode = names_.contains(code);
    const bool hasUser = names_.contains(QStringLiteral("user"));
    if (hasCode) names_[code] = text;
    if (hasUser) names_[QStringLiteral("user")] = text;
    // Neither entry: the caller (renaming a dropped or imported preset) expects the
    // name for that language to be the new text afterwards.
    if (!hasCode && !hasUser) names_[code] = text;
}

PresetGroup* Preset::ownerGroup() const {
    // The cast relies on ownerGroup_ holding nothing but a PresetGroup; setOwnerGroup ensures that
    // through its parameter type.
    return static_cast<PresetGroup*>(ownerGroup_.data());
}

void Preset::setOwnerGroup(PresetGroup* group) {
    ownerGroup_ = group;
}

PresetIcon Preset::iconData(const QString& format) const {
    for (const PresetIcon& entry : icons_) {
        if (entry.format == format) return entry;
    }
    return PresetIcon{};
}

// A cached icon is returned until clearIconCache() is called; setIcons() and setName() do not
// reset it. With icons disabled nothing is built, and the cache is returned as it stands, possibly
// null.
QIcon Preset::icon() {
    if (iconEnabled_ && cachedIcon_.isNull()) {
        for (const PresetIcon& entry : icons_) {
            if (entry.format == QLatin1String("svg")) {
                cachedIcon_ = PresetSvgIcon(entry.data).icon();
                break;
            }
        }
        // Runs after the "svg" pass so that it can replace that result. A first "builtIn" entry
        // that is refused, unreadable or gives a null icon leaves the "svg" icon in place.
        for (const PresetIcon& entry : icons_) {
            if (entry.format != QLatin1String("builtIn")) continue;
            // The path comes from a file that may have been imported: only the preset
            // icon resources are read, never an arbitrary file or device.
            const QString path = QString::fromUtf8(entry.data);
            if (isPresetIconResourcePath(path)) {
                QFile file(path);
                if (file.open(QIODevice::ReadOnly)) {
                    const QIcon built = PresetSvgIcon(file.readAll()).icon();
                    if (!built.isNull()) cachedIcon_ = built;
                }
            }
            break;
        }
        if (cachedIcon_.isNull()) cachedIcon_ = PresetTextIcon(name()).icon();
    }
    return cachedIcon_;
}

// The owner group, the built-in mark, the icon switch and the kept shared-file texts do not count,
// so a copy that differs only in those is still equal.
bool Preset::equals(const Preset& other) const {
    if (!params_->equals(*other.params_)) return false;
    if (names_ != other.names_) return false;
    if (icons_ != other.icons_) return false;
    if (descriptions_ != other.descriptions_) return false;
    return current_ == other.current_ && readonly_ == other.readonly_ && version_ == other.version_ &&
           uid_ == other.uid_;
}

void Preset::copyFrom(const QSharedPointer<Preset>& other) {
    if (other) copyFrom(*other);
}

// The owner group is copied as well, although the copy is not in that group's list; a caller that
// wants a loose copy has to clear it, as exportToSharedPresetsFile does.
void Preset::copyFrom(const Preset& other) {
    if (&other == this) return;
    names_ = other.names_;
    descriptions_ = other.descriptions_;
    uid_ = other.uid_;
    version_ = other.version_;
    current_ = other.current_;
    readonly_ = other.readonly_;
    ownerGroup_ = other.ownerGroup_;
    builtIn_ = other.builtIn_;
    icons_ = other.icons_;
    cachedIcon_ = other.cachedIcon_;
    iconEnabled_ = other.iconEnabled_;
    params_->copyFrom(*other.params_);
    keptSharedKeys_ = other.keptSharedKeys_;
    std::copy(std::begin(other.keptFieldValues_), std::end(other.keptFieldValues_),
              std::begin(keptFieldValues_));
}

void Preset::copyParamsFrom(const QSharedPointer<Preset>& other) {
    if (other) copyParamsFrom(*other);
}

void Preset::copyParamsFrom(const Preset& other) {
    if (&other == this) return;
    params_->copyFrom(*other.params_);
    // The kept texts describe the parameters they were read with.
    keptSharedKeys_ = other.keptSharedKeys_;
    std::copy(std::begin(other.keptFieldValues_), std::end(other.keptFieldValues_),
              std::begin(keptFieldValues_));
}
