// What a user sees: the desktop window with a real photo, grabbed to the build tree.
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QSet>
#include <QThreadPool>
#include <functional>

#include "views/OpenFileManager.h"
#include "window_test_support.h"

using namespace wintest;

namespace {

bool settle(const std::function<bool()>& done) {
    for (int round = 0; round < 400; ++round) {
        if (done()) return true;
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    return done();
}

// Distinct colours in a widget's rendering: a blank or uniform area has very few.
int distinctColours(const QImage& image) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4) colours.insert(image.pixel(x, y));
    return colours.size();
}

}  // namespace

TEST(ScreenshotTest, DesktopWindowShowsTheCorrectedPhotoBothSideBarsAndTheStrength) {
    clearSettings();
    QFile sheet(QStringLiteral(":/Style/stylesheet.css"));
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    {
        WindowUnderTest w(desktopOptions({sourcePhoto("rocket.jpg")}), false);
        MainWindow* window = w.window.get();
        window->setWindowState(Qt::WindowNoState);
        window->resize(1288, 761);
        window->show();
        ASSERT_TRUE(w.waitForPageLoaded());
        const SharedVmrImage image = window->openFileManager()->currentImage();
        ASSERT_TRUE(settle([&] { return image->availableImages().testFlag(LowResCorrected); }));
        settle([] { return false; });  // let the views repaint with the corrected rendering

        Ui::MainWindow* ui = window->form();
        EXPECT_TRUE(ui->homeScreen->isHidden());
        EXPECT_TRUE(ui->left_toolbar->isVisible());
        EXPECT_TRUE(ui->right_toolbar->isVisible());
        EXPECT_TRUE(ui->strengthWidget->isVisible());
        EXPECT_EQ(ui->strengthWidget->value(), 100);
        EXPECT_GT(distinctColours(ui->pageGridView->grab().toImage()), 200);

        const QString path = fromEnv("VM_BINARY_DIR") + "/mainwindow/desktop_window.png";
        EXPECT_TRUE(window->grab().save(path)) << path.toStdString();
        qApp->setStyleSheet(QString());
    }
    clearSettings();
}
