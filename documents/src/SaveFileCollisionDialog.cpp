/*
 * Asks what to do when a file about to be saved already exists: cancel, overwrite, keep both or
 * save under another name. The constructor builds the form, proposes a free name and links each
 * button to a result code passed to done(). Three buttons close the dialog at once; the fourth
 * goes through onChangeName, which checks the typed name on disk and either emits the new path and
 * closes, or shows an error and stays open. The path given at construction supplies the folder and
 * extension for each of these checks.
 */
#include "documents/SaveFileCollisionDialog.h"

#include <QCoreApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

// The designer form of the dialog, built in code with the form's names and settings.
struct SaveFileCollisionDialog::Form {
    QVBoxLayout* verticalLayout_2 = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QLabel* label = nullptr;
    QLabel* conflictingFileName = nullptr;
    QLabel* label_3 = nullptr;
    QLineEdit* newNameLineEdit = nullptr;
    QLabel* conflictingFileErrorMessage = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QPushButton* cancelButton = nullptr;
    QPushButton* replaceExistingButton = nullptr;
    QPushButton* changeNameButton = nullptr;
    QPushButton* keepBothButton = nullptr;

    // The parent owns the new widget, so the form's pointers only refer to it. The object name
    // lets style sheets and lookups find the widget.
    template <typename W>
    static W* make(QWidget* parent, const char* name) {
        W* w = new W(parent);
        w->setObjectName(QLatin1String(name));
        return w;
    }

    // Buttons in a QDialog are auto-default unless told otherwise, and a focused auto-default
    // button takes the Enter key. Switching this off for all but one button keeps Enter on that
    // button.
    static QPushButton* button(QWidget* parent, const char* name, bool isDefault) {
        QPushButton* b = make<QPushButton>(parent, name);
        b->setFlat(true);
        b->setAutoDefault(isDefault);
        b->setDefault(isDefault);
        return b;
    }

    void setupUi(QDialog* dialog) {
        dialog->setObjectName(QStringLiteral("SaveFileCollisionDialog"));
        dialog->resize(484, 193);
        dialog->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // Passing the dialog to this layout installs it as the top-level layout, which fitHeight
        // later measures. The inner layouts are created without a parent and get their owner from
        // addLayout.
        verticalLayout_2 = new QVBoxLayout(dialog);
        verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
        verticalLayout = new QVBoxLayout();
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

        label = make<QLabel>(dialog, "label");
        label->setStyleSheet(QStringLiteral("font-size: 13px"));
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
        conflictingFileName = make<QLabel>(dialog, "conflictingFileName");
        conflictingFileName->setAlignment(Qt::AlignCenter);
        conflictingFileName->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
        label_3 = make<QLabel>(dialog, "label_3");
        label_3->setAlignment(Qt::AlignCenter);
        label_3->setWordWrap(true);
        newNameLineEdit = make<QLineEdit>(dialog, "newNameLineEdit");
        newNameLineEdit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        conflictingFileErrorMessage = make<QLabel>(dialog, "conflictingFileErrorMessage");
        conflictingFileErrorMessage->setEnabled(false);
        conflictingFileErrorMessage->setStyleSheet(QStringLiteral("color: #ff6b6b"));
        conflictingFileErrorMessage->setAlignment(Qt::AlignCenter);
        conflictingFileErrorMessage->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
        // Wraps like the texts above it, so a long message keeps the dialog's width.
        conflictingFileErrorMessage->setWordWrap(true);

        horizontalLayout = new QHBoxLayout();
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
        cancelButton = button(dialog, "cancelButton", false);
        replaceExistingButton = button(dialog, "replaceExistingButton", false);
        // The default button: Enter in the name field runs the same check as a click on it.
        changeNameButton = button(dialog, "changeNameButton", true);
        keepBothButton = button(dialog, "keepBothButton", false);
        for (QPushButton* b : {cancelButton, replaceExistingButton, changeNameButton, keepBothButton})
            horizontalLayout->addWidget(b);

        for (QWidget* w : std::initializer_list<QWidget*>{label, conflictingFileName, label_3, newNameLineEdit,
                                                          conflictingFileErrorMessage})
            verticalLayout->addWidget(w);
        verticalLayout->addLayout(horizontalLayout);
        verticalLayout_2->addLayout(verticalLayout);
        // Runs last because it writes to widgets that must all exist by now.
        retranslateUi(dialog);
    }

    void retranslateUi(QDialog* dialog) {
        // The form is not a QObject, so the translation context is named here explicitly. A text
        // without a translation comes back unchanged.
        const auto tr = [](const char* text) { return QCoreApplication::translate("SaveFileCollisionDialog", text); };
        dialog->setWindowTitle(tr("Files already exist"));
        dialog->setAccessibleName(tr("saveFileCollisionDialog"));
        label->setText(tr("This file already exist in the folder you are saving to:"));
        label_3->setText(tr("You can either cancel saving, choose to replace the existing file or change the "
                            "name of the file being saved."));
        conflictingFileErrorMessage->setText(
            tr("The file name you specified already exists. Please choose a different one."));
        cancelButton->setText(tr("Cancel"));
        replaceExistingButton->setText(tr("Overwrite"));
        changeNameButton->setText(tr("Change name"));
        keepBothButton->setText(tr("Keep both"));
        label->setAccessibleName(tr("saveFileCollisionDialog/label"));
        conflictingFileName->setAccessibleName(tr("saveFileCollisionDialog/conflictingFileName"));
        label_3->setAccessibleName(tr("saveFileCollisionDialog/label_3"));
        newNameLineEdit->setAccessibleName(tr("saveFileCollisionDialog/newNameLineEdit"));
        conflictingFileErrorMessage->setAccessibleName(tr("saveFileCollisionDialog/conflictingFileErrorMessage"));
        cancelButton->setAccessibleName(tr("saveFileCollisionDialog/cancelButton"));
        replaceExistingButton->setAccessibleName(tr("saveFileCollisionDialog/replaceExistingButton"));
        changeNameButton->setAccessibleName(tr("saveFileCollisionDialog/changeNameButton"));
        keepBothButton->setAccessibleName(tr("saveFileCollisionDialog/keepBothButton"));
    }
};

SaveFileCollisionDialog::SaveFileCollisionDialog(const QString& conflictingFilePath, QWidget* parent)
    : QDialog(parent), m_conflictingFilePath(conflictingFilePath), ui(new Form) {
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // A hidden widget takes no room in the layout, so the dialog opens without a gap for the
    // message. onChangeName shows it when needed.
    ui->conflictingFileErrorMessage->hide();

    const QFileInfo info(conflictingFilePath);
    // The field holds the name without folder or extension; onChangeName adds both again.
    ui->newNameLineEdit->setText(proposeName(info));
    ui->conflictingFileName->setText(info.fileName());

    // The code given to done() becomes the dialog's result, by which the caller tells the choices
    // apart.
    connect(ui->cancelButton, &QPushButton::clicked, this, [this] { done(Cancelled); });
    connect(ui->keepBothButton, &QPushButton::clicked, this, [this] { done(KeepBothFiles); });
    connect(ui->replaceExistingButton, &QPushButton::clicked, this, [this] { done(OverwriteFile); });
    connect(ui->changeNameButton, &QPushButton::clicked, this, [this] { onChangeName(); });

    QFile style(QStringLiteral(":/Style/dialog-styles.css"));
    setStyleSheet(style.open(QIODevice::ReadOnly) ? QString::fromUtf8(style.readAll()) : QString());
    // Each button as wide as its text in the style sheet's padding: the translations'
    // longer texts widen the dialog instead of being cut.
    ensurePolished();
    for (QPushButton* b : {ui->cancelButton, ui->replaceExistingButton, ui->changeNameButton, ui->keepBothButton})
        b->setMinimumWidth(b->sizeHint().width());

    // The eight characters no file name may hold on the systems the files travel to.
    ui->newNameLineEdit->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[^\\\\/?*<>\":]*")), ui->newNameLineEdit));
    fitHeight();
}

// Only ever grows the dialog at its present width. With a width of 484 and a height of 193, a
// needed height of 230 resizes it to 484 by 230, while 150 leaves it alone. Call it after any
// change to the visible texts or the style.
void SaveFileCollisionDialog::fitHeight() {
    // The wrapped texts need more height than the form's size in larger fonts; the
    // dialog grows rather than letting them overlap.
    const int needed = layout()->totalHeightForWidth(width());
    if (needed > height()) resize(width(), needed);
}

SaveFileCollisionDialog::~SaveFileCollisionDialog() {
    // Frees only the struct of pointers; the widgets are children of the dialog and go with it.
    delete ui;
}

// Counts up from 1 until no entry of that name exists in the conflicting file's folder. For
// photo.jpg beside an existing photo-1.jpg the result is "photo-2", without the extension. Only
// the last extension is split off, so a.b.jpg leads to "a.b-1".
QString SaveFileCollisionDialog::proposeName(const QFileInfo& conflictingFile) {
    const QString pattern = conflictingFile.completeBaseName() + QStringLiteral("-%1");
    const QString folder = conflictingFile.absolutePath();
    for (int n = 1;; ++n) {
        const QString candidate = pattern.arg(n);
        if (!QFileInfo::exists(folder + QLatin1Char('/') + candidate + QLatin1Char('.') + conflictingFile.suffix()))
            return candidate;
    }
}

// An existing entry counts as taken only if it is a file or a folder, so a folder of the same name
// blocks the name too.
bool SaveFileCollisionDialog::isFree(const QString& path) {
    const QFileInfo info(path);
    return !info.exists() || (!info.isFile() && !info.isDir());
}

// Looks at the disk again at the moment of the click, since the name may have been edited or taken
// after it was proposed. The new file stays in the old folder with the old extension: "beach"
// typed for /p/photo.jpg gives /p/beach.jpg.
void SaveFileCollisionDialog::onChangeName() {
    const QFileInfo info(m_conflictingFilePath);
    const QString newPath = info.absolutePath() + QLatin1Char('/') + ui->newNameLineEdit->text() +
                            QStringLiteral(".%1").arg(info.suffix());
    if (isFree(newPath)) {
        // Emitted before done(), so directly connected receivers have the new path by the time the
        // dialog finishes.
        emit requestChangeName(newPath);
        done(ChangedName);
        return;
    }
    // The message must be visible before the height is measured, because the layout ignores hidden
    // widgets.
    ui->conflictingFileErrorMessage->show();
    fitHeight();
}
