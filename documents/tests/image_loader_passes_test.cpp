// Correction passes of the loader on a loaded photo: a burst of changes folded into one
// follow-up, stripping of the newer adjustments, full-resolution progress, faces and
// crop, failed applies, and an upgrade that lands while a preview pass still runs.
// The photo is real; the platform around it is instrumented where a pass must be held
// open or fail.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>

#include "loader_support.h"

using namespace loadertest;

namespace {

// A layer-0 block that differs from the default in one visible way per step.
VMRParams stepParams(const VMRParams& base, int step) {
    VMRParams p = base;
    p.contrastOn = 1;
    p.contrast = 0.05f * static_cast<float>(step);
    return p;
}

class LoadedPhoto : public ::testing::Test {
protected:
    void SetUp() override {
        useBuildEnvironment();
        script = std::make_shared<Script>();
        loader = std::make_unique<ImageLoader>(true);
        loader->setPlatformFactory(instrumentedFactory(script));
        image = SharedVmrImage::create(fixturePhoto("rocket.jpg"));
        image->setVisibilityStatus(Shown);
        ASSERT_TRUE(waitFor(loader->load(image)));
        ASSERT_EQ(image->loadStatus(), Loaded);
        base = *image->preset()->layerParams(0);
    }
    void TearDown() override {
        script->holdOpens = false;
        script->holdPreviewApplies = false;
        for (int i = 0; i < 8; ++i) {
            script->openRelease.release();
            script->applyRelease.release();
        }
        // A scripted background pass still open ends as the platform would end it.
        if (script->scriptedProgress.load() && loader) {
            script->scriptedProgress = false;
            if (script->asyncApplies.load() > 0) script->report(10, 10);
        }
        EXPECT_TRUE(waitFor(loader->unload(image)));
        QThreadPool::globalInstance()->waitForDone();
        drainPostedEvents();
        loader.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void upgrade() {
        image->setShouldComputeFullRes(true);
        ASSERT_TRUE(waitUntil([&] { return image->availableImages().testFlag(FullResCorrected); }));
        ASSERT_EQ(image->image(FullResCorrected).size(), QSize(640, 427));
    }
    // Starts a preview pass with `params` set on the document and waits until the
    // platform holds it.
    QFuture<void> startHeldPass(const VMRParams& params) {
        script->holdPreviewApplies = true;
        const int before = script->previewApplies.load();
        image->setCorrectionParams(params, "settings", MERGEABLE);
        // Started here rather than by the queued handler, to have the pass's own future
        // (it covers the follow-up pass too); the handler then finds the pass running.
        const QFuture<void> pass = loader->applyLowResCorrections(image);
        EXPECT_FALSE(pass.isFinished());
        EXPECT_TRUE(waitUntil([&] { return script->previewApplies.load() == before + 1; }));
        return pass;
    }
    void releaseHeldPass() {
        script->holdPreviewApplies = false;
        script->applyRelease.release();
    }
    static int countChanges(const QSignalSpy& spy, ImageType type) {
        int n = 0;
        for (const QList<QVariant>& args : spy)
            if (args.at(0).value<ImageTypes>().testFlag(type)) ++n;
        return n;
    }

    std::shared_ptr<Script> script;
    std::unique_ptr<ImageLoader> loader;
    SharedVmrImage image;
    VMRParams base{};
};

TEST_F(LoadedPhoto, ChangesDuringAPreviewPassGiveAtMostOneFollowUpWithTheNewest) {
    struct Case {
        const char* name;
        QList<int> during;  // steps set while the first pass (step 1) is held
        int followUpStep;   // 0: no follow-up
    };
    const Case cases[] = {
        {"ten changes", {2, 3, 4, 5, 6, 7, 8, 9, 10}, 10},
        {"one change", {2}, 2},
        {"restored to the running set", {2, 1}, 0},
    };
    int series = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int offset = 100 * ++series;  // every case starts from a set not yet rendered
        const std::size_t before = script->previewParamsSnapshot().size();
        const QFuture<void> pass = startHeldPass(stepParams(base, offset + 1));
        for (int step : c.during)
            image->setCorrectionParams(stepParams(base, offset + step), "settings", MERGEABLE);
        drainPostedEvents();  // every change handler has run while the pass is held
        releaseHeldPass();
        ASSERT_TRUE(waitFor(pass));
        const std::vector<VMRParams> applied = script->previewParamsSnapshot();
        ASSERT_EQ(applied.size(), before + (c.followUpStep ? 2 : 1));
        EXPECT_TRUE(VMRParams::equals(applied[before], stepParams(base, offset + 1)));
        if (c.followUpStep) {
            EXPECT_TRUE(VMRParams::equals(applied[before + 1], stepParams(base, offset + c.followUpStep)));
        }
        // Nothing is left running: a new request starts a pass of its own.
        QThreadPool::globalInstance()->waitForDone();
        drainPostedEvents();
        EXPECT_EQ(script->previewParamsSnapshot().size(), applied.size());
    }
}

TEST_F(LoadedPhoto, StrippingRendersWithoutTheLooksGroupAndEndsWithoutAFollowUp) {
    upgrade();
    script->scriptedProgress = true;
    loader->setV3AdjustmentsDisabled(true);
    VMRParams looks = base;
    looks.bGroupLooks = 1;
    looks.bPreprocessEV = 1;
    looks.iPreprocessEV = 40;
    const int asyncBefore = script->asyncApplies.load();
    const std::size_t before = script->previewParamsSnapshot().size();
    QSignalSpy changes(image.data(), &VmrImage::requestImageChange);
    image->setCorrectionParams(looks, "settings");
    const QFuture<void> pass = loader->applyLowResCorrections(image);
    ASSERT_TRUE(waitFor(pass));
    ASSERT_TRUE(waitUntil([&] { return script->asyncApplies.load() == asyncBefore + 1; }));
    script->report(10, 10);
    ASSERT_TRUE(waitUntil([&] { return countChanges(changes, FullResCorrected) == 1; }));
    QThreadPool::globalInstance()->waitForDone();
    drainPostedEvents();

    const std::vector<VMRParams> preview = script->previewParamsSnapshot();
    const std::vector<VMRParams> full = script->asyncParamsSnapshot();
    ASSERT_EQ(preview.size(), before + 1);
    ASSERT_EQ(script->asyncApplies.load(), asyncBefore + 1);
    for (const VMRParams& rendered : {preview.back(), full.back()}) {
        EXPECT_EQ(rendered.bGroupLooks, 0);
        EXPECT_EQ(rendered.bPreprocessEV, 0);
    }
    // The document keeps what the user chose.
    EXPECT_EQ(image->preset()->layerParams(0)->bGroupLooks, 1);
}

TEST_F(LoadedPhoto, FullResolutionProgressReports) {
    upgrade();
    script->scriptedProgress = true;
    QSignalSpy changes(image.data(), &VmrImage::requestImageChange);

    // Without the wish a request starts nothing and takes the corrected rendering away.
    image->setShouldComputeFullRes(false);
    const int asyncBefore = script->asyncApplies.load();
    loader->applyFullResCorrections(image);
    EXPECT_FALSE(image->availableImages().testFlag(FullResCorrected));
    EXPECT_TRUE(image->availableImages().testFlag(FullResOriginal));
    EXPECT_EQ(script->asyncApplies.load(), asyncBefore);

    image->setShouldComputeFullRes(true);
    image->setCorrectionParams(stepParams(base, 1), "settings");
    ASSERT_TRUE(waitUntil([&] { return script->asyncApplies.load() == asyncBefore + 1; }));
    // Intermediate steps change nothing.
    script->report(3, 10);
    drainPostedEvents();
    EXPECT_EQ(countChanges(changes, FullResCorrected), 0);
    EXPECT_FALSE(image->availableImages().testFlag(FullResCorrected));

    // Above total: the platform had these parameters rendered already; the pass still ends.
    script->report(11, 10);
    ASSERT_TRUE(waitUntil([&] { return countChanges(changes, FullResCorrected) == 1; }));
    EXPECT_TRUE(image->availableImages().testFlag(FullResCorrected));
    // The progress connection is gone: a late report of the platform changes nothing.
    script->report(10, 10);
    drainPostedEvents();
    EXPECT_EQ(countChanges(changes, FullResCorrected), 1);
    // And the record is gone: the next request starts a pass (and connects again).
    loader->applyFullResCorrections(image);
    EXPECT_EQ(script->asyncApplies.load(), asyncBefore + 2);
    script->report(10, 10);
    ASSERT_TRUE(waitUntil([&] { return countChanges(changes, FullResCorrected) == 2; }));
}

TEST_F(LoadedPhoto, RetouchFaceChangesStartPassesOnlyWhenFacesAreRetouched) {
    struct Case {
        const char* name;
        bool retouch;
    };
    for (const Case& c : {Case{"no face retouching", false}, Case{"skin smoothing", true}}) {
        SCOPED_TRACE(c.name);
        VMRParams p = base;
        p.bGroupSkin = c.retouch ? 1 : 0;
        p.fbSmoothOn = c.retouch ? 1 : 0;
        p.fbSmooth = c.retouch ? 60 : 0;
        p.contrastOn = 1;
        p.contrast = c.retouch ? 0.3f : 0.2f;
        image->setCorrectionParams(p, "settings");
        ASSERT_TRUE(waitFor(loader->applyLowResCorrections(image)));
        QThreadPool::globalInstance()->waitForDone();
        drainPostedEvents();

        VMR_FACE face{};
        face.id = 1;
        face.eye1X = 300;
        face.eye1Y = 100;
        face.eye2X = 340;
        face.eye2Y = 100;
        image->setSFBFaces({face});
        drainPostedEvents();
        // A pass the faces started is still running: the request finds it and returns at once.
        const QFuture<void> request = loader->applyLowResCorrections(image);
        EXPECT_EQ(request.isFinished(), c.retouch);
        ASSERT_TRUE(waitFor(request));
        QThreadPool::globalInstance()->waitForDone();
        drainPostedEvents();
    }
}

TEST_F(LoadedPhoto, CropChangeReachesTheImageModelInTheSameTurn) {
    ASSERT_NE(image->imageModel(), nullptr);
    CropSettings crop;
    crop.cropOn = true;
    crop.rect = QRectF(0.1, 0.2, 0.5, 0.4);
    ImageModel expected;
    expected.setSize(image->lowResSize(), image->fullResSize());
    expected.applyCropSettings(crop);
    const int applies = script->previewApplies.load();
    image->setCropSettings(crop);
    EXPECT_EQ(image->imageModel()->cropRect(), expected.cropRect());
    EXPECT_EQ(image->imageModel()->lowResCropRect(), expected.lowResCropRect());
    QThreadPool::globalInstance()->waitForDone();
    drainPostedEvents();
    EXPECT_EQ(script->previewApplies.load(), applies) << "a crop starts no pass";
}

TEST_F(LoadedPhoto, FailedPreviewApplyKeepsTheLastRenderingAndStillFollowsUp) {
    LogCapture log;
    QSignalSpy changes(image.data(), &VmrImage::requestImageChange);
    const QImage shown = image->image(LowResCorrected).copy();
    script->failNextPreviewApplies = 1;
    const QFuture<void> pass = startHeldPass(stepParams(base, 1));
    image->setCorrectionParams(stepParams(base, 2), "settings");
    drainPostedEvents();
    releaseHeldPass();
    ASSERT_TRUE(waitFor(pass));
    // One refresh: the follow-up's, none from the failed pass.
    EXPECT_EQ(countChanges(changes, LowResCorrected), 1);
    const std::vector<VMRParams> applied = script->previewParamsSnapshot();
    EXPECT_TRUE(VMRParams::equals(applied.back(), stepParams(base, 2)));
    ASSERT_EQ(log.warnings().size(), 1);
    EXPECT_TRUE(log.warnings().first().contains("ret code -1")) << log.warnings().first().toStdString();
    EXPECT_NE(image->image(LowResCorrected), shown);
}

TEST(LoaderFailedPass, FailedFirstPassStillFinishesTheLoadWithoutACorrectedRendering) {
    useBuildEnvironment();
    auto script = std::make_shared<Script>();
    ImageLoader loader(true);
    loader.setPlatformFactory(instrumentedFactory(script));
    auto image = SharedVmrImage::create(fixturePhoto("rocket.jpg"));
    LogCapture log;
    script->failNextPreviewApplies = 1;
    QSignalSpy changes(image.data(), &VmrImage::requestAvailableImagesChange);
    ASSERT_TRUE(waitFor(loader.load(image)));
    EXPECT_EQ(image->loadStatus(), Loaded);
    EXPECT_FALSE(image->availableImages().testFlag(LowResCorrected));
    EXPECT_EQ(log.warnings().size(), 1);
    EXPECT_TRUE(loader.loadedImages().contains(image));
    // The next change renders again.
    image->setCorrectionParams(stepParams(*image->preset()->layerParams(0), 1), "settings");
    ASSERT_TRUE(waitUntil([&] { return image->availableImages().testFlag(LowResCorrected); }));
    ASSERT_TRUE(waitFor(loader.unload(image)));
    QThreadPool::globalInstance()->waitForDone();
    drainPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(LoadedPhoto, UpgradeDuringAPreviewPassRetiresTheOldPlatformAndDetectorAfterIt) {
    const QFuture<void> pass = startHeldPass(stepParams(base, 1));
    QVMRPlatform* oldPlatform = image->platform();
    VMRDetector* oldDetector = image->detector();
    upgrade();
    EXPECT_NE(image->platform(), oldPlatform);
    EXPECT_NE(image->detector(), oldDetector);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The held pass writes into the old platform and detector: both must outlive it.
    EXPECT_EQ(script->released[Script::Preview].load(), 0);
    releaseHeldPass();
    ASSERT_TRUE(waitFor(pass));
    drainPostedEvents();
    ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return script->released[Script::Preview].load() == 1;
    }));
    EXPECT_EQ(image->image(LowResCorrected).size(), QSize(640, 427));
}

TEST_F(LoadedPhoto, ChangeDuringTheUpgradeIsRenderedOnTheNewPlatform) {
    script->holdOpens = true;
    image->setShouldComputeFullRes(true);
    ASSERT_TRUE(waitUntil([&] { return script->opens[Script::Full].load() == 1; }));
    const VMRParams changed = stepParams(base, 7);
    image->setCorrectionParams(changed, "settings");
    drainPostedEvents();
    const std::size_t before = script->previewParamsSnapshot().size();
    script->holdOpens = false;
    script->openRelease.release();
    ASSERT_TRUE(waitUntil([&] { return image->availableImages().testFlag(FullResOriginal); }));
    // The upgrade rendered the set it started with; the newer one follows at both sizes.
    ASSERT_TRUE(waitUntil([&] {
        const std::vector<VMRParams> full = script->asyncParamsSnapshot();
        return !full.empty() && VMRParams::equals(full.back(), changed);
    }));
    ASSERT_TRUE(waitUntil([&] {
        const std::vector<VMRParams> preview = script->previewParamsSnapshot();
        return preview.size() > before + 1 && VMRParams::equals(preview.back(), changed);
    }));
}

TEST_F(LoadedPhoto, PassEndingForAnUnloadedImageLeavesNoRecordBehind) {
    LogCapture log;
    const QFuture<void> pass = startHeldPass(stepParams(base, 1));
    image->setLoadStatus(Unloaded);  // as a reload's unload leaves it while a pass still runs
    releaseHeldPass();
    ASSERT_TRUE(waitFor(pass));
    EXPECT_TRUE(
        log.debugs().contains("ImageLoader::applyLowResCorrections callback called with an unloaded image"));
    image->setLoadStatus(Loaded);
    const QFuture<void> again = loader->applyLowResCorrections(image);
    EXPECT_FALSE(again.isFinished()) << "a new pass started";
    ASSERT_TRUE(waitFor(again));
}

}  // namespace
