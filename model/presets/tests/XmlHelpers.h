// Reading and writing single profile elements through strings.
#pragma once

#include <QByteArray>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include "presets/Preset.h"

namespace xmltest {

inline QByteArray write(const Preset& preset) {
    QByteArray out;
    QXmlStreamWriter writer(&out);
    preset.writeXml(writer);
    return out;
}

struct ReadResult {
    QSharedPointer<Preset> preset;
    bool error = false;
};

inline ReadResult read(const QByteArray& xml, bool builtIn = false, bool readIcons = true) {
    QXmlStreamReader reader(xml);
    ReadResult result;
    if (!reader.readNextStartElement()) {
        result.error = true;
        return result;
    }
    result.preset = Preset::readXml(reader, builtIn, readIcons);
    result.error = reader.hasError();
    return result;
}

inline QSharedPointer<Preset> readProfile(const QByteArray& xml) {
    return read(xml).preset;
}

// A profile with one correction element holding the given children.
inline QByteArray withCorrection(const QByteArray& children) {
    return "<profile><correction>" + children + "</correction></profile>";
}

// Child element names of the first element called parent, in document order.
inline QStringList childNames(const QByteArray& xml, const QString& parent) {
    QXmlStreamReader reader(xml);
    QStringList names;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == parent) {
            while (reader.readNextStartElement()) {
                names << reader.name().toString();
                reader.skipCurrentElement();
            }
            break;
        }
    }
    return names;
}

// Text of the first element called name inside the first element called parent.
inline QString childText(const QByteArray& xml, const QString& parent, const QString& name) {
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == parent) {
            while (reader.readNextStartElement()) {
                if (reader.name() == name) return reader.readElementText();
                reader.skipCurrentElement();
            }
            break;
        }
    }
    return QString();
}

}  // namespace xmltest
