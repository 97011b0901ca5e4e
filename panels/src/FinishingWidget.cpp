/*
 * Edits the finishing adjustments and the blend of layer 3. The widgets hold the state: fillParams
 * writes them into the layer's block and mask, and setParams uses that same method to find out
 * whether incoming values differ from what is displayed. The blend slider counts opacity in
 * percent while the mask stores transparency as a fraction, so each direction inverts the value.
 * The row pointers sit in a separately allocated struct, which the constructor creates before
 * buildForm fills it.
 */
#include <QAction>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <cmath>

#include "LayerAdjustmentRows.h"
#include "PanelForm.h"
#include "controls/WheelEventFilter.h"
#include "model/QVMRParams.h"
#include "panels/FinishingToolsWidget.h"

namespace {

// Equal when |a - b| x 100000 <= min(|a|, |b|).
bool fuzzyEqualTransparency(float a, float b) {
    // The tolerance is relative: 0.5 and 0.500001 match, as about 0.1 is below 0.5, while 0.5 and
    // 0.51 give 1000 and differ. Zero matches nothing but zero, since the right side is then 0.
    return std::abs(a - b) * 100000.0f <= std::min(std::abs(a), std::abs(b));
}

int blendOf(float transparency) {
    // Adding 0.5 before floor rounds to the nearest percent, so a transparency of 0.25 gives 75
    // and a float slightly above 0.3 still gives 70 instead of 69.
    return static_cast<int>(std::floor((1.0 - static_cast<double>(transparency)) * 100.0 + 0.5));
}

}  // namespace

FinishingToolsWidget::FinishingToolsWidget(QWidget* parent) : GroupToolWidget(parent), rows_(new layeradjust::Rows) {
    vmInitPanelResources();
    buildForm();
    WheelEventFilter::protectChildren(this);
    setGroupButton(finishingToolsRadioButton);
    for (int i = 0; i < layeradjust::kCount; ++i)
        installAutoEnableFilter({rows_->checkBoxes[i], rows_->sliders[i], rows_->spinBoxes[i]});
    installAutoEnableFilter({strengthLabel, strengthSlider, strengthSpinBox});

    showAction_ = new QAction(tr("Show Finishing Tools"), this);
    showAction_->setObjectName(QStringLiteral("showFinishingToolsAction"));
    showAction_->setShortcutContext(Qt::WindowShortcut);
    bindShowAction(QStringLiteral("ShowFinishingToolsTool"), showAction_, showButton, true);

    // The switch passes its own state on as the moving flag.
    connect(finishingToolsRadioButton, &QAbstractButton::toggled, this, [this](bool checked) { emit changed(checked); });
    connect(finishingToolsRadioButton, &QAbstractButton::toggled, this,
            &FinishingToolsWidget::on_finishingToolsRadioButton_toggled);
    QList<SliderWrapper*> sliders(rows_->sliders.begin(), rows_->sliders.end());
    sliders << strengthSlider;
    QList<SpinBoxWrapper*> spins(rows_->spinBoxes.begin(), rows_->spinBoxes.end());
    spins << strengthSpinBox;
    // The group switch is left out of the button list because its toggled signal is already
    // connected above; adding it would report each toggle twice.
    panelform::forwardChanges(this, [this](bool moving) { emit changed(moving); },
                              QList<QAbstractButton*>(rows_->checkBoxes.begin(), rows_->checkBoxes.end()), {},
                              sliders, spins);

    strengthSlider->setDefaultValue(blendOf(LayerMask::defaults().transparency));
    connect(helpButton, &QAbstractButton::clicked, this, &FinishingToolsWidget::on_helpButton_clicked);
}

FinishingToolsWidget::~FinishingToolsWidget() {
    // rows_ has no Qt parent, so the panel has to delete it itself.
    delete rows_;
}

void FinishingToolsWidget::buildForm() {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("FinishingToolsWidget"));
    setWindowTitle(QStringLiteral("Form"));
    resize(315, 389);
    panelform::Header h = panelform::buildHeader(this, QStringLiteral("verticalLayout_2"),
                                                 QStringLiteral("finishingToolsRadioButton"), tr("FINISHING TOOLS"));
    finishingToolsRadioButton = h.groupButton;
    helpButton = h.helpButton;
    showButton = h.showButton;
    h.label->setObjectName(QStringLiteral("label"));
    h.contentLayout->setContentsMargins(0, 0, 5, 0);

    auto* grid = new QGridLayout(h.body);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(0);
    grid->setContentsMargins(8, 12, 8, 14);
    strengthLabel = new QLabel(tr("Blend"), h.body);
    strengthLabel->setObjectName(QStringLiteral("strengthLabel"));
    strengthSlider = panelform::slider(h.body, QStringLiteral("strengthSlider"), 100);
    strengthSpinBox = panelform::spinBox(h.body, QStringLiteral("strengthSpinBox"), 100);
    strengthSpinBox->setMaximumWidth(36);
    panelform::pair(strengthSlider, strengthSpinBox);
    strengthSlider->setValue(100);
    strengthSpinBox->setValue(100);
    grid->addWidget(strengthLabel, 0, 0);
    grid->addWidget(strengthSlider, 0, 1);
    grid->addWidget(strengthSpinBox, 0, 2);
    *rows_ = layeradjust::build(h.body, grid, 1, true);
}

void FinishingToolsWidget::fillParams(QVMRParams* params) {
    if (!params || params->layerCount() < 4) return;
    VMRParams& block = params->block(3);
    // clearParams has to come before the writes below, or it would act on the values just stored.
    clearParams(block);
    const bool on = finishingToolsRadioButton->isChecked();
    block.bGroupFinishing = on ? 1 : 0;
    layeradjust::write(*rows_, block);
    LayerMask& mask = params->mask(3);
    mask.type = on ? MaskAll : MaskNone;
    // A slider at 75 is stored as 0.25. The value is written even when the switch is off, where
    // the mask type is MaskNone.
    mask.transparency = static_cast<float>(1.0 - strengthSlider->value() / 100.0);
}

void FinishingToolsWidget::setParams(const QVMRParams* params) {
    const QSignalBlocker blocker(this);
    if (!params || params->layerCount() < 4) return;
    // What the controls would write now: only a layer that differs is shown anew.
    QVMRParams shown(*params);
    fillParams(&shown);
    const VMRParams& incoming = params->block(3);
    if (!(shown.block(3) == incoming)) {
        finishingToolsRadioButton->setChecked(incoming.bGroupFinishing != 0);
        layeradjust::read(*rows_, incoming);
    }
    const float b = params->mask(3).transparency;
    // The blend is checked apart from the block, as it lives in the mask. The tolerance keeps
    // float rounding from counting as a change.
    if (!fuzzyEqualTransparency(shown.mask(3).transparency, b)) {
        const int blend = blendOf(b);
        strengthSlider->setValue(blend);
        strengthSpinBox->setValue(blend);
    }
}

void FinishingToolsWidget::on_finishingToolsRadioButton_toggled(bool checked) {
    helpButton->setIcon(panelform::helpIcon(checked));
}

void FinishingToolsWidget::on_helpButton_clicked() {
    openHelpPage(QStringLiteral("/assets/redirect/v3-help-graduatedgroup.html"));
}
