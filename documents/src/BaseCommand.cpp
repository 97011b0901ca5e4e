/*
 * Supplies a replaceable millisecond clock and integer ids derived from text.
 */
#include "documents/BaseCommand.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QtEndian>
#include <atomic>

namespace UndoClock {
namespace {
qint64 wallClock() {
    return QDateTime::currentMSecsSinceEpoch();
}
std::atomic<Source> g_source{&wallClock};
}  // namespace

qint64 now() {
    return g_source.load()();
}

Source setSource(Source source) {
    return g_source.exchange(source ? source : &wallClock);
}
}  // namespace UndoClock

// The first four MD5 bytes, read big-endian: equal text gives equal ids on any machine.
qint32 undoIdOf(const QString& text) {
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5);
    return qFromBigEndian<qint32>(digest.constData());
}
