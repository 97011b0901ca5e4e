// The file list that a later start of the program hands to the running one: a 32-bit
// count followed by each path as a text, written with a QDataStream (default version,
// big-endian). The single-instance connection delivers bytes as they arrive, so the
// receiver collects them per connection until a whole list is there.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QStringList>

namespace ForwardedFiles {
QByteArray encode(const QStringList& files);
}  // namespace ForwardedFiles

class ForwardedFilesReader : public QObject {
    Q_OBJECT
public:
    explicit ForwardedFilesReader(QObject* parent = nullptr);

    // Bytes that arrived on `connection`. Emits filesReceived once per complete list; a
    // partial list waits for the rest. When `connection` is destroyed with a partial
    // list still waiting, that list is logged and dropped.
    void receive(const QByteArray& bytes, QObject* connection);
    // Number of bytes waiting for the rest of a list, over every connection.
    int pendingBytes() const;

signals:
    void filesReceived(QStringList files);

private:
    void connectionGone(QObject* connection);
    QHash<QObject*, QByteArray> buffers_;
};
