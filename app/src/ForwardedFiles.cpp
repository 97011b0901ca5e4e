/*
 * Packs file paths into bytes and rebuilds the lists from a stream that may split or join them
 * anywhere. Arriving bytes go to the end of their connection's buffer, whole lists are decoded
 * from its front, and the remainder waits for the next call. An unfinished list is decoded again
 * from its count each time, so only bytes are kept between calls.
 */
#include "app/ForwardedFiles.h"

#include <QBuffer>
#include <QDataStream>
#include <QDebug>

namespace {

// A list longer than this is not a file list a start would send.
constexpr qint32 kMaxFiles = 1 << 20;

enum class ReadResult { Complete, NeedMore, Malformed };

// Reads one list from the stream inside a transaction. Each text's length is checked
// against the bytes that have arrived before anything is allocated for it.
ReadResult readList(QDataStream& stream, QStringList* files) {
    // A rollback returns the device to this point, ready for the next attempt.
    stream.startTransaction();
    qint32 count = 0;
    stream >> count;
    if (stream.status() != QDataStream::Ok) {
        stream.rollbackTransaction();
        return ReadResult::NeedMore;
    }
    if (count < 0 || count > kMaxFiles) {
        stream.abortTransaction();
        return ReadResult::Malformed;
    }
    QStringList list;
    for (qint32 i = 0; i < count; ++i) {
        quint32 length = 0;
        stream >> length;
        if (stream.status() != QDataStream::Ok) {
            stream.rollbackTransaction();
            return ReadResult::NeedMore;
        }
        // Tested before the parity check, which this odd marker would fail.
        if (length == 0xffffffffu) {  // a null text
            list << QString();
            continue;
        }
        if (length % 2 != 0) {
            stream.abortTransaction();
            return ReadResult::Malformed;
        }
        // Also keeps the int casts below in range, since the length cannot exceed what the buffer
        // holds.
        if (stream.device()->bytesAvailable() < qint64(length)) {
            stream.rollbackTransaction();
            return ReadResult::NeedMore;
        }
        QByteArray raw(int(length), Qt::Uninitialized);
        if (stream.readRawData(raw.data(), int(length)) != int(length)) {
            stream.rollbackTransaction();
            return ReadResult::NeedMore;
        }
        QString text(int(length / 2), Qt::Uninitialized);
        for (int c = 0; c < text.size(); ++c)
            text[c] = QChar(ushort((uchar(raw[2 * c]) << 8) | uchar(raw[2 * c + 1])));
        list << text;
    }
    if (!stream.commitTransaction()) return ReadResult::NeedMore;
    *files = list;
    return ReadResult::Complete;
}

}  // namespace

// The single path "ab" gives 12 bytes: count 1, length 4, then 00 61 00 62. With only 10 arrived,
// readList() sees 2 of the 4 text bytes and returns NeedMore. An empty list is a zero count and is
// still delivered, as an empty list.
QByteArray ForwardedFiles::encode(const QStringList& files) {
    QByteArray message;
    QDataStream stream(&message, QIODevice::WriteOnly);
    stream << qint32(files.size());
    for (const QString& file : files) stream << file;
    return message;
}

ForwardedFilesReader::ForwardedFilesReader(QObject* parent) : QObject(parent) {}

void ForwardedFilesReader::receive(const QByteArray& bytes, QObject* connection) {
    // The buffer entry doubles as the mark that destroyed is already connected.
    if (!buffers_.contains(connection) && connection)
        connect(connection, &QObject::destroyed, this, [this, connection] { connectionGone(connection); });
    QByteArray& buffer = buffers_[connection];
    buffer.append(bytes);

    QList<QStringList> lists;
    QBuffer device(&buffer);
    device.open(QIODevice::ReadOnly);
    QDataStream stream(&device);
    qint64 consumed = 0;
    for (;;) {
        QStringList files;
        const ReadResult result = readList(stream, &files);
        if (result == ReadResult::NeedMore) break;
        if (result == ReadResult::Malformed) {
            qWarning() << "Forwarded file list is malformed; dropped" << buffer.size() - consumed << "bytes";
            // A malformed list has no known end to resume at, so the rest of the buffer goes;
            // lists completed before it are still delivered.
            consumed = buffer.size();
            break;
        }
        consumed = device.pos();
        lists << files;
        if (device.atEnd()) break;
    }
    device.close();
    buffer.remove(0, int(consumed));
    // A real connection's emptied entry stays, or its next bytes would connect destroyed a second
    // time.
    if (buffer.isEmpty() && !connection) buffers_.remove(connection);
    // The lists are handed on only after the buffer is settled: opening files runs
    // modal boxes, during which more bytes of this connection may arrive.
    for (const QStringList& files : lists) emit filesReceived(files);
}

int ForwardedFilesReader::pendingBytes() const {
    int total = 0;
    for (const QByteArray& buffer : buffers_) total += buffer.size();
    return total;
}

// Runs during the connection's destruction, so the pointer serves only as a key and is not
// dereferenced.
void ForwardedFilesReader::connectionGone(QObject* connection) {
    const auto it = buffers_.constFind(connection);
    if (it == buffers_.constEnd()) return;
    if (!it->isEmpty())
        qWarning() << "Forwarded file list cut off by a closed connection; dropped" << it->size() << "bytes";
    buffers_.remove(connection);
}
