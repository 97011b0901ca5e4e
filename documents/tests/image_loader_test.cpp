// The loader's load and unload chains on real files: opens reused or cancelled, unloads
// that wait for running work, the unload queue, failed opens and upgrades, real photos
// at both resolutions, and a RAW reload that keeps the old pixels on screen.
#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>

#include "loader_support.h"

using namespace loadertest;

namespace {

// Runs the loader against scripted platforms that count opens and can hold them or make them fail.
// A test starts a load, an unload or a wish for full resolution, waits for the future or polls a
// condition, then compares the image's status and renderings with the script's counters. Timing is
// forced, not hoped for: either the script holds an open that has begun, or the only pool thread
// is kept busy so that an open stays queued. Whatever is held must be let go before waiting for
// work that depends on it. Images made through the fixture are remembered and unloaded at the end.
class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        useBuildEnvironment();
        ASSERT_TRUE(dir.isValid());
        script = std::make_shared<Script>();
        loader = std::make_unique<ImageLoader>(true);
        loader->setPlatformFactory(instrumentedFactory(script));
    }
    // The order matters: held workers are let go first, because an unload waits for running work
    // and would otherwise never finish. The pool and the posted events are drained while the
    // loader still exists, and only then is it destroyed.
    void TearDown() override {
        script->holdOpens = false;
        script->holdPreviewApplies = false;
        // Clearing the flags does not wake a worker that already waits on a semaphore, so permits
        // are handed out too, in case a failed assertion left the test before its own release.
        for (int i = 0; i < 8; ++i) {
            script->openRelease.release();
            script->applyRelease.release();
        }
        // Some tests have unloaded their images already, or loaded them with another loader. Such
        // an unload has nothing left to do but must still finish.
        for (const SharedVmrImage& image : images) EXPECT_TRUE(waitFor(loader->unload(image)));
        QThreadPool::globalInstance()->waitForDone();
        drainPostedEvents();
        loader.reset();
        // Objects given to deleteLater() are not freed by ordinary event processing outside a
        // running event loop, so their deletion events are sent explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The global pool outlives the test, and a limit of one thread set by a test would slow or
        // block the ones after it.
        QThreadPool::globalInstance()->setMaxThreadCount(QThread::idealThreadCount());
    }

    // Only creates and registers the image; nothing is opened yet. The priority is set before any
    // load so that it is in place when the open is queued.
    SharedVmrImage makeImage(const QString& path, int priority = 0) {
        auto image = SharedVmrImage::create(path);
        image->setLoadPriority(priority);
        images.append(image);
        return image;
    }
    // Uses EXPECT because a fatal gtest assertion cannot be used in a function that returns a
    // value. A caller therefore gets the image even when the load failed.
    SharedVmrImage loadedImage(const QString& path) {
        SharedVmrImage image = makeImage(path);
        EXPECT_TRUE(waitFor(loader->load(image)));
        EXPECT_EQ(image->loadStatus(), Loaded);
        return image;
    }
    QString rocket() const { return fixturePhoto("rocket.jpg"); }
    // The spy keeps one argument list per emission, oldest first, so the result is the exact
    // sequence of statuses since the spy was created.
    static QList<LoadStatus> statuses(const QSignalSpy& spy) {
        QList<LoadStatus> out;
        for (const QList<QVariant>& args : spy) out.append(args.at(0).value<LoadStatus>());
        return out;
    }

    QTemporaryDir dir;
    std::shared_ptr<Script> script;
    std::unique_ptr<ImageLoader> loader;
    QList<SharedVmrImage> images;
};

TEST_F(LoaderTest, LoadTwiceOpensOnceAndReturnsTheSameFuture) {
    SharedVmrImage image = makeImage(rocket());
    const QFuture<void> first = loader->load(image);
    const QFuture<void> second = loader->load(image);
    // QFuture compares equal only when both sides share the same state, so this proves that the
    // second call joined the first load and did not start one that merely ended alike.
    EXPECT_TRUE(first == second);
    ASSERT_TRUE(waitFor(first));
    EXPECT_FALSE(first.isCanceled());
    EXPECT_EQ(script->opens[Script::Preview].load(), 1);
    EXPECT_EQ(image->loadStatus(), Loaded);
    EXPECT_TRUE(loader->loadedImages().contains(image));
    ASSERT_NE(image->imageModel(), nullptr);
    ASSERT_NE(image->sfbFacesModel(), nullptr);
    // Compares pointers: the faces model must refer to the image's own model, not to an equal one,
    // or a later crop or size change would not reach it.
    EXPECT_EQ(image->sfbFacesModel()->imageModel(), image->imageModel());

    // Loaded and not pending: a third load opens nothing.
    ASSERT_TRUE(waitFor(loader->load(image)));
    EXPECT_EQ(script->opens[Script::Preview].load(), 1);
}

TEST_F(LoaderTest, LoadDuringAnUnloadWaitsForItAndOpensAgain) {
    SharedVmrImage image = loadedImage(rocket());
    QSignalSpy changes(image.data(), &VmrImage::requestLoadStatusChange);
    const QFuture<void> unloading = loader->unload(image);
    // There is no wait between the two calls, so the load is requested while the unload is still
    // under way and has to be chained behind it.
    const QFuture<void> loading = loader->load(image);
    ASSERT_TRUE(waitFor(loading));
    EXPECT_TRUE(unloading.isFinished());
    EXPECT_FALSE(loading.isCanceled());
    // The first two entries come from the unload, which steps down through LowResLoaded, the last
    // two from the new load. The first load is absent because the spy was created after it.
    EXPECT_EQ(statuses(changes), (QList<LoadStatus>{LowResLoaded, Unloaded, LowResLoaded, Loaded}));
    EXPECT_EQ(script->opens[Script::Preview].load(), 2);
    EXPECT_NE(image->platform(), nullptr);
    EXPECT_TRUE(loader->loadedImages().contains(image));
}

TEST_F(LoaderTest, UnloadBeforeTheOpenStartsLeavesTheOpenUnrun) {
    // With a single pool thread and the gate occupying it, the open stays queued until the gate is
    // opened, so the unload surely comes before the open starts.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    SharedVmrImage image = makeImage(rocket());
    PoolGate gate(QThreadPool::globalInstance());
    const QFuture<void> loading = loader->load(image);
    ASSERT_TRUE(waitUntil([&] { return loader->numPendingLoads() == 1; }));
    const QFuture<void> unloading = loader->unload(image);
    // Checked while the gate is still closed: the unload itself must take the open off the count,
    // without waiting for a thread to reach it.
    EXPECT_EQ(loader->numPendingLoads(), 0);
    gate.open();
    ASSERT_TRUE(waitFor(unloading));
    EXPECT_TRUE(loading.isCanceled());
    EXPECT_EQ(script->opens[Script::Preview].load(), 0);
    // An open that is cancelled before it runs ends as LoadFailed, whereas an image whose open had
    // already begun ends as Unloaded, as the next test shows.
    EXPECT_EQ(image->loadStatus(), LoadFailed);
    EXPECT_EQ(image->platform(), nullptr);
    EXPECT_EQ(image->detector(), nullptr);
    EXPECT_FALSE(loader->loadedImages().contains(image));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The platform was created for the open although the open never ran, so it still has to be
    // freed: no opens, one release.
    EXPECT_EQ(script->released[Script::Preview].load(), 1);
}

TEST_F(LoaderTest, UnloadWhileTheOpenRunsEndsUnloadedWithThePlatformReleased) {
    SharedVmrImage image = makeImage(rocket());
    QSignalSpy changes(image.data(), &VmrImage::requestLoadStatusChange);
    script->holdOpens = true;
    const QFuture<void> loading = loader->load(image);
    // The counter reaches one only when a worker has entered the open, so from here on the open
    // can no longer be skipped.
    ASSERT_TRUE(waitUntil([&] { return script->opens[Script::Preview].load() == 1; }));
    const QFuture<void> unloading = loader->unload(image);
    script->holdOpens = false;
    script->openRelease.release();
    ASSERT_TRUE(waitFor(unloading));
    EXPECT_TRUE(loading.isFinished());
    EXPECT_FALSE(loading.isCanceled());
    // An open in progress is not aborted. The load first runs to its end (LowResLoaded, Loaded),
    // then the unload follows (LowResLoaded, Unloaded), which is also why the load's future
    // finishes without being cancelled.
    EXPECT_EQ(statuses(changes), (QList<LoadStatus>{LowResLoaded, Loaded, LowResLoaded, Unloaded}));
    EXPECT_EQ(image->platform(), nullptr);
    EXPECT_EQ(image->detector(), nullptr);
    EXPECT_EQ(image->imageModel(), nullptr);
    EXPECT_EQ(image->availableImages(), ImageTypes());
    EXPECT_FALSE(loader->loadedImages().contains(image));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(script->released[Script::Preview].load(), 1);
}

TEST_F(LoaderTest, UnloadQueueKeepsAsManyImagesAsItsCapacity) {
    struct Case {
        int capacity;
        int queued;
        int unloadedAtOnce;  // the oldest images unloaded by the last call
    };
    // A capacity of 0 unloads an image as soon as it is queued. With capacity 2, the third image
    // pushes out the first and the other two wait; two images just fill the queue and none is
    // unloaded.
    const Case cases[] = {{0, 1, 1}, {2, 3, 1}, {2, 2, 0}};
    for (const Case& c : cases) {
        // Packs both numbers into one label: 23 means capacity 2 with 3 images queued.
        SCOPED_TRACE(c.capacity * 10 + c.queued);
        loader->setUnloadQueueSize(c.capacity);
        QList<SharedVmrImage> queue;
        for (int i = 0; i < c.queued; ++i) queue.append(loadedImage(rocket()));
        for (const SharedVmrImage& image : queue) loader->queueForUnload(image);
        QThreadPool::globalInstance()->waitForDone();
        drainPostedEvents();
        ASSERT_TRUE(waitUntil([&] {
            for (int i = 0; i < c.unloadedAtOnce; ++i)
                if (queue[i]->loadStatus() != Unloaded) return false;
            return true;
        }));
        const QList<SharedVmrImage> loaded = loader->loadedImages();
        for (int i = 0; i < c.queued; ++i) {
            SCOPED_TRACE(i);
            const bool unloaded = i < c.unloadedAtOnce;
            EXPECT_EQ(queue[i]->loadStatus(), unloaded ? Unloaded : Loaded);
            // Queued images count as gone even while they are still loaded.
            EXPECT_FALSE(loaded.contains(queue[i]));
        }
        // A load takes a waiting image back out of the queue.
        if (c.unloadedAtOnce < c.queued) {
            // The newest image is the last to be pushed out, so it is still waiting whenever fewer
            // images were unloaded than queued.
            const SharedVmrImage back = queue.last();
            ASSERT_TRUE(waitFor(loader->load(back)));
            EXPECT_TRUE(loader->loadedImages().contains(back));
            EXPECT_EQ(back->loadStatus(), Loaded);
        }
        // Empties the queue for the next case, which reuses the same loader; images left waiting
        // would take up its capacity and shift which one is unloaded.
        for (const SharedVmrImage& image : queue) ASSERT_TRUE(waitFor(loader->unload(image)));
    }
}

TEST_F(LoaderTest, PendingOpensAndTheirHighestPriority) {
    EXPECT_EQ(loader->highestLoadPriority(), 0);
    EXPECT_EQ(loader->numPendingLoads(), 0);
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    PoolGate gate(QThreadPool::globalInstance());
    const SharedVmrImage low = makeImage(rocket(), -5);
    const SharedVmrImage lower = makeImage(rocket(), -7);
    QList<QFuture<void>> loads = {loader->load(low), loader->load(lower)};
    // Polled, as an open need not be in the queue yet when load() returns.
    ASSERT_TRUE(waitUntil([&] { return loader->numPendingLoads() == 2; }));
    // Zero even when every queued open has a negative priority.
    EXPECT_EQ(loader->highestLoadPriority(), 0);
    const SharedVmrImage page = makeImage(rocket(), 700);
    loads.append(loader->load(page));
    ASSERT_TRUE(waitUntil([&] { return loader->numPendingLoads() == 3; }));
    // The maximum is taken over 0, -5, -7 and 700. Once the queue is empty it falls back to 0.
    EXPECT_EQ(loader->highestLoadPriority(), 700);
    gate.open();
    for (const QFuture<void>& f : loads) ASSERT_TRUE(waitFor(f));
    EXPECT_EQ(loader->numPendingLoads(), 0);
    EXPECT_EQ(loader->highestLoadPriority(), 0);
}

TEST_F(LoaderTest, UnreadableFileFailsWithOneWarningAndOpensAgainOnTheNextLoad) {
    const QString broken = dir.filePath("broken.jpg");
    {
        // The inner scope closes the file, so its content is flushed to disk before the loader
        // opens it.
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a photo at all");
    }
    LogCapture log;
    SharedVmrImage image = makeImage(broken);
    const QFuture<void> first = loader->load(image);
    ASSERT_TRUE(waitFor(first));
    // A failed open is reported through the load status, not through the future, which finishes
    // normally. Code that waits for a load must therefore check the status as well.
    EXPECT_FALSE(first.isCanceled());
    EXPECT_EQ(image->loadStatus(), LoadFailed);
    EXPECT_EQ(image->platform(), nullptr);
    EXPECT_EQ(image->detector(), nullptr);
    // The failed image still ends its load chain and counts as loaded until unloaded.
    EXPECT_TRUE(loader->loadedImages().contains(image));
    const QString expected = QStringLiteral("vmrplatform can't load image from %1 with ret code -1")
                                 .arg(QDir::toNativeSeparators(broken));
    // Comparing the whole list also catches a repeated or additional warning. The second load
    // below adds exactly one more.
    EXPECT_EQ(log.warnings(), QStringList{expected});

    // LoadFailed does not count as already loaded, so this call opens the file again, unlike a
    // repeated load of a Loaded image.
    ASSERT_TRUE(waitFor(loader->load(image)));
    EXPECT_EQ(script->opens[Script::Preview].load(), 2);
    EXPECT_EQ(log.warnings(), (QStringList{expected, expected}));
    EXPECT_EQ(image->loadStatus(), LoadFailed);
}

TEST_F(LoaderTest, FailedUpgradeKeepsThePreviewPlatformAndRenderings) {
    SharedVmrImage image = loadedImage(rocket());
    LogCapture log;
    script->openStatus[Script::Full] = -1;
    QVMRPlatform* preview = image->platform();
    // A deep copy, so the later comparison is between pixels from before and after the attempt,
    // not between two handles to one buffer.
    const QImage shown = image->image(LowResCorrected).copy();
    image->setShouldComputeFullRes(true);
    const QString message =
        QStringLiteral("Could not upgrade platform to full res. Image=\"%1\"").arg(rocket());
    // A failed upgrade leaves the image as it was, so there is no change on it to wait for; the
    // debug message is the sign that the attempt is over.
    ASSERT_TRUE(waitUntil([&] { return log.debugs().contains(message); }));
    drainPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(script->released[Script::Full].load(), 1);
    EXPECT_EQ(image->platform(), preview);
    EXPECT_EQ(image->availableImages(), ImageTypes(LowResOriginal | LowResCorrected));
    EXPECT_EQ(image->image(LowResCorrected), shown);
    EXPECT_TRUE(image->image(FullResOriginal).isNull());

    // A later wish tries again.
    script->openStatus[Script::Full] = 0;
    // The wish is still set from the failed attempt. It is withdrawn and made again so that the
    // loader sees a new one.
    image->setShouldComputeFullRes(false);
    image->setShouldComputeFullRes(true);
    ASSERT_TRUE(waitUntil([&] { return image->availableImages().testFlag(FullResCorrected); }));
    EXPECT_EQ(script->opens[Script::Full].load(), 2);
}

TEST_F(LoaderTest, SecondWishBeforeTheUpgradeEndsChainsASecondUpgrade) {
    SharedVmrImage image = loadedImage(rocket());
    script->holdOpens = true;
    image->setShouldComputeFullRes(true);
    ASSERT_TRUE(waitUntil([&] { return script->opens[Script::Full].load() == 1; }));
    // The first upgrade is held inside its open here, so the renewed wish cannot start at once and
    // has to queue behind it.
    image->setShouldComputeFullRes(false);
    image->setShouldComputeFullRes(true);
    drainPostedEvents();
    // One permit while holding is still on: it frees the first open only, and the second stops at
    // the semaphore in turn. Reaching a count of 2 proves that the second upgrade was chained.
    script->openRelease.release();
    ASSERT_TRUE(waitUntil([&] { return script->opens[Script::Full].load() == 2; }));
    script->holdOpens = false;
    script->openRelease.release();
    ASSERT_TRUE(waitUntil(
        [&] { return script->made[Script::Full].load() == 2 && loader->loadedImages().size() == 1; }));
    // Three platforms were made, one preview and two full. The preview and the first full one must
    // be freed, while the second full one stays in use. Deletion events are sent on every poll
    // because a platform may be retired only after an earlier round.
    ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return script->released[Script::Full].load() == 1 && script->released[Script::Preview].load() == 1;
    }));
    EXPECT_TRUE(image->availableImages().testFlag(FullResCorrected));
    EXPECT_EQ(image->image(FullResCorrected).size(), QSize(640, 427));
}

TEST_F(LoaderTest, WishesThatStartNoUpgrade) {
    // Without two-step loading the first open keeps full resolution already.
    ImageLoader single(false);
    single.setPlatformFactory(instrumentedFactory(script));
    SharedVmrImage image = makeImage(rocket());
    image->setShouldComputeFullRes(true);
    ASSERT_TRUE(waitFor(single.load(image)));
    EXPECT_TRUE(image->availableImages().testFlag(FullResOriginal));
    // The full-resolution pass of the load runs on the platform's workers.
    ASSERT_TRUE(waitUntil([&] { return image->availableImages().testFlag(FullResCorrected); }));
    EXPECT_EQ(image->image(FullResCorrected).size(), QSize(640, 427));
    EXPECT_EQ(script->made[Script::Full].load(), 1);  // the only platform, made without the preview flag
    EXPECT_EQ(script->opens[Script::Full].load(), 1);
    // This loader is local and is gone before the teardown runs, so its image has to be unloaded
    // through it here.
    ASSERT_TRUE(waitFor(single.unload(image)));

    // While the image is being unloaded.
    SharedVmrImage other = loadedImage(rocket());
    const QFuture<void> unloading = loader->unload(other);
    other->setShouldComputeFullRes(true);
    ASSERT_TRUE(waitFor(unloading));
    drainPostedEvents();
    // The one open counted is that of the single-step loader above. The second image was opened as
    // a preview, and the wish made during its unload added nothing.
    EXPECT_EQ(script->opens[Script::Full].load(), 1);
}

// --- Real photos ---------------------------------------------------------------------

// The launch photo enlarged four times, so that preview and full resolution differ.
QString enlargedRocket(const QTemporaryDir& dir) {
    // A photo that cannot be read or saved gives an empty path, which the test checks for each
    // case, because this helper cannot assert by itself.
    const QImage photo(fixturePhoto("rocket.jpg"));
    const QString path = dir.filePath("rocket large.jpg");
    if (photo.isNull() ||
        !photo.scaled(2560, 1708, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(path, "JPEG", 92))
        return QString();
    return path;
}

TEST(LoaderOnRealPhotos, PreviewFirstThenFullResolutionOfTheOriginalSize) {
    useBuildEnvironment();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QSharedPointer<Preset> autoPreset = builtInPreset("Intelligent Auto");
    ASSERT_TRUE(autoPreset);
    struct Case {
        const char* name;
        QString path;
        QSize original;
        int previewFlags;
        bool keep;  // saved as PNG in the build tree to be looked at
    };
    const Case cases[] = {
        {"rocket", fixturePhoto("rocket.jpg"), QSize(640, 427), QVMRPlatform::kSkipFullResolution, false},
        {"rocket enlarged to 2560 x 1708", enlargedRocket(dir), QSize(2560, 1708),
         QVMRPlatform::kSkipFullResolution, true},
        // The preview decoded at a reduced scale still reports the original size.
        {"generated 3000 x 2000", writeMarkedJpeg(dir, "marked.jpg", 3000, 2000), QSize(3000, 2000),
         QVMRPlatform::kSkipFullResolution, false},
        {"generated, full decode for the face pass", writeMarkedJpeg(dir, "marked2.jpg", 3000, 2000),
         QSize(3000, 2000), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.path.isEmpty());
        ImageLoader loader(true);
        EXPECT_EQ(loader.previewPlatformFlags(), QVMRPlatform::kSkipFullResolution);
        loader.setPreviewPlatformFlags(c.previewFlags);
        auto image = SharedVmrImage::create(c.path);
        // Declared after the loader and the image, so it is destroyed before them, also when a
        // failed assertion leaves the loop body early.
        PoolDrain drain;
        // The image gets a preset of its own with copied parameters, so nothing done to it can
        // alter the built-in preset shared by all cases.
        auto preset = QSharedPointer<Preset>::create();
        preset->copyParamsFrom(*autoPreset);
        image->setPreset(preset, "carousel");
        image->setVisibilityStatus(Shown);
        const QFuture<void> loading = loader.load(image);
        ASSERT_TRUE(waitLong([&] { return loading.isFinished(); }));
        ASSERT_EQ(image->loadStatus(), Loaded);
        EXPECT_EQ(image->fullResSize(), c.original);
        const QSize preview = c.original.scaled(1200, 1200, Qt::KeepAspectRatio);
        // The preview fits into 1200 x 1200 but is never enlarged: 2560 x 1708 and 3000 x 2000
        // both become 1200 x 800, while 640 x 427, which scaled() would blow up, keeps its size.
        const QSize expectedPreview = c.original.width() > 1200 ? preview : c.original;
        EXPECT_EQ(image->lowResSize(), expectedPreview);
        EXPECT_EQ(image->availableImages(), ImageTypes(LowResOriginal | LowResCorrected));
        const QImage original = image->image(LowResOriginal);
        const QImage corrected = image->image(LowResCorrected);
        EXPECT_EQ(corrected.size(), expectedPreview);
        EXPECT_LE(std::max(corrected.width(), corrected.height()), 1200);
        EXPECT_NE(corrected, original) << "the preset changed the pixels";
        EXPECT_TRUE(image->image(FullResCorrected).isNull());

        image->setShouldComputeFullRes(true);
        ASSERT_TRUE(waitLong([&] { return image->availableImages().testFlag(FullResCorrected); }));
        const QImage full = image->image(FullResCorrected);
        EXPECT_EQ(full.size(), c.original);
        EXPECT_EQ(image->image(FullResOriginal).size(), c.original);
        EXPECT_EQ(image->fullResSize(), c.original);
        if (c.keep) {
            const QString folder = fromEnv("VM_BINARY_DIR") + "/documents/tests/";
            EXPECT_TRUE(image->image(LowResCorrected).save(folder + "loader_preview.png", "PNG"));
            EXPECT_TRUE(full.save(folder + "loader_full_resolution.png", "PNG"));
        }
        const QFuture<void> unloading = loader.unload(image);
        ASSERT_TRUE(waitLong([&] { return unloading.isFinished(); }));
        EXPECT_EQ(image->loadStatus(), Unloaded);
        QThreadPool::globalInstance()->waitForDone();
        drainPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(LoaderTest, RawSettingsChangeKeepsTheOldRenderingsUntilTheReopenIsCorrected) {
    RawLibrary raw;
    ASSERT_NE(raw.module(), nullptr) << "the RAW library stand-in is missing";
    const QString dng = writeDng(dir, "shot.dng");
    ASSERT_FALSE(dng.isEmpty());
    SharedVmrImage image = loadedImage(dng);
    ASSERT_EQ(image->loadStatus(), Loaded);
    EXPECT_EQ(image->fullResSize(), QSize(64, 96));  // developed upright
    const QImage before = image->image(LowResCorrected).copy();
    ASSERT_FALSE(before.isNull());

    // Set only after the first load has finished, so it is the reopen that stops, leaving time to
    // inspect the image in between.
    script->holdOpens = true;
    // Starts from a copy of the current parameters, so the exposure settings are the only
    // difference and the image's own object is not changed behind its back.
    auto settings = QSharedPointer<VMRRAWParams>::create(*image->rawParams());
    settings->adjustmentsEnabled = 1;
    settings->exposureEnabled = 1;
    settings->exposure = 2.0f;
    image->setCorrectionParamsRaw(settings);
    // The first open belongs to the initial load, the second to the reopen caused by the new
    // settings.
    ASSERT_TRUE(waitUntil([&] { return script->opens[Script::Preview].load() == 2; }));
    // Reopening: the old pixels stay on screen.
    EXPECT_EQ(image->loadStatus(), Unloaded);
    EXPECT_EQ(image->image(LowResCorrected), before);
    EXPECT_FALSE(image->image(LowResOriginal).isNull());
    script->holdOpens = false;
    script->openRelease.release();
    ASSERT_TRUE(waitUntil([&] { return image->loadStatus() == Loaded; }));
    drainPostedEvents();
    const QImage after = image->image(LowResCorrected);
    EXPECT_EQ(after.size(), before.size());
    EXPECT_NE(after, before) << "two stops more exposure show";
    EXPECT_TRUE(loader->loadedImages().contains(image));
}

TEST_F(LoaderTest, UnloadDuringARawReloadFinishesUnloaded) {
    RawLibrary raw;
    ASSERT_NE(raw.module(), nullptr) << "the RAW library stand-in is missing";
    // The RAW editor's loader: previews only.
    loader = std::make_unique<ImageLoader>(false);
    loader->setPlatformFactory(instrumentedFactory(script));
    const QString dng = writeDng(dir, "shot.dng");
    ASSERT_FALSE(dng.isEmpty());
    SharedVmrImage image = loadedImage(dng);
    auto settings = QSharedPointer<VMRRAWParams>::create(*image->rawParams());
    settings->exposure = 1.0f;
    // The unload comes as the reload takes the renderings away: it must not wait for a
    // reopen that waits for it in turn.
    QFuture<void> unloaded = Futures::cancelled();
    // The cancelled future stands for "not asked yet". The first LowResLoaded of the reload
    // replaces it with the unload's future, so the LowResLoaded that the unload may emit itself
    // does not ask again.
    const QMetaObject::Connection once =
        QObject::connect(image.data(), &VmrImage::requestLoadStatusChange, loader.get(), [&](LoadStatus status) {
            if (status == LowResLoaded && unloaded.isCanceled()) unloaded = loader->unload(image);
        });
    image->setCorrectionParamsRaw(settings);
    // The result is stored and the handler disconnected before asserting. The handler refers to
    // local variables, and the teardown's unload could still trigger it after a failed assertion
    // had left the test.
    const bool asked = waitUntil([&] { return !unloaded.isCanceled(); });
    QObject::disconnect(once);
    ASSERT_TRUE(asked);
    EXPECT_TRUE(waitFor(unloaded));
    drainPostedEvents();
    EXPECT_EQ(image->loadStatus(), Unloaded);
    EXPECT_FALSE(loader->loadedImages().contains(image));
    EXPECT_FALSE(image->platform());  // not kept for a reopen that was called off
    EXPECT_FALSE(image->detector());
    // A later load opens it again.
    EXPECT_TRUE(waitFor(loader->load(image)));
    EXPECT_EQ(image->loadStatus(), Loaded);
}

}  // namespace
