// Face patch measurement of the face slot unit: the pupils, the level 32 x 32 patch of the face
// and its scores.
#include <cstdlib>
#include <cstring>

#include "locator/face_slot_unit.h"
#include "locator/locator_math.h"

namespace vmrk {
namespace {

// v >> n, plus 1 for a negative v: the unit's way of dropping fractional bits.
inline int64_t tz(int64_t v, int32_t n) {
    // An exact negative multiple also moves up: with n = 10, -1025 gives -1 and -1024 gives 0. The
    // corners and centres below depend on this, so a plain division would shift them.
    return (v >> n) + (v < 0 ? 1 : 0);
}

inline int32_t absi(int32_t v) {
    return v < 0 ? -v : v;
}

// Copies the P x P square at (x0, y0); false when it leaves the image.
bool copySquare(const ImageDescriptor* grey, int32_t x0, int32_t y0, int32_t P, uint8_t* out) {
    const int64_t W = grey->width, H = grey->height;
    if (x0 < 0 || y0 < 0 || int64_t(x0) + P > W || int64_t(y0) + P > H) return false;
    const uint8_t* base = grey->planes[0].data;
    const int32_t stride = grey->planes[0].stride;
    for (int32_t r = 0; r < P; ++r) std::memcpy(out + r * P, base + int64_t(y0 + r) * stride + x0, size_t(P));
    return true;
}

// Pupil of one eye patch at (x0, y0). 0 with the pupil in *px, *py; 97 without a winner or a
// patch inside the image; -3 without memory.
int32_t pupilOf(RetouchAllocator* allocator, const ImageDescriptor* grey, int32_t x0, int32_t y0, int32_t c,
                bool fromRight, int32_t* px, int32_t* py) {
    // The patch side runs from 5 to 17 pixels for the steps that faceSizeStep gives.
    const int32_t P = 3 * c + 2, a = c + 1;
    auto* patch = static_cast<uint8_t*>(kitAlloc(allocator, uint32_t(P * P)));
    auto* mean = static_cast<uint8_t*>(kitAlloc(allocator, uint32_t(P * P)));
    int32_t status = kKitNothingDone;
    if (!patch || !mean) {
        status = kKitNoMemory;
    } else if (copySquare(grey, x0, y0, P, patch)) {
        // Comes first so that the ring mean reads the patch after this step.
        flattenBrightSpots(patch, a, P, P);
        ringMeanFilter(patch, mean, a, P, P);
        // The first eye's rows run from the bottom up to row 1, left to right; the second
        // eye's from the bottom up to row 0, right to left. A tie keeps the earlier pixel.
        int32_t best = 255, R = -1, K = -1;
        const int32_t lastRow = fromRight ? 0 : 1;
        for (int32_t r = P - 1; r >= lastRow; --r) {
            for (int32_t i = 0; i < P; ++i) {
                const int32_t col = fromRight ? P - 1 - i : i;
                const int32_t v = mean[r * P + col];
                // The strict test against a start of 255 means that a patch whose means are all
                // 255 has no winner, and R stays -1.
                if (v < best) best = v, R = r, K = col;
            }
        }
        if (R >= 0) {
            // The pupil is moved to the middle of the dark run around the minimum: pixels up to
            // best + 1 count, at most c each way. With 3 to the right and 1 to the left it moves 1
            // to the right.
            const int32_t limit = best + 1;
            auto run = [&](int32_t dr, int32_t dc) {
                int32_t n = 0;
                for (int32_t r = R + dr, col = K + dc; n < c && r >= 0 && r < P && col >= 0 && col < P;
                     r += dr, col += dc) {
                    if (mean[r * P + col] > limit) break;
                    ++n;
                }
                return n;
            };
            const int32_t up = run(-1, 0), down = run(1, 0), left = run(0, -1), right = run(0, 1);
            *px = x0 + K + (right - left) / 2;
            *py = y0 + R + (down - up) / 2;
            status = kKitOk;
        }
    }
    kitFree(allocator, mean);
    kitFree(allocator, patch);
    return status;
}

}  // namespace

// Patch step from the box width in units of 32, rounded to the nearest: a width of 100 gives q = 3
// and step 3. The result lies in 1 to 5 and sets the size of both eye patches.
int32_t faceSizeStep(int32_t boxWidth) {
    const int32_t q = (boxWidth + 16) / 32;
    if (q < 2) return 1;
    if (q == 2) return 2;
    if (q <= 5) return 3;
    if (q <= 8) return 4;
    return 5;
}

// Finds the top-left corner of an eye patch from the direction of the eye line, going c + 1 steps
// across the line and some steps back along it. With level eyes, the second to the right, and c =
// 3, tz shortens the exact negative offsets by one, so the first corner is (fromX - 3, fromY - 3)
// and the second (toX - 5, toY - 3).
int32_t eyePatchCorner(int32_t fromX, int32_t fromY, int32_t toX, int32_t toY, int32_t c, int32_t second,
                       int32_t* cornerX, int32_t* cornerY) {
    const int64_t dx = int64_t(toX) - fromX, dy = int64_t(toY) - fromY;
    // A step has length 1 along the longer axis, not along the line. Eyes at the same point give
    // no direction.
    const int64_t g = std::llabs(dx) > std::llabs(dy) ? std::llabs(dx) : std::llabs(dy);
    if (g == 0) return kKitNothingDone;
    const int64_t ux = (dx * 65536) / g, uy = (dy * 65536) / g;
    // The first patch starts c + 1 steps back along the eye line, the second 2c steps.
    const int64_t along = second ? 2 * c : c + 1;
    const int64_t ox = second ? toX : fromX, oy = second ? toY : fromY;
    *cornerX = int32_t(ox + tz((c + 1) * uy - along * ux, 16));
    *cornerY = int32_t(oy + tz(-(c + 1) * ux - along * uy, 16));
    return kKitOk;
}

// Moves both eyes of the entry onto pupils found in the image. The first eye is searched first,
// since the second patch is placed along the line from the new first pupil. The entry stays
// unchanged until both are found, but kKitNothingDone from the last check comes with the new eyes
// already stored.
int32_t refineEyePupils(RetouchAllocator* allocator, const ImageDescriptor* grey, FaceSlotEntry* e) {
    if (!allocator || !grey || !e) return kKitBadArgument;
    if (e->eye1X == 0 || e->eye1Y == 0 || e->eye2X == 0 || e->eye2Y == 0) return kKitNothingDone;
    const int32_t c = faceSizeStep(e->boxWidth);
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    if (eyePatchCorner(e->eye1X, e->eye1Y, e->eye2X, e->eye2Y, c, 0, &x0, &y0) != kKitOk) return kKitNothingDone;
    int32_t status = pupilOf(allocator, grey, x0, y0, c, false, &x1, &y1);
    if (status != kKitOk) return status;
    if (eyePatchCorner(x1, y1, e->eye2X, e->eye2Y, c, 1, &x0, &y0) != kKitOk) return kKitNothingDone;
    status = pupilOf(allocator, grey, x0, y0, c, true, &x2, &y2);
    if (status != kKitOk) return status;
    e->eye1X = x1, e->eye1Y = y1, e->eye2X = x2, e->eye2Y = y2;
    // A pupil on row or column 0 would read as a missing eye later on.
    if (x1 == 0 || y1 == 0 || x2 == 0 || y2 == 0) return kKitNothingDone;
    return kKitOk;
}

// Computes where the 32 x 32 patch lies in the image: its angle, the source pixels per patch
// pixel, the centre, and the square that cutFacePatch has to read. kKitNothingDone means that the
// eyes gave no usable scale.
int32_t facePatchGeometry(int32_t x1, int32_t y1, int32_t x2, int32_t y2, FacePatchGeometry* g) {
    std::memset(g, 0, sizeof *g);
    // y is flipped, so a positive angle is counterclockwise on screen, opposite to the angle in
    // placeInitialPose.
    g->t = fixedAtan2(y1 - y2, x2 - x1);
    g->S = int32_t(tz(tableCosine(g->t + kThreeQuarterTurn), 6));
    g->C = int32_t(tz(tableCosine(g->t), 6));
    // Projecting the eye vector on its own direction gives the eye distance in 1/1024. E is then
    // the source pixels per patch pixel in 1/1024, with 14894 / 1024, about 14.5 patch pixels,
    // between the eyes: eyes 100 apart give about 6.9.
    const int64_t span = std::llabs(int64_t(g->S) * (int64_t(y2) - y1) + int64_t(g->C) * (int64_t(x1) - x2));
    const int64_t E = span * 1024 / 14894;
    if (E == 0 || E > INT32_MAX) return kKitNothingDone;
    g->E = int32_t(E);
    int32_t k = 16;
    while ((int64_t(1) << k) < E) ++k;
    // e keeps E in at most 16 bits, and e / 2^sh is again the source pixels per patch pixel; k =
    // 16 gives sh = 9.
    g->k = k;
    g->sh = 25 - k;
    g->e = int32_t(E >> (k - 15));
    const int32_t sh = g->sh;
    g->H = int32_t((int64_t(g->e) * (14894 >> (k - 15))) >> sh);
    g->Mx = (int64_t(x1) + x2) * 512;
    g->My = (int64_t(y1) + y2) * 512;
    // The centre lies half an eye distance below the eye midpoint, measured across the eye line.
    g->Cx = g->Mx + tz(int64_t(g->S) * (g->H / 2), sh);
    g->Cy = g->My + tz(int64_t(g->H / 2) * g->C, sh);
    const int64_t aS = absi(g->S), aC = absi(g->C);
    const int32_t q = sh + 10;
    // Side of the upright square that holds 34 turned patch pixels, two more than are sampled,
    // rounded up.
    g->L = int32_t((34 * int64_t(g->e) * (aS + aC) + (int64_t(1) << q) - 1) >> q);
    g->T = int32_t((int64_t(g->e) * (aS > aC ? aS : aC)) >> 10);
    // f is the whole-number reduction done before sampling, about half the patch step and at least
    // 1. The next line lowers it when samples would lie less than a reduced pixel apart. A step of
    // 6.9 source pixels gives f = 4.
    int64_t f = ((int64_t(1) << sh) + g->T / 2 - 1) >> sh;
    if (f > 1 && g->T / f < (int64_t(1) << sh)) --f;
    if (f < 1) f = 1;
    g->f = int32_t(f);
    // L = 234 and f = 4 give U = 60, so a source square of 240 pixels.
    g->U = int32_t(g->L / f + 2);
    const int64_t side = f * g->U;
    g->left = int32_t(tz(g->Cx, 10) - side / 2);
    g->top = int32_t(tz(g->Cy, 10) - side / 2);
    return kKitOk;
}

// Reduces the source square by f, smooths it, and samples the upright 32 x 32 patch from it.
// patchValid goes to 0 before the geometry is computed and to 1 at the end, so a return in between
// leaves the patch marked as unusable.
int32_t cutFacePatch(RetouchAllocator* allocator, const ImageDescriptor* grey, const FaceSlotEntry* entry,
                     FacePatchWork* work) {
    if (!allocator || !grey || !entry || !work) return kKitBadArgument;
    work->patchValid = 0;
    FacePatchGeometry g;
    if (facePatchGeometry(entry->eye1X, entry->eye1Y, entry->eye2X, entry->eye2Y, &g) != kKitOk)
        return kKitNothingDone;
    const int64_t f = g.f, U = g.U, side = f * U;
    const int64_t W = grey->width, Hh = grey->height;
    // There is no padding: even a square that ends exactly at the right or lower edge is refused.
    if (g.left < 0 || g.top < 0 || g.left + side >= W || g.top + side >= Hh) return kKitNothingDone;
    if (U * U > INT32_MAX) return kKitNothingDone;
    auto* buf = static_cast<uint8_t*>(kitAlloc(allocator, uint32_t(U * U)));
    if (!buf) return kKitNoMemory;

    // Box reduction of the source square.
    const uint8_t* src = grey->planes[0].data;
    const int64_t stride = grey->planes[0].stride;
    int32_t p = 0;
    while ((int64_t(1) << p) < 256 * f * f) ++p;
    // mul / 2^p replaces the division by f * f and rounds down: f = 3 gives p = 12 and mul = 455,
    // so nine pixels of 100 give 409500 >> 12 = 99. Factors 1, 2 and 4 have exact branches below.
    const int64_t mul = (int64_t(1) << p) / (f * f);
    for (int64_t r = 0; r < U; ++r) {
        for (int64_t col = 0; col < U; ++col) {
            int64_t sum = 0;
            for (int64_t i = 0; i < f; ++i) {
                const uint8_t* row = src + (g.top + r * f + i) * stride + g.left + col * f;
                for (int64_t j = 0; j < f; ++j) sum += row[j];
            }
            int64_t v;
            if (f == 1)
                v = sum;
            else if (f == 2)
                v = sum >> 2;
            else if (f == 4)
                v = sum >> 4;
            else
                v = (sum * mul) >> p;
            buf[r * U + col] = uint8_t(v > 255 ? 255 : v);
        }
    }

    // (1, 6, 1) / 8 along rows, then along columns, each from the unsmoothed line.
    auto smoothLine = [](uint8_t* line, int64_t n, int64_t step) {
        if (n < 2) return;
        int32_t prev = line[0];
        for (int64_t i = 0; i < n; ++i) {
            const int32_t own = line[i * step];
            int32_t v;
            if (i == 0)
                v = (3 * own + line[step]) >> 2;
            else if (i == n - 1)
                v = (3 * own + prev) >> 2;
            else
                v = (prev + 6 * own + line[(i + 1) * step]) >> 3;
            // prev holds the value before smoothing, because the line is overwritten as the loop
            // goes along.
            prev = own;
            line[i * step] = uint8_t(v);
        }
    };
    for (int64_t r = 0; r < U; ++r) smoothLine(buf + r * U, U, 1);
    for (int64_t col = 0; col < U; ++col) smoothLine(buf + col, U, U);

    // Bilinear samples of the turned, scaled patch.
    const int32_t sh = g.sh;
    // Step per patch pixel in the reduced image, in 1/1024: level eyes 100 apart give 1756, about
    // 1.7 pixels.
    const int64_t cs = tz(int64_t(g.C) * g.e, sh) / f;
    const int64_t ss = tz(int64_t(g.S) * g.e, sh) / f;
    // The patch origin lies 1.1 eye distances left of the eye midpoint and 0.6 above it, both
    // along the turned axes. As an eye distance spans 14.5 patch pixels, the midpoint falls near
    // column 16 and row 9.
    const int64_t h6 = (6 * int64_t(g.H)) / 10, h11 = (11 * int64_t(g.H)) / 10;
    const int64_t hx = int64_t(g.S) * h6 + int64_t(g.C) * h11;
    const int64_t hy = int64_t(g.C) * h6 - int64_t(g.S) * h11;
    const int64_t x0 = (g.Mx - tz(hx, sh) - int64_t(g.left) * 1024) / f;
    const int64_t y0 = (g.My - tz(hy, sh) - int64_t(g.top) * 1024) / f;
    for (int32_t r = 0; r < 32; ++r) {
        for (int32_t col = 0; col < 32; ++col) {
            const int64_t x = x0 + col * cs + r * ss, y = y0 - col * ss + r * cs;
            const int64_t i = tz(x, 10), j = tz(y, 10);
            uint8_t out = 0;
            // Bilinear sampling reads the next column and row as well, so positions past U - 2
            // stay 0.
            if (i >= 0 && j >= 0 && i <= U - 2 && j <= U - 2) {
                const int64_t fx = x & 1023, fy = y & 1023;
                const uint8_t* a = buf + j * U + i;
                const uint8_t* b = a + U;
                const int64_t top = int64_t(a[0]) * 1024 + fx * (int64_t(a[1]) - a[0]);
                const int64_t bottom = int64_t(b[0]) * 1024 + fx * (int64_t(b[1]) - b[0]);
                const int64_t v = top + (((bottom - top) * fy) >> 10);
                // Rounds from 1/1024 to the nearest grey value.
                out = uint8_t(((v >> 9) + 1) >> 1);
            }
            work->patch[r * 32 + col] = out;
        }
    }
    kitFree(allocator, buf);
    work->patchValid = 1;
    return kKitOk;
}

// Fills scores in pairs: even places from the 32 x 32 patch, odd ones from its smoothed 16 x 16
// half. Both rounds share the gradient buffers in b, so the first three scores must be taken
// before the second map is computed.
void scoreFacePatch(const uint8_t* patch, const FaceClassScorers* t, const FaceScoreBuffers* b, int32_t* scores) {
    gradientOrientationMap(patch, 32, b->gx, b->gy, b->magnitude, b->bins);
    for (int32_t k = 0; k < 3; ++k)
        scores[2 * k] = orientationFeatureScore(b->magnitude, b->bins, 32, t->tables[2 * k], t->counts[2 * k]);

    // (1, 2, 1) / 4 along rows into the buffer, then along its columns.
    uint8_t* s = b->smooth;
    auto smooth = [](int32_t left, int32_t own, int32_t right, int32_t i) {
        // At the two ends the missing neighbour is left out and the other two pixels weigh one
        // half each; the value passed in for it is not used.
        if (i == 0) return (2 * own + 2 * right) >> 2;
        if (i == 31) return (own + left) >> 1;
        return (left + 2 * own + right) >> 2;
    };
    for (int32_t r = 0; r < 32; ++r) {
        const uint8_t* row = patch + r * 32;
        for (int32_t c = 0; c < 32; ++c)
            s[r * 32 + c] = uint8_t(smooth(c > 0 ? row[c - 1] : 0, row[c], c < 31 ? row[c + 1] : 0, c));
    }
    for (int32_t c = 0; c < 32; ++c) {
        int32_t prev = s[c];
        for (int32_t r = 0; r < 32; ++r) {
            const int32_t own = s[r * 32 + c];
            const int32_t v = smooth(prev, own, r < 31 ? s[(r + 1) * 32 + c] : 0, r);
            prev = own;
            s[r * 32 + c] = uint8_t(v);
        }
    }
    halveRegion(s, 32, 32, 32, s, 16);
    gradientOrientationMap(s, 16, b->gx, b->gy, b->magnitude, b->bins);
    for (int32_t k = 0; k < 3; ++k)
        scores[2 * k + 1] =
            orientationFeatureScore(b->magnitude, b->bins, 16, t->tables[2 * k + 1], t->counts[2 * k + 1]);
}

// Mean of the large and the small score, less half the class offset: 300 and 200 with an offset of
// 100 give 200.
void classScores(const int32_t* scores, const FaceClassScorers* t, int32_t* c) {
    for (int32_t k = 0; k < 3; ++k)
        c[k] = int32_t((int64_t(scores[2 * k]) + scores[2 * k + 1] - t->offsets[k]) >> 1);
}

// Records the three class scores in the rings and picks the class with the largest, from a trimmed
// mean if keepHistory is set and else from c alone. classCode is 0 when the best is negative; a
// tie goes to the lower class.
void decideFaceClass(FaceSlot* slot, const int32_t* c, int32_t keepHistory) {
    slot->pendingCount += 1;
    const int32_t pos = slot->ringPosition;
    for (int32_t k = 0; k < 3; ++k) slot->rings[k][pos] = c[k];
    int32_t s[3];
    if (keepHistory) {
        slot->ringPosition = pos == kClassRingLength - 1 ? 0 : pos + 1;
        for (int32_t k = 0; k < 3; ++k) {
            // Trimmed mean: one smallest and one other largest value dropped.
            int32_t lo = 0, hi = 0;
            for (int32_t i = 1; i < kClassRingLength; ++i) {
                if (slot->rings[k][i] < slot->rings[k][lo]) lo = i;
            }
            // hi starts at an entry other than lo, so two different entries are dropped even when
            // all are equal.
            hi = lo == 0 ? 1 : 0;
            for (int32_t i = 0; i < kClassRingLength; ++i)
                if (i != lo && slot->rings[k][i] > slot->rings[k][hi]) hi = i;
            int64_t sum = 0;
            for (int32_t i = 0; i < kClassRingLength; ++i)
                if (i != lo && i != hi) sum += slot->rings[k][i];
            // Dividing by 8 suits a ring of ten with two dropped, so the shift has to follow
            // kClassRingLength. Entries not yet written count as they stand.
            s[k] = int32_t(sum >> 3);
        }
    } else {
        slot->ringPosition = 0;
        for (int32_t k = 0; k < 3; ++k) s[k] = c[k];
    }
    slot->pendingCount = 0;
    const int32_t best = s[0] > s[1] ? (s[0] > s[2] ? s[0] : s[2]) : (s[1] > s[2] ? s[1] : s[2]);
    int64_t r = 0;
    if (best < 0) {
        slot->classCode = 0;
    } else if (s[0] == best) {
        slot->classCode = 1;
        r = s[1] > s[2] ? s[1] : s[2];
    } else if (s[1] == best) {
        slot->classCode = 2;
        r = s[0] > s[2] ? s[0] : s[2];
    } else {
        slot->classCode = 4;
        r = s[0] > s[1] ? s[0] : s[1];
    }
    // The score comes from the runner-up's distance to zero, not from the winner: without history
    // a runner-up of -32768 gives 3276800 >> 16 = 50, with history 6.
    int64_t score = (r < 0 ? -r : r) * 100;
    if (keepHistory) score >>= 3;
    score >>= 16;
    slot->score = int32_t(score > 100 ? 100 : score);
}

// Overlap in percent, lowered when the widths differ. The overlap area is set against the square
// of the larger width and multiplied by the ratio of the widths: equal 100 x 100 boxes give 100, a
// 50 x 50 box inside one gives 25 * 50 / 100 = 12.
int32_t boxOverlapScore(int32_t ax, int32_t ay, int32_t aw, int32_t ah, int32_t bx, int32_t by, int32_t bw,
                        int32_t bh) {
    const int64_t ow = (int64_t(ax) + aw < int64_t(bx) + bw ? int64_t(ax) + aw : int64_t(bx) + bw) -
                       (ax > bx ? ax : bx);
    const int64_t oh = (int64_t(ay) + ah < int64_t(by) + bh ? int64_t(ay) + ah : int64_t(by) + bh) -
                       (ay > by ? ay : by);
    // Boxes that merely touch give 0.
    if (ow <= 0 || oh <= 0) return 0;
    const int64_t M = aw > bw ? aw : bw, m = aw < bw ? aw : bw;
    if (M <= 0) return 0;
    return int32_t(((ow * 100 * oh) / (M * M)) * m / M);
}

}  // namespace vmrk
