// What the platform learns about an image before correcting it: a fingerprint of its
// pixels, the engine's analysis profile with the engine's face rectangles, the noise
// profiles and the red-eye lists. The engine pass corrects with this profile; without
// one the engine pass is skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "retouchkit/engine.h"
#include "retouchkit/feature_params.h"

#include "vmplat/core/LibraryBinding.h"
#include "vmplat/lut/work_image.h"
#include "vmplat/passes/apply_record.h"
#include "vmplat/passes/redeye_pass.h"
#include "vmsys/blocks.h"

namespace vmplat {

// One face of the engine's analysis as the platform hands it out: face, first eye and
// second eye rectangles (x, y, width, height in the analysed image's pixels).
struct EngineFaceRect {
    std::int32_t face[4];
    std::int32_t eye1[4];
    std::int32_t eye2[4];
    std::uint8_t blink;
    std::uint8_t smile;
    std::uint8_t pad[2];
};
static_assert(sizeof(EngineFaceRect) == 52 && offsetof(EngineFaceRect, blink) == 48,
              "engine face records cross the platform interface as 52 bytes");

// "%08x%08x%16llx" of width, height and the 64 bits of an 8 x 8 brightness grid.
std::string imageFingerprint(const WorkImage& image);
// Equal sizes and at most two differing grid bits; false for malformed texts.
bool fingerprintMatches(const std::string& a, const std::string& b);

// Analysis flags: fast faces for the programs that ask for them, else core only.
std::int32_t analysisFlagsFor(const std::string& applicationName);

// The engine's analysis profile, released with the last context that holds it. Platforms
// that analysed the same pixels (a preview clone and its source) share one profile; an
// apply writes the profile's status words, so every apply through it takes its mutex.
class EngineProfile {
public:
    EngineProfile(VMRPROFILE* profile, decltype(&VMR_ReleaseProfile) release)
        : profile_(profile), release_(release) {}
    ~EngineProfile() {
        if (profile_ && release_) release_(profile_);
    }
    EngineProfile(const EngineProfile&) = delete;
    EngineProfile& operator=(const EngineProfile&) = delete;
    VMRPROFILE* get() const { return profile_; }
    std::mutex& applyMutex() const { return applyMutex_; }

private:
    VMRPROFILE* profile_;
    decltype(&VMR_ReleaseProfile) release_;
    mutable std::mutex applyMutex_;
};

// What the engine's analysis of one image left: the image's fingerprint, the profile and
// the faces read from it.
struct EngineFindings {
    std::string fingerprint;
    std::shared_ptr<const EngineProfile> profile;
    std::vector<EngineFaceRect> faces;
    bool analysisFailed = false;
};

class FaceContext {
public:
    explicit FaceContext(const PlatformEntryPoints& entry, VMRENGINE* engine)
        : entry_(entry), engine_(engine) {}
    ~FaceContext();
    FaceContext(const FaceContext&) = delete;
    FaceContext& operator=(const FaceContext&) = delete;

    // Fingerprints the image and runs the engine's analysis on it. False when the engine
    // is there but its analysis failed; true without an engine (nothing to analyse with).
    bool analyse(const WorkImage& image, bool bgr, std::int32_t flags, VmFilterRecord* host);
    // Whether the last analysis could not be made (no memory, no profile), as opposed to an
    // image the engine refuses to correct (too small, one flat colour): an engine pass
    // asked for after it cannot correct anything.
    bool analysisFailed() const { return analysisFailed_; }
    // The engine's analysis as it stands, and taking over one made of the same pixels with
    // the same flags instead of running it again (the analysis depends on nothing else).
    EngineFindings engineFindings() const;
    void adoptEngineFindings(const EngineFindings& findings);
    // Measures the image's noise for both profile kinds with the outside noise library;
    // without it no noise counts as found. With `wanted`, only the kinds it marks (0
    // colour, 1 grain) are measured; the others count as not found.
    void detectNoise(const WorkImage& image, bool bgr, std::int32_t iso, const std::string& camera,
                     VmFilterRecord* host, const bool* wanted = nullptr);
    // The profile kind the noise pass of this layer reads (0 colour, 1 grain), or -1 when
    // the layer runs no noise pass or the library is missing.
    int noiseKindFor(const ApplyRecord& record, std::int32_t iso, const std::string& camera) const;
    // Whether noise was found for the profile kind the library uses for this preset.
    bool noiseFoundForPreset(std::int32_t preset) const;
    // Reduces the image's noise as the layer's noise settings ask (iISO and pCameraModel
    // set by the caller); false when nothing was filtered.
    bool noisePass(const ApplyRecord& record, WorkImage& image, bool bgr, VmFilterRecord* host) const;

    // Finds red eyes on the second image (the preview) into two lists: one in the first
    // image's coordinates, one in the second's. Nothing counts as found without the
    // library. With ownSizeOnly only the second list is filled (the first stays empty): for
    // a caller that corrects the second image itself, whose pass reads that list alone.
    void detectRedEyes(const WorkImage& first, const WorkImage& second, bool bgr, bool ownSizeOnly = false);
    // The lists for the red-eye pass (they stay owned by this context).
    RedEyeFindings redEyeFindings() const;

    // ---- faces through the retouch kit ------------------------------------------------------
    // Whether the face pass finds, analyses and retouches faces with the kit.
    void setKitFacesOn(bool on) { runKitFaces_ = on; }
    bool kitFacesOn() const { return runKitFaces_; }
    // Test seam: the allocator the next kit engines take (null: the kit's default one).
    void setKitAllocator(vmrk::RetouchAllocator* allocator) { kitAllocator_ = allocator; }
    // The kit part of the face pass: the kit image, the engine, the faces (the user's when
    // given, else detected), their analysis and, when asked, the recommended settings.
    bool kitAnalyse(const WorkImage& image, bool bgr, bool recommend, const vmrk::VMR_FACE* userFaces,
                    std::int32_t userCount);
    // The image as planar 4:2:0 for the kit, replacing an older one.
    bool makeKitImage(const WorkImage& image, bool bgr);
    bool kitDetect(const WorkImage& image, bool bgr);
    bool kitReanalyse(bool recommend, const WorkImage& image, bool bgr);
    // Appends faces built from the given ids and eye points (fresh ids from the kit).
    bool kitAddFaces(const vmrk::VMR_FACE* faces, std::int32_t count);
    // Replaces the face with the given id (a new engine over the rebuilt list).
    bool kitReplaceFace(const vmrk::VMR_FACE& face);
    // Drops every face and starts a new engine.
    bool kitReset();
    // The kit's own list (not a copy) with missing eye points estimated.
    bool kitFaces(vmrk::VMR_FACE** out, std::int32_t* count);
    // Retouches the working image with the layer's face and make-up settings, one kit call
    // per face. False when nothing was retouched or a call failed; outOfMemory (when given)
    // is set when the pass could not run for want of memory.
    bool faceRetouchPass(WorkImage& image, bool bgr, bool useRecommended, bool relative, const ApplyRecord& record,
                         VmFilterRecord* host, bool* outOfMemory = nullptr) const;
    // Frees faces, settings, engine and kit image (nothing while kit faces are off).
    void releaseKit();
    std::int32_t analysisMaxSide() const { return analysisMaxSide_; }
    const std::vector<vmrk::FaceRetouchSettings>& faceSettings() const { return faceSettings_; }

    // Which eyes a face's view shows: both for a face not seen in profile, and for a profile
    // box whose two points the eye refiner reads as eyes (and, as far apart as a frontal face's
    // eyes, whose surroundings mirror each other); else the eye on the side its nose points to
    // (the first, image-left eye when the view is positive). Read from the face's record and the
    // luma plane of the image its points are in.
    static constexpr int kFirstEyeShown = 1, kSecondEyeShown = 2, kBothEyesShown = 3;
    static int eyesShown(const vmrk::VMR_FACE& face, const std::uint8_t* luma, std::int32_t width,
                         std::int32_t height, std::int32_t stride);
    // The same from the view alone, once the detected faces' views have been judged (a face
    // reported in profile that shows both eyes is handed on as a half-profile).
    static int eyesShownByView(const vmrk::VMR_FACE& face);
    // Every eye feature (enhancement, enlargement, dark circles, catchlights, mascara,
    // eyeshadow, eyeliner) off in one face's settings.
    static void withoutEyeFeatures(vmrk::FaceRetouchSettings* settings);
    // Roll angle and square box of a face from its two eye points.
    static void faceBoxFromEyes(vmrk::VMR_FACE& face);
    // Fills missing eye points from the landmarks, the other eye or the box.
    static void estimateEyes(vmrk::VMR_FACE* faces, std::int32_t count);
    // Places both eye points of each detected face on its eyes, searched on the luma plane
    // in the eye band of the detector's box (the detector's own eyes kept where the search
    // agrees with them), and shapes the box of a face with both eyes seen on them, as
    // faceBoxFromEyes does but with the eyes at 0.3 and 0.7 of its width and on its upper
    // 0.3, where estimateEyes puts them. Faces seen in profile keep the detector's box, and
    // a face whose points would fall outside its box keeps its points.
    static void locateEyes(vmrk::VMR_FACE* faces, std::int32_t count, const std::uint8_t* luma, std::int32_t width,
                           std::int32_t height, std::int32_t stride);
    // Removes from the list every box at most a quarter wider than a face's, centred below its
    // mouth, that touches that face's box or starts within a quarter of its height below it (a
    // neck or collar taken for a face); answers the faces kept, in order.
    static std::int32_t dropFacesBelowChins(vmrk::VMR_FACE* faces, std::int32_t count);
    // The kit settings of one face: every word from the layer's record, the relative ones
    // mapped around the recommendation in start when relative is set.
    static void faceSettingsFor(const ApplyRecord& record, const vmrk::FaceRetouchSettings& start, bool relative,
                                vmrk::FaceRetouchSettings* out);
    // The settings used without faces (and as the start without a recommendation).
    static void noFaceSettings(const ApplyRecord& record, vmrk::FaceRetouchSettings* out);

    VMRPROFILE* profile() const { return profile_ ? profile_->get() : nullptr; }
    // Held around every engine apply through the profile (an unheld lock without one).
    std::unique_lock<std::mutex> lockProfile() const {
        return profile_ ? std::unique_lock<std::mutex>(profile_->applyMutex())
                        : std::unique_lock<std::mutex>();
    }
    const std::string& fingerprint() const { return fingerprint_; }
    const std::vector<EngineFaceRect>& engineFaces() const { return engineFaces_; }
    // The engine's abnormal-tint answer for a tint method; false without a profile.
    bool abnormalTint(std::int32_t variant) const;
    // The small copy of the image made for the outside face-detection library when it is
    // loaded (the platform owns the pixels); nothing reads that library's results.
    void setFaceLibraryImage(const WorkImage& image) { faceLibraryImage_ = image; }
    const WorkImage& faceLibraryImage() const { return faceLibraryImage_; }

private:
    bool kitAnalyseLocked(const WorkImage& image, bool bgr, bool recommend, const vmrk::VMR_FACE* userFaces,
                          std::int32_t userCount);
    bool reanalyseLocked(bool recommend, const WorkImage& image, bool bgr);
    bool newEngineLocked();
    void locateDetectedEyesLocked();
    // Which eyes each face of the kit's list shows: for detected faces judged on the image (a
    // face reported in profile that shows both eyes is handed on as a half-profile), for the
    // user's faces the list was built from (in its order) read from their view.
    void judgeViewsLocked(vmrk::VMR_FACE* detected, const vmrk::VMR_FACE* given, std::int32_t count);
    void freeFacesLocked();
    std::uint8_t* passPlanes(std::size_t bytes) const;

    mutable std::mutex faceMutex_;
    bool runKitFaces_ = true;
    vmrk::RetouchEngine* retouchEngine_ = nullptr;
    vmrk::RetouchAllocator* kitAllocator_ = nullptr;
    vmrk::VMR_FACE* kitFaceList_ = nullptr;
    std::int32_t kitFaceCount_ = 0;
    std::vector<int> shownEyes_;  // per face of the kit's list, in its order
    std::vector<vmrk::FaceRetouchSettings> faceSettings_;
    std::int32_t analysisMaxSide_ = 0;
    // Full-size planes, from the block cache.
    vmsys::blocks::PixelBytes kitPixels_;
    // The face retouch pass's planes outside host mode, kept for the next pass (face mutex).
    mutable vmsys::blocks::PixelBytes passPlanes_;
    vmrk::ImageDescriptor kitImage_{};

    const PlatformEntryPoints& entry_;
    VMRENGINE* engine_;
    std::shared_ptr<const EngineProfile> profile_;
    std::string fingerprint_ = std::string(32, '0');
    std::vector<EngineFaceRect> engineFaces_;
    std::int32_t analysisWidth_ = 0;
    bool analysisFailed_ = false;
    bool noiseFound_[2] = {false, false};
    VmNoiseProfile noiseProfiles_[2] = {};
    VmReList redEyeLists_[2] = {};
    bool redEyeListsReady_ = false;
    bool redEyeFound_ = false;
    std::int32_t redEyeSecondWidth_ = 0;
    WorkImage faceLibraryImage_{};
};

}  // namespace vmplat
