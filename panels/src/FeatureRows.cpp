/*
 * Builds the check box, slider and number box of one feature and moves their values to and from
 * parameter fields. featureRow creates and links the three; show and fill are the two directions
 * of transfer, and forwardChanges flattens several rows into the lists expected by the overload
 * that takes sliders and number boxes.
 */
#include "FeatureRows.h"

namespace panelform {

void FeatureRow::show(bool on, int level) const {
    box->setChecked(on);
    spin->setValue(level);
    slider->setValue(level);
}

void FeatureRow::fill(std::uint8_t& on, std::int32_t& level) const {
    on = box->isChecked();
    // An unticked row leaves level as the caller had it: with the number box at 40 and a block
    // level of 25, ticked gives 40 and unticked keeps 25.
    if (on) level = spin->value();
}

QVector<QWidget*> FeatureRow::controls() const {
    return {box, slider, spin};
}

FeatureRow featureRow(QWidget* body, QGridLayout* grid, int row, const QString& prefix, const QString& text) {
    FeatureRow r;
    r.box = new QCheckBox(text, body);
    r.box->setObjectName(prefix + QStringLiteral("CheckBox"));
    r.slider = slider(body, prefix + QStringLiteral("Slider"), 100);
    r.spin = spinBox(body, prefix + QStringLiteral("SpinBox"), 100);
    r.slider->setEnabled(false);
    r.spin->setEnabled(false);
    grid->addWidget(r.box, row, 0);
    grid->addWidget(r.slider, row, 1);
    grid->addWidget(r.spin, row, 2);
    pair(r.slider, r.spin);
    QObject::connect(r.box, &QAbstractButton::toggled, r.slider, &QWidget::setEnabled);
    QObject::connect(r.box, &QAbstractButton::toggled, r.spin, &QWidget::setEnabled);
    return r;
}

Header retouchHeader(QWidget* panel, const QString& outerLayoutName, const QString& radioName, const QString& title) {
    Header h = buildHeader(panel, outerLayoutName, radioName, title);
    h.label->setObjectName(QStringLiteral("label"));
    h.showButton->setMaximumHeight(20);
    h.showButton->setStyleSheet(QStringLiteral("text-align: left; border: none;"));
    return h;
}

void forwardChanges(QObject* context, const std::function<void(bool moving)>& report,
                    QList<QAbstractButton*> buttons, const QList<QComboBox*>& combos,
                    const QList<const FeatureRow*>& rows) {
    QList<SliderWrapper*> sliders;
    QList<SpinBoxWrapper*> spins;
    // buttons was taken by value, so the boxes are appended to a local list and the caller's is
    // untouched.
    for (const FeatureRow* row : rows) {
        buttons << row->box;
        sliders << row->slider;
        spins << row->spin;
    }
    forwardChanges(context, report, buttons, combos, sliders, spins);
}

}  // namespace panelform
