/*
 * Checks how an ImageModel turns a crop given in fractions of the turned image into pixel
 * rectangles at two image sizes, and which signals it emits on the way. The geometry tests set
 * sizes, transform and crop and read the rectangles back. The signal tests attach a SignalLog
 * after the first setSize(), so it holds just what the steps under test emit. Order matters in
 * those logs: a changed transform is followed by a crop signal.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents/CropTransform.h"
#include "documents/ImageModel.h"

namespace {

// Records the model's signals in order.
struct SignalLog {
    // The lambdas capture this, so a log must stay where it was built, and the model must not emit
    // once the log is gone.
    explicit SignalLog(ImageModel& m) {
        QObject::connect(&m, &ImageModel::requestTransformChange, [this] { events.push_back("transform"); });
        QObject::connect(&m, &ImageModel::requestCropChange, [this] { events.push_back("crop"); });
    }
    std::vector<std::string> events;
};

QTransform rotated(double degrees) {
    QTransform t;
    t.rotate(degrees);
    return t;
}

}  // namespace

TEST(ImageModelGeometry, QuarterTurnCropInPixels) {
    ImageModel m;
    m.setSize(QSize(1200, 900), QSize(4000, 3000));
    m.setTransform(rotated(90));
    m.setCrop(QRectF(0, 0, 0.5, 1));
    // A quarter turn makes 4000 x 3000 into 3000 x 4000, and half that width is 1500; the small
    // size gives 900 / 2 = 450.
    EXPECT_EQ(m.fullResCropRect(), QRectF(0, 0, 1500, 4000));
    EXPECT_EQ(m.lowResCropRect(), QRectF(0, 0, 450, 1200));
    EXPECT_TRUE(m.isCropValid());
}

TEST(ImageModelGeometry, NoCropCoversTheTransformedImage) {
    ImageModel m;
    m.setSize(QSize(1200, 900), QSize(4000, 3000));
    m.setTransform(rotated(270));
    EXPECT_FALSE(m.isCropValid());
    EXPECT_EQ(m.fullResCropRect(), QRectF(0, 0, 3000, 4000));
    EXPECT_EQ(m.lowResCropRect(), QRectF(0, 0, 900, 1200));
    m.setCrop(QRectF(0.1, 0.1, 0.0, 0.5));  // zero width is no crop
    EXPECT_EQ(m.fullResCropRect(), QRectF(0, 0, 3000, 4000));
}

TEST(ImageModelGeometry, WithoutSizesRectanglesStayButSignalsCome) {
    ImageModel m;
    SignalLog log(m);
    m.setCrop(QRectF(0, 0, 0.5, 0.5));
    m.setTransform(rotated(90));
    EXPECT_TRUE(m.fullResCropRect().isNull());
    EXPECT_TRUE(m.lowResCropRect().isNull());
    EXPECT_EQ(log.events, (std::vector<std::string>{"crop", "transform", "crop"}));
    // Sizes arriving later bring the rectangles up to date.
    m.setSize(QSize(100, 50), QSize(400, 200));
    // 400 x 200 turned is 200 x 400, and half of each side gives 100 x 200.
    EXPECT_EQ(m.fullResCropRect(), QRectF(0, 0, 100, 200));
}

TEST(ImageModelSignals, OnlyRealChangesAreAnnounced) {
    ImageModel m;
    m.setSize(QSize(10, 10), QSize(20, 20));
    SignalLog log(m);
    m.setSize(QSize(10, 10), QSize(20, 20));
    m.setTransform(QTransform());
    m.setCrop(QRectF());
    m.setCrop(QRectF(0, 0, 0, 0));
    EXPECT_TRUE(log.events.empty());
    m.setSize(QSize(10, 10), QSize(40, 40));
    EXPECT_EQ(log.events, (std::vector<std::string>{"transform", "crop"}));
}

TEST(ImageModelSignals, ApplyCropSettingsOrder) {
    ImageModel m;
    m.setSize(QSize(300, 200), QSize(3000, 2000));
    SignalLog log(m);
    CropSettings s;
    s.cropOn = true;
    s.angle = 180;
    s.flipHorizontal = true;
    s.rect = QRectF(0.25, 0.25, 0.5, 0.5);
    m.applyCropSettings(s);
    EXPECT_EQ(log.events, (std::vector<std::string>{"transform", "crop", "crop"}));
    // The mirror and the turn, then the move that brings the image back onto (0, 0).
    EXPECT_EQ(m.transform(), CropTransform(s).toTransform() * QTransform::fromTranslate(0, 2000));
    // Mirror and half turn together send (x, y) to (x, -y), so the image lies between y = -2000
    // and 0 before the move of 2000.
    EXPECT_EQ(m.transform().mapRect(QRectF(0, 0, 3000, 2000)), QRectF(0, 0, 3000, 2000));
    EXPECT_EQ(m.fullResCropRect(), QRectF(750, 500, 1500, 1000));

    log.events.clear();
    // Angle, mirror and rectangle stay set in s, so the identity below shows that cropOn overrules
    // them.
    s.cropOn = false;
    m.applyCropSettings(s);
    EXPECT_TRUE(m.transform().isIdentity());
    EXPECT_FALSE(m.isCropValid());
    EXPECT_EQ(m.fullResCropRect(), QRectF(0, 0, 3000, 2000));
    EXPECT_EQ(log.events, (std::vector<std::string>{"transform", "crop", "crop"}));
}
