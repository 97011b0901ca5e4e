// A scripted platform: answers what a test sets and records what the facade hands it.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "vmplat/qt/QVMRPlatform.h"

namespace vmtest {

class FakePlatform final : public vmplat::IVMRPlatform {
public:
    // Written by the fake's destructor so a test can see the release.
    explicit FakePlatform(bool* released = nullptr) : released_(released) {}

    // --- Script --------------------------------------------------------------
    vmplat::PlatformImage described;  // what describeImage reports
    int facesStatus = -1;
    std::vector<VMR_FACE> currentFaces;
    int addFacesStatus = 0;
    vmplat::PlatformImage thumb;
    int thumbOrientation = 1;
    int thumbStatus = 0;
    vmplat::PlatformImage maskA, maskB;
    int maskStatus = 0;
    int saveStatus = 0;

    // --- Record --------------------------------------------------------------
    int openCalls = 0, facesCalls = 0, addFacesCalls = 0, histogramCalls = 0, saveCalls = 0;
    std::string openedPath, savedTarget;
    std::vector<VMR_FACE> handedFaces;  // faces of the last open, save or addFaces
    bool handedNullFaces = false;
    int handedLayerCount = 0;
    std::vector<const vmplat::PlatformImage*> releasedRecords;
    std::vector<vmplat::PlatformImage> releasedImages;
    int lastThumbSize = 0;
    float lastAspect = 0;
    int lastMaskSize = 0;

    void takeView(const ParamsView* view) {
        handedFaces.clear();
        handedNullFaces = !view || view->faces == nullptr;
        handedLayerCount = view ? view->layerCount : 0;
        if (view && view->faces) handedFaces.assign(view->faces, view->faces + view->faceCount);
    }

    std::int32_t openImage(const char* path, const ParamsView* initial, std::int32_t, void*,
                           const VMRRAWParams*) override {
        ++openCalls;
        openedPath = path;
        takeView(initial);
        return 0;
    }
    std::int32_t openHostImage(VmFilterRecord*, const ParamsView*, std::int32_t, bool, const char*) override {
        return -1;
    }
    std::int32_t describeImage(vmplat::PlatformImage* out, bool, bool) override {
        if (out) *out = described;
        return 0;
    }
    std::int32_t applyParams(const ParamsView*, vmplat::ApplyResult*, bool) override { return 0; }
    std::int32_t applyParamsAsync(const ParamsView*, vmplat::PlatformProgress, void*) override { return 0; }
    std::int32_t prepareHostDisplay(bool) override { return 0; }
    std::int32_t saveImage(const char*, const char* target, const ParamsView* view,
                           const vmplat::SaveImageOptions*, vmplat::PlatformProgress, void*, void*,
                           const VMRRAWParams*) override {
        ++saveCalls;
        savedTarget = target;
        takeView(view);
        return saveStatus;
    }
    std::int32_t applyToHost(VmFilterRecord*, const ParamsView*, bool, std::int32_t, const char*) override {
        return -1;
    }
    std::int32_t lutNames(std::vector<std::string>*) override { return 0; }
    std::int32_t faces(VMR_FACE** out, std::int32_t* count) override {
        ++facesCalls;
        if (out) *out = currentFaces.empty() ? nullptr : currentFaces.data();
        if (count) *count = static_cast<std::int32_t>(currentFaces.size());
        return facesStatus;
    }
    std::int32_t engineFaceRects(const void** out, std::int32_t* count) override {
        if (out) *out = nullptr;
        if (count) *count = 0;
        return 0;
    }
    std::int32_t updateFace(const VMR_FACE*) override { return 0; }
    std::int32_t addFaces(const VMR_FACE* faces, std::int32_t count) override {
        ++addFacesCalls;
        handedFaces.assign(faces, faces + count);
        return addFacesStatus;
    }
    std::int32_t resetFaces() override { return 0; }
    std::int32_t histogram(std::uint8_t* out, const CropGeometry*, bool, std::int32_t) override {
        ++histogramCalls;
        if (out) std::memset(out, 7, 1024);
        return 0;
    }
    std::int32_t imageInfo(bool*, std::string*, std::string*, std::int32_t*, std::int32_t*) override {
        return -1;
    }
    std::int32_t loadThumbnail(const char*, std::int32_t size, vmplat::PlatformImage* out,
                               std::int32_t* orientation, void*) override {
        lastThumbSize = size;
        if (thumbStatus != 0) return thumbStatus;
        *out = thumb;
        if (orientation) *orientation = thumbOrientation;
        return 0;
    }
    std::int32_t renderLayerMasks(vmplat::PlatformImage* a, vmplat::PlatformImage* b, const ParamsView*,
                                  std::int32_t, std::int32_t, float aspect, std::int32_t size,
                                  std::int32_t) override {
        lastAspect = aspect;
        lastMaskSize = size;
        if (maskStatus != 0) return maskStatus;
        *a = maskA;
        *b = maskB;
        return 0;
    }
    std::int32_t releaseImage(vmplat::PlatformImage* image) override {
        releasedRecords.push_back(image);
        releasedImages.push_back(*image);
        return 0;
    }
    std::int32_t finishingCurves(std::uint8_t*, const VMRParams*, std::int32_t, std::int32_t, std::int32_t,
                                 std::int32_t) override {
        return 0;
    }
    std::int32_t imageFingerprint(std::string*) override { return -1; }
    std::int32_t suspend() override { return 0; }
    std::int32_t resume(void*, const VMRRAWParams*) override { return 0; }
    void release() override { delete this; }

private:
    ~FakePlatform() override {
        if (released_) *released_ = true;
    }
    bool* released_;
};

// An 8-bit image record over `pixels` as the platform describes its buffers.
inline vmplat::PlatformImage recordOver(std::vector<std::uint8_t>& pixels, int width, int height,
                                        int channels, bool bgr) {
    vmplat::PlatformImage im;
    im.width = width;
    im.height = height;
    im.channels = channels;
    im.stride = (width * channels + 3) / 4 * 4;
    im.hasAlpha = channels == 4;
    im.bgrOrder = bgr;
    pixels.assign(static_cast<std::size_t>(im.stride) * height, 0);
    im.planes[0] = pixels.data();
    im.planes[1] = pixels.data() + 1;
    im.planes[2] = pixels.data() + 2;
    return im;
}

}  // namespace vmtest
