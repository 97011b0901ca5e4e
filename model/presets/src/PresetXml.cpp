// The profile element of the preset files: the current schema (3) with names,
// descriptions, four layers and icons, and the sibling preset program's shared-file
// schema (2).
#include <QHash>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "environment/environment.h"
#include "presets/Preset.h"

namespace {

// How a key's text maps onto its field.
enum class Form {
    Bool,       // "true"/"false", read ignoring case
    Int,        // decimal; invalid text reads as 0
    IntPlus1,   // the field plus 1 in the file
    Percent,    // float field times 100, truncated
    Float,      // up to six significant digits
    Colour,     // unsigned decimal
    Id,         // 32 hexadecimal digits
    Gradfilter  // not a field: the state's extra-layers flag
};

// One row of a key table: the XML element name, the conversion, and the byte offset of the field
// inside its record. Rows for VMRParams and LayerMask share this type, so the compiler cannot tell
// them apart; a row may be used only with the record its offset was taken from.
struct Key {
    const char* name;
    Form form;
    std::size_t offset;
};

// The element name is the field name turned into text, so renaming a field also changes the file
// format. The form must fit the field's type, because it decides how many bytes are copied: one
// for Bool, four for Int.
#define VM_KEY(field, form)                            \
    Key {                                              \
#field, Form::form, offsetof(VMRParams, field) \
    }

// Keys of layer 0 in the order the current schema writes them.
const Key kCorrectionKeys[] = {
    VM_KEY(tintOn, Bool),
    VM_KEY(tintScale, Percent),
    VM_KEY(TCCOn, Bool),
    VM_KEY(TCC, Int),
    VM_KEY(exposureOn, Bool),
    VM_KEY(ASSOn, Bool),
    VM_KEY(aggressive, Int),
    VM_KEY(governor, Int),
    VM_KEY(contrastOn, Bool),
    VM_KEY(strength, Int),
    VM_KEY(contrast, Percent),
    VM_KEY(sharpenOn, Bool),
    VM_KEY(shrp_scal_1, Float),
    VM_KEY(skinToneCorrectionOn, Bool),
    VM_KEY(skinToneScale, Float),
    VM_KEY(DCFOn, Bool),
    VM_KEY(DCF, Int),
    VM_KEY(noiseRemovalOn, Bool),
    VM_KEY(presetNumber, Int),
    VM_KEY(noiseStrength, Int),
    VM_KEY(noiseDetail, Int),
    VM_KEY(tintMethod, Int),
    VM_KEY(contrastMode, Int),
    VM_KEY(skinDepthOn, Bool),
    VM_KEY(skinDepth, Int),
    VM_KEY(skinDepthBias, Int),
    VM_KEY(fbSmoothOn, Bool),
    VM_KEY(fbSmooth, Int),
    VM_KEY(fbSmoothMode, IntPlus1),
    VM_KEY(fbEyeEnlargeOn, Bool),
    VM_KEY(fbEyeEnlarge, Int),
    VM_KEY(fbEyeEnhanceOn, Bool),
    VM_KEY(fbEyeEnhance, Int),
    VM_KEY(fbTeethOn, Bool),
    VM_KEY(fbTeeth, Int),
    VM_KEY(bComplexionAdjustment, Bool),
    VM_KEY(vmOpacity, Int),
    VM_KEY(fbEyeCirclesOn, Bool),
    VM_KEY(fbEyeCircles, Int),
    VM_KEY(fbCatchlightOn, Bool),
    VM_KEY(fbCatchlight, Int),
    VM_KEY(fbFaceSlimOn, Bool),
    VM_KEY(fbFaceSlim, Int),
    VM_KEY(fbBlemishOn, Bool),
    VM_KEY(fbBlemish, Int),
    VM_KEY(fbDeflashOn, Bool),
    VM_KEY(fbDeflash, Int),
    VM_KEY(fbCatchlightMode, Int),
    VM_KEY(iDynamicRangeMode, Int),
    VM_KEY(fbSkinToningOn, Bool),
    VM_KEY(fbSkinToning, Int),
    VM_KEY(fbSkinToningMode, IntPlus1),
    VM_KEY(fbSkinToningType, IntPlus1),
    VM_KEY(fbSmoothType, IntPlus1),
    VM_KEY(fbLipSharpOn, Bool),
    VM_KEY(fbLipSharp, Int),
    VM_KEY(fbLipSharpType, IntPlus1),
    VM_KEY(fbBlushOn, Bool),
    VM_KEY(fbBlush, Int),
    VM_KEY(lightDiffusionOn, Bool),
    VM_KEY(colorSkinToning, Colour),
    VM_KEY(colorBlush, Colour),
    VM_KEY(iBlackEnhance, Int),
    VM_KEY(inLUT, Id),
    VM_KEY(binLUT, Bool),
    VM_KEY(outLUT, Id),
    VM_KEY(boutLUT, Bool),
    VM_KEY(iOutLUTstrength, Int),
    VM_KEY(iInLUTstrength, Int),
    VM_KEY(bFAE, Bool),
    VM_KEY(bPreprocessEV, Bool),
    VM_KEY(iPreprocessEV, Int),
    VM_KEY(bNeutralDensity, Bool),
    VM_KEY(iNeutralDensity, Int),
    VM_KEY(bBuiltinOutLutVibrancy, Bool),
    VM_KEY(iBuiltinOutLutVibrancy, Int),
    VM_KEY(bBuiltinInLutSky, Bool),
    VM_KEY(guidBuiltinInlutSky, Id),
    VM_KEY(iBuiltinInLutSky, Int),
    VM_KEY(bBuiltinInLutFoliage, Bool),
    VM_KEY(guidBuiltinInlutFoliageGreen, Id),
    VM_KEY(iBuiltinInLutFoliageGreen, Int),
    VM_KEY(guidBuiltinInlutFoliageBrown, Id),
    VM_KEY(iBuiltinInLutFoliageBrown, Int),
    VM_KEY(iLightDiffusion, Int),
    VM_KEY(iFidelity, Int),
    VM_KEY(iDeltaR, Int),
    VM_KEY(iDeltaG, Int),
    VM_KEY(iDeltaB, Int),
    VM_KEY(bGroupTone, Bool),
    VM_KEY(bGroupColor, Bool),
    VM_KEY(bGroupDetails, Bool),
    VM_KEY(bGroupFace, Bool),
    VM_KEY(bGroupEyes, Bool),
    VM_KEY(bGroupSkin, Bool),
    VM_KEY(bGroupMakeup, Bool),
    VM_KEY(bGroupLooks, Bool),
    VM_KEY(bGroupPreprocess, Bool),
    Key{"bGroupGradfilter", Form::Gradfilter, 0},
    VM_KEY(bGroupQuickCorrect, Bool),
};
// Catches a row lost or added by accident. Two rows swapped or a wrong form still compile, and the
// row order is the order of the elements in the file.
static_assert(sizeof(kCorrectionKeys) / sizeof(kCorrectionKeys[0]) == 100, "one hundred correction keys");

// Keys of layers 1 to 3: the finishing values (rows 0-19), the sky and foliage tables
// (rows 20-27, written for layer 1 only), the mask (rows 28-37) and the layer switch.
const Key kLayerBlockKeys[] = {
    VM_KEY(bFinishTemp, Bool),
    VM_KEY(iFinishTemp, Int),
    VM_KEY(bFinishTint, Bool),
    VM_KEY(iFinishTint, Int),
    VM_KEY(bFinishExposure, Bool),
    VM_KEY(iFinishExposure, Int),
    VM_KEY(bFinishBlacks, Bool),
    VM_KEY(iFinishBlacks, Int),
    VM_KEY(bFinishShadows, Bool),
    VM_KEY(iFinishShadows, Int),
    VM_KEY(bFinishHighlights, Bool),
    VM_KEY(iFinishHighlights, Int),
    VM_KEY(bFinishWhites, Bool),
    VM_KEY(iFinishWhites, Int),
    VM_KEY(bFinishSaturation, Bool),
    VM_KEY(iFinishSaturation, Int),
    VM_KEY(bFinishVibrancy, Bool),
    VM_KEY(iFinishVibrancy, Int),
    VM_KEY(bFinishContrast, Bool),
    VM_KEY(iFinishContrast, Int),
    VM_KEY(bBuiltinInLutSky, Bool),
    VM_KEY(iBuiltinInLutSky, Int),
    VM_KEY(guidBuiltinInlutSky, Id),
    VM_KEY(bBuiltinInLutFoliage, Bool),
    VM_KEY(iBuiltinInLutFoliageGreen, Int),
    VM_KEY(guidBuiltinInlutFoliageGreen, Id),
    VM_KEY(iBuiltinInLutFoliageBrown, Int),
    VM_KEY(guidBuiltinInlutFoliageBrown, Id),
};
// Layers 2 and 3 are written with just this many leading rows, so a new finishing key has to go in
// before the sky rows and this count has to grow with it. Reading does not use the limit: any row
// is accepted in any layer.
constexpr int kFinishingKeyCount = 20;
constexpr int kLayerBlockKeyCount = sizeof(kLayerBlockKeys) / sizeof(kLayerBlockKeys[0]);
static_assert(kLayerBlockKeyCount == 28, "twenty-eight layer block keys");

// Takes the element name separately, because names such as "mask.type" contain a dot and cannot be
// made from the field name.
#define VM_MASK_KEY(name, field, form)               \
    Key {                                            \
        name, Form::form, offsetof(LayerMask, field) \
    }
const Key kMaskKeys[] = {
    VM_MASK_KEY("mask.type", type, Int),         VM_MASK_KEY("mask.invert", invert, Bool),
    VM_MASK_KEY("mask.centerX", centerX, Float), VM_MASK_KEY("mask.centerY", centerY, Float),
    VM_MASK_KEY("mask.width", width, Float),     VM_MASK_KEY("mask.height", height, Float),
    VM_MASK_KEY("mask.radius", radius, Float),   VM_MASK_KEY("mask.feather", feather, Float),
    VM_MASK_KEY("mask.angle", angle, Float),     VM_MASK_KEY("mask.transparency", transparency, Float),
};
// Kept out of the tables because it is written after the mask keys, as the last element of a
// layer.
const Key kLayerSwitchKey = VM_KEY(bGroupFinishing, Bool);

// Shared-file schema: how each key's value is derived.
enum class SharedForm {
    Plain,        // the field in its Form
    AndGroup,     // a switch written "true" only when its tool group is on as well
    CappedScale,  // tintScale capped at 1.0, then percent
    Hundredth,    // an int field divided by 100, as a float
};

// One row of the shared-file table, which is used for writing only; reading goes through the
// current schema's tables plus the names in kSharedOnlyKeyNames. The form counts only for Plain
// rows and the group only for AndGroup rows; the others carry Tone as a filler.
struct SharedKey {
    const char* name;
    SharedForm shared;
    Form form;
    std::size_t offset;
    ToolGroup group;
    int keptIndex;  // index into the kept shared-only keys, or -1
};

#define VM_SHARED(field, form)                                                                 \
    SharedKey {                                                                                \
#field, SharedForm::Plain, Form::form, offsetof(VMRParams, field), ToolGroup::Tone, -1 \
    }
// The form is fixed to Bool because the result is the field and its group flag combined, written
// as "true" or "false".
#define VM_SHARED_AND(field, grp)                                                                \
    SharedKey {                                                                                  \
#field, SharedForm::AndGroup, Form::Bool, offsetof(VMRParams, field), ToolGroup::grp, -1 \
    }

// The row order is the order in which writeSharedProfile emits the elements. The last number of
// the four rows written out with 0 to 3 must match the position of the same name in
// kSharedOnlyKeyNames.
const SharedKey kSharedKeys[] = {
    VM_SHARED_AND(tintOn, Color),
    SharedKey{"tintScale", SharedForm::CappedScale, Form::Percent, offsetof(VMRParams, tintScale),
              ToolGroup::Tone, -1},
    VM_SHARED_AND(TCCOn, Color),
    VM_SHARED(TCC, Int),
    VM_SHARED_AND(exposureOn, Tone),
    VM_SHARED(ASSOn, Bool),
    VM_SHARED(aggressive, Int),
    VM_SHARED(governor, Int),
    VM_SHARED_AND(contrastOn, Tone),
    VM_SHARED(strength, Int),
    VM_SHARED(contrast, Percent),
    VM_SHARED_AND(sharpenOn, Details),
    VM_SHARED(shrp_scal_1, Float),
    VM_SHARED_AND(skinToneCorrectionOn, Skin),
    VM_SHARED(skinToneScale, Float),
    VM_SHARED_AND(DCFOn, Color),
    VM_SHARED(DCF, Int),
    SharedKey{"DCFLevel", SharedForm::Hundredth, Form::Float, offsetof(VMRParams, iFidelity), ToolGroup::Tone,
              0},
    VM_SHARED_AND(noiseRemovalOn, Details),
    VM_SHARED(presetNumber, Int),
    VM_SHARED(noiseStrength, Int),
    VM_SHARED(noiseDetail, Int),
    VM_SHARED(tintMethod, Int),
    VM_SHARED(contrastMode, Int),
    VM_SHARED_AND(skinDepthOn, Tone),
    VM_SHARED(skinDepth, Int),
    VM_SHARED(skinDepthBias, Int),
    VM_SHARED_AND(fbSmoothOn, Skin),
    VM_SHARED(fbSmooth, Int),
    VM_SHARED(fbSmoothMode, IntPlus1),
    VM_SHARED_AND(fbEyeEnlargeOn, Eyes),
    VM_SHARED(fbEyeEnlarge, Int),
    VM_SHARED_AND(fbEyeEnhanceOn, Eyes),
    VM_SHARED(fbEyeEnhance, Int),
    VM_SHARED_AND(fbTeethOn, Face),
    VM_SHARED(fbTeeth, Int),
    VM_SHARED(bComplexionAdjustment, Bool),
    VM_SHARED(vmOpacity, Int),
    VM_SHARED_AND(fbEyeCirclesOn, Eyes),
    VM_SHARED(fbEyeCircles, Int),
    VM_SHARED_AND(fbCatchlightOn, Eyes),
    VM_SHARED(fbCatchlight, Int),
    VM_SHARED(fbCatchlightMode, Int),
    VM_SHARED_AND(fbFaceSlimOn, Face),
    VM_SHARED(fbFaceSlim, Int),
    VM_SHARED_AND(fbBlemishOn, Skin),
    VM_SHARED(fbBlemish, Int),
    VM_SHARED_AND(fbDeflashOn, Skin),
    VM_SHARED(fbDeflash, Int),
    VM_SHARED(iDynamicRangeMode, Int),
    VM_SHARED_AND(fbSkinToningOn, Makeup),
    VM_SHARED(fbSkinToning, Int),
    VM_SHARED(fbSkinToningMode, IntPlus1),
    VM_SHARED(fbSkinToningType, IntPlus1),
    VM_SHARED(fbSmoothType, IntPlus1),
    VM_SHARED_AND(fbLipSharpOn, Face),
    VM_SHARED(fbLipSharp, Int),
    VM_SHARED(fbLipSharpType, IntPlus1),
    VM_SHARED_AND(fbBlushOn, Makeup),
    VM_SHARED(fbBlush, Int),
    VM_SHARED_AND(lightDiffusionOn, Tone),
    SharedKey{"lightDiffusionLevel", SharedForm::Hundredth, Form::Float, offsetof(VMRParams, iLightDiffusion),
              ToolGroup::Tone, 1},
    SharedKey{"blackEnhance", SharedForm::Plain, Form::Int, offsetof(VMRParams, iBlackEnhance),
              ToolGroup::Tone, 2},
    SharedKey{"FAEOn", SharedForm::Plain, Form::Bool, offsetof(VMRParams, bFAE), ToolGroup::Tone, 3},
};
static_assert(sizeof(kSharedKeys) / sizeof(kSharedKeys[0]) == 64, "sixty-four shared-file keys");

// The shared-file-only keys and the layer-0 fields they stand for, in kept order.
const char* const kSharedOnlyKeyNames[4] = {"DCFLevel", "lightDiffusionLevel", "blackEnhance", "FAEOn"};
// Parallel to kSharedOnlyKeyNames, and its positions also index keptFieldValues_. Position 3 is
// the one switch among them, a single byte, which is why callers of fieldAsInt pass "index == 3";
// reordering the arrays means changing those tests too.
const std::size_t kSharedOnlyFieldOffsets[4] = {
    offsetof(VMRParams, iFidelity), offsetof(VMRParams, iLightDiffusion), offsetof(VMRParams, iBlackEnhance),
    offsetof(VMRParams, bFAE)};

// --- Field access by offset --------------------------------------------------------

template <typename T>
T load(const void* base, std::size_t offset) {
    // Copying through memcpy avoids the aliasing and alignment trouble of a cast pointer. T must
    // be the field's real type, or at least of the same size and layout, as nothing checks it
    // here.
    T value;
    std::memcpy(&value, static_cast<const char*>(base) + offset, sizeof(T));
    return value;
}

template <typename T>
void store(void* base, std::size_t offset, T value) {
    std::memcpy(static_cast<char*>(base) + offset, &value, sizeof(T));
}

int32_t fieldAsInt(const VMRParams& block, std::size_t offset, bool isSwitch) {
    // Widens a one-byte switch to 32 bits so that switches and numbers can share one array of
    // remembered values. Reading a switch as four bytes would also take in the bytes next to it.
    return isSwitch ? load<uint8_t>(&block, offset) : load<int32_t>(&block, offset);
}

// --- Text conversions -----------------------------------------------------------

int32_t readInt(const QString& text, bool* okOut = nullptr) {
    // Text such as "12.5", "" or a number beyond 32 bits fails as a whole and gives 0; no leading
    // part is used. okOut lets a caller tell that case from a real "0".
    bool ok = false;
    const int value = text.toInt(&ok);
    if (okOut) *okOut = ok;
    return ok ? value : 0;
}

// Float to int with the conversion's undefined cases (NaN, out of range) pinned down.
int32_t truncateToInt(float value) {
    if (std::isnan(value)) return 0;
    // 2147483647 has no exact float and rounds up to 2147483648, the first value that no longer
    // fits. Testing with >= therefore catches exactly the values too large to convert.
    if (value >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// The shortest form with six significant digits ("0.5", "0.75", "1"), given more digits
// only when six would not read back as the same float: a preset written and read again
// must compare equal to the original, or it is no longer found by its parameters.
QString floatText(float value) {
    // 16777216 shows why more digits can be needed: six give 1.67772e+07, which reads back as
    // 16777200, seven give 16777220, and eight give the exact number. Nine digits are enough to
    // identify any float, so the last call needs no test; NaN also ends up there, since it never
    // equals itself.
    for (int digits = 6; digits < 9; ++digits) {
        const QString text = QString::number(static_cast<double>(value), 'g', digits);
        if (text.toFloat() == value) return text;
    }
    return QString::number(static_cast<double>(value), 'g', 9);
}

QString percentText(float value) {
    // Truncation drops any part below one percent: 0.756 is written as "75" and reads back as
    // 0.75.
    return QString::number(truncateToInt(value * 100.0f));
}

// The file value of an "int, +1" key is the field plus 1; the wrap-around at the ends
// of the range is the one of 32-bit unsigned arithmetic.
int32_t plusOne(int32_t value) {
    // The sum is formed unsigned because signed overflow is undefined. The largest value wraps to
    // the smallest, and minusOne turns it back, so every field value survives writing and reading.
    return static_cast<int32_t>(static_cast<uint32_t>(value) + 1u);
}
int32_t minusOne(int32_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(value) - 1u);
}

QString lutText(const LutGuid& guid) {
    return QString::fromStdString(guidToHex(guid));
}

// Reads a leaf element's text; nested elements inside a leaf are skipped.
QString leafText(QXmlStreamReader& reader) {
    // Leaves the reader on the element's end tag, where the caller's readNextStartElement loop can
    // go on to the next sibling. Each child must be consumed exactly once, by this or by
    // skipCurrentElement; otherwise the loop would descend into it or miss elements.
    return reader.readElementText(QXmlStreamReader::SkipChildElements);
}

// A float key's text as the field's value: as a float read it (a percent divided by 100),
// then a value that is not a finite number becomes the field's default and the rest is held
// within the field's range. Unreadable text reads as 0, as it always did.
double floatOfText(const QString& text, bool percent) {
    bool ok = false;
    const double d = text.toDouble(&ok);
    if (!ok) return 0.0;
    // Casting a double beyond the float range to float is undefined, so text such as "1e40" or
    // "nan" stays a double and is left for fieldFloat to settle.
    if (!std::isfinite(d) || std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max()))
        return percent ? d / 100.0 : d;
    const float f = static_cast<float>(d);
    // The division is done in float, so "75" becomes 75.0f / 100.0f, which is 0.75.
    return percent ? f / 100.0f : f;
}
// The two overloads let readInto pick the range rules by record type: the unnamed pointer serves
// only to select the overload and is never read. When the range function refuses the offset or
// value, the result is 0.
float fieldFloat(const VMRParams*, std::size_t offset, double value) {
    float out = 0.0f;
    return readParamsFloat(offset, value, out) ? out : 0.0f;
}
float fieldFloat(const LayerMask*, std::size_t offset, double value) {
    float out = 0.0f;
    return LayerMask::readFloat(offset, value, out) ? out : 0.0f;
}

// Converts text by form into the record at base (a VMRParams or a LayerMask).
template <typename Record>
void readInto(Record* base, const Key& key, const QString& text) {
    switch (key.form) {
        case Form::Bool:
            // Only "true" in any letter case switches the field on; "1", "yes" and empty text all
            // read as off.
            store<uint8_t>(base, key.offset, text.toLower() == QLatin1String("true") ? 1 : 0);
            break;
        case Form::Int:
            store<int32_t>(base, key.offset, readInt(text));
            break;
        case Form::IntPlus1:
            // Undoes the shift made on writing: "1" becomes 0. Unreadable text counts as 0 in the
            // file and so ends up as -1 in the field.
            store<int32_t>(base, key.offset, minusOne(readInt(text)));
            break;
        case Form::Percent:
        case Form::Float:
            store<float>(base, key.offset,
                         fieldFloat(base, key.offset, floatOfText(text, key.form == Form::Percent)));
            break;
        case Form::Colour: {
            bool ok = false;
            // Parsed unsigned, because a colour may use the top bit and would then not fit a
            // signed number. A negative number or one above 4294967295 gives 0.
            const uint value = text.toUInt(&ok);
            store<uint32_t>(base, key.offset, ok ? value : 0u);
            break;
        }
        case Form::Id:
            store<LutGuid>(base, key.offset, guidFromHex(text.toUtf8().toStdString()));
            break;
        case Form::Gradfilter:
            // This row has no field and its offset of 0 is a filler, so nothing may be stored
            // here. readCorrection handles the key before it would call this function.
            break;
    }
}

// The counterpart of readInto: a change to the text of one form has to be made in both, or written
// presets read back differently. The result is text only; the caller writes the element.
QString textOf(const void* base, const Key& key) {
    switch (key.form) {
        case Form::Bool:
            return QString::fromLatin1(boolText(load<uint8_t>(base, key.offset) != 0));
        case Form::Int:
            return QString::number(load<int32_t>(base, key.offset));
        case Form::IntPlus1:
            return QString::number(plusOne(load<int32_t>(base, key.offset)));
        case Form::Percent:
            return percentText(load<float>(base, key.offset));
        case Form::Float:
            return floatText(load<float>(base, key.offset));
        case Form::Colour:
            return QString::number(load<uint32_t>(base, key.offset));
        case Form::Id:
            return lutText(load<LutGuid>(base, key.offset));
        // No field to print; writeCorrection supplies this key's text itself, so the empty string
        // below is not written for it.
        case Form::Gradfilter:
            break;
    }
    return QString();
}

// A key table indexed by name.
class KeyIndex {
public:
    // Stores pointers to the rows, not copies, so the table must outlive the index; the static
    // tables here do.
    KeyIndex(const Key* begin, const Key* end) {
        for (const Key* key = begin; key != end; ++key) index_.insert(QString::fromLatin1(key->name), key);
    }
    const Key* find(const QStringRef& name) const { return index_.value(name.toString(), nullptr); }

private:
    QHash<QString, const Key*> index_;
};

// The hundred keys of layer 0, looked up for every child of a correction element.
const Key* findCorrectionKey(const QStringRef& name) {
    // Built once, on the first call, and shared by all later reads; it is not changed afterwards.
    static const KeyIndex index(std::begin(kCorrectionKeys), std::end(kCorrectionKeys));
    return index.find(name);
}

// A linear search from the start, used for the layer tables of 28 and 10 rows. Returns null for an
// unknown name, which lets readLayer try one table after the other.
const Key* findKey(const Key* begin, const Key* end, const QStringRef& name) {
    for (const Key* key = begin; key != end; ++key) {
        if (name == QLatin1String(key->name)) return key;
    }
    return nullptr;
}

void readLanguageMap(QXmlStreamReader& reader, LanguageMap& map, const QLatin1String& entryName) {
    while (reader.readNextStartElement()) {
        const QXmlStreamAttributes attributes = reader.attributes();
        // An entry without a language code has no key to be stored under, so it is skipped like an
        // unknown element. An empty code is accepted as it stands.
        if (reader.name() == entryName && attributes.hasAttribute(QLatin1String("lang"))) {
            // Copied into a string of its own before leafText moves the reader on to the end tag.
            const QString code = attributes.value(QLatin1String("lang")).toString();
            map.insert(code, leafText(reader));
        } else {
            reader.skipCurrentElement();
        }
    }
}

void writeLanguageMap(QXmlStreamWriter& writer, const LanguageMap& map, const QString& listName,
                      const QString& entryName) {
    // The list element is written even for an empty map, so the profile has the same outline
    // whatever it holds.
    writer.writeStartElement(listName);
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        writer.writeStartElement(entryName);
        writer.writeAttribute(QStringLiteral("lang"), it.key());
        writer.writeCharacters(it.value());
        writer.writeEndElement();
    }
    writer.writeEndElement();
}

}  // namespace

// Reader and writer steps; a friend of Preset so that they work on its fields.
class PresetXml {
public:
    // Reads layer 0 for both schemas, going by element names alone and not by the version. Fields
    // whose key is absent keep the value they had in the new preset. After the loop the group
    // flags are worked out if the file gave none.
    static void readCorrection(QXmlStreamReader& reader, Preset& preset) {
        VMRParams& block = preset.params_->block(0);
        bool noiseDetailSeen = false;
        bool tintMethodSeen = false;
        bool groupKeySeen = false;
        while (reader.readNextStartElement()) {
            const QStringRef name = reader.name();
            if (name == QLatin1String("noiseDetails")) {
                // "noiseDetails" is a second name for noiseDetail, and the table's own name wins
                // in either order: if it came first this element is skipped, and if it comes later
                // it overwrites the value stored here. "whiteBalanceType" and tintMethod follow
                // the same rule below.
                if (noiseDetailSeen) {
                    reader.skipCurrentElement();
                } else {
                    block.noiseDetail = readInt(leafText(reader));
                }
                continue;
            }
            if (name == QLatin1String("whiteBalanceType")) {
                if (tintMethodSeen) {
                    reader.skipCurrentElement();
                } else {
                    block.tintMethod = readInt(leafText(reader));
                }
                continue;
            }
            // The four shared-file-only keys are kept as raw text and do not set the fields they
            // stand for: "blackEnhance" leaves iBlackEnhance alone. sharedKeyText later decides
            // whether the kept text may be written back.
            int kept = -1;
            for (int i = 0; i < 4; ++i) {
                if (name == QLatin1String(kSharedOnlyKeyNames[i])) kept = i;
            }
            if (kept >= 0) {
                preset.keptSharedKeys_.insert(QString::fromLatin1(kSharedOnlyKeyNames[kept]),
                                              leafText(reader));
                continue;
            }
            const Key* key = findCorrectionKey(name);
            if (key == nullptr) {
                reader.skipCurrentElement();
                continue;
            }
            // One known group key is enough to turn off the derivation after the loop; groups
            // missing from such a file then keep their initial flags. An unknown name starting
            // with "bGroup" never gets here, as the lookup above has already skipped it.
            if (name.startsWith(QLatin1String("bGroup"))) groupKeySeen = true;
            if (name == QLatin1String("noiseDetail")) noiseDetailSeen = true;
            if (name == QLatin1String("tintMethod")) tintMethodSeen = true;
            const QString text = leafText(reader);
            // This flag belongs to the whole parameter state and not to layer 0, so it goes
            // through params_ instead of the block.
            if (key->form == Form::Gradfilter) {
                preset.params_->setExtraLayersUsed(text.toLower() == QLatin1String("true"));
            } else if (name == QLatin1String("fbSmooth")) {
                // Skin smoothing alone falls back to 1, not 0, on a bad number.
                bool ok = false;
                // The ok result separates a real "0", which stays 0, from text such as "abc" or an
                // empty element, which becomes 1.
                const int32_t value = readInt(text, &ok);
                block.fbSmooth = ok ? value : 1;
            } else {
                readInto(&block, *key, text);
            }
        }
        // Has to wait until the whole element is read, because a switch may come at any position
        // and each group depends on the final switch values.
        if (!groupKeySeen) {
            // Files without group flags (the shared-file schema, older files): the
            // flags follow from the switches as read.
            for (int g = 0; g < kToolGroupCount; ++g) {
                const auto group = static_cast<ToolGroup>(g);
                // Goes through the group's name, as the rule for which switches count is looked up
                // by name. The cast above relies on the groups being numbered from 0 without gaps.
                block.groupFlag(group) = groupEnabledFromSwitches(toolGroupName(group), block) ? 1 : 0;
            }
        }
    }

    // The layer must be one that params_ holds; readXml passes 1 to 3. One element fills two
    // records, the layer's parameter block and its mask, and keys that are absent leave their
    // fields untouched.
    static void readLayer(QXmlStreamReader& reader, Preset& preset, int layer) {
        VMRParams& block = preset.params_->block(layer);
        LayerMask& mask = preset.params_->mask(layer);
        while (reader.readNextStartElement()) {
            const QStringRef name = reader.name();
            // The tables and the switch key have no name in common, so the order of the lookups
            // does not affect the result. The sky and foliage keys are accepted for every layer,
            // although writeLayer emits them for layer 1 only.
            if (const Key* key = findKey(std::begin(kLayerBlockKeys), std::end(kLayerBlockKeys), name)) {
                readInto(&block, *key, leafText(reader));
            } else if (const Key* maskKey = findKey(std::begin(kMaskKeys), std::end(kMaskKeys), name)) {
                readInto(&mask, *maskKey, leafText(reader));
            } else if (name == QLatin1String(kLayerSwitchKey.name)) {
                readInto(&block, kLayerSwitchKey, leafText(reader));
            } else {
                reader.skipCurrentElement();
            }
        }
    }

    // With readIcons false the children are still walked and skipped, which keeps the reader in
    // step, but no icon data is decoded or stored. Writing such a preset then carries over no
    // icons from the file.
    static void readIcons(QXmlStreamReader& reader, Preset& preset, bool readIcons) {
        while (reader.readNextStartElement()) {
            if (readIcons && reader.name() == QLatin1String("icon") &&
                reader.attributes().hasAttribute(QLatin1String("format"))) {
                // The format is copied before leafText moves the reader past the start tag. An
                // icon without a format attribute is skipped.
                const QString format = reader.attributes().value(QLatin1String("format")).toString();
                // Characters outside the base64 alphabet are ignored by fromBase64, so line breaks
                // and indentation within the text do no harm.
                const QByteArray data = QByteArray::fromBase64(leafText(reader).toUtf8());
                preset.icons_.append(PresetIcon{format, data});
            } else {
                reader.skipCurrentElement();
            }
        }
    }

    // Remembers the four layer-0 fields that have a shared-file-only key, as they stand after
    // reading. sharedKeyText compares against them to see whether a field was changed since, so
    // this must run after the last element is read.
    static void snapshotKeptFields(Preset& preset) {
        const VMRParams& block = preset.params_->block(0);
        for (int i = 0; i < 4; ++i)
            preset.keptFieldValues_[i] = fieldAsInt(block, kSharedOnlyFieldOffsets[i], i == 3);
    }

    static void writeCorrection(QXmlStreamWriter& writer, const Preset& preset) {
        const VMRParams& block = preset.params_->block(0);
        writer.writeStartElement(QStringLiteral("correction"));
        for (const Key& key : kCorrectionKeys) {
            // The extra-layers flag has no offset to read from, so its text comes from params_;
            // every other row goes through textOf.
            const QString text = key.form == Form::Gradfilter
                                     ? QString::fromLatin1(boolText(preset.params_->extraLayersUsed()))
                                     : textOf(&block, key);
            writer.writeTextElement(QLatin1String(key.name), text);
        }
        writer.writeEndElement();
    }

    static void writeLayer(QXmlStreamWriter& writer, const Preset& preset, int layer) {
        const LayerMask& mask = preset.params_->mask(layer);
        // A layer without a mask is left out entirely, including its finishing values and its
        // switch. When the file is read again, that layer keeps the values a new preset starts
        // with.
        if (mask.type == MaskNone) return;
        const VMRParams& block = preset.params_->block(layer);
        writer.writeStartElement(QStringLiteral("correctionLayer") + QString::number(layer));
        // Layer 1 gets all 28 rows, the other layers the first 20. With ten mask keys and the
        // switch that makes 39 elements for layer 1 and 31 for each other layer.
        const int blockKeys = layer == 1 ? kLayerBlockKeyCount : kFinishingKeyCount;
        for (int i = 0; i < blockKeys; ++i)
            writer.writeTextElement(QLatin1String(kLayerBlockKeys[i].name),
                                    textOf(&block, kLayerBlockKeys[i]));
        for (const Key& key : kMaskKeys) writer.writeTextElement(QLatin1String(key.name), textOf(&mask, key));
        writer.writeTextElement(QLatin1String(kLayerSwitchKey.name), textOf(&block, kLayerSwitchKey));
        writer.writeEndElement();
    }

    // Writes the current schema in a fixed element order; readXml accepts the elements in any
    // order.
    static void writeProfile(QXmlStreamWriter& writer, const Preset& preset) {
        writer.writeStartElement(QStringLiteral("profile"));
        writeLanguageMap(writer, preset.names_, QStringLiteral("names"), QStringLiteral("name"));
        writeLanguageMap(writer, preset.descriptions_, QStringLiteral("descriptions"),
                         QStringLiteral("description"));
        writer.writeTextElement(QStringLiteral("uid"), QString::number(preset.uid_));
        writer.writeTextElement(QStringLiteral("current"), QLatin1String(boolText(preset.current_)));
        // The field lives in the layer-0 block, but its element stands beside the correction and
        // not inside it, which is why it has no row in the key table.
        writer.writeTextElement(QStringLiteral("redeye"), QString::number(preset.params_->block(0).redeye));
        writer.writeTextElement(QStringLiteral("readonly"), QLatin1String(boolText(preset.readonly_)));
        writer.writeTextElement(QStringLiteral("VMVersion"), QString::number(preset.version_));
        writeCorrection(writer, preset);
        // Starts at 1 because layer 0 is the correction element just written. readXml knows the
        // layer elements by the numbers 1 to 3, so more layers would need new branches there.
        for (int layer = 1; layer < preset.params_->layerCount(); ++layer) writeLayer(writer, preset, layer);
        writer.writeStartElement(QStringLiteral("icons"));
        for (const PresetIcon& entry : preset.icons_) {
            writer.writeStartElement(QStringLiteral("icon"));
            writer.writeAttribute(QStringLiteral("format"), entry.format);
            // Base64 text is plain ASCII, so the Latin-1 conversion is exact.
            writer.writeCharacters(QString::fromLatin1(entry.data.toBase64()));
            writer.writeEndElement();
        }
        writer.writeEndElement();
        writer.writeEndElement();
    }

    // Gives the text of one shared-file key. For the four shared-file-only keys the text as read
    // takes precedence while the matching field is unchanged; otherwise the value is derived from
    // layer 0.
    static QString sharedKeyText(const Preset& preset, const SharedKey& key) {
        const VMRParams& block = preset.params_->block(0);
        if (key.keptIndex >= 0) {
            const QString name = QString::fromLatin1(kSharedOnlyKeyNames[key.keptIndex]);
            const auto kept = preset.keptSharedKeys_.constFind(name);
            // Suppose a file held "0.35" for DCFLevel. While iFidelity stays as it was after
            // reading, "0.35" is written back unaltered, whatever iFidelity holds; once it is set
            // to a different value, say 40, the key becomes "0.4". Setting the field back to its
            // earlier value brings the kept text back.
            const bool unchanged = fieldAsInt(block, kSharedOnlyFieldOffsets[key.keptIndex],
                                              key.keptIndex == 3) == preset.keptFieldValues_[key.keptIndex];
            if (kept != preset.keptSharedKeys_.constEnd() && unchanged) return kept.value();
        }
        switch (key.shared) {
            case SharedForm::Plain:
                // A temporary Key row lets textOf do the conversion, so both schemas print a form
                // the same way.
                return textOf(&block, Key{key.name, key.form, key.offset});
            case SharedForm::AndGroup: {
                // The shared schema has no group flags, so a switch that is on in a group that is
                // off must be written as "false" to keep the same effect. Which switches were on
                // in that group is not preserved in the file.
                const bool on = load<uint8_t>(&block, key.offset) != 0 && block.groupFlag(key.group) != 0;
                return QString::fromLatin1(boolText(on));
            }
            case SharedForm::CappedScale:
                // A scale of 1.4 is written as "100" and 0.75 as "75"; the preset's own value is
                // not changed.
                return percentText(std::min(block.tintScale, 1.0f));
            case SharedForm::Hundredth:
                // An int of 35 becomes 0.35 and is written as "0.35". Dividing as float matters,
                // since an integer division would give 0.
                return floatText(static_cast<float>(load<int32_t>(&block, key.offset)) / 100.0f);
        }
        return QString();
    }

    // Writes layer 0 only, with a single name and description. Layers 1 to 3, icons and the texts
    // in other languages have no place in this schema and are left out.
    static void writeSharedProfile(QXmlStreamWriter& writer, const Preset& preset) {
        const VMRParams& block = preset.params_->block(0);
        writer.writeStartElement(QStringLiteral("profile"));
        writer.writeTextElement(QStringLiteral("name"), preset.name());
        writer.writeTextElement(QStringLiteral("description"), preset.description());
        writer.writeTextElement(QStringLiteral("uid"), QString::number(preset.uid_));
        writer.writeTextElement(QStringLiteral("current"), QLatin1String(boolText(preset.current_)));
        // The count or mode is reduced to "1" or "0", and it needs the Eyes group on, for the same
        // reason as the switches in sharedKeyText.
        writer.writeTextElement(QStringLiteral("redeye"),
                                QLatin1String(block.redeye != 0 && block.bGroupEyes != 0 ? "1" : "0"));
        writer.writeTextElement(QStringLiteral("readonly"), QLatin1String(boolText(preset.readonly_)));
        writer.writeTextElement(QStringLiteral("VMVersion"), QString::number(Preset::kSharedFileVersion));
        writer.writeStartElement(QStringLiteral("correction"));
        for (const SharedKey& key : kSharedKeys)
            writer.writeTextElement(QLatin1String(key.name), sharedKeyText(preset, key));
        writer.writeEndElement();
        writer.writeEndElement();
    }
};

// The reader must stand on the start tag of the profile element, and on well-formed input it is
// left at the matching end tag. Malformed XML ends the loop early: the preset filled so far is
// returned, never null, and the error stays on the reader for the caller to check.
QSharedPointer<Preset> Preset::readXml(QXmlStreamReader& reader, bool builtIn, bool readIcons) {
    QSharedPointer<Preset> preset(new Preset);
    preset->builtIn_ = builtIn;
    while (reader.readNextStartElement()) {
        const QStringRef name = reader.name();
        if (name == QLatin1String("name")) {
            // A single name without a language is filed under "user", and a plain description
            // likewise.
            preset->names_.insert(QStringLiteral("user"), leafText(reader));
        } else if (name == QLatin1String("names")) {
            readLanguageMap(reader, preset->names_, QLatin1String("name"));
        } else if (name == QLatin1String("description")) {
            preset->descriptions_.insert(QStringLiteral("user"), leafText(reader));
        } else if (name == QLatin1String("descriptions")) {
            readLanguageMap(reader, preset->descriptions_, QLatin1String("description"));
        } else if (name == QLatin1String("uid")) {
            preset->uid_ = readInt(leafText(reader));
        } else if (name == QLatin1String("current")) {
            // Compared exactly, unlike the switches in readInto: "True" counts as false here.
            preset->current_ = leafText(reader) == QLatin1String("true");
        } else if (name == QLatin1String("redeye")) {
            preset->params_->block(0).redeye = readInt(leafText(reader));
        } else if (name == QLatin1String("readonly")) {
            preset->readonly_ = leafText(reader) == QLatin1String("true");
        } else if (name == QLatin1String("VMVersion")) {
            // The version does not affect how the rest is read. It is kept because writeXml
            // chooses the schema by it; unreadable text gives 0, which selects the current schema.
            preset->version_ = readInt(leafText(reader));
        } else if (name == QLatin1String("correction")) {
            PresetXml::readCorrection(reader, *preset);
        } else if (name == QLatin1String("correctionLayer1")) {
            PresetXml::readLayer(reader, *preset, 1);
        } else if (name == QLatin1String("correctionLayer2")) {
            PresetXml::readLayer(reader, *preset, 2);
        } else if (name == QLatin1String("correctionLayer3")) {
            PresetXml::readLayer(reader, *preset, 3);
        } else if (name == QLatin1String("icons")) {
            PresetXml::readIcons(reader, *preset, readIcons);
        } else {
            reader.skipCurrentElement();
        }
    }
    // Comes after the loop because a correction element may stand anywhere in the profile, and
    // earlier values would make unchanged fields look edited.
    PresetXml::snapshotKeptFields(*preset);
    return preset;
}

// Writes the profile element only; the document start and any enclosing element are up to the
// caller. A preset read from a shared file keeps its version and so goes back out in the shared
// schema unless version_ is changed.
void Preset::writeXml(QXmlStreamWriter& writer) const {
    // Only the two schemas exist; a preset of any other version is written in the
    // current one, which keeps all its fields.
    if (version_ == kSharedFileVersion)
        PresetXml::writeSharedProfile(writer, *this);
    else
        PresetXml::writeProfile(writer, *this);
}
