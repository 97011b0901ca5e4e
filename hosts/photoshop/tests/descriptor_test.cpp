// The scripting descriptor: what the writer records, in which order, and what the reader
// restores from a host's descriptor, including malformed ones.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "plugin_fixture.h"
#include "vmps/DescriptorKeys.h"

namespace vmtest {
namespace {

// One row of the included table, whose columns must keep this order because they fill the fields
// by position. The field written is the key's place in the recorded order, counted from 1; a key
// with 0 there is not expected in a recorded descriptor.
struct DocumentedKey {
    const char* key;
    const char* type;
    const char* name;
    const char* description;
    int written;
};
const DocumentedKey kDocumented[] = {
#include "key_table.inc"
};

// Gives each test a host, a parameter block at its defaults and two helpers, one for each
// direction. Tests change the block, write it to a descriptor or read one into it, and then check
// the block and the flags the reader set.
class Descriptors : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        makeHost();
        ASSERT_TRUE(vmps::createPluginParamBlock());
        block_ = vmps::pluginParamBlock();
        block_->setDefaults();
    }
    // Writes the block as a run would; the platform is a fake with the log's faces.
    vmhost::Descriptor write(vmps::PluginParamBlock& b) {
        // The platform is let go through release(), not delete. The checks in this helper are
        // EXPECT and not ASSERT because a fatal gtest assertion can only stand in a function that
        // returns void.
        auto* platform = new FakePlatform(0);
        EXPECT_EQ(b.writeDescriptor(host_->record(), platform), 0);
        platform->release();
        vmhost::Descriptor d;
        EXPECT_TRUE(host_->recordedDescriptor(d));
        return d;
    }
    // Reads a descriptor into the block as a start selector would.
    void read(const vmhost::Descriptor& d, std::int16_t playInfo = VM_PLAY_SILENT) {
        host_->setDescriptor(d);
        host_->setPlayInfo(playInfo);
        // The outputs are set back before each read, since tests call this in loops and a flag or
        // fingerprint from the previous case could otherwise pass for a new one. The block itself
        // is not reset here.
        showDialog_ = true;
        fromScript_ = false;
        fingerprint_.clear();
        block_->readDescriptor(host_->record(), nullptr, &showDialog_, &fromScript_, &fingerprint_);
    }

    vmps::PluginParamBlock* block_ = nullptr;
    bool showDialog_ = true, fromScript_ = false;
    std::string fingerprint_;
};

// Sets the integer and the real from the same number, so one helper serves both types. A test that
// needs a real beyond the integer range overwrites x.real afterwards.
vmhost::DescriptorValue value(std::uint32_t type, std::int32_t v, const std::string& text = std::string()) {
    vmhost::DescriptorValue x;
    x.type = type;
    x.integer = v;
    x.real = v;
    x.text = text;
    return x;
}

// Builds a key's value list as the writer lays it out: the count first, then one value per layer
// from layer 0 up. {77} becomes the count 1 followed by 77; with withCount false the list starts
// at the first value.
vmhost::DescriptorEntry perLayer(const char* key, std::uint32_t type, std::vector<std::int32_t> values,
                                 bool withCount = true) {
    vmhost::DescriptorEntry e{vmps::fourCC(key), {}};
    if (withCount) e.values.push_back(value(VM_TYPE_COUNT, static_cast<std::int32_t>(values.size())));
    for (std::int32_t v : values) e.values.push_back(value(type, v));
    return e;
}

// A distinct value for every per-layer field of every layer.
void fillDistinct(vmps::PluginParamBlock& b) {
    // Walks the plug-in's own key table, so a new per-layer key is filled without a change here.
    // Keys of other kinds are skipped, as their offsets do not belong to a layer's record.
    const vmps::DescriptorKey* keys = vmps::descriptorKeys();
    for (int i = 0; i < vmps::kDescriptorKeyCount; ++i) {
        const vmps::DescriptorKey& k = keys[i];
        if (k.kind != vmps::KeyKind::Layer && k.kind != vmps::KeyKind::Mask) continue;
        for (int layer = 0; layer < 4; ++layer) {
            // An offset counts bytes from the start of the record its kind belongs to, a mask or a
            // parameter block. Taking the wrong record would overwrite unrelated fields.
            auto* rec = k.kind == vmps::KeyKind::Mask ? reinterpret_cast<std::uint8_t*>(&b.masks[layer])
                                                      : reinterpret_cast<std::uint8_t*>(&b.blocks[layer]);
            // The thousands tell the layers apart and the rest the keys: key 5 of layer 2 gets
            // 2007, or 2007 / 4096 = 0.48999 as a float. Dividing by a power of two keeps it
            // exact, so the round trip can compare bytes.
            const std::int32_t v = 1000 * layer + i + 2;
            if (k.type == VM_TYPE_BOOLEAN) {
                // A boolean field is written as one byte, since four would spill into its
                // neighbours. The value alternates, so a mix-up of adjacent layers shows.
                rec[k.offset] = static_cast<std::uint8_t>((i + layer) % 2);
            } else if (k.type == VM_TYPE_INTEGER) {
                std::memcpy(rec + k.offset, &v, 4);
            } else {
                // Within every float field's range (0 .. at least 1), each one exact.
                const float f = static_cast<float>(v) / 4096.0f;
                std::memcpy(rec + k.offset, &f, 4);
            }
        }
    }
    // The colour shifts only count where their group is on.
    for (int layer = 0; layer < 4; ++layer) b.blocks[layer].bGroupQuickCorrect = 1;
}

// Seed 1 gives the bytes 17 to 32; larger seeds wrap at 256, so seed 20 starts at 340 - 256 = 84.
// As 17 is odd, different seeds always differ in their first byte, and the rising bytes can never
// form a null identifier.
LutGuid guidOf(std::uint8_t seed) {
    LutGuid g;
    for (int i = 0; i < 16; ++i) g.bytes[i] = static_cast<std::uint8_t>(seed * 17 + i);
    return g;
}

TEST_F(Descriptors, KeysAreWrittenInTheirOrderAndTheOverallStrengthNever) {
    // Two faces against four layers: the different counts show whether a list was written per face
    // or per layer.
    platformLog().faces.resize(2);
    platformLog().faces[0] = VMR_FACE{};
    platformLog().faces[0].id = 5;
    platformLog().faces[0].eye1X = 10;
    platformLog().faces[0].eye1Y = 11;
    platformLog().faces[0].eye2X = 30;
    platformLog().faces[0].eye2Y = 12;
    platformLog().faces[1] = platformLog().faces[0];
    platformLog().faces[1].id = 6;
    const vmhost::Descriptor d = write(*block_);
    std::vector<std::string> expected(153);
    // Sorts the table by its written column: place 1 goes to index 0. No place may exceed 153, the
    // size of the list. A place that no row claims stays an empty name and fails the comparison
    // below.
    for (const DocumentedKey& k : kDocumented)
        if (k.written > 0) expected[static_cast<std::size_t>(k.written - 1)] = k.key;
    // Fatal, because the loop indexes d.entries by the expected size.
    ASSERT_EQ(d.entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i]);
        const vmhost::DescriptorEntry& e = d.entries[i];
        EXPECT_EQ(vmhost::keyText(e.key), expected[i]);
        // Text keys are told by their first letter, t or g, with cIFp as the one exception. They
        // hold a single text without a count; the other keys hold a count and then that many
        // values, so five for four layers.
        const bool text = expected[i][0] == 't' || expected[i][0] == 'g' || expected[i] == "cIFp";
        if (text) {
            ASSERT_EQ(e.values.size(), 1u);
            EXPECT_EQ(e.values[0].type, static_cast<std::uint32_t>(VM_TYPE_TEXT));
        } else {
            const std::int32_t count = i >= 148 ? 2 : 4;  // faces after the texts
            ASSERT_EQ(e.values.size(), static_cast<std::size_t>(count + 1));
            EXPECT_EQ(e.values[0].type, static_cast<std::uint32_t>(VM_TYPE_COUNT));
            EXPECT_EQ(e.values[0].integer, count);
        }
    }
    // The reader accepts this key, as the test of malformed lists shows, but the writer must not
    // record it.
    EXPECT_EQ(d.find(vmps::fourCC("iUb0")), nullptr);
    EXPECT_EQ(host_->record()->descriptorParameters->recordInfo, VM_RECORD_DIALOG_OPTIONAL);
    // Every text carries all four layers: the host keeps what the length byte says.
    EXPECT_EQ(d.find(vmps::fourCC("gILf"))->values[0].text.size(), 128u);
    EXPECT_EQ(d.find(vmps::fourCC("cIFp"))->values[0].text, platformLog().fingerprint);
}

TEST_F(Descriptors, RoundTripRestoresEveryLayerIdentifiersAndFaces) {
    fillDistinct(*block_);
    // The seeds run from 1 to 20 without a repeat, so an identifier restored to the wrong layer or
    // field is noticed. The flags are set as well, because a table that is switched off is
    // recorded as zeros.
    for (int layer = 0; layer < 4; ++layer) {
        VMRParams& p = block_->blocks[layer];
        p.inLUT = guidOf(static_cast<std::uint8_t>(layer + 1));
        p.binLUT = 1;
        p.outLUT = guidOf(static_cast<std::uint8_t>(layer + 5));
        p.boutLUT = 1;
        p.guidBuiltinInlutSky = guidOf(static_cast<std::uint8_t>(layer + 9));
        p.bBuiltinInLutSky = 1;
        p.guidBuiltinInlutFoliageGreen = guidOf(static_cast<std::uint8_t>(layer + 13));
        p.guidBuiltinInlutFoliageBrown = guidOf(static_cast<std::uint8_t>(layer + 17));
    }
    platformLog().faces.assign(3, VMR_FACE{});
    for (int i = 0; i < 3; ++i) {
        VMR_FACE& f = platformLog().faces[static_cast<std::size_t>(i)];
        f.id = 40 + i;
        f.eye1X = 100 + i;
        f.eye1Y = 200 + i;
        f.eye2X = 300 + i;
        f.eye2Y = 400 + i;
    }
    // Copies are taken before writing, and the block is then put back to its defaults, so that a
    // match after reading can only come from the descriptor.
    std::vector<VMRParams> blocks(block_->blocks, block_->blocks + 4);
    std::vector<LayerMask> masks(block_->masks, block_->masks + 4);
    const vmhost::Descriptor d = write(*block_);

    block_->setDefaults();
    read(d, VM_PLAY_DISPLAY);
    EXPECT_TRUE(fromScript_);
    EXPECT_TRUE(showDialog_);
    EXPECT_EQ(fingerprint_, platformLog().fingerprint);
    // After a read the host's record no longer holds the descriptor handle, so another read needs
    // setDescriptor() again, which read() calls each time.
    EXPECT_EQ(host_->record()->descriptorParameters->descriptor, nullptr);
    for (int layer = 0; layer < 4; ++layer) {
        SCOPED_TRACE(layer);
        // Compares whole records, not single fields. A field without a key must therefore have its
        // default value on both sides, which holds because the test changes nothing else in the
        // block.
        EXPECT_EQ(std::memcmp(&block_->blocks[layer], &blocks[static_cast<std::size_t>(layer)], sizeof(VMRParams)), 0);
        EXPECT_EQ(std::memcmp(&block_->masks[layer], &masks[static_cast<std::size_t>(layer)], sizeof(LayerMask)), 0);
    }
    ASSERT_EQ(block_->faceCount, 3);
    for (int i = 0; i < 3; ++i) {
        const VMR_FACE& f = block_->faces[i];
        EXPECT_EQ(f.id, 40 + i);
        EXPECT_EQ(f.eye1X, 100 + i);
        EXPECT_EQ(f.eye1Y, 200 + i);
        EXPECT_EQ(f.eye2X, 300 + i);
        EXPECT_EQ(f.eye2Y, 400 + i);
        // The width was left at zero above, so the restored face must hold zero there too and not
        // leftover memory.
        EXPECT_EQ(f.width, 0);
    }
}

TEST_F(Descriptors, SwitchedOffTablesAndGroupsRecordNothingThatCouldApplyLater) {
    // Puts real values behind switches that are off, in layer 2 alone. Had they been recorded as
    // they stand, a replay that turns the switch on would apply them.
    VMRParams& p = block_->blocks[2];
    p.inLUT = guidOf(3);
    p.binLUT = 0;
    p.iDeltaR = 12;
    p.iDeltaG = -7;
    p.iDeltaB = 3;
    p.bGroupQuickCorrect = 0;
    const vmhost::Descriptor d = write(*block_);
    // Each layer takes 32 hex digits, so four layers without a table give 128 zeros. In the number
    // lists values[0] is the count, which puts layer 2 at values[3].
    EXPECT_EQ(d.find(vmps::fourCC("tILn"))->values[0].text, std::string(128, '0'));
    for (const char* key : {"iDEr", "iDEg", "iDEb"}) EXPECT_EQ(d.find(vmps::fourCC(key))->values[3].integer, 0) << key;
    read(d);
    EXPECT_EQ(block_->blocks[2].binLUT, 0);
    EXPECT_TRUE(guidIsNull(block_->blocks[2].inLUT));
    // The replay turns the group on by default; the shift it brings is none.
    EXPECT_EQ(block_->blocks[2].bGroupQuickCorrect, 1);
    EXPECT_EQ(block_->blocks[2].iDeltaR, 0);
}

TEST_F(Descriptors, DialogAndScriptFlags) {
    // handle tells whether the host hands over a descriptor at all, and withKey whether that
    // descriptor holds a key.
    struct Case {
        const char* name;
        bool handle;
        bool withKey;
        std::int16_t playInfo;
        bool showDialog, fromScript;
    };
    // With a descriptor, the play info alone decides on the dialog, and the presence of a key
    // decides whether the run counts as scripted. Without one the play info has no say: the last
    // row asks for silence and still expects the dialog.
    const Case cases[] = {
        {"no keys, display", true, false, VM_PLAY_DISPLAY, true, false},
        {"no keys, silent", true, false, VM_PLAY_SILENT, false, false},
        {"a key, display", true, true, VM_PLAY_DISPLAY, true, true},
        {"a key, do not display", true, true, VM_PLAY_DONT_DISPLAY, false, true},
        {"no descriptor: the globals decide", false, false, VM_PLAY_SILENT, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vmhost::Descriptor d;
        if (c.withKey) d.entries.push_back(perLayer("iTc0", VM_TYPE_INTEGER, {77}));
        if (c.handle) {
            read(d, c.playInfo);
        } else {
            host_->clearDescriptor();
            host_->setPlayInfo(c.playInfo);
            vmps::PluginGlobals globals{};
            globals.showDialog = 1;
            // Starts at the opposite of the expected result, so the true can only come from the
            // globals.
            showDialog_ = false;
            fromScript_ = false;
            block_->readDescriptor(host_->record(), &globals, &showDialog_, &fromScript_, &fingerprint_);
        }
        EXPECT_EQ(showDialog_, c.showDialog);
        EXPECT_EQ(fromScript_, c.fromScript);
        EXPECT_EQ(block_->blocks[0].TCC, c.withKey ? 77 : 49);  // 49 is the plug-in's default
        EXPECT_EQ(block_->blocks[1].TCC, 49);
    }
    // The host still has no descriptor after the last case. With neither globals nor a place for
    // the dialog flag, the reader must answer with an error code.
    EXPECT_EQ(block_->readDescriptor(host_->record(), nullptr, nullptr, &fromScript_, &fingerprint_),
              VM_HOST_DESCRIPTOR_ERR);
}

TEST_F(Descriptors, MalformedValueListsAreBoundedAndStopAtTheFirstFailedRead) {
    // A laterContrastMode of 0 is not an expected value but a mark that the second key was not
    // reached and the default stays.
    struct Case {
        const char* name;
        std::vector<vmhost::DescriptorEntry> entries;
        std::vector<std::int32_t> tcc;  // TCC of the four layers afterwards
        std::int32_t laterContrastMode;  // iCo0 of layer 0, read after the key under test
    };
    vmhost::DescriptorEntry huge = perLayer("iTc0", VM_TYPE_INTEGER, {5});
    huge.values[0].integer = INT32_MAX;  // claims more values than there are
    vmhost::DescriptorEntry negative = perLayer("iTc0", VM_TYPE_INTEGER, {5});
    negative.values[0].integer = -3;
    // Follows the key under test in each case. Whether its 9 arrives tells an oddity that is
    // confined to one key from a failure that ends the reading of all further keys.
    const vmhost::DescriptorEntry later = perLayer("iCo0", VM_TYPE_INTEGER, {9});
    const Case cases[] = {
        {"values past the fourth are ignored",
         {perLayer("iTc0", VM_TYPE_INTEGER, {1, 2, 3, 4, 5, 6}), later},
         {1, 2, 3, 4},
         9},
        {"no count: one value", {perLayer("iTc0", VM_TYPE_INTEGER, {8}, false), later}, {8, 49, 49, 49}, 9},
        {"a huge count stops at the first failed read", {huge, later}, {5, 49, 49, 49}, 0},
        {"a negative count reads one value", {negative, later}, {5, 49, 49, 49}, 9},
        {"a value of the wrong type ends the keys",
         {perLayer("iTc0", VM_TYPE_FLOAT, {1, 2}), later},
         {49, 49, 49, 49},
         0},
        {"the overall strength is read without a count and dropped",
         {vmhost::DescriptorEntry{vmps::fourCC("iUb0"), {value(VM_TYPE_INTEGER, 80)}}, later},
         {49, 49, 49, 49},
         9},
        {"an unknown key ends the keys",
         {perLayer("zzzz", VM_TYPE_INTEGER, {1}), later},
         {49, 49, 49, 49},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vmhost::Descriptor d;
        d.entries = c.entries;
        read(d);
        // The cases share one block, yet the second expects 49 in layers where the first left 2, 3
        // and 4. The reader must therefore start from the defaults itself when it is given a
        // descriptor.
        for (int layer = 0; layer < 4; ++layer) EXPECT_EQ(block_->blocks[layer].TCC, c.tcc[static_cast<std::size_t>(layer)]) << layer;
        const std::int32_t defaultMode = [] {
            VMRParams p;
            setDefaultParams(p);
            return p.contrastMode;
        }();
        EXPECT_EQ(block_->blocks[0].contrastMode, c.laterContrastMode ? c.laterContrastMode : defaultMode);
        EXPECT_TRUE(fromScript_);
    }
}

// A recorded float that is not a finite number gives the field's default, one beyond the
// field's range its nearest end: a script cannot hand the engine a value it overflows on.
TEST_F(Descriptors, FloatValuesOutsideTheirRangeAreHeldToIt) {
    VMRParams defaults;
    setDefaultParams(defaults);
    const LayerMask maskDefaults = LayerMask::defaults();
    const double inf = std::numeric_limits<double>::infinity();
    // 1e30 still fits a float and is merely out of range, while 1e300 is finite as a double but
    // too large for a float, so it has to be limited before it is narrowed.
    const double values[] = {inf, -inf, std::nan(""), 1e30, -1e30, 1e300};
    const vmps::DescriptorKey* keys = vmps::descriptorKeys();
    int floatKeys = 0;
    for (int i = 0; i < vmps::kDescriptorKeyCount; ++i) {
        const vmps::DescriptorKey& k = keys[i];
        if (k.type != VM_TYPE_FLOAT) continue;
        ++floatKeys;
        const bool mask = k.kind == vmps::KeyKind::Mask;
        for (double v : values) {
            SCOPED_TRACE(std::string(k.code) + " = " + std::to_string(v));
            vmhost::DescriptorEntry e{vmps::fourCC(k.code), {value(VM_TYPE_COUNT, 4)}};
            for (int layer = 0; layer < 4; ++layer) {
                vmhost::DescriptorValue x = value(VM_TYPE_FLOAT, 0);
                x.real = v;
                e.values.push_back(x);
            }
            vmhost::Descriptor d;
            d.entries = {e};
            read(d);
            float expected = 0.0f;
            // The expected value comes from the limiting function itself, called directly with the
            // field's offset. The test then checks that the descriptor reader gives the same
            // result for all four layers; the false return would mean that no float was read for
            // that offset.
            ASSERT_TRUE(mask ? LayerMask::readFloat(k.offset, v, expected)
                             : readParamsFloat(k.offset, v, expected));
            float fallback;
            std::memcpy(&fallback,
                        (mask ? reinterpret_cast<const char*>(&maskDefaults)
                              : reinterpret_cast<const char*>(&defaults)) +
                            k.offset,
                        4);
            // Infinities and NaN must give the default stored at the same offset. For the finite
            // values the test asks for a finite result equal to the limiting function's, without
            // spelling out the range.
            if (!std::isfinite(v)) {
                EXPECT_EQ(expected, fallback);
            }
            EXPECT_TRUE(std::isfinite(expected));
            for (int layer = 0; layer < 4; ++layer) {
                float got;
                std::memcpy(&got,
                            (mask ? reinterpret_cast<const char*>(&block_->masks[layer])
                                  : reinterpret_cast<const char*>(&block_->blocks[layer])) +
                                k.offset,
                            4);
                EXPECT_EQ(got, expected) << "layer " << layer;
            }
        }
    }
    // Without a float key in the table the loop would check nothing and the test would still pass.
    EXPECT_GT(floatKeys, 0);
}

TEST_F(Descriptors, FaceListsThatDisagreeAreDropped) {
    // The count is passed apart from the values so that a case can state a wrong one.
    auto faceKey = [](const char* key, std::vector<std::int32_t> values, std::int32_t count) {
        vmhost::DescriptorEntry e{vmps::fourCC(key), {value(VM_TYPE_COUNT, count)}};
        for (std::int32_t v : values) e.values.push_back(value(VM_TYPE_INTEGER, v));
        return e;
    };
    struct Case {
        const char* name;
        std::vector<vmhost::DescriptorEntry> entries;
        std::int32_t faces;
    };
    // A disagreeing count drops the faces, but not for good: after counts of 2, 3 and 2 there are
    // two faces again. A count beyond the values given, even a huge one, must leave none.
    const Case cases[] = {
        {"consistent", {faceKey("iFId", {1, 2}, 2), faceKey("iFLx", {10, 20}, 2)}, 2},
        {"counts disagree", {faceKey("iFId", {1, 2}, 2), faceKey("iFLx", {10, 20, 30}, 3)}, 0},
        {"a later consistent key restores them",
         {faceKey("iFId", {1, 2}, 2), faceKey("iFLx", {10, 20, 30}, 3), faceKey("iFLy", {5, 6}, 2)},
         2},
        {"fewer values than counted", {faceKey("iFId", {1}, 2)}, 0},
        {"a huge count allocates nothing", {faceKey("iFId", {1}, INT32_MAX)}, 0},
        {"no face key", {perLayer("iTc0", VM_TYPE_INTEGER, {1})}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the block, so faces kept from the one before could hide a failed read.
        block_->freeFaces();
        vmhost::Descriptor d;
        d.entries = c.entries;
        read(d);
        EXPECT_EQ(block_->faceCount, c.faces);
        // The pointer and the count must agree: no array is held when there are no faces.
        EXPECT_EQ(block_->faces != nullptr, c.faces > 0);
        if (c.faces) {
            EXPECT_EQ(block_->faces[1].id, 2);
        }
    }
}

TEST_F(Descriptors, IdentifierTextsLayerByLayer) {
    // Each text is one layer's 32 hex digits, so layer n starts at character 32 * n.
    const std::string a = "00112233445566778899aabbccddeeff", b = "ffeeddccbbaa99887766554433221100";
    struct Case {
        const char* name;
        std::string text;
        bool layer0, layer1, layer2;
    };
    // The short text has 63 characters, one digit too few for layer 1, so layers 1 and 2 get no
    // table. In the malformed one "zz" replaces two digits and the length stays the same, so layer
    // 2 still starts at 64 and is read.
    const Case cases[] = {
        {"three layers", a + b + a, true, true, true},
        {"a short text leaves the later layers without", a + b.substr(0, 31), true, false, false},
        {"a malformed layer", a + "zz" + b.substr(2) + a, true, false, true},
        {"empty", "", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vmhost::Descriptor d;
        d.entries.push_back({vmps::fourCC("tOLn"), {value(VM_TYPE_TEXT, 0, c.text)}});
        read(d);
        EXPECT_EQ(block_->blocks[0].boutLUT != 0, c.layer0);
        EXPECT_EQ(block_->blocks[1].boutLUT != 0, c.layer1);
        EXPECT_EQ(block_->blocks[2].boutLUT != 0, c.layer2);
        EXPECT_EQ(block_->blocks[3].boutLUT, 0);
        if (c.layer0) {
            EXPECT_EQ(guidToHex(block_->blocks[0].outLUT), a);
        }
        if (c.layer1) {
            EXPECT_EQ(guidToHex(block_->blocks[1].outLUT), b);
        }
    }
}

TEST_F(Descriptors, HostsThatRecordNothingOrRefuse) {
    // Without descriptor procedures nothing is written and nothing is read.
    host_->setScripting(false);
    auto* platform = new FakePlatform(0);
    // A host without scripting is no error: both directions return 0, and the dialog flag keeps
    // the value it came in with.
    EXPECT_EQ(block_->writeDescriptor(host_->record(), platform), 0);
    bool show = true, script = false;
    EXPECT_EQ(block_->readDescriptor(host_->record(), nullptr, &show, &script, &fingerprint_), 0);
    EXPECT_TRUE(show);
    host_->setScripting(true);
    // A host that will not open a descriptor for writing keeps the old one.
    vmhost::Descriptor old;
    old.entries.push_back(perLayer("iTc0", VM_TYPE_INTEGER, {1}));
    host_->setDescriptor(old);
    VmDescriptorParameters* dp = host_->record()->descriptorParameters;
    // Copies the host's procedure table and replaces one entry, so the other calls still reach the
    // host. The lambda captures nothing and so converts to the plain function pointer.
    VmWriteDescriptorProcs refusing = *dp->writeProcs;
    refusing.openWriteDescriptorProc = [](void*) -> VmWriteDescriptor { return nullptr; };
    VmWriteDescriptorProcs* own = dp->writeProcs;
    dp->writeProcs = &refusing;
    EXPECT_EQ(block_->writeDescriptor(host_->record(), platform), VM_HOST_DESCRIPTOR_ERR);
    // The host's own table goes back before the fatal check below, which could leave the test
    // early: refusing is a local, and the host's record must not keep pointing at it.
    dp->writeProcs = own;
    vmhost::Descriptor kept;
    ASSERT_TRUE(host_->recordedDescriptor(kept));
    EXPECT_EQ(kept.entries.size(), 1u);
    platform->release();
}

}  // namespace
}  // namespace vmtest
