#include "controls/SpinBoxWrappers.h"

#include <cmath>

SpinBoxWrapper::SpinBoxWrapper(QWidget* parent) : QSpinBox(parent) {
    connect(this, QOverload<int>::of(&QSpinBox::valueChanged), this, [this](int v) { emit valueChanged(v, true); });
}

void SpinBoxWrapper::setValue(int value) {
    const bool wasBlocked = blockSignals(true);
    QSpinBox::setValue(value);
    blockSignals(wasBlocked);
}

DoubleSpinBoxWrapper::DoubleSpinBoxWrapper(QWidget* parent) : QDoubleSpinBox(parent) {
    connect(this, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            [this](double v) { emit valueChanged(v, true); });
}

void DoubleSpinBoxWrapper::setValue(double value) {
    const double step = std::pow(10.0, -decimals());
    const double bounded = qBound(minimum(), value, maximum());
    if (std::abs(bounded - this->value()) < step / 2) return;
    QDoubleSpinBox::setValue(value);
}
