// A colour set with hue, saturation and brightness sliders and number boxes. The
// grooves are restyled only when a colour is set from outside, so they do not
// jump under the user's hand while dragging.
#pragma once

#include <QColor>
#include <QWidget>

class QLabel;
class SliderWrapper;
class SpinBoxWrapper;

class HsbColorWidget : public QWidget {
    Q_OBJECT
public:
    explicit HsbColorWidget(QWidget* parent = nullptr);
    ~HsbColorWidget() override;

    QColor currentColor() const { return current_; }

signals:
    // A slider moved or a number was typed; `moving` is the control's flag.
    void currentColorChanged(QColor color, bool moving);

public slots:
    // The alpha is ignored; the same RGB value changes nothing. Emits nothing.
    void setCurrentColor(QColor color);

private:
    void buildForm();
    void onSliderValueChanged(int value, bool moving);
    void onSpinValueChanged(int value, bool moving);
    void report(int h, int s, int v, bool moving);
    void showColor(const QColor& color);

    QColor current_;
    SliderWrapper* hSlider = nullptr;
    SliderWrapper* sSlider = nullptr;
    SliderWrapper* bSlider = nullptr;
    SpinBoxWrapper* hSpinBox = nullptr;
    SpinBoxWrapper* sSpinBox = nullptr;
    SpinBoxWrapper* bSpinBox = nullptr;
};
