/*
 * Samples simple colour formulas on a 9 x 9 x 9 grid and writes each as a cube table, so tests
 * have looks whose effect is known beforehand. The folder writer pairs each formula with a path, a
 * name and the channel it raises, adds the XML with localized names for the second folder, and
 * returns the same data for tests to check against. A failed folder or file write yields an empty
 * list. The photo path and the mean colour serve to compare a picture before and after a look.
 */
#include "look_fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <cstdlib>
#include <functional>

namespace looktest {

namespace {

using Mapping = std::function<void(double in[3], double out[3])>;

bool writeCube(const QString& path, const Mapping& map) {
    // The layout the platform's reader takes: size, title, domain, a blank line, data.
    QByteArray text = "# test look\nLUT_3D_SIZE 9\nTITLE \"test look\"\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n\n";
    const int n = 9;
    // Red varies fastest, as cube tables require: the second data line is red 1/8 = 0.125 with
    // green and blue 0. The count must match LUT_3D_SIZE above.
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                double in[3] = {r / double(n - 1), g / double(n - 1), b / double(n - 1)};
                double out[3];
                map(in, out);
                text += QByteArray::number(out[0], 'f', 5) + ' ' + QByteArray::number(out[1], 'f', 5) + ' ' +
                        QByteArray::number(out[2], 'f', 5) + '\n';
            }
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

// Lifts one channel and dims the other two: 0.5 becomes 0.45 + 0.275 = 0.725 in the chosen channel
// and 0.3 in the others. Results stay within 0 to 1.
Mapping towards(int channel) {
    return [channel](double in[3], double out[3]) {
        for (int k = 0; k < 3; ++k) out[k] = k == channel ? 0.45 + in[k] * 0.55 : in[k] * 0.6;
    };
}

Mapping mono() {
    return [](double in[3], double out[3]) {
        // The weights add up to 1, so greys and white keep their level.
        const double y = 0.3 * in[0] + 0.59 * in[1] + 0.11 * in[2];
        out[0] = out[1] = out[2] = y;
    };
}

Mapping warmFade() {
    return [](double in[3], double out[3]) {
        // Black rises to (0.15, 0.1, 0.05) and white drops to (1, 0.85, 0.55).
        out[0] = 0.15 + in[0] * 0.85;
        out[1] = 0.1 + in[1] * 0.75;
        out[2] = 0.05 + in[2] * 0.5;
    };
}

QString md5(const QString& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

}  // namespace

QList<FixtureLook> writeLookFolders(const QString& looksFolder) {
    QList<FixtureLook> looks;
    const QString film = looksFolder + QStringLiteral("/Output/Film");
    const QString colour = looksFolder + QStringLiteral("/Output/Colour");
    if (!QDir().mkpath(film) || !QDir().mkpath(colour)) return {};
    struct Entry {
        const char* folder;
        const char* file;
        const char* name;
        int channel;
        Mapping map;
    };
    const Entry entries[] = {
        {"Film", "Crimson.cube", "Crimson", 0, towards(0)},
        {"Film", "Meadow.cube", "Meadow", 1, towards(1)},
        {"Film", "Silver.cube", "Silver", -1, mono()},
        {"Colour", "ocean.cube", "Deep Ocean", 2, towards(2)},
        {"Colour", "sunset.cube", "Sun-Set", -1, warmFade()},
    };
    for (const Entry& e : entries) {
        const QString folder = QStringLiteral("Output/") + QString::fromLatin1(e.folder);
        if (!writeCube(looksFolder + QLatin1Char('/') + folder + QLatin1Char('/') + QString::fromLatin1(e.file), e.map))
            return {};
        // The identifier hashes the path below the looks folder, so it stays the same wherever
        // that folder lies.
        const QString relative = folder + QLatin1Char('/') + QString::fromLatin1(e.file);
        looks << FixtureLook{relative, md5(relative), QString::fromLatin1(e.name), e.channel};
    }
    // File names and English names must match the Colour entries above.
    const QByteArray xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<looks>\n"
        "  <group>\n"
        "    <names><name lang=\"en\">Colour</name><name lang=\"de\">Farbe</name></names>\n"
        "    <look><names><name lang=\"en\">Deep Ocean</name><name lang=\"de\">Tiefsee</name></names>"
        "<filename>ocean.cube</filename><order>1</order></look>\n"
        "    <look><names><name lang=\"en\">Sun-Set</name><name lang=\"fr\">Couchant</name></names>"
        "<filename>sunset.cube</filename><order>2</order></look>\n"
        "  </group>\n"
        "</looks>\n";
    QFile f(colour + QStringLiteral("/localize.xml"));
    if (!f.open(QIODevice::WriteOnly) || f.write(xml) != xml.size()) return {};
    return looks;
}

QString photoPath() {
    const char* source = std::getenv("VM_SOURCE_DIR");
    return QString::fromUtf8(source ? source : ".") + QStringLiteral("/platform/core/tests/data/chelsea.jpg");
}

QColor meanColour(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    double sum[3] = {0, 0, 0};
    for (int y = 0; y < rgb.height(); ++y) {
        // Rows may be padded, so each one is fetched by its own address.
        const uchar* row = rgb.constScanLine(y);
        for (int x = 0; x < rgb.width(); ++x)
            for (int k = 0; k < 3; ++k) sum[k] += row[3 * x + k];
    }
    const double n = double(rgb.width()) * rgb.height();
    // A null image gives an invalid colour instead of a division by zero.
    if (n <= 0) return QColor();
    return QColor(int(sum[0] / n), int(sum[1] / n), int(sum[2] / n));
}

}  // namespace looktest
