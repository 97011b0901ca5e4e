// The three built-in colour tables (generated constant data).
#include "core/colour_lut.h"

namespace vmr {
namespace {
#include "core/colour_tables_data.inc"
}  // namespace

const ColourTable& StandardColourTable() {
    return kStandardTable;
}
const ColourTable& VividColourTable() {
    return kVividTable;
}
const ColourTable& DiffusionColourTable() {
    return kDiffusionTable;
}

}  // namespace vmr
