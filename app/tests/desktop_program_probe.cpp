// The desktop program with a driver on its standard input and output, for the process
// tests: each start is the program itself (a later start hands its files over as it
// would). The first start prints "ready" once its window is shown; every message box
// prints "box: <its texts>" and is answered by a line "click <button text>" from the
// test, as a user would, in the box's own modal loop; "answered" follows when it closed. "list" prints the
// open files as "open: <path>|<path>..." (the bytes of the paths), "quit" ends the program.
#include <unistd.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFile>
#include <QLocalSocket>
#include <QMessageBox>
#include <QPointer>
#include <QSocketNotifier>
#include <cstdio>

#include "app/DesktopProgram.h"
#include "mainwindow/MainWindow.h"
#include "views/OpenFileManager.h"

// Each start is the whole program on Qt's offscreen platform, whose screen Qt 5.15 does not
// free when the application goes; the program's own objects are leak-checked in process by
// the window tests, so this driver's exit is not.
extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() {
    return 1;
}

namespace {

void printLine(const QString& line) {
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QPointer<QMessageBox> g_box;
QByteArray g_input;

// Waits until no later start is connected any more: the box is answered after the start
// that brought its files has gone, and after the program has seen it go (deletions
// included, which the box's own loop would run at its next turn).
void waitForLaterStartsToGo() {
    for (;;) {
        bool connected = false;
        for (QLocalSocket* socket : qApp->findChildren<QLocalSocket*>())
            connected = connected || socket->state() == QLocalSocket::ConnectedState;
        if (!connected) break;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void command(const QString& line, MainWindow& window) {
    if (line.startsWith(QLatin1String("click "))) {
        const QString text = line.mid(6);
        waitForLaterStartsToGo();
        if (!g_box) {
            printLine(QStringLiteral("no box"));
            return;
        }
        for (QAbstractButton* button : g_box->buttons())
            if (button->text() == text) {
                button->click();
                return;
            }
        printLine(QStringLiteral("no button ") + text);
    } else if (line == QLatin1String("list")) {
        // The paths as the system has their bytes.
        const QByteArray open = QFile::encodeName(window.openFileManager()->openFilePaths().join(QLatin1Char('|')));
        std::fwrite("open: ", 1, 6, stdout);
        std::fwrite(open.constData(), 1, size_t(open.size()), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    } else if (line == QLatin1String("quit")) {
        if (g_box) g_box->reject();
        QCoreApplication::quit();
    }
}

}  // namespace

int main(int argc, char** argv) {
    MainWindow::setMessageBoxHook([](QMessageBox* box) {
        g_box = box;
        printLine(QStringLiteral("box: ") + box->text() + QLatin1Char(' ') + box->informativeText());
        const int answer = box->exec();
        printLine(QStringLiteral("answered"));
        return answer;
    });
    QSocketNotifier* input = nullptr;
    const int status = DesktopProgram::run(argc, argv, [&input](MainWindow& window) {
        input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &window);
        QObject::connect(input, &QSocketNotifier::activated, &window, [&window, input] {
            char buffer[256];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                input->setEnabled(false);
                command(QStringLiteral("quit"), window);
                return;
            }
            g_input.append(buffer, int(n));
            // A command may turn the event loop: the next line waits until it has ended.
            input->setEnabled(false);
            int end;
            while ((end = g_input.indexOf('\n')) >= 0) {
                const QString line = QString::fromUtf8(g_input.left(end));
                g_input.remove(0, end + 1);
                command(line, window);
            }
            input->setEnabled(true);
        });
        printLine(QStringLiteral("ready"));
    });
    printLine(QStringLiteral("exit %1").arg(status));
    return status;
}
