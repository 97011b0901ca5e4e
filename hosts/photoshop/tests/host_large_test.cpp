// Documents the test host once refused or cut: wider than a 16-bit rectangle holds, and
// of 100 megapixels. Heavy by nature (a 10-megapixel strip and two 100-megapixel runs of
// several GB), so they stay out of the sanitizer build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "host_runs.h"

namespace {

using namespace hostruns;
// A document wider than a 16-bit rectangle holds is corrected to its last column, with or
// without the host being asked for 32-bit coordinates. Heavy-ish: 34000 x 300 is the
// smallest width past the 16-bit limit that the fault needs.
TEST(FilterHostProgram, ADocumentWiderThan32767IsCorrectedWhole) {
    const std::uint32_t w = 34000, h = 300;
    const std::string input = testCard("wide.png", w, h, vc::ContainerFormat::Png);
    vc::Frame original;
    ASSERT_EQ(vc::decodeFile(input, original), vc::Status::Ok);
    std::vector<std::vector<char>> outputs;
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "--big-document" : "16-bit coordinates asked");
        const std::string out = scratch(big ? "wide_big.png" : "wide_plain.png");
        std::vector<std::string> args = {"--input", input, "--output", out};
        if (big) args.push_back("--big-document");
        const Program p = runHost(args);
        ASSERT_EQ(p.exitCode, 0) << p.errors;
        vc::Frame corrected;
        ASSERT_EQ(vc::decodeFile(out, corrected), vc::Status::Ok);
        ASSERT_EQ(corrected.width, w);
        // Columns left and right of 32767 are corrected alike.
        for (std::uint32_t from : {0u, 32767u}) {
            std::uint64_t changed = 0, total = 0;
            for (std::uint32_t y = 0; y < h; ++y)
                for (std::uint32_t x = from; x < from + 1233; ++x, ++total) {
                    const std::size_t at = static_cast<std::size_t>(y) * original.stride() + x * 3;
                    changed +=
                        !std::equal(&original.pixels[at], &original.pixels[at] + 3, &corrected.pixels[at]);
                }
            EXPECT_GT(changed * 2, total) << "columns from " << from << " left mostly as they were";
        }
        outputs.push_back(fileBytes(out));
    }
    EXPECT_EQ(outputs[0], outputs[1]);
}

// Documents of 100 megapixels, the size the host once refused, corrected at both depths
// without any block refused; made and run in the host itself, without files.
class HundredMegapixels : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(HundredMegapixels, DocumentIsCorrected) {
    ASSERT_NE(plugin(), nullptr);
    {
        const std::int32_t depth = GetParam();
        const std::int32_t w = 10000, h = 10000;
        vmhost::Document before = vmhost::Document::blank(w, h, depth);
        const std::uint32_t scale = depth == 8 ? 1 : 128;
        for (std::int32_t y = 0; y < h; ++y)
            for (std::int32_t x = 0; x < w; ++x) {
                const std::uint32_t pattern = ((x / 4) ^ (y / 4)) & 7;
                before.setSample(x, y, 0, (60 + 60u * (x + y) / (w + h) + 2 * pattern) * scale);
                before.setSample(x, y, 1, (50 + 100u * y / h + pattern) * scale);
                before.setSample(x, y, 2, (40 + 120u * x / w + pattern) * scale);
            }
        vmhost::FilterHost host(before);
        host.setEntry(plugin());
        EXPECT_EQ(host.run(), 0);
        EXPECT_EQ(host.refusedBlock(), -1);
        EXPECT_EQ(host.liveBuffers(), 0u);
        // Corrected over the whole document: rows near the top and the bottom changed.
        for (std::int32_t y : {10, 5000, 9990}) {
            std::int32_t changed = 0;
            for (std::int32_t x = 0; x < before.width; x += 7)
                changed += host.document().sample(x, y, 1) != before.sample(x, y, 1);
            EXPECT_GT(changed, before.width / 7 / 2) << "row " << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, HundredMegapixels, ::testing::Values(8, 16),
                         [](const ::testing::TestParamInfo<std::int32_t>& info) {
                             return "Depth" + std::to_string(info.param);
                         });

}  // namespace
