// A platform that answers every call as a platform without anything to do would: the
// base of the test platforms, which answer for real only the calls their tests script.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vmplat/core/IVMRPlatform.h"

namespace testplatform {

// Gives fixed answers with no state behind them: 0 where a call can pass as done, -1 where the
// caller would need a result such as pixels, faces or a saved file. Parameters are unnamed because
// none is read or written, so output arguments keep whatever the caller put there and the status
// must be checked first. A derived platform overrides single calls and inherits the rest.
class StubPlatform : public vmplat::IVMRPlatform {
public:
    std::int32_t openImage(const char*, const ParamsView*, std::int32_t, void*, const VMRRAWParams*) override {
        return 0;
    }
    std::int32_t openHostImage(VmFilterRecord*, const ParamsView*, std::int32_t, bool, const char*) override {
        return -1;
    }
    // Opening reports 0 yet this reports -1, so a test that needs a picture must override this
    // call too, as FacesPlatform does.
    std::int32_t describeImage(vmplat::PlatformImage*, bool, bool) override { return -1; }
    std::int32_t applyParams(const ParamsView*, vmplat::ApplyResult*, bool) override { return 0; }
    // Returns 0 without ever invoking the progress callback; a test that waits for one has to
    // override this.
    std::int32_t applyParamsAsync(const ParamsView*, vmplat::PlatformProgress, void*) override { return 0; }
    std::int32_t prepareHostDisplay(bool) override { return 0; }
    std::int32_t saveImage(const char*, const char*, const ParamsView*, const vmplat::SaveImageOptions*,
                           vmplat::PlatformProgress, void*, void*, const VMRRAWParams*) override {
        return -1;
    }
    std::int32_t applyToHost(VmFilterRecord*, const ParamsView*, bool, std::int32_t, const char*) override {
        return -1;
    }
    // Status 0 with the vector untouched: a list passed in empty stays empty, which reads as
    // having no names rather than as a failure.
    std::int32_t lutNames(std::vector<std::string>*) override { return 0; }
    std::int32_t faces(VMR_FACE**, std::int32_t*) override { return -1; }
    std::int32_t engineFaceRects(const void**, std::int32_t*) override { return -1; }
    std::int32_t updateFace(const VMR_FACE*) override { return 0; }
    std::int32_t addFaces(const VMR_FACE*, std::int32_t) override { return -1; }
    std::int32_t resetFaces() override { return 0; }
    std::int32_t histogram(std::uint8_t*, const CropGeometry*, bool, std::int32_t) override { return -1; }
    std::int32_t imageInfo(bool*, std::string*, std::string*, std::int32_t*, std::int32_t*) override { return -1; }
    std::int32_t loadThumbnail(const char*, std::int32_t, vmplat::PlatformImage*, std::int32_t*, void*) override {
        return -1;
    }
    std::int32_t renderLayerMasks(vmplat::PlatformImage*, vmplat::PlatformImage*, const ParamsView*, std::int32_t,
                                  std::int32_t, float, std::int32_t, std::int32_t) override {
        return -1;
    }
    // Frees nothing, which suits a derived platform that hands out pointers into its own picture,
    // as FacesPlatform does with its planes.
    std::int32_t releaseImage(vmplat::PlatformImage*) override { return 0; }
    std::int32_t finishingCurves(std::uint8_t*, const VMRParams*, std::int32_t, std::int32_t, std::int32_t,
                                 std::int32_t) override {
        return -1;
    }
    std::int32_t imageFingerprint(std::string*) override { return -1; }
    std::int32_t suspend() override { return 0; }
    std::int32_t resume(void*, const VMRRAWParams*) override { return 0; }
    // Owned by the test.
    void release() override {}

protected:
    // Protected, so nobody can delete through a StubPlatform pointer or create a bare one as a
    // local; a derived class makes its own destructor public.
    ~StubPlatform() override = default;
};

}  // namespace testplatform
