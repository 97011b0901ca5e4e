// A slider that reports each value with a flag telling whether the user is still
// dragging, returns to its default on a double-click and tells when a drag ends.
#pragma once

#include <QSlider>
#include <QVariant>

class SliderWrapper : public QSlider {
    Q_OBJECT
public:
    explicit SliderWrapper(QWidget* parent = nullptr);

    // An int, or a floating-point number for values shown in hundredths; the
    // double-click rounds it to the nearest int, halves away from zero.
    void setDefaultValue(const QVariant& value);
    QVariant defaultValue() const { return defaultValue_; }
    bool isMoving() const { return moving_; }

signals:
    void valueChanged(int value, bool moving);
    void sliderDoubleClicked();
    void slidingStopped();

public slots:
    // Silent: not even the base signal goes out, so partner controls stay put.
    void setValue(int value);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    bool moving_ = false;
    QVariant defaultValue_;
};
