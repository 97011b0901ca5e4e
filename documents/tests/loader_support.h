// What the loader tests share: photos made the way the imaging tests make them (a
// photo-like JPEG, a small Bayer DNG), the real platform made from the plug-in folder,
// and an instrumented platform around the real one that counts calls, holds them at a
// gate and answers scripted statuses where a real file cannot.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFuture>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "documents/SFBFacesModel.h"
#include "documents/ImageLoader.h"
#include "environment/environment.h"
#include "fixtures.h"
#include "presets/PresetFile.h"
#include "resources/resources.h"
#include "test_support.h"
#include "vmplat/imageio/RawEngine.h"
#include "vm_scratch.h"

namespace loadertest {

inline QString fromEnv(const char* name) {
    const char* value = std::getenv(name);
    return QString::fromUtf8(value ? value : "");
}

inline QString fixturePhoto(const char* name) {
    return fromEnv("VM_SOURCE_DIR") + "/platform/core/tests/data/" + name;
}

// A generated photo-like JPEG (the imaging tests' marked frame: a red block in the top
// left quarter on a gently graded grey field).
inline QString writeMarkedJpeg(const QTemporaryDir& dir, const QString& name, int width, int height) {
    const QString path = dir.filePath(name);
    if (!fixtures::writeImage(
            path.toStdString(), vmsys::codecs::ContainerFormat::Jpeg,
            fixtures::markedFrame(static_cast<uint32_t>(width), static_cast<uint32_t>(height)), {}, 0.92f))
        return QString();
    return path;
}

// The imaging tests' small Bayer DNG: a red square in the top-left quarter on grey,
// 96 x 64 stored with orientation 6 (64 x 96 upright).
inline QString writeDng(const QTemporaryDir& dir, const QString& name) {
    return QString::fromStdString(fixtures::writeDng(dir.filePath(name).toStdString()));
}

// The RAW library stand-in of the plug-in folder, loaded and handed to the environment
// for as long as this object lives.
class RawLibrary {
public:
    RawLibrary() {
        const std::string folder = fromEnv("VM_PLUGIN_DIR").toStdString();
        module_ = vmplat::imageio::loadRawSdk(folder + "/roviksdk.so",
                                              vmplat::imageio::utf8ToWide(folder + "/supportfiles"),
                                              vmplat::imageio::utf8ToWide(vmScratchDir()));
        Environment::setRawSdkHandle(module_);
    }
    ~RawLibrary() {
        Environment::setRawSdkHandle(nullptr);
        vmplat::imageio::unloadRawSdk(module_);
    }
    void* module() const { return module_; }

private:
    void* module_ = nullptr;
};

// The environment the default platform factory reads: the plug-in folder of the build.
inline void useBuildEnvironment() {
    Environment::setAppName("Velmora Test");
    Environment::setPluginFolder(fromEnv("VM_PLUGIN_DIR"));
}

inline QSharedPointer<Preset> builtInPreset(const char* name) {
    vmInitPresetResources();
    PresetCollection presets;
    QString error;
    if (!readPresetFile(":/presets/trovane.preset", true, false, presets, &error) || presets.groups.empty())
        return {};
    const QSharedPointer<Preset> found = presets.groups[0]->findPreset(name, "en");
    if (!found) return {};
    // A copy of the corrections alone: the group that owns the found one goes with the file.
    auto copy = QSharedPointer<Preset>::create();
    copy->copyParamsFrom(*found);
    return copy;
}

// --- The instrumented platform -----------------------------------------------------

// Shared by the test and every platform its factory made; outlives them all. Counters
// and scripted answers are atomics (the platform is called from pool and worker
// threads); recorded parameters are guarded by a standard mutex the thread sanitizer sees.
struct Script {
    // Which platforms the script applies to: the preview ones or the full-resolution ones.
    enum Kind { Preview = 0, Full = 1 };

    std::atomic<int> made[2] = {{0}, {0}};
    std::atomic<int> released[2] = {{0}, {0}};
    std::atomic<int> opens[2] = {{0}, {0}};
    std::atomic<int> openStatus[2] = {{0}, {0}};  // non-zero: the open fails without decoding
    std::atomic<bool> holdOpens{false};
    Semaphore openEntered, openRelease;

    // Synchronous applies at preview resolution on any platform.
    std::atomic<int> previewApplies{0};
    std::atomic<int> previewApplyStatus{0};  // answered instead of the real status when non-zero
    std::atomic<int> failNextPreviewApplies{0};
    std::atomic<bool> holdPreviewApplies{false};
    Semaphore applyEntered, applyRelease;

    // Background applies: forwarded to the real platform, or recorded with their
    // progress callback so that the test reports progress itself.
    std::atomic<bool> scriptedProgress{false};
    std::atomic<int> asyncApplies{0};

    std::mutex mutex;
    std::vector<VMRParams> previewParams;  // layer 0 of every preview apply, in order
    std::vector<VMRParams> asyncParams;
    vmplat::PlatformProgress progress = nullptr;
    void* progressContext = nullptr;

    // Progress reaches the loader through a queued signal, and the loader then reads the
    // buffers the worker filled before reporting. Qt's event queue orders the two, but the
    // thread sanitizer cannot see inside an uninstrumented Qt: the relay below marks that
    // hand-over on this key, as the Executor marks a future's.
    char progressHandOver = 0;

    std::vector<VMRParams> previewParamsSnapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return previewParams;
    }
    std::vector<VMRParams> asyncParamsSnapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return asyncParams;
    }
    // Reports progress of the last scripted background apply, as the platform's worker would.
    void report(int current, int total) {
        vmplat::PlatformProgress fn;
        void* context;
        {
            std::lock_guard<std::mutex> lock(mutex);
            fn = progress;
            context = progressContext;
        }
        ASSERT_NE(fn, nullptr) << "no background apply was recorded";
        fn(current, total, context);
    }
};

class InstrumentedPlatform final : public vmplat::IVMRPlatform {
public:
    InstrumentedPlatform(vmplat::IVMRPlatform* real, std::shared_ptr<Script> script, Script::Kind kind)
        : real_(real), script_(std::move(script)), kind_(kind) {
        ++script_->made[kind_];
    }

    std::int32_t openImage(const char* path, const ParamsView* initial, std::int32_t previewSize,
                           void* rawModule, const VMRRAWParams* rawParams) override {
        ++script_->opens[kind_];
        if (script_->holdOpens.load()) {
            script_->openEntered.release();
            script_->openRelease.acquire();
        }
        if (const int status = script_->openStatus[kind_].load()) return status;
        return real_->openImage(path, initial, previewSize, rawModule, rawParams);
    }
    std::int32_t applyParams(const ParamsView* view, vmplat::ApplyResult* result,
                             bool fullResolution) override {
        if (!fullResolution) {
            ++script_->previewApplies;
            {
                std::lock_guard<std::mutex> lock(script_->mutex);
                if (view && view->blocks) script_->previewParams.push_back(view->blocks[0]);
            }
            // Only the preview platforms: an upgrade's own applies go on meanwhile.
            if (script_->holdPreviewApplies.load() && kind_ == Script::Preview) {
                script_->applyEntered.release();
                script_->applyRelease.acquire();
            }
        }
        const std::int32_t status = real_->applyParams(view, result, fullResolution);
        if (!fullResolution) {
            if (script_->failNextPreviewApplies.load() > 0) {
                --script_->failNextPreviewApplies;
                return -1;
            }
            if (const int scripted = script_->previewApplyStatus.load()) return scripted;
        }
        return status;
    }
    std::int32_t applyParamsAsync(const ParamsView* view, vmplat::PlatformProgress progress,
                                  void* context) override {
        ++script_->asyncApplies;
        {
            std::lock_guard<std::mutex> lock(script_->mutex);
            if (view && view->blocks) script_->asyncParams.push_back(view->blocks[0]);
            if (script_->scriptedProgress.load()) {
                script_->progress = progress;
                script_->progressContext = context;
                return 0;
            }
        }
        forwardedProgress_ = progress;
        forwardedContext_ = context;
        return real_->applyParamsAsync(view, &InstrumentedPlatform::relayProgress, this);
    }

    // Plain forwarding from here on.
    std::int32_t openHostImage(VmFilterRecord* host, const ParamsView* initial, std::int32_t previewSize,
                               bool showDialog, const char* fingerprint) override {
        return real_->openHostImage(host, initial, previewSize, showDialog, fingerprint);
    }
    std::int32_t describeImage(vmplat::PlatformImage* out, bool uncorrected, bool fullResolution) override {
#ifdef VM_TSAN_ANNOTATE
        __tsan_acquire(&script_->progressHandOver);
#endif
        return real_->describeImage(out, uncorrected, fullResolution);
    }
    std::int32_t prepareHostDisplay(bool fullResolution) override {
        return real_->prepareHostDisplay(fullResolution);
    }
    std::int32_t saveImage(const char* source, const char* target, const ParamsView* view,
                           const vmplat::SaveImageOptions* options, vmplat::PlatformProgress progress,
                           void* context, void* rawModule, const VMRRAWParams* rawParams) override {
        return real_->saveImage(source, target, view, options, progress, context, rawModule, rawParams);
    }
    std::int32_t applyToHost(VmFilterRecord* host, const ParamsView* view, bool runFacePass,
                             std::int32_t previewSize, const char* fingerprint) override {
        return real_->applyToHost(host, view, runFacePass, previewSize, fingerprint);
    }
    std::int32_t lutNames(std::vector<std::string>* out) override {
        return real_->lutNames(out);
    }
    std::int32_t faces(VMR_FACE** out, std::int32_t* count) override {
        return real_->faces(out, count);
    }
    std::int32_t engineFaceRects(const void** out, std::int32_t* count) override {
        return real_->engineFaceRects(out, count);
    }
    std::int32_t updateFace(const VMR_FACE* face) override {
        return real_->updateFace(face);
    }
    std::int32_t addFaces(const VMR_FACE* faces, std::int32_t count) override {
        return real_->addFaces(faces, count);
    }
    std::int32_t resetFaces() override {
        return real_->resetFaces();
    }
    std::int32_t histogram(std::uint8_t* out, const CropGeometry* region, bool uncorrected,
                           std::int32_t smooth) override {
        return real_->histogram(out, region, uncorrected, smooth);
    }
    std::int32_t imageInfo(bool* isRaw, std::string* camera, std::string* second, std::int32_t* width,
                           std::int32_t* height) override {
        return real_->imageInfo(isRaw, camera, second, width, height);
    }
    std::int32_t loadThumbnail(const char* path, std::int32_t size, vmplat::PlatformImage* out,
                               std::int32_t* orientation, void* rawModule) override {
        return real_->loadThumbnail(path, size, out, orientation, rawModule);
    }
    std::int32_t renderLayerMasks(vmplat::PlatformImage* a, vmplat::PlatformImage* b, const ParamsView* view,
                                  std::int32_t layerA, std::int32_t layerB, float aspect, std::int32_t size,
                                  std::int32_t quality) override {
        return real_->renderLayerMasks(a, b, view, layerA, layerB, aspect, size, quality);
    }
    std::int32_t releaseImage(vmplat::PlatformImage* image) override {
        return real_->releaseImage(image);
    }
    std::int32_t finishingCurves(std::uint8_t* out, const VMRParams* block, std::int32_t a, std::int32_t b,
                                 std::int32_t highlights, std::int32_t c) override {
        return real_->finishingCurves(out, block, a, b, highlights, c);
    }
    std::int32_t imageFingerprint(std::string* out) override {
        return real_->imageFingerprint(out);
    }
    std::int32_t suspend() override {
        return real_->suspend();
    }
    std::int32_t resume(void* rawModule, const VMRRAWParams* rawParams) override {
        return real_->resume(rawModule, rawParams);
    }
    void release() override {
        delete this;
    }

private:
    static bool relayProgress(std::int32_t current, std::int32_t total, void* self) {
        auto* platform = static_cast<InstrumentedPlatform*>(self);
#ifdef VM_TSAN_ANNOTATE
        __tsan_release(&platform->script_->progressHandOver);
#endif
        return platform->forwardedProgress_(current, total, platform->forwardedContext_);
    }

    ~InstrumentedPlatform() override {
        real_->release();
        ++script_->released[kind_];
    }
    vmplat::IVMRPlatform* real_;
    std::shared_ptr<Script> script_;
    Script::Kind kind_;
    // The loader runs one background apply per platform at a time.
    vmplat::PlatformProgress forwardedProgress_ = nullptr;
    void* forwardedContext_ = nullptr;
};

// A loader factory that wraps every real platform it makes in the instrumented one.
inline ImageLoader::PlatformFactory instrumentedFactory(const std::shared_ptr<Script>& script) {
    return [script](int flags, QObject* parent) {
        const std::string plugins = fromEnv("VM_PLUGIN_DIR").toStdString();
        const std::string temp = QDir::tempPath().toStdString();
        vmplat::IVMRPlatform* real = vmplat::createPlatform(
            "Velmora Test", plugins.c_str(), temp.c_str(), vmNoLooksDir().c_str(),
            (flags & QVMRPlatform::kLowResolution) != 0, (flags & QVMRPlatform::kSkipFullResolution) != 0);
        const Script::Kind kind = (flags & QVMRPlatform::kLowResolution) ? Script::Preview : Script::Full;
        return new QVMRPlatform(new InstrumentedPlatform(real, script, kind), QVMRPlatform::Ownership::Adopt,
                                parent);
    };
}

// Turns the event loop until `done` holds, for the work on large photos, which the
// thread sanitizer slows down many times. As with waitUntil, the deadline only turns a
// hang into a failure.
inline bool waitLong(const std::function<bool()>& done) { return vmtest::waitUntil(done, 600000); }

// Declared after the loader and the documents: whatever way a test leaves, pool tasks
// that still use their platforms end before those go.
struct PoolDrain {
    ~PoolDrain() { QThreadPool::globalInstance()->waitForDone(); }
};

// Turns the event loop until the future has finished.
inline bool waitFor(const QFuture<void>& future) {
    return waitUntil([&] { return future.isFinished(); });
}

// Lets every event already posted be delivered (queued handlers included) before going on.
inline void drainPostedEvents() {
    bool reached = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&reached] { reached = true; }, Qt::QueuedConnection);
    waitUntil([&] { return reached; });
}

// Collects the warnings and debug lines the loader logs while it lives.
class LogCapture {
public:
    LogCapture() {
        current() = this;
        previous_ = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() {
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    QStringList warnings() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return warnings_;
    }
    QStringList debugs() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return debugs_;
    }

private:
    static LogCapture*& current() {
        static LogCapture* capture = nullptr;
        return capture;
    }
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& message) {
        LogCapture* c = current();
        if (!c) return;
        std::lock_guard<std::mutex> lock(c->mutex_);
        if (type == QtWarningMsg) c->warnings_.append(message);
        if (type == QtDebugMsg) c->debugs_.append(message);
    }
    mutable std::mutex mutex_;
    QStringList warnings_, debugs_;
    QtMessageHandler previous_ = nullptr;
};

}  // namespace loadertest
