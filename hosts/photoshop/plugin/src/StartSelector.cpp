// The start selector: reads the recorded parameters, loads the host image into a
// platform, shows the editor when wanted and applies the corrections into the host's
// output.
#include <cstdio>
#include <string>

#include "vmps/PluginEnvironment.h"
#include "vmps/PluginParamBlock.h"
#include "vmps/PluginState.h"

namespace vmps {

namespace {

// A platform that cannot be made means the support folder lacks the engine.
constexpr std::int16_t kPlatformUnavailable = VM_HOST_BAD_PARAMETERS;
// The host image could not be read into the platform (the host refused it or its
// buffers could not be had).
constexpr std::int16_t kImageUnavailable = VM_HOST_MEM_FULL;

vmplat::IVMRPlatform* makePlatform() {
    PluginState& s = pluginState();
    return s.platformFactory(kProductName, s.environment->supportFolder().c_str(), "unused in PS",
                             s.environment->looksFolder().c_str(), false, false);
}

void releasePlatform() {
    PluginState& s = pluginState();
    if (s.platform) s.platform->release();
    s.platform = nullptr;
}

bool acceptedMode(std::int16_t mode) {
    return mode == VM_IMAGE_MODE_RGB || mode == VM_IMAGE_MODE_RGB48 || mode == VM_IMAGE_MODE_RGB96;
}

}  // namespace

void handleStartSelector() {
    PluginState& s = pluginState();
    if (!s.environment) s.environment = new PluginEnvironment;
    VmFilterRecord* r = s.record;
    if (!vmsys::hostHasPluginMembers(r) || !acceptedMode(r->imageMode)) return;

    if (!createPluginParamBlock()) {
        setResult(VM_HOST_MEM_FULL);
        return;
    }
    PluginParamBlock* block = pluginParamBlock();
    // The entry point unlocked the data handle after the previous selector; the globals
    // are only valid while it is locked.
    PluginGlobals* globals = relockGlobals();

    bool showDialog = true, fromScript = false;
    std::string fingerprint;
    block->readDescriptor(r, globals, &showDialog, &fromScript, &fingerprint);

    s.platform = makePlatform();
    if (!s.platform) {
        setResult(kPlatformUnavailable);
        return;
    }

    std::int64_t width = r->imageSize.h, height = r->imageSize.v;
    if (vmsys::hostUses32BitCoords(r) && vmsys::bigDocumentHasImageSize(r->bigDocument)) {
        width = r->bigDocument->imageSize32.h;
        height = r->bigDocument->imageSize32.v;
    }
    setHostInRect(VmRect32{0, 0, static_cast<std::int32_t>(height), static_cast<std::int32_t>(width)});
    setHostOutRect(VmRect32{0, 0, 0, 0});
    r->inLoPlane = 0;
    r->inHiPlane = 2;
    // The raw value 1, as the platform sets its own rates before it reads.
    r->inputRate = 1;
    r->maskRate = 1;
    const VmHostErr advanced = r->advanceStateProc ? r->advanceStateProc(r->hostData) : static_cast<VmHostErr>(VM_HOST_BAD_PARAMETERS);
    setResult(advanced);
    if (advanced != VM_HOST_NO_ERR) {
        releasePlatform();
        return;
    }

    bool apply = true, imageLoaded = false;
    // The editor shows only when it is wanted and the UI library offers it; otherwise the
    // run applies without a dialog, and the platform makes nothing for display.
    const DoUIFunction doUI = showDialog ? s.environment->doUI() : nullptr;
    if (showDialog || r->depth == 8) {
        if (s.platform->openHostImage(r, block, kPreviewSize, doUI != nullptr, fingerprint.c_str()) < 0) {
            releasePlatform();
            setResult(kImageUnavailable);
            return;
        }
        imageLoaded = true;
    }
    if (imageLoaded && showDialog) {
        if (doUI) {
            apply = doUI(kProductName, s.environment->sharedFolder().c_str(), s.environment->supportFolder().c_str(),
                         fromScript, s.platform, block, findHostWindow(r));
            block->copyFacesFromPlatform(s.platform);
        }
        std::string own;
        if (s.platform->imageFingerprint(&own) == 0) fingerprint = own;
    }

    if (globals) globals->showDialog = 0;

    if (apply) {
        std::fputs("wasNotCanceled\n", stderr);
        const bool freshPlatform = !imageLoaded || (r->depth == 16 && showDialog);
        if (freshPlatform) {
            releasePlatform();
            s.platform = makePlatform();
            if (!s.platform) {
                setResult(kPlatformUnavailable);
                return;
            }
        }
        if (s.platform->applyToHost(r, block, freshPlatform, kPreviewSize, fingerprint.c_str()) < 0)
            setResult(VM_HOST_USER_CANCELED);
        return;
    }

    std::fputs("wasCanceled\n", stderr);
    block->writeDescriptor(r, s.platform);
    setResult(VM_HOST_USER_CANCELED);
    releasePlatform();
    freePluginParamBlock();
}

}  // namespace vmps
