/*
 * Checks what VMR_SetParam writes into a VMRPARAM for a preset number, and how the sanitising
 * helpers replace out-of-range enumeration values. The expected values stand in tables that the
 * tests loop over. Blocks are mostly filled with junk bytes before the call, so a checked field
 * that the call leaves unwritten keeps the junk and fails. Numbers other than 0 to 3 must all give
 * one shared set of values.
 */
#include "core/presets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vmr_engine.h"

namespace {

// The rows of kCoreCases fill this by position, so a member added or moved here shifts the values
// in all of them. The row for preset 2, for example, reads eTintMode 1, bVibrancy 1, iVibrancy 5,
// iStrength 100.
struct CoreExpect {
    int32_t preset;
    int32_t eTintMode, bVibrancy, iVibrancy, iStrength, bContrast, eContrastMode, iContrast, eBiasMode;
    float fBiasScale, fSharpenScale;
    int32_t bAuto;
    float fInfrared, fLightDiffusion;
    int32_t eDCFMode;
    float fDCF;
};

// The columns of the core part that differ between presets.
const CoreExpect kCoreCases[] = {
    {0, 1, 0, 13, 20, 1, 0, 42, 0, 0.5f, 0.5f, 0, 0.71f, 0.5f, 1, 0.5f},
    {1, 1, 0, 13, 20, 0, 0, 35, 0, 0.5f, 0.5f, 0, 0.71f, 0.5f, 1, 0.5f},
    {2, 1, 1, 5, 100, 1, 1, 93, 2, 0.3f, 0.6f, 1, 0.75f, 0.0f, 0, 0.0f},
    {3, 1, 1, 5, 100, 1, 0, 93, 0, 0.5f, 0.5f, 1, 0.75f, 0.5f, 0, 0.5f},
    {4, 3, 1, 0, 100, 1, 1, 93, 2, 0.3f, 0.6f, 1, 0.75f, 0.5f, 0, 0.5f},
    {7, 3, 1, 0, 100, 1, 1, 93, 2, 0.3f, 0.6f, 1, 0.75f, 0.5f, 0, 0.5f},
    {-1, 3, 1, 0, 100, 1, 1, 93, 2, 0.3f, 0.6f, 1, 0.75f, 0.5f, 0, 0.5f},
};

TEST(SetParam, CoreColumnsPerPreset) {
    for (const CoreExpect& e : kCoreCases) {
        // Adds the preset number to a failure, as the expectations below carry no message of their
        // own.
        SCOPED_TRACE(e.preset);
        VMRPARAM p;
        // As an int32_t this pattern is a large negative number, which no expected value equals.
        std::memset(&p, 0xA5, sizeof p);
        ASSERT_EQ(VMR_SetParam(&p, e.preset), 0);
        const VMRCOREPARAM& c = p.core;
        // Fields equal in every column.
        EXPECT_EQ(c.bEnabled, 1);
        EXPECT_EQ(c.bAbnormalTintRemoval, 0);
        EXPECT_EQ(c.fTintScale, 0.5f);
        EXPECT_EQ(c.iBlackEnhancement, 12);
        EXPECT_EQ(c.bSharpen, 1);
        EXPECT_EQ(c.bUseFAE, 1);
        EXPECT_EQ(c.eAggressiveness, 1);
        EXPECT_EQ(c.iMaxStrength, 100);
        EXPECT_EQ(c.bInfrared, 1);
        EXPECT_EQ(c.bLightDiffusion, 0);
        EXPECT_EQ(c.bDynamicRange, 1);
        // Off in all presets, yet eDCFMode and fDCF are still compared below, because the presets
        // store different values for them.
        EXPECT_EQ(c.bDCF, 0);
        // Fields that differ.
        EXPECT_EQ(c.eTintMode, e.eTintMode);
        EXPECT_EQ(c.bVibrancy, e.bVibrancy);
        EXPECT_EQ(c.iVibrancy, e.iVibrancy);
        EXPECT_EQ(c.iStrength, e.iStrength);
        EXPECT_EQ(c.bContrast, e.bContrast);
        EXPECT_EQ(c.eContrastMode, e.eContrastMode);
        EXPECT_EQ(c.iContrast, e.iContrast);
        EXPECT_EQ(c.eBiasMode, e.eBiasMode);
        // Floats are compared exactly: the preset has to hold the same float as the literal, not a
        // nearby computed one.
        EXPECT_EQ(c.fBiasScale, e.fBiasScale);
        EXPECT_EQ(c.fSharpenScale, e.fSharpenScale);
        EXPECT_EQ(c.bUseAutomaticStrengthSelection, e.bAuto);
        EXPECT_EQ(c.fInfrared, e.fInfrared);
        EXPECT_EQ(c.fLightDiffusion, e.fLightDiffusion);
        EXPECT_EQ(c.eDCFMode, e.eDCFMode);
        EXPECT_EQ(c.fDCF, e.fDCF);
        // Noise reduction is off in every preset, red eye on.
        EXPECT_EQ(p.nr.bEnabled, 0);
        EXPECT_EQ(p.nr.iPreset, 0);
        EXPECT_EQ(p.nr.iStrengthOffset, 0);
        EXPECT_EQ(p.nr.iDetailOffset, 0);
        EXPECT_EQ(p.re.bEnabled, 1);
    }
}

// Face-beautification columns: {field index, values for presets 0, 1, 2, 3, other}.
struct FbExpect {
    // Counted in 32-bit values from the start of p.fb, not in bytes.
    int field;
    int32_t v[5];
};
// Indices that do not appear here (1, 3, 7, 9, 16, 19 and 23 to 29) are not compared. Row 10
// expects 63 for preset 1 and 28 for the others.
const FbExpect kFbCases[] = {
    {0, {1, 1, 1, 1, 1}},       {2, {36, 53, 36, 36, 36}},  {4, {2, 2, 2, 2, 1}},       {5, {1, 1, 0, 0, 0}},
    {6, {22, 22, 25, 25, 25}},  {8, {57, 57, 50, 50, 50}},  {10, {28, 63, 28, 28, 28}}, {11, {1, 1, 1, 0, 0}},
    {12, {20, 45, 20, 20, 20}}, {13, {1, 1, 1, 0, 0}},      {14, {39, 48, 25, 25, 25}}, {15, {0, 1, 0, 0, 0}},
    {17, {0, 1, 1, 1, 1}},      {18, {8, 25, 8, 8, 8}},     {20, {75, 75, 25, 25, 25}}, {21, {0, 0, 0, 1, 1}},
    {22, {0, 0, 0, 0, 0}},      {30, {15, 15, 15, 15, 15}},
};

TEST(SetParam, FaceBeautificationColumns) {
    for (int32_t preset : {0, 1, 2, 3, 4, 99}) {
        VMRPARAM p;
        // Reads as -1 in an int32_t field, a value the table never expects.
        std::memset(&p, 0xFF, sizeof p);
        VMR_SetParam(&p, preset);
        // One more than the highest index in kFbCases, 30; a row with a higher index needs a
        // larger array.
        int32_t fields[31];
        std::memcpy(fields, &p.fb, sizeof fields);
        // Presets 4 and 99 both use the last column. A negative preset in the list above would
        // index before the array.
        const int col = preset <= 3 ? preset : 4;
        for (const FbExpect& e : kFbCases)
            EXPECT_EQ(fields[e.field], e.v[col]) << "preset " << preset << " field " << e.field;
    }
}

TEST(SetParam, OtherPresetsMatchTheLastColumnExactly) {
    VMRPARAM four, seven, minus;
    VMR_SetParam(&four, 4);
    // The two fills differ in all bytes, so a byte the call left unwritten could not match `four`
    // in both comparisons. As memcmp covers the whole struct, padding has to come out equal too.
    std::memset(&seven, 0x11, sizeof seven);
    std::memset(&minus, 0x22, sizeof minus);
    VMR_SetParam(&seven, 7);
    VMR_SetParam(&minus, -1);
    EXPECT_EQ(std::memcmp(&four, &seven, sizeof four), 0);
    EXPECT_EQ(std::memcmp(&four, &minus, sizeof four), 0);
}

TEST(SetParam, NullBlockIsIgnored) {
    // The result is 0, the same as for a filled block, so it does not tell a caller that nothing
    // was written.
    EXPECT_EQ(VMR_SetParam(nullptr, 2), 0);
}

// The helpers share one signature, so a single loop can call them through fn.
struct SanitiseCase {
    const char* name;
    int32_t (*fn)(int32_t);
    int32_t in, out;
};
// Inputs sit on both sides of a limit: tint 3 stays and 4 falls back, bias 4 stays and 5 falls
// back. DCF has no such limit: 0 is standard and the other inputs, even -3, give vivid.
const SanitiseCase kSanitiseCases[] = {
    {"tint in range", vmr::SanitiseTintMode, 3, 3},
    {"tint negative", vmr::SanitiseTintMode, -1, TINTCORRECT_DEFAULT},
    {"tint too large", vmr::SanitiseTintMode, 4, TINTCORRECT_DEFAULT},
    {"aggressiveness in range", vmr::SanitiseAggressiveness, 2, 2},
    {"aggressiveness too large", vmr::SanitiseAggressiveness, 3, AGGRESSIVENESS_MODERATE},
    {"bias analysis mode", vmr::SanitiseBiasMode, 4, 4},
    {"bias too large", vmr::SanitiseBiasMode, 5, BIAS_NONE},
    {"bias negative", vmr::SanitiseBiasMode, -7, BIAS_NONE},
    {"dcf standard", vmr::SanitiseDCFMode, 0, DCF_STANDARD},
    {"dcf vivid", vmr::SanitiseDCFMode, 1, DCF_VIVID},
    {"dcf other is vivid", vmr::SanitiseDCFMode, 2, DCF_VIVID},
    {"dcf negative is vivid", vmr::SanitiseDCFMode, -3, DCF_VIVID},
};

// Calls the helpers directly; VMR_SetParam takes no part.
TEST(SetParam, OutOfRangeEnumerationsFallBack) {
    for (const SanitiseCase& c : kSanitiseCases) EXPECT_EQ(c.fn(c.in), c.out) << c.name;
}

}  // namespace
