// The facade over the real platform: the no-image answer before an open, a small JPEG
// described through the facade, progress delivered on the receiver's thread, and
// destruction with background work pending.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <cstdlib>
#include <memory>

#include "vmplat/qt/QVMRPlatform.h"
#include "vmsys/metadata.h"

namespace {

// getenv returns null for a variable that is not set, and the fallback keeps that null out of the
// conversion. The message in the first test prints this folder when no library was found in it.
QString pluginFolder() {
    const char* dir = std::getenv("VM_PLUGIN_DIR");
    return QString::fromUtf8(dir ? dir : "");
}

// A library that cannot be loaded shows up as a null platform() on a facade that still exists,
// which is why the tests assert platform() before they go on. The unique_ptr lets a test choose
// when the facade is destroyed.
std::unique_ptr<QVMRPlatform> makeFacade(int flags = 0) {
    return std::make_unique<QVMRPlatform>("Velmora Test", pluginFolder(), QDir::tempPath(),
                                          QDir::tempPath() + "/vm-no-looks", flags);
}

// A 64 x 48 JPEG: red left half, blue right half.
QString writePhoto(const QTemporaryDir& dir) {
    QImage im(64, 48, QImage::Format_RGB888);
    for (int y = 0; y < im.height(); ++y)
        for (int x = 0; x < im.width(); ++x)
            im.setPixel(x, y, x < 32 ? qRgb(220, 30, 30) : qRgb(30, 30, 220));
    const QString path = dir.filePath("photo.jpg");
    // A gtest ASSERT needs a function that returns void, so failure is reported through an empty
    // path, and SetUp turns that into a fatal failure.
    if (!im.save(path, "JPEG", 95)) return QString();
    return path;
}

// Records the progress it receives and the thread it received it on.
class ProgressProbe : public QObject {
    Q_OBJECT
public:
    QList<QPair<int, int>> steps;
    // Stays set once a single call came in on the wrong thread, so one check at the end covers all
    // the deliveries.
    bool wrongThread = false;
public slots:
    // thread() is the thread this object belongs to. The facade's signal may be emitted by a
    // worker, and Qt's automatic connection then queues the call to the receiver's thread. The
    // plain list needs no lock as long as that holds.
    void onProgress(int current, int total) {
        if (QThread::currentThread() != thread()) wrongThread = true;
        steps.append({current, total});
        // The comparison is >= because a step may exceed the total, as 11 of 10 does in the
        // callback test below. finished may therefore be emitted more than once.
        if (current >= total) emit finished();
    }
signals:
    void finished();
};

// Each test gets its own folder and photo. A fatal failure in SetUp skips the test body, so the
// bodies can rely on the photo being there. Facades are locals of the bodies and are gone before
// the folder is removed.
class FacadeOverPlatform : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        photo = writePhoto(dir);
        ASSERT_FALSE(photo.isEmpty()) << "the JPEG writer plug-in is missing";
    }
    QTemporaryDir dir;
    QString photo;
};

TEST_F(FacadeOverPlatform, BeforeAnOpenTheImageOperationsAnswerMinusThree) {
    auto f = makeFacade();
    ASSERT_NE(f->platform(), nullptr) << "no library in " << pluginFolder().toStdString();
    EXPECT_FALSE(f->hasImage());
    EXPECT_EQ(f->fullImageSize(), QSize(0, 0));
    VMR_FACE* list = nullptr;
    const void* rects = nullptr;
    int count = 0;
    std::uint8_t table[1024];
    EXPECT_EQ(f->faces(&list, &count), QVMRPlatform::kNoImage);
    EXPECT_EQ(f->engineFaceRects(&rects, &count), QVMRPlatform::kNoImage);
    EXPECT_EQ(f->histogram(table, nullptr, false), QVMRPlatform::kNoImage);
    QImage im;
    EXPECT_NE(f->image(im, true, false), 0);
    EXPECT_TRUE(im.isNull());
    // A file that cannot be decoded leaves it without an image.
    EXPECT_EQ(f->open(dir.filePath("missing.jpg"), 1200, nullptr, nullptr, {}), -1);
    // The failed open must leave the facade in the same state as before any open: still the
    // no-image answer, not a half-open one.
    EXPECT_EQ(f->faces(&list, &count), QVMRPlatform::kNoImage);
}

// The preview size limits the longer side and does not enlarge: 1200 leaves 64 x 48 as it is, and
// 32 gives 32 x 24.
TEST_F(FacadeOverPlatform, OpenedJpegIsDescribedThroughTheFacade) {
    struct Case {
        int flags;
        int previewSize;
        QSize full, preview;
    };
    const Case cases[] = {
        {0, 1200, QSize(64, 48), QSize(64, 48)},
        {0, 32, QSize(64, 48), QSize(32, 24)},
        // Low resolution: full-resolution requests get the preview.
        {QVMRPlatform::kLowResolution, 32, QSize(32, 24), QSize(32, 24)},
    };
    for (const Case& c : cases) {
        // Flags and preview size are packed into one number to label the case, so flags 0 with
        // size 32 show as 32.
        SCOPED_TRACE(c.flags * 10000 + c.previewSize);
        auto f = makeFacade(c.flags);
        ASSERT_NE(f->platform(), nullptr);
        ASSERT_EQ(f->open(photo, c.previewSize, nullptr, nullptr, {}), 0);
        EXPECT_TRUE(f->hasImage());
        EXPECT_EQ(f->fullImageSize(), c.full);
        EXPECT_EQ(f->lowResImageSize(), c.preview);
        int w = 0, h = 0;
        // Starts as true, so the false checked below must have been written by the call.
        bool raw = true;
        EXPECT_EQ(f->imageInfo(&raw, nullptr, nullptr, &w, &h), 0);
        EXPECT_FALSE(raw);
        // imageInfo gives the size of the photo itself, 64 x 48, even in the low-resolution case
        // where fullImageSize answers 32 x 24.
        EXPECT_EQ(QSize(w, h), QSize(64, 48));
        for (bool full : {false, true}) {
            QImage im;
            ASSERT_EQ(f->image(im, true, full), 0);
            EXPECT_EQ(im.size(), full ? c.full : c.preview);
            EXPECT_EQ(im.text("owned"), "app");  // decoded images are blue-first
            // Red on the left, blue on the right: red and blue are not swapped.
            const QRgb left = im.pixel(im.width() / 4, im.height() / 2);
            const QRgb right = im.pixel(im.width() * 3 / 4, im.height() / 2);
            // The probes lie in the middle of each half, at x = 8 and x = 24 for a width of 32.
            // JPEG is lossy, so the stored 220 and 30 are checked with wide margins.
            EXPECT_GT(qRed(left), 180);
            EXPECT_LT(qBlue(left), 80);
            EXPECT_GT(qBlue(right), 180);
            EXPECT_LT(qRed(right), 80);
        }
        std::uint8_t table[1024] = {};
        EXPECT_EQ(f->histogram(table, nullptr, true), 0);
        VMR_FACE* list = nullptr;
        int count = 0;
        // Which status the face query gives is left open; the point is that it gets past the
        // no-image check.
        EXPECT_NE(f->faces(&list, &count), QVMRPlatform::kNoImage);
    }
}

TEST_F(FacadeOverPlatform, ProgressArrivesOnTheReceiversThreadAndEndsAtTheTotal) {
    auto f = makeFacade();
    ASSERT_NE(f->platform(), nullptr);
    ASSERT_EQ(f->open(photo, 1200, nullptr, nullptr, {}), 0);
    ProgressProbe probe;
    // Connected before applyAsync, and the spy is set up before it too. A later connection could
    // miss the first step, which is expected to be 0.
    QObject::connect(f.get(), &QVMRPlatform::progress, &probe, &ProgressProbe::onProgress);
    QSignalSpy done(&probe, &ProgressProbe::finished);
    QVMRParams params;
    ASSERT_EQ(f->applyAsync(params), 0);
    // wait() returns on the next emission, so finished having arrived already would make it run
    // into the 20 second limit. The count is therefore looked at first. wait() also runs the event
    // loop that delivers the queued steps.
    ASSERT_TRUE(done.count() > 0 || done.wait(20000));
    EXPECT_FALSE(probe.wrongThread);
    ASSERT_FALSE(probe.steps.isEmpty());
    const int total = probe.steps.first().second;
    EXPECT_GT(total, 0);
    EXPECT_EQ(probe.steps.first().first, 0);
    EXPECT_GE(probe.steps.last().first, total);
    // Steps may repeat a value but must not go back, which would show progress of different runs
    // mixed or delivered out of order.
    for (int i = 1; i < probe.steps.size(); ++i) EXPECT_GE(probe.steps[i].first, probe.steps[i - 1].first);
}

// The context pointer is the facade that emits. The false result tells the caller to carry on, and
// 11 of 10 is passed through without being clamped. A null context emits nothing, hence two
// recorded signals after three calls.
TEST(FacadeProgressCallback, EmitsOnTheContextAndNeverCancels) {
    QVMRPlatform f(nullptr, QVMRPlatform::Ownership::Adopt);
    QSignalSpy spy(&f, &QVMRPlatform::progress);
    EXPECT_FALSE(QVMRPlatform::progressCallback(3, 10, &f));
    EXPECT_FALSE(QVMRPlatform::progressCallback(11, 10, &f));
    EXPECT_FALSE(QVMRPlatform::progressCallback(1, 1, nullptr));
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy[0][0].toInt(), 3);
    EXPECT_EQ(spy[0][1].toInt(), 10);
    EXPECT_EQ(spy[1][0].toInt(), 11);
}

TEST_F(FacadeOverPlatform, DestructionWithWorkPendingStopsTheWorkers) {
    struct Case {
        const char* name;
        int applies;
        bool connectReceiver;
    };
    const Case cases[] = {
        {"right after the open", 0, false},
        {"one apply running", 1, true},
        {"queued applies replacing each other", 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the inner scope so that it outlives the facade: steps already queued
        // for it can still be delivered once the facade is gone.
        ProgressProbe probe;
        {
            auto f = makeFacade();
            ASSERT_NE(f->platform(), nullptr);
            if (c.connectReceiver)
                QObject::connect(f.get(), &QVMRPlatform::progress, &probe, &ProgressProbe::onProgress);
            ASSERT_EQ(f->open(photo, 1200, nullptr, nullptr, {}), 0);
            QVMRParams params;
            for (int i = 0; i < c.applies; ++i) {
                // Each round changes the strength, from 0 up to 4, so successive applies ask for
                // different results while earlier work may still be running. Leaving the scope
                // then destroys the facade without waiting; a hang or crash there is what this
                // test would expose.
                params.block(0).strength = i;
                f->applyAsync(params);
            }
        }
        // Progress queued before the destruction still reaches the living receiver.
        QCoreApplication::processEvents();
        EXPECT_FALSE(probe.wrongThread);
    }
}

// The clone is made with flags of its own, so the same open photo is seen at low resolution
// through it while the first facade was made with no flags.
TEST_F(FacadeOverPlatform, CloneWorksOnTheSameImageAndOutlivesNothingItNeeds) {
    auto f = makeFacade();
    ASSERT_NE(f->platform(), nullptr);
    ASSERT_EQ(f->open(photo, 32, nullptr, nullptr, {}), 0);
    std::unique_ptr<QVMRPlatform> low(f->clone(QVMRPlatform::kLowResolution));
    ASSERT_NE(low->platform(), nullptr);
    EXPECT_EQ(low->parent(), nullptr);
    EXPECT_TRUE(low->hasImage());
    EXPECT_EQ(low->fullImageSize(), QSize(32, 24));  // low resolution: the preview
    // The original goes before the clone is asked for pixels, so the clone must keep whatever it
    // needs of the image alive by itself.
    f.reset();
    QImage im;
    EXPECT_EQ(low->image(im, true, false), 0);
    EXPECT_EQ(im.size(), QSize(32, 24));
}

TEST_F(FacadeOverPlatform, ThumbnailOfAPhotoFitsTheBox) {
    auto f = makeFacade(QVMRPlatform::kLowResolution | QVMRPlatform::kSkipFullResolution);
    ASSERT_NE(f->platform(), nullptr);
    QImage im;
    // There is no open before this: a thumbnail is made straight from the path. 64 x 48 scaled
    // into 16 x 16 gives 16 x 12, with the colour edge at x = 8 between the two probes.
    ASSERT_EQ(f->thumbnail(im, photo, QSize(16, 16)), 0);
    EXPECT_EQ(im.size(), QSize(16, 12));
    EXPECT_EQ(im.text("owned"), "app");
    EXPECT_GT(qRed(im.pixel(3, 6)), 180);  // red stays on the left
    EXPECT_GT(qBlue(im.pixel(12, 6)), 180);
    EXPECT_NE(f->thumbnail(im, dir.filePath("missing.jpg"), QSize(16, 16)), 0);
    // The image held a good thumbnail until now, so null means that the failed call cleared it.
    EXPECT_TRUE(im.isNull());
}

// Upright, the second and third photos are 1200 x 1600. In a 94 x 94 box that gives 70.5 x 94,
// stored as 70 x 94; in a 200 x 60 box the height decides and the width is 1200 * 60 / 1600 = 45.
TEST_F(FacadeOverPlatform, ThumbnailOfALargeJpegFitsTheBoxUpright) {
    // 1600 x 1200 stored, red left half and blue right half; the second copy is stored on
    // its side (EXIF orientation 6), so upright its red half is on top.
    struct Case {
        const char* name;
        int orientation;
        QSize box, size;
        QPoint red, blue;
    };
    const Case cases[] = {
        {"wide.jpg", 1, QSize(94, 94), QSize(94, 70), QPoint(10, 35), QPoint(84, 35)},
        {"turned.jpg", 6, QSize(94, 94), QSize(70, 94), QPoint(35, 10), QPoint(35, 84)},
        {"turned_box.jpg", 6, QSize(200, 60), QSize(45, 60), QPoint(22, 5), QPoint(22, 55)},
    };
    auto f = makeFacade(QVMRPlatform::kLowResolution | QVMRPlatform::kSkipFullResolution);
    ASSERT_NE(f->platform(), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage source(1600, 1200, QImage::Format_RGB888);
        for (int y = 0; y < source.height(); ++y)
            for (int x = 0; x < source.width(); ++x)
                source.setPixel(x, y, x < 800 ? qRgb(220, 30, 30) : qRgb(30, 30, 220));
        const QString path = dir.filePath(c.name);
        ASSERT_TRUE(source.save(path, "JPEG", 95));
        // The tag goes into the finished file, so the file must be saved first. Orientation 1
        // means already upright and needs no tag.
        if (c.orientation != 1) {
            vmsys::metadata::MetadataEdit edit;
            edit.orientation = static_cast<std::uint16_t>(c.orientation);
            ASSERT_TRUE(vmsys::metadata::writeTargetMetadata(path.toStdString(), edit));
        }
        QImage im;
        ASSERT_EQ(f->thumbnail(im, path, c.box), 0);
        EXPECT_EQ(im.size(), c.size);
        EXPECT_GT(qRed(im.pixel(c.red)), 180);
        EXPECT_LT(qBlue(im.pixel(c.red)), 80);
        EXPECT_GT(qBlue(im.pixel(c.blue)), 180);
        EXPECT_LT(qRed(im.pixel(c.blue)), 80);
    }
}

TEST_F(FacadeOverPlatform, LayerMasksAreRedAndBlueOverlaysOf128OnTheShorterSide) {
    auto f = makeFacade();
    ASSERT_NE(f->platform(), nullptr);
    QVMRParams params;
    params.setExtraLayersUsed(true);  // else the graduated-filter masks count as none
    for (int layer : {1, 2}) {
        // The defaults are assigned first because they overwrite the whole mask; the type and size
        // set after them would otherwise be lost.
        params.mask(layer) = LayerMask::defaults();
        params.mask(layer).type = MaskRadial;
        params.mask(layer).width = 0.5f;
        params.mask(layer).height = 0.5f;
    }
    QImage a, b;
    ASSERT_EQ(f->layerMaskImages(a, b, 1, 2, QSize(400, 200), params), 0);
    EXPECT_EQ(qMin(a.width(), a.height()), 128);
    EXPECT_EQ(a.size(), b.size());
    // Pixels where red beats blue, and where blue beats red.
    auto tally = [](const QImage& im) {
        // Pixels whose red and blue are equal, such as fully transparent ones, count on neither
        // side. The zero counts below therefore mean that no pixel leans to the wrong colour,
        // however much of the mask is empty.
        QPair<int, int> n{0, 0};
        for (int y = 0; y < im.height(); ++y)
            for (int x = 0; x < im.width(); ++x) {
                const QRgb p = im.pixel(x, y);
                if (qRed(p) > qBlue(p)) ++n.first;
                if (qBlue(p) > qRed(p)) ++n.second;
            }
        return n;
    };
    const QPair<int, int> ta = tally(a), tb = tally(b);
    EXPECT_GT(ta.first, 0);
    EXPECT_EQ(ta.second, 0);
    EXPECT_EQ(tb.first, 0);
    EXPECT_GT(tb.second, 0);
    // Optional output for looking at the masks by eye; the result of the test does not depend on
    // it.
    if (const char* out = std::getenv("VM_FACADE_DUMP")) {
        a.save(QString::fromUtf8(out) + "/mask_a.png");
        b.save(QString::fromUtf8(out) + "/mask_b.png");
    }
    // Equal layer numbers are refused and leave both images null.
    EXPECT_EQ(f->layerMaskImages(a, b, 1, 1, QSize(400, 200), params), -1);
    // Both images were filled by the call above, so null here shows that the refusal cleared them
    // and left no old masks behind.
    EXPECT_TRUE(a.isNull());
    EXPECT_TRUE(b.isNull());
}

}  // namespace

#include "facade_platform_test.moc"
