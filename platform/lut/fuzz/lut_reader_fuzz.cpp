// Feeds arbitrary bytes to each of the four table readers.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "vmplat/lut/lookup_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const char* const kTypes[] = {"cube", "3dl", "dat", "m3d"};
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    vmplat::LookupTable table;
    const std::int32_t status = vmplat::parseLookupTableText(table, kTypes[data[0] % 4], text);
    if (status == vmplat::kLutOk && !table.hasGrid()) __builtin_trap();
    // An accepted table holds colours only: no NaN, no infinity.
    if (status == vmplat::kLutOk)
        for (const vmplat::LutRgb& e : table.entries)
            if (!std::isfinite(e.r) || !std::isfinite(e.g) || !std::isfinite(e.b)) __builtin_trap();
    return 0;
}
