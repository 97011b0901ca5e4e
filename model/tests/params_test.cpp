/*
 * Pins down VMRParams, a flat record of switches, levels, colours, identifiers and group flags,
 * together with the helpers for LutGuid text and intensity bands. The record tests start from a
 * default or a cleared block, change a few fields and then ask about its groups, its effective
 * copy, its face features or its equality with another block. Feature switches and group flags are
 * separate fields, and much of what is checked is how the two combine. One test lists the fields
 * with their offsets, so a change to the record's layout has to be carried over to that list.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "model/VMRParams.h"

namespace {

// Builds the default block over memory filled with 0xAB. A 32-bit field the setter passed over
// would read 0xABABABAB instead of a plausible zero.
VMRParams defaults() {
    VMRParams p;
    std::memset(&p, 0xAB, sizeof p);  // setDefaultParams must not depend on prior contents
    setDefaultParams(p);
    return p;
}

// Does the same for clearParams, with another pattern. The byte comparison in OnlyOpacityIsLeft
// relies on it to reveal anything left unwritten.
VMRParams cleared() {
    VMRParams p;
    std::memset(&p, 0xCD, sizeof p);
    clearParams(p);
    return p;
}

// groupFlag() gives a reference into the record, so this writes the flags in place.
// bGroupFinishing is handled apart from the ToolGroup values, and a test that needs it sets it
// separately.
void allGroupsOn(VMRParams& p) {
    for (int i = 0; i < kToolGroupCount; ++i) p.groupFlag(static_cast<ToolGroup>(i)) = 1;
}

}  // namespace

// Byte 96 is word 96 / 4 = 24 counted from zero, hence the twenty-fifth. The field list further
// down has 26 entries before vmOpacity, so some of them are narrower than a word. Adding, removing
// or widening a field ahead of it moves the opacity away from the place where the marker is
// written.
TEST(VMRParamsLayout, OpacityIsTheTwentyFifthWordOfTheRawBlock) {
    // The UI library marks "no parameters handed in" by writing -1 at byte 96.
    VMRParams p = defaults();
    const int32_t minusOne = -1;
    // Copying bytes writes at the raw offset without treating the record as an array of integers.
    // The fields on either side, redeye and contrastMode, must keep their defaults, which shows
    // that exactly this field was hit.
    std::memcpy(reinterpret_cast<unsigned char*>(&p) + 96, &minusOne, sizeof minusOne);
    EXPECT_EQ(p.vmOpacity, -1);
    EXPECT_EQ(p.redeye, 1);
    EXPECT_EQ(p.contrastMode, 0);
}

// The flags in the default block have to agree with its switches: Eyes goes with redeye being 1
// and Skin with smoothing being on. A change to a default switch may therefore need a change to a
// flag and to this table.
TEST(VMRParamsDefaults, GroupsFollowFromTheDefaultSwitches) {
    const VMRParams p = defaults();
    const struct {
        ToolGroup group;
        bool on;
    } expected[] = {
        {ToolGroup::Tone, true},          {ToolGroup::Color, false}, {ToolGroup::Details, true},
        {ToolGroup::Face, false},         {ToolGroup::Eyes, true},   {ToolGroup::Skin, true},
        {ToolGroup::Makeup, false},       {ToolGroup::Looks, false}, {ToolGroup::Preprocess, false},
        {ToolGroup::QuickCorrect, false},
    };
    for (const auto& e : expected) {
        EXPECT_EQ(p.groupFlag(e.group), e.on ? 1 : 0) << toolGroupName(e.group);
    }
    EXPECT_EQ(p.bGroupFinishing, 0);
}

TEST(VMRParamsDefaults, ValuesAndIdentifiers) {
    const VMRParams p = defaults();
    EXPECT_EQ(p.vmOpacity, 100);
    EXPECT_EQ(p.redeye, 1);
    EXPECT_EQ(p.iNoiseSensitivity, -1);
    EXPECT_EQ(p.strength, 100);
    EXPECT_EQ(p.governor, 50);
    EXPECT_EQ(p.skinDepthBias, 2);
    EXPECT_FLOAT_EQ(p.contrast, 0.5f);
    EXPECT_FLOAT_EQ(p.skinToneScale, 1.0f);
    EXPECT_EQ(p.colorSkinToning, 0xFFF5BCA9u);
    EXPECT_EQ(p.colorLipliner, 0xFF960000u);
    EXPECT_EQ(p.iNeutralDensity, 70);
    EXPECT_EQ(p.iBuiltinOutLutVibrancy, 10);
    EXPECT_TRUE(guidEquals(p.guidBuiltinInlutFoliageGreen, guidFromHex("7215dd55be396c262099798f7d37f084")));
    EXPECT_TRUE(guidEquals(p.guidBuiltinInlutFoliageBrown, guidFromHex("a5dc5b180d3e730407cdf780dd7e3a8c")));
    EXPECT_TRUE(guidIsNull(p.inLUT));
    EXPECT_TRUE(guidIsNull(p.outLUT));
    EXPECT_TRUE(guidIsNull(p.guidBuiltinInlutSky));
    EXPECT_EQ(p.bFinishExposure, 0);
    EXPECT_EQ(p.iFinishContrast, 0);
    // The process-wide defaults block is the same block.
    EXPECT_EQ(std::memcmp(&defaultParams(), &p, sizeof p), 0);
}

TEST(VMRParamsClear, OnlyOpacityIsLeft) {
    const VMRParams p = cleared();
    VMRParams expected;
    // Zeroing by memset clears any padding as well, so clearParams has to do the same for the byte
    // comparison to hold.
    std::memset(&expected, 0, sizeof expected);
    expected.vmOpacity = 100;
    EXPECT_EQ(std::memcmp(&p, &expected, sizeof p), 0);
    EXPECT_FALSE(VMRParams::usesFaceRetouch(p));
    // Opacity isn't a switch, so its value of 100 must not make a group count as enabled.
    for (int i = 0; i < kToolGroupCount; ++i) {
        EXPECT_FALSE(groupEnabledFromSwitches(toolGroupName(static_cast<ToolGroup>(i)), p));
    }
}

TEST(VMRParamsGroups, ClearGroupsSwitchesEveryFlagOff) {
    VMRParams p = defaults();
    allGroupsOn(p);
    p.bGroupFinishing = 1;
    // One call has to clear bGroupFinishing too, although the loop over the tool groups doesn't
    // reach it.
    p.clearGroups();
    for (int i = 0; i < kToolGroupCount; ++i) EXPECT_EQ(p.groupFlag(static_cast<ToolGroup>(i)), 0);
    EXPECT_EQ(p.bGroupFinishing, 0);
    EXPECT_EQ(p.exposureOn, 1);  // the switches themselves stay
}

// The answer comes from the feature switches, not from the stored group flags, which are all zero
// here. A redeye of 1 enables Eyes but 2 doesn't, and a negative delta is enough for QuickCorrect.
// Names must match exactly: another case, a trailing blank or an unknown name such as "Finishing"
// gives false.
TEST(VMRParamsGroups, EnabledFromSwitches) {
    const struct {
        const char* name;
        std::function<void(VMRParams&)> set;
        bool expected;
    } cases[] = {
        {"Tone", [](VMRParams& p) { p.lightDiffusionOn = 1; }, true},
        {"Color", [](VMRParams& p) { p.bBuiltinInLutFoliage = 1; }, true},
        {"Details", [](VMRParams& p) { p.noiseRemovalOn = 1; }, true},
        {"Face", [](VMRParams& p) { p.fbLipSharpOn = 1; }, true},
        {"Eyes", [](VMRParams& p) { p.redeye = 1; }, true},
        {"Eyes", [](VMRParams& p) { p.redeye = 2; }, false},
        {"Eyes", [](VMRParams& p) { p.fbCatchlightOn = 1; }, true},
        {"Skin", [](VMRParams& p) { p.skinToneCorrectionOn = 1; }, true},
        {"Makeup", [](VMRParams& p) { p.fbBlushOn = 1; }, true},
        {"Makeup", [](VMRParams& p) { p.bLipstick = 1; }, false},  // make-up features have no group
        {"Looks", [](VMRParams& p) { p.boutLUT = 1; }, true},
        {"Preprocess", [](VMRParams& p) { p.bNeutralDensity = 1; }, true},
        {"QuickCorrect", [](VMRParams& p) { p.iDeltaB = -3; }, true},
        {"tone", [](VMRParams& p) { p.exposureOn = 1; }, false},  // names are case-sensitive
        {"Tone ", [](VMRParams& p) { p.exposureOn = 1; }, false},
        {"Finishing", [](VMRParams& p) { p.bFinishTemp = 1; }, false},
    };
    for (const auto& c : cases) {
        // The default block already has switches on for Tone, Details, Eyes and Skin, which would
        // hide the effect of the row's own switch. A cleared block makes that switch the only
        // cause.
        VMRParams p = cleared();
        c.set(p);
        EXPECT_EQ(groupEnabledFromSwitches(c.name, p), c.expected) << c.name;
    }
    // A null name must answer false even for a block in which several groups are on.
    EXPECT_FALSE(groupEnabledFromSwitches(nullptr, defaults()));
}

TEST(VMRParamsEffective, MasksSwitchesByGroupAndFinishingByOwnSwitch) {
    VMRParams in = defaults();
    // Finishing values depend on their own switches: 20 passes because bFinishExposure is set, and
    // 15 becomes 0 because bFinishBlacks isn't. bGroupFinishing is still 0 from the defaults, so
    // that flag plays no part in this.
    in.bFinishExposure = 1;
    in.iFinishExposure = 20;
    in.bFinishBlacks = 0;
    in.iFinishBlacks = 15;
    in.bGroupSkin = 0;  // smoothing is on but its group is off
    in.bNeutralDensity = 1;
    // The level stays 70 in the result although the switch becomes 0. Whoever reads an effective
    // block must therefore look at the switch before using the level.
    in.fbSmooth = 70;
    // Left uninitialised, because effectiveParams has to fill the output itself and may not depend
    // on what it held.
    VMRParams out;
    EXPECT_TRUE(VMRParams::effectiveParams(out, in));
    EXPECT_EQ(out.iFinishExposure, 20);
    EXPECT_EQ(out.iFinishBlacks, 0);
    EXPECT_EQ(out.fbSmoothOn, 0);
    EXPECT_EQ(out.fbSmooth, 70);        // levels stay
    EXPECT_EQ(out.bNeutralDensity, 1);  // not masked by the effective copy
    EXPECT_EQ(out.bGroupSkin, 0);       // flags stay
    EXPECT_EQ(out.exposureOn, 1);
    EXPECT_EQ(in.fbSmoothOn, 1);  // input untouched
}

TEST(VMRParamsEffective, RedEyeAndBasicInterfaceAnswer) {
    const struct {
        const char* what;
        std::function<void(VMRParams&)> set;
        int32_t redeye;
        // The expected return value. It turns false when a look, a sky table or an input table has
        // both its switch and its group on; a look with Looks off still gives true. Neutral
        // density leaves it true even with Preprocess on.
        bool basic;
    } cases[] = {
        {"defaults", [](VMRParams&) {}, 1, true},
        {"eyes group off", [](VMRParams& p) { p.bGroupEyes = 0; }, 0, true},
        {"redeye 2", [](VMRParams& p) { p.redeye = 2; }, 0, true},
        {"look with Looks on", [](VMRParams& p) { p.boutLUT = 1, p.bGroupLooks = 1; }, 1, false},
        {"look with Looks off", [](VMRParams& p) { p.boutLUT = 1; }, 1, true},
        {"sky table with Color on", [](VMRParams& p) { p.bBuiltinInLutSky = 1, p.bGroupColor = 1; }, 1,
         false},
        {"input table with Preprocess on", [](VMRParams& p) { p.binLUT = 1, p.bGroupPreprocess = 1; }, 1,
         false},
        {"neutral density alone", [](VMRParams& p) { p.bNeutralDensity = 1, p.bGroupPreprocess = 1; }, 1,
         true},
    };
    for (const auto& c : cases) {
        VMRParams in = defaults();
        c.set(in);
        VMRParams out;
        EXPECT_EQ(VMRParams::effectiveParams(out, in), c.basic) << c.what;
        // The effective red eye value is reduced to 0 or 1: a redeye of 2 gives 0, and so does 1
        // when the Eyes group is off.
        EXPECT_EQ(out.redeye, c.redeye) << c.what;
    }
}

TEST(VMRParamsFace, UsesFaceRetouchAndAnyFaceFeature) {
    const struct {
        const char* what;
        std::function<void(VMRParams&)> set;
        // Needs a feature that is switched on, has a level above zero and, where it belongs to a
        // group, has that group on. Mascara at level 10 counts with every group cleared, because
        // the make-up switches don't depend on a group.
        bool uses;
        // Leaves the groups out of the question. Teeth with the Face group off give false for the
        // field above but true here, while a level of 0 gives false for both.
        bool any;
    } cases[] = {
        {"defaults: smoothing at 50", [](VMRParams&) {}, true, true},
        {"skin group off", [](VMRParams& p) { p.bGroupSkin = 0; }, false, true},
        {"smoothing level 0", [](VMRParams& p) { p.fbSmooth = 0; }, false, false},
        {"smoothing off", [](VMRParams& p) { p.fbSmoothOn = 0; }, false, false},
        {"teeth with Face on", [](VMRParams& p) { p.fbSmoothOn = 0, p.fbTeethOn = 1, p.bGroupFace = 1; },
         true, true},
        {"teeth with Face off", [](VMRParams& p) { p.fbSmoothOn = 0, p.fbTeethOn = 1; }, false, true},
        {"mascara without groups",
         [](VMRParams& p) { p.fbSmoothOn = 0, p.clearGroups(), p.bMascara = 1, p.iMascara = 10; }, true,
         true},
        {"lipliner at level 0", [](VMRParams& p) { p.fbSmoothOn = 0, p.bLipliner = 1, p.iLipliner = 0; },
         false, false},
        {"catchlight", [](VMRParams& p) { p.fbSmoothOn = 0, p.fbCatchlightOn = 1; }, true, true},
        {"blush with Makeup on", [](VMRParams& p) { p.fbSmoothOn = 0, p.fbBlushOn = 1, p.bGroupMakeup = 1; },
         true, true},
        {"skin-tone correction is not a face feature",
         [](VMRParams& p) { p.fbSmoothOn = 0, p.skinToneCorrectionOn = 1; }, false, false},
    };
    for (const auto& c : cases) {
        // Smoothing is on at 50 in the default block, which already makes both answers true. Rows
        // about another feature switch it off first, and a new row has to do so as well.
        VMRParams p = defaults();
        c.set(p);
        EXPECT_EQ(p.usesFaceRetouch(), c.uses) << c.what;
        EXPECT_EQ(p.anyFaceFeatureOn(), c.any) << c.what;
    }
}

TEST(VMRParamsEquality, GroupRulesAndIgnoredFields) {
    const LutGuid other = guidFromHex("00112233445566778899aabbccddeeff");
    const struct {
        const char* what;
        // ASSOn decides which exposure fields count. While it is on, governor and aggressive are
        // compared and strength is ignored; while it is off, it is the other way round. Levels
        // otherwise count even with their feature off, as the row with fbTeeth at 80 shows.
        std::function<void(VMRParams&, VMRParams&)> change;
        // For a switch that belongs to a group, the switch and the group flag are taken together.
        // TCCOn 1 against 0 is no difference while Color is off in both blocks, but it is one when
        // Color is on in both.
        bool equal;
    } cases[] = {
        {"identical defaults", [](VMRParams&, VMRParams&) {}, true},
        {"vibrancy switch, Color off", [](VMRParams&, VMRParams& b) { b.TCCOn = 1; }, true},
        {"vibrancy switch, Color on in both",
         [](VMRParams& a, VMRParams& b) { a.bGroupColor = b.bGroupColor = 1, b.TCCOn = 1; }, false},
        {"Color flag differs", [](VMRParams&, VMRParams& b) { b.bGroupColor = 1; }, false},
        {"strength while ASSOn", [](VMRParams&, VMRParams& b) { b.strength = 120; }, true},
        {"governor while ASSOn", [](VMRParams&, VMRParams& b) { b.governor = 60; }, false},
        {"aggressive while ASSOn", [](VMRParams&, VMRParams& b) { b.aggressive = 2; }, false},
        {"governor while ASSOn off",
         [](VMRParams& a, VMRParams& b) { a.ASSOn = b.ASSOn = 0, b.governor = 60; }, true},
        {"aggressive while ASSOn off",
         [](VMRParams& a, VMRParams& b) { a.ASSOn = b.ASSOn = 0, b.aggressive = 1; }, true},
        {"strength while ASSOn off",
         [](VMRParams& a, VMRParams& b) { a.ASSOn = b.ASSOn = 0, b.strength = 120; }, false},
        {"ASSOn differs", [](VMRParams&, VMRParams& b) { b.ASSOn = 0; }, false},
        {"noise sensitivity", [](VMRParams&, VMRParams& b) { b.iNoiseSensitivity = 4; }, true},
        {"green foliage id, switch off",
         [other](VMRParams&, VMRParams& b) { b.guidBuiltinInlutFoliageGreen = other; }, true},
        {"green foliage id, switch on",
         [other](VMRParams& a, VMRParams& b) {
             // Color is off in both default blocks, yet the identifiers are compared: the foliage
             // switch alone brings them in. The sky and look identifiers, by contrast, count
             // without any switch.
             a.bBuiltinInLutFoliage = b.bBuiltinInLutFoliage = 1;
             b.guidBuiltinInlutFoliageGreen = other;
         },
         false},
        {"brown foliage id, switch on",
         [other](VMRParams& a, VMRParams& b) {
             // The brown identifier gets its own row, since a comparison that covered only the
             // green one would pass the row above.
             a.bBuiltinInLutFoliage = b.bBuiltinInLutFoliage = 1;
             b.guidBuiltinInlutFoliageBrown = other;
         },
         false},
        {"sky id regardless of switch", [other](VMRParams&, VMRParams& b) { b.guidBuiltinInlutSky = other; },
         false},
        {"look id regardless of switch", [other](VMRParams&, VMRParams& b) { b.outLUT = other; }, false},
        {"red eye 1 vs 0, Eyes off",
         [](VMRParams& a, VMRParams& b) { a.bGroupEyes = b.bGroupEyes = 0, b.redeye = 0; }, true},
        {"red eye 1 vs 0, Eyes on", [](VMRParams&, VMRParams& b) { b.redeye = 0; }, false},
        {"red eye 0 vs 2 both count as off", [](VMRParams& a, VMRParams& b) { a.redeye = 0, b.redeye = 2; },
         true},
        {"neutral density, Preprocess off", [](VMRParams&, VMRParams& b) { b.bNeutralDensity = 1; }, true},
        {"neutral density, Preprocess on",
         [](VMRParams& a, VMRParams& b) {
             // The group has to be on in both blocks. With the flag set in only one, the flags
             // themselves would differ and the row would say nothing about the switch.
             a.bGroupPreprocess = b.bGroupPreprocess = 1, b.bNeutralDensity = 1;
         },
         false},
        {"level of a switched-off feature", [](VMRParams&, VMRParams& b) { b.fbTeeth = 80; }, false},
        {"finishing value with its switch off", [](VMRParams&, VMRParams& b) { b.iFinishTint = 5; }, false},
        {"finishing switch", [](VMRParams&, VMRParams& b) { b.bFinishTint = 1; }, false},
        {"make-up switch, no group", [](VMRParams&, VMRParams& b) { b.bEyeliner = 1; }, false},
        {"NaN never equals itself",
         [](VMRParams& a, VMRParams& b) {
             // A block whose contrast is NaN is not even equal to itself, so equals() can't serve
             // as a test for the same block, and code that waits for two states to become equal
             // would never see it happen.
             a.contrast = b.contrast = std::numeric_limits<float>::quiet_NaN();
         },
         false},
        {"colour", [](VMRParams&, VMRParams& b) { b.colorEyeshadow3 = 0xFF000000u; }, false},
    };
    for (const auto& c : cases) {
        VMRParams a = defaults();
        VMRParams b = defaults();
        c.change(a, b);
        EXPECT_EQ(VMRParams::equals(a, b), c.equal) << c.what;
        // differs() must be the exact opposite of equals(), for the NaN row too, where a separate
        // field-by-field version could easily answer false to both.
        EXPECT_EQ(VMRParams::differs(a, b), !c.equal) << c.what;
    }
}

// Every byte of every field takes part in equality, apart from the fields the rules
// leave out. Catches a field forgotten in the comparison.
TEST(VMRParamsEquality, EveryFieldTakesPart) {
    // The offset and size let the loops below change any field as plain bytes, without knowing its
    // type.
    struct Field {
        const char* name;
        size_t offset;
        size_t size;
    };
// The macro turns the field name into the string that is later matched against the list of ignored
// fields. Renaming one of those fields means changing that string as well, or the test will expect
// it to count.
#define VM_F(f)                                          \
    Field {                                              \
#f, offsetof(VMRParams, f), sizeof(VMRParams::f) \
    }
    // The entries must stand in the order of declaration, because the offset check below compares
    // each one with its predecessor.
    const std::vector<Field> fields = {
        VM_F(ASSOn),
        VM_F(tintOn),
        VM_F(tintMethod),
        VM_F(tintScale),
        VM_F(TCCOn),
        VM_F(TCC),
        VM_F(exposureOn),
        VM_F(aggressive),
        VM_F(governor),
        VM_F(strength),
        VM_F(contrastOn),
        VM_F(contrast),
        VM_F(sharpenOn),
        VM_F(shrp_scal_1),
        VM_F(skinToneCorrectionOn),
        VM_F(skinToneMode),
        VM_F(skinToneScale),
        VM_F(DCFOn),
        VM_F(DCF),
        VM_F(lightDiffusionOn),
        VM_F(noiseRemovalOn),
        VM_F(presetNumber),
        VM_F(noiseStrength),
        VM_F(noiseDetail),
        VM_F(iNoiseSensitivity),
        VM_F(redeye),
        VM_F(vmOpacity),
        VM_F(contrastMode),
        VM_F(skinDepthOn),
        VM_F(skinDepth),
        VM_F(skinDepthBias),
        VM_F(fbSmoothOn),
        VM_F(fbSmooth),
        VM_F(fbSmoothMode),
        VM_F(fbTeethOn),
        VM_F(fbTeeth),
        VM_F(fbFaceSlimOn),
        VM_F(fbFaceSlim),
        VM_F(fbEyeEnhanceOn),
        VM_F(fbEyeEnhance),
        VM_F(fbEyeEnlargeOn),
        VM_F(fbEyeEnlarge),
        VM_F(fbEyeCirclesOn),
        VM_F(fbEyeCircles),
        VM_F(fbCatchlightOn),
        VM_F(fbCatchlight),
        VM_F(fbBlemishOn),
        VM_F(fbBlemish),
        VM_F(fbDeflashOn),
        VM_F(fbDeflash),
        VM_F(fbCatchlightMode),
        VM_F(fbSmoothType),
        VM_F(fbSkinToningOn),
        VM_F(fbSkinToning),
        VM_F(fbSkinToningMode),
        VM_F(fbSkinToningType),
        VM_F(fbBlushOn),
        VM_F(fbBlush),
        VM_F(fbLipSharpOn),
        VM_F(fbLipSharp),
        VM_F(fbLipSharpType),
        VM_F(bComplexionAdjustment),
        VM_F(iDynamicRangeMode),
        VM_F(inLUT),
        VM_F(binLUT),
        VM_F(outLUT),
        VM_F(boutLUT),
        VM_F(iOutLUTstrength),
        VM_F(iInLUTstrength),
        VM_F(colorSkinToning),
        VM_F(colorBlush),
        VM_F(iBlackEnhance),
        VM_F(bMascara),
        VM_F(iMascara),
        VM_F(bEyeshadow),
        VM_F(iEyeshadow),
        VM_F(bEyeliner),
        VM_F(iEyeliner),
        VM_F(bLipstick),
        VM_F(iLipstick),
        VM_F(bLipliner),
        VM_F(iLipliner),
        VM_F(iMascaraSetting1),
        VM_F(iMascaraSetting2),
        VM_F(iEyeshadowSetting),
        VM_F(iEyelinerSetting),
        VM_F(colorEyeshadow1),
        VM_F(colorEyeshadow2),
        VM_F(colorEyeshadow3),
        VM_F(colorLipstick),
        VM_F(colorLipliner),
        VM_F(bGroupTone),
        VM_F(bGroupColor),
        VM_F(bGroupDetails),
        VM_F(bGroupFace),
        VM_F(bGroupEyes),
        VM_F(bGroupSkin),
        VM_F(bGroupMakeup),
        VM_F(bGroupLooks),
        VM_F(bGroupPreprocess),
        VM_F(bGroupQuickCorrect),
        VM_F(bGroupFinishing),
        VM_F(bFAE),
        VM_F(bPreprocessEV),
        VM_F(iPreprocessEV),
        VM_F(bBuiltinOutLutVibrancy),
        VM_F(iBuiltinOutLutVibrancy),
        VM_F(bBuiltinInLutSky),
        VM_F(guidBuiltinInlutSky),
        VM_F(iBuiltinInLutSky),
        VM_F(bNeutralDensity),
        VM_F(iNeutralDensity),
        VM_F(bBuiltinInLutFoliage),
        VM_F(guidBuiltinInlutFoliageGreen),
        VM_F(iBuiltinInLutFoliageGreen),
        VM_F(guidBuiltinInlutFoliageBrown),
        VM_F(iBuiltinInLutFoliageBrown),
        VM_F(iLightDiffusion),
        VM_F(iFidelity),
        VM_F(iDeltaR),
        VM_F(iDeltaG),
        VM_F(iDeltaB),
        VM_F(iFinishTemp),
        VM_F(iFinishTint),
        VM_F(iFinishExposure),
        VM_F(iFinishBlacks),
        VM_F(iFinishShadows),
        VM_F(iFinishHighlights),
        VM_F(iFinishWhites),
        VM_F(iFinishSaturation),
        VM_F(iFinishVibrancy),
        VM_F(iFinishContrast),
        VM_F(bFinishTemp),
        VM_F(bFinishTint),
        VM_F(bFinishExposure),
        VM_F(bFinishBlacks),
        VM_F(bFinishShadows),
        VM_F(bFinishHighlights),
        VM_F(bFinishWhites),
        VM_F(bFinishSaturation),
        VM_F(bFinishVibrancy),
        VM_F(bFinishContrast),
    };
#undef VM_F
    // A field added to the record has to be entered in the table, and this number raised with it.
    ASSERT_EQ(fields.size(), 142u);  // the record's contract, not a test count
    for (size_t i = 1; i < fields.size(); ++i) {
        // Uses "at least" rather than "equal", since alignment may leave a gap between two fields.
        // Swapped entries or overlapping fields fail.
        ASSERT_GE(fields[i].offset, fields[i - 1].offset + fields[i - 1].size)
            << "order at " << fields[i].name;
    }

    // No single block makes every field count. With ASSOn set, strength is ignored; without it,
    // aggressive and governor are. Two passes let each of the three take part once.
    for (const bool ass : {true, false}) {
        VMRParams base = defaults();
        // A switch under a group that is off doesn't count, so all groups must be on for a flipped
        // switch to show.
        allGroupsOn(base);
        base.ASSOn = ass ? 1 : 0;
        base.bBuiltinInLutFoliage = 1;  // so the foliage identifiers count
        for (const Field& f : fields) {
            const std::string name = f.name;
            // The fields whose change must go unnoticed in this pass. iNoiseSensitivity is ignored
            // in both, and any other field has to make the blocks unequal.
            const bool ignored = name == "iNoiseSensitivity" || (ass && name == "strength") ||
                                 (!ass && (name == "aggressive" || name == "governor"));
            for (size_t byte = 0; byte < f.size; ++byte) {
                // A new copy for each byte, so that earlier flips don't add up and hide which byte
                // was missed.
                VMRParams changed = base;
                // Flipping one bit in each byte finds a comparison narrower than its field. In a
                // little-endian 32-bit field holding 100, byte 0 turns it into 101 and byte 1 into
                // 356; a comparison of the low byte alone would miss the second.
                reinterpret_cast<unsigned char*>(&changed)[f.offset + byte] ^= 0x01;
                EXPECT_EQ(VMRParams::equals(base, changed), ignored)
                    << name << " byte " << byte << (ass ? " (ASSOn)" : " (ASSOn off)");
            }
        }
    }
}

TEST(LutGuidText, FromHex) {
    // The expected result for 31 digits: thirty of them fill fifteen bytes with 0x11, and the last
    // digit alone gives 0x01, not 0x10.
    LutGuid oneDigitTail{};
    for (int i = 0; i < 15; ++i) oneDigitTail.bytes[i] = 0x11;
    oneDigitTail.bytes[15] = 0x01;
    const LutGuid green = guidFromHex("7215dd55be396c262099798f7d37f084");
    // Letter case doesn't matter, and text after the thirty-second digit is ignored. Input that
    // can't supply all sixteen numbers gives the null identifier as a whole, so the bytes read up
    // to that point are not kept.
    const struct {
        const char* text;
        LutGuid expected;
    } cases[] = {
        {"7215DD55BE396C262099798F7D37F084", green},
        {"7215dd55be396c262099798f7d37f084-and-more", green},
        {"7215dd55be396c262099798f7d37f0", LutGuid{}},      // 30 digits: only fifteen numbers
        {"1111111111111111111111111111111", oneDigitTail},  // 31 digits: the last number has one digit
        {"11111111111111111111111111111111", guidFromHex(std::string(32, '1'))},
        {"", LutGuid{}},
        {"zz15dd55be396c262099798f7d37f084", LutGuid{}},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(guidEquals(guidFromHex(c.text), c.expected)) << c.text;
    }
    // A null pointer must give the null identifier. The cast chooses the character pointer form,
    // as the function is also called with a std::string, which can't be built from null.
    EXPECT_TRUE(guidIsNull(guidFromHex(static_cast<const char*>(nullptr))));
    // Text order is memory order: the first two digits, 72, land in byte 0 and the last two, 84,
    // in byte 15. No group of bytes is swapped.
    EXPECT_EQ(green.bytes[0], 0x72);
    EXPECT_EQ(green.bytes[15], 0x84);
}

TEST(LutGuidText, ToHexAndBack) {
    EXPECT_EQ(guidToHex(LutGuid{}), std::string(32, '0'));
    LutGuid g{};
    // A byte below 0x10 shows that the leading zero is kept. Written as "1", it would shorten the
    // text and shift every digit after it. The 0xAB that follows fixes lower case.
    g.bytes[0] = 0x01;
    g.bytes[1] = 0xAB;
    g.bytes[15] = 0xF0;
    const std::string text = guidToHex(g);
    EXPECT_EQ(text.substr(0, 4), "01ab");
    EXPECT_EQ(text.size(), 32u);
    EXPECT_EQ(text.substr(30), "f0");
    // The round trip ties the two directions together, so a change to the digit order in one of
    // them has to be made in the other.
    EXPECT_TRUE(guidEquals(guidFromHex(text), g));
}

TEST(IntensityBucket, RatioBands) {
    // The band follows from value / full as a percentage. 0.5 / 1.5 is about 33.3 and falls into
    // "33-66", while 0.4 / 1.5 is about 26.7 and falls into "1-32". The neighbours 66 and 67 out
    // of 100 mark the next border.
    const struct {
        // May lie outside the range: 250 of 200 is 125 percent and is still reported as "100", and
        // a negative value such as -10 lands in the lowest band instead of "off". Zero gives "off"
        // even when enabled.
        float value;
        // When false, the result is "off" whatever the value, as for 75 of 150, which would
        // otherwise be 50 percent.
        bool enabled;
        float full;
        const char* expected;
    } cases[] = {
        {0.5f, true, 1.5f, "33-66"},  {0.4f, true, 1.5f, "1-32"},   {150.f, true, 150.f, "100"},
        {75.f, false, 150.f, "off"},  {-10.f, true, 100.f, "1-32"}, {0.f, true, 100.f, "off"},
        {66.f, true, 100.f, "33-66"}, {67.f, true, 100.f, "67-99"}, {99.f, true, 100.f, "67-99"},
        {250.f, true, 200.f, "100"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(intensityBucket(c.value, c.enabled, c.full), QByteArray(c.expected))
            << c.value << "/" << c.full << " enabled=" << c.enabled;
    }
}
