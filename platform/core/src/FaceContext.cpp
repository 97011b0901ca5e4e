/*
 * Collects what external detection libraries find in an image (faces, noise, red-eye regions) and
 * keeps it on the context for later queries and for the noise pass. A run of analyse() or
 * adoptEngineFindings() supplies the fingerprint, engine profile and face rectangles that
 * abnormalTint() and engineFindings() read. detectNoise() has to run before noisePass(), which
 * filters with the profiles stored there, and detectRedEyes() fills the lists that
 * redEyeFindings() points to. Library entry points may be null, in which case the step depending
 * on them is skipped or reports nothing.
 */
#include "vmplat/core/FaceContext.h"

#include <algorithm>
#include <bitset>
#include <cinttypes>
#include <cstdio>
#include <utility>
#include <vector>

#include "vmplat/core/PixelBuffer.h"
#include "vmplat/passes/noise_bands.h"
#include "vmplat/passes/pixel_passes.h"

namespace vmplat {

// Builds 32 hex digits: width, height, then 64 bits telling where brightness rises along an 8 by 8
// grid. Grid steps are a ninth of each side, so an image under 9 pixels either way, or an invalid
// one, keeps zero bits. The first three samples are summed, so swapping red and blue leaves the
// result unchanged.
std::string imageFingerprint(const WorkImage& image) {
    std::uint64_t bits = 0;
    const std::int32_t h = image.height / 9;
    const std::int32_t w = image.width / 9;
    if (image.valid() && h > 0 && w > 0) {
        const int spp = image.samplesPerPixel();
        int previous = 0;
        for (int gy = 0; gy < 8; ++gy) {
            const std::uint8_t* row = image.data + static_cast<std::int64_t>(gy) * h * image.stride;
            for (int gx = 0; gx < 8; ++gx) {
                const std::int64_t x = static_cast<std::int64_t>(gx) * w;
                int sample;
                if (image.sixteenBit()) {
                    const auto* p = reinterpret_cast<const std::uint16_t*>(row) + x * spp;
                    // Brings 16-bit samples to the 8-bit scale: three samples of 65535 sum to
                    // 196605, shifted to 767, divided to 255.
                    sample = static_cast<int>((static_cast<std::uint32_t>(p[0]) + p[1] + p[2]) >> 8) / 3;
                } else {
                    const std::uint8_t* p = row + x * spp;
                    sample = (p[0] + p[1] + p[2]) / 3;
                }
                // The previous sample carries over from one grid row to the next, and the first is
                // compared with 0. Samples 10, 12, 12, 9 at the start give bits 1, 1, 0, 0; an
                // equal value counts as no rise.
                bits = (bits << 1) | (sample > previous ? 1u : 0u);
                previous = sample;
            }
        }
    }
    char text[48];
    std::snprintf(text, sizeof text, "%08x%08x%16llx", static_cast<unsigned>(image.width),
                  static_cast<unsigned>(image.height), static_cast<unsigned long long>(bits));
    return text;
}

namespace {

bool parseFingerprint(const std::string& s, unsigned& w, unsigned& h, unsigned long long& bits) {
    // The widths in the scan format are only upper limits, so shorter text could also yield three
    // fields; the length test rules that out.
    if (s.size() != 32) return false;
    return std::sscanf(s.c_str(), "%08x%08x%16llx", &w, &h, &bits) == 3;
}

}  // namespace

// Sizes must agree exactly, while up to 2 of the 64 brightness bits may differ: 1011 against 0001
// differs in two and still matches. Malformed text matches nothing, not even an identical string.
bool fingerprintMatches(const std::string& a, const std::string& b) {
    unsigned wa = 0, ha = 0, wb = 0, hb = 0;
    unsigned long long ba = 0, bb = 0;
    if (!parseFingerprint(a, wa, ha, ba) || !parseFingerprint(b, wb, hb, bb)) return false;
    return wa == wb && ha == hb && std::bitset<64>(ba ^ bb).count() <= 2;
}

// The whole name is compared, so a listed name with any other suffix gets the core flag alone.
std::int32_t analysisFlagsFor(const std::string& applicationName) {
    for (const char* fast : {"Velmora Wendrel v3", "Velmora Darrow v3", "Velmora Tessik"})
        if (applicationName == fast) return VMR_FEATURE_CORE | VMR_FEATURE_FAST_FACES;
    return VMR_FEATURE_CORE;
}

FaceContext::~FaceContext() {
    runKitFaces_ = true;  // the kit state goes whatever the last pass's switch was
    releaseKit();
    // Drops only this context's share; a profile handed out through engineFindings() lives on
    // until its last holder lets go.
    profile_.reset();
    if (redEyeListsReady_ && entry_.reListEmpty)
        for (VmReList& list : redEyeLists_) entry_.reListEmpty(&list);
}

// Earlier results are cleared first, so a failed run leaves only the new fingerprint. False with
// analysisFailed_ unset means the image was refused; with it set, the engine itself broke off or
// returned no profile. Without an engine the call succeeds with no profile and no faces.
bool FaceContext::analyse(const WorkImage& image, bool bgr, std::int32_t flags, VmFilterRecord* host) {
    fingerprint_ = imageFingerprint(image);
    profile_.reset();
    engineFaces_.clear();
    analysisFailed_ = false;
    if (!entry_.calc || !engine_) return true;
    if (!image.valid()) return false;
    if (host && entry_.setFilterRecord) entry_.setFilterRecord(host);
    VMRBITMAP bitmap;
    bitmap.iWidth = image.width;
    bitmap.iHeight = image.height;
    bitmap.iStride = image.stride;
    bitmap.eFormat = enginePixelFormat(image, image.sixteenBit() ? false : bgr);
    bitmap.pData = image.data;
    VMRPROFILE* profile = entry_.calc(&bitmap, nullptr, engine_, flags, -1, nullptr, nullptr, nullptr, 0);
    if (!profile) {
        analysisFailed_ = true;
        return false;
    }
    if (profile->iFailMask & VMR_FAIL_CORE) {
        // Status 4 is an analysis that broke off; the others refuse the image itself.
        analysisFailed_ = profile->iCoreStatus == 4;
        // No owner holds the profile yet, so this early return has to release it itself.
        if (entry_.releaseProfile) entry_.releaseProfile(profile);
        return false;
    }
    // Ownership passes to the shared pointer here; the raw pointer used below stays valid because
    // profile_ holds it.
    profile_ = std::make_shared<const EngineProfile>(profile, entry_.releaseProfile);
    if (entry_.faeFaceCount && entry_.enumFaeFaceRect) {
        const std::int32_t count = entry_.faeFaceCount(profile);
        const VMRFAEFACE* f = nullptr;
        for (std::int32_t i = 0; i < count; ++i) {
            // Each call takes the previous face and returns the next, starting from null, so faces
            // must be visited in order. A null result ends the loop even if the count promised
            // more.
            f = entry_.enumFaeFaceRect(profile, const_cast<VMRFAEFACE*>(f));
            if (!f) break;
            EngineFaceRect r{};
            // Rectangles come in the face's own basis width; bring them to this image.
            const std::int64_t basis = f->imageWidth > 0 ? f->imageWidth : image.width;
            // Multiplies in 64 bits before dividing, which avoids overflow and keeps precision: x
            // 250 on a basis of 1000 becomes 1000 in an image 4000 wide. The width ratio serves
            // vertical values too, and a face without a basis width is left unscaled.
            auto scale = [&](const std::int32_t* in, std::int32_t* out) {
                for (int k = 0; k < 4; ++k)
                    out[k] =
                        static_cast<std::int32_t>(static_cast<std::int64_t>(in[k]) * image.width / basis);
            };
            const std::int32_t faceRect[4] = {f->x, f->y, f->w, f->h};
            scale(faceRect, r.face);
            scale(f->eye1, r.eye1);
            scale(f->eye2, r.eye2);
            r.blink = f->attributes[0] > 50;
            r.smile = f->attributes[1] > 50;
            engineFaces_.push_back(r);
        }
    }
    return true;
}

EngineFindings FaceContext::engineFindings() const {
    return EngineFindings{fingerprint_, profile_, engineFaces_, analysisFailed_};
}

// Replaces everything analyse() sets without calling the engine, so one analysis can serve several
// contexts. Nothing is compared here: the caller decides whether the findings suit its image.
// Noise and red-eye results are not carried over.
void FaceContext::adoptEngineFindings(const EngineFindings& findings) {
    fingerprint_ = findings.fingerprint;
    profile_ = findings.profile;
    engineFaces_ = findings.faces;
    analysisFailed_ = findings.analysisFailed;
}

namespace {

// Blue-first, 8-bit, three-sample pixels are the zero case. Each flag is added at most once, so a
// blue-first 16-bit image with four samples gets the 16-bit and four-channel flags.
std::int32_t noiseFormatFlags(const WorkImage& image, bool bgr) {
    std::int32_t flags = bgr ? 0 : VM_NOISE_FLAG_RGB;
    if (image.sixteenBit()) flags += VM_NOISE_FLAG_16BIT;
    if (image.samplesPerPixel() == 4) flags += VM_NOISE_FLAG_FOUR_CHANNELS;
    return flags;
}

}  // namespace

// Returns -1 when no noise removal would run, otherwise 0 or 1, the same numbering as the stored
// noise profiles and the wanted array of detectNoise().
int FaceContext::noiseKindFor(const ApplyRecord& record, std::int32_t iso, const std::string& camera) const {
    if (!record.noiseRemovalOn || record.vmOpacity <= 0 || !entry_.prefillParams) return -1;
    // As the noise pass asks: the image's ISO and camera text with the layer's preset.
    const std::string model = camera.substr(0, 255);
    VmNoiseParams params{};
    params.iso = iso;
    params.cameraModel = model.c_str();
    entry_.prefillParams(&params, record.presetNumber);
    return params.profileKind == VM_NOISE_KIND_GRAIN ? 1 : 0;
}

void FaceContext::detectNoise(const WorkImage& image, bool bgr, std::int32_t iso, const std::string& camera,
                              VmFilterRecord* host, const bool* wanted) {
    // Both results are cleared up front, so a kind that is skipped or fails counts as not found
    // and its stored profile goes unused.
    noiseFound_[0] = noiseFound_[1] = false;
    // noisePass() needs this width to rescale the profiles to an image of another size.
    analysisWidth_ = image.width;
    if (!entry_.prefillParams || !entry_.noiseDetect || !image.valid()) return;
    const std::string model = camera.substr(0, 255);  // the library reads a NUL-terminated text
    VmNoiseParams params{};
    params.iso = iso;
    params.cameraModel = model.c_str();
    entry_.prefillParams(&params, 0);
    const std::int32_t flags = noiseFormatFlags(image, bgr);
    const std::int32_t kinds[2] = {VM_NOISE_KIND_COLOUR, VM_NOISE_KIND_GRAIN};
    for (int k = 0; k < 2; ++k) {
        // A null array asks for both kinds.
        if (wanted && !wanted[k]) continue;
        params.profileKind = kinds[k];
        noiseProfiles_[k] = VmNoiseProfile{};
        noiseFound_[k] = entry_.noiseDetect(&params, image.data, flags, image.width, image.height,
                                            image.stride, 0, host, &noiseProfiles_[k]) == VM_NOISE_OK;
    }
}

namespace {

// An image as the red-eye library reads it. The library has one code for both orders of
// 16-bit four-sample pixels, so a blue-first one goes over as a red-first copy: the
// analysed image itself may be read by others meanwhile.
struct RedEyeImage {
    VmReImage record{};
    std::vector<std::uint8_t> swapped;

    // The record borrows its pixels, either from the image or from the swapped vector, so both the
    // image and this object must outlive the library calls. The image must be valid beforehand, as
    // the size arithmetic relies on it.
    RedEyeImage(const WorkImage& image, bool bgr) {
        record.size = static_cast<std::int32_t>(sizeof record);
        record.width = image.width;
        record.height = image.height;
        record.format = redEyePixelFormat(image, bgr);
        record.stride = image.stride;
        record.pixels = image.data;
        if (!(image.sixteenBit() && image.samplesPerPixel() == 4 && bgr)) return;
        const std::size_t rowBytes = static_cast<std::size_t>(image.width) * 8;
        // The last row counts without its padding, since the source may end there: width 100,
        // height 10 and stride 1024 give 9 * 1024 + 800 = 10016 bytes.
        const std::size_t bytes = static_cast<std::size_t>(image.height - 1) * image.stride + rowBytes;
        swapped.assign(image.data, image.data + bytes);
        for (int y = 0; y < image.height; ++y) {
            auto* px =
                reinterpret_cast<std::uint16_t*>(swapped.data() + static_cast<std::size_t>(y) * image.stride);
            for (int x = 0; x < image.width; ++x, px += 4) std::swap(px[0], px[2]);
        }
        record.pixels = swapped.data();
    }
};

}  // namespace

// Only the second image is searched; the first serves as reference and gives the size for the
// first list. With ownSizeOnly the first list stays empty.
void FaceContext::detectRedEyes(const WorkImage& first, const WorkImage& second, bool bgr, bool ownSizeOnly) {
    if (redEyeListsReady_ && entry_.reListEmpty)
        for (VmReList& list : redEyeLists_) entry_.reListEmpty(&list);
    redEyeLists_[0] = VmReList{};
    redEyeLists_[1] = VmReList{};
    // Set before the early return, so the next run and the destructor know the lists have been
    // initialised and may be emptied.
    redEyeListsReady_ = true;
    redEyeFound_ = false;
    redEyeSecondWidth_ = second.width;
    if (!entry_.reDetectAutoEx || !first.valid() || !second.valid()) return;
    const RedEyeImage full(first, bgr);
    RedEyeImage preview(second, bgr);
    VmReDetectOptions options{};
    options.size = static_cast<std::int32_t>(sizeof options);
    // The options hold a pointer to this record, so the full image must stay alive through both
    // searches.
    options.reference = &full.record;
    // The preview is searched twice: its regions reported at the first image's size,
    // then at its own.
    if (!ownSizeOnly) {
        preview.record.resultWidth = first.width;
        preview.record.resultHeight = first.height;
        entry_.reDetectAutoEx(&preview.record, &options, 0, 0, 0, 0x7000000, &redEyeLists_[0]);
    }
    preview.record.resultWidth = second.width;
    preview.record.resultHeight = second.height;
    // This search alone decides whether red eyes count as found; the result of the first one is
    // ignored.
    redEyeFound_ =
        entry_.reDetectAutoEx(&preview.record, &options, 0, 0, 0, 0x7000000, &redEyeLists_[1]) == VM_RE_OK;
}

// Hands out pointers to the context's own lists, so they are valid only while the context lives,
// and their contents change with the next detectRedEyes().
RedEyeFindings FaceContext::redEyeFindings() const {
    RedEyeFindings findings;
    findings.detected = redEyeFound_;
    findings.first = &redEyeLists_[0];
    findings.second = &redEyeLists_[1];
    findings.secondWidth = redEyeSecondWidth_;
    return findings;
}

// Only the noise kind the preset selects matters here, so the ISO is passed as -1 and no camera is
// named.
bool FaceContext::noiseFoundForPreset(std::int32_t preset) const {
    if (!entry_.prefillParams) return false;
    VmNoiseParams params{};
    params.iso = -1;
    entry_.prefillParams(&params, preset);
    return params.profileKind == VM_NOISE_KIND_GRAIN ? noiseFound_[1] : noiseFound_[0];
}

namespace {

// The noise pass's band copies in host memory: a large image uses what the host gives.
class HostNoiseScratch final : public NoiseScratch {
public:
    explicit HostNoiseScratch(const VmFilterRecord* host) : host_(host) {}
    std::uint8_t* take(std::size_t bytes) override {
        if (!block_.allocate(host_, static_cast<std::int64_t>(bytes))) return nullptr;
        return block_.pixels;
    }
    // One block is held per object, so the pointer argument is not needed to know what to release.
    void give(std::uint8_t*) override { block_.release(host_); }

private:
    const VmFilterRecord* host_;
    PixelBuffer block_;
};

}  // namespace

// Returns false without touching the image when removal is off or detectNoise() found no profile
// of the kind this preset uses.
bool FaceContext::noisePass(const ApplyRecord& r, WorkImage& image, bool bgr, VmFilterRecord* host) const {
    if (!entry_.prefillParams || !entry_.noiseFilter || !image.valid()) return false;
    VmNoiseParams params{};
    params.iso = r.iISO;
    params.cameraModel = r.pCameraModel;
    entry_.prefillParams(&params, r.presetNumber);
    const int which = params.profileKind == VM_NOISE_KIND_GRAIN ? 1 : 0;
    if (!r.noiseRemovalOn || !noiseFound_[which]) return false;
    const VmNoiseProfile& stored = noiseProfiles_[which];
    VmNoiseProfile scaled = stored;
    // The profile was measured at the analysis width: an image 1500 wide analysed at 3000 gives a
    // factor of 0.5. Without this entry point the stored profile is used unchanged.
    if (entry_.scaledownNoiseProfile && analysisWidth_ > 0)
        entry_.scaledownNoiseProfile(&scaled, &stored, static_cast<double>(image.width) / analysisWidth_);
    // The layer's settings are offsets on the preset's values, held to the range: strength 60 plus
    // 70 ends at 100, detail 8 minus 10 at 0.
    params.strength = std::clamp(params.strength + r.noiseStrength, 0, 100);
    params.detail = std::clamp(params.detail + r.noiseDetail, 0, 10);
    const std::int32_t flags = noiseFormatFlags(image, bgr);
    // Only a single call over the whole image may use the host; band threads do not.
    VmFilterRecord* wholeImageHost = noiseBandPlan(image.height).empty() ? host : nullptr;
    const VmNoiseFilterFn filter = entry_.noiseFilter;
    HostNoiseScratch hostScratch(host);
    return runNoiseFilterInBands(
        image,
        [&](std::uint8_t* pixels, int rows) {
            return filter(&params, r.presetNumber, pixels, flags, image.width, rows, image.stride, 0.0, nullptr,
                          wholeImageHost, &scaled);
        },
        hostBufferSuite(host) ? &hostScratch : nullptr);
}

// Answers false when no profile is held, as after a failed analysis, so false does not prove the
// tint is normal.
bool FaceContext::abnormalTint(std::int32_t variant) const {
    return profile_ && entry_.abnormalTintDetected &&
           entry_.abnormalTintDetected(profile_->get(), variant) != 0;
}

}  // namespace vmplat
