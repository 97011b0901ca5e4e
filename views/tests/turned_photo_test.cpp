// A photo turned and mirrored from the crop panel: the geometry begins at (0, 0), the
// fitted view shows the photo the right way round, the navigator outlines its own
// thumbnail and the faces stay in the list.
#include <gtest/gtest.h>

#include <QImage>
#include <QString>
#include <memory>

#include "FacesTestPlatform.h"
#include "GuiTestSupport.h"
#include "documents/SFBFacesModel.h"
#include "documents/CropSettings.h"
#include "views/ImageArea.h"
#include "views/ImageNavigator.h"

namespace {

const QRgb kViewBackground = qRgb(27, 27, 27);

struct Photo {
    const char* path;  // from the project root
    int eyes[4];       // left and right eye, image pixels
};

// A 675 x 675 portrait with its labelled eyes, and a 640 x 427 landscape with a face
// placed by hand (the overlays only need its geometry).
const Photo kPhotos[] = {
    {"../shared/facedata/photos/lon_smiling_front_008_08.jpg", {284, 318, 394, 326}},
    {"platform/core/tests/data/rocket.jpg", {420, 120, 470, 122}},
};

enum class Mirror { None, LeftRight, TopBottom };

QImage load(const char* relative) {
    const QString root = QString::fromLocal8Bit(qgetenv("VM_SOURCE_DIR"));
    return QImage(root + QLatin1Char('/') + QLatin1String(relative)).convertToFormat(QImage::Format_RGB32);
}

// Mean colour of a square of half-size r around p.
QColor meanAround(const QImage& image, QPointF p, int r) {
    long sum[3] = {0, 0, 0};
    int n = 0;
    for (int y = int(p.y()) - r; y <= int(p.y()) + r; ++y)
        for (int x = int(p.x()) - r; x <= int(p.x()) + r; ++x) {
            if (!image.rect().contains(x, y)) continue;
            const QRgb c = image.pixel(x, y);
            sum[0] += qRed(c);
            sum[1] += qGreen(c);
            sum[2] += qBlue(c);
            ++n;
        }
    if (n == 0) return QColor();
    return QColor(int(sum[0] / n), int(sum[1] / n), int(sum[2] / n));
}

int colourDistance(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

TEST(TurnedPhoto, StaysInViewInTheNavigatorAndKeepsItsFaces) {
    for (const Photo& photo : kPhotos) {
        const QImage picture = load(photo.path);
        ASSERT_FALSE(picture.isNull()) << photo.path;
        const QSize size = picture.size();
        for (int angle : {0, 90, 180, 270}) {
            for (Mirror mirror : {Mirror::None, Mirror::LeftRight, Mirror::TopBottom}) {
                SCOPED_TRACE(QStringLiteral("%1, %2 degrees, mirror %3")
                                 .arg(QLatin1String(photo.path))
                                 .arg(angle)
                                 .arg(int(mirror))
                                 .toStdString());
                facetest::FacesDocument doc(picture);
                doc.platform.faceList = {
                    facetest::faceFromEyes(1, photo.eyes[0], photo.eyes[1], photo.eyes[2], photo.eyes[3])};
                SFBFacesModel faces(doc.image);
                faces.setImageModel(doc.model.get());

                // What the crop panel's turn and mirror buttons hand the model.
                CropSettings settings;
                settings.cropOn = true;
                settings.angle = angle;
                settings.flipHorizontal = mirror == Mirror::LeftRight;
                settings.flipVertical = mirror == Mirror::TopBottom;
                doc.model->applyCropSettings(settings);

                const bool quarter = angle % 180 != 0;
                const QSizeF turned = quarter ? QSizeF(size.height(), size.width()) : QSizeF(size);
                const QTransform t = doc.model->transform();
                EXPECT_EQ(t.mapRect(QRectF(QPointF(0, 0), QSizeF(size))), QRectF(QPointF(0, 0), turned));
                EXPECT_EQ(doc.model->fullResCropRect(), QRectF(QPointF(0, 0), turned));

                ImageArea area;
                area.resize(420, 340);
                area.show();
                area.setDisplayMode(AbstractImageArea::DisplayAfter);
                area.setVmrImage(doc.image);
                area.setZoomMode(AbstractImageArea::ZoomFit);
                const QImage view = area.grab().toImage();
                if (angle == 90 && mirror == Mirror::LeftRight)
                    guitest::grabToBuildTree(&area, QStringLiteral("turned_%1.png").arg(size.width()));
                const float zoom = area.zoom();
                ASSERT_GT(zoom, 0.0f);
                // The fitted photo is centred in the view: each of a few spots near its
                // corners lies where the turn puts it, in its own colour (the middle may
                // show the busy indicator).
                const QSizeF shown = turned * zoom;
                const QPointF origin((view.width() - shown.width()) / 2,
                                     (view.height() - shown.height()) / 2);
                for (QPointF spot :
                     {QPointF(0.15, 0.15), QPointF(0.85, 0.2), QPointF(0.2, 0.85), QPointF(0.85, 0.85)}) {
                    const QPointF imagePoint(spot.x() * size.width(), spot.y() * size.height());
                    const QPointF inView = origin + t.map(imagePoint) * zoom;
                    const QColor expected = meanAround(picture, imagePoint, int(10 / zoom));
                    const QColor got = meanAround(view, inView, 10);
                    EXPECT_LT(colourDistance(expected, got), 45)
                        << "spot " << spot.x() << "," << spot.y() << ": photo "
                        << expected.name().toStdString() << ", view " << got.name().toStdString();
                }
                EXPECT_NE(view.pixel(view.width() / 2, view.height() / 2), kViewBackground);

                // The navigator draws the same photo and outlines all of it.
                ImageNavigator navigator;
                navigator.resize(240, 160);
                navigator.show();
                navigator.setImage(doc.image);
                navigator.setImageArea(&area);
                const QImage drawing = navigator.grab().toImage();
                QRect red;
                for (int y = 0; y < drawing.height(); ++y)
                    for (int x = 0; x < drawing.width(); ++x)
                        if (drawing.pixel(x, y) == qRgb(255, 0, 0)) red |= QRect(x, y, 1, 1);
                const QSizeF thumb = turned.scaled(QSizeF(navigator.size()), Qt::KeepAspectRatio);
                const QRectF thumbnail(QPointF((navigator.width() - thumb.width()) / 2,
                                               (navigator.height() - thumb.height()) / 2),
                                       thumb);
                ASSERT_FALSE(red.isEmpty());
                EXPECT_TRUE(thumbnail.adjusted(-2, -2, 2, 2).contains(QRectF(red)))
                    << "outline " << red.x() << "," << red.y() << " " << red.width() << "x" << red.height();
                EXPECT_GT(red.width(), thumbnail.width() - 4);
                EXPECT_GT(red.height(), thumbnail.height() - 4);

                // The face's eyes stay inside the turned crop, so it stays listed.
                EXPECT_EQ(faces.faces().size(), 1);
            }
        }
    }
}

}  // namespace
