// The learned step that moves eye points onto the eyes, and its fitting.
#include "vmplat/core/EyeRefiner.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "GradientCells.h"

namespace vmplat {

using namespace eyerefine;

namespace {

constexpr int kHalfWindow = kCells * kCell / 2;  // frame pixels from a candidate to its window's edge
constexpr int kR = kReachPx + kHalfWindow;       // the gradient grid reaches this far from the start
constexpr int kM = 2 * kR + 1;                   // gradient grid side
constexpr int kS = kM + 2;                       // sampled side (one more pixel each way for gradients)
constexpr int kI = kM + 1;                       // integral image side
constexpr int kPlanes = kBins + 1;               // orientation bins, then brightness
constexpr int kDims = kFeatureCount + 1;         // with the bias
constexpr double kPi = 3.14159265358979323846;

// A frame on the image: its origin (the start point) and its two axes in image pixels per
// frame pixel, the first along the eye line towards the other eye, the second down the face.
struct Frame {
    double px = 0, py = 0, ux = 0, uy = 0, vx = 0, vy = 0;
};

using gradientcells::bilinear;

// The frame's pixels around its origin, averaged over each frame pixel's footprint when the
// frame is coarser than the image (at most 16 taps a side: beyond that a sparse average).
void sampleFrame(const GreyView& im, const Frame& f, float* out) {
    const double scale = std::hypot(f.ux, f.uy);
    const int taps = std::clamp(static_cast<int>(std::ceil(scale)), 1, 16);
    for (int j = 0; j < kS; ++j)
        for (int i = 0; i < kS; ++i) {
            const double u = i - (kR + 1), v = j - (kR + 1);
            double sum = 0;
            for (int b = 0; b < taps; ++b)
                for (int a = 0; a < taps; ++a) {
                    const double du = u + (a + 0.5) / taps - 0.5, dv = v + (b + 0.5) / taps - 0.5;
                    sum += bilinear(im, f.px + du * f.ux + dv * f.vx, f.py + du * f.uy + dv * f.vy);
                }
            out[j * kS + i] = static_cast<float>(sum / (taps * taps));
        }
}

// Integral images of the gradient magnitude by orientation bin, and of the brightness.
struct Maps {
    std::vector<double> integral = std::vector<double>(static_cast<std::size_t>(kPlanes) * kI * kI, 0.0);
    double sum(int plane, int x0, int y0, int x1, int y1) const {
        const double* p = integral.data() + static_cast<std::size_t>(plane) * kI * kI;
        return p[y1 * kI + x1] - p[y0 * kI + x1] - p[y1 * kI + x0] + p[y0 * kI + x0];
    }
};

void buildMaps(const float* s, Maps& m) {
    gradientcells::orientationIntegrals(s, kS, kM, kM, kBins, m.integral.data());
}

// The features of the window around a candidate (offsets from the start, frame pixels, at
// most kReachPx each way): per cell the square roots of its orientation sums, the whole set
// scaled to unit length (so contrast and lighting drop out), then the cells' brightness
// relative to the window's.
void featuresAt(const Maps& m, int ou, int ov, float* phi) {
    double norm = 0;
    double bright[kCells * kCells];
    for (int ky = 0; ky < kCells; ++ky)
        for (int kx = 0; kx < kCells; ++kx) {
            const int x0 = ou - kHalfWindow + kCell * kx + kR, y0 = ov - kHalfWindow + kCell * ky + kR;
            const int c = ky * kCells + kx;
            for (int b = 0; b < kBins; ++b) {
                const double v = std::sqrt(std::max(0.0, m.sum(b, x0, y0, x0 + kCell, y0 + kCell)));
                phi[c * kBins + b] = static_cast<float>(v);
                norm += v * v;
            }
            bright[c] = m.sum(kBins, x0, y0, x0 + kCell, y0 + kCell) / (kCell * kCell);
        }
    const double scale = 1.0 / (std::sqrt(norm) + 1e-3);
    for (int i = 0; i < kCells * kCells * kBins; ++i) phi[i] = static_cast<float>(phi[i] * scale);
    double mean = 0, sq = 0;
    for (double b : bright) mean += b;
    mean /= kCells * kCells;
    for (double b : bright) sq += (b - mean) * (b - mean);
    // Flat surroundings (a spread of a few levels) keep their small differences small.
    const double sd = std::max(4.0, std::sqrt(sq / (kCells * kCells)));
    for (int c = 0; c < kCells * kCells; ++c)
        phi[kCells * kCells * kBins + c] = static_cast<float>((bright[c] - mean) / sd / kCells);
}

// The frame of one eye: unit axes along the pair (towards the other eye, so the image-right
// eye's frame is the mirror of the image-left one's) and down, scaled to the eye distance.
Frame frameFor(double x, double y, double ex, double ey, double eyeDistance, bool mirrored) {
    const double s = eyeDistance / kFramePx, m = mirrored ? -1.0 : 1.0;
    Frame f;
    f.px = x, f.py = y;
    f.ux = m * ex * s, f.uy = m * ey * s;
    f.vx = -ey * s, f.vy = ex * s;
    return f;
}

// Each model's answer at every candidate within reach, row by row over [-kReachPx, kReachPx]^2
// (candidates beyond the disk are left at minus infinity). The fit's inner choice scores one
// start under every ridge strength: each candidate's features are read once for all of them.
void scoreMaps(const EyeRefinerModel* const* models, std::size_t count, const Maps& maps, std::vector<double>* out) {
    constexpr int side = 2 * kReachPx + 1;
    for (std::size_t m = 0; m < count; ++m) out[m].assign(side * side, -INFINITY);
    float phi[kFeatureCount];
    for (int ov = -kReachPx; ov <= kReachPx; ++ov)
        for (int ou = -kReachPx; ou <= kReachPx; ++ou) {
            if (ou * ou + ov * ov > kReachPx * kReachPx) continue;
            featuresAt(maps, ou, ov, phi);
            for (std::size_t m = 0; m < count; ++m) {
                if (!models[m]) continue;
                const std::vector<float>& w = models[m]->weights;
                double s = w[kFeatureCount];
                for (int i = 0; i < kFeatureCount; ++i) s += double(w[i]) * phi[i];
                out[m][(ov + kReachPx) * side + ou + kReachPx] = s;
            }
        }
}

// The best candidate under the pull, refined between pixels by a parabola each way; with
// `answer`, the model's own answer there.
void bestOffset(const std::vector<double>& score, double pull, double* ou, double* ov, double* answer = nullptr) {
    constexpr int side = 2 * kReachPx + 1;
    auto held = [&](int u, int v) {
        if (u < -kReachPx || u > kReachPx || v < -kReachPx || v > kReachPx) return -double(INFINITY);
        const double s = score[(v + kReachPx) * side + u + kReachPx];
        return s - pull * double(u * u + v * v) / (kFramePx * kFramePx);
    };
    int bu = 0, bv = 0;
    double best = held(0, 0);
    for (int v = -kReachPx; v <= kReachPx; ++v)
        for (int u = -kReachPx; u <= kReachPx; ++u)
            if (const double h = held(u, v); h > best) best = h, bu = u, bv = v;
    auto vertex = [](double a, double b, double c) {
        const double den = a - 2 * b + c;
        if (!std::isfinite(a) || !std::isfinite(c) || den >= 0) return 0.0;
        return std::clamp(0.5 * (a - c) / den, -0.5, 0.5);
    };
    *ou = bu + vertex(held(bu - 1, bv), best, held(bu + 1, bv));
    *ov = bv + vertex(held(bu, bv - 1), best, held(bu, bv + 1));
    if (answer) *answer = score[(bv + kReachPx) * side + bu + kReachPx];
}

struct PairFrames {
    double d = 0, ex = 0, ey = 0;
};

bool pairFrames(const double* eyes, PairFrames* p) {
    const double dx = eyes[2] - eyes[0], dy = eyes[3] - eyes[1];
    p->d = std::hypot(dx, dy);
    // A pair a few pixels apart holds no eye to read.
    if (!(p->d >= 6.0) || !std::isfinite(p->d)) return false;
    p->ex = dx / p->d, p->ey = dy / p->d;
    return true;
}

// The score maps of both eyes of a pair.
// The score maps of both eyes of a pair under each of `count` models (a null model gets none):
// scores[k * count + m] is eye k's map under model m.
bool pairScoresEach(const EyeRefinerModel* const* models, std::size_t count, const GreyView& image, const double* eyes,
                    PairFrames* pf, Frame frames[2], std::vector<double>* scores) {
    if (!pairFrames(eyes, pf)) return false;
    std::vector<float> samples(static_cast<std::size_t>(kS) * kS);
    Maps maps;
    for (int k = 0; k < 2; ++k) {
        frames[k] = frameFor(eyes[2 * k], eyes[2 * k + 1], pf->ex, pf->ey, pf->d, k == 1);
        sampleFrame(image, frames[k], samples.data());
        buildMaps(samples.data(), maps);
        scoreMaps(models, count, maps, scores + static_cast<std::size_t>(k) * count);
    }
    return true;
}

bool pairScores(const EyeRefinerModel& model, const GreyView& image, const double* eyes, PairFrames* pf,
                Frame frames[2], std::vector<double> scores[2]) {
    const EyeRefinerModel* one = &model;
    return pairScoresEach(&one, 1, image, eyes, pf, frames, scores);
}

bool movedPair(const double* eyes, const PairFrames& pf, const Frame frames[2], const std::vector<double> scores[2],
               double pull, double* out, double* answers = nullptr) {
    double moved[4], said[2];
    for (int k = 0; k < 2; ++k) {
        double ou = 0, ov = 0;
        bestOffset(scores[k], pull, &ou, &ov, &said[k]);
        moved[2 * k] = eyes[2 * k] + ou * frames[k].ux + ov * frames[k].vx;
        moved[2 * k + 1] = eyes[2 * k + 1] + ou * frames[k].uy + ov * frames[k].vy;
    }
    const double along = (moved[2] - moved[0]) * pf.ex + (moved[3] - moved[1]) * pf.ey;
    const double apart = std::hypot(moved[2] - moved[0], moved[3] - moved[1]);
    if (along <= 0 || apart < 0.5 * pf.d || apart > 1.5 * pf.d) return false;
    std::copy(moved, moved + 4, out);
    if (answers) answers[0] = said[0], answers[1] = said[1];
    return true;
}

std::mutex& modelMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<const EyeRefinerModel>& modelSlot() {
    static std::shared_ptr<const EyeRefinerModel> slot;
    return slot;
}

// ---- fitting ----------------------------------------------------------------------------------

struct Random {
    std::uint64_t state;
    explicit Random(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    double normal() {
        const double a = std::max(1e-12, uniform()), b = uniform();
        return std::sqrt(-2 * std::log(a)) * std::cos(2 * kPi * b);
    }
};

// Where the eye search leaves a point, in eye distances from the label: mostly a little off
// (the search's typical miss is about 0.06 each way), now and then on the brow, the lid's
// corner or beside the eye, up to the refiner's reach.
void startOff(Random& r, double* ox, double* oy) {
    if (r.uniform() < 0.85) {
        *ox = 0.06 * r.normal(), *oy = 0.06 * r.normal();
    } else {
        const double a = r.uniform(0, 2 * kPi), rad = 0.45 * std::sqrt(r.uniform());
        *ox = rad * std::cos(a), *oy = rad * std::sin(a);
    }
}

void blurInPlace(float* s, double sigma) {
    if (sigma < 0.2) return;
    const int r = static_cast<int>(std::ceil(2.5 * sigma));
    std::vector<double> k(static_cast<std::size_t>(2 * r + 1));
    double total = 0;
    for (int i = -r; i <= r; ++i) total += k[static_cast<std::size_t>(i + r)] = std::exp(-0.5 * i * i / (sigma * sigma));
    for (double& v : k) v /= total;
    std::vector<float> tmp(static_cast<std::size_t>(kS) * kS);
    for (int pass = 0; pass < 2; ++pass) {
        for (int y = 0; y < kS; ++y)
            for (int x = 0; x < kS; ++x) {
                double acc = 0;
                for (int i = -r; i <= r; ++i) {
                    const int xx = std::clamp(pass == 0 ? x + i : x, 0, kS - 1);
                    const int yy = std::clamp(pass == 0 ? y : y + i, 0, kS - 1);
                    acc += k[static_cast<std::size_t>(i + r)] * s[yy * kS + xx];
                }
                tmp[static_cast<std::size_t>(y) * kS + x] = static_cast<float>(acc);
            }
        std::copy(tmp.begin(), tmp.end(), s);
    }
}

// Normal equations of the rows of one inner fold.
struct Normal {
    std::vector<double> xtx = std::vector<double>(static_cast<std::size_t>(kDims) * kDims, 0.0);
    std::vector<double> xty = std::vector<double>(kDims, 0.0);
    std::size_t rows = 0;
    void add(const float* phi, double target) {
        double x[kDims];
        for (int i = 0; i < kFeatureCount; ++i) x[i] = phi[i];
        x[kFeatureCount] = 1.0;
        for (int i = 0; i < kDims; ++i) {
            xty[i] += x[i] * target;
            double* row = xtx.data() + static_cast<std::size_t>(i) * kDims;
            for (int j = 0; j <= i; ++j) row[j] += x[i] * x[j];
        }
        ++rows;
    }
    void merge(const Normal& o) {
        for (std::size_t i = 0; i < xtx.size(); ++i) xtx[i] += o.xtx[i];
        for (int i = 0; i < kDims; ++i) xty[i] += o.xty[i];
        rows += o.rows;
    }
};

// Ridge weights from the normal equations (lower triangle filled), by Cholesky.
std::vector<float> solveRidge(const Normal& n, double ridge) {
    std::vector<double> a(n.xtx);
    for (int i = 0; i < kDims; ++i)
        for (int j = 0; j < i; ++j) a[static_cast<std::size_t>(j) * kDims + i] = a[static_cast<std::size_t>(i) * kDims + j];
    double trace = 0;
    for (int i = 0; i < kFeatureCount; ++i) trace += a[static_cast<std::size_t>(i) * kDims + i];
    const double lambda = ridge * trace / kFeatureCount;
    for (int i = 0; i < kFeatureCount; ++i) a[static_cast<std::size_t>(i) * kDims + i] += lambda;
    a[static_cast<std::size_t>(kFeatureCount) * kDims + kFeatureCount] += 1e-9 * (1 + trace);
    for (int j = 0; j < kDims; ++j) {
        double diag = a[static_cast<std::size_t>(j) * kDims + j];
        for (int k = 0; k < j; ++k) diag -= a[static_cast<std::size_t>(j) * kDims + k] * a[static_cast<std::size_t>(j) * kDims + k];
        if (!(diag > 0)) throw std::runtime_error("eye refiner: the fitting's equations are singular");
        const double l = std::sqrt(diag);
        a[static_cast<std::size_t>(j) * kDims + j] = l;
        for (int i = j + 1; i < kDims; ++i) {
            double v = a[static_cast<std::size_t>(i) * kDims + j];
            for (int k = 0; k < j; ++k) v -= a[static_cast<std::size_t>(i) * kDims + k] * a[static_cast<std::size_t>(j) * kDims + k];
            a[static_cast<std::size_t>(i) * kDims + j] = v / l;
        }
    }
    std::vector<double> z(kDims), w(kDims);
    for (int i = 0; i < kDims; ++i) {
        double v = n.xty[i];
        for (int k = 0; k < i; ++k) v -= a[static_cast<std::size_t>(i) * kDims + k] * z[k];
        z[i] = v / a[static_cast<std::size_t>(i) * kDims + i];
    }
    for (int i = kDims - 1; i >= 0; --i) {
        double v = z[i];
        for (int k = i + 1; k < kDims; ++k) v -= a[static_cast<std::size_t>(k) * kDims + i] * w[k];
        w[i] = v / a[static_cast<std::size_t>(i) * kDims + i];
    }
    return std::vector<float>(w.begin(), w.end());
}

constexpr int kInnerFolds = 3;
constexpr int kLooks = 6;           // shifted, scaled, rolled, blurred and noisy looks at each eye
constexpr int kFarRows = 24;
constexpr double kTargetWidth = 0.06;  // eye distances: the answer falls off this fast from the label

// The rows of one face: for each eye and look, the candidates next to the label and others
// anywhere within reach, each with the answer wanted there.
void faceRows(const EyeTrainingFace& face, std::uint64_t seed, Normal& out) {
    Random r(seed);
    const GreyView im{face.grey.data(), face.width, face.height, face.width};
    const double dx = face.eyes[2] - face.eyes[0], dy = face.eyes[3] - face.eyes[1], d = std::hypot(dx, dy);
    if (!(d >= 6.0)) return;
    std::vector<float> samples(static_cast<std::size_t>(kS) * kS);
    Maps maps;
    float phi[kFeatureCount];
    for (int k = 0; k < 2; ++k)
        for (int look = 0; look < kLooks; ++look) {
            // The frame as a search would set it: its eye distance off by up to a quarter, its
            // roll by a few degrees, its start a little beside the label.
            const double scale = std::exp(r.uniform(std::log(0.8), std::log(1.25)));
            const double roll = std::clamp(5.0 * r.normal(), -12.0, 12.0) * kPi / 180;
            const double ex = (dx * std::cos(roll) - dy * std::sin(roll)) / d, ey = (dx * std::sin(roll) + dy * std::cos(roll)) / d;
            const double a = r.uniform(0, 2 * kPi), rad = 0.3 * kReachPx * std::sqrt(r.uniform());
            const double cu = rad * std::cos(a), cv = rad * std::sin(a);
            Frame f = frameFor(0, 0, ex, ey, d * scale, k == 1);
            f.px = face.eyes[2 * k] + cu * f.ux + cv * f.vx;
            f.py = face.eyes[2 * k + 1] + cu * f.uy + cv * f.vy;
            sampleFrame(im, f, samples.data());
            if (r.uniform() < 0.5) blurInPlace(samples.data(), r.uniform(0.3, 1.2));
            if (r.uniform() < 0.5) {
                const double sigma = r.uniform(1.0, 6.0);
                for (float& v : samples) v = static_cast<float>(v + sigma * r.normal());
            }
            buildMaps(samples.data(), maps);
            const double tu = -cu, tv = -cv;  // the label, frame pixels from the start
            const double width = kTargetWidth * kFramePx * scale;
            auto row = [&](int ou, int ov) {
                if (ou * ou + ov * ov > kReachPx * kReachPx) return;
                featuresAt(maps, ou, ov, phi);
                const double du = ou - tu, dv = ov - tv;
                out.add(phi, std::exp(-0.5 * (du * du + dv * dv) / (width * width)));
            };
            const int nu = static_cast<int>(std::lround(tu)), nv = static_cast<int>(std::lround(tv));
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i) row(nu + i, nv + j);
            for (int n = 0; n < kFarRows; ++n) {
                const double b = r.uniform(0, 2 * kPi), q = kReachPx * std::sqrt(r.uniform());
                row(static_cast<int>(std::lround(q * std::cos(b))), static_cast<int>(std::lround(q * std::sin(b))));
            }
        }
}

std::uint64_t personHash(const std::string& s, std::uint64_t seed) {
    std::uint64_t h = 1469598103934665603ull ^ seed;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    h ^= h >> 29;
    return h * 0xBF58476D1CE4E5B9ull;
}

template <class Fn>
void parallel(std::size_t n, int threads, Fn fn) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    const int count = std::max(1, threads);
    for (int t = 0; t < count; ++t)
        pool.emplace_back([&, t] {
            for (std::size_t i; (i = next++) < n;) fn(i, t);
        });
    for (auto& th : pool) th.join();
}

}  // namespace

void setEyeRefiner(std::shared_ptr<const EyeRefinerModel> model) {
    std::lock_guard<std::mutex> hold(modelMutex());
    modelSlot() = std::move(model);
}

std::shared_ptr<const EyeRefinerModel> eyeRefinerInUse() {
    std::lock_guard<std::mutex> hold(modelMutex());
    if (modelSlot()) return modelSlot();
    // The shipped table lives for the program's life: a non-owning pointer to it.
    return std::shared_ptr<const EyeRefinerModel>(std::shared_ptr<const EyeRefinerModel>(), &shippedEyeRefiner());
}

bool readEyePair(const EyeRefinerModel& model, const GreyView& image, const double* eyes, double* answers) {
    answers[0] = answers[1] = NAN;
    if (!model.valid() || !eyes || !image.pixels || image.width < 2 || image.height < 2 || image.stride < image.width)
        return false;
    for (int k = 0; k < 4; ++k)
        if (!std::isfinite(eyes[k])) return false;
    PairFrames pf;
    Frame frames[2];
    std::vector<double> scores[2];
    if (!pairScores(model, image, eyes, &pf, frames, scores)) return false;
    for (int k = 0; k < 2; ++k) {
        double ou = 0, ov = 0;
        bestOffset(scores[k], model.pull, &ou, &ov, &answers[k]);
    }
    return true;
}

bool refineEyePair(const EyeRefinerModel& model, const GreyView& image, double* eyes, double* answers) {
    if (answers) answers[0] = answers[1] = NAN;
    if (!model.valid() || !eyes || !image.pixels || image.width < 2 || image.height < 2 || image.stride < image.width)
        return false;
    for (int k = 0; k < 4; ++k)
        if (!std::isfinite(eyes[k])) return false;
    PairFrames pf;
    Frame frames[2];
    std::vector<double> scores[2];
    if (!pairScores(model, image, eyes, &pf, frames, scores)) return false;
    double moved[4], said[2];
    if (!movedPair(eyes, pf, frames, scores, model.pull, moved, said)) return false;
    // One point on an eye and the other not: the pair may be one eye over (an eye and the
    // temple beside it). The other eye is then looked for an eye distance to the other side of
    // the one found, and that pair taken when its less eye-like point reads more as an eye
    // than this pair's does.
    const bool firstEye = said[0] >= model.eyeLevel, secondEye = said[1] >= model.eyeLevel;
    if (firstEye != secondEye) {
        // The eye found is the other pair's right eye when it was this pair's left one, and
        // the other way round.
        const int kept = firstEye ? 0 : 1;
        const double sign = kept == 0 ? -1.0 : 1.0;
        const double kx = moved[2 * kept], ky = moved[2 * kept + 1];
        const double nx = kx + sign * pf.d * pf.ex, ny = ky + sign * pf.d * pf.ey;
        double other[4];
        if (kept == 0)
            other[0] = nx, other[1] = ny, other[2] = kx, other[3] = ky;
        else
            other[0] = kx, other[1] = ky, other[2] = nx, other[3] = ny;
        PairFrames of;
        Frame otherFrames[2];
        std::vector<double> otherScores[2];
        double again[4], otherSaid[2];
        if (pairScores(model, image, other, &of, otherFrames, otherScores) &&
            movedPair(other, of, otherFrames, otherScores, model.pull, again, otherSaid) &&
            std::min(otherSaid[0], otherSaid[1]) > std::min(said[0], said[1])) {
            std::copy(again, again + 4, moved);
            said[0] = otherSaid[0], said[1] = otherSaid[1];
        }
    }
    // Neither point where it ends reads as an eye: the search's pair is no better known from
    // the model than it was, and stays.
    if (said[0] < model.eyeLevel && said[1] < model.eyeLevel) return false;
    std::copy(moved, moved + 4, eyes);
    if (answers) answers[0] = said[0], answers[1] = said[1];
    return true;
}

EyeRefinerModel trainEyeRefiner(const std::vector<EyeTrainingFace>& faces, std::uint64_t seed, int threads,
                                EyeTrainingReport* report) {
    if (faces.empty()) throw std::runtime_error("eye refiner: no faces to fit on");
    std::vector<int> fold(faces.size());
    for (std::size_t i = 0; i < faces.size(); ++i)
        fold[i] = static_cast<int>(personHash(faces[i].person, seed) % kInnerFolds);
    const int workers = std::max(1, threads);
    // Sums per run of consecutive faces and inner fold, each run added up in order and the runs
    // merged in order: the same table for a seed whatever the number of threads.
    constexpr std::size_t kRuns = 6;
    std::vector<std::vector<Normal>> sums(kRuns, std::vector<Normal>(kInnerFolds));
    parallel(kRuns, workers, [&](std::size_t run, int) {
        for (std::size_t i = run * faces.size() / kRuns; i < (run + 1) * faces.size() / kRuns; ++i)
            faceRows(faces[i], seed * 1000003ull + i, sums[run][static_cast<std::size_t>(fold[i])]);
    });
    std::vector<Normal> byFold(kInnerFolds);
    for (auto& w : sums)
        for (int k = 0; k < kInnerFolds; ++k) byFold[static_cast<std::size_t>(k)].merge(w[static_cast<std::size_t>(k)]);
    sums.clear();

    // The inner choice: for each ridge strength, a model fitted without each fold moves that
    // fold's faces from starts off their labels; the pull is read off the same moves.
    const double ridges[] = {1e-3, 1e-2, 1e-1, 1.0};
    const double pulls[] = {0.0, 0.25, 0.5, 1.0, 2.0, 4.0};
    constexpr int kStarts = 4;
    constexpr int nPulls = sizeof pulls / sizeof *pulls;
    constexpr std::size_t nRidges = sizeof ridges / sizeof *ridges;
    double bestCost = INFINITY, bestRidge = ridges[0], bestPull = pulls[0], bestMedian = 0, bestOver = 0, bestLevel = 0;
    std::vector<std::vector<EyeRefinerModel>> models(nRidges, std::vector<EyeRefinerModel>(kInnerFolds));
    for (std::size_t r = 0; r < nRidges; ++r)
        for (int k = 0; k < kInnerFolds; ++k) {
            Normal rest;
            for (int j = 0; j < kInnerFolds; ++j)
                if (j != k) rest.merge(byFold[static_cast<std::size_t>(j)]);
            if (rest.rows == 0) continue;
            models[r][static_cast<std::size_t>(k)].weights = solveRidge(rest, ridges[r]);
        }
    // errors[ridge][face][start][pull], and the answers at the eyes where each pair ends. Each
    // start's frames and features are read once and scored under every ridge strength.
    std::vector<std::vector<double>> errors(nRidges, std::vector<double>(faces.size() * kStarts * nPulls, NAN));
    std::vector<std::vector<double>> said(nRidges, std::vector<double>(faces.size() * kStarts * nPulls * 2, NAN));
    parallel(faces.size(), workers, [&](std::size_t i, int) {
        const EyeRefinerModel* m[nRidges];
        bool any = false;
        for (std::size_t r = 0; r < nRidges; ++r) {
            const EyeRefinerModel& model = models[r][static_cast<std::size_t>(fold[i])];
            m[r] = model.valid() ? &model : nullptr;
            any = any || m[r];
        }
        if (!any) return;
        const EyeTrainingFace& f = faces[i];
        const GreyView im{f.grey.data(), f.width, f.height, f.width};
        const double d = std::hypot(f.eyes[2] - f.eyes[0], f.eyes[3] - f.eyes[1]);
        Random rnd(seed * 7919ull + i);
        for (int s = 0; s < kStarts; ++s) {
            double start[4];
            for (int k = 0; k < 2; ++k) {
                double ox, oy;
                startOff(rnd, &ox, &oy);
                start[2 * k] = f.eyes[2 * k] + ox * d, start[2 * k + 1] = f.eyes[2 * k + 1] + oy * d;
            }
            PairFrames pf;
            Frame frames[2];
            std::vector<double> each[2 * nRidges];
            const bool scored = pairScoresEach(m, nRidges, im, start, &pf, frames, each);
            for (std::size_t r = 0; r < nRidges; ++r) {
                if (!m[r]) continue;
                const std::vector<double> scores[2] = {each[r], each[nRidges + r]};
                for (int p = 0; p < nPulls; ++p) {
                    double moved[4] = {start[0], start[1], start[2], start[3]};
                    const std::size_t at = (i * kStarts + s) * nPulls + p;
                    if (scored) movedPair(start, pf, frames, scores, pulls[p], moved, &said[r][2 * at]);
                    const double e = std::max(std::hypot(moved[0] - f.eyes[0], moved[1] - f.eyes[1]),
                                              std::hypot(moved[2] - f.eyes[2], moved[3] - f.eyes[3])) / d;
                    errors[r][at] = e;
                }
            }
        }
    });
    for (std::size_t r = 0; r < nRidges; ++r) {
        const double ridge = ridges[r];
        for (int p = 0; p < nPulls; ++p) {
            std::vector<double> e;
            for (std::size_t i = 0; i < faces.size(); ++i)
                for (int s = 0; s < kStarts; ++s)
                    if (const double v = errors[r][(i * kStarts + s) * nPulls + p]; std::isfinite(v)) e.push_back(v);
            if (e.empty()) continue;
            std::sort(e.begin(), e.end());
            const double median = e[e.size() / 2];
            const double over = double(std::count_if(e.begin(), e.end(), [](double v) { return v > 0.2; })) / e.size();
            // A face over 0.2 costs as much as the median moving by a twentieth of an eye distance.
            const double cost = over + median;
            if (cost < bestCost) {
                bestCost = cost, bestRidge = ridge, bestPull = pulls[p], bestMedian = median, bestOver = over;
                // The answers on eyes reached (pairs ending within 0.1 eye distances), low end.
                std::vector<double> onEyes;
                for (std::size_t i = 0; i < faces.size(); ++i)
                    for (int s = 0; s < kStarts; ++s) {
                        const std::size_t at = (i * kStarts + s) * nPulls + p;
                        if (!(errors[r][at] <= 0.1)) continue;
                        for (int k = 0; k < 2; ++k)
                            if (std::isfinite(said[r][2 * at + k])) onEyes.push_back(said[r][2 * at + k]);
                    }
                std::sort(onEyes.begin(), onEyes.end());
                bestLevel = onEyes.empty() ? 0.0 : onEyes[onEyes.size() / 20];
            }
        }
    }
    Normal all;
    for (const Normal& n : byFold) all.merge(n);
    EyeRefinerModel model;
    model.weights = solveRidge(all, bestRidge);
    model.pull = static_cast<float>(bestPull);
    model.eyeLevel = static_cast<float>(bestLevel);
    if (report) {
        report->ridge = bestRidge, report->pull = bestPull, report->eyeLevel = bestLevel;
        report->innerMedian = bestMedian, report->innerOver02 = bestOver;
        report->faces = faces.size(), report->rows = all.rows;
    }
    return model;
}

std::string eyeRefinerSource(const EyeRefinerModel& model, const std::string& note) {
    std::string s;
    s += "// Generated by tools/eyerefine (vm_eyerefine_gen); do not edit by hand.\n";
    std::size_t start = 0;
    while (start < note.size()) {
        const std::size_t end = note.find('\n', start);
        s += "// " + note.substr(start, end == std::string::npos ? std::string::npos : end - start) + "\n";
        if (end == std::string::npos) break;
        start = end + 1;
    }
    s += "#include \"vmplat/core/EyeRefiner.h\"\n\nnamespace vmplat {\n\nnamespace {\n";
    char b[64];
    std::snprintf(b, sizeof b, "constexpr float kPull = %.9gf;\n", double(model.pull));
    s += b;
    std::snprintf(b, sizeof b, "constexpr float kEyeLevel = %.9gf;\n", double(model.eyeLevel));
    s += b;
    s += "const float kWeights[] = {";
    for (std::size_t i = 0; i < model.weights.size(); ++i) {
        if (i % 6 == 0) s += "\n   ";
        std::snprintf(b, sizeof b, " %.9gf,", double(model.weights[i]));
        s += b;
    }
    if (model.weights.empty()) s += "0.0f";
    s += "\n};\n}  // namespace\n\n";
    s += "const EyeRefinerModel& shippedEyeRefiner() {\n"
         "    static const EyeRefinerModel model = [] {\n"
         "        EyeRefinerModel m;\n"
         "        m.weights.assign(kWeights, kWeights + sizeof kWeights / sizeof *kWeights);\n"
         "        if (!m.valid()) m.weights.clear();\n"
         "        m.pull = kPull;\n"
         "        m.eyeLevel = kEyeLevel;\n"
         "        return m;\n"
         "    }();\n"
         "    return model;\n"
         "}\n\n}  // namespace vmplat\n";
    return s;
}

}  // namespace vmplat
