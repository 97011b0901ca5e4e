// vm_faceeval --editor-faces --retouch run as a user runs it, on one bundle photo: the two PNG
// files of the photo's size, the tables, and the refusals of bad input with nothing written.
#include <gtest/gtest.h>

#include "vm_test_data.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdlib>
#include <string>

namespace {

struct Outcome {
    int exitCode = -1;
    std::string out, err;
};

QString program() { return QString::fromLocal8Bit(qgetenv("VM_BINARY_DIR")) + "/bin/vm_faceeval"; }
QString bundle() { return QString::fromLocal8Bit(qgetenv("VM_SOURCE_DIR")) + "/../shared/facedata"; }

Outcome run(const QStringList& arguments) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.start(program(), arguments);
    Outcome r;
    if (!p.waitForFinished(300000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    return r;
}

class RetouchProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QFileInfo::exists(program())) VM_SKIP_WITHOUT_DATA("no " + program().toStdString());
        if (!QFileInfo::exists(bundle() + "/photos/can_003f.jpg")) VM_SKIP_WITHOUT_DATA("no face data bundle");
        ASSERT_TRUE(scratch.isValid());
        // One frontal photo of the bundle, its row as photos.tsv has it (480 x 640).
        QFile all(bundle() + "/photos.tsv");
        ASSERT_TRUE(all.open(QIODevice::ReadOnly));
        QByteArray kept = all.readLine();
        while (!all.atEnd()) {
            const QByteArray line = all.readLine();
            if (line.startsWith("can_003f\t")) kept += line;
        }
        truth = scratch.filePath("truth.tsv");
        QFile out(truth);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(kept);
    }
    QStringList arguments(const QString& spec, const QString& save) const {
        return {"--editor-faces", "--photos", bundle() + "/photos", "--truth", truth, "--data", bundle(),
                "--threads", "2", "--retouch", spec, "--save", save};
    }
    QTemporaryDir scratch;
    QString truth;
};

TEST_F(RetouchProgram, WritesBeforeAndAfterWithTheTable) {
    const QString out = scratch.filePath("out");
    const Outcome r = run(arguments("smoothing=100", out));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("### smoothing=100"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("| can_003f | 1 | frontal |"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("| smoothing=100 | "), std::string::npos) << r.out;
    // The two files and nothing else: no temporary name left behind.
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden).join(",").toStdString(),
              "can_003f.after.png,can_003f.before.png");
    QImage images[2];
    int k = 0;
    for (const char* name : {"can_003f.before.png", "can_003f.after.png"}) {
        SCOPED_TRACE(name);
        QImageReader reader(out + "/" + name);
        EXPECT_EQ(reader.format(), "png");
        images[k] = reader.read();
        ASSERT_FALSE(images[k].isNull());
        EXPECT_EQ(images[k].size(), QSize(480, 640));
        // 8 bits a sample: Qt reads a 16-bit PNG into a 64-bit format.
        EXPECT_LE(images[k].depth(), 32);
        ++k;
    }
    // Smoothing at 100 changes the face.
    EXPECT_NE(images[0], images[1]);
    // The colours are the photo's (red, green, blue in that order): over the labelled face square
    // the save's mean channels stay near those of the photo as Qt reads it (the default preset
    // corrects a little), the skin redder than blue in both.
    const QImage photo = QImage(bundle() + "/photos/can_003f.jpg").convertToFormat(QImage::Format_RGB888);
    const QImage saved = images[0].convertToFormat(QImage::Format_RGB888);
    double means[2][3] = {};
    const QRect square(71, 172, 336, 336);
    for (int y = square.top(); y <= square.bottom(); ++y)
        for (int x = square.left(); x <= square.right(); ++x)
            for (int c = 0; c < 3; ++c) {
                means[0][c] += photo.constScanLine(y)[3 * x + c] / double(square.width() * square.height());
                means[1][c] += saved.constScanLine(y)[3 * x + c] / double(square.width() * square.height());
            }
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(means[1][c], means[0][c], 20) << "channel " << c;
    EXPECT_GT(means[0][0] - means[0][2], 20);
    EXPECT_GT(means[1][0] - means[1][2], 20);
}

// Face Contouring saved through the editor over the bundle's right profiles, whose face boxes'
// copies of rows come out odd on some of these photos: the run ends normally (the window of
// rows it warps from was a chroma row short, and the save wrote past it and corrupted the heap).
TEST_F(RetouchProgram, FaceContouringOverTurnedHeadsEndsNormally) {
    QFile all(bundle() + "/photos.tsv");
    ASSERT_TRUE(all.open(QIODevice::ReadOnly));
    QByteArray kept = all.readLine();
    int rows = 0;
    while (!all.atEnd()) {
        const QByteArray line = all.readLine();
        if (line.startsWith("lon_neutral_right_profile_")) kept += line, ++rows;
    }
    ASSERT_GT(rows, 10);
    const QString profiles = scratch.filePath("profiles.tsv");
    QFile out(profiles);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(kept);
    out.close();
    const Outcome r = run({"--editor-faces", "--photos", bundle() + "/photos", "--truth", profiles, "--data", bundle(),
                           "--threads", "2", "--retouch", "slimming=100"});
    ASSERT_EQ(r.exitCode, 0) << r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0);
    EXPECT_NE(r.out.find("| slimming=100 | "), std::string::npos);
}

TEST_F(RetouchProgram, RefusesBadInputAndWritesNothing) {
    const QString out = scratch.filePath("refused");
    struct Case {
        const char* name;
        QStringList arguments;
        const char* message;
    };
    const QString notAFolder = scratch.filePath("file");
    {
        QFile f(notAFolder);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const Case cases[] = {
        {"unknown feature", arguments("shine=100,glow=20", out), "unknown feature \"glow\""},
        {"level above 100", arguments("teeth=120", out), "0-100"},
        {"on/off feature at 50", arguments("red-eye=50", out), "on or off"},
        {"missing photo folder",
         {"--editor-faces", "--photos", scratch.filePath("nowhere"), "--truth", truth, "--retouch", "teeth=100", "--save", out},
         "no photo folder"},
        {"missing truth file",
         {"--editor-faces", "--photos", bundle() + "/photos", "--truth", scratch.filePath("none.tsv"), "--retouch",
          "teeth=100", "--save", out},
         "cannot read"},
        {"save folder is a file", arguments("teeth=100", notAFolder + "/out"), "cannot make the folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = run(c.arguments);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(QFileInfo::exists(out));
    }
}

// A target the rename cannot replace (a folder of that name): the run fails, says which file,
// and leaves no temporary file beside it.
TEST_F(RetouchProgram, AFailedWriteFailsTheRun) {
    const QString out = scratch.filePath("blocked");
    ASSERT_TRUE(QDir().mkpath(out + "/can_003f.after.png"));
    const Outcome r = run(arguments("teeth=100", out));
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("can_003f.after.png"), std::string::npos) << r.err;
    QStringList left = QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    left.sort();
    EXPECT_EQ(left.join(",").toStdString(), "can_003f.after.png,can_003f.before.png");
}

// --folds: the people dealt into person-disjoint folds, each fold's table, then the whole one
// and the last line; folds that cannot be made are refused.
TEST(FoldsProgram, DealsThePeopleIntoDisjointFolds) {
    if (!QFileInfo::exists(program())) VM_SKIP_WITHOUT_DATA("no " + program().toStdString());
    if (!QFileInfo::exists(bundle() + "/photos.tsv")) VM_SKIP_WITHOUT_DATA("no face data bundle");
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    // Four frontal photos of four people.
    QFile all(bundle() + "/photos.tsv");
    ASSERT_TRUE(all.open(QIODevice::ReadOnly));
    QByteArray kept = all.readLine();
    while (!all.atEnd()) {
        const QByteArray line = all.readLine();
        for (const char* photo : {"can_003f\t", "can_008f\t", "can_010f\t", "can_019f\t"})
            if (line.startsWith(photo)) kept += line;
    }
    const QString truth = scratch.filePath("truth.tsv");
    QFile out(truth);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(kept);
    out.close();
    const QStringList common = {"--editor-faces", "--photos", bundle() + "/photos", "--truth", truth, "--no-retouch"};
    const Outcome r = run(common + QStringList{"--folds", "2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("## Fold 1 of 2: 2 people, 2 labelled faces"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("## Fold 2 of 2: 2 people, 2 labelled faces"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("## Fold 3"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("| frontal | 4 of 4 |"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("editor faces: found 4 of 4"), std::string::npos) << r.out;
    for (const QStringList& bad : {QStringList{"--folds", "1"}, QStringList{"--folds", "x"},
                                   QStringList{"--folds", "2", "--held-out"}}) {
        SCOPED_TRACE(bad.join(" ").toStdString());
        const Outcome refused = run(common + bad);
        EXPECT_NE(refused.exitCode, 0);
        EXPECT_EQ(refused.out.find("editor faces:"), std::string::npos);
    }
}

TEST(RetouchHelp, ListsEveryFeatureWithItsPanelLabel) {
    if (!QFileInfo::exists(program())) VM_SKIP_WITHOUT_DATA("no " + program().toStdString());
    const Outcome r = run({"--retouch", "help"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* text : {"shine", "Shine Removal", "teeth", "Teeth Whitening", "red-eye", "Auto Red-Eye",
                             "slimming", "Face Contouring", "smoothing", "Lumiva Smooth", "mascara"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
}

}  // namespace
