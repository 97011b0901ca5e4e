/*
 * Checks the digest routine first, then the export of an engine's faces and face parameter records
 * into one byte block closed by that digest, and the import of such a block. The fixture exports
 * from one engine and imports into a second; both draw on one counting allocator, so a block lost
 * on any path shows when the test is torn down. Rejection tests edit a good block and mostly sign
 * it again, so that the checks behind the digest are reached. Import answers -9 for a block that
 * doesn't hold together, -4 for values out of range and -3 when memory runs out. Several tests
 * address the block by fixed byte offsets and so depend on the record layouts.
 */
#include "retouchkit/state_block.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kit_test_support.h"
#include "retouchkit/engine.h"

using namespace vmrk;
using vmrk_test::CountingAllocator;

namespace {

// Expects a 16-byte digest; the third byte of buf takes the terminator snprintf writes after the
// two digits.
std::string hex(const uint8_t* d) {
    std::string s;
    char buf[3];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", d[i]);
        s += buf;
    }
    return s;
}

// Because of the byte order, published MD5 test vectors don't apply here; the standard digest of
// "abc" is a different value.
TEST(KitStateDigest, ReadsWordsMostSignificantByteFirst) {
    uint8_t out[16];
    md5Digest(reinterpret_cast<const uint8_t*>("abc"), 3, out);
    EXPECT_EQ(hex(out), "142d0f234a271aa946ed858ff3a7af3e");
    // Lengths around the padding boundaries, against an independent implementation of the
    // same byte order; message byte i is (7 i + 3) mod 256.
    const std::pair<uint32_t, const char*> cases[] = {
        {0, "227b7f48d21283f63bc9bbc15b44ea1a"},   {55, "eca90e74c2a20b118e4d785b2d64c85c"},
        {56, "11e4941f944ea04aa6a9721a438f06d1"},  {63, "c767b7b419311d3e0614098a915a0e6f"},
        {64, "00a5af18505964dfced7999f840d3f01"},  {65, "1f1a05469af9ef9ba2db113190eb7ee2"},
        {119, "5a1283639d8a88fb96177958e7a08a57"}, {200, "d733378940c94138db3f986d1b552c53"},
    };
    // With MD5 padding, 55 bytes plus the marker byte and the 8-byte length fill one 64-byte block
    // exactly, while 56 spill into a second. 119 is the same limit one block further on.
    for (const auto& c : cases) {
        // The extra byte gives data() a real address even for the empty message.
        std::vector<uint8_t> msg(c.first + 1);
        for (uint32_t i = 0; i < c.first; ++i) msg[i] = uint8_t(i * 7 + 3);
        md5Digest(msg.data(), c.first, out);
        EXPECT_EQ(hex(out), c.second) << c.first;
    }
}

// Each block adds 64 to the count, so three blocks make 192, and a call with no blocks must leave
// it there.
TEST(KitStateDigest, BlockStepCountsTheBytesItProcessed) {
    Md5State state;
    md5Init(&state);
    std::vector<uint8_t> blocks(192, 1);
    md5ProcessBlocks(&state, blocks.data(), 3);
    EXPECT_EQ(state.byteCount, 192u);
    md5ProcessBlocks(&state, blocks.data(), 0);
    EXPECT_EQ(state.byteCount, 192u);
}

// ---------------------------------------------------------------------------------------------
// Export and import
// ---------------------------------------------------------------------------------------------
class KitStateBlock : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(createRetouchEngineWithAllocator(alloc.get(), &engine), 0);
        ASSERT_EQ(createRetouchEngineWithAllocator(alloc.get(), &target), 0);
    }
    // The order is fixed: the face list is freed through the engine's own table of functions, so
    // it has to go before the engine. The record tables hung on a core are left for that engine's
    // release to free. A list that import returned isn't covered, so the test that received it
    // must free it.
    void TearDown() override {
        freeFaces();
        engine->ops->release(engine);
        target->ops->release(target);
        EXPECT_EQ(alloc.outstanding(), 0);
        EXPECT_EQ(alloc.badFrees(), 0);
    }
    // Clearing the pointer and the count makes a second call do nothing.
    void freeFaces() {
        if (faces) engine->ops->freeFaces(engine, faces, faceCount);
        faces = nullptr;
        faceCount = 0;
    }
    // Two faces: the first with both point arrays, the second with landmarks only.
    void makeFaces() {
        faceCount = 2;
        // Allocated from the engines' own allocator, because the engine's freeFaces will give
        // these blocks back to it.
        faces = static_cast<VMR_FACE*>(kitAlloc(alloc.get(), 2 * sizeof(VMR_FACE)));
        std::memset(faces, 0, 2 * sizeof(VMR_FACE));
        for (int32_t i = 0; i < 2; ++i) {
            VMR_FACE& f = faces[i];
            f.id = i + 1;
            // Odd coordinates are chosen on purpose: halving them in the rescale test shows how
            // halves are rounded. The second face is 401 wide for the same reason.
            f.faceRect = {3, 101, 400 + i, 401};
            f.rollAngle = 13;
            f.yawValue = 21;
            f.leftEye = {151, 203};
            f.rightEye = {251, 203};
            f.mouthPoint = {-3, 300};
            f.featureMask = 0x55;
            f.landmarks = static_cast<KitPoint*>(kitAlloc(alloc.get(), kLandmarkArrayBytes));
            f.landmarkCount = 250;
            for (int32_t k = 0; k < 250; ++k) f.landmarks[k] = {10 * k + 1, 20 * k + 3};
            // Slot 250 lies behind the 250 counted points and carries a measure in its y, which
            // faceExtraValue reads back as 777.
            f.landmarks[250] = {0, 777};
        }
        // Only face 0 gets a copy, and a face without one is exported with no arrays at all, so
        // the block holds point arrays for this face alone.
        faces[0].landmarkCopy = static_cast<KitPoint*>(kitAlloc(alloc.get(), kLandmarkCopyBytes));
        for (int32_t k = 0; k < 250; ++k) faces[0].landmarkCopy[k] = {5 * k + 1, 7};
    }
    // Two records in the exporting core: one with three arrays of five values, one without.
    void makeRecords(RetouchCore* core, int32_t idBase) {
        // Overwrites the core's pointer without freeing anything, so call it only on a core that
        // has no table yet.
        core->faceParams = static_cast<FaceParamRecord*>(kitAlloc(alloc.get(), 2 * sizeof(FaceParamRecord)));
        std::memset(core->faceParams, 0, 2 * sizeof(FaceParamRecord));
        core->faceParamCount = 2;
        FaceParamRecord& r = core->faceParams[0];
        r.faceId = idBase;
        r.featureMask = 0x1234;
        r.mouthBlock.curveLength = 5;
        r.mouthBlock.mouthDone = 1;
        for (int32_t k = 0; k < 3; ++k) {
            // Room for curveLength elements: 5 x 4 = 20 bytes. Element j of array k holds 100 k +
            // j, so a mix-up of the arrays or a shift within one shows in the values.
            int32_t* a = static_cast<int32_t*>(kitAlloc(alloc.get(), 20));
            for (int32_t j = 0; j < 5; ++j) a[j] = 100 * k + j;
            (k == 0 ? r.mouthBlock.upperRidge : k == 1 ? r.mouthBlock.lowerRidge : r.mouthBlock.midLine) = a;
        }
        core->faceParams[1].faceId = idBase + 1;
        core->faceParams[1].mouthBlock.curveLength = 9;  // no array flag: no arrays
    }
    // Exports twice: with no buffer the call only reports the length, then the same arguments fill
    // a buffer of exactly that length. The faces and the core mustn't change between the two
    // calls.
    std::vector<uint8_t> exportBlock(int32_t reference) {
        int32_t size = 0;
        EXPECT_EQ(engine->ops->exportState(engine, reference, faces, faceCount, nullptr, &size), 0);
        std::vector<uint8_t> block(size_t(size), 0xAB);
        EXPECT_EQ(engine->ops->exportState(engine, reference, faces, faceCount, block.data(), &size), 0);
        return block;
    }
    // The size passed is that of the vector, so a test that erases bytes also shortens what import
    // is told it has.
    int32_t importInto(RetouchEngine* e, const std::vector<uint8_t>& block, uint32_t reference,
                       VMR_FACE** out, int32_t* count) {
        return e->ops->importState(e, block.data(), uint32_t(block.size()), reference, out, count);
    }
    // Recomputes the digest over everything but the last 16 bytes, where it is stored. The block
    // must have at least 16 bytes, or the subtraction wraps.
    static void resign(std::vector<uint8_t>& block) {
        md5Digest(block.data(), uint32_t(block.size() - 16), block.data() + block.size() - 16);
    }
    // Copies the bytes instead of casting the pointer, so the offset needs no alignment. The value
    // is in the host's byte order.
    static uint32_t word(const std::vector<uint8_t>& b, size_t at) {
        uint32_t v;
        std::memcpy(&v, b.data() + at, 4);
        return v;
    }
    static void setWord(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

    CountingAllocator alloc;
    RetouchEngine* engine = nullptr;
    RetouchEngine* target = nullptr;
    VMR_FACE* faces = nullptr;
    int32_t faceCount = 0;
};

TEST_F(KitStateBlock, EmptyExportIs48Bytes) {
    engine->callHistory = 0x22;
    const std::vector<uint8_t> block = exportBlock(640);
    ASSERT_EQ(block.size(), 48u);
    // In order: total length, the engine's call history, the core's, the reference size, then two
    // sections of 8 bytes, each a length that counts its own header and a count of 0. These 32
    // bytes and the 16 of the digest make 48.
    const uint32_t words[] = {48, 0x22, kCoreCalledSetFeatureParams, 640, 8, 0, 8, 0};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(word(block, 4 * i), words[i]) << i;
    uint8_t digest[16];
    md5Digest(block.data(), 32, digest);
    EXPECT_EQ(std::memcmp(digest, block.data() + 32, 16), 0);
}

TEST_F(KitStateBlock, SizeHandshakeOnlyReportsTheLength) {
    int32_t size = 5;
    uint8_t untouched[64];
    std::memset(untouched, 0xCD, sizeof untouched);
    // A buffer declared as 5 bytes can't take the 48 needed, so the length is reported and the
    // buffer left alone. The null face list counts as empty in spite of the count of 3.
    EXPECT_EQ(engine->ops->exportState(engine, 1, nullptr, 3, untouched, &size), 0);
    EXPECT_EQ(size, 48);
    EXPECT_EQ(untouched[0], 0xCD);
    EXPECT_EQ(engine->ops->exportState(engine, 1, nullptr, 0, nullptr, &size), 0);
    EXPECT_EQ(size, 48);
    EXPECT_EQ(engine->ops->exportState(nullptr, 1, nullptr, 0, untouched, &size), 0);
}

TEST_F(KitStateBlock, RoundTripRestoresFacesArraysAndRecords) {
    makeFaces();
    makeRecords(engine->core, 1);
    engine->callHistory = 0x8;
    const std::vector<uint8_t> block = exportBlock(1000);
    // 32 is the 16-byte header plus the digest. The face section is 8 + 2 x 80 for the faces +
    // 4008 for face 0's two point arrays; the record section is 8 + 2 x 408 for the records + 3 x
    // 20 for the mouth arrays. That makes 5092 bytes in all.
    ASSERT_EQ(block.size(), size_t(32 + (8 + 160 + 4008) + (8 + 816 + 60)));
    EXPECT_EQ(word(block, 16), 8u + 160 + 4008);

    makeRecords(target->core, 50);  // replaced by the import
    target->callHistory = 0x40;
    VMR_FACE* restored = nullptr;
    int32_t count = 0;
    ASSERT_EQ(importInto(target, block, 1000, &restored, &count), 0);
    ASSERT_EQ(count, 2);
    // Import merges the stored history into the target's own: 0x40 | 0x8 = 0x48.
    EXPECT_EQ(target->callHistory, 0x48u);
    EXPECT_EQ(target->core->callHistory, kCoreCalledSetFeatureParams);
    for (int32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(restored[i].id, faces[i].id);
        EXPECT_EQ(restored[i].faceRect.width, faces[i].faceRect.width);
        EXPECT_EQ(restored[i].mouthPoint.x, -3);
        EXPECT_EQ(restored[i].featureMask, 0x55);
        EXPECT_EQ(restored[i].landmarkCount, 250);
    }
    ASSERT_NE(restored[0].landmarks, nullptr);
    ASSERT_NE(restored[0].landmarkCopy, nullptr);
    // The restored list owns arrays of its own, which lets both lists be freed independently.
    EXPECT_NE(restored[0].landmarks, faces[0].landmarks);
    EXPECT_EQ(std::memcmp(restored[0].landmarks, faces[0].landmarks, kLandmarkArrayBytes), 0);
    EXPECT_EQ(std::memcmp(restored[0].landmarkCopy, faces[0].landmarkCopy, kLandmarkCopyBytes), 0);
    EXPECT_EQ(restored[1].landmarks, nullptr);  // landmarks without a copy travel as no arrays
    EXPECT_EQ(restored[1].landmarkCopy, nullptr);
    EXPECT_EQ(target->ops->faceExtraValue(target, &restored[0]), 777);

    RetouchCore* core = target->core;
    ASSERT_EQ(core->faceParamCount, 2);
    EXPECT_EQ(core->faceParams[0].faceId, 1);
    EXPECT_EQ(core->faceParams[0].featureMask, 0x1234);
    ASSERT_NE(core->faceParams[0].mouthBlock.midLine, nullptr);
    EXPECT_EQ(core->faceParams[0].mouthBlock.upperRidge[4], 4);
    EXPECT_EQ(core->faceParams[0].mouthBlock.lowerRidge[2], 102);
    EXPECT_EQ(core->faceParams[0].mouthBlock.midLine[0], 200);
    EXPECT_EQ(core->faceParams[1].faceId, 2);
    EXPECT_EQ(core->faceParams[1].mouthBlock.upperRidge, nullptr);
    int32_t mask = 0;
    // Looks the record up by face id through the core's own function, which shows that the
    // restored table is the one in use and not just present.
    EXPECT_EQ(core->ops->faceValue(core, 1, &mask), 0);
    EXPECT_EQ(mask, 0x1234);
    target->ops->freeFaces(target, restored, count);
}

TEST_F(KitStateBlock, AnyFlippedByteIsRejectedWithNothingChanged) {
    makeFaces();
    makeRecords(engine->core, 1);
    std::vector<uint8_t> block = exportBlock(1000);
    FaceParamRecord* const tableBefore = target->core->faceParams;
    for (size_t i = 0; i < block.size(); ++i) {
        // Flips one bit in each byte in turn, the length word and the stored digest included; the
        // second XOR below puts it back, so just one byte is wrong at a time.
        block[i] ^= 0x10;
        // Starts from a pointer that isn't null and a count of 9 to prove that a rejected import
        // clears both outputs.
        VMR_FACE* restored = reinterpret_cast<VMR_FACE*>(&block);
        int32_t count = 9;
        ASSERT_EQ(importInto(target, block, 1000, &restored, &count), -9) << i;
        EXPECT_EQ(restored, nullptr);
        EXPECT_EQ(count, 0);
        block[i] ^= 0x10;
    }
    EXPECT_EQ(target->callHistory, 0u);
    EXPECT_EQ(target->core->faceParams, tableBefore);
    // That is 2 engines, 2 cores, 4 blocks for the faces (the list, two landmark arrays, one copy)
    // and 4 for the records (the table and three arrays). One more would be a leak from a rejected
    // import.
    EXPECT_EQ(alloc.outstanding(), 2 + 2 + 4 + 4);  // engines, cores, faces with arrays, table
}

TEST_F(KitStateBlock, ShortBlocksAreRejected) {
    const std::vector<uint8_t> block = exportBlock(10);
    VMR_FACE* restored = nullptr;
    int32_t count = 0;
    EXPECT_EQ(target->ops->importState(target, nullptr, 48, 10, &restored, &count), -9);
    // 48 bytes, an empty block, is the least import can accept. At 47 the length word also
    // disagrees with the size passed. A null engine, in contrast, is answered with 0.
    EXPECT_EQ(target->ops->importState(target, block.data(), 20, 10, &restored, &count), -9);
    EXPECT_EQ(target->ops->importState(target, block.data(), 47, 10, &restored, &count), -9);
    EXPECT_EQ(target->ops->importState(nullptr, block.data(), 48, 10, &restored, &count), 0);
}

TEST_F(KitStateBlock, CountsThatRunPastTheEndAreRejectedEvenWithAValidDigest) {
    makeFaces();
    makeRecords(engine->core, 1);
    const std::vector<uint8_t> good = exportBlock(1000);
    // The word at 16 is the length of the face section, which itself starts at 16; here the record
    // section follows at 16 + 4176 = 4192. Its 8-byte header puts the first record at 4200.
    const size_t paramAt = 16 + word(good, 16);
    const size_t record0 = paramAt + 8;
    struct Case {
        const char* what;
        void (*edit)(std::vector<uint8_t>&, size_t paramAt, size_t record0);
    };
    // The huge counts are picked to overflow 32-bit products: 0x20000000 elements of 4 bytes are
    // 2^31. Marking the second record makes its curve length of 9 count, which asks for 3 x 9 x 4
    // = 108 bytes the block doesn't have. The cuts leave the length word at its old value.
    const Case cases[] = {
        {"faceCount one more",
         [](std::vector<uint8_t>& b, size_t, size_t) { setWord(b, 20, word(b, 20) + 1); }},
        {"faceCount huge", [](std::vector<uint8_t>& b, size_t, size_t) { setWord(b, 20, 0x7FFFFFFF); }},
        {"face section length off",
         [](std::vector<uint8_t>& b, size_t, size_t) { setWord(b, 16, word(b, 16) + 408); }},
        {"second face marked", [](std::vector<uint8_t>& b, size_t, size_t) { b[24 + 80 + 56] = 1; }},
        {"recordCount huge",
         [](std::vector<uint8_t>& b, size_t p, size_t) { setWord(b, p + 4, 0x10000000); }},
        {"recordCount one more", [](std::vector<uint8_t>& b, size_t p, size_t) { setWord(b, p + 4, 3); }},
        {"element count huge",
         [](std::vector<uint8_t>& b, size_t, size_t r) { setWord(b, r + 40, 0x20000000); }},
        {"element count negative",
         [](std::vector<uint8_t>& b, size_t, size_t r) { setWord(b, r + 40, uint32_t(-5)); }},
        {"second record gains arrays",
         [](std::vector<uint8_t>& b, size_t, size_t r) { setWord(b, r + 408 + 48, 1); }},
        {"cut before the digest",
         [](std::vector<uint8_t>& b, size_t, size_t) { b.erase(b.end() - 40, b.end() - 16); }},
        {"cut inside the records",
         [](std::vector<uint8_t>& b, size_t, size_t r) { b.erase(b.begin() + long(r) + 100, b.end() - 16); }},
        {"header only",
         [](std::vector<uint8_t>& b, size_t, size_t) { b.erase(b.begin() + 24, b.end() - 16); }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        c.edit(bad, paramAt, record0);
        // Without a new digest the edit would already fail there, and the counts would go
        // untested.
        resign(bad);
        VMR_FACE* restored = nullptr;
        int32_t count = 0;
        EXPECT_EQ(importInto(target, bad, 1000, &restored, &count), -9) << c.what;
        EXPECT_EQ(restored, nullptr) << c.what;
        EXPECT_EQ(target->callHistory, 0u) << c.what;
        EXPECT_EQ(target->core->faceParams, nullptr) << c.what;
    }
    EXPECT_EQ(alloc.outstanding(), 2 + 2 + 4 + 4);
}

TEST_F(KitStateBlock, AnotherReferenceSizeRescalesTheFaces) {
    makeFaces();
    const std::vector<uint8_t> block = exportBlock(1000);
    VMR_FACE* same = nullptr;
    int32_t count = 0;
    ASSERT_EQ(importInto(target, block, 1000, &same, &count), 0);
    // Equal reference sizes must leave every coordinate alone, down to the last byte of the array.
    EXPECT_EQ(std::memcmp(same[0].landmarks, faces[0].landmarks, kLandmarkArrayBytes), 0);
    EXPECT_EQ(same[0].faceRect.x, 3);

    VMR_FACE* half = nullptr;
    ASSERT_EQ(importInto(target, block, 500, &half, &count), 0);
    ASSERT_NE(half, same);  // two independent lists
    EXPECT_EQ(half[0].id, 1);
    EXPECT_EQ(half[0].faceRect.x, 2);        // 3 -> 2: halves round upward
    EXPECT_EQ(half[0].faceRect.y, 51);       // 101 -> 51
    EXPECT_EQ(half[1].faceRect.width, 201);  // 401 -> 201
    EXPECT_EQ(half[0].leftEye.x, 76);
    EXPECT_EQ(half[0].mouthPoint.x, -1);  // -3 x 0.5 + 0.5 truncated toward zero
    EXPECT_EQ(half[0].rollAngle, 13);
    EXPECT_EQ(half[0].yawValue, 21);
    EXPECT_EQ(half[0].featureMask, 0x55);
    // The last counted point is checked so that a loop ending too early shows: x goes from 2491 to
    // 1246 and y from 4983 to 2492.
    EXPECT_EQ(half[0].landmarks[249].x, (10 * 249 + 1 + 1) / 2);
    EXPECT_EQ(half[0].landmarks[249].y, (20 * 249 + 3 + 1) / 2);
    EXPECT_EQ(half[0].landmarks[250].y, 777);  // the slot measure is not a coordinate
    EXPECT_EQ(half[0].landmarkCopy[3].x, 8);
    target->ops->freeFaces(target, same, 2);
    target->ops->freeFaces(target, half, 2);
}

TEST_F(KitStateBlock, ZeroStoredReferenceSizeIsRejectedUnlessTheCallerAlsoHasNone) {
    makeFaces();
    const std::vector<uint8_t> block = exportBlock(0);
    VMR_FACE* restored = nullptr;
    int32_t count = 0;
    // Scaling from a stored size of 0 to 500 has no ratio. When both sizes are 0 they are equal
    // and nothing needs scaling, so the second import succeeds with y still 101.
    EXPECT_EQ(importInto(target, block, 500, &restored, &count), -9);
    EXPECT_EQ(target->callHistory, 0u);
    ASSERT_EQ(importInto(target, block, 0, &restored, &count), 0);
    EXPECT_EQ(restored[0].faceRect.y, 101);
    target->ops->freeFaces(target, restored, count);
}

TEST_F(KitStateBlock, OversizedLandmarkCountIsRefused) {
    makeFaces();
    // Export passes the count on as it is, so refusing it falls to import. A loop over 100000
    // points would run far beyond the 251 slots of the landmark array.
    faces[0].landmarkCount = 100000;
    const std::vector<uint8_t> block = exportBlock(1000);
    VMR_FACE* restored = nullptr;
    int32_t count = 0;
    EXPECT_EQ(importInto(target, block, 2000, &restored, &count), -4);
    EXPECT_EQ(restored, nullptr);
    EXPECT_EQ(count, 0);
}

// A consistent block, digest and all, whose faces or records hold values analysis never
// writes: an eye radius of 0x4253bca3 sized a wrapped buffer in eye enlargement. Import refuses
// each with the invalid-argument result and changes nothing.
TEST_F(KitStateBlock, ValuesAnalysisCannotProduceAreRefused) {
    makeFaces();
    makeRecords(engine->core, 1);
    // Record 0 as eye analysis leaves it: both eyes found in a face 400 wide.
    FaceParamRecord& r = engine->core->faceParams[0];
    // Gives all four eye results plausible values, so that each case below has a single wrong
    // value to be refused for.
    r.eyesFound = 1;
    r.eyeRefWidth = 400;
    r.refinedEyeRefWidth = 400;
    for (EyeResult* e : {&r.eyes[0], &r.eyes[1], &r.refinedEyes[0], &r.refinedEyes[1]}) {
        e->found = 1;
        e->irisCentre = {120, 150};
        e->irisRadius = 14;
    }
    const std::vector<uint8_t> good = exportBlock(1000);
    {
        VMR_FACE* restored = nullptr;
        int32_t count = 0;
        // The unedited block has to be accepted first; otherwise the refusals below could stem
        // from something else in it.
        ASSERT_EQ(importInto(target, good, 1000, &restored, &count), 0) << "the plausible block";
        target->ops->freeFaces(target, restored, count);
        RetouchEngine* fresh = nullptr;
        // The successful import left a history and a record table in the target. A new engine
        // starts with neither, which the loop's checks for 0 and null rely on.
        target->ops->release(target);
        ASSERT_EQ(createRetouchEngineWithAllocator(alloc.get(), &fresh), 0);
        target = fresh;
    }
    const size_t record0 = 16 + word(good, 16) + 8;
    const size_t eye0 = record0 + offsetof(FaceParamRecord, eyes);
    const size_t refined1 = record0 + offsetof(FaceParamRecord, refinedEyes) + sizeof(EyeResult);
    const size_t radius = offsetof(EyeResult, irisRadius), centre = offsetof(EyeResult, irisCentre);
    const size_t face1 = 24 + sizeof(VMR_FACE);
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
    };
    // Some values sit just past a multiple of the face width of 400: radius 401, x 801, y -401.
    // Others are extremes that would overflow later arithmetic. The curve length case targets the
    // second record, so the length is checked even where no arrays follow, and one landmark case
    // targets slot 250, behind the counted points.
    const Case cases[] = {
        {"eye 0 radius 0x4253bca3", eye0 + radius, 0x4253bca3u},
        {"eye 0 radius negative", eye0 + radius, uint32_t(-2)},
        {"eye 0 radius wider than the face", eye0 + radius, 401},
        {"eye 0 centre far right of the face", eye0 + centre, 801},
        {"eye 0 centre far above the face", eye0 + centre + 4, uint32_t(-401)},
        {"refined eye 1 radius huge", refined1 + radius, 0x7FFFFFFFu},
        {"eye reference width huge", record0 + offsetof(FaceParamRecord, eyeRefWidth), 0x40000000u},
        {"eye reference width negative", record0 + offsetof(FaceParamRecord, eyeRefWidth), uint32_t(-400)},
        {"eyes found neither 0 nor 1", record0 + offsetof(FaceParamRecord, eyesFound), 7},
        {"curve length huge without arrays",
         record0 + sizeof(FaceParamRecord) + offsetof(FaceParamRecord, mouthBlock) + offsetof(MouthBlock, curveLength),
         0x10000000u},
        {"landmark count 251", 24 + offsetof(VMR_FACE, landmarkCount), 251},
        {"landmark count negative", face1 + offsetof(VMR_FACE, landmarkCount), uint32_t(-1)},
        {"face width negative", 24 + offsetof(VMR_FACE, faceRect) + 8, uint32_t(-400)},
        {"face x negative", face1 + offsetof(VMR_FACE, faceRect), uint32_t(-3)},
        {"face height huge", face1 + offsetof(VMR_FACE, faceRect) + 12, 0x7FFFFFF0u},
        {"left eye far outside", 24 + offsetof(VMR_FACE, leftEye), 0x7FFFFFF0u},
        // The point arrays follow the two face records: face 0's landmarks, then its copy.
        {"landmark 32 at the int32 minimum", 24 + 2 * sizeof(VMR_FACE) + 32 * sizeof(KitPoint), 0x80000000u},
        {"landmark 38 far below", 24 + 2 * sizeof(VMR_FACE) + 38 * sizeof(KitPoint) + 4, 0x7FFFFFFFu},
        {"landmark past the count far outside", 24 + 2 * sizeof(VMR_FACE) + 250 * sizeof(KitPoint), uint32_t(-0x2000000)},
        {"landmark copy point far outside", 24 + 2 * sizeof(VMR_FACE) + kLandmarkArrayBytes + 7 * sizeof(KitPoint),
         0x40000000u},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        setWord(bad, c.at, c.value);
        resign(bad);
        VMR_FACE* restored = nullptr;
        int32_t count = 5;
        // The answer is -4 and not -9, because the lengths, counts and digest all agree and just
        // one value is out of range.
        EXPECT_EQ(importInto(target, bad, 1000, &restored, &count), -4) << c.what;
        EXPECT_EQ(restored, nullptr) << c.what;
        EXPECT_EQ(count, 0) << c.what;
        EXPECT_EQ(target->callHistory, 0u) << c.what;
        EXPECT_EQ(target->core->faceParams, nullptr) << c.what;
    }
}

TEST_F(KitStateBlock, OutOfMemoryWhileRestoring) {
    makeFaces();
    makeRecords(engine->core, 1);
    const std::vector<uint8_t> block = exportBlock(1000);
    // Gives the target an earlier table, so that the cases can tell a table that was kept from one
    // that was replaced.
    makeRecords(target->core, 70);
    // Allocation order: digest scratch, list, 2 face arrays, table, 3 record arrays.
    struct Case {
        int failAt;
        int32_t status;
        bool listOut, tableReplaced;
    };
    // A refused digest scratch reads as a bad block, hence -9. When the list or a face array is
    // refused, the records are still restored, so cases 2, 3 and 4 each put a new table in place.
    // When the table or one of its arrays is refused, the old table stays and the face list is
    // still handed out. The ninth allocation is never reached, so that run succeeds.
    const Case cases[] = {
        {1, -9, false, false}, {2, -3, false, true}, {3, -3, false, true}, {4, -3, false, true},
        {5, -3, true, false},  {6, -3, true, false}, {8, -3, true, false}, {9, 0, true, true},
    };
    for (const Case& c : cases) {
        // Read again for each case, since an earlier one may have replaced the table.
        FaceParamRecord* const before = target->core->faceParams;
        alloc.failAt(c.failAt);
        VMR_FACE* restored = nullptr;
        int32_t count = 0;
        // A reference of 500 against the stored 1000 makes the rescale visible: y = 101 becomes 51
        // only if it ran.
        EXPECT_EQ(importInto(target, block, 500, &restored, &count), c.status) << c.failAt;
        // Disarms the refusal, so that it can't strike anything the loop does after the import.
        alloc.failAt(0);
        EXPECT_EQ(restored != nullptr, c.listOut) << c.failAt;
        EXPECT_EQ(target->core->faceParams != before, c.tableReplaced) << c.failAt;
        if (restored) {
            // No rescale after a failure.
            EXPECT_EQ(restored[0].faceRect.y, c.status == 0 ? 51 : 101) << c.failAt;
            // Even with a result of -3 the caller owns the list it was given and has to free it.
            target->ops->freeFaces(target, restored, count);
        }
        EXPECT_EQ(alloc.badFrees(), 0);
    }
}

}  // namespace
