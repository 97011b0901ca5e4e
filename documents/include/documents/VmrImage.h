// One open image as a document: its file, platform, renderings with their cached copies
// and thumbnail, geometry model, faces, and its undoable correction state. Every change
// of the state goes through pushState, which records an undo step and announces what
// changed. Lives on the GUI thread.
#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QSize>
#include <QString>

#include "documents/BaseCommand.h"
#include "documents/ImageModel.h"
#include "documents/StackManager.h"
#include "documents/Undoable.h"
#include "documents/VmrImageState.h"
#include "vmplat/core/PlatformImage.h"
#include "vmplat/qt/QVMRPlatform.h"
#include "vmplat/qt/VmrFace.h"

class QUndoStack;
class SFBFacesModel;

// What the platform reports about an apply (automatic strength and the like).
using VMRDetector = vmplat::ApplyResult;

class VmrImage : public Undoable, public UndoState<VmrImageState> {
    Q_OBJECT
public:
    // Box of the thumbnail drawing and the width a landscape thumbnail ends up with.
    static constexpr int kThumbnailBox = 200;
    static constexpr int kThumbnailWidth = 94;

    VmrImage(QString filePath, QObject* parent = nullptr);
    ~VmrImage() override;

    void pushState(SharedVmrImageState newState, QString text, PushOption opt) override;

    QString filePath() const { return m_filePath; }
    int index() const { return m_index; }
    SharedVmrImageState state() const { return m_state; }

    QSharedPointer<Preset> preset() const { return m_state->preset; }
    QSharedPointer<UberParams> uberParams() const { return m_state->uberParams; }
    QSharedPointer<VMRRAWParams> rawParams() const { return m_state->rawParams; }
    CropSettings cropSettings() const { return m_state->cropSettings; }
    QSharedPointer<Preset> latestPersistentPreset() const { return m_latestPersistentPreset; }
    QVMRPlatform* platform() const { return m_platform; }
    VMRDetector* detector() const { return m_detector; }
    ImageModel* imageModel() const { return m_imageModel; }
    SFBFacesModel* sfbFacesModel() const { return m_sfbFacesModel; }
    QList<VMR_FACE> sfbFaces() const { return m_sfbFaces; }
    ImageTypes availableImages() const { return m_availableImages; }
    LoadStatus loadStatus() const { return m_loadStatus; }
    VisibilityStatus visibilityStatus() const { return m_visibilityStatus; }
    bool shouldComputeFullRes() const { return m_shouldComputeFullRes; }
    QSize fullResSize() const { return m_fullResSize; }
    QSize lowResSize() const { return m_lowResSize; }
    int loadPriority() const { return m_loadPriority; }
    QUndoStack* undoStack() const;

    // The cached copy of one rendering when there is one, else the rendering; a null
    // image for anything but a single ImageTypes bit.
    QImage image(ImageTypes type) const;
    // What the views draw of a rendering: its copy in the monitor's colours while a monitor
    // profile is in force, else image(type). Everything else reads image(type), in sRGB.
    QImage screenImage(ImageTypes type) const;
    // The effective overall strength (automatic strength when the detector found one).
    int strength() const;
    // Writes strength() into the current state in place: no step, no signal.
    void syncStrength();

public slots:
    void setCorrectionParams(VMRParams params, QString cmdId, PushOption opt = SEPARATE);
    void setCorrectionParamsGF(QVMRParams paramsStack, QString id, PushOption opt = SEPARATE);
    void setCorrectionParamsRaw(QSharedPointer<VMRRAWParams> params);
    void setCropSettings(CropSettings settings, PushOption opt = SEPARATE);
    void setPreset(QSharedPointer<Preset> preset, QString cmdId, PushOption opt = SEPARATE);
    void setUberValue(int value, PushOption opt = SEPARATE, bool reset = false);

    void setImages(ImageTypes changedImages);
    void cacheImages();
    void deleteCachedImages(ImageTypes imageTypes);
    bool createAndCacheThumbnail();

    void setIndex(int index);
    void setPlatform(QVMRPlatform* platform);
    void setLoadStatus(LoadStatus status);
    void setImageSizes(QSize fullRes, QSize lowRes);
    void setDetector(VMRDetector* detector);
    void setImageModel(ImageModel* model);
    void setSFBFacesModel(SFBFacesModel* model);
    void setSFBFaces(QList<VMR_FACE> sfbFaces);
    void setShouldComputeFullRes(bool shouldCompute);
    void setAvailableImages(ImageTypes availableImages);
    void setVisibilityStatus(VisibilityStatus status);
    void setLoadPriority(int iLoadPriority);

signals:
    void requestIndexChange(int newIndex);
    void requestStateChange(SharedVmrImageState state, StateProperties props);
    void requestLatestPersistentPresetChange(QSharedPointer<Preset> preset);
    void requestImageChange(ImageTypes changes);
    void requestLoadStatusChange(LoadStatus status);
    void requestImageModelChange(ImageModel* model);
    void requestSFBFacesModelChange(SFBFacesModel* model);
    void requestShouldComputeFullResChange(bool shouldCompute);
    void requestAvailableImagesChange(ImageTypes availableImages);
    void requestVisibilityStatusChange(VisibilityStatus status);
    void requestSfbFacesChange(QList<VMR_FACE> faces);
    void requestImageSizeChange();
    // Relayed for the views; the document itself never emits them.
    void showMask();
    void hideMask();
    void requestThumbChanged(QString filepath);

private:
    static int slotOf(ImageType type);

    QString m_filePath;
    int m_index = -1;
    QSharedPointer<Preset> m_latestPersistentPreset;
    QVMRPlatform* m_platform = nullptr;
    QSize m_fullResSize;
    QSize m_lowResSize;
    LoadStatus m_loadStatus = NotLoaded;
    QImage m_images[4];  // by slotOf
    QImage m_screenImages[4];  // by slotOf; null while the screen shows m_images as they are
    VMRDetector* m_detector = nullptr;
    QPointer<ImageModel> m_imageModel;
    SFBFacesModel* m_sfbFacesModel = nullptr;
    ImageTypes m_availableImages;
    VisibilityStatus m_visibilityStatus = Preloaded;
    int m_loadPriority = 0;
    StackManager* m_stackManager = nullptr;
    SharedVmrImageState m_state;
    QList<VMR_FACE> m_sfbFaces;
    bool m_strengthSynced = false;
    bool m_shouldComputeFullRes = false;
    QImage* m_cachedImages[4] = {nullptr, nullptr, nullptr, nullptr};
};

using SharedVmrImage = QSharedPointer<VmrImage>;
