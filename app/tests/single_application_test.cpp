// The protocol between two starts of a program: block, server name, handshake, and a
// primary in this process judging connections made to it byte by byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QPointer>
#include <QSignalSpy>
#include <cstring>
#include <functional>
#include <memory>

#include "app/SingleApplication.h"
#include "app/SingleApplicationPrivate.h"
#include "app/StartLock.h"

using P = SingleApplicationPrivate;

// The text is one byte when the checksum's high byte is zero and two, high byte first, in the
// other cases here: 0x1234 gives 0x69 for 0x12 and 0x8B for 0x34. From 0xA9 up a byte comes out
// lowered by 0xA9, so 0xFF gives 0x56.
TEST(SingleApplicationProtocol, ChecksumTextDigits) {
    // The byte arrays are given their lengths because the text for 0x00A9 is a single zero byte,
    // which a plain string constructor would take as the end of an empty text.
    const struct {
        quint16 checksum;
        QByteArray text;
    } cases[] = {
        {0, QByteArray("\x30", 1)},
        {5, QByteArray("\x35", 1)},
        {0x00A9, QByteArray("\x00", 1)},
        {0x00FF, QByteArray("\x56", 1)},
        {0x0100, QByteArray("\x31\x30", 2)},
        {0x1234, QByteArray("\x69\x8B", 2)},
        {0xFFFF, QByteArray("\x56\x56", 2)},
    };
    for (const auto& c : cases) EXPECT_EQ(P::checksumText(c.checksum).toHex(), c.text.toHex()) << c.checksum;
}

TEST(SingleApplicationProtocol, BlockIsConsistentOnlyWithItsChecksum) {
    InstancesBlock block;
    // The fill is not zero, so that bytes which initialise leaves untouched show up in the
    // comparisons below.
    std::memset(&block, 0xAB, sizeof block);
    EXPECT_FALSE(P::isConsistent(block));
    P::initialise(block);
    EXPECT_TRUE(P::isConsistent(block));
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&block);
    const unsigned char expectedHead[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(std::memcmp(bytes, expectedHead, 16), 0);
    EXPECT_EQ(block.checksum, qChecksum(reinterpret_cast<const char*>(bytes), 16, Qt::ChecksumIso3309));
    // These bytes come after the 16 checksummed ones, so a wrong value here would not show in the
    // checksum and needs a test of its own.
    for (int i = 18; i < 24; ++i) EXPECT_EQ(bytes[i], 0) << i;
    block.secondaryCount = 3;
    EXPECT_FALSE(P::isConsistent(block)) << "a change without a new checksum is a torn write";
}

TEST(SingleApplicationProtocol, HandshakeLayout) {
    const QString name = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOP0=");
    const QByteArray bytes = P::handshake(name, 'R', 0x01020304);
    // There are 49 fixed bytes and at least one of checksum text; stopping here keeps the indexing
    // below within the array.
    ASSERT_GE(bytes.size(), 50);
    EXPECT_EQ(bytes.left(44), name.toLatin1());
    EXPECT_EQ(bytes[44], 'R');
    // Four different bytes show the order: the instance number goes out lowest byte first.
    EXPECT_EQ(bytes.mid(45, 4), QByteArray("\x04\x03\x02\x01", 4));
    EXPECT_EQ(bytes.mid(49), P::checksumText(qChecksum(bytes.constData(), 49, Qt::ChecksumIso3309)));
}

TEST(SingleApplicationProtocol, ServerNameIsFileSafeAndSeparatesWhatItShould) {
    using SA = SingleApplication;
    const auto name = [](SA::Options options, const char* app, const char* version, const char* path,
                         const char* user) {
        return P::computeServerName(options, app, "Corvanta", QString(), version, path, user);
    };
    // A single name may need no replacement at all, so 64 are made and at least one must contain a
    // '_'; otherwise the check for '/' would prove nothing.
    int withUnderscore = 0;
    for (int i = 0; i < 64; ++i) {
        const QString n = name(SA::perUser, qPrintable(QStringLiteral("App %1").arg(i)), "1.0", "/opt/a", "u");
        EXPECT_EQ(n.size(), 44) << qPrintable(n);
        EXPECT_FALSE(n.contains(QLatin1Char('/'))) << qPrintable(n);
        withUnderscore += n.contains(QLatin1Char('_'));
    }
    EXPECT_GT(withUnderscore, 0) << "no name needed its '/' replaced; the sample is too small";

    const QString base = name(SA::perUser, "Velmora Trovane", "3.6", "/opt/Velmora/Trovane", "alice");
    // Apart from the last, each row changes one input of base. The last changes version and
    // options together: a name made without the version must not equal one made with it.
    const struct {
        const char* what;
        QString other;
        bool same;
    } cases[] = {
        {"another user", name(SA::perUser, "Velmora Trovane", "3.6", "/opt/Velmora/Trovane", "bob"), false},
        {"another program", name(SA::perUser, "VelmoraTrovaneLR", "3.6", "/opt/Velmora/Trovane", "alice"), false},
        {"another version", name(SA::perUser, "Velmora Trovane", "3.7", "/opt/Velmora/Trovane", "alice"), false},
        {"path in other case", name(SA::perUser, "Velmora Trovane", "3.6", "/OPT/velmora/trovane", "alice"), true},
        {"another path", name(SA::perUser, "Velmora Trovane", "3.6", "/usr/bin/trovane", "alice"), false},
        {"version excluded",
         name(SA::perUser | SA::excludeVersion, "Velmora Trovane", "3.7", "/opt/Velmora/Trovane", "alice"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.other == base, c.same) << c.what;
    EXPECT_EQ(name(SA::excludeVersion, "V", "1", "/p", "alice"), name(SA::excludeVersion, "V", "2", "/p", "bob"))
        << "without perUser and with the version excluded only name and path count";
    EXPECT_EQ(name(SA::excludePath, "V", "1", "/p", "alice"), name(SA::excludePath, "V", "1", "/q", "alice"));
}

namespace {

// A primary in this process, under a name no other test process uses.
class SingleApplicationPrimary : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // No window is shown. The minimal platform, unlike the offscreen one, releases its
        // screen at exit, which the leak checker of the sanitizer build would report.
        qputenv("QT_QPA_PLATFORM", "minimal");
        QCoreApplication::setOrganizationName(QStringLiteral("Corvanta"));
        QCoreApplication::setApplicationName(QStringLiteral("vm-single-primary-%1").arg(getpid()));
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));
        // QCoreApplication keeps a reference to argc and uses argv for its whole life, so both
        // must outlive this function; static storage does that.
        static int argc = 1;
        static char arg0[] = "vm_single_application_tests";
        static char* argv[] = {arg0, nullptr};
        app_ = new SingleApplication(argc, argv, true, SingleApplication::perUser, 1000);
    }
    static void TearDownTestSuite() {
        // The path has to be read while the application exists; the file itself is removed after
        // the destructor has run.
        const QString lockFile = app_->serverPath() + QStringLiteral(".lock");
        delete app_;
        app_ = nullptr;
        QFile::remove(lockFile);
    }
    // One object serves the whole suite, since Qt allows a single application object in a process.
    // Tests therefore share its state and must leave no handler behind.
    static SingleApplication* app_;
};
SingleApplication* SingleApplicationPrimary::app_ = nullptr;

// The first instance number whose handshake checksum text has the given length.
quint32 instanceWithChecksumTextLength(const QString& name, char type, int length) {
    // The search has no upper bound and ends only if the length can occur, which means 1 or 2.
    // Length 1 needs a checksum whose high byte is zero, about one in 256, so a few hundred tries
    // usually do.
    for (quint32 instance = 1;; ++instance) {
        if (P::handshake(name, type, instance).size() == 49 + length) return instance;
    }
}

}  // namespace

TEST_F(SingleApplicationPrimary, JudgesEachConnectionByItsHandshake) {
    ASSERT_TRUE(app_->isPrimary());
    ASSERT_EQ(app_->instanceId(), 0u);
    const QString name = app_->serverName();
    const struct {
        const char* what;
        // Called twice for a case with a message, once to send and once to read the instance
        // number back, so it must give the same bytes both times.
        std::function<QByteArray()> bytes;
        bool started;
        QByteArray message;  // empty: none expected
        bool closed;
    } cases[] = {
        {"'N' with a one-byte checksum text",
         [&] { return P::handshake(name, 'N', instanceWithChecksumTextLength(name, 'N', 1)); }, true, {}, false},
        {"'R' with a one-byte checksum text and data",
         [&] { return P::handshake(name, 'R', instanceWithChecksumTextLength(name, 'R', 1)) + "files"; }, false,
         "files", false},
        {"'R' with a two-byte checksum text and data",
         [&] { return P::handshake(name, 'R', instanceWithChecksumTextLength(name, 'R', 2)) + "more"; }, false,
         "more", false},
        {"'S' without notifySecondary", [&] { return P::handshake(name, 'S', 7) + "x"; }, false, "x", false},
        {"type 'X'",
         [&] {
             QByteArray b = P::handshake(name, 'X', 1);
             return b + "ignored";
         },
         false, {}, true},
        {"wrong checksum text",
         [&] {
             QByteArray b = P::handshake(name, 'R', 2);
             b[49] = static_cast<char>(b[49] ^ 1);
             return b + "ignored";
         },
         false, {}, true},
        {"another program's name",
         [&] {
             QString other = name;
             other[0] = other[0] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
             return P::handshake(other, 'R', 2) + "ignored";
         },
         false, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The spies are made anew for each case and before the client connects, so the counts
        // start at zero and no signal is missed.
        QSignalSpy started(app_, &SingleApplication::instanceStarted);
        QSignalSpy messages(app_, &SingleApplication::receivedMessage);
        QLocalSocket client;
        QSignalSpy disconnected(&client, &QLocalSocket::disconnected);
        client.connectToServer(app_->serverPath());
        ASSERT_TRUE(client.waitForConnected(5000));
        // The primary shares this thread. The blocking waits here run no event loop, so it handles
        // the bytes inside the spy's wait() below, which reports only signals emitted after it is
        // called.
        client.write(c.bytes());
        ASSERT_TRUE(client.waitForBytesWritten(5000));

        // Wait for the event the case expects; the time-outs only guard against a hang.
        if (c.closed) {
            EXPECT_TRUE(disconnected.wait(10000));
        } else if (!c.message.isEmpty()) {
            EXPECT_TRUE(messages.wait(10000));
        } else {
            EXPECT_TRUE(started.wait(10000));
        }
        EXPECT_EQ(started.count(), c.started ? 1 : 0);
        if (c.message.isEmpty()) {
            EXPECT_EQ(messages.count(), 0);
        } else {
            ASSERT_EQ(messages.count(), 1);
            EXPECT_EQ(messages.first().at(1).toByteArray(), c.message);
            const QByteArray sent = c.bytes();
            quint32 instance = 0;
            // Reads the number back from its highest byte at 48 down to 45: 07 00 00 00 gives 7.
            // The cast to quint8 stops a negative char from spreading its sign over the upper
            // bits.
            for (int i = 48; i >= 45; --i) instance = instance << 8 | static_cast<quint8>(sent[i]);
            EXPECT_EQ(messages.first().at(0).value<quint32>(), instance);
        }
        if (!c.closed) {
            EXPECT_EQ(client.state(), QLocalSocket::ConnectedState);
        }
        client.abort();
    }
}

// A receiver may ask the user in a modal loop, in which the later start goes away: its
// connection is released after the delivery has returned, not under it.
TEST_F(SingleApplicationPrimary, AConnectionClosedWhileItsBytesAreHandledGoesOnlyAfterwards) {
    const QString name = app_->serverName();
    QLocalSocket client;
    client.connectToServer(app_->serverPath());
    ASSERT_TRUE(client.waitForConnected(5000));
    QSignalSpy messages(app_, &SingleApplication::receivedMessage);
    client.write(P::handshake(name, 'R', 3) + "first");
    ASSERT_TRUE(client.waitForBytesWritten(5000));
    ASSERT_TRUE(messages.wait(10000));
    // The third argument is the primary's end of the connection. The QPointer turns null when that
    // socket is destroyed, so it tells of the release without keeping the socket alive.
    QPointer<QLocalSocket> connection = messages.first().at(2).value<QLocalSocket*>();
    ASSERT_TRUE(connection);

    bool handled = false;
    bool keptWhileHandled = false;
    // The handle is kept because the lambda refers to locals of this test, while app_ outlives it.
    const QMetaObject::Connection handler =
        QObject::connect(app_, &SingleApplication::receivedMessage,
                         [&](quint32, const QByteArray& bytes, QLocalSocket* socket) {
                             if (bytes != "second") return;
                             const QPointer<QLocalSocket> guard(socket);
                             client.abort();
                             // What a modal box's loop does meanwhile: it sees the peer go and runs the
                             // deletions that were asked for.
                             while (guard && guard->state() == QLocalSocket::ConnectedState)
                                 QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
                             // processEvents() does not by itself run deletions posted at this
                             // loop level; naming the event type does. A deleteLater() already
                             // posted for the socket would take effect here and clear guard.
                             QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                             keptWhileHandled = !guard.isNull();
                             handled = true;
                         });
    // No handshake this time: the connection has passed it, so these bytes arrive as data alone.
    client.write("second");
    ASSERT_TRUE(client.waitForBytesWritten(5000));
    // The deadlines only turn a hang into a failure.
    const QDeadlineTimer deadline(30000);
    while (!handled && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Done before the assertion, which may leave the test at once and would then leave the lambda
    // with dangling references.
    QObject::disconnect(handler);
    ASSERT_TRUE(handled);
    EXPECT_TRUE(keptWhileHandled);
    // Released once the delivery has returned.
    while (connection && !deadline.hasExpired()) {
        // The delivery is over, so a deletion asked for may run now. The loop also ends at the
        // shared deadline, and the check below then fails.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_TRUE(connection.isNull());
}

TEST_F(SingleApplicationPrimary, PrimarySendsNothing) {
    EXPECT_FALSE(app_->sendMessage("to myself", 100));
}

namespace {

// The start lock: one holder at a time (two descriptors of one process are two holders,
// as two starts are); a bounded wait gives up with the reason, a released lock is taken.
TEST(StartLock, OneHolderAtATimeAndABoundedWaitSaysWhy) {
    const QString folder = startlock::userFolder();
    ASSERT_FALSE(folder.isEmpty());
    const QString path = folder + QStringLiteral("/vm-start-lock-test-%1.lock").arg(getpid());
    startlock::FileLock first(path);
    ASSERT_TRUE(first.lock(0));
    startlock::FileLock second(path);
    EXPECT_FALSE(second.lock(50));
    // The text tells a lock held elsewhere from a file that cannot be opened, the case tested at
    // the end.
    EXPECT_TRUE(second.errorText().contains(QLatin1String("still held"))) << second.errorText().toStdString();
    first.unlock();
    EXPECT_TRUE(second.lock(0));
    second.unlock();
    QFile::remove(path);

    // The parent folder does not exist, so opening fails whatever the state of any lock, and the
    // call must come back with an error.
    startlock::FileLock unopenable(folder + QStringLiteral("/no-such-folder/x.lock"));
    EXPECT_FALSE(unopenable.lock());
    EXPECT_TRUE(unopenable.errorText().contains(QLatin1String("cannot be opened")));
}

}  // namespace
