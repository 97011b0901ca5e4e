// The Qt object through which the editors use the imaging platform: it owns one
// platform, translates Qt types into the platform's plain records and turns the
// background apply's progress into the signal `progress`.
#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QSize>
#include <QString>
#include <cstdint>
#include <vector>

#include "model/QVMRParams.h"
#include "vmplat/core/FaceContext.h"
#include "vmplat/core/IVMRPlatform.h"
#include "vmplat/imageio/Save.h"
#include "vmplat/qt/VmrFace.h"

using SharedRawParams = QSharedPointer<VMRRAWParams>;

class QVMRPlatform : public QObject {
    Q_OBJECT

public:
    // Bits of the construction flags.
    static constexpr int kLowResolution = 2;       // keep the preview buffers only
    static constexpr int kSkipFullResolution = 4;  // with kLowResolution: never decode the full image
    // What the operations that need an open image answer without one.
    static constexpr int kNoImage = -3;

    enum class Ownership { Adopt, Borrow };

    QVMRPlatform(const char* applicationName, const QString& pluginFolder, const QString& tempFolder,
                 const QString& looksFolder, int flags, QObject* parent = nullptr);
    // The application's name and folders from the environment.
    explicit QVMRPlatform(int flags = 0, QObject* parent = nullptr);
    // Around a platform made elsewhere (the filter plug-in hands its own to the UI
    // library, which only borrows it). Adopt releases it with the facade.
    QVMRPlatform(vmplat::IVMRPlatform* platform, Ownership ownership, QObject* parent = nullptr);
    // Releases the platform, which stops its workers first: never destroy a facade from
    // one of its own platform's worker threads.
    ~QVMRPlatform() override;

    QVMRPlatform(const QVMRPlatform&) = delete;
    QVMRPlatform& operator=(const QVMRPlatform&) = delete;

    // A new facade, without a parent, on a clone of this platform; a facade without a
    // platform when the clone cannot be made. Owned by the caller.
    QVMRPlatform* clone(int flags) const;
    // None when the factory failed.
    vmplat::IVMRPlatform* platform() const { return platform_; }

    // --- Forwarding operations -------------------------------------------------
    int open(const QString& path, int previewSize, void* rawModule, const VMRRAWParams* rawParams,
             const QList<VMR_FACE>& faces);
    int apply(const QVMRParams& params, vmplat::ApplyResult* result, bool fullResolution);
    int applyAsync(const QVMRParams& params);
    // Emits the context facade's progress; never cancels. Runs on the platform's apply
    // worker, so connections to `progress` from other threads are queued.
    static bool progressCallback(std::int32_t current, std::int32_t total, void* context);
    int prepareHostDisplay(bool fullResolution);
    int updateFace(const VMR_FACE* face);
    int resetFaces();
    int imageInfo(bool* isRaw, QString* camera, QString* second, int* width, int* height);
    // The tint and temperature the RAW library used; non-zero when the image is no RAW development.
    int rawWhiteBalance(int* tint, int* temperature);
    // Faces cross this facade in full-resolution pixels of the image, whatever image the
    // platform analysed (a preview platform measures on the preview): the lists handed
    // out are in that frame, and updateFace, addFace, open and save take it.
    // kNoImage without an open image. The lists are the platform's, or, when they had to
    // be scaled, copies of this facade's that stay valid until its next call for them.
    int faces(VMR_FACE** out, int* count);
    int engineFaceRects(const void** out, int* count);
    // 1024 bytes: red, green, blue and luminance of the preview buffer, unsmoothed.
    int histogram(std::uint8_t* out, const CropGeometry* region, bool uncorrected);
    // Gives the face a fresh id, its box and roll from the eyes, and adds it; -1 unless
    // count is 1.
    int addFace(VMR_FACE* face, int count);
    // Targets of a type the encoders do not write are saved as JPEG under the same name.
    int save(const QString& source, const QString& target, const QVMRParams& params,
             const vmplat::SaveImageOptions* options, vmplat::PlatformProgress progress, void* context,
             void* rawModule, const VMRRAWParams* rawParams, const QList<VMR_FACE>& faces);
    // Writes the given target whatever its type (BMP included): an editor that hands a
    // file back under its own name must not leave a sibling in its place.
    int saveExactly(const QString& source, const QString& target, const QVMRParams& params,
                    const vmplat::SaveImageOptions* options, vmplat::PlatformProgress progress, void* context,
                    void* rawModule, const VMRRAWParams* rawParams, const QList<VMR_FACE>& faces);

    // --- Images and sizes ------------------------------------------------------
    bool hasImage() const;
    QSize fullImageSize() const;
    QSize lowResImageSize() const;
    // One of the four display buffers. Blue-first buffers come back as a copy ("owned" =
    // "app"); others share the platform's buffer ("owned" = "platform") and are valid
    // only until the platform's next open or apply.
    int image(QImage& out, bool uncorrected, bool fullResolution) const;
    // What the screen shows of that buffer under a monitor profile: a copy in the monitor's
    // colours. 1 (out null) when the screen shows `image` as it is; the views draw this,
    // every other reader takes `image`, which stays sRGB.
    int screenImage(QImage& out, bool uncorrected, bool fullResolution) const;
    // The masks of two layers as overlay images, 128 pixels on the shorter side.
    int layerMaskImages(QImage& a, QImage& b, int layerA, int layerB, const QSize& size,
                        const QVMRParams& params) const;
    // A small upright image of any file, scaled into `size`.
    int thumbnail(QImage& out, const QString& path, const QSize& size) const;

    // The camera text and the lens record's third text of a RAW file.
    static bool readRawCameraInfo(const QString& path, QString* camera, QString* second);
    static SharedRawParams makeRawParams();
    // Roll angle and square box (side 2.2 x the eye distance) of a face from its eyes.
    static void faceBoxFromEyes(VMR_FACE& face);
    // The target that save writes: types other than JPEG, TIFF and PNG become ".jpg".
    static QString saveTargetFor(const QString& target);

signals:
    void progress(int current, int total);

private:
    QSize describedSize(bool fullResolution) const;
    // The longer sides of the full-resolution image and of the platform's face frame;
    // equal when the platform measures on the full image or cannot say.
    void faceFrame(std::int32_t* full, std::int32_t* frame);

    vmplat::IVMRPlatform* platform_ = nullptr;
    bool owned_ = true;
    std::vector<VMR_FACE> scaledFaces_;
    std::vector<vmplat::EngineFaceRect> scaledEngineRects_;
};
