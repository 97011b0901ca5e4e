// What a face retouch did to a photo, measured from two saves of it (before: every face feature
// off; after: the features under test on): where on and around each face pixels changed, how
// much of the skin's fine texture is kept, and whether the difference image has hard edges that
// the photo itself does not explain. Plain 8-bit RGB buffers in, no Qt, so the evaluation tool
// and any test that retouches a picture share one implementation.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace retouchmetrics {

// Interleaved 8-bit R, G, B; rows `stride` bytes apart.
struct RgbView {
    int width = 0, height = 0;
    size_t stride = 0;
    const uint8_t* pixels = nullptr;
    const uint8_t* at(int x, int y) const { return pixels + size_t(y) * stride + size_t(x) * 3; }
};

struct Point {
    double x = 0, y = 0;
};

// A mask over a window of the photo (x0, y0, width, height), in photo coordinates.
struct Mask {
    int x0 = 0, y0 = 0, width = 0, height = 0;
    std::vector<uint8_t> bits;
    Mask() = default;
    Mask(int x, int y, int w, int h) : x0(x), y0(y), width(w), height(h), bits(size_t(w) * size_t(h), 0) {}
    bool at(int x, int y) const {
        x -= x0, y -= y0;
        return x >= 0 && y >= 0 && x < width && y < height && bits[size_t(y) * size_t(width) + size_t(x)];
    }
    void set(int x, int y) {
        x -= x0, y -= y0;
        if (x >= 0 && y >= 0 && x < width && y < height) bits[size_t(y) * size_t(width) + size_t(x)] = 1;
    }
    size_t count() const;
};

// Sets every pixel of `m` whose centre lies inside the polygon or within `grow` pixels of its
// outline.
void fillPolygon(Mask& m, const std::vector<Point>& polygon, double grow = 0);
// Sets every pixel whose centre lies inside the ellipse (semi-axes a along the unit direction
// (ux, uy), b across it).
void fillEllipse(Mask& m, Point centre, double a, double b, double ux = 1, double uy = 0);

// What the truth file tells of one face: its face square, the labelled eye centres (image-left
// first) when known, and the 68 labelled points in photo pixels when known (jaw 0-16, brows
// 17-26, nose 27-35, eyes 36-47, outer lip 48-59, inner lip 60-67).
struct FaceTruth {
    double x = 0, y = 0, w = 0, h = 0;
    bool hasEyes = false;
    Point eyeL, eyeR;
    std::vector<Point> landmarks;
};

// A feature's own zone: where it is meant to change pixels.
enum class Zone { Skin, Eyes, Mouth };

// The zones of one face, all over the same window (the face square grown 2.5 times about its
// middle, clipped to the photo).
struct FaceZones {
    Mask face;      // the face: jaw line and forehead (an ellipse in the square without points)
    Mask grown;     // the face grown by a fifth about its middle
    Mask eyes;      // each eye with its lids, brow and the skin below it
    Mask eyeBalls;  // inside each eye's contour
    Mask mouth;     // the lips and a margin round them
    Mask lips;      // inside the outer lip contour
    bool hasParts = false;  // eyes and mouth placed (from points or labelled eyes); profiles: not
};
FaceZones zonesOf(const FaceTruth& t, int photoWidth, int photoHeight);

// The figures of one face.
struct FaceFigures {
    size_t facePixels = 0;
    double changedShare = 0;        // face pixels changed by more than 10 levels (any channel)
    double meanChange = 0;          // mean change over the face, levels (largest channel)
    double outsideZoneShare = 0;    // face pixels outside the features' own zones changed by > 10, of
                                    // the face's pixels; NaN when the face has no parts placed
    double textureKept = 0;         // 5th percentile over 16 x 16 cells of the face of luma high-pass
                                    // energy after / before; NaN with fewer than 4 textured cells
    size_t textureCells = 0;        // the cells it is over
    double textureKeptMoved = 0;    // the same with each after cell compared with the before image
                                    // where its content came from (textureKeptMoved)
    double largestStep = 0;         // hard edges: the largest step of the difference image over
                                    // the grown face beyond the photo's own step there, levels
                                    // (see largestStep)
    double outsideFaceShare = 0;    // pixels round the face outside every grown face changed by
                                    // more than 10 levels, of those pixels
    size_t outsideFacePixels = 0;   // how many
    int outsideFaceMost = 0;        // their largest change, levels
};

// `others`: the other faces of the photo, whose grown faces do not count as outside this one.
FaceFigures measureFace(const RgbView& before, const RgbView& after, const FaceZones& zones,
                        const std::vector<Zone>& own, const std::vector<const FaceZones*>& others = {});

// The parts, for tests and for callers with masks of their own.
constexpr int kChangedLevels = 10;  // a change above this is a visible one
constexpr int kCell = 16;           // texture cells
// Luma high-pass energy kept (after / before) over the 16 x 16 cells lying wholly in `region`
// whose mean squared high-pass before is at least kFlatEnergy; the `quantile` of the ratios.
constexpr double kFlatEnergy = 1.0;
double textureKept(const RgbView& before, const RgbView& after, const Mask& region, double quantile = 0.05,
                   size_t* cells = nullptr);
// The same with the motion of a warp allowed for. A warp carries creases and pores from one fixed
// cell into the next, which the fixed cells read as texture lost in one and gained in another. So
// each cell's energy after is compared with the before image's energy where the cell's content
// came from: each kMatchBlock-square quarter of the cell is matched on its own (a warp's move
// changes across a cell beside the jaw), at the whole-pixel offset within `reach` pixels either
// way whose luma differs least (sum of squares; the nearer offset on a tie). Cells flat before
// at those places do not count.
constexpr int kMatchReach = 12, kMatchBlock = 8;
double textureKeptMoved(const RgbView& before, const RgbView& after, const Mask& region, double quantile = 0.05,
                        size_t* cells = nullptr, int reach = kMatchReach);
// Hard edges: at each pixel of `region`, the difference between the means of the difference
// image (after - before, per channel) over the two windows beside it, kStepAcross pixels across
// and 2 kStepAlong + 1 along (left and right, above and below; the larger, over the channels), less
// the largest such step of the photo before within kStepReach pixels; the largest over the
// region, at least 0. Long windows average the skin's grain away, so a cut edge reads nearly its
// height and a change feathered over F pixels about 7.5 / F of it; the photo's own step keeps an
// edge the retouch follows (teeth, lips, a pupil) from counting.
constexpr int kStepAcross = 4, kStepAlong = 7, kStepReach = 2;
double largestStep(const RgbView& before, const RgbView& after, const Mask& region);

// A profile face as the editor hands it on, against two saves (before: every face feature off;
// after: the eye features on): whether one of its two eye points lies on the eye the view
// shows, and what changed where the hidden eye's point sits. The visible eye is the labelled
// one (the mean of landmarks 36-41 or 42-47 on the side the nose points to when the face has
// 68 points, else the labelled eye on that side), its width the distance between that eye's
// corners (without points: a fifth of the face square). The point on the eye is the nearer
// one to it; without a label, the point on the nose's side. The hidden eye's place: a disk of
// radius kHiddenReach face squares round the other point, less the disk of that radius round
// the visible eye.
constexpr double kOnEyeWidths = 0.25;  // a point this near the visible eye (in eye widths) lies on it
constexpr double kHiddenReach = 0.12;  // an eye's reach in face squares (0.3 of a frontal eye distance)
struct ProfileEyeFigures {
    bool labelled = false;      // the visible eye's place is known
    double pointDistance = NAN; // the nearer point's distance from it, in eye widths
    bool pointOnEye = false;    // within kOnEyeWidths
    size_t hiddenPixels = 0;    // pixels of the hidden eye's place
    size_t hiddenChanged = 0;   // of those, changed (any channel, any amount)
    int hiddenMost = 0;         // their largest change, levels
};
// `noseLeft`: the nose points to the image's left. `points`: the face's two eye points
// (image-left first), photo pixels.
ProfileEyeFigures measureProfileEyes(const RgbView& before, const RgbView& after, const FaceTruth& t, bool noseLeft,
                                     const Point points[2]);

// The 68 labelled points of the unaligned crops (the `U` rows of the bundle's landmarks.tsv) by
// face id; throws std::runtime_error when the file cannot be read.
std::map<long, std::vector<Point>> readCropLandmarks(const std::string& file);
// Those points on the photo, from the face square the crop was cut round (it spans [24, 104)
// of the 128-pixel crop).
std::vector<Point> cropToPhoto(const std::vector<Point>& crop, double x, double y, double w, double h);

}  // namespace retouchmetrics
