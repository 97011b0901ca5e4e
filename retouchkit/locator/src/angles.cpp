// Locator angles (46080 units per turn), the placement of the model shape by a pose, the
// initial placement from eyes, mouth or box, and the smoothing of tracked landmarks.
#include <cstring>

#include "locator/locator_math.h"
#include "retouchkit/primitives.h"

namespace vmrk {

// floor(65536 x cos(k / 4 degrees)) for k = 0..360, and a final 0 that the interpolation reads
// at exactly a quarter turn.
const int32_t locatorCosineTable[362] = {
    65536, 65535, 65533, 65530, 65526, 65520, 65513, 65505, 65496, 65485, 65473, 65460, 65446, 65430, 65413,
    65395, 65376, 65355, 65333, 65310, 65286, 65261, 65234, 65206, 65176, 65146, 65114, 65081, 65047, 65012,
    64975, 64937, 64898, 64857, 64816, 64773, 64729, 64683, 64637, 64589, 64540, 64490, 64438, 64385, 64331,
    64276, 64220, 64162, 64103, 64043, 63982, 63920, 63856, 63791, 63725, 63657, 63589, 63519, 63448, 63376,
    63302, 63228, 63152, 63075, 62997, 62917, 62837, 62755, 62672, 62588, 62502, 62416, 62328, 62239, 62149,
    62058, 61965, 61871, 61776, 61680, 61583, 61485, 61385, 61285, 61183, 61080, 60975, 60870, 60763, 60656,
    60547, 60437, 60326, 60213, 60100, 59985, 59870, 59753, 59635, 59516, 59395, 59274, 59151, 59028, 58903,
    58777, 58650, 58522, 58393, 58262, 58131, 57998, 57864, 57730, 57594, 57457, 57319, 57179, 57039, 56898,
    56755, 56612, 56467, 56322, 56175, 56027, 55878, 55728, 55577, 55425, 55272, 55118, 54963, 54806, 54649,
    54491, 54331, 54171, 54009, 53847, 53683, 53519, 53353, 53187, 53019, 52851, 52681, 52510, 52339, 52166,
    51993, 51818, 51643, 51466, 51289, 51110, 50931, 50750, 50569, 50386, 50203, 50019, 49833, 49647, 49460,
    49272, 49083, 48893, 48702, 48510, 48318, 48124, 47929, 47734, 47538, 47340, 47142, 46943, 46743, 46542,
    46340, 46138, 45934, 45730, 45525, 45318, 45112, 44904, 44695, 44485, 44275, 44064, 43852, 43639, 43425,
    43210, 42995, 42779, 42562, 42344, 42125, 41906, 41686, 41464, 41243, 41020, 40797, 40572, 40347, 40122,
    39895, 39668, 39440, 39211, 38982, 38752, 38521, 38289, 38056, 37823, 37589, 37355, 37119, 36883, 36647,
    36409, 36171, 35932, 35693, 35453, 35212, 34970, 34728, 34485, 34242, 33998, 33753, 33508, 33262, 33015,
    32768, 32520, 32271, 32022, 31772, 31522, 31271, 31019, 30767, 30514, 30261, 30007, 29752, 29497, 29242,
    28985, 28729, 28471, 28213, 27955, 27696, 27437, 27177, 26916, 26655, 26394, 26132, 25869, 25606, 25343,
    25079, 24815, 24550, 24284, 24019, 23752, 23486, 23218, 22951, 22683, 22414, 22145, 21876, 21606, 21336,
    21065, 20794, 20523, 20251, 19979, 19707, 19434, 19160, 18887, 18613, 18338, 18064, 17789, 17513, 17238,
    16961, 16685, 16408, 16131, 15854, 15576, 15299, 15020, 14742, 14463, 14184, 13905, 13625, 13345, 13065,
    12785, 12504, 12224, 11942, 11661, 11380, 11098, 10816, 10534, 10252, 9969,  9686,  9403,  9120,  8837,
    8554,  8270,  7986,  7702,  7418,  7134,  6850,  6565,  6281,  5996,  5711,  5426,  5141,  4856,  4571,
    4286,  4000,  3715,  3429,  3144,  2858,  2572,  2287,  2001,  1715,  1429,  1143,  857,   571,   285,
    0,     0,
};

namespace {
// C++ remainders keep the sign of a, so a negative one is lifted by a turn: -1 becomes 46079. The
// result lies in 0 to kTurn - 1, which tableCosine needs for its folding.
inline int32_t reduceAngle(int32_t a) {
    int32_t r = a % kTurn;
    return r < 0 ? r + kTurn : r;
}
}  // namespace

// Folds the angle into the first quarter turn, which the table covers, and restores the sign at
// the end. The table steps by 32 units, a quarter degree. For 15360 (120 degrees) the angle passes
// the quarter turn, u = 23040 - 15360 = 7680, i = 240, and the result is -32768, minus one half in
// 1/65536.
int32_t tableCosine(int32_t angle) {
    const int32_t a = reduceAngle(angle);
    const int32_t c = a <= kHalfTurn ? a : kTurn - a;
    const bool flip = c > kQuarterTurn;
    const int32_t u = flip ? kHalfTurn - c : c;
    const int32_t i = u >> 5;
    const int32_t v =
        locatorCosineTable[i] + (((u - 32 * i) * (locatorCosineTable[i + 1] - locatorCosineTable[i])) >> 5);
    return flip ? -v : v;
}

// Angle of (x, y) in locator units. Folds the vector into the first eighth of a turn, adding up in
// base what it has turned back, then narrows the rest with five shrinking steps and one division.
// The result carries a small bias: y = 0 with x > 0 gives 5, and (1, 1) gives 3400 + 1797 + 456 +
// 105 + 5 = 5763 where 5760 is exact.
int32_t fixedAtan2(int32_t yIn, int32_t xIn) {
    // 64-bit so that negating or adding the most negative inputs cannot overflow.
    int64_t x = xIn, y = yIn;
    int32_t base = 0;
    if (y < 0) {
        x = -x;
        y = -y;
        base = kHalfTurn;
    }
    if (x < 0) {
        const int64_t t = x;
        x = y;
        y = -t;
        base += kQuarterTurn;
    }
    // Turns back by an eighth of a turn; the vector grows by the square root of two, but its
    // direction is right. From here x >= y >= 0, so x is zero just when both are, and the check
    // for that below also protects the division.
    if (y > x) {
        const int64_t t = x;
        x = t + y;
        y = y - t;
        base += 5760;
    }
    while (x > 1024 || y > 1024) {
        x >>= 1;
        y >>= 1;
    }
    if (x == 0 && y == 0) return 0;
    // Pseudo-rotations by atan(1/2), atan(1/4), ... atan(1/32).
    static const int32_t kSteps[5][2] = {{2, 3400}, {4, 1797}, {8, 912}, {16, 456}, {32, 229}};
    // A step turns back by atan(1 / s) when the vector still lies above that angle, so y does not
    // go negative. Multiplying by s instead of dividing keeps the step exact in integers.
    for (const auto& s : kSteps) {
        if (s[0] * y > x) {
            const int64_t nx = s[0] * x + y, ny = s[0] * y - x;
            x = nx;
            y = ny;
            base += s[1];
        }
    }
    // What is left is small enough for y / x to stand for the angle; 7331 is close to the 46080 /
    // (2 pi) units of a radian.
    const uint32_t q = uint32_t(uint32_t(y) * 7331u) / uint32_t(x);
    return int32_t(uint32_t(base) + q + 5u);
}

// Turns st->modelPoints by st->angle, scales by sx and sy and shifts by tx and ty, so these must
// be set first, as placeInitialPose does. fittedPoints comes out in 1/1024 pixel, the unit of tx
// and ty.
void placeShapeByPose(FaceFitState* st) {
    const int32_t angle = reduceAngle(st->angle);
    const int32_t c = tableCosine(angle);
    // cos(a + 270 degrees) equals sin(a), so one table serves both.
    const int32_t s = tableCosine(reduceAngle(angle + kThreeQuarterTurn));
    for (int32_t i = 0; i < kLocatorPoints; ++i) {
        const int32_t mx = st->modelPoints[2 * i], my = st->modelPoints[2 * i + 1];
        // Products and sums in 32 bits; the model keeps them inside.
        const int32_t ru = wrapSub(wrapMul(mx, c), wrapMul(my, s));
        const int32_t rv = wrapAdd(wrapMul(mx, s), wrapMul(my, c));
        // The shift takes off the 16 fraction bits of the cosine and 5 of the model: at angle 0 a
        // model x of 3200 gives u = 100, and with sx = 1024 the point lies 100 units from tx.
        const int64_t u = nearestShift(ru, 21), v = nearestShift(rv, 21);
        // The scales act after the turn, along the image axes, which is why placeInitialPose mixes
        // sx and sy by the angle.
        st->fittedPoints[2 * i] = int32_t(nearestShift(int64_t(st->tx) * 1024 + int64_t(st->sx) * u, 10));
        st->fittedPoints[2 * i + 1] = int32_t(nearestShift(int64_t(st->ty) * 1024 + int64_t(st->sy) * v, 10));
    }
    // The middle of the nose bridge sits halfway between its top and the tip.
    int32_t* f = st->fittedPoints;
    f[50] = int32_t((int64_t(f[48]) + f[52]) >> 1);
    f[51] = int32_t((int64_t(f[49]) + f[53]) >> 1);
}

// Replaces fittedPoints with a damped version while the history keeps the raw fits. Without
// previous, or before the history is full, the fit stays as it is but still enters the history.
int32_t smoothTrackedShape(FaceFitState* st, const int32_t* previous) {
    if (!st) return kKitBadArgument;
    const int32_t n = kLocatorPoints;
    // The oldest block decides: smoothing starts once three fits have been shifted in.
    const bool filled = st->history[2][0] != 0;
    int32_t fresh[kLocatorPoints * 2];
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t axis = 0; axis < 2; ++axis) {
            const int32_t h = axis * n + i;  // history index: x block, then y block
            const int32_t B = st->fittedPoints[2 * i + axis];
            fresh[h] = B;
            if (!filled || !previous) continue;
            const int32_t A = previous[2 * i + axis];
            const int64_t d1 = int64_t(st->history[1][h]) - st->history[2][h];
            const int64_t d2 = int64_t(st->history[0][h]) - st->history[1][h];
            const int64_t d3 = int64_t(B) - st->history[0][h];
            // Three differences in a row must agree. Zero counts as rising, so a point at rest is
            // followed too. With A = 1000 and B = 1040 a rising point moves to (3 * 1040 + 1000)
            // >> 2 = 1030, a wavering one stays at 1000.
            const bool falling = d1 < 0 && d2 < 0 && d3 < 0;
            const bool rising = d1 >= 0 && d2 >= 0 && d3 >= 0;
            // Steady motion is followed by three quarters; a reversal holds still.
            st->fittedPoints[2 * i + axis] = (falling || rising) ? int32_t((3 * int64_t(B) + A) >> 2) : A;
        }
    }
    // The older block moves first; the other way round history[1] would be overwritten before it
    // is copied.
    std::memmove(st->history[2], st->history[1], sizeof(st->history[0]));
    std::memmove(st->history[1], st->history[0], sizeof(st->history[0]));
    std::memcpy(st->history[0], fresh, sizeof(fresh));
    return kKitOk;
}

// Sets angle, scales and shift in face->fitState for placeShapeByPose, from the eyes if both are
// given and else from the box. kLocatorFaceLost still comes with a filled placement;
// kKitUnsupported means that the scales could not be formed.
int32_t placeInitialPose(LocatorFace* face, const LevelModel96* model, int32_t boxScale,
                         int32_t altPlacement) {
    if (!face || !model) return kKitBadArgument;
    if (!face->fitState) {
        face->fitState = static_cast<FaceFitState*>(kitAlloc(face->allocator, sizeof(FaceFitState)));
        if (!face->fitState) return kKitNoMemory;
    }
    FaceFitState* st = face->fitState;
    // Also clears the history, so smoothTrackedShape starts afresh after a new placement.
    std::memset(st, 0, sizeof(FaceFitState));
    const LocatorFaceInput& in = face->input;
    const int32_t yaw = face->yawHint, pitch = face->pitchHint;

    // Model shape, bent by the pose hints; its own eye and mouth distances then replace the
    // model's.
    int64_t f = model->modelEyeDistance, e = model->modelEyeMouthDistance;
    // Three rows, 124 values apart: the shape, its change with yaw and its change with pitch.
    const int32_t* rows = model->placementShape;
    if (yaw != 0 || pitch != 0) {
        for (int32_t i = 0; i < 2 * kLocatorPoints; ++i)
            st->modelPoints[i] = wrapAdd(wrapAdd(rows[i], wrapMul(yaw, rows[124 + i]) / 10),
                                         wrapMul(pitch, rows[248 + i]) / -10);
        int64_t sum[4] = {0, 0, 0, 0}, mouth[2] = {0, 0};
        for (int32_t i = 12; i < 18; ++i)
            sum[0] += st->modelPoints[2 * i], sum[1] += st->modelPoints[2 * i + 1];
        for (int32_t i = 18; i < 24; ++i)
            sum[2] += st->modelPoints[2 * i], sum[3] += st->modelPoints[2 * i + 1];
        for (int32_t i = 32; i < 44; ++i)
            mouth[0] += st->modelPoints[2 * i], mouth[1] += st->modelPoints[2 * i + 1];
        int64_t eye[4];
        // Shifting by 4 first and by 6 afterwards multiplies by 171 / 1024: a sum of 9600 gives
        // 1603 where 1600 is exact.
        for (int k = 0; k < 4; ++k) eye[k] = ((sum[k] >> 4) * 171) >> 6;  // one sixth of the sums
        const int64_t dx = eye[2] - eye[0], dy = eye[3] - eye[1];
        f = tableIntegerSqrt(uint32_t(dx * dx + dy * dy));
        const int64_t mx = mouth[0] / 12 - ((eye[0] + eye[2]) >> 1),
                      my = mouth[1] / 12 - ((eye[1] + eye[3]) >> 1);
        e = tableIntegerSqrt(uint32_t(mx * mx + my * my));
    } else {
        std::memcpy(st->modelPoints, rows, sizeof(st->modelPoints));
    }

    // A single zero coordinate already counts as a missing eye.
    if (in.eye1X == 0 || in.eye1Y == 0 || in.eye2X == 0 || in.eye2Y == 0) {
        // From the face box.
        const uint32_t k = uint32_t(boxScale) * uint32_t(nearestShift(f, 5));
        if (k == 0 || boxScale <= 0) return kKitUnsupported;
        const uint32_t w = uint32_t(in.boxWidth);
        // 128 units make a degree: a roll of -10 gives -1280 + 46080 = 44800.
        st->angle = in.roll * 128 + (in.roll < 0 ? kTurn : 0);
        st->sx = int32_t(((w * 99800u) / k) * 1024u);
        st->sy = int32_t((((w * 101300u) / k) * (yaw != 0 ? 73400u : 74056u)) >> 6);
        st->tx = int32_t((uint32_t(in.boxX) + (w >> 1)) * 1024u);
        // u is the drop from the top of the box to the shape's origin, 1.12 eye distances: a box
        // width of 200 at boxScale 200 stands for eyes 100 apart and gives 111 pixels.
        const uint32_t u = (((w * 100u) / uint32_t(boxScale)) * 73400u) >> 16;
        st->ty = int32_t((uint32_t(in.boxY) + u) * 1024u + (yaw == 0 ? 10u * u : 0u));
        return kLocatorFaceLost;
    }

    // From the eyes (and the mouth when given).
    const int32_t dx = in.eye2X - in.eye1X, dy = in.eye2Y - in.eye1Y;
    const int32_t angle = (dx == 0 && dy == 0) ? 0 : fixedAtan2(dy, dx);
    st->angle = angle;
    // Back to whole degrees, with the upper half turn made negative: 44800 gives 350 and then -10.
    // The value goes into the input, where the box path reads it.
    int32_t roll = angle >> 7;
    if (roll > 180) roll -= 360;
    face->input.roll = roll;
    const int64_t t = tableIntegerSqrt(uint32_t(int64_t(dx) * dx + int64_t(dy) * dy));
    int64_t v;
    if (in.mouthX != 0 && in.mouthY != 0) {
        const int64_t mx = in.mouthX - (in.eye1X + in.eye2X) / 2, my = in.mouthY - (in.eye1Y + in.eye2Y) / 2;
        v = tableIntegerSqrt(uint32_t(mx * mx + my * my));
    } else {
        v = (t * 72942) >> 16;  // 1.113 eye distances
    }
    const int64_t D = nearestShift(f, 3), De = nearestShift(e, 3);
    if (D == 0 || De == 0) return kKitUnsupported;
    int64_t sx, sy;
    if (altPlacement) {
        sx = (t * 4096 * 1018) / D;
        sy = (v * 4096 * (yaw != 0 ? 990 : 1000)) / De;
    } else {
        // With D = f / 8 and model points divided by 32 on placement, the eyes come out 973 / 1024
        // of the measured distance apart, about 95 pixels for t = 100.
        sx = (t * 4096 * 973) / D;
        sy = (v * 4096 * 968) / De;
    }
    face->input.boxWidth = int32_t((int64_t(boxScale) * t) / 100);
    // Scales turned with the eye line: squares of cosine and sine in 1/1024.
    const int32_t c = tableCosine(angle), s = tableCosine(angle + kThreeQuarterTurn);
    // Halving first keeps the square inside 32 bits: c = 65536 gives 2^30, then 2048, then 1024,
    // which is one.
    const int32_t cc = ((((c >> 1) * (c >> 1)) >> 19) + 1) >> 1;
    const int32_t ss = ((((s >> 1) * (s >> 1)) >> 19) + 1) >> 1;
    // Level eyes keep sx and sy (cc = 1024, ss = 0); at a quarter turn the two change places.
    st->sx = int32_t(nearestShift(sx * cc + sy * ss, 10));
    st->sy = int32_t(nearestShift(sy * cc + sx * ss, 10));
    // Half the eye-to-mouth distance from the eye midpoint towards the mouth.
    st->tx =
        int32_t(int64_t(in.eye1X + in.eye2X) * 512 + ((v * tableCosine(kThreeQuarterTurn - angle)) >> 7));
    // v * c >> 7 is half of v in 1/1024 pixel: an upright face with v = 100 moves down 51200, or
    // 50 pixels, and almost one more without a yaw hint.
    st->ty = int32_t(int64_t(in.eye1Y + in.eye2Y) * 512 + ((v * c) >> 7) + (yaw == 0 ? 10 * v : 0));
    // Eyes 21 pixels apart or closer are placed as well, but reported as lost.
    return t > 21 ? int32_t(kKitOk) : int32_t(kLocatorFaceLost);
}

}  // namespace vmrk
