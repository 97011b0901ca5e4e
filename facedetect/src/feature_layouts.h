// Cell layouts of the rectangle features and how the eight symmetries of the square map
// them: compile-time tables shared by the evaluators and the walk plans.
#pragma once

#include "cascade_model.h"

// Reduces a rectangle feature, given as a kind and a symmetry, to the few weighted grid corners at
// which a summed-area table has to be read. rectCorners drives the work: it takes the kind's cells
// from rectLayout, moves each one with mapCell, checks that they land on the layout of mappedKind,
// and adds up their corner weights. swapsAxes, flipsX and flipsY together define a symmetry, and
// mapCell and mappedKind must agree on it or the check fails. The functions are constexpr and keep
// no state.
VM_FD_NAMESPACE_BEGIN

namespace feature_layouts {

struct Cell {
    int gx, gy, gw, gh;  // in feature units, from the feature's upper-left corner
    int weight;
};

struct Layout {
    int gw, gh;  // grid size in units; the anchor sits one unit right and down of the corner
    int count;
    Cell cells[9];
};

// Weights times cell areas add up to zero in each layout, so an evenly lit patch gives no
// response: the plain triples count their one-unit middle as -2, while the wide triples give their
// two-unit middle -1.
constexpr Layout rectLayout(int kind) {
    switch (kind) {
        case kHorizontalPair:
            return {2, 1, 2, {{0, 0, 1, 1, 1}, {1, 0, 1, 1, -1}}};
        case kVerticalPair:
            return {1, 2, 2, {{0, 0, 1, 1, 1}, {0, 1, 1, 1, -1}}};
        case kHorizontalTriple:
            return {3, 1, 3, {{0, 0, 1, 1, 1}, {1, 0, 1, 1, -2}, {2, 0, 1, 1, 1}}};
        case kVerticalTriple:
            return {1, 3, 3, {{0, 0, 1, 1, 1}, {0, 1, 1, 1, -2}, {0, 2, 1, 1, 1}}};
        case kCheckerboard:
            return {2, 2, 4, {{0, 0, 1, 1, 1}, {1, 0, 1, 1, -1}, {0, 1, 1, 1, -1}, {1, 1, 1, 1, 1}}};
        case kCentreSurround:
            return {3,
                    3,
                    9,
                    {{0, 0, 1, 1, 1},
                     {1, 0, 1, 1, 1},
                     {2, 0, 1, 1, 1},
                     {0, 1, 1, 1, 1},
                     {1, 1, 1, 1, -8},
                     {2, 1, 1, 1, 1},
                     {0, 2, 1, 1, 1},
                     {1, 2, 1, 1, 1},
                     {2, 2, 1, 1, 1}}};
        case kHorizontalWideTriple:
            return {4, 1, 3, {{0, 0, 1, 1, 1}, {1, 0, 2, 1, -1}, {3, 0, 1, 1, 1}}};
        default:  // kVerticalWideTriple
            return {1, 4, 3, {{0, 0, 1, 1, 1}, {0, 1, 1, 2, -1}, {0, 3, 1, 1, 1}}};
    }
}

constexpr bool swapsAxes(int t) {
    return t == kQuarterTurnClockwise || t == kQuarterTurnCounterClockwise || t == kTranspose ||
           t == kAntiTranspose;
}
// Flips apply after the axis swap, along the window's axes: a clockwise quarter turn is a swap
// plus this flip, and a half turn is both flips without a swap.
constexpr bool flipsX(int t) {  // the window's x axis runs against the mapped model axis
    return t == kMirrorLeftRight || t == kHalfTurn || t == kQuarterTurnClockwise || t == kAntiTranspose;
}
constexpr bool flipsY(int t) {
    return t == kMirrorTopBottom || t == kHalfTurn || t == kQuarterTurnCounterClockwise ||
           t == kAntiTranspose;
}

constexpr int swappedKind(int kind) {
    switch (kind) {
        case kHorizontalPair:
            return kVerticalPair;
        case kVerticalPair:
            return kHorizontalPair;
        case kHorizontalTriple:
            return kVerticalTriple;
        case kVerticalTriple:
            return kHorizontalTriple;
        case kHorizontalWideTriple:
            return kVerticalWideTriple;
        case kVerticalWideTriple:
            return kHorizontalWideTriple;
        // The checkerboard and centre-surround grids stay the same when x and y are exchanged, so
        // they keep their kind.
        default:
            return kind;
    }
}

constexpr int mappedKind(int t, int kind) {
    return swapsAxes(t) ? swappedKind(kind) : kind;
}

// A cell of the source layout as it lands in window grid units.
constexpr Cell mapCell(int t, const Layout& l, const Cell& c) {
    int a = c.gx, b = c.gx + c.gw, lo = c.gy, hi = c.gy + c.gh;
    int gw = l.gw, gh = l.gh;
    if (swapsAxes(t)) {  // model x becomes window y
        int nx0 = lo, nx1 = hi, ny0 = a, ny1 = b;
        int ngw = gh, ngh = gw;
        // Example: the second cell of a horizontal pair under a clockwise quarter turn has a = 1,
        // b = 2, lo = 0, hi = 1. The new grid is 1 x 2, so the cell lands at x 0, y 1, the lower
        // cell of a vertical pair.
        if (flipsX(t)) nx0 = ngw - hi, nx1 = ngw - lo;
        if (flipsY(t)) ny0 = ngh - b, ny1 = ngh - a;
        return {nx0, ny0, nx1 - nx0, ny1 - ny0, c.weight};
    }
    int nx0 = a, nx1 = b, ny0 = lo, ny1 = hi;
    if (flipsX(t)) nx0 = gw - b, nx1 = gw - a;
    if (flipsY(t)) ny0 = gh - hi, ny1 = gh - lo;
    return {nx0, ny0, nx1 - nx0, ny1 - ny0, c.weight};
}

// Weighted corners of the mapped feature, in window grid units.
struct CornerPlan {
    int count;
    int gx[16];
    int gy[16];
    int weight[16];
    bool consistent;
};

constexpr CornerPlan rectCorners(int t, int kind) {
    Layout src = rectLayout(kind);
    Layout dst = rectLayout(mappedKind(t, kind));
    int coef[5][5] = {};
    bool consistent = true;
    int matched = 0;
    for (int i = 0; i < src.count; ++i) {
        Cell m = mapCell(t, src, src.cells[i]);
        bool found = false;
        for (int j = 0; j < dst.count; ++j) {
            const Cell& d = dst.cells[j];
            // Weights are not compared: a mirrored horizontal pair covers the same two cells with
            // 1 and -1 exchanged, and the plan must carry the exchanged weights.
            if (d.gx == m.gx && d.gy == m.gy && d.gw == m.gw && d.gh == m.gh) found = true;
        }
        if (!found) consistent = false;
        matched += found ? 1 : 0;
        int x0 = m.gx, x1 = m.gx + m.gw, y0 = m.gy, y1 = m.gy + m.gh;
        // Corners shared by neighbouring cells merge or cancel here. An unmapped horizontal pair
        // ends as 1, -2, 1 on the top line and -1, 2, -1 on the bottom one: six reads instead of
        // eight.
        coef[x1][y1] += m.weight;
        coef[x0][y1] -= m.weight;
        coef[x1][y0] -= m.weight;
        coef[x0][y0] += m.weight;
    }
    if (matched != dst.count) consistent = false;
    CornerPlan plan{};
    plan.consistent = consistent;
    for (int gy = 0; gy <= dst.gh; ++gy)
        for (int gx = 0; gx <= dst.gw; ++gx)
            if (coef[gx][gy] != 0) {
                plan.gx[plan.count] = gx;
                plan.gy[plan.count] = gy;
                plan.weight[plan.count] = coef[gx][gy];
                ++plan.count;
            }
    return plan;
}

}  // namespace feature_layouts

VM_FD_NAMESPACE_END
