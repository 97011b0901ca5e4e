#include "vmplat/core/VMRPlatformWin.h"

#include "retouchkit/face_records.h"
#include "vmplat/qt/VmrFace.h"

// The platform hands the kit's own face records out as its face records.
static_assert(sizeof(VMR_FACE) == sizeof(vmrk::VMR_FACE) && offsetof(VMR_FACE, eye1X) == offsetof(vmrk::VMR_FACE, leftEye) &&
                  offsetof(VMR_FACE, landmarks) == offsetof(vmrk::VMR_FACE, landmarks) &&
                  offsetof(VMR_FACE, landmarkCount) == offsetof(vmrk::VMR_FACE, landmarkCount),
              "platform and kit face records must agree");

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "vmplat/core/DisplayFill.h"
#include "vmplat/core/HostImage.h"
#include "vmplat/geometry/geometry.h"
#include "vmplat/geometry/mask_preview.h"
#include "vmplat/geometry/thumbnail.h"
#include "vmplat/imageio/Decode.h"
#include "vmplat/imageio/RawEngine.h"
#include "vmplat/imageio/Save.h"
#include "vmplat/lut/histogram.h"
#include "vmplat/lut/tone_curve.h"
#include "vmplat/passes/engine_pass.h"
#include "vmplat/passes/pixel_passes.h"
#include "vmplat/passes/redeye_pass.h"
#include "vmsys/blocks.h"
#include "vmsys/colour.h"
#include "vmsys/threads.h"

namespace vmplat {

namespace {

// The longer side of the preview a save's red-eye search runs on: the size the editors open.
constexpr std::int32_t kSavePreviewSize = 1200;

std::atomic<bool> g_cloneAnalysisInheritance{true};

// Face records (kFaceRecordBytes each) of an image whose longer side is `from`, moved
// onto its longer side `to`.
void scaleFaces(std::vector<std::uint8_t>& records, std::int32_t to, std::int32_t from) {
    if (to == from) return;
    for (std::size_t at = 0; at + sizeof(VMR_FACE) <= records.size(); at += sizeof(VMR_FACE)) {
        VMR_FACE face;
        std::memcpy(&face, records.data() + at, sizeof face);
        scaleFaceRecord(face, to, from);
        std::memcpy(records.data() + at, &face, sizeof face);
    }
}

// The face pass runs on its worker only when the caller is the process's first
// thread (the GUI thread); a worker-pool caller runs it at once instead.
bool onFirstProcessThread() {
    return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid();
}

bool copyIntoBuffer(const imageio::ImageBuffer& from, PixelBuffer& to) {
    if (from.empty()) return true;
    if (from.byteCount > static_cast<std::uint64_t>(INT32_MAX) ||
        !to.allocate(nullptr, static_cast<std::int64_t>(from.byteCount)))
        return false;
    std::memcpy(to.pixels, from.pixels.data(), static_cast<std::size_t>(from.byteCount));
    to.bitsPerSample = static_cast<std::uint8_t>(from.bitsPerSample);
    to.channels = static_cast<std::uint8_t>(from.channels);
    to.width = from.width;
    to.height = from.height;
    to.stride = from.stride;
    to.displayReady = true;
    return true;
}

// The outside face-detection library's own small copy of an image: 320 pixels wide, drawn
// from the preview.
bool drawFaceLibraryImage(const imageio::ImageBuffer& preview, PixelBuffer& out) {
    constexpr std::int32_t kWidth = 320;
    if (preview.empty() || preview.width < 1) return true;
    const auto height =
        static_cast<std::int32_t>(static_cast<std::int64_t>(preview.height) * kWidth / preview.width);
    imageio::ImageBuffer small;
    return height >= 1 && imageio::resampleImage(preview, kWidth, height, imageio::Filter::Cubic, small) &&
           copyIntoBuffer(small, out);
}

// Hands a block the platform allocated out as an image record it tracks.
bool handOut(AllocatedImages& images, const std::uint8_t* pixels, std::int64_t bytes, std::int32_t width,
             std::int32_t height, std::int32_t stride, std::int32_t channels, bool bgr, PlatformImage& out) {
    std::uint8_t* plane = AllocatedImages::allocatePlane(bytes);
    if (!plane) return false;
    std::memcpy(plane, pixels, static_cast<std::size_t>(bytes));
    out = PlatformImage{};
    out.sampleType = 0;
    out.width = width;
    out.height = height;
    out.stride = stride;
    out.channels = channels;
    out.hasAlpha = channels == 4;
    out.bgrOrder = bgr;
    out.planes[0] = plane;
    images.add(out);
    return true;
}

WorkImage workImageOf(const PixelBuffer& b) {
    WorkImage w;
    w.sampleType = b.bitsPerSample == 16 ? 1 : 0;
    w.width = b.width;
    w.height = b.height;
    w.stride = b.stride;
    w.bytesPerPixel = b.channels * b.bitsPerSample / 8;
    w.data = b.pixels;
    return w;
}

WorkImage workImageOf(imageio::ImageBuffer& b) {
    WorkImage w;
    w.sampleType = b.bitsPerSample == 16 ? 1 : 0;
    w.width = b.width;
    w.height = b.height;
    w.stride = b.stride;
    w.bytesPerPixel = b.pixelBytes();
    w.data = b.pixels.data();
    return w;
}

std::int64_t imageBytes(const WorkImage& w) {
    return static_cast<std::int64_t>(w.stride) * w.height;
}

// The steps of a face pass: the engine's analysis, the noise and red-eye searches, the
// kit's analysis. They read the same pixels and each fills a part of the face context of
// its own (the kit's under its own mutex), so they run side by side, the engine's analysis
// (its face scan above all) and the kit's beside the searches, and the pass takes as long
// as its longest step instead of their sum. They run as three bands of the process's pool,
// as many at once as the processor count allows (one at a time for a save beside as many
// others as there are cores): the calling thread takes part, and a helper that cannot be had
// (busy, or its thread would not start) leaves its step to the calling thread. A host's
// callbacks are made for one caller at a time: in host mode the steps reach its buffer
// suite through SerialHostBuffers.
class FaceSteps {
public:
    template <typename Engine, typename Searches, typename Kit>
    void run(Engine engine, Searches searches, Kit kit) {
        // An exception of one step comes back here once the others have ended.
        vmsys::runBands(
            3,
            [&](int step) {
                if (step == 0)
                    engine();
                else if (step == 1)
                    searches();
                else
                    kit();
            });
    }
};

}  // namespace

VMRPlatformWin::VMRPlatformWin() = default;

VMRPlatformWin::~VMRPlatformWin() {
    // Workers first: their threads use everything else.
    applier_.reset();
    faceWorker_.reset();
}

bool VMRPlatformWin::bindLibraries(const std::string& applicationName, const std::string& pluginFolder,
                                   const std::string& tempFolder, const std::string& looksFolder,
                                   VmFilterRecord* host, bool lowResolution, bool skipFullResolution) {
    applicationName_ = applicationName;
    tempFolder_ = tempFolder;
    pluginFolder_ = pluginFolder;
    looksFolder_ = looksFolder;
    filterRecord_ = host;
    if (host) hostBuffers(host);
    imagePath_.clear();
    previewSize_ = 1200;
    cleanedUp_ = false;
    lowResolutionMode_ = lowResolution;
    skipFullResolution_ = lowResolution && skipFullResolution;

    const bool anyLoaded = binding_.bind(pluginFolder);

    // The output profiles of saves. A file that is missing, unreadable or no usable
    // profile leaves the built-in space (the bytes the build writes there), so that a
    // save in ProPhoto or Adobe RGB still converts its pixels and says so in the file.
    namespace colour = vmsys::colour;
    auto readProfile = [&pluginFolder](colour::StandardProfile which, std::vector<std::uint8_t>& out) {
        if (!colour::readProfileFile(out, colour::profilePath(pluginFolder, static_cast<int>(which))) ||
            !colour::isUsableRgbProfile(out))
            out = colour::buildProfile(which);
    };
    readProfile(colour::StandardProfile::ProPhoto, proPhotoProfile_);
    readProfile(colour::StandardProfile::AdobeCompatible, adobeRgbProfile_);

    stopRequested_ = false;
    hostFingerprint_.clear();
    resultCache_ = ApplyResult{};
    faceWorker_ = std::make_unique<PlatformWorker>([this] { facePass(); });
    applier_ =
        std::make_unique<Applier>(stopRequested_, [this](Applier::Request& r, const std::atomic<bool>&) {
            processCore(*r.set, nullptr, true, r.progress, r.context);
        });
    lutStore_ = std::make_unique<LutStore>(pluginFolder, looksFolder);
    lutStore_->scanLookupTables(false);
    lutStore_->scanLookupTables(true);
    return anyLoaded;
}

bool VMRPlatformWin::bindClone(VMRPlatformWin& source, bool lowResolution, bool skipFullResolution) {
    const bool low = source.lowResolutionMode_ || lowResolution;
    if (!bindLibraries(source.applicationName_, source.pluginFolder_, source.tempFolder_, source.looksFolder_,
                       source.filterRecord_, low, skipFullResolution))
        return false;
    imagePath_ = source.imagePath_;
    if (filterRecord_) {
        std::lock_guard<std::mutex> hold(source.clonesMutex_);
        source.clones_.push_back(this);
        cloneSource_ = &source;
    }
    freshSets(nullptr);
    isoSpeed_ = -1;
    cameraText_.clear();
    flashNotFired_ = false;
    if (filterRecord_ && binding_.entry().setFilterRecord) binding_.entry().setFilterRecord(filterRecord_);
    // The source's face pass may still read, or (low resolution) release, its pixels.
    if (source.faceWorker_) source.faceWorker_->wait();
    if (!sourcePreview_.copyFrom(source.sourcePreview_, bufferHost())) return false;
    if (!lowResolutionMode_ && !sourceFull_.copyFrom(source.sourceFull_, bufferHost())) return false;
    sourceWidth_ = source.sourceWidth_;
    sourceHeight_ = source.sourceHeight_;
    // The screen is the source's: its transform serves the clone too.
    if (!filterRecord_ && source.screenTransform())
        std::call_once(screenTransformRead_, [&] { screenTransform_ = source.screenTransform_; });
    makeDisplayBuffers();
    // The engine's analysis (its face scan above all) depends only on the pixels and on
    // the application name, which the clone shares with its source: when the source's
    // last face pass analysed the same buffer the clone is about to analyse, its result
    // is taken over instead of scanning the copy again. A host's passes stay its own.
    const bool clonePassSeesFull = sourceFull_.hasPixels();
    if (g_cloneAnalysisInheritance && !filterRecord_ && source.faceContext_ &&
        source.facePassSawFull_ == clonePassSeesFull)
        inheritedFindings_ = std::make_unique<EngineFindings>(source.faceContext_->engineFindings());
    startFacePass();
    return true;
}

void VMRPlatformWin::setCloneAnalysisInheritance(bool on) {
    g_cloneAnalysisInheritance = on;
}

IVMRPlatform* createPlatform(const char* applicationName, const char* pluginFolder, const char* tempFolder,
                             const char* looksFolder, bool lowResolution, bool skipFullResolution) {
    auto* p = new VMRPlatformWin;
    if (!p->bindLibraries(applicationName ? applicationName : "", pluginFolder ? pluginFolder : "",
                          tempFolder ? tempFolder : "", looksFolder ? looksFolder : "", nullptr,
                          lowResolution, skipFullResolution)) {
        p->release();
        return nullptr;
    }
    return p;
}

IVMRPlatform* clonePlatform(IVMRPlatform* source, bool lowResolution, bool skipFullResolution) {
    auto* s = dynamic_cast<VMRPlatformWin*>(source);
    if (!s) return nullptr;
    auto* p = new VMRPlatformWin;
    if (!p->bindClone(*s, lowResolution, skipFullResolution)) {
        p->release();
        return nullptr;
    }
    return p;
}

std::size_t VMRPlatformWin::cloneCount() const {
    std::lock_guard<std::mutex> hold(clonesMutex_);
    return clones_.size();
}

void VMRPlatformWin::freshSets(const ParamsView* initial) {
    lastPreviewSet_ = std::make_unique<PlatformParamSet>(4);
    lastFullSet_ = std::make_unique<PlatformParamSet>(4);
    initialSet_ = std::make_unique<PlatformParamSet>(4);
    if (initial) initialSet_->fromView(*initial);
}

void VMRPlatformWin::stopAll() {
    stopRequested_ = true;
    // A request nobody took yet would otherwise start on buffers about to go.
    if (applier_) applier_->dropPending();
    if (faceWorker_) faceWorker_->wait();
    if (applier_) applier_->waitIdle();
    lastPreviewSet_.reset();
    lastFullSet_.reset();
    initialSet_.reset();
    resultCache_.valid = 0;
    faceContext_.reset();
    for (PixelBuffer* b :
         {&sourcePreview_, &displayPreviewOriginal_, &displayPreviewCorrected_, &faceLibraryImage_,
          &sourceFull_, &displayFullOriginal_, &displayFullCorrected_, &screenPreviewOriginal_,
          &screenPreviewCorrected_, &screenFullOriginal_, &screenFullCorrected_})
        b->release(bufferHost());
}

void VMRPlatformWin::waitForWorkers() {
    if (faceWorker_) faceWorker_->wait();
    stopRequested_ = true;
    if (applier_) applier_->waitIdle();
}

void VMRPlatformWin::releaseFullResolution() {
    for (PixelBuffer* b : {&sourceFull_, &displayFullOriginal_, &displayFullCorrected_, &screenFullOriginal_,
                           &screenFullCorrected_})
        b->release(bufferHost());
}

void VMRPlatformWin::facePass() {
    // The full-resolution image when there is one, else the preview.
    const PixelBuffer& first = sourceFull_.hasPixels() ? sourceFull_ : sourcePreview_;
    auto context = std::make_unique<FaceContext>(binding_.entry(), binding_.engine());
    std::unique_ptr<EngineFindings> inherited = std::move(inheritedFindings_);
    // A failed analysis still leaves a context: the image is then corrected without the
    // engine.
    if (first.hasPixels()) {
        const WorkImage image = workImageOf(first);
        // Red eyes are searched on the preview and reported for both sizes; a photo whose
        // flash did not fire has none to find.
        const WorkImage preview = sourcePreview_.hasPixels() ? workImageOf(sourcePreview_) : image;
        FaceContext& faces = *context;
        // A clone's inherited analysis counts only for the image it was made of.
        if (inherited && inherited->fingerprint != vmplat::imageFingerprint(image)) inherited.reset();
        if (inherited) faces.adoptEngineFindings(*inherited);
        if (faceLibraryImage_.hasPixels()) faces.setFaceLibraryImage(workImageOf(faceLibraryImage_));
        VmFilterRecord* host = bufferHost();
        FaceSteps steps;
        steps.run(
            [&] {
                if (!inherited) faces.analyse(image, true, analysisFlagsFor(applicationName_), host);
            },
            [&] {
                faces.detectNoise(image, true, isoSpeed_, cameraText_, host);
                if (!flashNotFired_) faces.detectRedEyes(image, preview, true);
            },
            [&] {
                // The faces the user placed earlier count in host mode only for the same
                // image. The engine's step sets the context's fingerprint beside this one:
                // the kit works it out from the pixels itself.
                const PlatformParamSet* initial = initialSet_.get();
                const bool userFaces =
                    initial && initial->faceCount > 0 &&
                    (!filterRecord_ || fingerprintMatches(hostFingerprint_, vmplat::imageFingerprint(image)));
                faces.kitAnalyse(
                    image, true, true,
                    userFaces ? reinterpret_cast<const vmrk::VMR_FACE*>(initial->faces.data()) : nullptr,
                    userFaces ? initial->faceCount : 0);
            });
        // The engine keeps the record it was handed for later work buffers: from now on the
        // host's own, as before the pass.
        if (filterRecord_ && binding_.entry().setFilterRecord) binding_.entry().setFilterRecord(filterRecord_);
    }
    faceContext_ = std::move(context);
    facePassSawFull_ = &first == &sourceFull_;
    // Without an editor nothing reads the full-size pixels after the face pass (the apply
    // reads the host's input again): their block goes back to the host.
    if (hostWithoutEditor_) sourceFull_.release(bufferHost());
    // The full-resolution pixels of a low-resolution platform served the face pass only.
    if (lowResolutionMode_) releaseFullResolution();
}

void VMRPlatformWin::startFacePass() {
    if (onFirstProcessThread()) {
        faceWorker_->start();
    } else {
        facePass();
    }
}

const vmsys::colour::Transform* VMRPlatformWin::screenTransform() {
    // A host shows the image through its own display procedure, with its own colours.
    if (filterRecord_) return nullptr;
    std::call_once(screenTransformRead_, [this] { screenTransform_ = loadScreenTransform(); });
    return screenTransform_.get();
}

PixelBuffer* VMRPlatformWin::screenCopyOf(const PixelBuffer& display) {
    if (&display == &displayPreviewOriginal_) return &screenPreviewOriginal_;
    if (&display == &displayPreviewCorrected_) return &screenPreviewCorrected_;
    if (&display == &displayFullOriginal_) return &screenFullOriginal_;
    if (&display == &displayFullCorrected_) return &screenFullCorrected_;
    return nullptr;
}

bool VMRPlatformWin::fillDisplay(const PixelBuffer& source, PixelBuffer& display) {
    if (!source.hasPixels()) return true;
    if (filterRecord_) return fillHostDisplayBuffer(bufferHost(), hostDisplayMutex_, source, display);
    // Outside host mode the display buffers hold four bytes per pixel in sRGB, the colour
    // space every decoded image is in; the screen gets its own copy when it needs one.
    return fillDisplayBuffers(source, display, screenCopyOf(display), screenTransform());
}

SerialHostBuffers& VMRPlatformWin::hostBuffers(VmFilterRecord* host) {
    if (!hostBuffers_ || hostBuffers_->host() != host) hostBuffers_ = std::make_unique<SerialHostBuffers>(host);
    return *hostBuffers_;
}

VmFilterRecord* VMRPlatformWin::bufferHost() const {
    if (!filterRecord_) return nullptr;
    return hostBuffers_ && hostBuffers_->host() == filterRecord_ ? hostBuffers_->record() : filterRecord_;
}

bool VMRPlatformWin::makeDisplayBuffers() {
    // Both buffers of a size start as the same bytes: the second is a copy of the first,
    // not a second conversion (in host mode not a second trip through the host's display
    // procedure).
    auto both = [this](const PixelBuffer& source, PixelBuffer& original, PixelBuffer& corrected) {
        if (!fillDisplay(source, original)) return false;
        if (!original.hasPixels()) return fillDisplay(source, corrected);
        if (filterRecord_) return corrected.copyFrom(original, bufferHost());
        const PixelBuffer* screenOriginal = screenCopyOf(original);
        return copyDisplayBuffer(original, corrected) &&
               (!screenOriginal || copyDisplayBuffer(*screenOriginal, *screenCopyOf(corrected)));
    };
    bool ok = both(sourcePreview_, displayPreviewOriginal_, displayPreviewCorrected_);
    if (!lowResolutionMode_ || !skipFullResolution_)
        ok = both(sourceFull_, displayFullOriginal_, displayFullCorrected_) && ok;
    return ok;
}

std::int32_t VMRPlatformWin::openImage(const char* pathUtf8, const ParamsView* initial,
                                       std::int32_t previewSize, void* rawModule,
                                       const VMRRAWParams* rawParams) {
    std::lock_guard<std::mutex> hold(objectMutex_);
    stopAll();
    freshSets(initial);
    // What the previous image told stays with it: a file that does not decode, or no file
    // at all, has no size, shooting data or RAW texts.
    imagePath_ = pathUtf8 ? pathUtf8 : "";
    previewSize_ = previewSize;
    sourceWidth_ = 0;
    sourceHeight_ = 0;
    isoSpeed_ = -1;
    flashNotFired_ = false;
    cameraText_.clear();
    lensText_.clear();
    fromRaw_ = rawWbKnown_ = false;
    if (!pathUtf8) return -1;
    imageio::DecodeOptions options;
    options.previewSize = previewSize;
    options.full = !(lowResolutionMode_ && skipFullResolution_);
    options.skipFullResolution = skipFullResolution_;
    // RAW files take the RAW library's route with the image's own settings (a copy: the
    // render writes its white balance back, and the caller's record stays the caller's).
    imageio::VMRRawEngine raw(rawModule);
    VMRRAWParams rawSettings;
    if (rawParams) rawSettings = *rawParams;
    options.raw = rawModule ? &raw : nullptr;
    options.rawSettings = rawParams ? &rawSettings : nullptr;
    imageio::DecodeResult decoded;
    if (!imageio::decodeImage(pathUtf8, options, decoded)) return -1;
    sourceWidth_ = decoded.sourceWidth;
    sourceHeight_ = decoded.sourceHeight;
    isoSpeed_ = decoded.shooting.iso;
    flashNotFired_ = decoded.shooting.flashNotFired;
    cameraText_ = decoded.shooting.cameraText;
    lensText_ = decoded.shooting.lensText;
    fromRaw_ = decoded.fromRaw;
    // Without settings of the caller's the render reported into defaults of its own.
    rawWbKnown_ = fromRaw_ && rawParams;
    rawTint_ = rawWbKnown_ ? rawSettings.tint : 0;
    rawTemperature_ = rawWbKnown_ ? rawSettings.temperature : 0;
    if (!copyIntoBuffer(decoded.preview, sourcePreview_) ||
        (options.full && !copyIntoBuffer(decoded.full, sourceFull_)) ||
        (binding_.loaded(BoundLibrary::Face) && !drawFaceLibraryImage(decoded.preview, faceLibraryImage_)) ||
        !makeDisplayBuffers()) {
        stopAll();
        return -1;
    }
    // The caller's faces are in full-resolution pixels; the face pass analyses the
    // preview when there is no full image.
    const PixelBuffer& analysed = sourceFull_.hasPixels() ? sourceFull_ : sourcePreview_;
    scaleFaces(initialSet_->faces, std::max(analysed.width, analysed.height),
               std::max(sourceWidth_, sourceHeight_));
    startFacePass();
    return 0;
}

std::int32_t VMRPlatformWin::openHostImage(VmFilterRecord* host, const ParamsView* initial,
                                           std::int32_t previewSize, bool showDialog, const char* fingerprint) {
    if (!host) return -1;
    filterRecord_ = host;
    hostBuffers(host);
    stopAll();
    hostWithoutEditor_ = false;
    sourceWidth_ = 0;
    sourceHeight_ = 0;
    freshSets(initial);
    if (fingerprint) hostFingerprint_ = fingerprint;
    isoSpeed_ = -1;
    cameraText_.clear();
    fromRaw_ = rawWbKnown_ = false;
    flashNotFired_ = false;
    if (binding_.entry().setFilterRecord) binding_.entry().setFilterRecord(host);
    if (readHostSource(host, previewSize, sourceFull_, sourcePreview_) != 0) return -1;
    sourceWidth_ = sourceFull_.width;
    sourceHeight_ = sourceFull_.height;
    // Only an editor shows the display buffers.
    if (showDialog && !makeDisplayBuffers()) {
        stopAll();
        return -1;
    }
    hostWithoutEditor_ = !showDialog;
    faceWorker_->start();
    return 0;
}

std::int32_t VMRPlatformWin::describeImage(PlatformImage* out, bool uncorrected, bool fullResolution) {
    std::unique_lock<std::mutex> hold(objectMutex_);
    if (!lowResolutionMode_) hold.unlock();
    if (!out) return 0;
    const bool full = fullResolution && !lowResolutionMode_;
    const PixelBuffer& b = full ? (uncorrected ? displayFullOriginal_ : displayFullCorrected_)
                                : (uncorrected ? displayPreviewOriginal_ : displayPreviewCorrected_);
    const PixelBuffer& sizeOf = full ? sourceFull_ : sourcePreview_;
    // A host image opened without an editor has no display buffers, yet its size is known
    // (the finish selector estimates eyes in it): the size without planes. A released
    // buffer keeps its size.
    const bool sized = b.hasPixels() || hostWithoutEditor_;
    *out = PlatformImage{};
    out->sampleType = 0;
    out->width = sized ? sizeOf.width : 0;
    out->height = sized ? sizeOf.height : 0;
    out->stride = b.stride;
    out->channels = strideHoldsFourSamples(b.stride, out->width, false) ? 4 : 3;
    out->hasAlpha = out->width > 0 && out->channels == 4;
    out->bgrOrder = true;
    out->planes[0] = b.pixels;
    out->planes[1] = b.pixels ? b.pixels + 1 : nullptr;
    out->planes[2] = b.pixels ? b.pixels + 2 : nullptr;
    return 0;
}

std::int32_t VMRPlatformWin::describeScreenImage(PlatformImage* out, bool uncorrected, bool fullResolution) {
    std::unique_lock<std::mutex> hold(objectMutex_);
    if (!lowResolutionMode_) hold.unlock();
    if (!out || filterRecord_ || !screenTransform_) return 1;
    const bool full = fullResolution && !lowResolutionMode_;
    const PixelBuffer& display = full ? (uncorrected ? displayFullOriginal_ : displayFullCorrected_)
                                      : (uncorrected ? displayPreviewOriginal_ : displayPreviewCorrected_);
    const PixelBuffer* screen = screenCopyOf(display);
    if (!screen || !screen->hasPixels() || !display.hasPixels()) return 1;
    const PixelBuffer& sizeOf = full ? sourceFull_ : sourcePreview_;
    *out = PlatformImage{};
    out->sampleType = 0;
    out->width = sizeOf.width;
    out->height = sizeOf.height;
    out->stride = screen->stride;
    out->channels = 4;
    out->hasAlpha = true;
    out->bgrOrder = true;
    out->planes[0] = screen->pixels;
    out->planes[1] = screen->pixels + 1;
    out->planes[2] = screen->pixels + 2;
    return 0;
}

void VMRPlatformWin::processCore(const PlatformParamSet& set, ApplyResult* result, bool fullResolution,
                                 ApplyProgress progress, void* context) {
    PlatformParamSet copy(set.layerCount());
    copy.copyFrom(set);
    if (faceWorker_) faceWorker_->wait();
    const bool onWorker2 = applier_ && applier_->onApplyWorker();
    std::unique_lock<std::mutex> hold(objectMutex_, std::defer_lock);
    if (onWorker2) {
        // An open holds the object mutex while it waits for this worker to end: the
        // background apply gives way when asked to stop instead of waiting for the lock.
        while (!hold.try_lock()) {
            if (stopRequested_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    } else {
        hold.lock();
    }
    if (!lowResolutionMode_) hold.unlock();
    const int total = 10 * copy.activeLayerCount();
    const bool report = onWorker2 && progress;
    if (report && progress(0, total, context)) return;
    if (onWorker2 && stopRequested_) return;
    if (result) *result = ApplyResult{};

    const bool full = fullResolution && !lowResolutionMode_;
    const PixelBuffer& source = full ? sourceFull_ : sourcePreview_;
    PixelBuffer& display = full ? displayFullCorrected_ : displayPreviewCorrected_;
    if (!faceContext_ || !source.hasPixels()) return;
    {
        std::lock_guard<std::mutex> state(resultMutex_);
        const std::unique_ptr<PlatformParamSet>& last = full ? lastFullSet_ : lastPreviewSet_;
        if (last && last->equals(copy) && !(copy.layerCount() > 0 && copy.records[0].anyFaceFeature())) {
            if (result) *result = resultCache_.valid ? resultCache_ : ApplyResult{};
            if (report) progress(total + 1, total, context);
            return;
        }
    }

    PixelBuffer work;
    if (!work.copyFrom(source, bufferHost())) return;
    PassRun run;
    // The engine's bands allocate side by side: in host mode the passes get the record whose
    // buffer suite reaches the host one call at a time, and the host's own goes back to the
    // engine afterwards, as after the face pass.
    run.host = bufferHost();
    struct RestoreHost {
        VmFilterRecord* host;
        void (*set)(VmFilterRecord*);
        ~RestoreHost() {
            if (host && set) set(host);
        }
    } restore{filterRecord_, binding_.entry().setFilterRecord};
    run.faces = faceContext_.get();
    run.iso = isoSpeed_;
    run.camera = cameraText_;
    run.uncorrected = source.pixels;
    run.progressOn = onWorker2;
    run.counter = report ? 1 : 0;
    run.total = total;
    run.progress = progress;
    run.context = context;
    run.stop = &stopRequested_;
    run.bgr = true;
    if (report && progress(run.counter, total, context)) {
        work.release(bufferHost());
        return;
    }
    if (onWorker2 && stopRequested_) {
        work.release(bufferHost());
        return;
    }
    if (report) ++run.counter;
    ApplyResult cache;
    {
        std::lock_guard<std::mutex> state(resultMutex_);
        cache = resultCache_;
    }
    run.resultCache = &cache;
    WorkImage image = workImageOf(work);
    const bool finished = copy.layerCount() > 0 && runLayers(image, copy, run);
    if (finished) {
        std::lock_guard<std::mutex> state(resultMutex_);
        std::unique_ptr<PlatformParamSet>& last = full ? lastFullSet_ : lastPreviewSet_;
        last = std::make_unique<PlatformParamSet>(copy.layerCount());
        last->copyFrom(copy);
        if (filterRecord_) {
            if (display.hasPixels() && display.byteCount >= work.byteCount) {
                std::memcpy(display.pixels, work.pixels, static_cast<std::size_t>(work.byteCount));
                display.displayReady = false;
            }
        } else {
            fillDisplay(work, display);
        }
        const ApplyRecord& main = copy.records[0];
        cache.noiseFlag = faceContext_->noiseFoundForPreset(main.presetNumber) ? 1 : 0;
        cache.abnormalTint = faceContext_->abnormalTint(main.tintMethod) ? 1 : 0;
        cache.valid = 1;
        resultCache_ = cache;
        if (result) *result = resultCache_;
    }
    work.release(bufferHost());
    if (finished && report) progress(total, total, context);
}

bool VMRPlatformWin::runLayers(WorkImage& image, const PlatformParamSet& set, PassRun& run) {
    const int n = set.activeLayerCount();
    const std::int64_t bytes = imageBytes(image);
    bool finished = runPasses(image, set.records[0], run, true);
    if (n <= 1 || set.layerCount() <= 1) return finished;
    // The layers after the first start from the image after the first layer (the last
    // one from the image so far) and are blended in through their masks.
    vmsys::blocks::PixelBytes base(image.data, image.data + bytes);
    vmsys::blocks::PixelBytes layer(static_cast<std::size_t>(bytes));
    const CropGeometry& g = set.geometry;
    int k = 0;
    for (int i = 1; i < set.layerCount() && i < 4; ++i) {
        const LayerMask& mask = set.masks[static_cast<std::size_t>(i)];
        if (mask.type == MaskNone) continue;
        ++k;
        run.counter = k * run.total / n;
        if (i <= 2)
            std::memcpy(layer.data(), base.data(), base.size());
        else
            std::memcpy(layer.data(), image.data, static_cast<std::size_t>(bytes));
        WorkImage layerImage = image;
        layerImage.data = layer.data();
        finished = runPasses(layerImage, set.records[static_cast<std::size_t>(i)], run, false);
        float aspect = 1.0f;
        if (g.height > 0 && image.height > 0)
            aspect =
                (g.width / g.height) * static_cast<float>(image.width) / static_cast<float>(image.height);
        if (isOddQuadrant(g.angle) && aspect != 0.0f) aspect = 1.0f / aspect;
        float scale = 1.0f;
        const Image8 square = renderLayerMask(mask, aspect, scale, 1024);
        const Image8 placed = placeLayerMask(square, mask, aspect, scale, &g, 2);
        const std::vector<std::uint8_t> grey = maskToImageSize(image.width, image.height, &g, placed);
        if (grey.size() < static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height))
            continue;
        GreyMask m{grey.data(), image.width};
        bool invert = mask.invert != 0;
        if (mask.type == MaskRadial) invert = !invert;
        blendPass(layerImage, image, 100, &m, invert);
    }
    return finished;
}

bool VMRPlatformWin::runPasses(WorkImage& image, const ApplyRecord& record, PassRun& run,
                               bool withResultCache) {
    ApplyRecord r;
    r.copyFrom(record);
    LutStore* store = lutStore_.get();
    bool cancelled = false;
    auto point = [&] {
        if (run.progressOn) {
            bool answer = run.progress && run.progress(run.counter, run.total, run.context);
            ++run.counter;
            if (run.stop && *run.stop) answer = true;
            run.cancelled = answer;
        }
        if (run.cancelled) cancelled = true;
    };
    // A host that handed itself in as the progress context also hears of each stage.
    auto hostStep = [&](std::int32_t step) {
        if (run.host && run.host->progressProc && run.context == run.host)
            run.host->progressProc(run.host->hostData, step, run.total);
    };
    if (r.bPreprocessEV) preprocessExposurePass(image, r.iPreprocessEV);
    point();
    hostStep(1);
    if (!cancelled) {
        if (store) applyTableGroup(image, run.bgr, inputTableGroup(r, *store));
        point();
        hostStep(2);
    }
    if (!cancelled) {
        if (r.noiseRemovalOn && r.vmOpacity > 0 && run.faces) {
            // The library reads the camera text as a NUL-terminated copy of at most 255 bytes.
            char camera[256] = {};
            run.camera.copy(camera, 255);
            r.iISO = run.iso;
            r.pCameraModel = camera;
            ApplyRecord own;
            own.copyFrom(r);
            run.faces->noisePass(own, image, run.bgr, run.host);
            r.pCameraModel = nullptr;
        }
        point();  // reached even when cancelled
    } else {
        point();
    }
    hostStep(3);
    if (!cancelled) {
        if (wantsEnginePass(r) && run.faces) {
            EngineEntryPoints engine;
            engine.apply = binding_.entry().apply;
            engine.setFilterRecord = binding_.entry().setFilterRecord;
            engine.engine = binding_.engine();
            const bool autoStrength = r.ASSOn && r.exposureOn;
            std::int32_t strength = 0;
            bool ok = false, failed = false;
            {
                const std::unique_lock<std::mutex> engineHold = run.faces->lockProfile();
                ok = enginePass(r, image, run.faces->profile(), engine, run.host, autoStrength, strength,
                                run.bgr, &failed);
            }
            // An analysis that broke off left no profile to correct with.
            if (failed || (engine.apply && !run.faces->profile() && run.faces->analysisFailed()))
                run.failed = true;
            if (withResultCache && run.resultCache && autoStrength) {
                run.resultCache->strengthReported = 1;
                run.resultCache->reportedStrength = ok ? strength : 0;
            }
        }
        point();
        hostStep(4);
    }
    if (!cancelled) {
        if (run.uncorrected && r.vmOpacity < 100) {
            WorkImage original = image;
            original.data = const_cast<std::uint8_t*>(run.uncorrected);
            blendPass(original, image, r.vmOpacity, nullptr, false);
        }
        point();
        hostStep(5);
    }
    if (!cancelled) {
        if (r.redeye && run.faces)
            redEyePass(run.faces->redEyeFindings(), image, run.bgr, binding_.entry().reCorrectRegions);
        point();
        hostStep(6);
    }
    if (!cancelled) {
        bool outOfMemory = false;
        if (run.faces && r.anyFaceFeature())
            run.faces->faceRetouchPass(image, run.bgr, true, true, r, run.host, &outOfMemory);
        if (outOfMemory) run.failed = true;
        point();
        hostStep(7);
    }
    if (store) applyTableGroup(image, run.bgr, outputTableGroup(r, *store));
    offsetPass(image, r.iDeltaR, r.iDeltaG, r.iDeltaB, run.bgr);
    if (r.bFinishExposure || r.bFinishContrast || r.bFinishShadows || r.bFinishBlacks || r.bFinishWhites ||
        r.bFinishHighlights)
        finishingTonePass(image, r.bFinishExposure ? r.iFinishExposure : 0,
                          r.bFinishContrast ? r.iFinishContrast : 0, r.bFinishShadows ? r.iFinishShadows : 0,
                          r.bFinishBlacks ? r.iFinishBlacks : 0, r.bFinishWhites ? r.iFinishWhites : 0,
                          r.bFinishHighlights ? r.iFinishHighlights : 0);
    if (store) applyTableGroup(image, run.bgr, finishingTableGroup(r, *store));
    hostStep(8);
    return !cancelled;
}

VMRPlatformWin::BufferApply VMRPlatformWin::applyToBuffer(WorkImage& image, FaceContext* faces,
                                                          const PlatformParamSet& set, ApplyProgress progress,
                                                          void* context, bool bgr, VmFilterRecord* host,
                                                          std::int32_t iso, const std::string& camera) {
    if (set.layerCount() == 0) return BufferApply::Nothing;
    const ApplyRecord& main = set.records[0];
    LutStore* store = lutStore_.get();
    const bool inTable = store && store->loadLookupTableByGuid(main.inLUT, false) && main.iInLUTstrength > 0;
    const bool look = store && store->loadLookupTableByGuid(main.outLUT, false) && main.iOutLUTstrength > 0;
    if (!(main.anyCoreCorrection() || main.anyFaceFeature() || main.redeye || main.noiseRemovalOn ||
          inTable || look || main.anyInputAdjustment() || set.activeLayerCount() > 1))
        return BufferApply::Nothing;
    if (image.sampleType != 0 && image.sampleType != 1) return BufferApply::Corrected;  // written back uncorrected
    // A full-size copy of every file saved: from the block cache, whose pages the last file
    // already touched.
    vmsys::blocks::Block uncorrected;
    if (main.vmOpacity <= 99) {
        uncorrected = vmsys::blocks::Block(static_cast<std::size_t>(imageBytes(image)),
                                           vmsys::blocks::Fill::Overwritten);
        if (uncorrected.empty()) return BufferApply::Failed;
        std::memcpy(uncorrected.data(), image.data, uncorrected.size());
    }
    static const std::atomic<bool> neverStop{false};
    PassRun run;
    run.host = host;
    run.faces = faces;
    run.iso = iso;
    run.camera = camera;
    run.uncorrected = uncorrected.empty() ? nullptr : uncorrected.data();
    run.progressOn = true;
    run.total = 10;
    run.progress = progress;
    run.context = context;
    run.stop = &neverStop;
    run.bgr = bgr;
    runLayers(image, set, run);
    return run.failed ? BufferApply::Failed : BufferApply::Corrected;
}

std::int32_t VMRPlatformWin::applyParams(const ParamsView* view, ApplyResult* result, bool fullResolution) {
    if (!view) return 0;
    PlatformParamSet set(view->layerCount);
    set.fromView(*view);
    processCore(set, result, fullResolution, nullptr, nullptr);
    return 0;
}

std::int32_t VMRPlatformWin::applyParamsAsync(const ParamsView* view, PlatformProgress progress,
                                              void* context) {
    std::unique_ptr<PlatformParamSet> set;
    if (view) {
        // The view need only live for this call: the set is the platform's own copy.
        set = std::make_unique<PlatformParamSet>(4);
        set->fromView(*view);
    }
    applier_->request(std::move(set), progress, context);
    return 0;
}

std::int32_t VMRPlatformWin::prepareHostDisplay(bool fullResolution) {
    if (!filterRecord_) return 0;
    PixelBuffer& b = fullResolution ? displayFullCorrected_ : displayPreviewCorrected_;
    if (!b.displayReady && b.hasPixels()) fillHostDisplayBuffer(bufferHost(), hostDisplayMutex_, b, b);
    return 0;
}

namespace {

// The records runLayers applies: the first, and each later one (up to the fourth) whose
// mask is not none.
template <typename Fn>
void forEachAppliedRecord(const PlatformParamSet& set, Fn fn) {
    for (int i = 0; i < set.layerCount() && i < 4; ++i)
        if (i == 0 || set.masks[static_cast<std::size_t>(i)].type != MaskNone)
            fn(set.records[static_cast<std::size_t>(i)]);
}

// The crop's flips and quarter turns applied to a corrected, upright save buffer.
bool orientForCrop(imageio::ImageBuffer& buffer, const CropGeometry& g) {
    if (!g.flipHorizontal && !g.flipVertical && quarterTurns(g) % 4 == 0) return true;
    OrientTarget t;
    t.pixels = buffer.pixels.data();
    t.byteCount = static_cast<std::int64_t>(buffer.pixels.size());
    t.bitsPerSample = buffer.bitsPerSample;
    t.channels = buffer.channels;
    t.width = buffer.width;
    t.height = buffer.height;
    t.stride = buffer.stride;
    if (!orientBuffer(1, &g, t, nullptr)) return false;
    buffer.width = t.width;
    buffer.height = t.height;
    buffer.stride = t.stride;
    return true;
}

// The crop box in pixels of the turned buffer (width x height), kept inside it.
imageio::PixelRect cropRectOf(const CropGeometry& g, std::int32_t width, std::int32_t height) {
    const bool odd = (quarterTurns(g) % 4) % 2 != 0;
    PixelRect r;
    cropToPixels(r, g, odd ? height : width, odd ? width : height, 1.0);
    imageio::PixelRect out;
    out.left = std::max(0, std::min(r.x, width - 1));
    out.top = std::max(0, std::min(r.y, height - 1));
    out.width = std::max(1, std::min(r.width, width - out.left));
    out.height = std::max(1, std::min(r.height, height - out.top));
    return out;
}

}  // namespace

std::int32_t VMRPlatformWin::saveImage(const char* sourceUtf8, const char* targetUtf8, const ParamsView* view,
                                       const SaveImageOptions* options, PlatformProgress progress,
                                       void* context, void* rawModule, const VMRRAWParams* rawParams) {
    if (!sourceUtf8 || !targetUtf8 || !view) return -1;
    // Saves of a batch run side by side, one a pool thread: each bands its passes over its
    // share of the cores, so that together they keep every core busy without crowding them.
    const vmsys::ProcessorShare share;
    PlatformParamSet set(view->layerCount);
    set.fromView(*view);
    imageio::SaveRequest q;
    q.sourcePath = sourceUtf8;
    q.targetPath = targetUtf8;
    if (options) q.options = *options;
    q.upright = true;
    q.software = applicationName_;
    q.rawModule = rawModule;
    q.proPhotoProfile = proPhotoProfile_;
    q.adobeRgbProfile = adobeRgbProfile_;
    VMRRAWParams raw;
    if (rawParams) {
        raw = *rawParams;
        q.rawSettings = &raw;
    }
    // The save decodes and analyses its own copy: the open image is left alone. Its face
    // context serves this apply only, so what no layer of the set reads is not measured.
    // The file's own shooting data steer the searches and the noise pass, as they did
    // when the file was opened: a save runs on a platform of its own, with nothing open.
    q.correct = [&](imageio::ImageBuffer& buffer, const imageio::ShootingData& shooting) {
        const std::int32_t iso = shooting.iso;
        const std::string& camera = shooting.cameraText;
        WorkImage image = workImageOf(buffer);
        const bool bgr = !image.sixteenBit();
        FaceContext faces(binding_.entry(), binding_.engine());
        bool noiseKinds[2] = {false, false};
        bool redEyes = false, faceFeatures = false;
        forEachAppliedRecord(set, [&](const ApplyRecord& r) {
            const int kind = faces.noiseKindFor(r, iso, camera);
            if (kind >= 0) noiseKinds[kind] = true;
            redEyes = redEyes || r.redeye;
            faceFeatures = faceFeatures || r.anyFaceFeature();
        });
        bool previewMade = true;
        FaceSteps steps;
        steps.run([&] { faces.analyse(image, bgr, analysisFlagsFor(applicationName_), nullptr); },
                  [&] {
                      faces.detectNoise(image, bgr, iso, camera, nullptr, noiseKinds);
                      if (!redEyes || shooting.flashNotFired) return;
                      // Red eyes are searched on a preview of the editor's size with the full
                      // image as reference, as while the image was open, so the file gets the
                      // regions the editor showed.
                      std::int32_t pw = 0, ph = 0;
                      imageio::previewDimensions(image.width, image.height, kSavePreviewSize, pw, ph);
                      if (pw == image.width && ph == image.height) {
                          // The image is its own preview: its pass reads the list in its own
                          // coordinates only, so the other search would go unread.
                          faces.detectRedEyes(image, image, bgr, true);
                          return;
                      }
                      imageio::ImageBuffer preview;
                      previewMade = imageio::resampleImage(buffer, pw, ph, imageio::Filter::Cubic, preview);
                      if (previewMade) faces.detectRedEyes(image, workImageOf(preview), bgr);
                  },
                  [&] {
                      if (faceFeatures)
                          faces.kitAnalyse(
                              image, bgr, true,
                              set.faceCount > 0 ? reinterpret_cast<const vmrk::VMR_FACE*>(set.faces.data())
                                                : nullptr,
                              set.faceCount);
                  });
        if (!previewMade) return false;
        // A file whose correction broke off is not written as if it were the corrected photo.
        if (applyToBuffer(image, &faces, set, progress, context, bgr, nullptr, iso, camera) == BufferApply::Failed)
            return false;
        return orientForCrop(buffer, set.geometry);
    };
    // The file holds what the crop keeps, as the editor shows it.
    const CropGeometry crop = set.geometry;
    q.cropFor = [crop](std::int32_t width, std::int32_t height) { return cropRectOf(crop, width, height); };
    return imageio::saveImage(q);
}

std::int32_t VMRPlatformWin::applyToHost(VmFilterRecord* host, const ParamsView* view, bool runFacePass,
                                         std::int32_t /*previewSize*/, const char* fingerprint) {
    if (!host || !view) return -1;
    PlatformParamSet set(view->layerCount);
    set.fromView(*view);
    if (host->progressProc) host->progressProc(host->hostData, 0, 10);
    // Without a face pass of its own the apply uses the analysis of openHostImage. Waited
    // for first: the pass's block of full-size pixels may go back to the host before this
    // one is asked for, and the host's buffer suite has one caller at a time.
    if (faceWorker_) faceWorker_->wait();
    PixelBuffer buffer;
    if (!allocHostBuffer(host, buffer) || !buffer.hasPixels()) return -1;
    std::int32_t status = 0;
    if (!readHostInput(host, buffer)) {
        status = -1;
    } else try {
        // The passes, the face pass included, read 16-bit samples over 0..65535; the host's
        // run to 32768, and the write-back brings them there again.
        widenHostSamples(host, buffer.pixels, buffer.width, buffer.height, buffer.stride);
        const PlatformImage described = describeWorkingImage(host, buffer);
        WorkImage image;
        image.sampleType = described.sampleType;
        image.width = described.width;
        image.height = described.height;
        image.stride = described.stride;
        image.bytesPerPixel = described.channels * (described.sampleType == 1 ? 2 : 1);
        image.data = described.planes[0];
        const bool bgr = described.bgrOrder;
        // A face pass here replaces the platform's analysis. Its steps run side by side as
        // those of openHostImage do, through the host's buffer suite one call at a time.
        if (runFacePass || !faceContext_) {
            auto faces = std::make_unique<FaceContext>(binding_.entry(), binding_.engine());
            if (runFacePass && image.sampleType <= 1) {
                FaceContext& f = *faces;
                VmFilterRecord* serial = hostBuffers(host).record();
                const ApplyRecord& main = set.records[0];
                f.setKitFacesOn(set.layerCount() > 0 && main.anyFaceFeature());
                FaceSteps steps;
                steps.run([&] { f.analyse(image, bgr, analysisFlagsFor(applicationName_), serial); },
                          [&] {
                              f.detectNoise(image, bgr, isoSpeed_, cameraText_, serial);
                              f.detectRedEyes(image, image, bgr);
                          },
                          [&] {
                              // The engine's step sets the context's fingerprint beside this one.
                              const bool userFaces =
                                  set.faceCount > 0 &&
                                  (!fingerprint || fingerprintMatches(fingerprint, vmplat::imageFingerprint(image)));
                              f.kitAnalyse(image, bgr, true,
                                           userFaces ? reinterpret_cast<const vmrk::VMR_FACE*>(set.faces.data())
                                                     : nullptr,
                                           userFaces ? set.faceCount : 0);
                          });
                if (binding_.entry().setFilterRecord) binding_.entry().setFilterRecord(host);
            }
            faceContext_ = std::move(faces);
        }
        if (fingerprint) hostFingerprint_ = fingerprint;
        // The passes hand the record on to the engine, whose bands allocate side by side, and
        // allocate through it themselves: they get the copy with the serialised buffer suite
        // (its progress procedure is the host's own).
        VmFilterRecord* serial = hostBuffers(host).record();
        // Only a whole correction reaches the host: one that broke off leaves its output as
        // it was, and the filter reports the failure.
        const BufferApply applied =
            applyToBuffer(image, faceContext_.get(), set, nullptr, serial, bgr, serial, isoSpeed_, cameraText_);
        if (binding_.entry().setFilterRecord) binding_.entry().setFilterRecord(host);
        switch (applied) {
            case BufferApply::Nothing:
                break;
            case BufferApply::Corrected:
                if (writeBackToHost(host, buffer) != 0) status = -1;
                break;
            case BufferApply::Failed:
                status = -1;
                break;
        }
    } catch (const std::bad_alloc&) {
        status = -1;
    }
    buffer.release(host);
    return status;
}

std::int32_t VMRPlatformWin::lutNames(std::vector<std::string>* out) {
    if (!out || !lutStore_) return -1;
    *out = lutStore_->lutNames();
    return 0;
}

std::int32_t VMRPlatformWin::faces(VMR_FACE** out, std::int32_t* count) {
    if (faceWorker_) faceWorker_->wait();
    if (out) *out = nullptr;
    if (count) *count = 0;
    if (!faceContext_) return -1;  // no face context
    return faceContext_->kitFaces(reinterpret_cast<vmrk::VMR_FACE**>(out), count) ? 0 : -1;
}

bool VMRPlatformWin::reanalyseFaces() {
    // The uncorrected image the face pass analysed (the preview in low-resolution mode).
    const PixelBuffer& source = (!lowResolutionMode_ && sourceFull_.hasPixels()) ? sourceFull_ : sourcePreview_;
    if (!faceContext_ || !source.hasPixels()) return false;
    return faceContext_->kitReanalyse(true, workImageOf(source), true);
}

std::int32_t VMRPlatformWin::engineFaceRects(const void** out, std::int32_t* count) {
    if (faceWorker_) faceWorker_->wait();
    if (out) *out = nullptr;
    if (count) *count = 0;
    if (!faceContext_) return -1;  // no face pass has run
    const auto& rects = faceContext_->engineFaces();
    if (out) *out = rects.empty() ? nullptr : rects.data();
    if (count) *count = static_cast<std::int32_t>(rects.size());
    return 0;
}

std::int32_t VMRPlatformWin::updateFace(const VMR_FACE* face) {
    if (faceWorker_) faceWorker_->wait();
    waitForWorkers();
    if (!face || !faceContext_) return -1;
    if (!faceContext_->kitReplaceFace(*reinterpret_cast<const vmrk::VMR_FACE*>(face))) return -1;
    return reanalyseFaces() ? 0 : -1;
}

std::int32_t VMRPlatformWin::addFaces(const VMR_FACE* faces, std::int32_t count) {
    if (faceWorker_) faceWorker_->wait();
    waitForWorkers();
    if (!faces || count < 1 || !faceContext_) return -1;
    if (!faceContext_->kitAddFaces(reinterpret_cast<const vmrk::VMR_FACE*>(faces), count)) return -1;
    return reanalyseFaces() ? 0 : -1;
}

std::int32_t VMRPlatformWin::resetFaces() {
    if (faceWorker_) faceWorker_->wait();
    waitForWorkers();
    if (!faceContext_ || !faceContext_->kitReset()) return -1;
    const PixelBuffer& source = (!lowResolutionMode_ && sourceFull_.hasPixels()) ? sourceFull_ : sourcePreview_;
    if (!source.hasPixels() || !faceContext_->kitDetect(workImageOf(source), true)) return -1;
    return reanalyseFaces() ? 0 : -1;
}

std::int32_t VMRPlatformWin::faceFrameSide(std::int32_t* longSide) {
    if (faceWorker_) faceWorker_->wait();
    if (!faceContext_) return -1;
    const std::int32_t side = facePassSawFull_ ? std::max(sourceWidth_, sourceHeight_)
                                               : std::max(sourcePreview_.width, sourcePreview_.height);
    if (side < 1) return -1;
    if (longSide) *longSide = side;
    return 0;
}

std::int32_t VMRPlatformWin::histogram(std::uint8_t* out, const CropGeometry* region, bool uncorrected,
                                       std::int32_t smooth) {
    PlatformImage im;
    describeImage(&im, uncorrected, false);
    if (!out || im.width <= 0 || !im.planes[0]) return -1;
    HistogramSource src;
    src.pixels = im.planes[0];
    src.width = im.width;
    src.height = im.height;
    src.stride = im.stride;
    src.bytesPerPixel = im.channels;
    src.bgr = im.bgrOrder;
    HistogramRegion r;
    if (region) r = histogramRegionOf(*region);
    return computeHistogram(out, src, region ? &r : nullptr, smooth) ? 0 : -1;
}

std::int32_t VMRPlatformWin::imageInfo(bool* isRaw, std::string* camera, std::string* second, std::int32_t* width,
                                       std::int32_t* height) {
    if (isRaw) *isRaw = fromRaw_;
    // The texts only of a RAW development, and only into both texts: they name what the RAW
    // library found.
    const bool texts = fromRaw_ && camera && second;
    if (texts) {
        *camera += cameraText_;
        *second += lensText_;
    }
    if (sourceWidth_ >= 1) {
        if (width) *width = sourceWidth_;
        if (height) *height = sourceHeight_;
        return 0;
    }
    return texts ? 0 : -1;
}

std::int32_t VMRPlatformWin::rawWhiteBalance(std::int32_t* tint, std::int32_t* temperature) {
    std::lock_guard<std::mutex> hold(objectMutex_);
    if (!rawWbKnown_) return -1;
    if (tint) *tint = rawTint_;
    if (temperature) *temperature = rawTemperature_;
    return 0;
}

namespace {

std::int32_t handOutThumbnail(AllocatedImages& images, const ThumbnailImage& thumb, int turned,
                              PlatformImage* out, std::int32_t* orientation) {
    if (!handOut(images, thumb.pixels.data(), static_cast<std::int64_t>(thumb.pixels.size()), thumb.width,
                 thumb.height, thumb.stride, thumb.channels, thumb.bgrOrder, *out))
        return -1;
    if (orientation) *orientation = turned;
    return 0;
}

}  // namespace

std::int32_t VMRPlatformWin::loadThumbnail(const char* pathUtf8, std::int32_t size, PlatformImage* out,
                                           std::int32_t* orientation, void* rawModule) {
    if (!pathUtf8 || !out) return -1;
    ThumbnailImage thumb;
    int turned = 1;
    if (vmplat::loadThumbnail(pathUtf8, size, thumb, turned, rawModule) != 0 || thumb.pixels.empty())
        return -1;
    return handOutThumbnail(allocatedImages_, thumb, turned, out, orientation);
}

std::int32_t VMRPlatformWin::loadThumbnailWithin(const char* pathUtf8, std::int32_t size, PlatformImage* out,
                                                 std::int32_t* orientation, void* rawModule) {
    if (!pathUtf8 || !out) return -1;
    ThumbnailImage thumb;
    int turned = 1;
    if (vmplat::loadThumbnailWithin(pathUtf8, size, thumb, turned, rawModule) != 0 || thumb.pixels.empty())
        return -1;
    return handOutThumbnail(allocatedImages_, thumb, turned, out, orientation);
}

std::int32_t VMRPlatformWin::renderLayerMasks(PlatformImage* a, PlatformImage* b, const ParamsView* view,
                                              std::int32_t layerA, std::int32_t layerB, float aspect,
                                              std::int32_t size, std::int32_t quality) {
    if (!a || !b || !view || !view->masks) return -1;
    MaskOverlay oa, ob;
    CropGeometry g;
    if (view->geometry) g = *view->geometry;
    if (vmplat::renderLayerMasks(oa, ob, view->masks, view->layerCount, g, layerA, layerB, aspect, size,
                                 quality) != 0)
        return -1;
    if (!handOut(allocatedImages_, oa.pixels.data(), static_cast<std::int64_t>(oa.pixels.size()), oa.width,
                 oa.height, oa.stride, 4, true, *a))
        return -1;
    if (!handOut(allocatedImages_, ob.pixels.data(), static_cast<std::int64_t>(ob.pixels.size()), ob.width,
                 ob.height, ob.stride, 4, true, *b)) {
        releaseImage(a);
        return -1;
    }
    return 0;
}

std::int32_t VMRPlatformWin::releaseImage(PlatformImage* image) {
    if (image) allocatedImages_.remove(*image);
    return 0;
}

std::int32_t VMRPlatformWin::finishingCurves(std::uint8_t* out, const VMRParams* block, std::int32_t unused1,
                                             std::int32_t unused2, std::int32_t highlights,
                                             std::int32_t unused3) {
    if (out && block) finishingCurvesOf(out, *block, unused1, unused2, highlights, unused3);
    return 0;
}

std::int32_t VMRPlatformWin::imageFingerprint(std::string* out) {
    if (!out) return -1;
    if (faceWorker_) faceWorker_->wait();
    if (!faceContext_) return -1;
    out->append(faceContext_->fingerprint());
    return 0;
}

std::int32_t VMRPlatformWin::suspend() {
    if (filterRecord_ || lowResolutionMode_) return 0;
    waitForWorkers();
    releaseFullResolution();
    lowResolutionMode_ = true;
    return 0;
}

std::int32_t VMRPlatformWin::resume(void* rawModule, const VMRRAWParams* rawParams) {
    if (filterRecord_ || !lowResolutionMode_) return 0;
    if (faceWorker_) faceWorker_->wait();
    lowResolutionMode_ = false;
    skipFullResolution_ = false;
    const std::string path = imagePath_;
    return openImage(path.c_str(), nullptr, previewSize_, rawModule, rawParams);
}

void VMRPlatformWin::cleanup(bool unregister) {
    if (cleanedUp_) return;
    std::vector<VMRPlatformWin*> clones;
    {
        std::lock_guard<std::mutex> hold(clonesMutex_);
        clones.swap(clones_);
    }
    for (VMRPlatformWin* c : clones) c->cleanup(false);
    stopAll();
    allocatedImages_.freeAll();
    // A host's process is not a batch of saves: the blocks this image left idle in the cache
    // go back to the system instead of staying with the host.
    if (filterRecord_) vmsys::blocks::trim();
    if (unregister && cloneSource_) {
        std::lock_guard<std::mutex> hold(cloneSource_->clonesMutex_);
        auto& list = cloneSource_->clones_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    cleanedUp_ = true;
}

void VMRPlatformWin::release() {
    cleanup(true);
    delete this;
}

}  // namespace vmplat
