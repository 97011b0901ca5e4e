// The cascade walk: strict and tolerant modes, the mandatory prefix and the score.
#include <gtest/gtest.h>

#include <vector>

#include "cascade_model.h"

namespace {

using namespace vmfd;

// Every classifier of these cascades outputs the first entry of its own table.
int firstOutput(const WindowContext&, const WeakClassifier& wc) {
    return reinterpret_cast<const RectClassifier&>(wc).outputs[0];
}

EvaluatorTable constantTable() {
    EvaluatorTable t{};
    for (auto& f : t.evaluate) f = &firstOutput;
    return t;
}

struct TestCascade {
    std::vector<int16_t> outputs;
    std::vector<RectClassifier> records;
    CascadeStage stage{};
    CascadeModel model{};

    // outputs[i] is what classifier i adds; every threshold is 10 x (i + 1), so an output
    // of 10 passes and 0 fails.
    TestCascade(const std::vector<int16_t>& out, int32_t bias, int32_t scoreScale) : outputs(out) {
        records.resize(outputs.size());
        for (size_t i = 0; i < outputs.size(); ++i) {
            records[i].head.kind = kHorizontalPair;
            records[i].head.threshold = static_cast<int32_t>(10 * (i + 1));
            records[i].outputs = &outputs[i];
        }
        stage = CascadeStage{records.data(), static_cast<uint32_t>(records.size()), kRectRecordSize};
        model = CascadeModel{&stage, 1, bias, scoreScale, static_cast<int32_t>(records.size())};
    }
};

std::vector<int16_t> passing(int n) {
    return std::vector<int16_t>(static_cast<size_t>(n), 10);
}

TEST(CascadeWalk, StrictModeStopsAtFirstFailure) {
    const EvaluatorTable table = constantTable();
    WindowContext c{};
    c.evaluators = &table;
    c.modelSize = 22;
    std::vector<int16_t> out = passing(8);
    TestCascade all(out, 80, 65536);
    EXPECT_EQ(runCascade(c, all.model), 0);  // sum 80 - bias 80
    out[3] = 0;
    TestCascade broken(out, 80, 65536);
    EXPECT_EQ(runCascade(c, broken.model), -1);
    // A big output early carries later zeros: the sum is not reset.
    std::vector<int16_t> carried = {40, 0, 0, 0, 10};
    TestCascade carry(carried, 30, 65536 * 2);
    EXPECT_EQ(runCascade(c, carry.model), 40);  // (50 - 30) x 2
}

TEST(CascadeWalk, ScoreIsUnsignedProductShifted) {
    const EvaluatorTable table = constantTable();
    WindowContext c{};
    c.evaluators = &table;
    c.modelSize = 22;
    struct Case {
        int32_t bias, scale, expected;
    } cases[] = {
        {40, 65536, 60}, {40, 2059, (60 * 2059) >> 16}, {0, 2059, (100 * 2059) >> 16}, {100, 2059, 0}};
    std::vector<int16_t> out = {10, 10, 10, 10, 60};
    for (const Case& k : cases) {
        TestCascade t(out, k.bias, k.scale);
        EXPECT_EQ(runCascade(c, t.model), k.expected) << k.bias << " " << k.scale;
    }
}

TEST(CascadeWalk, TolerantAllowance) {
    // 160 classifiers: the first (160 + 4) >> 3 = 20 are mandatory; tolerance 100 gives
    // (100 x 20) >> 7 = 15 failures on the square's axes with the 22 model, half otherwise.
    const EvaluatorTable table = constantTable();
    struct Case {
        int roll, modelSize, tolerance;
        std::vector<int> failing;  // classifier indexes that output 0
        bool accepted;
    };
    auto range = [](int from, int n) {
        std::vector<int> v;
        for (int i = 0; i < n; ++i) v.push_back(from + i);
        return v;
    };
    const Case cases[] = {
        {0, 22, 100, {19}, false},           // inside the mandatory prefix
        {0, 22, 100, {20}, true},            // first tolerated one
        {0, 22, 100, range(40, 15), true},   // the whole allowance
        {0, 22, 100, range(40, 16), false},  // one too many
        {90, 22, 100, range(40, 15), true},
        {-90, 22, 100, range(40, 15), true},
        {180, 22, 100, range(40, 15), true},
        {30, 22, 100, range(40, 8), true},  // halved: ((15 + 1) << 9) >> 10 = 8
        {30, 22, 100, range(40, 9), false},
        {0, 14, 100, range(40, 8), true},  // small model: halved as well
        {0, 14, 100, range(40, 9), false},
        {0, 22, 7, range(40, 1), true},  // (7 x 20) >> 7 = 1
        {0, 22, 7, range(40, 2), false},
        {0, 22, 0, range(40, 1), false},  // no tolerance: strict
        {0, 22, -50, range(40, 1), false},
    };
    for (const Case& k : cases) {
        std::vector<int16_t> out = passing(160);
        for (int i : k.failing) out[static_cast<size_t>(i)] = 0;
        TestCascade t(out, 0, 65536);
        WindowContext c{};
        c.evaluators = &table;
        c.roll = k.roll;
        c.modelSize = k.modelSize;
        c.tolerance = k.tolerance;
        EXPECT_EQ(runCascade(c, t.model) >= 0, k.accepted)
            << "roll " << k.roll << " P " << k.modelSize << " t " << k.tolerance << " failures "
            << k.failing.size();
    }
}

TEST(CascadeWalk, TolerantFailureAddsTheThresholdStep) {
    // A tolerated failure lifts the sum by the threshold step instead of the output, so the
    // walk continues exactly on the threshold line.
    const EvaluatorTable table = constantTable();
    std::vector<int16_t> out = passing(160);
    out[100] = 3;  // fails: sum 1010 + 3 < 1010
    out[159] = 50;
    TestCascade t(out, 1000, 65536);
    WindowContext c{};
    c.evaluators = &table;
    c.modelSize = 22;
    c.tolerance = 100;
    // sum = 1600 - 10 (the failed output replaced by the step 10) + 40 (the last extra) = 1640
    EXPECT_EQ(runCascade(c, t.model), 1640 - 1000);
}

}  // namespace
