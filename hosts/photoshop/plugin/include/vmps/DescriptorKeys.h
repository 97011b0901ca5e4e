// The keys of the filter's scripting descriptor, in the order of its scripting
// dictionary, with what each carries and where the writer puts it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vmsys/filterhost.h"

namespace vmps {

enum class KeyKind : std::uint8_t {
    Layer,        // a field of each layer's parameter block, one value per layer
    Mask,         // a field of each layer's mask, one value per layer
    Identifier,   // one text holding the lookup-table identifiers of all layers
    Fingerprint,  // the image's fingerprint text
    Face,         // one value per face
    Discarded,    // read without a count and dropped; never written
};

struct DescriptorKey {
    char code[5];             // four characters
    std::uint32_t type;       // VM_TYPE_BOOLEAN, _INTEGER, _FLOAT or _TEXT
    const char* name;         // the dictionary's name of the parameter
    const char* description;  // and its description
    std::int32_t written;     // position in the writer's order, -1 = never written
    KeyKind kind;
    std::size_t offset;       // of the field in its record (Layer and Mask)
};

constexpr int kDescriptorKeyCount = 154;
// Keys of the writer's order: 142 per-layer keys come first, then the five identifier
// texts, the fingerprint and the five face keys.
constexpr int kWrittenKeyCount = 153;

const DescriptorKey* descriptorKeys();
// The key table entry of a code, null when there is none.
const DescriptorKey* findDescriptorKey(VmKey key);

constexpr VmKey fourCC(const char* c) {
    return static_cast<VmKey>(static_cast<std::uint8_t>(c[0])) << 24 |
           static_cast<VmKey>(static_cast<std::uint8_t>(c[1])) << 16 |
           static_cast<VmKey>(static_cast<std::uint8_t>(c[2])) << 8 | static_cast<VmKey>(static_cast<std::uint8_t>(c[3]));
}

// The scripting event of the filter.
constexpr VmKey kFilterClass = fourCC("qZLM");
constexpr VmKey kFilterEvent = fourCC("pRQE");

}  // namespace vmps
