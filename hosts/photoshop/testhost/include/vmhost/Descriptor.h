// The test host's scripting descriptors: an ordered list of keys, each with ordered
// typed values, kept in a handle (and in files) in a small binary form of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vmsys/filterhost.h"

namespace vmhost {

struct DescriptorValue {
    std::uint32_t type = 0;  // VM_TYPE_...
    std::int32_t integer = 0;  // integer, boolean and count values
    double real = 0;
    std::string text;  // without the length byte
};

struct DescriptorEntry {
    VmKey key = 0;
    std::vector<DescriptorValue> values;
};

struct Descriptor {
    std::vector<DescriptorEntry> entries;
    const DescriptorEntry* find(VmKey key) const;
};

// Limits of what a stored descriptor may hold; larger ones are refused as malformed.
constexpr std::size_t kMaxDescriptorEntries = 4096;
constexpr std::size_t kMaxDescriptorValues = 65536;

std::vector<std::uint8_t> serializeDescriptor(const Descriptor& d);
// False for anything malformed: wrong magic, counts past the limits or the data, unknown
// value types, texts longer than 255.
bool parseDescriptor(const std::uint8_t* data, std::size_t size, Descriptor& out);

// Through a temporary name, then renamed over the target.
bool saveDescriptorFile(const std::string& path, const Descriptor& d, std::string* error);
bool loadDescriptorFile(const std::string& path, Descriptor& d, std::string* error);

std::string keyText(VmKey key);

}  // namespace vmhost
