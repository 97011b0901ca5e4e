// Builders of small table files for the tests.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "vmplat/lut/lookup_table.h"

namespace lut_text {

using EntryFn = std::function<vmplat::LutRgb(int r, int g, int b, int n)>;

inline vmplat::LutRgb identity(int r, int g, int b, int n) {
    const float s = 1.0f / static_cast<float>(n - 1);
    return {r * s, g * s, b * s};
}

inline std::string triple(const vmplat::LutRgb& e) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.6f %.6f %.6f\n", e.r, e.g, e.b);
    return buf;
}

// A ".cube" file: size line, a title line that the reader skips, a domain line, the
// blank line that ends the header, then the data with red fastest.
inline std::string cube(int n, const EntryFn& fn = identity, const std::string& sizeText = "") {
    std::string s =
        "# made for a test\nLUT_3D_SIZE " + (sizeText.empty() ? std::to_string(n) : sizeText) + "\n";
    s += "TITLE \"test\"\nDOMAIN_MIN 0 0 0\n\n";
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) s += triple(fn(r, g, b, n));
    return s;
}

// A ".dat" file with blue fastest; header "3DLUTSIZE n" unless withHeader is false.
inline std::string dat(int n, bool withHeader, const EntryFn& fn = identity) {
    std::string s = withHeader ? "3DLUTSIZE " + std::to_string(n) + "\n" : std::string("# no header\n");
    for (int r = 0; r < n; ++r)
        for (int g = 0; g < n; ++g)
            for (int b = 0; b < n; ++b) s += triple(fn(r, g, b, n));
    return s;
}

// A ".3dl" file: input-range header, then 17^3 integer triples (0..4096), blue fastest.
inline std::string threeDl() {
    std::string s = "0 64 128 192 256 320 384 448 512 576 640 704 768 832 896 960 1023\n";
    for (int r = 0; r < 17; ++r)
        for (int g = 0; g < 17; ++g)
            for (int b = 0; b < 17; ++b)
                s += std::to_string(r * 256) + " " + std::to_string(g * 256) + " " + std::to_string(b * 256) +
                     "\n";
    return s;
}

// An ".m3d" file with the given entry count, output range and column words; the data
// lines hold (r, g, b) grid indices scaled to the range, in the named column order.
inline std::string m3d(int entries, int range, const std::string& columns = "r g b", int lines = -1) {
    std::string s = "# m3d\nin " + std::to_string(entries) + "\nout " + std::to_string(range) + "\nvalues " +
                    columns + "\n";
    int n = 1;
    while (n * n * n < entries) ++n;
    if (lines < 0) lines = n * n * n;
    int written = 0;
    for (int r = 0; r < n && written < lines; ++r)
        for (int g = 0; g < n && written < lines; ++g)
            for (int b = 0; b < n && written < lines; ++b, ++written) {
                const int v[3] = {r, g, b};
                int out[3];
                for (int k = 0; k < 3; ++k) {
                    const char c = columns[static_cast<std::size_t>(k) * 2];
                    out[k] = v[c == 'r' ? 0 : c == 'g' ? 1 : 2];
                }
                s += std::to_string(out[0]) + " " + std::to_string(out[1]) + " " + std::to_string(out[2]) +
                     "\n";
            }
    return s;
}

}  // namespace lut_text
