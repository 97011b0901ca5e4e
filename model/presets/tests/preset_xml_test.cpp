/*
 * Tests how a preset is written to XML and read back. The preset's version picks the schema: 2
 * gives the shared form with one name, one description and one correction, while 3 and the unknown
 * 7 give the current form with languages, masked layers and icons. Most tests either write a
 * preset and inspect its child elements, or read a small document and inspect the fields; the
 * round trips join both paths. Reading is lenient with values, which fall back or are held to a
 * range, but reports broken XML to the caller. The order of elements and the exact number texts
 * are treated as part of the format.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "TestHome.h"
#include "XmlHelpers.h"
#include "presets/Preset.h"

using xmltest::childNames;
using xmltest::childText;
using xmltest::readProfile;
using xmltest::withCorrection;
using xmltest::write;

namespace {

LutGuid guidOf(const char* hex) {
    return guidFromHex(std::string(hex));
}

// Pointers to members let a loop reach the ten finishing values by index.
int32_t VMRParams::*const kFinishValues[10] = {&VMRParams::iFinishTemp,     &VMRParams::iFinishTint,
                                               &VMRParams::iFinishExposure, &VMRParams::iFinishBlacks,
                                               &VMRParams::iFinishShadows,  &VMRParams::iFinishHighlights,
                                               &VMRParams::iFinishWhites,   &VMRParams::iFinishSaturation,
                                               &VMRParams::iFinishVibrancy, &VMRParams::iFinishContrast};
// Kept in the same order as kFinishValues, so that index i names the value and the switch of one
// correction.
uint8_t VMRParams::*const kFinishSwitches[10] = {&VMRParams::bFinishTemp,     &VMRParams::bFinishTint,
                                                 &VMRParams::bFinishExposure, &VMRParams::bFinishBlacks,
                                                 &VMRParams::bFinishShadows,  &VMRParams::bFinishHighlights,
                                                 &VMRParams::bFinishWhites,   &VMRParams::bFinishSaturation,
                                                 &VMRParams::bFinishVibrancy, &VMRParams::bFinishContrast};

// A preset that uses every part of the current schema.
QSharedPointer<Preset> richPreset() {
    auto p = QSharedPointer<Preset>::create();
    // The texts cover what a writer could damage: markup characters and quotes, accented letters,
    // and the padding of the "user" entry, which has to survive the file untouched.
    p->setNames({{"en", "Golden <Hour> & \"more\""},
                 {"de", "Goldene Stunde"},
                 {"fr", "Heure dorée"},
                 {"es", "Hora dorada"},
                 {"user", "  Mine  "}});
    // The German text holds a line break, which must come back as it was.
    p->setDescriptions({{"en", "Warm light"}, {"de", "Warmes Licht\nzweite Zeile"}});
    p->setUid(-3);
    p->setCurrent(true);
    p->setReadOnly(true);
    // The explicit length keeps the bytes after the embedded zero, where a plain C string would
    // end. Icon data is treated as raw bytes, so a value that is not valid UTF-8 has to survive
    // too, as must a repeated format and an entry with no data.
    p->setIcons({PresetIcon{"svg", QByteArray("<svg>\xc3\xa9\x00\xff</svg>", 13)},
                 PresetIcon{"builtIn", ":/Style/preset_icons/sun.svg"}, PresetIcon{"svg", QByteArray()}});

    VMRParams& l0 = *p->layerParams(0);
    l0.tintOn = 1;
    l0.bGroupColor = 1;
    l0.tintScale = 0.75f;
    // This value has no exact float form and is stored as a percentage, so it tests the rounding
    // in both directions.
    l0.contrast = 0.29f;
    l0.shrp_scal_1 = 1.25f;
    l0.skinToneScale = 0.1f;
    l0.governor = -25;
    l0.redeye = 0;
    // Stored counting from 0 but written one higher, as is fbSkinToningType below: 0 becomes "1"
    // and 4 becomes "5".
    l0.fbSmoothMode = 0;
    l0.fbSkinToningType = 4;
    // Larger than the highest signed 32-bit number, so it survives only if written and read as
    // unsigned.
    l0.colorBlush = 0xFF000001u;
    l0.outLUT = guidOf("00112233445566778899aabbccddeeff");
    l0.boutLUT = 1;
    l0.bGroupLooks = 1;
    l0.bGroupEyes = 0;
    l0.iDeltaR = -7;
    l0.bGroupQuickCorrect = 1;
    // In the file this travels as the bGroupGradfilter key of the correction.
    p->params()->setExtraLayersUsed(true);

    // Layer 1: radial with the sky and foliage tables; layer 2: top; layer 3: finishing.
    VMRParams& l1 = *p->layerParams(1);
    l1.bFinishExposure = 1;
    l1.iFinishExposure = -30;
    l1.bBuiltinInLutSky = 1;
    l1.iBuiltinInLutSky = 70;
    l1.guidBuiltinInlutSky = guidOf("ffeeddccbbaa99887766554433221100");
    l1.bGroupFinishing = 1;
    LayerMask& m1 = p->params()->mask(1);
    m1.type = MaskRadial;
    m1.invert = 1;
    m1.centerX = 0.25f;
    m1.width = 0.6f;
    m1.feather = 0.125f;
    m1.angle = -45.5f;
    m1.transparency = 0.3f;
    LayerMask& m2 = p->params()->mask(2);
    m2.type = MaskTop;
    m2.centerY = 0.3f;
    m2.height = 0.5f;
    p->layerParams(2)->bFinishSaturation = 1;
    p->layerParams(2)->iFinishSaturation = 20;
    p->layerParams(2)->bGroupFinishing = 1;
    // A new preset has MaskNone here, and a layer without a mask is not written, so its finishing
    // values below would be lost.
    p->params()->mask(3).type = MaskAll;
    VMRParams& l3 = *p->layerParams(3);
    l3.bGroupFinishing = 1;
    for (int i = 0; i < 10; ++i) {
        // The values run from -45 to 45 in steps of 10 and the switches alternate, so two
        // neighbouring keys mixed up in the file would be noticed.
        l3.*kFinishValues[i] = i * 10 - 45;
        l3.*kFinishSwitches[i] = static_cast<uint8_t>(i % 2);
    }
    return p;
}

TEST(PresetXmlRoundTrip, CurrentSchemaKeepsEveryLayerIconAndLanguage) {
    const auto original = richPreset();
    const QByteArray xml = write(*original);
    const auto read = xmltest::read(xml);
    // The document is printed on failure, since the comparison itself gives only true or false.
    ASSERT_FALSE(read.error) << xml.toStdString();
    EXPECT_TRUE(read.preset->equals(original)) << xml.toStdString();
    EXPECT_EQ(read.preset->icons(), original->icons());
    EXPECT_EQ(read.preset->names(), original->names());
    // The fields from here on are checked one by one, which names the broken one and does not
    // depend on what equals covers.
    EXPECT_EQ(read.preset->layerParams(1)->iBuiltinInLutSky, 70);
    EXPECT_TRUE(guidEquals(read.preset->layerParams(1)->guidBuiltinInlutSky,
                           original->layerParams(1)->guidBuiltinInlutSky));
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(read.preset->layerParams(3)->*kFinishValues[i], i * 10 - 45);
        EXPECT_EQ(read.preset->layerParams(3)->*kFinishSwitches[i], i % 2);
    }
    EXPECT_EQ(read.preset->params()->mask(1).angle, -45.5f);
    EXPECT_EQ(read.preset->params()->mask(1).invert, 1);
    EXPECT_EQ(read.preset->params()->mask(2).type, MaskTop);
    EXPECT_EQ(read.preset->layerParams(0)->colorBlush, 0xFF000001u);
    // An exact comparison on purpose: the stored "29", divided by 100, has to give the same float
    // as the literal.
    EXPECT_EQ(read.preset->layerParams(0)->contrast, 0.29f);
    // Writing what was read gives the same document.
    EXPECT_EQ(write(*read.preset), xml);
}

TEST(PresetXmlRoundTrip, ElementOrderOfTheCurrentSchema) {
    const QByteArray xml = write(*richPreset());
    // redeye belongs to the parameters of layer 0 but is written beside the profile's flags, not
    // inside the correction.
    EXPECT_EQ(
        childNames(xml, "profile"),
        QStringList({"names", "descriptions", "uid", "current", "redeye", "readonly", "VMVersion",
                     "correction", "correctionLayer1", "correctionLayer2", "correctionLayer3", "icons"}));
    EXPECT_EQ(childNames(xml, "names"), QStringList({"name", "name", "name", "name", "name"}));
    // The preset was given "en" first; the file is ordered by code, which keeps the output the
    // same however the names were set.
    EXPECT_TRUE(xml.indexOf("lang=\"de\"") < xml.indexOf("lang=\"en\""));
    const QStringList correction = childNames(xml, "correction");
    // ASSERT stops the test on a wrong count, so the fixed indexes below, up to 98, cannot run
    // past the end.
    ASSERT_EQ(correction.size(), 100);
    EXPECT_EQ(correction.first(), "tintOn");
    EXPECT_EQ(correction[60], "colorSkinToning");
    EXPECT_EQ(correction[98], "bGroupGradfilter");
    EXPECT_EQ(correction.last(), "bGroupQuickCorrect");
    // Layer 1 carries the sky and foliage keys; the others do not.
    EXPECT_EQ(childNames(xml, "correctionLayer1").size(), 39);
    // That is eight keys fewer than layer 1, the sky and foliage ones, which no other layer
    // writes.
    EXPECT_EQ(childNames(xml, "correctionLayer2").size(), 31);
    EXPECT_EQ(childNames(xml, "correctionLayer3").size(), 31);
    EXPECT_EQ(childNames(xml, "correctionLayer3").last(), "bGroupFinishing");
    // 0.29f lies slightly below 0.29, so scaling it as a double and cutting the fraction would
    // give 28. The text has to be 29 all the same.
    EXPECT_EQ(childText(xml, "correction", "contrast"), "29");
    EXPECT_EQ(childText(xml, "correction", "fbSmoothMode"), "1");
    EXPECT_EQ(childText(xml, "correction", "fbSkinToningType"), "5");
    // Unlike the percentages, this key is written as a plain fraction, without the factor of 100;
    // so is skinToneScale.
    EXPECT_EQ(childText(xml, "correction", "shrp_scal_1"), "1.25");
    EXPECT_EQ(childText(xml, "correction", "skinToneScale"), "0.1");
    // A default colour above the signed 32-bit range, which has to appear as a positive number.
    EXPECT_EQ(childText(xml, "correction", "colorSkinToning"), "4294294697");
    EXPECT_EQ(childText(xml, "correction", "outLUT"), "00112233445566778899aabbccddeeff");
    EXPECT_EQ(childText(xml, "profile", "redeye"), "0");
}

TEST(PresetXmlRoundTrip, OnlyLayersWithAMaskAreWritten) {
    Preset preset;
    // Layer 1 loses its mask and layer 2 gets one, while layer 3 has none by default, so only
    // layer 2 is expected in the file.
    preset.params()->mask(1).type = MaskNone;
    preset.params()->mask(2).type = MaskRadial;
    preset.layerParams(2)->bBuiltinInLutSky = 1;
    const QByteArray xml = write(preset);
    const QStringList children = childNames(xml, "profile");
    EXPECT_FALSE(children.contains("correctionLayer1"));
    EXPECT_TRUE(children.contains("correctionLayer2"));
    EXPECT_FALSE(children.contains("correctionLayer3"));
    // The switch is set on the layer, yet the writer leaves it out because the sky keys belong to
    // layer 1.
    EXPECT_FALSE(childNames(xml, "correctionLayer2").contains("bBuiltinInLutSky"));

    // Reading it back leaves layer 1 at a new preset's values.
    const auto read = readProfile(xml);
    Preset fresh;
    EXPECT_TRUE(LayerMask::equals(read->params()->mask(1), fresh.params()->mask(1)));
    EXPECT_TRUE(VMRParams::equals(*read->layerParams(1), *fresh.layerParams(1)));
}

TEST(PresetXmlRead, EmptyProfileGivesANewPreset) {
    // Whether a preset is built in comes from the reader's caller and not from the file. Since
    // equals ignores the flag, it needs a check of its own below.
    for (bool builtIn : {false, true}) {
        const auto read = xmltest::read("<profile/>", builtIn);
        ASSERT_FALSE(read.error);
        Preset fresh;
        EXPECT_TRUE(read.preset->equals(fresh));
        EXPECT_EQ(read.preset->isBuiltIn(), builtIn);
    }
}

// One key's text and what it reads as, through a field of layer 0.
struct BadValue {
    const char* key;
    const char* text;
    // Looks at the field itself, so each case can state the expected number in the type and scale
    // it has in memory.
    std::function<bool(const VMRParams&)> check;
    const char* rewritten;  // the value written back, or null to skip
};

// A value that cannot be used never makes the document fail. Whole-number keys allow spaces around
// the number but no fraction: " 60 " is 60 while "50.0" gives 0. Switches are on for "true" in any
// case and off for other text, even "1". Fractions need a point, so "1,5" is refused. A GUID needs
// 32 hex digits; a wrong length or a wrong digit gives the null GUID, and upper case is written
// back in lower case.
TEST(PresetXmlRead, BadValuesFallBack) {
    // Percent keys are divided by 100 on reading and cut to a whole number on writing: "55.5" is
    // held as 0.555 and written as "55". Keys counted from 1 in the file lose one on reading, so
    // unreadable text, taken as 0, becomes -1 and is written as "0". The lowest 32-bit number
    // wraps round to the highest one and wraps back when written. Colours accept up to 4294967295;
    // one more gives 0.
    const BadValue cases[] = {
        {"governor", "50.0", [](const VMRParams& p) { return p.governor == 0; }, "0"},
        {"governor", " 60 ", [](const VMRParams& p) { return p.governor == 60; }, "60"},
        {"tintScale", "55.5", [](const VMRParams& p) { return p.tintScale == 0.555f; }, "55"},
        {"tintScale", "abc", [](const VMRParams& p) { return p.tintScale == 0.0f; }, "0"},
        // Held within 0 .. the full-scale value; not a number gives the default.
        {"tintScale", "1e30", [](const VMRParams& p) { return p.tintScale == 1.5f; }, "150"},
        {"tintScale", "-1e30", [](const VMRParams& p) { return p.tintScale == 0.0f; }, "0"},
        {"tintScale", "nan", [](const VMRParams& p) { return p.tintScale == 0.0f; }, "0"},
        {"fbSmooth", "abc", [](const VMRParams& p) { return p.fbSmooth == 1; }, "1"},
        {"fbSmooth", "", [](const VMRParams& p) { return p.fbSmooth == 1; }, "1"},
        {"fbTeeth", "abc", [](const VMRParams& p) { return p.fbTeeth == 0; }, "0"},
        {"fbSmoothMode", "abc", [](const VMRParams& p) { return p.fbSmoothMode == -1; }, "0"},
        {"fbSmoothMode", "-2147483648", [](const VMRParams& p) { return p.fbSmoothMode == 2147483647; },
         "-2147483648"},
        {"contrast", "x", [](const VMRParams& p) { return p.contrast == 0.0f; }, "0"},
        {"shrp_scal_1", "1,5", [](const VMRParams& p) { return p.shrp_scal_1 == 0.0f; }, "0"},
        {"shrp_scal_1", "2.5", [](const VMRParams& p) { return p.shrp_scal_1 == 2.0f; }, "2"},
        {"shrp_scal_1", "1.75", [](const VMRParams& p) { return p.shrp_scal_1 == 1.75f; }, "1.75"},
        {"colorBlush", "-1", [](const VMRParams& p) { return p.colorBlush == 0u; }, "0"},
        {"colorBlush", "4294967295", [](const VMRParams& p) { return p.colorBlush == 0xFFFFFFFFu; },
         "4294967295"},
        {"colorBlush", "4294967296", [](const VMRParams& p) { return p.colorBlush == 0u; }, "0"},
        {"exposureOn", "TRUE", [](const VMRParams& p) { return p.exposureOn == 1; }, "true"},
        {"exposureOn", "True", [](const VMRParams& p) { return p.exposureOn == 1; }, "true"},
        {"exposureOn", "1", [](const VMRParams& p) { return p.exposureOn == 0; }, "false"},
        {"inLUT", "00112233445566778899AABBCCDDEEFF",
         [](const VMRParams& p) { return guidEquals(p.inLUT, guidOf("00112233445566778899aabbccddeeff")); },
         "00112233445566778899aabbccddeeff"},
        {"inLUT", "", [](const VMRParams& p) { return guidIsNull(p.inLUT); },
         "00000000000000000000000000000000"},
        {"inLUT", "0011223344556677889900112233", [](const VMRParams& p) { return guidIsNull(p.inLUT); },
         "00000000000000000000000000000000"},
        {"inLUT", "zz112233445566778899aabbccddeeff", [](const VMRParams& p) { return guidIsNull(p.inLUT); },
         "00000000000000000000000000000000"},
        {"strength", "99999999999", [](const VMRParams& p) { return p.strength == 0; }, "0"},
    };
    for (const BadValue& c : cases) {
        const QByteArray element = QByteArray("<") + c.key + ">" + c.text + "</" + c.key + ">";
        const auto read = xmltest::read(withCorrection(element));
        // Unusable text is not an XML error, so it must not be reported as one.
        ASSERT_FALSE(read.error) << c.key << "=" << c.text;
        EXPECT_TRUE(c.check(*read.preset->layerParams(0))) << c.key << "=" << c.text;
        if (c.rewritten) {
            // Writing the value again shows what a file looks like after one load and save, which
            // can differ from the input.
            EXPECT_EQ(childText(write(*read.preset), "correction", c.key), QString(c.rewritten))
                << c.key << "=" << c.text;
        }
    }
}

// Every float key with values no correction can use: not a number or infinite gives the
// key's default, a finite value beyond the field's range its nearest end (0 .. the
// full-scale value for the correction keys, +-10000 for the mask keys).
TEST(PresetXmlRead, FloatKeysOutsideTheirRangeAreHeldToIt) {
    VMRParams defaults;
    setDefaultParams(defaults);
    const LayerMask maskDefaults = LayerMask::defaults();
    // The table mixes fields of two structs, so a field is given by its byte offset together with
    // a flag for the struct it belongs to.
    struct FloatKey {
        const char* name;
        bool mask;
        std::size_t offset;
        float low, high;
    };
    // The upper ends are in memory scale: 1.5 for tintScale corresponds to 150 in the file.
    const FloatKey keys[] = {
        {"tintScale", false, offsetof(VMRParams, tintScale), 0.0f, 1.5f},
        {"contrast", false, offsetof(VMRParams, contrast), 0.0f, 1.0f},
        {"shrp_scal_1", false, offsetof(VMRParams, shrp_scal_1), 0.0f, 2.0f},
        {"skinToneScale", false, offsetof(VMRParams, skinToneScale), 0.0f, 1.0f},
        {"mask.centerX", true, offsetof(LayerMask, centerX), -1e4f, 1e4f},
        {"mask.centerY", true, offsetof(LayerMask, centerY), -1e4f, 1e4f},
        {"mask.width", true, offsetof(LayerMask, width), -1e4f, 1e4f},
        {"mask.height", true, offsetof(LayerMask, height), -1e4f, 1e4f},
        {"mask.radius", true, offsetof(LayerMask, radius), -1e4f, 1e4f},
        {"mask.feather", true, offsetof(LayerMask, feather), -1e4f, 1e4f},
        {"mask.angle", true, offsetof(LayerMask, angle), -1e4f, 1e4f},
        {"mask.transparency", true, offsetof(LayerMask, transparency), -1e4f, 1e4f},
    };
    for (const FloatKey& k : keys) {
        float fallback;
        // Copying the bytes reads the float at its offset without a cast to a type the memory was
        // not declared with.
        std::memcpy(&fallback,
                    k.mask ? reinterpret_cast<const char*>(&maskDefaults) + k.offset
                           : reinterpret_cast<const char*>(&defaults) + k.offset,
                    sizeof fallback);
        // 1e300 fits a double but not a float. It is still a finite number, so it has to be held
        // to the upper end, not treated like "inf"; the limit must therefore apply before the
        // value is narrowed.
        const std::pair<const char*, float> values[] = {
            {"inf", fallback}, {"-inf", fallback}, {"nan", fallback}, {"1e30", k.high},
            {"-1e30", k.low},  {"1e300", k.high},  {"-1e300", k.low}};
        for (const auto& v : values) {
            // Adds the key and the text to the failure message, as the check at the end of the
            // loop compares bare numbers.
            SCOPED_TRACE(std::string(k.name) + " = " + v.first);
            const QByteArray element = QByteArray("<") + k.name + ">" + v.first + "</" + k.name + ">";
            // The correction keys in layer 0, the mask keys in layer 2.
            const auto preset = k.mask ? readProfile("<profile><correctionLayer2>" + element +
                                                     "<mask.type>2</mask.type></correctionLayer2></profile>")
                                       : xmltest::read(withCorrection(element)).preset;
            ASSERT_TRUE(preset);
            float read;
            std::memcpy(&read,
                        k.mask ? reinterpret_cast<const char*>(&preset->params()->mask(2)) + k.offset
                               : reinterpret_cast<const char*>(preset->layerParams(0)) + k.offset,
                        sizeof read);
            // Exact equality works because the result is either an untouched default or one of the
            // range ends.
            EXPECT_EQ(read, v.second);
        }
    }
}

TEST(PresetXmlRead, ProfileFlagsAreExactWhileSwitchesIgnoreCase) {
    const auto preset = readProfile(
        "<profile><current>True</current><readonly>TRUE</readonly>"
        "<correction><tintOn>True</tintOn></correction></profile>");
    // The profile's flags accept only lower-case "true"; the same spelling switches tintOn on
    // inside the correction.
    EXPECT_FALSE(preset->isCurrent());
    EXPECT_FALSE(preset->isReadOnly());
    EXPECT_EQ(preset->layerParams(0)->tintOn, 1);
    // The counterpart shows that the two flags are read at all, so the false results above come
    // from the spelling.
    const auto exact = readProfile("<profile><current>true</current><readonly>true</readonly></profile>");
    EXPECT_TRUE(exact->isCurrent());
    EXPECT_TRUE(exact->isReadOnly());
}

TEST(PresetXmlRead, OlderKeysOnlyWhenTheCurrentKeyIsAbsentOrLater) {
    struct Case {
        const char* children;
        int noiseDetail;
        int tintMethod;
    };
    // noiseDetails and whiteBalanceType are the older spellings of noiseDetail and tintMethod.
    // Alone they set the field; beside the current key they lose in either order, so 4 and 2 give
    // 2 both ways. The field a case does not mention stays at its default, 0 for noiseDetail and 1
    // for tintMethod.
    const Case cases[] = {
        {"<noiseDetails>4</noiseDetails>", 4, 1},
        {"<noiseDetail>2</noiseDetail><noiseDetails>4</noiseDetails>", 2, 1},
        {"<noiseDetails>4</noiseDetails><noiseDetail>2</noiseDetail>", 2, 1},
        {"<whiteBalanceType>3</whiteBalanceType>", 0, 3},
        {"<tintMethod>2</tintMethod><whiteBalanceType>3</whiteBalanceType>", 0, 2},
        {"<whiteBalanceType>3</whiteBalanceType><tintMethod>2</tintMethod>", 0, 2},
    };
    for (const Case& c : cases) {
        const auto preset = readProfile(withCorrection(c.children));
        EXPECT_EQ(preset->layerParams(0)->noiseDetail, c.noiseDetail) << c.children;
        EXPECT_EQ(preset->layerParams(0)->tintMethod, c.tintMethod) << c.children;
    }
}

TEST(PresetXmlRead, GroupFlagsFollowTheSwitchesOnlyWithoutGroupKeys) {
    // No group key: every flag from the switches as read.
    const auto computed = readProfile(withCorrection(
        "<exposureOn>false</exposureOn><contrastOn>false</contrastOn><TCCOn>true</TCCOn>"
        "<fbBlushOn>true</fbBlushOn><sharpenOn>false</sharpenOn><noiseRemovalOn>false</noiseRemovalOn>"
        "<iDeltaG>3</iDeltaG>"));
    const VMRParams& c = *computed->layerParams(0);
    // With exposure and contrast both off, the tone group has nothing left to switch it on,
    // although a new preset has it on.
    EXPECT_EQ(c.bGroupTone, 0);
    // TCCOn alone is enough to turn the colour group on, which a new preset has off.
    EXPECT_EQ(c.bGroupColor, 1);
    EXPECT_EQ(c.bGroupDetails, 0);
    EXPECT_EQ(c.bGroupMakeup, 1);
    EXPECT_EQ(c.bGroupEyes, 1);  // redeye is 1
    // Here a plain value decides: iDeltaG is 3 and not zero.
    EXPECT_EQ(c.bGroupQuickCorrect, 1);

    // Only the graduated-filter key: the ten flags keep a new preset's values.
    const auto kept =
        readProfile(withCorrection("<TCCOn>true</TCCOn><bGroupGradfilter>true</bGroupGradfilter>"));
    const VMRParams& k = *kept->layerParams(0);
    // TCCOn would have turned this flag on if the flags were derived. A single group key in the
    // file is enough to stop that, even one that is not among the ten.
    EXPECT_EQ(k.bGroupColor, 0);
    EXPECT_EQ(k.bGroupTone, 1);
    // The graduated-filter key does not go into a flag of layer 0; it says that the extra layers
    // are in use.
    EXPECT_TRUE(kept->params()->extraLayersUsed());
}

TEST(PresetXmlRead, NamesAndRepeatedKeys) {
    const auto preset = readProfile(
        "<profile><name>First</name><names><name lang=\"en\">English</name><name>no lang</name>"
        "<name lang=\"fr\">Français</name><other lang=\"de\">x</other></names><name>Second</name>"
        "<descriptions><description lang=\"en\">d</description></descriptions><description>mine</description>"
        "<correction><TCC>5</TCC><TCC>9</TCC></correction><uid>1</uid><uid>2</uid></profile>");
    // A name directly under the profile goes to "user", and the later one replaces the earlier.
    // The names list adds its languages to that, leaving out the entry without a code and the
    // element with another tag.
    EXPECT_EQ(preset->names(), (LanguageMap{{"user", "Second"}, {"en", "English"}, {"fr", "Français"}}));
    // The plain description joins the list read before it and does not clear it.
    EXPECT_EQ(preset->descriptions(), (LanguageMap{{"en", "d"}, {"user", "mine"}}));
    // For repeated plain keys the last one counts, here 9 over 5, and likewise 2 over 1 for the
    // uid.
    EXPECT_EQ(preset->layerParams(0)->TCC, 9);
    EXPECT_EQ(preset->uid(), 2);
}

TEST(PresetXmlRead, LayerKeysAreAcceptedInEveryLayer) {
    const auto preset = readProfile(
        "<profile><correctionLayer2><bBuiltinInLutSky>true</bBuiltinInLutSky><iBuiltinInLutSky>80</"
        "iBuiltinInLutSky>"
        "<guidBuiltinInlutSky>0102030405060708090a0b0c0d0e0f10</guidBuiltinInlutSky><mask.type>5</mask.type>"
        "<mask.radius>0.2</mask.radius><unknown>1</unknown><TCC>4</TCC></correctionLayer2></profile>");
    const VMRParams& l2 = *preset->layerParams(2);
    // The reader takes the sky keys in any layer it is tested with here, layer 2, although the
    // writer puts them only into layer 1.
    EXPECT_EQ(l2.bBuiltinInLutSky, 1);
    EXPECT_EQ(l2.iBuiltinInLutSky, 80);
    EXPECT_TRUE(guidEquals(l2.guidBuiltinInlutSky, guidOf("0102030405060708090a0b0c0d0e0f10")));
    // TCC is valid in the main correction only, so the 4 is skipped together with the unknown key
    // and the field keeps its default.
    EXPECT_EQ(l2.TCC, 0);  // not a layer key
    EXPECT_EQ(preset->params()->mask(2).type, MaskRoundRect);
    EXPECT_EQ(preset->params()->mask(2).radius, 0.2f);
}

TEST(PresetXmlRead, IconsAreSkippedWhenNotWanted) {
    const QByteArray xml =
        "<profile><icons><icon format=\"svg\">PHN2Zy8+</icon><icon>PHN2Zy8+</icon></icons>"
        "<icons><icon format=\"builtIn\">Oi9TdHlsZS9wcmVzZXRfaWNvbnMvc3VuLnN2Zw==</icon></icons></profile>";
    const auto withIcons = xmltest::read(xml, false, true).preset;
    // Icons are gathered from both lists in document order. The entry without a format is dropped,
    // which leaves two of three.
    ASSERT_EQ(withIcons->icons().size(), 2);
    EXPECT_EQ(withIcons->icons()[0], (PresetIcon{"svg", "<svg/>"}));
    EXPECT_EQ(withIcons->icons()[1], (PresetIcon{"builtIn", ":/Style/preset_icons/sun.svg"}));
    // The last argument tells the reader to pass over the icons; the rest of the profile is read
    // as usual.
    EXPECT_TRUE(xmltest::read(xml, false, false).preset->icons().isEmpty());
}

TEST(PresetXmlRead, MalformedXmlIsReportedToTheCaller) {
    // Two documents close the wrong element and one simply ends early. The last kind shows an
    // error only when the reader goes on looking for the missing end tag, so reading must not stop
    // after the last useful key.
    for (const char* xml :
         {"<profile><uid>3</uid><correction><TCC>1</correction></profile>", "<profile><uid>3</uid>",
          "<profile><names><name lang=\"en\">a</names></profile>"}) {
        EXPECT_TRUE(xmltest::read(xml).error) << xml;
    }
}

// --- Shared-file schema -----------------------------------------------------

TEST(PresetXmlShared, ElementAndKeyOrder) {
    auto preset = richPreset();
    // The version alone selects the shared schema; the content is the same as in the
    // current-schema tests.
    preset->setVersion(2);
    const QByteArray xml = write(*preset);
    // Languages, layers 1 to 3 and icons have no place in this form, so they are left out even
    // though the preset has them.
    EXPECT_EQ(childNames(xml, "profile"), QStringList({"name", "description", "uid", "current", "redeye",
                                                       "readonly", "VMVersion", "correction"}));
    const QStringList expected = {"tintOn",
                                  "tintScale",
                                  "TCCOn",
                                  "TCC",
                                  "exposureOn",
                                  "ASSOn",
                                  "aggressive",
                                  "governor",
                                  "contrastOn",
                                  "strength",
                                  "contrast",
                                  "sharpenOn",
                                  "shrp_scal_1",
                                  "skinToneCorrectionOn",
                                  "skinToneScale",
                                  "DCFOn",
                                  "DCF",
                                  "DCFLevel",
                                  "noiseRemovalOn",
                                  "presetNumber",
                                  "noiseStrength",
                                  "noiseDetail",
                                  "tintMethod",
                                  "contrastMode",
                                  "skinDepthOn",
                                  "skinDepth",
                                  "skinDepthBias",
                                  "fbSmoothOn",
                                  "fbSmooth",
                                  "fbSmoothMode",
                                  "fbEyeEnlargeOn",
                                  "fbEyeEnlarge",
                                  "fbEyeEnhanceOn",
                                  "fbEyeEnhance",
                                  "fbTeethOn",
                                  "fbTeeth",
                                  "bComplexionAdjustment",
                                  "vmOpacity",
                                  "fbEyeCirclesOn",
                                  "fbEyeCircles",
                                  "fbCatchlightOn",
                                  "fbCatchlight",
                                  "fbCatchlightMode",
                                  "fbFaceSlimOn",
                                  "fbFaceSlim",
                                  "fbBlemishOn",
                                  "fbBlemish",
                                  "fbDeflashOn",
                                  "fbDeflash",
                                  "iDynamicRangeMode",
                                  "fbSkinToningOn",
                                  "fbSkinToning",
                                  "fbSkinToningMode",
                                  "fbSkinToningType",
                                  "fbSmoothType",
                                  "fbLipSharpOn",
                                  "fbLipSharp",
                                  "fbLipSharpType",
                                  "fbBlushOn",
                                  "fbBlush",
                                  "lightDiffusionOn",
                                  "lightDiffusionLevel",
                                  "blackEnhance",
                                  "FAEOn"};
    // The whole list is compared, since both a missing key and a moved one would change the shared
    // form. The group flags are absent; their effect is folded into the switches.
    EXPECT_EQ(childNames(xml, "correction"), expected);
    // Five names are set but this form holds one, here the English text.
    EXPECT_EQ(childText(xml, "profile", "name"), "Golden <Hour> & \"more\"");
    EXPECT_EQ(childText(xml, "profile", "VMVersion"), "2");
}

TEST(PresetXmlShared, ValuesAreMaskedCappedAndScaled) {
    struct Case {
        const char* what;
        std::function<void(VMRParams&)> set;
        const char* key;
        const char* v2;
        const char* v3;  // null: not a key of the current schema
    };
    // The shared form caps tintScale at 100, so 1.5 becomes "100" there and "150" in the current
    // one; 0.555 is cut to "55" in both. Keys with "Level" in their name hold fractions, so 50 is
    // written as "0.5" and 33 as "0.33".
    const Case cases[] = {
        {"tint scale capped", [](VMRParams& p) { p.tintScale = 1.5f; }, "tintScale", "100", "150"},
        {"tint scale below cap", [](VMRParams& p) { p.tintScale = 0.555f; }, "tintScale", "55", "55"},
        {"tint off without colour group",
         [](VMRParams& p) {
             p.tintOn = 1;
             // The shared form has no group keys, so a switch whose group is off must be written
             // as off. The current form keeps the two apart and still says "true".
             p.bGroupColor = 0;
         },
         "tintOn", "false", "true"},
        {"tint on with colour group",
         [](VMRParams& p) {
             p.tintOn = 1;
             // With the group on, the switch passes through unchanged, which shows that the group
             // made the difference above.
             p.bGroupColor = 1;
         },
         "tintOn", "true", "true"},
        {"smoothing masked by skin group", [](VMRParams& p) { p.bGroupSkin = 0; }, "fbSmoothOn", "false",
         "true"},
        {"fidelity as a fraction", [](VMRParams& p) { p.iFidelity = 50; }, "DCFLevel", "0.5", nullptr},
        {"diffusion as a fraction", [](VMRParams& p) { p.iLightDiffusion = 33; }, "lightDiffusionLevel",
         "0.33", nullptr},
        {"black enhance", [](VMRParams& p) { p.iBlackEnhance = 20; }, "blackEnhance", "20", nullptr},
        {"face-aware exposure", [](VMRParams& p) { p.bFAE = 0; }, "FAEOn", "false", nullptr},
        {"plus one", [](VMRParams& p) { p.fbLipSharpType = 2; }, "fbLipSharpType", "3", "3"},
    };
    for (const Case& c : cases) {
        Preset preset;
        c.set(*preset.layerParams(0));
        preset.setVersion(2);
        EXPECT_EQ(childText(write(preset), "correction", c.key), QString(c.v2)) << c.what;
        // Only the version changes between the two writes, so a difference in the text comes from
        // the schema and not from the parameters.
        preset.setVersion(3);
        const QString v3 = childText(write(preset), "correction", c.key);
        // A null text means that the element is absent, which is a stronger statement than an
        // empty one.
        if (c.v3)
            EXPECT_EQ(v3, QString(c.v3)) << c.what;
        else
            EXPECT_TRUE(v3.isNull()) << c.what;
    }

    struct RedEye {
        int redeye;
        bool eyes;
        const char* written;
    };
    // The shared form reduces redeye to "0" or "1": 2 becomes "1", and the eye group being off
    // forces "0" whatever the value.
    for (const RedEye& r :
         {RedEye{1, true, "1"}, RedEye{2, true, "1"}, RedEye{1, false, "0"}, RedEye{0, true, "0"}}) {
        Preset preset;
        preset.setVersion(2);
        preset.layerParams(0)->redeye = r.redeye;
        preset.layerParams(0)->bGroupEyes = r.eyes;
        EXPECT_EQ(childText(write(preset), "profile", "redeye"), QString(r.written)) << r.redeye << r.eyes;
    }
}

TEST(PresetXmlShared, ReadingTheSharedSchema) {
    const QByteArray xml =
        "<profile><name> Shared one </name><description>From the sibling</description><uid>5</uid>"
        "<current>false</current><redeye>1</redeye><readonly>false</readonly><VMVersion>2</VMVersion>"
        "<correction><tintOn>true</tintOn><DCFLevel>0.8</DCFLevel><lightDiffusionLevel>0.3</"
        "lightDiffusionLevel>"
        "<blackEnhance>20</blackEnhance><FAEOn>false</FAEOn><fbSmoothOn>false</fbSmoothOn></correction></"
        "profile>";
    const auto preset = readProfile(xml);
    // The single name has no language, so it is filed under "user" with its spaces kept; only
    // name() trims it.
    EXPECT_EQ(preset->names(), (LanguageMap{{"user", " Shared one "}}));
    EXPECT_EQ(preset->name(), "Shared one");
    EXPECT_EQ(preset->descriptions(), (LanguageMap{{"user", "From the sibling"}}));
    EXPECT_EQ(preset->version(), 2);
    EXPECT_TRUE(preset->icons().isEmpty());
    const VMRParams& p = *preset->layerParams(0);
    // There are no group keys in this form, so the groups are worked out from the switches:
    // tinting is on, smoothing is off.
    EXPECT_EQ(p.bGroupColor, 1);
    EXPECT_EQ(p.bGroupSkin, 0);
    // The shared-only keys do not change the parameters ...
    EXPECT_EQ(p.iFidelity, defaultParams().iFidelity);
    EXPECT_EQ(p.iLightDiffusion, defaultParams().iLightDiffusion);
    EXPECT_EQ(p.iBlackEnhance, defaultParams().iBlackEnhance);
    EXPECT_EQ(p.bFAE, defaultParams().bFAE);
    // ... but are written back as they were read.
    const QByteArray rewritten = write(*preset);
    // The text itself is kept beside the parameters, because the fields stay at their defaults and
    // could not reproduce it.
    EXPECT_EQ(childText(rewritten, "correction", "DCFLevel"), "0.8");
    EXPECT_EQ(childText(rewritten, "correction", "lightDiffusionLevel"), "0.3");
    EXPECT_EQ(childText(rewritten, "correction", "blackEnhance"), "20");
    EXPECT_EQ(childText(rewritten, "correction", "FAEOn"), "false");

    // Once a field is edited, the edited value is written instead of the kept text.
    preset->layerParams(0)->iBlackEnhance = 5;
    preset->layerParams(0)->bFAE = 0;
    const QByteArray edited = write(*preset);
    // The edited 5 replaces the kept "20", so a change made after loading is not overridden by the
    // old file.
    EXPECT_EQ(childText(edited, "correction", "blackEnhance"), "5");
    EXPECT_EQ(childText(edited, "correction", "FAEOn"), "false");
    // The choice between kept and current value is made for each key separately: editing the other
    // two fields leaves this one's text in place.
    EXPECT_EQ(childText(edited, "correction", "DCFLevel"), "0.8");
}

TEST(PresetXmlShared, UnknownVersionIsWrittenInTheCurrentSchema) {
    Preset preset;
    preset.setVersion(7);
    const QByteArray xml = write(preset);
    // Having a names element marks the current schema, as the shared one writes a single name
    // instead.
    EXPECT_TRUE(childNames(xml, "profile").contains("names"));
    // The number is passed through unchanged, so saving does not turn the preset into a version 3
    // one.
    EXPECT_EQ(readProfile(xml)->version(), 7);
}

}  // namespace
