// Brings open image documents into memory and takes them out again: a preview open on
// the thread pool first, a full-resolution reopen on a second platform where the window
// needs it, and correction passes that keep the renderings in step with the document's
// corrections, one per image and resolution at a time with one follow-up for a burst of
// changes. Every registry lives on the GUI thread; pool tasks get copies of what they need.
#pragma once

#include <QFuture>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>

#include "documents/Executor.h"
#include "documents/FutureContinuations.h"
#include "documents/VmrImage.h"

class ImageLoader : public QObject {
    Q_OBJECT
public:
    // Makes the platform of an image: the flags of QVMRPlatform and the parent.
    using PlatformFactory = std::function<QVMRPlatform*(int flags, QObject* parent)>;

    // Longest side of every preview rendering.
    static constexpr int kPreviewSize = 1200;
    // Pool priority of the preview pass of an image the user can see.
    static constexpr int kShownPassPriority = 2000;

    explicit ImageLoader(bool twoStepLoading, QObject* parent = nullptr);
    ~ImageLoader() override;

    QFuture<void> load(const SharedVmrImage& image);
    QFuture<void> unload(const SharedVmrImage& image);
    void queueForUnload(const SharedVmrImage& image);
    void setUnloadQueueSize(int size);
    void setV3AdjustmentsDisabled(bool disabled);
    bool v3AdjustmentsDisabled() const { return m_v3AdjustmentsDisabled; }

    QList<SharedVmrImage> loadedImages() const;
    int highestLoadPriority() const;
    int numPendingLoads() const;

    QFuture<void> applyLowResCorrections(const SharedVmrImage& image);
    void applyFullResCorrections(const SharedVmrImage& image);

    // The platforms this loader makes; the default makes the real QVMRPlatform from the
    // environment's folders. Also decides the flags the preview platform gets on top of
    // the low-resolution flag (see setPreviewPlatformFlags).
    void setPlatformFactory(PlatformFactory factory);
    // Extra flags of the preview-only platform in two-step loading. By default the decoder
    // stops at the preview scale (kSkipFullResolution) and the face pass runs on the
    // preview: the upgrade decodes the file again on a platform of its own anyway, and a
    // full decode plus a face pass over all of its pixels made a 24-megapixel photo wait
    // several seconds for its first preview. 0 decodes the full image for the face pass.
    // RAW files always get the full decode.
    void setPreviewPlatformFlags(int extraFlags) { m_previewPlatformFlags = extraFlags; }
    int previewPlatformFlags() const { return m_previewPlatformFlags; }

signals:
    // The file of an image could not be opened (refused, damaged or unreadable); a load
    // cancelled on the way is not a failure.
    void imageLoadFailed(const SharedVmrImage& image);

private:
    // One running correction pass of an image.
    struct ApplyRecord {
        QFuture<void> future;
        std::shared_ptr<Futures::Promise<void>> completion;  // full-resolution passes only
        std::unique_ptr<QVMRParams> params;
    };
    using ApplyRecordPtr = std::shared_ptr<ApplyRecord>;
    // The progress connection of the platform a full-resolution pass runs on.
    struct ProgressConnection {
        QPointer<QVMRPlatform> platform;
        QMetaObject::Connection connection;
    };

    QFuture<void> openPreview(const SharedVmrImage& image);
    void onPreviewOpened(const SharedVmrImage& image, const QString& taskId, int result);
    void onPreviewOpenCancelled(const SharedVmrImage& image, const QString& taskId);
    QFuture<void> connectImage(const SharedVmrImage& image);
    void finishLoad(const SharedVmrImage& image);
    void ensureImageModel(const SharedVmrImage& image);
    void ensureFacesModel(const SharedVmrImage& image);
    void releasePlatform(const SharedVmrImage& image);
    template <typename F>
    QPair<QFuture<int>, QString> runCancellableTask(int priority, F&& task);
    bool cancelTask(const QString& taskId);

    void onShouldComputeFullResChanged(const SharedVmrImage& image, bool shouldCompute);
    QFuture<void> startFullResUpgrade(const SharedVmrImage& image);
    QFuture<void> onFullResUpgraded(const SharedVmrImage& image, QVMRPlatform* platform,
                                    VMRDetector* detector, const QVMRParams& params, int result);
    void retireAfterPasses(const SharedVmrImage& image, QVMRPlatform* platform, VMRDetector* detector);
    void onRawSettingsChanged(const SharedVmrImage& image, StateProperties flags);
    void reloadForRawChange(const SharedVmrImage& image);
    void releaseImageModels(const SharedVmrImage& image);
    QFuture<void> unloadRenderings(const SharedVmrImage& image, bool releasePlatform);
    void onUnloadFinished(const SharedVmrImage& image, bool releasePlatform);

    void onCorrectionsChanged(const SharedVmrImage& image, const SharedVmrImageState& state,
                              StateProperties flags);
    void onFacesChanged(const SharedVmrImage& image, const QList<VMR_FACE>& faces);
    void onCropChanged(const SharedVmrImage& image, const SharedVmrImageState& state, StateProperties flags);
    QFuture<void> onLowResApplied(const SharedVmrImage& image, int status);
    void onFullResProgress(const SharedVmrImage& image, int current, int total);

    QVMRParams renderingParams(const SharedVmrImage& image) const;
    void dropProgressConnection(const SharedVmrImage& image);

    bool m_twoStepLoading;
    bool m_v3AdjustmentsDisabled = false;
    int m_previewPlatformFlags = QVMRPlatform::kSkipFullResolution;
    PlatformFactory m_platformFactory;

    QList<SharedVmrImage> m_unloadQueue;
    int m_unloadQueueSize = 0;
    QHash<SharedVmrImage, QFuture<void>> m_pendingLoads;
    QHash<SharedVmrImage, QFuture<void>> m_pendingUnloads;
    QHash<SharedVmrImage, QFuture<void>> m_displayReloads;
    QSet<SharedVmrImage> m_loadedImages;
    QHash<SharedVmrImage, QString> m_loadTaskIds;
    QHash<QString, CancelFlag> m_cancelFlags;
    QHash<SharedVmrImage, ApplyRecordPtr> m_lowResApplies;
    QHash<SharedVmrImage, ApplyRecordPtr> m_fullResApplies;
    QHash<SharedVmrImage, ProgressConnection> m_progressConnections;
    QHash<SharedVmrImage, QMetaObject::Connection> m_rawConnections;
    QHash<SharedVmrImage, QList<QMetaObject::Connection>> m_imageConnections;
    QHash<SharedVmrImage, QMetaObject::Connection> m_cropConnections;
};
