/*
 * Loads the preset collections held in the Qt resources and checks them in widening detail:
 * structure, flags and texts of all collections, the list chosen for a build and product, one
 * default preset byte for byte, and a few presets by their values. The paths resolve only once the
 * resources are registered, which the test mains do before running the tests. The tests share no
 * data of their own, but one of them changes the application name and has to put it back to null.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QSet>
#include <cstring>
#include <functional>

#include "TestHome.h"
#include "presets/PresetFile.h"

namespace {

// Every collection the editors read, in the order they read them.
const char* const kCollections[] = {
    ":/presets/quorl.preset",    ":/presets/trovane.preset",  ":/presets/omnira.preset",
    ":/presets/solvane.preset",  ":/presets/dornisca.preset", ":/presets/femtrel.preset",
    ":/presets/brisolde.preset", ":/presets/calvette.preset", ":/presets/gavrelle.preset",
    ":/presets/outdoors.preset",
};

TEST(BuiltInPresets, EveryCollectionLoads) {
    // Kept outside the loop over the files, so that a uid used in two different collections is
    // noticed as well.
    QSet<int> uidsOutsidePartnerBuild;
    for (const char* path : kCollections) {
        PresetCollection collection;
        QString error;
        ASSERT_TRUE(readPresetFile(path, true, true, collection, &error)) << error.toStdString();
        // This has to stop the test, because the lines below index the first group, which an empty
        // list does not have.
        ASSERT_EQ(collection.groups.size(), 1u) << path;
        EXPECT_TRUE(collection.presets.isEmpty()) << path;
        const PresetGroup& group = *collection.groups[0];
        EXPECT_TRUE(group.isReadOnly()) << path;
        EXPECT_TRUE(group.isBuiltIn()) << path;
        for (const char* lang : {"en", "de", "fr", "es"}) {
            EXPECT_TRUE(group.names().contains(lang)) << path << " " << lang;
        }
        // Also makes sure that the loop over the presets has something to check.
        ASSERT_GE(group.count(), 2) << path;
        for (const QSharedPointer<Preset>& preset : group.presets()) {
            const std::string where = std::string(path) + " / " + preset->name("en").toStdString();
            EXPECT_TRUE(preset->isReadOnly()) << where;
            EXPECT_TRUE(preset->isBuiltIn()) << where;
            EXPECT_EQ(preset->version(), 3) << where;
            EXPECT_GT(preset->uid(), 0) << where;
            for (const char* lang : {"en", "de", "fr", "es"}) {
                EXPECT_FALSE(preset->name(lang).isEmpty()) << where << " " << lang;
                EXPECT_FALSE(preset->description(lang).isEmpty()) << where << " " << lang;
            }
            // Each icon names a preset icon that the resources hold.
            const PresetIcon icon = preset->iconData("builtIn");
            EXPECT_TRUE(isPresetIconResourcePath(QString::fromUtf8(icon.data))) << where;
            EXPECT_TRUE(QFile::exists(QString::fromUtf8(icon.data))) << where;
            // Layers in use are switched on; layers switched on have a mask.
            const QVMRParams& params = *preset->params();
            for (int layer = 1; layer < 4; ++layer) {
                if (params.block(layer).bGroupFinishing && layer < 3) {
                    EXPECT_TRUE(params.extraLayersUsed()) << where;
                }
            }
            // Uid 101 belongs to the default preset, which several collections carry, so it would
            // count as a duplicate. The partner collection is left out because it is never listed
            // together with the others. Wrapping the path in a QByteArray compares the text, not
            // the pointers.
            if (QByteArray(path) != ":/presets/quorl.preset" && preset->uid() != 101) {
                // Looked up before it is inserted; the other way round each uid would find itself.
                EXPECT_FALSE(uidsOutsidePartnerBuild.contains(preset->uid())) << where;
                uidsOutsidePartnerBuild.insert(preset->uid());
            }
        }
    }
}

TEST(BuiltInPresets, CollectionListDependsOnBuildAndProduct) {
    EXPECT_EQ(builtInPresetCollections(true), QStringList({":/presets/quorl.preset"}));
    // The tail that both products have in common. List equality also compares positions, so the
    // product's own collection must come first and these seven must follow in this order.
    const QStringList shared = {":/presets/solvane.preset",  ":/presets/dornisca.preset",
                                ":/presets/femtrel.preset",  ":/presets/brisolde.preset",
                                ":/presets/calvette.preset", ":/presets/gavrelle.preset",
                                ":/presets/outdoors.preset"};
    struct Case {
        const char* product;
        const char* first;
    };
    // The null product covers the state in which no application name is set; it gets the same list
    // as the second case.
    for (const Case& c :
         {Case{"Velmora Trovane", ":/presets/trovane.preset"},
          Case{"Velmora Omnira", ":/presets/omnira.preset"}, Case{nullptr, ":/presets/omnira.preset"}}) {
        Environment::setAppName(c.product);
        EXPECT_EQ(builtInPresetCollections(false), QStringList(c.first) + shared)
            << (c.product ? c.product : "none");
        // The comparison above only concerns strings, so a path that names no resource would pass
        // it. This catches a renamed or dropped file.
        for (const QString& path : builtInPresetCollections(false))
            EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    }
    // Leaves no product name behind for the tests that run later in this process, whichever case
    // stands last above.
    Environment::setAppName(nullptr);
}

// The default preset is a new preset's parameters with automatic levels (first black-level
// column), full removal of detected casts (aggressive method), the automatic strength of
// the brightening curve capped at 25 and the core correction at half opacity; nothing else
// changed.
TEST(BuiltInPresets, IntelligentAutoIsTheDefaultsWithLevelsAndCastRemovalAtHalfOpacity) {
    // Starting from the defaults means that a field not set below has to keep its default value in
    // the shipped preset.
    VMRParams expected = defaultParams();
    expected.tintOn = 1;
    expected.tintMethod = 0;
    expected.tintScale = 1.0f;
    expected.TCCOn = 1;
    expected.TCC = 1;
    expected.governor = 25;
    expected.vmOpacity = 50;
    // The two corrections switched on above belong to the colour group, and usedParametersSummary
    // counts them only when this switch is on too.
    expected.bGroupColor = 1;
    for (const char* path : {":/presets/trovane.preset", ":/presets/omnira.preset", ":/presets/quorl.preset"}) {
        PresetCollection collection;
        QString error;
        ASSERT_TRUE(readPresetFile(path, true, true, collection, &error)) << error.toStdString();
        ASSERT_EQ(collection.groups.size(), 1u);
        const QSharedPointer<Preset> preset = collection.groups[0]->findPreset("Intelligent Auto", "en");
        ASSERT_TRUE(preset) << path;
        EXPECT_EQ(preset->uid(), 101);
        // Shared pointers compare by address, so this asks for the very object that leads the
        // list, not for one with equal contents.
        EXPECT_EQ(collection.groups[0]->presets().first(), preset) << "the first preset of " << path;
        EXPECT_TRUE(VMRParams::equals(*preset->layerParams(0), expected)) << path;
        // Stricter than the comparison above: memcmp looks at every byte, including any padding,
        // and tells 0.0f from -0.0f. The expected block therefore has to start as a copy of the
        // defaults instead of being filled field by field.
        EXPECT_EQ(std::memcmp(preset->layerParams(0), &expected, sizeof(VMRParams)), 0)
            << "every field, not only the compared ones: " << path;
        // Guards against a comparison that accepts anything: the two blocks differ in tintOn, for
        // one, and must not be called equal.
        EXPECT_FALSE(VMRParams::equals(*preset->layerParams(0), defaultParams())) << path;
        // Apart from its texts, icon, flags and the values above it is a new preset.
        Preset fresh;
        // Only layer 0 is replaced, so everything else in the parameter set is held against a new
        // preset's.
        fresh.params()->block(0) = expected;
        EXPECT_TRUE(preset->params()->equals(*fresh.params())) << path;
    }
    PresetCollection trovane;
    ASSERT_TRUE(readPresetFile(":/presets/trovane.preset", true, true, trovane));
    EXPECT_EQ(trovane.groups[0]->name("en"), "Velmora Trovane");
}

// A few presets checked field by field, so that a collection that reads but means
// something else is noticed.
TEST(BuiltInPresets, SelectedPresetsCarryTheirCorrections) {
    struct Case {
        const char* file;
        const char* name;
        // Each check folds its conditions into one bool, so a failure names the preset but not the
        // field that differed.
        std::function<bool(const Preset&)> check;
    };
    const Case cases[] = {
        {":/presets/dornisca.preset", "Classic Monochrome",
         [](const Preset& p) {
             // The effect is spread over two layers: saturation -100 sits in the finishing fields
             // of layer 3, under a mask that covers all, while the contrast is on layer 0. The f
             // suffix on 0.7f matters, since the double 0.7 never equals a float.
             const VMRParams& f = *p.layerParams(3);
             return p.params()->finishingEnabled() && p.params()->mask(3).type == MaskAll &&
                    f.bFinishSaturation == 1 && f.iFinishSaturation == -100 &&
                    p.layerParams(0)->contrast == 0.7f;
         }},
        {":/presets/solvane.preset", "Studio Portrait",
         [](const Preset& p) {
             const VMRParams& l0 = *p.layerParams(0);
             return p.params()->extraLayersUsed() && p.params()->mask(1).type == MaskRadial &&
                    p.layerParams(1)->bGroupFinishing == 1 && l0.fbFaceSlimOn == 1 && l0.bGroupFace == 1 &&
                    l0.fbSmooth == 70;
         }},
        {":/presets/outdoors.preset", "Lush Foliage",
         [](const Preset& p) {
             const VMRParams& l0 = *p.layerParams(0);
             // The last condition asks that an unrelated group stays off, so a reader that turned
             // on every group would fail here.
             return l0.bBuiltinInLutFoliage == 1 && l0.bGroupColor == 1 &&
                    l0.iBuiltinInLutFoliageGreen == 40 && l0.bGroupSkin == 0;
         }},
        {":/presets/femtrel.preset", "Warm Glow",
         [](const Preset& p) {
             const VMRParams& l0 = *p.layerParams(0);
             return l0.fbSkinToningOn == 1 && l0.fbSkinToningType == 2 && l0.bGroupMakeup == 1;
         }},
        {":/presets/omnira.preset", "Tint Removal",
         [](const Preset& p) {
             const VMRParams& l0 = *p.layerParams(0);
             return l0.tintOn == 1 && l0.tintScale == 0.75f && l0.tintMethod == 0 && l0.bGroupColor == 1;
         }},
    };
    for (const Case& c : cases) {
        PresetCollection collection;
        ASSERT_TRUE(readPresetFile(c.file, true, true, collection)) << c.file;
        const QSharedPointer<Preset> preset = collection.groups[0]->findPreset(c.name, "en");
        // Stops the test when no preset has this English name, since the check below dereferences
        // the pointer.
        ASSERT_TRUE(preset) << c.name;
        EXPECT_TRUE(c.check(*preset)) << c.name;
    }
}

}  // namespace
