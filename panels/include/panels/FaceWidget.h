// The FACE panel: face contouring, teeth whitening and lip sharpening of the main layer.
#pragma once

#include "panels/GenericToolWidget.h"
#include "panels/VMRParamsFill.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QPushButton;
class QRadioButton;
class QToolButton;
class SliderWrapper;
class SpinBoxWrapper;

class FaceWidget : public GroupToolWidget, public VMRParamsFill {
    Q_OBJECT
    Q_INTERFACES(VMRParamsFill)
public:
    explicit FaceWidget(QWidget* parent = nullptr);
    ~FaceWidget() override;

    // A switched-off row writes only its switch.
    void fillParams(QVMRParams* params) override;
    void setParams(const QVMRParams* params) override;

    QAction* showAction() const { return showAction_; }

signals:
    void changed(bool moving);

public slots:
    void helpButtonClicked();
    void groupRadioButtonToggled(bool b);

private:
    void buildForm();

    QAction* showAction_ = nullptr;
    QRadioButton* faceRadioButton = nullptr;
    QPushButton* helpButton = nullptr;
    QToolButton* showButton = nullptr;
    QFrame* groupBox = nullptr;
    QCheckBox* contouringCheckBox = nullptr;
    SliderWrapper* contouringSlider = nullptr;
    SpinBoxWrapper* contouringSpinBox = nullptr;
    QCheckBox* whiteningCheckBox = nullptr;
    SliderWrapper* whiteningSlider = nullptr;
    SpinBoxWrapper* whiteningSpinBox = nullptr;
    QCheckBox* sharpeningCheckBox = nullptr;
    SliderWrapper* sharpeningSlider = nullptr;
    SpinBoxWrapper* sharpeningSpinBox = nullptr;
    QComboBox* sharpeningTypeComboBox = nullptr;
};
