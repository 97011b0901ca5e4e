// The template decoder against the kit's own LZW encoder, and the stored template sets.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kit_photo_support.h"
#include "kit_test_support.h"
#include "lzw_encoder.h"
#include "retouchkit/templates.h"

using namespace vmrk;
using vmrk_test::CountingAllocator;

namespace {

// A stored stream: {int32 2, int32 n} then the n code bytes.
std::vector<uint8_t> kitStream(const std::vector<uint8_t>& codes) {
    // The decoder takes only the address past these 8 bytes and no length, so the count has to sit
    // directly in front of the codes.
    std::vector<uint8_t> s(8 + codes.size());
    const int32_t head[2] = {2, int32_t(codes.size())};
    std::memcpy(s.data(), head, 8);
    // An empty vector may return a null data pointer, which memcpy must not be given even for 0
    // bytes; the empty stream case comes through here.
    if (!codes.empty()) std::memcpy(s.data() + 8, codes.data(), codes.size());
    return s;
}

// Copies the decoded bytes out and frees the decoder's array at once, so whatever the allocator
// still counts afterwards was left behind by the decoder. On a refusal ok is false and the result
// is empty.
std::vector<uint8_t> decode(CountingAllocator& alloc, const std::vector<uint8_t>& codes, bool* ok) {
    const std::vector<uint8_t> s = kitStream(codes);
    uint8_t* d = lzwDecodeTemplate(alloc.get(), s.data() + 8);
    *ok = d != nullptr;
    std::vector<uint8_t> out;
    if (d) {
        out.assign(d, d + kitArrayCount(d));
        // A decoded array has a header in front of its data too, with 1 in this place where the
        // stored stream has 2.
        EXPECT_EQ(reinterpret_cast<const int32_t*>(d)[-2], 1);
        freeKitArray(alloc.get(), d);
    }
    return out;
}

// A linear congruential generator whose product wraps at 32 bits. The same seed gives the same
// bytes on every platform, which the expected code widths below depend on. The alphabet must lie
// in 1 to 256.
std::vector<uint8_t> noise(size_t n, uint32_t seed, int alphabet) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so the byte is taken from
        // bit 16 up. Seed 1 first becomes 1103527590, shifted 16838, and modulo 256 that gives
        // 198.
        b = uint8_t((seed >> 16) % uint32_t(alphabet));
    }
    return v;
}

// Bit writer for hand-made streams.
std::vector<uint8_t> pack(const std::vector<std::pair<uint32_t, int>>& codes) {
    std::vector<uint8_t> out;
    uint64_t acc = 0;
    int bits = 0;
    for (auto [c, w] : codes) {
        // Codes go in with the highest bit first. Bits already written out stay in acc above the
        // pending ones; the cast to a byte drops them, and fewer than 8 bits are pending between
        // codes.
        acc = (acc << w) | c;
        bits += w;
        while (bits >= 8) out.push_back(uint8_t(acc >> (bits -= 8)));
    }
    // The last byte is filled up with zero bits: 3 codes of 9 bits are 27 bits, so 4 bytes with 5
    // filler bits, too few to pass for another code.
    if (bits) out.push_back(uint8_t(acc << (8 - bits)));
    return out;
}

}  // namespace

TEST(TemplateLzw, RoundTripsAcrossWidthsAndClears) {
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        int maxWidth;
        int widest;     // expected widest code
        bool clears;    // expects clear codes beyond the leading one
    };
    // Runs of 300 equal bytes with the values 0 to 233. Each full run takes 24 codes, as 1 + 2 +
    // ... + 24 = 300, so about 5600 entries are made above code 257. That passes 4096 but not
    // 8192, hence 13 bits under a cap of 16.
    std::vector<uint8_t> ramp(70000);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = uint8_t((i / 300) & 255);
    const std::vector<Case> cases = {
        {"single byte", {42}, 16, 9, false},
        {"repeated byte (code equal to the entry just made)", std::vector<uint8_t>(5000, 7), 16, 9, false},
        {"noise at 9 bits, cleared", noise(4000, 1, 256), 9, 9, true},
        {"noise at 10 bits, cleared", noise(6000, 2, 256), 10, 10, true},
        {"noise at 12 bits", noise(3000, 3, 256), 12, 12, false},
        {"noise capped at 12 bits", noise(20000, 4, 256), 12, 12, true},
        {"small alphabet up to 14 bits", noise(60000, 5, 3), 14, 14, false},
        {"noise capped at 14 bits", noise(60000, 6, 256), 14, 14, true},
        {"ramp, 16-bit cap", ramp, 16, 13, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vmkt::LzwStats st;
        const std::vector<uint8_t> codes = vmkt::lzwEncodeWithStats(c.data.data(), c.data.size(), c.maxWidth, &st);
        // The encoder's figures are checked first, since a round trip alone would also pass if the
        // data no longer reached the width or the clears that the case is there for.
        EXPECT_EQ(st.widestCode, c.widest);
        EXPECT_EQ(st.clearCodes > 1, c.clears);
        CountingAllocator alloc;
        bool ok = false;
        const std::vector<uint8_t> back = decode(alloc, codes, &ok);
        EXPECT_TRUE(ok);
        EXPECT_TRUE(back == c.data);
        EXPECT_EQ(alloc.outstanding(), 0);
    }
}

TEST(TemplateLzw, RefusesBrokenStreams) {
    // One allocator serves all the cases, so a block left by one of them shows in that case's own
    // check.
    CountingAllocator alloc;
    bool ok = true;
    // Clear, 'A', 'B', end: the reference stream decodes.
    EXPECT_EQ(decode(alloc, pack({{256, 9}, {65, 9}, {66, 9}, {257, 9}}), &ok), (std::vector<uint8_t>{65, 66}));
    EXPECT_TRUE(ok);
    struct Case {
        const char* what;
        std::vector<uint8_t> codes;
    };
    // In the last case 256 clears the dictionary and 65 makes no entry yet, so the next free code
    // is 258 and 300 refers to nothing.
    const std::vector<Case> cases = {
        {"empty stream", {}},
        // 4 codes of 9 bits = 36 bits; with 'A' and 4 filler bits the last data code ends at its
        // last byte: 8 codes x 9 bits = 72 bits = 9 bytes exactly.
        {"last data code ends at the last byte, no end code",
         pack({{256, 9}, {65, 9}, {66, 9}, {67, 9}, {68, 9}, {69, 9}, {70, 9}, {71, 9}})},
        {"data runs out mid-code, no end code", pack({{256, 9}, {65, 9}, {66, 9}})},
        {"code beyond the next free code", pack({{256, 9}, {65, 9}, {300, 9}, {257, 9}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        decode(alloc, c.codes, &ok);
        EXPECT_FALSE(ok);
        // The caller got null and has nothing to free, so the decoder must have released its
        // partial output and its work memory itself.
        EXPECT_EQ(alloc.outstanding(), 0);
    }
}

TEST(TemplateLzw, EveryRefusedAllocationGivesNull) {
    const std::vector<uint8_t> data = noise(30000, 9, 256);  // grows the dictionary and the output
    const std::vector<uint8_t> s = kitStream(vmkt::lzwEncode(data.data(), data.size(), 16));
    CountingAllocator alloc;
    int refusals = 0;
    // Refuses the first allocation, then the second and so on, until n passes the number the
    // decoder needs and a decode succeeds. The bound of 200 only keeps the loop finite.
    for (int n = 1; n < 200; ++n) {
        alloc.failAt(n);
        uint8_t* d = lzwDecodeTemplate(alloc.get(), s.data() + 8);
        EXPECT_EQ(alloc.badFrees(), 0);
        if (d) {
            // The refusal for allocation n was not reached in this decode, so it is switched off
            // before the array is used and freed.
            alloc.failAt(0);
            EXPECT_EQ(kitArrayCount(d), int32_t(data.size()));
            freeKitArray(alloc.get(), d);
            break;
        }
        EXPECT_EQ(alloc.outstanding(), 0) << "after refusing allocation " << n;
        ++refusals;
    }
    // More than 10 refusals show that the growth steps were hit too, not just the first buffers.
    EXPECT_GT(refusals, 10);
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(KitTemplates, StoredSetsDecodeToTheirSizes) {
    struct SetCase {
        const char* name;
        const TemplateSet* set;
        uint64_t count;
        uint32_t w, h;
    };
    const SetCase sets[] = {
        {"under-eye", &underEyeTemplates, 1, 150, 100},
        {"eyeshadow", &eyeshadowTemplates, 12, 150, 102},
        {"eyeliner", &eyelinerTemplates, 6, 415, 310},
        {"mascara", &mascaraTemplates, 12, 415, 310},
    };
    CountingAllocator alloc;
    int total = 0;
    for (const SetCase& s : sets) {
        // Stops here on a wrong count, because the loop below indexes the set's items up to the
        // expected one.
        ASSERT_EQ(s.set->count, s.count) << s.name;
        for (uint32_t i = 0; i < s.count; ++i) {
            SCOPED_TRACE(std::string(s.name) + " " + std::to_string(i));
            uint8_t* d = lzwDecodeTemplate(alloc.get(), templateCodeBytes(s.set->items[i]));
            ASSERT_NE(d, nullptr);
            // 16 header bytes and one byte per pixel: 16 + 150 x 100 = 15016 for the under-eye
            // template.
            EXPECT_EQ(kitArrayCount(d), int32_t(16 + s.w * s.h));
            DecodedTemplateHeader h;
            // The decoder returns plain bytes; copying the header out avoids reading them through
            // a pointer of another type.
            std::memcpy(&h, d, 16);
            EXPECT_EQ(h.width, s.w);
            EXPECT_EQ(h.height, s.h);
            EXPECT_EQ(h.firstPlane, 0u);
            EXPECT_EQ(h.secondPlane, 1u);
            // A blank template would silently switch its feature off.
            uint32_t inked = 0;
            for (uint32_t k = 0; k < s.w * s.h; ++k) inked += d[16 + k] > 128;
            // The bar scales with the area: more than 15 pixels for the under-eye template, more
            // than 128 for an eyeliner.
            EXPECT_GT(inked, s.w * s.h / 1000);
            freeKitArray(alloc.get(), d);
            ++total;
        }
    }
    const uint32_t cl[5][2] = {{81, 50}, {180, 130}, {206, 100}, {66, 97}, {137, 129}};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE("catchlight " + std::to_string(i));
        uint8_t* d = lzwDecodeTemplate(alloc.get(), templateCodeBytes(catchlightTemplates[i]));
        ASSERT_NE(d, nullptr);
        // Catchlights carry two planes of equal size, the picture and then its coverage: 16 + 2 x
        // 81 x 50 = 8116 bytes for the first.
        EXPECT_EQ(kitArrayCount(d), int32_t(16 + 2 * cl[i][0] * cl[i][1]));
        DecodedTemplateHeader h;
        std::memcpy(&h, d, 16);
        EXPECT_EQ(h.width, cl[i][0]);
        EXPECT_EQ(h.height, cl[i][1]);
        EXPECT_EQ(h.firstPlane, 1u);
        EXPECT_EQ(h.secondPlane, 1u);
        // The light lies under its coverage.
        uint32_t lit = 0, litUncovered = 0;
        const uint32_t area = cl[i][0] * cl[i][1];
        for (uint32_t k = 0; k < area; ++k) {
            lit += d[16 + k] > 128;
            // The bar for light is lower here than for lit, 64 instead of 128, so fainter light
            // outside the coverage counts as well.
            litUncovered += d[16 + k] > 64 && d[16 + area + k] == 0;
        }
        EXPECT_GT(lit, area / 50);
        EXPECT_EQ(litUncovered, 0u);
        freeKitArray(alloc.get(), d);
        ++total;
    }
    // 1 + 12 + 6 + 12 templates in the sets and 5 catchlights.
    EXPECT_EQ(total, 36);
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(KitTemplates, DecodeToGreyStatuses) {
    CountingAllocator alloc;
    ImageDescriptor g{};
    // The set holds 12 templates, so 12 is the first index past its end.
    EXPECT_EQ(decodeTemplateToGrey(alloc.get(), &eyeshadowTemplates, 12, &g), kKitBadArgument);
    EXPECT_EQ(alloc.allocations(), 0);  // nothing decoded
    ASSERT_EQ(decodeTemplateToGrey(alloc.get(), &underEyeTemplates, 0, &g), kKitOk);
    EXPECT_EQ(g.width, 150u);
    EXPECT_EQ(g.height, 100u);
    EXPECT_EQ(g.format, uint32_t(kFmtGrey));
    ImageDescriptor kept = g;
    // A descriptor that already holds an image is left as it is. Writing over it would lose the
    // only pointer to the first image's pixels.
    EXPECT_EQ(decodeTemplateToGrey(alloc.get(), &underEyeTemplates, 0, &g), kKitNothingDone);
    EXPECT_EQ(std::memcmp(&kept, &g, sizeof g), 0);
    RetouchAllocator::freeImage(alloc.get(), &g);
    EXPECT_EQ(decodeTemplateToGrey(alloc.get(), &underEyeTemplates, 0, nullptr), kKitNothingDone);
    EXPECT_EQ(alloc.outstanding(), 0);

    // Every refused allocation: -3 and nothing kept.
    vmrk_test::driveAllocationFailures(
        alloc, [&] { return decodeTemplateToGrey(alloc.get(), &mascaraTemplates, 3, &g); },
        [&] { RetouchAllocator::freeImage(alloc.get(), &g); });
}

// Writes every decoded template side by side (catchlights as picture over coverage) for a look.
TEST(KitTemplates, ContactSheet) {
    CountingAllocator alloc;
    struct Item {
        std::vector<uint8_t> px;
        int w, h;
    };
    std::vector<Item> items;
    auto addSet = [&](const TemplateSet& set) {
        for (uint32_t i = 0; i < set.count; ++i) {
            uint8_t* d = lzwDecodeTemplate(alloc.get(), templateCodeBytes(set.items[i]));
            // Inside a lambda a failed ASSERT leaves only the lambda, so the test goes on with the
            // next set.
            ASSERT_NE(d, nullptr);
            DecodedTemplateHeader h;
            std::memcpy(&h, d, 16);
            items.push_back({std::vector<uint8_t>(d + 16, d + 16 + h.width * h.height), int(h.width), int(h.height)});
            freeKitArray(alloc.get(), d);
        }
    };
    addSet(underEyeTemplates);
    addSet(eyeshadowTemplates);
    addSet(eyelinerTemplates);
    addSet(mascaraTemplates);
    for (int i = 0; i < 5; ++i) {
        uint8_t* d = lzwDecodeTemplate(alloc.get(), templateCodeBytes(catchlightTemplates[i]));
        ASSERT_NE(d, nullptr);
        DecodedTemplateHeader h;
        std::memcpy(&h, d, 16);
        // The two planes have the same width and follow each other, so they are copied in one go
        // as an image of double height: 180 x 130 becomes 180 x 260.
        Item it{std::vector<uint8_t>(size_t(h.width) * h.height * 2), int(h.width), int(h.height) * 2};
        std::memcpy(it.px.data(), d + 16, it.px.size());
        items.push_back(std::move(it));
        freeKitArray(alloc.get(), d);
    }
    // The widest templates, 415 pixels, fit the 416 that a cell leaves after its margins of 2.
    const int cell = 420, cols = 6;
    // Rounds up to whole rows: 36 items give (36 + 5) / 6 = 6.
    const int rows = int(items.size() + cols - 1) / cols;
    vmrk_test::RgbPhoto sheet;
    sheet.width = cols * cell;
    sheet.height = rows * cell;
    // A ground of 40 instead of 0 keeps the black parts of a template distinct from the gaps
    // between cells.
    sheet.rgb.assign(size_t(sheet.width) * sheet.height * 3, 40);
    for (size_t k = 0; k < items.size(); ++k) {
        const int ox = int(k % cols) * cell + 2, oy = int(k / cols) * cell + 2;
        for (int y = 0; y < items[k].h && y < cell - 4; ++y)
            for (int x = 0; x < items[k].w && x < cell - 4; ++x) {
                uint8_t* p = sheet.at(ox + x, oy + y);
                p[0] = p[1] = p[2] = items[k].px[size_t(y) * items[k].w + x];
            }
    }
    vmrk_test::savePng(sheet, "templates_contact_sheet.png");
    EXPECT_EQ(alloc.outstanding(), 0);
}
