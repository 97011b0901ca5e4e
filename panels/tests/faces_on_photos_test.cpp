// The faces of photos larger than the editor's preview, loaded as the editor loads them
// (the preview platform first, the full resolution when the view zooms to 100%, the preview
// again after paging away and back): the boxes and eyes sit on the labelled faces, the face
// list's thumbnails show the faces, a manual click on a found face is refused, and a save
// after Reset Faces retouches the faces and nothing else. Sizes: a portrait at 675, 1200, 2000 and 3000
// pixels, and the 6000 x 4000 group. Heavy for a test: the frame fault shows only on photos larger than the
// preview.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QListWidget>
#include <QRectF>
#include <QThreadPool>
#include <QtTest/QTest>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "vm_sanitized.h"
#include "vm_test_wait.h"
#include "GuiTestSupport.h"
#include "environment/environment.h"
#include "documents/ImageLoader.h"
#include "documents/VmrImage.h"
#include "fixtures.h"
#include "model/QVMRParams.h"
#include "support/face_tool_params.h"
#include "panels/FaceSelectionWidget.h"
#include "documents/SFBFacesModel.h"
#include "vmplat/imageio/Decode.h"
#include "vmplat/imageio/ImageBuffer.h"
#include "vmplat/qt/QVMRPlatform.h"

namespace {

namespace io = vmplat::imageio;

QString fromEnv(const char* name) {
    return QString::fromLocal8Bit(qgetenv(name));
}

// The deadline only turns a hang into a failure: the sanitizer builds are slow on 24 MP.
bool waitLong(const std::function<bool()>& done) { return vmtest::waitUntil(done, 900000); }

// How many rows of a table of photos a run takes: a sanitizer build, where each photo costs
// several times as much, takes the first only; the Release run takes them all.
template <typename Row, std::size_t N>
constexpr std::size_t rowsToRun(const Row (&)[N]) {
    return kVmSanitizedBuild ? 1 : N;
}

// Unloads a photo the test opened and lets every pool task and deletion of it finish.
void unloadAndSettle(ImageLoader& loader, const SharedVmrImage& image) {
    const QFuture<void> unloading = loader.unload(image);
    EXPECT_TRUE(waitLong([&] { return unloading.isFinished(); }));
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

struct Labelled {
    QPointF left, right;  // the eyes, full-resolution pixels
    double distance() const { return std::hypot(right.x() - left.x(), right.y() - left.y()); }
};

// A photo with its labelled faces. Every face the editor gets carries both eye points on
// its eyes, on the single portraits as on the group.
struct Photo {
    QString path;
    QList<Labelled> faces;
    double eyeTolerance;  // in eye distances
    double faceReach;     // half the side of the square around the eyes a retouch stays in
    // Saved with the faces retouched and zoomed to 100%: the portraits. The group's 24 MP at
    // full resolution (its face pass above all) would cost minutes in the sanitizer build.
    bool atFullResolution;
};

// The labelled eyes of the group's six people, in the pixels of the group made `scale` times
// its size.
QList<Labelled> groupLabels(double scale) {
    QList<Labelled> faces;
    for (const fixtures::GroupFace& f : fixtures::mixedGroupFaces())
        faces << Labelled{QPointF(f.eyes[0], f.eyes[1]) * scale, QPointF(f.eyes[2], f.eyes[3]) * scale};
    return faces;
}

// The smiling bundle portrait (675 x 675, eyes of photos.tsv) at `side` pixels.
Photo portraitAt(const QString& folder, int side) {
    const std::string source =
        fromEnv("VM_SOURCE_DIR").toStdString() + "/../shared/facedata/photos/lon_smiling_front_008_08.jpg";
    io::DecodeOptions o;
    o.previewSize = 0;
    io::DecodeResult decoded;
    io::ImageBuffer sized;
    if (!io::decodeImage(source, o, decoded) ||
        !io::resampleImage(decoded.full, side, side, io::Filter::Cubic, sized))
        return {};
    const std::string path = QString(folder + "/portrait%1.jpg").arg(side).toStdString();
    vmsys::codecs::Frame frame;
    frame.width = uint32_t(sized.width);
    frame.height = uint32_t(sized.height);
    for (int32_t y = 0; y < sized.height; ++y)
        frame.pixels.insert(frame.pixels.end(), sized.row(y), sized.row(y) + size_t(sized.width) * 3);
    if (!fixtures::writeImage(path, vmsys::codecs::ContainerFormat::Jpeg, frame, {}, 0.95f)) return {};
    const double k = side / 675.0;
    return {QString::fromStdString(path),
            {{QPointF(284.3 * k, 317.5 * k), QPointF(393.6 * k, 326.2 * k)}},
            0.2,
            1.6,
            true};
}

// The group of four smiles and two closed mouths, with sensor noise.
Photo group() {
    return Photo{QString::fromStdString(fixtures::mixedGroupPhoto()), groupLabels(1.0), 0.2, 2.5, false};
}

double distance(QPointF a, QPointF b) {
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

// Every labelled face is found and nothing else (no box on a neck or collar): a face box
// holds the middle of its labelled eyes, and that face's eye marks lie within the photo's
// tolerance of them. (Marks in another frame than the photo's lie many eye distances off.)
void expectFacesOnTheLabels(const QList<VMR_FACE>& found, const Photo& photo, const char* when) {
    SCOPED_TRACE(when);
    ASSERT_EQ(found.size(), photo.faces.size());
    for (const Labelled& label : photo.faces) {
        const QPointF middle = (label.left + label.right) / 2;
        const VMR_FACE* face = nullptr;
        for (const VMR_FACE& f : found)
            if (QRectF(f.x, f.y, f.width, f.height).contains(middle)) face = &f;
        ASSERT_TRUE(face) << "no face box around the eyes labelled at " << middle.x() << "," << middle.y();
        const double tolerance = photo.eyeTolerance * label.distance();
        EXPECT_LE(distance(QPointF(face->eye1X, face->eye1Y), label.left), tolerance)
            << "left eye " << face->eye1X << "," << face->eye1Y << " label " << label.left.x() << ","
            << label.left.y();
        EXPECT_LE(distance(QPointF(face->eye2X, face->eye2Y), label.right), tolerance)
            << "right eye " << face->eye2X << "," << face->eye2Y << " label " << label.right.x() << ","
            << label.right.y();
    }
}

QList<VMR_FACE> facesOf(const SFBFacesModel& model) {
    QList<VMR_FACE> out;
    for (const SFBFace& f : model.faces()) out << f.face;
    return out;
}

QList<VMR_FACE> platformFaces(QVMRPlatform* platform) {
    QList<VMR_FACE> out;
    VMR_FACE* list = nullptr;
    int count = 0;
    if (platform && platform->faces(&list, &count) == 0)
        for (int i = 0; i < count; ++i) out << list[i];
    return out;
}

// A manual face started on each labelled face's left eye is refused there.
void expectClicksOnFacesRefused(SFBFacesModel& model, const QList<Labelled>& labels, const char* when) {
    SCOPED_TRACE(when);
    model.startFaceCreation();
    const int id = model.currentFaceId();
    for (const Labelled& label : labels)
        EXPECT_EQ(model.addEye(VMR_POINT{int(label.left.x()), int(label.left.y())}), 2)
            << "a click at " << label.left.x() << "," << label.left.y();
    model.endFaceCreation(id, false);
}

// The mean colour of the square of side `side` around `centre`.
QColor meanColour(const QImage& image, QPointF centre, double side) {
    const QRect r =
        QRectF(centre - QPointF(side / 2, side / 2), QSizeF(side, side)).toRect().intersected(image.rect());
    double sum[3] = {0, 0, 0};
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb c = image.pixel(x, y);
            sum[0] += qRed(c), sum[1] += qGreen(c), sum[2] += qBlue(c);
        }
    const double n = std::max(1, r.width() * r.height());
    return QColor(int(sum[0] / n), int(sum[1] / n), int(sum[2] / n));
}

// Each thumbnail of the face list shows a labelled face: its middle has the colour of the
// middle of that face (the nose, half an eye distance below the eyes, where a face box
// made from the eyes is centred), not of the background beside it.
void expectThumbnailsOnFaces(FaceSelectionWidget& panel, const QImage& preview, double fullWidth,
                             const QList<Labelled>& labels) {
    const double s = preview.width() / fullWidth;
    QList<QColor> middles;
    for (const Labelled& label : labels)
        middles << meanColour(preview,
                              ((label.left + label.right) / 2 + QPointF(0, 0.5 * label.distance())) * s,
                              0.4 * label.distance() * s);
    ASSERT_EQ(panel.faceListWidget->count(), labels.size());
    for (int i = 0; i < panel.faceListWidget->count(); ++i) {
        const QImage thumb = panel.faceListWidget->item(i)->icon().pixmap(QSize(80, 80)).toImage();
        const QColor middle =
            meanColour(thumb, QPointF(thumb.width(), thumb.height()) / 2, thumb.width() * 0.4 / 2.2);
        int best = 1000;
        for (const QColor& m : middles)
            best = std::min(best, std::abs(m.red() - middle.red()) + std::abs(m.green() - middle.green()) +
                                      std::abs(m.blue() - middle.blue()));
        EXPECT_LT(best, 45) << "thumbnail " << i << " shows " << middle.name().toStdString();
    }
}

// Face tools alone: eye enhancement at `level`, nothing else.
QVMRParams eyesOnly(int level) {
    QVMRParams params;
    VMRParams& b = params.block(0);
    facetest::faceToolsOnlyAllOff(b);
    b.fbEyeEnhanceOn = level > 0;
    b.fbEyeEnhance = level;
    return params;
}

// The full-resolution pixels of a file as the platform decodes it.
QImage decoded(const QString& path) {
    io::DecodeOptions o;
    o.previewSize = 0;
    io::DecodeResult result;
    if (!io::decodeImage(path.toStdString(), o, result)) return {};
    QImage out(result.full.width, result.full.height, QImage::Format_RGB888);
    for (int y = 0; y < out.height(); ++y)
        std::memcpy(out.scanLine(y), result.full.row(y), size_t(out.width()) * 3);
    return out;
}

// Saves the photo as the save task does (the document's faces handed over), as a TIFF.
QImage savedWith(const QString& source, const QString& target, const QVMRParams& params,
                 const QList<VMR_FACE>& faces) {
    QVMRPlatform platform(0);
    if (platform.save(source, target, params, nullptr, nullptr, nullptr, nullptr, nullptr, faces) != 0)
        return {};
    return decoded(target);
}

// A save with the document's faces (as the save task hands them over) and eye enhancement
// changes no pixel away from the labelled faces.
void expectSaveRetouchesTheFacesAlone(const Photo& photo, const QList<VMR_FACE>& faces,
                                      const QString& target) {
    // Without a face tool the saved pixels are the decoded ones.
    const QImage plain = decoded(photo.path);
    const QImage retouched = savedWith(photo.path, target, eyesOnly(100), faces);
    ASSERT_FALSE(plain.isNull());
    ASSERT_EQ(retouched.size(), plain.size());
    EXPECT_NE(retouched, plain) << "the eyes were enhanced";
    QList<QRectF> near;
    for (const Labelled& label : photo.faces) {
        const double r = photo.faceReach * label.distance();
        near << QRectF((label.left + label.right) / 2 - QPointF(r, r), QSizeF(2 * r, 2 * r));
    }
    int outside = 0;
    for (int y = 0; y < plain.height(); ++y) {
        const uchar* a = plain.constScanLine(y);
        const uchar* b = retouched.constScanLine(y);
        for (int x = 0; x < plain.width(); ++x) {
            if (std::memcmp(a + 3 * x, b + 3 * x, 3) == 0) continue;
            bool inFace = false;
            for (const QRectF& r : near) inFace = inFace || r.contains(x, y);
            outside += !inFace;
        }
    }
    EXPECT_EQ(outside, 0);
}

TEST(FacesOnPhotos, MarksThumbnailsClicksAndSavesFollowTheFaces) {
    Environment::setAppName("Velmora Test");
    Environment::setPluginFolder(fromEnv("VM_PLUGIN_DIR"));
    const QString folder = fromEnv("TEST_TMPDIR");
    QList<Photo> photos;
    // The sanitizer run takes the smallest and the largest portrait; Release every size.
    for (int side : {675, 1200, 2000, 3000})
        if (!kVmSanitizedBuild || side == 675 || side == 3000) photos << portraitAt(folder, side);
    photos << group();
    for (const Photo& photo : photos) {
        SCOPED_TRACE(photo.path.toStdString());
        ASSERT_FALSE(photo.path.isEmpty());
        ImageLoader loader(true);
        auto image = SharedVmrImage::create(photo.path);
        image->setVisibilityStatus(Shown);
        const QFuture<void> loading = loader.load(image);
        ASSERT_TRUE(waitLong([&] { return loading.isFinished(); }));
        ASSERT_TRUE(image->sfbFacesModel());
        SFBFacesModel& model = *image->sfbFacesModel();
        expectFacesOnTheLabels(facesOf(model), photo, "preview");

        FaceSelectionWidget panel;
        panel.show();
        panel.setFacesModel(&model);
        QImage preview;
        ASSERT_EQ(image->platform()->image(preview, true, true), 0);
        expectThumbnailsOnFaces(panel, preview, image->fullResSize().width(), photo.faces);
        expectClicksOnFacesRefused(model, photo.faces, "preview");

        // Reset Faces finds them again.
        model.resetFaces();
        expectFacesOnTheLabels(facesOf(model), photo, "after Reset Faces");
        if (photo.atFullResolution) {
            expectSaveRetouchesTheFacesAlone(photo, image->sfbFaces(), folder + "/retouched.tif");
            // Zoomed to 100%: the full-resolution platform takes over and finds the faces
            // at full resolution; the list keeps refusing clicks on them.
            image->setShouldComputeFullRes(true);
            ASSERT_TRUE(waitLong([&] { return image->availableImages().testFlag(FullResCorrected); }));
            expectFacesOnTheLabels(platformFaces(image->platform()), photo, "full resolution");
            expectClicksOnFacesRefused(model, photo.faces, "full resolution");
        }

        // Unloaded and loaded again, as paging through photos does: the document's faces go
        // back to the new preview platform, which keeps them in its own frame.
        const QFuture<void> paged = loader.unload(image);
        ASSERT_TRUE(waitLong([&] { return paged.isFinished(); }));
        const QFuture<void> again = loader.load(image);
        ASSERT_TRUE(waitLong([&] { return again.isFinished(); }));
        expectFacesOnTheLabels(platformFaces(image->platform()), photo, "loaded again");

        unloadAndSettle(loader, image);
    }
}

// The group with other amounts of sensor noise, as the editor opens it (and once zoomed to
// 100%): on several of them the detector fires on face 3's neck, with a box as large as the
// face's or a scale step larger, or one just clear of its chin. Only the six people are
// found. (The eyes are the main test's: the tolerance here only asks for a face's own eyes.)
TEST(FacesOnPhotos, NoFaceOnANeckOfTheGroupAtOtherNoise) {
    Environment::setAppName("Velmora Test");
    Environment::setPluginFolder(fromEnv("VM_PLUGIN_DIR"));
    // Noise 7 at full resolution: face 3's eye points lie on its temple, off the neck box.
    const struct {
        double sigma;
        bool fullResolution;
    } cases[] = {{7.0, true}, {4.0, false}, {6.0, false}, {12.0, false}};
    for (std::size_t level = 0; level < rowsToRun(cases); ++level) {
        const auto& [sigma, fullResolution] = cases[level];
        SCOPED_TRACE(sigma);
        Photo photo{QString::fromStdString(fixtures::mixedGroupPhoto(sigma)), {}, 1.0, 2.5, false};
        ASSERT_FALSE(photo.path.isEmpty());
        photo.faces = groupLabels(1.0);
        ImageLoader loader(true);
        auto image = SharedVmrImage::create(photo.path);
        image->setVisibilityStatus(Shown);
        const QFuture<void> loading = loader.load(image);
        ASSERT_TRUE(waitLong([&] { return loading.isFinished(); }));
        ASSERT_TRUE(image->sfbFacesModel());
        expectFacesOnTheLabels(facesOf(*image->sfbFacesModel()), photo, "preview");
        if (fullResolution) {
            image->setShouldComputeFullRes(true);
            ASSERT_TRUE(waitLong([&] { return image->availableImages().testFlag(FullResCorrected); }));
            expectFacesOnTheLabels(platformFaces(image->platform()), photo, "full resolution");
        }
        unloadAndSettle(loader, image);
    }
}

// The group made smaller, as the editor opens it (shrunk by the platform's cubic filter or by
// Lanczos, as photo tools do): its preview holds faces of 190-280 px. At 4500 px face 5 comes
// in a box reported as a profile, where the eye pair search once put one point on the bridge of
// its nose and the other beside its head. Six faces, every eye point on its own eye.
TEST(FacesOnPhotos, TheGroupMadeSmallerKeepsEachEyePointOnItsEye) {
    Environment::setAppName("Velmora Test");
    Environment::setPluginFolder(fromEnv("VM_PLUGIN_DIR"));
    // The first row is where the pair search once went wrong; in the last the detector's box
    // is a profile's beside the face, holding the near eye with the far one just outside it.
    const struct {
        int32_t width;
        fixtures::Shrink shrink;
    } cases[] = {{4500, fixtures::Shrink::Cubic}, {3000, fixtures::Shrink::Lanczos}, {3000, fixtures::Shrink::Cubic}};
    for (std::size_t row = 0; row < rowsToRun(cases); ++row) {
        const auto& [width, shrink] = cases[row];
        SCOPED_TRACE(width);
        SCOPED_TRACE(shrink == fixtures::Shrink::Lanczos ? "Lanczos" : "cubic");
        Photo photo{QString::fromStdString(fixtures::mixedGroupPhotoAt(width, shrink)), {}, 0.25, 2.5, false};
        ASSERT_FALSE(photo.path.isEmpty());
        photo.faces = groupLabels(width / 6000.0);
        ImageLoader loader(true);
        auto image = SharedVmrImage::create(photo.path);
        image->setVisibilityStatus(Shown);
        const QFuture<void> loading = loader.load(image);
        ASSERT_TRUE(waitLong([&] { return loading.isFinished(); }));
        ASSERT_TRUE(image->sfbFacesModel());
        expectFacesOnTheLabels(facesOf(*image->sfbFacesModel()), photo, "preview");
        unloadAndSettle(loader, image);
    }
}

}  // namespace
