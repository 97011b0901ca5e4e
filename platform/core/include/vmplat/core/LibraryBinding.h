// Run-time binding of the correction engine and the three outside libraries.
//
// Each library is loaded by path from the plug-in folder, only when its file is
// there, and its functions are resolved by name; a name the library lacks leaves its
// entry point unset and the feature that needs it is skipped. A platform refuses to
// start only when none of the four libraries loaded.
#pragma once

#include <string>

#include "vmfacelib/face_library.h"
#include "vmnoise/noise_library.h"
#include "vmr_engine.h"
#include "vmredeye/redeye_library.h"
#include "vmsys/dynlib.h"
#include "vmsys/filterhost.h"

namespace vmplat {

enum class BoundLibrary { Engine, Noise, Face, RedEye };

// The file of each library inside the plug-in folder. The only place the names are
// spelled.
const char* libraryFileName(BoundLibrary which);
std::string libraryPath(const std::string& pluginFolder, BoundLibrary which);

// One pointer per resolved export; none until resolved.
struct PlatformEntryPoints {
    // Engine, in the order they are resolved.
    void (*setFilterRecord)(VmFilterRecord*) = nullptr;
    decltype(&VMR_SetParam) setParam = nullptr;
    decltype(&VMR_Apply) apply = nullptr;
    decltype(&VMR_Calc) calc = nullptr;
    decltype(&VMR_CreateEngine) createEngine = nullptr;
    decltype(&VMR_DestroyEngine) destroyEngine = nullptr;
    decltype(&VMR_ReleaseProfile) releaseProfile = nullptr;
    decltype(&VMR_AbnormalTintDetected) abnormalTintDetected = nullptr;
    decltype(&VMR_FAEFaceCount) faeFaceCount = nullptr;
    decltype(&VMR_EnumFAEFaceRect) enumFaeFaceRect = nullptr;
    // Noise.
    VmNoiseDetectFn noiseDetect = nullptr;
    VmNoiseFilterFn noiseFilter = nullptr;
    VmNoisePrefillParamsFn prefillParams = nullptr;
    VmNoiseScaledownFn scaledownNoiseProfile = nullptr;
    // Face detection.
    VmFdDetectorCreateFn fdDetectorCreate = nullptr;
    // Red eye.
    VmReCorrectAutoFn reCorrectAuto = nullptr;
    VmReDetectAutoExFn reDetectAutoEx = nullptr;
    VmReCorrectRegionsFn reCorrectRegions = nullptr;
    VmReListNextFn reListNext = nullptr;
    VmReListInsertFn reListInsert = nullptr;
    VmReListEmptyFn reListEmpty = nullptr;
};

class LibraryBinding {
public:
    LibraryBinding() = default;
    // Destroys the engine object (when both it and VMR_DestroyEngine are there), then
    // unloads the engine, red-eye, noise and face libraries in that order.
    ~LibraryBinding();
    LibraryBinding(const LibraryBinding&) = delete;
    LibraryBinding& operator=(const LibraryBinding&) = delete;

    // Loads the noise, engine, face-detection and red-eye libraries in that order,
    // each when a file exists at its path, resolves their functions and creates the
    // engine object when VMR_CreateEngine is there. True when any library loaded.
    // A binding is made once; a second call answers false and changes nothing.
    bool bind(const std::string& pluginFolder);

    const PlatformEntryPoints& entry() const { return entry_; }
    VMRENGINE* engine() const { return engine_; }
    bool loaded(BoundLibrary which) const;
    bool anyLoaded() const;
    // Why a library whose file was present did not load (empty when it did, or when
    // there was no file).
    const std::string& loadError(BoundLibrary which) const;

private:
    vmsys::DynamicLibrary& module(BoundLibrary which);
    const vmsys::DynamicLibrary& module(BoundLibrary which) const;

    bool bound_ = false;
    vmsys::DynamicLibrary engineLibrary_;
    vmsys::DynamicLibrary noiseLibrary_;
    vmsys::DynamicLibrary faceLibrary_;
    vmsys::DynamicLibrary redEyeLibrary_;
    PlatformEntryPoints entry_;
    VMRENGINE* engine_ = nullptr;
};

}  // namespace vmplat
