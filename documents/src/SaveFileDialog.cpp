/*
 * Lets the user choose where, under what names and in which format a batch of images is saved,
 * then hands the choices and the images on by signal. The constructor builds the form, sorts the
 * batch by whether it holds RAW files, fills the controls from the stored settings and only then
 * connects the signals. While the dialog is open, slots enable dependent controls and refresh an
 * example file name. Saving gathers the controls into one options value, stores it, closes the
 * dialog and emits the request. The stored values can also be read back without showing a dialog,
 * through savedOptions.
 */
#include "documents/SaveFileDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSettings>
#include <QSpacerItem>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "documents/ModalHooks.h"
#include "documents/VmrSaveFilesTask.h"
#include "environment/environment.h"

namespace {

const QString kCustomLocationsKey = QStringLiteral("customSaveLocations");
// Used for both reading and storing the list of folders, so the two sides agree on its length.
constexpr int kRecentLocations = 10;
// The width in pixels beyond which the example name is shortened.
constexpr int kExampleWidth = 300;

// The caller owns the returned object; both users here hold it in a QScopedPointer, which deletes
// it when they return.
QSettings* newSettings() {
    return new QSettings(Environment::organisationName(), QCoreApplication::applicationName());
}

}  // namespace

// The designer form of the dialog, built in code with the form's names and settings.
struct SaveFileDialog::Form {
    QVBoxLayout* verticalLayout = nullptr;
    QGridLayout* gridLayout = nullptr;
    QHBoxLayout* radioLayout = nullptr;
    QHBoxLayout* bottomLayout = nullptr;
    QLabel* fileCountLabel = nullptr;
    QComboBox* saveLocation = nullptr;
    QPushButton* choose = nullptr;
    QComboBox* customSaveLocation = nullptr;
    QCheckBox* putInSubFolder = nullptr;
    QLineEdit* customSubfolderName = nullptr;
    QLabel* namingLabel = nullptr;
    QComboBox* fileNamePredefinedOptions = nullptr;
    QLabel* customLabel = nullptr;
    QLineEdit* customFileName = nullptr;
    QLabel* label_3 = nullptr;
    QLabel* exampleFileName = nullptr;
    QLabel* label_6 = nullptr;
    QRadioButton* radioReplaceExisting = nullptr;
    QRadioButton* radioKeepBoth = nullptr;
    QRadioButton* radioStop = nullptr;
    QLabel* fileSettingsLabel = nullptr;
    QLabel* label_7 = nullptr;
    QComboBox* saveFileType = nullptr;
    QLabel* label = nullptr;
    QComboBox* outputColorSpaceComboBox = nullptr;
    QCheckBox* reduceSize = nullptr;
    QComboBox* sizeReductionOptions = nullptr;
    QCheckBox* saveSettings = nullptr;
    QPushButton* saveButton = nullptr;
    QPushButton* cancelButton = nullptr;

    // Creates the widget as a child of the given parent, which then owns it. The object name
    // matters beyond style sheets: retranslateUi builds the accessible name from it.
    template <typename W>
    static W* make(QWidget* parent, const char* name) {
        W* w = new W(parent);
        w->setObjectName(QLatin1String(name));
        return w;
    }
    static QLabel* heading(QWidget* parent, const char* name) {
        QLabel* l = make<QLabel>(parent, name);
        QFont f = l->font();
        f.setPointSize(12);
        f.setBold(true);
        l->setFont(f);
        return l;
    }
    static QLabel* rightLabel(QWidget* parent, const char* name) {
        QLabel* l = make<QLabel>(parent, name);
        l->setAlignment(Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
        return l;
    }

    // Creates the widgets first, then places them in a grid of three columns, and sets the texts
    // last. Without explicit tab stops, the Tab key follows the order of creation, so moving a
    // make call also moves the widget in the keyboard order.
    void setupUi(QDialog* dialog) {
        dialog->setObjectName(QStringLiteral("SaveFileDialog"));
        dialog->resize(692, 472);
        verticalLayout = new QVBoxLayout(dialog);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        gridLayout = new QGridLayout();
        gridLayout->setObjectName(QStringLiteral("gridLayout"));
        gridLayout->setHorizontalSpacing(20);
        gridLayout->setVerticalSpacing(12);

        fileCountLabel = heading(dialog, "fileCountLabel");
        saveLocation = make<QComboBox>(dialog, "saveLocation");
        choose = make<QPushButton>(dialog, "choose");
        // The dependent controls start disabled, matching the unticked boxes and first list
        // entries of a new form. loadSettings and the slots enable them as the choices require.
        choose->setEnabled(false);
        customSaveLocation = make<QComboBox>(dialog, "customSaveLocation");
        customSaveLocation->setEnabled(false);
        putInSubFolder = make<QCheckBox>(dialog, "putInSubFolder");
        // The reversed direction puts the tick box to the right of its text, next to the field it
        // controls.
        putInSubFolder->setLayoutDirection(Qt::RightToLeft);
        customSubfolderName = make<QLineEdit>(dialog, "customSubfolderName");
        customSubfolderName->setEnabled(false);
        namingLabel = heading(dialog, "namingLabel");
        fileNamePredefinedOptions = make<QComboBox>(dialog, "fileNamePredefinedOptions");
        customLabel = rightLabel(dialog, "customLabel");
        customLabel->setEnabled(false);
        customFileName = make<QLineEdit>(dialog, "customFileName");
        customFileName->setEnabled(false);
        label_3 = rightLabel(dialog, "label_3");
        exampleFileName = make<QLabel>(dialog, "exampleFileName");
        label_6 = rightLabel(dialog, "label_6");
        radioReplaceExisting = make<QRadioButton>(dialog, "radioReplaceExisting");
        // Radio buttons with the same parent exclude each other, so no button group is needed.
        // This one stays chosen if the stored mode is not recognised.
        radioReplaceExisting->setChecked(true);
        radioKeepBoth = make<QRadioButton>(dialog, "radioKeepBoth");
        radioStop = make<QRadioButton>(dialog, "radioStop");
        fileSettingsLabel = heading(dialog, "fileSettingsLabel");
        label_7 = rightLabel(dialog, "label_7");
        saveFileType = make<QComboBox>(dialog, "saveFileType");
        label = rightLabel(dialog, "label");
        outputColorSpaceComboBox = make<QComboBox>(dialog, "outputColorSpaceComboBox");
        reduceSize = make<QCheckBox>(dialog, "reduceSize");
        reduceSize->setLayoutDirection(Qt::RightToLeft);
        sizeReductionOptions = make<QComboBox>(dialog, "sizeReductionOptions");
        sizeReductionOptions->setEnabled(false);
        saveSettings = make<QCheckBox>(dialog, "saveSettings");
        saveButton = make<QPushButton>(dialog, "saveButton");
        saveButton->setDefault(true);
        cancelButton = make<QPushButton>(dialog, "cancelButton");

        const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
        gridLayout->addWidget(fileCountLabel, 0, 0);
        gridLayout->addWidget(saveLocation, 0, 2);
        gridLayout->addWidget(choose, 1, 1, right);
        gridLayout->addWidget(customSaveLocation, 1, 2);
        gridLayout->addWidget(putInSubFolder, 2, 1, right);
        gridLayout->addWidget(customSubfolderName, 2, 2);
        // Fixed spacers in rows 3 and 8 separate the location, naming and file settings sections.
        gridLayout->addItem(new QSpacerItem(20, 12, QSizePolicy::Minimum, QSizePolicy::Fixed), 3, 0);
        gridLayout->addWidget(namingLabel, 4, 0);
        gridLayout->addWidget(fileNamePredefinedOptions, 4, 2);
        gridLayout->addWidget(customLabel, 5, 1);
        gridLayout->addWidget(customFileName, 5, 2);
        gridLayout->addWidget(label_3, 6, 1);
        gridLayout->addWidget(exampleFileName, 6, 2);
        // Spans the first two columns, so the long question does not widen either of them alone.
        gridLayout->addWidget(label_6, 7, 0, 1, 2);
        radioLayout = new QHBoxLayout();
        radioLayout->setObjectName(QStringLiteral("radioLayout"));
        radioLayout->addWidget(radioReplaceExisting);
        radioLayout->addWidget(radioKeepBoth);
        radioLayout->addWidget(radioStop);
        gridLayout->addLayout(radioLayout, 7, 2);
        gridLayout->addItem(new QSpacerItem(20, 12, QSizePolicy::Minimum, QSizePolicy::Fixed), 8, 0);
        gridLayout->addWidget(fileSettingsLabel, 9, 0);
        gridLayout->addWidget(label_7, 9, 1);
        gridLayout->addWidget(saveFileType, 9, 2);
        gridLayout->addWidget(label, 10, 1);
        gridLayout->addWidget(outputColorSpaceComboBox, 10, 2);
        gridLayout->addWidget(reduceSize, 11, 1, right);
        gridLayout->addWidget(sizeReductionOptions, 11, 2);
        // Extra width goes to the column with the input fields; the label columns keep the size
        // they need.
        gridLayout->setColumnStretch(2, 1);
        verticalLayout->addLayout(gridLayout);
        // Takes up spare height, which keeps the grid at the top and the buttons at the bottom
        // edge.
        verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

        bottomLayout = new QHBoxLayout();
        bottomLayout->setObjectName(QStringLiteral("bottomLayout"));
        bottomLayout->setSpacing(16);
        bottomLayout->addWidget(saveSettings);
        bottomLayout->addStretch();
        bottomLayout->addWidget(saveButton);
        bottomLayout->addWidget(cancelButton);
        verticalLayout->addLayout(bottomLayout);
        retranslateUi(dialog);
    }

    // Sets the fixed texts and fills the lists that are the same for every batch. File types and
    // colour spaces are left to loadSettings, which attaches a value to each entry.
    void retranslateUi(QDialog* dialog) {
        dialog->setWindowTitle(tr("Save files"));
        dialog->setAccessibleName(tr("saveFileDialog"));
        // Clearing first prevents doubled entries if the texts are set again. It also resets the
        // selection, so the stored choice has to be applied after this.
        saveLocation->clear();
        saveLocation->addItems(SaveOptionLabels::locations());
        choose->setText(tr("Choose"));
        putInSubFolder->setText(tr("Put in sub-folder:"));
        namingLabel->setText(tr("Naming your photo:"));
        fileNamePredefinedOptions->clear();
        fileNamePredefinedOptions->addItems(SaveOptionLabels::namingPatterns());
        customLabel->setText(tr("Custom:"));
        label_3->setText(tr("Example filename:"));
        label_6->setText(tr("If files with the same name already exist:"));
        radioReplaceExisting->setText(tr("Replace existing"));
        radioKeepBoth->setText(tr("Keep both"));
        radioStop->setText(tr("Stop"));
        fileSettingsLabel->setText(tr("File Settings:"));
        label_7->setText(tr("Save file as:"));
        label->setText(tr("Output Color Space:"));
        reduceSize->setText(tr("Reduce size:"));
        sizeReductionOptions->clear();
        sizeReductionOptions->addItems(SaveOptionLabels::resizeModes());
        saveSettings->setText(tr("Use these settings without asking next time"));
        saveButton->setText(tr("Save"));
        cancelButton->setText(tr("Cancel"));
        // Gives every named child a stable accessible name that does not depend on the language,
        // such as saveFileDialog/saveButton. Qt's own helper widgets inside the controls have no
        // name or one starting with qt_, and are passed over.
        for (QWidget* w : dialog->findChildren<QWidget*>())
            if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_")))
                w->setAccessibleName(QStringLiteral("saveFileDialog/") + w->objectName());
    }
};

SaveFileDialog::SaveFileDialog(QList<SharedVmrImage> images, QWidget* parent)
    : QDialog(parent), ui(new Form), m_images(std::move(images)) {
    registerSaveMetaTypes();
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // The first image stands for the batch in the example name. With an empty list the file info
    // stays blank, because first() must not be called on an empty list.
    if (!m_images.isEmpty()) m_firstFile = QFileInfo(m_images.first()->filePath());
    // The count selects the plural form in the translation as well as replacing %n.
    ui->fileCountLabel->setText(QCoreApplication::translate("SaveFileDialog", "Saving %n photo(s):", nullptr,
                                                            m_images.size()));
    // If the style resource cannot be opened, the dialog gets an empty style sheet and still
    // works.
    QFile style(QStringLiteral(":/Style/dialog-styles.css"));
    setStyleSheet(style.open(QIODevice::ReadOnly) ? QString::fromUtf8(style.readAll()) : QString());
    // Must come before loadSettings, which needs the composition to decide which file types to
    // offer.
    m_composition = compositionOf(m_images);
    // Runs before the connections below, so restoring values does not trigger the slots. Otherwise
    // a stored custom location with an empty folder list would open the folder chooser during
    // construction. This is why loadSettings sets the enabled states itself and the example is
    // updated by hand.
    loadSettings();
    updateExampleName();

    connect(ui->saveButton, &QPushButton::clicked, this, &SaveFileDialog::saveButtonClicked);
    connect(ui->cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->choose, &QPushButton::clicked, this, &SaveFileDialog::customSaveLocationButtonClicked);
    connect(ui->fileNamePredefinedOptions, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &SaveFileDialog::predefinedFileNameOptionsIndexChanged);
    connect(ui->saveLocation, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &SaveFileDialog::saveLocationIndexChanged);
    connect(ui->customFileName, &QLineEdit::textChanged, this, [this] { updateExampleName(); });
    // The box drives its field directly, without a slot of the dialog.
    connect(ui->putInSubFolder, &QCheckBox::toggled, ui->customSubfolderName, &QWidget::setEnabled);
    connect(ui->reduceSize, &QCheckBox::toggled, ui->sizeReductionOptions, &QWidget::setEnabled);
    connect(ui->saveFileType, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this] { updateExampleName(); });

    // The eight characters no file name may hold on the systems the files travel to.
    ui->customFileName->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^\\\\/?*<>\":]*")), this));
}

SaveFileDialog::~SaveFileDialog() {
    // Deletes only the struct of pointers; the widgets belong to the dialog as its children.
    delete ui;
}

// Sorts the batch into one of three kinds by file extension alone, without opening the files. An
// empty list counts as having no RAW files.
int SaveFileDialog::compositionOf(const QList<SharedVmrImage>& images) {
    bool raw = false, other = false;
    for (const SharedVmrImage& image : images) {
        // Lower case makes IMG.CR2 and img.cr2 count as the same type.
        const QString suffix = QFileInfo(image->filePath()).suffix().toLower();
        if (Environment::isRawSuffix(suffix))
            raw = true;
        else
            other = true;  // JPEG or any other type: both make a mixed batch with RAW files
    }
    if (!raw) return NoRawFiles;
    return other ? RawAndOtherFiles : OnlyRawFiles;
}

// The order is the order shown, and the first entry is both the default and the fallback for a
// stored type that is not offered. Each list must therefore have at least one entry. The two types
// that treat RAW and other files differently appear only for a mixed batch.
QVector<int> SaveFileDialog::offeredTypes(int composition) {
    switch (composition) {
        case OnlyRawFiles:
            return {Tiff16, Tiff8, Jpeg};
        case RawAndOtherFiles:
            return {Jpeg, Tiff8, RawToTiff16OthersToJpeg, RawToTiff8OthersToJpeg};
        default:
            return {Jpeg, Tiff8};
    }
}

// Copies the stored settings into the controls, with a default for each missing key, and sets the
// enabled state of the controls that depend on them. It relies on the lists filled by
// retranslateUi and on m_composition.
void SaveFileDialog::loadSettings() {
    QScopedPointer<QSettings> s(newSettings());
    ui->saveLocation->setCurrentIndex(s->value(QStringLiteral("iSaveLocationOption"), 0).toInt());

    ui->customSaveLocation->clear();
    for (const QVariant& folder : readRecentFolders(kRecentLocations, kCustomLocationsKey))
        ui->customSaveLocation->addItem(folder.toString());
    const QString custom = s->value(QStringLiteral("sCustomSaveLocation"), QString()).toString();
    if (!custom.isEmpty()) {
        // The stored folder is selected only if it is among the recent ones; otherwise the list
        // keeps its current entry.
        const int found = ui->customSaveLocation->findText(custom);
        if (found >= 0) ui->customSaveLocation->setCurrentIndex(found);
        const bool isCustom = ui->saveLocation->currentIndex() == CustomLocation;
        ui->customSaveLocation->setEnabled(isCustom);
        ui->choose->setEnabled(isCustom);
    }

    ui->putInSubFolder->setChecked(s->value(QStringLiteral("bSubFolder"), false).toBool());
    // The proposed folder name is translated, so it follows the language until a name has been
    // stored.
    ui->customSubfolderName->setText(s->value(QStringLiteral("sSubfolder"), tr("Corrected")).toString());
    // Set by hand because the box is not yet connected to the field.
    ui->customSubfolderName->setEnabled(ui->putInSubFolder->isChecked());

    ui->fileNamePredefinedOptions->setCurrentIndex(s->value(QStringLiteral("iPresetFileNameOption"), 0).toInt());
    ui->customFileName->setText(s->value(QStringLiteral("sCustomName"), QString()).toString());
    const bool customNaming = ui->fileNamePredefinedOptions->currentIndex() != FileNameWithSuffix;
    ui->customFileName->setEnabled(customNaming);
    ui->customLabel->setEnabled(customNaming);

    switch (s->value(QStringLiteral("iOverwriteMode"), 0).toInt()) {
        case KeepBoth:
            ui->radioKeepBoth->setChecked(true);
            break;
        case Stop:
            ui->radioStop->setChecked(true);
            break;
        case ReplaceExisting:
            ui->radioReplaceExisting->setChecked(true);
            break;
        // An unknown mode leaves the button chosen in setupUi.
        default:
            break;
    }

    const QVector<int> offered = offeredTypes(m_composition);
    ui->saveFileType->clear();
    // Each entry carries its type value, since its position differs between batches: position 0 is
    // Tiff16 for RAW files only, but Jpeg for a mixed batch.
    for (int type : offered) ui->saveFileType->addItem(SaveOptionLabels::saveType(type), type);
    const int type = s->value(QStringLiteral("iSaveTypeOption"), offered.first()).toInt();
    // findData gives -1 for a type this batch does not offer, and max turns that into position 0.
    // A mixed type stored earlier, for instance, becomes Tiff16 when all files are RAW.
    ui->saveFileType->setCurrentIndex(std::max(0, ui->saveFileType->findData(type)));

    ui->outputColorSpaceComboBox->clear();
    const QStringList spaces = SaveOptionLabels::colorSpaces();
    // Here value and position are the same, which lets saveButtonClicked read the plain index.
    for (int i = 0; i < spaces.size(); ++i) ui->outputColorSpaceComboBox->addItem(spaces[i], i);
    const int space = s->value(QStringLiteral("iSaveColorSpaceOption"), 0).toInt();
    ui->outputColorSpaceComboBox->setCurrentIndex(std::max(0, ui->outputColorSpaceComboBox->findData(space)));

    ui->reduceSize->setChecked(s->value(QStringLiteral("bResize"), false).toBool());
    ui->sizeReductionOptions->setCurrentIndex(s->value(QStringLiteral("iResizeMode"), 0).toInt());
    ui->sizeReductionOptions->setEnabled(ui->reduceSize->isChecked());
}

// Builds a sample name from the first image, the naming pattern, the custom text and the file
// type. It only feeds the label; nothing is stored or renamed.
void SaveFileDialog::updateExampleName() {
    const QString typeLabel = ui->saveFileType->currentText();
    QString extension;
    // JPEG is tested first, so the mixed types, whose labels name both formats, show jpg in the
    // example.
    if (typeLabel.contains(QLatin1String("JPEG")))
        extension = QStringLiteral("jpg");
    else if (typeLabel.contains(QLatin1String("TIFF")))
        extension = QStringLiteral("tif");
    const QString custom = ui->customFileName->text();
    const QString base = m_firstFile.completeBaseName();
    QString name;
    switch (ui->fileNamePredefinedOptions->currentIndex()) {
        case CustomWithCounter:
            name = QStringLiteral("%1%2.%3").arg(custom, QStringLiteral("1"), extension);
            break;
        case FileNameWithCustom:
            // All three parts go into one arg call, so a percent sign followed by a digit in a
            // file name is not taken for a placeholder. Base "IMG_7", custom "_web" and jpg give
            // "IMG_7_web.jpg".
            name = QStringLiteral("%1%2.%3").arg(base, custom, extension);
            break;
        default:
            name = QStringLiteral("%1_%2.%3").arg(base, saveSuffixWord(), extension);
            break;
    }
    // Cut in the middle, so the start of the name and its extension both remain visible.
    ui->exampleFileName->setText(
        QFontMetrics(ui->exampleFileName->font()).elidedText(name, Qt::ElideMiddle, kExampleWidth));
}

// The controls are enabled before the chooser opens. If the user cancels it, chooseFolder switches
// the location back, which runs this slot again and disables them; enabling them afterwards would
// undo that.
void SaveFileDialog::saveLocationIndexChanged(int index) {
    const bool custom = index == CustomLocation;
    ui->customSaveLocation->setEnabled(custom);
    ui->choose->setEnabled(custom);
    // Opens the chooser by itself only when there is no folder to pick from the list.
    if (custom && ui->customSaveLocation->count() == 0) chooseFolder();
}

// Under the custom location this asks for a folder. Under any other it switches to custom, and the
// resulting index change opens the chooser only if the list is empty.
void SaveFileDialog::customSaveLocationButtonClicked(bool) {
    if (ui->saveLocation->currentIndex() == CustomLocation)
        chooseFolder();
    else
        ui->saveLocation->setCurrentIndex(CustomLocation);
}

// Adds the chosen folder to the list and selects it. The list is written to the settings only when
// the user saves.
void SaveFileDialog::chooseFolder() {
    QString start = ui->customSaveLocation->currentText();
    // With no current folder, the search starts in the user's pictures folder.
    if (start.isEmpty()) start = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    const QString folder = ModalHooks::existingDirectory(this, tr("Select a directory"), start);
    if (!folder.isEmpty()) {
        ui->customSaveLocation->addItem(folder);
        ui->customSaveLocation->setCurrentIndex(ui->customSaveLocation->findText(folder));
        return;
    }
    // Cancelled with nothing in the list: a custom location would have no folder, so the choice
    // returns to the original one. If folders are listed, the custom location and its current
    // folder stay.
    if (ui->customSaveLocation->count() == 0) ui->saveLocation->setCurrentIndex(SameFolderAsOriginal);
}

// The custom text is used by two of the patterns; for the other the field is disabled but keeps
// its text.
void SaveFileDialog::predefinedFileNameOptionsIndexChanged(int index) {
    const bool custom = index == CustomWithCounter || index == FileNameWithCustom;
    ui->customFileName->setEnabled(custom);
    ui->customLabel->setEnabled(custom);
    updateExampleName();
}

// Gathers the controls into one options value, stores it, then closes the dialog and asks for the
// save. Storing comes first and its outcome goes to m_optionsKept, so a failed write does not stop
// the images from being saved.
void SaveFileDialog::saveButtonClicked(bool) {
    SaveDialogOptions o;
    o.saveLocationOption = ui->saveLocation->currentIndex();
    o.subFolder = ui->putInSubFolder->isChecked();
    o.presetFileNameOption = ui->fileNamePredefinedOptions->currentIndex();
    o.overwriteMode = ui->radioKeepBoth->isChecked() ? KeepBoth : ui->radioStop->isChecked() ? Stop : ReplaceExisting;
    // Reads the attached type value, not the position, because the offered list depends on the
    // batch.
    o.saveTypeOption = ui->saveFileType->currentData().toInt();
    o.saveColorSpaceOption = ui->outputColorSpaceComboBox->currentIndex();
    o.customSaveLocation = ui->customSaveLocation->currentText();
    o.subfolderName = ui->customSubfolderName->text();
    o.customName = ui->customFileName->text();
    o.outputFormat.resizeEnabled = ui->reduceSize->isChecked() ? 1 : 0;
    o.outputFormat.sizeMode = ui->sizeReductionOptions->currentIndex();
    o.outputFormat.quality = 0.93f;
    o.outputFormat.colourSpace = o.saveColorSpaceOption;

    // The choices are stored whether or not the box is ticked, so they fill the dialog next time.
    // storeOptions also switches on the use of these settings without asking.
    m_optionsKept = storeOptions(o);
    // With the box unticked, that switch is turned off again, so this must follow storeOptions. A
    // failure of this write also marks the options as not kept; with the box ticked the second
    // write is skipped.
    if (!ui->saveSettings->isChecked() &&
        !Environment::storeSetting(QStringLiteral("bShouldUsePreservedSettings"), false))
        m_optionsKept = false;
    // The dialog is accepted before the request goes out, so directly connected receivers start
    // with it already closed.
    accept();
    emit requestSaveImages(o, m_images);
}

// Reads the stored options without needing a dialog. Missing keys give zero, false or empty text,
// and these replace the starting values set by the constructor of SaveDialogOptions.
SaveDialogOptions SaveFileDialog::savedOptions() {
    QScopedPointer<QSettings> s(newSettings());
    SaveDialogOptions o;
    o.saveLocationOption = s->value(QStringLiteral("iSaveLocationOption"), 0).toInt();
    o.subFolder = s->value(QStringLiteral("bSubFolder"), false).toBool();
    o.presetFileNameOption = s->value(QStringLiteral("iPresetFileNameOption"), 0).toInt();
    o.overwriteMode = s->value(QStringLiteral("iOverwriteMode"), 0).toInt();
    o.saveTypeOption = s->value(QStringLiteral("iSaveTypeOption"), 0).toInt();
    o.saveColorSpaceOption = s->value(QStringLiteral("iSaveColorSpaceOption"), 0).toInt();
    o.customSaveLocation = s->value(QStringLiteral("sCustomSaveLocation"), QString()).toString();
    o.subfolderName = s->value(QStringLiteral("sSubfolder"), QString()).toString();
    o.customName = s->value(QStringLiteral("sCustomName"), QString()).toString();
    o.outputFormat.resizeEnabled = s->value(QStringLiteral("bResize"), false).toBool() ? 1 : 0;
    o.outputFormat.sizeMode = s->value(QStringLiteral("iResizeMode"), 0).toInt();
    o.outputFormat.quality = s->value(QStringLiteral("fJpegQuality"), 0.0f).toFloat();
    // The format repeats the colour space option, as saveButtonClicked does, so there is no
    // separate key for it.
    o.outputFormat.colourSpace = o.saveColorSpaceOption;
    return o;
}

// Writes the options under the keys that loadSettings and savedOptions read, so a key renamed here
// must be renamed there too. Returns true only if both the settings and the folder list were
// stored.
bool SaveFileDialog::storeOptions(const SaveDialogOptions& o) {
    const bool stored = Environment::storeSettings({
        {QStringLiteral("iSaveLocationOption"), o.saveLocationOption},
        {QStringLiteral("sCustomSaveLocation"), o.customSaveLocation},
        {QStringLiteral("bSubFolder"), o.subFolder},
        {QStringLiteral("sSubfolder"), o.subfolderName},
        {QStringLiteral("iPresetFileNameOption"), o.presetFileNameOption},
        {QStringLiteral("sCustomName"), o.customName},
        {QStringLiteral("iOverwriteMode"), o.overwriteMode},
        {QStringLiteral("iSaveTypeOption"), o.saveTypeOption},
        {QStringLiteral("iSaveColorSpaceOption"), o.saveColorSpaceOption},
        {QStringLiteral("bResize"), o.outputFormat.resizeEnabled != 0},
        {QStringLiteral("iResizeMode"), o.outputFormat.sizeMode},
        {QStringLiteral("fJpegQuality"), o.outputFormat.quality},
        {QStringLiteral("bShouldUsePreservedSettings"), true},
    });
    // The folders come from the list in the dialog, not from the options, which hold only the
    // selected one.
    QList<QVariant> folders;
    for (int i = 0; i < ui->customSaveLocation->count(); ++i) folders.append(ui->customSaveLocation->itemText(i));
    // The call stands before the earlier result, so the folder list is still written when storing
    // the settings failed.
    return storeRecentFolders(kRecentLocations, folders, kCustomLocationsKey) && stored;
}
