// Shine removal's mask: a colour model per face on the reduced image, every eighth pixel of
// the full image tested against it, then the mask closed, cleaned and hole-filled.
#include "retouchkit/shine_mask.h"

#include <cstring>

#include "retouchkit/fixed_maths.h"
#include "retouchkit/regions.h"
#include "retouchkit/skin_classifier.h"
#include "retouchkit/skin_grids.h"

namespace vmrk {

namespace {

// Divides by 2^n and rounds to the nearest whole number, halves going away from zero: with n = 10,
// 1536 gives 2 and -1536 gives -2. Adding v >> 31 takes 1 from negative values, which is what
// makes the two signs mirror each other. n must be at least 1.
inline int32_t rnd(int32_t v, int32_t n) {
    return (((v + (v >> 31)) >> (n - 1)) + 1) >> 1;
}
inline int32_t clampTo(int32_t v, int32_t lo, int32_t hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}
inline int32_t absOf(int32_t v) {
    return v < 0 ? -v : v;
}

// Subsampling shifts of the chroma the mask samples; false for a layout it does not handle.
bool chromaShifts(uint32_t format, int32_t* sx, int32_t* sy, bool* packed) {
    *packed = false;
    // An unhandled layout leaves *sx and *sy unset, so the result has to be tested before either
    // shift is used.
    switch (format) {
        case kFmtPacked422YCbYCr:
        case kFmtPacked422CbYCrY: *sx = 1, *sy = 0, *packed = true; return true;
        case kFmtPlanar444: *sx = 0, *sy = 0; return true;
        case kFmtPlanar422: *sx = 1, *sy = 0; return true;
        case kFmtPlanar420:
        case kFmtSemiPlanar420: *sx = 1, *sy = 1; return true;
        default: return false;
    }
}

// For a packed layout x must be even, because the four bytes at 2 * x are read as the start of a
// pixel pair; cx and cy are then ignored. For the other layouts cx and cy are already in chroma
// samples.
void sampleCell(const ImageDescriptor& img, bool packed, int32_t x, int32_t y, int32_t cx, int32_t cy,
                int32_t* Y, int32_t* U, int32_t* V) {
    const uint8_t* row0 = img.planes[0].data + int64_t(y) * img.planes[0].stride;
    if (packed) {
        const uint8_t* p = row0 + 2 * int64_t(x);
        if (img.format == kFmtPacked422YCbYCr) *Y = p[0], *U = p[1], *V = p[3];
        else *U = p[0], *Y = p[1], *V = p[2];
        return;
    }
    *Y = row0[x];
    // Both chroma values share one row here, so sample cx starts at byte 2 * cx.
    if (img.format == kFmtSemiPlanar420) {
        const uint8_t* uv = img.planes[1].data + int64_t(cy) * img.planes[1].stride + 2 * int64_t(cx);
        *U = uv[0], *V = uv[1];
        return;
    }
    *U = img.planes[1].data[int64_t(cy) * img.planes[1].stride + cx];
    *V = img.planes[2].data[int64_t(cy) * img.planes[2].stride + cx];
}

// The colour model of one face and its cells marked in the mask. 0, 97 or a colour
// statistics status.
int32_t markFace(RetouchCore* core, SkinPass* pass, FaceWorkRecord& rec, int32_t Mw, int32_t Mh) {
    const ApplyFormatState& f = core->format;
    const ImageDescriptor& img = f.applyImage;
    int32_t shx, shy;
    bool packed;
    if (!chromaShifts(img.format, &shx, &shy, &packed)) return kShineUnsupportedLayout;

    // The colour model is measured on the middle two thirds of each side: a face at x = 30 with
    // width 120 is sampled from 50 over 80 columns. Clearing the low bits keeps the rectangle on
    // whole chroma pairs and blocks, which the statistics rely on.
    const KitRect& r = rec.smallRect;
    const KitRect centre{(r.x + r.width / 6) & ~1, (r.y + r.height / 6) & ~1, (r.width - r.width / 3) & ~1,
                         (r.height - r.height / 3) & ~1};
    // Cleared first, so a face that leaves early keeps a mean colour of zero and not one from a
    // previous run.
    rec.skinMeanColour[0] = rec.skinMeanColour[1] = rec.skinMeanColour[2] = 0;
    int32_t cov[9] = {}, mean[3];
    int32_t s = regionColourCovariance(pass, &centre, cov, mean);
    if (s != kKitOk) return s;
    int64_t m64[9], vec[9], val[3];
    // The covariance carries 7 fractional bits. Times 512 gives it 16, to go with the last
    // argument of the solver, and the shift by 9 below returns the axes to 7 bits, the scale the
    // projections divide out.
    for (int i = 0; i < 9; ++i) m64[i] = int64_t(cov[i]) * 512;
    fixedSymEigen3x3(m64, vec, val, 16);
    int32_t A[9];
    for (int i = 0; i < 9; ++i) A[i] = int32_t(vec[i] >> 9);

    // T is the luma a pixel must exceed. mean[0] is luma times 128, so 12800 is a mean of 100 and
    // 7040 a mean of 55. On a darker face the limit drops to 20 when its short side is within 9 of
    // a third of the grid's short side, or when the mean is under 55 and the coverage mode is not
    // 2.
    int32_t T = 60;
    if (mean[0] < 12800) {
        const int32_t aw = int32_t(f.analysisWidth), ah = int32_t(f.analysisHeight);
        const int32_t side = (aw < ah ? aw : ah) / 3;
        const int32_t faceSide = r.width < r.height ? r.width : r.height;
        if (absOf(side - faceSide) <= 9) T = 20;
        else T = mean[0] >= 7040 ? 60 : (pass->skinCoverageMode == 2 ? 60 : 20);
    }

    // e0 and e1 bound the absolute projections on axes 0 and 1. Nothing bounds the third axis, so
    // colours may vary freely along it.
    int32_t e0 = 0, e1 = 0;
    const bool semi = pass->reducedImage.format == kFmtSemiPlanar420;
    RetouchAllocator* allocator = core->allocator;
    s = semi ? colourAxisExtentSemiPlanar(allocator, pass, &centre, &e0, A, mean, 0)
             : colourAxisExtent(allocator, pass, &centre, &e0, A, mean, 0);
    if (s == kKitOk)
        s = semi ? colourAxisExtentSemiPlanar(allocator, pass, &centre, &e1, A, mean, 1)
                 : colourAxisExtent(allocator, pass, &centre, &e1, A, mean, 1);
    if (s != kKitOk) return s;

    KitRect area;
    faceSkinSearchRect(&rec, &area, int32_t(f.analysisWidth), int32_t(f.analysisHeight));
    // Scales are 10-bit fixed point. With an image 3200 wide, a grid 320 wide and a mask 400 wide,
    // sx is 10240 and mx is 1280, so an area starting at 20 begins at image column 200 and mask
    // column 25, which is 200 / 8.
    const uint32_t sx = f.imageWidth * 1024u / f.analysisWidth, sy = f.imageHeight * 1024u / f.analysisHeight;
    int32_t xt = rnd(wrapMul(area.x, int32_t(sx)), 10), yt = rnd(wrapMul(area.y, int32_t(sy)), 10);
    // An odd start would make sampleCell read from the middle of a pair; steps of 8 then keep x
    // even.
    if (packed) xt &= ~1;
    const uint32_t mx = uint32_t(Mw) * 1024u / f.analysisWidth, my = uint32_t(Mh) * 1024u / f.analysisHeight;
    const int32_t xm = clampTo(rnd(wrapMul(area.x, int32_t(mx)), 10), 0, Mw - 1);
    const int32_t ym = clampTo(rnd(wrapMul(area.y, int32_t(my)), 10), 0, Mh - 1);
    const int32_t wm = clampTo(rnd(wrapMul(area.width, int32_t(mx)), 10), 0, Mw - xm);
    const int32_t hm = clampTo(rnd(wrapMul(area.height, int32_t(my)), 10), 0, Mh - ym);
    if (hm == 0) return kKitNothingDone;

    const ImageDescriptor& mask = pass->skinMask;
    const int32_t W = int32_t(img.width), H = int32_t(img.height);
    uint32_t sumY = 0, sumU = 0, sumV = 0, n = 0;
    for (int32_t j = 0; j < hm; ++j) {
        const int32_t y = yt + 8 * j;
        // Rounded search areas can reach past the last row or column: such cells stay 0.
        if (y < 0 || y >= H) continue;
        uint8_t* mrow = mask.planes[0].data + int64_t(ym + j) * mask.planes[0].stride;
        // Chroma advances 4 samples per cell on a subsampled axis and 8 on a full one, in step
        // with the 8 luma pixels.
        const int32_t cy = (yt >> shy) + (8 >> shy) * j;
        for (int32_t i = 0; i < wm; ++i) {
            const int32_t x = xt + 8 * i;
            if (x < 0 || x >= W) continue;
            const int32_t cx = (xt >> shx) + (8 >> shx) * i;
            int32_t Y, U, V;
            sampleCell(img, packed, x, y, cx, cy, &Y, &U, &V);
            if (!(T < Y && Y < 240)) continue;
            const int32_t dY = 128 * Y - mean[0], dU = 128 * U - mean[1], dV = 128 * V - mean[2];
            // The columns of A are the axes, so axis 0 is A[0], A[3], A[6] and axis 1 is A[1],
            // A[4], A[7]. Each product has 14 fractional bits and is shifted back to 7, the scale
            // of e0 and e1.
            const int32_t p0 = ((A[0] * dY) >> 7) + ((A[3] * dU) >> 7) + ((A[6] * dV) >> 7);
            const int32_t p1 = ((A[1] * dY) >> 7) + ((A[4] * dU) >> 7) + ((A[7] * dV) >> 7);
            if (absOf(p0) > e0 || absOf(p1) > e1) continue;
            // Cells are set here and not cleared, so the areas of several faces add up in one
            // mask.
            mrow[xm + i] = kShineSkin;
            sumY += uint32_t(Y), sumU += uint32_t(U), sumV += uint32_t(V), ++n;
        }
    }
    if (n == 0) return kKitNothingDone;
    // Stored as plain 0..255 sample values, unlike mean[], which is scaled by 128.
    rec.skinMeanColour[0] = int32_t(sumY / n);
    rec.skinMeanColour[1] = int32_t(sumU / n);
    rec.skinMeanColour[2] = int32_t(sumV / n);
    return kKitOk;
}

// A face's analysis value in mask cells.
inline int32_t toCells(int32_t v, uint32_t s) {
    // Goes to image pixels with the 10-bit scale, then divides by 8 with rounding: v = 50 at s =
    // 10240 is pixel 500, and 500 / 8 = 62.5 becomes cell 63.
    return ((rnd(wrapMul(v, int32_t(s)), 10) >> 2) + 1) >> 1;
}

}  // namespace

// Factors have 10 fractional bits, so 2048 doubles a value. The input is copied first, which lets
// in and out be the same rectangle.
void scaleRectFixed(const KitRect* in, KitRect* out, uint32_t fx, uint32_t fy) {
    const KitRect r = *in;
    out->x = rnd(wrapMul(r.x, int32_t(fx)), 10);
    out->y = rnd(wrapMul(r.y, int32_t(fy)), 10);
    out->width = rnd(wrapMul(r.width, int32_t(fx)), 10);
    out->height = rnd(wrapMul(r.height, int32_t(fy)), 10);
}

// Grows the face rectangle along the direction of its roll: a quarter of the height times |cos|
// goes vertically and times |sin| horizontally, each less a thirteenth of the height. For an
// upright face 160 by 208, dy is 52 - 16 = 36 and dx is -16, so the result is 128 wide and 280
// high before clipping.
void faceSkinSearchRect(const FaceWorkRecord* record, KitRect* out, int32_t limitWidth, int32_t limitHeight) {
    // Angles outside -180..180 are brought into it so the table index stays in 0..72.
    int32_t a = record->entry.rollAngle % 360;
    if (a > 180) a -= 360;
    if (a < -180) a += 360;
    // Five degrees per table entry. Negative angles index from the far end, so -90 gives 274 / 5 =
    // 54, the entry for 270 degrees.
    const int32_t i = a < 0 ? (a + 364) / 5 : (a + 4) / 5;
    const KitRect& r = record->entry.faceRect;
    const int32_t h = r.height, q = h / 4;
    const int32_t k = int32_t(uint32_t(h) / 13u);
    const int32_t dy = absOf((q * cosSinPercentTable[i]) / 100) - k;
    const int32_t dx = absOf((q * cosSinPercentTable[80 + i]) / 100) - k;
    const int32_t x = r.x - dx > 0 ? r.x - dx : 0;
    const int32_t y = r.y - dy > 0 ? r.y - dy : 0;
    int32_t w = r.width + 2 * dx, hh = h + 2 * dy;
    if (w > limitWidth - x) w = limitWidth - x;
    if (hh > limitHeight - y) hh = limitHeight - y;
    *out = KitRect{x & ~1, y & ~1, w & ~1, hh & ~1};
}

// Marks each face's shine colours, spreads the marks, drops regions that are small or away from
// the faces, fills enclosed holes and then shrinks the marks back. The mask stays in
// pass->skinMask, also on the error returns that follow its allocation.
int32_t applyDeflash(RetouchCore* core, SkinPass* pass) {
    if (!core || !pass) return kKitBadArgument;
    const ApplyFormatState& f = core->format;
    // Every scale below divides by the analysis grid.
    if (f.analysisWidth == 0 || f.analysisHeight == 0) return kKitBadArgument;
    RetouchAllocator* allocator = core->allocator;
    const ImageDescriptor& img = f.applyImage;
    const uint32_t W = img.width, H = img.height;
    // One cell per eight pixels, rounded up so a partial last block has a cell: 1001 columns give
    // 126.
    int32_t s = RetouchAllocator::allocGreyImage(allocator, &pass->skinMask, (W + 7) / 8, (H + 7) / 8);
    if (s != kKitOk) return s == kKitNoMemory ? kKitNoMemory : s;
    ImageDescriptor& mask = pass->skinMask;
    const int32_t Mw = int32_t(mask.width), Mh = int32_t(mask.height);
    uint8_t* m = mask.planes[0].data;
    // This clearing and the point writes further down use Mw as the row step, so the mask's stride
    // has to equal its width.
    std::memset(m, 0, size_t(Mw) * size_t(Mh));

    FaceWorkRecord* recs = core->stageRecords;
    const int32_t count = recs ? core->stageRecordCount : 0;
    bool anyReduced = false;
    int32_t wmax = 0;
    for (int32_t i = 0; i < count; ++i) {
        const KitRect& r = recs[i].smallRect;
        anyReduced |= int64_t(r.width) * r.height != 0;
        if (r.width > wmax) wmax = r.width;
    }

    for (int32_t i = 0; i < count; ++i) {
        FaceWorkRecord& rec = recs[i];
        const KitRect& fr = rec.entry.faceRect;
        if (!rec.stageFlag || int64_t(fr.width) * fr.height <= 0) continue;
        // These are the values that measureChromaSpread's formulas give for level 15: 30972 * 15
        // and 46747 * 15 - 2213826.
        pass->skinChromaLevel = 15;
        pass->skinLineOffsetA = 464580;
        pass->skinLineOffsetB = -1512621;
        s = markFace(core, pass, rec, Mw, Mh);
        // Any status but kKitOk ends the whole call, kKitNothingDone included, and the remaining
        // faces are not looked at.
        if (s != kKitOk) return s;
    }

    // The radius in cells follows the widest face, measured in image pixels: 300 pixels give 3,
    // 600 are cut from 7 to 5, and under 80 gives 0.
    int32_t r = int32_t((int64_t(wmax) * W / f.analysisWidth) / 80);
    if (r > 5) r = 5;
    s = dilateMaskValue(allocator, m, uint32_t(Mw), uint32_t(Mh), m, r, kShineSkin, 0);
    if (s != kKitOk) return s;

    RegionLink list;
    initRegionList(&list);
    const int32_t labelled = labelRegions(core, &mask, &list, nullptr, kShineSkin);
    // A mask left uncleaned for want of memory would pass as a finished one.
    if (labelled == kKitNoMemory) {
        freeRegionList(allocator, &list);
        return kKitNoMemory;
    }
    // Kept aside so that the region lists are freed before a failure is returned.
    int32_t holeStatus = kKitOk;
    if (labelled == kKitOk) {
        // The least area is half a percent of the mask: 600 cells for 400 by 300.
        const int32_t keep = filterRegionsByArea(&list, uint32_t(Mw) * uint32_t(Mh) * 5u / 1000u);
        if (anyReduced) {
            const uint32_t fsx = W * 1024u / f.analysisWidth, fsy = H * 1024u / f.analysisHeight;
            for (RegionLink* l = list.next; l != &list; l = l->next) {
                MaskRegion* g = regionOf(l);
                if (!g->kept) continue;
                bool touches = false;
                for (int32_t i = 0; i < count && !touches; ++i) {
                    const KitRect& fr = recs[i].entry.faceRect;
                    const int32_t xf = toCells(fr.x, fsx), wf = toCells(fr.width, fsx);
                    const int32_t yf = toCells(fr.y, fsy), hf = toCells(fr.height, fsy);
                    // Region boxes include their last column and row, and a shared edge counts as
                    // touching.
                    const int32_t lx = xf > g->x0 ? xf : g->x0, rx = xf + wf < g->x1 ? xf + wf : g->x1;
                    const int32_t ty = yf > g->y0 ? yf : g->y0, by = yf + hf < g->y1 ? yf + hf : g->y1;
                    touches = lx <= rx && ty <= by;
                }
                if (!touches) g->kept = 0;
            }
        }
        if (keep == kKitOk) {
            std::memset(m, 0, size_t(Mw) * size_t(Mh));
            for (RegionLink* l = list.next; l != &list; l = l->next) {
                const MaskRegion* g = regionOf(l);
                if (!g->kept) continue;
                for (int32_t p = 0; p < g->area; ++p) m[int64_t(g->points[p].y) * Mw + g->points[p].x] = kShineSkin;
            }
        }
        // Runs after the kept regions are redrawn, so other skin inside a region's box is not
        // mistaken for a hole.
        for (RegionLink* l = list.next; l != &list; l = l->next) {
            const MaskRegion* g = regionOf(l);
            if (!g->kept) continue;
            RegionLink holes;
            initRegionList(&holes);
            const RegionBox box{g->x0, g->y0, g->x1, g->y1};
            const int32_t found = labelRegions(core, &mask, &holes, &box, 0);
            if (found == kKitNoMemory) holeStatus = kKitNoMemory;
            if (found == kKitOk) {
                for (RegionLink* h = holes.next; h != &holes; h = h->next) {
                    const MaskRegion* o = regionOf(h);
                    if (!o->kept) continue;
                    // A gap that reaches the edge of the region's box may be open to the outside,
                    // so only gaps strictly inside are filled.
                    if (o->x0 == box.x0 || o->y0 == box.y0 || o->x1 == box.x1 || o->y1 == box.y1) continue;
                    for (int32_t p = 0; p < o->area; ++p) m[int64_t(o->points[p].y) * Mw + o->points[p].x] = 255;
                }
            }
            freeRegionList(allocator, &holes);
        }
    }
    freeRegionList(allocator, &list);
    if (holeStatus != kKitOk) return holeStatus;
    // The same radius as the first spreading with the two values swapped, which completes the
    // closing; changing one radius alone would leave the skin areas grown or shrunk.
    return dilateMaskValue(allocator, m, uint32_t(Mw), uint32_t(Mh), m, r, 0, kShineSkin);
}

}  // namespace vmrk
