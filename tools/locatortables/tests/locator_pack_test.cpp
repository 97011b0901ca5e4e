// The table pack: reading and writing, the checks that keep the locator's divisors and 32-bit
// products sound, and the neutral pack's mean shapes.
#include "locator_pack.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "locator/level_points.h"
#include "vm_test_data.h"

using namespace locpack;

namespace {

// Falls back to the current directory when VM_SOURCE_DIR is unset, so the tests then find the
// packs only if run from the project root.
std::string sourceDir() {
    const char* d = std::getenv("VM_SOURCE_DIR");
    return d ? d : ".";
}

// The pack is parsed on the first call and shared by the tests after that. The reference is const,
// so a test that wants to alter the pack takes a copy first.
const Pack& checkedInPack() {
    static const Pack pack = readPack(sourceDir() + "/retouchkit/locator/tables/locator.pack");
    return pack;
}

// The neutral pack the trained one is measured against (every trained weight 0).
const Pack& neutralPack() {
    static const Pack pack = readPack(sourceDir() + "/retouchkit/locator/tables/neutral.pack");
    return pack;
}

// Matches a substring of any one problem, so a test pins the telling part of a message without
// fixing its full wording, its position or how many other problems come with it.
bool mentions(const std::vector<std::string>& problems, const std::string& word) {
    for (const std::string& p : problems)
        if (p.find(word) != std::string::npos) return true;
    return false;
}

}  // namespace

TEST(LocatorPack, CheckedInPackIsUsableAndSurvivesWriting) {
    for (const Pack* p : {&checkedInPack(), &neutralPack()}) {
    const Pack& pack = *p;
    EXPECT_TRUE(checkPack(pack).empty());
    const Pack again = parsePack(formatPack(pack));
    // Must stop the test on a mismatch: the loop below indexes both table lists by the size of the
    // first.
    ASSERT_EQ(again.tables.size(), pack.tables.size());
    for (size_t i = 0; i < pack.tables.size(); ++i) {
        EXPECT_EQ(again.tables[i].name, pack.tables[i].name);
        EXPECT_EQ(again.tables[i].values, pack.tables[i].values);
        EXPECT_EQ(again.tables[i].text, pack.tables[i].text);
    }
    }
}

// Each case changes one value in a fresh copy of a pack that otherwise passes, so the expected
// problem can only come from that change.
TEST(LocatorPack, RefusesPacksThatBreakTheLocatorsArithmetic) {
    struct Case {
        const char* table;
        size_t index;
        int64_t value;
        const char* problem;
    };
    // Most values sit just past a limit: 37 is the first index after the level-1 points 0 to 36,
    // and 16384 is one over 16383. The 9000 is within that limit on its own, so it is refused only
    // if the check combines the rows. Class scorer entries are 12 bytes long, so 12 * 3 + 2 is
    // byte 2 of entry 3.
    const Case cases[] = {
        {"l96_modelEyeDistance", 0, 15, "below 16"},
        {"l96_modelEyeMouthDistance", 0, 3, "below 4"},
        {"l96_placementShape", 10, 16384, "beyond 16383"},
        {"l96_placementShape", 124 + 7, 9000, "beyond 16383"},  // the yaw row pushes it out
        {"l96_searchWindows", 3, 1023, "below one pixel"},
        {"l128_searchWindows", 0, 512, "below one pixel"},
        {"l192_searchWindows", 23, 0, "below one pixel"},
        {"l128_activeLandmarks", 50, 0, "does not move"},
        {"l96_regressed", 30, 1, "regressed points"},
        {"l96_sparse8Targets", 2, 37, "not a level-1 point"},
        {"l96_sparse20Features", 5, 2664, "beyond the appearance vector"},
        {"info_formats", 0, 0x50000001, "formats are fixed"},
        {"info_numbers", 1, 65536, "does not fit 16 bits"},
        // Class scorer entries: a width (byte 2) past the 32-cell map, a bin (byte 4) beyond 8, a
        // start (bytes 0-1, little-endian) of 256, below the 16-cell map.
        {"slot_class1Stumps32", 12 * 3 + 2, 33, "leaves the 32-cell map"},
        {"slot_class4Stumps16", 12 * 5 + 4, 9, "names no bin"},
        {"slot_class2Stumps16", 1, 1, "leaves the 16-cell map"},
    };
    for (const Case& c : cases) {
        Pack pack = checkedInPack();
        // The result of find is used unchecked, so a table name in the cases has to exist in the
        // checked-in pack.
        pack.find(c.table)->values[c.index] = c.value;
        const std::vector<std::string> problems = checkPack(pack);
        EXPECT_TRUE(mentions(problems, c.problem)) << c.table << " " << c.value;
        // Generating source has to refuse the same pack, so bad values cannot reach the compiled
        // tables even when nobody ran the check first.
        EXPECT_THROW(generateSource(pack), PackError);
    }
    // Equal values at the limits are accepted.
    Pack edge = checkedInPack();
    // These are one above the refused 15, 3 and 1023 in the cases, which pins both sides of each
    // limit.
    edge.find("l96_modelEyeDistance")->values[0] = 16;
    edge.find("l96_modelEyeMouthDistance")->values[0] = 4;
    edge.find("l96_searchWindows")->values[0] = 1024;
    EXPECT_TRUE(checkPack(edge).empty());
}

// Puts four different faults into one pack, so the check has to carry on past the first problem
// and report them all.
TEST(LocatorPack, RefusesMissingMisshapenAndUnknownTables) {
    Pack pack = checkedInPack();
    // Dropping one value leaves 111, the count the message must quote.
    pack.find("l192_noseModel8")->values.pop_back();
    pack.find("l320_extraFlags")->type = Type::I32;
    Table extra;
    extra.name = "l96_surplus";
    extra.values = {1};
    pack.tables.push_back(extra);
    // Relies on info_version being the first table in the file. Erasing shifts the later tables,
    // so pointers from find must not be kept across this line.
    pack.tables.erase(pack.tables.begin());
    const std::vector<std::string> problems = checkPack(pack);
    EXPECT_TRUE(mentions(problems, "l192_noseModel8: 111 values"));
    EXPECT_TRUE(mentions(problems, "l320_extraFlags: type i32"));
    EXPECT_TRUE(mentions(problems, "unknown table l96_surplus"));
    EXPECT_TRUE(mentions(problems, "missing table info_version"));
}

TEST(LocatorPack, ParserRejectsDamagedText) {
    // In order: no header, wrong version, too few values, too many values, 256 in a u8 table, a
    // repeat that gives four values where three are declared, a non-number, a duplicate name, a
    // backslash in a text, and an unknown statement.
    const char* damaged[] = {
        "",
        "locatorpack 2\n",
        "locatorpack 1\ntable t i32 2\n1\n",
        "locatorpack 1\ntable t i32 2\n1 2 3\n",
        "locatorpack 1\ntable t u8 1\n256\n",
        "locatorpack 1\ntable t i16 3\n0*4\n",
        "locatorpack 1\ntable t i32 1\nx\n",
        "locatorpack 1\ntable t i32 1\n1\ntable t i32 1\n2\n",
        "locatorpack 1\ntext t \"a\\b\"\n",
        "locatorpack 1\nfield t\n",
    };
    for (const char* text : damaged) EXPECT_THROW(parsePack(text), PackError) << text;
    // The accepted counterpart: 0*3 expands to three zeros, making up the declared five values,
    // and a '#' inside quotes belongs to the text.
    const Pack ok = parsePack("locatorpack 1\n# note\ntable t i16 5\n-3 0*3 7\ntext s \"a # b\"\n");
    ASSERT_EQ(ok.tables.size(), 2u);
    EXPECT_EQ(ok.tables[0].values, (std::vector<int64_t>{-3, 0, 0, 0, 7}));
    EXPECT_EQ(ok.tables[1].text, "a # b");
}

// Reducing the 62 points to 37 and expanding them again must give back exactly the same shape,
// with no tolerance for rounding.
TEST(LocatorPack, MeanShapesAreFixedPointsOfTheLevelOneReduction) {
    for (const Pack* pack : {&neutralPack(), &checkedInPack()})
    for (const char* name :
         {"l96_patchMeanShape", "l128_patchMeanShape", "l192_patchMeanShape", "l320_patchMeanShape"}) {
        const std::vector<int64_t>& v = pack->find(name)->values;
        std::vector<int32_t> shape(124), reduced(74), again(124);
        for (size_t i = 0; i < 124; ++i) {
            ASSERT_EQ(v[i] % 64, 0) << name << ": exactly representable in 1/1024 pixel";
            // The pack stores 1/65536 pixel and the reduction is fed 1/1024 pixel, hence the 64:
            // one pixel goes from 65536 to 1024. The assertion above ensures the division drops
            // nothing.
            shape[i] = int32_t(v[i] / 64);
        }
        vmrk::reducePointsTo37(shape.data(), reduced.data());
        vmrk::expandPointsTo62(reduced.data(), again.data());
        EXPECT_EQ(again, shape) << name;
    }
}

TEST(LocatorPack, NeutralPackIsOneUprightMeanFace) {
    const Pack& pack = neutralPack();
    for (const Pack* p : {&neutralPack(), &checkedInPack()})
    for (const char* name : {"l96_patchMeanShape", "l192_patchMeanShape"}) {
        const std::vector<int64_t>& s = p->find(name)->values;
        // Points are interleaved as x, y, and y grows downwards, so a smaller y means higher on
        // the face.
        auto y = [&](int i) { return s[size_t(2 * i + 1)]; };
        auto x = [&](int i) { return s[size_t(2 * i)]; };
        EXPECT_LT(y(4), y(12)) << "brows above the eyes";
        EXPECT_LT(y(12), y(26)) << "eyes above the nose tip";
        EXPECT_LT(y(26), y(35)) << "nose above the mouth";
        EXPECT_LT(y(41), y(54)) << "mouth above the chin";
        EXPECT_LT(x(15), x(12)) << "left eye: outer corner left of the inner one";
        EXPECT_LT(x(18), x(21)) << "right eye: inner corner left of the outer one";
        EXPECT_GT(x(47), x(61)) << "the contour starts at the right temple";
    }
    // The level models' shape means are the patch means; every trained weight is 0.
    const std::vector<int64_t>& mean62 = pack.find("l128_patchMeanShape")->values;
    const std::vector<int64_t>& model62 = pack.find("l128_shapeModel62")->values;
    // The patch mean is interleaved, while the model holds 62 x values and then 62 y values. Point
    // 3 is at 6 and 7 in the first, and at 3 and 65 in the second.
    for (int i = 0; i < 62; ++i) {
        EXPECT_EQ(model62[size_t(i)], mean62[size_t(2 * i)]);
        EXPECT_EQ(model62[size_t(62 + i)], mean62[size_t(2 * i + 1)]);
    }
    // The first 124 values are the mean just compared; everything after them is trained and so
    // must be 0.
    for (size_t i = 124; i < model62.size(); ++i) ASSERT_EQ(model62[i], 0);
    for (const char* zero :
         {"l96_pointRegressors", "l96_appearanceModel", "l96_sparse13Weights", "l128_trackingRegressorA",
          "l192_searchWeights", "haar320_mouthClassifiers", "pose_yawCoefficients"})
        for (int64_t v : pack.find(zero)->values) ASSERT_EQ(v, 0) << zero;
}

TEST(LocatorPack, MeanShapesAreCentredWhereThePatchIsTurned) {
    // The normalisation turns each patch about its centre after moving the face's centroid onto
    // the mean's; a mean centred elsewhere drifts with every leftover turn.
    struct Case {
        const char* name;
        int64_t side;
        // How many leading points the centroid is taken over. The 128 level stops at 47, which
        // leaves out the contour points 47 to 61.
        int used;
    } cases[] = {{"l96_patchMeanShape", 96, 62},
                 {"l128_patchMeanShape", 128, 47},
                 {"l192_patchMeanShape", 192, 62},
                 {"l320_patchMeanShape", 320, 62}};
    for (const Pack* pack : {&neutralPack(), &checkedInPack()})
    for (const Case& c : cases) {
        const std::vector<int64_t>& v = pack->find(c.name)->values;
        int64_t sx = 0, sy = 0;
        // The centre of a 96 pixel patch is 48 * 65536 = 96 * 32768 = 3145728. The allowed 64
        // units are 1/1024 pixel.
        for (int i = 0; i < c.used; ++i) sx += v[size_t(2 * i)], sy += v[size_t(2 * i + 1)];
        // 1/65536 pixel; the patch centre is side / 2.
        EXPECT_LE(std::llabs(sx / c.used - c.side * 32768), 64) << c.name;
        EXPECT_LE(std::llabs(sy / c.used - c.side * 32768), 64) << c.name;
    }
}

TEST(LocatorPack, NeutralPackIsRebuiltFromTheBundleAsCheckedIn) {
    const std::string bundle = sourceDir() + "/../shared/facedata";
    Pack fresh;
    try {
        fresh = buildNeutralPack(bundle);
    } catch (const PackError& e) {
        VM_SKIP_WITHOUT_DATA("no face data bundle beside the project: " << e.what());
    }
    // Compares formatted text, so table order, types and values must all agree, while comments and
    // spacing in the checked-in file do not matter because parsing drops them.
    EXPECT_EQ(formatPack(fresh), formatPack(neutralPack()));
}
