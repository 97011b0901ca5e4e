// The DETAILS panel: sharpening and noise removal of the main layer.
#pragma once

#include "controls/VMRParamsFill.h"
#include "panels/GenericToolWidget.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QRadioButton;
class QToolButton;
class SliderWrapper;
class SpinBoxWrapper;

class DetailsWidget : public GroupToolWidget, public VMRParamsFill {
    Q_OBJECT
    Q_INTERFACES(VMRParamsFill)
public:
    explicit DetailsWidget(QWidget* parent = nullptr);
    ~DetailsWidget() override;

    void fillParams(QVMRParams* params) override;
    // The parameters are const here and in showDetection, so showing values or a detection result
    // cannot write through them; fillParams is the direction that writes.
    void setParams(const QVMRParams* params) override;
    // Without detected noise the Noise switch is locked off until noise is found.
    void showDetection(const QVMRParams* params, const VMRDetector* detector) override;

    QAction* showAction() const { return showAction_; }

signals:
    // Carries no values, only the flag, so a receiver that needs the new settings has to collect
    // them through fillParams.
    void changed(bool moving);

public slots:
    void helpButtonClicked();
    void groupRadioButtonToggled(bool b);

private:
    void buildForm();

    QAction* showAction_ = nullptr;
    QRadioButton* detailsRadioButton = nullptr;
    QPushButton* helpButton = nullptr;
    QToolButton* showButton = nullptr;
    QFrame* groupBoxMiddle = nullptr;
    QFrame* groupBox = nullptr;
    QCheckBox* sharpeningCheckBox = nullptr;
    SliderWrapper* sharpeningSlider = nullptr;
    SpinBoxWrapper* sharpeningSpinBox = nullptr;
    // Noise removal has more inputs than sharpening: one switch stands over a combo box and two
    // slider and number box pairs, strength and details. Code that shows, writes or enables this
    // part has to cover all of them.
    QCheckBox* noiseCheckBox = nullptr;
    QComboBox* noiseComboBox = nullptr;
    SliderWrapper* strengthSlider2 = nullptr;
    SpinBoxWrapper* strengthSpinBox = nullptr;
    SliderWrapper* detailsSlider = nullptr;
    SpinBoxWrapper* detailsSpinBox = nullptr;
    QLabel* noiseDetectedLabel = nullptr;
};
