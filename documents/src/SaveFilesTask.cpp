#include "documents/SaveFilesTask.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QMutexLocker>
#include <cerrno>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "documents/Executor.h"
#include "documents/FutureContinuations.h"
#include "documents/SFBFacesModel.h"
#include "environment/environment.h"
#include "vmsys/files.h"

namespace {

constexpr char kVersionText[] = "3.6.1.1299";

// Carries what the pool threads report to the main thread, where the task's signals are
// then emitted: GUI-thread receivers get them queued, in the order sent, as from a queued
// connection. The work waits in a queue under a standard mutex and the wake-up event
// carries nothing, so the whole hand-over is visible to the thread sanitizer (Qt's own
// event queue is not, in an uninstrumented Qt).
class MainThreadRelay : public QObject {
public:
    // First called on the main thread, by the first task made.
    static MainThreadRelay* instance() {
        static MainThreadRelay* relay = new MainThreadRelay(QCoreApplication::instance());
        return relay;
    }

    void post(std::function<void()> work) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pending.push_back(std::move(work));
        }
        QCoreApplication::postEvent(this, new QEvent(kDeliver));
    }

protected:
    bool event(QEvent* e) override {
        if (e->type() != kDeliver) return QObject::event(e);
        std::deque<std::function<void()>> work;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            work.swap(m_pending);
        }
        for (std::function<void()>& w : work) w();
        return true;
    }

private:
    static constexpr QEvent::Type kDeliver = static_cast<QEvent::Type>(QEvent::User + 723);
    using QObject::QObject;

    std::mutex m_mutex;
    std::deque<std::function<void()>> m_pending;
};

}  // namespace

void registerSaveMetaTypes() {
    static const bool registered = [] {
        qRegisterMetaType<QSharedPointer<Preset>>("QSharedPointer<Preset>");
        qRegisterMetaType<SharedVmrImage>("SharedVmrImage");
        qRegisterMetaType<QList<SharedVmrImage>>("QList<SharedVmrImage>");
        qRegisterMetaType<QList<QString>>("QList<QString>");
        qRegisterMetaType<SaveDialogOptions>("SaveDialogOptions");
        return true;
    }();
    Q_UNUSED(registered);
}

SaveFilesTask::SaveFilesTask(QList<SharedVmrImage> images, bool rememberSaveFolder, bool v3AdjustmentsDisabled)
    : m_images(std::move(images)),
      m_v3AdjustmentsDisabled(v3AdjustmentsDisabled),
      m_rememberSaveFolder(rememberSaveFolder) {
    registerSaveMetaTypes();
    MainThreadRelay::instance();
}

SaveFilesTask::~SaveFilesTask() {
    m_cancelled.fetchAndStoreOrdered(1);
}

void SaveFilesTask::cancel() {
    m_cancelled.fetchAndStoreOrdered(1);
}

QString SaveFilesTask::softwareText() {
    return QCoreApplication::applicationName() + QLatin1Char(' ') + QLatin1String(kVersionText);
}

void SaveFilesTask::save() {
    if (m_images.isEmpty() || m_started) return;
    m_started = true;
    emit saveStarted(m_images.size());

    const QWeakPointer<SaveFilesTask> weak = sharedFromThis().toWeakRef();
    // Settles when every posted file has finished, cancelled ones included. It starts
    // with a finished member of its own, so a batch that posts nothing still ends.
    Futures::Collection files(Futures::Collection::NeverCancelled);
    for (int i = 0; i < m_images.size(); ++i) {
        const SharedVmrImage& image = m_images.at(i);
        const int failuresBefore = failures().size();
        const QString toPath = outputPath(image, i);
        if (toPath.isEmpty()) {
            countFailure();
            if (failures().size() == failuresBefore)
                noteFailure(image->filePath(), QString(), tr("no file name could be found for it"));
            continue;
        }
        FileSaveItem item;
        item.task = weak;
        item.image = image;
        item.isLast = i == m_images.size() - 1;
        item.fromPath = image->filePath();
        item.toPath = toPath;
        item.preset = QSharedPointer<Preset>::create();
        item.preset->copyFrom(image->preset());
        if (m_v3AdjustmentsDisabled) item.preset->params()->disableV3Adjustments();
        item.cropSettings = image->cropSettings();
        // A copy: the document's settings may change on the GUI thread while the file saves.
        const QSharedPointer<VMRRAWParams> raw = rawParamsFor(image);
        if (raw) item.rawParams = QSharedPointer<VMRRAWParams>::create(*raw);
        item.faces = facesShownFor(*image);
        files.add(Executor::run(
            [item]() mutable {
                saveOne(item);
                // The document may have been closed meanwhile: its last reference is then
                // this one, and a document is released on its own thread.
                MainThreadRelay::instance()->post([image = std::move(item.image)] {});
            },
            QThreadPool::globalInstance(), m_priority, makeCancelFlag()));
    }
    Futures::onFinished(files.future(), this, [weak] {
        const QSharedPointer<SaveFilesTask> task = weak.toStrongRef();
        if (!task) return;
        QList<SharedVmrImage> images;
        QList<QString> paths;
        {
            QMutexLocker lock(&task->mutex);
            images = task->m_savedImages;
            paths = task->m_savedPaths;
        }
        emit task->saveFinished(images, paths, task->failedCount());
    });
}

void SaveFilesTask::saveOne(const FileSaveItem& item) {
    QSharedPointer<SaveFilesTask> task = item.task.toStrongRef();
    if (!task || task->isCancelled()) {
        qDebug() << "Task interrupted for " << item.toPath;
        return;
    }
    const SaveOutputFormat format = task->outputFormat();
    int folderError = 0;
    if (!isWritableFolder(item.toPath, &folderError)) {
        task->countFailure();
        task->noteFailure(item.fromPath, item.toPath, vmsys::files::reasonText(folderError));
        task->announceProcessed(-1, item, false);
        return;
    }
    QVMRParams params(*item.preset->params());
    params.geometry() = item.cropSettings.toCropBox();
    const QByteArray software = softwareText().toUtf8();
    // Not held across the platform work: a task dropped meanwhile ends the batch's
    // bookkeeping, not this file.
    task.reset();
    {
        const QSharedPointer<SaveFilesTask> check = item.task.toStrongRef();
        if (!check || check->isCancelled()) {
            qDebug() << "Task interrupted for " << item.toPath;
            return;
        }
    }

    const QString source = QDir::toNativeSeparators(item.fromPath);
    const QString target = QDir::toNativeSeparators(item.toPath);
    int status = -1;
    vmsys::files::clearLastFailure();
    {
        // The platform stamps the files it writes with the name it was made with.
        QVMRPlatform platform(software.constData(), Environment::pluginFolder(), Environment::tempFolder(),
                              Environment::looksFolder(), 0);
        status = platform.save(source, target, params, &format, nullptr, nullptr, Environment::rawSdkHandle(),
                               item.rawParams.data(), item.faces);
    }

    // The platform answers only with a status; why its write failed is noted on this thread.
    const vmsys::files::Failure failure = vmsys::files::lastFailure();
    task = item.task.toStrongRef();
    if (!task) return;
    if (status != 0) {
        task->countFailure();
        task->noteFailure(item.fromPath, item.toPath,
                          failure.failed() ? vmsys::files::reasonText(failure.error)
                                           : tr("the photo could not be opened or corrected"));
        task->announceProcessed(status, item, false);
        return;
    }
    task->recordSaved(item);
    task->announceProcessed(status, item, true);
}

void SaveFilesTask::recordSaved(const FileSaveItem& item) {
    {
        QMutexLocker lock(&mutex);
        m_savedImages.append(item.image);
        m_savedPaths.append(item.toPath);
    }
    if (item.isLast && m_rememberSaveFolder)
        Environment::setLastSaveFolder(QDir::toNativeSeparators(QFileInfo(item.toPath).absolutePath()));
}

void SaveFilesTask::announceProcessed(int status, const FileSaveItem& item, bool written) {
    const QWeakPointer<SaveFilesTask> weak = item.task;
    const QString from = item.fromPath, to = item.toPath;
    const QSharedPointer<Preset> preset = written ? item.preset : QSharedPointer<Preset>();
    const bool cropOn = item.cropSettings.cropOn;
    MainThreadRelay::instance()->post([weak, status, from, to, preset, cropOn] {
        const QSharedPointer<SaveFilesTask> task = weak.toStrongRef();
        if (!task) return;
        emit task->fileProcessed(status, from, to);
        if (preset) emit task->presetGenerated(preset, cropOn);
    });
}

QList<SaveFailure> SaveFilesTask::failures() const {
    QMutexLocker lock(&mutex);
    return m_failures;
}

void SaveFilesTask::noteFailure(const QString& fromPath, const QString& toPath, const QString& reason) {
    qWarning() << "Not saved:" << fromPath << "to" << toPath << "-" << reason;
    QMutexLocker lock(&mutex);
    m_failures.append({fromPath, toPath, reason});
}

bool SaveFilesTask::isWritableFolder(const QString& toPath, int* error) {
    if (error) *error = 0;
    if (toPath.isEmpty()) {
        qDebug() << "Failed to save to empty path";
        if (error) *error = ENOENT;
        return false;
    }
    const QFileInfo info(toPath);
    const QString folder = info.absoluteDir().absolutePath();
    if (::access(QFile::encodeName(folder).constData(), W_OK) != 0) {
        if (error) *error = errno;
        qDebug() << "Failed to save to unwritable folder" << folder;
        return false;
    }
    // A hidden name: a probe that a crash leaves behind is not taken for a photo.
    vmsys::files::Failure failure;
    const std::string probe = vmsys::files::createTemporaryBeside(
        QFile::encodeName(info.absoluteFilePath()).toStdString(), &failure);
    if (probe.empty()) {
        qDebug() << "Failed to save to unwritable" << folder;
        if (error) *error = failure.error;
        return false;
    }
    ::unlink(probe.c_str());
    qDebug() << "OPENED" << QFile::decodeName(probe.c_str());
    qDebug() << "saving" << toPath << "and" << folder;
    return true;
}
