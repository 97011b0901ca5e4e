// The desktop program's start-up pieces in this process: the forwarded file lists as
// they arrive in pieces, the file-open request, the RAW library and the arguments.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileOpenEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <memory>

#include "app/DesktopProgram.h"
#include "app/ForwardedFiles.h"
#include "app/StartLock.h"
#include "app/VMRApplication.h"
#include "environment/environment.h"

namespace {

// An unset variable gives an empty string, because getenv may return null.
QString fromEnv(const char* name) {
    const char* value = std::getenv(name);
    return QString::fromUtf8(value ? value : "");
}

// One application object for the whole test program, under a name of this process's own,
// so that parallel runs never meet in the single-instance block.
class ApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The platform is chosen before the application exists, since Qt reads this variable while
        // constructing it; "minimal" needs no display.
        qputenv("QT_QPA_PLATFORM", "minimal");
        QCoreApplication::setOrganizationName(QStringLiteral("Corvanta"));
        QCoreApplication::setApplicationName(QStringLiteral("vm-desktop-program-test-%1").arg(getpid()));
        // QCoreApplication keeps references to argc and argv for its whole life, so they are
        // static rather than locals of SetUp.
        static int argc = 1;
        static char arg0[] = "vm_desktop_program_tests";
        static char* argv[] = {arg0, nullptr};
        app_ = std::make_unique<VMRApplication>(argc, argv, true, SingleApplication::Options(SingleApplication::perUser),
                                                1000);
    }
    // Ends the application while main still runs, rather than during static destruction.
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<VMRApplication> app_;
};

// Registered during static initialization, before the tests run. googletest takes ownership of the
// environment and deletes it, so nothing here may.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

// A file list as a later start writes it.
QByteArray listBytes(const QStringList& files) {
    return ForwardedFiles::encode(files);
}

// Writes the count as QDataStream does, four bytes with the highest first, and appends `rest`
// unchecked. That allows counts that do not match what follows: rawBytes(1000, {}) is 00 00 03 e8
// and nothing more.
QByteArray rawBytes(qint32 count, const QByteArray& rest) {
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << count;
    return bytes + rest;
}

struct Delivery {
    const char* name;
    QByteArray bytes;
    // Sizes of the pieces the bytes arrive in; 0 means one byte at a time.
    int pieceSize;
    bool closeAfter;
    // One entry for each filesReceived signal: {QStringList()} expects one signal with an empty
    // list, {} expects no signal.
    QList<QStringList> expected;
    // Tells waiting from dropping: both deliver no list, but a reader that waits still holds
    // bytes.
    bool pendingAfter;
};

const QStringList kTwo = {QStringLiteral("/photos/a.jpg"), QStringLiteral("/photos/Über b.jpg")};

TEST(ForwardedFilesTest, ListsAreReadWholeHoweverTheBytesArrive) {
    const QByteArray two = listBytes(kTwo);
    // A piece size of 1 << 20 exceeds these lists, so they arrive in one call. In the odd-length
    // row, 00000003 announces three bytes of text, which UTF-16 with its two bytes per unit cannot
    // have. The list must be dropped for that length alone, although just one of the three bytes
    // has come. The count of 1000 is possible, so its four bytes stay pending.
    const Delivery deliveries[] = {
        {"whole", two, two.size(), false, {kTwo}, false},
        {"one byte at a time", two, 0, false, {kTwo}, false},
        {"split inside a path", two, 13, false, {kTwo}, false},
        {"two lists in one delivery", two + listBytes({"/c.jpg"}), 1 << 20, false, {kTwo, {"/c.jpg"}}, false},
        {"an empty list", listBytes({}), 1 << 20, false, {QStringList()}, false},
        {"cut off by a closed connection", two.left(two.size() - 3), 1 << 20, true, {}, false},
        {"a negative count", rawBytes(-1, QByteArray()), 1 << 20, false, {}, false},
        {"a text of odd length", rawBytes(1, QByteArray::fromHex("0000000341")), 1 << 20, false, {}, false},
        {"a count far beyond what arrives waits", rawBytes(1000, QByteArray()), 1 << 20, false, {}, true},
    };
    for (const Delivery& d : deliveries) {
        SCOPED_TRACE(d.name);
        ForwardedFilesReader reader;
        QList<QStringList> received;
        QObject::connect(&reader, &ForwardedFilesReader::filesReceived,
                         [&](const QStringList& files) { received << files; });
        auto connection = std::make_unique<QObject>();
        // The step must be at least 1, or the loop below would not advance.
        const int piece = d.pieceSize == 0 ? 1 : d.pieceSize;
        for (int at = 0; at < d.bytes.size(); at += piece) reader.receive(d.bytes.mid(at, piece), connection.get());
        // Destroying the object stands for the closed connection. The reader must then forget the
        // incomplete list: the row expects no pending bytes.
        if (d.closeAfter) connection.reset();
        EXPECT_EQ(received, d.expected);
        EXPECT_EQ(reader.pendingBytes() > 0, d.pendingAfter);
    }
}

TEST(ForwardedFilesTest, ConnectionsAreBufferedApart) {
    ForwardedFilesReader reader;
    QList<QStringList> received;
    QObject::connect(&reader, &ForwardedFilesReader::filesReceived,
                     [&](const QStringList& files) { received << files; });
    const QByteArray a = listBytes({"/a.jpg"});
    const QByteArray b = listBytes({"/b.jpg"});
    QObject first;
    QObject second;
    // Both cuts fall inside the four-byte length after the count, at bytes 5 and 7. With one
    // shared buffer the interleaved pieces would mix the two lists. The lists are expected in the
    // order in which they become complete.
    reader.receive(a.left(5), &first);
    reader.receive(b.left(7), &second);
    reader.receive(a.mid(5), &first);
    reader.receive(b.mid(7), &second);
    EXPECT_EQ(received, (QList<QStringList>{{"/a.jpg"}, {"/b.jpg"}}));
}

TEST(DesktopProgramTest, FileOpenEventBecomesAnOpenRequest) {
    auto* app = qobject_cast<VMRApplication*>(QCoreApplication::instance());
    ASSERT_TRUE(app);
    QSignalSpy requests(app, &VMRApplication::requestOpenFile);
    QFileOpenEvent event(QStringLiteral("/photos/dropped.jpg"));
    // sendEvent delivers before it returns, so the event can live on the stack and the spy can be
    // read at once without an event loop.
    QCoreApplication::sendEvent(app, &event);
    ASSERT_EQ(requests.count(), 1);
    EXPECT_EQ(requests.first().first().toString(), "/photos/dropped.jpg");
}

// Global because a Qt message handler is a plain function pointer and cannot capture a local list.
QStringList g_messages;
void keepMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
    g_messages << message;
}

TEST(DesktopProgramTest, RawLibraryIsLoadedFromThePluginFolderOrReportedMissing) {
    QTemporaryDir empty;
    struct Case {
        const char* name;
        QString folder;
        bool loads;
        const char* line;
    };
    const Case cases[] = {
        {"plug-in folder of the build", fromEnv("VM_PLUGIN_DIR"), true, "NORVEL handle OK"},
        {"folder without the library", empty.path(), false, "NORVEL handle NULL"},
    };
    // The plug-in folder is shared by the whole process, so it is put back for the tests that
    // follow.
    const QString before = Environment::pluginFolder();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_messages.clear();
        Environment::setPluginFolder(c.folder);
        // Installed around this one call; meanwhile messages are collected instead of printed, and
        // the previous handler returns before the checks report.
        const QtMessageHandler previous = qInstallMessageHandler(keepMessage);
        void* handle = DesktopProgram::openRawSdk();
        qInstallMessageHandler(previous);
        EXPECT_EQ(handle != nullptr, c.loads);
        // QStringList::contains compares whole entries, so the message must be exactly this line,
        // with nothing before or after it.
        EXPECT_TRUE(g_messages.contains(QString::fromLatin1(c.line))) << g_messages.join('|').toStdString();
        // In the row without the library the handle is null, so closeRawSdk is called with null
        // too.
        DesktopProgram::closeRawSdk(handle);
    }
    Environment::setPluginFolder(before);
}

TEST(DesktopProgramTest, ArgumentsBecomeAbsolutePaths) {
    const QString here = QDir::currentPath();
    // The order is kept, an absolute path stays as it is, and "sub/.." is resolved in the text of
    // the path, so no folder "sub" is needed.
    EXPECT_EQ(DesktopProgram::filesOfArguments({"a.jpg", "/p/b.jpg", "sub/../c.jpg"}),
              (QStringList{here + "/a.jpg", "/p/b.jpg", here + "/c.jpg"}));
}

}  // namespace

namespace {

// A start that finds the start lock held says so after the notice time and, when the
// holder keeps it past the bound, gives up with the reason; once free it takes it.
TEST(DesktopProgramTest, AStartLockHeldTooLongEndsTheWaitWithTheReason) {
    QTemporaryDir run(fromEnv("TEST_TMPDIR") + QStringLiteral("/run-XXXXXX"));
    ASSERT_TRUE(run.isValid());
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    // Must come before lockFilePath() is asked, so that the lock lies in this test's folder and
    // not where the user's own starts meet.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(run.path()));
    startlock::FileLock held(DesktopProgram::lockFilePath());
    // Holder and waiter are in the same process here, so the test relies on a second FileLock
    // being refused even then.
    ASSERT_TRUE(held.lock(0));

    const QString said = run.path() + QStringLiteral("/stderr.txt");
    // Empties the buffer first, so that earlier output does not land in the file. Descriptor 2
    // itself is redirected, which catches text written through stdio as well as directly.
    std::fflush(stderr);
    const int savedError = ::dup(2);
    const int out = ::open(QFile::encodeName(said).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    ::dup2(out, 2);
    // A bound of 400 ms with the notice after 100 ms: the notice names the 300 ms that remain ("at
    // most 0.3 s"), the final reason the whole wait ("after 0.4 s").
    const std::unique_ptr<startlock::FileLock> refused = DesktopProgram::takeStartLock(400, 100);
    // Flushed while descriptor 2 still leads to the file, or buffered text would go to the real
    // standard error and be missing below.
    std::fflush(stderr);
    ::dup2(savedError, 2);
    ::close(savedError);
    ::close(out);
    EXPECT_EQ(refused, nullptr);
    QFile file(said);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("another start holds the start lock")) << text.constData();
    EXPECT_TRUE(text.contains("waiting at most 0.3 s")) << text.constData();
    EXPECT_TRUE(text.contains("the start lock cannot be taken")) << text.constData();
    EXPECT_TRUE(text.contains("is still held by another start after 0.4 s")) << text.constData();

    held.unlock();
    // The lock returned here is a temporary that goes at the end of the statement, before the
    // folder holding its file is removed.
    EXPECT_NE(DesktopProgram::takeStartLock(400, 100), nullptr);
    qputenv("XDG_RUNTIME_DIR", runtime);
}

}  // namespace
