/*
 * Builds the plug-in's property list and terminology as byte vectors, writes such vectors to disk
 * and looks up a property in a list. Bytes appends numbers low byte first, whatever the machine's
 * own order. A property list is a 10-byte header followed by entries with a 16-byte head and data
 * padded to four bytes; property writes that layout and findProperty walks it, so the two must
 * change together.
 */
#include "vmps/PluginResources.h"

#include <cstdio>
#include <cstring>

#include "vmps/DescriptorKeys.h"

namespace vmps {

namespace {

struct Bytes {
    std::vector<std::uint8_t> v;
    void u8(std::uint8_t b) { v.push_back(b); }
    void u16(std::uint16_t x) {
        u8(static_cast<std::uint8_t>(x));
        u8(static_cast<std::uint8_t>(x >> 8));
    }
    void u32(std::uint32_t x) {
        for (int i = 0; i < 4; ++i) u8(static_cast<std::uint8_t>(x >> (8 * i)));
    }
    // A code as a little-endian number: its characters come out reversed.
    void code(const char* c) { u32(fourCC(c)); }
    // The length goes into a single byte ahead of the text, so the text must not exceed 255
    // characters.
    void pascal(const char* s) {
        const std::size_t n = std::strlen(s);
        u8(static_cast<std::uint8_t>(n));
        v.insert(v.end(), s, s + n);
    }
    void cstring(const char* s) { v.insert(v.end(), s, s + std::strlen(s) + 1); }
};

void property(Bytes& list, const char* key, const Bytes& data) {
    list.code("8BIM");
    list.code(key);
    list.u32(0);
    std::vector<std::uint8_t> padded = data.v;
    while (padded.size() % 4) padded.push_back(0);
    // The length recorded is the padded one: "PluginMain" with its terminator takes 11 bytes and
    // is stored as 12, and findProperty returns the padding too.
    list.u32(static_cast<std::uint32_t>(padded.size()));
    list.v.insert(list.v.end(), padded.begin(), padded.end());
}

const char* typeCode(std::uint32_t type) {
    switch (type) {
        case VM_TYPE_BOOLEAN:
            return "bool";
        case VM_TYPE_INTEGER:
            return "long";
        case VM_TYPE_FLOAT:
            return "doub";
        default:
            return "TEXT";
    }
}

// The caller makes sure that four bytes exist from `at` on.
std::uint32_t readU32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

}  // namespace

std::vector<std::uint8_t> pluginPropertyList() {
    Bytes list;
    list.u16(1);
    list.u32(0);
    // The number of property calls below; findProperty stops after this many entries, so adding or
    // removing one means changing it.
    list.u32(12);
    Bytes d;
    d.code("8BFM");
    property(list, "kind", d);
    d = {};
    d.pascal("Velmora Trovane...");
    property(list, "name", d);
    d = {};
    d.pascal("Corvanta Imaging");
    property(list, "catg", d);
    d = {};
    d.u32(0x00040000);
    property(list, "vers", d);
    d = {};
    // Must match the name exported in entry.cpp, since a host resolves the entry point by this
    // text.
    d.cstring("PluginMain");
    property(list, "8664", d);
    d = {};
    d.u32(0);
    d.code("qZLM");
    d.code("pRQE");
    d.u16(static_cast<std::uint16_t>(kResourceId));
    d.cstring("");
    property(list, "hstm", d);
    d = {};
    d.u8(0x10);
    d.u8(0);
    d.u16(0);
    property(list, "mode", d);
    d = {};
    d.cstring("in (PSHOP_ImageMode, RGBMode, RGB48Mode) &&(PSHOP_ImageDepth == 16 || PSHOP_ImageDepth == 8)");
    property(list, "enbl", d);
    d = {};
    d.u32(4000000);
    d.u32(4000000);
    property(list, "ms32", d);
    d = {};
    d.u8(0x80);
    d.u8(0);
    d.u16(0);
    property(list, "flly", d);
    d = {};
    for (int i = 0; i < 7; ++i) {
        d.u8(4);
        d.u8(1);
        d.u8(6);
        d.u8(0);
    }
    property(list, "fici", d);
    d = {};
    d.u32(0);
    d.u32(1);
    d.u32(1);
    d.u32(static_cast<std::uint32_t>(kResourceId));
    d.cstring("Velmora Trovane");
    property(list, "btni", d);
    return list.v;
}

std::vector<std::uint8_t> pluginTerminology() {
    Bytes t;
    t.u16(1);
    t.u8(1);
    t.u8(0);
    t.u16(0);
    t.u16(0);
    t.u16(1);
    t.pascal("Corvanta Imaging");
    t.pascal("Velmora");
    t.code("qZLM");
    t.u16(1);
    t.u16(1);
    t.u16(1);
    t.pascal("Velmora Trovane");
    t.pascal("VelmoraTrovanePS Filter Plug-In");
    t.code("qZLM");
    t.code("pRQE");
    t.code("null");
    t.pascal("");
    t.u16(0);
    t.code("#ImR");
    t.pascal("");
    t.u16(0xB000);
    // The count precedes the keys, and the loop below writes exactly that many, each as name,
    // code, type code, description and a zero word.
    t.u16(kDescriptorKeyCount);
    for (int i = 0; i < kDescriptorKeyCount; ++i) {
        const DescriptorKey& k = descriptorKeys()[i];
        t.pascal(k.name);
        t.code(k.code);
        t.code(typeCode(k.type));
        t.pascal(k.description);
        t.u16(0);
    }
    t.u16(0);
    t.u16(0);
    t.u16(0);
    return t.v;
}

// The bytes go to a temporary file that is then renamed, so a failed write leaves an existing file
// at `path` as it was.
bool writeResourceFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    const std::string temporary = path + ".tmp";
    std::FILE* f = std::fopen(temporary.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the file is closed even after a short write, and its result
    // counts because buffered bytes may only fail to reach the disk there.
    if (std::fclose(f) != 0 || !written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

bool findProperty(const std::vector<std::uint8_t>& list, const char* key, std::vector<std::uint8_t>& data) {
    if (list.size() < 10) return false;
    // The count sits behind the 2-byte and 4-byte fields of the header, and entries begin at 10.
    const std::uint32_t count = readU32(list, 6);
    std::size_t at = 10;
    for (std::uint32_t i = 0; i < count; ++i) {
        // `at` never passes the end, so the subtraction cannot wrap; comparing what remains also
        // avoids the overflow that adding a huge length to `at` might cause.
        if (list.size() - at < 16) return false;
        const std::uint32_t k = readU32(list, at + 4);
        const std::uint32_t length = readU32(list, at + 12);
        at += 16;
        if (length > list.size() - at) return false;
        // The first match wins; `data` is left alone when the key is not found.
        if (k == fourCC(key)) {
            data.assign(list.begin() + static_cast<std::ptrdiff_t>(at),
                        list.begin() + static_cast<std::ptrdiff_t>(at + length));
            return true;
        }
        at += length;
    }
    return false;
}

}  // namespace vmps
