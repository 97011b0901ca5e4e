// The SKIN panel: skin smoothing, blemish, infrared and shine removal of the main layer.
#pragma once

#include "controls/VMRParamsFill.h"
#include "panels/FeatureRow.h"
#include "panels/GenericToolWidget.h"

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QRadioButton;
class QToolButton;

// GroupToolWidget has to stay first among the bases because moc expects the QObject side there.
// Q_INTERFACES lets qobject_cast reach VMRParamsFill from a plain QObject pointer.
class SkinWidget : public GroupToolWidget, public VMRParamsFill {
    Q_OBJECT
    Q_INTERFACES(VMRParamsFill)
public:
    explicit SkinWidget(QWidget* parent = nullptr);
    ~SkinWidget() override;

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
    QRadioButton* skinRadioButton = nullptr;
    QPushButton* helpButton = nullptr;
    QToolButton* showButton = nullptr;
    QFrame* groupBox = nullptr;
    // The rows are held by value, so FeatureRow.h must be included above; the controls kept as
    // pointers need only forward declarations. Area and type are separate controls declared beside
    // this row, not members of it.
    panelform::FeatureRow smoothRow;
    QLabel* areaLabel = nullptr;
    QComboBox* areaComboBox = nullptr;
    QLabel* typeLabel = nullptr;
    QComboBox* typeComboBox = nullptr;
    panelform::FeatureRow blemishRow;
    panelform::FeatureRow infraredRow;
    panelform::FeatureRow shineRow;
};
