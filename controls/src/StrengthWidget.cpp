/*
 * Builds a fixed-size row of a label, a slider and a spin box, and lets its owner treat them as
 * one control. A user change in either one leaves through the widget's own valueChanged, queued.
 * The slider writes the spin box directly but not the other way round, so after typing the two
 * differ until the owner answers with setValue, which sets both without a report. value() reads
 * the slider alone.
 */
#include "controls/StrengthWidget.h"

#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include "controls/SliderWrapper.h"
#include "controls/SpinBoxWrappers.h"

StrengthWidget::StrengthWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("StrengthWidget"));
    setFixedSize(312, 44);
    setWindowTitle(tr("Form"));
    setAccessibleName(tr("strengthWidget"));

    verticalLayout2_ = new QVBoxLayout(this);
    verticalLayout2_->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout2_->setSpacing(0);
    verticalLayout2_->setContentsMargins(0, 0, 0, 0);

    frame_ = new QFrame(this);
    frame_->setObjectName(QStringLiteral("frame"));
    frame_->setFrameShape(QFrame::StyledPanel);
    frame_->setFrameShadow(QFrame::Raised);
    verticalLayout2_->addWidget(frame_);

    verticalLayout_ = new QVBoxLayout(frame_);
    verticalLayout_->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout_->setSpacing(0);
    verticalLayout_->setContentsMargins(0, 0, 0, 0);

    strengthGroupBox_ = new QGroupBox(frame_);
    strengthGroupBox_->setObjectName(QStringLiteral("strengthGroupBox"));
    strengthGroupBox_->setFlat(true);
    strengthGroupBox_->setCheckable(false);
    strengthGroupBox_->setTitle(QString());
    strengthGroupBox_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // With Ignored the group box's size hint plays no part and it fills the frame; its children
    // have no layout and sit at fixed pixels within the 312 by 44 row.
    strengthGroupBox_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    strengthGroupBox_->setAutoFillBackground(false);
    verticalLayout_->addWidget(strengthGroupBox_);

    strengthLabel_ = new QLabel(strengthGroupBox_);
    strengthLabel_->setObjectName(QStringLiteral("strengthLabel"));
    strengthLabel_->setGeometry(15, 13, 92, 16);
    strengthLabel_->setStyleSheet(QStringLiteral("font-size: 12px"));
    strengthLabel_->setText(tr("STRENGTH"));

    strengthSlider_ = new SliderWrapper(strengthGroupBox_);
    strengthSlider_->setObjectName(QStringLiteral("strengthSlider"));
    strengthSlider_->setGeometry(117, 13, 134, 18);
    strengthSlider_->setMinimumWidth(134);
    strengthSlider_->setMaximumWidth(134);
    strengthSlider_->setOrientation(Qt::Horizontal);
    strengthSlider_->setRange(0, 200);
    strengthSlider_->setValue(22);
    strengthSlider_->setTracking(true);
    strengthSlider_->setAccessibleName(tr("strengthWidget/strengthSlider"));

    strengthSpinBox_ = new SpinBoxWrapper(strengthGroupBox_);
    strengthSpinBox_->setObjectName(QStringLiteral("strengthSpinBox"));
    strengthSpinBox_->setGeometry(261, 7, 30, 30);
    strengthSpinBox_->setMinimumSize(30, 30);
    strengthSpinBox_->setMaximumWidth(30);
    strengthSpinBox_->setRange(0, 200);
    strengthSpinBox_->setFrame(false);
    strengthSpinBox_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    strengthSpinBox_->setButtonSymbols(QAbstractSpinBox::NoButtons);
    strengthSpinBox_->setAccessibleName(tr("strengthWidget/strengthSpinBox"));

    setStyleSheet(QStringLiteral("background-color: rgba(42,42,42,255);"));

    // Queued, so the owner hears of a change only after the control has finished
    // with the input event.
    connect(strengthSlider_, &SliderWrapper::valueChanged, this, &StrengthWidget::valueChanged,
            Qt::QueuedConnection);
    // The slider updates the spin box through the plain QSpinBox::setValue, which does signal, so
    // a slider change also comes out here: a page step from 100 gives 110 with the slider's own
    // flag, then 110 with true.
    connect(strengthSpinBox_, &SpinBoxWrapper::valueChanged, this, &StrengthWidget::valueChanged,
            Qt::QueuedConnection);
    // The spin box follows the slider; a typed value moves the slider only when the
    // owner sets the widget back.
    connect(strengthSlider_, QOverload<int>::of(&QAbstractSlider::valueChanged), strengthSpinBox_,
            QOverload<int>::of(&QSpinBox::setValue));
    // Not queued, so a reset reaches the owner ahead of value reports still waiting in the event
    // queue.
    connect(strengthSlider_, &SliderWrapper::sliderDoubleClicked, this, &StrengthWidget::strengthReset);
}

StrengthWidget::~StrengthWidget() = default;

void StrengthWidget::setDefaultValue(int value) {
    strengthSlider_->setDefaultValue(value);
}

void StrengthWidget::setTitle(const QString& title) {
    strengthLabel_->setText(title);
}

int StrengthWidget::value() const {
    return strengthSlider_->value();
}

// Each wrapper's setValue is silent, so the spin box must be set by itself, not through the
// slider. Restoring wasBlocked keeps a block the caller had made. A report queued before this call
// is still delivered afterwards.
void StrengthWidget::setValue(int value) {
    const bool wasBlocked = blockSignals(true);
    strengthSlider_->setValue(value);
    strengthSpinBox_->setValue(value);
    blockSignals(wasBlocked);
}
