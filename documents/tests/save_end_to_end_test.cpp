// A photo saved the way the editor saves it: a document with the built-in "Intelligent
// Auto" preset, an ordinary save with the default naming, the real platform. The saved
// file keeps the original's size and metadata, carries the corrections, and names this
// program as its software. PNG copies of both land in the build tree to look at.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>
#include <exiv2/exiv2.hpp>
#include <memory>

#include "documents/VmrSaveFilesTask.h"
#include "presets/PresetFile.h"
#include "presets/PresetGroup.h"
#include "resources/resources.h"
#include "save_test_support.h"

namespace {

using namespace savetest;

double meanLevel(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    double sum = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const uchar* row = rgb.constScanLine(y);
        for (int x = 0; x < rgb.width() * 3; ++x) sum += row[x];
    }
    return sum / (3.0 * rgb.width() * rgb.height());
}

std::string exifText(const QString& path, const char* key) {
    std::unique_ptr<Exiv2::Image> image(Exiv2::ImageFactory::open(path.toStdString()).release());
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() ? std::string() : it->toString();
}

// The cat at half its brightness, as a camera JPEG with make, model and ISO.
bool writeDarkPhoto(const QString& path) {
    QImage cat(projectPhoto("chelsea.jpg"));
    if (cat.isNull()) return false;
    cat = cat.convertToFormat(QImage::Format_RGB888);
    for (int y = 0; y < cat.height(); ++y) {
        uchar* row = cat.scanLine(y);
        for (int x = 0; x < cat.width() * 3; ++x) row[x] = static_cast<uchar>(row[x] / 2);
    }
    if (!cat.save(path, "JPEG", 92)) return false;
    std::unique_ptr<Exiv2::Image> image(Exiv2::ImageFactory::open(path.toStdString()).release());
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    exif["Exif.Image.Make"] = "Velmora Optics";
    exif["Exif.Image.Model"] = "Test Body 7";
    exif["Exif.Photo.ISOSpeedRatings"] = uint16_t(800);
    image->writeMetadata();
    return true;
}

TEST(SaveEndToEnd, APhotoIsSavedCorrectedAtFullSizeWithItsMetadata) {
    usePluginFolderOfTheBuild();
    vmInitPresetResources();
    PresetCollection builtIn;
    QString error;
    ASSERT_TRUE(readPresetFile(":/presets/trovane.preset", true, false, builtIn, &error)) << error.toStdString();
    ASSERT_FALSE(builtIn.groups.empty());
    const QSharedPointer<Preset> preset = builtIn.groups[0]->findPreset("Intelligent Auto", "en");
    ASSERT_TRUE(preset);

    const auto dir = makeFolder();
    const QString photo = dir->filePath("photo.jpg");
    ASSERT_TRUE(writeDarkPhoto(photo));
    const QByteArray originalBytes = bytesOf(photo);
    const QImage original(photo);

    const SharedVmrImage document = SharedVmrImage::create(photo);
    document->setPreset(preset, "presetWidget");
    auto task = SaveFilesTask::create<VmrSaveFilesTask>(QList<SharedVmrImage>{document}, SaveDialogOptions(),
                                                        false, false);
    SignalLog log(task.data());
    task->save();
    ASSERT_TRUE(log.waitFinished());
    ASSERT_EQ(log.savedPaths, QList<QString>{dir->filePath("photo_Velmora.jpg")});
    EXPECT_EQ(log.failedCount, 0);
    ASSERT_EQ(log.presets.size(), 1);
    EXPECT_TRUE(log.presets[0]->equals(*preset)) << "the preset announced is the one applied";
    EXPECT_NE(log.presets[0], preset) << "a copy, not the document's own";

    const QImage saved(dir->filePath("photo_Velmora.jpg"));
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.size(), original.size());
    EXPECT_GT(meanLevel(saved), meanLevel(original) * 1.1) << "the dark photo came out brighter";
    EXPECT_EQ(bytesOf(photo), originalBytes) << "the original is untouched";
    EXPECT_EQ(exifText(dir->filePath("photo_Velmora.jpg"), "Exif.Image.Make"), "Velmora Optics");
    EXPECT_EQ(exifText(dir->filePath("photo_Velmora.jpg"), "Exif.Image.Model"), "Test Body 7");
    EXPECT_EQ(exifText(dir->filePath("photo_Velmora.jpg"), "Exif.Photo.ISOSpeedRatings"), "800");
    EXPECT_EQ(exifText(dir->filePath("photo_Velmora.jpg"), "Exif.Image.Software"),
              SaveFilesTask::softwareText().toStdString());
    EXPECT_TRUE(SaveFilesTask::softwareText().endsWith(" 3.6.1.1299"));

    // Side by side, to look at.
    const QString shots = env("VM_BINARY_DIR") + "/screenshots";
    QDir().mkpath(shots);
    QImage pair(original.width() * 2, original.height(), QImage::Format_RGB888);
    pair.fill(Qt::white);
    {
        QPainter painter(&pair);
        painter.drawImage(0, 0, original);
        painter.drawImage(original.width(), 0, saved);
    }
    EXPECT_TRUE(pair.save(shots + "/saved_photo_beside_original.png"));
}

}  // namespace
