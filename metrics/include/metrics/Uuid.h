// A random 128-bit identifier in RFC 4122 byte order, as the usage metrics use for
// session and client ids.
#pragma once

#include <array>
#include <cstdint>
#include <string>

class Uuid {
public:
    // All zero; generate() makes a fresh one.
    Uuid() = default;
    static Uuid generate();

    // Lower-case hexadecimal, 8-4-4-4-12 digits.
    std::string toString() const;
    // Whether a text has that form (either case): such a text is safe in a file name.
    static bool isText(const std::string& text);
    const std::array<uint8_t, 16>& bytes() const { return bytes_; }

private:
    std::array<uint8_t, 16> bytes_{};
};
