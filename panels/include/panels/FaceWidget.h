// The FACE panel: face contouring, teeth whitening and lip sharpening of the main layer.
#pragma once

#include "controls/VMRParamsFill.h"
#include "panels/FeatureRow.h"
#include "panels/GenericToolWidget.h"

class QComboBox;
class QFrame;
class QPushButton;
class QRadioButton;
class QToolButton;

class FaceWidget : public GroupToolWidget, public VMRParamsFill {
    Q_OBJECT
    Q_INTERFACES(VMRParamsFill)
public:
    explicit FaceWidget(QWidget* parent = nullptr);
    ~FaceWidget() override;

    // A switched-off row writes only its switch.
    void fillParams(QVMRParams* params) override;
    // FeatureRow::show leaves signal blocking to its caller, so showing stored values through the
    // rows needs this panel's signals blocked, or the update could be reported as an edit.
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
    panelform::FeatureRow contouringRow;
    panelform::FeatureRow whiteningRow;
    panelform::FeatureRow sharpeningRow;
    // Not part of sharpeningRow, so the row's show, fill and controls pass it by: it has to be
    // shown, written and watched separately, and left unwritten while the sharpening switch is
    // off.
    QComboBox* sharpeningTypeComboBox = nullptr;
};
