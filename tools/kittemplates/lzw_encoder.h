// LZW encoder for the retouch kit's stored templates: codes of 9 to 16 bits written most
// significant bit first, 256 clears the dictionary, 257 ends the stream, and the code width
// grows one code early (when the next free code reaches 2^width). The kit only decodes; this
// encoder lives with the template generator and the kit's round-trip tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vmkt {

// Encodes data. maxWidth (9..16) caps the code width: when the dictionary would need a wider
// code, a clear code is written and the dictionary starts again. A leading clear code is
// always written. The stream ends with code 257.
std::vector<uint8_t> lzwEncode(const uint8_t* data, size_t size, int maxWidth = 16);

// The widest code and the number of clear codes (the leading one included) of an encoding.
struct LzwStats {
    int widestCode = 0;
    int clearCodes = 0;
};
std::vector<uint8_t> lzwEncodeWithStats(const uint8_t* data, size_t size, int maxWidth, LzwStats* stats);

}  // namespace vmkt
