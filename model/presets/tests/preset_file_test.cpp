/*
 * Tests reading and writing preset documents on disk: catalogues with groups, the single last-used
 * preset and the export into a file shared with a sibling program. The fixture gives every test an
 * empty folder of its own, in which the helpers place raw bytes and read them back, so that
 * results are judged by file contents as well as by loaded objects. One rule runs through the
 * failure tests: a refused call returns false, and the existing file or the caller's object stays
 * as it was. Write failures are brought about by injected errors, a full disk and a kill at the
 * rename.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>

#include "TestHome.h"
#include "XmlHelpers.h"
#include "presets/PresetFile.h"
#include "vmsys/files_testing.h"

namespace {

// An unreadable file and an empty one both give an empty array, so comparing with non-empty bytes
// fails in either case.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns void because ASSERT_TRUE returns from the enclosing function without a value. A failure
// ends only this helper; the calling test goes on and fails at its own checks.
void writeAll(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QSharedPointer<Preset> named(const QString& name, int uid) {
    auto p = QSharedPointer<Preset>::create();
    // Only an English name is set; the other texts stay as in a new preset.
    p->setNames({{"en", name}});
    p->setUid(uid);
    return p;
}

class PresetFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Named after the running test, so that two tests can both use kept.preset without meeting
        // each other's file.
        dir_ = testhome::path(
            QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Cleared first, as the same test may run again in one process and would otherwise find
        // its earlier files. Several tests compare the complete folder listing.
        QDir(dir_).removeRecursively();
        QDir().mkpath(dir_);
    }
    QString file(const char* name) const { return dir_ + "/" + name; }
    QString dir_;
};

TEST_F(PresetFileTest, CatalogueRoundTripWritesGroupsFirst) {
    PresetCollection collection;
    auto group = std::make_unique<PresetGroup>("Mine");
    group->appendPreset(named("in group", 1));
    // The collection owns the group from here on and the local pointer is null, so the preset had
    // to be appended before this line.
    collection.groups.push_back(std::move(group));
    collection.presets.append(named("loose", 2));

    const QString path = file("user.preset");
    QString error;
    ASSERT_TRUE(writePresetFile(path, collection, &error)) << error.toStdString();
    const QByteArray bytes = readAll(path);
    // Pins the start of the document byte for byte: the root is followed at once by the group,
    // with no line break, although a loose preset was added too.
    EXPECT_TRUE(bytes.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><profiles><group>"))
        << bytes.toStdString();
    EXPECT_FALSE(bytes.contains("\n    <"));  // no indentation

    PresetCollection read;
    ASSERT_TRUE(readPresetFile(path, false, true, read, &error)) << error.toStdString();
    ASSERT_EQ(read.groups.size(), 1u);
    ASSERT_EQ(read.presets.size(), 1);
    EXPECT_TRUE(read.groups[0]->equals(*collection.groups[0]));
    EXPECT_TRUE(read.presets[0]->equals(collection.presets[0]));
    EXPECT_FALSE(read.presets[0]->hasGroup());
    // Matches the false passed to the read: being built in is decided by the caller, not stored as
    // a fact of the file.
    EXPECT_FALSE(read.groups[0]->isBuiltIn());
}

TEST_F(PresetFileTest, BadDocumentsGiveAnErrorAndChangeNothing) {
    struct Case {
        const char* what;
        QByteArray bytes;
        const char* errorPart;
    };
    const Case cases[] = {
        {"not XML", "this is not xml", "line"},
        {"empty", "", "line"},
        {"wrong root", "<?xml version=\"1.0\"?><profile><uid>1</uid></profile>", "not a preset file"},
        {"broken after a group",
         "<profiles><group><names/><profile><uid>1</uid></profile></group><profile><uid>2</profile></"
         "profiles>",
         "line"},
        {"trailing garbage", "<profiles><profile/></profiles><extra/>", "line"},
        {"unclosed root", "<profiles><profile/>", "line"},
    };
    // The case broken after a group matters most: its first group is complete, so a reader that
    // filled the caller's collection while parsing would leave that group behind.
    for (const Case& c : cases) {
        const QString path = file("bad.preset");
        writeAll(path, c.bytes);
        PresetCollection loaded;
        // A marker for both kinds of damage: the checks below expect exactly this preset with uid
        // 99, so neither clearing the collection nor adding to it goes unnoticed.
        loaded.presets.append(named("already loaded", 99));
        QString error;
        EXPECT_FALSE(readPresetFile(path, false, true, loaded, &error)) << c.what;
        // Malformed XML is reported with its line. The wrong root is well-formed XML, so it gets a
        // message of its own.
        EXPECT_TRUE(error.contains(c.errorPart)) << c.what << ": " << error.toStdString();
        EXPECT_TRUE(error.contains(path)) << c.what;
        // Stops the test here, since the next line indexes the first preset.
        ASSERT_EQ(loaded.presets.size(), 1) << c.what;
        EXPECT_EQ(loaded.presets[0]->uid(), 99) << c.what;
        EXPECT_TRUE(loaded.groups.empty()) << c.what;
    }
    PresetCollection loaded;
    QString error;
    EXPECT_FALSE(readPresetFile(file("missing.preset"), false, true, loaded, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(PresetFileTest, UnknownChildrenAndAttributesAreSkipped) {
    const QString path = file("tolerant.preset");
    // Uses Windows line ends, indentation and an element the format does not know, all of which
    // must be passed over on the way to the one profile.
    writeAll(path,
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<profiles selectedprofile=\"3\">\r\n"
             "    <comment>x</comment>\r\n    <profile>\r\n        <uid>3</uid>\r\n    "
             "</profile>\r\n</profiles>\r\n");
    PresetCollection read;
    QString error;
    ASSERT_TRUE(readPresetFile(path, true, true, read, &error)) << error.toStdString();
    ASSERT_EQ(read.presets.size(), 1);
    EXPECT_EQ(read.presets[0]->uid(), 3);
    // The flag comes from the second argument, true here; nothing in the document says so.
    EXPECT_TRUE(read.presets[0]->isBuiltIn());

    // The attribute is read and ignored, never written.
    ASSERT_TRUE(writePresetFile(path, read, &error));
    EXPECT_FALSE(readAll(path).contains("selectedprofile"));
}

TEST_F(PresetFileTest, WriteFailureIsReportedAndTheOldFileKept) {
    const QString path = file("kept.preset");
    writeAll(path, "<profiles/>");
    // The folder becomes a file's child: the temporary file cannot be created.
    const QString blocked = file("blocker") + "/sub/x.preset";
    // With a plain file at this path, no folder can be created below it.
    writeAll(file("blocker"), "I am a file");
    QString error;
    EXPECT_FALSE(writePresetFile(blocked, PresetCollection{}, &error));
    EXPECT_FALSE(error.isEmpty());

    // A read-only folder cannot take the temporary file either; the old file stays.
    if (::getuid() != 0) {
        // Root passes over permission bits, hence the check above. The folder takes no new files
        // now, but kept.preset itself could still be opened for writing, so a writer that
        // overwrote it in place would be found out.
        QFile::setPermissions(dir_, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        EXPECT_FALSE(writePresetFile(path, PresetCollection{}, &error));
        // Write permission comes back before the contents are checked, so that the folder can be
        // removed later. The expectation above does not leave the test, so this line is reached
        // even when it fails.
        QFile::setPermissions(dir_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        EXPECT_EQ(readAll(path), QByteArray("<profiles/>"));
    }
}

TEST_F(PresetFileTest, WritingReplacesTheFileWhole) {
    const QString path = file("whole.preset");
    // Far longer than the new document, so writing over it without cutting it off would leave a
    // tail of x.
    writeAll(path, QByteArray(100000, 'x'));
    PresetCollection collection;
    collection.presets.append(named("only", 1));
    QString error;
    ASSERT_TRUE(writePresetFile(path, collection, &error));
    const QByteArray bytes = readAll(path);
    // Looks for eleven x in a row, because a single x also occurs in the XML declaration.
    EXPECT_FALSE(bytes.contains('x' + QByteArray(10, 'x')));
    EXPECT_TRUE(bytes.endsWith("</profiles>\n") || bytes.endsWith("</profiles>"))
        << bytes.right(20).toStdString();
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(dir_).entryList(QDir::Files), QStringList({"whole.preset"}));
}

// Each call of the write refused with the errors users meet (injected, as root makes
// no read-only folder): false with the reason, the old file byte-identical and nothing
// left beside it. Every preset document goes through this one writer.
TEST_F(PresetFileTest, AFailedWriteKeepsTheOldFileWhole) {
    using vmsys::files::Step;
    struct Case {
        // The call to be refused, the error it returns, and the words the user's message must then
        // contain.
        Step step;
        int error;
        const char* reason;
    };
    const Case cases[] = {{Step::Create, EROFS, "read-only"},
                          {Step::Write, ENOSPC, "no space left"},
                          {Step::Flush, ENOSPC, "no space left"},
                          {Step::Sync, EIO, "input/output"},
                          {Step::Rename, EROFS, "read-only"}};
    const QString path = file("kept.preset");
    const QByteArray old = "<?xml version=\"1.0\"?><profiles><profile><uid>7</uid></profile></profiles>";
    PresetCollection collection;
    // Large enough that the document goes out in more than one write.
    for (int i = 0; i < 300; ++i) collection.presets.append(named(QStringLiteral("preset %1").arg(i), i));
    for (const Case& c : cases) {
        // Written anew for each case, so that damage done in one does not show up in the next.
        writeAll(path, old);
        // Lives for one pass of the loop and is created after the old file is in place, so it
        // concerns the write under test only.
        vmsys::files::testing::FaultPlan plan(c.step, c.error);
        QString error;
        EXPECT_FALSE(writePresetFile(path, collection, &error)) << vmsys::files::stepName(c.step);
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << error.toStdString();
        EXPECT_TRUE(error.contains(path)) << error.toStdString();
        EXPECT_TRUE(readAll(path) == old) << vmsys::files::stepName(c.step);
        // Hidden files are listed too: entryList leaves them out by default, and a leftover
        // temporary file may be hidden.
        EXPECT_EQ(QDir(dir_).entryList(QDir::Files | QDir::Hidden), QStringList({"kept.preset"}));
    }
}

// The disk fills up while the file is written: the write is refused by the kernel after
// part of the document went out. Run in a child that sees a small tmpfs.
TEST_F(PresetFileTest, AFullDiskKeepsTheOldFileWhole) {
    VMSYS_ON_SMALL_DISK(108, disk);
    const QString path = disk + "/whole.preset";
    // Takes up much of the small disk. The old file has to stay until the rename, so the new
    // document must fit beside it and does not.
    writeAll(path, QByteArray(100000, 'x'));
    PresetCollection collection;
    for (int i = 0; i < 20; ++i) collection.presets.append(named(QStringLiteral("preset %1").arg(i), i));
    QString error;
    EXPECT_FALSE(writePresetFile(path, collection, &error));
    EXPECT_TRUE(error.contains(QLatin1String("no space left"))) << error.toStdString();
    // Compared as a bool to print only the last 40 bytes on failure instead of all 100000.
    EXPECT_TRUE(readAll(path) == QByteArray(100000, 'x')) << readAll(path).right(40).toStdString();
    EXPECT_EQ(QDir(disk).entryList(QDir::Files | QDir::Hidden), QStringList({"whole.preset"}));
}

TEST_F(PresetFileTest, AKillAtTheRenameKeepsTheOldFile) {
    // The body has two roles. With a crash folder set, it only writes over user.preset in that
    // folder with the kill armed, then returns. Without one, it prepares the old file, has the
    // killed write carried out on its folder and examines what is left.
    const QString crash = vmsys::files::testing::crashFolder();
    if (!crash.isEmpty()) {
        PresetCollection collection;
        collection.presets.append(named("new", 2));
        vmsys::files::testing::armKillAtRename();
        writePresetFile(crash + "/user.preset", collection);
        // Reached only if the write came back, so the mark shows that the kill did not take place.
        vmsys::files::testing::markWritten();
        return;
    }
    const QString path = file("user.preset");
    PresetCollection collection;
    collection.presets.append(named("old", 1));
    ASSERT_TRUE(writePresetFile(path, collection));
    // Taken after a normal write, so the comparison is with a document this writer produced
    // itself.
    const QByteArray old = readAll(path);
    VMSYS_EXPECT_KILLED_AT_RENAME(dir_);
    EXPECT_EQ(readAll(path), old);
    // The user folder's scan reads visible files only: what the killed write left is hidden.
    EXPECT_EQ(QDir(dir_).entryList(QDir::Files), QStringList({"user.preset"}));
}

TEST_F(PresetFileTest, LastUsedPreset) {
    const QString path = file("lastused.preset");
    auto preset = named("last", 12);
    // Differs from a new preset, so that the round trip cannot pass by returning default
    // parameters.
    preset->layerParams(0)->TCCOn = 1;
    QString error;
    ASSERT_TRUE(writeLastUsedPreset(path, *preset, &error)) << error.toStdString();
    // The root is the profile itself, not a list of profiles, which is why a catalogue is refused
    // below.
    EXPECT_TRUE(readAll(path).startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><profile>"));
    QSharedPointer<Preset> read;
    ASSERT_TRUE(readLastUsedPreset(path, read, &error)) << error.toStdString();
    EXPECT_TRUE(read->equals(preset));

    struct Case {
        const char* what;
        QByteArray bytes;
    };
    // In the second case the profile is complete and only what follows is broken, so the reader
    // must go on to the end of the document before it accepts the preset.
    for (const Case& c : {Case{"catalogue root", "<profiles><profile/></profiles>"},
                          Case{"broken after the profile", "<profile><uid>1</uid></profile><x"},
                          Case{"broken inside", "<profile><uid>1</profile>"}}) {
        writeAll(path, c.bytes);
        QSharedPointer<Preset> kept = preset;
        EXPECT_FALSE(readLastUsedPreset(path, kept, &error)) << c.what;
        // Compares addresses, so even replacing the caller's preset by one with equal contents
        // would fail.
        EXPECT_EQ(kept, preset) << c.what;
    }
}

// The sibling program's file as it writes it: presets in the shared-file schema with
// values for the keys that only that schema has.
const QByteArray kSiblingFile =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<profiles selectedprofile=\"1\">\r\n"
    "<profile><name>Sibling A</name><description>a</description><uid>1</uid><current>true</current>"
    "<redeye>1</redeye><readonly>false</readonly><VMVersion>2</VMVersion><correction>"
    "<tintOn>true</tintOn><tintScale>80</tintScale><DCFOn>true</DCFOn><DCFLevel>0.8</DCFLevel>"
    "<lightDiffusionOn>true</lightDiffusionOn><lightDiffusionLevel>0.25</lightDiffusionLevel>"
    "<blackEnhance>3</blackEnhance><FAEOn>false</FAEOn></correction></profile>\r\n"
    "<profile><name>Sibling B</name><description>b</description><uid>2</uid><current>false</current>"
    "<redeye>0</redeye><readonly>true</readonly><VMVersion>2</VMVersion><correction>"
    "<DCFLevel>0.1</DCFLevel><lightDiffusionLevel>0.9</lightDiffusionLevel><blackEnhance>25</blackEnhance>"
    "<FAEOn>true</FAEOn></correction></profile>\r\n</profiles>\r\n";

TEST_F(PresetFileTest, ExportKeepsTheSiblingProgramsValues) {
    const QString path = file("Velmora Shared/UserPresets.xml");
    writeAll(path, kSiblingFile);

    auto mine = QSharedPointer<Preset>::create();
    // Two languages, the read-only flag and the icon are set so that the export has something to
    // drop; the checks at the end look for each of them.
    mine->setNames({{"en", "Built-in name"}, {"de", "Eingebaut"}});
    mine->setDescriptions({{"en", "Built-in description"}});
    mine->setReadOnly(true);
    mine->setUid(101);
    mine->setIcons({PresetIcon{"builtIn", ":/Style/preset_icons/sun.svg"}});
    mine->layerParams(0)->iFidelity = 70;
    QString error;
    ASSERT_TRUE(exportToSharedPresetsFile(path, *mine, "Typed name", "Typed description", &error))
        << error.toStdString();

    PresetCollection read;
    ASSERT_TRUE(readPresetFile(path, false, false, read, &error)) << error.toStdString();
    // The two presets of the sibling program keep their places and the exported one is appended,
    // so it has index 2.
    ASSERT_EQ(read.presets.size(), 3);
    const QByteArray bytes = readAll(path);

    struct Kept {
        int preset;
        const char* key;
        const char* value;
    };
    // Rows for presets 0 and 1 repeat the values in kSiblingFile. For preset 2, iFidelity 70
    // becomes DCFLevel 0.7, a percentage written as a fraction; the other three keys are expected
    // without the test having set them.
    const Kept kept[] = {
        {0, "DCFLevel", "0.8"},    {0, "lightDiffusionLevel", "0.25"},
        {0, "blackEnhance", "3"},  {0, "FAEOn", "false"},
        {1, "DCFLevel", "0.1"},    {1, "lightDiffusionLevel", "0.9"},
        {1, "blackEnhance", "25"}, {1, "FAEOn", "true"},
        {2, "DCFLevel", "0.7"},    {2, "lightDiffusionLevel", "0.5"},
        {2, "blackEnhance", "12"}, {2, "FAEOn", "true"},
    };
    for (const Kept& k : kept) {
        // Compared as text, so 0.25 has to come back spelled the same way, not merely as an equal
        // number.
        EXPECT_EQ(read.presets[k.preset]->keptSharedKeys().value(k.key), QString(k.value))
            << "preset " << k.preset << " " << k.key;
    }
    // The other keys of the sibling's presets come back as well.
    EXPECT_EQ(read.presets[0]->layerParams(0)->tintScale, 0.8f);
    EXPECT_TRUE(read.presets[0]->isCurrent());
    EXPECT_TRUE(read.presets[1]->isReadOnly());

    // The exported copy carries exactly what the user typed, in the shared schema.
    const auto exported = read.presets[2];
    // Both built-in names give way to one entry under "user"; a German text left behind would make
    // the maps differ.
    EXPECT_EQ(exported->names(), (LanguageMap{{"user", "Typed name"}}));
    EXPECT_EQ(exported->descriptions(), (LanguageMap{{"user", "Typed description"}}));
    EXPECT_EQ(exported->version(), 2);
    EXPECT_FALSE(exported->isReadOnly());
    // The uid goes over unchanged from the source and is not renumbered to follow the sibling's 1
    // and 2.
    EXPECT_EQ(exported->uid(), 101);
    EXPECT_FALSE(bytes.contains("<icons>"));
    EXPECT_FALSE(bytes.contains("selectedprofile"));

    // The source preset is untouched.
    EXPECT_EQ(mine->name("de"), "Eingebaut");
    // The copy is writable while its source is still read-only, so the export must not change the
    // preset it is given.
    EXPECT_TRUE(mine->isReadOnly());
}

TEST_F(PresetFileTest, ExportCreatesAMissingFileAndRefusesAnUnreadableOne) {
    // The folder does not exist either, as SetUp creates only its parent, so the export has to
    // create both.
    const QString path = file("new/UserPresets.xml");
    QString error;
    ASSERT_TRUE(exportToSharedPresetsFile(path, *named("x", 5), "Mine", "", &error)) << error.toStdString();
    PresetCollection read;
    ASSERT_TRUE(readPresetFile(path, false, false, read, &error));
    ASSERT_EQ(read.presets.size(), 1);
    // Asking without a language still finds the typed name.
    EXPECT_EQ(read.presets[0]->name(), "Mine");

    const QString broken = file("broken/UserPresets.xml");
    writeAll(broken, "<profiles><profile><name>half");
    // A file that cannot be parsed is refused instead of being replaced by a new one, which would
    // lose whatever presets the sibling program kept in it.
    EXPECT_FALSE(exportToSharedPresetsFile(broken, *named("x", 5), "Mine", "", &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(readAll(broken), QByteArray("<profiles><profile><name>half"));
}

}  // namespace
