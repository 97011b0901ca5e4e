// Level-1 appearance stages: the 37 descriptors at the current points, the similarity between
// the points and the model mean, and the update of the shape parameters from the residual of
// the appearance model.
#include "locator/level_fits.h"

namespace vmrk {

// Moves 37 points by what the appearance model fails to explain about the pixels around them.
// Points are interleaved x, y pairs with 10 fractional bits, so a shift by 10 gives the pixel
// whose window is cut. updateShapeByAppearance aligns the points to the centred mean, turns the
// residual into steps of six shape parameters and maps the rebuilt shape back through the inverse
// similarity. It uses work->appearance as it finds it, so the descriptors of the current points
// must be computed before the call.
void computeLevel96Descriptors(const uint8_t* patch, const int32_t* points37, const uint8_t* descriptorKind,
                               uint16_t* appearance) {
    uint8_t window[kWindowSide * kWindowSide];
    for (int32_t i = 0; i < kLevel1Points; ++i) {
        cutLandmarkWindow(patch, kLevel1Side, kLevel1Side, kLevel1Side, points37[2 * i] >> 10,
                          points37[2 * i + 1] >> 10, window);
        uint16_t* d = appearance + i * kDescriptorValues;
        if (descriptorKind[i])
            computeDescriptorEvenBins(window, d);
        else
            computeDescriptorMixedBins(window, d);
    }
}

// The mean holds all 37 x values and then all 37 y values, while the result is interleaved like
// the points. The origin has 6 fractional bits fewer than the mean, hence the factor 64: a mean of
// 200 with an origin of 3 gives 200 - 192 = 8.
void buildCentredModelMean(const LevelModel96* model, int32_t* centred37) {
    const int32_t* mean = model->shapeModel37;
    for (int32_t i = 0; i < kLevel1Points; ++i) {
        centred37[2 * i] = wrapSub(mean[i], wrapMul(64, model->shapeOrigin[0]));
        centred37[2 * i + 1] = wrapSub(mean[kLevel1Points + i], wrapMul(64, model->shapeOrigin[1]));
    }
}

// Least-squares similarity from p to m, where a and b are the scaled cosine and sine and 1024
// stands for 1. A point 10240 from its centre with 655360 in the mean adds 10 * 10 = 100 to n and
// (640 * 640) >> 2 = 102400 to A, and 102400 / 100 = 1024.
void alignToShapeMean(const int32_t* p, const int32_t* m, ShapeSimilarity* out) {
    // Centring needs no copy of the points: each centred value is formed where it is used.
    int32_t sx = 0, sy = 0, smx = 0, smy = 0;
    for (int32_t i = 0; i < kLevel1Points; ++i) {
        sx = wrapAdd(sx, p[2 * i]);
        sy = wrapAdd(sy, p[2 * i + 1]);
        smx = wrapAdd(smx, m[2 * i]);
        smy = wrapAdd(smy, m[2 * i + 1]);
    }
    const int32_t cx = sx / kLevel1Points, cy = sy / kLevel1Points;
    const int32_t mx = smx / kLevel1Points, my = smy / kLevel1Points;
    int32_t n = 0, A = 0, B = 0;
    for (int32_t i = 0; i < kLevel1Points; ++i) {
        const int32_t dx = wrapSub(p[2 * i], cx), dy = wrapSub(p[2 * i + 1], cy);
        const int32_t qx = int32_t(nearestShift(dx, 10)), qy = int32_t(nearestShift(dy, 10));
        n = wrapAdd(n, wrapAdd(wrapMul(qx, qx), wrapMul(qy, qy)));
        const int32_t ex = dx >> 4, ey = dy >> 4;
        const int32_t fx = m[2 * i] >> 10, fy = m[2 * i + 1] >> 10;
        A = wrapAdd(A, wrapAdd(wrapMul(ex, fx) >> 2, wrapMul(ey, fy) >> 2));
        B = wrapAdd(B, wrapSub(wrapMul(ex, fy) >> 2, wrapMul(ey, fx) >> 2));
    }
    // n is 0 when all points round to the centre, and it can turn negative because the sums wrap.
    // INT32_MIN / -1 does not fit 32 bits, so that case also keeps the undivided sums.
    if (n != 0 && !(n == -1 && (A == INT32_MIN || B == INT32_MIN))) {
        out->a = A / n;
        out->b = B / n;
    } else {
        out->a = A;
        out->b = B;
    }
    // The shift by 6 brings the mean's centre to the scale of the points. The offset leads from
    // the points to the model, so the way back subtracts it.
    out->ox = wrapSub(mx >> 6, cx);
    out->oy = wrapSub(my >> 6, cy);
}

// The first half of the buffer holds the measured descriptors and the second half the values they
// are compared with. The score is the sum of absolute differences divided by 2048, so a lower
// score means a closer fit.
void measureAppearanceResidual(Level96Work* work) {
    const uint16_t* v = work->appearance;
    const uint16_t* rec = work->appearance + kAppearanceValues;
    int32_t sum = 0;
    for (int32_t i = 0; i < kAppearanceValues; ++i) {
        // The difference wraps to 16 bits.
        const int16_t r = int16_t(uint16_t(uint32_t(v[i]) - uint32_t(rec[i])));
        work->residual[i] = r;
        sum += r < 0 ? -int32_t(r) : int32_t(r);
    }
    work->fitScore = sum >> 11;
}

void updateShapeByAppearance(LocatorFace* face, const LevelModel96* model, Level96Work* work,
                             const int32_t* centred37, uint32_t pass) {
    RetouchAllocator* allocator = face->allocator;
    int32_t* pts = work->points;

    // 1. Alignment of the current points to the model mean.
    ShapeSimilarity sim;
    alignToShapeMean(pts, centred37, &sim);

    // 2-4. Residual of the appearance model and fit score.
    projectAppearanceVector(allocator, work->appearance, model->appearanceModel);
    measureAppearanceResidual(work);

    // 5. Starting parameters.
    const int32_t* shape = model->shapeModel37;
    // Only the first pass without a pose hint starts from the plain mean shape. Otherwise the
    // parameters start from the current points, so what is already known about the pose is kept.
    if (pass != 0 || face->pitchHint != 0 || face->yawHint != 0)
        projectShape(pts, shape, kLevel1Points, 6, work->params);
    else
        for (int32_t k = 0; k < 6; ++k) work->params[k] = 0;

    // 6. Increments by regression, cut to 32 bits and limited.
    for (int32_t k = 0; k < 6; ++k) {
        const int32_t* row = model->paramRegression + int64_t(k) * kAppearanceValues;
        int64_t s = 0;
        for (int32_t i = 0; i < kAppearanceValues; ++i) s += int64_t(work->residual[i]) * row[i];
        // The cut comes before the limit, and the order matters: a sum of 2^32 + 5 becomes 5,
        // while limiting first would give the full limit.
        int32_t t = int32_t(uint32_t(uint64_t(s)));
        const int64_t limit = model->paramStepLimits[k];
        if (int64_t(t) > limit) t = int32_t(limit);
        if (int64_t(t) < -limit) t = int32_t(-limit);
        work->increments[k] = t;
        work->params[k] = wrapAdd(work->params[k], t);
    }

    // 7. Points in the model frame, relative to the model origin.
    for (int32_t i = 0; i < kLevel1Points; ++i) {
        int32_t ux = wrapMul(8, shape[i]), uy = wrapMul(8, shape[kLevel1Points + i]);
        for (int32_t k = 0; k < 6; ++k) {
            // Row 0 of the model is the mean, and the components follow in rows of 74 values, x
            // before y, so the first one starts at 74.
            const int32_t* row = shape + (1 + k) * 2 * kLevel1Points;
            const int32_t pk = work->params[k] >> 6;
            ux = wrapAdd(ux, wrapMul(pk, row[i]) >> 7);
            uy = wrapAdd(uy, wrapMul(pk, row[kLevel1Points + i]) >> 7);
        }
        ux = wrapSub(ux, wrapMul(512, model->shapeOrigin[0])) >> 9;
        uy = wrapSub(uy, wrapMul(512, model->shapeOrigin[1])) >> 9;
        work->modelPoints[2 * i] = ux;
        work->modelPoints[2 * i + 1] = uy;
    }

    // 8. Back into the patch by the inverse similarity.
    const int32_t g = wrapAdd(wrapMul(sim.a, sim.a), wrapMul(sim.b, sim.b));
    // h is the inverse squared scale. With a = 2048 and b = 0, g is 2^22 and h is 256, so a model
    // x of 4000 becomes 1000 and then 2000, half its size. A zero g puts every point at the
    // negated offset instead of dividing by zero.
    const int32_t h = g != 0 ? int32_t((int64_t(1) << 30) / g) : 0;
    for (int32_t i = 0; i < kLevel1Points; ++i) {
        const int32_t hx = wrapMul(h, work->modelPoints[2 * i]) >> 10;
        const int32_t hy = wrapMul(h, work->modelPoints[2 * i + 1]) >> 10;
        pts[2 * i] = wrapSub(wrapAdd(wrapMul(sim.a, hx) >> 10, wrapMul(sim.b, hy) >> 10), sim.ox);
        pts[2 * i + 1] = wrapSub(wrapSub(wrapMul(sim.a, hy) >> 10, wrapMul(sim.b, hx) >> 10), sim.oy);
    }
}

}  // namespace vmrk
