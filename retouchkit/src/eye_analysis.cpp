/*
 * Finds one eye in the luma of an image and measures it: a tighter eye box, the iris centre and
 * radius, and the positions of both lids. locateEyeTask is the entry point; it checks its
 * argument, runs locateEye, frees the scratch memory and stores the outcome in the task's status.
 * locateEye resamples the eye box into a grey patch, cuts it to a band round the dark eye row,
 * picks two bright columns and hands them through EyeWork to scanIrisRows, which traces the iris
 * edges and fits a circle. Afterwards locateEye maps the circle back to image pixels and looks for
 * the lids round it. Sampling and mapping back both depend on the quadrant, so they must change
 * together.
 */
#include "retouchkit/eye_analysis.h"

#include <cstring>

#include "retouchkit/filters.h"
#include "retouchkit/primitives.h"
#include "retouchkit/ridge_tools.h"

namespace vmrk {
namespace {

// The literal 100 in locateEye's height and scale formulas is this same width, so the two have to
// change together.
constexpr int32_t kPatchWidth = 100;

inline int32_t clampI(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline int32_t absI(int32_t v) { return v < 0 ? -v : v; }
inline int32_t minI(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t maxI(int32_t a, int32_t b) { return a > b ? a : b; }
// t / 65536 rounded half up (t is never negative here).
inline int64_t roundHalfUp16(int64_t t) { return ((t >> 15) + 1) >> 1; }
// value x 65536 / divisor, computed as value x 2^26 / (divisor x 1024).
inline int64_t step16(int64_t value, int64_t divisor) { return (value << 26) / (divisor * 1024); }

// Edge value with half-width k at column c of a row; positions outside read the end bytes.
int32_t edgeAt(const uint8_t* row, int32_t len, int32_t c, int32_t k) {
    // The sum is right minus left, so a fall from bright to dark gives a negative value: with k =
    // 4, 200 on the left and 50 on the right give 4 * (50 - 200) = -600. The left iris edge is
    // therefore a minimum and the right one a maximum.
    int32_t s = 0;
    for (int32_t i = 1; i <= k; ++i) {
        const int32_t r = c + i >= len ? len - 1 : c + i;
        const int32_t l = c - i < 0 ? 0 : c - i;
        s += int32_t(row[r]) - int32_t(row[l]);
    }
    return s;
}

// Fills the 100-column patch from the eye box, turned upright by quadrant.
int32_t samplePatch(const EyeTask& t, ImageDescriptor* patch) {
    const ImageDescriptor& img = t.image->image;
    const uint32_t f = img.format;
    // Luma is read from plane 0 alone: bytes is the distance between two luma samples and off the
    // position of the first one.
    int32_t bytes = 1, off = 0;
    switch (f) {
        case kFmtPlanar444:
        case kFmtPlanar422:
        case kFmtSemiPlanar420:
        case kFmtPlanar420: break;
        case kFmtPacked422YCbYCr:
        case kFmtPacked422Alt: bytes = 2; break;
        case kFmtPacked422CbYCrY: bytes = 2; off = 1; break;
        default: return kKitUnsupported;
    }
    const uint8_t* src = img.planes[0].data;
    const int32_t stride = img.planes[0].stride;
    if (!src) return kKitBadArgument;
    const int64_t x = t.eyeBox[0], y = t.eyeBox[1], w = t.eyeBox[2], h = t.eyeBox[3];
    // The eye box is given in the coordinates of the whole image, while the buffer starts at its
    // own origin.
    const int64_t x0 = x - t.image->originX, y0 = y - t.image->originY;
    const int32_t H = int32_t(patch->height);
    // Steps are in 1/65536 pixel. In a quarter turn the patch columns run along the box height and
    // the patch rows along its width, hence the swapped divisors of du and dv.
    const int64_t su = step16(w, kPatchWidth), sv = step16(h, H), du = step16(w, H), dv = step16(h, kPatchWidth);
    const int32_t W = int32_t(img.width), Hi = int32_t(img.height);
    uint8_t* out = patch->planes[0].data;
    const int32_t ostride = patch->planes[0].stride;
    // The row or column just outside the box that the turned quadrants reach is clamped.
    auto at = [&](int64_t row, int64_t col) {
        const int64_t r = row < 0 ? 0 : (row >= Hi ? Hi - 1 : row);
        const int64_t c = col < 0 ? 0 : (col >= W ? W - 1 : col);
        return src[r * stride + c * bytes + off];
    };
    // A turned patch starts one column or row past the box: for w = 200, output row 0 of quadrant
    // 90 reads column x0 + 200. The strict comparisons keep that column inside the image, because
    // sampleTransposed does not clamp.
    const bool inside = x0 >= 0 && y0 >= 0 && x0 + w < W && y0 + h < Hi;
    if (bytes == 1 && inside && (t.quadrant == 90 || t.quadrant == -90)) {
        const uint8_t* base = src + y0 * stride + x0;
        if (t.quadrant == 90)
            sampleTransposed(kPatchWidth, H, stride, ostride, int32_t(w * 65536), 0, int32_t(-du), int32_t(dv), base, out);
        else
            sampleTransposed(kPatchWidth, H, stride, ostride, 0, int32_t(h * 65536), int32_t(du), int32_t(-dv), base, out);
        return kKitOk;
    }
    for (int32_t j = 0; j < H; ++j) {
        uint8_t* o = out + int64_t(j) * ostride;
        for (int32_t i = 0; i < kPatchWidth; ++i) {
            int64_t row, col;
            switch (t.quadrant) {
                case 0:
                    row = y0 + ((j * sv) >> 16);
                    col = x0 + ((i * su) >> 16);
                    break;
                case 180:
                    // Rows run from the bottom of the box upward while columns keep their
                    // direction; the mapping of the iris centre for 180 in locateEye relies on the
                    // same layout.
                    row = y0 + ((h * 65536 - j * sv) >> 16);
                    col = x0 + ((i * su) >> 16);
                    break;
                case 90:
                    // Rounds exactly as sampleTransposed does, so a box gives the same patch
                    // whether it takes the fast path or this loop.
                    row = y0 + roundHalfUp16(i * dv);
                    col = x0 + roundHalfUp16(w * 65536 - j * du);
                    break;
                default:
                    row = y0 + roundHalfUp16(h * 65536 - i * dv);
                    col = x0 + roundHalfUp16(j * du);
                    break;
            }
            o[i] = at(row, col);
        }
    }
    return kKitOk;
}

// The nearest dark column outward of a white-band column on the averaged column profile.
int32_t darkLeft(const int32_t* A, int32_t left) {
    // The minimum of the window has to sit in its middle, with three columns on either side. For
    // left = 30 the window is 23..29; a minimum at 28 is too close to the band, so the window
    // becomes 21..27, and a minimum at 24 there is returned.
    int32_t end = left;  // window: the 7 columns before end
    for (;;) {
        const int32_t start = end - 7;
        if (start < 0) return 0;
        int32_t m = start;
        for (int32_t c = start + 1; c < end; ++c)
            if (A[c] < A[m]) m = c;
        if (m - start > 3) {
            end = m;
            continue;
        }
        if (m - start == 3) return m;
        // The minimum lies near the outer end of the window, so the profile may still be falling
        // outward. Walk on to the lowest of the next three columns until the current one is
        // strictly darker than all three; on a tie the walk goes further out. Reaching the border
        // gives column 0.
        while (m - 3 >= 0) {
            if (A[m] < A[m - 1] && A[m] < A[m - 2] && A[m] < A[m - 3]) return m;
            if (A[m - 1] < A[m - 2] && A[m - 1] < A[m - 3]) m -= 1;
            else if (A[m - 2] < A[m - 3]) m -= 2;
            else m -= 3;
        }
        return 0;
    }
}

int32_t darkRight(const int32_t* A, int32_t right, int32_t n) {
    // Mirror of darkLeft, but the first window includes the band column itself, and the window
    // restarts just after a minimum that lies too close to its start.
    int32_t start = right;
    for (;;) {
        if (start + 6 > n - 1) return n - 1;
        int32_t m = start;
        for (int32_t c = start + 1; c < start + 7; ++c)
            if (A[c] < A[m]) m = c;
        if (m - start < 3) {
            start = m + 1;
            continue;
        }
        if (m - start == 3) return m;
        while (m + 3 <= n - 1) {
            int32_t b = m;
            for (int32_t c = m + 1; c <= m + 3; ++c)
                if (A[c] < A[b]) b = c;
            // Unlike in darkLeft, a tie ends the walk here: a column moves on only for a strictly
            // darker one.
            if (b == m) return m;
            m = b;
        }
        return n - 1;
    }
}

int32_t locateEye(EyeTask& t, ImageDescriptor* patch, ImageDescriptor* crop, int32_t** buffers) {
    RetouchAllocator* A = t.allocator;
    EyeWork& wk = *t.work;
    EyeResult& res = *t.result;
    const int32_t x = t.eyeBox[0], y = t.eyeBox[1], w = t.eyeBox[2], h = t.eyeBox[3];
    if (w == 0 || h == 0) return kKitBadArgument;
    // The patch keeps the proportions of the box, with an even number of rows: for w = 200 and h =
    // 150, 150 * 1024 / 200 = 768, 76800 >> 10 = 75, and clearing the low bit gives 74.
    const int32_t H = int32_t(((int64_t(h) * 1024 / w) * 100) >> 10) & ~1;
    int32_t status = RetouchAllocator::allocGreyImage(A, patch, kPatchWidth, uint32_t(H < 0 ? 0 : H));
    if (status != kKitOk) return status;
    status = samplePatch(t, patch);
    if (status != kKitOk) return status;
    if (patch->format != kFmtGrey) return kKitBadArgument;

    // Eye band: the darkest row in the middle of the patch and the bright row above it.
    int32_t* rsum = buffers[0] = static_cast<int32_t*>(kitAlloc(A, uint32_t(H) * 4u));
    if (!rsum) return kKitNoMemory;
    for (int32_t j = 0; j < H; ++j) {
        const uint8_t* row = patch->planes[0].data + int64_t(j) * patch->planes[0].stride;
        int32_t s = 0;
        for (int32_t i = 0; i < kPatchWidth; ++i) s += row[i];
        rsum[j] = s;
    }
    // Searches from two fifths down to one fifth above the bottom, which leaves out the brow area
    // and the cheek: for H = 74 these are rows 29..59.
    const int32_t s0 = 2 * H / 5, count = H - s0 - H / 5;
    if (count < 0) return kKitNothingDone;
    int32_t d = s0;
    for (int32_t j = s0 + 1; j < s0 + count; ++j)
        if (rsum[j] < rsum[d]) d = j;
    if (d <= 20) return kKitNothingDone;
    int32_t top = 0;
    // A peak is a row that no row from p - 10 to p + 9 exceeds, and the dark row must stay below
    // 80 % of it: a peak sum of 6000 needs a dark row under 4800. Since p runs upward and top is
    // overwritten, the topmost such peak wins; with none, top stays 0.
    for (int32_t p = d; p >= 11; --p) {
        bool peak = true;
        for (int32_t q = p - 10; q <= p + 9 && peak; ++q)
            if (q >= 0 && q < H && rsum[q] > rsum[p]) peak = false;
        if (peak && rsum[d] < (8 * rsum[p]) / 10) top = p;
    }
    // Leaves at least 55 rows below top when the patch has 56 or more; a lower patch is cut from
    // row 0. For H = 74, top is at most 18.
    top = clampI(top, 0, maxI(0, H - 56));

    // Image pixels per patch row, times 1024. For w = 200, s is 2048, so top = 18 in a 74-row
    // patch cuts a = 36 pixels and keeps b = 110.
    const uint32_t s = uint32_t(w) * 1024u / 100u;
    const int32_t a = roundShift10(int32_t(s * uint32_t(top))), b = roundShift10(int32_t(s * uint32_t(H - 1 - top)));
    // Patch row 0 lies at the top, bottom, right or left side of the box for quadrants 0, 180, 90
    // and -90. Cutting rows off the patch top must shorten the box on that side, so the origin
    // moves only for 0 and -90.
    switch (t.quadrant) {
        case 0: wk.refinedBox = {x, y + a, w, b}; break;
        case 180: wk.refinedBox = {x, y, w, b}; break;
        case 90: wk.refinedBox = {x, y, b, h}; break;
        default: wk.refinedBox = {x + a, y, b, h}; break;
    }
    // At least 3, because scanIrisRows starts three rows above the dark row and would otherwise
    // begin at a negative row.
    wk.darkRowOffset = d - top <= 2 ? 3 : d - top;

    const KitRect band = {0, top, kPatchWidth, H - 1 - top};
    status = copyImageRegion(A, &band, patch, crop);
    RetouchAllocator::freeImage(A, patch);
    if (status != kKitOk) return status;
    const int32_t m = int32_t(crop->height), n = kPatchWidth;
    // These two arrays belong to the work record instead of the buffers list, because they outlive
    // a successful call.
    wk.rowsLeft = static_cast<int32_t*>(kitAlloc(A, uint32_t(m) * 4u));
    wk.rowsRight = static_cast<int32_t*>(kitAlloc(A, uint32_t(m) * 4u));
    if (!wk.rowsLeft || !wk.rowsRight) return kKitNoMemory;
    if (crop->format != kFmtGrey || !crop->planes[0].data) return kKitBadArgument;
    const uint8_t* cp = crop->planes[0].data;
    const int32_t cs = crop->planes[0].stride;

    // Highlight level: the highest grey level reached by more than 14 bytes.
    uint32_t* hist = reinterpret_cast<uint32_t*>(buffers[1] = static_cast<int32_t*>(kitAlloc(A, 256 * 4)));
    if (!hist) return kKitNoMemory;
    std::memset(hist, 0, 256 * 4);
    for (int64_t i = 0; i < int64_t(m) * cs; ++i) ++hist[cp[i]];
    int32_t gStar = 0;
    uint32_t atLeast = hist[255];
    // Counts down from 255 until at least 15 bytes are at or above g. With 3 bytes at 255, 8 at
    // 254 and 5 at 253 the counts are 3, 11 and 16, so the level is 253.
    for (int32_t g = 255; g >= 1; --g) {
        if (g < 255) atLeast += hist[g];
        if (atLeast > 14) {
            gStar = g;
            break;
        }
    }
    if (gStar == 0) return kKitNothingDone;

    // Column profiles: sums without highlights, their 5-column mean and its local contrast.
    int32_t* work = buffers[2] = static_cast<int32_t*>(kitAlloc(A, uint32_t(3 * n) * 4u));
    if (!work) return kKitNoMemory;
    int32_t *C = work, *Av = work + n, *F = work + 2 * n;
    for (int32_t c = 0; c < n; ++c) {
        int32_t sum = 0;
        for (int32_t r = 0; r < m; ++r) {
            const uint8_t v = cp[int64_t(r) * cs + c];
            // Leaving out the highlight bytes keeps a reflection on the dark iris from making its
            // column look like the white of the eye.
            if (v < gStar) sum += v;
        }
        C[c] = sum;
    }
    for (int32_t c = 0; c < n; ++c) {
        int32_t sum = 0;
        for (int32_t k = -2; k <= 2; ++k) sum += C[clampI(c + k, 0, n - 1)];
        Av[c] = sum / 5;
    }
    F[0] = F[1] = 0;
    F[n - 1] = 0;
    for (int32_t c = 2; c <= n - 2; ++c) {
        // The half-window shrinks toward both ends so that the sums stay inside the profile: c = 2
        // uses k = 2, and c = 95 uses k = 5 and ends at column 99. Both sums include column c,
        // which is why the divisor is 2 * k.
        const int32_t k = c <= 9 ? c : (c <= n - 11 ? 10 : n - c);
        int32_t sl = 0, sr = 0;
        for (int32_t q = c - k + 1; q <= c; ++q) sl += Av[q];
        for (int32_t q = c; q <= c + k - 1; ++q) sr += Av[q];
        F[c] = Av[c] - (sl + sr) / (2 * k);
    }
    // Plateaus count as peaks, since equality passes. It reads from c - 3 to c + 2, so callers
    // must keep c in 3..n - 3.
    auto candidate = [&](int32_t c) {
        return F[c] >= F[c - 3] && F[c] >= F[c - 2] && F[c] >= F[c - 1] && F[c] >= F[c + 1] && F[c] >= F[c + 2];
    };
    int32_t P1 = -1, P2 = -1;
    for (int32_t c = 10; c <= n - 11; ++c) {
        if (!candidate(c) || F[c] <= -100000) continue;
        // Keeps the two highest peaks; of equal ones the earlier column stays ahead.
        if (P1 < 0 || F[c] > F[P1]) {
            P2 = P1;
            P1 = c;
        } else if (P2 < 0 || F[c] > F[P2]) {
            P2 = c;
        }
    }
    if (P2 < 0) return kKitNothingDone;
    int32_t primary = P1, other = P2;
    // The second peak takes over when it is almost as strong and better placed, near columns 16 or
    // 33. With F[P1] = 400 the margin is 20, so F[P2] = 385 qualifies; if P1 = 70 and P2 = 30,
    // column 30 is nearer to 16 and becomes primary. Below F[P1] = 20 the margin is zero or less
    // and no swap happens.
    if (absI(F[P2] - F[P1]) < F[P1] / 20 &&
        (absI(P2 - n / 6) < absI(P1 - n / 6) || absI(P2 - n / 3) < absI(P1 - n / 3) || absI(P1 - n / 6) > absI(P2 - n / 3))) {
        primary = P2;
        other = P1;
    }
    // For n = 100, M is 33 and N is 55: the white on the other side of the iris is looked for 33
    // to 54 columns to the right and 34 to 55 to the left of the primary one. With primary = 30
    // the left range is empty after clamping and the right one is 63..84.
    const int32_t M = (((n * 84) >> 7) + 1) >> 1, N = (((n * 140) >> 7) + 1) >> 1;
    auto search = [&](int32_t from, int32_t to) {
        if (from >= to) return -1;
        // A peak has to beat the value at the start of the range less 10, so a faint peak beside a
        // much brighter start column is passed over.
        int32_t best = F[from] - 10, found = -1;
        for (int32_t q = from; q < to; ++q)
            if (q >= 3 && q + 2 < n && candidate(q) && F[q] > best) {
                best = F[q];
                found = q;
            }
        return found;
    };
    const int32_t lres = search(maxI(primary - N, 10), maxI(primary - M, 10));
    const int32_t rres = search(minI(primary + M, n - 5), minI(primary + N, n - 5));
    // The stronger side wins and a tie goes right. With no peak in either range the other main
    // peak serves, whatever its distance, and the spacing check below decides whether the pair is
    // usable.
    int32_t partner;
    if (lres >= 0 && rres >= 0) partner = F[lres] > F[rres] ? lres : rres;
    else if (lres >= 0) partner = lres;
    else if (rres >= 0) partner = rres;
    else partner = other;
    const int32_t left = minI(primary, partner), right = maxI(primary, partner);
    wk.leftBand = left;
    wk.rightBand = right;
    wk.leftDark = darkLeft(Av, left);
    wk.rightDark = darkRight(Av, right, n);
    if (right - left < n / 4) return kKitNothingDone;

    // Needs darkRowOffset, both bands and both row arrays from the steps above, and fills in the
    // iris centre and radius used below.
    status = scanIrisRows(A, &wk, crop);
    if (status != kKitOk) return status;

    // Centre and radius back in image pixels.
    wk.fitted = 1;
    // Set as soon as the iris scan succeeds. The steps below can still return kKitNothingDone, so
    // found alone does not mean that the lids were filled in.
    res.found = 1;
    res.refinedBox = wk.refinedBox;
    const uint32_t X = uint32_t(wk.refinedBox.x), Y = uint32_t(wk.refinedBox.y);
    const uint32_t W = uint32_t(wk.refinedBox.width), Hb = uint32_t(wk.refinedBox.height);
    if (W == 0 || Hb == 0) return kKitNothingDone;
    // P is the number of patch rows that the refined box covers at 100 columns, and Q the same for
    // a quarter turn. A 200 x 110 box gives 110 * 1024 / 200 = 563 and P = 54, so iris row 27
    // lands at 110 * 27 / 54 = 55 pixels below Y.
    const uint32_t P = ((Hb * 1024u / W) * 100u) >> 10, Q = ((W * 1024u / Hb) * 100u) >> 10;
    if (P == 0 || Q == 0) return kKitNothingDone;
    const uint32_t px = uint32_t(wk.irisCol), py = uint32_t(wk.irisRow), pr = uint32_t(wk.irisRadius);
    switch (t.quadrant) {
        case 0:
            res.irisCentre = {int32_t(X + W * px / 100u), int32_t(Y + Hb * py / P)};
            res.irisRadius = int32_t(Hb * pr / P);
            break;
        case 180:
            res.irisCentre = {int32_t(X + W * px / 100u), int32_t(Y + Hb * (P - py) / P)};
            res.irisRadius = int32_t(Hb * pr / P);
            break;
        // Patch rows run from right to left here, so the row is counted back from the right edge,
        // while patch columns run down the image.
        case 90:
            res.irisCentre = {int32_t(X + W * (Q - py) / Q), int32_t(Y + Hb * px / 100u)};
            res.irisRadius = int32_t(W * pr / Q);
            break;
        default:
            res.irisCentre = {int32_t(X + W * py / Q), int32_t(Y + Hb * (100u - px) / 100u)};
            res.irisRadius = int32_t(W * pr / Q);
            break;
    }

    // Lids: the strongest vertical edges above and below the iris centre.
    const int32_t cx = res.irisCentre.x, cy = res.irisCentre.y;
    const int32_t iX = int32_t(X), iY = int32_t(Y), iW = int32_t(W), iH = int32_t(Hb);
    int32_t u, v;
    // Turns the centre back into distances along the patch columns (u) and rows (v), still in
    // image pixels.
    switch (t.quadrant) {
        case 0: u = cx - iX; v = cy - iY; break;
        case 180: u = cx - iX; v = iY + iH - 1 - cy; break;
        case 90: u = cy - iY; v = iX + iW - 1 - cx; break;
        default: u = iY + iH - 1 - cy; v = cx - iX; break;
    }
    // Patch pixels per image pixel, times 1024, with the longer side taken as 100 columns: a side
    // of 200 gives 512, so u = 100 becomes column 50.
    const int32_t kk = 102400 / maxI(iW, iH);
    const int32_t col = clampI(roundShift10(kk * u), 0, n - 1), row = clampI(roundShift10(kk * v), 0, m - 1);
    // Dividing by 512 instead of 1024 yields a diameter: radius 30 at kk = 512 gives di = 31 and
    // rr = 15.
    const int32_t di = (kk * res.irisRadius) / 512 + 1, rr = di >> 1;
    // Half the side of the square searched for lids: one and a half radii, cut down so that the
    // square stays inside the crop on all four sides. For rr = 15 it is at most 22.
    const int32_t half = minI(minI((3 * rr) >> 1, col), minI(minI(n - 1 - col, row), m - 1 - row));
    if (half <= 0) return kKitNothingDone;
    int32_t* G = buffers[3] = static_cast<int32_t*>(kitAlloc(A, uint32_t(n) * uint32_t(m) * 4u));
    if (!G) return kKitNoMemory;
    // The gradient loops skip the border of the crop, so its entries must already be zero when
    // they are summed.
    std::memset(G, 0, size_t(n) * m * 4);
    auto px8 = [&](int32_t r, int32_t c) { return int32_t(cp[int64_t(r) * cs + c]); };
    // A Sobel gradient down the columns: positive where the rows below are brighter than those
    // above.
    for (int32_t r = 1; r < m - 1; ++r)
        for (int32_t c = 1; c < n - 1; ++c)
            G[r * n + c] = px8(r + 1, c - 1) + 2 * px8(r + 1, c) + px8(r + 1, c + 1) - px8(r - 1, c - 1) -
                           2 * px8(r - 1, c) - px8(r - 1, c + 1);
    int32_t* Vp = buffers[4] = static_cast<int32_t*>(kitAlloc(A, uint32_t(2 * half + 1) * 4u));
    if (!Vp) return kKitNoMemory;
    // One sum per row of the square; index half is the row of the iris centre, which neither
    // search below includes.
    for (int32_t tt = 0; tt <= 2 * half; ++tt) {
        int32_t sum = 0;
        const int32_t r = row - half + tt;
        for (int32_t c = col - half; c <= col + half; ++c) sum += G[r * n + c];
        Vp[tt] = sum;
    }
    int32_t uVal = 0, tU = -1, uMin = 0, lVal = 0, tL = -1, lMin = 0;
    // The upper lid is the strongest change from bright to dark going down, hence the sign flip;
    // the loop for the lower lid looks for dark to bright. The smallest absolute response of each
    // half is kept as its noise level.
    for (int32_t tt = 1; tt <= half - 1; ++tt) {
        if (tU < 0 || -Vp[tt] > uVal) {
            uVal = -Vp[tt];
            tU = tt;
        }
        if (tt == 1 || absI(Vp[tt]) < uMin) uMin = absI(Vp[tt]);
    }
    for (int32_t tt = half + 1; tt <= 2 * half; ++tt) {
        if (tL < 0 || Vp[tt] > lVal) {
            lVal = Vp[tt];
            tL = tt;
        }
        if (tt == half + 1 || absI(Vp[tt]) < lMin) lMin = absI(Vp[tt]);
    }
    // A lid edge counts when it is more than five times the weakest response of its half: 600
    // against 100 passes, 600 against 130 does not. Otherwise the lid is placed one iris radius
    // from the centre.
    const int32_t lower = (tL >= 0 && 5 * lMin < lVal) ? tL + row - half : row + rr;
    // A detected upper edge is moved down by a sixteenth of the iris diameter, 1 row for di = 31;
    // the fallback is not moved.
    const int32_t upper = (tU >= 0 && 5 * uMin < uVal) ? tU + row - half + int32_t(uint32_t(di) / 16u) : row - rr;
    const int32_t Sc = maxI(iW, iH) * 1024 / 100;
    const int32_t offU = roundShift10(Sc * upper), offL = roundShift10(Sc * lower);
    // For quarter turns the lids are x coordinates, for the other quadrants y coordinates.
    auto toImage = [&](int32_t off) {
        switch (t.quadrant) {
            case 0: return iY + off;
            case 180: return iY + iH - off - 1;
            case 90: return iX + iW - off - 1;
            default: return iX + off;
        }
    };
    res.upperLid = toImage(offU);
    res.lowerLid = toImage(offL);
    return kKitOk;
}

}  // namespace

// Maps a roll angle in degrees to the nearest quarter turn: 45 gives 0, 46 and 134 give 90, 135
// and -135 give 180. Angles are not wrapped, so 350 also gives 180.
int32_t rollQuadrant(int32_t a) {
    if (a >= -45 && a <= 45) return 0;
    if (a >= 46 && a <= 134) return 90;
    if (a >= -134 && a <= -46) return -90;
    return 180;
}

void sampleTransposed(int32_t outWidth, int32_t outHeight, int32_t srcStride, int32_t dstStride, int32_t colStart,
                      int32_t rowStart, int32_t colStep, int32_t rowStep, const uint8_t* src, uint8_t* dst) {
    // Each output row reads one source column and walks along the source rows. Positions are in
    // 1/65536 pixel, and the caller must make sure that they all lie inside the source.
    for (int32_t j = 0; j < outHeight; ++j) {
        // For a start of 200 * 65536 and a step of -177124, row 1 is at 197.3 and reads column
        // 197.
        const int64_t col = roundHalfUp16(int64_t(colStart) + int64_t(j) * colStep);
        uint8_t* o = dst + int64_t(j) * dstStride;
        int64_t rowPos = rowStart;
        for (int32_t i = 0; i < outWidth; ++i, rowPos += rowStep) o[i] = src[roundHalfUp16(rowPos) * srcStride + col];
    }
}

// Takes an untyped pointer to an EyeTask and reports through its status; a null pointer returns
// without a trace.
void locateEyeTask(void* argument) {
    auto* t = static_cast<EyeTask*>(argument);
    if (!t) return;
    if (!t->allocator || !t->image || !t->eyeBox || !t->result || !t->work) {
        t->status = kKitBadArgument;
        return;
    }
    // Descriptors and buffer slots start out empty, so locateEye may return at any step and the
    // clean-up below sees only what was really allocated.
    ImageDescriptor patch, crop;
    std::memset(&patch, 0, sizeof patch);
    std::memset(&crop, 0, sizeof crop);
    int32_t* buffers[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    const int32_t status = locateEye(*t, &patch, &crop, buffers);
    RetouchAllocator::freeImage(t->allocator, &patch);
    RetouchAllocator::freeImage(t->allocator, &crop);
    for (int32_t* b : buffers) kitFree(t->allocator, b);
    // A failure before locateEye allocates the row arrays frees whatever the work record held, so
    // both pointers must come in null or as blocks of this allocator.
    if (status != kKitOk) {
        // Only a successful task leaves its row arrays to the driver.
        kitFree(t->allocator, t->work->rowsLeft);
        kitFree(t->allocator, t->work->rowsRight);
        t->work->rowsLeft = t->work->rowsRight = nullptr;
    }
    t->status = status;
}

// ---------------------------------------------------------------------------------------------
// Iris boundary
// ---------------------------------------------------------------------------------------------
int32_t scanIrisRows(RetouchAllocator* allocator, EyeWork* work, const ImageDescriptor* crop) {
    if (!allocator || !work || !crop || !crop->planes[0].data) return kKitBadArgument;
    EyeWork& wk = *work;
    const int32_t cw = int32_t(crop->width), ch = int32_t(crop->height), stride = crop->planes[0].stride;
    const uint8_t* plane = crop->planes[0].data;
    if (!wk.rowsLeft || !wk.rowsRight || cw < 1 || ch < 1) return kKitBadArgument;
    const int32_t D = wk.darkRowOffset, maxRow = ch * 9 / 10, step = maxI(5, cw / 20);
    if (maxRow < D - 3) return kKitNothingDone;
    // Up to six probe rows, from three above the dark row downward, none below nine tenths of the
    // crop. With cw = 100, ch = 55 and D = 35 the limit is 49, so rows 32, 37, 42 and 47 are used.
    int32_t rows[6], nRows = 1;
    for (int32_t k = 0; k < 6; ++k) rows[k] = minI(D - 3 + k * step, maxRow);
    for (int32_t k = 1; k < 6; ++k)
        if (D - 3 + k * step <= maxRow) ++nRows;

    const int32_t L = wk.leftBand, R = wk.rightBand;
    auto* buf = static_cast<uint8_t*>(kitAlloc(allocator, uint32_t(cw)));
    const int32_t span = R + 1 - L;
    auto* prof = static_cast<int32_t*>(kitAlloc(allocator, uint32_t(span > 0 ? span : 1) * 4u));
    KitPoint* pts = nullptr;
    // Each exit after this point goes through here. It captures by reference, so pts is freed as
    // well once it has been allocated.
    auto finish = [&](int32_t st) {
        kitFree(allocator, buf);
        kitFree(allocator, prof);
        kitFree(allocator, pts);
        return st;
    };
    if (!buf || !prof) return finish(kKitNoMemory);
    int32_t leftRow = -1, leftCol = 0, leftE = 0, rightRow = -1, rightCol = 0, rightE = 0;
    for (int32_t k = 0; k < nRows; ++k) {
        const int32_t r = rows[k];
        if (r < 0 || r >= ch) continue;
        std::memcpy(buf, plane + int64_t(r) * stride, size_t(cw));
        if (L < 0 || R < 0 || R + 1 < L || R + 1 > cw || span < 1) continue;
        edgeResponseRun(buf, buf + cw, prof, L, R + 1, 5);
        // The left edge is sought in the first fifth of the span between the bands and the right
        // edge in the last: for span = 60, offsets 0..11 and 48..59.
        const int32_t nl = span / 5 <= 1 ? 1 : span / 5;
        int32_t lc = 0;
        for (int32_t i = 1; i < nl; ++i)
            if (prof[i] < prof[lc]) lc = i;
        int32_t rc = (4 * span) / 5;
        if (rc >= span) rc = span - 1;
        for (int32_t i = rc + 1; i < span; ++i)
            if (prof[i] > prof[rc]) rc = i;
        // The two edges are chosen independently and may come from different rows; on equal
        // strength the upper row stays.
        if (leftRow < 0 || prof[lc] < leftE) {
            leftRow = r;
            leftCol = L + lc;
            leftE = prof[lc];
        }
        if (rightRow < 0 || prof[rc] > rightE) {
            rightRow = r;
            rightCol = L + rc;
            rightE = prof[rc];
        }
    }
    if (leftRow < 0 || rightRow < 0) return finish(kKitNothingDone);

    // -1 marks a row without an edge, and the point collection below skips it.
    for (int32_t r = 0; r < ch; ++r) wk.rowsLeft[r] = wk.rowsRight[r] = -1;
    wk.rowsLeft[leftRow] = leftCol;
    wk.rowsRight[rightRow] = rightCol;
    // Follows one edge up and down from its start row; false when it leaves the usable columns.
    auto trace = [&](bool isLeft, int32_t startRow, int32_t startCol, int32_t startE, int32_t* rowsOut,
                     int32_t* topOut, int32_t* endOut) {
        // A trace ends where the edge falls to a quarter of its starting strength: a left edge of
        // -200 stops at the first row whose best value is not below -50.
        const int32_t quarter = startE >> 2;
        auto stepRow = [&](int32_t r, int32_t& c, bool& stop) {
            // The next row is searched one column either way, so an edge can shift by at most one
            // column per row. Without room for those three columns the trace fails, and with it
            // the whole scan.
            if (c < 1 || c + 2 > stride) return false;
            const uint8_t* row = plane + int64_t(r) * stride;
            int32_t e[3];
            if (isLeft) {
                for (int32_t i = 0; i < 3; ++i) e[i] = edgeAt(row, stride, c - 1 + i, 4);
            } else if (edgeResponseRun(row, row + stride, e, c - 1, c + 2, 4) != kKitOk) {
                return false;
            }
            int32_t b = 0;
            for (int32_t i = 1; i < 3; ++i)
                if (isLeft ? e[i] < e[b] : e[i] > e[b]) b = i;
            c = c - 1 + b;
            // The column is recorded before the strength test, so the row that ends the trace has
            // an entry too.
            rowsOut[r] = c;
            stop = isLeft ? !(e[b] < quarter) : !(e[b] > quarter);
            return true;
        };
        int32_t c = startCol, top = startRow;
        bool stop = false;
        for (int32_t r = startRow - 1; r >= 0 && !stop; --r) {
            if (!stepRow(r, c, stop)) return false;
            top = r;
        }
        c = startCol;
        stop = false;
        // top is inclusive but end is exclusive for the point collection, so the last row reached
        // on the way down adds no point.
        int32_t end = startRow + 1;
        for (int32_t r = startRow + 1; r < ch && !stop; ++r) {
            if (!stepRow(r, c, stop)) return false;
            end = r;
        }
        *topOut = top;
        *endOut = end;
        return true;
    };
    if (!trace(true, leftRow, leftCol, leftE, wk.rowsLeft, &wk.leftTop, &wk.leftEnd) ||
        !trace(false, rightRow, rightCol, rightE, wk.rowsRight, &wk.rightTop, &wk.rightEnd))
        return finish(kKitNothingDone);

    int32_t np = 0;
    // An upper bound for the number of points, since each row adds at most one per side.
    const int32_t maxPts = maxI(0, wk.leftEnd - wk.leftTop) + maxI(0, wk.rightEnd - wk.rightTop);
    pts = static_cast<KitPoint*>(kitAlloc(allocator, uint32_t(maxPts > 0 ? maxPts : 1) * 8u));
    if (!pts) return finish(kKitNoMemory);
    for (int32_t r = wk.leftTop; r < wk.leftEnd; ++r)
        if (r >= 0 && r < ch && wk.rowsLeft[r] != -1) pts[np++] = {wk.rowsLeft[r], r};
    for (int32_t r = wk.rightTop; r < wk.rightEnd; ++r)
        if (r >= 0 && r < ch && wk.rowsRight[r] != -1) pts[np++] = {wk.rowsRight[r], r};

    int64_t sx = 0, sy = 0;
    for (int32_t i = 0; i < np; ++i) {
        sx += pts[i].x;
        sy += pts[i].y;
    }
    // The mean of the points serves as centre when there are fewer than three or they lie on one
    // line.
    int64_t cx = np ? sx / np : 0, cy = np ? sy / np : 0;
    bool fitted = false;
    if (np >= 3) {
        // Least-squares circle through the points, with means scaled by 128 to keep their
        // fraction; the factor cancels in the divisions. For (0,2), (2,0), (4,2) and (2,4),
        // leaving out the factor, Aa = B = 8, C = G = 0 and P = Q = 32, so both centre coordinates
        // are 8 * 16 / 64 = 2.
        const int64_t mx = sx * 128 / np, my = sy * 128 / np;
        __int128 Aa = 0, B = 0, C = 0, G = 0, P = 0, Q = 0;
        for (int32_t i = 0; i < np; ++i) {
            const int64_t x = pts[i].x, y = pts[i].y;
            const int64_t U = 128 * x - mx, V = 128 * y - my, Z = x * x + y * y;
            Aa += x * U;
            B += y * V;
            C += U * y;
            G += x * V;
            P += __int128(U) * Z;
            Q += __int128(V) * Z;
        }
        // Products in 128 bits: the sums of many edge points can pass 64 bits.
        const __int128 det = B * Aa - C * G;
        // Zero when the points are collinear, for example all in one column, where U is 0
        // throughout.
        if (det != 0) {
            cx = int64_t((B * (P >> 1) - C * (Q >> 1)) / det);
            cy = int64_t((G * (P >> 1) - Aa * (Q >> 1)) / (C * G - B * Aa));
            fitted = true;
        }
    }
    // The radius is the root of the mean squared distance to the centre. Without a fit irisRadius
    // keeps the value it came in with.
    if (fitted) {
        uint64_t sum = 0;
        for (int32_t i = 0; i < np; ++i) {
            const int64_t dx = pts[i].x - cx, dy = pts[i].y - cy;
            sum += uint64_t(dx * dx + dy * dy);
        }
        const uint64_t mean = sum / uint64_t(np);
        wk.irisRadius = int32_t(tableIntegerSqrt(mean > UINT32_MAX ? UINT32_MAX : uint32_t(mean)));
    }
    const int32_t lo = minI(wk.leftTop, wk.rightTop), hi = maxI(wk.leftEnd, wk.rightEnd);
    // The centre must not be negative, since locateEye converts it to unsigned; the row is also
    // held within the traced rows.
    wk.irisCol = int32_t(cx < 0 ? 0 : (cx > cw ? cw : cx));
    wk.irisRow = int32_t(cy < lo ? lo : (cy > hi ? hi : cy));
    return finish(kKitOk);
}

}  // namespace vmrk
