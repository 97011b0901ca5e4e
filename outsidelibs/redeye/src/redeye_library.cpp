// Stand-in for the outside red-eye library. A red eye is taken to be a small, round spot of a
// pupil's red, bright or dull, inside an eye: clearly redder than its surround, the white of
// the eye on both sides of it (or on one side, towards the other eye of a turned head), and
// the face's other eye beside it; a pupil too small to show its white stands only beside its
// twin. It is cut out at whichever of a ladder of reds holds it apart from the skin, so a dull
// pupil in a flushed face is found as a bright one is. A preview is searched through the
// larger reference the caller gives, where a small pupil spans more pixels.
// Large red areas, lips, red spots on skin or on dark ground and thin red lines are left
// alone. Correction turns the spot into a dark pupil, each pixel in proportion to how red it
// is, so its soft edge blends in and the catchlight stays.
#include "vmredeye/redeye_library.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#define VM_RE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Layout {
    bool sixteen = false;
    int channels = 3;
    int red = 2, green = 1, blue = 0;
    int bytesPerPixel() const { return channels * (sixteen ? 2 : 1); }
};

bool layoutOf(int32_t format, Layout& l) {
    switch (format) {
        case VM_RE_BGR24:
            l = Layout{false, 3, 2, 1, 0};
            return true;
        case VM_RE_BGRA32:
            l = Layout{false, 4, 2, 1, 0};
            return true;
        case VM_RE_RGB24:
            l = Layout{false, 3, 0, 1, 2};
            return true;
        case VM_RE_RGBA32:
            l = Layout{false, 4, 0, 1, 2};
            return true;
        case VM_RE_BGR48:
            l = Layout{true, 3, 2, 1, 0};
            return true;
        case VM_RE_RGB48:
            l = Layout{true, 3, 0, 1, 2};
            return true;
        case VM_RE_RGBA64:
            l = Layout{true, 4, 0, 1, 2};
            return true;
        default:
            return false;
    }
}

bool imageOk(const VmReImage* im, Layout& l) {
    return im && im->size >= static_cast<int32_t>(sizeof(VmReImage)) && im->pixels && im->width > 0 &&
           im->height > 0 && layoutOf(im->format, l) &&
           static_cast<int64_t>(im->stride) >= static_cast<int64_t>(im->width) * l.bytesPerPixel();
}

struct Rgb {
    float r, g, b;  // 8-bit levels
};

class View {
public:
    View(const VmReImage& im, const Layout& l) : im_(im), l_(l) {}
    Rgb at(int x, int y) const { return Rgb{get(x, y, l_.red), get(x, y, l_.green), get(x, y, l_.blue)}; }
    void set(int x, int y, const Rgb& v) {
        put(x, y, l_.red, v.r);
        put(x, y, l_.green, v.g);
        put(x, y, l_.blue, v.b);
    }

private:
    uint8_t* addr(int x, int y, int c) const {
        return im_.pixels + static_cast<size_t>(y) * im_.stride +
               (static_cast<size_t>(x) * l_.channels + c) * (l_.sixteen ? 2 : 1);
    }
    float get(int x, int y, int c) const {
        if (!l_.sixteen) return *addr(x, y, c);
        uint16_t v;
        std::memcpy(&v, addr(x, y, c), 2);
        return v / 257.0f;
    }
    void put(int x, int y, int c, float v) {
        v = std::min(255.0f, std::max(0.0f, v));
        if (!l_.sixteen) {
            *addr(x, y, c) = static_cast<uint8_t>(v + 0.5f);
            return;
        }
        const uint16_t s = static_cast<uint16_t>(std::min(65535.0f, v * 257.0f + 0.5f));
        std::memcpy(addr(x, y, c), &s, 2);
    }
    const VmReImage& im_;
    Layout l_;
};

// One pixel of a row, as View::at reads it, for the passes over every pixel of an image.
template <bool Sixteen>
inline Rgb pixelOf(const uint8_t* row, int x, const Layout& l) {
    const uint8_t* p = row + static_cast<size_t>(x) * l.channels * (Sixteen ? 2 : 1);
    if (!Sixteen) return Rgb{static_cast<float>(p[l.red]), static_cast<float>(p[l.green]), static_cast<float>(p[l.blue])};
    uint16_t s[3];
    std::memcpy(&s[0], p + 2 * l.red, 2);
    std::memcpy(&s[1], p + 2 * l.green, 2);
    std::memcpy(&s[2], p + 2 * l.blue, 2);
    return Rgb{s[0] / 257.0f, s[1] / 257.0f, s[2] / 257.0f};
}

inline float redness(const Rgb& p) {
    return p.r - std::max(p.g, p.b);
}
inline float luminance(const Rgb& p) {
    return 0.299f * p.r + 0.587f * p.g + 0.114f * p.b;
}

// The detector's constants were chosen on the training people of the face bundle's person
// split (the face trainer's, seed 1) with red pupils painted into their photos, and measured
// on the held-out people (see the tests' data/README.md).

// A pixel's hue: |green - blue| at most this share of its chroma (and full weight at 0.2).
constexpr float kMaxPupilHue = 0.35f;
// How much a pixel looks like the red of a flash-lit pupil, 0..1: red well above both green
// and blue, by ratio and by levels, with green and blue about equal. A dull or dark pupil (an
// adult's, or one seen through a lens's haze) is as red by ratio as a bright one is by levels;
// orange and brown (hair, fur, freckles, wood) lean toward yellow and get nothing.
float pupilRed(const Rgb& p, float ratioFrom, float levelsFrom) {
    const float other = std::max(8.0f, std::max(p.g, p.b));
    const float chroma = p.r - std::min(p.g, p.b);
    if (chroma <= 0.0f) return 0.0f;
    const float hue = std::abs(p.g - p.b) / chroma;  // 0 pure red, 1 orange or magenta
    const float byRatio = std::clamp((p.r / other - ratioFrom) / 0.35f, 0.0f, 1.0f);
    const float byLevels = std::clamp((redness(p) - levelsFrom) / 25.0f, 0.0f, 1.0f);
    const float byHue = std::clamp((kMaxPupilHue - hue) / 0.15f, 0.0f, 1.0f);
    return byRatio * byLevels * byHue;
}

// Hue of a red-eye spot, in degrees either side of pure red. A brick-red pupil lies near 8;
// at 10.5 the folds of an orange suit stood out as pairs of spots.
constexpr double kMaxPupilHueDegrees = 9.0;
// A spot's mean red at least this many times the larger of its green and blue: a lip's or an
// ear's pink, skin in shadow and brown lead by less. A dull pupil behind a lens's haze leads
// by about half again; at 1.4 a training person's photo gave a region outside the eyes.
constexpr double kSpotRatio = 1.5;
// ... and by at least these levels: a nostril or an ear's shadow is a darker, duller red. A
// dull or brick-red pupil leads by 40 to 70 at its middle and less at its shaded rim.
constexpr double kSpotLevels = 30.0;
// ... and its red at least this bright: the flash lights the retina, while the shadow in a
// fold of red or orange cloth is nearly black and only red by ratio.
constexpr double kSpotLeastRed = 70.0;
// A pupil a few pixels across is a blend of its red and the dark iris round it: as dark as
// this where it stands only as the twin of another.
constexpr double kTinyLeastRed = 55.0;
// ... and its red leads green and blue by this many levels at least, as the blend lowers that
// too; a weak one (short of the clear step) still leads by a spot's full levels.
constexpr double kTinyLevels = 25.0;
// The white of an eye: its strongest sample leads its weakest by at most this share.
// Pale skin leads by a fifth and more, and is not taken for it.
constexpr float kWhiteOfEyeSaturation = 0.22f;
// The white beside a pupil against what lies beyond the eye's corners, in mean saturation.
constexpr double kWhiterThanBeyond = 0.7;
// The two pupils of a face: their centres this many pupil widths apart at least and at most,
// the line between them at most this steep, their areas at most this many times each other.
constexpr double kPairNearest = 5.0, kPairFarthest = 32.0;
constexpr double kPairSlope = 0.3, kPairAreaRatio = 3.0;
// A red eye in full shows the white on both sides: its other eye may lie nearer, as a wide
// pupil in a small face's eye has it.
constexpr double kFullPairNearest = 3.0;
// The flash lights both retinas alike: the red of one pupil at most this many times the other's.
constexpr double kPairLit = 1.5;
// A weak spot beside a half-seen eye, neither of them an eye in full: at most this many pupil
// widths apart, as a spot much further off is an ear or a cheek beyond the eye.
constexpr double kWeakHalfFarthest = 24.0;

// How red a pixel is by ratio, the red against the larger of green and blue, where its hue
// is a pupil's (green and blue about equal) and it leads by some levels; 0 elsewhere.
constexpr float kScoreLevels = 15.0f;
inline float pupilScore(const Rgb& p) {
    const float chroma = p.r - std::min(p.g, p.b);
    if (chroma <= 0.0f || redness(p) < kScoreLevels || std::abs(p.g - p.b) > kMaxPupilHue * chroma) return 0.0f;
    return p.r / std::max(8.0f, std::max(p.g, p.b));
}

// The ratios a red spot is cut out at. Skin is red by ratio too, more so on a flushed or pink
// face, and a dull pupil behind a lens's haze is hardly redder: no single cut holds the pupil
// apart from the skin of every face, but one of a ladder does, where the pupil stands alone.
constexpr float kLadder[] = {1.3f, 1.4f, 1.5f, 1.6f, 1.75f, 1.9f, 2.1f, 2.4f, 2.8f, 3.4f, 4.2f};
constexpr int kRungs = static_cast<int>(sizeof kLadder / sizeof kLadder[0]);
// A spot's red by ratio at least this many times the median of what lies round it.
constexpr double kClearStep = 1.45;
// ... or this many where it is an eye in full, the white of the eye whiter than skin on both
// sides: a dull pupil is red against a dark iris and the white, not against the skin round
// the eye, which its surround takes in too and which is nearly as red by ratio.
constexpr double kEyeStep = 1.2;

// The widest spot a pupil may be: an eighth of the photo's longer side, and a quarter of its
// shorter side at most. A close-up of both eyes is a strip less than half as high as it is
// wide, across which a pupil spans a sixth of the height; an eighth of the shorter side cut
// such pupils down to their reddest middles, too unlike each other to pair. Skin and red cloth
// make larger spots, which are told by their runs alone.
constexpr int kLongSideShare = 8, kShortSideShare = 4;
inline int largestSpot(int width, int height) {
    const int shorter = std::min(width, height), longer = std::max(width, height);
    return std::max(4, std::min(shorter / kShortSideShare, longer / kLongSideShare));
}

struct Blob {
    int x0, y0, x1, y1;  // inclusive bounds
    int area = 0;
    float threshold = 0;  // the ratio it was cut out at
    float haze = 0;       // the lens's haze round it, where it is seen red only without that haze
    float around = 0;     // ... and the haze round it, for a spot that looks like an eye
    int rung = 0;         // ... the ladder's rung of that ratio
    double sumX = 0, sumY = 0, sumRed = 0, sumLum = 0, sumG = 0, sumB = 0, sumR = 0;
};

// How many rungs of the ladder each pixel's red by ratio (its pupilScore) reaches, 0 for
// none: as the ladder rises, a pixel at or above one rung is at or above every lower one.
struct Cuts {
    int width = 0, height = 0;
    std::vector<uint8_t> rungs;
    // Whether pixel (x, y) is at least kLadder[rung] red by ratio.
    bool reaches(int x, int y, int rung) const { return rungs[static_cast<size_t>(y) * width + x] > rung; }
};

// A row's pixels x0..x1 (inclusive) that reach a rung, between two that do not. A rung's
// runs lie inside the runs of the rung below, so each rung reads only those, not the image.
struct Run {
    int y, x0, x1;
};

// 8-bit levels are whole numbers: a pixel whose red leads the larger of green and blue by
// less than kScoreLevels scores 0, told by whole-number sums alone.
static_assert(kScoreLevels == static_cast<float>(static_cast<int>(kScoreLevels)), "a whole number of levels");

// For 8-bit levels, the rungs the ratio pupilScore gives reaches, by the red and the larger
// of green, blue and 8 (the ratio's own division, done once for every pair).
const uint8_t* rungsOfRatio() {
    static const std::vector<uint8_t> table = [] {
        std::vector<uint8_t> t(256 * 256, 0);
        for (int r = 0; r < 256; ++r)
            for (int m = 8; m < 256; ++m) {
                const float s = static_cast<float>(r) / static_cast<float>(m);
                int k = 0;
                while (k < kRungs && s >= kLadder[k]) ++k;
                t[static_cast<size_t>(r) * 256 + m] = static_cast<uint8_t>(k);
            }
        return t;
    }();
    return table.data();
}

// Each pixel's rungs, and the runs of the lowest rung, row by row; 8-bit samples, whole
// numbers, take the rungs of their ratio from the table.
template <bool Sixteen>
void rungsOf(const VmReImage& im, const Layout& layout, Cuts& cuts, std::vector<Run>& runs) {
    const Layout l = layout;
    const int width = im.width, lead = static_cast<int>(kScoreLevels);
    const uint8_t* ratioRungs = rungsOfRatio();
    for (int y = 0; y < im.height; ++y) {
        const uint8_t* row = im.pixels + static_cast<size_t>(y) * im.stride;
        uint8_t* const out = cuts.rungs.data() + static_cast<size_t>(y) * width;
        int from = -1;  // the first pixel of the run being read, if any
        for (int x = 0; x < width; ++x) {
            int k = 0;
            if (Sixteen) {
                const float s = pupilScore(pixelOf<Sixteen>(row, x, l));
                while (k < kRungs && s >= kLadder[k]) ++k;
            } else {
                // pupilScore on whole numbers: its hue test as there, its ratio from the table.
                const uint8_t* p = row + static_cast<size_t>(x) * l.channels;
                const int r = p[l.red], g = p[l.green], b = p[l.blue];
                const int high = std::max(g, b);
                if (r >= high + lead &&
                    !(static_cast<float>(std::abs(g - b)) > kMaxPupilHue * static_cast<float>(r - std::min(g, b))))
                    k = ratioRungs[static_cast<size_t>(r) * 256 + static_cast<size_t>(std::max(8, high))];
            }
            out[x] = static_cast<uint8_t>(k);
            if (k > 0 && from < 0) from = x;
            if (k == 0 && from >= 0) {
                runs.push_back(Run{y, from, x - 1});
                from = -1;
            }
        }
        if (from >= 0) runs.push_back(Run{y, from, width - 1});
    }
}

// The cuts of an image, and the runs of its pixels that reach the lowest rung.
Cuts cutsOf(const VmReImage& im, const Layout& l, std::vector<Run>& runs) {
    Cuts cuts;
    cuts.width = im.width;
    cuts.height = im.height;
    cuts.rungs.resize(static_cast<size_t>(im.width) * im.height);
    runs.clear();
    if (l.sixteen) rungsOf<true>(im, l, cuts, runs);
    else rungsOf<false>(im, l, cuts, runs);
    return cuts;
}

// The runs of pixels that reach `rung`, read inside the runs of the rung below, in raster order.
std::vector<Run> runsAbove(const Cuts& cuts, const std::vector<Run>& below, int rung) {
    std::vector<Run> runs;
    for (const Run& r : below) {
        const uint8_t* row = cuts.rungs.data() + static_cast<size_t>(r.y) * cuts.width;
        int from = -1;
        for (int x = r.x0; x <= r.x1; ++x) {
            const bool in = row[x] > rung;
            if (in && from < 0) from = x;
            if (!in && from >= 0) {
                runs.push_back(Run{r.y, from, x - 1});
                from = -1;
            }
        }
        if (from >= 0) runs.push_back(Run{r.y, from, r.x1});
    }
    return runs;
}

// Which pixels a cut has taken: a byte for each, rung + 1 once taken at that rung. Zeroed
// pages are handed out as they are first touched, so the few pixels of pupil-sized spots cost
// little of an image of many millions.
class Taken {
public:
    explicit Taken(size_t n) : marks_(static_cast<uint8_t*>(std::calloc(n ? n : 1, 1))) {
        if (!marks_) throw std::bad_alloc();
    }
    ~Taken() { std::free(marks_); }
    Taken(const Taken&) = delete;
    Taken& operator=(const Taken&) = delete;
    uint8_t* data() { return marks_; }

private:
    uint8_t* marks_;
};

struct Point {
    int x, y;
};

// The spot of pixels at least kLadder[rung] red by ratio grown from `seed` (its first pixel in
// raster order), four-connected, depth first; `taken` marks each pixel taken with rung + 1.
Blob grownSpot(const View& v, const Cuts& cuts, int rung, int seed, Taken& taken, std::vector<Point>& stack,
               std::vector<Point>& members) {
    const int width = cuts.width, height = cuts.height;
    const uint8_t* rungs = cuts.rungs.data();
    const uint8_t mark = static_cast<uint8_t>(rung + 1);
    uint8_t* marks = taken.data();
    const int x = seed % width, y = seed / width;
    Blob b{x, y, x, y};
    b.threshold = kLadder[rung];
    b.rung = rung;
    members.clear();
    marks[seed] = mark;
    stack.assign(1, Point{x, y});
    while (!stack.empty()) {
        const Point q = stack.back();
        stack.pop_back();
        const int px = q.x, py = q.y;
        members.push_back(q);
        b.area += 1;
        b.sumX += px;
        b.sumY += py;
        b.x0 = std::min(b.x0, px);
        b.x1 = std::max(b.x1, px);
        b.y0 = std::min(b.y0, py);
        b.y1 = std::max(b.y1, py);
        const size_t i = static_cast<size_t>(py) * width + px;
        auto visit = [&](bool inside, size_t n, int nx, int ny) {
            if (inside && rungs[n] > rung && marks[n] != mark) {
                marks[n] = mark;
                stack.push_back(Point{nx, ny});
            }
        };
        visit(px > 0, i - 1, px - 1, py);
        visit(px + 1 < width, i + 1, px + 1, py);
        visit(py > 0, i - width, px, py - 1);
        visit(py + 1 < height, i + width, px, py + 1);
    }
    // Colour sums for the few spots of a pupil's size only.
    for (const Point& q : members) {
        const Rgb p = v.at(q.x, q.y);
        b.sumRed += redness(p);
        b.sumLum += luminance(p);
        b.sumR += p.r;
        b.sumG += p.g;
        b.sumB += p.b;
    }
    return b;
}

// The spots of pixels at least kLadder[rung] red by ratio, of 4 pixels and more and at most
// `largest` across, in the order a raster scan meets their first pixels; `runs` are the
// rung's runs. Skin and red cloth make large spots at the low rungs: those are told by their
// runs alone, and only a spot of a pupil's size is grown pixel by pixel, in the order its
// sums are taken in.
std::vector<Blob> findRedBlobs(const View& v, const Cuts& cuts, int rung, const std::vector<Run>& runs,
                               Taken& taken, int largest) {
    // Runs of one spot share the root of the first of them (the lowest index).
    std::vector<int> parent(runs.size());
    for (size_t i = 0; i < runs.size(); ++i) parent[i] = static_cast<int>(i);
    auto root = [&](int i) {
        while (parent[static_cast<size_t>(i)] != i) {
            parent[static_cast<size_t>(i)] = parent[static_cast<size_t>(parent[static_cast<size_t>(i)])];
            i = parent[static_cast<size_t>(i)];
        }
        return i;
    };
    auto join = [&](int a, int b) {
        a = root(a);
        b = root(b);
        if (a < b) parent[static_cast<size_t>(b)] = a;
        else if (b < a) parent[static_cast<size_t>(a)] = b;
    };
    // Runs of neighbouring rows touch where their columns overlap.
    size_t above = 0, aboveEnd = 0, row = 0;
    while (row < runs.size()) {
        size_t rowEnd = row;
        while (rowEnd < runs.size() && runs[rowEnd].y == runs[row].y) ++rowEnd;
        if (aboveEnd > above && runs[above].y + 1 == runs[row].y) {
            size_t a = above;
            for (size_t c = row; c < rowEnd; ++c) {
                while (a < aboveEnd && runs[a].x1 < runs[c].x0) ++a;
                for (size_t k = a; k < aboveEnd && runs[k].x0 <= runs[c].x1; ++k)
                    join(static_cast<int>(k), static_cast<int>(c));
            }
        }
        above = row;
        aboveEnd = rowEnd;
        row = rowEnd;
    }
    struct Extent {
        int area = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    };
    std::vector<Extent> extent(runs.size());
    for (size_t i = 0; i < runs.size(); ++i) {
        const Run& r = runs[i];
        Extent& e = extent[static_cast<size_t>(root(static_cast<int>(i)))];
        if (e.area == 0) e = Extent{0, r.x0, r.y, r.x1, r.y};
        e.area += r.x1 - r.x0 + 1;
        e.x0 = std::min(e.x0, r.x0);
        e.x1 = std::max(e.x1, r.x1);
        e.y0 = std::min(e.y0, r.y);
        e.y1 = std::max(e.y1, r.y);
    }
    std::vector<Blob> blobs;
    std::vector<Point> stack, members;
    for (size_t i = 0; i < runs.size(); ++i) {
        if (parent[i] != static_cast<int>(i)) continue;
        const Extent& e = extent[i];
        if (e.area < 4 || std::max(e.x1 - e.x0, e.y1 - e.y0) + 1 > largest) continue;
        blobs.push_back(grownSpot(v, cuts, rung, runs[i].y * cuts.width + runs[i].x0, taken, stack, members));
    }
    return blobs;
}

// A flash-lit pupil is red with green and blue about equal; orange and brown (fur, hair,
// freckles, wood) lean toward yellow and are left alone.
// With `pedestal`, the spot's red by ratio is judged on what is left once a haze of that many
// levels, lifting all three channels alike, is taken off.
bool pupilHue(const Blob& b, double leastRed = kSpotLeastRed, double levels = kSpotLevels, double pedestal = 0) {
    const double r = b.sumR / b.area, g = b.sumG / b.area, bl = b.sumB / b.area;
    const double chroma = r - std::min(g, bl);
    return chroma > 0 && std::abs(g - bl) * 60.0 <= kMaxPupilHueDegrees * chroma &&
           r - pedestal >= kSpotRatio * (std::max(g, bl) - pedestal) && b.sumRed / b.area >= levels && r >= leastRed;
}

// A lens's haze lifts all three channels over the eye alike: the darkest of what lies round a
// spot (the iris, the lashes, the pupil's shaded rim) is no longer near black. The haze is how
// far the low end of the surround's darkest channel (its darkest share below) lies above an
// unhazed eye's, at most kMostHaze levels and at most half the spot's own green and blue; a
// lift of less than kLeastHaze is an unhazed eye's own. Where nothing round the spot is darker
// than kHazeDarkest, no iris lies round it and there is no haze to judge. Chosen on the
// training people: their pupils without glasses have a low end of 22 to 31 levels.
constexpr double kHazeShare = 0.02, kUnhazedDark = 25.0, kHazeDarkest = 70.0;
constexpr double kLeastHaze = 10.0, kMostHaze = 30.0, kHazeOfSpot = 0.5;
// Both eyes of a face behind glasses: the haze round the other at least this share of the first's.
constexpr double kHazeAlike = 0.8;
template <class Pixel>
float lowEndAround(int x0, int y0, int x1, int y1, int margin, int width, int height, bool skipInside, Pixel at) {
    std::vector<float> low;
    for (int y = std::max(0, y0 - margin); y <= std::min(height - 1, y1 + margin); ++y)
        for (int x = std::max(0, x0 - margin); x <= std::min(width - 1, x1 + margin); ++x) {
            if (skipInside && x >= x0 && x <= x1 && y >= y0 && y <= y1) continue;
            const Rgb p = at(x, y);
            low.push_back(std::min(p.r, std::min(p.g, p.b)));
        }
    if (low.empty()) return 0.0f;
    const size_t k = static_cast<size_t>(kHazeShare * static_cast<double>(low.size()));
    std::nth_element(low.begin(), low.begin() + static_cast<ptrdiff_t>(k), low.end());
    return low[k];
}
double hazeRound(const Blob& b, const View& v, int width, int height) {
    const int margin = std::max(b.x1 - b.x0, b.y1 - b.y0) + 1;
    const double low = lowEndAround(b.x0, b.y0, b.x1, b.y1, margin, width, height, true,
                                    [&](int x, int y) { return v.at(x, y); });
    if (low > kHazeDarkest) return 0;
    const double other = std::min(b.sumG, b.sumB) / b.area;
    const double haze = std::clamp(std::min(low - kUnhazedDark, kHazeOfSpot * other), 0.0, kMostHaze);
    return haze >= kLeastHaze ? haze : 0.0;
}

// Small, round, of a pupil's red, in a surround that is not itself red, with the white of
// an eye beside it. How bright the surround is says little: a dark iris and dark skin
// around a flash-red pupil are darker than the pupil. The answer: not at all, a pupil on one
// side of which the white of the eye shows (a turned head's far eye, a shadowed corner), one
// with a white on both sides that is hardly greyer than what lies beyond the eye's corners, or
// a red eye in full (the white on both sides, whiter than what lies beyond the corners).
//
// A dull pupil may be hardly redder by ratio than the skin its surround takes in; one that
// falls short of the clear step with its white on one side only, or with a white no whiter
// than what lies beyond the corners, is weak: it stands only as the twin of a red eye in full,
// or, with the white on both sides, of another such weak spot.
enum class Likeness { None, LeftOnly, RightOnly, BothPale, Full, WeakLeft, WeakRight, WeakBoth };

// With `lidded`, a spot may be as flat as a tiny pupil half under the lids of a small eye is:
// twice as wide as it is high, and a pixel more.
Likeness looksLikeRedEye(const Blob& b, const View& v, const Cuts& cuts, int width, int height,
                         bool lidded = false, bool* throughHaze = nullptr) {
    if (!(lidded ? pupilHue(b, kTinyLeastRed, kTinyLevels) : pupilHue(b))) {
        // Behind a lens's haze, judged on what is left once the haze is taken off.
        const double haze = lidded ? 0.0 : hazeRound(b, v, width, height);
        if (haze <= 0 || !pupilHue(b, kSpotLeastRed, kSpotLevels, haze)) return Likeness::None;
        if (throughHaze) *throughHaze = true;
    }
    const int w = b.x1 - b.x0 + 1, h = b.y1 - b.y0 + 1;
    const int largest = largestSpot(width, height);
    if (b.area < 4 || std::max(w, h) > largest) return Likeness::None;
    // Round: a pupil is at most half as long again as it is high (a pixel of slack for the
    // smallest spots). The red of a lip or a mouth corner is a flat band.
    if (lidded ? std::max(w, h) > 2 * std::min(w, h) + 1 : 2 * std::max(w, h) > 3 * std::min(w, h) + 2)
        return Likeness::None;
    if (b.area * 2 < w * h) return Likeness::None;
    const int margin = std::max(w, h);
    const float spotLum = static_cast<float>(b.sumLum / b.area);
    int ring = 0, ringRed = 0;
    for (int y = std::max(0, b.y0 - margin); y <= std::min(height - 1, b.y1 + margin); ++y) {
        for (int x = std::max(0, b.x0 - margin); x <= std::min(width - 1, b.x1 + margin); ++x) {
            if (x >= b.x0 && x <= b.x1 && y >= b.y0 && y <= b.y1) continue;
            ++ring;
            if (cuts.reaches(x, y, b.rung)) ++ringRed;
        }
    }
    if (ring == 0) return Likeness::None;
    if (!(ringRed * 100 < ring * 15)) return Likeness::None;
    bool lowStep = false;
    // Redder than what lies round it by a clear step, whatever the skin's own red: an iris and
    // the white of an eye are hardly red, the skin round a red shadow of an ear or a nostril
    // is nearly as red as the shadow.
    {
        std::vector<float> around;
        for (int y = std::max(0, b.y0 - margin); y <= std::min(height - 1, b.y1 + margin); ++y)
            for (int x = std::max(0, b.x0 - margin); x <= std::min(width - 1, b.x1 + margin); ++x) {
                if (x >= b.x0 && x <= b.x1 && y >= b.y0 && y <= b.y1) continue;
                const Rgb p = v.at(x, y);
                around.push_back(p.r / std::max(8.0f, std::max(p.g, p.b)));
            }
        std::nth_element(around.begin(), around.begin() + around.size() / 2, around.end());
        const double spotRatio = (b.sumR / b.area) / std::max(8.0, std::max(b.sumG, b.sumB) / b.area);
        const double step = spotRatio / std::max(1e-3f, around[around.size() / 2]);
        if (step < kEyeStep) return Likeness::None;
        lowStep = step < kClearStep;
    }
    // An eye shows the white of the eye on both sides of its pupil, at least a sixteenth of
    // the pupil's area on each. A nostril, an ear against the background, a lip or a red
    // mark on the skin has skin (too saturated, pale skin included) on at least one side,
    // and "correcting" it would paint it grey.
    const int cy0 = std::max(0, (b.y0 + b.y1) / 2 - h / 2), cy1 = std::min(height - 1, (b.y0 + b.y1) / 2 + h / 2);
    auto saturationOf = [](const Rgb& p) {
        const float top = std::max(p.r, std::max(p.g, p.b)), low = std::min(p.r, std::min(p.g, p.b));
        return top > 0.0f ? (top - low) / top : 0.0f;
    };
    double whiteSaturation[2] = {0, 0};
    int whiteCount[2] = {0, 0};
    auto whiteOfEyeOnSide = [&](int side, int from, int to) {
        int count = 0, white = 0;
        for (int y = cy0; y <= cy1; ++y)
            for (int x = std::max(0, from); x <= std::min(width - 1, to); ++x) {
                const Rgb p = v.at(x, y);
                ++count;
                const float saturation = saturationOf(p);
                if (luminance(p) >= spotLum + 25.0f && saturation <= kWhiteOfEyeSaturation) {
                    ++white;
                    whiteSaturation[side] += saturation;
                }
            }
        whiteCount[side] = white;
        return count > 0 && white >= 2 && white * 16 >= b.area;
    };
    const bool white[2] = {whiteOfEyeOnSide(0, b.x0 - 3 * w, b.x0 - 1), whiteOfEyeOnSide(1, b.x1 + 1, b.x1 + 3 * w)};
    if (!white[0] && !white[1]) return Likeness::None;
    // The white of an eye is whiter than what lies beyond the eye's corners (skin): where the
    // "white" beside a spot is as coloured as what lies further out, it is pale skin or a
    // grey background beside a lip, an ear or a nostril, not an eye.
    double outerSaturation[2] = {0, 0};
    int outer[2] = {0, 0};
    for (int y = cy0; y <= cy1; ++y)
        for (int side = 0; side < 2; ++side)
            for (int k = 4; k <= 6; ++k) {
                const int x = side ? b.x1 + k * w : b.x0 - k * w;
                if (x < 0 || x >= width) continue;
                outerSaturation[side] += saturationOf(v.at(x, y));
                ++outer[side];
            }
    if (lowStep && !(white[0] && white[1])) return white[0] ? Likeness::WeakLeft : Likeness::WeakRight;
    if (!white[0] || !white[1]) return white[0] ? Likeness::LeftOnly : Likeness::RightOnly;
    const double ws = (whiteSaturation[0] + whiteSaturation[1]) / (whiteCount[0] + whiteCount[1]);
    const int n = outer[0] + outer[1];
    const bool whiter = n > 0 && ws < kWhiterThanBeyond * ((outerSaturation[0] + outerSaturation[1]) / n);
    if (lowStep) return whiter ? Likeness::Full : Likeness::WeakBoth;
    return n == 0 || whiter ? Likeness::Full : Likeness::BothPale;
}

// The two pupils of one flash photo are lit alike: each of their mean red, green and blue
// within this share of the other's (and a few levels of grain).
constexpr double kTwinLit = 0.12;
bool litAlike(const Blob& a, const Blob& b) {
    const double ca[3] = {a.sumR / a.area, a.sumG / a.area, a.sumB / a.area};
    const double cb[3] = {b.sumR / b.area, b.sumG / b.area, b.sumB / b.area};
    for (int k = 0; k < 3; ++k)
        if (std::abs(ca[k] - cb[k]) > kTwinLit * std::max(ca[k], cb[k]) + 6) return false;
    return true;
}

bool pairedEyes(const Blob& a, const Blob& b, double nearest = kPairNearest, double farthest = kPairFarthest) {
    const int sa = std::max(a.x1 - a.x0, a.y1 - a.y0) + 1, sb = std::max(b.x1 - b.x0, b.y1 - b.y0) + 1;
    const double size = 0.5 * (sa + sb);
    const double dx = std::abs(a.sumX / a.area - b.sumX / b.area), dy = std::abs(a.sumY / a.area - b.sumY / b.area);
    const double areaRatio = double(std::max(a.area, b.area)) / std::max(1, std::min(a.area, b.area));
    const double redA = a.sumRed / a.area, redB = b.sumRed / b.area;
    const double litA = a.sumR / a.area, litB = b.sumR / b.area;
    // Both eyes of a face behind glasses are seen through alike hazy lenses.
    if ((a.haze > 0 && b.around < kHazeAlike * a.haze) || (b.haze > 0 && a.around < kHazeAlike * b.haze)) return false;
    return dx >= nearest * size && dx <= farthest * size && dy <= kPairSlope * dx &&
           areaRatio <= kPairAreaRatio && std::abs(redA - redB) <= 0.35 * std::max(redA, redB) + 10 &&
           std::max(litA, litB) <= kPairLit * std::min(litA, litB);
}

void freeList(VmReList* list) {
    VmReRegion* r = list->head;
    while (r) {
        VmReRegion* next = r->next;
        std::free(r);
        r = next;
    }
    list->head = nullptr;
    list->count = 0;
}

int32_t append(VmReList* list, const VmReRegion& region) {
    auto* copy = static_cast<VmReRegion*>(std::malloc(sizeof(VmReRegion)));
    if (!copy) return VM_RE_NO_MEMORY;
    *copy = region;
    copy->next = nullptr;
    VmReRegion** tail = &list->head;
    while (*tail) tail = &(*tail)->next;
    *tail = copy;
    list->count += 1;
    return VM_RE_OK;
}

// Two cuts of one spot: the centre of either lies inside the other's bounds.
bool overlapping(const Blob& a, const Blob& b) {
    auto holds = [](const Blob& o, const Blob& q) {
        const double cx = q.sumX / q.area, cy = q.sumY / q.area;
        return cx >= o.x0 && cx <= o.x1 && cy >= o.y0 && cy <= o.y1;
    };
    return holds(a, b) || holds(b, a);
}

// A pupil-red spot of about their size on the line between two spots: they are no pair of
// eyes, the spot between is one of the eyes the farther one would pair with (an ear beside
// the near eye of a face). With `litLikeThem`, only a spot lit like one of the two counts, as
// an eye would be: a spot of another red between two dull pupils (the pink inner corner of an
// eye) does not part them.
bool spotBetween(const std::vector<Blob>& blobs, size_t i, size_t j, bool litLikeThem = false) {
    const Blob &a = blobs[i], &b = blobs[j];
    const double ax = a.sumX / a.area, ay = a.sumY / a.area, bx = b.sumX / b.area, by = b.sumY / b.area;
    const double size = 0.5 * (std::max(a.x1 - a.x0, a.y1 - a.y0) + std::max(b.x1 - b.x0, b.y1 - b.y0) + 2);
    for (size_t k = 0; k < blobs.size(); ++k) {
        const Blob& c = blobs[k];
        if (k == i || k == j || !pupilHue(c)) continue;
        if (litLikeThem && !litAlike(c, a) && !litAlike(c, b)) continue;
        const double cx = c.sumX / c.area, cy = c.sumY / c.area;
        if (cx < std::min(ax, bx) + 2 * size || cx > std::max(ax, bx) - 2 * size) continue;
        const double lineY = ay + (by - ay) * (cx - ax) / (bx - ax);
        const double areaRatio = double(std::max(c.area, a.area)) / std::max(1, std::min(c.area, a.area));
        if (std::abs(cy - lineY) <= size && areaRatio <= kPairAreaRatio) return true;
    }
    return false;
}

// Whether spot i shows the white of its eye towards spot j, or on both sides.
bool whiteTowards(const std::vector<Blob>& blobs, const std::vector<Likeness>& likeness, size_t i, size_t j) {
    const bool left = likeness[i] == Likeness::LeftOnly || likeness[i] == Likeness::WeakLeft;
    const bool right = likeness[i] == Likeness::RightOnly || likeness[i] == Likeness::WeakRight;
    if (!left && !right) return true;
    const bool jLeft = blobs[j].sumX / blobs[j].area < blobs[i].sumX / blobs[i].area;
    return left == jLeft;
}

// A tiny spot: at most this many pixels across, where the white of the eye hardly shows.
constexpr int kTinySpot = 6;
// Two tiny spots as a face's two eyes: at least and at most this many spot widths apart (a
// small face's pupils are wide against its eyes), the line between them at most this steep,
// and no spot of a pupil's red between them.
constexpr double kTinyPairNearest = 3.5, kTinyPairFarthest = 16.0, kTinyPairSlope = 0.15;
// A pupil's core within a round cut of it at most this many times as wide.
constexpr int kFleckCore = 3;
bool tinySpot(const Blob& b) { return std::max(b.x1 - b.x0, b.y1 - b.y0) + 1 <= kTinySpot; }

// A tiny pupil is where the red peaks: its reddest pixel leads green and blue by at least as
// many levels as any within this many pixels beyond its round outline, as the lashes, the iris
// and the skin round it are duller. A fleck of a lip's edge, of a flushed cheek or of a brow's
// skin lies beside a redder one.
constexpr double kPeakRing = 2.0;
bool redPeak(const Blob& b, const View& v, int width, int height) {
    const double cx = b.sumX / b.area, cy = b.sumY / b.area;
    const double half = 0.5 * (std::max(b.x1 - b.x0, b.y1 - b.y0) + 1);
    const int reach = static_cast<int>(std::ceil(half + 0.5 + kPeakRing));
    float peak = -255.0f, ring = -255.0f;
    for (int y = std::max(0, static_cast<int>(cy) - reach); y <= std::min(height - 1, static_cast<int>(cy) + reach + 1); ++y)
        for (int x = std::max(0, static_cast<int>(cx) - reach); x <= std::min(width - 1, static_cast<int>(cx) + reach + 1); ++x) {
            const double d = std::hypot(x - cx, y - cy);
            if (d > half + 0.5 + kPeakRing) continue;
            const float r = redness(v.at(x, y));
            if (d <= half + 0.5) peak = std::max(peak, r);
            else ring = std::max(ring, r);
        }
    return peak >= ring;
}

// What lies midway between two spots is a mouth's: a quarter of it the white of teeth, or a
// sixth of it as red as the spots were cut at (lips). Between two eyes lies the nose's skin.
bool mouthBetween(const Blob& a, const Blob& b, const View& v, const Cuts& cuts, int width, int height) {
    const double mx = 0.5 * (a.sumX / a.area + b.sumX / b.area), my = 0.5 * (a.sumY / a.area + b.sumY / b.area);
    const int half = std::max(1, (std::max(a.x1 - a.x0, b.x1 - b.x0) + 1) / 2);
    const float lum = static_cast<float>(0.5 * (a.sumLum / a.area + b.sumLum / b.area));
    const int cut = std::min(a.rung, b.rung);
    int n = 0, pale = 0, red = 0;
    for (int y = static_cast<int>(std::lround(my)) - half; y <= static_cast<int>(std::lround(my)) + half; ++y)
        for (int x = static_cast<int>(std::lround(mx)) - half; x <= static_cast<int>(std::lround(mx)) + half; ++x) {
            if (x < 0 || y < 0 || x >= width || y >= height) continue;
            const Rgb p = v.at(x, y);
            const float top = std::max(p.r, std::max(p.g, p.b)), low = std::min(p.r, std::min(p.g, p.b));
            const float saturation = top > 0.0f ? (top - low) / top : 0.0f;
            ++n;
            pale += luminance(p) >= lum + 25.0f && saturation <= kWhiteOfEyeSaturation;
            red += cuts.reaches(x, y, cut);
        }
    return n == 0 || pale * 4 >= n || red * 6 >= n;
}

// The red eyes of one image, in its own pixels: the widest cut of each spot.
std::vector<Blob> redEyeSpots(const VmReImage* image, const Layout& l) {
    const View v(*image, l);
    const int width = image->width, height = image->height;
    std::vector<Run> runs;
    const Cuts cuts = cutsOf(*image, l, runs);
    const int largest = largestSpot(width, height);
    std::vector<Blob> blobs;
    Taken taken(cuts.rungs.size());
    for (int rung = 0; rung < kRungs && !runs.empty(); ++rung) {
        std::vector<Blob> cut = findRedBlobs(v, cuts, rung, runs, taken, largest);
        blobs.insert(blobs.end(), cut.begin(), cut.end());
        if (rung + 1 < kRungs) runs = runsAbove(cuts, runs, rung + 1);
    }
    std::vector<Likeness> likeness;
    std::vector<char> throughHaze(blobs.size(), 0);
    for (size_t i = 0; i < blobs.size(); ++i) {
        bool hazy = false;
        likeness.push_back(looksLikeRedEye(blobs[i], v, cuts, width, height, false, &hazy));
        throughHaze[i] = hazy;
        if (likeness[i] != Likeness::None) blobs[i].around = static_cast<float>(hazeRound(blobs[i], v, width, height));
        if (hazy) blobs[i].haze = blobs[i].around;
    }
    // A spot that is not a red eye in full is one when another lies beside it where a face's
    // other eye would (about its size and red, a few to thirty pupils apart, on a line at most
    // gently sloped) and is a red eye in full, or shows its white on the same side.
    std::vector<bool> accepted;
    for (;;) {
        accepted.assign(blobs.size(), false);
        auto partial = [](Likeness k) {
            return k == Likeness::LeftOnly || k == Likeness::RightOnly || k == Likeness::BothPale;
        };
        auto weak = [](Likeness k) {
            return k == Likeness::WeakLeft || k == Likeness::WeakRight || k == Likeness::WeakBoth;
        };
        // A weak spot and an eye in full are the two eyes of one face only as twins: placed as a
        // face's two eyes with no spot lit like them between, and lit alike, as a nostril or a
        // mouth's corner beside an eye is not; and both seen through a lens's haze, or neither.
        auto twins = [&](size_t i, size_t j) {
            return pairedEyes(blobs[i], blobs[j]) && !spotBetween(blobs, i, j, true) && litAlike(blobs[i], blobs[j]) &&
                   (blobs[i].haze > 0) == (blobs[j].haze > 0);
        };
        // An eye in full whose face's other eye (lit like it) lies beside it, at less than half the
        // way to spot i: i is no eye of that face (a cheek or an ear of the next face of a party
        // photo).
        auto nearerEye = [&](size_t j, size_t i) {
            const double far = std::hypot(blobs[i].sumX / blobs[i].area - blobs[j].sumX / blobs[j].area,
                                          blobs[i].sumY / blobs[i].area - blobs[j].sumY / blobs[j].area);
            for (size_t k = 0; k < blobs.size(); ++k) {
                if (k == i || k == j || likeness[k] == Likeness::None || !litAlike(blobs[j], blobs[k]) ||
                    !pairedEyes(blobs[j], blobs[k], kFullPairNearest))
                    continue;
                const double near = std::hypot(blobs[k].sumX / blobs[k].area - blobs[j].sumX / blobs[j].area,
                                               blobs[k].sumY / blobs[k].area - blobs[j].sumY / blobs[j].area);
                if (2 * near < far) return true;
            }
            return false;
        };
        // Spot i is the only eye spot beside spot j that is lit like it and placed as its face's
        // other eye (cuts of i itself aside): an ear or a cheek beyond an eye is a third spot
        // beside that eye, whose own twin lies on its other side.
        auto onlyPartner = [&](size_t j, size_t i) {
            for (size_t k = 0; k < blobs.size(); ++k)
                if (k != i && k != j && likeness[k] != Likeness::None && !overlapping(blobs[k], blobs[i]) &&
                    litAlike(blobs[j], blobs[k]) && pairedEyes(blobs[j], blobs[k], kFullPairNearest))
                    return false;
            return true;
        };
        for (size_t i = 0; i < blobs.size(); ++i) {
            // Even a red eye in full has the face's other eye beside it, red or not quite: a lone
            // round red spot with white round it is a print on a shirt or a bead. That eye is no
            // partner where its own twin lies much nearer to it: the spot is then an ear or a cheek
            // beside the next face of a party photo.
            if (likeness[i] == Likeness::Full)
                for (size_t j = 0; j < blobs.size() && !accepted[i]; ++j)
                    accepted[i] = j != i && likeness[j] != Likeness::None && pairedEyes(blobs[i], blobs[j], kFullPairNearest) &&
                                  (!weak(likeness[j]) || twins(i, j)) && !nearerEye(j, i);
            // A weak spot stands as the twin of an eye in full, its white (where it shows on one
            // side only) towards that eye, as a half-seen eye's is.
            if (weak(likeness[i]))
                for (size_t j = 0; j < blobs.size() && !accepted[i]; ++j)
                    accepted[i] = j != i && likeness[j] == Likeness::Full && twins(i, j) &&
                                  whiteTowards(blobs, likeness, i, j) && !nearerEye(j, i);
            // A dull pupil beside its face's other eye that shows the white on one side only (a
            // turned head's far eye) or a white no whiter than beyond the corners: neither is an eye
            // in full, but as twins, each with its white towards the other, they are a face's eyes.
            // The weak spot stands, not the half-seen eye by it: taking that too gave regions on the
            // small faces of party photos. Their whites may show otherwise where each is the other's
            // only partner (not tiny ones, which the tiny pair's rules take).
            if (weak(likeness[i]))
                for (size_t j = 0; j < blobs.size() && !accepted[i]; ++j)
                    accepted[i] = j != i && partial(likeness[j]) && twins(i, j) &&
                                  pairedEyes(blobs[i], blobs[j], kPairNearest, kWeakHalfFarthest) &&
                                  ((whiteTowards(blobs, likeness, i, j) && whiteTowards(blobs, likeness, j, i)) ||
                                   (!tinySpot(blobs[i]) && !tinySpot(blobs[j]) && onlyPartner(j, i) && onlyPartner(i, j))) &&
                                  !nearerEye(j, i);
            // Two dull pupils on a face whose skin is nearly as red (a darker or flushed face) both
            // fall short of the clear step, though each shows the white of its eye on both sides:
            // they stand as twins of each other, with no mouth midway. Not tiny ones: a pupil of a
            // few pixels found that way is mostly its rim's blend with the iris and stays too light.
            if (likeness[i] == Likeness::WeakBoth && !tinySpot(blobs[i]))
                for (size_t j = 0; j < blobs.size() && !accepted[i]; ++j)
                    accepted[i] = j != i && likeness[j] == Likeness::WeakBoth && !tinySpot(blobs[j]) && twins(i, j) &&
                                  !mouthBetween(blobs[i], blobs[j], v, cuts, width, height) && !nearerEye(j, i);
            if (!partial(likeness[i])) continue;
            for (size_t j = 0; j < blobs.size() && !accepted[i]; ++j) {
                if (j == i || !pairedEyes(blobs[i], blobs[j]) || spotBetween(blobs, i, j)) continue;
                // Beside a red eye in full, a spot whose white shows on one side only has it towards
                // that eye, as the far eye of a turned head has; an ear shows the wall away from it.
                // A dull pupil's white may show away from its twin too (the inner corner in shadow):
                // it stands where the two are twins and it is the only partner of the eye in full,
                // as an ear beside an eye that has its own twin on its other side is not.
                if (likeness[j] == Likeness::Full) {
                    accepted[i] = whiteTowards(blobs, likeness, i, j) || (twins(i, j) && !nearerEye(j, i) && onlyPartner(j, i));
                    continue;
                }
                // Both eyes of a turned head show their white on the same side, or one of them on
                // both: two ears have the wall on their outer sides only.
                const bool sameSide = likeness[i] == likeness[j] && likeness[i] != Likeness::BothPale;
                const bool oneBoth = (likeness[i] == Likeness::BothPale) != (likeness[j] == Likeness::BothPale) &&
                                     partial(likeness[j]);
                if (sameSide || oneBoth) accepted[i] = true;
                // Beside a weak twin that shows its white towards it, as it shows its own towards the
                // weak one, a half-seen eye stands as the weak spot does beside it; not tiny ones,
                // whose whites tell too little (a small face's brows and cheeks).
                if (weak(likeness[j]) && !tinySpot(blobs[i]) && !tinySpot(blobs[j]) && twins(i, j) &&
                    pairedEyes(blobs[i], blobs[j], kPairNearest, kWeakHalfFarthest) &&
                    whiteTowards(blobs, likeness, i, j) && whiteTowards(blobs, likeness, j, i) && !nearerEye(j, i))
                    accepted[i] = true;
                // Two half-seen eyes whose whites show otherwise stand only as twins, each the other's
                // only partner; not tiny ones, which the tiny pair's rules take.
                if (partial(likeness[j]) && !tinySpot(blobs[i]) && !tinySpot(blobs[j]) && twins(i, j) &&
                    !nearerEye(j, i) && onlyPartner(j, i) && onlyPartner(i, j))
                    accepted[i] = true;
            }
        }
        // A pupil a few pixels across (a small face of a party photo) shows too little of the white
        // beside it to tell on which side it lies, and the lids may hide half of it: one that looks
        // like an eye at all, round or half lidded, stands where its twin lies beside it, as level
        // as a face's two eyes are, unless each shows white only towards the other, or what lies
        // midway is the white or the red of a mouth, as the two corners of a smile do. A weak spot
        // (short of the clear step, as most pupils this small are against their lids and skin)
        // stands only where the red peaks, beside a weak twin as well as a clear one, or beside
        // a red eye in full.
        std::vector<Likeness> tiny(blobs.size(), Likeness::None);
        for (size_t i = 0; i < blobs.size(); ++i)
            if (tinySpot(blobs[i]))
                tiny[i] = likeness[i] != Likeness::None ? likeness[i] : looksLikeRedEye(blobs[i], v, cuts, width, height, true);
        // A flat fleck, wider than high, unless it is the core of a round spot cut a little lower
        // (at most this many times as wide), as a pupil's is.
        auto fleck = [&](size_t q) {
            const Blob& c = blobs[q];
            const int cw = c.x1 - c.x0 + 1, ch = c.y1 - c.y0 + 1;
            if (cw <= ch) return false;
            for (size_t k = 0; k < blobs.size(); ++k) {
                const Blob& o = blobs[k];
                const int ow = o.x1 - o.x0 + 1, oh = o.y1 - o.y0 + 1;
                if (k != q && o.area > c.area && overlapping(o, c) && 2 * std::max(ow, oh) <= 3 * std::min(ow, oh) + 2 &&
                    std::max(ow, oh) <= kFleckCore * cw)
                    return false;
            }
            return true;
        };
        // A weak tiny spot stands only where the red peaks: read once for each.
        std::vector<bool> peaks(blobs.size(), false);
        for (size_t i = 0; i < blobs.size(); ++i)
            if (weak(tiny[i])) peaks[i] = redPeak(blobs[i], v, width, height);
        for (size_t i = 0; i < blobs.size(); ++i) {
            if (accepted[i] || tiny[i] == Likeness::None) continue;
            for (size_t j = 0; j < blobs.size() && !accepted[i]; ++j) {
                if (j == i || tiny[j] == Likeness::None) continue;
                const Blob &a = blobs[i], &b = blobs[j];
                const double dx = std::abs(a.sumX / a.area - b.sumX / b.area), dy = std::abs(a.sumY / a.area - b.sumY / b.area);
                if (dy > kTinyPairSlope * dx || !pairedEyes(a, b, kTinyPairNearest, kTinyPairFarthest) ||
                    !litAlike(a, b) || spotBetween(blobs, i, j))
                    continue;
                const bool iOnlyTowards = tiny[i] != Likeness::Full && tiny[i] != Likeness::BothPale &&
                                          tiny[i] != Likeness::WeakBoth && whiteTowards(blobs, tiny, i, j);
                const bool jOnlyTowards = tiny[j] != Likeness::Full && tiny[j] != Likeness::BothPale &&
                                          tiny[j] != Likeness::WeakBoth && whiteTowards(blobs, tiny, j, i);
                if (iOnlyTowards && jOnlyTowards) continue;
                // A weak fleck that leads by less than a spot's levels is skin by a brow, not a pupil,
                // and one beside a redder pixel is a fleck of skin or lip, unless its twin is a red
                // eye in full (a pupil's own rim, cut lower, may be the redder pixel); two weak spots
                // that are both where the red peaks are a small face's two pupils.
                if ((weak(tiny[i]) && (a.sumRed / a.area < kSpotLevels || (!peaks[i] && tiny[j] != Likeness::Full))) ||
                    (weak(tiny[j]) && (b.sumRed / b.area < kSpotLevels || (!peaks[j] && tiny[i] != Likeness::Full))))
                    continue;
                // Nor two flat flecks each showing white only on its side away from the other: the
                // two ends of a brow, or two flecks beyond an eye's outer corner, with skin between.
                if (!whiteTowards(blobs, tiny, i, j) && !whiteTowards(blobs, tiny, j, i) && fleck(i) && fleck(j)) continue;
                accepted[i] = !mouthBetween(a, b, v, cuts, width, height);
            }
        }
        // A spot seen red only once a lens's haze is taken off stands where the face's other eye,
        // standing too, lies behind the same glass: a haze about as thick round it. One that does
        // not, or does not stand, is no eye, nor a partner for another: the spots are weighed
        // again without it.
        bool dropped = false;
        for (size_t i = 0; i < blobs.size(); ++i) {
            if (!throughHaze[i]) continue;
            const double haze = hazeRound(blobs[i], v, width, height);
            bool behindGlass = false;
            for (size_t j = 0; j < blobs.size() && !behindGlass && accepted[i]; ++j)
                behindGlass = j != i && accepted[j] && !overlapping(blobs[i], blobs[j]) &&
                              pairedEyes(blobs[i], blobs[j], kFullPairNearest) &&
                              hazeRound(blobs[j], v, width, height) >= kHazeAlike * haze;
            if (!behindGlass) {
                likeness[i] = Likeness::None;
                throughHaze[i] = 0;
                dropped = true;
            }
        }
        if (!dropped) break;
    }
    // One pupil stands alone at several cuts of the ladder: the widest of them is reported.
    std::vector<size_t> order;
    for (size_t i = 0; i < blobs.size(); ++i)
        if (accepted[i]) order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return blobs[a].area > blobs[b].area; });
    std::vector<size_t> kept;
    for (const size_t i : order) {
        bool same = false;
        for (const size_t k : kept) same = same || overlapping(blobs[k], blobs[i]);
        if (!same) kept.push_back(i);
    }
    std::sort(kept.begin(), kept.end());
    std::vector<Blob> spots;
    for (const size_t i : kept) {
        // A high cut holds only a dull pupil's middle: its rim is the same spot cut a little
        // lower, about as large, which the correction must reach too.
        size_t widest = i;
        for (size_t k = 0; k < blobs.size(); ++k) {
            const Blob &c = blobs[k], &w = blobs[widest];
            const int side = std::max(blobs[i].x1 - blobs[i].x0, blobs[i].y1 - blobs[i].y0) + 1;
            if (c.area > w.area && c.area * 2 <= blobs[i].area * 5 &&
                std::max(c.x1 - c.x0, c.y1 - c.y0) + 1 <= side * 8 / 5 + 1 && overlapping(c, blobs[i]) && pupilHue(c))
                widest = k;
        }
        spots.push_back(blobs[widest]);
    }
    return spots;
}

// A spot found on a grid `sx` by `sy` times coarser than the one reported in.
VmReRegion regionOf(const Blob& b, double sx, double sy) {
    VmReRegion r{};
    r.left = static_cast<int32_t>(std::floor(b.x0 * sx));
    r.top = static_cast<int32_t>(std::floor(b.y0 * sy));
    r.right = static_cast<int32_t>(std::ceil((b.x1 + 1) * sx));
    r.bottom = static_cast<int32_t>(std::ceil((b.y1 + 1) * sy));
    // Pixel centres: the centre of pixel i covers i + 0.5 of the scaled grid.
    r.centreX = static_cast<int32_t>(std::lround((b.sumX / b.area + 0.5) * sx - 0.5));
    r.centreY = static_cast<int32_t>(std::lround((b.sumY / b.area + 0.5) * sy - 0.5));
    r.radius = static_cast<int32_t>(std::ceil(std::max(r.right - r.left, r.bottom - r.top) / 2.0));
    r.confidence = static_cast<int32_t>(std::min(100.0, b.sumRed / b.area));
    return r;
}

// A pupil a few pixels across in the image searched (a preview) is a spot of many more in a
// larger reference of the same scene, where its round shape and the white of the eye beside
// it can be told: where the reference is at least this many times as wide and of the same
// shape, it is searched instead,
constexpr double kFinerReference = 1.25;
// ... averaged down by whole pixels to at most this many times the image's width, as a
// pupil needs no more and a camera's photo is many times its preview.
constexpr double kFinestScan = 3.5;

// The reference averaged down `step` x `step` pixels to one, as 8-bit red-first samples.
template <bool Sixteen>
void averageDown(const VmReImage& ref, const Layout& l, int step, int w, int h, uint8_t* out) {
    const float n = static_cast<float>(step * step);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float r = 0, g = 0, b = 0;
            for (int dy = 0; dy < step; ++dy) {
                const uint8_t* row = ref.pixels + static_cast<size_t>(y * step + dy) * ref.stride;
                for (int dx = 0; dx < step; ++dx) {
                    const Rgb p = pixelOf<Sixteen>(row, x * step + dx, l);
                    r += p.r;
                    g += p.g;
                    b += p.b;
                }
            }
            uint8_t* o = out + (static_cast<size_t>(y) * w + x) * 3;
            o[0] = static_cast<uint8_t>(std::min(255.0f, r / n + 0.5f));
            o[1] = static_cast<uint8_t>(std::min(255.0f, g / n + 0.5f));
            o[2] = static_cast<uint8_t>(std::min(255.0f, b / n + 0.5f));
        }
}

// The same for 8-bit samples, summed as whole numbers row by row: the float sums above are
// exact for them while below 2^24, which `step` at most 256 keeps them.
constexpr int kWholeSumsUpTo = 256;
void averageDown8(const VmReImage& ref, const Layout& layout, int step, int w, int h, uint8_t* out) {
    const Layout l = layout;
    const float n = static_cast<float>(step * step);
    std::vector<uint32_t> sums(static_cast<size_t>(w) * 3);
    for (int y = 0; y < h; ++y) {
        std::fill(sums.begin(), sums.end(), 0u);
        for (int dy = 0; dy < step; ++dy) {
            const uint8_t* row = ref.pixels + static_cast<size_t>(y * step + dy) * ref.stride;
            uint32_t* s = sums.data();
            for (int x = 0; x < w; ++x, s += 3) {
                const uint8_t* p = row + static_cast<size_t>(x) * step * l.channels;
                for (int dx = 0; dx < step; ++dx, p += l.channels) {
                    s[0] += p[l.red];
                    s[1] += p[l.green];
                    s[2] += p[l.blue];
                }
            }
        }
        uint8_t* o = out + static_cast<size_t>(y) * w * 3;
        for (size_t i = 0; i < sums.size(); ++i)
            o[i] = static_cast<uint8_t>(std::min(255.0f, static_cast<float>(sums[i]) / n + 0.5f));
    }
}

std::vector<uint8_t> averagedDown(const VmReImage& ref, const Layout& l, int step, int& w, int& h) {
    w = ref.width / step;
    h = ref.height / step;
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3);
    if (l.sixteen) averageDown<true>(ref, l, step, w, h, out.data());
    else if (step <= kWholeSumsUpTo) averageDown8(ref, l, step, w, h, out.data());
    else averageDown<false>(ref, l, step, w, h, out.data());
    return out;
}

// Whether the reference is a finer view of the image's scene.
bool finerView(const VmReImage& image, const VmReImage& ref) {
    const double k = static_cast<double>(ref.width) / image.width;
    const double kh = static_cast<double>(ref.height) / image.height;
    // The image's sides are whole pixels: its height may be a pixel off the reference's shape.
    return k >= kFinerReference && std::abs(kh - k) <= 0.02 * k + k / image.height;
}

// The red eyes of the reference, as regions on the grid of `resultW` x `resultH`.
std::vector<VmReRegion> spotsOfReference(const VmReImage& image, const VmReImage& ref, const Layout& rl,
                                         int resultW, int resultH) {
    const double k = static_cast<double>(ref.width) / image.width;
    const int step = std::max(1, static_cast<int>(std::ceil(k / kFinestScan)));
    std::vector<Blob> spots;
    int w = ref.width, h = ref.height;
    if (step == 1) {
        spots = redEyeSpots(&ref, rl);
    } else {
        std::vector<uint8_t> pixels = averagedDown(ref, rl, step, w, h);
        VmReImage scan{};
        scan.size = sizeof scan;
        scan.width = w;
        scan.height = h;
        scan.format = VM_RE_RGB24;
        scan.stride = w * 3;
        scan.pixels = pixels.data();
        Layout sl;
        layoutOf(VM_RE_RGB24, sl);
        spots = redEyeSpots(&scan, sl);
    }
    std::vector<VmReRegion> out;
    for (const Blob& b : spots)
        out.push_back(regionOf(b, static_cast<double>(resultW) / w, static_cast<double>(resultH) / h));
    return out;
}

int32_t detect(const VmReImage* image, const VmReDetectOptions* options, VmReList* list) {
    Layout l, rl;
    if (!imageOk(image, l) || !list) return VM_RE_BAD_ARGUMENT;
    const VmReImage* reference = options ? options->reference : nullptr;
    if (reference && !imageOk(reference, rl)) return VM_RE_BAD_ARGUMENT;
    const int resultW = image->resultWidth > 0 ? image->resultWidth : image->width;
    const int resultH = image->resultHeight > 0 ? image->resultHeight : image->height;
    std::vector<VmReRegion> regions;
    if (reference && finerView(*image, *reference)) {
        regions = spotsOfReference(*image, *reference, rl, resultW, resultH);
    } else {
        for (const Blob& b : redEyeSpots(image, l))
            regions.push_back(regionOf(b, static_cast<double>(resultW) / image->width,
                                       static_cast<double>(resultH) / image->height));
    }
    for (const VmReRegion& r : regions) {
        const int32_t status = append(list, r);
        if (status != VM_RE_OK) return status;
    }
    return VM_RE_OK;
}

// A corrected pupil is dark and neutral, as a pupil without the flash's reflection is: red
// takes the darker of green and blue, and all three are darkened, each pixel in proportion to
// how pupil-red it is, so the soft rim blends into the iris and the white catchlight stays.
// Green and blue keep their texture; red never ends above them, so no violet cast is left. A
// hazy pupil behind a lens is only partly pupil-red, so the full darkening is a little deeper.
constexpr float kDarkened = 0.6f;

// The red a pixel is darkened from: above the skin round the eye (lids and a flushed face are
// red by ratio too) by this much, but at least this much below the pupil's own red, so a dull
// pupil hardly redder than the skin is still darkened in full.
constexpr float kAboveSkin = 0.1f, kBelowPupil = 0.25f;
// The share of a spot's pixels, and of its surround's, whose red the pupil and the skin are
// taken at: the reddest quarter, as the pupil's dark rim and the white of the eye are no less
// part of either.
constexpr float kRedQuantile = 0.75f;
// A pupil found a few pixels across (its radius at most this) is a blend of its red, its dark
// rim and the iris, hardly redder by ratio than the lids round it: the inner share of its
// radius below is darkened wherever it is a pupil's hue, whatever the skin's red, and a little
// deeper, as its core otherwise stays lighter than a pupil.
constexpr int kSmallPupilRadius = 4;
constexpr float kSmallPupilInner = 0.75f, kSmallPupilDarkened = 0.55f;

float quantileOf(std::vector<float>& v, float share) {
    if (v.empty()) return 0.0f;
    const size_t k = std::min(v.size() - 1, static_cast<size_t>(share * static_cast<float>(v.size())));
    std::nth_element(v.begin(), v.begin() + static_cast<ptrdiff_t>(k), v.end());
    return v[k];
}

inline float redRatio(const Rgb& p) { return p.r / std::max(8.0f, std::max(p.g, p.b)); }

int32_t correct(const VmReImage* image, const VmReRegion* first) {
    Layout l;
    if (!imageOk(image, l)) return VM_RE_BAD_ARGUMENT;
    View v(*image, l);
    std::vector<float> spot, skin;
    for (const VmReRegion* r = first; r; r = r->next) {
        // The spot's soft rim lies outside its strong core: a third of its radius of margin, and
        // three pixels at least, as a small dull pupil is found by its reddest few pixels only.
        const int margin = std::max(3, r->radius / 3 + 1);
        const float ramp = static_cast<float>(std::max(1, margin / 2));
        const float radius = static_cast<float>(std::max(1, r->radius));
        const float reach = radius + static_cast<float>(margin);
        // What lies just beyond the reach (lids, skin, the white of the eye) says how red the
        // skin round this eye is: only a red clearly above it is the pupil's own, its core and
        // its soft rim, so the lids and the iris keep their colour.
        const int outerReach = static_cast<int>(reach) + 1 + margin;
        spot.clear();
        skin.clear();
        for (int y = std::max(0, r->centreY - outerReach); y <= std::min(image->height - 1, r->centreY + outerReach); ++y)
            for (int x = std::max(0, r->centreX - outerReach); x <= std::min(image->width - 1, r->centreX + outerReach); ++x) {
                const float d = std::hypot(static_cast<float>(x - r->centreX), static_cast<float>(y - r->centreY));
                const Rgb p = v.at(x, y);
                if (d <= radius + 0.5f && pupilRed(p, 1.12f, 6.0f) > 0.0f) spot.push_back(redRatio(p));
                else if (d > reach + 1.0f && d <= static_cast<float>(outerReach) + 0.5f) skin.push_back(redRatio(p));
            }
        if (spot.empty()) continue;
        const float pupil = quantileOf(spot, kRedQuantile);
        // Behind a hazy lens the darkest of the eye is lifted: a pupil hardly red by ratio for
        // that haze is darkened from what is left once it is taken off, as it stayed too light
        // otherwise. A pupil red by a spot's ratio is darkened as it is.
        float haze = 0.0f;
        if (pupil < static_cast<float>(kSpotRatio)) {
            const float lift = lowEndAround(r->centreX, r->centreY, r->centreX, r->centreY, outerReach, image->width,
                                            image->height, false, [&](int x, int y) { return v.at(x, y); }) -
                               static_cast<float>(kUnhazedDark);
            if (lift >= kLeastHaze) haze = std::min(lift, static_cast<float>(kMostHaze));
        }
        const float around = skin.empty() ? 1.0f : quantileOf(skin, kRedQuantile);
        const float from = std::max(1.12f, std::min(around + kAboveSkin, pupil - kBelowPupil));
        // Full weight well short of the pupil's red, so its core is darkened in full.
        const float span = std::clamp(0.35f * (pupil - from), 0.05f, 0.35f);
        const bool small = r->radius <= kSmallPupilRadius;
        const float inner = small ? kSmallPupilInner * radius + 0.5f : -1.0f;
        const float darkened = small ? kSmallPupilDarkened : kDarkened;
        const int x0 = std::max(0, r->left - margin), y0 = std::max(0, r->top - margin);
        const int x1 = std::min(image->width, r->right + margin), y1 = std::min(image->height, r->bottom + margin);
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                Rgb p = v.at(x, y);
                const float d = std::hypot(static_cast<float>(x - r->centreX), static_cast<float>(y - r->centreY));
                const float near = std::clamp((reach + 0.5f - d) / ramp, 0.0f, 1.0f);
                const bool core = d <= inner;
                const float own = core ? 1.0f : std::clamp((redRatio(p) - from) / span, 0.0f, 1.0f);
                const float w = near * own * pupilRed(p, core ? 1.0f : 1.12f, 6.0f);
                if (w <= 0.0f) continue;
                // The haze is taken off within the pupil only: its soft rim blends into the iris as before.
                const float off = d <= radius ? haze : 0.0f;
                const float g = std::max(0.0f, p.g - off) * darkened, b = std::max(0.0f, p.b - off) * darkened;
                p.r += w * (std::min(g, b) - p.r);
                p.g += w * (g - p.g);
                p.b += w * (b - p.b);
                v.set(x, y, p);
            }
        }
    }
    return VM_RE_OK;
}

}  // namespace

VM_RE_EXPORT int32_t ReDetectAutoEx(const VmReImage* image, const VmReDetectOptions* options, int32_t,
                                    int32_t, int32_t, int32_t /*flags*/, VmReList* list) {
    if (options && options->size < static_cast<int32_t>(sizeof(VmReDetectOptions))) return VM_RE_BAD_ARGUMENT;
    return detect(image, options, list);
}

VM_RE_EXPORT int32_t ReCorrectRegions(const VmReImage* image, const VmReList* list, int32_t, int32_t,
                                      int32_t) {
    if (!list) return VM_RE_BAD_ARGUMENT;
    return correct(image, list->head);
}

VM_RE_EXPORT int32_t ReCorrectAuto(const VmReImage* image, int32_t, int32_t, int32_t) {
    if (!image) return VM_RE_BAD_ARGUMENT;
    VmReImage own = *image;
    own.resultWidth = 0;
    own.resultHeight = 0;
    VmReList list{};
    int32_t status = detect(&own, nullptr, &list);
    if (status == VM_RE_OK) status = correct(&own, list.head);
    freeList(&list);
    return status;
}

VM_RE_EXPORT const VmReRegion* ReListNext(const VmReList* list, const VmReRegion* previous) {
    if (!list) return nullptr;
    return previous ? previous->next : list->head;
}

VM_RE_EXPORT int32_t ReListInsert(VmReList* list, const VmReRegion* region) {
    if (!list || !region) return VM_RE_BAD_ARGUMENT;
    return append(list, *region);
}

VM_RE_EXPORT void ReListEmpty(VmReList* list) {
    if (list) freeList(list);
}
