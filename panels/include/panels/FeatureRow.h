// One feature row of a face-retouching panel: the feature's switch with the level slider
// and number box that follow it, and how the row shows and writes its two fields.
#pragma once

#include <QVector>
#include <cstdint>

class QCheckBox;
class QWidget;
class SliderWrapper;
class SpinBoxWrapper;

namespace panelform {

struct FeatureRow {
    QCheckBox* box = nullptr;
    SliderWrapper* slider = nullptr;
    SpinBoxWrapper* spin = nullptr;

    // The switch, then the number box and the slider at `level` (the caller blocks the
    // panel's signals).
    void show(bool on, int level) const;
    // Writes the switch, and the level only while the switch is on: a switched-off row
    // keeps the stored level.
    void fill(std::uint8_t& on, std::int32_t& level) const;
    // The row's controls, switch first, as the auto-enable filter takes them.
    QVector<QWidget*> controls() const;
};

}  // namespace panelform
