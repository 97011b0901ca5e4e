// A photo saved the way the editor saves it: a document with the built-in "Intelligent
// Auto" preset, an ordinary save with the default naming, the real platform. The saved
// file keeps the original's size and metadata, carries the corrections, and names this
// program as its software. PNG copies of both land in the build tree to look at.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>
#include <exiv2/exiv2.hpp>
#include <cmath>
#include <memory>

#include "documents/SFBFacesModel.h"
#include "documents/VmrSaveFilesTask.h"
#include "fixtures.h"
#include "support/face_tool_params.h"
#include "vmplat/imageio/Decode.h"
#include "vmplat/qt/QVMRPlatform.h"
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

// The cat at half its brightness, as a camera JPEG with make, model and ISO. The thread
// sanitizer's run, where the save's face scans take most of the time, takes the middle
// 256 x 256 of it shrunk to 256 rows: the least at which the engine's detail filter still runs
// on its threads.
bool writeDarkPhoto(const QString& path) {
    QImage cat(projectPhoto("chelsea.jpg"));
    if (cat.isNull()) return false;
#if defined(__SANITIZE_THREAD__)
    cat = cat.scaled(QSize(256, 256), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    cat = cat.copy((cat.width() - 256) / 2, 0, 256, 256);
#endif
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

// Saves to the names the test gives, in the platform's own format for each extension.
class NamedTask : public SaveFilesTask {
public:
    NamedTask(QList<SharedVmrImage> images, QStringList targets)
        : SaveFilesTask(std::move(images), false, false), targets(std::move(targets)) {}
    QStringList targets;

protected:
    QString outputPath(const SharedVmrImage&, int index) override { return targets.value(index); }
    QSharedPointer<VMRRAWParams> rawParamsFor(const SharedVmrImage&) override { return {}; }
    SaveOutputFormat outputFormat() override { return SaveDialogOptions().outputFormat; }
};

// The group of six at 3000 x 2000, open as the editor has it (its preview platform and faces
// model, no face edited), saved by the save task with Eye Enhance and Eye Enlarge at 100: each
// face's retouch lies at the eye points the editor shows, and nothing above them changes.
// Found again on the whole photo, the faces came out otherwise: one eye point the editor shows
// was left as it was and a forehead was brightened.
TEST(SaveEndToEnd, TheSavedRetouchLiesAtTheEyePointsTheEditorShows) {
    usePluginFolderOfTheBuild();
    const std::string group = fixtures::mixedGroupPhotoAt(3000);
    ASSERT_FALSE(group.empty());
    const auto dir = makeFolder();
    const QString photo = dir->filePath("group.jpg");
    ASSERT_TRUE(QFile::copy(QString::fromStdString(group), photo));
    const SharedVmrImage document = SharedVmrImage::create(photo);
    auto* platform =
        new QVMRPlatform(QVMRPlatform::kLowResolution | QVMRPlatform::kSkipFullResolution, document.data());
    document->setPlatform(platform);
    ASSERT_EQ(platform->open(photo, 1200, nullptr, nullptr, {}), 0);
    auto* model = new SFBFacesModel(document, document.data());
    document->setSFBFacesModel(model);
    const QList<SFBFace> shown = model->faces();
    ASSERT_GE(shown.size(), 6);

    auto preset = QSharedPointer<Preset>::create();
    VMRParams& b = preset->params()->block(0);
    facetest::faceToolsOnlyAllOff(b);
    b.fbEyeEnhanceOn = b.fbEyeEnlargeOn = 1;
    b.fbEyeEnhance = b.fbEyeEnlarge = 100;
    document->setPreset(preset, "presetWidget");
    const QString target = dir->filePath("group_retouched.tif");
    auto task = SaveFilesTask::create<NamedTask>(QList<SharedVmrImage>{document}, QStringList{target});
    SignalLog log(task.data());
    task->save();
    ASSERT_TRUE(log.waitFinished());
    ASSERT_EQ(log.failedCount, 0);

    vmplat::imageio::DecodeOptions o;
    o.previewSize = 0;
    vmplat::imageio::DecodeResult before, after;
    ASSERT_TRUE(vmplat::imageio::decodeImage(photo.toStdString(), o, before));
    ASSERT_TRUE(vmplat::imageio::decodeImage(target.toStdString(), o, after));
    ASSERT_EQ(after.full.width, before.full.width);
    ASSERT_EQ(after.full.height, before.full.height);
    auto level = [](const vmplat::imageio::ImageBuffer& i, int x, int y) {
        const uint8_t* s = i.row(y) + size_t(x) * i.channels;
        return (77 * s[i.bgrOrder ? 2 : 0] + 150 * s[1] + 29 * s[i.bgrOrder ? 0 : 2]) >> 8;
    };
    auto changed = [&](int x, int y) { return std::abs(level(after.full, x, y) - level(before.full, x, y)); };
    const int width = before.full.width, height = before.full.height;
    for (const SFBFace& f : shown) {
        SCOPED_TRACE(f.faceId);
        const VMR_FACE& e = f.face;
        const double d = std::hypot(e.eye2X - e.eye1X, e.eye2Y - e.eye1Y);
        ASSERT_GT(d, 20);
        // Within 0.3 eye distances of each point the retouch shows.
        for (const auto& eye : {std::make_pair(e.eye1X, e.eye1Y), std::make_pair(e.eye2X, e.eye2Y)}) {
            int n = 0;
            const int r = int(0.3 * d);
            for (int y = std::max(0, eye.second - r); y <= std::min(height - 1, eye.second + r); ++y)
                for (int x = std::max(0, eye.first - r); x <= std::min(width - 1, eye.first + r); ++x)
                    if (std::hypot(x - eye.first, y - eye.second) <= r && changed(x, y) > 0) ++n;
            EXPECT_GT(n, 50) << "pixels changed around the eye point " << eye.first << "," << eye.second;
        }
        // From 0.5 eye distances above the higher point up to its tile's top, 1.6 eye distances
        // to either side, nothing changes by more than an eye retouch's faint edge.
        const double cx = (e.eye1X + e.eye2X) / 2.0, top = std::min(e.eye1Y, e.eye2Y) - 0.5 * d;
        int forehead = 0;
        for (int y = (e.eye1Y + e.eye2Y) / 2 / 1000 * 1000; y < int(top); ++y)
            for (int x = std::max(0, int(cx - 1.6 * d)); x < std::min(width, int(cx + 1.6 * d)); ++x)
                forehead += changed(x, y) > 2;
        EXPECT_EQ(forehead, 0) << "pixels changed above the eye points";
    }
}

}  // namespace
