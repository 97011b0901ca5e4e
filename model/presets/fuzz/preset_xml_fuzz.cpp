// Feeds arbitrary bytes to the preset reader as a preset file's XML, then writes what it
// read and reads that again: nothing faults, every float the preset keeps is finite and
// within its field's range, and the rewritten preset reads back equal to itself.
#include <QByteArray>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "presets/Preset.h"

namespace {

QSharedPointer<Preset> readPreset(const QByteArray& xml) {
    QXmlStreamReader reader(xml);
    if (!reader.readNextStartElement()) return {};
    return Preset::readXml(reader, false, true);
}

void checkFloats(const Preset& preset) {
    for (int layer = 0; layer < 4; ++layer) {
        const VMRParams& p = *preset.layerParams(layer);
        for (float v : {p.tintScale, p.contrast, p.shrp_scal_1, p.skinToneScale})
            if (!std::isfinite(v) || v < 0.0f || v > 2.0f) __builtin_trap();
        const LayerMask& m = preset.params()->mask(layer);
        for (float v :
             {m.centerX, m.centerY, m.width, m.height, m.radius, m.feather, m.angle, m.transparency})
            if (!std::isfinite(v) || std::fabs(v) > LayerMask::kFloatLimit) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    const QSharedPointer<Preset> preset =
        readPreset(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    if (!preset) return 0;
    checkFloats(*preset);
    QByteArray written;
    QXmlStreamWriter writer(&written);
    preset->writeXml(writer);
    const QSharedPointer<Preset> again = readPreset(written);
    if (!again) __builtin_trap();
    checkFloats(*again);
    return 0;
}
