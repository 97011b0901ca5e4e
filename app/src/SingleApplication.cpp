#include "app/SingleApplication.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSharedMemory>
#include <QStandardPaths>
#include <QThread>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/SingleApplicationPrivate.h"
#include "app/StartLock.h"

namespace {

// A block is left inconsistent only by a primary that died while writing it.
constexpr int kInconsistentBlockWaitMs = 5000;
constexpr int kRetryIntervalMs = 10;
constexpr int kHandshakeWaitMs = 100;

// Serialises every use of the block between processes. The block's own lock cannot do
// it alone: QSharedMemory::create() resets that lock to free while another process may
// hold it, so two starts at once could both find no primary. An advisory file lock is
// released by the system when its holder dies, so a killed process never leaves it held.
// It lives in the user's own folder, where no other user's file can stand in its way.
class StartLock {
public:
    explicit StartLock(const QString& serverPath) : lock_(serverPath + QStringLiteral(".lock")) {
        // Without the file (unwritable folder) the block's lock is all there is.
        lock_.lock();
    }

private:
    startlock::FileLock lock_;
};

InstancesBlock& blockOf(QSharedMemory* memory) {
    return *static_cast<InstancesBlock*>(memory->data());
}

void storeChecksum(InstancesBlock& block) {
    block.checksum = SingleApplicationPrivate::blockChecksum(block);
}

// Whether the process a block names as primary can still be serving it. A process id
// that no longer exists, or names this very process, cannot.
bool processMayBeAlive(int64_t pid) {
    if (pid <= 0 || pid != static_cast<pid_t>(pid) || pid == getpid()) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Reads exactly n bytes, waiting for the rest within the deadline.
bool readExactly(QLocalSocket* socket, qint64 n, const QDeadlineTimer& deadline, QByteArray* out) {
    while (socket->bytesAvailable() < n) {
        if (deadline.hasExpired() || !socket->waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            return false;
    }
    *out = socket->read(n);
    return out->size() == n;
}

}  // namespace

// --- The protocol -------------------------------------------------------------

quint16 SingleApplicationPrivate::blockChecksum(const InstancesBlock& block) {
    return qChecksum(reinterpret_cast<const char*>(&block), offsetof(InstancesBlock, checksum),
                     Qt::ChecksumIso3309);
}

bool SingleApplicationPrivate::isConsistent(const InstancesBlock& block) {
    return block.checksum == blockChecksum(block);
}

void SingleApplicationPrivate::initialise(InstancesBlock& block) {
    std::memset(&block, 0, sizeof block);
    block.primary = 0;
    block.secondaryCount = 0;
    block.primaryProcessId = -1;
    storeChecksum(block);
}

QByteArray SingleApplicationPrivate::checksumText(quint16 checksum) {
    QByteArray digits;
    unsigned value = checksum;
    do {
        const unsigned d = value % 256;
        digits.prepend(static_cast<char>(d < 10 ? d + 48 : (d + 87) % 256));
        value /= 256;
    } while (value != 0);
    return digits;
}

QByteArray SingleApplicationPrivate::handshake(const QString& serverName, char type, quint32 instance) {
    QByteArray bytes = serverName.toLatin1();
    bytes.append(type);
    for (int shift = 0; shift < 32; shift += 8) bytes.append(static_cast<char>((instance >> shift) & 0xff));
    bytes.append(checksumText(qChecksum(bytes.constData(), static_cast<uint>(bytes.size()), Qt::ChecksumIso3309)));
    return bytes;
}

QString SingleApplicationPrivate::computeServerName(SingleApplication::Options options,
                                                    const QString& applicationName,
                                                    const QString& organisationName,
                                                    const QString& organisationDomain, const QString& version,
                                                    const QString& executablePath, const QString& userName) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData("SingleApplication", 17);
    hash.addData(applicationName.toUtf8());
    hash.addData(organisationName.toUtf8());
    hash.addData(organisationDomain.toUtf8());
    if (!options.testFlag(SingleApplication::excludeVersion)) hash.addData(version.toUtf8());
    if (!options.testFlag(SingleApplication::excludePath)) hash.addData(executablePath.toLower().toUtf8());
    if (options.testFlag(SingleApplication::perUser)) {
        if (!userName.isEmpty())
            hash.addData(userName.toUtf8());
        else
            hash.addData(QStandardPaths::standardLocations(QStandardPaths::HomeLocation).join(QString()).toUtf8());
    }
    QString name = QString::fromLatin1(hash.result().toBase64());
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return name;
}

QString SingleApplicationPrivate::currentUserName() {
    const passwd* entry = getpwuid(getuid());
    if (!entry || !entry->pw_name) return QString();
    return QString::fromLocal8Bit(entry->pw_name);
}

// --- Roles --------------------------------------------------------------------

SingleApplicationPrivate::SingleApplicationPrivate(SingleApplication* application, SingleApplication::Options opts,
                                                   int timeoutMs)
    : QObject(application), q(application), options(opts), timeout(timeoutMs) {
    serverName = computeServerName(options, QCoreApplication::applicationName(),
                                   QCoreApplication::organizationName(), QCoreApplication::organizationDomain(),
                                   QCoreApplication::applicationVersion(), QCoreApplication::applicationFilePath(),
                                   currentUserName());
    // The server's socket and the start lock go in the user's own folder; when there is
    // none (the program has said why and ended before), the temporary folder.
    QString folder = startlock::userFolder();
    if (folder.isEmpty()) folder = QDir::tempPath();
    // A local socket's path has at most 107 bytes: in a folder of a long path (the cache
    // folder of a deep home) the name, a hash, is cut to what fits.
    constexpr int kSocketPathMax = 107;
    constexpr int kShortestName = 8;
    QString name = serverName;
    const int room = kSocketPathMax - QFile::encodeName(folder).size() - 1;
    if (QFile::encodeName(name).size() > room && room >= kShortestName) name.truncate(room);
    serverPath = folder + QLatin1Char('/') + name;
}

SingleApplicationPrivate::~SingleApplicationPrivate() {
    if (socket) {
        socket->close();
        delete socket;
        socket = nullptr;
    }
    if (!memory) return;
    // Letting go of the block removes the key file and the semaphore of its lock when
    // this process made them, and every start makes them anew when it creates or
    // attaches. A start creating or attaching meanwhile would find them half made or half
    // removed and end without starting: the block is let go only under the start lock.
    const StartLock startLock(serverPath);
    stopServing();
    delete memory;
    memory = nullptr;
}

void SingleApplicationPrivate::resignPrimary() {
    if (!server || !memory) return;
    const StartLock startLock(serverPath);
    stopServing();
}

void SingleApplicationPrivate::stopServing() {
    if (!server || !memory) return;
    memory->lock();
    // The registered connections go with the server; they report nothing more.
    for (QLocalSocket* connection : server->findChildren<QLocalSocket*>()) connection->disconnect(this);
    server->close();
    delete server;
    server = nullptr;
    InstancesBlock& block = blockOf(memory);
    block.primary = 0;
    block.primaryProcessId = -1;
    storeChecksum(block);
    memory->unlock();
    resigned = true;
}

void SingleApplicationPrivate::decideRole(bool allowSecondary) {
    const StartLock startLock(serverPath);
    memory = new QSharedMemory(serverName);
    if (memory->create(sizeof(InstancesBlock))) {
        memory->lock();
        initialise(blockOf(memory));
        memory->unlock();
    } else if (!memory->attach()) {
        std::fprintf(stderr, "SingleApplication: shared block unavailable: %s\n",
                     qPrintable(memory->errorString()));
        std::exit(EXIT_FAILURE);
    }

    QElapsedTimer elapsed;
    elapsed.start();
    memory->lock();
    while (!isConsistent(blockOf(memory))) {
        if (elapsed.elapsed() > kInconsistentBlockWaitMs) initialise(blockOf(memory));
        memory->unlock();
        QThread::msleep(kRetryIntervalMs);
        memory->lock();
    }

    InstancesBlock& block = blockOf(memory);
    if (block.primary == 0) {
        startPrimary(block);
        memory->unlock();
        return;
    }

    // A primary killed outright leaves the block behind, consistent and naming it: the
    // system keeps the segment after the process is gone. It is taken for dead when its
    // process is gone or its server refuses the connection; the lock is held meanwhile so
    // that no other start decides at the same time.
    bool primaryAnswers = false;
    if (processMayBeAlive(block.primaryProcessId)) {
        instanceNumber = allowSecondary ? block.secondaryCount + 1 : 0;
        const char type = !allowSecondary ? 'N' : options.testFlag(SingleApplication::notifySecondary) ? 'S' : 'R';
        primaryAnswers = connectToPrimary(type, timeout);
    }
    if (!primaryAnswers) {
        if (socket) {
            socket->abort();
            delete socket;
            socket = nullptr;
        }
        initialise(block);
        startPrimary(block);
        memory->unlock();
        return;
    }
    if (!allowSecondary) {
        memory->unlock();
        std::exit(EXIT_SUCCESS);
    }
    block.secondaryCount = instanceNumber;
    storeChecksum(block);
    memory->unlock();
}

bool SingleApplicationPrivate::takeOverIfPrimaryGone() {
    if (server) return true;
    if (!memory) return false;
    const StartLock startLock(serverPath);
    memory->lock();
    InstancesBlock& block = blockOf(memory);
    // A fresh connection tells whether the primary still serves; the old one may be
    // broken by a primary that went away after this start registered.
    if (socket) {
        socket->abort();
        delete socket;
        socket = nullptr;
    }
    bool primaryAnswers = false;
    if (isConsistent(block) && block.primary != 0 && processMayBeAlive(block.primaryProcessId))
        primaryAnswers = connectToPrimary('R', timeout);
    if (!primaryAnswers) {
        if (socket) {
            socket->abort();
            delete socket;
            socket = nullptr;
        }
        initialise(block);
        startPrimary(block);
    }
    memory->unlock();
    return server != nullptr;
}

void SingleApplicationPrivate::startPrimary(InstancesBlock& block) {
    QLocalServer::removeServer(serverPath);
    server = new QLocalServer(this);
    server->setSocketOptions(options.testFlag(SingleApplication::perUser) ? QLocalServer::UserAccessOption
                                                                          : QLocalServer::WorldAccessOption);
    // A server that cannot listen simply receives nothing.
    server->listen(serverPath);
    connect(server, &QLocalServer::newConnection, this, &SingleApplicationPrivate::slotConnectionEstablished);
    block.primary = 1;
    block.primaryProcessId = getpid();
    storeChecksum(block);
    instanceNumber = 0;
}

bool SingleApplicationPrivate::connectToPrimary(char type, int timeoutMs) {
    if (!socket) socket = new QLocalSocket(this);
    if (socket->state() == QLocalSocket::ConnectedState) return true;
    if (socket->state() == QLocalSocket::ClosingState) socket->abort();
    if (socket->state() == QLocalSocket::UnconnectedState) socket->connectToServer(serverPath, QIODevice::ReadWrite);
    if (socket->state() == QLocalSocket::ConnectingState) socket->waitForConnected(timeoutMs);
    if (socket->state() != QLocalSocket::ConnectedState) return false;

    socket->write(handshake(serverName, type, instanceNumber));
    socket->flush();
    socket->waitForBytesWritten(timeoutMs);
    connect(socket, &QLocalSocket::readyRead, this, &SingleApplicationPrivate::slotClientReadyRead,
            Qt::UniqueConnection);
    return true;
}

void SingleApplicationPrivate::slotClientReadyRead() {
    emit q->receivedMessage(0, socket->readAll(), socket);
}

void SingleApplicationPrivate::slotConnectionEstablished() {
    QLocalSocket* connection = server->nextPendingConnection();
    if (!connection) return;
    const QByteArray expectedName = serverName.toLatin1();
    const QDeadlineTimer deadline(kHandshakeWaitMs);

    QByteArray name;
    QByteArray type;
    QByteArray number;
    QByteArray checksum;
    bool valid = readExactly(connection, expectedName.size(), deadline, &name) && name == expectedName &&
                 readExactly(connection, 1, deadline, &type) &&
                 (type[0] == 'N' || type[0] == 'R' || type[0] == 'S') &&
                 readExactly(connection, 4, deadline, &number);
    if (valid) {
        const QByteArray head = name + type + number;
        const QByteArray expected =
            checksumText(qChecksum(head.constData(), static_cast<uint>(head.size()), Qt::ChecksumIso3309));
        valid = readExactly(connection, expected.size(), deadline, &checksum) && checksum == expected;
    }
    if (!valid) {
        connection->close();
        connection->deleteLater();
        return;
    }

    quint32 instance = 0;
    for (int i = 3; i >= 0; --i) instance = (instance << 8) | static_cast<quint8>(number[i]);
    connect(connection, &QLocalSocket::aboutToClose, this,
            [this, connection, instance] { slotClientConnectionClosed(connection, instance); });
    // A peer that goes away does not always close the device on this side; the socket is
    // released either way, and its last bytes are delivered once.
    connect(connection, &QLocalSocket::disconnected, this,
            [this, connection, instance] { slotClientConnectionClosed(connection, instance); });
    connect(connection, &QLocalSocket::readyRead, this,
            [this, connection, instance] { slotDataAvailable(connection, instance); });
    if (type[0] == 'N' || (type[0] == 'S' && options.testFlag(SingleApplication::notifySecondary)))
        emit q->instanceStarted();
    if (connection->bytesAvailable() > 0) deliver(connection, instance, connection->readAll());
}

void SingleApplicationPrivate::deliver(QLocalSocket* connection, quint32 instanceId,
                                       const QByteArray& bytes) {
    ++delivering_[connection];
    emit q->receivedMessage(instanceId, bytes, connection);
    if (--delivering_[connection] > 0) return;
    delivering_.remove(connection);
    if (closedWhileDelivering_.remove(connection)) connection->deleteLater();
}

void SingleApplicationPrivate::slotDataAvailable(QLocalSocket* connection, quint32 instanceId) {
    deliver(connection, instanceId, connection->readAll());
}

void SingleApplicationPrivate::slotClientConnectionClosed(QLocalSocket* connection, quint32 instanceId) {
    if (connection->bytesAvailable() > 0) deliver(connection, instanceId, connection->readAll());
    // Deleted from the event loop, once no delivery of its bytes is still running: a
    // delivery's modal loop would otherwise run the deletion under the socket's own
    // ready-read signal, which then returns into a deleted object.
    if (delivering_.contains(connection))
        closedWhileDelivering_.insert(connection);
    else
        connection->deleteLater();
}

// --- SingleApplication --------------------------------------------------------

SingleApplication::SingleApplication(int& argc, char** argv, bool allowSecondary, Options options, int timeout)
    : QApplication(argc, argv), d(new SingleApplicationPrivate(this, options, timeout)) {
    d->decideRole(allowSecondary);
}

SingleApplication::~SingleApplication() {
    delete d;
}

bool SingleApplication::isPrimary() const {
    return d->server != nullptr;
}

bool SingleApplication::isSecondary() const {
    return d->server == nullptr && !d->resigned;
}

quint32 SingleApplication::instanceId() const {
    return d->instanceNumber;
}

QString SingleApplication::serverName() const {
    return d->serverName;
}

QString SingleApplication::serverPath() const {
    return d->serverPath;
}

bool SingleApplication::takeOverIfPrimaryGone() {
    return d->takeOverIfPrimaryGone();
}

void SingleApplication::resignPrimary() {
    d->resignPrimary();
}

bool SingleApplication::sendMessage(const QByteArray& message, int timeout) {
    if (isPrimary()) return false;
    if (!d->connectToPrimary('R', timeout)) return false;
    d->socket->write(message);
    const bool flushed = d->socket->flush();
    d->socket->waitForBytesWritten(timeout);
    return flushed;
}
