// Saved files as other programs read them: every directory of a saved TIFF reads with
// libtiff without an error or a warning, holds no tags of JPEG-compressed samples and
// carries the resolution the source meant; a saved JPEG's EXIF holds a thumbnail that
// decodes and the same resolution as its JFIF header.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <QBuffer>
#include <QImage>
#include <QString>
#include <QStringList>
#include <cstdarg>
#include <cstdio>
#include <exiv2/exiv2.hpp>
#include <memory>
#include <string>
#include <vector>

#include "documents/SaveDialogOptions.h"
#include "documents/VmrSaveFilesTask.h"
#include "save_test_support.h"

namespace {

using namespace savetest;

// A camera JPEG: the rocket re-encoded with the EXIF a camera writes (300 dpi, YCbCr
// components, an EXIF thumbnail).
bool writeCameraJpeg(const QString& path) {
    const QImage cat(projectPhoto("rocket.jpg"));
    if (cat.isNull() || !cat.save(path, "JPEG", 90)) return false;
    QByteArray thumbnail;
    {
        QBuffer buffer(&thumbnail);
        buffer.open(QIODevice::WriteOnly);
        // scaled() ignores the aspect ratio by default, so the height is given to match: 640 x 427
        // brought down to a width of 160 is 106.75 high, rounded to 107.
        if (!cat.scaled(160, 107).save(&buffer, "JPEG", 80)) return false;
    }
    std::unique_ptr<Exiv2::Image> image(Exiv2::ImageFactory::open(path.toStdString()).release());
    image->readMetadata();
    // A reference to the image's metadata in memory. Nothing reaches the file until
    // writeMetadata() below, so every tag must be set before that call.
    Exiv2::ExifData& exif = image->exifData();
    exif["Exif.Image.Make"] = "Velmora Optics";
    exif["Exif.Image.XResolution"] = Exiv2::URational(300, 1);
    exif["Exif.Image.YResolution"] = Exiv2::URational(300, 1);
    // The C++ type decides the type of the stored tag, hence the cast: EXIF keeps this unit as a
    // 16-bit number, and 2 means inches.
    exif["Exif.Image.ResolutionUnit"] = uint16_t(2);
    // This tag and the two further down describe JPEG-compressed samples. They are planted here so
    // that the TIFF checks can show that a save drops them.
    exif["Exif.Image.YCbCrPositioning"] = uint16_t(1);
    Exiv2::DataValue components(Exiv2::undefined);
    const Exiv2::byte ycbcr[4] = {1, 2, 3, 0};
    components.read(ycbcr, 4);
    exif.add(Exiv2::ExifKey("Exif.Photo.ComponentsConfiguration"), &components);
    exif["Exif.Photo.CompressedBitsPerPixel"] = Exiv2::URational(4, 1);
    Exiv2::ExifThumb(exif).setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(thumbnail.constData()),
                                            long(thumbnail.size()));
    image->writeMetadata();
    return true;
}

// What libtiff says while a file is read.
struct TiffComplaints {
    QStringList lines;
};

// Serves as both the error and the warning handler. Text beyond 511 characters is cut off, and
// module may be null. Returning non-zero tells libtiff the message is dealt with, so its global
// handler is not called as well.
int keepComplaint(TIFF*, void* user, const char* module, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    static_cast<TiffComplaints*>(user)->lines
        << QStringLiteral("%1: %2").arg(QString::fromUtf8(module ? module : ""), QString::fromUtf8(text));
    return 1;
}

struct TiffRead {
    int directories = 0;
    bool eachHasPixels = true;
    float xResolution = 0;
    uint16_t unit = 0;
};

// Reads every directory of the file and every row of each image, collecting whatever
// libtiff complains of.
TiffRead readTiff(const QString& path, TiffComplaints& complaints) {
    TiffRead read;
    // Handlers set through the open options belong to this one file and are in place during the
    // open itself, so complaints about the header are caught too. They point at complaints, which
    // must outlive the handle; the options may be freed straight after opening.
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, keepComplaint, &complaints);
    TIFFOpenOptionsSetWarningHandlerExtR(options, keepComplaint, &complaints);
    TIFF* tif = TIFFOpenExt(path.toLocal8Bit().constData(), "r", options);
    TIFFOpenOptionsFree(options);
    // A file that does not open leaves the directory count at 0, which the caller's check for at
    // least one directory turns into a failure.
    if (!tif) return read;
    do {
        ++read.directories;
        uint32_t width = 0, height = 0;
        if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) ||
            !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) || width == 0 || height == 0) {
            read.eachHasPixels = false;
            // In a do-while loop, continue jumps to the condition, so the next directory is still
            // read after a bad one.
            continue;
        }
        // Sized anew for each directory, because width and sample layout may differ between them.
        std::vector<uint8_t> row(size_t(TIFFScanlineSize(tif)));
        for (uint32_t y = 0; y < height; ++y)
            if (TIFFReadScanline(tif, row.data(), y, 0) < 0) read.eachHasPixels = false;
        // The resolution is taken from the first directory alone. A missing tag leaves the 0 set
        // in TiffRead, which matches no expected value.
        if (read.directories == 1) {
            TIFFGetField(tif, TIFFTAG_XRESOLUTION, &read.xResolution);
            TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &read.unit);
        }
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return read;
}

// The JFIF header's unit and X density.
bool jfifDensity(const QString& path, int* unit, int* density) {
    const QByteArray b = bytesOf(path);
    // The last byte read is at index 15, hence the minimum of 16. The casts matter where char is
    // signed: 0xFF would otherwise compare as -1. The density is stored high byte first, so 300 is
    // 0x01 0x2C, or 256 + 44.
    if (b.size() < 16 || uchar(b[2]) != 0xFF || uchar(b[3]) != 0xE0 || !b.mid(6, 5).startsWith("JFIF"))
        return false;
    *unit = uchar(b[13]);
    *density = (uchar(b[14]) << 8) | uchar(b[15]);
    return true;
}

TEST(SaveReadable, SavedTiffsReadCleanlyAndEverySaveKeepsTheSourcesResolution) {
    usePluginFolderOfTheBuild();
    const auto dir = makeFolder();
    struct Source {
        const char* name;
        int dpi;  // what the source means
    };
    // An aspect ratio alone is no resolution (72 is written); 28 dots per centimetre is
    // 71 per inch; EXIF's 300 wins over the JFIF header.
    const Source sources[] = {
        {"studio_portrait.jpg", 72}, {"chelsea.jpg", 71}, {"rocket.jpg", 72}, {"camera.jpg", 300}};
    ASSERT_TRUE(placePhoto(dir->filePath("studio_portrait.jpg"), "studio_portrait.jpg"));
    // 28 dots per centimetre times 2.54 is 71.12, which is written as 71.
    ASSERT_TRUE(placePhoto(dir->filePath("chelsea.jpg"), "chelsea.jpg"));
    ASSERT_TRUE(placePhoto(dir->filePath("rocket.jpg"), "rocket.jpg"));
    ASSERT_TRUE(writeCameraJpeg(dir->filePath("camera.jpg")));
    const SaveType types[] = {Jpeg, Tiff8, Tiff16};
    for (const Source& source : sources) {
        for (SaveType type : types) {
            SCOPED_TRACE(
                QStringLiteral("%1 as type %2").arg(QLatin1String(source.name)).arg(int(type)).toStdString());
            // Each save gets a new document, so settings changed for one type cannot affect the
            // next.
            const SharedVmrImage document = SharedVmrImage::create(dir->filePath(QLatin1String(source.name)));
            SaveDialogOptions options;
            options.saveTypeOption = type;
            auto task = SaveFilesTask::create<VmrSaveFilesTask>(QList<SharedVmrImage>{document}, options,
                                                                false, false);
            SignalLog log(task.data());
            task->save();
            ASSERT_TRUE(log.waitFinished());
            // Must stop the test on failure, since first() below needs a non-empty list.
            ASSERT_EQ(log.savedPaths.size(), 1);
            const QString saved = log.savedPaths.first();

            if (type == Jpeg) {
                int unit = 0, density = 0;
                ASSERT_TRUE(jfifDensity(saved, &unit, &density));
                // In a JFIF header, unit 1 means dots per inch; 0 would make the density a mere
                // aspect ratio.
                EXPECT_EQ(unit, 1);
                EXPECT_EQ(density, source.dpi);
                std::unique_ptr<Exiv2::Image> image(Exiv2::ImageFactory::open(saved.toStdString()).release());
                image->readMetadata();
                const Exiv2::ExifData& exif = image->exifData();
                const auto x = exif.findKey(Exiv2::ExifKey("Exif.Image.XResolution"));
                if (x != exif.end()) {
                    // A rational compares as a pair of numbers, so 300/1 passes but 600/2 would
                    // not, although the value is the same.
                    EXPECT_EQ(x->toRational(0), Exiv2::Rational(source.dpi, 1));
                }
                const Exiv2::DataBuf thumb = Exiv2::ExifThumbC(exif).copy();
                // With no thumbnail the buffer is empty, so the test stops before trying to decode
                // it.
                ASSERT_GT(thumb.size_, 0);
                EXPECT_FALSE(QImage::fromData(thumb.pData_, int(thumb.size_), "JPEG").isNull());
            } else {
                TiffComplaints complaints;
                const TiffRead read = readTiff(saved, complaints);
                EXPECT_TRUE(complaints.lines.isEmpty())
                    << complaints.lines.join(QLatin1Char('\n')).toStdString();
                EXPECT_GE(read.directories, 1);
                EXPECT_TRUE(read.eachHasPixels);
                EXPECT_EQ(read.unit, RESUNIT_INCH);
                EXPECT_FLOAT_EQ(read.xResolution, float(source.dpi));
                // Nothing of the source's compressed samples describes the RGB pixels.
                std::unique_ptr<Exiv2::Image> image(Exiv2::ImageFactory::open(saved.toStdString()).release());
                image->readMetadata();
                const Exiv2::ExifData& exif = image->exifData();
                for (const char* key : {"Exif.Photo.ComponentsConfiguration",
                                        "Exif.Photo.CompressedBitsPerPixel", "Exif.Image.YCbCrPositioning"})
                    EXPECT_EQ(exif.findKey(Exiv2::ExifKey(key)), exif.end()) << key;
            }
            // Runs while the task and its log still exist; both are destroyed at the end of this
            // pass.
            drain();
        }
    }
}

}  // namespace
