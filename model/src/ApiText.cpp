/*
 * Renders preset parameters as text for two generations of an API: version 7 as C++ or C#
 * assignments, version 6 as plain key=value lines. Both exporters first let
 * VMRParams::effectiveParams fill a local block and then read their values from that block, not
 * from the caller's; its false result puts a warning at the top. The text grows by appending, so
 * the order of statements is the order of the output. Small lambdas add prefix and terminator, and
 * the helpers above them map indices to enum names and switched-off values to zeros.
 */
#include "model/ApiText.h"

#include <cstdio>

namespace {

const char* B(bool v) {
    return v ? "true" : "false";
}

// Truncation toward zero that stays defined for any float.
qint64 truncated(float v) {
    // The limits lie just inside the qint64 range of about 9.22e18, beyond which the cast would be
    // undefined. The test is written as a negation so that NaN, which fails both comparisons, also
    // gives 0. Values out of range become 0 too; they are not clamped.
    if (!(v > -9.2e18f && v < 9.2e18f)) return 0;
    return static_cast<qint64>(v);
}

// Picks the name at `index`, or `fallback` for values the panels never produce.
const char* pick(std::initializer_list<const char*> names, int32_t index, const char* fallback) {
    // The size is cast to a signed type so that the comparison with index stays signed. The
    // returned pointer outlives the list because callers pass string literals.
    if (index < 0 || index >= static_cast<int32_t>(names.size())) return fallback;
    return names.begin()[index];
}

// The format must consume exactly one string and then one double, in that order; passing it
// through a parameter hides it from the compiler's format checks.
QString printf1(const char* format, const char* s, double v) {
    return QString::asprintf(format, s, v);
}
QString fmtF(const char* format, double v) {
    return QString::asprintf(format, v);
}

// A switched-off table gets 32 zeros in place of its stored identifier, so a leftover choice does
// not reach the text.
QString guidText(bool on, const LutGuid& guid) {
    return on ? QString::fromLatin1(guidToHex(guid).c_str())
              : QStringLiteral("00000000000000000000000000000000");
}

// Holds only a borrowed pointer to the identifier, so the parameter block it points into must live
// until writeLut returns.
struct LutRow {
    const char* key;  // e.g. "lutInputSky"
    bool on;
    const LutGuid* guid;
    int32_t strength;
};

// One table as an identifier line and a strength line; `base` is the prefix up to the key.
void writeLut(QString& t, bool csharp, const QString& base, const LutRow& row) {
    const QString id = guidText(row.on, *row.guid);
    const QString key = QString::fromLatin1(row.key);
    if (csharp) {
        t += base + key + QStringLiteral(".guid = \"%1\";\n").arg(id);
    } else {
        // C++ output copies into a character array, hence strcpy where C# can assign. With base
        // "param.v3." and key "lutOutput" the line starts strcpy(param.v3.lutOutput.guid," and
        // goes on with the identifier. The arg() call applies to the last literal alone, so base
        // and key are not searched for placeholders.
        t += QStringLiteral("strcpy(") + base + key + QStringLiteral(".guid,\"%1\");\n").arg(id);
    }
    t += base + key + QStringLiteral(".strength=%1;\n").arg(row.on ? row.strength : 0);
}

// The order of the names is the numbering of the stored method: 0 is aggressive, 1 default, 3
// strongest. Anything outside 0 to 3 falls back to the default name.
const char* tintModeName(int32_t m) {
    return pick({"TINTCORRECT_AGGRESSIVE", "TINTCORRECT_DEFAULT", "TINTCORRECT_CONSERVATIVE",
                 "TINTCORRECT_STRONGEST"},
                m, "TINTCORRECT_DEFAULT");
}

const char* biasName(const VMRParams& e) {
    // The switch wins over the stored bias, so a preset with skin depth off reports no bias
    // whatever its index says.
    if (!e.skinDepthOn) return "BIAS_NONE";
    return pick({"BIAS_NONE", "BIAS_ASIAN_PREFERENCE", "BIAS_AVERAGE_PREFERENCE", "BIAS_BRIGHTER_PREFERENCE"},
                e.skinDepthBias, "BIAS_NONE");
}

}  // namespace

QString exportApiTextV7(const QVMRParams& state, bool csharp) {
    if (state.layerCount() < 1) return QString();  // nothing to describe
    VMRParams e;
    const bool basic = VMRParams::effectiveParams(e, state.block(0));

    const QString P = csharp ? QStringLiteral("Vmr.m_Param.") : QStringLiteral("param.");
    // The byte array is kept in a named variable because p points into its buffer; calling
    // constData() on a temporary would leave p dangling for the printf1 calls below.
    const QByteArray pBytes = P.toLatin1();
    const char* p = pBytes.constData();
    // C# needs the enum type in front of the value, C++ takes the bare name:
    // TINTCORRECTION.TINTCORRECT_DEFAULT against TINTCORRECT_DEFAULT.
    auto typed = [csharp](const char* type, const char* name) {
        return csharp ? QString::fromLatin1(type) + QString::fromLatin1(name) : QString::fromLatin1(name);
    };
    // Reports the level only while its switch is on, otherwise 0, so stored levels of disabled
    // features do not show.
    auto L = [](uint8_t sw, int32_t level) { return sw ? level : 0; };

    QString t;
    if (!basic)
        t +=
            QStringLiteral("[Warning: original preset contains parameters not available in v.7 VMR API]\n\n");
    t += QStringLiteral("[API v.7.x with 8.0 additions]\n");
    t += csharp ? QStringLiteral("C# version\n") : QStringLiteral("C++ version\n");

    // Core.
    auto kv = [&t, &P](const char* key, const QString& value) {
        t += P + QString::fromLatin1(key) + value + QStringLiteral(";\n");
    };
    auto kvb = [&kv](const char* key, bool v) { kv(key, QString::fromLatin1(B(v))); };
    auto num = [&t, &P](const char* format, qint64 v) { t += P + QString::fromLatin1(format).arg(v); };

    t += QStringLiteral("; VMRCOREPARAM\n");
    // The core counts as enabled when at least one of these nine switches is on. Noise, red eye
    // and face have their own bEnabled lines further down, so they are left out here.
    kvb("core.bEnabled=", e.tintOn || e.exposureOn || e.contrastOn || e.TCCOn || e.DCFOn || e.sharpenOn ||
                              e.lightDiffusionOn || e.skinToneCorrectionOn || e.skinDepthOn);
    kvb("core.bAbnormalTintRemoval=", e.tintOn);
    kv("core.eTintMode=", typed("TINTCORRECTION.", tintModeName(e.tintMethod)));
    // In "%4.2ff" the first f ends the conversion and the second is printed as the float suffix,
    // so 1.5 comes out as 1.50f.
    t += printf1("%score.fTintScale=%4.2ff;\n", p, e.tintScale);
    kvb("core.bVibrancy=", e.TCCOn);
    num("core.iVibrancy=%1;\n", e.TCC);
    // Automatic strength is part of exposure, so its own switch counts only while exposure is on.
    kvb("core.bUseAutomaticStrengthSelection=", e.exposureOn && e.ASSOn);
    // typed() does not fit here: the C# names drop the AGGRESSIVENESS_ prefix altogether, so each
    // language has its own list. Both lists must keep the same order, since one index selects from
    // either.
    kv("core.eAggressiveness=",
       QString::fromLatin1(
           csharp
               ? pick({"AGGRESSIVENESS.CONSERVATIVE", "AGGRESSIVENESS.MODERATE", "AGGRESSIVENESS.AGGRESSIVE"},
                      e.aggressive, "AGGRESSIVENESS.CONSERVATIVE")
               : pick({"AGGRESSIVENESS_CONSERVATIVE", "AGGRESSIVENESS_MODERATE", "AGGRESSIVENESS_AGGRESSIVE"},
                      e.aggressive, "AGGRESSIVENESS_CONSERVATIVE")));
    num("core.iMaxStrength=%1;\n", e.governor);
    // With exposure off the strength is forced to 0, while iMaxStrength above keeps the stored
    // governor.
    if (e.exposureOn) {
        num("core.iStrength=%1;\n", e.strength);
    } else {
        t += P + QStringLiteral("core.iStrength=0;\n");
    }
    kvb("core.bContrast=", e.contrastOn);
    // Scales to hundredths and drops the rest without rounding: 0.5 gives 50, and 0.125 gives 12.5
    // and then 12.
    num("core.iContrast=%1;\n", truncated(e.contrast * 100.0f));
    kv("core.eContrastMode=",
       typed("CONTRASTMODE.", e.contrastMode == 0 ? "HIGH_CONTRAST" : "HIGH_DEFINITION"));
    t += P + QStringLiteral("core.iBlackEnhancement=12;\n");
    kv("core.eBiasMode=", typed("BIASMODE.", biasName(e)));
    if (e.skinDepthOn) {
        // The stored depth is on a percent scale: 50 is written as 0.50f.
        t += printf1("%score.fBiasScale=%4.2ff;\n", p, e.skinDepth / 100.0f);
    } else {
        t += P + QStringLiteral("core.fBiasScale=0.0f;\n");
    }
    kvb("core.bSharpen=", e.sharpenOn);
    if (e.sharpenOn) {
        t += printf1("%score.fSharpenScale=%4.2ff;\n", p, e.shrp_scal_1);
    } else {
        t += P + QStringLiteral("core.fSharpenScale=0.0f;\n");
    }
    kvb("core.bInfrared=", e.skinToneCorrectionOn);
    if (e.skinToneCorrectionOn) {
        t += printf1("%score.fInfrared=%4.2ff;\n", p, e.skinToneScale);
    } else {
        t += P + QStringLiteral("core.fInfrared=0.0f;\n");
    }
    kvb("core.bDCF=", e.DCFOn);
    // Only 0 means standard; any other DCF value is written as vivid. The names differ in more
    // than the type prefix, so typed() is not used.
    kv("core.eDCFMode=",
       QString::fromLatin1(csharp ? (e.DCF == 0 ? "DCFMODE.FIDELITY_STANDARD" : "DCFMODE.FIDELITY_VIVID")
                                  : (e.DCF == 0 ? "DCF_STANDARD" : "DCF_VIVID")));
    // Written whether or not DCF is on; bDCF alone tells the reader if the value applies. The
    // light diffusion scale below works the same way.
    t += printf1("%score.fDCF=%4.2ff;\n", p, e.iFidelity / 100.0f);
    kvb("core.bLightDiffusion=", e.lightDiffusionOn);
    t += printf1("%score.fLightDiffusion=%4.2ff;\n", p, e.iLightDiffusion / 100.0f);
    kvb("core.bUseFAE=", e.bFAE);
    {
        // Mode 1 ties the flag to exposure or contrast being on and mode 2 turns it off. Every
        // other value, including 0 and unknown ones, keeps true.
        const char* dr = "true";
        if (e.iDynamicRangeMode == 1) dr = B(e.exposureOn || e.contrastOn);
        if (e.iDynamicRangeMode == 2) dr = "false";
        kv("core.bDynamicRange=", QString::fromLatin1(dr));
    }

    // Noise.
    t += QStringLiteral("\n; VMRNRPARAM\n");
    kvb("nr.bEnabled=", e.noiseRemovalOn);
    // The preset number and both offsets are written even with noise removal off, unlike the face
    // levels, which drop to 0.
    num("nr.iPreset=%1;\n", e.presetNumber);
    num("nr.iStrengthOffset=%1;\n", e.noiseStrength);
    num("nr.iDetailOffset=%1;\n", e.noiseDetail);

    t += QStringLiteral("\n");
    // Written without the param prefix, since this value stands apart from the parameter
    // structure, as the note that follows it explains.
    t += QStringLiteral("iOpacity=%1;\n").arg(e.vmOpacity);
    t += QStringLiteral(
        "; NOTE: iOpacity defines fading applied to Velmora Core and Noise processing in Wendrel\n");

    // Red eye.
    t += QStringLiteral("\n; VMRREPARAM\n");
    // The stored level is reduced to on or off here; the version 6 text prints the number itself.
    kvb("re.bEnabled=", e.redeye > 0);

    // Face.
    t += QStringLiteral(
        "\n; VMRFBPARAM\n"
        "; Using auto config. Parameters are applied as a correction to automatically calculated recommended "
        "values for each detected face\n"
        "; Parameter value 50 corresponds to a recommended value, values below and over are linearly mapped\n"
        "; Exception: iCatchLight uses absolute parameter value\n"
        "\n");
    kvb("fb.bEnabled=", VMRParams::anyFaceFeatureOn(e));
    kvb("fb.bSmooth=", e.fbSmoothOn);
    num("fb.iSmoothLevel=%1;\n", L(e.fbSmoothOn, e.fbSmooth));
    kv("fb.eSmoothMode=", typed("SKINMODE.", e.fbSmoothMode == 0 ? "SKINMODE_FACE" : "SKINMODE_BODY"));
    // The fallback doubles as the third choice: 0 is subtle, 1 is default, and 2 or any other
    // value gives supersmooth. The toning type and the lip sharpening type below use their
    // fallbacks in the same way.
    kv("fb.eSmoothType=", typed("SKINSMOOTHTYPE.", pick({"SKINSMOOTHTYPE_SUBTLE", "SKINSMOOTHTYPE_DEFAULT"},
                                                        e.fbSmoothType, "SKINSMOOTHTYPE_SUPERSMOOTH")));
    kvb("fb.bEnlarge=", e.fbEyeEnlargeOn);
    num("fb.iEnlargeLevel=%1;\n", L(e.fbEyeEnlargeOn, e.fbEyeEnlarge));
    kvb("fb.bEnhance=", e.fbEyeEnhanceOn);
    num("fb.iEnhanceLevel=%1;\n", L(e.fbEyeEnhanceOn, e.fbEyeEnhance));
    kvb("fb.bEyeCirc=", e.fbEyeCirclesOn);
    num("fb.iEyeCirc=%1;\n", L(e.fbEyeCirclesOn, e.fbEyeCircles));
    kvb("fb.bTeeth=", e.fbTeethOn);
    num("fb.iTeethLevel=%1;\n", L(e.fbTeethOn, e.fbTeeth));
    kvb("fb.bBlemish=", e.fbBlemishOn);
    num("fb.iBlemish=%1;\n", L(e.fbBlemishOn, e.fbBlemish));
    kvb("fb.bSlim=", e.fbFaceSlimOn);
    num("fb.iSlim=%1;\n", L(e.fbFaceSlimOn, e.fbFaceSlim));
    kvb("fb.bDeFlash=", e.fbDeflashOn);
    num("fb.iDeFlash=%1;\n", L(e.fbDeflashOn, e.fbDeflash));
    kvb("fb.bCatchLight=", e.fbCatchlightOn);
    num("fb.iCatchLight=%1;\n", L(e.fbCatchlightOn, e.fbCatchlight));
    // The mode is not tied to the switch, so it keeps its stored value even when the level above
    // is 0.
    num("fb.iCatchLightMode=%1;\n", e.fbCatchlightMode);
    kvb("fb.bSkinToning=", e.fbSkinToningOn);
    num("fb.iSkinToning=%1;\n", L(e.fbSkinToningOn, e.fbSkinToning));
    kv("fb.eSkinToningMode=",
       typed("SKINMODE.", e.fbSkinToningMode == 0 ? "SKINMODE_FACE" : "SKINMODE_BODY"));
    kv("fb.eSkinToningType=",
       typed("SKINTONINGTYPE.", pick({"SKINTONINGTYPE_WHITE", "SKINTONINGTYPE_PALE", "SKINTONINGTYPE_WARM",
                                      "SKINTONINGTYPE_TAN"},
                                     e.fbSkinToningType, "SKINTONINGTYPE_FOUNDATION")));
    kvb("fb.bLipSharpen=", e.fbLipSharpOn);
    num("fb.iLipSharpen=%1;\n", L(e.fbLipSharpOn, e.fbLipSharp));
    kv("fb.eLipSharpenType=", typed("LIPSHARPENTYPE.", pick({"LIPSHARPENTYPE_FINE", "LIPSHARPENTYPE_MEDIUM"},
                                                            e.fbLipSharpType, "LIPSHARPENTYPE_COARSE")));
    kvb("fb.bBlush=", e.fbBlushOn);
    num("fb.iBlush=%1;\n", L(e.fbBlushOn, e.fbBlush));

    // V3 additions.
    t += QStringLiteral("\n[VMO V3 ADDITIONS]\n\n");
    kvb("v3.bPreprocessEV=", e.bPreprocessEV);
    num("v3.iPreprocessEV=%1;\n", L(e.bPreprocessEV, e.iPreprocessEV));
    // Neutral density and colour vibrancy have no line for their switches, so a level of 0 is all
    // that shows them as off.
    num("v3.iNeutralDensity=%1;\n", L(e.bNeutralDensity, e.iNeutralDensity));
    num("v3.iColorVibrancy=%1;\n", L(e.bBuiltinOutLutVibrancy, e.iBuiltinOutLutVibrancy));

    const QString v3 = P + QStringLiteral("v3.");
    writeLut(t, csharp, v3, {"lutInputCorrective", e.binLUT != 0, &e.inLUT, e.iInLUTstrength});
    writeLut(t, csharp, v3,
             {"lutInputSky", e.bBuiltinInLutSky != 0, &e.guidBuiltinInlutSky, e.iBuiltinInLutSky});
    // Green and brown foliage share one switch but keep separate identifiers and strengths, so
    // they are either both written or both zeroed.
    writeLut(t, csharp, v3,
             {"lutInputFoliageGreen", e.bBuiltinInLutFoliage != 0, &e.guidBuiltinInlutFoliageGreen,
              e.iBuiltinInLutFoliageGreen});
    writeLut(t, csharp, v3,
             {"lutInputFoliageBrown", e.bBuiltinInLutFoliage != 0, &e.guidBuiltinInlutFoliageBrown,
              e.iBuiltinInLutFoliageBrown});
    writeLut(t, csharp, v3, {"lutOutput", e.boutLUT != 0, &e.outLUT, e.iOutLUTstrength});

    // Graduated-filter and finishing layers.
    static const char* const kMaskTypes[] = {"MASK_NONE", "MASK_ALL",    "MASK_RADIAL",
                                             "MASK_TOP",  "MASK_BOTTOM", "MASK_ROUNDRECT"};
    // Block 0 is the base described above, so output layer k is read from block k + 1. A state
    // with two blocks writes only layer 0, and blocks after the fourth are not written.
    for (int k = 0; k < 3 && k + 1 < state.layerCount(); ++k) {
        VMRParams f;
        VMRParams::effectiveParams(f, state.block(k + 1));
        const LayerMask& mask = state.mask(k + 1);
        // A disabled layer is still written in full with its stored numbers; the heading tells the
        // reader to skip it, and its mask type is forced to MASK_NONE below.
        t += QStringLiteral("\n;This layer is %1\n\n")
                 .arg(f.bGroupFinishing ? QStringLiteral("ENABLED")
                                        : QStringLiteral("DISABLED.  Ignore this set of params if you wish"));
        // The parentheses make arg() act on the chosen literal rather than on the prefix. Layer 0
        // becomes param.layer[0] in C++ and Vmr.m_Param.layer0 in C#. There is no trailing dot
        // because the finish keys begin with one.
        const QString N = P + (csharp ? QStringLiteral("layer%1") : QStringLiteral("layer[%1]")).arg(k);
        const struct {
            const char* key;
            int32_t value;
        } finish[] = {
            {".iFinishTemp=%1;\n", f.iFinishTemp},         {".iFinishTint=%1;\n", f.iFinishTint},
            {".iFinishExposure=%1;\n", f.iFinishExposure}, {".iFinishBlacks=%1;\n", f.iFinishBlacks},
            {".iFinishShadows=%1;\n", f.iFinishShadows},   {".iFinishHighlights=%1;\n", f.iFinishHighlights},
            {".iFinishWhites=%1;\n", f.iFinishWhites},     {".iFinishSaturation=%1;\n", f.iFinishSaturation},
            {".iFinishVibrancy=%1;\n", f.iFinishVibrancy}, {".iFinishContrast=%1;\n", f.iFinishContrast},
        };
        for (const auto& line : finish) t += N + QString::fromLatin1(line.key).arg(line.value);
        // Only the first two layers get table lines; the third ends with its finishing values and
        // mask.
        if (k < 2) {
            const QString base = N + QStringLiteral(".");
            writeLut(t, csharp, base,
                     {"lutInputSky", f.bBuiltinInLutSky != 0, &f.guidBuiltinInlutSky, f.iBuiltinInLutSky});
            writeLut(t, csharp, base,
                     {"lutInputFoliageGreen", f.bBuiltinInLutFoliage != 0, &f.guidBuiltinInlutFoliageGreen,
                      f.iBuiltinInLutFoliageGreen});
            writeLut(t, csharp, base,
                     {"lutInputFoliageBrown", f.bBuiltinInLutFoliage != 0, &f.guidBuiltinInlutFoliageBrown,
                      f.iBuiltinInLutFoliageBrown});
        }
        const QString M = P + (csharp ? QStringLiteral("mask%1") : QStringLiteral("mask[%1]")).arg(k);
        const QByteArray mBytes = M.toLatin1();
        const char* m = mBytes.constData();
        // The upper limit of 5 is the last index of kMaskTypes and must change together with that
        // array. The range test comes before the lookup, so a bad type is written as MASK_NONE
        // instead of reading past the table.
        const char* typeName =
            (!f.bGroupFinishing || mask.type < 0 || mask.type > 5) ? "MASK_NONE" : kMaskTypes[mask.type];
        t += M + QStringLiteral(".type=%1%2;\n")
                     .arg(csharp ? QStringLiteral("VMRCORE_MASK_TYPE.VMRCORE_") : QString(),
                          QString::fromLatin1(typeName));
        // Eight decimals plus the literal suffix, so 0.5 reads 0.50000000f. The geometry is
        // written for every mask type, MASK_NONE included.
        t += printf1("%s.centerX=%.8ff;\n", m, mask.centerX);
        t += printf1("%s.centerY=%.8ff;\n", m, mask.centerY);
        t += printf1("%s.width=%.8ff;\n", m, mask.width);
        t += printf1("%s.height=%.8ff;\n", m, mask.height);
        t += printf1("%s.radius=%.8ff;\n", m, mask.radius);
        t += printf1("%s.feather=%.8ff;\n", m, mask.feather);
        t += printf1("%s.angle=%.8ff;\n", m, mask.angle);
        t += printf1("%s.transparency=%.8ff;\n", m, mask.transparency);
        t += M + QStringLiteral(".invert=%1;\n").arg(QString::fromLatin1(B(mask.invert)));
    }
    return t;
}

// Takes a single block, so the version 6 text has no finishing layers or masks. Unlike version 7
// it has no language choice, prefix or semicolons.
QString exportApiTextV6(const VMRParams& block) {
    VMRParams e;
    const bool basic = VMRParams::effectiveParams(e, block);
    auto L = [](uint8_t sw, int32_t level) { return sw ? level : 0; };

    QString t;
    auto kv = [&t](const char* key, const char* value) {
        t += QString::fromLatin1(key) + QString::fromLatin1(value) + QStringLiteral("\n");
    };
    auto num = [&t](const char* format, qint64 v) { t += QString::fromLatin1(format).arg(v); };
    auto lit = [&t](const char* text) { t += QString::fromLatin1(text); };

    if (!basic) lit("[Warning: original preset contains parameters not available through VMR API]\n\n");
    lit("[API v.6.1]\n");
    kv("bTintCorrection=", B(e.tintOn));
    kv("eTintMethod=", tintModeName(e.tintMethod));
    t += fmtF("fTintScale=%4.2f\n", e.tintScale);
    kv("bVibrancy=", B(e.TCCOn));
    num("iVibrancy=%1\n", e.TCC);
    kv("bASS=", B(e.exposureOn && e.ASSOn));
    kv("eAggressive=",
       pick({"AGGRESSIVENESS_CONSERVATIVE", "AGGRESSIVENESS_MODERATE", "AGGRESSIVENESS_AGGRESSIVE"},
            e.aggressive, "AGGRESSIVENESS_CONSERVATIVE"));
    num("iGovernor=%1\n", e.governor);
    if (e.exposureOn) {
        num("piExposureStrength=%1\n", e.strength);
    } else {
        lit("piExposureStrength=0\n");
    }
    kv("bDepth=", B(e.contrastOn));
    // Keeps the fraction as it is: a contrast of 0.5 is 0.50 here but 50 in the version 7 text.
    t += fmtF("fDepth=%4.2f\n", e.contrast);
    kv("eDepthMode=", e.contrastMode == 0 ? "HIGH_CONTRAST" : "HIGH_DEFINITION");
    lit("iBlackEnhance=12\n");
    kv("eBias=", biasName(e));
    if (e.skinDepthOn) {
        t += fmtF("fBiasScale=%4.2f\n", e.skinDepth / 100.0f);
    } else {
        lit("fBiasScale=0.0\n");
    }
    kv("bSharpen=", B(e.sharpenOn));
    if (e.sharpenOn) {
        t += fmtF("fSharpen=%4.2f\n", e.shrp_scal_1);
    } else {
        lit("fSharpen=0.0\n");
    }
    kv("bSkinToneCorr=", B(e.skinToneCorrectionOn));
    lit("eSkinToneVersion=SKINTONE_VER1\n");
    if (e.skinToneCorrectionOn) {
        t += fmtF("fSkinToneScale=%4.2ff\n", e.skinToneScale);
    } else {
        lit("fSkinToneScale=0.0f\n");
    }
    kv("bFidelity=", B(e.DCFOn));
    kv("eFidelityMode=", e.DCF == 0 ? "DCF_STANDARD" : "DCF_VIVID");
    kv("bLightDiffusion=", B(e.lightDiffusionOn));
    lit("\n");
    kv("bNoiseRemoval=", B(e.noiseRemovalOn));
    num("iPreset=%1\n", e.presetNumber);
    num("iStrengthOffset=%1\n", e.noiseStrength);
    num("iDetailOffset=%1\n", e.noiseDetail);
    // Lines starting with a semicolon are remarks; these three stand for inputs that come from the
    // noise preset or from the photo's EXIF data rather than from this block.
    lit("; iSensitivity=<auto from preset>\n");
    lit("; iISO=<value from EXIF>\n");
    lit("; pCameraModel=<value from EXIF>\n\n");
    lit("\n");
    num("iOpacity=%1\n", e.vmOpacity);
    lit("\n");
    num("eRedEye=%1\n", e.redeye);
    lit("\n");
    lit("; SFB API v 2.0\n");
    lit("; Using auto config. Parameters are applied as a correction to recommended values for each detected "
        "face "
        "suing SFB Engine's GetRecommendedConfigurations()\n");
    lit("; Parameter value 50 corresponds to a recommended value, values below and over are linearly "
        "mapped\n");
    lit("; Exception: cacthlightLevel uses absolute parameter value\n");
    {
        // The only face level that is rescaled, from percent to a range ending at 255: 100 gives
        // 255 and 50 gives 127.5. The floating-point constants keep the fraction, and the 'g'
        // format prints it without trailing zeros.
        const double catchlight = e.fbCatchlightOn ? e.fbCatchlight * 255.0 / 100.0 : 0.0;
        t += QStringLiteral("catchlightLevel=%1\n").arg(QString::number(catchlight, 'g', 6));
    }
    // These levels stay on their stored scale and become 0 when their switch is off. No separate
    // switch lines exist in this format, so 0 is how a disabled feature appears.
    num("eyeCirclesLevel=%1\n", L(e.fbEyeCirclesOn, e.fbEyeCircles));
    num("eyesEnhancementLevel=%1\n", L(e.fbEyeEnhanceOn, e.fbEyeEnhance));
    num("eyesEnlargementLevel=%1\n", L(e.fbEyeEnlargeOn, e.fbEyeEnlarge));
    num("faceSlimmingLevel=%1\n", L(e.fbFaceSlimOn, e.fbFaceSlim));
    num("skinSmoothingLevel=%1\n", L(e.fbSmoothOn, e.fbSmooth));
    num("teethWhiteningLevel=%1\n", L(e.fbTeethOn, e.fbTeeth));
    num("blemishLevel=%1\n", L(e.fbBlemishOn, e.fbBlemish));
    num("deflashLevel=%1\n", L(e.fbDeflashOn, e.fbDeflash));
    lit("skinToningLevel=0\n");
    lit("eyelinerLevel=0\n");
    lit("skinToningLevel=0\n");
    // A constant here, whereas version 7 derives its smoothing type from fbSmoothType.
    lit("skinSmoothingType=SFB_SKIN_SMOOTHING_EVEN\n");
    return t;
}
