/*
 * Prepares what the training stages learn from: simulated detector or eye-only inputs, disturbed
 * starting shapes, and level patches with the true landmarks carried into the same patch
 * coordinates. Inputs come from noise around the landmarks, a real detector run or two eye points,
 * and go into a one-face locator. A starting shape in fixed point is then written into that face's
 * fit state, and the locator's own normalisation cuts the patch from it. Random helpers draw from
 * the generator the caller passes, so the order of draws is part of the result.
 */
#include "train_support.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "fitpath.h"
#include "linalg.h"

namespace loctrain {

using namespace vmrk;

namespace {

// Image points (pixels) into a level patch (1/1024 pixel) by the inverse of the frame's way back.
struct PatchMap {
    // Maps pixels to pixels, because the fit divides both sides by 1024. It is usable only once ok
    // is set.
    double a[4] = {1, 0, 0, 1}, b[2] = {0, 0};  // patch = a (image - b)
    bool ok = false;
};
// Recovers the frame's affine map by sending known points through mapShapeToImage, so the frame's
// layout need not be known here, then inverts it.
PatchMap inverseFrame(int32_t roll, const PatchFrame& frame, int32_t side) {
    int32_t probe[124], back[124];
    // The probes form a grid 8 wide with 12-pixel steps; point 13, for example, sits at (60, 12).
    // Spreading them over both axes keeps the normal equations solvable without a ridge.
    for (int k = 0; k < 62; ++k) probe[2 * k] = (k % 8) * 12 * 1024, probe[2 * k + 1] = (k / 8) * 12 * 1024;
    mapShapeToImage(roll, probe, back, &frame, side);
    // Least squares affine back = M probe + c.
    double S[3][3] = {}, Tx[3] = {}, Ty[3] = {};
    for (int k = 0; k < 62; ++k) {
        const double v[3] = {probe[2 * k] / 1024.0, probe[2 * k + 1] / 1024.0, 1};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) S[i][j] += v[i] * v[j];
            Tx[i] += v[i] * back[2 * k] / 1024.0;
            Ty[i] += v[i] * back[2 * k + 1] / 1024.0;
        }
    }
    std::vector<double> A(9);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) A[size_t(i * 3 + j)] = S[i][j];
    // Each solution holds two matrix coefficients and then the offset, so mx[2] and my[2] become
    // b.
    const std::vector<double> mx = solveRidge(A, {Tx[0], Tx[1], Tx[2]}, 3, 0);
    const std::vector<double> my = solveRidge(A, {Ty[0], Ty[1], Ty[2]}, 3, 0);
    PatchMap m;
    const double det = mx[0] * my[1] - mx[1] * my[0];
    // A collapsed frame has no inverse; ok stays false and cutLevel gives up on the sample.
    if (std::fabs(det) < 1e-12) return m;
    m.a[0] = my[1] / det, m.a[1] = -mx[1] / det, m.a[2] = -my[0] / det, m.a[3] = mx[0] / det;
    m.b[0] = mx[2], m.b[1] = my[2];
    m.ok = true;
    return m;
}
Pt toPatch(const PatchMap& m, Pt p) {
    const double x = p.x - m.b[0], y = p.y - m.b[1];
    return {m.a[0] * x + m.a[1] * y, m.a[2] * x + m.a[3] * y};
}

}  // namespace

// Throws on a missing table, so callers can use the reference without a null test.
locpack::Table& table(locpack::Pack& p, const std::string& name) {
    locpack::Table* t = p.find(name);
    if (!t) throw locpack::PackError("the pack lacks " + name);
    return *t;
}

const locpack::Table& table(const locpack::Pack& p, const std::string& name) {
    const locpack::Table* t = p.find(name);
    if (!t) throw locpack::PackError("the pack lacks " + name);
    return *t;
}

// Rounds before clamping to the symmetric range; in the default rounding mode ties go to even, so
// 2.5 becomes 2.
int64_t clamp32(double v, int64_t limit) {
    const double r = std::nearbyint(v);
    return int64_t(std::clamp(r, -double(limit), double(limit)));
}

// The models go in before the face is added. When creation fails loc is null, and face is assigned
// only if addFace succeeds, so test face before use.
OneFace::OneFace(const PackModels& models, const LocatorFaceInput& in, int32_t levelCount) {
    LocatorConfig config{12, 0, levelCount};
    if (createLandmarkLocator(defaultRetouchAllocator(), &config, &loc) != 0) loc = nullptr;
    if (!loc) return;
    models.install(loc);
    if (loc->ops->addFace(loc, &in) == 0) face = loc->faces->head;
}

OneFace::~OneFace() {
    if (loc) loc->ops->release(loc);
}

// Borrows the pixels without copying: the vector must outlive the descriptor and keep its storage.
// Rows are packed, so the stride equals the side.
ImageDescriptor greyDescriptor(const std::vector<uint8_t>& pixels, int32_t side) {
    ImageDescriptor d{};
    d.format = kFmtGrey;
    d.width = uint32_t(side);
    d.height = uint32_t(side);
    d.planes[0].stride = side;
    d.planes[0].data = const_cast<uint8_t*>(pixels.data());
    return d;
}

// The landmarks must already be in the enlarged image's coordinates. Position noise is a share of
// the eye distance, while the box size always varies by 5 percent.
LocatorFaceInput noisyInput(const Shape68& t, int scale, facetrain::Rng& rng, double noise) {
    const double ed = labelEyeDistance(t);
    LocatorFaceInput in{};
    in.size = int32_t(sizeof(LocatorFaceInput));
    // The undisturbed box is centred: at scale 2 it starts at 48 and is 160 wide in a 256-pixel
    // image.
    const double side = 80.0 * scale, x0 = 24.0 * scale;
    const double boxShift = noise * ed;
    in.boxX = int32_t(std::lround(x0 + rng.normal() * boxShift));
    in.boxY = int32_t(std::lround(x0 + rng.normal() * boxShift));
    in.boxWidth = in.boxHeight = int32_t(std::lround(side * (1 + 0.05 * rng.normal())));
    const Pt a = labelEye(t, 0), b = labelEye(t, 1);
    const Pt m{(t[48].x + t[54].x) / 2, (t[48].y + t[54].y) / 2};
    in.eye1X = int32_t(std::lround(a.x + rng.normal() * noise * ed));
    in.eye1Y = int32_t(std::lround(a.y + rng.normal() * noise * ed));
    in.eye2X = int32_t(std::lround(b.x + rng.normal() * noise * ed));
    in.eye2Y = int32_t(std::lround(b.y + rng.normal() * noise * ed));
    in.mouthX = int32_t(std::lround(m.x + rng.normal() * noise * ed));
    in.mouthY = int32_t(std::lround(m.y + rng.normal() * noise * ed));
    in.faceId = 1;
    return in;
}

// Each worker has its own detector and each face its own slot, so results keep the order of the
// faces. A face that is not detected or not converted keeps an all-zero input.
std::vector<LocatorFaceInput> detectedInputs(const std::vector<TrainFace>& faces, int k, int threads) {
    std::vector<LocatorFaceInput> out(faces.size());
    std::vector<std::unique_ptr<Detector>> detectors(size_t(std::max(1, threads)));
    for (auto& d : detectors) d = std::make_unique<Detector>();
    parallelFor(faces.size(), threads, [&](size_t i, int w) {
        const TrainFace& f = faces[i];
        const std::vector<uint8_t> img = k == 1 ? f.crop : enlarge(f.crop, 128, 128, k);
        const GreyView view{img.data(), 128 * k, 128 * k};
        Pt c{64.0 * k, 64.0 * k};
        const Detection d = detectors[size_t(w)]->detect(view, c);
        if (!d.found) return;
        LocatorFaceInput in{};
        if (locatorInputFromFace(&d.face, 128 * k, locatorWorkingLongest(128 * k, 128 * k), &in) == 0)
            out[i] = in;
    });
    return out;
}

LocatorFaceInput jittered(LocatorFaceInput in, facetrain::Rng& rng, double pixels) {
    auto move = [&](int32_t& x, int32_t& y) {
        // A point with a zero coordinate is left alone and draws nothing. Moved coordinates stop
        // at 1, so jitter cannot produce such a zero.
        if (x == 0 || y == 0) return;
        x = std::max(1, int32_t(std::lround(x + rng.normal() * pixels)));
        y = std::max(1, int32_t(std::lround(y + rng.normal() * pixels)));
    };
    move(in.eye1X, in.eye1Y);
    move(in.eye2X, in.eye2Y);
    move(in.mouthX, in.mouthY);
    move(in.boxX, in.boxY);
    return in;
}

// Scales about pixel centres: with k = 2, coordinate 0 becomes 0.5, the middle of the two pixels
// it turns into.
Shape62 scaled(const Shape62& s, int k) {
    Shape62 o;
    for (size_t i = 0; i < 62; ++i) o[i] = {(s[i].x + 0.5) * k - 0.5, (s[i].y + 0.5) * k - 0.5};
    return o;
}
Shape68 scaled68(const Shape68& s, int k) {
    Shape68 o;
    for (size_t i = 0; i < 68; ++i) o[i] = {(s[i].x + 0.5) * k - 0.5, (s[i].y + 0.5) * k - 0.5};
    return o;
}

// Needs a face that was added successfully and 124 interleaved coordinates. Failures return before
// ok is set, with the buffers already sized.
LevelCut cutLevel(OneFace& of, const ImageDescriptor& image, const int32_t* imagePoints,
                  const int32_t* patchMean, int level, const Shape62& truth) {
    LevelCut c;
    const int32_t side = kSide[level];
    c.patch.assign(size_t(side) * size_t(side), 0);
    c.points.assign(124, 0);
    // Overwrites the face's fitted shape, so the patch is cut around the caller's points and
    // earlier results in that state are lost.
    std::memcpy(of.face->fitState->fittedPoints, imagePoints, 124 * sizeof(int32_t));
    PatchFrame frame{};
    if (normaliseFacePatch(of.face, &image, side, c.patch.data(), c.points.data(), &frame, patchMean,
                           level) != 0)
        return c;
    const PatchMap m = inverseFrame(of.face->input.roll, frame, side);
    if (!m.ok) return c;
    for (size_t k = 0; k < 62; ++k) c.truth[k] = toPatch(m, truth[k]);
    c.ok = true;
    return c;
}

std::vector<int32_t> toFixed(const Shape62& s) {
    std::vector<int32_t> v(124);
    for (size_t k = 0; k < 62; ++k)
        v[2 * k] = int32_t(std::lround(s[k].x * 1024)), v[2 * k + 1] = int32_t(std::lround(s[k].y * 1024));
    return v;
}

// Turns (radians) and scales the shape about its centroid, then adds one common shift and separate
// jitter per coordinate, both in pixels.
void perturb(std::vector<int32_t>& pts, facetrain::Rng& rng, double shift, double turn, double scale,
             double jitter) {
    double cx = 0, cy = 0;
    for (int k = 0; k < 62; ++k) cx += pts[size_t(2 * k)] / 62.0, cy += pts[size_t(2 * k + 1)] / 62.0;
    const double a = rng.normal() * turn, s = 1 + rng.normal() * scale;
    const double dx = rng.normal() * shift * 1024, dy = rng.normal() * shift * 1024;
    const double ca = std::cos(a) * s, sa = std::sin(a) * s;
    for (int k = 0; k < 62; ++k) {
        const double x = pts[size_t(2 * k)] - cx, y = pts[size_t(2 * k + 1)] - cy;
        pts[size_t(2 * k)] = int32_t(std::lround(cx + ca * x - sa * y + dx + rng.normal() * jitter * 1024));
        pts[size_t(2 * k + 1)] =
            int32_t(std::lround(cy + sa * x + ca * y + dy + rng.normal() * jitter * 1024));
    }
}

VMR_FACE faceFromEyes(Pt eyeA, Pt eyeB) {
    // The platform's arithmetic (single precision), from the whole-pixel eye points it keeps.
    VMR_FACE f{};
    f.id = 1;
    f.leftEye = {int32_t(std::lround(eyeA.x)), int32_t(std::lround(eyeA.y))};
    f.rightEye = {int32_t(std::lround(eyeB.x)), int32_t(std::lround(eyeB.y))};
    const float dx = float(f.rightEye.x) - float(f.leftEye.x);
    const float dy = float(f.leftEye.y) - float(f.rightEye.y);
    // Image y grows downwards, so dy is positive when the second eye is higher. A rise of 30
    // degrees gives about -30; an equal fall gives 330 and then about 30.
    float a = std::atan2(dy, dx) * (360.0f / 6.2831853f);
    if (a < 0) a += 360.0f;
    f.rollAngle = int32_t(a <= 180.0f ? -a : 360.0f - a);
    const float s = 2.2f * std::sqrt(dx * dx + dy * dy);
    // The box centre lies half an eye distance from the eyes' midpoint, at right angles to the eye
    // line. Eyes at (44, 60) and (84, 60) give centre (64, 80), side 88 and corner (20, 36).
    const float cx = float(f.leftEye.x) + (dx + dy) / 2.0f;
    const float cy = float(f.leftEye.y) - (dy - dx) / 2.0f;
    f.faceRect = {int32_t(cx - s / 2.0f), int32_t(cy - s / 2.0f), int32_t(s), int32_t(s)};
    return f;
}

// Uses the same conversion as detectedInputs, so eye-only faces and detected ones reach the
// locator in one form.
LocatorFaceInput inputFromEyes(Pt eyeA, Pt eyeB, int32_t width, int32_t height) {
    const VMR_FACE f = faceFromEyes(eyeA, eyeB);
    LocatorFaceInput in{};
    locatorInputFromFace(&f, std::max(width, height), locatorWorkingLongest(width, height), &in);
    return in;
}

}  // namespace loctrain
