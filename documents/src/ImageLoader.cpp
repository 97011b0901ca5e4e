/*
 * Takes images through opening, correcting, full-resolution upgrade, RAW reopening and unloading,
 * each built as a chain of futures. Bookkeeping stays on the loader's own thread, while opens and
 * preview passes run as pool tasks on copied inputs. load() opens a platform, connects the change
 * signals, runs a preview pass and then builds the models; unload() waits for pending work before
 * it takes these down. Registries keyed by image hold the pending futures, and each operation
 * chains onto the entries it finds there. The load status tells a later step whether the earlier
 * ones succeeded.
 */
#include "documents/ImageLoader.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QUuid>
#include <QWeakPointer>
#include <algorithm>
#include <optional>

#include "documents/SFBFacesModel.h"
#include "environment/environment.h"

// The platforms here need no per-thread start-up (no COM on this system), so the pool
// tasks below start straight away with their platform calls.

namespace {

using WeakVmrImage = QWeakPointer<VmrImage>;

QString quoted(const QString& text) {
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// What a pool task needs of the document, copied on the GUI thread: the document has
// no lock, and the GUI thread may change any of these while the task runs.
struct OpenInputs {
    QString path;
    QList<VMR_FACE> faces;
    // A copy of the settings and not the shared pointer, since the document may change them while
    // the task runs. Without RAW settings it stays empty and the platform gets a null pointer.
    std::optional<VMRRAWParams> raw;
    void* rawModule = nullptr;

    explicit OpenInputs(const VmrImage& image)
        : path(QDir::toNativeSeparators(image.filePath())),
          faces(image.sfbFaces()),
          rawModule(Environment::rawSdkHandle()) {
        if (const QSharedPointer<VMRRAWParams> settings = image.rawParams()) raw = *settings;
    }

    // The platform gets a pointer into this object's own RAW copy, so the object must live until
    // open() returns. The pool tasks hold it by value for that reason.
    int openOn(QVMRPlatform* platform) const {
        return platform->open(path, ImageLoader::kPreviewSize, rawModule, raw ? &*raw : nullptr, faces);
    }
};

// A missing entry counts as work already done, so callers can chain onto the result without a
// check of their own.
QFuture<void> futureOr(const QHash<SharedVmrImage, QFuture<void>>& registry, const SharedVmrImage& image) {
    const auto it = registry.constFind(image);
    return it == registry.constEnd() ? Futures::finished() : it.value();
}

}  // namespace

ImageLoader::ImageLoader(bool twoStepLoading, QObject* parent)
    : QObject(parent), m_twoStepLoading(twoStepLoading) {
    m_platformFactory = [](int flags, QObject* owner) { return new QVMRPlatform(flags, owner); };
}

// Frees the registries only: the program unloads every image and drains the pool first.
ImageLoader::~ImageLoader() = default;

// An empty factory is ignored, which keeps the current one callable for openPreview() and the
// upgrade.
void ImageLoader::setPlatformFactory(PlatformFactory factory) {
    if (factory) m_platformFactory = std::move(factory);
}

// --- Queries -----------------------------------------------------------------

QList<SharedVmrImage> ImageLoader::loadedImages() const {
    // A set, because an image can be loaded and have a reload entry at once. Images waiting in the
    // unload queue still hold their renderings but are left out here.
    QSet<SharedVmrImage> all = m_loadedImages;
    for (auto it = m_pendingLoads.cbegin(); it != m_pendingLoads.cend(); ++it) all.insert(it.key());
    for (auto it = m_displayReloads.cbegin(); it != m_displayReloads.cend(); ++it) all.insert(it.key());
    for (const SharedVmrImage& queued : m_unloadQueue) all.remove(queued);
    return all.values();
}

// Looks at images whose open task is still registered, and gives 0 when there are none.
int ImageLoader::highestLoadPriority() const {
    int highest = 0;
    for (auto it = m_loadTaskIds.cbegin(); it != m_loadTaskIds.cend(); ++it)
        highest = std::max(highest, it.key()->loadPriority());
    return highest;
}

// Counts open tasks, not the entries of m_pendingLoads: an image leaves this count as soon as its
// platform has opened, while its first preview pass may still be running.
int ImageLoader::numPendingLoads() const {
    return m_loadTaskIds.size();
}

// A smaller size unloads nothing by itself; the surplus goes at the next queueForUnload().
void ImageLoader::setUnloadQueueSize(int size) {
    m_unloadQueueSize = size;
}

// Starts no pass. The switch is read by renderingParams(), so it shows when a pass next starts or
// compares its parameters.
void ImageLoader::setV3AdjustmentsDisabled(bool disabled) {
    m_v3AdjustmentsDisabled = disabled;
}

// --- Loading -----------------------------------------------------------------

QFuture<void> ImageLoader::load(const SharedVmrImage& image) {
    // Asking for a queued image again rescues it from being unloaded. A second request during a
    // load joins the running chain instead of opening the platform twice.
    m_unloadQueue.removeAll(image);
    if (m_pendingLoads.contains(image)) return m_pendingLoads.value(image);

    // A load asked for during an unload starts when that unload has finished.
    const QFuture<void> before =
        m_pendingUnloads.contains(image) ? m_pendingUnloads.take(image) : Futures::finished();
    // Holds the chain's own future, so that the last step can tell its entry in m_pendingLoads
    // from one made by a later load. It can be filled in only after the whole chain has been
    // built.
    auto self = std::make_shared<QFuture<void>>();
    QFuture<void> chain = Futures::then(before, this, [this, image] { return openPreview(image); });
    chain = Futures::then(chain, this, [this, image] { return connectImage(image); });
    chain = Futures::then(chain, this, [this, image] { finishLoad(image); });
    chain = Futures::then(chain, this, [this, image, self] {
        // A later load may have taken the entry's place after an unload took this one.
        if (m_pendingLoads.contains(image) && m_pendingLoads.value(image) == *self)
            m_pendingLoads.remove(image);
        m_loadedImages.insert(image);
    });
    *self = chain;
    // A chain that has already ended has also run its clean-up step, so an entry made now would
    // stay behind.
    if (!chain.isFinished()) m_pendingLoads.insert(image, chain);
    return chain;
}

// The cancel flag is shared between the running task and m_cancelFlags, where the returned id
// finds it. Whoever handles the end of the task must remove that entry. The id also lets a late
// completion be told from that of a newer task for the same image.
template <typename F>
QPair<QFuture<int>, QString> ImageLoader::runCancellableTask(int priority, F&& task) {
    const QString id = QUuid::createUuid().toString();
    const CancelFlag flag = makeCancelFlag(false);
    QFuture<int> future = Executor::run<int>(std::forward<F>(task), priority, flag);
    m_cancelFlags.insert(id, flag);
    return qMakePair(future, id);
}

// Raises the flag without waiting for the task, whose future still has to end before its platform
// may go. An unknown id, such as that of a task already handled, returns false.
bool ImageLoader::cancelTask(const QString& taskId) {
    const auto it = m_cancelFlags.find(taskId);
    if (it == m_cancelFlags.end()) return false;
    it.value()->store(true);
    m_cancelFlags.erase(it);
    return true;
}

QFuture<void> ImageLoader::openPreview(const SharedVmrImage& image) {
    const LoadStatus status = image->loadStatus();
    // An image that is already open needs no new platform. The later steps of load() still run and
    // add what is missing.
    if (status == LowResLoaded || status == Loaded) return Futures::finished();
    // After a RAW change the image arrives here as Unloaded but with its platform kept, and the
    // same platform is opened again with the new settings.
    if (!image->platform()) {
        // A RAW file's preview render is smaller than the preview and would be taken for
        // the original size: RAW files keep the full decode.
        const bool raw = Environment::isRawSuffix(QFileInfo(image->filePath()).suffix());
        // In two-step mode a RAW file gets kLowResolution alone, while other files get the preview
        // flags as well. In one-step mode the flags are 0 and this first open already provides the
        // full resolution.
        const int flags =
            m_twoStepLoading ? (QVMRPlatform::kLowResolution | (raw ? 0 : m_previewPlatformFlags)) : 0;
        image->setPlatform(m_platformFactory(flags, image.data()));
    }
    if (!image->detector()) image->setDetector(new VMRDetector());

    QVMRPlatform* platform = image->platform();
    // Copied before the task starts; from here on the task reads nothing from the document.
    const OpenInputs inputs(*image);
    const auto started =
        runCancellableTask(image->loadPriority(), [platform, inputs] { return inputs.openOn(platform); });
    const QString id = started.second;
    m_loadTaskIds.insert(image, id);

    Futures::Promise<void> opened;
    // Runs for a cancelled task too, so both endings clear the registries. The result count is
    // checked as well because result() may not be called on a future that holds none.
    Futures::onFinished(started.first, this, [this, image, id, opened](const QFuture<int>& done) mutable {
        if (done.isCanceled() || done.resultCount() == 0) {
            onPreviewOpenCancelled(image, id);
            opened.cancel();
        } else {
            onPreviewOpened(image, id, done.result());
            opened.finish();
        }
    });
    return opened.future();
}

void ImageLoader::onPreviewOpened(const SharedVmrImage& image, const QString& taskId, int result) {
    // By now the entry may be gone, taken by unload(), or belong to a newer open. Only this task's
    // own entry is removed.
    if (m_loadTaskIds.value(image) == taskId) m_loadTaskIds.remove(image);
    m_cancelFlags.remove(taskId);
    // A failed open still finishes its promise normally, so the rest of the chain runs.
    // connectImage() and finishLoad() recognise the failure by the LoadFailed status set here.
    if (result != 0) {
        qWarning().noquote() << QStringLiteral("vmrplatform can't load image from %1 with ret code %2")
                                    .arg(QDir::toNativeSeparators(image->filePath()))
                                    .arg(result);
        releasePlatform(image);
        image->setLoadStatus(LoadFailed);
        emit imageLoadFailed(image);
        return;
    }
    QVMRPlatform* platform = image->platform();
    int width = 0, height = 0;
    platform->imageInfo(nullptr, nullptr, nullptr, &width, &height);
    // A RAW library preset chose the white balance: its tint and temperature go into the
    // image's own record, where the RAW panels show them. A custom pair stays the user's.
    const QSharedPointer<VMRRAWParams> raw = image->rawParams();
    int tint = 0, temperature = 0;
    if (raw && raw->whiteBalanceMode != VMRRAWParams::kWhiteBalanceTintTemperature &&
        platform->rawWhiteBalance(&tint, &temperature) == 0) {
        raw->tint = tint;
        raw->temperature = temperature;
    }
    // The sizes must be in place before finishLoad(), where the image model takes them over.
    image->setImageSizes(QSize(width, height), platform->lowResImageSize());
    image->setLoadStatus(LowResLoaded);
    // In one-step mode the open has delivered the full-resolution original as well. Marking it
    // available here also keeps onShouldComputeFullResChanged() from starting an upgrade.
    const ImageTypes types =
        m_twoStepLoading ? ImageTypes(LowResOriginal) : ImageTypes(LowResOriginal | FullResOriginal);
    image->setAvailableImages(types);
    image->setImages(types);
}

// Cleans up like a failed open but emits no imageLoadFailed, since a cancelled load is not an
// error to report.
void ImageLoader::onPreviewOpenCancelled(const SharedVmrImage& image, const QString& taskId) {
    if (m_loadTaskIds.value(image) == taskId) m_loadTaskIds.remove(image);
    m_cancelFlags.remove(taskId);
    releasePlatform(image);
    image->setLoadStatus(LoadFailed);
}

QFuture<void> ImageLoader::connectImage(const SharedVmrImage& image) {
    if (image->loadStatus() != LowResLoaded) return Futures::finished();
    // The document stores these lambdas with its connections. A strong pointer inside them would
    // make the image keep itself alive, so each call takes a strong reference just for its own
    // duration.
    const WeakVmrImage weak = image;
    VmrImage* document = image.data();
    // Kept apart from m_imageConnections because a RAW reload drops those while it unloads, yet
    // must still hear the next RAW change. unload() is what removes this one, and the check
    // prevents a second connection when a reload comes through here again.
    if (!m_rawConnections.contains(image)) {
        m_rawConnections.insert(image, connect(
                                           document, &VmrImage::requestStateChange, this,
                                           [this, weak](SharedVmrImageState, StateProperties props) {
                                               if (const SharedVmrImage strong = weak.toStrongRef())
                                                   onRawSettingsChanged(strong, props);
                                           },
                                           Qt::QueuedConnection));
    }
    // unloadRenderings() takes this list and disconnects it, so that no new pass starts while the
    // running ones are being waited for.
    QList<QMetaObject::Connection>& connections = m_imageConnections[image];
    connections.append(connect(
        document, &VmrImage::requestStateChange, this,
        [this, weak](SharedVmrImageState state, StateProperties props) {
            if (const SharedVmrImage strong = weak.toStrongRef()) onCorrectionsChanged(strong, state, props);
        },
        Qt::QueuedConnection));
    connections.append(connect(
        document, &VmrImage::requestSfbFacesChange, this,
        [this, weak](QList<VMR_FACE> faces) {
            if (const SharedVmrImage strong = weak.toStrongRef()) onFacesChanged(strong, faces);
        },
        Qt::QueuedConnection));
    connections.append(connect(
        document, &VmrImage::requestShouldComputeFullResChange, this,
        [this, weak](bool shouldCompute) {
            if (const SharedVmrImage strong = weak.toStrongRef())
                onShouldComputeFullResChanged(strong, shouldCompute);
        },
        Qt::QueuedConnection));
    // The full-resolution pass is started but not waited for; the load ends with the preview.
    applyFullResCorrections(image);
    // Loaded is set once the preview has caught up with the current parameters. A preview pass
    // that fails also leads here, leaving the image loaded without a new rendering.
    return Futures::then(applyLowResCorrections(image), this, [image] { image->setLoadStatus(Loaded); });
}

void ImageLoader::finishLoad(const SharedVmrImage& image) {
    const LoadStatus status = image->loadStatus();
    if (status != LowResLoaded && status != Loaded) return;
    // The image model comes first, because the faces model is given a pointer to it.
    ensureImageModel(image);
    ensureFacesModel(image);
    image->setImages(LowResCorrected);
}

void ImageLoader::ensureImageModel(const SharedVmrImage& image) {
    // The model survives a RAW reload, which takes down renderings but not models, so a repeated
    // load finds it here.
    if (image->imageModel()) return;
    auto* model = new ImageModel(image.data());
    model->setSize(image->lowResSize(), image->fullResSize());
    image->setImageModel(model);
    const WeakVmrImage weak = image;
    // Direct: the model follows the crop in the same turn of the event loop.
    m_cropConnections.insert(image, connect(image.data(), &VmrImage::requestStateChange, this,
                                            [this, weak](SharedVmrImageState state, StateProperties props) {
                                                if (const SharedVmrImage strong = weak.toStrongRef())
                                                    onCropChanged(strong, state, props);
                                            }));
    // The connection reports later changes only, so the crop already set is applied once by hand.
    model->applyCropSettings(image->cropSettings());
}

void ImageLoader::ensureFacesModel(const SharedVmrImage& image) {
    if (image->sfbFacesModel()) return;
    auto* faces = new SFBFacesModel(image, image.data());
    faces->setImageModel(image->imageModel());
    image->setSFBFacesModel(faces);
    connect(faces, &SFBFacesModel::facesUpdated, image.data(), &VmrImage::setSFBFaces);
}

// Call this only when no pass is running on the image: the detector is deleted at once, and a pass
// would still be writing to it. onUnloadFinished() comes here after the passes have ended. The
// platform is detached before setImages(), because the images are to be emptied and not fetched
// again.
void ImageLoader::releasePlatform(const SharedVmrImage& image) {
    QVMRPlatform* platform = image->platform();
    image->setPlatform(nullptr);
    image->setImages(AllImageTypes);  // all four become empty
    dropProgressConnection(image);
    if (platform) platform->deleteLater();
    VMRDetector* detector = image->detector();
    image->setDetector(nullptr);
    delete detector;
}

// --- Full-resolution upgrade --------------------------------------------------

void ImageLoader::onShouldComputeFullResChanged(const SharedVmrImage& image, bool shouldCompute) {
    if (!shouldCompute || !m_twoStepLoading || image->availableImages().testFlag(FullResOriginal) ||
        m_pendingUnloads.contains(image))
        return;
    // allSettled() ends normally even if one of these was cancelled, so the upgrade step still
    // runs and decides by the load status.
    const QFuture<void> waitFor =
        Futures::allSettled({futureOr(m_displayReloads, image), futureOr(m_pendingLoads, image),
                             futureOr(m_pendingUnloads, image)});
    const QFuture<void> chain =
        Futures::then(waitFor, this, [this, image] { return startFullResUpgrade(image); });
    // Sharing the registry with RAW reloads puts upgrades and reloads of one image in a single
    // sequence, and unload() finds the upgrade here to wait for it.
    m_displayReloads.insert(image, chain);
    qDebug().noquote() << QStringLiteral("m_displayReloads.insert=") + quoted(image->filePath());
}

QFuture<void> ImageLoader::startFullResUpgrade(const SharedVmrImage& image) {
    // An image that is no longer loaded when its turn comes (its open failed, or it was
    // unloaded meanwhile) gets no platform behind its back.
    const LoadStatus status = image->loadStatus();
    if (status != LowResLoaded && status != Loaded) return Futures::cancelled();

    // A second platform, opened without the low-resolution flag. The image keeps showing the old
    // one until the new one has been opened and rendered.
    QVMRPlatform* platform = m_platformFactory(0, image.data());
    // The upgrade fills a detector of its own: the image's one may be written by a
    // preview pass at the same time. It is swapped in on the GUI thread.
    auto* detector = new VMRDetector();
    const OpenInputs inputs(*image);
    // Kept for the swap as well: onFullResUpgraded() compares these with the parameters current at
    // that time.
    const QVMRParams params = renderingParams(image);
    const QFuture<int> task = Executor::run<int>(
        [platform, detector, inputs, params, path = image->filePath()] {
            qDebug().noquote() << QStringLiteral("toFullRes=") + quoted(path);
            const int status = inputs.openOn(platform);
            if (status == 0) {
                *detector = VMRDetector();
                // Preview and full-resolution renderings are both made before the swap, so the new
                // platform can serve all image types at once.
                platform->apply(params, detector, false);
                platform->apply(params, detector, true);
            }
            return status;
        },
        0, makeCancelFlag(false));
    Futures::Promise<void> upgraded;
    Futures::onFinished(
        task, this, [this, image, platform, detector, params, upgraded](const QFuture<int>& done) mutable {
            // A task that ended without a result counts as failed, so that the new platform and
            // detector are released and not leaked.
            const int result = done.resultCount() > 0 ? done.result() : -1;
            const QFuture<void> outcome = onFullResUpgraded(image, platform, detector, params, result);
            if (outcome.isCanceled())
                upgraded.cancel();
            else
                upgraded.finish();
        });
    return upgraded.future();
}

// Takes over the new platform and detector: they either become the image's own or are freed here.
// On failure the image keeps its old platform and stays usable at preview size.
QFuture<void> ImageLoader::onFullResUpgraded(const SharedVmrImage& image, QVMRPlatform* platform,
                                             VMRDetector* detector, const QVMRParams& params, int result) {
    if (result != 0) {
        qDebug().noquote() << QStringLiteral("Could not upgrade platform to full res. Image=") +
                                  quoted(image->filePath());
        platform->deleteLater();
        delete detector;
        return Futures::cancelled();
    }
    QVMRPlatform* oldPlatform = image->platform();
    VMRDetector* oldDetector = image->detector();
    // The platform and detector are swapped before the images are fetched, so that setImages()
    // reads from the new platform. The old pair is retired only after that.
    image->setPlatform(platform);
    image->setDetector(detector);
    image->setAvailableImages(image->availableImages() | FullResOriginal | FullResCorrected);
    image->setImages(AllImageTypes);  // nothing refers to the old platform from here on
    retireAfterPasses(image, oldPlatform, oldDetector);

    // The new platform shows the parameters the upgrade started with. A change that came
    // in meanwhile went to the old platform only: a running preview pass must compare
    // against what the new platform shows, and an idle image gets a pass of its own.
    const QVMRParams current = renderingParams(image);
    // Suppose the upgrade started with A, the user moved on to B, and a preview pass for B runs on
    // the old platform. Left at B, the record would match at the end of that pass and the new
    // platform would go on showing A. With A written in, the comparison finds a difference and
    // starts a pass on the new platform.
    if (const ApplyRecordPtr running = m_lowResApplies.value(image)) {
        *running->params = params;
    } else if (!params.equals(current)) {
        applyLowResCorrections(image);
    }
    if (!m_fullResApplies.contains(image) && !params.equals(current)) applyFullResCorrections(image);
    return Futures::finished();
}

void ImageLoader::retireAfterPasses(const SharedVmrImage& image, QVMRPlatform* platform,
                                    VMRDetector* detector) {
    if (!platform && !detector) return;
    QList<QFuture<void>> running;
    if (const ApplyRecordPtr low = m_lowResApplies.value(image)) running.append(low->future);
    if (const ApplyRecordPtr full = m_fullResApplies.value(image)) running.append(full->future);
    // With no pass running, nothing can still be using the old pair and it goes now.
    if (running.isEmpty()) {
        if (platform) platform->deleteLater();
        delete detector;
        return;
    }
    // A pass still running on the old platform writes the old detector until it ends.
    QPointer<QVMRPlatform> guarded(platform);
    // The platform was created with the document as its owner and may be destroyed along with it
    // during the wait, hence the guarded pointer. The detector has no such owner and is deleted in
    // any case.
    Futures::onFinished(Futures::allSettled(running), this, [guarded, detector] {
        if (guarded) guarded->deleteLater();
        delete detector;
    });
}

// --- RAW reload --------------------------------------------------------------------

void ImageLoader::onRawSettingsChanged(const SharedVmrImage& image, StateProperties flags) {
    // A change delivered after an unload was asked for finds nothing to reopen: reopening
    // then would load the image again behind its unload.
    if (m_pendingUnloads.contains(image) || !(m_loadedImages.contains(image) || m_pendingLoads.contains(image)))
        return;
    if (flags.testFlag(RAW)) reloadForRawChange(image);
}

void ImageLoader::reloadForRawChange(const SharedVmrImage& image) {
    const QFuture<void> before = futureOr(m_displayReloads, image);
    auto self = std::make_shared<QFuture<void>>();
    // The platform is kept (false) because load() opens it again with the new RAW settings.
    // Chaining onto the previous entry makes quick successive changes run one after another.
    QFuture<void> chain =
        Futures::then(before, this, [this, image] { return unloadRenderings(image, false); });
    chain = Futures::then(chain, this, [this, image, self] {
        // An unload that took this reload waits for it: reopening now would wait for that
        // unload in turn, and neither would finish. A newer RAW change reopens itself.
        if (m_displayReloads.value(image) != *self) return Futures::finished();
        return load(image);
    });
    *self = chain;
    // The entry stays after the reload has ended. That does no harm, since waiting for a finished
    // future delays nothing; unload() takes it out.
    m_displayReloads.insert(image, chain);
}

// --- Unloading ---------------------------------------------------------------------

QFuture<void> ImageLoader::unload(const SharedVmrImage& image) {
    m_unloadQueue.removeAll(image);
    // Cancelling the open shortens the wait below, but the platform is still released only after
    // the load has settled.
    if (m_loadTaskIds.contains(image)) cancelTask(m_loadTaskIds.take(image));
    // Dropped at once, so that RAW changes emitted during the unload don't start a reload.
    if (m_rawConnections.contains(image)) disconnect(m_rawConnections.take(image));
    if (m_pendingUnloads.contains(image)) return m_pendingUnloads.value(image);

    // Taking the entry out is also the signal to a running RAW reload: it no longer finds its own
    // future there and skips the reopen.
    const QFuture<void> reload =
        m_displayReloads.contains(image) ? m_displayReloads.take(image) : Futures::finished();
    const QFuture<void> loading =
        m_pendingLoads.contains(image) ? m_pendingLoads.take(image) : Futures::finished();
    auto self = std::make_shared<QFuture<void>>();
    // allSettled() is needed here because the load was possibly just cancelled, and the unload has
    // to go on regardless.
    QFuture<void> chain = Futures::then(Futures::allSettled({reload, loading}), this,
                                        [this, image] { releaseImageModels(image); });
    chain = Futures::then(chain, this, [this, image] { return unloadRenderings(image, true); });
    chain = Futures::then(chain, this, [this, image, self] {
        // load() may have taken this entry in order to wait for the unload, and a newer unload may
        // have made its own since. Only an entry that is still this chain is removed.
        if (m_pendingUnloads.contains(image) && m_pendingUnloads.value(image) == *self)
            m_pendingUnloads.remove(image);
        m_loadedImages.remove(image);
    });
    *self = chain;
    if (!chain.isFinished()) m_pendingUnloads.insert(image, chain);
    return chain;
}

// Holds up to m_unloadQueueSize images back so that load() can still rescue them, and unloads the
// oldest beyond that. With size 2 and A, B waiting, adding C unloads A; with size 0 the image is
// unloaded straight away.
void ImageLoader::queueForUnload(const SharedVmrImage& image) {
    qDebug().noquote() << QStringLiteral("Queued for unload: ") + image->filePath();
    m_unloadQueue.append(image);
    while (m_unloadQueue.size() > m_unloadQueueSize) unload(m_unloadQueue.takeFirst());
}

void ImageLoader::releaseImageModels(const SharedVmrImage& image) {
    if (SFBFacesModel* faces = image->sfbFacesModel()) {
        // deleteLater() leaves the model alive until the event loop runs again; disconnected, it
        // can no longer write faces into the document in that time.
        disconnect(faces, &SFBFacesModel::facesUpdated, image.data(), &VmrImage::setSFBFaces);
        faces->deleteLater();
        image->setSFBFacesModel(nullptr);
    }
    // The crop connection goes before the model it updates.
    if (m_cropConnections.contains(image)) disconnect(m_cropConnections.take(image));
    if (ImageModel* model = image->imageModel()) {
        model->deleteLater();
        image->setImageModel(nullptr);
    }
}

// Shared by unload() and the RAW reload, which differ in whether the platform is released or kept
// for reopening.
QFuture<void> ImageLoader::unloadRenderings(const SharedVmrImage& image, bool releasePlatform) {
    qDebug().noquote() << QStringLiteral("Unloading: ") + image->filePath();
    // Cutting the change signals first keeps new passes from starting. The image then continues as
    // LowResLoaded, so both loaded states take the same path below.
    if (image->loadStatus() == Loaded) {
        for (const QMetaObject::Connection& c : m_imageConnections.take(image)) disconnect(c);
        image->setLoadStatus(LowResLoaded);
    }
    if (image->loadStatus() != LowResLoaded) {
        // Unloaded for a RAW reopen that an unload then called off: the platform it kept
        // for the reopen goes now, with its analysis result.
        if (releasePlatform && image->loadStatus() == Unloaded && image->platform()) this->releasePlatform(image);
        return Futures::finished();
    }
    QList<QFuture<void>> passes;
    if (const ApplyRecordPtr low = m_lowResApplies.value(image)) passes.append(low->future);
    if (const ApplyRecordPtr full = m_fullResApplies.value(image)) passes.append(full->future);
    // With no pass running the list is empty, and allSettled() still ends, so the clean-up runs in
    // either case.
    return Futures::then(Futures::allSettled(passes), this,
                         [this, image, releasePlatform] { onUnloadFinished(image, releasePlatform); });
}

void ImageLoader::onUnloadFinished(const SharedVmrImage& image, bool releasePlatform) {
    // With the original no longer marked available, applyFullResCorrections() starts nothing, and
    // a later full-resolution request is not mistaken for one already met.
    image->setAvailableImages(ImageTypes());
    image->setLoadStatus(Unloaded);
    if (releasePlatform)
        this->releasePlatform(image);
    else
        image->cacheImages();  // the view goes on showing these until the reopen is corrected
    qDebug().noquote() << QStringLiteral("Unloading: ") + image->filePath() + QStringLiteral(" complete");
}

// --- Correction passes ---------------------------------------------------------------

QVMRParams ImageLoader::renderingParams(const SharedVmrImage& image) const {
    // A copy, so that neither the switch below nor a running pass touches the preset. Passes are
    // started and compared through this one function; otherwise disabling the V3 adjustments would
    // make every comparison differ and passes would repeat without end.
    QVMRParams params(*image->preset()->params());
    if (m_v3AdjustmentsDisabled) params.disableV3Adjustments();
    return params;
}

QFuture<void> ImageLoader::applyLowResCorrections(const SharedVmrImage& image) {
    // One preview pass per image at a time. If a value goes from 10 to 20 to 30 while the pass for
    // 10 runs, the next pass renders 30 and 20 is skipped.
    if (m_lowResApplies.contains(image)) return Futures::finished();  // it compares when it ends
    QVMRPlatform* platform = image->platform();
    if (!platform) return Futures::finished();

    auto record = std::make_shared<ApplyRecord>();
    record->params = std::make_unique<QVMRParams>(renderingParams(image));
    m_lowResApplies.insert(image, record);
    if (!image->detector()) image->setDetector(new VMRDetector());
    VMRDetector* detector = image->detector();
    *detector = VMRDetector();
    // A preloaded image keeps its load priority; any other visibility gets the priority of shown
    // images.
    const int priority = image->visibilityStatus() == Preloaded ? image->loadPriority() : kShownPassPriority;
    // The task gets its own copy because onFullResUpgraded() may overwrite the record's parameters
    // while the pass is running.
    const QVMRParams params(*record->params);
    const QFuture<int> task =
        Executor::run<int>([platform, detector, params] { return platform->apply(params, detector, false); },
                           priority, makeCancelFlag(false));
    // onLowResApplied() returns the future of any follow-up pass, so this one ends only when the
    // preview has caught up. Unloading and retiring an old platform rely on that.
    record->future =
        Futures::then(task, this, [this, image](int status) { return onLowResApplied(image, status); });
    return record->future;
}

QFuture<void> ImageLoader::onLowResApplied(const SharedVmrImage& image, int status) {
    // Taken out before anything else: a follow-up started below would otherwise find the record
    // and return without rendering.
    const ApplyRecordPtr record = m_lowResApplies.take(image);
    if (image->loadStatus() == Unloaded) {
        // The record goes with it, so that a later load can start passes again.
        qDebug("ImageLoader::applyLowResCorrections callback called with an unloaded image");
        return Futures::finished();
    }
    QVMRPlatform* platform = image->platform();
    if (status != 0) {
        // Nothing new was rendered: the last good rendering stays.
        qWarning().noquote() << QStringLiteral("Preview correction of %1 failed with ret code %2")
                                    .arg(QDir::toNativeSeparators(image->filePath()))
                                    .arg(status);
    } else if (platform) {
        // The platform prepares its display data before setImages() hands the new rendering on.
        platform->prepareHostDisplay(false);
        image->setAvailableImages(image->availableImages() | LowResCorrected);
        image->setImages(LowResCorrected);
    }
    // The parameters are compared after a failure too. Unchanged ones end the pass there, so a
    // failing rendering isn't retried over and over.
    const bool changed = !record || !record->params->equals(renderingParams(image));
    if (changed) return applyLowResCorrections(image);
    return Futures::finished();
}

void ImageLoader::applyFullResCorrections(const SharedVmrImage& image) {
    QVMRPlatform* platform = image->platform();
    // Without a full-resolution original, a request for it or a platform, the corrected image is
    // withdrawn from the available types, because nothing would keep it up to date.
    if (!image->shouldComputeFullRes() || !image->availableImages().testFlag(FullResOriginal) || !platform) {
        image->setAvailableImages(image->availableImages() & ~ImageTypes(FullResCorrected));
        return;
    }
    if (m_fullResApplies.contains(image)) return;  // the running pass compares when it ends

    auto record = std::make_shared<ApplyRecord>();
    record->params = std::make_unique<QVMRParams>(renderingParams(image));
    // The pass reports its end through the progress signal and not through a future, so waiters
    // need a promise that onFullResProgress() fulfils.
    record->completion = std::make_shared<Futures::Promise<void>>();
    record->future = record->completion->future();
    m_fullResApplies.insert(image, record);

    // The progress of the platform the pass runs on (an upgrade may have replaced the one
    // an earlier pass was connected to).
    const auto it = m_progressConnections.constFind(image);
    if (it != m_progressConnections.constEnd() && it->platform != platform) dropProgressConnection(image);
    if (!m_progressConnections.contains(image)) {
        const WeakVmrImage weak = image;
        ProgressConnection pc;
        pc.platform = platform;
        // Queued, so the handler runs later from the event loop and not inside applyAsync(), whose
        // status has to be dealt with first.
        pc.connection = connect(
            platform, &QVMRPlatform::progress, this,
            [this, weak](int current, int total) {
                if (const SharedVmrImage strong = weak.toStrongRef())
                    onFullResProgress(strong, current, total);
            },
            Qt::QueuedConnection);
        m_progressConnections.insert(image, pc);
    }
    const int status = platform->applyAsync(*record->params);
    if (status != 0) {
        // Nothing was queued, so no progress will end this pass: it ends here.
        qWarning().noquote() << QStringLiteral("Full-resolution correction of %1 failed with ret code %2")
                                    .arg(QDir::toNativeSeparators(image->filePath()))
                                    .arg(status);
        // The record goes before the promise is fulfilled, so whoever was waiting finds no pass
        // registered and can start one.
        m_fullResApplies.remove(image);
        dropProgressConnection(image);
        record->completion->finish();
    }
}

// Reports below total are plain progress, and one that reaches total ends the pass. The parameters
// are compared at that point, so changes made during the pass lead to one follow-up.
void ImageLoader::onFullResProgress(const SharedVmrImage& image, int current, int total) {
    if (image->loadStatus() == Unloaded) {
        qDebug("ImageLoader::onFullResProgress  called with an unloaded image");
        // Anyone waiting for this pass must still be released although its rendering is no longer
        // wanted.
        if (current >= total) {
            // The pass has ended: its record goes, so that a later load can start passes again.
            const ApplyRecordPtr record = m_fullResApplies.take(image);
            dropProgressConnection(image);
            if (record) record->completion->finish();
        }
        return;
    }
    if (current < total) return;
    QVMRPlatform* platform = image->platform();
    // Above total: the platform found these parameters already rendered.
    if (current == total && platform) platform->prepareHostDisplay(true);
    image->setAvailableImages(image->availableImages() | FullResCorrected);
    image->setImages(FullResCorrected);

    // As in the preview pass, the record must be out before applyFullResCorrections() is called
    // again. The progress connection stays for that follow-up and is dropped when there is none.
    const ApplyRecordPtr record = m_fullResApplies.take(image);
    const bool changed = record && !record->params->equals(renderingParams(image));
    if (changed)
        applyFullResCorrections(image);
    else
        dropProgressConnection(image);
    if (record) record->completion->finish();
}

// Does nothing when no connection is stored, so callers needn't check first.
void ImageLoader::dropProgressConnection(const SharedVmrImage& image) {
    const auto it = m_progressConnections.find(image);
    if (it == m_progressConnections.end()) return;
    disconnect(it->connection);
    m_progressConnections.erase(it);
}

void ImageLoader::onCorrectionsChanged(const SharedVmrImage& image, const SharedVmrImageState&,
                                       StateProperties flags) {
    // Both calls are cheap while passes are running: each returns early, and the running pass sees
    // the change when it compares.
    if (!flags.testFlag(CORRECTIONS)) return;
    applyLowResCorrections(image);
    applyFullResCorrections(image);
}

void ImageLoader::onFacesChanged(const SharedVmrImage& image, const QList<VMR_FACE>&) {
    // Faces affect the rendering only through face retouching, so without it in layer 0 new faces
    // cost no pass.
    if (!VMRParams::usesFaceRetouch(*image->preset()->layerParams(0))) return;
    applyLowResCorrections(image);
    applyFullResCorrections(image);
}

void ImageLoader::onCropChanged(const SharedVmrImage& image, const SharedVmrImageState&,
                                StateProperties flags) {
    // The crop goes to the model alone and needs no correction pass. This also runs between a
    // model's creation and its release, hence the null check.
    if (!flags.testFlag(CROP)) return;
    if (ImageModel* model = image->imageModel()) model->applyCropSettings(image->cropSettings());
}
