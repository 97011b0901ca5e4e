#include "FeatureRows.h"

namespace panelform {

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

}  // namespace panelform
