// Teeth whitening stage.
#include "retouchkit/teeth_whitening.h"

#include <cstring>
#include <initializer_list>

#include "facedetect/face_scanner.h"
#include "retouchkit/face_analysis.h"
#include "retouchkit/face_list.h"
#include "retouchkit/face_records.h"
#include "retouchkit/feature_params.h"
#include "retouchkit/filters.h"
#include "retouchkit/primitives.h"
#include "retouchkit/region_ops.h"
#include "retouchkit/ridge_tools.h"
#include "retouchkit/skin_classifier.h"
#include "retouchkit/skin_smoothing.h"
#include "retouchkit/weight_blend.h"

namespace vmrk {

const uint8_t kTeethLumaCurve[256] = {
    0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 5, 6,
    6, 7, 8, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 19, 20, 21,
    22, 24, 25, 26, 28, 29, 30, 32, 33, 35, 37, 38, 40, 41, 43, 45,
    46, 48, 50, 51, 53, 55, 56, 58, 60, 62, 64, 65, 67, 69, 71, 73,
    75, 76, 78, 80, 82, 84, 86, 88, 90, 92, 93, 95, 97, 99, 101, 103,
    105, 107, 109, 111, 113, 114, 116, 118, 120, 122, 124, 126, 128, 130, 132, 133,
    135, 137, 139, 141, 143, 145, 146, 148, 150, 152, 154, 155, 157, 159, 161, 162,
    164, 166, 167, 169, 171, 172, 174, 175, 177, 179, 180, 182, 183, 185, 186, 188,
    189, 190, 192, 193, 194, 196, 197, 198, 200, 201, 202, 203, 204, 206, 207, 208,
    209, 210, 211, 212, 213, 214, 215, 216, 217, 218, 219, 220, 221, 222, 223, 223,
    224, 225, 226, 227, 227, 228, 229, 230, 230, 231, 232, 232, 233, 234, 234, 235,
    235, 236, 237, 237, 238, 238, 239, 239, 240, 240, 241, 241, 242, 242, 242, 243,
    243, 244, 244, 244, 245, 245, 246, 246, 246, 247, 247, 247, 247, 248, 248, 248,
    249, 249, 249, 249, 250, 250, 250, 250, 250, 251, 251, 251, 251, 251, 251, 252,
    252, 252, 252, 252, 252, 253, 253, 253, 253, 253, 253, 253, 253, 253, 254, 254,
    254, 254, 254, 254, 254, 254, 254, 254, 254, 255, 255, 255, 255, 255, 255, 255,
};
const uint8_t kTeethUCurve[256] = {
    0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16, 17,
    19, 20, 21, 22, 23, 25, 26, 27, 28, 29, 30, 32, 33, 34, 35, 36,
    37, 39, 40, 41, 42, 43, 44, 46, 47, 48, 49, 50, 52, 53, 54, 55,
    56, 58, 59, 60, 61, 62, 64, 65, 66, 67, 68, 70, 71, 72, 73, 74,
    76, 77, 78, 79, 80, 82, 83, 84, 85, 87, 88, 89, 90, 92, 93, 94,
    95, 96, 98, 99, 100, 101, 103, 104, 105, 107, 108, 109, 110, 111, 113, 114,
    115, 116, 117, 118, 120, 121, 122, 123, 123, 124, 125, 126, 127, 127, 128, 129,
    129, 129, 130, 130, 130, 131, 131, 131, 131, 131, 132, 132, 132, 132, 132, 133,
    133, 133, 134, 134, 135, 135, 136, 137, 137, 138, 139, 140, 140, 141, 142, 143,
    144, 145, 146, 147, 148, 149, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159,
    160, 161, 162, 163, 164, 165, 166, 168, 169, 170, 171, 172, 173, 174, 175, 176,
    177, 178, 179, 180, 181, 182, 183, 184, 185, 186, 187, 188, 189, 190, 191, 192,
    193, 194, 195, 196, 197, 198, 199, 200, 201, 202, 203, 204, 205, 206, 207, 208,
    209, 210, 211, 212, 213, 214, 215, 216, 217, 218, 219, 220, 221, 222, 223, 224,
    225, 226, 227, 228, 229, 230, 231, 232, 233, 234, 235, 236, 237, 238, 239, 240,
    240, 241, 242, 243, 244, 245, 246, 247, 248, 249, 250, 251, 252, 253, 254, 255,
};
const uint8_t kTeethVCurve[256] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
    16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31,
    32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47,
    48, 49, 50, 51, 52, 53, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64,
    65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80,
    81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94, 95, 96,
    97, 98, 99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 108, 109, 110, 111,
    112, 113, 114, 114, 115, 116, 117, 117, 118, 119, 120, 120, 121, 122, 122, 123,
    123, 124, 125, 125, 126, 126, 127, 127, 128, 128, 129, 129, 130, 130, 131, 131,
    132, 133, 133, 134, 135, 135, 136, 137, 138, 139, 139, 140, 141, 142, 143, 144,
    145, 146, 147, 148, 149, 150, 151, 152, 153, 155, 156, 157, 158, 159, 160, 162,
    163, 164, 165, 166, 168, 169, 170, 171, 173, 174, 175, 176, 178, 179, 180, 181,
    183, 184, 185, 186, 188, 189, 190, 191, 192, 194, 195, 196, 197, 199, 200, 201,
    202, 203, 204, 206, 207, 208, 209, 210, 211, 213, 214, 215, 216, 217, 218, 220,
    221, 222, 223, 224, 225, 226, 227, 229, 230, 231, 232, 233, 234, 235, 236, 237,
    239, 240, 241, 242, 243, 244, 245, 246, 247, 248, 250, 251, 252, 253, 254, 255,
};

namespace {

// Kit rounding of v / 1024 for the non-negative values of this stage (halves up).
inline int32_t rnd10(int64_t v) {
    return int32_t(((v >> 9) + 1) >> 1);
}

// A grid value divided by the step b: round(floor(v * 1024 / b) / 1024).
inline int32_t toGrid(int32_t v, int32_t b) {
    return rnd10((int64_t(v) * 1024) / b);
}

bool rectInImage(const KitRect& r, int32_t W, int32_t H) {
    return r.x >= 0 && r.y >= 0 && r.width > 0 && r.height > 0 && int64_t(r.x) + r.width <= W &&
           int64_t(r.y) + r.height <= H;
}

bool overlaps(const KitRect& a, const KitRect& b) {
    const int64_t l = a.x > b.x ? a.x : b.x, r = int64_t(a.x) + a.width < int64_t(b.x) + b.width
                                                     ? int64_t(a.x) + a.width
                                                     : int64_t(b.x) + b.width;
    const int64_t t = a.y > b.y ? a.y : b.y, d = int64_t(a.y) + a.height < int64_t(b.y) + b.height
                                                     ? int64_t(a.y) + a.height
                                                     : int64_t(b.y) + b.height;
    return l <= r && t <= d;
}

const FaceParamRecord* findParams(const RetouchCore* core, int32_t faceId) {
    if (!core->faceParams) return nullptr;
    for (int32_t i = 0; i < core->faceParamCount; ++i)
        if (core->faceParams[i].faceId == faceId) return &core->faceParams[i];
    return nullptr;
}

// The median of n samples (n > 0).
int32_t medianOf(const uint8_t* samples, int32_t n) {
    int32_t histogram[256] = {};
    for (int32_t i = 0; i < n; ++i) ++histogram[samples[i]];
    int32_t seen = 0;
    for (int32_t v = 0; v < 256; ++v) {
        seen += histogram[v];
        if (2 * seen >= n) return v;
    }
    return 255;
}

// Teeth are whiter than the face around the mouth: brighter than the sampled region's
// median luma and less red than its median red chroma, by at least this much together
// (a level less red counting twice: pale skin is nearly as bright as teeth, but redder).
constexpr int32_t kToothWhiteness = 30;
constexpr int32_t kRedWeight = 2;
// A band is taken for teeth when at least 9 of its samples, and an eighth of them, are. Without
// the analysis's band every sample the fitted lips enclose is judged, lips and all, and on a
// small face (kThinLipFaceSamples) the teeth, a row a sample or two high between lips as thick,
// make a smaller share of them: a twelfth is enough there, since only the samples with lip
// round them stay after.
constexpr int32_t kFewestToothSamples = 9;
constexpr int32_t kToothShareDivisor = 8;
constexpr int32_t kEnclosedToothShareDivisor = 12;
// On a face fewer samples wide than this (a group photo's face of 50-70 pixels; portraits'
// faces are 180 or more) a lip beside the teeth is a sample thick, and one sample of lip is
// taken for it.
constexpr int32_t kThinLipFaceSamples = 128;

// Keeps the samples of the found band that look like teeth. The band also holds lips,
// and around a closed mouth (or a mouth placed a little off) skin or a beard, which
// whitened would show as a pale patch. Answers the number of samples kept; 0 when too
// few of the band are teeth to be any (fewer than a `shareDivisor`th of the samples found).
int32_t keepToothSamples(uint8_t* mask, const uint8_t* luma, const uint8_t* red, int32_t n, int32_t shareDivisor) {
    const int32_t lumaLevel = medianOf(luma, n), redLevel = medianOf(red, n);
    int32_t found = 0, kept = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (!mask[i]) continue;
        ++found;
        const int32_t brighter = luma[i] - lumaLevel, lessRed = redLevel - red[i];
        if (brighter > 0 && lessRed > 0 && brighter + kRedWeight * lessRed >= kToothWhiteness)
            ++kept;
        else
            mask[i] = 0;
    }
    return kept >= kFewestToothSamples && kept * shareDivisor >= found ? kept : 0;
}

// Where the mouth of a face entry lies on the coarse grid of step b.
struct MouthPatch {
    int32_t theta;   // eye-line angle, degrees
    int32_t fw;      // face width
    int32_t px, py;  // mouth centre
    int32_t mw, mh;  // mouth patch size
};

// 97 when the mouth patch is empty or its turned box reaches outside the image.
int32_t placeMouth(const RetouchFaceEntry& e, int32_t b, int32_t W, int32_t H, MouthPatch* m) {
    int32_t distance = 0;
    eyeBoxAngleDistance(&e.eyeBox0, &e.eyeBox1, e.rollAngle, &m->theta, &distance);
    if (m->theta >= -7 && m->theta <= 7) m->theta = 0;

    vmfd::FaceScannerResult face{};
    face.x = e.faceRect.x;
    face.y = e.faceRect.y;
    face.w = e.faceRect.width;
    face.h = e.faceRect.height;
    int32_t point[2] = {0, 0}, size[2] = {0, 0};
    estimateLowerFacePoint(&face, &e.eyeBox0.x, &e.eyeBox1.x, m->theta, point, size);

    m->fw = toGrid(e.faceRect.width, b);
    m->px = toGrid(point[0], b);
    m->py = toGrid(point[1], b);
    m->mw = toGrid(size[0], b);
    m->mh = toGrid(size[1], b);
    if (m->mw <= 0 || m->mh <= 0) return kKitNothingDone;

    int32_t box[4];
    teethMouthBox(m->theta, m->px, m->py, m->mw, m->mh, box);
    if (box[0] < 0 || box[1] < 0 || int64_t(box[2] + box[0] - 1) * b >= W || int64_t(box[3] + box[1] - 1) * b >= H)
        return kKitNothingDone;
    return kKitOk;
}

// The outer lip contour among a face's landmarks (work-image pixels): the mouth corners
// 32 and 38 with the upper lip between them and the lower lip back, in contour order.
constexpr int32_t kFirstLipPoint = 32;
constexpr int32_t kLipPoints = 12;

bool lipContour(const RetouchFaceEntry& e, int32_t W, int32_t H, KitPoint* out) {
    if (!e.landmarks || e.landmarkCount < kFirstLipPoint + kLipPoints) return false;
    for (int32_t k = 0; k < kLipPoints; ++k) {
        const KitPoint p = e.landmarks[kFirstLipPoint + k];
        if (p.x <= 0 || p.y <= 0 || p.x >= W || p.y >= H) return false;
        out[k] = p;
    }
    return true;
}

// Clears the mask samples that lie outside the lips: only what the lips enclose can be
// teeth. The mouth band placed from the face box and eyes can reach the skin above the
// lip, a beard or a collar, and on a closed mouth the lips alone lie inside.
void keepInsideLips(const MouthPatch& m, int32_t b, const KitPoint* lips, uint8_t* mask) {
    // The turn of the patch as the sampling makes it (16.16 steps).
    int64_t r = (362 - int64_t(m.theta)) % 360;
    if (r < 0) r += 360;
    const int64_t C = cosStepTable[r / 5], S = sinStepTable[r / 5];
    for (int32_t i = 0; i < m.mh; ++i)
        for (int32_t j = 0; j < m.mw; ++j) {
            uint8_t& v = mask[int64_t(i) * m.mw + j];
            if (!v) continue;
            const int64_t dj = j - m.mw / 2, di = i - m.mh / 2;
            const int64_t x = int64_t(b) * (m.px + roundShift16(dj * C + di * S));
            const int64_t y = int64_t(b) * (m.py + roundShift16(di * C - dj * S));
            if (!insidePolygon(lips, kLipPoints, x, y)) v = 0;
        }
}

int32_t keepBetweenLips(RetouchCore* core, const MouthPatch& m, int32_t b, uint8_t* mask);

// Of the samples of a grid placed by m (m.mw x m.mh) that the lips enclose, the share in
// hundredths whose red is at least `lipRed`; -1 when the lips enclose none.
int32_t lipRedShare(const MouthPatch& m, int32_t b, const KitPoint* lips, const uint8_t* red,
                    int32_t lipRed) {
    int64_t r = (362 - int64_t(m.theta)) % 360;
    if (r < 0) r += 360;
    const int64_t C = cosStepTable[r / 5], S = sinStepTable[r / 5];
    int32_t inside = 0, redder = 0;
    for (int32_t i = 0; i < m.mh; ++i)
        for (int32_t j = 0; j < m.mw; ++j) {
            const int64_t dj = j - m.mw / 2, di = i - m.mh / 2;
            const int64_t x = int64_t(b) * (m.px + roundShift16(dj * C + di * S));
            const int64_t y = int64_t(b) * (m.py + roundShift16(di * C - dj * S));
            if (!insidePolygon(lips, kLipPoints, x, y)) continue;
            ++inside;
            redder += red[int64_t(i) * m.mw + j] >= lipRed;
        }
    return inside ? int32_t(int64_t(redder) * 100 / inside) : -1;
}

// The tooth samples of the mouth patch into `mask` (mw x mh), only those the lips enclose:
// with a mouth analysis's band (`block`), those the band finds; without one (the patch
// centred on the lips), every sample that is tooth-like against the patch. Answers the
// status (97 when no teeth are found) and the count kept.
int32_t findToothSamples(RetouchCore* core, const MouthPatch& m, int32_t b, const MouthBlock* block,
                         const KitPoint* lips, uint8_t* mask, int32_t* kept) {
    RetouchAllocator* allocator = core->allocator;
    uint8_t* luma = nullptr;
    uint8_t* chroma = nullptr;
    const int32_t centre[2] = {m.px, m.py}, patch[2] = {m.mw, m.mh};
    int32_t status =
        samplePointRegion(allocator, &core->format.applyImage, centre, patch, m.theta, b, &luma, &chroma);
    if (status == kKitOk) {
        if (block)
            status = findTeethMask(allocator, m.fw, m.mw, m.mh, luma, chroma, block, mask, nullptr, nullptr);
        else
            std::memset(mask, 1, size_t(m.mw) * m.mh);
        if (status == kKitOk) {
            keepInsideLips(m, b, lips, mask);
            *kept = keepToothSamples(mask, luma, chroma, m.mw * m.mh,
                                     block || m.fw >= kThinLipFaceSamples ? kToothShareDivisor
                                                                          : kEnclosedToothShareDivisor);
            // Without the analysis's band the lips placed may lie off the mouth (below the chin
            // of a profile, on the pale background there): only samples with lip round them stay.
            if (*kept > 0 && !block) *kept = keepBetweenLips(core, m, b, mask);
            if (*kept == 0) status = kKitNothingDone;
        }
    }
    kitFree(allocator, luma);
    kitFree(allocator, chroma);
    return status;
}

// The teeth as the photo shows them, for when the fitted lips hold none (the fit can miss the
// mouth, or teeth in shade fail the tests against the band). In a window round the lips'
// landmarks, tooth-like samples judged against the face's own levels make 8-connected patches.
// The patch taken is the largest that lies clear of the window's edge (bright background beside
// a turned face reaches it), near the mouth (further below it where the fitted lips lie on skin),
// is a wide row rather than a spot (the sheen of closed lips is a roundish spot on the lip), and
// has lip close above and below most of its columns (a nose or chin highlight has skin round it).
// Teeth parted by narrow dark gaps make one row. The window goes to *w and the teeth into *maskOut
// (w->mw x w->mh).
constexpr int32_t kPhotoToothWhiteness = 40;  // bright: brighter + 2 x less red, as keepToothSamples
constexpr int32_t kPhotoToothPaleness = 8;    // or pale: this much less red than the window's median
constexpr int32_t kPhotoToothShade = 30;      // and at most this much darker than the face
constexpr int32_t kPhotoLipRedness = 10;      // lip: this much redder than the patch's teeth
constexpr int32_t kLipAboveSkin = 6;          // and than the window's median (mostly skin)
constexpr int32_t kDarkerLip = 50;            // or this much darker than the patch (dark lips, mouth)
constexpr int32_t kLipReachDivisor = 8;       // lips within an eighth of the window height
constexpr int32_t kEnclosedShare = 2, kEnclosedOf = 3;    // over two thirds of the patch's columns
constexpr int32_t kAcrossShare = 2, kAcrossDivisor = 5;   // centre within 0.4 eye distances across
constexpr int32_t kUpDownShare = 7, kUpDownDivisor = 20;  // and 0.35 up or down of the lips' centre,
constexpr int32_t kBelowShare = 9;                        // or 0.45 down of fitted lips off the lips:
constexpr int32_t kOnLipsShare = 25;                      // under 25% of what they enclose lip-red
// Teeth apart by a dark gap (a missing tooth, the shade between two) make one row of teeth: gaps
// up to a twentieth of the eye distance in a row join the patches beside them.
constexpr int32_t kToothGapDivisor = 20;
// Only blobs of a hundredth of the eye distance squared join: a tooth is larger, noise specks
// in a pale lip are smaller.
constexpr int32_t kToothBlobDivisor = 100;
constexpr int32_t kSmallestPatchDivisor = 1000;           // at least a thousandth of the window
// A row of teeth is at least two and a half times as wide as high and a sixth of the eye
// distance wide. Its height is taken less the sample its blurred edges add: the edge between
// teeth and lip spreads over a sample, a little of a large mouth's row but a good part of a
// small one's (a group photo's), whose rows of teeth read too high for teeth otherwise.
constexpr int32_t kTeethAspect = 5, kTeethAspectOf = 2;
constexpr int32_t kEdgeSamples = 1;
constexpr int32_t kTeethWidthDivisor = 6;

// The level of the face's own samples among n: the median of those whose red is at least the
// median red, since the background beside a turned face, pale as teeth, would pull a plain
// median of either down (luma, red).
void faceLevels(const uint8_t* luma, const uint8_t* red, int32_t n, int32_t* lumaLevel, int32_t* skinRed) {
    const int32_t redLevel = medianOf(red, n);
    int32_t faceN = 0, lumaHistogram[256] = {}, redHistogram[256] = {};
    for (int32_t i = 0; i < n; ++i)
        if (red[i] >= redLevel) ++faceN, ++lumaHistogram[luma[i]], ++redHistogram[red[i]];
    *lumaLevel = *skinRed = 255;
    for (int32_t v = 0, seen = 0; v < 256; ++v)
        if (2 * (seen += lumaHistogram[v]) >= faceN) {
            *lumaLevel = v;
            break;
        }
    for (int32_t v = 0, seen = 0; v < 256; ++v)
        if (2 * (seen += redHistogram[v]) >= faceN) {
            *skinRed = v;
            break;
        }
}

// Whether lip lies close above and below over two thirds of the columns x0..x1 of the samples
// `member` marks on a gw x gh grid: `run` samples in a row (two, so that noise makes no lip;
// one on a small face, whose upper lip is a sample thick) redder than `lip` or darker than
// `dark`, within an eighth of the grid's height.
template <class Member>
bool lipAboveAndBelow(const uint8_t* luma, const uint8_t* red, int32_t gw, int32_t gh, int32_t x0, int32_t x1,
                      int32_t y0, int32_t y1, int32_t lip, int32_t dark, int32_t run, Member member) {
    const int32_t reach = gh / kLipReachDivisor > 2 ? gh / kLipReachDivisor : 2;
    auto isLip = [&](int32_t q) { return red[q] >= lip || luma[q] <= dark; };
    int32_t columns = 0, enclosed = 0;
    for (int32_t x = x0; x <= x1; ++x) {
        int32_t a = -1, z = -1;
        for (int32_t y = y0; y <= y1; ++y)
            if (member(y * gw + x)) {
                if (a < 0) a = y;
                z = y;
            }
        if (a < 0) continue;
        ++columns;
        bool above = false, below = false;
        for (int32_t y = a - 1; y >= run - 1 && y >= a - reach && !above; --y)
            above = isLip(y * gw + x) && (run < 2 || isLip((y - 1) * gw + x));
        for (int32_t y = z + 1; y + run - 1 < gh && y <= z + reach && !below; ++y)
            below = isLip(y * gw + x) && (run < 2 || isLip((y + 1) * gw + x));
        enclosed += above && below;
    }
    return enclosed * kEnclosedOf >= columns * kEnclosedShare;
}

// The lip redness that holds teeth of mean red `meanRed`: redder than them, and than the skin.
int32_t lipRedness(int32_t meanRed, int32_t skinRed) {
    return meanRed + kPhotoLipRedness > skinRed + kLipAboveSkin ? meanRed + kPhotoLipRedness
                                                                 : skinRed + kLipAboveSkin;
}

// One 8-connected patch of tooth-like samples.
struct ToothPatch {
    int32_t count, x0, x1, y0, y1;
    int64_t redSum, lumaSum;
};

// Labels the 8-connected patch of mask samples round `start` with `value` (the samples whose
// label is `from`), filling *p with its extent; `stack` holds n entries.
void fillPatch(const uint8_t* mask, int32_t* label, int32_t* stack, int32_t gw, int32_t gh, int32_t start,
               int32_t from, int32_t value, const uint8_t* luma, const uint8_t* red, ToothPatch* p, bool* edge) {
    *p = ToothPatch{0, gw, -1, gh, -1, 0, 0};
    *edge = false;
    int32_t top = 0;
    stack[top++] = start;
    label[start] = value;
    while (top) {
        const int32_t k = stack[--top];
        const int32_t x = k % gw, y = k / gw;
        ++p->count;
        p->redSum += red[k];
        p->lumaSum += luma[k];
        p->x0 = x < p->x0 ? x : p->x0, p->x1 = x > p->x1 ? x : p->x1;
        p->y0 = y < p->y0 ? y : p->y0, p->y1 = y > p->y1 ? y : p->y1;
        if (x == 0 || y == 0 || x == gw - 1 || y == gh - 1) *edge = true;
        for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx) {
                const int32_t nx = x + dx, ny = y + dy;
                if (nx < 0 || ny < 0 || nx >= gw || ny >= gh) continue;
                const int32_t q = ny * gw + nx;
                if (mask[q] && label[q] == from) label[q] = value, stack[top++] = q;
            }
    }
}

// Keeps the patches of tooth samples of `mask` (m.mw x m.mh) that have lip, redder than the
// face's own skin, close above and below most of their columns, judged on a patch twice as high
// on the same centre and turn so that the lips and the skin round them are in it. Answers the
// samples kept; 0 when fewer than kFewestToothSamples are, or when memory runs short (nothing is
// whitened then).
int32_t keepBetweenLips(RetouchCore* core, const MouthPatch& m, int32_t b, uint8_t* mask) {
    RetouchAllocator* allocator = core->allocator;
    const int32_t gw = m.mw, gh = 2 * m.mh, shift = gh / 2 - m.mh / 2, n = gw * gh;
    uint8_t* luma = nullptr;
    uint8_t* red = nullptr;
    const int32_t centre[2] = {m.px, m.py}, size[2] = {gw, gh};
    int32_t kept = 0;
    if (samplePointRegion(allocator, &core->format.applyImage, centre, size, m.theta, b, &luma, &red) == kKitOk) {
        uint8_t* tall = static_cast<uint8_t*>(kitAlloc(allocator, uint32_t(n)));
        int32_t* label = static_cast<int32_t*>(kitAlloc(allocator, uint32_t(n) * 4u));
        int32_t* stack = static_cast<int32_t*>(kitAlloc(allocator, uint32_t(n) * 4u));
        if (tall && label && stack) {
            std::memset(tall, 0, size_t(n));
            for (int32_t i = 0; i < m.mh; ++i)
                for (int32_t j = 0; j < m.mw; ++j) tall[(i + shift) * gw + j] = mask[int64_t(i) * m.mw + j];
            for (int32_t i = 0; i < n; ++i) label[i] = -1;
            int32_t lumaLevel = 0, skinRed = 0;
            faceLevels(luma, red, n, &lumaLevel, &skinRed);
            for (int32_t start = 0, r = 0; start < n; ++start) {
                if (!tall[start] || label[start] != -1) continue;
                ToothPatch t{};
                bool edge = false;
                fillPatch(tall, label, stack, gw, gh, start, -1, r, luma, red, &t, &edge);
                const int32_t lip = lipRedness(int32_t(t.redSum / t.count), skinRed);
                const int32_t dark = int32_t(t.lumaSum / t.count) - kDarkerLip;
                if (lipAboveAndBelow(luma, red, gw, gh, t.x0, t.x1, t.y0, t.y1, lip, dark,
                                     m.fw < kThinLipFaceSamples ? 1 : 2,
                                     [&](int32_t q) { return label[q] == r; }))
                    kept += t.count;
                else
                    fillPatch(tall, label, stack, gw, gh, start, r, -2, luma, red, &t, &edge);
                ++r;
            }
            for (int32_t i = 0; i < m.mh; ++i)
                for (int32_t j = 0; j < m.mw; ++j)
                    if (label[(i + shift) * gw + j] < 0) mask[int64_t(i) * m.mw + j] = 0;
        }
        kitFree(allocator, tall);
        kitFree(allocator, label);
        kitFree(allocator, stack);
    }
    kitFree(allocator, luma);
    kitFree(allocator, red);
    if (kept < kFewestToothSamples) {
        std::memset(mask, 0, size_t(m.mw) * m.mh);
        return 0;
    }
    return kept;
}

int32_t findTeethOnPhoto(RetouchCore* core, const RetouchFaceEntry& e, const MouthPatch& m, const KitPoint* lips,
                         int32_t b, MouthPatch* w, uint8_t** maskOut) {
    RetouchAllocator* allocator = core->allocator;
    *w = m;
    int64_t cx = 0, cy = 0;
    for (int32_t k = 0; k < kLipPoints; ++k) cx += lips[k].x, cy += lips[k].y;
    w->px = int32_t(cx / kLipPoints / b);
    w->py = int32_t(cy / kLipPoints / b);
    w->mw = w->mw * 5 / 4;
    w->mh = w->mh * 2;
    int32_t angle = 0, eyes = 0;
    eyeBoxAngleDistance(&e.eyeBox0, &e.eyeBox1, e.rollAngle, &angle, &eyes);
    eyes /= b;
    const int32_t gw = w->mw, gh = w->mh, n = gw * gh;
    if (gw < 4 || gh < 4) return kKitNothingDone;
    uint8_t* luma = nullptr;
    uint8_t* red = nullptr;
    const int32_t centre[2] = {w->px, w->py}, patch[2] = {gw, gh};
    int32_t status = samplePointRegion(allocator, &core->format.applyImage, centre, patch, w->theta, b, &luma, &red);
    // At most one kept patch per kFewestToothSamples samples.
    const int32_t most = n / kFewestToothSamples + 1;
    uint8_t* mask = status == kKitOk ? static_cast<uint8_t*>(kitAlloc(allocator, uint32_t(n))) : nullptr;
    uint8_t* joined = status == kKitOk ? static_cast<uint8_t*>(kitAlloc(allocator, uint32_t(n))) : nullptr;
    int32_t* sizes =
        status == kKitOk ? static_cast<int32_t*>(kitAlloc(allocator, uint32_t(n) * 4u)) : nullptr;
    int32_t* label = status == kKitOk ? static_cast<int32_t*>(kitAlloc(allocator, uint32_t(n) * 4u)) : nullptr;
    int32_t* stack = status == kKitOk ? static_cast<int32_t*>(kitAlloc(allocator, uint32_t(n) * 4u)) : nullptr;
    ToothPatch* patches = status == kKitOk ? static_cast<ToothPatch*>(kitAlloc(
                                                 allocator, uint32_t(most) * uint32_t(sizeof(ToothPatch))))
                                           : nullptr;
    if (status == kKitOk && (!mask || !joined || !sizes || !label || !stack || !patches))
        status = kKitNoMemory;
    int32_t best = -1;
    if (status == kKitOk) {
        // Against the face's own levels: the redder half of the window is skin and lips, while
        // the background beside a turned face, as bright as teeth, would lift a plain median.
        const int32_t redLevel = medianOf(red, n);
        int32_t lumaLevel = 255, faceRed = 255;
        faceLevels(luma, red, n, &lumaLevel, &faceRed);
        for (int32_t i = 0; i < n; ++i) {
            const int32_t brighter = luma[i] - lumaLevel, lessRed = redLevel - red[i];
            // Bright and not redder (teeth in light), or pale and not much darker (teeth in the
            // shade of the upper lip, or behind the lips of a turned face).
            mask[i] = (brighter > 0 && lessRed > 0 && brighter + kRedWeight * lessRed >= kPhotoToothWhiteness) ||
                      (lessRed >= kPhotoToothPaleness && brighter >= -kPhotoToothShade);
        }
        // The patches are made on the mask with the narrow gaps in its rows closed between blobs
        // the size of a tooth (noise makes specks, which a row of them would join); only the
        // tooth samples themselves are whitened.
        const int32_t gap = eyes / kToothGapDivisor > 1 ? eyes / kToothGapDivisor : 1;
        for (int32_t i = 0; i < n; ++i) label[i] = -1;
        for (int32_t start = 0, blobs = 0; start < n; ++start) {
            if (!mask[start] || label[start] != -1) continue;
            ToothPatch p{};
            bool edge = false;
            fillPatch(mask, label, stack, gw, gh, start, -1, blobs, luma, red, &p, &edge);
            sizes[blobs++] = p.count;
        }
        const int32_t toothSize = eyes * eyes / kToothBlobDivisor > kFewestToothSamples
                                      ? eyes * eyes / kToothBlobDivisor
                                      : kFewestToothSamples;
        for (int32_t i = 0; i < n; ++i) joined[i] = mask[i] ? (sizes[label[i]] >= toothSize ? 2 : 1) : 0;
        for (int32_t y = 0; y < gh; ++y)
            for (int32_t x = 0, last = -1; x < gw; ++x) {
                if (joined[y * gw + x] != 2) continue;
                if (last >= 0 && x - last - 1 <= gap)
                    for (int32_t k = last + 1; k < x; ++k) joined[y * gw + k] = 1;
                last = x;
            }
        // The patches: noise makes small ones, and one touching the window's edge is background
        // or skin beyond the mouth; those are labelled -2, the others by their index.
        for (int32_t i = 0; i < n; ++i) label[i] = -1;
        int32_t count = 0;
        for (int32_t start = 0; start < n; ++start) {
            if (!joined[start] || label[start] != -1) continue;
            bool edge = false;
            ToothPatch p{};
            fillPatch(joined, label, stack, gw, gh, start, -1, count < most ? count : -2, luma, red, &p,
                      &edge);
            if (count < most && !edge && p.count >= kFewestToothSamples && p.count * kSmallestPatchDivisor >= n) {
                patches[count++] = p;
            } else if (count < most) {
                fillPatch(joined, label, stack, gw, gh, start, count, -2, luma, red, &p, &edge);
            }
        }
        const int32_t skinRed = medianOf(red, n);
        // The fitted lips checked on the photo: where little of what they enclose is redder than
        // the skin they lie on the skin above the mouth (the fit of a turned face rides up there)
        // and the teeth may lie further below them.
        const int32_t share = lipRedShare(*w, b, lips, red, skinRed + kLipAboveSkin);
        const bool offLips = share >= 0 && share < kOnLipsShare;
        int32_t kept = 0;
        for (int32_t r = 0; r < count; ++r) {
            const ToothPatch& t = patches[r];
            // The patch's centre off the window's (the lips), twice over.
            const int32_t cx2 = t.x0 + t.x1 - (gw / 2) * 2, cy2 = t.y0 + t.y1 - (gh / 2) * 2;
            const int32_t wide = t.x1 - t.x0 + 1, high = t.y1 - t.y0 + 1;
            if (t.count <= kept || wide * kTeethAspectOf < kTeethAspect * (high - kEdgeSamples) ||
                wide * kTeethWidthDivisor < eyes ||
                (cx2 < 0 ? -cx2 : cx2) * kAcrossDivisor > 2 * eyes * kAcrossShare ||
                (cy2 < 0 ? -cy2 : cy2) * kUpDownDivisor >
                    2 * eyes * (cy2 > 0 && offLips ? kBelowShare : kUpDownShare))
                continue;
            const int32_t lip = lipRedness(int32_t(t.redSum / t.count), skinRed);
            const int32_t dark = int32_t(t.lumaSum / t.count) - kDarkerLip;
            if (!lipAboveAndBelow(luma, red, gw, gh, t.x0, t.x1, t.y0, t.y1, lip, dark, 2,
                                  [&](int32_t q) { return label[q] == r; }))
                continue;
            best = r;
            kept = t.count;
        }
        for (int32_t i = 0; i < n; ++i) mask[i] = mask[i] && best >= 0 && label[i] == best ? 1 : 0;
        if (best < 0) status = kKitNothingDone;
    }
    kitFree(allocator, luma);
    kitFree(allocator, red);
    kitFree(allocator, joined);
    kitFree(allocator, sizes);
    kitFree(allocator, label);
    kitFree(allocator, stack);
    kitFree(allocator, patches);
    if (status == kKitOk)
        *maskOut = mask;
    else
        kitFree(allocator, mask);
    return status;
}

bool usableMouth(const MouthBlock* mb) {
    return mb && mb->mouthDone == 1 && mb->upperRidge && mb->lowerRidge && mb->midLine &&
           mb->firstColumn < mb->lastColumn;
}

// The blur of the tooth samples (kLeastBlur samples at least, so that the whole row of teeth
// takes the whitening, which is wide against a small mouth) reaches the lips and gums: there
// the weight is scaled by how much each sample looks like the teeth, against the levels (the
// medians) of the teeth themselves (the samples taken, 255 in `teeth`) and of what the weight
// reaches round them (mostly lips). Along the way from the teeth's level to the surround's (256
// steps), a sample keeps its weight up to `from` and has none from `to` on: in red the lips
// part from the teeth early, in luma only past half way (teeth in the shade of the upper lip
// are darker than those in light, and stay teeth).
constexpr int32_t kLeastBlur = 5;
constexpr int32_t kNearBlurDivisor = 30;  // the near blur's radius: the turned mask's side / this
constexpr int32_t kRedFrom = 16, kRedTo = 112;
constexpr int32_t kLumaFrom = 128, kLumaTo = 320;
constexpr int32_t kLeastLevelSpan = 8;  // levels: teeth and surround closer than this tell nothing

int32_t likeness(int32_t v, int32_t tooth, int32_t round, int32_t from, int32_t to) {
    int32_t span = round - tooth;
    const int32_t sign = span < 0 ? -1 : 1;
    if (span * sign < kLeastLevelSpan) span = sign * kLeastLevelSpan;
    const int32_t t = (v - tooth) * 256 / span;
    if (t <= from) return 256;
    if (t >= to) return 0;
    return (to - t) * 256 / (to - from);
}

void gateByToothLikeness(uint8_t* w, const uint8_t* teeth, const uint8_t* luma, const uint8_t* red, int32_t n) {
    int32_t toothLuma[256] = {}, toothRed[256] = {}, roundLuma[256] = {}, roundRed[256] = {};
    int32_t nt = 0, nr = 0;
    for (int32_t k = 0; k < n; ++k) {
        if (teeth[k]) {
            ++toothLuma[luma[k]], ++toothRed[red[k]], ++nt;
        } else if (w[k]) {
            ++roundLuma[luma[k]], ++roundRed[red[k]], ++nr;
        }
    }
    if (!nt || !nr) return;
    auto median = [](const int32_t* h, int32_t count) {
        for (int32_t v = 0, seen = 0; v < 256; ++v)
            if (2 * (seen += h[v]) >= count) return v;
        return 255;
    };
    const int32_t tl = median(toothLuma, nt), tr = median(toothRed, nt);
    const int32_t rl = median(roundLuma, nr), rr = median(roundRed, nr);
    for (int32_t k = 0; k < n; ++k) {
        if (!w[k]) continue;
        const int32_t a = likeness(luma[k], tl, rl, kLumaFrom, kLumaTo);
        const int32_t c = likeness(red[k], tr, rr, kRedFrom, kRedTo);
        w[k] = uint8_t(w[k] * (a < c ? a : c) / 256);
    }
}

// Whitens the tooth samples of `mask` (on the grid of step b, placed by m): the mask is
// turned back, blurred into a weight map and the level tables blended with it.
int32_t whitenMask(RetouchCore* core, const MouthPatch& m, const uint8_t* mask, int32_t b) {
    RetouchAllocator* allocator = core->allocator;
    ImageDescriptor* image = &core->format.applyImage;
    const int32_t W = int32_t(image->width), H = int32_t(image->height);

    uint8_t* turned = nullptr;
    int32_t rw = 0, rh = 0;
    int32_t status = rotateGreyImage(allocator, mask, m.mw, m.mh, -m.theta, &turned, &rw, &rh);
    if (status != kKitOk) return status;
    const int32_t left = m.px - rw / 2, top = m.py - rh / 2;

    int32_t R = rnd10((int64_t(rw > rh ? rw : rh) * 1024) / 18);
    const bool widened = R < kLeastBlur;
    if (widened) R = kLeastBlur;
    R |= 1;

    const int32_t xa = left - 2 * R > 0 ? left - 2 * R : 0;
    const int32_t ya = top - 2 * R > 0 ? top - 2 * R : 0;
    const int32_t gw = W / b - xa < rw + 4 * R ? W / b - xa : rw + 4 * R;
    const int32_t gh = H / b - ya < rh + 4 * R ? H / b - ya : rh + 4 * R;
    ImageDescriptor map{};
    status = (gw > 0 && gh > 0) ? RetouchAllocator::allocGreyImage(allocator, &map, uint32_t(gw), uint32_t(gh))
                                : int32_t(kKitNothingDone);
    if (status != kKitOk) {
        kitFree(allocator, turned);
        return status;
    }
    std::memset(map.planes[0].data, 0, size_t(gw) * gh);
    // The turned mask may be larger than the box tested above: only cells inside the map.
    const int32_t ox = left - xa, oy = top - ya;
    for (int32_t i = 0; i < rh; ++i) {
        const int32_t my = oy + i;
        if (my < 0 || my >= gh) continue;
        for (int32_t j = 0; j < rw; ++j) {
            const int32_t mx = ox + j;
            if (mx < 0 || mx >= gw) continue;
            map.planes[0].data[my * gw + mx] = turned[i * rw + j] ? 255 : 0;
        }
    }
    kitFree(allocator, turned);

    // The map's own samples of the photo and the tooth samples before the blur, for the weight's
    // tooth likeness below: only a mouth whose blur was widened uses them.
    uint8_t* seen = widened ? static_cast<uint8_t*>(kitAlloc(allocator, uint32_t(gw) * uint32_t(gh))) : nullptr;
    uint8_t* luma = nullptr;
    uint8_t* red = nullptr;
    if (widened && !seen) status = kKitNoMemory;
    if (widened && status == kKitOk) {
        std::memcpy(seen, map.planes[0].data, size_t(gw) * gh);
        const int32_t centre[2] = {xa + gw / 2, ya + gh / 2}, size[2] = {gw, gh};
        status = samplePointRegion(allocator, image, centre, size, 0, b, &luma, &red);
    }
    if (status == kKitOk) status = boxFilterPasses(core, &map, uint32_t(R), 4);
    if (status == kKitOk) {
        uint8_t* w = map.planes[0].data;
        const int32_t n = gw * gh;
        int32_t top255 = 0;
        for (int32_t k = 0; k < n; ++k)
            if (w[k] > top255) top255 = w[k];
        if (top255 > 0)
            for (int32_t k = 0; k < n; ++k) w[k] = uint8_t(w[k] * 255 / top255);
        // Only on a mouth whose blur was widened: there the blur reaches well onto the lips.
        // On a mouth many samples across the blur stays near the teeth, and the gate, read
        // sample by sample on the photo's own noisy samples, blotched the enamel (steps of 20-30
        // levels in the difference image of a 2000-pixel portrait or a group photo's 700-pixel
        // face, 1-2 without it).
        if (widened) gateByToothLikeness(w, seen, luma, red, n);
    }
    // On a mouth whose blur was widened, near the tooth samples (within a blur in proportion to
    // the mouth) the weight stays whole whatever the colour: teeth the search did not take lie
    // there.
    if (status == kKitOk && widened) {
        const int32_t Rn = rnd10((int64_t(rw > rh ? rw : rh) * 1024) / kNearBlurDivisor) | 1;
        if (Rn < R) {
            ImageDescriptor near{};
            status = RetouchAllocator::allocGreyImage(allocator, &near, uint32_t(gw), uint32_t(gh));
            if (status == kKitOk) {
                std::memcpy(near.planes[0].data, seen, size_t(gw) * gh);
                status = boxFilterPasses(core, &near, uint32_t(Rn), 4);
            }
            if (status == kKitOk) {
                const int32_t n = gw * gh;
                uint8_t* v = near.planes[0].data;
                uint8_t* w = map.planes[0].data;
                int32_t top = 0;
                for (int32_t k = 0; k < n; ++k)
                    if (v[k] > top) top = v[k];
                if (top > 0)
                    for (int32_t k = 0; k < n; ++k) {
                        const int32_t x = v[k] * 255 / top;
                        if (x > w[k]) w[k] = uint8_t(x);
                    }
            }
            RetouchAllocator::freeImage(allocator, &near);
        }
    }
    if (status == kKitOk) {
        uint8_t* w = map.planes[0].data;

        uint8_t tables[3][256];
        const uint8_t* curves[3] = {kTeethLumaCurve, kTeethUCurve, kTeethVCurve};
        const int32_t k16 = 16 * core->featureLevels[kTeethWhitening];
        for (int32_t p = 0; p < 3; ++p)
            for (int32_t v = 0; v < 256; ++v) tables[p][v] = uint8_t((curves[p][v] * k16 + v * (4096 - k16)) / 4096);
        const uint8_t* const t3[3] = {tables[0], tables[1], tables[2]};
        const KitRect region{xa * b, ya * b, gw * b, gh * b};
        status = blendTablesAllPlanes(image, &region, t3, w, gw, gh, b);
    }
    kitFree(allocator, seen);
    kitFree(allocator, luma);
    kitFree(allocator, red);
    RetouchAllocator::freeImage(allocator, &map);
    return status;
}

RetouchFaceEntry movedEntry(const RetouchFaceEntry& e, int32_t dx, int32_t dy) {
    RetouchFaceEntry m = e;
    for (KitRect* r : {&m.faceRect, &m.eyeBox0, &m.eyeBox1}) {
        r->x += dx;
        r->y += dy;
    }
    return m;
}

// One face after the checks: returns the face's status. Only samples inside the lips of
// the face's landmarks can be teeth. The band of the analysis's mouth is whitened where it
// holds such teeth; when it holds none (or the analysis found no mouth) the teeth are looked
// for once more in a patch centred on the lips, since the mouth place that follows the face
// box and eye squares can be a good part of the mouth's height off. A closed mouth holds no
// teeth inside its lips and is left alone (97), and without lips nothing is whitened. When the
// fitted lips hold no teeth, the teeth are looked for on the photo itself round them
// (findTeethOnPhoto).
// *maskFailed is set when the mouth mask itself cannot be had, which ends the stage.
int32_t whitenFace(RetouchCore* core, const RetouchFaceEntry& e, const FaceParamRecord* params, int32_t b,
                   bool* maskFailed) {
    RetouchAllocator* allocator = core->allocator;
    ImageDescriptor* image = &core->format.applyImage;
    const int32_t W = int32_t(image->width), H = int32_t(image->height);

    MouthPatch m{};
    int32_t status = placeMouth(e, b, W, H, &m);
    if (status != kKitOk) return status;
    KitPoint lips[kLipPoints];
    if (!lipContour(e, W, H, lips)) return kKitNothingDone;
    uint8_t* mask = static_cast<uint8_t*>(kitAlloc(allocator, uint32_t(m.mw) * uint32_t(m.mh)));
    if (!mask) {
        *maskFailed = true;
        return kKitNoMemory;
    }
    int32_t kept = 0;
    status = usableMouth(params ? &params->mouthBlock : nullptr)
                 ? findToothSamples(core, m, b, &params->mouthBlock, lips, mask, &kept)
                 : int32_t(kKitNothingDone);
    if (status == kKitNothingDone) {
        int64_t cx = 0, cy = 0;
        for (const KitPoint& p : lips) {
            cx += p.x;
            cy += p.y;
        }
        cx /= kLipPoints;
        cy /= kLipPoints;
        const RetouchFaceEntry moved =
            movedEntry(e, int32_t(cx - int64_t(m.px) * b), int32_t(cy - int64_t(m.py) * b));
        MouthPatch atLips{};
        if (placeMouth(moved, b, W, H, &atLips) == kKitOk && atLips.mw == m.mw && atLips.mh == m.mh) {
            status = findToothSamples(core, atLips, b, nullptr, lips, mask, &kept);
            if (status == kKitOk) m = atLips;
        }
    }
    if (status == kKitOk) status = whitenMask(core, m, mask, b);
    kitFree(allocator, mask);
    if (status == kKitNothingDone) {
        // The fitted lips hold no teeth: the teeth are looked for on the photo round them.
        MouthPatch window{};
        uint8_t* found = nullptr;
        status = findTeethOnPhoto(core, e, m, lips, b, &window, &found);
        if (status == kKitNoMemory) *maskFailed = true;
        if (status == kKitOk) status = whitenMask(core, window, found, b);
        kitFree(allocator, found);
    }
    return status;
}

}  // namespace

int32_t teethGridStep(int32_t width, int32_t height) {
    int32_t m = width > height ? width : height;
    if (m < 1024) m = 1024;
    const int32_t h = rnd10(m);
    int32_t p = 1;
    while (p * 2 <= h) p *= 2;
    return (2 * p - h < h - p) ? 2 * p : p;
}

void teethMouthBox(int32_t angle, int32_t px, int32_t py, int32_t mw, int32_t mh, int32_t* box) {
    const int32_t i = ((362 - angle) % 360) / 5;
    const int32_t c = cosSinPercentTable[i] < 0 ? -cosSinPercentTable[i] : cosSinPercentTable[i];
    const int32_t s = cosSinPercentTable[80 + i] < 0 ? -cosSinPercentTable[80 + i] : cosSinPercentTable[80 + i];
    const int32_t Sx = mw * c + mh * s, Sy = mw * s + mh * c;
    box[0] = px - Sx / 200;
    box[1] = py - Sy / 200;
    box[2] = Sx / 100;
    box[3] = Sy / 100;
}

int32_t applyTeethWhitening(RetouchCore* core) {
    if (!core) return kKitBadArgument;
    const int32_t level = core->featureLevels[kTeethWhitening];
    if (level == 0 || core->stageRecordCount == 0 || !core->stageRecords) return kKitNothingDone;
    const ApplyFormatState& f = core->format;
    const ImageDescriptor& image = f.applyImage;
    const int32_t W = int32_t(image.width), H = int32_t(image.height);
    if (!f.analysisWidth || !f.analysisHeight) return kKitBadArgument;
    const int32_t fx = int32_t((uint64_t(f.imageWidth) * 1024) / f.analysisWidth);
    const int32_t fy = int32_t((uint64_t(f.imageHeight) * 1024) / f.analysisHeight);
    int32_t s = kKitNothingDone;
    for (int32_t n = 0; n < core->stageRecordCount; ++n) {
        const FaceWorkRecord& rec = core->stageRecords[n];
        const FaceParamRecord* params = findParams(core, rec.entry.faceId);
        RetouchFaceEntry e;
        scaleFaceEntry(&rec.entry, &e, fx, fy);
        const KitRect& r = e.faceRect;
        if (r.x < 0 || r.x > W - 1 || r.y < 0 || r.y > H - 1 || r.width < 0 || r.width > W - r.x || r.height < 0 ||
            r.height > H - r.y)
            return kKitBadArgument;
        for (const KitRect* eye : {&e.eyeBox0, &e.eyeBox1})
            if (eye->width != 0 && eye->height != 0 && (!rectInImage(*eye, W, H) || !overlaps(*eye, r)))
                return kKitBadArgument;
        // A face too small for the eye features: its points place the mouth as its eye squares
        // would, where they lie in the image on the face.
        RetouchFaceEntry placed;
        if (withEyeSquares(e, 1024, 1024, &placed) && rectInImage(placed.eyeBox0, W, H) && overlaps(placed.eyeBox0, r) &&
            rectInImage(placed.eyeBox1, W, H) && overlaps(placed.eyeBox1, r))
            e = placed;
        int32_t fstatus;
        const bool eyesPlaced = rec.stageFlag && e.eyeBox0.width != 0 && e.eyeBox0.height != 0 &&
                                e.eyeBox1.width != 0 && e.eyeBox1.height != 0;
        if (!usableMouth(params ? &params->mouthBlock : nullptr)) {
            // No mouth from the analysis: looked for at the lips when the face can place one.
            fstatus = kKitNothingDone;
            if (eyesPlaced) {
                bool maskFailed = false;
                fstatus = whitenFace(core, e, nullptr, teethGridStep(W, H), &maskFailed);
                if (maskFailed) return kKitNoMemory;
            }
        } else {
            if (!eyesPlaced) return kKitBadArgument;
            bool maskFailed = false;
            fstatus = whitenFace(core, e, params, teethGridStep(W, H), &maskFailed);
            if (maskFailed) return kKitNoMemory;
        }
        if (s != kKitOk) s = fstatus;
    }
    return s;
}

}  // namespace vmrk
