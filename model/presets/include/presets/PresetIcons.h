// The two looks of a preset icon: plain, and highlighted for the checked state.
// Both classes draw pixmaps and so belong to the GUI thread.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QIcon>
#include <QSize>
#include <QString>

// Fully transparent background of every preset icon pixmap.
QColor presetIconBackground();
// Highlight colour of the checked state, rgb(70, 210, 242), named #46d2f2.
QColor presetIconHighlight();

// Up to three upper-case initials of the words of a text (split at single spaces).
QString presetIconInitials(const QString& text);

class PresetTextIcon {
public:
    // A size that is not valid becomes 32 x 32.
    explicit PresetTextIcon(const QString& text, const QSize& size = QSize(-1, -1));
    QIcon icon();
    QSize size() const { return size_; }

private:
    QString text_;
    QSize size_;
    QIcon cachedIcon_;
};

class PresetSvgIcon {
public:
    // A size that is not valid becomes 64 x 64.
    explicit PresetSvgIcon(const QByteArray& svgData, const QSize& size = QSize(-1, -1));
    // Reads the whole file; an unreadable file leaves the data empty.
    static PresetSvgIcon fromFile(const QString& fileName, const QSize& size = QSize(-1, -1));
    // Null while there is no data; nothing is cached then.
    QIcon icon();
    QSize size() const { return size_; }
    const QByteArray& svgData() const { return svgData_; }

private:
    QSize size_;
    QByteArray svgData_;
    QIcon cachedIcon_;
};
