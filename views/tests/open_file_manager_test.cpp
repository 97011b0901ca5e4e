// The open-file manager: what opening accepts and announces, page arithmetic of the
// navigation slots, delayed selection, page size, closing, replacing the list, the
// film-strip range and copying forward.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QPixmapCache>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>

#include "GuiTestSupport.h"
#include "environment/environment.h"
#include "presets/Preset.h"
#include "views/OpenFileManager.h"

namespace {

// Every signal of a manager, by name and arguments, in the order emitted.
struct SignalLog {
    // The lambdas are connected without a receiver object, so the connections end with the manager
    // and not with the log. The manager must therefore emit nothing once the log has gone out of
    // scope.
    explicit SignalLog(OpenFileManager& m) {
        QObject::connect(&m, &OpenFileManager::currentFileWillChange, [this] { entries << "willChange"; });
        // The flag tells a listener how to read the list: "append" means the files come after
        // those it has, "all" means the list replaces them.
        QObject::connect(&m, &OpenFileManager::openFilesChanged, [this](QStringList files, bool append) {
            entries << QStringLiteral("files(%1,%2)").arg(files.size()).arg(append ? "append" : "all");
        });
        // The three numbers are the index in the whole list, the page, and the offset within that
        // page. With page size 6, document 5 is logged as index(5,0,5); with page size 1 the page
        // equals the index and the offset is 0, as in index(1,1,0).
        QObject::connect(&m, &OpenFileManager::currentFileIndexChanged, [this](int i, int p, int o) {
            entries << QStringLiteral("index(%1,%2,%3)").arg(i).arg(p).arg(o);
        });
        QObject::connect(&m, &OpenFileManager::currentPageChanged, [this](QList<SharedVmrImage> images) {
            entries << QStringLiteral("page(%1)").arg(images.size());
        });
        QObject::connect(&m, &OpenFileManager::openImagesChanged, [this](QList<SharedVmrImage> images) {
            entries << QStringLiteral("images(%1)").arg(images.size());
        });
        QObject::connect(&m, &OpenFileManager::requestPreloadImages, [this](QList<SharedVmrImage> images) {
            entries << QStringLiteral("preload(%1)").arg(images.size());
        });
        QObject::connect(&m, &OpenFileManager::nextFileSelected, [this](int i) { entries << QStringLiteral("next(%1)").arg(i); });
        QObject::connect(&m, &OpenFileManager::previousFileSelected,
                         [this](int i) { entries << QStringLiteral("previous(%1)").arg(i); });
    }
    // Empties the log as it answers, so each expectation sees just the signals emitted since the
    // previous take().
    QStringList take() {
        QStringList e = entries;
        entries.clear();
        return e;
    }
    QStringList entries;
};

// Encodes a real 8 x 6 picture in memory, so that files written from it can be recognised by their
// bytes. The format has to be named in save() because a buffer has no file suffix to derive it
// from.
QByteArray jpegBytes() {
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(qRgb(200, 100, 50));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

// Owns a temporary directory that QTemporaryDir deletes together with its contents when this
// object dies. Paths handed out are valid only until then.
class Files {
public:
    // QTemporaryDir replaces the XXXXXX by a unique part, so tests running at the same time under
    // one TEST_TMPDIR don't overwrite each other's files.
    Files() : dir(QDir(QString::fromLocal8Bit(qgetenv("TEST_TMPDIR"))).filePath("manager_XXXXXX")) {}
    // The file is closed, and so flushed, when f goes out of scope on return; whoever gets the
    // path can read the whole content. Writing a name a second time replaces the earlier content.
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }
    QStringList jpegs(int n, const QString& stem = "photo") {
        QStringList paths;
        // The number is padded to two digits: n = 2 gives photo00.jpg and photo01.jpg. A second
        // call with the same stem yields the same paths, which the manager takes for files already
        // open, so tests that need distinct lists pass distinct stems.
        for (int i = 0; i < n; ++i) paths << write(QStringLiteral("%1%2.jpg").arg(stem).arg(i, 2, 10, QLatin1Char('0')), jpegBytes());
        return paths;
    }
    QTemporaryDir dir;
};

// Gives each test a fresh manager with page size 1 and no selection delay, on top of a format list
// that belongs to the whole process.
struct ManagerFixture : ::testing::Test {
    ManagerFixture() {
        // The format list is static state of Environment and is set before the manager exists. It
        // holds png but not gif, which the test of content and suffix relies on.
        Environment::setSupportedFormats({"JPEG", "TIF", "bmp", "png"});
        manager = std::make_unique<OpenFileManager>(nullptr, 1);
        // A delay of 0 still sends the delayed slots through a timer: they take effect when the
        // event loop runs, not inside the call.
        manager->setSelectionDelay(0);
    }
    // Clears the static list so that the next test doesn't inherit these formats. The body runs
    // before the members are destroyed, so the manager is still alive at this point.
    ~ManagerFixture() override { Environment::setSupportedFormats({}); }

    // A manager of n JPEG documents with page size `pageSize` and `current` selected.
    void open(int n, int pageSize, int current) {
        // The page size is set before anything is open. openFiles(..., true) already selects
        // document 0, and setCurrentFileIndex then moves to `current` at once, without the delay.
        // Tests call this before they attach a log, so none of these signals reach it.
        manager->setPageSize(pageSize);
        manager->openFiles(files.jpegs(n), true);
        manager->setCurrentFileIndex(current);
    }
    // Runs a navigation slot and answers the index it selects once its timer fired.
    int targetOf(const std::function<void()>& navigate) {
        // The spy has to exist before the slot runs, and wait() counts only signals that arrive
        // while it waits, so this suits the delayed slots. If nothing is selected within five
        // seconds the answer is the unchanged current index, and a comparison with the expected
        // target then fails.
        QSignalSpy selected(manager.get(), &OpenFileManager::currentFileIndexChanged);
        navigate();
        if (!selected.wait(5000)) return manager->currentIndex();
        return selected.takeFirst().at(0).toInt();
    }

    // Declared before the manager and therefore destroyed after it: the directory is still there
    // while the manager is taken down.
    Files files;
    std::unique_ptr<OpenFileManager> manager;
};

// Pins the order listeners depend on: the list is announced before the page and the selection, so
// an index can be looked up in a list that is already known. The page holds one image because the
// page size is 1.
TEST_F(ManagerFixture, FirstOpenOfThreeAnnouncesListPageAndSelectionInOrder) {
    SignalLog log(*manager);
    manager->openFiles(files.jpegs(3), true);
    EXPECT_EQ(log.take(), QStringList({"images(3)", "files(3,append)", "page(1)", "willChange", "index(0,0,0)"}));
    EXPECT_EQ(manager->currentIndex(), 0);
}

TEST_F(ManagerFixture, OpenPathsOpenNothingAndRepeatedNewPathsOpenTwice) {
    const QStringList paths = files.jpegs(2);
    manager->openFiles({paths[0]}, true);
    SignalLog log(*manager);
    manager->openFiles({paths[0]}, true);
    EXPECT_TRUE(log.take().isEmpty());
    // Paths are compared with the documents open before the call and not with each other. paths[1]
    // isn't open yet, so both of its entries are added: 1 + 2 = 3 documents.
    manager->openFiles({paths[1], paths[1]}, false);
    EXPECT_EQ(manager->images().size(), 3);
    EXPECT_EQ(manager->openFilePaths(), QStringList({paths[0], paths[1], paths[1]}));
}

// Shows how a file is accepted: recognisable content is enough whatever the suffix, and a known
// suffix is enough as well. The TIFF case is ten bytes of header without any picture, so
// acceptance doesn't depend on the file being decodable.
TEST_F(ManagerFixture, ContentDecidesBeforeTheSuffix) {
    // TIFF starts with its byte-order mark and the number 42.
    const QByteArray tiff = QByteArray::fromHex("49492a00080000000000");
    QImage png(4, 4, QImage::Format_RGB32);
    png.fill(Qt::green);
    const QString pngPath = files.dir.filePath("green.png");
    ASSERT_TRUE(png.save(pngPath, "PNG"));
    struct Case {
        QString path;
        bool opened;
    };
    const Case cases[] = {
        {pngPath, true},                                                 // by suffix
        {files.write("disguised.txt", jpegBytes()), true},              // JPEG bytes by content
        {files.write("scan.dat", tiff), true},                           // TIFF bytes by content
        {files.write("notes.txt", "just a line of text\n"), false},      // neither
        {files.write("notes.gif", "GIF89a\x01\x00\x01\x00"), false},     // a format the editor lacks
    };
    for (const Case& c : cases) {
        // Each case starts from an empty list, so the count of 1 or 0 speaks for this file alone.
        // In the first round this closes a manager that has nothing open.
        manager->closeAllFiles();
        manager->openFiles({c.path}, true);
        EXPECT_EQ(manager->images().size(), c.opened ? 1 : 0) << c.path.toStdString();
    }
}

// Ten documents with page size 4 make the pages 0-3, 4-7 and 8-9. From document 5 the next page
// starts at 8, while the previous page is entered at its last document, 3. Going past either end
// wraps: from 9 forward to 0, from page 0 back to 9.
TEST_F(ManagerFixture, NavigationTargetsFollowThePageArithmetic) {
    struct Case {
        int current;
        // The slots are held as member pointers, so one loop can drive them all through
        // targetOf().
        void (OpenFileManager::*slot)();
        int target;
        const char* what;
    };
    const Case cases[] = {
        {5, &OpenFileManager::selectNextPage, 8, "next page"},
        {5, &OpenFileManager::selectPreviousPage, 3, "previous page"},
        {5, &OpenFileManager::selectLastPage, 8, "last page"},
        {9, &OpenFileManager::selectNextPage, 0, "next page wraps"},
        {2, &OpenFileManager::selectPreviousPage, 9, "previous page wraps"},
        {5, &OpenFileManager::selectFirstPage, 0, "first page"},
        {5, &OpenFileManager::selectNextFile, 6, "next file"},
        {0, &OpenFileManager::selectPreviousFile, 9, "previous file wraps"},
        {9, &OpenFileManager::selectNextFile, 0, "next file wraps"},
        {5, &OpenFileManager::selectLastFile, 9, "last file"},
    };
    open(10, 4, 0);
    for (const Case& c : cases) {
        // This selects directly and emits before targetOf() creates its spy; the signal the spy
        // sees is therefore the one from the slot.
        manager->setCurrentFileIndex(c.current);
        ASSERT_EQ(manager->currentIndex(), c.current);
        EXPECT_EQ(targetOf([&] { (manager.get()->*c.slot)(); }), c.target) << c.what;
    }
    manager->setCurrentFileIndex(5);
    // The slot's number counts from the start of the current page. Document 5 is on the page
    // starting at 4, so 3 means 4 + 3 = 7.
    EXPECT_EQ(targetOf([&] { manager->selectFileByIndexOnCurrentPage(3); }), 7);
    // 4 + 7 = 11 lies past the end of the list. The limit is the last document of the list, 9, and
    // not the last one of the page, 7.
    EXPECT_EQ(targetOf([&] { manager->selectFileByIndexOnCurrentPage(7); }), 9) << "clamped to the last";
}

TEST_F(ManagerFixture, NextFileIsAnnouncedAtOnceAndSelectedAfterTheDelay) {
    // Restores the real delay, so that the state between the announcement and the selection can be
    // observed.
    manager->setSelectionDelay(OpenFileManager::kSelectionDelayMs);
    open(3, 1, 2);
    SignalLog log(*manager);
    QSignalSpy selected(manager.get(), &OpenFileManager::currentFileIndexChanged);
    // From 2 the next index wraps to 0. nextFileSelected carries that target at once, so a
    // listener can react early, while currentIndex() stays at 2 until the timer fires.
    manager->selectNextFile();
    EXPECT_EQ(log.take(), QStringList({"next(0)"}));
    EXPECT_EQ(manager->currentIndex(), 2);
    ASSERT_TRUE(selected.wait(5000));
    EXPECT_EQ(manager->currentIndex(), 0);
    // In this selection willChange comes before the page and the index, while the old document is
    // still the current one.
    EXPECT_EQ(log.take(), QStringList({"willChange", "page(1)", "index(0,0,0)"}));
}

TEST_F(ManagerFixture, DelayedRequestsFireInRequestOrderAndDieWithTheManager) {
    open(5, 1, 0);
    QList<int> order;
    QObject::connect(manager.get(), &OpenFileManager::currentFileIndexChanged, [&](int i, int, int) { order << i; });
    manager->setCurrentFileIndexDelayed(3);
    manager->setCurrentFileIndexDelayed(1);
    // Attaching the spy after the requests loses nothing: even with delay 0 they can't fire before
    // the event loop turns.
    QSignalSpy selected(manager.get(), &OpenFileManager::currentFileIndexChanged);
    // One wait() may return after the first signal or after both, so the loop goes by the count
    // and gives up when a wait times out.
    while (selected.size() < 2 && selected.wait(5000)) {
    }
    // Both requests are carried out, in order; a later one doesn't replace an earlier one that is
    // still pending.
    EXPECT_EQ(order, QList<int>({3, 1}));
    // A pending request of a destroyed manager never fires.
    manager->setSelectionDelay(OpenFileManager::kSelectionDelayMs);
    manager->setCurrentFileIndexDelayed(4);
    manager.reset();
    QTimer guard;
    QSignalSpy tick(&guard, &QTimer::timeout);
    // The guard starts after the request and runs twice as long, so its timeout proves that the
    // loop was still turning when the request would have been due.
    guard.start(2 * OpenFileManager::kSelectionDelayMs);
    EXPECT_TRUE(tick.wait(5000));  // turned the loop past the request's time without a crash
}

// With a single document, the next index wraps back to 0 and is still announced, but no selection
// follows. Neither the last page nor an explicit delayed request for 0 emits anything.
TEST_F(ManagerFixture, OneDocumentIgnoresDelayedSelections) {
    open(1, 1, 0);
    SignalLog log(*manager);
    manager->selectNextFile();
    manager->selectLastPage();
    manager->setCurrentFileIndexDelayed(0);
    // Gives zero-delay timers the chance to fire; without turning the loop the test would pass
    // even if a selection had been scheduled.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(log.take(), QStringList({"next(0)"}));
}

TEST_F(ManagerFixture, NegativeSelectionSelectsNothing) {
    struct Case {
        int pageSize;
        QString expected;
    };
    // The offset in the signal behaves like the C++ remainder of -1: -1 % 1 is 0, but -1 % 4 is
    // -1. The page is -1 in both cases.
    for (const Case& c : {Case{1, "index(-1,-1,0)"}, Case{4, "index(-1,-1,-1)"}}) {
        manager = std::make_unique<OpenFileManager>(nullptr, c.pageSize);
        // The stem carries the page size, so the two rounds write different files, neg1_00.jpg and
        // neg4_00.jpg.
        manager->openFiles(files.jpegs(3, QStringLiteral("neg%1_").arg(c.pageSize)), true);
        SignalLog log(*manager);
        // Any negative number stands for "nothing selected" here: -3 goes in and -1 is what the
        // manager reports.
        manager->setCurrentFileIndex(-3);
        EXPECT_EQ(log.take().last(), c.expected);
        EXPECT_EQ(manager->currentIndex(), -1);
        EXPECT_EQ(manager->currentImage(), SharedVmrImage());
        // Page 0 holds min(3, 1) = 1 image in the first round and min(3, 4) = 3 in the second.
        EXPECT_EQ(manager->currentPageImages().size(), qMin(3, c.pageSize)) << "no current counts as page 0";
    }
}

TEST_F(ManagerFixture, PageSizeChangeAnnouncesPageAndIndexOnlyWhenItChanges) {
    open(10, 1, 5);
    SignalLog log(*manager);
    manager->setPageSize(1);
    EXPECT_TRUE(log.take().isEmpty());
    manager->setPageSize(6);
    // Document 5 was page 5, offset 0, and becomes page 0, offset 5, in a page of the documents 0
    // to 5. There is no willChange because the current document stays the same.
    EXPECT_EQ(log.take(), QStringList({"page(6)", "index(5,0,5)"}));
}

// The closed document is the last of three, so there is no successor to take its place and the
// selection moves back from 2 to 1. The shortened list is announced before the new page and index.
TEST_F(ManagerFixture, ClosingKeepsANeighbourCurrent) {
    open(3, 1, 2);
    SignalLog log(*manager);
    manager->closeCurrentFile();
    EXPECT_EQ(manager->currentIndex(), 1);
    EXPECT_EQ(log.take(), QStringList({"willChange", "images(2)", "files(2,all)", "page(1)", "index(1,1,0)"}));
    manager->closeAllFiles();
    EXPECT_EQ(manager->currentIndex(), -1);
    EXPECT_EQ(log.take().last(), "index(-1,-1,0)");
}

TEST_F(ManagerFixture, ClosingDocumentsThatAreNotOpenOnlyWarns) {
    open(2, 1, 0);
    SignalLog log(*manager);
    // A document object for a path that was never opened or even written, so the manager has no
    // entry matching it.
    SharedVmrImage stranger(new VmrImage(files.dir.filePath("elsewhere.jpg")));
    manager->closeImages({stranger});
    // willChange goes out before the manager looks for the documents. A listener must accept that
    // nothing follows it: no list, page or index signal comes.
    EXPECT_EQ(log.take(), QStringList({"willChange"}));
    EXPECT_EQ(manager->images().size(), 2);
}

// Closing an earlier document shifts the current one from index 2 to 1 although it is the same
// object. The page and index are therefore announced again, with a second willChange before them.
TEST_F(ManagerFixture, ClosingAnotherDocumentKeepsTheCurrentOne) {
    open(4, 1, 2);
    const SharedVmrImage current = manager->currentImage();
    const SharedVmrImage first = manager->images().first();
    SignalLog log(*manager);
    manager->closeImages({first});
    EXPECT_EQ(manager->currentImage(), current);
    EXPECT_EQ(manager->currentIndex(), 1);
    EXPECT_EQ(log.take(), QStringList({"willChange", "images(3)", "files(3,all)", "willChange", "page(1)", "index(1,1,0)"}));
}

TEST_F(ManagerFixture, ClosingRemovesTheThumbnail) {
    open(2, 1, 0);
    // Thumbnails sit in the process-wide QPixmapCache under the file's path with native
    // separators. The key has to be taken before closing, when the current path is still this one.
    const QString key = QDir::toNativeSeparators(manager->currentFilePath());
    QPixmap thumb(4, 4);
    thumb.fill(Qt::red);
    ASSERT_TRUE(QPixmapCache::insert(key, thumb));
    manager->closeCurrentFile();
    QPixmap found;
    // What is expected depends on the Qt library loaded at run time: where removal is allowed the
    // entry must be gone, otherwise it must still be there.
    EXPECT_EQ(QPixmapCache::find(key, &found), !OpenFileManager::pixmapCacheRemovalAllowed(qVersion()));
}

// The refused range starts at 5.8.0 and ends before 5.9.2, so the cases sit on both sides of each
// border. A version that can't be read, such as "5.x" or null, counts as refused, which keeps the
// entry.
TEST(ManagerThumbnailRule, QtVersionsThatMishandleRemovalKeepTheEntry) {
    struct Case {
        const char* version;
        bool allowed;
    };
    const Case cases[] = {{"5.7.9", true}, {"5.8.0", false}, {"5.9.1", false}, {"5.9.2", true},
                          {"5.15.3", true}, {"6.0.0", true},  {"5.x", false},  {nullptr, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(OpenFileManager::pixmapCacheRemovalAllowed(c.version), c.allowed) << (c.version ? c.version : "null");
    }
}

TEST_F(ManagerFixture, ReplacingTheListClosesTheOldDocumentsFirst) {
    const QStringList first = files.jpegs(3, "old");
    const QStringList second = files.jpegs(2, "new");
    manager->setOpenFiles(first);
    // Holding the old document keeps its memory in use, so a new document can't get the same
    // address and the comparison below really tells the two apart.
    const SharedVmrImage old = manager->currentImage();
    QStringList browser;  // what a listener that follows openFilesChanged shows
    QObject::connect(manager.get(), &OpenFileManager::openFilesChanged, [&](QStringList paths, bool append) {
        if (append) browser += paths;
        else browser = paths;
    });
    SignalLog log(*manager);
    manager->setOpenFiles(second);
    EXPECT_EQ(browser, second);
    EXPECT_EQ(manager->openFilePaths(), second);
    EXPECT_EQ(manager->currentIndex(), 0);
    EXPECT_NE(manager->currentImage(), old);
    EXPECT_EQ(log.take().first(), "willChange");
    // Setting an identical list is a no-op: the documents aren't reopened and the selection isn't
    // announced.
    manager->setOpenFiles(second);
    EXPECT_TRUE(log.take().isEmpty()) << "the same list changes nothing";
}

TEST_F(ManagerFixture, FilmStripRangeRequestsItsDocumentsWithoutTheRightOne) {
    open(4, 1, 0);
    SignalLog log(*manager);
    // The right end is exclusive and can't reach beyond the last index: with four documents 5
    // counts as 3, which leaves document 2 alone. The range 0 to 3 below gives the documents 0, 1
    // and 2, and a right end of -1 requests nothing.
    manager->setFilmstripVisibleRange(2, 5);
    EXPECT_EQ(log.take(), QStringList({"preload(1)"}));
    ASSERT_EQ(manager->filmstripVisibleImages().size(), 1);
    EXPECT_EQ(manager->filmstripVisibleImages().first(), manager->images()[2]);
    manager->setFilmstripVisibleRange(2, -1);
    EXPECT_TRUE(log.take().isEmpty());
    manager->setFilmstripVisibleRange(0, 3);
    EXPECT_EQ(log.take(), QStringList({"preload(3)"}));
}

TEST_F(ManagerFixture, PresetIsCopiedForwardOnlyToLaterDocuments) {
    open(3, 1, 1);
    auto preset = QSharedPointer<Preset>::create();
    manager->currentImage()->setPreset(preset, QStringLiteral("test"), NO_UNDO);
    // Starts at document 1, so 2 receives the preset and 0 doesn't. The comparison is between
    // pointers: the later document shares the very same Preset object.
    manager->synchronizeCurrentPresetForward();
    EXPECT_NE(manager->images()[0]->preset(), preset);
    EXPECT_EQ(manager->images()[2]->preset(), preset);
    manager->setCurrentFileIndex(2);
    auto other = QSharedPointer<Preset>::create();
    manager->currentImage()->setPreset(other, QStringLiteral("test"), NO_UNDO);
    manager->synchronizeCurrentPresetForward();
    EXPECT_EQ(manager->images()[1]->preset(), preset) << "the last document has nothing after it";
}

// The default has to be set before opening, since it is handed to documents as they are created.
// They all get the same object and not a copy each.
TEST_F(ManagerFixture, DefaultPresetGoesToEveryNewDocument) {
    auto preset = QSharedPointer<Preset>::create();
    manager->setDefaultPreset(preset);
    EXPECT_EQ(manager->defaultParams(), preset);
    manager->openFiles(files.jpegs(2), false);
    for (const SharedVmrImage& image : manager->images()) {
        EXPECT_EQ(image->preset(), preset);
    }
    EXPECT_EQ(manager->currentIndex(), -1) << "opened without selecting";
}

TEST_F(ManagerFixture, FolderListingAndRawQueries) {
    const QStringList jpegs = files.jpegs(2);
    // The content isn't a raw picture, so the manager can accept and classify this file by its
    // suffix alone.
    files.write("raw.NEF", "not really");
    QDir(files.dir.path()).mkdir("sub");
    const QStringList listed = OpenFileManager::filesInFolder(files.dir.path());
    // Two JPEGs and the NEF. The subfolder isn't listed, while the NEF is, although the format
    // list in force at this moment doesn't contain it.
    EXPECT_EQ(listed.size(), 3);
    EXPECT_TRUE(listed.contains(jpegs[0]));
    // Opening does consult the format list, so NEF has to be added before the listed files are
    // opened.
    Environment::setSupportedFormats({"JPEG", "NEF"});
    manager->openFiles(listed, true);
    ASSERT_EQ(manager->images().size(), 3);
    ASSERT_EQ(manager->openRawImages().size(), 1);
    EXPECT_TRUE(manager->openRawImages().first()->filePath().endsWith("raw.NEF"));
}

}  // namespace
