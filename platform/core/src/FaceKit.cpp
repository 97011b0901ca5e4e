// The face context's retouch-kit side: the kit image, the kit's faces with their analysis and
// recommended settings, the user's face edits, and the face retouch pass.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "retouchkit/face_records.h"
#include "retouchkit/feature_params.h"
#include "retouchkit/kit_base.h"
#include "vmplat/core/FaceContext.h"
#include "vmplat/core/KitPlanes.h"
#include "vmplat/core/PixelBuffer.h"

namespace vmplat {

using vmrk::FaceRetouchSettings;
using vmrk::kKitNothingDone;
using vmrk::kKitNoMemory;
using vmrk::kKitOk;
using KitFace = vmrk::VMR_FACE;

namespace {

// The layer's level of a feature for the kit: level x 255 / 100, 0 when switched off.
std::int32_t kitLevel(bool on, std::int32_t level) {
    if (!on) return 0;
    const std::int32_t v = level * 255 / 100;
    return std::clamp(v, 0, 255);
}

std::int32_t clampTo(std::int32_t v, std::int32_t lo, std::int32_t hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// A relative word: the user's level u (50 gives 127) placed around the recommendation r.
std::int32_t relativeLevel(std::int32_t r, std::int32_t u) {
    if (u > 128) return static_cast<std::int32_t>(r + static_cast<std::int64_t>(255 - r) * (u - 128) / 128);
    return static_cast<std::int32_t>(static_cast<std::int64_t>(r) * u / 128);
}

void colourBytes(std::uint32_t argb, std::uint8_t* out) {
    out[0] = static_cast<std::uint8_t>(argb >> 16);
    out[1] = static_cast<std::uint8_t>(argb >> 8);
    out[2] = static_cast<std::uint8_t>(argb);
}

// A face rebuilt from its id and eye points alone.
KitFace rebuilt(const KitFace& f) {
    KitFace r{};
    r.id = f.id;
    r.leftEye = f.leftEye;
    r.rightEye = f.rightEye;
    FaceContext::faceBoxFromEyes(r);
    return r;
}

}  // namespace

// ---- records ----------------------------------------------------------------------------------

void FaceContext::faceBoxFromEyes(KitFace& face) {
    const float dx = static_cast<float>(face.rightEye.x) - static_cast<float>(face.leftEye.x);
    const float dy = static_cast<float>(face.leftEye.y) - static_cast<float>(face.rightEye.y);
    float a = std::atan2(dy, dx) * (360.0f / 6.2831853f);
    if (a < 0) a += 360.0f;
    face.rollAngle = static_cast<std::int32_t>(a <= 180.0f ? -a : 360.0f - a);
    const float s = 2.2f * std::sqrt(dx * dx + dy * dy);
    const float cx = static_cast<float>(face.leftEye.x) + (dx + dy) / 2.0f;
    const float cy = static_cast<float>(face.leftEye.y) - (dy - dx) / 2.0f;
    face.faceRect.x = static_cast<std::int32_t>(cx - s / 2.0f);
    face.faceRect.y = static_cast<std::int32_t>(cy - s / 2.0f);
    face.faceRect.width = static_cast<std::int32_t>(s);
    face.faceRect.height = static_cast<std::int32_t>(s);
}

void FaceContext::estimateEyes(KitFace* faces, std::int32_t count) {
    for (std::int32_t i = 0; faces && i < count; ++i) {
        KitFace& f = faces[i];
        const double fx = f.faceRect.x, fy = f.faceRect.y, fw = f.faceRect.width, fh = f.faceRect.height;
        auto inside = [&](double x, double y) { return x > fx && x < fx + fw && y > fy && y < fy + fh; };
        auto store = [&](vmrk::KitPoint& p, double x, double y) {
            if (!inside(x, y)) return;
            p.x = static_cast<std::int32_t>(std::max(0.0, x));
            p.y = static_cast<std::int32_t>(std::max(0.0, y));
        };
        auto mean = [&](int first, double* x, double* y) {
            double sx = 0, sy = 0;
            for (int k = first; k < first + 6; ++k) sx += f.landmarks[k].x, sy += f.landmarks[k].y;
            *x = sx / 6, *y = sy / 6;
        };
        const bool firstKnown = !(f.leftEye.x == 0 && f.leftEye.y == 0);
        const bool secondKnown = !(f.rightEye.x == 0 && f.rightEye.y == 0);
        if (!firstKnown) {
            double x, y;
            if (f.landmarks && f.landmarkCount > 16)
                mean(12, &x, &y);
            else if (secondKnown)
                x = f.rightEye.x - 0.455 * fw, y = f.rightEye.y;
            else
                x = fx + 0.3 * fw, y = fy + 0.3 * fh;
            store(f.leftEye, x, y);
        }
        if (!secondKnown) {
            double x, y;
            if (f.landmarks && f.landmarkCount > 22)
                mean(18, &x, &y);
            else if (firstKnown)
                x = f.leftEye.x + 0.455 * fw, y = f.leftEye.y;
            else
                x = fx + 0.7 * fw, y = fy + 0.3 * fh;
            store(f.rightEye, x, y);
        }
    }
}

void FaceContext::noFaceSettings(const ApplyRecord& r, FaceRetouchSettings* s) {
    std::memset(s, 0, sizeof *s);
    s->smoothingLevel = kitLevel(r.fbSmoothOn, r.fbSmooth);
    s->smoothingMode = clampTo(r.fbSmoothMode + 1, 1, 2);
    s->smoothingType = r.fbSmoothType <= 0 ? 1 : (r.fbSmoothType == 1 ? 3 : 2);
    s->eyeEnhancementLevel = kitLevel(r.fbEyeEnhanceOn, r.fbEyeEnhance);
    s->teethWhiteningLevel = kitLevel(r.fbTeethOn, r.fbTeeth);
    s->toningLevel = kitLevel(r.fbSkinToningOn, r.fbSkinToning);
    s->toningMode = clampTo(r.fbSkinToningMode + 1, 1, 2);
    s->toningType = clampTo(r.fbSkinToningType + 1, 1, 5);
    s->eyeEnlargementLevel = kitLevel(r.fbEyeEnlargeOn, r.fbEyeEnlarge);
    s->deflashLevel = kitLevel(r.fbDeflashOn, r.fbDeflash);
    s->faceSlimmingLevel = kitLevel(r.fbFaceSlimOn, r.fbFaceSlim);
    s->catchlightLevel = kitLevel(r.fbCatchlightOn, r.fbCatchlight);
    s->catchlightMode = r.fbCatchlightMode;
    s->blushLevel = kitLevel(r.fbBlushOn, r.fbBlush);
    s->lipSharpeningLevel = kitLevel(r.fbLipSharpOn, r.fbLipSharp);
    s->lipSharpeningType = clampTo(r.fbLipSharpType + 1, 1, 3);
    s->eyeCirclesLevel = kitLevel(r.fbEyeCirclesOn, r.fbEyeCircles);
    s->blemishLevel = kitLevel(r.fbBlemishOn, r.fbBlemish);
}

void FaceContext::faceSettingsFor(const ApplyRecord& r, const FaceRetouchSettings& start, bool relative,
                                  FaceRetouchSettings* out) {
    FaceRetouchSettings user;
    noFaceSettings(r, &user);
    FaceRetouchSettings s = start;
    auto rel = [relative](std::int32_t recommended, std::int32_t u) {
        return relative ? relativeLevel(recommended, u) : u;
    };
    s.smoothingLevel = rel(start.smoothingLevel, user.smoothingLevel);
    s.smoothingMode = user.smoothingMode;
    s.smoothingType = user.smoothingType;
    s.eyeEnhancementLevel = rel(start.eyeEnhancementLevel, user.eyeEnhancementLevel);
    s.teethWhiteningLevel = rel(start.teethWhiteningLevel, user.teethWhiteningLevel);
    s.toningLevel = rel(start.toningLevel, user.toningLevel);
    s.toningMode = user.toningMode;
    s.toningType = user.toningType;
    colourBytes(r.colorSkinToning, s.toningColour);  // the fourth byte stays
    s.eyeEnlargementLevel = rel(start.eyeEnlargementLevel, user.eyeEnlargementLevel);
    s.deflashLevel = rel(start.deflashLevel, user.deflashLevel);
    s.faceSlimmingLevel = rel(start.faceSlimmingLevel, user.faceSlimmingLevel);
    s.catchlightLevel = user.catchlightLevel;
    s.catchlightMode = user.catchlightMode;
    s.blushLevel = user.blushLevel;
    colourBytes(r.colorBlush, s.blushColour);
    s.mascaraLevel = kitLevel(r.bMascara, r.iMascara);
    s.mascaraOptions[0] = r.iMascaraSetting1;
    s.mascaraOptions[1] = r.iMascaraSetting2;
    s.eyeshadowLevel = kitLevel(r.bEyeshadow, r.iEyeshadow);
    s.eyeshadowCount = r.iEyeshadowSetting;
    colourBytes(r.colorEyeshadow3, s.eyeshadowColours);
    colourBytes(r.colorEyeshadow2, s.eyeshadowColours + 3);
    colourBytes(r.colorEyeshadow1, s.eyeshadowColours + 6);
    s.lipstickLevel = kitLevel(r.bLipstick, r.iLipstick);
    colourBytes(r.colorLipstick, s.lipstickColour);
    s.eyelinerLevel = kitLevel(r.bEyeliner, r.iEyeliner);
    s.eyelinerOption = r.iEyelinerSetting;
    s.liplinerLevel = kitLevel(r.bLipliner, r.iLipliner);
    colourBytes(r.colorLipliner, s.liplinerColour);
    s.lipSharpeningLevel = user.lipSharpeningLevel;
    s.lipSharpeningType = user.lipSharpeningType;
    s.eyeCirclesLevel = rel(start.eyeCirclesLevel, user.eyeCirclesLevel);
    s.blemishLevel = rel(start.blemishLevel, user.blemishLevel);
    *out = s;
}

// ---- kit state ----------------------------------------------------------------------------------

void FaceContext::freeFacesLocked() {
    faceSettings_.clear();
    if (retouchEngine_ && kitFaceList_) retouchEngine_->ops->freeFaces(retouchEngine_, kitFaceList_, kitFaceCount_);
    kitFaceList_ = nullptr;
    kitFaceCount_ = 0;
}

void FaceContext::releaseKit() {
    if (!runKitFaces_) return;
    std::lock_guard<std::mutex> hold(faceMutex_);
    freeFacesLocked();
    if (retouchEngine_) retouchEngine_->ops->release(retouchEngine_);
    retouchEngine_ = nullptr;
    kitPixels_.clear();
    kitPixels_.shrink_to_fit();
    passPlanes_.clear();
    passPlanes_.shrink_to_fit();
    kitImage_ = vmrk::ImageDescriptor{};
}

bool FaceContext::newEngineLocked() {
    vmrk::RetouchEngine* fresh = nullptr;
    if (vmrk::createRetouchEngineWithAllocator(kitAllocator_, &fresh) != kKitOk || !fresh) return false;
    // The new engine exists before the old one goes: a failed creation loses nothing.
    freeFacesLocked();
    if (retouchEngine_) retouchEngine_->ops->release(retouchEngine_);
    retouchEngine_ = fresh;
    return true;
}

bool FaceContext::makeKitImage(const WorkImage& image, bool bgr) {
    if (!image.valid() || image.width < 1 || image.height < 1) return false;
    try {
        kitPixels_.assign(kitPlaneBytes(image.width, image.height), 0);
    } catch (const std::bad_alloc&) {
        kitPixels_.clear();
        kitImage_ = vmrk::ImageDescriptor{};
        return false;
    }
    toKitPlanes(image, bgr, kitPixels_.data(), &kitImage_);
    return true;
}

bool FaceContext::kitAnalyse(const WorkImage& image, bool bgr, bool recommend, const KitFace* userFaces,
                             std::int32_t userCount) {
    if (!runKitFaces_) return true;
    releaseKit();
    std::lock_guard<std::mutex> hold(faceMutex_);
    return kitAnalyseLocked(image, bgr, recommend, userFaces, userCount);
}

bool FaceContext::kitAnalyseLocked(const WorkImage& image, bool bgr, bool recommend, const KitFace* userFaces,
                                   std::int32_t userCount) {
    if (!makeKitImage(image, bgr)) return false;
    if (!retouchEngine_ && (vmrk::createRetouchEngineWithAllocator(kitAllocator_, &retouchEngine_) != kKitOk ||
                            !retouchEngine_)) {
        retouchEngine_ = nullptr;
        return false;
    }
    const std::int32_t w = image.width, h = image.height;
    if (w < 1 || h < 1 || w / h > 20 || h / w > 20) return false;
    if (userFaces && userCount > 0) {
        std::vector<KitFace> built;
        for (std::int32_t i = 0; i < userCount; ++i) built.push_back(rebuilt(userFaces[i]));
        if (retouchEngine_->ops->addFaces(retouchEngine_, built.data(), userCount, &kitFaceList_, &kitFaceCount_) !=
            kKitOk)
            return false;
    } else {
        const std::int32_t s = retouchEngine_->ops->detectFaces(retouchEngine_, &kitImage_, &kitFaceList_, &kitFaceCount_);
        if (s != kKitOk && s != kKitNothingDone) return false;
        estimateEyes(kitFaceList_, kitFaceCount_);
    }
    analysisMaxSide_ = std::max(static_cast<std::int32_t>(kitImage_.width), static_cast<std::int32_t>(kitImage_.height));
    if (kitFaceCount_ == 0) return true;
    return reanalyseLocked(recommend, image, bgr);
}

bool FaceContext::reanalyseLocked(bool recommend, const WorkImage& image, bool bgr) {
    if (!retouchEngine_) return false;
    if (!kitImage_.planes[0].data && !makeKitImage(image, bgr)) return false;
    analysisMaxSide_ = std::max(static_cast<std::int32_t>(kitImage_.width), static_cast<std::int32_t>(kitImage_.height));
    if (kitFaceCount_ == 0) return true;
    if (retouchEngine_->ops->analyseFaces(retouchEngine_, &kitImage_, kitFaceList_, kitFaceCount_) != kKitOk) {
        // Faces without their analysis would retouch as if nothing could be found on them.
        freeFacesLocked();
        return false;
    }
    if (recommend) {
        faceSettings_.assign(static_cast<std::size_t>(kitFaceCount_), FaceRetouchSettings{});
        if (retouchEngine_->ops->recommendSettings(retouchEngine_, &kitImage_, kitFaceList_,
                                                   static_cast<std::uint32_t>(kitFaceCount_), faceSettings_.data()) != kKitOk)
            faceSettings_.clear();
    }
    return true;
}

bool FaceContext::kitDetect(const WorkImage& image, bool bgr) {
    std::lock_guard<std::mutex> hold(faceMutex_);
    if (!retouchEngine_) return false;
    if (!kitImage_.planes[0].data && !makeKitImage(image, bgr)) return false;
    const std::int32_t s = retouchEngine_->ops->detectFaces(retouchEngine_, &kitImage_, &kitFaceList_, &kitFaceCount_);
    return s == kKitOk || s == kKitNothingDone;
}

bool FaceContext::kitReanalyse(bool recommend, const WorkImage& image, bool bgr) {
    std::lock_guard<std::mutex> hold(faceMutex_);
    return reanalyseLocked(recommend, image, bgr);
}

bool FaceContext::kitAddFaces(const KitFace* faces, std::int32_t count) {
    std::lock_guard<std::mutex> hold(faceMutex_);
    if (!retouchEngine_ || !faces || count < 1) return false;
    std::vector<KitFace> built;
    for (std::int32_t i = 0; i < count; ++i) built.push_back(rebuilt(faces[i]));
    return retouchEngine_->ops->addFaces(retouchEngine_, built.data(), count, &kitFaceList_, &kitFaceCount_) == kKitOk;
}

bool FaceContext::kitReplaceFace(const KitFace& face) {
    std::lock_guard<std::mutex> hold(faceMutex_);
    if (!retouchEngine_ || kitFaceCount_ < 1) return false;
    estimateEyes(kitFaceList_, kitFaceCount_);
    std::vector<KitFace> list;
    for (std::int32_t i = 0; i < kitFaceCount_; ++i) {
        const KitFace& current = kitFaceList_[i];
        // Every face keeps the detector's view of it; a face the user did not touch also keeps
        // its mouth point, so its landmarks come out as before. The edited face's old mouth
        // point no longer belongs to its eyes.
        KitFace r = current.id == face.id ? rebuilt(face) : rebuilt(current);
        r.yawValue = current.yawValue;
        if (current.id != face.id) r.mouthPoint = current.mouthPoint;
        list.push_back(r);
    }
    if (!newEngineLocked()) return false;
    return retouchEngine_->ops->addFaces(retouchEngine_, list.data(), static_cast<std::int32_t>(list.size()),
                                         &kitFaceList_, &kitFaceCount_) == kKitOk;
}

bool FaceContext::kitReset() {
    std::lock_guard<std::mutex> hold(faceMutex_);
    return newEngineLocked();
}

bool FaceContext::kitFaces(KitFace** out, std::int32_t* count) {
    if (out) *out = nullptr;
    if (count) *count = 0;
    // A background apply may be copying the list: estimates are written under its lock.
    std::lock_guard<std::mutex> hold(faceMutex_);
    if (!retouchEngine_) return false;
    estimateEyes(kitFaceList_, kitFaceCount_);
    if (out) *out = kitFaceList_;
    if (count) *count = kitFaceCount_;
    return true;
}

// ---- the retouch pass ---------------------------------------------------------------------------

std::uint8_t* FaceContext::passPlanes(std::size_t bytes) const {
    // Kept from pass to pass: a fresh block of this size costs every page its first-touch fault
    // and clearing again, on each apply.
    if (bytes > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return nullptr;
    if (passPlanes_.size() < bytes) {
        try {
            passPlanes_.clear();
            passPlanes_.shrink_to_fit();
            passPlanes_.assign(bytes, 0);
        } catch (const std::bad_alloc&) {
            passPlanes_.clear();
            return nullptr;
        }
    }
    return passPlanes_.data();
}

bool FaceContext::faceRetouchPass(WorkImage& image, bool bgr, bool useRecommended, bool relative,
                                  const ApplyRecord& record, VmFilterRecord* host, bool* outOfMemory) const {
    std::lock_guard<std::mutex> hold(faceMutex_);
    if (outOfMemory) *outOfMemory = false;
    if (!runKitFaces_ || !retouchEngine_) return false;
    if (image.sampleType != 0 && image.sampleType != 1) return false;
    if (!image.valid()) return false;
    const std::size_t bytes = kitPlaneBytes(image.width, image.height);
    PixelBuffer block;  // host mode: the planes live in a host buffer for this pass only
    std::uint8_t* planes = nullptr;
    if (hostBufferSuite(host)) {
        if (!block.allocate(host, static_cast<std::int64_t>(bytes)) || !block.pixels) {
            if (outOfMemory) *outOfMemory = true;
            return false;
        }
        planes = block.pixels;
    } else {
        planes = passPlanes(bytes);
        if (!planes) {
            if (outOfMemory) *outOfMemory = true;
            return false;
        }
    }
    vmrk::ImageDescriptor d;
    toKitPlanes(image, bgr, planes, &d);

    FaceRetouchSettings base;
    noFaceSettings(record, &base);
    bool ok = true;
    if (kitFaceCount_ > 0 && kitFaceList_) {
        // The faces in the working image's pixels.
        const double f = analysisMaxSide_ > 0
                             ? static_cast<double>(std::max(image.width, image.height)) / analysisMaxSide_
                             : 1.0;
        auto sc = [f](std::int32_t v) { return static_cast<std::int32_t>(v * f); };
        std::vector<KitFace> faces(kitFaceList_, kitFaceList_ + kitFaceCount_);
        std::vector<std::vector<vmrk::KitPoint>> points(faces.size()), copies(faces.size());
        for (std::size_t i = 0; i < faces.size(); ++i) {
            KitFace& c = faces[i];
            c.faceRect = {sc(c.faceRect.x), sc(c.faceRect.y), sc(c.faceRect.width), sc(c.faceRect.height)};
            c.leftEye = {sc(c.leftEye.x), sc(c.leftEye.y)};
            c.rightEye = {sc(c.rightEye.x), sc(c.rightEye.y)};
            c.mouthPoint = {sc(c.mouthPoint.x), sc(c.mouthPoint.y)};
            if (c.landmarks) {
                points[i].assign(c.landmarks, c.landmarks + 251);
                const std::int32_t n = std::min(c.landmarkCount, 250);
                for (std::int32_t k = 0; k < n; ++k) points[i][static_cast<std::size_t>(k)] = {sc(c.landmarks[k].x), sc(c.landmarks[k].y)};
                c.landmarks = points[i].data();
            }
            if (c.landmarkCopy) {
                copies[i].assign(c.landmarkCopy, c.landmarkCopy + 250);
                for (auto& p : copies[i]) p = {sc(p.x), sc(p.y)};
                c.landmarkCopy = copies[i].data();
            }
        }
        for (std::size_t i = 0; i < faces.size(); ++i) {
            const bool recommended = useRecommended && i < faceSettings_.size();
            FaceRetouchSettings s;
            faceSettingsFor(record, recommended ? faceSettings_[i] : base, relative, &s);
            const std::int32_t status = retouchEngine_->ops->applyRetouch(retouchEngine_, &d, &faces[i], 1, &s);
            if (status == kKitNoMemory) {
                // A retouch that ran out of memory half-way is not written back.
                block.release(host);
                if (outOfMemory) *outOfMemory = true;
                return false;
            }
            if (status < 0) ok = false;  // that face changed nothing; the others still count
        }
    } else {
        const std::int32_t status = retouchEngine_->ops->applyRetouch(retouchEngine_, &d, nullptr, 0, &base);
        if (status == kKitNoMemory) {
            block.release(host);
            if (outOfMemory) *outOfMemory = true;
            return false;
        }
        if (status < 0) ok = false;
    }
    fromKitPlanes(planes, bgr, image);
    block.release(host);
    return ok;
}

}  // namespace vmplat
