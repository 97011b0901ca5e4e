// The PREPROCESSING panel: Image Rescue (an exposure pre-correction in EV), Neutral
// Density and the Corrective Filter look of the main layer.
#pragma once

#include <QList>

#include "controls/VMRParamsFill.h"
#include "panels/GenericToolWidget.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QStandardItemModel;
class QToolButton;
class DoubleSpinBoxWrapper;
class LookGroup;
class SliderWrapper;
class SpinBoxWrapper;
class TreeComboBox;
namespace panelform {
class Cover;
}

class PreprocessWidget : public GenericToolWidget, public VMRParamsFill {
    Q_OBJECT
    Q_INTERFACES(VMRParamsFill)
public:
    explicit PreprocessWidget(QWidget* parent = nullptr);
    ~PreprocessWidget() override;

    void fillParams(QVMRParams* params) override;
    void setParams(const QVMRParams* params) override;

    void setCorrectiveFilterGroups(const QList<LookGroup*>& groups);
    // Covers the whole body while the newer adjustments are locked.
    void setV3AdjustmentsDisabled(bool disabled) override;

    QAction* showAction() const { return showAction_; }

    // The stored form of an exposure pre-correction of `ev` EV and back: 0 EV is -20,
    // each 0.05 EV one further step away from zero, and -19..19 all read as 0 EV.
    static int evToStored(double ev);
    static double storedToEv(int stored);

signals:
    void changed(bool moving);

public slots:
    void evSpinboxChanged(double value);
    void helpButtonClicked();
    void preprocessRadioButtonToggled(bool b);

private:
    void buildForm();

    QList<LookGroup*> groups_;
    QStandardItemModel* lutModel_ = nullptr;
    // Whether the stored filter is the one shown, and whether the user has chosen
    // since: a filter the tree lacks is kept until then.
    bool lutShown_ = true;
    bool lutPicked_ = false;
    bool updatingLut_ = false;

    QAction* showAction_ = nullptr;
    QRadioButton* preprocessRadioButton = nullptr;
    QPushButton* helpButton = nullptr;
    QToolButton* showButton = nullptr;
    QCheckBox* evCheckBox = nullptr;
    QLabel* evLabel = nullptr;
    SliderWrapper* evSlider = nullptr;
    DoubleSpinBoxWrapper* evDoubleSpinBox = nullptr;
    QCheckBox* ndCheckBox = nullptr;
    SliderWrapper* ndStrengthSlider = nullptr;
    SpinBoxWrapper* ndStrengthSpinBox = nullptr;
    QCheckBox* lutCheckBox = nullptr;
    TreeComboBox* lutComboBox = nullptr;
    QLabel* lutStrengthLabel = nullptr;
    SliderWrapper* lutStrengthSlider = nullptr;
    SpinBoxWrapper* lutStrengthSpinBox = nullptr;
    panelform::Cover* cover_ = nullptr;
};
