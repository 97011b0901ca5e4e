// A start of a program under the single-instance application, driven by the process
// tests: prints its role and what it receives, one line each, and flushes every line.
//
//   single_application_probe <application name> [--wait] [--single] [--send <text>]
//                            [--send-after-line <text>] [--linger]
//
// --wait holds the start until a line arrives on standard input, so that a test can
// release several starts together. --single forbids later starts: one that finds a
// primary announces itself and ends. A primary runs until its standard input closes or
// reads "quit"; a later start sends its text, if any, and ends. With --send-after-line a
// later start sends only after a line arrives on standard input, and when the text does
// not get through it checks the primary again and, having taken its place, runs as the
// primary. With --linger a primary that was told to quit stops serving, prints "resigned"
// and ends only when a further line arrives, as the program does while its workers finish
// after the window closed.
#include <unistd.h>

#include <QSocketNotifier>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/SingleApplication.h"
#include "environment/environment.h"

namespace {
void printLine(const QByteArray& line) {
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <application name> [--wait] [--single] [--send <text>]\n", argv[0]);
        return 2;
    }
    const QString name = QString::fromLocal8Bit(argv[1]);
    bool wait = false;
    bool single = false;
    QByteArray message;
    bool sendAfterLine = false;
    bool linger = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--send-after-line") == 0 && i + 1 < argc) {
            sendAfterLine = true;
            message = argv[++i];
        }
        if (std::strcmp(argv[i], "--wait") == 0) wait = true;
        if (std::strcmp(argv[i], "--linger") == 0) linger = true;
        if (std::strcmp(argv[i], "--single") == 0) single = true;
        if (std::strcmp(argv[i], "--send") == 0 && i + 1 < argc) message = argv[++i];
    }
    if (wait) {
        // Unbuffered, so that nothing after the line is taken from the pipe.
        char c = 0;
        while (c != '\n') {
            if (::read(0, &c, 1) != 1) return 3;
        }
    }

    Environment::setApplicationIdentity(QStringLiteral("Corvanta"), name, QStringLiteral("1.0"));
    SingleApplication app(argc, argv, !single, SingleApplication::perUser, 1000);
    if (app.isSecondary()) {
        printLine("role secondary " + QByteArray::number(app.instanceId()));
        if (sendAfterLine) {
            char c = 0;
            while (c != '\n') {
                if (::read(0, &c, 1) != 1) return 3;
            }
        }
        if (!message.isEmpty()) {
            const bool sent = app.sendMessage(message, 1000);
            printLine("sent " + QByteArray(sent ? "1" : "0"));
            if (sent || !sendAfterLine) return 0;
            const bool primary = app.takeOverIfPrimaryGone();
            printLine("takeover " + QByteArray(primary ? "1" : "0"));
            if (!primary) return 2;
        } else {
            return 0;
        }
    }

    printLine("role primary");
    QObject::connect(&app, &SingleApplication::instanceStarted, [] { printLine("started"); });
    QObject::connect(&app, &SingleApplication::receivedMessage, [](quint32 id, const QByteArray& bytes) {
        printLine("message " + QByteArray::number(id) + " " + bytes.toHex());
    });
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&input] {
        char buffer[64];
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n <= 0 || QByteArray(buffer, static_cast<int>(n)).contains("quit")) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    const int status = app.exec();
    if (linger) {
        app.resignPrimary();
        printLine("resigned");
        char c = 0;
        while (c != '\n') {
            if (::read(0, &c, 1) != 1) break;
        }
    }
    return status;
}
