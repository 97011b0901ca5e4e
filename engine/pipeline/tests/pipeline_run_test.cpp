// Whole runs of the 8-bit and 16-bit pipelines on small generated images.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/engine_memory.h"
#include "pipeline_fixtures.h"
#include "vmsys/threads.h"

namespace vmr {
namespace {

using pipetest::Image;
using pipetest::NeutralProfile;

// A job with every optional stage off: level path without tint, no colour stage.
CorrectionJob PlainJob(const PlaneImage* plane, VMRCOREPROFILE* profile, int32_t* strength) {
    // Value-initialisation zeroes the fields not assigned below, so a test turns a stage on by
    // setting its own flag on the returned job. The job keeps the plane, profile and strength as
    // pointers, so all three must outlive the run.
    CorrectionJob j{};
    j.pImage = plane;
    j.pProfile = profile;
    j.fMapScale = 1.0f;
    j.iTilesPerSide = 1;
    j.eTintMode = 1;
    j.fTintScale = 1.0f;
    j.bVibrancy = 1;
    j.iVibrancy = 2;
    j.iBlackEnhancement = 12;
    j.eAggressiveness = 1;
    j.iMaxStrength = 100;
    j.pStrength = strength;
    j.fSharpenScale = 1.0f;
    j.iCurveType = 2;
    j.eBiasMode = 4;
    j.fBiasScale = 1.0f;
    return j;
}

TEST(CorrectPixels8, LevelPathMapsEverySampleThroughTheTable) {
    struct Case {
        int32_t blackOffset, black, white, dynamicRange;
    };
    // The last two cases put white at black and below it, where there is no positive range to
    // stretch. The expected table gets its gain from the same StretchGain1000 call, so the test
    // pins agreement with that function and not a particular number.
    const Case cases[] = {{0, 10, 255, 0}, {2, 10, 240, 1}, {0, 0, 255, 1}, {0, 50, 50, 1}, {0, 60, 40, 1}};
    for (const Case& c : cases) {
        auto profile = NeutralProfile();
        profile->iBlackOffset = c.blackOffset;
        profile->iBlackLevel[0][2] = c.black;
        // All white levels get the same value, so the result does not depend on which one the run
        // reads.
        for (int32_t& w : profile->iWhiteLevel) w = c.white;
        Image img(37, 5, VMR_BGR24);
        // The correction works in place through the plane's pointers into img, so the input has to
        // be copied before the run.
        const Image before = img;
        const PlaneImage plane = img.plane();
        int32_t strength = 50;
        CorrectionJob job = PlainJob(&plane, profile.get(), &strength);
        job.bDynamicRange = c.dynamicRange;
        ASSERT_NE(CorrectPixels8(job), 0);
        int16_t table[256];
        // Gains are in thousandths: without the dynamic range stretch the gain is 1000, a factor
        // of one, whatever the white level says.
        BuildLevelTable8(table, c.blackOffset, c.black,
                         c.dynamicRange ? StretchGain1000(c.white, c.black, 255) : 1000);
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 37 * 3; ++x) {
                // Rows are found by stride, because 37 pixels of 3 bytes take 111 bytes and a row
                // may be padded beyond that.
                const size_t i = static_cast<size_t>(y) * img.bmp.iStride + x;
                ASSERT_EQ(img.data[i], table[before.data[i]]) << "black " << c.black << " white " << c.white;
            }
    }
}

TEST(CorrectPixels8, ToneModelPathWithoutSwitchesLeavesPixels) {
    auto profile = NeutralProfile();
    Image img(20, 6, VMR_RGB24);
    const Image before = img;
    const PlaneImage plane = img.plane();
    int32_t strength = 50;
    CorrectionJob job = PlainJob(&plane, profile.get(), &strength);
    // PlainJob sets these two to 2 and 1, so both must be cleared to leave the level path.
    job.iVibrancy = 0;
    job.bVibrancy = 0;
    job.bDynamicRange = 0;
    ASSERT_NE(CorrectPixels8(job), 0);
    // The whole buffer is compared, so a write into row padding would fail too.
    EXPECT_EQ(img.data, before.data);
}

TEST(CorrectPixels8, BlackStaysBlackInRatioColourMode) {
    auto profile = NeutralProfile();
    Image img(40, 3, VMR_BGRA32);
    std::fill(img.data.begin(), img.data.end(), 0);
    // Alpha gets a value unlike the zero colour bytes, so a stage that writes the fourth byte or
    // mixes it into the colour shows up.
    for (size_t i = 3; i < img.data.size(); i += 4) img.data[i] = 77;
    const PlaneImage plane = img.plane();
    int32_t strength = 80;
    CorrectionJob job = PlainJob(&plane, profile.get(), &strength);
    // A black pixel has a maximum of zero, which leaves the ratio without a divisor. The result
    // has to be zero again, not a value made from 0 / 0.
    job.eBiasMode = 0;
    job.bSharpen = 1;
    ASSERT_NE(CorrectPixels8(job), 0);
    for (size_t i = 0; i < img.data.size(); ++i) EXPECT_EQ(img.data[i], (i % 4 == 3) ? 77 : 0) << i;
}

TEST(CorrectPixels8, AutomaticStrengthIsWrittenBackCapped) {
    auto profile = NeutralProfile();
    // The whole row gets 90, so the expected strength does not depend on which entry the run
    // picks.
    for (int32_t& s : profile->iAutoStrength[1]) s = 90;
    Image img(8, 8, VMR_BGR24);
    const PlaneImage plane = img.plane();
    int32_t strength = 0;
    CorrectionJob job = PlainJob(&plane, profile.get(), &strength);
    job.bUseAutomaticStrengthSelection = 1;
    job.iMaxStrength = 70;
    ASSERT_NE(CorrectPixels8(job), 0);
    // The profile offers 90 and the job allows 70, so 70 is stored. The variable started at 0,
    // which shows that the run wrote through pStrength.
    EXPECT_EQ(strength, 70);
}

TEST(CorrectPixels16, LevelsClampAtSixteenBitFullScale) {
    struct Case {
        int32_t tint;
        float gain0;
    };
    // In the second case channel 0 is also multiplied by 1.6, which would take 65535 to about
    // 104856. The result must still be the same ceiling in all three channels.
    const Case cases[] = {{0, 1.0f}, {1, 1.6f}};
    for (const Case& c : cases) {
        auto profile = NeutralProfile();
        profile->iBlackLevel[0][2] = 0;
        for (int32_t& w : profile->iWhiteLevel) w = 200;  // stretches 200 * 256 to 65280
        profile->bAbnormalTint[1] = c.tint;
        profile->fTintGain[1][0] = c.gain0;
        Image img(9, 4, VMR_RGB48);
        // Both bytes of a sample are 0xFF, so the fill is right in either byte order.
        for (size_t i = 0; i + 1 < img.data.size(); i += 2) {
            img.data[i] = 0xFF;
            img.data[i + 1] = 0xFF;  // 65535
        }
        const PlaneImage plane = img.plane();
        int32_t strength = 50;
        CorrectionJob job = PlainJob(&plane, profile.get(), &strength);
        // The stretch is 255 / 200 = 1.275, which would take 65535 to about 83557. The clamp
        // brings it down to 65280, which is 255 * 256 and not 65535.
        job.bDynamicRange = 1;
        job.bAbnormalTintRemoval = c.tint;
        ASSERT_NE(CorrectPixels16(job), 0);
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 9 * 3; ++x) {
                uint16_t v;
                // x counts samples, hence 2 * x bytes. Copying the two bytes out avoids reading a
                // byte buffer through a uint16_t pointer.
                std::memcpy(&v, img.data.data() + static_cast<size_t>(y) * img.bmp.iStride + 2 * x, 2);
                EXPECT_EQ(v, 65280) << "tint " << c.tint << " sample " << x;
            }
    }
}

TEST(CorrectPixels16, BlackStaysBlackAndAlphaStays) {
    auto profile = NeutralProfile();
    Image img(5, 5, VMR_BGRA64);
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 5; ++x) {
            uint8_t* p = img.data.data() + static_cast<size_t>(y) * img.bmp.iStride + 8 * x;
            // Six bytes cover the three 16-bit colour samples, and the next two hold alpha, 0x1234
            // in little-endian order.
            std::fill(p, p + 6, 0);
            p[6] = 0x34;
            p[7] = 0x12;
        }
    const Image before = img;
    const PlaneImage plane = img.plane();
    int32_t strength = 80;
    CorrectionJob job = PlainJob(&plane, profile.get(), &strength);
    job.eBiasMode = 0;
    job.bSharpen = 1;
    job.bDynamicRange = 1;
    ASSERT_NE(CorrectPixels16(job), 0);
    EXPECT_EQ(img.data, before.data);
}

// The sharpening amount follows the full image (region times tiles per side), not the
// region: 100 x 100 pixels alone get 0.1, the same region of a 3000 x 3000 image 1.0.
TEST(CorrectPixels8, SharpeningStrengthCountsTheFullImage) {
    auto profile = NeutralProfile();
    const Image source(100, 100, VMR_BGR24, 6);
    // Each call corrects a fresh copy of source, so the runs differ in tile count and sharpening
    // scale alone.
    auto run = [&](int32_t tiles, float scale) {
        Image img = source;
        const PlaneImage plane = img.plane();
        int32_t strength = 50;
        CorrectionJob job = PlainJob(&plane, profile.get(), &strength);
        job.bSharpen = 1;
        job.fSharpenScale = scale;
        job.eBiasMode = 0;
        job.iTilesPerSide = tiles;
        EXPECT_NE(CorrectPixels8(job), 0);
        return img.data;
    };
    const std::vector<uint8_t> fullImage = run(30, 1.0f);
    // One tile gives 0.1, and the scale of 10 lifts it to the 1.0 that 30 tiles of 100 pixels
    // reach. The unequal check below shows that the amount really changes the pixels.
    EXPECT_EQ(fullImage, run(1, 10.0f));
    EXPECT_NE(fullImage, run(1, 1.0f));
}

// The analysis run over a work image, as the analysis calls it.
struct AnalysisRun {
    // Owned by this struct: the constructor creates it and the destructor frees it, so an
    // AnalysisRun must not be copied.
    WorkImage* work = nullptr;
    std::vector<uint8_t> scratch;
    PlaneImage planes{};
    explicit AnalysisRun(const Image& img) {
        work = CreateWorkImage(img.plane());
        const int32_t n = work->width * work->height;
        scratch.resize(static_cast<size_t>(n) * 3);
        // Three planes of n bytes lie back to back in scratch. A 96 by 64 work image has n = 6144
        // and planes at 0, 6144 and 12288. The pointers are taken after the resize, and scratch
        // must not grow afterwards.
        planes = PlaneImage{0, work->width,    work->height,       work->width,
                            1, scratch.data(), scratch.data() + n, scratch.data() + 2 * n};
    }
    ~AnalysisRun() { FreeWorkImage(work); }
};

std::vector<int16_t> DetailMapOf(const VMRCOREPROFILE& p) {
    // The profile must already hold a map of iWidth * iHeight values. The copy stays valid after
    // the profile is gone.
    const auto* m = static_cast<const int16_t*>(p.pDetailMap);
    return std::vector<int16_t>(m, m + static_cast<size_t>(p.iWidth) * p.iHeight);
}

TEST(AnalysisCorrection8, StoresADetailMapWithOrderedPercentiles) {
    Image img(96, 64, VMR_BGR24, 3);
    auto profile = NeutralProfile(96, 64);
    AnalysisRun run(img);
    ASSERT_NE(PipelineAnalysisCorrection8(run.planes, run.work, profile.get()), 0);
    EXPECT_EQ(profile->bDetailMapValid, 1);
    ASSERT_NE(profile->pDetailMap, nullptr);
    EXPECT_LT(profile->iDetailLow, profile->iDetailHigh);
    const std::vector<int16_t> map = DetailMapOf(*profile);
    // A non-zero value tells a computed map from one that was merely allocated and cleared.
    EXPECT_TRUE(std::any_of(map.begin(), map.end(), [](int16_t v) { return v != 0; }));
}

// Processor counts change how the smoothing passes are banded, never the result.
TEST(ProcessorCounts, AnalysisAndApplyAreByteIdentical) {
    // Neither 150 nor 101 divides by 8, so eight bands cannot all be the same size in either
    // direction.
    const Image source(150, 101, VMR_BGR24, 11);
    std::vector<std::vector<int16_t>> maps;
    std::vector<std::vector<uint8_t>> outputs;
    for (int processors : {1, 2, 8}) {
        vmsys::setProcessorCountOverride(processors);
        auto profile = NeutralProfile(150, 101);
        {
            // The inner scope frees the work image and scratch planes before the apply step, which
            // then has just the profile to work from.
            AnalysisRun run(source);
            ASSERT_NE(PipelineAnalysisCorrection8(run.planes, run.work, profile.get()), 0);
        }
        maps.push_back(DetailMapOf(*profile));
        Image img = source;
        VMRPARAM param = pipetest::DefaultParam();
        param.core.bSharpen = 1;
        int32_t strength = param.core.iStrength;
        // Success is 0 here, while the analysis and CorrectPixels calls report it as non-zero.
        ASSERT_EQ(PipelineApplyCore(img.plane(), profile.get(), 1.0f, param.core, 1, 0, &strength), 0);
        outputs.push_back(img.data);
    }
    // Zero ends the override, so later tests do not run with a forced processor count.
    vmsys::setProcessorCountOverride(0);
    EXPECT_EQ(maps[0], maps[1]);
    EXPECT_EQ(maps[0], maps[2]);
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(outputs[0], outputs[2]);
    // If the correction did nothing, the comparisons above would hold trivially, so the output
    // must differ from the source.
    EXPECT_NE(outputs[0], source.data);
}

// A thread that cannot be started runs its band or quadrant on the waiting thread.
TEST(ThreadStartFailure, PassesCompleteWithTheSameResult) {
    const Image source(64, 40, VMR_BGR24, 5);
    auto run = [&](bool failThreads, std::vector<int16_t>* map) {
        auto profile = NeutralProfile(64, 40);
        // The switch covers both the analysis and the apply step, and it is cleared before the
        // lambda returns so that it does not reach other tests.
        vmsys::failAllThreadStarts(failThreads);
        Image img = source;
        {
            AnalysisRun a(source);
            // EXPECT is used because ASSERT returns without a value, which this lambda cannot do.
            // A failure here also still reaches the line that clears the switch.
            EXPECT_NE(PipelineAnalysisCorrection8(a.planes, a.work, profile.get()), 0);
        }
        VMRPARAM param = pipetest::DefaultParam();
        int32_t strength = param.core.iStrength;
        EXPECT_EQ(PipelineApplyCore(img.plane(), profile.get(), 1.0f, param.core, 1, 0, &strength), 0);
        vmsys::failAllThreadStarts(false);
        *map = DetailMapOf(*profile);
        return img.data;
    };
    std::vector<int16_t> mapThreads, mapInline;
    const std::vector<uint8_t> threaded = run(false, &mapThreads);
    const std::vector<uint8_t> inlined = run(true, &mapInline);
    EXPECT_EQ(threaded, inlined);
    EXPECT_EQ(mapThreads, mapInline);
}

}  // namespace
}  // namespace vmr
