// What a user sees: the desktop window with a real photo, grabbed to the build tree.
#include <QApplication>
#include <QDir>
#include <QListView>
#include <QMouseEvent>
#include <QPixmapCache>
#include <QtTest/QTest>
#include <QFile>
#include <QImage>
#include <QSet>
#include <QThreadPool>
#include <algorithm>
#include <functional>

#include "views/ImageArea.h"
#include "views/OpenFileManager.h"
#include "window_test_support.h"

using namespace wintest;

namespace {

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

// A folder of photos browsed six at a time: the strip fills with thumbnails, a click in
// it selects, the page shows a 3 x 2 grid with value buttons, and the histogram and the
// navigator follow the current photo.
TEST(ScreenshotTest, SixUpPageWithFilmStripHistogramAndNavigator) {
    clearSettings();
    QFile sheet(QStringLiteral(":/Style/stylesheet.css"));
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    const QString source = fromEnv("VM_SOURCE_DIR");
    const QStringList fixtures = {
        "/platform/core/tests/data/rocket.jpg",          "/platform/core/tests/data/chelsea.jpg",
        "/retouchkit/tests/data/astronaut.jpg",          "/platform/core/tests/data/studio_portrait.jpg",
        "/retouchkit/tests/data/portrait_frontal_can003.jpg", "/retouchkit/tests/data/portrait_halfprofile_lon003.jpg",
        "/retouchkit/tests/data/astronaut_skin.jpg"};
    const QString folder = scratch() + "/browsing";
    QDir().mkpath(folder);
    for (int i = 0; i < 30; ++i)
        QFile::copy(source + fixtures[i % fixtures.size()], folder + QStringLiteral("/%1.jpg").arg(i + 1, 2, 10, QLatin1Char('0')));
    settings().setValue("ViewMode", 2);  // six up
    {
        WindowUnderTest w(desktopOptions(OpenFileManager::filesInFolder(folder)), false);
        MainWindow* window = w.window.get();
        window->setWindowState(Qt::WindowNoState);
        window->resize(1400, 900);
        window->show();
        ASSERT_TRUE(w.waitForPageLoaded());
        OpenFileManager* manager = window->openFileManager();
        ASSERT_EQ(manager->openImages().size(), 30);
        Ui::MainWindow* ui = window->form();
        ASSERT_EQ(manager->pageSize(), 6);
        // A click on the strip's fourth cell selects that photo at once.
        QListView* strip = ui->filmStripWidget->listView();
        const QRect cell = strip->visualRect(strip->model()->index(3, 0));
        QTest::mouseClick(strip->viewport(), Qt::LeftButton, {}, cell.center());
        EXPECT_EQ(manager->currentIndex(), 3);
        const SharedVmrImage current = manager->currentImage();
        ASSERT_TRUE(settle([&] {
            return current->availableImages().testFlag(LowResCorrected) && current->loadStatus() == Loaded;
        }));
        int thumbs = 0;
        ASSERT_TRUE(settle([&] {
            strip->viewport()->repaint();
            thumbs = 0;
            for (int i = 0; i < strip->model()->rowCount(); ++i) {
                QPixmap p;
                if (strip->isVisible() && QPixmapCache::find(strip->model()->index(i, 0).data().toString(), &p)) ++thumbs;
            }
            return thumbs >= 8;
        }));
        settle([] { return false; });

        EXPECT_EQ(ui->pageGridView->cells().size(), 6);
        EXPECT_EQ(ui->pageGridView->currentItem(), ui->pageGridView->cells()[3]);
        EXPECT_EQ(ui->navigator->image(), current);
        // Zoomed in, a drag across the navigator pans the current cell's view.
        ImageArea* area = ui->pageGridView->currentItem()->imageArea();
        area->setZoom(1.5f);
        settle([] { return false; });
        const QRectF before = area->shownRegion();
        const QPoint middle = ui->navigator->rect().center();
        QTest::mousePress(ui->navigator, Qt::LeftButton, {}, middle);
        QMouseEvent drag(QEvent::MouseMove, middle + QPoint(25, 20), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(ui->navigator, &drag);
        QTest::mouseRelease(ui->navigator, Qt::LeftButton, {}, middle + QPoint(25, 20));
        EXPECT_GT(area->shownRegion().center().x(), before.center().x());
        EXPECT_GT(area->shownRegion().center().y(), before.center().y());
        settle([] { return false; });
        bool curves = false;
        for (int i = 0; i < 1024 && !curves; ++i) curves = ui->histogram->histogram()->table()[i] != 0;
        EXPECT_TRUE(curves) << "the histogram shows the current photo";

        const QString path = fromEnv("VM_BINARY_DIR") + "/mainwindow/browsing_six_up.png";
        EXPECT_TRUE(window->grab().save(path)) << path.toStdString();
        qApp->setStyleSheet(QString());
    }
    clearSettings();
}

namespace {

// A photo over-exposed by about one stop, made at test time from a fixture: every value
// doubled, so a good part of it is clipped to white.
QString overExposedPhoto(const QString& folder) {
    QImage photo(fromEnv("VM_SOURCE_DIR") + "/platform/core/tests/data/chelsea.jpg");
    if (photo.isNull()) return QString();
    photo = photo.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(photo.scanLine(y));
        for (int x = 0; x < photo.width(); ++x) {
            const QRgb p = line[x];
            line[x] = qRgb(std::min(255, 2 * qRed(p)), std::min(255, 2 * qGreen(p)), std::min(255, 2 * qBlue(p)));
        }
    }
    QDir().mkpath(folder);
    const QString path = folder + "/bright.jpg";
    return photo.save(path, "JPG", 95) ? path : QString();
}

}  // namespace

// The main window's histogram of an over-exposed photo: the clipped highlights do not
// flatten the rest; each channel's bins between the ends reach a good part of the height.
TEST(ScreenshotTest, HistogramOfAnOverExposedPhotoShowsItsShape) {
    clearSettings();
    const QString photo = overExposedPhoto(scratch() + "/bright");
    ASSERT_FALSE(photo.isEmpty());
    {
        WindowUnderTest w(desktopOptions({photo}), false);
        MainWindow* window = w.window.get();
        window->setWindowState(Qt::WindowNoState);
        window->resize(1400, 900);
        window->show();
        ASSERT_TRUE(w.waitForPageLoaded());
        const SharedVmrImage current = window->openFileManager()->currentImage();
        ASSERT_TRUE(settle([&] {
            return current->availableImages().testFlag(LowResCorrected) && current->loadStatus() == Loaded;
        }));
        settle([] { return false; });
        const std::uint8_t* table = window->form()->histogram->histogram()->table();
        for (int channel = 0; channel < 4; ++channel) {
            SCOPED_TRACE(channel);
            const std::uint8_t* bins = table + channel * 256;
            EXPECT_GE(*std::max_element(bins + 16, bins + 240), 60) << "the bins between the ends are flat";
        }
    }
    clearSettings();
}
