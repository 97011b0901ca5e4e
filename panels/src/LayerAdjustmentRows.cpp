/*
 * Builds a block of adjustment rows, each a check box, slider and number box, and moves their
 * state to and from a VMRParams. Everything is driven by one table that ties a row's labels and
 * grid position to a value field and an enabled field. build() creates the widgets and returns
 * pointers to them, which write() and read() then use by table index; copy() needs no widgets and
 * works on two parameter blocks directly.
 */
#include "LayerAdjustmentRows.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>

#include "PanelForm.h"

namespace layeradjust {

// Array order is not screen order: blacks is the fourth entry but sits in row 8. Row numbers start
// at 1 and must stay distinct, or two rows would share grid cells. A new entry needs kCount raised
// with it, and is then picked up by build(), write(), read() and copy() alike.
const std::array<Adjustment, kCount>& table() {
    static const std::array<Adjustment, kCount> rows = {{
        {"colorTemp", QT_TRANSLATE_NOOP("GraduatedFilterWidget", "Color Temp"),
         QT_TRANSLATE_NOOP("FinishingToolsWidget", "Color Temp"), 1, &VMRParams::iFinishTemp, &VMRParams::bFinishTemp},
        {"tint", QT_TRANSLATE_NOOP("GraduatedFilterWidget", "Tint"), QT_TRANSLATE_NOOP("FinishingToolsWidget", "Tint"),
         2, &VMRParams::iFinishTint, &VMRParams::bFinishTint},
        {"exposure", QT_TRANSLATE_NOOP("GraduatedFilterWidget", "Exposure"),
         QT_TRANSLATE_NOOP("FinishingToolsWidget", "Exposure"), 3, &VMRParams::iFinishExposure,
         &VMRParams::bFinishExposure},
        {"blacks", QT_TRANSLATE_NOOP("GraduatedFilterWidget", "Blacks"),
         QT_TRANSLATE_NOOP("FinishingToolsWidget", "Blacks"), 8, &VMRParams::iFinishBlacks, &VMRParams::bFinishBlacks},
        {"shadows", QT_TRANSLATE_NOOP("GraduatedFilterWidget", "Shadows"),
         QT_TRANSLATE_NOOP("FinishingToolsWidget", "Shadows"), 6, &VMRParams::iFinishShadows,
         &VMRParams::bFinishShadows},
        {"highlights", QT_TRANSLATE_NOOP("GraduatedFilterWidget", "Highlights"),
         QT_TRANSLATE_NOOP("FinishingToolsWidget", "Highlights"), 5, &VMRParams::iFinishHighlights,
         &VMRParams::bFinishHighlights},
        {"whites", QT_TRANSLATE_NOOP("GraduatedFilterWidget", "Whites"),
         QT_TRANSLATE_NOOP("FinishingToolsWidget", "Whites"), 7, &VMRParams::iFinishWhites, &VMRParams::bFinishWhites},
        {"saturation", QT_TRANSLATE_NOOP("GraduatedFilterWidget", "Saturation"),
         QT_TRANSLATE_NOOP("FinishingToolsWidget", "Saturation"), 10, &VMRParams::iFinishSaturation,
         &VMRParams::bFinishSaturation},
        {"colorVibrance", QT_TRANSLATE_NOOP("GraduatedFilterWidget", "Color Vibrance"),
         QT_TRANSLATE_NOOP("FinishingToolsWidget", "Vibrance"), 9, &VMRParams::iFinishVibrancy,
         &VMRParams::bFinishVibrancy},
        {"contrast", QT_TRANSLATE_NOOP("GraduatedFilterWidget", "Contrast"),
         QT_TRANSLATE_NOOP("FinishingToolsWidget", "Contrast"), 4, &VMRParams::iFinishContrast,
         &VMRParams::bFinishContrast},
    }};
    return rows;
}

Rows build(QWidget* parent, QGridLayout* grid, int firstRow, bool finishingLabels) {
    Rows rows;
    // Context and label must be chosen together, since a translation is found only under the
    // context its text was marked with. The two sets also differ in wording: "Color Vibrance"
    // against "Vibrance".
    const char* context = finishingLabels ? "FinishingToolsWidget" : "GraduatedFilterWidget";
    for (int i = 0; i < kCount; ++i) {
        const Adjustment& a = table()[i];
        const QString stem = QString::fromLatin1(a.name);
        auto* box = new QCheckBox(
            QCoreApplication::translate(context, finishingLabels ? a.finishingLabel : a.label), parent);
        box->setObjectName(stem + QStringLiteral("Checkbox"));
        box->setFocusPolicy(Qt::NoFocus);
        box->setMaximumWidth(140);
        SliderWrapper* slider = panelform::slider(parent, stem + QStringLiteral("Slider"), 100, -100);
        SpinBoxWrapper* spin = panelform::spinBox(parent, stem + QStringLiteral("SpinBox"), 100, -100);
        // Room for "-100".
        spin->setMaximumWidth(36);
        slider->setDefaultValue(0);
        // A new check box is unticked and toggled fires only on a change, so the matching disabled
        // state has to be set by hand.
        slider->setEnabled(false);
        spin->setEnabled(false);
        panelform::pair(slider, spin);
        QObject::connect(box, &QCheckBox::toggled, slider, &QWidget::setEnabled);
        QObject::connect(box, &QCheckBox::toggled, spin, &QWidget::setEnabled);
        // With firstRow 2, row 1 lands on grid row 2 and row 10 on grid row 11.
        const int row = firstRow + a.row - 1;
        grid->addWidget(box, row, 0);
        grid->addWidget(slider, row, 1);
        grid->addWidget(spin, row, 2);
        // Stored by table index, not by grid row, as write() and read() expect. The parent owns
        // the widgets, so these pointers are valid only while it lives.
        rows.checkBoxes[i] = box;
        rows.sliders[i] = slider;
        rows.spinBoxes[i] = spin;
    }
    return rows;
}

void write(const Rows& rows, VMRParams& block) {
    for (int i = 0; i < kCount; ++i) {
        const Adjustment& a = table()[i];
        // The value is written even when the box is unticked, so a tint of 40 that is switched off
        // is stored as 0 and 40 and can be switched on again unchanged.
        block.*(a.enabled) = rows.checkBoxes[i]->isChecked() ? 1 : 0;
        block.*(a.value) = rows.sliders[i]->value();
    }
}

// Any nonzero flag ticks the box, and ticking also enables the row through toggled. These setters
// emit signals midway, so a listener must not answer by calling write() on the same block: rows
// not yet read would be overwritten with old widget values.
void read(const Rows& rows, const VMRParams& block) {
    for (int i = 0; i < kCount; ++i) {
        const Adjustment& a = table()[i];
        rows.checkBoxes[i]->setChecked(block.*(a.enabled) != 0);
        rows.sliders[i]->setValue(block.*(a.value));
        rows.spinBoxes[i]->setValue(block.*(a.value));
    }
}

// Touches only the fields named in the table and leaves the rest of the target as it was. Flags
// are copied as they are, not reduced to 0 or 1 as in write().
void copy(const VMRParams& from, VMRParams& to) {
    for (const Adjustment& a : table()) {
        to.*(a.enabled) = from.*(a.enabled);
        to.*(a.value) = from.*(a.value);
    }
}

}  // namespace layeradjust
