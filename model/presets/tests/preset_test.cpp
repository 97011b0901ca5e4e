/*
 * Tests a preset on its own: its defaults, the choice of name and description by language,
 * renaming, equality, copying, the link to its owner group and the search among its icons. Name
 * lookups without a language argument depend on the UI language, which is shared state, so the
 * fixture resets it after each test. Equality, difference and copying are checked against each
 * other, because the copy tests use equals as their measure and add checks for what equals leaves
 * out.
 */
#include "presets/Preset.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "TestHome.h"
#include "model/LayerRecipes.h"
#include "presets/PresetGroup.h"

namespace {

class PresetTest : public ::testing::Test {
protected:
    // Runs even after a failed ASSERT has left the test early, so a language set by one test
    // cannot change names in the next.
    void TearDown() override { testhome::setUiLanguage("en"); }
};

TEST_F(PresetTest, NewPresetHasDefaultsAndAnInactiveRecipe) {
    Preset preset;
    EXPECT_EQ(preset.version(), 3);
    EXPECT_FALSE(preset.isCurrent());
    EXPECT_FALSE(preset.isReadOnly());
    EXPECT_FALSE(preset.isBuiltIn());
    EXPECT_FALSE(preset.hasGroup());
    EXPECT_TRUE(preset.isIconEnabled());
    EXPECT_FALSE(preset.params()->extraLayersUsed());
    EXPECT_EQ(preset.params()->layerCount(), 4);
    // With the finishing group off, layers 1 and 2 hold the recipe's masks without its finishing
    // being switched on.
    EXPECT_EQ(preset.layerParams(1)->bGroupFinishing, 0);
    EXPECT_EQ(preset.layerParams(2)->bGroupFinishing, 0);
    EXPECT_TRUE(VMRParams::equals(*preset.layerParams(0), defaultParams()));
    EXPECT_TRUE(VMRParams::equals(*preset.layerParams(3), defaultParams()));
    // Layer 0 covers the whole image and layer 3 nothing, so the last layer starts out unused.
    EXPECT_EQ(preset.params()->mask(0).type, MaskAll);
    EXPECT_EQ(preset.params()->mask(3).type, MaskNone);

    // Layers 1 and 2 carry the default recipe, as a fresh state with the recipe applied.
    QVMRParams withRecipe(4);
    ASSERT_TRUE(applyLayerRecipe(builtInLayerRecipes(), withRecipe, defaultLayerRecipeName()));
    // Comparing with a state the recipe was applied to here keeps the test valid when the recipe's
    // mask values change.
    for (int layer : {1, 2}) {
        EXPECT_TRUE(LayerMask::equals(preset.params()->mask(layer), withRecipe.mask(layer))) << layer;
    }
}

TEST_F(PresetTest, NameFallsBackThroughUserEnglishAndTheSmallestCode) {
    struct Case {
        const char* what;
        LanguageMap names;
        const char* ui;
        const char* expected;
    };
    // The order is the UI language, "user", "en", then the smallest code. With "it" and "fr" under
    // an English UI, "fr" sorts first and its padded text comes back trimmed as "Chaud".
    const Case cases[] = {
        {"ui language present", {{"en", "Warm"}, {"fr", "Chaud"}}, "fr", "Chaud"},
        {"falls back to en", {{"en", "Warm"}, {"fr", "Chaud"}}, "de", "Warm"},
        {"user before en", {{"en", "Warm"}, {"user", "Mine"}}, "de", "Mine"},
        {"smallest code, trimmed", {{"it", "Caldo"}, {"fr", "  Chaud  "}}, "en", "Chaud"},
        {"empty", {}, "en", ""},
    };
    for (const Case& c : cases) {
        testhome::setUiLanguage(c.ui);
        Preset preset;
        preset.setNames(c.names);
        EXPECT_EQ(preset.name(), QString(c.expected)) << c.what;
    }
    Preset preset;
    preset.setDescriptions({{"fr", "  padded  "}, {"it", "x"}});
    // Descriptions fall back in the same way, here to "fr" as smaller than "it", but keep their
    // padding, unlike names.
    EXPECT_EQ(preset.description("en"), "  padded  ");
    EXPECT_EQ(preset.name("en"), "");
}

TEST_F(PresetTest, SetNameReplacesCodeAndUserOrAddsTheCode) {
    testhome::setUiLanguage("de");
    Preset both;
    both.setNames({{"de", "Alt"}, {"user", "Alt"}, {"en", "Old"}});
    both.setName("Neu");
    // Under a German UI both the "de" and the "user" entry take the new text, so neither can show
    // the old name; "en" is left alone.
    EXPECT_EQ(both.names(), (LanguageMap{{"de", "Neu"}, {"user", "Neu"}, {"en", "Old"}}));
    EXPECT_EQ(both.name(), "Neu");

    Preset onlyEnglish;
    onlyEnglish.setNames({{"en", "Old"}});
    onlyEnglish.setName("Neu 2", "de");
    // There is no "de" entry to replace, so one is added and the English name survives.
    EXPECT_EQ(onlyEnglish.name("de"), "Neu 2");
    EXPECT_EQ(onlyEnglish.name("en"), "Old");
}

TEST_F(PresetTest, EqualityIgnoresGroupAndBuiltInButNotIdentityFields) {
    // Each call builds a separate object with equal content, so a case can alter its copy without
    // touching the base.
    auto make = [] {
        auto p = QSharedPointer<Preset>::create();
        p->setNames({{"en", "A"}});
        p->setUid(7);
        p->setIcons({PresetIcon{"svg", "<svg/>"}});
        return p;
    };
    const auto base = make();
    PresetGroup group("g");

    struct Case {
        const char* what;
        std::function<void(Preset&)> change;
        bool equal;
    };
    const Case cases[] = {
        {"builtIn", [](Preset& p) { p.setBuiltIn(true); }, true},
        {"owner group", [&](Preset& p) { p.setOwnerGroup(&group); }, true},
        {"uid", [](Preset& p) { p.setUid(8); }, false},
        {"version", [](Preset& p) { p.setVersion(2); }, false},
        {"current", [](Preset& p) { p.setCurrent(true); }, false},
        {"readonly", [](Preset& p) { p.setReadOnly(true); }, false},
        {"names",
         [](Preset& p) {
             p.setNames({{"en", "B"}});
         },
         false},
        {"descriptions",
         [](Preset& p) {
             p.setDescriptions({{"en", "d"}});
         },
         false},
        {"icon format",
         [](Preset& p) {
             p.setIcons({PresetIcon{"builtIn", "<svg/>"}});
         },
         false},
        {"icon bytes",
         [](Preset& p) {
             p.setIcons({PresetIcon{"svg", "<svg />"}});
         },
         false},
        {"parameters",
         [](Preset& p) {
             p.layerParams(0)->strength = 120;
             p.layerParams(0)->ASSOn = 0;
         },
         false},
    };
    for (const Case& c : cases) {
        auto other = make();
        c.change(*other);
        EXPECT_EQ(base->equals(other), c.equal) << c.what;
        // differs has to be the exact opposite of equals for each change, including the two that
        // equality ignores.
        EXPECT_EQ(base->differs(other), !c.equal) << c.what;
    }
}

TEST_F(PresetTest, CopyFromCopiesEverythingWithoutSignals) {
    PresetGroup group("g");
    auto source = QSharedPointer<Preset>::create();
    source->setNames({{"en", "Source"}});
    source->setDescriptions({{"fr", "Desc"}});
    source->setUid(42);
    source->setVersion(2);
    source->setCurrent(true);
    source->setReadOnly(true);
    source->setBuiltIn(true);
    source->setOwnerGroup(&group);
    // The source is given values unlike a new preset's, so a field forgotten by the copy would
    // show up as a difference.
    source->setIcons({PresetIcon{"builtIn", ":/Style/preset_icons/sun.svg"}});
    source->layerParams(0)->TCCOn = 1;
    source->layerParams(0)->bGroupColor = 1;
    source->layerParams(3)->iFinishTemp = 12;
    source->params()->setExtraLayersUsed(true);

    Preset copy;
    QSignalSpy changed(&copy, &Preset::changed);
    copy.copyFrom(source);
    EXPECT_TRUE(copy.equals(source));
    // Owner group and built-in flag need checks of their own, because equals does not look at
    // them.
    EXPECT_EQ(copy.ownerGroup(), &group);
    EXPECT_TRUE(copy.isBuiltIn());
    EXPECT_EQ(copy.layerParams(3)->iFinishTemp, 12);
    // Copying emits no changed signal, so whoever listens learns of the new content only by other
    // means.
    EXPECT_EQ(changed.count(), 0);

    Preset paramsOnly;
    paramsOnly.copyParamsFrom(source);
    EXPECT_TRUE(paramsOnly.params()->equals(*source->params()));
    // copyParamsFrom takes the layers and masks alone; names and uid stay those of a new preset.
    EXPECT_TRUE(paramsOnly.names().isEmpty());
    EXPECT_EQ(paramsOnly.uid(), 0);
}

TEST_F(PresetTest, OwnerGroupLinkReadsNoneAfterTheGroupIsDestroyed) {
    auto preset = QSharedPointer<Preset>::create();
    {
        PresetGroup group("short-lived");
        group.appendPreset(preset);
        EXPECT_EQ(preset->ownerGroup(), &group);
    }
    // The preset outlives its group here. The link must then read as none, not as a pointer to a
    // destroyed object.
    EXPECT_FALSE(preset->hasGroup());
}

TEST_F(PresetTest, IconDataFindsTheFirstEntryOfAFormat) {
    Preset preset;
    // Two entries share the format "svg" to show that the first one wins.
    preset.setIcons({PresetIcon{"svg", "a"}, PresetIcon{"builtIn", "b"}, PresetIcon{"svg", "c"}});
    EXPECT_EQ(preset.iconData("svg").data, QByteArray("a"));
    EXPECT_EQ(preset.iconData("builtIn").data, QByteArray("b"));
    const PresetIcon none = preset.iconData("png");
    // A miss is told by the null format, not by an error. Formats are matched with case, so "SVG"
    // is a miss as well.
    EXPECT_TRUE(none.format.isNull());
    EXPECT_TRUE(none.data.isEmpty());
    EXPECT_TRUE(preset.iconData("SVG").format.isNull());
}

}  // namespace
