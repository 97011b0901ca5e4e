/*
 * Loads a picture on a background task, then renders a thumbnail of it for each queued request.
 * setImage starts the load; when that ends, onImageLoaded keeps a copy of the picture and asks the
 * slots of imageLoaded for the first requests, which addRequests queues. One renderLoop task works
 * through the queue and hands its results out through the setThumbnailAsync signal. The mutex
 * guards the queue, the stopped and running flags and the platform pointer, which the calling side
 * and the tasks share.
 */
#include "catalogues/ThumbnailProcessor.h"

#include <QDir>

#include "documents/Executor.h"
#include "documents/FutureContinuations.h"
#include "environment/environment.h"
#include "vmplat/qt/QVMRPlatform.h"

namespace {

constexpr int kPlatformFlags = QVMRPlatform::kLowResolution | QVMRPlatform::kSkipFullResolution;

// Finished, but without a result: a stop that waits before the first setImage returns at once on
// such a future.
QFuture<int> finishedIntFuture() {
    QFutureInterface<int> iface;
    iface.reportStarted();
    iface.reportFinished();
    return iface.future();
}

QFuture<void> finishedVoidFuture() {
    QFutureInterface<void> iface;
    iface.reportStarted();
    iface.reportFinished();
    return iface.future();
}

// A picture of the platform's buffer that outlives the platform's next apply. The
// platform hands a blue-first buffer out as a converted copy already ("owned" =
// "app"); copying that again would only cost a frame's worth of memory traffic.
QImage independentCopy(const QImage& buffer) {
    if (buffer.text(QStringLiteral("owned")) == QLatin1String("app")) return buffer;
    return buffer.copy();
}

}  // namespace

ThumbnailProcessor::ThumbnailProcessor(QVMRPlatform* prototype, PlatformFactory factory)
    : QObject(nullptr),
      loadFuture_(finishedIntFuture()),
      workerFuture_(finishedVoidFuture()),
      prototype_(prototype),
      factory_(std::move(factory)) {
    qRegisterMetaType<ThumbnailInfo>("ThumbnailInfo");
}

QSharedPointer<ThumbnailProcessor> ThumbnailProcessor::create(QVMRPlatform* prototype, PlatformFactory factory) {
    // A render task may hold the last reference, so the deleter posts the deletion to the object's
    // own thread instead of destroying it on the worker.
    return QSharedPointer<ThumbnailProcessor>(new ThumbnailProcessor(prototype, std::move(factory)),
                                              &QObject::deleteLater);
}

ThumbnailProcessor::~ThumbnailProcessor() {
    // Tasks find the processor gone at their next step and leave without a result.
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.clear();
    stopped_ = true;
}

void ThumbnailProcessor::setImage(const QString& path) {
    path_ = path;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.clear();
        stopped_ = false;
    }
    QVMRPlatform* made = nullptr;
    if (factory_)
        made = factory_(prototype_);
    else if (prototype_)
        made = prototype_->clone(kPlatformFlags);
    else
        made = new QVMRPlatform(kPlatformFlags, nullptr);
    QSharedPointer<QVMRPlatform> platform(made);
    {
        // Render tasks read the platform field only through their own captured copy;
        // the field itself is read under the lock by addRequests.
        std::lock_guard<std::mutex> lock(mutex_);
        platform_ = platform;
    }
    loadFuture_ = Executor::run(
        [platform, path]() -> int {
            if (!platform) return -1;
            if (!path.isEmpty())
                return platform->open(QDir::toNativeSeparators(path), kPreviewSize, Environment::rawSdkHandle(),
                                      nullptr, {});
            // With no path there is no file to open: the platform is asked for the picture it
            // already holds, and the code image returns becomes the load's result, 0 for success.
            QImage probe;
            return platform->image(probe, false, false);
        },
        kTaskPriority);
    QWeakPointer<ThumbnailProcessor> weak = sharedFromThis().toWeakRef();
    Futures::onFinished(loadFuture_, this, [weak, platform](const QFuture<int>& done) {
        QSharedPointer<ThumbnailProcessor> self = weak.toStrongRef();
        if (!self) return;
        self->onImageLoaded(done.resultCount() > 0 ? done.result() : -1);
    });
}

void ThumbnailProcessor::onImageLoaded(int result) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) return;
    }
    // Cleared before the result is checked, so a failed load does not leave the previous picture
    // in place.
    image_ = QImage();
    if (result != 0) return;
    QSharedPointer<QVMRPlatform> platform;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        platform = platform_;
    }
    QImage picture;
    if (!platform || platform->image(picture, false, false) != 0 || picture.isNull()) return;
    image_ = independentCopy(picture);
    // The signal returns a value: the list of the last slot called, or an empty list when nothing
    // is connected.
    const QList<ThumbnailInfo> first = emit imageLoaded();
    addRequests(first);
}

void ThumbnailProcessor::addRequests(const QList<ThumbnailInfo>& requests) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_ += requests;
    // A running loop finds the new requests itself: it clears running_ under this same lock, and
    // only on seeing the queue empty or the processor stopped, so no request is stranded in
    // between.
    if (running_ || !platform_) return;
    running_ = true;
    QWeakPointer<ThumbnailProcessor> weak = sharedFromThis().toWeakRef();
    QSharedPointer<QVMRPlatform> platform = platform_;
    const QString path = path_;
    workerFuture_ = Executor::run([weak, platform, path]() { renderLoop(weak, platform, path); }, kTaskPriority);
}

void ThumbnailProcessor::renderLoop(QWeakPointer<ThumbnailProcessor> weak, QSharedPointer<QVMRPlatform> platform,
                                    QString path) {
    for (;;) {
        ThumbnailInfo request;
        {
            // Declared before the lock, so the mutex is released before this reference, which may
            // be the last one.
            QSharedPointer<ThumbnailProcessor> self = weak.toStrongRef();
            if (!self) return;
            std::lock_guard<std::mutex> lock(self->mutex_);
            if (self->stopped_ || self->queue_.isEmpty()) {
                self->running_ = false;
                return;
            }
            request = self->queue_.takeFirst();
            // The strong reference goes here, so the owner may drop the processor while
            // this render runs.
        }
        QImage picture;
        // A request without parameters, or a failed render, still sends a null picture, so the
        // receiver gets an answer for it.
        if (request.params) {
            vmplat::ApplyResult result{};
            platform->apply(*request.params, &result, false);
            QImage buffer;
            if (platform->image(buffer, false, false) == 0 && !buffer.isNull()) picture = independentCopy(buffer);
        }
        QSharedPointer<ThumbnailProcessor> self = weak.toStrongRef();
        if (!self) return;
        emit self->setThumbnailAsync(request.uid, picture, path, false);
    }
}

void ThumbnailProcessor::stop(bool wait) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A render already taken from the queue runs on and can still deliver its picture; the
        // flag keeps the loop from taking another.
        queue_.clear();
        stopped_ = true;
    }
    if (!wait) return;
    loadFuture_.waitForFinished();
    workerFuture_.waitForFinished();
}
