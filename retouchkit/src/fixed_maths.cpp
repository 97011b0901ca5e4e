// Fixed-point hypotenuse and symmetric 3 x 3 eigen-decomposition (Householder reduction to
// tridiagonal form, then implicit QL with shifts), every real operation done in integers.
#include "retouchkit/fixed_maths.h"

#include <cstdint>

namespace vmrk {
namespace {

// The decomposition's products wrap on overflow by definition; they go through unsigned
// arithmetic so that the wrap is well defined.
inline int64_t wrapMul64(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
// Shifting through unsigned keeps negative values defined; n must be 0 to 63.
inline int64_t wrapShl64(int64_t a, int32_t n) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) << n);
}

// Arithmetic on numbers with F fractional bits: with F = 16, one is 65536 and 1.5 is 98304.
struct Fixed {
    int32_t F;
    int64_t one;
    // The shift rounds towards minus infinity, so a tiny negative product becomes -1, not 0; div
    // truncates towards zero instead.
    int64_t mul(int64_t x, int64_t y) const { return wrapMul64(x, y) >> F; }
    int64_t div(int64_t x, int64_t y) const {
        // A zero divisor only arises from degenerate input; answer 0 rather than trap.
        if (y == 0) return 0;
        const int64_t n = wrapShl64(x, F);
        // This quotient does not fit in 64 bits, and the plain division would be undefined.
        if (n == INT64_MIN && y == -1) return INT64_MIN;
        return n / y;
    }
    int64_t sqrt(int64_t x) const {
        // The extra shift keeps the scale, since the root halves the fractional bits: with F = 16,
        // 4.0 is 2^18, shifted to 2^34, and its root 2^17 is 2.0.
        const int64_t n = wrapShl64(x, F);
        return n > 0 ? static_cast<int64_t>(bitwiseIntegerSqrt(static_cast<uint64_t>(n))) : 0;
    }
    int64_t hypot(int64_t a, int64_t b) const { return fixedHypot(a, b, F); }
};

inline int64_t absValue(int64_t v) {
    // INT64_MIN has no positive counterpart and comes back unchanged, still negative.
    return v < 0 ? static_cast<int64_t>(0 - static_cast<uint64_t>(v)) : v;
}

// floor(x^2 / 2^F) without a 128-bit product: x = i * 2^F + r with i the nearest integer.
int64_t fixedSquare(int64_t x, int32_t F) {
    const int64_t half = F > 0 ? (int64_t(1) << (F - 1)) : 0;
    const int64_t i = x >= 0 ? (x + half) >> F : -((absValue(x) + half) >> F);
    const int64_t r = x - wrapShl64(i, F);
    // Expands (i * 2^F + r)^2 / 2^F term by term. For F = 4 and x = 41, i = 3 and r = -7, giving
    // 144 - 42 + 3 = 105, the floor of 1681 / 16.
    return wrapShl64(wrapMul64(i, i), F) + wrapMul64(2 * i, r) + (wrapMul64(r, r) >> F);
}

}  // namespace

// Finds the floor of the root one binary digit at a time, while m holds the remainder. For 10, the
// bit 4 leaves 6 with root 4, then the bit 1 leaves 1 with root 3. Thirty-two steps cover all 64
// bits.
uint64_t bitwiseIntegerSqrt(uint64_t m) {
    uint64_t root = 0;
    uint64_t bit = uint64_t(1) << 62;
    for (int step = 0; step < 32; ++step) {
        if (root + bit <= m) {
            m -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
        bit >>= 2;
    }
    return root;
}

int64_t fixedHypot(int64_t a, int64_t b, int32_t F) {
    // If the squares vanish, or the sum wraps to zero or below, the larger magnitude stands in for
    // the root.
    const int64_t m = wrapShl64(fixedSquare(a, F) + fixedSquare(b, F), F);
    if (m > 0) {
        const int64_t root = static_cast<int64_t>(bitwiseIntegerSqrt(static_cast<uint64_t>(m)));
        if (root != 0) return root;
    }
    // Answers the smallest positive value, not 0, because the rotations below divide by the
    // result.
    if (a == 0 && b == 0) return 1;
    const int64_t aa = absValue(a), ab = absValue(b);
    return aa > ab ? aa : ab;
}

// A is a row-major symmetric matrix with F fractional bits. On return d holds the eigenvalues in
// ascending order, and column c of out is the eigenvector for d[c].
void fixedSymEigen3x3(const int64_t* A, int64_t* out, int64_t* d, int32_t F) {
    const Fixed fx{F, int64_t(1) << F};
    // Read the lower triangle before anything is written: out may alias A.
    int64_t V[3][3];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) V[r][c] = r >= c ? A[3 * r + c] : A[3 * c + r];
    }
    int64_t e[3] = {0, 0, 0};
    for (int j = 0; j < 3; ++j) d[j] = V[2][j];

    // Householder reduction to tridiagonal form.
    for (int i = 2; i >= 1; --i) {
        int64_t scale = 0, h = 0;
        // Dividing the row by the sum of its magnitudes keeps each entry within 1, which limits
        // the squares added into h.
        for (int k = 0; k < i; ++k) scale += absValue(d[k]);
        // The row is already reduced, so no reflection is made; h stays 0, and the accumulation
        // step recognises this.
        if (scale == 0) {
            e[i] = d[i - 1];
            for (int j = 0; j < i; ++j) {
                d[j] = V[i - 1][j];
                V[i][j] = 0;
                V[j][i] = 0;
            }
        } else {
            for (int k = 0; k < i; ++k) {
                d[k] = fx.div(d[k], scale);
                h += fx.mul(d[k], d[k]);
            }
            int64_t f = d[i - 1];
            int64_t g = fx.sqrt(h);
            // g takes the sign opposite to f, so f - g adds magnitudes instead of cancelling
            // digits. A row of 3 and 4 gives an off-diagonal of about -5.
            if (f > 0) g = -g;
            e[i] = fx.mul(scale, g);
            h = h - fx.mul(f, g);
            d[i - 1] = f - g;
            for (int j = 0; j < i; ++j) e[j] = 0;
            for (int j = 0; j < i; ++j) {
                f = d[j];
                // Column i keeps the reflection vector for the accumulation step, which would
                // otherwise have lost it.
                V[j][i] = f;
                g = e[j] + fx.mul(V[j][j], f);
                // Only the lower triangle is kept up to date, so each element below the diagonal
                // serves both its own row and its mirror image.
                for (int k = j + 1; k <= i - 1; ++k) {
                    g += fx.mul(V[k][j], d[k]);
                    e[k] += fx.mul(V[k][j], f);
                }
                e[j] = g;
            }
            f = 0;
            for (int j = 0; j < i; ++j) {
                e[j] = fx.div(e[j], h);
                f += fx.mul(e[j], d[j]);
            }
            const int64_t hh = fx.div(f, h + h);
            for (int j = 0; j < i; ++j) e[j] -= fx.mul(hh, d[j]);
            for (int j = 0; j < i; ++j) {
                f = d[j];
                g = e[j];
                // Subtracts the two-sided update from the lower triangle; d and e must both be
                // complete before this loop.
                for (int k = j; k <= i - 1; ++k) V[k][j] -= fx.mul(f, e[k]) + fx.mul(g, d[k]);
                d[j] = V[i - 1][j];
                V[i][j] = 0;
            }
        }
        // Parks h here for the accumulation step; the real diagonal is collected later.
        d[i] = h;
    }

    // Accumulate the transformations.
    for (int i = 0; i < 2; ++i) {
        // The finished diagonal value moves to the last row before its place is set to one; the
        // loop after this one gathers the values into d.
        V[2][i] = V[i][i];
        V[i][i] = fx.one;
        const int64_t h = d[i + 1];
        if (h != 0) {
            for (int k = 0; k <= i; ++k) d[k] = fx.div(V[k][i + 1], h);
            for (int j = 0; j <= i; ++j) {
                int64_t g = 0;
                for (int k = 0; k <= i; ++k) g += fx.mul(V[k][i + 1], V[k][j]);
                for (int k = 0; k <= i; ++k) V[k][j] -= fx.mul(g, d[k]);
            }
        }
        for (int k = 0; k <= i; ++k) V[k][i + 1] = 0;
    }
    for (int j = 0; j < 3; ++j) {
        d[j] = V[2][j];
        V[2][j] = 0;
    }
    V[2][2] = fx.one;
    // Moves the off-diagonals down one place so that e[l] links rows l and l + 1, as the sweeps
    // expect.
    e[0] = e[1];
    e[1] = e[2];
    e[2] = 0;

    // Implicit QL with shifts. Rounding can keep an off-diagonal just above the tolerance
    // for ever; each eigenvalue gets at most this many sweeps and keeps the values reached.
    constexpr int kMaxSweeps = 30;
    int64_t f = 0, tst1 = 0;
    for (int l = 0; l < 3; ++l) {
        const int64_t t = absValue(d[l]) + absValue(e[l]);
        if (t > tst1) tst1 = t;
        // The tolerance follows the largest magnitude met so far: with F = 16, a size of 3.0 gives
        // 3 raw units.
        const int64_t tol = tst1 >> F;
        int m = l;
        while (m < 2 && absValue(e[m]) > tol) ++m;
        // With m equal to l the off-diagonal is already negligible and d[l] needs only the shift
        // added back.
        if (m > l) {
            int sweeps = 0;
            do {
                int64_t g = d[l];
                int64_t p = fx.div(d[l + 1] - g, 2 * e[l]);
                int64_t r = fx.hypot(p, fx.one);
                // Giving r the sign of p keeps p + r away from zero for the division below.
                if (p < 0) r = -r;
                d[l] = fx.div(e[l], p + r);
                d[l + 1] = fx.mul(e[l], p + r);
                const int64_t dl1 = d[l + 1];
                int64_t h = g - d[l];
                // The shift is taken off the remaining diagonal values and summed in f, which is
                // added back once an eigenvalue settles.
                for (int k = l + 2; k < 3; ++k) d[k] -= h;
                f += h;
                p = d[m];
                int64_t c = fx.one, c2 = fx.one, c3 = fx.one;
                const int64_t el1 = e[l + 1];
                int64_t s = 0, s2 = 0;
                // Rotations run from m - 1 up to l; c2, c3 and s2 hold earlier cosines and sines
                // that the closing formula needs.
                for (int i = m - 1; i >= l; --i) {
                    c3 = c2;
                    c2 = c;
                    s2 = s;
                    g = fx.mul(c, e[i]);
                    h = fx.mul(c, p);
                    r = fx.hypot(p, e[i]);
                    e[i + 1] = fx.mul(s, r);
                    s = fx.div(e[i], r);
                    c = fx.div(p, r);
                    p = fx.mul(c, d[i]) - fx.mul(s, g);
                    d[i + 1] = h + fx.mul(s, fx.mul(c, g) + fx.mul(s, d[i]));
                    // The same rotation is applied to two columns of V, so they remain the
                    // eigenvectors of the original matrix.
                    for (int k = 0; k < 3; ++k) {
                        const int64_t tv = V[k][i + 1];
                        V[k][i + 1] = fx.mul(s, V[k][i]) + fx.mul(c, tv);
                        V[k][i] = fx.mul(c, V[k][i]) - fx.mul(s, tv);
                    }
                }
                p = -fx.div(fx.mul(fx.mul(fx.mul(fx.mul(el1, e[l]), c3), s2), s), dl1);
                e[l] = fx.mul(s, p);
                d[l] = fx.mul(c, p);
            } while (absValue(e[l]) > tol && ++sweeps < kMaxSweeps);
        }
        d[l] = d[l] + f;
        e[l] = 0;
    }

    // Ascending selection sort; equal values keep their order.
    for (int i = 0; i < 2; ++i) {
        int k = i;
        for (int j = i + 1; j < 3; ++j) {
            if (d[j] < d[k]) k = j;
        }
        if (k != i) {
            const int64_t tv = d[i];
            d[i] = d[k];
            d[k] = tv;
            // The columns move with their eigenvalues, which keeps each pair together.
            for (int r = 0; r < 3; ++r) {
                const int64_t tw = V[r][i];
                V[r][i] = V[r][k];
                V[r][k] = tw;
            }
        }
    }
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) out[3 * r + c] = V[r][c];
    }
}

}  // namespace vmrk
