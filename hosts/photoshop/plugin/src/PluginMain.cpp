// The filter's entry point, its small selectors and the host's rectangles.
#include <cstdio>

#include "vmps/PluginEnvironment.h"
#include "vmps/PluginParamBlock.h"
#include "vmps/PluginState.h"

namespace vmps {

namespace {

// Shared by the selector handlers. The data, result and record pointers are replaced on each call
// of pluginMain, while environment and platform carry over from one selector to the next.
PluginState g_state;

// Null unless all four procedures are present, so callers need one test before they allocate, lock
// or unlock.
VmHandleProcs* handleProcs() {
    VmFilterRecord* r = g_state.record;
    if (!vmsys::hostHasPluginMembers(r) || !r->handleProcs) return nullptr;
    VmHandleProcs* p = r->handleProcs;
    return p->newProc && p->disposeProc && p->lockProc && p->unlockProc ? p : nullptr;
}

VmHandle dataHandle() {
    return g_state.data ? reinterpret_cast<VmHandle>(*g_state.data) : nullptr;
}

VmHandle parametersHandle() {
    return vmsys::hostHasPluginMembers(g_state.record) ? g_state.record->parameters : nullptr;
}

void unlockHandle(VmHandle h) {
    VmHandleProcs* p = handleProcs();
    if (h && p) p->unlockProc(p->hostData, h);
}

// Steps shared by the parameters and prepare selectors: make the handles that are
// missing.
void allocateMissingHandles() {
    VmHandleProcs* p = handleProcs();
    if (!p) {
        setResult(VM_HOST_BAD_PARAMETERS);
        return;
    }
    if (!parametersHandle()) {
        VmHandle h = p->newProc(p->hostData, kParametersHandleSize);
        if (h)
            g_state.record->parameters = h;
        else
            setResult(VM_HOST_MEM_FULL);
    }
    if (g_state.data && !dataHandle()) {
        VmHandle h = p->newProc(p->hostData, static_cast<std::int32_t>(sizeof(PluginGlobals)));
        if (h)
            *g_state.data = reinterpret_cast<std::intptr_t>(h);
        else
            setResult(VM_HOST_MEM_FULL);
    }
}

void lockAndResetGlobals() {
    // After a failed allocation lockPluginGlobals could replace VM_HOST_MEM_FULL with
    // VM_HOST_BAD_PARAMETERS, so an earlier error ends the step here.
    if (g_state.result && *g_state.result != 0) return;
    lockPluginGlobals();
    if (!g_state.globals) return;
    // handleStartSelector sets this to 0 once a run has got past loading and the editor.
    g_state.globals->showDialog = 1;
    for (std::uint64_t& c : g_state.globals->cleared) c = 0;
}

void setHostRect(vmsys::HostRect which, const VmRect32& r) {
    vmsys::setHostRect(g_state.record, which, r);
}

}  // namespace

PluginState& pluginState() {
    return g_state;
}

void setResult(std::int16_t code) {
    if (g_state.result) *g_state.result = code;
}

void setHostInRect(const VmRect32& r) {
    setHostRect(vmsys::HostRect::Input, r);
}
void setHostOutRect(const VmRect32& r) {
    setHostRect(vmsys::HostRect::Output, r);
}
void setHostMaskRect(const VmRect32& r) {
    setHostRect(vmsys::HostRect::Mask, r);
}

void lockPluginGlobals() {
    // Cleared first, so that a failure below leaves null instead of a pointer into memory that may
    // no longer be locked.
    g_state.globals = nullptr;
    VmHandleProcs* p = handleProcs();
    if (!p || !parametersHandle() || !dataHandle()) {
        setResult(VM_HOST_BAD_PARAMETERS);
        return;
    }
    auto* mem = p->lockProc(p->hostData, dataHandle(), 1);
    if (!mem) {
        setResult(VM_HOST_MEM_FULL);
        return;
    }
    g_state.globals = reinterpret_cast<PluginGlobals*>(mem);
}

// Unlike lockPluginGlobals, this reports no error and does not ask for a parameters handle; the
// caller has to cope with null.
PluginGlobals* relockGlobals() {
    g_state.globals = nullptr;
    VmHandleProcs* p = handleProcs();
    if (p && dataHandle()) g_state.globals = reinterpret_cast<PluginGlobals*>(p->lockProc(p->hostData, dataHandle(), 1));
    return g_state.globals;
}

// Twice width x height x planes, capped at INT32_MAX, and 0 when a factor is not positive. 6000 x
// 4000 with 3 planes runs through 12000 and 48000000 to 144000000.
std::int32_t memoryNeed(std::int64_t width, std::int64_t height, std::int64_t planes) {
    if (width <= 0 || height <= 0 || planes <= 0) return 0;
    // Each factor fits 32 bits, so the product of the first three fits 64 bits only
    // after a check; clamp as soon as the running product leaves the 32-bit range.
    std::int64_t need = 2 * width;
    for (std::int64_t f : {height, planes}) {
        // Dividing tests the product without forming it: 30000 x 30000 x 3 reaches 1800000000
        // after the height, which is above INT32_MAX / 3 = 715827882, so the cap is returned.
        if (need > INT32_MAX / f) return INT32_MAX;
        need *= f;
    }
    return need > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(need);
}

void handleParametersSelector() {
    allocateMissingHandles();
    lockAndResetGlobals();
}

void handlePrepareSelector() {
    // With both handles in place the globals keep their contents, showDialog included; if either
    // is missing, the globals are reset after the allocation.
    if (parametersHandle() && dataHandle()) {
        lockPluginGlobals();
    } else {
        allocateMissingHandles();
        lockAndResetGlobals();
    }
    VmFilterRecord* r = g_state.record;
    if (!vmsys::hostHasPluginMembers(r)) return;
    r->bufferSpace = 0;
    std::int64_t width = r->imageSize.h, height = r->imageSize.v;
    if (vmsys::hostUses32BitCoords(r) && vmsys::bigDocumentHasImageSize(r->bigDocument)) {
        width = r->bigDocument->imageSize32.h;
        height = r->bigDocument->imageSize32.v;
    }
    // A selection counts as one more plane, so three planes with a mask are reckoned as 4.
    const std::int64_t planes = static_cast<std::int64_t>(r->planes) + (r->maskData ? 1 : 0);
    const std::int32_t need = memoryNeed(width, height, planes);
    if (r->maxSpace > need) r->maxSpace = need;
}

// Empty rectangles tell the host that nothing more is to be transferred, which ends its series of
// continue calls.
void handleContinueSelector() {
    const VmRect32 none{0, 0, 0, 0};
    setHostInRect(none);
    setHostOutRect(none);
    setHostMaskRect(none);
}

void handleFinishSelector() {
    unlockHandle(dataHandle());
    unlockHandle(parametersHandle());
    g_state.globals = nullptr;
    // The descriptor is written with the platform's help, so that comes before the release, and
    // the parameter block goes last. After a cancelled start both are gone already and nothing is
    // written here.
    if (g_state.platform) {
        if (PluginParamBlock* b = pluginParamBlock()) b->writeDescriptor(g_state.record, g_state.platform);
        g_state.platform->release();
        g_state.platform = nullptr;
    }
    freePluginParamBlock();
}

void handleAboutSelector() {
    if (!g_state.environment) g_state.environment = new PluginEnvironment;
    DoAboutFunction about = g_state.environment->doAbout();
    if (!about) return;
    // The about record carries no filter record, so the window comes from the list of
    // this process's windows.
    about(kProductName, g_state.environment->sharedFolder().c_str(), g_state.environment->supportFolder().c_str(),
          kVersionText, findHostWindow(nullptr));
}

void pluginMain(std::int16_t selector, void* record, std::intptr_t* data, std::int16_t* result) {
    PluginState& s = pluginState();
    s.data = data;
    s.result = result;
    if (selector == VM_SELECTOR_ABOUT) {
        // The about call brings a different record type, so the filter record pointer is cleared
        // and no helper can read one left from an earlier call.
        s.record = nullptr;
        s.aboutRecord = static_cast<VmAboutRecord*>(record);
        s.basicSuite = s.aboutRecord ? s.aboutRecord->basicSuite : nullptr;
        handleAboutSelector();
        return;
    }
    s.record = static_cast<VmFilterRecord*>(record);
    s.aboutRecord = nullptr;
    if (vmsys::hostHasPluginMembers(s.record)) {
        s.basicSuite = s.record->basicSuite;
        VmBigDocument* big = s.record->bigDocument;
        // structSize says how much of the structure the host provides; the flag is written only
        // when it reaches the rectangles.
        if (big && big->structSize >= vmsys::kBigDocumentRectsSize) big->coords32 = 1;
    }
    switch (selector) {
        case VM_SELECTOR_PARAMETERS:
            handleParametersSelector();
            break;
        case VM_SELECTOR_PREPARE:
            handlePrepareSelector();
            break;
        case VM_SELECTOR_START:
            handleStartSelector();
            break;
        case VM_SELECTOR_CONTINUE:
            handleContinueSelector();
            break;
        case VM_SELECTOR_FINISH:
            handleFinishSelector();
            break;
        default:
            break;
    }
    unlockHandle(reinterpret_cast<VmHandle>(data ? *data : 0));
    if (vmsys::hostHasPluginMembers(s.record)) unlockHandle(s.record->parameters);
    // The pointer leads into the data handle unlocked above; the start selector gets a new one
    // from relockGlobals.
    s.globals = nullptr;
}

}  // namespace vmps
