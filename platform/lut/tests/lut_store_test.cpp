// Table identifiers, folder scans, the built-in manifest and the cache.
#include "vmplat/lut/lut_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <fstream>
#include <functional>

#include "lut_text.h"

using namespace vmplat;

namespace {

// Checks how lookup tables are identified, found and loaded. A scanned table's identifier is the
// MD5 digest, in lowercase hex, of its path relative to the scanned root, while a manifest can
// bind a fixed identifier to a file. The fixture builds a folder tree on disk and points a
// LutStore at it. scanLookupTables then fills the user map (false) or the built-in map (true), and
// loadLookupTable reads a file by identifier through the chosen map and keeps a successful result.
// The order matters: a file written after a scan stays unknown until the next one.
TEST(Md5Hex, KnownDigests) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"Input/Warm/Golden.cube", "d6d8604e4dd0e190b456f9ef7de033a2"},
    };
    for (const auto& c : cases) EXPECT_EQ(md5Hex(c.first), c.second) << c.first;
    // The same file below the built-in folder is named without the "Input" folder.
    EXPECT_NE(md5Hex("Warm/Golden.cube"), md5Hex("Input/Warm/Golden.cube"));
}

TEST(LutIdFromGuid, HexDigitsInByteOrder) {
    std::uint8_t guid[16];
    // Multiplying by 17 repeats the hex digit of i: 10 * 17 = 170 = 0xaa. The last value, 15 * 17
    // = 255, still fits a byte.
    for (int i = 0; i < 16; ++i) guid[i] = static_cast<std::uint8_t>(i * 17);
    EXPECT_EQ(lutIdFromGuid(guid), "00112233445566778899aabbccddeeff");
    EXPECT_FALSE(isNullGuid(guid));
    std::uint8_t zero[16] = {};
    EXPECT_TRUE(isNullGuid(zero));
    // The all-zero guid still converts to a full 32-digit text, so a caller detects "no table"
    // with isNullGuid and not by testing for an empty identifier.
    EXPECT_EQ(lutIdFromGuid(zero), std::string(32, '0'));
}

// Gives each test its own temporary tree. The "plugin" and "looks" folders come into being only
// when write() puts a file below them, so a test that writes nothing hands the store two paths
// that do not exist.
class LutStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs with an
        // unusable root.
        ASSERT_TRUE(tmp_.isValid());
        root_ = tmp_.path().toStdString();
    }
    void write(const std::string& rel, const std::string& text) {
        const std::string path = root_ + "/" + rel;
        // An output stream does not create folders, so the parents are made first. The search for
        // '/' always succeeds because the path is joined with one.
        QDir().mkpath(QString::fromStdString(path.substr(0, path.rfind('/'))));
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before a store can read it.
        std::ofstream(path) << text;
    }
    std::string plugin() const { return root_ + "/plugin"; }
    std::string looks() const { return root_ + "/looks"; }

    // Removes the whole tree when the fixture is destroyed, after the test body and its local
    // stores are gone.
    QTemporaryDir tmp_;
    std::string root_;
};

TEST_F(LutStoreTest, UserScanNamesTablesByRelativePath) {
    write("looks/Input/Warm/Golden.cube", lut_text::cube(2));
    // The extension is matched without regard to case: this ".CUBE" file is expected in the map,
    // while the ".3dl" file next to it is not.
    write("looks/Output/Cool/Blue.CUBE", lut_text::cube(2));
    write("looks/Output/Cool/Other.3dl", lut_text::threeDl());
    write("looks/Input/Loose.cube", lut_text::cube(2));
    write("looks/Output/Film/Warm/Deep.cube", lut_text::cube(2));
    write("looks/Elsewhere/Ignored.cube", lut_text::cube(2));
    LutStore store(plugin(), looks());
    ASSERT_TRUE(store.scanLookupTables(false));
    const auto map = store.tableMap(false);
    std::map<std::string, std::string> expected;
    // The paths the look libraries hash: tables directly in "Input" and in folders at
    // any depth are offered there, so they are found here too. Folders beside "Input"
    // and "Output" are not part of the set.
    for (const char* rel : {"Input/Warm/Golden.cube", "Output/Cool/Blue.CUBE", "Input/Loose.cube",
                            "Output/Film/Warm/Deep.cube"})
        expected[md5Hex(rel)] = rel;
    // Comparing whole maps also catches surplus entries, so registering "Other.3dl" or
    // "Elsewhere/Ignored.cube" would fail here.
    EXPECT_EQ(map, expected);
    EXPECT_NE(store.loadLookupTable(md5Hex("Output/Film/Warm/Deep.cube"), false), nullptr);
    EXPECT_NE(store.loadLookupTable(md5Hex("Input/Loose.cube"), false), nullptr);
}

// Built-in identifiers hash the path below "plugin/lut", whatever the depth: "Base.cube" lies
// directly in it and "foliage/Green/Leaf.cube" two folders down.
TEST_F(LutStoreTest, BuiltinScanCoversBaseAndFoliageFolders) {
    write("plugin/lut/Warm/Golden.cube", lut_text::cube(2));
    write("plugin/lut/foliage/Green/Leaf.cube", lut_text::cube(2));
    write("plugin/lut/sky/Evening/Red.cube", lut_text::cube(2));
    write("plugin/lut/Base.cube", lut_text::cube(2));
    LutStore store(plugin(), looks());
    ASSERT_TRUE(store.scanLookupTables(true));
    const auto map = store.tableMap(true);
    for (const char* rel : {"Warm/Golden.cube", "foliage/Green/Leaf.cube", "sky/Evening/Red.cube", "Base.cube"}) {
        auto it = map.find(md5Hex(rel));
        // Must be the fatal form, because the next lines dereference the iterator.
        ASSERT_NE(it, map.end()) << rel;
        EXPECT_EQ(it->second, rel);
        EXPECT_NE(store.loadLookupTable(it->first, true), nullptr) << rel;
    }
    EXPECT_EQ(map.count(md5Hex("Input/Warm/Golden.cube")), 0u);
}

TEST_F(LutStoreTest, EmptyFoldersRegisterNothing) {
    LutStore store(plugin(), looks());
    EXPECT_FALSE(store.scanLookupTables(false));
    EXPECT_FALSE(store.scanLookupTables(true));
    EXPECT_TRUE(store.lutNames().empty());
}

TEST_F(LutStoreTest, LoadingTwiceReadsOnceAndFailuresAreNotCached) {
    write("looks/Input/Warm/Golden.cube", lut_text::cube(3));
    // The header promises 17 * 17 * 17 = 4913 entries but no data follows, so the scan registers
    // the file by name and only the read can fail.
    write("looks/Input/Warm/Broken.cube", "LUT_3D_SIZE 17\n");
    LutStore store(plugin(), looks());
    store.scanLookupTables(false);
    const std::string id = md5Hex("Input/Warm/Golden.cube");
    const LookupTable* a = store.loadLookupTable(id, false);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->gridSize, 3);
    // The same pointer comes back, so callers share one cached table and the file is not parsed
    // again.
    EXPECT_EQ(store.loadLookupTable(id, false), a);
    EXPECT_EQ(store.filesRead(), 1);

    const std::string broken = md5Hex("Input/Warm/Broken.cube");
    EXPECT_EQ(store.loadLookupTable(broken, false), nullptr);
    EXPECT_EQ(store.loadLookupTable(broken, false), nullptr);
    // One read for the good table plus one for each of the two failed attempts gives 3. A failure
    // is therefore retried on every request, which lets a repaired file load later.
    EXPECT_EQ(store.filesRead(), 3);

    EXPECT_EQ(store.loadLookupTable(std::string(32, '0'), false), nullptr);
    std::uint8_t guid[16] = {};
    EXPECT_EQ(store.loadLookupTableByGuid(guid, false), nullptr);
}

// The map still holds the identifier after the file is gone, so the null result comes from the
// failed open and not from the lookup.
TEST_F(LutStoreTest, FileRemovedAfterScanGivesNone) {
    write("looks/Output/Cool/Gone.cube", lut_text::cube(2));
    LutStore store(plugin(), looks());
    store.scanLookupTables(false);
    QFile::remove(QString::fromStdString(looks() + "/Output/Cool/Gone.cube"));
    EXPECT_EQ(store.loadLookupTable(md5Hex("Output/Cool/Gone.cube"), false), nullptr);
}

// Runs `body` in a child process: its exit code, or -1 when it did not end by itself (a
// guard against a read that blocks for good, which would hold the whole suite).
int inChild(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        // SIGALRM ends the child by default. It then counts as killed by a signal, WIFEXITED is
        // false and the parent gets -1 after 60 seconds at most.
        alarm(60);
        // _exit skips the exit handlers and the flushing of stdio buffers copied from the parent,
        // which would otherwise print pending test output twice. Only the low 8 bits of the code
        // reach the parent, so bodies return small non-negative numbers.
        _exit(body());
    }
    int status = 0;
    // The fork check has to come first: waitpid with -1 would wait for just any child.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A pipe or a folder named like a table is no table: the scan passes over both, and a
// table that became a pipe after the scan is refused at once instead of waiting for a
// writer that never comes.
TEST_F(LutStoreTest, OnlyRegularFilesAreTables) {
    write("looks/Output/Mixed/Good.cube", lut_text::cube(2));
    write("looks/Output/Mixed/Late.cube", lut_text::cube(2));
    ASSERT_EQ(mkfifo((looks() + "/Output/Mixed/Pipe.cube").c_str(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(looks() + "/Output/Mixed/Folder.cube")));
    LutStore store(plugin(), looks());
    store.scanLookupTables(false);
    std::vector<std::string> names = store.lutNames();
    std::vector<std::string> expected = {md5Hex("Output/Mixed/Good.cube"), md5Hex("Output/Mixed/Late.cube")};
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    const std::string late = looks() + "/Output/Mixed/Late.cube";
    // mkfifo fails when the name already exists, so the regular file is removed before the pipe
    // takes its place. The store's map still lists the name.
    ASSERT_EQ(std::remove(late.c_str()), 0);
    ASSERT_EQ(mkfifo(late.c_str(), 0600), 0);
    // A failed expectation inside the child would not reach the parent's test result, so each
    // check reports through its own exit code: 2 for the replaced file, 3 for the pipe that was
    // never registered, 4 for the direct read, 5 for the good table.
    const int code = inChild([&] {
        if (store.loadLookupTable(md5Hex("Output/Mixed/Late.cube"), false) != nullptr) return 2;
        if (store.loadLookupTable(md5Hex("Output/Mixed/Pipe.cube"), false) != nullptr) return 3;
        // Calls the reader without the store, which shows that the refusal sits in readLookupTable
        // itself and does not depend on what the scan registered.
        LookupTable direct;
        direct.path = looks() + "/Output/Mixed/Pipe.cube";
        if (readLookupTable(direct, "cube") != kLutReadFailed) return 4;
        // A regular table must still load, otherwise a store that refuses everything would pass
        // the checks above.
        return store.loadLookupTable(md5Hex("Output/Mixed/Good.cube"), false) != nullptr ? 0 : 5;
    });
    EXPECT_EQ(code, 0) << "-1: a read waited on a pipe";
}

TEST_F(LutStoreTest, NamesAreSortedAndScannedOnDemand) {
    write("looks/Input/A/One.cube", lut_text::cube(2));
    write("looks/Output/B/Two.cube", lut_text::cube(2));
    write("looks/Output/C/Three.cube", lut_text::cube(2));
    LutStore store(plugin(), looks());
    // No scan has run yet, so lutNames has to start one itself to find the three tables.
    const auto names = store.lutNames();
    ASSERT_EQ(names.size(), 3u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // Once the map holds tables a new file is seen only after a new scan.
    write("looks/Output/C/Four.cube", lut_text::cube(2));
    EXPECT_EQ(store.lutNames().size(), 3u);
    store.scanLookupTables(false);
    EXPECT_EQ(store.lutNames().size(), 4u);
}

TEST_F(LutStoreTest, ManifestServesFixedIdentifiers) {
    write("plugin/lut/ours/nd.cube", lut_text::cube(2));
    write("plugin/lut/ours/other.3dl", lut_text::threeDl());
    // Each entry is an identifier, a space and a path relative to "plugin/lut"; a line starting
    // with "#" is a comment. The last three entries are bad in different ways: a path that climbs
    // out of the folder, an absolute path and a malformed identifier. None of them may stop the
    // good entries from loading.
    write("plugin/lut/builtin-tables.txt",
          std::string("# fixed identifiers\n") + builtin_lut::kNeutralDensity + " ours/nd.cube\n" +
              builtin_lut::kVibrancy + " ours/other.3dl\n" + builtin_lut::kFinishTintLow +
              " ../escape.cube\n" + builtin_lut::kFinishTintHigh + " /etc/passwd\n" +
              "not-an-id ours/nd.cube\n");
    // This is where "../escape.cube" would lead. Because the file exists and is well formed, the
    // null result below means the path was refused, not that nothing was there.
    write("plugin/escape.cube", lut_text::cube(2));
    LutStore store(plugin(), looks());
    ASSERT_TRUE(store.scanLookupTables(true));
    const LookupTable* nd = store.loadLookupTable(builtin_lut::kNeutralDensity, true);
    ASSERT_NE(nd, nullptr);
    EXPECT_EQ(nd->gridSize, 2);
    // A manifest entry may name any of the four formats, though a scan registers only ".cube".
    const LookupTable* other = store.loadLookupTable(builtin_lut::kVibrancy, true);
    ASSERT_NE(other, nullptr);
    // The ".3dl" text has 17 values in its range header and 17 cubed data lines, hence the grid
    // size.
    EXPECT_EQ(other->gridSize, 17);
    EXPECT_EQ(store.loadLookupTable(builtin_lut::kFinishTintLow, true), nullptr);
    EXPECT_EQ(store.loadLookupTable(builtin_lut::kFinishTintHigh, true), nullptr);
    // The table from the manifest is a user-set miss: the sets have separate maps.
    LutStore fresh(plugin(), looks());
    fresh.scanLookupTables(true);
    EXPECT_EQ(fresh.loadLookupTable(builtin_lut::kNeutralDensity, false), nullptr);
}

// The tables that the build generates cover every fixed identifier.
TEST(BuiltinTables, EveryFixedIdentifierLoads) {
    // The environment variable wins over the folder compiled in, so the same test binary can be
    // run against another plugin folder. With neither, the test is skipped and does not fail.
    const char* bin = std::getenv("VM_PLUGIN_DIR");
#ifdef VM_TREE_PLUGIN_DIR
    if (bin == nullptr) bin = VM_TREE_PLUGIN_DIR;
#endif
    if (bin == nullptr) GTEST_SKIP() << "VM_PLUGIN_DIR not set";
    LutStore store(bin, "");
    ASSERT_TRUE(store.scanLookupTables(true));
    const char* ids[] = {
        builtin_lut::kNeutralDensity,       builtin_lut::kVibrancy,
        builtin_lut::kFinishSaturationLow,  builtin_lut::kFinishSaturationHigh,
        builtin_lut::kFinishTemperatureLow, builtin_lut::kFinishTemperatureHigh,
        builtin_lut::kFinishTintLow,        builtin_lut::kFinishTintHigh,
        builtin_lut::kFinishVibrancyLow,    builtin_lut::kFinishVibrancyHigh,
        "9b898c586addc5d7f27a03b2790523f4", "1e4b9d7a94e52ea08ee4114e99cd5b2f",
        "7215dd55be396c262099798f7d37f084", "acbcb87325e4eeab427daab1ddb6bda3",
        "a150dd7b4dd12da3fa540df95dde938f", "a5dc5b180d3e730407cdf780dd7e3a8c",
        "c38430dc8256b608db843e07b649dd98",
    };
    for (const char* id : ids) {
        const LookupTable* t = store.loadLookupTable(id, true);
        ASSERT_NE(t, nullptr) << id;
        // Two points per axis is the least that spans a range.
        EXPECT_GE(t->gridSize, 2);
        EXPECT_LE(t->gridSize, 16);
    }
}

}  // namespace
