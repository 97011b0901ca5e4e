/*
 * Turns the base slider's single-value signal into one that also tells whether a drag is under
 * way. The base action signal sets the flag, the slider's own event filter clears it on press and
 * release, and a relay adds it to each value. Setting a value from code blocks all signals, so a
 * double-click reset has to announce its value itself.
 */
#include "controls/SliderWrapper.h"

#include <QEvent>
#include <QMouseEvent>
#include <cmath>

SliderWrapper::SliderWrapper(QWidget* parent) : QSlider(parent) {
    setFocusPolicy(Qt::StrongFocus);
    // The toolkit announces the action before it applies the value, so the flag is
    // already right when the value arrives.
    connect(this, &QAbstractSlider::actionTriggered, this, [this](int action) {
        if (action == QAbstractSlider::SliderMove) moving_ = true;
    });
    connect(this, QOverload<int>::of(&QAbstractSlider::valueChanged), this,
            [this](int v) { emit valueChanged(v, moving_); });
    // Filtering its own events lets the flag be cleared before the base class handles a press.
    installEventFilter(this);
}

void SliderWrapper::setDefaultValue(const QVariant& value) {
    defaultValue_ = value;
}

void SliderWrapper::setValue(int value) {
    // Restoring the earlier state keeps a caller's own block in force.
    const bool wasBlocked = blockSignals(true);
    QSlider::setValue(value);
    blockSignals(wasBlocked);
}

bool SliderWrapper::eventFilter(QObject* watched, QEvent* event) {
    if (watched == this) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            moving_ = false;
            break;
        case QEvent::MouseButtonRelease:
            // A click without a drag ends silently.
            if (moving_) {
                moving_ = false;
                emit slidingStopped();
            }
            break;
        case QEvent::Wheel:
            emit slidingStopped();
            break;
        default:
            break;
        }
    }
    return QSlider::eventFilter(watched, event);
}

void SliderWrapper::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    if (defaultValue_.isValid()) {
        // std::round rounds halves away from zero (37.5 -> 38, -37.5 -> -38).
        const int target = static_cast<int>(std::round(defaultValue_.toDouble()));
        if (target != value()) {
            setValue(target);
            moving_ = false;
            // The setter was silent, so the base signal is emitted by hand; the relay then reports
            // the value, clamped to the range, as not moving.
            emit QAbstractSlider::valueChanged(value());
        }
    }
    emit sliderDoubleClicked();
}
