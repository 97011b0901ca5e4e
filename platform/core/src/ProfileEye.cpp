// The learned locator of a profile's visible eye, and its fitting.
#include "vmplat/core/ProfileEye.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "GradientCells.h"

namespace vmplat {

using namespace profileeye;

namespace {

constexpr int kFineHalf = kCells * kCell / 2;
constexpr int kWideHalf = kWideCells * kWideCell / 2;
constexpr int kG = kWideHalf + 1;            // the gradient grid reaches this far beyond the candidates
constexpr int kMW = kU1 - kU0 + 1 + 2 * kG;  // gradient grid, across
constexpr int kMH = kV1 - kV0 + 1 + 2 * kG;  // and down
constexpr int kSW = kMW + 2, kSH = kMH + 2;  // sampled (one more pixel each way for gradients)
constexpr int kIW = kMW + 1, kIH = kMH + 1;  // integral images
constexpr int kPlanes = kBins + 1;
constexpr int kDims = kFeatureCount + 1;
constexpr int kCandU = kU1 - kU0 + 1, kCandV = kV1 - kV0 + 1;
constexpr double kPi = 3.14159265358979323846;
// Where a profile's eye lies in its box on average (box sides), and the spread the place terms
// are scaled by: they only centre the features, the fit weighs them.
constexpr double kMidU = 0.32, kMidV = 0.32, kPlaceSpread = 0.1;

using gradientcells::bilinear;

// Image x, y (pixel indices: pixel i's centre at i) of frame position (u, v), frame pixels from
// the box's nose-side and top edges (the box covers pixels x to x + side - 1).
void toImage(const ProfileBox& b, double u, double v, double* x, double* y) {
    const double s = b.side / kFramePx;
    *x = (b.noseLeft ? b.x + u * s : b.x + b.side - u * s) - 0.5;
    *y = b.y + v * s - 0.5;
}
void toFrame(const ProfileBox& b, double x, double y, double* u, double* v) {
    const double s = b.side / kFramePx;
    *u = (b.noseLeft ? x + 0.5 - b.x : b.x + b.side - x - 0.5) / s;
    *v = (y + 0.5 - b.y) / s;
}

// The frame's pixels over the candidates and their windows, each averaged over its footprint.
void sampleFrame(const GreyView& im, const ProfileBox& b, float* out) {
    const double s = b.side / kFramePx;
    const int taps = std::clamp(static_cast<int>(std::ceil(s)), 1, 8);
    for (int j = 0; j < kSH; ++j)
        for (int i = 0; i < kSW; ++i) {
            const double u = kU0 - kG - 1 + i, v = kV0 - kG - 1 + j;
            double sum = 0;
            for (int bt = 0; bt < taps; ++bt)
                for (int a = 0; a < taps; ++a) {
                    double x, y;
                    toImage(b, u + (a + 0.5) / taps, v + (bt + 0.5) / taps, &x, &y);
                    sum += bilinear(im, x, y);
                }
            out[j * kSW + i] = static_cast<float>(sum / (taps * taps));
        }
}

struct Maps {
    std::vector<double> integral = std::vector<double>(static_cast<std::size_t>(kPlanes) * kIW * kIH, 0.0);
    double sum(int plane, int x0, int y0, int x1, int y1) const {
        const double* p = integral.data() + static_cast<std::size_t>(plane) * kIW * kIH;
        return p[y1 * kIW + x1] - p[y0 * kIW + x1] - p[y1 * kIW + x0] + p[y0 * kIW + x0];
    }
};

void buildMaps(const float* s, Maps& m) {
    gradientcells::orientationIntegrals(s, kSW, kMW, kMH, kBins, m.integral.data());
}

// One window's cells: the square roots of their orientation sums scaled to unit length (so
// contrast and lighting drop out), then their brightness relative to the window's.
float* windowFeatures(const Maps& m, int gx, int gy, int half, int cell, int cells, float* phi) {
    double norm = 0;
    std::vector<double> bright(static_cast<std::size_t>(cells) * cells);
    for (int ky = 0; ky < cells; ++ky)
        for (int kx = 0; kx < cells; ++kx) {
            const int x0 = gx - half + cell * kx, y0 = gy - half + cell * ky;
            const int c = ky * cells + kx;
            for (int b = 0; b < kBins; ++b) {
                const double v = std::sqrt(std::max(0.0, m.sum(b, x0, y0, x0 + cell, y0 + cell)));
                phi[c * kBins + b] = static_cast<float>(v);
                norm += v * v;
            }
            bright[static_cast<std::size_t>(c)] = m.sum(kBins, x0, y0, x0 + cell, y0 + cell) / (cell * cell);
        }
    const int n = cells * cells;
    const double scale = 1.0 / (std::sqrt(norm) + 1e-3);
    for (int i = 0; i < n * kBins; ++i) phi[i] = static_cast<float>(phi[i] * scale);
    double mean = 0, sq = 0;
    for (double b : bright) mean += b;
    mean /= n;
    for (double b : bright) sq += (b - mean) * (b - mean);
    // Flat surroundings (a spread of a few levels) keep their small differences small.
    const double sd = std::max(4.0, std::sqrt(sq / n));
    for (int c = 0; c < n; ++c)
        phi[n * kBins + c] = static_cast<float>((bright[static_cast<std::size_t>(c)] - mean) / sd / cells);
    return phi + n * kPlanes;
}

// The features of candidate (cu, cv), frame pixels.
void featuresAt(const Maps& m, int cu, int cv, float* phi) {
    const int gx = cu - (kU0 - kG), gy = cv - (kV0 - kG);
    float* at = windowFeatures(m, gx, gy, kFineHalf, kCell, kCells, phi);
    at = windowFeatures(m, gx, gy, kWideHalf, kWideCell, kWideCells, at);
    const double p = ((cu + 0.5) / kFramePx - kMidU) / kPlaceSpread,
                 q = ((cv + 0.5) / kFramePx - kMidV) / kPlaceSpread;
    const double place[kPlaces] = {p, q, p * p, q * q, p * q};
    for (int i = 0; i < kPlaces; ++i) at[i] = static_cast<float>(0.3 * place[i]);
}

bool boxReadable(const GreyView& im, const ProfileBox& b) {
    return im.pixels && im.width >= 8 && im.height >= 8 && im.stride >= im.width && b.side >= 16 &&
           std::isfinite(b.x) && std::isfinite(b.y) && std::isfinite(b.side);
}

double dot(const std::vector<float>& w, const float* phi) {
    double s = w[kFeatureCount];
    for (int i = 0; i < kFeatureCount; ++i) s += double(w[static_cast<std::size_t>(i)]) * phi[i];
    return s;
}

// The best candidate of a score map under the pull from a start (frame pixels), and where
// between candidates the held score peaks (a parabola each way through its neighbours).
void bestCandidate(const std::vector<double>& score, double pull, double su, double sv, int* bu, int* bv,
                   double* pu = nullptr, double* pv = nullptr) {
    auto held = [&](int u, int v) {
        if (u < kU0 || u > kU1 || v < kV0 || v > kV1) return -double(INFINITY);
        const double du = (u + 0.5 - su) / kFramePx, dv = (v + 0.5 - sv) / kFramePx;
        return score[static_cast<std::size_t>((v - kV0) * kCandU + u - kU0)] - pull * (du * du + dv * dv);
    };
    double best = -INFINITY;
    *bu = kU0, *bv = kV0;
    for (int v = kV0; v <= kV1; ++v)
        for (int u = kU0; u <= kU1; ++u)
            if (const double h = held(u, v); h > best) best = h, *bu = u, *bv = v;
    auto vertex = [](double a, double b, double c) {
        const double den = a - 2 * b + c;
        if (!std::isfinite(a) || !std::isfinite(c) || den >= 0) return 0.0;
        return std::clamp(0.5 * (a - c) / den, -0.5, 0.5);
    };
    if (pu) *pu = *bu + vertex(held(*bu - 1, *bv), best, held(*bu + 1, *bv));
    if (pv) *pv = *bv + vertex(held(*bu, *bv - 1), best, held(*bu, *bv + 1));
}

std::mutex& modelMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<const ProfileEyeModel>& modelSlot() {
    static std::shared_ptr<const ProfileEyeModel> slot;
    return slot;
}

}  // namespace

void setProfileEye(std::shared_ptr<const ProfileEyeModel> model) {
    std::lock_guard<std::mutex> hold(modelMutex());
    modelSlot() = std::move(model);
}

std::shared_ptr<const ProfileEyeModel> profileEyeInUse() {
    std::lock_guard<std::mutex> hold(modelMutex());
    if (modelSlot()) return modelSlot();
    return std::shared_ptr<const ProfileEyeModel>(std::shared_ptr<const ProfileEyeModel>(),
                                                  &shippedProfileEye());
}

std::vector<double> profileEyeScores(const ProfileEyeModel& model, const GreyView& image,
                                     const ProfileBox& box) {
    if (!model.valid() || !boxReadable(image, box)) return {};
    std::vector<float> samples(static_cast<std::size_t>(kSW) * kSH);
    sampleFrame(image, box, samples.data());
    Maps maps;
    buildMaps(samples.data(), maps);
    std::vector<double> out(static_cast<std::size_t>(kCandU) * kCandV);
    float phi[kFeatureCount];
    for (int v = kV0; v <= kV1; ++v)
        for (int u = kU0; u <= kU1; ++u) {
            featuresAt(maps, u, v, phi);
            out[static_cast<std::size_t>((v - kV0) * kCandU + u - kU0)] = dot(model.weights, phi);
        }
    return out;
}

bool locateProfileEye(const ProfileEyeModel& model, const GreyView& image, const ProfileBox& box,
                      double* point, double* answer) {
    if (answer) *answer = NAN;
    if (!point || !std::isfinite(point[0]) || !std::isfinite(point[1])) return false;
    const std::vector<double> score = profileEyeScores(model, image, box);
    if (score.empty()) return false;
    double su, sv;
    toFrame(box, point[0], point[1], &su, &sv);
    int bu, bv;
    double pu, pv;
    bestCandidate(score, model.pull, su, sv, &bu, &bv, &pu, &pv);
    const double said = score[static_cast<std::size_t>((bv - kV0) * kCandU + bu - kU0)];
    if (answer) *answer = said;
    if (!(said >= model.level)) return false;
    toImage(box, pu + 0.5, pv + 0.5, &point[0], &point[1]);
    return true;
}

void profileEyeAnswer(const ProfileEyeModel& model, const ProfileEyeSample& sample, double* point) {
    point[0] = sample.start[0], point[1] = sample.start[1];
    if (!sample.grey) return;
    const GreyView view{sample.grey->data(), sample.width, sample.height, sample.width};
    locateProfileEye(model, view, sample.box, point);
}

// ---- fitting ----------------------------------------------------------------------------------

namespace {

struct Random {
    std::uint64_t state;
    explicit Random(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
    std::uint64_t next() {
        state ^= state >> 12, state ^= state << 25, state ^= state >> 27;
        return state * 0x2545F4914F6CDD1Dull;
    }
    double uniform() { return double(next() >> 11) / 9007199254740992.0; }
    double normal() {
        const double a = std::max(uniform(), 1e-12), b = uniform();
        return std::sqrt(-2 * std::log(a)) * std::cos(2 * kPi * b);
    }
};

// The normal equations of one sample's rows (lower triangle), and its target sums.
struct Normal {
    std::vector<double> a = std::vector<double>(static_cast<std::size_t>(kDims) * kDims, 0.0);
    std::vector<double> b = std::vector<double>(kDims, 0.0);
    std::size_t rows = 0;
    void add(const float* phi, double y) {
        double x[kDims];
        for (int i = 0; i < kFeatureCount; ++i) x[i] = phi[i];
        x[kFeatureCount] = 1;
        for (int i = 0; i < kDims; ++i) {
            double* row = a.data() + static_cast<std::size_t>(i) * kDims;
            const double xi = x[i];
            for (int j = 0; j <= i; ++j) row[j] += xi * x[j];
            b[static_cast<std::size_t>(i)] += xi * y;
        }
        ++rows;
    }
    void addAll(const Normal& o) {
        for (std::size_t i = 0; i < a.size(); ++i) a[i] += o.a[i];
        for (std::size_t i = 0; i < b.size(); ++i) b[i] += o.b[i];
        rows += o.rows;
    }
};

std::vector<float> solveRidge(const Normal& n, double ridge) {
    const double scale = 1.0 / std::max<std::size_t>(n.rows, 1);
    std::vector<double> l(static_cast<std::size_t>(kDims) * kDims, 0.0), y(kDims);
    for (int i = 0; i < kDims; ++i)
        for (int j = 0; j <= i; ++j) {
            double s = n.a[static_cast<std::size_t>(i) * kDims + j] * scale +
                       (i == j && i < kFeatureCount ? ridge : 0.0) +
                       (i == j && i == kFeatureCount ? 1e-9 : 0.0);
            for (int k = 0; k < j; ++k)
                s -= l[static_cast<std::size_t>(i) * kDims + k] * l[static_cast<std::size_t>(j) * kDims + k];
            if (i == j)
                l[static_cast<std::size_t>(i) * kDims + i] = std::sqrt(std::max(s, 1e-12));
            else
                l[static_cast<std::size_t>(i) * kDims + j] = s / l[static_cast<std::size_t>(j) * kDims + j];
        }
    for (int i = 0; i < kDims; ++i) {
        double s = n.b[static_cast<std::size_t>(i)] * scale;
        for (int k = 0; k < i; ++k)
            s -= l[static_cast<std::size_t>(i) * kDims + k] * y[static_cast<std::size_t>(k)];
        y[static_cast<std::size_t>(i)] = s / l[static_cast<std::size_t>(i) * kDims + i];
    }
    std::vector<float> w(kDims);
    std::vector<double> x(kDims);
    for (int i = kDims - 1; i >= 0; --i) {
        double s = y[static_cast<std::size_t>(i)];
        for (int k = i + 1; k < kDims; ++k)
            s -= l[static_cast<std::size_t>(k) * kDims + i] * x[static_cast<std::size_t>(k)];
        x[static_cast<std::size_t>(i)] = s / l[static_cast<std::size_t>(i) * kDims + i];
        w[static_cast<std::size_t>(i)] = static_cast<float>(x[static_cast<std::size_t>(i)]);
    }
    return w;
}

constexpr int kLooks = 6;            // the box as found, then five shifted, scaled, blurred or noisy looks
constexpr double kTargetSpread = 2;  // frame pixels: the wanted answer's fall-off from the label
constexpr double kRidges[] = {1e-1, 3e-2, 1e-2, 3e-3, 1e-3, 3e-4, 1e-4};
constexpr double kPulls[] = {0, 2, 5, 10, 20, 50, 100};
constexpr int kInnerFolds = 4;

// Each sample's rows over its looks, and the features of every candidate of the box as found.
struct Prepared {
    Normal normal;
    std::vector<float> features;  // kCandU * kCandV * kFeatureCount
};

void prepare(const ProfileEyeSample& s, std::uint64_t seed, Prepared* out) {
    const GreyView view{s.grey->data(), s.width, s.height, s.width};
    const bool again = s.recompressed && s.recompressed->size() == s.grey->size();
    const GreyView coarser{again ? s.recompressed->data() : s.grey->data(), s.width, s.height, s.width};
    Random rng(seed);
    std::vector<float> samples(static_cast<std::size_t>(kSW) * kSH), blurred(samples.size());
    Maps maps;
    float phi[kFeatureCount];
    for (int look = 0; look < kLooks; ++look) {
        ProfileBox b = s.box;
        if (look > 0) {
            const double grow = std::exp(0.06 * rng.normal());
            b.x += 0.03 * b.side * rng.normal() + b.side * (1 - grow) / 2;
            b.y += 0.03 * b.side * rng.normal() + b.side * (1 - grow) / 2;
            b.side *= grow;
        }
        if (!boxReadable(view, b)) continue;
        // Every other look reads the photo saved again as a coarser JPEG.
        sampleFrame(look > 0 && look % 2 == 0 ? coarser : view, b, samples.data());
        if (look > 0 && look % 2 == 1) {
            // A softer photo: a small blur across the frame.
            for (int pass = 0; pass < 2; ++pass) {
                for (int j = 0; j < kSH; ++j)
                    for (int i = 0; i < kSW; ++i) {
                        const int di = pass == 0, dj = pass == 1;
                        const int i0 = std::max(0, i - di), i1 = std::min(kSW - 1, i + di);
                        const int j0 = std::max(0, j - dj), j1 = std::min(kSH - 1, j + dj);
                        blurred[static_cast<std::size_t>(j) * kSW + i] =
                            0.25f * samples[static_cast<std::size_t>(j0) * kSW + i0] +
                            0.5f * samples[static_cast<std::size_t>(j) * kSW + i] +
                            0.25f * samples[static_cast<std::size_t>(j1) * kSW + i1];
                    }
                samples.swap(blurred);
            }
        } else if (look > 0) {
            for (float& p : samples) p += static_cast<float>(3.0 * rng.normal());
        }
        buildMaps(samples.data(), maps);
        double lu, lv;
        toFrame(b, s.eye[0], s.eye[1], &lu, &lv);
        lu -= 0.5, lv -= 0.5;  // in candidate indices
        for (int v = kV0; v <= kV1; ++v)
            for (int u = kU0; u <= kU1; ++u) {
                const double d = std::hypot(u - lu, v - lv);
                const bool everyOther = (u - kU0) % 2 == 0 && (v - kV0) % 2 == 0;
                if (!everyOther && d > 3) continue;
                featuresAt(maps, u, v, phi);
                out->normal.add(phi, std::exp(-d * d / (2 * kTargetSpread * kTargetSpread)));
            }
        if (look == 0) {
            out->features.resize(static_cast<std::size_t>(kCandU) * kCandV * kFeatureCount);
            for (int v = kV0; v <= kV1; ++v)
                for (int u = kU0; u <= kU1; ++u)
                    featuresAt(maps, u, v,
                               out->features.data() +
                                   static_cast<std::size_t>((v - kV0) * kCandU + u - kU0) * kFeatureCount);
        }
    }
}

bool hit(const ProfileEyeSample& s, double x, double y) {
    return std::hypot(x - s.eye[0], y - s.eye[1]) <= 0.05 * s.faceSide;
}

// A held-out sample under one model and pull: the model's answer at its best candidate, and
// whether that candidate and the start are on the eye.
struct Outcome {
    double answer = -INFINITY;
    bool moved = false, kept = false;
};

Outcome outcomeOf(const ProfileEyeSample& s, const Prepared& p, const std::vector<float>& w, double pull) {
    Outcome o;
    o.kept = hit(s, s.start[0], s.start[1]);
    if (p.features.empty()) return o;
    std::vector<double> score(static_cast<std::size_t>(kCandU) * kCandV);
    for (std::size_t c = 0; c < score.size(); ++c) score[c] = dot(w, p.features.data() + c * kFeatureCount);
    double su, sv;
    toFrame(s.box, s.start[0], s.start[1], &su, &sv);
    int bu, bv;
    double pu, pv;
    bestCandidate(score, pull, su, sv, &bu, &bv, &pu, &pv);
    o.answer = score[static_cast<std::size_t>((bv - kV0) * kCandU + bu - kU0)];
    double x, y;
    toImage(s.box, pu + 0.5, pv + 0.5, &x, &y);
    o.moved = hit(s, x, y);
    return o;
}

// The level with the most hits when candidates at or above it take the shown point: halfway
// between the answers either side of the best cut.
void bestLevel(std::vector<Outcome> outs, std::size_t* hits, double* level) {
    std::sort(outs.begin(), outs.end(),
              [](const Outcome& a, const Outcome& b) { return a.answer > b.answer; });
    std::size_t count = 0;
    for (const Outcome& o : outs) count += o.kept;
    *hits = count, *level = INFINITY;
    for (std::size_t i = 0; i < outs.size(); ++i) {
        count += static_cast<std::size_t>(outs[i].moved) - static_cast<std::size_t>(outs[i].kept);
        if (i + 1 < outs.size() && outs[i + 1].answer == outs[i].answer) continue;
        if (count > *hits) {
            *hits = count;
            *level = i + 1 < outs.size() && std::isfinite(outs[i + 1].answer)
                         ? (outs[i].answer + outs[i + 1].answer) / 2
                         : outs[i].answer - 0.05;
        }
    }
}

}  // namespace

ProfileEyeModel trainProfileEye(const std::vector<ProfileEyeSample>& samples, std::uint64_t seed, int threads,
                                ProfileEyeReport* report) {
    ProfileEyeModel model;
    std::vector<Prepared> prepared(samples.size());
    {
        std::atomic<std::size_t> next{0};
        auto work = [&] {
            for (std::size_t i; (i = next++) < samples.size();)
                if (samples[i].grey) prepare(samples[i], seed * 1000003u + i, &prepared[i]);
        };
        std::vector<std::thread> pool;
        for (int t = 1; t < std::max(threads, 1); ++t) pool.emplace_back(work);
        work();
        for (std::thread& t : pool) t.join();
    }
    // Inner folds: the people in a seeded order, dealt out in turn.
    std::vector<std::string> people;
    {
        std::set<std::string> seen;
        for (const ProfileEyeSample& s : samples) seen.insert(s.person);
        people.assign(seen.begin(), seen.end());
        Random rng(seed ^ 0x5157u);
        for (std::size_t i = people.size(); i > 1; --i) std::swap(people[i - 1], people[rng.next() % i]);
    }
    std::map<std::string, int> foldOf;
    for (std::size_t i = 0; i < people.size(); ++i) foldOf[people[i]] = static_cast<int>(i % kInnerFolds);
    constexpr std::size_t nr = sizeof kRidges / sizeof *kRidges, np = sizeof kPulls / sizeof *kPulls;
    std::vector<std::vector<Outcome>> outs(nr * np);
    std::size_t startHits = 0;
    for (const ProfileEyeSample& s : samples) startHits += hit(s, s.start[0], s.start[1]);
    for (int f = 0; f < kInnerFolds && people.size() >= 2; ++f) {
        Normal rest;
        for (std::size_t i = 0; i < samples.size(); ++i)
            if (foldOf[samples[i].person] != f) rest.addAll(prepared[i].normal);
        for (std::size_t r = 0; r < nr; ++r) {
            const std::vector<float> w = solveRidge(rest, kRidges[r]);
            for (std::size_t i = 0; i < samples.size(); ++i) {
                if (foldOf[samples[i].person] != f) continue;
                for (std::size_t p = 0; p < np; ++p)
                    outs[r * np + p].push_back(outcomeOf(samples[i], prepared[i], w, kPulls[p]));
            }
        }
    }
    std::size_t bestHits = 0;
    double ridge = kRidges[0], pull = kPulls[0], level = INFINITY;
    for (std::size_t r = 0; r < nr; ++r)
        for (std::size_t p = 0; p < np; ++p) {
            std::size_t h;
            double l;
            bestLevel(outs[r * np + p], &h, &l);
            if (h > bestHits) bestHits = h, ridge = kRidges[r], pull = kPulls[p], level = l;
        }
    Normal all;
    for (const Prepared& p : prepared) all.addAll(p.normal);
    model.weights = solveRidge(all, ridge);
    model.pull = static_cast<float>(pull);
    model.level = static_cast<float>(std::isfinite(level) ? level : 1e30);
    if (report) {
        report->ridge = ridge, report->pull = pull, report->level = model.level;
        report->samples = samples.size(), report->rows = all.rows;
        report->innerHits = bestHits, report->innerStartHits = startHits;
    }
    return model;
}

namespace {
// A float as a C++ literal (a whole number keeps a decimal point before its suffix).
std::string literal(double v) {
    char b[48];
    std::snprintf(b, sizeof b, "%.9g", v);
    std::string s = b;
    if (s.find_first_of(".en") == std::string::npos) s += ".0";
    return s + "f";
}
}  // namespace

std::string profileEyeSource(const ProfileEyeModel& model, const std::string& note) {
    std::string s;
    s += "// Generated by tools/eyerefine (vm_profileeye_gen); do not edit by hand.\n";
    std::size_t start = 0;
    while (start < note.size()) {
        const std::size_t end = note.find('\n', start);
        s += "// " + note.substr(start, end == std::string::npos ? std::string::npos : end - start) + "\n";
        if (end == std::string::npos) break;
        start = end + 1;
    }
    s += "#include \"vmplat/core/ProfileEye.h\"\n\nnamespace vmplat {\n\nnamespace {\n";
    s += "constexpr float kPull = " + literal(model.pull) + ";\n";
    s += "constexpr float kLevel = " + literal(model.level) + ";\n";
    s += "const float kWeights[] = {";
    for (std::size_t i = 0; i < model.weights.size(); ++i) {
        if (i % 6 == 0) s += "\n   ";
        s += " " + literal(model.weights[i]) + ",";
    }
    if (model.weights.empty()) s += "0.0f";
    s += "\n};\n}  // namespace\n\n";
    s += "const ProfileEyeModel& shippedProfileEye() {\n"
         "    static const ProfileEyeModel model = [] {\n"
         "        ProfileEyeModel m;\n"
         "        m.weights.assign(kWeights, kWeights + sizeof kWeights / sizeof *kWeights);\n"
         "        if (!m.valid()) m.weights.clear();\n"
         "        m.pull = kPull;\n"
         "        m.level = kLevel;\n"
         "        return m;\n"
         "    }();\n"
         "    return model;\n"
         "}\n\n}  // namespace vmplat\n";
    return s;
}

}  // namespace vmplat
