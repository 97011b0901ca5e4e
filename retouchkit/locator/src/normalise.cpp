// Face normalisation: the face is cut out around its current landmarks (a square with a
// level-dependent margin), scaled to the level's patch size, turned upright by quarter turns
// and aligned to the level's mean shape; mapShapeToImage carries patch landmarks back.
#include <cstring>

#include "locator/locator_math.h"

namespace vmrk {
namespace {

// Margin of the crop around the landmark box in 1/65536 of its side.
int32_t levelMargin(int32_t level) {
    // The margin is added on both sides, so the crop is 2, 1.5 or 1.25 times the squared box. Zero
    // marks an unknown level, which normaliseFacePatch rejects.
    switch (level) {
        case 1:
        case 2:
            return 32768;
        case 3:
            return 16384;
        case 4:
            return 8192;
        default:
            return 0;
    }
}

// Names the turn applied to the crop: kTurnLeft is counterclockwise, bringing the top right corner
// to the top left.
enum Turn { kNoTurn, kTurnLeft, kTurnHalf, kTurnRight };

// The bands are written for whole degrees from -180 to 180; -135 to -46 falls through to the right
// turn. Both normaliseFacePatch and mapShapeToImage choose their turn here, so a changed band
// stays consistent between them.
Turn turnOfRoll(int32_t roll) {
    if (roll >= -45 && roll <= 45) return kNoTurn;
    if (roll >= 46 && roll <= 135) return kTurnLeft;
    if ((roll >= 136 && roll <= 180) || roll < -135) return kTurnHalf;
    return kTurnRight;
}

// Area average of the n x v block at src into the wOut x hOut place at dst (stride N), partial
// pixels weighted in 1/unit. Returns false when the column accumulators cannot be had.
bool areaReduce(RetouchAllocator* allocator, const uint8_t* src, int32_t srcStride, int32_t n, int32_t v,
                uint8_t* dst, int32_t N, int32_t wOut, int32_t hOut, uint32_t xr, uint32_t yr,
                uint32_t unit) {
    // 64-bit sums: 255 x xr x yr can pass 32 bits at the largest ratios.
    uint64_t* acc = static_cast<uint64_t*>(kitAlloc(allocator, uint32_t(wOut) * 8u));
    if (!acc) return false;
    // The reciprocal is rounded down, so a result cannot exceed 255, but a flat area can lose one
    // step: with xr = yr = 384 a block of 100s comes out as 99.
    const uint64_t reciprocal = (uint64_t(1) << 32) / (uint64_t(xr) * yr);
    for (int32_t j = 0; j < hOut; ++j) {
        std::memset(acc, 0, size_t(wOut) * 8);
        // Output row j covers y0 to y1 in 1/unit source pixels. With yr = 384, unit = 256 and j =
        // 1, that is 384 to 768: source row 1 counts with weight 128 and row 2 with 256.
        const uint32_t y0 = uint32_t(j) * yr, y1 = y0 + yr;
        for (uint32_t r = y0 / unit; r * unit < y1 && int32_t(r) < v; ++r) {
            const uint32_t top = r * unit > y0 ? r * unit : y0;
            const uint32_t bottom = (r + 1) * unit < y1 ? (r + 1) * unit : y1;
            const uint32_t wy = bottom - top;
            const uint8_t* row = src + int64_t(r) * srcStride;
            for (int32_t i = 0; i < wOut; ++i) {
                const uint32_t x0 = uint32_t(i) * xr, x1 = x0 + xr;
                uint64_t s = 0;
                for (uint32_t c = x0 / unit; c * unit < x1 && int32_t(c) < n; ++c) {
                    const uint32_t left = c * unit > x0 ? c * unit : x0;
                    const uint32_t right = (c + 1) * unit < x1 ? (c + 1) * unit : x1;
                    s += uint64_t(row[c]) * (right - left);
                }
                acc[i] += s * wy;
            }
        }
        for (int32_t i = 0; i < wOut; ++i) dst[int64_t(j) * N + i] = uint8_t((acc[i] * reciprocal) >> 32);
    }
    kitFree(allocator, acc);
    return true;
}

}  // namespace

// refineOnPatch passes the same sides as literals, so a change here has to be made there too. An
// unknown level gives 0.
int32_t levelPatchSide(int32_t level) {
    switch (level) {
        case 1:
            return 96;
        case 2:
            return 128;
        case 3:
            return 192;
        case 4:
            return 320;
        default:
            return 0;
    }
}

// x and y are in 1/1024 pixel. The right and lower neighbours are read even when the fraction is
// zero, so the caller must keep both inside the buffer.
int32_t bilinearSample(const uint8_t* image, int32_t stride, int32_t x, int32_t y) {
    const int32_t i = x >> 10, j = y >> 10, fx = x & 1023, fy = y & 1023;
    const uint8_t* p = image + int64_t(j) * stride + i;
    const int32_t top = p[0] * 1024 + fx * (p[1] - p[0]);
    const int32_t bottom = p[stride] * 1024 + fx * (p[stride + 1] - p[stride]);
    const int32_t v = top + (((bottom - top) * fy) >> 10);
    // Rounds to nearest, halves up: 10.5 is held as 10752, which becomes 21, then 22, then 11.
    return ((v >> 9) + 1) >> 1;
}

int32_t normaliseFacePatch(const LocatorFace* face, const ImageDescriptor* image, int32_t N, uint8_t* patch,
                           int32_t* points, PatchFrame* frame, const int32_t* mean, int32_t level) {
    const int32_t m = levelMargin(level);
    if (m == 0 || !face || !face->fitState || !image || !patch || !points || !frame || !mean || N < 2)
        return level < 1 || level > 4 ? kKitUnsupported : kKitBadArgument;
    RetouchAllocator* allocator = face->allocator;
    const FaceFitState* st = face->fitState;
    // Level 2 bases its box and alignment on the tracked points alone, yet all the landmarks are
    // still carried into the patch.
    const int32_t used = level == 2 ? kLocatorTrackedPoints : kLocatorPoints;

    // 1-3. Landmark box, squared (growing up or left when the face is turned that way), with
    // the level's margin.
    int32_t minX = 10000000, minY = 10000000, maxX = -1, maxY = -1;
    for (int32_t i = 0; i < used; ++i) {
        const int32_t x = st->fittedPoints[2 * i], y = st->fittedPoints[2 * i + 1];
        // Minimum rounds down and maximum up, so the box encloses fractional positions: x = 1500,
        // about 1.46 pixels, spans pixels 1 to 2.
        if ((x >> 10) < minX) minX = x >> 10;
        if ((y >> 10) < minY) minY = y >> 10;
        if (((x + 1023) >> 10) > maxX) maxX = (x + 1023) >> 10;
        if (((y + 1023) >> 10) > maxY) maxY = (y + 1023) >> 10;
    }
    const int32_t W = maxX - minX + 1, H = maxY - minY + 1;
    const int32_t deg = st->angle >> 7;
    int32_t side;
    if (W > H) {
        side = W;
        // The unsigned comparison tests 136 <= deg <= 314 in one step, since smaller values wrap
        // to huge ones. The square otherwise grows downwards: W = 100 and H = 60 add 40 rows
        // below, or above within this range.
        if (uint32_t(deg - 136) <= 178u) minY -= W - H;
    } else {
        side = H;
        if (uint32_t(deg - 46) <= 178u) minX -= H - W;
    }
    minX -= int32_t((int64_t(side) * m) >> 16);
    minY -= int32_t((int64_t(side) * m) >> 16);
    // The doubled margin is rounded once: side 101 at level 1 moves the corner by 50 but makes S
    // 202, leaving 51 on the far side.
    const int32_t S = side + int32_t((2 * int64_t(side) * m) >> 16);
    // Image pixels per crop pixel in 1/1024, rounded down: S = 200 and N = 96 give 2133. The check
    // below protects the later divisions by scale.
    const int32_t scale = int32_t((int64_t(S) * 1024) / N);
    if (scale <= 0) return kKitUnsupported;

    // 4. Crop and work points.
    uint8_t* crop = static_cast<uint8_t*>(kitAlloc(allocator, uint32_t(N) * uint32_t(N)));
    if (!crop) return kKitNoMemory;
    int32_t* work = static_cast<int32_t*>(kitAlloc(allocator, kLocatorPoints * 2 * 4));
    if (!work) {
        kitFree(allocator, crop);
        return kKitNoMemory;
    }
    std::memset(crop, 0, size_t(N) * size_t(N));
    for (int32_t i = 0; i < kLocatorPoints; ++i) {
        // Points become relative to the square's corner, still in 1/1024 image pixel; step 7
        // divides by the scale.
        work[2 * i] = st->fittedPoints[2 * i] - minX * 1024;
        work[2 * i + 1] = st->fittedPoints[2 * i + 1] - minY * 1024;
    }
    // Releases both buffers and passes the status through; the successful return at the end uses
    // it as well.
    auto fail = [&](int32_t status) {
        kitFree(allocator, work);
        kitFree(allocator, crop);
        return status;
    };

    // 5-6. The part of the square inside the image, resampled into its place in the crop.
    const int32_t width = int32_t(image->width), height = int32_t(image->height);
    const int32_t x0 = minX > 0 ? minX : 0, y0 = minY > 0 ? minY : 0;
    const int32_t n = (minX + S < width ? minX + S : width) - x0;
    const int32_t v = (minY + S < height ? minY + S : height) - y0;
    // Without any overlap the crop simply stays zero and processing continues; parts of the square
    // beyond the image are zero in the same way.
    if (n > 0 && v > 0) {
        const int32_t col = int32_t((int64_t(x0 - minX) * 1024) / scale);
        const int32_t row = int32_t((int64_t(y0 - minY) * 1024) / scale);
        int32_t wOut = int32_t((int64_t(n) * 1024) / scale);
        int32_t hOut = int32_t((int64_t(v) * 1024) / scale);
        // The rounded-down scale can make the block a pixel wider than the crop's rest.
        if (col + wOut > N) wOut = N - col;
        if (row + hOut > N) hOut = N - row;
        const int32_t stride = image->planes[0].stride;
        const uint8_t* block = image->planes[0].data + int64_t(y0) * stride + x0;
        uint8_t* dst = crop + int64_t(row) * N + col;
        if (scale == 1024) {
            const int32_t cw = n < N - col ? n : N - col, ch = v < N - row ? v : N - row;
            for (int32_t r = 0; r < ch; ++r)
                std::memcpy(dst + int64_t(r) * N, block + int64_t(r) * stride, size_t(cw));
        } else if (scale < 1024) {
            // Enlarging is allowed for level 2 alone. In fitFace this status from the coarse level
            // marks the face lost, while from a finer level it keeps the last fitted points.
            if (level != 2) return fail(kKitUnsupported);
            for (int32_t j = 0; j < hOut; ++j) {
                for (int32_t i = 0; i < wOut; ++i) {
                    const int32_t sx = i * scale, sy = j * scale;
                    // bilinearSample needs a right and a lower neighbour, and the block may end at
                    // the image border, so pixels lacking one keep their zero.
                    if ((sx >> 10) + 1 < n && (sy >> 10) + 1 < v)
                        dst[int64_t(j) * N + i] = uint8_t(bilinearSample(block, stride, sx, sy));
                }
            }
        } else if (wOut > 0 && hOut > 0) {
            // The ratios come from the clipped sizes rather than from scale. Rounding down keeps
            // every window inside the block: n = 200 and wOut = 96 give 533, and 96 * 533 = 51168
            // stays below 200 * 256 = 51200.
            uint32_t xr = uint32_t(n) * 256u / uint32_t(wOut), yr = uint32_t(v) * 256u / uint32_t(hOut);
            bool done = false;
            if (xr >= 256 && yr >= 257 && uint64_t(xr) * yr <= 0x101ffffu)
                done = areaReduce(allocator, block, stride, n, v, dst, N, wOut, hOut, xr, yr, 256);
            if (!done) {
                xr = uint32_t(n) * 64u / uint32_t(wOut);
                yr = uint32_t(v) * 64u / uint32_t(hOut);
                if (xr < 64 || yr < 64) return fail(kKitUnsupported);
                areaReduce(allocator, block, stride, n, v, dst, N, wOut, hOut, xr, yr, 64);
            }
        }
    }

    // 7. Work points into crop pixels.
    for (int32_t i = 0; i < 2 * kLocatorPoints; ++i) work[i] = int32_t((int64_t(work[i]) * 1024) / scale);

    // 8. Quarter turns by the face's roll, through the patch buffer.
    const Turn turn = turnOfRoll(face->input.roll);
    // The last pixel's coordinate, so that mirrored points match mirrored pixels. For N = 96, a
    // left turn moves pixel (10, 20) to (20, 85), and the point (10240, 20480) to (20480, 87040).
    const int32_t d = (N - 1) * 1024;
    if (turn != kNoTurn) {
        for (int32_t r = 0; r < N; ++r) {
            for (int32_t c = 0; c < N; ++c) {
                int32_t nc, nr;
                if (turn == kTurnLeft)
                    nc = r, nr = N - 1 - c;
                else if (turn == kTurnHalf)
                    nc = N - 1 - c, nr = N - 1 - r;
                else
                    nc = N - 1 - r, nr = c;
                // The patch is only scratch space here; the turned picture is copied back to the
                // crop and step 10 overwrites the patch.
                patch[int64_t(nr) * N + nc] = crop[int64_t(r) * N + c];
            }
        }
        std::memcpy(crop, patch, size_t(N) * size_t(N));
        for (int32_t i = 0; i < kLocatorPoints; ++i) {
            const int32_t x = work[2 * i], y = work[2 * i + 1];
            if (turn == kTurnLeft)
                work[2 * i] = y, work[2 * i + 1] = d - x;
            else if (turn == kTurnHalf)
                work[2 * i] = d - x, work[2 * i + 1] = d - y;
            else
                work[2 * i] = d - y, work[2 * i + 1] = x;
        }
    }

    // 9. Similarity that brings the used points onto the mean shape.
    uint32_t sumX = 0, sumY = 0, sumMX = 0, sumMY = 0;
    for (int32_t i = 0; i < used; ++i) {
        sumX += uint32_t(work[2 * i]);
        sumY += uint32_t(work[2 * i + 1]);
        sumMX += uint32_t(mean[2 * i]);
        sumMY += uint32_t(mean[2 * i + 1]);
    }
    const int32_t pcx = int32_t(sumX / uint32_t(used)), pcy = int32_t(sumY / uint32_t(used));
    // The mean shape has 16 fractional bits and the work points 10, hence the shift by 6 where tx
    // and ty are formed.
    const int32_t msx = int32_t(sumMX / uint32_t(used)), msy = int32_t(sumMY / uint32_t(used));
    int32_t den = 0, A = 0, B = 0;
    for (int32_t i = 0; i < used; ++i) {
        const int32_t qx = work[2 * i] - pcx, qy = work[2 * i + 1] - pcy;
        const int32_t rx = int32_t(nearestShift(qx, 10)), ry = int32_t(nearestShift(qy, 10));
        den = wrapAdd(den, wrapAdd(wrapMul(rx, rx), wrapMul(ry, ry)));
        const int32_t mx = mean[2 * i] >> 10, my = mean[2 * i + 1] >> 10;
        // Both factors carry 6 fractional bits, and the shift leaves 10, so A / den is in 1/1024.
        // A point 10 pixels from the centre matching its mean gives 640 * 640 >> 2 = 102400, over
        // 100, so 1024. The mean shape needs no centring, because the q offsets sum to about zero.
        A = wrapAdd(A, wrapAdd(wrapMul(mx, qx >> 4) >> 2, wrapMul(my, qy >> 4) >> 2));
        B = wrapAdd(B, wrapSub(wrapMul(my, qx >> 4) >> 2, wrapMul(qy >> 4, mx) >> 2));
    }
    // den is zero when the used points all round to their common centre; the undivided sums are
    // then kept to avoid dividing by zero.
    const int32_t a = den != 0 ? A / den : A;
    const int32_t b = den != 0 ? B / den : B;
    const int32_t tx = (msx >> 6) - pcx, ty = (msy >> 6) - pcy;
    // mapShapeToImage needs these values to reverse the crop, scaling and alignment, so they must
    // describe exactly what is applied to the points below.
    frame->a = a;
    frame->b = b;
    frame->tx = tx;
    frame->ty = ty;
    frame->originX = minX * 1024;
    frame->originY = minY * 1024;
    frame->scale = scale;

    // 10. Warp the crop into the patch about its centre Z.
    const int32_t Z = N * 512;
    const int32_t g = wrapAdd(wrapMul(a, a), wrapMul(b, b));
    int32_t colX = 0, colY = 0, firstX = Z - tx, firstY = Z - ty;
    if (g != 0) {
        // The warp runs backwards, from patch pixel to crop position, so it needs the inverse: the
        // transposed matrix over g. With a = 1024 and b = 0, g is 2^20 and inv is 1024, meaning
        // one.
        const int32_t inv = int32_t((int64_t(1) << 30) / g);
        const int32_t P = wrapMul(0 - Z, inv) >> 10, Q = wrapMul(1024 - Z, inv) >> 10;
        const int32_t av = wrapMul(b, P) >> 10, au = wrapMul(a, P) >> 10;
        // The step per column is the difference between the mapped columns 1 and 0. For a = 1024,
        // b = 0 and N = 96, P is -49152 and Q is -48128, so colX is 1024, colY 0 and firstX just
        // -tx.
        colX = (wrapMul(a, Q) >> 10) - au;
        colY = av - (wrapMul(b, Q) >> 10);
        firstX = av + au + Z - tx;
        firstY = au - av + Z - ty;
    }
    // A similarity keeps right angles, so the step per row is the column step turned by a quarter.
    const int32_t rowX = -colY, rowY = colX;
    for (int32_t r = 0; r < N; ++r) {
        for (int32_t k = 0; k < N; ++k) {
            const int32_t sx = wrapAdd(wrapAdd(firstX, wrapMul(k, colX)), wrapMul(r, rowX));
            const int32_t sy = wrapAdd(wrapAdd(firstY, wrapMul(k, colY)), wrapMul(r, rowY));
            const int32_t ix = sx >> 10, iy = sy >> 10;
            // The limit is N - 2 because bilinearSample also reads the next column and row;
            // positions outside the crop become zero.
            patch[int64_t(r) * N + k] = (ix >= 0 && ix <= N - 2 && iy >= 0 && iy <= N - 2)
                                            ? uint8_t(bilinearSample(crop, N, sx, sy))
                                            : 0;
        }
    }

    // 11. All 62 points into the patch.
    for (int32_t i = 0; i < kLocatorPoints; ++i) {
        // Shift first, then scale and rotate about Z, the exact counterpart of the warp, so points
        // and pixels stay together. Results are in 1/1024 patch pixel.
        const int32_t ux = work[2 * i] + tx - Z, uy = work[2 * i + 1] + ty - Z;
        points[2 * i] = (wrapMul(ux, a) >> 10) + Z - (wrapMul(uy, b) >> 10);
        points[2 * i + 1] = (wrapMul(ux, b) >> 10) + (wrapMul(uy, a) >> 10) + Z;
    }
    return fail(kKitOk);
}

// Undoes normaliseFacePatch in reverse order: alignment, quarter turn, scale, origin. roll, N and
// frame must be those of the same call, or the points land in the wrong place.
void mapShapeToImage(int32_t roll, const int32_t* points, int32_t* out, const PatchFrame* frame, int32_t N) {
    const int32_t c = N * 512;
    const int32_t a = frame->a, b = frame->b;
    const int32_t g = wrapAdd(wrapMul(a, a), wrapMul(b, b));
    // With g zero there is no inverse; inv = 0 then sends all points to the one position c - tx, c
    // - ty before the turn is undone.
    const int32_t inv = g != 0 ? int32_t((int64_t(1) << 30) / g) : 0;
    const Turn turn = turnOfRoll(roll);
    const int32_t d = (N - 1) * 1024;
    for (int32_t i = 0; i < kLocatorPoints; ++i) {
        const int32_t px = points[2 * i] - c, py = points[2 * i + 1] - c;
        const int32_t dy = wrapMul(py, inv) >> 10, dx = wrapMul(px, inv) >> 10;
        int32_t x = (wrapMul(b, dy) >> 10) + (wrapMul(a, dx) >> 10) + c - frame->tx;
        int32_t y = (wrapMul(a, dy) >> 10) + c - (wrapMul(b, dx) >> 10) - frame->ty;
        if (turn == kTurnLeft) {
            // The old x is saved because it is overwritten before y needs it. With N = 96, patch
            // position (20, 85) goes back to (10, 20), reversing the left turn.
            const int32_t t = x;
            x = d - y;
            y = t;
        } else if (turn == kTurnHalf) {
            x = d - x;
            y = d - y;
        } else if (turn == kTurnRight) {
            const int32_t t = x;
            x = y;
            y = d - t;
        }
        // The product is formed in 64 bits. With scale 2048 and an origin at pixel 5, x = 10240
        // becomes 20480 + 5120 = 25600, image pixel 25.
        out[2 * i] = int32_t(((int64_t(x) * frame->scale) >> 10) + frame->originX);
        out[2 * i + 1] = int32_t(((int64_t(y) * frame->scale) >> 10) + frame->originY);
    }
}

}  // namespace vmrk
