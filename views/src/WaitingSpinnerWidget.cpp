/*
 * Draws a ring of rounded lines that seems to turn, with optional text below it. A timer moves
 * currentLine_ on by one and asks for a repaint, and the painting fades each line by how far it
 * lies behind that one. Setters that change the geometry recompute the fixed size, and a new speed
 * recomputes the timer interval. Starting and stopping show and hide the widget and can disable
 * the parent in between.
 */
#include "views/WaitingSpinnerWidget.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cmath>

WaitingSpinnerWidget::WaitingSpinnerWidget(QWidget* parent, bool centreOnParent, bool disableParentWhileSpinning)
    : QWidget(parent), centreOnParent_(centreOnParent), disableParentWhileSpinning_(disableParentWhileSpinning) {
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &WaitingSpinnerWidget::rotate);
    updateSize();
    updateTimer();
    hide();
}

void WaitingSpinnerWidget::setColor(const QColor& colour) {
    lineColour_ = colour;
}

void WaitingSpinnerWidget::setTextColor(const QColor& colour) {
    textColour_ = colour;
}

void WaitingSpinnerWidget::setFont(const QFont& font) {
    QWidget::setFont(font);
    updateSize();
}

void WaitingSpinnerWidget::setText(const QString& text) {
    text_ = text;
    updateSize();
}

void WaitingSpinnerWidget::setInnerRadius(int radius) {
    innerRadius_ = radius;
    updateSize();
}

void WaitingSpinnerWidget::setLineLength(int length) {
    lineLength_ = length;
    updateSize();
}

void WaitingSpinnerWidget::setLineWidth(int width) {
    lineWidth_ = width;
    updateSize();
}

void WaitingSpinnerWidget::setRevolutionsPerSecond(double revolutions) {
    revolutionsPerSecond_ = revolutions;
    updateTimer();
}

int WaitingSpinnerWidget::timerInterval() const {
    return timer_->interval();
}

bool WaitingSpinnerWidget::isTimerActive() const {
    return timer_->isActive();
}

void WaitingSpinnerWidget::start() {
    updatePosition();
    spinning_ = true;
    show();
    if (disableParentWhileSpinning_ && parentWidget()) parentWidget()->setEnabled(false);
    // Starting again while the ring turns leaves the phase alone, so it does not jump.
    if (!timer_->isActive()) {
        timer_->start();
        currentLine_ = 0;
    }
}

void WaitingSpinnerWidget::stop() {
    spinning_ = false;
    hide();
    if (disableParentWhileSpinning_ && parentWidget()) parentWidget()->setEnabled(true);
    if (timer_->isActive()) {
        timer_->stop();
        currentLine_ = 0;
    }
}

void WaitingSpinnerWidget::rotate() {
    ++currentLine_;
    if (currentLine_ >= lineCount_) currentLine_ = 0;
    update();
}

void WaitingSpinnerWidget::updateSize() {
    const int side = (innerRadius_ + lineLength_) * 2;
    const QRect textRect = QFontMetrics(QWidget::font()).boundingRect(text_);
    const int textWidth = text_.isEmpty() ? 0 : textRect.width();
    const int textHeight = text_.isEmpty() ? 0 : textRect.height();
    setFixedSize(std::max(side, textWidth), side + textHeight);
}

void WaitingSpinnerWidget::updateTimer() {
    // A non-positive speed would divide by zero; such a spinner just stands still.
    const double perLine = lineCount_ * revolutionsPerSecond_;
    // With 20 lines and one revolution per second, a step takes 1000 / 20 = 50 ms.
    timer_->setInterval(perLine > 0 ? static_cast<int>(1000.0 / perLine) : 0);
}

void WaitingSpinnerWidget::updatePosition() {
    if (centreOnParent_ && parentWidget()) {
        move(parentWidget()->width() / 2 - width() / 2, parentWidget()->height() / 2 - height() / 2);
    }
}

// The opacity falls in equal steps up to the threshold and stays at the minimum beyond it. With 11
// lines, a fade of 50 percent, an opaque colour and a minimum of 10 percent, the threshold is 5
// and the step 0.9 / 6 = 0.15: distance 1 gives 0.85, distance 5 gives 0.25, and 6 onwards gives
// 0.1.
QColor WaitingSpinnerWidget::lineColour(int distance) const {
    QColor colour = lineColour_;
    if (distance == 0) return colour;
    const double minimum = minimumTrailOpacity_ / 100.0;
    const int threshold = static_cast<int>(std::ceil((lineCount_ - 1) * trailFadePercentage_ / 100.0));
    if (distance <= threshold) {
        const double a = colour.alphaF();
        const double alpha = a - (a - minimum) / (threshold + 1) * distance;
        colour.setAlphaF(std::min(1.0, std::max(0.0, alpha)));
    } else {
        colour.setAlphaF(minimum);
    }
    return colour;
}

void WaitingSpinnerWidget::paintEvent(QPaintEvent*) {
    updatePosition();
    QPainter painter(this);
    painter.fillRect(rect(), Qt::transparent);
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (currentLine_ >= lineCount_) currentLine_ = 0;

    if (!text_.isEmpty()) {
        painter.save();
        painter.setPen(textColour_);
        painter.setFont(QWidget::font());
        // Centres the text in the strip under the ring. With a ring 40 high and text 12 high the
        // widget is 52 high; its middle, 26, moves down by 20 to 46, the middle of the strip from
        // 40 to 52.
        painter.translate(0, innerRadius_ + lineLength_);
        painter.drawText(rect(), Qt::AlignCenter, text_);
        painter.restore();
    }

    painter.setPen(Qt::NoPen);
    for (int i = 0; i < lineCount_; ++i) {
        painter.save();
        painter.translate(width() * 0.5, innerRadius_ + lineLength_);
        // The origin is now the ring's centre, so each line is drawn outwards along a turned x
        // axis.
        painter.rotate(i * 360.0 / lineCount_);
        painter.translate(innerRadius_, 0);
        int distance = currentLine_ - i;
        if (distance < 0) distance += lineCount_;
        painter.setBrush(lineColour(distance));
        painter.drawRoundedRect(QRect(0, -(lineWidth_ / 2), lineLength_, lineWidth_), roundness_, roundness_,
                                Qt::RelativeSize);
        painter.restore();
    }
}
