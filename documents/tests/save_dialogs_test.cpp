// The file-collision dialog and the "Save files" dialog as the user meets them: their
// forms, what typing and the keys do, what each choice leaves in the user settings, and
// what they look like (grabbed into the build tree).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <functional>

#include "GuiTestSupport.h"
#include "documents/ModalHooks.h"
#include "documents/SaveFileCollisionDialog.h"
#include "documents/SaveFileDialog.h"
#include "documents/VmrSaveFilesTask.h"
#include "save_test_support.h"

namespace {

using namespace savetest;

// Runs the dialog's real exec; `answer` runs inside its event loop, with the dialog
// shown, and must close it.
int execAnswered(QDialog& dialog, std::function<void()> answer) {
    // The call is queued before exec starts, so it is delivered once the modal loop turns, when
    // the dialog is already up. Called directly, `answer` would act on a dialog that is not yet
    // shown. Lambdas that capture the test's locals by reference are fine here, because exec
    // blocks until the dialog closes; an answer that leaves it open hangs the test.
    QMetaObject::invokeMethod(&dialog, std::move(answer), Qt::QueuedConnection);
    return dialog.exec();
}

// Finds a descendant at any depth by object name and by class, so a widget of the right name but
// another class counts as absent too. The EXPECT names the widget but does not stop the test:
// callers that dereference the result at once rely on it being there.
template <typename W>
W* child(QWidget& parent, const char* name) {
    W* w = parent.findChild<W*>(QLatin1String(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// Opens the store afresh on each call. QSettings objects on the same store within one process see
// each other's changes at once, so a value set through a temporary here is visible to a dialog
// built on the next line, and the other way round.
QSettings settings() {
    return QSettings(Environment::organisationName(), QCoreApplication::applicationName());
}

// --- File-collision dialog ----------------------------------------------------------

class CollisionDialog : public ::testing::Test {
protected:
    // Makes a folder holding just a.jpg, the file each dialog of this fixture collides with. The
    // numbering test also calls this by hand to start a case over.
    void SetUp() override {
        dir = makeFolder();
        ASSERT_TRUE(placePhoto(path("a.jpg")));
    }
    QString path(const QString& name) const { return dir->filePath(name); }
    // Owns the folder on disk. Assigning a new one destroys the old QTemporaryDir, which removes
    // its folder along with the photos placed there.
    std::unique_ptr<QTemporaryDir> dir;
};

// Pins the object names as well as the looks: the other tests reach the widgets by these names,
// and the accessible names are built from them as "saveFileCollisionDialog/" plus the name.
TEST_F(CollisionDialog, FormHasItsNamesTextsAndDefaults) {
    SaveFileCollisionDialog dialog(path("a.jpg"));
    EXPECT_EQ(dialog.objectName(), "SaveFileCollisionDialog");
    EXPECT_EQ(dialog.windowTitle(), "Files already exist");
    EXPECT_EQ(dialog.accessibleName(), "saveFileCollisionDialog");
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
    EXPECT_EQ(dialog.width(), 484);
    EXPECT_GE(dialog.height(), 193) << "grown only as far as the wrapped texts need";
    const std::pair<const char*, const char*> texts[] = {
        {"label", "This file already exist in the folder you are saving to:"},
        {"conflictingFileName", "a.jpg"},
        {"label_3",
         "You can either cancel saving, choose to replace the existing file or change the name of the file being "
         "saved."},
        {"conflictingFileErrorMessage", "The file name you specified already exists. Please choose a different one."},
    };
    for (const auto& t : texts) EXPECT_EQ(child<QLabel>(dialog, t.first)->text(), t.second) << t.first;
    const std::pair<const char*, const char*> buttons[] = {
        {"cancelButton", "Cancel"}, {"replaceExistingButton", "Overwrite"},
        {"changeNameButton", "Change name"}, {"keepBothButton", "Keep both"}};
    for (const auto& b : buttons) {
        QPushButton* button = child<QPushButton>(dialog, b.first);
        EXPECT_EQ(button->text(), b.second);
        EXPECT_TRUE(button->isFlat());
        // Exactly one of the four may be the default button, the one that takes the changed name.
        // Making Overwrite the default would put replacing a file one key press away.
        EXPECT_EQ(button->isDefault(), QLatin1String(b.first) == "changeNameButton");
    }
    for (const char* name : {"label", "conflictingFileName", "label_3", "newNameLineEdit",
                             "conflictingFileErrorMessage", "cancelButton", "replaceExistingButton",
                             "changeNameButton", "keepBothButton"})
        EXPECT_EQ(child<QWidget>(dialog, name)->accessibleName(),
                  QStringLiteral("saveFileCollisionDialog/") + name);
    // The error text is in its label from the start, but disabled and hidden. Visibility is
    // checked after show(), since a child of a window not yet shown reports itself invisible
    // whatever its own state.
    EXPECT_FALSE(child<QLabel>(dialog, "conflictingFileErrorMessage")->isEnabled());
    dialog.show();
    EXPECT_FALSE(child<QLabel>(dialog, "conflictingFileErrorMessage")->isVisible());
    const QString shot = guitest::grabToBuildTree(&dialog, "save_file_collision_dialog.png");
    EXPECT_FALSE(shot.isEmpty());
}

TEST_F(CollisionDialog, ProposesTheFirstUnusedNumber) {
    struct Case {
        const char* name;
        QStringList present;
        QString proposal;
    };
    // The number is the lowest free one from 1 up, not one past the highest: with a-1 and a-2
    // taken it is 3, but with just a-2 taken it is 1. The proposal leaves out the extension.
    const Case cases[] = {
        {"nothing numbered yet", {}, "a-1"},
        {"two numbers taken", {"a-1.jpg", "a-2.jpg"}, "a-3"},
        {"a gap is used", {"a-2.jpg"}, "a-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case. Without it the a-1.jpg and a-2.jpg of the second case would
        // still be there in the third, which would then be offered a-3 instead of a-1.
        SetUp();
        for (const QString& p : c.present) ASSERT_TRUE(placePhoto(path(p)));
        SaveFileCollisionDialog dialog(path("a.jpg"));
        EXPECT_EQ(child<QLineEdit>(dialog, "newNameLineEdit")->text(), c.proposal);
    }
}

// Every way out of the dialog, driven through its real modal loop.
TEST_F(CollisionDialog, KeysAndButtonsGiveTheirResultCodes) {
    ASSERT_TRUE(placePhoto(path("b.jpg")));
    struct Case {
        const char* name;
        // Runs inside the modal loop and has to end it, by a key or a button.
        std::function<void(SaveFileCollisionDialog&)> act;
        int code;
        QString changedTo;  // empty: no requestChangeName
    };
    // Types as a user does, key by key, because setText would bypass the edit's validator. The
    // edit opens with the proposal in it, hence the clear. The returned lambda keeps its own copy
    // of the text, as it runs long after this call has returned.
    const auto typeThenEnter = [](const QString& text) {
        return [text](SaveFileCollisionDialog& d) {
            QLineEdit* edit = d.findChild<QLineEdit*>("newNameLineEdit");
            edit->clear();
            QTest::keyClicks(edit, text);
            QTest::keyClick(edit, Qt::Key_Return);
        };
    };
    // The result codes are 0 for cancelling, 1 for keeping both, 2 for a changed name and 3 for
    // overwriting. For a changed name the extension of the colliding file is appended to whatever
    // was typed, even if that already ends in it: "holiday.jpg" becomes holiday.jpg.jpg, and an
    // empty text leaves just ".jpg".
    const Case cases[] = {
        {"Enter takes the proposal", typeThenEnter("a-1"), 2, path("a-1.jpg")},
        {"a typed name gets the extension", typeThenEnter("holiday.jpg"), 2, path("holiday.jpg.jpg")},
        {"refused characters are dropped", typeThenEnter("x:y/z*"), 2, path("xyz.jpg")},
        {"an empty name is a dot file", typeThenEnter(""), 2, path(".jpg")},
        {"Escape", [](SaveFileCollisionDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, 0, ""},
        {"Cancel", [](SaveFileCollisionDialog& d) { d.findChild<QPushButton*>("cancelButton")->click(); }, 0, ""},
        {"Keep both", [](SaveFileCollisionDialog& d) { d.findChild<QPushButton*>("keepBothButton")->click(); }, 1,
         ""},
        {"Overwrite",
         [](SaveFileCollisionDialog& d) { d.findChild<QPushButton*>("replaceExistingButton")->click(); }, 3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SaveFileCollisionDialog dialog(path("a.jpg"));
        QSignalSpy changed(&dialog, &SaveFileCollisionDialog::requestChangeName);
        EXPECT_EQ(execAnswered(dialog, [&] { c.act(dialog); }), c.code);
        // The new path travels by signal and not by the result code, so code 2 must come with
        // exactly one emission carrying the full path, and the other codes with none.
        if (c.changedTo.isEmpty()) {
            EXPECT_EQ(changed.count(), 0);
        } else {
            ASSERT_EQ(changed.count(), 1);
            EXPECT_EQ(changed[0][0].toString(), c.changedTo);
        }
    }
}

// A name that exists shows the error and keeps the dialog open until another answer.
TEST_F(CollisionDialog, ATakenNameShowsTheErrorAndStaysOpen) {
    ASSERT_TRUE(placePhoto(path("b.jpg")));
    // "a" is the colliding file's own name, "b" a different file in the same folder: both have to
    // be refused.
    for (const QString taken : {"a", "b"}) {
        SCOPED_TRACE(taken.toStdString());
        SaveFileCollisionDialog dialog(path("a.jpg"));
        QSignalSpy changed(&dialog, &SaveFileCollisionDialog::requestChangeName);
        bool stayedOpen = false, errorShown = false;
        // The state is noted while the loop is still running, because once exec returns the dialog
        // is hidden and both checks would read false. The closing Escape is what lets exec return,
        // and it accounts for the result 0 below.
        const int code = execAnswered(dialog, [&] {
            QLineEdit* edit = dialog.findChild<QLineEdit*>("newNameLineEdit");
            edit->clear();
            QTest::keyClicks(edit, taken);
            QTest::keyClick(edit, Qt::Key_Return);
            stayedOpen = dialog.isVisible();
            errorShown = dialog.findChild<QLabel*>("conflictingFileErrorMessage")->isVisible();
            if (taken == "a") guitest::grabToBuildTree(&dialog, "save_file_collision_dialog_error.png");
            QTest::keyClick(&dialog, Qt::Key_Escape);
        });
        EXPECT_TRUE(stayedOpen);
        EXPECT_TRUE(errorShown);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(changed.count(), 0);
    }
}

// --- Save dialog --------------------------------------------------------------------

struct ScopedDirectoryHook {
    // The hook is global to the process and replaces the folder chooser, which would otherwise
    // wait for a user. The destructor sets an empty hook and does not restore an earlier one, so
    // two of these must not be nested.
    explicit ScopedDirectoryHook(ModalHooks::DirectoryHook hook) { ModalHooks::setDirectoryHook(std::move(hook)); }
    ~ScopedDirectoryHook() { ModalHooks::setDirectoryHook({}); }
};

// The dialog takes its starting state from the user settings and writes them on Save, so they are
// wiped before each test, for known defaults, and after it, so that nothing reaches the next one.
// Tests that loop over cases wipe them again themselves.
class SaveDialog : public ::testing::Test {
protected:
    void SetUp() override { guitest::clearSettings(); }
    void TearDown() override { guitest::clearSettings(); }
    // Documents for paths under /photos/ that the tests do not create. What the dialog tells apart
    // in these batches, RAW from the rest, therefore comes from the file names.
    static QList<SharedVmrImage> docs(const QStringList& paths) {
        QList<SharedVmrImage> images;
        for (const QString& p : paths) images.append(SharedVmrImage::create(QStringLiteral("/photos/") + p));
        return images;
    }
    // The entries in display order, so that comparing the lists checks their order as well as
    // their texts.
    static QStringList items(QComboBox* box) {
        QStringList out;
        for (int i = 0; i < box->count(); ++i) out.append(box->itemText(i));
        return out;
    }
};

// The starting state with empty settings. The batch mixes RAW and JPEG, with the RAW file first.
TEST_F(SaveDialog, FormHasItsNamesTextsAndStartingState) {
    SaveFileDialog dialog(docs({"IMG_1.CR2", "b.jpg", "c.jpg"}));
    EXPECT_EQ(dialog.windowTitle(), "Save files");
    EXPECT_EQ(dialog.accessibleName(), "saveFileDialog");
    EXPECT_EQ(dialog.size(), QSize(692, 472));
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
    EXPECT_EQ(child<QLabel>(dialog, "fileCountLabel")->text(), "Saving 3 photo(s):");
    EXPECT_EQ(items(child<QComboBox>(dialog, "saveLocation")), (QStringList{"Same folder as original", "Custom"}));
    EXPECT_EQ(items(child<QComboBox>(dialog, "fileNamePredefinedOptions")),
              (QStringList{"<Filename>_Velmora", "<Custom>-<counter>", "<Filename><Custom>"}));
    EXPECT_EQ(items(child<QComboBox>(dialog, "outputColorSpaceComboBox")),
              (QStringList{"sRGB", "ProPhoto", "Adobe RGB", "Same as original / sRGB", "Same as original / ProPhoto",
                           "Same as original / Adobe RGB"}));
    EXPECT_EQ(items(child<QComboBox>(dialog, "sizeReductionOptions")),
              (QStringList{"10 Megapixel", "5 Megapixel", "2 Megapixel", "1 Megapixel", "For Facebook", "For Email"}));
    EXPECT_EQ(child<QLineEdit>(dialog, "customSubfolderName")->text(), "Corrected");
    // Built from the first document: IMG_1 without its extension, the "_Velmora" of the first
    // naming pattern, and jpg for the preselected JPEG type, although the document itself is a RAW
    // file.
    EXPECT_EQ(child<QLabel>(dialog, "exampleFileName")->text(), "IMG_1_Velmora.jpg");
    EXPECT_TRUE(child<QRadioButton>(dialog, "radioReplaceExisting")->isChecked());
    EXPECT_TRUE(child<QPushButton>(dialog, "saveButton")->isDefault());
    // Each of these waits for another choice: the folder controls for "Custom" or the subfolder
    // box, the custom text for a pattern that uses it, the sizes for the reduce box.
    for (const char* name : {"choose", "customSaveLocation", "customSubfolderName", "customLabel", "customFileName",
                             "sizeReductionOptions"})
        EXPECT_FALSE(child<QWidget>(dialog, name)->isEnabled()) << name;
    for (const char* name : {"fileCountLabel", "saveLocation", "choose", "customSaveLocation", "putInSubFolder",
                             "customSubfolderName", "namingLabel", "fileNamePredefinedOptions", "customLabel",
                             "customFileName", "label_3", "exampleFileName", "label_6", "radioReplaceExisting",
                             "radioKeepBoth", "radioStop", "fileSettingsLabel", "label_7", "saveFileType", "label",
                             "outputColorSpaceComboBox", "reduceSize", "sizeReductionOptions", "saveSettings",
                             "saveButton", "cancelButton"})
        EXPECT_EQ(child<QWidget>(dialog, name)->accessibleName(), QStringLiteral("saveFileDialog/") + name);
    dialog.show();
    EXPECT_FALSE(guitest::grabToBuildTree(&dialog, "save_file_dialog.png").isEmpty());
}

TEST_F(SaveDialog, OfferedTypesFollowWhatTheBatchHolds) {
    struct Case {
        const char* name;
        QStringList files;
        QVariant stored;  // "iSaveTypeOption", null: none
        QStringList labels;
        QList<int> values;
        int selectedValue;
    };
    // The values are 0 for JPEG, 1 for TIFF 8, 2 for TIFF 16, 3 for RAW to TIFF 8 and 4 for RAW to
    // TIFF 16, the last two with JPEG for the other files. A stored value is selected if the batch
    // offers it, otherwise the first entry is: a stored 3 on a batch of RAW files alone ends at 2.
    const Case cases[] = {
        {"no RAW", {"a.jpg", "b.png"}, QVariant(), {"JPEG", "TIFF 8bpp"}, {0, 1}, 0},
        {"only RAW", {"a.CR2", "b.nef"}, QVariant(), {"TIFF 16bpp", "TIFF 8bpp", "JPEG"}, {2, 1, 0}, 2},
        {"only RAW, stored 3 not offered", {"a.CR2"}, 3, {"TIFF 16bpp", "TIFF 8bpp", "JPEG"}, {2, 1, 0}, 2},
        {"only RAW, stored JPEG", {"a.CR2"}, 0, {"TIFF 16bpp", "TIFF 8bpp", "JPEG"}, {2, 1, 0}, 0},
        {"JPEG and RAW",
         {"a.jpg", "b.CR2"},
         3,
         {"JPEG", "TIFF 8bpp", "RAW to TIFF 16bpp, others to JPEG", "RAW to Tiff 8bpp, others to JPEG"},
         {0, 1, 4, 3},
         3},
        {"TIFF and RAW", {"a.tif", "b.dng"}, QVariant(), {"JPEG", "TIFF 8bpp", "RAW to TIFF 16bpp, others to JPEG",
                                                         "RAW to Tiff 8bpp, others to JPEG"}, {0, 1, 4, 3}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        guitest::clearSettings();
        // A missing key is not the same as a stored 0. For a RAW batch no key selects TIFF 16,
        // while a stored 0 selects JPEG, so the key is written just for the cases that have one.
        if (!c.stored.isNull()) settings().setValue("iSaveTypeOption", c.stored);
        SaveFileDialog dialog(docs(c.files));
        QComboBox* types = child<QComboBox>(dialog, "saveFileType");
        EXPECT_EQ(items(types), c.labels);
        QList<int> values;
        for (int i = 0; i < types->count(); ++i) values.append(types->itemData(i).toInt());
        // Compared by item data, because the values do not follow the positions: in a mixed batch
        // 4 stands at index 2 and 3 at index 3.
        EXPECT_EQ(values, c.values);
        EXPECT_EQ(types->currentData().toInt(), c.selectedValue);
    }
}

TEST_F(SaveDialog, TheCustomTextRefusesTheEightCharacters) {
    SaveFileDialog dialog(docs({"a.jpg"}));
    QLineEdit* custom = child<QLineEdit>(dialog, "customFileName");
    // The edit is disabled under the default naming pattern, and a disabled widget ignores key
    // presses. Enabling it by hand lets the typing reach the validator.
    custom->setEnabled(true);
    struct Case {
        const char* typed;
        const char* kept;
    };
    // The eight are colon, slash, backslash, question mark, asterisk, both angle brackets and the
    // double quote. Each refused key is dropped on its own and typing goes on, so "a:b/c-d|e.f"
    // leaves "abc-d|e.f"; the dash and the bar are kept.
    for (const Case c : {Case{":", ""}, Case{"/", ""}, Case{"\\?*<>\"", ""}, Case{"-", "-"}, Case{"|", "|"},
                         Case{"a:b/c-d|e.f", "abc-d|e.f"}}) {
        SCOPED_TRACE(c.typed);
        custom->clear();
        QTest::keyClicks(custom, QString::fromUtf8(c.typed));
        EXPECT_EQ(custom->text(), QString::fromUtf8(c.kept));
    }
}

TEST_F(SaveDialog, ExampleNameFollowsPatternTextAndType) {
    struct Case {
        const char* name;
        QString first;
        QString second;
        int naming;
        QString custom;
        int typeValue;
        QString example;
    };
    // The counter pattern shows a dash in its label but joins text and number directly: "Trip" and
    // 1 give Trip1. The base name runs up to the last dot, so my.photo.png with "-x" gives
    // my.photo-x. Type 4 shows jpg even when the first file is RAW.
    const Case cases[] = {
        {"counter, no dash", "a.jpg", "b.jpg", 1, "Trip", 0, "Trip1.jpg"},
        {"RAW as TIFF 16", "IMG_7.CR2", "IMG_8.NEF", 0, "", 2, "IMG_7_Velmora.tif"},
        {"name and custom as TIFF 8", "my.photo.png", "b.jpg", 2, "-x", 1, "my.photo-x.tif"},
        {"mixed label shows jpg", "IMG_7.CR2", "b.jpg", 0, "", 4, "IMG_7_Velmora.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SaveFileDialog dialog(docs({c.first, c.second}));
        // The second file is there to make the wanted type available: 2 needs a batch of RAW files
        // alone, 4 a mixed one. Were the type not offered, findData would give -1 and the
        // selection below would be emptied instead of set.
        ASSERT_GE(child<QComboBox>(dialog, "saveFileType")->findData(c.typeValue), 0);
        QComboBox* types = child<QComboBox>(dialog, "saveFileType");
        child<QComboBox>(dialog, "fileNamePredefinedOptions")->setCurrentIndex(c.naming);
        child<QLineEdit>(dialog, "customFileName")->setText(c.custom);
        types->setCurrentIndex(types->findData(c.typeValue));
        EXPECT_EQ(child<QLabel>(dialog, "exampleFileName")->text(), c.example);
        // The custom text is open for editing under patterns 1 and 2, which use it, and closed
        // under 0.
        EXPECT_EQ(child<QLineEdit>(dialog, "customFileName")->isEnabled(), c.naming != 0);
    }
}

TEST_F(SaveDialog, ChoosingACustomFolder) {
    struct Case {
        const char* name;
        QStringList stored;   // the remembered custom locations
        QString chosen;       // what the chooser answers; empty: cancelled
        int expectedLocation;
        QStringList expectedList;
        int expectedCurrent;
    };
    // Cancelling with nothing remembered puts the location back to "Same folder as original" and
    // leaves the list without a selection. In the last case /p/a is appended although it is there
    // already, and the selection lands on its first occurrence, index 0, not on the new entry at
    // index 2.
    const Case cases[] = {
        {"empty list, cancelled", {}, "", 0, {}, -1},
        {"empty list, chosen", {}, "/pictures/out", 1, {"/pictures/out"}, 0},
        {"chosen again adds a second entry and selects the first", {"/p/a", "/p/b"}, "/p/a", 1,
         {"/p/a", "/p/b", "/p/a"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        guitest::clearSettings();
        QList<QVariant> stored;
        for (const QString& s : c.stored) stored.append(s);
        // Stored before the dialog is built, since the dialog fills its list from the settings
        // when it is made.
        storeRecentFolders(10, stored, "customSaveLocations");
        int asked = 0;
        // Declared before the dialog, so it is still installed while the dialog is destroyed, and
        // it is removed before `asked`, which it holds by reference, goes out of scope.
        ScopedDirectoryHook hook([&](QWidget*, const QString& caption, const QString&) {
            ++asked;
            EXPECT_EQ(caption, "Select a directory");
            return c.chosen;
        });
        SaveFileDialog dialog(docs({"a.jpg"}));
        QComboBox* location = child<QComboBox>(dialog, "saveLocation");
        QComboBox* list = child<QComboBox>(dialog, "customSaveLocation");
        if (c.stored.isEmpty()) {
            location->setCurrentIndex(1);  // choosing "Custom" with nothing remembered asks at once
        } else {
            // The button is disabled while the location is "Same folder as original", and click()
            // does nothing on a disabled button, so it is enabled by hand. The first press then
            // moves the location to Custom; the second opens the chooser.
            child<QPushButton>(dialog, "choose")->setEnabled(true);
            child<QPushButton>(dialog, "choose")->click();
            EXPECT_EQ(asked, 0) << "the first press switches to Custom without asking";
            child<QPushButton>(dialog, "choose")->click();
        }
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(location->currentIndex(), c.expectedLocation);
        EXPECT_EQ(items(list), c.expectedList);
        EXPECT_EQ(list->currentIndex(), c.expectedCurrent);
        EXPECT_EQ(list->isEnabled(), c.expectedLocation == 1);
    }
}

// "Save" stores every choice, emits it once with the images, and remembers whether to
// ask next time exactly as the check box says.
TEST_F(SaveDialog, SaveStoresTheChoicesAndEmitsThem) {
    for (const bool dontAsk : {false, true}) {
        SCOPED_TRACE(dontAsk);
        guitest::clearSettings();
        // /p/a is stored first but /p/b is the remembered choice. The dialog must open on /p/b,
        // and saving must move it to the front: the keys below expect /p/b under -0 and /p/a under
        // -1.
        storeRecentFolders(10, {"/p/a", "/p/b"}, "customSaveLocations");
        settings().setValue("sCustomSaveLocation", "/p/b");
        settings().setValue("iSaveLocationOption", 1);
        const QList<SharedVmrImage> images = docs({"a.jpg", "b.CR2"});
        SaveFileDialog dialog(images);
        EXPECT_TRUE(child<QComboBox>(dialog, "customSaveLocation")->isEnabled());
        EXPECT_EQ(child<QComboBox>(dialog, "customSaveLocation")->currentText(), "/p/b");
        child<QCheckBox>(dialog, "putInSubFolder")->setChecked(true);
        child<QLineEdit>(dialog, "customSubfolderName")->setText("Done");
        child<QComboBox>(dialog, "fileNamePredefinedOptions")->setCurrentIndex(2);
        child<QLineEdit>(dialog, "customFileName")->setText("-v2");
        child<QRadioButton>(dialog, "radioStop")->setChecked(true);
        QComboBox* types = child<QComboBox>(dialog, "saveFileType");
        // Chosen by value, as 4 is at index 2 of this mixed batch. The colour space and the size
        // below are chosen by index, and those indexes are what ends up in the options: 4 for
        // "Same as original / ProPhoto" and 5 for "For Email".
        types->setCurrentIndex(types->findData(4));
        child<QComboBox>(dialog, "outputColorSpaceComboBox")->setCurrentIndex(4);
        child<QCheckBox>(dialog, "reduceSize")->setChecked(true);
        child<QComboBox>(dialog, "sizeReductionOptions")->setCurrentIndex(5);
        child<QCheckBox>(dialog, "saveSettings")->setChecked(dontAsk);

        QSignalSpy emitted(&dialog, &SaveFileDialog::requestSaveImages);
        // Pressed without exec or show: accepting sets the dialog's result all the same, so no
        // modal loop is needed.
        child<QPushButton>(dialog, "saveButton")->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        ASSERT_EQ(emitted.count(), 1);
        const SaveDialogOptions o = emitted[0][0].value<SaveDialogOptions>();
        EXPECT_EQ(emitted[0][1].value<QList<SharedVmrImage>>(), images);
        EXPECT_EQ(o.saveLocationOption, 1);
        EXPECT_EQ(o.customSaveLocation, "/p/b");
        EXPECT_TRUE(o.subFolder);
        EXPECT_EQ(o.subfolderName, "Done");
        EXPECT_EQ(o.presetFileNameOption, 2);
        EXPECT_EQ(o.customName, "-v2");
        EXPECT_EQ(o.overwriteMode, Stop);
        EXPECT_EQ(o.saveTypeOption, 4);
        // The colour space is carried twice, as the dialog's option and in the output format, and
        // the two must agree.
        EXPECT_EQ(o.saveColorSpaceOption, 4);
        EXPECT_EQ(o.outputFormat.colourSpace, 4);
        EXPECT_EQ(o.outputFormat.resizeEnabled, 1);
        EXPECT_EQ(o.outputFormat.sizeMode, 5);
        // The test does not touch the quality; the dialog supplies it, and the same value has to
        // reach the settings below.
        EXPECT_FLOAT_EQ(o.outputFormat.quality, 0.93f);

        QSettings s = settings();
        const std::pair<const char*, QVariant> keys[] = {
            {"iSaveLocationOption", 1}, {"sCustomSaveLocation", "/p/b"}, {"bSubFolder", true},
            {"sSubfolder", "Done"}, {"iPresetFileNameOption", 2}, {"sCustomName", "-v2"}, {"iOverwriteMode", 2},
            {"iSaveTypeOption", 4}, {"iSaveColorSpaceOption", 4}, {"bResize", true}, {"iResizeMode", 5},
            {"bShouldUsePreservedSettings", dontAsk}, {"customSaveLocations-0", "/p/b"},
            {"customSaveLocations-1", "/p/a"}};
        // Compared as text, because a settings store kept in a text file may hand numbers and
        // booleans back as strings. The quality is checked apart as a float, since its text form
        // need not match digit for digit.
        for (const auto& k : keys) EXPECT_EQ(s.value(k.first).toString(), k.second.toString()) << k.first;
        EXPECT_FLOAT_EQ(s.value("fJpegQuality").toFloat(), 0.93f);

        // The next dialog opens with what was stored, and "don't ask" unchecked again.
        SaveFileDialog next(images);
        EXPECT_EQ(child<QComboBox>(next, "saveFileType")->currentData().toInt(), 4);
        EXPECT_TRUE(child<QRadioButton>(next, "radioStop")->isChecked());
        EXPECT_EQ(child<QLineEdit>(next, "customSubfolderName")->text(), "Done");
        EXPECT_TRUE(child<QWidget>(next, "customSubfolderName")->isEnabled());
        EXPECT_TRUE(child<QWidget>(next, "sizeReductionOptions")->isEnabled());
        EXPECT_FALSE(child<QCheckBox>(next, "saveSettings")->isChecked());
    }
}

TEST_F(SaveDialog, CancelStoresAndEmitsNothing) {
    SaveFileDialog dialog(docs({"a.jpg"}));
    QSignalSpy emitted(&dialog, &SaveFileDialog::requestSaveImages);
    EXPECT_EQ(execAnswered(dialog, [&] { child<QPushButton>(dialog, "cancelButton")->click(); }), 0);
    EXPECT_EQ(emitted.count(), 0);
    // The settings were wiped in SetUp, so an empty store also shows that merely building and
    // opening the dialog writes nothing.
    EXPECT_TRUE(settings().allKeys().isEmpty());
}

TEST_F(SaveDialog, SavedOptionsPassStoredValuesThrough) {
    // Reads the settings without building a dialog, so the form's own defaults do not show: the
    // subfolder name is empty here, where the form would show "Corrected", and the quality is 0.
    const SaveDialogOptions none = SaveFileDialog::savedOptions();
    EXPECT_EQ(none.saveLocationOption, 0);
    EXPECT_FALSE(none.subFolder);
    EXPECT_EQ(none.presetFileNameOption, 0);
    EXPECT_EQ(none.overwriteMode, 0);
    EXPECT_EQ(none.saveTypeOption, 0);
    EXPECT_EQ(none.saveColorSpaceOption, 0);
    EXPECT_EQ(none.outputFormat.resizeEnabled, 0);
    EXPECT_EQ(none.outputFormat.sizeMode, 0);
    EXPECT_EQ(none.outputFormat.quality, 0.0f);
    EXPECT_TRUE(none.subfolderName.isEmpty());
    EXPECT_FLOAT_EQ(vmplat::imageio::computeSaveSize(none.outputFormat, 640, 480).quality, 0.93f)
        << "the platform replaces the missing quality";

    // A single stored colour space has to fill both fields that carry it. The location 7 is
    // outside the two choices the form offers, 0 and 1, and still comes back unchanged.
    settings().setValue("iSaveColorSpaceOption", 4);
    settings().setValue("iSaveTypeOption", 2);
    settings().setValue("iSaveLocationOption", 7);
    const SaveDialogOptions stored = SaveFileDialog::savedOptions();
    EXPECT_EQ(stored.saveColorSpaceOption, 4);
    EXPECT_EQ(stored.outputFormat.colourSpace, 4);
    EXPECT_EQ(stored.saveTypeOption, 2);
    EXPECT_EQ(stored.saveLocationOption, 7) << "passed through; the save task refuses it";
}

TEST_F(SaveDialog, StoringTwelveCustomLocationsKeepsTheLastTen) {
    QList<QVariant> twelve;
    for (int i = 0; i < 12; ++i) twelve.append(QStringLiteral("/f%1").arg(i));
    // Stored with a limit of twelve, so that the ten found in the list are due to the dialog's own
    // limit and not to this call.
    storeRecentFolders(12, twelve, "customSaveLocations");
    SaveFileDialog dialog(docs({"a.jpg"}));
    QComboBox* list = child<QComboBox>(dialog, "customSaveLocation");
    EXPECT_EQ(list->count(), 10) << "the dialog reads ten";
    // Wiping the store here leaves the list widget as it is, so what is read back below can come
    // from storeOptions alone and not from the twelve folders stored above.
    guitest::clearSettings();
    // Brings the ten entries up to twelve again. Storing drops the two oldest, so the entries at
    // index 2 to 11 remain: the first one read back is itemText(2) and the last is /g11.
    for (int i = 10; i < 12; ++i) list->addItem(QStringLiteral("/g%1").arg(i));
    dialog.storeOptions(SaveDialogOptions());
    // Asks for twelve though ten are expected, so that an eleventh stored entry would show up in
    // the size.
    const QList<QVariant> back = readRecentFolders(12, "customSaveLocations");
    ASSERT_EQ(back.size(), 10);
    EXPECT_EQ(back.last().toString(), "/g11");
    EXPECT_EQ(back.first().toString(), list->itemText(2));
}

}  // namespace
