// The MAKEUP panel: skin toning with a foundation colour and blush with a blush
// colour, each picked from swatches or with hue, saturation and brightness.
#pragma once

#include <QColor>

#include "controls/VMRParamsFill.h"
#include "panels/FeatureRow.h"
#include "panels/GenericToolWidget.h"

class BlushWidget;
class FoundationWidget;
class HsbColorWidget;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QRadioButton;
class QToolButton;

class MakeupWidget : public GroupToolWidget, public VMRParamsFill {
    Q_OBJECT
    Q_INTERFACES(VMRParamsFill)
public:
    explicit MakeupWidget(QWidget* parent = nullptr);
    ~MakeupWidget() override;

    // Writes every make-up field every time, whatever the switches.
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

    // The colours fillParams writes; the pickers only report to the panel.
    QColor skinColor_;
    QColor blushColor_;

    QAction* showAction_ = nullptr;
    QRadioButton* makeupRadioButton = nullptr;
    QPushButton* helpButton = nullptr;
    QToolButton* showButton = nullptr;
    QFrame* groupBox = nullptr;
    panelform::FeatureRow toningRow;
    QLabel* areaLabel = nullptr;
    QComboBox* areaComboBox = nullptr;
    QLabel* foundationColorLabel = nullptr;
    FoundationWidget* skinSampler = nullptr;
    HsbColorWidget* skinHsv = nullptr;
    panelform::FeatureRow blushRow;
    QLabel* blushColorLabel = nullptr;
    BlushWidget* blushSampler = nullptr;
    HsbColorWidget* blushHsv = nullptr;
};
