// Eye trainer pieces on small synthetic faces: the feature pools, where the search patch puts
// the labelled eyes, and that a trained cascade's integer model keeps its positives, meets the
// model rules of its shape and comes out the same for the same seed.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "eye_boost.h"
#include "eye_data.h"
#include "model_check.h"

using namespace facetrain;

namespace {

// Rectangle kinds for the three cascades trained below; the bounds test reads its tables at kind -
// 9, so each kind has to lie in 9..16.
const std::vector<uint8_t> kShape0{10, 12, 14, 16}, kShape1{11, 13, 15}, kShape2{9, 10, 11, 12};

TEST(EyeFeatures, PoolsHoldOnlyTheRequestedKindsInsideTheWindow) {
    // Cells across and down for kinds 9 to 16: kind 14 is index 5, a grid of 3 by 3 cells.
    static constexpr int kUnitsW[8] = {2, 1, 3, 1, 2, 3, 4, 1}, kUnitsH[8] = {1, 2, 1, 3, 2, 3, 1, 4};
    for (const auto* kinds : {&kShape0, &kShape1, &kShape2}) {
        const std::vector<Feature> pool = eyeRectangleFeatures(*kinds);
        std::set<int> seen;
        for (const Feature& f : pool) {
            // Has to come before the table reads below, since a failed ASSERT leaves the test and
            // a stray kind would index past the tables.
            ASSERT_NE(std::find(kinds->begin(), kinds->end(), f.kind), kinds->end()) << int(f.kind);
            seen.insert(f.kind);
            ASSERT_TRUE(f.w >= 1 && f.w <= 8 && f.h >= 1 && f.h <= 8);
            // The feature's point lies one cell in from its left and top edges. Kind 11 with x 4
            // and w 3 starts at column 1 and ends before column 1 + 3 * 3 = 10, so an end equal to
            // the window size still fits.
            const int left = f.x - f.w, top = f.y - f.h;
            ASSERT_GE(left, 0);
            ASSERT_GE(top, 0);
            ASSERT_LE(left + kUnitsW[f.kind - 9] * f.w, kEyeWindow) << int(f.kind);
            ASSERT_LE(top + kUnitsH[f.kind - 9] * f.h, kEyeWindow) << int(f.kind);
            for (uint8_t s : eyeShiftsFor(f)) ASSERT_TRUE(s >= 2 && s <= 9);
        }
        // Foreign kinds were ruled out above, so equal counts mean that each requested kind
        // occurs.
        EXPECT_EQ(seen.size(), kinds->size());
    }
    // A block feature is centred on its point and needs at least one pixel on each side, hence
    // 1..12 in a 14-pixel window.
    for (const Feature& f : eyeBlockFeatures()) ASSERT_TRUE(f.x >= 1 && f.x <= 12 && f.y >= 1 && f.y <= 12);
}

// A flat grey face crop with dark round eyes at the labelled centres, grain from the seed.
FaceSample drawnFace(uint64_t seed, double lx = 35, double rx = 61, double ey = 40) {
    FaceSample f;
    f.head.flags = 1;
    f.head.viewBin = kViewFrontal;
    // Stored as x, y of the left eye, then x, y of the right one.
    const float eyes[4] = {float(lx), float(ey), float(rx), float(ey)};
    std::copy(eyes, eyes + 4, f.head.alignedEyes);
    f.aligned.resize(kAlignedSide * kAlignedSide);
    Rng rng(seed);
    for (int y = 0; y < kAlignedSide; ++y)
        for (int x = 0; x < kAlignedSide; ++x) {
            double v = 160 + 6 * rng.normal();
            if (std::hypot(x - lx, y - ey) < 3.5 || std::hypot(x - rx, y - ey) < 3.5)
                v = 40 + 6 * rng.normal();
            // Clamped first because converting a double outside the range of uint8_t is undefined.
            f.aligned[size_t(y) * kAlignedSide + x] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
        }
    return f;
}

TEST(EyePatch, LabelledEyesLandOnTheDrawnEyes) {
    // Eyes at different heights and spacings; the patch eye coordinates must follow the
    // pixels through box jitter, scale, roll and mirroring.
    const struct { double lx, rx, y; } faces[] = {{35, 61, 40}, {38, 58, 44}, {33, 63, 37}};
    for (const auto& d : faces) {
        const FaceSample face = drawnFace(7, d.lx, d.rx, d.y);
        for (int k = 0; k < 24; ++k) {
            SCOPED_TRACE(::testing::Message() << "face " << d.lx << "," << d.y << " draw " << k);
            Rng rng(100 + k);
            // Brightness, noise, blur and contrast are held still so that a dark pixel can only
            // mean a drawn eye; the other ranges keep their defaults.
            EyeAugment range;
            range.brightness = 0;
            range.noise = 0;
            range.blur = 0;
            range.contrastLow = range.contrastHigh = 1;
            const EyePatch p = eyePatchOf(face, rng, range, k == 0);
            ASSERT_GT(p.width, 20);
            // Mirroring swaps the eyes' sides, so the labels must be reordered as well as moved.
            EXPECT_LT(p.eyes[0], p.eyes[2]) << "the first eye is the image-left one";
            for (int e = 0; e < 2; ++e) {
                const int x = static_cast<int>(std::lround(p.eyes[2 * e])),
                          y = static_cast<int>(std::lround(p.eyes[2 * e + 1]));
                ASSERT_TRUE(x >= 0 && y >= 0 && x < p.width && y < p.height);
                // 100 lies midway between the eyes' 40 and the skin's 160, far beyond the grain of
                // either.
                EXPECT_LT(p.pixels[size_t(y) * p.width + x], 100) << "eye " << e << " at " << x << "," << y;
            }
            // The search's eye windows are between about two thirds of the eye distance and
            // the whole of it.
            EXPECT_GT(p.windows[0], 0.6 * p.eyeDistance);
            // With the eyes 20 pixels apart, the window must be larger than 12 and smaller than
            // 25.
            EXPECT_LT(p.windows[0], 1.25 * p.eyeDistance);
        }
    }
}

// Six faces with four draws each give 24 patches, from which both the positives and the negatives
// are cut. The source captures this object by pointer, so the object must outlive it.
struct SmallTraining {
    std::vector<std::shared_ptr<const EyePatch>> patches;
    std::vector<EyeSample> positives;
    SmallTraining() {
        const EyeAugment range;
        for (uint64_t f = 0; f < 6; ++f) {
            const FaceSample face = drawnFace(f, 34 + double(f % 3), 60 + double(f % 2), 39 + double(f % 4));
            for (int k = 0; k < 4; ++k) {
                // k stays below 31, so no two draws share a seed: face 2, draw 3 gets 65.
                Rng rng(f * 31 + k);
                patches.push_back(std::make_shared<EyePatch>(eyePatchOf(face, rng, range, k == 0)));
            }
        }
        Rng rng(5);
        for (const auto& p : patches) positiveWindows(p, rng, 0.06, positives);
    }
    NegativeSource source() const {
        return [this](size_t want, uint64_t seed, const ReachFn&, std::vector<EyeSample>& out) {
            // Seeding afresh on each call makes the negatives depend on the seed alone, which the
            // comparison of two trainings relies on.
            Rng rng(seed);
            // The cap ends the loop if randomNegative keeps failing: 400 wanted windows allow
            // 20000 tries, after which fewer are returned. Samples already in out count towards
            // want.
            for (size_t tries = 0; out.size() < want && tries < want * 50; ++tries) {
                EyeSample s;
                if (randomNegative(patches[rng.below(uint32_t(patches.size()))], rng, 0.2, s))
                    out.push_back(s);
            }
        };
    }
};

TEST(EyeTraining, IntegerCascadesKeepTheirPositivesAndMeetTheModelRules) {
    const SmallTraining data;
    // 24 patches must yield more than four windows each on average.
    ASSERT_GT(data.positives.size(), 100u);
    const struct {
        EyeCascadeShape shape;
        int which;  // 0 the eye test's cascade, 1 and 2 the engine's extra ones
    } cases[] = {{{10, kShape0, 30}, 0}, {{10, kShape1, 30}, 1}, {{20, kShape2, 40}, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "cascade " << c.which);
        EyeTrainConfig config;
        config.threads = 2;
        config.shape = c.shape;
        config.rectCandidates = 40;
        config.negatives = 400;
        config.keepPositives = 0.97;
        config.verbose = false;
        const EyeTrainResult trained = trainEyeCascade(data.positives, data.source(), config);
        ASSERT_EQ(trained.cascade.learners.size(), size_t(c.shape.rectCount + c.shape.blockCount));
        const IntEyeCascade ic = makeIntegerEyeCascade(trained, 0.97, 50);
        // Empty outputs mean that no integer model could be made, so nothing below may use it.
        ASSERT_FALSE(ic.outputs.empty());
        const BuiltEyeCascade built(ic);
        size_t accepted = 0;
        // A negative result is a rejection; the comparison adds 1 for each accepted positive.
        for (const EyeSample& s : data.positives) accepted += vmfd::runCascade(s.context, built.model()) >= 0;
        EXPECT_GE(double(accepted), 0.97 * double(data.positives.size()));

        const uint32_t blocks = 0x1FF;
        // Bit k allows kind k: kinds 10, 12, 14 and 16 give 0x15400. A kind from another cascade's
        // pool would then fail the check.
        uint32_t rectMask = 0;
        for (uint8_t k : c.shape.rectKinds) rectMask |= 1u << k;
        // Listed in stage order, rectangles before blocks.
        const vmfd::StageShape shapes[2] = {{uint32_t(c.shape.rectCount), vmfd::kRectRecordSize, rectMask},
                                            {uint32_t(c.shape.blockCount), vmfd::kBlockRecordSize, blocks}};
        EXPECT_TRUE(vmfd::checkCascade(built.model(), 14, shapes, 2, "eye").empty());
        if (c.which == 2) {
            // The same seed gives the same model source on another thread count.
            EyeTrainConfig other = config;
            other.threads = 3;
            const EyeTrainResult again = trainEyeCascade(data.positives, data.source(), other);
            // Both sources get the same names, so a difference in the text can only come from the
            // models.
            EXPECT_EQ(eyeCascadeSource(makeIntegerEyeCascade(again, 0.97, 50), "x", "x"),
                      eyeCascadeSource(ic, "x", "x"));
        }
    }
}

}  // namespace
