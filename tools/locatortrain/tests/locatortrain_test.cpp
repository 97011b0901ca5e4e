// Tests of the landmark locator trainer on small in-memory fixtures; no test reads the bundle
// or trains on it.
#include <gtest/gtest.h>

#include <cmath>

#include "locdata.h"

using namespace loctrain;

namespace {

// A plausible 68-point face: jaw on a half ellipse, brows, nose, eyes and lips at their usual
// places, with a small irregularity so no two points coincide.
Shape68 drawnFace() {
    Shape68 m{};
    for (int j = 0; j <= 16; ++j) {
        const double a = M_PI * (1 - j / 16.0);
        m[size_t(j)] = {64 + 40 * std::cos(a), 50 + 45 * std::sin(a)};
    }
    for (int b = 0; b < 5; ++b) {
        m[size_t(17 + b)] = {36 + 6.5 * b, 40.0 - (b == 2 ? 3 : b == 1 || b == 3 ? 2 : 0)};
        m[size_t(22 + b)] = {66 + 6.5 * b, 40.0 - (b == 2 ? 3 : b == 1 || b == 3 ? 2 : 0)};
    }
    for (int k = 0; k < 4; ++k) m[size_t(27 + k)] = {64, 48 + 6.0 * k};
    for (int k = 0; k < 5; ++k) m[size_t(31 + k)] = {58 + 3.0 * k, 68.0 + (k == 2 ? 1 : 0)};
    const double eye[6][2] = {{-6, 0}, {-3, -2.5}, {3, -2.5}, {6, 0}, {3, 2}, {-3, 2}};
    for (int k = 0; k < 6; ++k) {
        m[size_t(36 + k)] = {49 + eye[k][0], 50 + eye[k][1]};
        m[size_t(42 + k)] = {79 + eye[k][0], 50 + eye[k][1]};
    }
    for (int k = 0; k < 12; ++k) {
        const double a = 2 * M_PI * k / 12;
        m[size_t(48 + k)] = {64 - 13 * std::cos(a), 82 - 5 * std::sin(a) + 0.1 * k};
    }
    for (int k = 0; k < 8; ++k) {
        const double a = 2 * M_PI * k / 8;
        m[size_t(60 + k)] = {64 - 8 * std::cos(a), 82 - 2 * std::sin(a)};
    }
    return m;
}

double dist(Pt a, Pt b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

}  // namespace

// The labelled points that have a landmark of their own come back unchanged when the 62
// landmarks are read back; the jaw lies on the contour.
TEST(LocatorTrainCorrespondence, LabelledPointsSurviveTheRoundTrip) {
    const Shape68 m = drawnFace();
    const Shape62 s = shapeFrom68(m);
    const Shape68 back = shape68From62(s, evenJawShares());
    const struct {
        int landmark, label;
    } direct[] = {{12, 39}, {13, 40}, {14, 41}, {15, 36}, {16, 37}, {17, 38}, {18, 42}, {23, 47},
                  {32, 48}, {43, 59}, {44, 60}, {46, 64}, {24, 27}, {26, 30}, {27, 35}, {31, 31},
                  {0, 21},  {3, 17},  {6, 22},  {9, 26},  {47, 16}, {54, 8},  {61, 0}};
    for (const auto& d : direct) {
        EXPECT_LT(dist(s[size_t(d.landmark)], m[size_t(d.label)]), 1e-9) << "landmark " << d.landmark;
    }
    for (int label : {36, 39, 42, 45, 48, 54, 60, 64, 27, 30, 31, 35, 17, 21, 22, 26, 0, 8, 16}) {
        EXPECT_LT(dist(back[size_t(label)], m[size_t(label)]), 1e-9) << "label " << label;
    }
    // Brow edges straddle the labelled line by the edge share of the eye distance.
    const double ed = labelEyeDistance(m);
    EXPECT_NEAR(s[1].y - m[20].y, kBrowEdgeShare * ed, 1e-6);
    EXPECT_NEAR(m[20].y - s[5].y, kBrowEdgeShare * ed, 1e-6);
    EXPECT_LT(dist(back[19], m[19]), 2.0);
    // The mean 68-point error of the read-back labels is small: only the jaw spacing, the
    // inner lip and the brow centres are estimated.
    double sum = 0;
    for (int k = 0; k < 68; ++k) sum += dist(back[size_t(k)], m[size_t(k)]);
    EXPECT_LT(sum / 68 / ed, 0.03);
}

TEST(LocatorTrainCorrespondence, MirroringTwiceGivesTheShapeBack) {
    const Shape68 m = drawnFace();
    const Shape68 once = mirror68(m, 128);
    const Shape68 twice = mirror68(once, 128);
    for (int k = 0; k < 68; ++k) {
        EXPECT_LT(dist(twice[size_t(k)], m[size_t(k)]), 1e-9);
    }
    // The image-left eye of the mirror is the image-right eye of the face, mirrored.
    EXPECT_NEAR(labelEye(once, 0).x, 127 - labelEye(m, 1).x, 1e-9);
    EXPECT_NEAR(labelEye(once, 0).y, labelEye(m, 1).y, 1e-9);
}
