// The ten tone and colour adjustments of the graduated-filter and finishing layers:
// their fields in a parameter block, their controls and the rows both forms show.
#pragma once

#include <QString>
#include <array>
#include <cstdint>

#include "model/VMRParams.h"

class QCheckBox;
class QGridLayout;
class QWidget;
class SliderWrapper;
class SpinBoxWrapper;

namespace layeradjust {

constexpr int kCount = 10;

struct Adjustment {
    const char* name;             // object-name stem: "<name>Checkbox", "<name>Slider", "<name>SpinBox"
    const char* label;            // check box text in the graduated filter panel
    const char* finishingLabel;   // check box text in the finishing panel
    int row;                      // 1 = top row of the adjustment grid
    int32_t VMRParams::*value;
    uint8_t VMRParams::*enabled;
};

// In block order: colour temperature, tint, exposure, blacks, shadows, highlights,
// whites, saturation, vibrance, contrast.
const std::array<Adjustment, kCount>& table();

struct Rows {
    std::array<QCheckBox*, kCount> checkBoxes{};
    std::array<SliderWrapper*, kCount> sliders{};
    std::array<SpinBoxWrapper*, kCount> spinBoxes{};
};

// Builds the ten rows into `grid`, the first at `firstRow`; each switch enables its
// slider and spin box, which start disabled at 0 and return to 0 on a double click.
Rows build(QWidget* parent, QGridLayout* grid, int firstRow, bool finishingLabels);

// Switches and values as the controls show them.
void write(const Rows& rows, VMRParams& block);
// Sets the controls from the block; sliders and spin boxes silently.
void read(const Rows& rows, const VMRParams& block);
// Copies the ten switches and values from one block to another.
void copy(const VMRParams& from, VMRParams& to);

}  // namespace layeradjust
