// The editor window of the desktop program: accepts files dragged from the desktop,
// gathers file-open requests that arrive one by one into one batch, and saves the
// corrected photos itself, through the save dialog or the preserved save settings, with
// a progress dialog that can cancel and a summary that offers to close what was saved.
#pragma once

#include <QList>
#include <QPointer>
#include <QSharedPointer>
#include <QStringList>

#include "documents/SaveDialogOptions.h"
#include "documents/SaveFilesTask.h"
#include "mainwindow/MainWindow.h"

class QProgressDialog;
class SaveFilesTask;

class VMRMainWindow : public MainWindow {
    Q_OBJECT
public:
    VMRMainWindow(QVMRPlatform* platform, QVMRParams* parameters, StartupOptions* options, QWidget* parent = nullptr);
    ~VMRMainWindow() override;

    QProgressDialog* progressDialog() const { return m_saveProgress; }
    QSharedPointer<SaveFilesTask> saveTask() const { return m_saveTask; }
    // How long file-open requests are gathered into one batch.
    static constexpr int kOpenBatchMs = 100;

public slots:
    void openFile(QString fileName);
    void slotApplyActivated();
    void slotCancelActivated();
    void saveFiles(QList<SharedVmrImage> images, bool forceDialog);
    void saveFiles(QList<SharedVmrImage> images);
    void showProgress(int filesCount);
    void updateProgress();
    void onPresetGenerated(QSharedPointer<Preset> preset, bool cropOn);
    void closeProgress(QList<SharedVmrImage> savedImages, QList<QString> savedPaths, int failedCount);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void startSaveTask(SaveDialogOptions options, QList<SharedVmrImage> images);
    QSharedPointer<SaveFilesTask> createSaveTask(const QList<SharedVmrImage>& images, const SaveDialogOptions& options,
                                                 bool partnerBuild, bool v3AdjustmentsDisabled);
    void showSaveSummary(const QList<SharedVmrImage>& savedImages, int failedCount);
    // The save dialog could not write the chosen options for the next save.
    void tellOptionsNotKept();

    QProgressDialog* m_saveProgress = nullptr;
    QSharedPointer<SaveFilesTask> m_saveTask;
    // The photos the last finished save did not write, with their reasons.
    QList<SaveFailure> m_saveFailures;
    QStringList m_pendingFiles;
    bool m_batchScheduled = false;
};
