// Renders the small pictures of catalogue items (looks, presets) from one source
// image: the image is opened once, in a platform object of the processor's own at
// preview size, and each queued request's parameters are applied to it in turn on the
// process-wide thread pool. Results come back as a queued signal carrying the request's
// key and the source path the render was started for.
//
// Owners make a new processor for every new source image and drop the old one; its
// tasks hold only a weak reference to it, so it must live in a QSharedPointer (with
// QObject::deleteLater as the deleter) and may go at any moment.
#pragma once

#include <QEnableSharedFromThis>
#include <QFuture>
#include <QImage>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QVariant>
#include <functional>
#include <mutex>

#include "model/QVMRParams.h"

class QVMRPlatform;

// One render job: the owner's key of the item and the parameters to apply.
struct ThumbnailInfo {
    QVariant uid;
    QSharedPointer<QVMRParams> params;
};
Q_DECLARE_METATYPE(ThumbnailInfo)

class ThumbnailProcessor : public QObject, public QEnableSharedFromThis<ThumbnailProcessor> {
    Q_OBJECT
public:
    // Makes the processor's platform: a clone of the prototype when there is one, else
    // a fresh low-resolution platform. Tests put a scripted platform in its place.
    using PlatformFactory = std::function<QVMRPlatform*(QVMRPlatform* prototype)>;
    static constexpr int kTaskPriority = 220;
    static constexpr int kPreviewSize = 1200;

    explicit ThumbnailProcessor(QVMRPlatform* prototype, PlatformFactory factory = {});
    ~ThumbnailProcessor() override;

    // Once per processor: forgets queued requests and starts opening the source (the
    // prototype's image when the path is empty).
    void setImage(const QString& path);
    // Appends in order, starting the render task when none runs. Before setImage the
    // requests only wait (and setImage drops them).
    void addRequests(const QList<ThumbnailInfo>& requests);
    // Drops the queue and stops rendering; with `wait`, returns once the load and render
    // tasks have finished (a render in progress still delivers its result).
    void stop(bool wait);
    // The source picture (null until loaded); owners show it while items are loading.
    QImage image() const { return image_; }
    QString path() const { return path_; }

    static QSharedPointer<ThumbnailProcessor> create(QVMRPlatform* prototype, PlatformFactory factory = {});

signals:
    // Emitted on a pool thread; `thumbnail` is null when the render failed.
    void setThumbnailAsync(QVariant uid, QImage thumbnail, QString filePath, bool loadingIndicator);
    // Emitted on the GUI thread once the source is ready; the owner's directly connected
    // slot answers the first requests to render.
    QList<ThumbnailInfo> imageLoaded();

private:
    void onImageLoaded(int result);
    static void renderLoop(QWeakPointer<ThumbnailProcessor> weak, QSharedPointer<QVMRPlatform> platform,
                           QString path);

    QString path_;
    QFuture<int> loadFuture_;
    QFuture<void> workerFuture_;
    QImage image_;
    QVMRPlatform* prototype_ = nullptr;
    PlatformFactory factory_;
    QSharedPointer<QVMRPlatform> platform_;
    // Guards queue_, stopped_, running_ and the platform_ field. A standard mutex: its
    // ordering is visible to the thread sanitizer, Qt's (uninstrumented) one is not.
    std::mutex mutex_;
    QList<ThumbnailInfo> queue_;
    bool stopped_ = false;
    bool running_ = false;
};

using SharedThumbnailProcessor = QSharedPointer<ThumbnailProcessor>;

// Puts a new processor on `platform` in place of a catalogue model's `processor`, its
// results going to the model's setThumbnailAsync and imageLoaded. Results already on
// their way from the replaced processor belong to an earlier source even when both
// sources have the same (empty) path: each processor's results carry its `generation`,
// and only the current one's are taken.
template <class Model>
void replaceThumbnailProcessor(Model* model, SharedThumbnailProcessor& processor, quint64& generation,
                               QVMRPlatform* platform, const ThumbnailProcessor::PlatformFactory& factory) {
    if (processor) QObject::disconnect(processor.data(), nullptr, model, nullptr);
    processor = ThumbnailProcessor::create(platform, factory);
    const quint64 current = ++generation;
    QObject::connect(processor.data(), &ThumbnailProcessor::setThumbnailAsync, model,
                     [model, &generation, current](QVariant uid, QImage thumbnail, QString filePath,
                                                   bool loadingIndicator) {
                         if (current == generation) model->setThumbnailAsync(uid, thumbnail, filePath, loadingIndicator);
                     });
    QObject::connect(processor.data(), &ThumbnailProcessor::imageLoaded, model, &Model::imageLoaded);
}
