// The save tasks on real photos and the real platform: what each batch announces, what
// it writes, and what happens to the originals of a job session.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QDialog>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QSet>
#include <QSettings>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>

#include "documents/JobSaveFilesTask.h"
#include "documents/ModalHooks.h"
#include "documents/SaveFileCollisionDialog.h"
#include "documents/SaveFilesTask.h"
#include "documents/VmrSaveFilesTask.h"
#include "presets/Preset.h"
#include "save_test_support.h"
#include "vmsys/files_testing.h"

#if defined(__SANITIZE_THREAD__)
// Qt is not built with the thread sanitizer: only instrumented code's accesses count.
extern "C" const char* __tsan_default_options() {
    return "ignore_noninstrumented_modules=1";
}
#endif

namespace {

using namespace savetest;

// Targets given by the test, one per position; empty skips the file.
class ScriptedTask : public SaveFilesTask {
public:
    ScriptedTask(QList<SharedVmrImage> images, QStringList targets, bool rememberSaveFolder = false)
        : SaveFilesTask(std::move(images), rememberSaveFolder, false), targets(std::move(targets)) {}

    QStringList targets;
    // Runs on the pool thread as each file starts its work, with the count of files so far.
    std::function<void(int)> onFileStart;

protected:
    QString outputPath(const SharedVmrImage&, int index) override { return targets.value(index); }
    QSharedPointer<VMRRAWParams> rawParamsFor(const SharedVmrImage& image) override { return image->rawParams(); }
    SaveOutputFormat outputFormat() override {
        if (onFileStart) onFileStart(++started);
        return SaveDialogOptions().outputFormat;
    }

private:
    std::atomic<int> started{0};
};

// The global pool with one thread for the length of a test: files run one after the
// other, in list order.
struct OnePoolThread {
    OnePoolThread() : threads(QThreadPool::globalInstance()->maxThreadCount()) {
        QThreadPool::globalInstance()->setMaxThreadCount(1);
    }
    ~OnePoolThread() { QThreadPool::globalInstance()->setMaxThreadCount(threads); }
    const int threads;
};

// The thread sanitizer's run, where a save's face scans take most of the time, saves the
// project's photos shrunk: each save starts the same threads and bands as at full size.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

// One of the project's photos as the save tests use it. Under the thread sanitizer it is shrunk
// to 256 pixels on its shorter side, the least at which the engine's detail filter still runs on
// its threads, and the cat, which every case saves, is cut to the middle 256 x 256 of that; the
// rocket keeps its shape (383 x 256), so that a batch of both still tells them apart by width.
QImage savePhotoImage(const QString& photo) {
    const QImage full(projectPhoto(photo));
    constexpr int kShorterSide = 256;
    if (!kThreadSanitizer || full.isNull() || std::min(full.width(), full.height()) <= kShorterSide) return full;
    const QImage shrunk =
        full.scaled(QSize(kShorterSide, kShorterSide), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    if (photo != QLatin1String("chelsea.jpg")) return shrunk;
    return shrunk.copy((shrunk.width() - kShorterSide) / 2, (shrunk.height() - kShorterSide) / 2, kShorterSide,
                       kShorterSide);
}

// Copies one of the project's photos to `path` as placePhoto does; under the thread sanitizer
// writes its shrunk image there, in the format the name asks for.
bool placeSavePhoto(const QString& path, const QString& photo = QStringLiteral("chelsea.jpg")) {
    if (!kThreadSanitizer) return placePhoto(path, photo);
    const QImage image = savePhotoImage(photo);
    QFile::remove(path);
    return !image.isNull() && QDir().mkpath(QFileInfo(path).absolutePath()) && image.save(path);
}

QList<SharedVmrImage> documentsFor(const QStringList& paths) {
    QList<SharedVmrImage> images;
    for (const QString& p : paths) images.append(SharedVmrImage::create(p));
    return images;
}

class SaveTasks : public ::testing::Test {
protected:
    void SetUp() override {
        usePluginFolderOfTheBuild();
        dir = makeFolder();
        ASSERT_TRUE(dir->isValid());
    }
    QString path(const QString& relative) const { return dir->filePath(relative); }
    QStringList photos(const QStringList& names) {
        QStringList out;
        for (const QString& n : names) {
            EXPECT_TRUE(placeSavePhoto(path(n))) << n.toStdString();
            out.append(path(n));
        }
        return out;
    }

    std::unique_ptr<QTemporaryDir> dir;
};

TEST_F(SaveTasks, AnEmptyBatchAnnouncesNothing) {
    auto task = SaveFilesTask::create<ScriptedTask>(QList<SharedVmrImage>(), QStringList());
    SignalLog log(task.data());
    task->save();
    drain();
    EXPECT_TRUE(log.started.isEmpty());
    EXPECT_TRUE(log.processed.isEmpty());
    EXPECT_EQ(log.finishedCount, 0);
}

// The file with no target is counted, not announced; the others are written.
TEST_F(SaveTasks, ASkippedFileIsCountedAndTheOthersAreWritten) {
    const QStringList sources = photos({"one.jpg", "two.jpg", "three.jpg"});
    const QStringList targets = {path("out1.jpg"), QString(), path("out3.jpg")};
    auto task = SaveFilesTask::create<ScriptedTask>(documentsFor(sources), targets);
    SignalLog log(task.data());
    task->save();
    ASSERT_TRUE(log.waitFinished());
    EXPECT_EQ(log.started, QList<int>{3});
    ASSERT_EQ(log.processed.size(), 2);
    for (const Processed& p : log.processed) EXPECT_EQ(p.status, 0) << p.to.toStdString();
    QStringList paths = log.savedPaths;
    paths.sort();
    EXPECT_EQ(paths, (QStringList{path("out1.jpg"), path("out3.jpg")}));
    EXPECT_EQ(log.savedImages.size(), 2);
    EXPECT_EQ(log.failedCount, 1);
    EXPECT_EQ(log.presets.size(), 2);
    EXPECT_TRUE(QFileInfo::exists(path("out1.jpg")));
    EXPECT_TRUE(QFileInfo::exists(path("out3.jpg")));
}

// A batch where nothing was posted still ends, so a progress display always closes.
TEST_F(SaveTasks, ABatchWithNoTargetAtAllStillFinishes) {
    const QStringList sources = photos({"one.jpg", "two.jpg"});
    auto task = SaveFilesTask::create<ScriptedTask>(documentsFor(sources), QStringList{QString(), QString()});
    SignalLog log(task.data());
    task->save();
    ASSERT_TRUE(log.waitFinished());
    EXPECT_TRUE(log.processed.isEmpty());
    EXPECT_TRUE(log.savedPaths.isEmpty());
    EXPECT_EQ(log.failedCount, 2);
}

TEST_F(SaveTasks, TheFolderProbeLeavesNothingBehind) {
    ASSERT_TRUE(placeBlocker(path("blocker")));
    struct Case {
        const char* name;
        QString target;
        bool writable;
    };
    const Case cases[] = {
        {"writable folder", path("fine/x.jpg"), true},
        {"a file where the folder should be", path("blocker/x.jpg"), false},
        {"a folder that does not exist", path("missing/x.jpg"), false},
        {"no path", QString(), false},
    };
    QDir().mkpath(path("fine"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SaveFilesTask::isWritableFolder(c.target), c.writable);
    }
    EXPECT_TRUE(QDir(path("fine")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty())
        << "the probe file is removed again";
}

TEST_F(SaveTasks, AnUnwritableFolderIsReportedAndCounted) {
    const QStringList sources = photos({"one.jpg"});
    ASSERT_TRUE(placeBlocker(path("blocker")));
    auto task = SaveFilesTask::create<ScriptedTask>(documentsFor(sources), QStringList{path("blocker/one.jpg")});
    SignalLog log(task.data());
    task->save();
    ASSERT_TRUE(log.waitFinished());
    ASSERT_EQ(log.processed.size(), 1);
    EXPECT_EQ(log.processed[0].status, -1);
    EXPECT_EQ(log.processed[0].to, path("blocker/one.jpg"));
    EXPECT_EQ(log.failedCount, 1);
    EXPECT_TRUE(log.savedPaths.isEmpty());
    EXPECT_EQ(QDir(dir->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              (QStringList{"blocker", "one.jpg"}));
}

// Cancelled files are counted nowhere; what was done before stays reported.
// A save over an earlier output on a full disk, then into a read-only mount (a small
// tmpfs in a child process): the earlier output stays byte for byte, nothing else is
// written, and the task names each photo with the reason the user can act on.
TEST_F(SaveTasks, AFullOrReadOnlyDiskKeepsTheEarlierOutputAndSaysWhy) {
    VMSYS_ON_SMALL_DISK(512, disk);
    ASSERT_TRUE(placeSavePhoto(disk + "/photo.jpg"));
    const auto saveOnce = [&](QList<SaveFailure>* failures) {
        auto task = SaveFilesTask::create<ScriptedTask>(documentsFor({disk + "/photo.jpg"}),
                                                        QStringList{disk + "/photo_out.jpg"});
        SignalLog log(task.data());
        task->save();
        EXPECT_TRUE(log.waitFinished());
        drain();
        if (failures) *failures = task->failures();
        return log.failedCount;
    };
    ASSERT_EQ(saveOnce(nullptr), 0);
    const QByteArray earlier = bytesOf(disk + "/photo_out.jpg");
    QStringList files = QDir(disk).entryList(QDir::Files | QDir::Hidden) << "filler";
    files.sort();
    vmsys::files::testing::SmallDisk::fill();

    QList<SaveFailure> failures;
    EXPECT_EQ(saveOnce(&failures), 1);
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures[0].toPath, disk + "/photo_out.jpg");
    EXPECT_TRUE(failures[0].reason.contains("no space left")) << failures[0].reason.toStdString();
    EXPECT_TRUE(bytesOf(disk + "/photo_out.jpg") == earlier);
    EXPECT_EQ(QDir(disk).entryList(QDir::Files | QDir::Hidden, QDir::Name), files);

    QFile::remove(disk + "/filler");
    ASSERT_TRUE(vmsys::files::testing::SmallDisk::remountReadOnly());
    EXPECT_EQ(saveOnce(&failures), 1);
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].reason.contains("read-only")) << failures[0].reason.toStdString();
    EXPECT_TRUE(bytesOf(disk + "/photo_out.jpg") == earlier);
}

TEST_F(SaveTasks, CancelStopsTheFilesThePoolHasNotStarted) {
    OnePoolThread oneThread;
    struct Case {
        const char* name;
        int doneBeforeCancel;
    };
    for (const Case c : {Case{"cancelled before the pool starts", 0}, Case{"cancelled after the first file", 1}}) {
        SCOPED_TRACE(c.name);
        const QString sub = QString::fromLatin1(c.name).replace(' ', '_');
        const QStringList sources = photos({sub + "/a.jpg", sub + "/b.jpg", sub + "/c.jpg"});
        QStringList targets;
        for (const QString& s : sources) targets.append(QString(s).replace(".jpg", "_out.jpg"));
        auto task = SaveFilesTask::create<ScriptedTask>(documentsFor(sources), targets);
        SignalLog log(task.data());
        if (c.doneBeforeCancel == 0) {
            PoolGate gate(QThreadPool::globalInstance());
            task->save();
            task->cancel();
        } else {
            // The second file waits as it starts, after the first has been written, until
            // the batch is cancelled.
            auto secondStarted = std::make_shared<Semaphore>();
            auto cancelled = std::make_shared<Semaphore>();
            static_cast<ScriptedTask*>(task.data())->onFileStart = [secondStarted, cancelled](int n) {
                if (n != 2) return;
                secondStarted->release();
                cancelled->acquire();
            };
            task->save();
            secondStarted->acquire();
            task->cancel();
            cancelled->release();
        }
        ASSERT_TRUE(log.waitFinished());
        EXPECT_EQ(log.processed.size(), c.doneBeforeCancel);
        EXPECT_EQ(log.savedPaths.size(), c.doneBeforeCancel);
        EXPECT_EQ(log.failedCount, 0);
        EXPECT_EQ(QFileInfo::exists(targets[0]), c.doneBeforeCancel == 1);
        EXPECT_FALSE(QFileInfo::exists(targets[1]));
        EXPECT_FALSE(QFileInfo::exists(targets[2]));
    }
}

TEST_F(SaveTasks, OnlyTheLastDocumentsFolderIsRememberedAndOnlyWhenWritten) {
    struct Case {
        const char* name;
        bool lastWritten;
    };
    for (const Case c : {Case{"last written", true}, Case{"last failed", false}}) {
        SCOPED_TRACE(c.name);
        Environment::setLastSaveFolder(QStringLiteral("untouched"));
        const QString sub = c.lastWritten ? "w" : "f";
        const QStringList sources = photos({sub + "/first/a.jpg", sub + "/second/b.jpg"});
        ASSERT_TRUE(placeBlocker(path(sub + "/blocker")));
        const QString lastTarget = c.lastWritten ? path(sub + "/out2/b.jpg") : path(sub + "/blocker/b.jpg");
        QDir().mkpath(path(sub + "/out1"));
        QDir().mkpath(path(sub + "/out2"));
        auto task = SaveFilesTask::create<ScriptedTask>(documentsFor(sources),
                                                        QStringList{path(sub + "/out1/a.jpg"), lastTarget}, true);
        SignalLog log(task.data());
        task->save();
        ASSERT_TRUE(log.waitFinished());
        drain();
        EXPECT_EQ(Environment::lastSaveFolder(),
                  c.lastWritten ? QDir::toNativeSeparators(path(sub + "/out2")) : QStringLiteral("untouched"));
    }
}

TEST_F(SaveTasks, DroppingTheTaskSkipsItsPendingFilesQuietly) {
    OnePoolThread oneThread;
    QThreadPool* pool = QThreadPool::globalInstance();
    const QStringList sources = photos({"a.jpg", "b.jpg"});
    int finished = 0;
    {
        PoolGate gate(pool);
        auto task = SaveFilesTask::create<ScriptedTask>(documentsFor(sources),
                                                        QStringList{path("a_out.jpg"), path("b_out.jpg")});
        QObject::connect(task.data(), &SaveFilesTask::saveFinished, [&finished] { ++finished; });
        task->save();
    }
    drain();
    EXPECT_EQ(finished, 0);
    EXPECT_FALSE(QFileInfo::exists(path("a_out.jpg")));
    EXPECT_FALSE(QFileInfo::exists(path("b_out.jpg")));
}

// Originals of one name and different types: the platform writes every type but JPEG,
// TIFF and PNG as ".jpg", so a.jpg and a.bmp (or a camera's a.nef) meet at one written
// name unless the batch numbers one of them. Afterwards each photo is somewhere, whole:
// 'c' a corrected file of it, 'o' its untouched original; the cat is 451 pixels wide,
// the rocket 640. A save that fails (an injected rename fault on the second output)
// keeps that photo's original.
TEST_F(SaveTasks, EveryPhotoOfABatchKeepsAFileOfItsOwn) {
    struct Case {
        const char* name;
        bool job;                                 // a job session, else ordinary saving
        std::function<void(SaveDialogOptions&)> set;  // ordinary saving
        qint32 output = SpecifiedFolder;          // job
        qint32 backup = DeleteOriginal;           // job
        bool failSecond = false;
        QStringList expected;  // "<kind> <width> <path>"
    };
    const Case cases[] = {
        {"ordinary, replace existing", false, [](SaveDialogOptions& o) { o.overwriteMode = ReplaceExisting; },
         0, 0, false,
         {"o 451 a.jpg", "o 640 a.bmp", "c 451 a_Velmora.jpg", "c 640 a_Velmora-1.jpg"}},
        {"ordinary, ask: the batch's own target is not asked about", false,
         [](SaveDialogOptions& o) { o.overwriteMode = Stop; }, 0, 0, false,
         {"o 451 a.jpg", "o 640 a.bmp", "c 451 a_Velmora.jpg", "c 640 a_Velmora-1.jpg"}},
        {"ordinary, a custom folder", false,
         [this](SaveDialogOptions& o) {
             o.saveLocationOption = CustomLocation;
             o.customSaveLocation = path("out");
         },
         0, 0, false, {"o 451 a.jpg", "o 640 a.bmp", "c 451 out/a_Velmora.jpg", "c 640 out/a_Velmora-1.jpg"}},
        {"job, delete originals", true, {}, SpecifiedFolder, DeleteOriginal, false,
         {"c 451 out/a.jpg", "c 640 out/a_1.jpg"}},
        {"job, back-ups", true, {}, SpecifiedFolder, MoveToFolder, false,
         {"o 640 bak/a.bmp", "o 451 bak/a.jpg", "c 451 out/a.jpg", "c 640 out/a_1.jpg"}},
        {"job, overwrite originals", true, {}, OverwriteOriginal, DeleteOriginal, false,
         {"o 640 a.bmp", "c 451 a.jpg", "c 640 a_1.jpg"}},
        {"job, delete originals, the second save fails", true, {}, SpecifiedFolder, DeleteOriginal, true,
         {"o 640 a.bmp", "c 451 out/a.jpg"}},
    };
    OnePoolThread oneThread;  // files in list order: the second is the rocket
    int asked = 0;
    ModalHooks::setExecHook([&asked](QDialog&) {
        ++asked;
        return int(SaveFileCollisionDialog::OverwriteFile);
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir = makeFolder();
        ASSERT_TRUE(placePhoto(path("a.jpg")));
        ASSERT_TRUE(QImage(projectPhoto("rocket.jpg")).save(path("a.bmp"), "BMP"));
        const QStringList sources = {path("a.jpg"), path("a.bmp")};
        QMap<QString, QByteArray> originals;
        for (const QString& s : sources) originals.insert(QDir(dir->path()).relativeFilePath(s), bytesOf(s));
        QSharedPointer<SaveFilesTask> task;
        if (c.job) {
            JobConfiguration j;
            j.sourceFolder = QDir(dir->path());
            j.outputMode = c.output;
            j.outputFolder = path("out");
            j.backupMode = c.backup;
            j.backupFolder = path("bak");
            j.flattenFolders = 1;
            task = SaveFilesTask::create<JobSaveFilesTask>(documentsFor(sources), j, false, false);
        } else {
            SaveDialogOptions options;
            c.set(options);
            task = SaveFilesTask::create<VmrSaveFilesTask>(documentsFor(sources), options, false, false);
        }
        SignalLog log(task.data());
        {
            std::unique_ptr<vmsys::files::testing::FaultPlan> fault;
            if (c.failSecond)
                fault = std::make_unique<vmsys::files::testing::FaultPlan>(vmsys::files::Step::Rename, EIO, 2,
                                                                           "/out/");
            task->save();
            ASSERT_TRUE(log.waitFinished());
            drain();  // a job's deletions run queued after each file
        }
        EXPECT_EQ(asked, 0) << "nothing on the disk was in the way";
        EXPECT_EQ(log.failedCount, c.failSecond ? 1 : 0);
        EXPECT_EQ(log.savedPaths.size(), c.failSecond ? 1 : 2);
        EXPECT_EQ(QSet<QString>(log.savedPaths.begin(), log.savedPaths.end()).size(), log.savedPaths.size());
        QStringList expected, found;
        for (const QString& e : c.expected) expected << e.section(' ', 2);
        QDirIterator it(dir->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) found << QDir(dir->path()).relativeFilePath(it.next());
        expected.sort();
        found.sort();
        EXPECT_EQ(found, expected);
        for (const QString& e : c.expected) {
            const QString file = e.section(' ', 2);
            const QByteArray bytes = bytesOf(path(file));
            EXPECT_EQ(QImage::fromData(bytes).width(), e.section(' ', 1, 1).toInt()) << e.toStdString();
            const QByteArray original = originals.value(QFileInfo(file).fileName());
            if (e.startsWith('o'))
                EXPECT_TRUE(bytes == original) << e.toStdString();
            else
                EXPECT_FALSE(bytes.isEmpty() || bytes == original) << e.toStdString();
        }
    }
    ModalHooks::setExecHook({});
}

// --- Job sessions -------------------------------------------------------------------

class JobSaves : public SaveTasks {
protected:
    JobConfiguration job(qint32 output, const QString& outputFolder, qint32 backup, const QString& backupFolder,
                         qint32 flatten = 1) {
        JobConfiguration j;
        j.sourceFolder = QDir(path("src"));
        j.outputMode = output;
        j.outputFolder = outputFolder;
        j.backupMode = backup;
        j.backupFolder = backupFolder;
        j.flattenFolders = flatten;
        return j;
    }
    void run(const QStringList& sources, const JobConfiguration& j, SignalLog** logOut = nullptr) {
        task = SaveFilesTask::create<JobSaveFilesTask>(documentsFor(sources), j, false, false);
        log = std::make_unique<SignalLog>(task.data());
        task->setPriority(100);
        task->save();
        ASSERT_TRUE(log->waitFinished());
        drain();  // the deletion handler runs queued after each file
        if (logOut) *logOut = log.get();
    }
    // Every file below the test folder, relative to it, sorted.
    QStringList tree() const {
        QStringList files;
        QDirIterator it(dir->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) files << QDir(dir->path()).relativeFilePath(it.next());
        files.sort();
        return files;
    }
    std::unique_ptr<SignalLog> log;
    QSharedPointer<JobSaveFilesTask> task;
};

TEST_F(JobSaves, BackUpsTakeTheNextFreeNumberedName) {
    ASSERT_TRUE(placePhoto(path("src/photo.jpg")));
    ASSERT_TRUE(placePhoto(path("backup/photo.jpg"), "rocket.jpg"));
    const QByteArray original = bytesOf(path("src/photo.jpg"));
    EXPECT_EQ(JobSaveFilesTask::copyWithCollisionRenaming(path("src/photo.jpg"), path("backup/photo.jpg")),
              path("backup/photo_1.jpg"));
    EXPECT_EQ(JobSaveFilesTask::copyWithCollisionRenaming(path("src/photo.jpg"), path("backup/photo.jpg")),
              path("backup/photo_2.jpg"));
    EXPECT_EQ(bytesOf(path("backup/photo_2.jpg")), original);
    EXPECT_NE(bytesOf(path("backup/photo.jpg")), original) << "the older back-up stays";
    ASSERT_TRUE(placeBlocker(path("blocked")));
    EXPECT_TRUE(JobSaveFilesTask::copyWithCollisionRenaming(path("src/photo.jpg"), path("blocked/photo.jpg")).isEmpty());
}

// What the job leaves of each original, by output and back-up mode. A back-up that
// failed keeps the original untouched; a target that is the original itself is an
// overwrite and never deleted.
TEST_F(JobSaves, OriginalsAreOnlyDeletedOrReplacedWhenThatIsSafe) {
    struct Case {
        const char* name;
        qint32 output;
        QString outputFolder;  // relative to the test folder for SpecifiedFolder
        qint32 backup;
        QString backupFolder;
        bool blockBackup;      // a regular file where the back-up folder should be
        bool blockOutput;      // a regular file where the output folder should be
        bool originalKept;
        bool originalUnchanged;
        QString corrected;     // where the corrected file must be; empty: nowhere
        int failed;
    };
    const Case cases[] = {
        {"delete after a written file", SpecifiedFolder, "out", DeleteOriginal, "", false, false, false, false,
         "out/photo.jpg", 0},
        {"delete, but the save failed", SpecifiedFolder, "out", DeleteOriginal, "", false, true, true, true, "", 1},
        {"move to a folder", SpecifiedFolder, "out", MoveToFolder, "bak", false, false, false, false,
         "out/photo.jpg", 0},
        {"move, but the back-up failed", SpecifiedFolder, "out", MoveToFolder, "bak", true, false, true, true, "",
         1},
        {"overwrite, but the back-up failed", OverwriteOriginal, "", MoveToFolder, "bak", true, false, true, true,
         "", 1},
        {"overwrite with a back-up", OverwriteOriginal, "", MoveToFolder, "bak", false, false, true, false,
         "src/photo.jpg", 0},
        {"leave the original", SpecifiedFolder, "out", LeaveOriginal, "", false, false, true, true,
         "out/photo.jpg", 0},
        {"specified folder is the source folder", SpecifiedFolder, "src", DeleteOriginal, "", false, false, true,
         false, "src/photo.jpg", 0},
        {"relative output '.'", RelativeToInput, ".", DeleteOriginal, "", false, false, true, false,
         "src/photo.jpg", 0},
        {"unknown output mode", 7, "out", DeleteOriginal, "", false, false, true, true, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir = makeFolder();
        ASSERT_TRUE(placePhoto(path("src/photo.jpg")));
        const QByteArray original = bytesOf(path("src/photo.jpg"));
        if (c.blockBackup) {
            ASSERT_TRUE(placeBlocker(path(c.backupFolder)));
        }
        if (c.blockOutput) {
            ASSERT_TRUE(placeBlocker(path(c.outputFolder)));
        }
        const QString outputFolder = c.output == SpecifiedFolder ? path(c.outputFolder) : c.outputFolder;
        run({path("src/photo.jpg")}, job(c.output, outputFolder, c.backup, path(c.backupFolder)));
        EXPECT_EQ(QFileInfo::exists(path("src/photo.jpg")), c.originalKept);
        if (c.originalKept) {
            EXPECT_EQ(bytesOf(path("src/photo.jpg")) == original, c.originalUnchanged);
        }
        if (!c.corrected.isEmpty()) {
            EXPECT_TRUE(QFileInfo::exists(path(c.corrected)));
            EXPECT_NE(bytesOf(path(c.corrected)), original) << "a corrected file was written";
        }
        if (c.backup == MoveToFolder && !c.blockBackup) {
            EXPECT_EQ(bytesOf(path(c.backupFolder + "/photo.jpg")), original) << "the back-up holds the original";
        }
        EXPECT_EQ(log->failedCount, c.failed);
    }
}

// Flattened sub-folders meet at one name: the later file is numbered, so no corrected
// file replaces another and no original is deleted without its corrected file.
TEST_F(JobSaves, FilesOfOneBatchNeverShareATarget) {
    const QStringList sources = {path("src/sub1/a.jpg"), path("src/sub2/a.jpg"), path("src/a.jpg")};
    ASSERT_TRUE(placeSavePhoto(sources[0], "chelsea.jpg"));
    ASSERT_TRUE(placeSavePhoto(sources[1], "rocket.jpg"));
    ASSERT_TRUE(placeSavePhoto(sources[2], "rocket.jpg"));
    const int catWidth = QImage(sources[0]).width();
    ASSERT_NE(catWidth, QImage(sources[1]).width());
    run(sources, job(RelativeToInput, "out", DeleteOriginal, ""));
    EXPECT_EQ(log->failedCount, 0);
    QStringList written = log->savedPaths;
    written.sort();
    EXPECT_EQ(written, (QStringList{path("src/out/a.jpg"), path("src/out/a_1.jpg"), path("src/out/a_2.jpg")}));
    for (const QString& s : sources) EXPECT_FALSE(QFileInfo::exists(s)) << s.toStdString();
    // One of the three is the cat (451 x 300 at full size), the others the rocket (640 x 427).
    int cats = 0;
    for (const QString& w : written) cats += QImage(w).width() == catWidth;
    EXPECT_EQ(cats, 1);
}

// Kept sub-folders: each file keeps its path below the source folder.
TEST_F(JobSaves, UnflattenedOutputKeepsTheSubFolders) {
    const QStringList sources = {path("src/sub1/a.jpg"), path("src/sub2/a.jpg")};
    for (const QString& s : sources) ASSERT_TRUE(placeSavePhoto(s));
    run(sources, job(SpecifiedFolder, path("out"), LeaveOriginal, "", 0));
    EXPECT_TRUE(QFileInfo::exists(path("out/sub1/a.jpg")));
    EXPECT_TRUE(QFileInfo::exists(path("out/sub2/a.jpg")));
    EXPECT_EQ(log->failedCount, 0);
}

// The jobs that lost photos: files from a second folder, an output folder that is the
// source folder under "leave original", a back-up folder that is the output folder.
// What each leaves on the disk: 'o' a file with the bytes of the original, 'c' a
// corrected file. Nothing lands outside the job's folders and no photo is lost.
TEST_F(JobSaves, NothingLeavesItsFolderAndNoOriginalIsLost) {
    struct Case {
        const char* name;
        QStringList sources;
        qint32 output;
        QString outputFolder;
        qint32 backup;
        QString backupFolder;
        qint32 flatten;
        QStringList expected;  // "<kind> <path>"
    };
    const Case cases[] = {
        {"two folders, sub-folders kept",
         {"src/a/x.jpg", "other/x.jpg"},
         SpecifiedFolder,
         "out",
         MoveToFolder,
         "bak",
         0,
         {"o bak/a/x.jpg", "o bak/x.jpg", "c out/a/x.jpg", "c out/x.jpg"}},
        {"two folders, flattened",
         {"src/x.jpg", "other/x.jpg"},
         SpecifiedFolder,
         "out",
         LeaveOriginal,
         "",
         1,
         {"o other/x.jpg", "c out/x.jpg", "c out/x_1.jpg", "o src/x.jpg"}},
        {"output folder is the source folder, leave original",
         {"src/x.jpg"},
         SpecifiedFolder,
         "src",
         LeaveOriginal,
         "",
         1,
         {"o src/x.jpg", "c src/x_1.jpg"}},
        {"back-up folder is the output folder",
         {"src/x.jpg"},
         SpecifiedFolder,
         "out",
         MoveToFolder,
         "out",
         1,
         {"c out/x.jpg", "o out/x_1.jpg"}},
        {"relative output and back-up of one name",
         {"src/x.jpg"},
         RelativeToInput,
         "done",
         MoveToRelativeFolder,
         "done",
         1,
         {"c src/done/x.jpg", "o src/done/x_1.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir = makeFolder();
        QStringList sources;
        for (const QString& s : c.sources) {
            ASSERT_TRUE(placePhoto(path(s)));
            sources << path(s);
        }
        const QByteArray original = bytesOf(sources.first());
        const auto absolute = [&](const QString& folder) { return folder.isEmpty() ? folder : path(folder); };
        const QString outputFolder = c.output == SpecifiedFolder ? absolute(c.outputFolder) : c.outputFolder;
        const QString backupFolder = c.backup == MoveToFolder ? absolute(c.backupFolder) : c.backupFolder;
        run(sources, job(c.output, outputFolder, c.backup, backupFolder, c.flatten));
        EXPECT_EQ(log->failedCount, 0);
        QStringList expected;
        for (const QString& e : c.expected) expected << e.mid(2);
        EXPECT_EQ(tree(), expected);
        for (const QString& e : c.expected) {
            const QByteArray bytes = bytesOf(path(e.mid(2)));
            if (e.startsWith('o'))
                EXPECT_TRUE(bytes == original) << e.toStdString();
            else
                EXPECT_FALSE(bytes.isEmpty() || bytes == original) << e.toStdString();
        }
    }
}

// A session killed at the rename of its first output, with both originals due to be
// deleted: what the parent finds afterwards is both originals, whole, and no output.
TEST_F(JobSaves, AKillAtTheFirstOutputDeletesNoOriginal) {
    const QString crash = vmsys::files::testing::crashFolder();
    const QString root = crash.isEmpty() ? dir->path() : crash;
    const QStringList sources = {root + "/src/a.jpg", root + "/src/a.bmp"};
    JobConfiguration j;
    j.sourceFolder = QDir(root + "/src");
    j.outputMode = SpecifiedFolder;
    j.outputFolder = root + "/out";
    j.backupMode = DeleteOriginal;
    j.flattenFolders = 1;
    if (!crash.isEmpty()) {
        OnePoolThread oneThread;
        task = SaveFilesTask::create<JobSaveFilesTask>(documentsFor(sources), j, false, false);
        log = std::make_unique<SignalLog>(task.data());
        vmsys::files::testing::armKillAtRename();
        task->save();
        log->waitFinished();
        drain();
        vmsys::files::testing::markWritten();
        return;
    }
    ASSERT_TRUE(placeSavePhoto(sources[0]));
    ASSERT_TRUE(savePhotoImage("rocket.jpg").save(sources[1], "BMP"));
    const QByteArray jpg = bytesOf(sources[0]), bmp = bytesOf(sources[1]);
    VMSYS_EXPECT_KILLED_AT_RENAME(root);
    EXPECT_TRUE(bytesOf(sources[0]) == jpg);
    EXPECT_TRUE(bytesOf(sources[1]) == bmp);
    EXPECT_TRUE(QDir(root + "/out").entryList(QDir::Files).isEmpty());
}

// A back-up that cannot be written (a full disk, a read-only folder: injected, since
// root writes through permission bits) keeps the original where it was, untouched, and
// the task says which photo and why.
TEST_F(JobSaves, AFailedBackUpKeepsTheOriginalAndSaysWhy) {
    using vmsys::files::Step;
    const vmsys::files::testing::FaultCase cases[] = {{Step::Create, EROFS, "read-only"},
                                                      {Step::Flush, ENOSPC, "no space left"},
                                                      {Step::Sync, EIO, "input/output"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(vmsys::files::stepName(c.step));
        dir = makeFolder();
        ASSERT_TRUE(placePhoto(path("src/x.jpg")));
        const QByteArray original = bytesOf(path("src/x.jpg"));
        {
            vmsys::files::testing::FaultPlan plan(c.step, c.error, 1, "/bak/");
            run({path("src/x.jpg")}, job(SpecifiedFolder, path("out"), MoveToFolder, path("bak")));
        }
        EXPECT_EQ(log->failedCount, 1);
        EXPECT_TRUE(bytesOf(path("src/x.jpg")) == original);
        EXPECT_EQ(tree(), QStringList({"src/x.jpg"}));
        const QList<SaveFailure> failures = task->failures();
        ASSERT_EQ(failures.size(), 1);
        EXPECT_EQ(failures[0].fromPath, path("src/x.jpg"));
        EXPECT_TRUE(failures[0].reason.contains("back-up")) << failures[0].reason.toStdString();
        EXPECT_TRUE(failures[0].reason.contains(QLatin1String(c.reason))) << failures[0].reason.toStdString();
    }
}

}  // namespace
