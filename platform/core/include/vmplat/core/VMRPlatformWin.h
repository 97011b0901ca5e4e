// The object behind IVMRPlatform: one image at a time with its pixels at preview size
// and full resolution, four display buffers, the bound libraries, and three workers
// (the face pass after an open, one background apply, the chaining of queued applies).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vmplat/core/AllocatedImages.h"
#include "vmplat/core/FaceContext.h"
#include "vmplat/core/HostImage.h"
#include "vmplat/core/IVMRPlatform.h"
#include "vmplat/core/LibraryBinding.h"
#include "vmplat/core/PixelBuffer.h"
#include "vmplat/core/PlatformWorker.h"
#include "vmplat/lut/lut_store.h"
#include "vmplat/passes/apply_record.h"

namespace vmsys::colour {
class Transform;
}

namespace vmplat {

class VMRPlatformWin final : public IVMRPlatform {
public:
    VMRPlatformWin();

    // Binding, once right after construction. True when at least one library loaded.
    bool bindLibraries(const std::string& applicationName, const std::string& pluginFolder,
                       const std::string& tempFolder, const std::string& looksFolder, VmFilterRecord* host,
                       bool lowResolution, bool skipFullResolution);
    bool bindClone(VMRPlatformWin& source, bool lowResolution, bool skipFullResolution);

    std::int32_t openImage(const char* pathUtf8, const ParamsView* initial, std::int32_t previewSize,
                           void* rawModule, const VMRRAWParams* rawParams) override;
    std::int32_t openHostImage(VmFilterRecord* host, const ParamsView* initial, std::int32_t previewSize,
                               bool showDialog, const char* fingerprint) override;
    std::int32_t describeImage(PlatformImage* out, bool uncorrected, bool fullResolution) override;
    std::int32_t applyParams(const ParamsView* view, ApplyResult* result, bool fullResolution) override;
    std::int32_t applyParamsAsync(const ParamsView* view, PlatformProgress progress, void* context) override;
    std::int32_t prepareHostDisplay(bool fullResolution) override;
    std::int32_t saveImage(const char* sourceUtf8, const char* targetUtf8, const ParamsView* view,
                           const SaveImageOptions* options, PlatformProgress progress, void* context,
                           void* rawModule, const VMRRAWParams* rawParams) override;
    std::int32_t applyToHost(VmFilterRecord* host, const ParamsView* view, bool runFacePass,
                             std::int32_t previewSize, const char* fingerprint) override;
    std::int32_t lutNames(std::vector<std::string>* out) override;
    std::int32_t faces(VMR_FACE** out, std::int32_t* count) override;
    std::int32_t engineFaceRects(const void** out, std::int32_t* count) override;
    std::int32_t updateFace(const VMR_FACE* face) override;
    std::int32_t addFaces(const VMR_FACE* faces, std::int32_t count) override;
    std::int32_t resetFaces() override;
    std::int32_t faceFrameSide(std::int32_t* longSide) override;
    std::int32_t histogram(std::uint8_t* out, const CropGeometry* region, bool uncorrected,
                           std::int32_t smooth) override;
    std::int32_t imageInfo(bool* isRaw, std::string* camera, std::string* second, std::int32_t* width,
                           std::int32_t* height) override;
    std::int32_t loadThumbnail(const char* pathUtf8, std::int32_t size, PlatformImage* out,
                               std::int32_t* orientation, void* rawModule) override;
    std::int32_t loadThumbnailWithin(const char* pathUtf8, std::int32_t size, PlatformImage* out,
                                     std::int32_t* orientation, void* rawModule) override;
    std::int32_t renderLayerMasks(PlatformImage* a, PlatformImage* b, const ParamsView* view,
                                  std::int32_t layerA, std::int32_t layerB, float aspect, std::int32_t size,
                                  std::int32_t quality) override;
    std::int32_t releaseImage(PlatformImage* image) override;
    std::int32_t finishingCurves(std::uint8_t* out, const VMRParams* block, std::int32_t unused1,
                                 std::int32_t unused2, std::int32_t highlights,
                                 std::int32_t unused3) override;
    std::int32_t imageFingerprint(std::string* out) override;
    std::int32_t suspend() override;
    std::int32_t resume(void* rawModule, const VMRRAWParams* rawParams) override;
    std::int32_t rawWhiteBalance(std::int32_t* tint, std::int32_t* temperature) override;
    std::int32_t describeScreenImage(PlatformImage* out, bool uncorrected, bool fullResolution) override;
    void release() override;

    // State a caller may look at.
    const LibraryBinding& binding() const { return binding_; }
    bool lowResolutionMode() const { return lowResolutionMode_; }
    bool hostMode() const { return filterRecord_ != nullptr; }
    bool cleanedUp() const { return cleanedUp_; }
    std::size_t cloneCount() const;
    bool stopRequested() const { return stopRequested_; }
    const std::string& imagePath() const { return imagePath_; }
    // The output profiles of saves in ProPhoto RGB and Adobe RGB: the files beside the
    // program, or the built-in spaces when those are missing or unusable.
    const std::vector<std::uint8_t>& proPhotoProfile() const { return proPhotoProfile_; }
    const std::vector<std::uint8_t>& adobeRgbProfile() const { return adobeRgbProfile_; }
    // The 320-pixel-wide copy of the preview made for the outside face-detection library
    // (without pixels when that library is not loaded).
    const PixelBuffer& faceLibraryImage() const { return faceLibraryImage_; }

    // Test seam: whether clones bound from now on may take over their source's engine
    // analysis (on by default); off, every clone scans its own copy.
    static void setCloneAnalysisInheritance(bool on);

private:
    ~VMRPlatformWin() override;

    void cleanup(bool unregister);
    void stopAll();
    void waitForWorkers();
    void releaseFullResolution();
    void facePass();
    void startFacePass();
    bool makeDisplayBuffers();
    // The host's buffer suite for calls from steps and passes that run side by side (made
    // on first use, anew for another record).
    SerialHostBuffers& hostBuffers(VmFilterRecord* host);
    // The record through which the platform's own blocks come from the host: the serialised
    // wrapper of filterRecord_ (made when the host is handed in, so that workers only read
    // it), or none outside host mode.
    VmFilterRecord* bufferHost() const;
    bool fillDisplay(const PixelBuffer& source, PixelBuffer& display);
    // The screen copy of a display buffer, and the transform that fills it (none in host
    // mode and on screens that show sRGB as it is); read once, on the first need.
    PixelBuffer* screenCopyOf(const PixelBuffer& display);
    const vmsys::colour::Transform* screenTransform();
    void processCore(const PlatformParamSet& set, ApplyResult* result, bool fullResolution,
                     ApplyProgress progress, void* context);

    // What one apply hands down to its layers and passes.
    struct PassRun {
        VmFilterRecord* host = nullptr;
        FaceContext* faces = nullptr;
        std::int32_t iso = -1;
        std::string camera;
        ApplyResult* resultCache = nullptr;
        const std::uint8_t* uncorrected = nullptr;  // laid out like the working image
        bool progressOn = false;
        int counter = 0;
        int total = 0;
        ApplyProgress progress = nullptr;
        void* context = nullptr;
        const std::atomic<bool>* stop = nullptr;
        bool bgr = true;
        bool cancelled = false;  // the last progress answer
        // A pass that was asked for could not run (its memory, or an analysis that broke
        // off): the image is not what the parameters describe.
        bool failed = false;
    };
    bool runLayers(WorkImage& image, const PlatformParamSet& set, PassRun& run);
    bool runPasses(WorkImage& image, const ApplyRecord& record, PassRun& run, bool withResultCache);
    // Saving and the host: corrects a whole buffer.
    enum class BufferApply { Nothing, Corrected, Failed };
    BufferApply applyToBuffer(WorkImage& image, FaceContext* faces, const PlatformParamSet& set,
                              ApplyProgress progress, void* context, bool bgr, VmFilterRecord* host,
                              std::int32_t iso, const std::string& camera);
    void freshSets(const ParamsView* initial);
    // Analyses the kit's faces again on the uncorrected image after an edit.
    bool reanalyseFaces();

    using Applier = BackgroundApplier<PlatformParamSet>;

    LibraryBinding binding_;
    std::mutex hostDisplayMutex_;
    VmFilterRecord* filterRecord_ = nullptr;
    std::string applicationName_, tempFolder_, pluginFolder_, looksFolder_;
    std::string imagePath_;
    std::atomic<bool> stopRequested_{false};
    std::unique_ptr<PlatformParamSet> lastPreviewSet_, lastFullSet_, initialSet_;
    std::string hostFingerprint_;
    ApplyResult resultCache_;
    std::int32_t isoSpeed_ = -1;
    bool flashNotFired_ = false;
    std::string cameraText_;
    std::string lensText_;
    bool fromRaw_ = false;
    // The white balance the RAW library reported for the last RAW open.
    std::int32_t rawTint_ = 0, rawTemperature_ = 0;
    bool rawWbKnown_ = false;
    PixelBuffer sourceFull_, sourcePreview_;
    PixelBuffer displayFullOriginal_, displayPreviewOriginal_;
    PixelBuffer displayFullCorrected_, displayPreviewCorrected_;
    PixelBuffer faceLibraryImage_;
    // Screen copies of the four display buffers, filled only while a monitor profile is in
    // force.
    PixelBuffer screenFullOriginal_, screenPreviewOriginal_;
    PixelBuffer screenFullCorrected_, screenPreviewCorrected_;
    std::shared_ptr<const vmsys::colour::Transform> screenTransform_;
    std::once_flag screenTransformRead_;
    std::vector<std::uint8_t> proPhotoProfile_, adobeRgbProfile_;
    std::unique_ptr<LutStore> lutStore_;
    AllocatedImages allocatedImages_;
    mutable std::mutex clonesMutex_;
    std::vector<VMRPlatformWin*> clones_;
    VMRPlatformWin* cloneSource_ = nullptr;
    bool cleanedUp_ = false;
    bool lowResolutionMode_ = false;
    bool skipFullResolution_ = false;
    std::int32_t sourceWidth_ = 0, sourceHeight_ = 0;
    std::int32_t previewSize_ = 1200;
    std::mutex objectMutex_;
    // Host mode: the host's buffer suite one call at a time, for steps side by side.
    std::unique_ptr<SerialHostBuffers> hostBuffers_;
    // Host mode opened without an editor: no display buffers, and the full-size pixels only
    // until the face pass has read them.
    bool hostWithoutEditor_ = false;
    // Built by the face pass; replaced only while no apply runs.
    std::unique_ptr<FaceContext> faceContext_;
    // The last applied sets, the result cache and the corrected display buffers: a
    // synchronous apply and the background apply may finish at the same time.
    std::mutex resultMutex_;
    // Whether the last face pass analysed the full-resolution image (else the preview).
    bool facePassSawFull_ = false;
    // A clone's engine analysis taken over from its source at binding, when the source's
    // face pass analysed the very pixels the clone's face pass is about to analyse.
    std::unique_ptr<EngineFindings> inheritedFindings_;
    // Declared last: their threads use everything above.
    std::unique_ptr<PlatformWorker> faceWorker_;
    std::unique_ptr<Applier> applier_;
};

}  // namespace vmplat
