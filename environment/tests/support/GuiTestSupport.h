// What every widget test program shares: one offscreen application with settings in
// test mode and help pages caught instead of opened, plus input helpers that deliver
// events the way the window system does (spontaneous, through the event filters).
#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QObject>
#include <QRect>
#include <QPoint>
#include <QString>
#include <QUrl>

class QSlider;
class QWidget;

namespace guitest {

// Catches every http(s) URL the code under test asks the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void openUrl(const QUrl& url) { urls.append(url); }
};

UrlCatcher& urlCatcher();

// Removes every setting of the test application.
void clearSettings();

void mousePress(QWidget* widget, QPoint pos, Qt::MouseButton button = Qt::LeftButton);
void mouseRelease(QWidget* widget, QPoint pos, Qt::MouseButton button = Qt::LeftButton);
// A move with no button held (hovering).
void mouseMove(QWidget* widget, QPoint pos);
// A move with the left button held.
void mouseDrag(QWidget* widget, QPoint pos);
// The second click of a double-click: press, double-click, release.
void mouseSecondClick(QWidget* widget, QPoint pos);
void mouseClick(QWidget* widget, QPoint pos);
// One wheel notch (120) up, delivered to `widget` and, unaccepted, to its parents.
void wheel(QWidget* widget, QPoint pos, int angleDelta = 120);

// Centre of the slider's handle and a point of its groove at `fraction` of the width.
QPoint sliderHandleCentre(const QSlider* slider);
QPoint sliderGroovePoint(const QSlider* slider, double fraction);

// Saves the widget's rendering into the build tree; returns the path ("" on failure).
QString grabToBuildTree(QWidget* widget, const QString& fileName);
// The same, returning the picture (null when it could not be saved), for tests that check
// what it shows.
QImage grabImageToBuildTree(QWidget* widget, const QString& fileName);

// What a grabbed picture shows inside `rect` (clipped to the picture): the pixels whose
// every channel lies within `tolerance` of `colour`, and those that do not.
int pixelsNear(const QImage& image, const QRect& rect, const QColor& colour, int tolerance = 24);
int pixelsUnlike(const QImage& image, const QRect& rect, const QColor& colour, int tolerance = 24);
// The pixels inside `rect` whose luminance (0-255) lies in [low, high].
int pixelsWithLuminance(const QImage& image, const QRect& rect, int low, int high);
// Where a widget lies in a picture grabbed of `top`.
QRect rectIn(const QWidget* widget, const QWidget* top);
// True when whatever is drawn in `rect` other than `background` keeps clear of the rect's
// left and right columns: a text cut by its box runs into them.
bool drawnClearOfSides(const QImage& image, const QRect& rect, const QColor& background, int tolerance = 24);

}  // namespace guitest
