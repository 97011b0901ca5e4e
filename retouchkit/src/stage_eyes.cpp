// Eyeliner, dark circles and eye enlargement as the apply driver runs them.
#include "retouchkit/eye_stages.h"

#include <initializer_list>

#include "retouchkit/eye_enlarge.h"
#include "retouchkit/eye_makeup.h"
#include "retouchkit/eye_mesh.h"
#include "retouchkit/face_analysis.h"
#include "retouchkit/feature_params.h"
#include "retouchkit/primitives.h"
#include "retouchkit/region_ops.h"
#include "retouchkit/templates.h"
#include "retouchkit/under_eye.h"

namespace vmrk {

namespace {

// One eye's dark circle: the turned template, the crop below the eye, then the lightening.
int32_t lightenOneEye(RetouchCore* core, const ImageDescriptor& tmpl, const KitRect* eye, int32_t angle) {
    RetouchAllocator* a = core->allocator;
    ImageDescriptor R{}, M{};
    uint8_t* turned = nullptr;
    int32_t tw = 0, th = 0;
    // The rotation gets -angle while underEyeRegion below gets angle, so a change of sign
    // convention has to touch both calls.
    int32_t s = rotateGreyImage(a, tmpl.planes[0].data, int32_t(tmpl.width), int32_t(tmpl.height), -angle, &turned,
                                &tw, &th);
    if (s != kKitOk) return s;
    // R wraps the buffer the rotation handed back, with tw bytes to a row, so freeing R at the end
    // also releases turned.
    R.format = kFmtGrey;
    R.width = uint32_t(tw);
    R.height = uint32_t(th);
    R.planes[0] = {tw, 0, turned};
    KitRect P{0, 0, 0, 0};
    underEyeRegion(a, eye, angle, &M, &P);
    // Nothing is returned from underEyeRegion here, so the data pointer in M is the only test of
    // whether a crop was made.
    if (M.planes[0].data) {
        s = clipUnderEyeRegion(core, &P, &M, &R);
        if (s == kKitOk) s = brightenUnderEye(core, &P, &M, &R);
    } else {
        // The crop is empty only when it could not be had: an eye square of usable size always
        // gives one.
        const int32_t f = (eye->width + eye->width / 2) & ~1, e = (eye->height - eye->height / 4) & ~1;
        // A 40 x 40 eye gives f = 60 and e = 30, so its missing crop is reported as kKitNoMemory.
        // An eye 1 pixel wide gives f = 0, and s stays kKitOk from the rotation.
        if (f > 0 && e > 0) s = kKitNoMemory;
    }
    RetouchAllocator::freeImage(a, &M);
    RetouchAllocator::freeImage(a, &R);
    return s;
}

// Returns the first record with this id as a pointer into core->faceParams, so it must not outlive
// that array. Callers have to handle nullptr for a face without analysis.
const FaceParamRecord* analysisRecordOf(const RetouchCore* core, int32_t faceId) {
    if (!core->faceParams) return nullptr;
    for (int32_t i = 0; i < core->faceParamCount; ++i)
        if (core->faceParams[i].faceId == faceId) return &core->faceParams[i];
    return nullptr;
}

// An analysed eye carried from the reference face width into the target frame.
EyeResult eyeInTarget(const EyeResult& e, const KitRect& face, int32_t refWidth, uint32_t format) {
    const int64_t fw = face.width;
    // Both axes scale by the face's width, which keeps the eye's proportions. With fw = 300 and
    // refWidth = 200, a value of 50 becomes 75. The caller must have ruled out a refWidth of 0.
    auto sc = [&](int32_t v) { return int32_t(int64_t(v) * fw / refWidth); };
    EyeResult o = e;
    o.refinedBox = {sc(e.refinedBox.x) + face.x, sc(e.refinedBox.y) + face.y, sc(e.refinedBox.width),
                    sc(e.refinedBox.height)};
    o.word5 = sc(e.word5) + face.y;
    o.irisCentre = {sc(e.irisCentre.x) + face.x, sc(e.irisCentre.y) + face.y};
    o.irisRadius = int32_t(uint32_t((uint64_t(uint32_t(e.irisRadius)) * uint64_t(fw)) / uint32_t(refWidth)));
    // Evening comes after the move into the target frame, because it is the final coordinates that
    // have to suit the format's chroma layout.
    evenRectForFormat(&o.refinedBox, format);
    return o;
}

}  // namespace

// Derives the circle with eyeCircleFor, as applyEyeEnlargement does before warping, and asks that
// it lie wholly in the image. The far edge is strict: a circle with centre 50 and radius 50 needs
// a width of at least 101.
int32_t eyeWarpFits(int32_t cx, int32_t cy, int32_t radius, int32_t width, int32_t height, int32_t level) {
    EyeResult eye{};
    eye.irisCentre = {cx, cy};
    eye.irisRadius = radius;
    EyeCircle c;
    eyeCircleFor(&eye, level, &c);
    const int64_t d = c.radius, e = c.cx, y = c.cy;
    return d >= 0 && e - d >= 0 && y - d >= 0 && e + d < width && y + d < height ? kKitOk : kKitFailed;
}

// The work records only decide whether the stage runs; the faces themselves come from
// call->callerEntries. The template is decoded once, shared by every eye and freed after the loop.
int32_t applyEyeCircles(RetouchCore* core, RetouchDriverCall* call) {
    if (!core || !call) return kKitBadArgument;
    // No face given (the driver made no work records): nothing to lighten.
    if (!core->stageRecords || core->stageRecordCount <= 0) return kKitNothingDone;
    RetouchAllocator* a = core->allocator;
    ImageDescriptor T{};
    int32_t status = decodeTemplateToGrey(a, &underEyeTemplates, 0, &T);
    if (status != kKitOk) {
        RetouchAllocator::freeImage(a, &T);
        return status;
    }
    for (int32_t i = 0; i < call->callerCount && call->callerEntries; ++i) {
        const RetouchFaceEntry& e = call->callerEntries[i];
        // A face lacking either eye is skipped without touching status, since the angle below
        // needs both boxes.
        if (e.eyeBox0.width == 0 || e.eyeBox1.width == 0) continue;
        int32_t angle = 0, distance = 0;
        eyeBoxAngleDistance(&e.eyeBox0, &e.eyeBox1, e.rollAngle, &angle, &distance);
        // A face fails when either of its eyes does, and a later face does not hide it.
        int32_t face = kKitOk;
        for (const KitRect* eye : {&e.eyeBox0, &e.eyeBox1}) {
            const int32_t r = lightenOneEye(core, T, eye, angle);
            // The second eye is still processed after the first has failed, but its result can
            // then no longer replace the failure.
            if (face == kKitOk || face == kKitNothingDone) face = r;
        }
        status = keepFailure(status, face);
    }
    RetouchAllocator::freeImage(a, &T);
    return status;
}

// Warps the target image in place, face by face. An early return leaves the faces already enlarged
// as they are.
int32_t applyEyeEnlargement(RetouchCore* core, RetouchDriverCall*) {
    if (!core || !core->stageRecords || core->stageRecordCount <= 0) return kKitNothingDone;
    const ApplyFormatState& f = core->format;
    ImageDescriptor& target = core->format.applyImage;
    const int32_t W = int32_t(f.imageWidth), H = int32_t(f.imageHeight);
    const int32_t aw = int32_t(f.analysisWidth), ah = int32_t(f.analysisHeight);
    if (aw <= 0 || ah <= 0) return kKitBadArgument;
    // Scales are fixed point with 1024 standing for 1: a 4000 pixel image analysed at 1000 gives
    // 4096, a factor of four.
    const int32_t fx = int32_t(int64_t(W) * 1024 / aw), fy = int32_t(int64_t(H) * 1024 / ah);
    const int32_t level = core->featureLevels[kEyeEnlargement];
    int32_t status = kKitNothingDone;
    for (int32_t i = 0; i < core->stageRecordCount; ++i) {
        const FaceWorkRecord& rec = core->stageRecords[i];
        const FaceParamRecord* ar = analysisRecordOf(core, rec.entry.faceId);
        RetouchFaceEntry e;
        scaleFaceEntry(&rec.entry, &e, fx, fy);
        // Checked on the scaled entry, in target pixels. One face outside the image ends the whole
        // stage, not just that face.
        if (!checkRegionsInImage(&e.faceRect, &e.eyeBox0, &e.eyeBox1, W, H)) return kKitBadArgument;
        const bool eyes = e.eyeBox0.width && e.eyeBox0.height && e.eyeBox1.width && e.eyeBox1.height;
        // Enlargement needs both eyes from the analysis as well as both boxes. The eyeRefWidth
        // test also protects the division in eyeInTarget.
        if (!ar || ar->eyesFound != 1 || !rec.stageFlag || !eyes || !ar->eyes[0].found || !ar->eyes[1].found ||
            ar->eyeRefWidth <= 0) {
            status = combineStatus(status, kKitNothingDone);
            continue;
        }
        EyeResult sub[2];
        for (int32_t k = 0; k < 2; ++k) {
            sub[k] = eyeInTarget(ar->eyes[k], e.faceRect, ar->eyeRefWidth, target.format);
            // Both circles are tested before either eye is warped, so a face is never left with
            // one eye enlarged because the other does not fit.
            if (eyeWarpFits(sub[k].irisCentre.x, sub[k].irisCentre.y, sub[k].irisRadius, W, H, level) != kKitOk)
                return kKitFailed;
        }
        int32_t (*warp)(RetouchAllocator*, ImageDescriptor*, const EyeResult*, int32_t, const EyeReach*) = nullptr;
        switch (target.format) {
            case kFmtPlanar444:
            case kFmtPlanar422:
            case kFmtPlanar420: warp = enlargeEyePlanarWithin; break;
            case kFmtSemiPlanar420: warp = enlargeEyeSemiPlanarWithin; break;
            case kFmtPacked422YCbYCr:
            case kFmtPacked422CbYCrY: warp = enlargeEyePackedWithin; break;
            default: return kKitUnsupported;
        }
        // A turned head's far eye stops before the face's fitted outline beside it.
        const bool pts = rec.shapeOk && e.landmarks && e.landmarkCount >= 62;
        int32_t r = kKitOk;
        for (int32_t k = 0; k < 2; ++k) {
            EyeCircle c;
            eyeCircleFor(&sub[k], level, &c);
            EyeReach reach;
            const bool within = pts && eyeReachFromPoints(e.landmarks, e.landmarkCount, W, H, k, c, &reach);
            r = warp(core->allocator, &target, &sub[k], level, within ? &reach : nullptr);
            if (r != kKitOk && r != kKitNothingDone) return r;
        }
        // Once a face has given kKitOk, a later face with nothing to do does not take it back
        // here.
        if (status != kKitOk) status = r;
    }
    return status;
}

int32_t applyEyeliner(RetouchCore* core, RetouchDriverCall*) {
    if (!core || !core->stageRecords || core->stageRecordCount == 0) return kKitNothingDone;
    RetouchAllocator* a = core->allocator;
    ImageDescriptor& image = core->format.applyImage;
    const int32_t index = eyelinerTemplateIndex(core->features.eyelinerOption);
    MeshTemplate left, right;
    int32_t status = prepareEyelinerLeft(core, &left, index);
    // The right template is prepared even when the left one failed, and the first failure is the
    // one reported. Both are released on either path.
    const int32_t r = prepareEyelinerRight(core, &right, index);
    if (status == kKitOk) status = r;
    // Without both templates the eyes would be lined unevenly: nothing is drawn.
    if (status != kKitOk) {
        releaseMeshTemplate(a, &left);
        releaseMeshTemplate(a, &right);
        return status;
    }
    status = kKitNothingDone;
    const int32_t level = core->featureLevels[kEyeliner];
    for (int32_t n = 0; n < core->stageRecordCount; ++n) {
        const FaceWorkRecord& rec = core->stageRecords[n];
        const RetouchFaceEntry& e = rec.entry;
        if (!rec.stageFlag || !rec.shapeOk || !e.eyeBox0.width || !e.eyeBox0.height || !e.eyeBox1.width ||
            !e.eyeBox1.height || !e.landmarkCount || !e.landmarks)
            continue;
        // P is the record's own landmark array, not a copy, so any point the helpers write stays
        // in the record. Frames and lid curves come first because the mesh is drawn from P.
        KitPoint* P = e.landmarks;
        const int32_t framed = buildEyeFrames(P);
        int32_t face = buildLidCurves(a, P);
        if (face == kKitOk) {
            // Both eyes are drawn toward half the dark level of the left eye's frame.
            KitRect box;
            // The level is measured once, before any drawing, so the liner on the left eye cannot
            // influence the right. A level of 50 gives both eyes a target of 25.
            pointsBoundingBox(int32_t(image.width), int32_t(image.height), kLeftLashSlots, kLashMeshPoints, P, &box);
            int32_t dark = 0;
            face = darkLevel(a, &image, &box, 4, &dark);
            // A face fails when either of its eyes does (a later eye's success must not hide it).
            for (int32_t eye = 0; eye < 2 && face == kKitOk; ++eye) {
                // framed holds one bit per eye. An eye without its bit is passed over and does not
                // count as a failure.
                if (!(framed & (eye == 0 ? kLeftEyeFramed : kRightEyeFramed))) continue;
                const int32_t r = renderMeshTemplate(a, &image, eye == 0 ? &left : &right, P, dark / 2, level);
                // kKitNothingDone is not a failure here: face stays kKitOk and the other eye is
                // still drawn.
                if (r != kKitOk && r != kKitNothingDone) face = r;
            }
        }
        status = keepFailure(status, face);
    }
    releaseMeshTemplate(a, &left);
    releaseMeshTemplate(a, &right);
    return status;
}

}  // namespace vmrk
