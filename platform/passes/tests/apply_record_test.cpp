// Conversion of parameter blocks into apply records: group masking, comparison and the
// engine parameter record.
#include "vmplat/passes/apply_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "vmplat/lut/tone_curve.h"

using namespace vmplat;

namespace {

// Starting point for the tests below: groups and switches on, with non-zero values that make
// clearing visible. The two table ids differ, 1 to 16 against a repeated 0xAB, so a mix-up between
// inLUT and outLUT would show.
VMRParams allOn() {
    VMRParams p;
    setDefaultParams(p);
    for (int g = 0; g < kToolGroupCount; ++g) p.groupFlag(static_cast<ToolGroup>(g)) = 1;
    p.bGroupFinishing = 1;
    p.tintOn = p.TCCOn = p.DCFOn = p.exposureOn = p.contrastOn = p.sharpenOn = 1;
    p.skinToneCorrectionOn = p.lightDiffusionOn = p.noiseRemovalOn = p.skinDepthOn = 1;
    p.fbSmoothOn = p.fbTeethOn = p.fbEyeEnhanceOn = p.fbSkinToningOn = p.fbBlemishOn = 1;
    p.TCC = 7;
    p.redeye = 1;
    p.binLUT = p.boutLUT = 1;
    for (int i = 0; i < 16; ++i)
        p.inLUT.bytes[i] = static_cast<std::uint8_t>(i + 1), p.outLUT.bytes[i] = 0xAB;
    p.bPreprocessEV = p.bNeutralDensity = p.bBuiltinOutLutVibrancy = p.bBuiltinInLutSky =
        p.bBuiltinInLutFoliage = 1;
    p.iDeltaR = 5, p.iDeltaG = -6, p.iDeltaB = 7;
    p.bFinishSaturation = 1, p.iFinishSaturation = -30;
    return p;
}

// A record nobody has filled already asks for an apply. The -1 in the noise and ISO fields lies
// outside the values the other tests store there.
TEST(ApplyRecord, Defaults) {
    ApplyRecord r;
    EXPECT_TRUE(r.forceApply);
    EXPECT_EQ(r.tintMethod, 1);
    EXPECT_EQ(r.TCC, 5);
    EXPECT_EQ(r.governor, 100);
    EXPECT_EQ(r.iNoiseSensitivity, -1);
    EXPECT_EQ(r.iISO, -1);
    EXPECT_EQ(r.iBlackEnhance, 12);
    EXPECT_EQ(r.colorLipliner, 0xFF960000u);
    EXPECT_EQ(r.colorBlush, 0xFFFD7171u);
    EXPECT_EQ(r.fbSmoothType, 2);
    EXPECT_EQ(r.iOutLUTstrength, 100);
}

// Which fields a switched-off tool group clears.
TEST(ApplyRecord, GroupFlagsMaskTheirSwitches) {
    // One row per tool group: off clears the group's flag, cleared tells whether the fields under
    // it were reset, and levelsKept checks that something beside them survived.
    struct Case {
        const char* name;
        std::function<void(VMRParams&)> off;
        std::function<bool(const ApplyRecord&)> cleared;
        std::function<bool(const ApplyRecord&)> levelsKept;
    };
    const Case cases[] = {
        {"Color", [](VMRParams& p) { p.bGroupColor = 0; },
         [](const ApplyRecord& r) {
             // The built-in vibrancy, sky and foliage tables hang on the colour group too. The TCC
             // level stays 7, because the group clears the switch and not the level.
             return !r.tintOn && !r.TCCOn && !r.DCFOn && !r.bBuiltinOutLutVibrancy && !r.bBuiltinInLutSky &&
                    !r.bBuiltinInLutFoliage;
         },
         [](const ApplyRecord& r) { return r.TCC == 7; }},
        {"Tone", [](VMRParams& p) { p.bGroupTone = 0; },
         [](const ApplyRecord& r) {
             // Light diffusion and skin depth follow the tone group, while tint, under the colour
             // group, must stay on.
             return !r.exposureOn && !r.contrastOn && !r.lightDiffusionOn && !r.skinDepthOn;
         },
         [](const ApplyRecord& r) { return r.tintOn == 1; }},
        {"Details", [](VMRParams& p) { p.bGroupDetails = 0; },
         [](const ApplyRecord& r) { return !r.sharpenOn && !r.noiseRemovalOn; },
         [](const ApplyRecord&) { return true; }},
        {"Skin", [](VMRParams& p) { p.bGroupSkin = 0; },
         [](const ApplyRecord& r) { return !r.skinToneCorrectionOn && !r.fbSmoothOn && !r.fbBlemishOn; },
         [](const ApplyRecord&) { return true; }},
        {"Eyes", [](VMRParams& p) { p.bGroupEyes = 0; },
         [](const ApplyRecord& r) { return !r.fbEyeEnhanceOn && r.redeye == 0; },
         [](const ApplyRecord&) { return true; }},
        {"Looks", [](VMRParams& p) { p.bGroupLooks = 0; },
         [](const ApplyRecord& r) {
             // Switching looks off zeroes all 16 bytes of outLUT but leaves inLUT; the preprocess
             // row below checks the reverse.
             static const std::uint8_t zero[16] = {};
             return std::memcmp(r.outLUT, zero, 16) == 0;
         },
         [](const ApplyRecord& r) { return r.inLUT[0] == 1; }},
        {"Preprocess", [](VMRParams& p) { p.bGroupPreprocess = 0; },
         [](const ApplyRecord& r) { return r.inLUT[0] == 0 && !r.bPreprocessEV && !r.bNeutralDensity; },
         [](const ApplyRecord& r) { return r.outLUT[0] == 0xAB; }},
        {"QuickCorrect", [](VMRParams& p) { p.bGroupQuickCorrect = 0; },
         [](const ApplyRecord& r) { return r.iDeltaR == 0 && r.iDeltaG == 0 && r.iDeltaB == 0; },
         [](const ApplyRecord&) { return true; }},
        {"Finishing", [](VMRParams& p) { p.bGroupFinishing = 0; },
         [](const ApplyRecord& r) { return !r.bFinishSaturation && r.iFinishSaturation == 0; },
         [](const ApplyRecord&) { return true; }},
    };
    // Control record with nothing switched off. Each cleared test must fail on it, or its later
    // success would prove nothing.
    ApplyRecord everything;
    everything.fillFrom(allOn());
    for (const Case& c : cases) {
        EXPECT_FALSE(c.cleared(everything)) << c.name << ": all groups on";
        // A fresh block for each case, so that one case's missing group cannot leak into the next.
        VMRParams p = allOn();
        c.off(p);
        ApplyRecord r;
        r.fillFrom(p);
        EXPECT_TRUE(c.cleared(r)) << c.name;
        EXPECT_TRUE(c.levelsKept(r)) << c.name;
    }
}

// Values can override a switch even when the tool group is on.
TEST(ApplyRecord, SwitchRulesBeyondGroups) {
    VMRParams p = allOn();
    // A negative TCC turns the correction off although TCCOn was set.
    p.TCC = -1;
    // A red-eye value of 2 is converted to 0, so the field is not copied through as it stands.
    p.redeye = 2;
    // With binLUT off the table id is zeroed, although the block still holds its bytes.
    p.binLUT = 0;
    ApplyRecord r;
    // Set before the conversion to show that fillFrom does not reset it.
    r.iISO = 400;
    r.fillFrom(p);
    EXPECT_EQ(r.TCCOn, 0);
    EXPECT_EQ(r.redeye, 0);
    EXPECT_EQ(r.inLUT[0], 0);
    EXPECT_EQ(r.iISO, 400);  // left for the noise pass
    EXPECT_TRUE(r.forceApply);
}

// Goes through the comparison one difference at a time, undoing each before the next, so that
// every failed comparison has a single cause.
TEST(ApplyRecord, Equality) {
    ApplyRecord a;
    a.fillFrom(allOn());
    ApplyRecord b;
    // Copying does not carry the apply request along: b ends with forceApply off while a keeps it
    // on. That is why b and c, both copies, can be equal when a and b cannot.
    b.copyFrom(a);
    EXPECT_FALSE(b.forceApply);
    EXPECT_FALSE(a.equals(b));  // a still asks for an apply
    ApplyRecord c;
    c.copyFrom(a);
    EXPECT_TRUE(b.equals(c));

    // Separate arrays with the same text, so comparing the pointers instead of the characters
    // would fail here.
    char m1[] = "Model X", m2[] = "Model X", m3[] = "Model Y";
    b.pCameraModel = m1, c.pCameraModel = m2;
    EXPECT_TRUE(b.equals(c));
    c.pCameraModel = m3;
    EXPECT_FALSE(b.equals(c));
    // A missing camera name differs from a present one and must not be read as text.
    c.pCameraModel = nullptr;
    EXPECT_FALSE(b.equals(c));
    c.pCameraModel = m2;

    // With automatic strength the aggressiveness and the ceiling (governor) count, not
    // the manual strength; without it, strength and governor.
    b.ASSOn = c.ASSOn = 1;
    c.strength = 77;
    EXPECT_TRUE(b.equals(c));
    c.governor = 3;
    EXPECT_FALSE(b.equals(c));
    c.governor = b.governor;
    c.aggressive = 2;
    EXPECT_FALSE(b.equals(c));
    c.aggressive = b.aggressive;
    // Strength still differs, 77 in c, and starts to count as soon as automatic strength is off.
    b.ASSOn = c.ASSOn = 0;
    EXPECT_FALSE(b.equals(c));
    c.strength = b.strength, c.governor = b.governor;
    EXPECT_TRUE(b.equals(c));
    // Flipping one bit in the last byte shows that the comparison reaches the end of the id.
    c.outLUT[15] ^= 1;
    EXPECT_FALSE(b.equals(c));
}

// A face feature needs both its switch and a level above zero: teeth on at level 0 does not count,
// at level 1 it does.
TEST(ApplyRecord, FeatureQueries) {
    ApplyRecord r;
    EXPECT_FALSE(r.anyFaceFeature());
    r.fbTeethOn = true, r.fbTeeth = 0;
    EXPECT_FALSE(r.anyFaceFeature());
    r.fbTeeth = 1;
    EXPECT_TRUE(r.anyFaceFeature());
    EXPECT_TRUE(r.anyCoreCorrection());  // defaults have exposure on
    ApplyRecord none;
    // These switches are cleared by hand because a default record already counts as having a core
    // correction.
    none.tintOn = none.exposureOn = none.contrastOn = none.TCCOn = none.DCFOn = 0;
    none.sharpenOn = none.lightDiffusionOn = none.skinToneCorrectionOn = 0;
    EXPECT_FALSE(none.anyCoreCorrection());
    EXPECT_FALSE(none.anyInputAdjustment());
    // The foliage table alone is enough for an input adjustment, with every core correction off.
    none.bBuiltinInLutFoliage = true;
    EXPECT_TRUE(none.anyInputAdjustment());
}

TEST(ApplyRecord, EngineParameters) {
    ApplyRecord r;
    r.exposureOn = 1, r.ASSOn = 1, r.strength = 60;
    r.contrast = 0.157f;
    r.skinDepthOn = true, r.skinDepth = 40, r.skinDepthBias = 3;
    r.iLightDiffusion = 25, r.iFidelity = 50;
    VMRPARAM out;
    // Filled with a non-zero pattern so that a field toEngineParam forgot to write could not pass
    // for 0 in the checks below.
    std::memset(&out, 0x5A, sizeof out);
    r.toEngineParam(out);
    EXPECT_EQ(out.core.bEnabled, 1);
    // With automatic strength the manual 60 is held back and 0 is passed. Once ASSOn is off, the
    // same record passes 60.
    EXPECT_EQ(out.core.iStrength, 0);
    EXPECT_EQ(out.core.bUseAutomaticStrengthSelection, 1);
    // The fraction becomes a percent cut down to a whole number: 0.157 gives 15, not 16.
    EXPECT_EQ(out.core.iContrast, 15);
    EXPECT_EQ(out.core.eBiasMode, 3);
    // Skin depth, light diffusion and fidelity go the other way, from percent to fraction: 40
    // becomes 0.4.
    EXPECT_FLOAT_EQ(out.core.fBiasScale, 0.4f);
    EXPECT_FLOAT_EQ(out.core.fLightDiffusion, 0.25f);
    EXPECT_FLOAT_EQ(out.core.fDCF, 0.5f);
    EXPECT_EQ(out.core.iBlackEnhancement, 12);
    EXPECT_EQ(out.fb.bEnabled, 0);
    EXPECT_EQ(out.nr.iDetailOffset, 0);
    EXPECT_EQ(out.re.bEnabled, 0);
    r.ASSOn = 0;
    r.toEngineParam(out);
    EXPECT_EQ(out.core.iStrength, 60);
    EXPECT_EQ(out.core.bUseAutomaticStrengthSelection, 0);

    // Mode 1 wants dynamic range when exposure or contrast is on, and mode 2 turns it off even
    // with both on. Mode 0 and the out-of-range 9 turn it on with both off.
    struct Dr {
        int mode, exposure, contrast, want;
    };
    for (Dr d :
         {Dr{1, 1, 0, 1}, Dr{1, 0, 0, 0}, Dr{1, 0, 1, 1}, Dr{2, 1, 1, 0}, Dr{0, 0, 0, 1}, Dr{9, 0, 0, 1}}) {
        r.iDynamicRangeMode = d.mode, r.exposureOn = d.exposure, r.contrastOn = d.contrast;
        r.toEngineParam(out);
        EXPECT_EQ(out.core.bDynamicRange, d.want) << d.mode << d.exposure << d.contrast;
    }
}

// Levels are carried over even when their switch is off: whites keeps 12 while bWhites is false.
// Users of the result must therefore test the switch and not the level.
TEST(FinishingTone, ReadsTheParameterBlock) {
    VMRParams p = allOn();
    p.bFinishContrast = 1, p.iFinishContrast = 35, p.bFinishWhites = 0, p.iFinishWhites = 12;
    const FinishingTone t = finishingToneOf(p);
    EXPECT_TRUE(t.groupFinishing);
    EXPECT_TRUE(t.bContrast);
    EXPECT_EQ(t.contrast, 35);
    EXPECT_FALSE(t.bWhites);
    EXPECT_EQ(t.whites, 12);
}

// A new set has its first layer covering everything and the others inactive.
TEST(PlatformParamSet, ConstructionAndActiveLayers) {
    PlatformParamSet s(4);
    EXPECT_EQ(s.layerCount(), 4);
    EXPECT_EQ(s.masks[0].type, MaskAll);
    EXPECT_EQ(s.masks[3].type, MaskNone);
    EXPECT_FLOAT_EQ(s.masks[2].centerX, 0.5f);
    EXPECT_FLOAT_EQ(s.geometry.width, 1.0f);
    EXPECT_EQ(s.activeLayerCount(), 1);
    // Layer 1 is still inactive, so the count of 2 shows that gaps are skipped and the highest
    // used index does not matter.
    s.masks[2].type = MaskRadial;
    EXPECT_EQ(s.activeLayerCount(), 2);
    EXPECT_EQ(PlatformParamSet(1).activeLayerCount(), 1);
}

TEST(PlatformParamSet, EqualityRules) {
    PlatformParamSet a(4), b(4);
    // Copying from a temporary clears the apply request that new sets carry; without it no
    // comparison here could succeed.
    a.copyFrom(PlatformParamSet(4));
    b.copyFrom(PlatformParamSet(4));
    EXPECT_TRUE(a.equals(b));
    // Masks of type none differ only in fields that do not count.
    b.masks[1].centerX = 0.9f;
    EXPECT_TRUE(a.equals(b));
    // One active layer: the geometry is not compared; two: it is.
    b.geometry.angle = 90.0f;
    EXPECT_TRUE(a.equals(b));
    a.masks[1].type = b.masks[1].type = MaskTop;
    // With an active type the centre counts as well, so it is made equal first and the geometry is
    // left as the single difference.
    a.masks[1].centerX = b.masks[1].centerX;
    EXPECT_FALSE(a.equals(b));
    b.geometry.angle = 0.0f;
    EXPECT_TRUE(a.equals(b));
    EXPECT_FALSE(a.equals(PlatformParamSet(3)));
    // A freshly converted set always asks for an apply.
    PlatformParamSet fresh(4);
    EXPECT_FALSE(fresh.equals(a));
}

// The second block lacks the colour group, so tint on in record 0 and off in record 1 shows that
// each layer is converted from its own block.
TEST(PlatformParamSet, FromViewCopiesLayersGeometryAndFaces) {
    VMRParams blocks[2] = {allOn(), allOn()};
    blocks[1].bGroupColor = 0;
    LayerMask masks[2] = {};
    masks[0].type = MaskAll;
    masks[1].type = MaskBottom;
    CropGeometry geo{};
    geo.angle = 12.0f, geo.width = 0.5f, geo.height = 0.5f;
    std::uint8_t faceBytes[2 * kFaceRecordBytes];
    // Each byte holds its own index, so a shifted or shortened copy of the face records would be
    // noticed.
    for (int i = 0; i < 2 * kFaceRecordBytes; ++i) faceBytes[i] = static_cast<std::uint8_t>(i);
    ParamsView view;
    view.layerCount = 2, view.blocks = blocks, view.masks = masks, view.geometry = &geo;
    view.faces = reinterpret_cast<VMR_FACE*>(faceBytes);
    view.faceCount = 2;
    PlatformParamSet s(4);
    s.masks[3].type = MaskRadial;  // beyond the view: kept
    s.fromView(view);
    EXPECT_EQ(s.records[0].tintOn, 1);
    EXPECT_EQ(s.records[1].tintOn, 0);
    EXPECT_EQ(s.masks[1].type, MaskBottom);
    EXPECT_EQ(s.masks[3].type, MaskRadial);
    EXPECT_FLOAT_EQ(s.geometry.angle, 12.0f);
    ASSERT_EQ(s.faceCount, 2);
    EXPECT_EQ(s.faces.size(), 2u * kFaceRecordBytes);
    EXPECT_EQ(s.faces[159], 159);
    // Converting again without faces must empty the earlier copy and not leave the old records
    // behind.
    view.faces = nullptr, view.faceCount = 0;
    s.fromView(view);
    EXPECT_EQ(s.faceCount, 0);
    EXPECT_TRUE(s.faces.empty());
}

}  // namespace
