// The TONE panel: exposure with its automatic level and face-aware choice, black
// point, depth, skin and depth bias, and light diffusion of the main layer.
#pragma once

#include "controls/VMRParamsFill.h"
#include "panels/GenericToolWidget.h"

class QButtonGroup;
class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;
class QRadioButton;
class QToolButton;
class SliderWrapper;
class SpinBoxWrapper;

class ToneWidget : public GroupToolWidget, public VMRParamsFill {
    Q_OBJECT
    Q_INTERFACES(VMRParamsFill)
public:
    explicit ToneWidget(QWidget* parent = nullptr);
    ~ToneWidget() override;

    void fillParams(QVMRParams* params) override;
    void setParams(const QVMRParams* params) override;
    void showDetection(const QVMRParams* params, const VMRDetector* detector) override;

    QAction* showAction() const { return showAction_; }

signals:
    void changed(bool changed);

public slots:
    // Clears the automatic level and the face-aware choice: the user has taken the
    // exposure amount into their own hands.
    void doDisableBASS();
    void helpButtonClicked();
    void groupRadioButtonToggled(bool b);

private:
    void buildForm();
    void exposureEditFinished();

    bool levelClicked = false;
    bool detectedStrengthValid = false;
    int detectedStrength = 0;
    // The exposure amount as the panel last showed it (a photo's, or its detected one).
    int exposureShown = 0;

    QAction* showAction_ = nullptr;
    QRadioButton* toneRadioButton = nullptr;
    QPushButton* helpButton = nullptr;
    QToolButton* showButton = nullptr;
    QCheckBox* exposureCheckBox = nullptr;
    SliderWrapper* exposureToneSlider = nullptr;
    SpinBoxWrapper* exposureSpinBox = nullptr;
    QRadioButton* lowButton = nullptr;
    QRadioButton* medButton = nullptr;
    QRadioButton* highButton = nullptr;
    QRadioButton* FAEOn = nullptr;
    QRadioButton* FAEOff = nullptr;
    SliderWrapper* blackPointSlider = nullptr;
    SpinBoxWrapper* blackPointSpin = nullptr;
    QCheckBox* depthCheckBox = nullptr;
    SliderWrapper* depthSlider = nullptr;
    SpinBoxWrapper* depthSpinBox = nullptr;
    QRadioButton* highContrastButton = nullptr;
    QRadioButton* highDefButton = nullptr;
    QCheckBox* skinDepthBiasCheckBox = nullptr;
    SliderWrapper* skinDepthBiasSlider = nullptr;
    SpinBoxWrapper* skinDepthSpinBox = nullptr;
    QRadioButton* normalButton = nullptr;
    QRadioButton* brightButton = nullptr;
    QCheckBox* lightDiffusionCheckBox = nullptr;
    SliderWrapper* lightDiffusionSlider = nullptr;
    SpinBoxWrapper* lightDiffusionSpin = nullptr;
    QButtonGroup* exposureButtonGroup = nullptr;
    QButtonGroup* FAEButtonGroup = nullptr;
    QButtonGroup* depthButtonGroup = nullptr;
    QButtonGroup* skinDepthButtonGroup = nullptr;
};
