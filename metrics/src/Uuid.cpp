/*
 * Random 16-byte identifiers and their 36-character text form. isText accepts hex digits of either
 * case, while toString writes lower case.
 */
#include "metrics/Uuid.h"

#include <QByteArray>
#include <QUuid>
#include <cstring>

Uuid Uuid::generate() {
    // A version 4 (random) identifier, as the system's GUID generator makes them.
    const QByteArray rfc = QUuid::createUuid().toRfc4122();
    Uuid uuid;
    std::memcpy(uuid.bytes_.data(), rfc.constData(), uuid.bytes_.size());
    return uuid;
}

bool Uuid::isText(const std::string& text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The dashes split 32 hex digits into groups of 8, 4, 4, 4 and 12.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (dash ? c != '-' : !hex) return false;
    }
    return true;
}

std::string Uuid::toString() const {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < bytes_.size(); ++i) {
        // Counted in bytes: four bytes give eight digits, so the first dash lands at text index 8.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[bytes_[i] >> 4];
        text += digits[bytes_[i] & 0x0f];
    }
    return text;
}
