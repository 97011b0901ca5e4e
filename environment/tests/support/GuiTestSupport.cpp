/*
 * Runs Qt widget tests under GoogleTest without a display: a global environment builds the
 * QApplication before the tests and destroys it after them. In between, helpers send synthetic
 * mouse and wheel input, grab widgets to image files and count pixels by colour. Input goes
 * through one delivery function that marks events as coming from the window system. Web links
 * opened meanwhile reach a shared catcher, and settings live in a file named after the process.
 */
#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QPixmap>
#include <QSettings>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QStandardPaths>
#include <QStyleFactory>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>
#include <cstdlib>
#include <memory>

#include "environment/environment.h"

// The offscreen platform plugin of Qt 5.15 does not always free the screen it
// creates when the application goes; nothing of
// ours is involved, so only allocations made inside that plugin are let pass.
// Fontconfig, which Qt never finishes, keeps blocks of a cache it had to build.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\nleak:libfontconfig.so\n";
}

namespace guitest {

namespace {

class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // QApplication reads this variable while it is constructed, so it must be set first.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QStandardPaths::setTestModeEnabled(true);
        // QApplication keeps references to argc and argv, so they must outlive this function.
        static int argc = 1;
        static char arg0[] = "vm_gui_tests";
        static char* argv[] = {arg0, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
        // One settings file per process: the test runner starts several at once.
        QCoreApplication::setApplicationName(QStringLiteral("Velmora Widget Tests %1").arg(QCoreApplication::applicationPid()));
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &urlCatcher(), "openUrl");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &urlCatcher(), "openUrl");
        clearSettings();
    }
    void TearDown() override {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        clearSettings();
        // The leading :: is needed because the base class name, testing::Environment, hides the
        // global Environment inside this class.
        QFile::remove(QSettings(::Environment::organisationName(), QCoreApplication::applicationName()).fileName());
        // GoogleTest holds the environment object until process exit, so the application is
        // destroyed here, while main is still running.
        app_.reset();
    }

private:
    std::unique_ptr<QApplication> app_;
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

// The handler has run by the time notify returns, so callers can keep the event on their stack.
void deliver(QWidget* widget, QEvent* event) {
    QSpontaneKeyEvent::setSpontaneous(event);
    qApp->notify(widget, event);
}

// button is the one that changed, held the set down after the event: a press names its button in
// both, a release only in button.
void sendMouse(QWidget* widget, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent event(type, pos, widget->mapToGlobal(pos), button, held, Qt::NoModifier);
    deliver(widget, &event);
}

}  // namespace

UrlCatcher& urlCatcher() {
    static UrlCatcher catcher;
    return catcher;
}

void clearSettings() {
    QSettings settings(Environment::organisationName(), QCoreApplication::applicationName());
    settings.clear();
    settings.sync();
}

void mousePress(QWidget* widget, QPoint pos, Qt::MouseButton button) {
    sendMouse(widget, QEvent::MouseButtonPress, pos, button, button);
}

void mouseRelease(QWidget* widget, QPoint pos, Qt::MouseButton button) {
    sendMouse(widget, QEvent::MouseButtonRelease, pos, button, Qt::NoButton);
}

// With no button held, Qt passes the move to the widget's handler only if mouse tracking is on;
// mouseDrag does not depend on that.
void mouseMove(QWidget* widget, QPoint pos) {
    sendMouse(widget, QEvent::MouseMove, pos, Qt::NoButton, Qt::NoButton);
}

void mouseDrag(QWidget* widget, QPoint pos) {
    sendMouse(widget, QEvent::MouseMove, pos, Qt::NoButton, Qt::LeftButton);
}

// Sends no first click, so a full double click needs mouseClick before it.
void mouseSecondClick(QWidget* widget, QPoint pos) {
    mousePress(widget, pos);
    sendMouse(widget, QEvent::MouseButtonDblClick, pos, Qt::LeftButton, Qt::LeftButton);
    mouseRelease(widget, pos);
}

void mouseClick(QWidget* widget, QPoint pos) {
    mousePress(widget, pos);
    mouseRelease(widget, pos);
}

void wheel(QWidget* widget, QPoint pos, int angleDelta) {
    QWheelEvent event(QPointF(pos), QPointF(widget->mapToGlobal(pos)), QPoint(), QPoint(0, angleDelta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    deliver(widget, &event);
}

// Rebuilds the option that QSlider's protected initStyleOption would fill, so the style returns
// the handle rectangle it paints, in slider coordinates.
QPoint sliderHandleCentre(const QSlider* slider) {
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.subControls = QStyle::SC_None;
    option.activeSubControls = QStyle::SC_None;
    option.orientation = slider->orientation();
    option.maximum = slider->maximum();
    option.minimum = slider->minimum();
    option.tickPosition = slider->tickPosition();
    option.tickInterval = slider->tickInterval();
    // Needs the direction set by initFrom. A horizontal slider is flipped by inversion or
    // right-to-left layout, but not by both together; a vertical one has its minimum at the bottom
    // unless inverted.
    option.upsideDown = (slider->orientation() == Qt::Horizontal)
                            ? (slider->invertedAppearance() != (option.direction == Qt::RightToLeft))
                            : (!slider->invertedAppearance());
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.singleStep = slider->singleStep();
    option.pageStep = slider->pageStep();
    if (slider->orientation() == Qt::Horizontal) option.state |= QStyle::State_Horizontal;
    return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider).center();
}

// Measures across the whole widget width, truncating: width 201 and fraction 0.5 give x = 100. A
// fraction of 1 lands one pixel past the right edge.
QPoint sliderGroovePoint(const QSlider* slider, double fraction) {
    return QPoint(static_cast<int>(slider->width() * fraction), slider->height() / 2);
}

// Returns the path written, or an empty string if saving fails. VM_BINARY_DIR must be set, or the
// directory becomes /screenshots.
QString grabToBuildTree(QWidget* widget, const QString& fileName) {
    const QString dir = QString::fromLocal8Bit(qgetenv("VM_BINARY_DIR")) + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + fileName;
    return widget->grab().save(path) ? path : QString();
}

// Returns a null image if saving fails, even though the grab itself worked.
QImage grabImageToBuildTree(QWidget* widget, const QString& fileName) {
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QString dir = QString::fromLocal8Bit(qgetenv("VM_BINARY_DIR")) + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    return image.save(dir + QLatin1Char('/') + fileName) ? image : QImage();
}

namespace {

template <typename Test>
int countPixels(const QImage& image, const QRect& rect, Test test) {
    // Clipping keeps pixel() within the image; with no overlap the loops do not run and the count
    // is 0.
    const QRect r = rect.intersected(image.rect());
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (test(QColor(image.pixel(x, y)))) ++n;
    return n;
}

// Each channel is compared separately and inclusively: at tolerance 10, 100 matches 110 but not
// 111.
bool near(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace

int pixelsNear(const QImage& image, const QRect& rect, const QColor& colour, int tolerance) {
    return countPixels(image, rect, [&](const QColor& c) { return near(c, colour, tolerance); });
}

int pixelsUnlike(const QImage& image, const QRect& rect, const QColor& colour, int tolerance) {
    return countPixels(image, rect, [&](const QColor& c) { return !near(c, colour, tolerance); });
}

int pixelsWithLuminance(const QImage& image, const QRect& rect, int low, int high) {
    return countPixels(image, rect, [&](const QColor& c) {
        // qGray weighs the channels 11:16:5 out of 32, so pure red gives 87.
        const int l = qGray(c.rgb());
        return l >= low && l <= high;
    });
}

// top must be an ancestor of widget. The result matches pixels of a grab of top only at a device
// pixel ratio of 1.
QRect rectIn(const QWidget* widget, const QWidget* top) {
    return QRect(widget->mapTo(top, QPoint(0, 0)), widget->size());
}

// Checks just the outermost columns: for x = 10 and width 20, columns 10 and 29. An area outside
// the image yields true.
bool drawnClearOfSides(const QImage& image, const QRect& rect, const QColor& background, int tolerance) {
    const QRect r = rect.intersected(image.rect());
    const QRect left(r.left(), r.top(), 1, r.height()), right(r.right(), r.top(), 1, r.height());
    return pixelsUnlike(image, left, background, tolerance) == 0 && pixelsUnlike(image, right, background, tolerance) == 0;
}

}  // namespace guitest
