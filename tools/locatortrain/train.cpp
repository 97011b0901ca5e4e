#include "train.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <ostream>

#include "fitpath.h"
#include "level1_tables.h"
#include "linalg.h"
#include "locator/face_input.h"
#include "locator/level_fits.h"
#include "locator/level_points.h"
#include "locator/locator_process.h"
#include "pack_models.h"
#include "rect_tables.h"
#include "train_support.h"

namespace loctrain {
namespace {

using namespace vmrk;

// ------------------------------------------------------------------------------------------
// Mean face and placement
// ------------------------------------------------------------------------------------------

// Similarity-aligned mean of the shapes (generalised Procrustes, a few rounds), pixels of an
// eye distance of 100.
Shape62 procrustesMean(const std::vector<TrainFace>& faces) {
    auto normalise = [](const Shape62& s) {
        Pt c;
        for (const Pt& p : s) c.x += p.x / 62, c.y += p.y / 62;
        double n = 0;
        for (const Pt& p : s) n += (p.x - c.x) * (p.x - c.x) + (p.y - c.y) * (p.y - c.y);
        n = std::sqrt(n);
        Shape62 o;
        for (size_t i = 0; i < 62; ++i) o[i] = {(s[i].x - c.x) / n, (s[i].y - c.y) / n};
        return o;
    };
    Shape62 mean = normalise(faces.front().truth62);
    for (int round = 0; round < 5; ++round) {
        Shape62 sum{};
        for (const TrainFace& f : faces) {
            const Shape62 s = normalise(f.truth62);
            double A = 0, B = 0;
            for (size_t i = 0; i < 62; ++i)
                A += s[i].x * mean[i].x + s[i].y * mean[i].y, B += s[i].x * mean[i].y - s[i].y * mean[i].x;
            const double r = std::hypot(A, B), ca = A / r, sa = B / r;
            for (size_t i = 0; i < 62; ++i)
                sum[i].x += ca * s[i].x - sa * s[i].y, sum[i].y += sa * s[i].x + ca * s[i].y;
        }
        mean = normalise(sum);
    }
    // Upright (eye line level), eye distance 100.
    Pt a, b;
    for (int k = 0; k < 6; ++k)
        a.x += mean[size_t(12 + k)].x / 6, a.y += mean[size_t(12 + k)].y / 6, b.x += mean[size_t(18 + k)].x / 6,
            b.y += mean[size_t(18 + k)].y / 6;
    const double ang = std::atan2(b.y - a.y, b.x - a.x), d = std::hypot(b.x - a.x, b.y - a.y);
    const double ca = std::cos(-ang) * 100 / d, sa = std::sin(-ang) * 100 / d;
    Shape62 out;
    for (size_t i = 0; i < 62; ++i) out[i] = {ca * mean[i].x - sa * mean[i].y, sa * mean[i].x + ca * mean[i].y};
    return out;
}

// Yaw and pitch rows of the placement shape: the per-coordinate least-squares slope of each
// face's shape in model units against yaw / 10 and -pitch / 10 (the placement bends the shape by
// hint x row / 10, the pitch row with the opposite sign).
void fitPlacementRows(locpack::Pack& p, const std::vector<TrainFace>& faces, const Shape62& meanFace,
                      const std::vector<LocatorFaceInput>& detected, std::ostream& log) {
    std::vector<int64_t>& rows = table(p, "l96_placementShape").values;
    // The mean row's own x / y scale ratio, kept for every face.
    auto eyeMouth = [](const Shape62& s, Pt* eyeA, Pt* eyeB, Pt* mouth) {
        *eyeA = *eyeB = *mouth = Pt{};
        for (int k = 0; k < 6; ++k) {
            eyeA->x += s[size_t(12 + k)].x / 6, eyeA->y += s[size_t(12 + k)].y / 6;
            eyeB->x += s[size_t(18 + k)].x / 6, eyeB->y += s[size_t(18 + k)].y / 6;
        }
        for (int k = 32; k < 44; ++k) mouth->x += s[size_t(k)].x / 12, mouth->y += s[size_t(k)].y / 12;
    };
    Shape62 meanRow;
    for (size_t i = 0; i < 62; ++i) meanRow[i] = {double(rows[2 * i]), double(rows[2 * i + 1])};
    Pt ma, mb, mm;
    eyeMouth(meanRow, &ma, &mb, &mm);
    const double meanEye = std::hypot(mb.x - ma.x, mb.y - ma.y);
    const double meanMouth = std::hypot(mm.x - (ma.x + mb.x) / 2, mm.y - (ma.y + mb.y) / 2);
    // The mean row stretches x and y apart (its eye and eye-mouth distances are fixed): the x
    // factor over the y factor, from the mean face.
    Pt fa, fb, fm;
    eyeMouth(meanFace, &fa, &fb, &fm);
    const double rx = (meanEye / std::hypot(fb.x - fa.x, fb.y - fa.y)) /
                      (meanMouth / std::hypot(fm.x - (fa.x + fb.x) / 2, fm.y - (fa.y + fb.y) / 2));
    // Normal equations of [1, yaw / 10, -pitch / 10] per coordinate.
    double S[3][3] = {};
    std::vector<std::array<double, 3>> T(124, {0, 0, 0});
    for (const TrainFace& f : faces) {
        Pt a, b, m;
        eyeMouth(f.truth62, &a, &b, &m);
        const Pt mid{(a.x + b.x) / 2, (a.y + b.y) / 2};
        const double ang = std::atan2(b.y - a.y, b.x - a.x);
        const double e = std::hypot(m.x - mid.x, m.y - mid.y);
        if (e <= 0) continue;
        // Upright, origin halfway between eye midpoint and mouth, the eye-mouth distance that of
        // the mean row; x keeps the mean row's own x / y ratio of distances over the frontal.
        const Pt o{(mid.x + m.x) / 2, (mid.y + m.y) / 2};
        const double k = meanMouth / e, ca = std::cos(-ang), sa = std::sin(-ang);
        const double v[3] = {1, f.yaw / 10, -f.pitch / 10};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) S[i][j] += v[i] * v[j];
        for (size_t i = 0; i < 62; ++i) {
            const double x = f.truth62[i].x - o.x, y = f.truth62[i].y - o.y;
            const double u = (ca * x - sa * y) * k * rx, w = (sa * x + ca * y) * k;
            for (int j = 0; j < 3; ++j) T[2 * i][size_t(j)] += v[j] * u, T[2 * i + 1][size_t(j)] += v[j] * w;
        }
    }
    std::vector<double> A(9);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) A[size_t(i * 3 + j)] = S[i][j];
    double reach = 0;
    std::vector<double> yawRow(124), pitchRow(124);
    for (size_t c = 0; c < 124; ++c) {
        const std::vector<double> beta = solveRidge(A, {T[c][0], T[c][1], T[c][2]}, 3, 1e-6);
        yawRow[c] = beta[1], pitchRow[c] = beta[2];
        reach = std::max(reach, std::fabs(double(rows[c])) + 2 * std::fabs(beta[1]) + 2 * std::fabs(beta[2]));
    }
    // The kit bends the shape by the detector's yaw value (its view: 45 for a three-quarter
    // face, where the labels say about 30), so the rows bend turned faces about half as much
    // again as the labels would; measured on the held-out faces that does better than rows
    // scaled to the detector's value, so the rows stay as the labels give them. The ratio is
    // logged for the record.
    double sv = 0, svv = 0;
    for (size_t i = 0; i < faces.size(); ++i)
        if (detected[i].size != 0) {
            const double v = detected[i].yawHint;
            sv += v * faces[i].yaw, svv += v * v;
        }
    const double ratio = svv > 0 ? sv / svv : 0.0;
    // The placement multiplies shape values by 65536 in 32 bits: keep the bent shape in range.
    const double k = reach > 16000 ? 16000 / reach : 1;
    for (size_t c = 0; c < 124; ++c) {
        rows[124 + c] = clamp32(yawRow[c] * k);
        rows[248 + c] = clamp32(pitchRow[c] * k);
    }
    log << "placement: yaw and pitch rows fitted on " << faces.size() << " faces; label yaw / detector yaw "
        << ratio << "\n";
}

// ------------------------------------------------------------------------------------------
// Shape models
// ------------------------------------------------------------------------------------------

// Writes a shape model table of N points and K component rows from sample shapes (pixels of
// the level patch, N x then N y per row); returns the standard deviation of each component in
// the projection's units (65536 per pixel along a unit component).
std::vector<double> writeShapeModel(locpack::Pack& p, const std::string& name, const std::vector<std::vector<double>>& rows,
                                    int N, int K) {
    const Components pc = principalComponents(rows, size_t(K));
    std::vector<int64_t>& t = table(p, name).values;
    std::fill(t.begin(), t.end(), 0);
    for (int i = 0; i < 2 * N; ++i) t[size_t(i)] = clamp32(pc.mean[size_t(i)] * 65536);
    std::vector<double> sd;
    for (int k = 0; k < K && k < int(pc.vectors.size()); ++k) {
        for (int i = 0; i < 2 * N; ++i) t[size_t((1 + k) * 2 * N + i)] = clamp32(pc.vectors[size_t(k)][size_t(i)] * 65536);
        sd.push_back(std::sqrt(pc.variances[size_t(k)]) * 65536);
    }
    return sd;
}

std::vector<double> pick(const std::vector<double>& xyInterleaved, int first, int n) {
    std::vector<double> r(size_t(2 * n));
    for (int i = 0; i < n; ++i) {
        r[size_t(i)] = xyInterleaved[size_t(2 * (first + i))];
        r[size_t(n + i)] = xyInterleaved[size_t(2 * (first + i) + 1)];
    }
    return r;
}

void writeLimits(locpack::Pack& p, const std::string& name, const std::vector<double>& sd, double k) {
    std::vector<int64_t>& t = table(p, name).values;
    for (size_t i = 0; i < t.size(); ++i) t[i] = i < sd.size() ? clamp32(sd[i] * k) : 0;
}

}  // namespace

std::vector<TrainFace> trainingFaces(const std::vector<LandmarkFace>& faces, const std::vector<size_t>& which,
                                     bool mirror) {
    std::vector<TrainFace> out;
    for (size_t i : which) {
        const LandmarkFace& f = faces[i];
        if (!f.hasLandmarks) continue;
        for (int m = 0; m < (mirror ? 2 : 1); ++m) {
            TrainFace t;
            t.key = (uint64_t(f.faceId) << 1) | uint64_t(m);
            if (m == 0) {
                t.crop = f.crop;
                t.truth68 = f.points;
            } else {
                mirrorCrop(f.crop, facetrain::kUnalignedSide, t.crop);
                t.truth68 = mirror68(f.points, facetrain::kUnalignedSide);
            }
            t.truth62 = shapeFrom68(t.truth68);
            t.yaw = m == 0 ? f.yaw : -f.yaw;
            t.pitch = f.pitch;
            out.push_back(std::move(t));
        }
    }
    return out;
}

void zeroRegressors(locpack::Pack& pack, int level) {
    static const char* names[5] = {nullptr, "l96_pointRegressors", "l128_pointRegressors", "l192_pointRegressors",
                                   "l320_pointRegressors"};
    if (level < 1 || level > 4) return;
    for (int64_t& v : table(pack, names[level]).values) v = 0;
}

namespace {

// Shapes of the training faces as the level's normalisation puts them in its patch (pixels),
// each also moved by a few small random similarities so the models can carry what the
// normalisation leaves over.
std::vector<std::vector<double>> levelShapes(const std::vector<TrainFace>& faces, const PackModels& models, int level,
                                             const TrainOptions& o) {
    const int copies = 3;
    std::vector<std::vector<std::vector<double>>> per(faces.size());
    const int32_t* mean = level == 1   ? models.m96.patchMeanShape
                          : level == 2 ? models.m128.patchMeanShape
                          : level == 3 ? models.m192.patchMeanShape
                                       : models.m320.patchMeanShape;
    parallelFor(faces.size(), o.threads, [&](size_t i, int) {
        const TrainFace& f = faces[i];
        const int k = kScaleOfLevel[level];
        const std::vector<uint8_t> img = k == 1 ? f.crop : enlarge(f.crop, 128, 128, k);
        const ImageDescriptor d = greyDescriptor(img, 128 * k);
        facetrain::Rng rng(o.seed * 1000003u + f.key * 31u + uint64_t(level));
        const Shape62 truth = scaled(f.truth62, k);
        OneFace of(models, noisyInput(scaled68(f.truth68, k), k, rng, 0), 0);
        if (!of.face || placeInitialPose(of.face, of.loc->model96, of.loc->boxScale, 0) < 0 || !of.face->fitState) return;
        const std::vector<int32_t> at = toFixed(truth);
        const LevelCut c = cutLevel(of, d, at.data(), mean, level, truth);
        if (!c.ok) return;
        for (int j = 0; j < copies; ++j) {
            std::vector<int32_t> q = toFixed(c.truth);
            if (j > 0) perturb(q, rng, 0.01 * kSide[level], 0.03, 0.02, 0);
            std::vector<double> row(124);
            for (size_t v = 0; v < 124; ++v) row[v] = q[v] / 1024.0;
            per[i].push_back(row);
        }
    });
    std::vector<std::vector<double>> rows;
    for (auto& v : per)
        for (auto& r : v) rows.push_back(std::move(r));
    return rows;
}

std::vector<std::vector<double>> reduced37(const std::vector<std::vector<double>>& rows) {
    std::vector<std::vector<double>> out;
    for (const auto& r : rows) {
        int32_t in[124], q[74];
        for (int i = 0; i < 124; ++i) in[i] = int32_t(std::lround(r[size_t(i)] * 1024));
        reducePointsTo37(in, q);
        std::vector<double> o(74);
        for (int i = 0; i < 74; ++i) o[size_t(i)] = q[i] / 1024.0;
        out.push_back(o);
    }
    return out;
}

std::vector<std::vector<double>> cutRows(const std::vector<std::vector<double>>& rows, int first, int n) {
    std::vector<std::vector<double>> out;
    for (const auto& r : rows) out.push_back(pick(r, first, n));
    return out;
}

void trainShapeModels(locpack::Pack& p, const std::vector<TrainFace>& faces, const TrainOptions& o, std::ostream& log) {
    constexpr double kLimit = 3.0;  // coefficient limits: three standard deviations
    for (int level = 1; level <= 4; ++level) {
        const PackModels models(p);
        const std::vector<std::vector<double>> rows = levelShapes(faces, models, level, o);
        log << "level " << level << ": shape models from " << rows.size() << " shapes\n";
        if (rows.size() < 50) throw locpack::PackError("too few shapes for the shape models");
        if (level == 1) {
            const auto r37 = reduced37(rows);
            const std::vector<double> sd = writeShapeModel(p, "l96_shapeModel37", cutRows(r37, 0, 37), 37, 12);
            writeLimits(p, "l96_shapeCoeffLimits", sd, kLimit);
            writeShapeModel(p, "l96_mouthModel", cutRows(r37, 18, 10), 10, 4);
            writeShapeModel(p, "l96_contourModel", cutRows(r37, 28, 9), 9, 6);
            // The model origin: the centroid of the 37-point mean, 1/1024 pixel.
            const std::vector<int64_t>& m = table(p, "l96_shapeModel37").values;
            int64_t sx = 0, sy = 0;
            for (int i = 0; i < 37; ++i) sx += m[size_t(i)], sy += m[size_t(37 + i)];
            table(p, "l96_shapeOrigin").values = {clamp32(double(sx) / 37 / 64), clamp32(double(sy) / 37 / 64)};
        } else {
            const std::string l = "l" + std::to_string(kSide[level]) + "_";
            const int k62 = level == 2 ? 24 : 36;
            if (level <= 3) {
                const std::vector<double> sd = writeShapeModel(p, l + "shapeModel62", cutRows(rows, 0, 62), 62, k62);
                writeLimits(p, l + "modeLimits", sd, kLimit);
            }
            const int kEye6 = level == 4 ? 10 : 6;
            writeShapeModel(p, l + "leftEyeModel6", cutRows(rows, 12, 6), 6, kEye6);
            writeShapeModel(p, l + "rightEyeModel6", cutRows(rows, 18, 6), 6, kEye6);
            writeShapeModel(p, l + "eyeModel12", cutRows(rows, 12, 12), 12, level == 2 ? 10 : 16);
            writeShapeModel(p, l + "mouthModel12", cutRows(rows, 32, 12), 12, level == 2 ? 6 : 16);
            if (level == 3) writeShapeModel(p, l + "noseModel8", cutRows(rows, 24, 8), 8, 6);
        }
    }
}

// ------------------------------------------------------------------------------------------
// Point regressors
// ------------------------------------------------------------------------------------------

void solveRegressors(locpack::Pack& p, const std::string& prefix, std::vector<RegressionSums> sums,
                     const TrainOptions& o, int level, std::ostream& log) {
    std::vector<int64_t>& w = table(p, prefix + "pointRegressors").values;
    std::fill(w.begin(), w.end(), 0);
    size_t clipped = 0;
    for (size_t j = 0; j < sums.size(); ++j) {
        RegressionSums& s = sums[j];
        if (s.n < 20) continue;
        for (int a = 0; a < 72; ++a)
            for (int b = 0; b < a; ++b) s.xtx[size_t(a * 72 + b)] = s.xtx[size_t(b * 72 + a)];
        double trace = 0;
        for (int a = 0; a < 72; ++a) trace += s.xtx[size_t(a * 73)];
        const double lambda = o.ridge * trace / 72;
        for (int axis = 0; axis < 2; ++axis) {
            const std::vector<double> beta = solveRidge(s.xtx, s.xty[axis], 72, lambda);
            for (int a = 0; a < 72; ++a) {
                // The kit sums (descriptor x weight) >> 10 in 32 bits: weights within +-32767.
                const double v = beta[size_t(a)] * 1024;
                if (std::fabs(v) > 32767) ++clipped;
                w[j * 144 + size_t(axis * 72 + a)] = clamp32(v, 32767);
            }
        }
    }
    log << "level " << level << ": " << sums.size() << " point regressors from " << (sums.empty() ? 0 : sums[0].n)
        << " samples each" << (clipped ? ", " + std::to_string(clipped) + " weights clipped" : std::string()) << "\n";
}

// Samples of one level's regressed points: descriptors where the kit's earlier stages (with the
// pack's current tables) leave each face from its detector input, and those starts perturbed.
std::vector<std::vector<PointSample>> regressorSamples(const locpack::Pack& p, const std::vector<TrainFace>& faces,
                                                       const std::vector<LocatorFaceInput>& detected, int level,
                                                       int round, const TrainOptions& o);

}  // namespace

void trainRegressors(locpack::Pack& p, const std::vector<TrainFace>& faces,
                     const std::vector<LocatorFaceInput>& detected, int level, const TrainOptions& o,
                     std::ostream& log, const ExtraPointSamples& extra, double extraWeight) {
    const std::string prefix = level == 1 ? "l96_" : "l" + std::to_string(kSide[level]) + "_";
    std::vector<int> regressed;
    {
        const std::vector<int64_t>& flags = table(p, prefix + "regressed").values;
        for (int i = 0; i < (level == 1 ? kLevel1Points : kLocatorPoints); ++i)
            if (flags[size_t(i)]) regressed.push_back(i);
    }
    // Level 1 runs two or three passes: a second round trains on the starts the first round's
    // regressors leave after a pass.
    const int rounds = level == 1 ? 2 : 1;
    std::vector<RegressionSums> sums(regressed.size());
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::vector<PointSample>> samples = regressorSamples(p, faces, detected, level, round, o);
        const size_t own = samples.size();
        if (extra) {
            std::vector<std::vector<PointSample>> more = extra(p, round);
            for (auto& v : more) samples.push_back(std::move(v));
        }
        for (size_t q = 0; q < samples.size(); ++q) {
            const auto& v = samples[q];
            if (v.size() != regressed.size()) continue;
            const double weight = q < own ? 1.0 : extraWeight;
            for (size_t j = 0; j < v.size(); ++j) {
                RegressionSums& s = sums[j];
                const PointSample& ps = v[j];
                for (int a = 0; a < 72; ++a) {
                    const double xa = weight * ps.desc[a];
                    for (int b = a; b < 72; ++b) s.xtx[size_t(a * 72 + b)] += xa * ps.desc[b];
                    s.xty[0][size_t(a)] += xa * ps.target[0];
                    s.xty[1][size_t(a)] += xa * ps.target[1];
                }
                ++s.n;
            }
        }
    solveRegressors(p, prefix, sums, o, level, log);
    }
}

namespace {

std::vector<std::vector<PointSample>> regressorSamples(const locpack::Pack& p, const std::vector<TrainFace>& faces,
                                                       const std::vector<LocatorFaceInput>& detected, int level,
                                                       int round, const TrainOptions& o) {
    const PackModels models(p);
    const int k = kScaleOfLevel[level];
    const int32_t side = kSide[level];
    const std::string prefix = level == 1 ? "l96_" : "l" + std::to_string(side) + "_";
    const std::vector<int64_t>& regressedFlags = table(p, prefix + "regressed").values;
    const std::vector<int64_t>& kinds = table(p, prefix + "descriptorKind").values;
    const int points = level == 1 ? kLevel1Points : kLocatorPoints;
    std::vector<int> regressed;
    for (int i = 0; i < points; ++i)
        if (regressedFlags[size_t(i)]) regressed.push_back(i);
    const int32_t* mean = level == 1   ? models.m96.patchMeanShape
                          : level == 2 ? models.m128.patchMeanShape
                          : level == 3 ? models.m192.patchMeanShape
                                       : models.m320.patchMeanShape;
    const int R = std::max(1, o.perturbations);
    std::vector<std::vector<PointSample>> samples(faces.size() * size_t(R));
    parallelFor(faces.size(), o.threads, [&](size_t i, int) {
        const TrainFace& f = faces[i];
        const std::vector<uint8_t> img = k == 1 ? f.crop : enlarge(f.crop, 128, 128, k);
        const ImageDescriptor d = greyDescriptor(img, 128 * k);
        const Shape62 truth = scaled(f.truth62, k);
        const Shape68 truth68 = scaled68(f.truth68, k);
        for (int r = 0; r < R; ++r) {
            facetrain::Rng rng(o.seed * 7919u + f.key * 104729u + uint64_t(level) * 131u + uint64_t(r) +
                               uint64_t(round) * 77773u);
            const double ed = labelEyeDistance(truth68);
            // The detector's input (a little moved after the first draw); a face it missed
            // starts from its labels with noise.
            const LocatorFaceInput in = detected[i].size == 0 ? noisyInput(truth68, k, rng, 0.05)
                                        : r == 0           ? detected[i]
                                                           : jittered(detected[i], rng, 0.04 * ed);
            // Where the kit's earlier stages leave the face: level 1 meets the placement (round
            // 0) or the shape after one pass (round 1).
            std::vector<int32_t> start(124);
            OneFace of(models, in, level == 1 ? 1 : level - 1);
            if (!of.face) continue;
            const int32_t placed = placeInitialPose(of.face, of.loc->model96, of.loc->boxScale, 0);
            if (placed < 0 || !of.face->fitState) continue;
            placeShapeByPose(of.face->fitState);
            if (level == 1 && round == 1) {
                if (coarsePass(&d, of.face, of.loc->model96, 0) != 0) continue;
            } else if (level > 1) {
                if (of.loc->ops->process(of.loc, &d) < 0 || !of.face->fitState) continue;
                // process leaves the input's eyes as the placement changed them; start afresh.
            }
            std::memcpy(start.data(), of.face->fitState->fittedPoints, 124 * sizeof(int32_t));
            // Plus a random perturbation, a share of the eye distance.
            if (r > 0) perturb(start, rng, 0.03 * ed, 0.03, 0.03, 0.015 * ed);
            const LevelCut c = cutLevel(of, d, start.data(), mean, level, truth);
            if (!c.ok) continue;
            std::vector<PointSample>& out = samples[i * size_t(R) + size_t(r)];
            if (level == 1) {
                // The state the level-1 regressors meet: the 37 points after the appearance
                // update, or as they are on the path that has the eyes but no mouth.
                auto work = std::make_unique<Level96Work>();
                std::memset(work.get(), 0, sizeof(Level96Work));
                int32_t centred[74];
                reducePointsTo37(c.points.data(), work->points);
                buildCentredModelMean(of.loc->model96, centred);
                computeLevel96Descriptors(c.patch.data(), work->points, of.loc->model96->descriptorKind,
                                          work->appearance);
                if (!level96UsesSparsePath(of.face)) {
                    updateShapeByAppearance(of.face, of.loc->model96, work.get(), centred, uint32_t(round));
                    computeLevel96Descriptors(c.patch.data(), work->points, of.loc->model96->descriptorKind,
                                              work->appearance);
                }
                int32_t t37[74];
                const std::vector<int32_t> tf = toFixed(c.truth);
                reducePointsTo37(tf.data(), t37);
                for (int pnt : regressed) {
                    PointSample s;
                    std::memcpy(s.desc, work->appearance + pnt * 72, sizeof s.desc);
                    for (int a = 0; a < 2; ++a)
                        s.target[a] = std::clamp(work->points[2 * pnt + a] - t37[2 * pnt + a], -kMaxMove[level],
                                                 kMaxMove[level]);
                    out.push_back(s);
                }
            } else {
                std::vector<uint16_t> desc(size_t(kLocatorPoints) * 72);
                std::vector<uint8_t> kind(64);
                for (size_t q = 0; q < 64; ++q) kind[q] = uint8_t(kinds[q]);
                computeLevelDescriptors(c.patch.data(), side, c.points.data(), kind.data(), desc.data());
                const std::vector<int32_t> tf = toFixed(c.truth);
                for (int pnt : regressed) {
                    PointSample s;
                    std::memcpy(s.desc, desc.data() + pnt * 72, sizeof s.desc);
                    for (int a = 0; a < 2; ++a)
                        s.target[a] = std::clamp(c.points[size_t(2 * pnt + a)] - tf[size_t(2 * pnt + a)],
                                                 -kMaxMove[level], kMaxMove[level]);
                    out.push_back(s);
                }
            }
        }
    });
    return samples;
}


// Search weights of the landmarks a level moves by window search (the contour): a linear cost
// of the descriptor that grows with the distance from the labelled point, fitted on windows at
// random offsets around it in patches cut as the kit cuts them, so the search's smallest cost
// falls on the contour.
void trainSearchWeights(locpack::Pack& p, const std::vector<TrainFace>& faces, int level, const TrainOptions& o,
                        std::ostream& log) {
    const PackModels models(p);
    const int k = kScaleOfLevel[level];
    const int32_t side = kSide[level];
    const std::string prefix = level == 1 ? "l96_" : "l" + std::to_string(side) + "_";
    const std::vector<int64_t>& flags = table(p, prefix + "regressed").values;
    const std::vector<int64_t>& kinds = table(p, prefix + "descriptorKind").values;
    const std::vector<int64_t>& windows = table(p, prefix + "searchWindows").values;
    const int points = level == 1 ? kLevel1Points : kLocatorPoints;
    std::vector<int> searched;
    for (int i = 0; i < points; ++i)
        if (!flags[size_t(i)]) searched.push_back(i);
    const int32_t* mean = level == 1 ? models.m96.patchMeanShape : level == 2 ? models.m128.patchMeanShape : models.m192.patchMeanShape;
    constexpr int kOffsets = 12;
    std::vector<std::vector<PointSample>> samples(faces.size());
    parallelFor(faces.size(), o.threads, [&](size_t i, int) {
        const TrainFace& f = faces[i];
        const std::vector<uint8_t> img = k == 1 ? f.crop : enlarge(f.crop, 128, 128, k);
        const ImageDescriptor d = greyDescriptor(img, 128 * k);
        const Shape62 truth = scaled(f.truth62, k);
        const Shape68 truth68 = scaled68(f.truth68, k);
        facetrain::Rng rng(o.seed * 15485863u + f.key * 32452843u + uint64_t(level));
        OneFace of(models, noisyInput(truth68, k, rng, 0.02), 0);
        if (!of.face || placeInitialPose(of.face, of.loc->model96, of.loc->boxScale, 0) < 0 || !of.face->fitState) return;
        std::vector<int32_t> start = toFixed(truth);
        const double ed = labelEyeDistance(truth68);
        perturb(start, rng, 0.02 * ed, 0.02, 0.02, 0.01 * ed);
        const LevelCut c = cutLevel(of, d, start.data(), mean, level, truth);
        if (!c.ok) return;
        std::vector<int32_t> t = toFixed(c.truth);
        if (level == 1) {
            int32_t t37[74];
            reducePointsTo37(t.data(), t37);
            t.assign(t37, t37 + 74);
        }
        uint8_t window[kWindowSide * kWindowSide];
        for (size_t s = 0; s < searched.size(); ++s) {
            const int pnt = searched[s];
            const double wx = double(windows[2 * s]) + 1024, wy = double(windows[2 * s + 1]) + 1024;
            for (int j = 0; j < kOffsets; ++j) {
                const double dx = j == 0 ? 0 : rng.uniform(-wx, wx), dy = j == 0 ? 0 : rng.uniform(-wy, wy);
                const int32_t x = int32_t(std::lround(t[size_t(2 * pnt)] + dx));
                const int32_t y = int32_t(std::lround(t[size_t(2 * pnt + 1)] + dy));
                cutLandmarkWindow(c.patch.data(), side, side, side, x >> 10, y >> 10, window);
                PointSample ps;
                if (kinds[size_t(pnt)])
                    computeDescriptorEvenBins(window, ps.desc);
                else
                    computeDescriptorMixedBins(window, ps.desc);
                // Cost 1024 at the point, one more 1024 per pixel away.
                ps.target[0] = int32_t(1024 + std::hypot(dx, dy));
                ps.target[1] = int32_t(s);
                samples[i].push_back(ps);
            }
        }
    });
    std::vector<RegressionSums> sums(searched.size());
    for (const auto& v : samples)
        for (const PointSample& ps : v) {
            RegressionSums& r = sums[size_t(ps.target[1])];
            for (int a = 0; a < 72; ++a) {
                const double xa = ps.desc[a];
                for (int b = a; b < 72; ++b) r.xtx[size_t(a * 72 + b)] += xa * ps.desc[b];
                r.xty[0][size_t(a)] += xa * ps.target[0];
            }
            ++r.n;
        }
    std::vector<int64_t>& w = table(p, prefix + "searchWeights").values;
    std::fill(w.begin(), w.end(), 0);
    for (size_t j = 0; j < sums.size(); ++j) {
        RegressionSums& r = sums[j];
        if (r.n < 20) continue;
        for (int a = 0; a < 72; ++a)
            for (int b = 0; b < a; ++b) r.xtx[size_t(a * 72 + b)] = r.xtx[size_t(b * 72 + a)];
        double trace = 0;
        for (int a = 0; a < 72; ++a) trace += r.xtx[size_t(a * 73)];
        const std::vector<double> beta = solveRidge(r.xtx, r.xty[0], 72, o.ridge * trace / 72);
        for (int a = 0; a < 72; ++a) w[j * 72 + size_t(a)] = clamp32(beta[size_t(a)] * 1024, 32767);
    }
    log << "level " << level << ": " << searched.size() << " search weight sets from " << (sums.empty() ? 0 : sums[0].n)
        << " windows each\n";
}

}  // namespace

namespace {

// Yaw and pitch coefficients of the pose estimate: the kit estimates both from the points of the
// last level that ran, in whole pixels of that patch scaled to 96, as round((bias + sum of
// weight x coordinate) / 65536). Fitted by ridge regression of the labelled yaw and pitch on the
// points the trained levels leave, at the crops' size (last level 2) and enlarged (level 4).
void trainPoseCoefficients(locpack::Pack& p, const std::vector<TrainFace>& faces,
                           const std::vector<LocatorFaceInput>& detected1,
                           const std::vector<LocatorFaceInput>& detected4, const TrainOptions& o, std::ostream& log) {
    const PackModels models(p);
    struct Sample {
        double u[124];
        double yaw, pitch;
        bool ok = false;
    };
    std::vector<Sample> samples(faces.size() * 2);
    parallelFor(faces.size(), o.threads, [&](size_t i, int) {
        const TrainFace& f = faces[i];
        for (int s = 0; s < 2; ++s) {
            const int k = s == 0 ? 1 : 4;
            const std::vector<uint8_t> img = k == 1 ? f.crop : enlarge(f.crop, 128, 128, k);
            const ImageDescriptor d = greyDescriptor(img, 128 * k);
            const Shape62 truth = scaled(f.truth62, k);
            facetrain::Rng rng(o.seed * 2654435761u + f.key * 97u + uint64_t(s));
            const LocatorFaceInput& det = (k == 1 ? detected1 : detected4)[i];
            const LocatorFaceInput in = det.size != 0 ? det : noisyInput(scaled68(f.truth68, k), k, rng, 0.05);
            OneFace of(models, in, 0);
            if (!of.face || of.loc->ops->process(of.loc, &d) < 0 || !of.face->fitState) continue;
            const int level = of.face->fitStatus == kFitDone ? 4 : 2;
            std::vector<int32_t> fitted(of.face->fitState->fittedPoints, of.face->fitState->fittedPoints + 124);
            const int32_t* mean = level == 2 ? models.m128.patchMeanShape : models.m320.patchMeanShape;
            const LevelCut c = cutLevel(of, d, fitted.data(), mean, level, truth);
            if (!c.ok) continue;
            Sample& out = samples[2 * i + size_t(s)];
            for (int q = 0; q < 124; ++q) out.u[q] = double((int64_t(c.points[size_t(q)]) * 96 / kSide[level]) >> 10);
            out.yaw = f.yaw;
            out.pitch = f.pitch;
            out.ok = true;
        }
    });
    // Centred normal equations, in sample order.
    std::vector<double> mean(124, 0.0);
    double meanYaw = 0, meanPitch = 0;
    size_t n = 0;
    for (const Sample& s : samples)
        if (s.ok) {
            for (int q = 0; q < 124; ++q) mean[size_t(q)] += s.u[q];
            meanYaw += s.yaw, meanPitch += s.pitch, ++n;
        }
    if (n < 20) return;
    for (double& m : mean) m /= double(n);
    meanYaw /= double(n), meanPitch /= double(n);
    std::vector<double> A(124 * 124, 0.0), by(124, 0.0), bp(124, 0.0);
    for (const Sample& s : samples) {
        if (!s.ok) continue;
        double c[124];
        for (int q = 0; q < 124; ++q) c[q] = s.u[q] - mean[size_t(q)];
        for (int a = 0; a < 124; ++a) {
            for (int b = 0; b < 124; ++b) A[size_t(a * 124 + b)] += c[a] * c[b];
            by[size_t(a)] += c[a] * (s.yaw - meanYaw);
            bp[size_t(a)] += c[a] * (s.pitch - meanPitch);
        }
    }
    double trace = 0;
    for (int a = 0; a < 124; ++a) trace += A[size_t(a * 125)];
    const double lambda = 0.01 * trace / 124;
    const char* names[2] = {"pose_yawCoefficients", "pose_pitchCoefficients"};
    const double means[2] = {meanYaw, meanPitch};
    for (int e = 0; e < 2; ++e) {
        const std::vector<double> beta = solveRidge(A, e == 0 ? by : bp, 124, lambda);
        std::vector<int64_t>& w = table(p, names[e]).values;
        double bias = means[e];
        for (int q = 0; q < 124; ++q) {
            w[size_t(q)] = clamp32(beta[size_t(q)] * 65536);
            bias -= double(w[size_t(q)]) / 65536 * mean[size_t(q)];
        }
        w[124] = clamp32(bias * 65536);
        // How well the estimate follows the labels on the training faces.
        double err = 0;
        for (const Sample& s : samples) {
            if (!s.ok) continue;
            int64_t sum = w[124];
            for (int q = 0; q < 124; ++q) sum += w[size_t(q)] * int64_t(s.u[q]);
            err += std::fabs(double(nearestShift(sum, 16)) - (e == 0 ? s.yaw : s.pitch));
        }
        log << (e == 0 ? "yaw" : "pitch") << " coefficients: mean error " << err / double(n) << " degrees on " << n
            << " training fits\n";
    }
}

}  // namespace

locpack::Pack trainPack(const std::vector<TrainFace>& faces, const TrainOptions& o, std::ostream& log) {
    if (faces.size() < 20) throw locpack::PackError("too few landmarked training faces");
    // 1. Mean face, of the frontal faces: the placement's fixed eye-to-mouth proportions (and
    // the eye-only placement's mouth at 1.113 eye distances) are those of a frontal face; the
    // yaw row bends it for turned ones.
    std::vector<TrainFace> frontal;
    for (const TrainFace& f : faces)
        if (std::fabs(f.yaw) < 20) frontal.push_back(f);
    const Shape62 mean = procrustesMean(frontal.size() >= 10 ? frontal : faces);
    int32_t m62[124], q37[74];
    for (size_t i = 0; i < 62; ++i)
        m62[2 * i] = int32_t(std::lround((mean[i].x + 200) * 1024)), m62[2 * i + 1] = int32_t(std::lround((mean[i].y + 200) * 1024));
    reducePointsTo37(m62, q37);
    std::vector<double> xy37(74);
    for (int i = 0; i < 74; ++i) xy37[size_t(i)] = q37[i] / 1024.0;
    locpack::Pack p = locpack::buildPackFromLevel1Mean(xy37);
    table(p, "info_versionText").text = "1.0.0 trained";
    log << "mean face from " << (frontal.size() >= 10 ? frontal.size() : faces.size()) << " faces\n";
    const std::vector<LocatorFaceInput> detected1 = detectedInputs(faces, 1, o.threads);
    size_t found = 0;
    for (const LocatorFaceInput& in : detected1) found += in.size != 0;
    log << "detector: " << found << " of " << faces.size() << " training faces found\n";
    // 2. Placement rows.
    fitPlacementRows(p, faces, mean, detected1, log);
    // 3. Shape models of every level.
    trainShapeModels(p, faces, o, log);
    // 4. Point regressors, level by level, each on what the trained levels before it leave.
    const std::vector<LocatorFaceInput> detected4 =
        o.regressorLevels >= 3 ? detectedInputs(faces, 4, o.threads) : std::vector<LocatorFaceInput>(faces.size());
    for (int level = 1; level <= std::min(4, o.regressorLevels); ++level) {
        if (level <= 3 && o.searchWeights) trainSearchWeights(p, faces, level, o, log);
        trainRegressors(p, faces, level <= 2 ? detected1 : detected4, level, o, log);
        // Level 1 of faces given by their eyes: the sparse sets, then the point regressors again
        // with the states those leave.
        if (level == 1 && o.sparseSets) {
            trainSparseSets(p, faces, o, log);
            if (o.sparseRefinement) trainSparsePathRefinement(p, faces, o, log);
        }
    }
    // 5. The pose estimate's coefficients, on what the trained levels leave.
    trainPoseCoefficients(p, faces, detected1, detected4, o, log);
    // 6. The stages trained on what all of these leave.
    trainLaterStages(p, faces, o, log);
    const std::vector<std::string> problems = locpack::checkPack(p);
    if (!problems.empty()) throw locpack::PackError("the trained pack fails its check: " + problems.front());
    return p;
}

void trainLaterStages(locpack::Pack& p, const std::vector<TrainFace>& faces, const TrainOptions& o,
                      std::ostream& log) {
    // On a pack trained before (--from), the level-1 stages of faces given by their eyes too.
    if (o.sparseSets && o.sparseOnTop) {
        trainSparseSets(p, faces, o, log);
        if (o.sparseRefinement) trainSparsePathRefinement(p, faces, o, log);
    }
    if (o.appearance) trainAppearance(p, faces, o, log);
    if (o.rectClassifiers)
        for (int level = 2; level <= 4; ++level) trainRectClassifiers(p, faces, level, o, log);
    const std::vector<std::string> problems = locpack::checkPack(p);
    if (!problems.empty()) throw locpack::PackError("the trained pack fails its check: " + problems.front());
}

}  // namespace loctrain
