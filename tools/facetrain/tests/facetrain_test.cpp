// Trainer pieces on small in-memory fixtures: the bundle readers, the person-disjoint
// split, feature measurement through the detector's evaluators, the integer model and its
// fixed rows, the model source rewrite, and deterministic training.
#include <functional>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "augment.h"
#include "boost.h"
#include "detector_eval.h"
#include "facedata.h"
#include "model.h"
#include "model_check.h"
#include "person_photos.h"
#include "window_features.h"

using namespace facetrain;

namespace {

template <typename T>
void put(std::vector<uint8_t>& b, const T& v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    b.insert(b.end(), p, p + sizeof(T));
}

std::vector<uint8_t> faceBin(uint32_t count, uint32_t recordsPresent) {
    FaceBinHeader h{};
    std::memcpy(h.magic, "FACEBIN1", 8);
    h.headerSize = 64;
    h.recordSize = kFaceRecordSize;
    h.count = count;
    h.alignedSide = kAlignedSide;
    h.unalignedSide = kUnalignedSide;
    std::vector<uint8_t> b;
    put(b, h);
    for (uint32_t i = 0; i < recordsPresent; ++i) {
        FaceRecordHead r{};
        r.faceId = 100 + i;
        r.viewBin = static_cast<uint8_t>(i % 3);
        r.person = static_cast<uint16_t>(7 + i);
        r.yaw = 1.5f * float(i);
        put(b, r);
        for (int p = 0; p < kAlignedSide * kAlignedSide; ++p) b.push_back(static_cast<uint8_t>(i + p));
        b.insert(b.end(), kUnalignedSide * kUnalignedSide, 0);
    }
    return b;
}

std::vector<uint8_t> negBin(const std::vector<std::pair<int, int>>& sizes, size_t cutTail = 0) {
    std::vector<uint8_t> b(8);
    std::memcpy(b.data(), "NEGBIN01", 8);
    put(b, uint32_t(20));
    put(b, static_cast<uint32_t>(sizes.size()));
    put(b, uint32_t(0));
    uint32_t index = 0;
    for (auto [w, h] : sizes) {
        put(b, index++);
        put(b, static_cast<uint16_t>(w));
        put(b, static_cast<uint16_t>(h));
        for (int i = 0; i < w * h; ++i) b.push_back(static_cast<uint8_t>(i * 7));
    }
    b.resize(b.size() - cutTail);
    return b;
}

}  // namespace

TEST(BundleReaders, FaceBinReadsRecordsAndRejectsDamage) {
    const auto faces = parseFaceBin(faceBin(2, 2));
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_EQ(faces[1].head.faceId, 101u);
    EXPECT_EQ(faces[1].head.viewBin, 1);
    EXPECT_EQ(faces[1].head.person, 8);
    EXPECT_FLOAT_EQ(faces[1].head.yaw, 1.5f);
    EXPECT_EQ(faces[1].aligned[0], 1);  // pixels follow the 56-byte head
    EXPECT_EQ(faces[1].aligned[5], 6);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases{{"count beyond the file", faceBin(3, 2)},
                            {"header only, cut short", std::vector<uint8_t>(40, 0)}};
    auto badMagic = faceBin(1, 1);
    badMagic[0] = 'X';
    cases.push_back({"bad magic", badMagic});
    auto badSize = faceBin(1, 1);
    badSize[12] ^= 1;  // record size
    cases.push_back({"record size", badSize});
    for (const Case& c : cases) EXPECT_THROW(parseFaceBin(c.bytes), DataError) << c.name;
}

TEST(BundleReaders, PersonsComeFromTheTsvInRecordOrder) {
    auto faces = parseFaceBin(faceBin(2, 2));
    parsePersons(faces, "face_id\timage\tperson\n100\timgA\tlon001\n101\timgB\tkpa_x\n");
    EXPECT_EQ(faces[0].person, "lon001");
    EXPECT_EQ(faces[1].person, "kpa_x");

    const char* bad[] = {
        "face_id\timage\tperson\n100\timgA\tlon001\n",                // too few rows
        "face_id\timage\tperson\n100\ta\tp\n102\tb\tq\n",             // id mismatch
        "face_id\timage\n100\ta\n101\tb\n",                           // no person column
        "face_id\timage\tperson\n100\ta\tp\n101\tb\tq\n102\tc\tr\n",  // too many rows
        "face_id\timage\tperson\n100\ta\n101\tb\tq\n",                // short row
    };
    for (const char* text : bad) {
        auto copy = parseFaceBin(faceBin(2, 2));
        EXPECT_THROW(parsePersons(copy, text), DataError) << text;
    }
}

TEST(BundleReaders, NegativesReadImagesAndRejectTruncation) {
    const auto images = parseNegatives(negBin({{3, 2}, {5, 4}}));
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[1].width, 5);
    EXPECT_EQ(images[1].height, 4);
    EXPECT_EQ(images[1].at(1, 0), 7);
    EXPECT_THROW(parseNegatives(negBin({{3, 2}, {5, 4}}, 1)), DataError);
    EXPECT_THROW(parseNegatives(negBin({{0, 4}})), DataError);
    auto bad = negBin({{3, 2}});
    bad[3] = 'x';
    EXPECT_THROW(parseNegatives(bad), DataError);
    EXPECT_THROW(readNegatives("/nonexistent/negatives.bin"), DataError);
}

TEST(Split, PersonsNeverStraddleAndTheSeedDecides) {
    std::vector<std::string> persons;
    for (int i = 0; i < 300; ++i) persons.push_back("p" + std::to_string(i % 37));
    const Split a = splitByPerson(persons, 0.2, 5), b = splitByPerson(persons, 0.2, 5);
    EXPECT_EQ(a.train, b.train);
    EXPECT_EQ(a.validation, b.validation);
    EXPECT_EQ(a.train.size() + a.validation.size(), persons.size());
    std::set<std::string> trainPeople, heldPeople;
    for (size_t i : a.train) trainPeople.insert(persons[i]);
    for (size_t i : a.validation) heldPeople.insert(persons[i]);
    for (const auto& p : heldPeople) EXPECT_EQ(trainPeople.count(p), 0u) << p;
    EXPECT_EQ(heldPeople.size(), 7u);  // 20 % of 37, rounded
    const Split other = splitByPerson(persons, 0.2, 6);
    EXPECT_NE(other.validation, a.validation);

    const Split n = splitIndices(10, 0.3, 1);
    EXPECT_EQ(n.validation.size(), 3u);
    EXPECT_EQ(n.train.size(), 7u);
}

// The bundle's default folder follows the source tree (it sits beside the project root), and
// the environment variable still points elsewhere.
TEST(BundleFolder, DefaultsBesideTheProjectRootUnlessTheEnvironmentSaysOtherwise) {
    const char* was = std::getenv("VM_FACEDATA");
    const std::string saved = was ? was : "";
    unsetenv("VM_FACEDATA");
    const char* src = std::getenv("VM_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    namespace fs = std::filesystem;
    const fs::path expected = (fs::path(src) / ".." / "shared" / "facedata").lexically_normal();
    EXPECT_EQ(fs::path(defaultDataDir()), expected);
    setenv("VM_FACEDATA", "elsewhere/bundle", 1);
    EXPECT_EQ(defaultDataDir(), "elsewhere/bundle");
    if (was)
        setenv("VM_FACEDATA", saved.c_str(), 1);
    else
        unsetenv("VM_FACEDATA");
}

// Negatives from photos of people: a window may neither overlap a face by more than 0.1 IoU
// nor hold a face's centre (so no window much larger than the face around it either).
TEST(PersonPhotos, NegativeWindowsKeepClearOfFaces) {
    GreyImage photo;
    photo.width = photo.height = 400;
    photo.faces.push_back(FaceSquare{100, 100, 100});
    struct Case {
        const char* what;
        double x, y, side;
        bool clear;
    };
    const Case cases[] = {
        {"the face itself", 100, 100, 100, false},
        {"neck just below the chin, overlapping a little", 110, 190, 80, true},
        {"half the face, half the neck", 100, 150, 100, false},
        {"chest well below", 100, 260, 100, true},
        {"shoulder beside the neck", 220, 220, 60, true},
        {"far larger window around the head", 0, 0, 400, false},
        {"window holding the face centre only", 140, 140, 20, false},
        {"overlap just over a tenth", 100, 181, 100, false},
        {"overlap just under a tenth", 100, 183, 100, true},
    };
    for (const Case& c : cases) EXPECT_EQ(clearOfFaces(photo, c.x, c.y, c.side), c.clear) << c.what;
    GreyImage free = photo;
    free.faces.clear();
    EXPECT_TRUE(clearOfFaces(free, 100, 100, 100));
}

TEST(PersonPhotos, RowsAndMirrorKeepFacesOnTheirPixels) {
    const std::vector<PhotoRow> rows = parsePhotoRows(
        "photo\tstatus\tx\ty\tw\th\tperson\n"
        "a\tface\t10.5\t20\t30\t30\tp1\n"
        "b\tface\t1\t2\t3\t3\tp2\n");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].photo, "a");
    EXPECT_EQ(rows[0].person, "p1");
    EXPECT_DOUBLE_EQ(rows[0].face.x, 10.5);
    EXPECT_DOUBLE_EQ(rows[0].face.side, 30);
    EXPECT_THROW(parsePhotoRows("photo\tstatus\tx\ty\tw\th\n"), DataError);  // no person column
    EXPECT_THROW(parsePhotoRows("photo\tstatus\tx\ty\tw\th\tperson\na\tface\t1\t2\n"), DataError);
    EXPECT_THROW(parsePhotoRows("photo\tstatus\tx\ty\tw\th\tperson\na\tface\tx\t2\t3\t3\tp\n"),
                 DataError);

    GreyImage g;
    g.width = 5;
    g.height = 2;
    g.pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    g.faces.push_back(FaceSquare{1, 0, 2});
    const GreyImage m = mirrored(g);
    EXPECT_EQ(m.pixels, (std::vector<uint8_t>{5, 4, 3, 2, 1, 10, 9, 8, 7, 6}));
    ASSERT_EQ(m.faces.size(), 1u);
    EXPECT_DOUBLE_EQ(m.faces[0].x, 2);  // covered columns 1-2 now cover 2-3
}

TEST(Measure, EvaluatorsReadBinsAndCodesOfTheWindow) {
    // Upper half bright, lower half dark, with a little texture so the contrast is defined.
    uint8_t patch[kWindow * kWindow];
    for (int y = 0; y < kWindow; ++y)
        for (int x = 0; x < kWindow; ++x)
            patch[y * kWindow + x] = static_cast<uint8_t>((y < 11 ? 180 : 60) + (x & 1));
    const Window w = makeWindow(patch);
    ASSERT_GT(w.contrast, 0);
    uint32_t total = 0;
    for (uint8_t v : patch) total += v;
    EXPECT_EQ(w.integral[kIntegralSide * kIntegralSide - 1], total);
    const auto ctx = contextFor(w);

    struct Case {
        Feature f;
        int expected;  // -1: compute from the value formula below
    };
    // Kind 10 at (5, 11), 4 x 4: rows 7..10 minus rows 11..14 over columns 1..4.
    const Feature pair{10, 5, 11, 4, 4, 6};
    int32_t r = 0;
    for (int y = 7; y < 11; ++y)
        for (int x = 1; x < 5; ++x) r += patch[y * kWindow + x];
    for (int y = 11; y < 15; ++y)
        for (int x = 1; x < 5; ++x) r -= patch[y * kWindow + x];
    int32_t v = ((r * w.contrast) >> 6) * 1024;
    v = std::min(std::max(v, -1048576), 1048575);
    const Case cases[] = {
        {pair, (v + 1048576) >> 15},
        {Feature{10, 5, 11, 4, 4, 2}, 63},  // a small shift saturates at the top bin
        {Feature{10, 5, 19, 4, 3, 6}, 32},  // both cells in the dark half: value 0
        // Block kind 4 with 1-pixel blocks centred on row 10: rows 9 and 10 are bright, row 11
        // dark, so the five upper blocks (bits 7..3) are above the mean and the lower three not.
        {Feature{4, 10, 10, 0, 0, 0}, 0xF8},
        {Feature{4, 10, 11, 0, 0, 0}, 0xE0},  // one row down: only the upper row is bright
    };
    for (const Case& c : cases)
        EXPECT_EQ(measure(ctx, c.f), c.expected) << int(c.f.kind) << " at " << int(c.f.y);
}

TEST(FeaturePools, EveryFeatureStaysInsideTheWindowOfItsModel) {
    // The detector's checker decides: build one stage of each pool and check the bounds of
    // the window the pool is for (22 pixels, and 14 with units of at most 8 for small faces).
    struct Case {
        int P;
        size_t blocks;
        int maxUnit;
    } cases[] = {{kWindow, 9u * 20u * 20u, 16}, {kSmallWindow, 9u * 12u * 12u, 8}};
    for (const Case& c : cases) {
        const auto rects = rectangleFeatures(c.P);
        const auto blocks = blockFeatures(c.P);
        EXPECT_EQ(blocks.size(), c.blocks) << c.P;
        std::vector<int16_t> zeros(256, 0);
        std::vector<vmfd::RectClassifier> r;
        int widest = 0;
        for (const Feature& f : rects) {
            for (uint8_t s : shiftsFor(f)) {
                EXPECT_GE(s, 2);
                EXPECT_LE(s, 9);
            }
            widest = std::max({widest, int(f.w), int(f.h)});
            vmfd::RectClassifier rc{};
            rc.head = {0, f.kind, f.x, f.y, f.w};
            rc.h = f.h;
            rc.shift = 6;
            rc.outputs = zeros.data();
            r.push_back(rc);
        }
        EXPECT_EQ(widest, c.maxUnit) << c.P;  // the whole allowed range is offered
        std::vector<vmfd::BlockClassifier> b;
        for (const Feature& f : blocks)
            b.push_back(vmfd::BlockClassifier{{0, f.kind, f.x, f.y, 0}, zeros.data()});
        const vmfd::CascadeStage stages[2] = {
            {r.data(), static_cast<uint32_t>(r.size()), vmfd::kRectRecordSize},
            {b.data(), static_cast<uint32_t>(b.size()), vmfd::kBlockRecordSize}};
        const vmfd::CascadeModel model{stages, 2, 0, 2059, static_cast<int32_t>(r.size() + b.size())};
        const vmfd::StageShape shapes[2] = {
            {static_cast<uint32_t>(r.size()), vmfd::kRectRecordSize, 0x3E00u},
            {static_cast<uint32_t>(b.size()), vmfd::kBlockRecordSize, 0x1FFu}};
        const auto problems = vmfd::checkCascade(model, c.P, shapes, 2, "pool");
        EXPECT_TRUE(problems.empty()) << c.P << ": " << (problems.empty() ? "" : problems[0]);
    }
}

TEST(Measure, SmallWindowsUseTheirOwnIntegralAndModelSize) {
    // Left half bright, right half dark, with texture: a 14-pixel window.
    constexpr int P = kSmallWindow;
    uint8_t patch[P * P];
    for (int y = 0; y < P; ++y)
        for (int x = 0; x < P; ++x) patch[y * P + x] = static_cast<uint8_t>((x < 7 ? 190 : 50) + (y & 1) * 3);
    const Window w = makeWindow(patch, P);
    EXPECT_EQ(w.side, P);
    ASSERT_GT(w.contrast, 0);
    uint32_t total = 0;
    for (uint8_t v : patch) total += v;
    EXPECT_EQ(w.integral[size_t(P) * (P + 1) + P], total);
    const auto ctx = contextFor(w);
    EXPECT_EQ(ctx.modelSize, P);
    EXPECT_EQ(ctx.rowLength, P + 1);
    // Kind 9 at (7, 8), 4 x 4: columns 3..6 minus columns 7..10 over rows 4..7.
    int32_t r = 0;
    for (int y = 4; y < 8; ++y)
        for (int x = 3; x < 7; ++x) r += patch[y * P + x] - patch[y * P + x + 4];
    int32_t v = ((r * w.contrast) >> 9) * 1024;
    v = std::min(std::max(v, -1048576), 1048575);
    EXPECT_EQ(measure(ctx, Feature{9, 7, 8, 4, 4, 9}), (v + 1048576) >> 15);
    EXPECT_EQ(measure(ctx, Feature{9, 11, 8, 3, 4, 9}), 32);  // both cells dark: value 0
    // The mirror table reads the same feature on the flipped window: right minus left.
    vmfd::WindowContext mirrored = ctx;
    mirrored.evaluators = &vmfd::kEvaluatorTables[vmfd::kMirrorLeftRight];
    int32_t m = ((-r * w.contrast) >> 9) * 1024;
    m = std::min(std::max(m, -1048576), 1048575);
    EXPECT_EQ(measure(mirrored, Feature{9, 7, 8, 4, 4, 9}), (m + 1048576) >> 15);
    EXPECT_LT(measure(mirrored, Feature{9, 7, 8, 4, 4, 9}), 32);
}

namespace {

// A trained-looking cascade: 100 rectangle and 60 block learners with outputs in -1..2.5
// and random bins for a few hundred positives.
TrainResult syntheticResult(uint64_t seed) {
    Rng rng(seed);
    TrainResult t;
    const auto rects = rectangleFeatures();
    const auto blocks = blockFeatures();
    for (int i = 0; i < 160; ++i) {
        WeakLearner l;
        if (i == 0)
            l.feature = Feature{10, 7, 8, 4, 4, 6};
        else if (i == 100)
            l.feature = Feature{7, 20, 1, 0, 0, 0};
        else if (i < 100) {
            l.feature = rects[rng.below(static_cast<uint32_t>(rects.size()))];
            l.feature.shift = 5;
        } else
            l.feature = blocks[rng.below(static_cast<uint32_t>(blocks.size()))];
        l.outputs.resize(static_cast<size_t>(l.feature.bins()));
        for (auto& o : l.outputs) o = rng.uniform(-1.0, 2.5);
        t.cascade.learners.push_back(l);
        std::vector<uint8_t> bins(300);
        // Positives favour the upper bins, where the outputs are made larger.
        for (auto& b : bins)
            b = static_cast<uint8_t>(l.feature.bins() - 1 -
                                     rng.below(static_cast<uint32_t>(l.feature.bins() / 4)));
        for (int k = l.feature.bins() * 3 / 4; k < l.feature.bins(); ++k)
            l.outputs[static_cast<size_t>(k)] = 2.0;
        t.cascade.learners.back().outputs = l.outputs;
        t.positiveBins.push_back(bins);
    }
    return t;
}

// The stage shapes of syntheticResult's cascade.
const vmfd::StageShape kSyntheticShapes[2] = {{100, vmfd::kRectRecordSize, 0x3E00u},
                                              {60, vmfd::kBlockRecordSize, 0x1FFu}};

// Positives that differ: the upper bins' outputs spread over 1..2.5, so the kept ones lie
// between the least and the median.
void spreadPositiveOutputs(TrainResult& t, Rng& rng) {
    for (auto& l : t.cascade.learners)
        for (size_t k = l.outputs.size() * 3 / 4; k < l.outputs.size(); ++k)
            l.outputs[k] = rng.uniform(1.0, 2.5);
}

}  // namespace

TEST(IntegerModel, MeetsTheFixedRowsAndKeepsThePositives) {
    const TrainResult t = syntheticResult(3);
    const IntPair pair = makeIntegerPair(t, 0.99, FixedRows{});
    ASSERT_FALSE(pair.outputs.empty());
    const IntCascade& c0 = pair.variant[0];
    EXPECT_EQ(c0.thresholds[0], 0);
    EXPECT_EQ(c0.thresholds[100], 31137);
    EXPECT_EQ(c0.bias, 62441);
    EXPECT_EQ(c0.scoreScale, 2059);
    EXPECT_TRUE(c0.features[0] == (Feature{10, 7, 8, 4, 4, 6}));
    EXPECT_TRUE(c0.features[100] == (Feature{7, 20, 1, 0, 0, 0}));
    EXPECT_EQ(pair.variant[1].bias, 62441);  // same classifiers, so the same total

    const BuiltCascade built[2] = {BuiltCascade(pair, 0), BuiltCascade(pair, 1)};
    for (int v = 0; v < 2; ++v) {
        const auto problems = vmfd::checkCascade(built[v].model(), 22, kSyntheticShapes, 2, "variant");
        EXPECT_TRUE(problems.empty()) << (problems.empty() ? "" : problems[0]);
    }
    // The same classifiers with the same output tables, in another order.
    std::multiset<size_t> a(c0.outputIndex.begin(), c0.outputIndex.end());
    std::multiset<size_t> b(pair.variant[1].outputIndex.begin(), pair.variant[1].outputIndex.end());
    EXPECT_EQ(a, b);
    EXPECT_NE(c0.outputIndex, pair.variant[1].outputIndex);

    // At least the kept share of positives passes every threshold of both variants.
    for (int v = 0; v < 2; ++v) {
        const IntCascade& c = pair.variant[v];
        size_t passed = 0;
        for (size_t p = 0; p < 300; ++p) {
            int64_t sum = 0;
            bool ok = true;
            for (size_t k = 0; k < c.features.size(); ++k) {
                sum += pair.outputs[c.outputIndex[k]][t.positiveBins[c.outputIndex[k]][p]];
                ok = ok && sum >= c.thresholds[k];
            }
            passed += ok;
        }
        EXPECT_GE(passed, 297u) << "variant " << v;
    }
}

TEST(IntegerModel, ScoreScaleMeetsTheMedianWithoutOverflowAndNeverDrops) {
    // Positives spread over the upper bins, whose outputs differ, so their totals differ.
    TrainResult t = syntheticResult(7);
    Rng rng(8);
    for (auto& l : t.cascade.learners)
        for (size_t k = l.outputs.size() * 3 / 4; k < l.outputs.size(); ++k)
            l.outputs[k] = rng.uniform(1.0, 2.5);
    const IntPair plain = makeIntegerPair(t, 0.99, FixedRows{});
    ASSERT_FALSE(plain.outputs.empty());
    const int32_t base = medianPositiveScore(plain, t, 0);
    ASSERT_GT(base, 0);
    int64_t most = 0;
    for (const auto& table : plain.outputs) most += *std::max_element(table.begin(), table.end());
    struct Case {
        int32_t target;
        bool raised;
    } cases[] = {{base * 2, true}, {base / 2, false}, {INT32_MAX / 2, true}};
    for (const Case& c : cases) {
        FixedRows rows;
        rows.medianScore = c.target;
        const IntPair pair = makeIntegerPair(t, 0.99, rows);
        ASSERT_FALSE(pair.outputs.empty());
        for (int v = 0; v < 2; ++v) {
            const IntCascade& k = pair.variant[v];
            EXPECT_EQ(k.bias, plain.variant[v].bias);  // only the scale moves
            if (c.raised) {
                EXPECT_GT(k.scoreScale, 2059) << c.target;
            } else {
                EXPECT_EQ(k.scoreScale, 2059) << c.target;
            }
            // The detector's unsigned product of the largest margin must not wrap.
            EXPECT_LE(uint64_t(most - k.bias) * uint64_t(k.scoreScale), uint64_t(UINT32_MAX)) << c.target;
        }
        if (c.target == base * 2) {
            EXPECT_NEAR(medianPositiveScore(pair, t, 0), base * 2, base * 0.02 + 2);
        }
    }
    // Pinned: the first variant keeps the fixed rows' scale, the second still meets the median.
    FixedRows pinned;
    pinned.medianScore = base * 2;
    pinned.pinFirstVariant = true;
    const IntPair pair = makeIntegerPair(t, 0.99, pinned);
    ASSERT_FALSE(pair.outputs.empty());
    EXPECT_EQ(pair.variant[0].scoreScale, 2059);
    EXPECT_NEAR(medianPositiveScore(pair, t, 1), base * 2, base * 0.02 + 2);
}

TEST(IntegerModel, ThresholdMarginPassesMorePositivesFurtherPastTheFixedBias) {
    // The fixed rows pin the first block threshold and the bias, so lowered thresholds show as
    // larger outputs: kept positives end further past the bias (higher window scores) and more
    // of them pass, while every structural rule still holds.
    TrainResult t = syntheticResult(11);
    Rng rng(12);
    spreadPositiveOutputs(t, rng);
    int64_t previousMargin = -1;
    size_t previousPassed = 0;
    for (double margin : {0.0, 0.25, 0.5, 1.0}) {
        const IntPair pair = makeIntegerPair(t, 0.95, FixedRows{}, margin);
        ASSERT_FALSE(pair.outputs.empty()) << margin;
        size_t passed = 0;
        for (int v = 0; v < 2; ++v) {
            const IntCascade& c = pair.variant[v];
            EXPECT_EQ(c.thresholds[0], 0) << margin;
            EXPECT_EQ(c.bias, 62441) << margin;
            const BuiltCascade built(pair, v);
            const auto problems = vmfd::checkCascade(built.model(), 22, kSyntheticShapes, 2, "variant");
            EXPECT_TRUE(problems.empty()) << margin << ": " << (problems.empty() ? "" : problems[0]);
        }
        EXPECT_EQ(pair.variant[0].thresholds[100], 31137) << margin;
        for (size_t p = 0; p < 300; ++p) {
            bool ok = true;
            for (int v = 0; v < 2 && ok; ++v) {
                const IntCascade& c = pair.variant[v];
                int64_t sum = 0;
                for (size_t k = 0; k < c.features.size() && ok; ++k) {
                    sum += pair.outputs[c.outputIndex[k]][t.positiveBins[c.outputIndex[k]][p]];
                    ok = sum >= c.thresholds[k];
                }
            }
            passed += ok;
        }
        EXPECT_GE(passed, 285u) << margin;
        EXPECT_GE(passed, previousPassed) << margin;
        const int64_t reach = medianPositiveMargin(pair, t, 0);
        EXPECT_GT(reach, previousMargin) << margin;
        previousMargin = reach;
        previousPassed = passed;
    }
}

TEST(IntegerModel, ThresholdsFollowTheKeptPositivesOnly) {
    // Two classifiers, three positives; the cut drops the weakest positive.
    const std::vector<std::vector<int16_t>> outputs{{0, 10, 20}, {0, 5, 50}};
    const std::vector<std::vector<uint8_t>> bins{{0, 1, 2}, {0, 2, 1}};
    // Totals: 0, 60, 25. Cut 25 keeps the second and third.
    EXPECT_EQ(integerThresholds(outputs, bins, {0, 1}, 25), (std::vector<int32_t>{0, 25}));
    EXPECT_EQ(integerThresholds(outputs, bins, {1, 0}, 25), (std::vector<int32_t>{0, 25}));
    EXPECT_EQ(integerThresholds(outputs, bins, {0, 1}, 0), (std::vector<int32_t>{0, 0}));
}

TEST(IntegerModel, EarlyMarginRaisesThresholdsInsideTheStageOnly) {
    // Five classifiers in one stage, four positives; bin p of every table is positive p's output.
    // Partial sums 30..60, 60..100, 80..130, 90..190, 120..190: least 30, 60, 80, 90, 120; gaps to
    // the median 20, 30, 40, 90, 60. Margin 0.5 takes half the last gap (30) off every threshold.
    const std::vector<std::vector<int16_t>> outputs{
        {30, 40, 50, 60}, {30, 30, 40, 40}, {20, 30, 30, 40}, {10, 10, 60, 60}, {30, 30, 0, 0}};
    const std::vector<std::vector<uint8_t>> bins(5, std::vector<uint8_t>{0, 1, 2, 3});
    const std::vector<size_t> order{0, 1, 2, 3, 4};
    struct Case {
        double early;
        std::vector<int32_t> thresholds;
    };
    const Case cases[] = {
        {0, {0, 30, 50, 60, 90}},
        // Own rule at steps 1..3: 60 - 15, 80 - 20, 90 - 45; the higher of it and the stage-end
        // rule, held non-decreasing from the back (step 3 keeps 60, which caps step 2's 60).
        {0.5, {0, 45, 60, 60, 90}},
        // A wide early margin lowers nothing.
        {4, {0, 30, 50, 60, 90}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(integerThresholds(outputs, bins, order, 0, 0.5, 0, c.early), c.thresholds) << c.early;
    }
    // Without a stage-end margin the thresholds are already the least partial sums.
    EXPECT_EQ(integerThresholds(outputs, bins, order, 0, 0, 0, 0.5), (std::vector<int32_t>{0, 60, 80, 90, 120}));
}

TEST(IntegerModel, EarlyMarginKeepsTheKeptPositivesAndEndsOtherWindowsSooner) {
    // The first variant's thresholds rise inside each stage; the stage ends, the fixed rows and
    // the second variant stay. A window the raised thresholds pass, the old ones passed with the
    // same score; the kept share of the positives still passes; windows unlike the positives
    // are dropped after fewer classifiers.
    TrainResult t = syntheticResult(21);
    Rng rng(22);
    spreadPositiveOutputs(t, rng);
    std::vector<std::vector<uint8_t>> negatives(400, std::vector<uint8_t>(160));
    // Most of their bins where the positives' lie, the rest anywhere: they get some way.
    for (auto& n : negatives)
        for (size_t i = 0; i < n.size(); ++i) {
            const uint32_t bins = static_cast<uint32_t>(t.cascade.learners[i].feature.bins());
            n[i] = static_cast<uint8_t>(rng.uniform() < 0.8 ? bins - 1 - rng.below(bins / 4) : rng.below(bins));
        }
    // Classifiers walked and the score (-1: rejected) of one window in variant v.
    auto walk = [](const IntPair& pair, int v, const std::function<uint8_t(size_t)>& binOf) {
        const IntCascade& c = pair.variant[v];
        int64_t sum = 0;
        for (size_t k = 0; k < c.features.size(); ++k) {
            sum += pair.outputs[c.outputIndex[k]][binOf(c.outputIndex[k])];
            if (sum < c.thresholds[k]) return std::make_pair(k + 1, int64_t(-1));
        }
        return std::make_pair(c.features.size(), sum - c.bias);
    };
    const IntPair plain = makeIntegerPair(t, 0.95, FixedRows{}, 0.75, 0);
    ASSERT_FALSE(plain.outputs.empty());
    double plainDepth = 0;
    for (const auto& n : negatives) plainDepth += double(walk(plain, 0, [&](size_t i) { return n[i]; }).first);
    for (double early : {0.5, 1.0, 2.0}) {
        const IntPair pair = makeIntegerPair(t, 0.95, FixedRows{}, 0.75, early);
        ASSERT_FALSE(pair.outputs.empty()) << early;
        EXPECT_EQ(pair.variant[0].thresholds[100], 31137) << early;
        for (int v = 0; v < 2; ++v) {
            EXPECT_EQ(pair.variant[v].bias, 62441) << early;
            const BuiltCascade built(pair, v);
            const auto problems = vmfd::checkCascade(built.model(), 22, kSyntheticShapes, 2, "variant");
            EXPECT_TRUE(problems.empty()) << early << ": " << (problems.empty() ? "" : problems[0]);
        }
        size_t passed = 0;
        for (size_t p = 0; p < t.positiveBins[0].size(); ++p) {
            auto bin = [&](size_t i) { return t.positiveBins[i][p]; };
            EXPECT_EQ(walk(pair, 1, bin), walk(plain, 1, bin)) << early << " positive " << p;
            const int64_t score = walk(pair, 0, bin).second;
            if (score >= 0) {
                EXPECT_EQ(score, walk(plain, 0, bin).second) << early << " positive " << p;
            }
            passed += score >= 0;
        }
        EXPECT_GE(passed, 285u) << early;
        double depth = 0;
        for (const auto& n : negatives) {
            auto bin = [&](size_t i) { return n[i]; };
            depth += double(walk(pair, 0, bin).first);
            const int64_t score = walk(pair, 0, bin).second;
            if (score >= 0) {
                EXPECT_EQ(score, walk(plain, 0, bin).second) << early;
            }
        }
        EXPECT_LT(depth, plainDepth) << early;
    }
}

TEST(ModelSource, ReplacesThePairAndKeepsTheRest) {
    const TrainResult t = syntheticResult(4);
    const IntPair pair = makeIntegerPair(t, 0.99, FixedRows{});
    ASSERT_FALSE(pair.outputs.empty());
    const std::string base =
        "# stand-in\noutput keep 1 2\ncascade upright0 size 22 bias 1 scale 2\nstage\n  rect 0 10 7 8 4 4 6 "
        "keep\nend\n"
        "cascade other size 22 bias 1 scale 2\nend\ncascade upright1 size 22 bias 1 scale 2\nend\nset "
        "frontal 0 a b "
        "upright0 upright1\n";
    const std::string text = replacePair(base, pair, "upright", "tu", "# header\n");
    EXPECT_EQ(text.rfind("# header\n", 0), 0u);
    EXPECT_NE(text.find("cascade other size 22"), std::string::npos);
    EXPECT_NE(text.find("set frontal 0 a b upright0 upright1"), std::string::npos);
    EXPECT_NE(text.find("cascade upright0 size 22 bias 62441 scale 2059"), std::string::npos);
    EXPECT_NE(text.find("  rect 0 10 7 8 4 4 6 tu000"), std::string::npos);
    EXPECT_NE(text.find("  block 31137 7 20 1 tu100"), std::string::npos);
    EXPECT_EQ(text.find("bias 1 scale 2\nstage\n  rect 0 10 7 8 4 4 6 keep"), std::string::npos);
    EXPECT_THROW(replacePair("cascade upright0 size 22 bias 1 scale 2\nend\n", pair, "upright", "tu", ""),
                 DataError);
    // Retraining over a trained model: the pair's old tables give way, others' tables stay.
    const std::string again =
        replacePair(text + "output tu1000 1\noutput tux00 1\n", pair, "upright", "tu", "");
    EXPECT_EQ(again.find("output tu000 "), again.rfind("output tu000 "));
    EXPECT_NE(again.find("output tu000 "), std::string::npos);
    EXPECT_NE(again.find("output tu1000 1\n"), std::string::npos);
    EXPECT_NE(again.find("output tux00 1\n"), std::string::npos);
    EXPECT_NE(again.find("cascade other size 22"), std::string::npos);
}

TEST(ModelSource, WritesThroughATemporaryName) {
    const char* dir = std::getenv("VM_BINARY_DIR");
    const std::string path = std::string(dir ? dir : ".") + "/facetrain_write_test.fdm";
    writeFileAtomically(path, "one\n");
    writeFileAtomically(path, "two\n");
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "two");
    EXPECT_FALSE(std::ifstream(path + ".tmp").good());
    std::remove(path.c_str());
    EXPECT_THROW(writeFileAtomically("/nonexistent/dir/model.fdm", "x"), DataError);
}

namespace {

// Two noise images and a short training run over them.
std::vector<GreyImage> noiseImages(Rng& rng, int width, int height) {
    std::vector<GreyImage> images(2);
    for (auto& g : images) {
        g.width = width;
        g.height = height;
        for (int p = 0; p < g.width * g.height; ++p) g.pixels.push_back(static_cast<uint8_t>(rng.below(256)));
    }
    return images;
}

TrainConfig shortRun() {
    TrainConfig config;
    config.rectRounds = 4;
    config.blockRounds = 2;
    config.rectCandidates = 30;
    config.negatives = 80;
    config.mineAfter = {2, 5};
    config.verbose = false;
    return config;
}

// The run on one thread and on four: the same learners with the same outputs.
TrainResult sameOnOneAndFourThreads(const std::vector<Window>& positives, const std::vector<GreyImage>& images,
                                    const TrainConfig& config) {
    auto run = [&](int threads) {
        TrainConfig c = config;
        c.threads = threads;
        return trainCascade(positives, images, c);
    };
    const TrainResult one = run(1), four = run(4);
    EXPECT_EQ(one.cascade.learners.size(), 6u);
    EXPECT_EQ(four.cascade.learners.size(), one.cascade.learners.size());
    for (size_t i = 0; i < std::min(one.cascade.learners.size(), four.cascade.learners.size()); ++i) {
        EXPECT_TRUE(one.cascade.learners[i].feature == four.cascade.learners[i].feature) << i;
        EXPECT_EQ(one.cascade.learners[i].outputs, four.cascade.learners[i].outputs) << i;
    }
    EXPECT_EQ(one.positiveBins, four.positiveBins);
    return one;
}

}  // namespace

TEST(Training, SameSeedSameCascadeOnAnyThreadCount) {
    // Bright-over-dark positives against noise images.
    Rng rng(9);
    std::vector<Window> positives;
    uint8_t patch[kWindow * kWindow];
    for (int i = 0; i < 60; ++i) {
        for (int p = 0; p < kWindow * kWindow; ++p)
            patch[p] = static_cast<uint8_t>((p / kWindow < 11 ? 170 : 70) + rng.below(30));
        positives.push_back(makeWindow(patch));
    }
    const std::vector<GreyImage> images = noiseImages(rng, 48, 40);
    const TrainConfig config = shortRun();
    const TrainResult one = sameOnOneAndFourThreads(positives, images, config);
    ASSERT_EQ(one.cascade.learners.size(), 6u);
    EXPECT_TRUE(one.cascade.learners[0].feature == config.firstRect);
    EXPECT_TRUE(one.cascade.learners[4].feature == config.firstBlock);
    // The forced first classifier already separates bright-over-dark from noise.
    const auto& first = one.cascade.learners[0];
    double posMean = 0;
    for (const Window& w : positives)
        posMean += first.outputs[static_cast<size_t>(measure(contextFor(w), first.feature))];
    EXPECT_GT(posMean / double(positives.size()), 0.0);
}

TEST(Augment, PlainPatchIsTheFaceSquare) {
    FaceSample face;
    face.aligned.assign(kAlignedSide * kAlignedSide, 0);
    // Inside the face square bright, outside dark: the plain patch is bright inside, and its
    // opposite borders blend in the same small share of the dark margin (no half-pixel shift).
    for (int y = 18; y < 78; ++y)
        for (int x = 18; x < 78; ++x) face.aligned[static_cast<size_t>(y) * kAlignedSide + x] = 200;
    Rng rng(1);
    uint8_t patch[kWindow * kWindow];
    positivePatch(face, rng, AugmentRange{}, true, patch);
    for (int y = 1; y < kWindow - 1; ++y)
        for (int x = 1; x < kWindow - 1; ++x) EXPECT_EQ(patch[y * kWindow + x], 200) << x << "," << y;
    for (int i = 1; i < kWindow - 1; ++i) {
        EXPECT_GE(patch[i], 190);
        EXPECT_EQ(patch[i], patch[(kWindow - 1) * kWindow + i]);          // top and bottom rows
        EXPECT_EQ(patch[i * kWindow], patch[i * kWindow + kWindow - 1]);  // left and right columns
    }
    // Augmented patches stay within the crop and vary.
    uint8_t other[kWindow * kWindow];
    positivePatch(face, rng, AugmentRange{}, false, patch);
    positivePatch(face, rng, AugmentRange{}, false, other);
    EXPECT_NE(std::memcmp(patch, other, sizeof patch), 0);
}

TEST(Augment, RollTurnsClockwiseForPositiveAngles) {
    // A dark crop with a bright spot right of the centre: a face roll of +90 (clockwise in
    // image coordinates) puts it below the centre, -90 above; patches and crops agree.
    FaceSample face;
    face.aligned.assign(kAlignedSide * kAlignedSide, 20);
    for (int y = 44; y < 52; ++y)
        for (int x = 66; x < 76; ++x) face.aligned[static_cast<size_t>(y) * kAlignedSide + x] = 240;
    struct Case {
        double roll;
        int dx, dy;  // where the spot should land, from the centre
    } cases[] = {{0, 1, 0}, {90, 0, 1}, {-90, 0, -1}, {180, -1, 0}};
    for (const Case& c : cases) {
        Rng rng(1);
        uint8_t patch[kWindow * kWindow];
        positivePatch(face, rng, AugmentRange{}, true, patch, c.roll);
        // About 22 crop pixels out: patch pixels 18 and 3 lie symmetrically about the centre.
        auto index = [](int d) { return d > 0 ? 18 : (d < 0 ? 3 : 11); };
        const int px = index(c.dx), py = index(c.dy);
        EXPECT_GT(patch[py * kWindow + px], 150) << "patch, roll " << c.roll;
        EXPECT_LT(patch[(22 - py - 1) * kWindow + (22 - px - 1)], 60) << "patch, roll " << c.roll;
        const auto turned = rollSquare(face.aligned, kAlignedSide, c.roll);
        const int cx = 48 + c.dx * 22, cy = 48 + c.dy * 22;
        EXPECT_GT(turned[static_cast<size_t>(cy) * kAlignedSide + cx], 150) << "crop, roll " << c.roll;
    }
}

TEST(DetectorFigures, FaceFreeImagesGiveNoFacesAndCountTheirArea) {
    const IntPair pair = makeIntegerPair(syntheticResult(5), 0.99, FixedRows{});
    ASSERT_FALSE(pair.outputs.empty());
    std::vector<GreyImage> images(2);
    images[0].width = 100, images[0].height = 80;
    images[1].width = 60, images[1].height = 50;
    for (auto& g : images) g.pixels.assign(static_cast<size_t>(g.width) * g.height, 128);
    for (int roll : {0, -30, -45}) {
        const DetectorFigures f =
            detectorFigures({{&pair, 0}, {&pair, -30}, {&pair, -45}}, roll, {}, {}, images, {0, 1}, 2);
        EXPECT_EQ(f.falseHits, 0u) << roll;
        EXPECT_DOUBLE_EQ(f.megapixels, (8000 + 3000) / 1e6);
        EXPECT_EQ(f.faces, 0u);
    }
}

namespace {

// A dark crop with a bright spot right of the centre, or a bright bar above the centre that
// the left-right mirror leaves as it is.
FaceSample spotFace() {
    FaceSample face;
    face.aligned.assign(kAlignedSide * kAlignedSide, 20);
    for (int y = 44; y < 52; ++y)
        for (int x = 66; x < 76; ++x) face.aligned[static_cast<size_t>(y) * kAlignedSide + x] = 240;
    return face;
}
FaceSample barFace() {
    FaceSample face;
    face.aligned.assign(kAlignedSide * kAlignedSide, 20);
    for (int y = 24; y < 32; ++y)
        for (int x = 30; x < 66; ++x) face.aligned[static_cast<size_t>(y) * kAlignedSide + x] = 240;
    return face;
}

// Mean of the patch's left and right halves.
std::pair<double, double> halves(const std::vector<uint8_t>& patch, int P) {
    double left = 0, right = 0;
    for (int y = 0; y < P; ++y)
        for (int x = 0; x < P; ++x) (x < P / 2 ? left : right) += patch[size_t(y) * P + x];
    return {left, right};
}

}  // namespace

TEST(Augment, PatchSpecPlacesTheFaceByRollMirrorAndWindowSize) {
    // Where the spot lands (sign of its offset from the centre) for each spec, in both window
    // sizes: the mirror acts on the face, so a mirrored face turned clockwise shows its spot
    // above the centre, not below as the unmirrored one does.
    struct Case {
        double roll;
        bool mirror;
        int dx, dy;
    } cases[] = {{0, false, 1, 0}, {0, true, -1, 0}, {90, false, 0, 1}, {90, true, 0, -1}, {-90, true, 0, 1}};
    const FaceSample face = spotFace();
    for (int P : {kWindow, kSmallWindow})
        for (const Case& c : cases) {
            PatchSpec spec;
            spec.faceRoll = c.roll;
            spec.mirror = c.mirror;
            spec.side = P;
            Rng rng(1);
            std::vector<uint8_t> patch(size_t(P) * P);
            positivePatch(face, rng, AugmentRange{}, true, patch.data(), spec);
            // About 22 crop pixels out from the centre, in window pixels.
            const double out = 22.0 * P / 60.0;
            auto at = [&](int d) { return static_cast<int>(P / 2.0 + d * out); };
            const int px = at(c.dx), py = at(c.dy);
            EXPECT_GT(patch[size_t(py) * P + px], 150) << P << " roll " << c.roll << " mirror " << c.mirror;
            EXPECT_LT(patch[size_t(P - 1 - py) * P + (P - 1 - px)], 60) << P << " roll " << c.roll;
        }
}

TEST(Augment, RandomMirrorNeverUndoesTheRollNorTheFacing) {
    // The bar is its own mirror image, so at a face roll of +90 (clockwise) every augmented
    // patch shows it right of the centre, mirrored or not. The spot face with the random mirror
    // off keeps its facing in every patch; with it on, both sides occur.
    Rng rng(3);
    const FaceSample bar = barFace(), spot = spotFace();
    std::vector<uint8_t> patch(kWindow * kWindow);
    int spotLeft = 0, spotRight = 0;
    for (int k = 0; k < 40; ++k) {
        PatchSpec turned;
        turned.faceRoll = 90;
        positivePatch(bar, rng, AugmentRange{}, false, patch.data(), turned);
        const auto [left, right] = halves(patch, kWindow);
        EXPECT_GT(right, left) << "draw " << k;

        PatchSpec bound;
        bound.randomMirror = false;
        bound.mirror = (k & 1) != 0;
        positivePatch(spot, rng, AugmentRange{}, false, patch.data(), bound);
        const auto [l2, r2] = halves(patch, kWindow);
        EXPECT_EQ(r2 > l2, !bound.mirror) << "draw " << k;

        positivePatch(spot, rng, AugmentRange{}, false, patch.data(), PatchSpec{});
        const auto [l3, r3] = halves(patch, kWindow);
        (r3 > l3 ? spotRight : spotLeft) += 1;
    }
    EXPECT_GT(spotLeft, 5);
    EXPECT_GT(spotRight, 5);
}

TEST(Training, SmallWindowCascadeFitsTheFourteenPixelBounds) {
    // A short run on 14-pixel windows, without the 22-pixel pairs' fixed first rows.
    Rng rng(11);
    constexpr int P = kSmallWindow;
    std::vector<Window> positives;
    uint8_t patch[P * P];
    for (int i = 0; i < 60; ++i) {
        for (int p = 0; p < P * P; ++p)
            patch[p] = static_cast<uint8_t>((p % P < 7 ? 170 : 70) + rng.below(30));
        positives.push_back(makeWindow(patch, P));
    }
    std::vector<GreyImage> images(2);
    for (auto& g : images) {
        g.width = 40;
        g.height = 30;
        for (int p = 0; p < g.width * g.height; ++p) g.pixels.push_back(static_cast<uint8_t>(rng.below(256)));
    }
    TrainConfig config;
    config.window = P;
    config.forceFirst = false;
    config.rectRounds = 6;
    config.blockRounds = 3;
    config.rectCandidates = 40;
    config.negatives = 80;
    config.mineAfter = {2, 5};
    config.verbose = false;
    const TrainResult t = trainCascade(positives, images, config);
    ASSERT_EQ(t.cascade.learners.size(), 9u);
    EXPECT_EQ(t.window, P);
    EXPECT_FALSE(t.cascade.learners[0].feature == config.firstRect);
    for (const WeakLearner& l : t.cascade.learners) {
        const Feature& f = l.feature;
        if (f.isBlock()) {
            EXPECT_GE(f.x, 1);
            EXPECT_LE(f.x, P - 2);
            EXPECT_LE(f.y, P - 2);
        } else {
            EXPECT_LE(f.w, 8);
            EXPECT_LE(f.h, 8);
            EXPECT_LE(f.x, P);
            EXPECT_LE(f.y, P);
        }
    }
    // The model source names the window size.
    IntPair pair;
    pair.window = t.window;
    pair.outputs = {{0}};
    pair.variant[0].features = {t.cascade.learners[0].feature};
    pair.variant[0].outputIndex = {0};
    pair.variant[0].thresholds = {0};
    pair.variant[1] = pair.variant[0];
    EXPECT_NE(pairSource(pair, "small", "ts").find("cascade small0 size 14 "), std::string::npos);
}

TEST(ModelSource, DropsOnlyTheOutputTablesNothingNames) {
    const std::string source =
        "output used 1 2\noutput orphan 3 4\noutput eyeflat 5\n"
        "cascade a size 22 bias 0 scale 2\nstage\n  rect 0 10 7 8 4 4 6 used\nend\n"
        "cascade eye size 14 bias 0 scale 2\nstage\n  block 0 4 8 5 eyeflat\nend\n";
    const std::string kept = dropUnusedOutputs(source);
    EXPECT_EQ(kept.find("output orphan"), std::string::npos);
    EXPECT_NE(kept.find("output used 1 2\n"), std::string::npos);
    EXPECT_NE(kept.find("output eyeflat 5\n"), std::string::npos);
    EXPECT_NE(kept.find("  block 0 4 8 5 eyeflat\n"), std::string::npos);
    EXPECT_EQ(dropUnusedOutputs(kept), kept);
}

TEST(DetectorFigures, EveryPairKindSearchesFaceFreeImagesWithoutHits) {
    const IntPair pair = makeIntegerPair(syntheticResult(6), 0.99, FixedRows{});
    ASSERT_FALSE(pair.outputs.empty());
    std::vector<GreyImage> images(1);
    images[0].width = 90, images[0].height = 70;
    images[0].pixels.assign(90 * 70, 128);
    DetectorModel model;
    model.frontal = {{&pair, 0}};
    model.half = &pair;
    model.profile = &pair;
    ScanSettings scan;
    scan.angles = {0, 45, -45};
    // A flat face image as well: nothing found, but counted.
    EvalFace face;
    face.image = images[0];
    face.x = face.y = 10;
    face.side = 40;
    const DetectorFigures f = detectorFigures(model, scan, {face}, images, {0}, 2);
    EXPECT_EQ(f.faces, 1u);
    EXPECT_EQ(f.found, 0u);
    EXPECT_EQ(f.falseHits, 0u);
    EXPECT_DOUBLE_EQ(f.megapixels, 6300 / 1e6);
}

TEST(ScanWindows, ReadWhatTheScanReadsAtThatScaleAndTable) {
    // A window cut out at (13, 9) of a textured image and read on its own at scale s must give
    // every feature's bin or code the detector reads in the whole image's integral there,
    // through either evaluator table; cells off the window would read past the copy.
    Rng rng(21);
    constexpr int kW = 120, kH = 100;
    std::vector<uint8_t> image(size_t(kW) * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            image[size_t(y) * kW + x] = static_cast<uint8_t>((x * 3 + y * 5) % 97 + rng.below(120));
    std::vector<uint32_t> integral(size_t(kW + 1) * (kH + 1), 0);
    for (int y = 0; y < kH; ++y) {
        uint32_t row = 0;
        for (int x = 0; x < kW; ++x) {
            row += image[size_t(y) * kW + x];
            integral[size_t(y + 1) * (kW + 1) + x + 1] = integral[size_t(y) * (kW + 1) + x + 1] + row;
        }
    }
    constexpr int X = 13, Y = 9;
    for (int P : {kWindow, kSmallWindow})
        for (int32_t scale : {1024, 1290, 1536, 1825, 2047, 2600})
            for (int table : {int(vmfd::kIdentity), int(vmfd::kMirrorLeftRight)}) {
                const int S = scanSide(scale, P);
                std::vector<uint8_t> patch(size_t(S) * S);
                for (int y = 0; y < S; ++y)
                    std::copy_n(&image[size_t(Y + y) * kW + X], S, &patch[size_t(y) * S]);
                const Window w = makeScanWindow(patch.data(), P, scale, table);
                ASSERT_EQ(w.side, S);
                ASSERT_EQ(w.integral.size(), size_t(S + 1) * (S + 1));
                ASSERT_GT(w.contrast, 0);
                const vmfd::WindowContext own = contextFor(w);
                vmfd::WindowContext whole = contextAt(integral.data(), kW + 1, X, Y, scale, w.contrast, P);
                whole.evaluators = &vmfd::kEvaluatorTables[table];
                std::vector<Feature> features = blockFeatures(P);
                const std::vector<Feature> rects = rectangleFeatures(P);
                for (size_t i = 0; i < rects.size(); i += 13) {
                    Feature f = rects[i];
                    f.shift = shiftsFor(f).front();
                    features.push_back(f);
                }
                size_t differing = 0;
                for (const Feature& f : features) differing += measure(own, f) != measure(whole, f);
                EXPECT_EQ(differing, 0u) << "P " << P << " scale " << scale << " table " << table;
            }
}

TEST(Augment, GridOffsetMovesTheFaceByWindowPixels) {
    // The spot sits 23 crop pixels right of the face square's centre; at scale s the patch is
    // scanSide(s, 22) pixels and the spot's column moves d pixels left when the grid's window
    // lies d pixels to the right of the face (offset d / side of the face square).
    const FaceSample face = spotFace();
    auto spotColumn = [](const std::vector<uint8_t>& patch, int n) {
        double sum = 0, weight = 0;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const double v = std::max(0, int(patch[size_t(y) * n + x]) - 20);
                sum += v * x;
                weight += v;
            }
        return sum / weight;
    };
    for (int32_t scale : {1024, 1400, 2000}) {
        PatchSpec spec;
        spec.scanScale = scale;
        const int n = spec.patchSide();
        ASSERT_EQ(n, scanSide(scale, kWindow));
        std::vector<uint8_t> patch(size_t(n) * n);
        Rng rng(1);
        positivePatch(face, rng, AugmentRange{}, true, patch.data(), spec);
        const double centred = spotColumn(patch, n);
        EXPECT_NEAR(centred, n / 2.0 + 23.0 * n / 60.0 - 0.5, 0.6) << scale;
        for (double d : {0.75, 1.25, 2.5}) {  // the spot nearly touches the right edge
            spec.offsetX = d / n;
            positivePatch(face, rng, AugmentRange{}, true, patch.data(), spec);
            EXPECT_NEAR(spotColumn(patch, n), centred - d, 0.3) << scale << " offset " << d;
        }
    }
}

TEST(Training, ScanLikeNegativesKeepTheRunDeterministic) {
    // Positives and negatives at scales between the model and twice it, one of the positives'
    // facings read through the mirror table: same seed, same cascade on one thread and four.
    Rng rng(5);
    std::vector<Window> positives;
    for (int i = 0; i < 60; ++i) {
        const int32_t scale = 1024 + static_cast<int32_t>(rng.below(1024));
        const int n = scanSide(scale, kWindow);
        std::vector<uint8_t> patch(size_t(n) * n);
        for (int p = 0; p < n * n; ++p)
            patch[p] = static_cast<uint8_t>((p / n < n / 2 ? 170 : 70) + rng.below(30));
        positives.push_back(
            makeScanWindow(patch.data(), kWindow, scale, i % 2 ? vmfd::kMirrorLeftRight : vmfd::kIdentity));
    }
    TrainConfig config = shortRun();
    config.negativeScales = {1024, 1290, 1625, 1825};
    sameOnOneAndFourThreads(positives, noiseImages(rng, 90, 70), config);
}
