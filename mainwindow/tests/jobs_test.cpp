// Job sessions: starting one from a record handed over at start, from dropped paths or
// a source folder, and saving a job's images in front of the user or in the background.
#include <QCheckBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QProgressDialog>
#include <QUndoStack>
#include <cerrno>

#include "catalogues/PresetManager.h"
#include "commands_test_support.h"
#include "documents/ImageLoader.h"
#include "documents/JobDialog.h"
#include "documents/ModalHooks.h"
#include "mainwindow/MainWindowForm.h"
#include "mainwindow/VMRMainWindow.h"
#include "metrics/MetricsTracker.h"
#include "metrics/Persister.h"
#include "views/OpenFileManager.h"
#include "vmsys/files_testing.h"

using namespace wintest;

namespace {

// Runs job sessions on a window built in job mode: a job arrives as a record in the start options,
// through loadJobManifest, from paths or a folder, or by File > Open and a drop, and is then saved
// with a progress dialog or in the background. Hooks answer the message boxes, dialogs and folder
// chooser, and the fixture keeps what the boxes said and the answer to give. Saves finish after
// the starting call has returned, so tests poll for their effects. Each test uses its own folder
// under scratch(), because results are judged by which files exist there.
QStringList photosIn(const QString& folder, int count) {
    QStringList paths;
    for (int i = 1; i <= count; ++i) paths << smallJpeg(folder, QStringLiteral("job%1.jpg").arg(i));
    return paths;
}

// A file that cannot be opened gives an empty array, so an original that vanished compares unequal
// to the bytes recorded before the save.
QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes missing folders first, since QFile does not, and WriteOnly cuts an existing file to zero
// length.
void touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
}

StartupOptions* jobOptions() {
    StartupOptions* options = desktopOptions();
    options->jobMode = true;
    options->preloadEnabled = false;
    return options;
}

class JobsTest : public ::testing::Test {
protected:
    void SetUp() override {
        clearSettings();
        registerJobConfigurationMetaTypes();
        // Records each box as one string, "name: text | informative text", and returns the user's
        // answer. boxAnswer is read at the call, so a test can change it halfway through.
        MainWindow::setMessageBoxHook([this](QMessageBox* box) {
            boxes << box->objectName() + ": " + box->text() + " | " + box->informativeText();
            return boxAnswer;
        });
    }
    void TearDown() override {
        // The hooks are static and their lambdas refer to this fixture or to a test's locals, so
        // they must not outlive the test.
        MainWindow::setMessageBoxHook({});
        ModalHooks::setExecHook({});
        clearSettings();
    }
    // A job on the first built-in group and its first preset.
    static JobConfiguration catalogueJob(MainWindow* window, const QStringList& files) {
        // Names are looked up in the window's own catalogue, so the window must exist first. The
        // output folder is relative: photos in root go to root/Corrected.
        JobConfiguration job;
        PresetGroup* group = window->presetManager()->presetGroups().first();
        job.presetGroupName = group->name(QString());
        job.presetName = group->presets().first()->name();
        job.outputMode = RelativeToInput;
        job.outputFolder = "Corrected";
        job.backupMode = LeaveOriginal;
        job.files = files;
        if (!files.isEmpty()) job.sourceFolder = QDir(QFileInfo(files.first()).absolutePath());
        return job;
    }
    QStringList boxes;
    int boxAnswer = QMessageBox::Yes;
};

}  // namespace

TEST_F(JobsTest, ManifestChecksReportTheFirstFailureAndKeepTheManifest) {
    const QString root = scratch() + "/manifest";
    const QString blocker = root + "/blocker";  // a file where a folder is expected
    // Making a folder below a regular file fails whatever the user's rights, which a
    // write-protected folder would not guarantee for an administrator.
    touch(blocker);
    const QStringList files = photosIn(root + "/in", 2);
    struct Case {
        const char* what;
        bool missingGroup;
        bool missingPreset;
        QString output;   // for a specified output folder; empty: relative
        QString backup;   // for a specified originals folder; empty: leave them
        const char* error;
    };
    // The rows also fix the order of the checks. Row one is wrong in all four ways and must report
    // the group; row two has a missing preset and an unwritable output and must report the preset;
    // row three has two bad folders and must report the output.
    const Case cases[] = {
        {"missing group, nothing writable", true, true, blocker + "/out", blocker + "/orig",
         "Preset group requested in job manifest does not exist. "},
        {"missing preset", false, true, blocker + "/out", "", "Preset requested in job manifest does not exist. "},
        {"output not writable", false, false, blocker + "/out", blocker + "/orig",
         "Output folder requested in job manifest is not writable. "},
        {"originals not writable", false, false, root + "/out", blocker + "/orig",
         "Backup folder requested in job manifest is not writable. "},
        {"output folder made later, in a writable one", false, false, root + "/not-yet/", "", ""},
    };
    // One window serves all rows. The row that succeeds has to stay last: its two photos remain
    // open, while each failing row expects no open image.
    WindowUnderTest w(jobOptions(), false);
    MainWindow* window = w.window.get();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.clear();
        JobConfiguration job = catalogueJob(window, files);
        if (c.missingGroup) job.presetGroupName = "No such group";
        if (c.missingPreset) job.presetName = "No such preset";
        if (!c.output.isEmpty()) {
            job.outputMode = SpecifiedFolder;
            job.outputFolder = c.output;
        }
        if (!c.backup.isEmpty()) {
            job.backupMode = MoveToFolder;
            job.backupFolder = c.backup;
        }
        job.manifestPath = root + "/job.manifest";
        // Created anew for each row, because the checks tell a kept manifest from a removed one.
        touch(job.manifestPath);
        window->loadJobManifest(job);
        if (*c.error) {
            EXPECT_EQ(boxes, QStringList({QStringLiteral("largeMessageBox: Failed to load job manifest: | %1").arg(c.error)}));
            EXPECT_TRUE(QFileInfo::exists(job.manifestPath));
            EXPECT_TRUE(window->openFileManager()->openImages().isEmpty());
        } else {
            EXPECT_TRUE(boxes.isEmpty()) << boxes.join("\n").toStdString();
            EXPECT_FALSE(QFileInfo::exists(job.manifestPath));
            const QList<SharedVmrImage> images = window->openFileManager()->openImages();
            ASSERT_EQ(images.size(), 2);
            const QSharedPointer<Preset> preset = window->presetManager()->presetGroups().first()->presets().first();
            EXPECT_EQ(window->jobConfiguration().preset, preset);
            for (const SharedVmrImage& image : images) {
                EXPECT_EQ(image->preset(), preset);
                // The job's preset is the photo's starting state, so there must be nothing to
                // undo.
                EXPECT_EQ(image->undoStack()->count(), 0);
            }
        }
    }
    EXPECT_TRUE(w.waitForPageLoaded());
}

TEST_F(JobsTest, AJobHandedOverAtStartOpensItsFiles) {
    const QStringList files = photosIn(scratch() + "/startjob", 2);
    StartupOptions* options = jobOptions();
    {
        // The record names the first built-in group, read before any window exists.
        PresetCatalog catalog(":/presets/omnira.preset", true, true);
        ASSERT_FALSE(catalog.groups().isEmpty());
        // The record carries names, not pointers; the strings are copies and outlive the groups
        // deleted below.
        options->jobConfiguration.presetGroupName = catalog.groups().first()->name(QString());
        options->jobConfiguration.presetName = catalog.groups().first()->presets().first()->name();
        qDeleteAll(catalog.takeGroups());  // the catalogue never destroys its groups
    }
    options->jobConfiguration.files = files;
    options->jobConfiguration.outputMode = RelativeToInput;
    options->jobConfiguration.outputFolder = "Corrected";
    options->jobConfiguration.backupMode = LeaveOriginal;
    WindowUnderTest w(options);
    EXPECT_EQ(w.window->openFileManager()->openFilePaths(), files);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join("\n").toStdString();
}

TEST_F(JobsTest, DroppedFilesStartTheDialogOnTheFirstFilesFolderLocked) {
    const QString a = smallJpeg(scratch() + "/drop/a", "first.jpg");
    const QString b = smallJpeg(scratch() + "/drop/b", "second.jpg");
    WindowUnderTest w(jobOptions(), false);
    QString source;
    // Both start as true so that a dialog that never ran fails the checks below.
    bool sourceEnabled = true, subfoldersEnabled = true;
    ModalHooks::setExecHook([&](QDialog& dialog) {
        auto* job = qobject_cast<JobDialog*>(&dialog);
        if (!job) return int(QDialog::Rejected);
        QLineEdit* edit = job->findChild<QLineEdit*>("sourceFolderLineEdit");
        source = edit->text();
        sourceEnabled = edit->isEnabled();
        subfoldersEnabled = job->findChild<QCheckBox*>("includeSubfoldersCheckBox")->isEnabled();
        // As the user sees it, in the editor's dialog style.
        job->show();
        const QString shot = fromEnv("VM_BINARY_DIR") + "/mainwindow/job_dialog.png";
        EXPECT_TRUE(job->grab().save(shot)) << shot.toStdString();
        return int(QDialog::Accepted);
    });
    w.window->startJobFromPaths({a, b});
    // Folder a comes from the first path; the second file lies in folder b and still opens, as the
    // file list below shows.
    EXPECT_EQ(source, QFileInfo(a).absolutePath());
    EXPECT_FALSE(sourceEnabled);
    EXPECT_FALSE(subfoldersEnabled);
    EXPECT_EQ(w.window->openFileManager()->openFilePaths(), QStringList({a, b}));
    EXPECT_EQ(QSettings(Environment::organisationName(), QCoreApplication::applicationName())
                  .value("LastOpenPath")
                  .toString(),
              QFileInfo(a).absolutePath());
    ASSERT_TRUE(w.waitForPageLoaded());

    // With images open the user is warned first; cancelling changes nothing.
    boxAnswer = QMessageBox::Cancel;
    // Emptied so that the check after the call shows whether the dialog ran again.
    source.clear();
    w.window->startJobFromPaths({b});
    EXPECT_TRUE(source.isEmpty());
    // boxes has not been cleared since the test began, so one entry also means the first job gave
    // no message.
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes.first().startsWith("smallMessageBox: This will terminate your current session."));
    EXPECT_EQ(w.window->openFileManager()->openFilePaths(), QStringList({a, b}));
}

TEST_F(JobsTest, AFolderJobTakesSubfoldersOneLevelDeepWithThePresetAndNoUndoStep) {
    const QString root = scratch() + "/folderjob";
    const QString top = smallJpeg(root, "top.jpg");
    const QString one = smallJpeg(root + "/sub", "one.jpg");
    // Two levels down: with the box ticked, sub/one.jpg is taken and this one is not.
    smallJpeg(root + "/sub/deeper", "two.jpg");
    WindowUnderTest w(jobOptions(), false);
    ModalHooks::setExecHook([&](QDialog& dialog) {
        auto* job = qobject_cast<JobDialog*>(&dialog);
        if (!job) return int(QDialog::Rejected);
        job->findChild<QCheckBox*>("includeSubfoldersCheckBox")->setChecked(true);
        return int(QDialog::Accepted);
    });
    w.window->startJobFromFolder(root);
    EXPECT_EQ(w.window->openFileManager()->openFilePaths(), QStringList({top, one}));
    const QSharedPointer<Preset> preset = w.window->jobConfiguration().preset;
    ASSERT_TRUE(preset);
    for (const SharedVmrImage& image : w.window->openFileManager()->openImages()) {
        EXPECT_EQ(image->preset(), preset);
        EXPECT_EQ(image->undoStack()->count(), 0);
    }
    EXPECT_TRUE(w.waitForPageLoaded());
}

TEST_F(JobsTest, AJobSaveShowsItsProgressThenClosesUnloadsAndAsksForTheUpload) {
    const QString root = scratch() + "/jobsave";
    const QStringList files = photosIn(root, 3);
    WindowUnderTest w(jobOptions(), false);
    MainWindow* window = w.window.get();
    JobConfiguration job = catalogueJob(window, files);
    job.flattenFolders = 1;
    job.manifestPath = root + "/done.manifest";
    job.uploadEnabled = true;
    job.uploadConfiguration.orderId = "A-17";
    window->loadJobManifest(job);
    ASSERT_EQ(window->openFileManager()->openImages().size(), 3);
    ASSERT_TRUE(w.waitForPageLoaded());
    const QList<SharedVmrImage> images = window->openFileManager()->openImages();
    QSignalSpy upload(window, &MainWindow::requestUploadKadrix);
    const auto savedEvents = [window] {
        int count = 0;
        for (const std::string& event : window->metricsTracker()->persister().allEvents())
            count += event.find("image_saved") != std::string::npos;
        return count;
    };
    // Counted beforehand, so that the check compares a difference and events stored earlier do not
    // matter.
    const int eventsBefore = savedEvents();

    window->startJobSave(images);
    // The dialog is there as soon as startJobSave returns, with no photo counted yet: 0 of 3.
    QProgressDialog* progress = window->jobProgressDialog();
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->maximum(), 3);
    EXPECT_EQ(progress->value(), 0);
    EXPECT_TRUE(progress->isVisible());
    // The list starts with the current 0 because valueChanged reports changes alone; three photos
    // must add 1, 2 and 3, without a gap or a repeat.
    QList<int> values{progress->value()};
    // QProgressDialog has no signal for its value, so its inner bar is observed.
    QObject::connect(progress->findChild<QProgressBar*>(), &QProgressBar::valueChanged,
                     [&values](int value) { values << value; });
    // The upload request is taken as the end of the job: the dialog and the open images are
    // checked right after it without a further wait.
    ASSERT_TRUE(waitUntil([&] { return upload.count() > 0; }, 120000));
    EXPECT_EQ(values, QList<int>({0, 1, 2, 3}));
    EXPECT_FALSE(progress->isVisible());
    EXPECT_TRUE(window->openFileManager()->openImages().isEmpty());
    ImageLoader* loader = window->imageLoader();
    EXPECT_TRUE(waitUntil([&] {
        for (const SharedVmrImage& image : images)
            if (loader->loadedImages().contains(image)) return false;
        return true;
    }));
    EXPECT_EQ(savedEvents() - eventsBefore, 3);
    ASSERT_EQ(upload.count(), 1);
    EXPECT_EQ(upload.first().at(0).toStringList().size(), 3);
    EXPECT_EQ(upload.first().at(1).value<JobConfigurationUploadkadrix>().orderId, "A-17");
    EXPECT_TRUE(upload.first().at(2).toBool());
    for (const QString& file : files) {
        EXPECT_TRUE(QFileInfo::exists(root + "/Corrected/" + QFileInfo(file).fileName()));
    }
    // The job is done and said so where the manifest was.
    EXPECT_TRUE(QFileInfo::exists(job.manifestPath));
}

TEST_F(JobsTest, BackgroundSavesCountDownToAnEmptyLabelEvenWithSkippedFiles) {
    struct Case {
        const char* what;
        int first, second;
        bool skipOne;
    };
    // The first row starts two batches, of two and three photos, so the label has to begin at 5;
    // the second saves two photos of which one cannot be backed up.
    const Case cases[] = {{"two and three", 2, 3, false}, {"one file skipped", 2, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString root = scratch() + "/background-" + QString::number(c.first + c.second) + (c.skipOne ? "s" : "");
        const QStringList files = photosIn(root, c.first + c.second);
        WindowUnderTest w(jobOptions(), false);
        MainWindow* window = w.window.get();
        JobConfiguration job = catalogueJob(window, files);
        if (c.skipOne) {
            // An original that cannot be backed up is not saved: it never reports.
            job.backupMode = MoveToRelativeFolder;
            job.backupFolder = "Originals";
        }
        window->loadJobManifest(job);
        ASSERT_TRUE(w.waitForPageLoaded());
        const QList<SharedVmrImage> images = window->openFileManager()->openImages();
        ASSERT_EQ(images.size(), c.first + c.second);
        // Removed after loading: the photo is open in the window, but there is no original left to
        // move.
        if (c.skipOne) QFile::remove(files.last());
        QLabel* label = window->form()->progressLabel;
        // In row one mid(0, 2) takes the first two photos and mid(2) the other three; both batches
        // add to one total.
        window->startBackgroundJobSave(images.mid(0, c.first));
        if (c.second) window->startBackgroundJobSave(images.mid(c.first));
        // Read right after the calls, before any wait, so the first text is the full total.
        QStringList seen{label->text()};
        ASSERT_TRUE(waitUntil(
            [&] {
                if (label->text() != seen.last()) seen << label->text();
                return window->saveProgressCount().loadAcquire() == 0 && label->text().isEmpty();
            },
            120000))
            << seen.join(", ").toStdString();
        EXPECT_EQ(seen.first(), QStringLiteral("Saving: %1").arg(c.first + c.second));
        // The loop stops before the last text, which is the empty label. mid(8) drops "Saving: ",
        // leaving 5 from "Saving: 5". Polling may miss a text, so each number must be smaller than
        // the one before, not smaller by exactly one.
        for (int i = 1; i < seen.size() - 1; ++i) {
            EXPECT_LT(seen[i].mid(8).toInt(), seen[i - 1].mid(8).toInt()) << seen.join(", ").toStdString();
        }
    }
}

// A job whose photos cannot be written (a full disk, injected for every file of the
// output folder): in front of the user or after close-and-save, every original stays as
// it was, the photos are open in the job again, no manifest marker says the job is done,
// and a message names each photo and the reason.
TEST_F(JobsTest, AJobSaveThatFailsKeepsItsPhotosAndSaysWhy) {
    for (const bool background : {false, true}) {
        SCOPED_TRACE(background ? "close and save" : "save all");
        boxes.clear();
        const QString root = scratch() + (background ? "/failing-background" : "/failing-front");
        const QStringList files = photosIn(root, 2);
        QList<QByteArray> originals;
        for (const QString& file : files) originals << readBytes(file);
        // Replaces the fixture's hook to take a picture of the box too. It refers to background,
        // which belongs to this round, so it is set anew in each.
        MainWindow::setMessageBoxHook([&](QMessageBox* box) {
            boxes << box->objectName() + ": " + box->text() + " | " + box->informativeText();
            const QString shot =
                fromEnv("VM_BINARY_DIR") + "/mainwindow/job_not_saved_" + (background ? "closed" : "open");
            box->grab().save(shot + ".png");
            return boxAnswer;
        });
        WindowUnderTest w(jobOptions(), false);
        MainWindow* window = w.window.get();
        JobConfiguration job = catalogueJob(window, files);
        job.flattenFolders = 1;
        job.manifestPath = root + "/done.manifest";
        window->loadJobManifest(job);
        ASSERT_TRUE(w.waitForPageLoaded());
        // Set up after the photos have loaded and kept until the end of the round; the path
        // confines the fault to the output folder, away from the originals.
        vmsys::files::testing::FaultPlan full(vmsys::files::Step::Create, ENOSPC, 0,
                                              (root + "/Corrected").toStdString());
        if (background) {
            window->on_closeAndSaveButton_clicked();
            // The current page is closed within the call, which leaves one of the two photos open
            // while the other is being saved.
            ASSERT_EQ(window->openFileManager()->openImages().size(), 1);
        } else {
            window->startJobSave(window->openFileManager()->openImages());
        }
        // The counter alone could be zero before anything went wrong, so the message is waited for
        // as well.
        ASSERT_TRUE(waitUntil(
            [&] { return !boxes.isEmpty() && window->saveProgressCount().loadAcquire() == 0; }, 120000));
        ASSERT_EQ(boxes.size(), 1);
        const int failed = background ? 1 : 2;
        EXPECT_TRUE(boxes.first().contains(QStringLiteral("%1 photo(s) of the job not saved.").arg(failed)))
            << boxes.first().toStdString();
        EXPECT_TRUE(boxes.first().contains("job1.jpg: no space left")) << boxes.first().toStdString();
        // In the background round the closed photo has come back: from one open image to two.
        EXPECT_EQ(window->openFileManager()->openImages().size(), 2);
        for (int i = 0; i < files.size(); ++i) EXPECT_EQ(readBytes(files[i]), originals[i]);
        // Hidden files are listed too, so an unfinished temporary file would be noticed.
        EXPECT_TRUE(QDir(root + "/Corrected").entryList(QDir::Files | QDir::Hidden).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(job.manifestPath));
    }
}

TEST_F(JobsTest, CloseAndSaveSavesTheClosedPageOnceTheNextHasLoaded) {
    const QString root = scratch() + "/closeandsave";
    const QStringList files = photosIn(root, 2);
    WindowUnderTest w(jobOptions(), false);
    MainWindow* window = w.window.get();
    window->loadJobManifest(catalogueJob(window, files));
    ASSERT_TRUE(w.waitForPageLoaded());
    const SharedVmrImage first = window->openFileManager()->currentImage();
    ASSERT_TRUE(first);
    window->on_closeAndSaveButton_clicked();
    EXPECT_FALSE(window->openFileManager()->openImages().contains(first));
    // The name is taken from the closed image, so the test does not depend on which page is
    // current at the start.
    const QString saved = root + "/Corrected/" + QFileInfo(first->filePath()).fileName();
    // The counter must be back at zero as well, so that another save still under way could not be
    // missed by the listing below.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(saved) && window->saveProgressCount().loadAcquire() == 0; },
                          120000));
    // Only the closed page was saved.
    EXPECT_EQ(QDir(root + "/Corrected").entryList(QDir::Files), QStringList({QFileInfo(first->filePath()).fileName()}));
}

TEST_F(JobsTest, InJobModeOpenDropAndSaveAllGoThroughTheJob) {
    const QString root = scratch() + "/jobentries";
    const QString a = smallJpeg(root + "/open", "a.jpg");
    const QString b = smallJpeg(root + "/open", "b.jpg");
    const QString c = smallJpeg(root + "/drop", "c.jpg");
    const QString notes = root + "/drop/notes.txt";
    touch(notes);
    // This test needs the derived window, so it builds one itself and puts it into w by hand,
    // together with the spy for its page loads.
    auto window = std::make_unique<VMRMainWindow>(nullptr, nullptr, jobOptions());
    WindowUnderTest w(nullptr);
    w.window = std::move(window);
    w.pageLoaded = std::make_unique<QSignalSpy>(w.window.get(), &MainWindow::pageLoaded);
    QStringList dialogFolders;
    ModalHooks::setExecHook([&](QDialog& dialog) {
        auto* job = qobject_cast<JobDialog*>(&dialog);
        if (!job) return int(QDialog::Rejected);
        dialogFolders << job->findChild<QLineEdit*>("sourceFolderLineEdit")->text();
        return int(QDialog::Accepted);
    });
    ModalHooks::setDirectoryHook([&](QWidget*, const QString&, const QString&) { return root + "/open"; });
    // sendEvent delivers at once, so the mime data on the stack lives long enough for both events.
    auto drop = [&](const QStringList& paths) {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
        data.setUrls(urls);
        // A drop reaches the widget that accepted the drag's entry.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w.window.get(), &enter);
        QDropEvent event(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w.window.get(), &event);
    };
    struct Case {
        const char* what;
        std::function<void()> start;
        QString folder;
        QStringList opened;
        bool unsupportedReported;
    };
    // The rows build on each other: the drop comes while the first row's job is open, which raises
    // the warning answered with Ok below.
    const Case cases[] = {
        {"File > Open asks for a source folder", [&] { w.window->form()->actionOpen->trigger(); }, root + "/open",
         {a, b}, false},
        {"a drop starts a job on the dropped files", [&] { drop({c, notes}); }, root + "/drop", {c}, true},
    };
    boxAnswer = QMessageBox::Ok;  // the warning that the open job ends
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        dialogFolders.clear();
        boxes.clear();
        k.start();
        EXPECT_EQ(dialogFolders, QStringList({k.folder}));
        QStringList opened = w.window->openFileManager()->openFilePaths();
        opened.sort();
        EXPECT_EQ(opened, k.opened);
        // Filtered by text, since the second row also brings the warning about ending the open
        // job.
        const bool reported = !boxes.filter("unsupported format").isEmpty();
        EXPECT_EQ(reported, k.unsupportedReported) << boxes.join("\n").toStdString();
        const QList<SharedVmrImage> images = w.window->openFileManager()->openImages();
        // The page shows before the next job starts.
        ASSERT_TRUE(waitUntil([&] {
            const SharedVmrImage current = w.window->currentImage();
            return current && current->loadStatus() == Loaded;
        }));
        for (const SharedVmrImage& image : images) {
            // The job's preset, or the photo's own copy of it (its automatic strength).
            EXPECT_EQ(image->preset()->name(), w.window->jobConfiguration().preset->name());
        }
    }
    // The hook refers to root, and TearDown resets the other two hooks but not this one, so it is
    // cleared before the test ends.
    ModalHooks::setDirectoryHook({});

    // Save All saves the job's images into the job's output folder.
    w.window->form()->actionSaveAll->trigger();
    // The progress dialog shows that the action went through the job's own save.
    ASSERT_TRUE(w.window->jobProgressDialog());
    const QString saved = root + "/drop/Corrected/c.jpg";
    // Row two left c.jpg as the one open photo, so its saved copy and an empty window together
    // mean the job is finished.
    EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(saved) && w.window->openFileManager()->openImages().isEmpty(); },
                          120000));
}
