// The face contour behind face slimming: how far each face's skin reaches left and right of
// the eyes, a turned quad around the face, and a pass that drops quads of colliding faces.
#include <cstring>

#include "retouchkit/face_analysis.h"
#include "retouchkit/filters.h"
#include "retouchkit/images.h"
#include "retouchkit/primitives.h"
#include "retouchkit/regions.h"

namespace vmrk {
namespace {

// Measures how far skin extends to either side of each face's eyes and stores that, with a turned
// quad around the face, in the face's parameter record. analyseFaceContour has buildSkinMask
// shrink the image, mark skin by colour and keep the regions lying under a face's eyes;
// measureFace then reads the mask for records whose quad is not yet valid, and a last pass clears
// quads that collide with other faces. Skin is measured in mask pixels and scaled back to image
// pixels. The sizes and area limit in core->format must be filled beforehand, and
// contourQuad.valid tells readers such as rotatedFaceBox whether a quad counts.
inline int32_t absI(int32_t v) { return v < 0 ? -v : v; }
inline int32_t clampI(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Integer square root, rounded down, found one binary digit at a time without floating point. For
// 10, bit starts at 4 and leaves v = 6, r = 4; then bit 1 leaves v = 1, r = 3, the result.
uint32_t exactSqrt64(uint64_t v) {
    if (v == 0) return 0;
    uint64_t r = 0, bit = uint64_t(1) << 62;
    while (bit > v) bit >>= 2;
    while (bit) {
        if (v >= r + bit) {
            v -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
        bit >>= 2;
    }
    return uint32_t(r);
}

inline bool skinLuma(int32_t y) { return y >= 51 && y <= 219; }
// Three strict half-plane tests leave a triangle in the Cb, Cr plane, edges excluded. Cb 110, Cr
// 150 passes with 319, -1576 and -297 < 650; neutral 128, 128 fails the first test with -165.
inline bool skinChroma(int32_t cb, int32_t cr) {
    return 33 * (cb - 133) + 49 * (cr - 128) > 0 && 58 * (cb - 133) + 22 * (cr - 161) < 0 &&
           27 * (cr - 161) < 25 * (cb - 84);
}

// Marks the skin pixels of the small copy in the mask; the number marked, or -6.
int64_t markSkin(const ImageDescriptor& img, uint8_t* mask) {
    const int32_t w = int32_t(img.width), h = int32_t(img.height);
    int64_t count = 0;
    // Chroma is tested once per sample by the callers, luma here for each pixel. The mask must be
    // zeroed beforehand and have rows exactly w bytes apart, as no stride is used.
    auto mark = [&](int32_t x, int32_t y, uint8_t Y) {
        if (x >= w || y >= h || !skinLuma(Y)) return;
        mask[int64_t(y) * w + x] = 1;
        ++count;
    };
    const ImagePlane *p0 = &img.planes[0], *p1 = &img.planes[1], *p2 = &img.planes[2];
    auto Y = [&](int32_t x, int32_t y) { return p0->data[int64_t(y) * p0->stride + x]; };
    switch (img.format) {
        case kFmtPlanar444:
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    if (skinChroma(p1->data[int64_t(y) * p1->stride + x], p2->data[int64_t(y) * p2->stride + x]))
                        mark(x, y, Y(x, y));
            break;
        case kFmtPacked422YCbYCr:
        case kFmtPacked422CbYCrY: {
            const bool ycbycr = img.format == kFmtPacked422YCbYCr;
            for (int32_t y = 0; y < h; ++y) {
                const uint8_t* row = p0->data + int64_t(y) * p0->stride;
                for (int32_t x = 0; x < w; x += 2) {
                    const uint8_t* q = row + 2 * x;
                    const int32_t cb = ycbycr ? q[1] : q[0], cr = ycbycr ? q[3] : q[2];
                    if (!skinChroma(cb, cr)) continue;
                    mark(x, y, ycbycr ? q[0] : q[1]);
                    if (x + 1 < w) mark(x + 1, y, ycbycr ? q[2] : q[3]);
                }
            }
            break;
        }
        case kFmtPlanar422:
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; x += 2) {
                    if (!skinChroma(p1->data[int64_t(y) * p1->stride + x / 2], p2->data[int64_t(y) * p2->stride + x / 2]))
                        continue;
                    mark(x, y, Y(x, y));
                    if (x + 1 < w) mark(x + 1, y, Y(x + 1, y));
                }
            break;
        case kFmtSemiPlanar420:
        case kFmtPlanar420:
            for (int32_t y = 0; y < h; y += 2)
                for (int32_t x = 0; x < w; x += 2) {
                    int32_t cb, cr;
                    if (img.format == kFmtSemiPlanar420) {
                        // x is even, so chroma sample x / 2 starts at byte x of the interleaved
                        // row.
                        const uint8_t* q = p1->data + int64_t(y / 2) * p1->stride + x;
                        cb = q[0];
                        cr = q[1];
                    } else {
                        cb = p1->data[int64_t(y / 2) * p1->stride + x / 2];
                        cr = p2->data[int64_t(y / 2) * p2->stride + x / 2];
                    }
                    if (!skinChroma(cb, cr)) continue;
                    for (int32_t dy = 0; dy < 2 && y + dy < h; ++dy)
                        for (int32_t dx = 0; dx < 2 && x + dx < w; ++dx) mark(x + dx, y + dy, Y(x + dx, y + dy));
                }
            break;
        default: return kKitUnsupported;
    }
    return count;
}

// Must accept the same formats as the switch in markSkin; testing here refuses the others before
// anything is allocated.
bool skinFormat(uint32_t f) {
    return f == kFmtPlanar444 || f == kFmtPacked422YCbYCr || f == kFmtPacked422CbYCrY || f == kFmtPlanar422 ||
           f == kFmtSemiPlanar420 || f == kFmtPlanar420;
}

void eyeMidpoint(const RetouchFaceEntry& e, int32_t* mx, int32_t* my) {
    *mx = (e.eyeBox0.x + e.eyeBox0.width / 2 + e.eyeBox1.x + e.eyeBox1.width / 2) / 2;
    *my = (e.eyeBox0.y + e.eyeBox0.height / 2 + e.eyeBox1.y + e.eyeBox1.height / 2) / 2;
}

// Phase 1: the opened skin mask keeping only the regions that hold a face's eyes.
int32_t buildSkinMask(RetouchCore* core, const ImageDescriptor& image, const RetouchFaceEntry* entries, int32_t count,
                      ImageDescriptor* mask) {
    // The mask belongs to the caller, who must free it after failures too; the small copy, the
    // work buffer and the region list are released here.
    RetouchAllocator* A = core->allocator;
    const uint32_t W = image.width, H = image.height;
    uint32_t sw, sh;
    contourMaskSize(W, H, image.format, &sw, &sh);
    if (!skinFormat(image.format)) return kKitUnsupported;
    // A very thin image can shrink to nothing: 1 by 400 gives a height of 320 and a width of 320 /
    // 400 = 0.
    if (sw == 0 || sh == 0) return kKitNothingDone;

    ImageDescriptor small;
    std::memset(&small, 0, sizeof small);
    int32_t status = RetouchAllocator::downscaleImage(A, &image, int32_t(sw), int32_t(sh), &small);
    if (status != kKitOk) return status;
    status = RetouchAllocator::allocGreyImage(A, mask, sw, sh);
    if (status != kKitOk) {
        RetouchAllocator::freeImage(A, &small);
        return status;
    }
    uint8_t* m = mask->planes[0].data;
    const size_t area = size_t(sw) * sh;
    std::memset(m, 0, area);
    const int64_t marked = markSkin(small, m);
    RetouchAllocator::freeImage(A, &small);
    if (marked < 0) return int32_t(marked);

    // Opening: erode then dilate, so specks and thin bridges between regions go.
    auto* buf = static_cast<uint8_t*>(kitAlloc(A, uint32_t(area)));
    if (!buf) return kKitNoMemory;
    std::memset(buf, 0, area);
    status = dilateMask3x3(A, m, sw, sh, buf, 0, 254);
    if (status == kKitOk) status = dilateMask3x3(A, buf, sw, sh, m, 254, 0);
    kitFree(A, buf);
    if (status != kKitOk) return status;
    for (size_t i = 0; i < area; ++i) m[i] = m[i] ? 1 : 0;

    RegionLink list;
    initRegionList(&list);
    const RegionBox box = {0, 0, int32_t(sw) - 1, int32_t(sh) - 1};
    status = labelRegions(core, mask, &list, &box, 1);
    if (status != kKitOk && status != kKitNothingDone) {
        freeRegionList(A, &list);
        return status;
    }
    // The regions carry their own maps by now, so the mask can be emptied and later repainted with
    // the chosen regions alone. Clearing it before labelRegions would leave nothing to label.
    std::memset(m, 0, area);
    filterRegionsByArea(&list, core->format.smallArea);

    for (RegionLink* l = list.next; l != &list; l = l->next)
        if (regionOf(l)->kept) regionOf(l)->taken = 0;
    // Scale factors with ten fraction bits: 1280 pixels reduced to 320 give 256. The division
    // truncates, so scaled positions may fall slightly short.
    const int32_t fx = int32_t(uint64_t(sw) * 1024 / W), fy = int32_t(uint64_t(sh) * 1024 / H);
    for (int32_t i = 0; i < count; ++i) {
        RetouchFaceEntry e;
        std::memset(&e, 0, sizeof e);
        scaleFaceEntry(&entries[i], &e, fx, fy);
        int32_t mx, my;
        eyeMidpoint(e, &mx, &my);
        for (RegionLink* l = list.next; l != &list; l = l->next) {
            MaskRegion* r = regionOf(l);
            // A region already claimed by one face is passed over, so a second face inside the
            // same region cannot drop it.
            if (!r->kept || r->taken) continue;
            if (mx < r->x0 || mx > r->x1 || my < r->y0 || my > r->y1) continue;
            const int32_t bw = r->x1 - r->x0 + 1;
            int32_t hits = 0;
            // Looks at up to 5 by 5 cells around the eye midpoint, cut to the region's box,
            // because the midpoint itself may fall on a hole in the skin.
            for (int32_t y = (my - 2 > r->y0 ? my - 2 : r->y0); y <= (my + 2 < r->y1 ? my + 2 : r->y1); ++y)
                for (int32_t x = (mx - 2 > r->x0 ? mx - 2 : r->x0); x <= (mx + 2 < r->x1 ? mx + 2 : r->x1); ++x)
                    if (r->map[int64_t(y - r->y0) * bw + (x - r->x0)]) ++hits;
            // A region whose box holds the midpoint but has fewer than two cells near it is
            // dropped for later faces as well.
            if (hits >= 2 && checkRegionsInImage(&e.faceRect, &e.eyeBox0, &e.eyeBox1, int32_t(sw), int32_t(sh)))
                r->taken = 1;
            else
                r->kept = 0;
        }
    }
    int32_t remaining = 0;
    for (RegionLink* l = list.next; l != &list; l = l->next) {
        MaskRegion* r = regionOf(l);
        if (!r->kept) continue;
        r->kept = r->taken;
        if (!r->kept) continue;
        ++remaining;
        const int32_t bw = r->x1 - r->x0 + 1;
        // Repaints cells whose map value is exactly 3, while the eye test above counts every
        // nonzero cell.
        for (int32_t y = r->y0; y <= r->y1; ++y)
            for (int32_t x = r->x0; x <= r->x1; ++x)
                if (r->map[int64_t(y - r->y0) * bw + (x - r->x0)] == 3) m[int64_t(y) * sw + x] = 1;
    }
    freeRegionList(A, &list);
    return remaining ? kKitOk : kKitNothingDone;
}

// Phase 2 for one face.
int32_t measureFace(RetouchCore* core, const RetouchFaceEntry& entry, FaceParamRecord* rec, const ImageDescriptor& mask) {
    const ApplyFormatState& f = core->format;
    AnchoredQuad& q = rec->contourQuad;
    const int32_t W = int32_t(f.imageWidth), H = int32_t(f.imageHeight);
    if (!checkRegionsInImage(&entry.faceRect, &entry.eyeBox0, &entry.eyeBox1, W, H)) {
        q.valid = 0;
        return kKitBadArgument;
    }
    // The mask can arrive without planes, since the caller carries on when buildSkinMask reports
    // nothing done. The small sizes are divisors further down and must not be zero.
    if (entry.eyeBox0.width == 0 || entry.eyeBox0.height == 0 || entry.eyeBox1.width == 0 ||
        entry.eyeBox1.height == 0 || !imageHasPlanes(&mask) || f.smallWidth == 0 || f.smallHeight == 0) {
        q.valid = 0;
        return kKitNothingDone;
    }
    RetouchFaceEntry e;
    std::memset(&e, 0, sizeof e);
    scaleFaceEntry(&entry, &e, int32_t(uint64_t(f.smallWidth) * 1024 / uint32_t(W)),
                   int32_t(uint64_t(f.smallHeight) * 1024 / uint32_t(H)));
    if (!checkRegionsInImage(&e.faceRect, &e.eyeBox0, &e.eyeBox1, int32_t(mask.width), int32_t(mask.height))) {
        q.valid = 0;
        return kKitNothingDone;
    }
    int32_t angle = 0, dist = 0;
    eyeBoxAngleDistance(&entry.eyeBox0, &entry.eyeBox1, entry.rollAngle, &angle, &dist);
    // Rounds the opposite of the eye angle to the nearest 5 degree table step: 13 gives 349, step
    // 69, which is 345 or -15 degrees. The correction below keeps the index from going negative.
    int64_t r = (362 - int64_t(angle)) % 360;
    if (r < 0) r += 360;
    const int32_t C = cosStepTable[r / 5], S = sinStepTable[r / 5];
    const KitRect& fb = e.faceRect;
    const KitPoint c = {fb.x + fb.width / 2, fb.y + fb.height / 2};
    // Size of the upright box that encloses the turned face box, width * |cos| + height * |sin|. A
    // 100 by 120 box at 30 degrees needs 147 by 154.
    const int32_t Wp = roundShift16(wrapAdd(wrapMul(fb.width, absI(C)), wrapMul(absI(S), fb.height)));
    const int32_t Hp = roundShift16(wrapAdd(wrapMul(fb.width, absI(S)), wrapMul(absI(C), fb.height)));
    uint8_t* U = nullptr;
    const int32_t centre[2] = {c.x, c.y}, size[2] = {Wp, Hp};
    int32_t status = sampleRotatedChannel(0, core->allocator, &mask, centre, size, angle, 1, &U);
    if (status != kKitOk) {
        q.valid = 0;
        return status;
    }
    KitPoint el = {e.eyeBox0.x + e.eyeBox0.width / 2, e.eyeBox0.y + e.eyeBox0.height / 2};
    KitPoint er = {e.eyeBox1.x + e.eyeBox1.width / 2, e.eyeBox1.y + e.eyeBox1.height / 2};
    rotatePointAbout(&el, &c, &el, angle);
    rotatePointAbout(&er, &c, &er, angle);
    // The turned eyes are still relative to the mask; this shift puts the face centre at the
    // middle of the patch U, so both can share coordinates.
    el.x += Wp / 2 - c.x;
    el.y += Hp / 2 - c.y;
    er.x += Wp / 2 - c.x;
    er.y += Hp / 2 - c.y;
    const int32_t ex = (el.x + er.x) / 2, ey = (el.y + er.y) / 2;

    auto* sum = static_cast<int32_t*>(kitAlloc(core->allocator, uint32_t(Wp) * 4u));
    if (!sum) {
        kitFree(core->allocator, U);
        q.valid = 0;
        return kKitNoMemory;
    }
    // The skin's extent is read at the mouth's depth (0.8 to 1.1 eye distances below the eyes),
    // below the ears and above the neck, where the outline is the cheeks' own.
    const int64_t edx = int64_t(er.x) - el.x, edy = int64_t(er.y) - el.y;
    const int32_t de = int32_t(exactSqrt64(uint64_t(edx * edx + edy * edy)));
    // With ey = 60 and de = 50 the band covers rows 100 to 115. Clamping both ends to the patch
    // keeps at least one row in it.
    const int32_t r0 = clampI(ey + (4 * de) / 5, 0, Hp - 1), r1 = clampI(ey + (11 * de) / 10, 0, Hp - 1);
    for (int32_t x = 0; x < Wp; ++x) {
        int32_t s = 0;
        for (int32_t y = r0; y <= r1; ++y) s += U[int64_t(y) * Wp + x];
        sum[x] = s;
    }
    // A column counts as skin when its sum exceeds a third of the band: for 16 rows t is 5, so six
    // marked rows are enough and stray ones are ignored.
    const int32_t t = (r1 - r0 + 1) / 3;
    // If no column qualifies, these starting values stand for the widest reach and the clamps
    // below cut them to the facial limits.
    int32_t ds = 0, dp = Wp;
    for (int32_t x = 0; x < Wp; ++x)
        if (sum[x] > t) {
            ds = x;
            break;
        }
    for (int32_t x = Wp - 1; x >= 0; --x)
        if (sum[x] > t) {
            dp = x;
            break;
        }
    kitFree(core->allocator, U);
    kitFree(core->allocator, sum);

    const int64_t ddx = int64_t(er.x) - el.x, ddy = int64_t(er.y) - el.y;
    const int32_t d = int32_t(exactSqrt64(uint64_t(ddx * ddx + ddy * ddy)));
    const uint32_t s = uint32_t(uint64_t(f.imageWidth) * 1024 / f.smallWidth);
    // Each side reaches as far as the skin does beside the eyes, within what a face spans: the far
    // side of a turned head is as narrow as the view shows it, and hair or background beyond the
    // outline is not taken for cheek.
    // The sizes are the outline's reach at the eyes' depth: the face taken as an ellipse whose
    // width at the mouth's depth is nine tenths of it.
    // Hair of the skin's colour reads as skin: no side reaches further than a face's cheek does.
    const int32_t L = clampI(ds, ex - (9 * d) / 10, ex - (3 * d) / 10);
    // With ex = 100 and d = 50, the left edge is held within 55 to 85 and the right within 115 to
    // 145.
    const int32_t R = clampI(dp, ex + (3 * d) / 10, ex + (9 * d) / 10);
    // sizeX is a signed offset and comes out negative, sizeY positive. L = 64 with ex = 100 gives
    // -36 * 10 / 9 = -40, and a fourfold scale makes it -160 image pixels.
    q.sizeX = roundShift10(wrapMul(int32_t(s), ((L - ex) * 10) / 9));
    q.sizeY = roundShift10(wrapMul(int32_t(s), ((R - ex) * 10) / 9));

    // The quad on the face box as given, turned by the eye line.
    const KitRect& F = entry.faceRect;
    const int64_t qdx = int64_t(entry.eyeBox1.x + entry.eyeBox1.width / 2) - (entry.eyeBox0.x + entry.eyeBox0.width / 2);
    const int64_t qdy = int64_t(entry.eyeBox1.y + entry.eyeBox1.height / 2) - (entry.eyeBox0.y + entry.eyeBox0.height / 2);
    const int32_t D = int32_t(exactSqrt64(uint64_t(qdx * qdx + qdy * qdy)));
    // The angle is added here, not subtracted as for the patch: this turn carries an upright quad
    // onto the tilted face.
    int64_t r2 = (int64_t(angle) + 362) % 360;
    if (r2 < 0) r2 += 360;
    const int64_t C2 = cosStepTable[r2 / 5], S2 = sinStepTable[r2 / 5];
    // The margins bring the width to about 4 eye distances. For D = 50 and a 160 by 190 box both
    // are 20, giving 200 by 230; a box already wider than 4 D gets a negative margin and shrinks.
    const int32_t a = (4 * D - F.width) / 2, b = (5 * D - F.height) / 3;
    const int32_t cX = F.x + F.width / 2, cY = F.y + F.height / 2;
    const int32_t uL = F.x - a - cX, uR = F.x + F.width + a - cX - 1;
    const int32_t vT = F.y - b - cY, vB = F.y + F.height + b - cY - 1;
    auto turn = [&](int32_t u, int32_t v) {
        return KitPoint{int32_t(cX + roundShift16(C2 * u - S2 * v)), int32_t(cY + roundShift16(S2 * u + C2 * v))};
    };
    // The box size and centre are kept with the corners so that rotatedFaceBox can fit the quad to
    // a later face box.
    q.refWidth = F.width;
    q.refHeight = F.height;
    q.anchorX = cX;
    q.anchorY = cY;
    // Top left, top right, bottom right, bottom left: strictlyInsideQuad relies on this turning
    // direction, and the reverse order would put every point outside.
    q.corners[0] = turn(uL, vT);
    q.corners[1] = turn(uR, vT);
    q.corners[2] = turn(uR, vB);
    q.corners[3] = turn(uL, vB);
    q.valid = 1;
    q.extra = 1;
    return kKitOk;
}

// Returns the face's own record or else the first free one. Null means the table is full, and the
// caller then skips the face.
FaceParamRecord* recordFor(RetouchCore* core, int32_t faceId) {
    FaceParamRecord* rec = findFaceParamRecord(core, faceId);
    if (rec) return rec;
    for (int32_t i = 0; i < core->faceParamCount; ++i)
        if (faceParamRecordIsFree(&core->faceParams[i])) return &core->faceParams[i];
    return nullptr;
}

// The point must lie strictly on the inner side of all four edges, so one on the border is
// outside. The products use 64 bits.
bool strictlyInsideQuad(const KitPoint* P, int64_t cx, int64_t cy) {
    for (int32_t i = 0; i < 4; ++i) {
        const KitPoint& a = P[i];
        const KitPoint& b = P[(i + 1) & 3];
        if ((int64_t(b.x) - a.x) * (cy - a.y) - (int64_t(b.y) - a.y) * (cx - a.x) <= 0) return false;
    }
    return true;
}

}  // namespace

// The longer side becomes at most 320 and small images are not enlarged. A 1000 by 667 image gives
// 320 by 213, cut to 212 for family 3 so that chroma rows stay whole.
void contourMaskSize(uint32_t W, uint32_t H, uint32_t format, uint32_t* maskWidth, uint32_t* maskHeight) {
    uint32_t sw = 0, sh = 0;
    if (W != 0 && H != 0) {
        if (W < H) {
            sh = H < 320 ? H : 320;
            sw = uint32_t(uint64_t(W) * sh / H);
        } else {
            sw = W < 320 ? W : 320;
            sh = uint32_t(uint64_t(H) * sw / W);
        }
    }
    const uint32_t fam = formatFamily(format);
    if (fam == 2 || fam == 3) sw &= ~1u;
    if (fam == 3) sh &= ~1u;
    *maskWidth = sw;
    *maskHeight = sh;
}

int32_t isSkinSample(int32_t y, int32_t cb, int32_t cr) { return skinLuma(y) && skinChroma(cb, cr) ? 1 : 0; }

void rotatedFaceBox(RetouchCore* core, const RetouchFaceEntry* entry, int32_t* out) {
    if (!out) return;
    // Zeros are the failure answer, and the collision pass tests the width and height for it.
    out[0] = out[1] = out[2] = out[3] = 0;
    if (!core || !entry) return;
    const FaceParamRecord* rec = findFaceParamRecord(core, entry->faceId);
    if (!rec || !rec->contourQuad.valid) return;
    AnchoredQuad q;
    std::memset(&q, 0, sizeof q);
    q.refWidth = entry->faceRect.width;
    q.refHeight = entry->faceRect.height;
    q.anchorX = entry->faceRect.x + entry->faceRect.width / 2;
    q.anchorY = entry->faceRect.y + entry->faceRect.height / 2;
    // The stored quad is left as it is; the corners fitted to the present face box go into the
    // local copy.
    rescaleRegionRecord(&rec->contourQuad, &q);
    int32_t x0 = q.corners[0].x, x1 = x0, y0 = q.corners[0].y, y1 = y0;
    for (const KitPoint& p : q.corners) {
        x0 = p.x < x0 ? p.x : x0;
        x1 = p.x > x1 ? p.x : x1;
        y0 = p.y < y0 ? p.y : y0;
        y1 = p.y > y1 ? p.y : y1;
    }
    const int32_t left = x0 > 0 ? x0 : 0, top = y0 > 0 ? y0 : 0;
    const int32_t right = x1 < int32_t(core->format.imageWidth) - 1 ? x1 : int32_t(core->format.imageWidth) - 1;
    const int32_t bottom = y1 < int32_t(core->format.imageHeight) - 1 ? y1 : int32_t(core->format.imageHeight) - 1;
    out[0] = left;
    out[1] = top;
    out[2] = right - left + 1;
    out[3] = bottom - top + 1;
}

int32_t analyseFaceContour(RetouchCore* core, const ImageDescriptor* image, const RetouchFaceEntry* entries,
                           int32_t count, FaceParamRecord* table) {
    if (!core || !image || (count > 0 && !entries)) return kKitBadArgument;
    (void)table;  // records are found by face id, also in the collision pass
    ImageDescriptor mask;
    std::memset(&mask, 0, sizeof mask);
    int32_t status = buildSkinMask(core, *image, entries, count, &mask);
    if (status != kKitOk && status != kKitNothingDone) {
        RetouchAllocator::freeImage(core->allocator, &mask);
        return status;
    }
    if (count < 1) {
        RetouchAllocator::freeImage(core->allocator, &mask);
        return kKitNothingDone;
    }
    int32_t running = kKitNothingDone;
    for (int32_t i = 0; i < count; ++i) {
        FaceParamRecord* rec = recordFor(core, entries[i].faceId);
        int32_t result = kKitNothingDone;
        // Quads still valid from an earlier call are kept and not measured again, though the
        // collision pass below judges them anew.
        if (rec && !rec->contourQuad.valid) result = measureFace(core, entries[i], rec, mask);
        running = combineStatus(running, result);
    }
    RetouchAllocator::freeImage(core->allocator, &mask);

    // Collisions, record and entry paired by face id.
    for (int32_t i = 0; i < count; ++i) {
        FaceParamRecord* rec = findFaceParamRecord(core, entries[i].faceId);
        if (!rec || !rec->contourQuad.valid) continue;
        int32_t Ri[4];
        rotatedFaceBox(core, &entries[i], Ri);
        if (Ri[2] == 0 && Ri[3] == 0) {
            rec->contourQuad.valid = 0;
            continue;
        }
        bool collides = false;
        for (int32_t j = 0; j < count && !collides; ++j) {
            if (j == i) continue;
            const KitRect& b = entries[j].faceRect;
            const int64_t bx[4] = {b.x, int64_t(b.x) + b.width - 1, int64_t(b.x) + b.width - 1, b.x};
            const int64_t by[4] = {b.y, b.y, int64_t(b.y) + b.height - 1, int64_t(b.y) + b.height - 1};
            // Tests the other face's plain box, so a face without a valid quad can still knock
            // this one out. The next loop covers the reverse case.
            for (int32_t k = 0; k < 4 && !collides; ++k)
                collides = strictlyInsideQuad(rec->contourQuad.corners, bx[k], by[k]);
            for (int32_t k = 0; k < 4 && !collides; ++k) {
                const KitPoint& p = rec->contourQuad.corners[k];
                collides = b.x < p.x && p.x < int64_t(b.x) + b.width - 1 && b.y < p.y && p.y < int64_t(b.y) + b.height - 1;
            }
            if (collides) break;
            int32_t Rj[4];
            rotatedFaceBox(core, &entries[j], Rj);
            if (Rj[2] == 0 && Rj[3] == 0) continue;
            // Right and bottom ends are exclusive, yet compared with >=, so boxes that merely abut
            // also touch: 0 to 100 meets one starting at 100.
            const int64_t ox = (int64_t(Ri[0]) + Ri[2] < int64_t(Rj[0]) + Rj[2] ? int64_t(Ri[0]) + Ri[2] : int64_t(Rj[0]) + Rj[2]);
            const int64_t oy = (int64_t(Ri[1]) + Ri[3] < int64_t(Rj[1]) + Rj[3] ? int64_t(Ri[1]) + Ri[3] : int64_t(Rj[1]) + Rj[3]);
            const bool touch = ox >= (Ri[0] > Rj[0] ? Ri[0] : Rj[0]) && oy >= (Ri[1] > Rj[1] ? Ri[1] : Rj[1]);
            // Of two touching boxes the smaller loses, and equal areas keep both. Entries are
            // handled in order, and one already cleared yields a zero box, so it no longer counts
            // in this test.
            collides = touch && int64_t(Ri[2]) * Ri[3] < int64_t(Rj[2]) * Rj[3];
        }
        rec->contourQuad.valid = collides ? 0 : 1;
        if (!collides) rec->featureMask |= 0x40;
    }
    return running;
}

}  // namespace vmrk
