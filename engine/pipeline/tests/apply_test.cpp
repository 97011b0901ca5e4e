// The apply step: statuses, strength resolution, cancellation, the local apply and the
// one-call correction, on generated images.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <numeric>

#include "core/engine_memory.h"
#include "pipeline_fixtures.h"
#include "tests/fake_host.h"

// The copy-failure test asks for an allocation no machine can satisfy; under the
// sanitizers that must come back as null instead of ending the process.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    // The AddressSanitizer runtime looks this hook up by name at start-up, before main, so the
    // option cannot be set from a test fixture. Default visibility and the used attribute keep the
    // symbol there to be found although no code here calls it.
    return "allocator_may_return_null=1";
}
// ThreadSanitizer reads its own hook and ignores the one above, so both must carry the option.
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_options() {
    return "allocator_may_return_null=1";
}

namespace vmr {
namespace {

using pipetest::DefaultParam;
using pipetest::Image;
using pipetest::NeutralProfile;

// A profile record as the analysis leaves it, owning an optional core profile.
struct Profile {
    // p holds raw pointers into this same object: pAnalysisSize points at size, and pCore at what
    // core owns. Copying or moving a Profile would leave the new p pointing into the old one, so
    // the tests build each one in place and keep it alive for the whole call.
    VMRPROFILE p{};
    VMRANALYSISSIZE size{};
    pipetest::ProfilePtr core;
    Profile(int32_t analysedWidth, int32_t analysedHeight, bool withCore) {
        size = VMRANALYSISSIZE{analysedWidth, analysedHeight};
        p.pAnalysisSize = &size;
        // iCoreStatus is left at 0 by the value initialisation above; a test that needs another
        // core status sets it afterwards.
        p.iNoiseStatus = p.iFBStatus = p.iRedEyeStatus = 1;
        if (withCore) {
            core = NeutralProfile(analysedWidth, analysedHeight);
            p.pCore = core.get();
        }
    }
};

// The second lowest byte of a result word is the core stage's status. Masking after the shift
// drops the sign bits of a negative word, so an error such as -1 reads as 255 and matches none of
// the statuses expected here.
int32_t CoreByte(int32_t word) {
    return (word >> 8) & 0xFF;
}

// The callback receives nothing but the percentage, so the checkpoint to cancel at has to travel
// through a global. At -1 it equals none of the checkpoints the tests use.
int32_t g_cancelAt = -1;
int32_t CancelAt(int32_t percent) {
    // Equality rather than >= makes the request at one checkpoint only: if the pipeline passes
    // over it, later checkpoints are not cancelled in its place.
    return percent == g_cancelAt ? 1 : 0;
}

// Without a core profile there is nothing to correct with, so the result depends on the status the
// analysis left. With one, the old status does not block another attempt, as the last row shows
// with 4 turning into 0.
TEST(ApplyStatuses, FailedAnalysisIsReportedNotOverwritten) {
    struct Case {
        int32_t status;
        bool withCore;
        int32_t reportedCore;
    };
    const Case cases[] = {
        {4, false, 4},  // analysis failed: kept
        {5, false, 5},  // image rejected: kept
        {2, false, 2},  // cancelled analysis: kept
        {6, false, 0},  // too small: reported as nothing done
        {1, false, 0},  // no core stage asked for
        {4, true, 0},   // a previous apply failed; this one corrects
    };
    VMRENGINE engine{nullptr, 1, 0};
    for (const Case& c : cases) {
        // Built anew for each row because the apply can write iCoreStatus, and a status left by
        // one row must not decide the next.
        Profile prof(32, 32, c.withCore);
        prof.p.iCoreStatus = c.status;
        Image img(32, 32, VMR_BGR24);
        const Image before = img;
        VMRPARAM param = DefaultParam();
        const int32_t word = PipelineApplyProfile(img.get(), &engine, &prof.p, &param, nullptr);
        EXPECT_EQ(CoreByte(word), c.reportedCore) << "status " << c.status;
        // The row with a core profile is corrected, so only the others must keep their bytes.
        if (!c.withCore) {
            EXPECT_EQ(img.data, before.data) << "status " << c.status;
        }
    }
}

// A cancel is honoured only while the image is untouched: -3 exactly when no byte changed,
// through the exported apply and the one-call correction of 8- and 16-bit images (the 16-bit
// path corrects an 8-bit copy and writes it back).
TEST(ApplyCheckpoints, CancelledExactlyWhenTheImageIsUntouched) {
    struct Path {
        const char* name;
        int32_t format;
        bool oneCall;
    };
    const Path paths[] = {
        {"VMR_Apply 8-bit", VMR_BGR24, false},
        {"VMR_AutoCorrect 8-bit", VMR_BGR24, true},
        {"VMR_AutoCorrect 16-bit", VMR_BGR48, true},
    };
    struct Case {
        int32_t cancelAt;
        bool cancelled;
    };
    const Case cases[] = {{1, true}, {26, true}, {51, false}, {76, false}, {100, false}};
    for (const Path& path : paths) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << path.name << ", cancel at " << c.cancelAt);
            Image img(48, 40, path.format, 5);
            const Image before = img;
            VMRPARAM param = DefaultParam();
            g_cancelAt = c.cancelAt;
            int32_t r;
            // The one-call path analyses the image itself and needs neither engine nor profile
            // from the caller; the exported apply is given a neutral profile of the image's own
            // size.
            if (path.oneCall) {
                r = VMR_AutoCorrect(img.get(), nullptr, &param, 0, nullptr, 0, CancelAt);
            } else {
                VMRENGINE engine{nullptr, 1, 0};
                Profile prof(48, 40, true);
                r = VMR_Apply(img.get(), &engine, &prof.p, &param, CancelAt);
            }
            // Reset before the checks so that the global does not carry a checkpoint into the next
            // case.
            g_cancelAt = -1;
            const bool untouched = img.data == before.data;
            // This ties the result to the bytes, whichever checkpoint was hit; the next check ties
            // it to the table. Together they catch both a cancel reported after a write and a
            // checkpoint whose side of the first write has changed.
            EXPECT_EQ(r == -3, untouched) << "result " << r;
            EXPECT_EQ(r == -3, c.cancelled) << "result " << r;
            if (!c.cancelled) {
                EXPECT_EQ(r, 0);
            }
        }
    }
}

// A refused allocation must leave the pixels alone and show up twice: as 4 in the core byte of the
// returned word and as 4 in the profile's own status, for 8-bit and 16-bit samples alike.
TEST(ApplyFailure, RefusedWorkBuffersReportTheCorrectionFailed) {
    VMRENGINE engine{nullptr, 1, 0};
    vmrtest::FakeHost host;
    host.refuse = true;
    for (int32_t format : {VMR_BGR24, VMR_RGB48}) {
        Profile prof(20, 12, true);
        Image img(20, 12, format);
        const Image before = img;
        VMRPARAM param = DefaultParam();
        // The stored record is process-wide state, so the refusing host is installed for this one
        // call and taken out before the checks. Left in place, it would reach later tests and
        // outlive the local host object.
        SetStoredFilterRecord(host.record());
        const int32_t word = PipelineApplyProfile(img.get(), &engine, &prof.p, &param, nullptr);
        SetStoredFilterRecord(nullptr);
        EXPECT_EQ(CoreByte(word), 4) << "format " << format;
        EXPECT_EQ(prof.p.iCoreStatus, 4) << "format " << format;
        EXPECT_EQ(img.data, before.data) << "format " << format;
    }
}

TEST(ApplyArguments, NullProfileEngineAndDisabledCore) {
    VMRENGINE engine{nullptr, 1, 0};
    Profile prof(16, 16, true);
    Image img(16, 16, VMR_BGR24);
    VMRPARAM param = DefaultParam();
    // The profile is missing here and the engine in the next call, each with its own code: -1 and
    // -2.
    EXPECT_EQ(PipelineApplyProfile(img.get(), &engine, nullptr, &param, nullptr), -1);
    EXPECT_EQ(PipelineApplyProfile(img.get(), nullptr, &prof.p, &param, nullptr), -2);
    const Image before = img;
    // Disabling the core stage is not an error. The call returns 0 although the profile has a core
    // to apply, and the strength of 33 must survive because no strength is resolved for a stage
    // that does not run.
    param.core.bEnabled = 0;
    param.core.iStrength = 33;
    EXPECT_EQ(PipelineApplyProfile(img.get(), &engine, &prof.p, &param, nullptr), 0);
    EXPECT_EQ(img.data, before.data);
    EXPECT_EQ(param.core.iStrength, 33);
}

// Calls the core step directly to see which source supplies the strength. Face strength needs
// automatic selection, face awareness and a face count above zero; without faces the table is
// used, and without automatic selection the caller's value stands.
TEST(ApplyStrength, FaceStrengthUncappedInterpolatedCapped) {
    struct Case {
        int32_t automatic, faceAware, faces, tintOn;
        int32_t expected;
    };
    // iFaceStrength[2][1] = 120, iAutoStrength row 2 = {40, 55, 60, 65, 70}, max 60.
    const Case cases[] = {
        {1, 1, 3, 1, 120},  // faces: the face strength as found, above iMaxStrength
        {1, 1, 0, 1, 50},   // no faces: 40 + (60 - 40) * 0.5
        {1, 0, 3, 0, 40},   // tint off: the neutral column
        {0, 1, 3, 1, 25},   // manual strength stays
    };
    for (const Case& c : cases) {
        auto core = NeutralProfile(16, 16);
        const int32_t row[5] = {40, 55, 60, 65, 70};
        // Only row 2 is replaced, the one eAggressiveness selects below. The other rows keep the
        // fixture's flat 50, which is also the expected result of the second case, so that case
        // alone would not expose a wrong row.
        std::memcpy(core->iAutoStrength[2], row, sizeof row);
        core->iFaceStrength[2][1] = 120;
        core->iFaceCount = c.faces;
        VMRPARAM param = DefaultParam();
        param.core.bUseAutomaticStrengthSelection = c.automatic;
        param.core.eAggressiveness = 2;
        param.core.eTintMode = 1;
        // Tint mode 1 runs from the neutral column, 40, to the third column, 60, so a scale of 0.5
        // gives 50. That is below iMaxStrength, so this case does not exercise the cap.
        param.core.fTintScale = 0.5f;
        param.core.iMaxStrength = 60;
        // An in-out value: it brings in the manual strength and returns the one used. 25 differs
        // from the results of the automatic cases, so an untouched value is easy to tell.
        int32_t strength = 25;
        Image img(16, 16, VMR_BGR24);
        EXPECT_EQ(
            PipelineApplyCore(img.plane(), core.get(), 1.0f, param.core, c.tintOn, c.faceAware, &strength),
            0);
        EXPECT_EQ(strength, c.expected) << c.automatic << c.faceAware << c.faces << c.tintOn;
    }
}

// Builds one picture in both channel orders, corrects each and compares them sample by sample with
// the first and third swapped. A path that took red for blue in one of the formats would break the
// match.
TEST(ApplyFormats, BgraAndRgbaTwinsMatchAndAlphaStays) {
    VMRENGINE engine{nullptr, 1, 0};
    struct Pair {
        int32_t bgra, rgba, sampleBytes;
    };
    for (const Pair& pair : {Pair{VMR_BGRA32, VMR_RGBA32, 1}, Pair{VMR_BGRA64, VMR_RGBA64, 2}}) {
        const int32_t sb = pair.sampleBytes;
        Image bgra(45, 31, pair.bgra, 9);
        // The copy starts with identical bytes; relabelling the format and swapping the samples
        // below then makes it the same picture in the other order. The alpha sample and the row
        // padding need no change.
        Image rgba = bgra;
        rgba.bmp.eFormat = pair.rgba;
        for (int32_t y = 0; y < 31; ++y)
            for (int32_t x = 0; x < 45; ++x) {
                uint8_t* px = rgba.data.data() + static_cast<size_t>(y) * rgba.bmp.iStride + 4 * sb * x;
                // Swaps whole samples and keeps the byte order inside each: with two-byte samples,
                // bytes 0 and 1 trade places with 4 and 5.
                for (int32_t b = 0; b < sb; ++b) std::swap(px[b], px[2 * sb + b]);
            }
        for (int32_t bias : {0, 1, 4}) {
            Image a = bgra, b = rgba;
            // Each run gets its own profile, since the apply can write statuses into it.
            Profile pa(45, 31, true), pb(45, 31, true);
            VMRPARAM param = DefaultParam();
            param.core.eBiasMode = bias;
            param.core.bSharpen = 1;
            // Copied before the first apply, which can write a resolved strength back into param;
            // copied later, the second run could start from different settings.
            VMRPARAM paramB = param;
            ASSERT_EQ(PipelineApplyProfile(a.get(), &engine, &pa.p, &param, nullptr), 0);
            ASSERT_EQ(PipelineApplyProfile(b.get(), &engine, &pb.p, &paramB, nullptr), 0);
            // Without this, two runs that both did nothing would pass the comparison below.
            EXPECT_NE(a.data, bgra.data) << "format " << pair.bgra << " bias " << bias;
            for (int32_t y = 0; y < 31; ++y)
                for (int32_t x = 0; x < 45; ++x) {
                    // Rows are stepped by iStride and not by 45 pixels, because the fixture adds
                    // four padding bytes to each row.
                    const size_t i = static_cast<size_t>(y) * a.bmp.iStride + 4 * sb * x;
                    for (int32_t k = 0; k < sb; ++k) {
                        // The first sample of one image is checked against the third of the other.
                        // Green is compared in place, and alpha of both results against the
                        // source, so a change made to alpha in both would still be caught.
                        ASSERT_EQ(a.data[i + k], b.data[i + 2 * sb + k])
                            << "format " << pair.bgra << " bias " << bias;
                        ASSERT_EQ(a.data[i + sb + k], b.data[i + sb + k]) << "format " << pair.bgra;
                        ASSERT_EQ(a.data[i + 2 * sb + k], b.data[i + k])
                            << "format " << pair.bgra << " bias " << bias;
                        ASSERT_EQ(a.data[i + 3 * sb + k], bgra.data[i + 3 * sb + k])
                            << "alpha, format " << pair.bgra;
                        ASSERT_EQ(b.data[i + 3 * sb + k], bgra.data[i + 3 * sb + k])
                            << "alpha, format " << pair.rgba;
                    }
                }
        }
    }
}

// The last argument is a blend from the untouched tile at 0 to the full correction at 100. Values
// outside that range must give exactly the bytes of the nearer end.
TEST(ApplyLocal, StrengthIsClampedAndBlends) {
    VMRENGINE engine{nullptr, 1, 0};
    for (int32_t format : {VMR_BGR24, VMR_BGRA32, VMR_RGB48, VMR_RGBA64}) {
        const Image source(30, 20, format, 4);
        // Starts from the source with a fresh profile and parameter block on each call, so results
        // at different strengths differ by the strength alone. Position 0, 0 with a full width of
        // 30 makes the tile the whole image.
        auto corrected = [&](int32_t strength) {
            Profile prof(30, 20, true);
            Image img = source;
            VMRPARAM param = DefaultParam();
            EXPECT_EQ(PipelineApplyProfileLocal(img.get(), 0, 0, 30, &engine, &prof.p, &param, strength), 0);
            return img.data;
        };
        const std::vector<uint8_t> full = corrected(100);
        EXPECT_NE(full, source.data) << "format " << format;
        EXPECT_EQ(corrected(150), full) << "format " << format;
        EXPECT_EQ(corrected(0), source.data) << "format " << format;
        EXPECT_EQ(corrected(-40), source.data)
            << "format " << format;  // not extrapolated into wrapped samples
        const std::vector<uint8_t> half = corrected(50);
        // Every sample of the half blend lies between the tile as it was and the fully
        // corrected one; the fourth sample of four-sample formats never moves.
        const bool sixteen = IsSixteenBit(format);
        const int32_t sampleBytes = sixteen ? 2 : 1;
        // For example, RGBA64 has 8 bytes a pixel and 2 a sample, giving 4 samples, while BGR24
        // gives 3 and so never reaches the alpha branch below.
        const int32_t samples = BytesPerPixel(format) / sampleBytes;
        auto sample = [&](const std::vector<uint8_t>& d, size_t at) {
            // Puts a sixteen-bit sample together low byte first. Comparing bytes separately would
            // not do: a blended low byte can lie outside its two ends while the whole sample lies
            // between them.
            return sixteen ? static_cast<int32_t>(d[at] | d[at + 1] << 8) : static_cast<int32_t>(d[at]);
        };
        for (int32_t y = 0; y < 20; ++y)
            for (int32_t x = 0; x < 30; ++x)
                for (int32_t c = 0; c < samples; ++c) {
                    const size_t at = static_cast<size_t>(y) * source.bmp.iStride +
                                      static_cast<size_t>((x * samples + c) * sampleBytes);
                    const int32_t was = sample(source.data, at), now = sample(half, at),
                                  fullValue = sample(full, at);
                    if (c == 3) {
                        ASSERT_EQ(now, was) << "alpha, format " << format;
                        continue;
                    }
                    // The correction may raise or lower a sample, so the smaller end is picked per
                    // sample instead of assuming the source is the darker one.
                    ASSERT_GE(now, std::min(was, fullValue)) << "format " << format;
                    ASSERT_LE(now, std::max(was, fullValue)) << "format " << format;
                }
    }
}

// Here the face strength wins even with automatic selection off, unlike in the core step called
// directly, where a manual value stays. The local apply also writes it back: the caller's 20
// becomes 77.
TEST(ApplyLocal, FaceStrengthReplacesTheManualOne) {
    VMRENGINE engine{nullptr, 1, 0};
    Profile prof(16, 16, true);
    prof.core->iFaceCount = 1;
    prof.core->iFaceStrength[1][1] = 77;
    Image img(16, 16, VMR_BGR24);
    VMRPARAM param = DefaultParam();
    param.core.bUseAutomaticStrengthSelection = 0;
    param.core.bUseFAE = 1;
    param.core.eAggressiveness = 1;
    param.core.eTintMode = 1;
    param.core.iStrength = 20;
    // The final 100 is the blend strength and is separate from param.core.iStrength, which is the
    // value being replaced.
    EXPECT_EQ(PipelineApplyProfileLocal(img.get(), 0, 0, 16, &engine, &prof.p, &param, 100), 0);
    EXPECT_EQ(param.core.iStrength, 77);
}

// A partial strength of 50 needs a copy of the tile as it was to blend with. When that copy cannot
// be allocated, the call must return 4 before writing a pixel.
TEST(ApplyLocal, TileCopyThatCannotBeHadFailsWithoutTouching) {
    VMRENGINE engine{nullptr, 1, 0};
    Profile prof(16, 16, true);
    std::vector<uint8_t> pixels(64, 9);
    // A stride and height whose product no allocator can satisfy; never read.
    VMRBITMAP tile{1, 1 << 22, INT32_MAX, VMR_BGR24, pixels.data()};
    VMRPARAM param = DefaultParam();
    EXPECT_EQ(PipelineApplyProfileLocal(&tile, 0, 0, 16, &engine, &prof.p, &param, 50), 4);
    EXPECT_EQ(pixels, std::vector<uint8_t>(64, 9));
}

// The full image width scales the detail map onto the tile; a width of zero or less has no
// scale, and a tile that does not lie inside the full width (or whose rows run past the int
// range) has no place in the map, so the call is refused before anything is read or written.
TEST(ApplyLocal, FullWidthOfZeroOrLessAndTilesOutsideTheImageAreRefusedUntouched) {
    struct Case {
        int32_t fullWidth;
        int32_t strength;
        int32_t result;
        // The defaults place the 60 by 40 tile well inside a 240 wide image, so rows about width
        // or strength can leave the position out. At left 180 the right edge is 180 + 60 = 240 and
        // passes; at 181 it is 241 and is refused.
        int32_t left = 30, top = 20;
    } cases[] = {
        {240, 100, 0},   {240, 50, 0}, {0, 100, -4},         {0, 50, -4},
        {-240, 100, -4}, {-1, 30, -4}, {INT32_MIN, 100, -4},
        {240, 100, 0, 180, 20},                  // the tile ends at the full width
        {240, 100, 0, 0, INT32_MAX - 40},        // its last row is the largest int
        {240, 100, -4, 181, 20},                 // one column past the full width
        {240, 100, -4, -1, 20},    {240, 100, -4, 30, -1},
        {INT32_MAX, 100, -4, INT32_MAX - 10, 20},  // left + width past the int range
        {240, 50, -4, 30, INT32_MAX - 10},         // top + height past the int range
        {240, 100, -4, INT32_MIN, INT32_MIN},
    };
    VMRENGINE engine{nullptr, 1, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "full width " << c.fullWidth << ", strength " << c.strength
                                          << ", at " << c.left << ", " << c.top);
        Profile prof(120, 90, true);
        Image tile(60, 40, VMR_BGR24, 3);
        const Image before = tile;
        VMRPARAM param = DefaultParam();
        // A marker value: a refused call that had already resolved a strength would have
        // overwritten it.
        param.core.iStrength = 37;
        // A copy by value of the record alone, so the comparison covers its statuses and pointers
        // but not the core profile it points to.
        const VMRPROFILE profileBefore = prof.p;
        EXPECT_EQ(VMR_ApplyLocal(tile.get(), c.left, c.top, c.fullWidth, 0, &engine, &prof.p, &param, c.strength),
                  c.result);
        if (c.result == 0) {
            // Accepted rows only have to show that something was corrected; how the strengths
            // blend is covered by the clamping test.
            EXPECT_NE(tile.data, before.data);
            continue;
        }
        EXPECT_EQ(tile.data, before.data);
        EXPECT_EQ(param.core.iStrength, 37);
        EXPECT_EQ(std::memcmp(&prof.p, &profileBefore, sizeof profileBefore), 0)
            << "the profile's statuses stay";
    }
}

int32_t CancelAtStart(int32_t percent) {
    return percent == 0 ? 1 : 0;
}

// Null and unsupported bitmaps are turned away with negative codes, a cancel at 0 percent with -3.
// An image that is too small is no error: it yields an ordinary status word and keeps its pixels.
TEST(AutoCorrect, ArgumentsAndCancelAtFirstCheckpoint) {
    Image img(64, 64, VMR_BGR24);
    const Image before = img;
    VMRPARAM param = DefaultParam();
    EXPECT_EQ(PipelineAutoCorrect(nullptr, nullptr, &param, 0, nullptr), -4);
    // Copies only the header, so bad shares its pixels with img, and the later comparison also
    // covers this refused call.
    VMRBITMAP bad = img.bmp;
    bad.eFormat = 8;
    EXPECT_EQ(PipelineAutoCorrect(&bad, nullptr, &param, 0, nullptr), -5);
    EXPECT_EQ(PipelineAutoCorrect(img.get(), nullptr, &param, 0, CancelAtStart), -3);
    EXPECT_EQ(img.data, before.data);
    Image small(31, 40, VMR_BGR24);
    const Image smallBefore = small;
    // The four stage statuses packed from the lowest byte up. The core byte is 0, in line with the
    // apply reporting a too-small analysis as nothing done.
    EXPECT_EQ(PipelineAutoCorrect(small.get(), nullptr, &param, 0, nullptr), 3 | 0 << 8 | 4 << 16 | 7 << 24);
    EXPECT_EQ(small.data, smallBefore.data);
}

// The correction runs on an 8-bit copy, so only the high byte of a colour sample can take a new
// value. The fixture's noise fills the low bytes too, so clearing them would be noticed.
TEST(AutoCorrect, SixteenBitImageChangesOnlyHighBytes) {
    Image img(80, 60, VMR_BGRA64, 21);
    const Image before = img;
    VMRPARAM param = DefaultParam();
    const int32_t r = PipelineAutoCorrect(img.get(), nullptr, &param, 0, nullptr);
    EXPECT_GE(r, 0);
    for (int32_t y = 0; y < 60; ++y)
        for (int32_t x = 0; x < 80; ++x) {
            const size_t i = static_cast<size_t>(y) * img.bmp.iStride + 8 * x;
            // In an 8-byte pixel, 0, 2 and 4 are the low bytes of the three colours, and 6 and 7
            // are the whole alpha sample. Bytes 1, 3 and 5 are left unchecked because they may
            // change.
            for (int s : {0, 2, 4, 6, 7}) ASSERT_EQ(img.data[i + s], before.data[i + s]) << x << "," << y;
        }
}

// The preset entry must be no more than filling a block with that preset and passing it on, so
// both the result words and the pixels have to match.
TEST(AutoCorrect, PresetMatchesTheFilledBlock) {
    Image a(72, 48, VMR_RGB24, 2);
    Image b = a;
    VMRPARAM param;
    FillPreset(&param, 4);
    const int32_t ra = PipelineAutoCorrect(a.get(), nullptr, &param, 0, nullptr);
    const int32_t rb = PipelineAutoCorrectPreset(b.get(), nullptr, 4, 0, nullptr);
    EXPECT_EQ(ra, rb);
    EXPECT_EQ(a.data, b.data);
}

// Both test pipelines take three-sample formats only: null gives -1 and a format with alpha gives
// -2. They also leave the caller's strength at 12 although automatic selection is on, unlike the
// local apply.
TEST(TestPipelines, FormatsAndStrength) {
    VMRPARAM param = DefaultParam();
    param.core.bUseAutomaticStrengthSelection = 1;
    param.core.iStrength = 12;
    Image bgra(40, 40, VMR_BGRA32);
    Image rgba64(40, 40, VMR_RGBA64);
    EXPECT_EQ(PipelineTest8(nullptr, &param), -1);
    EXPECT_EQ(PipelineTest8(bgra.get(), &param), -2);
    EXPECT_EQ(PipelineTest16(rgba64.get(), &param), -2);
    EXPECT_EQ(PipelineTest16(nullptr, &param), -1);
    Image bgr(48, 40, VMR_BGR24, 8);
    const Image before = bgr;
    EXPECT_EQ(PipelineTest8(bgr.get(), &param), 0);
    EXPECT_NE(bgr.data, before.data);
    EXPECT_EQ(param.core.iStrength, 12);
    Image rgb48(48, 40, VMR_RGB48, 8);
    EXPECT_EQ(PipelineTest16(rgb48.get(), &param), 0);
    EXPECT_EQ(param.core.iStrength, 12);
}

// ---- Analysis followed by apply on synthetic photographs ----

struct Means {
    double r, g, b;
    // A plain average with no weighting of the channels, which is enough to compare an image with
    // itself before and after.
    double luma() const { return (r + g + b) / 3.0; }
};
// Reads three bytes a pixel with blue first, so it is valid for BGR24 images only.
Means ChannelMeans(const Image& img) {
    double s[3] = {0, 0, 0};
    for (int32_t y = 0; y < img.bmp.iHeight; ++y)
        for (int32_t x = 0; x < img.bmp.iWidth; ++x)
            for (int c = 0; c < 3; ++c)
                s[c] += img.data[static_cast<size_t>(y) * img.bmp.iStride + 3 * x + c];
    // Widened before the multiplication, so a large image cannot overflow the int product.
    const double n = static_cast<double>(img.bmp.iWidth) * img.bmp.iHeight;
    return Means{s[2] / n, s[1] / n, s[0] / n};  // BGR24
}

// A scene of soft blobs and texture, scaled per channel (BGR24).
Image Scene(double red, double green, double blue) {
    Image img(256, 192, VMR_BGR24, 1);
    // The fixed seed gives each call the same texture, so scenes differ only by their channel
    // scales.
    std::mt19937 rng(17);
    for (int32_t y = 0; y < 192; ++y)
        for (int32_t x = 0; x < 256; ++x) {
            // One random draw a pixel is shared by the three channels, so the texture is grey and
            // adds no colour of its own. Together with hue the values stay within about 3 to 252,
            // so scales up to 1 do not run into the clamp.
            const double base =
                128 + 90 * std::sin(x * 0.05) * std::cos(y * 0.07) + static_cast<int>(rng() % 30) - 15;
            const double hue = 20 * std::sin(x * 0.013 + y * 0.021);
            // Hue is taken from blue and added to red, which shifts the colour while leaving the
            // sum of the three unscaled channels as it was.
            const double v[3] = {(base - hue) * blue, base * green, (base + hue) * red};
            for (int c = 0; c < 3; ++c)
                img.data[static_cast<size_t>(y) * img.bmp.iStride + 3 * x + c] =
                    static_cast<uint8_t>(std::clamp(v[c], 0.0, 255.0));
        }
    return img;
}

// The analysis as the engine runs it, with the pipeline's detail run in place.
int32_t AnalyseAndApply(Image* img, VMRPARAM* param) {
    VMRENGINE* engine = VMR_CreateEngine();
    VMRPROFILE* profile = CalcProfile(img->get(), nullptr, engine, VMR_FEATURE_CORE | VMR_FEATURE_NO_FACES,
                                      nullptr, nullptr, 0);
    EXPECT_NE(profile, nullptr);
    EXPECT_NE(profile->pCore, nullptr);
    // The checks above do not end the function, so this start value, which is none of the results
    // tested for here, makes the caller's own check fail when no core profile came back.
    int32_t r = -100;
    if (profile && profile->pCore) {
        WorkImage* work = CreateWorkImage(img->plane());
        const int32_t n = work->width * work->height;
        // One buffer holds three planes of n bytes each; the descriptor below points at offsets 0,
        // n and 2 * n, with a row step of the work width.
        std::vector<uint8_t> scratch(static_cast<size_t>(n) * 3);
        const PlaneImage planes{0, work->width,    work->height,       work->width,
                                1, scratch.data(), scratch.data() + n, scratch.data() + 2 * n};
        // Here a non-zero return is the success case, the reverse of the apply, where 0 is.
        EXPECT_NE(PipelineAnalysisCorrection8(planes, work, profile->pCore), 0);
        // The apply works from the image and the profile and is not given the work image, so that
        // can be freed first.
        FreeWorkImage(work);
        r = PipelineApplyProfile(img->get(), engine, profile, param, nullptr);
    }
    // The profile was made with this engine, so it is released while the engine still exists.
    ReleaseProfile(profile);
    VMR_DestroyEngine(engine);
    return r;
}

// Scaling by 0.35 brings the mean down to about 45. Asking for 10 levels more keeps rounding or a
// tiny change from passing as a correction.
TEST(AnalysisThenApply, UnderExposedImageGetsBrighter) {
    Image img = Scene(0.35, 0.35, 0.35);
    const Means before = ChannelMeans(img);
    VMRPARAM param = DefaultParam();
    EXPECT_EQ(AnalyseAndApply(&img, &param), 0);
    EXPECT_GT(ChannelMeans(img).luma(), before.luma() + 10.0);
}

TEST(AnalysisThenApply, ColourCastIsReduced) {
    Image img = Scene(1.0, 0.85, 0.6);
    const Means before = ChannelMeans(img);
    VMRPARAM param = DefaultParam();
    param.core.bAbnormalTintRemoval = 1;
    EXPECT_EQ(AnalyseAndApply(&img, &param), 0);
    const Means after = ChannelMeans(img);
    // The gap between red and blue is divided by the brightness, so making the image lighter or
    // darker does not count as removing the cast. A grey scene under these scales would start at
    // 0.4 / 0.817, about 0.49.
    EXPECT_LT(std::fabs(after.r - after.b) / after.luma(), std::fabs(before.r - before.b) / before.luma());
}

}  // namespace
}  // namespace vmr

namespace vmr {
namespace {

// The same photo corrected at both depths: every level path must land where the 8-bit
// one does (the 16-bit samples are the 8-bit ones times 256).
TEST(AnalysisThenApply, EightAndSixteenBitAgree) {
    Image img = Scene(0.9, 0.75, 0.6);
    VMRENGINE* engine = VMR_CreateEngine();
    VMRPROFILE* profile =
        CalcProfile(img.get(), nullptr, engine, VMR_FEATURE_CORE | VMR_FEATURE_NO_FACES, nullptr, nullptr, 0);
    ASSERT_NE(profile, nullptr);
    ASSERT_NE(profile->pCore, nullptr);
    struct Case {
        int32_t tint, vibrancy, contrast, bias;
    };
    const Case cases[] = {{0, 0, 1, 2}, {1, 0, 1, 2}, {0, 2, 1, 2}, {1, 2, 1, 2}, {1, 0, 0, 0}, {1, 2, 0, 0}};
    const int32_t w = img.bmp.iWidth, h = img.bmp.iHeight;
    for (const Case& c : cases) {
        // Builds a new block for each run, since an apply can write the strength it resolved back
        // into the one it is given.
        auto param = [&] {
            VMRPARAM p = DefaultParam();
            p.core.bAbnormalTintRemoval = c.tint;
            p.core.iVibrancy = c.vibrancy;
            p.core.bContrast = c.contrast;
            p.core.eBiasMode = c.bias;
            return p;
        };
        Image eight = img;
        // Rows are packed here with no padding, hence the stride of w * 6 bytes below, while the
        // 8-bit image keeps its padded stride. The two must be indexed differently.
        std::vector<uint16_t> wide(static_cast<size_t>(w) * h * 3);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w * 3; ++x)
                wide[static_cast<size_t>(y) * w * 3 + x] =
                    static_cast<uint16_t>(img.data[static_cast<size_t>(y) * img.bmp.iStride + x] << 8);
        VMRBITMAP sixteen{w, h, w * 6, VMR_BGR48, reinterpret_cast<uint8_t*>(wide.data())};
        VMRPARAM p8 = param(), p16 = param();
        ASSERT_EQ(PipelineApplyProfile(eight.get(), engine, profile, &p8, nullptr), 0);
        ASSERT_EQ(PipelineApplyProfile(&sixteen, engine, profile, &p16, nullptr), 0);
        double sum = 0.0;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w * 3; ++x)
                sum += std::abs(eight.data[static_cast<size_t>(y) * eight.bmp.iStride + x] -
                                (wide[static_cast<size_t>(y) * w * 3 + x] >> 8));
        // The limit is on the mean difference, in 8-bit levels, over all samples. Single samples
        // may differ by more where the two depths round differently.
        EXPECT_LT(sum / (static_cast<double>(w) * h * 3), 4.0)
            << "tint " << c.tint << " vibrancy " << c.vibrancy << " contrast " << c.contrast << " bias "
            << c.bias;
    }
    ReleaseProfile(profile);
    VMR_DestroyEngine(engine);
}

}  // namespace
}  // namespace vmr
