// The job session dialog as the user meets it: its defaults, what each entry does to
// "OK" and the red labels, the rules between the output and originals choices, the
// folder choosers, the custom server, the settings it keeps and the protected password.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <functional>

#include "GuiTestSupport.h"
#include "documents/JobDialog.h"
#include "documents/ModalHooks.h"
#include "documents/PasswordProtection.h"
#include "environment/environment.h"
#include "presets/PresetGroup.h"

namespace {

// Looks a control up by object name at any depth. A wrong name or type reports the name and still
// returns null, so both must match the dialog's before the result is used.
template <typename W>
W* child(QWidget& parent, const char* name) {
    W* w = parent.findChild<W*>(QLatin1String(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// The store the dialog writes to: a value read or set here is what a dialog saved or will load.
// QSettings cannot be copied, so the return relies on the object being built directly in the
// caller.
QSettings settings() {
    return QSettings(Environment::organisationName(), QCoreApplication::applicationName());
}

QSharedPointer<Preset> preset(const QString& name) {
    QSharedPointer<Preset> p(new Preset);
    p->setNames({{"user", name}});
    return p;
}

// Gives each test empty settings, no keyring and two preset groups, People with two presets and
// Places with one. The list holds plain pointers to the members, so a dialog must end before the
// fixture does, as the local ones do.
class JobDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        guitest::clearSettings();
        // With the keyring off, the password test expects a key file at keyFilePath() and looks at
        // its permissions.
        PasswordProtection::setKeyringEnabled(false);
        people.appendPreset(preset("Soft"));
        people.appendPreset(preset("Bright"));
        places.appendPreset(preset("Dusk"));
        groups = {&people, &places};
    }
    // The hooks are global and their lambdas refer to locals of a test body that has ended by now,
    // so they are emptied before another test can run them.
    void TearDown() override {
        ModalHooks::setExecHook({});
        ModalHooks::setDirectoryHook({});
        guitest::clearSettings();
    }
    PresetGroup people{"People"};
    PresetGroup places{"Places"};
    QList<PresetGroup*> groups;
};

TEST_F(JobDialogTest, WithoutSettingsItOpensOnRelativeFoldersAndIsValid) {
    JobDialog dialog("/photos/in", groups, true);
    EXPECT_EQ(dialog.windowTitle(), "Session Configuration");
    EXPECT_EQ(dialog.accessibleName(), "jobDialog");
    EXPECT_GE(dialog.minimumWidth(), 650);
    EXPECT_GE(dialog.minimumHeight(), 650);
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
    EXPECT_TRUE(child<QRadioButton>(dialog, "outRelativeFolderRadioButton")->isChecked());
    EXPECT_EQ(child<QLineEdit>(dialog, "outputFolderLineEdit")->text(), "Corrected");
    EXPECT_TRUE(child<QLineEdit>(dialog, "outputFolderLineEdit")->isEnabled());
    EXPECT_FALSE(child<QComboBox>(dialog, "lastOutputFoldersComboBox")->isEnabled());
    EXPECT_TRUE(child<QRadioButton>(dialog, "origRelativeFolderRadioButton")->isChecked());
    EXPECT_EQ(child<QLineEdit>(dialog, "backupFolderLineEdit")->text(), "Originals");
    EXPECT_FALSE(child<QCheckBox>(dialog, "bUploadkadrix_CheckBox")->isChecked());
    EXPECT_EQ(child<QComboBox>(dialog, "uploadkadrixPriorityComboBox")->currentText(), "REGULAR");
    QComboBox* servers = child<QComboBox>(dialog, "uploadkadrixServerComboBox");
    EXPECT_EQ(servers->currentIndex(), 0);
    // The third entry is the place of the custom server, and + stands for none yet; picking it
    // opens the prompt.
    EXPECT_EQ(servers->count(), 3);
    EXPECT_EQ(servers->itemText(2), "+");
    // isHidden() reports the widget's own state; isVisible() would be false for each child until
    // the dialog is shown.
    EXPECT_TRUE(child<QPushButton>(dialog, "uploadkadrixServerButton")->isHidden());
    EXPECT_TRUE(child<QPushButton>(dialog, "okButton")->isEnabled());
    EXPECT_TRUE(child<QLabel>(dialog, "errorOutRelativePathLabel")->isHidden());
    // A single space, not an empty text, is this label's no-error state; the case table below uses
    // the same value.
    EXPECT_EQ(child<QLabel>(dialog, "errorKadrixFormLabel")->text(), " ");
    EXPECT_EQ(child<QLineEdit>(dialog, "sourceFolderLineEdit")->text(), "/photos/in");
    EXPECT_EQ(child<QComboBox>(dialog, "presetComboBox")->count(), 2);  // the first group's presets
    EXPECT_EQ(child<QLineEdit>(dialog, "outputFolderLineEdit")->accessibleName(), "jobDialog/outputFolderLineEdit");
    EXPECT_EQ(child<QPushButton>(dialog, "roesButton")->accessibleName(), QString());
    EXPECT_EQ(child<QLineEdit>(dialog, "uploadkadrixPasswordLineEdit")->echoMode(), QLineEdit::Password);
    dialog.show();
    // Everything fits the dialog's size: no control is squeezed below its own minimum.
    EXPECT_LE(dialog.layout()->minimumSize().height(), dialog.height());
    EXPECT_FALSE(guitest::grabToBuildTree(&dialog, "job_dialog.png").isEmpty());
}

TEST_F(JobDialogTest, EntriesDecideOkAndTheRedLabels) {
    // ok is the expected state of the OK button, outLabel and origLabel say whether that red label
    // shows, and kadrixText is the exact text of the upload message.
    struct Case {
        const char* what;
        std::function<void(JobDialog&)> act;
        bool ok;
        bool outLabel;
        bool origLabel;
        const char* kadrixText;
    };
    // The last row blocks OK without a label: the two labels speak of relative folder names, and
    // here it is a chosen folder that is lacking.
    const Case cases[] = {
        {"empty relative output name",
         [](JobDialog& d) { child<QLineEdit>(d, "outputFolderLineEdit")->clear(); }, false, true, false, " "},
        {"one character again",
         [](JobDialog& d) {
             // Emptied first, so that the error has appeared and the next text has to take it away
             // again.
             child<QLineEdit>(d, "outputFolderLineEdit")->clear();
             child<QLineEdit>(d, "outputFolderLineEdit")->setText("C");
         },
         true, false, false, " "},
        {"empty relative originals name",
         [](JobDialog& d) { child<QLineEdit>(d, "backupFolderLineEdit")->clear(); }, false, false, true, " "},
        {"upload without order ID",
         [](JobDialog& d) {
             child<QLineEdit>(d, "uploadkadrixUserNameLineEdit")->setText("me");
             child<QLineEdit>(d, "uploadkadrixPasswordLineEdit")->setText("pw");
             child<QCheckBox>(d, "bUploadkadrix_CheckBox")->setChecked(true);
         },
         false, false, false, "Please enter your Kadrix account info and Order ID"},
        {"upload with all entries",
         [](JobDialog& d) {
             child<QLineEdit>(d, "uploadkadrixUserNameLineEdit")->setText("me");
             child<QLineEdit>(d, "uploadkadrixPasswordLineEdit")->setText("pw");
             child<QLineEdit>(d, "uploadkadrixOrderIDLineEdit")->setText("42");
             child<QCheckBox>(d, "bUploadkadrix_CheckBox")->setChecked(true);
         },
         true, false, false, " "},
        {"specified output folder without one",
         [](JobDialog& d) { child<QRadioButton>(d, "outSpecifyFolderRadioButton")->setChecked(true); }, false, false,
         false, " "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row needs the default entries, yet settings are not cleared between rows, so a
        // dialog dropped without a call to jobConfiguration() must leave nothing that changes the
        // next: the third row's emptied originals name would otherwise light its label in the
        // fourth.
        JobDialog dialog("/photos/in", groups, true);
        c.act(dialog);
        EXPECT_EQ(child<QPushButton>(dialog, "okButton")->isEnabled(), c.ok);
        EXPECT_EQ(!child<QLabel>(dialog, "errorOutRelativePathLabel")->isHidden(), c.outLabel);
        EXPECT_EQ(!child<QLabel>(dialog, "errorOrigRelativePathLabel")->isHidden(), c.origLabel);
        EXPECT_EQ(child<QLabel>(dialog, "errorKadrixFormLabel")->text(), QString::fromUtf8(c.kadrixText));
    }
}

TEST_F(JobDialogTest, OverwritingOriginalsCannotLeaveThemAndTheOrderEntryButtonSetsItUp) {
    {
        JobDialog dialog("/photos/in", groups, true);
        QRadioButton* leave = child<QRadioButton>(dialog, "origLeaveRadioButton");
        // Chosen first, because overwriting has to move the selection away from it, not just grey
        // it out.
        leave->setChecked(true);
        child<QRadioButton>(dialog, "outOverwriteRadioButton")->setChecked(true);
        EXPECT_TRUE(child<QRadioButton>(dialog, "origRelativeFolderRadioButton")->isChecked());
        EXPECT_FALSE(leave->isEnabled());
        child<QRadioButton>(dialog, "outRelativeFolderRadioButton")->setChecked(true);
        EXPECT_TRUE(leave->isEnabled());
        // Going back frees the button but does not bring the earlier choice back.
        EXPECT_TRUE(child<QRadioButton>(dialog, "origRelativeFolderRadioButton")->isChecked());
    }
    {
        JobDialog dialog("/photos/in", groups, true);
        // One click sets both halves: overwriting for the output, and for the originals a relative
        // folder with a name of its own, where the default would be Originals.
        child<QPushButton>(dialog, "roesButton")->click();
        const JobConfiguration job = dialog.jobConfiguration();
        EXPECT_EQ(job.outputMode, OverwriteOriginal);
        EXPECT_TRUE(job.outputFolder.isEmpty());
        EXPECT_EQ(job.backupMode, MoveToRelativeFolder);
        EXPECT_EQ(job.backupFolder, "original-backup");
    }
}

TEST_F(JobDialogTest, CustomServerKeepsTheHostOfWhatWasTyped) {
    struct Case {
        const char* what;
        bool confirm;
        const char* typed;
        int index;
        const char* third;
        bool button;
    };
    // Cancelling and an empty name both end at index 1, not at the 0 the dialog started with. From
    // the full address the scheme, port 8443, path and query are dropped and just the host stays.
    // The bare host must come last, since the check after the loop expects it to be the stored
    // one.
    const Case cases[] = {
        {"cancelled", false, "", 1, "+", false},
        {"empty host", true, "", 1, "+", false},
        {"full address", true, "https://lab.example.org:8443/upload?order=1", 2, "lab.example.org", true},
        {"bare host", true, "files.example.net", 2, "files.example.net", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A server stored by the pass before would fill the third entry, and picking it would then
        // not start from +.
        guitest::clearSettings();
        JobDialog dialog("/photos/in", groups, true);
        QString label;
        // Has to be in place before the index changes, as the prompt runs inside that call. The
        // hook plays the user: it types the text and returns the result code. The casts give all
        // returns the type int, which the lambda's deduced return type requires.
        ModalHooks::setExecHook([&](QDialog& d) {
            auto* prompt = qobject_cast<QInputDialog*>(&d);
            if (!prompt) return int(QDialog::Rejected);
            label = prompt->labelText();
            prompt->setTextValue(QString::fromUtf8(c.typed));
            return c.confirm ? int(QDialog::Accepted) : int(QDialog::Rejected);
        });
        QComboBox* servers = child<QComboBox>(dialog, "uploadkadrixServerComboBox");
        servers->setCurrentIndex(2);
        EXPECT_EQ(label, "Enter custom Kadrix server");
        EXPECT_EQ(servers->currentIndex(), c.index);
        EXPECT_EQ(servers->itemText(2), QString::fromUtf8(c.third));
        EXPECT_EQ(!child<QPushButton>(dialog, "uploadkadrixServerButton")->isHidden(), c.button);
        EXPECT_EQ(dialog.jobConfiguration().uploadConfiguration.server, servers->currentText());
    }
    // The stored custom server comes back with its button.
    JobDialog again("/photos/in", groups, true);
    EXPECT_EQ(child<QComboBox>(again, "uploadkadrixServerComboBox")->itemText(2), "files.example.net");
    EXPECT_FALSE(child<QPushButton>(again, "uploadkadrixServerButton")->isHidden());
}

TEST_F(JobDialogTest, FolderChooserAsksAgainUntilTheFolderIsWritable) {
    QTemporaryDir dir;
    // A plain file stands where a folder is expected, so nothing can be created in it, whatever
    // rights the user running the test has.
    const QString blocker = dir.filePath("blocker");
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QString writable = dir.filePath("out");
    QDir().mkpath(writable);
    // The first click uses two answers, the refused one and the retry; the second click uses the
    // last. takeFirst() needs an answer left, so there must be no further question, and the empty
    // list at the end shows that all three were asked for.
    QStringList answers = {blocker, writable, writable};
    QStringList boxes;
    ModalHooks::setDirectoryHook([&](QWidget*, const QString&, const QString&) { return answers.takeFirst(); });
    ModalHooks::setExecHook([&](QDialog& d) {
        if (auto* box = qobject_cast<QMessageBox*>(&d)) boxes << box->objectName() + ": " + box->text();
        return int(QDialog::Accepted);
    });
    JobDialog dialog("/photos/in", groups, true);
    child<QRadioButton>(dialog, "outSpecifyFolderRadioButton")->setChecked(true);
    QComboBox* list = child<QComboBox>(dialog, "lastOutputFoldersComboBox");
    child<QPushButton>(dialog, "chooseOutputFolderButton")->click();
    EXPECT_EQ(boxes, QStringList({"largeMessageBox: You don't have write permissions for this folder."}));
    EXPECT_EQ(list->count(), 1);
    EXPECT_EQ(list->currentText(), writable);
    EXPECT_TRUE(child<QPushButton>(dialog, "okButton")->isEnabled());
    // Choosing a folder that is listed makes it current without a second entry.
    child<QPushButton>(dialog, "chooseOutputFolderButton")->click();
    EXPECT_EQ(list->count(), 1);
    EXPECT_TRUE(answers.isEmpty());
    const JobConfiguration job = dialog.jobConfiguration();
    EXPECT_EQ(job.outputMode, SpecifiedFolder);
    EXPECT_EQ(job.outputFolder, writable);
}

TEST_F(JobDialogTest, AcceptedChoicesComeBackNextTime) {
    {
        // The block ends this dialog before the next opens. Nothing presses OK: calling
        // jobConfiguration() and dropping the dialog is all that comes before the choices must be
        // found again.
        JobDialog dialog("/photos/in", groups, true);
        child<QComboBox>(dialog, "presetGroupComboBox")->setCurrentIndex(1);
        child<QCheckBox>(dialog, "includeSubfoldersCheckBox")->setChecked(true);
        child<QRadioButton>(dialog, "origDeleteRadioButton")->setChecked(true);
        child<QLineEdit>(dialog, "outputFolderLineEdit")->setText("Done");
        child<QComboBox>(dialog, "uploadkadrixPriorityComboBox")->setCurrentIndex(2);
        child<QLineEdit>(dialog, "uploadkadrixUserNameLineEdit")->setText("studio");
        child<QLineEdit>(dialog, "uploadkadrixOrderIDLineEdit")->setText("A-17");
        const JobConfiguration job = dialog.jobConfiguration();
        EXPECT_EQ(job.preset, places.presets().first());
        EXPECT_TRUE(job.includeSubfolders);
        EXPECT_EQ(job.backupMode, DeleteOriginal);
        EXPECT_TRUE(job.backupFolder.isEmpty());
        EXPECT_EQ(job.uploadConfiguration.priority, 2);
    }
    JobDialog dialog("/photos/in", groups, true);
    EXPECT_EQ(child<QComboBox>(dialog, "presetGroupComboBox")->currentText(), "Places");
    EXPECT_EQ(child<QComboBox>(dialog, "presetComboBox")->currentText(), "Dusk");
    EXPECT_TRUE(child<QCheckBox>(dialog, "includeSubfoldersCheckBox")->isChecked());
    EXPECT_TRUE(child<QRadioButton>(dialog, "origDeleteRadioButton")->isChecked());
    EXPECT_EQ(child<QLineEdit>(dialog, "outputFolderLineEdit")->text(), "Done");
    EXPECT_EQ(child<QComboBox>(dialog, "uploadkadrixPriorityComboBox")->currentText(), "RUSH");
    EXPECT_EQ(child<QLineEdit>(dialog, "uploadkadrixUserNameLineEdit")->text(), "studio");
    EXPECT_EQ(child<QLineEdit>(dialog, "uploadkadrixOrderIDLineEdit")->text(), "A-17");

    // A job for chosen files cannot change its source nor take sub-folders.
    JobDialog files("/photos/in", groups, false);
    EXPECT_FALSE(child<QLineEdit>(files, "sourceFolderLineEdit")->isEnabled());
    EXPECT_FALSE(child<QCheckBox>(files, "includeSubfoldersCheckBox")->isEnabled());
    // True was stored by the first dialog, so false here shows that this mode overrules the
    // setting.
    EXPECT_FALSE(files.jobConfiguration().includeSubfolders);
}

TEST_F(JobDialogTest, PasswordIsKeptOnlyInProtectedForm) {
    {
        JobDialog dialog("/photos/in", groups, true);
        child<QLineEdit>(dialog, "uploadkadrixPasswordLineEdit")->setText("s3cret-Pass");
        EXPECT_EQ(dialog.jobConfiguration().uploadConfiguration.password, "s3cret-Pass");
    }
    const QString stored = settings().value("lastKadrixPassword").toString();
    EXPECT_FALSE(stored.isEmpty());
    EXPECT_FALSE(stored.contains("s3cret"));
    // Base64 by itself is no protection, so the decoded bytes are searched as well.
    EXPECT_FALSE(QByteArray::fromBase64(stored.toLatin1()).contains("s3cret"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(PasswordProtection::keyFilePath()).constData(), &info), 0);
    // The mask drops the file type bits; 0600 lets the owner read and write and gives group and
    // others nothing.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    {
        JobDialog dialog("/photos/in", groups, true);
        EXPECT_EQ(child<QLineEdit>(dialog, "uploadkadrixPasswordLineEdit")->text(), "s3cret-Pass");
    }
    // Values that cannot be unprotected load as empty.
    QString tampered = stored;
    // Swaps one character for another that is also valid in Base64, B where there was an A and
    // otherwise A, so the length and form stay right and the text still differs.
    tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
    for (const QString& foreign : {QString("s3cret-Pass"), QString("AQAAANCMnd8BFdERjHoAwE"), tampered}) {
        SCOPED_TRACE(foreign.toStdString());
        // The temporary QSettings shares its data with others in the process, so the dialog built
        // next sees the value at once.
        settings().setValue("lastKadrixPassword", foreign);
        JobDialog dialog("/photos/in", groups, true);
        EXPECT_TRUE(child<QLineEdit>(dialog, "uploadkadrixPasswordLineEdit")->text().isEmpty());
    }
}

TEST_F(JobDialogTest, HelpButtonOpensThePartnerPage) {
    // The catcher outlives a single test, so addresses left by an earlier one have to go before
    // counting.
    guitest::urlCatcher().urls.clear();
    JobDialog dialog("/photos/in", groups, true);
    child<QPushButton>(dialog, "helpkadrixButton")->click();
    ASSERT_EQ(guitest::urlCatcher().urls.size(), 1);
    // Compares the path alone, which leaves host and query free to differ.
    EXPECT_EQ(guitest::urlCatcher().urls.first().path(), "/assets/redirect/v3-help-kadrix.html");
}

}  // namespace
