// The FINISHING TOOLS panel: the whole-image finishing layer (layer 3) with its ten
// tone and colour adjustments and how strongly it blends in. Its controls are its
// whole state; it writes nothing but layer 3.
#pragma once

#include "controls/VMRParamsFill.h"
#include "panels/GenericToolWidget.h"

class QAction;
class QLabel;
class QPushButton;
class QRadioButton;
class QToolButton;
class SliderWrapper;
class SpinBoxWrapper;
namespace layeradjust {
struct Rows;
}

class FinishingToolsWidget : public GroupToolWidget, public VMRParamsFill {
    Q_OBJECT
    Q_INTERFACES(VMRParamsFill)
public:
    explicit FinishingToolsWidget(QWidget* parent = nullptr);
    ~FinishingToolsWidget() override;

    void fillParams(QVMRParams* params) override;
    void setParams(const QVMRParams* params) override;

    QAction* showAction() const { return showAction_; }

signals:
    void changed(bool moving);

public slots:
    void on_finishingToolsRadioButton_toggled(bool checked);
    void on_helpButton_clicked();

private:
    void buildForm();

    QAction* showAction_ = nullptr;
    QRadioButton* finishingToolsRadioButton = nullptr;
    QPushButton* helpButton = nullptr;
    QToolButton* showButton = nullptr;
    QLabel* strengthLabel = nullptr;
    SliderWrapper* strengthSlider = nullptr;
    SpinBoxWrapper* strengthSpinBox = nullptr;
    layeradjust::Rows* rows_ = nullptr;
};
