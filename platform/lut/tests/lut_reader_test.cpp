// The four table readers: statuses, grid sizes, entry order, and malformed input.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "lut_text.h"
#include "vmplat/lut/lookup_table.h"

using namespace vmplat;

namespace {

// Feeds table texts in four notations to the parser and checks the status, the grid size and where
// entries land. Most texts come from lut_text; the local helpers write the malformed ones, and the
// table of cases pairs each text with its expected outcome. A status other than kLutOk goes with a
// grid of 0 and no entries, and the tests rely on that link throughout, also when a table object
// is used again after a successful load. Later tests give each channel its own scale to reveal
// swapped axes, damage valid texts byte by byte, and read from disk.
struct ReaderCase {
    const char* name;
    std::string type;
    std::string text;
    std::int32_t status;
    int grid;
};

// The eight data rows are complete for size 2; what is absent is the blank line that ends the
// header, so the rows are not accepted as data.
std::string cubeWithoutBlankBeforeData() {
    std::string s = "LUT_3D_SIZE 2\nTITLE \"x\"\nDOMAIN_MIN 0 0 0\n";
    for (int i = 0; i < 8; ++i) s += "0.5 0.5 0.5\n";
    return s;
}

// The blank line and the eight rows are in place here, so the unaccepted DOMAIN_RANGE line is what
// makes the read fail.
std::string cubeBadDomain() {
    std::string s = "LUT_3D_SIZE 2\nTITLE \"x\"\nDOMAIN_RANGE 0 1\n\n";
    for (int i = 0; i < 8; ++i) s += "0.5 0.5 0.5\n";
    return s;
}

// A table of one value everywhere but one entry, in each reader's own notation.
std::string cubeWith(const char* value, bool everywhere) {
    std::string s = "LUT_3D_SIZE 16\nTITLE \"x\"\n\n";
    // Size 16 needs 4096 rows. Unless the value goes everywhere, it replaces row 1234 alone, so a
    // check that looks just at the first or last entries would miss it.
    for (int i = 0; i < 16 * 16 * 16; ++i)
        s += (everywhere || i == 1234) ? std::string(value) + "\n" : std::string("0.5 0.5 0.5\n");
    return s;
}

// The special value sits in the last of the eight rows, so the check has to reach the end of the
// data.
std::string datWith(const char* value) {
    std::string s = "3DLUTSIZE 2\n";
    for (int i = 0; i < 8; ++i) s += i == 7 ? std::string(value) + "\n" : std::string("0.5 0.5 0.5\n");
    return s;
}

// Here the special value comes first. The count after "in" is the number of entries, 8 for a grid
// of 2, not the size of one axis.
std::string m3dWith(const char* value) {
    std::string s = "in 8\nout 2\nvalues r g b\n";
    for (int i = 0; i < 8; ++i) s += i == 0 ? std::string(value) + "\n" : std::string("1 0 1\n");
    return s;
}

// GoogleTest finds this function by argument lookup, so it must stay in the namespace of
// ReaderCase. Without it, failure messages would show the parameter as raw bytes.
void PrintTo(const ReaderCase& c, std::ostream* os) {
    *os << c.name;
}

class ReaderCases : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderCases, StatusAndGrid) {
    const ReaderCase& c = GetParam();
    LookupTable t;
    EXPECT_EQ(parseLookupTableText(t, c.type, c.text), c.status);
    EXPECT_EQ(t.gridSize, c.grid);
    // A failed read must leave neither a size nor entries, so that callers can't mistake a partly
    // read table for a usable one.
    if (c.status == kLutOk)
        EXPECT_EQ(t.entries.size(), LookupTable::gridEntryCount(c.grid));
    else
        EXPECT_TRUE(t.entries.empty());
}

// kLutUnsupported marks a type or grid size that isn't handled, such as "csp" or 17 in a cube
// file; kLutReadFailed marks content that can't be read. For m3d, 4096 entries give a grid of 16
// because 16 * 16 * 16 = 4096, and 4097 is refused. The text 1e39 exceeds the largest float, about
// 3.4e38, and becomes infinity, while 1e30 fits and is kept. The names become part of the test
// names, so they must be unique and free of punctuation.
INSTANTIATE_TEST_SUITE_P(
    Files, ReaderCases,
    ::testing::Values(
        ReaderCase{"cube16", "cube", lut_text::cube(16), kLutOk, 16},
        ReaderCase{"cube2", "cube", lut_text::cube(2), kLutOk, 2},
        ReaderCase{"cube17", "cube", lut_text::cube(17), kLutUnsupported, 0},
        ReaderCase{"cube1", "cube", lut_text::cube(2, lut_text::identity, "1"), kLutUnsupported, 0},
        ReaderCase{"cubeHexSize", "cube", lut_text::cube(16, lut_text::identity, "0x10"), kLutOk, 16},
        ReaderCase{"cubeNoBlankBeforeData", "cube", cubeWithoutBlankBeforeData(), kLutReadFailed, 0},
        ReaderCase{"cubeBadDomain", "cube", cubeBadDomain(), kLutReadFailed, 0},
        ReaderCase{"cubeNoSize", "cube", "TITLE \"x\"\n\n0 0 0\n", kLutReadFailed, 0},
        ReaderCase{"cubeSizeNeedsSpace", "cube", "LUT_3D_SIZE\t2\n", kLutReadFailed, 0},
        ReaderCase{"cubeShort", "cube", lut_text::cube(2).substr(0, lut_text::cube(2).size() - 12),
                   kLutReadFailed, 0},
        ReaderCase{"cubeTwoValues", "cube", "LUT_3D_SIZE 2\nT\n\n0 0\n", kLutReadFailed, 0},
        ReaderCase{"datNoHeader", "dat", lut_text::dat(33, false), kLutOk, 33},
        ReaderCase{"datHeader8", "dat", lut_text::dat(8, true), kLutOk, 8},
        ReaderCase{"datHeader17", "dat", lut_text::dat(17, true), kLutUnsupported, 0},
        ReaderCase{"datShort", "dat", "3DLUTSIZE 2\n0 0 0\n1 1 1\n", kLutReadFailed, 0},
        ReaderCase{"datEmpty", "dat", "# nothing\n\n", kLutReadFailed, 0},
        ReaderCase{"3dl", "3dl", lut_text::threeDl(), kLutOk, 17},
        ReaderCase{"3dlHeaderOnly", "3dl", "0 1023\n", kLutReadFailed, 0},
        ReaderCase{"3dlEmpty", "3dl", "", kLutReadFailed, 0},
        ReaderCase{"m3d4096", "m3d", lut_text::m3d(4096, 4096), kLutOk, 16},
        ReaderCase{"m3d4097", "m3d", lut_text::m3d(4097, 4096), kLutReadFailed, 0},
        ReaderCase{"m3dRange4097", "m3d", lut_text::m3d(8, 4097), kLutReadFailed, 0},
        ReaderCase{"m3dCount1", "m3d", lut_text::m3d(1, 4096), kLutReadFailed, 0},
        ReaderCase{"m3dNoValues", "m3d", "in 8\nout 2\n", kLutReadFailed, 0},
        ReaderCase{"m3dShort", "m3d", lut_text::m3d(8, 2, "r g b", 7), kLutReadFailed, 0},
        ReaderCase{"m3dBlankLineIsData", "m3d", "in 8\nout 2\nvalues r g b\n\n0 0 0\n", kLutReadFailed, 0},
        ReaderCase{"otherType", "csp", lut_text::cube(2), kLutUnsupported, 0},
        // Values that make no colour: a look of them would turn the photo black or flat.
        ReaderCase{"cubeAllNaN", "cube", cubeWith("nan nan nan", true), kLutReadFailed, 0},
        ReaderCase{"cubeInfinities", "cube", cubeWith("inf -inf 1e30", true), kLutReadFailed, 0},
        ReaderCase{"cubeOneNaN", "cube", cubeWith("0.5 NAN 0.5", false), kLutReadFailed, 0},
        ReaderCase{"cubeOverflowToInf", "cube", cubeWith("0.5 0.5 1e39", false), kLutReadFailed, 0},
        ReaderCase{"cubeLargeFiniteKept", "cube", cubeWith("0.5 0.5 1e30", false), kLutOk, 16},
        ReaderCase{"datNaN", "dat", datWith("-nan 0 0"), kLutReadFailed, 0},
        ReaderCase{"datInf", "dat", datWith("0 -infinity 0"), kLutReadFailed, 0},
        ReaderCase{"m3dNaN", "m3d", m3dWith("0 0 nan"), kLutReadFailed, 0}),
    [](const ::testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.name); });

// The scales 0.1, 0.01 and 0.001 tell the axes apart. If blue ran fastest, at(0, 1, 2) would
// receive the entry written for red 2 and blue 0, and its blue would be 0 instead of 0.002.
TEST(CubeReader, RedRunsFastestAndDomainLinesAreAccepted) {
    auto fn = [](int r, int g, int b, int) { return LutRgb{r * 0.1f, g * 0.01f, b * 0.001f}; };
    LookupTable t;
    ASSERT_EQ(parseLookupTableText(t, "cube", lut_text::cube(3, fn)), kLutOk);
    EXPECT_FLOAT_EQ(t.at(2, 1, 0).r, 0.2f);
    EXPECT_FLOAT_EQ(t.at(2, 1, 0).g, 0.01f);
    EXPECT_FLOAT_EQ(t.at(0, 1, 2).b, 0.002f);
}

// Two whole files are joined; the second size line discards the 8 entries read before it, and the
// result has the grid of 3.
TEST(CubeReader, LaterSizeLineStartsAgain) {
    const std::string text = lut_text::cube(2) + lut_text::cube(3);
    LookupTable t;
    ASSERT_EQ(parseLookupTableText(t, "cube", text), kLutOk);
    EXPECT_EQ(t.gridSize, 3);
    // A later section with a bad size fails the whole file.
    EXPECT_EQ(parseLookupTableText(t, "cube", lut_text::cube(2) + lut_text::cube(17)), kLutUnsupported);
    // The table still held the grid of 3 from the first parse, so this also shows that a failure
    // clears earlier contents.
    EXPECT_FALSE(t.hasGrid());
}

// Entry (2, 0, 1) is row 2 * 9 + 0 * 3 + 1 = 19, counted from 0. Read with red fastest, the same
// position would take row 11, written for red 1 and blue 2, and give 0.1 and 0.002.
TEST(DatReader, BlueRunsFastest) {
    auto fn = [](int r, int g, int b, int) { return LutRgb{r * 0.1f, g * 0.01f, b * 0.001f}; };
    LookupTable t;
    ASSERT_EQ(parseLookupTableText(t, "dat", lut_text::dat(3, true, fn)), kLutOk);
    EXPECT_FLOAT_EQ(t.at(2, 0, 1).r, 0.2f);
    EXPECT_FLOAT_EQ(t.at(2, 0, 1).b, 0.001f);
}

// Grid steps are 256 apart in the file, so index 16 gives 4096 / 4096 = 1.0 and index 8 gives 0.5.
// Dividing by 4095 instead would put the top entry slightly above 1.
TEST(ThreeDlReader, ValuesAreScaledBy4096) {
    LookupTable t;
    ASSERT_EQ(parseLookupTableText(t, "3dl", lut_text::threeDl()), kLutOk);
    EXPECT_FLOAT_EQ(t.at(16, 8, 1).r, 16 * 256 / 4096.0f);
    EXPECT_FLOAT_EQ(t.at(16, 8, 1).g, 8 * 256 / 4096.0f);
    EXPECT_FLOAT_EQ(t.at(16, 8, 1).b, 256 / 4096.0f);
}

// Values are divided by the "out" count less one: with 4096, a stored 15 becomes 15 / 4095, and
// with 3, a stored 2 becomes 1.0 and a stored 1 becomes 0.5. The second text has 27 entries, hence
// a grid of 3.
TEST(M3dReader, RangeScalesAndColumnOrderIsFollowed) {
    LookupTable t;
    ASSERT_EQ(parseLookupTableText(t, "m3d", lut_text::m3d(4096, 4096)), kLutOk);
    EXPECT_FLOAT_EQ(t.at(15, 3, 1).r, 15 / 4095.0f);
    EXPECT_FLOAT_EQ(t.at(15, 3, 1).g, 3 / 4095.0f);
    EXPECT_FLOAT_EQ(t.at(15, 3, 1).b, 1 / 4095.0f);
    // Columns written blue, green, red come back as red, green, blue.
    ASSERT_EQ(parseLookupTableText(t, "m3d", lut_text::m3d(27, 3, "b g r")), kLutOk);
    EXPECT_EQ(t.gridSize, 3);
    EXPECT_FLOAT_EQ(t.at(2, 1, 0).r, 1.0f);
    EXPECT_FLOAT_EQ(t.at(2, 1, 0).g, 0.5f);
    EXPECT_FLOAT_EQ(t.at(2, 1, 0).b, 0.0f);
}

TEST(Readers, LongLinesArriveInPieces) {
    // A comment longer than the line buffer continues as a second line that is neither
    // blank nor a comment; in the header of a ".dat" file that piece is the first data line.
    std::string text = "#" + std::string(600, 'x') + "\n" + lut_text::dat(2, true);
    LookupTable t;
    // The expected failure depends on the line buffer being shorter than the comment; a buffer
    // that holds all 601 characters would change this result.
    EXPECT_EQ(parseLookupTableText(t, "dat", text), kLutReadFailed);
}

// Every prefix of a valid file, and every file with one byte changed, either loads a
// whole grid or fails with a status; nothing reads outside the input.
TEST(Readers, TruncatedAndDamagedFilesNeverCrash) {
    // The prefix loop parses a text once per length, so its cost grows with the square of the
    // size. Cutting the 3dl text to 900 characters keeps it at 901 prefixes, plus 300 positions
    // with nine replacements each.
    const std::pair<std::string, std::string> files[] = {
        {"cube", lut_text::cube(2)},
        {"dat", lut_text::dat(2, true)},
        {"m3d", lut_text::m3d(8, 2)},
        {"3dl", lut_text::threeDl().substr(0, 900)},
    };
    // The bytes aim at different parts of a reader: line ends and comments shift where data
    // begins, while digits, signs, points and exponents change numbers. The zero byte stays inside
    // the string, which carries its own length.
    const char junk[] = {'\0', '\n', ' ', '#', 'x', '-', '9', 'e', '.'};
    for (const auto& f : files) {
        // The range includes length 0 and the whole text, so both the empty input and the
        // undamaged file are covered.
        for (std::size_t len = 0; len <= f.second.size(); ++len) {
            LookupTable t;
            const std::int32_t s = parseLookupTableText(t, f.first, f.second.substr(0, len));
            EXPECT_TRUE(s == kLutOk || s == kLutReadFailed || s == kLutUnsupported) << f.first << " " << len;
            EXPECT_EQ(s == kLutOk, t.hasGrid());
        }
        for (std::size_t pos = 0; pos < f.second.size(); pos += 3) {
            for (char c : junk) {
                std::string damaged = f.second;
                damaged[pos] = c;
                LookupTable t;
                const std::int32_t s = parseLookupTableText(t, f.first, damaged);
                EXPECT_EQ(s == kLutOk, t.hasGrid());
            }
        }
    }
}

TEST(ReadLookupTable, FilesFromDisk) {
    const std::string dir = ::testing::TempDir();
    // The stream below is a temporary, so the file is flushed and closed at the end of that
    // statement, before readLookupTable opens it.
    const std::string good = dir + "/reader_good.cube";
    { std::ofstream(good) << lut_text::cube(4); }
    LookupTable t;
    t.path = good;
    EXPECT_EQ(readLookupTable(t, "cube"), kLutOk);
    EXPECT_EQ(t.gridSize, 4);
    // The path still names a readable file, so it is the type argument, not the file name, that
    // leads to the refusal.
    EXPECT_EQ(readLookupTable(t, "look"), kLutUnsupported);
    // A file that can't be opened gives the same status as malformed content, so callers can't
    // tell the two apart by it.
    t.path = dir + "/no_such_table.cube";
    EXPECT_EQ(readLookupTable(t, "cube"), kLutReadFailed);
    // The failure status is the 32-bit pattern, negative as int32.
    EXPECT_EQ(static_cast<std::uint32_t>(kLutReadFailed), 0xBEBBB1B7u);
    EXPECT_LT(kLutReadFailed, 0);
    // The path in t now names the missing file, so the file written above is removed through its
    // own variable.
    std::remove(good.c_str());
}

// The result is in lower case and empty for unknown types. In "x.cube.txt" the last dot decides,
// and "txt" is not a table type; in "dir.cube/file" the dot belongs to the folder, so it must not
// be taken as the start of an extension.
TEST(LutType, ExtensionFromLastDotIgnoringCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"a/b/Golden.cube", "cube"},
        {"X.CUBE", "cube"},
        {"x.3DL", "3dl"},
        {"x.dat", "dat"},
        {"x.M3d", "m3d"},
        {"x.cube.txt", ""},
        {"cube", ""},
        {"dir.cube/file", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(lutTypeOfPath(c.first), c.second) << c.first;
}

}  // namespace
