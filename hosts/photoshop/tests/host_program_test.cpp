// A failed filter run never passes for a good one: the vm_filter_host program over
// (photo, options), and the host it is built on with allocations failing anywhere.
// Documents too wide for 16-bit rectangles and large documents: host_large_test.cpp.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QString>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host_runs.h"
#include "vmsys/files.h"
#include "vmsys/metadata.h"
#include "vmsys/files_testing.h"
#include "vmplat/geometry/resample.h"
#include "vm_sanitized.h"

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

constexpr std::int64_t kRefusalStride = kVmSanitizedBuild ? 5 : 1;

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

// Runs vm_filter_host like runHost, in a child whose alarm ends a run that waits for
// ever: a hang fails the case (killed by the alarm) instead of holding the suite.
Program runHostOrAlarm(const std::vector<std::string>& args) {
    std::vector<std::string> all = hostCommandLine(args);
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string log = scratch("stderr-guarded.txt");
    Program result;
    const pid_t pid = fork();
    if (pid == 0) {
        const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int out = ::open("/dev/null", O_WRONLY);
        if (err < 0 || out < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(120);
        alarm(120);  // kept across the exec
        execv(argv[0], argv.data());
        _exit(121);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    const std::vector<char> text = fileBytes(log);
    result.errors.assign(text.begin(), text.end());
    return result;
}

// A pipe as the photo or as the replayed descriptor (standing for a file on a share
// that hangs) is refused at once as an unreadable file: the program never waits in its
// open.
TEST(FilterHostFiles, PipesAreRefusedNotWaitedOn) {
    ASSERT_FALSE(smallPhoto().empty());
    const std::string pipe = scratch("pipe.jpg");
    std::remove(pipe.c_str());
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string out = scratch("from-pipe.png");
    const struct {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"the photo", {"--input", pipe, "--output", out}},
        {"the replayed descriptor", {"--input", smallPhoto(), "--output", out, "--replay", pipe}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(out.c_str());
        const Program p = runHostOrAlarm(c.args);
        EXPECT_EQ(p.exitCode, 1) << (p.exitCode == -SIGALRM ? "the program waited on the pipe" : p.errors);
        EXPECT_NE(p.errors.find(pipe), std::string::npos) << p.errors;
        EXPECT_EQ(p.errors.find("filter result"), std::string::npos) << "no run without its files";
        EXPECT_FALSE(exists(out));
    }
    std::remove(pipe.c_str());
}

// The output goes through a new hidden temporary of its own: a link planted at the name
// the program once used ("X.tmp") leads nowhere, and the file it points to keeps its
// bytes. What cannot be written is found before the run.
TEST(FilterHostFiles, TheOutputIsCheckedFirstAndWrittenThroughAHiddenTemporary) {
    ASSERT_FALSE(smallPhoto().empty());
    const std::string out = scratch("planted.png");
    const std::string victim = scratch("victim.txt");
    {
        std::ofstream v(victim, std::ios::binary);
        v << "the user's other file";
    }
    std::remove(out.c_str());
    std::remove((out + ".tmp").c_str());
    ASSERT_EQ(symlink(victim.c_str(), (out + ".tmp").c_str()), 0);
    const Program p = runHost({"--input", smallPhoto(), "--output", out});
    EXPECT_EQ(p.exitCode, 0) << p.errors;
    const std::vector<char> v = fileBytes(victim);
    EXPECT_EQ(std::string(v.begin(), v.end()), "the user's other file");
    vc::Frame written;
    EXPECT_EQ(vc::decodeFile(out, written), vc::Status::Ok);
    struct stat st {};
    ASSERT_EQ(::lstat((out + ".tmp").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the planted link is left alone";
    std::remove((out + ".tmp").c_str());
    ::mkdir(scratch("folder.png").c_str(), 0700);

    const struct {
        const char* name;
        std::string output;
        const char* reason;
    } refused[] = {
        {"a folder that does not exist", scratch("absent/out.png"), "No such file or directory"},
        {"a folder as the output", scratch("folder.png"), "Is a directory"},
        {"a type the host does not write", scratch("out.bmp"), "write .png or .jpg"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const Program r = runHost({"--input", smallPhoto(), "--output", c.output});
        EXPECT_EQ(r.exitCode, 1) << r.errors;
        EXPECT_NE(r.errors.find(c.reason), std::string::npos) << r.errors;
        EXPECT_EQ(r.errors.find("filter result"), std::string::npos) << "checked before the run";
    }
}

// Each failing step of the write (a full disk, a read-only folder, an I/O error at the
// sync, a failed rename, a file-size limit inside the encoder) leaves the old output
// byte for byte, no temporary behind, and says why.
TEST(FilterHostFiles, AFailedWriteKeepsTheOldOutput) {
    namespace vt = vmsys::files::testing;
    vmhost::Document doc;
    std::string error;
    ASSERT_TRUE(vmhost::loadDocument(smallPhoto(), 8, doc, &error)) << error;
    const std::string folder = scratch("writes");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string out = folder + "/out.png";
    {
        std::ofstream o(out, std::ios::binary);
        o << "old output";
    }
    const vt::FaultCase faults[] = {
        {vmsys::files::Step::Create, ENOSPC, "No space left"},
        {vmsys::files::Step::Create, EROFS, "Read-only file system"},
        {vmsys::files::Step::Sync, EIO, "Input/output error"},
        {vmsys::files::Step::Rename, EROFS, "Read-only file system"},
    };
    for (const vt::FaultCase& f : faults) {
        SCOPED_TRACE(vmsys::files::stepName(f.step));
        vt::FaultPlan plan(f.step, f.error);
        std::string why;
        EXPECT_FALSE(vmhost::saveDocument(out, doc, &why));
        EXPECT_TRUE(plan.fired());
        EXPECT_NE(why.find(f.reason), std::string::npos) << why;
        const std::vector<char> kept = fileBytes(out);
        EXPECT_EQ(std::string(kept.begin(), kept.end()), "old output");
        EXPECT_EQ(vt::entries(QString::fromStdString(folder)), std::vector<std::string>{"out.png"});
    }
    {
        SCOPED_TRACE("file-size limit");
        vt::FileSizeLimit limit(100);
        std::string why;
        EXPECT_FALSE(vmhost::saveDocument(out, doc, &why));
        EXPECT_NE(why.find("File too large"), std::string::npos) << why;
    }
    const std::vector<char> kept = fileBytes(out);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "old output");
    EXPECT_EQ(vt::entries(QString::fromStdString(folder)), std::vector<std::string>{"out.png"});
    EXPECT_TRUE(vmhost::saveDocument(out, doc, &error)) << error;
    vc::Frame written;
    EXPECT_EQ(vc::decodeFile(out, written), vc::Status::Ok);
}

// On a real full disk the encoder's write fails inside the encoding: the message gives
// the system's reason, for both kinds of output, and the old output stays.
TEST(FilterHostFiles, AFullDiskIsNamedAsTheReason) {
    VMSYS_ON_SMALL_DISK(256, disk);
    vmhost::Document doc;
    std::string error;
    ASSERT_TRUE(vmhost::loadDocument(smallPhoto(), 8, doc, &error)) << error;
    const std::string folder = disk.toStdString();
    for (const char* name : {"out.png", "out.jpg"}) {
        SCOPED_TRACE(name);
        const std::string out = folder + "/" + name;
        std::ofstream(out, std::ios::binary) << "old output";
    }
    vmsys::files::testing::SmallDisk::fill();
    for (const char* name : {"out.png", "out.jpg"}) {
        SCOPED_TRACE(name);
        const std::string out = folder + "/" + name;
        std::string why;
        EXPECT_FALSE(vmhost::saveDocument(out, doc, &why));
        EXPECT_NE(why.find("No space left on device"), std::string::npos) << why;
        const std::vector<char> kept = fileBytes(out);
        EXPECT_EQ(std::string(kept.begin(), kept.end()), "old output");
    }
    EXPECT_EQ(vmsys::files::testing::entries(disk), (std::vector<std::string>{"filler", "out.jpg", "out.png"}));
}

// A photo stored on its side with EXIF orientation 6 comes out upright, as the platform
// decodes it: 48 x 96 from a stored 96 x 48 whose bright left half is the top.
TEST(FilterHostFiles, TheOutputIsUprightByTheExifOrientation) {
    const std::uint32_t w = 96, h = 48;
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 3);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                px[(static_cast<std::size_t>(y) * w + x) * 3 + c] =
                    static_cast<std::uint8_t>((x < w / 2 ? 200 : 40) + ((x ^ y) & 7));
    vc::FrameView v;
    v.width = w, v.height = h, v.channels = 3, v.bitsPerSample = 8, v.stride = w * 3, v.pixels = px.data();
    const std::string photo = scratch("sideways.jpg");
    ASSERT_EQ(vc::encodeFile(photo, vc::ContainerFormat::Jpeg, v, {}), vc::Status::Ok);
    vmsys::metadata::MetadataEdit edit;
    edit.orientation = 6;
    edit.width = w;
    edit.height = h;
    std::string error;
    ASSERT_TRUE(vmsys::metadata::writeTargetMetadata(photo, edit, &error)) << error;
    const std::string out = scratch("upright.png");
    const Program p = runHost({"--input", photo, "--output", out});
    ASSERT_EQ(p.exitCode, 0) << p.errors;
    vc::Frame upright;
    ASSERT_EQ(vc::decodeFile(out, upright), vc::Status::Ok);
    EXPECT_EQ(upright.width, h);
    EXPECT_EQ(upright.height, w);
    auto mean = [&](std::uint32_t y0, std::uint32_t y1) {
        double sum = 0;
        for (std::uint32_t y = y0; y < y1; ++y)
            for (std::uint32_t x = 0; x < upright.width; ++x)
                sum += upright.pixels[static_cast<std::size_t>(y) * upright.stride() + x * 3 + 1];
        return sum / ((y1 - y0) * upright.width);
    };
    if (upright.height == w) {
        EXPECT_GT(mean(0, w / 2), mean(w / 2, w) + 60) << "the bright half on top";
    }
}

}  // namespace
