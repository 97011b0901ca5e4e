// Job sessions: starting one from a job record handed over at start, from a source
// folder or from dropped paths, and saving a job's images, in front of the user or in
// the background while the next page is worked on.
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressDialog>
#include <QSettings>
#include <QStandardPaths>
#include <memory>

#include "catalogues/PresetManager.h"
#include "documents/ImageLoader.h"
#include "documents/JobDialog.h"
#include "documents/JobSaveFilesTask.h"
#include "documents/ModalHooks.h"
#include "environment/environment.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/StartupOptions.h"
#include "metrics/MetricsTracker.h"
#include "views/OpenFileManager.h"

namespace {

// Both the foreground and the background save give their task this same value.
constexpr int kJobSavePriority = 100;

// QSettings cannot be copied or moved, so returning it by value works only because the temporary
// is built directly in the caller's object, which C++17 guarantees. Keep the return a single
// expression.
QSettings windowSettings() {
    return QSettings(Environment::organisationName(), QCoreApplication::applicationName());
}

// cleanPath drops a trailing slash first. Without it "/out/job/" would yield "/out/job" instead of
// its parent "/out". The manifest checks test this parent and not the target folder itself.
QString parentFolder(const QString& path) {
    return QFileInfo(QDir::cleanPath(path)).absolutePath();
}

}  // namespace

// --- Starting a job -------------------------------------------------------------------

void MainWindow::loadJobManifest(const JobConfiguration& job) {
    const QString appName = QCoreApplication::applicationName();
    // Nothing has been touched when this question comes up. Any answer but Yes, closing the box
    // included, leaves the open images, the configuration and the manifest file as they were.
    if (!m_openFileManager->openImages().isEmpty()) {
        QMessageBox ask;
        ask.setObjectName(QStringLiteral("largeMessageBox"));
        ask.setText(tr("%1 was asked to start a new job.").arg(appName));
        ask.setInformativeText(tr("Should %1 close the current job and open the new job?").arg(appName));
        ask.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        if (runMessageBox(&ask) != QMessageBox::Yes) return;
    }
    // The first failed check is the one reported.
    QString error;
    // Declared outside the chain because the second condition assigns it and the job configuration
    // needs it further down. That condition also relies on the group test before it having ruled
    // out a null group.
    QSharedPointer<Preset> preset;
    PresetGroup* group = m_presetManager->findGroup(job.presetGroupName);
    if (!group) {
        error = tr("Preset group requested in job manifest does not exist. ");
    } else if (!(preset = group->findPreset(job.presetName))) {
        error = tr("Preset requested in job manifest does not exist. ");
    } else if (job.outputMode == SpecifiedFolder && !JobDialog::isWritableFolder(parentFolder(job.outputFolder))) {
        error = tr("Output folder requested in job manifest is not writable. ");
    } else if (job.backupMode == MoveToFolder && !JobDialog::isWritableFolder(parentFolder(job.backupFolder))) {
        error = tr("Backup folder requested in job manifest is not writable. ");
    }
    // Every check has run before anything is closed, so a rejected job leaves the current session
    // intact and its manifest file on disk.
    if (!error.isEmpty()) {
        QMessageBox box;
        box.setObjectName(QStringLiteral("largeMessageBox"));
        box.setText(tr("Failed to load job manifest:"));
        box.setInformativeText(error);
        runMessageBox(&box);
        return;
    }
    // The old images go first, then the configuration is replaced, and the files are opened last
    // because openJobFiles applies the preset found in m_jobConfiguration.
    closeAllForJob();
    m_jobConfiguration = job;
    // The record names its preset only by group and name. The object found above is stored here,
    // and applyJobPreset does nothing while this pointer is null.
    m_jobConfiguration.preset = preset;
    // The file is taken away now so that touchManifest can create it again at the end: its return
    // is the sign that the job is done. The path itself stays in m_jobConfiguration for that
    // purpose.
    if (!job.manifestPath.isEmpty() && QFileInfo::exists(job.manifestPath)) QFile::remove(job.manifestPath);
    openJobFiles(job.files);
}

// Returns true only after the user has accepted the job dialog; by then the new configuration is
// in place and the old images are closed, and the caller still has to list and open the files. On
// false, for an empty folder, a declined warning or a cancelled dialog, the open images and the
// configuration are unchanged.
bool MainWindow::startJobSession(const QString& folder, bool folderEditable) {
    if (folder.isEmpty()) return false;
    if (!m_openFileManager->openImages().isEmpty()) {
        QMessageBox warning(QMessageBox::Warning, tr("Darrow"),
                            tr("This will terminate your current session.\nAny unsaved changes will be lost."),
                            QMessageBox::Ok | QMessageBox::Cancel, this);
        warning.setObjectName(QStringLiteral("smallMessageBox"));
        if (runMessageBox(&warning) != QMessageBox::Ok) return false;
    }
    // Stored before the dialog runs, so the folder is remembered for openJobSourceFolder even if
    // the dialog is then cancelled.
    Environment::storeSetting(QStringLiteral("LastOpenPath"), folder);
    JobDialog dialog(folder, m_presetManager->presetGroups(), folderEditable, nullptr);
    if (ModalHooks::exec(dialog) != QDialog::Accepted) return false;
    // Both this and the closing wait for acceptance. Closing any earlier would lose the session of
    // a user who cancels the dialog.
    m_jobConfiguration = dialog.jobConfiguration();
    closeAllForJob();
    return true;
}

void MainWindow::startJobFromFolder(const QString& folder) {
    if (!startJobSession(folder, true)) return;
    QStringList files = OpenFileManager::filesInFolder(folder);
    // This option comes from the dialog, so it may be read only after startJobSession has replaced
    // the configuration. The folder's own files come first, then those of its readable sub-folders
    // in whatever order the directory gives them.
    if (m_jobConfiguration.includeSubfolders) {
        // One level of sub-folders only.
        const QFileInfoList subfolders =
            QDir(folder).entryInfoList(QDir::Dirs | QDir::Readable | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const QFileInfo& sub : subfolders) files += OpenFileManager::filesInFolder(sub.absoluteFilePath());
    }
    openJobFiles(files);
}

void MainWindow::startJobFromFiles(const QStringList& paths) {
    if (paths.isEmpty()) return;
    // The first path alone decides the session folder: "/photos/a.jpg" gives "/photos", and a
    // dropped folder "/photos/trip" also gives "/photos". The dialog is told that this folder is
    // not editable.
    const QString folder = QFileInfo(paths.first()).absolutePath();
    if (!startJobSession(folder, false)) return;
    QStringList files;
    for (const QString& path : paths) {
        // Files and folders may be mixed. A folder is replaced by its files, and a path that is
        // neither, such as one deleted meanwhile, is dropped silently.
        const QFileInfo info(path);
        if (info.isDir())
            files += OpenFileManager::filesInFolder(path);
        else if (info.isFile())
            files << path;
    }
    openJobFiles(files);
}

// One folder on its own is treated like a chosen source folder, so the sub-folder option applies.
// Anything else is taken as a list; an empty one fails the size test before first() is reached and
// is turned away by startJobFromFiles.
void MainWindow::startJobFromPaths(const QStringList& paths) {
    if (paths.size() == 1 && QFileInfo(paths.first()).isDir())
        startJobFromFolder(paths.first());
    else
        startJobFromFiles(paths);
}

void MainWindow::openJobSourceFolder() {
    // The pictures folder is used only while no earlier folder has been stored.
    const QString start = windowSettings()
                              .value(QStringLiteral("LastOpenPath"),
                                     QStandardPaths::writableLocation(QStandardPaths::PicturesLocation))
                              .toString();
    // An empty path coming back from the folder choice needs no test here, as startJobSession
    // refuses it before changing anything.
    startJobFromFolder(ModalHooks::existingDirectory(this, tr("Select Source folder"), start));
}

void MainWindow::openJobFiles(const QStringList& files) {
    // The general opening routine: unsupported files are reported, RAW files routed.
    openFiles(files, true);
    // Has to follow the opening, since it walks the images the file manager holds at that moment.
    applyJobPreset();
}

// Covers every open image, not just newly added ones. That equals the job's images because the job
// starters close everything beforehand.
void MainWindow::applyJobPreset() {
    if (!m_jobConfiguration.preset) return;
    for (const SharedVmrImage& image : m_openFileManager->openImages())
        image->setPreset(m_jobConfiguration.preset, QString(), NO_UNDO);
}

void MainWindow::closeAllForJob() {
    // The list is taken before closing because the manager no longer offers these images
    // afterwards. Its shared pointers also keep them alive until each has been unloaded.
    const QList<SharedVmrImage> images = m_openFileManager->openImages();
    m_openFileManager->closeAllFiles();
    for (const SharedVmrImage& image : images) m_imageLoader->unload(image);
}

void MainWindow::on_closeAndSaveButton_clicked() {
    const QList<SharedVmrImage> noted = m_openFileManager->currentPageImages();
    // A throwaway context object makes this a one-time connection: deleting it ends the
    // connection. As a child of the window it also goes away with the window if no page ever
    // loads.
    auto* receiver = new QObject(this);
    // Shared rather than captured by value, because the lambda is not mutable and every queued
    // call has to see the same flag.
    auto done = std::make_shared<bool>(false);
    connect(
        this, &MainWindow::pageLoaded, receiver,
        [this, receiver, noted, done] {
            // A second page may have loaded before this receiver went.
            if (*done) return;
            *done = true;
            disconnect(this, &MainWindow::pageLoaded, receiver, nullptr);
            startBackgroundJobSave(noted);
            // Deletion is deferred because this code is running in a call delivered to that very
            // object.
            receiver->deleteLater();
        },
        Qt::QueuedConnection);
    // The connection is made first, as closing the page can lead to the next one loading and its
    // signal would otherwise be missed. The lambda's shared pointers hold the closed images until
    // their save starts.
    m_openFileManager->closeImages(noted);
}

// --- Saving a job ---------------------------------------------------------------------

void MainWindow::reportUnsavedJobPhotos(const SaveFilesTask& task) {
    const QList<SaveFailure> failures = task.failures();
    if (failures.isEmpty()) return;
    // The first few in the message itself, every one with its full paths in the details.
    constexpr int kListed = 8;
    QStringList listed, details;
    for (const SaveFailure& failure : failures) {
        if (listed.size() < kListed)
            listed << tr("%1: %2").arg(QFileInfo(failure.fromPath).fileName(), failure.reason);
        details << tr("%1 (to %2): %3")
                       .arg(QDir::toNativeSeparators(failure.fromPath),
                            failure.toPath.isEmpty() ? tr("no target")
                                                     : QDir::toNativeSeparators(failure.toPath),
                            failure.reason);
    }
    if (failures.size() > kListed) listed << tr("and %n more", nullptr, failures.size() - kListed);
    QMessageBox box(this);
    box.setObjectName(QStringLiteral("largeMessageBox"));
    box.setText(tr("%n photo(s) of the job not saved.", nullptr, failures.size()));
    box.setInformativeText(listed.join(QLatin1Char('\n')) + QStringLiteral("\n\n") +
                           tr("They stay in the job with their corrections. Save them again once the "
                              "folder can be written to."));
    box.setDetailedText(details.join(QLatin1Char('\n')));
    box.setStandardButtons(QMessageBox::Ok);
    runMessageBox(&box);
}

// Both callers pass more than the parameter's name says: no image is open and no file failed. Even
// then only a job with flattenFolders equal to 1 and a manifest path gets the signal.
void MainWindow::touchManifest(const JobConfiguration& job, bool noImageOpen) {
    // Tells the program that handed the job over that it is done.
    if (!noImageOpen || job.flattenFolders != 1 || job.manifestPath.isEmpty()) return;
    // Opening for writing creates the file that loadJobManifest removed, or empties one that
    // exists. Its presence is the message, so nothing is written.
    QFile marker(job.manifestPath);
    if (marker.open(QIODevice::WriteOnly)) marker.close();
}

// The images stay open during the save, and only those saved are closed at the end, so a failed
// photo simply remains in the job.
void MainWindow::startJobSave(QList<SharedVmrImage> images) {
    if (images.isEmpty()) return;
    const QSharedPointer<JobSaveFilesTask> task = SaveFilesTask::create<JobSaveFilesTask>(
        images, m_jobConfiguration, m_options->partnerBuild, m_v3AdjustmentsDisabled);
    task->setPriority(kJobSavePriority);
    // This list keeps the task alive after the function returns. The lambdas get a raw pointer
    // instead, since a shared one stored in the task's own connections would keep the task from
    // ever being freed.
    m_jobSaveTasks.append(task);
    SaveFilesTask* raw = task.data();
    // A copy, because m_jobConfiguration may already belong to another job when this task
    // finishes.
    const JobConfiguration job = m_jobConfiguration;
    connect(raw, &SaveFilesTask::saveStarted, this, [this, raw](int count) {
        delete m_jobProgressDialog;
        m_jobProgressDialog = new QProgressDialog(tr("Saving images..."), tr("Cancel"), 0, count, this);
        connect(m_jobProgressDialog, &QProgressDialog::canceled, raw, &SaveFilesTask::cancel);
        // By default the dialog resets and closes itself on reaching the maximum. Here it has to
        // stay up until saveFinished hides it.
        m_jobProgressDialog->setAutoClose(false);
        m_jobProgressDialog->setAutoReset(false);
        m_jobProgressDialog->setWindowFlags((Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowTitleHint) &
                                            ~Qt::WindowContextHelpButtonHint);
        m_jobProgressDialog->setWindowModality(Qt::WindowModal);
        // A new progress bar starts below its minimum, at -1. Setting 0 makes each processed file
        // count properly: with 3 files the value runs 0, 1, 2, 3.
        m_jobProgressDialog->setValue(0);
        m_jobProgressDialog->setMinimumWidth(300);
        m_jobProgressDialog->setMinimumHeight(100);
        m_jobProgressDialog->show();
    });
    connect(raw, &SaveFilesTask::fileProcessed, this, [this] {
        // Cancelling hides the dialog while files may still report, and those late reports are
        // ignored. For a modal dialog setValue also processes events, so other slots may run
        // inside this call.
        if (m_jobProgressDialog && m_jobProgressDialog->isVisible())
            m_jobProgressDialog->setValue(m_jobProgressDialog->value() + 1);
    });
    connect(raw, &SaveFilesTask::saveFinished, this,
            [this, raw, job](QList<SharedVmrImage> saved, QList<QString> paths, int failed) {
                if (m_jobProgressDialog) m_jobProgressDialog->hide();
                // Has to come before touchManifest, which depends on no image being left open.
                m_openFileManager->closeImages(saved);
                // The job is not done while a photo of it was not saved.
                touchManifest(job, failed == 0 && m_openFileManager->openImages().isEmpty());
                for (const SharedVmrImage& image : saved) {
                    appTxtEventTriggeredImageSaved(image->preset(), false);
                    m_imageLoader->unload(image);
                }
                // The last argument is true here and false in the background save.
                if (job.uploadEnabled) emit requestUploadKadrix(paths, job.uploadConfiguration, true);
                m_jobSaveTasks.removeAll(raw->sharedFromThis());
                reportUnsavedJobPhotos(*raw);
            });
    // Started only after all connections are made, so no signal of the task can be missed.
    task->save();
}

// Expects images that are already closed, as on_closeAndSaveButton_clicked leaves them. No dialog
// appears; progress goes into a count shared by all running background saves.
void MainWindow::startBackgroundJobSave(QList<SharedVmrImage> images) {
    if (images.isEmpty()) return;
    const QSharedPointer<JobSaveFilesTask> task = SaveFilesTask::create<JobSaveFilesTask>(
        images, m_jobConfiguration, m_options->partnerBuild, m_v3AdjustmentsDisabled);
    task->setPriority(kJobSavePriority);
    m_jobSaveTasks.append(task);
    const int count = images.size();
    // The whole batch is added at once, and each file takes one off. Two saves of 10 and 5 files
    // therefore start from a joint 15.
    m_progressCount.fetchAndAddOrdered(count);
    SaveFilesTask* raw = task.data();
    const JobConfiguration job = m_jobConfiguration;
    // Files this task has reported; skipped and cancelled files never report, and are
    // taken off the count when the task finishes. Touched on the GUI thread only.
    auto processed = std::make_shared<int>(0);
    connect(raw, &SaveFilesTask::saveStarted, this, [this] { updateSaveProgress(); });
    connect(raw, &SaveFilesTask::fileProcessed, this, [this, processed] {
        ++*processed;
        m_progressCount.fetchAndAddOrdered(-1);
        updateSaveProgress();
    });
    connect(
        raw, &SaveFilesTask::saveFinished, this,
        [this, raw, job, count, processed](QList<SharedVmrImage> saved, QList<QString> paths, int failed) {
            // Settles the rest: if 7 of 10 files reported before a cancel, 3 are taken off here,
            // so this task's share ends at zero and other running saves are unaffected.
            m_progressCount.fetchAndAddOrdered(-(count - *processed));
            updateSaveProgress();
            for (const SharedVmrImage& image : saved) appTxtEventTriggeredImageSaved(image->preset(), false);
            // The photos were closed before they were saved: those not saved come back
            // into the job, with the corrections they had.
            QList<SharedVmrImage> unsaved;
            // Goes through all images given to the task, so cancelled and skipped ones return as
            // well as failed ones. An image that is already open again is left out to avoid
            // listing it twice.
            for (const SharedVmrImage& image : raw->images())
                if (!saved.contains(image) && !m_openFileManager->openImages().contains(image))
                    unsaved << image;
            // Has to precede touchManifest. After a cancel the failure count may be 0, and only
            // the returned images then stop the job from being signalled as done.
            m_openFileManager->addImages(unsaved, false);
            touchManifest(job, failed == 0 && m_openFileManager->openImages().isEmpty());
            if (job.uploadEnabled) emit requestUploadKadrix(paths, job.uploadConfiguration, false);
            m_jobSaveTasks.removeAll(raw->sharedFromThis());
            reportUnsavedJobPhotos(*raw);
        });
    task->save();
}
