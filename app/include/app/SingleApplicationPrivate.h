// The parts of the single-instance application that other starts of the program see:
// the shared block, the server name and the handshake. Their layout is the protocol
// between two starts and must not change.
#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "app/SingleApplication.h"

class QLocalServer;
class QLocalSocket;
class QSharedMemory;

// The shared block, 24 bytes, little-endian.
struct InstancesBlock {
    uint8_t primary;            // 1 while a primary runs
    uint8_t padding1[3];
    uint32_t secondaryCount;    // later starts registered since the block was initialised
    int64_t primaryProcessId;   // -1 when none
    uint16_t checksum;          // over bytes 0 to 15
    uint8_t padding2[6];
};
static_assert(sizeof(InstancesBlock) == 24, "shared block size");
static_assert(offsetof(InstancesBlock, primary) == 0, "shared block layout");
static_assert(offsetof(InstancesBlock, secondaryCount) == 4, "shared block layout");
static_assert(offsetof(InstancesBlock, primaryProcessId) == 8, "shared block layout");
static_assert(offsetof(InstancesBlock, checksum) == 16, "shared block layout");
static_assert(std::is_standard_layout<InstancesBlock>::value && std::is_trivially_copyable<InstancesBlock>::value,
              "shared block is plain data");
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the shared block is stored in the host's byte order");

class SingleApplicationPrivate : public QObject {
    Q_OBJECT
public:
    SingleApplicationPrivate(SingleApplication* q, SingleApplication::Options options, int timeout);
    ~SingleApplicationPrivate() override;

    // --- The protocol ---------------------------------------------------------
    // CRC-16/X-25 over the first 16 bytes.
    static quint16 blockChecksum(const InstancesBlock& block);
    static bool isConsistent(const InstancesBlock& block);
    static void initialise(InstancesBlock& block);
    // The checksum's base-256 digits, most significant first without a leading zero
    // digit; digit d becomes d + 48 below 10, else (d + 87) modulo 256.
    static QByteArray checksumText(quint16 checksum);
    // Name in Latin-1, the connection type, the instance number and the checksum text.
    static QByteArray handshake(const QString& serverName, char type, quint32 instance);
    // SHA-256 of the identity texts, Base64 with "/" replaced by "_" (44 characters).
    // With perUser an empty user name stands for the user's home locations.
    static QString computeServerName(SingleApplication::Options options, const QString& applicationName,
                                     const QString& organisationName, const QString& organisationDomain,
                                     const QString& version, const QString& executablePath,
                                     const QString& userName);
    // The login name of the real user; empty when the system does not know it.
    static QString currentUserName();

    // --- Roles ----------------------------------------------------------------
    void decideRole(bool allowSecondary);
    void startPrimary(InstancesBlock& block);
    bool takeOverIfPrimaryGone();
    void resignPrimary();
    // What resignPrimary does, for a caller that holds the start lock already (a second
    // hold by the same process would wait for itself).
    void stopServing();
    // True when connected and the handshake was written.
    bool connectToPrimary(char type, int timeout);

public slots:
    void slotConnectionEstablished();
    void slotDataAvailable(QLocalSocket* socket, quint32 instanceId);
    void slotClientConnectionClosed(QLocalSocket* socket, quint32 instanceId);

private slots:
    void slotClientReadyRead();

private:
    // Emits receivedMessage for bytes of a registered connection. A receiver may run a
    // modal loop in which the peer goes away: the connection is then deleted only after
    // the delivery has returned, never inside its own signal.
    void deliver(QLocalSocket* connection, quint32 instanceId, const QByteArray& bytes);
    QHash<QLocalSocket*, int> delivering_;
    QSet<QLocalSocket*> closedWhileDelivering_;

public:
    SingleApplication* q;
    SingleApplication::Options options;
    int timeout;
    QString serverName;
    // Where the local server listens: the server name in the user's own folder.
    QString serverPath;
    QSharedMemory* memory = nullptr;
    QLocalServer* server = nullptr;
    QLocalSocket* socket = nullptr;
    quint32 instanceNumber = 0;
    // Set once a primary has stopped serving; it does not become a later start by that.
    bool resigned = false;
};
