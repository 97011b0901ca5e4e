// Applying three-dimensional tables to pixels and composing several into one.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "vmplat/lut/lookup_table.h"
#include "vmplat/lut/work_image.h"

namespace vmplat {

enum LutInterpolation : int { kLutNearest = 0, kLutTrilinear = 1, kLutTetrahedral = 2 };

// Looks a colour up; the coordinates are in grid units (0..N-1) and are held inside
// the grid, so an entry outside 0..1 never leads the lookup out of the table.
LutRgb lookupColour(const LookupTable& t, float r, float g, float b, int kind);

// The strength rule (0..200, clamped above) for one colour in 0..1, kind of lookup given.
LutRgb applyStrength(const LookupTable& t, const LutRgb& c, int strength, int kind);

// Applies the table to the three colour samples of every pixel (the fourth is left).
// Nothing happens without a table, without a grid, or at strength 0 or less. The rows
// are split into bands over the processors; every pixel gets the same result as on one
// thread.
void applyLookupTable(const LookupTable* table, WorkImage& image, bool bgr, int kind, int strength);

// Folds a table into the accumulator: 1 when folded in or skipped, 0 when the grid
// sizes differ (or the table has no grid).
int composeLookupTable(LookupTable& accumulator, const LookupTable* table, int strength);

using LutGroupEntry = std::pair<const LookupTable*, int>;  // table or none, strength

// Composes the list into one table and applies it once when every table could be
// folded in, else applies each table separately in list order. Answers whether the
// composed table was used.
bool applyTableGroup(WorkImage& image, bool bgr, const std::vector<LutGroupEntry>& group);

// The finishing controls each choose one table of a pair: a value below 1 the first at
// strength -value, any other value the second at strength value.
struct FinishingTableChoice {
    bool second = false;
    int strength = 0;
};
inline FinishingTableChoice finishingTableChoice(int value) {
    if (value >= 1) return FinishingTableChoice{true, value};
    const std::int64_t magnitude = -static_cast<std::int64_t>(value);  // -INT32_MIN must not wrap
    return FinishingTableChoice{false, magnitude > 200 ? 200 : static_cast<int>(magnitude)};
}

}  // namespace vmplat
