// What the platform learns about an image before correcting it: a fingerprint of its
// pixels, the engine's analysis profile with the engine's face rectangles, the noise
// profiles and the red-eye lists. The engine pass corrects with this profile; without
// one the engine pass is skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vmplat/core/LibraryBinding.h"
#include "vmplat/lut/work_image.h"
#include "vmplat/passes/apply_record.h"
#include "vmplat/passes/redeye_pass.h"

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
    // Measures the image's noise for both profile kinds with the outside noise library;
    // without it no noise counts as found.
    void detectNoise(const WorkImage& image, bool bgr, std::int32_t iso, const std::string& camera,
                     VmFilterRecord* host);
    // Whether noise was found for the profile kind the library uses for this preset.
    bool noiseFoundForPreset(std::int32_t preset) const;
    // Reduces the image's noise as the layer's noise settings ask (iISO and pCameraModel
    // set by the caller); false when nothing was filtered.
    bool noisePass(const ApplyRecord& record, WorkImage& image, bool bgr, VmFilterRecord* host) const;

    // Finds red eyes on the second image (the preview) into two lists: one in the first
    // image's coordinates, one in the second's. Nothing counts as found without the
    // library.
    void detectRedEyes(const WorkImage& first, const WorkImage& second, bool bgr);
    // The lists for the red-eye pass (they stay owned by this context).
    RedEyeFindings redEyeFindings() const;

    VMRPROFILE* profile() const { return profile_; }
    const std::string& fingerprint() const { return fingerprint_; }
    const std::vector<EngineFaceRect>& engineFaces() const { return engineFaces_; }
    // The engine's abnormal-tint answer for a tint method; false without a profile.
    bool abnormalTint(std::int32_t variant) const;

private:
    const PlatformEntryPoints& entry_;
    VMRENGINE* engine_;
    VMRPROFILE* profile_ = nullptr;
    std::string fingerprint_ = std::string(32, '0');
    std::vector<EngineFaceRect> engineFaces_;
    std::int32_t analysisWidth_ = 0;
    bool noiseFound_[2] = {false, false};
    VmNoiseProfile noiseProfiles_[2] = {};
    VmReList redEyeLists_[2] = {};
    bool redEyeListsReady_ = false;
    bool redEyeFound_ = false;
    std::int32_t redEyeSecondWidth_ = 0;
};

}  // namespace vmplat
