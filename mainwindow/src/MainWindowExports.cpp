// The window's ways out of itself: the engine-interface parameter export, the export
// of a preset into Tessik's shared file, the sibling programs (Hubrix, Batchwell, the
// partner's learning program), the help pages, the about box and the notice on the
// switched-off V3 adjustments.
#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include "catalogues/PresetDialogs.h"
#include "catalogues/PresetManager.h"
#include "documents/ModalHooks.h"
#include "environment/environment.h"
#include "mainwindow/AboutDialog.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/StartupOptions.h"
#include "model/ApiText.h"
#include "presets/PresetFile.h"
#include "views/OpenFileManager.h"
#include "vmsys/files.h"

namespace {

const QString kVersionText = QStringLiteral("3.6.1.1299");

// Builds the command line shared by the Hubrix calls, such as -c show -p followed by the product
// name. As separate list entries, a name containing spaces stays one argument.
QStringList hubrixArguments(const QString& command, const QString& product) {
    return {QStringLiteral("-c"), command, QStringLiteral("-p"), product};
}

QString sharedPresetsFile() {
    return Environment::joinPath(Environment::sharedFolder(), QStringLiteral("UserPresets.xml"));
}

}  // namespace

void MainWindow::on_aboutButton_clicked() {
    qDebug() << "clicking about";
    // The dialog is on the heap and deleted by hand once the modal call returns, so nothing may
    // keep a pointer to it afterwards.
    auto* dialog = new AboutDialog(QCoreApplication::applicationName(), kVersionText, m_options, this);
    dialog->setModal(true);
    ModalHooks::exec(*dialog);
    delete dialog;
}

void MainWindow::on_actionAbout_triggered() {
    on_aboutButton_clicked();
}

// Asks for a file, writes the current photo's parameters as text and reports the outcome in one
// message box. The parent only places that box; the file dialog belongs to the window.
void MainWindow::onExportToAPI(QWidget* parent) {
    const QString proposed =
        QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + QStringLiteral("/VM_API_param.txt");
    QString fileName =
        ModalHooks::saveFileName(this, tr("Export API Parameters To"), proposed, QStringLiteral("*.txt"));
    // An empty name means no file was chosen, so the command ends without a message.
    if (fileName.isEmpty()) return;
    // A name typed as "params" becomes "params.txt"; the shown name is taken after this, so the
    // message matches the file on disk.
    if (!fileName.endsWith(QLatin1String(".txt"))) fileName += QStringLiteral(".txt");
    const QString shownName = QFileInfo(fileName).fileName();

    // Written under a temporary name and moved over the old file only when complete, so
    // a failed export leaves an existing file as it was.
    bool exported = false;
    vmsys::files::Failure failure;
    const QSharedPointer<Preset> preset = m_currentImage ? m_currentImage->preset() : QSharedPointer<Preset>();
    // Without a photo or preset nothing is written and exported stays false, which leads to the
    // failure message below.
    if (preset) {
        const QVMRParams& params = *preset->params();
        // The text holds two V7 exports, differing in the flag, then a V6 export made from layer 0
        // alone. Each part gets its own line break, and one more is added on writing.
        const QString text = exportApiTextV7(params, false) + QLatin1Char('\n') +
                             exportApiTextV7(params, true) + QLatin1Char('\n') +
                             exportApiTextV6(*preset->layerParams(0)) + QLatin1Char('\n');
        exported = vmsys::files::writeFile(fileName, (text + QLatin1Char('\n')).toUtf8(), &failure);
    }
    const QString message = exported ? tr("API parameters successfully exported to:\n%1").arg(shownName)
                                     : tr("Failed to export API to:\n%1").arg(shownName);
    QMessageBox box(parent ? parent : this);
    box.setWindowTitle(QStringLiteral("Velmora Wendrel"));
    box.setText(message);
    // The reason is added only when the file writing recorded one; a missing preset gives the
    // plain failure message.
    if (failure.failed()) box.setInformativeText(vmsys::files::reasonText(failure.error));
    box.setObjectName(QStringLiteral("largeMessageBox"));
    runMessageBox(&box);
}

// Adds a copy of the current preset to the shared file, settling a name collision first. The
// parent has two uses: it owns the boxes, and if it is a NewPresetDialog, its typed name and
// description are used instead of the preset's own.
void MainWindow::onExportToTessik(QWidget* parent) {
    if (!m_currentImage || !m_currentImage->preset()) return;
    auto* dialog = qobject_cast<NewPresetDialog*>(parent);
    const QSharedPointer<Preset> current = m_currentImage->preset();
    QString name = dialog ? dialog->presetName() : current->name();
    const QString description = dialog ? dialog->description() : current->description();
    const QString path = sharedPresetsFile();
    // The folder may not exist yet on a first export, and the write needs it.
    QDir().mkpath(QFileInfo(path).absolutePath());

    // A file that is there but cannot be read as presets is never written over: the
    // presets in it would be lost.
    bool readable = true;
    // Filled by either the probing read or the final write, and shown in the closing box when the
    // export fails.
    QString error;
    // A missing file counts as readable, so the first export can create it. An existing one is
    // read into a throwaway collection first, purely to learn whether it parses.
    if (QFileInfo::exists(path)) {
        PresetCollection probe;
        readable = readPresetFile(path, true, true, probe, &error);
        if (!readable) qWarning() << "Shared presets file not readable:" << path << error;
    }
    bool written = false;
    if (readable) {
        PresetCatalog catalog(path, true, true);
        // Only a name already in the shared file opens the collision dialog; otherwise the export
        // goes straight on.
        if (catalog.findPreset(name)) {
            DropNameCollisionDialog collision(name, &catalog, parent ? parent : this);
            collision.setMessage(tr("There's a preset with the same name in the shared presets file. Overwrite the "
                                    "existing preset, or save this preset with a new name?"));
            switch (ModalHooks::exec(collision)) {
                // The old preset is removed from the catalogue in memory only; the file changes
                // when the catalogue is written below.
                case DropNameCollisionDialog::Overwrite: catalog.removeLoosePreset(name); break;
                case DropNameCollisionDialog::SaveAsNew: name = collision.name(); break;
                // Any other answer cancels the export with no message. The groups must be freed
                // here too, because this return skips the cleanup at the end of the block.
                default: qDeleteAll(catalog.takeGroups()); return;
            }
        }
        // The image's preset is often a catalogue or user preset shared with others and
        // kept in the undo history: the export takes a copy and leaves it untouched. The
        // shared file holds one name and one description, so the copy keeps only the
        // typed ones.
        QSharedPointer<Preset> exported(new Preset);
        exported->copyFrom(*current);
        // The copy is detached from any group before it is added, so it does not refer to a group
        // of the catalogue it came from.
        exported->setOwnerGroup(nullptr);
        exported->setNames({{QStringLiteral("user"), name}});
        exported->setDescriptions({{QStringLiteral("user"), description}});
        exported->setReadOnly(false);
        exported->setVersion(Preset::kSharedFileVersion);
        catalog.addPreset(exported);
        written = catalog.write(path, &error);
        // The catalogue does not own the groups it read.
        qDeleteAll(catalog.takeGroups());
    }
    const QString message = written ? tr("Preset successfully exported to Tessik") : tr("failed exporting preset");
    qDebug() << message;
    QMessageBox box(parent ? parent : this);
    box.setWindowTitle(QStringLiteral("Velmora Wendrel"));
    box.setText(message);
    box.setStandardButtons(QMessageBox::Ok);
    box.setObjectName(QStringLiteral("largeMessageBox"));
    // A failure names the file and why it was not written; the shared file stays as it was.
    box.setInformativeText(written ? tr("The preset was exported to:\n%1\n\nPlease launch Velmora Tessik and "
                                        "you'll find your new preset "
                                        "there.")
                                         .arg(path)
                                   : error);
    runMessageBox(&box);
}

// Starts Hubrix as a detached process, so it keeps running if this window closes.
void MainWindow::on_rezButtonMainwindow_clicked() {
    const QString program = Environment::hubrixExecutablePath();
    const QStringList arguments = hubrixArguments(QStringLiteral("show"), Environment::appName());
    qDebug() << "REZ" << program << arguments;
    QProcess::startDetached(program, arguments);
}

// Partner builds leave before anything is asked. The interval test runs only if an update check is
// available, because the || stops at the first true condition.
void MainWindow::startUpdateCheck() {
    if (m_options->partnerBuild) return;
    if (!Environment::isUpdateCheckAvailable() || !Environment::isTimeFor(QStringLiteral("checkupdate"), 1440)) return;
    // An application running as Velmora Trovane is checked under that name; otherwise the
    // environment's application name is passed.
    const QString product = QCoreApplication::applicationName() == QLatin1String("Velmora Trovane")
                                ? QStringLiteral("Velmora Trovane")
                                : Environment::appName();
    QProcess::startDetached(Environment::hubrixExecutablePath(), hubrixArguments(QStringLiteral("checkupdate"), product));
}

// Sets the button's text for the current mode, then sizes it to that text. The order matters:
// measuring before setText would fit the button to the old label.
void MainWindow::updateBatchwellButton() {
    QPushButton* button = ui->batchwellButton;
    if (m_options->hostApplyMode) {
        button->setProperty("greyBackground", true);
        if (m_options->batchwellAvailable) {
            button->setText(tr("Open Batchwell"));
        } else {
            button->setToolTip(tr("Click to Learn more about Batchwell Processing"));
            button->setText(tr("About Batchwell Processing"));
        }
    }
    // The bundled font has to be registered before the font database can supply it for the
    // measurement.
    QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/OpenSans-Regular.ttf"));
    const QFont font = QFontDatabase().font(QStringLiteral("Open Sans"), QStringLiteral("normal"), 13);
    const int textWidth = QFontMetrics(font).horizontalAdvance(button->text());
    // Leaves 20 pixels around the text but never goes below 100: a text 130 wide gives 150, one 60
    // wide gives 100.
    button->setFixedSize(qMax(100, textWidth + 20), 18);
    button->setVisible(m_options->hostApplyMode);
}

void MainWindow::on_batchwellButton_clicked() {
    // The button is shown in host apply mode only, and the slot checks the same condition in case
    // it is called some other way.
    if (!m_options->hostApplyMode) return;
    if (m_options->batchwellAvailable) {
        // A program path and no arguments: nothing in the path is read as a command.
        const QString program = Environment::joinPath(Environment::installedProductPath(QStringLiteral("Batchwell")),
                                                      QStringLiteral("\\Batchwell.exe"));
        qDebug() << "launching" << program;
        QProcess::startDetached(program, {});
    } else {
        // Without Batchwell the same button leads to a help page, matching the "About" label set
        // in updateBatchwellButton.
        QDesktopServices::openUrl(
            QUrl(Environment::helpSiteBase() + QStringLiteral("/assets/redirect/batchwell-processing.html")));
    }
}

// A partner build with a configured program starts that program and hands it a folder; otherwise
// the web page opens.
void MainWindow::on_learnButton_clicked() {
    if (m_options->partnerBuild && !m_options->learningProgramPath.isEmpty()) {
        QStringList arguments;
        // The last save folder takes precedence. Failing that, the current photo's folder is
        // passed if a photo is open, and with neither the program starts without arguments.
        const QString lastSave = Environment::lastSaveFolder();
        if (lastSave.isEmpty()) {
            if (!m_openFileManager->openImages().isEmpty() && m_currentImage)
                arguments << QStringLiteral("-last-used-photo-path:%1")
                                 .arg(QDir::toNativeSeparators(QFileInfo(m_currentImage->filePath()).absolutePath()));
        } else {
            // Option and path form a single list entry, so a folder name with spaces is not split.
            arguments << QStringLiteral("-last-used-photo-path:%1").arg(lastSave);
        }
        // The partner program takes over once it runs.
        if (QProcess::startDetached(m_options->learningProgramPath, arguments)) QCoreApplication::exit(1);
        // Returns after a failed start as well, so the web page is not opened as a fallback.
        return;
    }
    QDesktopServices::openUrl(Environment::learnMoreUrl());
}

void MainWindow::on_actionUserManual_triggered() {
    QDesktopServices::openUrl(Environment::userManualUrl());
}

void MainWindow::on_actionGetSupport_triggered() {
    QDesktopServices::openUrl(Environment::supportUrl());
}

// Records the event, then explains the limit and offers to show the adjustments anyway.
void MainWindow::onDisplayV3Limits() {
    appEventTriggered(QStringLiteral("actions"), QStringLiteral("limit-v3"));
    QMessageBox box(this);
    box.setWindowTitle(QStringLiteral("Velmora Wendrel"));
    box.setText(tr("This new technology is not available yet for API or use in Tessik.\nInterested?  Please let us "
                   "know!  \nWould you like to see what they do?"));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // No is the default, so pressing Enter by habit changes nothing.
    box.setDefaultButton(QMessageBox::No);
    box.setObjectName(QStringLiteral("largeMessageBox"));
    // Only an explicit Yes unchecks the button; any other way of closing the box leaves it as it
    // was.
    if (runMessageBox(&box) == QMessageBox::Yes) ui->uniqueV3Button->setChecked(false);
}
