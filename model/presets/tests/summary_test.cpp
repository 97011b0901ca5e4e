/*
 * Checks the text that usedParametersSummary builds from a preset, a run of fields separated by
 * '|' and read here by position. One test compares the whole default text, another the mark after
 * "file" for presets held by a group, and the last applies a few settings per table row and
 * compares a single field. Each case starts from a fresh preset, so no setting carries over to the
 * next.
 */
#include <gtest/gtest.h>

#include <QStringList>
#include <functional>

#include "TestHome.h"
#include "presets/PresetGroup.h"
#include "presets/UsedParametersSummary.h"

namespace {

// The text ends with a separator: one follows "file", one the mark and one each of the 46 fields,
// which gives the 48 counted below. Inserting a field shifts the field numbers used in the case
// table.
const char kDefaultSummary[] =
    "file|0|33-66|off|off|off|off|33-66|off|off|off|off|off|100|33-66|0|off|2|off|0|off|off|off|off|1|1|1-32|"
    "off|"
    "off|1|2|off|off|off|off|off|off|off|off|off|off|off|off|off|off|off|off|off|";

// Field n (1-based, after "file" and the catalogue mark) of a summary.
QString field(const std::string& summary, int n) {
    // Index 0 holds "file" and index 1 the mark, so field 1 sits at index 2. Past the end value()
    // returns an empty string, so a missing field shows up as a failed comparison.
    return QString::fromStdString(summary).split('|').value(n + 1);
}

TEST(UsedParametersSummary, NewPresetGivesTheDefaultText) {
    const auto preset = QSharedPointer<Preset>::create();
    EXPECT_EQ(usedParametersSummary(preset, false), kDefaultSummary);
    EXPECT_EQ(QString::fromStdString(usedParametersSummary(preset, false)).count('|'), 48);
    EXPECT_EQ(usedParametersSummary(QSharedPointer<Preset>(), false), "");
}

TEST(UsedParametersSummary, CatalogueMarkFromGroupAndUid) {
    struct Case {
        int uid;
        const char* start;
    };
    // Inside a group uid 0 is shown as 1 and other uids, negative ones included, as they are; the
    // default text above shows 0 for a preset without a group. The closing bar in each prefix
    // stops 42 from matching 421.
    for (const Case& c : {Case{0, "file|1|"}, Case{42, "file|42|"}, Case{-3, "file|-3|"}}) {
        PresetGroup group("g");
        auto preset = QSharedPointer<Preset>::create();
        preset->setUid(c.uid);
        group.appendPreset(preset);
        EXPECT_EQ(usedParametersSummary(preset, false).rfind(c.start, 0), 0u) << c.uid;
    }
}

TEST(UsedParametersSummary, FieldsFollowSwitchesAndGroups) {
    struct Case {
        const char* what;
        std::function<void(Preset&)> set;
        int field;
        const char* expected;
    };
    const char* look = "00112233445566778899aabbccddeeff";
    const Case cases[] = {
        {"noise sensitivity default", [](Preset&) {}, 4, "off"},
        {"noise sensitivity 2", [](Preset& p) { p.layerParams(0)->iNoiseSensitivity = 2; }, 4, "33-66"},
        {"noise sensitivity largest", [](Preset& p) { p.layerParams(0)->iNoiseSensitivity = 2147483647; }, 4,
         "100"},
        {"fidelity mode without colour group",
         [](Preset& p) {
             p.layerParams(0)->DCFOn = 1;
             p.layerParams(0)->bGroupColor = 0;
         },
         18, "1"},
        {"fidelity bucket without colour group",
         [](Preset& p) {
             // Same settings as the row before, but another field: with bGroupColor cleared, field
             // 17 stays off while field 18 still reports the mode.
             p.layerParams(0)->DCFOn = 1;
             p.layerParams(0)->bGroupColor = 0;
         },
         17, "off"},
        {"fidelity mode vivid",
         [](Preset& p) {
             p.layerParams(0)->DCFOn = 1;
             p.layerParams(0)->DCF = 3;
         },
         18, "4"},
        {"red eye 2", [](Preset& p) { p.layerParams(0)->redeye = 2; }, 12, "100"},
        {"red eye 0", [](Preset& p) { p.layerParams(0)->redeye = 0; }, 12, "off"},
        {"red eye without eyes group", [](Preset& p) { p.layerParams(0)->bGroupEyes = 0; }, 12, "off"},
        {"look strength",
         [&](Preset& p) {
             p.layerParams(0)->boutLUT = 1;
             p.layerParams(0)->bGroupLooks = 1;
             p.layerParams(0)->outLUT = guidFromHex(std::string(look));
         },
         38, "100"},
        {"look id",
         [&](Preset& p) {
             p.layerParams(0)->boutLUT = 1;
             p.layerParams(0)->bGroupLooks = 1;
             p.layerParams(0)->outLUT = guidFromHex(std::string(look));
         },
         39, look},
        {"look id without looks group",
         [&](Preset& p) {
             p.layerParams(0)->boutLUT = 1;
             p.layerParams(0)->outLUT = guidFromHex(std::string(look));
         },
         39, "off"},
        {"foliage ids",
         [](Preset& p) {
             p.layerParams(0)->bBuiltinInLutFoliage = 1;
             p.layerParams(0)->bGroupColor = 1;
         },
         36, "7215dd55be396c262099798f7d37f084"},
        {"tint scale full",
         [](Preset& p) {
             p.layerParams(0)->tintOn = 1;
             p.layerParams(0)->bGroupColor = 1;
             p.layerParams(0)->tintScale = 1.5f;
         },
         3, "100"},
        {"crop flag", [](Preset&) {}, 44, "off"},
        {"finishing layer", [](Preset& p) { p.layerParams(3)->bGroupFinishing = 1; }, 45, "on"},
        {"graduated filters", [](Preset& p) { p.params()->setExtraLayersUsed(true); }, 46, "on"},
    };
    for (const Case& c : cases) {
        auto preset = QSharedPointer<Preset>::create();
        c.set(*preset);
        EXPECT_EQ(field(usedParametersSummary(preset, false), c.field), QString(c.expected)) << c.what;
    }
    // The table passes false throughout; this flag comes from the second argument, not from the
    // preset.
    EXPECT_EQ(field(usedParametersSummary(QSharedPointer<Preset>::create(), true), 44), "on");
}

}  // namespace
