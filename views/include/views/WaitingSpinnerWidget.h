// Busy indicator: a ring of rounded lines whose brightness runs around the ring, with
// an optional text under it.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

// Only a pointer to the timer is held, so the forward declaration is enough here; code that uses
// the timer itself must include <QTimer>.
class QTimer;

class WaitingSpinnerWidget : public QWidget {
    Q_OBJECT
public:
    WaitingSpinnerWidget(QWidget* parent, bool centreOnParent = true, bool disableParentWhileSpinning = true);

    void setColor(const QColor& colour);
    void setTextColor(const QColor& colour);
    // Hides QWidget::setFont, which is not virtual, so a call through a QWidget pointer reaches
    // the base version and not this one.
    void setFont(const QFont& font);
    void setText(const QString& text);
    void setInnerRadius(int radius);
    void setLineLength(int length);
    void setLineWidth(int width);
    void setRevolutionsPerSecond(double revolutions);

    bool isSpinning() const { return spinning_; }
    int timerInterval() const;
    bool isTimerActive() const;
    int currentLine() const { return currentLine_; }
    QString text() const { return text_; }
    // The colour of the line `distance` steps behind the brightest one.
    QColor lineColour(int distance) const;

public slots:
    void start();
    void stop();

private slots:
    void rotate();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateSize();
    void updateTimer();
    void updatePosition();

    // Neither flag has a default here, so every constructor has to initialise both.
    bool centreOnParent_;
    bool disableParentWhileSpinning_;
    QColor lineColour_ = Qt::black;
    double roundness_ = 100.0;
    double minimumTrailOpacity_ = 3.141592653589793;
    double trailFadePercentage_ = 80.0;
    // With 20 lines in the ring, 1.5708 revolutions a second pass about 31.4 line positions a
    // second, or one in roughly 32 ms.
    double revolutionsPerSecond_ = 1.5707963267948966;
    int lineCount_ = 20;
    int lineLength_ = 10;
    int lineWidth_ = 2;
    int innerRadius_ = 10;
    int currentLine_ = 0;
    bool spinning_ = false;
    QTimer* timer_ = nullptr;
    QString text_;
    QColor textColour_ = Qt::black;
};
