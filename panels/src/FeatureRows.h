// The rows shared by the face-retouching panels: a feature switch with its level
// slider and number box, and the header every one of those panels carries.
#pragma once

#include <QCheckBox>
#include <QGridLayout>
#include <QString>

#include "PanelForm.h"
#include "panels/FeatureRow.h"

namespace panelform {

// `prefix`CheckBox, `prefix`Slider (0..100) and `prefix`SpinBox in `row` of `grid`;
// the level controls start disabled and follow the switch.
FeatureRow featureRow(QWidget* body, QGridLayout* grid, int row, const QString& prefix, const QString& text);

// The header of a retouching panel, named as its siblings name theirs.
Header retouchHeader(QWidget* panel, const QString& outerLayoutName, const QString& radioName, const QString& title);

// forwardChanges over the rows: their switches after `buttons`, then `combos`, then
// their sliders and their number boxes, each in the order of `rows`.
void forwardChanges(QObject* context, const std::function<void(bool moving)>& report,
                    QList<QAbstractButton*> buttons, const QList<QComboBox*>& combos,
                    const QList<const FeatureRow*>& rows);

}  // namespace panelform
