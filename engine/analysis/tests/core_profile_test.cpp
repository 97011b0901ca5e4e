// The analysis driver end to end: working copy, rejection rules, black offset, tint
// switch, face mode, silence on standard output, determinism across processor counts
// and thread failures.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <set>
#include <vector>

#include "analysis/analysis_passes.h"
#include "core/engine_memory.h"
#include "failing_host.h"
#include "test_images.h"
#include "vmsys/threads.h"

namespace {

using vmr_test::EmptyProfile;
using vmr_test::Image16;
using vmr_test::Image8;
using vmr_test::ProfilePtr;
using vmr_test::WorkPtr;

// The profile's bytes with the detail map pointer blanked and the map's contents
// appended, so two analyses can be compared byte for byte.
std::vector<uint8_t> ProfileBytes(const VMRCOREPROFILE& profile, size_t mapBytes) {
    // Without a detail map the result is the struct alone and mapBytes is ignored, so a profile
    // with a map and one without differ in length and compare unequal.
    const size_t mapped = profile.pDetailMap ? mapBytes : 0;
    std::vector<uint8_t> bytes(sizeof(VMRCOREPROFILE) + mapped);
    std::memcpy(bytes.data(), &profile, sizeof(VMRCOREPROFILE));
    void* const blank = nullptr;
    // The map's address differs from one allocation to the next even when its contents agree, so
    // it must not take part in the comparison. Only this pointer is blanked; the rest of the
    // struct is compared as it stands in memory.
    std::memcpy(bytes.data() + offsetof(VMRCOREPROFILE, pDetailMap), &blank, sizeof blank);
    if (mapped) std::memcpy(bytes.data() + sizeof(VMRCOREPROFILE), profile.pDetailMap, mapped);
    return bytes;
}

// Outcome of one analysis: either a profile, owned here and released with this object, or a
// failure code. The value -1 stands for success, because 0 is itself a failure code.
struct Analysis {
    ProfilePtr profile;
    int32_t failure = -1;
};

// Runs the 8-bit path from the caller's planes. The defaults are the ordinary run: statsOption 0,
// tint estimation on, face mode 1.
Analysis Analyse(Image8& image, int32_t statsOption = 0, int32_t tint = 1, int32_t faceMode = 1) {
    const vmr::CoreProfileResult r =
        vmr::BuildCoreProfileWithFaces(image.plane(), statsOption, tint, faceMode);
    Analysis a;
    a.profile.reset(r.profile);
    // The failure code is read only when there is no profile, so tests can compare against -1
    // whatever a successful result holds in that field.
    a.failure = r.profile ? -1 : r.failure;
    return a;
}

// A photo-like test card: a smooth gradient in three channels with a textured patch.
Image8 TestCard(int32_t w, int32_t h) {
    // Every channel stays inside 8 bits at any size: red ends below 220, green below 210 and blue
    // below 210 (60 + at most 49 + less than 100), so nothing is clipped or wrapped.
    Image8 image(w, h);
    image.fillWith([&](int32_t x, int32_t y, int* r, int* g, int* b) {
        *r = 20 + 200 * x / w;
        *g = 30 + 180 * y / h;
        *b = 60 + ((x * 7 + y * 13) % 50) + 100 * (x + y) / (w + h);
    });
    return image;
}

// Rows of 8-bit copies are padded to a multiple of four bytes: 1 pixel is 3 bytes and takes 4, 5
// pixels are 15 and take 16, 4 pixels are exactly 12. The 16-bit copy is not padded: 3 pixels of 6
// bytes give 18.
TEST(WorkImage, RowStrideAndChannelOrder) {
    struct Case {
        int32_t width;
        int32_t highDepth;
        int32_t stride;
    };
    for (const Case& c : {Case{1, 0, 4}, Case{5, 0, 16}, Case{4, 0, 12}, Case{3, 1, 18}}) {
        SCOPED_TRACE(testing::Message() << "width " << c.width << " depth " << c.highDepth);
        Image8 image8(c.width, 2);
        Image16 image16(c.width, 2);
        image8.fillWith([](int32_t x, int32_t y, int* r, int* g, int* b) {
            *r = 10 + x;
            *g = 100 + y;
            *b = 200 + x;
        });
        image16.fillWith([](int32_t x, int32_t y, int* r, int* g, int* b) {
            *r = 1000 + x;
            *g = 30000 + y;
            *b = 60000 + x;
        });
        WorkPtr work(vmr::CreateWorkImage(c.highDepth ? image16.plane() : image8.plane()));
        ASSERT_TRUE(work);
        EXPECT_EQ(work->rowStride, c.stride);
        EXPECT_EQ(work->width, c.width);
        EXPECT_EQ(work->height, 2);
        // The last pixel of the second row is checked because its address depends on the stride.
        // At width 5 it lies at 16 + 12 = 28; a copy packed without padding would have it at 27.
        const int32_t x = c.width - 1, y = 1;
        if (c.highDepth) {
            // The stride counts bytes, so the row offset is applied before the cast and the three
            // samples per pixel after it.
            const auto* p = reinterpret_cast<const uint16_t*>(work->pixels + y * work->rowStride) + 3 * x;
            EXPECT_EQ(p[0], 60000 + x);  // blue first
            EXPECT_EQ(p[1], 30000 + y);
            EXPECT_EQ(p[2], 1000 + x);
        } else {
            const uint8_t* p = work->pixels + y * work->rowStride + 3 * x;
            EXPECT_EQ(p[0], 200 + x);
            EXPECT_EQ(p[1], 100 + y);
            EXPECT_EQ(p[2], 10 + x);
        }
    }
}

TEST(WorkImage, CopiesASampledViewOfABgrxImage) {
    // A BGRA32 image seen every second pixel and row, as the engine builds the view.
    const int32_t w = 6, h = 4, stride = w * 4;
    std::vector<uint8_t> bgra(size_t(stride) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = bgra.data() + y * stride + x * 4;
            p[0] = uint8_t(x);       // blue
            p[1] = uint8_t(10 * y);  // green
            p[2] = uint8_t(100 + x + y);
            p[3] = 255;
        }
    // Width 3, height 2, a row step of 48 bytes (two rows of 24) and a pixel step of 8 bytes (two
    // pixels of 4). The channel pointers run red, green, blue, hence the descending offsets 2, 1,
    // 0 into a buffer that stores blue first.
    const vmr::PlaneImage view{0, 3, 2, stride * 2, 8, bgra.data() + 2, bgra.data() + 1, bgra.data()};
    WorkPtr work(vmr::CreateWorkImage(view));
    ASSERT_TRUE(work);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x) {
            // Pixel (x, y) of the copy comes from source pixel (2x, 2y). For (2, 1) that is (4,
            // 2), which holds blue 4, green 20 and red 106.
            const uint8_t* p = work->pixels + y * work->rowStride + 3 * x;
            EXPECT_EQ(p[0], 2 * x);
            EXPECT_EQ(p[1], 20 * y);
            EXPECT_EQ(p[2], 100 + 2 * x + 2 * y);
        }
}

// Grey levels in equal shares: `levels` busy bins of the max-channel histogram.
Image8 GreySteps(int levels) {
    Image8 image(64, 64);
    image.fillWith([&](int32_t x, int32_t y, int* r, int* g, int* b) {
        // Levels lie 20 apart from 40 upwards, so each fills a histogram bin of its own; nine
        // levels end at 200, still within 8 bits. Of the 4096 pixels each level gets 512 when
        // there are eight and at least 455 when there are nine.
        const int v = 40 + 20 * ((y * 64 + x) % levels);
        *r = *g = *b = v;
    });
    return image;
}

// A flat image is refused with code 2 under both options. Option 1 also refuses images with few
// busy bins; the pair of 8 and 9 levels pins that limit from both sides, and the 8-level image
// under option 0 shows that the limit belongs to option 1.
TEST(CoreProfile, RejectionRules) {
    struct Case {
        const char* name;
        Image8 image;
        int32_t statsOption;
        int32_t failure;  // -1: analysed
    };
    Image8 flat(48, 40);
    flat.fill(37, 37, 37);
    const Case cases[] = {
        {"every sample 37, statsOption 0", flat, 0, 2},
        {"every sample 37, statsOption 1", flat, 1, 2},
        {"8 busy bins, statsOption 1", GreySteps(8), 1, 2},
        {"8 busy bins, statsOption 0", GreySteps(8), 0, -1},
        {"9 busy bins, statsOption 1", GreySteps(9), 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases are const while Analyse takes a mutable reference, so each run works on its
        // own copy. That copy is also what the read-only check below inspects.
        Image8 image = c.image;
        const std::vector<uint8_t> before = image.bytes;
        Analysis a = Analyse(image, c.statsOption);
        EXPECT_EQ(a.failure, c.failure);
        EXPECT_EQ(a.profile != nullptr, c.failure < 0);
        EXPECT_EQ(image.bytes, before) << "the caller's pixels are only read";
    }
}

TEST(CoreProfile, BlackOffsetIsRemovedAndRestored) {
    // Heights that leave bands empty (3) or uneven (10) must still see every row.
    for (int32_t height : {3, 10, 33}) {
        SCOPED_TRACE(testing::Message() << "height " << height);
        Image8 image(21, height);
        image.fillWith([&](int32_t x, int32_t y, int* r, int* g, int* b) {
            *r = 12 + (x * 11 + y * 3) % 200;
            *g = 40 + (x * 5 + y * 17) % 180;
            *b = 30 + (x + y) % 90;
        });
        // The 8-bit analysis is called directly here, on a working copy the test holds, so that
        // the copy's pixels can be compared before and after. Going through Analyse would hide
        // them.
        WorkPtr work(vmr::CreateWorkImage(image.plane()));
        ASSERT_TRUE(work);
        const std::vector<uint8_t> before(work->pixels, work->pixels + size_t(work->rowStride) * height);
        ProfilePtr profile = EmptyProfile();
        const int32_t r = vmr::CalcImageBlobParamOrig8(work.get(), profile.get(), 0, 1);
        ASSERT_EQ(r, 0);
        // The offset is the smallest sample of all channels: red is 12 at pixel (0, 0), while
        // green starts at 40 and blue at 30.
        EXPECT_EQ(profile->iBlackOffset, 12);
        EXPECT_EQ(profile->iWidth, 21);
        EXPECT_EQ(profile->iHeight, height);
        // Whole rows are compared, padding included, so a restore that touches bytes past the last
        // pixel of a row would show up as well.
        EXPECT_EQ(std::vector<uint8_t>(work->pixels, work->pixels + before.size()), before);
        // Under 1000 pixels the white level is the brightest sample, counted from the offset.
        int brightest = 0;
        for (uint8_t v : image.bytes) brightest = v > brightest ? v : brightest;
        // All three heights pass this test, with 63, 210 and 693 pixels. At height 3 the brightest
        // sample is red 210 at x = 18, y = 0, so the white level is 210 - 12 = 198.
        if (21 * height < 1000) {
            EXPECT_EQ(profile->iWhiteLevel[0], brightest - 12);
        }
    }
}

// With tint estimation off, all four variants keep a gain of exactly 1, so the sets derived from
// them have nothing to differ by: sets 1 to 4 must repeat set 0 in white level, black-level table
// and automatic strengths.
TEST(CoreProfile, TintSwitchOffGivesNeutralGainsAndEqualSets) {
    Image8 photo = vmr_test::LoadChelsea();
    ASSERT_GT(photo.width, 0) << "fixture missing";
    Analysis a = Analyse(photo, 0, 0);
    ASSERT_TRUE(a.profile);
    const VMRCOREPROFILE& p = *a.profile;
    for (int v = 0; v < 4; ++v) {
        EXPECT_EQ(p.bAbnormalTint[v], 0);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(p.fTintGain[v][c], 1.0f);
    }
    for (int s = 1; s < 5; ++s) {
        EXPECT_EQ(p.iWhiteLevel[s], p.iWhiteLevel[0]);
        for (int k = 0; k <= 200; ++k) ASSERT_EQ(p.iBlackLevel[s][k], p.iBlackLevel[0][k]) << "set " << s;
        for (int r = 0; r < 6; ++r) EXPECT_EQ(p.iAutoStrength[r][s], p.iAutoStrength[r][0]);
    }
}

TEST(CoreProfile, PhotoProfileIsPlausible) {
    Image8 photo = vmr_test::LoadChelsea();
    ASSERT_GT(photo.width, 0) << "fixture missing";
    Analysis a = Analyse(photo);
    ASSERT_TRUE(a.profile);
    const VMRCOREPROFILE& p = *a.profile;
    EXPECT_EQ(p.iWidth, photo.width);
    EXPECT_EQ(p.iHeight, photo.height);
    EXPECT_LT(p.iBlackOffset, 40);
    EXPECT_GT(p.iWhiteLevel[0], 150);
    // Levels are counted after the black offset has been taken off, so the top of the scale is 255
    // minus that offset.
    EXPECT_LE(p.iWhiteLevel[0], 255 - p.iBlackOffset);
    // The 201 black levels may stay equal from one index to the next but never fall, and even the
    // last one must remain under the white level, or no range would be left to stretch.
    for (int k = 1; k <= 200; ++k) EXPECT_LE(p.iBlackLevel[0][k - 1], p.iBlackLevel[0][k]);
    EXPECT_LT(p.iBlackLevel[0][200], p.iWhiteLevel[0]);
    // Aiming higher needs more strength.
    EXPECT_LE(p.iAutoStrength[0][0], p.iAutoStrength[1][0]);
    EXPECT_LE(p.iAutoStrength[1][0], p.iAutoStrength[2][0]);
    EXPECT_LT(p.iLowClip, p.iHighClip);
    EXPECT_EQ(p.toneModel.windowLength, 9);
    for (int v = 0; v < 4; ++v)
        for (int c = 0; c < 3; ++c) {
            EXPECT_GT(p.fTintGain[v][c], 0.2f);
            EXPECT_LT(p.fTintGain[v][c], 5.0f);
        }
    // The pipeline's analysis run leaves a signed detail map (7 fraction bits, one value
    // per analysed pixel) whose low and high percentiles bracket zero: at most 1% of the
    // values lie below the low one, and the two hold the bulk of the photo's values.
    EXPECT_EQ(p.bDetailMapValid, 1);
    ASSERT_NE(p.pDetailMap, nullptr);
    EXPECT_LT(p.iDetailLow, 0);
    EXPECT_GT(p.iDetailHigh, 0);
    EXPECT_GE(p.iDetailLow, -255);
    EXPECT_LE(p.iDetailHigh, 255);
    // This path stores int16 values; the map left by BuildCoreProfileForTest holds floats, so the
    // element type has to follow the entry point that made the profile.
    const auto* map = static_cast<const int16_t*>(p.pDetailMap);
    const size_t pixels = size_t(p.iWidth) * p.iHeight;
    size_t below = 0, inside = 0;
    std::set<int32_t> levels;
    for (size_t i = 0; i < pixels; ++i) {
        // The shift drops the fraction and rounds towards minus infinity, giving whole levels
        // comparable with the bounds: 200 becomes 1 and -200 becomes -2.
        const int32_t v = map[i] >> 7;
        if (v < p.iDetailLow)
            ++below;
        else if (v <= p.iDetailHigh)
            ++inside;
        levels.insert(v);
    }
    EXPECT_GT(below, 0u);
    EXPECT_LE(below, pixels / 100);
    EXPECT_GE(inside, pixels * 90 / 100);
    // Some values must also lie above the high bound; otherwise that bound would merely be the
    // maximum and not a percentile.
    EXPECT_LT(below + inside, pixels);
    EXPECT_GT(levels.size(), 10u);
}

// The face image width tells whether the pass ran: it stays 0 in mode 0 and becomes the card's
// width of 300 in modes 1 and 2. The face list cannot tell, since the synthetic card yields no
// faces in any mode.
TEST(CoreProfile, FaceModeDecidesWhetherTheFacePassRuns) {
    struct Case {
        int32_t faceMode;
        int32_t faceImageWidth;
    };
    Image8 card = TestCard(300, 200);
    for (const Case& c : {Case{0, 0}, Case{1, 300}, Case{2, 300}}) {
        SCOPED_TRACE(testing::Message() << "faceMode " << c.faceMode);
        Analysis a = Analyse(card, 0, 1, c.faceMode);
        ASSERT_TRUE(a.profile);
        EXPECT_EQ(a.profile->pFaceList, nullptr);
        EXPECT_EQ(a.profile->iFaceCount, 0);
        EXPECT_EQ(a.profile->iFaceImageWidth, c.faceImageWidth);
        EXPECT_EQ(a.profile->toneModel.windowLength, 9) << "the tone model runs in every mode";
    }
}

// The 8-bit analysis writes its one line to standard output on every run; the 16-bit one
// writes nothing.
TEST(CoreProfile, EightBitAnalysisWritesItsLineToStandardOutput) {
    Image8 card = TestCard(64, 48);
    testing::internal::CaptureStdout();
    vmr::CoreProfileResult r = vmr::BuildCoreProfileWithFaces(card.plane(), 0, 1, 1);
    // The capture is ended before the first assertion that can leave the test, so standard output
    // is restored even if the analysis fails.
    const std::string eight = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r.profile);
    // The result is a raw pointer here, not held by a ProfilePtr, so it has to be released by hand
    // before r is reused for the 16-bit run.
    vmr::ReleaseCoreProfile(r.profile);
    EXPECT_EQ(eight, "CalcImageBlobParamOrig8 VECTORIZED\n");

    Image16 deep(64, 48);
    // The largest samples are 59700, 56700 and 53000, so the gradient fits 16 bits without
    // wrapping.
    deep.fillWith([](int32_t x, int32_t y, int* r, int* g, int* b) {
        *r = 3000 + x * 900;
        *g = 5000 + y * 1100;
        *b = 9000 + (x + y) * 400;
    });
    WorkPtr work(vmr::CreateWorkImage(deep.plane()));
    ASSERT_TRUE(work);
    testing::internal::CaptureStdout();
    r = vmr::BuildCoreProfile(work.get(), 0, 1);
    const std::string sixteen = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r.profile);
    vmr::ReleaseCoreProfile(r.profile);
    EXPECT_EQ(sixteen, "");
}

TEST(CoreProfile, SixteenBitAnalysis) {
    Image16 flat(40, 30);
    flat.fillWith([](int32_t, int32_t, int* r, int* g, int* b) { *r = *g = *b = 20000; });
    Image16 ramp(80, 60);
    ramp.fillWith([](int32_t x, int32_t y, int* r, int* g, int* b) {
        *r = 2000 + x * 700;
        *g = 3000 + y * 900;
        *b = 4000 + (x * 31 + y * 17) % 40000;
    });
    {
        SCOPED_TRACE("one value: failure 0, never a rejection code");
        WorkPtr work(vmr::CreateWorkImage(flat.plane()));
        for (int forTest = 0; forTest < 2; ++forTest) {
            // Both entry points are tried on the same working copy. The 8-bit path answers a flat
            // image with code 2; here the result is 0 from either call, even with statsOption 1.
            const vmr::CoreProfileResult r =
                forTest ? vmr::BuildCoreProfileForTest(work.get()) : vmr::BuildCoreProfile(work.get(), 1, 1);
            EXPECT_EQ(r.profile, nullptr);
            EXPECT_EQ(r.failure, 0);
        }
    }
    {
        SCOPED_TRACE("ramp: profile with a float detail map");
        WorkPtr work(vmr::CreateWorkImage(ramp.plane()));
        const vmr::CoreProfileResult r = vmr::BuildCoreProfileForTest(work.get());
        ASSERT_TRUE(r.profile);
        ProfilePtr p(r.profile);
        // Red is 2000 in the first column, below the minimum of green (3000) and blue (4000), so
        // it sets the offset.
        EXPECT_EQ(p->iBlackOffset, 2000);
        EXPECT_EQ(p->bDetailMapValid, 1);
        EXPECT_NE(p->pDetailMap, nullptr);
        EXPECT_GT(p->iWhiteLevel[0], 40000);
        EXPECT_LE(p->iWhiteLevel[0], 65280);
    }
}

TEST(CoreProfile, ReleaseFreesFacesAndDetailMap) {
    // The sanitizer build reports anything left behind.
    ProfilePtr profile = EmptyProfile();
    for (int i = 0; i < 3; ++i) {
        auto* face = static_cast<VMRFAEFACE*>(std::calloc(1, sizeof(VMRFAEFACE)));
        // Each node is pushed at the front, and the first one takes over the empty list's null as
        // its end marker, so a release that walks pNext stops after three nodes.
        face->pNext = profile->pFaceList;
        profile->pFaceList = face;
    }
    profile->iFaceCount = 3;
    profile->pDetailMap = vmr::AllocEngineBuffer(64);
    profile->bDetailMapValid = 1;
    // Ownership is given up before the call; passing get() instead would let the ProfilePtr
    // release the same profile a second time. The next call checks that null is accepted.
    vmr::ReleaseCoreProfile(profile.release());
    vmr::ReleaseCoreProfile(nullptr);
}

// Refuses the first buffer request, then the second, and so on, one per run. The loop ends when a
// run succeeds with fewer than n requests, meaning the refusal never came into play and every
// request has had its turn. The limit of 200 only stops a loop that would never get there.
TEST(CoreProfile, EveryRefusedBufferFailsCleanly) {
    Image8 card = TestCard(40, 30);
    const std::vector<uint8_t> before = card.bytes;
    vmr_test::FailingHost host;
    std::set<int32_t> failures;
    bool succeeded = false;
    for (int n = 1; n <= 200 && !succeeded; ++n) {
        SCOPED_TRACE(testing::Message() << "request " << n << " refused");
        // The counter restarts with every run, so failAt counts requests within that run alone.
        host.requests = 0;
        host.failAt = n;
        Analysis a = Analyse(card);
        if (a.profile) {
            // A refused log buffer of the tint estimation only neutralises that variant.
            succeeded = host.requests < n;
        } else {
            EXPECT_TRUE(a.failure == 0 || a.failure == 1) << a.failure;
            failures.insert(a.failure);
        }
        // A successful run still holds its detail map, so the profile has to go before the count
        // of outstanding buffers can be expected to reach zero.
        a.profile.reset();
        EXPECT_EQ(host.outstanding.load(), 0);
        EXPECT_EQ(card.bytes, before);
    }
    EXPECT_TRUE(succeeded);
    // Both codes must have turned up over the whole sweep, which shows that refusals reached both
    // failing stages and not just the first.
    EXPECT_EQ(failures, (std::set<int32_t>{0, 1}));
}

// The analysis bands its work the same way on any machine, and a band whose thread
// cannot be started is still counted.
class ThreadingDeterminism : public testing::Test {
protected:
    // These overrides outlive a single test, so they are cleared here, where they are reset even
    // when an assertion has ended the test early.
    void TearDown() override {
        vmsys::setProcessorCountOverride(0);
        vmsys::failNthThreadStart(0);
        vmsys::failAllThreadStarts(false);
    }

    // The profile with its int16 detail map.
    static std::vector<uint8_t> Run(Image8& image) {
        Analysis a = Analyse(image);
        EXPECT_TRUE(a.profile);
        if (!a.profile) return {};
        // The element size must match the map's type: int16 for this path, float for RunForTest.
        // Using float here would read past the end of the map.
        return ProfileBytes(*a.profile, size_t(a.profile->iWidth) * a.profile->iHeight * sizeof(int16_t));
    }
    static std::vector<uint8_t> RunForTest(Image8& image) {
        WorkPtr work(vmr::CreateWorkImage(image.plane()));
        ProfilePtr p(vmr::BuildCoreProfileForTest(work.get()).profile);
        EXPECT_TRUE(p);
        if (!p) return {};
        return ProfileBytes(*p, size_t(p->iWidth) * p->iHeight * sizeof(float));
    }
};

TEST_F(ThreadingDeterminism, ProcessorCountDoesNotChangeTheProfile) {
    Image8 photo = vmr_test::LoadChelsea();
    ASSERT_GT(photo.width, 0) << "fixture missing";
    // One processor gives the reference for both the pipeline run and the test run; the counts 2
    // and 8 must then reproduce it byte for byte, maps included.
    vmsys::setProcessorCountOverride(1);
    const std::vector<uint8_t> one = Run(photo);
    const std::vector<uint8_t> oneTest = RunForTest(photo);
    for (int count : {2, 8}) {
        SCOPED_TRACE(testing::Message() << count << " processors");
        vmsys::setProcessorCountOverride(count);
        EXPECT_TRUE(Run(photo) == one);
        EXPECT_TRUE(RunForTest(photo) == oneTest);
    }
}

TEST_F(ThreadingDeterminism, FailedThreadStartRunsTheBandInline) {
    Image8 photo = vmr_test::LoadChelsea();
    ASSERT_GT(photo.width, 0) << "fixture missing";
    // The counter of started threads only accumulates, so each run is measured as a difference
    // from the value before it.
    const std::uint64_t baselineBefore = vmsys::threadsStarted();
    const std::vector<uint8_t> baseline = Run(photo);
    const std::uint64_t starts = vmsys::threadsStarted() - baselineBefore;
    // Without any thread start the loop below would have no passes and the test would prove
    // nothing.
    ASSERT_GT(starts, 0u);
    // Whichever start fails, that one band runs in the calling thread: every other band
    // still gets its thread and the profile is the same.
    for (std::uint64_t n = 1; n <= starts; ++n) {
        SCOPED_TRACE(testing::Message() << "start " << n << " of " << starts << " fails");
        const std::uint64_t startedBefore = vmsys::threadsStarted();
        vmsys::failNthThreadStart(static_cast<int>(n));
        EXPECT_TRUE(Run(photo) == baseline);
        vmsys::failNthThreadStart(0);
        // Exactly one start fewer than the baseline: the failed one is neither counted nor tried
        // again, and it does not keep later bands from getting their threads.
        EXPECT_EQ(vmsys::threadsStarted() - startedBefore, starts - 1);
    }
    SCOPED_TRACE("no thread starts at all");
    vmsys::failAllThreadStarts(true);
    const std::uint64_t startedBefore = vmsys::threadsStarted();
    EXPECT_TRUE(Run(photo) == baseline);
    // An unchanged counter confirms that every band ran in the calling thread, while the profile
    // still equals the threaded one.
    EXPECT_EQ(vmsys::threadsStarted(), startedBefore);
}

}  // namespace
