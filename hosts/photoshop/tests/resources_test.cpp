// The property list and terminology, against the documented layout, and the files the
// build writes beside the plug-in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vmps/PluginResources.h"
#include "vmsys/codecs.h"

namespace {

struct DocumentedKey {
    const char* key;
    const char* type;
    const char* name;
    const char* description;
    int written;
};
// The table's order matters, because the terminology is built from it row by row and compared byte
// for byte.
const DocumentedKey kDocumented[] = {
#include "key_table.inc"
};

// Little-endian numbers; codes stored with their characters reversed.
struct Expected {
    // The methods return the object itself, so calls chain and the bytes land in the order
    // written.
    std::vector<std::uint8_t> b;
    Expected& u8(int v) {
        b.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    // The low byte comes first: 16000 is 0x3E80 and becomes 80 3E.
    Expected& u16(int v) { return u8(v & 0xff).u8((v >> 8) & 0xff); }
    Expected& u32(std::uint32_t v) { return u16(static_cast<int>(v & 0xffff)).u16(static_cast<int>(v >> 16)); }
    // Takes exactly four characters: "8BIM" is stored as M, I, B, 8.
    Expected& code(const char* c) { return u8(c[3]).u8(c[2]).u8(c[1]).u8(c[0]); }
    Expected& bytes(const char* s, std::size_t n) {
        b.insert(b.end(), s, s + n);
        return *this;
    }
    // One length byte and then the characters, without a terminator; the length must therefore fit
    // in a byte.
    Expected& pascal(const char* s) { return u8(static_cast<int>(std::strlen(s))).bytes(s, std::strlen(s)); }
    // The extra byte is the terminating zero, so even an empty string adds one byte.
    Expected& cstr(const char* s) { return bytes(s, std::strlen(s) + 1); }
    // The stored length includes the padding to a multiple of four. "Velmora Trovane..." has 18
    // characters, 19 bytes with its length byte, so the length says 20 and one zero follows.
    Expected& property(const char* key, const Expected& data) {
        std::vector<std::uint8_t> d = data.b;
        while (d.size() % 4) d.push_back(0);
        code("8BIM").code(key).u32(0).u32(static_cast<std::uint32_t>(d.size()));
        b.insert(b.end(), d.begin(), d.end());
        return *this;
    }
};

std::vector<std::uint8_t> documentedPropertyList() {
    Expected e;
    // The 12 is the number of properties appended below and has to change along with them.
    e.u16(1).u32(0).u32(12);
    e.property("kind", Expected().code("8BFM"));
    e.property("name", Expected().pascal("Velmora Trovane..."));
    e.property("catg", Expected().pascal("Corvanta Imaging"));
    e.property("vers", Expected().u32(0x00040000));
    e.property("8664", Expected().cstr("PluginMain"));
    e.property("hstm", Expected().u32(0).code("qZLM").code("pRQE").u16(16000).cstr(""));
    e.property("mode", Expected().u8(0x10).u8(0).u8(0).u8(0));
    e.property("enbl", Expected().cstr(
                           "in (PSHOP_ImageMode, RGBMode, RGB48Mode) &&(PSHOP_ImageDepth == 16 || PSHOP_ImageDepth == 8)"));
    e.property("ms32", Expected().u32(4000000).u32(4000000));
    e.property("flly", Expected().u8(0x80).u8(0).u8(0).u8(0));
    Expected cases;
    // Seven groups of four bytes give 28, so this property needs no padding.
    for (int i = 0; i < 7; ++i) cases.u8(4).u8(1).u8(6).u8(0);
    e.property("fici", cases);
    e.property("btni", Expected().u32(0).u32(1).u32(1).u32(16000).cstr("Velmora Trovane"));
    return e.b;
}

std::vector<std::uint8_t> documentedTerminology() {
    Expected e;
    e.u16(1).u8(1).u8(0).u16(0).u16(0).u16(1);
    e.pascal("Corvanta Imaging").pascal("Velmora").code("qZLM").u16(1).u16(1).u16(1);
    e.pascal("Velmora Trovane").pascal("VelmoraTrovanePS Filter Plug-In").code("qZLM").code("pRQE");
    e.code("null").pascal("").u16(0);
    e.code("#ImR").pascal("").u16(0xB000);
    // The number of keys is written out, and the first test asserts that the table has as many
    // rows.
    e.u16(154);
    for (const DocumentedKey& k : kDocumented) e.pascal(k.name).code(k.key).code(k.type).pascal(k.description).u16(0);
    e.u16(0).u16(0).u16(0);
    return e.b;
}

TEST(PluginResources, PropertyListAndTerminologyAreTheDocumentedBytes) {
    ASSERT_EQ(sizeof kDocumented / sizeof kDocumented[0], 154u);
    EXPECT_EQ(vmps::pluginPropertyList(), documentedPropertyList());
    EXPECT_EQ(vmps::pluginTerminology(), documentedTerminology());
    std::vector<std::uint8_t> entry;
    ASSERT_TRUE(vmps::findProperty(vmps::pluginPropertyList(), "8664", entry));
    // The value was stored with its terminating zero, so the comparison stops before the padding.
    EXPECT_STREQ(reinterpret_cast<const char*>(entry.data()), "PluginMain");
}

TEST(PluginResources, FilesBesideThePluginHoldTheSameBytes) {
    const std::string folder = VM_PLUGIN_BIN_DIR;
    std::vector<std::uint8_t> list, terms;
    // The files are compared with the expected bytes built here, not with the plug-in's own
    // functions, so both cannot be wrong together unnoticed.
    ASSERT_TRUE(vmsys::codecs::readWholeFile(folder + "/" + vmps::kPropertyListFile, list));
    ASSERT_TRUE(vmsys::codecs::readWholeFile(folder + "/" + vmps::kTerminologyFile, terms));
    EXPECT_EQ(list, documentedPropertyList());
    EXPECT_EQ(terms, documentedTerminology());
}

TEST(PluginResources, TruncatedListsFindNothing) {
    std::vector<std::uint8_t> list = vmps::pluginPropertyList(), data;
    // The cuts fall at different places: nothing at all, 9 bytes of the 10-byte header, exactly
    // after the first property (10 + 16 + 4 = 30), and one byte short of the end. "btni" is the
    // last property, so even the last cut damages it.
    for (std::size_t cut : {std::size_t{0}, std::size_t{9}, std::size_t{30}, list.size() - 1}) {
        SCOPED_TRACE(cut);
        const std::vector<std::uint8_t> truncated(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_FALSE(vmps::findProperty(truncated, "btni", data));
    }
}

}  // namespace
