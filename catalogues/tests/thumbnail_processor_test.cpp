// The thumbnail processor over a counting platform (order, one render task, stop and
// destruction during a render) and over the real platform with real look tables; and
// the looks model's dropping of results that belong to an earlier source.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <cstdlib>
#include <memory>
#include <thread>

#include "catalogues/LooksModel.h"
#include "catalogues/ThumbnailProcessor.h"
#include "model/VMRParams.h"
#include "support/counting_platform.h"
#include "support/look_fixture.h"
#include "vm_test_wait.h"

namespace {

using looktest::CountingPlatform;
using looktest::Latch;
using looktest::PlatformScript;

// Puts the mark both in the key and in the first byte of the output table's identifier, so a test
// can match a delivered key with the picture rendered for it. Only marks from 0 to 255 survive the
// cast.
ThumbnailInfo request(int mark) {
    VMRParams block;
    clearParams(block);
    block.outLUT.bytes[0] = static_cast<std::uint8_t>(mark);
    ThumbnailInfo info;
    info.uid = mark;
    info.params = QSharedPointer<QVMRParams>::create(QVMRParams::fromBlock(block));
    return info;
}

// The prototype argument is ignored. The lambda keeps the bare pointer, so the script must outlive
// the last call of the factory.
ThumbnailProcessor::PlatformFactory countingFactory(PlatformScript* script) {
    return [script](QVMRPlatform*) {
        return new QVMRPlatform(new CountingPlatform(script), QVMRPlatform::Ownership::Adopt);
    };
}

// Runs the event loop until `done` holds; a test that never gets there fails on the
// runner's time limit rather than on a guessed delay.
template <typename Pred>
void spinUntil(Pred done) {
    // No deadline of its own: a test that never gets there fails on the runner's time limit.
    while (!vmtest::waitUntil(done, 60000)) {
    }
}

// Everything posted by finished pool tasks, and pending deletions, handled.
void drain() {
    // The order matters: tasks must end before what they posted can be handled. Deferred deletions
    // need the explicit call, because processEvents leaves them alone when no event loop is
    // running.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The three lists grow together, so one index refers to the same delivery in each.
struct Received {
    QList<int> keys;
    QList<QImage> pictures;
    QStringList paths;
};

// The context lives on the test's thread, so a signal emitted on a pool thread is queued and the
// lists are touched by the test's thread only, while it turns the event loop.
void collect(const QSharedPointer<ThumbnailProcessor>& p, Received* into, QObject* context) {
    QObject::connect(p.data(), &ThumbnailProcessor::setThumbnailAsync, context,
                     [into](QVariant uid, QImage picture, QString path, bool loading) {
                         EXPECT_FALSE(loading);
                         into->keys << uid.toInt();
                         into->pictures << picture;
                         into->paths << path;
                     });
}

class ThumbnailProcessorTest : public ::testing::Test {
protected:
    // With a fixed limit of four, a wrongly started second task would find a free thread even on a
    // small machine, and the active count would show it.
    void SetUp() override { QThreadPool::globalInstance()->setMaxThreadCount(4); }
    void TearDown() override { drain(); }
    QObject context;
};

// Opens through the scripted platform and waits for imageLoaded, answering `first`.
void openAndWait(const QSharedPointer<ThumbnailProcessor>& p, const QList<ThumbnailInfo>& first = {}) {
    bool loaded = false;
    // Connected before setImage, so the answer is in place however fast the load ends. The
    // returned list is the first batch of requests.
    QObject::connect(p.data(), &ThumbnailProcessor::imageLoaded, p.data(), [&loaded, first]() {
        loaded = true;
        return first;
    });
    p->setImage(QStringLiteral("photo.jpg"));
    spinUntil([&] { return loaded; });
}

TEST_F(ThumbnailProcessorTest, TwoBatchesShareOneRenderTaskAndKeepTheirOrder) {
    PlatformScript script;
    Latch hold;
    // The latch keeps the first render from finishing, which leaves time to queue a second batch
    // while the task is busy.
    script.holdApply = &hold;
    auto p = ThumbnailProcessor::create(nullptr, countingFactory(&script));
    Received got;
    collect(p, &got, &context);
    openAndWait(p);
    // Otherwise the load task could still be counted among the active threads below.
    QThreadPool::globalInstance()->waitForDone();  // the load task has left the pool
    p->addRequests({request(1), request(2)});
    // From here request 1 is known to be inside its render, so the next batch joins a running
    // task.
    script.applyEntered.wait();
    p->addRequests({request(3), request(1)});
    // A second task would have taken a pool thread of its own at once.
    EXPECT_EQ(QThreadPool::globalInstance()->activeThreadCount(), 1);
    hold.open();
    spinUntil([&] { return got.keys.size() == 4; });
    // The second request for key 1 is neither merged with the first nor moved ahead of 3.
    EXPECT_EQ(got.keys, (QList<int>{1, 2, 3, 1}));
    EXPECT_EQ(script.maxConcurrent.load(), 1);
    EXPECT_EQ(script.opens.load(), 1);
    for (const QString& path : got.paths) EXPECT_EQ(path, QStringLiteral("photo.jpg"));
    // The picture is the one rendered for that request, not a later one.
    ASSERT_FALSE(got.pictures[2].isNull());
    // Index 2 is the delivery for request 3, whose mark comes back as the red value.
    EXPECT_EQ(qRed(got.pictures[2].pixel(0, 0)), 3);
}

TEST_F(ThumbnailProcessorTest, ImageLoadedAnswerIsRenderedAndTheSourcePictureKept) {
    PlatformScript script;
    auto p = ThumbnailProcessor::create(nullptr, countingFactory(&script));
    Received got;
    collect(p, &got, &context);
    openAndWait(p, {request(5), request(5)});
    EXPECT_FALSE(p->image().isNull());
    spinUntil([&] { return got.keys.size() == 2; });
    // The same key queued twice is rendered and delivered twice.
    EXPECT_EQ(got.keys, (QList<int>{5, 5}));
    EXPECT_EQ(script.applies.load(), 2);
}

TEST_F(ThumbnailProcessorTest, RequestsBeforeSetImageAreDropped) {
    PlatformScript script;
    auto p = ThumbnailProcessor::create(nullptr, countingFactory(&script));
    Received got;
    collect(p, &got, &context);
    p->addRequests({request(1), request(2)});
    // Gives a task that was started by mistake the chance to run and be counted.
    drain();
    EXPECT_EQ(script.applies.load(), 0);
    // Opening a photo afterwards must not bring the dropped requests back.
    openAndWait(p);
    drain();
    EXPECT_EQ(script.applies.load(), 0);
    EXPECT_TRUE(got.keys.isEmpty());
}

TEST_F(ThumbnailProcessorTest, AnEmptyPathWithoutPrototypeLoadsNothing) {
    struct Case {
        const char* what;
        bool scripted;
    };
    for (const Case& c : {Case{"scripted platform without an image", true}, Case{"real platform", false}}) {
        SCOPED_TRACE(c.what);
        PlatformScript script;
        script.hasImage = false;
        // Without a factory the processor makes the real platform itself, so both ways of creating
        // one are covered.
        auto p = c.scripted ? ThumbnailProcessor::create(nullptr, countingFactory(&script))
                            : ThumbnailProcessor::create(nullptr);
        QSignalSpy loaded(p.data(), &ThumbnailProcessor::imageLoaded);
        p->setImage(QString());
        drain();
        EXPECT_EQ(loaded.count(), 0);
        EXPECT_TRUE(p->image().isNull());
        EXPECT_EQ(script.opens.load(), 0);
    }
}

TEST_F(ThumbnailProcessorTest, StopWithWaitReturnsAfterTheRenderWhoseResultStillArrives) {
    PlatformScript script;
    Latch hold;
    script.holdApply = &hold;
    auto p = ThumbnailProcessor::create(nullptr, countingFactory(&script));
    Received got;
    collect(p, &got, &context);
    openAndWait(p);
    p->addRequests({request(1), request(2), request(3)});
    script.applyEntered.wait();
    Latch stopping;
    // stop(true) blocks the test's thread, so another thread has to open the latch that the render
    // waits on. Without it the two would wait for each other forever.
    std::thread releaser([&] {
        stopping.wait();
        hold.open();
    });
    stopping.open();
    p->stop(true);
    // One finished render when stop returns means that request 1 was waited for and that 2 and 3
    // never ran.
    EXPECT_EQ(script.appliesDone.load(), 1);
    releaser.join();
    // The result was queued to this thread while it was blocked, so one pass of the loop delivers
    // it.
    QCoreApplication::processEvents();
    EXPECT_EQ(got.keys, QList<int>{1});
    // Stopped stays set: later requests start a task that renders nothing.
    p->addRequests({request(4)});
    drain();
    EXPECT_EQ(script.applies.load(), 1);
}

TEST_F(ThumbnailProcessorTest, DestroyedDuringARenderItEmitsNothing) {
    PlatformScript script;
    Latch hold;
    script.holdApply = &hold;
    auto p = ThumbnailProcessor::create(nullptr, countingFactory(&script));
    std::atomic<int> emitted{0};
    // The direct connection counts an emission at once on whichever thread makes it, without an
    // event loop; hence the atomic counter.
    QObject::connect(p.data(), &ThumbnailProcessor::setThumbnailAsync, p.data(),
                     [&emitted](QVariant, QImage, QString, bool) { ++emitted; }, Qt::DirectConnection);
    openAndWait(p);
    p->addRequests({request(1), request(2)});
    script.applyEntered.wait();
    QPointer<ThumbnailProcessor> watch(p.data());
    p.reset();
    // Dropping the last reference may only schedule the deletion, so it is carried out here, while
    // the render is still held at the latch.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch.isNull());
    hold.open();
    drain();
    EXPECT_EQ(emitted.load(), 0);
    // The held render ran, but request 2 was not started after the processor had gone.
    EXPECT_EQ(script.applies.load(), 1);
}

// --- The looks model's share ---------------------------------------------------------

class LooksModelResults : public ThumbnailProcessorTest {
protected:
    void SetUp() override {
        ThumbnailProcessorTest::SetUp();
        group = new LookGroup(QStringLiteral("Film"));
        look = group->addLook(QStringLiteral("0a000000000000000000000000000000"), {{QStringLiteral("en"), QStringLiteral("Ten")}});
        model.setPlatformFactory(countingFactory(&script));
        model.setLookGroups({group});
    }
    void TearDown() override {
        // The model lets go of the group first, then the base class drains tasks and queued
        // results, and only then is the group deleted. Deleting it earlier could leave either of
        // them with a dangling pointer.
        model.setLookGroups({});
        ThumbnailProcessorTest::TearDown();
        delete group;
    }
    // Declared before the model and so destroyed after it: the model's factory points to this
    // script.
    PlatformScript script;
    LooksModel model;
    LookGroup* group = nullptr;
    Look* look = nullptr;
};

TEST_F(LooksModelResults, AResultForAnEarlierSourceIsDropped) {
    model.renderThumbnails(QStringLiteral("new.jpg"), nullptr);
    QImage picture(4, 3, QImage::Format_RGB888);
    picture.fill(Qt::red);
    // Called directly, with no event loop turning in between, so the source path alone decides
    // whether the picture is taken. The refused result must also leave the loading flag set.
    model.setThumbnailAsync(look->id(), picture, QStringLiteral("old.jpg"), false);
    EXPECT_TRUE(look->thumbnail().isNull());
    EXPECT_TRUE(look->loading);
    model.setThumbnailAsync(look->id(), picture, QStringLiteral("new.jpg"), false);
    EXPECT_EQ(look->thumbnail(), picture);
    EXPECT_FALSE(look->loading);
}

TEST_F(LooksModelResults, AResultOfAReplacedProcessorIsDroppedEvenForTheSameEmptyPath) {
    QVMRPlatform prototype(new CountingPlatform(&script), QVMRPlatform::Ownership::Adopt);
    model.renderThumbnails(QString(), &prototype);
    // Keeps the first processor alive after the model has replaced it, so it can still be the
    // sender of a late result.
    SharedThumbnailProcessor old = model.processor();
    drain();
    QImage stale(4, 3, QImage::Format_RGB888);
    stale.fill(Qt::green);
    // Posted from a pool thread as the old processor's tasks do, before the new source.
    std::thread([&] { emit old->setThumbnailAsync(look->id(), stale, QString(), false); }).join();
    // The stale result is already queued at this point. Both sources have the same empty path, so
    // comparing paths cannot tell them apart.
    model.renderThumbnails(QString(), &prototype);
    QCoreApplication::processEvents();
    // Compared with the stale picture rather than with null, because the new processor may have
    // delivered a picture of its own by now.
    EXPECT_NE(look->thumbnail(), stale);
}

// --- The real platform ---------------------------------------------------------------

QString pluginFolder() {
    // Filled in by the test environment before the tests run, unless the caller set it.
    const char* dir = std::getenv("VM_PLUGIN_DIR");
    return QString::fromUtf8(dir ? dir : "");
}

TEST_F(ThumbnailProcessorTest, RealPlatformRendersEachLookFromTheOpenPhoto) {
    QTemporaryDir looks;
    ASSERT_TRUE(looks.isValid());
    const QList<looktest::FixtureLook> fixture = looktest::writeLookFolders(looks.path());
    ASSERT_FALSE(fixture.isEmpty());
    // Made after the look folders are written, so the tables are on disk when the platform gets
    // the folder.
    QVMRPlatform prototype("Velmora Test", pluginFolder(), QDir::tempPath(), looks.path(), 0);
    ASSERT_NE(prototype.platform(), nullptr) << "no library in " << pluginFolder().toStdString();
    ASSERT_EQ(prototype.open(looktest::photoPath(), 1200, nullptr, nullptr, {}), 0);

    // Keyed by look identifier, so the order of delivery does not matter and the wait below ends
    // once every look has a picture.
    QMap<QString, QImage> pictures;
    auto p = ThumbnailProcessor::create(&prototype);
    QObject::connect(p.data(), &ThumbnailProcessor::setThumbnailAsync, &context,
                     [&pictures](QVariant uid, QImage picture, QString, bool) { pictures.insert(uid.toString(), picture); });
    QObject::connect(p.data(), &ThumbnailProcessor::imageLoaded, p.data(), [&fixture]() {
        QList<ThumbnailInfo> requests;
        for (const looktest::FixtureLook& l : fixture) {
            // The look is needed only while its request is built; the model's own function builds
            // it, so the test covers that mapping too.
            Look look(l.id, {});
            requests << LooksModel::thumbnailRequest(&look);
        }
        return requests;
    });
    // With a prototype given, the empty path stands for the photo the prototype already has open.
    p->setImage(QString());
    spinUntil([&] { return pictures.size() == fixture.size(); });
    const QImage source = p->image();
    ASSERT_FALSE(source.isNull());
    for (const looktest::FixtureLook& l : fixture) {
        SCOPED_TRACE(l.relativePath.toStdString());
        const QImage picture = pictures.value(l.id);
        ASSERT_FALSE(picture.isNull());
        EXPECT_EQ(picture.size(), source.size());
        // Each look pushes the photo towards its own colour.
        const QColor mean = looktest::meanColour(picture);
        const QColor before = looktest::meanColour(source);
        EXPECT_NE(mean, before);
        // The grey and the faded look favour no single channel, so a changed mean is all that is
        // asked of them.
        if (l.channel < 0) continue;
        // By the table alone, a mean of 100 in the raised channel becomes about 0.45 * 255 + 55 =
        // 170, a gain of 70, while the other channels fall to 60. The limit of 20 leaves room for
        // bright photos and rounding.
        const int gain[3] = {mean.red() - before.red(), mean.green() - before.green(), mean.blue() - before.blue()};
        EXPECT_GT(gain[l.channel], 20) << mean.name().toStdString() << " from " << before.name().toStdString();
    }
    // Waits for the render task before the prototype and the looks folder go out of scope.
    p->stop(true);
}

}  // namespace
