// Renderings on the real platform: a small photo opened and corrected, read into the
// document, copied before the platform goes, and drawn as a cropped, turned thumbnail.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QPixmapCache>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>

#include "documents/VmrImage.h"
#include "fake_platform.h"

namespace {

QString fromEnv(const char* name) {
    const char* value = std::getenv(name);
    return QString::fromUtf8(value ? value : "");
}

// The engine's photo fixture (160 x 106, CC0; credited beside it), written as a JPEG
// the platform opens.
QString writeFixtureJpeg(const QTemporaryDir& dir) {
    const QImage cat(fromEnv("VM_SOURCE_DIR") + "/engine/analysis/tests/data/chelsea_160.ppm");
    if (cat.isNull()) return QString();
    const QString path = dir.filePath("chelsea.jpg");
    return cat.save(path, "JPEG", 95) ? path : QString();
}

class Renderings : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        photo = writeFixtureJpeg(dir);
        ASSERT_FALSE(photo.isEmpty()) << "fixture photo not readable";
        platform = std::make_unique<QVMRPlatform>("Velmora Test", fromEnv("VM_PLUGIN_DIR"), dir.path(),
                                                  dir.filePath("no-looks"), 0);
        ASSERT_NE(platform->platform(), nullptr) << "no library in the plug-in folder";
        ASSERT_EQ(platform->open(photo, 1200, nullptr, nullptr, {}), 0);
        doc = std::make_unique<VmrImage>(photo);
        ASSERT_EQ(platform->apply(*doc->preset()->params(), &detector, false), 0);
        ASSERT_EQ(platform->apply(*doc->preset()->params(), &detector, true), 0);
    }

    QTemporaryDir dir;
    QString photo;
    std::unique_ptr<QVMRPlatform> platform;
    std::unique_ptr<VmrImage> doc;
    VMRDetector detector;
};

// The renderings as each platform hands them out: the real platform copies its blue-first
// buffers ("app"); a platform with red-first buffers lends them ("platform"), and only
// those need a copy before the platform and its buffers go.
TEST_F(Renderings, CachedCopiesOutliveThePlatformTheyWereCopiedFrom) {
    struct Case {
        const char* name;
        bool lent;  // a scripted platform lending a red-first buffer it frees on release
    };
    for (const Case& c : {Case{"real platform", false}, Case{"lending platform", true}}) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QVMRPlatform> source;
        std::unique_ptr<std::uint8_t[]> lentPixels;
        QSize size(160, 106);
        if (c.lent) {
            size = QSize(24, 16);
            lentPixels.reset(new std::uint8_t[24 * 3 * 16]);
            for (int i = 0; i < 24 * 3 * 16; ++i) lentPixels[i] = static_cast<std::uint8_t>(i * 7);
            auto* fake = new vmtest::FakePlatform();
            fake->described.sampleType = 0;
            fake->described.width = 24;
            fake->described.height = 16;
            fake->described.stride = 24 * 3;
            fake->described.channels = 3;
            fake->described.bgrOrder = false;
            fake->described.planes[0] = lentPixels.get();
            source = std::make_unique<QVMRPlatform>(fake, QVMRPlatform::Ownership::Adopt);
        } else {
            source = std::move(platform);
        }
        VmrImage image(photo);
        QSignalSpy changes(&image, &VmrImage::requestImageChange);
        image.setPlatform(source.get());
        image.setImages(AllImageTypes);
        ASSERT_EQ(changes.count(), 1);
        EXPECT_EQ(changes.at(0).at(0).value<ImageTypes>(), ImageTypes(AllImageTypes));

        const ImageType types[] = {LowResOriginal, FullResOriginal, LowResCorrected, FullResCorrected};
        QImage before[4];
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(int(types[i]));
            const QImage im = image.image(types[i]);
            ASSERT_FALSE(im.isNull());
            EXPECT_EQ(im.size(), size);
            EXPECT_EQ(im.text("owned"), c.lent ? "platform" : "app");
            before[i] = im.copy();
        }
        EXPECT_TRUE(image.image(ImageTypes(3)).isNull());
        EXPECT_TRUE(image.image(ImageTypes()).isNull());

        image.cacheImages();
        // Announced only when something was copied.
        EXPECT_EQ(changes.count(), c.lent ? 2 : 1);
        image.setPlatform(nullptr);
        source.reset();
        lentPixels.reset();
        // Reading a released buffer here is a use after free under the address sanitizer.
        image.cacheImages();  // again, with nothing left to read from
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(int(types[i]));
            const QImage im = image.image(types[i]);
            ASSERT_EQ(im.size(), before[i].size());
            EXPECT_EQ(im.convertToFormat(before[i].format()), before[i]);
        }

        // Without a platform re-read renderings are null; the others stay.
        image.setImages(LowResCorrected | FullResCorrected);
        EXPECT_TRUE(image.image(LowResCorrected).isNull());
        EXPECT_TRUE(image.image(FullResCorrected).isNull());
        EXPECT_FALSE(image.image(LowResOriginal).isNull());
    }
}

TEST_F(Renderings, ThumbnailShowsTheCroppedTurnedImage) {
    ImageModel model;
    model.setSize(QSize(160, 106), QSize(160, 106));
    CropSettings crop;
    crop.cropOn = true;
    crop.angle = 90.0;  // turned: the 160 x 106 photo stands upright
    crop.rect = QRectF(0.0, 0.25, 1.0, 0.5);
    model.applyCropSettings(crop);
    doc->setPlatform(platform.get());
    doc->setImageModel(&model);
    QPixmapCache::clear();
    QSignalSpy thumbs(doc.get(), &VmrImage::requestThumbChanged);
    doc->setImages(LowResCorrected);
    ASSERT_EQ(thumbs.count(), 1);
    EXPECT_EQ(thumbs.at(0).at(0).toString(), photo);

    QPixmap thumb;
    ASSERT_TRUE(QPixmapCache::find(QDir::toNativeSeparators(photo), &thumb));
    // The crop of the upright image is 106 x 80: landscape, so 94 wide.
    EXPECT_EQ(thumb.width(), 94);
    EXPECT_EQ(thumb.height(), 71);  // 200 x 150 scaled to 94 wide
    const QString out = fromEnv("VM_BINARY_DIR") + "/documents/tests/thumbnail_turned.png";
    EXPECT_TRUE(thumb.save(out, "PNG"));

    // Drawn independently: the preview turned a quarter clockwise, its middle half cut
    // out and scaled down. It fills its pixmap but for the fraction of a pixel that the
    // whole-pixel thumbnail height leaves at the sides.
    const QImage drawn = thumb.toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage expected = doc->image(LowResCorrected)
                                .transformed(QTransform().rotate(90))
                                .copy(QRect(0, 40, 106, 80))
                                .scaled(94, 71, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                .convertToFormat(QImage::Format_ARGB32);
    double diff = 0;
    for (int y = 0; y < 71; ++y) {
        for (int x = 0; x < 94; ++x) {
            const QRgb a = drawn.pixel(x, y), b = expected.pixel(x, y);
            if (x > 0 && x < 93) {
                ASSERT_EQ(qAlpha(a), 255) << x << "," << y;
            }
            diff += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
        }
    }
    diff /= 94.0 * 71.0 * 3.0;
    EXPECT_LT(diff, 8.0) << "mean difference per channel";

    // A new crop in the model makes a new thumbnail: a portrait one, 40 x 106 pixels
    // drawn into 75 x 200 and scaled to 75 x 94 / 200 = 35 pixels wide.
    CropSettings portrait;
    portrait.cropOn = true;
    portrait.rect = QRectF(0.25, 0.0, 0.25, 1.0);
    const int before = thumbs.count();
    model.applyCropSettings(portrait);
    EXPECT_GT(thumbs.count(), before);
    ASSERT_TRUE(QPixmapCache::find(QDir::toNativeSeparators(photo), &thumb));
    EXPECT_EQ(thumb.size(), QSize(35, 94));  // Qt rounds the scaled height up
}

TEST_F(Renderings, ThumbnailWithoutACropAreaLeavesTheCacheAlone) {
    struct Case {
        const char* name;
        std::function<void(ImageModel&)> shape;
    };
    const Case cases[] = {
        {"sizes not set yet", [](ImageModel&) {}},
        {"transform flattens the image",
         [](ImageModel& m) {
             m.setSize(QSize(160, 106), QSize(160, 106));
             m.setTransform(QTransform::fromScale(1.0, 0.0));
         }},
        {"crop thinner than a pixel",
         [](ImageModel& m) {
             m.setSize(QSize(160, 106), QSize(160, 106));
             m.setCrop(QRectF(0.0, 0.5, 1.0, 1e-9));
         }},
    };
    doc->setPlatform(platform.get());
    doc->setImages(AllImageTypes);
    const QString key = QDir::toNativeSeparators(photo);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageModel model;
        c.shape(model);
        doc->setImageModel(&model);
        QPixmap sentinel(7, 7);
        sentinel.fill(Qt::red);
        QPixmapCache::insert(key, sentinel);
        QSignalSpy thumbs(doc.get(), &VmrImage::requestThumbChanged);
        EXPECT_FALSE(doc->createAndCacheThumbnail());
        QPixmap found;
        ASSERT_TRUE(QPixmapCache::find(key, &found));
        EXPECT_EQ(found.size(), QSize(7, 7));
        EXPECT_EQ(thumbs.count(), 0);
        doc->setImageModel(nullptr);
    }
}

}  // namespace
