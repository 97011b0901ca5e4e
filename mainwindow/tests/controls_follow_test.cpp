// The window answers each user action at once: one click on the crop panel's turn button
// turns once, whatever the crop session's state, driven by real mouse events on the
// window's own controls.
#include <QAbstractButton>
#include <QApplication>
#include <QRadioButton>
#include <QToolButton>
#include <QUndoGroup>
#include <QtTest/QTest>

#include "mainwindow/MainWindowForm.h"
#include "panels/CropOverlay.h"
#include "panels/CropWidget.h"
#include "views/OpenFileManager.h"
#include "window_test_support.h"

using namespace wintest;

namespace {

struct TurnCase {
    const char* name;
    int width;
    int height;
    bool inSession;
};

class TurnButton : public ::testing::TestWithParam<TurnCase> {};

TEST_P(TurnButton, EveryClickTurnsOnceAsTheShortcutDoes) {
    const TurnCase c = GetParam();
    clearSettings();
    const QString folder = scratch() + "/turn-" + c.name;
    QDir().mkpath(folder);
    const QString photo = smallJpeg(folder, QStringLiteral("photo.jpg"), c.width, c.height);
    WindowUnderTest w(desktopOptions({photo}));
    MainWindow* window = w.window.get();
    window->resize(1288, 761);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    SharedVmrImage image = window->openFileManager()->currentImage();
    ASSERT_TRUE(image);
    ASSERT_TRUE(settle([&] { return window->undoGroup()->activeStack() == image->undoStack(); }));

    CropWidget* crop = window->form()->cropWidget;
    crop->findChild<QToolButton*>(QStringLiteral("showButton"))->setChecked(true);
    auto* turn = crop->findChild<QAbstractButton*>(QStringLiteral("rotateCWButton"));
    ASSERT_TRUE(turn);
    auto* start = crop->findChild<QAbstractButton*>(QStringLiteral("startCroppingButton"));
    auto* groupSwitch = crop->findChild<QRadioButton*>(QStringLiteral("groupRadioButton"));
    for (int click = 1; click <= 4; ++click) {
        if (c.inSession) {
            QTest::mouseClick(start, Qt::LeftButton, Qt::NoModifier, start->rect().center());
            ASSERT_TRUE(settle([&] { return crop->overlay() != nullptr; })) << "click " << click;
        }
        QTest::mouseClick(turn, Qt::LeftButton, Qt::NoModifier, turn->rect().center());
        settle([] { return false; }, 5);
        EXPECT_DOUBLE_EQ(image->cropSettings().angle, (90.0 * click) >= 360.0 ? 0.0 : 90.0 * click)
            << "click " << click;
        EXPECT_TRUE(groupSwitch->isChecked()) << "click " << click;
        // A turn is recorded as a step of its own; outside a session it never opens one.
        if (!c.inSession) EXPECT_FALSE(crop->overlay()) << "click " << click;
    }
    // The shortcut turns the same way, once per press.
    QTest::keyClick(window, Qt::Key_R, Qt::AltModifier);
    settle([] { return false; }, 5);
    EXPECT_DOUBLE_EQ(image->cropSettings().angle, 90.0);
    image.clear();
    clearSettings();
}

INSTANTIATE_TEST_SUITE_P(Photos, TurnButton,
                         ::testing::Values(TurnCase{"square_no_session", 400, 400, false},
                                           TurnCase{"square_in_session", 400, 400, true},
                                           TurnCase{"landscape_no_session", 1600, 1200, false},
                                           TurnCase{"landscape_in_session", 1600, 1200, true}),
                         [](const ::testing::TestParamInfo<TurnCase>& info) { return std::string(info.param.name); });

}  // namespace
