// A failed filter run never passes for a good one: the vm_filter_host program over
// (photo, options), and the host it is built on with allocations failing anywhere.
// Documents too wide for 16-bit rectangles and large documents: host_large_test.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host_runs.h"
#include "vmplat/geometry/resample.h"

namespace {

using namespace hostruns;

enum class Output { Absent, OldFileKept, GoodOutput };

// The program's answer to a failed run: its exit code, and an output that is either
// absent or the file that was there before, byte for byte; a good run writes the
// corrected photo.
TEST(FilterHostProgram, AFailedRunWritesNoOutput) {
    ASSERT_FALSE(smallPhoto().empty());
    const std::string good = scratch("good.png");
    const Program goodRun = runHost({"--input", smallPhoto(), "--output", good});
    ASSERT_EQ(goodRun.exitCode, 0) << goodRun.errors;
    const std::vector<char> goodBytes = fileBytes(good);
    ASSERT_FALSE(goodBytes.empty());
    // "filter result 0, N allocations": the last few are the engine's work buffers.
    const std::size_t at = goodRun.errors.find("filter result 0, ");
    ASSERT_NE(at, std::string::npos) << goodRun.errors;
    const long long count = std::atoll(goodRun.errors.c_str() + at + 17);
    ASSERT_GT(count, 10);
    const std::string late = std::to_string(count - 5);
    const std::string& old = smallPhoto();  // a file the user had, here the uncorrected photo
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool existingOutput;
        int exitCode;
        Output output;
    };
    const Case cases[] = {
        {"the handles cannot be had, over an existing output",
         {"--fail-allocation", "0"},
         true,
         3,
         Output::OldFileKept},
        {"the handles cannot be had", {"--fail-allocation", "0"}, false, 3, Output::Absent},
        {"the image cannot be loaded, over an existing output",
         {"--fail-allocation", "40"},
         true,
         3,
         Output::OldFileKept},
        {"the engine's last work buffers cannot be had, over an existing output",
         {"--fail-allocation", late},
         true,
         3,
         Output::OldFileKept},
        {"a good run over an existing output", {}, true, 0, Output::GoodOutput},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = scratch("case.png");
        std::remove(out.c_str());
        std::vector<char> before;
        if (c.existingOutput) {
            std::ifstream in(old, std::ios::binary);
            std::ofstream copy(out, std::ios::binary);
            copy << in.rdbuf();
            copy.close();
            before = fileBytes(out);
            ASSERT_FALSE(before.empty());
        }
        std::vector<std::string> args = {"--input", smallPhoto(), "--output", out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Program p = runHost(args);
        EXPECT_EQ(p.exitCode, c.exitCode) << p.errors;
        switch (c.output) {
            case Output::Absent:
                EXPECT_FALSE(exists(out));
                break;
            case Output::OldFileKept:
                EXPECT_EQ(fileBytes(out), before);
                break;
            case Output::GoodOutput:
                EXPECT_EQ(fileBytes(out), goodBytes);
                break;
        }
        EXPECT_FALSE(exists(out + ".tmp"));
    }
}

// With the editor (the stand-in), each size goes through the host's display procedure
// once: the display buffers hold what the test host draws (the document's pixels as they
// are, blue first, rows padded with zero bytes; the preview resampled bicubically from
// them), the corrected ones the same bytes, and the host counts one call per tile.
TEST(FilterHostProgram, TheEditorSeesEachSizeDrawnOnce) {
    struct Case {
        const char* name;
        std::uint32_t width, height;  // a test card; 0: the small photo
        std::int32_t previewWidth, previewHeight;
    };
    const Case cases[] = {{"preview of its own size", 0, 0, 120, 80},
                          {"scaled preview, padded rows", 1501, 1001, 1200, 800}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string photo =
            c.width ? testCard("card.png", c.width, c.height, vc::ContainerFormat::Png) : smallPhoto();
        vmhost::Document doc;
        std::string error;
        ASSERT_TRUE(vmhost::loadDocument(photo, 8, doc, &error)) << error;
        const std::string displays = scratch("displays.bin");
        std::remove(displays.c_str());
        setenv("VM_STANDIN_UI_DISPLAYS", displays.c_str(), 1);
        const Program p = runHost({"--input", photo, "--output", scratch("editor.png"), "--common-files", VM_STANDIN_COMMON});
        unsetenv("VM_STANDIN_UI_DISPLAYS");
        ASSERT_EQ(p.exitCode, 0) << p.errors;
        auto tiles = [](std::int64_t w, std::int64_t h) { return ((w + 255) / 256) * ((h + 255) / 256); };
        const std::size_t at = p.errors.find(" buffers left, ");
        ASSERT_NE(at, std::string::npos) << p.errors;
        EXPECT_EQ(std::atoll(p.errors.c_str() + at + 15),
                  tiles(doc.width, doc.height) + tiles(c.previewWidth, c.previewHeight));
        // What the editor was shown, against the document.
        const std::vector<char> bytes = fileBytes(displays);
        const std::int32_t stride = (doc.width * 3 + 3) / 4 * 4;
        vmplat::Image8 packed(doc.width, doc.height, 3);
        for (std::int32_t y = 0; y < doc.height; ++y)
            for (std::int32_t x = 0; x < doc.width; ++x)
                for (int k = 0; k < 3; ++k)
                    packed.row(y)[x * 3 + k] = doc.samples[(static_cast<std::size_t>(y) * doc.width + x) * 3 + (2 - k)];
        const vmplat::Image8 preview = vmplat::resized(packed, c.previewWidth, c.previewHeight, vmplat::kResampleBicubic);
        std::size_t pos = 0;
        std::vector<char> previous;
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            const bool full = i < 2;
            const vmplat::Image8& want = full ? packed : preview;
            std::int32_t head[3] = {};
            ASSERT_LE(pos + sizeof head, bytes.size());
            std::memcpy(head, bytes.data() + pos, sizeof head);
            pos += sizeof head;
            ASSERT_EQ(head[0], want.width);
            ASSERT_EQ(head[1], want.height);
            ASSERT_EQ(head[2], (want.width * 3 + 3) / 4 * 4);
            if (full) {
                ASSERT_EQ(head[2], stride);
            }
            const std::size_t n = static_cast<std::size_t>(head[2]) * head[1];
            ASSERT_LE(pos + n, bytes.size());
            const std::vector<char> buffer(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                                           bytes.begin() + static_cast<std::ptrdiff_t>(pos + n));
            pos += n;
            for (std::int32_t y = 0; y < want.height; ++y) {
                const char* row = buffer.data() + static_cast<std::size_t>(y) * head[2];
                ASSERT_EQ(0, std::memcmp(row, want.row(y), static_cast<std::size_t>(want.width) * 3)) << "row " << y;
                for (std::int32_t k = want.width * 3; k < head[2]; ++k) ASSERT_EQ(row[k], 0);
            }
            if (i % 2 == 1) {
                EXPECT_EQ(buffer, previous) << "the corrected buffer starts as the original";
            }
            previous = buffer;
        }
        EXPECT_EQ(pos, bytes.size());
    }
}

// Every allocation of a good run made to fail in turn, at each depth: the run either
// fails and leaves the document as it was, or it is the good run. (The program writes
// the document only after a run whose result is 0: see the table above.) One run per
// allocation, some 130 at depth 8 and 220 at depth 16, on the small photo. The Release
// run refuses every one of them; a sanitizer build, where each run costs three times as
// much, refuses every fifth and the last five (the engine's work buffers): the error
// paths of every part of the run still go through the sanitizer.
class FailingAllocation : public ::testing::TestWithParam<std::int32_t> {};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::int64_t kRefusalStride = 5;
#else
constexpr std::int64_t kRefusalStride = 1;
#endif

TEST_P(FailingAllocation, NeverGivesAWrongImageWithSuccess) {
    ASSERT_NE(plugin(), nullptr);
    {
        const std::int32_t depth = GetParam();
        vmhost::Document before;
        std::string error;
        ASSERT_TRUE(vmhost::loadDocument(smallPhoto(), depth, before, &error)) << error;
        vmhost::FilterHost good(before);
        good.setEntry(plugin());
        ASSERT_EQ(good.run(), 0);
        ASSERT_NE(good.document().samples, before.samples);
        const std::int64_t count = good.allocations();
        ASSERT_GT(count, 10);
        for (std::int64_t n = 0; n < count; ++n) {
            if (n % kRefusalStride != 0 && n < count - 5) continue;
            SCOPED_TRACE(n);
            vmhost::FilterHost host(before);
            host.setEntry(plugin());
            host.failAllocationsFrom(n);
            const std::int16_t r = host.run();
            if (r == 0)
                EXPECT_EQ(host.document().samples, good.document().samples) << "a wrong image with success";
            else
                EXPECT_EQ(host.document().samples, before.samples);
            EXPECT_EQ(host.liveBuffers(), 0u);
            EXPECT_EQ(host.lockedHandles(), 0u);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, FailingAllocation, ::testing::Values(8, 16),
                         [](const ::testing::TestParamInfo<std::int32_t>& info) {
                             return "Depth" + std::to_string(info.param);
                         });

}  // namespace
