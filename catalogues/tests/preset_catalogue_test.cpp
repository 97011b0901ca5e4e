// The preset catalogue: catalogue files and the user preset folder with one file per
// group, the preset manager's look-ups and announcements.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>

#include "catalogues/PresetManager.h"
#include "vmsys/files_testing.h"

namespace {

// Builds a preset that belongs to no group yet, named under one language key. The default key
// "user" is the one user-made presets carry here; tests that need a preset to look shipped pass
// "en", and the ids passed along matter only where the next free id is worked out.
QSharedPointer<Preset> preset(const QString& name, int uid = 0, const QString& language = QStringLiteral("user")) {
    QSharedPointer<Preset> p(new Preset);
    p->setNames({{language, name}});
    p->setUid(uid);
    return p;
}

// Returns a raw group without a parent, so the caller must give it to something that deletes it:
// an Owned, a PresetManager or a smart pointer. Each name becomes a new preset, so two groups
// built from the same names share no preset objects.
PresetGroup* group(const QString& name, const QStringList& presets) {
    auto* g = new PresetGroup(name);
    for (const QString& p : presets) g->appendPreset(preset(p));
    return g;
}

QStringList names(const QList<QSharedPointer<Preset>>& presets) {
    QStringList out;
    for (const auto& p : presets) out << p->name();
    return out;
}

// Keeps the order of the input, so a comparison with it also checks the order. Tests that care
// only about which groups exist sort the result first.
QStringList groupNames(const QList<PresetGroup*>& groups) {
    QStringList out;
    for (const PresetGroup* g : groups) out << g->name(QString());
    return out;
}

// A file that cannot be opened gives an empty array, the same result as an empty file.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE returns from the enclosing function, which is why this helper must return void; a
// failed open ends the helper but not the calling test. Opening WriteOnly truncates, so one path
// can be used again for the next case. The text is flushed and the file closed when f goes out of
// scope, before the caller reads it.
void writeText(const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// A catalogue's groups are the reader's to destroy.
struct Owned {
    // Copies the list of pointers, so changing the catalogue's list later does not change what is
    // deleted at the end of the scope. A group held here must not be deleted anywhere else, or the
    // destructor would delete it a second time.
    explicit Owned(const QList<PresetGroup*>& g) : groups(g) {}
    ~Owned() { qDeleteAll(groups); }
    QList<PresetGroup*> groups;
};

TEST(FileSafeName, SimplifiesThenRemovesTheFileNameCharacters) {
    // The table fixes the order of the two steps. "  My   group?  " is first simplified to "My
    // group?" and then loses the question mark. "Holiday ?" has nothing to simplify, so the blank
    // before the removed mark stays and the result is "Holiday " with a trailing blank. Trimming
    // last would change that name. "***" shows that the result can be empty, a case whoever builds
    // a file name from it has to handle.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"  My   group?  ", "My group"}, {"Holiday ?", "Holiday "}, {"a/b\\c:d", "abcd"},
        {"\u00bfQu\u00e9?", "Qu\u00e9"},  {"***", ""},               {"x'!*,?|\u00a1<>;^y", "xy"},
        {"Dots.and-\"quotes\"", "Dots.and-\"quotes\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(fileSafeName(QString::fromUtf8(c.in)), QString::fromUtf8(c.out));
    }
}

class CatalogueFiles : public ::testing::Test {
protected:
    // Paths lie in a temporary folder made anew for every test, since the fixture object is, so
    // file names can repeat between tests.
    QString path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

TEST_F(CatalogueFiles, RootsAndAttributesDecideWhatIsRead) {
    PresetCatalog source;
    source.setPresets({preset("One"), preset("Two"), preset("Three")});
    Owned sourceGroups({group("G", {"In group"})});
    source.setGroups(sourceGroups.groups);
    ASSERT_TRUE(source.write(path("all.preset")));
    const QByteArray all = readAll(path("all.preset"));

    // Single elements cut out of the written document.
    const int groupStart = all.indexOf("<group");
    const int groupEnd = all.indexOf("</group>") + int(strlen("</group>"));
    // The search starts behind the group because the group holds a preset of its own; from the
    // start of the text it could find that one instead of the loose preset "One".
    const int profileStart = all.indexOf("<profile>", groupEnd);
    const int profileEnd = all.indexOf("</profile>", profileStart) + int(strlen("</profile>"));
    const QByteArray loneProfile = all.mid(profileStart, profileEnd - profileStart);
    const QByteArray loneGroup = all.mid(groupStart, groupEnd - groupStart);
    QByteArray withAttribute = all;
    // Puts the attribute on the root element that encloses everything. The case below expects the
    // same groups and loose presets as without it, so the attribute must not filter what is read.
    withAttribute.replace("<profiles>", "<profiles selectedprofile=\"Two\">");
    // The third loose profile is broken inside: the first two stay.
    QByteArray brokenThird = all;
    // profileEnd lies just behind the first loose preset. The inner search finds the start of the
    // second, and the added 1 steps past that match so that the outer search lands on the third.
    const int third = brokenThird.indexOf("<profile>", brokenThird.indexOf("<profile>", profileEnd) + 1);
    brokenThird.insert(third + int(strlen("<profile>")), "<<broken");

    const struct {
        const char* what;
        QByteArray text;
        QStringList groups;
        QStringList loose;
    } cases[] = {
        {"whole document", all, {"G"}, {"One", "Two", "Three"}},
        {"profile root", "<?xml version=\"1.0\"?>" + loneProfile, {}, {"One"}},
        {"group root", "<?xml version=\"1.0\"?>" + loneGroup, {"G"}, {}},
        {"selectedprofile changes nothing", withAttribute, {"G"}, {"One", "Two", "Three"}},
        {"malformed third profile", brokenThird, {"G"}, {"One", "Two"}},
        {"other root", "<?xml version=\"1.0\"?><other><profile/></other>", {}, {}},
        {"not XML", "garbage", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeText(path("case.preset"), c.text);
        // The same file is overwritten for each case, so the catalogue must be built after the
        // write. The groups it hands out go into an Owned, since destroying the catalogue does not
        // delete them.
        PresetCatalog read(path("case.preset"), false, true);
        Owned groups(read.groups());
        EXPECT_EQ(groupNames(read.groups()), c.groups);
        EXPECT_EQ(names(read.presets()), c.loose);
    }
    // A file that does not exist reads as an empty catalogue, just as text that is not XML does.
    // The two lists alone do not tell a caller which of these happened.
    PresetCatalog missing(path("missing.preset"), false, true);
    EXPECT_TRUE(missing.groups().isEmpty());
    EXPECT_TRUE(missing.presets().isEmpty());
}

TEST_F(CatalogueFiles, WritesGroupsFirstWithoutIndentation) {
    PresetCatalog catalogue;
    // The loose preset is added before the groups are set, yet the checks below expect it behind
    // them in the text. The order in the file comes from the kind of element, not from the order
    // of the calls.
    catalogue.addPreset(preset("Loose"));
    Owned groups({group("First", {"A"}), group("Second", {})});
    catalogue.setGroups(groups.groups);
    ASSERT_TRUE(catalogue.write(path("out.preset")));
    const QByteArray text = readAll(path("out.preset"));
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << text.left(60).constData();
    // Qt ends the document with one line break; none stands between elements.
    EXPECT_FALSE(text.trimmed().contains('\n'));
    EXPECT_TRUE(text.contains("<profiles><group"));
    EXPECT_LT(text.lastIndexOf("</group>"), text.lastIndexOf("<profile>"));
    // An emptied group is still written.
    PresetCatalog back(path("out.preset"), false, true);
    Owned backGroups(back.groups());
    EXPECT_EQ(groupNames(back.groups()), (QStringList{"First", "Second"}));
    EXPECT_EQ(back.groups().at(1)->count(), 0);
    EXPECT_EQ(names(back.presets()), QStringList{"Loose"});
    // A folder in the target's place is a failed write, not a success.
    QDir(dir.path()).mkdir("taken.preset");
    EXPECT_FALSE(catalogue.write(path("taken.preset")));
}

TEST_F(CatalogueFiles, FindsAndRemovesLooseAndGroupedPresets) {
    PresetCatalog catalogue;
    catalogue.setPresets({preset("Soft"), preset("Warm")});
    Owned groups({group("G", {"Soft 1", "Warm"})});
    catalogue.setGroups(groups.groups);
    // "Soft 1" exists only inside the group, so finding it shows that the look-up goes on from the
    // loose presets to the groups.
    EXPECT_EQ(catalogue.findPreset("Soft 1")->ownerGroup(), groups.groups.first());
    // Removing a loose preset by a name that only a group holds must do nothing, so the group
    // still counts two.
    catalogue.removeLoosePreset("Soft 1");
    EXPECT_EQ(groups.groups.first()->count(), 2);
    // "Warm" is both loose and in the group. removePreset takes the loose one and stops there: the
    // loose list shrinks to "Soft" while the group keeps both of its presets. Only a name that is
    // not loose, such as "Soft 1" below, is removed from the group.
    catalogue.removePreset("Warm");
    EXPECT_EQ(names(catalogue.presets()), QStringList{"Soft"});
    EXPECT_EQ(groups.groups.first()->count(), 2);
    catalogue.removePreset("Soft 1");
    EXPECT_EQ(names(groups.groups.first()->presets()), QStringList{"Warm"});
    // The new group is the caller's to delete and is filled from the loose presets left at this
    // point, which is "Soft" alone. Its name is stored under "user", so it counts as a name the
    // user gave.
    std::unique_ptr<PresetGroup> made(catalogue.newUserGroup("Imported Presets"));
    EXPECT_EQ(made->names().value("user"), QString("Imported Presets"));
    EXPECT_EQ(names(made->presets()), QStringList{"Soft"});
}

TEST_F(CatalogueFiles, UserFolderReadsEveryFileButNoSubFolder) {
    Owned a({group("From preset file", {"P"})});
    Owned b({group("From backup", {"Q"})});
    Owned c({group("Hidden below", {"R"})});
    PresetCatalog one, two, three;
    one.setGroups(a.groups);
    two.setGroups(b.groups);
    three.setGroups(c.groups);
    ASSERT_TRUE(one.write(path("one.preset")));
    ASSERT_TRUE(two.write(path("backup.xml")));
    QDir(dir.path()).mkdir("sub");
    ASSERT_TRUE(three.write(path("sub/three.preset")));
    UserPresetFolder folder(dir.path());
    folder.scan();
    Owned read(folder.groups());
    // Both files are read whatever their suffix. The groups come in the order of the file names,
    // backup.xml before one.preset, although one.preset was written first.
    EXPECT_EQ(groupNames(read.groups), (QStringList{"From backup", "From preset file"}));
}

TEST_F(CatalogueFiles, EachUserGroupKeepsAFileOfItsOwn) {
    const QString folderPath = dir.path() + "/presets-v3";
    {
        // "Portraits!" and "Portraits" shorten to the same file-safe name, and "***" shortens to
        // nothing. The three writable groups must still end up in three separate files, none of
        // them called just ".preset", while the read-only group gets no file.
        Owned groups({group("Portraits!", {"Bang"}), group("Portraits", {"Plain"}), group("***", {"Stars"}),
                      group("Built in", {"X"})});
        groups.groups.last()->setReadOnly(true);
        ASSERT_TRUE(saveUserPresetGroups(groups.groups, folderPath));
        EXPECT_FALSE(QFile::exists(folderPath + "/Built in.preset"));
        EXPECT_FALSE(QFile::exists(folderPath + "/.preset"));
        EXPECT_EQ(QDir(folderPath).entryList(QDir::Files).size(), 3);
        // The plain file name goes to the group whose name matches it exactly, even though
        // "Portraits!" comes first in the list. The groups of this block are destroyed at its end,
        // so what follows sees only what is on disk.
        PresetCatalog plain(folderPath + "/Portraits.preset", false, true);
        Owned plainGroups(plain.groups());
        ASSERT_EQ(plain.groups().size(), 1);
        EXPECT_EQ(plain.groups().first()->name(QString()), QString("Portraits"));
    }
    UserPresetFolder folder(folderPath);
    folder.scan();
    Owned read(folder.groups());
    QStringList found = groupNames(read.groups);
    found.sort();
    EXPECT_EQ(found, (QStringList{"***", "Portraits", "Portraits!"}));

    // Saved again, nobody's file moves; deleting one group deletes its file alone.
    const QStringList before = QDir(folderPath).entryList(QDir::Files);
    // These groups were read from disk and remember the files they came from. Working the names
    // out afresh could swap or renumber the files of the two that collide.
    ASSERT_TRUE(saveUserPresetGroups(read.groups, folderPath));
    EXPECT_EQ(QDir(folderPath).entryList(QDir::Files), before);
    PresetGroup* bang = nullptr;
    for (PresetGroup* g : read.groups)
        if (g->name(QString()) == "Portraits!") bang = g;
    ASSERT_TRUE(bang);
    EXPECT_TRUE(removeUserPresetGroupFile(bang, folderPath));
    EXPECT_EQ(QDir(folderPath).entryList(QDir::Files).size(), 2);
    UserPresetFolder again(folderPath);
    again.scan();
    Owned reread(again.groups());
    QStringList left = groupNames(reread.groups);
    left.sort();
    EXPECT_EQ(left, (QStringList{"***", "Portraits"}));
    // A group that was never written has no file to delete.
    PresetGroup fresh("Portraits");
    // A file for a group called "Portraits" does exist at this point. Deletion follows the file
    // recorded for the group object and not its name, so an unsaved namesake must not take another
    // group's file with it.
    EXPECT_FALSE(removeUserPresetGroupFile(&fresh, folderPath));
    EXPECT_EQ(QDir(folderPath).entryList(QDir::Files).size(), 2);

    // Nothing to write counts as success, unlike a folder that cannot be made.
    EXPECT_TRUE(saveUserPresetGroups({}, folderPath));
    // A folder that cannot exist fails the save.
    writeText(path("plainfile"), "x");
    EXPECT_FALSE(saveUserPresetGroups(reread.groups, path("plainfile")));
}

// Files that hold more than one group, or a group and loose presets (a user's own
// back-up copy, say): each group keeps that file, which is rewritten whole and only when
// something in it changed, so restarts make no copies and nothing in it is lost.
TEST_F(CatalogueFiles, AFileKeepsItsGroupsAndLoosePresetsAcrossStarts) {
    const QString folderPath = dir.path() + "/presets-v3";
    QDir().mkpath(folderPath);
    {
        // A copy of a built-in collection stays read-only, and stays in the file.
        Owned two({group("Weddings", {"Veil"}), group("Portraits", {"Soft"}), group("Shipped", {"Auto"})});
        two.groups.last()->setReadOnly(true);
        PresetCatalog backup;
        backup.setGroups(two.groups);
        ASSERT_TRUE(backup.write(folderPath + "/backup.xml"));
        Owned mine({group("Mine", {"Own"})});
        PresetCatalog withLoose;
        withLoose.setGroups(mine.groups);
        withLoose.addPreset(preset("Loose"));
        ASSERT_TRUE(withLoose.write(folderPath + "/mine.xml"));
    }
    const QByteArray backupBytes = readAll(folderPath + "/backup.xml");
    // One start of the program: scan, then hand the groups over. The folder object is gone when
    // the lambda returns, so whatever a group needs to find its file again, along with the other
    // contents of that file, has to outlive it. The caller owns the groups.
    const auto start = [&] {
        UserPresetFolder folder(folderPath);
        folder.scan();
        return folder.takeGroups();
    };
    // Several rounds of reading and writing without a change, because a copy made at each start
    // would show up as extra files or repeated group names only after the first round. An empty
    // failure list means that every write went through.
    for (int run = 1; run <= 3; ++run) {
        Owned groups(start());
        QStringList found = groupNames(groups.groups);
        found.sort();
        EXPECT_EQ(found, (QStringList{"Mine", "Portraits", "Shipped", "Weddings"})) << "start " << run;
        EXPECT_TRUE(writeUserPresetGroups(groups.groups, folderPath).isEmpty());
    }
    // Hidden files are listed as well, so that a leftover temporary or set-aside copy would fail
    // the comparison.
    EXPECT_EQ(QDir(folderPath).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"backup.xml", "mine.xml"}));
    EXPECT_EQ(readAll(folderPath + "/backup.xml"), backupBytes) << "an unchanged file is not rewritten";

    // A change rewrites the group's own file with everything else that file holds.
    {
        Owned groups(start());
        PresetGroup* weddings = groups.groups[groupNames(groups.groups).indexOf("Weddings")];
        weddings->appendPreset(preset("Rings"));
        EXPECT_TRUE(writeUserPresetGroups(groups.groups, folderPath).isEmpty());
        PresetCatalog backup(folderPath + "/backup.xml", false, true);
        Owned read(backup.groups());
        // The rewritten file keeps its groups in their old order, and the read-only "Shipped"
        // stays in it although nothing else would save that group.
        EXPECT_EQ(groupNames(read.groups), (QStringList{"Weddings", "Portraits", "Shipped"}));
        EXPECT_EQ(names(read.groups.first()->presets()), (QStringList{"Veil", "Rings"}));

        // Deleting a group takes it out of its file; the file's loose presets stay, and a
        // file left with nothing goes.
        PresetGroup* mine = groups.groups[groupNames(groups.groups).indexOf("Mine")];
        // This changes the file only. The group object lives on and is still deleted by the Owned
        // around it, so the call can be made for a group that is still in use.
        EXPECT_TRUE(removeUserPresetGroupFile(mine, folderPath));
        PresetCatalog loose(folderPath + "/mine.xml", false, true);
        EXPECT_TRUE(loose.groups().isEmpty());
        EXPECT_EQ(names(loose.presets()), QStringList{"Loose"});
        PresetGroup* portraits = groups.groups[groupNames(groups.groups).indexOf("Portraits")];
        EXPECT_TRUE(removeUserPresetGroupFile(portraits, folderPath));
        PresetCatalog left(folderPath + "/backup.xml", false, true);
        Owned leftGroups(left.groups());
        EXPECT_EQ(groupNames(leftGroups.groups), (QStringList{"Weddings", "Shipped"}));
        // By now backup.xml holds "Weddings" and "Shipped". Taking out the first leaves a file
        // with one group, and taking out the second leaves nothing, which is when the file itself
        // goes.
        EXPECT_TRUE(removeUserPresetGroupFile(weddings, folderPath));
        PresetGroup* shipped = groups.groups[groupNames(groups.groups).indexOf("Shipped")];
        EXPECT_TRUE(removeUserPresetGroupFile(shipped, folderPath));
        EXPECT_FALSE(QFile::exists(folderPath + "/backup.xml"));
    }
    // mine.xml holds a loose preset but no group, so a start finds no groups and still leaves the
    // file where it is.
    Owned groups(start());
    EXPECT_TRUE(groups.groups.isEmpty());
    EXPECT_EQ(QDir(folderPath).entryList(QDir::Files | QDir::Hidden), QStringList{"mine.xml"});
}

// A file whose reading stopped at an XML error: what was not read is kept under a hidden
// name before the file is rewritten.
TEST_F(CatalogueFiles, AnUnreadTailIsKeptAsideBeforeARewrite) {
    const QString folderPath = dir.path() + "/presets-v3";
    QDir().mkpath(folderPath);
    {
        Owned groups({group("G", {"Kept"}), group("Lost", {"Cut"})});
        PresetCatalog whole;
        whole.setGroups(groups.groups);
        ASSERT_TRUE(whole.write(folderPath + "/odd.preset"));
    }
    // Cut inside the second group, as a file broken elsewhere would be.
    QByteArray text = readAll(folderPath + "/odd.preset");
    // The tag "<group>" takes 7 of the 20 bytes, so 13 bytes of the second group's contents
    // remain. The first group is complete and can be read; the second has no end.
    text.truncate(text.lastIndexOf("<group>") + 20);
    writeText(folderPath + "/odd.preset", text);
    UserPresetFolder folder(folderPath);
    folder.scan();
    Owned groups(folder.takeGroups());
    ASSERT_EQ(groupNames(groups.groups), QStringList{"G"});
    // Without a change the file would not be rewritten, and this test is about what happens before
    // a rewrite.
    groups.groups.first()->appendPreset(preset("New"));
    EXPECT_TRUE(writeUserPresetGroups(groups.groups, folderPath).isEmpty());
    const QStringList hidden =
        QDir(folderPath).entryList({".odd.preset.unread-*"}, QDir::Files | QDir::Hidden);
    ASSERT_EQ(hidden.size(), 1);
    // The copy set aside is the whole file as it was found, not just the part behind the error.
    EXPECT_EQ(readAll(folderPath + "/" + hidden.first()), text);
}

// A file whose second group is damaged: the first start names it once, with its bytes
// kept aside under a hidden name; later starts, and the rewrite, make no second copy.
TEST_F(CatalogueFiles, ADamagedFileIsReportedOnceWithItsBytesKept) {
    const QString folderPath = dir.path() + "/presets-v3";
    QDir().mkpath(folderPath);
    {
        Owned groups({group("G", {"Kept"}), group("Lost", {"Cut"})});
        PresetCatalog whole;
        whole.setGroups(groups.groups);
        ASSERT_TRUE(whole.write(folderPath + "/odd.preset"));
        ASSERT_TRUE(whole.write(folderPath + "/fine.preset"));
    }
    QByteArray text = readAll(folderPath + "/odd.preset");
    // Replaces the five letters of the tag name behind the "<", which gives "<grou!>". An
    // exclamation mark is not allowed in an XML name, so the parser stops there with the first
    // group already read. fine.preset stays whole as the contrast.
    text.replace(text.lastIndexOf("<group>") + 1, 5, "grou!");
    writeText(folderPath + "/odd.preset", text);

    const QStringList hiddenPattern = {".odd.preset.unread-*"};
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        UserPresetFolder folder(folderPath);
        folder.scan();
        Owned groups(folder.takeGroups());
        // The count is two because both files hold a group "G"; the damaged one still gives up the
        // group before its error.
        EXPECT_EQ(groupNames(groups.groups).count("G"), 2);
        const QList<DamagedPresetFile> damaged = folder.newlyDamaged();
        const QStringList hidden = QDir(folderPath).entryList(hiddenPattern, QDir::Files | QDir::Hidden);
        ASSERT_EQ(hidden.size(), 1);
        EXPECT_EQ(readAll(folderPath + "/" + hidden.first()), text);
        if (start == 1) {
            ASSERT_EQ(damaged.size(), 1);
            EXPECT_EQ(damaged.first().path, folderPath + "/odd.preset");
            EXPECT_EQ(damaged.first().keptAs, folderPath + "/" + hidden.first());
        } else {
            EXPECT_TRUE(damaged.isEmpty());
            // A change rewrites the file; its old bytes are not kept a second time.
            for (PresetGroup* g : groups.groups)
                if (userPresetGroupFile(g) == QLatin1String("odd.preset")) g->appendPreset(preset("New"));
            // Only the group from odd.preset was changed. It was picked by its file, since both
            // files hold a group named "G" and the name would not tell them apart.
            EXPECT_TRUE(writeUserPresetGroups(groups.groups, folderPath).isEmpty());
            EXPECT_EQ(QDir(folderPath).entryList(hiddenPattern, QDir::Files | QDir::Hidden).size(), 1);
        }
    }
    // Rewritten whole, it is damaged no more.
    UserPresetFolder after(folderPath);
    after.scan();
    Owned groups(after.takeGroups());
    EXPECT_TRUE(after.newlyDamaged().isEmpty());
}

// A group file that cannot be written (a full disk, a read-only folder, an I/O error:
// injected, since root writes through permission bits) keeps its bytes, leaves nothing
// behind, and the failure names the group and says why.
TEST_F(CatalogueFiles, AGroupFileThatCannotBeWrittenKeepsItsBytes) {
    using vmsys::files::Step;
    // Two groups in two files, of which only "Weddings" will be changed, so the other shows that a
    // failing write does not reach its neighbours.
    const QString folderPath = dir.path() + "/presets-v3";
    {
        Owned groups({group("Weddings", {"Veil"}), group("Portraits", {"Soft"})});
        ASSERT_TRUE(saveUserPresetGroups(groups.groups, folderPath));
    }
    const QByteArray before = readAll(folderPath + "/Weddings.preset");
    // Each row names the step that fails, the errno it fails with and a piece of text the message
    // must contain. The rows run from creating the new file to renaming it over the old one.
    const vmsys::files::testing::FaultCase cases[] = {{Step::Create, EROFS, "read-only"},
                                                      {Step::Flush, ENOSPC, "no space left"},
                                                      {Step::Sync, EIO, "input/output"},
                                                      {Step::Rename, EROFS, "read-only"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(vmsys::files::stepName(c.step));
        // Reads from disk again in each round, so the preset added before the last failed write is
        // not there any more and every round starts from the same state.
        UserPresetFolder folder(folderPath);
        folder.scan();
        Owned groups(folder.takeGroups());
        groups.groups[groupNames(groups.groups).indexOf("Weddings")]->appendPreset(preset("Rings"));
        // Set up after the scan and the change, so that it meets the write and not the
        // preparation. "Portraits" is unchanged and not written, which is why just one failure is
        // expected.
        vmsys::files::testing::FaultPlan plan(c.step, c.error);
        const QList<GroupWriteFailure> failures = writeUserPresetGroups(groups.groups, folderPath);
        ASSERT_EQ(failures.size(), 1);
        EXPECT_EQ(failures.first().groupName, QString("Weddings"));
        EXPECT_TRUE(failures.first().error.contains(QLatin1String(c.reason)))
            << failures.first().error.toStdString();
        EXPECT_EQ(readAll(folderPath + "/Weddings.preset"), before);
        EXPECT_EQ(QDir(folderPath).entryList(QDir::Files | QDir::Hidden),
                  (QStringList{"Portraits.preset", "Weddings.preset"}));
    }
}

TEST_F(CatalogueFiles, AKillAtTheRenameLeavesEveryGroupOnce) {
    // The test body plays two parts. Where crashFolder() gives a path, it is the run that is to be
    // killed: it changes every group, arms the kill and writes. Otherwise it prepares the folder,
    // has that run made and inspects what is left.
    const QString crash = vmsys::files::testing::crashFolder();
    if (!crash.isEmpty()) {
        UserPresetFolder folder(crash);
        folder.scan();
        Owned groups(folder.takeGroups());
        for (PresetGroup* g : groups.groups) g->appendPreset(preset("Late"));
        vmsys::files::testing::armKillAtRename();
        writeUserPresetGroups(groups.groups, crash);
        // Reached only if the write came back, that is, if the kill did not strike at the rename.
        vmsys::files::testing::markWritten();
        return;
    }
    const QString folderPath = dir.path() + "/presets-v3";
    {
        Owned groups({group("Weddings", {"Veil"}), group("Portraits", {"Soft"})});
        PresetCatalog both;
        both.setGroups(groups.groups);
        ASSERT_TRUE(both.write(folderPath + "/backup.xml"));
    }
    const QByteArray before = readAll(folderPath + "/backup.xml");
    VMSYS_EXPECT_KILLED_AT_RENAME(folderPath);
    // The new text takes the file's name only with the rename, so a process that dies there leaves
    // the old bytes in place. The scan below then finds both groups once, in their old order.
    EXPECT_EQ(readAll(folderPath + "/backup.xml"), before);
    UserPresetFolder folder(folderPath);
    folder.scan();
    Owned groups(folder.takeGroups());
    EXPECT_EQ(groupNames(groups.groups), (QStringList{"Weddings", "Portraits"}));
}

TEST(PresetManagerTest, DefaultPresetAndNextId) {
    PresetManager manager;
    EXPECT_EQ(manager.nextPresetId(), 1);
    EXPECT_TRUE(manager.firstPreset().isNull());
    auto* first = group("Velmora Omnira", {"Portrait"});
    auto* trovane = new PresetGroup("Velmora Trovane");
    trovane->appendPreset(preset("Other", 101, "en"));
    trovane->appendPreset(preset("Intelligent Auto", 7, "en"));
    // The largest id sits in the first group and the second holds 101 and 7, so the next id has to
    // come from all groups: 250 + 1 = 251. An empty manager starts at 1.
    first->presets().first()->setUid(250);
    manager.setPresetGroups({first, trovane});
    EXPECT_EQ(manager.nextPresetId(), 251);
    // Three products get "Intelligent Auto", although it is neither the first preset nor in a
    // group named after them. Only "Velmora Trovane" gets the first preset of the catalogue
    // instead.
    const struct {
        const char* product;
        const char* expected;
    } cases[] = {{"Velmora Omnira v3", "Intelligent Auto"},
                 {"Velmora Wendrel v3", "Intelligent Auto"},
                 {"Velmora Darrow v3", "Intelligent Auto"},
                 {"Velmora Trovane", "Portrait"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.product);
        ASSERT_TRUE(manager.defaultPreset(c.product));
        EXPECT_EQ(manager.defaultPreset(c.product)->name(), QString(c.expected));
    }
    // No preset here is called "Intelligent Auto", so the default falls back to the first preset.
    manager.setPresetGroups({group("Only", {"First"})});
    EXPECT_EQ(manager.defaultPreset("Velmora Darrow v3")->name(), QString("First"));
}

TEST(PresetManagerTest, AnnouncesGroupsAndPresets) {
    PresetManager manager;
    manager.setPresetGroups({group("A", {"a1"}), group("B", {"b1", "Shared"})});
    auto* c = group("C", {"Shared"});
    QSignalSpy added(&manager, &PresetManager::presetGroupAdded);
    manager.insertGroup(c, 0);
    ASSERT_EQ(added.size(), 1);
    EXPECT_EQ(added.first().at(1).toInt(), 0);
    // Inserting a group that is already there changes nothing: the manager still has three groups
    // and no second entry for this one.
    manager.insertGroup(c, 1);
    EXPECT_EQ(manager.presetGroups().size(), 3);
    // Both "C" and "B" hold a preset "Shared". A look-up by name alone takes the first group in
    // order, which is "C" since it went in at 0. Naming the group as well reaches the other one.
    EXPECT_EQ(manager.findPresetByName("Shared")->ownerGroup(), c);
    EXPECT_EQ(manager.findPreset("B", "Shared")->ownerGroup(), manager.findGroup("B"));
    EXPECT_TRUE(manager.findPreset("Missing", "Shared").isNull());

    QSignalSpy presetAdded(&manager, &PresetManager::presetAdded);
    // Added through the group and not through the manager, which has to listen to its groups to
    // pass the news on.
    c->appendPreset(preset("New"));
    EXPECT_EQ(presetAdded.size(), 1);

    QString nameWhileAnnounced;
    QObject::connect(&manager, &PresetManager::presetGroupAboutToBeRemoved,
                     [&](PresetGroup* g) { nameWhileAnnounced = g->name(QString()); });
    // The signal comes while the group is still whole, so a listener can read its name. After the
    // call the guard is null, because the manager deletes the group it removes; a caller must not
    // use the pointer afterwards.
    QPointer<PresetGroup> guard(c);
    manager.removeGroup(c);
    EXPECT_EQ(nameWhileAnnounced, QString("C"));
    EXPECT_TRUE(guard.isNull());
    PresetGroup stranger("S");
    // This group lives on the stack and is unknown to the manager. It must be left alone, since
    // deleting it would be an error.
    manager.removeGroup(&stranger);
    EXPECT_EQ(manager.presetGroups().size(), 2);
}

}  // namespace
