// The one interface behind which images are opened, described, corrected and saved.
//
// The filter plug-in creates a platform and the UI library calls it through this same
// table, so the operations keep their order; new operations are only ever appended.
// Results are 0 for success and -1 for failure unless an operation says otherwise.
// Parameters cross only as a ParamsView for the duration of one call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/QVMRParams.h"
#include "vmplat/core/PlatformImage.h"

struct VmFilterRecord;

namespace vmplat {

// (current step, total steps, context) -> true to cancel.
using PlatformProgress = bool (*)(std::int32_t current, std::int32_t total, void* context);

namespace imageio {
struct SaveImageOptions;
}
using imageio::SaveImageOptions;

class IVMRPlatform {
public:
    // 1: the faces of `initial` are in full-resolution pixels of the image.
    virtual std::int32_t openImage(const char* pathUtf8, const ParamsView* initial, std::int32_t previewSize,
                                   void* rawModule, const VMRRAWParams* rawParams) = 0;
    // 2: host mode. showDialog: an editor will show the image, so the display buffers are
    // made; without one only what the apply needs is kept (describeImage still answers
    // the size, without planes).
    virtual std::int32_t openHostImage(VmFilterRecord* host, const ParamsView* initial,
                                       std::int32_t previewSize, bool showDialog, const char* fingerprint) = 0;
    // 3
    virtual std::int32_t describeImage(PlatformImage* out, bool uncorrected, bool fullResolution) = 0;
    // 4
    virtual std::int32_t applyParams(const ParamsView* view, ApplyResult* result, bool fullResolution) = 0;
    // 5
    virtual std::int32_t applyParamsAsync(const ParamsView* view, PlatformProgress progress,
                                          void* context) = 0;
    // 6
    virtual std::int32_t prepareHostDisplay(bool fullResolution) = 0;
    // 7
    virtual std::int32_t saveImage(const char* sourceUtf8, const char* targetUtf8, const ParamsView* view,
                                   const SaveImageOptions* options, PlatformProgress progress, void* context,
                                   void* rawModule, const VMRRAWParams* rawParams) = 0;
    // 8
    virtual std::int32_t applyToHost(VmFilterRecord* host, const ParamsView* view, bool runFacePass,
                                     std::int32_t previewSize, const char* fingerprint) = 0;
    // 9: identifiers of the user lookup tables in ascending order.
    virtual std::int32_t lutNames(std::vector<std::string>* out) = 0;
    // 10
    virtual std::int32_t faces(VMR_FACE** out, std::int32_t* count) = 0;
    // 11: 52-byte engine face records.
    virtual std::int32_t engineFaceRects(const void** out, std::int32_t* count) = 0;
    // 12
    virtual std::int32_t updateFace(const VMR_FACE* face) = 0;
    // 13
    virtual std::int32_t addFaces(const VMR_FACE* faces, std::int32_t count) = 0;
    // 14
    virtual std::int32_t resetFaces() = 0;
    // 15: red, green, blue and luminance, 256 bins each scaled to 0..255 (1024 bytes).
    virtual std::int32_t histogram(std::uint8_t* out, const CropGeometry* region, bool uncorrected,
                                   std::int32_t smooth) = 0;
    // 16
    virtual std::int32_t imageInfo(bool* isRaw, std::string* camera, std::string* second, std::int32_t* width,
                                   std::int32_t* height) = 0;
    // 17
    virtual std::int32_t loadThumbnail(const char* pathUtf8, std::int32_t size, PlatformImage* out,
                                       std::int32_t* orientation, void* rawModule) = 0;
    // 18
    virtual std::int32_t renderLayerMasks(PlatformImage* a, PlatformImage* b, const ParamsView* view,
                                          std::int32_t layerA, std::int32_t layerB, float aspect,
                                          std::int32_t size, std::int32_t quality) = 0;
    // 19
    virtual std::int32_t releaseImage(PlatformImage* image) = 0;
    // 20: four 256-entry tables (1024 bytes) from a block's finishing values; only the
    // third value, the highlights parameter, is used.
    virtual std::int32_t finishingCurves(std::uint8_t* out, const VMRParams* block, std::int32_t unused1,
                                         std::int32_t unused2, std::int32_t highlights,
                                         std::int32_t unused3) = 0;
    // 21
    virtual std::int32_t imageFingerprint(std::string* out) = 0;
    // 22
    virtual std::int32_t suspend() = 0;
    // 23
    virtual std::int32_t resume(void* rawModule, const VMRRAWParams* rawParams) = 0;
    // 24: the pointer is invalid afterwards.
    virtual void release() = 0;

    // 25: the tint and temperature the RAW library used for the image last opened through
    // it; -1 when the open image is no RAW development.
    virtual std::int32_t rawWhiteBalance(std::int32_t* tint, std::int32_t* temperature) {
        (void)tint;
        (void)temperature;
        return -1;
    }

    // 26: loadThumbnail for a caller that shows the result within size x size: the decode
    // may stop at the smallest scale that still covers that box, so the image can be
    // smaller than loadThumbnail's. Platforms without a cheaper route decode as
    // loadThumbnail does.
    virtual std::int32_t loadThumbnailWithin(const char* pathUtf8, std::int32_t size, PlatformImage* out,
                                             std::int32_t* orientation, void* rawModule) {
        return loadThumbnail(pathUtf8, size, out, orientation, rawModule);
    }

    // 27: the longer side of the image that the face pass analysed, in whose pixels the
    // face operations (faces, engineFaceRects, updateFace, addFaces) measure: the preview
    // of a platform that keeps only that. -1 while no face pass has run.
    virtual std::int32_t faceFrameSide(std::int32_t* longSide) {
        (void)longSide;
        return -1;
    }

    // 28: what the screen shows of a display buffer (as describeImage chooses it) when a
    // monitor profile is in force: the same pixels converted into the monitor's colours.
    // 1 when the screen shows the display buffers as they are (out untouched); the
    // display buffers themselves stay sRGB for every other reader.
    virtual std::int32_t describeScreenImage(PlatformImage* out, bool uncorrected, bool fullResolution) {
        (void)out;
        (void)uncorrected;
        (void)fullResolution;
        return 1;
    }

protected:
    // Only release() ends a platform.
    virtual ~IVMRPlatform() = default;
};

// The only ways to make a platform. Texts are UTF-8. None when no library of the
// plug-in folder could be bound (the platform refuses to start).
IVMRPlatform* createPlatform(const char* applicationName, const char* pluginFolder, const char* tempFolder,
                             const char* looksFolder, bool lowResolution, bool skipFullResolution);
// A platform on the same image as `source`, copying its decoded pixels.
IVMRPlatform* clonePlatform(IVMRPlatform* source, bool lowResolution, bool skipFullResolution);

}  // namespace vmplat
