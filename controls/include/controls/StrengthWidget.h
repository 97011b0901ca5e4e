// A titled strength control: a wrapped slider and spin box side by side.
#pragma once

#include <QWidget>

class QFrame;
class QGroupBox;
class QLabel;
class QVBoxLayout;
class SliderWrapper;
class SpinBoxWrapper;

class StrengthWidget : public QWidget {
    Q_OBJECT
public:
    explicit StrengthWidget(QWidget* parent = nullptr);
    ~StrengthWidget() override;

    void setDefaultValue(int value);
    void setTitle(const QString& title);
    int value() const;

    SliderWrapper* slider() const { return strengthSlider_; }
    SpinBoxWrapper* spinBox() const { return strengthSpinBox_; }
    QLabel* label() const { return strengthLabel_; }

signals:
    // Arrives on a later pass of the event loop, after the control has finished with
    // the input event.
    void valueChanged(int value, bool moving);
    void strengthReset();

public slots:
    // Silent: shows the value in both controls.
    void setValue(int value);

private:
    QVBoxLayout* verticalLayout2_ = nullptr;
    QFrame* frame_ = nullptr;
    QVBoxLayout* verticalLayout_ = nullptr;
    QGroupBox* strengthGroupBox_ = nullptr;
    QLabel* strengthLabel_ = nullptr;
    SliderWrapper* strengthSlider_ = nullptr;
    SpinBoxWrapper* strengthSpinBox_ = nullptr;
};
