// The GRADUATED FILTER panel: layers 1 and 2 of an image's parameters share one mask
// (a radial ellipse or a linear band around a centre point); layer 1 acts inside or
// above it, layer 2 outside or below. The panel shows the adjustments and sky and
// foliage looks of one layer at a time, swaps the two, applies built-in recipes and
// lets the user place the centre and watch the masks while dragging their sliders.
#pragma once

#include <QItemDelegate>
#include <QList>
#include <QPointer>

#include "controls/VMRParamsFill.h"
#include "model/QVMRParams.h"
#include "panels/GenericToolWidget.h"

class GlobalOperationsManager;
class ImageArea;
class ImagePointSelectionWidget;
class LookGroup;
class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QToolButton;
class SliderWrapper;
class SpinBoxWrapper;
namespace layeradjust {
struct Rows;
}

// Draws the recipe list's separator row as a thin line across the pop-up.
class SeparatorFixComboBoxDelegate : public QItemDelegate {
    Q_OBJECT
public:
    SeparatorFixComboBoxDelegate(QComboBox* comboBox, QObject* parent);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static bool isSeparator(const QModelIndex& index);

private:
    QComboBox* comboBox_;
};

class GraduatedFilterWidget : public GroupToolWidget, public VMRParamsFill {
    Q_OBJECT
    Q_INTERFACES(VMRParamsFill)
public:
    explicit GraduatedFilterWidget(QWidget* parent = nullptr);
    ~GraduatedFilterWidget() override;

    void fillParams(QVMRParams* params) override;
    void setParams(const QVMRParams* params) override;

    void setSkyLookGroups(const QList<LookGroup*>& groups);
    void setFoliageLookGroups(const QList<LookGroup*>& green, const QList<LookGroup*>& brown);
    void setGlobalOperationsManager(GlobalOperationsManager* manager);

    // The layer the adjustments show: 1 (inside, top) or 2 (outside, bottom).
    int currentLayer() const { return currentLayer_; }
    const QVMRParams& layers() const { return layers_; }
    ImagePointSelectionWidget* centerButton() const { return centerButton_; }

signals:
    void changed(bool moving);
    void maskChanging();
    void maskChangeFinished();

public slots:
    void activeImageAreaChanged(int index, ImageArea* newArea);
    void on_graduatedFilterRadioButton_toggled(bool checked);
    void on_helpButton_clicked();
    void on_radialGradientButton_clicked();
    void on_linearGradientButton_clicked();
    void on_insideButton_clicked();
    void on_outsideButton_clicked();
    void on_invertButton_clicked();
    void on_presetComboBox_activated(const QString& presetName);

private:
    void buildForm();
    void buildRecipeCombo();
    void controlChanged(bool moving, bool fromMaskSlider);
    void writeLookFields(VMRParams& block) const;
    void writeMasks();
    void refresh();
    void showMaskControls(const LayerMask& mask);
    void showKindTexts(bool radial);

    QVMRParams layers_{4};
    int currentLayer_ = 2;
    layeradjust::Rows* rows_ = nullptr;
    QAction* showAction_ = nullptr;
    QAction* showAdjustmentsAction_ = nullptr;

    QRadioButton* graduatedFilterRadioButton = nullptr;
    QPushButton* helpButton = nullptr;
    QToolButton* showButton = nullptr;
    QGroupBox* groupGradTop = nullptr;
    QGroupBox* groupGradControls = nullptr;
    QGroupBox* groupInOut = nullptr;
    QGroupBox* groupControls = nullptr;
    QGroupBox* groupSkyFoliage = nullptr;
    SliderWrapper* strengthSlider = nullptr;
    SpinBoxWrapper* strengthSpinBox = nullptr;
    QComboBox* presetComboBox = nullptr;
    QPushButton* radialGradientButton = nullptr;
    QPushButton* linearGradientButton = nullptr;
    ImagePointSelectionWidget* centerButton_ = nullptr;
    QLabel* labelShape = nullptr;
    SliderWrapper* shapeSlider = nullptr;
    SpinBoxWrapper* shapeSpinBox = nullptr;
    SliderWrapper* sizeSlider = nullptr;
    SpinBoxWrapper* sizeSpinBox = nullptr;
    SliderWrapper* featherSlider = nullptr;
    SpinBoxWrapper* featherSpinBox = nullptr;
    SliderWrapper* rotationSlider = nullptr;
    SpinBoxWrapper* rotationSpinBox = nullptr;
    QPushButton* insideButton = nullptr;
    QPushButton* invertButton = nullptr;
    QPushButton* outsideButton = nullptr;
    QToolButton* finishingToolsShowButton = nullptr;
    QCheckBox* skyEnhancementCheckbox = nullptr;
    QComboBox* skyEnhancementComboBox = nullptr;
    QLabel* skyLabel = nullptr;
    SliderWrapper* skyEnhancementStrengthSlider = nullptr;
    SpinBoxWrapper* skyEnhancementStrengthSpinBox = nullptr;
    QCheckBox* foliageEnhancementCheckBox = nullptr;
    QComboBox* foliageEnhancement1ComboBox = nullptr;
    QLabel* foliageLabel1 = nullptr;
    SliderWrapper* foliageEnhancement1StrengthSlider = nullptr;
    SpinBoxWrapper* foliageEnhancement1StrengthSpinBox = nullptr;
    QComboBox* foliageEnhancement2ComboBox = nullptr;
    QLabel* foliageLabel2 = nullptr;
    SliderWrapper* foliageEnhancement2StrengthSlider = nullptr;
    SpinBoxWrapper* foliageEnhancement2StrengthSpinBox = nullptr;
};
