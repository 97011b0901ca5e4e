// The RAW ADJUSTMENTS panel of the RAW editor window: exposure, highlight recovery, fill
// light, white balance and lens correction of one RAW development record, with the
// camera and lens the RAW library found. The panel holds no record of its own: the
// window sets the controls from the shown image's record and, on every changed(), has
// the panel write them into a fresh copy.
#pragma once

#include <QSharedPointer>
#include <QString>

#include "panels/GenericToolWidget.h"

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QRadioButton;
class QToolButton;
class DoubleSpinBoxWrapper;
class SliderWrapper;
class SpinBoxWrapper;
struct VMRRAWParams;

class RAWWidget : public GenericToolWidget {
    Q_OBJECT
public:
    // The combo index of "Custom"; every index past the presets is stored as code 129.
    static constexpr int kCustomIndex = 7;

    explicit RAWWidget(QWidget* parent = nullptr);
    ~RAWWidget() override;

    // Writes the controls into the record (the spin boxes are the source of every value);
    // nothing for a null record.
    void fillRawSettings(QSharedPointer<VMRRAWParams> record);
    // Sets the controls from the record, or to the empty state for a null one; never
    // emits changed().
    void setRawSettings(QSharedPointer<VMRRAWParams> record);
    // Whether the shown image was developed by the RAW library, and what it reports.
    void setRawInfo(bool supported, QString cameraText, QString lensText);
    // Shows the tint and temperature the RAW library used, unless the user set them.
    void updateTintTemperatureFromRecord(QSharedPointer<VMRRAWParams> record);

    bool isSupported() const { return supported_; }
    int customTint() const { return customTint_; }
    int customTemperature() const { return customTemperature_; }
    QAction* showAction() const { return showAction_; }

signals:
    void changed();

public slots:
    void helpButtonClicked();
    void groupRadioButtonToggled(bool b);
    void onComboWBChanged(int index);
    void onTintTemperatureChanged(int i);
    void updateTintTemperatureControls(int iTint, int iTemperature);

private:
    void buildForm();
    void connectControls();
    void onGroupToggled(bool b);
    void resetCorrections();

    bool supported_ = false;
    bool settingRecord_ = false;
    int customTint_ = 0;
    int customTemperature_ = 6500;
    QAction* showAction_ = nullptr;

    QRadioButton* RawRadioButton = nullptr;
    QPushButton* pushButton = nullptr;
    QPushButton* helpButton = nullptr;
    QToolButton* showButton = nullptr;
    QFrame* groupBox = nullptr;
    QCheckBox* RawExposureCheckBox = nullptr;
    SliderWrapper* RawExposureSlider = nullptr;
    DoubleSpinBoxWrapper* RawExposureDoubleSpinBox = nullptr;
    QCheckBox* RawHighlightsCheckBox = nullptr;
    SliderWrapper* RawHighlightsSlider = nullptr;
    SpinBoxWrapper* RawHighlightSpinBox = nullptr;
    QCheckBox* RawFillCheckBox = nullptr;
    SliderWrapper* RawFillSlider = nullptr;
    DoubleSpinBoxWrapper* RawFillDoubleSpinBox = nullptr;
    QCheckBox* RawWBCheckBox = nullptr;
    QComboBox* RawWBComboBox = nullptr;
    QLabel* RawTempLabel = nullptr;
    SliderWrapper* RawTempSlider = nullptr;
    SpinBoxWrapper* RawTempSpinBox = nullptr;
    QLabel* RawTintLabel = nullptr;
    SliderWrapper* RawTintSlider = nullptr;
    SpinBoxWrapper* RawTintSpinBox = nullptr;
    QCheckBox* RawLensCheckBox = nullptr;
    QLabel* RawCameraLabel = nullptr;
    QLabel* RawLensLabel = nullptr;
    QLabel* RawNotSupportedLabel = nullptr;
    QPushButton* resetRawButton = nullptr;
};
