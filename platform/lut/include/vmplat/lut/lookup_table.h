// Three-dimensional colour lookup tables: the in-memory table, the four file readers
// and the identifiers under which the platform finds tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vmplat {

// Loader statuses. The "cannot read" status is a 32-bit pattern that reads negative as
// int32; callers compare against these names, never against literals.
constexpr std::int32_t kLutOk = 0;
constexpr std::int32_t kLutUnsupported = 22;
constexpr std::int32_t kLutReadFailed = static_cast<std::int32_t>(0xBEBBB1B7u);

// Largest grid a ".cube" or ".dat" file may declare, and the smallest.
constexpr int kLutMinDeclaredGrid = 2;
constexpr int kLutMaxDeclaredGrid = 16;

struct LutRgb {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
};

// One loaded table. Entry (r, g, b) lies at (r * N + g) * N + b (blue fastest); grid
// point (r, g, b) stands for the input colour (r, g, b) / (N - 1).
struct LookupTable {
    std::string path;  // UTF-8
    std::int32_t gridSize = 0;
    std::vector<LutRgb> entries;

    bool hasGrid() const { return gridSize > 0 && entries.size() == gridEntryCount(gridSize); }
    static std::size_t gridEntryCount(int n) {
        return static_cast<std::size_t>(n) * static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    }
    std::size_t index(int r, int g, int b) const {
        return (static_cast<std::size_t>(r) * gridSize + g) * gridSize + b;
    }
    LutRgb& at(int r, int g, int b) { return entries[index(r, g, b)]; }
    const LutRgb& at(int r, int g, int b) const { return entries[index(r, g, b)]; }
    // Sizes the grid to n points per axis, every entry zero.
    void resize(int n);
    // Makes this the identity table of size n.
    void makeIdentity(int n);
};

// Reads the file at table.path as the given type ("cube", "3dl", "dat", "m3d").
// On any status but kLutOk the table is left without a grid.
std::int32_t readLookupTable(LookupTable& table, const std::string& type);

// The same readers over text already in memory (no file involved); used by the fuzzing
// target and by tests that feed malformed input.
std::int32_t parseLookupTableText(LookupTable& table, const std::string& type, const std::string& text);

// The type a table file's name gives ("cube", "3dl", "dat", "m3d"), or empty for any
// other extension. The extension runs from the last full stop and ignores case.
std::string lutTypeOfPath(const std::string& path);

// MD5 digest (RFC 1321) of the text's bytes as 32 lower-case hex digits.
std::string md5Hex(const std::string& text);

// The identifier text of a 16-byte table identifier ("%02x" per byte, in byte order).
std::string lutIdFromGuid(const std::uint8_t guid[16]);

// True when all 16 bytes are zero (no table chosen).
bool isNullGuid(const std::uint8_t guid[16]);

}  // namespace vmplat
