/*
 * Checks the text that exportApiTextV7 and exportApiTextV6 produce from a parameter state. The
 * golden test compares whole exports of default values with stored files, while the table-driven
 * tests apply a small setter to a fresh state or block, export it and look for exact lines in the
 * result. A V7 row also carries a flag that picks the C++ or the C# form, so a new case usually
 * needs only a new row. The helpers at the top load golden files and split text on line feeds, and
 * the tests share no mutable state.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>
#include <cstdlib>
#include <functional>

#include "model/ApiText.h"

namespace {

// VM_MODEL_TEST_DATA is a macro that the build must define as a narrow string. It is read as
// UTF-8, so a directory with non-ASCII characters still resolves.
QString dataPath(const char* name) {
    return (QString::fromUtf8(VM_MODEL_TEST_DATA) + QStringLiteral("/")) + QString::fromLatin1(name);
}

// A file that can't be opened and an empty one both give an empty string, which expectGolden
// reports as missing. The file is opened without text translation, so a golden file saved with
// CRLF endings would already differ on its first line.
QString readGolden(const char* name) {
    QFile f(dataPath(name));
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readAll());
}

// Compares line by line so that a failure names the first differing line. With
// VM_UPDATE_GOLDEN set the file is rewritten instead (review the diff before keeping it).
void expectGolden(const QString& actual, const char* name) {
    // Only the presence of the variable counts, so even a value of 0 rewrites the files, and
    // nothing is compared in that run.
    if (std::getenv("VM_UPDATE_GOLDEN")) {
        QFile f(dataPath(name));
        // A failed ASSERT returns from this helper only, which is why the helper must return void.
        // The calling test then goes on with its next golden file.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(actual.toUtf8());
        return;
    }
    const QString golden = readGolden(name);
    ASSERT_FALSE(golden.isEmpty()) << "missing golden file " << name;
    const QStringList want = golden.split(QLatin1Char('\n'));
    const QStringList got = actual.split(QLatin1Char('\n'));
    // Only the lines both texts have are walked, so a difference in content is reported before one
    // in length.
    for (int i = 0; i < std::min(want.size(), got.size()); ++i) {
        ASSERT_EQ(got[i].toStdString(), want[i].toStdString()) << name << " line " << i + 1;
    }
    // Reached when one text is the beginning of the other. A lost final line feed is enough:
    // "a\nb\n" splits into three parts, "a\nb" into two.
    ASSERT_EQ(got.size(), want.size()) << name;
}

// Matches whole lines, blanks and case included. A substring search would accept "iStrength=0;"
// inside a longer line.
bool hasLine(const QString& text, const QString& line) {
    return text.split(QLatin1Char('\n')).contains(line);
}

// Index of the first line equal to `line`, or -1.
int lineIndex(const QString& text, const QString& line) {
    return text.split(QLatin1Char('\n')).indexOf(line);
}

}  // namespace

// V7 takes the whole state, but V6 takes a single block, so only layer 0 reaches that form.
TEST(ApiTextGolden, DefaultStateInEveryForm) {
    const QVMRParams state;
    expectGolden(exportApiTextV7(state, false), "default_api_v7_cpp.txt");
    expectGolden(exportApiTextV7(state, true), "default_api_v7_csharp.txt");
    expectGolden(exportApiTextV6(state.block(0)), "default_api_v6.txt");
}

TEST(ApiTextV7, LinesFollowTheEffectiveBlock) {
    const struct {
        const char* what;
        bool csharp;
        std::function<void(QVMRParams&)> set;
        // Lines that must occur somewhere in the export. Neither their order nor any additional
        // line is checked.
        std::vector<const char*> present;
    } cases[] = {
        {"vibrancy with Color off",
         false,
         [](QVMRParams& s) { s.block(0).TCCOn = 1, s.block(0).TCC = 40; },
         {"param.core.bVibrancy=false;", "param.core.iVibrancy=40;"}},
        {"vibrancy with Color on",
         false,
         [](QVMRParams& s) { s.block(0).TCCOn = 1, s.block(0).TCC = 40, s.block(0).bGroupColor = 1; },
         {"param.core.bVibrancy=true;"}},
        {"sharpening off",
         false,
         [](QVMRParams& s) { s.block(0).sharpenOn = 0; },
         {"param.core.bSharpen=false;", "param.core.fSharpenScale=0.0f;"}},
        {"exposure off",
         true,
         [](QVMRParams& s) { s.block(0).exposureOn = 0, s.block(0).strength = 120; },
         {"Vmr.m_Param.core.iStrength=0;", "Vmr.m_Param.core.bUseAutomaticStrengthSelection=false;"}},
        {"C# enumerators",
         true,
         [](QVMRParams& s) {
             // The values 2, 1 and 7 must come out as AGGRESSIVE, FIDELITY_VIVID and
             // SKINTONINGTYPE_FOUNDATION. The C# form puts the type name before each enumerator,
             // while the C++ rows expect bare names.
             s.block(0).aggressive = 2, s.block(0).DCF = 1, s.block(0).fbSkinToningType = 7;
         },
         {"Vmr.m_Param.core.eTintMode=TINTCORRECTION.TINTCORRECT_DEFAULT;",
          "Vmr.m_Param.core.eAggressiveness=AGGRESSIVENESS.AGGRESSIVE;",
          "Vmr.m_Param.core.eDCFMode=DCFMODE.FIDELITY_VIVID;",
          "Vmr.m_Param.fb.eSkinToningType=SKINTONINGTYPE.SKINTONINGTYPE_FOUNDATION;",
          "Vmr.m_Param.core.eBiasMode=BIASMODE.BIAS_NONE;"}},
        {"skin-aware bias",
         false,
         [](QVMRParams& s) {
             // The integer 75 is exported as the fraction 75 / 100 = 0.75, and bias 3 becomes
             // BIAS_BRIGHTER_PREFERENCE.
             s.block(0).skinDepthOn = 1, s.block(0).skinDepth = 75, s.block(0).skinDepthBias = 3;
         },
         {"param.core.eBiasMode=BIAS_BRIGHTER_PREFERENCE;", "param.core.fBiasScale=0.75f;"}},
        {"dynamic range modes",
         false,
         [](QVMRParams& s) { s.block(0).iDynamicRangeMode = 2; },
         {"param.core.bDynamicRange=false;"}},
        {"dynamic range 1 without exposure or contrast",
         false,
         [](QVMRParams& s) { s.block(0).bGroupTone = 0; },
         {"param.core.bDynamicRange=false;", "param.core.bEnabled=true;"}},
        {"contrast truncated",
         false,
         [](QVMRParams& s) { s.block(0).contrast = 0.339f; },
         {"param.core.iContrast=33;"}},
        {"faces off when no feature has a level",
         false,
         [](QVMRParams& s) { s.block(0).fbSmooth = 0; },
         {"param.fb.bEnabled=false;", "param.fb.iSmoothLevel=0;"}},
        {"red eye off with the Eyes group",
         false,
         [](QVMRParams& s) { s.block(0).bGroupEyes = 0; },
         {"param.re.bEnabled=false;"}},
        {"input table, C++ form",
         false,
         [](QVMRParams& s) {
             VMRParams& p = s.block(0);
             // The table needs its own switch and its group. The row "look with its group off"
             // shows the other outcome: a zeroed identifier and strength 0.
             p.binLUT = p.bGroupPreprocess = 1;
             p.inLUT = guidFromHex("0123456789abcdef0123456789abcdef");
             p.iInLUTstrength = 65;
         },
         {"[Warning: original preset contains parameters not available in v.7 VMR API]",
          "strcpy(param.v3.lutInputCorrective.guid,\"0123456789abcdef0123456789abcdef\");",
          "param.v3.lutInputCorrective.strength=65;"}},
        {"look, C# form",
         true,
         [](QVMRParams& s) {
             // The identifier line has blanks around its equals sign, unlike the numeric lines,
             // and the whole-line match depends on them. No strength is set here, so 100 is what
             // an untouched strength yields.
             VMRParams& p = s.block(0);
             p.boutLUT = p.bGroupLooks = 1;
             p.outLUT = guidFromHex("ffeeddccbbaa99887766554433221100");
         },
         {"Vmr.m_Param.v3.lutOutput.guid = \"ffeeddccbbaa99887766554433221100\";",
          "Vmr.m_Param.v3.lutOutput.strength=100;"}},
        {"look with its group off",
         true,
         [](QVMRParams& s) { s.block(0).boutLUT = 1, s.block(0).outLUT = guidFromHex("ff"); },
         {"Vmr.m_Param.v3.lutOutput.guid = \"00000000000000000000000000000000\";",
          "Vmr.m_Param.v3.lutOutput.strength=0;"}},
        {"neutral density is written while its group is off",
         false,
         [](QVMRParams& s) { s.block(0).bNeutralDensity = 1; },
         {"param.v3.iNeutralDensity=70;"}},
        {"graduated layer, C# names",
         true,
         [](QVMRParams& s) {
             // Block 0 is exported as core and the further blocks are numbered from zero, so block
             // 1 and mask 1 appear as layer0 and mask0.
             s.block(1).bGroupFinishing = 1;
             s.block(1).bFinishExposure = 1;
             s.block(1).iFinishExposure = -25;
             s.block(1).iFinishBlacks = 9;  // switch off: written as 0
             s.mask(1).type = MaskRadial;
             // 0.8 has no exact float. The stored value is about 0.800000012, which eight
             // significant digits show as 0.80000001.
             s.mask(1).feather = 0.8f;
             s.mask(1).invert = 1;
         },
         {";This layer is ENABLED", "Vmr.m_Param.layer0.iFinishExposure=-25;",
          "Vmr.m_Param.layer0.iFinishBlacks=0;",
          "Vmr.m_Param.mask0.type=VMRCORE_MASK_TYPE.VMRCORE_MASK_RADIAL;",
          "Vmr.m_Param.mask0.feather=0.80000001f;", "Vmr.m_Param.mask0.invert=true;",
          "Vmr.m_Param.layer0.lutInputSky.guid = \"00000000000000000000000000000000\";",
          ";This layer is DISABLED.  Ignore this set of params if you wish"}},
        {"graduated layer, C++ names and its sky table",
         false,
         [](QVMRParams& s) {
             // Block 2 is layer[1] in the C++ form, which uses an index where C# has the number in
             // the name. The sky table also needs the Color group, besides the layer's own
             // bGroupFinishing.
             VMRParams& p = s.block(2);
             p.bGroupFinishing = p.bGroupColor = p.bBuiltinInLutSky = 1;
             p.iBuiltinInLutSky = 51;
             p.guidBuiltinInlutSky = guidFromHex("9b898c586addc5d7f27a03b2790523f4");
             s.mask(2).type = MaskBottom;
         },
         {"strcpy(param.layer[1].lutInputSky.guid,\"9b898c586addc5d7f27a03b2790523f4\");",
          "param.layer[1].lutInputSky.strength=51;", "param.mask[1].type=MASK_BOTTOM;"}},
        {"mask of a disabled layer is written as none",
         false,
         [](QVMRParams& s) { s.mask(3).type = MaskAll; },
         {"param.mask[2].type=MASK_NONE;"}},
    };
    // A fresh state for each row keeps one row's settings out of the next, and EXPECT lets every
    // absent line of a row be reported.
    for (const auto& c : cases) {
        QVMRParams s;
        c.set(s);
        const QString text = exportApiTextV7(s, c.csharp);
        for (const char* line : c.present) {
            EXPECT_TRUE(hasLine(text, QString::fromLatin1(line))) << c.what << ": " << line << "\n"
                                                                  << text.toStdString();
        }
    }
}

// Block 3 is written as layer[2] and has finishing values but no table lines. The two positive
// checks keep the negative one from passing merely because the export is empty or names its layers
// differently.
TEST(ApiTextV7, FinishingLayerHasNoTableLines) {
    const QString text = exportApiTextV7(QVMRParams(), false);
    EXPECT_TRUE(hasLine(text, QStringLiteral("param.layer[2].iFinishContrast=0;")));
    EXPECT_FALSE(text.contains(QStringLiteral("layer[2].lutInput")));
    EXPECT_TRUE(text.contains(QStringLiteral("layer[1].lutInputFoliageBrown")));
}

TEST(ApiTextV6, Lines) {
    const struct {
        const char* what;
        std::function<void(VMRParams&)> set;
        // Number formats vary by line: fSkinToneScale keeps an f suffix, whereas fTintScale has
        // two decimals and none. The catchlight level is scaled by 2.55, so 50 gives 127.5 and 1
        // gives 2.55.
        std::vector<const char*> present;
    } cases[] = {
        {"catchlight 50", [](VMRParams& p) { p.fbCatchlightOn = 1; }, {"catchlightLevel=127.5"}},
        {"catchlight 1",
         [](VMRParams& p) { p.fbCatchlightOn = 1, p.fbCatchlight = 1; },
         {"catchlightLevel=2.55"}},
        {"catchlight off", [](VMRParams& p) { p.fbCatchlight = 80; }, {"catchlightLevel=0"}},
        {"catchlight with Eyes off",
         [](VMRParams& p) { p.fbCatchlightOn = 1, p.bGroupEyes = 0; },
         {"catchlightLevel=0", "eRedEye=0"}},
        {"skin tone correction",
         [](VMRParams& p) { p.skinToneCorrectionOn = 1, p.skinToneScale = 0.25f; },
         {"bSkinToneCorr=true", "fSkinToneScale=0.25f"}},
        {"look with its group on",
         [](VMRParams& p) { p.boutLUT = p.bGroupLooks = 1; },
         {"[Warning: original preset contains parameters not available through VMR API]"}},
        {"tint",
         [](VMRParams& p) { p.tintOn = p.bGroupColor = 1, p.tintMethod = 3, p.tintScale = 1.2f; },
         {"bTintCorrection=true", "eTintMethod=TINTCORRECT_STRONGEST", "fTintScale=1.20"}},
    };
    for (const auto& c : cases) {
        // This is a copy, so the setters don't touch the shared block behind defaultParams().
        VMRParams p = defaultParams();
        c.set(p);
        const QString text = exportApiTextV6(p);
        for (const char* line : c.present) {
            EXPECT_TRUE(hasLine(text, QString::fromLatin1(line))) << c.what << ": " << line << "\n"
                                                                  << text.toStdString();
        }
    }
}

TEST(ApiTextV6, ExposureOffGivesZeroStrengthBeforeTheDepthLine) {
    VMRParams p = defaultParams();
    p.exposureOn = 0;
    const QString text = exportApiTextV6(p);
    const int i = lineIndex(text, QStringLiteral("piExposureStrength=0"));
    // Has to be fatal: an absent line gives -1, and the next check would then pass if bDepth=true
    // stood at index 0.
    ASSERT_GE(i, 0);
    EXPECT_EQ(lineIndex(text, QStringLiteral("bDepth=true")), i + 1);
}
