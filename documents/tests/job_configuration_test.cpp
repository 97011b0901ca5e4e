/*
 * Checks that a JobConfiguration starts empty, survives copying and assignment with its preset
 * shared, and crosses threads through queued signals. filledRecord() supplies the sample for the
 * last two, and expectSameFields() compares the result field by field. In the thread test
 * JobSender emits from the main thread while JobReceiver lives on a worker; the receiver's second
 * slot ends the main event loop, and its fields are read only after the worker has stopped.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <memory>

#include "documents/JobConfiguration.h"
#include "presets/Preset.h"

namespace {

// A field added to JobConfiguration needs a distinctive value here and a line in
// expectSameFields(), or losing it in a copy goes unnoticed.
JobConfiguration filledRecord() {
    JobConfiguration job;
    job.sourceFolder = QDir(QStringLiteral("/photos/order-17"));
    job.includeSubfolders = true;
    job.preset = QSharedPointer<Preset>::create();
    job.preset->setName(QStringLiteral("Lab look"), QStringLiteral("en"));
    job.outputMode = RelativeToInput;
    job.outputFolder = QStringLiteral("Corrected");
    job.backupMode = LeaveOriginal;
    job.flattenFolders = 1;
    job.files = QStringList{QStringLiteral("/photos/order-17/a.jpg")};
    job.manifestPath = QStringLiteral("/photos/order-17/job.xml");
    job.presetGroupName = QStringLiteral("Lab");
    job.presetName = QStringLiteral("Lab look");
    job.uploadEnabled = true;
    job.uploadConfiguration.userName = QStringLiteral("studio");
    job.uploadConfiguration.password = QStringLiteral("s3cret");
    job.uploadConfiguration.priority = 2;
    job.uploadConfiguration.orderId = QStringLiteral("A-100");
    job.uploadConfiguration.server = QStringLiteral("upload.example.org");
    return job;
}

void expectSameFields(const JobConfiguration& a, const JobConfiguration& b) {
    EXPECT_EQ(a.sourceFolder, b.sourceFolder);
    EXPECT_EQ(a.includeSubfolders, b.includeSubfolders);
    // Compares addresses, not contents: a copy that cloned the preset would fail here.
    EXPECT_EQ(a.preset.data(), b.preset.data());
    EXPECT_EQ(a.outputMode, b.outputMode);
    EXPECT_EQ(a.outputFolder, b.outputFolder);
    EXPECT_EQ(a.backupMode, b.backupMode);
    EXPECT_EQ(a.backupFolder, b.backupFolder);
    EXPECT_EQ(a.flattenFolders, b.flattenFolders);
    EXPECT_EQ(a.files, b.files);
    EXPECT_EQ(a.manifestPath, b.manifestPath);
    EXPECT_EQ(a.presetGroupName, b.presetGroupName);
    EXPECT_EQ(a.presetName, b.presetName);
    EXPECT_EQ(a.uploadEnabled, b.uploadEnabled);
    EXPECT_EQ(a.uploadConfiguration.userName, b.uploadConfiguration.userName);
    EXPECT_EQ(a.uploadConfiguration.password, b.uploadConfiguration.password);
    EXPECT_EQ(a.uploadConfiguration.priority, b.uploadConfiguration.priority);
    EXPECT_EQ(a.uploadConfiguration.orderId, b.uploadConfiguration.orderId);
    EXPECT_EQ(a.uploadConfiguration.server, b.uploadConfiguration.server);
}

}  // namespace

TEST(JobConfiguration, NewRecordIsEmpty) {
    const JobConfiguration job;
    EXPECT_EQ(job.sourceFolder, QDir(QString()));
    EXPECT_FALSE(job.includeSubfolders);
    EXPECT_TRUE(job.preset.isNull());
    EXPECT_EQ(job.outputMode, 0);
    EXPECT_EQ(job.backupMode, 0);
    EXPECT_EQ(job.flattenFolders, 0);
    EXPECT_TRUE(job.outputFolder.isEmpty());
    EXPECT_TRUE(job.backupFolder.isEmpty());
    EXPECT_TRUE(job.files.isEmpty());
    EXPECT_TRUE(job.manifestPath.isEmpty());
    EXPECT_TRUE(job.presetGroupName.isEmpty());
    EXPECT_TRUE(job.presetName.isEmpty());
    EXPECT_FALSE(job.uploadEnabled);
    EXPECT_EQ(job.uploadConfiguration.priority, 0);
    EXPECT_TRUE(job.uploadConfiguration.userName.isEmpty());
    EXPECT_TRUE(job.uploadConfiguration.password.isEmpty());
    EXPECT_TRUE(job.uploadConfiguration.orderId.isEmpty());
    EXPECT_TRUE(job.uploadConfiguration.server.isEmpty());
}

// The save task keeps a copy while the window may replace its own record: the preset
// must outlive whichever of them goes first.
TEST(JobConfiguration, CopiesShareThePresetAndOutliveEachOther) {
    auto original = std::make_unique<JobConfiguration>(filledRecord());
    Preset* preset = original->preset.data();
    {
        // Here the copy dies first; its end must give up one reference and leave the preset alive
        // for the original.
        const JobConfiguration copy(*original);
        expectSameFields(copy, *original);
    }
    ASSERT_EQ(original->preset.data(), preset);
    EXPECT_EQ(original->preset->name(QStringLiteral("en")), QStringLiteral("Lab look"));

    // Built empty and then assigned, so that operator= runs; a declaration with = would call the
    // copy constructor again.
    JobConfiguration assigned;
    assigned = *original;
    expectSameFields(assigned, *original);
    original.reset();
    ASSERT_EQ(assigned.preset.data(), preset);
    // An equal address alone would not reveal a freed preset, so the name is read through the
    // surviving record.
    EXPECT_EQ(assigned.preset->name(QStringLiteral("en")), QStringLiteral("Lab look"));
}

namespace {
// With Q_OBJECT classes inside a .cpp, the moc output has to be included at the end of it, after
// both classes are defined.
class JobSender : public QObject {
    Q_OBJECT
signals:
    void job(JobConfiguration configuration);
    void upload(QList<QString> savedPaths, JobConfigurationUploadkadrix uploadConfiguration, bool withProgressDialog);
};

class JobReceiver : public QObject {
    Q_OBJECT
public:
    // Written on the worker thread by the slots and read by the test after wait(), so no lock is
    // needed.
    JobConfiguration received;
    JobConfigurationUploadkadrix receivedUpload;
    int deliveries = 0;
public slots:
    void takeJob(JobConfiguration configuration) { received = configuration; }
    // Must stay the slot of the last signal emitted: events posted to one receiver arrive in
    // order, so takeJob() has run before the quit goes out.
    void takeUpload(QList<QString>, JobConfigurationUploadkadrix configuration, bool) {
        receivedUpload = configuration;
        ++deliveries;
        // Posted to the main thread: a quit called here could come before the main
        // thread's event loop has started, and would then be lost.
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    }
};
}  // namespace

// Queued delivery copies the arguments through the meta-type system, found by the
// type's name for connections made by signature; an unregistered name is dropped with
// nothing but a warning.
TEST(JobConfiguration, TravelsThroughQueuedSignals) {
    // QCoreApplication keeps references to argc and argv, so they have to outlive it.
    int argc = 1;
    char arg0[] = "vm_documents_job_tests";
    char* argv[] = {arg0, nullptr};
    QCoreApplication app(argc, argv);

    QThread worker;
    JobReceiver receiver;
    receiver.moveToThread(&worker);
    JobSender sender;
    // Signatures in SIGNAL and SLOT are matched at run time. Stopping on a failed connect keeps
    // exec() from waiting for a quit that never comes, and doing so before start() avoids
    // destroying a running QThread.
    ASSERT_TRUE(QObject::connect(&sender, SIGNAL(job(JobConfiguration)), &receiver,
                                 SLOT(takeJob(JobConfiguration)), Qt::QueuedConnection));
    ASSERT_TRUE(QObject::connect(&sender, SIGNAL(upload(QList<QString>, JobConfigurationUploadkadrix, bool)),
                                 &receiver, SLOT(takeUpload(QList<QString>, JobConfigurationUploadkadrix, bool)),
                                 Qt::QueuedConnection));
    worker.start();

    const JobConfiguration job = filledRecord();
    emit sender.job(job);
    emit sender.upload({QStringLiteral("/out/a.jpg")}, job.uploadConfiguration, true);
    app.exec();
    // quit() ends the worker's loop and wait() joins it; receiver and worker are destroyed on
    // return, which needs the thread to be finished.
    worker.quit();
    worker.wait();

    EXPECT_EQ(receiver.deliveries, 1);
    expectSameFields(receiver.received, job);
    EXPECT_EQ(receiver.receivedUpload.orderId, QStringLiteral("A-100"));
    EXPECT_EQ(receiver.receivedUpload.password, QStringLiteral("s3cret"));
}

#include "job_configuration_test.moc"
