// The application object of the desktop program and of the external editor: per user
// and per program only one process, the primary instance, owns the user interface.
// Every start meets the others in a small shared-memory block named after the program;
// the first becomes primary and listens on a local server of the same name, later
// starts register in the block and talk to the primary over a local socket.
#pragma once

#include <QApplication>
#include <QByteArray>
#include <QLocalSocket>
#include <QString>

class SingleApplicationPrivate;

class SingleApplication : public QApplication {
    Q_OBJECT
public:
    enum Mode : quint32 {
        // The user name enters the server name and only that user may connect.
        perUser = 1,
        // A registered later start introduces itself and the primary emits instanceStarted.
        notifySecondary = 4,
        // The application version is left out of the server name.
        excludeVersion = 8,
        // The executable path is left out of the server name.
        excludePath = 16,
    };
    Q_DECLARE_FLAGS(Options, Mode)

    // Decides the role of this process. A start that finds a primary and may not run
    // announces itself to it and ends the process with status 0; a block that can be
    // neither created nor attached ends it with status 1. A primary that died without
    // clearing the block (killed, crashed) is replaced by this start.
    SingleApplication(int& argc, char** argv, bool allowSecondary = false, Options options = Options(perUser),
                      int timeout = 1000);
    ~SingleApplication() override;

    bool isPrimary() const;
    bool isSecondary() const;
    // 0 in the primary, the registration number in a later start.
    quint32 instanceId() const;
    QString serverName() const;
    // The local server's address: the server name in the user's own folder (beside it,
    // the start lock of the block, with ".lock" appended).
    QString serverPath() const;

    // False in the primary and when the primary cannot be reached. The bytes are not
    // framed: the receiver gets them as they arrive.
    bool sendMessage(const QByteArray& message, int timeout = 100);
    // For a later start whose message did not get through: checks the primary again and,
    // when it is gone (its process ended or its server refuses the connection), makes
    // this process the primary. True when this process is the primary afterwards.
    bool takeOverIfPrimaryGone();
    // In the primary: stops serving and clears the block, so that the next start becomes
    // the primary even while this process is still winding down (its window is closed and
    // it waits for its workers). Afterwards the process is neither primary nor secondary.
    void resignPrimary();

signals:
    void instanceStarted();
    // In the primary: bytes a registered connection delivered, with its instance number.
    // In a later start: bytes the primary wrote back, with instance id 0.
    void receivedMessage(quint32 instanceId, QByteArray message, QLocalSocket* socket);

private:
    friend class SingleApplicationPrivate;
    SingleApplicationPrivate* d;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(SingleApplication::Options)
