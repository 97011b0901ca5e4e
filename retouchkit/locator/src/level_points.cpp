// Reduction of the 62 landmarks to the 37 level-1 points and their redrawing. Kept free of the
// model tables: the table generator compiles it too, to make the mean shapes fixed points of
// the reduction and the redrawing.
#include "locator/level_points.h"

namespace vmrk {
namespace {

// Point i of a landmark array is interleaved, x at 2 * i and y at 2 * i + 1; get and put convert
// between that layout and this pair.
struct P {
    int32_t x, y;
};

inline P get(const int32_t* a, int32_t i) {
    return {a[2 * i], a[2 * i + 1]};
}
inline void put(int32_t* a, int32_t i, P p) {
    a[2 * i] = p.x;
    a[2 * i + 1] = p.y;
}
// Integer mean of the listed landmarks, truncating toward zero.
P mean2(const int32_t* L, int32_t a, int32_t b) {
    // The sum is widened to 64 bits before the division, so two large coordinates cannot overflow.
    return {int32_t((int64_t(L[2 * a]) + L[2 * b]) / 2), int32_t((int64_t(L[2 * a + 1]) + L[2 * b + 1]) / 2)};
}
P mean4(const int32_t* L, int32_t a, int32_t b, int32_t c, int32_t d) {
    return {int32_t((int64_t(L[2 * a]) + L[2 * b] + L[2 * c] + L[2 * d]) / 4),
            int32_t((int64_t(L[2 * a + 1]) + L[2 * b + 1] + L[2 * c + 1] + L[2 * d + 1]) / 4)};
}
inline int32_t max3(int32_t a, int32_t b, int32_t c) {
    return a > b ? (a > c ? a : c) : (b > c ? b : c);
}
inline int32_t min3(int32_t a, int32_t b, int32_t c) {
    return a < b ? (a < c ? a : c) : (b < c ? b : c);
}
inline P half(P a, P b) {
    // The shift rounds down where mean2 truncates: a coordinate sum of -3 gives -2 here and -1
    // there.
    return {(a.x + b.x) >> 1, (a.y + b.y) >> 1};
}
// a + (b - a) x num / den per coordinate, the division truncating.
inline P towards(P a, P b, int32_t num, int32_t den) {
    // A negative num moves away from b. With a = 90, b = 0 and den = 3, num 1 gives 60 and num -1
    // gives 120. Truncation is symmetric, so such a pair averages back to exactly a.
    return {a.x + (num * (b.x - a.x)) / den, a.y + (num * (b.y - a.y)) / den};
}

}  // namespace

// Fills 37 points, 23 copied and 14 averaged; landmarks 25, 27, 29, 31, 33, 37 and 45 have no
// influence. L and out must not overlap: point 2 is written before mean4 reads landmark 2.
void reducePointsTo37(const int32_t* L, int32_t* out) {
    // Each pair is the level-1 index followed by the landmark index copied into it.
    const int32_t single[][2] = {{0, 0},   {2, 3},   {3, 6},   {5, 9},   {6, 12},  {8, 15},
                                 {10, 18}, {12, 21}, {14, 24}, {15, 26}, {16, 30}, {17, 28},
                                 {18, 32}, {19, 34}, {20, 35}, {21, 36}, {22, 38}, {24, 41},
                                 {26, 44}, {27, 46}, {28, 47}, {32, 54}, {36, 61}};
    for (const auto& s : single) put(out, s[0], get(L, s[1]));
    // expandPointsTo62 gives these four landmarks offsets that cancel, so the mean returns the
    // brow's centre point unchanged after a redraw.
    put(out, 1, mean4(L, 1, 2, 4, 5));
    put(out, 4, mean4(L, 7, 8, 10, 11));
    put(out, 7, mean2(L, 13, 14));
    put(out, 9, mean2(L, 16, 17));
    put(out, 11, mean2(L, 19, 20));
    put(out, 13, mean2(L, 22, 23));
    put(out, 23, mean2(L, 39, 40));
    put(out, 25, mean2(L, 42, 43));
    put(out, 29, mean2(L, 48, 49));
    put(out, 30, mean2(L, 50, 51));
    put(out, 31, mean2(L, 52, 53));
    put(out, 33, mean2(L, 55, 56));
    put(out, 34, mean2(L, 57, 58));
    put(out, 35, mean2(L, 59, 60));
}

void expandPointsTo62(const int32_t* Q, int32_t* L) {
    P p[kLevel1Points];
    // All input is copied before the first write to L, so the writes cannot disturb points still
    // to be read.
    for (int32_t i = 0; i < kLevel1Points; ++i) p[i] = get(Q, i);

    // Brows: ends kept, the outline drawn around the centre point.
    const int32_t w1 = max3(p[0].x, p[1].x, p[2].x) - min3(p[0].x, p[1].x, p[2].x);
    // h1 is half the vertical extent, w1 the full horizontal one. With w1 = 120 the outline points
    // lie 40 to either side of the centre at y + h1 and 30 to either side at y - h1.
    const int32_t h1 = (max3(p[0].y, p[1].y, p[2].y) - min3(p[0].y, p[1].y, p[2].y)) / 2;
    put(L, 0, p[0]);
    put(L, 1, {p[1].x + w1 / 3, p[1].y + h1});
    put(L, 2, {p[1].x - w1 / 3, p[1].y + h1});
    put(L, 3, p[2]);
    put(L, 4, {p[1].x - w1 / 4, p[1].y - h1});
    put(L, 5, {p[1].x + w1 / 4, p[1].y - h1});
    const int32_t w2 = max3(p[3].x, p[4].x, p[5].x) - min3(p[3].x, p[4].x, p[5].x);
    const int32_t h2 = (max3(p[3].y, p[4].y, p[5].y) - min3(p[3].y, p[4].y, p[5].y)) / 2;
    put(L, 6, p[3]);
    put(L, 7, {p[4].x - w2 / 4, p[4].y - h2});
    put(L, 8, {p[4].x + w2 / 4, p[4].y - h2});
    put(L, 9, p[5]);
    put(L, 10, {p[4].x + w2 / 3, p[4].y + h2});
    put(L, 11, {p[4].x - w2 / 3, p[4].y + h2});

    // Eyes: the inner lower-lid point is limited differently on the two sides.
    const int32_t c = (p[7].x + p[9].x) / 2;
    const int32_t dIn = (p[6].x - c) / 2;
    const int32_t dOut = c - p[8].x;
    // Landmark 13 takes the smaller of dIn and three fifths of dOut; landmark 17 takes dIn
    // unlimited. With dIn = 20 and dOut = 30 the limit is 18, giving c + 18 and c + 20.
    const int32_t lim = 3 * dOut / 5;
    put(L, 12, p[6]);
    put(L, 13, {c + (dIn < lim ? dIn : lim), p[7].y});
    put(L, 14, {c - dOut / 2, p[7].y});
    put(L, 15, p[8]);
    put(L, 16, {c - dOut / 2, p[9].y});
    put(L, 17, {c + dIn, p[9].y});
    const int32_t c2 = (p[11].x + p[13].x) >> 1;
    const int32_t eIn = (c2 - p[10].x) / 2;
    const int32_t eOut = p[12].x - c2;
    const int32_t lim2 = 3 * eOut / 5;
    put(L, 18, p[10]);
    put(L, 19, {c2 - eIn, p[11].y});
    put(L, 20, {c2 + eOut / 2, p[11].y});
    put(L, 21, p[12]);
    put(L, 22, {c2 + eOut / 2, p[13].y});
    // This eye takes the larger of the two distances: eIn = 20 and eOut = 30 give c2 - 20, where
    // the first eye's rule would give 18.
    put(L, 23, {c2 - (eIn > lim2 ? eIn : lim2), p[13].y});

    // Nose.
    const int32_t d = p[17].x - p[16].x;
    put(L, 24, p[14]);
    put(L, 25, half(p[14], p[15]));
    put(L, 26, p[15]);
    put(L, 27, {p[17].x + d / 4, p[17].y});
    put(L, 28, p[17]);
    put(L, 29, {p[17].x - d / 2, p[17].y + d / 4});
    put(L, 30, p[16]);
    put(L, 31, {p[16].x - d / 4, p[16].y});

    // Mouth.
    const P l33 = half(p[18], p[19]);
    const P l37 = half(p[21], p[22]);
    // Landmarks 39 and 40 lie a third of the way from p[23] to either neighbour, and 42 and 43
    // likewise around p[25]. Their mean returns the middle point only if it is halfway between
    // those neighbours, apart from rounding.
    const P l39 = towards(p[23], p[22], 1, 3);
    const P l40 = towards(p[24], p[23], 2, 3);
    const P l42 = towards(p[24], p[25], 2, 3);
    const P l43 = towards(p[25], p[18], 1, 3);
    put(L, 32, p[18]);
    put(L, 33, l33);
    put(L, 34, p[19]);
    put(L, 35, p[20]);
    put(L, 36, p[21]);
    put(L, 37, l37);
    put(L, 38, p[22]);
    put(L, 39, l39);
    put(L, 40, l40);
    put(L, 41, p[24]);
    put(L, 42, l42);
    put(L, 43, l43);
    put(L, 44, p[26]);
    // The y weights 5, 5, 3 and 3 add up to 16, hence the shift by 4. The sum is 32-bit, so
    // coordinates must stay well below 2^27.
    put(L, 45,
        {(l33.x + l37.x + l39.x + l43.x) >> 2, (5 * p[26].y + 5 * p[27].y + 3 * l39.y + 3 * l43.y) >> 4});
    put(L, 46, p[27]);

    // Contour: each interior point gives two landmarks a third of the way towards and away
    // from its already placed neighbour on the side of the nearer end.
    put(L, 47, p[28]);
    // The order matters, as each pair leans on the landmark placed before it. On one axis, p[28] =
    // 0 and p[29] = 90 give 60 and 120; p[30] = 210 then gives 180 and 240.
    put(L, 48, towards(p[29], p[28], 1, 3));
    const P l49 = towards(p[29], p[28], -1, 3);
    put(L, 49, l49);
    put(L, 50, towards(p[30], l49, 1, 3));
    const P l51 = towards(p[30], l49, -1, 3);
    put(L, 51, l51);
    put(L, 52, towards(p[31], l51, 1, 3));
    put(L, 53, towards(p[31], l51, -1, 3));
    put(L, 54, p[32]);
    // The second chain runs back from the other end, p[36], and stops at landmark 55. Landmark 54
    // belongs to neither chain.
    put(L, 60, towards(p[35], p[36], 1, 3));
    const P l59 = towards(p[35], p[36], -1, 3);
    put(L, 59, l59);
    put(L, 58, towards(p[34], l59, 1, 3));
    const P l57 = towards(p[34], l59, -1, 3);
    put(L, 57, l57);
    put(L, 56, towards(p[33], l57, 1, 3));
    put(L, 55, towards(p[33], l57, -1, 3));
    put(L, 61, p[36]);
}

}  // namespace vmrk
