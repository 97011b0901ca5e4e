// The face context's retouch-kit side: the kit image, the kit's faces with their analysis and
// recommended settings, the user's face edits, and the face retouch pass.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "retouchkit/face_records.h"
#include "retouchkit/feature_params.h"
#include "retouchkit/kit_base.h"
#include "vmplat/core/EyeRefiner.h"
#include "vmplat/core/FaceContext.h"
#include "vmplat/core/KitPlanes.h"
#include "vmplat/core/PixelBuffer.h"
#include "vmplat/core/ProfileEye.h"

namespace vmplat {

using vmrk::FaceRetouchSettings;
using vmrk::kKitNothingDone;
using vmrk::kKitNoMemory;
using vmrk::kKitOk;
using KitFace = vmrk::VMR_FACE;
using vmrk::KitRect;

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

// Where the detector's box puts the eyes, as fractions of its side (left x, right x, eye
// line y), by the view it reports: measured over the bundle's photos of the trainer's
// people. Its boxes reach from above the hairline to below the chin, and turned heads sit
// off the box's middle.
struct EyePrior {
    double left, right, line, spread;  // spread: how far the eyes wander, in eye distances
};
EyePrior eyePriorFor(std::int32_t yaw) {
    if (yaw >= 60) return {0.308, 0.586, 0.42, 0.55};
    if (yaw <= -60) return {0.506, 0.742, 0.39, 0.45};
    if (yaw >= 20) return {0.333, 0.639, 0.38, 0.40};
    if (yaw <= -20) return {0.361, 0.650, 0.40, 0.40};
    return {0.354, 0.700, 0.45, 0.30};
}

// A grey patch of the luma plane, resampled by area averaging.
struct EyePatch {
    int w = 0, h = 0;
    double x0 = 0, y0 = 0, step = 1;  // source position of pixel (0, 0) and source pixels per pixel
    std::vector<float> v;
    float at(int x, int y) const { return v[static_cast<std::size_t>(y) * w + x]; }
};

EyePatch samplePatch(const std::uint8_t* luma, std::int32_t width, std::int32_t height, std::int32_t stride,
                     double x0, double y0, double step, int w, int h) {
    EyePatch p;
    p.w = w, p.h = h, p.x0 = x0, p.y0 = y0, p.step = step;
    p.v.assign(static_cast<std::size_t>(w) * h, 0.0f);
    const int taps = std::max(1, static_cast<int>(std::ceil(step)));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double sum = 0;
            for (int j = 0; j < taps; ++j)
                for (int i = 0; i < taps; ++i) {
                    const double sx = x0 + (x + (i + 0.5) / taps - 0.5) * step;
                    const double sy = y0 + (y + (j + 0.5) / taps - 0.5) * step;
                    const std::int32_t cx = clampTo(static_cast<std::int32_t>(std::lround(sx)), 0, width - 1);
                    const std::int32_t cy = clampTo(static_cast<std::int32_t>(std::lround(sy)), 0, height - 1);
                    sum += luma[static_cast<std::size_t>(cy) * static_cast<std::size_t>(stride) + cx];
                }
            p.v[static_cast<std::size_t>(y) * w + x] = static_cast<float>(sum / (taps * taps));
        }
    return p;
}

// Working scale of the eye search: the expected eye distance in patch pixels.
constexpr double kEyeDistancePx = 40.0;

// The rolls each way the band search is run again at for a head the detector reports upright:
// with the tilt's spread of 8 degrees about each, they reach heads rolled by 20 degrees or so.
// Chosen on the trainer's training people, among 10, 12 and 15: over the bundle's photos rolled
// by 12 degrees each way, the most faces within 0.2 eye distances of the two that leave the
// eyes of the bundle's own photos as close as before (15 moved them off by a tenth more).
constexpr double kRolledSearches[] = {-10.0, 10.0};
// How much of the refiner's eye level both points of a rolled pair must read to be taken: a
// small face's pair one eye off can read just at the level. Chosen on the same people, the
// pairs as found: the largest of 1.02, 1.05, 1.1 and 1.15 that took no rolled pair fewer
// within 0.2 eye distances of the labels than the level itself.
constexpr double kRolledPairRead = 1.02;

// The band's leading candidate pairs the learned step reads, and how clearly it must read the
// weaker point of one to outrank the band's choice: at this share of the eye level its fitting
// chose and this many times the band pair's weaker point. A detector that reports a face at
// another view or with its box beside it leaves the true pair marked down by the box's place
// priors (a frontal face's eye with a point one eye over, or a turned head's eye with a point on
// the hair, wins), while the learned step, which reads the face itself, reads the true pair far
// better. Chosen on the trainer's training people over the bundle's photos, mirrored and with
// noise of 8 levels (the perturbed copies of the bundle): among 0.95-1.3 and 1.1-1.7, the middle
// of the plateau with the most faces within 0.2 eye distances and no more profiles handed on
// two-eyed (1.1-1.2 and 1.2-1.4; lower shares handed on profiles two-eyed, higher lost faces).
constexpr double kReadPairLevel = 1.15;
constexpr double kReadPairMargin = 1.3;
constexpr std::size_t kReadPairCandidates = 8;
// How far such a pair may tilt from the roll the band search holds the pair to, in degrees: two
// spreads of the search's tilt allowance. On the same people the eye pairs so taken tilt by 12.4
// degrees at most, the one profile's pair so taken (a point below the eye and one on the cheek,
// both read as eyes) by 16.7.
constexpr double kReadPairTilt = 16.0;

// The second look's pair: apart as a frontal face's eyes are in a box up to half as large
// again as the face, and how alike their mirrored surroundings must be (on the profiles
// among the bundle's photos of the trainer's people, the pairs found so reach 0.66).
constexpr double kWholeBoxApart[2] = {0.26, 0.45};
constexpr double kWholeBoxAlike = 0.75;
// How alike the second look's pair must mirror where it replaces a pair in a box reported in
// profile that the learned step does not read as two eyes, the learned step reading the new pair
// as two eyes too: a lens's haze over both eyes lowers their likeness. Chosen on the trainer's
// training people over the bundle's faces that take this path: the middle of the gap between
// the one profile whose second-look pair reads as two eyes (mirroring 0.32) and the second
// look's own bound. No held-out face taking the path has a pair read as two eyes.
constexpr double kUnreadPairAlike = 0.53;
// A frontal pair beside a profile's box, in box widths: from as far apart as the band search
// takes for a frontal face's eyes to those of a face whose box is only 1.7 eye distances wide.
constexpr double kBesideApart[2] = {0.32, 0.6};

// How much of the refiner's eye level the weaker point of a pair in a box reported in profile
// must read to take both points for eyes (see eyesShownOn). Chosen on the trainer's training
// people (person-disjoint split, seed 1), each photo's points read by a refiner fitted without
// that person (the 5 person-disjoint folds of `vm_faceeval --editor-faces --folds 5 --seed 1`):
// the lowest share with the fewest faces misjudged there, a frontal or half-profile face taken
// for a profile counting as three profiles taken for half-profiles (0.89 to 0.91: one profile
// of 65 kept two-eyed, none of their 37 frontal and half-profile faces in such boxes lost an
// eye). Person-disjoint inner folds of the same people chose the weaker point's answer over
// the mean or the geometric mean of the two. On the held-out people: none of 18 profiles in
// such boxes kept two-eyed, one of 9 half-profiles taken for a profile by this share alone
// (its far eye at 0.81), which the mean below hands on two-eyed.
constexpr double kPairReadShare = 0.89;
// A half-profile's far eye, foreshortened beside the nose bridge, may read under that share
// while its near eye, seen nearly from the front, reads far above the eye level; a profile's
// visible eye reads high too, but its second point (temple, brow, nose) does not make up for
// it. So a pair whose two answers average this share of the eye level is taken for two eyes
// as well. Chosen on the same training people with the same fold refiners, among the faces
// the weaker answer alone takes for profiles: the lowest share on a 0.01 grid that hands no
// profile on two-eyed there (the highest such profile averages 0.988); none of their frontal
// or half-profile faces was among those faces, so the share is bounded by profiles alone. On
// the held-out people: no profile handed on two-eyed, the half-profile above two-eyed again
// (its answers average 1.03).
constexpr double kPairMeanShare = 0.99;
// A face that shows both eyes shows one of them clearly: a half-profile's near eye, seen
// nearly from the front, and either eye of a frontal face read about the eye level or above.
// A profile whose two points both read only at the edge of kPairReadShare is an eye the light,
// the lashes or the hair dims and a point on the nose or brow reading about as weakly. So the
// weaker answer takes a pair for two eyes only when the stronger reads this share of the eye
// level. Chosen on the trainer's training people with the same fold refiners, among the frontal
// and half-profile faces in such boxes whose weaker answer reaches kPairReadShare: the highest
// share on a 0.01 grid that loses none of them (their lowest stronger answer 0.969; no training
// profile the weaker answer hands on two-eyed there reads under 1.09, so profiles do not bound
// it). On the held-out people: the lowest stronger answer of such a face 1.08.
constexpr double kPairNearShare = 0.96;
// How much darker than the skin between them both points of a pair narrower than a frontal
// face's eyes, in a box reported in profile, must hold something (see darknessBesideSkin) to be
// taken for a half-profile's eyes. Chosen on the trainer's training people (person-disjoint
// split, seed 1) over the bundle's faces in such boxes whose pair the shipped refiner reads as
// two eyes: the middle of the gap between the one profile there that reads under 0.4 (0.19, its
// point beside the nose) and the lowest half-profile, 0.40 (a far eye in the nose bridge's
// shadow); two profiles read 0.44 and 0.54, inside the half-profiles' range. On the held-out
// people the lowest such half-profile reads 0.57.
constexpr double kEyeDarkness = 0.29;
// How much more of the surroundings the hidden point's dark spot spreads over than the shown
// point's, for such a pair to be taken for a half-profile's eyes (see darkSpread): an eye is a
// small dark spot in the skin, each eye of a turned head as small as the other, while a
// profile's second point on the hairline or the sideburn lies in hair that fills much of its
// surroundings. Chosen on the trainer's training people (person-disjoint split, seed 1) over the
// bundle's faces in profile boxes whose narrow pair the shipped refiner reads as two eyes and
// kEyeDarkness passes: the middle of the gap between the highest frontal or half-profile face
// (0.07) and the lowest profile (0.30). On the held-out people the highest such face reads 0.04.
constexpr double kHiddenSpotSpread = 0.185;

// How far above and below a point of a box seen in profile, in box sides, the head's outline
// is read to tell an eye from the tip of what the outline holds out (see onOutlineTip), and how
// far behind the point's column, in box sides, the skin must end on both of those rows for the
// point to be such a tip. Chosen on the trainer's training people (person-disjoint split, seed
// 1) over the bundle's faces in profile boxes whose band-search pair is kept: the one training
// profile whose shown point lay on its nose's tip reads 0.05 behind, the frontal and
// half-profile faces and the other profiles 0.03 ahead or more; the middle of that gap. On the
// held-out people: the one nose tip there 0.05 behind, every other face 0.02 ahead or more.
constexpr double kOutlineRows = 0.16;
constexpr double kTipBehind = 0.01;

// Whether point (x, y) of a face in a box seen in profile, its nose towards `ahead` (-1 the
// image's left, 1 its right), lies on the tip of what the head's outline holds out (the nose's
// tip, the lips, the chin) rather than inside the outline as an eye does: above an eye lies the
// brow and below it the nose, both reaching past its column towards the backdrop, while on the
// rows above and below a nose tip the skin ends behind it. Where the skin ends on a row is the
// last place, from 0.15 box sides behind the point to 0.45 ahead of it, that differs from the
// backdrop (read at that far end) by more than half of what the skin beside the point does.
// False where the skin and the backdrop are too alike to tell.
bool onOutlineTip(const std::uint8_t* luma, std::int32_t width, std::int32_t height, std::int32_t stride,
                  const KitRect& box, int ahead, double x, double y) {
    const double bw = box.width;
    if (bw < 8) return false;
    auto px = [&](long cx, long cy) {
        const std::int32_t ix = clampTo(static_cast<std::int32_t>(cx), 0, width - 1);
        const std::int32_t iy = clampTo(static_cast<std::int32_t>(cy), 0, height - 1);
        return static_cast<double>(luma[static_cast<std::size_t>(iy) * static_cast<std::size_t>(stride) + ix]);
    };
    // The skin a little behind the point (the point itself may sit at the outline's edge).
    const long sx = std::lround(x - ahead * 0.03 * bw), sy = std::lround(y);
    double skin = 0;
    for (int j = -2; j <= 2; ++j)
        for (int i = -2; i <= 2; ++i) skin += px(sx + i, sy + j);
    skin /= 25;
    // Where the skin ends on row ry, in box sides ahead of the point's column.
    auto skinEnd = [&](double ry, double* out) {
        const long row = std::lround(ry);
        if (row < 1 || row >= height - 1) return false;
        auto at = [&](int t) {
            const long cx = std::lround(x + ahead * t * bw / 100.0);
            return (px(cx, row - 1) + px(cx, row) + px(cx, row + 1)) / 3;
        };
        const double backdrop = at(45), contrast = std::fabs(skin - backdrop);
        if (contrast < 15) return false;
        int last = -1000;
        for (int t = -15; t <= 45; ++t)
            if (std::fabs(at(t) - backdrop) > 0.5 * contrast) last = t;
        if (last == -1000) return false;
        *out = last / 100.0;
        return true;
    };
    double above = 0, below = 0;
    return skinEnd(y - kOutlineRows * bw, &above) && skinEnd(y + kOutlineRows * bw, &below) &&
           std::max(above, below) < -kTipBehind;
}

// Whether the refiner reads both points of a pair (image-left x, y, image-right x, y) as eyes:
// the weaker answer at kPairReadShare of the eye level its fitting chose with the stronger at
// kPairNearShare, or the two answers' mean at kPairMeanShare of it.
bool answersReadAsTwoEyes(const EyeRefinerModel& refiner, const double* answers) {
    return (std::min(answers[0], answers[1]) >= kPairReadShare * refiner.eyeLevel &&
            std::max(answers[0], answers[1]) >= kPairNearShare * refiner.eyeLevel) ||
           (answers[0] + answers[1]) / 2 >= kPairMeanShare * refiner.eyeLevel;
}

bool readAsTwoEyes(const EyeRefinerModel& refiner, const GreyView& image, const double* pair) {
    double answers[2];
    return readEyePair(refiner, image, pair, answers) && answersReadAsTwoEyes(refiner, answers);
}

// How strongly each patch pixel looks like the middle of an eye: the gradients around an
// iris point away from its dark middle, so a centre where many strong gradients within
// reach point outward scores high, the more so the darker it is.
std::vector<double> eyeCentreScores(const EyePatch& p) {
    const int w = p.w, h = p.h;
    std::vector<double> score(p.v.size(), 0.0);
    if (w < 8 || h < 8) return score;
    std::vector<float> gx(p.v.size(), 0.0f), gy(p.v.size(), 0.0f);
    double sumMag = 0, sumMag2 = 0;
    int n = 0;
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            const float dx = (p.at(x + 1, y - 1) + 2 * p.at(x + 1, y) + p.at(x + 1, y + 1)) -
                             (p.at(x - 1, y - 1) + 2 * p.at(x - 1, y) + p.at(x - 1, y + 1));
            const float dy = (p.at(x - 1, y + 1) + 2 * p.at(x, y + 1) + p.at(x + 1, y + 1)) -
                             (p.at(x - 1, y - 1) + 2 * p.at(x, y - 1) + p.at(x + 1, y - 1));
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            gx[i] = dx, gy[i] = dy;
            const double m = std::sqrt(double(dx) * dx + double(dy) * dy);
            sumMag += m, sumMag2 += m * m, ++n;
        }
    const double mean = sumMag / n, sd = std::sqrt(std::max(0.0, sumMag2 / n - mean * mean));
    const double threshold = mean + 0.3 * sd;
    const int reach = static_cast<int>(0.3 * kEyeDistancePx);  // further gradients belong to other features
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            const double m = std::sqrt(double(gx[i]) * gx[i] + double(gy[i]) * gy[i]);
            if (!(m > threshold) || m <= 0) continue;
            const double ux = gx[i] / m, uy = gy[i] / m;
            for (int cy = std::max(0, y - reach); cy <= std::min(h - 1, y + reach); ++cy)
                for (int cx = std::max(0, x - reach); cx <= std::min(w - 1, x + reach); ++cx) {
                    const double dx = x - cx, dy = y - cy;
                    const double d2 = dx * dx + dy * dy;
                    if (d2 < 1 || d2 > reach * reach) continue;
                    const double dot = (dx * ux + dy * uy) / std::sqrt(d2);
                    if (dot > 0) score[static_cast<std::size_t>(cy) * w + cx] += dot * dot;
                }
        }
    // Darkness from a blur of about an iris's radius.
    const int r = 3;
    std::vector<double> blur(p.v.size(), 0.0);
    double lo = 255, hi = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double s = 0;
            int c = 0;
            for (int j = std::max(0, y - r); j <= std::min(h - 1, y + r); ++j)
                for (int i = std::max(0, x - r); i <= std::min(w - 1, x + r); ++i) s += p.at(i, j), ++c;
            const double b = s / c;
            blur[static_cast<std::size_t>(y) * w + x] = b;
            lo = std::min(lo, b), hi = std::max(hi, b);
        }
    const double range = std::max(1.0, hi - lo);
    for (std::size_t i = 0; i < score.size(); ++i) score[i] *= 0.2 + (1.0 - (blur[i] - lo) / range);
    return score;
}

struct Peak {
    int x, y;
    double score;
};

// How alike the surroundings of two points look with one mirrored left to right, as eyes
// do (normalised correlation, 0 when unlike or flat).
double mirrorLikeness(const EyePatch& p, const Peak& a, const Peak& b) {
    const int rx = static_cast<int>(0.25 * kEyeDistancePx), ry = static_cast<int>(0.15 * kEyeDistancePx);
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    int n = 0;
    for (int j = -ry; j <= ry; ++j)
        for (int i = -rx; i <= rx; ++i) {
            const int ax = a.x + i, ay = a.y + j, bx = b.x - i, by = b.y + j;
            if (ax < 0 || ay < 0 || bx < 0 || by < 0 || ax >= p.w || bx >= p.w || ay >= p.h || by >= p.h) continue;
            const double u = p.at(ax, ay), v = p.at(bx, by);
            sa += u, sb += v, saa += u * u, sbb += v * v, sab += u * v, ++n;
        }
    if (n < 10) return 0;
    const double va = saa - sa * sa / n, vb = sbb - sb * sb / n;
    if (va <= 1e-6 || vb <= 1e-6) return 0;
    return std::max(0.0, (sab - sa * sb / n) / std::sqrt(va * vb));
}

// The strongest local maxima of a score map, at least `apart` pixels from each other.
std::vector<Peak> peaksOf(const std::vector<double>& score, int w, int h, int border, int apart, std::size_t most) {
    std::vector<Peak> all;
    for (int y = border; y < h - border; ++y)
        for (int x = border; x < w - border; ++x) {
            const double v = score[static_cast<std::size_t>(y) * w + x];
            if (v <= 0) continue;
            bool top = true;
            for (int j = -1; j <= 1 && top; ++j)
                for (int i = -1; i <= 1 && top; ++i)
                    if ((i || j) && score[static_cast<std::size_t>(y + j) * w + x + i] > v) top = false;
            if (top) all.push_back({x, y, v});
        }
    std::sort(all.begin(), all.end(), [](const Peak& a, const Peak& b) { return a.score > b.score; });
    std::vector<Peak> kept;
    for (const Peak& p : all) {
        bool near = false;
        for (const Peak& k : kept) near = near || (std::abs(k.x - p.x) < apart && std::abs(k.y - p.y) < apart);
        if (!near) kept.push_back(p);
        if (kept.size() >= most) break;
    }
    return kept;
}

// Whether face i's box overlaps the box of a larger face of the list.
bool touchesALargerFace(const KitFace* faces, std::int32_t count, std::int32_t i) {
    const KitRect& a = faces[i].faceRect;
    for (std::int32_t k = 0; k < count; ++k) {
        const KitRect& b = faces[k].faceRect;
        if (k == i || double(b.width) * b.height <= double(a.width) * a.height) continue;
        if (a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height) return true;
    }
    return false;
}

// A second look for a face the search in its box's eye band left without a pair: the
// detector's box may be half as large again as the face and sit well above it (a frontal
// face reported as a profile), so the search reaches down to 0.85 of the box and judges a
// pair by itself alone: two eye-like points apart as a frontal face's eyes are in such a
// box, along the detector's roll, whose surroundings mirror each other (at least
// `alikeAtLeast`). Eyes at pixel positions, or false when no pair is that alike.
bool frontalPairInWholeBox(const KitFace& f, const std::uint8_t* luma, std::int32_t width, std::int32_t height,
                           std::int32_t stride, double* eyes, double alikeAtLeast = kWholeBoxAlike) {
    const double bx = f.faceRect.x, by = f.faceRect.y, bw = f.faceRect.width, bh = f.faceRect.height;
    const double step = 0.3 * bw / kEyeDistancePx;
    const double x0 = bx - 0.1 * bw, y0 = by + 0.1 * bh;
    const int pw = static_cast<int>(1.2 * bw / step), ph = static_cast<int>(0.75 * bh / step);
    const EyePatch patch = samplePatch(luma, width, height, stride, x0, y0, step, pw, ph);
    const std::vector<double> score = eyeCentreScores(patch);
    const std::vector<Peak> peaks = peaksOf(score, pw, ph, 3, static_cast<int>(0.2 * kEyeDistancePx), 16);
    auto pairValue = [&](const Peak& a, const Peak& b, double* alike) {
        const double dx = b.x - a.x, dy = b.y - a.y;
        if (dx <= 0 || std::fabs(dy) > 0.3 * dx) return 0.0;
        const double apart = std::hypot(dx, dy) * step / bw;
        if (apart < kWholeBoxApart[0] || apart > kWholeBoxApart[1]) return 0.0;
        const double mx = (x0 + (a.x + b.x) / 2.0 * step - bx) / bw;
        if (mx < 0.2 || mx > 0.8) return 0.0;
        const double tilt = std::atan2(dy, dx) * 57.29578 - clampTo(f.rollAngle, -45, 45);
        *alike = mirrorLikeness(patch, a, b);
        return std::sqrt(a.score * b.score) * std::exp(-0.5 * (tilt / 8.0) * (tilt / 8.0)) * *alike;
    };
    double best = 0, bestAlike = 0;
    Peak eyeA{}, eyeB{};
    for (const Peak& a : peaks)
        for (const Peak& b : peaks) {
            double alike = 0;
            const double v = pairValue(a, b, &alike);
            if (v > best) best = v, bestAlike = alike, eyeA = a, eyeB = b;
        }
    if (best <= 0 || bestAlike < alikeAtLeast) return false;
    eyes[0] = x0 + eyeA.x * step, eyes[1] = y0 + eyeA.y * step;
    eyes[2] = x0 + eyeB.x * step, eyes[3] = y0 + eyeB.y * step;
    // The lid and lashes are dark too: the same small step down as the search in the band.
    const double d = std::hypot(eyes[2] - eyes[0], eyes[3] - eyes[1]);
    eyes[1] += 0.03 * d, eyes[3] += 0.03 * d;
    return true;
}

// A look beside a box reported as a profile whose best pair holds one eye and a point that
// does not mirror it: the face may be a frontal one with the box beside it, its other eye
// beyond the box's edge. The same eye band, reaching out half a box on both sides, is searched
// for a pair that keeps one of the pair's points with a partner beyond the box, apart as a
// frontal face's eyes are, mirroring each other as the second look asks of a frontal pair,
// and both read as eyes by `readAsEyes` (the learned step, at the eye level its fitting chose):
// a spot on the hair behind a profile's ear mirrors its eye about as well, but is no eye.
// `points` holds the pair's two points; eyes at pixel positions, or false when no such pair.
template <typename ReadAsEyes>
bool frontalPairBesideBox(const KitFace& f, const std::uint8_t* luma, std::int32_t width, std::int32_t height,
                          std::int32_t stride, double y0, double step, int ph, const double* points,
                          const ReadAsEyes& readAsEyes, double* eyes) {
    const double bx = f.faceRect.x, bw = f.faceRect.width;
    const double x0 = bx - 0.6 * bw;
    const int pw = static_cast<int>(2.2 * bw / step);
    const EyePatch patch = samplePatch(luma, width, height, stride, x0, y0, step, pw, ph);
    const std::vector<double> score = eyeCentreScores(patch);
    const std::vector<Peak> peaks = peaksOf(score, pw, ph, 3, static_cast<int>(0.2 * kEyeDistancePx), 16);
    const double reach = 0.2 * kEyeDistancePx * step;
    auto nearKept = [&](const Peak& p) {
        const double px = x0 + p.x * step, py = y0 + p.y * step;
        for (int k = 0; k < 4; k += 2)
            if (std::abs(px - points[k]) <= reach && std::abs(py - points[k + 1]) <= reach) return true;
        return false;
    };
    auto beyond = [&](const Peak& p) {
        const double px = x0 + p.x * step;
        return px < bx || px > bx + bw;
    };
    double best = 0;
    Peak eyeA{}, eyeB{};
    for (const Peak& a : peaks)
        for (const Peak& b : peaks) {
            const double dx = b.x - a.x, dy = b.y - a.y;
            if (dx <= 0 || std::fabs(dy) > 0.3 * dx) continue;
            const bool keepsA = nearKept(a) && beyond(b), keepsB = nearKept(b) && beyond(a);
            if (!keepsA && !keepsB) continue;
            const double apart = std::hypot(dx, dy) * step / bw;
            if (apart < kBesideApart[0] || apart > kBesideApart[1]) continue;
            const double alike = mirrorLikeness(patch, a, b);
            if (alike < kWholeBoxAlike) continue;
            const double tilt = std::atan2(dy, dx) * 57.29578 - clampTo(f.rollAngle, -45, 45);
            const double v = std::sqrt(a.score * b.score) * std::exp(-0.5 * (tilt / 8.0) * (tilt / 8.0)) * alike;
            const double pair[4] = {x0 + a.x * step, y0 + a.y * step, x0 + b.x * step, y0 + b.y * step};
            if (v > best && readAsEyes(pair)) best = v, eyeA = a, eyeB = b;
        }
    if (best <= 0) return false;
    eyes[0] = x0 + eyeA.x * step, eyes[1] = y0 + eyeA.y * step;
    eyes[2] = x0 + eyeB.x * step, eyes[3] = y0 + eyeB.y * step;
    return true;
}

// A look over the whole box for a face whose band pair the learned step does not read as an eye:
// the detector reports a head rolled by a dozen degrees upright, mostly in profile, with its box
// high on the head (the eyes at 0.8 of its height, below the band) or beside it, and the pair
// tilting further than the band search holds it to. Among the box's most eye-like points, pairs
// apart as the band search's pairs are and along one of `rolls` as the band search bounds a pair
// (|dy| <= 0.4 dx about it) are moved onto the eyes by the learned step; of those still along
// one of `rolls` within kReadPairTilt, the pair whose weaker answer is highest. That answer (the
// moved pair in `eyes`, pixel positions), or -1 when there is no such pair.
double clearestPairInBox(const KitFace& f, const std::uint8_t* luma, std::int32_t width, std::int32_t height,
                         std::int32_t stride, const EyeRefinerModel& refiner, const GreyView& view, double step,
                         const std::vector<double>& rolls, double* eyes) {
    const double bx = f.faceRect.x, by = f.faceRect.y, bw = f.faceRect.width, bh = f.faceRect.height;
    const double x0 = bx - 0.1 * bw, y0 = by;
    const int pw = static_cast<int>(1.2 * bw / step), ph = static_cast<int>(bh / step);
    const EyePatch patch = samplePatch(luma, width, height, stride, x0, y0, step, pw, ph);
    const std::vector<double> score = eyeCentreScores(patch);
    const std::vector<Peak> peaks = peaksOf(score, pw, ph, 3, static_cast<int>(0.2 * kEyeDistancePx), 16);
    const double peakTilt = std::atan(0.4) * 57.29578;
    auto along = [&](double dx, double dy, double allowed) {
        const double tilt = std::atan2(dy, dx) * 57.29578;
        for (double r : rolls)
            if (std::fabs(tilt - r) <= allowed) return true;
        return false;
    };
    double clearest = -1;
    for (const Peak& a : peaks)
        for (const Peak& b : peaks) {
            const double dx = b.x - a.x, dy = b.y - a.y;
            if (dx <= 0) continue;
            const double d = std::hypot(dx, dy) / kEyeDistancePx;
            if (d < 0.5 || d > 1.35 || !along(dx, dy, peakTilt)) continue;
            double pair[4] = {x0 + a.x * step, y0 + a.y * step, x0 + b.x * step, y0 + b.y * step};
            double answers[2];
            if (!refineEyePair(refiner, view, pair, answers) ||
                !along(pair[2] - pair[0], pair[3] - pair[1], kReadPairTilt))
                continue;
            const double weaker = std::min(answers[0], answers[1]);
            if (weaker > clearest) clearest = weaker, std::copy(pair, pair + 4, eyes);
        }
    return clearest;
}

// The box a face with both eyes seen is handed on with, shaped on its eyes: upright, its centre
// half an eye distance below their middle and the eyes at 0.3 and 0.7 of its width on its upper
// 0.3, where the estimate for a face without eye points assumes them.
void shapedBox(const double* e, KitRect* box) {
    const double d = std::hypot(e[2] - e[0], e[3] - e[1]), side = d / 0.4;
    const double mx = (e[0] + e[2]) / 2, my = (e[1] + e[3]) / 2;
    box->x = static_cast<std::int32_t>(std::lround(mx - side / 2));
    box->y = static_cast<std::int32_t>(std::lround(my - 0.3 * side));
    box->width = box->height = static_cast<std::int32_t>(std::lround(side));
}

// How much darker than the skin between a pair's two points (image-left x, y, image-right x, y)
// the darkest spot near point k is, as a share of that skin's level: an eye's pupil, iris and
// lashes lie well below the nose bridge between two eyes. Both read on the luma plane averaged
// to the eye search's scale; the spot within 0.15 of the pair's distance of the point (the
// search's points may sit on the lid or beside the iris), the skin the brightest of the middle
// half of the line between them.
double darknessBesideSkin(const std::uint8_t* luma, std::int32_t width, std::int32_t height, std::int32_t stride,
                          const double* pair, int k) {
    const double d = std::hypot(pair[2] - pair[0], pair[3] - pair[1]);
    if (d <= 0) return 0;
    const double step = d / kEyeDistancePx;
    const int reach = static_cast<int>(0.15 * kEyeDistancePx);
    const double x0 = std::min(pair[0], pair[2]) - reach * step, y0 = std::min(pair[1], pair[3]) - reach * step;
    const int pw = static_cast<int>(std::fabs(pair[2] - pair[0]) / step) + 2 * reach + 2;
    const int ph = static_cast<int>(std::fabs(pair[3] - pair[1]) / step) + 2 * reach + 2;
    const EyePatch patch = samplePatch(luma, width, height, stride, x0, y0, step, pw, ph);
    auto at = [&](double x, double y) {
        const int px = clampTo(static_cast<int>(std::lround((x - x0) / step)), 0, pw - 1);
        const int py = clampTo(static_cast<int>(std::lround((y - y0) / step)), 0, ph - 1);
        return static_cast<double>(patch.at(px, py));
    };
    double skin = 0;
    for (int t = 10; t <= 30; ++t) {
        const double u = t / 40.0;
        skin = std::max(skin, at(pair[0] + u * (pair[2] - pair[0]), pair[1] + u * (pair[3] - pair[1])));
    }
    if (skin <= 0) return 0;
    double darkest = 255;
    const double cx = pair[2 * k], cy = pair[2 * k + 1];
    for (int j = -reach; j <= reach; ++j)
        for (int i = -reach; i <= reach; ++i)
            if (i * i + j * j <= reach * reach) darkest = std::min(darkest, at(cx + i * step, cy + j * step));
    return (skin - darkest) / skin;
}

// The share of the surroundings of point k of a pair (a disk of 0.4 of the pair's distance) as
// dark as its darkest spot, or darker than halfway from that spot to the skin between the
// points: an eye's pupil, iris and lashes fill little of it, hair much of it. Read as
// darknessBesideSkin reads the spot and the skin.
double darkSpread(const std::uint8_t* luma, std::int32_t width, std::int32_t height, std::int32_t stride,
                  const double* pair, int k) {
    const double d = std::hypot(pair[2] - pair[0], pair[3] - pair[1]);
    if (d <= 0) return 0;
    const double step = d / kEyeDistancePx;
    const int spot = static_cast<int>(0.15 * kEyeDistancePx), reach = static_cast<int>(0.4 * kEyeDistancePx);
    const double px = pair[2 * k], py = pair[2 * k + 1];
    const double x0 = std::min({pair[0], pair[2], px - reach * step}), y0 = std::min({pair[1], pair[3], py - reach * step});
    const double x1 = std::max({pair[0], pair[2], px + reach * step}), y1 = std::max({pair[1], pair[3], py + reach * step});
    const int pw = static_cast<int>((x1 - x0) / step) + 2, ph = static_cast<int>((y1 - y0) / step) + 2;
    const EyePatch patch = samplePatch(luma, width, height, stride, x0, y0, step, pw, ph);
    auto at = [&](double x, double y) {
        const int qx = clampTo(static_cast<int>(std::lround((x - x0) / step)), 0, pw - 1);
        const int qy = clampTo(static_cast<int>(std::lround((y - y0) / step)), 0, ph - 1);
        return static_cast<double>(patch.at(qx, qy));
    };
    double skin = 0;
    for (int t = 10; t <= 30; ++t) {
        const double u = t / 40.0;
        skin = std::max(skin, at(pair[0] + u * (pair[2] - pair[0]), pair[1] + u * (pair[3] - pair[1])));
    }
    double darkest = 255;
    for (int j = -spot; j <= spot; ++j)
        for (int i = -spot; i <= spot; ++i)
            if (i * i + j * j <= spot * spot) darkest = std::min(darkest, at(px + i * step, py + j * step));
    const double bound = darkest + 0.5 * (skin - darkest);
    int all = 0, dark = 0;
    for (int j = -reach; j <= reach; ++j)
        for (int i = -reach; i <= reach; ++i)
            if (i * i + j * j <= reach * reach) ++all, dark += at(px + i * step, py + j * step) < bound ? 1 : 0;
    return all > 0 ? double(dark) / all : 0;
}

// Which eyes a face's view shows, from its record and the luma plane: see eyesShown.
int eyesShownOn(const KitFace& f, const std::uint8_t* luma, std::int32_t width, std::int32_t height,
                std::int32_t stride) {
    if (std::abs(f.yawValue) < 60) return FaceContext::kBothEyesShown;
    const double dx = double(f.rightEye.x) - f.leftEye.x, dy = double(f.rightEye.y) - f.leftEye.y;
    const double d = std::hypot(dx, dy);
    if (f.faceRect.width <= 0 || !luma || width < 8 || height < 8) return FaceContext::kBothEyesShown;
    const int shown = f.yawValue > 0 ? FaceContext::kFirstEyeShown : FaceContext::kSecondEyeShown;
    // The box's view and where the points lie in it do not tell a profile from a half-profile
    // or a frontal face the detector reported in profile (its boxes come oversized and high on
    // such faces). The face's own pixels do: a profile's second point lies on the temple, the ear,
    // the hair, the nose or the brow, which the learned step does not read as an eye, while both
    // eyes of a turned or frontal face read as eyes. Both points must, the weaker at
    // kPairReadShare of the eye level the refiner's fitting chose on its own people.
    const std::shared_ptr<const EyeRefinerModel> refiner = eyeRefinerInUse();
    const double pair[4] = {double(f.leftEye.x), double(f.leftEye.y), double(f.rightEye.x), double(f.rightEye.y)};
    double answers[2] = {0, 0};
    if (refiner->valid() && (!readEyePair(*refiner, GreyView{luma, width, height, stride}, pair, answers) ||
                             !answersReadAsTwoEyes(*refiner, answers)))
        return shown;
    // Points closer than a frontal face's eyes that read as eyes: a half-profile's, when each
    // holds an eye's dark iris and lashes against the skin between them; a profile's point on
    // the cheek or the side of the nose holds nothing darker than a crease of the skin.
    if (d < 0.32 * f.faceRect.width) {
        const double darker = std::min(darknessBesideSkin(luma, width, height, stride, pair, 0),
                                       darknessBesideSkin(luma, width, height, stride, pair, 1));
        if (darker < kEyeDarkness) return shown;
        // And the point the view hides holds a spot as small as the eye it shows: a profile's
        // point on the hairline or the sideburn is dark too, but in hair.
        const int shownAt = f.yawValue > 0 ? 0 : 1;
        const double spread = darkSpread(luma, width, height, stride, pair, 1 - shownAt) -
                              darkSpread(luma, width, height, stride, pair, shownAt);
        return spread < kHiddenSpotSpread ? FaceContext::kBothEyesShown : shown;
    }
    // As far apart as a frontal face's eyes: a frontal face the detector reported in profile
    // when their surroundings mirror each other as frontal eyes do (as the second look asks of
    // a frontal pair in such a box); else a profile's eye and a point behind it. The eye on the
    // side the nose points to is the one a profile shows.
    const double step = d / kEyeDistancePx;
    const double x0 = std::min(f.leftEye.x, f.rightEye.x) - 0.5 * d, y0 = std::min(f.leftEye.y, f.rightEye.y) - 0.5 * d;
    const int pw = static_cast<int>(std::fabs(dx) / step + kEyeDistancePx) + 1;
    const int ph = static_cast<int>(std::fabs(dy) / step + kEyeDistancePx) + 1;
    const EyePatch patch = samplePatch(luma, width, height, stride, x0, y0, step, pw, ph);
    auto peakAt = [&](const vmrk::KitPoint& p) {
        return Peak{static_cast<int>(std::lround((p.x - x0) / step)), static_cast<int>(std::lround((p.y - y0) / step)), 0};
    };
    const Peak a = peakAt(f.leftEye), b = peakAt(f.rightEye);
    const double alike = a.x < b.x ? mirrorLikeness(patch, a, b) : 0.0;
    if (alike >= kWholeBoxAlike) return FaceContext::kBothEyesShown;
    // Or when the learned step reads both points at the eye level its fitting chose, as the eye
    // search asks of a wide pair it takes in such a box: a small frontal face's eyes, a few
    // pixels each, mirror each other less than larger ones do, and a profile's point behind its
    // eye reads under that level.
    if (refiner->valid() && std::min(answers[0], answers[1]) >= refiner->eyeLevel) return FaceContext::kBothEyesShown;
    return shown;
}

}  // namespace

// ---- records ----------------------------------------------------------------------------------

void FaceContext::locateEyes(KitFace* faces, std::int32_t count, const std::uint8_t* luma, std::int32_t width,
                             std::int32_t height, std::int32_t stride) {
    if (!faces || !luma || width < 8 || height < 8 || stride < width) return;
    // The search finds the pair; the learned step then moves each point onto its eye.
    const std::shared_ptr<const EyeRefinerModel> refiner = eyeRefinerInUse();
    const GreyView view{luma, width, height, stride};
    auto refined = [&](double* e) {
        double moved[4] = {e[0], e[1], e[2], e[3]};
        if (refineEyePair(*refiner, view, moved)) std::copy(moved, moved + 4, e);
    };
    // Whether a face shows both eyes at these points and with this box, as the view judgement
    // will read them once the search is done. A face reported in profile that does is handed on
    // as a half-profile now, as that judgement would hand it on: the moved points are not the
    // ones it reads (a half-profile's far eye moved off its nose bridge mirrors the near eye no
    // better than before).
    auto seesBoth = [&](KitFace& f, const double* e, const KitRect& box) {
        if (std::abs(f.yawValue) < 60) return true;
        KitFace judged = f;
        judged.faceRect = box;
        judged.leftEye = {static_cast<std::int32_t>(std::lround(e[0])), static_cast<std::int32_t>(std::lround(e[1]))};
        judged.rightEye = {static_cast<std::int32_t>(std::lround(e[2])), static_cast<std::int32_t>(std::lround(e[3]))};
        if (eyesShownOn(judged, luma, width, height, stride) != kBothEyesShown) return false;
        f.yawValue = f.yawValue > 0 ? 45 : -45;
        return true;
    };
    for (std::int32_t i = 0; i < count; ++i) {
        KitFace& f = faces[i];
        const double bx = f.faceRect.x, by = f.faceRect.y, bw = f.faceRect.width, bh = f.faceRect.height;
        if (bw < 8 || bh < 8) continue;
        const EyePrior prior = eyePriorFor(f.yawValue);
        // Eyes the detector found itself are mostly right, and their distance sets the scale.
        const bool detected = !(f.leftEye.x == 0 && f.leftEye.y == 0) && !(f.rightEye.x == 0 && f.rightEye.y == 0) &&
                              f.rightEye.x > f.leftEye.x;
        const double found[4] = {double(f.leftEye.x), double(f.leftEye.y), double(f.rightEye.x), double(f.rightEye.y)};
        const double foundApart = detected ? std::hypot(found[2] - found[0], found[3] - found[1]) : 0.0;
        const bool useFound = detected && foundApart > 0.2 * bw && foundApart < 0.6 * bw;
        const double d0 = useFound && foundApart > 0.25 * bw && foundApart < 0.5 * bw ? foundApart : 0.33 * bw;
        const double step = d0 / kEyeDistancePx;
        // A detector that found only one eye inside the box is mostly right about that one: it
        // tells which point the pair holds and the height of the eye line, which a box sitting
        // low or oversized on the face does not (0 = none, 1 = the image-left eye, 2 = the right).
        const bool leftOnly = !(f.leftEye.x == 0 && f.leftEye.y == 0) && f.rightEye.x == 0 && f.rightEye.y == 0;
        const bool rightOnly = f.leftEye.x == 0 && f.leftEye.y == 0 && !(f.rightEye.x == 0 && f.rightEye.y == 0);
        const vmrk::KitPoint lone = leftOnly ? f.leftEye : f.rightEye;
        const int oneFound = (leftOnly || rightOnly) && lone.x > bx && lone.x < bx + bw && lone.y > by && lone.y < by + bh
                                 ? (leftOnly ? 1 : 2)
                                 : 0;
        // The eye band across the whole box and a little beside it: the view the detector
        // reports is a guess (a frontal face may come reported as a turned one), and so is
        // where its box sits on the head.
        const double x0 = bx - 0.1 * bw, y0 = by + 0.12 * bh;
        const int pw = static_cast<int>(1.2 * bw / step), ph = static_cast<int>(0.53 * bh / step);
        const EyePatch patch = samplePatch(luma, width, height, stride, x0, y0, step, pw, ph);
        const std::vector<double> score = eyeCentreScores(patch);
        const std::vector<Peak> peaks = peaksOf(score, pw, ph, 3, static_cast<int>(0.2 * kEyeDistancePx), 12);
        // The pair that is most eye-like and sits where the eyes of some view sit in the box
        // (the reported view first); apart as eyes are, their line near level.
        static const std::int32_t kViews[] = {0, 45, -45, 90, -90};
        // A peak stands for the candidates within half the least distance between peaks, so
        // before the eyes settle a pair's spacing is known only to within that much for each.
        // In a box reported as a profile, where a frontal face is judged by the other views'
        // narrow spacings, the pair of peaks is chosen with that slack (without it, the eyes
        // of a smaller frontal face lost to a pair one eye off: an eye with the nose bridge,
        // or with the hair beside the head); the chosen pair then settles on the exact spacing.
        const double peakSlack = std::sqrt(2.0) * 0.1 * kEyeDistancePx * step / bw;
        const bool profileBox = std::abs(f.yawValue) >= 60;
        double rollCentre = clampTo(f.rollAngle, -45, 45);  // the roll the pair's tilt is held to
        bool turnedOnly = false;  // only pairs narrower than a frontal face's eyes
        bool frontalOnly = false;  // only pairs as far apart as a frontal face's eyes
        auto pairValue = [&](const Peak& a, const Peak& b, bool coarse) {
            const double dx = b.x - a.x, dy = b.y - a.y;
            if (dx <= 0) return 0.0;
            const double d = std::hypot(dx, dy) / kEyeDistancePx;  // in d0
            // Among the wide pairs looked for again in a profile box, the peaks' spacing is
            // known only to within a peak's reach too (the eyes of a small frontal face in a box
            // too small for it came apart by more than the bound only as peaks).
            const double dSlack = coarse && frontalOnly ? std::sqrt(2.0) * 0.1 : 0.0;
            if (d < 0.5 || d > 1.35 + dSlack || std::fabs(dy) > 0.4 * dx) return 0.0;
            // Apart as the eyes of some view are (in box sides) and where that view puts them
            // across the box, along the roll the detector found, their middle on the eye line.
            const double apart = std::hypot(dx, dy) * step / bw;
            if (turnedOnly && apart >= 0.32) return 0.0;
            if (frontalOnly && apart < 0.32) return 0.0;
            const double tilt = std::atan2(dy, dx) * 57.29578 - rollCentre;
            // So is its tilt: in a box reported as a profile, the chosen pair is held to the
            // detector's roll only as closely as two peaks that far apart can tell it (without it,
            // the eyes of a small turned head, 25 pixels apart, lost to one eye with a point
            // beside the head, and a profile's eye to a point on the cheek or by the ear).
            const double tiltSlack =
                coarse && profileBox ? std::atan2(std::sqrt(2.0) * 0.1 * kEyeDistancePx, dx) * 57.29578 : 0.0;
            const double tiltSpread = std::hypot(8.0, tiltSlack);
            const double pTilt = std::exp(-0.5 * (tilt / tiltSpread) * (tilt / tiltSpread));
            const double ax = (x0 + a.x * step - bx) / bw, bxr = (x0 + b.x * step - bx) / bw;
            const double mx = (ax + bxr) / 2;
            const double my = (y0 + (a.y + b.y) / 2.0 * step - by) / bh;
            double pAcross = 0;
            for (std::int32_t view : kViews) {
                const EyePrior v = eyePriorFor(view);
                const double u = (mx - (v.left + v.right) / 2) / 0.15;
                const double spread = std::abs(view) >= 60 ? 0.04 : 0.03;
                const double q =
                    (apart - (v.right - v.left)) / (coarse && profileBox ? std::hypot(spread, peakSlack) : spread);
                // A turned head's eyes lie on the nose's side of its box; only a pair as far
                // apart as a frontal face's (a frontal face reported turned, its box beside it)
                // may lie behind.
                const bool behind = (view >= 60 && bxr > 0.75) || (view <= -60 && ax < 0.25);
                const double pBehind = !behind ? 1.0 : apart >= 0.32 ? 0.3 : 0.03;
                pAcross = std::max(pAcross, (view == f.yawValue ? 1.0 : 0.85) * pBehind *
                                                std::exp(-0.5 * (u * u + q * q)));
            }
            if (useFound) {
                // Near the detector's own eyes, a pair of about their distance.
                const double ex0 = (x0 + a.x * step - found[0]) / (0.3 * foundApart);
                const double ey0 = (y0 + a.y * step - found[1]) / (0.3 * foundApart);
                const double ex1 = (x0 + b.x * step - found[2]) / (0.3 * foundApart);
                const double ey1 = (y0 + b.y * step - found[3]) / (0.3 * foundApart);
                const double near = std::exp(-0.5 * (ex0 * ex0 + ey0 * ey0 + ex1 * ex1 + ey1 * ey1));
                pAcross = std::max(0.5 * pAcross, near);
            }
            double line = prior.line;
            if (oneFound) {
                const Peak& held = oneFound == 1 ? a : b;
                const double ex = (x0 + held.x * step - lone.x) / (0.3 * d0), ey = (y0 + held.y * step - lone.y) / (0.3 * d0);
                pAcross *= std::max(0.5, std::exp(-0.5 * (ex * ex + ey * ey)));
                line = (lone.y - by) / bh;
            }
            const double t = (my - line) / 0.07;
            const double pAlike = 0.1 + mirrorLikeness(patch, a, b);
            return std::sqrt(a.score * b.score) * pTilt * pAcross * pAlike * std::exp(-0.5 * t * t);
        };
        Peak eyeA{}, eyeB{};
        auto search = [&] {
            double top = 0;
            for (const Peak& a : peaks)
                for (const Peak& b : peaks) {
                    const double v = pairValue(a, b, true);
                    if (v > top) top = v, eyeA = a, eyeB = b;
                }
            // The peaks are a coarse grid of the candidates: each eye then settles where the pair
            // fits best within a fifth of an eye distance.
            auto at = [&](int x, int y) { return Peak{x, y, score[static_cast<std::size_t>(y) * pw + x]}; };
            const int near = static_cast<int>(0.2 * kEyeDistancePx);
            // A pair of peaks taken with that slack may settle from outside the exact bounds.
            const bool paired = top > 0;
            if (paired) top = pairValue(eyeA, eyeB, false);
            for (int round = 0; round < 2 && paired; ++round)
                for (Peak* moving : {&eyeA, &eyeB}) {
                    const Peak start = *moving;
                    for (int y = std::max(3, start.y - near); y <= std::min(ph - 4, start.y + near); ++y)
                        for (int x = std::max(3, start.x - near); x <= std::min(pw - 4, start.x + near); ++x) {
                            const Peak trial = at(x, y);
                            const double v =
                                moving == &eyeA ? pairValue(trial, eyeB, false) : pairValue(eyeA, trial, false);
                            if (v > top) top = v, *moving = trial;
                        }
                }
            return top;
        };
        double best = search();
        // The detector reports roll 0 for heads rolled by less than its rolled cascades' coarse
        // steps, and the pair's tilt is held near it: a head rolled by a dozen degrees loses its
        // eyes to a level pair of one eye and a brow or a point beside it. The search is run
        // again held to a roll each way, and a rolled pair is taken only when the learned step
        // reads both its points clearly as eyes and its weaker point more as an eye than the
        // upright pair's weaker point (the upright pair of a level head reads as well or better).
        if (f.rollAngle == 0 && refiner->valid()) {
            auto pixels = [&](const Peak& a, const Peak& b, double* pair) {
                pair[0] = x0 + a.x * step, pair[1] = y0 + a.y * step;
                pair[2] = x0 + b.x * step, pair[3] = y0 + b.y * step;
            };
            double upright[4], answers[2];
            pixels(eyeA, eyeB, upright);
            double weakest = -std::numeric_limits<double>::infinity();
            if (best > 0 && readEyePair(*refiner, view, upright, answers)) weakest = std::min(answers[0], answers[1]);
            const Peak uprightA = eyeA, uprightB = eyeB;
            double takenRoll = 0, takenBest = best;
            Peak takenA = eyeA, takenB = eyeB;
            for (double r : kRolledSearches) {
                rollCentre = r;
                const double v = search();
                double pair[4];
                pixels(eyeA, eyeB, pair);
                if (v > 0 && readEyePair(*refiner, view, pair, answers) &&
                    std::min(answers[0], answers[1]) >= std::max(kRolledPairRead * refiner->eyeLevel, weakest))
                    takenRoll = r, takenBest = v, takenA = eyeA, takenB = eyeB,
                    weakest = std::min(answers[0], answers[1]);
            }
            rollCentre = takenRoll;
            eyeA = takenRoll != 0 ? takenA : uprightA, eyeB = takenRoll != 0 ? takenB : uprightB;
            best = takenBest;
        }
        // The box's place priors trust the view and the box the detector reported; where it
        // reported another view or put its box beside the face, a pair they rank lower reads far
        // more clearly as two eyes to the learned step, which reads the face itself. Among the
        // band's leading pairs, the one whose weaker point reads best is taken when it reads
        // kReadPairLevel of the eye level and kReadPairMargin times the chosen pair's weaker
        // point (the chosen pair of a face the priors fit reads as well or nearly), and lies
        // along the roll within kReadPairTilt.
        if (best > 0 && refiner->valid()) {
            std::vector<std::pair<double, std::pair<std::size_t, std::size_t>>> ranked;
            for (std::size_t ia = 0; ia < peaks.size(); ++ia)
                for (std::size_t ib = 0; ib < peaks.size(); ++ib) {
                    const double v = pairValue(peaks[ia], peaks[ib], true);
                    if (v > 0) ranked.push_back({v, {ia, ib}});
                }
            std::stable_sort(ranked.begin(), ranked.end(),
                             [](const auto& l, const auto& r) { return l.first > r.first; });
            auto weaker = [&](const Peak& a, const Peak& b) {
                const double pair[4] = {x0 + a.x * step, y0 + a.y * step, x0 + b.x * step, y0 + b.y * step};
                double answers[2];
                return readEyePair(*refiner, view, pair, answers) ? std::min(answers[0], answers[1]) : -1.0;
            };
            const double chosen = std::max(0.0, weaker(eyeA, eyeB));
            double clearest = -1, clearestValue = 0;
            Peak clearA{}, clearB{};
            for (std::size_t k = 0; k < ranked.size() && k < kReadPairCandidates; ++k) {
                const Peak& a = peaks[ranked[k].second.first];
                const Peak& b = peaks[ranked[k].second.second];
                if (std::fabs(std::atan2(b.y - a.y, b.x - a.x) * 57.29578 - rollCentre) > kReadPairTilt) continue;
                const double w = weaker(a, b);
                if (w > clearest) clearest = w, clearA = a, clearB = b, clearestValue = ranked[k].first;
            }
            if (clearest >= kReadPairLevel * refiner->eyeLevel && clearest >= kReadPairMargin * chosen)
                eyeA = clearA, eyeB = clearB, best = clearestValue;
        }
        double beside[4] = {};
        bool besideFound = false;
        // In a box reported as a profile, a pair as far apart as a frontal face's eyes whose
        // surroundings do not mirror each other as the second look asks of a frontal pair may
        // be the near eye of a turned head and a dark spot on the hair behind it (on the
        // trainer's people, frontal faces in such boxes mirror 0.8 or more, such a pair 0.68).
        // The eyes are searched again among narrower pairs, and the narrower pair is taken when
        // the learned step reads it as two eyes, as the view judgement asks of a pair it hands
        // on two-eyed, and its less eye-like point reads more as an eye than the wide pair's
        // does: a spot on the hair reads as no eye, while where the pair lies against the wide
        // one says little (the search's points may sit off both eyes). A frontal face's other
        // eye beyond the box's edge is looked for beside it instead.
        if (profileBox && best > 0 && std::hypot(eyeB.x - eyeA.x, eyeB.y - eyeA.y) * step / bw >= 0.32 &&
            mirrorLikeness(patch, eyeA, eyeB) < kWholeBoxAlike) {
            const Peak wideA = eyeA, wideB = eyeB;
            const double wideBest = best;
            const double points[4] = {x0 + wideA.x * step, y0 + wideA.y * step, x0 + wideB.x * step,
                                      y0 + wideB.y * step};
            turnedOnly = true;
            best = search();
            const double narrow[4] = {x0 + eyeA.x * step, y0 + eyeA.y * step, x0 + eyeB.x * step,
                                      y0 + eyeB.y * step};
            double wideRead[2], narrowRead[2];
            const bool narrowTaken =
                best > 0 && readEyePair(*refiner, view, narrow, narrowRead) &&
                answersReadAsTwoEyes(*refiner, narrowRead) &&
                (!readEyePair(*refiner, view, points, wideRead) ||
                 std::min(narrowRead[0], narrowRead[1]) > std::min(wideRead[0], wideRead[1]));
            if (!narrowTaken) {
                eyeA = wideA, eyeB = wideB, best = wideBest;
                auto readAsEyes = [&](const double* pair) {
                    double moved[4] = {pair[0], pair[1], pair[2], pair[3]}, answers[2];
                    return refineEyePair(*refiner, view, moved, answers) && answers[0] >= refiner->eyeLevel &&
                           answers[1] >= refiner->eyeLevel;
                };
                besideFound =
                    frontalPairBesideBox(f, luma, width, height, stride, y0, step, ph, points, readAsEyes, beside);
            }
        }
        // The other way round: a pair narrower than a frontal face's eyes in such a box may be one
        // eye of a small frontal face and a point beside its head, the box lying beside the face
        // and too small for it (its eyes wider in the box than any view puts them, so the band
        // search's priors mark them down). The eyes are searched again among pairs as far apart as
        // a frontal face's, and the wide pair is taken when the learned step reads both its points
        // at the eye level its fitting chose, as the look beside the box asks of a frontal pair,
        // and neither point of the narrow pair reads so: a profile's eye with a point on the temple
        // or the hair behind it leaves that point under the level, and a half-profile's narrow pair
        // holds its near eye, seen nearly from the front, which reads at it.
        if (profileBox && best > 0 && !turnedOnly && std::hypot(eyeB.x - eyeA.x, eyeB.y - eyeA.y) * step / bw < 0.32) {
            const Peak narrowA = eyeA, narrowB = eyeB;
            const double narrowBest = best;
            const double narrow[4] = {x0 + narrowA.x * step, y0 + narrowA.y * step, x0 + narrowB.x * step,
                                      y0 + narrowB.y * step};
            frontalOnly = true;
            best = search();
            frontalOnly = false;
            const double wide[4] = {x0 + eyeA.x * step, y0 + eyeA.y * step, x0 + eyeB.x * step, y0 + eyeB.y * step};
            double wideRead[2], narrowRead[2];
            const bool wideTaken =
                best > 0 && readEyePair(*refiner, view, wide, wideRead) &&
                std::min(wideRead[0], wideRead[1]) >= refiner->eyeLevel &&
                (!readEyePair(*refiner, view, narrow, narrowRead) ||
                 std::max(narrowRead[0], narrowRead[1]) < refiner->eyeLevel);
            if (!wideTaken) eyeA = narrowA, eyeB = narrowB, best = narrowBest;
        }
        // A pair whose weaker point the learned step does not read as an eye, or no pair: the whole
        // box is looked over at the rolls the band search held the pair to, and its clearest pair is
        // taken as a pair that outranks the place priors is (kReadPairLevel of the eye level and
        // kReadPairMargin times the pair it replaces). In a box reported in profile only a pair as far
        // apart as a frontal face's eyes that the view judgement hands on two-eyed in the box shaped
        // on it: a profile's eye and a point on its nose or cheek may read as two eyes too. Checked
        // on the trainer's training people over the bundle's photos, plain, rolled by 12 degrees
        // either way, mirrored and with noise of 8 levels: the two shares lie inside a plateau (1.1
        // to 1.3 of the eye level, any margin from 1.0 to 1.8, the same faces within 0.2 eye
        // distances and no profile more handed on two-eyed); without the profile rule's spacing a
        // training profile's eye and a point beside its nose were handed on as two eyes.
        double whole[4] = {};
        bool wholeFound = false;
        if (refiner->valid() && !besideFound) {
            const double current[4] = {x0 + eyeA.x * step, y0 + eyeA.y * step, x0 + eyeB.x * step, y0 + eyeB.y * step};
            double answers[2];
            const double chosen =
                best > 0 && readEyePair(*refiner, view, current, answers) ? std::min(answers[0], answers[1]) : 0.0;
            if (chosen < refiner->eyeLevel) {
                std::vector<double> rolls{rollCentre};
                if (f.rollAngle == 0) rolls.insert(rolls.end(), std::begin(kRolledSearches), std::end(kRolledSearches));
                const double clearest =
                    clearestPairInBox(f, luma, width, height, stride, *refiner, view, step, rolls, whole);
                wholeFound = clearest >= kReadPairLevel * refiner->eyeLevel && clearest >= kReadPairMargin * chosen;
                if (wholeFound && profileBox) {
                    KitFace judged = f;
                    shapedBox(whole, &judged.faceRect);
                    judged.leftEye = {static_cast<std::int32_t>(std::lround(whole[0])),
                                      static_cast<std::int32_t>(std::lround(whole[1]))};
                    judged.rightEye = {static_cast<std::int32_t>(std::lround(whole[2])),
                                       static_cast<std::int32_t>(std::lround(whole[3]))};
                    wholeFound = std::hypot(whole[2] - whole[0], whole[3] - whole[1]) / bw >= 0.32 &&
                                 eyesShownOn(judged, luma, width, height, stride) == kBothEyesShown;
                }
            }
        }
        double e[4] = {bx + prior.left * bw, by + prior.line * bh, bx + prior.right * bw, by + prior.line * bh};
        if (wholeFound) best = std::max(best, std::numeric_limits<double>::min());
        if (best > 0) {
            e[0] = x0 + eyeA.x * step, e[1] = y0 + eyeA.y * step, e[2] = x0 + eyeB.x * step, e[3] = y0 + eyeB.y * step;
            if (besideFound) std::copy(beside, beside + 4, e);
            if (wholeFound) std::copy(whole, whole + 4, e);
            // The search settles a little above the pupil (the lid and lashes are dark too) and,
            // on a turned head, a little towards the nose: measured on the trainer's people,
            // 0.03 eye distances down, and across 0.045 (nose to the left) or 0.068 (to the
            // right). Eyes as far apart as a frontal face's are taken as frontal.
            const double d = std::hypot(e[2] - e[0], e[3] - e[1]);
            const int facing = d / bw >= 0.32 ? 0 : (f.yawValue > 0 ? 1 : f.yawValue < 0 ? -1 : 0);
            const double across = facing > 0 ? 0.045 * d : facing < 0 ? -0.068 * d : 0.0;
            for (int k = 0; k < 4; k += 2) e[k] += across, e[k + 1] += 0.03 * d;
        }
        // Eyes as far apart as a frontal face's: both are seen, whatever view was reported.
        const bool pairSeen = best > 0 && std::hypot(e[2] - e[0], e[3] - e[1]) / bw >= 0.32;
        // Where the search agrees with the eyes the detector found itself, they stay as found,
        // with the box that fits them.
        const bool asFound = useFound && std::hypot(e[0] - found[0], e[1] - found[1]) < 0.2 * foundApart &&
                             std::hypot(e[2] - found[2], e[3] - found[3]) < 0.2 * foundApart;
        if (asFound) {
            // The detector's box as it is, its eyes moved onto the eyes where both are seen.
            if (seesBoth(f, found, f.faceRect)) {
                double moved[4] = {found[0], found[1], found[2], found[3]};
                refined(moved);
                f.leftEye = {static_cast<std::int32_t>(std::lround(moved[0])), static_cast<std::int32_t>(std::lround(moved[1]))};
                f.rightEye = {static_cast<std::int32_t>(std::lround(moved[2])), static_cast<std::int32_t>(std::lround(moved[3]))};
            }
            continue;
        }
        bool shaped = best > 0 && !(std::abs(f.yawValue) >= 60 && !pairSeen);
        // A pair reaching past the edge of a box reported in profile that the face itself shows as
        // two eyes (the learned step reads its weaker point as clearly as a pair that outranks the
        // place priors, kReadPairLevel of the eye level, and the view judgement hands it on
        // two-eyed) is a turned head's eyes with the box beside them: the face outranks the view
        // the detector reported, and the box is shaped on the pair. A profile's eye with a point
        // on the hair behind it, past the box's edge, reads under that share (on the trainer's
        // training people, the one such profile 1.03, the turned heads so shaped 1.2 or more).
        if (!shaped && best > 0 && std::abs(f.yawValue) >= 60 && refiner->valid() &&
            !(e[0] > bx && e[2] < bx + bw && std::min(e[1], e[3]) > by && std::max(e[1], e[3]) < by + bh)) {
            double answers[2];
            KitFace judged = f;
            judged.leftEye = {static_cast<std::int32_t>(std::lround(e[0])), static_cast<std::int32_t>(std::lround(e[1]))};
            judged.rightEye = {static_cast<std::int32_t>(std::lround(e[2])), static_cast<std::int32_t>(std::lround(e[3]))};
            shaped = readEyePair(*refiner, view, e, answers) &&
                     std::min(answers[0], answers[1]) >= kReadPairLevel * refiner->eyeLevel &&
                     eyesShownOn(judged, luma, width, height, stride) == kBothEyesShown;
        }
        if (!shaped) {
            // No pair of eyes, or a head the detector saw in profile: the detector's box stays
            // (a profile's middle is not below the middle of its eyes), and the points only where
            // they lie inside it.
            auto inside = [&](double x, double y) { return x > bx && x < bx + bw && y > by && y < by + bh; };
            const double apart = std::hypot(e[2] - e[0], e[3] - e[1]);
            bool kept = inside(e[0], e[1]) && inside(e[2], e[3]);
            // A found pair narrower than the view puts its eyes in the box and below the view's eye
            // line may be the nostrils, or a profile's nose tip and cheek, when the learned step
            // does not read both as eyes (as a half-profile's eyes there read): the estimate from
            // the box is the better guess there. The spacing and the line are the view's own, as
            // measured on the trainer's people.
            if (kept && best > 0 && apart < (prior.right - prior.left) * bw &&
                (e[1] + e[3]) / 2 > by + prior.line * bh && !readAsTwoEyes(*refiner, view, e))
                kept = false;
            // Nor is a pair whose point the view shows lies on the tip of the head's outline, in a
            // box the view judgement hands on in profile: the search found the nose's tip and the
            // cheek below the eye, and the estimate from the box is the better guess there. A
            // half-profile's eyes both lie inside the outline, and it shows both.
            if (kept && best > 0 && std::abs(f.yawValue) >= 60) {
                const int ahead = f.yawValue > 0 ? -1 : 1, k = f.yawValue > 0 ? 0 : 2;
                KitFace judged = f;
                judged.leftEye = {static_cast<std::int32_t>(std::lround(e[0])), static_cast<std::int32_t>(std::lround(e[1]))};
                judged.rightEye = {static_cast<std::int32_t>(std::lround(e[2])), static_cast<std::int32_t>(std::lround(e[3]))};
                if (onOutlineTip(luma, width, height, stride, f.faceRect, ahead, e[k], e[k + 1]) &&
                    eyesShownOn(judged, luma, width, height, stride) != kBothEyesShown)
                    kept = false;
            }
            // Nor are points behind a profile's face (its ear, its hair) its eyes, unless the
            // learned step reads both as eyes (a frontal face in a box beside it).
            if (kept && apart < 0.243 * bw &&
                ((f.yawValue >= 60 && e[2] > bx + 0.75 * bw) || (f.yawValue <= -60 && e[0] < bx + 0.25 * bw))) {
                double moved[4] = {e[0], e[1], e[2], e[3]}, answers[2];
                kept = refineEyePair(*refiner, view, moved, answers) && answers[0] >= refiner->eyeLevel &&
                       answers[1] >= refiner->eyeLevel;
            }
            // Where no pair was found or the pair is not taken, a second look over the whole box
            // (a frontal face in an oversized box the detector placed high), though not for a box
            // touching a larger face's box: that is more likely the face's neck, ear or hair.
            // So does a pair kept in a box reported in profile whose points the learned step
            // does not read as two eyes (the view judgement hands it on in profile): a frontal
            // face in an oversized box beside it, behind a lens whose haze dims its eyes, leaves
            // the band search a pair on the brow. The pair the second look finds there is taken
            // only when the learned step reads it as two eyes.
            double second[4];
            const bool unread = kept && best > 0 && std::abs(f.yawValue) >= 60 && !readAsTwoEyes(*refiner, view, e);
            if ((!kept || best <= 0) && !touchesALargerFace(faces, count, i) &&
                frontalPairInWholeBox(f, luma, width, height, stride, e))
                shaped = true;
            else if (unread && !touchesALargerFace(faces, count, i) &&
                     frontalPairInWholeBox(f, luma, width, height, stride, second, kUnreadPairAlike) &&
                     readAsTwoEyes(*refiner, view, second)) {
                std::copy(second, second + 4, e);
                shaped = true;
            } else if (!kept) {
                // The detector's own points stay, moved onto the eyes where both are seen.
                if (detected && seesBoth(f, found, f.faceRect)) {
                    double moved[4] = {found[0], found[1], found[2], found[3]};
                    refined(moved);
                    f.leftEye = {static_cast<std::int32_t>(std::lround(moved[0])), static_cast<std::int32_t>(std::lround(moved[1]))};
                    f.rightEye = {static_cast<std::int32_t>(std::lround(moved[2])), static_cast<std::int32_t>(std::lround(moved[3]))};
                }
                continue;
            }
        }
        if (shaped) {
            KitRect box = f.faceRect;
            shapedBox(e, &box);
            if (seesBoth(f, e, box)) refined(e);
        } else if (seesBoth(f, e, f.faceRect)) {
            refined(e);
        }
        if (shaped) shapedBox(e, &f.faceRect);
        f.leftEye = {static_cast<std::int32_t>(std::lround(e[0])), static_cast<std::int32_t>(std::lround(e[1]))};
        f.rightEye = {static_cast<std::int32_t>(std::lround(e[2])), static_cast<std::int32_t>(std::lround(e[3]))};
    }
}

int FaceContext::eyesShownByView(const KitFace& face) {
    if (std::abs(face.yawValue) < 60) return kBothEyesShown;
    return face.yawValue > 0 ? kFirstEyeShown : kSecondEyeShown;
}

int FaceContext::eyesShown(const KitFace& face, const std::uint8_t* luma, std::int32_t width, std::int32_t height,
                           std::int32_t stride) {
    return eyesShownOn(face, luma, width, height, stride);
}

void FaceContext::withoutEyeFeatures(FaceRetouchSettings* s) {
    s->eyeEnhancementLevel = s->eyeEnlargementLevel = s->eyeCirclesLevel = s->catchlightLevel = 0;
    s->mascaraLevel = s->eyeshadowLevel = s->eyelinerLevel = 0;
}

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

std::int32_t FaceContext::dropFacesBelowChins(KitFace* faces, std::int32_t count) {
    if (!faces || count < 2) return count;
    auto eyeDistance = [](const KitFace& f) {
        return std::hypot(double(f.rightEye.x) - f.leftEye.x, double(f.rightEye.y) - f.leftEye.y);
    };
    std::vector<bool> drop(static_cast<std::size_t>(count), false);
    for (std::int32_t a = 0; a < count; ++a) {
        const KitFace& face = faces[a];
        const double d = eyeDistance(face);
        if (d <= 0 || (face.leftEye.x == 0 && face.leftEye.y == 0)) continue;
        const double mx = (face.leftEye.x + face.rightEye.x) / 2.0, my = (face.leftEye.y + face.rightEye.y) / 2.0;
        const KitRect& ra = face.faceRect;
        for (std::int32_t b = 0; b < count; ++b) {
            if (b == a || drop[static_cast<std::size_t>(b)]) continue;
            const KitRect& rb = faces[b].faceRect;
            // The detector's boxes come in scale steps, and on a neck it can fire at the face's
            // own step or the next one up: a box up to a quarter wider than this face's counts.
            if (4.0 * std::max(rb.width, rb.height) > 5.0 * std::max(ra.width, ra.height)) continue;
            const double cx = rb.x + rb.width / 2.0, cy = rb.y + rb.height / 2.0;
            // A box centred under this face's mouth that touches its box or starts within a
            // quarter of its height below it: the neck, the chin or the collar, not another
            // person (whose forehead and hair would lie between).
            const bool across = rb.x < ra.x + ra.width && ra.x < rb.x + rb.width;
            const bool near = ra.y < rb.y + rb.height && 4.0 * rb.y < 4.0 * (ra.y + ra.height) + ra.height;
            // Under the mouth: near the eyes' middle, or under the box itself when the eye
            // points were found off to one side of the face.
            const bool under = std::fabs(cx - mx) < 1.2 * d || (cx > ra.x && cx < ra.x + ra.width);
            if (across && near && under && cy > my + 1.2 * d) drop[static_cast<std::size_t>(b)] = true;
        }
    }
    std::int32_t kept = 0;
    for (std::int32_t i = 0; i < count; ++i)
        if (!drop[static_cast<std::size_t>(i)]) faces[kept++] = faces[i];
    return kept;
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
    shownEyes_.clear();
}

void FaceContext::judgeViewsLocked(KitFace* detected, const KitFace* given, std::int32_t count) {
    shownEyes_.assign(static_cast<std::size_t>(std::max(count, 0)), kBothEyesShown);
    const vmrk::ImagePlane& luma = kitImage_.planes[0];
    for (std::int32_t i = 0; i < count; ++i) {
        if (detected) {
            // A face reported in profile whose points are a half-profile's or a frontal face's
            // eyes is handed on as a half-profile: the view it shows.
            KitFace& f = detected[i];
            if (std::abs(f.yawValue) >= 60 &&
                eyesShown(f, luma.data, static_cast<std::int32_t>(kitImage_.width),
                          static_cast<std::int32_t>(kitImage_.height), luma.stride) == kBothEyesShown)
                f.yawValue = f.yawValue > 0 ? 45 : -45;
            // A face handed on in profile: its shown point moves where the learned locator finds
            // the visible eye in its box, when the locator reads one there, and the other point
            // with it (a face rebuilt from the pair keeps its size).
            const std::int32_t w = static_cast<std::int32_t>(kitImage_.width);
            const std::int32_t h = static_cast<std::int32_t>(kitImage_.height);
            const vmrk::KitPoint was = f.yawValue > 0 ? f.leftEye : f.rightEye;
            double at[2] = {double(was.x), double(was.y)};
            const ProfileBox box{double(f.faceRect.x), double(f.faceRect.y), double(f.faceRect.width),
                                 f.yawValue > 0};
            if (std::abs(f.yawValue) >= 60 &&
                locateProfileEye(*profileEyeInUse(), GreyView{luma.data, w, h, luma.stride}, box, at))
                for (vmrk::KitPoint* p : {&f.leftEye, &f.rightEye})
                    *p = {std::clamp(static_cast<std::int32_t>(std::lround(p->x + at[0] - was.x)), 0, w - 1),
                          std::clamp(static_cast<std::int32_t>(std::lround(p->y + at[1] - was.y)), 0, h - 1)};
        }
        shownEyes_[static_cast<std::size_t>(i)] = eyesShownByView(detected ? detected[i] : given[i]);
    }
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
        for (std::int32_t i = 0; i < userCount; ++i) {
            built.push_back(rebuilt(userFaces[i]));
            // The view goes with the face: the kit leaves out what lies behind a hidden eye.
            built.back().yawValue = userFaces[i].yawValue;
        }
        if (retouchEngine_->ops->addFaces(retouchEngine_, built.data(), userCount, &kitFaceList_, &kitFaceCount_) !=
            kKitOk)
            return false;
        // The user's faces are rebuilt from their eye points; which eyes they show is read from
        // the view they came with.
        if (kitFaceCount_ == userCount) judgeViewsLocked(nullptr, userFaces, userCount);
    } else {
        const std::int32_t s = retouchEngine_->ops->detectFaces(retouchEngine_, &kitImage_, &kitFaceList_, &kitFaceCount_);
        if (s != kKitOk && s != kKitNothingDone) return false;
        locateDetectedEyesLocked();
        estimateEyes(kitFaceList_, kitFaceCount_);
        judgeViewsLocked(kitFaceList_, nullptr, kitFaceCount_);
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
    if (s != kKitOk && s != kKitNothingDone) return false;
    locateDetectedEyesLocked();
    judgeViewsLocked(kitFaceList_, nullptr, kitFaceCount_);
    return true;
}

void FaceContext::locateDetectedEyesLocked() {
    const vmrk::ImagePlane& luma = kitImage_.planes[0];
    locateEyes(kitFaceList_, kitFaceCount_, luma.data, static_cast<std::int32_t>(kitImage_.width),
               static_cast<std::int32_t>(kitImage_.height), luma.stride);
    // Dropped records keep their memory: the list is the kit's and goes back to it whole.
    kitFaceCount_ = dropFacesBelowChins(kitFaceList_, kitFaceCount_);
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
    if (retouchEngine_->ops->addFaces(retouchEngine_, built.data(), count, &kitFaceList_, &kitFaceCount_) != kKitOk)
        return false;
    // Faces the user adds are placed on both eyes.
    shownEyes_.resize(static_cast<std::size_t>(kitFaceCount_), kBothEyesShown);
    return true;
}

bool FaceContext::kitReplaceFace(const KitFace& face) {
    std::lock_guard<std::mutex> hold(faceMutex_);
    if (!retouchEngine_ || kitFaceCount_ < 1) return false;
    estimateEyes(kitFaceList_, kitFaceCount_);
    std::vector<KitFace> list;
    std::vector<int> views;
    for (std::int32_t i = 0; i < kitFaceCount_; ++i) {
        const KitFace& current = kitFaceList_[i];
        // Every face keeps the detector's view of it; a face the user did not touch also keeps
        // its mouth point, so its landmarks come out as before. The edited face's old mouth
        // point no longer belongs to its eyes.
        KitFace r = current.id == face.id ? rebuilt(face) : rebuilt(current);
        r.yawValue = current.yawValue;
        if (current.id != face.id) r.mouthPoint = current.mouthPoint;
        list.push_back(r);
        // Each face keeps the eyes its view shows, as it keeps the view.
        const std::size_t at = list.size() - 1;
        views.push_back(at < shownEyes_.size() ? shownEyes_[at] : kBothEyesShown);
    }
    if (!newEngineLocked()) return false;
    if (retouchEngine_->ops->addFaces(retouchEngine_, list.data(), static_cast<std::int32_t>(list.size()),
                                      &kitFaceList_, &kitFaceCount_) != kKitOk)
        return false;
    views.resize(static_cast<std::size_t>(kitFaceCount_), kBothEyesShown);
    shownEyes_ = std::move(views);
    return true;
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
            // A face whose view hides an eye has its hidden eye's point on the temple or the hair:
            // the kit's eye features work on both eyes of a face, so they stay off for it. So do
            // Face Contouring, which draws in two sides from the nose (a profile's far side is its
            // ear, neck or hair), and Blush, whose cheeks are placed from the eyes (one of them
            // on the ear).
            if (i < shownEyes_.size() && shownEyes_[i] != kBothEyesShown) {
                withoutEyeFeatures(&s);
                s.faceSlimmingLevel = 0;
                s.blushLevel = 0;
            }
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
