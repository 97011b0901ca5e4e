/*
 * Turns the general main window into a standalone one that opens photos handed to it or dropped on
 * it and saves the corrected results to files. Open requests are gathered briefly and opened as
 * one batch. A save runs from saveFiles, through the dialog or straight from the kept options, to
 * startSaveTask; the task then reports by signals that show, advance and hide a progress box and
 * end in a summary. The task, the progress box and the list of failures are members because they
 * carry one save across those signals. The failures must be stored before the progress is closed,
 * as the summary reads and then clears them.
 */
#include "mainwindow/VMRMainWindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLayout>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QUrl>

#include "documents/ModalHooks.h"
#include "documents/SaveFileDialog.h"
#include "documents/VmrSaveFilesTask.h"
#include "environment/environment.h"
#include "mainwindow/StartupOptions.h"
#include "views/OpenFileManager.h"
#include "vmsys/files.h"

VMRMainWindow::VMRMainWindow(QVMRPlatform* platform, QVMRParams* parameters, StartupOptions* options, QWidget* parent)
    : MainWindow(platform, parameters, options, parent) {
    // Queued signals can carry only argument types known to the meta-object system, so this comes
    // before any task is started.
    registerSaveMetaTypes();
    // In hostApplyMode apply, save and cancel are left unconnected here, so they do not reach this
    // class's own handlers.
    if (!startupOptions()->hostApplyMode) {
        connect(this, &MainWindow::applyActivated, this, &VMRMainWindow::slotApplyActivated);
        // Both ends name the overload explicitly, because saveFiles exists with one and with two
        // parameters.
        connect(this, qOverload<QList<SharedVmrImage>, bool>(&MainWindow::requestSaveFiles), this,
                qOverload<QList<SharedVmrImage>, bool>(&VMRMainWindow::saveFiles));
        connect(this, &MainWindow::cancelActivated, this, &VMRMainWindow::slotCancelActivated);
    }
    setAcceptDrops(true);
    showStandaloneButtons();
}

VMRMainWindow::~VMRMainWindow() {
    // Deleting a child widget also takes it out of its parent's list, so the base class does not
    // delete it a second time.
    delete m_saveProgress;
    m_saveProgress = nullptr;
}

// The first request starts the timer and later ones only join the list, without extending the
// wait. Three calls within kOpenBatchMs give one openFiles with three paths. Adding the name after
// starting the timer is fine, since it fires only from the event loop.
void VMRMainWindow::openFile(QString fileName) {
    if (!m_batchScheduled) {
        m_batchScheduled = true;
        QTimer::singleShot(kOpenBatchMs, this, [this] {
            // Taken before opening: opening runs modal boxes, during which new requests
            // start a batch of their own.
            const QStringList batch = m_pendingFiles;
            m_pendingFiles.clear();
            m_batchScheduled = false;
            openFiles(batch, true);
        });
    }
    m_pendingFiles << fileName;
}

// Saves just the current image; without one, nothing happens.
void VMRMainWindow::slotApplyActivated() {
    if (const SharedVmrImage image = currentImage()) saveFiles({image}, false);
}

void VMRMainWindow::slotCancelActivated() {}

void VMRMainWindow::saveFiles(QList<SharedVmrImage> images) {
    saveFiles(images, false);
}

// The dialog is skipped only when the user has preserved settings and the caller does not force
// it; the kept options are then used as they stand.
void VMRMainWindow::saveFiles(QList<SharedVmrImage> images, bool forceDialog) {
    if (images.isEmpty()) return;
    const bool preserved = QSettings(Environment::organisationName(), QCoreApplication::applicationName())
                               .value(QStringLiteral("bShouldUsePreservedSettings"), false)
                               .toBool();
    if (!preserved || forceDialog) {
        // The save starts once the dialog is gone: a batch that finishes quickly would
        // otherwise show its summary inside the dialog's modal run, with the dialog
        // still on the screen behind it.
        bool requested = false, kept = true;
        SaveDialogOptions chosen;
        QList<SharedVmrImage> chosenImages;
        // Any older failure is dropped, so that the one tellOptionsNotKept reads was recorded from
        // here on.
        vmsys::files::clearLastFailure();
        {
            SaveFileDialog dialog(images, this);
            // The lambda writes to the locals by reference. They are declared outside the block,
            // so they outlive the dialog and its connection and carry the choice past its end.
            connect(&dialog, &SaveFileDialog::requestSaveImages, this,
                    [&](SaveDialogOptions options, QList<SharedVmrImage> toSave) {
                        requested = true;
                        chosen = options;
                        chosenImages = toSave;
                    });
            ModalHooks::exec(dialog);
            // Has to be read while the dialog still exists; the block's end destroys it.
            kept = dialog.optionsKept();
        }
        // The warning is modal and comes before the task starts, so it does not compete with the
        // progress box. A dialog closed without a request saves nothing.
        if (requested && !kept) tellOptionsNotKept();
        if (requested) startSaveTask(chosen, chosenImages);
        return;
    }
    startSaveTask(SaveFileDialog::savedOptions(), images);
}

// Falls back to a general sentence when no positive error code was recorded. The promise that the
// photos are saved now holds because the caller starts the task right afterwards.
void VMRMainWindow::tellOptionsNotKept() {
    const vmsys::files::Failure failure = vmsys::files::lastFailure();
    QMessageBox box(this);
    box.setObjectName(QStringLiteral("largeMessageBox"));
    box.setText(tr("The save options you chose could not be kept for your next save."));
    box.setInformativeText((failure.error > 0 ? vmsys::files::describe(failure) + QStringLiteral("\n\n")
                                              : tr("The settings file could not be written.") + QStringLiteral("\n\n")) +
                           tr("The photos are saved with them now."));
    box.setStandardButtons(QMessageBox::Ok);
    runMessageBox(&box);
}

QSharedPointer<SaveFilesTask> VMRMainWindow::createSaveTask(const QList<SharedVmrImage>& images,
                                                            const SaveDialogOptions& options, bool partnerBuild,
                                                            bool v3AdjustmentsDisabled) {
    // The partner build keeps its own save folder; every other remembers the last one.
    return SaveFilesTask::create<VmrSaveFilesTask>(images, options, !partnerBuild, v3AdjustmentsDisabled);
}

void VMRMainWindow::startSaveTask(SaveDialogOptions options, QList<SharedVmrImage> images) {
    const QSharedPointer<SaveFilesTask> task =
        createSaveTask(images, options, startupOptions()->partnerBuild, v3AdjustmentsDisabled());
    // The member keeps the task alive after this method returns; the local pointer alone would let
    // it go at the closing brace.
    m_saveTask = task;
    // The lambda below captures the raw pointer on purpose: a shared one, stored in the task's own
    // connection, would keep the task alive through itself.
    SaveFilesTask* raw = task.data();
    const int asked = images.size();
    connect(raw, &SaveFilesTask::saveStarted, this, &VMRMainWindow::showProgress);
    connect(raw, &SaveFilesTask::fileProcessed, this, &VMRMainWindow::updateProgress);
    connect(raw, &SaveFilesTask::presetGenerated, this, &VMRMainWindow::onPresetGenerated);
    // Files skipped after a cancel are reported by no signal: every photo asked for and
    // not saved counts as not saved.
    connect(raw, &SaveFilesTask::saveFinished, this,
            [this, raw, asked](QList<SharedVmrImage> saved, QList<QString> paths, int failed) {
                // Copied before closeProgress, which leads straight to the summary that uses the
                // list.
                m_saveFailures = raw->failures();
                // With 10 photos asked for, 6 saved and 1 reported as failed, qMax(1, 4) gives 4
                // not saved.
                closeProgress(saved, paths, qMax(failed, asked - saved.size()));
            });
    // Started only after all connections are made, so that no early signal is lost.
    raw->save();
}

void VMRMainWindow::showProgress(int filesCount) {
    // The box of an earlier save was only hidden, so it is deleted here before its pointer is
    // overwritten.
    delete m_saveProgress;
    m_saveProgress = new QProgressDialog(tr("Processing files..."), tr("Cancel"), 0, filesCount, this);
    // A weak pointer, so that the box does not prolong the task's life; a cancel that comes after
    // the task is gone does nothing.
    const QWeakPointer<SaveFilesTask> task = m_saveTask;
    connect(m_saveProgress, &QProgressDialog::canceled, this, [task] {
        if (const QSharedPointer<SaveFilesTask> t = task.toStrongRef()) t->cancel();
    });
    // Without these two calls the box would reset and hide itself on reaching the full count; it
    // is to stay until closeProgress hides it.
    m_saveProgress->setAutoClose(false);
    m_saveProgress->setAutoReset(false);
    m_saveProgress->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowTitleHint);
    m_saveProgress->setWindowModality(Qt::WindowModal);
    m_saveProgress->setValue(0);
    m_saveProgress->setMinimumWidth(300);
    m_saveProgress->setMinimumHeight(100);
    m_saveProgress->show();
}

void VMRMainWindow::updateProgress() {
    // Cancelling hides the box, so files still reported after that no longer move it.
    if (m_saveProgress && m_saveProgress->isVisible()) m_saveProgress->setValue(m_saveProgress->value() + 1);
}

void VMRMainWindow::onPresetGenerated(QSharedPointer<Preset> preset, bool cropOn) {
    appTxtEventTriggeredImageSaved(preset, cropOn);
}

void VMRMainWindow::closeProgress(QList<SharedVmrImage> savedImages, QList<QString> savedPaths, int failedCount) {
    Q_UNUSED(savedPaths);
    if (m_saveProgress) m_saveProgress->hide();
    showSaveSummary(savedImages, failedCount);
}

// Shows the result and offers to close the saved photos. With 6 saved and 4 not, it gives both
// counts, puts the warning in place of the usual hint, and adds a list of reasons.
void VMRMainWindow::showSaveSummary(const QList<SharedVmrImage>& savedImages, int failedCount) {
    const int n = savedImages.size();
    QMessageBox box(this);
    box.setObjectName(QStringLiteral("largeMessageBox"));
    // Nothing saved: no count of none, and nothing to close.
    QString text = n > 0 ? tr("Corrections complete, %n photo(s) saved.", nullptr, n) : tr("No photo was saved.");
    QString info = n > 0 ? tr("Click below to close the photo(s) you just saved, or click 'Done' to leave them open in %1.",
                              nullptr, n)
                               .arg(QCoreApplication::applicationName())
                         : QString();
    if (failedCount < 1) {
        box.addButton(tr("Done", nullptr, n), QMessageBox::RejectRole);
    } else {
        text += QLatin1Char('\n') + tr("%n photo(s) not saved.", nullptr, failedCount);
        info = tr("Warning: %n photo(s) was not saved.  Click 'Leave Photo(s) Open' and save again - and verify the "
                  "folder where the images will be saved.",
                  nullptr, failedCount);
        // With none saved, the photos this leaves open are those not saved.
        box.addButton(tr("Leave photo(s) open", nullptr, n > 0 ? n : failedCount), QMessageBox::RejectRole);
    }
    box.setText(text);
    box.setInformativeText(info);
    // Which photos were not saved and why, beside the counts.
    QStringList details;
    for (const SaveFailure& failure : m_saveFailures)
        details << tr("%1 (to %2): %3")
                       .arg(QDir::toNativeSeparators(failure.fromPath),
                            failure.toPath.isEmpty() ? tr("no target")
                                                     : QDir::toNativeSeparators(failure.toPath),
                            failure.reason);
    // Photos without a recorded reason are put down to a cancel: 4 not saved with 1 reason listed
    // leaves 3.
    const int unexplained = failedCount - m_saveFailures.size();
    if (unexplained > 0)
        details << tr("%n photo(s) not saved because the save was cancelled.", nullptr, unexplained);
    if (failedCount > 0 && !details.isEmpty()) box.setDetailedText(details.join(QLatin1Char('\n')));
    // Emptied before the box runs, so these reasons cannot turn up in a later summary.
    m_saveFailures.clear();
    // Stays null when nothing was saved, which also rules out the closing step at the end.
    QPushButton* close = nullptr;
    if (n > 0) {
        close = box.addButton(tr("Close photo(s)", nullptr, n), QMessageBox::AcceptRole);
        box.setDefaultButton(close);
    } else if (QPushButton* leave = qobject_cast<QPushButton*>(box.buttons().value(0))) {
        box.setDefaultButton(leave);
    }
    // The box sizes its buttons when it shows, narrower than the style sheet's padding
    // needs (the details button to a fixed width): once shown, each button gets the width
    // its text needs and the box grows to hold them, so no label is cut.
    QTimer::singleShot(0, &box, [&box] {
        for (QPushButton* button : box.findChildren<QPushButton*>())
            button->setMinimumWidth(button->sizeHint().width());
        if (!box.layout()) return;
        // Recalculates the layout with the new button widths; the minimum size read next would
        // otherwise be out of date. qMax then lets the box grow but not shrink.
        box.layout()->activate();
        const QSize needed = box.layout()->totalMinimumSize();
        box.setFixedSize(qMax(box.width(), needed.width()), qMax(box.height(), needed.height()));
    });
    runMessageBox(&box);
    // Compares the button itself, because the return value of a box with custom buttons does not
    // identify them reliably. Only the saved photos are closed; unsaved ones stay open.
    if (close && box.clickedButton() == close) openFileManager()->closeImages(savedImages);
}

void VMRMainWindow::dragEnterEvent(QDragEnterEvent* event) {
    // Decides on the presence of URLs alone; the kind of file is not looked at here.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
    else event->ignore();
}

// The paths of one drop arrive together, so they skip the batching of openFile. In job mode they
// start a job instead of being opened.
void VMRMainWindow::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls()) paths << url.toLocalFile();
    if (startupOptions()->jobMode) startJobFromPaths(paths);
    else openFiles(paths, true);
}
