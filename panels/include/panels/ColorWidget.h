// The COLOR panel: Color Restore, Color Vibrancy, Fidelity, Tint Correction and the
// sky and foliage looks of the main layer.
#pragma once

#include <QList>

#include "controls/VMRParamsFill.h"
#include "panels/GenericToolWidget.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QToolButton;
class LookGroup;
class SliderWrapper;
class SpinBoxWrapper;
struct LutGuid;
namespace panelform {
class Cover;
}

// GroupToolWidget has to stay the first base, because moc expects the QObject side first;
// Q_INTERFACES is what lets qobject_cast reach the VMRParamsFill side. The frame keeps the flag
// behind v3AdjustmentsDisabled() private, so the setV3AdjustmentsDisabled override can update it
// only through the inherited version.
class ColorWidget : public GroupToolWidget, public VMRParamsFill {
    Q_OBJECT
    Q_INTERFACES(VMRParamsFill)
public:
    explicit ColorWidget(QWidget* parent = nullptr);
    ~ColorWidget() override;

    void fillParams(QVMRParams* params) override;
    void setParams(const QVMRParams* params) override;
    void showDetection(const QVMRParams* params, const VMRDetector* detector) override;

    void setSkyLookGroups(const QList<LookGroup*>& groups);
    void setFoliageLookGroups(const QList<LookGroup*>& green, const QList<LookGroup*>& brown);

    // Covers Color Vibrancy, Sky and Foliage while the newer adjustments are locked.
    void setV3AdjustmentsDisabled(bool disabled) override;

    QAction* showAction() const { return showAction_; }

signals:
    void changed(bool moving);

public slots:
    void helpButtonClicked();
    void groupRadioButtonToggled(bool b);

private:
    void buildForm();
    // showLook and fillLook are the two directions between a combo box and a look id: the const
    // argument is the source, the other the target. Both are static, so they see no panel state
    // and must be handed the combo box to work on.
    static void showLook(QComboBox* combo, const LutGuid& id);
    static void fillLook(const QComboBox* combo, LutGuid& id);

    QAction* showAction_ = nullptr;
    QRadioButton* colorRadioButton = nullptr;
    QPushButton* helpButton = nullptr;
    QToolButton* showButton = nullptr;
    QCheckBox* vibrancyCheckBox = nullptr;
    SliderWrapper* vibrancySlider = nullptr;
    SpinBoxWrapper* vibrancySpinBox = nullptr;
    QCheckBox* colorVibrancyCheckBox = nullptr;
    SliderWrapper* colorVibrancySlider = nullptr;
    SpinBoxWrapper* colorVibrancySpinBox = nullptr;
    QCheckBox* fidelityCheckBox = nullptr;
    SliderWrapper* fidelitySlider = nullptr;
    SpinBoxWrapper* fidelitySpinBox = nullptr;
    QRadioButton* standardButton = nullptr;
    QRadioButton* vividButton = nullptr;
    // Radio buttons under one parent exclude each other by default; a button group gives its
    // members an exclusive set of their own, apart from a lone group switch.
    QButtonGroup* fidelityButtonGroup = nullptr;
    QCheckBox* tintCorrectionCheckBox = nullptr;
    SliderWrapper* tintCorrectionSlider = nullptr;
    SpinBoxWrapper* tintCorrectionSpinBox = nullptr;
    QComboBox* comboBoxTint = nullptr;
    QLabel* tintDetectionLabel = nullptr;
    QCheckBox* skyEnhancementCheckBox = nullptr;
    SliderWrapper* skyEnhancementSlider = nullptr;
    SpinBoxWrapper* skyEnhancementSpinBox = nullptr;
    // One switch stands over both foliage parts: green and brown each have a slider, a number box
    // and a combo box, but no switch of their own.
    QCheckBox* foliageEnhancementCheckBox = nullptr;
    SliderWrapper* foliageEnhancementSlider = nullptr;
    SpinBoxWrapper* foliageEnhancementSpinBox = nullptr;
    SliderWrapper* foliageEnhancementSliderBrown = nullptr;
    SpinBoxWrapper* foliageEnhancementSpinBoxBrown = nullptr;
    QComboBox* sky_ = nullptr;
    QComboBox* foliageGreen_ = nullptr;
    QComboBox* foliageBrown_ = nullptr;
    panelform::Cover* vibrancyCover_ = nullptr;
    panelform::Cover* looksCover_ = nullptr;
};
