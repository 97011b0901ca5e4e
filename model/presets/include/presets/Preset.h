// A named, described and iconed recipe of corrections, with its XML form.
#pragma once

#include <QByteArray>
#include <QIcon>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>

#include "model/QVMRParams.h"

class QXmlStreamReader;
class QXmlStreamWriter;
class PresetGroup;

// One icon entry of a preset: "svg" with the bytes of an SVG document, or "builtIn"
// with the UTF-8 path of an icon in the program's resources.
struct PresetIcon {
    QString format;
    QByteArray data;

    bool operator==(const PresetIcon& other) const { return format == other.format && data == other.data; }
    bool operator!=(const PresetIcon& other) const { return !(*this == other); }
};

// Folder of the resources that "builtIn" icons may name; anything else is refused.
extern const char kPresetIconResourceFolder[];
// True when path names an icon inside the preset icon resources (no escape through "..").
bool isPresetIconResourcePath(const QString& path);

using LanguageMap = QMap<QString, QString>;

class Preset : public QObject {
    Q_OBJECT
public:
    // Schema of the current preset files and of the sibling program's shared file.
    static constexpr int kCurrentVersion = 3;
    static constexpr int kSharedFileVersion = 2;

    // Default parameters with the default layer recipe in layers 1 and 2, left inactive.
    Preset();
    ~Preset() override;

    // Display name for a language code (null: the user-interface language), trimmed.
    QString name(const QString& language = QString()) const;
    QString description(const QString& language = QString()) const;
    void setName(const QString& text, const QString& language = QString());

    const LanguageMap& names() const { return names_; }
    void setNames(const LanguageMap& names) { names_ = names; }
    const LanguageMap& descriptions() const { return descriptions_; }
    void setDescriptions(const LanguageMap& descriptions) { descriptions_ = descriptions; }

    int uid() const { return uid_; }
    void setUid(int uid) { uid_ = uid; }
    int version() const { return version_; }
    void setVersion(int version) { version_ = version; }
    bool isCurrent() const { return current_; }
    void setCurrent(bool current) { current_ = current; }
    bool isReadOnly() const { return readonly_; }
    void setReadOnly(bool readOnly) { readonly_ = readOnly; }
    bool isBuiltIn() const { return builtIn_; }
    void setBuiltIn(bool builtIn) { builtIn_ = builtIn; }

    // The group that first took the preset; none once that group is destroyed.
    PresetGroup* ownerGroup() const;
    void setOwnerGroup(PresetGroup* group);
    bool hasGroup() const { return ownerGroup() != nullptr; }

    const QList<PresetIcon>& icons() const { return icons_; }
    void setIcons(const QList<PresetIcon>& icons) { icons_ = icons; }
    // The first entry of that format, or an entry with a null format.
    PresetIcon iconData(const QString& format) const;
    // Built once from the icon entries; a "builtIn" entry wins over an "svg" one, and
    // without either the name's initials are drawn.
    QIcon icon();
    void clearIconCache() { cachedIcon_ = QIcon(); }
    bool isIconEnabled() const { return iconEnabled_; }

    QVMRParams* params() { return params_; }
    const QVMRParams* params() const { return params_; }
    VMRParams* layerParams(int layer) { return &params_->block(layer); }
    const VMRParams* layerParams(int layer) const { return &params_->block(layer); }

    bool equals(const Preset& other) const;
    bool differs(const Preset& other) const { return !equals(other); }
    bool equals(const QSharedPointer<Preset>& other) const { return other && equals(*other); }
    bool differs(const QSharedPointer<Preset>& other) const { return !equals(other); }

    // Everything but the QObject identity; emits nothing.
    void copyFrom(const QSharedPointer<Preset>& other);
    void copyFrom(const Preset& other);
    // Only the parameters.
    void copyParamsFrom(const QSharedPointer<Preset>& other);
    void copyParamsFrom(const Preset& other);

    // Reads the profile element the reader stands on; on return the reader stands on
    // its end element or on the first error, which the caller must test.
    static QSharedPointer<Preset> readXml(QXmlStreamReader& reader, bool builtIn, bool readIcons);
    // Writes a profile element in the schema of version(): 2 the shared-file schema,
    // anything else the current schema.
    void writeXml(QXmlStreamWriter& writer) const;

    // Texts of the shared-file-only keys (DCFLevel, lightDiffusionLevel, blackEnhance,
    // FAEOn) as the file held them. They are written back in the shared-file schema as
    // long as the fields they stand for still hold what was read, so a rewrite of the
    // sibling program's file keeps its values.
    const QMap<QString, QString>& keptSharedKeys() const { return keptSharedKeys_; }

signals:
    void changed();

private:
    friend class PresetXml;

    LanguageMap names_;
    LanguageMap descriptions_;
    int uid_ = 0;
    int version_ = kCurrentVersion;
    bool current_ = false;
    bool readonly_ = false;
    QPointer<QObject> ownerGroup_;
    bool builtIn_ = false;
    QList<PresetIcon> icons_;
    QIcon cachedIcon_;
    bool iconEnabled_ = true;
    QVMRParams* params_ = nullptr;

    QMap<QString, QString> keptSharedKeys_;
    // Layer 0's iFidelity, iLightDiffusion, iBlackEnhance and bFAE right after reading.
    int32_t keptFieldValues_[4] = {0, 0, 0, 0};
};

Q_DECLARE_METATYPE(QSharedPointer<Preset>)

// Text form of a bool in preset files.
inline const char* boolText(bool value) {
    return value ? "true" : "false";
}
