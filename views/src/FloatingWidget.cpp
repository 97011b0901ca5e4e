/*
 * Stacks two strength rows in a borderless column and passes their edits outward. Values and
 * defaults set from outside go straight to the matching row, while a row's valueChanged is
 * re-emitted as uberChanged or looksChanged. The second row begins hidden, and setLooksRowVisible
 * switches it and the widget's height together.
 */
#include "views/FloatingWidget.h"

#include <QSpacerItem>
#include <QVBoxLayout>

#include "controls/StrengthWidget.h"

namespace {
// Height budget of one row in pixels; two rows give 2 * 44 = 88, which is also the maximum height
// set below.
constexpr int kRowHeight = 44;
}

FloatingWidget::FloatingWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FloatingWidget"));
    resize(312, 2 * kRowHeight);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    setMaximumHeight(2 * kRowHeight);
    setWindowTitle(tr("Form"));
    setAccessibleName(tr("floatingWidget"));

    verticalLayout_ = new QVBoxLayout(this);
    verticalLayout_->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout_->setSpacing(0);
    verticalLayout_->setContentsMargins(0, 0, 0, 0);

    uberStrength_ = new StrengthWidget(this);
    uberStrength_->setObjectName(QStringLiteral("uberStrength"));
    uberStrength_->setAccessibleName(tr("floatingWidget/uberStrength"));
    verticalLayout_->addWidget(uberStrength_);

    looksStrength_ = new StrengthWidget(this);
    looksStrength_->setObjectName(QStringLiteral("looksStrength"));
    looksStrength_->setAccessibleName(tr("floatingWidget/looksStrength"));
    verticalLayout_->addWidget(looksStrength_);

    verticalLayout_->addItem(new QSpacerItem(0, 65, QSizePolicy::Minimum, QSizePolicy::Expanding));

    // Signal to signal: the rows stay private, and listeners depend on this widget alone.
    connect(uberStrength_, &StrengthWidget::valueChanged, this, &FloatingWidget::uberChanged);
    connect(looksStrength_, &StrengthWidget::valueChanged, this, &FloatingWidget::looksChanged);

    looksStrength_->setTitle(QStringLiteral("LOOKs"));
    looksStrength_->hide();
}

FloatingWidget::~FloatingWidget() = default;

void FloatingWidget::setUberStrength(int value) {
    uberStrength_->setValue(value);
}

void FloatingWidget::setLooksStrength(int value) {
    looksStrength_->setValue(value);
}

void FloatingWidget::setUberDefault(int value) {
    uberStrength_->setDefaultValue(value);
}

void FloatingWidget::setLooksDefault(int value) {
    looksStrength_->setDefaultValue(value);
}

// Shows or hides the second row and keeps the width: visible gives a height of 88, hidden gives
// 44.
void FloatingWidget::setLooksRowVisible(bool visible) {
    looksStrength_->setVisible(visible);
    resize(width(), visible ? 2 * kRowHeight : kRowHeight);
}
