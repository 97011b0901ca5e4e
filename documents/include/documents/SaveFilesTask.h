// A batch of open documents written to image files with their corrections at full
// resolution. The GUI thread decides each target and snapshots what the save needs;
// every file is then opened, corrected and encoded by a platform object of its own on
// the global thread pool, so a batch uses every core. What the pool threads report comes
// back to the GUI thread in the order sent, and the signals are emitted there.
//
// Always owned through a QSharedPointer whose deleter is QObject::deleteLater (see
// create); pending files hold the task only weakly, so dropping it stops the files the
// pool has not started.
#pragma once

#include <QAtomicInt>
#include <QEnableSharedFromThis>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QWeakPointer>
#include <utility>

#include "documents/CropSettings.h"
#include "documents/SaveDialogOptions.h"
#include "documents/VmrImage.h"

class SaveFilesTask;

// What one file's save needs, taken on the GUI thread and moved into its pool task.
struct FileSaveItem {
    QWeakPointer<SaveFilesTask> task;
    SharedVmrImage image;
    bool isLast = false;
    QString fromPath;
    QString toPath;
    QSharedPointer<Preset> preset;  // a copy of the document's preset
    CropSettings cropSettings;
    QSharedPointer<VMRRAWParams> rawParams;
    QList<VMR_FACE> faces;
};

// A file of the batch that was not written, and why, in words for the user.
struct SaveFailure {
    QString fromPath;
    QString toPath;  // empty when no target was found
    QString reason;
};

class SaveFilesTask : public QObject, public QEnableSharedFromThis<SaveFilesTask> {
    Q_OBJECT
public:
    SaveFilesTask(QList<SharedVmrImage> images, bool rememberSaveFolder, bool v3AdjustmentsDisabled);
    ~SaveFilesTask() override;

    // The one way to make a task: shared, deleted later on its own thread.
    template <typename Task, typename... Args>
    static QSharedPointer<Task> create(Args&&... args) {
        return QSharedPointer<Task>(new Task(std::forward<Args>(args)...), &QObject::deleteLater);
    }

    // Starts the batch; once, on the GUI thread. An empty list emits nothing.
    void save();
    void setPriority(int priority) { m_priority = priority; }
    int priority() const { return m_priority; }
    int failedCount() const { return m_failedCount.loadAcquire(); }
    bool isCancelled() const { return m_cancelled.loadAcquire() != 0; }
    QList<SharedVmrImage> images() const { return m_images; }
    // The files not written so far, in the order their failures were known.
    QList<SaveFailure> failures() const;

    // The software tag of every saved file: the application name, a blank, the version.
    static QString softwareText();
    // Whether a file can be created beside toPath, found by creating (and removing) a
    // hidden temporary file there; error, when given, receives errno on failure.
    static bool isWritableFolder(const QString& toPath, int* error = nullptr);

public slots:
    void cancel();

signals:
    void saveStarted(int filesCount);
    // 0 when the file was written, -1 for an unwritable folder, else the platform's code.
    // Emitted on the GUI thread once the file's pool work has finished.
    void fileProcessed(int status, QString fromPath, QString toPath);
    void presetGenerated(QSharedPointer<Preset> preset, bool cropOn);
    void saveFinished(QList<SharedVmrImage> savedImages, QList<QString> savedPaths, int failedCount);

protected:
    // The target of the document at `index`; empty skips the file (counted failed).
    virtual QString outputPath(const SharedVmrImage& image, int index) = 0;
    virtual QSharedPointer<VMRRAWParams> rawParamsFor(const SharedVmrImage& image) = 0;
    // Read from pool threads.
    virtual SaveOutputFormat outputFormat() = 0;

    void countFailure() { m_failedCount.fetchAndAddOrdered(1); }
    // Why a file was not written; outputPath calls it for a file it skips.
    void noteFailure(const QString& fromPath, const QString& toPath, const QString& reason);

    // Guards the saved lists and the subclasses' option records.
    mutable QMutex mutex;

private:
    static void saveOne(const FileSaveItem& item);
    void recordSaved(const FileSaveItem& item);
    // Emits fileProcessed (and presetGenerated for a written file) on the task's thread.
    void announceProcessed(int status, const FileSaveItem& item, bool written);

    QList<SharedVmrImage> m_images;
    const bool m_v3AdjustmentsDisabled;
    const bool m_rememberSaveFolder;
    QAtomicInt m_failedCount{0};
    QAtomicInt m_cancelled{0};
    int m_priority = 0;
    QList<SharedVmrImage> m_savedImages;
    QList<QString> m_savedPaths;
    QList<SaveFailure> m_failures;
    bool m_started = false;
};

using SharedSaveFilesTask = QSharedPointer<SaveFilesTask>;

// Lets the task's arguments travel through queued connections; once per process.
void registerSaveMetaTypes();
