// The EYES panel: red-eye, eye enhancing, enlarging, dark circles and catchlights of
// the main layer.
#pragma once

#include "controls/VMRParamsFill.h"
#include "panels/FeatureRow.h"
#include "panels/GenericToolWidget.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QPushButton;
class QRadioButton;
class QToolButton;

class EyesWidget : public GroupToolWidget, public VMRParamsFill {
    Q_OBJECT
    Q_INTERFACES(VMRParamsFill)
public:
    explicit EyesWidget(QWidget* parent = nullptr);
    ~EyesWidget() override;

    // A switched-off row writes only its switch; red-eye is written every time.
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
    QRadioButton* eyesRadioButton = nullptr;
    QPushButton* helpButton = nullptr;
    QToolButton* showButton = nullptr;
    QFrame* groupBox = nullptr;
    QCheckBox* autoRedeyeCheckBox = nullptr;
    panelform::FeatureRow enhanceRow;
    panelform::FeatureRow enlargeRow;
    panelform::FeatureRow darkCirclesRow;
    panelform::FeatureRow catchlightsRow;
    QComboBox* catchlightsComboBox = nullptr;
};
