/*
 * Loads up to four shared libraries from the plugin folder, looks up their exported functions by
 * name and keeps the pointers in one table, together with an engine instance created through that
 * table. bind does this work once per object: it loads the files that exist, then fills the slots
 * of each library that loaded. The destructor goes the other way, from the engine to the table to
 * the libraries.
 */
#include "vmplat/core/LibraryBinding.h"

namespace vmplat {

const char* libraryFileName(BoundLibrary which) {
    switch (which) {
        case BoundLibrary::Engine:
            return "libVelmoraPro64.so";
        case BoundLibrary::Noise:
            return "libVMRNoise18.so";
        case BoundLibrary::Face:
            return "libFace.so";
        case BoundLibrary::RedEye:
            return "libredeye.so";
    }
    return "";
}

// The slash is added only when needed: "/opt/plug" and "/opt/plug/" both give
// "/opt/plug/libFace.so" for Face. An empty folder gives the bare file name, not a path at the
// root.
std::string libraryPath(const std::string& pluginFolder, BoundLibrary which) {
    std::string path = pluginFolder;
    if (!path.empty() && path.back() != '/') path += '/';
    return path + libraryFileName(which);
}

vmsys::DynamicLibrary& LibraryBinding::module(BoundLibrary which) {
    switch (which) {
        case BoundLibrary::Engine:
            return engineLibrary_;
        case BoundLibrary::Noise:
            return noiseLibrary_;
        case BoundLibrary::Face:
            return faceLibrary_;
        case BoundLibrary::RedEye:
            break;
    }
    // RedEye lands here, as would a value outside the enumeration, so a reference is returned on
    // every path.
    return redEyeLibrary_;
}

// Casting const away lets both overloads share one switch; this holds as long as the other
// overload only picks a member and changes nothing.
const vmsys::DynamicLibrary& LibraryBinding::module(BoundLibrary which) const {
    return const_cast<LibraryBinding*>(this)->module(which);
}

bool LibraryBinding::loaded(BoundLibrary which) const {
    return module(which).loaded();
}

bool LibraryBinding::anyLoaded() const {
    return engineLibrary_.loaded() || noiseLibrary_.loaded() || faceLibrary_.loaded() ||
           redEyeLibrary_.loaded();
}

const std::string& LibraryBinding::loadError(BoundLibrary which) const {
    return module(which).lastError();
}

namespace {

// Fn is deduced from the slot, so the type declared in the entry table decides how the symbol is
// called.
template <typename Fn>
void resolve(const vmsys::DynamicLibrary& lib, const char* name, Fn& slot) {
    slot = lib.function<Fn>(name);
}

}  // namespace

// True means at least one library loaded, not that each symbol was found, so callers test a slot
// before calling it. A second call returns false and changes nothing, even if the first loaded
// nothing.
bool LibraryBinding::bind(const std::string& pluginFolder) {
    if (bound_) return false;
    bound_ = true;
    entry_ = PlatformEntryPoints{};
    engine_ = nullptr;

    for (BoundLibrary which :
         {BoundLibrary::Noise, BoundLibrary::Engine, BoundLibrary::Face, BoundLibrary::RedEye}) {
        const std::string path = libraryPath(pluginFolder, which);
        // An absent file is passed over and the remaining libraries are still tried.
        if (vmsys::fileExists(path)) module(which).load(path);
    }

    if (engineLibrary_.loaded()) {
        resolve(engineLibrary_, "_SetFilterRecord", entry_.setFilterRecord);
        resolve(engineLibrary_, "VMR_SetParam", entry_.setParam);
        resolve(engineLibrary_, "VMR_Apply", entry_.apply);
        resolve(engineLibrary_, "VMR_Calc", entry_.calc);
        resolve(engineLibrary_, "VMR_CreateEngine", entry_.createEngine);
        resolve(engineLibrary_, "VMR_DestroyEngine", entry_.destroyEngine);
        resolve(engineLibrary_, "VMR_ReleaseProfile", entry_.releaseProfile);
        resolve(engineLibrary_, "VMR_AbnormalTintDetected", entry_.abnormalTintDetected);
        resolve(engineLibrary_, "VMR_FAEFaceCount", entry_.faeFaceCount);
        resolve(engineLibrary_, "VMR_EnumFAEFaceRect", entry_.enumFaeFaceRect);
        // A null engine_ afterwards means the library, its create function or the creation itself
        // was not available.
        if (entry_.createEngine) engine_ = entry_.createEngine();
    }
    if (noiseLibrary_.loaded()) {
        resolve(noiseLibrary_, "NoiseDetect", entry_.noiseDetect);
        resolve(noiseLibrary_, "NoiseFilter", entry_.noiseFilter);
        resolve(noiseLibrary_, "PrefillParams", entry_.prefillParams);
        resolve(noiseLibrary_, "ScaledownNoiseProfile", entry_.scaledownNoiseProfile);
    }
    if (faceLibrary_.loaded()) resolve(faceLibrary_, "FdDetectorCreate", entry_.fdDetectorCreate);
    if (redEyeLibrary_.loaded()) {
        resolve(redEyeLibrary_, "ReCorrectAuto", entry_.reCorrectAuto);
        resolve(redEyeLibrary_, "ReDetectAutoEx", entry_.reDetectAutoEx);
        resolve(redEyeLibrary_, "ReCorrectRegions", entry_.reCorrectRegions);
        resolve(redEyeLibrary_, "ReListNext", entry_.reListNext);
        resolve(redEyeLibrary_, "ReListInsert", entry_.reListInsert);
        resolve(redEyeLibrary_, "ReListEmpty", entry_.reListEmpty);
    }
    return anyLoaded();
}

LibraryBinding::~LibraryBinding() {
    // The destroy function is code inside the engine library, so it has to run before the unload
    // below.
    if (engine_ && entry_.destroyEngine) entry_.destroyEngine(engine_);
    engine_ = nullptr;
    // The entry points die with their libraries.
    entry_ = PlatformEntryPoints{};
    engineLibrary_.unload();
    redEyeLibrary_.unload();
    noiseLibrary_.unload();
    faceLibrary_.unload();
}

}  // namespace vmplat
