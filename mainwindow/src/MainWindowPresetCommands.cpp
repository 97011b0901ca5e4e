// Saving the current corrections as a preset, and deleting a preset or a whole group
// after a confirmation.
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "catalogues/LooksViewWidget.h"
#include "catalogues/PresetDialogs.h"
#include "catalogues/PresetManager.h"
#include "catalogues/PresetModel.h"
#include "catalogues/PresetWidgets.h"
#include "documents/ModalHooks.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowForm.h"
#include "mainwindow/StartupOptions.h"
#include "vmsys/files.h"

namespace {

// Key under which names and descriptions typed by the user are stored. They sit beside the entries
// of other languages in the same map, so writing under this key leaves those alone.
const QString kUserLanguage = QStringLiteral("user");
// createPreset both reads and writes icons under this tag, so an icon stored by one save is found
// again when the next dialog is filled in.
const QString kBuiltInIcon = QStringLiteral("builtIn");

// A null group has nothing to collide with, so the loop ends at its first test and the plain base
// name comes back.
QString uniqueNewPresetName(const PresetGroup* group) {
    const QString base = QCoreApplication::translate("MainWindow", "New preset");
    QString candidate = base;
    // The plain name counts as number one, hence the start at 2: with "New preset" and "New
    // preset(2)" taken, the result is "New preset(3)".
    for (int n = 2; group && group->findPreset(candidate); ++n) candidate = base + QStringLiteral("(%1)").arg(n);
    return candidate;
}

// The standard buttons have to be set first, because box.button() returns null for a button the
// box does not have. "No" gets the filled accent colour and "Yes" the dull grey, so the harmless
// answer stands out.
void styleConfirmation(QMessageBox& box) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.button(QMessageBox::No)
        ->setStyleSheet(QStringLiteral(
            "  QPushButton:hover {border-color: rgba(255,255,255,255);} QPushButton{border-color: rgba(66,128,146,255); "
            "background-color: rgba(66,128,146,255); color: rgba(0,0,0,255);}"));
    box.button(QMessageBox::Yes)
        ->setStyleSheet(QStringLiteral(
            " QPushButton:hover {border-color: rgba(255,255,255,255);} QPushButton{border-color: rgba(61,61,61,255);   "
            "background-color: rgba(61,61,61,255);   color: rgba(255,255,255,255);}"));
}

}  // namespace

// The partner flag is tested before the application name, so it wins whatever the program is
// called. Names are compared exactly, version suffix included; one that matches none of them gets
// the general icon.
QString MainWindow::presetDialogIcon() const {
    const QString appName = QCoreApplication::applicationName();
    if (m_options->partnerBuild) return QStringLiteral(":/images/quorl/icon-32.png");
    if (appName == QLatin1String("Velmora Wendrel v3")) return QStringLiteral(":/images/wendrel-icon.png");
    if (appName == QLatin1String("Velmora Darrow v3")) return QStringLiteral(":/images/darrow-icon.png");
    if (appName == QLatin1String("Velmora Trovane")) return QStringLiteral(":/images/trovane-icon.png");
    return QStringLiteral(":/images/vmr-icon.png");
}

// Asks for a name, group, icon and description, then either overwrites the preset of that name in
// the chosen group or creates a new one. A null defaultName means the fields are filled in from
// the latest persistent preset; any other value is used as the name and leaves icon and
// description unfilled here.
void MainWindow::createPreset(PresetGroup* group, QString defaultName) {
    if (!m_currentImage || !m_currentImage->preset()) return;
    // Holding the shared pointer keeps this preset alive for the whole modal run, even if the
    // image is given another one meanwhile.
    const QSharedPointer<Preset> imagePreset = m_currentImage->preset();
    NewPresetDialog dialog(m_presetManager, m_options->apiExportEnabled, *imagePreset->layerParams(0), this);
    dialog.setGroups(group);
    dialog.setWindowIcon(QIcon(presetDialogIcon()));
    QString name = defaultName;
    // The test is for null, not empty: an empty but non-null name is passed to the dialog as it
    // is.
    if (name.isNull()) {
        const QSharedPointer<Preset> latest = m_latestPersistentPreset;
        if (!latest) {
            name = uniqueNewPresetName(group);
        } else if (latest->isReadOnly()) {
            // The suffix keeps the suggested name from matching the read-only preset itself, which
            // the search by name further down would otherwise pick for overwriting.
            name = latest->name() + QStringLiteral(" - edited");
        } else {
            // For an editable preset the name, icon, description and group are all suggested.
            // Accepting them unchanged leads back to the same preset, which is then updated rather
            // than doubled.
            name = latest->name();
            const PresetIcon icon = latest->iconData(kBuiltInIcon);
            if (!icon.format.isNull()) dialog.setIcon(QString::fromUtf8(icon.data));
            dialog.setDescription(latest->description());
            // Replaces the group passed in by the caller, set on the dialog above.
            if (PresetGroup* own = latest->ownerGroup()) dialog.setGroups(own);
        }
    }
    dialog.setPresetName(name);
    connect(&dialog, &NewPresetDialog::requestExportToAPI, this, &MainWindow::onExportToAPI);
    connect(&dialog, &NewPresetDialog::requestExportToTessik, this, &MainWindow::onExportToTessik);
    // Up to here neither the groups nor the image's preset has been touched by this method, so a
    // cancelled dialog needs no undoing.
    if (ModalHooks::exec(dialog) != QDialog::Accepted) return;
    // The image may have gone while the dialog was open.
    if (!m_currentImage || !m_currentImage->preset()) return;
    // Read again instead of reusing imagePreset: the current image may have changed during the
    // modal run, and the corrections saved are those of the image that is current now.
    const QSharedPointer<Preset> source = m_currentImage->preset();

    // Groups are matched by name. An unknown name makes a new group, which joins the manager
    // before it receives its preset.
    PresetGroup* target = m_presetManager->findGroup(dialog.groupName());
    if (!target) {
        target = new PresetGroup(dialog.groupName());
        m_presetManager->appendGroup(target);
    }
    const QString iconText = dialog.icon();
    // A preset of that name is changed in place: its uid is not reassigned, and everyone holding
    // the shared pointer sees the new content.
    if (const QSharedPointer<Preset> existing = target->findPreset(dialog.presetName())) {
        existing->setName(dialog.presetName(), kUserLanguage);
        // Works on a copy of the whole map so that descriptions in other languages survive; only
        // the user's entry is replaced.
        LanguageMap descriptions = existing->descriptions();
        descriptions.insert(kUserLanguage, dialog.description());
        existing->setDescriptions(descriptions);
        // The image may be using this very preset, and then its parameters are already the ones to
        // keep.
        if (existing != source) existing->copyParamsFrom(*source);
        if (!iconText.isEmpty()) {
            // The new list replaces all icons the preset had, and the cache is emptied so that no
            // picture made from the old ones is shown. With no icon chosen, the old icons stay.
            existing->setIcons({PresetIcon{kBuiltInIcon, iconText.toUtf8()}});
            existing->clearIconCache();
        }
        // Emitted after the last field is set, so receivers read the finished preset. The image is
        // not switched to it in this branch.
        emit existing->changed();
        return;
    }
    QSharedPointer<Preset> created(new Preset);
    created->copyParamsFrom(*source);
    created->setUid(m_presetManager->nextPresetId());
    created->setName(dialog.presetName(), kUserLanguage);
    created->setDescriptions({{kUserLanguage, dialog.description()}});
    created->setReadOnly(false);
    if (!iconText.isEmpty()) created->setIcons({PresetIcon{kBuiltInIcon, iconText.toUtf8()}});
    // The preset is complete, uid included, before the group gets it, so code reacting to the
    // addition finds no half-filled entry. Only then is the image switched to it.
    target->appendPreset(created);
    m_currentImage->setPreset(created, QStringLiteral("createPreset"), SEPARATE);
}

void MainWindow::deletePreset(QSharedPointer<Preset> preset) {
    // Built-in presets come back from the program's resources at the next start.
    if (!preset || preset->isBuiltIn()) return;
    QMessageBox box;
    box.setObjectName(QStringLiteral("largeMessageBox"));
    box.setText(tr("Are you sure you want to delete the preset:\n'%1'?").arg(preset->name()));
    box.setInformativeText(tr("This operation cannot be undone."));
    styleConfirmation(box);
    // Anything but an explicit Yes, closing the box included, leaves the preset alone.
    if (runMessageBox(&box) != QMessageBox::Yes) return;
    // The owner is asked for after the box has closed, so a preset that lost its group in the
    // meantime is simply skipped.
    if (PresetGroup* group = preset->ownerGroup()) group->removePreset(preset);
}

// The group is used again after the modal box, so the caller's pointer must stay valid for as long
// as the question is open.
void MainWindow::deleteGroup(PresetGroup* group) {
    // A built-in group has no file of its own; removing one would delete a user file
    // of the same name.
    if (!group || group->isBuiltIn()) return;
    QMessageBox box;
    box.setObjectName(QStringLiteral("largeMessageBox"));
    box.setText(QStringLiteral("Are you sure you want to delete the group:\n'%1'?").arg(group->name(QString())));
    if (group->count() == 0)
        box.setInformativeText(QStringLiteral("This operation cannot be undone."));
    else
        box.setInformativeText(tr("There are %n preset(s) in this group that will also be deleted.  This operation "
                                  "cannot be undone.",
                                  nullptr, group->count()));
    styleConfirmation(box);
    if (runMessageBox(&box) != QMessageBox::Yes) return;
    m_presetManager->removeGroup(group);
}

// --- Keeping the user's presets and favourites on the disk -----------------------------

void MainWindow::connectUserDataSaving() {
    PresetManager* p = m_presetManager;
    // The lambda takes no arguments, which lets one slot serve signals with different parameters.
    const auto schedule = [this] { scheduleUserDataSave(); };
    connect(p, &PresetManager::presetAdded, this, schedule);
    connect(p, &PresetManager::presetChanged, this, schedule);
    connect(p, &PresetManager::presetRemoved, this, schedule);
    connect(p, &PresetManager::presetGroupAdded, this, schedule);
    // The model is looked up once, here. It must already be in place, and a model set on the
    // widget later would need its own connection.
    connect(ui->presetWidget->model(), &PresetModel::groupContentChanged, this, schedule);
    connect(ui->presetWidget, &PresetWidget::favoritesChanged, this, schedule);
    connect(ui->looksViewWidget, &LooksViewWidget::favoritesChanged, this, schedule);
}

// The first change sets the flag and a zero timer; further ones return at once until control is
// back in the event loop. Five signals from one action thus lead to one write.
void MainWindow::scheduleUserDataSave() {
    // One save for all the changes of one user action.
    if (m_userDataSavePending) return;
    m_userDataSavePending = true;
    QTimer::singleShot(0, this, [this] {
        // A direct call of saveUserData in between has cleared the flag and written everything, so
        // the late timer has nothing to do.
        if (m_userDataSavePending) saveUserData();
    });
}

// Returns true only if the groups and both kinds of favourites were written; otherwise the user is
// told and the result is false.
bool MainWindow::saveUserData() {
    // Cleared before writing, so that a change arriving during the write or the message box
    // schedules a save of its own.
    m_userDataSavePending = false;
    const QList<GroupWriteFailure> failures =
        writeUserPresetGroups(m_presetManager->presetGroups(), QString());
    // Cleared after the groups are written, so that a failure read below belongs to the favourites
    // and not to a group.
    vmsys::files::clearLastFailure();
    // Both saves run before either result is tested: a failure of the first must not skip the
    // second.
    const bool presetFavourites = ui->presetWidget->saveFavorites();
    const bool lookFavourites = ui->looksViewWidget->saveFavorites();
    if (failures.isEmpty() && presetFavourites && lookFavourites) return true;

    QStringList names, lines;
    for (const GroupWriteFailure& failure : failures) {
        names << QStringLiteral("\u201c%1\u201d").arg(failure.groupName);
        lines << failure.error;
    }
    if (!presetFavourites || !lookFavourites) {
        // One line stands for both favourites, as only the last failure can be read. Without a
        // positive error code the general sentence is used.
        const vmsys::files::Failure settings = vmsys::files::lastFailure();
        lines << (settings.error > 0 ? tr("Favourites: %1").arg(vmsys::files::describe(settings))
                                     : tr("Favourites: the settings file could not be written."));
    }
    QMessageBox box(this);
    box.setObjectName(QStringLiteral("largeMessageBox"));
    // When groups and favourites both failed, the heading names the groups and the favourites
    // appear only in the lines below it.
    box.setText(failures.isEmpty()
                    ? tr("Your favourites could not be saved.")
                    : tr("The preset group(s) %1 could not be saved.", nullptr, failures.size())
                          .arg(names.join(QStringLiteral(", "))));
    box.setInformativeText(
        lines.join(QLatin1Char('\n')) + QStringLiteral("\n\n") +
        tr("What was saved before is kept. The changes are saved again with your next change "
           "and when %1 closes.")
            .arg(QCoreApplication::applicationName()));
    box.setStandardButtons(QMessageBox::Ok);
    runMessageBox(&box);
    return false;
}

void MainWindow::removeGroupFile(PresetGroup* group) {
    QString error;
    // The call fills in the error before it is tested, as || evaluates from left to right. A
    // failure without a text is passed over, since there would be nothing to show.
    if (removeUserPresetGroupFile(group, QString(), &error) || error.isEmpty()) return;
    QMessageBox box(this);
    box.setObjectName(QStringLiteral("largeMessageBox"));
    box.setText(tr("The preset group \u201c%1\u201d could not be taken out of its file.")
                    .arg(group->name(QString())));
    box.setInformativeText(error);
    box.setStandardButtons(QMessageBox::Ok);
    runMessageBox(&box);
}
