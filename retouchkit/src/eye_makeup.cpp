// Mascara, the eyeliner's template records and eyeshadow.
#include "retouchkit/eye_makeup.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "retouchkit/eye_mesh.h"
#include "retouchkit/feature_params.h"
#include "retouchkit/makeup_layer.h"
#include "retouchkit/masked_tables.h"
#include "retouchkit/primitives.h"
#include "retouchkit/templates.h"

namespace vmrk {

// Draws mascara and eyeshadow by warping small grey templates onto each qualifying face, and
// prepares the eyeliner's records in the same way. The prepare functions decode a template, put
// its eye points, lid curves and frame into numbered slots and attach a mesh over them. The apply
// functions fill the same slots from a face's landmarks, so a triangle covers the same patch in
// both. Mascara pulls the luma straight towards a dark tone measured at the eye, while eyeshadow
// draws a mask on a reduced canvas, then feathers and colours it. Frames and lid curves must exist
// before a record is drawn.
const KitPoint kLashTemplateLeftEye[6] = {{414, 215}, {289, 215}, {165, 213}, {71, 192}, {161, 149}, {300, 151}};
// These fill slots 18 to 23 and mirror the left eye's, which fill 12 to 17. Mirroring also changes
// the order: slot 18 answers to 12, 19 to 17, 20 to 16 and 21 to 15, so (71, 192) on the left
// becomes (343, 192) here.
const KitPoint kLashTemplateRightEye[6] = {{0, 215}, {115, 151}, {253, 149}, {343, 192}, {249, 213}, {125, 215}};
const KitPoint kShadowTemplateLeftEye[6] = {{131, 68}, {104, 76}, {77, 80}, {52, 67}, {71, 51}, {108, 49}};
// Each x is 150 less the matching left one: (131, 68) in slot 12 gives (19, 68) in slot 18. The
// right eye is drawn from the mirrored left image, so a point moved on one side has to move on the
// other too.
const KitPoint kShadowTemplateRightEye[6] = {{19, 68}, {42, 49}, {79, 51}, {98, 67}, {73, 80}, {46, 76}};

namespace {

// Eyeshadow at full strength: the share of the way a layer's chroma goes to its colour's, and of
// the luma's distance from the lid's mean to the colour's (the lid's grain stays).
constexpr float kShadowChroma = 0.5f, kShadowLuma = 0.3f;
// The least share of a colour's chroma kept on a lid much darker than the colour.
constexpr float kShadowShadeLeast = 0.4f;
// The feather's radius: the eye's width over this.
constexpr double kShadowFeather = 12;
// The four-colour scheme's layer lumas.
constexpr uint8_t kFourColourLuma[3] = {250, 175, 125};

// Selects the eye points, the lid resolution (six points a lid for Lash, three for Shadow) and the
// triangle table together. The two meshes give some of the same slot numbers different places, so
// a record must take all its parts from one of them.
enum class Mesh { Lash, Shadow };

// The shadow template's frame: quarters of its width along the top and bottom edges.
void shadowTemplateFrame(MeshTemplate* m, bool left) {
    KitPoint* p = meshPoints(m);
    const int32_t W = int32_t(m->image.width), H = int32_t(m->image.height), w = W - 1;
    const int32_t base = left ? 106 : 156;
    p[base] = {0, 0};
    for (int32_t k = 1; k <= 3; ++k) {
        // 16384 is a quarter in 16-bit fractions, so a template 101 pixels wide has w = 100 and
        // gets 25, 50 and 75.
        const int32_t q = int32_t(roundShift16(int64_t(w) * 16384 * k));
        p[base + k] = {q, 0};
        p[base + 6 + k] = {q, H - 1};
    }
    p[base + 4] = {w, 0};
    // The side point lies on the border beyond the outer corner: the left border for slot 15, the
    // right border for slot 21.
    p[base + 5] = {left ? 0 : w, H / 2};
    p[base + 6] = {0, H - 1};
    p[base + 10] = {w, H - 1};
}

// Decodes template `index` of the set into the record and gives it its template points and mesh.
// On any failure the record is released (empty) and the status returned.
int32_t prepareRecord(RetouchCore* core, const TemplateSet* set, uint32_t index, bool left, Mesh mesh,
                      MeshTemplate* out) {
    RetouchAllocator* a = core->allocator;
    // Cleared before anything can fail, so that the release at the end finds null for whatever was
    // not reached.
    std::memset(out, 0, sizeof *out);
    int32_t st = decodeTemplateToGrey(a, set, index, &out->image);
    // Both eyes share one stored image. The flip has to come with the right eye's own point table,
    // whose coordinates are those of the flipped image.
    if (st == kKitOk && !left) st = mirrorGreyImage(&out->image);
    if (st == kKitOk) {
        out->points = static_cast<int32_t*>(kitAlloc(a, kLandmarkSlots * sizeof(KitPoint)));
        if (!out->points) st = kKitNoMemory;
    }
    if (st == kKitOk) {
        KitPoint* p = meshPoints(out);
        std::memset(p, 0, kLandmarkSlots * sizeof(KitPoint));
        const KitPoint* eye = mesh == Mesh::Lash ? (left ? kLashTemplateLeftEye : kLashTemplateRightEye)
                                                 : (left ? kShadowTemplateLeftEye : kShadowTemplateRightEye);
        // Six points land in slots 12 to 17 or 18 to 23, the same slots in which a face's
        // landmarks hold its eyes.
        std::memcpy(p + (left ? 12 : 18), eye, 6 * sizeof(KitPoint));
        auto lids = mesh == Mesh::Lash ? lidSpline : lidSpline3;
        const int32_t upper = left ? kLeftUpperLid : kRightUpperLid;
        // The lower lid follows directly after the upper one, so its offset is the number of
        // points the chosen spline writes: six or three.
        const int32_t lower = mesh == Mesh::Lash ? upper + 6 : upper + 3;
        st = left ? lids(a, p, 15, 16, 17, 12, upper) : lids(a, p, 18, 19, 20, 21, upper);
        if (st == kKitOk) st = left ? lids(a, p, 15, 14, 13, 12, lower) : lids(a, p, 18, 23, 22, 21, lower);
    }
    if (st == kKitOk) {
        if (mesh == Mesh::Lash) {
            left ? leftTemplateFrame(out) : rightTemplateFrame(out);
            st = left ? leftMeshIndexList(a, &out->indexList, &out->indexCount)
                      : rightMeshIndexList(a, &out->indexList, &out->indexCount);
            if (st == kKitOk)
                st = left ? leftMeshTriangles(a, &out->triangles, &out->triangleCount)
                          : rightMeshTriangles(a, &out->triangles, &out->triangleCount);
        } else {
            shadowTemplateFrame(out, left);
            st = left ? leftShadowIndexList(a, &out->indexList, &out->indexCount)
                      : rightShadowIndexList(a, &out->indexList, &out->indexCount);
            if (st == kKitOk)
                st = left ? leftShadowTriangles(a, &out->triangles, &out->triangleCount)
                          : rightShadowTriangles(a, &out->triangles, &out->triangleCount);
        }
    }
    if (st != kKitOk) releaseMeshTemplate(a, out);
    return st;
}

// A face needs both eye boxes, even though each eye is drawn separately: one empty box leaves the
// whole face out.
bool faceQualifies(const FaceWorkRecord& r) {
    const RetouchFaceEntry& e = r.entry;
    return r.stageFlag && r.shapeOk && e.eyeBox0.width && e.eyeBox0.height && e.eyeBox1.width && e.eyeBox1.height &&
           e.landmarkCount && e.landmarks;
}

bool imageHasLumaPlane(const ImageDescriptor& im) {
    return im.planes[0].data && im.planes[0].stride;
}

// Keeps the first failure (a negative status) of a stage that goes on after it.
struct FirstError {
    // Later failures do not replace the first one, and statuses that are not negative leave it
    // alone.
    int32_t status = kKitOk;
    void note(int32_t s) {
        if (s < 0 && status == kKitOk) status = s;
    }
};

}  // namespace

int32_t prepareMascaraLeft(RetouchCore* core, MeshTemplate* out, uint32_t index) {
    // The index is unsigned, so a negative value from the caller arrives as a very large one and
    // is held to 11, not to 0.
    return prepareRecord(core, &mascaraTemplates, std::min<uint32_t>(index, 11), true, Mesh::Lash, out);
}
int32_t prepareMascaraRight(RetouchCore* core, MeshTemplate* out, uint32_t index) {
    return prepareRecord(core, &mascaraTemplates, std::min<uint32_t>(index, 11), false, Mesh::Lash, out);
}
int32_t prepareEyelinerLeft(RetouchCore* core, MeshTemplate* out, int32_t index) {
    // Clamped while still signed, so here a negative index becomes 0, unlike the mascara index.
    return prepareRecord(core, &eyelinerTemplates, uint32_t(std::clamp(index, 0, 5)), true, Mesh::Lash, out);
}
int32_t prepareEyelinerRight(RetouchCore* core, MeshTemplate* out, int32_t index) {
    return prepareRecord(core, &eyelinerTemplates, uint32_t(std::clamp(index, 0, 5)), false, Mesh::Lash, out);
}
int32_t prepareEyeshadowLeft(RetouchCore* core, MeshTemplate* out, uint32_t index) {
    // The index is passed on unclamped. applyEyeshadow keeps it within 0 to 11 by clamping the
    // colour count first.
    return prepareRecord(core, &eyeshadowTemplates, index, true, Mesh::Shadow, out);
}
int32_t prepareEyeshadowRight(RetouchCore* core, MeshTemplate* out, uint32_t index) {
    return prepareRecord(core, &eyeshadowTemplates, index, false, Mesh::Shadow, out);
}

// Places the eleven frame points of each eye around its corners, turned with the eye line, and
// returns a bit for each eye done. An eye whose two corners coincide has no width to scale by and
// is left out; if both do, there is no eye line and the result is 0.
int32_t buildShadowFrames(KitPoint* p) {
    int32_t c = 0, s = 0;
    if (eyeLineCosSin(p, &c, &s) != kKitOk) return 0;
    // base + a across the eye line (negative: above) + b along it.
    auto place = [&](const KitPoint& base, int64_t a, int64_t b) {
        return KitPoint{base.x + int32_t(roundShift16(s * a) + roundShift16(c * b)),
                        base.y + int32_t(roundShift16(c * a) - roundShift16(s * b))};
    };
    auto quarter = [](const KitPoint& from, const KitPoint& to, int64_t w) {
        return KitPoint{int32_t(roundShift16(w * to.x + (65536 - w) * from.x)),
                        int32_t(roundShift16(w * to.y + (65536 - w) * from.y))};
    };
    // The squared length is passed as 32 bits, so the corners must be less than 65536 pixels
    // apart.
    auto width = [](const KitPoint& A, const KitPoint& B) {
        const int64_t dx = int64_t(B.x) - A.x, dy = int64_t(B.y) - A.y;
        return int64_t(tableIntegerSqrt(uint32_t(dx * dx + dy * dy)));
    };
    int32_t framed = 0;
    if (p[15].x != p[12].x || p[15].y != p[12].y) {
        const int64_t J = width(p[15], p[12]);
        // The offsets are proportions of a 313-pixel eye. At J = 313 the frame reaches 280 above
        // the eye line, 140 below it, 80 past slot 12 and 200 past slot 15; at J = 626 each of
        // these doubles.
        const int64_t m1 = (-280 * J) / 313, s1 = (140 * J) / 313, o1 = (80 * J) / 313, j1 = (-200 * J) / 313;
        p[110] = place(p[12], m1, o1);
        p[116] = place(p[12], s1, o1);
        p[106] = place(p[15], m1, j1);
        p[112] = place(p[15], s1, j1);
        p[111] = place(p[15], 0, j1);
        for (int32_t k = 1; k <= 3; ++k) {
            p[106 + k] = quarter(p[106], p[110], 16384 * k);
            p[112 + k] = quarter(p[112], p[116], 16384 * k);
        }
        framed |= kLeftEyeFramed;
    }
    if (p[21].x != p[18].x || p[21].y != p[18].y) {
        const int64_t J = width(p[21], p[18]);
        // The signs of the sideways offsets are swapped against the left eye, because the outer
        // corner, slot 21, lies at the other end of the eye line.
        const int64_t m2 = (-280 * J) / 313, s2 = (140 * J) / 313, o2 = (-80 * J) / 313, j2 = (200 * J) / 313;
        p[156] = place(p[18], m2, o2);
        p[162] = place(p[18], s2, o2);
        p[160] = place(p[21], m2, j2);
        p[166] = place(p[21], s2, j2);
        p[161] = place(p[21], 0, j2);
        for (int32_t k = 1; k <= 3; ++k) {
            p[156 + k] = quarter(p[156], p[160], 16384 * k);
            p[162 + k] = quarter(p[162], p[166], 16384 * k);
        }
        framed |= kRightEyeFramed;
    }
    return framed;
}

// Fills nine 256-byte tables, three for each layer in the order luma, then the two chroma
// channels, so `tables` needs 2304 bytes. With fewer than four colours it reads three rows of
// `colours`; otherwise each layer shares the first row's chroma and takes its luma from the fixed
// list.
void eyeshadowTables(int32_t level, int32_t count, const uint8_t (*colours)[3], uint8_t* tables) {
    // Rescales 0-255 to the 0-4096 weight of colourMixTable: 255 gives exactly 4096, and 128 gives
    // 2056.
    const int32_t m = (std::min(level, 255) << 12) / 255;
    for (int32_t k = 0; k < 3; ++k) {
        const uint8_t* c = count < 4 ? colours[k] : colours[0];
        colourMixTable(m, tables + (3 * k) * 256, count < 4 ? c[0] : kFourColourLuma[k]);
        colourMixTable(m, tables + (3 * k + 1) * 256, c[1]);
        colourMixTable(m, tables + (3 * k + 2) * 256, c[2]);
    }
}

// Prepares the four templates once, then draws an upper and a lower layer on each framed eye. The
// frames and lid curves are written into the face's own landmark array, which must therefore have
// room for the mesh slots. A template that failed to load leaves an empty record, which the
// renderer skips while the others are still drawn.
int32_t applyMascara(RetouchCore* core) {
    if (!core || !core->stageRecords || core->stageRecordCount == 0) return kKitNothingDone;
    RetouchAllocator* a = core->allocator;
    ImageDescriptor& image = core->format.applyImage;
    const int32_t upper = core->features.mascaraOptions[0], lower = core->features.mascaraOptions[1];
    const int32_t L = core->featureLevels[kMascara];
    FirstError error;
    // Upper left, upper right, lower left, lower right: upper styles take templates 0-5, lower 6-11.
    MeshTemplate rec[4];
    // Styles count from 1: upper style 1 takes template 0, and lower style 1 takes template 6.
    error.note(prepareMascaraLeft(core, &rec[0], uint32_t(upper - 1)));
    error.note(prepareMascaraRight(core, &rec[1], uint32_t(upper - 1)));
    error.note(prepareMascaraLeft(core, &rec[2], uint32_t(lower + 5)));
    error.note(prepareMascaraRight(core, &rec[3], uint32_t(lower + 5)));
    bool drawn = false;
    for (int32_t n = 0; n < core->stageRecordCount; ++n) {
        const FaceWorkRecord& r = core->stageRecords[n];
        if (!faceQualifies(r)) continue;
        // Set before the steps that can fail, so a face whose lid curves fail yields its error and
        // not kKitNothingDone.
        drawn = true;
        KitPoint* P = r.entry.landmarks;
        const int32_t framed = buildEyeFrames(P);
        const int32_t lids = buildLidCurves(a, P);
        if (lids != kKitOk) {
            error.note(lids);
            continue;
        }
        for (int32_t eye = 0; eye < 2; ++eye) {
            if (!(framed & (eye == 0 ? kLeftEyeFramed : kRightEyeFramed))) continue;
            KitRect box;
            pointsBoundingBox(int32_t(image.width), int32_t(image.height), eye == 0 ? kLeftLashSlots : kRightLashSlots,
                              kLashMeshPoints, P, &box);
            int32_t T = 0;
            // The target is the tone that bounds the darkest hundredth of the eye's box. It is
            // measured once, before either layer is drawn, so the upper lashes do not darken the
            // target of the lower ones.
            const int32_t measured = darkLevel(a, &image, &box, 1, &T);
            if (measured != kKitOk) {
                // An eye outside the image has nothing to measure or draw; other failures count.
                if (measured != kKitBadArgument) error.note(measured);
                continue;
            }
            if (!imageHasLumaPlane(image)) continue;
            error.note(renderMeshTemplate(a, &image, &rec[eye], P, T, L));
            error.note(renderMeshTemplate(a, &image, &rec[eye + 2], P, T, L));
        }
    }
    for (MeshTemplate& m : rec) releaseMeshTemplate(a, &m);
    if (!drawn) return kKitNothingDone;
    return error.status;
}

// For each face it draws each layer's template as a mask on a small grey canvas, turns the mask
// into feathered weights at image scale and blends the layer's colour by them. The landmarks are
// only read; the mesh points go into a scaled copy.
int32_t applyEyeshadow(RetouchCore* core) {
    if (!core || !core->stageRecords || core->stageRecordCount == 0) return kKitNothingDone;
    RetouchAllocator* a = core->allocator;
    RetouchFeatureSettings& f = core->features;
    const int32_t count = std::clamp<int32_t>(f.eyeshadowCount, 1, 4);
    // The clamped count is written back to the settings, so a count of 0 reads as 1 afterwards.
    f.eyeshadowCount = uint8_t(count);
    FirstError error;
    MeshTemplate rec[6];  // left layers 1-3, right layers 1-3
    for (int32_t k = 0; k < 3; ++k) {
        // Each colour count has its own three templates: a count of 2 takes 3, 4 and 5.
        error.note(prepareEyeshadowLeft(core, &rec[k], uint32_t(3 * (count - 1) + k)));
        error.note(prepareEyeshadowRight(core, &rec[3 + k], uint32_t(3 * (count - 1) + k)));
    }
    ImageDescriptor& image = core->format.applyImage;
    const int32_t W = int32_t(image.width), H = int32_t(image.height);
    int32_t v = 1;
    if (int64_t(W) * H > 4194304)
        while (int64_t(W / v) * (H / v) > 4194304) v *= 2;
    bool processed = false, qualified = false;
    for (int32_t n = 0; n < core->stageRecordCount; ++n) {
        const FaceWorkRecord& r = core->stageRecords[n];
        if (!faceQualifies(r)) continue;
        qualified = true;
        const KitPoint* P = r.entry.landmarks;
        const int32_t e = std::max(std::abs(P[15].x - P[12].x), std::abs(P[15].y - P[12].y));
        const int32_t hb = highestSetBit(uint32_t(e / 50));
        const int32_t B = hb >= 1 ? (1 << hb) : 1;
        // The eye's own divisor stops at 4, so that the mask keeps its shape; only a very large
        // image pushes C higher.
        const int32_t C = std::max(v, std::min(B, 4));
        ImageDescriptor canvas{};
        const int32_t st = RetouchAllocator::allocGreyImage(a, &canvas, uint32_t(W / C), uint32_t(H / C));
        if (st != kKitOk) {
            if (st != kKitBadArgument) error.note(st);
            continue;
        }
        processed = true;
        KitPoint* copy = static_cast<KitPoint*>(kitAlloc(a, kLandmarkSlots * sizeof(KitPoint)));
        if (!copy) {
            error.note(kKitNoMemory);
            RetouchAllocator::freeImage(a, &canvas);
            continue;
        }
        for (int32_t i = 0; i < kLandmarkSlots; ++i) copy[i] = KitPoint{P[i].x / C, P[i].y / C};
        const int32_t framed = buildShadowFrames(copy);
        int32_t lids = lidSpline3(a, copy, 15, 16, 17, 12, 100);
        if (lids == kKitOk) lids = lidSpline3(a, copy, 15, 14, 13, 12, 103);
        if (lids == kKitOk) lids = lidSpline3(a, copy, 18, 19, 20, 21, 150);
        if (lids == kKitOk) lids = lidSpline3(a, copy, 18, 23, 22, 21, 153);
        error.note(lids);
        const int32_t cw = int32_t(canvas.width), ch = int32_t(canvas.height);
        bool layersGo = lids == kKitOk;
        for (int32_t layer = 0; layer < 6 && layersGo; ++layer) {
            const bool left = layer < 3;
            if (!(framed & (left ? kLeftEyeFramed : kRightEyeFramed))) continue;
            // Every layer starts from an empty mask. The single clear covers width times height
            // bytes and relies on canvas rows without padding.
            std::memset(canvas.planes[0].data, 0, size_t(cw) * ch);
            KitRect box;
            pointsBoundingBox(cw, ch, left ? kLeftShadowSlots : kRightShadowSlots, kShadowMeshPoints, copy, &box);
            // On a zero canvas, target 255 at level 256 reproduces the template's grey almost
            // unchanged: 128 becomes 127 and 255 becomes 254.
            error.note(renderMeshTemplateChecked(a, &canvas, &rec[layer], copy, 255, 256));
            if (box.width <= 0 || box.height <= 0) continue;  // the eye lies outside the image
            // The layer's box in image pixels, grown by the feather's reach.
            const int32_t eyeWidth = std::max(std::abs(P[left ? 15 : 21].x - P[left ? 12 : 18].x),
                                              std::abs(P[left ? 15 : 21].y - P[left ? 12 : 18].y));
            // An eye 240 pixels wide gives a radius of 20, and the box below grows by 80 on each
            // side before it is clipped to the image.
            const int32_t r = int32_t(std::lround(eyeWidth / kShadowFeather));
            KitRect grown{std::max(0, box.x * C - 4 * r), std::max(0, box.y * C - 4 * r), 0, 0};
            grown.width = std::min(W, (box.x + box.width) * C + 4 * r) - grown.x;
            grown.height = std::min(H, (box.y + box.height) * C + 4 * r) - grown.y;
            MakeupWeights w = weightsFromMask(canvas, C, grown);
            featherWeights(&w, r);
            const int32_t k = layer % 3;
            const uint8_t* c = count < 4 ? f.eyeshadow[k] : f.eyeshadow[0];
            const uint8_t luma = count < 4 ? c[0] : kFourColourLuma[k];
            float y = 0, cb = 0, cr = 0;
            if (!weightedMeans(image, w, 0.25f, &y, &cb, &cr)) y = luma;  // faint throughout: no luma shift
            // The colour as it shows on this lid: its chroma scaled as the lid's luma stands to
            // the colour's when the lid is the darker.
            const float shade = std::clamp(y / std::max(1.0f, float(luma)), kShadowShadeLeast, 1.0f);
            const uint8_t shown[3] = {luma, uint8_t(std::lround(128 + (c[1] - 128) * shade)),
                                      uint8_t(std::lround(128 + (c[2] - 128) * shade))};
            const float s = float(std::clamp(core->featureLevels[kEyeshadow], 0, 255)) / 255.0f;
            const int32_t applied =
                w.w.empty() ? kKitNothingDone
                            : layMakeupColour(&image, w, shown, s * kShadowChroma, s * kShadowLuma * (float(luma) - y));
            if (applied < 0) {
                error.note(applied);
                // Ends only this face's remaining layers; the next face still gets its turn.
                layersGo = false;
            }
        }
        kitFree(a, copy);
        RetouchAllocator::freeImage(a, &canvas);
    }
    for (MeshTemplate& rm : rec) releaseMeshTemplate(a, &rm);
    // Without a qualifying face the result is kKitNothingDone even if a template failed to load.
    if (!qualified || (!processed && error.status == kKitOk)) return kKitNothingDone;
    return error.status;
}

}  // namespace vmrk
