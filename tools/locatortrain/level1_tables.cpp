/*
 * Fits the level-1 tables of a locator pack by replaying the kit's own placement, patch cut and
 * descriptors on labelled faces and solving ridge regressions on what comes out. The sampling
 * functions build their models from the pack as it stands and collect samples in parallel, one
 * slot per face and draw; the solved values go back into the pack as integers in its own layout.
 * Order matters, because a later stage starts from the tables an earlier one wrote: pass 0 before
 * pass 1, and the appearance model before the regression on its residual.
 */
#include "level1_tables.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>

#include "fitpath.h"
#include "linalg.h"
#include "train_support.h"

namespace loctrain {
namespace {

using namespace vmrk;

// Names one regressor set; the name is also the middle part of its table keys, as in
// l96_sparse20Targets.
struct SparseSet {
    const char* name;
    int pass;  // 0, or 1 for passes 1 and 2
};
// The position in this list is also the index into l96_sparseShifts, and sparsePathPointSamples
// lists the models' sets in the same order: entries 0 and 1 serve pass 0, entries 2 and 3 the
// later passes.
constexpr SparseSet kSets[4] = {{"sparse20", 0}, {"sparse13", 0}, {"sparse17", 1}, {"sparse8", 1}};

// What the sparse sets of a pass see on one face: the appearance vector at the 37 points as the
// pass starts, and the move of every point onto its label (1/1024 patch pixel).
struct PassSample {
    // Stays false when the start could not be made, and fitSparseSet then leaves the slot out.
    bool ok = false;
    std::vector<float> appearance;  // 2664
    double move[2 * kLevel1Points] = {};
};

// One start on the sparse path: the face handed over by its labelled eye centres (after the first
// draw moved by the jitter, as a user's clicks may fall), placed, after one pass 0 for the later
// passes, and its level-1 patch cut there, with the 37 points and their labels in it.
struct SparseStart {
    bool ok = false;
    LevelCut cut;
    // x, y pairs of the 37 points in 1/1024 patch pixel, reduced in the same way for both arrays
    // so that they can be subtracted entry by entry.
    int32_t points[74] = {}, truth[74] = {};
};
// Draw r = 0 uses the labelled eyes exactly; later draws move each eye by normal noise whose
// spread is a share of the eye distance, so large and small faces are disturbed alike. Any step
// that fails returns with ok still false.
SparseStart sparseStart(const PackModels& models, const TrainFace& f, const ImageDescriptor& d, int r,
                        int pass, facetrain::Rng& rng, const TrainOptions& o) {
    SparseStart out;
    Pt a = labelEye(f.truth68, 0), b = labelEye(f.truth68, 1);
    if (r > 0) {
        const double s = o.sparseEyeJitter * labelEyeDistance(f.truth68);
        // Braced initialisers are evaluated from left to right, so x takes its random number
        // before y and a seed gives the same start on every run.
        a = {a.x + rng.normal() * s, a.y + rng.normal() * s};
        b = {b.x + rng.normal() * s, b.y + rng.normal() * s};
    }
    OneFace of(models, inputFromEyes(a, b, 128, 128), 1);
    if (!of.face || placeInitialPose(of.face, of.loc->model96, of.loc->boxScale, 0) < 0 || !of.face->fitState)
        return out;
    placeShapeByPose(of.face->fitState);
    // For a later pass the face first goes through one pass 0 with the models at hand, so the
    // start carries the errors that pass really leaves behind.
    if (pass > 0 && coarsePass(&d, of.face, of.loc->model96, 0) != 0) return out;
    std::vector<int32_t> start(of.face->fitState->fittedPoints, of.face->fitState->fittedPoints + 124);
    out.cut = cutLevel(of, d, start.data(), models.m96.patchMeanShape, 1, f.truth62);
    if (!out.cut.ok) return out;
    // The cut works on all 62 points, while the level-1 sets know only 37, so points and labels
    // both go through the same reduction; the labels need fixed point first.
    reducePointsTo37(out.cut.points.data(), out.points);
    const std::vector<int32_t> tf = toFixed(out.cut.truth);
    reducePointsTo37(tf.data(), out.truth);
    out.ok = true;
    return out;
}

// The models are built from the pack as it is at the call, so for pass 1 the sets of pass 0 must
// already be in it. Slot i * R + r belongs to face i and draw r alone, which lets the workers
// write without a lock.
std::vector<PassSample> passSamples(const locpack::Pack& p, const std::vector<TrainFace>& faces, int pass,
                                    const TrainOptions& o) {
    const PackModels models(p);
    const int R = std::max(1, o.perturbations);
    std::vector<PassSample> samples(faces.size() * size_t(R));
    parallelFor(faces.size(), o.threads, [&](size_t i, int) {
        const TrainFace& f = faces[i];
        const ImageDescriptor d = greyDescriptor(f.crop, 128);
        for (int r = 0; r < R; ++r) {
            // The seed depends on the face's key, the draw and the pass, not on the worker, so the
            // samples are the same for any number of threads.
            facetrain::Rng rng(o.seed * 6700417u + f.key * 65537u + uint64_t(r) + uint64_t(pass) * 999331u);
            const SparseStart st = sparseStart(models, f, d, r, pass, rng, o);
            if (!st.ok) continue;
            // The buffer has twice the length of the appearance vector; only the first half, 37
            // points of 72 values, is kept as regression input.
            std::vector<uint16_t> appearance(2 * kAppearanceValues, 0);
            computeLevel96Descriptors(st.cut.patch.data(), st.points, models.m96.descriptorKind,
                                      appearance.data());
            PassSample& s = samples[i * size_t(R) + size_t(r)];
            s.appearance.assign(appearance.begin(), appearance.begin() + kAppearanceValues);
            // The move points from the current position to the label, so a trained set adds its
            // output to the points.
            for (int k = 0; k < 74; ++k) s.move[k] = double(st.truth[k]) - double(st.points[k]);
            s.ok = true;
        }
    });
    return samples;
}

// One set: for each target its own descriptor (72 values, so the set's F = 72 T), and a ridge
// regression of every target's move on them; weights of 16 bits at the set's shift.
void fitSparseSet(locpack::Pack& p, const char* name, const std::vector<PassSample>& samples,
                  const TrainOptions& o, std::ostream& log) {
    const std::string base = std::string("l96_") + name;
    const std::vector<int64_t>& targets = table(p, base + "Targets").values;
    const int T = int(targets.size());
    const int F = T * kDescriptorValues;
    int shift = 0;
    {
        // The shift is found through the set's position in kSets and is taken as fixed; the
        // weights are scaled to suit it.
        const std::vector<int64_t>& shifts = table(p, "l96_sparseShifts").values;
        for (int s = 0; s < 4; ++s)
            if (std::string(kSets[s].name) == name) shift = int(shifts[size_t(s)]);
    }
    std::vector<int64_t>& features = table(p, base + "Features").values;
    std::vector<int64_t>& weights = table(p, base + "Weights").values;
    // Lists the descriptor values of each target as places in the full appearance vector: target
    // 5, value 3 reads entry 5 * 72 + 3 = 363.
    for (int t = 0; t < T; ++t)
        for (int k = 0; k < kDescriptorValues; ++k)
            features[size_t(t * kDescriptorValues + k)] = targets[size_t(t)] * kDescriptorValues + k;
    std::fill(weights.begin(), weights.end(), 0);
    // x / 2^(shift + 2) is the move in 1/1024 pixel for a weight x.
    const double scale = double(int64_t(1) << (shift + 2));
    size_t clipped = 0;
    std::vector<const PassSample*> used;
    for (const PassSample& s : samples)
        if (s.ok) used.push_back(&s);
    {
        // Each target is solved alone on its own 72 values. Its weights on the other targets'
        // features stay at the zeros filled in above, although the table has room for them.
        for (int t = 0; t < T; ++t) {
            std::vector<std::vector<float>> x;
            std::vector<std::vector<double>> y;
            for (const PassSample* s : used) {
                x.emplace_back(s->appearance.begin() + targets[size_t(t)] * kDescriptorValues,
                               s->appearance.begin() + (targets[size_t(t)] + 1) * kDescriptorValues);
                y.push_back({s->move[2 * targets[size_t(t)]], s->move[2 * targets[size_t(t)] + 1]});
            }
            NormalEquations ne = normalEquations(x, y, 1);
            double trace = 0;
            // The ridge is a share of the mean diagonal entry, so its strength relative to the
            // data does not change with the number of samples or the size of the descriptor
            // values.
            for (int a = 0; a < kDescriptorValues; ++a) trace += ne.xtx[size_t(a * kDescriptorValues + a)];
            const auto beta = solveRidgeMany(std::move(ne.xtx), std::move(ne.xty), kDescriptorValues,
                                             o.sparseRidge * trace / kDescriptorValues);
            for (int k = 0; k < kDescriptorValues; ++k)
                for (int axis = 0; axis < 2; ++axis) {
                    const double v = beta[size_t(axis)][size_t(k)] * scale;
                    // Counted before the clamp, so the log shows how many weights the 16-bit limit
                    // has changed; many of them would mean the set's shift is too large for its
                    // coefficients.
                    if (std::fabs(v) > 32767) ++clipped;
                    // One row per feature with 2T columns, first the x moves of all targets and
                    // then the y moves. With T = 20, target 1, value 3 and axis 1 this is row 75,
                    // column 21, entry 75 * 40 + 21 = 3021.
                    weights[size_t(t * kDescriptorValues + k) * size_t(2 * T) + size_t(axis * T + t)] =
                        clamp32(v, 32767);
                }
        }
    }
    // The kit's own arithmetic on the training samples: how far the moves land from the labels.
    double before = 0, after = 0;
    for (const PassSample* s : used) {
        std::vector<uint16_t> v(s->appearance.begin(), s->appearance.end());
        for (int t = 0; t < T; ++t) {
            int32_t sx = 0, sy = 0;
            for (int f = 0; f < F; ++f) {
                const int32_t value = v[size_t(features[size_t(f)])];
                // Each product is shifted before it is added, so the low bits are lost term by
                // term: two products of 1000 at shift 10 give 0 + 0, while shifting their sum
                // would give 1. Changing this would make the logged error differ from the
                // arithmetic it imitates.
                sx += int32_t(weights[size_t(f) * size_t(2 * T) + size_t(t)] * value) >> shift;
                sy += int32_t(weights[size_t(f) * size_t(2 * T) + size_t(T + t)] * value) >> shift;
            }
            const double mx = s->move[2 * targets[size_t(t)]], my = s->move[2 * targets[size_t(t)] + 1];
            before += std::hypot(mx, my);
            after += std::hypot(mx - (sx >> 2), my - (sy >> 2));
        }
    }
    // Moves are in 1/1024 pixel, so the factor 1024 turns the two sums into mean pixels per
    // target.
    const double n = double(used.size()) * T * 1024;
    log << "level 1 " << name << ": " << used.size() << " samples, mean move " << before / n << " px, left "
        << after / n << " px"
        << (clipped ? ", " + std::to_string(clipped) + " weights clipped" : std::string()) << "\n";
}

// The states the level-1 point regressors meet on the sparse path (faces given by their eyes):
// after the pass's sparse sets, the plausibility check and, on later passes, the contour model,
// with the descriptors taken there. Round 0 is pass 0 from the placement, round 1 pass 1 after
// one pass 0.
std::vector<std::vector<PointSample>> sparsePathPointSamples(const locpack::Pack& p,
                                                             const std::vector<TrainFace>& faces, int round,
                                                             const TrainOptions& o) {
    const PackModels models(p);
    const int R = std::max(1, o.perturbations);
    // One flag per point; a point whose flag is zero gives no sample below.
    const std::vector<int64_t>& flags = table(p, "l96_regressed").values;
    std::vector<std::vector<PointSample>> samples(faces.size() * size_t(R));
    parallelFor(faces.size(), o.threads, [&](size_t i, int) {
        const TrainFace& f = faces[i];
        const ImageDescriptor d = greyDescriptor(f.crop, 128);
        for (int r = 0; r < R; ++r) {
            facetrain::Rng rng(o.seed * 4256249u + f.key * 8191u + uint64_t(r) + uint64_t(round) * 131071u);
            const SparseStart st = sparseStart(models, f, d, r, round, rng, o);
            if (!st.ok) continue;
            const LevelCut& c = st.cut;
            const int32_t* truth = st.truth;
            const LevelModel96* m = &models.m96;
            int32_t pts[74], backup[74];
            std::memcpy(pts, st.points, sizeof pts);
            std::vector<uint16_t> appearance(2 * kAppearanceValues, 0);
            computeLevel96Descriptors(c.patch.data(), pts, m->descriptorKind, appearance.data());
            // Kept so that an implausible result can be undone as a whole.
            std::memcpy(backup, pts, sizeof pts);
            const SparseRegressorSet* sets[4] = {&m->sparse20, &m->sparse13, &m->sparse17, &m->sparse8};
            const int first = round == 0 ? 0 : 2;
            // Both sets of a pass read the descriptors taken before either of them moved a point;
            // passSamples trains them on the same state.
            for (int k = first; k < first + 2; ++k)
                applySparseRegressors(*sets[k], kSparseTargets[k], kSparseFeatures[k], m->sparseShifts[k],
                                      appearance.data(), pts);
            bool plausible = true;
            // The limits are 5 * 1024 and 91 * 1024, so each coordinate must lie from 5 to 91
            // patch pixels. One point outside rejects the moves of all 37.
            for (int k = 0; k < 74; ++k) plausible = plausible && pts[k] >= 5120 && pts[k] <= 93184;
            if (plausible) {
                if (round > 0) constrainContourPoints(defaultRetouchAllocator(), m, pts);
                // The points have moved, so their descriptors are taken again. In the other branch
                // the old points come back and the descriptors already in the buffer still belong
                // to them.
                computeLevel96Descriptors(c.patch.data(), pts, m->descriptorKind, appearance.data());
            } else {
                std::memcpy(pts, backup, sizeof pts);
            }
            std::vector<PointSample>& out = samples[i * size_t(R) + size_t(r)];
            for (int pnt = 0; pnt < kLevel1Points; ++pnt) {
                if (!flags[size_t(pnt)]) continue;
                PointSample ps;
                std::memcpy(ps.desc, appearance.data() + pnt * 72, sizeof ps.desc);
                // The target is point minus label, the opposite sign of PassSample's move, and is
                // held within the level's largest move so that a far-off start cannot dominate the
                // fit.
                for (int axis = 0; axis < 2; ++axis)
                    ps.target[axis] =
                        std::clamp(pts[2 * pnt + axis] - truth[2 * pnt + axis], -kMaxMove[1], kMaxMove[1]);
                out.push_back(ps);
            }
        }
    });
    return samples;
}

// What the appearance update sees on one face (path A: faces with their eyes and mouth, or
// without both eyes): the appearance vector at the 37 points as the pass starts, the points, the
// similarity to the model mean, the starting parameters, and where the labels lie in the model
// frame.
struct UpdateSample {
    bool ok = false;
    std::vector<uint16_t> appearance;  // 2664
    // Both sets of parameters are in the same unit, and their difference is the increment the
    // regression has to learn.
    double startParams[6] = {};
    double wantParams[6] = {};
};

// Replays the appearance path up to the moment its update would run. Round 0 starts from the
// placement, round 1 after one coarse pass; starts that fail or that the kit would send down the
// sparse path leave ok false.
std::vector<UpdateSample> updateSamples(const locpack::Pack& p, const std::vector<TrainFace>& faces,
                                        const std::vector<LocatorFaceInput>& detected, int round,
                                        const TrainOptions& o) {
    const PackModels models(p);
    const LevelModel96* m = &models.m96;
    const int R = std::max(1, o.perturbations);
    std::vector<UpdateSample> samples(faces.size() * size_t(R));
    // Built once before the loop and only used as input by the workers.
    int32_t centred[74];
    buildCentredModelMean(m, centred);
    parallelFor(faces.size(), o.threads, [&](size_t i, int) {
        const TrainFace& f = faces[i];
        const ImageDescriptor d = greyDescriptor(f.crop, 128);
        const double ed = labelEyeDistance(f.truth68);
        for (int r = 0; r < R; ++r) {
            facetrain::Rng rng(o.seed * 2147483647u + f.key * 524287u + uint64_t(r) +
                               uint64_t(round) * 8388607u);
            // An input of size 0 stands for a face without a usable detection, and a noisy one
            // made from the labels takes its place. Otherwise draw 0 keeps the detection as it is
            // and later draws jitter it by 4 % of the eye distance.
            const LocatorFaceInput in = detected[i].size == 0 ? noisyInput(f.truth68, 1, rng, 0.05)
                                        : r == 0              ? detected[i]
                                                              : jittered(detected[i], rng, 0.04 * ed);
            OneFace of(models, in, 1);
            if (!of.face || placeInitialPose(of.face, m, of.loc->boxScale, 0) < 0 || !of.face->fitState)
                continue;
            if (level96UsesSparsePath(of.face)) continue;
            placeShapeByPose(of.face->fitState);
            if (round > 0 && coarsePass(&d, of.face, m, 0) != 0) continue;
            std::vector<int32_t> start(of.face->fitState->fittedPoints,
                                       of.face->fitState->fittedPoints + 124);
            const LevelCut c = cutLevel(of, d, start.data(), m->patchMeanShape, 1, f.truth62);
            if (!c.ok) continue;
            int32_t pts[74], truth[74];
            reducePointsTo37(c.points.data(), pts);
            const std::vector<int32_t> tf = toFixed(c.truth);
            reducePointsTo37(tf.data(), truth);
            UpdateSample& s = samples[i * size_t(R) + size_t(r)];
            s.appearance.assign(2 * kAppearanceValues, 0);
            // Taken while pts still holds patch positions, before the alignment to the model mean.
            computeLevel96Descriptors(c.patch.data(), pts, m->descriptorKind, s.appearance.data());
            ShapeSimilarity sim;
            alignToShapeMean(pts, centred, &sim);
            int32_t params[6] = {0, 0, 0, 0, 0, 0};
            // In round 0 a face without yaw or pitch hint starts from zero parameters, the mean
            // shape; in the other cases they come from projecting the current points.
            if (round != 0 || of.face->yawHint != 0 || of.face->pitchHint != 0)
                projectShape(pts, m->shapeModel37, kLevel1Points, 6, params);
            // The labels in the model frame, relative to the model origin (1/1024 pixel), and
            // their parameters: 64 x the projection on each unit component.
            const int32_t* shape = m->shapeModel37;
            // The shape table has the mean in row 0 and the components after it, each row 37 x
            // values and then 37 y values, so component 0 starts at entry 74. The mean is stored
            // times 64 and the components times 65536. In the similarity 1024 stands for 1: a =
            // 1024 and b = 0 only add the offset.
            for (int k = 0; k < 6; ++k) {
                double sum = 0;
                for (int q = 0; q < kLevel1Points; ++q) {
                    const double x = truth[2 * q] + double(sim.ox), y = truth[2 * q + 1] + double(sim.oy);
                    const double ux = (sim.a * x - sim.b * y) / 1024.0, uy = (sim.b * x + sim.a * y) / 1024.0;
                    const double mx = shape[q] / 64.0 - m->shapeOrigin[0];
                    const double my = shape[kLevel1Points + q] / 64.0 - m->shapeOrigin[1];
                    const int32_t* row = shape + (1 + k) * 2 * kLevel1Points;
                    sum += (ux - mx) * row[q] / 65536.0 + (uy - my) * row[kLevel1Points + q] / 65536.0;
                }
                s.wantParams[k] = 64 * sum;
                s.startParams[k] = params[k];
            }
            s.ok = true;
        }
    });
    return samples;
}

}  // namespace

// Three tables are written in turn, and each needs the one before: the residual comes from the new
// appearance model, and the step limits are tested together with the new regression. The samples
// of both rounds are pooled, so one regression serves all passes.
void trainAppearance(locpack::Pack& p, const std::vector<TrainFace>& faces, const TrainOptions& o,
                     std::ostream& log) {
    const std::vector<LocatorFaceInput> detected = detectedInputs(faces, 1, o.threads);
    // 1. The model: the mean and six leading components of the appearance at the labelled points
    // (patches cut round the labels moved a little, as the fits leave them).
    {
        // These models live only in this block, since they still carry the old appearance model; a
        // fresh set is built after the table has been replaced.
        const PackModels models(p);
        const LevelModel96* m = &models.m96;
        const int R = std::max(1, o.perturbations);
        std::vector<std::vector<float>> rows(faces.size() * size_t(R));
        parallelFor(faces.size(), o.threads, [&](size_t i, int) {
            const TrainFace& f = faces[i];
            const ImageDescriptor d = greyDescriptor(f.crop, 128);
            const double ed = labelEyeDistance(f.truth68);
            for (int r = 0; r < R; ++r) {
                facetrain::Rng rng(o.seed * 1000000007u + f.key * 998244353u + uint64_t(r));
                OneFace of(models, noisyInput(f.truth68, 1, rng, 0), 1);
                if (!of.face || placeInitialPose(of.face, m, of.loc->boxScale, 0) < 0 || !of.face->fitState)
                    continue;
                // The cut starts from the labels themselves, and draws after the first disturb
                // them slightly, so the model also sees small changes in how the patch is cut.
                std::vector<int32_t> at = toFixed(f.truth62);
                if (r > 0) perturb(at, rng, 0.01 * ed, 0.01, 0.01, 0.01 * ed);
                const LevelCut c = cutLevel(of, d, at.data(), m->patchMeanShape, 1, f.truth62);
                if (!c.ok) continue;
                int32_t truth[74];
                const std::vector<int32_t> tf = toFixed(c.truth);
                reducePointsTo37(tf.data(), truth);
                std::vector<uint16_t> v(2 * kAppearanceValues, 0);
                // Measured at the labels, not at the disturbed points: the model has to describe
                // what a correct fit looks like.
                computeLevel96Descriptors(c.patch.data(), truth, m->descriptorKind, v.data());
                rows[i * size_t(R) + size_t(r)].assign(v.begin(), v.begin() + kAppearanceValues);
            }
        });
        std::vector<std::vector<float>> used;
        // Draws that failed left an empty row, which would break the component analysis.
        for (auto& r : rows)
            if (!r.empty()) used.push_back(std::move(r));
        const Components pc = leadingComponents(used, 6, o.threads);
        std::vector<int64_t>& t = table(p, "l96_appearanceModel").values;
        std::fill(t.begin(), t.end(), 0);
        // The mean is cut to a whole number before scaling: 37.8 is stored as 37 * 65536 =
        // 2424832. The component entries below keep their fraction, so 0.25 becomes 16384.
        for (int i = 0; i < kAppearanceValues; ++i)
            t[size_t(i)] = clamp32(std::floor(pc.mean[size_t(i)]) * 65536);
        for (size_t k = 0; k < pc.vectors.size(); ++k)
            for (int i = 0; i < kAppearanceValues; ++i)
                t[(1 + k) * kAppearanceValues + size_t(i)] = clamp32(pc.vectors[k][size_t(i)] * 65536);
        log << "level 1 appearance model from " << used.size() << " appearances\n";
    }
    // 2. The regression from the residual to the six increments, on the starts of both rounds.
    std::vector<UpdateSample> samples;
    for (int round = 0; round < 2; ++round) {
        std::vector<UpdateSample> s = updateSamples(p, faces, detected, round, o);
        for (UpdateSample& u : s)
            if (u.ok) samples.push_back(std::move(u));
    }
    // Built again because the projection below must use the appearance model just written.
    const PackModels models(p);
    std::vector<std::vector<float>> x(samples.size());
    std::vector<std::vector<double>> y(samples.size());
    parallelFor(samples.size(), o.threads, [&](size_t n, int) {
        std::vector<uint16_t> v = samples[n].appearance;
        projectAppearanceVector(defaultRetouchAllocator(), v.data(), models.m96.appearanceModel);
        x[n].resize(kAppearanceValues);
        // The residual is the first half of the buffer minus the second, taken in 16 bits and read
        // as signed: 5 - 9 wraps to 65532 and becomes -4.
        for (int i = 0; i < kAppearanceValues; ++i)
            x[n][size_t(i)] =
                float(int16_t(uint16_t(uint32_t(v[size_t(i)]) - uint32_t(v[size_t(kAppearanceValues + i)]))));
        y[n].resize(6);
        for (int k = 0; k < 6; ++k) y[n][size_t(k)] = samples[n].wantParams[k] - samples[n].startParams[k];
    });
    NormalEquations ne = normalEquations(x, y, o.threads);
    double trace = 0;
    for (int a = 0; a < kAppearanceValues; ++a) trace += ne.xtx[size_t(a) * kAppearanceValues + size_t(a)];
    const auto beta = solveRidgeMany(std::move(ne.xtx), std::move(ne.xty), kAppearanceValues,
                                     o.appearanceRidge * trace / kAppearanceValues);
    // One row of 2664 coefficients per parameter. They are stored without a scale factor, and the
    // check below accordingly adds the products without a shift.
    std::vector<int64_t>& reg = table(p, "l96_paramRegression").values;
    for (int k = 0; k < 6; ++k)
        for (int i = 0; i < kAppearanceValues; ++i)
            reg[size_t(k) * kAppearanceValues + size_t(i)] = clamp32(beta[size_t(k)][size_t(i)]);
    // 3. Step limits: three standard deviations of the wanted increments.
    std::vector<int64_t>& limits = table(p, "l96_paramStepLimits").values;
    // The spread is taken about zero, not about the mean, because the limit is symmetric:
    // increments of 300 and -400 have a root mean square of about 353.6 and give a limit near
    // 1061.
    for (int k = 0; k < 6; ++k) {
        double sum = 0;
        for (const auto& v : y) sum += v[size_t(k)] * v[size_t(k)];
        limits[size_t(k)] = clamp32(3 * std::sqrt(sum / double(std::max<size_t>(1, y.size()))));
    }
    double before = 0, after = 0;
    for (size_t n = 0; n < samples.size(); ++n)
        for (int k = 0; k < 6; ++k) {
            int64_t t = 0;
            for (int i = 0; i < kAppearanceValues; ++i)
                t += int64_t(x[n][size_t(i)]) * reg[size_t(k) * kAppearanceValues + size_t(i)];
            const double lim = double(limits[size_t(k)]);
            // The sum is first cut to its low 32 bits as a signed number and only then limited, so
            // the order shows: a total of 2^31 + 5 turns into a large negative number and ends at
            // -lim.
            const double step = std::clamp(double(int32_t(uint32_t(uint64_t(t)))), -lim, lim);
            before += std::fabs(y[n][size_t(k)]);
            after += std::fabs(y[n][size_t(k)] - step);
        }
    log << "level 1 parameter regression: " << samples.size() << " samples, mean wanted increment "
        << before / double(6 * std::max<size_t>(1, samples.size())) << ", left "
        << after / double(6 * std::max<size_t>(1, samples.size())) << "\n";
}

// Hands the regressor trainer a callback that makes the sparse-path samples from the pack and
// round it is given, weighted by sparseRefineWeight. The sets of pass 0 stay as they are; only
// those of the later passes are fitted again, since their starting points have moved.
void trainSparsePathRefinement(locpack::Pack& p, const std::vector<TrainFace>& faces, const TrainOptions& o,
                               std::ostream& log) {
    const std::vector<LocatorFaceInput> detected = detectedInputs(faces, 1, o.threads);
    trainRegressors(
        p, faces, detected, 1, o, log,
        [&](const locpack::Pack& pack, int round) { return sparsePathPointSamples(pack, faces, round, o); },
        o.sparseRefineWeight);
    // Pass 1 starts where the new refinement leaves pass 0.
    const std::vector<PassSample> samples = passSamples(p, faces, 1, o);
    for (const SparseSet& s : kSets)
        if (s.pass == 1) fitSparseSet(p, s.name, samples, o, log);
}

void trainSparseSets(locpack::Pack& p, const std::vector<TrainFace>& faces, const TrainOptions& o,
                     std::ostream& log) {
    // The samples of pass 1 are collected only after both pass 0 sets are in the pack, so the two
    // passes cannot be swapped or run side by side.
    for (int pass = 0; pass < 2; ++pass) {
        const std::vector<PassSample> samples = passSamples(p, faces, pass, o);
        for (const SparseSet& s : kSets)
            if (s.pass == pass) fitSparseSet(p, s.name, samples, o, log);
    }
}

}  // namespace loctrain
