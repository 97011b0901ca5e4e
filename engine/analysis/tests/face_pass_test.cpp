// The face pass: detection copies, packing for the detector, the face measurements, the
// face-derived strengths, and faces found in drawn images end to end.
#include "analysis/face_pass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "analysis/analysis_passes.h"
#include "analysis/core_profile.h"
#include "cascade_support.h"
#include "core/pixel_kernels.h"
#include "test_images.h"

namespace {

using vmr::PlaneImage;
using vmr_test::Image8;

struct Copy {
    PlaneImage plane{};
    ~Copy() { vmr::FreeDetectionCopy(&plane); }
    const uint8_t* at(int x, int y) const {
        return plane.channel2 + static_cast<size_t>(y) * plane.rowStride + static_cast<size_t>(x) * 3;
    }
};

struct Profile {
    VMRCOREPROFILE* p = static_cast<VMRCOREPROFILE*>(std::calloc(1, sizeof(VMRCOREPROFILE)));
    ~Profile() { vmr::ReleaseCoreProfile(p); }
    int listLength() const {
        int n = 0;
        for (const VMRFAEFACE* f = p->pFaceList; f; f = f->pNext) ++n;
        return n;
    }
};

// A colour image whose red, green and blue samples encode the pixel position.
Image8 positionImage(int w, int h) {
    Image8 img(w, h);
    img.fillWith([](int32_t x, int32_t y, int* r, int* g, int* b) {
        *r = x & 0xFF;
        *g = y & 0xFF;
        *b = (x + y) & 0xFF;
    });
    return img;
}

// The detector's packed samples of one pixel, written out from the formulas.
int Y(int r, int g, int b) {
    return ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
}
int Cb(int r, int g, int b) {
    return (((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128) & 0xFF;
}
int Cr(int r, int g, int b) {
    return (((112 * r - 94 * g - 18 * b + 128) >> 8) + 128) & 0xFF;
}

TEST(DetectionCopy, SizeFollowsTheLongerSide) {
    struct Case {
        int width, height, fast;
        int copyWidth, copyHeight, step;  // step 1: full-size copy
    } cases[] = {
        {4000, 3000, 0, 1333, 999, 3}, {4000, 3000, 1, 333, 249, 12},  {1000, 800, 1, 333, 266, 3},
        {1500, 3000, 0, 750, 1500, 2}, {2048, 1536, 0, 2048, 1536, 1}, {640, 480, 1, 640, 480, 1},
        {641, 480, 1, 320, 239, 2},    {300, 2049, 0, 149, 1024, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << (c.fast ? " fast" : ""));
        Image8 img = positionImage(c.width, c.height);
        Copy copy;
        ASSERT_EQ(vmr::MakeDetectionCopy(img.plane(), c.fast, &copy.plane), 1);
        EXPECT_EQ(copy.plane.width, c.copyWidth);
        EXPECT_EQ(copy.plane.height, c.copyHeight);
        EXPECT_EQ(copy.plane.pixelStep, 3);
        EXPECT_EQ(copy.plane.rowStride, ((c.copyWidth * 24 + 31) / 32) * 4);
        EXPECT_EQ(copy.plane.channel0, copy.plane.channel2 + 2);
        EXPECT_EQ(copy.plane.channel1, copy.plane.channel2 + 1);
        // Pixel (x, y) is source pixel (x * step, y * step), stored blue, green, red.
        const int xs[] = {0, 1, c.copyWidth - 1}, ys[] = {0, c.copyHeight / 2, c.copyHeight - 1};
        for (int x : xs)
            for (int y : ys) {
                const uint8_t* p = copy.at(x, y);
                const int sx = x * c.step, sy = y * c.step;
                EXPECT_EQ(p[2], sx & 0xFF) << x << "," << y;
                EXPECT_EQ(p[1], sy & 0xFF) << x << "," << y;
                EXPECT_EQ(p[0], (sx + sy) & 0xFF) << x << "," << y;
            }
    }
}

TEST(DetectionCopy, PackedForTheDetector) {
    // Three pixels a row: the pair writes Cb of the first, its Y, Cr of the second, its Y; the
    // odd last pixel writes its Cb and Y only. Rows become 2 x width bytes from the start.
    Image8 img(3, 2);
    const int colours[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            img.set(x, y, colours[(x + y) % 3][0], colours[(x + y) % 3][1], colours[(x + y) % 3][2]);
    Copy copy;
    ASSERT_EQ(vmr::CopyForDetection(img.plane(), &copy.plane), 1);
    vmr::PackForDetector(&copy.plane);
    const uint8_t* out = copy.plane.channel2;
    for (int y = 0; y < 2; ++y) {
        const int* p0 = colours[y % 3];
        const int* p1 = colours[(1 + y) % 3];
        const int* p2 = colours[(2 + y) % 3];
        const int expected[6] = {Cb(p0[0], p0[1], p0[2]), Y(p0[0], p0[1], p0[2]),  Cr(p1[0], p1[1], p1[2]),
                                 Y(p1[0], p1[1], p1[2]),  Cb(p2[0], p2[1], p2[2]), Y(p2[0], p2[1], p2[2])};
        for (int i = 0; i < 6; ++i) EXPECT_EQ(out[y * 6 + i], expected[i]) << "row " << y << " byte " << i;
    }
    // Pure red: Y 82, Cb 90, Cr 240 (the usual studio-range values).
    EXPECT_EQ(out[0], 90);
    EXPECT_EQ(out[1], 82);
}

TEST(DetectionCopy, EverySourceLayoutGivesTheSamePixels) {
    // The same picture as blue-first 3-byte pixels, blue-first 4-byte pixels, red-first
    // pixels and every third pixel of a larger row (the analysed view of a photo), full size
    // and reduced: each copy holds source pixel (x * k, y * k) as blue, green, red.
    const int w = 37, h = 11;
    auto sample = [](int x, int y, int c) {
        return static_cast<uint8_t>((x * 29 + y * 71 + c * 101) & 0xFF);
    };
    struct Layout {
        const char* what;
        int pixelBytes, spacing;  // spacing: source pixels per picture pixel
        bool redFirst;
    } layouts[] = {{"blue first, 3 bytes", 3, 1, false},
                   {"blue first, 4 bytes", 4, 1, false},
                   {"red first, 3 bytes", 3, 1, true},
                   {"every third of 3-byte pixels", 3, 3, false},
                   {"every third of 4-byte pixels", 4, 3, false}};
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.what);
        const int rowStride = w * l.spacing * l.pixelBytes + 5;
        std::vector<uint8_t> pixels(static_cast<size_t>(rowStride) * h * l.spacing, 0xEE);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* p = pixels.data() + static_cast<size_t>(y) * l.spacing * rowStride +
                             static_cast<size_t>(x) * l.spacing * l.pixelBytes;
                p[l.redFirst ? 2 : 0] = sample(x, y, 0);  // blue
                p[1] = sample(x, y, 1);                   // green
                p[l.redFirst ? 0 : 2] = sample(x, y, 2);  // red
            }
        PlaneImage source{};
        source.width = w;
        source.height = h;
        source.rowStride = rowStride * l.spacing;
        source.pixelStep = l.pixelBytes * l.spacing;
        source.channel0 = pixels.data() + (l.redFirst ? 0 : 2);
        source.channel1 = pixels.data() + 1;
        source.channel2 = pixels.data() + (l.redFirst ? 2 : 0);
        for (int k : {1, 2}) {
            Copy copy;
            // A target of half the longer side reduces by 2.
            ASSERT_EQ(k == 1 ? vmr::CopyForDetection(source, &copy.plane)
                             : vmr::DownscaleForDetection(source, &copy.plane, w / 2),
                      1);
            ASSERT_EQ(copy.plane.width, w / k);
            for (int y = 0; y < copy.plane.height; ++y)
                for (int x = 0; x < copy.plane.width; ++x)
                    for (int c = 0; c < 3; ++c)
                        ASSERT_EQ(copy.at(x, y)[c], sample(x * k, y * k, c))
                            << "k " << k << " at " << x << "," << y << " channel " << c;
        }
    }
}

TEST(DetectionCopy, PackingIsTheSameOnEveryKernelLevel) {
    // Widths around the sixteen-pixel blocks, odd and even, with random pixels and every
    // corner of the colour cube (the sums' extremes), against the formulas sample by sample.
    std::mt19937 rng(7);
    for (int level : vmr::AvailablePixelKernelLevels()) {
        vmr::ScopedPixelKernelLevel forced(level);
        for (int w : {1, 2, 15, 16, 17, 31, 32, 33, 47, 64, 71}) {
            SCOPED_TRACE(::testing::Message() << vmr::PixelKernelLevelName(level) << " width " << w);
            const int h = 3;
            Image8 img(w, h);
            std::vector<int> rgb(static_cast<size_t>(w) * h * 3);
            for (int i = 0; i < w * h; ++i)
                for (int c = 0; c < 3; ++c)
                    rgb[3 * i + c] = i < 8 ? ((i >> c) & 1) * 255 : static_cast<int>(rng() & 0xFF);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const int* p = &rgb[3 * (static_cast<size_t>(y) * w + x)];
                    img.set(x, y, p[0], p[1], p[2]);
                }
            Copy copy;
            ASSERT_EQ(vmr::CopyForDetection(img.plane(), &copy.plane), 1);
            vmr::PackForDetector(&copy.plane);
            const uint8_t* out = copy.plane.channel2;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const int* p = &rgb[3 * (static_cast<size_t>(y) * w + x)];
                    const int chroma = x % 2 == 0 ? Cb(p[0], p[1], p[2]) : Cr(p[0], p[1], p[2]);
                    ASSERT_EQ(out[static_cast<size_t>(y) * 2 * w + 2 * x], chroma) << x << "," << y;
                    ASSERT_EQ(out[static_cast<size_t>(y) * 2 * w + 2 * x + 1], Y(p[0], p[1], p[2]))
                        << x << "," << y;
                }
        }
    }
}

TEST(Brightening, CurveSamples) {
    float gain[256];
    vmr::BrighteningGainTable(gain);
    EXPECT_EQ(gain[0], 1.0f);
    struct Case {
        int level;
        float curve;
    } cases[] = {{1, 1.0f},    {3, 3.0f},     {4, 4.0f},     {32, 79.8f},
                 {64, 129.1f}, {128, 188.8f}, {200, 231.1f}, {255, 255.0f}};
    for (const Case& c : cases) EXPECT_NEAR(gain[c.level] * c.level, c.curve, 0.06f) << c.level;
    for (int i = 5; i < 256; ++i) EXPECT_GT(gain[i] * i, gain[i - 1] * (i - 1)) << "rising at " << i;
}

TEST(Brightening, FaceMeasurements) {
    struct Case {
        const char* what;
        int level;        // the box's grey level
        int x, y, w, h;   // box
        bool zero;        // all three strengths 0
        float clipShare;  // negative: not a number
    } cases[] = {
        {"white face", 255, 10, 10, 40, 40, true, 1.0f},
        {"dark face", 60, 10, 10, 40, 40, false, 0.0f},
        {"mid face", 120, 10, 10, 40, 40, false, 0.0f},
        {"bright face above every target", 230, 10, 10, 40, 40, true, 0.0f},
        {"empty box", 120, 10, 10, 0, 0, true, -1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image8 img(80, 80);
        img.fill(30, 30, 30);
        for (int y = c.y; y < c.y + c.h; ++y)
            for (int x = c.x; x < c.x + c.w; ++x) img.set(x, y, c.level, c.level, c.level);
        Copy copy;
        ASSERT_EQ(vmr::CopyForDetection(img.plane(), &copy.plane), 1);
        int32_t out[3] = {-1, -1, -1};
        vmr::FaceBrighteningStrengths(out, copy.plane, c.x, c.y, c.w, c.h, 0.2f);
        if (c.zero) {
            EXPECT_EQ(out[0], 0);
            EXPECT_EQ(out[1], 0);
            EXPECT_EQ(out[2], 0);
        } else {
            // Brighter targets need more of the curve.
            EXPECT_GT(out[0], 0);
            EXPECT_LT(out[0], out[1]);
            EXPECT_LT(out[1], out[2]);
        }
        const float share = vmr::FaceClipShare(copy.plane, c.x, c.y, c.w, c.h, 0.2f);
        if (c.clipShare < 0)
            EXPECT_TRUE(std::isnan(share));
        else
            EXPECT_FLOAT_EQ(share, c.clipShare);
    }
}

TEST(Brightening, StrengthOfAMidGreyFace) {
    // Level 100 everywhere: the curve maps 100 to 165.1 (weights cancel out), so the means are
    // 101 and 166, and T = 153 needs (153 - 101) / 65 of the curve: 80 %.
    Image8 img(40, 40);
    img.fill(100, 100, 100);
    Copy copy;
    ASSERT_EQ(vmr::CopyForDetection(img.plane(), &copy.plane), 1);
    int32_t out[3];
    vmr::FaceBrighteningStrengths(out, copy.plane, 0, 0, 40, 40, 0.0f);
    float gain[256];
    vmr::BrighteningGainTable(gain);
    const float lifted = static_cast<float>(static_cast<int>(100 * gain[100]) + 1);
    const float targets[3] = {153, 173, 193};
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(out[k], static_cast<int32_t>(((targets[k] - 101.0f) * 200.0f / (lifted - 101.0f)) * 0.5f))
            << k;
}

TEST(FaceTable, DerivedStrengths) {
    struct Case {
        int32_t s, autoStrength, step;
        float areaRatio, clipShare;
        int32_t expected;
    } cases[] = {
        {120, 200, 100, 0.2f, 0.0f, 122},  // above the step: compressed logarithmically
        {40, 80, 50, 0.05f, 0.0f, 52},     // below: pushed towards the automatic strength
        {80, 60, 100, 0.2f, 0.0f, 80},     // between the automatic strength and the step
        {300, 400, 100, 0.2f, 0.0f, 150},  // capped at step + 100, then at 150
        {40, 80, 50, 0.05f, 1.0f, 40},     // all near-white: no push at all
        {40, 80, 50, 0.2f, 0.0f, 49},      // large faces: no area boost
        {0, 1000, 150, 0.5f, 0.0f, 86},    // the gap counts up to 300
        {50, 50, 50, 0.0f, 0.0f, 50},      // no gap
    };
    for (const Case& c : cases)
        EXPECT_EQ(vmr::DeriveFaceTable(c.s, c.autoStrength, c.step, c.areaRatio, c.clipShare), c.expected)
            << c.s << " " << c.autoStrength << " " << c.step;
}

// A drawn grey face in a colour image, and the hand-made cascades that find it.
struct DrawnFace {
    fdtest::HandModel model;
    Image8 img;
    int x, y, side;
    DrawnFace(int w, int h, int x_, int y_, int side_) : img(w, h), x(x_), y(y_), side(side_) {
        fdtest::GreyImage grey(w, h, fdtest::kBack);
        grey.addNoise(3, 5);
        grey.plantFace(x, y, side, 0, fdtest::Pose::Frontal, false);
        img.fillWith(
            [&grey](int32_t px, int32_t py, int* r, int* g, int* b) { *r = *g = *b = grey.at(px, py); });
    }
};

TEST(FacePass, DrawnFaceBecomesAFaceRecord) {
    DrawnFace drawn(320, 240, 100, 60, 80);
    Profile profile;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 5; ++j) profile.p->iAutoStrength[3 + i][j] = 60 + 10 * j;
    vmr::FacePassOptions options;
    options.faceModel = &drawn.model.model;
    EXPECT_EQ(vmr::DetectFacesWith(drawn.img.plane(), profile.p, 0, options), 0);
    ASSERT_EQ(profile.p->iFaceCount, 1);
    ASSERT_EQ(profile.listLength(), 1);
    const VMRFAEFACE& f = *profile.p->pFaceList;
    EXPECT_NEAR(f.x + f.w / 2, 140, 10);
    EXPECT_NEAR(f.y + f.h / 2, 100, 10);
    EXPECT_NEAR(f.w, 80, 16);
    EXPECT_EQ(f.view, 0);
    EXPECT_EQ(f.roll, 0);
    EXPECT_EQ(f.imageWidth, 320);
    EXPECT_EQ(f.imageHeight, 240);
    EXPECT_EQ(profile.p->iFaceImageWidth, 320);
    EXPECT_EQ(profile.p->iFaceImageHeight, 240);
    EXPECT_FLOAT_EQ(profile.p->fFaceAreaRatio, float(f.w * f.h) / float(320 * 240));
    EXPECT_FLOAT_EQ(profile.p->fFaceClipShare, 0.0f);
    // One face: the area-weighted strengths are its own.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(profile.p->iFaceBrightening[k], f.brightening[k]) << k;
    EXPECT_GT(f.brightening[0], 0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 5; ++j)
            EXPECT_EQ(profile.p->iFaceStrength[i][j],
                      vmr::DeriveFaceTable(f.brightening[i], 60 + 10 * j, 50 * (i + 1),
                                           profile.p->fFaceAreaRatio, 0.0f))
                << i << "," << j;
}

TEST(FacePass, NoFaceInAPlainImage) {
    Image8 img(200, 150);
    img.fill(90, 110, 130);
    Profile profile;
    profile.p->iFaceStrength[0][0] = 77;
    EXPECT_EQ(vmr::DetectFaces(img.plane(), profile.p, 0), 0);
    EXPECT_EQ(profile.p->iFaceCount, 0);
    EXPECT_EQ(profile.p->pFaceList, nullptr);
    EXPECT_EQ(profile.p->iFaceImageWidth, 200);
    EXPECT_EQ(profile.p->iFaceImageHeight, 150);
    EXPECT_EQ(profile.p->iFaceStrength[0][0], 77) << "the strength table is not written";
}

// Counts the pass's allocations and refuses one of them.
thread_local int g_calls = 0;
thread_local int g_failAt = 0;
void* CountingAllocate(size_t bytes) {
    ++g_calls;
    return g_calls == g_failAt ? nullptr : std::malloc(bytes);
}

TEST(FacePass, AllocationFailureSkipsThePass) {
    // 1: the measured copy, 2: the detector's copy, 3: the face record. Without a copy the
    // detector never runs; without a record no half list is kept. Either way the analysis
    // goes on as for an image without faces.
    struct Case {
        int failAt;
        int32_t width;  // detection size recorded
    } cases[] = {{1, 0}, {2, 320}, {3, 320}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "allocation " << c.failAt);
        DrawnFace drawn(320, 240, 100, 60, 80);
        Profile profile;
        vmr::FacePassOptions options;
        options.faceModel = &drawn.model.model;
        options.allocate = CountingAllocate;
        g_calls = 0;
        g_failAt = c.failAt;
        EXPECT_EQ(vmr::DetectFacesWith(drawn.img.plane(), profile.p, 0, options), 0);
        EXPECT_GE(g_calls, c.failAt);
        EXPECT_EQ(profile.p->iFaceCount, 0);
        EXPECT_EQ(profile.p->pFaceList, nullptr);
        EXPECT_EQ(profile.p->fFaceAreaRatio, 0.0f);
        EXPECT_EQ(profile.p->iFaceImageWidth, c.width);
    }
    g_failAt = 0;
}

}  // namespace
