/*
 * Lets a user set up a job: source folder, preset, where corrected files go, what becomes of the
 * originals, and an optional upload. Form builds and names the widgets, and the constructor fills
 * them from stored settings before it connects validation. From then on edits lead to
 * checkInputValidity, which keeps OK disabled while a chosen option lacks its input.
 * jobConfiguration reads the widgets into a record and stores the choices as the next dialog's
 * defaults. Servers are told apart by position: two built-in ones, then a custom entry at index 2.
 */
#include "documents/JobDialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpacerItem>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QVBoxLayout>

#include "documents/ModalHooks.h"
#include "documents/PasswordProtection.h"
#include "documents/VmrSaveFilesTask.h"
#include "environment/environment.h"
#include "vmsys/files.h"
#include "presets/PresetGroup.h"

namespace {

constexpr int kRecentFolders = 10;
// Serves as the settings key and also as the second argument to protect and unprotect, so loading
// and storing have to use the same string.
const QString kPasswordKey = QStringLiteral("lastKadrixPassword");
// Text of the third server entry while no custom server is set. Selecting it makes
// onServerTextChanged ask for one, and loadSettings compares against it to decide whether the edit
// button shows.
const QString kCustomServerUnset = QStringLiteral("+");

QSettings* newSettings() {
    return new QSettings(Environment::organisationName(), QCoreApplication::applicationName());
}

QString picturesFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
}

// Text the list lacks leaves the selection alone, so a remembered folder or preset that has since
// gone falls back to the entry already selected, which in a freshly filled list is the first.
void selectExactText(QComboBox* list, const QString& text) {
    const int index = list->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) list->setCurrentIndex(index);
}

void selectIndex(QComboBox* list, int index) {
    // Only a stored index the list has; -1 leaves the selection alone.
    if (index >= 0 && index < list->count()) list->setCurrentIndex(index);
}

}  // namespace

// The designer form of the dialog, built in code with the form's names and settings.
struct JobDialog::Form {
    QGridLayout* gridLayout = nullptr;
    QLabel* sourceFolderLabel = nullptr;
    QLineEdit* sourceFolderLineEdit = nullptr;
    QPushButton* chooseSourceFolderButton = nullptr;
    QCheckBox* includeSubfoldersCheckBox = nullptr;
    QLabel* presetGroupLabel = nullptr;
    QComboBox* presetGroupComboBox = nullptr;
    QLabel* presetLabel = nullptr;
    QComboBox* presetComboBox = nullptr;
    QGroupBox* groupBox = nullptr;
    QRadioButton* outSpecifyFolderRadioButton = nullptr;
    QPushButton* chooseOutputFolderButton = nullptr;
    QComboBox* lastOutputFoldersComboBox = nullptr;
    QRadioButton* outRelativeFolderRadioButton = nullptr;
    QLabel* errorOutRelativePathLabel = nullptr;
    QLineEdit* outputFolderLineEdit = nullptr;
    QRadioButton* outOverwriteRadioButton = nullptr;
    QGroupBox* originalFilesGroupBox = nullptr;
    QRadioButton* origSpecifyFolderRadioButton = nullptr;
    QPushButton* chooseOriginalFolderButton = nullptr;
    QComboBox* lastOriginalFoldersComboBox = nullptr;
    QRadioButton* origRelativeFolderRadioButton = nullptr;
    QLabel* errorOrigRelativePathLabel = nullptr;
    QLineEdit* backupFolderLineEdit = nullptr;
    QRadioButton* origDeleteRadioButton = nullptr;
    QRadioButton* origLeaveRadioButton = nullptr;
    QGroupBox* uploadkadrixGroupBox = nullptr;
    QLabel* LogoKadrixlabel = nullptr;
    QCheckBox* bUploadkadrix_CheckBox = nullptr;
    QPushButton* helpkadrixButton = nullptr;
    QLabel* uploadkadrixUserNameLabel = nullptr;
    QLineEdit* uploadkadrixUserNameLineEdit = nullptr;
    QLabel* uploadkadrixPasswordLabel = nullptr;
    QLineEdit* uploadkadrixPasswordLineEdit = nullptr;
    QLabel* uploadkadrixOrderidLabel = nullptr;
    QLineEdit* uploadkadrixOrderIDLineEdit = nullptr;
    QLabel* uploadkadrixPriorityLabel = nullptr;
    QComboBox* uploadkadrixPriorityComboBox = nullptr;
    QLabel* uploadkadrixServerLabel = nullptr;
    QComboBox* uploadkadrixServerComboBox = nullptr;
    QPushButton* uploadkadrixServerButton = nullptr;
    QLabel* errorKadrixFormLabel = nullptr;
    QPushButton* roesButton = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;
    // Exclusive groups: checking one button unchecks the others, which is why jobConfiguration can
    // test them in turn and treat the last as the remainder.
    QButtonGroup* outputFilesRadioButtons = nullptr;
    QButtonGroup* originalFilesRadioButtons = nullptr;

    // The parent deletes the widget, so Form needs no destructor. The object name has work to do:
    // connectSlotsByName finds the widget by it, and retranslateUi builds the accessible name from
    // it.
    template <typename W>
    static W* make(QWidget* parent, const char* name) {
        W* w = new W(parent);
        w->setObjectName(QLatin1String(name));
        return w;
    }
    static QLabel* errorLabel(QWidget* parent, const char* name) {
        QLabel* l = make<QLabel>(parent, name);
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
        l->setStyleSheet(QStringLiteral("QLabel { color : #ff6b6b; }"));
        return l;
    }
    // The property gives a style sheet something to select on. It is set before the constructor
    // applies the sheet, because Qt does not restyle a widget when a dynamic property changes
    // later.
    static void linkStyle(QPushButton* b) {
        b->setFlat(true);
        b->setProperty("buttonType", QStringLiteral("link"));
        b->setFixedHeight(22);
    }
    // Gives the box a row with a fixed 92-pixel gap followed by the returned grid. The gap equals
    // the fixed width of the logo in the lab box, so the controls of all three boxes line up on
    // the left; change the two widths together.
    static QGridLayout* indentedGrid(QGroupBox* box) {
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(6, 4, 6, 6);
        row->addItem(new QSpacerItem(92, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
        auto* grid = new QGridLayout();
        grid->setContentsMargins(0, 12, 0, 0);
        grid->setVerticalSpacing(4);
        row->addLayout(grid);
        return grid;
    }

    // The order is fixed: widgets with their starting states, tab order, texts, then connections.
    // Nothing is connected while the starting states are set, so a button checked here does not
    // switch its companion fields; their enabled states are written by hand to match.
    void setupUi(QDialog* dialog) {
        dialog->setObjectName(QStringLiteral("JobDialog"));
        dialog->resize(650, 650);
        dialog->setMinimumSize(650, 650);
        gridLayout = new QGridLayout(dialog);
        gridLayout->setObjectName(QStringLiteral("gridLayout"));
        gridLayout->setVerticalSpacing(6);

        sourceFolderLabel = make<QLabel>(dialog, "sourceFolderLabel");
        sourceFolderLineEdit = make<QLineEdit>(dialog, "sourceFolderLineEdit");
        chooseSourceFolderButton = make<QPushButton>(dialog, "chooseSourceFolderButton");
        includeSubfoldersCheckBox = make<QCheckBox>(dialog, "includeSubfoldersCheckBox");
        presetGroupLabel = make<QLabel>(dialog, "presetGroupLabel");
        presetGroupComboBox = make<QComboBox>(dialog, "presetGroupComboBox");
        presetLabel = make<QLabel>(dialog, "presetLabel");
        presetComboBox = make<QComboBox>(dialog, "presetComboBox");
        gridLayout->addWidget(sourceFolderLabel, 0, 0);
        gridLayout->addWidget(sourceFolderLineEdit, 0, 1);
        gridLayout->addWidget(chooseSourceFolderButton, 0, 3);
        gridLayout->addWidget(includeSubfoldersCheckBox, 1, 1);
        gridLayout->addWidget(presetGroupLabel, 2, 0);
        gridLayout->addWidget(presetGroupComboBox, 2, 1);
        gridLayout->addWidget(presetLabel, 3, 0);
        gridLayout->addWidget(presetComboBox, 3, 1);

        // Output files.
        groupBox = make<QGroupBox>(dialog, "groupBox");
        QGridLayout* out = indentedGrid(groupBox);
        outSpecifyFolderRadioButton = make<QRadioButton>(groupBox, "outSpecifyFolderRadioButton");
        outSpecifyFolderRadioButton->setChecked(true);
        chooseOutputFolderButton = make<QPushButton>(groupBox, "chooseOutputFolderButton");
        lastOutputFoldersComboBox = make<QComboBox>(groupBox, "lastOutputFoldersComboBox");
        outRelativeFolderRadioButton = make<QRadioButton>(groupBox, "outRelativeFolderRadioButton");
        errorOutRelativePathLabel = errorLabel(groupBox, "errorOutRelativePathLabel");
        outputFolderLineEdit = make<QLineEdit>(groupBox, "outputFolderLineEdit");
        outputFolderLineEdit->setEnabled(false);
        outOverwriteRadioButton = make<QRadioButton>(groupBox, "outOverwriteRadioButton");
        out->addWidget(outSpecifyFolderRadioButton, 0, 0, 1, 2);
        out->addWidget(chooseOutputFolderButton, 1, 0);
        out->addWidget(lastOutputFoldersComboBox, 1, 1);
        out->addWidget(outRelativeFolderRadioButton, 2, 0);
        out->addWidget(errorOutRelativePathLabel, 2, 1);
        out->addWidget(outputFolderLineEdit, 3, 0, 1, 2);
        out->addWidget(outOverwriteRadioButton, 4, 0, 1, 2);
        out->setColumnStretch(1, 1);
        outputFilesRadioButtons = new QButtonGroup(dialog);
        outputFilesRadioButtons->setObjectName(QStringLiteral("outputFilesRadioButtons"));
        outputFilesRadioButtons->addButton(outSpecifyFolderRadioButton);
        outputFilesRadioButtons->addButton(outRelativeFolderRadioButton);
        outputFilesRadioButtons->addButton(outOverwriteRadioButton);
        gridLayout->addWidget(groupBox, 4, 0, 1, 4);

        // Original files.
        originalFilesGroupBox = make<QGroupBox>(dialog, "originalFilesGroupBox");
        QGridLayout* orig = indentedGrid(originalFilesGroupBox);
        origSpecifyFolderRadioButton = make<QRadioButton>(originalFilesGroupBox, "origSpecifyFolderRadioButton");
        chooseOriginalFolderButton = make<QPushButton>(originalFilesGroupBox, "chooseOriginalFolderButton");
        chooseOriginalFolderButton->setEnabled(false);
        lastOriginalFoldersComboBox = make<QComboBox>(originalFilesGroupBox, "lastOriginalFoldersComboBox");
        lastOriginalFoldersComboBox->setEnabled(false);
        origRelativeFolderRadioButton = make<QRadioButton>(originalFilesGroupBox, "origRelativeFolderRadioButton");
        errorOrigRelativePathLabel = errorLabel(originalFilesGroupBox, "errorOrigRelativePathLabel");
        backupFolderLineEdit = make<QLineEdit>(originalFilesGroupBox, "backupFolderLineEdit");
        backupFolderLineEdit->setEnabled(false);
        backupFolderLineEdit->setStyleSheet(QStringLiteral("margin-left:16px; height: 19px"));
        origDeleteRadioButton = make<QRadioButton>(originalFilesGroupBox, "origDeleteRadioButton");
        origLeaveRadioButton = make<QRadioButton>(originalFilesGroupBox, "origLeaveRadioButton");
        origLeaveRadioButton->setChecked(true);
        orig->addWidget(origSpecifyFolderRadioButton, 0, 0, 1, 2);
        orig->addWidget(chooseOriginalFolderButton, 1, 0);
        orig->addWidget(lastOriginalFoldersComboBox, 1, 1);
        orig->addWidget(origRelativeFolderRadioButton, 2, 0);
        orig->addWidget(errorOrigRelativePathLabel, 2, 1);
        orig->addWidget(backupFolderLineEdit, 3, 0, 1, 2);
        orig->addWidget(origDeleteRadioButton, 4, 0, 1, 2);
        orig->addWidget(origLeaveRadioButton, 5, 0, 1, 2);
        orig->setColumnStretch(1, 1);
        originalFilesRadioButtons = new QButtonGroup(dialog);
        originalFilesRadioButtons->setObjectName(QStringLiteral("originalFilesRadioButtons"));
        for (QRadioButton* b : {origSpecifyFolderRadioButton, origRelativeFolderRadioButton, origDeleteRadioButton,
                                origLeaveRadioButton})
            originalFilesRadioButtons->addButton(b);
        gridLayout->addWidget(originalFilesGroupBox, 5, 0, 1, 4);

        // The partner lab.
        uploadkadrixGroupBox = make<QGroupBox>(dialog, "uploadkadrixGroupBox");
        auto* labRow = new QHBoxLayout(uploadkadrixGroupBox);
        labRow->setContentsMargins(6, 6, 6, 6);
        LogoKadrixlabel = make<QLabel>(uploadkadrixGroupBox, "LogoKadrixlabel");
        LogoKadrixlabel->setEnabled(false);
        LogoKadrixlabel->setFixedWidth(92);
        LogoKadrixlabel->setMaximumHeight(49);
        LogoKadrixlabel->setAlignment(Qt::AlignCenter);
        QPixmap logo(QStringLiteral(":/Style/Images/Kadrix-LogoRetinaWhite.png"));
        logo.setDevicePixelRatio(2.0);  // drawn at twice the size it is shown
        LogoKadrixlabel->setPixmap(logo);
        labRow->addWidget(LogoKadrixlabel);
        auto* lab = new QGridLayout();
        lab->setSpacing(4);
        labRow->addLayout(lab);
        bUploadkadrix_CheckBox = make<QCheckBox>(uploadkadrixGroupBox, "bUploadkadrix_CheckBox");
        helpkadrixButton = make<QPushButton>(uploadkadrixGroupBox, "helpkadrixButton");
        linkStyle(helpkadrixButton);
        helpkadrixButton->setFocusPolicy(Qt::ClickFocus);
        uploadkadrixUserNameLabel = make<QLabel>(uploadkadrixGroupBox, "uploadkadrixUserNameLabel");
        uploadkadrixUserNameLineEdit = make<QLineEdit>(uploadkadrixGroupBox, "uploadkadrixUserNameLineEdit");
        uploadkadrixPasswordLabel = make<QLabel>(uploadkadrixGroupBox, "uploadkadrixPasswordLabel");
        uploadkadrixPasswordLineEdit = make<QLineEdit>(uploadkadrixGroupBox, "uploadkadrixPasswordLineEdit");
        uploadkadrixPasswordLineEdit->setEchoMode(QLineEdit::Password);
        uploadkadrixOrderidLabel = make<QLabel>(uploadkadrixGroupBox, "uploadkadrixOrderidLabel");
        uploadkadrixOrderIDLineEdit = make<QLineEdit>(uploadkadrixGroupBox, "uploadkadrixOrderIDLineEdit");
        uploadkadrixPriorityLabel = make<QLabel>(uploadkadrixGroupBox, "uploadkadrixPriorityLabel");
        uploadkadrixPriorityComboBox = make<QComboBox>(uploadkadrixGroupBox, "uploadkadrixPriorityComboBox");
        uploadkadrixServerLabel = make<QLabel>(uploadkadrixGroupBox, "uploadkadrixServerLabel");
        uploadkadrixServerComboBox = make<QComboBox>(uploadkadrixGroupBox, "uploadkadrixServerComboBox");
        uploadkadrixServerButton = make<QPushButton>(uploadkadrixGroupBox, "uploadkadrixServerButton");
        linkStyle(uploadkadrixServerButton);
        errorKadrixFormLabel = errorLabel(uploadkadrixGroupBox, "errorKadrixFormLabel");
        for (QWidget* w : QList<QWidget*>{uploadkadrixUserNameLineEdit, uploadkadrixPasswordLineEdit,
                                          uploadkadrixOrderIDLineEdit, uploadkadrixPriorityComboBox,
                                          uploadkadrixServerComboBox})
            w->setStyleSheet(QStringLiteral("margin-left:6px; height: 19px"));
        lab->addWidget(bUploadkadrix_CheckBox, 0, 0, 1, 3);
        lab->addWidget(helpkadrixButton, 0, 3);
        lab->addWidget(uploadkadrixUserNameLabel, 1, 0);
        lab->addWidget(uploadkadrixUserNameLineEdit, 1, 1);
        lab->addWidget(uploadkadrixPasswordLabel, 1, 2);
        lab->addWidget(uploadkadrixPasswordLineEdit, 1, 3);
        lab->addWidget(uploadkadrixOrderidLabel, 2, 0);
        lab->addWidget(uploadkadrixOrderIDLineEdit, 2, 1);
        lab->addWidget(uploadkadrixPriorityLabel, 2, 2);
        lab->addWidget(uploadkadrixPriorityComboBox, 2, 3);
        lab->addWidget(uploadkadrixServerLabel, 3, 0);
        lab->addWidget(uploadkadrixServerComboBox, 3, 1);
        lab->addWidget(uploadkadrixServerButton, 3, 3);
        lab->addWidget(errorKadrixFormLabel, 4, 0, 1, 4);
        gridLayout->addWidget(uploadkadrixGroupBox, 6, 0, 1, 4);

        roesButton = make<QPushButton>(dialog, "roesButton");
        roesButton->setIcon(QIcon(QStringLiteral(":/Style/Images/roeslogo.png")));
        roesButton->setIconSize(QSize(70, 36));
        roesButton->setFocusPolicy(Qt::ClickFocus);
        okButton = make<QPushButton>(dialog, "okButton");
        okButton->setDefault(true);
        cancelButton = make<QPushButton>(dialog, "cancelButton");
        gridLayout->addWidget(roesButton, 7, 0);
        gridLayout->addWidget(okButton, 7, 2);
        gridLayout->addWidget(cancelButton, 7, 3);
        gridLayout->setColumnStretch(1, 1);

        QWidget* order[] = {sourceFolderLineEdit, chooseSourceFolderButton, includeSubfoldersCheckBox,
                            presetGroupComboBox, presetComboBox, outSpecifyFolderRadioButton,
                            chooseOutputFolderButton, lastOutputFoldersComboBox, outRelativeFolderRadioButton,
                            outputFolderLineEdit, outOverwriteRadioButton, origSpecifyFolderRadioButton,
                            origRelativeFolderRadioButton, origDeleteRadioButton, chooseOriginalFolderButton,
                            lastOriginalFoldersComboBox, backupFolderLineEdit, origLeaveRadioButton,
                            bUploadkadrix_CheckBox, uploadkadrixUserNameLineEdit, uploadkadrixPasswordLineEdit,
                            uploadkadrixOrderIDLineEdit, uploadkadrixPriorityComboBox, uploadkadrixServerComboBox,
                            uploadkadrixServerButton, okButton, cancelButton};
        // Each step links a pair, hence the start at 1. setTabOrder puts the second widget after
        // the first, so the pairs have to run front to back.
        for (size_t i = 1; i < sizeof order / sizeof order[0]; ++i) QWidget::setTabOrder(order[i - 1], order[i]);

        retranslateUi(dialog);
        QObject::connect(okButton, &QPushButton::clicked, dialog, &QDialog::accept);
        QObject::connect(cancelButton, &QPushButton::clicked, dialog, &QDialog::reject);
        // toggled reports both directions, so one connection enables the companion control when
        // its button is checked and disables it when another takes over. With relative output
        // chosen, the folder chooser and list go grey and the path field opens.
        QObject::connect(outSpecifyFolderRadioButton, &QRadioButton::toggled, chooseOutputFolderButton,
                         &QWidget::setEnabled);
        QObject::connect(outSpecifyFolderRadioButton, &QRadioButton::toggled, lastOutputFoldersComboBox,
                         &QWidget::setEnabled);
        QObject::connect(outRelativeFolderRadioButton, &QRadioButton::toggled, outputFolderLineEdit,
                         &QWidget::setEnabled);
        QObject::connect(origSpecifyFolderRadioButton, &QRadioButton::toggled, chooseOriginalFolderButton,
                         &QWidget::setEnabled);
        QObject::connect(origSpecifyFolderRadioButton, &QRadioButton::toggled, lastOriginalFoldersComboBox,
                         &QWidget::setEnabled);
        QObject::connect(origRelativeFolderRadioButton, &QRadioButton::toggled, backupFolderLineEdit,
                         &QWidget::setEnabled);
        // Links the dialog's on_... slots to the child widgets by object name. It comes after all
        // widgets are made, as later ones would be missed. From here on, changes made by code,
        // such as those in loadSettings, reach these slots too.
        QMetaObject::connectSlotsByName(dialog);
    }

    void retranslateUi(QDialog* dialog) {
        // Form is no QObject, so the context is spelled out; it has to equal the class name to
        // share translations with the dialog's own tr() calls.
        auto tr = [](const char* text) { return QCoreApplication::translate("JobDialog", text); };
        dialog->setWindowTitle(tr("Session Configuration"));
        sourceFolderLabel->setText(tr("Source Folder"));
        chooseSourceFolderButton->setText(tr("Choose"));
        includeSubfoldersCheckBox->setText(tr("Include subfolders"));
        presetGroupLabel->setText(tr("Preset Group"));
        presetLabel->setText(tr("Preset to apply"));
        groupBox->setTitle(tr("Output files"));
        outSpecifyFolderRadioButton->setText(tr("Specify folder"));
        chooseOutputFolderButton->setText(tr("Choose"));
        outRelativeFolderRadioButton->setText(tr("Relative to input folder"));
        errorOutRelativePathLabel->setText(tr("Relative path cannot be empty!"));
        outOverwriteRadioButton->setText(tr("Overwrite original"));
        originalFilesGroupBox->setTitle(tr("Original files"));
        origSpecifyFolderRadioButton->setText(tr("Move to specific folder"));
        chooseOriginalFolderButton->setText(tr("Choose"));
        origRelativeFolderRadioButton->setText(tr("Relative to input folder"));
        errorOrigRelativePathLabel->setText(tr("Relative path cannot be empty!"));
        origDeleteRadioButton->setText(tr("Delete original"));
        origLeaveRadioButton->setText(tr("Leave original in folder"));
        uploadkadrixGroupBox->setTitle(tr("Kadrix Verdane Uploader"));
        bUploadkadrix_CheckBox->setText(tr("Enable auto-upload after corrections"));
        helpkadrixButton->setText(tr("New to Kadrix?"));
        uploadkadrixUserNameLabel->setText(tr("Username:"));
        uploadkadrixUserNameLineEdit->setPlaceholderText(tr("Kadrix Username"));
        uploadkadrixPasswordLabel->setText(tr("Password:"));
        uploadkadrixPasswordLineEdit->setPlaceholderText(tr("Kadrix Password"));
        uploadkadrixOrderidLabel->setText(tr("Order ID:"));
        uploadkadrixOrderIDLineEdit->setPlaceholderText(tr("Unique Order ID"));
        uploadkadrixPriorityLabel->setText(tr("Priority:"));
        uploadkadrixServerLabel->setText(tr("Kadrix server:"));
        uploadkadrixServerButton->setText(tr("Edit custom server"));
        // The text promises what on_roesButton_clicked sets, including the folder name, so the two
        // have to change together.
        roesButton->setToolTip(
            tr("<html><head/><body><p>Click to setup Darrow for a ROES-based workflow.  This overwrites the original "
               "file and backs up the original to a subfolder called &quot;original-backup&quot;</p></body></html>"));
        okButton->setText(tr("OK"));
        cancelButton->setText(tr("Cancel"));

        dialog->setAccessibleName(QStringLiteral("jobDialog"));
        const QList<QWidget*> unnamed = {groupBox, originalFilesGroupBox, uploadkadrixGroupBox, LogoKadrixlabel,
                                         errorKadrixFormLabel, helpkadrixButton, uploadkadrixServerButton, roesButton};
        // Builds names such as jobDialog/okButton. Names starting with qt_ belong to parts Qt
        // creates inside its own widgets, and nameless children have nothing to build on, so both
        // are skipped along with the list above.
        for (QWidget* w : dialog->findChildren<QWidget*>())
            if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_")) && !unnamed.contains(w))
                w->setAccessibleName(QStringLiteral("jobDialog/") + w->objectName());
    }
};

// The groups are held as plain pointers and the destructor does not delete them, so they must
// outlive the dialog: the group slot and jobConfiguration read them later. With sourceEditable
// false the given folder is fixed and subfolders are off.
JobDialog::JobDialog(const QString& sourceFolder, const QList<PresetGroup*>& presetGroups, bool sourceEditable,
                     QWidget* parent)
    : QDialog(parent), ui(new Form) {
    // Comes before setupUi and the style sheet, which load from resource paths. Qt asks for this
    // explicit call when a resource is linked in from a static library, and the macro cannot be
    // used inside a namespace.
    Q_INIT_RESOURCE(job_dialog);
    ui->setupUi(this);
    // Set before the combo box is filled: the first addItem moves its index from -1 to 0, which
    // runs on_presetGroupComboBox_currentIndexChanged, and that slot reads m_groups.
    m_groups = presetGroups;
    ui->errorOutRelativePathLabel->hide();
    ui->errorOrigRelativePathLabel->hide();
    // A blank, rather than a hidden label, keeps the row's height, so the form does not jump when
    // the message appears.
    ui->errorKadrixFormLabel->setText(QStringLiteral(" "));
    QFile style(QStringLiteral(":/Style/dialog-styles.css"));
    setStyleSheet(style.open(QIODevice::ReadOnly) ? QString::fromUtf8(style.readAll()) : QString());

    for (PresetGroup* group : m_groups) ui->presetGroupComboBox->addItem(group->name(QString()));

    loadSettings();

    // Has to follow loadSettings, which would otherwise tick the subfolder box again from the
    // stored value.
    if (!sourceEditable) {
        ui->sourceFolderLineEdit->setEnabled(false);
        ui->chooseSourceFolderButton->setEnabled(false);
        ui->includeSubfoldersCheckBox->setChecked(false);
        ui->includeSubfoldersCheckBox->setEnabled(false);
    }
    ui->sourceFolderLineEdit->setText(sourceFolder);

    // Made after loading: what was stored came from an accepted, valid dialog.
    for (QLineEdit* edit : {ui->outputFolderLineEdit, ui->backupFolderLineEdit, ui->uploadkadrixUserNameLineEdit,
                            ui->uploadkadrixPasswordLineEdit, ui->uploadkadrixOrderIDLineEdit})
        connect(edit, &QLineEdit::textChanged, this, &JobDialog::checkInputValidity);
    // Four of the seven buttons are enough. Overwrite, delete and leave have no field to check,
    // and a switch between delete and leave cannot change the result; every other switch toggles
    // one of these four.
    for (QRadioButton* radio : {ui->outSpecifyFolderRadioButton, ui->outRelativeFolderRadioButton,
                                ui->origSpecifyFolderRadioButton, ui->origRelativeFolderRadioButton})
        connect(radio, &QRadioButton::toggled, this, &JobDialog::checkInputValidity);
    for (QComboBox* list : {ui->lastOutputFoldersComboBox, ui->lastOriginalFoldersComboBox})
        connect(list, &QComboBox::currentTextChanged, this, &JobDialog::checkInputValidity);
    connect(ui->bUploadkadrix_CheckBox, &QCheckBox::stateChanged, this, &JobDialog::checkInputValidity);
    // Connected after loadSettings, because restoring a selection on the + entry would otherwise
    // open the prompt while the dialog is still being built.
    connect(ui->uploadkadrixServerComboBox, &QComboBox::currentTextChanged, this, &JobDialog::onServerTextChanged);

    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // At least 650 by 650, and never smaller than the form needs with the user's fonts,
    // so no control is drawn over another.
    ensurePolished();  // the style sheet's paddings count
    // Link buttons show their whole text; the style sheet lets them shrink below it.
    for (QPushButton* link : {ui->helpkadrixButton, ui->uploadkadrixServerButton})
        link->setMinimumWidth(link->sizeHint().width());
    // The server list shows its longest name whatever room the translated labels take.
    ui->uploadkadrixServerComboBox->setMinimumWidth(ui->uploadkadrixServerComboBox->sizeHint().width() + 2);
    layout()->activate();
    // expandedTo takes the larger value per dimension: a layout minimum of 700 by 600 gives 700 by
    // 650.
    const QSize size = QSize(650, 650).expandedTo(layout()->minimumSize());
    setMinimumSize(size);
    resize(size);
}

// Frees the struct of pointers; the widgets are children of the dialog and go in the base class
// destructor. It is defined here because deleting a Form needs its full definition.
JobDialog::~JobDialog() {
    delete ui;
}

// Returns two names in a fixed order, which makes them indexes 0 and 1 in the server list. A
// settings value can replace either name.
QStringList JobDialog::builtInServers() {
    QScopedPointer<QSettings> s(newSettings());
    return {s->value(QStringLiteral("kadrixServerPrimary"), QStringLiteral("upload1.kadrix.com")).toString(),
            s->value(QStringLiteral("kadrixServerSecondary"), QStringLiteral("upload2.kadrix.com")).toString()};
}

QUrl JobDialog::kadrixHelpUrl() {
    return QUrl(Environment::helpSiteBase() + QStringLiteral("/assets/redirect/v3-help-kadrix.html"));
}

// Fills the form while its own slots are connected but validation is not. On first use the
// defaults give relative output into Corrected and originals moved into Originals, both names
// translated. Lists are filled before their remembered entry is selected.
void JobDialog::loadSettings() {
    QScopedPointer<QSettings> s(newSettings());
    for (const QVariant& folder : readRecentFolders(kRecentFolders, QStringLiteral("lastOriginalFolders")))
        ui->lastOriginalFoldersComboBox->addItem(folder.toString());
    for (const QVariant& folder : readRecentFolders(kRecentFolders, QStringLiteral("lastOutputFolders")))
        ui->lastOutputFoldersComboBox->addItem(folder.toString());
    selectExactText(ui->lastOriginalFoldersComboBox, s->value(QStringLiteral("lastChosenOriginalFolder")).toString());
    selectExactText(ui->lastOutputFoldersComboBox, s->value(QStringLiteral("lastChosenOutputFolder")).toString());

    // A number outside the known modes checks nothing, so the form's starting choice stays.
    switch (s->value(QStringLiteral("outputMode"), int(RelativeToInput)).toInt()) {
        case SpecifiedFolder: ui->outSpecifyFolderRadioButton->setChecked(true); break;
        case RelativeToInput: ui->outRelativeFolderRadioButton->setChecked(true); break;
        // The originals are still at the form's starting choice of staying in place, so this runs
        // on_outOverwriteRadioButton_toggled, which switches them to the relative folder. The
        // stored backup mode is applied afterwards and so has the last word.
        case OverwriteOriginal: ui->outOverwriteRadioButton->setChecked(true); break;
        default: break;
    }
    ui->outputFolderLineEdit->setText(s->value(QStringLiteral("outputFolder"), tr("Corrected")).toString());
    switch (s->value(QStringLiteral("backupMode"), int(MoveToRelativeFolder)).toInt()) {
        case MoveToFolder: ui->origSpecifyFolderRadioButton->setChecked(true); break;
        case MoveToRelativeFolder: ui->origRelativeFolderRadioButton->setChecked(true); break;
        case DeleteOriginal: ui->origDeleteRadioButton->setChecked(true); break;
        case LeaveOriginal: ui->origLeaveRadioButton->setChecked(true); break;
        default: break;
    }
    ui->backupFolderLineEdit->setText(s->value(QStringLiteral("backupFolder"), tr("Originals")).toString());
    ui->includeSubfoldersCheckBox->setChecked(s->value(QStringLiteral("includeSubfolders"), false).toBool());
    // Group first: changing it refills the preset list through its slot, and only then can the
    // stored preset name be found.
    selectExactText(ui->presetGroupComboBox, s->value(QStringLiteral("chosenPresetGroup")).toString());
    selectExactText(ui->presetComboBox, s->value(QStringLiteral("chosenPreset")).toString());
    ui->bUploadkadrix_CheckBox->setChecked(s->value(QStringLiteral("bUploadkadrix"), false).toBool());

    // The position is what gets stored and put into the job, so reordering these or inserting one
    // changes the meaning of saved values. RUSH, for instance, is 2.
    ui->uploadkadrixPriorityComboBox->addItems(
        {QStringLiteral("REGULAR"), QStringLiteral("REWORK"), QStringLiteral("RUSH"), QStringLiteral("DIY")});
    selectIndex(ui->uploadkadrixPriorityComboBox, s->value(QStringLiteral("lastKadrixPriority"), 0).toInt());
    ui->uploadkadrixUserNameLineEdit->setText(s->value(QStringLiteral("lastKadrixUserName")).toString());
    ui->uploadkadrixPasswordLineEdit->setText(
        PasswordProtection::unprotect(s->value(kPasswordKey).toString(), kPasswordKey));
    ui->uploadkadrixOrderIDLineEdit->setText(s->value(QStringLiteral("lastKadrixOrderid")).toString());
    // The built-in names take indexes 0 and 1, and the entry added next takes 2, the index used
    // wherever the custom server is read or changed.
    ui->uploadkadrixServerComboBox->addItems(builtInServers());
    ui->uploadkadrixServerComboBox->addItem(
        s->value(QStringLiteral("lastKadrixCustomServer"), kCustomServerUnset).toString());
    selectIndex(ui->uploadkadrixServerComboBox, s->value(QStringLiteral("lastKadrixServer"), 0).toInt());
    ui->uploadkadrixServerButton->setVisible(ui->uploadkadrixServerComboBox->itemText(2) != kCustomServerUnset);
}

// Values come from the job where it holds them, but the path fields are read from the widgets,
// because the job carries one output folder whatever the mode. With a specific folder chosen,
// job.outputFolder is that folder, while the outputFolder key still keeps, say, Corrected from the
// path field.
void JobDialog::storeSettings(const JobConfiguration& job) {
    auto entries = [](QComboBox* list) {
        QList<QVariant> texts;
        for (int i = 0; i < list->count(); ++i) texts << list->itemText(i);
        return texts;
    };
    storeRecentFolders(kRecentFolders, entries(ui->lastOriginalFoldersComboBox), QStringLiteral("lastOriginalFolders"));
    storeRecentFolders(kRecentFolders, entries(ui->lastOutputFoldersComboBox), QStringLiteral("lastOutputFolders"));
    Environment::storeSettings({
        {QStringLiteral("lastChosenOriginalFolder"), ui->lastOriginalFoldersComboBox->currentText()},
        {QStringLiteral("lastChosenOutputFolder"), ui->lastOutputFoldersComboBox->currentText()},
        {QStringLiteral("outputMode"), job.outputMode},
        {QStringLiteral("outputFolder"), ui->outputFolderLineEdit->text()},
        {QStringLiteral("backupMode"), job.backupMode},
        {QStringLiteral("backupFolder"), ui->backupFolderLineEdit->text()},
        {QStringLiteral("includeSubfolders"), job.includeSubfolders},
        {QStringLiteral("chosenPresetGroup"), ui->presetGroupComboBox->currentText()},
        {QStringLiteral("chosenPreset"), ui->presetComboBox->currentText()},
        {QStringLiteral("bUploadkadrix"), job.uploadEnabled},
        {QStringLiteral("lastKadrixPriority"), ui->uploadkadrixPriorityComboBox->currentIndex()},
        {QStringLiteral("lastKadrixUserName"), job.uploadConfiguration.userName},
        {kPasswordKey, PasswordProtection::protect(job.uploadConfiguration.password, kPasswordKey)},
        {QStringLiteral("lastKadrixOrderid"), job.uploadConfiguration.orderId},
        {QStringLiteral("lastKadrixServer"), ui->uploadkadrixServerComboBox->currentIndex()},
        {QStringLiteral("lastKadrixCustomServer"), ui->uploadkadrixServerComboBox->itemText(2)},
    });
}

// Meant for use after the dialog was accepted: it takes the widgets as they stand and relies on OK
// having been disabled for missing input. It is not a plain getter, since each call also writes
// the settings.
JobConfiguration JobDialog::jobConfiguration() {
    JobConfiguration job;
    job.sourceFolder = QDir(ui->sourceFolderLineEdit->text());
    job.includeSubfolders = ui->includeSubfoldersCheckBox->isChecked();
    // The index is -1 when there are no groups; the job's preset then stays as constructed.
    const int groupIndex = ui->presetGroupComboBox->currentIndex();
    if (groupIndex >= 0 && groupIndex < m_groups.size())
        for (const QSharedPointer<Preset>& preset : m_groups.at(groupIndex)->presets())
            if (preset->name() == ui->presetComboBox->currentText()) {
                // Presets are matched by name, so the first of two with the same name wins. The
                // shared pointer gives the job its own hold on the preset.
                job.preset = preset;
                break;
            }
    // The mode decides which of the two sources fills outputFolder; overwriting sets none. A
    // relative path is passed on as typed, not resolved against the source folder here.
    if (ui->outSpecifyFolderRadioButton->isChecked()) {
        job.outputMode = SpecifiedFolder;
        job.outputFolder = ui->lastOutputFoldersComboBox->currentText();
    } else if (ui->outRelativeFolderRadioButton->isChecked()) {
        job.outputMode = RelativeToInput;
        job.outputFolder = ui->outputFolderLineEdit->text();
    } else {
        job.outputMode = OverwriteOriginal;
    }
    if (ui->origSpecifyFolderRadioButton->isChecked()) {
        job.backupMode = MoveToFolder;
        job.backupFolder = ui->lastOriginalFoldersComboBox->currentText();
    } else if (ui->origRelativeFolderRadioButton->isChecked()) {
        job.backupMode = MoveToRelativeFolder;
        job.backupFolder = ui->backupFolderLineEdit->text();
    } else {
        // Leaving the originals is the fallback, so deletion takes a button that is really
        // checked.
        job.backupMode = ui->origDeleteRadioButton->isChecked() ? DeleteOriginal : LeaveOriginal;
    }
    job.flattenFolders = 0;
    job.uploadEnabled = ui->bUploadkadrix_CheckBox->isChecked();
    job.uploadConfiguration.userName = ui->uploadkadrixUserNameLineEdit->text();
    job.uploadConfiguration.password = ui->uploadkadrixPasswordLineEdit->text();
    // A combo box without a selection reports -1, which becomes 0, the first priority.
    job.uploadConfiguration.priority = std::max(0, ui->uploadkadrixPriorityComboBox->currentIndex());
    job.uploadConfiguration.orderId = ui->uploadkadrixOrderIDLineEdit->text();
    job.uploadConfiguration.server = ui->uploadkadrixServerComboBox->currentText();
    storeSettings(job);
    return job;
}

// Each flag reads as option not chosen, or its field filled, so an empty field counts only while
// its option is selected. Clearing the relative output path while that option is on makes
// m_outputRelativeValid false: OK goes grey and the red label shows. Switching to overwrite makes
// it true again with the field still empty.
void JobDialog::checkInputValidity() {
    m_outputFolderValid =
        !ui->outSpecifyFolderRadioButton->isChecked() || !ui->lastOutputFoldersComboBox->currentText().isEmpty();
    m_outputRelativeValid =
        !ui->outRelativeFolderRadioButton->isChecked() || !ui->outputFolderLineEdit->text().isEmpty();
    m_originalsFolderValid =
        !ui->origSpecifyFolderRadioButton->isChecked() || !ui->lastOriginalFoldersComboBox->currentText().isEmpty();
    m_originalsRelativeValid =
        !ui->origRelativeFolderRadioButton->isChecked() || !ui->backupFolderLineEdit->text().isEmpty();
    // With upload off the lab fields may stay empty. With it on, user name, password and order ID
    // are all required; the server is not checked here.
    m_kadrixValid = !ui->bUploadkadrix_CheckBox->isChecked() ||
                    (!ui->uploadkadrixUserNameLineEdit->text().isEmpty() &&
                     !ui->uploadkadrixPasswordLineEdit->text().isEmpty() &&
                     !ui->uploadkadrixOrderIDLineEdit->text().isEmpty());
    ui->okButton->setEnabled(m_outputFolderValid && m_outputRelativeValid && m_originalsFolderValid &&
                             m_originalsRelativeValid && m_kadrixValid);
    ui->errorOutRelativePathLabel->setVisible(!m_outputRelativeValid);
    ui->errorOrigRelativePathLabel->setVisible(!m_originalsRelativeValid);
    ui->errorKadrixFormLabel->setText(m_kadrixValid ? QStringLiteral(" ")
                                                    : tr("Please enter your Kadrix account info and Order ID"));
}

// Finds out by creating a file rather than reading permission flags, which need not tell the truth
// on network shares or under access control lists.
bool JobDialog::isWritableFolder(const QString& path) {
    if (!QFileInfo(path).isDir()) return false;
    // Under the program's temporary form, so that a kill leaves nothing a user would keep.
    QTemporaryFile probe(QFile::decodeName(
        vmsys::files::temporaryTemplate(QFile::encodeName(path + QStringLiteral("/test-file")).toStdString(), false)
            .c_str()));
    // open() creates the file, and QTemporaryFile deletes it when probe goes out of scope, so a
    // successful test leaves nothing behind.
    return probe.open();
}

// An empty result leaves the field alone. Unlike in chooseWritableFolder, the folder is not tested
// for writing.
void JobDialog::on_chooseSourceFolderButton_clicked() {
    QString start = ui->sourceFolderLineEdit->text();
    if (start.isEmpty()) start = picturesFolder();
    const QString folder = ModalHooks::existingDirectory(this, tr("Select Source folder"), start);
    if (!folder.isEmpty()) ui->sourceFolderLineEdit->setText(QFileInfo(folder).absoluteFilePath());
}

void JobDialog::on_chooseOutputFolderButton_clicked() {
    chooseWritableFolder(ui->lastOutputFoldersComboBox);
}

void JobDialog::on_chooseOriginalFolderButton_clicked() {
    chooseWritableFolder(ui->lastOriginalFoldersComboBox);
}

// Asks until a writable folder is picked or the chooser returns an empty path, in which case the
// list is untouched. Each retry starts from the same folder as the first attempt.
void JobDialog::chooseWritableFolder(QComboBox* list) {
    QString start = list->currentText();
    if (start.isEmpty()) start = picturesFolder();
    for (;;) {
        const QString folder = ModalHooks::existingDirectory(this, tr("Select folder"), start);
        if (folder.isEmpty()) return;
        const QString path = QFileInfo(folder).absoluteFilePath();
        if (!isWritableFolder(path)) {
            QMessageBox box(this);
            box.setObjectName(QStringLiteral("largeMessageBox"));
            box.setText(tr("You don't have write permissions for this folder."));
            box.setInformativeText(tr("Please select a different one."));
            ModalHooks::exec(box);
            continue;
        }
        // Reuses an entry with the same text instead of adding a second. The match is
        // case-sensitive, so spellings that differ in case become separate entries.
        int index = list->findText(path, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index < 0) {
            list->addItem(path);
            index = list->count() - 1;
        }
        list->setCurrentIndex(index);
        return;
    }
}

// Clearing comes before the range check, so an index of -1 leaves an empty preset list rather than
// the presets of the last group. After refilling, the first preset is selected.
void JobDialog::on_presetGroupComboBox_currentIndexChanged(int index) {
    ui->presetComboBox->clear();
    if (index < 0 || index >= m_groups.size()) return;
    for (const QSharedPointer<Preset>& preset : m_groups.at(index)->presets())
        ui->presetComboBox->addItem(preset->name());
}

// Overwriting rules out leaving the original in place, so that choice moves to the relative backup
// folder before its button is disabled; otherwise a disabled button would stay checked.
// Deselecting overwrite enables the button again but does not bring the earlier choice back.
void JobDialog::on_outOverwriteRadioButton_toggled(bool checked) {
    if (checked && ui->origLeaveRadioButton->isChecked()) ui->origRelativeFolderRadioButton->setChecked(true);
    ui->origLeaveRadioButton->setEnabled(!checked);
}

// The second call is needed although the overwrite slot can do the same: that slot reacts if
// leaving was chosen, but not if deleting or a specific folder was. Nothing is stored until
// jobConfiguration runs.
void JobDialog::on_roesButton_clicked() {
    ui->outOverwriteRadioButton->setChecked(true);
    ui->origRelativeFolderRadioButton->setChecked(true);
    ui->backupFolderLineEdit->setText(QStringLiteral("original-backup"));
}

void JobDialog::on_helpkadrixButton_clicked() {
    QDesktopServices::openUrl(kadrixHelpUrl());
}

// Returns just the host name. fromUserInput accepts a bare name as well as a full address, and
// scheme, port and path are dropped. confirmed tells whether the prompt was accepted; if it was,
// an empty result means the text gave no host, which both callers treat like a cancel.
QString JobDialog::promptCustomServer(bool* confirmed) {
    QInputDialog prompt(this);
    prompt.setWindowTitle(tr("Kadrix server"));
    prompt.setLabelText(tr("Enter custom Kadrix server"));
    prompt.setTextEchoMode(QLineEdit::Normal);
    prompt.setTextValue(QString());
    *confirmed = ModalHooks::exec(prompt) == QDialog::Accepted;
    if (!*confirmed) return QString();
    const QUrl url = QUrl::fromUserInput(prompt.textValue());
    return url.isValid() ? url.host(QUrl::FullyDecoded) : QString();
}

// Acts when the current text becomes +, so that picking the entry opens the prompt. Either outcome
// changes the text again and can re-enter this slot, where the first line then returns at once.
void JobDialog::onServerTextChanged(const QString& text) {
    if (text != kCustomServerUnset) return;
    bool confirmed = false;
    const QString host = promptCustomServer(&confirmed);
    if (confirmed && !host.isEmpty() && ui->uploadkadrixServerComboBox->currentIndex() == 2) {
        // Replacing the text in place keeps the entry at index 2, where loadSettings and
        // storeSettings expect it. Picking it no longer opens the prompt, so the edit button is
        // shown for later changes.
        ui->uploadkadrixServerComboBox->setItemText(2, host);
        ui->uploadkadrixServerButton->show();
    } else {
        // Moves to the second built-in server, so that + does not stay selected as if it were a
        // server name.
        ui->uploadkadrixServerComboBox->setCurrentIndex(1);
    }
}

// An accepted host replaces the third entry's text without selecting it. Without a host the entry
// keeps its text and the second built-in server is selected.
void JobDialog::on_uploadkadrixServerButton_clicked() {
    bool confirmed = false;
    const QString host = promptCustomServer(&confirmed);
    if (confirmed && !host.isEmpty())
        ui->uploadkadrixServerComboBox->setItemText(2, host);
    else
        ui->uploadkadrixServerComboBox->setCurrentIndex(1);
}
