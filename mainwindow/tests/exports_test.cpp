// The window's ways out: the parameter export, the export into Tessik's shared file,
// the sibling programs, the help pages and the about box.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "catalogues/PresetDialogs.h"
#include "catalogues/PresetManager.h"
#include "commands_test_support.h"
#include "documents/ModalHooks.h"
#include "mainwindow/AboutDialog.h"
#include "mainwindow/AboutDialogForm.h"
#include "model/ApiText.h"
#include "presets/PresetFile.h"
#include "views/OpenFileManager.h"

using namespace wintest;

namespace {

// A file that can't be opened reads as an empty array, so a missing export shows up as a failed
// comparison in the calling test.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folder first, since QFile won't. The function returns void because
// ASSERT_TRUE needs that; a failed assertion leaves this helper, but the calling test carries on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Shared ground for the tests here: settings are cleared before and after each one, and
// recordBoxes collects what the window would have told the user.
class ExportsTest : public ::testing::Test {
protected:
    void SetUp() override { clearSettings(); }
    // The hooks are static and outlive a test, while the lambdas put into them refer to the test's
    // locals or to the fixture. Emptying them here keeps a later test from calling into objects
    // that are gone.
    void TearDown() override {
        ModalHooks::setSaveFileHook({});
        ModalHooks::setExecHook({});
        MainWindow::setMessageBoxHook({});
        clearSettings();
    }
    // Answers the window's boxes with Ok and keeps their texts.
    void recordBoxes() {
        // Replaces whatever message box hook was set before. The box is answered from code, so no
        // test waits for a user.
        MainWindow::setMessageBoxHook([this](QMessageBox* box) {
            boxTexts << box->text();
            boxTitles << box->windowTitle();
            return int(QMessageBox::Ok);
        });
    }
    // Loops clear this list for each case so that its size counts that case's boxes. The titles
    // keep accumulating, which is why they are read with last().
    QStringList boxTexts;
    QStringList boxTitles;
};

}  // namespace

// --- Parameter export ---------------------------------------------------------------

TEST_F(ExportsTest, ParameterExportNamesTheFileAndWritesThreeSections) {
    auto w = windowWithPhoto("apiexport");
    const QString folder = scratch() + "/apiexport/out";
    QDir().mkpath(folder);
    recordBoxes();
    struct Case {
        const char* chosen;
        const char* written;
    };
    // The suffix check is case-sensitive: "params" gains ".txt", "params.TXT" gains a second
    // suffix and becomes "params.TXT.txt", and "given.txt" stays as chosen.
    const Case cases[] = {{"params", "params.txt"}, {"params.TXT", "params.TXT.txt"}, {"given.txt", "given.txt"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        boxTexts.clear();
        QString proposed;
        // Stands in for the save dialog: it notes the suggested path and returns the case's choice
        // without a suffix added, so any ".txt" that appears comes from the export.
        ModalHooks::setSaveFileHook([&](QWidget*, const QString&, const QString& start, const QString&) {
            proposed = start;
            return folder + "/" + c.chosen;
        });
        w->window->onExportToAPI(w->window.get());
        EXPECT_TRUE(proposed.endsWith("/VM_API_param.txt"));
        const QByteArray text = readAll(folder + "/" + c.written);
        const QSharedPointer<Preset> preset = w->window->currentImage()->preset();
        // The expected text is rebuilt from the same preset with the same export functions, each
        // section followed by one newline. Working in UTF-8 bytes lets the section sizes serve as
        // offsets into the file.
        const QByteArray cpp = exportApiTextV7(*preset->params(), false).toUtf8() + "\n";
        const QByteArray csharp = exportApiTextV7(*preset->params(), true).toUtf8() + "\n";
        const QByteArray v6 = exportApiTextV6(*preset->layerParams(0)).toUtf8() + "\n";
        // Guards the comparisons below: if the export functions returned empty text, the slices
        // could match without proving anything. The markers show that each section has its own
        // content.
        EXPECT_TRUE(cpp.contains("C++ version\n") && csharp.contains("C# version\n") && v6.contains("[API v.6.1]"));
        // The order is fixed: the V7 text as C++, then as C#, then the V6 text of layer 0. Each
        // slice starts where the sizes of the earlier sections end.
        EXPECT_EQ(text.left(cpp.size()), cpp);
        EXPECT_EQ(text.mid(cpp.size(), csharp.size()), csharp);
        EXPECT_EQ(text.mid(cpp.size() + csharp.size(), v6.size()), v6);
        EXPECT_TRUE(text.endsWith("\n"));
        ASSERT_EQ(boxTexts.size(), 1);
        // The message gives the final file name, with the added suffix but without the folder.
        EXPECT_EQ(boxTexts.first(), QStringLiteral("API parameters successfully exported to:\n%1").arg(c.written));
        EXPECT_EQ(boxTitles.last(), QStringLiteral("Velmora Wendrel"));
    }
}

TEST_F(ExportsTest, FailedParameterExportLeavesAnExistingFileAsItWas) {
    recordBoxes();
    const QString existing = scratch() + "/apifail/kept.txt";
    // Written before either case runs, so both must leave these exact bytes in place.
    writeFile(existing, "earlier export\n");
    // No image current; then a target whose folder is a file.
    struct Case {
        const char* what;
        bool withImage;
        QString chosen;
    };
    // A plain file where the target's folder should be makes opening the target fail without any
    // change of access rights.
    writeFile(scratch() + "/apifail/notafolder", "x");
    // The first case picks the existing file itself, so an export that truncated its target before
    // noticing that there is no image would lose "earlier export".
    const Case cases[] = {{"no current image", false, existing},
                          {"unwritable target", true, scratch() + "/apifail/notafolder/kept.txt"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxTexts.clear();
        // Each case gets a window of its own, because the presence of a current image is what
        // tells them apart.
        std::unique_ptr<WindowUnderTest> w =
            c.withImage ? windowWithPhoto("apifail-photo") : std::make_unique<WindowUnderTest>(desktopOptions(), false);
        ModalHooks::setSaveFileHook([&](QWidget*, const QString&, const QString&, const QString&) { return c.chosen; });
        w->window->onExportToAPI(w->window.get());
        EXPECT_EQ(readAll(existing), QByteArray("earlier export\n"));
        ASSERT_EQ(boxTexts.size(), 1);
        EXPECT_TRUE(boxTexts.first().startsWith("Failed to export API to:")) << boxTexts.first().toStdString();
    }
}

// --- Tessik export ------------------------------------------------------------------

namespace {

QString sharedFile() {
    return Environment::joinPath(Environment::sharedFolder(), "UserPresets.xml");
}

// Builds a preset with its name under the "user" key, one recognisable correction on layer 0 and
// the version used for the shared file.
QSharedPointer<Preset> namedPreset(const QString& name, int strength) {
    QSharedPointer<Preset> preset(new Preset);
    preset->setNames({{"user", name}});
    preset->layerParams(0)->strength = strength;
    preset->setVersion(Preset::kSharedFileVersion);
    return preset;
}

// A shared file with a group "Lab" holding "Portrait", and a loose "Portrait" as well
// as a loose "Street".
void writeSharedFixture() {
    // "Portrait" is written inside the group and "Street" as the one loose preset. The group is a
    // local passed by address, which is enough because the write ends before the function returns.
    PresetGroup group("Lab");
    group.appendPreset(namedPreset("Portrait", 11));
    ASSERT_TRUE(writePresetFile(sharedFile(), {&group}, {namedPreset("Street", 22)}));
}

struct SharedContent {
    QStringList groupPresets;  // "group/preset"
    QStringList loose;
};

// Flattens the file into names, in file order. A missing or unreadable file gives two empty lists,
// the same as a file without presets, so the cases expecting names catch a failed read.
SharedContent readShared() {
    PresetCollection collection;
    SharedContent content;
    if (!readPresetFile(sharedFile(), false, true, collection)) return content;
    for (const auto& group : collection.groups)
        for (const QSharedPointer<Preset>& p : group->presets()) content.groupPresets << group->name("user") + "/" + p->name();
    for (const QSharedPointer<Preset>& p : collection.presets) content.loose << p->name();
    return content;
}

}  // namespace

TEST_F(ExportsTest, TessikExportWritesACopyAndSettlesNameCollisions) {
    auto w = windowWithPhoto("tessik");
    MainWindow* window = w->window.get();
    recordBoxes();
    struct Case {
        const char* what;
        bool fixture;
        const char* typed;
        // Handed back as the result of the collision dialog: 1 overwrites, 2 saves under the new
        // name, 0 cancels.
        int collisionAnswer;  // -1: no question expected
        const char* newName;
        QStringList groupPresets;
        QStringList loose;
        // Null means that no message box may appear.
        const char* box;
    };
    // A name inside a group collides too: typing "Portrait" raises the question although the loose
    // preset is "Street". Answering 1 keeps "Lab/Portrait" and appends a loose "Portrait". Typing
    // "Street" with answer 2 and "Street 2" leaves "Street" and appends the new name after it.
    const Case cases[] = {
        {"missing file is created", false, "Fresh", -1, "", {}, {"Fresh"}, "Preset successfully exported to Tessik"},
        {"overwrite removes loose presets only", true, "Portrait", 1, "", {"Lab/Portrait"}, {"Street", "Portrait"},
         "Preset successfully exported to Tessik"},
        {"a new name keeps both", true, "Street", 2, "Street 2", {"Lab/Portrait"}, {"Street", "Street 2"},
         "Preset successfully exported to Tessik"},
        {"cancel writes nothing", true, "Street", 0, "", {"Lab/Portrait"}, {"Street"}, nullptr},
    };
    // Taken before the first case, so a change that any export makes to the image's own preset
    // shows in the checks at the end of each round.
    const QSharedPointer<Preset> imagePreset = window->currentImage()->preset();
    const QString imageName = imagePreset->name();
    const QVMRParams imageParams(*imagePreset->params());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from either no shared file or a fresh fixture, so results of the
        // previous export can't leak in.
        QFile::remove(sharedFile());
        if (c.fixture) writeSharedFixture();
        boxTexts.clear();
        int asked = 0;
        // Fills in the name before returning, as a user would before closing the dialog. Other
        // dialogs are rejected and not counted, so "asked" holds collision questions alone.
        ModalHooks::setExecHook([&](QDialog& dialog) {
            auto* collision = qobject_cast<DropNameCollisionDialog*>(&dialog);
            if (!collision) return int(QDialog::Rejected);
            ++asked;
            collision->findChild<QLineEdit*>("newNameLineEdit")->setText(QString::fromUtf8(c.newName));
            return c.collisionAnswer;
        });
        // The dialog isn't run here; its fields are set directly and it is handed to the export as
        // if the user had just filled it in.
        NewPresetDialog dialog(window->presetManager(), false, *imagePreset->layerParams(0), window);
        dialog.setPresetName(QString::fromUtf8(c.typed));
        dialog.setDescription("typed description");
        window->onExportToTessik(&dialog);
        // Checks for exactly one question on a collision and none otherwise; a repeated question
        // would fail as well.
        EXPECT_EQ(asked, c.collisionAnswer < 0 ? 0 : 1);
        const SharedContent content = readShared();
        EXPECT_EQ(content.groupPresets, c.groupPresets);
        EXPECT_EQ(content.loose, c.loose);
        if (c.box) {
            ASSERT_EQ(boxTexts.size(), 1);
            EXPECT_EQ(boxTexts.first(), QString::fromUtf8(c.box));
        } else {
            EXPECT_TRUE(boxTexts.isEmpty());
        }
        // The image's preset is the same object, with its own name and corrections.
        EXPECT_EQ(window->currentImage()->preset(), imagePreset);
        EXPECT_EQ(imagePreset->name(), imageName);
        EXPECT_TRUE(imagePreset->params()->equals(imageParams));
    }
}

TEST_F(ExportsTest, TessikExportNeverWritesOverAnUnreadableSharedFile) {
    auto w = windowWithPhoto("tessik-damaged");
    recordBoxes();
    // Neither element is closed, so this isn't well-formed XML. Treating it as an empty collection
    // and saving would wipe out what the user still has, hence the byte-for-byte comparison below.
    writeFile(sharedFile(), "<profiles><profile>cut off");
    NewPresetDialog dialog(w->window->presetManager(), false, *w->window->currentImage()->preset()->layerParams(0),
                           w->window.get());
    dialog.setPresetName("Anything");
    w->window->onExportToTessik(&dialog);
    EXPECT_EQ(readAll(sharedFile()), QByteArray("<profiles><profile>cut off"));
    ASSERT_EQ(boxTexts.size(), 1);
    EXPECT_EQ(boxTexts.first(), QStringLiteral("failed exporting preset"));
}

// --- Sibling programs and pages -----------------------------------------------------

namespace {

const QString kHubrixKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Corvanta\\Hubrix V3 (x64)");

}  // namespace

TEST_F(ExportsTest, UpdateCheckRunsOnceADayAndTheHubrixButtonShowsHubrix) {
    FakePrograms programs;
    programs.setRegistryValue(kHubrixKey, "exePath", programs.addRecorder("hubrix", "Hubrix.exe"));
    const QString previousName = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName("Velmora Trovane");
    // Starts from empty settings under the new application name; a check already noted for today
    // would keep the first window from launching Hubrix.
    clearSettings();
    {
        WindowUnderTest first(desktopOptions(), false);
        // Hubrix runs as a separate process, so its call is awaited. Waiting before the second
        // window opens also fixes the order of the recorded calls.
        EXPECT_TRUE(waitUntil([&] { return !programs.calls("hubrix", "Hubrix.exe").isEmpty(); }));
    }
    {
        WindowUnderTest second(desktopOptions(), false);
        second.window->form()->rezButtonMainwindow->click();
        // The wait ends at two calls, and the exact list below then shows that the second one came
        // from the button and not from another update check.
        EXPECT_TRUE(waitUntil([&] { return programs.calls("hubrix", "Hubrix.exe").size() >= 2; }));
    }
    clearSettings();
    QCoreApplication::setApplicationName(previousName);
    EXPECT_EQ(programs.calls("hubrix", "Hubrix.exe"),
              QStringList({"-c checkupdate -p Velmora Trovane", "-c show -p Velmora Test"}));
}

TEST_F(ExportsTest, BatchwellStartsFromAFolderWithBlanksOrItsPageOpens) {
    FakePrograms programs;
    // The blanks and parentheses in the folder name matter: a launch that split the path at a
    // blank wouldn't reach the recorder.
    const QString folder = programs.addRecorder("Batch well (x64)", "Batchwell.exe");
    programs.setRegistryValue("HKEY_CURRENT_USER\\SOFTWARE\\Corvanta\\Batchwell", "exePath", folder);
    OpenedPages pages;
    // The available case has to come first: it expects no opened page, and the list of pages is
    // shared by both rounds.
    for (bool available : {true, false}) {
        SCOPED_TRACE(available);
        StartupOptions* options = desktopOptions();
        options->hostApplyMode = true;
        options->batchwellAvailable = available;
        WindowUnderTest w(options, false);
        QPushButton* button = w.window->form()->batchwellButton;
        // isHidden reports the button's own state, whereas isVisible would also depend on its
        // window being on screen.
        EXPECT_FALSE(button->isHidden());
        EXPECT_EQ(button->text(), available ? QStringLiteral("Open Batchwell") : QStringLiteral("About Batchwell Processing"));
        EXPECT_EQ(button->height(), 18);
        EXPECT_GE(button->width(), 100);
        button->click();
        if (available) {
            EXPECT_TRUE(waitUntil([&] { return !programs.calls("Batch well (x64)", "Batchwell.exe").isEmpty(); }));
            EXPECT_TRUE(pages.urls.isEmpty());
        } else {
            ASSERT_EQ(pages.urls.size(), 1);
            EXPECT_EQ(pages.urls.first().path(), QStringLiteral("/assets/redirect/batchwell-processing.html"));
        }
    }
    // Outside the host-apply layout the button is hidden and does nothing.
    WindowUnderTest plain(desktopOptions(), false);
    EXPECT_TRUE(plain.window->form()->batchwellButton->isHidden());
}

TEST_F(ExportsTest, HelpCommandsOpenTheEnvironmentPages) {
    OpenedPages pages;
    WindowUnderTest w(desktopOptions(), false);
    Ui::MainWindow* ui = w.window->form();
    ui->actionUserManual->trigger();
    ui->actionGetSupport->trigger();
    ui->learnButton->click();
    // Comparing the whole list checks the order and also that each command opened exactly one
    // page.
    EXPECT_EQ(pages.urls, QList<QUrl>({Environment::userManualUrl(), Environment::supportUrl(), Environment::learnMoreUrl()}));
}

TEST_F(ExportsTest, V3NoticeSwitchesTheAdjustmentsBackOnOnlyForYes) {
    WindowUnderTest w(desktopOptions(), false);
    Ui::MainWindow* ui = w.window->form();
    for (int answer : {int(QMessageBox::No), int(QMessageBox::Yes)}) {
        // Set anew in each round, so both answers start with the adjustments disabled; No must
        // leave them so and Yes must enable them.
        ui->uniqueV3Button->setChecked(true);
        ASSERT_TRUE(w.window->v3AdjustmentsDisabled());
        QString text;
        MainWindow::setMessageBoxHook([&](QMessageBox* box) {
            text = box->text();
            return answer;
        });
        w.window->onDisplayV3Limits();
        EXPECT_TRUE(text.startsWith("This new technology is not available yet for API or use in Tessik."));
        EXPECT_EQ(w.window->v3AdjustmentsDisabled(), answer == QMessageBox::No);
    }
}

// --- About box ----------------------------------------------------------------------

TEST_F(ExportsTest, AboutBoxIsFixedInBothLooksAndShowsNameAndVersion) {
    QFile sheet(QStringLiteral(":/Style/stylesheet.css"));
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    // The style sheet applies to the whole application, so it is taken off again at the end to
    // keep later tests unaffected.
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    for (bool partner : {false, true}) {
        SCOPED_TRACE(partner);
        StartupOptions options;
        options.partnerBuild = partner;
        AboutDialog dialog("Velmora Trovane", "3.6.1.1299", &options);
        dialog.show();
        Ui::AboutDialog* ui = dialog.form();
        // Equal minimum and maximum sizes are what make the box fixed; checking the actual size as
        // well shows that the style sheet doesn't push it elsewhere.
        EXPECT_EQ(dialog.minimumSize(), QSize(700, 500));
        EXPECT_EQ(dialog.maximumSize(), QSize(700, 500));
        EXPECT_EQ(dialog.size(), QSize(700, 500));
        EXPECT_EQ(ui->labelTitle->text(), QStringLiteral("Velmora Trovane"));
        EXPECT_EQ(ui->labelVersion->text(), QStringLiteral("Version 3.6.1.1299"));
        EXPECT_EQ(ui->rezButton1->isHidden(), partner);
        EXPECT_EQ(ui->rezButton2->isHidden(), partner);
        // Qt can give dialogs a context help button by default, so the flag has to be cleared
        // explicitly.
        EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
        // Each look gets its own picture for viewing; the test checks that it could be saved, not
        // what it shows.
        const QString path = fromEnv("VM_BINARY_DIR") + (partner ? "/mainwindow/about_partner.png" : "/mainwindow/about.png");
        EXPECT_TRUE(dialog.grab().save(path)) << path.toStdString();
    }
    qApp->setStyleSheet(QString());
}

TEST_F(ExportsTest, AboutBoxOpensHubrixAndGivesWayWhenItAnswers) {
    FakePrograms programs;
    programs.setRegistryValue(kHubrixKey, "exePath", programs.addRecorder("hubrix-about", "Hubrix.exe"));
    StartupOptions options;
    AboutDialog dialog("Velmora Trovane", "3.6.1.1299", &options);
    dialog.show();
    dialog.form()->rezButton2->click();
    // Checked straight after the click, before waiting for the recorder, so the box must already
    // be hidden when the click handler returns.
    EXPECT_TRUE(dialog.isHidden());
    EXPECT_TRUE(waitUntil([&] { return !programs.calls("hubrix-about", "Hubrix.exe").isEmpty(); }));
    EXPECT_EQ(programs.calls("hubrix-about", "Hubrix.exe"), QStringList({"-c show -p Velmora Test"}));
}

TEST_F(ExportsTest, AboutButtonShowsTheApplicationNameAndVersion) {
    WindowUnderTest w(desktopOptions(), false);
    QString title, version;
    // Runs in place of the modal dialog and copies the label texts while the box still exists. If
    // no about box came up, both strings would stay empty and the version check would fail.
    ModalHooks::setExecHook([&](QDialog& dialog) {
        if (auto* about = qobject_cast<AboutDialog*>(&dialog)) {
            title = about->form()->labelTitle->text();
            version = about->form()->labelVersion->text();
        }
        return int(QDialog::Accepted);
    });
    w.window->form()->actionAbout->trigger();
    EXPECT_EQ(title, QCoreApplication::applicationName());
    EXPECT_EQ(version, QStringLiteral("Version 3.6.1.1299"));
}
