// The rows shared by the face-retouching panels: a feature switch with its level
// slider and number box, and the header every one of those panels carries.
#pragma once

#include <QCheckBox>
#include <QGridLayout>
#include <QString>

#include "PanelForm.h"

namespace panelform {

struct FeatureRow {
    QCheckBox* box = nullptr;
    SliderWrapper* slider = nullptr;
    SpinBoxWrapper* spin = nullptr;
};

// `prefix`CheckBox, `prefix`Slider (0..100) and `prefix`SpinBox in `row` of `grid`;
// the level controls start disabled and follow the switch.
FeatureRow featureRow(QWidget* body, QGridLayout* grid, int row, const QString& prefix, const QString& text);

// The header of a retouching panel, named as its siblings name theirs.
Header retouchHeader(QWidget* panel, const QString& outerLayoutName, const QString& radioName, const QString& title);

}  // namespace panelform
