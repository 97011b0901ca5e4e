// Where ordinary saving puts each file and what it calls it, how it settles a name that
// is taken, and the recently used folder lists in the user settings.
#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <functional>

#include "documents/ModalHooks.h"
#include "documents/SaveFileCollisionDialog.h"
#include "documents/VmrSaveFilesTask.h"
#include "save_test_support.h"

namespace {

using namespace savetest;

// The using-declarations make these members public, so a test can ask for a target or the RAW
// settings directly, without calling save() or waiting for any signal.
class NamingProbe : public VmrSaveFilesTask {
public:
    using VmrSaveFilesTask::outputPath;
    using VmrSaveFilesTask::rawParamsFor;
    using VmrSaveFilesTask::VmrSaveFilesTask;
};

// Answers the collision dialog for the length of a test.
struct ScopedExecHook {
    // The hook is global state. The destructor installs an empty hook rather than the one that was
    // there before, so two of these must not be nested: the inner one would leave the outer test
    // with no answer.
    explicit ScopedExecHook(ModalHooks::ExecHook hook) { ModalHooks::setExecHook(std::move(hook)); }
    ~ScopedExecHook() { ModalHooks::setExecHook({}); }
};

// path() reads dir at the moment of the call. A test that replaces dir moves later path() calls to
// the new folder, while strings built earlier still point into the old one.
class Naming : public ::testing::Test {
protected:
    void SetUp() override {
        dir = makeFolder();
        ASSERT_TRUE(dir->isValid());
    }
    // Expected and produced paths are compared as plain strings, so both go through cleanPath. It
    // works on the text alone, and the file need not exist.
    QString path(const QString& relative) const { return QDir::cleanPath(dir->filePath(relative)); }
    // The order of the calls matters: the position feeds the counter, and a target handed out
    // earlier counts as taken for the files after it. An empty answer keeps its place, so results
    // still line up with the sources.
    static QStringList targetsOf(NamingProbe& task, const QStringList& sources) {
        QStringList out;
        const QList<SharedVmrImage> images = task.images();
        for (int i = 0; i < images.size(); ++i) {
            const QString t = task.outputPath(images[i], i);
            out.append(t.isEmpty() ? t : QDir::cleanPath(t));
        }
        Q_UNUSED(sources);
        return out;
    }
    // All sources go into one task, since names taken within a batch are only known to the task
    // that gave them out. Only the paths of the sources are used here; most cases never put them
    // on the disk.
    QStringList targetsFor(const QStringList& sources, const SaveDialogOptions& options) {
        QList<SharedVmrImage> images;
        for (const QString& s : sources) images.append(SharedVmrImage::create(path(s)));
        NamingProbe task(images, options, false, false);
        return targetsOf(task, sources);
    }

    std::unique_ptr<QTemporaryDir> dir;
};

TEST_F(Naming, TargetsFollowTheFolderPatternAndType) {
    struct Case {
        const char* name;
        QStringList sources;
        // Edits a default SaveDialogOptions, so each case names only the settings in which it
        // differs.
        std::function<void(SaveDialogOptions&)> set;
        QStringList present;  // files that exist before the batch
        QStringList expected;
    };
    const Case cases[] = {
        {"RAW to TIFF with a sub-folder", {"Photos/IMG_1.CR2"},
         [](SaveDialogOptions& o) {
             o.saveTypeOption = RawToTiff8OthersToJpeg;
             o.subFolder = true;
             o.subfolderName = "Corrected";
         },
         {}, {"Photos/Corrected/IMG_1_Velmora.tif"}},
        {"PNG as JPEG", {"a.png"}, [](SaveDialogOptions& o) { o.saveTypeOption = Jpeg; }, {}, {"a_Velmora.jpg"}},
        {"JPEG stays JPEG in a RAW batch", {"b.JPEG"},
         [](SaveDialogOptions& o) { o.saveTypeOption = RawToTiff16OthersToJpeg; }, {}, {"b_Velmora.jpg"}},
        {"TIFF 8 for a JPEG", {"c.jpg"}, [](SaveDialogOptions& o) { o.saveTypeOption = Tiff8; }, {},
         {"c_Velmora.tif"}},
        {"an unknown type is JPEG", {"d.tif"}, [](SaveDialogOptions& o) { o.saveTypeOption = 9; }, {},
         {"d_Velmora.jpg"}},
        {"custom with counter", {"x/a.jpg", "y/b.jpg"},
         [](SaveDialogOptions& o) {
             // The number comes from the position in the batch, not from the folder: y/b.jpg is
             // the first file of its folder but the second of the batch, so it becomes Wedding2.
             o.presetFileNameOption = CustomWithCounter;
             o.customName = "Wedding";
         },
         {}, {"x/Wedding1.jpg", "y/Wedding2.jpg"}},
        {"name with custom text", {"holiday.jpg"},
         [](SaveDialogOptions& o) {
             // The text is joined to the base name as it stands, with no separator added:
             // "holiday" and "-fixed" give holiday-fixed.jpg.
             o.presetFileNameOption = FileNameWithCustom;
             o.customName = "-fixed";
         },
         {}, {"holiday-fixed.jpg"}},
        {"custom folder", {"x/a.jpg"},
         [this](SaveDialogOptions& o) {
             o.saveLocationOption = CustomLocation;
             // This runs when set is called, after the loop has replaced dir, so the folder lies
             // in the case's own directory. A path worked out while the table is built would point
             // into the previous one.
             o.customSaveLocation = path("custom/deep");
         },
         {}, {"custom/deep/a_Velmora.jpg"}},
        {"keep both takes the first free number", {"x.png"},
         [](SaveDialogOptions& o) {
             // With no custom text, x.png aims at x.jpg. That name, x-1 and x-2 are on the disk,
             // so the search ends at x-3.
             o.presetFileNameOption = FileNameWithCustom;
             o.overwriteMode = KeepBoth;
         },
         {"x.jpg", "x-1.jpg", "x-2.jpg"}, {"x-3.jpg"}},
        {"keep both counts the batch's own targets as taken", {"p/a.jpg", "q/a.jpg"},
         [this](SaveDialogOptions& o) {
             // Nothing is on the disk here. The second a.jpg is numbered only because the first
             // already holds out/a_Velmora.jpg, although that file has not been written.
             o.saveLocationOption = CustomLocation;
             o.customSaveLocation = path("out");
             o.overwriteMode = KeepBoth;
         },
         {}, {"out/a_Velmora.jpg", "out/a_Velmora-1.jpg"}},
        {"replace keeps the taken name", {"r.jpg"}, [](SaveDialogOptions& o) { o.overwriteMode = ReplaceExisting; },
         {"r_Velmora.jpg"}, {"r_Velmora.jpg"}},
        {"replace never writes over an original of the batch", {"own.jpg", "other.png", "other.jpg"},
         [](SaveDialogOptions& o) {
             // own.jpg would land on itself and moves to own-1. other.png aims at other.jpg, which
             // is also a source, and takes other-1. other.jpg then finds its own name and other-1
             // both taken, and gets other-2.
             o.presetFileNameOption = FileNameWithCustom;
             o.overwriteMode = ReplaceExisting;
         },
         {"own.jpg", "other.png", "other.jpg"}, {"own-1.jpg", "other-1.jpg", "other-2.jpg"}},
        {"an unknown location is refused", {"s.jpg"}, [](SaveDialogOptions& o) { o.saveLocationOption = 5; }, {},
         {""}},
        {"a custom location without a folder is refused", {"t.jpg"},
         [](SaveDialogOptions& o) {
             o.saveLocationOption = CustomLocation;
             o.customSaveLocation.clear();
         },
         {}, {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case, made before any path() below, keeps files of an earlier
        // case from occupying names.
        dir = makeFolder();
        for (const QString& p : c.present) ASSERT_TRUE(placePhoto(path(p)));
        SaveDialogOptions options;
        c.set(options);
        QStringList expected;
        // An empty expectation means "no target" and must stay empty, because path("") would name
        // the test folder itself.
        for (const QString& e : c.expected) expected.append(e.isEmpty() ? e : path(e));
        EXPECT_EQ(targetsFor(c.sources, options), expected);
    }
}

// Every answer of the collision dialog, and the counter that goes on past a file the
// user chose not to save.
TEST_F(Naming, TheCollisionDialogDecidesWhenAsked) {
    struct Case {
        const char* name;
        std::function<int(QDialog&)> answer;
        QString expectedSecond;
    };
    const Case cases[] = {
        {"cancel skips the file", [](QDialog&) { return int(SaveFileCollisionDialog::Cancelled); }, ""},
        {"keep both", [](QDialog&) { return int(SaveFileCollisionDialog::KeepBothFiles); }, "Wedding2-1.jpg"},
        {"overwrite", [](QDialog&) { return int(SaveFileCollisionDialog::OverwriteFile); }, "Wedding2.jpg"},
        {"a typed name",
         [](QDialog& d) {
             // The real dialog is driven through its object names. click() runs the connected
             // slots before it returns, so result() already holds the dialog's own code. The typed
             // name has no extension; the target still ends in .jpg.
             d.findChild<QLineEdit*>("newNameLineEdit")->setText("party");
             d.findChild<QPushButton*>("changeNameButton")->click();
             return d.result();
         },
         "party.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir = makeFolder();
        // Only the second of the three names is on the disk, so exactly one question is expected.
        ASSERT_TRUE(placePhoto(path("Wedding2.jpg")));
        int asked = 0;
        ScopedExecHook hook([&](QDialog& d) {
            ++asked;
            return c.answer(d);
        });
        SaveDialogOptions options;
        options.presetFileNameOption = CustomWithCounter;
        options.customName = "Wedding";
        options.overwriteMode = Stop;
        const QString second = c.expectedSecond.isEmpty() ? QString() : path(c.expectedSecond);
        // The third file is Wedding3 whatever the answer for the second was, even when that one
        // was skipped.
        EXPECT_EQ(targetsFor({"a.jpg", "b.jpg", "c.jpg"}, options),
                  (QStringList{path("Wedding1.jpg"), second, path("Wedding3.jpg")}));
        EXPECT_EQ(asked, 1);
    }
}

TEST_F(Naming, SixteenBitTypesSwitchTheDocumentsRawDevelopment) {
    for (const qint32 type : {Jpeg, Tiff8, Tiff16, RawToTiff8OthersToJpeg, RawToTiff16OthersToJpeg}) {
        SCOPED_TRACE(type);
        // A new document for each type, so that a depth set by one type cannot carry over to the
        // next.
        const SharedVmrImage image = SharedVmrImage::create(path("IMG_2.CR2"));
        SaveDialogOptions options;
        options.saveTypeOption = type;
        NamingProbe task({image}, options, false, false);
        const QSharedPointer<VMRRAWParams> raw = task.rawParamsFor(image);
        // Comparing shared pointers compares addresses: a copy with equal values would fail here.
        EXPECT_EQ(raw, image->rawParams()) << "the document's own settings";
        EXPECT_EQ(image->rawParams()->outputDepth, (type == Tiff16 || type == RawToTiff16OthersToJpeg) ? 1 : 0);
    }
}

// A custom folder that cannot be made: every file skipped, counted, never announced.
TEST_F(Naming, AnUncreatableFolderSkipsEveryFile) {
    // A regular file stands where a parent folder is needed, so creating the folder fails for
    // every user, root included.
    ASSERT_TRUE(placeBlocker(path("blocker")));
    ASSERT_TRUE(placePhoto(path("a.jpg")));
    ASSERT_TRUE(placePhoto(path("b.jpg")));
    SaveDialogOptions options;
    options.saveLocationOption = CustomLocation;
    options.customSaveLocation = path("blocker/photos");
    auto task = SaveFilesTask::create<VmrSaveFilesTask>(
        QList<SharedVmrImage>{SharedVmrImage::create(path("a.jpg")), SharedVmrImage::create(path("b.jpg"))},
        options, false, false);
    SignalLog log(task.data());
    task->save();
    ASSERT_TRUE(log.waitFinished());
    // One announcement with the size of the whole batch, skipped files included.
    EXPECT_EQ(log.started, QList<int>{2});
    EXPECT_TRUE(log.processed.isEmpty());
    EXPECT_EQ(log.failedCount, 2);
}

// --- Recently used folders ----------------------------------------------------------

QSettings appSettings() {
    // QSettings can be neither copied nor moved; returning it by value relies on the object being
    // built directly in the caller.
    return QSettings(Environment::organisationName(), QCoreApplication::applicationName());
}

TEST(RecentFolders, StoredNewestFirstAndReadBackOldestFirst) {
    struct Case {
        const char* name;
        int entries;
        int count;
        QStringList expectedKeys;  // index 0 first
    };
    const Case cases[] = {
        {"three", 3, 10, {"F2", "F1", "F0"}},
        {"twelve keep the newest ten", 12, 10, {"F11", "F10", "F9", "F8", "F7", "F6", "F5", "F4", "F3", "F2"}},
        {"none", 0, 10, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // clear() empties the application's whole store, not just this list. The temporary is
        // destroyed at the end of the statement, which writes the change out before the next
        // object reads.
        appSettings().clear();
        QList<QVariant> list;
        for (int i = 0; i < c.entries; ++i) list.append(QStringLiteral("F%1").arg(i));
        storeRecentFolders(c.count, list, "lastOutputFolders");
        QSettings settings(Environment::organisationName(), QCoreApplication::applicationName());
        QStringList stored;
        // Looks at twelve keys although at most ten may be written, so an entry stored past the
        // limit would show up.
        for (int i = 0; i < 12; ++i) {
            const QVariant v = settings.value(QStringLiteral("lastOutputFolders-%1").arg(i));
            if (!v.isNull()) stored.append(v.toString());
        }
        EXPECT_EQ(stored, c.expectedKeys);
        // Reading back reverses the stored order: F2, F1, F0 under keys 0 to 2 come back as F0,
        // F1, F2, the order in which they were passed in.
        QList<QVariant> expectedBack;
        for (int i = c.expectedKeys.size() - 1; i >= 0; --i) expectedBack.append(c.expectedKeys[i]);
        EXPECT_EQ(readRecentFolders(10, "lastOutputFolders"), expectedBack);
    }
}

TEST(RecentFolders, NullEntriesKeepWhatTheirKeyHeld) {
    appSettings().clear();
    storeRecentFolders(10, {"A", "B", "C"}, "customSaveLocations");
    // The last entry goes to key 0, so the first call leaves C, B, A under keys 0, 1, 2. This one
    // writes Z to key 0 and X to key 2 and skips key 1, where B stays.
    storeRecentFolders(10, {"X", QVariant(), "Z"}, "customSaveLocations");
    EXPECT_EQ(readRecentFolders(10, "customSaveLocations"), (QList<QVariant>{"X", "B", "Z"}));
    EXPECT_TRUE(readRecentFolders(10, "lastOriginalFolders").isEmpty());
}

}  // namespace
