// Fixed-point hypotenuse, the symmetric eigen-decomposition and the apply report.
#include <gtest/gtest.h>

#include <cstring>

#include "kit_test_support.h"
#include "retouchkit/apply_report.h"
#include "retouchkit/fixed_maths.h"

using namespace vmrk;

// The last argument is the number of fraction bits, and the result has the same scale as the
// inputs. Two zeros give 1, not 0, and signs don't matter: -3 and 4 give 5.
TEST(FixedHypot, EdgeValues) {
    const int64_t one = 65536;
    EXPECT_EQ(fixedHypot(0, 0, 16), 1);
    EXPECT_EQ(fixedHypot(0, 0, 12), 1);
    EXPECT_EQ(fixedHypot(3 * one, 4 * one, 16), 5 * one);
    EXPECT_EQ(fixedHypot(-3 * 4096, 4 * 4096, 12), 5 * 4096);
    EXPECT_EQ(fixedHypot(one, one, 16), 92681);  // floor(65536 * sqrt 2)
    EXPECT_EQ(fixedHypot(1, 0, 16), 1);          // both squares vanish: the larger magnitude
    EXPECT_EQ(fixedHypot(0, -2, 16), 2);
}

namespace {

// One decomposition with its exact expected integers. F is the number of fraction bits, the matrix
// is stored row by row, the values ascend, and column i of vectors is the axis for values[i].
struct EigenCase {
    const char* name;
    int32_t F;
    int64_t matrix[9];
    int64_t values[3];
    int64_t vectors[9];
};

// Runs the solver three times on one matrix: into separate buffers, in place, and with the upper
// triangle spoiled. The first run is checked against the table and the other two against the
// first, so they must agree to the last bit.
void runEigen(const EigenCase& c) {
    int64_t vectors[9], values[3];
    fixedSymEigen3x3(c.matrix, vectors, values, c.F);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(values[i], c.values[i]) << c.name << " value " << i;
    for (int i = 0; i < 9; ++i) EXPECT_EQ(vectors[i], c.vectors[i]) << c.name << " vector element " << i;

    // The same buffer as input and output gives the same answer.
    int64_t inPlace[9];
    std::memcpy(inPlace, c.matrix, sizeof inPlace);
    int64_t values2[3];
    fixedSymEigen3x3(inPlace, inPlace, values2, c.F);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(inPlace[i], vectors[i]) << c.name << " in place " << i;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(values2[i], values[i]) << c.name;

    // The upper triangle is never read: garbage there changes nothing.
    int64_t garbled[9];
    std::memcpy(garbled, c.matrix, sizeof garbled);
    // Elements 1, 2 and 5 lie above the diagonal; their mirrors 3, 6 and 7 are the ones that
    // count.
    garbled[1] = 0x123456789LL;
    garbled[2] = -77;
    garbled[5] = 999999;
    int64_t vectors3[9], values3[3];
    fixedSymEigen3x3(garbled, vectors3, values3, c.F);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(vectors3[i], vectors[i]) << c.name << " upper triangle " << i;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(values3[i], values[i]) << c.name;
}

}  // namespace

TEST(FixedSymEigen3x3, DocumentedExamples) {
    const int64_t o = 65536, t = 4096;
    const int64_t c5 = 29308, d5 = 58617;  // 65536/sqrt5 and 2*65536/sqrt5, truncated
    // The results are exact integers, truncation included. The 2x2 block has eigenvalue 1, which
    // comes out as 65535 with 16 fraction bits but as exactly 4096 with 12. For diag(2,1,3) the
    // smallest value belongs to the y axis, so the first column is (0, o, 0).
    const EigenCase cases[] = {
        {"zero", 16, {0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0}, {o, 0, 0, 0, o, 0, 0, 0, o}},
        {"diag(2,1,3)", 16, {2 * o, 0, 0, 0, o, 0, 0, 0, 3 * o}, {o, 2 * o, 3 * o}, {0, o, 0, o, 0, 0, 0, 0, o}},
        {"2x2 block F16",
         16,
         {2 * o, o, 0, o, 2 * o, 0, 0, 0, 5 * o},
         {65535, 196608, 327680},
         {46341, 46341, 0, -46341, 46341, 0, 0, 0, o}},
        {"2x2 block F12",
         12,
         {2 * t, t, 0, t, 2 * t, 0, 0, 0, 5 * t},
         {4096, 12288, 20480},
         {2896, 2896, 0, -2896, 2896, 0, 0, 0, t}},
        {"rank one", 16, {4 * o, 2 * o, 0, 2 * o, o, 0, 0, 0, 0}, {0, 1, 327680}, {0, c5, d5, 0, -d5, c5, o, 0, 0}},
    };
    for (const EigenCase& c : cases) runEigen(c);
}

TEST(FixedSymEigen3x3, FullCovarianceTerminatesWithOrthonormalAxes) {
    // A typical skin covariance in Q16 (values in Q7 shifted by 9).
    const int64_t m[9] = {int64_t(900) << 9, 0, 0, int64_t(-120) << 9, int64_t(300) << 9, 0,
                          int64_t(210) << 9, int64_t(-80) << 9, int64_t(150) << 9};
    int64_t v[9], d[3];
    // Only the lower triangle of m is filled in, which is enough for the solver.
    fixedSymEigen3x3(m, v, d, 16);
    EXPECT_LE(d[0], d[1]);
    EXPECT_LE(d[1], d[2]);
    for (int a = 0; a < 3; ++a) {
        // Axis a is a column, hence the step of 3. Squaring Q16 numbers gives Q32, so the length
        // is divided by 65536 twice below.
        const int64_t len = v[a] * v[a] + v[3 + a] * v[3 + a] + v[6 + a] * v[6 + a];
        EXPECT_NEAR(double(len) / 65536.0 / 65536.0, 1.0, 0.001) << a;
    }
    // The eigenvalues of a matrix add up to its trace, which gives a check without knowing them
    // one by one. The trace here is 1350 << 9 = 691200, so the allowed drift is about 169.
    const int64_t trace = m[0] + m[4] + m[8];
    EXPECT_NEAR(double(d[0] + d[1] + d[2]), double(trace), double(trace) / 4096);  // truncation drift only
}

TEST(ApplyReport, FreshReportAnswersAndReleases) {
    vmrk_test::CountingAllocator alloc;
    RetouchApplyReport* report = nullptr;
    ASSERT_EQ(createApplyReport(alloc.get(), &report), 0);
    // A fresh report holds 96 for each of its 17 features, bits 0 to 16. Bit 17 and an empty mask
    // name no feature and give -4.
    for (int bit = 0; bit < 17; ++bit) EXPECT_EQ(report->ops->featureStatus(report, 1u << bit), 96) << bit;
    EXPECT_EQ(report->ops->featureStatus(report, 1u << 17), -4);
    EXPECT_EQ(report->ops->featureStatus(report, 0), -4);
    EXPECT_EQ(report->ops->featuresWithStatus(report, 96), 0x1FFFFu);

    report->status[0] = 0;
    report->status[3] = 97;
    report->status[5] = -3;
    report->status[9] = -6;
    report->status[16] = 98;
    EXPECT_EQ(report->ops->featureStatus(report, (1u << 3) | 1u), 97);  // highest bit answers
    EXPECT_EQ(report->ops->featureStatus(report, 0x10001u), 98);
    // -100 and 100 act as groups, not as exact codes: -100 collects the negative statuses and 100
    // those above zero. Zero belongs to neither and is matched by itself.
    EXPECT_EQ(report->ops->featuresWithStatus(report, -100), (1u << 5) | (1u << 9));
    EXPECT_EQ(report->ops->featuresWithStatus(report, 100), 0x1FFFFu & ~((1u << 0) | (1u << 5) | (1u << 9)));
    EXPECT_EQ(report->ops->featuresWithStatus(report, 0), 1u);
    report->ops->release(report);
    EXPECT_EQ(alloc.outstanding(), 0);
    EXPECT_EQ(alloc.badFrees(), 0);
}

TEST(ApplyReport, NoMemoryAndBadArguments) {
    vmrk_test::CountingAllocator alloc;
    // A non-null start value, never dereferenced, shows that the failed call itself sets the
    // pointer to null.
    RetouchApplyReport* report = reinterpret_cast<RetouchApplyReport*>(&alloc);
    alloc.failAt(1);
    EXPECT_EQ(createApplyReport(alloc.get(), &report), -3);
    EXPECT_EQ(report, nullptr);
    EXPECT_EQ(createApplyReport(nullptr, &report), -4);
    EXPECT_EQ(createApplyReport(alloc.get(), nullptr), -4);
    EXPECT_EQ(alloc.outstanding(), 0);
}
