// Tests of the landmark locator trainer on small in-memory fixtures; no test reads the bundle
// or trains on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "class_tables.h"
#include "fitpath.h"
#include "linalg.h"
#include "locator/landmark_locator.h"
#include "locator_pack.h"
#include "locdata.h"
#include "pack_models.h"
#include "rect_tables.h"
#include "train.h"
#include "train_support.h"
#include "vm_sanitized.h"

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

namespace {

// The project's CC0 fixture crop (128 x 128) and its eye centres.
bool fixtureCrop(std::vector<uint8_t>* pixels, Pt* eyeA, Pt* eyeB) {
    const char* root = std::getenv("VM_SOURCE_DIR");
    if (!root) return false;
    std::ifstream in(std::string(root) + "/retouchkit/locator/tests/data/lisa_zoom30.pgm", std::ios::binary);
    std::string magic, line;
    std::getline(in, magic);
    std::getline(in, line);
    const size_t at = line.find("eyes ");
    if (magic != "P5" || at == std::string::npos) return false;
    std::istringstream eyes(line.substr(at + 5));
    eyes >> eyeA->x >> eyeA->y >> eyeB->x >> eyeB->y;
    int w = 0, h = 0, maxValue = 0;
    in >> w >> h >> maxValue;
    in.get();
    if (w != 128 || h != 128) return false;
    pixels->resize(128 * 128);
    return bool(in.read(reinterpret_cast<char*>(pixels->data()), 128 * 128));
}

// Training faces made from the fixture crop: shifted copies with brightness changes, their
// labels the drawn face moved onto the crop's eyes.
std::vector<TrainFace> fixtureFaces(int count) {
    std::vector<uint8_t> crop;
    Pt a, b;
    if (!fixtureCrop(&crop, &a, &b)) return {};
    const Shape68 drawn = drawnFace();
    const Pt da = labelEye(drawn, 0), db = labelEye(drawn, 1);
    const double k = std::hypot(b.x - a.x, b.y - a.y) / std::hypot(db.x - da.x, db.y - da.y);
    std::vector<TrainFace> faces;
    for (int i = 0; i < count; ++i) {
        const int sx = i % 5 - 2, sy = (i / 5) % 5 - 2;
        TrainFace f;
        f.crop.assign(128 * 128, 0);
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 128; ++x) {
                const int u = std::clamp(x - sx, 0, 127), v = std::clamp(y - sy, 0, 127);
                f.crop[size_t(y * 128 + x)] = uint8_t(std::clamp(int(crop[size_t(v * 128 + u)]) + 3 * (i % 7) - 9, 0, 255));
            }
        for (int p = 0; p < 68; ++p)
            f.truth68[size_t(p)] = {a.x + (drawn[size_t(p)].x - da.x) * k + sx, a.y + (drawn[size_t(p)].y - da.y) * k + sy};
        f.truth62 = shapeFrom68(f.truth68);
        f.yaw = (i % 3 - 1) * 4.0;
        f.key = uint64_t(i);
        faces.push_back(std::move(f));
    }
    return faces;
}

}  // namespace

// The same seed gives the same pack, byte for byte, on one thread and on four.
TEST(LocatorTrainDeterminism, OneAndFourThreadsWriteTheSamePack) {
    const std::vector<TrainFace> faces = fixtureFaces(24);
    ASSERT_EQ(faces.size(), 24u) << "fixture crop not found (VM_SOURCE_DIR)";
    TrainOptions o;
    o.perturbations = 2;
    o.rectCandidates = 40;  // every stage runs; fewer candidate rectangles keep it quick
    std::ostringstream log1, log4;
    o.threads = 1;
    const std::string one = locpack::formatPack(trainPack(faces, o, log1));
    o.threads = 4;
    const std::string four = locpack::formatPack(trainPack(faces, o, log4));
    EXPECT_EQ(one, four);
    // A different seed draws other perturbations, so the regressors differ. A third training
    // runs no code the first two did not: the sanitizer run leaves it to Release.
    if (kVmSanitizedBuild) return;
    o.seed = 2;
    std::ostringstream log2;
    EXPECT_NE(locpack::formatPack(trainPack(faces, o, log2)), four);
}

// The trainer's level records over a pack fit a face exactly as the locator does with the same
// tables compiled in: the checked-in pack through both ways gives the same 62 points.
TEST(LocatorTrainPackModels, PackInMemoryFitsLikeTheCompiledInTables) {
    const char* root = std::getenv("VM_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    std::vector<uint8_t> crop;
    Pt a, b;
    ASSERT_TRUE(fixtureCrop(&crop, &a, &b));
    const locpack::Pack pack = locpack::readPack(std::string(root) + "/retouchkit/locator/tables/locator.pack");
    const PackModels models(pack);
    vmrk::LocatorFaceInput in{};
    in.size = int32_t(sizeof in);
    in.boxX = in.boxY = 24;
    in.boxWidth = in.boxHeight = 80;
    in.eye1X = int32_t(std::lround(a.x)), in.eye1Y = int32_t(std::lround(a.y));
    in.eye2X = int32_t(std::lround(b.x)), in.eye2Y = int32_t(std::lround(b.y));
    in.faceId = 1;
    const GreyView view{crop.data(), 128, 128};
    const FitResult viaPack = fitInput(view, in, models, 0, FitMode::Process);
    ASSERT_TRUE(viaPack.fitted);

    vmrk::LocatorConfig config{12, 0, 0};
    vmrk::LandmarkLocator* loc = nullptr;
    ASSERT_EQ(vmrk::createLandmarkLocator(vmrk::defaultRetouchAllocator(), &config, &loc), 0);
    ASSERT_EQ(loc->ops->addFace(loc, &in), 0);
    vmrk::ImageDescriptor d{};
    d.format = vmrk::kFmtGrey;
    d.width = d.height = 128;
    d.planes[0].stride = 128;
    d.planes[0].data = crop.data();
    EXPECT_GE(loc->ops->process(loc, &d), 0);
    const int32_t* pts = nullptr;
    int32_t n = 0;
    loc->ops->facePoints(loc, 0, &pts, &n);
    ASSERT_EQ(n, 62);
    for (int k = 0; k < 62; ++k) {
        EXPECT_EQ(viaPack.points[size_t(k)].x, pts[2 * k]) << "landmark " << k;
        EXPECT_EQ(viaPack.points[size_t(k)].y, pts[2 * k + 1]) << "landmark " << k;
    }
    loc->ops->release(loc);
}

// A scorer pair boosted on two kinds of patch (stripes across and along) tells them apart, and
// the tables written without a scorer never take their class.
TEST(LocatorTrainClassTables, BoostedPairSeparatesAndEmptyTablesKeepClassZero) {
    std::vector<std::vector<uint8_t>> patches;
    std::vector<int> labels;
    for (int i = 0; i < 40; ++i) {
        std::vector<uint8_t> p(1024);
        const int period = 4 + i % 5, phase = i % 3;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const int t = (i % 2 ? x : y) + phase;
                p[size_t(y * 32 + x)] = uint8_t(((t / period) % 2 ? 180 : 60) + (x * 7 + y * 3 + i) % 11);
            }
        patches.push_back(p);
        labels.push_back(i % 2);
    }
    const ClassScorer s = trainClassScorer(patches, labels, 6, 3, 1, 2);
    ASSERT_EQ(s.s32.size(), 6u);
    ASSERT_EQ(s.s16.size(), 3u);
    EXPECT_GE(classAccuracy(s, patches, labels), 0.95);

    locpack::Pack pack;
    writeClassTables(pack, {{2, s}});
    const struct {
        const char* name;
        size_t bytes;
    } sizes[] = {{"slot_class1Stumps32", 175 * 12}, {"slot_class1Stumps16", 25 * 12}, {"slot_class2Stumps32", 184 * 12},
                 {"slot_class2Stumps16", 16 * 12},  {"slot_class4Stumps32", 187 * 12}, {"slot_class4Stumps16", 13 * 12}};
    for (const auto& z : sizes) {
        const locpack::Table* t = pack.find(z.name);
        ASSERT_NE(t, nullptr) << z.name;
        EXPECT_EQ(t->values.size(), z.bytes) << z.name;
    }
    const locpack::Table* offsets = pack.find("slot_classOffsets");
    ASSERT_NE(offsets, nullptr);
    ASSERT_EQ(offsets->values.size(), 3u);
    EXPECT_EQ(offsets->values[1], s.offset);
    // Class 1 has no scorer: its tables score 0 on any patch, below its offset.
    std::vector<FaceClassStump> empty(175);
    for (size_t e = 0; e < empty.size(); ++e) {
        uint8_t raw[12];
        for (int q = 0; q < 12; ++q) raw[q] = uint8_t(pack.find("slot_class1Stumps32")->values[e * 12 + size_t(q)]);
        std::memcpy(&empty[e], raw, 12);
    }
    for (const auto& p : patches) {
        EXPECT_LT(scoreStumpTable(p, 32, empty) - offsets->values[0], 0);
    }
}

// Principal components of points spread along known directions come out in order of variance,
// as unit vectors of a fixed sign; ridge regression with no ridge solves the system exactly.
TEST(LocatorTrainLinearAlgebra, ComponentsAndRidgeSolve) {
    std::vector<std::vector<double>> rows;
    facetrain::Rng rng(3);
    const double a[3] = {0.6, 0.8, 0}, b[3] = {0, 0, -1};
    for (int i = 0; i < 400; ++i) {
        const double s = 5 * rng.normal(), t = 2 * rng.normal();
        rows.push_back({1 + s * a[0] + t * b[0], 2 + s * a[1] + t * b[1], 3 + s * a[2] + t * b[2]});
    }
    const Components pc = principalComponents(rows, 2);
    ASSERT_EQ(pc.vectors.size(), 2u);
    EXPECT_NEAR(pc.mean[0], 1, 0.6);
    EXPECT_NEAR(pc.mean[2], 3, 0.3);
    EXPECT_GT(pc.variances[0], pc.variances[1]);
    EXPECT_NEAR(std::sqrt(pc.variances[0]), 5, 0.5);
    EXPECT_NEAR(std::sqrt(pc.variances[1]), 2, 0.2);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(pc.vectors[0][size_t(k)], a[k], 0.02) << k;
        EXPECT_NEAR(pc.vectors[1][size_t(k)], -b[k], 0.02) << k;  // the largest entry positive
    }

    const std::vector<double> A = {4, 1, 0, 1, 3, 1, 0, 1, 2};
    const std::vector<double> x = {1, -2, 3};
    std::vector<double> rhs(3, 0.0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) rhs[size_t(i)] += A[size_t(i * 3 + j)] * x[size_t(j)];
    const std::vector<double> solved = solveRidge(A, rhs, 3, 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(solved[size_t(i)], x[size_t(i)], 1e-9);
    }
    // A ridge pulls the solution towards 0.
    const std::vector<double> shrunk = solveRidge(A, rhs, 3, 10);
    double n0 = 0, n1 = 0;
    for (int i = 0; i < 3; ++i) n0 += x[size_t(i)] * x[size_t(i)], n1 += shrunk[size_t(i)] * shrunk[size_t(i)];
    EXPECT_LT(n1, n0);
}

// The leading components of high-dimensional samples by orthogonal iteration agree with the full
// decomposition; the many-right-hand-side solve agrees with the single one.
TEST(LocatorTrainLinearAlgebra, LeadingComponentsAndManySolves) {
    std::vector<std::vector<double>> rows;
    std::vector<std::vector<float>> frows;
    facetrain::Rng rng(7);
    for (int i = 0; i < 300; ++i) {
        const double s = 4 * rng.normal(), t = 1.5 * rng.normal();
        std::vector<double> r(12);
        for (int k = 0; k < 12; ++k)
            r[size_t(k)] = 10 + s * std::cos(k) + t * std::sin(2 * k) + 0.1 * rng.normal();
        rows.push_back(r);
        frows.emplace_back(r.begin(), r.end());
    }
    const Components full = principalComponents(rows, 2), lead = leadingComponents(frows, 2, 3);
    ASSERT_EQ(lead.vectors.size(), 2u);
    for (int c = 0; c < 2; ++c) {
        EXPECT_NEAR(lead.variances[size_t(c)], full.variances[size_t(c)], 1e-3 * full.variances[0]) << c;
        for (int k = 0; k < 12; ++k)
            EXPECT_NEAR(lead.vectors[size_t(c)][size_t(k)], full.vectors[size_t(c)][size_t(k)], 1e-3);
    }
    const std::vector<double> A = {4, 1, 0, 1, 3, 1, 0, 1, 2};
    const std::vector<std::vector<double>> b = {{1, 2, 3}, {-1, 0, 5}};
    const auto many = solveRidgeMany(A, b, 3, 0.5);
    for (size_t r = 0; r < b.size(); ++r) {
        const std::vector<double> one = solveRidge(A, b[r], 3, 0.5);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(many[r][size_t(i)], one[size_t(i)], 1e-12);
    }
}

// A face handed over by its eye points gets the platform's box: the worked example of the
// platform (eyes 40 pixels apart on one row: roll 0, box at 76, 76 of side 88) and a turned pair.
TEST(LocatorTrainInputs, BoxFromTheEyesAsThePlatformBuildsIt) {
    const vmrk::VMR_FACE level = faceFromEyes({100, 100}, {140, 100});
    EXPECT_EQ(level.rollAngle, 0);
    EXPECT_EQ(level.faceRect.x, 76);
    EXPECT_EQ(level.faceRect.y, 76);
    EXPECT_EQ(level.faceRect.width, 88);
    EXPECT_EQ(level.faceRect.height, 88);
    const vmrk::VMR_FACE turned = faceFromEyes({100, 100}, {140, 140});
    EXPECT_EQ(turned.rollAngle, 45);  // the right eye lower: turned clockwise (y points down)
    const vmrk::LocatorFaceInput in = inputFromEyes({100, 100}, {140, 100}, 400, 300);
    EXPECT_EQ(in.eye1X, 100);
    EXPECT_EQ(in.eye2X, 140);
    EXPECT_EQ(in.mouthX, 0);
    EXPECT_EQ(in.mouthY, 0);
    EXPECT_EQ(in.yawHint, 0);
}

// The trainer's reading of a weak classifier (feature quotient against the threshold) is the
// kit's: on a random image, for every type, some thresholds of either sign and anchors up to the
// border, a classifier of that one weak classifier scores its vote exactly where the trainer
// says it fires.
TEST(LocatorTrainRectClassifiers, WeakClassifiersFireAsTheKitScoresThem) {
    const int32_t d = 128;
    std::vector<uint8_t> image(size_t(d) * d);
    facetrain::Rng rng(11);
    for (uint8_t& v : image) v = uint8_t(rng.uniform() * 256);
    for (int32_t y = 40; y < 90; ++y)
        for (int32_t x = 30; x < 100; ++x) image[size_t(y * d + x)] = uint8_t((x / 6 + y / 9) % 2 ? 30 : 220);
    std::vector<int32_t> S(size_t(d) * d);
    vmrk::buildIntegralImage(image.data(), d, d, S.data());
    int fired = 0, silent = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        vmrk::WeakClassifier wc{};
        wc.type = uint8_t(1 + trial % 4);
        wc.w = uint16_t(1 + int(rng.uniform() * 12));
        wc.h = uint16_t(1 + int(rng.uniform() * 12));
        wc.ox = uint16_t(rng.uniform() * 10);
        wc.oy = uint16_t(rng.uniform() * 10);
        wc.threshold = int32_t(rng.uniform() * 20000) - 10000;
        wc.vote = 7;
        const int32_t ax = int32_t(rng.uniform() * (d + 4)) - 2, ay = int32_t(rng.uniform() * (d + 4)) - 2;
        std::vector<uint8_t> classifier(size_t(vmrk::kClassifierBytes), 0);
        std::memcpy(classifier.data(), &wc, sizeof wc);
        int32_t score = 0;
        if (ax < 0 || ay < 0) continue;  // the kit only scores anchors inside the image
        vmrk::scoreHaarClassifier(S.data(), ax, ay, classifier.data(), 100, &score, d);
        const bool fires = weakClassifierFires(S.data(), d, ax, ay, wc);
        EXPECT_EQ(score, fires ? 107 : 100) << "trial " << trial;
        (fires ? fired : silent)++;
    }
    EXPECT_GT(fired, 300);
    EXPECT_GT(silent, 300);
}
